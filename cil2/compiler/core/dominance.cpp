// Dominators, post-dominators and dominance frontiers of a function's
// blocks by the iterative intersection over a postorder, and the list of
// analyses the pipeline releases after the steps that invalidate them.
#include "compiler/core/dominance.h"

#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"

#include <cstring>
#include <initializer_list>

namespace
{

// Strips the parentheses around the third column of an analysis entry: applied to (a, b) it leaves
// a, b, which then fills the initializer list below.
#define SC_ANALYSIS_STEPS(...) __VA_ARGS__

// Per analysis: the steps after which its results no longer hold.
bool invalidates(ScAnalysis analysis, ScStep step)
{
    using enum ScStep;
    // The cases come from the analysis list, one per entry, each searching its own steps. An
    // analysis added to passes.def is therefore covered here without a change.
    switch (analysis) {
#define SC_ANALYSIS(slot, routine, invalidatedBy)                                                            \
    case ScAnalysis::slot:                                                                                   \
        for (ScStep s : std::initializer_list<ScStep>{SC_ANALYSIS_STEPS invalidatedBy})                       \
            if (s == step)                                                                                   \
                return true;                                                                                 \
        return false;
#include "compiler/core/passes.def"
    case ScAnalysis::count:
        break;
    }
    return false;
}

#undef SC_ANALYSIS_STEPS

ULONG bitOf(ScAnalysis analysis)
{
    // The value is a shift count, so held has room for 32 analyses; value 1, for example, gives
    // the mask 2.
    return 1u << static_cast<ULONG>(analysis);
}

// The function's held record, made when missing (the array covers every
// function of the shader).
ScDominance *recordOf(ScContext *ctx, ULONG function)
{
    ScWork *w = ctx->work;
    if (function >= w->dominanceCount) {
        // Sized for all functions at once so that later calls rarely grow it: with 5 functions,
        // asking for number 2 makes 5 records.
        const ULONG count = ctx->functionCount > function ? ctx->functionCount : function + 1;
        ScDominance *grown = nullptr;
        if (scAllocZeroedArray(ctx, &grown, count) != S_OK)
            return nullptr;
        // The byte copy hands the node pointers over to the new array. The old array is then freed
        // without its nodes, which now belong to the copies.
        if (w->dominance != nullptr)
            std::memcpy(grown, w->dominance, w->dominanceCount * sizeof(ScDominance));
        scFreeTyped(&w->dominance, ctx->options);
        w->dominance = grown;
        w->dominanceCount = count;
    }
    // The pointer holds only until the array grows or is released, so it must not be kept across
    // calls that may do either.
    return &w->dominance[function];
}

void dropDominators(ScContext *ctx, ULONG function)
{
    ScWork *w = ctx->work;
    ScDominance &d = w->dominance[function];
    // A record can exist for a number beyond the current function count. Its nodes are still freed
    // below, but there are no blocks to reset.
    if (function < ctx->functionCount && w->functions != nullptr) {
        ScFunction *fn = &w->functions[function];
        // The block fields point into the two arrays freed below, so they are cleared over the
        // whole block capacity, not just for reached blocks.
        for (ULONG b = 0; fn->blocks != nullptr && b < fn->blockCapacity; ++b) {
            fn->blocks[b].idom = -1;
            fn->blocks[b].domChildren = nullptr;
            fn->blocks[b].frontier = nullptr;
        }
    }
    scFreeTyped(&d.children, ctx->options);
    scFreeTyped(&d.frontier, ctx->options);
    d.held &= ~bitOf(ScAnalysis::dominators);
}

void dropPostDominators(ScContext *ctx, ULONG function)
{
    ScWork *w = ctx->work;
    // Post-dominators own no nodes; their whole result is ipdom on the blocks, so resetting it and
    // clearing the bit releases them.
    if (function < ctx->functionCount && w->functions != nullptr) {
        ScFunction *fn = &w->functions[function];
        for (ULONG b = 0; fn->blocks != nullptr && b < fn->blockCapacity; ++b)
            fn->blocks[b].ipdom = -1;
    }
    w->dominance[function].held &= ~bitOf(ScAnalysis::postDominators);
}

// Immediate dominators by the iterative intersection: order holds count
// blocks in postorder (post[] their numbers, -1 outside) from root;
// forEachPred(b, visit) names the edges into b. dom[] receives the results,
// -1 for the root and the blocks not reached.
template <typename Preds>
void intersectDominators(const LONG *order, ULONG count, const LONG *post, LONG root, LONG *dom, Preds forEachPred)
{
    // The root is its own dominator during the iteration. That marks it as processed for its
    // neighbours and gives every climb in intersect a place to end.
    dom[root] = root;
    // A dominator has a higher postorder number than the blocks below it, so whichever side has
    // the lower number climbs. With post[a] 1 and post[b] 3, a moves up first, and the two meet at
    // the nearest common dominator.
    auto intersect = [&](LONG a, LONG b) {
        while (a != b) {
            while (post[a] < post[b])
                a = dom[a];
            while (post[b] < post[a])
                b = dom[b];
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        // Walking the postorder backwards visits the root first and each block after the one it
        // was discovered from, so at least one predecessor already has a value, even in the first
        // pass.
        for (ULONG i = count; i-- > 0;) {
            const LONG b = order[i];
            if (b == root)
                continue;
            LONG d = -1;
            forEachPred(b, [&](LONG p) {
                // Predecessors outside the walk (post negative) or without a value yet (dom -1)
                // are left out. The first usable one seeds d, and the rest are intersected into
                // it.
                if (post[p] >= 0 && dom[p] >= 0)
                    d = d < 0 ? p : intersect(p, d);
            });
            if (d != dom[b]) {
                dom[b] = d;
                changed = true;
            }
        }
    }
    // The self-link served only the iteration; callers climb dom until it is negative, and would
    // loop forever on a root that names itself.
    dom[root] = -1;
}

// The walk both analyses start from: the blocks the entry reaches in
// postorder, and the edges between them as lists per target block.
struct Walk {
    ScContext *ctx;
    ScFunction *fn;
    ULONG n = 0;
    // Edges are pairs in pred: for edge e, pred[2e] is the source block and pred[2e + 1] the next
    // edge into the same target, with -1 ending the list. predHead gives the first edge per
    // target.
    LONG *order = nullptr, *post = nullptr, *stack = nullptr, *predHead = nullptr, *pred = nullptr;
    ULONG *stackSlot = nullptr;
    LONG *dom = nullptr; // per block
    ULONG count = 0;     // blocks reached

    // Sized by capacity rather than by blocks in use, so a block number indexes every array
    // directly.
    Walk(ScContext *c, ScFunction *f) : ctx(c), fn(f), n(f->blockCapacity) {}
    ~Walk()
    {
        const ScOptions *o = ctx->options;
        scFreeTyped(&order, o);
        scFreeTyped(&post, o);
        scFreeTyped(&stack, o);
        scFreeTyped(&stackSlot, o);
        scFreeTyped(&predHead, o);
        scFreeTyped(&pred, o);
        scFreeTyped(&dom, o);
    }
    // The destructor frees the arrays, so a copy would free them a second time.
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    HRESULT run()
    {
        HRESULT hr = scAllocZeroedArray(ctx, &order, n);
        if (hr == S_OK)
            hr = scAllocZeroedArray(ctx, &post, n);
        if (hr == S_OK)
            hr = scAllocZeroedArray(ctx, &stack, n);
        if (hr == S_OK)
            hr = scAllocZeroedArray(ctx, &stackSlot, n);
        if (hr == S_OK)
            hr = scAllocZeroedArray(ctx, &predHead, n);
        // A block has at most three flow successors and an edge takes two entries, hence six per
        // block: 10 blocks need 60. The product is formed in 64 bits so that it cannot wrap.
        if (hr == S_OK)
            hr = scAllocZeroedArray(ctx, &pred, 6 * static_cast<ULONGLONG>(n));
        if (hr == S_OK)
            hr = scAllocZeroedArray(ctx, &dom, n);
        // Without a valid entry block this returns S_OK with count 0, and the arrays still hold
        // zeros instead of -1. Callers must check count before they read dom or post.
        if (hr != S_OK || scValidBlock(fn, 0) == nullptr)
            return hr;
        for (ULONG b = 0; b < n; ++b)
            post[b] = predHead[b] = dom[b] = -1;
        // Postorder by an explicit stack; post[b] -2 marks blocks on it.
        ULONG sp = 0, predCount = 0;
        stack[sp] = 0;
        stackSlot[sp++] = 0;
        post[0] = -2;
        while (sp != 0) {
            const LONG b = stack[sp - 1];
            LONG succ[3];
            ULONG slots[3];
            const ULONG k = scFlowSuccessors(fn, b, succ, slots);
            // stackSlot is the next successor to try. The successors are fetched again on each
            // return to the block, so the flow edges must not change during the walk.
            if (stackSlot[sp - 1] < k) {
                const LONG t = succ[stackSlot[sp - 1]++];
                // The edge is stored before the visited test, so back edges and edges to finished
                // blocks are recorded too, each exactly once.
                pred[2 * predCount] = b; // the edge b -> t
                pred[2 * predCount + 1] = predHead[t];
                predHead[t] = static_cast<LONG>(predCount++);
                if (post[t] == -1) {
                    // Marking at the push keeps a block from being stacked twice, which is why n
                    // stack entries suffice.
                    post[t] = -2;
                    stack[sp] = t;
                    stackSlot[sp++] = 0;
                }
                continue;
            }
            // A block is numbered once all its successors are done. For the chain 0, 2, 1 the
            // numbers are post[1] = 0, post[2] = 1 and post[0] = 2, and order is 1, 2, 0.
            post[b] = static_cast<LONG>(count);
            order[count++] = b;
            --sp;
        }
        return S_OK;
    }
};

} // namespace

ULONG scFlowSuccessors(const ScFunction *fn, LONG b, LONG out[3], ULONG slot[3])
{
    ScFunction *f = const_cast<ScFunction *>(fn);
    const ScBlock &blk = f->blocks[b];
    ULONG n = 0;
    for (ULONG k = 0; k < 2; ++k)
        if (scValidBlock(f, blk.succ[k]) != nullptr) {
            // The results are packed while slot keeps the origin: if only succ[1] is valid, out[0]
            // is that block, slot[0] is 1 and the count is 1.
            out[n] = blk.succ[k];
            slot[n++] = k;
        }
    // A return leads to the exit block. The exit itself is excluded so that it gets no edge to
    // itself.
    if (b != 1 && blk.lastEu != nullptr && blk.lastEu->opcode == EU_BLR) {
        out[n] = 1;
        slot[n++] = 2;
    }
    return n;
}

HRESULT scComputeDominators(ScContext *ctx, ULONG function)
{
    if (ctx == nullptr || ctx->work == nullptr || function >= ctx->functionCount)
        return E_INVALIDARG;
    ScDominance *d = recordOf(ctx, function);
    if (d == nullptr)
        return E_OUTOFMEMORY;
    // Earlier results go before the new computation starts, so a failure further down leaves the
    // function with none instead of outdated ones.
    dropDominators(ctx, function);
    ScFunction *fn = &ctx->work->functions[function];
    Walk walk(ctx, fn);
    HRESULT hr = walk.run();
    ScDomChild *children = nullptr;
    LONG *childHead = nullptr, *frontierHead = nullptr, *pairs = nullptr;
    ULONG pairCount = 0, pairCapacity = 0;
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &children, walk.n);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &childHead, walk.n);
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &frontierHead, walk.n);
    const ULONG count = hr == S_OK ? walk.count : 0;
    if (hr == S_OK) {
        for (ULONG b = 0; b < walk.n; ++b)
            childHead[b] = frontierHead[b] = -1;
        const LONG *pred = walk.pred, *predHead = walk.predHead;
        LONG *idom = walk.dom;
        intersectDominators(walk.order, count, walk.post, 0, idom, [&](LONG x, auto visit) {
            for (LONG e = predHead[x]; e >= 0; e = pred[2 * e + 1])
                visit(pred[2 * e]);
        });
        // The tree: each block pushed onto its dominator's children in postorder.
        for (ULONG i = 0; i < count; ++i) {
            const LONG b = walk.order[i];
            if (idom[b] >= 0) {
                // A block has one immediate dominator and so sits in one child list, which lets a
                // single node per block, indexed by block number, serve the whole tree.
                children[b] = ScDomChild{b, nullptr};
                children[b].next = childHead[idom[b]] >= 0 ? &children[childHead[idom[b]]] : nullptr;
                childHead[idom[b]] = b;
            }
        }
        // Dominance frontiers: from each predecessor of a join up to the
        // join's immediate dominator, as pairs {join, next} first.
        for (ULONG i = 0; hr == S_OK && i < count; ++i) {
            const LONG b = walk.order[i];
            if (predHead[b] < 0 || pred[2 * predHead[b] + 1] < 0)
                continue; // fewer than two incoming edges
            for (LONG e = predHead[b]; hr == S_OK && e >= 0; e = pred[2 * e + 1]) {
                // Each block climbed through dominates a predecessor of b but does not strictly
                // dominate b, so b belongs to its frontier. In a diamond 0 to 2 and 3, both to 4,
                // the climb from 2 records 4 at block 2 and stops at 0, the idom of 4.
                for (LONG r = pred[2 * e]; hr == S_OK && r >= 0 && r != idom[b]; r = idom[r]) {
                    const LONG h = frontierHead[r];
                    // Joins are handled one at a time, so b at the head of the list means an
                    // earlier predecessor came through here. That climb also covered everything
                    // above, so this one can end.
                    if (h >= 0 && pairs[2 * h] == b)
                        break; // recorded from this join already
                    if (pairCount + 2 > pairCapacity) {
                        void *a = pairs;
                        if (scGrowArray(sizeof(LONG), pairCapacity < 64 ? 64 : pairCapacity, ctx, &a,
                                        &pairCapacity) != S_OK) {
                            // The failure code also ends the two enclosing loops through their
                            // conditions, and control reaches the common cleanup.
                            hr = E_OUTOFMEMORY;
                            break;
                        }
                        pairs = static_cast<LONG *>(a);
                    }
                    // Nodes are linked by index, not by address, because growing may move the
                    // array. With pairCount 6 the new node is number 3, stored at pairs[6] and
                    // pairs[7].
                    frontierHead[r] = static_cast<LONG>(pairCount / 2);
                    pairs[pairCount++] = b;
                    pairs[pairCount++] = h;
                }
            }
        }
    }
    // The pairs become the held nodes.
    ScDomChild *frontier = nullptr;
    if (hr == S_OK)
        hr = scAllocZeroedArray(ctx, &frontier, pairCount / 2);
    if (hr == S_OK) {
        // The node count is final now, so the indices can become pointers into an array that no
        // longer moves.
        for (ULONG k = 0; k < pairCount / 2; ++k)
            frontier[k] = ScDomChild{pairs[2 * k], pairs[2 * k + 1] >= 0 ? &frontier[pairs[2 * k + 1]] : nullptr};
        for (ULONG b = 0; b < walk.n; ++b) {
            ScBlock &blk = fn->blocks[b];
            // With count 0 the walk left dom zeroed, and reading it would name block 0 as
            // everyone's dominator; -1 is written instead.
            blk.idom = walk.dom != nullptr && count != 0 ? walk.dom[b] : -1;
            blk.domChildren = childHead[b] >= 0 ? &children[childHead[b]] : nullptr;
            blk.frontier = frontierHead[b] >= 0 ? &frontier[frontierHead[b]] : nullptr;
        }
        d->children = children;
        d->frontier = frontier;
        d->held |= bitOf(ScAnalysis::dominators);
        // The record owns both arrays from here on. Clearing the locals keeps the cleanup below,
        // which runs on success and failure alike, from freeing them.
        children = frontier = nullptr;
    }
    const ScOptions *o = ctx->options;
    scFreeTyped(&children, o);
    scFreeTyped(&frontier, o);
    scFreeTyped(&childHead, o);
    scFreeTyped(&frontierHead, o);
    scFreeTyped(&pairs, o);
    return hr;
}

HRESULT scComputePostDominators(ScContext *ctx, ULONG function)
{
    if (ctx == nullptr || ctx->work == nullptr || function >= ctx->functionCount)
        return E_INVALIDARG;
    ScDominance *d = recordOf(ctx, function);
    if (d == nullptr)
        return E_OUTOFMEMORY;
    dropPostDominators(ctx, function);
    ScFunction *fn = &ctx->work->functions[function];
    Walk walk(ctx, fn);
    const HRESULT hr = walk.run();
    if (hr != S_OK)
        return hr;
    // The walk's buffers are used again for the reversed walk. Its order and numbers are
    // overwritten, while the edge lists stay intact and drive the new walk.
    LONG *post = walk.post, *order = walk.order, *stack = walk.stack, *predHead = walk.predHead,
         *pred = walk.pred;
    ULONG *stackSlot = walk.stackSlot;
    // Towards the exit block, by the same intersection over the reversed
    // edges of the blocks the entry reaches.
    if (walk.count != 0 && scValidBlock(fn, 1) != nullptr && post[1] >= 0) {
        for (ULONG b = 0; b < walk.n; ++b)
            post[b] = -1;
        ULONG sp = 0, rcount = 0;
        stack[sp] = 1;
        // Here stackSlot holds the next incoming edge instead of a successor position. The end
        // marker -1 passes through the unsigned type and is cast back when read.
        stackSlot[sp++] = static_cast<ULONG>(predHead[1]);
        post[1] = -2;
        while (sp != 0) {
            const LONG b = stack[sp - 1];
            const LONG e = static_cast<LONG>(stackSlot[sp - 1]);
            if (e >= 0) {
                // The position advances before anything is pushed, so coming back to b continues
                // with its next edge.
                stackSlot[sp - 1] = static_cast<ULONG>(pred[2 * e + 1]);
                const LONG t = pred[2 * e];
                if (post[t] == -1) {
                    post[t] = -2;
                    stack[sp] = t;
                    stackSlot[sp++] = static_cast<ULONG>(predHead[t]);
                }
                continue;
            }
            // Blocks with no way to the exit are never numbered; they keep post -1, are ignored by
            // the intersection and end with ipdom -1.
            post[b] = static_cast<LONG>(rcount);
            order[rcount++] = b;
            --sp;
        }
        // In the reversed graph a block's predecessors are its flow successors, and the root is
        // the exit, block 1.
        intersectDominators(order, rcount, post, 1, walk.dom, [&](LONG x, auto visit) {
            LONG succ[3];
            ULONG slots[3];
            const ULONG k = scFlowSuccessors(fn, x, succ, slots);
            for (ULONG j = 0; j < k; ++j)
                visit(succ[j]);
        });
        for (ULONG b = 0; b < walk.n; ++b)
            fn->blocks[b].ipdom = walk.dom[b];
    }
    // The analysis counts as held even if the exit was not reached; -1 on every block is then the
    // result.
    d->held |= bitOf(ScAnalysis::postDominators);
    return S_OK;
}

bool scAnalysisHeld(const ScContext *ctx, ScAnalysis analysis, ULONG function)
{
    const ScWork *w = ctx != nullptr ? ctx->work : nullptr;
    return w != nullptr && function < w->dominanceCount && (w->dominance[function].held & bitOf(analysis));
}

void scReleaseAnalysis(ScContext *ctx, ScAnalysis analysis)
{
    ScWork *w = ctx != nullptr ? ctx->work : nullptr;
    if (w == nullptr || w->dominance == nullptr)
        return;
    bool any = false;
    for (ULONG f = 0; f < w->dominanceCount; ++f) {
        if (w->dominance[f].held & bitOf(analysis)) {
            // Any analysis other than dominators takes the post-dominator path, so a further one
            // in the list needs a branch of its own here.
            if (analysis == ScAnalysis::dominators)
                dropDominators(ctx, f);
            else
                dropPostDominators(ctx, f);
        }
        // Read after the drop, so it tells whether another analysis is still held for some
        // function; the array may go only when none is.
        any = any || w->dominance[f].held != 0;
    }
    if (!any) {
        scFreeTyped(&w->dominance, ctx->options);
        w->dominanceCount = 0;
    }
}

bool scStepInvalidates(ScStep step, ScAnalysis analysis)
{
    return invalidates(analysis, step);
}

void scInvalidateAnalyses(ScContext *ctx, ScStep step)
{
    if (ctx == nullptr || ctx->work == nullptr || ctx->work->dominance == nullptr)
        return;
    // A release may free the whole record array in the middle of this loop; scReleaseAnalysis
    // tests for that itself, so the remaining rounds do nothing.
    for (ULONG a = 0; a < static_cast<ULONG>(ScAnalysis::count); ++a)
        if (invalidates(static_cast<ScAnalysis>(a), step))
            scReleaseAnalysis(ctx, static_cast<ScAnalysis>(a));
}
