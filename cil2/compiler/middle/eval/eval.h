// Constant evaluation of EU operations: the scalar folders (rounding,
// exponent, logarithm, square root, float-to-integer conversions), the
// source-modifier, result-shift and result-modifier rules, and the
// evaluator of one EU operation over three four-component source vectors.
// Words are 32-bit values read as floats or integers as the operation does.
#pragma once

#include "compiler/core/context.h"

#include <cstring>

// A word read as a float, a float as its word, and a denormal word flushed
// to a zero of its sign.
inline float scWordFloat(ULONG w)
{
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}
inline ULONG scFloatWord(float f)
{
    ULONG w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}
inline ULONG scFlushDenormal(ULONG w)
{
    return (w & 0x7F800000u) == 0 && (w & 0x007FFFFFu) != 0 ? (w & 0x80000000u) : w;
}

ULONG scFoldRoundNe(ULONG x);
ULONG scFoldRoundZ(ULONG x);
ULONG scFoldRoundPi(ULONG x);
ULONG scFoldRoundNi(ULONG x);
ULONG scFoldExp2(ULONG x);
ULONG scFoldSqrt(ULONG x);
ULONG scFoldLog2(ULONG x);
// Saturating conversions of the IL's meaning (the EU's own conversion does
// not saturate).
ULONG scFoldFtoi(ULONG x);
ULONG scFoldFtou(ULONG x);

// Source modifier in place: 1 negate, 2 absolute, 3 negated absolute.
void scApplyConstModifier(ULONG v[4], bool integerClass, ULONG modifier);
// Result shift (1 x2, 2 x4, 3 x8, 12 x1/16, 13 x1/8, 14 x1/4, 15 x1/2), then
// result modifier (1 saturate, 16 the ramp of the first component).
void scApplyResultShift(ULONG v[4], ULONG shift);
void scApplyResultModifier(ULONG v[4], ULONG modifier);

// Evaluates one EU operation into result[0..3]. False when the opcode word
// (or its comparison code) is not one it evaluates: the result is then left
// as it was. The sources are flushed of denormals in place first.
bool scEvalConstInstr(LONG aux1, ULONG opcode, ULONG result[4], bool isSigned, LONG condCode,
                      ULONG src[3][4]);
