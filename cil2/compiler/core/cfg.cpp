// The control-flow graph over a function's EU blocks: edges from each
// block's last instruction, loop nesting, removal of unreachable blocks and
// the depth-first orders the solvers and schedulers walk. Branches may come
// from a malformed shader (targets anywhere, unbalanced loops): edges are
// made only between valid blocks and the loop stack never under- or overflows.
#include "compiler/core/blocks.h"

#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

namespace
{

// Valid blocks from 2 (the array ends at the first one that is not).

ULONG validBlocks(const ScFunction *f)
{
    ULONG n = 0;
    while (f->blocks != nullptr && 2 + n < f->blockCapacity && (f->blocks[2 + n].flags & SC_BLOCK_VALID))
        ++n;
    return n;
}

bool twoWay(LONG kind)
{
    switch (kind) {
    case SC_FLOW_IF_BOOL:
    case SC_FLOW_BRANCH:
    case SC_FLOW_IF_REG:
    case SC_FLOW_BREAK_BRANCH:
    case SC_FLOW_LOOP:
    case SC_FLOW_REP:
    case SC_FLOW_SWITCH:
    case SC_FLOW_TWO_WAY:
    case SC_FLOW_PRED_BRANCH:
        return true;
    default:
        return false;
    }
}

bool oneWay(LONG kind)
{
    switch (kind) {
    case SC_FLOW_ELSE:
    case SC_FLOW_ENDLOOP:
    case SC_FLOW_ENDREP:
    case SC_FLOW_BREAK:
    case SC_FLOW_CONTINUE:
    case SC_FLOW_SWITCH_BRANCH:
    case SC_FLOW_BREAK2:
    case SC_FLOW_END:
        return true;
    default:
        return false;
    }
}

enum class Order { Pre, Post, PredPre };

// One depth-first walk with an explicit stack of (block, next edge slot).
HRESULT dfs(ScContext *ctx, ULONG function, LONG start, ULONG *records, ULONG capacity, ULONG *count,
            Order order)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || count == nullptr || (records == nullptr && capacity != 0))
        return E_INVALIDARG;
    ScBlock *s = scValidBlock(f, start);
    if (s == nullptr || (s->flags & SC_BLOCK_VISITED))
        return S_OK;
    const ULONG slots = order == Order::PredPre ? SC_MAX_PREDECESSORS : 2;
    // Each block enters the stack once; the stack holds at most every block.
    void *mem = nullptr;
    if (scAlloc(&mem, 2 * f->blockCapacity * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    LONG *stack = static_cast<LONG *>(mem);
    ULONG depth = 0;
    auto emit = [&](LONG b) {
        if (*count < capacity)
            records[SC_ORDER_RECORD_WORDS * (*count)++] = static_cast<ULONG>(b);
    };
    auto enter = [&](LONG b) {
        f->blocks[b].flags |= SC_BLOCK_VISITED;
        if (order != Order::Post)
            emit(b);
        stack[2 * depth] = b;
        stack[2 * depth + 1] = 0;
        ++depth;
    };
    enter(start);
    while (depth > 0) {
        const LONG b = stack[2 * (depth - 1)];
        LONG &slot = stack[2 * (depth - 1) + 1];
        if (static_cast<ULONG>(slot) < slots) {
            const ScBlock &blk = f->blocks[b];
            LONG next = order == Order::PredPre ? blk.pred[slot] : blk.succ[slot];
            ++slot;
            ScBlock *nb = scValidBlock(f, next);
            if (nb != nullptr && !(nb->flags & SC_BLOCK_VISITED))
                enter(next);
            continue;
        }
        --depth;
        if (order == Order::Post)
            emit(b);
    }
    scFree(&mem, ctx->options);
    return S_OK;
}

} // namespace

LONG scBranchEdgeSlot(LONG kind)
{
    return twoWay(kind) ? 1 : oneWay(kind) ? 0 : -1;
}

void scRemovePredecessor(ScBlock *block, LONG pred)
{
    ULONG kept = 0;
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && block->pred[i] != -1; ++i)
        if (block->pred[i] != pred)
            block->pred[kept++] = block->pred[i];
    for (ULONG i = kept; i < SC_MAX_PREDECESSORS && block->pred[i] != -1; ++i)
        block->pred[i] = -1;
}

void scAddEdge(ULONG function, ScContext *ctx, LONG from, LONG to, ULONG slot)
{
    ScFunction *f = scFunctionAt(ctx, function);
    ScBlock *a = scValidBlock(f, from);
    ScBlock *b = scValidBlock(f, to);
    if (a == nullptr || b == nullptr || slot > 1)
        return;
    a->succ[slot] = to;
    for (LONG &p : b->pred)
        if (p == -1) {
            p = from;
            return;
        }
    // No room for one more predecessor: the list stays as it is (overwriting
    // an entry would hide an edge from the solvers) and the def-use build,
    // which needs every edge, fails.
    if (ctx->work != nullptr && ctx->work->buildFault == S_OK)
        ctx->work->buildFault = E_NOTIMPL;
}

void scUnlinkEntryFromExit(ULONG function, ScContext *ctx)
{
    ScFunction *f = scFunctionAt(ctx, function);
    ScBlock *entry = scValidBlock(f, 0);
    ScBlock *exit = scValidBlock(f, 1);
    if (entry == nullptr || exit == nullptr)
        return;
    entry->succ[1] = -1;
    scRemovePredecessor(exit, 0);
}

HRESULT scMarkReachableBlocks(ScContext *ctx, ULONG function, LONG block)
{
    ULONG none = 0;
    return dfs(ctx, function, block, nullptr, 0, &none, Order::Pre);
}

HRESULT scDfsPreorder(ScContext *ctx, ULONG function, LONG block, ULONG *records, ULONG capacity,
                      ULONG *count)
{
    return dfs(ctx, function, block, records, capacity, count, Order::Pre);
}

HRESULT scDfsPostorder(ScContext *ctx, ULONG function, LONG block, ULONG *records, ULONG capacity,
                       ULONG *count)
{
    return dfs(ctx, function, block, records, capacity, count, Order::Post);
}

HRESULT scDfsPredPreorder(ScContext *ctx, ULONG function, LONG block, ULONG *records, ULONG capacity,
                          ULONG *count)
{
    return dfs(ctx, function, block, records, capacity, count, Order::PredPre);
}

HRESULT scRemoveUnreachableBlocks(ScContext *ctx, ULONG function)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || f->blocks == nullptr)
        return S_OK;
    const ULONG n = validBlocks(f);
    for (ULONG b = 2; b < 2 + n; ++b)
        f->blocks[b].flags &= ~SC_BLOCK_VISITED;
    HRESULT hr = scMarkReachableBlocks(ctx, function, 2);
    if (hr != S_OK)
        return hr;
    ScWork *w = ctx->work;
    for (ULONG d = 2; d < 2 + n; ++d) {
        ScBlock &blk = f->blocks[d];
        if ((blk.flags & SC_BLOCK_VISITED) || (blk.flags & SC_BLOCK_REMOVED))
            continue;
        blk.flags |= SC_BLOCK_REMOVED;
        if (blk.kind == SC_FLOW_ENDLOOP || blk.kind == SC_FLOW_ENDREP)
            w->loopPresent = 0;
        if ((blk.kind == SC_FLOW_CALL || blk.kind == SC_FLOW_CALL_COND) && blk.lastEu != nullptr)
            for (LONG e = f->callees; e >= 0 && static_cast<ULONG>(e) < w->callEdgeCount;
                 e = w->callEdges[e].next)
                if (w->callEdges[e].block == static_cast<LONG>(d) &&
                    w->callEdges[e].function == blk.lastEu->targetBlock)
                    w->callEdges[e].dead = 1;
        for (LONG s : blk.succ)
            if (ScBlock *sb = scValidBlock(f, s))
                scRemovePredecessor(sb, static_cast<LONG>(d));
        // The list is finite, but a corrupted block range must not loop: at
        // most as many removals as the pool has nodes.
        for (ULONG guard = scPoolUsed(&ctx->euPool) + 1; blk.firstEu != nullptr && guard != 0; --guard) {
            EuInstr *node = blk.firstEu;
            const bool last = node == blk.lastEu;
            scRemoveEuInstr(static_cast<LONG>(function), node, ctx, &blk);
            if (last)
                break;
        }
        blk.firstEu = blk.lastEu = nullptr;
    }
    return S_OK;
}

HRESULT scOrderBlocks(ScContext *ctx, ULONG function)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr)
        return E_INVALIDARG;
    // The real blocks; the spare block after them takes no part.
    ULONG n = validBlocks(f);
    if (f->blockCount != 0 && f->blockCount < n)
        n = f->blockCount;
    if (n == 0)
        return S_OK;
    const LONG lastReal = static_cast<LONG>(n + 1);
    auto fallThrough = [&](LONG d) {
        if (d < lastReal)
            scAddEdge(function, ctx, d, d + 1, 0);
    };
    // The entry leads to the first real block.
    scAddEdge(function, ctx, 0, 2, 0);
    void *mem = nullptr;
    if (scAlloc(&mem, (n + 1) * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    LONG *stack = static_cast<LONG *>(mem);
    ULONG sp = 1;
    stack[0] = 0;
    f->loopsFound = 0;
    f->deepestLoop = 0;
    // A return leads to the function's last block when that block is the
    // one-instruction end of the program.
    LONG returnTo = 1;
    if (const ScBlock *lb = scValidBlock(f, lastReal))
        if (lb->kind == SC_FLOW_END && lb->firstEu != nullptr && lb->firstEu == lb->lastEu)
            returnTo = lastReal;
    // Edges of every block by its flow kind, and the loop tree.
    for (ULONG i = 2; i < 2 + n; ++i) {
        const LONG d = static_cast<LONG>(i);
        ScBlock &blk = f->blocks[d];
        const LONG header = stack[sp - 1];
        blk.loopDepth = sp - 1;
        blk.loopHeader = header;
        blk.loopNext = f->blocks[header].loopMembers;
        f->blocks[header].loopMembers = d;
        const LONG kind = blk.kind;
        const EuInstr *last = blk.lastEu;
        if (kind == SC_FLOW_RET) {
            scAddEdge(function, ctx, d, returnTo == d ? 1 : returnTo, 0);
            continue;
        }
        if (kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND || last == nullptr || last->target == nullptr) {
            fallThrough(d);
            continue;
        }
        if (twoWay(kind)) {
            fallThrough(d);
            scAddEdge(function, ctx, d, last->targetBlock, 1);
        } else if (oneWay(kind)) {
            scAddEdge(function, ctx, d, last->targetBlock, 0);
        } else {
            fallThrough(d);
        }
        if (kind == SC_FLOW_LOOP || kind == SC_FLOW_REP) {
            stack[sp++] = d; // at most one push per block: the stack holds n + 1
            ++f->loopsFound;
            if (sp - 1 > f->deepestLoop)
                f->deepestLoop = sp - 1;
        } else if ((kind == SC_FLOW_ENDLOOP || kind == SC_FLOW_ENDREP) && sp > 1) {
            --sp;
        } else if (kind == SC_FLOW_BREAK && sp > 1) {
            f->blocks[stack[sp - 1]].flags |= SC_BLOCK_LOOP_HAS_BREAK;
        }
    }
    // The first block without a successor leads to the exit.
    scFree(&mem, ctx->options);
    for (ULONG i = 2; i < 2 + n; ++i)
        if (f->blocks[i].succ[0] == -1 && f->blocks[i].succ[1] == -1) {
            scAddEdge(function, ctx, static_cast<LONG>(i), 1, 0);
            break;
        }
    // What the entry does not reach goes.
    return scRemoveUnreachableBlocks(ctx, function);
}
