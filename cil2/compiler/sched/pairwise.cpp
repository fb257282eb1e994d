// The pairwise dependence test the schedulers use across block boundaries
// (and the alternative scheduler inside blocks), and the padding that keeps
// a result far enough from its reader where a block falls through or loops.
#include "compiler/sched/sched.h"
#include "compiler/sched/sched_private.h"

#include "compiler/core/blocks.h"
#include "compiler/core/components.h"
#include "compiler/core/eu_list.h"

namespace
{

// The dependence test treats these instructions as readers of the output registers, though no
// source operand says so: an output write before one is a true dependence, an output write after
// one an anti dependence.
bool isEndOrEmit(const EuInstr *in)
{
    return schedOpLow(in) >= 0x1000 && schedOpLow(in) <= 0x1002;
}
bool hasDest(const EuInstr *in)
{
    return (in->opcode & EU_OP_WRITES_DEST) != 0;
}
// A relative output write is left out because its destination field alone does not tell which
// register is hit; such writes are matched through scIsIoRegister instead.
bool writesNormally(const EuInstr *in)
{
    return hasDest(in) && !scIsRelativeOutputWrite(in);
}
bool relAddressed(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOAT) && (in->flags & SC_SCHED_REL_DEST);
}
// The components an operand takes part with: bit i for register advanced by i.
ULONG destComponents(const ScContext *ctx, const EuInstr *in)
{
    // One bit makes meet compare the register numbers themselves; which components overlap is then
    // decided from write masks and swizzles by the callers.
    if (scIsGeometry(ctx))
        return 1;
    // runCount holds the repeats beyond the first, so 0 gives mask 1 and 3 gives mask 15.
    ULONG m = (2u << (in->runCount & 3)) - 1;
    if (in->opcode & EU_OP_TEXTURE_UNIT) {
        const ULONG r = (in->texWord >> 25) & 15;
        ULONG out = 0;
        // The mask in the texture word names absolute components, while the result counts from
        // dst.reg, so it is rotated. With dst.reg at component 2 and only component 0 set, i = 2
        // matches and the result is 4.
        for (ULONG i = 0; i < 4; ++i)
            if (r & (1u << ((in->dst.reg + i) & 3)))
                out |= 1u << i;
        m = out;
    }
    return m;
}
ULONG sourceComponents(const ScContext *ctx, const EuInstr *in, ULONG slot)
{
    if (scIsGeometry(ctx))
        return 1;
    // The first operand of these loads stays a single component whatever runCount says; the other
    // slots follow the run.
    if (slot == 0 && (in->opcode == SC_OP_CONST_LOAD || in->opcode == SC_OP_ADDR_LOAD))
        return 1;
    ULONG m = (2u << (in->runCount & 3)) - 1;
    if (slot == 0 && (in->opcode & EU_OP_TEXTURE_UNIT)) {
        // A fetch keeps the mask of its coordinate source in the flags, again by absolute
        // component, and it gets the same rotation as the destination mask.
        const ULONG r = (in->flags >> 16) & 15;
        ULONG out = 0;
        for (ULONG i = 0; i < 4; ++i)
            if (r & (1u << ((in->src[0].reg + i) & 3)))
                out |= 1u << i;
        m = out;
    }
    return m;
}
bool meet(ULONG r1, ULONG m1, ULONG r2, ULONG m2)
{
    // Components advance within their own four-component register.
    if ((r1 ^ r2) & ~3u)
        return false;
    // Compares the registers reached by each pair of set bits. With r1 = 4, m1 = 3 and r2 = 5, m2
    // = 1, the first operand covers 4 and 5, the second 5, so they meet.
    for (ULONG i = 0; i < 4; ++i)
        for (ULONG j = 0; j < 4; ++j)
            if ((m1 & (1u << i)) && (m2 & (1u << j)) && schedAdvance(r1, i) == schedAdvance(r2, j))
                return true;
    return false;
}

// Some present source of reader of the writer's destination kind meets the
// writer's destination (the reader's own destination for ITMS).
bool readsDest(const ScContext *ctx, const EuInstr *writer, const EuInstr *reader)
{
    const bool vector = scIsGeometry(ctx);
    const ULONG wm = destComponents(ctx, writer);
    for (ULONG s = 3; s-- > 0;) {
        if (!scSourcePresent(reader, s) || reader->src[s].kind != writer->dst.kind ||
            ((reader->src[s].reg ^ writer->dst.reg) & ~3u))
            continue;
        if (!meet(reader->src[s].reg, sourceComponents(ctx, reader, s), writer->dst.reg, wm))
            continue;
        // For geometry code, equal registers are not enough: the source must also select a
        // component that the writer's mask covers.
        if (!vector || scSourceComponentMask(reader, writer, s) != 0)
            return true;
    }
    // An ADDR_STORE reads the register in its destination field, so that field is tested like a
    // source. In geometry code it depends on the writer only through component 0.
    if (reader->opcode == SC_OP_ADDR_STORE && reader->dst.kind == writer->dst.kind &&
        meet(reader->dst.reg, destComponents(ctx, reader), writer->dst.reg, wm) &&
        (!vector || (writer->dst.writeMask & 1)))
        return true;
    return false;
}

// The guard is a read that appears in no source slot, so it needs its own test. Note the argument
// order: reader first, the reverse of readsDest.
bool guardReads(const EuInstr *reader, const EuInstr *writer)
{
    return (reader->guard.flags & EU_COND_ACTIVE) && writer->dst.kind == EU_KIND_PREDICATE &&
           writer->dst.reg == reader->guard.reg;
}

} // namespace

bool scIsLongLatencyOp(ULONG opcode)
{
    return euWritesAllComponents(opcode) || EU_OP_LOW(opcode) == 0x1FA0 || EU_OP_LOW(opcode) == 0x1FB0 ||
           EU_OP_LOW(opcode) == 0x1FC0;
}

// Gives the components that one source of reader takes from what writer writes; 0 means the two do
// not touch, even on the same register.
ULONG scSourceComponentMask(const EuInstr *reader, const EuInstr *writer, ULONG slot)
{
    // This opcode is taken to read whatever the writer wrote, regardless of its swizzle.
    if (reader->opcode == 0x82431035u)
        return writer->dst.writeMask & 15;
    const ULONG l = schedOpLow(reader);
    // These operations use all four swizzle selectors even where their own write mask is narrower;
    // the others use a selector only for a component they write.
    const bool all = (l >= 0x803 && l <= 0x805) || l == 0x1FA0 || l == 0x1FB0 ||
                     reader->opcode == 0x80021FC0u || (reader->opcode & EU_OP_TEXTURE_UNIT);
    ULONG m = 0;
    // Example: a reader with write mask 3 and swizzle 2, 2, 0, 0 reads only component 2, giving 4.
    // Against a writer with mask 3 the result is 0, so there is no dependence.
    for (ULONG c = 0; c < 4; ++c)
        if (all || (reader->dst.writeMask & (1u << c)))
            m |= 1u << (reader->src[slot % 3].swizzle[c] & 3);
    return m & writer->dst.writeMask & 15;
}

// Tests whether b, which runs after a, must stay behind it. Returns 1 with the edge kind, or 0
// with kind -1. The first match wins, and the groups run from true dependences down to plain
// order, so a pair that both reads and overwrites a result is reported as true. Moving a test to
// another group can change the latency derived from the kind.
LONG scInstrDependence(ScContext *ctx, const EuInstr *a, const EuInstr *b, LONG *kind)
{
    const bool adjacent = a->next == b;
    const bool vector = scIsGeometry(ctx);
    auto found = [&](LONG k) {
        *kind = k;
        return 1;
    };
    // True dependences.
    if (adjacent &&
        (euTakesAccumulator(a, b) || ((a->opcode & SC_OP_PAIR_FIRST) && (b->opcode & SC_OP_PAIR_SECOND))))
        return found(SC_EDGE_TRUE);
    if (adjacent && relAddressed(a) && relAddressed(b))
        return found(SC_EDGE_TRUE);
    if (adjacent && a->opcode == SC_OP_ADDR_STORE && b->opcode == SC_OP_ADDR_STORE)
        return found(SC_EDGE_TRUE);
    // A second ADDR_SET is graded as true rather than as mere order, like an instruction that uses
    // the address.
    if (a->opcode == SC_OP_ADDR_SET && (b->opcode == SC_OP_ADDR_SET || relAddressed(b)))
        return found(SC_EDGE_TRUE);
    if (a->opcode == SC_OP_ADDR_STORE && b->opcode == SC_OP_ADDR_LOAD)
        return found(SC_EDGE_TRUE);
    // A flow instruction with either of these condition codes is not tested for register sources
    // here. The guard and return tests further down still apply to it.
    const bool bFlowAlways = (b->opcode & EU_OP_FLOW) && (b->condCode == 0 || b->condCode == 7);
    if (!hasDest(a) || scIsRelativeOutputWrite(a) || bFlowAlways) {
        if (scIsRelativeOutputWrite(a)) {
            // The register written is not known exactly, so a general source anywhere in the range
            // that scIsIoRegister accepts for a counts as a read of it.
            for (ULONG s = 0; s < 3; ++s)
                if (scSourcePresent(b, s) && b->src[s].kind == EU_KIND_GENERAL &&
                    scIsIoRegister(a, ctx, b->src[s].reg))
                    return found(SC_EDGE_TRUE);
            if (scIsRelativeInputRead(b) || isEndOrEmit(b))
                return found(SC_EDGE_TRUE);
        }
    } else {
        if (readsDest(ctx, a, b))
            return found(SC_EDGE_TRUE);
        if (a->dst.kind == EU_KIND_GENERAL) {
            if (scIsOutputRegister(a->dst.reg) && isEndOrEmit(b))
                return found(SC_EDGE_TRUE);
            // The same uncertainty from the other side: a relative read may hit any register in
            // its range, so a plain write into that range counts as its producer.
            if (scIsRelativeInputRead(b) && scIsIoRegister(b, ctx, a->dst.reg))
                return found(SC_EDGE_TRUE);
        }
    }
    if (hasDest(a) && guardReads(b, a))
        return found(SC_EDGE_TRUE);
    // RET names no source for special register 7 but is treated as reading it. This must come
    // before the general RET test below, which would report the pair as order only.
    if (hasDest(a) && a->dst.kind == EU_KIND_SPECIAL && a->dst.reg == 7 && b->opcode == SC_OP_RET)
        return found(SC_EDGE_TRUE);

    // Output and order.
    if (b->opcode == SC_OP_RET)
        return found(SC_EDGE_ORDER);
    // While the flow counter is nonzero, an instruction that is referenced or has a target block
    // keeps its place against the others. True dependences were already reported above with their
    // stronger kind.
    if (ctx->work != nullptr && ctx->work->flowCounter != 0 &&
        (a->refCount != 0 || a->targetBlock != -1 || b->refCount != 0 || b->targetBlock != -1))
        return found(SC_EDGE_ORDER);
    // Only stores that are not neighbours get here; adjacent ones were returned as true above.
    if (a->opcode == SC_OP_ADDR_STORE && b->opcode == SC_OP_ADDR_STORE)
        return found(SC_EDGE_ORDER);
    const bool relA = scIsRelativeOutputWrite(a), relB = scIsRelativeOutputWrite(b);
    // Two relative writes cannot be told apart by register, so they are taken to overlap.
    if (relA && relB)
        return found(SC_EDGE_ORDER);
    if (relA && hasDest(b) && b->dst.kind == EU_KIND_GENERAL && scIsIoRegister(a, ctx, b->dst.reg))
        return found(SC_EDGE_ORDER);
    if (relB && hasDest(a) && a->dst.kind == EU_KIND_GENERAL && scIsIoRegister(b, ctx, a->dst.reg))
        return found(SC_EDGE_ORDER);
    // Two writes to the same register keep their order so that the later value survives.
    // ADDR_STORE is excluded as a because its destination field is read. In geometry code, masks 3
    // and 12 share no component and leave the pair free.
    if (hasDest(a) && hasDest(b) && a->dst.kind == b->dst.kind && a->opcode != SC_OP_ADDR_STORE &&
        meet(a->dst.reg, destComponents(ctx, a), b->dst.reg, destComponents(ctx, b)) &&
        (!vector || (a->dst.writeMask & b->dst.writeMask & 15) != 0))
        return found(SC_EDGE_ORDER);

    // Anti dependences.
    if (adjacent && (a->opcode & EU_OP_MUL_FAMILY) && (b->opcode & EU_OP_MUL_FAMILY) &&
        (b->opcode == SC_OP_MUL_TAIL || b->opcode == 0xB28F0918u || b->opcode == 0xB28F0910u))
        return found(SC_EDGE_ANTI);
    // These are the true relations turned round: a must finish with the pair or address state
    // before b starts a new one.
    if (((a->opcode & SC_OP_PAIR_SECOND) && (b->opcode & SC_OP_PAIR_FIRST)) ||
        (relAddressed(a) && b->opcode == SC_OP_ADDR_SET) ||
        (a->opcode == SC_OP_ADDR_LOAD && b->opcode == SC_OP_ADDR_STORE))
        return found(SC_EDGE_ANTI);
    // From here the earlier tests are mirrored: b writes and a reads, so the calls below take b as
    // the writer.
    if (relB) {
        for (ULONG s = 0; s < 3; ++s)
            if (scSourcePresent(a, s) && a->src[s].kind == EU_KIND_GENERAL &&
                scIsIoRegister(b, ctx, a->src[s].reg))
                return found(SC_EDGE_ANTI);
        if (scIsRelativeInputRead(a) || isEndOrEmit(a))
            return found(SC_EDGE_ANTI);
    }
    if (writesNormally(b)) {
        if (readsDest(ctx, b, a))
            return found(SC_EDGE_ANTI);
        if (b->dst.kind == EU_KIND_GENERAL && isEndOrEmit(a) && scIsOutputRegister(b->dst.reg))
            return found(SC_EDGE_ANTI);
        if (b->dst.kind == EU_KIND_GENERAL && scIsRelativeInputRead(a) && scIsIoRegister(a, ctx, b->dst.reg))
            return found(SC_EDGE_ANTI);
    }
    if (hasDest(b) && guardReads(a, b))
        return found(SC_EDGE_ANTI);

    // Unit order and the rest.
    const ULONG la = schedOpLow(a), lb = schedOpLow(b);
    if (la >= 0x1300 && la <= 0x1303 && lb >= 0x1300 && lb <= 0x1303)
        return found(SC_EDGE_UNIT);
    auto neighbourLong = [](ULONG l) { return l == 0x1F30 || l == 0x1FA0 || l == 0x1FB0; };
    // What is left has no shared register but must not be swapped. A flow instruction on either
    // side matches here at the latest, so such a pair is never reported as independent.
    if ((isEndOrEmit(a) && isEndOrEmit(b)) || (isEndOrEmit(a) && b->opcode == SC_OP_ADDR_SET) ||
        (isEndOrEmit(b) && a->opcode == SC_OP_ADDR_SET) ||
        (adjacent && neighbourLong(la) && neighbourLong(lb) && a->opcode != 0x80131F30u) ||
        (adjacent && a->opcode == 0x80021FC0u && ((lb >= 0x1F00 && lb <= 0x1F7F) || lb == 0x1034) &&
         (b->flags2 & SC_SCHED_F2_PAIRED_FETCH)) ||
        la == 0x1F90 || lb == 0x1F90 || (a->opcode & EU_OP_FLOW) || (b->opcode & EU_OP_FLOW))
        return found(SC_EDGE_ORDER);
    *kind = -1;
    return 0;
}

// Builds a NOP from the pool without linking it into any list; returns null when the pool gives no
// entry. The count is one less than the slots wanted, since the NOP itself takes one: callers
// needing 3 slots pass 2.
EuInstr *scMakeNop(ScContext *ctx, ULONG count, LONG function, LONG block)
{
    ULONG index = 0;
    EuInstr *at = static_cast<EuInstr *>(scPoolAlloc(&ctx->euPool, ctx, &index));
    if (at == nullptr)
        return nullptr;
    at->id = index;
    scInitEuInstr(at);
    at->opcode = EU_NOP;
    for (EuSource &s : at->src)
        s.kind = EU_KIND_IMMEDIATE;
    at->src[0].reg = count;
    at->targetBlock = -1;
    at->condCode = 7;
    at->function = function;
    at->block = block;
    at->orderIndex = -1;
    return at;
}

// Links a new NOP directly behind anchor, in the anchor's function and block. Returns null with
// the list untouched if allocation fails.
EuInstr *scNewPadNop(ScContext *ctx, EuInstr *anchor, ULONG count)
{
    EuInstr *nop = scMakeNop(ctx, count, anchor->function, anchor->block);
    if (nop == nullptr)
        return nullptr;
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(anchor->function));
    ScBlock *b = scValidBlock(f, anchor->block);
    nop->next = anchor->next;
    nop->prev = anchor;
    if (anchor->next != nullptr)
        anchor->next->prev = nop;
    anchor->next = nop;
    // If anchor closed the block or the function, the tail pointers must move to the NOP, or walks
    // that start or stop at lastEu would miss it.
    if (b != nullptr && b->lastEu == anchor)
        b->lastEu = nop;
    if (f != nullptr && f->lastEu == anchor)
        f->lastEu = nop;
    return nop;
}

namespace
{

// Pads the end of block b so that its last instruction is followed by
// need slots (join padding: grow a NOP already there, else add one).
HRESULT padTail(ScContext *ctx, ScBlock *b, ULONG s, ULONG need)
{
    if (s >= need)
        return S_OK;
    EuInstr *last = b->lastEu;
    if (last == nullptr)
        return S_OK;
    // The early return above keeps this unsigned difference positive. With 3 slots missing, an
    // existing NOP grows by 3, while a new one gets count 2.
    const ULONG missing = need - s;
    if (scIsNop(last)) {
        last->src[0].reg += missing;
        return S_OK;
    }
    return scNewPadNop(ctx, last, missing - 1) != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Slots that r must keep from x, or 0 if they are independent. The latency call takes the reader
// before the writer, opposite to the dependence test.
ULONG pairLatency(ScContext *ctx, const EuInstr *x, const EuInstr *r)
{
    LONG kind = -1;
    if (!scInstrDependence(ctx, x, r, &kind))
        return 0;
    return scDependenceLatency(kind, r, x);
}

} // namespace

// Works in two passes: forward over the next block's nodes for their earliest positions, then
// backward over this block's tail for the largest shortfall. One pad at the end separates all tail
// writers from all those nodes, so the maximum is enough.
HRESULT scPadJoinLatency(ScContext *ctx, ScBlock *block, ScSchedState *state)
{
    // Lower bound of every next-block node's slot position: roots at 0, a
    // group member right behind its head, any other node at least its
    // predecessor's position plus the edge's latency and its own slot (a
    // group member may issue before its latency, and a successor through
    // an edge of latency 0 counts at its predecessor's position). Only
    // positions below the longest latency matter; the nodes' earliest
    // words hold them and are cleared again below.
    const ULONG cap = SC_SCHED_ADDR_LATENCY;
    const ULONG nodes = state->nodeCount;
    for (ULONG n = 0; n < nodes; ++n)
        state->nodes[n].earliest = 0;
    LONG anchor = -1, groupLeft = 0;
    for (ULONG n = 0; n < nodes; ++n) {
        ScSchedNode &node = state->nodes[n];
        const EuInstr *in = node.instr;
        if (in == nullptr)
            continue;
        // A nonzero chainCount marks the head of a group, and the following nodes belong to it
        // until the count runs out.
        if ((in->flags & SC_SCHED_GROUP) && in->chainCount > 0) {
            anchor = static_cast<LONG>(n);
            groupLeft = in->chainCount;
        } else if ((in->flags & SC_SCHED_GROUP) && anchor >= 0 && groupLeft > 0) {
            --groupLeft;
            // Members follow the head without gaps: with the head at index 2 and position 5, the
            // node at index 4 is at 7.
            const ULONG behind = state->nodes[anchor].earliest + (n - static_cast<ULONG>(anchor));
            if (behind > node.earliest)
                node.earliest = behind < cap ? behind : cap;
        } else {
            anchor = -1;
            groupLeft = 0;
        }
        if (node.earliest >= cap)
            continue;
        for (const ScSchedEdge *e = node.succs; e != nullptr; e = e->next) {
            // Edges are followed only to higher indices, so a node's position is final when the
            // loop reaches it and one pass suffices.
            if (e->succ < 0 || static_cast<ULONG>(e->succ) >= nodes || static_cast<ULONG>(e->succ) <= n)
                continue;
            ScSchedNode &t = state->nodes[e->succ];
            const bool member =
                t.instr != nullptr && (t.instr->flags & SC_SCHED_GROUP) && t.instr->chainCount == 0;
            ULONG at = node.earliest;
            // From position 2, an edge of latency 3 puts the successor at 6, or at 3 if it is a
            // group member. Clipping the latency keeps the sum small.
            if (e->latency != 0)
                at += member ? 1 : 1 + (e->latency < cap ? e->latency : cap);
            if (at > t.earliest)
                t.earliest = at < cap ? at : cap;
        }
    }
    // The tail's slots back from its end against every node that can come
    // closer than its latency: the largest shortfall pads the tail.
    // A slot's latency to any reader is at most its own bound, so only the
    // nodes closer than that bound less the shortfall found so far can add
    // to it.
    ULONG need = 0, s = 0;
    // Bounds the walk by the number of pool entries, so a damaged prev chain cannot loop forever.
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *x = block->lastEu; x != nullptr && guard-- != 0; x = x->prev) {
        if (scIsNop(x)) {
            s += scNopSlots(x);
        } else {
            const ULONG most = scWriterLatencyBound(x);
            for (ULONG n = 0; n < nodes && s + need < most; ++n) {
                const ScSchedNode &rn = state->nodes[n];
                if (rn.instr == nullptr || s + rn.earliest >= cap || s + rn.earliest + need >= most)
                    continue;
                const ULONG at = s + rn.earliest;
                const ULONG lat = pairLatency(ctx, x, rn.instr);
                // Example: a latency of 5 with the reader 2 slots away leaves 3 slots to fill.
                if (lat > at && lat - at > need)
                    need = lat - at;
            }
            // Added after the test because a writer's own slots do not separate it from its
            // reader. For texture instructions and ADDR_STORE, runCount adds no slots.
            s += 1 + ((scIsTextureClass(x) || x->opcode == SC_OP_ADDR_STORE) ? 0 : x->runCount);
        }
        if (x == block->firstEu || s >= cap)
            break;
    }
    for (ULONG n = 0; n < nodes; ++n)
        state->nodes[n].earliest = 0;
    if (need == 0)
        return S_OK;
    // need is already a shortfall, with the existing distance taken off, so padTail starts from 0.
    return padTail(ctx, block, 0, need);
}

// Does for a loop's back edge what the join padding does for fall-through, but on the instruction
// lists: each writer in the end block is tested against the instructions of the head block, and
// the largest shortfall becomes a NOP.
HRESULT scPadLoopLatency(ScContext *ctx, ULONG function, LONG endBlock, LONG headBlock)
{
    ScFunction *f = scFunctionAt(ctx, function);
    ScBlock *end = scValidBlock(f, endBlock);
    if (end == nullptr || end->lastEu == nullptr)
        return S_OK;
    // A removed or jump-only head passes the test on to its successor; the
    // walk is bounded by the block count.
    ScBlock *head = scValidBlock(f, headBlock);
    for (ULONG steps = 0; head != nullptr && steps <= f->blockCapacity; ++steps) {
        const bool removed = (head->flags & SC_BLOCK_REMOVED) != 0;
        const bool onlyJump = head->firstEu != nullptr && head->firstEu == head->lastEu &&
                              EU_OP_LOW(head->firstEu->opcode) == 0x1F90;
        const bool empty = head->firstEu == nullptr;
        if (!removed && !onlyJump && !empty)
            break;
        if (head->succ[0] < 0 || head->succ[0] == 1)
            return S_OK;
        head = scValidBlock(f, head->succ[0]);
    }
    if (head == nullptr || head->firstEu == nullptr)
        return S_OK;
    // The instruction that ends the block (the loop branch) is not tested
    // as a producer; padding goes before it when it is the jump.
    EuInstr *last = end->lastEu;
    // c is the instruction the padding goes behind. With a closing jump, that is the one before
    // it, since slots behind a taken jump would not delay the loop.
    EuInstr *c = EU_OP_LOW(last->opcode) == 0x1F90 && last != end->firstEu ? last->prev : last;
    ULONG need = 0;
    ULONG s = 0;
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *x = last == end->firstEu ? nullptr : last->prev; x != nullptr && guard-- != 0;
         x = x->prev) {
        if (scIsNop(x)) {
            s += scNopSlots(x);
        } else {
            // t counts the slots in the head before h, and s those in the end block behind x;
            // their sum is the distance without the branch.
            ULONG t = 0;
            ULONG inner = scPoolUsed(&ctx->euPool) + 1;
            for (EuInstr *h = head->firstEu; h != nullptr && inner-- != 0; h = h->next) {
                if (s + t >= SC_SCHED_ADDR_LATENCY)
                    break;
                if (!scIsNop(h)) {
                    const ULONG lat = pairLatency(ctx, x, h);
                    // The comparison comes first because the subtraction is unsigned. With s = 1,
                    // t = 1 and latency 5, need becomes 3, and the jump's own slot later reduces
                    // it to 2.
                    if (lat > s + t && lat - s - t > need)
                        need = lat - s - t;
                    t += 1 + ((scIsTextureClass(h) || h->opcode == SC_OP_ADDR_STORE) ? 0 : h->runCount);
                } else {
                    t += scNopSlots(h);
                }
                if (h == head->lastEu)
                    break;
            }
            s += 1 + ((scIsTextureClass(x) || x->opcode == SC_OP_ADDR_STORE) ? 0 : x->runCount);
        }
        if (x == end->firstEu || s >= SC_SCHED_ADDR_LATENCY)
            break;
    }
    // The loop branch itself takes one slot between the two.
    if (c != last && need > 0)
        need -= 1;
    if (need == 0)
        return S_OK;
    // A NOP already in place grows by the full need; a new one gets need - 1 because it fills one
    // slot itself.
    if (scIsNop(c)) {
        c->src[0].reg += need;
        return S_OK;
    }
    EuInstr *nop = scNewPadNop(ctx, c, need - 1);
    return nop != nullptr ? S_OK : E_OUTOFMEMORY;
}
