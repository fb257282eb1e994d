// The allocation graph: nodes, sparse neighbour records, the pair sets that
// answer adjacency, and the operand questions of a register class that the
// allocators and the schedulers share.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/memory.h"
#include "compiler/regalloc/alloc_index.h"
#include "compiler/core/passes.h"

#include <string.h>

namespace
{

ULONGLONG pairKey(ULONG a, ULONG b)
{
    if (a > b) {
        const ULONG t = a;
        a = b;
        b = t;
    }
    return (static_cast<ULONGLONG>(a) << 32 | b) + 1;
}

ULONG pairSlot(ULONGLONG key, ULONG capacity)
{
    return static_cast<ULONG>((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

bool pairHas(const ScPairSet &s, ULONGLONG key)
{
    if (s.capacity == 0)
        return false;
    for (ULONG i = pairSlot(key, s.capacity);; i = (i + 1) & (s.capacity - 1)) {
        if (s.keys[i] == key)
            return true;
        if (s.keys[i] == 0)
            return false;
    }
}

void pairPut(ScPairSet &s, ULONGLONG key)
{
    ULONG i = pairSlot(key, s.capacity);
    while (s.keys[i] != 0 && s.keys[i] != key)
        i = (i + 1) & (s.capacity - 1);
    if (s.keys[i] == 0) {
        s.keys[i] = key;
        ++s.count;
    }
}

// Takes the pair out, moving later entries of its probe run back into the
// hole so that every key stays reachable from its home slot.
bool pairErase(ScPairSet &s, ULONGLONG key)
{
    if (s.capacity == 0)
        return false;
    const ULONG mask = s.capacity - 1;
    ULONG i = pairSlot(key, s.capacity);
    while (s.keys[i] != key) {
        if (s.keys[i] == 0)
            return false;
        i = (i + 1) & mask;
    }
    for (ULONG j = (i + 1) & mask; s.keys[j] != 0; j = (j + 1) & mask) {
        const ULONG home = pairSlot(s.keys[j], s.capacity);
        // The entry at j may fill the hole at i when its home lies cyclically outside (i, j].
        if (((j - home) & mask) >= ((j - i) & mask)) {
            s.keys[i] = s.keys[j];
            i = j;
        }
    }
    s.keys[i] = 0;
    --s.count;
    return true;
}

HRESULT pairInit(ScContext *ctx, ScPairSet &s, ULONG capacity)
{
    // The size in 64 bits: a table past what one allocation can hold is refused.
    const ULONGLONG bytes = static_cast<ULONGLONG>(capacity) * sizeof(ULONGLONG);
    void *mem = nullptr;
    if (bytes > 0x7FFFFFF0ull || scAlloc(&mem, static_cast<ULONG>(bytes), ctx) != S_OK)
        return E_OUTOFMEMORY;
    s.keys = static_cast<ULONGLONG *>(mem);
    memset(s.keys, 0, static_cast<size_t>(bytes));
    s.capacity = capacity;
    s.count = 0;
    return S_OK;
}

// An empty set: the table kept from an earlier build, or a new one.
HRESULT pairReset(ScContext *ctx, ScPairSet &s)
{
    if (s.keys == nullptr)
        return pairInit(ctx, s, 64);
    memset(s.keys, 0, s.capacity * sizeof(ULONGLONG));
    s.count = 0;
    return S_OK;
}

// Adds the pair; *added tells whether it was new. Grows at half load.
HRESULT pairAdd(ScContext *ctx, ScPairSet &s, ULONGLONG key, bool *added)
{
    *added = false;
    if (pairHas(s, key))
        return S_OK;
    if ((s.count + 1) * 2 > s.capacity) {
        if (s.capacity >= 0x40000000u)
            return E_OUTOFMEMORY;
        ScPairSet bigger{};
        if (pairInit(ctx, bigger, s.capacity * 2) != S_OK)
            return E_OUTOFMEMORY;
        for (ULONG i = 0; i < s.capacity; ++i)
            if (s.keys[i] != 0)
                pairPut(bigger, s.keys[i]);
        void *old = s.keys;
        scFree(&old, ctx->options);
        s = bigger;
    }
    pairPut(s, key);
    *added = true;
    return S_OK;
}

HRESULT pushEdge(ScContext *ctx, ScAllocGraph *g, ULONG from, ULONG to, LONG *head)
{
    if (g->edgeCount == g->edgeCapacity) {
        if (g->edgeCapacity >= SC_GRAPH_MAX_EDGES)
            return E_OUTOFMEMORY;
        const ULONG step = g->edgeCapacity < 256 ? 256 : g->edgeCapacity;
        if ((static_cast<ULONGLONG>(g->edgeCapacity) + step) * sizeof(ScGraphEdge) > 0x7FFFFFF0ull)
            return E_OUTOFMEMORY;
        void *edges = g->edges;
        if (scGrowArray(sizeof(ScGraphEdge), step, ctx, &edges, &g->edgeCapacity) != S_OK)
            return E_OUTOFMEMORY;
        g->edges = static_cast<ScGraphEdge *>(edges);
    }
    (void)from;
    ScGraphEdge &e = g->edges[g->edgeCount];
    e.to = to;
    e.next = *head;
    *head = static_cast<LONG>(g->edgeCount++);
    return S_OK;
}

HRESULT addPair(ScContext *ctx, ScAllocGraph *g, ULONG a, ULONG b, bool conflict)
{
    if (a == b || a >= g->nodeCount || b >= g->nodeCount)
        return S_OK;
    bool added = false;
    if (pairAdd(ctx, conflict ? g->conflicts : g->interference, pairKey(a, b), &added) != S_OK)
        return E_OUTOFMEMORY;
    if (!added)
        return S_OK;
    ScGraphNode &na = g->nodes[a], &nb = g->nodes[b];
    if (pushEdge(ctx, g, a, b, conflict ? &na.firstConflict : &na.firstEdge) != S_OK ||
        pushEdge(ctx, g, b, a, conflict ? &nb.firstConflict : &nb.firstEdge) != S_OK)
        return E_OUTOFMEMORY;
    if (!conflict) {
        ++na.degree;
        ++nb.degree;
    }
    return S_OK;
}

// Unlinks the record naming `to` from a node's chain.
void unlinkEdge(ScAllocGraph *g, LONG *head, ULONG to)
{
    for (LONG *at = head; *at >= 0; at = &g->edges[*at].next)
        if (g->edges[*at].to == to) {
            *at = g->edges[*at].next;
            return;
        }
}

} // namespace

HRESULT scAddInterference(ScContext *ctx, ScAllocGraph *graph, ULONG a, ULONG b)
{
    return addPair(ctx, graph, a, b, false);
}

HRESULT scAddConflict(ScContext *ctx, ScAllocGraph *graph, ULONG a, ULONG b)
{
    return addPair(ctx, graph, a, b, true);
}

void scRemoveConflict(ScAllocGraph *graph, ULONG a, ULONG b)
{
    if (a == b || a >= graph->nodeCount || b >= graph->nodeCount ||
        !pairErase(graph->conflicts, pairKey(a, b)))
        return;
    unlinkEdge(graph, &graph->nodes[a].firstConflict, b);
    unlinkEdge(graph, &graph->nodes[b].firstConflict, a);
}

bool scInterferes(const ScAllocGraph *graph, ULONG a, ULONG b)
{
    return a != b && pairHas(graph->interference, pairKey(a, b));
}

bool scConflicts(const ScAllocGraph *graph, ULONG a, ULONG b)
{
    return a != b && pairHas(graph->conflicts, pairKey(a, b));
}

HRESULT scBuildAllocNodes(ScContext *ctx, ScAllocGraph *graph)
{
    ScWork *w = ctx->work;
    graph->nodes = nullptr;
    const bool keep = graph->keepStorage != 0;
    if (!keep) {
        graph->edges = nullptr;
        graph->edgeCapacity = 0;
        graph->interference = ScPairSet{};
        graph->conflicts = ScPairSet{};
    }
    graph->edgeCount = 0;
    graph->colored = nullptr;
    graph->arrays = nullptr;
    graph->groupIndex = nullptr;
    graph->groupIndexCount = 0;
    graph->spilled = 0;
    graph->arrayMembers = 0;
    graph->keylessArray = 0;
    graph->arrayCount = 0;
    const ULONGLONG capacity = 2ull * graph->nodeCount;
    if (capacity == 0 || capacity > SC_GRAPH_MAX_NODES)
        return E_OUTOFMEMORY;
    graph->capacity = static_cast<ULONG>(capacity);
    void *mem = nullptr;
    HRESULT hr = scAlloc(&mem, static_cast<ULONG>(capacity * sizeof(ScGraphNode)), ctx);
    graph->nodes = static_cast<ScGraphNode *>(mem);
    if (hr == S_OK) {
        for (ULONG i = 0; i < graph->capacity; ++i) {
            ScGraphNode &n = graph->nodes[i];
            n = ScGraphNode{};
            n.color = -1;
            n.nextInArray = n.firstEdge = n.firstConflict = -1;
        }
        hr = pairReset(ctx, graph->interference);
    }
    if (hr == S_OK)
        hr = pairReset(ctx, graph->conflicts);
    if (hr == S_OK) {
        const ULONG words = scSetWords(graph->capacity);
        hr = scAlloc(&mem, words * sizeof(ULONG), ctx);
        graph->colored = static_cast<ULONG *>(mem);
        if (hr == S_OK)
            memset(graph->colored, 0, words * sizeof(ULONG));
    }
    const ULONG arrays = w->indexedRegs.used;
    if (hr == S_OK && w->currentClass == 0 && arrays != 0) {
        graph->arrayCount = arrays;
        hr = scAlloc(&mem, arrays * sizeof(ScArrayGroup), ctx);
        graph->arrays = static_cast<ScArrayGroup *>(mem);
        const ScIndexedArray *rec = static_cast<const ScIndexedArray *>(w->indexedRegs.data);
        for (ULONG i = 0; hr == S_OK && i < arrays; ++i)
            graph->arrays[i] = ScArrayGroup{-1, i, 0, -1, 0};
        for (ULONG i = 0; hr == S_OK && i < arrays; ++i) {
            if (!(rec[i].flags & 0x8u) || rec[i].arrayNumber >= arrays)
                continue;
            ScArrayGroup &g = graph->arrays[rec[i].arrayNumber];
            g.key = static_cast<LONG>(rec[i].key);
            if (g.key == -1) {
                g.keyless = 1;
                graph->keylessArray = 1;
            }
        }
    }
    if (hr != S_OK) {
        scFreeAllocNodes(graph, ctx);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT scFreeAllocNodes(ScAllocGraph *graph, ScContext *ctx)
{
    const ScOptions *o = ctx->options;
    scFreeTyped(&graph->nodes, o);
    scFreeTyped(&graph->edges, o);
    scFreeTyped(&graph->interference.keys, o);
    scFreeTyped(&graph->conflicts.keys, o);
    scFreeTyped(&graph->colored, o);
    scFreeTyped(&graph->arrays, o);
    scFreeTyped(&graph->groupIndex, o);
    graph->groupIndexCount = 0;
    graph->edgeCount = graph->edgeCapacity = 0;
    graph->interference.capacity = graph->conflicts.capacity = 0;
    graph->interference.count = graph->conflicts.count = 0;
    return S_OK;
}

void scClearAllocGraph(ScAllocGraph *graph, ScContext *ctx)
{
    if (!graph->keepStorage) {
        scFreeAllocNodes(graph, ctx);
        return;
    }
    const ScOptions *o = ctx->options;
    scFreeTyped(&graph->nodes, o);
    scFreeTyped(&graph->colored, o);
    scFreeTyped(&graph->arrays, o);
    scFreeTyped(&graph->groupIndex, o);
    graph->groupIndexCount = 0;
    graph->edgeCount = 0;
}

void scRemoveNode(ScAllocGraph *graph, ULONG node)
{
    ScGraphNode &n = graph->nodes[node];
    if (n.state & SC_NODE_REMOVED)
        return;
    scEachNeighbour(graph, node, false, [&](ULONG m) {
        ScGraphNode &x = graph->nodes[m];
        if (!(x.state & SC_NODE_REMOVED) && x.degree != 0)
            --x.degree;
    });
    n.state |= SC_NODE_REMOVED;
    n.degree = 0;
}

void scGroupNodesByComponent(const ScAllocGraph *graph, LONG out[4], ULONG groupId)
{
    for (ULONG p = 0; p < 4; ++p)
        out[p] = -1;
    if (const ULONGLONG *x = graph->groupIndex) {
        // The first entry of the id, then its members in node order (the last of a position stands).
        const ULONGLONG key = static_cast<ULONGLONG>(groupId) << 32;
        ULONG lo = 0, hi = graph->groupIndexCount;
        while (lo < hi) {
            const ULONG mid = lo + (hi - lo) / 2;
            if (x[mid] < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (; lo < graph->groupIndexCount && (x[lo] >> 32) == groupId; ++lo) {
            const ULONG i = static_cast<ULONG>(x[lo]);
            // Members that left their group since the index was built.
            if (!(graph->nodes[i].group & SC_GROUP_MEMBER))
                continue;
            out[(graph->nodes[i].group & SC_DEF_COMP_MASK) >> SC_DEF_COMP_SHIFT] = static_cast<LONG>(i);
        }
        return;
    }
    for (ULONG i = 0; i < graph->nodeCount; ++i) {
        const ULONG g = graph->nodes[i].group;
        if ((g & SC_GROUP_MEMBER) && scDefGroupId(g) == groupId)
            out[(g & SC_DEF_COMP_MASK) >> SC_DEF_COMP_SHIFT] = static_cast<LONG>(i);
    }
}

HRESULT scIndexGroupNodes(ScContext *ctx, ScAllocGraph *graph)
{
    scFreeGroupIndex(ctx, graph);
    ULONG count = 0;
    for (ULONG i = 0; i < graph->nodeCount; ++i)
        count += (graph->nodes[i].group & SC_GROUP_MEMBER) != 0;
    if (count == 0)
        return S_OK;
    void *mem = nullptr;
    if (scAlloc(&mem, count * sizeof(ULONGLONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONGLONG *x = static_cast<ULONGLONG *>(mem);
    ULONG n = 0;
    for (ULONG i = 0; i < graph->nodeCount; ++i)
        if (graph->nodes[i].group & SC_GROUP_MEMBER)
            x[n++] = static_cast<ULONGLONG>(scDefGroupId(graph->nodes[i].group)) << 32 | i;
    // Heap sort in place: the keys ascending.
    auto sift = [&](ULONG at, ULONG end) {
        for (ULONG c = 2 * at + 1; c < end; at = c, c = 2 * at + 1) {
            if (c + 1 < end && x[c + 1] > x[c])
                ++c;
            if (x[at] >= x[c])
                break;
            const ULONGLONG t = x[at];
            x[at] = x[c];
            x[c] = t;
        }
    };
    for (ULONG i = n / 2; i-- > 0;)
        sift(i, n);
    for (ULONG end = n; end-- > 1;) {
        const ULONGLONG t = x[0];
        x[0] = x[end];
        x[end] = t;
        sift(0, end);
    }
    graph->groupIndex = x;
    graph->groupIndexCount = n;
    return S_OK;
}

void scFreeGroupIndex(ScContext *ctx, ScAllocGraph *graph)
{
    scFreeTyped(&graph->groupIndex, ctx->options);
    graph->groupIndexCount = 0;
}

void scGetInstrClassRegs(const EuInstr *in, ULONG *present, ULONG regs[3], ULONG *dst, ScContext *ctx,
                         ULONG *hasDst, ULONG *runCount)
{
    const LONG want = ctx->work->currentClass == 1 ? EU_KIND_PREDICATE : EU_KIND_GENERAL;
    const ULONG op = in->opcode;
    *present = 0;
    const bool has[3] = {(op & EU_OP_HAS_SRC0) != 0, (op & EU_OP_HAS_SRC1) != 0, euHasSrc2(op)};
    for (ULONG i = 0; i < 3; ++i)
        if (has[i] && in->src[i].kind == want) {
            *present |= 1u << i;
            regs[i] = in->src[i].reg;
        }
    if (dst != nullptr)
        *hasDst = 0;
    if (((op & EU_OP_WRITES_DEST) || op == EU_ITMS) && in->dst.kind == want) {
        if (dst != nullptr)
            *dst = in->dst.reg;
        *hasDst = 1;
    }
    if (runCount != nullptr)
        *runCount = in->runCount;
}

void scSetDefUseSet(ScContext *ctx, ULONG regClass, LONG classWord)
{
    ScWork *w = ctx->work;
    if (w == nullptr || regClass >= SC_REG_CLASSES)
        return;
    ScDefUseSet &set = w->defUse[regClass];
    w->currentDefs = static_cast<ScDef *>(set.defs.storage);
    w->currentUses = static_cast<ScUse *>(set.uses.storage);
    w->currentWebs = static_cast<ScWeb *>(set.webs.storage);
    w->currentClass = classWord;
}

namespace
{

// The definition of reg that reaches a read by instr: the operand's cached
// link, else the first definition of reg (in index order, as the bucket
// chain holds them) with a use by instr. With the walk's reader index that
// costs the uses of instr alone; without it every use of every definition of
// reg is searched, which grows with the square of a long program.
LONG operandDef(ScContext *ctx, LONG slot, const EuInstr *instr, ULONG comp, ULONG reg)
{
    const ScDfRegIndex *x = scDfIndex(ctx);
    const ScDefUseSet *s = scCurrentSet(ctx);
    const bool linked = slot <= 2 && comp < 4 && instr->runCount == 0 &&
                        scDefAt(ctx, instr->src[slot].defLink[comp]) != nullptr &&
                        scUseAt(ctx, instr->src[slot].useLink[comp]) != nullptr;
    if (linked || x == nullptr || x->readerHeads == nullptr || x->useCount != s->useCount) {
        LONG def = -1, use = -1;
        return scFindOperandDef(ctx, slot, instr, comp, reg, &def, &use) ? def : -1;
    }
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    LONG best = -1;
    for (LONG u = x->readerHeads[scDfReaderHash(x, instr)]; u >= 0; u = x->readerNext[u]) {
        const LONG d = x->useDef[u];
        if (uses[u].instr == instr && d >= 0 && static_cast<ULONG>(d) < s->defCount && defs[d].reg == reg &&
            (best < 0 || d < best))
            best = d;
    }
    return best;
}

} // namespace

LONG scNodeOfOperand(ScContext *ctx, const EuInstr *instr, LONG slot, ULONG comp, ULONG reg)
{
    LONG def = -1;
    if (instr == nullptr)
        return -1;
    if (slot < 0 && scDfIndex(ctx) != nullptr)
        scDfEachOwnDef(ctx, reg, instr, [&](LONG d) {
            if (def < 0)
                def = d; // the first, as along the bucket chain
        });
    else if (slot < 0)
        def = scFindDefByInstr(ctx, reg, instr);
    else
        def = operandDef(ctx, slot, instr, comp, reg);
    const ScDef *d = scDefAt(ctx, def);
    const ScWeb *w = d != nullptr ? scWebAt(ctx, d->web) : nullptr;
    return w != nullptr ? static_cast<LONG>(w->node) : -1;
}

ScAllocIndex::ScAllocIndex(ScContext *ctx) : ctx_(ctx), scope_(ctx)
{
    hr_ = scope_.result() == S_OK ? S_OK : E_OUTOFMEMORY;
    ScDfRegIndex *x = hr_ == S_OK ? scDfIndex(ctx) : nullptr;
    if (x != nullptr && x->readerHeads == nullptr && scDfIndexReaders(ctx, &readers_) != S_OK)
        hr_ = E_OUTOFMEMORY;
}

ScAllocIndex::~ScAllocIndex()
{
    if (readers_ != nullptr)
        scDfIndexDropReaders(ctx_);
    scFree(&readers_, ctx_->options);
}
