// The rewrites before the final def-use build that leave the encoder only
// forms the chip executes: guarded memory moves and packed predicate writes
// split into unguarded ones and guarded copies, modified operands of the
// immediate forms and of selects, and swizzled store sources read through a
// copy.
#include "compiler/late/late.h"
#include "compiler/late/late_internal.h"

namespace
{

bool guarded(const EuInstr *in)
{
    return (in->guard.flags & EU_COND_ACTIVE) != 0;
}

// Components a split moves, one bit each: the whole register (bit 0) in
// geometry shaders, else the components 0 .. runCount set in the write mask.
ULONG splitComponents(const ScContext *ctx, const EuInstr *in)
{
    if (scIsGeometry(ctx))
        return 1u;
    ULONG mask = 0;
    for (ULONG c = 0; c <= in->runCount && c < 4; ++c)
        if (in->dst.writeMask & (1u << c))
            mask |= 1u << c;
    return mask;
}

void clearOperand(EuSource *s)
{
    s->modifier = 0;
    lateIdentitySwizzle(s);
}

void dropConditions(EuInstr *in)
{
    for (EuCondSlot &c : in->cond)
        c.flags &= ~EU_COND_ACTIVE;
    in->guard.flags &= ~EU_COND_ACTIVE;
}

// A move dst <- src (kind and register given, no modifier, identity selectors).
EuInstr *insertMove(ScContext *ctx, EuInstr *at, bool before, const EuDest &dst, ULONG srcReg, LONG srcKind)
{
    EuInstr *mv = lateInsert(ctx, at, before);
    if (mv == nullptr)
        return nullptr;
    mv->opcode = EU_FMOV;
    mv->dst = dst;
    mv->dst.resultModifier = 0;
    mv->dst.shift = 0;
    mv->src[0].reg = srcReg;
    mv->src[0].kind = srcKind;
    clearOperand(&mv->src[0]);
    if (!lateRefreshSlot(ctx, mv, 0))
        return nullptr;
    return mv;
}

// ITMS: the stored value is loaded into T, the guarded moves put the new
// value into T, and T is stored whole.
LONG splitGuardedStore(ScContext *ctx, EuInstr *in)
{
    ULONG t = 0;
    if (!lateFreshTemp(ctx, &t))
        return 0;
    const ULONG comps = splitComponents(ctx, in);
    const EuDest original = in->dst;
    EuDest temp = original;
    temp.reg = t;
    temp.kind = EU_KIND_GENERAL;
    temp.resultModifier = temp.shift = 0;
    EuInstr *front = in;
    EuInstr *moves[4] = {};
    ULONG moveCount = 0;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(comps & (1u << c)))
            continue;
        EuInstr *mv = insertMove(ctx, front, true, temp, in->src[0].reg + c, in->src[0].kind);
        if (mv == nullptr)
            return 1;
        mv->dst.reg = t + c;
        mv->guard = in->guard;
        moves[moveCount++] = mv;
        front = mv;
    }
    EuInstr *load = lateInsert(ctx, front, true);
    if (load == nullptr)
        return 1;
    load->opcode = EU_ITML;
    load->dst = original;
    load->dst.reg = t;
    load->dst.kind = EU_KIND_GENERAL;
    load->runCount = in->runCount;
    load->flags |= in->flags & EU_F_INDEXED;
    load->src[0].reg = original.reg;
    load->src[0].kind = original.kind;
    clearOperand(&load->src[0]);
    load->src[1] = in->src[1];
    if (!lateRefreshSlot(ctx, load, 0))
        return 1;
    for (ULONG k = 0; k < moveCount; ++k)
        moves[k]->link = load;
    in->src[0].reg = t;
    in->src[0].kind = EU_KIND_GENERAL;
    clearOperand(&in->src[0]);
    if (!lateRefreshSlot(ctx, in, 0))
        return 1;
    dropConditions(in);
    return 0;
}

// ICML and ITML: the load writes T unguarded, the guarded moves copy T into
// the destination, in ascending component order.
LONG splitGuardedLoad(ScContext *ctx, EuInstr *in)
{
    ULONG t = 0;
    if (!lateFreshTemp(ctx, &t))
        return 0;
    const ULONG comps = splitComponents(ctx, in);
    const EuDest original = in->dst;
    const EuCondSlot guard = in->guard;
    in->dst.reg = t;
    in->dst.kind = EU_KIND_GENERAL;
    dropConditions(in);
    EuInstr *after = in;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(comps & (1u << c)))
            continue;
        EuDest d = original;
        d.reg = original.reg + c;
        EuInstr *mv = insertMove(ctx, after, false, d, t + c, EU_KIND_GENERAL);
        if (mv == nullptr)
            return 1;
        mv->guard = guard;
        after = mv;
    }
    return 0;
}

// Moves source k (with its modifier and selectors) into a fresh temporary
// by an FMOV before `at`; the instruction then reads the temporary plainly.
// 1 out of memory, 0 done (or the temporaries ran out: the build fault says so).
LONG copySourceToTemp(ScContext *ctx, EuInstr *in, ULONG k, EuInstr *at, bool keepRun)
{
    ULONG t = 0;
    if (!lateFreshTemp(ctx, &t))
        return 0;
    EuInstr *mv = lateInsert(ctx, at, true);
    if (mv == nullptr)
        return 1;
    mv->opcode = EU_FMOV;
    mv->dst.reg = t;
    mv->dst.kind = EU_KIND_GENERAL;
    mv->dst.writeMask = scIsGeometry(ctx) ? 0xFu : in->dst.writeMask;
    mv->src[0] = in->src[k];
    // A run copies each component it reads.
    mv->runCount = keepRun && !scIsGeometry(ctx) ? in->runCount : 0;
    if (!lateRefreshSlot(ctx, mv, 0))
        return 1;
    in->src[k].reg = t;
    in->src[k].kind = EU_KIND_GENERAL;
    clearOperand(&in->src[k]);
    if (!lateRefreshSlot(ctx, in, k))
        return 1;
    return 0;
}

// The nearest instruction at or before `in` with a nonzero chain count.
EuInstr *chainHead(EuInstr *in)
{
    for (EuInstr *p = in; p != nullptr; p = p->prev)
        if (p->chainCount != 0)
            return p;
    return in;
}

ULONG sourceCount(ULONG op)
{
    return ((op & EU_OP_HAS_SRC0) ? 1u : 0u) + ((op & EU_OP_HAS_SRC1) ? 1u : 0u) + (euHasSrc2(op) ? 1u : 0u);
}

// Runs a per-instruction rewrite over every block; nonzero on the first
// failure, and nothing further once a register space ran out.
template <typename F> LONG eachInstruction(ScContext *ctx, F rewrite)
{
    LONG result = 0;
    lateEachBlock(ctx, [&](ULONG, ScFunction *, ULONG, ScBlock &blk) {
        lateEachInstr(blk, [&](EuInstr *in) {
            result = rewrite(in);
            return result == 0 && ctx->work->buildFault == S_OK;
        });
        return result == 0 && ctx->work->buildFault == S_OK;
    });
    return result;
}

} // namespace

LONG scSplitPredicatedMoves(ScContext *ctx)
{
    if (!(ctx->options->chipFeatures & SC_CHIP_PREDICATE_SPLITS))
        return 0;
    return eachInstruction(ctx, [&](EuInstr *in) -> LONG {
        if (!guarded(in))
            return 0;
        if (in->opcode == EU_ITMS)
            return splitGuardedStore(ctx, in);
        if (in->opcode == EU_ICML || in->opcode == EU_ITML)
            return splitGuardedLoad(ctx, in);
        return 0;
    });
}

LONG scSplitPackedPredicateWrites(ScContext *ctx)
{
    if (!(ctx->options->chipFeatures & SC_CHIP_PREDICATE_SPLITS))
        return 0;
    return eachInstruction(ctx, [&](EuInstr *in) -> LONG {
        if (!(in->flags & EU_F_INDEXED) || !(in->opcode & EU_OP_WRITES_DEST) || in->dst.kind != EU_KIND_PREDICATE)
            return 0;
        ULONG t = 0;
        if (!lateFreshTemp(ctx, &t))
            return 0;
        const EuDest original = in->dst;
        in->dst.reg = t;
        in->dst.kind = EU_KIND_GENERAL;
        // The flag marked the predicate run only: without an address load
        // for an operand, the word must not claim the address register.
        if (in->link == nullptr)
            in->flags &= ~EU_F_INDEXED;
        EuInstr *after = in;
        for (ULONG k = 0; k <= in->runCount && k < 4; ++k) {
            EuDest d = original;
            d.reg = original.reg + (scIsGeometry(ctx) ? 0 : k);
            EuInstr *mv = insertMove(ctx, after, false, d, t + (scIsGeometry(ctx) ? 0 : k), EU_KIND_GENERAL);
            if (mv == nullptr)
                return 1;
            for (ULONG c = 0; c < 3; ++c)
                mv->cond[c] = in->cond[c];
            after = mv;
            if (scIsGeometry(ctx))
                break;
        }
        return 0;
    });
}

LONG scMoveModifiedOperands(ScContext *ctx)
{
    return eachInstruction(ctx, [&](EuInstr *in) -> LONG {
        const ULONG op = in->opcode;
        if (!(op & EU_OP_INLINE_SRC1) || sourceCount(op) == 0)
            return 0;
        EuInstr *at = (in->flags & EU_F_CHAIN_HEAD) ? chainHead(in) : in;
        if ((op & EU_OP_HAS_SRC0) && in->src[0].modifier != 0)
            if (copySourceToTemp(ctx, in, 0, at, true) != 0)
                return 1;
        if (euHasSrc2(op) && sourceCount(op) == 3 && in->src[2].modifier > 1)
            if (copySourceToTemp(ctx, in, 2, at, true) != 0)
                return 1;
        return 0;
    });
}

LONG scCopySwizzledMoveSources(ScContext *ctx)
{
    if (!scIsGeometry(ctx) || !(ctx->options->chipFeatures & SC_CHIP_SWIZZLED_MOVES))
        return 0;
    return eachInstruction(ctx, [&](EuInstr *in) -> LONG {
        if (in->opcode != EU_ITMS)
            return 0;
        const EuSource &s = in->src[0];
        const bool identity = s.swizzle[0] == 0 && s.swizzle[1] == 1 && s.swizzle[2] == 2 && s.swizzle[3] == 3;
        if (s.swizzleSlot == 0 && identity)
            return 0;
        return copySourceToTemp(ctx, in, 0, in, false);
    });
}

LONG scMoveModifiedSources(ScContext *ctx)
{
    if (scIsGeometry(ctx))
        return 0;
    return eachInstruction(ctx, [&](EuInstr *in) -> LONG {
        if (in->opcode != EU_SEL)
            return 0;
        for (ULONG k = 0; k < 2; ++k)
            if (in->src[k].modifier != 0 && copySourceToTemp(ctx, in, k, in, true) != 0)
                return 1;
        return 0;
    });
}
