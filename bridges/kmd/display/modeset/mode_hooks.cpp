// The per-device steps around a mode set: before an IGA is programmed each
// shown device loads its format, signal, TV standard and contraction state
// and learns where its mode came from; afterwards it restores its CRT
// adjustments, picture controls, TV settings and digital audio and sets
// what the IGA shows of the shrunk picture.
#include <cstring>

#include "core/adapter.h"
#include "display/outputs/crt_adjust.h"
#include "display/outputs/digital_output.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "services/services.h"

namespace
{

// Settles per-device state in the device records and in the hook state of each IGA. The prepare
// step derives format, native size, mode origin and shrink geometry from the IGA's mode or a
// pending one; the finish step reads the origin and shrink state back to decide what the IGA
// shows. Both reach the hook state through the record's igaIndex and do nothing without an IGA or
// a mode size. For one device the order is therefore prepare, program, finish.
constexpr ULONG kDigitalSinks = 0x70; // DVI, HDMI, DisplayPort
constexpr ULONG kAudioSinks = 0x60;   // HDMI, DisplayPort
constexpr ULONG kDisplayPortSink = 0x40;
constexpr ULONG kCrts = QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2;

// Word positions in an IGA's mode. Scan comes before refresh here, while the pending mode holds
// refresh first.
enum : ULONG {
    kWidth = 2,
    kHeight = 3,
    kScan = 4,
    kRefresh = 5,
};

bool InModeSet(const QxgmAdapter *adapter)
{
    return adapter->Display.ModeChangeInProgress || adapter->Display.SourceModeSet;
}

// A 4-byte value of the driver key; false when it is missing.
bool ReadValue(QxgmAdapter *adapter, PCWSTR name, PULONG value)
{
    // Read into a local, so a failed read leaves the caller's value alone. The HDTV signal relies
    // on this to keep its earlier value.
    ULONG read = 0;
    if (QxgmGetRegistryParameter(adapter, name, FALSE, QxgmRegistryCopyCallback, &read, sizeof read) != 0)
        return false;
    *value = read;
    return true;
}

QxgmIgaHookState *IgaOf(QxgmAdapter *adapter, const QxgmDeviceRecord *record)
{
    // Null for an index other than 0 or 1; callers must test for it.
    return record->igaIndex < 2 ? &adapter->Display.Modes.igas[record->igaIndex] : nullptr;
}

// The picture controls of an HDTV-like output, and whether its shrink
// window is centred at half size.
VOID RestorePicture(QxgmAdapter *adapter, QxgmDeviceRecord *record, QxgmIgaHookState &iga)
{
    const ULONG before = iga.outputFlags & QXGM_IGA_OUT_HALF_CENTRED;
    iga.outputFlags &= ~QXGM_IGA_OUT_HALF_CENTRED;
    QxgmLoadTvColors(adapter, record);
    if (!iga.shrinkOn)
        return;
    const ULONG *w = iga.shrinkWindow;
    // Equal words 3 and 4, and 6 and 7, together with halved sizes make the match: with w[0] =
    // 1920 and w[1] = 1080, w[19] must be 960 and w[20] 540.
    if (w[3] == w[4] && w[6] == w[7] && w[0] / 2 == w[19] && w[1] / 2 == w[20])
        iga.outputFlags |= QXGM_IGA_OUT_HALF_CENTRED;
    if ((iga.outputFlags & QXGM_IGA_OUT_HALF_CENTRED) != before)
        iga.outputFlags |= QXGM_IGA_OUT_HALF_CHANGED;
}

} // namespace

ULONG QxgmPrepareDeviceForModeSet(QxgmAdapter *adapter, PVOID, ULONG bit)
{
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    QxgmIgaHookState *iga = record ? IgaOf(adapter, record) : nullptr;
    if (!iga)
        return 1;
    ULONG mode[22];
    // Worked on as a copy, so laying the pending mode over it does not change the IGA's own mode,
    // which the finish step reads.
    std::memcpy(mode, iga->mode, sizeof mode);
    // A pending mode counts only above version 0x600, that is after Windows Vista, and only for
    // the device it was meant for.
    if (adapter->OsVersion > 0x600 && iga->pendingDevice == bit) {
        mode[kWidth] = iga->pendingMode[0];
        mode[kHeight] = iga->pendingMode[1];
        mode[kRefresh] = iga->pendingMode[2];
        mode[kScan] = iga->pendingMode[3];
    }
    if (mode[kWidth] == 0 || mode[kHeight] == 0)
        return 1;
    const ULONG interlaced = (mode[kScan] >> 1) & 1;
    if (record->flags & QXGM_DEVFLAG_MONITOR_KEYED) {
        QxgmLoadAutoMode(adapter, record);
        QxgmLoadFormat(adapter, record, interlaced);
    }

    // Where the mode comes from: the device's list tells.
    record->modeOrigin = 0;
    // The origin ends as 0 for a mode not in the list, 1 for a plain entry, 2 for a detailed
    // timing and 4 for a custom mode. An entry flagged both detailed and custom gives 2. The
    // finish step tests the 1.
    record->modeIndex = 0;
    if (const QxgmDeviceModes *modes = QxgmGetDeviceModes(adapter, bit)) {
        QxgmModeRecord wanted;
        std::memset(&wanted, 0, sizeof wanted);
        wanted.width = mode[kWidth];
        wanted.height = mode[kHeight];
        wanted.refreshRate = mode[kRefresh];
        wanted.scanMask = interlaced ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
        ULONG index = 0;
        if (QxgmFindModeIndex(modes->modes.entries, modes->modes.count, &wanted, &index)) {
            const ULONG flags = modes->modes.entries[index].flags;
            record->modeOrigin = (flags & QXGM_MODE_DETAILED_TIMING) ? 2 : (flags & QXGM_MODE_CUSTOM) ? 4 : 1;
            record->modeIndex = index;
        }
    }
    if (record->monitorCaps & 0xE)
        QxgmLoadSignal(adapter, record);

    const bool modeSet = InModeSet(adapter);
    if (bit == QXGM_DEVICE_HDTV) {
        if (!ReadValue(adapter, u"HDTVTechnology", &record->format))
            record->format = QxgmVbiosGetTvFormat(adapter, bit);
        ReadValue(adapter, u"HDTVSignal", &record->tvSignal);
        // The automatic format replaces the one just read and is stored, so the next read finds
        // it. The native size is taken afterwards because it depends on the final format.
        if (modeSet && record->autoFormat) {
            record->format = QxgmHdtvFormatForMode(adapter, QXGM_DEVICE_HDTV, mode);
            ULONG format = record->format;
            QxgmSetRegistryParameter(adapter, u"HDTVTechnology", &format, sizeof format);
        }
        if (modeSet)
            record->nativeSize = QxgmHdtvFormatSize(adapter, record->format);
    } else if (bit == QXGM_DEVICE_TV) {
        ULONG format = 0, signal = 0;
        // Format and signal are taken only as a pair. If either is missing, the format comes from
        // the video BIOS and the signal stays as it was.
        if (ReadValue(adapter, u"TvTechnology", &format) && ReadValue(adapter, u"TvSignal", &signal)) {
            record->format = format;
            record->tvSignal = signal;
        } else {
            record->format = QxgmVbiosGetTvFormat(adapter, bit);
        }
        if (modeSet)
            record->nativeSize = QxgmTvOutputSize(adapter, record);
    } else if ((record->monitorType & kDigitalSinks) && (record->monitorCaps & 1)) {
        QxgmSelectDigitalFormat(adapter, record);
    }
    // Outside a mode set only the settings above are refreshed; the scaling and shrink state is
    // left alone.
    if (!modeSet)
        return 1;

    if (record->flags & QXGM_DEVFLAG_PANEL_SCALING)
        QxgmSyncCenterExpandMode(adapter, record);
    QxgmLoadContractionStatus(adapter, record);
    if (iga->shrinkOn) {
        QxgmComputeShrinkGeometry(adapter, record);
        if (record->customModesOn)
            QxgmResetContractionFactor(adapter, record);
        else
            QxgmRestoreContractionFactor(adapter, record);
    } else if (record->customModesOn) {
        // The geometry is needed even with shrink off, because the finish step can show the shrunk
        // picture for custom modes on its own terms.
        QxgmComputeShrinkGeometry(adapter, record);
    }
    return 1;
}

ULONG QxgmFinishDeviceModeSet(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    QxgmIgaHookState *iga = record ? IgaOf(adapter, record) : nullptr;
    if (!iga || iga->mode[kWidth] == 0 || iga->mode[kHeight] == 0)
        return 1;
    QxgmDisplayState &display = adapter->Display;
    // Holds back the TV settings and the audio calls below. CRT adjustments and picture controls
    // are restored regardless.
    const bool keepOutputs = (display.Modes.displayStateFlags & QXGM_DISPLAY_STATE_KEEP_OUTPUTS) != 0;
    const ULONG bit = record->deviceBit;
    if (bit & kCrts) {
        QxgmClearCrtAdjustments(adapter, record);
        if (!display.SeparateSources) {
            // Both IGAs are walked, not just this record's, so a CRT on the other one gets its
            // adjustments back too.
            for (ULONG i = 0; i < 2; i++) {
                if (!(display.IgaDevices[i] & kCrts))
                    continue;
                QxgmSaveCrtTiming(adapter, i);
                QxgmLoadCrtAdjustments(adapter, i, display.Modes.igas[i].mode);
            }
        }
    } else if (bit == QXGM_DEVICE_HDTV) {
        RestorePicture(adapter, record, *iga);
    } else if (bit == QXGM_DEVICE_TV) {
        // This output does not go through RestorePicture, so a bit left from an earlier device is
        // cleared here; it would force shrinkShown to 0 below.
        iga->outputFlags &= ~QXGM_IGA_OUT_HALF_CENTRED;
        if (!keepOutputs)
            QxgmApplyTvSettingsAfterModeSet(adapter, record);
    } else if ((record->monitorType & kDigitalSinks) && (record->monitorCaps & 1)) {
        RestorePicture(adapter, record, *iga);
        if (!keepOutputs)
            QxgmEnableAudioOutput(adapter, record);
    } else if ((record->monitorType & kDigitalSinks) && !keepOutputs && (record->monitorType & kAudioSinks)) {
        QxgmEnableAudioOutput(adapter, record);
        const bool displayPort = (record->monitorType & kDisplayPortSink) != 0;
        // Follows the enabling call, so it has the last word: DisplayPort goes by forceDpAudio,
        // and HDMI in this branch gets 0. DVI matches 0x70 but not 0x60 and never gets here.
        QxgmSetAudioOutputEnabled(adapter, record, displayPort ? display.Modes.forceDpAudio : 0);
    }

    if (iga->shrinkOn)
        QxgmComputeShrinkWindow(adapter, record->igaIndex);
    // The first of three decisions on shrinkShown, each able to overrule the one before, so their
    // order matters.
    iga->shrinkShown = (iga->outputFlags & QXGM_IGA_OUT_HALF_CENTRED) ? 0 : iga->shrinkOn;
    // Cleared before the custom-mode test, so during a mode change only a chosen size can turn the
    // shrunk picture on there.
    if (display.ModeChangeInProgress)
        iga->outputFlags &= ~QXGM_IGA_OUT_FORMAT_SIZE;
    if (record->customModesOn)
        iga->shrinkShown = (iga->outputFlags & (QXGM_IGA_OUT_CHOSEN_SIZE | QXGM_IGA_OUT_FORMAT_SIZE)) ? 1 : 0;
    // A plain listed mode is shown unshrunk whatever was decided above. With custom modes on and a
    // chosen size, origin 4 keeps shrinkShown at 1, while origin 1 sets it to 0.
    if (record->modeOrigin & 1)
        iga->shrinkShown = 0;
    return 1;
}
