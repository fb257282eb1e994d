#pragma once
// The mode set on the two IGAs: a source's mode record becomes one
// mode-set record per IGA that the video BIOS programs, with the device
// timing each driven device gets for it; the state is
// QxgmDisplayState::ModeSet (display/mode_set_state.h).
//
// Results: QxgmSetSourceMode and QxgmApplySourceMode answer 1 on success
// and 0 on failure; QxgmProgramIgas answers 1 on success and 0 on any
// failure, with the video BIOS's own status apart, so no library status can
// read as success.
#include <ntddk.h>

#include "display/display_state.h"

struct QxgmAdapter;

ULONG QxgmApplySourceMode(QxgmAdapter *adapter, ULONG source);
// libraryStatus (may be null) receives the first failing status of the
// video BIOS's mode set, 0 when it failed nowhere.
ULONG QxgmProgramIgas(QxgmAdapter *adapter, ULONG source, ULONG active, PULONG libraryStatus);
ULONG QxgmComputeDeviceTiming(QxgmAdapter *adapter, const QxgmDeviceTimingRequest *request,
                              QxgmDeviceTiming *out);
VOID QxgmFillModeSetRecord(QxgmAdapter *adapter, ULONG device, QxgmModeSetRecord *record);
ULONG QxgmSetModeToIga(QxgmAdapter *adapter, PVOID bios, const QxgmModeSetRecord *record);
VOID QxgmCopyDetailedTiming(PULONG to, const ULONG *from);
ULONG QxgmFormatCode(ULONG bitsPerPixel, ULONG secondary);
ULONG QxgmSplitActiveDevices(QxgmAdapter *adapter);
VOID QxgmAssignSourceDevices(QxgmAdapter *adapter, ULONG source, ULONG twoIgas);
VOID QxgmUpdateIgaState(QxgmAdapter *adapter);
VOID QxgmBindIgaOutputData(QxgmAdapter *adapter);
VOID QxgmUpdateDeviceIgas(QxgmAdapter *adapter);
VOID QxgmPrepareDevicesForModeSet(QxgmAdapter *adapter);
VOID QxgmFinishDevicesAfterModeSet(QxgmAdapter *adapter);
VOID QxgmTurnOffLinkedAdapterDisplays(QxgmAdapter *adapter);
// Clears both IGAs' state (a source left without a path, a power change).
VOID QxgmResetIgaState(QxgmAdapter *adapter);
VOID QxgmResetSourceIgaState(QxgmAdapter *adapter, ULONG source);
// The source (0 or 1) whose devices include the device; 0 when none does.
ULONG QxgmSourceOfDevice(QxgmAdapter *adapter, ULONG bit);
VOID QxgmNoOperation(QxgmAdapter *adapter, ULONG value);

// The per-mode display settings the mode set re-evaluates (display/mode_caps.cpp).
VOID QxgmUpdateModeCaps(QxgmAdapter *adapter, ULONG source);
VOID QxgmUpdateShrinkFlags(QxgmAdapter *adapter, ULONG source);
VOID QxgmAdjustFetchFor16Bpp(QxgmAdapter *adapter, ULONG iga);
// The rotation step of a stored source rotation (0-3 on OS 0x600).
ULONG QxgmNormalizeRotation(QxgmAdapter *adapter, ULONG stored);
// PCI Express relaxed ordering off while a source is rotated, back on when
// it was on at start; after a source mode set and at power-up.
VOID QxgmApplyRotationOrdering(QxgmAdapter *adapter);

// The steps of the display parts
// not built yet (named; they answer as a device without the feature).
VOID QxgmMirrorPalette(QxgmAdapter *adapter);
VOID QxgmAfterModeSetDigitalAudio(QxgmAdapter *adapter);
