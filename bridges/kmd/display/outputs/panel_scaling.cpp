// Panel scaling: the chip's own scaling of a flat panel (SR38 and the two
// factor registers), the video BIOS's centre/expand services, the devices'
// centre/expand registry mirror and the control channel's panel queries.
#include "display/outputs/panel_scaling.h"

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/devices/device_model.h"
#include "display/display.h"
#include "display/modeset/mode_set.h"
#include "display/devices/output_control.h"
#include "hardware/chip_caps.h"
#include "hardware/hw_steps.h"
#include "services/services.h"

namespace
{

constexpr UCHAR kPsFactorGroup = 11;
// Bits 0-2, 4, 5 and 7 of a record's scalingMode come from the registry or the video BIOS; the
// merges in QxgmSyncCenterExpandMode leave the other bits as they were.
constexpr ULONG kPsOwnedBits = 0xB7;
constexpr ULONG kPsPanels = QXGM_DEVICE_LCD | QXGM_DEVICE_LCD2;

struct PsValueName {
    ULONG bit;
    PCWSTR name;
};
constexpr PsValueName kPsValueNames[] = {
    {QXGM_DEVICE_LCD, u"PanelCenterExpandMode"},   {QXGM_DEVICE_LCD2, u"Panel2CenterExpandMode"},
    {QXGM_DEVICE_TV, u"TVCenterExpandMode"},       {QXGM_DEVICE_HDTV, u"HDTVCenterExpandMode"},
    {QXGM_DEVICE_DVI, u"DVICenterExpandMode"},     {QXGM_DEVICE_DVI2, u"DVI2CenterExpandMode"},
    {QXGM_DEVICE_DVI3, u"DVI3CenterExpandMode"},   {QXGM_DEVICE_DVI4, u"DVI4CenterExpandMode"},
    {QXGM_DEVICE_HDMI1, u"HDMI1CenterExpandMode"}, {QXGM_DEVICE_HDMI2, u"HDMI2CenterExpandMode"},
    {QXGM_DEVICE_HDMI3, u"HDMI3CenterExpandMode"}, {QXGM_DEVICE_HDMI4, u"HDMI4CenterExpandMode"},
    {QXGM_DEVICE_DP5, u"DP5CenterExpandMode"},
};

// The match is on equality, so the argument must be a single device bit: a mask of several devices
// finds no name and yields null, which callers take as nothing to read or store.
PCWSTR PsValueNameOf(ULONG bit)
{
    for (const PsValueName &v : kPsValueNames)
        if (v.bit == bit)
            return v.name;
    return nullptr;
}

UCHAR PsSr38(QxgmAdapter *adapter)
{
    return QxgmBiosReadReg(adapter, QXGM_GROUP_SEQUENCER, 0x38);
}

VOID PsSetSr38(QxgmAdapter *adapter, UCHAR value)
{
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x38, value, 0);
}

// A factor register's byte: the integer ratio in 8.8, doubled until its
// top bit is set; 0 when the source is larger than the panel (a ratio of
// 0 cannot be normalised).
ULONG PsFactor(ULONG native, ULONG source)
{
    // The division drops the fraction before the shift. A 1920 panel and a 640 source give 3, so
    // 0x300, which doubles up to 0xC000 and returns 0xC0.
    ULONG f = source ? (native / source) << 8 : 0;
    if (f == 0)
        return 0;
    while (!(f & 0x8000))
        f <<= 1;
    return (f >> 8) & 0xFF;
}

} // namespace

// Flag 2 turns scaling on, 0x10 drives SR38 bit 6 and 0x20 asks for the factor registers, which
// SR38 bit 7 enables. Returns 1 when the arguments are out of range or the IGA drives no flat
// panel, otherwise 0, even when the factors could not be used.
ULONG QxgmSetPanelScaling(QxgmAdapter *adapter, ULONG source, ULONG flags, ULONG iga)
{
    if (!adapter || iga > 1 || source >= QXGM_SOURCE_COUNT)
        return 1;
    const ULONG panels = adapter->Display.IgaDevices[iga] & kPsPanels;
    if (!panels)
        return 1;
    QxgmBiosReadReg(adapter, kPsFactorGroup, 0x32);
    QxgmBiosReadReg(adapter, kPsFactorGroup, 0x33);
    UCHAR sr38 = PsSr38(adapter);
    if (!(flags & 2)) {
        // Switching off clears bits 6 and 7 together and leaves the factor registers untouched.
        PsSetSr38(adapter, sr38 & 0x3F);
        return 0;
    }
    sr38 = static_cast<UCHAR>(flags & 0x10 ? sr38 | 0x40 : sr38 & 0xBF);
    if (flags & 0x20) {
        // With both panels on one IGA, the factors follow QXGM_DEVICE_LCD.
        const QxgmDeviceRecord *panel = QxgmGetDeviceRecord(adapter, panels & QXGM_DEVICE_LCD ? QXGM_DEVICE_LCD
                                                                                             : QXGM_DEVICE_LCD2);
        const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[source].mode;
        // The native size packs the width in the high word and the height in the low one. Without
        // a record it is 0, so both factors become 0 and bit 7 ends up clear.
        const ULONG native = panel ? panel->nativeSize : 0;
        const ULONG h = PsFactor(native >> 16, mode.width), v = PsFactor(native & 0xFFFF, mode.height);
        // Both directions must fit: a 1600x1200 source on a 1920x1080 panel gives h 0x80 but v 0,
        // so neither register is written.
        if (h && v) {
            QxgmBiosWriteReg(adapter, kPsFactorGroup, 0x32, static_cast<UCHAR>(h), 0);
            QxgmBiosWriteReg(adapter, kPsFactorGroup, 0x33, static_cast<UCHAR>(v), 0);
            sr38 |= 0x80;
        } else {
            // A source larger than the panel: no factors, no factor scaling.
            QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmSetPanelScaling: source %ux%u larger than the panel\n",
                           mode.width, mode.height);
            sr38 &= 0x7F;
        }
    } else {
        sr38 &= 0x7F;
    }
    // Written last, so that bit 7 is set only once both factors are in place.
    PsSetSr38(adapter, sr38);
    return 0;
}

ULONG QxgmSetPanelCenterExpand(QxgmAdapter *adapter, ULONG source, ULONG flags, ULONG iga)
{
    if (adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F)
        QxgmVbiosSetIgaScaling(adapter, source, flags, iga);
    else
        QxgmVbiosSetPanelScaling(adapter, source, flags, iga);
    return 0;
}

ULONG QxgmGetPanelCenterExpand(QxgmAdapter *adapter, ULONG sourceIndex)
{
    // A source index out of range still runs the query, with a width of 0.
    const ULONG width =
        sourceIndex < QXGM_SOURCE_COUNT ? adapter->Display.ModeSet.sources[sourceIndex].mode.width : 0;
    return QxgmVbiosQueryPanelScaling(&adapter->Hw, adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F,
                                      adapter->Display.PanelScalesItself, width);
}

// The registry value wins when it is present and usable; otherwise the current setting is merged
// into the record and written back. Applies to OsVersion 0x600 only, and returns 1 when there is
// nothing to sync.
ULONG QxgmSyncCenterExpandMode(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!adapter || !record || adapter->OsVersion != 0x600)
        return 1;
    PCWSTR name = PsValueNameOf(record->deviceBit);
    if (!name)
        return 1;
    ULONG value = 0;
    if (QxgmGetRegistryDword(adapter, name, &value) == 0 && (value & 3) != 3) {
        // With scalingMode 0x49 and a stored 6, the kept bits are 0x48 and the result is 0x4E.
        record->scalingMode = (record->scalingMode & ~kPsOwnedBits) | (value & kPsOwnedBits);
        return 0;
    }
    // Absent, or both centre and expand: the video BIOS's current setting.
    const ULONG iga = record->igaIndex < 2 ? record->igaIndex : 0;
    const ULONG source = QxgmSourceOfDevice(adapter, record->deviceBit);
    // A nonzero answer from the video BIOS counts as mode 6; zero falls back to the state held for
    // the IGA.
    const ULONG mode =
        QxgmGetPanelCenterExpand(adapter, source) != 0 ? 6 : adapter->Hw.PanelScaling[iga].State;
    record->scalingMode = (record->scalingMode & ~kPsOwnedBits) | (mode & kPsOwnedBits);
    const ULONG stored = record->scalingMode;
    // The record is already updated here, so a failed write changes only the returned status.
    return static_cast<ULONG>(QxgmSetRegistryParameter(adapter, name, &stored, 4));
}

ULONG QxgmSaveCenterExpandMode(QxgmAdapter *adapter, ULONG bit)
{
    PCWSTR name = PsValueNameOf(bit);
    const QxgmDeviceRecord *record = name ? QxgmGetDeviceRecord(adapter, bit) : nullptr;
    // A bit without a value name also leaves the record null, so this one test covers both cases.
    if (!record)
        return 1;
    const ULONG mode = record->scalingMode;
    return static_cast<ULONG>(QxgmSetRegistryParameter(adapter, name, &mode, 4));
}

ULONG QxgmGetLcdScalingMode(QxgmAdapter *adapter)
{
    const QxgmDeviceRecord *lcd = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_LCD);
    // A result of 0 can mean either no LCD record or a mode of 0.
    return lcd ? lcd->scalingMode : 0;
}

UCHAR QxgmReadCr6B(QxgmAdapter *adapter)
{
    return QxgmBiosReadReg(adapter, QXGM_GROUP_CRTC1, 0x6B);
}

ULONG QxgmQueryVbiosPanelState(QxgmAdapter *adapter)
{
    // The state is fetched before the done call, which follows whatever the state is.
    const ULONG state = QxgmVbiosQueryPanelState(adapter);
    QxgmVbiosPanelStateDone(adapter);
    return state;
}
