// Device record set-ups by kind of sink (analogue monitor, panel, digital
// sink without and with a CEA format list, TV and HDTV): the record's
// flags, EDID, native and preferred sizes and refreshes, and its mode list.
// What later parts of the display side add (gamma, centre/expand, digital
// formats) is reached through their routines, which
// answer as a device without the feature until they are built.
#include <cstring>

#include "core/adapter.h"
#include "display/outputs/digital_output.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/outputs/gamma.h"
#include "display/modes/mode_lists.h"
#include "display/outputs/panel_scaling.h"
#include "display/prefs/preferences.h"
#include "display/outputs/tv_output.h"
#include "hardware/hw_state.h"
#include "hardware/hw_steps.h"
#include "hardware/settings.h"
#include "services/services.h"

namespace
{

constexpr ULONG kLegacyFlagsVariant = 0x4;

bool Legacy(const QxgmAdapter *adapter)
{
    return (adapter->Display.Modes.legacyDisplay & kLegacyFlagsVariant) != 0;
}

// A read that fails after a good one keeps the record's EDID, and the
// set-up then keeps what it built from it (lists, preferred timing).
bool ReadEdidInto(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit, ULONG length)
{
    return QxgmReadRecordEdid(adapter, record, bit, length) != QXGM_EDID_KEPT;
}

VOID ApplyEdidQuirk(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    if (!record->edidValid)
        return;
    const UCHAR *edid = record->edid;
    const USHORT product = static_cast<USHORT>(edid[10] | edid[11] << 8);
    if (edid[8] == QXGM_QUIRK_MONITOR_MAKER[0] && edid[9] == QXGM_QUIRK_MONITOR_MAKER[1] &&
        product == QXGM_QUIRK_MONITOR_PRODUCT)
        adapter->Display.Modes.displayOptions |= QXGM_DISPLAY_OPTION_MONITOR_QUIRK;
}


ULONG Packed(const QxgmModeRecord &mode)
{
    return mode.width << 16 | (mode.height & 0xFFFF);
}

// The size and refresh the monitor prefers: its preferred timing when the
// device's list holds it, else the list's first mode. FALSE for an empty
// list.
bool PreferredMode(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG bit, ULONG *size,
                   ULONG *refresh)
{
    const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, bit);
    if (!modes || !modes->modes.count)
        return false;
    const QxgmModeRecord *chosen = &modes->modes.entries[0];
    QxgmEdidTiming preferred;
    if (QxgmEdidPreferredTiming(record->edid, QxgmRecordEdidSize(record), &preferred))
        for (ULONG i = 0; i < modes->modes.count; i++) {
            const QxgmModeRecord &mode = modes->modes.entries[i];
            const ULONG scan = preferred.interlaced ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
            if (mode.width == preferred.width && mode.height == preferred.height &&
                mode.refreshRate == preferred.refreshRate && (mode.scanMask & scan)) {
                chosen = &mode;
                break;
            }
        }
    *size = Packed(*chosen);
    *refresh = chosen->refreshRate;
    return true;
}

VOID Initialised(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit)
{
    adapter->Display.Modes.initialisedDevices |= bit;
    if (adapter->Hw.AdapterFlags & QXGM_AF_GAMMA_PER_DEVICE)
        QxgmLoadDeviceGamma(adapter, record);
}

// The set-up's end: the mode list of a device not yet set up (when asked
// for), the centre/expand mirror, the initialised mask and the gamma.
VOID Tail(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit, bool buildList)
{
    const bool initialised = (adapter->Display.Modes.initialisedDevices & bit) != 0;
    if (buildList && !initialised)
        QxgmBuildDeviceModeList(adapter, record);
    if (!adapter->Display.FirstModeSetDone || !initialised)
        QxgmSyncCenterExpandMode(adapter, record);
    Initialised(adapter, record, bit);
}

} // namespace

ULONG QxgmSetupCrtRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit)
{
    if (!adapter || !record || (bit != QXGM_DEVICE_CRT && bit != QXGM_DEVICE_CRT2))
        return 0;
    PCWSTR name = bit == QXGM_DEVICE_CRT ? u"CrtRefresh" : u"Crt2Refresh";
    const QxgmDisplayState &display = adapter->Display;
    const bool initialised = (display.Modes.initialisedDevices & bit) != 0;
    record->deviceBit = bit;
    record->nameIndex = QxgmDeviceBitToNameIndex(bit);
    record->flags = Legacy(adapter) ? 0x9 : 0xC;
    const bool fresh = ReadEdidInto(adapter, record, bit, 128);
    if (record->edidValid && adapter->Hw.CrtLcdMonitorEnable && adapter->Hw.BiosVersion >= 2) {
        record->scalingMode = 6;
        record->flags = (record->flags & ~QXGM_DEVFLAG_FOLLOWS_SOURCE) | QXGM_DEVFLAG_MONITOR_ENABLE |
                        QXGM_DEVFLAG_PANEL_SCALING;
    }
    if (fresh)
        QxgmBuildDeviceModeList(adapter, record);
    if (record->edidValid) {
        if (fresh)
            PreferredMode(adapter, record, bit, &record->preferredSize, &record->nativeRefresh);
        ApplyEdidQuirk(adapter, record);
    } else {
        record->preferredSize = 2048u << 16 | 1536;
        record->nativeRefresh = 6000;
        if (!display.FirstModeSetDone)
            record->currentRefresh = 6000;
    }
    // The stored refresh is read until the first mode set; afterwards a
    // device already set up keeps what it has.
    if (!(display.FirstModeSetDone && initialised)) {
        ULONG value = 0;
        if (QxgmGetRegistryParameter(adapter, name, FALSE, QxgmRegistryCopyCallback, &value, sizeof value) ==
            0)
            record->refreshOverride = value;
        else if (record->refreshOverride)
            QxgmSetRegistryParameter(adapter, name, &record->refreshOverride, sizeof record->refreshOverride);
    }
    if (record->refreshOverride)
        record->currentRefresh = record->refreshOverride;
    Initialised(adapter, record, bit);
    return 0;
}

ULONG QxgmSetupPanelRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit)
{
    if (!adapter || !record)
        return 0;
    QxgmNativeMode mode;
    std::memset(&mode, 0, sizeof mode);
    mode.Words[0] = QxgmDeviceBitToVbiosDevice(bit);
    if (NT_SUCCESS(QxgmVbiosQueryDeviceNativeMode(adapter, &mode))) {
        record->nativeSize = mode.Words[4] << 16 | (mode.Words[5] & 0xFFFF);
        record->ddcPort = mode.Words[3];
    }
    const bool fresh = ReadEdidInto(adapter, record, bit, 128);
    record->flags = Legacy(adapter) ? 0x61 : 0x64;
    record->nativeRefresh = record->currentRefresh = 6000;
    Tail(adapter, record, bit, fresh);
    return 0;
}

ULONG QxgmSetupDviRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bit)
{
    if (!adapter || !record)
        return 0;
    record->flags = Legacy(adapter) ? 0x41 : 0x44;
    if (record->monitorType & CBIOS_MONITOR_DISPLAYPORT)
        record->flags |= QXGM_DEVFLAG_DETAILED_TIMING;
    const bool fresh = ReadEdidInto(adapter, record, bit, QXGM_EDID_READ_MAX);
    if (record->edidValid) {
        ULONG preferred = 0;
        QxgmGetRegistryDword(adapter, u"QxGDW_EDID_Preferred", &preferred);
        if (preferred)
            record->flags |= QXGM_DEVFLAG_LISTED_ONLY;
        ApplyEdidQuirk(adapter, record);
    }
    if (fresh) {
        QxgmBuildDeviceModeList(adapter, record);
        if (PreferredMode(adapter, record, bit, &record->preferredSize, &record->nativeRefresh))
            record->nativeSize = record->preferredSize;
    }
    record->refreshOverride = record->nativeRefresh;
    QxgmSyncDviRefresh(adapter, bit);
    record->currentRefresh = record->refreshOverride;
    Tail(adapter, record, bit, false);
    return 0;
}

ULONG QxgmSetupHdmiRecord(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG nameIndex)
{
    if (!adapter || !record)
        return 0;
    const ULONG bit = QxgmNameIndexToDeviceBit(nameIndex);
    record->flags = (record->monitorType & CBIOS_MONITOR_DISPLAYPORT) ? 0xBC4 : 0x3C4;
    const bool fresh = ReadEdidInto(adapter, record, bit, QXGM_EDID_READ_MAX);
    ApplyEdidQuirk(adapter, record);
    if (adapter->Hw.FeatureFlags & QXGM_FF_CUSTOM_MODES) {
        record->customModesOn = 1;
        QxgmRememberHdmiMonitor(adapter, record);
    }
    if (fresh) {
        QxgmBuildDeviceModeList(adapter, record);
        PreferredMode(adapter, record, bit, &record->preferredSize, &record->nativeRefresh);
    }
    QxgmSyncCenterExpandMode(adapter, record);
    QxgmSelectDigitalFormat(adapter, record);
    QxgmCountDigitalFormats(adapter, record);
    Initialised(adapter, record, bit);
    return 0;
}

VOID QxgmSetupTvRecord(QxgmAdapter *adapter, ULONG kind)
{
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, kind);
    if (!record || (kind != QXGM_DEVICE_TV && kind != QXGM_DEVICE_HDTV))
        return;
    const bool initialised = (adapter->Display.Modes.initialisedDevices & kind) != 0;
    record->deviceBit = kind;
    record->nativeSize = 640u << 16 | 480;
    record->nativeRefresh = 6000;
    record->refreshOverride = 0;
    std::memset(record->edid, 0, sizeof record->edid);
    if (kind == QXGM_DEVICE_TV) {
        record->format = 4; // NTSC
        record->nameIndex = 0;
        record->tvSignal = 0;
        record->preferredSize = 6000;
        QxgmBuildTvEdid(&adapter->Hw, record->edid, sizeof record->edid, QxgmTvOutputSize(adapter, record));
        QxgmVbiosGetTvFormatMask(adapter, kind);
        QxgmSetupVideoParameterModes(adapter);
        record->flags = 0x30;
        if (!initialised)
            QxgmBuildDeviceModeList(adapter, record);
    } else {
        record->nameIndex = 1;
        record->autoFormat = 1;
        // The HDTV's fixed EDID names no TV output mode.
        QxgmBuildHdtvEdid(&adapter->Hw, record->edid, sizeof record->edid, 0xFFFFFFFF);
        QxgmVbiosGetTvFormatMask(adapter, kind);
        if (adapter->Hw.FeatureFlags & QXGM_FF_CUSTOM_MODES)
            record->customModesOn = 1;
        record->flags |= (Legacy(adapter) ? 0x1 : 0x4) | QXGM_DEVFLAG_PANEL_SCALING;
        QxgmBuildDeviceModeList(adapter, record);
    }
    Initialised(adapter, record, kind);
}

VOID QxgmSetCrtModePolicy(QxgmAdapter *, QxgmDeviceRecord *record, ULONG on)
{
    if (!record)
        return;
    if (on) {
        record->scalingMode = 6;
        record->flags = (record->flags & ~QXGM_DEVFLAG_FOLLOWS_SOURCE) | 0x440;
    } else {
        record->scalingMode = 0;
        record->flags = (record->flags & ~0x440u) | QXGM_DEVFLAG_FOLLOWS_SOURCE;
    }
}
