// The video BIOS's display functions over the monitors of the simulated
// adapter: INT 10h device presence, IGA routing, power, native modes and
// device settings, and the services that read the connected monitor.
#include <cstring>

#include "edid_view.h"
#include "library_state.h"
#include "sim/adapter.h"
#include "sim/monitors.h"

namespace qxbios
{
namespace
{

constexpr ULONG kOk = QXGM_INT10_SUCCESS;

// The video BIOS's device numbers, in number order.
constexpr ULONG kDeviceOfNumber[] = {0x0001, 0x0020, 0x0002, 0x0040, 0x0010, 0x0004, 0x0008, 0x0100,
                                     0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000};

ULONG Low16(ULONG value)
{
    return value & 0xFFFF;
}

void Succeed(QxgmInt10Registers &r)
{
    r.Eax = (r.Eax & 0xFFFF0000u) | kOk;
}

ULONG MonitorType(simhw::Sink sink)
{
    switch (sink) {
    case simhw::Sink::Analogue:
        return CBIOS_MONITOR_ANALOGUE;
    case simhw::Sink::Panel:
        return CBIOS_MONITOR_PANEL;
    case simhw::Sink::Dvi:
        return CBIOS_MONITOR_DVI;
    case simhw::Sink::Hdmi:
        return CBIOS_MONITOR_HDMI;
    case simhw::Sink::DisplayPort:
        return CBIOS_MONITOR_DISPLAYPORT;
    }
    return 0;
}

// The active size of the EDID's first detailed timing, width << 16 | height.
ULONG PreferredSize(const std::vector<uint8_t> &edid)
{
    if (edid.size() < 72 || (edid[54] == 0 && edid[55] == 0))
        return 0;
    const ULONG width = edid[56] | (edid[58] & 0xF0u) << 4;
    const ULONG height = edid[59] | (edid[61] & 0xF0u) << 4;
    return width << 16 | height;
}

ULONG PowerOfLevel(ULONG level)
{
    switch (level) {
    case 0:
        return 0;
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return 4;
    }
}

void SetPower(simhw::Monitors &m, ULONG devices, ULONG state)
{
    for (ULONG bit = 1; bit <= 0x8000; bit <<= 1)
        if (devices & bit)
            m.SetPowerState(bit, state);
}

} // namespace

simhw::Monitors *MonitorsOf(BiosContext *context)
{
    return context && context->adapter ? simhw::Monitors::Of(*context->adapter) : nullptr;
}

void LightBootDisplay(BiosContext *c)
{
    simhw::Monitors *m = MonitorsOf(c);
    if (!m)
        return;
    // The power-on self test shows its screen on a connected panel first
    // (lid open), then on a connected analogue monitor, then on the first
    // connected output in the video BIOS's device order.
    ULONG connected = m->ConnectedDevices() & 0xFF7F;
    if (!m->LidOpen())
        connected &= ~(0x0002u | 0x0100u);
    ULONG boot = 0;
    for (ULONG device : {0x0002u, 0x0100u, 0x0001u, 0x0040u})
        if (!boot && (connected & device))
            boot = device;
    for (ULONG device : kDeviceOfNumber)
        if (!boot && (connected & device))
            boot = device;
    if (!boot)
        return;
    c->igaDevices[0] = boot;
    c->igaDevices[1] = 0;
    SetPower(*m, boot, 0);
}

bool RunDisplayInt10(BiosContext *c, simhw::Monitors &m, QxgmInt10Registers &r)
{
    switch (Low16(r.Eax)) {
    case 0x4F14:
        switch (Low16(r.Ebx)) {
        case 0x0004: // device presence: connected devices, and the outputs there are
            r.Ecx = m.ConnectedDevices() & 0xFF7F;
            r.Edx = m.AttachedDevices() & 0xFF7F;
            break;
        case 0x0107: // TV format: NTSC, the first signal, the HDTV's first format
            r.Ecx = 0;
            break;
        case 0x0103: // state before an OEM switch
            r.Ecx = 0;
            break;
        case 0x8103: // panel state
            r.Ecx = 0;
            break;
        case 0x0306: // scaling
        case 0x8003: // device switch
        case 0x8203: // panel state done
        case 0x020A: // OEM switch begin and end
            break;
        default:
            return false;
        }
        Succeed(r);
        return true;
    case 0x4F90: // route devices to the IGAs
        c->igaDevices[0] = r.Ecx & 0xFF7F;
        c->igaDevices[1] = r.Edx & 0xFF7F;
        Succeed(r);
        return true;
    case 0x4F91:
        r.Ecx = c->igaDevices[0];
        r.Edx = c->igaDevices[1];
        Succeed(r);
        return true;
    case 0x4F82: // IGA state: each IGA's device word (IGA1 in DX, IGA2 in SI)
        r.Edx = c->igaDevices[0] & 0xFFFF;
        r.Ecx = 0;
        r.Esi = c->igaDevices[1] & 0xFFFF;
        r.Edi = 0;
        Succeed(r);
        return true;
    case 0x4F60:
    case 0x4F61:
        if (Low16(r.Ebx) > 1)
            return false;
        SetPower(m, r.Ecx, Low16(r.Eax) == 0x4F60 ? 0 : 4);
        Succeed(r);
        return true;
    case 0x4F92:
        SetPower(m, r.Ecx, PowerOfLevel((r.Ebx >> 8) & 0xFF));
        Succeed(r);
        return true;
    case 0x4F98: { // native mode of a device: BX type, DX hot-plug and DDC ports, DI size
        const ULONG number = Low16(r.Ecx);
        if (number >= sizeof kDeviceOfNumber / sizeof kDeviceOfNumber[0])
            return false;
        const simhw::Monitor *monitor = m.At(kDeviceOfNumber[number]);
        if (!monitor)
            return false;
        r.Ebx = MonitorType(monitor->setup.sink);
        r.Edx = (monitor->setup.hotplugPort & 0xFF) << 16 | (monitor->setup.ddcPort & 0xFF);
        r.Edi = PreferredSize(monitor->setup.edid);
        r.Esi = 0;
        Succeed(r);
        return true;
    }
    case 0x4FA2: { // device settings: BX 1 get, 0 set; SI the selector
        const ULONG selector = r.Esi;
        if (selector >= sizeof c->deviceSettings / sizeof c->deviceSettings[0])
            return false;
        if (Low16(r.Ebx) == 1)
            r.Ecx = c->deviceSettings[selector];
        else
            c->deviceSettings[selector] = r.Ecx;
        Succeed(r);
        return true;
    }
    default:
        return false;
    }
}

std::optional<ULONG> RunDisplayService(const char *name, BiosContext *c, PVOID record)
{
    simhw::Monitors *m = MonitorsOf(c);
    if (!m || !record)
        return std::nullopt;
    if (std::strcmp(name, "CBiosQueryConnectedMonitorAttribute") == 0) {
        auto *attribute = static_cast<QxgmBiosMonitorAttribute *>(record);
        if (attribute->Size != sizeof *attribute)
            return CBIOS_FAILURE;
        const simhw::Monitor *monitor = m->At(attribute->Device);
        if (!monitor || !monitor->connected)
            return CBIOS_FAILURE;
        attribute->MonitorType = MonitorType(monitor->setup.sink);
        attribute->Attributes = edid::CeaBlock(monitor->setup.edid) ? CBIOS_ATTRIBUTE_CEA_BLOCK : 0;
        attribute->SubType = monitor->setup.subType;
        return CBIOS_SUCCESS;
    }
    if (std::strcmp(name, "CBiosHpdEnableDisable") == 0) {
        auto *enable = static_cast<QxgmBiosHpdEnable *>(record);
        if (enable->Size != sizeof *enable)
            return CBIOS_FAILURE;
        c->hotplugEnabled = enable->Enable ? 1 : 0;
        return CBIOS_SUCCESS;
    }
    return std::nullopt;
}

} // namespace qxbios
