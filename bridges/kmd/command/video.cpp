// Video playback operations: the IGAs' video overlay engines, sharing for
// video across processes, the direct-display check, and the frame queue.
#include "command/video.h"

#include <cstring>

#include "command/device.h"
#include "command/render.h"
#include "command/submission.h"
#include "core/adapter.h"
#include "interrupt/interrupt.h"
#include "memory/allocation.h"

namespace
{

// The indexed sequencer and CRTC ports.
struct IndexedPort {
    // Register offsets of a port pair: Index takes the number of an indexed register, Data then
    // reads or writes the register selected.
    ULONG Index, Data;
};
constexpr IndexedPort kSeqIndex = {0x83C4, 0x83C5};
constexpr IndexedPort kCrtcIndex = {0x83D4, 0x83D5};
constexpr UCHAR kSeqBank = 0x26;
constexpr UCHAR kCrtcVideoEngine = 0x67; // bit 2: the engine is on
constexpr UCHAR kCrtcBlank = 0x33;       // bit 2: the display is outside its blank window
constexpr UCHAR kVideoEngineBit = 0x04;
constexpr int kIndexRetries = 100;
constexpr LONGLONG kBlankWaitLimit = 15000000; // 1.5 s
constexpr ULONG kBlankPollUs = 50;
constexpr ULONG kAdapterFlagVideoLock = 0x200000;
constexpr ULONG kRegOverlayControl = 0x8190;
constexpr ULONG kRegOverlayIga1 = 0x81AC, kRegOverlayIga0 = 0x81A8;
// Byte offsets within a submitted frame range: the surface address fills bytes 16 to 19 and the
// frame word bytes 20 to 23, so 24 bytes is the shortest range that holds both.
constexpr ULONG kFrameAddressByte = 16, kFrameWordByte = 20, kFrameBytes = 24;
// Private-record flags: reset the queue, (0x4) a frame, a pulldown frame.
constexpr ULONG kPrivateReset = 0x2, kPrivatePulldown = 0x8;

// Selects an index of an indexed port; the index is written again until it
// reads back (at most 100 times).
VOID SelectIndex(QxgmAdapter *adapter, const IndexedPort &port, UCHAR index)
{
    for (int i = 0; i < kIndexRetries; i++) {
        QxgmWriteRegisterByteAt(adapter, port.Index, index);
        if (QxgmReadRegisterByteAt(adapter, port.Index) == index)
            return;
    }
}

UCHAR ReadIndexed(QxgmAdapter *adapter, const IndexedPort &port, UCHAR index)
{
    // The data port reaches whichever register was selected last, so the index must be set before
    // each access.
    SelectIndex(adapter, port, index);
    return QxgmReadRegisterByteAt(adapter, port.Data);
}

VOID WriteIndexed(QxgmAdapter *adapter, const IndexedPort &port, UCHAR index, UCHAR value)
{
    SelectIndex(adapter, port, index);
    QxgmWriteRegisterByteAt(adapter, port.Data, value);
}

// The IGA's register bank: sequencer 0x26 low nibble 0xF for IGA 1, 0 for IGA 0.
VOID SelectBank(QxgmAdapter *adapter, ULONG iga)
{
    const UCHAR value = ReadIndexed(adapter, kSeqIndex, kSeqBank);
    // The high nibble is kept: 0x42 becomes 0x4F for IGA 1 and 0x40 for IGA 0. CRTC accesses that
    // follow reach the bank chosen here.
    WriteIndexed(adapter, kSeqIndex, kSeqBank, iga ? static_cast<UCHAR>(value | 0x0F) : value & 0xF0);
}

// Waits (bounded) until the IGA's display is in its blank window.
VOID WaitBlankWindow(QxgmAdapter *adapter, ULONG iga)
{
    const LONGLONG start = QxgmSystemTime();
    for (;;) {
        // Writes the whole bank register, high nibble included, on every pass. The caller
        // therefore has to select its bank again afterwards.
        WriteIndexed(adapter, kSeqIndex, kSeqBank, iga ? 0x4F : 0x40);
        // Borrows the engine constant only for its value: in CRTC 0x33 bit 2 is the blank status,
        // and clear means the window has been reached.
        if (!(ReadIndexed(adapter, kCrtcIndex, kCrtcBlank) & kVideoEngineBit))
            return;
        // The limit counts 100 ns ticks. On a timeout the function just returns after the warning,
        // so the caller goes on with the switch outside the window rather than hanging.
        if (QxgmSystemTime() - start > kBlankWaitLimit) {
            QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "video engine %u: no blank window within 1.5 s\n",
                           static_cast<unsigned>(iga));
            return;
        }
        QxgmStallMicroseconds(kBlankPollUs);
    }
}

// Switches the IGA's video engine on or off in its blank window, after the
// command engine went idle.
VOID SwitchVideoEngine(QxgmAdapter *adapter, ULONG iga, bool on)
{
    // Reads the bank selected at the time, so callers select the IGA's bank first. The conversion
    // to bool turns 0x04 into true, which makes the comparison with the requested state valid.
    const bool isOn = ReadIndexed(adapter, kCrtcIndex, kCrtcVideoEngine) & kVideoEngineBit;
    // An engine already in the requested state costs neither the idle wait nor the blank wait.
    if (isOn == on)
        return;
    QxgmWaitEngineIdle(adapter);
    WaitBlankWindow(adapter, iga);
    // The blank wait rewrote the bank register, so the bank is chosen anew, and 0x67 is read again
    // to change bit 2 alone and keep its other bits.
    SelectBank(adapter, iga);
    const UCHAR value = ReadIndexed(adapter, kCrtcIndex, kCrtcVideoEngine);
    WriteIndexed(adapter, kCrtcIndex, kCrtcVideoEngine,
                 on ? static_cast<UCHAR>(value | kVideoEngineBit)
                    : static_cast<UCHAR>(value & ~kVideoEngineBit));
}

VOID RestoreBank(QxgmAdapter *adapter)
{
    // Ends on IGA 0's bank whatever was selected before, so later CRTC accesses that choose no
    // bank reach IGA 0.
    const UCHAR value = ReadIndexed(adapter, kSeqIndex, kSeqBank);
    WriteIndexed(adapter, kSeqIndex, kSeqBank, value & 0xF0);
}

// The allocation a handle names, when the device references it; else null.
QxgmAllocation *ReferencedAllocation(QxgmDevice *device, HANDLE handle)
{
    if (!device || !device->Adapter || !device->Adapter->KernelInterface)
        return nullptr;
    const DXGKRNL_INTERFACE *kernel = device->Adapter->KernelInterface;
    if (!kernel->DxgkCbGetHandleData)
        return nullptr;
    auto getHandleData = reinterpret_cast<PDXGKCB_GETHANDLEDATA>(kernel->DxgkCbGetHandleData);
    DXGKARGCB_GETHANDLEDATA query = {};
    // Kernel allocation handles are 32 bits wide, so the pointer-sized HANDLE is narrowed before
    // the lookup.
    query.hObject = static_cast<D3DKMT_HANDLE>(reinterpret_cast<ULONG_PTR>(handle));
    query.Type = DXGK_HANDLE_ALLOCATION;
    auto *allocation = static_cast<QxgmAllocation *>(getHandleData(&query));
    if (!allocation)
        return nullptr;
    // A handle that resolves is not enough: the allocation must also be on this device's own
    // reference list. The pointer is only compared until a match is found.
    for (const QxgmDeviceAllocationRef *ref = device->AllocationRefHead; ref; ref = ref->next)
        if (ref->allocation == allocation)
            return allocation;
    return nullptr;
}

ULONG DeviceCount(ULONG devices)
{
    ULONG n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per device: 0b101 becomes 0b100,
    // then 0, giving 2.
    for (; devices; devices &= devices - 1)
        n++;
    return n;
}

ULONG QueueCapacity(const QxgmVideoState &video)
{
    // Caps the ring size at the length of the Queue array, so an index taken modulo this value
    // stays inside it. Zero means no queue is set up, and callers test for it before dividing.
    return video.Capacity < QXGM_VIDEO_QUEUE_ENTRIES ? video.Capacity : QXGM_VIDEO_QUEUE_ENTRIES;
}

VOID LockQueue(QxgmVideoState &video, KIRQL *old)
{
    KeAcquireSpinLock(&video.QueueLock, old);
}

// The caller holds QueueLock. Capacity and ArmThreshold survive, so the queue can fill and arm
// again with the same pacing.
VOID ResetQueue(QxgmVideoState &video)
{
    video.ReadIndex = video.WriteIndex = video.LastWriteIndex = 0;
    video.Armed = FALSE;
    video.ArmedWriteIndex = 0;
    std::memset(video.DpcCounters, 0, sizeof video.DpcCounters);
    std::memset(video.Queue, 0, sizeof video.Queue);
}

} // namespace

NTSTATUS QxgmAcquireVideoEngine(QxgmAdapter *adapter, ULONG iga)
{
    if (!adapter || iga > 1)
        return STATUS_INVALID_PARAMETER;
    QxgmVideoState &video = adapter->Video;
    // An engine has one holder at a time: a nonzero count refuses the request. VideoLock blocks
    // both IGAs, but counts only on adapters that carry the video lock flag.
    if (((adapter->Hw.AdapterFlags & kAdapterFlagVideoLock) && video.VideoLock) || video.EngineCount[iga])
        return STATUS_INSUFFICIENT_RESOURCES;
    // SwitchVideoEngine first reads the engine bit from the current bank, so the IGA's bank has to
    // be in place before the call.
    SelectBank(adapter, iga);
    SwitchVideoEngine(adapter, iga, true);
    RestoreBank(adapter);
    video.EngineCount[iga]++;
    return STATUS_SUCCESS;
}

NTSTATUS QxgmReleaseVideoEngine(QxgmAdapter *adapter, ULONG iga)
{
    if (!adapter || iga > 1)
        return STATUS_INVALID_PARAMETER;
    QxgmVideoState &video = adapter->Video;
    // Releasing an engine nobody holds succeeds and leaves the registers alone.
    if (video.EngineCount[iga] == 0)
        return 0;
    // The path goes off first, in the blank window, and only then is the overlay control rewritten
    // and the address register zeroed.
    QxgmSetVideoEnginePath(adapter, iga, FALSE);
    QxgmRouteVideoEngine(adapter, iga);
    video.EngineCount[iga]--;
    video.OverlayRecordWord[iga] = 0;
    video.OverlayActive = 0;
    return 0;
}

VOID QxgmSetVideoEnginePath(QxgmAdapter *adapter, ULONG iga, BOOLEAN on)
{
    SelectBank(adapter, iga);
    SwitchVideoEngine(adapter, iga, on != FALSE);
    RestoreBank(adapter);
}

BOOLEAN QxgmVideoEnginePathOn(QxgmAdapter *adapter, ULONG iga)
{
    SelectBank(adapter, iga);
    const bool on = ReadIndexed(adapter, kCrtcIndex, kCrtcVideoEngine) & kVideoEngineBit;
    RestoreBank(adapter);
    return on ? TRUE : FALSE;
}

VOID QxgmRouteVideoEngine(QxgmAdapter *adapter, ULONG iga)
{
    const ULONG control = QxgmReadRegisterAt(adapter, kRegOverlayControl);
    // Both branches write the same field pattern, IGA 1's shifted up 16 bits: clear mask 0xE7F
    // becomes 0x0E7F0000 and value 0x180 becomes 0x01800000. The other IGA's half is left
    // unchanged.
    if (iga == 1) {
        QxgmWriteRegisterAt(adapter, kRegOverlayControl, (control & 0xF180FFFF) | 0x01800000);
        QxgmWriteRegisterAt(adapter, kRegOverlayIga1, 0);
    } else {
        QxgmWriteRegisterAt(adapter, kRegOverlayControl, (control & ~0xE7Fu) | 0x180);
        QxgmWriteRegisterAt(adapter, kRegOverlayIga0, 0);
    }
}

NTSTATUS QxgmAllowDeviceSharing(QxgmDevice *device)
{
    if (!device)
        return STATUS_INVALID_PARAMETER;
    // Only records consent; QxgmShareDeviceAllocations checks it on both devices.
    device->Flags |= QXGM_DEVICE_SHARING_ALLOWED;
    return 0;
}

NTSTATUS QxgmShareDeviceAllocations(QxgmDevice *device)
{
    if (!device)
        return STATUS_INVALID_PARAMETER;
    for (const QxgmDeviceAllocationRef *ref = device->AllocationRefHead; ref; ref = ref->next) {
        QxgmAllocation *allocation = ref->allocation;
        allocation->flags |= QXGM_ALLOCATION_VIDEO_SHARED;
        for (const QxgmAllocationOpener *node = allocation->openFirst; node; node = node->next) {
            const QxgmDevice *other = node->device;
            // Openers in the same process need no consent; the flags matter only across processes.
            if (other->ProcessId == device->ProcessId)
                continue;
            // Consent must be mutual: if either device lacks the flag, the call fails at this
            // opener.
            if (!(device->Flags & QXGM_DEVICE_SHARING_ALLOWED) ||
                !(other->Flags & QXGM_DEVICE_SHARING_ALLOWED))
                return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS QxgmIsAllocationShared(QxgmDevice *device, HANDLE handle, PULONG answer)
{
    if (!answer)
        return STATUS_INVALID_PARAMETER;
    *answer = FALSE;
    // A handle the device does not reference is no error: the answer stays FALSE and the call
    // succeeds.
    if (const QxgmAllocation *allocation = ReferencedAllocation(device, handle))
        *answer = (allocation->flags & QXGM_ALLOCATION_VIDEO_SHARED) ? TRUE : FALSE;
    return 0;
}

NTSTATUS QxgmCheckDirectVideoSurface(QxgmDevice *device, HANDLE handle, PULONG answer)
{
    if (!answer)
        return STATUS_INVALID_PARAMETER;
    *answer = FALSE;
    QxgmAllocation *allocation = ReferencedAllocation(device, handle);
    if (!allocation)
        return 0;
    const QxgmDisplayState &display = device->Adapter->Display;
    // Direct display needs a single picture on a single screen: no separate sources or dual view,
    // exactly one device on IGA 0, and a mode within both size limits.
    const bool direct = !display.SeparateSources && !display.DualView &&
                        DeviceCount(display.IgaDevices[0]) == 1 &&
                        display.IgaModeWidth[0] <= QXGM_DIRECT_VIDEO_MAX_WIDTH &&
                        display.IgaModeHeight[0] <= QXGM_DIRECT_VIDEO_MAX_HEIGHT;
    if (direct) {
        *answer = TRUE;
        allocation->flags |= QXGM_ALLOCATION_DIRECT_VIDEO;
    } else {
        // The display setup can change between calls, so a flag left by an earlier check is
        // cleared.
        allocation->flags &= ~QXGM_ALLOCATION_DIRECT_VIDEO;
    }
    return 0;
}

// Returns the previous IRQL, which the caller must hand back to QxgmUnlockVideoQueue. The lock is
// not recursive: the holder must not call functions here that take it themselves, such as
// QxgmTakeVideoFrame.
KIRQL QxgmLockVideoQueue(QxgmAdapter *adapter)
{
    KIRQL old;
    LockQueue(adapter->Video, &old);
    return old;
}

VOID QxgmUnlockVideoQueue(QxgmAdapter *adapter, KIRQL old)
{
    KeReleaseSpinLock(&adapter->Video.QueueLock, old);
}

VOID QxgmSetVideoPacing(QxgmAdapter *adapter, ULONG rate, ULONG threshold, BOOLEAN locked, ULONG refreshX100)
{
    QxgmVideoState &video = adapter->Video;
    const KIRQL old = QxgmLockVideoQueue(adapter);
    // The ring holds one frame less than its capacity: a threshold above
    // that would never arm it.
    constexpr ULONG kMaxThreshold = QXGM_VIDEO_QUEUE_ENTRIES - 3;
    threshold = threshold < 6 ? 6 : threshold > kMaxThreshold ? kMaxThreshold : threshold;
    video.ArmThreshold = threshold;
    // Threshold 6 gives 9 slots, of which 8 can be filled, so two more frames fit after the sixth
    // has armed the queue.
    video.Capacity = threshold + 3;
    video.ContentRate = rate;
    video.RateLocked = locked;
    video.RefreshX100 = refreshX100;
    video.VsyncCount = video.ShownFrames = video.QueuedThisSecond = 0;
    video.Repeat = FALSE;
    // Uses the helper that takes no lock, as QueueLock is already held. Old indices must go
    // because the capacity they wrap at has changed.
    ResetQueue(video);
    QxgmUnlockVideoQueue(adapter, old);
}

VOID QxgmResetVideoQueue(QxgmAdapter *adapter)
{
    QxgmVideoState &video = adapter->Video;
    KIRQL old;
    LockQueue(video, &old);
    ResetQueue(video);
    KeReleaseSpinLock(&video.QueueLock, old);
}

BOOLEAN QxgmQueueVideoFrame(const DXGKARG_SUBMITCOMMAND *s, QxgmAdapter *adapter)
{
    const auto *record = static_cast<const QxgmDmaPrivateData *>(s->pDmaBufferPrivateData);
    if (!record)
        return FALSE;
    QxgmVideoState &video = adapter->Video;
    KIRQL old;
    if (record->Flags & kPrivateReset) {
        // Called before this function takes QueueLock, since the reset acquires it itself.
        QxgmResetVideoQueue(adapter);
        return FALSE;
    }
    // The frame address is user data the DMA buffer carries: only one
    // Patch wrote from an allocation of the submission is taken.
    const ULONG start = s->DmaBufferSubmissionStartOffset, end = s->DmaBufferSubmissionEndOffset;
    // Testing end against start first keeps the unsigned subtraction from wrapping into a huge
    // length.
    if (!(record->Flags & QXGM_DMA_FRAME_PATCHED) || end < start || end - start < kFrameBytes ||
        !record->DmaBuffer)
        return FALSE;
    const auto *range = reinterpret_cast<const UCHAR *>(static_cast<ULONG_PTR>(record->DmaBuffer)) + start;
    QxgmVideoFrame frame;
    std::memcpy(&frame.SurfaceAddress, range + kFrameAddressByte, 4);
    std::memcpy(&frame.FrameWord, range + kFrameWordByte, 4);
    frame.Fence = s->SubmissionFenceId;
    frame.Flag = (record->Flags & kPrivatePulldown) && video.PulldownFlag ? 1 : 0;

    LockQueue(video, &old);
    const ULONG capacity = QueueCapacity(video);
    if (capacity == 0) {
        KeReleaseSpinLock(&video.QueueLock, old);
        return FALSE;
    }
    ULONG read = video.ReadIndex % capacity, write = video.WriteIndex % capacity;
    // Adding capacity keeps the difference from going below zero: with 9 slots, read 7 and write
    // 2, (2 + 9 - 7) % 9 gives 4 frames, in slots 7, 8, 0 and 1.
    ULONG pending = (write + capacity - read) % capacity;
    // One slot stays empty, so that equal indices can only mean an empty queue. With 9 slots, read
    // 0 and write 8 is full: slot 0 is dropped, read becomes 1, and the new frame goes into slot
    // 8.
    if (read == (write + 1) % capacity) {
        // Full: the oldest frame goes.
        std::memset(&video.Queue[read], 0, sizeof video.Queue[read]);
        read = (read + 1) % capacity;
        pending--;
    }
    video.Queue[write] = frame;
    write = (write + 1) % capacity;
    video.ReadIndex = read;
    video.WriteIndex = write;
    // pending was counted before this frame was stored, hence the 1. Arming happens once; later
    // frames leave ArmedWriteIndex at the position just past the frame that armed the queue.
    if (!video.Armed && pending + 1 >= video.ArmThreshold) {
        video.Armed = TRUE;
        video.ArmedWriteIndex = write;
    }
    KeReleaseSpinLock(&video.QueueLock, old);
    return TRUE;
}

BOOLEAN QxgmTakeVideoFrame(QxgmAdapter *adapter, QxgmVideoFrame *frame)
{
    QxgmVideoState &video = adapter->Video;
    KIRQL old;
    LockQueue(video, &old);
    const ULONG capacity = QueueCapacity(video);
    BOOLEAN taken = FALSE;
    // Equal indices mean no frame is waiting; *frame is then left untouched and FALSE is returned.
    if (capacity && video.ReadIndex % capacity != video.WriteIndex % capacity) {
        const ULONG read = video.ReadIndex % capacity;
        *frame = video.Queue[read];
        std::memset(&video.Queue[read], 0, sizeof video.Queue[read]);
        // Taking the last frame does not disarm the queue.
        video.ReadIndex = (read + 1) % capacity;
        taken = TRUE;
    }
    KeReleaseSpinLock(&video.QueueLock, old);
    return taken;
}

VOID QxgmVideoVerticalBlank(QxgmAdapter *adapter, ULONG primaryStatus)
{
    const QxgmVideoState &video = adapter->Video;
    // Until enough frames have been queued to arm it, vertical blanks schedule nothing.
    if (!video.Armed || !adapter->VideoPacingDpc)
        return;
    // Only the blank of the IGA that shows the video paces the frames; the other IGA's interrupt
    // is ignored.
    const ULONG blank = video.VideoIga ? QXGM_IRQ_VBLANK_IGA2 : QXGM_IRQ_VBLANK_IGA1;
    if (primaryStatus & blank)
        QxgmInsertQueueDpc(adapter->VideoPacingDpc, nullptr, nullptr);
}
