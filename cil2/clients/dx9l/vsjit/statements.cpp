// Statements of one instruction: the source prologue copies every source
// component into a temporary slot (swizzle, relative addressing and absolute
// value resolved there), the opcode's generator computes the written
// components from the slots, and the epilogue clamps a saturated result.
#include <cstring>
#include <initializer_list>
#include "vsjit/block_dag.h"
#include "vsjit/jit.h"

namespace
{

constexpr uint32_t kSlot = kOperandTemporary, kConst = kOperandConstant, kDest = kOperandDest;

uint32_t K(uint32_t slot)
{
    return JitPoolAddress(slot);
}

// One generator's view: the slots the prologue filled and the destination.
struct Gen {
    BlockDag *dag;
    const DecodedInstruction *in;
    uint32_t T; // the counter after the prologue

    uint32_t key() const { return in->identity; }
    uint32_t mask() const { return in->flags & kDecodedMask; }
    bool writes(uint32_t c) const { return (mask() >> c) & 1; }
    bool neg(uint32_t k) const { return in->src[k].modifier & kModNegate; }
    uint32_t s(uint32_t k, uint32_t c) const { return T + 4 * k + c; }
    uint32_t t(uint32_t j) const { return T - j; }
    uint32_t D(uint32_t c) const { return in->destAddress + 16 * c; }

    void op1(uint32_t op, uint32_t d, uint32_t dk, uint32_t a, uint32_t ak)
    {
        dag->AddStatement1(d, dk, a, ak, op, key());
    }
    void op2(uint32_t op, uint32_t d, uint32_t dk, uint32_t a, uint32_t ak, uint32_t b, uint32_t bk)
    {
        dag->AddStatement2(d, dk, a, ak, b, bk, op, key());
    }
    // Slot x of source k negated in place.
    void negateSlot(uint32_t k, uint32_t c)
    {
        op2(kIrXor, s(k, c), kSlot, s(k, c), kSlot, K(kPoolSign), kConst);
    }
    void negateSource(uint32_t k)
    {
        if (neg(k))
            for (uint32_t c = 0; c < 4; c++)
                negateSlot(k, c);
    }
    // D.c = source slot, negated when asked.
    void copy(uint32_t c, uint32_t slot, bool negate)
    {
        if (negate)
            op2(kIrXor, D(c), kDest, slot, kSlot, K(kPoolSign), kConst);
        else
            op1(kIrAssign, D(c), kDest, slot, kSlot);
    }
    void negateDestIf(bool negate)
    {
        if (negate)
            for (uint32_t c = 0; c < 4; c++)
                if (writes(c))
                    op2(kIrXor, D(c), kDest, D(c), kDest, K(kPoolSign), kConst);
    }
    void assignAll(uint32_t slot)
    {
        for (uint32_t c = 0; c < 4; c++)
            if (writes(c))
                op1(kIrAssign, D(c), kDest, slot, kSlot);
    }
    void claim(uint32_t n) { dag->tempCounter = T - n; }
};

void GenMov(Gen &g, bool address)
{
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c)) {
            g.copy(c, g.s(0, c), g.neg(0));
            if (address)
                g.op1(kIrStoreAddr, g.D(c), kDest, g.D(c), kDest);
        }
}

void GenAdd(Gen &g, bool negate1)
{
    const bool n0 = g.neg(0), n1 = g.neg(1) != negate1;
    for (uint32_t c = 0; c < 4; c++) {
        if (!g.writes(c))
            continue;
        if (!n0 && !n1) {
            g.op2(kIrAdd, g.D(c), kDest, g.s(0, c), kSlot, g.s(1, c), kSlot);
        } else if (n0 != n1) {
            if (n0)
                g.op2(kIrSub, g.D(c), kDest, g.s(1, c), kSlot, g.s(0, c), kSlot);
            else
                g.op2(kIrSub, g.D(c), kDest, g.s(0, c), kSlot, g.s(1, c), kSlot);
        } else {
            const uint32_t t = g.dag->tempCounter - 1;
            g.dag->tempCounter--;
            g.op2(kIrXor, t, kSlot, g.s(0, c), kSlot, K(kPoolSign), kConst);
            g.op2(kIrSub, g.D(c), kDest, t, kSlot, g.s(1, c), kSlot);
        }
    }
}

void GenMad(Gen &g)
{
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrMul, g.D(c), kDest, g.s(0, c), kSlot, g.s(1, c), kSlot);
    g.negateDestIf(g.neg(0) != g.neg(1));
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(g.neg(2) ? kIrSub : kIrAdd, g.D(c), kDest, g.D(c), kDest, g.s(2, c), kSlot);
}

void GenMul(Gen &g)
{
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrMul, g.D(c), kDest, g.s(0, c), kSlot, g.s(1, c), kSlot);
    g.negateDestIf(g.neg(0) != g.neg(1));
}

// One Newton-Raphson step on the reciprocal estimate: 2y - x y^2.
void GenRcp(Gen &g)
{
    if (g.neg(0))
        g.negateSlot(0, 3);
    g.op2(kIrAdd, g.t(1), kSlot, g.s(0, 3), kSlot, K(kPoolTiny), kConst);
    g.op1(kIrRcp, g.t(2), kSlot, g.t(1), kSlot);
    g.op1(kIrAssign, g.t(3), kSlot, g.t(2), kSlot);
    g.op1(kIrAssign, g.t(4), kSlot, g.t(2), kSlot);
    g.op2(kIrAdd, g.t(2), kSlot, g.t(2), kSlot, g.t(2), kSlot);
    g.op2(kIrMul, g.t(3), kSlot, g.t(3), kSlot, g.t(1), kSlot);
    g.op2(kIrMul, g.t(3), kSlot, g.t(3), kSlot, g.t(4), kSlot);
    g.op1(kIrAssign, g.t(1), kSlot, g.t(2), kSlot);
    g.op2(kIrSub, g.t(1), kSlot, g.t(1), kSlot, g.t(3), kSlot);
    g.assignAll(g.t(1));
    g.claim(4);
}

// 0.5 y (3 - x y^2) from the estimate y of 1 / sqrt(x), x in slot t1.
void RsqStep(Gen &g)
{
    g.op1(kIrRsq, g.t(2), kSlot, g.t(1), kSlot);
    g.op1(kIrAssign, g.t(3), kSlot, g.t(2), kSlot);
    g.op2(kIrMul, g.t(2), kSlot, g.t(2), kSlot, K(kPoolHalf), kConst);
    g.op2(kIrMul, g.t(3), kSlot, g.t(3), kSlot, g.t(3), kSlot);
    g.op2(kIrMul, g.t(3), kSlot, g.t(3), kSlot, g.t(1), kSlot);
    g.op2(kIrSub, g.t(4), kSlot, K(kPoolThree), kConst, g.t(3), kSlot);
    g.op2(kIrMul, g.t(1), kSlot, g.t(4), kSlot, g.t(2), kSlot);
}

void GenRsq(Gen &g)
{
    g.op2(kIrAnd, g.t(1), kSlot, g.s(0, 3), kSlot, K(kPoolAbs), kConst);
    g.op2(kIrMax, g.t(1), kSlot, g.t(1), kSlot, K(kPoolTiny), kConst);
    RsqStep(g);
    g.assignAll(g.t(1));
    g.claim(4);
}

void GenDp3(Gen &g)
{
    for (uint32_t c = 0; c < 3; c++)
        g.op2(kIrMul, g.t(c + 1), kSlot, g.s(0, c), kSlot, g.s(1, c), kSlot);
    g.op2(kIrAdd, g.t(4), kSlot, g.t(1), kSlot, g.t(2), kSlot);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrAdd, g.D(c), kDest, g.t(3), kSlot, g.t(4), kSlot);
    g.negateDestIf(g.neg(0) != g.neg(1));
    g.claim(4);
}

void GenDp4(Gen &g)
{
    for (uint32_t c = 0; c < 4; c++)
        g.op2(kIrMul, g.t(c + 1), kSlot, g.s(0, c), kSlot, g.s(1, c), kSlot);
    g.op2(kIrAdd, g.t(5), kSlot, g.t(1), kSlot, g.t(2), kSlot);
    g.op2(kIrAdd, g.t(6), kSlot, g.t(3), kSlot, g.t(4), kSlot);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrAdd, g.D(c), kDest, g.t(5), kSlot, g.t(6), kSlot);
    g.negateDestIf(g.neg(0) != g.neg(1));
    g.claim(6);
}

// min, max and the comparisons of setp, per written component.
void GenBinary(Gen &g, uint32_t op)
{
    g.negateSource(0);
    g.negateSource(1);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(op, g.D(c), kDest, g.s(0, c), kSlot, g.s(1, c), kSlot);
}

// slt and sge: the comparison mask ANDed with 1.0.
void GenSet(Gen &g, uint32_t op)
{
    g.negateSource(0);
    g.negateSource(1);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c)) {
            g.op2(op, g.t(c + 1), kSlot, g.s(0, c), kSlot, g.s(1, c), kSlot);
            g.op2(kIrAnd, g.D(c), kDest, g.t(c + 1), kSlot, K(kPoolOne), kConst);
        }
}

void GenExp(Gen &g)
{
    if (g.neg(0))
        g.negateSlot(0, 3);
    g.op1(kIrExp, g.t(1), kSlot, g.s(0, 3), kSlot);
    g.assignAll(g.t(1));
    g.claim(1);
}

void GenLog(Gen &g)
{
    g.op2(kIrAnd, g.t(1), kSlot, g.s(0, 3), kSlot, K(kPoolAbs), kConst);
    g.op1(kIrLog, g.t(1), kSlot, g.t(1), kSlot);
    g.assignAll(g.t(1));
    g.claim(1);
}

void GenLit(Gen &g)
{
    if (g.neg(0))
        for (uint32_t c : {0u, 1u, 3u})
            g.negateSlot(0, c);
    g.op2(kIrMax, g.s(0, 3), kSlot, g.s(0, 3), kSlot, K(kPoolLitMin), kConst);
    g.op2(kIrMin, g.s(0, 3), kSlot, g.s(0, 3), kSlot, K(kPoolLitMax), kConst);
    g.op2(kIrCmpGt, g.t(1), kSlot, g.s(0, 0), kSlot, K(kPoolZero), kConst);
    g.op2(kIrAnd, g.t(2), kSlot, g.s(0, 0), kSlot, g.t(1), kSlot);
    g.op2(kIrCmpGt, g.t(4), kSlot, g.s(0, 1), kSlot, K(kPoolZero), kConst);
    g.op2(kIrAnd, g.t(1), kSlot, g.t(1), kSlot, g.t(4), kSlot);
    g.op2(kIrAnd, g.s(0, 1), kSlot, g.s(0, 1), kSlot, g.t(1), kSlot);
    g.op2(kIrLitz, g.t(3), kSlot, g.s(0, 1), kSlot, g.s(0, 3), kSlot);
    if (g.writes(0))
        g.op1(kIrAssign, g.D(0), kDest, K(kPoolOne), kConst);
    if (g.writes(1))
        g.op1(kIrAssign, g.D(1), kDest, g.t(2), kSlot);
    if (g.writes(2))
        g.op1(kIrAssign, g.D(2), kDest, g.t(3), kSlot);
    if (g.writes(3))
        g.op1(kIrAssign, g.D(3), kDest, K(kPoolOne), kConst);
    g.claim(4);
}

void GenDst(Gen &g)
{
    if (g.writes(0))
        g.op1(kIrAssign, g.D(0), kDest, K(kPoolOne), kConst);
    if (g.writes(1)) {
        g.op2(kIrMul, g.D(1), kDest, g.s(0, 1), kSlot, g.s(1, 1), kSlot);
        if (g.neg(0) != g.neg(1))
            g.op2(kIrXor, g.D(1), kDest, g.D(1), kDest, K(kPoolSign), kConst);
    }
    if (g.writes(2))
        g.copy(2, g.s(0, 2), g.neg(0));
    if (g.writes(3))
        g.copy(3, g.s(1, 3), g.neg(1));
}

void GenLrp(Gen &g)
{
    for (uint32_t k = 0; k < 3; k++)
        g.negateSource(k);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c)) {
            g.op2(kIrSub, g.t(c + 1), kSlot, g.s(1, c), kSlot, g.s(2, c), kSlot);
            g.op2(kIrMul, g.t(c + 1), kSlot, g.t(c + 1), kSlot, g.s(0, c), kSlot);
            g.op2(kIrAdd, g.D(c), kDest, g.t(c + 1), kSlot, g.s(2, c), kSlot);
        }
    g.claim(4);
}

void GenFrc(Gen &g)
{
    g.negateSource(0);
    for (uint32_t c = 0; c < 4; c++)
        g.op1(kIrFloor, g.t(c + 1), kSlot, g.s(0, c), kSlot);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrSub, g.D(c), kDest, g.s(0, c), kSlot, g.t(c + 1), kSlot);
    g.claim(4);
}

void GenPow(Gen &g)
{
    g.op2(kIrAnd, g.s(0, 3), kSlot, g.s(0, 3), kSlot, K(kPoolAbs), kConst);
    if (g.neg(1))
        g.negateSlot(1, 3);
    g.op2(kIrPow, g.t(1), kSlot, g.s(0, 3), kSlot, g.s(1, 3), kSlot);
    g.assignAll(g.t(1));
    g.claim(1);
}

void GenCrs(Gen &g)
{
    // For each written component c: a.p * b.q - a.q * b.p.
    static const uint32_t kTerms[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    const bool same = g.neg(0) == g.neg(1);
    for (uint32_t c = 0; c < 3; c++) {
        if (!g.writes(c))
            continue;
        const uint32_t p = kTerms[c][0], q = kTerms[c][1];
        g.op2(kIrMul, g.t(1), kSlot, g.s(0, q), kSlot, g.s(1, p), kSlot);
        g.op2(kIrMul, g.t(2), kSlot, g.s(0, p), kSlot, g.s(1, q), kSlot);
        if (same)
            g.op2(kIrSub, g.D(c), kDest, g.t(2), kSlot, g.t(1), kSlot);
        else
            g.op2(kIrSub, g.D(c), kDest, g.t(1), kSlot, g.t(2), kSlot);
    }
    g.claim(2);
}

void GenSgn(Gen &g)
{
    g.negateSource(0);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c)) {
            g.op2(kIrCmpNe, g.t(1), kSlot, g.s(0, c), kSlot, K(kPoolZero), kConst);
            g.op2(kIrAnd, g.t(2), kSlot, g.s(0, c), kSlot, K(kPoolSign), kConst);
            g.op2(kIrOr, g.t(2), kSlot, g.t(2), kSlot, K(kPoolOne), kConst);
            g.op2(kIrAnd, g.D(c), kDest, g.t(1), kSlot, g.t(2), kSlot);
        }
    g.claim(2);
}

void GenAbs(Gen &g)
{
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrAnd, g.D(c), kDest, g.s(0, c), kSlot, K(kPoolAbs), kConst);
}

void GenNrm(Gen &g)
{
    for (uint32_t c = 0; c < 3; c++)
        g.op2(kIrMul, g.t(c + 1), kSlot, g.s(0, c), kSlot, g.s(0, c), kSlot);
    g.op2(kIrAdd, g.t(4), kSlot, g.t(1), kSlot, g.t(2), kSlot);
    g.op2(kIrAdd, g.t(5), kSlot, g.t(3), kSlot, g.t(4), kSlot);
    g.op2(kIrMax, g.t(1), kSlot, g.t(5), kSlot, K(kPoolTiny), kConst);
    RsqStep(g);
    if (g.neg(0))
        g.op2(kIrXor, g.t(1), kSlot, g.t(1), kSlot, K(kPoolSign), kConst);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrMul, g.D(c), kDest, g.s(0, c), kSlot, g.t(1), kSlot);
    g.claim(5);
}

void GenSinCos(Gen &g)
{
    if (g.writes(0))
        g.op1(kIrCos, g.D(0), kDest, g.s(0, 3), kSlot);
    if (g.writes(1)) {
        if (g.neg(0))
            g.negateSlot(0, 3);
        g.op1(kIrSin, g.D(1), kDest, g.s(0, 3), kSlot);
    }
}

bool Version2(const BlockDag *dag)
{
    return dag->compiler && dag->compiler->Version() > 0xFFFE01FF;
}

void GenExpp(Gen &g)
{
    const uint32_t s = g.s(0, 3);
    if (g.neg(0))
        g.negateSlot(0, 3);
    if (Version2(g.dag)) {
        g.op1(kIrExppz, g.t(1), kSlot, s, kSlot);
        g.assignAll(g.t(1));
        g.claim(1);
        return;
    }
    if (g.writes(0))
        g.op1(kIrExppx, g.D(0), kDest, s, kSlot);
    if (g.writes(1)) {
        g.op1(kIrFloor, g.t(1), kSlot, s, kSlot);
        g.op2(kIrSub, g.D(1), kDest, s, kSlot, g.t(1), kSlot);
    }
    if (g.writes(2))
        g.op1(kIrExppz, g.D(2), kDest, s, kSlot);
    if (g.writes(3))
        g.op1(kIrAssign, g.D(3), kDest, K(kPoolOne), kConst);
    g.claim(g.writes(1) ? 1 : 0);
}

void GenLogp(Gen &g)
{
    const uint32_t s = g.s(0, 3);
    g.op2(kIrAnd, s, kSlot, s, kSlot, K(kPoolAbs), kConst);
    if (Version2(g.dag)) {
        g.op1(kIrLogpz, g.t(1), kSlot, s, kSlot);
        g.assignAll(g.t(1));
        g.claim(1);
        return;
    }
    if (g.writes(0))
        g.op1(kIrLogpx, g.D(0), kDest, s, kSlot);
    if (g.writes(1))
        g.op1(kIrLogpy, g.D(1), kDest, s, kSlot);
    if (g.writes(2))
        g.op1(kIrLogpz, g.D(2), kDest, s, kSlot);
    if (g.writes(3))
        g.op1(kIrAssign, g.D(3), kDest, K(kPoolOne), kConst);
}

void GenSetp(Gen &g)
{
    static const uint32_t kOps[8] = {kIrOpCount, kIrCmpGt, kIrCmpEq, kIrCmpGe,
                                     kIrCmpLt,   kIrCmpNe, kIrCmpLe, kIrOpCount};
    const uint32_t op = kOps[g.in->setpCompare & 7];
    if (op != kIrOpCount) // codes 0 and 7 are refused when the stream is prepared
        GenBinary(g, op);
}

void GenArl(Gen &g)
{
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c)) {
            g.op1(kIrFloor, g.D(c), kDest, g.s(0, c), kSlot);
            g.op1(kIrStoreAddr, g.D(c), kDest, g.D(c), kDest);
        }
}

// The dot product of three components plus source 1's w; each source's
// negation applies to that source.
void GenDph(Gen &g)
{
    g.negateSource(0);
    g.negateSource(1);
    for (uint32_t c = 0; c < 3; c++)
        g.op2(kIrMul, g.t(c + 1), kSlot, g.s(0, c), kSlot, g.s(1, c), kSlot);
    g.op2(kIrAdd, g.t(4), kSlot, g.t(1), kSlot, g.t(2), kSlot);
    g.op2(kIrAdd, g.t(5), kSlot, g.t(4), kSlot, g.t(3), kSlot);
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op2(kIrAdd, g.D(c), kDest, g.s(1, 3), kSlot, g.t(5), kSlot);
    g.claim(5);
}

void GenFlr(Gen &g)
{
    for (uint32_t c = 0; c < 4; c++)
        if (g.writes(c))
            g.op1(kIrFloor, g.D(c), kDest, g.s(0, c), kSlot);
}

// Selector bytes of source 1's word: a component (0-3), 0.0 (4) or 1.0 (5),
// negated when any of bits 4-7 is set; only written components are set.
void GenSwz(Gen &g)
{
    const uint32_t word = g.in->src[1].regNumber;
    for (uint32_t c = 0; c < 4; c++) {
        if (!g.writes(c))
            continue;
        const uint32_t b = (word >> (8 * c)) & 0xFF;
        const bool n = b >= 16;
        switch (b & 0xF) {
        case 0:
        case 1:
        case 2:
        case 3:
            g.copy(c, g.s(0, b & 3), n);
            break;
        case 4:
            g.op1(kIrAssign, g.D(c), kDest, K(kPoolZero), kConst);
            break;
        case 5:
            g.op1(kIrAssign, g.D(c), kDest, K(n ? kPoolMinusOne : kPoolOne), kConst);
            break;
        default:
            break;
        }
    }
}

uint32_t MatrixRows(uint32_t op)
{
    return op == 20 || op == 22 ? 4 : op == 24 ? 2 : 3;
}

void GenMatrix(BlockDag *dag, const DecodedInstruction *in)
{
    DecodedInstruction row = *in;
    const bool four = in->opcode == 20 || in->opcode == 21;
    row.opcode = four ? 9 : 8;
    for (uint32_t r = 0; r < MatrixRows(in->opcode); r++) {
        if ((in->flags >> r) & 1) {
            // Each row keeps the saturate bit: m4x4_sat clamps every row.
            row.flags = (in->flags & ~kDecodedMask) | 1u << r;
            dag->EmitSourceLoads(&row, row.opcode);
            EmitInstruction(dag, row.opcode, &row);
            dag->EmitSaturate(&row);
        }
        for (uint32_t c = 0; c < (four ? 4u : 3u); c++)
            row.src[1].comp[c] += 64;
    }
}

} // namespace

void BlockDag::EmitSourceLoads(const DecodedInstruction *in, uint32_t opcode)
{
    const uint32_t n = jitSourceCount(opcode, compiler ? compiler->Version() : 0);
    const uint32_t T = tempCounter;
    for (uint32_t i = 0; i < n; i++) {
        const DecodedSource &s = in->src[n - 1 - i];
        uint32_t slot[4];
        for (uint32_t c = 0; c < 4; c++)
            slot[c] = T - 4 * i - 4 + c;
        switch (s.relKind) {
        case kRelA0:
            if (s.comp[0] > 65536) {
                AddStatementX(slot[3], kOperandTemporary, s.index, kOperandRelative, s.comp[0],
                              kOperandRelative, kIrLoadAddr, in->identity, s.swizzleByte);
                for (uint32_t c = 0; c < 4; c++)
                    AddStatement2(slot[c], kOperandTemporary, slot[3], kOperandTemporary, c + 1,
                                  kOperandConstant, kIrGetRelAddr, in->identity);
            } else {
                for (uint32_t c = 4; c-- > 0;)
                    AddStatement2(slot[c], kOperandTemporary, s.index, kOperandRelative, s.comp[c],
                                  kOperandRelative, kIrLoadAddr, in->identity);
            }
            break;
        case kRelLoop:
            for (uint32_t c = 4; c-- > 0;)
                AddStatement1(slot[c], kOperandTemporary, s.comp[c],
                              s.index == 0 ? kOperandLoopRel0 : kOperandLoopRel, kIrAssign, in->identity);
            break;
        case kRelNone:
            for (uint32_t c = 4; c-- > 0;)
                AddStatement1(slot[c], kOperandTemporary, s.comp[c], kOperandSource, kIrAssign, in->identity);
            break;
        default: // opcode 104's selector word: read by its generator
            continue;
        }
        if (s.modifier & kModAbs)
            for (uint32_t c = 4; c-- > 0;)
                AddStatement2(slot[c], kOperandTemporary, slot[c], kOperandTemporary,
                              JitPoolAddress(kPoolAbs), kOperandConstant, kIrAnd, in->identity);
    }
    tempCounter = T - 4 * n;
}

void BlockDag::EmitSaturate(const DecodedInstruction *in)
{
    if (!(in->flags & kDecodedSaturate))
        return;
    for (uint32_t pass = 0; pass < 2; pass++)
        for (uint32_t c = 0; c < 4; c++)
            if ((in->flags >> c) & 1)
                AddStatement2(in->destAddress + 16 * c, kOperandDest, in->destAddress + 16 * c, kOperandDest,
                              JitPoolAddress(pass == 0 ? kPoolZero : kPoolOne), kOperandConstant,
                              pass == 0 ? kIrMax : kIrMin, in->identity);
}

void ExpandInstruction(BlockDag *dag, const DecodedInstruction *in)
{
    if (in->opcode >= 20 && in->opcode <= 24) {
        GenMatrix(dag, in);
        return;
    }
    dag->EmitSourceLoads(in, in->opcode);
    EmitInstruction(dag, in->opcode, in);
    dag->EmitSaturate(in);
}

void EmitInstruction(BlockDag *dag, uint32_t opcode, const DecodedInstruction *in)
{
    Gen g{dag, in, dag->tempCounter};
    if (opcode >= 101 && !jitExtendedOpcodes)
        return;
    switch (opcode) {
    case 1:
        GenMov(g, (in->flags & kDecodedAddressDest) != 0);
        break;
    case 2:
        GenAdd(g, false);
        break;
    case 3:
        GenAdd(g, true);
        break;
    case 4:
        GenMad(g);
        break;
    case 5:
        GenMul(g);
        break;
    case 6:
        GenRcp(g);
        break;
    case 7:
        GenRsq(g);
        break;
    case 8:
        GenDp3(g);
        break;
    case 9:
        GenDp4(g);
        break;
    case 10:
        GenBinary(g, kIrMin);
        break;
    case 11:
        GenBinary(g, kIrMax);
        break;
    case 12:
    case 107:
        GenSet(g, kIrCmpLt);
        break;
    case 13:
        GenSet(g, kIrCmpGe);
        break;
    case 14:
        GenExp(g);
        break;
    case 15:
        GenLog(g);
        break;
    case 16:
        GenLit(g);
        break;
    case 17:
        GenDst(g);
        break;
    case 18:
        GenLrp(g);
        break;
    case 19:
        GenFrc(g);
        break;
    case 32:
        GenPow(g);
        break;
    case 33:
        GenCrs(g);
        break;
    case 34:
        GenSgn(g);
        break;
    case 35:
        GenAbs(g);
        break;
    case 36:
        GenNrm(g);
        break;
    case 37:
        GenSinCos(g);
        break;
    case 46:
        GenMov(g, true);
        break;
    case 78:
        GenExpp(g);
        break;
    case 79:
        GenLogp(g);
        break;
    case 94:
        GenSetp(g);
        break;
    case 101:
        GenArl(g);
        break;
    case 102:
        GenDph(g);
        break;
    case 103:
        GenFlr(g);
        break;
    case 104:
        GenSwz(g);
        break;
    default:
        break;
    }
}
