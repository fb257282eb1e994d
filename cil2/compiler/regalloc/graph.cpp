// The allocation graph: nodes, their neighbour vectors in slabs with the
// mark bits of an edge batch, and the operand questions of a register class
// that the allocators and the schedulers share.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/memory.h"
#include "compiler/regalloc/alloc_index.h"
#include "compiler/core/passes.h"

#include <string.h>

namespace
{

// ---- Neighbour vectors -------------------------------------------------------

struct Slab {
    // Slabs are chained in the order they were allocated, starting at the store's first; used
    // counts the words already carved off the front and goes back to 0 when the store is emptied.
    Slab *next;
    ULONG words;
    ULONG used;
    // Brings the header to 24 bytes with 8-byte pointers and to 16 with 4-byte ones, where three
    // counters alone would make 12.
    ULONG pad;
};
// The alignment matters because a vector on a free list holds a pointer in its first words.
static_assert(sizeof(Slab) % 8 == 0, "the words after a slab header stay aligned");

// Slabs hold 1 MB of words at most, unless one vector needs more.
constexpr ULONG kSlabWords = 1u << 18;
constexpr ULONG kMinSlabWords = 1u << 12;
// First vector sizes: a live temporary meets a few dozen others, operand
// conflicts are few.
constexpr ULONG kFirstAdjacent = 16;
// First sizes must be powers of two, as sizeClass expects, and large enough for the free-list
// pointer: 4 words are 16 bytes.
constexpr ULONG kFirstConflicts = 4;

ULONG *slabWords(Slab *s)
{
    return reinterpret_cast<ULONG *>(s + 1);
}

// The exponent of the capacity, used as the free-list number: 16 gives 4, 32 gives 5. Zero must
// not get here, since counting its trailing zeros is undefined.
ULONG sizeClass(ULONG capacity)
{
    return static_cast<ULONG>(__builtin_ctz(capacity));
}

// Storage for a vector of capacity words (a power of two).
ULONG *takeWords(ScContext *ctx, ScNeighbourStore &st, ULONG capacity)
{
    const ULONG k = sizeClass(capacity);
    // An outgrown vector of exactly this size is reused first. Its first bytes hold the link to
    // the next free one, so the words come back with stale contents.
    if (ULONG *p = st.freeLists[k]) {
        st.freeLists[k] = *reinterpret_cast<ULONG **>(p);
        return p;
    }
    // The search starts at the current slab, not the first. Room left at the end of a slab that
    // was passed over stays unused until the store is emptied.
    Slab *s = reinterpret_cast<Slab *>(st.current);
    while (s != nullptr && s->words - s->used < capacity)
        s = s->next; // slabs kept from an earlier build, emptied
    if (s == nullptr) {
        // The very first slab takes the size estimated from the node count; later ones take the
        // default, and a larger vector gets a slab of its own size.
        ULONG words = st.first == nullptr && st.firstWords != 0 ? st.firstWords : kSlabWords;
        if (words < capacity)
            words = capacity;
        void *mem = nullptr;
        // The size is computed in 64 bits so that it cannot wrap before it meets the limit.
        if (static_cast<ULONGLONG>(words) * sizeof(ULONG) + sizeof(Slab) > 0x7FFFFFF0ull ||
            scAlloc(&mem, static_cast<ULONG>(sizeof(Slab) + words * sizeof(ULONG)), ctx) != S_OK)
            return nullptr;
        s = static_cast<Slab *>(mem);
        s->next = nullptr;
        s->words = words;
        s->used = 0;
        s->pad = 0;
        // Appended after the last slab, so that emptied slabs are met in order.
        Slab **at = reinterpret_cast<Slab **>(&st.first);
        while (*at != nullptr)
            at = &(*at)->next;
        *at = s;
    }
    st.current = reinterpret_cast<ScNeighbourSlab *>(s);
    ULONG *p = slabWords(s) + s->used;
    s->used += capacity;
    return p;
}

// Puts a vector on the free list of its size by writing the link over its first words, so the
// caller must have copied out what it still needs. A vector that never had storage has capacity 0
// and is ignored.
void giveWords(ScNeighbourStore &st, ULONG *p, ULONG capacity)
{
    if (p == nullptr || capacity == 0)
        return;
    const ULONG k = sizeClass(capacity);
    *reinterpret_cast<ULONG **>(p) = st.freeLists[k];
    st.freeLists[k] = p;
}

// Moves a full vector to storage of twice the size: an adjacency vector goes 0, 16, 32, 64, a
// conflict vector 0, 4, 8, 16. On failure the vector is left as it was.
HRESULT growList(ScContext *ctx, ScAllocGraph *g, ScNeighbours &l)
{
    {
        if (l.capacity >= SC_GRAPH_MAX_EDGES)
            return E_OUTOFMEMORY;
        // The kind of vector is told by its address: the adjacency vectors fill the first capacity
        // entries of one block and the conflict vectors the rest.
        const ULONG first = &l >= g->adjacent && &l < g->adjacent + g->capacity ? kFirstAdjacent : kFirstConflicts;
        const ULONG capacity = l.capacity == 0 ? first : 2 * l.capacity;
        ULONG *p = takeWords(ctx, g->store, capacity);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        if (l.count != 0)
            memcpy(p, l.items, l.count * sizeof(ULONG));
        // The old words go back after the copy, because giving them back overwrites the first
        // entries.
        giveWords(g->store, l.items, l.capacity);
        l.items = p;
        l.capacity = capacity;
    }
    return S_OK;
}

// Does not look for duplicates; the callers have to rule them out first. A failure leaves the
// vector and its count unchanged.
inline HRESULT append(ScContext *ctx, ScAllocGraph *g, ScNeighbours &l, ULONG v)
{
    if (l.count == l.capacity && growList(ctx, g, l) != S_OK)
        return E_OUTOFMEMORY;
    l.items[l.count++] = v;
    return S_OK;
}

bool listHas(const ScNeighbours &l, ULONG v)
{
    for (ULONG i = 0; i < l.count; ++i)
        if (l.items[i] == v)
            return true;
    return false;
}

// Takes v out of the vector (the last entry fills its place).
bool listErase(ScNeighbours &l, ULONG v)
{
    for (ULONG i = 0; i < l.count; ++i)
        if (l.items[i] == v) {
            // Order is not kept: taking 5 out of 5, 7, 9 leaves 9, 7. When v is the last entry it
            // is copied onto itself and then dropped by the count.
            l.items[i] = l.items[--l.count];
            return true;
        }
    return false;
}

// One bit per node: node 37 is bit 5 of word 1. The mark array must exist.
bool markHas(const ScAllocGraph *g, ULONG n)
{
    return (g->marks[n >> 5] >> (n & 31)) & 1u;
}
void markSet(ScAllocGraph *g, ULONG n)
{
    g->marks[n >> 5] |= 1u << (n & 31);
}

// The marks describe the adjacency vector of the batch node alone, so they answer when that list
// is asked about and a or b is the batch node. Otherwise the shorter vector is searched, which is
// enough because each edge is stored at both ends.
bool adjacent(const ScAllocGraph *g, const ScNeighbours *lists, ULONG a, ULONG b)
{
    if (lists == g->adjacent && g->batchNode >= 0 && g->marks != nullptr) {
        if (static_cast<ULONG>(g->batchNode) == a)
            return markHas(g, b);
        if (static_cast<ULONG>(g->batchNode) == b)
            return markHas(g, a);
    }
    return lists[a].count <= lists[b].count ? listHas(lists[a], b) : listHas(lists[b], a);
}

// Adds the edge at both ends or not at all. A pair of equal nodes, a node number outside the graph
// and an edge already present all count as success and change nothing.
HRESULT addPair(ScContext *ctx, ScAllocGraph *g, ULONG a, ULONG b, bool conflict)
{
    if (a == b || a >= g->nodeCount || b >= g->nodeCount)
        return S_OK;
    ScNeighbours *lists = conflict ? g->conflicts : g->adjacent;
    if (adjacent(g, lists, a, b))
        return S_OK;
    if (append(ctx, g, lists[a], b) != S_OK)
        return E_OUTOFMEMORY;
    if (append(ctx, g, lists[b], a) != S_OK) {
        // Takes back the half already added; an edge known at one end would make the answer of
        // adjacent depend on which vector is shorter.
        --lists[a].count;
        return E_OUTOFMEMORY;
    }
    // Conflicts have their own edge count and do not add to a node's degree, which counts
    // interference alone.
    if (conflict) {
        ++g->conflictEdges;
        return S_OK;
    }
    ++g->interferenceEdges;
    ++g->nodes[a].degree;
    ++g->nodes[b].degree;
    // An edge added this way during a batch must be marked too, or the batch would take it for
    // missing and add it a second time.
    if (g->batchNode >= 0 && g->marks != nullptr) {
        if (static_cast<ULONG>(g->batchNode) == a)
            markSet(g, b);
        else if (static_cast<ULONG>(g->batchNode) == b)
            markSet(g, a);
    }
    return S_OK;
}

// Empties every slab and forgets the outgrown vectors: the next build
// carves its vectors from the same slabs.
void emptyStore(ScNeighbourStore &st)
{
    for (Slab *s = reinterpret_cast<Slab *>(st.first); s != nullptr; s = s->next)
        s->used = 0;
    st.current = st.first;
    // The free lists must go along with the used counts: their vectors lie in words that will be
    // carved again, and one piece of storage would end up in two vectors.
    for (ULONG k = 0; k < SC_NEIGHBOUR_SIZES; ++k)
        st.freeLists[k] = nullptr;
}

void freeStore(ScNeighbourStore &st, const ScOptions *o)
{
    for (Slab *s = reinterpret_cast<Slab *>(st.first); s != nullptr;) {
        // The link is read before the slab that holds it is freed.
        Slab *next = s->next;
        void *p = s;
        scFree(&p, o);
        s = next;
    }
    st = ScNeighbourStore{};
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

// Erasing from a's vector doubles as the test for presence, so the count drops once per edge and
// an absent pair is left alone. Degrees stay as they are, since conflicts never entered them.
void scRemoveConflict(ScAllocGraph *graph, ULONG a, ULONG b)
{
    if (a == b || a >= graph->nodeCount || b >= graph->nodeCount || !listErase(graph->conflicts[a], b))
        return;
    listErase(graph->conflicts[b], a);
    --graph->conflictEdges;
}

bool scInterferes(const ScAllocGraph *graph, ULONG a, ULONG b)
{
    return a != b && a < graph->nodeCount && b < graph->nodeCount && adjacent(graph, graph->adjacent, a, b);
}

bool scConflicts(const ScAllocGraph *graph, ULONG a, ULONG b)
{
    return a != b && a < graph->nodeCount && b < graph->nodeCount && adjacent(graph, graph->conflicts, a, b);
}

// Joins m to the batch node with the effect of scAddInterference, but finds a duplicate by one bit
// test instead of a search. With no batch open it adds nothing and still returns S_OK.
HRESULT scAddBatchInterference(ScContext *ctx, ScAllocGraph *graph, ULONG m)
{
    const LONG c = graph->batchNode;
    if (c < 0)
        return S_OK;
    if (static_cast<ULONG>(c) == m || m >= graph->nodeCount || static_cast<ULONG>(c) >= graph->nodeCount ||
        markHas(graph, m))
        return S_OK;
    if (append(ctx, graph, graph->adjacent[c], m) != S_OK)
        return E_OUTOFMEMORY;
    if (append(ctx, graph, graph->adjacent[m], static_cast<ULONG>(c)) != S_OK) {
        // As in addPair, a failed second half takes the first one back; the mark is set after both
        // halves are in.
        --graph->adjacent[c].count;
        return E_OUTOFMEMORY;
    }
    ++graph->interferenceEdges;
    ++graph->nodes[c].degree;
    ++graph->nodes[m].degree;
    markSet(graph, m);
    return S_OK;
}

// Loads the node's present neighbours into the marks. It sets bits without clearing old ones, so
// an earlier batch must have been ended, or its neighbours would pass for those of this node.
void scBeginEdgeBatch(ScAllocGraph *graph, ULONG node)
{
    if (graph->marks == nullptr || node >= graph->capacity)
        return;
    graph->batchNode = static_cast<LONG>(node);
    const ScNeighbours &l = graph->adjacent[node];
    for (ULONG i = 0; i < l.count; ++i)
        markSet(graph, l.items[i]);
}

// Clears the marks by walking the node's vector, which costs its length and not the size of the
// whole bit set. This relies on every marked node being in that vector.
void scEndEdgeBatch(ScAllocGraph *graph)
{
    if (graph->batchNode < 0)
        return;
    const ScNeighbours &l = graph->adjacent[graph->batchNode];
    for (ULONG i = 0; i < l.count; ++i)
        graph->marks[l.items[i] >> 5] &= ~(1u << (l.items[i] & 31));
    graph->batchNode = -1;
}

// Needs nodeCount, regClass and keepStorage set beforehand. Pointers of an earlier build are
// overwritten, not freed, so that build must have been cleared first.
HRESULT scBuildAllocNodes(ScContext *ctx, ScAllocGraph *graph)
{
    ScWork *w = ctx->work;
    graph->nodes = nullptr;
    graph->adjacent = graph->conflicts = nullptr;
    // With keepStorage the slabs of the last build are emptied and used again; without it the
    // store starts from nothing.
    if (!graph->keepStorage)
        graph->store = ScNeighbourStore{};
    else
        emptyStore(graph->store);
    graph->interferenceEdges = graph->conflictEdges = 0;
    graph->marks = nullptr;
    graph->batchNode = -1;
    graph->colored = nullptr;
    graph->arrays = nullptr;
    graph->groupIndex = nullptr;
    graph->groupIndexCount = 0;
    graph->spilled = 0;
    graph->arrayMembers = 0;
    graph->keylessArray = 0;
    graph->arrayCount = 0;
    // The arrays get twice as many entries as there are nodes now, while the edge functions accept
    // numbers below nodeCount alone. The doubling is done in 64 bits so that it cannot wrap; an
    // empty graph is refused before anything is allocated.
    const ULONGLONG capacity = 2ull * graph->nodeCount;
    if (capacity == 0 || capacity > SC_GRAPH_MAX_NODES)
        return E_OUTOFMEMORY;
    graph->capacity = static_cast<ULONG>(capacity);
    // The first slab holds a typical graph's neighbours: about sixteen
    // entries a node, within the slab limit.
    if (graph->store.first == nullptr) {
        // For example, 100 nodes ask for 1600 words and get the minimum of 4096, 1000 nodes get
        // 16000, and 20000 nodes ask for 320000 and are held to 262144.
        const ULONGLONG words = 16ull * graph->nodeCount;
        graph->store.firstWords = words < kMinSlabWords ? kMinSlabWords
                                  : words > kSlabWords  ? kSlabWords
                                                        : static_cast<ULONG>(words);
    }
    void *mem = nullptr;
    HRESULT hr = scAlloc(&mem, static_cast<ULONG>(capacity * sizeof(ScGraphNode)), ctx);
    graph->nodes = static_cast<ScGraphNode *>(mem);
    if (hr == S_OK) {
        for (ULONG i = 0; i < graph->capacity; ++i) {
            ScGraphNode &n = graph->nodes[i];
            n = ScGraphNode{};
            n.color = -1;
            n.nextInArray = -1;
        }
        // Both vectors of every node in one block, empty.
        hr = scAlloc(&mem, static_cast<ULONG>(2 * capacity * sizeof(ScNeighbours)), ctx);
        if (hr == S_OK) {
            memset(mem, 0, static_cast<size_t>(2 * capacity * sizeof(ScNeighbours)));
            graph->adjacent = static_cast<ScNeighbours *>(mem);
            // The conflict vectors are the second half of the block, which growList relies on and
            // which is why conflicts is never freed by itself.
            graph->conflicts = graph->adjacent + capacity;
        }
    }
    if (hr == S_OK) {
        // The coloured bits, then the batch marks.
        const ULONG words = scSetWords(graph->capacity);
        hr = scAlloc(&mem, 2 * words * sizeof(ULONG), ctx);
        graph->colored = static_cast<ULONG *>(mem);
        if (hr == S_OK) {
            memset(graph->colored, 0, 2 * words * sizeof(ULONG));
            graph->marks = graph->colored + words;
        }
    }
    const ULONG arrays = w->indexedRegs.used;
    // Array groups are set up for register class 0 alone, and when the program has indexed arrays.
    if (hr == S_OK && graph->regClass == 0 && arrays != 0) {
        graph->arrayCount = arrays;
        hr = scAlloc(&mem, arrays * sizeof(ScArrayGroup), ctx);
        graph->arrays = static_cast<ScArrayGroup *>(mem);
        const ScIndexedArray *rec = static_cast<const ScIndexedArray *>(w->indexedRegs.data);
        for (ULONG i = 0; hr == S_OK && i < arrays; ++i)
            graph->arrays[i] = ScArrayGroup{-1, i, 0, -1, 0};
        for (ULONG i = 0; hr == S_OK && i < arrays; ++i) {
            // Groups are found by the record's array number, not its position; a number past the
            // table is skipped. When two records name one array, the later key stands.
            if (!(rec[i].flags & 0x8u) || rec[i].arrayNumber >= arrays)
                continue;
            ScArrayGroup &g = graph->arrays[rec[i].arrayNumber];
            g.key = static_cast<LONG>(rec[i].key);
            // -1 is also the key a group starts with, so a record that really carries it is noted
            // separately, for the group and for the whole graph.
            if (g.key == -1) {
                g.keyless = 1;
                graph->keylessArray = 1;
            }
        }
    }
    if (hr != S_OK) {
        // A failed build gives everything back, the slabs too, even when keepStorage is set.
        scFreeAllocNodes(graph, ctx);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

namespace
{
// What one build made (the neighbour slabs stay).
void freeBuild(ScAllocGraph *graph, const ScOptions *o)
{
    scFreeTyped(&graph->nodes, o);
    scFreeTyped(&graph->adjacent, o);
    // This points into the block of adjacent, which is already freed; marks below likewise shares
    // the block of colored. The neighbour entries themselves lie in the slabs and need no freeing
    // per node.
    graph->conflicts = nullptr;
    scFreeTyped(&graph->colored, o);
    graph->marks = nullptr;
    graph->batchNode = -1;
    scFreeTyped(&graph->arrays, o);
    scFreeTyped(&graph->groupIndex, o);
    graph->groupIndexCount = 0;
    graph->interferenceEdges = graph->conflictEdges = 0;
}
} // namespace

HRESULT scFreeAllocNodes(ScAllocGraph *graph, ScContext *ctx)
{
    freeBuild(graph, ctx->options);
    freeStore(graph->store, ctx->options);
    return S_OK;
}

// Ends one build. With keepStorage the slabs survive for the next scBuildAllocNodes, and
// scFreeAllocNodes is what finally releases them.
void scClearAllocGraph(ScAllocGraph *graph, ScContext *ctx)
{
    if (!graph->keepStorage) {
        scFreeAllocNodes(graph, ctx);
        return;
    }
    freeBuild(graph, ctx->options);
}

// Takes the node out of its neighbours' degrees but leaves all vectors intact, so scInterferes
// still reports its edges. The state bit makes a second call harmless; without it the neighbours
// would be counted down twice.
void scRemoveNode(ScAllocGraph *graph, ULONG node)
{
    ScGraphNode &n = graph->nodes[node];
    if (n.state & SC_NODE_REMOVED)
        return;
    scEachNeighbour(graph, node, false, [&](ULONG m) {
        ScGraphNode &x = graph->nodes[m];
        // The test for zero keeps the unsigned degree from wrapping.
        if (!(x.state & SC_NODE_REMOVED) && x.degree != 0)
            --x.degree;
    });
    n.state |= SC_NODE_REMOVED;
    n.degree = 0;
}

// Fills out with the group's node at each of the four component positions, or -1 where there is
// none. If two members share a position, the higher node number wins on both paths, as both visit
// nodes in ascending order.
void scGroupNodesByComponent(const ScAllocGraph *graph, LONG out[4], ULONG groupId)
{
    for (ULONG p = 0; p < 4; ++p)
        out[p] = -1;
    if (const ULONGLONG *x = graph->groupIndex) {
        // The first entry of the id, then its members in node order (the last of a position stands).
        const ULONGLONG key = static_cast<ULONGLONG>(groupId) << 32;
        // Binary search for the first entry not below the key. For group 3 the key is 3 shifted up
        // by 32 with node 0, so the search stops at the group's lowest member, or at the next
        // group's first entry if it has none.
        ULONG lo = 0, hi = graph->groupIndexCount;
        while (lo < hi) {
            const ULONG mid = lo + (hi - lo) / 2;
            if (x[mid] < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The low half of an entry is the node number. A node that joined a group after the index
        // was built is not found here, so the index has to be rebuilt after such a change.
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
    // With no members the index stays null, and lookups fall back to scanning the nodes.
    if (count == 0)
        return S_OK;
    void *mem = nullptr;
    if (scAlloc(&mem, count * sizeof(ULONGLONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONGLONG *x = static_cast<ULONGLONG *>(mem);
    ULONG n = 0;
    // Group id in the high half, node number in the low half: node 7 of group 2 becomes
    // 0x200000007. No two entries are equal, so the sorted order is fully determined.
    for (ULONG i = 0; i < graph->nodeCount; ++i)
        if (graph->nodes[i].group & SC_GROUP_MEMBER)
            x[n++] = static_cast<ULONGLONG>(scDefGroupId(graph->nodes[i].group)) << 32 | i;
    // Heap sort in place: the keys ascending.
    auto sift = [&](ULONG at, ULONG end) {
        // Moves the entry at position at down the heap until neither child (2 * at + 1 and 2 * at
        // + 2) is larger.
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
    // Builds the heap from the last parent back to the root; with 5 entries that is positions 1
    // and 0.
    for (ULONG i = n / 2; i-- > 0;)
        sift(i, n);
    // The largest remaining entry goes to the end, and the heap shrinks by one before it is
    // repaired.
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

// Bit i of present says that source i is a register of the class, and regs[i] is written for those
// sources alone. With dst null, hasDst is not cleared here but can still be set to 1, so it must
// point to an initialised value.
void scGetInstrClassRegs(const EuInstr *in, ULONG *present, ULONG regs[3], ULONG *dst, ULONG regClass,
                         ULONG *hasDst, ULONG *runCount)
{
    const LONG want = regClass == 1 ? EU_KIND_PREDICATE : EU_KIND_GENERAL;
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
    // EU_ITMS counts as having a destination of the class even without the write flag.
    if (((op & EU_OP_WRITES_DEST) || op == EU_ITMS) && in->dst.kind == want) {
        if (dst != nullptr)
            *dst = in->dst.reg;
        *hasDst = 1;
    }
    if (runCount != nullptr)
        *runCount = in->runCount;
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
    // The cached link is used for an instruction without a run, and when both its definition and
    // its use still resolve.
    const bool linked = slot <= 2 && comp < 4 && instr->runCount == 0 &&
                        scDefAt(ctx, instr->src[slot].defLink[comp]) != nullptr &&
                        scUseAt(ctx, instr->src[slot].useLink[comp]) != nullptr;
    // A use count that differs from the current set's means the reader index was built for other
    // uses, so the slower search takes over.
    if (linked || x == nullptr || x->readerHeads == nullptr || x->useCount != s->useCount) {
        LONG def = -1, use = -1;
        return scFindOperandDef(ctx, slot, instr, comp, reg, &def, &use) ? def : -1;
    }
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    LONG best = -1;
    // Different instructions can share a hash chain, so each use is checked against instr. The
    // lowest matching definition is kept whatever the chain's order: matches 9, 4 and 6 give 4.
    for (LONG u = x->readerHeads[scDfReaderHash(x, instr)]; u >= 0; u = x->readerNext[u]) {
        const LONG d = x->useDef[u];
        if (uses[u].instr == instr && d >= 0 && static_cast<ULONG>(d) < s->defCount && defs[d].reg == reg &&
            (best < 0 || d < best))
            best = d;
    }
    return best;
}

} // namespace

// Goes from operand to definition to web to node. A negative slot asks for the instruction's own
// definition of reg, other slots for the definition a read receives; -1 means that a step found
// nothing.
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

// Holds the register index for the object's lifetime, so that operandDef can take its fast path.
// Callers must check result() before relying on it.
ScAllocIndex::ScAllocIndex(ScContext *ctx) : ctx_(ctx), scope_(ctx)
{
    hr_ = scope_.result() == S_OK ? S_OK : E_OUTOFMEMORY;
    ScDfRegIndex *x = hr_ == S_OK ? scDfIndex(ctx) : nullptr;
    // Reader lists already present are used as they are. readers_ then stays null, which tells the
    // destructor that they belong to someone else.
    if (x != nullptr && x->readerHeads == nullptr && scDfIndexReaders(ctx, &readers_) != S_OK)
        hr_ = E_OUTOFMEMORY;
}

ScAllocIndex::~ScAllocIndex()
{
    // The index lets go of the reader lists before their memory is freed. scope_ is destroyed
    // after this body, so the index is still held here.
    if (readers_ != nullptr)
        scDfIndexDropReaders(ctx_);
    scFree(&readers_, ctx_->options);
}
