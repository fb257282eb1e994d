// Translations of the geometry-stream instructions (CUT, EMIT, EMITTHENCUT),
// the immediate constant buffer's CUSTOMDATA block, SM4 SINCOS, and the
// compiler's own opcodes: the math macros from 0x280 (exponential,
// logarithm, sign, floored modulo, interpolation, step, smooth step,
// normalise, any, all, sign-magnitude division), the rows that are one EU
// operation, the rows with no translation, and the Direct3D 9-level
// opcodes 101-104. Every expansion stops at the first emission that fails
// and returns 0.
#include "compiler/isel/il_build.h"
#include "compiler/isel/isel.h"
#include "compiler/isel/translate.h"

#include <atomic>

namespace
{

using namespace iselb;

// Constant-file sources. Immediates (IL_REG_IMMEDIATE32) are not among them. The expansions below
// ask this before a source shares an instruction with another constant, or is read twice in one,
// and copy such a source to a temporary first.
bool constantLike(ULONG type)
{
    return type == IL_REG_CONST || type == IL_REG_CONSTINT || type == IL_REG_CONSTBOOL ||
           type == IL_REG_CONSTANT_BUFFER || type == IL_REG_IMMEDIATE_CB || type == IL_REG_CONST_FILE3;
}

// Places an operation that has no operands, just the word and the node's predicate. The low two
// bits of the predicate's swizzle name its component, and a null from the append becomes the 0
// that callers treat as failure.
int streamWord(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG word)
{
    iselTranslatePredicate(word, cursor, instr, instr->pred.swizzle & 3);
    return iselAppendNode(ctx, cursor) != nullptr ? 1 : 0;
}

// d = word(a, b) with the node's destination or temporary t.
IlInstr binary(const IlInstr *instr, LONG t, ULONG mask)
{
    // A negative t selects the node's own destination, and mask is then ignored because the node's
    // write mask applies.
    return t >= 0 ? tempCopy(instr, kDss, static_cast<ULONG>(t), mask) : nodeCopy(instr, kDss);
}

} // namespace

int iselTranslateCut(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return streamWord(ctx, instr, cursor, EU_CUT);
}
int iselTranslateEmit(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return streamWord(ctx, instr, cursor, EU_EMIT);
}
int iselTranslateEmitThenCut(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return streamWord(ctx, instr, cursor, EU_EMITCUT);
}

int ilCheckCustomData(ScContext *, IlInstr *instr, EuInstr **)
{
    return instr->customClass == IL_CUSTOMDATA_ICB ? 1 : 0;
}

int iselTranslateCustomData(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    // The block lives in bank 15, so the bank array must hold at least 16 entries before it is
    // indexed. A failure here leaves both the bank and the work record untouched.
    if (instr->customClass != IL_CUSTOMDATA_ICB || ctx->constBanks == nullptr || ctx->constBankCount <= 15)
        return 0;
    // Whole four-component entries; the count is a 16-bit field.
    const USHORT entries = static_cast<USHORT>(instr->customLength / 4);
    // The bank and the work record get the same narrowed count and must stay in step. A
    // customLength of 10 gives 2 entries, and the two left-over words are not counted.
    ScConstBank &bank = ctx->constBanks[15];
    bank.flags = (bank.flags & ~0x1u) | 0x8u;
    bank.count = entries;
    ctx->work->icbData = instr->customData;
    ctx->work->icbVectorCount = entries;
    return 1;
}

int iselTranslateSinCosSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Destination 0 the sine, destination 1 the cosine; either may be absent.
    const ULONG sinMask = instr->dst[0].type == IL_REG_NULL ? 0 : instr->dst[0].writeMask & 0xF;
    const ULONG cosMask = instr->dst[1].type == IL_REG_NULL ? 0 : instr->dst[1].writeMask & 0xF;
    // The temporaries are reused inside each pass of the loop: a holds the running fraction, b the
    // first rounding and later the series results, c the second rounding and later the reduced
    // angle. k holds the reduction constants for the whole expansion, so nothing else may write
    // it.
    const ULONG a = scNewTempReg(ctx), b = scNewTempReg(ctx), c = scNewTempReg(ctx), k = scNewTempReg(ctx);
    // k.x is 2 pi, k.y its reciprocal, k.z the small remainder of that reciprocal that a single
    // float can't hold, and k.w is 1, the multiplier that lets an FMAC subtract whole turns.
    static const ULONG kReduce[4] = {0x40C90FDBu, 0x3E22F983u, 0x31DC9C88u, 0x3F800000u};
    for (ULONG i = 0; i < 4; ++i) {
        IlInstr m = tempCopy(instr, kDs, k, 1u << i);
        setSrc(&m.src[0], IL_REG_IMMEDIATE32, 0, 0, i, i, i, i);
        m.src[0].imm[i] = kReduce[i];
        if (!iselEmit(&m, EU_MOVIMM, cursor))
            return 0;
    }
    const ULONG z = scNewTempReg(ctx), w = scNewTempReg(ctx);
    // z.x holds -0.0, the value each argument is compared with further down. It is written once,
    // before the loop, and stays valid for every component.
    IlInstr zm = tempCopy(instr, kDs, z, 1);
    setSrc(&zm.src[0], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
    zm.src[0].imm[0] = 0x80000000u;
    if (!iselEmit(&zm, EU_MOVIMM, cursor))
        return 0;
    for (ULONG i = 0; i < 4; ++i) {
        const ULONG bit = 1u << i;
        // A component that neither destination writes costs no instructions.
        if (!((sinMask | cosMask) & bit))
            continue;
        IlSource x = instr->src[0];
        splat(&x, i);
        // x / 2 pi with the reciprocal split in two, less the whole turns
        // found in two roundings, times 2 pi: the angle in [-pi, pi].
        auto fraction = [&](ULONG terms) {
            // Every call starts again from x times 1/(2 pi) and overwrites a, so the turns are
            // taken from the full product and not from an already rounded remainder. One term adds
            // the low part of the reciprocal, two also subtract b, three also subtract c.
            IlInstr f = tempCopy(instr, kDss, a, bit);
            f.src[0] = x;
            // The constant is bound before the chain marks are set, because binding can emit a
            // MOVIMM of its own and the marks have to land on the FMUL.
            if (!bind(&f, 1, 261, 1, cursor))
                return 0;
            // A chain: the FMACs accumulate into the product.
            (*cursor)->chainCount = static_cast<LONG>(terms);
            (*cursor)->flags |= EU_F_CHAIN_HEAD;
            if (!iselEmitOp(&f, EU_FMUL, cursor))
                return 0;
            const ULONG turns[3] = {k, b, c};
            const ULONG turnComp[3] = {2, i, i};
            for (ULONG t = 0; t < terms; ++t) {
                // The first term is x times k.z, the low part of the reciprocal. Later terms are a
                // turn count times -k.w, which is -1, so they subtract the count exactly.
                IlInstr g = tempCopy(instr, kDss, a, bit);
                g.src[0] = t == 0 ? x : IlSource{};
                if (t == 0)
                    splatTemp(&g.src[1], k, 2);
                else
                    splatTemp(&g.src[0], turns[t], turnComp[t]);
                if (t != 0)
                    splatTemp(&g.src[1], k, 3, 1);
                (*cursor)->chainCount = 0;
                (*cursor)->flags |= EU_F_CHAIN_HEAD;
                if (!iselEmitOp(&g, EU_FMAC, cursor))
                    return 0;
            }
            return 1;
        };
        auto roundInto = [&](ULONG t) {
            IlInstr r = tempCopy(instr, kDs, t, bit);
            splatTemp(&r.src[0], a, i);
            return iselEmit(&r, EU_ROUND_NE, cursor);
        };
        // For x = 7 the first fraction is about 1.1141, so b = 1. The second is 0.1141, so c = 0,
        // and the third is again 0.1141. Times 2 pi this gives 0.7168, which is 7 - 2 pi. The
        // second rounding picks up turns the first one missed when x is large and its product is
        // coarse.
        if (!fraction(1) || !roundInto(b) || !fraction(2) || !roundInto(c) || !fraction(3))
            return 0;
        // c may be overwritten here because the third fraction was the last reader of the second
        // turn count.
        IlInstr angle = tempCopy(instr, kDss, c, bit);
        splatTemp(&angle.src[0], a, i);
        if (!bind(&angle, 1, 261, 0, cursor) || !iselEmitOp(&angle, EU_FMUL, cursor))
            return 0;
        // The series: b.x the cosine, b.y the sine of the reduced angle.
        IlInstr s = tempCopy(instr, kDs, b, 3);
        s.opcode = 37;
        splatTemp(&s.src[0], c, i);
        if (!iselExpandSinCos(ctx, &s, cursor))
            return 0;
        if (cosMask & bit) {
            // The node copy carries the sine's destination, so it is replaced whole by destination
            // 1 before the mask is narrowed to this component.
            IlInstr m = nodeCopy(instr, kDs);
            m.dst[0] = instr->dst[1];
            m.dst[0].writeMask = bit;
            splatTemp(&m.src[0], b, 0);
            if (!iselEmit(&m, EU_FMOV, cursor))
                return 0;
        }
        if (!(sinMask & bit))
            continue;
        // A zero argument keeps its sign: the sine is the argument truncated.
        // Whole registers set every component of the predicate, so that any
        // selector pattern the select's slot takes reads a written one.
        const bool vector = iselVector(instr);
        IlInstr p = nodeCopy(instr, kDss);
        predicateDest(&p.dst[0], vector ? 0xF : 1);
        p.src[0] = x;
        splatTemp(&p.src[1], z, 0);
        p.control = 5;
        if (!iselTranslateSetp(ctx, &p, cursor))
            return 0;
        // The reduction loses the sign of a zero: for x = -0.0 it computes -0.0 minus -0.0, which
        // is +0.0. Rounding toward zero returns -0.0 unchanged, so w.x can stand in for the sine.
        IlInstr r = tempCopy(instr, kDs, w, 1);
        r.src[0] = x;
        if (!iselEmit(&r, EU_ROUND_Z, cursor))
            return 0;
        // Source 0 is the series' sine, source 1 the truncated argument, and the predicate just
        // written chooses between them. b.y has to be read here, since the next component's pass
        // reuses b.
        IlInstr sel = nodeCopy(instr, kDsss);
        sel.dst[0].writeMask = bit;
        splatTemp(&sel.src[0], b, 1);
        splatTemp(&sel.src[1], w, 0);
        if (vector)
            setSrc(&sel.src[2], IL_REG_PREDICATE, kScratchPredicate, 0, 0, 1, 2, 3);
        else
            setSrc(&sel.src[2], IL_REG_PREDICATE, kScratchPredicate, 0, 0, 0, 0, 0);
        if (!iselEmitSelect(&sel, ctx, cursor))
            return 0;
    }
    return 1;
}

// ---- The compiler's own opcodes from 0x280 ------------------------------------

int iselTranslateNoEffect(ScContext *, IlInstr *, EuInstr **)
{
    // Reports success and leaves the cursor alone, so the node disappears from the output.
    return 1;
}

int iselTranslateExpE(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // The multiply below takes log2 e as its second operand, so a constant argument is moved to a
    // temporary first.
    if (constantLike(instr->src[0].type) && iselSourceToTemp(ctx, instr, 0, cursor) < 0)
        return 0;
    const ULONG t = scNewTempReg(ctx);
    // Uses e^x = 2^(x * log2 e), with log2 e from component 0 of vector 262. For x = 1 the product
    // is 1.4427 and 2^1.4427 is 2.718.
    IlInstr m = binary(instr, static_cast<LONG>(t), instr->dst[0].writeMask);
    if (!bind(&m, 1, 262, 0, cursor) || !iselEmitOp(&m, EU_FMUL, cursor))
        return 0;
    IlInstr e = nodeCopy(instr, kDs);
    setTemp(&e.src[0], t, 0, 1, 2, 3);
    return iselEmit(&e, EU_EXP, cursor);
}

int iselTranslateLogE(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = scNewTempReg(ctx);
    // Uses ln x = log2 x * ln 2, with ln 2 from component 3 of vector 261. For x = 8 that is 3 *
    // 0.6931 = 2.079.
    IlInstr l = tempCopy(instr, kDs, t, instr->dst[0].writeMask);
    l.dst[0].resultMod = instr->dst[0].resultMod;
    if (!iselEmit(&l, EU_LOG, cursor))
        return 0;
    IlInstr m = nodeCopy(instr, kDss);
    setTemp(&m.src[0], t, 0, 1, 2, 3);
    return bind(&m, 1, 261, 3, cursor) && iselEmitOp(&m, EU_FMUL, cursor);
}

int iselTranslateSignOf(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG mask = instr->dst[0].writeMask;
    const ULONG z = scNewTempReg(ctx), p = scNewTempReg(ctx);
    IlInstr zero = tempCopy(instr, kDs, z, mask);
    if (!constMove(ctx, &zero, 258, 2, cursor))
        return 0;
    // 1.0 where x > 0, -1.0 where x < 0, the two ORed.
    IlInstr pos = tempCopy(instr, kDss, p, mask);
    setTemp(&pos.src[1], z, 0, 1, 2, 3);
    if (!iselEmitCompareSelect(&pos, ctx, cursor, 0, 1, 256))
        return 0;
    // This compare reads the zero from z and overwrites it with its result, so it must come after
    // the positive one, which needs the same zero.
    IlInstr neg = tempCopy(instr, kDss, z, mask);
    setTemp(&neg.src[1], z, 0, 1, 2, 3);
    if (!iselEmitCompareSelect(&neg, ctx, cursor, 1, 4, 262))
        return 0;
    // At most one of the two results is nonzero, so the OR passes its bits through unchanged. For
    // x = -3, p is 0 and z is 0xBF800000, giving -1.0. For x = 0 both are zero and so is the
    // result.
    IlInstr o = nodeCopy(instr, kDss);
    setTemp(&o.src[0], p, 0, 1, 2, 3);
    setTemp(&o.src[1], z, 0, 1, 2, 3);
    return iselEmitOp(&o, EU_OR, cursor);
}

int iselTranslateFlooredMod(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Computes a - b * floor(a / b), so a nonzero result takes the sign of the divisor. For a = -7
    // and b = 3 the quotient is -2.33, its floor -3, the product -9 and the result 2.
    const ULONG mask = instr->dst[0].writeMask;
    const ULONG q = scNewTempReg(ctx), f = scNewTempReg(ctx);
    IlInstr d = binary(instr, static_cast<LONG>(q), mask);
    if (!iselTranslateDiv(ctx, &d, cursor))
        return 0;
    IlInstr r = tempCopy(instr, kDs, f, mask);
    setTemp(&r.src[0], q, 0, 1, 2, 3);
    if (!iselEmit(&r, EU_ROUND_NI, cursor))
        return 0;
    // The quotient is finished with once it has been floored into f, so q is reused for the
    // product.
    IlInstr m = binary(instr, static_cast<LONG>(q), mask);
    take(&m, 0, instr, 1);
    setTemp(&m.src[1], f, 0, 1, 2, 3);
    if (!iselEmitOp(&m, EU_FMUL, cursor))
        return 0;
    IlInstr s = nodeCopy(instr, kDss);
    setTemp(&s.src[1], q, 0, 1, 2, 3, 1);
    return iselEmitOp(&s, EU_FADD, cursor);
}

int iselTranslateLerpInternal(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Computes s0 + (s1 - s0) * s2. For 2, 10 and 0.25 the steps give 8, then 2, then 4. The
    // node's destination is written by the last add alone, so it may be the same register as a
    // source.
    const ULONG mask = instr->dst[0].writeMask;
    const ULONG d = scNewTempReg(ctx), e = scNewTempReg(ctx);
    IlInstr diff = binary(instr, static_cast<LONG>(d), mask);
    take(&diff, 0, instr, 1);
    take(&diff, 1, instr, 0);
    diff.src[1].modifier = iselNegateModifier(diff.src[1].modifier);
    if (!iselEmitOp(&diff, EU_FADD, cursor))
        return 0;
    IlInstr m = binary(instr, static_cast<LONG>(e), mask);
    setTemp(&m.src[0], d, 0, 1, 2, 3);
    take(&m, 1, instr, 2);
    if (!iselEmitOp(&m, EU_FMUL, cursor))
        return 0;
    IlInstr s = nodeCopy(instr, kDss);
    setTemp(&s.src[1], e, 0, 1, 2, 3);
    return iselEmitOp(&s, EU_FADD, cursor);
}

int iselTranslateStep(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // One compare-select gives 1.0, component 0 of vector 256, where the test holds and zero
    // elsewhere. It works on the node's own operands and destination and needs no temporary here.
    return iselEmitCompareSelect(instr, ctx, cursor, 0, 6, 256);
}

int iselTranslateSmoothStep(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // The steps gated by this bit stay off for this client from now on; two
    // compiles of one client may run at once, so the bit goes in one atomic
    // and-not.
    std::atomic_ref<ULONG>(ctx->options->optL).fetch_and(~0x80000u);
    const ULONG mask = instr->dst[0].writeMask;
    const ULONG a = scNewTempReg(ctx), b = scNewTempReg(ctx), e = scNewTempReg(ctx), f = scNewTempReg(ctx);
    // Writes source k minus source 0. Source 0 is the lower edge, source 1 the upper edge and
    // source 2 the position, so a becomes the edge distance and b the offset into it.
    auto difference = [&](ULONG t, ULONG k) {
        IlInstr d = binary(instr, static_cast<LONG>(t), mask);
        take(&d, 0, instr, k);
        take(&d, 1, instr, 0);
        d.src[1].modifier = iselNegateModifier(d.src[1].modifier);
        return iselEmitOp(&d, EU_FADD, cursor);
    };
    if (!difference(a, 1) || !difference(b, 2))
        return 0;
    // a holds the divisor and also receives the quotient. From here the edge distance is gone.
    IlInstr q = binary(instr, static_cast<LONG>(a), mask);
    setTemp(&q.src[0], b, 0, 1, 2, 3);
    setTemp(&q.src[1], a, 0, 1, 2, 3);
    if (!iselTranslateDiv(ctx, &q, cursor))
        return 0;
    // b now changes meaning from the offset to the clamped t, and the three steps below read it as
    // such.
    IlInstr c = binary(instr, static_cast<LONG>(b), mask);
    setTemp(&c.src[0], a, 0, 1, 2, 3);
    if (!bind(&c, 1, 256, 0, cursor) || !iselEmitOp(&c, EU_CLAMP, cursor))
        return 0;
    // The multiplier is stored as -2, so one multiply-add yields 3 - 2t without a negated operand.
    IlInstr two = tempCopy(instr, kDs, e, mask);
    IlInstr three = tempCopy(instr, kDs, f, mask);
    if (!constMove(ctx, &two, 262, 2, cursor) || !constMove(ctx, &three, 258, 1, cursor))
        return 0;
    // t * t * (3 - 2t)
    IlInstr mad = tempCopy(instr, kDsss, a, mask);
    setTemp(&mad.src[0], b, 0, 1, 2, 3);
    setTemp(&mad.src[1], e, 0, 1, 2, 3);
    setTemp(&mad.src[2], f, 0, 1, 2, 3);
    if (!iselSplitByComponent(ctx, &mad, cursor))
        return 0;
    // Edges 0 and 4 with position 1 give t = 0.25. The multiply-add leaves 2.5 in a, this product
    // makes it 0.625, and the last one writes 0.15625 to the node's destination.
    IlInstr m = binary(instr, static_cast<LONG>(a), mask);
    setTemp(&m.src[0], a, 0, 1, 2, 3);
    setTemp(&m.src[1], b, 0, 1, 2, 3);
    if (!iselEmitOp(&m, EU_FMUL, cursor))
        return 0;
    m = nodeCopy(instr, kDss);
    setTemp(&m.src[0], a, 0, 1, 2, 3);
    setTemp(&m.src[1], b, 0, 1, 2, 3);
    return iselEmitOp(&m, EU_FMUL, cursor);
}

namespace
{

int normalise(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG width)
{
    // Indexed by width, which must be 2, 3 or 4: entries 0 and 1 are empty masks. Width 3 with a
    // write mask of 0xF leaves w unwritten.
    static const ULONG kMasks[5] = {0, 0, 3, 7, 15};
    // The dot product reads source 0 as both operands, so without vector operation a constant is
    // first copied to a temporary.
    if (!iselVector(instr) && constantLike(instr->src[0].type) && iselSourceToTemp(ctx, instr, 0, cursor) < 0)
        return 0;
    const ULONG t = scNewTempReg(ctx);
    // Source 0 is dotted with itself into t.x, which then holds its own reciprocal square root,
    // and each component is scaled by that. For (3, 4) at width 2 the steps give 25, then 0.2,
    // then (0.6, 0.8).
    IlInstr dot = tempCopy(instr, kDss, t, 1);
    take(&dot, 1, instr, 0);
    dot.opcode = width == 2 ? IL_OP_SM4_DP2 : width == 3 ? IL_OP_DP3 : IL_OP_DP4;
    if (!(width == 2 ? iselTranslateDp2(ctx, &dot, cursor)
                     : iselExpandDot(ctx, &dot, cursor, width == 3 ? 8 : 9)))
        return 0;
    IlInstr r = tempCopy(instr, kDs, t, 1);
    splatTemp(&r.src[0], t, 0);
    if (!iselTranslateRsq(ctx, &r, cursor))
        return 0;
    IlInstr f = nodeCopy(instr, kDss);
    f.dst[0].writeMask &= kMasks[width];
    splatTemp(&f.src[1], t, 0);
    return iselEmitOp(&f, EU_FMUL, cursor);
}

// All ones where any (or) or all (and) of source 0's components are all ones.
int reduceAllOnes(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG word)
{
    // The compare covers all four components, whatever the node's write mask, and matches the full
    // 32 bits: an integer 1 or a float 1.0 counts as false.
    const ULONG a = scNewTempReg(ctx), b = scNewTempReg(ctx);
    IlInstr ones = tempCopy(instr, kDs, b, 0xF);
    if (!constMove(ctx, &ones, 263, 3, cursor))
        return 0;
    IlInstr eq = tempCopy(instr, kDss, a, 0xF);
    eq.opcode = 160; // IEQ
    setTemp(&eq.src[1], b, 0, 1, 2, 3);
    if (!iselTranslateComparison(ctx, &eq, cursor, 2))
        return 0;
    // The four results in a fold into one. Pass 1 combines a.x and a.y into b.x, pass 2 adds a.z,
    // and pass 3 adds a.w and writes the node's destination. b can be reused because the compare
    // was the last reader of the all-ones vector. For (0, 0, ~0, 0) under OR, b.x is 0, then ~0,
    // and the result is ~0.
    for (ULONG c = 1; c <= 3; ++c) {
        IlInstr o = c == 3 ? nodeCopy(instr, kDss) : tempCopy(instr, kDss, b, 1);
        splatTemp(&o.src[0], c == 1 ? a : b, 0);
        splatTemp(&o.src[1], a, c);
        if (!iselEmitOp(&o, word, cursor))
            return 0;
    }
    return 1;
}

} // namespace

int iselTranslateNormalise2(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return normalise(ctx, instr, cursor, 2);
}
int iselTranslateNormalise3(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return normalise(ctx, instr, cursor, 3);
}
int iselTranslateNormalise4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return normalise(ctx, instr, cursor, 4);
}
int iselTranslateAny(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // With each component already reduced to all ones or zero, one bitwise OR is a logical or. The
    // all form depends on the same property for its AND.
    return reduceAllOnes(ctx, instr, cursor, EU_OR);
}
int iselTranslateAll(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return reduceAllOnes(ctx, instr, cursor, EU_AND);
}

// The rows that are one EU operation (or a pair) placed from the node.
int iselTranslateDeal(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x80070900u, cursor);
}
int iselTranslateShuffle(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x80070901u, cursor);
}
int iselTranslatePack(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    // Both operations are built from the same unchanged node, and the second is not placed if the
    // first fails.
    return iselEmitOp(instr, 0x80070902u, cursor) && iselEmitOp(instr, 0x80070903u, cursor);
}
int iselTranslateUnpack(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x82031003u, cursor) && iselEmitOp(instr, 0x82031004u, cursor);
}
int iselTranslateSad(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x80070908u, cursor);
}
int iselTranslateAve(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x80070909u, cursor);
}
int iselTranslateClamp(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, EU_CLAMP, cursor);
}
int iselTranslateIclamp(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, 0x8287090Cu, cursor);
}
int iselTranslateIsum(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    // One source: the one-source form reads no absent second operand.
    return iselEmit(instr, 0x82031028u, cursor);
}

// ---- The compiler's own Direct3D 9-level opcodes 101-104 -------------------

int iselTranslateFloorToInt(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    // Rounds down as a float in the destination register, then converts that register in place.
    // The value is whole by then, so the conversion's own rounding has no influence: -1.5 becomes
    // -2.0 and then -2.
    IlInstr c = nodeCopy(instr, kDs);
    c.src[0].modifier = 0;
    c.src[0].flags &= ~IL_SRC_RELATIVE;
    if (!iselEmit(&c, EU_ROUND_NI, cursor))
        return 0;
    // The source now names the register just written. The signed mark is set on the cursor's node
    // before the emission so that negative values convert correctly.
    readDest(&c.src[0], instr->dst[0], 0, 1, 2, 3);
    (*cursor)->flags |= EU_F_SIGNED;
    return iselEmit(&c, EU_MOVFTOI, cursor);
}

int iselTranslateHomogeneousDot(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = scNewTempReg(ctx);
    // The three-component dot is written to all four components of t, so the add below finds it
    // under any destination mask.
    IlInstr d = tempCopy(instr, kDss, t, 0xF);
    d.opcode = IL_OP_DP3;
    if (!iselExpandDot(ctx, &d, cursor, 8))
        return 0;
    // Adds source 1's w, as if source 0 had a fourth component of 1. For (1, 2, 3) and (4, 5, 6,
    // 7) this is 32 + 7 = 39.
    IlInstr a = nodeCopy(instr, kDss);
    a.opcode = 2;
    setTemp(&a.src[0], t, 0, 1, 2, 3);
    splat(&a.src[1], 3);
    return iselEmitOp(&a, EU_FADD, cursor);
}

int iselTranslateFloorByFraction(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = scNewTempReg(ctx);
    // Computes floor(x) as x minus its fraction, where the fraction is measured from the next
    // lower integer. For -1.25 the fraction is 0.75 and the result -2. The final add reads the
    // original source again, so the fraction goes to a temporary.
    IlInstr f = tempCopy(instr, kDs, t, instr->dst[0].writeMask);
    f.opcode = 19;
    f.dst[0].resultMod = instr->dst[0].resultMod;
    if (!iselEmit(&f, EU_FRC, cursor))
        return 0;
    IlInstr s = nodeCopy(instr, kDss);
    s.opcode = 3;
    setTemp(&s.src[1], t, 0, 1, 2, 3, 1);
    return iselEmitOp(&s, EU_FADD, cursor);
}

int iselTranslateExtendedSwizzle(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // c0 = (0, -1, 1, any): component i = +/- source0.v, 0 or +/- 1 as
    // source0 x c0.{y,z} + c0.x, 0 x c0.x + c0.x, or source0 x c0.x + c0.{y,z}.
    IlInstr c = nodeCopy(instr, kDsss);
    c.opcode = 4;
    // Names constant register 0 directly, without going through the internal vectors, so the
    // expansion depends on that register holding the values listed above.
    setSrc(&c.src[1], IL_REG_CONST, 0, 0, 0, 0, 0, 0);
    setSrc(&c.src[2], IL_REG_CONST, 0, 0, 0, 0, 0, 0);
    for (ULONG i = 0; i < 4; ++i) {
        // The low four bits pick the component, zero or one, and any higher bit negates. Word 0x12
        // has v = 2 and negate set, giving source0.z * -1 + 0.
        const ULONG word = instr->src[0].select[i];
        const ULONG v = word & 0xF;
        const bool negate = (word >> 4) != 0;
        if (v <= 3) {
            c.src[0].select[i] = v;
            c.src[1].select[i] = negate ? 1 : 2;
            c.src[2].select[i] = 0;
        } else if (v == 4) {
            // The negate bit is ignored for zero. All three selectors are still set, because the
            // copy's source 0 otherwise keeps an encoded value outside 0 to 3.
            c.src[0].select[i] = c.src[1].select[i] = c.src[2].select[i] = 0;
        } else {
            // Every value above 4 counts as one: word 5 gives 0 + 1, word 0x15 gives 0 - 1.
            c.src[0].select[i] = c.src[1].select[i] = 0;
            c.src[2].select[i] = negate ? 1 : 2;
        }
    }
    // c0 is both source 1 and source 2. Source 1 is moved to a temporary, and source 0 too if it
    // is constant, leaving source 2 as the one constant operand. This has to follow the loop,
    // since the copies depend on the final selectors.
    if (!iselVector(instr)) {
        if (constantLike(c.src[0].type) && iselSourceToTemp(ctx, &c, 0, cursor) < 0)
            return 0;
        if (iselSourceToTemp(ctx, &c, 1, cursor) < 0)
            return 0;
    }
    return iselSplitByComponent(ctx, &c, cursor);
}
