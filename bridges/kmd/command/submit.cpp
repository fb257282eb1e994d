// DxgkDdiSubmitCommand and the ring sequences of a submission: the state
// restore, the indirect call of the patched DMA buffer, the state save, and
// the fence section through which the GPU reports completion.
#include <cstring>
#include <initializer_list>

#include "command/buffer_check.h"
#include "command/device.h"
#include "command/devices.h"
#include "command/render.h"
#include "command/ring.h"
#include "command/submission.h"
#include "command/video.h"
#include "core/adapter.h"
#include "interrupt/interrupt.h"

namespace
{

constexpr ULONG kReserveDwords = 256; // the worst case, rounded up to a multiple of 8
constexpr ULONG kAlignDwords = 8;
constexpr ULONG kNoState = 0xFFFFFFFF;
constexpr ULONG kKindDmaBuffer = 1;
constexpr ULONG kKindPreemption = 2;
constexpr UINT kSubmissionKindFlags = 0x3F; // paging, present, redirected, null rendering, flips
constexpr ULONG kVideoFrameFlags = QXGM_DMA_VIDEO_RESET | QXGM_DMA_VIDEO_FRAME;

// Engine-state blocks, in dwords of the state-block page.
constexpr ULONG kBlockADwords = 42;
constexpr ULONG kCopyDwords = 70;
constexpr ULONG kRestoreDwords = 14;
constexpr ULONG kSaveDwords = 56;
constexpr ULONG kCopies = 8;
constexpr ULONG kRestoreStateDword = 7;
constexpr ULONG kSaveStateDwords[2] = {40, 47};
constexpr ULONG kPageDwords = 4096 / 4;
// In a fence page of local memory: after the fence dwords, before the spare.
constexpr ULONG kFenceClearDword = 256;

constexpr ULONG kRestoreHeader = 0x55220004;
constexpr ULONG kSaveTail = 0x250159A4;
constexpr ULONG kFenceRegisterHeader = 0x250000B0; // engine register 0xB0, one value
constexpr ULONG kPagingFlushWord = 0x54000808;
// Without a read-back page (the fence page in local memory) the read-back
// write goes to the unused top of the fence page, never to live memory.
constexpr ULONG kSpareFenceDword = 0xFF0;

bool RegisterRing(const QxgmAdapter *adapter)
{
    return QxgmRingThroughRegisters(adapter->Hw);
}

ULONG Ht(const QxgmAdapter *adapter, ULONG index)
{
    return adapter->Ring.HeaderTable[index];
}

// Appends header-table entries [first, first + count).
VOID PutTable(const QxgmAdapter *adapter, QxgmPacketWriter &w, ULONG first, ULONG count)
{
    for (ULONG i = 0; i < count; i++)
        QxgmPut(w, Ht(adapter, first + i));
}

VOID PutList(const QxgmAdapter *adapter, QxgmPacketWriter &w, std::initializer_list<ULONG> indexes)
{
    for (ULONG index : indexes)
        QxgmPut(w, Ht(adapter, index));
}

VOID PutNulls(QxgmPacketWriter &w, ULONG count)
{
    for (ULONG i = 0; i < count; i++)
        QxgmPut(w, QXGM_PACKET_NULL);
}

const QxgmDmaPrivateData *PrivateRecord(const DXGKARG_SUBMITCOMMAND *s)
{
    return static_cast<const QxgmDmaPrivateData *>(s->pDmaBufferPrivateData);
}

// The register ring's state address of the multisample-aware save block.
ULONG RegisterRingSaveAddress(const QxgmAdapter *adapter, ULONG a)
{
    ULONG b = a + 0x400F;
    if (adapter->Submission.SampleCountWord & 7)
        b += 16;
    return b & ~15u;
}

// Sync-token pair of table index i with its counter advanced.
VOID PutTokenPair(QxgmAdapter *adapter, QxgmPacketWriter &w, ULONG slot, ULONG index)
{
    ULONG *pair = adapter->Submission.SyncTokenCounters[slot];
    pair[0]++;
    pair[1] = pair[0];
    QxgmPut(w, QxgmSyncToken(index, 0, pair[0]));
    QxgmPut(w, QxgmSyncToken(index, 1, pair[0]));
}

// Counter slots of the three token indexes the submission uses.
constexpr ULONG kToken0 = 0, kToken2 = 1, kToken3 = 2;
constexpr ULONG kTokenIndex[3] = {0, 2, 3};

VOID T(QxgmAdapter *adapter, QxgmPacketWriter &w, ULONG slot)
{
    PutTokenPair(adapter, w, slot, kTokenIndex[slot]);
}

ULONG EmitContextPreamble(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *s, QxgmPacketWriter &w)
{
    QxgmSubmissionState &sub = adapter->Submission;
    const bool registerRing = RegisterRing(adapter);
    if (!registerRing)
        QxgmPut(w, QXGM_PACKET_OPEN_FENCE);
    const QxgmDmaPrivateData *record = PrivateRecord(s);
    auto *context = static_cast<QxgmContext *>(s->hContext);
    QxgmStateOwner *owner = record && (record->Flags & QXGM_DMA_CARRIES_STATE) && context
                                ? QxgmFindStateOwner(context, record->OwnerKey)
                                : nullptr;
    // An owner that went away since Render carries no state any more, nor
    // does one whose state has no address (a save would land at 0).
    if (owner && record->OwnerContext != static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(s->hContext)) &&
        record->PatchCount == 0)
        owner->StateAddress = record->StateAddress;
    if (!owner || owner->StateAddress == 0) {
        if (!registerRing)
            PutNulls(w, 2);
        return kNoState;
    }
    ULONG a = owner->StateAddress;
    if (!owner->Initialised) {
        a = adapter->Engine.ShadowStateGpu; // the default state
        owner->Initialised = 1;
    }
    if (!registerRing) {
        sub.StateBlockRestoreCpu[kRestoreStateDword] = a;
        QxgmPut(w, QxgmIndirectHeader(kRestoreDwords));
        QxgmPut(w, sub.StateBlockRestoreGpu);
    } else {
        PutList(adapter, w, {0, 1, 2, 4, 6, 8, 17});
        QxgmPut(w, a);
        QxgmPut(w, Ht(adapter, 18));
        QxgmPut(w, RegisterRingSaveAddress(adapter, a));
        PutList(adapter, w, {3, 7});
    }
    sub.LastStateContext = s->hContext;
    sub.LastStateKey = record->OwnerKey;
    sub.LastStateHandle = owner->StateHandle;
    sub.LastStateAddress = owner->StateAddress;
    QxgmStatsAdd64(adapter, QXGM_STATS_STATE_RESTORES, 1);
    return owner->StateAddress;
}

VOID EmitContextPostamble(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *s, ULONG a, QxgmPacketWriter &w)
{
    QxgmSubmissionState &sub = adapter->Submission;
    const bool registerRing = RegisterRing(adapter);
    const QxgmDmaPrivateData *record = PrivateRecord(s);
    if (s->Flags.Flip || s->Flags.Paging) {
        if (!registerRing)
            PutNulls(w, 2);
    } else if (!registerRing) {
        if (a != kNoState && record && (record->Flags & QXGM_DMA_CARRIES_STATE)) {
            for (ULONG dword : kSaveStateDwords)
                sub.StateBlockSaveCpu[dword] = a;
            QxgmPut(w, QxgmIndirectHeader(kSaveDwords));
            QxgmPut(w, sub.StateBlockSaveGpu);
            sub.StateBlockUsed = TRUE;
        } else {
            QxgmPut(w, QxgmIndirectHeader(kBlockADwords));
            QxgmPut(w, adapter->Engine.StateBlockPage.Gpu);
        }
    } else {
        const bool state = a != kNoState;
        QxgmPut(w, Ht(adapter, 10));
        T(adapter, w, kToken2);
        PutList(adapter, w, {2, 5, 3, 6, 9, 7, 13});
        T(adapter, w, kToken2);
        PutList(adapter, w, {11, 12, 23, 24});
        if (state) {
            QxgmPut(w, Ht(adapter, 19));
            QxgmPut(w, RegisterRingSaveAddress(adapter, a));
        }
        T(adapter, w, kToken0);
        PutNulls(w, 4);
        QxgmPut(w, Ht(adapter, 22));
        T(adapter, w, kToken3);
        if (state) {
            QxgmPut(w, Ht(adapter, 16));
            QxgmPut(w, a);
        }
        T(adapter, w, kToken3);
        if (state) {
            QxgmPut(w, Ht(adapter, 21));
            QxgmPut(w, a);
            T(adapter, w, kToken3);
        }
        T(adapter, w, kToken2);
        T(adapter, w, kToken3);
        const ULONG tail[] = {0x250059A5, 0, 0x40000, 0x250059A9, 0, 0x40000};
        for (ULONG word : tail)
            QxgmPut(w, word);
    }
    if (!registerRing) {
        QxgmPut(w, kFenceRegisterHeader);
        QxgmPut(w, s->SubmissionFenceId);
        QxgmPut(w, QXGM_PACKET_CLOSE);
    }
}

VOID MemoryWrite(QxgmPacketWriter &w, ULONG header, ULONG address, ULONG value)
{
    QxgmPut(w, header);
    QxgmPut(w, address);
    QxgmPut(w, value);
    QxgmPut(w, 0);
}

// The three counters of a pair are kept equal; the call only has to bump one.
VOID BuildBlockCopy(QxgmAdapter *adapter, QxgmPacketWriter &c)
{
    PutList(adapter, c, {0, 1, 2, 4, 6, 8, 17});
    QxgmPut(c, 0); // the state address, written at each use
    PutNulls(c, 2);
    PutList(adapter, c, {3, 7});
    QxgmPut(c, kRestoreHeader);
    QxgmPut(c, 0xFFFFFFFF);
    // The save part.
    QxgmPut(c, Ht(adapter, 10));
    PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    PutList(adapter, c, {2, 5, 3, 6, 9, 7, 13});
    PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    PutList(adapter, c, {11, 12, 23, 24, 19});
    PutNulls(c, 1);
    PutTable(adapter, c, QXGM_HT_UNIT29_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    PutNulls(c, 4);
    QxgmPut(c, Ht(adapter, 22));
    PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    QxgmPut(c, Ht(adapter, 16));
    QxgmPut(c, 0); // save-part dword 40
    PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    QxgmPut(c, Ht(adapter, 21));
    QxgmPut(c, 0); // save-part dword 47
    PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    QxgmPut(c, kSaveTail);
    PutNulls(c, 2);
}

VOID SetStateBlockCursor(QxgmAdapter *adapter, ULONG index)
{
    QxgmSubmissionState &sub = adapter->Submission;
    const PULONG page = static_cast<PULONG>(adapter->Engine.StateBlockPage.Cpu);
    const ULONG pageGpu = adapter->Engine.StateBlockPage.Gpu;
    const ULONG restore = kBlockADwords + index * kCopyDwords;
    sub.StateBlockIndex = index;
    sub.StateBlockRestoreCpu = page ? page + restore : nullptr;
    sub.StateBlockSaveCpu = page ? page + restore + kRestoreDwords : nullptr;
    sub.StateBlockRestoreGpu = pageGpu + restore * 4;
    sub.StateBlockSaveGpu = pageGpu + (restore + kRestoreDwords) * 4;
}

// Runs the fence check of the interrupt at device level.
VOID CheckFencesNow(QxgmAdapter *adapter)
{
    QxgmCheckFencesSynchronized(adapter);
}

VOID ReinitialiseEngine(QxgmAdapter *adapter)
{
    adapter->Interrupt.VsyncOn = 1;
    adapter->Submission.LastWasDmaBuffer = 1;
    QxgmWaitEngineIdle(adapter);
    QxgmRestoreInterrupts(adapter);
    if (!RegisterRing(adapter))
        QxgmRingStart(adapter);
    QxgmBuildHeaderTable(adapter);
    QxgmBuildStateBlocks(adapter);
    adapter->Submission.EngineReinitPending = 0;
}

VOID SubmitOnAdapter(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *args)
{
    QxgmSubmissionState &sub = adapter->Submission;
    if (sub.SubmissionHookBefore)
        sub.SubmissionHookBefore(adapter);

    QxgmStatsAdd64(adapter, QXGM_STATS_SUBMISSIONS, 1);
    const bool startedIdle = QxgmEngineIdle(adapter);
    if (startedIdle)
        QxgmStatsAdd64(adapter, QXGM_STATS_FOUND_IDLE, 1);

    const bool registerRing = RegisterRing(adapter);
    const ULONG submittedDword =
        registerRing ? QXGM_FENCE_SUBMITTED_REGISTER_RING : QXGM_FENCE_SUBMITTED_PORT_RING;
    if (adapter->Power.PowerUpPending) {
        // Stale GPU values must not look like completions after the power-up.
        if (sub.FencePage) {
            sub.FencePage[QXGM_FENCE_DMA] =
                adapter->Power.SuspendOrHibInProgress ? sub.ReportedFence : QXGM_FENCE_POISON;
            sub.FencePage[registerRing ? QXGM_FENCE_PREEMPT_REGISTER_RING : QXGM_FENCE_PREEMPT_PORT_RING] =
                sub.RequestedPreemptFence;
        }
        QxgmInitEngine(adapter);
        sub.EngineReinitPending = 1;
        adapter->Power.PowerUpPending = 0;
    }
    sub.LastSubmittedFenceCopy = args->SubmissionFenceId;
    if (sub.FencePage)
        sub.FencePage[submittedDword] = args->SubmissionFenceId;

    DXGKARG_SUBMITCOMMAND copy;
    std::memcpy(&copy, args, sizeof(copy));

    if (sub.EngineReinitPending)
        ReinitialiseEngine(adapter);
    if (sub.PagingFlushPending && !copy.Flags.NullRendering) {
        QxgmEmitPagingFlush(adapter);
        sub.PagingFlushPending = 0;
    }
    // A queued video frame is shown by the frame DPC: only the fence runs.
    // So does a frame Render let through with its record unchecked as
    // packets, when it is not queued: the record must never execute.
    const QxgmDmaPrivateData *record = PrivateRecord(&copy);
    if ((copy.Flags.Value & kSubmissionKindFlags) == 0 && record && (record->Flags & kVideoFrameFlags) &&
        QxgmQueueVideoFrame(&copy, adapter))
        copy.Flags.NullRendering = 1;
    else if (record && (record->Flags & QXGM_DMA_UNPLACED) && !copy.Flags.NullRendering) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL,
                       "SubmitCommand: fence %lu names an allocation without a place: only its fence runs\n",
                       static_cast<unsigned long>(copy.SubmissionFenceId));
        copy.Flags.NullRendering = 1;
    } else if (record && (record->Flags & QXGM_DMA_FRAME_RECORD) && !copy.Flags.NullRendering) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL,
                       "SubmitCommand: video frame of fence %lu not queued: only its fence runs\n",
                       static_cast<unsigned long>(copy.SubmissionFenceId));
        copy.Flags.NullRendering = 1;
    }

    QxgmBuildSubmission(adapter, &copy, 0);

    if (startedIdle && !sub.BusyEntryOpen)
        QxgmRecordBusy(adapter, 1);
    if (sub.SubmissionHookAfter)
        sub.SubmissionHookAfter(adapter);
}

} // namespace

VOID QxgmBuildStateBlocks(QxgmAdapter *adapter)
{
    QxgmSubmissionState &sub = adapter->Submission;
    sub.IndirectStateBlocks = !RegisterRing(adapter);
    sub.StateBlockUsed = FALSE;
    if (PULONG page = static_cast<PULONG>(adapter->Engine.StateBlockPage.Cpu);
        page && !RegisterRing(adapter)) {
        // Block A, then the template of the rotating copies.
        QxgmPacketWriter c;
        QxgmOpenWriter(&c, page, kBlockADwords);
        QxgmPut(c, Ht(adapter, 10));
        PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutList(adapter, c, {2, 5, 3, 6, 9, 7, 13});
        PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutList(adapter, c, {11, 12, 23, 24});
        PutTable(adapter, c, QXGM_HT_UNIT29_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutNulls(c, 4);
        QxgmPut(c, Ht(adapter, 22));
        PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        QxgmPacketWriter copy;
        QxgmOpenWriter(&copy, page + kBlockADwords, kCopyDwords);
        BuildBlockCopy(adapter, copy);
        if (QxgmCheckWriter(c, "state block A") && QxgmCheckWriter(copy, "state block copy"))
            for (ULONG i = 1; i < kCopies; i++)
                std::memcpy(page + kBlockADwords + i * kCopyDwords, page + kBlockADwords,
                            kCopyDwords * sizeof(ULONG));
    }
    // Every family: the empty values of the address registers, in memory
    // the engine reads: the spare engine page, or where the fence page lies
    // in local memory (the aperture is not the engine's there), the unused
    // middle of the fence page.
    sub.AddressClearDwords = 0;
    PULONG area = static_cast<PULONG>(adapter->Engine.SparePage.Cpu);
    ULONG areaGpu = adapter->Engine.SparePage.Gpu;
    ULONG room = kPageDwords;
    if (QxgmFencePageInLocalMemory(adapter->Hw) && sub.FencePage) {
        area = const_cast<PULONG>(sub.FencePage) + kFenceClearDword;
        areaGpu = sub.FencePageGpu + kFenceClearDword * 4;
        room = kSpareFenceDword / 4 - kFenceClearDword;
    }
    if (area) {
        sub.AddressClearDwords = QxgmBuildAddressClearBlock(adapter->Hw.ChipFamily, area, room);
        sub.AddressClearGpu = areaGpu;
        QXGM_ASSERT(sub.AddressClearDwords != 0);
    }
    SetStateBlockCursor(adapter, 0);
}

VOID QxgmAdvanceStateBlock(QxgmAdapter *adapter)
{
    QxgmSubmissionState &sub = adapter->Submission;
    SetStateBlockCursor(adapter, sub.StateBlockIndex < kCopies - 1 ? sub.StateBlockIndex + 1 : 0);
    sub.StateBlockUsed = FALSE;
}

VOID QxgmEmitPagingFlush(QxgmAdapter *adapter)
{
    QxgmPacketWriter c;
    if (RegisterRing(adapter)) {
        if (!QxgmRingReserve(adapter, 8, &c))
            return;
        QxgmPut(c, kPagingFlushWord);
        QxgmPut(c, QxgmSkipHeader(7)); // the six further reserved dwords are not executed
        PutNulls(c, 6);
        QxgmRingAdvance(adapter, &c, 1);
        return;
    }
    if (!QxgmRingReserve(adapter, 52, &c))
        return;
    QxgmEmitUnitFlush(adapter, c, 22);
    QxgmEmitUnitFlush(adapter, c, 2);
    QxgmPut(c, kPagingFlushWord);
    QxgmEmitUnitFlush(adapter, c, 2);
    PutNulls(c, 36);
    QxgmRingAdvance(adapter, &c, 1);
}

VOID QxgmBuildSubmission(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *s, ULONG fence)
{
    QxgmSubmissionState &sub = adapter->Submission;
    const bool registerRing = RegisterRing(adapter);
    const ULONG kind = s ? kKindDmaBuffer : kKindPreemption;
    const ULONG value = s ? s->SubmissionFenceId : fence;
    const ULONG dwords = s && s->DmaBufferSubmissionEndOffset > s->DmaBufferSubmissionStartOffset
                             ? (s->DmaBufferSubmissionEndOffset - s->DmaBufferSubmissionStartOffset) / 4
                             : 0;
    const bool withBuffer = s && !s->Flags.NullRendering && dwords != 0;

    // The fence is what the graphics kernel waits for: it is the last one
    // submitted even when the ring no longer takes work.
    if (kind == kKindPreemption) {
        sub.RequestedPreemptFence = value;
        sub.LastWasDmaBuffer = 0;
    } else {
        sub.SubmittedFence = value;
        sub.LastWasDmaBuffer = 1;
    }
    QxgmPacketWriter c;
    if (!QxgmRingReserve(adapter, kReserveDwords, &c))
        return;

    if (withBuffer) {
        const ULONG state = EmitContextPreamble(adapter, s, c);
        // No address an earlier submission left reaches this buffer.
        if (sub.AddressClearDwords) {
            QxgmPut(c, QxgmIndirectHeader(sub.AddressClearDwords));
            QxgmPut(c, sub.AddressClearGpu);
        }
        // The index size the buffer's first indexed draw reads, whatever an
        // earlier submission left.
        const QxgmDmaPrivateData *record = PrivateRecord(s);
        const ULONG flags = record && (s->Flags.Value & kSubmissionKindFlags) == 0 ? record->Flags : 0;
        if (flags & (QXGM_DMA_INDEX_SIZE_2 | QXGM_DMA_INDEX_SIZE_4)) {
            QxgmPut(c, QxgmRegisterHeader(1, 23, 0));
            QxgmPut(c, flags & QXGM_DMA_INDEX_SIZE_2 ? 2u : 4u);
        }
        // A buffer starting video units reaches only its own allocations
        // (none without the table Patch took), and no later buffer keeps it.
        const BOOLEAN videoReach = (flags & QXGM_DMA_VIDEO_REACH) != 0;
        if (videoReach) {
            ULONG reachGpu = 0, reachCount = 0;
            QxgmFindVideoReach(adapter, value, &reachGpu, &reachCount);
            QxgmPut(c, QxgmRegisterHeader(2, QXGM_VIDEO_REACH_TABLE_REGISTER >> 10,
                                          (QXGM_VIDEO_REACH_TABLE_REGISTER & 0x3FF) >> 2));
            QxgmPut(c, reachGpu);
            QxgmPut(c, reachCount);
        }
        QxgmPut(c, QxgmIndirectHeader(dwords));
        QxgmPut(c, s->DmaBufferPhysicalAddress.u.LowPart + s->DmaBufferSubmissionStartOffset);
        if (videoReach) {
            QxgmPut(c, QxgmRegisterHeader(2, QXGM_VIDEO_REACH_TABLE_REGISTER >> 10,
                                          (QXGM_VIDEO_REACH_TABLE_REGISTER & 0x3FF) >> 2));
            QxgmPut(c, 0);
            QxgmPut(c, 0);
        }
        EmitContextPostamble(adapter, s, state, c);
        if (sub.StateBlockUsed)
            QxgmAdvanceStateBlock(adapter);
    }

    const ULONG slot = sub.FencePageGpu + (kind == kKindDmaBuffer ? 0 : (registerRing ? 4 : 8));
    const ULONG mw = Ht(adapter, QXGM_HT_MEMORY_WRITE);
    QxgmPut(c, QXGM_PACKET_OPEN_FENCE);
    MemoryWrite(c, mw & ~QXGM_PACKET_MEMORY_WRITE_EARLY, slot, value);
    QxgmEmitUnitFlush(adapter, c, 22);
    QxgmEmitUnitFlush(adapter, c, 2);
    MemoryWrite(c, mw, slot, value);
    const ULONG readBackGpu = adapter->Engine.ReadBackPage.Gpu;
    const ULONG readBack = readBackGpu ? readBackGpu : sub.FencePageGpu + kSpareFenceDword;
    // The offset the GPU has consumed once it has read this write and the close.
    const ULONG consumed = static_cast<ULONG>(reinterpret_cast<PUCHAR>(c.Cursor + 4) -
                                              reinterpret_cast<PUCHAR>(adapter->Ring.RingBase)) &
                           ~3u;
    MemoryWrite(c, mw & ~QXGM_PACKET_MEMORY_WRITE_EARLY, readBack, consumed);
    QxgmPut(c, QXGM_PACKET_CLOSE);

    const ULONG count = QxgmWritten(c);
    const ULONG pad = (kAlignDwords - count % kAlignDwords) % kAlignDwords;
    if (pad == 1 && registerRing) {
        QxgmPut(c, QXGM_PACKET_NULL);
    } else if (pad != 0) {
        QxgmPut(c, QxgmSkipHeader(pad));
        PutNulls(c, pad - 1);
    }
    QxgmRingAdvance(adapter, &c, 1);
}

NTSTATUS APIENTRY DxgkDdiSubmitCommand(const HANDLE hAdapter, const DXGKARG_SUBMITCOMMAND *pSubmitCommand)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pSubmitCommand)
        return STATUS_INVALID_PARAMETER;
    QxgmAdapter *target = pSubmitCommand->EngineOrdinal != 0
                              ? QxgmFindLinkedAdapter(adapter, pSubmitCommand->EngineOrdinal)
                              : adapter;
    SubmitOnAdapter(target, pSubmitCommand);
    if (target->Hw.BridgeWorkaround) {
        QxgmWaitEngineIdle(target);
        CheckFencesNow(adapter);
    }
    // The vertical blank is the tick on which the completion is noticed.
    if (!target->Interrupt.VsyncOn)
        QxgmSetVsyncInterrupt(target, TRUE);
    return STATUS_SUCCESS;
}

VOID QxgmResetSubmissionState(QxgmAdapter *adapter)
{
    // The fences themselves survive: only the cursors and the remembered
    // state owner start again.
    QxgmSubmissionState &sub = adapter->Submission;
    sub.StateBlockUsed = FALSE;
    sub.IndirectStateBlocks = !RegisterRing(adapter);
    sub.BusyEntryOpen = 0;
    sub.LastWasDmaBuffer = 1;
    std::memset(sub.SyncTokenCounters, 0, sizeof(sub.SyncTokenCounters));
    sub.LastStateContext = nullptr;
    sub.LastStateKey = sub.LastStateHandle = sub.LastStateAddress = 0;
    SetStateBlockCursor(adapter, 0);
}
