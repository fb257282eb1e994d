// Operand regrouping over commutative trees: where a float ADD or MUL reads
// a narrow operand (few distinct components, c0.xxxx) and a product of the
// same kind that has a narrow operand too, the two narrow operands meet in
// the lower instruction and the wide one is applied last:
//   mul r1, r0, c0.xxxx; mul r2, r1, c1.yyyy  ->  mul t, c1.yyyy, c0.xxxx; mul r2, t, r0
// Direct3D 9 programs first get SUB as ADD of the negated operand and NRM
// as DP3, RSQ and MUL.
#include "compiler/core/il_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/registers.h"
#include "compiler/middle/ilblocks/ilblocks.h"

namespace
{

// Re-association classes this pass regroups: 0 float add, 1 float multiply;
// 8 for the rest.
ULONG swClass(ULONG op)
{
    switch (op) {
    case SC_IL_ADD:
    case IL_OP_SM4_ADD:
        return 0;
    case SC_IL_MUL:
    case SC_IL_SM4_MUL:
        return 1;
    default:
        return 8;
    }
}

// Modifiers an operand keeps wherever it is read: none, negate, absolute
// value and its negation.
bool swPlainModifier(ULONG m)
{
    return m == 0 || m == 1 || m == 11 || m == 12;
}

bool swRelative(const IlSource &s)
{
    return (s.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) != 0 || s.type == IL_REG_INDEXABLE_TEMP;
}

bool swPredicated(const IlInstr *n)
{
    return (n->pred.flags & IL_PRED_ON) || (n->pred2.flags & IL_PRED_ON);
}

// Distinct components source i picks over the instruction's write mask.
ULONG scIlSourceWidth(const IlInstr *n, ULONG i)
{
    return scIlDistinct(scIlSourceReadMask(i, n));
}

// An instruction the regrouping may rewrite: a float add or multiply of two
// sources, unguarded, with a plain temporary destination and no saturate.
bool swCandidate(const IlInstr *n)
{
    return swClass(n->opcode) != 8 && (n->operandFlags & IL_OPF_DEST) && !swPredicated(n) &&
           n->dst[0].type == IL_REG_TEMP && !n->dst[0].relative && (n->dst[0].resultMod & ~2u) == 0;
}

// Some instruction strictly between from and to may write what s reads.
bool swWrittenBetween(const IlInstr *from, const IlInstr *to, const IlSource &s)
{
    return scIlWrittenBetween(to, from, 0xF, s.reg, s.type);
}

// The exchange. R reads P's result in source x and a narrow operand in
// source nr; P's wide operand is wp. Afterwards P
// computes np with R's narrow operand into a fresh temporary, R that with
// wp. Selectors are carried through R's source x: R's component c read P's
// component m = sel_x(c). P's old result is read by R alone (the caller
// checked), so P keeps its destination.
bool scIlExchangeOperands(IlInstr *R, ULONG x, ULONG nr, IlInstr *P, ULONG wp)
{
    IlSource &sx = R->src[x];
    const ULONG rMask = R->dst[0].writeMask & 0xF;
    const ULONG pMask = P->dst[0].writeMask & 0xF;
    // R's narrow operand goes down: P's component m must read it at the
    // component R's c did, for every c with sel_x(c) = m.
    ULONG down[4];
    bool placed[4] = {};
    const IlSource &n = R->src[nr];
    for (ULONG c = 0; c < 4; ++c) {
        if (!(rMask & (1u << c)))
            continue;
        const ULONG m = sx.select[c] & 3;
        if (!(pMask & (1u << m)))
            return false;
        if (placed[m] && down[m] != (n.select[c] & 3))
            return false;
        placed[m] = true;
        down[m] = n.select[c] & 3;
    }
    ULONG any = 0;
    for (ULONG m = 0; m < 4; ++m)
        if (placed[m]) {
            any = down[m];
            break;
        }
    IlSource moveDown = n;
    for (ULONG m = 0; m < 4; ++m)
        moveDown.select[m] = placed[m] ? down[m] : any;
    // P's wide operand comes up, read at R's component c as P read it at m.
    IlSource moveUp = P->src[wp];
    for (ULONG c = 0; c < 4; ++c)
        moveUp.select[c] = P->src[wp].select[sx.select[c] & 3];
    // P keeps its register: R alone reads what it writes there.
    P->src[wp] = moveDown;
    R->src[nr] = moveUp;
    return true;
}

// R rooted tree of two: regroup when it pays and keeps the value.
bool swRegroup(ScIlWalk *walk, ULONG b, const ScBlock &block, IlInstr *R)
{
    if (!swCandidate(R))
        return false;
    const IlSource &s0 = R->src[0], &s1 = R->src[1];
    if (s0.type != IL_REG_TEMP && s1.type != IL_REG_TEMP)
        return false;
    if (s0.type == s1.type && s0.reg == s1.reg)
        return false;
    const ULONG w0 = scIlSourceWidth(R, 0), w1 = scIlSourceWidth(R, 1);
    // The wider source (the second on a tie) sets the width a; the other
    // is R's narrow operand.
    const ULONG x = w0 > w1 ? 0 : 1, nr = 1 - x;
    const ULONG a = x == 0 ? w0 : w1;
    if ((nr == 0 ? w0 : w1) >= a)
        return false;
    IlSource &sx = R->src[x];
    if (sx.type != IL_REG_TEMP || swRelative(sx) || swRelative(R->src[nr]) ||
        !swPlainModifier(R->src[nr].modifier))
        return false;
    // The producer: the nearest writer of what R reads there, of R's class,
    // writing exactly that.
    const ULONG read = scIlSourceReadMask(x, R);
    IlInstr *P = nullptr;
    ULONG steps = SC_IL_SCAN_BOUND;
    for (IlInstr *w = R; w != block.firstIl && w->prev != nullptr && steps != 0; --steps) {
        w = w->prev;
        if (scIlMayWrite(w, sx.reg, sx.type) & read) {
            P = w;
            break;
        }
    }
    if (P == nullptr || swClass(P->opcode) != swClass(R->opcode) || !swCandidate(P) || P->dst[0].shift != 0 ||
        P->dst[0].reg != sx.reg || (scIlSureWrites(P, sx.reg, sx.type) & read) != read)
        return false;
    // The product is R's alone.
    if (scIlReadsOf(P, P->dst[0].reg, IL_REG_TEMP) != 0)
        return false;
    for (const IlInstr *n = P->next; n != R; n = n->next)
        if (scIlReadsOf(n, sx.reg, sx.type) & read)
            return false;
    if (scIlValueLiveAfter(R, read, walk, b, sx.reg, sx.type) != SC_LIVE_NO)
        return false;
    // P's own narrow operand.
    const ULONG p0 = scIlSourceWidth(P, 0), p1 = scIlSourceWidth(P, 1);
    const ULONG np = p1 < p0 ? 1 : 0, wp = 1 - np;
    if ((np == 0 ? p0 : p1) >= a || swRelative(P->src[0]) || swRelative(P->src[1]) ||
        !swPlainModifier(P->src[wp].modifier))
        return false;
    // A negate on R's read of the product: pushed into P's operands for an
    // add, kept on R for a multiply; an absolute value stops the rewrite.
    if (sx.modifier == 11 || sx.modifier == 12)
        return false;
    const bool push = sx.modifier == 1 && swClass(R->opcode) == 0;
    if (push && (!swPlainModifier(P->src[0].modifier) || !swPlainModifier(P->src[1].modifier)))
        return false;
    if (sx.modifier != 0 && sx.modifier != 1)
        return false;
    // The operand going down is read where P stood, the one coming up
    // where R stands: nothing between may write them.
    if (swWrittenBetween(P, R, R->src[nr]) || swWrittenBetween(P, R, P->src[wp]))
        return false;
    // A product wider than what R reads keeps the rest in a copy before it
    // (no node for it: this tree stays as it is).
    if ((P->dst[0].writeMask & 0xF) != read && scIlSplitWrite(walk->ctx, P, read) != S_OK)
        return false;
    if (!scIlExchangeOperands(R, x, nr, P, wp))
        return false;
    if (push) {
        static const ULONG flip[13] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 11};
        // -(np + wp) + n becomes (-np + n) + -wp: the negate goes to P's
        // own operand and to the one that came up.
        P->src[np].modifier = flip[P->src[np].modifier];
        R->src[nr].modifier = flip[R->src[nr].modifier];
        R->src[x].modifier = 0;
    }
    return true;
}

// SUB as ADD of the negated operand; NRM as DP3, RSQ and MUL.
HRESULT scIlPrepareD3D9Swizzle(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScIlWalk walk{ctx, fi, 0};
        const HRESULT hr = scIlEachBlock(&walk, [&](ULONG, ScBlock &block) -> HRESULT {
            if (scIlBlockHasCoissue(block))
                return S_OK;
            for (IlInstr *n = block.firstIl; n != nullptr; n = n->next) {
                const bool last = n == block.lastIl;
                if (n->opcode == SC_IL_SUB) {
                    ULONG &m = n->src[1].modifier;
                    if (m == 0 || m == 1 || m == 11 || m == 12) {
                        m = m == 0 ? 1 : m == 1 ? 0 : m == 11 ? 12 : 11;
                        n->opcode = SC_IL_ADD;
                    }
                } else if (n->opcode == SC_IL_NRM && (n->operandFlags & IL_OPF_SRC(0))) {
                    const IlSource s = n->src[0];
                    // The expansion reads s without its index or modifier:
                    // only where that reads the same.
                    if (swRelative(s) || !swPlainModifier(s.modifier) || !scIlFreshTempsLeft(ctx, 2))
                        goto next;
                    {
                        IlInstr *dp = scNewIlInstr(ctx);
                        IlInstr *rsq = dp != nullptr ? scNewIlInstr(ctx) : nullptr;
                        if (rsq == nullptr)
                            return E_OUTOFMEMORY;
                        const ULONG t1 = scNewTempReg(ctx), t2 = scNewTempReg(ctx);
                        dp->opcode = IL_OP_DP3;
                        dp->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1);
                        dp->dst[0].type = IL_REG_TEMP;
                        dp->dst[0].reg = t2;
                        dp->dst[0].writeMask = 1;
                        for (ULONG i = 0; i < 2; ++i)
                            ilSetSourceOperand(&dp->src[i], 0, s.type, 0, s.reg, s.select[0], s.select[1],
                                               s.select[2], s.select[3]);
                        rsq->opcode = SC_IL_RSQ;
                        rsq->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
                        rsq->dst[0].type = IL_REG_TEMP;
                        rsq->dst[0].reg = t1;
                        rsq->dst[0].writeMask = 1;
                        ilSetSourceOperand(&rsq->src[0], 0, IL_REG_TEMP, 0, t2, 0, 0, 0, 0);
                        scIlInsertBefore(ctx, dp, n);
                        scIlInsertBefore(ctx, rsq, n);
                        n->opcode = SC_IL_MUL;
                        n->operandFlags |= IL_OPF_SRC(1);
                        ilSetSourceOperand(&n->src[1], 0, IL_REG_TEMP, 0, t1, 0, 0, 0, 0);
                    }
                }
            next:
                if (last)
                    break;
            }
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace

LONG scIlSwizzlePass(ScContext *ctx)
{
    if (scIsGeometry(ctx) || scShaderKind(ctx) == SC_KIND_GEOMETRY || ctx->work == nullptr ||
        ctx->work->functions == nullptr)
        return 0;
    if (!scIsSm4(ctx) && FAILED(scIlPrepareD3D9Swizzle(ctx)))
        return E_OUTOFMEMORY;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScIlWalk walk{ctx, fi, 0};
        scIlEachBlock(&walk, [&](ULONG b, ScBlock &block) -> HRESULT {
            if (scIlBlockHasCoissue(block))
                return S_OK;
            for (IlInstr *n = block.firstIl; n != nullptr; n = n->next) {
                const bool last = n == block.lastIl;
                swRegroup(&walk, b, block, n);
                if (last)
                    break;
            }
            return S_OK;
        });
    }
    return 0;
}
