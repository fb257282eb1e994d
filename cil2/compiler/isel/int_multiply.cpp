// The integer multiply and divide expansions: 32 x 32-bit products from the
// four 16 x 16-bit partial products with integer adds and shifts (UMUL,
// IMUL with its sign corrections, UMAD, IMAD), and unsigned division from a
// float reciprocal with integer corrections (UDIV, the sign-magnitude
// division of opcode 0x2A3). Every expansion stops at the first emission
// that fails and returns 0.
//
// Vertex and pixel shaders run the carry pairs (an IADD and the IADDC that
// adds its carry) component by component; geometry shaders once over the
// whole mask.
#include "compiler/isel/il_build.h"
#include "compiler/isel/isel.h"
#include "compiler/isel/translate.h"

#include "compiler/core/pool.h"

namespace
{

using namespace iselb;

IlSource temp(ULONG t)
{
    IlSource s{};
    setTemp(&s, t, 0, 1, 2, 3);
    return s;
}

IlSource imm(ULONG v)
{
    IlSource s{};
    setSrc(&s, IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
    for (ULONG &w : s.imm)
        w = v;
    return s;
}

IlSource predicate()
{
    IlSource s{};
    setSrc(&s, IL_REG_PREDICATE, kScratchPredicate, 0, 0, 1, 2, 3);
    return s;
}

ULONG destMask(const IlInstr *instr, ULONG d)
{
    return instr->dst[d].type == IL_REG_NULL ? 0 : instr->dst[d].writeMask & 0xF;
}

// The emissions of one expansion: its node, where it writes, the signed
// marker of the next emission.
struct Emitter {
    ScContext *ctx;
    const IlInstr *instr;
    EuInstr **cursor;

    // Destination d of word(a, b[, c]) with write mask m: one of the node's
    // destinations (its predicate kept) or a temporary (unpredicated).
    int op(ULONG word, const IlDest &d, ULONG m, const IlSource &a, const IlSource *b,
           const IlSource *c = nullptr, bool sign = false, const IlPredicate *guard = nullptr) const
    {
        return emit(word, d, m, a, b, c, sign, guard != nullptr ? guard : &instr->pred);
    }
    int op(ULONG word, ULONG t, ULONG m, const IlSource &a, const IlSource *b, const IlSource *c = nullptr,
           bool sign = false, const IlPredicate *guard = nullptr) const
    {
        IlDest d{};
        iselSetTempDest(&d, t, m);
        const IlPredicate none{};
        return emit(word, d, m, a, b, c, sign, guard != nullptr ? guard : &none);
    }
    int emit(ULONG word, const IlDest &d, ULONG m, const IlSource &a, const IlSource *b, const IlSource *c,
             bool sign, const IlPredicate *guard) const
    {
        if (m == 0)
            return 1;
        IlInstr n = nodeCopy(instr, c != nullptr ? kDsss : b != nullptr ? kDss : kDs);
        n.dst[0] = d;
        n.dst[0].writeMask = m;
        n.src[0] = a;
        if (b != nullptr)
            n.src[1] = *b;
        if (c != nullptr)
            n.src[2] = *c;
        for (IlSource &s : n.srcAddr)
            s = IlSource{};
        n.pred = *guard;
        n.pred2.flags = 0;
        if (sign)
            (*cursor)->flags |= EU_F_SIGNED;
        if (c != nullptr)
            return iselEmitOp3(&n, word, cursor);
        return b != nullptr ? iselEmitOp(&n, word, cursor) : iselEmit(&n, word, cursor);
    }
    int compare(ULONG m, ULONG code, const IlSource &a, const IlSource &b, ULONG word, bool sign) const
    {
        IlDest d{};
        predicateDest(&d, m);
        IlInstr n = nodeCopy(instr, kDss);
        n.control = code;
        n.pred.flags = 0;
        n.dst[0] = d;
        n.src[0] = a;
        n.src[1] = b;
        for (IlSource &s : n.srcAddr)
            s = IlSource{};
        if (sign)
            (*cursor)->flags |= EU_F_SIGNED;
        return iselEmitOp(&n, word, cursor);
    }
    // A source of internal constant id, component comp.
    int constant(IlSource *out, ULONG id, ULONG comp) const
    {
        IlInstr n = nodeCopy(instr, kDss);
        n.pred.flags = 0;
        if (!bind(&n, 0, id, comp, cursor))
            return 0;
        *out = n.src[0];
        return 1;
    }
};

// The masks the carry pairs run over: the whole mask once in geometry
// shaders, each component in turn otherwise.
template <typename F> int passes(const IlInstr *instr, ULONG mask, F f)
{
    if (iselVector(instr))
        return f(mask);
    for (ULONG c = 0; c < 4; ++c)
        if ((mask & (1u << c)) && !f(1u << c))
            return 0;
    return 1;
}

// Low 32 bits of a x b into t (partial products into p1-p3); the high x low
// cross product is left out when the caller knows a's high half is zero.
int low32(const Emitter &e, ULONG t, ULONG m, const IlSource &a, const IlSource &b, const ULONG p[3],
          bool crossHigh)
{
    const IlSource s16 = imm(16);
    if (!e.op(EU_IMULLL, p[0], m, a, &b) || !e.op(EU_IMULLH, p[2], m, a, &b))
        return 0;
    if (crossHigh) {
        const IlSource p1 = temp(p[1]), p2 = temp(p[2]);
        if (!e.op(EU_IMULHL, p[1], m, a, &b) || !e.op(EU_IADD, p[2], m, p2, &p1))
            return 0;
    }
    const IlSource p0 = temp(p[0]), p2 = temp(p[2]);
    return e.op(EU_SHLI, p[2], m, p2, &s16) && e.op(EU_IADD, t, m, p2, &p0);
}

} // namespace

int iselExpandProduct64(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const Emitter e{ctx, instr, cursor};
    const ULONG hi = destMask(instr, 0), lo = destMask(instr, 1), all = hi | lo;
    ULONG t[6];
    for (ULONG i = 1; i <= 5; ++i)
        t[i] = scNewTempReg(ctx);
    if (all == 0)
        return 1;
    const IlSource a = instr->src[0], b = instr->src[1];
    const IlSource T1 = temp(t[1]), T2 = temp(t[2]), T3 = temp(t[3]), T4 = temp(t[4]), T5 = temp(t[5]);
    const IlSource zero = imm(0), s16 = imm(16);
    if (!e.op(EU_MOVIMM, t[5], all, zero, nullptr) || !e.op(EU_IMULLL, t[1], all, a, &b) ||
        !e.op(EU_IMULHL, t[2], all, a, &b) || !e.op(EU_IMULLH, t[3], all, a, &b) ||
        !e.op(EU_IMULHH, t[4], all, a, &b))
        return 0;
    return passes(instr, all, [&](ULONG m) {
        // The middle sum and its carry, split at bit 16.
        if (!e.op(EU_IADD, t[3], m, T3, &T2) || !e.op(EU_IADDC, t[5], m, T5, &T5) ||
            !e.op(EU_SHLI, t[5], m, T5, &s16) || !e.op(EU_SHLI, t[2], m, T3, &s16) ||
            !e.op(EU_SHRI, t[3], m, T3, &s16) || !e.op(EU_IADD, t[3], m, T3, &T5))
            return 0;
        // The low word's carry goes into the high word: the add that makes it
        // covers every component the high word takes, whatever the low
        // destination writes.
        const bool direct = (lo & m) == m;
        if (direct ? !e.op(EU_IADD, instr->dst[1], m, T2, &T1) : !e.op(EU_IADD, t[2], m, T2, &T1))
            return 0;
        if (!e.op(EU_IADDC, instr->dst[0], hi & m, T3, &T4))
            return 0;
        return direct ? 1 : e.op(EU_FMOV, instr->dst[1], lo & m, T2, nullptr);
    });
}

int iselTranslateUmul(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandProduct64(ctx, instr, cursor);
}

int iselTranslateImul(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Signed high word = unsigned high word - (b < 0 ? a : 0) - (a < 0 ? b : 0).
    const Emitter e{ctx, instr, cursor};
    const ULONG c1 = scNewTempReg(ctx), c2 = scNewTempReg(ctx);
    scNewTempReg(ctx);
    scNewTempReg(ctx);
    const ULONG hi = destMask(instr, 0);
    const IlSource a = instr->src[0], b = instr->src[1], zeroImm = imm(0), p = predicate();
    IlSource zero;
    if (hi != 0) {
        if (!e.constant(&zero, 263, 2))
            return 0;
        const IlSource C1 = temp(c1), C2 = temp(c2);
        // c = (tested < 0) ? 0 - value : 0
        auto correction = [&](ULONG c, const IlSource &tested, const IlSource &value) {
            const IlSource C = temp(c);
            return e.compare(hi, 4, tested, zeroImm, EU_ICMPI, true) &&
                   e.op(EU_ISUB, c, hi, zero, &value, nullptr, true) && e.op(EU_SEL, c, hi, C, &zero, &p);
        };
        if (!correction(c1, b, a) || !correction(c2, a, b) || !e.op(EU_IADD, c2, hi, C2, &C1, nullptr, true))
            return 0;
    }
    if (!iselExpandProduct64(ctx, instr, cursor))
        return 0;
    if (hi == 0)
        return 1;
    IlSource high{};
    readDest(&high, instr->dst[0], 0, 1, 2, 3);
    const IlSource C2 = temp(c2);
    return e.op(EU_IADD, instr->dst[0], hi, high, &C2, nullptr, true);
}

int iselTranslateUmad(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const Emitter e{ctx, instr, cursor};
    const ULONG p[3] = {scNewTempReg(ctx), scNewTempReg(ctx), scNewTempReg(ctx)};
    const ULONG m = instr->dst[0].writeMask & 0xF;
    if (!low32(e, p[2], m, instr->src[0], instr->src[1], p, true))
        return 0;
    const IlSource T3 = temp(p[2]);
    return e.op(EU_IADD, instr->dst[0], m, T3, &instr->src[2]);
}

int iselTranslateImad(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselTranslateUmad(ctx, instr, cursor);
}

int iselExpandUnsignedDivide(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // The working node: one block per compile from the arena, not a heap
    // call per instruction.
    ScSelection &sel = ctx->work->isel;
    if (sel.divideNode == nullptr) {
        void *block = nullptr;
        if (scArenaAlloc(ctx->arena, sizeof(IlInstr), &block) != 0 || block == nullptr)
            return scSelectionFail(ctx, E_OUTOFMEMORY);
        sel.divideNode = static_cast<IlInstr *>(block);
    }
    IlInstr &node = *sel.divideNode;
    node = *instr;
    const Emitter e{ctx, &node, cursor};
    ULONG t[14];
    for (ULONG &r : t)
        r = scNewTempReg(ctx);
    const ULONG qMask = destMask(&node, 0), rMask = destMask(&node, 1), all = qMask | rMask;
    const IlSource a = node.src[0], b = node.src[1], p = predicate();
    enum { kH, kHF, kDF, kR, kQ, kF, kRM, kQ2, kP1, kP2, kP3, kPR, kQI, kRI };
    IlSource high, ones;
    if (!e.constant(&high, 265, 2) || !e.constant(&ones, 263, 3))
        return 0;
    const IlSource three = imm(3), one = imm(1), zeroImm = imm(0);
    return passes(&node, all, [&](ULONG m) {
        const IlSource Ht = temp(t[kH]), Hf = temp(t[kHF]), Df = temp(t[kDF]), Rt = temp(t[kR]),
                       Qt = temp(t[kQ]), Ft = temp(t[kF]), Rm = temp(t[kRM]), Q2 = temp(t[kQ2]),
                       Pt = temp(t[kPR]), Qi = temp(t[kQI]), Ri = temp(t[kRI]);
        const ULONG parts[3] = {t[kP1], t[kP2], t[kP3]};
        // The reciprocal three units less in the last place, so that no
        // quotient estimate exceeds the true quotient.
        if (!e.op(EU_AND, t[kH], m, a, &high) || !e.op(EU_MOVITOF, t[kHF], m, Ht, nullptr) ||
            !e.op(EU_MOVITOF, t[kDF], m, b, nullptr) || !e.op(EU_RCP, t[kR], m, Df, nullptr) ||
            !e.op(EU_ISUBI, t[kR], m, Rt, &three))
            return 0;
        // First quotient and remainder, from the dividend's high bits.
        if (!e.op(EU_FMUL, t[kF], m, Hf, &Rt) || !e.op(EU_MOVFTOI, t[kQ], m, Ft, nullptr) ||
            !low32(e, t[kPR], m, Qt, b, parts, true) || !e.op(EU_ISUB, t[kRM], m, a, &Pt))
            return 0;
        // Second quotient: small, so its high half is zero.
        if (!e.op(EU_MOVITOF, t[kF], m, Rm, nullptr) || !e.op(EU_FMUL, t[kF], m, Ft, &Rt) ||
            !e.op(EU_MOVFTOI, t[kQ2], m, Ft, nullptr) || !e.op(EU_IADD, t[kQ], m, Qt, &Q2) ||
            !low32(e, t[kPR], m, Q2, b, parts, false) || !e.op(EU_ISUB, t[kRM], m, Rm, &Pt))
            return 0;
        // The last unit.
        if (!e.compare(m, 3, Rm, b, EU_ICMP, false))
            return 0;
        if (iselVector(&node)) {
            if (!e.op(EU_IADDI, t[kQI], m, Qt, &one) || !e.op(EU_ISUB, t[kRI], m, Rm, &b) ||
                !e.op(EU_SEL, t[kQ], m, Qi, &Qt, &p) || !e.op(EU_SEL, t[kRM], m, Ri, &Rm, &p))
                return 0;
        } else {
            const IlPredicate guard{IL_PRED_ON, kScratchPredicate, 0xE4};
            if (!e.op(EU_IADDI, t[kQ], m, Qt, &one, nullptr, false, &guard) ||
                !e.op(EU_ISUB, t[kRM], m, Rm, &b, nullptr, false, &guard))
                return 0;
        }
        // A zero divisor gives all ones in both.
        return e.compare(m, 5, b, zeroImm, EU_ICMPI, false) &&
                       e.op(EU_SEL, node.dst[0], qMask & m, Qt, &ones, &p) &&
                       e.op(EU_SEL, node.dst[1], rMask & m, Rm, &ones, &p)
                   ? 1
                   : 0;
    });
}

int iselTranslateUdiv(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselExpandUnsignedDivide(ctx, instr, cursor);
}

int iselTranslateSignedMagnitudeDivide(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Magnitudes divided unsigned; both results take the quotient's sign.
    const Emitter e{ctx, instr, cursor};
    ULONG t[6];
    for (ULONG &r : t)
        r = scNewTempReg(ctx);
    enum { kQT, kRT, kMA, kSA, kMB, kSB };
    const ULONG all = destMask(instr, 0) | destMask(instr, 1);
    IlSource magnitude, sign;
    if (!e.constant(&magnitude, 265, 0) || !e.constant(&sign, 265, 1))
        return 0;
    const IlSource a = instr->src[0], b = instr->src[1];
    if (!e.op(EU_AND, t[kMA], all, a, &magnitude) || !e.op(EU_AND, t[kSA], all, a, &sign) ||
        !e.op(EU_AND, t[kMB], all, b, &magnitude) || !e.op(EU_AND, t[kSB], all, b, &sign))
        return 0;
    IlInstr d = nodeCopy(instr, kDss);
    iselSetTempDest(&d.dst[0], t[kQT], all);
    iselSetTempDest(&d.dst[1], t[kRT], all);
    d.pred.flags = 0;
    d.src[0] = temp(t[kMA]);
    d.src[1] = temp(t[kMB]);
    if (!iselExpandUnsignedDivide(ctx, &d, cursor))
        return 0;
    const IlSource SA = temp(t[kSA]), SB = temp(t[kSB]), QT = temp(t[kQT]), RT = temp(t[kRT]);
    return e.op(EU_XOR, t[kSA], all, SA, &SB) && e.op(EU_OR, instr->dst[0], destMask(instr, 0), SA, &QT) &&
           e.op(EU_OR, instr->dst[1], destMask(instr, 1), SA, &RT);
}
