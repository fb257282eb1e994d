// Colouring the temporaries: simplify (smallest degree first, lowest index on
// ties; when every degree is k or more the smallest cost / degree), then
// select from the stack with the colour choice of each kind of node.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/memory.h"
#include "compiler/dataflow/dataflow.h"

#include <string.h>

namespace
{

bool simplifiable(const ScGraphNode &n)
{
    return (n.group & SC_GROUP_ORDINARY_MASK) == 0 && !(n.state & SC_NODE_REMOVED);
}

// cost / degree as an unsigned ratio; degree 0 counts as the largest.
ULONG costRatio(const ScGraphNode &n)
{
    return n.degree == 0 ? 0xFFFFFFFFu : static_cast<ULONG>(n.cost) / n.degree;
}

ULONG degreeOf(const ScGraphNode &n)
{
    return n.degree;
}

// A binary min-heap of nodes keyed by (value, node), each node at most once
// and its place and key kept, so that a node whose degree drops moves in
// the heap instead of adding an entry: the heap never holds more than the
// nodes, and a comparison reads two keys.
template <ULONG (*Value)(const ScGraphNode &)> struct NodeHeap {
    ULONG *items = nullptr; // nodes, heap-ordered
    LONG *place = nullptr;  // per node: its index in items, -1 absent
    ULONGLONG *keys = nullptr;
    ULONG count = 0;
    const ScAllocGraph *g = nullptr;

    HRESULT init(ScContext *ctx, const ScAllocGraph *graph)
    {
        g = graph;
        void *mem = nullptr;
        const ULONG n = graph->capacity;
        if (scAlloc(&mem, n * (2 * sizeof(ULONG) + sizeof(ULONGLONG)), ctx) != S_OK)
            return E_OUTOFMEMORY;
        keys = static_cast<ULONGLONG *>(mem);
        items = reinterpret_cast<ULONG *>(keys + n);
        place = reinterpret_cast<LONG *>(items + n);
        for (ULONG i = 0; i < n; ++i)
            place[i] = -1;
        return S_OK;
    }
    void release(ScContext *ctx)
    {
        scFreeTyped(&keys, ctx->options);
        items = nullptr;
        place = nullptr;
        count = 0;
    }
    void put(ULONG at, ULONG n)
    {
        items[at] = n;
        place[n] = static_cast<LONG>(at);
    }
    void up(ULONG at)
    {
        const ULONG n = items[at];
        const ULONGLONG k = keys[n];
        while (at > 0 && keys[items[(at - 1) / 2]] > k) {
            put(at, items[(at - 1) / 2]);
            at = (at - 1) / 2;
        }
        put(at, n);
    }
    void down(ULONG at)
    {
        const ULONG n = items[at];
        const ULONGLONG k = keys[n];
        for (;;) {
            ULONG c = 2 * at + 1;
            if (c >= count)
                break;
            if (c + 1 < count && keys[items[c + 1]] < keys[items[c]])
                ++c;
            if (keys[items[c]] >= k)
                break;
            put(at, items[c]);
            at = c;
        }
        put(at, n);
    }
    void insert(ULONG n)
    {
        if (place[n] >= 0)
            return;
        keys[n] = static_cast<ULONGLONG>(Value(g->nodes[n])) << 32 | n;
        put(count++, n);
        up(count - 1);
    }
    // The node's value changed.
    void update(ULONG n)
    {
        const LONG at = place[n];
        if (at < 0)
            return;
        const ULONGLONG k = static_cast<ULONGLONG>(Value(g->nodes[n])) << 32 | n;
        if (k == keys[n])
            return;
        const bool less = k < keys[n];
        keys[n] = k;
        if (less)
            up(static_cast<ULONG>(at));
        else
            down(static_cast<ULONG>(at));
    }
    void erase(ULONG n)
    {
        const LONG at = place[n];
        if (at < 0)
            return;
        place[n] = -1;
        const ULONG last = items[--count];
        if (static_cast<ULONG>(at) == count)
            return;
        put(static_cast<ULONG>(at), last);
        up(static_cast<ULONG>(at));
        down(static_cast<ULONG>(place[last]));
    }
    LONG top() const { return count != 0 ? static_cast<LONG>(items[0]) : -1; }
};

HRESULT simplify(ScContext *ctx, ScAllocGraph *g, ULONG k, LONG *stack, ULONG count)
{
    NodeHeap<degreeOf> degrees;
    NodeHeap<costRatio> ratios;
    HRESULT hr = degrees.init(ctx, g);
    if (hr == S_OK)
        hr = ratios.init(ctx, g);
    // The cost ratios are read only when every node left has k neighbours
    // or more: the nodes whose degree dropped wait in a list and take their
    // new ratio then. Keys hold the node, so the heap's least is the same
    // whichever order its updates came in.
    ULONG *stale = nullptr; // the waiting nodes, then one mark byte per node
    UCHAR *waiting = nullptr;
    ULONG staleCount = 0;
    if (hr == S_OK) {
        void *mem = nullptr;
        hr = scAlloc(&mem, g->capacity * (sizeof(ULONG) + 1), ctx) == S_OK ? S_OK : E_OUTOFMEMORY;
        stale = static_cast<ULONG *>(mem);
        if (stale != nullptr) {
            waiting = reinterpret_cast<UCHAR *>(stale + g->capacity);
            memset(waiting, 0, g->capacity);
        }
    }
    for (ULONG n = 0; hr == S_OK && n < g->nodeCount; ++n)
        if (simplifiable(g->nodes[n])) {
            degrees.insert(n);
            ratios.insert(n);
        }
    for (ULONG pos = 0; hr == S_OK && pos < count; ++pos) {
        LONG pick = degrees.top();
        if (pick < 0)
            break;
        if (g->nodes[pick].degree >= k) {
            for (ULONG i = 0; i < staleCount; ++i) {
                ratios.update(stale[i]);
                waiting[stale[i]] = 0;
            }
            staleCount = 0;
            const LONG cheap = ratios.top();
            if (cheap >= 0)
                pick = cheap;
        }
        stack[pos] = pick;
        degrees.erase(static_cast<ULONG>(pick));
        ratios.erase(static_cast<ULONG>(pick));
        scRemoveNode(g, static_cast<ULONG>(pick));
        scEachNeighbour(g, static_cast<ULONG>(pick), false, [&](ULONG m) {
            if (simplifiable(g->nodes[m])) {
                degrees.update(m);
                if (!waiting[m]) {
                    waiting[m] = 1;
                    stale[staleCount++] = m;
                }
            }
        });
    }
    scFreeTyped(&stale, ctx->options);
    degrees.release(ctx);
    ratios.release(ctx);
    return hr;
}

ULONG groupPos(ULONG group)
{
    return (group & SC_DEF_COMP_MASK) >> SC_DEF_COMP_SHIFT;
}

struct Marks {
    ULONG *bits;
    bool has(ULONG id) const { return (bits[id >> 5] >> (id & 31)) & 1u; }
    void set(ULONG id) { bits[id >> 5] |= 1u << (id & 31); }
};
constexpr ULONG kMarkWords = SC_GROUP_IDS / 32;

void spillNode(ScContext *ctx, ScAllocGraph *g, ULONG n)
{
    ScGraphNode &node = g->nodes[n];
    if ((node.state & SC_NODE_SPILLED) || scNodeColored(g, n))
        return;
    node.state |= SC_NODE_SPILLED;
    node.color = -1;
    ++g->spilled;
    (void)ctx;
}

} // namespace

HRESULT scColorGraph(ScContext *ctx, ScAllocGraph *g, ULONG k)
{
    g->refused = 0;
    g->splitInput = -1;
    g->spilled = 0;
    g->splitsAsked = 0;
    void *stackMem = nullptr, *marksMem = nullptr;
    const ULONG stackSize = g->capacity + 2;
    if (scAlloc(&stackMem, stackSize * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    if (scAlloc(&marksMem, kMarkWords * sizeof(ULONG), ctx) != S_OK) {
        scFree(&stackMem, ctx->options);
        return E_OUTOFMEMORY;
    }
    if (scIndexGroupNodes(ctx, g) != S_OK) {
        scFree(&stackMem, ctx->options);
        scFree(&marksMem, ctx->options);
        return E_OUTOFMEMORY;
    }
    LONG *stack = static_cast<LONG *>(stackMem);
    Marks done{static_cast<ULONG *>(marksMem)};
    memset(done.bits, 0, kMarkWords * sizeof(ULONG));
    ULONG reserve = 0;
    for (ULONG n = 0; n < g->nodeCount; ++n) {
        ScGraphNode &node = g->nodes[n];
        node.state &= ~(SC_NODE_REMOVED | SC_NODE_SPILLED | SC_NODE_NEEDS_COPY | SC_NODE_SPLIT_ASKED);
        node.color = -1;
        if ((node.group & SC_GROUP_ORDINARY_MASK) == 0)
            ++reserve;
    }
    memset(g->colored, 0, scSetWords(g->capacity) * sizeof(ULONG));
    // Component groups: one member per group (and every member in a special move).
    ULONG top = reserve;
    for (ULONG n = 0; n < g->nodeCount; ++n) {
        ScGraphNode &node = g->nodes[n];
        const ULONG id = scDefGroupId(node.group);
        if (!(node.group & SC_GROUP_MEMBER) || (node.state & SC_NODE_REMOVED))
            continue;
        if ((done.has(id) && !(node.state & SC_NODE_SPECIAL_MOVE)) || top >= stackSize)
            continue;
        done.set(id);
        stack[top++] = static_cast<LONG>(n);
    }
    HRESULT hr = simplify(ctx, g, k, stack, reserve);
    if (hr == S_OK) {
        // Arrays, then the pre-coloured outputs and inputs (inputs from their first definition last).
        bool keyless = false;
        for (ULONG a = 0; a < g->arrayCount; ++a) {
            if (g->arrays[a].head < 0)
                continue;
            ctx->shaderFlags |= SC_SF_INDEXED_ARRAYS;
            if (g->arrays[a].keyless)
                keyless = true;
            else if (top < stackSize)
                stack[top++] = g->arrays[a].head;
        }
        if (keyless && top < stackSize)
            stack[top++] = -1;
        for (ULONG pass = 0; pass < 3; ++pass)
            for (ULONG n = 0; n < g->nodeCount && top < stackSize; ++n) {
                const ScGraphNode &node = g->nodes[n];
                if (!(node.group & SC_GROUP_PRECOLORED) || (node.group & SC_GROUP_MEMBER))
                    continue;
                const bool out = scIsOutputRegister(node.reg), in = scIsInputRegister(node.reg);
                const bool first = (node.state & SC_NODE_FIRST_DEF) != 0;
                if ((pass == 0 && out) || (pass == 1 && in && !first) || (pass == 2 && in && first))
                    stack[top++] = static_cast<LONG>(n);
            }
    }
    memset(done.bits, 0, kMarkWords * sizeof(ULONG));
    // Split copies of pre-coloured nodes wait on the deferred stack until the
    // main stack's top is an ordinary node. Selection stops when the splits
    // reach the node count it started with.
    LONG deferred[SC_DEFERRED_ENTRIES];
    ULONG waiting = 0;
    const ULONG startNodes = g->nodeCount;
    auto ordinaryTop = [&] {
        return top == 0 || (stack[top - 1] >= 0 &&
                            (g->nodes[stack[top - 1]].group & (SC_GROUP_MEMBER | SC_GROUP_PRECOLORED)) == 0);
    };
    // A split: the copy takes the reads from the chosen use on, and both are
    // coloured again (the copy first, or, for a pre-coloured node, once the
    // main stack's top is an ordinary node). Not made when the stacks or the
    // nodes are full or the web cannot be split.
    // A group member's split is asked by its group's colour choice: the
    // popped node goes back, and the group is chosen again after the copy.
    enum class Split { Made, NotMade, Stop, Failed };
    auto splitNode = [&](ULONG n, ULONG popped) {
        if (++g->splitsAsked >= startNodes)
            return Split::Stop;
        const bool precolored = (g->nodes[n].group & SC_GROUP_PRECOLORED) != 0;
        ULONG copy = 0;
        const HRESULT made = top + 2 <= stackSize && (!precolored || waiting < SC_DEFERRED_ENTRIES)
                                 ? scSplitWeb(ctx, g, n, &copy)
                                 : E_NOTIMPL;
        if (made != S_OK)
            return made == E_OUTOFMEMORY ? Split::Failed : Split::NotMade;
        stack[top++] = static_cast<LONG>(popped);
        if (precolored)
            deferred[waiting++] = static_cast<LONG>(copy);
        else
            stack[top++] = static_cast<LONG>(copy);
        return Split::Made;
    };
    // A group whose instructions still cover runs has them expanded instead
    // of a split: a group that stays (a run left as it is) is chosen again
    // (its bit 25 now clear, a member may then be split); the members of a
    // dissolved group are coloured one by one from the deferred stack, or
    // spill when it is full.
    auto expandGroup = [&](ULONG n, ULONG popped) {
        if (++g->splitsAsked >= startNodes)
            return Split::Stop;
        LONG members[4];
        scGroupNodesByComponent(g, members, scDefGroupId(g->nodes[n].group));
        if (scExpandGroupRuns(ctx, g, members) != S_OK)
            return Split::Failed;
        if (g->nodes[n].group & SC_GROUP_MEMBER) {
            if (top >= stackSize)
                return Split::NotMade;
            stack[top++] = static_cast<LONG>(popped);
            return Split::Made;
        }
        for (LONG m : members)
            if (m >= 0 && waiting < SC_DEFERRED_ENTRIES)
                deferred[waiting++] = m;
            else if (m >= 0)
                spillNode(ctx, g, static_cast<ULONG>(m));
        return Split::Made;
    };
    bool stop = false;
    while (hr == S_OK && !stop && (top != 0 || waiting != 0)) {
        LONG n = waiting != 0 && ordinaryTop() ? deferred[--waiting] : stack[--top];
        if (n >= 0 && (scNodeColored(g, static_cast<ULONG>(n)) || (g->nodes[n].state & SC_NODE_SPILLED)))
            continue;
        const LONG popped = n;
        ULONG split = 0;
        const LONG got = scPickTempColor(ctx, g, &n, k, &split);
        if (got < 0 && n >= 0 && (g->nodes[n].state & SC_NODE_NEEDS_COPY)) {
            // An input whose conflicting reads take copies: a split here moves
            // reads to a copy; without one the allocator copies them and
            // colours again.
            const Split made =
                g->allowSplits ? splitNode(static_cast<ULONG>(n), static_cast<ULONG>(n)) : Split::NotMade;
            hr = made == Split::Failed ? E_OUTOFMEMORY : hr;
            stop = made == Split::Stop;
            if (made == Split::Made)
                g->nodes[n].state &= ~SC_NODE_NEEDS_COPY;
            continue;
        }
        if (got < 0) {
            g->refused = 1;
            break;
        }
        if (got == 1 || n < 0)
            continue;
        ScGraphNode &node = g->nodes[n];
        // A member of a group whose instructions still cover runs has them
        // expanded first.
        const bool runs = (node.group & SC_GROUP_MEMBER) && (node.group & SC_DEF_MULTI);
        if (split && g->allowSplits && !(node.group & SC_GROUP_ARRAY) &&
            !(runs && (node.group & SC_GROUP_PRECOLORED))) {
            const ULONG back = static_cast<ULONG>(popped < 0 ? n : popped);
            const Split made =
                runs ? expandGroup(static_cast<ULONG>(n), back) : splitNode(static_cast<ULONG>(n), back);
            if (made == Split::Failed) {
                hr = E_OUTOFMEMORY;
                break;
            }
            if (made == Split::Made)
                continue;
            // Selection stops when the splits reach the node count it started with.
            stop = made == Split::Stop;
            node.state |= SC_NODE_SPLIT_ASKED;
        }
        if ((node.group & SC_GROUP_ARRAY) ||
            ((node.group & SC_GROUP_PRECOLORED) && !scIsOutputRegister(node.reg))) {
            g->refused = 1;
            break;
        }
        if (node.group & SC_GROUP_MEMBER) {
            LONG members[4];
            scGroupNodesByComponent(g, members, scDefGroupId(node.group));
            for (LONG m : members)
                if (m >= 0)
                    spillNode(ctx, g, static_cast<ULONG>(m));
        }
        spillNode(ctx, g, static_cast<ULONG>(n));
    }
    // Nodes never reached (a group the stack missed, or left when selection
    // stopped) spill rather than keep no colour.
    for (ULONG n = 0; hr == S_OK && !g->refused && n < g->nodeCount; ++n)
        if (!scNodeColored(g, n) && !(g->nodes[n].state & (SC_NODE_SPILLED | SC_NODE_NEEDS_COPY))) {
            if (g->nodes[n].group & (SC_GROUP_PRECOLORED | SC_GROUP_ARRAY))
                g->refused = 1;
            else
                spillNode(ctx, g, n);
        }
    // The inputs still waiting for copies of their conflicting reads.
    g->splitInput = -1;
    for (ULONG n = 0; n < g->nodeCount; ++n)
        if (g->nodes[n].state & SC_NODE_NEEDS_COPY)
            g->splitInput = static_cast<LONG>(n);
    scFree(&stackMem, ctx->options);
    scFree(&marksMem, ctx->options);
    scFreeGroupIndex(ctx, g);
    if (hr != S_OK)
        return E_OUTOFMEMORY;
    if (g->refused || g->splitInput >= 0)
        return E_NOTIMPL;
    return g->spilled != 0 ? E_NOTIMPL : S_OK;
}

namespace
{

struct Choice {
    ULONGLONG used[4]; // registers holding each component in a neighbour
    ULONG forbidden;   // components an operand-conflict neighbour holds
};

// Two nodes a scratch-store move reads off its first component (both
// marked): the distance from the move's register of m to its register of n
// (the source's register at the first run step where both have nodes), by
// which the component m holds moves before it forbids one of n's. 0 when no
// such move names the two.
ULONG moveShift(ScContext *ctx, const ScAllocGraph *g, ULONG n, ULONG m)
{
    if (!(g->nodes[n].state & SC_NODE_SPECIAL_MOVE) || !(g->nodes[m].state & SC_NODE_SPECIAL_MOVE))
        return 0;
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[n].web));
    if (web == nullptr)
        return 0;
    const bool vector = scIsGeometry(ctx);
    ULONG shift = 0;
    bool found = false;
    scEachUseOfWeb(ctx, web, [&](LONG, const ScUse *u) {
        const EuInstr *in = u->instr;
        if (found || !scIsRealInstr(in) || in->opcode != EU_ITMS || in->src[0].kind != EU_KIND_GENERAL ||
            in->dst.kind != EU_KIND_GENERAL)
            return;
        const ULONG last = in->runCount > 3 ? 3 : in->runCount;
        for (ULONG c = 0; c <= last; ++c) {
            const ULONG from = vector ? in->src[0].reg : (in->src[0].reg & ~3u) | ((in->src[0].reg + c) & 3);
            const LONG source = scNodeOfOperand(ctx, in, 0, c, from);
            const LONG dest = scNodeOfOperand(ctx, in, SC_SLOT_OWN_DEST, c, in->dst.reg);
            if (source < 0 || dest < 0)
                continue;
            if (source == static_cast<LONG>(n) && dest == static_cast<LONG>(m)) {
                shift = (from - in->dst.reg) & 3;
                found = true;
            } else if (source == static_cast<LONG>(m) && dest == static_cast<LONG>(n)) {
                shift = (in->dst.reg - from) & 3;
                found = true;
            }
            return;
        }
    });
    return shift;
}

// The number an output's node will take where its slot has one already
// (an earlier component of the slot chose the register), -1 otherwise.
LONG fixedOutputNumber(const ScContext *ctx, const ScAllocGraph *g, ULONG m)
{
    const ScGraphNode &x = g->nodes[m];
    if (!(x.group & SC_GROUP_PRECOLORED) || !scIsOutputRegister(x.reg))
        return -1;
    const bool vector = scIsGeometry(ctx);
    const ULONG at = x.reg - SC_REG_OUTPUT_BASE, slot = vector ? at : at / 4;
    const ScIoSlot *s = slot < SC_OUTPUT_SLOTS ? ctx->outputs.slots[slot] : nullptr;
    return s != nullptr ? s->c[vector ? 0 : x.reg & 3].hwNumber : -1;
}

void collectUsed(ScContext *ctx, const ScAllocGraph *g, ULONG n, Choice &c)
{
    scEachNeighbour(g, n, false, [&](ULONG m) {
        // An output not coloured yet whose slot has its numbers arrives in its own.
        const LONG col = scNodeColored(g, m) ? g->nodes[m].color : fixedOutputNumber(ctx, g, m);
        if (col >= 0 && col < 256)
            c.used[col & 3] |= 1ull << (col >> 2);
    });
    scEachNeighbour(g, n, true, [&](ULONG m) {
        const ScGraphNode &x = g->nodes[m];
        LONG comp = -1;
        if (scNodeColored(g, m) && x.color >= 0) {
            comp = x.color & 3;
        } else if (x.state & SC_NODE_SPILLED) {
            const ScWeb *w = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(x.web));
            if (w != nullptr)
                comp = w->component & 3;
        }
        if (comp >= 0)
            c.forbidden |= 1u << ((static_cast<ULONG>(comp) + moveShift(ctx, g, n, m)) & 3);
    });
}

void setColor(ScAllocGraph *g, ULONG n, LONG color)
{
    g->nodes[n].color = color;
    scMarkColored(g, n);
}

void setSpillComponent(ScContext *ctx, const ScAllocGraph *g, ULONG n, ULONG forbidden)
{
    ULONG comp = 0;
    while (comp < 3 && ((forbidden >> comp) & 1))
        ++comp;
    if (ScWeb *w = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[n].web)))
        w->component = static_cast<LONG>(comp);
}

LONG pickOrdinary(ScContext *ctx, ScAllocGraph *g, ULONG n, ULONG k, ULONG *split)
{
    Choice c{};
    collectUsed(ctx, g, n, c);
    const ULONGLONG all = k >= 64 ? ~0ull : (1ull << k) - 1;
    LONG best = -1;
    bool full = true;
    for (ULONG comp = 0; comp < 4; ++comp) {
        const ULONGLONG freeRegs = ~c.used[comp] & all;
        if (freeRegs == 0)
            continue;
        full = false;
        if ((c.forbidden >> comp) & 1)
            continue;
        const LONG color = static_cast<LONG>(4 * static_cast<ULONG>(__builtin_ctzll(freeRegs)) + comp);
        if (best < 0 || color < best)
            best = color;
    }
    if (!full && best >= 0) {
        setColor(g, n, best);
        return 1;
    }
    const ULONG allowed = 4 - static_cast<ULONG>(__builtin_popcount(c.forbidden & 15));
    *split = (allowed == 0 || (!full && allowed < 3 && !(g->nodes[n].state & SC_NODE_SPLIT_COPY))) ? 1 : 0;
    setSpillComponent(ctx, g, n, c.forbidden);
    return 0;
}

// A component group: consecutive components of one register. A split is
// asked of the member (*node) that no colour can hold: one with every
// component forbidden, else the one whose component was forbidden at the
// last colour free of used registers.
LONG pickGroup(ScContext *ctx, ScAllocGraph *g, LONG *node, ULONG k, ULONG *split)
{
    const ULONG n = static_cast<ULONG>(*node);
    LONG members[4];
    scGroupNodesByComponent(g, members, scDefGroupId(g->nodes[n].group));
    Choice c[4] = {};
    for (ULONG p = 0; p < 4; ++p) {
        if (members[p] < 0)
            continue;
        collectUsed(ctx, g, static_cast<ULONG>(members[p]), c[p]);
        if ((c[p].forbidden & 15) == 15) {
            *split = 1;
            setSpillComponent(ctx, g, n, c[groupPos(g->nodes[n].group)].forbidden);
            *node = members[p];
            return 0;
        }
    }
    const ULONG end = 4 * k;
    LONG blocked = -1; // the member forbidden at the last used-free colour
    for (ULONG m = 0; m < end; ++m) {
        bool used = false;
        LONG forbidden = -1;
        for (ULONG p = 0; p < 4 && !used; ++p) {
            if (members[p] < 0)
                continue;
            const ULONG color = (m & ~3u) | ((m + p) & 3);
            used = (c[p].used[color & 3] >> (color >> 2)) & 1;
            if (forbidden < 0 && ((c[p].forbidden >> (color & 3)) & 1))
                forbidden = members[p];
        }
        if (used)
            continue;
        if (forbidden >= 0) {
            blocked = forbidden;
            continue;
        }
        for (ULONG p = 0; p < 4; ++p)
            if (members[p] >= 0)
                setColor(g, static_cast<ULONG>(members[p]), static_cast<LONG>((m & ~3u) | ((m + p) & 3)));
        return 1;
    }
    *split = blocked >= 0 ? 1 : 0;
    if (blocked >= 0)
        *node = blocked;
    // Every member keeps its component relative to the group's position.
    for (ULONG p = 0; p < 4; ++p)
        if (members[p] >= 0)
            if (ScWeb *w = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[members[p]].web)))
                w->component = static_cast<LONG>(p & 3);
    return 0;
}

// Per-component mode: the smallest turn s (1 to 3) of an input slot's
// components within its register such that no component j, moved to
// (j + s) AND 3, lands on a component an operand-conflict neighbour of its
// node holds; the slot's numbers and its components' nodes then take the
// turned components. Vertex inputs are fetched in their declared layout, an
// output copying the input reads its numbers, and relatively addressed
// inputs take them as they are: none of these turns.
bool rotateInput(ScContext *ctx, ScAllocGraph *g, ULONG n, ULONG slot)
{
    if (scShaderKind(ctx) == SC_KIND_VERTEX || g->keylessArray ||
        ((g->nodes[n].state & SC_NODE_FIRST_DEF) && ctx->work->outputInputMap != nullptr))
        return false;
    ScIoSlot *io = ctx->inputs.slots[slot];
    const ULONG base = g->nodes[n].reg & ~3u;
    LONG nodes[4] = {-1, -1, -1, -1};
    for (ULONG j = 0; j < 4; ++j) {
        const LONG m = j == (g->nodes[n].reg & 3) ? static_cast<LONG>(n)
                                                  : scNodeOfOperand(ctx, scDefEntry(), -1, 0, base + j);
        nodes[j] = m >= 0 && static_cast<ULONG>(m) < g->nodeCount ? m : -1;
        if (nodes[j] >= 0 && io->c[j].hwNumber < 0)
            return false;
    }
    // The components each node may not take; the slot's own nodes turn together.
    ULONG forbidden[4] = {};
    for (ULONG j = 0; j < 4; ++j)
        if (nodes[j] >= 0)
            scEachNeighbour(g, static_cast<ULONG>(nodes[j]), true, [&](ULONG m) {
                const ScGraphNode &x = g->nodes[m];
                bool own = false;
                for (LONG o : nodes)
                    own = own || o == static_cast<LONG>(m);
                if (own)
                    return;
                if (scNodeColored(g, m) && x.color >= 0) {
                    forbidden[j] |= 1u << (x.color & 3);
                } else if (x.state & SC_NODE_SPILLED) {
                    if (const ScWeb *w = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(x.web)))
                        forbidden[j] |= 1u << (w->component & 3);
                }
            });
    for (ULONG turn = 1; turn < 4; ++turn) {
        bool clear = true;
        for (ULONG j = 0; j < 4 && clear; ++j)
            clear = !((forbidden[j] >> ((j + turn) & 3)) & 1);
        if (!clear)
            continue;
        for (ULONG j = 0; j < 4; ++j) {
            if (io->c[j].hwNumber < 0)
                continue;
            io->c[j].hwNumber = (io->c[j].hwNumber & ~3) | static_cast<LONG>((j + turn) & 3);
            if (nodes[j] >= 0)
                setColor(g, static_cast<ULONG>(nodes[j]), io->c[j].hwNumber);
        }
        return true;
    }
    return false;
}

// The number an input's node takes: its slot's, -1 when it has none or it
// lies among the staging colours.
LONG inputNumber(const ScContext *ctx, const ScAllocGraph *g, ULONG n)
{
    // Vector mode: the register holds the input vertex in bits 5-7 beside
    // the slot, and each vertex's inputs follow the previous vertex's.
    const bool vector = scIsGeometry(ctx);
    const ULONG r = g->nodes[n].reg, at = r - SC_REG_INPUT_BASE;
    const ULONG slot = vector ? (at & 0x1F) | ((at >> 3) & ~0x1Fu) : at / 4, comp = vector ? 0 : r & 3;
    const ULONG vertexBase = vector ? ((at >> 5) & 7) * ctx->inputs.inputSize : 0;
    const ScIoSlot *s = slot < SC_INPUT_SLOTS ? ctx->inputs.slots[slot] : nullptr;
    if (s == nullptr || s->c[comp].hwNumber < 0 || s->c[comp].hwNumber + vertexBase >= scStagingBase(ctx))
        return -1;
    return static_cast<LONG>(s->c[comp].hwNumber + vertexBase);
}

LONG pickInput(ScContext *ctx, ScAllocGraph *g, ULONG n)
{
    const bool vector = scIsGeometry(ctx);
    const ULONG r = g->nodes[n].reg, at = r - SC_REG_INPUT_BASE;
    const ULONG slot = vector ? (at & 0x1F) | ((at >> 3) & ~0x1Fu) : at / 4;
    const LONG color = inputNumber(ctx, g, n);
    if (color < 0)
        return -1;
    Choice c{};
    collectUsed(ctx, g, n, c);
    // A conflict on the input's own component: the slot's components turn
    // within its register where that clears every conflict, else the
    // conflicting reads take copies.
    if ((c.forbidden >> (color & 3)) & 1) {
        if (!vector && rotateInput(ctx, g, n, slot))
            return 1;
        g->splitInput = static_cast<LONG>(n);
        g->nodes[n].state |= SC_NODE_NEEDS_COPY;
        return -1;
    }
    setColor(g, n, color);
    return 1;
}

// Whether every definition of the node's web is a plain copy of reg: a
// move of every component it writes from the same component of reg, with
// no modifier, saturation or shift.
bool copiesOnly(ScContext *ctx, const ScAllocGraph *g, ULONG n, ULONG reg)
{
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[n].web));
    if (web == nullptr)
        return false;
    bool copies = true, any = false;
    scEachDefOfWeb(ctx, web, [&](LONG, const ScDef *d) {
        const EuInstr *in = d->instr;
        any = true;
        if (!copies || in == nullptr || !scIsRealInstr(in) || in->opcode != EU_FMOV || in->runCount != 0 ||
            in->dst.resultModifier != 0 || in->dst.shift != 0 || in->src[0].kind != EU_KIND_GENERAL ||
            in->src[0].reg != reg || in->src[0].modifier != 0) {
            copies = false;
            return;
        }
        for (ULONG c = 0; c < 4 && scIsGeometry(ctx); ++c)
            if (((in->dst.writeMask >> c) & 1) && (in->src[0].swizzle[c] & 3) != c)
                copies = false;
    });
    return copies && any;
}

LONG pickOutput(ScContext *ctx, ScAllocGraph *g, ULONG n, ULONG k)
{
    // Whole-register code names one register per slot, and its number sits
    // on the slot's first component.
    const bool vector = scIsGeometry(ctx);
    const ULONG r = g->nodes[n].reg, at = r - SC_REG_OUTPUT_BASE;
    const ULONG slot = vector ? at : at / 4, comp = vector ? 0 : r & 3;
    ScIoSlot *s = slot < SC_OUTPUT_SLOTS ? ctx->outputs.slots[slot] : nullptr;
    if (s == nullptr)
        return -1;
    if (s->c[comp].hwNumber >= 0) {
        setColor(g, n, s->c[comp].hwNumber);
        return 1;
    }
    // An output that passes an input through unchanged takes the input's number.
    ULONG input = 0;
    if (!vector && scOutputInputEntry(ctx, at, &input) && scIsInputRegister(input)) {
        const ULONG from = (input - SC_REG_INPUT_BASE) / 4;
        const ScIoSlot *is = from < SC_INPUT_SLOTS ? ctx->inputs.slots[from] : nullptr;
        const LONG number = is != nullptr ? is->c[input & 3].hwNumber : -1;
        if (number >= 0 && static_cast<ULONG>(number) < scStagingBase(ctx)) {
            s->c[comp].hwNumber = number;
            setColor(g, n, number);
            return 1;
        }
    }
    Choice c{};
    for (ULONG m = 0; m < g->nodeCount; ++m) {
        const ScGraphNode &x = g->nodes[m];
        if (scIsOutputRegister(x.reg) && (vector ? x.reg == r : (x.reg >> 2) == (r >> 2))) {
            collectUsed(ctx, g, m, c);
            // An interfering input not coloured yet (its conflicting reads
            // wait for copies) still arrives in its own number; an output
            // that only ever copies it holds its value there.
            scEachNeighbour(g, m, false, [&](ULONG q) {
                const ScGraphNode &y = g->nodes[q];
                if (!scNodeColored(g, q) && (y.group & SC_GROUP_PRECOLORED) && scIsInputRegister(y.reg) &&
                    !copiesOnly(ctx, g, m, y.reg)) {
                    const LONG number = inputNumber(ctx, g, q);
                    if (number >= 0 && number < 256)
                        c.used[number & 3] |= 1ull << (number >> 2);
                }
            });
        }
        if ((x.group & SC_GROUP_PRECOLORED) && scIsOutputRegister(x.reg) && scNodeColored(g, m) &&
            x.color >= 0)
            c.used[x.color & 3] |= 1ull << (x.color >> 2);
    }
    // Whole-register code: the first colour free on its own component;
    // otherwise the first register free on all four.
    for (ULONG t = 0; (t >> 2) < k; t += vector ? 1 : 4) {
        bool free = true;
        for (ULONG p = vector ? t & 3 : 0; p < (vector ? (t & 3) + 1 : 4) && free; ++p)
            free = !((c.used[p] >> (t >> 2)) & 1);
        if (!free)
            continue;
        if (vector) {
            s->c[0].hwNumber = static_cast<LONG>(t);
            setColor(g, n, static_cast<LONG>(t));
            return 1;
        }
        for (ULONG p = 0; p < 4; ++p)
            s->c[p].hwNumber = static_cast<LONG>(t + p);
        setColor(g, n, static_cast<LONG>(t + comp));
        return 1;
    }
    // No register left: the output spills on its own component. Each emit
    // of whole-register code brings it to the output's register; the end of
    // per-component code loads it there.
    if (ScWeb *w = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[n].web)))
        w->component = static_cast<LONG>(r & 3);
    return 0;
}

// The colour of a member of the relatively addressed inputs: the number of
// the input slot of its element (its component), -1 when there is none or
// it lies among the staging colours.
LONG keylessMemberColor(const ScContext *ctx, const ScGraphNode &m, ULONG number)
{
    const ULONG offset = m.reg - SC_REG_STREAM_BASE - number * 256, slot = offset / 4;
    const ScIoSlot *s = slot < SC_INPUT_SLOTS ? ctx->inputs.slots[slot] : nullptr;
    if (offset >= 256 || s == nullptr)
        return -1;
    const LONG color = s->c[m.reg & 3].hwNumber;
    return color >= 0 && static_cast<ULONG>(color) < scStagingBase(ctx) ? color : -1;
}

// Relatively addressed inputs: every member takes its input's number, the
// record's base the lowest of them (a whole register), and the high mark
// rises to the highest, rounded up to a whole register. Nothing is coloured
// unless every member has a number.
LONG pickKeylessArray(ScContext *ctx, ScAllocGraph *g, const ScArrayGroup &group, ScIndexedArray *entry)
{
    if (scIsGeometry(ctx))
        return -1; // the vector-mode form of the relative inputs is not built
    LONG low = -1, high = -1;
    for (LONG m = group.head; m >= 0; m = g->nodes[m].nextInArray) {
        const LONG color = keylessMemberColor(ctx, g->nodes[m], group.number);
        if (color < 0)
            return -1;
        low = low < 0 || color < low ? color : low;
        high = color > high ? color : high;
    }
    if (low < 0)
        return -1;
    for (LONG m = group.head; m >= 0; m = g->nodes[m].nextInArray)
        setColor(g, static_cast<ULONG>(m), keylessMemberColor(ctx, g->nodes[m], group.number));
    entry->base = static_cast<ULONG>(low) & ~3u;
    // Colours stay below the staging ones (at most 251), so the rounded mark fits its byte.
    const ULONG top = static_cast<ULONG>(high), mark = ctx->arrayHighMark > top ? ctx->arrayHighMark : top;
    ctx->arrayHighMark = static_cast<UCHAR>((mark + 3) & ~3u);
    return 1;
}

LONG pickArray(ScContext *ctx, ScAllocGraph *g, ULONG n)
{
    const ULONG number = scDefGroupId(g->nodes[n].group);
    if (number >= g->arrayCount)
        return -1;
    const ScArrayGroup &group = g->arrays[number];
    ScIndexedArray *rec = static_cast<ScIndexedArray *>(ctx->work->indexedRegs.data);
    ScIndexedArray *entry = nullptr;
    for (ULONG i = 0; i < ctx->work->indexedRegs.used; ++i)
        if (static_cast<LONG>(rec[i].key) == group.key && rec[i].arrayNumber == number)
            entry = &rec[i];
    if (entry == nullptr)
        return -1;
    if (group.keyless)
        return pickKeylessArray(ctx, g, group, entry);
    if (entry->regCount == 0 || entry->regCount > scStagingBase(ctx) / 4)
        return -1; // no run of that length below the staging colours
    const ULONG base = scFindArrayBase(g, &group, entry->regCount);
    if (base >= 256 || base + 4 * entry->regCount > scStagingBase(ctx))
        return -1; // arrays cannot spill
    // Every member's offset lies in the array before any is coloured.
    for (LONG m = group.head; m >= 0; m = g->nodes[m].nextInArray)
        if (g->nodes[m].reg - SC_REG_STREAM_BASE - number * 256 >= 4 * entry->regCount)
            return -1;
    for (LONG m = group.head; m >= 0; m = g->nodes[m].nextInArray)
        setColor(g, static_cast<ULONG>(m),
                 static_cast<LONG>(base + g->nodes[m].reg - SC_REG_STREAM_BASE - number * 256));
    entry->base = base;
    const ULONG high = base + 4 * entry->regCount - 1;
    if (high > ctx->arrayHighMark)
        ctx->arrayHighMark = static_cast<UCHAR>(high);
    return 1;
}

} // namespace

ULONG scFindArrayBase(const ScAllocGraph *g, const ScArrayGroup *group, ULONG length)
{
    ULONG mask[8] = {};
    for (LONG m = group->head; m >= 0; m = g->nodes[m].nextInArray)
        scEachNeighbour(g, static_cast<ULONG>(m), false, [&](ULONG x) {
            const LONG col = g->nodes[x].color;
            if (scNodeColored(g, x) && col >= 0 && col < 256)
                mask[col >> 5] |= 1u << (col & 31);
        });
    if (length > 64)
        return 256;
    for (ULONG first = 0; first + 4 * length <= 256; first += 4) {
        bool free = true;
        for (ULONG i = 0; i < 4 * length && free; ++i)
            free = !((mask[(first + i) >> 5] >> ((first + i) & 31)) & 1);
        if (free)
            return first;
    }
    return 256;
}

ULONG scOperandComponentMask(ULONG operand, const EuInstr *instr)
{
    if (instr == nullptr || operand > 2)
        return 0;
    const ULONG op = instr->opcode, low = EU_OP_LOW(op);
    ULONG result = instr->dst.writeMask & 15;
    if (op == EU_DP4 || op == EU_ITMS || (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 || low == 0x1039 ||
        low == 0x103A)
        result = 15;
    else if (op == EU_DP3)
        result = 7;
    else if (op == EU_DP2)
        result = 3;
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if ((result >> c) & 1)
            mask |= 1u << (instr->src[operand].swizzle[c] & 3);
    return mask;
}

LONG scPickTempColor(ScContext *ctx, ScAllocGraph *g, LONG *node, ULONG k, ULONG *split)
{
    *split = 0;
    if (*node < 0) {
        for (ULONG a = 0; a < g->arrayCount; ++a)
            if (g->arrays[a].keyless && g->arrays[a].head >= 0) {
                *node = g->arrays[a].head;
                break;
            }
        if (*node < 0)
            return 1;
    }
    const ULONG n = static_cast<ULONG>(*node);
    const ScGraphNode &x = g->nodes[n];
    if ((x.group & SC_GROUP_PRECOLORED) && scIsInputRegister(x.reg))
        return pickInput(ctx, g, n);
    if ((x.group & SC_GROUP_PRECOLORED) && scIsOutputRegister(x.reg)) {
        // An output written as a run (a fetch into the output) forms a group:
        // its other members take their own components' numbers with it.
        const LONG got = pickOutput(ctx, g, n, k);
        if (got != 1 || !(x.group & SC_GROUP_MEMBER))
            return got;
        LONG members[4];
        scGroupNodesByComponent(g, members, scDefGroupId(x.group));
        for (const LONG m : members)
            if (m >= 0 && static_cast<ULONG>(m) != n && !scNodeColored(g, static_cast<ULONG>(m)) &&
                (g->nodes[m].group & SC_GROUP_PRECOLORED) && scIsOutputRegister(g->nodes[m].reg) &&
                pickOutput(ctx, g, static_cast<ULONG>(m), k) != 1)
                return -1;
        return got;
    }
    if (x.group & SC_GROUP_ARRAY)
        return pickArray(ctx, g, n);
    if (x.group & SC_GROUP_MEMBER)
        return pickGroup(ctx, g, node, k, split);
    return pickOrdinary(ctx, g, n, k, split);
}
