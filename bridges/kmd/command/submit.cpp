// DxgkDdiSubmitCommand and the ring sequences of a submission: the state
// restore, the indirect call of the patched DMA buffer, the state save, and
// the fence section through which the GPU reports completion.
#include <cstring>
#include <initializer_list>

#include "command/device.h"
#include "command/devices.h"
#include "command/render.h"
#include "command/ring.h"
#include "command/submission.h"
#include "core/adapter.h"
#include "interrupt/interrupt.h"

namespace
{

constexpr ULONG kFamilyRegisterRing = 14;
constexpr ULONG kReserveDwords = 240; // the worst case, rounded up to a multiple of 8
constexpr ULONG kAlignDwords = 8;
constexpr ULONG kNoState = 0xFFFFFFFF;
constexpr ULONG kKindDmaBuffer = 1;
constexpr ULONG kKindPreemption = 2;

// Engine-state blocks, in dwords of the state-block page.
constexpr ULONG kBlockADwords = 42;
constexpr ULONG kCopyDwords = 70;
constexpr ULONG kRestoreDwords = 14;
constexpr ULONG kSaveDwords = 56;
constexpr ULONG kCopies = 8;
constexpr ULONG kRestoreStateDword = 7;
constexpr ULONG kSaveStateDwords[2] = {40, 47};

constexpr ULONG kRestoreHeader = 0x55220004;
constexpr ULONG kSaveTail = 0x250159A4;
constexpr ULONG kFenceRegisterHeader = 0x250000B0; // engine register 0xB0, one value
constexpr ULONG kPagingFlushWord = 0x54000808;
// Family 14 in simulator mode has no read-back page: its read-back write
// goes to the unused top of the fence page, never to live memory.
constexpr ULONG kSpareFenceDword = 0xFF0;

bool Family14(const QxgmAdapter *adapter)
{
    return adapter->ChipFamily == kFamilyRegisterRing;
}

ULONG Ht(const QxgmAdapter *adapter, ULONG index)
{
    return adapter->HeaderTable[index];
}

// Appends header-table entries [first, first + count).
VOID PutTable(const QxgmAdapter *adapter, PULONG &cursor, ULONG first, ULONG count)
{
    for (ULONG i = 0; i < count; i++)
        *cursor++ = Ht(adapter, first + i);
}

VOID PutList(const QxgmAdapter *adapter, PULONG &cursor, std::initializer_list<ULONG> indexes)
{
    for (ULONG index : indexes)
        *cursor++ = Ht(adapter, index);
}

VOID PutNulls(PULONG &cursor, ULONG count)
{
    for (ULONG i = 0; i < count; i++)
        *cursor++ = QXGM_PACKET_NULL;
}

const QxgmDmaPrivateData *PrivateRecord(const DXGKARG_SUBMITCOMMAND *s)
{
    return static_cast<const QxgmDmaPrivateData *>(s->pDmaBufferPrivateData);
}

// The family-14 state address of the multisample-aware save block.
ULONG Family14SaveAddress(const QxgmAdapter *adapter, ULONG a)
{
    ULONG b = a + 0x400F;
    if (adapter->SampleCountWord & 7)
        b += 16;
    return b & ~15u;
}

// Sync-token pair of table index i with its counter advanced.
VOID PutTokenPair(QxgmAdapter *adapter, PULONG &cursor, ULONG slot, ULONG index)
{
    ULONG *pair = adapter->SyncTokenCounters[slot];
    pair[0]++;
    pair[1] = pair[0];
    *cursor++ = QxgmSyncToken(index, 0, pair[0]);
    *cursor++ = QxgmSyncToken(index, 1, pair[0]);
}

// Counter slots of the three token indexes the submission uses.
constexpr ULONG kToken0 = 0, kToken2 = 1, kToken3 = 2;
constexpr ULONG kTokenIndex[3] = {0, 2, 3};

VOID T(QxgmAdapter *adapter, PULONG &cursor, ULONG slot)
{
    PutTokenPair(adapter, cursor, slot, kTokenIndex[slot]);
}

ULONG EmitContextPreamble(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *s, PULONG &cursor)
{
    const bool f14 = Family14(adapter);
    if (!f14)
        *cursor++ = QXGM_PACKET_OPEN_FENCE;
    const QxgmDmaPrivateData *record = PrivateRecord(s);
    auto *context = static_cast<QxgmContext *>(s->hContext);
    QxgmStateOwner *owner = record && (record->Flags & QXGM_DMA_CARRIES_STATE) && context
                                ? QxgmFindStateOwner(context, record->OwnerKey)
                                : nullptr;
    // An owner that went away since Render carries no state any more.
    if (!owner) {
        if (!f14)
            PutNulls(cursor, 2);
        return kNoState;
    }
    if (record->OwnerContext != static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(s->hContext)) &&
        record->PatchCount == 0)
        owner->StateAddress = record->StateAddress;
    ULONG a = owner->StateAddress;
    if (!owner->Initialised) {
        a = adapter->DefaultStateAddress;
        owner->Initialised = 1;
    }
    if (!f14) {
        adapter->StateBlockRestoreCpu[kRestoreStateDword] = a;
        *cursor++ = QxgmIndirectHeader(kRestoreDwords);
        *cursor++ = adapter->StateBlockRestoreGpu;
    } else {
        PutList(adapter, cursor, {0, 1, 2, 4, 6, 8, 17});
        *cursor++ = a;
        *cursor++ = Ht(adapter, 18);
        *cursor++ = Family14SaveAddress(adapter, a);
        PutList(adapter, cursor, {3, 7});
    }
    adapter->LastStateContext = s->hContext;
    adapter->LastStateKey = record->OwnerKey;
    adapter->LastStateHandle = owner->StateHandle;
    adapter->LastStateAddress = owner->StateAddress;
    QxgmStatsAdd64(adapter, QXGM_STATS_STATE_RESTORES, 1);
    return owner->StateAddress;
}

VOID EmitContextPostamble(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *s, ULONG a, PULONG &cursor)
{
    const bool f14 = Family14(adapter);
    const QxgmDmaPrivateData *record = PrivateRecord(s);
    if (s->Flags.Flip || s->Flags.Paging) {
        if (!f14)
            PutNulls(cursor, 2);
    } else if (!f14) {
        if (a != kNoState && record && (record->Flags & QXGM_DMA_CARRIES_STATE)) {
            for (ULONG dword : kSaveStateDwords)
                adapter->StateBlockSaveCpu[dword] = a;
            *cursor++ = QxgmIndirectHeader(kSaveDwords);
            *cursor++ = adapter->StateBlockSaveGpu;
            adapter->StateBlockUsed = TRUE;
        } else {
            *cursor++ = QxgmIndirectHeader(kBlockADwords);
            *cursor++ = adapter->StateBlockPageGpu;
        }
    } else {
        const bool state = a != kNoState;
        *cursor++ = Ht(adapter, 10);
        T(adapter, cursor, kToken2);
        PutList(adapter, cursor, {2, 5, 3, 6, 9, 7, 13});
        T(adapter, cursor, kToken2);
        PutList(adapter, cursor, {11, 12, 23, 24});
        if (state) {
            *cursor++ = Ht(adapter, 19);
            *cursor++ = Family14SaveAddress(adapter, a);
        }
        T(adapter, cursor, kToken0);
        PutNulls(cursor, 4);
        *cursor++ = Ht(adapter, 22);
        T(adapter, cursor, kToken3);
        if (state) {
            *cursor++ = Ht(adapter, 16);
            *cursor++ = a;
        }
        T(adapter, cursor, kToken3);
        if (state) {
            *cursor++ = Ht(adapter, 21);
            *cursor++ = a;
            T(adapter, cursor, kToken3);
        }
        T(adapter, cursor, kToken2);
        T(adapter, cursor, kToken3);
        const ULONG tail[] = {0x250059A5, 0, 0x40000, 0x250059A9, 0, 0x40000};
        for (ULONG word : tail)
            *cursor++ = word;
    }
    if (!f14) {
        *cursor++ = kFenceRegisterHeader;
        *cursor++ = s->SubmissionFenceId;
        *cursor++ = QXGM_PACKET_CLOSE;
    }
}

VOID MemoryWrite(PULONG &cursor, ULONG header, ULONG address, ULONG value)
{
    *cursor++ = header;
    *cursor++ = address;
    *cursor++ = value;
    *cursor++ = 0;
}

// The three counters of a pair are kept equal; the call only has to bump one.
VOID BuildBlockCopy(QxgmAdapter *adapter, PULONG copy)
{
    PULONG c = copy;
    PutList(adapter, c, {0, 1, 2, 4, 6, 8, 17});
    *c++ = 0; // the state address, written at each use
    PutNulls(c, 2);
    PutList(adapter, c, {3, 7});
    *c++ = kRestoreHeader;
    *c++ = 0xFFFFFFFF;
    // The save part.
    *c++ = Ht(adapter, 10);
    PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    PutList(adapter, c, {2, 5, 3, 6, 9, 7, 13});
    PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    PutList(adapter, c, {11, 12, 23, 24, 19});
    PutNulls(c, 1);
    PutTable(adapter, c, QXGM_HT_UNIT29_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    PutNulls(c, 4);
    *c++ = Ht(adapter, 22);
    PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    *c++ = Ht(adapter, 16);
    *c++ = 0; // save-part dword 40
    PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    *c++ = Ht(adapter, 21);
    *c++ = 0; // save-part dword 47
    PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
    *c++ = kSaveTail;
    PutNulls(c, 2);
}

VOID SetStateBlockCursor(QxgmAdapter *adapter, ULONG index)
{
    const ULONG restore = kBlockADwords + index * kCopyDwords;
    adapter->StateBlockIndex = index;
    adapter->StateBlockRestoreCpu = adapter->StateBlockPage ? adapter->StateBlockPage + restore : nullptr;
    adapter->StateBlockSaveCpu =
        adapter->StateBlockPage ? adapter->StateBlockPage + restore + kRestoreDwords : nullptr;
    adapter->StateBlockRestoreGpu = adapter->StateBlockPageGpu + restore * 4;
    adapter->StateBlockSaveGpu = adapter->StateBlockPageGpu + (restore + kRestoreDwords) * 4;
}

// Runs the fence check of the interrupt at device level.
VOID CheckFencesNow(QxgmAdapter *adapter)
{
    QxgmCheckFencesSynchronized(adapter);
}

VOID ReinitialiseEngine(QxgmAdapter *adapter)
{
    adapter->VsyncOn = 1;
    adapter->LastWasDmaBuffer = 1;
    QxgmWaitEngineIdle(adapter);
    QxgmRestoreInterrupts(adapter);
    if (!Family14(adapter))
        QxgmRingStart(adapter);
    QxgmBuildHeaderTable(adapter);
    QxgmBuildStateBlocks(adapter);
    adapter->EngineInitSinceStart = 0;
}

VOID SubmitOnAdapter(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *args)
{
    if (adapter->SubmissionHookBefore)
        adapter->SubmissionHookBefore(adapter);

    QxgmStatsAdd64(adapter, QXGM_STATS_SUBMISSIONS, 1);
    const bool startedIdle = QxgmEngineIdle(adapter);
    if (startedIdle)
        QxgmStatsAdd64(adapter, QXGM_STATS_FOUND_IDLE, 1);

    const ULONG submittedDword =
        Family14(adapter) ? QXGM_FENCE_SUBMITTED_FAMILY14 : QXGM_FENCE_SUBMITTED_OTHERS;
    if (adapter->PowerUpPending) {
        // Stale GPU values must not look like completions after the power-up.
        if (adapter->FencePage) {
            adapter->FencePage[QXGM_FENCE_DMA] =
                adapter->SuspendOrHibInProgress ? adapter->ReportedFence : QXGM_FENCE_POISON;
            adapter->FencePage[Family14(adapter) ? QXGM_FENCE_PREEMPT_FAMILY14 : QXGM_FENCE_PREEMPT_OTHERS] =
                adapter->RequestedPreemptFence;
        }
        QxgmInitEngine(adapter);
        adapter->EngineInitSinceStart = 1;
        adapter->PowerUpPending = 0;
    }
    adapter->LastSubmittedFenceCopy = args->SubmissionFenceId;
    if (adapter->FencePage)
        adapter->FencePage[submittedDword] = args->SubmissionFenceId;

    DXGKARG_SUBMITCOMMAND copy;
    std::memcpy(&copy, args, sizeof(copy));

    if (adapter->EngineInitSinceStart)
        ReinitialiseEngine(adapter);
    if (adapter->PagingFlushPending && !copy.Flags.NullRendering) {
        QxgmEmitPagingFlush(adapter);
        adapter->PagingFlushPending = 0;
    }
    // Video frames (private-record bits 1 and 2) are queued by the video
    // playback code, which is not on this adapter: the buffer runs as it is.

    QxgmBuildSubmission(adapter, &copy, 0);

    if (startedIdle && !adapter->BusyEntryOpen)
        QxgmRecordBusy(adapter, 1);
    if (adapter->SubmissionHookAfter)
        adapter->SubmissionHookAfter(adapter);
}

} // namespace

VOID QxgmBuildStateBlocks(QxgmAdapter *adapter)
{
    adapter->IndirectStateBlocks = !Family14(adapter);
    adapter->StateBlockUsed = FALSE;
    if (PULONG page = adapter->StateBlockPage; page && !Family14(adapter)) {
        PULONG c = page;
        *c++ = Ht(adapter, 10);
        PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutList(adapter, c, {2, 5, 3, 6, 9, 7, 13});
        PutTable(adapter, c, QXGM_HT_UNIT22_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutList(adapter, c, {11, 12, 23, 24});
        PutTable(adapter, c, QXGM_HT_UNIT29_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutNulls(c, 4);
        *c++ = Ht(adapter, 22);
        PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        PutTable(adapter, c, QXGM_HT_UNIT2_FLUSH, QXGM_UNIT_FLUSH_DWORDS);
        BuildBlockCopy(adapter, page + kBlockADwords);
        for (ULONG i = 1; i < kCopies; i++)
            std::memcpy(page + kBlockADwords + i * kCopyDwords, page + kBlockADwords,
                        kCopyDwords * sizeof(ULONG));
    }
    SetStateBlockCursor(adapter, 0);
}

VOID QxgmAdvanceStateBlock(QxgmAdapter *adapter)
{
    SetStateBlockCursor(adapter, adapter->StateBlockIndex < kCopies - 1 ? adapter->StateBlockIndex + 1 : 0);
    adapter->StateBlockUsed = FALSE;
}

VOID QxgmEmitPagingFlush(QxgmAdapter *adapter)
{
    if (Family14(adapter)) {
        PULONG c = QxgmRingReserve(adapter, 8);
        if (!c)
            return;
        c[0] = kPagingFlushWord;
        c[1] = QxgmSkipHeader(7); // the six further reserved dwords are not executed
        QxgmRingAdvance(adapter, 8, 1);
        return;
    }
    PULONG start = QxgmRingReserve(adapter, 52);
    if (!start)
        return;
    PULONG c = start;
    QxgmEmitUnitFlush(adapter, &c, 22);
    QxgmEmitUnitFlush(adapter, &c, 2);
    *c++ = kPagingFlushWord;
    QxgmEmitUnitFlush(adapter, &c, 2);
    PutNulls(c, 36);
    QxgmRingAdvance(adapter, 52, 1);
}

VOID QxgmBuildSubmission(QxgmAdapter *adapter, const DXGKARG_SUBMITCOMMAND *s, ULONG fence)
{
    const bool f14 = Family14(adapter);
    const ULONG kind = s ? kKindDmaBuffer : kKindPreemption;
    const ULONG value = s ? s->SubmissionFenceId : fence;
    const ULONG dwords = s && s->DmaBufferSubmissionEndOffset > s->DmaBufferSubmissionStartOffset
                             ? (s->DmaBufferSubmissionEndOffset - s->DmaBufferSubmissionStartOffset) / 4
                             : 0;
    const bool withBuffer = s && !s->Flags.NullRendering && dwords != 0;

    // The fence is what the graphics kernel waits for: it is the last one
    // submitted even when the ring no longer takes work.
    if (kind == kKindPreemption) {
        adapter->RequestedPreemptFence = value;
        adapter->LastWasDmaBuffer = 0;
    } else {
        adapter->SubmittedFence = value;
        adapter->LastWasDmaBuffer = 1;
    }
    PULONG start = QxgmRingReserve(adapter, kReserveDwords);
    if (!start)
        return;
    PULONG c = start;

    if (withBuffer) {
        const ULONG state = EmitContextPreamble(adapter, s, c);
        *c++ = QxgmIndirectHeader(dwords);
        *c++ = s->DmaBufferPhysicalAddress.u.LowPart + s->DmaBufferSubmissionStartOffset;
        EmitContextPostamble(adapter, s, state, c);
        if (adapter->StateBlockUsed)
            QxgmAdvanceStateBlock(adapter);
    }

    const ULONG slot = adapter->FencePageGpu + (kind == kKindDmaBuffer ? 0 : (f14 ? 4 : 8));
    const ULONG mw = Ht(adapter, QXGM_HT_MEMORY_WRITE);
    *c++ = QXGM_PACKET_OPEN_FENCE;
    MemoryWrite(c, mw & ~QXGM_PACKET_MEMORY_WRITE_EARLY, slot, value);
    QxgmEmitUnitFlush(adapter, &c, 22);
    QxgmEmitUnitFlush(adapter, &c, 2);
    MemoryWrite(c, mw, slot, value);
    const ULONG readBack =
        adapter->ReadBackGpu ? adapter->ReadBackGpu : adapter->FencePageGpu + kSpareFenceDword;
    const ULONG consumed =
        static_cast<ULONG>((reinterpret_cast<PUCHAR>(c + 4) - reinterpret_cast<PUCHAR>(adapter->RingBase))) &
        ~3u;
    MemoryWrite(c, mw & ~QXGM_PACKET_MEMORY_WRITE_EARLY, readBack, consumed);
    *c++ = QXGM_PACKET_CLOSE;

    ULONG count = static_cast<ULONG>(c - start);
    const ULONG pad = (kAlignDwords - count % kAlignDwords) % kAlignDwords;
    if (pad == 1 && f14) {
        *c++ = QXGM_PACKET_NULL;
    } else if (pad != 0) {
        *c++ = QxgmSkipHeader(pad);
        PutNulls(c, pad - 1);
    }
    count += pad;
    QxgmRingAdvance(adapter, count, 1);
}

NTSTATUS APIENTRY DxgkDdiSubmitCommand(const HANDLE hAdapter, const DXGKARG_SUBMITCOMMAND *pSubmitCommand)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pSubmitCommand)
        return STATUS_SUCCESS;
    QxgmAdapter *target = pSubmitCommand->EngineOrdinal != 0
                              ? QxgmFindLinkedAdapter(adapter, pSubmitCommand->EngineOrdinal)
                              : adapter;
    SubmitOnAdapter(target, pSubmitCommand);
    if (target->Hw.BridgeWorkaround) {
        QxgmWaitEngineIdle(target);
        CheckFencesNow(adapter);
    }
    // The vertical blank is the tick on which the completion is noticed.
    if (!target->VsyncOn)
        QxgmSetVsyncInterrupt(target, TRUE);
    return STATUS_SUCCESS;
}

VOID QxgmResetSubmissionState(QxgmAdapter *adapter)
{
    // The fences themselves survive: only the cursors and the remembered
    // state owner start again.
    adapter->StateBlockUsed = FALSE;
    adapter->IndirectStateBlocks = !Family14(adapter);
    adapter->BusyEntryOpen = 0;
    adapter->LastWasDmaBuffer = 1;
    std::memset(adapter->SyncTokenCounters, 0, sizeof(adapter->SyncTokenCounters));
    adapter->LastStateContext = nullptr;
    adapter->LastStateKey = adapter->LastStateHandle = adapter->LastStateAddress = 0;
    SetStateBlockCursor(adapter, 0);
}
