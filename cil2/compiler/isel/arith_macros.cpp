// The Direct3D 9 macro instructions that the EU has no single word for, and
// the expansions other translations share: the replicating RSQ, EXP and LOG,
// dot products, compare-set and compare-select, LIT, DST, LRP, NRM, POW,
// CRS, SGN, EXPP, LOGP, BEM, the sine/cosine series (with the reduced forms
// of opcodes 105 and 106) and the derivatives. Every expansion stops at the
// first emission that fails and returns 0.
#include "compiler/isel/isel.h"
#include "compiler/isel/il_build.h"
#include "compiler/isel/translate.h"

namespace
{

using namespace iselb;

// Computes one scalar and spreads it. Above major version 3 the node is emitted as it stands.
// Otherwise the word writes only x of a new temporary, and a MOV copies that x to the components
// the program asked for.
int replicated(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG word, bool absolute)
{
    if (iselMajor(ctx) > 3)
        return iselEmit(instr, word, cursor);
    const ULONG t = scNewTempReg(ctx);
    IlInstr c = tempCopy(instr, kDs, t, 1);
    c.dst[0].resultMod = instr->dst[0].resultMod;
    // The absolute value replaces the source's modifier instead of joining it. A negation may be
    // lost this way, because |-x| equals |x|.
    if (absolute)
        c.src[0].modifier = 11;
    if (!iselEmit(&c, word, cursor))
        return 0;
    IlInstr m = nodeCopy(instr, kDs);
    // The scalar already carries the result modifier, so the copy must not apply it again.
    m.dst[0].resultMod = 0;
    splatTemp(&m.src[0], t, 0);
    return iselTranslateMov(ctx, &m, cursor);
}

// sin or cos of x through a reduction to [-pi, pi) with the constants in c1.
int reducedSinCos(ScContext *ctx, IlInstr *instr, EuInstr **cursor, bool sine)
{
    // Three steps on one temporary: x * c1.w + c1.y, the fraction of that, then fraction * c1.z -
    // c1.x. With c1 holding pi, 0.5, 2 pi and 1 / (2 pi), x = 3 pi / 2 gives 1.25, then 0.25, then
    // -pi / 2, the same angle one turn lower.
    const bool vector = iselVector(instr);
    const ULONG t = scNewTempReg(ctx);
    IlInstr a = tempCopy(instr, kDsss, t, 1);
    a.opcode = 4;
    setSrc(&a.src[1], IL_REG_CONST, 1, 0, 3, 3, 3, 3);
    setSrc(&a.src[2], IL_REG_CONST, 1, 0, 1, 1, 1, 1);
    // In the scalar form the constant factor of the multiply-add goes through a temporary first,
    // and so does the angle when it is a constant itself.
    if (!vector) {
        if (iselIsConstType(a.src[0].type) && iselSourceToTemp(ctx, &a, 0, cursor) < 0)
            return 0;
        if (iselSourceToTemp(ctx, &a, 1, cursor) < 0)
            return 0;
    }
    if (!iselSplitByComponent(ctx, &a, cursor))
        return 0;
    IlInstr f = tempCopy(instr, kDs, t, 1);
    f.opcode = 19;
    splatTemp(&f.src[0], t, 0);
    if (!iselEmit(&f, EU_FRC, cursor))
        return 0;
    IlInstr b = tempCopy(instr, kDsss, t, 1);
    b.opcode = 4;
    splatTemp(&b.src[0], t, 0);
    setSrc(&b.src[1], IL_REG_CONST, 1, 0, 2, 2, 2, 2);
    // The modifier 1 negates, so this operand subtracts c1.x.
    setSrc(&b.src[2], IL_REG_CONST, 1, 1, 0, 0, 0, 0);
    if (!vector && iselSourceToTemp(ctx, &b, 1, cursor) < 0)
        return 0;
    if (!iselSplitByComponent(ctx, &b, cursor))
        return 0;
    // Absent series constants are bound by the series itself.
    IlInstr s = nodeCopy(instr, kDs | (instr->operandFlags & (IL_OPF_SRC(1) | IL_OPF_SRC(2))));
    s.opcode = 37;
    // The series reads its angle from t and also writes its result there. That works because it
    // uses the angle for the last time before it first writes the destination.
    iselSetTempDest(&s.dst[0], t, 0xF);
    s.dst[0].relative = 0;
    splatTemp(&s.src[0], t, 0);
    if (!iselExpandSinCos(ctx, &s, cursor))
        return 0;
    IlInstr m = nodeCopy(instr, kDs);
    m.opcode = IL_OP_MOV;
    // The series leaves the cosine in x and the sine in y.
    splatTemp(&m.src[0], t, sine ? 1 : 0);
    return iselTranslateMov(ctx, &m, cursor);
}

// LIT (greater-than tests) and opcode 109 (greater-or-equal).
int litForm(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG cmp)
{
    // The source is read again after the first result components are written, so a destination in
    // the same register is built in a temporary and moved at the end. For example, with
    // greater-than tests (0.5, -1, 0, 8) gives (1, 0.5, 0, 1): x passes and is copied to y, y
    // fails and z stays 0.
    const IlDest &d = instr->dst[0];
    const bool viaTemp = sameRegister(d, instr->src[0]);
    const ULONG t = viaTemp ? scNewTempReg(ctx) : 0;
    // The clamped exponent goes to a register of its own: the source's
    // register may be read again by the program.
    const ULONG w = scNewTempReg(ctx);
    // Gives a node that writes the chosen part of the result. With the temporary the whole part is
    // written and the final MOV applies the program's mask. Without it the mask is cut down and
    // may become empty, which is why the users test it before emitting.
    auto result = [&](ULONG mask, ULONG operandFlags) {
        if (viaTemp)
            return tempCopy(instr, operandFlags, t, mask);
        IlInstr c = nodeCopy(instr, operandFlags);
        c.dst[0].writeMask &= mask;
        return c;
    };
    IlInstr one = result(9, kDs);
    if ((one.dst[0].writeMask & 0xF) && !constMove(ctx, &one, 256, 0, cursor))
        return 0;
    // y and z get their zeros before the tests, since the code inside the IFs only overwrites them
    // when the tests pass.
    IlInstr zero = result(6, kDs);
    if ((zero.dst[0].writeMask & 0xF) && !constMove(ctx, &zero, 258, 2, cursor))
        return 0;
    // The exponent from the source's fourth component is limited from above by MIN and then from
    // below by MAX, both in w.w.
    IlInstr lo = tempCopy(instr, kDss, w, 8);
    splat(&lo.src[0], 3);
    if (!bind(&lo, 1, 256, 2, cursor) || !iselEmitOp(&lo, EU_MIN, cursor))
        return 0;
    IlInstr hi = tempCopy(instr, kDss, w, 8);
    splatTemp(&hi.src[0], w, 3);
    if (!bind(&hi, 1, 256, 1, cursor) || !iselEmitOp(&hi, EU_MAX, cursor))
        return 0;
    // The second IF is opened inside the first: y depends on the test of the source's x alone, z
    // on the tests of both x and y. The IFs are emitted whatever the write mask is.
    for (ULONG test = 0; test < 2; ++test) {
        IlInstr ifc = tempCopy(instr, IL_OPF_SRC(0) | IL_OPF_SRC(1), 0, 0);
        ifc.control = cmp;
        splat(&ifc.src[0], test);
        if (!bind(&ifc, 1, 258, 2, cursor) || !iselTranslateIfc(ctx, &ifc, cursor))
            return 0;
        if (test == 0) {
            IlInstr y = result(2, kDs);
            // A write to y reads the second entry of the swizzle, so the source's x has to be
            // placed there.
            y.src[0].select[1] = y.src[0].select[0];
            if ((y.dst[0].writeMask & 0xF) && !iselTranslateMov(ctx, &y, cursor))
                return 0;
        }
    }
    IlInstr pow = result(4, kDss);
    pow.opcode = 32;
    splat(&pow.src[0], 1);
    splatTemp(&pow.src[1], w, 3);
    if ((pow.dst[0].writeMask & 0xF) && !iselTranslatePow(ctx, &pow, cursor))
        return 0;
    // One ENDIF for each IF opened by the loop, needed also when neither y nor z is written.
    if (!iselTranslateEndif(ctx, instr, cursor) || !iselTranslateEndif(ctx, instr, cursor))
        return 0;
    if (!viaTemp)
        return 1;
    IlInstr m = nodeCopy(instr, kDs);
    setTemp(&m.src[0], t, 0, 1, 2, 3);
    return iselTranslateMov(ctx, &m, cursor);
}

} // namespace

int iselTranslateRsq(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return replicated(ctx, instr, cursor, EU_RSQ, true);
}
int iselTranslateLog(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return replicated(ctx, instr, cursor, EU_LOG, true);
}
int iselTranslateExp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return replicated(ctx, instr, cursor, EU_EXP, false);
}

// kind selects the form: 143 has two products, 8 three, 9 four, and 90 has two products plus the
// third source. The vector path has a word for each form but 90. The scalar path chains the
// products in one component and then copies the sum to the other written components.
int iselExpandDot(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG kind)
{
    const IlDest &d = instr->dst[0];
    if (iselVector(instr)) {
        switch (kind) {
        case 8:
            return iselEmitOp(instr, EU_DP3, cursor);
        case 9:
            return iselEmitOp(instr, EU_DP4, cursor);
        case 143:
            return iselEmitOp(instr, EU_DP2, cursor);
        default:
            break;
        }
        LONG t = -1;
        // The DP2 below overwrites the destination before the third source is read, so a third
        // source in that register is saved first.
        if (sameRegister(d, instr->src[2])) {
            t = static_cast<LONG>(scNewTempReg(ctx));
            IlInstr c = tempCopy(instr, kDs, static_cast<ULONG>(t), 0xF);
            take(&c, 0, instr, 2);
            if (!iselEmit(&c, EU_FMOV, cursor))
                return 0;
        }
        IlInstr dot = nodeCopy(instr, kDss);
        // The result modifier and the shift belong to the complete sum, so the ADD carries them
        // and the partial result does not.
        dot.dst[0].resultMod = 0;
        dot.dst[0].shift = 0;
        if (!iselEmitOp(&dot, EU_DP2, cursor))
            return 0;
        IlInstr add = nodeCopy(instr, kDss);
        readDest(&add.src[0], d, 0, 1, 2, 3);
        if (t >= 0)
            setTemp(&add.src[1], static_cast<ULONG>(t), 0, 1, 2, 3);
        else
            take(&add, 1, instr, 2);
        return iselTranslateAdd(ctx, &add, cursor);
    }

    // The sum is built aside if the node is predicated or its destination is also a source.
    // Without the accumulator each step also reads the partial sum back from its register, so a
    // destination that is not a temporary is replaced by one too.
    const bool overlap = (instr->pred.flags & IL_PRED_ON) || destIsSource(instr, 3);
    const bool accumulating = (ctx->options->optH & (0x4u | 0x10000u)) != 0;
    const bool viaTemp = accumulating ? overlap : overlap || d.type != IL_REG_TEMP;
    ULONG m = 0;
    IlInstr base = nodeCopy(instr, kDss);
    if (viaTemp) {
        base = tempCopy(instr, kDss, scNewTempReg(ctx), 1);
    } else {
        // The sum is built in one of the written components. For a three-term dot into yz that is
        // y: y = a.x * b.x, then a.y * b.y and a.z * b.z are added, and the loop at the end copies
        // y to z.
        m = firstComponent(d.writeMask);
        base.dst[0].writeMask = 1u << m;
        base.dst[0].resultMod = 0;
        base.dst[0].shift = 0;
    }
    // The products chain as the expanded kind does, whatever node asked for
    // them (NRM and the normalise and matrix opcodes expand here too).
    base.opcode = kind;
    const IlDest acc = base.dst[0];
    // Emits the product of component j of both sources. With addAcc set, word is ignored and the
    // product is added to the partial sum, by FMAC or by a multiply-add that reads acc. Only the
    // last step of a chain carries the program's result modifier and shift.
    auto product = [&](ULONG j, bool last, bool addAcc, ULONG word) {
        IlInstr p = base;
        splat(&p.src[0], j);
        splat(&p.src[1], j);
        if (last) {
            p.dst[0].resultMod = d.resultMod;
            p.dst[0].shift = d.shift;
        }
        if (!addAcc)
            return iselEmitOp(&p, word, cursor);
        if (accumulating)
            return iselEmitOp(&p, EU_FMAC, cursor);
        p.operandFlags = kDsss;
        readDest(&p.src[2], acc, m, m, m, m);
        return iselSplitByComponent(ctx, &p, cursor);
    };
    if (!product(0, false, false, EU_FMUL))
        return 0;
    switch (kind) {
    case 143:
        if (!product(1, true, true, 0))
            return 0;
        break;
    case 8:
        if (!product(1, false, true, 0) || !product(2, true, true, 0))
            return 0;
        break;
    case 9:
        if (!product(1, false, true, 0) || !product(2, false, true, 0) || !product(3, true, true, 0))
            return 0;
        break;
    default: { // 90: the third source is added
        if (!product(1, false, true, 0))
            return 0;
        // For this kind neither product is marked last, because the addition finishes the sum and
        // so takes the modifier and shift.
        IlInstr add = base;
        add.dst[0].resultMod = d.resultMod;
        add.dst[0].shift = d.shift;
        readDest(&add.src[0], acc, m, m, m, m);
        take(&add, 1, instr, 2);
        if (!iselEmitOp(&add, EU_FADD, cursor))
            return 0;
        break;
    }
    }
    for (ULONG c = 0; c < 4; ++c) {
        // Component m already holds the sum unless it was built in a temporary, in which case
        // every written component needs the copy.
        if (!(d.writeMask & (1u << c)) || (!viaTemp && c == m))
            continue;
        IlInstr mv = nodeCopy(instr, kDs);
        mv.dst[0].writeMask = 1u << c;
        mv.dst[0].resultMod = 0;
        mv.dst[0].shift = 0;
        readDest(&mv.src[0], acc, m, m, m, m);
        if (!iselTranslateMov(ctx, &mv, cursor))
            return 0;
    }
    return 1;
}

int iselTranslateDp3(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandDot(ctx, instr, cursor, 8);
}
int iselTranslateDp4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandDot(ctx, instr, cursor, 9);
}
int iselTranslateDp2Add(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandDot(ctx, instr, cursor, 90);
}

// Writes one of two constants per component. The true constant is first moved to a temporary, a
// SETP compares the two sources, and a select picks the temporary where the predicate is set and
// the false constant elsewhere.
int iselExpandCompareValue(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG comparison, ULONG trueId,
                           ULONG trueComp, ULONG falseId, ULONG falseComp, bool rotatingPredicates)
{
    const ULONG t = scNewTempReg(ctx);
    IlInstr one = tempCopy(instr, kDs, t, 1);
    if (!constMove(ctx, &one, trueId, trueComp, cursor))
        return 0;
    if (iselVector(instr)) {
        IlInstr p = nodeCopy(instr, kDss);
        predicateDest(&p.dst[0], instr->dst[0].writeMask);
        p.control = comparison;
        if (!iselTranslateSetp(ctx, &p, cursor))
            return 0;
        IlInstr s = nodeCopy(instr, kDsss);
        splatTemp(&s.src[0], t, 0);
        setSrc(&s.src[2], IL_REG_PREDICATE, kScratchPredicate, 0, 0, 1, 2, 3);
        return bind(&s, 1, falseId, falseComp, cursor) && iselEmitSelect(&s, ctx, cursor);
    }
    for (ULONG c = 0; c < 4; ++c) {
        if (!(instr->dst[0].writeMask & (1u << c)))
            continue;
        // Each written component may test a predicate of its own.
        const ULONG predicate = rotatingPredicates ? 0xC00u + ((c + 1) & 3) : kScratchPredicate;
        IlInstr p = nodeCopy(instr, kDss);
        predicateDest(&p.dst[0], 1);
        p.dst[0].reg = predicate;
        splat(&p.src[0], c);
        splat(&p.src[1], c);
        // The predicate swizzle has two bits for each component. This SETP writes x, so the entry
        // of component c is moved to the lowest place: for 0xE4 and c = 2, (0xE4 >> 4) & 3 is 2.
        p.pred.swizzle = (instr->pred.swizzle >> (2 * c)) & 3;
        p.control = comparison;
        if (!iselTranslateSetp(ctx, &p, cursor))
            return 0;
        IlInstr s = nodeCopy(instr, kDsss);
        s.dst[0].writeMask = 1u << c;
        s.dst[0].resultMod = 0;
        s.dst[0].shift = 0;
        splatTemp(&s.src[0], t, 0);
        // The constant is bound under the identity swizzle; the select then gets the program's own
        // guard swizzle back.
        s.pred.swizzle = 0xE4;
        if (!bind(&s, 1, falseId, falseComp, cursor))
            return 0;
        s.pred.swizzle = instr->pred.swizzle;
        setSrc(&s.src[2], IL_REG_PREDICATE, predicate, 0, 0, 0, 0, 0);
        if (!iselEmitSelect(&s, ctx, cursor))
            return 0;
    }
    return 1;
}

int iselExpandCompareSet(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG comparison)
{
    // Constant 256 component 0 is the one for a true comparison and constant 258 component 2 the
    // zero for a false one.
    return iselExpandCompareValue(ctx, instr, cursor, comparison, 256, 0, 258, 2, false);
}

// Compares source 0 with a constant and takes source 1 where the test holds, source 2 elsewhere.
// threshold is an index, not the value compared with: floats accept 0 to 2, integers 0 and 2, and
// any other choice returns 0 before something is emitted.
int iselExpandCompareSelect(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG threshold,
                            ULONG comparison, ULONG isFloat)
{
    ULONG id = 0, comp = 0;
    if (isFloat && threshold <= 2) {
        static const ULONG ids[3] = {258, 256, 256}, comps[3] = {2, 3, 0};
        id = ids[threshold];
        comp = comps[threshold];
    } else if (!isFloat && (threshold == 0 || threshold == 2)) {
        id = 263;
        comp = threshold == 0 ? 2 : 0;
    } else {
        return 0;
    }
    // The select takes its two values first and the predicate third, so sources 1 and 2 move down
    // by one place. predX makes all components read the predicate's x, as the scalar path writes
    // only that one.
    auto select = [&](ULONG mask, ULONG predX) {
        IlInstr s = nodeCopy(instr, kDsss);
        s.dst[0].writeMask = mask;
        take(&s, 0, instr, 1);
        take(&s, 1, instr, 2);
        setSrc(&s.src[2], IL_REG_PREDICATE, kScratchPredicate, 0, 0, predX ? 0 : 1, predX ? 0 : 2,
               predX ? 0 : 3);
        return iselEmitSelect(&s, ctx, cursor);
    };
    if (iselVector(instr)) {
        IlInstr p = nodeCopy(instr, kDss);
        predicateDest(&p.dst[0], instr->dst[0].writeMask);
        p.control = comparison;
        return bind(&p, 1, id, comp, cursor) && iselTranslateSetp(ctx, &p, cursor) &&
               select(instr->dst[0].writeMask, 0);
    }
    for (ULONG c = 0; c < 4; ++c) {
        if (!(instr->dst[0].writeMask & (1u << c)))
            continue;
        IlInstr p = nodeCopy(instr, kDss);
        predicateDest(&p.dst[0], 1);
        splat(&p.src[0], c);
        p.pred.swizzle = (instr->pred.swizzle >> (2 * c)) & 3;
        p.control = comparison;
        if (!bind(&p, 1, id, comp, cursor) || !iselTranslateSetp(ctx, &p, cursor) || !select(1u << c, 1))
            return 0;
    }
    return 1;
}

int iselTranslateSlt(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // In these calls comparison 4 means less, 3 greater or equal, and 1 greater.
    return iselExpandCompareSet(ctx, instr, cursor, 4);
}
int iselTranslateSge(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandCompareSet(ctx, instr, cursor, 3);
}
int iselTranslateCmp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Index 0 is the zero constant, so this selects source 1 where source 0 >= 0.
    return iselExpandCompareSelect(ctx, instr, cursor, 0, 3, 1);
}
int iselTranslateCnd(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Index 1 with a strict test: source 1 is taken where source 0 is greater than one half.
    return iselExpandCompareSelect(ctx, instr, cursor, 1, 1, 1);
}

int iselTranslateSgn(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // scratch1 = s0 < 0, scratch2 = s0 > 0, then scratch2 - scratch1.
    for (ULONG k = 1; k <= 2; ++k) {
        // Both tests are a set-less of source 0 against its own negation, so no zero constant is
        // needed: s0 < -s0 holds for negative values and -s0 < s0 for positive ones. For s0 = -3
        // the results are 1 and 0, and the final sum is 0 - 1 = -1. For 0 both fail and the result
        // is 0.
        IlInstr c = nodeCopy(instr, kDss);
        // The registers named by sources 1 and 2 become destinations here, so their old contents
        // are lost. The fresh IlDest also keeps the program's result modifier and shift out of the
        // intermediate values.
        c.dst[0] = IlDest{};
        c.dst[0].type = instr->src[k].type;
        c.dst[0].reg = instr->src[k].reg;
        c.dst[0].writeMask = 0xF;
        take(&c, 1, instr, 0);
        IlSource &negated = k == 1 ? c.src[1] : c.src[0];
        negated.modifier = iselNegateModifier(negated.modifier);
        if (!iselExpandCompareSet(ctx, &c, cursor, 4))
            return 0;
    }
    IlInstr f = nodeCopy(instr, kDss);
    take(&f, 0, instr, 1);
    f.src[0].modifier = 1;
    take(&f, 1, instr, 2);
    return iselEmitOp(&f, EU_FADD, cursor);
}

int iselTranslateExpp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // A vertex shader of version 2.0 or higher gets the full exponential unless the client code is
    // the one tested here. Other shaders get the four-part result: for a fourth component of 2.75
    // that is x = 4, y = 0.75, z = about 6.73 and w = 1.
    if (scShaderKind(ctx) == SC_KIND_VERTEX && (ctx->version & 0xFFFF) >= 0x200 &&
        ctx->options->clientCode != 0x40000u)
        return iselTranslateExp(ctx, instr, cursor);
    const ULONG mask = instr->dst[0].writeMask;
    const ULONG t = scNewTempReg(ctx);
    if (mask & 4) {
        IlInstr z = nodeCopy(instr, kDs);
        z.dst[0].writeMask = 4;
        splat(&z.src[0], 3);
        if (!iselTranslateExp(ctx, &z, cursor))
            return 0;
    }
    // Rounds towards minus infinity, so y below stays in [0, 1) for negative input too: -1.25
    // rounds to -2 and leaves 0.75.
    IlInstr r = tempCopy(instr, kDs, t, 1);
    splat(&r.src[0], 3);
    if (!iselEmit(&r, EU_ROUND_NI, cursor))
        return 0;
    if (mask & 1) {
        IlInstr x = nodeCopy(instr, kDs);
        x.dst[0].writeMask = 1;
        splatTemp(&x.src[0], t, 0);
        if (!iselTranslateExp(ctx, &x, cursor))
            return 0;
    }
    if (mask & 2) {
        IlInstr y = nodeCopy(instr, kDss);
        y.dst[0].writeMask = 2;
        splat(&y.src[0], 3);
        // The negated temporary turns the FADD into the source minus its rounded value.
        splatTemp(&y.src[1], t, 0, 1);
        if (!iselEmitOp(&y, EU_FADD, cursor))
            return 0;
    }
    if (mask & 8) {
        IlInstr w = nodeCopy(instr, kDs);
        w.dst[0].writeMask = 8;
        return constMove(ctx, &w, 256, 0, cursor);
    }
    return 1;
}

int iselTranslateLogp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // The same choice as in iselTranslateExpp. The four-part result for 10.0 is x = 3, y = 1.25, z
    // = about 3.32 and w = 1.
    if (scShaderKind(ctx) == SC_KIND_VERTEX && (ctx->version & 0xFFFF) >= 0x200 &&
        ctx->options->clientCode != 0x40000u)
        return iselTranslateLog(ctx, instr, cursor);
    const ULONG mask = instr->dst[0].writeMask;
    const ULONG a = scNewTempReg(ctx), b = scNewTempReg(ctx);
    IlInstr abs = tempCopy(instr, kDs, a, 1);
    splat(&abs.src[0], 3);
    abs.src[0].modifier = 11;
    if (!iselEmit(&abs, EU_FMOV, cursor))
        return 0;
    // The biased exponent field, unbiased.
    static const struct {
        ULONG word, value;
    } kExponent[3] = {{EU_SHRI, 23}, {EU_ANDI, 255}, {EU_ISUBI, 127}};
    // Shift, mask and subtraction on the bits of the absolute value. For 10.0, 0x41200000 >> 23 is
    // 130, the mask keeps 130, and 130 - 127 gives 3. The first step reads a, the later ones work
    // on b in place; a must stay unchanged for y and z.
    for (ULONG i = 0; i < 3; ++i) {
        IlInstr e = tempCopy(instr, kDss, b, 1);
        splatTemp(&e.src[0], i == 0 ? a : b, 0);
        setSrc(&e.src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
        for (ULONG &v : e.src[1].imm)
            v = kExponent[i].value;
        if (!iselEmitOp(&e, kExponent[i].word, cursor))
            return 0;
    }
    // The parts built from integer words drop the program's result modifier and shift.
    auto plain = [&](ULONG m, ULONG flags) {
        IlInstr c = nodeCopy(instr, flags);
        c.dst[0].writeMask = m;
        c.dst[0].resultMod = 0;
        c.dst[0].shift = 0;
        return c;
    };
    if (mask & 1) {
        IlInstr x = plain(1, kDs);
        // The signed flag is set on the node at the cursor before the conversion is emitted, so no
        // other word may come between the exponent steps and this one. The exponent can be
        // negative: 0.125 gives 124 - 127 = -3.
        splatTemp(&x.src[0], b, 0);
        (*cursor)->flags |= EU_F_SIGNED;
        if (!iselEmit(&x, EU_MOVITOF, cursor))
            return 0;
    }
    if (mask & 2) {
        // The mantissa bits with the exponent of 1.0: a value in [1, 2).
        IlInstr y = plain(2, kDss);
        splatTemp(&y.src[0], a, 0);
        const ULONG sel[4] = {0, 1, 0, 0};
        if (!iselBindConstantOperand(1, &y, 263, 0, sel, cursor, 0) || !iselEmitOp(&y, EU_AND, cursor))
            return 0;
        IlInstr o = plain(2, kDss);
        // Reads the masked bits back from the destination's y. OR with the bits of 1.0 then
        // supplies the exponent.
        readDest(&o.src[0], instr->dst[0], 0, 1, 0, 0);
        if (!bind(&o, 1, 256, 0, cursor) || !iselEmitOp(&o, EU_OR, cursor))
            return 0;
    }
    if (mask & 4) {
        IlInstr z = nodeCopy(instr, kDs);
        z.dst[0].writeMask = 4;
        splatTemp(&z.src[0], a, 0);
        if (!iselTranslateLog(ctx, &z, cursor))
            return 0;
    }
    if (mask & 8) {
        IlInstr w = nodeCopy(instr, kDs);
        w.dst[0].writeMask = 8;
        return constMove(ctx, &w, 256, 0, cursor);
    }
    return 1;
}

int iselTranslateBem(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // The stage's matrix lives in c226 + n; n names a texture stage.
    const ULONG n = instr->dst[0].reg;
    // Refused before anything is emitted. The accepted numbers 0 to 7 lead to c226 to c233.
    if (n >= 8)
        return 0;
    const ULONG matrix = 226 + n;
    const IlSource &s1 = instr->src[1];
    const ULONG t = scNewTempReg(ctx);
    IlInstr a = tempCopy(instr, kDss, t, 3);
    // The first column step: t.xy = s1.x * (m.x, m.y). The entries of the source's own swizzle are
    // used, so a swizzled source still works; setSrc does not take the slot, which is copied after
    // it.
    setSrc(&a.src[0], s1.type, s1.reg, s1.modifier, s1.select[0], s1.select[0], s1.select[0], s1.select[0]);
    a.src[0].slot = s1.slot;
    setSrc(&a.src[1], IL_REG_CONST, matrix, 0, 0, 1, 2, 3);
    if (!iselEmitOp(&a, EU_FMUL, cursor))
        return 0;
    // Adds s1.y * (m.z, m.w). For s1 = (2, 3) and the matrix (1, 0, 0.5, 1), t goes from (2, 0) to
    // (3.5, 3), and source 0 is added last.
    IlInstr b = tempCopy(instr, kDsss, t, 3);
    setSrc(&b.src[0], s1.type, s1.reg, s1.modifier, s1.select[1], s1.select[1], s1.select[1], s1.select[1]);
    b.src[0].slot = s1.slot;
    setSrc(&b.src[1], IL_REG_CONST, matrix, 0, 2, 3, 2, 3);
    setTemp(&b.src[2], t, 0, 1, 0, 0);
    if (!iselSplitByComponent(ctx, &b, cursor))
        return 0;
    IlInstr f = nodeCopy(instr, kDss);
    f.dst[0].writeMask &= 3;
    setTemp(&f.src[0], t, 0, 1, 0, 0);
    take(&f, 1, instr, 0);
    return iselEmitOp(&f, EU_FADD, cursor);
}

int iselExpandSinCos(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // With a as x squared, two polynomials run side by side in b: b.x becomes sin(x/2) / x and b.y
    // cos(x/2). The double-angle formulas then give both results. For x = pi / 2 both halves are
    // about 0.707, so 2 * sin * cos gives a sine of 1 and 1 - 2 * 0.5 a cosine of 0.
    const bool vector = iselVector(instr);
    const ULONG major = iselMajor(ctx);
    const ULONG all[4] = {0, 1, 2, 3};
    // A missing series constant is added to the node itself, so the caller's instr is changed. The
    // operand flag must be set as well, because it is what marks the source as present.
    if (!(instr->operandFlags & IL_OPF_SRC(1))) {
        instr->operandFlags |= IL_OPF_SRC(1);
        if (!iselBindConstantOperand(1, instr, 259, 0, all, cursor, 0))
            return 0;
        if ((!vector || major >= 4) && iselSourceToTemp(ctx, instr, 1, cursor) < 0)
            return 0;
    }
    if (!(instr->operandFlags & IL_OPF_SRC(2))) {
        instr->operandFlags |= IL_OPF_SRC(2);
        if (!iselBindConstantOperand(2, instr, 260, 0, all, cursor, 0))
            return 0;
        if (!vector && iselSourceToTemp(ctx, instr, 2, cursor) < 0)
            return 0;
    }
    const ULONG a = scNewTempReg(ctx), b = scNewTempReg(ctx);
    const IlSource &S = instr->src[1], &C = instr->src[2];
    auto series = [&](IlSource *s, const IlSource &from, ULONG x, ULONG y) {
        *s = from;
        // Picks components through the constant's own swizzle: entry y goes to the second
        // component and entry x to all others. series(s, S, 3, 2) thus gives the fourth entry of S
        // to b.x and the third to b.y.
        s->select[0] = from.select[x];
        s->select[1] = from.select[y];
        s->select[2] = from.select[x];
        s->select[3] = from.select[x];
    };
    // B (mask) = B times A.x plus the series constants.
    auto mad = [&](ULONG mask, const IlSource &k, ULONG x, ULONG y) {
        IlInstr c = tempCopy(instr, kDsss, b, mask);
        setTemp(&c.src[0], b, 0, 1, 0, 0);
        splatTemp(&c.src[1], a, 0);
        series(&c.src[2], k, x, y);
        // The relative address is chosen by comparing addresses, so mad has to be called with S or
        // C themselves. A copy of S would get the address of source 2.
        c.srcAddr[2] = instr->srcAddr[&k == &S ? 1 : 2];
        return iselSplitByComponent(ctx, &c, cursor);
    };
    IlInstr sq = tempCopy(instr, kDss, a, 1);
    take(&sq, 1, instr, 0);
    if (!iselEmitOp(&sq, EU_FMUL, cursor))
        return 0;
    if (major <= 3) {
        IlInstr c = tempCopy(instr, kDsss, b, 3);
        splatTemp(&c.src[0], a, 0);
        series(&c.src[1], S, 0, 1);
        series(&c.src[2], S, 3, 2);
        if (!iselSplitByComponent(ctx, &c, cursor) || !mad(3, C, 0, 1))
            return 0;
    } else {
        // From major version 4 on the two halves start separately, since the cosine half gets one
        // more leading coefficient, constant 262 component 3. Its additional step with S entry 2
        // brings it level with the sine half, and from there both go on together.
        IlInstr c = tempCopy(instr, kDsss, b, 2);
        splatTemp(&c.src[0], a, 0);
        series(&c.src[2], S, 1, 1);
        if (!bind(&c, 1, 262, 3, cursor) || !iselSplitByComponent(ctx, &c, cursor))
            return 0;
        IlInstr e = tempCopy(instr, kDsss, b, 1);
        splatTemp(&e.src[0], a, 0);
        series(&e.src[1], S, 0, 0);
        series(&e.src[2], S, 3, 3);
        if (!iselSplitByComponent(ctx, &e, cursor) || !mad(2, S, 2, 2) || !mad(3, C, 0, 1))
            return 0;
    }
    // The last step adds the leading terms, one half for b.x and one for b.y, which completes the
    // polynomials.
    if (!mad(3, C, 3, 2))
        return 0;
    IlInstr bx = tempCopy(instr, kDss, b, 1);
    splatTemp(&bx.src[0], b, 0);
    // The last use of the angle. It multiplies b.x up to sin(x/2), and the entry of the fourth
    // component is the one read.
    take(&bx, 1, instr, 0);
    bx.src[1].select[0] = bx.src[1].select[3];
    if (!iselEmitOp(&bx, EU_FMUL, cursor))
        return 0;
    // Multiplying both halves by sin(x/2) leaves its square in a.x and the product of sine and
    // cosine in a.y. The next step doubles them by adding a to itself.
    IlInstr ab = tempCopy(instr, kDss, a, 3);
    setTemp(&ab.src[0], b, 0, 1, 0, 0);
    splatTemp(&ab.src[1], b, 0);
    if (!iselEmitOp(&ab, EU_FMUL, cursor))
        return 0;
    IlInstr twice = nodeCopy(instr, kDss);
    twice.dst[0].writeMask &= 3;
    setTemp(&twice.src[0], a, 0, 1, 0, 0);
    setTemp(&twice.src[1], a, 0, 1, 0, 0);
    if (!iselEmitOp(&twice, EU_FADD, cursor))
        return 0;
    if (!(instr->dst[0].writeMask & 1))
        return 1;
    // cos x = 1 - 2 sin squared of x / 2.
    IlInstr cosine = nodeCopy(instr, kDss);
    cosine.dst[0].writeMask = 1;
    // The destination's x holds twice the squared sine at this point, so it is read back negated
    // and added to one. Without x in the mask the sine was the only result and the function has
    // already returned.
    readDest(&cosine.src[0], instr->dst[0], 0, 0, 0, 0, 1);
    series(&cosine.src[1], C, 2, 2);
    cosine.srcAddr[1] = instr->srcAddr[2];
    return iselEmitOp(&cosine, EU_FADD, cursor);
}

int iselTranslateSinCos(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandSinCos(ctx, instr, cursor);
}
int iselTranslateSin(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return reducedSinCos(ctx, instr, cursor, true);
}
int iselTranslateCos(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return reducedSinCos(ctx, instr, cursor, false);
}

// Forms two rearranged copies of the source with DEALI and subtracts the second from the first.
// axis and fine choose the pair of patterns. The shader flag is set before the first emission and
// stays set even if one fails.
int iselTranslateDerivative(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG axis, ULONG fine)
{
    ctx->shaderFlags |= 0x8u;
    static const ULONG kPatterns[2][2][2] = {{{0x55, 0x00}, {0xAA, 0x00}}, {{0xF5, 0xA0}, {0xEE, 0x44}}};
    const ULONG *patterns = kPatterns[fine ? 1 : 0][axis ? 1 : 0];
    const ULONG t[2] = {scNewTempReg(ctx), scNewTempReg(ctx)};
    const ULONG type = instr->src[0].type;
    // A source of one of the constant kinds is moved to a temporary before the two DEALI words
    // read it.
    if ((type == IL_REG_CONST || type == IL_REG_CONSTANT_BUFFER || type == IL_REG_IMMEDIATE_CB) &&
        iselSourceToTemp(ctx, instr, 0, cursor) < 0)
        return 0;
    for (ULONG i = 0; i < 2; ++i) {
        IlInstr c = tempCopy(instr, kDss, t[i], instr->dst[0].writeMask);
        setSrc(&c.src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
        for (ULONG &v : c.src[1].imm)
            v = patterns[i];
        if (!iselEmitOp(&c, EU_DEALI, cursor))
            return 0;
    }
    IlInstr f = nodeCopy(instr, kDss);
    setTemp(&f.src[0], t[0], 0, 1, 2, 3);
    // The final 1 negates the second copy, which makes the FADD a difference.
    setTemp(&f.src[1], t[1], 0, 1, 2, 3, 1);
    if (!iselEmitOp(&f, EU_FADD, cursor))
        return 0;
    // With a result modifier the destination is read back and moved once more under that modifier;
    // without one the difference is final.
    if (instr->dst[0].resultMod == 0)
        return 1;
    IlInstr m = nodeCopy(instr, kDs);
    readDest(&m.src[0], instr->dst[0], 0, 1, 2, 3);
    return iselEmit(&m, EU_FMOV, cursor);
}

int iselTranslateDsx(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateDerivative(ctx, instr, cursor, 0, 0);
}
int iselTranslateDsy(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateDerivative(ctx, instr, cursor, 1, 0);
}
// The same axes as Dsx and Dsy, with the fine patterns.
int iselTranslateDerivRtx(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateDerivative(ctx, instr, cursor, 0, 1);
}
int iselTranslateDerivRty(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateDerivative(ctx, instr, cursor, 1, 1);
}

int iselTranslateNrm(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Length squared, reciprocal square root and scaled source, with the scalar kept in t.x. (3,
    // 0, 4) gives 25, then 0.2, then (0.6, 0, 0.8). The destination is written only by the last
    // word, so it may be the source's register.
    const ULONG t = scNewTempReg(ctx);
    IlInstr dot = tempCopy(instr, kDss, t, 1);
    take(&dot, 1, instr, 0);
    if (!iselExpandDot(ctx, &dot, cursor, 8))
        return 0;
    IlInstr r = tempCopy(instr, kDs, t, 1);
    splatTemp(&r.src[0], t, 0);
    if (!iselTranslateRsq(ctx, &r, cursor))
        return 0;
    IlInstr f = nodeCopy(instr, kDss);
    splatTemp(&f.src[1], t, 0);
    return iselEmitOp(&f, EU_FMUL, cursor);
}

int iselTranslateDst(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Builds (1, s0.y * s1.y, s0.z, s1.w), emitting a word only for the components in the mask. An
    // empty mask emits nothing and still succeeds.
    const ULONG mask = instr->dst[0].writeMask;
    auto part = [&](ULONG m, ULONG flags) {
        IlInstr c = nodeCopy(instr, flags);
        c.dst[0].writeMask = m;
        c.dst[0].shift = 0;
        return c;
    };
    if (mask & 1) {
        IlInstr x = part(1, kDs);
        if (!constMove(ctx, &x, 256, 0, cursor))
            return 0;
    }
    if (mask & 2) {
        IlInstr y = part(2, kDss);
        if (!iselEmitOp(&y, EU_FMUL, cursor))
            return 0;
    }
    if (mask & 4) {
        IlInstr z = part(4, kDs);
        if (!iselTranslateMov(ctx, &z, cursor))
            return 0;
    }
    if (mask & 8) {
        IlInstr w = part(8, kDs);
        // The fourth component comes from the second source, which therefore has to take the place
        // of the first one for the MOV.
        take(&w, 0, instr, 1);
        return iselTranslateMov(ctx, &w, cursor);
    }
    return 1;
}

int iselTranslateLit(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return litForm(ctx, instr, cursor, 1);
}
int iselTranslateLitGe(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return litForm(ctx, instr, cursor, 3);
}

int iselTranslateLrp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Computes s0 * (s1 - s2) + s2, which needs one addition and one multiply-add. For s0 = 0.25,
    // s1 = 8 and s2 = 4 the difference is 4 and the result 4 * 0.25 + 4 = 5.
    const ULONG t = scNewTempReg(ctx);
    IlInstr d = tempCopy(instr, kDss, t, instr->dst[0].writeMask);
    take(&d, 0, instr, 2);
    d.src[0].modifier = iselNegateModifier(d.src[0].modifier);
    take(&d, 1, instr, 1);
    if (!iselEmitOp(&d, EU_FADD, cursor))
        return 0;
    // Source 2 stays in its place as the addend; only the two factors are replaced.
    IlInstr m = nodeCopy(instr, kDsss);
    setTemp(&m.src[0], t, 0, 1, 2, 3);
    take(&m, 1, instr, 0);
    return iselSplitByComponent(ctx, &m, cursor);
}

int iselTranslatePow(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Computes 2 to the power of s1 * log2(s0), all in one temporary: 4 to the 1.5 gives 2, then
    // 3, then 8. Up to major version 3 this is one scalar in t.x, which every read replicates;
    // from version 4 on the four components are computed each for itself.
    const ULONG t = scNewTempReg(ctx);
    const bool whole = iselMajor(ctx) >= 4;
    const ULONG mask = whole ? 0xF : 1;
    const ULONG c0 = 0, c1 = whole ? 1 : 0, c2 = whole ? 2 : 0, c3 = whole ? 3 : 0;
    IlInstr l = tempCopy(instr, kDs, t, mask);
    if (!iselTranslateLog(ctx, &l, cursor))
        return 0;
    IlInstr m = tempCopy(instr, kDss, t, mask);
    setTemp(&m.src[0], t, c0, c1, c2, c3);
    if (!iselEmitOp(&m, EU_FMUL, cursor))
        return 0;
    IlInstr e = tempCopy(instr, kDs, t, mask);
    setTemp(&e.src[0], t, c0, c1, c2, c3);
    if (!iselTranslateExp(ctx, &e, cursor))
        return 0;
    IlInstr f = nodeCopy(instr, kDs);
    // The destination is written only here, so both sources stay readable through the earlier
    // steps.
    setTemp(&f.src[0], t, c0, c1, c2, c3);
    return iselTranslateMov(ctx, &f, cursor);
}

int iselTranslateCrs(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // A destination that is also a source is computed aside first: the
    // products read components the first writes would change.
    const bool aside = destIsSource(instr, 2);
    const ULONG t = aside ? scNewTempReg(ctx) : 0;
    const ULONG mask = instr->dst[0].writeMask;
    // Both products must go to the same register, since the second step reads the first product
    // back from it.
    auto into = [&](ULONG flags) { return aside ? tempCopy(instr, flags, t, mask) : nodeCopy(instr, flags); };
    // The first product is s0.yzx * s1.zxy and the second step subtracts s0.zxy * s1.yzx. For (1,
    // 0, 0) and (0, 1, 0) the first gives (0, 0, 1), the second subtracts zero, and the result is
    // (0, 0, 1).
    IlInstr a = into(kDss);
    a.dst[0].resultMod = 0;
    a.dst[0].shift = 0;
    const IlSource s0 = instr->src[0], s1 = instr->src[1];
    // setSrc receives only type, register, modifier and swizzle, so the slot and the flags are
    // copied by hand. The swizzle is absolute and does not go through the source's own.
    setSrc(&a.src[0], s0.type, s0.reg, s0.modifier, 1, 2, 0, 3);
    a.src[0].slot = s0.slot;
    a.src[0].flags = s0.flags;
    setSrc(&a.src[1], s1.type, s1.reg, s1.modifier, 2, 0, 1, 3);
    a.src[1].slot = s1.slot;
    a.src[1].flags = s1.flags;
    if (!iselEmitOp(&a, EU_FMUL, cursor))
        return 0;
    IlInstr b = into(kDsss);
    // Copying the operand from the first step keeps its slot and flags; only the first three
    // swizzle entries have to change.
    b.src[0] = a.src[0];
    b.src[0].select[0] = 2;
    b.src[0].select[1] = 0;
    b.src[0].select[2] = 1;
    b.src[1] = a.src[1];
    // The negation turns the multiply-add into a subtraction of the second product.
    b.src[1].modifier = iselNegateModifier(s1.modifier);
    b.src[1].select[0] = 1;
    b.src[1].select[1] = 2;
    b.src[1].select[2] = 0;
    readDest(&b.src[2], a.dst[0], 0, 1, 2, 3);
    if (!iselSplitByComponent(ctx, &b, cursor))
        return 0;
    if (!aside)
        return 1;
    IlInstr m = nodeCopy(instr, kDs);
    setTemp(&m.src[0], t, 0, 1, 2, 3);
    return iselTranslateMov(ctx, &m, cursor);
}

int iselTranslateSetLess(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // The same expansion as iselTranslateSlt, reached from a different opcode.
    return iselExpandCompareSet(ctx, instr, cursor, 4);
}
