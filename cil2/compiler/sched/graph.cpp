// The scheduler's work record and the dependence graph of one block: which
// instructions must stay after which, with the slots a result needs before
// its reader, and the texture level of every instruction.
//
// Register dependences come from a table of the block's registers (the last
// writer of each register component and the readers since), so building a
// block costs time linear in its operands. Relatively addressed operands,
// which may name any register, order the block around them.
#include "compiler/sched/sched.h"
#include "compiler/sched/sched_private.h"

#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"

#include <string.h>

struct ScSchedRegSlot {
    ULONGLONG key; // 0 empty
    LONG writer;   // last writer, -1 none
    LONG readers;  // chain in regLinks (node, next), -1 none
};

namespace
{

constexpr ULONG kNodeStep = 128, kPredStep = 128;
constexpr ULONG kEdgePoolMinimum = 1024;

// Register keys: the operand kind above the register number; the address
// register and the scratch store have keys of their own.
constexpr ULONGLONG kKeyAddress = 20ull << 32;
constexpr ULONGLONG kKeyMemory = 21ull << 32;
ULONGLONG regKey(LONG kind, ULONG reg)
{
    return (static_cast<ULONGLONG>(static_cast<ULONG>(kind) + 1) << 32) | reg;
}

template <typename T> HRESULT allocArray(ScContext *ctx, T **array, ULONG count)
{
    void *p = nullptr;
    if (scAlloc(&p, count * static_cast<ULONG>(sizeof(T)), ctx) != S_OK)
        return E_OUTOFMEMORY;
    *array = static_cast<T *>(p);
    return S_OK;
}

// What one instruction reads and writes, as register keys.
struct Access {
    ULONGLONG reads[40];
    ULONG readCount = 0;
    ULONGLONG writes[12];
    ULONG writeCount = 0;
    bool relative = false; // may name any general register
    bool writesGeneral = false;
    bool touchesGeneral = false;
    void read(ULONGLONG k)
    {
        if (readCount < 40)
            reads[readCount++] = k;
    }
    void write(ULONGLONG k)
    {
        if (writeCount < 12)
            writes[writeCount++] = k;
    }
};

void collectAccess(const ScContext *ctx, const EuInstr *in, Access *a)
{
    const bool vector = scIsGeometry(ctx);
    const ULONG run = vector ? 0 : (in->runCount & 3);
    auto operand = [&](LONG kind, ULONG reg, bool write, ULONG comps) {
        if (kind == EU_KIND_INDEXED || kind == EU_KIND_INDEXED_CONST) {
            a->read(kKeyAddress);
            if (kind == EU_KIND_INDEXED) {
                a->relative = true;
                a->touchesGeneral = true;
                a->writesGeneral = a->writesGeneral || write;
            }
            return;
        }
        if (kind != EU_KIND_GENERAL && kind != EU_KIND_PREDICATE && kind != EU_KIND_SPECIAL)
            return;
        if (kind == EU_KIND_GENERAL) {
            a->touchesGeneral = true;
            a->writesGeneral = a->writesGeneral || write;
        }
        for (ULONG i = 0; i < 4; ++i) {
            if (!(comps & (1u << i)))
                continue;
            const ULONG r = vector || kind != EU_KIND_GENERAL ? reg : schedAdvance(reg, i);
            if (write)
                a->write(regKey(kind, r));
            else
                a->read(regKey(kind, r));
            if (vector || kind != EU_KIND_GENERAL)
                break;
        }
    };
    const ULONG runMask = (2u << run) - 1;
    // Sources.
    for (ULONG s = 0; s < 3; ++s)
        if (scSourcePresent(in, s))
            operand(in->src[s].kind, in->src[s].reg, false, runMask);
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            operand(EU_KIND_PREDICATE, c.reg, false, 1);
    if (in->guard.flags & EU_COND_ACTIVE)
        operand(EU_KIND_PREDICATE, in->guard.reg, false, 1);
    if (in->flags & SC_SCHED_REL_DEST) {
        a->read(kKeyAddress);
        a->relative = true;
        a->touchesGeneral = true;
        a->writesGeneral = a->writesGeneral || (in->opcode & EU_OP_WRITES_DEST);
    }
    if (in->opcode == SC_OP_RET)
        operand(EU_KIND_SPECIAL, 7, false, 1);
    // The memory forms move up to four components at once.
    const ULONG memMask = vector ? 1 : (in->dst.writeMask & 15);
    const ULONG memBase = vector ? in->dst.reg : (in->dst.reg & ~3u);
    auto memComps = [&](bool write) {
        for (ULONG c = 0; c < 4; ++c)
            if (vector ? c == 0 : (memMask & (1u << c)) != 0)
                operand(in->dst.kind, vector ? memBase : memBase + ((in->dst.reg + c) & 3), write, 1);
    };
    if (in->opcode == SC_OP_ADDR_STORE) {
        memComps(false);
        operand(in->dst.kind, in->dst.reg, false, runMask);
        a->write(kKeyMemory);
        return;
    }
    if (in->opcode == SC_OP_ADDR_LOAD || in->opcode == SC_OP_CONST_LOAD) {
        if (in->opcode == SC_OP_ADDR_LOAD)
            a->read(kKeyMemory);
        memComps(true);
        operand(in->dst.kind, in->dst.reg, true, runMask);
        return;
    }
    if (in->opcode == SC_OP_ADDR_SET) {
        a->read(kKeyAddress); // address loads stay in order and apart
        a->write(kKeyAddress);
    }
    if (in->opcode & EU_OP_WRITES_DEST) {
        ULONG comps = runMask;
        if (!vector && (in->opcode & EU_OP_TEXTURE_UNIT)) {
            // Resource-class writes: the components the resource word names,
            // besides the run (written comps are never fewer than named).
            const ULONG r = (in->texWord >> 25) & 15;
            for (ULONG i = 0; i < 4; ++i)
                if (r & (1u << ((in->dst.reg + i) & 3)))
                    comps |= 1u << i;
        }
        if (!vector && euWritesAllComponents(in->opcode))
            comps |= in->dst.writeMask & 15;
        operand(in->dst.kind, in->dst.reg, true, comps);
    }
}

} // namespace

HRESULT scSchedAllocState(ScContext *ctx, ScSchedState *st)
{
    memset(st, 0, sizeof(*st));
    st->context = ctx;
    st->watchNode = -1;
    HRESULT hr = allocArray(ctx, &st->nodes, kNodeStep);
    if (hr == S_OK) {
        st->nodeCapacity = kNodeStep;
        hr = allocArray(ctx, &st->ready, kSchedReadyStep);
    }
    if (hr == S_OK) {
        st->readyCapacity = kSchedReadyStep;
        hr = allocArray(ctx, &st->preds, kPredStep);
    }
    if (hr == S_OK) {
        st->predCapacity = kPredStep;
        hr = allocArray(ctx, &st->avail, kSchedAvailStep);
    }
    if (hr == S_OK)
        st->availCapacity = kSchedAvailStep;
    scFreeListInit(sizeof(ScSchedEdge), &st->edgePool, kEdgePoolMinimum);
    // Most functions need few edges, and each block's go back to the pool.
    scFreeListStartSmall(&st->edgePool, kEdgePoolMinimum);
    for (LONG &h : st->idHash)
        h = -1;
    if (hr != S_OK)
        scSchedReleaseState(st);
    return hr;
}

void scSchedFreeLevels(ScSchedState *st)
{
    // The level arrays live in the graph's scratch block, or in a block of
    // their own once level windows resized them.
    if (st->levelStore != nullptr && st->context != nullptr)
        scFree(&st->levelStore, st->context->options);
    st->levelOpsA = st->levelOpsB = st->levelFetches = nullptr;
    st->windowCuts = nullptr;
    st->levelSlots = 0;
    st->windowCount = 0;
}

void scSchedReleaseGraph(ScSchedState *st)
{
    if (st->context == nullptr)
        return;
    const ScOptions *o = st->context->options;
    scFreeTyped(&st->nodes, o);
    scFreeTyped(&st->ready, o);
    scFreeListRelease(st->context, &st->edgePool);
    scFreeTyped(&st->preds, o);
    scFreeTyped(&st->avail, o);
    scFree(&st->scratch, o);
    st->scratchBytes = 0;
    scFreeTyped(&st->liveDefs, o);
    scFreeTyped(&st->defLive, o);
    scFreeTyped(&st->readStart, o);
    scFreeTyped(&st->readGroups, o);
    scFreeTyped(&st->readDefs, o);
    scFreeTyped(&st->nodeLive, o);
    scFreeTyped(&st->madeDefs, o);
    st->nodeLiveCapacity = st->madeDefCapacity = 0;
    st->liveDefCount = st->liveDefCapacity = st->defLiveCapacity = st->readStartCapacity = 0;
    st->readGroupCount = st->readGroupCapacity = st->readDefCount = st->readDefCapacity = 0;
    st->regSlots = nullptr;
    st->regLinks = st->uses = st->topo = nullptr;
    st->stack = nullptr;
    scSchedFreeLevels(st);
    st->nodeCapacity = st->readyCapacity = st->predCapacity = st->availCapacity = 0;
    st->nodeCount = st->readyCount = st->edgeCount = 0;
}

void scSchedReleaseState(ScSchedState *st)
{
    scSchedReleaseGraph(st);
    st->groupCursor = nullptr;
    st->context = nullptr;
}

bool scReadyListRemove(ScSchedState *st, LONG node)
{
    for (ULONG i = 0; i < st->readyCount; ++i)
        if (st->ready[i] == node) {
            memmove(&st->ready[i], &st->ready[i + 1], (st->readyCount - i - 1) * sizeof(LONG));
            --st->readyCount;
            return true;
        }
    return false;
}

LONG scSchedNodeOf(const ScSchedState *st, const EuInstr *instr)
{
    if (instr == nullptr)
        return -1;
    ULONG steps = 0;
    for (LONG n = st->idHash[instr->id & 31];
         n >= 0 && static_cast<ULONG>(n) < st->nodeCount && steps++ <= st->nodeCount;
         n = st->nodes[n].hashNext)
        if (st->nodes[n].instr == instr)
            return n;
    return -1;
}

ULONG scWriterLatencyBound(const EuInstr *p)
{
    if (scIsTextureClass(p) || p->opcode == SC_OP_ADDR_STORE)
        return 0;
    return p->opcode == SC_OP_ADDR_SET ? SC_SCHED_ADDR_LATENCY : SC_SCHED_LATENCY;
}

ULONG scDependenceLatency(LONG kind, const EuInstr *s, const EuInstr *p)
{
    if (kind != SC_EDGE_TRUE)
        return 0;
    const bool adjacent = p->next == s;
    if (adjacent &&
        (euTakesAccumulator(p, s) || ((p->opcode & SC_OP_PAIR_FIRST) && (s->opcode & SC_OP_PAIR_SECOND))))
        return 0;
    if (scWriterLatencyBound(p) == 0)
        return 0;
    const ULONG ls = EU_OP_LOW(s->opcode);
    if (ls == 0x1F90 || (ls >= 0x1000 && ls <= 0x1002))
        return 0;
    if (adjacent && ((scIsRelativeOutputWrite(p) && scIsRelativeInputRead(s)) ||
                     (p->opcode == SC_OP_CONST_LOAD && s->opcode == SC_OP_CONST_LOAD) ||
                     (p->opcode == SC_OP_ADDR_LOAD && s->opcode == SC_OP_ADDR_LOAD)))
        return 0;
    if (p->opcode == SC_OP_ADDR_SET && (s->opcode & EU_OP_FLOAT) && (s->flags & SC_SCHED_REL_DEST))
        return SC_SCHED_ADDR_LATENCY;
    return SC_SCHED_LATENCY;
}

namespace
{

struct Builder {
    ScContext *ctx;
    ScSchedState *st;
    const ScSchedWork *sw;
    ULONG regMask = 0;
    ULONG stamp = 0;
    // Nodes whose pair state waits for the level of the overwriting reader
    // that marked them, so that each is settled once instead of rescanning
    // every earlier node per overwriting instruction.
    LONG *pairWait = nullptr;
    ULONG pairWaitCount = 0;

    ScSchedRegSlot *slot(ULONGLONG key)
    {
        ULONG h = static_cast<ULONG>((key * 0x9E3779B97F4A7C15ull) >> 32) & regMask;
        for (ULONG probe = 0; probe <= regMask; ++probe, h = (h + 1) & regMask) {
            ScSchedRegSlot &s = st->regSlots[h];
            if (s.key == key)
                return &s;
            if (s.key == 0) {
                s.key = key;
                s.writer = -1;
                s.readers = -1;
                return &s;
            }
        }
        return nullptr; // cannot happen: the table has room for every key of the block
    }

    // Records one predecessor of node n (merged with an earlier record of
    // the same predecessor: the stronger kind, the larger latency).
    HRESULT addPred(LONG p, LONG n, LONG kind, ULONG *level)
    {
        if (p < 0 || p >= n)
            return S_OK;
        ScSchedNode &pn = st->nodes[p];
        const EuInstr *pi = pn.instr, *si = st->nodes[n].instr;
        const ULONG lat = scDependenceLatency(kind, si, pi);
        if (static_cast<ULONG>(pi->level) > *level)
            *level = static_cast<ULONG>(pi->level);
        // An address setter sits at the level of the relative reader it feeds.
        if (pi->opcode == SC_OP_ADDR_SET && (si->opcode & EU_OP_FLOAT) && (si->flags & SC_SCHED_REL_DEST) &&
            pi->pairKey == si->pairKey && static_cast<ULONG>(pi->level) < *level)
            pn.instr->level = static_cast<LONG>(*level);
        // A value at a fetch level that an overwriting instruction reads.
        if (pi->level != 0 && (si->flags & SC_SCHED_TEX_OVERWRITE) && pi->pairState == 0) {
            pn.instr->pairState = sw->countMode == 3 ? 2 : 4;
            pairWait[pairWaitCount++] = p;
        }
        if (kind == SC_EDGE_TRUE && scIsTextureClass(si))
            pn.texConsumer = n;
        if (pn.visited == static_cast<LONG>(stamp)) {
            ScSchedPred &r = st->preds[pn.slack];
            if (lat > r.latency)
                r.latency = lat;
            if (kind == SC_EDGE_TRUE)
                r.kind = kind;
            return S_OK;
        }
        if (st->predCount == st->predCapacity && schedGrow(ctx, &st->preds, &st->predCapacity, kPredStep) != S_OK)
            return E_OUTOFMEMORY;
        pn.visited = static_cast<LONG>(stamp);
        pn.slack = static_cast<LONG>(st->predCount);
        st->preds[st->predCount++] = ScSchedPred{p, kind, lat, 0};
        return S_OK;
    }

    HRESULT newEdge(LONG p, LONG n, ULONG latency, LONG kind)
    {
        ScSchedEdge *e = static_cast<ScSchedEdge *>(scFreeListAlloc(ctx, &st->edgePool));
        if (e == nullptr)
            return E_OUTOFMEMORY;
        memset(e, 0, sizeof(*e));
        e->pred = p;
        e->succ = n;
        e->latency = latency;
        e->kind = kind;
        e->next = st->nodes[p].succs;
        st->nodes[p].succs = e;
        // Only true edges carry values: the live-value count walks these, and
        // the order edges of a block's final jump would make it quadratic.
        if (kind == SC_EDGE_TRUE) {
            e->predNext = st->nodes[n].predEdges;
            st->nodes[n].predEdges = e;
        }
        ++st->edgeCount;
        if (latency > st->largestLatency)
            st->largestLatency = latency;
        return S_OK;
    }
};

ULONG groupLatency(const EuInstr *in, ULONG recordLatency, LONG distance)
{
    const ULONG op = in->opcode;
    if (op == 0x80131F30u ||
        ((in->flags2 & SC_SCHED_F2_PAIRED_FETCH) &&
         (op == 0x80131F10u || op == 0x80131F20u || op == 0x80131F50u || op == 0x80131F60u)))
        return recordLatency;
    LONG lat = static_cast<LONG>(recordLatency) - distance;
    if (op == 0x80021FA0u || op == 0x80021FB0u || op == 0x80021FC0u)
        lat -= 1;
    return lat > 0 ? static_cast<ULONG>(lat) : 0;
}

// The previous block's edges go back to the pool for this one, and the
// graph starts empty.
void recycleEdges(ScSchedState *st)
{
    for (ULONG n = 0; n < st->nodeCount && st->nodes != nullptr; ++n) {
        for (ScSchedEdge *e = st->nodes[n].succs, *next = nullptr; e != nullptr; e = next) {
            next = e->next;
            scFreeListPut(&st->edgePool, e);
        }
        st->nodes[n].succs = st->nodes[n].predEdges = nullptr;
    }
    st->nodeCount = st->readyCount = st->edgeCount = 0;
    st->largestLatency = 0;
    st->levelCount = 0;
    for (LONG &h : st->idHash)
        h = -1;
}

// Room for the block's nodes, the register table and its reader links, in
// the state's scratch block: the node count into *nodeCount, the words of
// reader links into *linkWordCount.
HRESULT layOutScratch(ScContext *ctx, ScBlock *block, ScSchedState *st, Builder &b, ULONG *nodeCount,
                      ULONG *linkWordCount)
{
    ULONG count = 0, accesses = 0, reads = 0;
    const ULONG limit = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *in = block->firstEu; in != nullptr && count < limit; in = in->next) {
        Access acc;
        collectAccess(ctx, in, &acc);
        accesses += acc.readCount + acc.writeCount;
        reads += acc.readCount;
        ++count;
        if (in == block->lastEu)
            break;
    }
    while (st->nodeCapacity < count)
        if (schedGrow(ctx, &st->nodes, &st->nodeCapacity, kNodeStep) != S_OK)
            return E_OUTOFMEMORY;
    ULONG slots = 64;
    while (slots < 2 * accesses + 2)
        slots *= 2;
    const ULONG linkWords = 2 * reads;
    // One scratch block: register table, reader links and the barrier list,
    // remaining uses, topological order, walk stack and the level arrays
    // (levels never exceed the node count).
    const ULONG levelWords = 3 * (count + 2);
    const ULONGLONG bytes =
        static_cast<ULONGLONG>(slots) * sizeof(ScSchedRegSlot) +
        (static_cast<ULONGLONG>(linkWords) + count + 2 + 2 * (count + 1) + levelWords) * 4 +
        static_cast<ULONGLONG>(count + 1) * sizeof(ScSchedFrame);
    if (bytes > 0x7FFFFFFFull)
        return E_OUTOFMEMORY;
    if (st->scratchBytes < bytes) {
        scFree(&st->scratch, ctx->options);
        st->scratchBytes = 0;
        if (scAlloc(&st->scratch, static_cast<ULONG>(bytes), ctx) != S_OK)
            return E_OUTOFMEMORY;
        st->scratchBytes = static_cast<ULONG>(bytes);
    }
    UCHAR *cursor = static_cast<UCHAR *>(st->scratch);
    st->regSlots = reinterpret_cast<ScSchedRegSlot *>(cursor);
    cursor += slots * sizeof(ScSchedRegSlot);
    st->stack = reinterpret_cast<ScSchedFrame *>(cursor);
    cursor += (count + 1) * sizeof(ScSchedFrame);
    st->regLinks = reinterpret_cast<LONG *>(cursor);
    cursor += (linkWords + count + 2) * 4;
    st->uses = reinterpret_cast<LONG *>(cursor);
    cursor += (count + 1) * 4;
    st->topo = reinterpret_cast<LONG *>(cursor);
    cursor += (count + 1) * 4;
    // The topological order is written only once the graph stands; until
    // then its words hold the nodes waiting for their pair state.
    b.pairWait = st->topo;
    b.pairWaitCount = 0;
    st->levelOpsA = reinterpret_cast<ULONG *>(cursor);
    st->levelOpsB = st->levelOpsA + (count + 2);
    st->levelFetches = st->levelOpsB + (count + 2);
    b.regMask = slots - 1;
    memset(st->regSlots, 0, slots * sizeof(ScSchedRegSlot));
    st->regLinksUsed = 0;
    *nodeCount = count;
    *linkWordCount = linkWords;
    return S_OK;
}

// Once the nodes stand: the level count, the per-level counters and the
// results that feed a fetch.
void countLevels(ScContext *ctx, ScBlock *block, ScSchedState *st, const ScSchedWork *sw, ULONG levelMax)
{
    // The level count, kept in the block and added to the compile's total.
    st->levelCount = levelMax > 0xFFFF ? 0xFFFF : levelMax;
    block->word2 = st->levelCount;
    const ULONG total = static_cast<ULONG>(ctx->levelTotal) + st->levelCount;
    ctx->levelTotal = static_cast<USHORT>(total > 0xFFFF ? 0xFFFF : total);

    // Per-level counters.
    const ULONG slotsPerArray = st->levelCount + 2;
    st->levelSlots = slotsPerArray;
    memset(st->levelOpsA, 0, slotsPerArray * sizeof(ULONG));
    memset(st->levelOpsB, 0, slotsPerArray * sizeof(ULONG));
    memset(st->levelFetches, 0, slotsPerArray * sizeof(ULONG));

    // Results that feed a fetch, and the level counts.
    for (ULONG i = 0; i < st->nodeCount; ++i) {
        EuInstr *in = st->nodes[i].instr;
        if (scIssueSlot(in) != 0)
            continue;
        if (scIsTextureClass(in) || (in->flags & SC_SCHED_TEX_OVERWRITE) ||
            !(in->opcode & EU_OP_WRITES_DEST) || in->dst.kind != EU_KIND_GENERAL)
            continue;
        // Its readers that fetch: a value that keeps its pair feeds them, one
        // paired with an overwrite at its level unmarks the fetch's watch.
        for (const ScSchedEdge *e = st->nodes[i].succs; e != nullptr; e = e->next) {
            EuInstr *reader = st->nodes[e->succ].instr;
            if (e->kind != SC_EDGE_TRUE || !scIsTextureClass(reader))
                continue;
            if (in->pairState == 0 || in->pairState == 3)
                in->flags |= SC_SCHED_FEEDS_FETCH;
            else if (in->pairState == 1)
                reader->flags2 &= ~SC_SCHED_F2_WATCHED;
        }
    }
    // A group shares its members' mark.
    for (ULONG i = 0; i < st->nodeCount; ++i) {
        EuInstr *in = st->nodes[i].instr;
        if (!(in->flags & SC_SCHED_FEEDS_FETCH) || !(in->flags & SC_SCHED_GROUP) || in->level <= 0)
            continue;
        ULONG head = i;
        while (head > 0 && !schedIsGroupHead(st->nodes[head].instr) &&
               (st->nodes[head - 1].instr->flags & SC_SCHED_GROUP))
            --head;
        const EuInstr *hi = st->nodes[head].instr;
        const ULONG end = head + (schedIsGroupHead(hi) ? static_cast<ULONG>(hi->chainCount) : 0);
        for (ULONG m = head; m <= end && m < st->nodeCount; ++m)
            st->nodes[m].instr->flags |= SC_SCHED_FEEDS_FETCH;
    }
    for (ULONG i = 0; i < st->nodeCount; ++i) {
        EuInstr *in = st->nodes[i].instr;
        if (scIssueSlot(in) != 0)
            continue;
        const ULONG lv = static_cast<ULONG>(in->level);
        const bool tex = scIsTextureClass(in);
        ULONG *ops = (in->flags & SC_SCHED_TEX_OVERWRITE) ? st->levelOpsB : st->levelOpsA;
        if (tex) {
            const ULONG at = lv > 0 ? lv - 1 : 0;
            ++ops[at];
            ++st->levelFetches[at];
        } else if (!(sw->countMode == 3 && (in->flags & SC_SCHED_FEEDS_FETCH) && lv > 0 &&
                     !(in->flags & SC_SCHED_TEX_OVERWRITE))) {
            ++ops[lv];
        }
    }
    st->manyFetches = 0;
    for (ULONG l = 0; l < st->levelCount; ++l)
        if (st->levelFetches[l] >= 32)
            st->manyFetches = 1;
}

// The walk over a block's instructions that builds its graph, one node at
// a time: the node, its predecessors by the neighbour and opcode rules and
// by the registers, its level, and its edges.
struct GraphWalk {
    Builder &b;
    ScContext *ctx;
    ScSchedState *st;
    const ScSchedWork *sw;
    ULONG count;     // the block's nodes
    ULONG linkWords; // words of reader links
    bool hasBranches;
    LONG anchor = -1, groupLeft = 0;
    LONG lastBarrier = -1, lastAllPrev = -1, lastUnit = -1, lastPairFirst = -1, lastPairSecond = -1;
    // Nodes that touch general registers since the last barrier (in regLinks
    // terms a plain array at the top of the link storage).
    LONG *since;
    ULONG sinceCount = 0;
    ULONG levelMax = 0;
    LONG idTail[32];
    // The node being added, its level accumulator and the first failure.
    LONG n = 0;
    ULONG level = 0;
    HRESULT hr = S_OK;

    GraphWalk(Builder &builder, ULONG nodes, ULONG links)
        : b(builder), ctx(builder.ctx), st(builder.st), sw(builder.sw), count(nodes), linkWords(links),
          hasBranches(builder.ctx->work->flowCounter != 0), since(builder.st->regLinks + links + 1)
    {
        for (LONG &t : idTail)
            t = -1;
    }

    void pred(LONG p, LONG kind)
    {
        if (hr == S_OK)
            hr = b.addPred(p, n, kind, &level);
    }

    // Node n for in: its record, its idHash chain, the modes' preference
    // and the group anchor.
    void openNode(LONG node, EuInstr *in)
    {
        n = node;
        ScSchedNode &rec = st->nodes[n];
        memset(&rec, 0, sizeof(rec));
        rec.instr = in;
        rec.texConsumer = -1;
        rec.hashNext = -1;
        rec.visited = -1;
        rec.order = -1;
        in->level = 0;
        in->pairState = 0;
        in->flags &= ~SC_SCHED_FEEDS_FETCH;
        // Appended at the end of its idHash chain, whose last node is kept.
        const ULONG bucket = in->id & 31;
        if (idTail[bucket] < 0)
            st->idHash[bucket] = n;
        else
            st->nodes[idTail[bucket]].hashNext = n;
        idTail[bucket] = n;

        // Preference of the pressure and output modes.
        bool hasRegSource = sw->schedSwitchB == 0, readsInput = false, writesOutput = false;
        for (ULONG s = 0; s < 3; ++s)
            if (scSourcePresent(in, s) && in->src[s].kind == EU_KIND_GENERAL) {
                hasRegSource = true;
                readsInput = readsInput || scIsInputRegister(in->src[s].reg);
            }
        if (((in->opcode & EU_OP_WRITES_DEST) || in->opcode == SC_OP_ADDR_STORE) &&
            in->dst.kind == EU_KIND_GENERAL && scIsOutputRegister(in->dst.reg))
            writesOutput = true;
        rec.preferred =
            (sw->pressureMode == 1 && readsInput) || (sw->pressureMode == 2 && !readsInput && hasRegSource) ||
            (sw->outputMode == 1 && writesOutput) || (sw->outputMode == 2 && !writesOutput && hasRegSource);
        // Group anchor.
        if (schedIsGroupHead(in)) {
            anchor = n;
            groupLeft = in->chainCount;
        } else if ((in->flags & SC_SCHED_GROUP) && anchor >= 0 && groupLeft > 0) {
            --groupLeft;
        } else {
            anchor = -1;
            groupLeft = 0;
        }

        b.stamp = static_cast<ULONG>(n) + 1;
        st->predCount = 0;
        level = 0;
    }

    // Neighbour and opcode rules.
    void neighbourRules(const EuInstr *in)
    {
        const EuInstr *prev = n > 0 ? st->nodes[n - 1].instr : nullptr;
        if (prev != nullptr) {
            if (euTakesAccumulator(prev, in) ||
                ((in->opcode & SC_OP_PAIR_SECOND) && (prev->opcode & SC_OP_PAIR_FIRST)) ||
                (in->opcode == SC_OP_ADDR_STORE && prev->opcode == SC_OP_ADDR_STORE))
                pred(n - 1, SC_EDGE_TRUE);
            if ((prev->opcode & EU_OP_MUL_FAMILY) && (in->opcode == 0xB28F0918u || in->opcode == 0xB28F0910u))
                pred(n - 1, SC_EDGE_ANTI);
            auto longLow = [](ULONG l) { return l == 0x1F30 || l == 0x1FA0 || l == 0x1FB0; };
            if (longLow(schedOpLow(in)) && longLow(schedOpLow(prev)) && prev->opcode != 0x80131F30u)
                pred(n - 1, SC_EDGE_ORDER);
            if (((schedOpLow(in) >= 0x1F00 && schedOpLow(in) <= 0x1F7F) || schedOpLow(in) == 0x1034) &&
                (in->flags2 & SC_SCHED_F2_PAIRED_FETCH) && prev->opcode == 0x80021FC0u)
                pred(n - 1, SC_EDGE_ORDER);
            if (sw->schedSwitchA && in->opcode == EU_FMOV && in->src[0].kind == EU_KIND_CONST &&
                in->next != nullptr && (in->next->opcode & EU_OP_TEXTURE_UNIT) &&
                in->dst.reg - in->next->src[0].reg < 4)
                pred(n - 1, SC_EDGE_ORDER);
        }
        if (in->opcode & SC_OP_PAIR_FIRST) {
            pred(lastPairSecond, SC_EDGE_ANTI);
            pred(lastPairFirst, SC_EDGE_ORDER);
        }
        if (isUnit(in))
            pred(lastUnit, SC_EDGE_UNIT);
        if (hasBranches && n > 0 &&
            (st->nodes[0].instr->refCount != 0 || st->nodes[0].instr->targetBlock != -1))
            pred(0, SC_EDGE_ORDER);
        // A group member follows the member before it.
        if (anchor >= 0 && anchor < n)
            pred(n - 1, SC_EDGE_ORDER);
        pred(lastAllPrev, SC_EDGE_ORDER);
    }

    static bool isUnit(const EuInstr *in) { return schedOpLow(in) >= 0x1300 && schedOpLow(in) <= 0x1303; }

    // Register dependences, the barriers of relative operands and of the end
    // and emit forms, and the flow that follows everything.
    void registerRules(const EuInstr *in)
    {
        Access acc;
        collectAccess(ctx, in, &acc);
        const bool endOrEmit = schedOpLow(in) >= 0x1000 && schedOpLow(in) <= 0x1002;
        const bool barrier = acc.relative || endOrEmit;
        for (ULONG r = 0; r < acc.readCount; ++r) {
            ScSchedRegSlot *s = b.slot(acc.reads[r]);
            if (s->writer >= 0)
                pred(s->writer, SC_EDGE_TRUE);
            if (st->regLinksUsed + 2 <= linkWords) {
                st->regLinks[st->regLinksUsed] = n;
                st->regLinks[st->regLinksUsed + 1] = s->readers;
                s->readers = static_cast<LONG>(st->regLinksUsed);
                st->regLinksUsed += 2;
            }
        }
        for (ULONG w = 0; w < acc.writeCount; ++w) {
            ScSchedRegSlot *s = b.slot(acc.writes[w]);
            pred(s->writer, SC_EDGE_ORDER);
            for (LONG l = s->readers; l >= 0; l = st->regLinks[l + 1])
                if (st->regLinks[l] != n)
                    pred(st->regLinks[l], SC_EDGE_ANTI);
            s->writer = n;
            s->readers = -1;
        }
        // Relative operands and the end and emit forms name any general
        // register: they are ordered against every general access since the
        // last of them, and every later general access against them.
        const bool general = acc.touchesGeneral || endOrEmit;
        if (barrier) {
            for (ULONG k = 0; k < sinceCount; ++k) {
                const EuInstr *o = st->nodes[since[k]].instr;
                const bool oWrites = (o->opcode & EU_OP_WRITES_DEST) && o->dst.kind == EU_KIND_GENERAL;
                pred(since[k], oWrites ? SC_EDGE_TRUE : SC_EDGE_ANTI);
            }
            if (lastBarrier >= 0)
                pred(lastBarrier, SC_EDGE_TRUE);
            lastBarrier = n;
            sinceCount = 0;
        } else if (general) {
            if (lastBarrier >= 0) {
                const EuInstr *bi = st->nodes[lastBarrier].instr;
                pred(lastBarrier, (bi->opcode & EU_OP_WRITES_DEST) ? SC_EDGE_TRUE : SC_EDGE_ORDER);
            }
            since[sinceCount++] = n;
        }
        // Flow and the jump come after every earlier node.
        if ((in->opcode & EU_OP_FLOW) || schedOpLow(in) == 0x1F90) {
            for (LONG p = 0; p < n; ++p)
                pred(p, SC_EDGE_ORDER);
            lastAllPrev = n;
        }
        if (isUnit(in))
            lastUnit = n;
        if (in->opcode & SC_OP_PAIR_FIRST)
            lastPairFirst = n;
        if (in->opcode & SC_OP_PAIR_SECOND)
            lastPairSecond = n;
    }

    // The node's level, its group's shared level, and the pair state of the
    // values an overwriting instruction reads.
    void settleLevel(EuInstr *in)
    {
        in->level = static_cast<LONG>(scIsTextureClass(in) && scIssueSlot(in) == 0 ? level + 1 : level);
        if (in->flags & SC_SCHED_GROUP) {
            const LONG head = anchor >= 0 ? anchor : n;
            LONG top = 0;
            bool overwrite = false;
            for (LONG m = head; m <= n; ++m) {
                top = st->nodes[m].instr->level > top ? st->nodes[m].instr->level : top;
                overwrite = overwrite || (st->nodes[m].instr->flags & SC_SCHED_TEX_OVERWRITE);
            }
            for (LONG m = head; m <= n; ++m) {
                EuInstr *mi = st->nodes[m].instr;
                mi->level = top;
                mi->flags = overwrite ? (mi->flags | SC_SCHED_GROUP_OVERWRITE)
                                      : (mi->flags & ~SC_SCHED_GROUP_OVERWRITE);
            }
        }
        // The values an overwriting instruction reads keep their pair state
        // only when it issues at their own level.
        if ((in->flags & SC_SCHED_TEX_OVERWRITE) && level != 0) {
            for (ULONG w = 0; w < b.pairWaitCount; ++w) {
                EuInstr *mi = st->nodes[b.pairWait[w]].instr;
                const bool same =
                    in->level == mi->level || (scIsTextureClass(in) && in->level == mi->level + 1);
                mi->pairState = same ? (mi->pairState == 2 ? 1 : 3) : 0;
            }
            b.pairWaitCount = 0;
        }
        if (static_cast<ULONG>(in->level) > levelMax)
            levelMax = static_cast<ULONG>(in->level);
    }

    // The node's edges from its predecessors (a member's predecessors
    // precede its group head too), or its place on the ready list.
    HRESULT addEdges(const EuInstr *in)
    {
        if (st->predCount == 0) {
            if (st->readyCount == st->readyCapacity &&
                schedGrow(ctx, &st->ready, &st->readyCapacity, kSchedReadyStep) != S_OK)
                return E_OUTOFMEMORY;
            st->ready[st->readyCount++] = n;
        }
        for (ULONG k = 0; k < st->predCount; ++k) {
            const ScSchedPred &r = st->preds[k];
            if (b.newEdge(r.pred, n, r.latency, r.kind) != S_OK)
                return E_OUTOFMEMORY;
            if (anchor >= 0 && r.pred < anchor) {
                // The predecessor of a member precedes the group head too.
                ULONG lat = groupLatency(in, r.latency, n - anchor);
                const EuInstr *pi = st->nodes[r.pred].instr;
                if ((pi->flags & SC_SCHED_GROUP) && pi->chainCount > 0)
                    lat += static_cast<ULONG>(pi->chainCount);
                ScSchedEdge *e = st->nodes[r.pred].succs;
                for (ULONG steps = 0; e != nullptr && e->succ != anchor && steps <= count; ++steps)
                    e = e->next;
                if (e != nullptr && e->succ == anchor) {
                    if (e->latency < lat)
                        e->latency = lat;
                } else {
                    if (b.newEdge(r.pred, anchor, lat, r.kind) != S_OK)
                        return E_OUTOFMEMORY;
                    if (++st->nodes[anchor].predsLeft == 1)
                        scReadyListRemove(st, anchor);
                }
            }
        }
        st->nodes[n].predsLeft += static_cast<LONG>(st->predCount);
        st->nodeCount = static_cast<ULONG>(n) + 1;
        return S_OK;
    }
};

} // namespace

HRESULT scBuildDependenceGraph(ScBlock *block, ULONG function, ScSchedState *st, const ScSchedWork *sw)
{
    (void)function;
    ScContext *ctx = st->context;
    Builder b{ctx, st, sw};
    recycleEdges(st);
    if (block->firstEu == nullptr)
        return S_OK;

    ULONG count = 0, linkWords = 0;
    if (const HRESULT room = layOutScratch(ctx, block, st, b, &count, &linkWords); room != S_OK)
        return room;

    GraphWalk walk(b, count, linkWords);
    LONG n = 0;
    for (EuInstr *in = block->firstEu; in != nullptr && static_cast<ULONG>(n) < count; in = in->next, ++n) {
        walk.openNode(n, in);
        walk.neighbourRules(in);
        walk.registerRules(in);
        if (walk.hr != S_OK)
            return walk.hr;
        walk.settleLevel(in);
        if (walk.addEdges(in) != S_OK)
            return E_OUTOFMEMORY;
    }

    countLevels(ctx, block, st, sw, walk.levelMax);
    return S_OK;
}
