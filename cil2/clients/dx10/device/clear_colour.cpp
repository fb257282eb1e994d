// Clear colours (see device/clear_colour.h). Each arithmetic step flushes
// its operands and its result to zero when their magnitude is below the
// smallest normal float, as the conversion rules ask.
#include "device/clear_colour.h"

#include <cmath>
#include <cstring>

namespace
{

// Turns four float colour channels into the bytes of one texel, and widens arrays of
// 32-bit-per-channel elements to four floats. PackClearColor first looks the format up in a table
// of equal-width R, G, B, A layouts and hands a match to PackRegular; formats with uneven or
// reordered channels are assembled by hand in its switch. Both paths share the per-channel
// converters, which return plain integers that still have to be shifted or stored. Those
// converters do their arithmetic through the flushing helpers, so a denormal operand counts as a
// zero of the same sign. Nothing here keeps state between calls.
uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// An all-zero exponent field means zero or a denormal, and both become a zero that keeps the sign.
// Infinities and NaN have a full exponent field and pass unchanged.
float Flush(float f)
{
    return (Bits(f) & 0x7F800000u) == 0 ? std::copysign(0.0f, f) : f;
}

float Add(float a, float b)
{
    return Flush(Flush(a) + Flush(b));
}
float Sub(float a, float b)
{
    return Flush(Flush(a) - Flush(b));
}
float Mul(float a, float b)
{
    return Flush(Flush(a) * Flush(b));
}
float Pow(float a, float b)
{
    return Flush(std::pow(Flush(a), Flush(b)));
}
bool GreaterEqual(float a, float b)
{
    return Flush(a) >= Flush(b);
}
bool LessEqual(float a, float b)
{
    return Flush(a) <= Flush(b);
}

// The larger; the first when the second is NaN or on ties; of two zeros
// the first when the second is -0, else the second.
float Max(float a, float b)
{
    a = Flush(a), b = Flush(b);
    if (std::isnan(b))
        return a;
    if (a == 0.0f && b == 0.0f)
        return std::signbit(b) ? a : b;
    // If a is NaN the comparison is false and NaN is returned, which is why Unorm, Srgb8 and Snorm
    // deal with NaN before they clamp.
    return b > a ? b : a;
}
// The smaller; the first when the second is NaN; of two zeros the first
// when it is -0, else the second.
float Min(float a, float b)
{
    a = Flush(a), b = Flush(b);
    if (std::isnan(b))
        return a;
    if (a == 0.0f && b == 0.0f)
        return std::signbit(a) ? a : b;
    // Unlike Max, a NaN in a gives b here, because the false comparison selects the second value.
    return b > a ? a : b;
}

// Truncation toward zero of a value already in a small range.
uint32_t TruncateUnsigned(float f)
{
    // Zero and negative values leave early, since converting a float of -1 or below to an unsigned
    // type is undefined in C++.
    return f <= 0.0f ? 0u : uint32_t(f);
}

// Clamps to 0..1, scales by the largest code and adds a half before truncating, which rounds to
// nearest. With 8 bits, 0.5 gives 127.5 + 0.5 = 128. The shift needs bits below 32; the widths
// used here go up to 16.
uint32_t Unorm(float x, uint32_t bits)
{
    if (std::isnan(x))
        return 0;
    x = Min(Max(x, 0.0f), 1.0f);
    return TruncateUnsigned(Add(Mul(x, float((1u << bits) - 1)), 0.5f));
}

// Applies the sRGB curve, linear near black and a power of 1/2.4 above, then quantises through
// Unorm. An input of 0.5 becomes about 0.7354, which is 187.5 of 255 and gives 188.
uint32_t Srgb8(float x)
{
    if (std::isnan(x))
        return 0;
    x = Min(Max(x, 0.0f), 1.0f);
    if (LessEqual(x, 0.0031308f))
        x = Mul(12.92f, x);
    else
        x = Sub(Mul(1.055f, Pow(x, 0.41666666f)), 0.055f);
    return Unorm(x, 8);
}

// Scales by the largest positive code, so the range is symmetric: with 8 bits, -1.0 gives -127 and
// the code -128 is never produced.
int32_t Snorm(float x, uint32_t bits)
{
    if (std::isnan(x))
        return 0;
    x = Min(Max(x, -1.0f), 1.0f);
    const float p = Mul(x, float((1u << (bits - 1)) - 1));
    // The half is added away from zero because the cast below truncates toward it: with 8 bits,
    // -0.5 gives -63.5 - 0.5 = -64.
    const float r = GreaterEqual(p, 0.0f) ? Add(p, 0.5f) : Sub(p, 0.5f);
    return int32_t(r); // |r| < 2^15: truncates toward zero
}

// Converts by moving bits, so excess mantissa bits are cut off rather than rounded.
uint16_t Half(float x)
{
    const uint32_t a = Bits(Flush(x));
    const uint16_t sign = uint16_t((a >> 16) & 0x8000);
    const uint32_t m = a & 0x7FFFFFFF;
    // NaN stays NaN. The three shifted copies together cover all 23 mantissa bits, so the folded
    // payload cannot become zero, which would read as infinity.
    if (m > 0x7F800000)
        return uint16_t(sign | 0x7C00 | ((a >> 13 | a >> 3 | a) & 0x3FF));
    if (m == 0x7F800000)
        return uint16_t(sign | 0x7C00);
    // 0x477FE000 is 65504, the largest finite half. Larger finite values stop there instead of
    // turning into infinity.
    if (m > 0x477FE000)
        return uint16_t(sign | 0x7BFF);
    const uint32_t exponent = m >> 23;
    if (m < 0x38800000) { // below 2^-14: a half denormal
        // Shifting a 32-bit value by more than 31 is undefined, and values this small have no half
        // bits left, so just the signed zero remains.
        if (exponent < 90 || 126 - exponent > 31)
            return sign;
        // Restores the implicit leading 1 and shifts it into units of 2^-24. For 2^-15 the
        // exponent is 112, the shift 14 and the result 0x200.
        return uint16_t(sign | (((m & 0x7FFFFF) | 0x800000) >> (126 - exponent)));
    }
    // Subtracting 0x38000000 lowers the exponent bias from 127 to 15: 1.0 is 0x3F800000, leaving
    // 0x07800000, which shifts down to 0x3C00.
    return uint16_t(sign | ((m - 0x38000000) >> 13));
}

// The unsigned small floats: 11 bits (6-bit mantissa) or 10 bits (5-bit).
uint32_t SmallFloat(float x, uint32_t mantissaBits)
{
    const uint32_t a = Bits(Flush(x));
    const uint32_t m = a & 0x7FFFFFFF;
    const uint32_t infinity = 0x1Fu << mantissaBits;
    const uint32_t mantissaMask = (1u << mantissaBits) - 1;
    const uint32_t shift = 23 - mantissaBits;
    if (m > 0x7F800000) {
        // With 5 mantissa bits the folded copies miss a few source bits, so a NaN could fold to
        // zero; the fallback of 1 keeps it distinct from infinity.
        uint32_t folded = (a >> shift | a >> (shift - 6) | a >> 6 | a) & mantissaMask;
        return infinity | (folded ? folded : 1u);
    }
    if (a == 0x7F800000)
        return infinity;
    // These formats have no sign bit, so negative values, including negative infinity, become 0.
    // NaN was handled above whatever its sign.
    if (a & 0x80000000)
        return 0;
    // The largest finite value: 65024 (11 bits) or 64512 (10 bits).
    const uint32_t largest = 0x38000000u + ((infinity - 1) << shift);
    if (a > largest)
        return infinity - 1;
    const uint32_t exponent = a >> 23;
    if (a < 0x38800000) {
        // The shift is 130 - exponent for 6 mantissa bits and 131 - exponent for 5. For 2^-15
        // (exponent 112) that gives 32 and 16, in units of 2^-20 and 2^-19.
        const uint32_t denormalShift = 126 + (6 - mantissaBits) + 4 - exponent;
        if (exponent < 90 || denormalShift > 31)
            return 0;
        return ((a & 0x7FFFFF) | 0x800000) >> denormalShift;
    }
    return (a - 0x38000000) >> shift;
}

uint32_t Uint(float x)
{
    x = Flush(x);
    if (std::isnan(x) || x <= 0.0f)
        return 0;
    if (std::isinf(x))
        return 0xFFFFFFFF;
    if (x >= 9223372036854775808.0f) // beyond 64 bits: the conversion's indefinite value
        return 0;
    return uint32_t(uint64_t(x));
}

int32_t Sint(float x)
{
    x = Flush(x);
    if (std::isnan(x))
        return INT32_MIN;
    if (std::isinf(x) && x > 0)
        return INT32_MAX;
    // The cast below is defined only inside these bounds; -2147483648.0 itself passes and converts
    // exactly.
    if (x >= 2147483648.0f || x < -2147483648.0f)
        return INT32_MIN;
    return int32_t(x);
}

// Saturates to the field's largest value, so 300 in 8 bits gives 255. A width of 32 is handled
// apart because shifting a 32-bit 1 by 32 is undefined.
uint32_t UintField(float x, uint32_t bits)
{
    const uint32_t v = Uint(x), top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return v > top ? top : v;
}

int32_t SintField(float x, uint32_t bits)
{
    const int32_t v = Sint(x);
    // The low bound is built as -hi - 1, so that a width of 32 reaches INT32_MIN without signed
    // overflow; 8 bits give -128..127.
    const int32_t hi = int32_t((1u << (bits - 1)) - 1), lo = -hi - 1;
    return v > hi ? hi : v < lo ? lo : v;
}

// The index counts 16-bit units, not bytes. Storing the low half keeps negative values in two's
// complement, and memcpy puts no alignment demand on out.
void Put16(uint8_t *out, uint32_t index, uint32_t value)
{
    const uint16_t v = uint16_t(value);
    std::memcpy(out + 2 * index, &v, 2);
}
void Put32(uint8_t *out, uint32_t index, uint32_t value)
{
    std::memcpy(out + 4 * index, &value, 4);
}

// Channel encodings of the regular formats.
enum Encoding { kFloat32, kUint, kSint, kHalf, kUnorm, kSnorm, kSrgb };

// Writes 'channels' channels of 'bits' bits each (8, 16 or 32).
void PackRegular(const float c[4], uint32_t channels, uint32_t bits, Encoding e, uint8_t *out)
{
    for (uint32_t i = 0; i < channels; ++i) {
        uint32_t v = 0;
        switch (e) {
        case kFloat32:
            v = Bits(c[i]);
            break;
        case kUint:
            v = UintField(c[i], bits);
            break;
        case kSint:
            v = uint32_t(SintField(c[i], bits));
            break;
        case kHalf:
            v = Half(c[i]);
            break;
        case kUnorm:
            v = Unorm(c[i], bits);
            break;
        case kSnorm:
            v = uint32_t(Snorm(c[i], bits));
            break;
        case kSrgb:
            // Alpha stays linear in sRGB formats; the curve applies to the first three channels.
            v = i == 3 ? Unorm(c[i], 8) : Srgb8(c[i]);
            break;
        }
        if (bits == 32)
            Put32(out, i, v);
        else if (bits == 16)
            Put16(out, i, v);
        else
            out[i] = uint8_t(v);
    }
}

// One row per format whose channels all have the same width and sit in R, G, B, A order. A8 cannot
// be a row, because PackRegular would write red into its single channel.
struct RegularFormat {
    uint8_t format, channels, bits;
    Encoding encoding;
};
constexpr RegularFormat kRegularFormats[] = {
    {2, 4, 32, kFloat32},  {3, 4, 32, kUint},   {4, 4, 32, kSint},   {6, 3, 32, kFloat32},
    {7, 3, 32, kUint},     {8, 3, 32, kSint},   {10, 4, 16, kHalf},  {11, 4, 16, kUnorm},
    {12, 4, 16, kUint},    {13, 4, 16, kSnorm}, {14, 4, 16, kSint},  {16, 2, 32, kFloat32},
    {17, 2, 32, kUint},    {18, 2, 32, kSint},  {28, 4, 8, kUnorm},  {29, 4, 8, kSrgb},
    {30, 4, 8, kUint},     {31, 4, 8, kSnorm},  {32, 4, 8, kSint},   {34, 2, 16, kHalf},
    {35, 2, 16, kUnorm},   {36, 2, 16, kUint},  {37, 2, 16, kSnorm}, {38, 2, 16, kSint},
    {41, 1, 32, kFloat32}, {42, 1, 32, kUint},  {43, 1, 32, kSint},  {49, 2, 8, kUnorm},
    {50, 2, 8, kUint},     {51, 2, 8, kSnorm},  {52, 2, 8, kSint},   {54, 1, 16, kHalf},
    {56, 1, 16, kUnorm},   {57, 1, 16, kUint},  {58, 1, 16, kSnorm}, {59, 1, 16, kSint},
    {61, 1, 8, kUnorm},    {62, 1, 8, kUint},   {63, 1, 8, kSnorm},  {64, 1, 8, kSint},
};

void PackWord(uint8_t out[16], uint32_t word)
{
    std::memcpy(out, &word, 4);
}

} // namespace

void PackClearColor(const float colour[4], uint32_t format, uint8_t out[16])
{
    for (const RegularFormat &f : kRegularFormats)
        if (f.format == format) {
            PackRegular(colour, f.channels, f.bits, f.encoding, out);
            return;
        }
    const float r = colour[0], g = colour[1], b = colour[2], a = colour[3];
    switch (format) {
    case 24: // R10G10B10A2_UNORM
    case 89: // R10G10B10_XR_BIAS_A2_UNORM: the same plain conversion
        // Red takes the lowest bits and alpha the top two: colour (1, 0, 0, 1) gives 0x3FF | 3 <<
        // 30 = 0xC00003FF.
        PackWord(out, Unorm(r, 10) | Unorm(g, 10) << 10 | Unorm(b, 10) << 20 | Unorm(a, 2) << 30);
        return;
    case 25: // R10G10B10A2_UINT
        PackWord(out,
                 UintField(r, 10) | UintField(g, 10) << 10 | UintField(b, 10) << 20 | UintField(a, 2) << 30);
        return;
    case 26: // R11G11B10_FLOAT
        PackWord(out, SmallFloat(r, 6) | SmallFloat(g, 6) << 11 | SmallFloat(b, 5) << 22);
        return;
    case 65: // A8_UNORM
        out[0] = uint8_t(Unorm(a, 8));
        return;
    case 85: { // B5G6R5_UNORM
        // Blue is in the low bits here, so pure red gives 31 << 11 = 0xF800.
        const uint16_t v = uint16_t(Unorm(b, 5) | Unorm(g, 6) << 5 | Unorm(r, 5) << 11);
        std::memcpy(out, &v, 2);
        return;
    }
    case 86: { // B5G5R5A1_UNORM
        // One-bit alpha rounds like the other channels, so it is set from 0.5 upward.
        const uint16_t v = uint16_t(Unorm(b, 5) | Unorm(g, 5) << 5 | Unorm(r, 5) << 10 | Unorm(a, 1) << 15);
        std::memcpy(out, &v, 2);
        return;
    }
    case 87: // B8G8R8A8_UNORM
    case 88: // B8G8R8X8_UNORM
        out[0] = uint8_t(Unorm(b, 8)), out[1] = uint8_t(Unorm(g, 8)), out[2] = uint8_t(Unorm(r, 8));
        out[3] = uint8_t(Unorm(a, 8));
        return;
    case 91: // B8G8R8A8_UNORM_SRGB
    case 93: // B8G8R8X8_UNORM_SRGB
        out[0] = uint8_t(Srgb8(b)), out[1] = uint8_t(Srgb8(g)), out[2] = uint8_t(Srgb8(r));
        out[3] = uint8_t(Unorm(a, 8));
        return;
    default:
        return;
    }
}

uint32_t FormatBitsPerElement(uint32_t format)
{
    return format >= 1 && format <= 4 ? 128 : format >= 5 && format <= 8 ? 96 : 0;
}

// Leaves out the typeless formats 1 and 5, which FormatBitsPerElement does count: their size is
// known but not how to read their channels.
bool IsWideChannelFormat(uint32_t format)
{
    return (format >= 2 && format <= 4) || (format >= 6 && format <= 8);
}

uint32_t ConvertWideElementsToFloat4(uint32_t format, const void *source, float *destination, uint32_t count)
{
    if (!IsWideChannelFormat(format))
        return 0;
    const uint32_t channels = format <= 4 ? 4 : 3;
    const uint32_t kind = format <= 4 ? format - 2 : format - 6; // 0 float, 1 unsigned, 2 signed
    const uint8_t *in = static_cast<const uint8_t *>(source);
    // The source advances by 16 or 12 bytes while the destination always advances by four floats,
    // so the caller must provide room for 4 * count floats.
    for (uint32_t e = 0; e < count; ++e, in += channels * 4, destination += 4) {
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t w;
            std::memcpy(&w, in + 4 * c, 4);
            // Float channels are copied as bits, so NaN and denormals survive; integer channels
            // are converted by value and may round above 2^24.
            if (kind == 0)
                std::memcpy(&destination[c], &w, 4);
            else if (kind == 1)
                destination[c] = float(w);
            else
                destination[c] = float(int32_t(w));
        }
        if (channels == 3)
            destination[3] = 0.0f;
    }
    return channels * 4;
}
