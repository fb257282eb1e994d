// The iterative bit-vector solvers: forward and backward fixed points over
// every function of the shader with calls and returns as edges, the local
// backward solve of one function, and the drivers of the partial-redundancy
// and copy problems. A record is revisited only when one of its inputs
// changed (its pending flag); a change is copied from the first differing
// word on.
#include "compiler/dataflow/dataflow.h"

#include "compiler/core/blocks.h"
#include "compiler/core/call_graph.h"
#include "compiler/core/memory.h"

#include <string.h>

namespace
{

// Solves bit-vector data-flow problems over the whole shader by repeating block updates until
// nothing changes. A driver orders the functions, gives each block a record with sets A, B and C,
// copies the local sets in, runs the solver and stores the solution back in the blocks. The
// problem's init, meet and transfer functions decide what is computed, while Solve decides which
// record is visited next. Functions exchange facts through their entry and exit sets, so a change
// at a call or at a function's end marks records on the other side pending. The local solver works
// on records handed in and leaves calls alone.
const ScDfProblem *problemOf(ScContext *ctx, LONG problem)
{
    const ScDfProblem *table = static_cast<const ScDfProblem *>(ctx->dfProblems);
    if (table == nullptr || problem < 0 || problem >= SC_DF_PROBLEMS)
        return nullptr;
    return &table[problem];
}

bool isCallBlock(const ScBlock &b)
{
    return b.kind == SC_FLOW_CALL || b.kind == SC_FLOW_CALL_COND;
}

// Either an active condition slot or an active guard is enough.
bool isPredicated(const EuInstr *in)
{
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return (in->guard.flags & EU_COND_ACTIVE) != 0;
}

// A null set or a negative index counts as not set. Index 37 reads bit 5 of word 1.
bool bitSet(const ULONG *bits, LONG i)
{
    return bits != nullptr && i >= 0 && ((bits[i >> 5] >> (i & 31)) & 1u);
}

} // namespace

// Null means that the block is to be treated as an ordinary one: no call, no last instruction, a
// target out of range or a callee without records. *index may already be written in the last case,
// so only the return value tells.
ScFunction *scDfCalleeOf(ScContext *ctx, const ScBlock &b, LONG *index)
{
    if (!isCallBlock(b) || b.lastEu == nullptr)
        return nullptr;
    // For a call, targetBlock holds the number of a function, not of a block.
    const LONG c = b.lastEu->targetBlock;
    if (c < 0 || static_cast<ULONG>(c) >= ctx->functionCount)
        return nullptr;
    *index = c;
    ScFunction *f = &ctx->work->functions[c];
    return f->df != nullptr && f->df->records != nullptr ? f : nullptr;
}

namespace
{

void markAll(ScFunction *f)
{
    for (ULONG i = 0; i < f->df->recordCount; ++i)
        f->df->records[i].pending = 1;
}

// A negative or unknown block has no record and is passed over, so callers can hand in successor
// slots unchecked.
void markBlock(ScFunction *f, LONG block)
{
    if (ScDfBlock *r = scDfRecordOf(f, block))
        r->pending = 1;
}

// Copies t into c from the first differing word; true on a change.
bool store(ULONG *c, const ULONG *t, ULONG n)
{
    // The words before the first difference are equal already. The result drives the whole
    // iteration: only a true marks further records pending.
    for (ULONG i = 0; i < n; ++i)
        if (c[i] != t[i]) {
            memcpy(c + i, t + i, (n - i) * sizeof(ULONG));
            return true;
        }
    return false;
}

// The state of one run. t collects the new value of a block before it is compared with the stored
// one; tmp holds a callee's entry set in the backward solve.
struct Solve {
    ScContext *ctx;
    const ScDfProblem *p;
    const LONG *order;
    ULONG orderCount;
    ULONG n; // words
    ULONG *t;
    ULONG *tmp;
    ULONGLONG budget; // changes allowed before the solve counts as not ending

    ScFunction *fn(LONG i) const { return &ctx->work->functions[i]; }
    // Functions without records are left out everywhere, so the solver may read df of those that
    // pass.
    bool usable(LONG i) const
    {
        return i >= 0 && static_cast<ULONG>(i) < ctx->functionCount && fn(i)->df != nullptr &&
               fn(i)->df->records != nullptr;
    }

    // Callers of f: (caller index, calling block record) for each live edge.
    template <typename F> void eachCaller(ScFunction *f, F fun)
    {
        ScWork *w = ctx->work;
        // The step count ends the walk even if the next links form a cycle.
        ULONG steps = 0;
        for (LONG e = f->callers;
             e >= 0 && static_cast<ULONG>(e) < w->callEdgeCount && steps++ < w->callEdgeCount;
             e = w->callEdges[e].next) {
            const ScCallEdge &edge = w->callEdges[e];
            if (edge.dead || !usable(edge.function))
                continue;
            ScFunction *caller = fn(edge.function);
            ScBlock *b = scValidBlock(caller, edge.block);
            ScDfBlock *r = scDfRecordOf(caller, edge.block);
            if (b == nullptr || r == nullptr || (b->flags & SC_BLOCK_REMOVED))
                continue;
            fun(caller, *b, r);
        }
    }

    // A call that may be skipped or leave its callee early passes its own
    // solution around the call as well.
    bool mayBypass(ScFunction *caller, const ScBlock &b, LONG callee, bool backward) const
    {
        // The call instruction must exist; both solvers ask only after scDfCalleeOf has returned a
        // callee, which implies it.
        const EuInstr *call = b.lastEu;
        return b.kind == SC_FLOW_CALL_COND || isPredicated(call) ||
               (backward && call->condCode != 0 && call->condCode != 7) ||
               bitSet(caller->functionBits, callee);
    }

    HRESULT forward(const ULONG *boundary);
    HRESULT backward(const ULONG *boundary);
    void start(const ULONG *boundary, bool backward);
};

// Marks all records pending and resets the entry and exit sets, but leaves each C alone, so the
// caller must have given C its starting value. The boundary goes to function 0 alone: to its entry
// when going forward, to its exit when going backward.
void Solve::start(const ULONG *boundary, bool backwardSolve)
{
    for (ULONG k = 0; k < orderCount; ++k) {
        if (!usable(order[k]))
            continue;
        ScFunctionDf *df = fn(order[k])->df;
        for (ULONG i = 0; i < df->recordCount; ++i) {
            df->records[i].pending = 1;
            df->records[i].deferred = 0;
        }
        p->init(df->entry, n);
        p->init(df->exit, n);
    }
    if (usable(0))
        memcpy(backwardSolve ? fn(0)->df->exit : fn(0)->df->entry, boundary, n * sizeof(ULONG));
}

HRESULT Solve::forward(const ULONG *boundary)
{
    start(boundary, false);
    // A function that is finished can be marked again by a later one, so the passes repeat until a
    // full one finds nothing pending.
    for (bool worked = true; worked;) {
        worked = false;
        for (ULONG k = 0; k < orderCount; ++k) {
            if (!usable(order[k]))
                continue;
            ScFunction *f = fn(order[k]);
            ScFunctionDf *df = f->df;
            for (;;) {
                ScDfBlock *x = nullptr;
                // The search restarts at the first record each time, so records early in the
                // solver order win. Deferred ones are taken only when nothing else in the function
                // is pending.
                for (ULONG i = 0; i < df->recordCount && x == nullptr; ++i)
                    if (df->records[i].pending && !df->records[i].deferred)
                        x = &df->records[i];
                for (ULONG i = 0; i < df->recordCount && x == nullptr; ++i)
                    if (df->records[i].pending)
                        x = &df->records[i];
                if (x == nullptr)
                    break;
                // The flag is cleared before the work, so that a block that is its own successor
                // can mark itself again below.
                x->pending = x->deferred = 0;
                worked = true;
                ScBlock *blk = scValidBlock(f, x->block);
                if (blk == nullptr)
                    continue;
                // Block 0 is the function's entry. What the calling blocks pass on is gathered
                // into df->entry, which is not reset between visits, and then becomes the block's
                // starting value.
                if (x->block == 0) {
                    eachCaller(
                        f, [&](ScFunction *, ScBlock &, ScDfBlock *r) { p->transfer(df->entry, x, r, n); });
                    memcpy(t, df->entry, n * sizeof(ULONG));
                } else {
                    p->init(t, n);
                }
                for (ULONG s = 0; s < SC_MAX_PREDECESSORS && blk->pred[s] != -1; ++s) {
                    ScBlock *pb = scValidBlock(f, blk->pred[s]);
                    ScDfBlock *r = scDfRecordOf(f, blk->pred[s]);
                    if (pb == nullptr || r == nullptr)
                        continue;
                    LONG callee = -1;
                    if (ScFunction *cf = scDfCalleeOf(ctx, *pb, &callee)) {
                        // A predecessor that ends in a call delivers the callee's exit set instead
                        // of its own solution.
                        p->meet(t, cf->df->exit, x, n);
                        // Around the call: what the calling block itself passes on.
                        if (mayBypass(f, *pb, callee, false))
                            p->transfer(t, x, r, n);
                    } else {
                        p->transfer(t, x, r, n);
                    }
                }
                // An unchanged solution marks nothing, and this is what lets the iteration come to
                // rest.
                if (!store(x->c, t, n))
                    continue;
                // The budget counts changes, not visits, so only a solve that keeps changing runs
                // out of it.
                if (budget-- == 0)
                    return E_FAIL;
                for (LONG s : blk->succ)
                    markBlock(f, s);
                LONG callee = -1;
                if (ScFunction *cf = scDfCalleeOf(ctx, *blk, &callee)) {
                    // The callee's entry depends on this block's solution, so its records are
                    // looked at again.
                    markAll(cf);
                    // In a function that calls itself, the record of block 2 waits until the other
                    // pending ones are done.
                    if (cf == f)
                        if (ScDfBlock *r2 = scDfRecordOf(f, 2))
                            r2->deferred = 1;
                }
                // Block 1 is the function's exit. Its solution goes into df->exit, which the
                // successors of each calling block read, so those are marked in the callers.
                if (x->block == 1) {
                    p->meet(df->exit, x->c, x, n);
                    eachCaller(f, [&](ScFunction *caller, ScBlock &cb, ScDfBlock *) {
                        for (LONG s : cb.succ)
                            markBlock(caller, s);
                    });
                }
            }
        }
    }
    return S_OK;
}

HRESULT Solve::backward(const ULONG *boundary)
{
    start(boundary, true);
    for (bool worked = true; worked;) {
        worked = false;
        for (ULONG k = 0; k < orderCount; ++k) {
            if (!usable(order[k]))
                continue;
            ScFunction *f = fn(order[k]);
            ScFunctionDf *df = f->df;
            for (;;) {
                ScDfBlock *x = nullptr;
                for (ULONG i = 0; i < df->recordCount && x == nullptr; ++i)
                    if (df->records[i].pending)
                        x = &df->records[i];
                if (x == nullptr)
                    break;
                x->pending = 0;
                worked = true;
                ScBlock *blk = scValidBlock(f, x->block);
                if (blk == nullptr)
                    continue;
                if (x->block == 1) {
                    // Control returns to the end of the calling block, so the C of each caller's
                    // block flows into this function's exit set.
                    eachCaller(f,
                               [&](ScFunction *, ScBlock &, ScDfBlock *r) { p->meet(df->exit, r->c, x, n); });
                    memcpy(t, df->exit, n * sizeof(ULONG));
                } else {
                    p->init(t, n);
                }
                for (LONG s : blk->succ) {
                    ScBlock *sb = scValidBlock(f, s);
                    ScDfBlock *r = scDfRecordOf(f, s);
                    if (sb == nullptr || r == nullptr)
                        continue;
                    LONG callee = -1;
                    if (ScFunction *cf = scDfCalleeOf(ctx, *sb, &callee)) {
                        // The calling block's own reads and writes come
                        // before the callee's entry.
                        memcpy(tmp, cf->df->entry, n * sizeof(ULONG));
                        if (mayBypass(f, *sb, callee, true))
                            p->meet(tmp, r->c, x, n);
                        // The copy keeps the calling block's own A and B but takes the value
                        // behind the call as its C. The transfer then applies the block's local
                        // effects on top of the callee's entry, and the real record stays
                        // unchanged.
                        ScDfBlock via = *r;
                        via.c = tmp;
                        p->transfer(t, x, &via, n);
                    } else {
                        p->transfer(t, x, r, n);
                    }
                }
                if (!store(x->c, t, n))
                    continue;
                if (budget-- == 0)
                    return E_FAIL;
                // Going backward, the predecessors are the readers of this block's solution.
                for (ULONG s = 0; s < SC_MAX_PREDECESSORS && blk->pred[s] != -1; ++s)
                    markBlock(f, blk->pred[s]);
                LONG callee = -1;
                // The callee's exit reads this block's C, so its records are marked again.
                if (ScFunction *cf = scDfCalleeOf(ctx, *blk, &callee))
                    markAll(cf);
                if (x->block == 0) {
                    // C is the value at the end of block 0; passing the record as its own source
                    // puts the block's local effects on top and gives the value at the function's
                    // entry.
                    p->transfer(df->entry, x, x, n);
                    eachCaller(f, [&](ScFunction *caller, ScBlock &cb, ScDfBlock *) {
                        // The blocks before a call read the callee's entry set through it, so they
                        // are marked, not the calling block.
                        for (ULONG s = 0; s < SC_MAX_PREDECESSORS && cb.pred[s] != -1; ++s)
                            markBlock(caller, cb.pred[s]);
                    });
                }
            }
        }
    }
    return S_OK;
}

HRESULT runSolve(ScContext *ctx, LONG problem, const LONG *order, ULONG orderCount, ULONG items,
                 const ULONG *boundary, bool backward)
{
    const ScDfProblem *p = problemOf(ctx, problem);
    if (p == nullptr || ctx->work == nullptr)
        return E_UNEXPECTED;
    const ULONG n = scSetWords(items);
    void *mem = nullptr;
    // One allocation holds both t and tmp, each with a spare word, so its size is above zero even
    // for an empty set.
    if (scAlloc(&mem, 2 * (n + 1) * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    // The two extra per function stand for its entry and exit sets.
    ULONGLONG records = 0;
    for (ULONG k = 0; k < orderCount; ++k)
        if (order[k] >= 0 && static_cast<ULONG>(order[k]) < ctx->functionCount &&
            ctx->work->functions[order[k]].df != nullptr)
            records += ctx->work->functions[order[k]].df->recordCount + 2;
    // If bits move one way only, a set of so many items can change at most that many times, so the
    // product bounds a solve that ends. Ten items and one function of 5 records give 11 * 8 + 16 =
    // 104 changes.
    Solve s{ctx,
            p,
            order,
            orderCount,
            n,
            static_cast<ULONG *>(mem),
            static_cast<ULONG *>(mem) + n + 1,
            (static_cast<ULONGLONG>(items) + 1) * (records + 1) + 16};
    const HRESULT hr = backward ? s.backward(boundary) : s.forward(boundary);
    scFree(&mem, ctx->options);
    return hr;
}

} // namespace

ScDfBlock *scDfRecordOf(ScFunction *f, LONG block)
{
    if (f == nullptr || f->df == nullptr || f->df->records == nullptr || block < 0)
        return nullptr;
    ScFunctionDf *df = f->df;
    // Records sit in solver order; the block's own word in dfWords keeps its
    // record's position for a constant-time lookup.
    if (static_cast<ULONG>(block) < f->blockCapacity) {
        const LONG at = f->blocks[block].dfWords[0];
        // The stored position is only a hint: it may stem from an earlier order of the records, so
        // it counts only if the record there names this block.
        if (at >= 0 && static_cast<ULONG>(at) < df->recordCount && df->records[at].block == block)
            return &df->records[at];
    }
    // The scan finds the record when the hint does not fit.
    for (ULONG i = 0; i < df->recordCount; ++i)
        if (df->records[i].block == block)
            return &df->records[i];
    return nullptr;
}

HRESULT scDfSolveForward(ScContext *ctx, LONG problem, const LONG *order, ULONG orderCount, ULONG items,
                         const ULONG *boundary)
{
    return runSolve(ctx, problem, order, orderCount, items, boundary, false);
}

HRESULT scDfSolveBackward(ScContext *ctx, LONG problem, const LONG *order, ULONG orderCount, ULONG items,
                          const ULONG *boundary)
{
    return runSolve(ctx, problem, order, orderCount, items, boundary, true);
}

// Solves backward over the caller's own records, with A and B filled in beforehand and C as the
// result. Calls are not followed: a block that ends in one is handled like any other. The boundary
// applies at the predecessors of stopBlock.
HRESULT scDfSolveLocal(ScContext *ctx, ULONG function, ScDfBlock *records, ULONG count, ULONG items,
                       const ULONG *boundary, LONG stopBlock)
{
    ScFunction *f = scFunctionAt(ctx, function);
    // Only the presence of the problem table is checked; the work below is done by scDfInitZero
    // and scDfTransfer0 directly.
    if (problemOf(ctx, 0) == nullptr)
        return E_UNEXPECTED;
    if (f == nullptr || records == nullptr)
        return S_OK;
    const ULONG n = scSetWords(items);
    void *mem = nullptr;
    if (scAlloc(&mem, (n + 1) * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG *t = static_cast<ULONG *>(mem);
    // scDfRecordOf cannot serve here, since it searches the function's records and not this array.
    auto recordOf = [&](LONG block) -> ScDfBlock * {
        for (ULONG i = 0; i < count; ++i)
            if (records[i].block == block)
                return &records[i];
        return nullptr;
    };
    const ScBlock *stop = scValidBlock(f, stopBlock);
    for (ULONG i = 0; i < count; ++i)
        records[i].pending = 1;
    // The same bound as in runSolve, without entry and exit sets: 32 items and 4 records allow 33
    // * 5 + 16 = 181 changes.
    ULONGLONG budget = (static_cast<ULONGLONG>(items) + 1) * (count + 1) + 16;
    HRESULT hr = S_OK;
    for (;;) {
        ScDfBlock *x = nullptr;
        for (ULONG i = 0; i < count && x == nullptr; ++i)
            if (records[i].pending)
                x = &records[i];
        if (x == nullptr)
            break;
        x->pending = 0;
        const ScBlock *blk = scValidBlock(f, x->block);
        if (blk == nullptr)
            continue;
        scDfInitZero(t, n);
        bool leadsToStop = false;
        // With an invalid stopBlock this loop does not run, and the boundary is not used.
        for (ULONG s = 0; stop != nullptr && s < SC_MAX_PREDECESSORS && stop->pred[s] != -1; ++s)
            leadsToStop = leadsToStop || stop->pred[s] == x->block;
        if (leadsToStop)
            memcpy(t, boundary, n * sizeof(ULONG));
        // Successors without a record in the array add nothing, so the solve stays within the
        // region handed in.
        for (LONG s : blk->succ)
            if (ScDfBlock *r = recordOf(s))
                scDfTransfer0(t, x, r, n);
        if (!store(x->c, t, n))
            continue;
        if (budget-- == 0) {
            hr = E_FAIL;
            break;
        }
        for (ULONG s = 0; s < SC_MAX_PREDECESSORS && blk->pred[s] != -1; ++s) {
            const LONG pb = blk->pred[s];
            const ScBlock *pblk = scValidBlock(f, pb);
            // Block 0 and the blocks that end a loop or a rep get their first visit, since all
            // records start pending, but a change in a successor does not mark them again.
            if (pb == 0 || pblk == nullptr || pblk->kind == SC_FLOW_ENDLOOP || pblk->kind == SC_FLOW_ENDREP)
                continue;
            if (ScDfBlock *r = recordOf(pb))
                r->pending = 1;
        }
    }
    scFree(&mem, ctx->options);
    return hr;
}

// ---- Orders and records ---------------------------------------------------------

HRESULT scDfOrderFunctions(ScContext *ctx)
{
    ScWork *w = ctx->work;
    const ULONG n = ctx->functionCount;
    // Having no functions is not an error; the zero count keeps the drivers' loops from running.
    if (w == nullptr || w->functions == nullptr || n == 0) {
        if (w != nullptr)
            w->functionOrderCount = 0;
        return S_OK;
    }
    // The array is allocated once and reused by later calls, so it must still hold functionCount
    // entries then.
    if (w->functionOrder == nullptr) {
        void *mem = nullptr;
        if (scAlloc(&mem, n * sizeof(LONG), ctx) != S_OK)
            return E_OUTOFMEMORY;
        w->functionOrder = static_cast<LONG *>(mem);
    }
    for (ULONG i = 0; i < n; ++i)
        w->functions[i].workFlag = 0;
    ULONG count = 0;
    // The walk starts at function 0, so functions that no call reaches from there are not in the
    // order and are not solved.
    const HRESULT hr = scCallGraphPostorder(ctx, 0, w->functionOrder, &count);
    if (hr != S_OK)
        return hr;
    // Callers first: the postorder reversed.
    for (ULONG i = 0; i < count / 2; ++i) {
        // A postorder of 2, 1, 0 becomes 0, 1, 2, so in a call graph without cycles a callee's
        // entry is fed before its blocks are visited.
        const LONG t = w->functionOrder[i];
        w->functionOrder[i] = w->functionOrder[count - 1 - i];
        w->functionOrder[count - 1 - i] = t;
    }
    for (ULONG i = 0; i < n; ++i)
        w->functions[i].workFlag = 0;
    w->functionOrderCount = count;
    return S_OK;
}

// Gives the function one record per live block in solver order and sets of the given word count.
// Each call rebuilds the records, so positions and set pointers from an earlier call no longer
// hold.
HRESULT scDfPrepareFunction(ScContext *ctx, ULONG function, bool backward, ULONG words)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || f->df == nullptr || f->blocks == nullptr)
        return S_OK;
    ScFunctionDf *df = f->df;
    // Every valid block that is not removed gets a record.
    ULONG blocks = 0;
    scEachValidBlock(f, [&](ULONG, ScBlock &b) {
        if (!(b.flags & SC_BLOCK_REMOVED))
            ++blocks;
    });
    if (blocks > df->recordCapacity) {
        // The old records are freed and not copied, as all of them are filled again below. The
        // capacity drops to 0 first, so a failed allocation does not leave a stale size.
        scFreeTyped(&df->records, ctx->options);
        df->recordCapacity = 0;
        void *mem = nullptr;
        if (scAlloc(&mem, blocks * sizeof(ScDfBlock), ctx) != S_OK)
            return E_OUTOFMEMORY;
        df->records = static_cast<ScDfBlock *>(mem);
        df->recordCapacity = blocks;
    }
    // (12 x records + 8) x words bytes, in 64 bits: a size the arena cannot
    // hold is a shortage, never a wrapped size.
    const ULONGLONG bytes = (12ull * blocks + 8ull) * words;
    if (bytes > 0x7FFFFFF0ull)
        return E_OUTOFMEMORY;
    if (bytes > df->setBytes || df->sets == nullptr) {
        scFreeTyped(&df->sets, ctx->options);
        df->setBytes = 0;
        void *mem = nullptr;
        // An empty size is raised to 4, so the pointer is not null afterwards.
        if (scAlloc(&mem, static_cast<ULONG>(bytes != 0 ? bytes : 4), ctx) != S_OK)
            return E_OUTOFMEMORY;
        df->sets = static_cast<ULONG *>(mem);
        df->setBytes = static_cast<ULONG>(bytes);
    }
    memset(df->sets, 0, static_cast<size_t>(bytes));
    // Reverse postorder (forward) or reversed preorder (backward) from the
    // entry, then the blocks the entry does not reach.
    void *orderMem = nullptr;
    if (scAlloc(&orderMem, (blocks + 1) * SC_ORDER_RECORD_WORDS * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG *walk = static_cast<ULONG *>(orderMem);
    // The walk uses this flag to know where it has been, so leftovers from another walk would hide
    // blocks from it.
    scEachValidBlock(f, [](ULONG, ScBlock &b) { b.flags &= ~SC_BLOCK_VISITED; });
    ULONG walked = 0;
    const HRESULT hr = backward ? scDfsPreorder(ctx, function, 0, walk, blocks, &walked)
                                : scDfsPostorder(ctx, function, 0, walk, blocks, &walked);
    if (hr != S_OK) {
        scFree(&orderMem, ctx->options);
        return hr;
    }
    df->recordCount = 0;
    // Reading the walk from its end reverses it.
    for (ULONG i = walked; i-- > 0;) {
        const LONG b = static_cast<LONG>(walk[SC_ORDER_RECORD_WORDS * i]);
        if (!(f->blocks[b].flags & SC_BLOCK_REMOVED) && df->recordCount < blocks)
            df->records[df->recordCount++].block = b;
    }
    // The walk left its flag on the blocks it reached, so exactly the others are added here. The
    // flags may be cleared only after this loop.
    scEachValidBlock(f, [&](ULONG b, ScBlock &blk) {
        if (!(blk.flags & (SC_BLOCK_VISITED | SC_BLOCK_REMOVED)) && df->recordCount < blocks)
            df->records[df->recordCount++].block = static_cast<LONG>(b);
    });
    scEachValidBlock(f, [](ULONG, ScBlock &b) { b.flags &= ~SC_BLOCK_VISITED; });
    scFree(&orderMem, ctx->options);
    df->entry = df->sets;
    df->exit = df->sets + words;
    df->firstBlockSet = df->sets + 2 * words;
    for (ULONG i = 0; i < df->recordCount; ++i) {
        ScDfBlock &r = df->records[i];
        // The sets of a record lie side by side. With 4 words a set, record 2 has its A at word 24
        // after firstBlockSet, its B at 28 and its C at 32.
        r.a = df->firstBlockSet + (3 * i) * words;
        r.b = r.a + words;
        r.c = r.b + words;
        r.pending = r.deferred = 0;
        // This position is the hint that scDfRecordOf tries first.
        f->blocks[r.block].dfWords[0] = static_cast<LONG>(i);
    }
    return S_OK;
}

// ---- Partial-redundancy and copy drivers -------------------------------------------

namespace
{

// The sets a driver reads and writes for one problem.
struct DriverRow {
    LONG problem;
    bool copies;   // copy sets, else partial-redundancy sets
    LONG a;        // local set copied into A
    LONG b;        // into B (-2: set 3 AND set 2)
    LONG result;   // set the solution goes to
    bool entrySet; // problem 1: (C AND A) OR B
};
// The set numbers fix an order of calls: problem 1 writes set 2, which problem 2 reads, and
// problem 3 needs both set 2 and set 3. Problem 4 reads set 5, which none of these rows writes.
constexpr DriverRow kRows[] = {
    {1, false, 0, 1, 2, true},  {2, false, 0, 2, 3, false}, {3, false, 1, -2, 4, false},
    {4, false, 1, 5, 6, false}, {5, true, 0, 1, 2, false},
};

// The sets of a block are packed one after another, so index 3 with 2 words a set starts at word
// 6. Null means that the block has no sets of this kind.
ULONG *blockSet(const ScBlock &b, bool copies, LONG index, ULONG words)
{
    ULONG *base = static_cast<ULONG *>(copies ? b.copySets : b.preSets);
    return base != nullptr ? base + index * words : nullptr;
}

HRESULT drive(ScContext *ctx, LONG problem, bool backward)
{
    const ScDfProblem *p = problemOf(ctx, problem);
    if (p == nullptr)
        return E_UNEXPECTED;
    const DriverRow *row = nullptr;
    for (const DriverRow &r : kRows)
        if (r.problem == problem)
            row = &r;
    ScWork *w = ctx->work;
    // Problems 1 and 4 run backward and the others forward; asking for the wrong direction is
    // refused before anything is changed.
    if (row == nullptr || w == nullptr || (problem == 1 || problem == 4) != backward)
        return E_UNEXPECTED;
    const ULONG items = row->copies ? w->copyCount : w->exprCount;
    // With nothing to track, the blocks' sets are left as they are.
    if (items == 0)
        return S_OK;
    const ULONG n = scSetWords(items);
    HRESULT hr = scDfOrderFunctions(ctx);
    for (ULONG k = 0; hr == S_OK && k < w->functionOrderCount; ++k)
        hr = scDfPrepareFunction(ctx, static_cast<ULONG>(w->functionOrder[k]), backward, n);
    if (hr != S_OK)
        return hr;
    for (ULONG k = 0; k < w->functionOrderCount; ++k) {
        ScFunction *f = &w->functions[w->functionOrder[k]];
        for (ULONG i = 0; i < f->df->recordCount; ++i) {
            ScDfBlock &r = f->df->records[i];
            // The starting values come first, so a block without sets keeps them in A and B, and C
            // begins where the solver expects it.
            p->init(r.a, n);
            p->init(r.b, n);
            p->init(r.c, n);
            const ScBlock &b = f->blocks[r.block];
            if (const ULONG *a = blockSet(b, row->copies, row->a, n))
                memcpy(r.a, a, n * sizeof(ULONG));
            if (row->b == -2) {
                // B is overwritten only when both sets are there.
                const ULONG *s3 = blockSet(b, false, 3, n), *s2 = blockSet(b, false, 2, n);
                if (s3 != nullptr && s2 != nullptr)
                    for (ULONG j = 0; j < n; ++j)
                        r.b[j] = s3[j] & s2[j];
            } else if (const ULONG *bs = blockSet(b, row->copies, row->b, n)) {
                memcpy(r.b, bs, n * sizeof(ULONG));
            }
        }
    }
    void *mem = nullptr;
    if (scAlloc(&mem, (n + 1) * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG *boundary = static_cast<ULONG *>(mem);
    (problem == 2 ? scDfInitOnes : scDfInitZero)(boundary, n);
    if (problem == 3 && w->functions[0].blocks != nullptr) {
        // Earliest at the main function's entry.
        const ScBlock &entry = w->functions[0].blocks[0];
        // If the entry block has no sets, the boundary stays all zero.
        const ULONG *s3 = blockSet(entry, false, 3, n), *s2 = blockSet(entry, false, 2, n);
        for (ULONG j = 0; j < n; ++j)
            boundary[j] = s3 != nullptr && s2 != nullptr ? s3[j] & s2[j] : 0;
    }
    hr = backward ? scDfSolveBackward(ctx, problem, w->functionOrder, w->functionOrderCount, items, boundary)
                  : scDfSolveForward(ctx, problem, w->functionOrder, w->functionOrderCount, items, boundary);
    scFree(&mem, ctx->options);
    // After a failed solve the result sets are not written, so no partial solution reaches the
    // blocks.
    if (hr != S_OK)
        return hr;
    for (ULONG k = 0; k < w->functionOrderCount; ++k) {
        ScFunction *f = &w->functions[w->functionOrder[k]];
        for (ULONG i = 0; i < f->df->recordCount; ++i) {
            const ScDfBlock &r = f->df->records[i];
            ULONG *out = blockSet(f->blocks[r.block], row->copies, row->result, n);
            if (out == nullptr)
                continue;
            // The backward solution holds at the block's end, and the entry form brings it to the
            // start: C 0110, A 0011 and B 1000 give 0010 | 1000 = 1010.
            for (ULONG j = 0; j < n; ++j)
                out[j] = row->entrySet ? (r.c[j] & r.a[j]) | r.b[j] : r.c[j];
        }
    }
    return S_OK;
}

} // namespace

// Takes the forward problems 2, 3 and 5; others give E_UNEXPECTED.
HRESULT scDfSolve(ScContext *ctx, LONG problem)
{
    return drive(ctx, problem, false);
}

// Takes the backward problems 1 and 4; others give E_UNEXPECTED.
HRESULT scDfSolveAlt(ScContext *ctx, LONG problem)
{
    return drive(ctx, problem, true);
}
