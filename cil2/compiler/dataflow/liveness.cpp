// Live definitions: per block, the definitions whose value may still be read
// at its end (a backward solve over every function), with the marks of the
// instructions that feed texture addresses and output alpha; and the single
// backward step over one instruction that the allocators' interference walk
// takes from each block's end.
#include "compiler/dataflow/dataflow.h"
#include "compiler/dataflow/reg_index.h"
#include "compiler/dataflow/walk.h"

#include "compiler/core/blocks.h"
#include "compiler/core/decl.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <string.h>

namespace
{

#define EU_F_FEEDS_TEXTURE 0x40000000u
#define EU_F2_FEEDS_ALPHA 0x200u

// Calls f(def, slot, comp) for every definition with a use by instr: the
// reads of its sources, predicates and implicit reads as the build linked them.
template <typename F> void eachReachingDef(ScContext *ctx, LONG k, const EuInstr *in, F f)
{
    ScDefUseSet *s = scCurrentSet(ctx);
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    // In the liveness walk: the reader's own uses.
    if (const ScDfRegIndex *x = scDfIndex(ctx);
        x != nullptr && x->readerHeads != nullptr && x->useCount == s->useCount) {
        for (LONG u = x->readerHeads[scDfReaderHash(x, in)]; u >= 0; u = x->readerNext[u])
            if (uses[u].instr == in)
                f(x->useDef[u], uses[u].slot, uses[u].comp);
        return;
    }
    auto reg = [&](ULONG r, ULONG slot) {
        LONG cursor = -1;
        for (LONG d = scNextDefOfReg(ctx, &cursor, r); d >= 0; d = scNextDefOfReg(ctx, &cursor, r)) {
            ULONG steps = 0;
            for (LONG u = scDfDefs(s)[d].firstUse;
                 u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount;
                 u = uses[u].nextOfDef)
                if (uses[u].instr == in && (slot == 0xFFFFFFFFu || uses[u].slot == slot)) {
                    f(d, uses[u].slot, uses[u].comp);
                    break;
                }
        }
    };
    const ULONG e = in->runCount > 3 ? 3 : in->runCount;
    ULONG indexedSlots = 0; // relative reads: their register is no register number
    for (ULONG sl = 0; sl < 3; ++sl) {
        if (!euSourcePresent(in, sl))
            continue;
        const EuSource &src = in->src[sl];
        if (k == 0 && src.kind == EU_KIND_INDEXED)
            indexedSlots |= 1u << sl;
        if (src.kind != kScDfClassFile[k])
            continue;
        for (ULONG c = 0; c <= e; ++c) {
            // The cached link answers for single-component reads.
            if (in->runCount == 0 && src.defLink[c] >= 0 && scDefAt(ctx, src.defLink[c]) != nullptr &&
                scUseAt(ctx, src.useLink[c]) != nullptr) {
                LONG d = src.defLink[c], u = src.useLink[c];
                const ULONG r = scDfDefs(s)[d].reg;
                do
                    f(d, scUseAt(ctx, u)->slot, scUseAt(ctx, u)->comp);
                while (scNextDefWithUse(ctx, r, in, &d, &u));
                continue;
            }
            reg(scIsGeometry(ctx) ? src.reg : (src.reg & ~3u) | ((src.reg + c) & 3), sl);
        }
    }
    if (k == 1) {
        for (const EuCondSlot &c : in->cond)
            if (c.flags & EU_COND_ACTIVE)
                reg(c.reg, SC_SLOT_PREDICATE);
        if (in->guard.flags & EU_COND_ACTIVE)
            reg(in->guard.reg, SC_SLOT_PREDICATE);
    }
    // Implicit reads (own destination, indexed reads, EMIT and EMITCUT, the
    // return's link register) and the relative reads: the definitions with a
    // use by instr in another slot or a relative one. Only instructions of
    // those kinds have them.
    const ULONG op = in->opcode, low = EU_OP_LOW(op);
    const bool implicit = op == EU_ITMS || ((op & EU_OP_FLOAT) && (in->flags & EU_F_INDEXED)) ||
                          low == 0x1000 || low == 0x1001 || op == EU_BLR || indexedSlots != 0;
    auto scanned = [&](ULONG slot) {
        return slot > 2 ? slot != SC_SLOT_PREDICATE : ((indexedSlots >> slot) & 1) != 0;
    };
    for (ULONG d = 0; implicit && d < s->defCount; ++d) {
        ULONG steps = 0;
        for (LONG u = scDfDefs(s)[d].firstUse;
             u >= 0 && static_cast<ULONG>(u) < s->useCount && steps++ < s->useCount; u = uses[u].nextOfDef)
            if (uses[u].instr == in && scanned(uses[u].slot)) {
                f(static_cast<LONG>(d), uses[u].slot, uses[u].comp);
                break;
            }
    }
}

// Walks back to the head of d's chain (stopping at the block's first
// instruction) and calls f on at most chainCount + 1 instructions forwards
// from it, ending at d.
template <typename F> void eachOfChain(ScContext *ctx, EuInstr *definer, F f)
{
    ScFunction *fn = scFunctionAt(ctx, static_cast<ULONG>(definer->function));
    ScBlock *blk = scValidBlock(fn, definer->block);
    EuInstr *head = definer;
    const EuInstr *first = blk != nullptr ? blk->firstEu : nullptr;
    for (ULONG guard = 0; head->chainCount == 0 && head != first && head->prev != nullptr && guard < 8;
         ++guard)
        head = head->prev;
    ULONG n = static_cast<ULONG>(head->chainCount > 0 ? head->chainCount : 0) + 1;
    for (EuInstr *in = head; in != nullptr && n-- > 0; in = in->next) {
        f(in);
        if (in == definer)
            break;
    }
}

} // namespace

void scMarkTextureFeed(ScContext *ctx, EuInstr *reader, ULONG, LONG def, ULONG)
{
    ScDef *d = scDefAt(ctx, def);
    if (d == nullptr || !scIsRealInstr(reader))
        return;
    const bool feeds = (reader->flags & EU_F_FEEDS_TEXTURE) || scDfTextureClass(reader->opcode);
    if (!feeds || !scIsRealInstr(d->instr))
        return;
    EuInstr *definer = d->instr;
    definer->flags |= EU_F_FEEDS_TEXTURE;
    if (definer->flags & EU_F_CHAIN_HEAD)
        eachOfChain(ctx, definer, [](EuInstr *in) { in->flags |= EU_F_FEEDS_TEXTURE; });
}

void scMarkAlphaFeed(ScContext *ctx, EuInstr *reader, ULONG, LONG def, ULONG)
{
    if (!scIsPixel(ctx) || !scIsRealInstr(reader))
        return;
    ULONG slot = 0, component = 0;
    const bool found = scFindDeclByUsage(&ctx->outputs, &slot, &component, SC_USAGE_COLOR, 0) != 0;
    if (found && !(reader->flags2 & EU_F2_FEEDS_ALPHA) && euIsKnownOp(reader->opcode) &&
        (reader->opcode & EU_OP_WRITES_DEST) && reader->dst.kind == 0 &&
        reader->dst.reg == SC_REG_OUTPUT_BASE + 4 * slot + 3)
        reader->flags2 |= EU_F2_FEEDS_ALPHA;
    ScDef *d = scDefAt(ctx, def);
    if (!(reader->flags2 & EU_F2_FEEDS_ALPHA) || d == nullptr || !scIsRealInstr(d->instr))
        return;
    d->instr->flags2 |= EU_F2_FEEDS_ALPHA;
    if (d->instr->flags & EU_F_CHAIN_HEAD)
        eachOfChain(ctx, d->instr, [](EuInstr *in) { in->flags2 |= EU_F2_FEEDS_ALPHA; });
}

void scLiveDefStep(ScContext *ctx, EuInstr *in, ScDfBlock *record, ULONG regClass)
{
    const LONG k = static_cast<LONG>(regClass);
    const bool vec = scIsGeometry(ctx);
    ULONG *gen = record->a, *kill = record->b;
    // In the liveness walk: per register, the definitions read since its
    // last plain write (walking backwards) are the only ones in GEN, and
    // KILL holds all of them already.
    ScDfRegIndex *x = scDfIndex(ctx);
    if (x != nullptr && x->genHead == nullptr)
        x = nullptr;
    auto out = [&](LONG d) {
        scSetAdd(kill, static_cast<ULONG>(d));
        scSetRemove(gen, static_cast<ULONG>(d));
    };
    // Whole registers: the index's record of covered components.
    ScDfRegIndex *xc = vec ? scDfIndex(ctx) : nullptr;
    if (xc != nullptr && xc->classAt == nullptr)
        xc = nullptr;
    if (in->opcode != EU_ITMS) {
        const ULONG written = scWrittenComponentsOf(ctx, in, regClass);
        const EuCondSlot *p = scDfPredicateOf(in);
        const bool all = p == nullptr || p->reg == scDfDefaultPredicate(ctx);
        for (ULONG c = 0; c < 4; ++c) {
            if (!((written >> c) & 1))
                continue;
            const ULONG reg = scComponentReg(ctx, in->dst.reg, c);
            if (!all) {
                scDfEachOwnDef(ctx, reg, in, out);
                continue;
            }
            if (vec && xc != nullptr) {
                // Whole registers: the register's record of covered
                // components decides which definitions die here.
                const LONG id = scDfIndexId(xc, reg);
                if (id >= 0)
                    scDfIndexCover(xc, scDfDefs(scCurrentSet(ctx)), id, in->dst.writeMask & 15, in, gen, kill);
                scDfEachOwnDef(ctx, reg, in, [&](LONG d) {
                    out(d);
                    scDfIndexDrop(xc, d);
                });
                continue;
            }
            if (vec) {
                // Whole registers: another definition dies only once the
                // writes after it in the block cover all its components.
                const ULONG mask = in->dst.writeMask & 15;
                scDfEachDefOfReg(ctx, reg, [&](LONG d) {
                    ScDef &o = scDfDefs(scCurrentSet(ctx))[d];
                    if (o.instr != in) {
                        o.liveMask &= ~mask;
                        if (o.liveMask & 15)
                            return;
                    }
                    out(d);
                });
                continue;
            }
            const LONG id = x != nullptr ? scDfIndexId(x, reg) : -1;
            if (id >= 0 && x->stamp[id] == x->epoch) {
                for (LONG g = x->genHead[id]; g >= 0; g = x->genNext[g])
                    scSetRemove(gen, static_cast<ULONG>(x->genDef[g]));
                x->genHead[id] = -1;
                continue;
            }
            if (id >= 0) {
                scDfIndexKillAll(x, id, gen, kill);
                x->stamp[id] = x->epoch;
                x->genHead[id] = -1;
            } else {
                scDfEachDefOfReg(ctx, reg, out);
            }
        }
    }
    eachReachingDef(ctx, k, in, [&](LONG d, ULONG slot, ULONG comp) {
        scSetAdd(gen, static_cast<ULONG>(d));
        scSetAdd(kill, static_cast<ULONG>(d));
        if (xc != nullptr) // read here: the writes above must cover it all again
            scDfIndexRevive(xc, scDfDefs(scCurrentSet(ctx)), d);
        else if (vec)
            scDfDefs(scCurrentSet(ctx))[d].liveMask = scDfDefs(scCurrentSet(ctx))[d].writeMask;
        if (x != nullptr) {
            const LONG id = x->defId[d];
            if (x->stamp[id] == x->epoch) {
                if (x->genUsed <= x->useCount) {
                    x->genDef[x->genUsed] = d;
                    x->genNext[x->genUsed] = x->genHead[id];
                    x->genHead[id] = static_cast<LONG>(x->genUsed++);
                } else {
                    x->stamp[id] = 0; // no room: the next write walks them all
                }
            }
        }
        if (k == 0 || k == 1) {
            scMarkTextureFeed(ctx, in, slot, d, comp);
            scMarkAlphaFeed(ctx, in, slot, d, comp);
        }
    });
}

HRESULT scBuildLiveSets(ScContext *ctx, ULONG regClass)
{
    const ScClassScope on(ctx, regClass);
    ScWork *w = ctx->work;
    ScDefUseSet *s = scCurrentSet(ctx);
    if (s == nullptr)
        return E_UNEXPECTED;
    const ULONG words = scSetWords(s->defCount);
    ScDfIndexScope index(ctx);
    HRESULT hr = index.result();
    void *readers = nullptr;
    if (hr == S_OK)
        hr = scDfIndexReaders(ctx, &readers);
    if (hr == S_OK)
        hr = scDfOrderFunctions(ctx);
    for (ULONG i = 0; hr == S_OK && i < w->functionOrderCount; ++i)
        hr = scDfPrepareFunction(ctx, static_cast<ULONG>(w->functionOrder[i]), true, words);
    void *mem = nullptr;
    if (hr == S_OK && scAlloc(&mem, (words + 1) * sizeof(ULONG), ctx) != S_OK)
        hr = E_OUTOFMEMORY;
    if (hr != S_OK) {
        scDfIndexDropReaders(ctx);
        scFree(&readers, ctx->options);
        return hr;
    }
    ULONG *boundary = static_cast<ULONG *>(mem);
    memset(boundary, 0, (words + 1) * sizeof(ULONG));
    // Predicates are never live at the end of the shader; every output is.
    if (regClass != 1)
        hr = scAddExitUses(ctx, boundary, 1);
    for (ULONG i = 0; hr == S_OK && i < w->functionOrderCount; ++i) {
        ScFunction *f = &w->functions[w->functionOrder[i]];
        for (ULONG r = 0; r < f->df->recordCount; ++r) {
            ScDfBlock &rec = f->df->records[r];
            ScBlock &blk = f->blocks[rec.block];
            if (blk.firstEu == nullptr)
                continue;
            ScDfRegIndex *x = scDfIndex(ctx);
            scDfIndexNewEpoch(x);
            if (scIsGeometry(ctx) && (x == nullptr || x->classAt == nullptr))
                scDfResetLiveMasks(s);
            ULONG guard = scPoolUsed(&ctx->euPool) + 1;
            for (EuInstr *in = blk.lastEu; in != nullptr && guard-- != 0; in = in->prev) {
                scLiveDefStep(ctx, in, &rec, regClass);
                if (in == blk.firstEu)
                    break;
            }
        }
    }
    if (hr == S_OK)
        hr = scDfSolveBackward(ctx, 0, w->functionOrder, w->functionOrderCount, s->defCount, boundary);
    // A call block's end is also the callee's entry: what the callee reads
    // stays live over the block's own instructions (the walk of its
    // interferences starts there).
    for (ULONG i = 0; hr == S_OK && i < w->functionOrderCount; ++i) {
        ScFunction *f = &w->functions[w->functionOrder[i]];
        for (ULONG r = 0; r < f->df->recordCount; ++r) {
            ScDfBlock &rec = f->df->records[r];
            LONG callee = -1;
            if (const ScFunction *cf = scDfCalleeOf(ctx, f->blocks[rec.block], &callee))
                scDfMeetUnion(rec.c, cf->df->entry, &rec, words);
        }
    }
    scDfIndexDropReaders(ctx);
    scFree(&readers, ctx->options);
    scFree(&mem, ctx->options);
    return hr;
}

namespace
{

// Bit of a web in the allocator's sets: its node.
bool nodeOf(ScContext *ctx, LONG web, ULONG *node)
{
    const ScWeb *w = scWebAt(ctx, web);
    if (w == nullptr)
        return false;
    *node = w->node;
    return true;
}

void enterWeb(ScContext *ctx, LONG def, ULONG *live, UCHAR *comps, ULONG *words)
{
    const ScDef *d = scDefAt(ctx, def);
    ULONG node = 0;
    if (d == nullptr || !nodeOf(ctx, d->web, &node))
        return;
    scSetAdd(live, node);
    if (words != nullptr)
        scSetAdd(words, node >> 5);
    if (scIsGeometry(ctx) && comps != nullptr)
        comps[node] = static_cast<UCHAR>(comps[node] | (d->writeMask & 15));
}

// The webs of the definitions feeding source 0 of t enter the live set.
void enterSource0(ScContext *ctx, ULONG regClass, EuInstr *t, ULONG *live, UCHAR *comps, ULONG *words)
{
    if (t == nullptr || !(t->opcode & EU_OP_HAS_SRC0))
        return;
    const ULONG written = euIsSpecialMoveOp(t->opcode) ? 1 : scWrittenComponentsOf(ctx, t, regClass) | 1;
    for (ULONG c = 0; c < 4; ++c) {
        if (!((written >> c) & 1))
            continue;
        const ULONG reg = scComponentReg(ctx, t->src[0].reg, c);
        LONG d = -1, u = -1;
        if (!scFindOperandDef(ctx, 0, t, c, reg, &d, &u))
            continue;
        do
            enterWeb(ctx, d, live, comps, words);
        while (scNextDefWithUse(ctx, reg, t, &d, &u));
    }
}

} // namespace

void scUpdateLiveSet(ScContext *ctx, ULONG regClass, EuInstr *in, ULONG *live, UCHAR *comps, ULONG *words)
{
    const bool vec = scIsGeometry(ctx);
    const LONG k = static_cast<LONG>(regClass);
    const ULONG written = scWrittenComponentsOf(ctx, in, regClass);
    for (ULONG c = 0; c < 4; ++c) {
        if (!((written >> c) & 1))
            continue;
        const ULONG reg = scComponentReg(ctx, in->dst.reg, c);
        const LONG def = scFindDefByInstr(ctx, reg, in);
        const ScDef *d = scDefAt(ctx, def);
        ULONG node = 0;
        if (d == nullptr || !nodeOf(ctx, d->web, &node))
            continue;
        const ScWeb *web = scWebAt(ctx, d->web);
        // A predicated write may leave the earlier value in place: a web
        // with other definitions stays live across it.
        const EuCondSlot *p = scDfPredicateOf(in);
        const bool kills = p == nullptr || p->reg == scDfDefaultPredicate(ctx) ||
                           (in->dst.kind == 1 && in->dst.reg == p->reg);
        if (vec) {
            if (comps == nullptr)
                continue;
            // Writes to components nobody reads later are dropped.
            in->dst.writeMask &= comps[node];
            if (!kills && web->defCount > 1)
                continue;
            comps[node] = static_cast<UCHAR>(comps[node] & ~d->writeMask);
            if ((comps[node] & 15) == 0)
                scSetRemove(live, node);
            continue;
        }
        // A dead chain member still hands its result on as the accumulator.
        if (!scSetHas(live, node) && euIsChained(in))
            euSetDiscard(&in->dst);
        bool ends = web->firstDef == def;
        if (!kills) {
            ends = web->defCount <= 1;
        } else if (!ends) {
            ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(in->function));
            const ScBlock *blk = scValidBlock(f, in->block);
            if (blk == nullptr || !(blk->flags & SC_BLOCK_JOINED)) {
                // The web's first definition in this block ends it.
                const LONG first = scDfWebFirstInBlock(ctx, d->web, in->function, in->block);
                if (first >= 0)
                    ends = first == def;
            }
        }
        if (ends)
            scSetRemove(live, node);
    }
    eachReachingDef(ctx, k, in, [&](LONG def, ULONG, ULONG) {
        enterWeb(ctx, def, live, comps, words);
        const ScDef *d = scDefAt(ctx, def);
        if (k == 1 || d == nullptr || !scIsRealInstr(d->instr))
            return;
        EuInstr *t = d->instr;
        if (t == in || (t->flags2 & 0x1u) || !(scDfTextureClass(t->opcode) || euIsSpecialMoveOp(t->opcode)))
            return;
        // The address a texture or memory read takes stays live up to it.
        enterSource0(ctx, regClass, t, live, comps, words);
        if (t->opcode == 0x80131F30u) {
            enterSource0(ctx, regClass, t->prev, live, comps, words);
            enterSource0(ctx, regClass, t->prev != nullptr ? t->prev->prev : nullptr, live, comps, words);
        } else if ((t->opcode == 0x80131F10u || t->opcode == 0x80131F20u || t->opcode == 0x80131F50u ||
                    t->opcode == 0x80131F60u) &&
                   t->prev != nullptr && (t->prev->flags2 & 0x800u)) {
            enterSource0(ctx, regClass, t->prev, live, comps, words);
        }
    });
}
