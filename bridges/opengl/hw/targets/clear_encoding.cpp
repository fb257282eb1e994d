// The clear colour in each colour format's own encoding: one table of
// encoding classes by format code, the fixed-point fields truncated in
// extended precision, and the packed small floats by their bit patterns
// (truncating, no rounding).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "hw/targets/clears.h"
#include "view/view.h"

namespace
{

// Turns a clear colour of four 32-bit words into the bit pattern a colour format stores. A table
// built at compile time maps format codes to encoding classes; __glHwEncodeClearWords looks up the
// class, reads the words as floats or as raw integers to suit it, and packs them with the
// fixed-point, half, small-float or shared-exponent helpers. __glHwEncodeClearColor runs this for
// one target and stores the words and the channel write mask in its slot of the clear record. The
// class numbers tie the table, FixedPointClass and the switch together, so they must change
// together.
constexpr std::array<int8_t, 128> MakeClassTable()
{
    std::array<int8_t, 128> t{};
    // Zero is a real class (four floats), so unlisted codes have to be set to the none class
    // explicitly.
    for (int8_t &c : t)
        c = int8_t(kGlHwClearClassNone);
    const struct {
        uint8_t code;
        int8_t cls;
    } rows[] = {
        {2, 0},   {3, 1},   {4, 1},   {6, 2},   {10, 3},  {11, 4},  {12, 5},  {14, 5},  {16, 6},
        {17, 7},  {18, 7},  {24, 8},  {26, 9},  {28, 10}, {29, 10}, {30, 11}, {32, 11}, {34, 12},
        {35, 13}, {36, 14}, {38, 15}, {41, 16}, {42, 17}, {43, 17}, {49, 18}, {50, 19}, {52, 19},
        {54, 20}, {56, 21}, {57, 22}, {59, 23}, {61, 24}, {62, 25}, {64, 26}, {67, 27}, {80, 28},
        {82, 29}, {84, 30}, {85, 31}, {88, 32},
    };
    for (const auto &r : rows)
        t[r.code] = r.cls;
    return t;
}
constexpr std::array<int8_t, 128> kClearClasses = MakeClassTable();

uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float BitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Fixed-point field of n bits: the component clamped to [0, 1] (a NaN is
// 0), scaled in extended precision and truncated.
uint32_t Quantise(float c, uint32_t n)
{
    if (!(c > 0.0f))
        return 0;
    if (c > 1.0f)
        c = 1.0f;
    // No rounding: 0.5 in 8 bits is 127.5 and becomes 127, while 1.0 gives the full 255.
    const long double scaled = static_cast<long double>(c) * static_cast<long double>((1u << n) - 1);
    return static_cast<uint32_t>(scaled);
}

// Classes whose fields pass through Quantise, which clamps by itself; __glHwEncodeClearWords
// leaves them out of its own clamping.
bool FixedPointClass(int32_t cls)
{
    switch (cls) {
    case 4: case 8: case 10: case 13: case 18: case 21: case 24: case 28: case 29: case 30: case 31: case 32:
        return true;
    default:
        return false;
    }
}

} // namespace

int32_t __glHwClearClass(uint32_t formatCode)
{
    return formatCode < kClearClasses.size() ? kClearClasses[formatCode] : kGlHwClearClassNone;
}

uint32_t __glHwHalf(float value)
{
    const uint32_t bits = FloatBits(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t p = bits & 0x7FFFFFFFu, m = bits & 0x7FFFFFu, exponent = p >> 23;
    if (p == 0x7F800000u)
        return sign | 0x7C00u;
    if (p > 0x7F800000u)
        return sign | 0x7C00u | ((m >> 3 | m >> 13 | m) & 0x3FFu);
    // Finite values above 65504 stop at the largest half instead of becoming infinity.
    if (p > 0x477FE000u)
        return sign | 0x7BFFu;
    // Moves the exponent bias from 127 to 15 and drops 13 mantissa bits: 1.0 is 0x3F800000, less
    // 0x38000000 is 0x07800000, and the shift gives 0x3C00.
    if (p >= 0x38800000u)
        return sign | ((p - 0x38000000u) >> 13);
    // Half denormals: the implicit bit is added and the mantissa shifted down by the missing
    // exponent. 2^-15 has exponent 112, so 0x800000 >> 1 >> 13 = 0x200. The lower bound keeps the
    // first shift at 23 or less; smaller values become a signed zero.
    if (p >= 0x2D000000u)
        return sign | (((m | 0x800000u) >> (113 - exponent)) >> 13);
    return sign;
}

uint32_t __glHwSmallFloat(float value, bool tenBits)
{
    const uint32_t bits = FloatBits(value);
    const uint32_t p = bits & 0x7FFFFFFFu, m = bits & 0x7FFFFFu, exponent = p >> 23;
    const uint32_t shift = tenBits ? 18 : 17;
    // NaN is tested before the sign, so a negative NaN stays NaN while other negative values,
    // minus infinity included, become 0.
    if (p > 0x7F800000u)
        return tenBits ? 0x3E1u : 0x7C1u;
    if (bits & 0x80000000u)
        return 0;
    if (p == 0x7F800000u)
        return tenBits ? 0x3E0u : 0x7C0u;
    if (p > 0x477FE000u)
        return tenBits ? 0x3DFu : 0x7BFu;
    // The subtraction rebases the exponent after the shift: 1.0 in 11 bits is 0x1FC0 - 0x1C00 =
    // 0x3C0, in 10 bits 0xFE0 - 0xE00 = 0x1E0.
    if (p >= 0x38800000u)
        return (p >> shift) - (tenBits ? 0xE00u : 0x1C00u);
    if (p >= 0x2D000000u)
        return ((m | 0x800000u) >> (113 - exponent)) >> shift;
    return 0;
}

uint32_t __glHwSharedExponent(float red, float green, float blue)
{
    constexpr double kLargest = 65408.0;
    double c[3] = {red, green, blue};
    for (double &v : c) {
        if (!(v >= std::ldexp(1.0, -23))) // below the band, negative or NaN
            v = 0.0;
        else if (v >= kLargest)
            v = kLargest;
    }
    const double largest = std::fmax(c[0], std::fmax(c[1], c[2]));
    int e = -16;
    if (largest > 0.0) {
        int exp2 = 0;
        std::frexp(largest, &exp2); // largest = f * 2^exp2, f in [0.5, 1)
        // Exponent of the largest component, which the others share. For 1.0 frexp gives exp2 = 1,
        // so e = 0, the scale is 2^-8, the mantissa 256 and the stored exponent 16.
        e = std::max(-16, exp2 - 1);
    }
    double scale = std::ldexp(1.0, e - 8);
    // Rounding can reach 512, one more than nine bits hold: 0.9999 at a scale of 2^-9 gives
    // 511.95. Doubling the scale makes it 256. The cap of 65408 (511 * 128) keeps e at 15 or less.
    if (std::floor(largest / scale + 0.5) == 512.0) {
        scale *= 2.0;
        e += 1;
    }
    uint32_t mantissa[3];
    for (int i = 0; i < 3; i++)
        mantissa[i] = uint32_t(std::floor(c[i] / scale + 0.5)) & 0x1FFu;
    return mantissa[0] | mantissa[1] << 9 | mantissa[2] << 18 | uint32_t(e + 16) << 27;
}

int32_t __glHwEncodeClearWords(const uint32_t colour[4], uint32_t formatCode, bool clamp, uint32_t out[4])
{
    const int32_t cls = __glHwClearClass(formatCode);
    // Zeroed first, since many classes fill fewer than four words and a format without a class
    // fills none.
    out[0] = out[1] = out[2] = out[3] = 0;
    float c[4];
    for (int i = 0; i < 4; i++) {
        c[i] = BitsFloat(colour[i]);
        // NaN is kept out of the clamp because fmax would turn it into 0.
        if (clamp && cls != kGlHwClearClassNone && !FixedPointClass(cls) && !std::isnan(c[i]))
            c[i] = std::fmin(std::fmax(c[i], 0.0f), 1.0f);
    }
    const uint32_t *w = colour;
    auto lo16 = [](uint32_t v) { return v & 0xFFFFu; };
    auto lo8 = [](uint32_t v) { return v & 0xFFu; };
    // Integer classes take the words as they are even when clamping: they
    // are read as integers.
    switch (cls) {
    case 0:
        for (int i = 0; i < 4; i++)
            out[i] = FloatBits(c[i]);
        break;
    case 1:
        for (int i = 0; i < 4; i++)
            out[i] = w[i];
        break;
    case 2:
        for (int i = 0; i < 3; i++)
            out[i] = FloatBits(c[i]);
        break;
    case 3:
        out[0] = __glHwHalf(c[0]) | __glHwHalf(c[1]) << 16;
        out[1] = __glHwHalf(c[2]) | __glHwHalf(c[3]) << 16;
        break;
    case 4:
        out[0] = Quantise(c[0], 16) | Quantise(c[1], 16) << 16;
        out[1] = Quantise(c[2], 16) | Quantise(c[3], 16) << 16;
        break;
    case 5:
        // The low field is masked so that a negative value such as 0xFFFFFFFF cannot spill into
        // its neighbour; the shift drops the upper half of the other word.
        out[0] = lo16(w[0]) | w[1] << 16;
        out[1] = lo16(w[2]) | w[3] << 16;
        break;
    case 6:
        out[0] = FloatBits(c[0]), out[1] = FloatBits(c[1]);
        break;
    case 7:
        out[0] = w[0], out[1] = w[1];
        break;
    case 8:
        out[0] = Quantise(c[0], 10) | Quantise(c[1], 10) << 10 | Quantise(c[2], 10) << 20 | Quantise(c[3], 2) << 30;
        break;
    case 9:
        out[0] = out[1] = out[2] =
            __glHwSmallFloat(c[0], false) | __glHwSmallFloat(c[1], false) << 11 | __glHwSmallFloat(c[2], true) << 22;
        break;
    case 10:
        out[0] = Quantise(c[0], 8) | Quantise(c[1], 8) << 8 | Quantise(c[2], 8) << 16 | Quantise(c[3], 8) << 24;
        break;
    case 11:
        out[0] = lo8(w[0]) | lo8(w[1]) << 8 | lo8(w[2]) << 16 | lo8(w[3]) << 24;
        break;
    case 12:
        out[0] = __glHwHalf(c[0]) | __glHwHalf(c[1]) << 16;
        break;
    case 13:
        out[0] = Quantise(c[0], 16) | Quantise(c[1], 16) << 16;
        break;
    case 14:
    case 15:
        out[0] = lo16(w[0]) | w[1] << 16;
        break;
    case 16:
        out[0] = FloatBits(c[0]);
        break;
    case 17:
        out[0] = w[0];
        break;
    case 18:
        out[0] = Quantise(c[0], 8) | Quantise(c[1], 8) << 8;
        break;
    case 19:
        out[0] = lo8(w[0]) | lo8(w[1]) << 8;
        break;
    case 20:
        out[0] = __glHwHalf(c[0]);
        break;
    case 21:
        out[0] = Quantise(c[0], 16);
        break;
    case 22:
    case 23:
        out[0] = lo16(w[0]);
        break;
    case 24:
        out[0] = Quantise(c[0], 8);
        break;
    case 25:
    case 26:
        out[0] = lo8(w[0]);
        break;
    case 27:
        out[0] = out[1] = out[2] = __glHwSharedExponent(c[0], c[1], c[2]);
        break;
    case 28:
        // Blue takes the low bits from here on: red 1.0 in class 29 is 31 << 11 = 0xF800.
        out[0] = Quantise(c[2], 8) | Quantise(c[1], 8) << 8 | Quantise(c[0], 8) << 16 | Quantise(c[3], 8) << 24;
        break;
    case 29:
        out[0] = Quantise(c[2], 5) | Quantise(c[1], 6) << 5 | Quantise(c[0], 5) << 11;
        break;
    case 30: {
        // Alpha of [0, 1] plus one half, truncated: 0 or 1.
        const float a = c[3] > 0.0f ? std::fmin(c[3], 1.0f) : 0.0f;
        // An alpha of 0.5 sums to 1.0 and sets the bit; 0.25 sums to 0.75 and leaves it 0.
        const uint32_t a1 = uint32_t(a + 0.5f);
        out[0] = Quantise(c[2], 5) | Quantise(c[1], 5) << 5 | Quantise(c[0], 5) << 10 | a1 << 15;
        break;
    }
    case 31:
        out[0] = Quantise(c[2], 4) | Quantise(c[1], 4) << 4 | Quantise(c[0], 4) << 8 | Quantise(c[3], 4) << 12;
        break;
    case 32:
        out[0] = Quantise(c[2], 10) | Quantise(c[1], 10) << 10 | Quantise(c[0], 10) << 20 | Quantise(c[3], 2) << 30;
        break;
    default:
        break;
    }
    return cls;
}

void __glHwEncodeClearColor(const uint32_t colour[4], const CilView *target, const __GlContext *gc,
                            const uint8_t colourMask[4], uint32_t slot, CilClearArgs *record)
{
    const bool clamp = gc->fragment.clampFragment == 1; // GL_TRUE
    uint32_t words[4];
    __glHwEncodeClearWords(colour, target->format, clamp, words);
    std::memcpy(record->colorValues[slot], words, sizeof words);
    // Bit c enables channel c: a mask of {1, 1, 1, 0} gives 7.
    uint32_t mask = 0;
    for (uint32_t c = 0; c < 4; c++)
        if (colourMask[c])
            mask |= 1u << c;
    record->writeMasks[slot] = mask;
}
