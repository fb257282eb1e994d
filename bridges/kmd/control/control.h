#pragma once
// Interface of the private control channel: the escape and I/O request
// DDIs, the private I/O control dispatcher and the utility-command table.
#include "wire/control_records.h"
#include "control/control_state.h"
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;

// Adapter lifetime: the group is initialised with the adapter context and
// torn down with it (handles still held by callers are released then).
VOID QxgmInitControlState(QxgmAdapter *adapter);
VOID QxgmTeardownControlState(QxgmAdapter *adapter);

// DDIs placed in DRIVER_INITIALIZATION_DATA.
NTSTATUS APIENTRY DxgkDdiEscape(const HANDLE hAdapter, const DXGKARG_ESCAPE *pEscape);
NTSTATUS APIENTRY DxgkDdiDispatchIoRequest(const PVOID MiniportDeviceContext, ULONG VidPnSourceId,
                                           PVIDEO_REQUEST_PACKET VideoRequestPacket);

// Private I/O controls: every handler runs under the adapter's I/O control
// mutex; the outcome is in request->StatusBlock. Always TRUE.
BOOLEAN QxgmDispatchPrivateIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex);
BOOLEAN QxgmCallPrivateIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request);
// Adapter operation 1: applies the 88-byte source mode record through the
// source-mode request; 0 on success, -1 when the mode set failed.
NTSTATUS QxgmSetSourceSurface(QxgmAdapter *adapter, ULONG source, PVOID surface);

// Utility commands (function 0x3000). The packet's buffers are kernel copies
// by the time these run (the escape path captures them).
VOID QxgmBuildUtilityCommandTable(QxgmAdapter *adapter);
NTSTATUS QxgmDispatchUtilityCommand(QxgmAdapter *adapter, QxgmUtilPacket *packet);
NTSTATUS QxgmForwardUtilityCommand(QxgmAdapter *adapter, QxgmUtilPacket *packet);

// What the adapter's lifecycle calls besides. The event DPC signals the
// registered events (the fence check queues it at every DMA completion).
VOID QxgmApplyColourDefaults(QxgmAdapter *adapter);
VOID QxgmFreeAppProfileTables();
VOID NTAPI QxgmEventNotificationDpc(PKDPC dpc, PVOID adapter, PVOID argument1, PVOID argument2);
// What the channel releases when a process ends (the process-exit routine
// calls it for every started adapter).
VOID QxgmReleaseProcessControl(QxgmAdapter *adapter, HANDLE processId);
// The utilities' notification events (private I/O control 0x232CA8): a
// process's are dropped when it ends, every one at stop and teardown.
VOID QxgmReleaseProcessNotifyEvents(QxgmAdapter *adapter, HANDLE processId);
VOID QxgmReleaseAllNotifyEvents(QxgmAdapter *adapter);
// The active-device request 0x232404 for the display side: the devices in
// the utility encoding; the request's status.
ULONG QxgmSwitchActiveDevices(QxgmAdapter *adapter, ULONG utilityDevices);
// The registered-process table: the slot index taken or cleared, -1 when the
// id is already there / absent or the table is full.
LONG QxgmRegisterProcessId(QxgmAdapter *adapter, HANDLE processId);
LONG QxgmUnregisterProcessId(QxgmAdapter *adapter, HANDLE processId);
// What a device's destruction asks of the private interface: the end of
// video playback, the release of the device's notification entries, the
// release of a video region it holds, and of what a state owner holds (its
// context slot and id).
struct QxgmDevice;
struct QxgmStateOwner;
VOID QxgmEndVideoPlayback(QxgmAdapter *adapter);
// Starts playback on a source: takes its overlay engine (and the video
// clocks) for the session.
VOID QxgmBeginVideoPlayback(QxgmAdapter *adapter, ULONG source);
VOID QxgmUnregisterDeviceNotification(QxgmDevice *device, PVOID unused, ULONG value);
VOID QxgmUnmapMappedSurface(QxgmAdapter *adapter, ULONG slot);
VOID QxgmReleaseStateOwner(QxgmAdapter *adapter, QxgmStateOwner *owner);
