#pragma once
// Handlers the escape dispatcher reaches, private to the control area.
// Utility handlers receive the packet with its buffers already captured:
// InputBuffer and OutputBuffer address kernel copies of exactly InputSize
// and OutputSize bytes (the input padded to at least one dword). The video
// command's handler captures its areas itself, at the length each command
// moves.
#include "control/control.h"

VOID QxgmDispatchUtilPacket(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmUtilPacket *packet);
ULONG QxgmUtilResultWord(NTSTATUS status, ULONG firstInput, ULONG osVersion);

// Class/code records (40 or 24 bytes; results 2 and 3 only in the long form).
NTSTATUS QxgmDeviceRecordEscape(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmEscapeRecord *record,
                                ULONG size);
NTSTATUS QxgmChipRecordEscape(QxgmAdapter *adapter, QxgmEscapeRecord *record, ULONG size);
NTSTATUS QxgmEventCounterEscape(QxgmAdapter *adapter, QxgmEscapeRecord *record);

// The video-engine command (its areas named by caller address).
NTSTATUS QxgmVideoEscapeCommand(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmVideoEscape *command);

// Utility functions.
NTSTATUS QxgmVersionHandshakeEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet);

// The video colour functions: overlay colour (0x2884) and the colour
// enhancement (0x3200).
NTSTATUS QxgmOverlayColourEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet);
NTSTATUS QxgmTintoraEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet);

// The register dump (chips that have the debug bank); STATUS_ACCESS_DENIED,
// with nothing read, unless the escape names a device of the calling
// process on this adapter.
NTSTATUS QxgmRegisterDumpEscape(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmRegisterDump *dump);

// Sends a private I/O control the handler builds itself, with the packet's
// tag, view and escape flags; the control's status (and the bytes it
// wrote, when asked).
ULONG QxgmSendPrivateIoctl(QxgmAdapter *adapter, const QxgmUtilPacket *packet, ULONG code, PVOID input,
                           ULONG inputSize, PVOID output, ULONG outputSize, ULONG *information = nullptr);

// Reports each device of the mask to the graphics kernel as connected or
// not; 0.
ULONG QxgmIndicateChildConnection(QxgmAdapter *adapter, ULONG devices, ULONG connected);

// Handlers of the channel that later work fills in (control/pending_*.cpp);
// until then each answers as a device without the feature.
NTSTATUS QxgmQueryUtilityFunction(QxgmAdapter *adapter, ULONG functionCode, ULONG flag);
NTSTATUS QxgmUtilityTvEncoder(QxgmAdapter *adapter, QxgmUtilPacket *packet);
NTSTATUS QxgmUtilityGamma(QxgmAdapter *adapter, QxgmUtilPacket *packet, BOOLEAN variantB);
NTSTATUS QxgmUtilityCalibration(QxgmAdapter *adapter, QxgmUtilPacket *packet);
NTSTATUS Qxgm3DSettingsEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet);
NTSTATUS QxgmProfileEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet);
NTSTATUS QxgmStereoEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet);
NTSTATUS QxgmDirectUtilityCommand(QxgmAdapter *adapter, QxgmUtilPacket *packet, ULONG number);
NTSTATUS QxgmRegisterCurrentProcess(QxgmAdapter *adapter);

// Class 1 codes served from the escape's device (and context) records; the
// device belongs to the adapter. Shared-page slots (1, 2; the device may be
// null on the first chip class), registered contexts (6 to 9), events (10,
// 11), the device's mappings and block (0, 13, 20, 21) and video regions
// (18, 19).
struct QxgmDevice;
struct QxgmContext;
NTSTATUS QxgmSharedSlotRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record);
NTSTATUS QxgmContextRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmContext *context,
                           QxgmEscapeRecord *record);
NTSTATUS QxgmEventRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record);
NTSTATUS QxgmDeviceSharedRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record);
NTSTATUS QxgmVideoRegionRecord(QxgmAdapter *adapter, QxgmDevice *device, QxgmEscapeRecord *record);
// The caller's address of the adapter's shared page in the device's
// mappings; 0 when it has none.
ULONG QxgmDeviceSharedPageUser(QxgmAdapter *adapter, QxgmDevice *device);
// Frees the shared-page slots a process holds.
VOID QxgmReleaseProcessSlots(QxgmAdapter *adapter, HANDLE processId);

// Family handlers of the private I/O control dispatcher; each writes its
// Win32-style status to *status.
VOID QxgmDisplayOptionIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex, ULONG *status);
VOID QxgmDeviceAttributeIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex, ULONG *status);
VOID QxgmTvIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex, ULONG *status);
