#pragma once
// Devices, the engine and its buffers, as the adapter's lifecycle and the
// service layer reach them.
#include <ntddk.h>

struct QxgmAdapter;
struct QxgmDevice;

NTSTATUS QxgmAllocateEngineBuffers(QxgmAdapter *adapter);
VOID QxgmFreeEngineBuffers(QxgmAdapter *adapter);
VOID QxgmResetEngine(QxgmAdapter *adapter);
NTSTATUS QxgmInitEngine(QxgmAdapter *adapter);
NTSTATUS QxgmMapPeerWindows(QxgmAdapter *adapter);
NTSTATUS QxgmMapPeerWindowsUnlinked(QxgmAdapter *adapter);
VOID QxgmResetSubmissionState(QxgmAdapter *adapter);
VOID QxgmDisableEngineInterrupts(QxgmAdapter *adapter);

// Operations of the adapter operation table.
BOOLEAN QxgmWaitEngineIdle(QxgmAdapter *adapter);
NTSTATUS QxgmAcquireVideoEngine(QxgmAdapter *adapter, ULONG engine);
NTSTATUS QxgmReleaseVideoEngine(QxgmAdapter *adapter, ULONG engine);
NTSTATUS QxgmAllowDeviceSharing(QxgmDevice *device);
NTSTATUS QxgmShareDeviceAllocations(QxgmDevice *device);
NTSTATUS QxgmIsAllocationShared(QxgmDevice *device, HANDLE allocation, PULONG answer);
NTSTATUS QxgmCheckDirectVideoSurface(QxgmDevice *device, HANDLE allocation, PULONG answer);
