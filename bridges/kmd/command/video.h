#pragma once
// Video playback operations of the adapter operation table (the video
// overlay engine of each IGA, sharing of devices and allocations across
// processes, direct display of a video surface) and the frame queue the
// submission path feeds and the video pacing DPC empties; and the video
// group of the adapter context (QxgmAdapter::Video).
//
// The queue is shared by the submission path and the frame DPC: both move
// the read index (the submission only to drop the oldest frame of a full
// queue), so every change of the queue is made under its spin lock.
#include <ntddk.h>
#include <dispmprt.h>

#include "command/command_state.h"

struct QxgmAdapter;
struct QxgmDevice;

// Operations of the adapter operation table.
NTSTATUS QxgmAcquireVideoEngine(QxgmAdapter *adapter, ULONG iga);
NTSTATUS QxgmReleaseVideoEngine(QxgmAdapter *adapter, ULONG iga);
// The IGA's overlay path (CRT controller 0x67 bit 2 of its bank) on or
// off: after the engine went idle, in the IGA's blank window (a bounded
// wait), its bank selected around it and IGA1's selected after.
VOID QxgmSetVideoEnginePath(QxgmAdapter *adapter, ULONG iga, BOOLEAN on);
BOOLEAN QxgmVideoEnginePathOn(QxgmAdapter *adapter, ULONG iga);
// Routes the overlay engine to the IGA (register 0x8190) and clears its
// overlay address register.
VOID QxgmRouteVideoEngine(QxgmAdapter *adapter, ULONG iga);
NTSTATUS QxgmAllowDeviceSharing(QxgmDevice *device);
NTSTATUS QxgmShareDeviceAllocations(QxgmDevice *device);
NTSTATUS QxgmIsAllocationShared(QxgmDevice *device, HANDLE allocation, PULONG answer);
NTSTATUS QxgmCheckDirectVideoSurface(QxgmDevice *device, HANDLE allocation, PULONG answer);

// The submission path: a video-tagged submission (private flags bit 1 or
// 2) whose frame address Patch wrote. A reset-tagged one (bit 1) empties the
// queue and runs; a frame is queued (the newest kept when the queue is
// full) and the submission then writes only its fence: TRUE.
BOOLEAN QxgmQueueVideoFrame(const DXGKARG_SUBMITCOMMAND *submission, QxgmAdapter *adapter);
// The interrupt routine: queues the frame DPC on the video IGA's vertical
// blank while the queue is armed.
VOID QxgmVideoVerticalBlank(QxgmAdapter *adapter, ULONG primaryStatus);
// The frame queue's spin lock, for the pacing DPC that works on the queue
// in place.
KIRQL QxgmLockVideoQueue(QxgmAdapter *adapter);
VOID QxgmUnlockVideoQueue(QxgmAdapter *adapter, KIRQL old);
// Video command 21: the content rate, the queue threshold (6 to 21; the
// queue holds 3 more), the rate lock, and the display refresh x 100.
VOID QxgmSetVideoPacing(QxgmAdapter *adapter, ULONG rate, ULONG threshold, BOOLEAN locked, ULONG refreshX100);
// A mode change of the source: the queued frames are dropped and the queue
// waits to be armed again.
VOID QxgmResetVideoQueue(QxgmAdapter *adapter);
// The frame DPC's side: takes the oldest queued frame (FALSE when none).
BOOLEAN QxgmTakeVideoFrame(QxgmAdapter *adapter, QxgmVideoFrame *frame);
