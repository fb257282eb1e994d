// Stand-in bodies of the display-side routines until they are built.
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_pending.h"
#include "display/mode_set.h"
#include "display/vidpn.h"
#include "services/services.h"

ULONG QxgmSaveSimultaneousTable(QxgmAdapter *, ULONG)
{
    return 1;
}
VOID QxgmDestroyDigitalOutputBlock(QxgmAdapter *) {}

NTSTATUS QxgmFillOverlayGeometry(QxgmAdapter *, PVOID, ULONG)
{
    return STATUS_SUCCESS;
}

// Mode lists, digital formats and audio.
ULONG QxgmFormatModeSize(QxgmAdapter *, ULONG)
{
    return 0;
}
VOID QxgmUpdateDigitalAudioRouting(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmUpdateDigitalAudioRouting (not built yet)\n");
}
VOID QxgmNoDeviceHook(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmNoDeviceHook (not built yet)\n");
}
VOID QxgmLoadDeviceGamma(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmSyncCenterExpandMode(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmSelectDigitalFormat(QxgmAdapter *, QxgmDeviceRecord *) {}
ULONG QxgmCountDigitalFormats(QxgmAdapter *, QxgmDeviceRecord *)
{
    return 0;
}
ULONG QxgmVbiosGetTvFormatMask(QxgmAdapter *, ULONG)
{
    return 0;
}

// Parts the per-device mode-set steps call.
VOID QxgmLoadAutoMode(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmLoadFormat(QxgmAdapter *, QxgmDeviceRecord *, ULONG) {}
VOID QxgmLoadSignal(QxgmAdapter *, QxgmDeviceRecord *) {}
ULONG QxgmVbiosGetTvFormat(QxgmAdapter *, ULONG)
{
    return 0;
}
ULONG QxgmHdtvFormatForMode(QxgmAdapter *, const QxgmDeviceRecord *record, ULONG)
{
    return record->format;
}
ULONG QxgmTvOutputSize(QxgmAdapter *, const QxgmDeviceRecord *)
{
    return 640u << 16 | 480;
}
VOID QxgmLoadContractionStatus(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmComputeShrinkGeometry(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmResetContractionFactor(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmRestoreContractionFactor(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmClearCrtAdjustments(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmSaveCrtTiming(QxgmAdapter *, ULONG) {}
VOID QxgmLoadCrtAdjustments(QxgmAdapter *, ULONG, const ULONG *) {}
VOID QxgmLoadTvColors(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmApplyTvSettingsAfterModeSet(QxgmAdapter *, QxgmDeviceRecord *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmApplyTvSettingsAfterModeSet (not built yet)\n");
}
VOID QxgmEnableAudioOutput(QxgmAdapter *, QxgmDeviceRecord *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmEnableAudioOutput (not built yet)\n");
}
VOID QxgmSetAudioOutputEnabled(QxgmAdapter *, QxgmDeviceRecord *, ULONG) {}
VOID QxgmComputeShrinkWindow(QxgmAdapter *, ULONG) {}

// The mode set's steps that belong to display parts not built yet: the
// palette mirror, the digital audio after a mode set and the stored source
// modes.
VOID QxgmMirrorPalette(QxgmAdapter *) {}
VOID QxgmAfterModeSetDigitalAudio(QxgmAdapter *) {}
VOID QxgmSaveSourceModes(QxgmAdapter *, ULONG, ULONG) {}
