// Translations of the SM4 integer, bitwise, conversion and comparison
// instructions and of DIV, SQRT, DP2 and MOVC: single EU words where the EU
// has one, fixed expansions where it has none (the all-ones comparisons,
// INEG, NOT); the integer source modifiers and the immediate folding of
// their checks. Every expansion stops at the first emission that fails and
// returns 0.
#include "compiler/isel/il_build.h"
#include "compiler/isel/isel.h"
#include "compiler/isel/translate.h"

namespace
{

using namespace iselb;

bool immediate(const IlSource &s)
{
    return s.type == IL_REG_IMMEDIATE32;
}

// The EU has one word for the signed and the unsigned form of an operation and tells them apart by
// EU_F_SIGNED. The flag goes on the node at the cursor before the emit call, because that is the
// node the next emission fills.
int emitSigned(IlInstr *c, ULONG word, EuInstr **cursor, bool twoSources)
{
    (*cursor)->flags |= EU_F_SIGNED;
    return twoSources ? iselEmitOp(c, word, cursor) : iselEmit(c, word, cursor);
}

// The components source k reads for the written ones.
ULONG readComponents(const IlInstr *instr, ULONG k)
{
    ULONG mask = 0;
    // Selectors map written components to read ones. With x and y written through selectors z, z
    // the result is 4, so only z has to be computed by a caller that prepares the source.
    for (ULONG c = 0; c < 4; ++c)
        if (instr->dst[0].writeMask & (1u << c))
            mask |= 1u << (instr->src[k].select[c] & 3);
    return mask;
}

// t = 0 - (the value c's source 1 reads), c's sources legalised first.
int subtractFromZero(ScContext *ctx, IlInstr *c, EuInstr **cursor, bool mark)
{
    const ULONG all[4] = {0, 1, 2, 3};
    // Source 0 receives the zero, so the caller must have put its value in source 1. Both calls
    // are handed the cursor, which is why the signed mark waits until they are done and lands on
    // the ISUB.
    if (!iselBindConstantOperand(0, c, 266, 0, all, cursor, 0) || !iselPrepareSources(ctx, c, cursor))
        return 0;
    if (mark)
        (*cursor)->flags |= EU_F_SIGNED;
    return iselEmitOp(c, EU_ISUB, cursor);
}

// An immediate source holding the word in all four components.
void wordsOf(IlSource *s, ULONG word)
{
    setSrc(s, IL_REG_IMMEDIATE32, 0, 0, 0, 1, 2, 3);
    for (ULONG &v : s->imm)
        v = word;
}

// The scratch predicate (the node's mask) = a against the word (or, with
// self, against a itself), a float compare.
int compareWith(const IlInstr *instr, const IlSource &a, ULONG word, ULONG code, EuInstr **cursor, bool self = false)
{
    IlInstr p = nodeCopy(instr, kDss);
    predicateDest(&p.dst[0], instr->dst[0].writeMask);
    p.src[0] = a;
    if (self) {
        p.src[1] = a;
        // Source 1 now names the register of source 0, so it needs that source's address operand
        // too; the node copy still carries the one of the old source 1.
        p.srcAddr[1] = p.srcAddr[0];
    } else {
        wordsOf(&p.src[1], word);
    }
    p.control = code;
    return iselEmitOp(&p, EU_FCMP, cursor);
}

// c's destination = a (temporary *a, else the word) where the scratch
// predicate holds, else temporary b (0: the word 0).
int selectInto(IlInstr *c, const ULONG *a, ULONG word, ULONG b, EuInstr **cursor)
{
    // SEL takes source 0 where the predicate holds and source 1 elsewhere. The form hangs on a
    // alone: with a given the pair is (temporary *a, 0) and word and b are ignored; without it the
    // pair is (word, temporary b).
    c->operandFlags = kDsss;
    if (a != nullptr)
        setTemp(&c->src[0], *a, 0, 1, 2, 3);
    else
        wordsOf(&c->src[0], word);
    if (a != nullptr)
        wordsOf(&c->src[1], 0);
    else
        setTemp(&c->src[1], b, 0, 1, 2, 3);
    setSrc(&c->src[2], IL_REG_PREDICATE, kScratchPredicate, 0, 0, 1, 2, 3);
    return iselEmitOp3(c, EU_SEL, cursor);
}

} // namespace

// The value must be in source 1 and the destination must be a temporary that the value does not
// read, since the value is read again after t is written. For x = -5, t becomes 5, the test x < 0
// holds and SEL keeps t; for x = 7, t becomes -7 and SEL takes x. 0x80000000 negates to itself and
// stays as it is.
int iselIntAbs(ScContext *ctx, IlInstr *copy, EuInstr **cursor)
{
    // copy: destination t, source 1 the value. t = 0 - x, then x where x >= 0.
    const ULONG t = copy->dst[0].reg;
    const ULONG mask = copy->dst[0].writeMask;
    if (!subtractFromZero(ctx, copy, cursor, true))
        return 0;
    // Copied only after the subtraction, so the compare and the select both start from source 1 as
    // it was legalised there.
    IlInstr p = *copy;
    predicateDest(&p.dst[0], mask);
    take(&p, 0, copy, 1);
    setSrc(&p.src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
    // Code 4 is less-than, so the predicate marks the negative components, those where the negated
    // value in t is the one to keep.
    p.control = 4;
    (*cursor)->flags |= EU_F_SIGNED;
    if (!iselEmitOp(&p, EU_ICMPI, cursor))
        return 0;
    IlInstr s = *copy;
    s.operandFlags = kDsss;
    take(&s, 1, copy, 1);
    setTemp(&s.src[0], t, 0, 1, 2, 3);
    setSrc(&s.src[2], IL_REG_PREDICATE, kScratchPredicate, 0, 0, 1, 2, 3);
    return iselEmitOp3(&s, EU_SEL, cursor);
}

int iselIntNegAbs(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG k, ULONG mark)
{
    IlSource &s = instr->src[k];
    const ULONG m = s.modifier;
    // An absent source or one without these modifiers needs no work, and that counts as success.
    if (!(instr->operandFlags & IL_OPF_SRC(k)) || (m != 1 && m != 11 && m != 12))
        return 1;
    const ULONG mask = readComponents(instr, k);
    const ULONG t = scNewTempReg(ctx);
    IlInstr c = tempCopy(instr, kDss, t, mask);
    c.pred.flags = 0;
    // t holds the register's components, modified; the source keeps its selectors.
    take(&c, 1, instr, k);
    // The expansion applies the modifier itself; left on the operand it would take effect a second
    // time.
    c.src[1].modifier = 0;
    c.src[1].usage = 0;
    for (ULONG j = 0; j < 4; ++j)
        c.src[1].select[j] = j;
    // mark matters only for the plain subtractions; iselIntAbs sets the signed flag itself because
    // its compare with zero depends on it.
    const int ok = m == 1 ? subtractFromZero(ctx, &c, cursor, mark != 0) : iselIntAbs(ctx, &c, cursor);
    if (!ok)
        return 0;
    const ULONG sel[4] = {s.select[0], s.select[1], s.select[2], s.select[3]};
    setTemp(&s, t, sel[0], sel[1], sel[2], sel[3]);
    // The address operand belonged to the register just replaced, and c already took its copy. The
    // temporary is addressed directly.
    instr->srcAddr[k] = IlSource{};
    if (m != 12)
        return 1;
    // The negated absolute value: 0 - |x|.
    const ULONG n = scNewTempReg(ctx);
    IlInstr neg = tempCopy(instr, kDss, n, mask);
    neg.pred.flags = 0;
    setTemp(&neg.src[1], t, 0, 1, 2, 3);
    if (!subtractFromZero(ctx, &neg, cursor, mark != 0))
        return 0;
    setTemp(&s, n, sel[0], sel[1], sel[2], sel[3]);
    return 1;
}

// Tries to leave a single 16-bit immediate in source 1, and returns source 1 whether or not that
// worked; IL_USE_IMMEDIATE_OK marks success. Modifiers are not looked at, so the check handlers
// here legalise first, which turns a negated immediate into a temporary that no longer qualifies.
// Pass swap only for operations whose operands commute.
const IlSource *iselFoldImmediatePair(IlInstr *instr, ULONG swap, ULONG isSigned)
{
    auto single = [&](const IlSource &s, ULONG *value) {
        if (!immediate(s))
            return false;
        bool first = true;
        ULONG v = 0;
        for (ULONG c = 0; c < 4; ++c) {
            // Only written components have to agree: words 5, 5, 9, 0 under mask xy fold to 5.
            if (!(instr->dst[0].writeMask & (1u << c)))
                continue;
            const ULONG w = s.imm[s.select[c] & 3];
            if (!first && w != v)
                return false;
            v = w;
            first = false;
        }
        const LONG sv = static_cast<LONG>(v);
        // The range depends on the signedness: 0xFFFFFFFF is -1 and fits when signed but not when
        // unsigned, while 0xFFFF fits only when unsigned. If first is still set, no component is
        // written and there is no value to fold.
        if (first || (isSigned ? sv < -0x8000 || sv > 0x7FFF : v > 0xFFFF))
            return false;
        *value = v;
        return true;
    };
    ULONG v0 = 0, v1 = 0;
    const bool q0 = single(instr->src[0], &v0), q1 = single(instr->src[1], &v1);
    // The operands trade places only when source 1 does not qualify and source 0 does, and the
    // address operands travel with them. When both qualify, source 1 is folded and source 0 stays
    // an immediate.
    if (!q1 && q0 && swap) {
        const IlSource s = instr->src[0], a = instr->srcAddr[0];
        instr->src[0] = instr->src[1];
        instr->srcAddr[0] = instr->srcAddr[1];
        instr->src[1] = s;
        instr->srcAddr[1] = a;
        v1 = v0;
    } else if (!q1) {
        return &instr->src[1];
    }
    IlSource &s = instr->src[1];
    for (ULONG c = 0; c < 4; ++c) {
        s.imm[c] = v1;
        s.select[c] = 0;
    }
    s.modifier = 0;
    s.usage |= IL_USE_IMMEDIATE_OK;
    return &s;
}

// ---- Check handlers --------------------------------------------------------

namespace
{

// Runs before any folding, so the later steps see sources free of the three integer modifiers.
// Absent sources pass through unchanged.
int legalise(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG sources, ULONG mark)
{
    for (ULONG k = 0; k < sources; ++k)
        if (!iselIntNegAbs(ctx, instr, cursor, k, mark))
            return 0;
    return 1;
}

int shiftCheck(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG mark)
{
    if (!legalise(ctx, instr, cursor, 2, mark))
        return 0;
    IlSource &count = instr->src[1];
    if (immediate(count)) {
        ULONG picked[4];
        // Only the low five bits of a shift count matter, so 33 becomes 1. Counts 1 and 33
        // therefore agree and can still fold, and the 16-bit range test cannot fail. The words are
        // gathered first because the selectors refer to the old positions, which the next loop
        // overwrites.
        for (ULONG c = 0; c < 4; ++c)
            picked[c] = count.imm[count.select[c] & 3] & 31;
        for (ULONG c = 0; c < 4; ++c) {
            count.imm[c] = picked[c];
            count.select[c] = c;
        }
    }
    // A shift does not commute, so swapping is off. A count that cannot be folded is no error, and
    // the result is ignored.
    iselFoldImmediatePair(instr, 0, 0);
    return 1;
}

} // namespace

int ilCheckShiftSigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return shiftCheck(ctx, instr, cursor, 1);
}
int ilCheckShiftUnsigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return shiftCheck(ctx, instr, cursor, 0);
}
int ilCheckNot(ScContext *, IlInstr *instr, EuInstr **)
{
    setSrc(&instr->src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
    instr->srcAddr[1] = IlSource{};
    return 1;
}
int ilCheckOneSigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return legalise(ctx, instr, cursor, 1, 1);
}
int ilCheckImad(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return legalise(ctx, instr, cursor, 3, 1);
}
int ilCheckUnsignedMinMax(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!legalise(ctx, instr, cursor, 2, 1))
        return 0;
    // Min and max commute, so an immediate may move over from source 0. The unsigned range keeps
    // words up to 0xFFFF, which a signed fold would refuse.
    iselFoldImmediatePair(instr, 1, 0);
    return 1;
}
int ilCheckSignedAddMinMax(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!legalise(ctx, instr, cursor, 2, 1))
        return 0;
    // The signed range lets small negative words such as -1 fold, which the unsigned range would
    // refuse.
    iselFoldImmediatePair(instr, 1, 1);
    return 1;
}
int ilCheckTwoSigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return legalise(ctx, instr, cursor, 2, 1);
}
int ilCheckTwoUnsigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return legalise(ctx, instr, cursor, 2, 0);
}

// ---- Translations -----------------------------------------------------------

// The EU's conversion gives 0x80000000 for NaN and for values outside its
// range; FTOI and FTOU saturate: NaN (and, unsigned, a negative value) gives
// 0, a value past the range its end. The result is built in t: the
// destination itself when it is a temporary no source names, else a fresh
// one.
ULONG conversionTemp(ScContext *ctx, const IlInstr *instr)
{
    const IlDest &d = instr->dst[0];
    // FTOI reads its source again for the compares after t has been written, so t must not be the
    // source's register. A destination with relative addressing or a result modifier is also unfit
    // for the intermediate values.
    if (d.type == IL_REG_TEMP && !d.relative && d.resultMod == 0 && d.slot == 0 && !destIsSource(instr, 1) &&
        !(instr->src[0].flags & 6u))
        return d.reg;
    return scNewTempReg(ctx);
}
int iselTranslateFtoi(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = conversionTemp(ctx, instr);
    IlInstr c = tempCopy(instr, kDs, t, instr->dst[0].writeMask);
    (*cursor)->flags |= EU_F_SIGNED;
    // 0x4F000000 is 2^31 as a float and code 3 is greater-or-equal. For x = 3e9 the conversion
    // gives 0x80000000 and the select replaces it with 0x7FFFFFFF. Below the range no fix is
    // needed, as 0x80000000 is already the lowest signed value.
    if (!iselEmit(&c, EU_MOVFTOI, cursor) || !compareWith(instr, instr->src[0], 0x4F000000u, 3, cursor))
        return 0;
    IlInstr high = tempCopy(instr, kDsss, t, instr->dst[0].writeMask);
    if (!selectInto(&high, nullptr, 0x7FFFFFFFu, t, cursor))
        return 0;
    // x == x holds for every value but NaN.
    if (!compareWith(instr, instr->src[0], 0, 2, cursor, true))
        return 0;
    // Only this last select writes through the instruction's own destination and predicate. A NaN
    // fails x == x and gets 0 here in place of the 0x80000000 in t.
    IlInstr last = nodeCopy(instr, kDsss);
    return selectInto(&last, &t, 0, 0, cursor);
}
int iselTranslateFtou(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = conversionTemp(ctx, instr);
    // MAX gives its second operand for a NaN first one.
    IlInstr m = tempCopy(instr, kDss, t, instr->dst[0].writeMask);
    wordsOf(&m.src[1], 0);
    IlSource tv{};
    setTemp(&tv, t, 0, 1, 2, 3);
    // The compare with 2^32 (0x4F800000) has to come before the conversion, which overwrites the
    // clamped float in t. For x = 5e9 the predicate is set here and the final select gives
    // 0xFFFFFFFF; x = -3 was already raised to 0.
    if (!iselEmitOp(&m, EU_MAX, cursor) || !compareWith(instr, tv, 0x4F800000u, 3, cursor))
        return 0;
    IlInstr c = tempCopy(instr, kDs, t, instr->dst[0].writeMask);
    c.src[0] = tv;
    if (!iselEmit(&c, EU_MOVFTOI, cursor))
        return 0;
    IlInstr last = nodeCopy(instr, kDsss);
    return selectInto(&last, nullptr, 0xFFFFFFFFu, t, cursor);
}
int iselTranslateItof(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return emitSigned(instr, EU_MOVITOF, cursor, false);
}
int iselTranslateUtof(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmit(instr, EU_MOVITOF, cursor);
}
int iselTranslateRoundNe(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmit(instr, EU_ROUND_NE, cursor);
}
int iselTranslateRoundNi(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmit(instr, EU_ROUND_NI, cursor);
}
int iselTranslateRoundPi(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmit(instr, EU_ROUND_PI, cursor);
}
int iselTranslateRoundZ(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmit(instr, EU_ROUND_Z, cursor);
}
int iselTranslateIadd(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    // The check handler moves a foldable immediate to source 1, so that is the only place tested
    // for the immediate form.
    return emitSigned(instr, immediate(instr->src[1]) ? EU_IADDI : EU_IADD, cursor, true);
}
int iselTranslateIshl(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // No signed flag: a left shift gives the same bits for signed and unsigned values.
    return iselEmitOpConstSafe(ctx, instr, cursor, immediate(instr->src[1]) ? EU_SHLI : EU_SHL);
}
int iselTranslateIshr(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    // The flag makes this shift copy the sign bit: 0x80000000 shifted by 4 gives 0xF8000000, where
    // USHR gives 0x08000000.
    return emitSigned(instr, immediate(instr->src[1]) ? EU_SHRI : EU_SHR, cursor, true);
}
int iselTranslateUshr(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOpConstSafe(ctx, instr, cursor, immediate(instr->src[1]) ? EU_SHRI : EU_SHR);
}
int iselTranslateImax(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return emitSigned(instr, immediate(instr->src[1]) ? EU_IMAXI : EU_IMAX, cursor, true);
}
int iselTranslateImin(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return emitSigned(instr, immediate(instr->src[1]) ? EU_IMINI : EU_IMIN, cursor, true);
}
int iselTranslateUmax(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Unflagged, IMAX compares unsigned: of 0xFFFFFFFF and 1 it gives 0xFFFFFFFF, while the signed
    // form gives 1.
    return iselEmitOpConstSafe(ctx, instr, cursor, immediate(instr->src[1]) ? EU_IMAXI : EU_IMAX);
}
int iselTranslateUmin(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOpConstSafe(ctx, instr, cursor, immediate(instr->src[1]) ? EU_IMINI : EU_IMIN);
}
int iselTranslateXor(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    return iselEmitOp(instr, EU_XOR, cursor);
}

int iselTranslateNot(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = nodeCopy(instr, kDss);
    // NOR of a value with itself is its complement, so both sources read x: 0x0000000F gives
    // 0xFFFFFFF0.
    take(&c, 1, instr, 0);
    return iselEmitOp(&c, EU_NOR, cursor);
}

int iselTranslateIneg(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = nodeCopy(instr, kDss);
    // The value moves to source 1 because the zero takes source 0, the side ISUB subtracts from: 5
    // gives 0xFFFFFFFB.
    take(&c, 1, instr, 0);
    const ULONG all[4] = {0, 1, 2, 3};
    if (!iselBindConstantOperand(0, &c, 266, 0, all, cursor, 0))
        return 0;
    return emitSigned(&c, EU_ISUB, cursor, true);
}

// a / b is emitted as a * (1 / b), so 6 / 4 is 6 * 0.25. The reciprocal goes to a fresh temporary,
// which leaves a intact even when the destination is one of the sources.
int iselTranslateDiv(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = scNewTempReg(ctx);
    // Only the components the product reads: the others may read registers
    // the program never wrote.
    IlInstr r = tempCopy(instr, kDs, t, instr->dst[0].writeMask);
    take(&r, 0, instr, 1);
    if (!iselTranslateRcp(ctx, &r, cursor))
        return 0;
    IlInstr m = nodeCopy(instr, kDss);
    setTemp(&m.src[1], t, 0, 1, 2, 3);
    return iselEmitOp(&m, EU_FMUL, cursor);
}

int iselTranslateSqrt(ScContext *, IlInstr *instr, EuInstr **cursor)
{
    IlInstr r = nodeCopy(instr, kDs);
    // The destination holds 1/sqrt(x) between the two steps, so its modifier and shift must wait
    // for the RCP. For x = 0.25 the RSQ gives 2 and the RCP 0.5; a clamp to 1 on the first step
    // would make the result 1.
    r.dst[0].resultMod = 0;
    r.dst[0].shift = 0;
    if (!iselEmit(&r, EU_RSQ, cursor))
        return 0;
    IlInstr c = nodeCopy(instr, kDs);
    readDest(&c.src[0], instr->dst[0], 0, 1, 2, 3);
    return iselEmit(&c, EU_RCP, cursor);
}

int iselTranslateDp2(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandDot(ctx, instr, cursor, IL_OP_SM4_DP2);
}

// True gives component 3 of constant 263, which the unsigned divide uses as all ones, and false
// gives component 2, the zero of IMUL. The wrappers below pass 2 for equal, 3 for
// greater-or-equal, 4 for less and 5 for not equal.
int iselTranslateComparison(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG code)
{
    return iselExpandCompareValue(ctx, instr, cursor, code, 263, 3, 263, 2, true);
}

int iselTranslateEq(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateComparison(ctx, instr, cursor, 2);
}
int iselTranslateGe(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateComparison(ctx, instr, cursor, 3);
}
int iselTranslateLt(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateComparison(ctx, instr, cursor, 4);
}
int iselTranslateNe(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateComparison(ctx, instr, cursor, 5);
}

// Here the caller chooses the constant given where the comparison holds. Mind the order: component
// comes before constant in this signature but after it in the call below.
int iselEmitCompareSelect(IlInstr *instr, ScContext *ctx, EuInstr **cursor, ULONG component, ULONG code,
                          ULONG constant)
{
    return iselExpandCompareValue(ctx, instr, cursor, code, constant, component, 258, 2, false);
}

// SM4's MOVC takes source 1 where source 0 is nonzero and source 2 elsewhere; the shared
// compare-and-select expansion does all the work.
int iselTranslateMovc(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandCompareSelect(ctx, instr, cursor, 0, 5, 1);
}
