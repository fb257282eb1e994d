// The call graph: block arrays and edge storage per function, the edges of
// every call, and the analysis of recursion, call depth and reachability.
// Calls come from application tokens, so the graph may hold cycles and chains
// of any shape: every walk uses explicit, bounded work lists and visits each
// function or edge a bounded number of times.
#include "compiler/core/call_graph.h"

#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/work_tables.h"

#include <string.h>

namespace
{

ULONG rowWords(ULONG functions)
{
    return (functions + 31) / 32;
}

void setBit(ULONG *row, ULONG bit)
{
    if (row != nullptr)
        row[bit / 32] |= 1u << (bit % 32);
}

// Working arrays of the analysis, one allocation.
struct Work {
    ScContext *ctx;
    void *mem;
    LONG *queue;  // worklists
    LONG *index;  // Tarjan: discovery index, -1 unvisited
    LONG *low;    // Tarjan: lowest index reachable
    LONG *stack;  // Tarjan: component stack
    LONG *cursor; // depth-first walk: function and next edge, two words per level
    UCHAR *onStack;
    UCHAR *inCycle; // in a component with a cycle

    HRESULT take(ULONG n)
    {
        const ULONG bytes = n * (5 * sizeof(LONG) + 2 * sizeof(LONG) + 2);
        if (n > 0x00FFFFFFu || scAlloc(&mem, bytes, ctx) != S_OK)
            return E_OUTOFMEMORY;
        LONG *p = static_cast<LONG *>(mem);
        queue = p;
        index = p + n;
        low = p + 2 * n;
        stack = p + 3 * n;
        cursor = p + 4 * n; // 2n words
        onStack = reinterpret_cast<UCHAR *>(p + 6 * n);
        inCycle = onStack + n;
        return S_OK;
    }
    void release() { scFree(&mem, ctx->options); }
};

ScCallEdge *edgeAt(ScWork *w, LONG e)
{
    return e >= 0 && static_cast<ULONG>(e) < w->callEdgeCount ? &w->callEdges[e] : nullptr;
}

bool validFunction(const ScContext *ctx, LONG f)
{
    return f >= 0 && static_cast<ULONG>(f) < ctx->functionCount;
}

// Components with a cycle among the functions reachable from the main
// program (iterative Tarjan). A component is cyclic when it holds more than
// one function or a function that calls itself.
void findCycles(ScContext *ctx, Work &k)
{
    ScWork *w = ctx->work;
    ScFunction *fs = w->functions;
    const ULONG n = ctx->functionCount;
    for (ULONG i = 0; i < n; ++i) {
        k.index[i] = -1;
        k.onStack[i] = 0;
        k.inCycle[i] = 0;
    }
    LONG next = 0;
    ULONG sp = 0;    // component stack
    ULONG depth = 0; // walk levels
    k.cursor[0] = 0;
    k.cursor[1] = fs[0].callees;
    k.index[0] = k.low[0] = next++;
    k.stack[sp++] = 0;
    k.onStack[0] = 1;
    depth = 1;
    while (depth > 0) {
        LONG v = k.cursor[2 * (depth - 1)];
        LONG &e = k.cursor[2 * (depth - 1) + 1];
        if (ScCallEdge *edge = edgeAt(w, e)) {
            e = edge->next;
            LONG u = edge->function;
            if (!validFunction(ctx, u))
                continue;
            if (u == v)
                k.inCycle[v] = 1;
            if (k.index[u] < 0) {
                k.index[u] = k.low[u] = next++;
                k.stack[sp++] = u;
                k.onStack[u] = 1;
                k.cursor[2 * depth] = u;
                k.cursor[2 * depth + 1] = fs[u].callees;
                ++depth;
            } else if (k.onStack[u] && k.index[u] < k.low[v]) {
                k.low[v] = k.index[u];
            }
            continue;
        }
        // v is done: close its component when it is the root.
        --depth;
        if (depth > 0) {
            LONG parent = k.cursor[2 * (depth - 1)];
            if (k.low[v] < k.low[parent])
                k.low[parent] = k.low[v];
        }
        if (k.low[v] == k.index[v]) {
            ULONG first = sp;
            while (first > 0 && k.stack[first - 1] != v)
                --first;
            if (first > 0)
                --first;
            const bool cyclic = sp - first > 1 || k.inCycle[v];
            for (ULONG i = first; i < sp; ++i) {
                k.onStack[k.stack[i]] = 0;
                k.inCycle[k.stack[i]] = cyclic ? 1 : 0;
            }
            sp = first;
        }
    }
}

// The deep-call flag on every caller of f, and on all of theirs.
void markCallers(ScContext *ctx, Work &k, LONG f, UCHAR *queued)
{
    ScWork *w = ctx->work;
    if (queued[f])
        return; // its callers are marked already
    queued[f] = 1;
    ULONG head = 0, tail = 0;
    k.queue[tail++] = f;
    while (head < tail) {
        LONG g = k.queue[head++];
        for (LONG e = w->functions[g].callers; ScCallEdge *edge = edgeAt(w, e); e = edge->next) {
            LONG c = edge->function;
            if (!validFunction(ctx, c))
                continue;
            w->functions[c].flags |= SC_FUNC_DEEP_CALLS;
            if (!queued[c]) {
                queued[c] = 1;
                k.queue[tail++] = c;
            }
        }
    }
}

// Shared by both callee walks: explicit stack of (function, next edge).
HRESULT callGraphWalk(ScContext *ctx, ULONG start, LONG *list, ULONG *count, bool post)
{
    ScWork *w = ctx->work;
    const ULONG n = ctx->functionCount;
    if (w == nullptr || w->functions == nullptr || start >= n || list == nullptr || count == nullptr)
        return E_INVALIDARG;
    ScFunction *fs = w->functions;
    if (fs[start].workFlag)
        return S_OK;
    void *mem = nullptr;
    if (scAlloc(&mem, 2 * n * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    LONG *stack = static_cast<LONG *>(mem);
    ULONG depth = 0;
    auto enter = [&](LONG f) {
        fs[f].workFlag = 1;
        if (!post && *count < n)
            list[(*count)++] = f;
        stack[2 * depth] = f;
        stack[2 * depth + 1] = fs[f].callees;
        ++depth;
    };
    enter(static_cast<LONG>(start));
    while (depth > 0) {
        LONG &e = stack[2 * (depth - 1) + 1];
        if (ScCallEdge *edge = edgeAt(w, e)) {
            e = edge->next;
            if (validFunction(ctx, edge->function) && !fs[edge->function].workFlag && !(post && edge->dead))
                enter(edge->function);
            continue;
        }
        --depth;
        if (post && *count < n)
            list[(*count)++] = stack[2 * depth];
    }
    scFree(&mem, ctx->options);
    return S_OK;
}

} // namespace

HRESULT scLinkCallSites(ScContext *ctx)
{
    ScWork *w = ctx->work;
    ScFunction *fs = w->functions;
    const ULONG n = ctx->functionCount;
    w->lowestRecursionDepth = 0xFFFFFFFFu;
    if (fs == nullptr || n == 0)
        return S_OK;
    // Edges of every call to a label that exists.
    const bool sm4 = scIsSm4(ctx);
    for (ULONG f = 0; f < n; ++f) {
        fs[f].workFlag = 0;
        for (IlInstr *i = fs[f].firstIl; i != nullptr; i = i->next) {
            const ULONG op = i->opcode;
            const bool call = sm4 ? (op == IL_OP_SM4_CALL || op == IL_OP_SM4_CALLC)
                                  : (op == IL_OP_CALL || op == IL_OP_CALLNZ);
            if (call) {
                LONG callee = scFindFunctionByLabel(ctx, scIlCallLabel(i));
                if (callee >= 0 &&
                    scAddCallEdge(ctx, static_cast<LONG>(f), callee, static_cast<LONG>(i->block),
                                  static_cast<LONG>(i->block)) != S_OK)
                    return E_OUTOFMEMORY;
            }
            if (i == fs[f].lastIl)
                break;
        }
    }
    Work k{ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (k.take(n) != S_OK) {
        scResetCallGraph(ctx);
        return E_OUTOFMEMORY;
    }
    // Reachability, and the smallest depth of each function (breadth first).
    for (ULONG f = 0; f < n; ++f) {
        fs[f].flags &= ~(SC_FUNC_REACHABLE | SC_FUNC_RECURSIVE);
        fs[f].minDepth = 0xFFFFFFFFu;
        fs[f].maxDepth = 0;
    }
    ULONG head = 0, tail = 0;
    fs[0].flags |= SC_FUNC_REACHABLE;
    fs[0].minDepth = 0;
    k.queue[tail++] = 0;
    while (head < tail) {
        LONG f = k.queue[head++];
        for (LONG e = fs[f].callees; ScCallEdge *edge = edgeAt(w, e); e = edge->next) {
            LONG c = edge->function;
            if (!validFunction(ctx, c) || (fs[c].flags & SC_FUNC_REACHABLE))
                continue;
            fs[c].flags |= SC_FUNC_REACHABLE;
            fs[c].minDepth = fs[f].minDepth + 1;
            k.queue[tail++] = c;
        }
    }
    // Recursion: functions on a call cycle; each caller's bit set names
    // the recursive functions it calls.
    findCycles(ctx, k);
    tail = 0;
    for (ULONG f = 0; f < n; ++f) {
        if (!(fs[f].flags & SC_FUNC_REACHABLE))
            continue;
        if (k.inCycle[f]) {
            fs[f].flags |= SC_FUNC_RECURSIVE;
            fs[f].maxDepth = 0xFFFFFFFFu;
            k.queue[tail++] = static_cast<LONG>(f);
        }
        for (LONG e = fs[f].callees; ScCallEdge *edge = edgeAt(w, e); e = edge->next)
            if (validFunction(ctx, edge->function) && k.inCycle[edge->function])
                setBit(fs[f].functionBits, static_cast<ULONG>(edge->function));
    }
    // Everything called below a cycle has an unbounded depth.
    head = 0;
    while (head < tail) {
        LONG f = k.queue[head++];
        for (LONG e = fs[f].callees; ScCallEdge *edge = edgeAt(w, e); e = edge->next) {
            LONG c = edge->function;
            if (validFunction(ctx, c) && fs[c].maxDepth != 0xFFFFFFFFu) {
                fs[c].maxDepth = 0xFFFFFFFFu;
                k.queue[tail++] = c;
            }
        }
    }
    // The largest depth of the rest: longest path from the main program over
    // what remains, which has no cycle (functions in topological order).
    LONG *pending = k.index; // calls from bounded callers not yet taken
    for (ULONG f = 0; f < n; ++f)
        pending[f] = 0;
    auto bounded = [&](LONG f) { return (fs[f].flags & SC_FUNC_REACHABLE) && fs[f].maxDepth != 0xFFFFFFFFu; };
    for (ULONG f = 0; f < n; ++f)
        if (bounded(static_cast<LONG>(f)))
            for (LONG e = fs[f].callees; ScCallEdge *edge = edgeAt(w, e); e = edge->next)
                if (validFunction(ctx, edge->function) && bounded(edge->function))
                    ++pending[edge->function];
    head = tail = 0;
    if (bounded(0) && pending[0] == 0)
        k.queue[tail++] = 0;
    while (head < tail) {
        LONG f = k.queue[head++];
        for (LONG e = fs[f].callees; ScCallEdge *edge = edgeAt(w, e); e = edge->next) {
            LONG c = edge->function;
            if (!validFunction(ctx, c) || !bounded(c))
                continue;
            if (fs[f].maxDepth + 1 > fs[c].maxDepth)
                fs[c].maxDepth = fs[f].maxDepth + 1;
            if (--pending[c] == 0)
                k.queue[tail++] = c;
        }
    }
    // Unreachable functions keep only their first and last node.
    for (ULONG f = 1; f < n; ++f) {
        ScFunction &fn = fs[f];
        if ((fn.flags & SC_FUNC_REACHABLE) || fn.firstIl == nullptr || fn.lastIl == nullptr ||
            fn.firstIl == fn.lastIl)
            continue;
        fn.firstIl->next = fn.lastIl;
        fn.lastIl->prev = fn.firstIl;
    }
    // Calls nested deeper than the limit make every caller above them depth-limited.
    UCHAR *queued = k.onStack;
    for (ULONG f = 0; f < n; ++f)
        queued[f] = 0;
    for (ULONG f = 0; f < n; ++f)
        if (fs[f].maxDepth > SC_MAX_CALL_DEPTH)
            markCallers(ctx, k, static_cast<LONG>(f), queued);
    // The smallest call depth at which a recursion starts.
    for (ULONG f = 0; f < n; ++f)
        if ((fs[f].flags & SC_FUNC_RECURSIVE) && fs[f].minDepth < w->lowestRecursionDepth)
            w->lowestRecursionDepth = fs[f].minDepth;
    // The edges served the analysis only.
    scResetCallGraph(ctx);
    k.release();
    return S_OK;
}

HRESULT scBuildCallGraph(ScContext *ctx)
{
    ScWork *w = ctx->work;
    ScFunction *fs = w->functions;
    const ULONG n = ctx->functionCount;
    if (fs == nullptr)
        return S_OK;
    // Blocks and per-function words. Arrays a previous build left are reused.
    for (ULONG i = 0; i < n; ++i) {
        ScFunction &f = fs[i];
        if (f.blocks == nullptr) {
            void *mem = nullptr;
            if (scAlloc(&mem, SC_FUNC_BLOCKS * sizeof(ScBlock), ctx) != S_OK) {
                for (ULONG j = 0; j < i; ++j)
                    if (fs[j].blockCapacity == 0)
                        scFreeTyped(&fs[j].blocks, ctx->options);
                return E_OUTOFMEMORY;
            }
            memset(mem, 0, SC_FUNC_BLOCKS * sizeof(ScBlock));
            f.blocks = static_cast<ScBlock *>(mem);
            f.blockCapacity = 0; // marks the array as this call's until the loop ends
        }
        f.flags &= ~SC_FUNC_DEEP_CALLS;
        f.minDepth = 0xFFFFFFFFu;
        f.maxDepth = 0;
        f.callers = f.callees = -1;
        f.workFlag = 0;
        f.returnPoint = nullptr;
        f.group = 0;
        f.df = &f.dfRecords[0];
        f.loopCounterSlot = -1;
        f.linkRegister = 0;
        f.returnsMarked = 0;
        f.ifConvertedRegions = 0;
        f.loopsFound = 0;
        f.blockCount = 0;
    }
    for (ULONG i = 0; i < n; ++i) {
        ScFunction &f = fs[i];
        if (f.blockCapacity == 0)
            f.blockCapacity = SC_FUNC_BLOCKS;
        scInitBlock(&f.blocks[0]);
        scInitBlock(&f.blocks[1]);
        for (ULONG b = 2; b < f.blockCapacity; ++b)
            f.blocks[b].flags &= ~SC_BLOCK_VALID;
    }
    // No edges yet; a single function has no call graph.
    w->callEdgeCount = 0;
    if (n < 2)
        return S_OK;
    // Edge array, the function bit matrix (a row per function), then the edges.
    void *edges = nullptr;
    const bool newEdges = w->callEdges == nullptr;
    if (newEdges) {
        if (scAlloc(&edges, 4 * n * sizeof(ScCallEdge), ctx) != S_OK)
            return E_OUTOFMEMORY;
        w->callEdges = static_cast<ScCallEdge *>(edges);
        w->callEdgeCapacity = 4 * n;
    }
    for (ULONG i = 0; i < n; ++i) {
        scFreeTyped(&fs[i].functionBits, ctx->options);
        void *row = nullptr;
        if (scAlloc(&row, rowWords(n) * sizeof(ULONG), ctx) != S_OK) {
            for (ULONG j = 0; j < i; ++j)
                scFreeTyped(&fs[j].functionBits, ctx->options);
            if (newEdges) {
                scFreeTyped(&w->callEdges, ctx->options);
                w->callEdgeCapacity = 0;
            }
            return E_OUTOFMEMORY;
        }
        memset(row, 0, rowWords(n) * sizeof(ULONG));
        fs[i].functionBits = static_cast<ULONG *>(row);
    }
    return scLinkCallSites(ctx);
}

void scResetCallGraph(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr)
        return;
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i)
        w->functions[i].callers = w->functions[i].callees = -1;
    w->callEdgeCount = 0;
}

void scReleaseIlBlocks(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr)
        return;
    for (ULONG i = 0; w->functions != nullptr && i < ctx->functionCount; ++i) {
        ScFunction &f = w->functions[i];
        for (ULONG b = 2; f.blocks != nullptr && b < f.blockCapacity && (f.blocks[b].flags & SC_BLOCK_VALID);
             ++b)
            f.blocks[b].flags &= ~SC_BLOCK_VALID;
    }
    scResetCallGraph(ctx);
}

HRESULT scCallGraphPreorder(ScContext *ctx, ULONG function, LONG *list, ULONG *count)
{
    return callGraphWalk(ctx, function, list, count, false);
}

HRESULT scCallGraphPostorder(ScContext *ctx, ULONG function, LONG *list, ULONG *count)
{
    return callGraphWalk(ctx, function, list, count, true);
}
