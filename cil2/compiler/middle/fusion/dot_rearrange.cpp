// The dot products the IL factoring only marked (the product's liveness was
// not known there): DP(MUL(a, s), b) with s the same in every component
// becomes DP(a, b) * s over the selected words. The multiply's words become
// the dot product's chain with b in the factor's place, and the dot
// product's last word multiplies the chain's result by s. Done only where
// each product is read by its dot-product word alone and nothing between
// changes what a moved read sees; the class-0 def-use tables are then built
// afresh.
#include "compiler/core/eu_list.h"
#include "compiler/core/passes.h"
#include "compiler/middle/fusion/fusion.h"
#include "compiler/middle/ilblocks/ilblocks.h"

namespace
{

constexpr ULONG kDotMarked = 0x20u;

bool drIsDot(ULONG op)
{
    return op == IL_OP_DP3 || op == IL_OP_DP4 || op == IL_OP_SM4_DP3 || op == IL_OP_SM4_DP4;
}

bool drSameOperand(const EuSource &a, const EuSource &b)
{
    return a.kind == b.kind && a.reg == b.reg && a.modifier == b.modifier;
}

bool drWrites(const EuInstr *x, const EuSource &s)
{
    if (s.kind != EU_KIND_GENERAL || !(x->opcode & EU_OP_WRITES_DEST) || x->dst.kind != EU_KIND_GENERAL)
        return false;
    return (x->flags & EU_F_INDEXED_DEST) || (s.reg >= x->dst.reg && s.reg <= x->dst.reg + x->runCount);
}

// Some word from `from` up to (not including) `to` writes the operand.
bool drWrittenBetween(const EuInstr *from, const EuInstr *to, const EuSource &s)
{
    for (const EuInstr *x = from; x != to; x = x->next)
        if (x == nullptr || drWrites(x, s))
            return true;
    return false;
}

// The general register reg is read by no word of the program but `only`'s
// source `slot`.
bool drReadOnlyBy(const ScContext *ctx, ULONG reg, const EuInstr *only, ULONG slot)
{
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *x = ctx->work->functions[f].firstEu; x != nullptr; x = x->next)
            for (ULONG s = 0; s < 3; ++s)
                if (euSourcePresent(x, s) && x->src[s].kind == EU_KIND_GENERAL &&
                    ((x->flags & EU_F_INDEXED) || (reg >= x->src[s].reg && reg <= x->src[s].reg + x->runCount)) &&
                    !(x == only && s == slot))
                    return false;
    return true;
}

bool drRearrange(ScContext *ctx, IlInstr *P)
{
    const ULONG n = P->opcode == IL_OP_DP3 || P->opcode == IL_OP_SM4_DP3 ? 3 : 4;
    const ULONG j = (P->nodeFlags >> 8) & 3, k = (P->nodeFlags >> 6) & 3;
    if (j > 1 || k > 1)
        return false;
    const ULONG r = 1 - j;
    const IlSource &product = P->src[r];
    IlInstr *mul = P->prev;
    while (mul != nullptr && !((mul->opcode == SC_IL_MUL || mul->opcode == SC_IL_SM4_MUL) &&
                               mul->dst[0].type == product.type && mul->dst[0].reg == product.reg))
        mul = mul->prev;
    if (mul == nullptr || P->euCount != n || mul->euCount != n)
        return false;
    EuInstr *m[4] = {}, *p[4] = {};
    EuInstr *a = mul->firstEu, *b = P->firstEu;
    for (ULONG i = 0; i < n; ++i, a = a->next, b = b->next) {
        if (a == nullptr || b == nullptr)
            return false;
        m[i] = a;
        p[i] = b;
    }
    for (ULONG i = 0; i < n; ++i) {
        const EuInstr &mi = *m[i], &pi = *p[i];
        if (mi.opcode != EU_FMUL || (pi.opcode != EU_FMUL && pi.opcode != EU_FMAC) || scFuGuarded(&mi) ||
            scFuGuarded(&pi) || mi.runCount != 0 || pi.runCount != 0 || mi.block != p[0]->block ||
            pi.block != p[0]->block || mi.function != pi.function || ((mi.flags | pi.flags) & EU_F_INDEXED) ||
            mi.dst.kind != EU_KIND_GENERAL || mi.dst.resultModifier != 0 || mi.dst.shift != 0 ||
            (i + 1 < n && (pi.dst.resultModifier != 0 || pi.dst.shift != 0)) || (i > 0 && m[i - 1]->next != &mi))
            return false;
        // P's word i reads the product word i wrote, unmodified; the factor
        // is one operand throughout.
        const EuSource &t = pi.src[r];
        if (t.kind != EU_KIND_GENERAL || t.reg != mi.dst.reg || t.modifier != 0 ||
            !drSameOperand(mi.src[k], m[0]->src[k]))
            return false;
        if (!drReadOnlyBy(ctx, mi.dst.reg, &pi, r) || drWrittenBetween(mi.next, &pi, t) ||
            drWrittenBetween(&mi, &pi, pi.src[j]))
            return false;
    }
    if (drWrittenBetween(m[0]->next, p[n - 1], m[0]->src[k]))
        return false;
    // The partial sums of the chain's other words go with them.
    for (ULONG i = 0; i + 1 < n; ++i)
        if (p[i]->dst.kind != EU_KIND_GENERAL || !drReadOnlyBy(ctx, p[i]->dst.reg, nullptr, 0))
            return false;

    const EuSource factor = m[0]->src[k];
    m[0]->chainCount = p[0]->chainCount;
    for (ULONG i = 0; i < n; ++i) {
        m[i]->opcode = p[i]->opcode;
        m[i]->flags = (m[i]->flags & ~EU_F_CHAIN_HEAD) | (p[i]->flags & EU_F_CHAIN_HEAD);
        if (i > 0)
            m[i]->chainCount = 0;
        m[i]->src[k] = p[i]->src[j];
    }
    EuInstr *last = p[n - 1];
    last->opcode = EU_FMUL;
    last->src[j] = factor;
    last->flags &= ~EU_F_CHAIN_HEAD;
    last->chainCount = 0;
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(last->function));
    ScBlock *blk = f != nullptr ? scValidBlock(f, last->block) : nullptr;
    for (ULONG i = 0; i + 1 < n; ++i)
        scRemoveEuInstr(p[i]->function, p[i], ctx, blk);
    P->firstEu = last;
    P->euCount = 1;
    P->nodeFlags &= ~0x3E0u;
    return true;
}

} // namespace

HRESULT scRearrangeDotProducts(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr)
        return S_OK;
    bool changed = false;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        const ScFunction &f = ctx->work->functions[fi];
        for (IlInstr *P = f.firstIl; P != nullptr; P = P->next) {
            if ((P->nodeFlags & kDotMarked) && drIsDot(P->opcode))
                changed = drRearrange(ctx, P) || changed;
            if (P == f.lastIl)
                break;
        }
    }
    if (!changed)
        return S_OK;
    // Words moved between values: the chains are read afresh.
    HRESULT hr = scResetDefUseOf(ctx, 0);
    if (hr == S_OK)
        hr = scBuildDefUse(ctx, 0);
    scFreePerFunctionSetsOf(ctx, 0);
    return hr;
}
