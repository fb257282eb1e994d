// The alternative scheduler: the main scheduler's dependence graph of each
// block with a reachability matrix over it, a cycle loop that counts live
// values and, when they rise past the block's limit, takes back what issued
// since a value was made and orders an instruction that frees a value before
// it; afterwards a pass over the final order places the padding after
// fetches and reloads address setters.
//
// Progress: a take-back adds an edge only between two nodes neither of which
// reaches the other, and each freeing node serves one pair, so take-backs are
// finite; a cycle in which nothing may issue although every ready node is due,
// longer than any latency explains, issues the first ready node.
#include "compiler/sched/sched.h"
#include "compiler/sched/sched_private.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/dataflow/reg_index.h"

#include <algorithm>
#include <assert.h>
#include <bit>
#include <string.h>

namespace
{

constexpr ULONG kAltChipFamilyBits = 0x3030300u;
constexpr ULONG kAltPairStep = 128;
constexpr LONG kAltLiveMargin = 16, kAltLiveHardMargin = 80;
constexpr LONG kAltEdgeClass = 5;
// Makers are sought among the last instructions issued (a take-back reaches
// no further back), enders among the first free ones in block order.
constexpr ULONG kAltMakerWindow = 32, kAltEnderWindow = 64;
constexpr UCHAR kAltIssued = 1, kAltPaired = 2, kAltInSlot = 4;
// The largest block of per-node records, reachability rows and lists one
// block may take: what a 32-bit arena can hand out.
constexpr ULONGLONG kAltStoreLimit = 0x7FFFFFFFull;

bool altIsLongOp(const EuInstr *in)
{
    return scIsTextureClass(in) || scIsLongLatencyOp(in->opcode);
}
// Its level, one less for a long operation.
ULONG altIssueLevel(const EuInstr *in)
{
    const ULONG lv = static_cast<ULONG>(in->level);
    return altIsLongOp(in) && lv > 0 ? lv - 1 : lv;
}

struct AltNode {
    LONG issued;
    LONG savedCycle; // cycle of its first issue, kept over a take-back; -1 none
    ULONG cycleBefore;
    LONG liveBefore, peakBefore;
    LONG groupPendingBefore;
    LONG cursorBefore;
    ULONG pulledFrom; // earliest before a pending group pulled it forward
    LONG pulled;
    LONG pairUses;
    LONG issuePos; // index in the issue order
    LONG head;     // head of its instruction group, or itself
    LONG readersLeft; // true successors not issued: its value is still awaited
    ULONG rowLow;  // its reachability row is zero below this word
    // What its instruction does not change while the block is scheduled: a
    // long operation, an issue slot, a group head that makes a value.
    UCHAR longOp, slotted, maker;
};

struct AltSucc {
    LONG succ;
    ULONG latency;
};
struct AltFrame {
    LONG node;
    ULONG next; // its next successor's index
};

struct AltPair {
    LONG freeing, creating;
    LONG freed; // the freeing node's change in live values, as the search found it
};

struct AltScheduler {
    ScContext *ctx;
    ScSchedState *st;
    ScSchedWork *sw;
    ScFunction *f;
    ScBlock *block;
    LONG function;
    ScAltStats *stats;

    // One client block: per-node records, reachability rows, issue order,
    // topological order and the walk stack.
    void *store = nullptr;
    AltNode *an = nullptr;
    ULONG *reach = nullptr;
    ULONG words = 0;
    LONG *issueOrder = nullptr;
    ULONG issuedCount = 0;
    LONG *topo = nullptr;
    // Predecessor lists of every edge (heads per node, then links of
    // {predecessor, next}), for the walk that refreshes reachability rows.
    LONG *predHead = nullptr;
    LONG *losses = nullptr; // nodes that end a value, as analysed
    ULONG lossCount = 0;
    // The losses still to consider, in block order: one issued, paired or
    // in a slot stays so until a take-back, which links them all again.
    ULONG *lossNext = nullptr;
    ULONG lossHead = 0;
    bool lossRelink = true;
    // Per loss its node's priority, and per node whether it is issued,
    // paired or in a slot: the search reads these small arrays in order
    // rather than the nodes' records.
    ULONG *lossPriority = nullptr;
    UCHAR *busy = nullptr;
    // The highest priority among the enders of the last search, when it saw
    // every free one: until the list is linked again no other ender becomes
    // free, so while every maker is more urgent than that, no ender has a
    // partner.
    ULONG enderCeiling = 0;
    bool ceilingValid = false;
    ULONG *walkStamp = nullptr;
    ULONG stamp = 0;
    LONG *predLinks = nullptr;
    ULONG predLinkCount = 0, predLinkCapacity = 0;
    AltFrame *stack = nullptr;
    // Every node's successors in one array, in the order of its edge list,
    // for the walks over the whole graph; gathered again after edges are
    // added.
    ULONG *succStart = nullptr;
    AltSucc *succList = nullptr;
    ULONG succCapacity = 0;
    bool succStale = true;
    AltPair *pairs = nullptr;
    ULONG pairCount = 0, pairCapacity = 0;

    EuInstr *head = nullptr, *tail = nullptr; // the new list
    ULONG cycle = 0;
    LONG liveNow = 0, livePeak = 0, liveCount = 0;
    LONG liveLimit = 0, liveHardLimit = 0;
    LONG groupCursor = -1; // node
    ULONG failedAt = ~0u;  // issue count of the last search that found no pair
    ULONG n = 0;

    ~AltScheduler()
    {
        if (store != nullptr)
            scFree(&store, ctx->options);
        void *p = pairs;
        if (p != nullptr)
            scFree(&p, ctx->options);
        p = predLinks;
        if (p != nullptr)
            scFree(&p, ctx->options);
        p = succList;
        if (p != nullptr)
            scFree(&p, ctx->options);
    }

    HRESULT gatherSuccs()
    {
        ULONG count = 0;
        for (ULONG i = 0; i < n; ++i) {
            succStart[i] = count;
            for (const ScSchedEdge *e = st->nodes[i].succs; e != nullptr; e = e->next) {
                const ULONG step = succCapacity > kAltPairStep ? succCapacity : kAltPairStep;
                if (count == succCapacity && schedGrow(ctx, &succList, &succCapacity, step) != S_OK)
                    return E_OUTOFMEMORY;
                succList[count++] = AltSucc{e->succ, e->latency};
            }
        }
        succStart[n] = count;
        succStale = false;
        return S_OK;
    }

    // Records pred as a predecessor of succ.
    HRESULT linkPred(LONG pred, LONG succ)
    {
        // Two words per link: the capacity counts words, and doubles.
        const ULONG step = predLinkCapacity > 2 * kAltPairStep ? predLinkCapacity : 2 * kAltPairStep;
        if (predLinkCount + 2 > predLinkCapacity && schedGrow(ctx, &predLinks, &predLinkCapacity, step) != S_OK)
            return E_OUTOFMEMORY;
        predLinks[predLinkCount] = pred;
        predLinks[predLinkCount + 1] = predHead[succ];
        predHead[succ] = static_cast<LONG>(predLinkCount);
        predLinkCount += 2;
        return S_OK;
    }
    HRESULT linkAllPreds()
    {
        for (ULONG i = 0; i < n; ++i)
            for (const ScSchedEdge *e = st->nodes[i].predEdges; e != nullptr; e = e->predNext)
                ++an[e->pred].readersLeft;
        for (ULONG i = 0; i < n; ++i)
            for (ULONG k = succStart[i]; k < succStart[i + 1]; ++k)
                if (HRESULT hr = linkPred(static_cast<LONG>(i), succList[k].succ); hr != S_OK)
                    return hr;
        return S_OK;
    }

    HRESULT allocate()
    {
        n = st->nodeCount;
        words = (n + 31) / 32;
        const ULONGLONG rowBytes = static_cast<ULONGLONG>(n) * words * sizeof(ULONG);
        const ULONGLONG bytes = static_cast<ULONGLONG>(n) * sizeof(AltNode) + rowBytes +
                                static_cast<ULONGLONG>(n) * (8 * sizeof(LONG) + sizeof(AltFrame) + 1) + sizeof(LONG);
        if (bytes > kAltStoreLimit)
            return E_OUTOFMEMORY;
        if (scAlloc(&store, static_cast<ULONG>(bytes), ctx) != S_OK)
            return E_OUTOFMEMORY;
        memset(store, 0, static_cast<size_t>(bytes));
        UCHAR *p = static_cast<UCHAR *>(store);
        stack = reinterpret_cast<AltFrame *>(p);
        p += n * sizeof(AltFrame);
        succStart = reinterpret_cast<ULONG *>(p);
        p += (n + 1) * sizeof(LONG);
        an = reinterpret_cast<AltNode *>(p);
        p += n * sizeof(AltNode);
        reach = reinterpret_cast<ULONG *>(p);
        p += rowBytes;
        issueOrder = reinterpret_cast<LONG *>(p);
        p += n * sizeof(LONG);
        topo = reinterpret_cast<LONG *>(p);
        p += n * sizeof(LONG);
        predHead = reinterpret_cast<LONG *>(p);
        p += n * sizeof(LONG);
        walkStamp = reinterpret_cast<ULONG *>(p);
        p += n * sizeof(LONG);
        losses = reinterpret_cast<LONG *>(p);
        p += n * sizeof(LONG);
        lossNext = reinterpret_cast<ULONG *>(p);
        p += n * sizeof(LONG);
        lossPriority = reinterpret_cast<ULONG *>(p);
        p += n * sizeof(LONG);
        busy = p;
        for (ULONG i = 0; i < n; ++i)
            predHead[i] = -1;
        if (stats != nullptr && rowBytes > stats->reachBytes)
            stats->reachBytes = static_cast<ULONG>(rowBytes);
        LONG groupHead = -1;
        LONG left = 0;
        for (ULONG i = 0; i < n; ++i) {
            AltNode &a = an[i];
            a.savedCycle = -1;
            a.groupPendingBefore = 0;
            a.cursorBefore = -1;
            a.issuePos = -1;
            const EuInstr *in = st->nodes[i].instr;
            a.longOp = altIsLongOp(in) ? 1 : 0;
            a.slotted = scIssueSlot(in) != 0 ? 1 : 0;
            busy[i] = a.slotted ? kAltInSlot : 0;
            a.rowLow = i >> 5;
            if (schedIsGroupHead(in)) {
                groupHead = static_cast<LONG>(i);
                left = in->chainCount;
                a.head = groupHead;
            } else if (left > 0 && (in->flags & SC_SCHED_GROUP)) {
                a.head = groupHead;
                --left;
            } else {
                a.head = static_cast<LONG>(i);
                left = 0;
            }
        }
        return S_OK;
    }

    ULONG *row(ULONG i) const { return reach + static_cast<size_t>(i) * words; }
    bool reaches(ULONG a, ULONG b) const { return (row(a)[b >> 5] >> (b & 31)) & 1; }
    const EuInstr *instrOf(ULONG i) const { return st->nodes[i].instr; }
    bool slotted(ULONG i) const { return an[i].slotted != 0; }

    // Depth-first postorder over every node (successors first), without recursion.
    HRESULT topoOrder()
    {
        if (succStale && gatherSuccs() != S_OK)
            return E_OUTOFMEMORY;
        for (ULONG i = 0; i < n; ++i)
            st->nodes[i].visited = 0;
        ULONG out = 0;
        for (ULONG r = 0; r < n; ++r) {
            if (st->nodes[r].visited)
                continue;
            ULONG depth = 0;
            stack[depth++] = AltFrame{static_cast<LONG>(r), succStart[r]};
            st->nodes[r].visited = 1;
            while (depth > 0) {
                AltFrame &fr = stack[depth - 1];
                if (fr.next == succStart[fr.node + 1]) {
                    topo[out++] = fr.node;
                    --depth;
                    continue;
                }
                const LONG s = succList[fr.next++].succ;
                if (s >= 0 && static_cast<ULONG>(s) < n && !st->nodes[s].visited && depth < n) {
                    st->nodes[s].visited = 1;
                    stack[depth++] = AltFrame{s, succStart[s]};
                }
            }
        }
        st->orderCount = out;
        return S_OK;
    }

    void buildReachability()
    {
        for (ULONG k = 0; k < st->orderCount; ++k) {
            const ULONG i = static_cast<ULONG>(topo[k]);
            ULONG *r = row(i); // zero from the store's allocation
            r[i >> 5] |= 1u << (i & 31);
            ULONG low = i >> 5;
            for (ULONG e = succStart[i]; e < succStart[i + 1]; ++e) {
                const ULONG *s = row(static_cast<ULONG>(succList[e].succ));
                const ULONG from = an[succList[e].succ].rowLow;
                for (ULONG w = from; w < words; ++w)
                    r[w] |= s[w];
                low = from < low ? from : low;
            }
            an[i].rowLow = low;
        }
    }

    // Critical path: the largest successor priority plus the edge's latency,
    // 300 more for a long operation; 0 without successors.
    void computePriorities()
    {
        for (ULONG k = 0; k < st->orderCount; ++k) {
            const ULONG i = static_cast<ULONG>(topo[k]);
            ULONG p = 0;
            bool any = false;
            for (ULONG e = succStart[i]; e < succStart[i + 1]; ++e) {
                const ULONG q = st->nodes[succList[e].succ].priority + succList[e].latency;
                p = !any || q > p ? q : p;
                any = true;
            }
            if (any && an[i].longOp)
                p += 300;
            st->nodes[i].priority = p;
        }
        for (ULONG r = 0; r < lossCount; ++r)
            lossPriority[r] = st->nodes[losses[r]].priority;
    }

    // An ordering edge from -> to (kind 4, latency 0) unless one of the two
    // already reaches the other; the rows of every node that reaches from
    // take to's row. 1 when added.
    HRESULT addCheckedEdge(LONG from, LONG to, bool *added)
    {
        *added = false;
        if (from == to || reaches(static_cast<ULONG>(from), static_cast<ULONG>(to)) ||
            reaches(static_cast<ULONG>(to), static_cast<ULONG>(from)))
            return S_OK;
        ScSchedEdge *e = static_cast<ScSchedEdge *>(scFreeListAlloc(ctx, &st->edgePool));
        if (e == nullptr)
            return E_OUTOFMEMORY;
        memset(e, 0, sizeof(*e));
        e->pred = from;
        e->succ = to;
        e->kind = SC_EDGE_GROUP;
        e->regClass = kAltEdgeClass;
        e->next = st->nodes[from].succs;
        st->nodes[from].succs = e;
        ++st->edgeCount;
        succStale = true;
        ScSchedNode &t = st->nodes[to];
        if (!an[to].issued && ++t.predsLeft == 1)
            scReadyListRemove(st, to);
        if (HRESULT hr = linkPred(from, to); hr != S_OK)
            return hr;
        // from and every node that reaches it take to's row; a node that
        // reaches to already holds it, and so do the nodes that reach it.
        const ULONG *tr = row(static_cast<ULONG>(to));
        const ULONG toLow = an[to].rowLow;
        ++stamp;
        ULONG depth = 0;
        stack[depth++].node = from;
        walkStamp[from] = stamp;
        while (depth > 0) {
            const LONG a = stack[--depth].node;
            ULONG *ar = row(static_cast<ULONG>(a));
            for (ULONG w = toLow; w < words; ++w)
                ar[w] |= tr[w];
            if (toLow < an[a].rowLow)
                an[a].rowLow = toLow;
            for (LONG k = predHead[a]; k >= 0; k = predLinks[k + 1]) {
                const LONG q = predLinks[k];
                if (walkStamp[q] == stamp || reaches(static_cast<ULONG>(q), static_cast<ULONG>(to)) || depth >= n)
                    continue;
                walkStamp[q] = stamp;
                stack[depth++].node = q;
            }
        }
        *added = true;
        if (stats != nullptr)
            ++stats->edgesAdded;
        return S_OK;
    }

    // A borrowed instruction in slot 2 or higher follows every one in the slot below.
    HRESULT orderSlots()
    {
        for (ULONG i = 0; i < n; ++i) {
            const ULONG s = scIssueSlot(instrOf(i));
            if (s < 2)
                continue;
            for (ULONG j = 0; j < n; ++j)
                if (scIssueSlot(instrOf(j)) == s - 1) {
                    bool added = false;
                    if (HRESULT hr = addCheckedEdge(static_cast<LONG>(j), static_cast<LONG>(i), &added);
                        hr != S_OK)
                        return hr;
                }
        }
        return S_OK;
    }

    // The source slots that read live definition d, per node: the readers of
    // every value the block ends, so that its last read comes last.
    HRESULT orderLastUses()
    {
        if (st->readStart == nullptr || st->liveDefCount == 0)
            return S_OK;
        // Per definition record, its readers as a chain through a scratch
        // array of (node, next) links.
        const ULONGLONG count = st->liveDefCount;
        ULONGLONG links = 0;
        for (ULONG i = 0; i < n; ++i)
            for (ULONG g = st->readStart[i]; g < st->readStart[i + 1]; ++g)
                links += st->readGroups[g + 1] - st->readGroups[g];
        const ULONGLONG bytes = (count + 2 * links) * sizeof(LONG);
        if (bytes > kAltStoreLimit)
            return E_OUTOFMEMORY;
        void *mem = nullptr;
        if (scAlloc(&mem, static_cast<ULONG>(bytes ? bytes : sizeof(LONG)), ctx) != S_OK)
            return E_OUTOFMEMORY;
        LONG *first = static_cast<LONG *>(mem);
        LONG *link = first + count;
        for (ULONGLONG d = 0; d < count; ++d)
            first[d] = -1;
        ULONG used = 0;
        for (ULONG i = n; i-- > 0;)
            for (ULONG g = st->readStart[i]; g < st->readStart[i + 1]; ++g)
                for (ULONG k = st->readGroups[g]; k < st->readGroups[g + 1]; ++k) {
                    const ULONG d = st->readDefs[k];
                    if (d >= count || (first[d] >= 0 && link[2 * first[d]] == static_cast<LONG>(i)))
                        continue;
                    link[2 * used] = static_cast<LONG>(i);
                    link[2 * used + 1] = first[d];
                    first[d] = static_cast<LONG>(used++);
                }
        HRESULT hr = S_OK;
        for (ULONGLONG d = 0; d < count && hr == S_OK; ++d) {
            const ScSchedLiveDef &l = st->liveDefs[d];
            if (static_cast<ULONG>(l.left) == 255 || first[d] < 0 || link[2 * first[d] + 1] < 0)
                continue;
            // The use that must come last: the highest issue level, then the
            // lowest priority, then one the previous choice reaches, then the
            // later one in the block (the order stays where nothing decides).
            LONG chosen = -1;
            for (LONG u = first[d]; u >= 0; u = link[2 * u + 1]) {
                const LONG x = an[link[2 * u]].head;
                if (slotted(static_cast<ULONG>(x)))
                    continue;
                if (chosen < 0) {
                    chosen = x;
                    continue;
                }
                const ULONG lx = altIssueLevel(instrOf(x)), lc = altIssueLevel(instrOf(chosen));
                const ULONG px = st->nodes[x].priority, pc = st->nodes[chosen].priority;
                if (lx > lc ||
                    (lx == lc && (px < pc || (px == pc && (reaches(chosen, x) || (!reaches(x, chosen) && x > chosen))))))
                    chosen = x;
            }
            if (chosen < 0)
                continue;
            for (LONG u = first[d]; u >= 0 && hr == S_OK; u = link[2 * u + 1]) {
                const LONG x = link[2 * u];
                if (an[x].head == chosen || slotted(static_cast<ULONG>(x)))
                    continue;
                bool added = false;
                hr = addCheckedEdge(x, chosen, &added);
            }
        }
        scFree(&mem, ctx->options);
        return hr;
    }

    // ---- The cycle loop ---------------------------------------------------
    void append(EuInstr *in)
    {
        in->prev = tail;
        in->next = nullptr;
        if (tail != nullptr)
            tail->next = in;
        else
            head = in;
        tail = in;
    }

    HRESULT emptyCycle()
    {
        if (tail != nullptr && scIsNop(tail) && !(tail->flags & SC_SCHED_NOP_CONT)) {
            ++tail->src[0].reg;
            return S_OK;
        }
        EuInstr *nop = scMakeNop(ctx, 0, function, static_cast<LONG>(block - f->blocks));
        if (nop == nullptr)
            return E_OUTOFMEMORY;
        append(nop);
        return S_OK;
    }

    // The node to issue this cycle, or -1.
    LONG select(bool *allDue)
    {
        st->availCount = 0;
        *allDue = true;
        bool cursorAvail = false, allSlotted = true;
        ULONG unissued = n - issuedCount;
        for (ULONG k = 0; k < st->readyCount; ++k) {
            const LONG r = st->ready[k];
            const bool cursor = st->groupPending > 0 && r == groupCursor;
            if (cycle < st->nodes[r].earliest && !cursor) {
                *allDue = false;
                continue;
            }
            if (st->availCount == st->availCapacity &&
                schedGrow(ctx, &st->avail, &st->availCapacity, kSchedAvailStep) != S_OK)
                return -2;
            st->avail[st->availCount++] = r;
            cursorAvail = cursorAvail || cursor;
            allSlotted = allSlotted && slotted(static_cast<ULONG>(r));
        }
        if (st->availCount == 0)
            return -1;
        if (st->availCount == 1 && st->readyCount > 1 && (instrOf(st->avail[0])->opcode & EU_OP_FLOW))
            return -1;
        if (allSlotted && (st->availCount < st->readyCount || static_cast<ULONG>(st->borrowedCount) < unissued))
            return -1;
        const bool restrict = st->groupPending > 0 && !cursorAvail;
        LONG best = -1;
        for (ULONG k = 0; k < st->availCount; ++k) {
            const LONG x = st->avail[k];
            const EuInstr *in = instrOf(x);
            if (st->groupPending > 0 && cursorAvail && x != groupCursor)
                continue;
            if (restrict && (in->opcode & 0x30000000u))
                continue;
            if (!allSlotted && slotted(static_cast<ULONG>(x)))
                continue;
            if (best < 0) {
                best = x;
                continue;
            }
            const AltNode &ax = an[x], &ab = an[best];
            const ScSchedNode &nx = st->nodes[x], &nb = st->nodes[best];
            // Instructions issued once before a take-back keep their order.
            if (ax.savedCycle >= 0) {
                if (ab.savedCycle < 0 || ax.savedCycle < ab.savedCycle)
                    best = x;
                continue;
            }
            if (ab.savedCycle >= 0)
                continue;
            const bool lx = ax.longOp != 0, lb = ab.longOp != 0;
            if (lb && !lx)
                continue;
            if (lx && !lb) {
                best = x;
                continue;
            }
            if (nx.priority > nb.priority || (nx.priority == nb.priority && nx.earliest < nb.earliest))
                best = x;
        }
        return best;
    }

    void record(LONG node, LONG takeBack, LONG savedCycle)
    {
        if (stats == nullptr || stats->trace == nullptr)
            return;
        if (stats->traceCount < stats->traceCapacity)
            stats->trace[stats->traceCount] = ScAltEvent{node, takeBack, cycle, liveNow, savedCycle};
        ++stats->traceCount;
    }

    HRESULT issue(LONG c)
    {
        ScSchedNode &node = st->nodes[c];
        AltNode &a = an[c];
        EuInstr *in = node.instr;
        record(c, 0, a.savedCycle);
        a.cycleBefore = cycle;
        a.liveBefore = liveNow;
        a.peakBefore = livePeak;
        a.groupPendingBefore = st->groupPending;
        a.cursorBefore = groupCursor;
        cycle += 1;
        if (node.earliest > cycle - 1) {
            a.pulled = 1;
            a.pulledFrom = node.earliest;
            node.earliest = cycle - 1;
        }
        liveNow += scRegisterDelta(st, sw, static_cast<ULONG>(function), block, c, -1);
        if (liveNow > livePeak)
            livePeak = liveNow;
        if (!scIsTextureClass(in) && in->opcode != SC_OP_ADDR_STORE && !scIsLongLatencyOp(in->opcode))
            cycle += in->runCount & 3;
        if (st->groupPending == 0) {
            if (schedIsGroupHead(in)) {
                st->groupPending = in->chainCount;
                groupCursor = static_cast<ULONG>(c) + 1 < n ? c + 1 : -1;
            }
        } else if (c == groupCursor) {
            --st->groupPending;
            groupCursor = st->groupPending > 0 && static_cast<ULONG>(c) + 1 < n ? c + 1 : -1;
        }
        if (a.savedCycle < 0)
            a.savedCycle = static_cast<LONG>(a.cycleBefore);
        a.issued = 1;
        busy[c] |= kAltIssued;
        a.issuePos = static_cast<LONG>(issuedCount);
        for (const ScSchedEdge *e = node.predEdges; e != nullptr; e = e->predNext)
            --an[e->pred].readersLeft;
        issueOrder[issuedCount++] = c;
        append(in);
        scReadyListRemove(st, c);
        for (ScSchedEdge *e = node.succs; e != nullptr; e = e->next) {
            ScSchedNode &s = st->nodes[e->succ];
            if (an[e->succ].issued)
                continue;
            e->savedEarliest = s.earliest;
            if (--s.predsLeft == 0) {
                if (st->readyCount == st->readyCapacity &&
                    schedGrow(ctx, &st->ready, &st->readyCapacity, kSchedReadyStep) != S_OK)
                    return E_OUTOFMEMORY;
                st->ready[st->readyCount++] = e->succ;
            }
            ULONG due = cycle + e->latency;
            if (node.earliest > due)
                due = node.earliest;
            if (due > s.earliest)
                s.earliest = due;
        }
        return S_OK;
    }

    // Takes back every instruction issued from node g on: the list is cut
    // before it, the counts and the cycle are those before it issued.
    HRESULT takeBack(LONG g)
    {
        const AltNode &ag = an[g];
        const ULONG from = static_cast<ULONG>(ag.issuePos);
        // The new list up to the cut stays.
        tail = instrOf(static_cast<ULONG>(g))->prev;
        if (tail != nullptr)
            tail->next = nullptr;
        else
            head = nullptr;
        cycle = ag.cycleBefore;
        liveNow = ag.liveBefore;
        livePeak = ag.peakBefore;
        st->groupPending = ag.groupPendingBefore;
        groupCursor = ag.cursorBefore;
        for (ULONG k = issuedCount; k-- > from;) {
            const LONG x = issueOrder[k];
            ScSchedNode &node = st->nodes[x];
            AltNode &a = an[x];
            for (ScSchedEdge *e = node.succs; e != nullptr; e = e->next) {
                ScSchedNode &s = st->nodes[e->succ];
                if (an[e->succ].issued)
                    continue;
                if (s.predsLeft++ == 0)
                    scReadyListRemove(st, e->succ);
                s.earliest = e->savedEarliest;
            }
            if (a.pulled) {
                node.earliest = a.pulledFrom;
                a.pulled = 0;
            }
            scRegisterUndo(st, x);
            for (const ScSchedEdge *e = node.predEdges; e != nullptr; e = e->predNext)
                ++an[e->pred].readersLeft;
            a.issued = 0;
            busy[x] &= static_cast<UCHAR>(~kAltIssued);
            a.issuePos = -1;
            if (st->readyCount == st->readyCapacity &&
                schedGrow(ctx, &st->ready, &st->readyCapacity, kSchedReadyStep) != S_OK)
                return E_OUTOFMEMORY;
            st->ready[st->readyCount++] = x;
            node.instr->prev = node.instr->next = nullptr;
        }
        issuedCount = from;
        record(g, 1, -1);
        lossRelink = true; // enders issued since may be free again
        if (stats != nullptr)
            ++stats->takeBacks;
        return S_OK;
    }

    // When more values are live than the block's limit: a pair of a node
    // still to issue that ends a value and an issued one that made a value
    // still read, neither reaching the other; the best is taken back to its
    // maker and ordered after the ender. 1 when instructions were taken back.
    HRESULT relievePressure(bool *tookBack)
    {
        *tookBack = false;
        // Pairs change only as instructions issue: after a search that found
        // none, the next waits for an issue.
        if (liveNow <= liveLimit || issuedCount == failedAt)
            return S_OK;
        failedAt = issuedCount;
        if (stats != nullptr && stats->reliefLive == 0)
            stats->reliefLive = liveNow;
        const bool hard = liveNow > liveHardLimit;
        pairCount = 0;
        // The makers: issued heads whose value is still awaited.
        LONG makers[kAltMakerWindow];
        ULONG makerCount = 0, lowest = ~0u, highest = 0;
        // Kept without a branch per candidate: which ones qualify is hardly predictable.
        for (ULONG k = issuedCount > kAltMakerWindow ? issuedCount - kAltMakerWindow : 0; k < issuedCount; ++k) {
            const LONG g = issueOrder[k];
            makers[makerCount] = g;
            makerCount += an[g].maker & static_cast<UCHAR>(an[g].readersLeft > 0);
        }
        for (ULONG k = 0; k < makerCount; ++k) {
            const ULONG p = st->nodes[makers[k]].priority;
            lowest = p < lowest ? p : lowest;
            highest = p > highest ? p : highest;
        }
        if (makerCount == 0)
            return S_OK;
        // Below the hard limit a pair whose maker has the longer path would
        // lengthen the block's critical path, so an ender pairs only with the
        // makers whose priority is not above its own: their set, in issue
        // order, from the makers sorted by priority and the sets of each
        // prefix of that order.
        const ULONG all = makerCount == 32 ? ~0u : (1u << makerCount) - 1;
        ULONG sorted[kAltMakerWindow], upTo[kAltMakerWindow];
        bool ordered = false;
        // The makers by priority, each inserted from the latest issued back
        // (issue order mostly falls in priority, so each lands at the end);
        // equal priorities fall into one prefix set whatever their order.
        auto order = [&] {
            UCHAR at[kAltMakerWindow];
            for (ULONG k = makerCount, placed = 0; k-- > 0; ++placed) {
                const ULONG p = st->nodes[makers[k]].priority;
                ULONG j = placed;
                for (; j > 0 && sorted[j - 1] > p; --j) {
                    sorted[j] = sorted[j - 1];
                    at[j] = at[j - 1];
                }
                sorted[j] = p;
                at[j] = static_cast<UCHAR>(k);
            }
            ULONG set = 0;
            for (ULONG k = 0; k < makerCount; ++k) {
                set |= 1u << at[k];
                upTo[k] = set;
            }
            ordered = true;
        };
        auto makersFor = [&](ULONG priority) {
            if (hard || priority >= highest)
                return all;
            if (priority < lowest)
                return 0u;
            if (!ordered)
                order();
            // The first sorted maker above the priority.
            const ULONG above = static_cast<ULONG>(std::upper_bound(sorted, sorted + makerCount, priority) - sorted);
            return above == 0 ? 0u : upTo[above - 1];
        };
        // Enders are sought among the nodes that ended a value when the block
        // was analysed, the first ones in block order that are still free.
        if (stats != nullptr && stats->fullSearch != 0)
            lossRelink = true;
        if (lossRelink) {
            for (ULONG r = 0; r < lossCount; ++r)
                lossNext[r] = r + 1;
            lossHead = 0;
            lossRelink = false;
            ceilingValid = false;
        }
        if (!hard && ceilingValid && enderCeiling < lowest)
            return S_OK;
        ULONG considered = 0, ceiling = 0;
        for (ULONG *link = &lossHead; *link < lossCount && considered < kAltEnderWindow;) {
            const ULONG r = *link;
            const ULONG l = static_cast<ULONG>(losses[r]);
            if (busy[l] != 0) {
                *link = lossNext[r];
                continue;
            }
            link = &lossNext[r];
            ++considered;
            ceiling = lossPriority[r] > ceiling ? lossPriority[r] : ceiling;
            ULONG partners = makersFor(lossPriority[r]);
            if (partners == 0)
                continue;
            const LONG dl = scRegisterDelta(st, sw, static_cast<ULONG>(function), block, static_cast<LONG>(l), 0);
            if (dl >= 0)
                continue;
            for (; partners != 0; partners &= partners - 1) {
                const LONG g = makers[std::countr_zero(partners)];
                if (reaches(static_cast<ULONG>(g), l) || reaches(l, static_cast<ULONG>(g)))
                    continue;
                if (pairCount == pairCapacity &&
                    schedGrow(ctx, &pairs, &pairCapacity, kAltPairStep) != S_OK)
                    return E_OUTOFMEMORY;
                pairs[pairCount++] = AltPair{static_cast<LONG>(l), g, dl};
            }
        }
        enderCeiling = ceiling;
        ceilingValid = considered < kAltEnderWindow;
        // The smallest net effect; on a tie the one whose maker is not more
        // urgent than the ender, preferring a maker of one component.
        LONG bestScore = 255, bestDiff = 0x7FFFFFFF;
        LONG chosen = -1;
        for (ULONG k = 0; k < pairCount; ++k) {
            const AltPair &p = pairs[k];
            const LONG score = p.freed + st->uses[p.creating];
            const LONG diff = static_cast<LONG>(st->nodes[p.creating].priority) -
                              static_cast<LONG>(st->nodes[p.freeing].priority);
            if (score < bestScore ||
                (diff <= 0 && score == bestScore && (bestDiff > 0 || (instrOf(p.creating)->runCount & 3) == 0))) {
                bestScore = score;
                bestDiff = diff;
                chosen = static_cast<LONG>(k);
            }
        }
        if (chosen < 0)
            return S_OK;
        const AltPair p = pairs[chosen];
        if (stats != nullptr && st->nodes[p.creating].priority > st->nodes[p.freeing].priority)
            ++stats->hardPairs;
        if (HRESULT hr = takeBack(p.creating); hr != S_OK)
            return hr;
        bool added = false;
        if (HRESULT hr = addCheckedEdge(p.freeing, p.creating, &added); hr != S_OK)
            return hr;
        assert(added);
        // What the maker reaches now follows the ender: it loses its saved order.
        const ULONG *cr = row(static_cast<ULONG>(p.creating));
        for (ULONG w = an[p.creating].rowLow; w < words; ++w)
            for (ULONG bits = cr[w]; bits != 0; bits &= bits - 1) {
                AltNode &x = an[w * 32 + static_cast<ULONG>(std::countr_zero(bits))];
                if (!x.issued)
                    x.savedCycle = -1;
            }
        ++an[p.freeing].pairUses;
        busy[p.freeing] |= kAltPaired;
        failedAt = ~0u;
        // Priorities change only when the maker's path was the longer one.
        if (st->nodes[p.creating].priority > st->nodes[p.freeing].priority) {
            if (topoOrder() != S_OK)
                return E_OUTOFMEMORY;
            computePriorities();
        }
        *tookBack = true;
        return S_OK;
    }

    HRESULT run()
    {
        ULONG emptyRun = 0;
        record(-1, 2, -1);
        while (st->readyCount > 0) {
            bool tookBack = false;
            if (HRESULT hr = relievePressure(&tookBack); hr != S_OK)
                return hr;
            if (tookBack) {
                emptyRun = 0;
                continue;
            }
            bool allDue = true;
            LONG chosen = select(&allDue);
            if (chosen == -2)
                return E_OUTOFMEMORY;
            // Progress: every ready node due and nothing chosen for longer
            // than any latency explains: the first ready one issues.
            if (chosen < 0 && allDue && emptyRun > st->largestLatency + 1) {
                chosen = st->ready[0];
                for (ULONG k = 0; k < st->readyCount; ++k)
                    if (!slotted(static_cast<ULONG>(st->ready[k]))) {
                        chosen = st->ready[k];
                        break;
                    }
            }
            assert(chosen >= 0 || !allDue || emptyRun <= st->largestLatency + 1);
            HRESULT hr;
            if (chosen < 0) {
                cycle += 1;
                ++emptyRun;
                hr = emptyCycle();
            } else {
                emptyRun = 0;
                hr = issue(chosen);
            }
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }
};

// The pass over a block's final order: the padding after fetches and address
// stores (after a group's last member when that is one), the empty slot
// after the chip's 0xC00313xx family, and the address-setter reload.
HRESULT altPostPass(ScContext *ctx, ScFunction *f, ScBlock *block, SchedRetargets *retargets)
{
    if (block->firstEu == nullptr || block->lastEu == nullptr)
        return S_OK;
    const bool family = (ctx->options->chipFeatures & kAltChipFamilyBits) != 0;
    bool inGroup = false;
    LONG left = 0;
    const ULONG bound = scPoolUsed(&ctx->euPool) + 1;
    ULONG steps = 0;
    for (EuInstr *in = block->firstEu; in != nullptr && steps++ < bound;) {
        const bool last = in == block->lastEu;
        bool pad = false;
        if (schedIsGroupHead(in)) {
            inGroup = true;
            left = in->chainCount;
        } else if (inGroup && --left <= 0) {
            inGroup = false;
            pad = true; // a group's last member
        } else if (!inGroup) {
            pad = true;
        }
        const bool fetchLike = scIsTextureClass(in) || in->opcode == SC_OP_ADDR_STORE;
        EuInstr *after = nullptr;
        if (pad && fetchLike && scIssueSlot(in) == 0) {
            const EuInstr *nx = last ? nullptr : in->next;
            if (nx == nullptr || !scIsNop(nx) || nx->src[0].reg < 5 || !(nx->flags & SC_SCHED_NOP_CONT)) {
                after = scNewPadNop(ctx, in, 5);
                if (after == nullptr)
                    return E_OUTOFMEMORY;
                after->flags |= SC_SCHED_NOP_CONT;
            }
            in->flags2 |= SC_SCHED_F2_FETCH_PADDED;
        } else if (family && EU_OP_LOW(in->opcode) >= 0x1300 && EU_OP_LOW(in->opcode) <= 0x1303 &&
                   scIssueSlot(in) == 0) {
            EuInstr *nx = last ? nullptr : in->next;
            if (nx != nullptr && scIsNop(nx) && !(nx->flags & SC_SCHED_NOP_CONT) && nx->src[0].reg > 0) {
                --nx->src[0].reg;
                after = scNewPadNop(ctx, in, 0);
            } else if (nx == nullptr || !scIsNop(nx)) {
                after = scNewPadNop(ctx, in, 0);
            } else {
                after = in; // nothing added
            }
            if (after == nullptr)
                return E_OUTOFMEMORY;
            if (after == in)
                after = nullptr;
        }
        if (after != nullptr && last) {
            if (f->lastEu == block->lastEu)
                f->lastEu = after;
            block->lastEu = after;
        }
        if (last)
            break;
        in = after != nullptr ? after->next : in->next;
    }
    // The reload, over the block's list detached from its neighbours.
    EuInstr *oldFirst = block->firstEu, *oldLast = block->lastEu;
    EuInstr *before = oldFirst->prev, *behind = oldLast->next;
    EuInstr *first = oldFirst, *lastIn = oldLast;
    oldFirst->prev = nullptr;
    oldLast->next = nullptr;
    const HRESULT hr = scReloadAddressSetters(ctx, &first, &lastIn);
    first->prev = before;
    if (before != nullptr)
        before->next = first;
    lastIn->next = behind;
    if (behind != nullptr)
        behind->prev = lastIn;
    block->lastEu = lastIn;
    if (f->lastEu == oldLast)
        f->lastEu = lastIn;
    retargets->move(block, oldFirst, first);
    return hr;
}

HRESULT altScheduleBlock(ScBlock *block, ScSchedState *st, ULONG function, ScSchedWork *sw, ScAltStats *stats,
                         SchedRetargets *retargets)
{
    ScContext *ctx = st->context;
    if (st->nodeCount == 0 || block->firstEu == nullptr || block->firstEu == block->lastEu)
        return S_OK;
    ScFunction *f = scFunctionAt(ctx, function);
    AltScheduler s{ctx, st, sw, f, block, static_cast<LONG>(function), stats};
    for (ULONG i = 0; i < st->nodeCount; ++i) {
        st->nodes[i].earliest = 0;
        st->nodes[i].slack = 0;
    }
    if (st->nodeCount > ctx->maxBlockNodes)
        ctx->maxBlockNodes = st->nodeCount;
    if (s.allocate() != S_OK)
        return E_OUTOFMEMORY;
    if (s.topoOrder() != S_OK)
        return E_OUTOFMEMORY;
    s.buildReachability();
    if (s.linkAllPreds() != S_OK)
        return E_OUTOFMEMORY;
    s.computePriorities();
    if (scSeedLiveCounts(st, sw, function, block) != S_OK)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < st->nodeCount; ++i)
        s.an[i].maker = s.an[i].head == static_cast<LONG>(i) && st->uses[i] > 0 && !s.an[i].slotted ? 1 : 0;
    if (HRESULT hr = s.orderSlots(); hr != S_OK)
        return hr;
    if (HRESULT hr = s.orderLastUses(); hr != S_OK)
        return hr;
    if (s.topoOrder() != S_OK)
        return E_OUTOFMEMORY;
    s.computePriorities();
    s.liveCount = s.liveNow = s.livePeak = sw->liveCount;
    for (ULONG i = 0; i < st->nodeCount; ++i)
        if (scRegisterDelta(st, sw, function, block, static_cast<LONG>(i), 0) < 0) {
            s.lossPriority[s.lossCount] = st->nodes[i].priority;
            s.losses[s.lossCount++] = static_cast<LONG>(i);
        }
    s.liveLimit = s.liveNow + kAltLiveMargin;
    s.liveHardLimit = s.liveNow + kAltLiveHardMargin;

    EuInstr *oldFirst = block->firstEu, *oldLast = block->lastEu;
    EuInstr *before = oldFirst->prev, *after = oldLast->next;
    HRESULT hr = s.run();
    if (hr != S_OK) {
        // The instructions not issued follow in their old order, so the
        // lists stay whole for the unwinding.
        for (ULONG i = 0; i < st->nodeCount; ++i)
            if (!s.an[i].issued)
                s.append(st->nodes[i].instr);
    }
    if (stats != nullptr && s.livePeak > stats->livePeak)
        stats->livePeak = s.livePeak;
    schedLinkBlock(f, block, oldLast, s.head, s.tail, before, after);
    if (retargets != nullptr) {
        retargets->move(block, oldFirst, s.head);
    } else if (s.head != oldFirst) {
        scRetargetFirstInstr(ctx, f, block, oldFirst, s.head);
        block->firstEu = s.head;
    }
    return hr;
}

} // namespace

HRESULT scScheduleAltBlock(ScBlock *block, ScSchedState *st, ULONG function, ScSchedWork *sw, ScAltStats *stats)
{
    return altScheduleBlock(block, st, function, sw, stats, nullptr);
}

HRESULT scScheduleFunctionAltWith(ScContext *ctx, ULONG function, ScAltStats *stats)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || f->blocks == nullptr || ctx->work == nullptr)
        return S_OK;
    ScWork *w = ctx->work;
    SchedSession session(ctx, f);
    HRESULT hr = session.open();
    if (hr != S_OK)
        return hr;
    ScSchedState &st = session.st;
    ScSchedWork &sw = session.sw;
    SchedRetargets &retargets = *session.retargets;
    schedTakeLateSwitches(&sw, w);

    // The block that falls through into the one being scheduled: its tail
    // is padded against the latencies into this block's first slots.
    ScBlock *prevFallsThrough = nullptr;
    for (ULONG bi = 2; bi < f->blockCapacity && hr == S_OK; ++bi) {
        ScBlock &b = f->blocks[bi];
        if (!(b.flags & SC_BLOCK_VALID))
            break;
        if (b.flags & SC_BLOCK_REMOVED)
            continue;
        schedNumberBlock(ctx, &b);
        ScBlock *next = schedNextFilledBlock(f, bi);
        // A fall-through block borrows the next block's first instruction,
        // which issues last, unless that one belongs to a group.
        EuInstr *borrowed = nullptr;
        EuInstr *ownLast = b.lastEu;
        const bool fallsThrough = b.kind == SC_FLOW_NONE && next != nullptr && b.firstEu != nullptr &&
                                  ownLast->next == next->firstEu;
        st.borrowedCount = 0;
        if (fallsThrough && !(next->firstEu->flags & SC_SCHED_GROUP)) {
            borrowed = next->firstEu;
            borrowed->flags = (borrowed->flags & ~SC_SCHED_SLOT_MASK) | (1u << SC_SCHED_SLOT_SHIFT);
            b.lastEu = borrowed;
            st.borrowedCount = 1;
        }
        hr = scBuildDependenceGraph(&b, function, &st, &sw);
        if (hr == S_OK && prevFallsThrough != nullptr && b.firstEu != nullptr)
            hr = scPadJoinLatency(ctx, prevFallsThrough, &st);
        if (hr == S_OK && b.firstEu != nullptr)
            hr = altScheduleBlock(&b, &st, function, &sw, stats, &retargets);
        if (borrowed != nullptr) {
            borrowed->flags &= ~SC_SCHED_SLOT_MASK;
            if (b.lastEu == borrowed)
                b.lastEu = borrowed->prev;
        }
        st.groupPending = 0;
        st.groupCursor = nullptr;
        scSchedFreeLevels(&st);
        if (hr == S_OK)
            hr = altPostPass(ctx, f, &b, &retargets);
        // An empty block passes the fall-through on.
        if (b.firstEu != nullptr)
            prevFallsThrough = fallsThrough ? &b : nullptr;
    }
    retargets.finish();
    if (hr != S_OK)
        return hr;
    hr = scPadLoopEnds(ctx, function);
    if (hr != S_OK)
        return hr;
    w->workFlags |= SC_WF_NO_SPECIAL_MARKS;
    return S_OK;
}

HRESULT scScheduleFunctionAlt(ScContext *ctx, ULONG function)
{
    return scScheduleFunctionAltWith(ctx, function, nullptr);
}
