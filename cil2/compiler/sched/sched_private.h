// Helpers the schedulers' sources share.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/sched/sched.h"

// Growth steps of the ready and available lists.
constexpr ULONG kSchedReadyStep = 64, kSchedAvailStep = 32;

// Grows a client-memory array by step elements.
template <typename T> HRESULT schedGrow(ScContext *ctx, T **array, ULONG *capacity, ULONG step)
{
    void *p = *array;
    HRESULT hr = scGrowArray(sizeof(T), step, ctx, &p, capacity);
    if (hr == S_OK)
        *array = static_cast<T *>(p);
    return hr == S_OK ? S_OK : E_OUTOFMEMORY;
}

inline ULONG schedOpLow(const EuInstr *in)
{
    return EU_OP_LOW(in->opcode);
}
inline bool schedIsGroupHead(const EuInstr *in)
{
    return (in->flags & SC_SCHED_GROUP) && in->chainCount > 0;
}
// The late switches into the scheduling work: C, A, B, the fourth, then the
// level width.
inline void schedTakeLateSwitches(ScSchedWork *sw, const ScWork *w)
{
    sw->schedSwitchC = w->lateSwitches[0];
    sw->schedSwitchA = w->lateSwitches[1];
    sw->schedSwitchB = w->lateSwitches[2];
    sw->schedSwitchD = w->lateSwitches[3];
    sw->levelWidthLimit = w->lateSwitches[4];
}
// Numbers a block's instructions in list order (bounded by the pool).
inline void schedNumberBlock(ScContext *ctx, ScBlock *b)
{
    LONG pos = 0;
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *in = b->firstEu; in != nullptr && guard-- != 0; in = in->next) {
        in->orderIndex = pos++;
        if (in == b->lastEu)
            break;
    }
}
// The first kept block after block bi that holds instructions; null at the
// end of the valid blocks.
inline ScBlock *schedNextFilledBlock(ScFunction *f, ULONG bi)
{
    for (ULONG ni = bi + 1; ni < f->blockCapacity && (f->blocks[ni].flags & SC_BLOCK_VALID); ++ni)
        if (!(f->blocks[ni].flags & SC_BLOCK_REMOVED) && f->blocks[ni].firstEu != nullptr)
            return &f->blocks[ni];
    return nullptr;
}
// Links a block's reordered list [head, tail] in place of its old one, ending
// at oldLast, between before and after (the function's last too).
inline void schedLinkBlock(ScFunction *f, ScBlock *block, EuInstr *oldLast, EuInstr *head, EuInstr *tail,
                           EuInstr *before, EuInstr *after)
{
    head->prev = before;
    if (before != nullptr)
        before->next = head;
    tail->next = after;
    if (after != nullptr)
        after->prev = tail;
    block->lastEu = tail;
    if (f->lastEu == oldLast)
        f->lastEu = tail;
}
inline void schedRelinkBlock(ScContext *ctx, ScFunction *f, ScBlock *block, EuInstr *oldFirst, EuInstr *oldLast,
                             EuInstr *head, EuInstr *tail, EuInstr *before, EuInstr *after)
{
    // Branches and calls to the old first instruction reach the new one.
    schedLinkBlock(f, block, oldLast, head, tail, before, after);
    if (head != oldFirst) {
        block->firstEu = oldFirst;
        scRetargetFirstInstr(ctx, f, block, oldFirst, head);
        block->firstEu = head;
    }
}
// Register r's component advanced by i within its four-component register.
inline ULONG schedAdvance(ULONG r, ULONG i)
{
    return (r & ~3u) | ((r + i) & 3u);
}
