// Guard merging and its reset.
#include "compiler/middle/predicates/guards.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"
#include "compiler/middle/predicates/insert.h"

#include <initializer_list>

namespace
{

// Bit s of the result stands for condition slot s, so active slots 0 and 2 give 5. Slots whose
// flag is clear contribute nothing, whatever register they still hold.
ULONG activeMask(const EuInstr *in)
{
    ULONG mask = 0;
    for (ULONG s = 0; s < 3; ++s)
        if (in->cond[s].flags & EU_COND_ACTIVE)
            mask |= 1u << s;
    return mask;
}

// A predicate register and whether it is read inverted. Carrying the inversion along lets a merge
// end on a negated guard instead of spending an instruction on a NOT.
struct Operand {
    ULONG reg;
    ULONG negate;
};

// Walks one block at a time. The cache, the read positions and pos_ describe the current block
// only, and block() sets them up again at its start.
class Merger
{
  public:
    Merger(ScContext *ctx, ULONG function) : ctx_(ctx), function_(function) {}

    HRESULT block(ScBlock *blk)
    {
        scResetGuardCache(&cache_);
        findLastReads(blk);
        // Bounds the walk by the instructions in the pool, so a damaged list cannot loop forever.
        ULONG guard = scPoolUsed(&ctx_->euPool) + 1;
        EuInstr *in = blk->firstEu;
        for (pos_ = 0; in != nullptr && guard-- != 0; ++pos_) {
            // Taken before instr() inserts anything. New logic goes in front of the current
            // instruction, so it is not visited and pos_ stays in step with the positions
            // findLastReads() counted.
            EuInstr *next = in == blk->lastEu ? nullptr : in->next;
            // A branch lands here: what was combined before may not have run.
            if (in->refCount > 0)
                scResetGuardCache(&cache_);
            const HRESULT hr = instr(blk, in);
            if (hr != S_OK)
                return hr;
            // Done after the merge because an instruction reads its guard before it writes its
            // result. If it is guarded by 5 and 6 and writes 5, its own combination used the old 5
            // and must not serve later instructions.
            if (in->dst.kind == EU_KIND_PREDICATE)
                scInvalidateGuardCache(&cache_, in->dst.reg);
            in = next;
        }
        return S_OK;
    }

  private:
    static bool inRing(ULONG reg) { return reg >= SC_GUARD_REG_FIRST && reg <= SC_GUARD_REG_LAST; }

    // Where in the block each combined register is read last: a merge after
    // the reset finds registers of the first merge in the slots, and may
    // not hand one out again before its last reader.
    void findLastReads(const ScBlock *blk)
    {
        // -1 lies below any position, so a ring register that the block does not read is free from
        // the start.
        for (LONG &r : lastRead_)
            r = -1;
        ULONG guard = scPoolUsed(&ctx_->euPool) + 1;
        LONG pos = 0;
        for (const EuInstr *in = blk->firstEu; in != nullptr && guard-- != 0; in = in->next, ++pos) {
            for (const EuCondSlot *c : {&in->cond[0], &in->cond[1], &in->cond[2], &in->guard})
                if ((c->flags & EU_COND_ACTIVE) && inRing(c->reg))
                    lastRead_[c->reg - SC_GUARD_REG_FIRST] = pos;
            for (const EuSource &src : in->src)
                if (src.kind == EU_KIND_PREDICATE && inRing(src.reg))
                    lastRead_[src.reg - SC_GUARD_REG_FIRST] = pos;
            if (in == blk->lastEu)
                break;
        }
    }

    // The next register of the ring that nothing at or after the current
    // instruction still reads; 0 when all of them are.
    ULONG take()
    {
        // Tries each of the 64 registers at most once. A register last read at position 9 is
        // passed over while pos_ is 9 or less and becomes available at 10.
        for (ULONG tries = 0; tries <= SC_GUARD_REG_LAST - SC_GUARD_REG_FIRST; ++tries) {
            const ULONG t = scNextGuardRegister(ctx_->work);
            if (lastRead_[t - SC_GUARD_REG_FIRST] >= pos_)
                continue;
            // A combination cached in it goes with its value.
            for (ScGuardCacheEntry &e : cache_.entries)
                if (e.valid && e.reg == t)
                    e.valid = 0;
            return t;
        }
        // 0 lies outside the ring, so callers can use it as the failure value.
        return 0;
    }

    HRESULT instr(ScBlock *blk, EuInstr *in)
    {
        // With no active slot the instruction is left alone, including its guard.
        const ULONG mask = activeMask(in);
        if (mask == 0)
            return S_OK;
        ULONG slots[3], count = 0;
        for (ULONG s = 0; s < 3; ++s)
            if (mask & (1u << s))
                slots[count++] = s;
        // One condition already fits the guard, negation included, so it needs no logic, ring
        // register or cache entry.
        if (count == 1) {
            setGuard(in, {in->cond[slots[0]].reg, in->cond[slots[0]].negate});
            return S_OK;
        }
        // A hit reuses the register computed earlier in the block, and no logic is emitted.
        if (const ScGuardCacheEntry *hit = scFindGuardCache(&cache_, in, mask)) {
            setGuard(in, {hit->reg, hit->negate});
            return S_OK;
        }
        // The logic goes in front of the run of grouped instructions that ends here.
        first_ = nullptr;
        // If A, B and C are consecutive and flagged, logic for C goes in front of A, so the run is
        // not split.
        EuInstr *point = in;
        while ((point->flags & EU_F_CHAIN_HEAD) && point != blk->firstEu && point->prev != nullptr &&
               (point->prev->flags & EU_F_CHAIN_HEAD))
            point = point->prev;
        const Operand h{in->cond[slots[0]].reg, in->cond[slots[0]].negate != 0};
        const Operand l{in->cond[slots[1]].reg, in->cond[slots[1]].negate != 0};
        Operand g{take(), 0};
        if (g.reg == 0)
            return E_FAIL;
        HRESULT hr;
        // Both plain is a direct AND. Both negated uses !h & !l = !(h | l), an OR read inverted.
        // Mixed signs use h & !l = h & (h ^ l): with h = 1 and l = 0 the XOR gives 1 and the AND
        // gives 1, while with l = 1 both give 0.
        if (!h.negate && !l.negate) {
            hr = emit(blk, point, SC_PLOGIC_AND, g.reg, h.reg, l.reg);
        } else if (h.negate && l.negate) {
            hr = emit(blk, point, SC_PLOGIC_OR, g.reg, h.reg, l.reg);
            g.negate = 1;
        } else {
            hr = emit(blk, point, SC_PLOGIC_XOR, g.reg, h.reg, l.reg);
            if (hr == S_OK)
                hr = h.negate ? emit(blk, point, SC_PLOGIC_AND, g.reg, g.reg, l.reg)
                              : emit(blk, point, SC_PLOGIC_AND, g.reg, h.reg, g.reg);
        }
        // Three active slots mean slots 0, 1 and 2, so the third operand is slot 2. The partial
        // result g may itself be negated here, and its sign selects the case just as a slot's
        // would.
        if (hr == S_OK && count == 3) {
            const Operand c{in->cond[2].reg, in->cond[2].negate != 0};
            const ULONG t2 = take();
            if (t2 == 0)
                return E_FAIL;
            if (g.negate && c.negate) {
                hr = emit(blk, point, SC_PLOGIC_OR, t2, g.reg, c.reg);
                g = {t2, 1};
            } else if (!g.negate && !c.negate) {
                hr = emit(blk, point, SC_PLOGIC_AND, t2, g.reg, c.reg);
                g = {t2, 0};
            } else {
                // The negated operand is inverted first.
                const ULONG inverted = g.negate ? g.reg : c.reg;
                const ULONG plain = g.negate ? c.reg : g.reg;
                // NOR of a register with itself is its NOT, so t2 first holds the inverted operand
                // and is then ANDed with the plain one.
                hr = emit(blk, point, SC_PLOGIC_NOR, t2, inverted, inverted);
                if (hr == S_OK)
                    hr = emit(blk, point, SC_PLOGIC_AND, t2, t2, plain);
                g = {t2, 0};
            }
        }
        if (hr != S_OK)
            return hr;
        // Branches that landed on the instruction land on its logic.
        if (first_ != nullptr && point->refCount > 0)
            if (ScFunction *f = scFunctionAt(ctx_, function_))
                for (EuInstr *x = f->firstEu; x != nullptr && point->refCount > 0; x = x->next)
                    if (x->target == point)
                        scSetBranchTarget(x, first_);
        // The condition slots are left as they were, so the cache entry recorded next still sees
        // the original registers and signs.
        setGuard(in, g);
        scAddGuardCache(&cache_, in, mask, g.reg, g.negate);
        return S_OK;
    }

    static void setGuard(EuInstr *in, Operand g)
    {
        in->guard.reg = g.reg;
        in->guard.negate = g.negate;
        // The hardware-number flag is cleared because the register was just replaced. The other
        // guard flags are kept.
        in->guard.flags = (in->guard.flags & ~EU_COND_HW_NUMBER) | EU_COND_ACTIVE;
    }

    HRESULT emit(ScBlock *blk, EuInstr *point, ULONG opcode, ULONG dst, ULONG a, ULONG b)
    {
        EuInstr *node = nullptr;
        const HRESULT hr = scInsertPredicateLogic(ctx_, function_, blk, point, opcode, dst, a, b, &node);
        // Only the first node of a sequence is kept. A branch redirected to a later one would skip
        // the XOR or NOT that it depends on.
        if (hr == S_OK && first_ == nullptr)
            first_ = node;
        return hr;
    }

    ScContext *ctx_;
    ULONG function_;
    ScGuardCache cache_{};
    LONG lastRead_[SC_GUARD_REG_LAST - SC_GUARD_REG_FIRST + 1] = {};
    LONG pos_ = 0;             // the current instruction's place in its block
    EuInstr *first_ = nullptr; // the first logic instruction put in front of the current one
};

} // namespace

void scResetGuardCache(ScGuardCache *cache)
{
    for (ScGuardCacheEntry &e : cache->entries)
        e.valid = 0;
    cache->next = 0;
}

void scAddGuardCache(ScGuardCache *cache, const EuInstr *in, ULONG mask, ULONG reg, ULONG negate)
{
    ScGuardCacheEntry &e = cache->entries[cache->next];
    // Wraps from 7 to 0, so the ninth combination replaces the first.
    cache->next = (cache->next + 1) % SC_GUARD_CACHE_ENTRIES;
    e.valid = 1;
    e.reg = reg;
    e.negate = negate;
    e.mask = mask;
    for (ULONG s = 0; s < 3; ++s) {
        e.slotReg[s] = (mask & (1u << s)) ? in->cond[s].reg : 0;
        e.slotNegate[s] = (mask & (1u << s)) ? in->cond[s].negate : 0;
    }
}

const ScGuardCacheEntry *scFindGuardCache(const ScGuardCache *cache, const EuInstr *in, ULONG mask)
{
    // Slots are compared by position: 5 and 6 in slots 0 and 1 do not match 5 and 6 in slots 0 and
    // 2. That costs a repeated merge, not a wrong guard.
    for (const ScGuardCacheEntry &e : cache->entries) {
        if (!e.valid || e.mask != mask)
            continue;
        bool same = true;
        for (ULONG s = 0; s < 3 && same; ++s)
            if (mask & (1u << s))
                same = e.slotReg[s] == in->cond[s].reg && e.slotNegate[s] == in->cond[s].negate;
        if (same)
            return &e;
    }
    return nullptr;
}

void scInvalidateGuardCache(ScGuardCache *cache, ULONG reg)
{
    // The mask test matters because inactive slots are stored as register 0, and a write to
    // register 0 would otherwise drop unrelated entries.
    for (ScGuardCacheEntry &e : cache->entries)
        for (ULONG s = 0; s < 3 && e.valid; ++s)
            if ((e.mask & (1u << s)) && e.slotReg[s] == reg)
                e.valid = 0;
}

ULONG scNextGuardRegister(ScWork *work)
{
    ULONG &cursor = work->guardPredCursor;
    // A cursor outside the ring, such as 0, restarts at 2048. Inside it, 2050 gives 2051 and 2111
    // gives 2048.
    cursor = cursor >= SC_GUARD_REG_LAST || cursor < SC_GUARD_REG_FIRST ? SC_GUARD_REG_FIRST : cursor + 1;
    return cursor;
}

HRESULT scMergeGuardPredicates(ULONG function, ScContext *ctx)
{
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || f->blocks == nullptr)
        return S_OK;
    Merger merger(ctx, function);
    HRESULT hr = S_OK;
    // The first failure is kept, and the remaining blocks are then skipped.
    scEachValidBlock(f, [&](ULONG, ScBlock &b) {
        if (hr == S_OK && !(b.flags & SC_BLOCK_REMOVED))
            hr = merger.block(&b);
    });
    return hr;
}

void scResetGuardSlots(ScContext *ctx)
{
    if (ctx == nullptr || ctx->work == nullptr || ctx->work->functions == nullptr)
        return;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = &ctx->work->functions[fi];
        f->workFlag = 0;
        scEachValidBlock(f, [&](ULONG, ScBlock &b) {
            // Cleared before the removed check, so removed blocks lose the mark too.
            b.flags &= ~SC_BLOCK_VISITED;
            if (b.flags & SC_BLOCK_REMOVED)
                return;
            ULONG guard = scPoolUsed(&ctx->euPool) + 1;
            for (EuInstr *in = b.firstEu; in != nullptr && guard-- != 0; in = in->next) {
                if (in->guard.flags & EU_COND_ACTIVE) {
                    ULONG s = 0;
                    while (s < 3 && !(in->cond[s].flags & EU_COND_ACTIVE))
                        ++s;
                    // A guard without a slot of its own keeps its condition
                    // in the slot of its register's range.
                    if (s == 3) {
                        // Register 0x3FFF goes to slot 0, 0x4000 to slot 1 and 0x5000 to slot 2.
                        s = in->guard.reg < 0x4000 ? 0 : in->guard.reg < 0x5000 ? 1 : 2;
                        in->cond[s].flags |= EU_COND_ACTIVE;
                    }
                    // Only the first active slot is overwritten. Slots 5 and 6 merged into 2048
                    // become 2048 and 6, which is how ring registers come to be read as conditions
                    // in the next merge.
                    in->cond[s].reg = in->guard.reg;
                    in->cond[s].negate = in->guard.negate;
                    // With the guard inactive, a second reset finds nothing to move and leaves
                    // conditions added to the slots since then intact.
                    in->guard.flags &= ~(EU_COND_ACTIVE | EU_COND_HW_NUMBER);
                }
                if (in == b.lastEu)
                    break;
            }
        });
    }
}
