// The compare fusions over the words selection made.
//
// An SM4 float comparison whose only reader is the MOVC right after it: the
// MOVC's selects read the comparison's predicate directly, so the
// comparison's SEL (all ones or zero) and the MOVC's ICMP against zero go.
// Only a one-component comparison is fused: each component of a wider one
// compares into a predicate of its own, while the MOVC tests one predicate.
//
// A Direct3D 9 IFC of r.c against -r.c after a CMP that wrote r.c as one of
// a known zero and a known non-zero value: the branch tests the CMP's own
// comparison (on copies of its operands) instead of the selected value.
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/fusion/fusion.h"
#include "compiler/core/registers.h"
#include "compiler/middle/ilblocks/ilblocks.h"

namespace
{

bool fcIsFloatCompare(ULONG op)
{
    return op == 152 || op == 157 || op == 177 || op == 185; // EQ, GE, LT, NE
}

constexpr ULONG kMovc = 183;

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
        if (scFuGuarded(in))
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
        if (scFuGuarded(in))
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

// ---- Direct3D 9 IFC on a CMP result ------------------------------------------

// Two source modifiers under which a != b exactly when the value is not zero.
bool fcNegationPair(ULONG a, ULONG b)
{
    return (a == 0 && b == 1) || (a == 1 && b == 0) || (a == 11 && b == 12) || (a == 12 && b == 11);
}

bool fcIsZero(ULONG w)
{
    return (w & 0x7FFFFFFFu) == 0;
}
// Non-zero for every comparison: no NaN, and no denormal a flushing
// comparison would take for zero.
bool fcIsSurelyNonZero(ULONG w)
{
    const ULONG exponent = w & 0x7F800000u;
    return exponent != 0 && !(exponent == 0x7F800000u && (w & 0x007FFFFFu) != 0);
}

// x writes the register an operand reads (every component of a run).
bool fcWritesOperand(const EuInstr *x, const EuSource &s)
{
    if (!(x->opcode & EU_OP_WRITES_DEST) || x->dst.kind != s.kind)
        return false;
    if (x->flags & EU_F_INDEXED_DEST)
        return true;
    return s.reg >= x->dst.reg && s.reg <= x->dst.reg + x->runCount;
}

HRESULT fcCopyOperand(ScContext *ctx, IlInstr *cmp, EuInstr *fcmp, const EuSource &s, EuSource *out)
{
    *out = s;
    if (s.kind != EU_KIND_GENERAL)
        return S_OK;
    if (cmp->euCount == 0xFF)
        return E_FAIL;
    ULONG fresh = 0;
    HRESULT hr = scNewMiddleTemp(ctx, &fresh);
    if (hr != S_OK)
        return hr;
    EuInstr *mov = fcmp;
    hr = scInsertEuInstrInBlock(ctx, &mov, 0);
    if (hr != S_OK)
        return hr;
    ++cmp->euCount;
    mov->opcode = EU_FMOV;
    mov->dst.kind = EU_KIND_GENERAL;
    mov->dst.reg = fresh;
    mov->dst.writeMask = 0xF;
    mov->src[0] = s;
    *out = EuSource{};
    out->kind = EU_KIND_GENERAL;
    out->reg = fresh;
    for (ULONG c = 0; c < 4; ++c) {
        out->swizzle[c] = static_cast<UCHAR>(c);
        out->defLink[c] = out->useLink[c] = -1;
    }
    return S_OK;
}

void fcFuseIfc(ScContext *ctx, IlInstr *N)
{
    const IlSource &a = N->src[0], &b = N->src[1];
    constexpr ULONG kRelative = IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND;
    if ((N->pred.flags & IL_PRED_ON) || a.type != b.type || a.reg != b.reg || a.slot != b.slot ||
        ((a.flags | b.flags) & kRelative) || (a.select[0] & 3) != (b.select[0] & 3) ||
        !fcNegationPair(a.modifier, b.modifier))
        return;
    const ULONG comp = 1u << (a.select[0] & 3);
    // The nearest CMP before it writes exactly that component; nothing between
    // writes it again.
    IlInstr *cmp = N->prev;
    for (; cmp != nullptr && cmp->opcode != SC_IL_CMP; cmp = cmp->prev)
        if (scIlMayWrite(cmp, a.reg, a.type) & comp)
            return;
    if (cmp == nullptr)
        return;
    const IlDest &d = cmp->dst[0];
    if (d.type != a.type || d.reg != a.reg || d.slot != a.slot || d.relative || (d.writeMask & 0xF) != comp ||
        d.resultMod != 0 || d.shift != 0 || (cmp->pred.flags & IL_PRED_ON))
        return;
    EuInstr *fcmp = nullptr, *sel = nullptr;
    EuInstr *in = cmp->firstEu;
    for (ULONG k = 0; k < cmp->euCount && in != nullptr; ++k, in = in->next) {
        if (fcmp == nullptr && in->opcode == EU_FCMP)
            fcmp = in;
        else if (fcmp != nullptr && in->opcode == EU_SEL) {
            sel = in;
            break;
        }
    }
    EuInstr *branch = N->firstEu;
    if (fcmp == nullptr || sel == nullptr || branch == nullptr || N->euCount == 0 || branch->opcode != EU_B ||
        (branch->condCode != 2 && branch->condCode != 5) || scFuGuarded(fcmp) || scFuGuarded(sel) ||
        scFuGuarded(branch) || fcmp->runCount != 0 || sel->src[0].kind != EU_KIND_CONST ||
        fcmp->dst.kind != EU_KIND_PREDICATE || sel->src[2].kind != EU_KIND_PREDICATE ||
        sel->src[2].reg != fcmp->dst.reg || sel->src[0].modifier != 0 || sel->src[1].modifier != 0)
        return;
    // Straight-line code from the comparison to the branch, which leaves the
    // comparison's operands as they were.
    if (fcmp->block != branch->block || fcmp->function != branch->function)
        return;
    for (const EuInstr *x = sel->next; x != branch; x = x->next)
        if (x == nullptr || fcWritesOperand(x, fcmp->src[0]) || fcWritesOperand(x, fcmp->src[1]))
            return;
    // One value known zero, the other known non-zero: the branch's test of
    // the result is a test of the predicate.
    ULONG u = 0, w = 0;
    if (!fcOperandValue(ctx, cmp, sel->src[0], &u) || !fcOperandValue(ctx, cmp, sel->src[1], &w) ||
        !((fcIsZero(u) && fcIsSurelyNonZero(w)) || (fcIsSurelyNonZero(u) && fcIsZero(w))))
        return;
    const ULONG q = fcmp->condCode;
    if (q < 1 || q > 6)
        return;
    // Taken when the value is non-zero (not equal) or zero (equal).
    const bool takenOnPredicate = (branch->condCode == 5) == !fcIsZero(u);
    // The complement of an ordered comparison is not one: NaN fails both.
    if (!takenOnPredicate && q != 2 && q != 5)
        return;
    EuSource ops[2];
    for (ULONG k = 0; k < 2; ++k)
        if (fcCopyOperand(ctx, cmp, fcmp, fcmp->src[k], &ops[k]) != S_OK)
            return;
    branch->condCode = takenOnPredicate ? q : 7 - q;
    branch->src[0] = ops[0];
    branch->src[1] = ops[1];
}

} // namespace

void scFuseCompareMovc(ScContext *ctx)
{
    if (scIsGeometry(ctx) || ((ctx->version >> 8) & 0xFF) < 3 || ctx->work == nullptr || ctx->work->functions == nullptr)
        return;
    const bool sm4 = scIsSm4(ctx);
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &f = ctx->work->functions[fi];
        for (IlInstr *n = f.firstIl; n != nullptr && n != f.lastIl; n = n->next) {
            if (sm4 && fcIsFloatCompare(n->opcode) && n->next != nullptr && n->next->opcode == kMovc)
                fcFuse(ctx, n, n->next);
            else if (!sm4 && n->opcode == SC_IL_IFC)
                fcFuseIfc(ctx, n);
        }
    }
}
