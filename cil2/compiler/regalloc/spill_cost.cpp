// Spill costs: definitions and uses weighted by the loop depth of their
// block, walked backwards over every block; short ranges (a definition whose
// use follows with no other read between) are never spilled.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"
#include "compiler/regalloc/alloc_index.h"

#include <string.h>

namespace
{

// Fills in the spill cost of each node of one register class's allocation graph, where -1 means
// the node must stay in its register. Blocks are scanned from last instruction to first, with one
// CostRecord per node and a shared list of pending reads in CostWalk. Each instruction first
// closes the range it defines, then passes its sources through markUse and afterwards markLive.
// When all blocks are done, the use and definition costs are summed, and a last pass pins nodes
// that belong to instruction groups.
constexpr ULONG kCostMax = 0x7FFFFFFFu;

struct CostRecord {
    ULONG useCost;
    ULONG defCost;
    // Set exactly while the node is linked on the pending list, so markLive cannot link it twice.
    // nextPending means something only while this is set, since zeroed memory would otherwise name
    // node 0.
    ULONG pending;
    ULONG liveBelow;
    ULONG usedBeforeRedef;
    ULONG neverSpill;
    LONG nextPending;
};

ULONG addSaturated(ULONG a, ULONG b)
{
    // Comparing against the remaining room avoids wrapping. The cap also fits a positive LONG, so
    // a summed cost can't be mistaken for -1.
    return a > kCostMax - b ? kCostMax : a + b;
}

struct CostWalk {
    ScContext *ctx;
    ScAllocGraph *g;
    CostRecord *rec;
    LONG pendingHead;
    // Weight of the instruction being scanned; it must be set before markUse, which charges it.
    ULONG occurrence;
};

void markUse(CostWalk &w, LONG node)
{
    if (node < 0 || static_cast<ULONG>(node) >= w.g->nodeCount)
        return;
    CostRecord &r = w.rec[node];
    // Not live below means this is the last read of its range. Another range thus ends between the
    // pending reads and their definitions, and those pending ranges stop counting as short. A read
    // of a node already live below changes nothing.
    if (!r.liveBelow) {
        // Every pending range is read again before it is redefined.
        for (LONG p = w.pendingHead; p >= 0; p = w.rec[p].nextPending) {
            w.rec[p].usedBeforeRedef = 1;
            w.rec[p].pending = 0;
            w.rec[p].useCost = addSaturated(w.rec[p].useCost, w.occurrence);
        }
        w.pendingHead = -1;
    }
}

void markLive(CostWalk &w, LONG node)
{
    if (node < 0 || static_cast<ULONG>(node) >= w.g->nodeCount)
        return;
    CostRecord &r = w.rec[node];
    r.liveBelow = 1;
    if (!r.pending) {
        r.pending = 1;
        r.nextPending = w.pendingHead;
        w.pendingHead = node;
    }
}

void dropPending(CostWalk &w, LONG node)
{
    // Walking a pointer to the link lets the head and inner entries be unlinked the same way.
    LONG *link = &w.pendingHead;
    while (*link >= 0 && *link != node)
        link = &w.rec[*link].nextPending;
    if (*link == node)
        *link = w.rec[node].nextPending;
    w.rec[node].pending = 0;
}

ULONG firstWritten(const EuInstr *in)
{
    ULONG mask = 0;
    if ((in->opcode & EU_OP_TEXTURE_UNIT))
        mask = (in->texWord >> 25) & 15;
    const ULONG low = EU_OP_LOW(in->opcode);
    if (low == 0x1039 || low == 0x103A)
        mask = in->dst.writeMask & 15;
    // A mask of binary 1100 gives 2. Zero is tested first because __builtin_ctz is undefined for
    // it.
    return mask != 0 ? static_cast<ULONG>(__builtin_ctz(mask)) : 0;
}

} // namespace

ULONG scOccurrenceCost(ULONG depth, ULONG run)
{
    // 256 x 8^depth x (run + 1): past 2^31 the cost stays at the largest.
    ULONGLONG cost = 256ull * (run + 1);
    // With run 0, depth 2 gives 256 x 64 = 16384, and depth 8 reaches the cap. Stopping once the
    // cap is passed keeps the 64-bit product from overflowing at great depths.
    for (ULONG d = 0; d < depth && cost <= kCostMax; ++d)
        cost *= 8;
    return cost > kCostMax ? kCostMax : static_cast<ULONG>(cost);
}

HRESULT scComputeSpillCosts(ScContext *ctx, ScAllocGraph *g, ULONG spillMove)
{
    ScWork *work = ctx->work;
    const bool pred = g->regClass == 1, vector = scIsGeometry(ctx);
    void *mem = nullptr;
    if (g->nodeCount == 0 || scAlloc(&mem, g->nodeCount * sizeof(CostRecord), ctx) != S_OK)
        return S_OK; // costs stay as they were
    CostWalk w{ctx, g, static_cast<CostRecord *>(mem), -1, 0};
    memset(w.rec, 0, g->nodeCount * sizeof(CostRecord));
    ScAllocIndex index(ctx);
    // Unlike a failed record allocation, this failure is reported, and the records must be freed
    // first.
    if (index.result() != S_OK) {
        scFree(&mem, ctx->options);
        return E_OUTOFMEMORY;
    }
    for (ULONG f = 0; work->functions != nullptr && f < ctx->functionCount; ++f) {
        ScFunction *fn = &work->functions[f];
        if (fn->df == nullptr)
            continue;
        for (ULONG r = 0; r < fn->df->recordCount; ++r) {
            const ScDfBlock &dr = fn->df->records[r];
            const ScBlock *blk = scValidBlock(fn, dr.block);
            if (blk == nullptr || blk->firstEu == nullptr || (blk->flags & SC_BLOCK_REMOVED))
                continue;
            // Pending reads don't carry over between blocks. The flags are cleared through the
            // list, so this must come before the head is reset.
            for (LONG p = w.pendingHead; p >= 0; p = w.rec[p].nextPending)
                w.rec[p].pending = 0;
            w.pendingHead = -1;
            // A value leaving the block has readers beyond it, so its definition here must not
            // pass for a short range.
            scEachLiveOutDef(ctx, dr, [&](const ScDef *def) {
                const ScWeb *web = scWebAt(ctx, def->web);
                if (web != nullptr && web->node < g->nodeCount)
                    w.rec[web->node].liveBelow = w.rec[web->node].usedBeforeRedef = 1;
            });
            // Bounds the backward walk by the pool's size, so damaged prev links can't loop
            // forever.
            ULONG guard = scPoolUsed(&ctx->euPool) + 1;
            for (EuInstr *in = blk->lastEu; in != nullptr && guard-- != 0; in = in->prev) {
                ULONG present = 0, regs[3] = {}, dst = 0, hasDst = 0, run = 0;
                scGetInstrClassRegs(in, &present, regs, &dst, g->regClass, &hasDst, &run);
                w.occurrence = scOccurrenceCost(blk->loopDepth, run);
                // srcNodes holds four components per slot; the cost above still uses the full run.
                const ULONG last = run > 3 ? 3 : run;
                const bool guarded =
                    (in->guard.flags & EU_COND_ACTIVE) || (in->cond[0].flags & EU_COND_ACTIVE) ||
                    (in->cond[1].flags & EU_COND_ACTIVE) || (in->cond[2].flags & EU_COND_ACTIVE);
                // The definition is handled before the sources because the scan runs upwards: in
                // an instruction that reads and writes one register, the write ends the lower
                // range and the read opens the upper one.
                if (hasDst && in->opcode != EU_ITMS) {
                    // Picks the first written component inside the group of four: dst 5 with first
                    // component 2 gives 4 | (7 & 3) = 7.
                    const ULONG reg = vector ? dst : (dst & ~3u) | ((dst + firstWritten(in)) & 3);
                    const LONG n = scNodeOfOperand(ctx, in, -1, 0, reg);
                    if (n >= 0 && static_cast<ULONG>(n) < g->nodeCount) {
                        CostRecord &c = w.rec[n];
                        c.neverSpill = pred && in->opcode == spillMove && in->src[0].kind == EU_KIND_GENERAL;
                        if (c.pending) {
                            dropPending(w, n);
                            // Still pending and never flushed: no other range ended between this
                            // definition and its read, so spilling would free nothing useful.
                            if (!c.usedBeforeRedef)
                                c.neverSpill = 1;
                        }
                        c.defCost = addSaturated(c.defCost, w.occurrence);
                        // A guarded write may not happen, so the earlier value can still be needed
                        // above it.
                        if (!guarded)
                            c.liveBelow = 0;
                    }
                }
                LONG srcNodes[4][4];
                ULONG count = 0;
                for (ULONG sl = 0; sl < 3; ++sl) {
                    if (!((present >> sl) & 1))
                        continue;
                    for (ULONG c = 0; c <= last; ++c)
                        srcNodes[sl][c] =
                            scNodeOfOperand(ctx, in, static_cast<LONG>(sl), c,
                                            vector ? regs[sl] : (regs[sl] & ~3u) | ((regs[sl] + c) & 3));
                    ++count;
                }
                LONG extra = -1;
                if (pred && (in->guard.flags & EU_COND_ACTIVE))
                    extra = scNodeOfOperand(ctx, in, SC_SLOT_PREDICATE, 0, in->guard.reg);
                // EU_ITMS names a general register in its destination field, but it is counted
                // here as a read, which is why the definition step skips this opcode.
                if (!pred && in->opcode == EU_ITMS && in->dst.kind == EU_KIND_GENERAL)
                    extra = scNodeOfOperand(ctx, in, 0, 0, in->dst.reg);
                // All sources go through markUse before any goes through markLive; otherwise one
                // operand of an instruction would flush another that had just become pending.
                for (ULONG sl = 0; sl < 3; ++sl)
                    if ((present >> sl) & 1)
                        for (ULONG c = 0; c <= last; ++c)
                            markUse(w, srcNodes[sl][c]);
                markUse(w, extra);
                for (ULONG sl = 0; sl < 3; ++sl)
                    if ((present >> sl) & 1)
                        for (ULONG c = 0; c <= last; ++c)
                            markLive(w, srcNodes[sl][c]);
                markLive(w, extra);
                // Sources of an indexed float instruction are pinned directly in the graph, and
                // the final loop keeps that -1.
                if ((in->opcode & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED) &&
                    !(in->flags & EU_F_INDEXED_DEST))
                    for (ULONG sl = 0; sl < 3; ++sl)
                        if ((present >> sl) & 1)
                            for (ULONG c = 0; c <= last; ++c)
                                if (srcNodes[sl][c] >= 0)
                                    g->nodes[srcNodes[sl][c]].cost = -1;
                (void)count;
                if (in == blk->firstEu)
                    break;
            }
        }
    }
    for (ULONG n = 0; n < g->nodeCount; ++n) {
        const CostRecord &c = w.rec[n];
        // A -1 already in the graph outranks the computed sum.
        if (c.neverSpill || g->nodes[n].cost == -1)
            g->nodes[n].cost = -1;
        else
            g->nodes[n].cost = static_cast<LONG>(addSaturated(c.useCost, c.defCost));
    }
    // Temporaries read or written inside an instruction group stay in registers.
    for (ULONG n = 0; !pred && n < g->nodeCount; ++n) {
        LONG use = -1, def = -1;
        const ScWeb *web = scWebAt(ctx, static_cast<LONG>(g->nodes[n].web));
        if (web == nullptr)
            continue;
        bool grouped = false;
        for (LONG d = web->firstDef; !grouped && scDefAt(ctx, d) != nullptr; d = scDefAt(ctx, d)->nextOfWeb) {
            const ScDef *x = scDefAt(ctx, d);
            grouped = scIsRealInstr(x->instr) && (x->instr->flags & EU_F_CHAIN_HEAD);
            // A definition linked to itself ends the chain; without this test the loop would not
            // stop.
            if (x->nextOfWeb == d)
                break;
        }
        for (use = web->firstUse; !grouped && scUseAt(ctx, use) != nullptr;
             use = scUseAt(ctx, use)->nextOfWeb) {
            const ScUse *u = scUseAt(ctx, use);
            grouped = scIsRealInstr(u->instr) && (u->instr->flags & EU_F_CHAIN_HEAD);
            if (u->nextOfWeb == use)
                break;
        }
        (void)def;
        // Replaces the sum stored by the previous loop, so this pass has to run after it.
        if (grouped)
            g->nodes[n].cost = -1;
    }
    scFree(&mem, ctx->options);
    return S_OK;
}
