// Constant evaluation of EU operations, as the shader unit computes them.
// Integer words are worked in unsigned 32-bit arithmetic; every conversion
// from float to integer is range-checked before it is made.
#include "compiler/middle/eval/eval.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

// Tests the bit pattern, so no float comparison is involved. 0x7F800000 is infinity and gives
// false; 0x7F800001 and 0xFFC00000 give true.
bool evalIsNan(ULONG w)
{
    return (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0;
}

// Infinities and NaN, and values of magnitude 2^23 or more, are integral
// already and come back unchanged.
bool evalIntegral(ULONG w)
{
    // 0x4B000000 is 8388608.0, that is 2^23, where neighbouring floats are already 1 apart. With
    // the sign masked off, larger magnitudes are larger integers too, and infinity and NaN sort
    // above them all, so one compare covers every case.
    return (w & 0x7FFFFFFFu) >= 0x4B000000u;
}

// Rounding to an integral float in one direction, whatever the host's mode.
// mode: 0 nearest even, 1 toward zero, 2 toward +inf, 3 toward -inf.
ULONG evalRound(ULONG w, int mode)
{
    if (evalIntegral(w))
        return w;
    const float x = scWordFloat(w);
    const float t = std::trunc(x); // exact below 2^23
    const float diff = x - t;      // exact, |diff| < 1
    float r = t;
    switch (mode) {
    // A tie moves away from zero only when the truncated value is odd: 2.5 has t = 2 and stays 2,
    // 3.5 has t = 3 and becomes 4, -1.5 has t = -1 and becomes -2.
    case 0:
        if (std::fabs(diff) > 0.5f ||
            (std::fabs(diff) == 0.5f && std::fmod(t, 2.0f) != 0.0f))
            r = t + (x < 0 ? -1.0f : 1.0f);
        break;
    case 1:
        break;
    case 2:
        if (diff > 0)
            r = t + 1.0f;
        break;
    // Truncation has already rounded positive values down, so only a negative remainder needs a
    // step: -0.25 has t = -0 and becomes -1, while 1.75 stays 1.
    default:
        if (diff < 0)
            r = t - 1.0f;
        break;
    }
    // Rounding to zero keeps the sign of the value.
    return scFloatWord(std::copysign(r, x));
}

// Only the low five bits of the count matter, so 33 shifts by 1 and 32 by nothing. The mask also
// keeps the C++ shift defined, since a count of 32 or more is undefined for a 32-bit word.
ULONG evalShl(ULONG a, ULONG n)
{
    return a << (n & 31);
}

// The sign fill is built from unsigned words: 0x80000000 shifted by 4 is 0x08000000, and
// ~(0xFFFFFFFF >> 4) adds 0xF0000000, giving 0xF8000000. The count wraps at 32 as in evalShl.
ULONG evalShr(ULONG a, ULONG n, bool arithmetic)
{
    n &= 31;
    if (!arithmetic || !(a & 0x80000000u))
        return a >> n;
    return n == 0 ? a : (a >> n) | ~(0xFFFFFFFFu >> n);
}

// Flipping the sign bit maps signed order onto unsigned order: -1 becomes 0x7FFFFFFF and 0 becomes
// 0x80000000, so -1 sorts below 0.
bool evalSignedLess(ULONG a, ULONG b)
{
    return (a ^ 0x80000000u) < (b ^ 0x80000000u);
}

bool evalLess(ULONG a, ULONG b, bool isSigned)
{
    return isSigned ? evalSignedLess(a, b) : a < b;
}

// Comparison code 1-6 of a against b; false in *ok for any other code.
bool evalCompareInt(LONG code, ULONG a, ULONG b, bool isSigned, bool *ok)
{
    const bool lt = evalLess(a, b, isSigned), gt = evalLess(b, a, isSigned);
    switch (code) {
    case 1:
        return gt;
    case 2:
        return a == b;
    case 3:
        return !lt;
    case 4:
        return lt;
    case 5:
        return a != b;
    case 6:
        return !gt;
    default:
        *ok = false;
        return false;
    }
}

// Codes mean the same as in evalCompareInt, but each relation is written out, because with a NaN
// "not less" does not imply "greater or equal". A NaN operand makes code 5 true and the other five
// false. *ok is written only on failure, so the caller must set it to true first.
bool evalCompareFloat(LONG code, float a, float b, bool *ok)
{
    switch (code) {
    case 1:
        return a > b;
    case 2:
        return a == b;
    case 3:
        return a >= b;
    case 4:
        return a < b;
    case 5:
        return !(a == b); // unordered counts as not equal
    case 6:
        return a <= b;
    default:
        *ok = false;
        return false;
    }
}

// 16-bit half of a word, widened to a signed 64-bit value.
int64_t evalHalf(ULONG w, bool high, bool isSigned)
{
    // The cast through int16_t extends the sign: 0xFFFF becomes -1 when signed and 65535
    // otherwise.
    const ULONG h = high ? w >> 16 : w & 0xFFFFu;
    return isSigned ? static_cast<int64_t>(static_cast<int16_t>(static_cast<uint16_t>(h)))
                    : static_cast<int64_t>(h);
}

// The EU's conversion: truncation toward zero into the signed range, or
// without the signed marker the unsigned one; NaN and values outside it
// give 0x80000000.
ULONG evalFloatToIntEu(ULONG w, bool isSigned)
{
    const float x = scWordFloat(w);
    // The upper bound is exclusive because 2^31 does not fit an int32_t, and a C++ conversion out
    // of range is undefined. A NaN fails both comparisons and so takes the 0x80000000 arm.
    if (isSigned)
        return x >= -2147483648.0f && x < 2147483648.0f ? static_cast<ULONG>(static_cast<int32_t>(x)) : 0x80000000u;
    // The lower bound is above -1 rather than at 0, since -0.5 truncates to a valid 0.
    return x > -1.0f && x < 4294967296.0f ? static_cast<ULONG>(x) : 0x80000000u;
}

ULONG evalSaturate(ULONG w)
{
    float x = scWordFloat(w);
    x = x > 0.0f ? x : 0.0f; // NaN gives 0
    x = x < 1.0f ? x : 1.0f;
    return scFloatWord(x);
}

// Opcodes whose source words scEvalConstInstr must leave as they are. The integer 1 has the bit
// pattern of a denormal float, so flushing would destroy small integers. The listed opcodes lack
// the 0x2000000 bit, and four of them simply copy a word that may hold an integer.
bool evalIsFlushExempt(ULONG opcode)
{
    if (opcode & 0x2000000u)
        return true;
    switch (opcode) {
    case 0xD003132Au:
    case 0x80211F80u:
    case 0x8043102Cu:
    case 0xC003132Bu:
    case 0x8003102Fu:
        return true;
    default:
        return false;
    }
}

// Together with evalIsAddSub this picks the opcodes whose second operand is shifted by aux1 first.
// The two sets stay apart because a right shift fills with zeros here and with the sign bit there.
bool evalIsBitwise(ULONG opcode)
{
    switch (opcode) {
    case 0x824B1200u:
    case 0x828F0B00u:
    case 0x824B1240u:
    case 0x828F0B40u:
    case 0x824B1280u:
    case 0x828F0B80u:
    case 0x824B12C0u:
    case 0x828F0BC0u:
        return true;
    default:
        return false;
    }
}

bool evalIsAddSub(ULONG opcode)
{
    return opcode == 0x864B1100u || opcode == 0x868F0A00u || opcode == 0x864B1180u ||
           opcode == 0x868F0A80u;
}

} // namespace

ULONG scFoldRoundNe(ULONG x)
{
    return evalRound(x, 0);
}

ULONG scFoldRoundZ(ULONG x)
{
    return evalRound(x, 1);
}

ULONG scFoldRoundPi(ULONG x)
{
    return evalRound(x, 2);
}

ULONG scFoldRoundNi(ULONG x)
{
    return evalRound(x, 3);
}

// NaN and +infinity come back bit for bit and -infinity gives 0. Other values are computed in
// double and narrowed once to float.
ULONG scFoldExp2(ULONG x)
{
    if (evalIsNan(x) || x == 0x7F800000u)
        return x;
    if (x == 0xFF800000u)
        return 0;
    return scFloatWord(static_cast<float>(std::exp2(static_cast<double>(scWordFloat(x)))));
}

ULONG scFoldSqrt(ULONG x)
{
    if (evalIsNan(x))
        return x;
    return scFloatWord(std::sqrt(scWordFloat(x)));
}

ULONG scFoldLog2(ULONG x)
{
    if (evalIsNan(x))
        return x;
    return scFloatWord(static_cast<float>(std::log2(static_cast<double>(scWordFloat(x)))));
}

// Saturates where evalFloatToIntEu gives 0x80000000: 3e9 becomes 0x7FFFFFFF here, and NaN becomes
// 0. The range tests must come before the cast, which is undefined for values that do not fit.
ULONG scFoldFtoi(ULONG x)
{
    if (evalIsNan(x))
        return 0;
    const float f = scWordFloat(x);
    if (f <= -2147483648.0f)
        return 0x80000000u;
    if (f >= 2147483648.0f)
        return 0x7FFFFFFFu;
    return static_cast<ULONG>(static_cast<int32_t>(f));
}

// Negative values clamp to 0 and values from 2^32 up clamp to 0xFFFFFFFF, so the final cast sees
// only what an unsigned word can hold.
ULONG scFoldFtou(ULONG x)
{
    const float f = scWordFloat(x);
    if (evalIsNan(x) || f < 0.0f)
        return 0;
    if (f >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<ULONG>(f);
}

// Works in place on all four components. Modifier 1 negates, 2 negates what is not positive, and 3
// negates what is not negative; other values change nothing. As integers, -5 under 2 becomes 5 and
// 5 under 3 becomes 0xFFFFFFFB.
void scApplyConstModifier(ULONG v[4], bool integerClass, ULONG modifier)
{
    for (int c = 0; c < 4; ++c) {
        const ULONG x = v[c];
        if (integerClass) {
            // Negation by unsigned subtraction wraps, so 0x80000000 maps to itself instead of
            // overflowing.
            const bool neg = (x & 0x80000000u) != 0, pos = !neg && x != 0;
            if (modifier == 1 || (modifier == 2 && !pos) || (modifier == 3 && !neg))
                v[c] = 0u - x;
            continue;
        }
        const float f = scWordFloat(x);
        // Negation flips the sign bit (the exact product by -1.0).
        if (modifier == 1 || (modifier == 2 && !(f > 0.0f)) || (modifier == 3 && !(f < 0.0f)))
            v[c] = x ^ 0x80000000u;
    }
}

// The factor is 2 to the power of the code read as a four-bit signed number: 3 gives 8, while 13
// reads as -3 and gives 0.125. Codes outside the listed ones leave the vector untouched.
void scApplyResultShift(ULONG v[4], ULONG shift)
{
    float k;
    switch (shift) {
    case 1:
        k = 2.0f;
        break;
    case 2:
        k = 4.0f;
        break;
    case 3:
        k = 8.0f;
        break;
    case 12:
        k = 0.0625f;
        break;
    case 13:
        k = 0.125f;
        break;
    case 14:
        k = 0.25f;
        break;
    case 15:
        k = 0.5f;
        break;
    default:
        return;
    }
    for (int c = 0; c < 4; ++c)
        v[c] = scFloatWord(scWordFloat(v[c]) * k);
}

void scApplyResultModifier(ULONG v[4], ULONG modifier)
{
    if (modifier == 1) {
        for (int c = 0; c < 4; ++c)
            v[c] = evalSaturate(v[c]);
    } else if (modifier == 16) {
        // Four rounds of (x - 0.5) * 2 amount to 16x - 15: 1 stays 1, 0.9375 becomes 0 and 0
        // becomes -15. Only the first component is changed.
        float x = scWordFloat(v[0]);
        for (int i = 0; i < 4; ++i)
            x = (x - 0.5f) * 2.0f;
        v[0] = scFloatWord(x);
    }
}

// Evaluates one operation on constant operands, component by component. False means the opcode or
// its comparison code is not handled, and result is then unwritten. src is scratch: denormals are
// flushed in it in place, even when the call goes on to fail.
bool scEvalConstInstr(LONG aux1, ULONG opcode, ULONG result[4], bool isSigned, LONG condCode,
                      ULONG src[3][4])
{
    if (opcode == 0x8043102Cu)
        return false;
    if (!evalIsFlushExempt(opcode))
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 4; ++c)
                src[k][c] = scFlushDenormal(src[k][c]);
    const bool bitwise = evalIsBitwise(opcode), addSub = evalIsAddSub(opcode);
    ULONG b1[4] = {src[1][0], src[1][1], src[1][2], src[1][3]};
    // A positive aux1 shifts left, and zero or a negative one shifts right by its magnitude: -3
    // gives n = 0 - 0xFFFFFFFD = 3. The shifted words go to a copy, so cases that read b still see
    // the plain operand and only those that read bs see the shift.
    if (bitwise || addSub) {
        // The shift count's magnitude, taken without signed overflow.
        const ULONG n = aux1 >= 1 ? static_cast<ULONG>(aux1) : 0u - static_cast<ULONG>(aux1);
        for (ULONG &w : b1)
            w = aux1 >= 1 ? evalShl(w, n) : evalShr(w, n, addSub);
    }
    ULONG r[4];
    bool ok = true;
    const ULONG dotWidth = opcode == 0xC0070803u ? 2 : opcode == 0xC0070804u ? 3 : opcode == 0xC0070805u ? 4 : 0;
    if (dotWidth != 0) {
        float sum = 0.0f;
        for (ULONG j = 0; j < dotWidth; ++j) {
            const float p = scWordFloat(src[0][j]) * scWordFloat(src[1][j]);
            // The sum starts from the first product, not from 0.0, because adding +0 would turn a
            // product of -0 into +0. The one sum is then stored in all four components.
            sum = j == 0 ? p : sum + p;
        }
        for (ULONG &w : r)
            w = scFloatWord(sum);
    } else {
        for (int c = 0; c < 4 && ok; ++c) {
            const ULONG a = src[0][c], b = src[1][c], cw = src[2][c], bs = b1[c];
            const float fa = scWordFloat(a), fb = scWordFloat(b), fc = scWordFloat(cw);
            ULONG &o = r[c];
            switch (opcode) {
            case 0x8003102Fu:
            case 0x80211F80u:
            case 0xC003132Bu:
            case 0xD003132Au:
                o = a;
                break;
            case 0xC0070800u:
                o = scFloatWord(fa + fb);
                break;
            case 0xD0070801u:
                o = scFloatWord(fa * fb);
                break;
            case 0x80070000u:
            case 0x80070100u: {
                // The product is held as a float before fc is added, so the expression has two
                // rounding steps.
                const float m = fa * fb;
                o = scFloatWord(m + fc);
                if (opcode == 0x80070100u)
                    o = evalSaturate(o);
                break;
            }
            // Maximum, and minimum in the next case. The chosen source word is returned unchanged,
            // and b wins on a tie or when either operand is NaN.
            case 0xC0070807u:
                o = fa > fb ? a : b;
                break;
            case 0xC0070808u:
                o = fb > fa ? a : b;
                break;
            // Clamps a between 0 and b: with b = 1, a = -2 gives 0 and a = 3 gives 1. A NaN in a
            // fails the first test and counts as 0.
            case 0xC0070806u: {
                const ULONG m = fa > 0.0f ? a : 0u;
                o = fb > scWordFloat(m) ? m : b;
                break;
            }
            case 0xC0031300u:
                o = scFloatWord(1.0f / fa);
                break;
            // The root is rounded to float before the division, so the result can differ from a
            // reciprocal root rounded once.
            case 0xC0031301u:
                o = scFloatWord(1.0f / scWordFloat(scFoldSqrt(a)));
                break;
            case 0xC0031302u:
                o = scFoldLog2(a);
                break;
            case 0xC0031303u:
                o = scFoldExp2(a);
                break;
            // Subtracting the floor keeps the fraction non-negative for negative input: -0.25
            // gives -0.25 - (-1) = 0.75.
            case 0xC0031320u:
                o = scFloatWord(fa - scWordFloat(scFoldRoundNi(a)));
                break;
            case 0xC0031324u:
                o = scFoldRoundNe(a);
                break;
            case 0xC0031325u:
                o = scFoldRoundZ(a);
                break;
            case 0xC0031326u:
                o = scFoldRoundPi(a);
                break;
            case 0xC0031327u:
                o = scFoldRoundNi(a);
                break;
            case 0xC0031329u:
                o = evalFloatToIntEu(a, isSigned);
                break;
            case 0xC2031328u:
                o = scFloatWord(isSigned ? static_cast<float>(static_cast<int32_t>(a)) : static_cast<float>(a));
                break;
            // True is the integer 1, not a mask of ones. An unknown condCode clears ok, which ends
            // the component loop and fails the call.
            case 0x81061800u:
            case 0x81061900u:
            case 0xC0070818u:
                o = evalCompareFloat(condCode, fa, fb, &ok) ? 1u : 0u;
                break;
            case 0x82431020u:
            case 0x82870920u:
            case 0x83061A00u:
            case 0x83061B00u:
                o = evalCompareInt(condCode, a, b, isSigned, &ok) ? 1u : 0u;
                break;
            case 0x82078000u:
                o = a * b + cw;
                break;
            // The opcode picks which 16-bit half of each operand is multiplied. The product is
            // formed in 64 bits because 65535 * 65535 overflows a signed 32-bit int; its low 32
            // bits are kept, so -1 * 2 gives 0xFFFFFFFE.
            case 0x82431005u:
            case 0x92870904u:
            case 0x82431006u:
            case 0x92870906u:
            case 0x92070905u:
            case 0x92070907u: {
                const bool highA = opcode == 0x82431006u || opcode == 0x92870906u || opcode == 0x92070907u;
                const bool highB = opcode == 0x92070905u || opcode == 0x92070907u;
                o = static_cast<ULONG>(static_cast<uint64_t>(evalHalf(a, highA, isSigned) *
                                                             evalHalf(b, highB, isSigned)));
                break;
            }
            case 0x82431029u:
            case 0x8287090Au:
                o = evalShl(a, b);
                break;
            case 0x8243102Au:
            case 0x8287090Bu:
                // The signed marker makes the shift arithmetic (ISHR).
                o = evalShr(a, b, isSigned);
                break;
            case 0x82431032u:
            case 0x8287090Du:
                o = evalLess(a, b, isSigned) ? b : a;
                break;
            case 0x82431033u:
            case 0x8287090Eu:
                o = evalLess(b, a, isSigned) ? b : a;
                break;
            // Signed, a is raised to at least 0 and then limited to b, so a = -5 with b = 10 gives
            // 0. Unsigned words cannot lie below 0, which leaves a plain minimum.
            case 0x8243102Bu:
            case 0x8287090Cu:
                if (isSigned) {
                    const ULONG m = evalSignedLess(a, 0) ? 0u : a;
                    o = evalSignedLess(b, m) ? b : m;
                } else {
                    o = b < a ? b : a;
                }
                break;
            case 0x824B1200u:
            case 0x828F0B00u:
                o = ~(a | bs);
                break;
            case 0x824B1240u:
            case 0x828F0B40u:
                o = a & bs;
                break;
            case 0x824B1280u:
            case 0x828F0B80u:
                o = a | bs;
                break;
            case 0x824B12C0u:
            case 0x828F0BC0u:
                o = a ^ bs;
                break;
            // The operand is already shifted: with aux1 = 2, a = 1 and b = 3 give 1 + 12 = 13.
            case 0x864B1100u:
            case 0x868F0A00u:
                o = a + bs;
                break;
            case 0x864B1180u:
            case 0x868F0A80u:
                o = a - bs;
                break;
            // The first component of the third source decides for all four. It is tested as an
            // integer word, so 0x80000000 (-0.0) selects a.
            case 0x82070300u:
                o = src[2][0] != 0 ? a : b;
                break;
            // The sum wraps within 12 bits: 0xFFF + 1 gives 0.
            case 0x8242103Cu:
                o = (a + b) & 0xFFFu;
                break;
            // The low byte of the second source's first component holds four two-bit selectors,
            // lowest bits first: 0xE4 keeps the order and 0x1B reverses it.
            case 0x82431035u: {
                const ULONG s = src[1][0] & 0xFFu;
                o = src[0][(s >> (2 * c)) & 3];
                break;
            }
            default:
                ok = false;
                break;
            }
        }
    }
    if (!ok)
        return false;
    // Results are gathered in r and copied only on success, so result may share storage with a
    // source row without disturbing later components.
    std::memcpy(result, r, sizeof r);
    return true;
}
