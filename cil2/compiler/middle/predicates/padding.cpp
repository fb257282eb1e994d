// Loop-entry padding: the placeholder at the head of every Direct3D 10 loop
// becomes a NOP long enough to keep the values written just before the loop
// away from their readers at its start, or goes when nothing there depends
// on them.
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"

namespace
{

constexpr ULONG kAfterSlots = 6;  // slots after the placeholder searched for readers
constexpr ULONG kBeforeSlots = 5; // slots before it searched for writers
constexpr LONG kEntryDistance = 8;

ULONG slotsOf(const EuInstr *in)
{
    return in->opcode == EU_NOP && in->src[0].kind == EU_KIND_IMMEDIATE ? in->src[0].reg + 1 : 1;
}

// Whether the register range a source names meets the one the writer writes
// (per-component code: a run covers its further components).
bool sameValue(const ScContext *ctx, LONG kind, ULONG reg, ULONG runs, const EuInstr *w)
{
    if (kind != w->dst.kind)
        return false;
    if (scIsGeometry(ctx))
        return reg == w->dst.reg;
    return reg <= w->dst.reg + w->runCount && w->dst.reg <= reg + runs;
}

bool readsResult(const ScContext *ctx, const EuInstr *r, const EuInstr *w)
{
    if (!(w->opcode & EU_OP_WRITES_DEST) && w->dst.kind != EU_KIND_PREDICATE)
        return false;
    const bool present[3] = {(r->opcode & EU_OP_HAS_SRC0) != 0, (r->opcode & EU_OP_HAS_SRC1) != 0,
                             euHasSrc2(r->opcode)};
    for (ULONG k = 0; k < 3; ++k)
        if (present[k] && sameValue(ctx, r->src[k].kind, r->src[k].reg, r->runCount, w))
            return true;
    return (r->guard.flags & EU_COND_ACTIVE) && w->dst.kind == EU_KIND_PREDICATE &&
           w->dst.reg == r->guard.reg;
}

// Slots of padding the placeholder needs, 0 or less for none.
LONG requiredPadding(const ScContext *ctx, const EuInstr *p)
{
    LONG a = 0;
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    ULONG after = 0;
    LONG j = 1;
    for (const EuInstr *r = p->next; r != nullptr && after < kAfterSlots && guard-- != 0; r = r->next, ++j) {
        after += slotsOf(r);
        ULONG before = 0;
        LONG i = 1;
        for (const EuInstr *w = p->prev;
             w != nullptr && w->flowRole == 0 && before + slotsOf(w) <= kBeforeSlots; w = w->prev, ++i) {
            before += slotsOf(w);
            if (readsResult(ctx, r, w) && kEntryDistance - (i + j) > a)
                a = kEntryDistance - (i + j);
        }
        if (r->flowRole != 0)
            break;
    }
    return a;
}

// Whether the block ends in a loop placeholder still to be padded. Its last
// instruction says so: a block record keeps the placeholder mark of the
// block that had its number before the blocks were split again.
bool endsInPlaceholder(const ScBlock &blk)
{
    return blk.firstEu != nullptr && blk.lastEu != nullptr && (blk.lastEu->flags & EU_F_LOOP_PLACEHOLDER) != 0;
}

// The block the loop's closing jump goes back to once the placeholder is
// gone or padded: the next one that is no placeholder, through empty blocks
// along their first successor.
LONG loopBodyBlock(ScFunction *f, LONG b)
{
    LONG n = b + 1;
    while (ScBlock *blk = scValidBlock(f, n)) {
        if (!endsInPlaceholder(*blk))
            break;
        ++n;
    }
    for (ULONG steps = 0; steps < f->blockCapacity; ++steps) {
        ScBlock *blk = scValidBlock(f, n);
        if (blk == nullptr || blk->firstEu != nullptr)
            return blk != nullptr ? n : -1;
        n = blk->succ[0];
    }
    return -1;
}

} // namespace

void scPadLatencyNops(ScContext *ctx, ULONG function)
{
    if (!scIsSm4(ctx))
        return;
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr || f->blocks == nullptr)
        return;
    for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
        if (blk->flags & SC_BLOCK_REMOVED)
            continue;
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *p = blk->firstEu; p != nullptr && guard-- != 0;) {
            EuInstr *next = p == blk->lastEu ? nullptr : p->next;
            if (!(p->flags & EU_F_LOOP_PLACEHOLDER)) {
                p = next;
                continue;
            }
            const LONG a = requiredPadding(ctx, p);
            // The closing jump goes back to the loop's first block.
            EuInstr *close = p->loopEnd;
            if (close == nullptr && p->target != nullptr && p->target->prev != nullptr &&
                p->target->prev->flowRole == SC_FLOW_ENDLOOP)
                close = p->target->prev;
            // A closing jump that went with an unreachable block stays out of
            // it; the count it left on the placeholder goes (a never-taken
            // branch's count does not move when a branch to it goes).
            if (close != nullptr && (close->function != static_cast<LONG>(function) ||
                                     (close->prev != nullptr ? close->prev->next != close : f->firstEu != close))) {
                if (close->target == p && p->refCount > 0)
                    --p->refCount;
                if (close->target == p)
                    close->target = nullptr;
                close = nullptr;
            }
            const LONG body = loopBodyBlock(f, b);
            if (close != nullptr && body >= 0) {
                close->targetBlock = body;
                EuInstr *first = f->blocks[body].firstEu;
                if (close->target == p && first != nullptr) {
                    // Released by hand: the count of a never-taken branch does not move otherwise.
                    if (p->refCount > 0)
                        --p->refCount;
                    close->target = first;
                    scNodeAddRef(first);
                }
            }
            // The placeholder's own branch to the loop's exit goes.
            if (p->target != nullptr)
                scNodeRelease(p->target);
            p->target = nullptr;
            // A placeholder that other branches still name stays as a NOP of one slot.
            if (a <= 0 && p->refCount == 0) {
                scRemoveEuInstr(static_cast<LONG>(function), p, ctx, blk);
                blk->kind = SC_FLOW_NONE;
                if (blk->firstEu == nullptr) {
                    blk->flags |= SC_BLOCK_REMOVED;
                    break;
                }
            } else {
                const LONG refs = p->refCount;
                scInitEuInstr(p);
                p->refCount = refs;
                p->opcode = EU_NOP;
                p->flowRole = SC_FLOW_NONE;
                p->condCode = 0;
                p->flags &= ~(EU_F_LOOP_OR_END | EU_F_LOOP_PLACEHOLDER);
                p->dst = EuDest{};
                for (EuSource &s : p->src)
                    s.kind = EU_KIND_GENERAL, s.reg = 0;
                for (EuCondSlot &c : p->cond)
                    c = EuCondSlot{};
                p->guard = EuCondSlot{};
                p->src[0].kind = EU_KIND_IMMEDIATE;
                p->src[0].reg = a > 0 ? static_cast<ULONG>(a - 1) : 0;
                blk->kind = SC_FLOW_NONE;
            }
            p = next;
        }
    }
}
