// The schedule undo (every block back in the order recorded before it was
// scheduled) and the count of the constant registers the shader uses.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

namespace
{

// Restores a function's instruction list in two passes: block() reorders one block by the
// orderIndex its instructions carry, then scUndoSchedule joins the blocks in block order and ties
// the result back to what precedes and follows the function. One Undo serves the whole run, so its
// two scratch arrays grow as larger blocks come and are freed by the destructor on every return
// path. A failure ends the run at once, leaving functions already handled in their restored order.
// scCountConstantsUsed is independent of all this and only reads the constant table and banks.
struct Undo {
    ScContext *ctx;
    EuInstr **order = nullptr;   // by recorded position
    EuInstr **pending = nullptr; // instructions inserted after the recording, per position
    ULONG capacity = 0;

    ~Undo()
    {
        scFreeTyped(&order, ctx->options);
        scFreeTyped(&pending, ctx->options);
    }
    HRESULT reserve(ULONG n)
    {
        // Entries of an earlier block survive here, so block() has to clear the range it uses.
        if (n <= capacity)
            return S_OK;
        scFreeTyped(&order, ctx->options);
        scFreeTyped(&pending, ctx->options);
        void *a = nullptr, *b = nullptr;
        if (scAlloc(&a, n * sizeof(EuInstr *), ctx) != S_OK)
            return E_OUTOFMEMORY;
        // Stored before the second allocation, so that the destructor frees it should that one
        // fail.
        order = static_cast<EuInstr **>(a);
        if (scAlloc(&b, (n + 1) * sizeof(EuInstr *), ctx) != S_OK)
            return E_OUTOFMEMORY;
        pending = static_cast<EuInstr **>(b);
        capacity = n;
        return S_OK;
    }
    HRESULT block(ScFunction *f, ScBlock &b);
};

// An instruction inserted after the recording keeps its place in front of
// the recorded instruction that followed it; only padding NOPs that no
// branch targets may go.
HRESULT Undo::block(ScFunction *f, ScBlock &b)
{
    ULONG recorded = 0, total = 0;
    for (EuInstr *in = b.firstEu; in != nullptr; in = in->next) {
        ++total;
        if (in->orderIndex >= 0)
            ++recorded;
        if (in == b.lastEu)
            break;
    }
    // pending needs a slot at index recorded, which equals total when every instruction was
    // recorded; hence one more than the count.
    HRESULT hr = reserve(total + 1);
    if (hr < 0)
        return hr;
    for (ULONG i = 0; i <= total; ++i) {
        order[i] = nullptr;
        pending[i] = nullptr;
    }
    EuInstr *held = nullptr, *heldTail = nullptr; // unrecorded run waiting for its follower
    EuInstr *end = b.lastEu;
    for (EuInstr *in = b.firstEu, *next = nullptr; in != nullptr; in = next) {
        next = in == end ? nullptr : in->next;
        in->pairState = 0;
        if (in->orderIndex < 0) {
            if (in->opcode == EU_NOP && in->refCount == 0)
                continue; // dropped
            // The run is linked through savedNext because next still drives this walk.
            in->savedNext = nullptr;
            if (heldTail != nullptr)
                heldTail->savedNext = in;
            else
                held = in;
            heldTail = in;
            continue;
        }
        const ULONG p = static_cast<ULONG>(in->orderIndex);
        // As many instructions as there are positions, each in range and none twice, fill every
        // position, so the chaining below meets no hole in order. The links are still untouched
        // when this fails.
        if (p >= recorded || order[p] != nullptr)
            return E_FAIL;
        order[p] = in;
        // Scheduled as A(2), X(unrecorded), B(0), C(1), the block files X under position 0 and
        // comes out as X, B, C, A.
        pending[p] = held;
        held = heldTail = nullptr;
    }
    pending[recorded] = held; // inserted behind the last recorded one

    // Chain the block in the restored order.
    EuInstr *before = b.firstEu != nullptr ? b.firstEu->prev : nullptr;
    // Read before append() overwrites the links of the block's own instructions, end included.
    EuInstr *after = end != nullptr ? end->next : nullptr;
    EuInstr *oldFirst = b.firstEu;
    EuInstr *first = nullptr, *last = nullptr;
    auto append = [&](EuInstr *in) {
        in->prev = last;
        if (last != nullptr)
            last->next = in;
        else
            first = in;
        last = in;
    };
    for (ULONG p = 0; p <= recorded; ++p) {
        for (EuInstr *in = pending[p], *n = nullptr; in != nullptr; in = n) {
            n = in->savedNext;
            in->savedNext = nullptr;
            append(in);
        }
        if (p < recorded)
            append(order[p]);
    }
    if (first == nullptr) {
        // Only padding: the block is left empty.
        if (before != nullptr)
            before->next = after;
        if (after != nullptr)
            after->prev = before;
        b.firstEu = b.lastEu = nullptr;
        return S_OK;
    }
    first->prev = before;
    if (before != nullptr)
        before->next = first;
    last->next = after;
    if (after != nullptr)
        after->prev = last;
    // The old head may have moved down the block or been dropped as padding. The block still names
    // it during this call and takes the new head only afterwards.
    if (first != oldFirst && oldFirst != nullptr) {
        b.firstEu = oldFirst;
        scRetargetFirstInstr(ctx, f, &b, oldFirst, first);
    }
    if (f->firstEu == oldFirst)
        f->firstEu = first;
    b.firstEu = first;
    b.lastEu = last;
    return S_OK;
}

} // namespace

HRESULT scUndoSchedule(ScContext *ctx)
{
    Undo undo{ctx};
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        // What precedes and follows the function in the one list stays.
        EuInstr *before = f->firstEu != nullptr ? f->firstEu->prev : nullptr;
        // Taken before the blocks are reordered, since that can change which instructions stand at
        // the function's ends.
        EuInstr *after = f->lastEu != nullptr ? f->lastEu->next : nullptr;
        HRESULT hr = S_OK;
        scEachValidBlock(f, [&](ULONG, ScBlock &b) {
            // The walk is not stopped by an error, so the blocks after a failed one are skipped
            // here and the first error is kept.
            if (hr >= 0 && !(b.flags & SC_BLOCK_REMOVED) && b.firstEu != nullptr)
                hr = undo.block(f, b);
        });
        if (hr < 0)
            return hr;
        // The blocks in block order.
        EuInstr *last = before;
        EuInstr *first = nullptr;
        scEachValidBlock(f, [&](ULONG, ScBlock &b) {
            if ((b.flags & SC_BLOCK_REMOVED) || b.firstEu == nullptr)
                return;
            // Block ends are linked afresh because the list may have held the blocks in another
            // order; removed and empty blocks drop out of the chain.
            b.firstEu->prev = last;
            if (last != nullptr)
                last->next = b.firstEu;
            if (first == nullptr)
                first = b.firstEu;
            last = b.lastEu;
        });
        if (first == nullptr)
            continue;
        last->next = after;
        // When the next function starts at this instruction, its own pass reads this link to find
        // what precedes it.
        if (after != nullptr)
            after->prev = last;
        f->firstEu = first;
        f->lastEu = last;
    }
    return S_OK;
}

USHORT scCountConstantsUsed(ScContext *ctx)
{
    ULONG result = 0;
    if (const ScConstTable *t = ctx->constTable)
        for (ULONG g = SC_CONST_SEARCH_GROUPS; g-- > 0;)
            if (t->groups[g].usedMask[0] | t->groups[g].usedMask[1]) {
                // The highest group in use decides, and unused registers below it count too: a bit
                // in group 2 alone gives 48.
                result = 16 * (g + 1);
                break;
            }
    if (scIsSm4(ctx) && ctx->constBanks != nullptr)
        for (ULONG i = 0; i < 16 && i < ctx->constBankCount; ++i) {
            const ScConstBank &b = ctx->constBanks[i];
            // A bank counts only with both flag bits set, and by its end: first register 40 with
            // 10 registers raises 48 to 50.
            if ((b.flags & 5) == 5 && static_cast<ULONG>(b.firstRegister) + b.count > result)
                result = static_cast<ULONG>(b.firstRegister) + b.count;
        }
    // Clamped because the cast alone would turn 0x10000 into 0.
    return static_cast<USHORT>(result > 0xFFFF ? 0xFFFF : result);
}
