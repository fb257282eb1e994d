#pragma once
// Exact conversions between floats, normalised integers and half floats, and
// the colour encoders and decoders built on them (clear values, blit
// colours). Single-precision values travel as their bit patterns. Pure and
// freestanding, like the rest of the format library.
//
// Every conversion to a float is the nearest single-precision value of the
// exact rational, ties to even; every conversion from a float rounds the
// exact product, halves up, as its comment says. None depends on the FPU's
// rounding mode.
#include <cstdint>

// ---- To float ------------------------------------------------------------------

// A half float's value. Exponent 31 is read as an ordinary exponent (the
// layer's halves carry no infinities or NaNs as such); subnormals and -0 are
// exact.
uint32_t fmtHalfToFloat(uint32_t half);
// (v / 2^f) / (2^n - 1) for v masked to n + f bits (n >= 1, n + f <= 32).
uint32_t fmtUnormToFloat(uint32_t value, uint32_t n, uint32_t f);
// (m / 2^f) / (2^(n-1) - 1) for the two's-complement value of n + f bits with
// magnitude m; the value with only the sign bit set is exactly -1.0.
uint32_t fmtSnormToFloat(uint32_t f, uint32_t value, uint32_t n);
// A colour channel of blit layout 31: the low 19 bits v give
// u = |v - 0x10000| (taken in 20 bits), and the value is u / 65280.
uint32_t fmtKind31ToFloat(uint32_t value);

// ---- From float ----------------------------------------------------------------

// Float to an n-bit normalised integer (n from 2 to 32). Unsigned: negative
// and NaN give 0, 1.0 and above 2^n - 1, else floor(x * (2^n - 1) + 1/2).
// Signed: NaN gives 0, |x| >= 1 saturates to +-(2^(n-1) - 1), else the same
// rounding of |x| * (2^(n-1) - 1) with the sign applied in n-bit two's
// complement. With extraBits the result carries 8 fraction bits below n - 8
// integer bits (n above 8, signed above 9).
uint32_t fmtFloatToNorm(uint32_t floatBits, uint32_t n, uint32_t isUnsigned, uint32_t extraBits);
// Float to a 32-bit integer, saturating; NaN gives 0, the rest truncates.
uint32_t fmtFloatToInt(float value, uint32_t isUnsigned);
// Float to half, truncating: above the half range infinity (0x7C00 with the
// sign), NaN 0x7C01 with the sign, below the smallest subnormal +0.
uint32_t fmtFloatToHalf(uint32_t floatBits);
// Signed fixed point with 6 fraction bits, saturating to -8192..8191; NaN
// and magnitudes below 2^-7 give 0; the rest rounds to nearest, ties to even.
int32_t cilFloatToFixed6(uint32_t floatBits);
// Depth clear values: a set sign bit gives 0, 1.0 and above (and positive
// NaN) all ones, else round(x * (2^24 - 1)) or round(x * 65535), halves up.
uint32_t fmtFloatToUnorm24(uint32_t floatBits);
uint32_t fmtFloatToUnorm16(uint32_t floatBits);

// ---- Colours -------------------------------------------------------------------

inline constexpr uint32_t kFmtColorSlots = 15;

// Encodes 15 colour slots of four floats each, slot i in the fixed format of
// that slot (32-bit integers, 8- to 24-bit normalised, half, float).
void fmtEncodeColor(uint32_t output[kFmtColorSlots][4], const float input[kFmtColorSlots][4]);

// Turns a packed blit colour of the given layout kind into four words (red,
// green, blue, alpha). Kinds 0, 1 and 6 read four 16-bit values; the others
// read 32-bit words, one per channel. alphaDefaultZero selects 0 instead of
// 1.0 for the channels the kind leaves to the alpha default. A null colour
// gives four zeros; a kind without a rule leaves the output as it was.
void fmtUnpackColor(const void *packed, uint32_t output[4], uint32_t kind, uint32_t alphaDefaultZero);
