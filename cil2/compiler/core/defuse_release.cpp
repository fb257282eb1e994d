// Release of the def-use tables and the per-function data-flow sets of a
// register class.
#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

namespace
{
// Frees the shared sets and one data-flow record of every function.
void freeSetsOf(ScContext *ctx, ScFunctionDf *(*record)(ScFunction &))
{
    ScWork *w = ctx->work;
    if (w == nullptr)
        return;
    // The shared sets hang off the work record, not off a function, so releasing either data-flow
    // record drops them too, even when there is no function table.
    scFree(&w->sharedSets, ctx->options);
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i) {
        ScFunctionDf *df = record(w->functions[i]);
        // A getter that returns the function's df pointer can yield null; the two that take the
        // address of a dfRecords element cannot.
        if (df == nullptr)
            continue;
        scFreeTyped(&df->records, ctx->options);
        scFreeTyped(&df->sets, ctx->options);
        // The counts and capacity go to 0 together with the arrays, so the record never claims
        // room it no longer has.
        df->recordCount = df->recordCapacity = df->setBytes = 0;
        df->entry = df->exit = df->firstBlockSet = nullptr;
    }
}

// Empties the tables of one class and every operand's links into them.
void emptyTables(ScContext *ctx, ULONG regClass)
{
    ScWork *w = ctx->work;
    ScDefUseSet &set = w->defUse[regClass];
    ScPool *pools[3] = {&set.defs, &set.uses, &set.webs};
    // Every chunk of a pool stays allocated and linked; only its fill count returns to 0.
    for (ScPool *p : pools)
        for (ScPool *c = p; c != nullptr; c = c->next)
            c->used = 0;
    set.defCount = set.useCount = set.webCount = 0;
    set.groupedWebs = set.ioWebs = 0;
    for (LONG &b : set.buckets)
        b = -1;
    for (LONG &b : set.bucketTails)
        b = -1;
    for (ULONG i = 0; set.groupHeads != nullptr && i < set.groupCapacity; ++i)
        set.groupHeads[i] = -1;
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i)
        scEachValidBlock(&w->functions[i], [](ULONG b, ScBlock &blk) {
            // Blocks 0 and 1 are the entry and the exit. They are skipped along with removed and
            // empty blocks.
            if (b < 2 || (blk.flags & SC_BLOCK_REMOVED) || blk.firstEu == nullptr)
                return;
            for (EuInstr *in = blk.firstEu; in != nullptr; in = in->next) {
                // All four component links of every source are cleared without looking at its
                // register class, so emptying one class also unlinks operands of the others.
                for (EuSource &s : in->src)
                    for (int c = 0; c < 4; ++c)
                        s.defLink[c] = s.useLink[c] = -1;
                // The block ends at lastEu even if that instruction still has a next one.
                if (in == blk.lastEu)
                    break;
            }
        });
    if (regClass == 0)
        w->class0SetSize = 0;
}
} // namespace

void scFreePerFunctionSets(ScContext *ctx)
{
    freeSetsOf(ctx, [](ScFunction &f) { return f.df; });
}

void scFreePerFunctionSetsOf(ScContext *ctx, ULONG regClass)
{
    if (regClass >= SC_REG_CLASSES)
        return;
    // Class 0 has record 0 to itself; every other class below the limit uses record 1.
    if (regClass == 0)
        freeSetsOf(ctx, [](ScFunction &f) { return &f.dfRecords[0]; });
    else
        freeSetsOf(ctx, [](ScFunction &f) { return &f.dfRecords[1]; });
}

void scReleaseDefUse(ScContext *ctx)
{
    ScWork *w = ctx->work;
    // The sign is tested before the cast below, where -1 would turn into a huge unsigned index.
    if (w == nullptr || w->currentClass < 0 || w->currentClass >= SC_REG_CLASSES)
        return;
    emptyTables(ctx, static_cast<ULONG>(w->currentClass));
}

void scReleaseDefUseOf(ScContext *ctx, ULONG regClass)
{
    if (ctx->work == nullptr || regClass >= SC_REG_CLASSES)
        return;
    emptyTables(ctx, regClass);
}

HRESULT scResetDefUse(ScContext *ctx)
{
    const ScWork *w = ctx->work;
    if (w == nullptr || w->currentClass < 0)
        return E_UNEXPECTED;
    // Only a negative class is refused here; the upper bound is left to the callee, which returns
    // the same error.
    return scResetDefUseOf(ctx, static_cast<ULONG>(w->currentClass));
}

HRESULT scResetDefUseOf(ScContext *ctx, ULONG regClass)
{
    ScWork *w = ctx->work;
    if (w == nullptr || regClass >= SC_REG_CLASSES)
        return E_UNEXPECTED;
    // In contrast to emptyTables, this leaves the operands' links and class0SetSize as they are.
    ScDefUseSet &set = w->defUse[regClass];
    set.defCount = set.useCount = set.webCount = 0;
    set.groupedWebs = set.ioWebs = 0;
    ScPool *pools[3] = {&set.defs, &set.uses, &set.webs};
    for (ScPool *p : pools)
        for (ScPool *c = p; c != nullptr; c = c->next)
            c->used = 0;
    for (ULONG b = 0; b < SC_DEFUSE_BUCKETS; ++b)
        set.buckets[b] = set.bucketTails[b] = -1;
    for (ULONG i = 0; set.groupHeads != nullptr && i < set.groupCapacity; ++i)
        set.groupHeads[i] = -1;
    // A class built from empty numbers its groups from 0 again.
    w->groupIds[regClass] = 0;
    return S_OK;
}
