// x / sqrt(y) becomes x * rsq(y) (SM4), and a factor that is the same in
// every component is pulled out of a DP3 or DP4: DP(u, MUL(a, b)) becomes
// u * DP(a, b), DP(MUL(a, s), b) becomes DP(a, b) * s. Where the product's
// liveness cannot be told the dot product is marked for the rearrangement
// after selection instead.
#include "compiler/core/il_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/registers.h"
#include "compiler/middle/ilblocks/ilblocks.h"

namespace
{

bool dpIsDot(ULONG op)
{
    return op == IL_OP_DP3 || op == IL_OP_DP4 || op == IL_OP_SM4_DP3 || op == IL_OP_SM4_DP4;
}

bool dpIsMul(ULONG op)
{
    return op == SC_IL_MUL || op == SC_IL_SM4_MUL;
}

bool dpRelative(const IlSource &s)
{
    return (s.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) != 0;
}

bool dpPlainTemp(const IlSource &s)
{
    return s.type == IL_REG_TEMP && !dpRelative(s);
}

// A source modifier a factor may be pulled through: none or negate.
bool dpLinearModifier(ULONG m)
{
    return m == 0 || m == 1;
}

bool dpSaturates(const IlInstr *n)
{
    return (n->dst[0].resultMod & 1) != 0;
}

// The nearest instruction before at in the block that may write any of comps
// of (reg, type); null when none within the bound.
IlInstr *dpNearestWriter(const ScBlock &block, IlInstr *at, ULONG reg, ULONG type, ULONG comps)
{
    ULONG steps = SC_IL_SCAN_BOUND;
    for (IlInstr *w = at; w != block.firstIl && w->prev != nullptr && steps != 0; --steps) {
        w = w->prev;
        if (scIlMayWrite(w, reg, type) & comps)
            return w;
    }
    return nullptr;
}

// Some instruction after from and before to reads comps of (reg, type).
bool dpReadBetween(const IlInstr *from, const IlInstr *to, ULONG reg, ULONG type, ULONG comps)
{
    for (const IlInstr *n = from->next; n != nullptr && n != to; n = n->next)
        if (scIlReadsOf(n, reg, type) & comps)
            return true;
    return false;
}

// The instruction reads anything through a relative operand of this
// register.
bool dpNamesRegister(const IlInstr *n, ULONG i, ULONG reg, ULONG type)
{
    const IlSource &s = n->src[i];
    return (s.type == type && s.reg == reg) ||
           (dpRelative(s) && n->srcAddr[i].type == type && n->srcAddr[i].reg == reg);
}

void dpCompose(IlSource *s, const ULONG through[4])
{
    ULONG old[4];
    for (ULONG c = 0; c < 4; ++c)
        old[c] = s->select[c];
    for (ULONG c = 0; c < 4; ++c)
        s->select[c] = old[through[c] & 3];
}

void dpReadOne(IlSource *s, ULONG k)
{
    for (ULONG c = 0; c < 4; ++c)
        s->select[c] = k;
}

ULONG dpMulOpcode(const ScContext *ctx)
{
    return scIsSm4(ctx) ? SC_IL_SM4_MUL : SC_IL_MUL;
}

// The product feeding source j of the dot product, split to the components
// the dot product reads: the MUL, or null.
IlInstr *dpProducer(ScContext *ctx, const ScBlock &block, IlInstr *dp, ULONG j, bool *splitFailed)
{
    const IlSource &s = dp->src[j];
    const ULONG d = scIlSourceReadMask(j, dp);
    IlInstr *w = dpNearestWriter(block, dp, s.reg, s.type, d);
    if (w == nullptr || !dpIsMul(w->opcode) || dpSaturates(w) || w->dst[0].relative ||
        (scIlSureWrites(w, s.reg, s.type) & d) != d)
        return nullptr;
    if ((w->dst[0].writeMask & 0xF) != d) {
        const HRESULT hr = scIlSplitWrite(ctx, w, d);
        if (hr != S_OK) {
            *splitFailed = hr == E_OUTOFMEMORY;
            return nullptr;
        }
    }
    return w;
}

// DP(u, MUL(a, b)) with u uniform: the MUL becomes DP(a', b') into its
// lowest component, the dot product u * that component.
HRESULT dpFirstForm(ScIlWalk *walk, ULONG b, ScBlock &block, IlInstr *dp, bool *changed)
{
    ScContext *ctx = walk->ctx;
    for (ULONG i = 0; i < 2; ++i) {
        const ULONG j = 1 - i;
        IlSource &sj = dp->src[j];
        if (!dpPlainTemp(sj) || !dpLinearModifier(sj.modifier) ||
            !scIlIsComponentUniform(walk, &block, dp, i) || dpNamesRegister(dp, i, sj.reg, sj.type))
            continue;
        const ULONG d = scIlSourceReadMask(j, dp);
        if (scIlValueLiveAfter(dp, d, walk, b, sj.reg, sj.type) != SC_LIVE_NO)
            continue;
        bool oom = false;
        IlInstr *mul = dpProducer(ctx, block, dp, j, &oom);
        if (oom)
            return E_OUTOFMEMORY;
        if (mul == nullptr || dpReadBetween(mul, dp, sj.reg, sj.type, d))
            continue;
        const ULONG k = scIlLowest(d);
        ULONG reg = sj.reg;
        const bool fresh = scIlReadsOf(mul, mul->dst[0].reg, mul->dst[0].type) != 0;
        if (fresh && !scIlFreshTempsLeft(ctx, 1))
            continue;
        if (fresh) {
            reg = scNewTempReg(ctx);
            mul->dst[0].reg = reg;
        }
        // The dot product reads the product through its own selectors: the
        // new dot product reads the factors through them too.
        dpCompose(&mul->src[0], sj.select);
        dpCompose(&mul->src[1], sj.select);
        mul->opcode = dp->opcode;
        mul->dst[0].writeMask = (mul->dst[0].writeMask & ~0xFu) | (1u << k);
        dp->opcode = dpMulOpcode(ctx);
        sj.reg = reg;
        dpReadOne(&sj, k);
        dpReadOne(&dp->src[i], dp->src[i].select[0]);
        *changed = true;
        return S_OK;
    }
    return S_OK;
}

struct DpCandidate {
    ULONG live = SC_LIVE_YES;
    IlInstr *mul = nullptr;
    LONG factor = -1; // the MUL's movable source
};

// The product feeding source r and its movable factor.
HRESULT dpSecondCandidate(ScIlWalk *walk, ULONG b, ScBlock &block, IlInstr *dp, ULONG r, DpCandidate *c)
{
    const IlSource &s = dp->src[r];
    if (!dpPlainTemp(s) || !dpLinearModifier(s.modifier) || scIlIsComponentUniform(walk, &block, dp, r))
        return S_OK;
    const ULONG read = scIlSourceReadMask(r, dp);
    c->live = scIlValueLiveAfter(dp, read, walk, b, s.reg, s.type);
    if (c->live == SC_LIVE_YES)
        return S_OK;
    bool oom = false;
    IlInstr *mul = dpProducer(walk->ctx, block, dp, r, &oom);
    if (oom)
        return E_OUTOFMEMORY;
    if (mul == nullptr || dpReadBetween(mul, dp, s.reg, s.type, mul->dst[0].writeMask & 0xF))
        return S_OK;
    const bool u0 = scIlIsComponentUniform(walk, &block, mul, 0);
    const bool u1 = scIlIsComponentUniform(walk, &block, mul, 1);
    if (u0 && u1)
        return S_OK;
    const ULONG o = 1 - r;
    const IlSource &other = dp->src[o];
    auto written = [&](const IlSource &src, const IlSource &addr) {
        if (scIlWrittenBetween(dp, mul, 0xF, src.reg, src.type))
            return true;
        return dpRelative(src) && scIlWrittenBetween(dp, mul, 0xF, addr.reg, addr.type);
    };
    if (written(other, dp->srcAddr[o]))
        return S_OK;
    for (ULONG f = 0; f < 2; ++f) {
        if (!(f == 0 ? u0 : u1) || written(mul->src[f], mul->srcAddr[f]))
            continue;
        c->mul = mul;
        c->factor = static_cast<LONG>(f);
        return S_OK;
    }
    return S_OK;
}

void dpSwapOperand(IlInstr *a, ULONG i, IlInstr *b, ULONG j)
{
    const IlSource s = a->src[i], sa = a->srcAddr[i];
    a->src[i] = b->src[j];
    a->srcAddr[i] = b->srcAddr[j];
    b->src[j] = s;
    b->srcAddr[j] = sa;
}

// DP(MUL(g, f), o) with f uniform: t.k = DP(g', o) where the MUL stood, and
// the dot product becomes t.k * f.
void scIlSwapMulDot(ScContext *ctx, IlInstr *dp, ULONG r, IlInstr *mul, ULONG f)
{
    // The MUL's register keeps the new dot product unless the factor, read
    // where the dot product stood, names it: then a fresh one.
    const ULONG t = dpNamesRegister(mul, f, mul->dst[0].reg, mul->dst[0].type) ? scNewTempReg(ctx) : mul->dst[0].reg;
    const ULONG o = 1 - r, g = 1 - f;
    const ULONG k = scIlLowest(mul->dst[0].writeMask & 0xF);
    IlSource &sr = dp->src[r];
    dpCompose(&mul->src[g], sr.select);
    dpSwapOperand(dp, o, mul, f);
    // The factor's register is not written between the two (and the MUL
    // now writes t), so it reads the same where the dot product stood.
    mul->opcode = dp->opcode;
    mul->dst[0].reg = t;
    mul->dst[0].writeMask = (mul->dst[0].writeMask & ~0xFu) | (1u << k);
    dp->opcode = dpMulOpcode(ctx);
    sr.reg = t;
    sr.type = IL_REG_TEMP;
    dpReadOne(&sr, k);
    // The new MUL reads t in source r and the factor in source o, through a
    // selector the factor was uniform over (the MUL wrote k).
    dpReadOne(&dp->src[o], dp->src[o].select[k]);
}

HRESULT dpSecondForm(ScIlWalk *walk, ULONG b, ScBlock &block, IlInstr *dp, bool *changed)
{
    const IlSource &s0 = dp->src[0], &s1 = dp->src[1];
    if (s0.type != IL_REG_TEMP && s1.type != IL_REG_TEMP)
        return S_OK;
    if (s0.type == s1.type && s0.reg == s1.reg &&
        (scIlSourceReadMask(0, dp) & scIlSourceReadMask(1, dp)) != 0)
        return S_OK;
    DpCandidate c[2];
    for (ULONG r = 0; r < 2; ++r) {
        const HRESULT hr = dpSecondCandidate(walk, b, block, dp, r, &c[r]);
        if (FAILED(hr))
            return hr;
    }
    for (ULONG r = 0; r < 2; ++r)
        if (c[r].live == SC_LIVE_NO && c[r].mul != nullptr &&
            (!dpNamesRegister(c[r].mul, static_cast<ULONG>(c[r].factor), c[r].mul->dst[0].reg, IL_REG_TEMP) ||
             scIlFreshTempsLeft(walk->ctx, 1))) {
            scIlSwapMulDot(walk->ctx, dp, r, c[r].mul, static_cast<ULONG>(c[r].factor));
            *changed = true;
            return S_OK;
        }
    for (ULONG r = 0; r < 2; ++r)
        if (c[r].live == SC_LIVE_UNKNOWN && c[r].mul != nullptr) {
            ULONG fl = dp->nodeFlags & ~0x3E0u;
            fl |= 0x20u;
            if (r == 0)
                fl |= 0x100u;
            if (c[r].factor == 1)
                fl |= 0x40u;
            dp->nodeFlags = fl;
            return S_OK;
        }
    return S_OK;
}

HRESULT scIlFactorDotBlock(ScIlWalk *walk, ULONG b, ScBlock &block)
{
    if (scIlBlockHasCoissue(block))
        return S_OK;
    for (IlInstr *n = block.firstIl; n != nullptr; n = n->next) {
        const bool last = n == block.lastIl;
        if (dpIsDot(n->opcode) && (n->operandFlags & IL_OPF_DEST) && !n->dst[0].relative) {
            bool changed = false;
            HRESULT hr = dpFirstForm(walk, b, block, n, &changed);
            if (SUCCEEDED(hr) && !changed)
                hr = dpSecondForm(walk, b, block, n, &changed);
            if (FAILED(hr))
                return hr;
        }
        if (last)
            break;
    }
    return S_OK;
}

HRESULT scIlFoldDivSqrtBlock(ScIlWalk *walk, ULONG b, ScBlock &block)
{
    for (IlInstr *sq = block.firstIl; sq != nullptr && sq != block.lastIl; sq = sq->next) {
        if (sq->opcode != SC_IL_SM4_SQRT || sq->dst[0].type != IL_REG_TEMP || sq->dst[0].relative ||
            dpSaturates(sq))
            continue;
        const ULONG reg = sq->dst[0].reg, mask = sq->dst[0].writeMask & 0xF;
        ULONG steps = SC_IL_SCAN_BOUND;
        for (IlInstr *n = sq->next; n != nullptr && steps != 0; n = n->next, --steps) {
            const IlSource &s1 = n->src[1];
            if (n->opcode == SC_IL_SM4_DIV && (n->operandFlags & IL_OPF_SRC(1)) && dpPlainTemp(s1) &&
                s1.reg == reg && scIlSourceReadMask(1, n) == mask && !dpNamesRegister(n, 0, reg, IL_REG_TEMP) &&
                !(n->operandFlags & IL_OPF_SRC(2) && dpNamesRegister(n, 2, reg, IL_REG_TEMP)) &&
                scIlValueLiveAfter(n, mask, walk, b, reg, IL_REG_TEMP) == SC_LIVE_NO) {
                sq->opcode = SC_IL_SM4_RSQ;
                n->opcode = SC_IL_SM4_MUL;
                break;
            }
            if ((scIlMayWrite(n, reg, IL_REG_TEMP) | scIlReadsOf(n, reg, IL_REG_TEMP)) & mask)
                break;
            if (n == block.lastIl)
                break;
        }
    }
    return S_OK;
}

template <typename F> LONG dpEachFunction(ScContext *ctx, F worker)
{
    if (scIsGeometry(ctx) || ctx->work == nullptr || ctx->work->functions == nullptr)
        return 0;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScIlWalk walk{ctx, fi, 0};
        const HRESULT hr =
            scIlEachBlock(&walk, [&](ULONG b, ScBlock &block) { return worker(&walk, b, block); });
        if (FAILED(hr))
            return hr;
    }
    return 0;
}

} // namespace

LONG scIlFoldDivSqrt(ScContext *ctx)
{
    if (!scIsSm4(ctx))
        return 0;
    return dpEachFunction(ctx, scIlFoldDivSqrtBlock);
}

LONG scIlFactorDotProducts(ScContext *ctx)
{
    return dpEachFunction(ctx, scIlFactorDotBlock);
}
