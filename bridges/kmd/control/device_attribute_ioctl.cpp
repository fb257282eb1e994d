// The device-attribute family of private I/O controls: per-device
// attributes and properties (digital audio, automatic mode, the
// EDID-preferred timing, the CRT's monitor enable), the sensor and thermal
// operations and the adapter's bus record.
//
// The device record's words these read are the display side's own: the
// connector type is the record's monitor type, the audio sink the CEA bit
// of its capabilities, the EDID-preferred timing and monitor enable its
// flag bits 0x2 and 0x400 (with their adapter words Hw.EdidPreferred and
// Hw.CrtLcdMonitorEnable), the audio-enabled word the digital outputs'.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/ioctl_family.h"
#include "display/outputs/digital_output.h"
#include "display/display_start.h"
#include "display/modes/mode_lists.h"
#include "display/modeset/mode_set.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "hardware/settings.h"
#include "power/power_internal.h"

#include <cstring>

namespace
{

// Connector-type groups of the monitor type: HDMI or DisplayPort, DVI or
// DisplayPort.
constexpr ULONG TYPE_AUDIO_CAPABLE = 0x60, TYPE_DIGITAL = 0x50;
// These two are compared with == against the whole monitor type, while the group constants above
// are masks tested with &. The groups overlap in 0x40: 0x60 is 0x20 | 0x40 and 0x50 is 0x10 |
// 0x40, so a type of 0x40 belongs to both.
constexpr ULONG TYPE_HDMI = 0x20, TYPE_DVI = 0x10;
constexpr ULONG CAPS_AUDIO_SINK = 0x1;
constexpr ULONG FLAG_EDID_PREFERRED = QXGM_DEVFLAG_LISTED_ONLY;
constexpr ULONG FLAG_AUDIO_OPTION = 0x80;
constexpr ULONG FLAG_MONITOR_ENABLE = QXGM_DEVFLAG_MONITOR_ENABLE;
constexpr ULONG CRTS = QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2;
// GetProperty and SetProperty compare these as whole numbers, one property per request.
// AttributeFlags answers with the same numbers combined: its 35 is 1 + 2 + 32 and its 3 is 1 + 2.
constexpr ULONG PROPERTY_AUDIO = 1, PROPERTY_AUTO_MODE = 2, PROPERTY_AUDIO_SETTING = 4,
                PROPERTY_MONITOR_ENABLE = 16, PROPERTY_AUDIO_OPTION = 32, PROPERTY_EDID_PREFERRED = 512;
// Counted in characters, not bytes, and shared by the device name and the suffix appended to it.
constexpr ULONG NAME_CHARS = 50;

bool AudioSink(const QxgmDeviceRecord *record)
{
    return (record->monitorCaps & CAPS_AUDIO_SINK) != 0;
}

// The record of the request's one active device (input dword 1), or null.
QxgmDeviceRecord *ActiveRecord(const QxgmIoctlCall &call, ULONG *bit)
{
    *bit = QxgmOneDevice(call.Adapter, call.In(1));
    // A request that resolves to no single device, or to one that is not displaying now, gives
    // null. The callers turn that into an invalid-parameter answer before they touch the record.
    if (!*bit || !(call.Adapter->Display.DisplayDevices & *bit))
        return nullptr;
    return QxgmGetDeviceRecord(call.Adapter, *bit);
}

// Writes the device-prefixed value ("HDMI1AudioEnabled").
VOID WritePrefixed(QxgmAdapter *adapter, const QxgmDeviceRecord *record, PCWSTR suffix, ULONG value)
{
    // The value is written only when both the device name and the suffix fit the buffer, so a
    // truncated name never reaches the registry. Otherwise nothing is written and the caller is
    // not told.
    WCHAR name[NAME_CHARS] = {};
    if (QxgmGetDeviceName(record, name, NAME_CHARS) && QxgmWcsCat(name, NAME_CHARS, suffix))
        QxgmSetRegistryParameter(adapter, name, &value, sizeof value);
}

// Tells which properties a device offers. It does not go through ActiveRecord, so a device that is
// not displaying is answered too. An HDMI device with an audio sink gets 35, a DVI device without
// one gets 512, and a CRT that passes the test below gets 0x10 added to what it has.
ULONG AttributeFlags(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    const ULONG bit = QxgmOneDevice(adapter, call.In(1));
    if (!call.HasOut(8) || !bit)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    ULONG flags;
    if (AudioSink(record))
        flags = record->monitorType == TYPE_HDMI ? 35 : 3;
    else
        flags = record->monitorType == TYPE_DVI ? 512 : 0;
    // The CRT's monitor-enable property needs its EDID and a video-BIOS
    // library that knows the property.
    if ((bit & CRTS) && record->edidValid && adapter->Hw.BiosVersion >= 2)
        flags |= 0x10;
    if (bit == QXGM_DEVICE_HDTV)
        flags |= 0x80;
    call.Out(0, flags);
    call.Out(1, 0);
    call.SetInformation(8);
    return QXGM_ERROR_SUCCESS;
}

// Reads one property of an active device into output dword 0. The branches are tried in order and
// the audio one claims each HDMI or DisplayPort device with an audio sink. A property that the
// chosen branch does not know is answered as 0 with success, not as an error.
ULONG GetProperty(QxgmIoctlCall &call)
{
    if (!call.HasOut(8))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG bit;
    const QxgmDeviceRecord *record = ActiveRecord(call, &bit);
    if (!record)
        return QXGM_ERROR_INVALID_PARAMETER;
    const ULONG property = call.In(2);
    const ULONG type = record->monitorType;
    ULONG value = 0;
    if ((type & TYPE_AUDIO_CAPABLE) && AudioSink(record)) {
        switch (property) {
        case PROPERTY_AUDIO:
            value = record->audioEnabled;
            break;
        case PROPERTY_AUTO_MODE:
            value = 0xFFFFFFFF;
            break;
        // This reads the same word as PROPERTY_AUDIO. The two differ only when set, where
        // PROPERTY_AUDIO also writes the registry.
        case PROPERTY_AUDIO_SETTING:
            value = record->audioEnabled;
            break;
        case PROPERTY_AUDIO_OPTION:
            value = (record->flags & FLAG_AUDIO_OPTION) ? 1 : 0;
            break;
        }
    } else if ((type & TYPE_DIGITAL) && property == PROPERTY_EDID_PREFERRED) {
        value = (record->flags & FLAG_EDID_PREFERRED) ? 1 : 0;
    } else if ((bit & CRTS) && property == PROPERTY_MONITOR_ENABLE) {
        value = (record->flags & FLAG_MONITOR_ENABLE) ? 1 : 0;
    } else if (bit == QXGM_DEVICE_HDTV && property == PROPERTY_AUDIO_SETTING) {
        value = record->audioEnabled;
    }
    call.Out(0, value);
    call.Out(1, 0);
    call.SetInformation(8);
    return QXGM_ERROR_SUCCESS;
}

// The first audio enable on the integrated adapter's platform installs
// the HD audio path: the system enumerates the audio function again.
bool InstallAudioPath(QxgmAdapter *adapter, ULONG bit)
{
    QxgmHardware &hw = adapter->Hw;
    // AudioDriverInstalled works as a latch: once it is set, later calls return false and the
    // caller answers plain success instead of asking for a new enumeration.
    if (hw.BridgeVendorId != QXGM_PARENT_BRIDGE_VENDOR_ID || hw.AudioDriverInstalled)
        return false;
    QxgmInitDigitalAudio(adapter);
    QxgmUpdateDigitalAudioRouting(adapter);
    // The field is set before the registry write because that write takes its data from the field
    // itself.
    hw.AudioDriverInstalled = 1;
    QxgmSetRegistryParameter(adapter, u"HDAudioDriverInstalled", &hw.AudioDriverInstalled,
                             sizeof hw.AudioDriverInstalled);
    (void)bit;
    return true;
}

// Sets one property of an active device. The 20 input bytes are five dwords, of which dword 1
// names the device, dword 2 the property and dword 4 the value. On success the status also tells
// the caller what to do next, so the branches do not all answer QXGM_ERROR_SUCCESS.
ULONG SetProperty(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    if (!call.HasIn(20))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG bit;
    QxgmDeviceRecord *record = ActiveRecord(call, &bit);
    if (!record)
        return QXGM_ERROR_INVALID_PARAMETER;
    const ULONG property = call.In(2);
    ULONG value = call.In(4);
    const ULONG type = record->monitorType;
    if ((type & TYPE_AUDIO_CAPABLE) && AudioSink(record)) {
        switch (property) {
        case PROPERTY_AUDIO: {
            // The result is kept until the end: the record, the output and the registry are all
            // updated before the restart status is returned in place of success.
            const bool restart = InstallAudioPath(adapter, bit);
            // Any nonzero value is stored as 1, so the record, the output call and the registry
            // agree on 0 or 1.
            record->audioEnabled = value ? 1 : 0;
            QxgmSetAudioOutputEnabled(adapter, record, record->audioEnabled);
            WritePrefixed(adapter, record, u"AudioEnabled", record->audioEnabled);
            return restart ? static_cast<ULONG>(STATUS_PNP_RESTART_ENUMERATION) : QXGM_ERROR_SUCCESS;
        }
        case PROPERTY_AUTO_MODE:
            // The value is saved to the registry and the record before the mode is applied, so
            // both keep it even when applying the mode fails and the call answers an error.
            WritePrefixed(adapter, record, u"AutoMode", value);
            record->autoMode = value;
            return QxgmApplySourceMode(adapter, QxgmSourceOfDevice(adapter, bit)) ? QXGM_ERROR_SUCCESS
                                                                                  : QXGM_ERROR_INVALID_FUNCTION;
        // Switches the audio output like PROPERTY_AUDIO, but neither installs the audio path nor
        // writes the setting to the registry.
        case PROPERTY_AUDIO_SETTING:
            record->audioEnabled = value ? 1 : 0;
            QxgmSetAudioOutputEnabled(adapter, record, record->audioEnabled);
            return QXGM_ERROR_SUCCESS;
        case PROPERTY_AUDIO_OPTION:
            record->flags = value ? record->flags | FLAG_AUDIO_OPTION : record->flags & ~FLAG_AUDIO_OPTION;
            return QXGM_ERROR_SUCCESS;
        }
        return QXGM_ERROR_SUCCESS;
    }
    if ((type & TYPE_DIGITAL) && property == PROPERTY_EDID_PREFERRED) {
        // 16 counts as off here, although it is nonzero: 16 becomes 0, while 1 or 2 becomes 1.
        if (value == 16)
            value = 0;
        value = value ? 1 : 0;
        // Both sides are reduced to 0 or 1 before comparing. An unchanged value ends here, without
        // a registry write and without the status below.
        if (((record->flags & FLAG_EDID_PREFERRED) ? 1u : 0u) == value)
            return QXGM_ERROR_SUCCESS;
        record->flags = value ? record->flags | FLAG_EDID_PREFERRED : record->flags & ~FLAG_EDID_PREFERRED;
        QxgmSetRegistryParameter(adapter, u"QxGDW_EDID_Preferred_", &value, sizeof value);
        adapter->Hw.EdidPreferred = value;
        // The new value is already in the record, the registry and the adapter word when this
        // status goes out, so it does not mean that the change was refused.
        return static_cast<ULONG>(STATUS_GRAPHICS_INVALID_VIDPN);
    }
    if ((bit & CRTS) && property == PROPERTY_MONITOR_ENABLE) {
        value = value ? 1 : 0;
        if (((record->flags & FLAG_MONITOR_ENABLE) ? 1u : 0u) == value)
            return QXGM_ERROR_SUCCESS;
        // The record's flag is not changed directly here, unlike the EDID-preferred one above; the
        // policy call is given the record and the new value.
        QxgmSetCrtModePolicy(adapter, record, value);
        QxgmSetRegistryParameter(adapter, u"QxGDW_CRT_LCD_MonitorEnable", &value, sizeof value);
        adapter->Hw.CrtLcdMonitorEnable = value;
        return static_cast<ULONG>(STATUS_GRAPHICS_INVALID_VIDPN);
    }
    // For the HDTV output only the record's word changes: there is no output call and no registry
    // write.
    if (bit == QXGM_DEVICE_HDTV && property == PROPERTY_AUDIO_SETTING) {
        record->audioEnabled = value ? 1 : 0;
        return QXGM_ERROR_SUCCESS;
    }
    return QXGM_ERROR_SUCCESS;
}

// A value of 0xFFFF stands for no reading. The call then still succeeds, but its information stays
// at the 0 set in QxgmDeviceAttributeIoctl, so a caller must check the returned length as well as
// the status.
ULONG ReadSensor(QxgmIoctlCall &call)
{
    if (!call.HasIn(4) || !call.HasOut(4))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const ULONG value = QxgmGetThermalParameter(call.Adapter, call.In(0));
    if (value != 0xFFFF) {
        call.Out(0, value);
        call.SetInformation(4);
    }
    return QXGM_ERROR_SUCCESS;
}

// Answers 16 bytes of identity words and, when the output holds 28, the aperture data behind them.
ULONG BusRecord(QxgmIoctlCall &call)
{
    if (!call.HasOut(16))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    const QxgmHardware &hw = call.Adapter->Hw;
    // The low three bits of DeviceFunction are the function number and are dropped. With bus 2 and
    // DeviceFunction 0x0A the device is 1, and the fifth word below becomes 0x200 | 0x08 = 0x208.
    const ULONG bus = hw.Identity.BusNumber, device = hw.Identity.DeviceFunction >> 3;
    // Interface 1 gives 0x8100, interface 2 gives 0x8200 and any other value stays at 0x8000.
    ULONG kind = 0x8000;
    if (hw.BusInterface == 1)
        kind |= 0x100;
    else if (hw.BusInterface == 2)
        kind |= 0x200;
    // The identity words as the utilities read them: the device, then the
    // subsystem and its vendor (the vendor is the maker's own).
    const USHORT words[8] = {hw.Identity.DeviceId,
                             0,
                             hw.Identity.SubsystemId,
                             hw.Identity.SubsystemVendorId,
                             static_cast<USHORT>(((bus << 8) & 0x1FFF) | ((device * 8) & 0xFF)),
                             hw.Identity.RevisionId,
                             static_cast<USHORT>(kind),
                             0};
    for (ULONG i = 0; i < 8; i++)
        call.Out16(i, words[i]);
    // Out counts dwords and Out16 counts 16-bit words, both from the start of the output: dword 4
    // is byte 16, words 10 and 11 are bytes 20 and 22, and dword 6 is byte 24, which ends at 28.
    if (call.HasOut(28)) {
        const bool family9 = hw.ChipFamily == 9;
        call.Out(4, family9 ? 0 : hw.ApertureWindowBase);
        // The shift turns bytes into megabytes so that the size fits 16 bits: 0x10000000 becomes
        // 256.
        call.Out16(10, static_cast<USHORT>(family9 ? 0 : hw.ApertureWindowSize >> 20));
        call.Out16(11, 0);
        call.Out(6, 0);
    }
    call.SetInformation(call.OutSize());
    return QXGM_ERROR_SUCCESS;
}

ULONG Dispatch(QxgmIoctlCall &call)
{
    QxgmAdapter *adapter = call.Adapter;
    switch (call.Code()) {
    case 0x232C34:
        return AttributeFlags(call);
    case 0x232C38:
        return GetProperty(call);
    case 0x232C3C:
        return SetProperty(call);
    case 0x232C5C:
        return ReadSensor(call);
    case 0x232C60:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        return QxgmSetThermalParameter(adapter, call.In(1), call.In(3));
    // SampleTemperatureForAgent in direct_utility.cpp sends this code after it has moved to a new
    // zone. The input is checked for its size only; its value is not read here.
    case 0x232C64:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!adapter->Hw.ThermalControlEnabled)
            return QXGM_ERROR_INVALID_FUNCTION;
        QxgmReadCurrentTemperature(adapter);
        QxgmApplyThermalEngineClock(adapter);
        return QXGM_ERROR_SUCCESS;
    case 0x232CAC:
        if (!call.HasIn(4))
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (!adapter->Hw.ThermalControlEnabled)
            return QXGM_ERROR_INVALID_FUNCTION;
        QxgmTSensorChangeStatus(adapter);
        return QXGM_ERROR_SUCCESS;
    case 0x232CB0:
        return BusRecord(call);
    // Unlike the two codes above that test ThermalControlEnabled, this one runs whether or not
    // thermal control is on.
    case 0x232D1C:
        QxgmSendTemperatureToSBios(adapter);
        return QXGM_ERROR_SUCCESS;
    }
    return QXGM_ERROR_INVALID_FUNCTION;
}

} // namespace

// Entry point of the family. The information count is cleared before dispatch, so a handler that
// fails, or that has no value to give, reports zero bytes unless it sets a count itself.
VOID QxgmDeviceAttributeIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex, ULONG *status)
{
    QxgmIoctlCall call{adapter, request, viewIndex};
    call.SetInformation(0);
    QxgmFamilyAnswer(call, status, Dispatch(call));
}
