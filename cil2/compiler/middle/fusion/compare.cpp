// An SM4 float comparison whose only reader is the MOVC right after it: the
// MOVC's selects read the comparison's predicate directly, so the
// comparison's SEL (all ones or zero) and the MOVC's ICMP against zero go.
// Only a one-component comparison is fused: each component of a wider one
// compares into a predicate of its own, while the MOVC tests one predicate.
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/ilblocks/ilblocks.h"

namespace
{

bool fcIsFloatCompare(ULONG op)
{
    return op == 152 || op == 157 || op == 177 || op == 185; // EQ, GE, LT, NE
}

constexpr ULONG kMovc = 183;

bool fcGuarded(const EuInstr *in)
{
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return (in->guard.flags & EU_COND_ACTIVE) != 0;
}

bool fcWritesPredicate(const EuInstr *in, ULONG p)
{
    return (in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_PREDICATE && in->dst.reg == p;
}

// Some IL node of the program other than except reads comps of (reg, type).
bool fcReadElsewhere(const ScContext *ctx, const IlInstr *except, ULONG reg, ULONG type, ULONG comps)
{
    for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
        if (n != except && (scIlReadsOf(n, reg, type) & comps))
            return true;
    return false;
}

// The compile-time value of a constant slot; false when the slot's value
// is not known.
bool fcConstValue(const ScContext *ctx, const EuSource &s, ULONG *value)
{
    if (s.kind != EU_KIND_CONST || s.reg >= 64 * SC_CONST_GROUPS)
        return false;
    const ScConstGroup &g = ctx->constTable->groups[s.reg / 64];
    const ULONG i = s.reg % 64;
    if (!((g.valueMask[i / 32] >> (i % 32)) & 1))
        return false;
    *value = g.values[i];
    return true;
}

// The value an operand of one of N's words holds: a known constant, or a
// temporary that a move from one among N's words wrote.
bool fcOperandValue(const ScContext *ctx, const IlInstr *N, const EuSource &s, ULONG *value)
{
    if (s.kind == EU_KIND_CONST)
        return fcConstValue(ctx, s, value);
    if (s.kind != EU_KIND_GENERAL)
        return false;
    const EuInstr *in = N->firstEu;
    for (ULONG k = 0; k < N->euCount && in != nullptr; ++k, in = in->next)
        if ((in->opcode == EU_FMOV || in->opcode == EU_MOV) && in->dst.kind == EU_KIND_GENERAL &&
            in->dst.reg == s.reg && in->src[0].modifier == 0 && in->dst.resultModifier == 0)
            return fcConstValue(ctx, in->src[0], value);
    return false;
}

void fcRemove(ScContext *ctx, IlInstr *owner, EuInstr *in)
{
    if (owner->firstEu == in)
        owner->firstEu = owner->euCount > 1 ? in->next : nullptr;
    if (owner->euCount != 0)
        --owner->euCount;
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(in->function));
    ScBlock *b = f != nullptr ? scValidBlock(f, in->block) : nullptr;
    scRemoveEuInstr(in->function, in, ctx, b);
}

// N compares into one component, M = N->next is the MOVC on it.
bool fcFuse(ScContext *ctx, IlInstr *N, IlInstr *M)
{
    const IlDest &d = N->dst[0];
    const ULONG mask = d.writeMask & 0xF;
    if (d.type != IL_REG_TEMP || d.relative || scIlDistinct(mask) != 1 || (N->pred.flags & IL_PRED_ON) ||
        (M->pred.flags & IL_PRED_ON))
        return false;
    const IlSource &c = M->src[0];
    if (c.type != d.type || c.reg != d.reg || (c.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) ||
        scIlSourceReadMask(0, M) != mask)
        return false;
    for (ULONG i = 1; i < 3; ++i)
        if ((M->src[i].type == d.type && M->src[i].reg == d.reg) ||
            ((M->src[i].flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) && M->srcAddr[i].type == d.type &&
             M->srcAddr[i].reg == d.reg))
            return false;
    // No other reader anywhere: an earlier one in an enclosing loop or one in
    // a called function would see the value next time.
    if (fcReadElsewhere(ctx, M, d.reg, d.type, mask))
        return false;
    // N's EU words: one FCMP into predicate P and one SEL on P.
    EuInstr *fcmp = nullptr, *sel = nullptr;
    EuInstr *in = N->firstEu;
    for (ULONG k = 0; k < N->euCount && in != nullptr; ++k, in = in->next) {
        if (fcGuarded(in))
            return false;
        if (in->opcode == EU_FCMP && fcmp == nullptr)
            fcmp = in;
        else if (in->opcode == EU_SEL && sel == nullptr)
            sel = in;
        else if (in->opcode == EU_FCMP || in->opcode == EU_SEL)
            return false;
    }
    if (fcmp == nullptr || sel == nullptr || fcmp->dst.kind != EU_KIND_PREDICATE ||
        sel->src[2].kind != EU_KIND_PREDICATE || sel->src[2].reg != fcmp->dst.reg || sel->dst.kind != EU_KIND_GENERAL)
        return false;
    // SEL gives nonzero where the comparison holds and zero elsewhere.
    ULONG onTrue = 0, onFalse = 1;
    if (!fcOperandValue(ctx, N, sel->src[0], &onTrue) || !fcOperandValue(ctx, N, sel->src[1], &onFalse) ||
        onTrue == 0 || onFalse != 0 || sel->src[0].modifier != 0 || sel->src[1].modifier != 0)
        return false;
    const ULONG p = fcmp->dst.reg;
    // M's ICMPs test SEL's result into P itself; nothing else between the
    // FCMP and M's last word touches P or SEL's result.
    EuInstr *icmps[4] = {};
    ULONG icmpCount = 0;
    EuInstr *last = nullptr;
    in = M->firstEu;
    for (ULONG k = 0; k < M->euCount && in != nullptr; ++k, in = in->next) {
        if (fcGuarded(in))
            return false;
        last = in;
        if (in->opcode != EU_ICMP)
            continue;
        // p = SEL's result != 0.
        ULONG zero = 1;
        if (icmpCount == 4 || !fcWritesPredicate(in, p) || in->src[0].kind != EU_KIND_GENERAL ||
            in->src[0].reg != sel->dst.reg || in->src[0].modifier != 0 || in->condCode != 5 ||
            !fcConstValue(ctx, in->src[1], &zero) || zero != 0)
            return false;
        icmps[icmpCount++] = in;
    }
    if (icmpCount == 0 || last == nullptr)
        return false;
    for (EuInstr *x = fcmp->next; x != nullptr; x = x->next) {
        bool removed = x == sel;
        for (ULONG k = 0; k < icmpCount; ++k)
            removed = removed || x == icmps[k];
        if (!removed) {
            if (fcWritesPredicate(x, p))
                return false;
            for (ULONG s = 0; s < 3; ++s)
                if (euSourcePresent(x, s) && x->src[s].kind == EU_KIND_GENERAL && x->src[s].reg == sel->dst.reg)
                    return false;
        }
        if (x == last)
            break;
        if (x->next == nullptr)
            return false;
    }
    fcRemove(ctx, N, sel);
    for (ULONG k = 0; k < icmpCount; ++k)
        fcRemove(ctx, M, icmps[k]);
    return true;
}

} // namespace

void scFuseCompareMovc(ScContext *ctx)
{
    if (scIsGeometry(ctx) || !scIsSm4(ctx) || ctx->work == nullptr || ctx->work->functions == nullptr)
        return;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &f = ctx->work->functions[fi];
        for (IlInstr *n = f.firstIl; n != nullptr && n != f.lastIl; n = n->next)
            if (fcIsFloatCompare(n->opcode) && n->next != nullptr && n->next->opcode == kMovc)
                fcFuse(ctx, n, n->next);
    }
}
