// Fuzz target of a monitor's EDID: the input is what the DDC bus of an HDMI
// and an analogue monitor answers; it goes through detection, the hot-plug
// handler, the refresh of the device records and the descriptor DDI with
// the offsets and lengths the graphics kernel may ask.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/adapter.h"
#include "core/ddi.h"
#include "core/tests/sim_board.h"
#include "display/display.h"
#include "hardware/settings.h"
#include "qxbios/script.h"
#include "sim/dxgk_sim.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"

namespace
{

int adapterIndex = -1;
QxgmAdapter *adapter = nullptr;
simhw::Monitors *monitors = nullptr;

void Boot()
{
    adapterIndex = kmdsim::LoadDriverWithBoard(kmdsim::Family13Board(64u << 20));
    monitors = &simhw::Monitors::AttachTo(*simdxgk::Hardware(adapterIndex));
    simhw::MonitorSetup hdmi;
    hdmi.sink = simhw::Sink::Hdmi;
    hdmi.ddcPort = 1;
    hdmi.hotplugPort = 1;
    monitors->Attach(QXGM_DEVICE_HDMI1, hdmi);
    simhw::MonitorSetup crt;
    monitors->Attach(QXGM_DEVICE_CRT, crt);
    simdxgk::StartAdapter(adapterIndex);
    adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(adapterIndex));
}

void Descriptor(ULONG bit, ULONG offset, ULONG length)
{
    std::vector<uint8_t> buffer(length ? length : 1);
    DXGK_DEVICE_DESCRIPTOR d = {};
    d.DescriptorOffset = offset;
    d.DescriptorLength = length;
    d.DescriptorBuffer = buffer.data();
    DxgkDdiQueryDeviceDescriptor(adapter, QxgmDeviceBitToChildUid(adapter, bit), &d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (adapterIndex < 0)
        Boot();
    if (size < 1 || !adapter)
        return 0;
    // The stand-ins' logs would otherwise grow with every input.
    simbios::ClearCalls();
    simdxgk::Hardware(adapterIndex)->Log().Clear();
    const uint8_t selector = data[0];
    const std::vector<uint8_t> edid(data + 1, data + size);
    const ULONG bit = selector & 1 ? QXGM_DEVICE_CRT : QXGM_DEVICE_HDMI1;
    monitors->SetEdid(bit, edid);

    // A plug: the monitor appears on its port and the handler reads it.
    monitors->Unplug(bit);
    ULONG plugged = 0, unplugged = 0;
    QxgmHandleHotplug(adapter, 1, &plugged, &unplugged);
    monitors->Plug(bit);
    QxgmHandleHotplug(adapter, 1, &plugged, &unplugged);
    adapter->Display.PendingHotplugStatus = 0;

    DXGK_CHILD_STATUS status = {};
    status.Type = StatusConnection;
    status.ChildUid = QxgmDeviceBitToChildUid(adapter, bit);
    DxgkDdiQueryChildStatus(adapter, &status, (selector & 2) ? TRUE : FALSE);
    QxgmRefreshConnectedMonitors(adapter, bit);
    UCHAR block[QXGM_EDID_READ_MAX];
    static const ULONG kReads[] = {128, 256, 384, QXGM_EDID_READ_MAX};
    QxgmReadEdid(adapter, block, kReads[(selector >> 2) & 3], bit);

    static const ULONG kLengths[] = {0, 1, 64, 127, 128, 129, 255, 256, 300};
    const ULONG length = kLengths[(selector >> 3) % (sizeof kLengths / sizeof kLengths[0])];
    Descriptor(bit, 0, length);
    Descriptor(bit, 128, (selector & 0x80) ? 128 : length);
    // The further extension blocks, whole, and one past what is kept.
    for (ULONG k = 2; k <= QXGM_EDID_MAX_BLOCKS; k++)
        Descriptor(bit, k * 128, 128);
    simdxgk::RunDpcs();
    return 0;
}
