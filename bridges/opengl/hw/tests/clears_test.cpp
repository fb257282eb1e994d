// Clears on the hardware: the clear colour's encoding of every colour
// format class against references computed here from the formats' public
// definitions (fixed point, half, the packed 11-11-10 floats and the
// shared-exponent triple), and clears through the slots into a window's
// surfaces read back from adapter memory after the engine ran them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/surfaces.h"
#include "hw/targets/clears.h"
#include "resource/record.h"
#include "view/view.h"

namespace gl_hw_clears_test
{

// Checks clear colours twice: as words from the encoder and as bytes in surfaces. The Ref
// functions encode a value independently of the driver, AllClasses describes formats as lists of
// fields, and Expected packs those fields into four words. The GlHwClears tests write clear state
// straight into the context and call the back end's slots. They then flush and lock the surface to
// read it, or put Watch in place of __glHwClearSink and inspect the records, in which case nothing
// is cleared.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---- References -------------------------------------------------------------

// An unsigned small float of e exponent bits (bias 2^(e-1) - 1) and m
// mantissa bits, decoded.
double SmallFloatValue(uint32_t code, int e, int m)
{
    // With 5 exponent bits the bias is 15.
    const int bias = (1 << (e - 1)) - 1;
    const uint32_t exponent = code >> m, mantissa = code & ((1u << m) - 1);
    // Exponent 0 means a subnormal without the implicit leading one: for a half, code 1 is 2^(1 -
    // 15 - 10) = 2^-24.
    if (exponent == 0)
        return std::ldexp(double(mantissa), 1 - bias - m);
    // The leading one is added back: half code 0x3C00 has exponent 15 and mantissa 0, so 1024 *
    // 2^-10 = 1.
    return std::ldexp(double((1u << m) | mantissa), int(exponent) - bias - m);
}
// The largest finite code whose value does not exceed v (v >= 0): the
// conversion truncating toward zero.
uint32_t TruncatedCode(double v, int e, int m)
{
    // The top exponent is left out because it holds infinity and NaN. For a half this gives 30 <<
    // 10 | 1023 = 0x7BFF, or 65504.
    const uint32_t largest = ((((1u << e) - 2)) << m) | ((1u << m) - 1);
    uint32_t lo = 0, hi = largest;
    // The search works because the value rises with the code. The value at lo stays at or below v
    // throughout, starting from code 0.
    while (lo < hi) {
        // The middle is rounded up; with hi = lo + 1 a middle rounded down would equal lo, and the
        // loop would not end.
        const uint32_t mid = (lo + hi + 1) / 2;
        if (SmallFloatValue(mid, e, m) <= v)
            lo = mid;
        else
            hi = mid - 1;
    }
    // A finite value above the range ends at the largest code, so 70000 becomes 0x7BFF as a half
    // and not infinity.
    return lo;
}
uint32_t RefHalf(float f)
{
    const uint32_t sign = std::signbit(f) ? 0x8000u : 0;
    if (std::isnan(f))
        return 0xFFFFFFFFu; // checked apart
    if (std::isinf(f))
        return sign | 0x7C00u;
    // The magnitude is truncated and the sign added after, so negative values move toward zero as
    // well.
    return sign | TruncatedCode(std::fabs(double(f)), 5, 10);
}
uint32_t RefSmall(float f, int m)
{
    // NaN is tested before the sign, since a NaN may carry a sign bit. The code is the all-ones
    // exponent with mantissa 1: 31 << 6 | 1 = 0x7C1.
    if (std::isnan(f))
        return m == 6 ? 0x7C1u : 0x3E1u;
    // These formats have no sign, so negative values and minus infinity become 0; this has to come
    // before the infinity test.
    if (f <= 0 || std::signbit(f))
        return 0;
    if (std::isinf(f))
        return m == 6 ? 0x7C0u : 0x3E0u;
    return TruncatedCode(double(f), 5, m);
}
// The public shared-exponent formula: 9-bit mantissas, exponent bias 15.
uint32_t RefSharedExponent(float r, float g, float b)
{
    // The largest value the format holds, 511 * 2^7 = 65408.
    const double maxValue = 511.0 / 512.0 * 65536.0;
    auto clampc = [&](float v) { return std::isnan(v) || v <= 0 ? 0.0 : std::min(double(v), maxValue); };
    const double c[3] = {clampc(r), clampc(g), clampc(b)};
    const double largest = std::max(c[0], std::max(c[1], c[2]));
    // For a largest component of 1 the logarithm is 0, so the exponent field is 16, the step is
    // 2^-8 and the mantissa is 256. The lower bound of -16 keeps the field from going negative.
    int expShared = std::max(-16, largest > 0 ? int(std::floor(std::log2(largest))) : -16) + 16;
    double denom = std::ldexp(1.0, expShared - 15 - 9);
    // Rounding may reach 512, which needs a tenth bit. For 0.9999 the step is 2^-9 and 511.95
    // rounds to 512, so the step doubles and the exponent goes from 15 to 16.
    if (int(std::floor(largest / denom + 0.5)) == 512) {
        denom *= 2;
        expShared++;
    }
    uint32_t out = uint32_t(expShared) << 27;
    for (int i = 0; i < 3; i++)
        out |= uint32_t(std::floor(c[i] / denom + 0.5)) << (9 * i);
    return out;
}
// Unsigned normalised, truncated; the fixed-point fields take [0, 1].
uint32_t RefUnorm(float f, int bits)
{
    const double c = std::isnan(f) ? 0.0 : std::min(1.0, std::max(0.0, double(f)));
    // The cast drops the fraction: 0.5 in 8 bits is 127.5 and gives 127.
    return uint32_t(c * double((1u << bits) - 1));
}

// One format of each class: its fields in order of bit position.
enum Kind { kFloat32, kInteger, kHalf, kUnorm, kF11, kF10, kShared, kA1, kZero };
// For kShared the channel and the bit count are not used, since Expected takes the first three
// channels together.
struct Field {
    int channel; // 0-3 red..alpha
    int bits;
    Kind kind;
};
struct FormatCase {
    uint32_t code;
    // The class the encoder has to return for this code, checked along with the words.
    int32_t cls;
    std::vector<Field> fields; // packed from bit 0 of word 0, 32-bit fields taking a word each
    bool replicate3 = false;   // w0 repeated in w1 and w2
};

// Gives one field's value unshifted; Expected places it at its bit position.
uint64_t FieldValue(const Field &f, const uint32_t colour[4])
{
    // The colour arrives as raw words, so float kinds reinterpret the channel's bits, while
    // integer kinds take the word as it is.
    const float c = [&] {
        float v;
        std::memcpy(&v, &colour[f.channel], 4);
        return v;
    }();
    switch (f.kind) {
    case kFloat32:
        return colour[f.channel];
    case kInteger:
        // The full width is a case apart because shifting a 32-bit value by 32 is undefined.
        return colour[f.channel] & (f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1);
    case kHalf:
        return RefHalf(c);
    case kUnorm:
        return RefUnorm(c, f.bits);
    case kF11:
        return RefSmall(c, 6);
    case kF10:
        return RefSmall(c, 5);
    case kA1:
        // The one-bit alpha is set from 0.5 up. RefUnorm gives 1 only from 1.0, so the second term
        // adds the range from 0.5 to just below 1.
        return RefUnorm(c, 1) + (c >= 0.5f && !std::isnan(c) && c < 1.0f ? 1 : 0);
    default:
        return 0;
    }
}

// Packs the fields from bit 0 of word 0 upward, leaving words that no field reaches at 0.
void Expected(const FormatCase &fc, const uint32_t colour[4], uint32_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    uint32_t bit = 0;
    for (const Field &f : fc.fields) {
        // The three components share one exponent, so the whole word is computed at once and the
        // field loop has nothing to place.
        if (f.kind == kShared) {
            float c[3];
            std::memcpy(c, colour, sizeof c);
            out[0] = RefSharedExponent(c[0], c[1], c[2]);
            bit = 32;
            continue;
        }
        const uint64_t v = FieldValue(f, colour);
        // A field is not split between words, because the listed layouts fill 32 bits exactly
        // before they go on: four halves start at bits 0, 16, 32 and 48.
        out[bit / 32] |= uint32_t(v << (bit % 32));
        bit += uint32_t(f.bits);
    }
    // The encoder repeats these packed words three times, and the fourth stays 0.
    if (fc.replicate3)
        out[1] = out[2] = out[0];
}

std::vector<FormatCase> AllClasses()
{
    const Field R32{0, 32, kFloat32}, G32{1, 32, kFloat32}, B32{2, 32, kFloat32}, A32{3, 32, kFloat32};
    auto I = [](int ch, int bits) { return Field{ch, bits, kInteger}; };
    auto H = [](int ch) { return Field{ch, 16, kHalf}; };
    auto U = [](int ch, int bits) { return Field{ch, bits, kUnorm}; };
    // Each row is format code, class and fields from the lowest bit, so formats such as 80 and 82
    // begin with blue, channel 2. Rows with equal fields, such as 36 and 38, still differ in
    // class.
    return {
        {2, 0, {R32, G32, B32, A32}},
        {3, 1, {I(0, 32), I(1, 32), I(2, 32), I(3, 32)}},
        {6, 2, {R32, G32, B32}},
        {10, 3, {H(0), H(1), H(2), H(3)}},
        {11, 4, {U(0, 16), U(1, 16), U(2, 16), U(3, 16)}},
        {14, 5, {I(0, 16), I(1, 16), I(2, 16), I(3, 16)}},
        {16, 6, {R32, G32}},
        {18, 7, {I(0, 32), I(1, 32)}},
        {24, 8, {U(0, 10), U(1, 10), U(2, 10), U(3, 2)}},
        {26, 9, {{0, 11, kF11}, {1, 11, kF11}, {2, 10, kF10}}, true},
        {29, 10, {U(0, 8), U(1, 8), U(2, 8), U(3, 8)}},
        {32, 11, {I(0, 8), I(1, 8), I(2, 8), I(3, 8)}},
        {34, 12, {H(0), H(1)}},
        {35, 13, {U(0, 16), U(1, 16)}},
        {36, 14, {I(0, 16), I(1, 16)}},
        {38, 15, {I(0, 16), I(1, 16)}},
        {41, 16, {R32}},
        {43, 17, {I(0, 32)}},
        {49, 18, {U(0, 8), U(1, 8)}},
        {52, 19, {I(0, 8), I(1, 8)}},
        {54, 20, {H(0)}},
        {56, 21, {U(0, 16)}},
        {57, 22, {I(0, 16)}},
        {59, 23, {I(0, 16)}},
        {61, 24, {U(0, 8)}},
        {62, 25, {I(0, 8)}},
        {64, 26, {I(0, 8)}},
        {67, 27, {{0, 0, kShared}}, true},
        {80, 28, {U(2, 8), U(1, 8), U(0, 8), U(3, 8)}},
        {82, 29, {U(2, 5), U(1, 6), U(0, 5)}},
        {84, 30, {U(2, 5), U(1, 5), U(0, 5), {3, 1, kA1}}},
        {85, 31, {U(2, 4), U(1, 4), U(0, 4), U(3, 4)}},
        {88, 32, {U(2, 10), U(1, 10), U(0, 10), U(3, 2)}},
        // Signed-normalised and other formats: zero.
        {31, kGlHwClearClassNone, {}},
        {13, kGlHwClearClassNone, {}},
        {63, kGlHwClearClassNone, {}},
    };
}

TEST(GlHwClearEncoding, EveryClassAtTheEdgeValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // 1.5 and -0.5 test clamping, and 70000 lies above both the largest half, 65504, and the
    // shared-exponent limit, 65408. 6e-5 is just below 2^-14, so it is a subnormal half.
    const float values[] = {0.0f, 0.5f, 1.0f, 1.5f, -0.5f, nan, inf, -inf, 0.3f, 1e6f, 70000.0f, 6e-5f};
    const std::vector<FormatCase> cases = AllClasses();
    int classesSeen = 0;
    for (const FormatCase &fc : cases) {
        classesSeen += fc.cls != kGlHwClearClassNone;
        for (float v : values)
            for (int spread = 0; spread < 2; spread++) {
                // The same value in all four, or spread over the channels.
                const float c[4] = {v, spread ? 0.25f : v, spread ? v * 0.5f : v, spread ? 0.75f : v};
                const uint32_t colour[4] = {Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])};
                uint32_t got[4], want[4];
                // The class is checked before the NaN skip below, so it is covered for every
                // value.
                EXPECT_EQ(__glHwEncodeClearWords(colour, fc.code, false, got), fc.cls);
                // For rows without fields this gives four zero words, so those formats must encode
                // to 0.
                Expected(fc, colour, want);
                bool nanHalf = false;
                for (const Field &f : fc.fields)
                    nanHalf |= f.kind == kHalf && std::isnan(c[f.channel]);
                // RefHalf returns a marker for NaN, not a code, so the packed words of such a
                // colour cannot be compared.
                if (nanHalf)
                    continue; // the NaN payloads are checked below
                for (int w = 0; w < 4; w++)
                    EXPECT_EQ(got[w], want[w]) << "format " << fc.code << " value " << v << " spread " << spread
                                               << " word " << w;
            }
    }
    // Classes 0 to 32 have one row each, so this count fails if a row is lost from the table.
    EXPECT_EQ(classesSeen, 33);
}

// A half keeps the top 10 of 23 mantissa bits. The mantissas 1, 0x400 and 0x1234 lie wholly in the
// 13 dropped bits, so a plain shift would leave 0, which reads as infinity.
TEST(GlHwClearEncoding, HalfNaNsStayNaNsAndTheLowBandVanishes)
{
    for (uint32_t mantissa : {1u, 0x400u, 0x2000u, 0x400000u, 0x7FFFFFu, 0x1234u}) {
        const uint32_t bits = 0x7F800000u | mantissa;
        float f;
        std::memcpy(&f, &bits, 4);
        const uint32_t h = __glHwHalf(f);
        EXPECT_EQ(h & 0x7C00u, 0x7C00u);
        EXPECT_NE(h & 0x3FFu, 0u) << "mantissa " << mantissa << " must not read as infinity";
    }
    // Below the smallest half subnormal the value is 0; just above a
    // subnormal step it truncates to the step.
    EXPECT_EQ(__glHwHalf(std::ldexp(1.0f, -25)), 0u);
    EXPECT_EQ(__glHwHalf(std::ldexp(1.0f, -24)), 1u);
    // One and a half steps truncate to one.
    EXPECT_EQ(__glHwHalf(std::ldexp(1.5f, -24)), 1u);
    // The smallest normal half is exponent 1 with mantissa 0, or 0x0400, and the sign adds 0x8000.
    EXPECT_EQ(__glHwHalf(-std::ldexp(1.0f, -14)), 0x8400u);
    // The shared-exponent band: a component below 2^-23 is 0 even when the
    // others make it representable as a nonzero mantissa... never, so it
    // is only seen alone: the whole triple then carries exponent -16.
    EXPECT_EQ(__glHwSharedExponent(std::ldexp(1.0f, -24), 0, 0), 0u);
    // With the exponent field at its minimum of 0 the step is 2^-24, so 2^-23 becomes mantissa 2.
    EXPECT_EQ(__glHwSharedExponent(std::ldexp(1.0f, -23), 0, 0), RefSharedExponent(std::ldexp(1.0f, -23), 0, 0));
    // A value above the range has to encode like the limit 65408.
    EXPECT_EQ(__glHwSharedExponent(1e9f, 0, 0), RefSharedExponent(65408.0f, 0, 0));
}

TEST(GlHwClearEncoding, ClampingOnlyWhereTheFormatAsksOrTheContextDoes)
{
    const uint32_t over[4] = {Bits(1.5f), Bits(-0.5f), Bits(2.0f), Bits(0.5f)};
    uint32_t out[4];
    // 5-6-5: 1.5 must not spill into the next field, -0.5 not corrupt it.
    __glHwEncodeClearWords(over, 82, false, out);
    // Blue 2.0 clamps to 31 in the low field, green -0.5 to 0 and red 1.5 to 31 at bit 11, which
    // makes 0xF81F.
    EXPECT_EQ(out[0], 31u | 0u << 5 | 31u << 11);
    // 5-5-5-1: alpha 0.5 sets the bit, 2.0 would not reach bit 16.
    const uint32_t alpha[4] = {Bits(0), Bits(0), Bits(0), Bits(2.0f)};
    __glHwEncodeClearWords(alpha, 84, false, out);
    // Alpha is bit 15, so a 2 that was not clamped would land in bit 16 and leave bit 15 clear.
    EXPECT_EQ(out[0], 0x8000u);
    const uint32_t half[4] = {Bits(0), Bits(0), Bits(0), Bits(0.5f)};
    __glHwEncodeClearWords(half, 84, false, out);
    // 0.5 is the lowest alpha that sets the bit.
    EXPECT_EQ(out[0], 0x8000u);
    // Float targets keep 1.5 unless the context clamps; NaN passes.
    const uint32_t f[4] = {Bits(1.5f), Bits(-0.5f), Bits(std::numeric_limits<float>::quiet_NaN()), Bits(0.5f)};
    __glHwEncodeClearWords(f, 2, false, out);
    EXPECT_EQ(out[0], Bits(1.5f));
    __glHwEncodeClearWords(f, 2, true, out);
    EXPECT_EQ(out[0], Bits(1.0f));
    EXPECT_EQ(out[1], Bits(0.0f));
    // The context's clamp must leave a NaN as it is and not turn it into 0 or 1.
    EXPECT_TRUE(std::isnan([&] { float v; std::memcpy(&v, &out[2], 4); return v; }()));
    // Integer targets keep their words under clamping too.
    const uint32_t ints[4] = {0xFFFFFFFFu, 7, 0x80000000u, 3};
    // Clamping is requested here, yet the words are integers, and reading them as floats would
    // change them.
    __glHwEncodeClearWords(ints, 3, true, out);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[2], 0x80000000u);
}

// ---- Through the slots ----------------------------------------------------------

class GlHwClears : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ClearsWindow", 48, 32);
        hw_ = __glHwContextOf(gc_);
    }
    void TearDown() override
    {
        // Tests that install Watch rely on this to bring the real clear back before the context
        // closes.
        __glHwClearSink = resClear;
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Writes the context's colour directly, without a GL call, so values outside 0 to 1 reach the
    // back end unchanged. The same words are read as .u where Expected needs raw bits.
    void SetClearColour(float r, float g, float b, float a)
    {
        gc_->fragment.clearColor.f[0] = r, gc_->fragment.clearColor.f[1] = g;
        gc_->fragment.clearColor.f[2] = b, gc_->fragment.clearColor.f[3] = a;
    }
    // The back buffer's pixels read back after the engine ran the clear:
    // each as {r, g, b, a} bytes by the surface's format.
    std::vector<uint32_t> ReadBack(uint32_t *width, uint32_t *height)
    {
        // The clear may still be waiting in the command buffer, so it is submitted before the
        // surface is locked.
        __glHwFlushAll(&hw_->device);
        CilView *target = hw_->state.targets.colour[0];
        // EXPECT is used with a return by hand, because ASSERT needs a function that returns void.
        EXPECT_NE(target, nullptr);
        if (!target)
            return {};
        *width = target->resource->width, *height = target->resource->height;
        const uint32_t format = target->format;
        __GlHwBufferLockResult r = {};
        EXPECT_EQ(gc_->hwProcs.slot[kGlHwLockBuffer](gc_, gl::GL_COLOR, 1, reinterpret_cast<uintptr_t>(&r)), 1u);
        std::vector<uint32_t> pixels;
        if (!r.address)
            return pixels;
        // Rows are stepped by the lock's pitch, which may be larger than width * 4.
        for (uint32_t y = 0; y < *height; y++)
            for (uint32_t x = 0; x < *width; x++) {
                uint32_t w;
                std::memcpy(&w, static_cast<uint8_t *>(r.address) + y * r.pitch + x * 4, 4);
                // Swaps bytes 0 and 2 and keeps green and alpha: 0xFF336699 becomes 0xFF996633,
                // the order that Rgba8 builds.
                if (format == 80) // blue, green, red, alpha bytes
                    w = (w & 0xFF00FF00u) | (w & 0xFF) << 16 | ((w >> 16) & 0xFF);
                pixels.push_back(w);
            }
        gc_->hwProcs.slot[kGlHwUnlockBuffer](gc_, gl::GL_COLOR, 0, 0);
        return pixels;
    }
    // GL's conversion of a colour to an 8-bit normalised surface.
    static uint32_t Rgba8(float r, float g, float b, float a)
    {
        // Clamps and then rounds to nearest, unlike RefUnorm, which truncates.
        auto q = [](float c) { return uint32_t(std::lround(std::min(1.0f, std::max(0.0f, c)) * 255.0f)); };
        return q(r) | q(g) << 8 | q(b) << 16 | q(a) << 24;
    }
    __GlHwContext *hw_ = nullptr;
};

TEST_F(GlHwClears, TheWindowBackBufferTakesTheClearColour)
{
    ASSERT_NE(hw_->state.targets.colour[0], nullptr) << "the window's back buffer is bound";
    // These components times 255 are 51, 102, 153 and 255, so rounding and truncating give the
    // same bytes.
    SetClearColour(0.2f, 0.4f, 0.6f, 1.0f);
    // 0x4000 is GL_COLOR_BUFFER_BIT, the mask glClear takes.
    ASSERT_EQ(gc_->hwProcs.slot[kGlHwClear](gc_, 0x4000, 0, 0), 1u);
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> pixels = ReadBack(&w, &h);
    ASSERT_EQ(pixels.size(), size_t(w) * h);
    const uint32_t want = Rgba8(0.2f, 0.4f, 0.6f, 1.0f);
    // Wrong pixels are counted, so a bad clear gives one failure and not one per pixel.
    size_t wrong = 0;
    for (uint32_t p : pixels)
        wrong += p != want;
    EXPECT_EQ(wrong, 0u) << "first pixel " << std::hex << pixels[0] << " want " << want;

    // A scissored clear changes only the box (GL's rows count from the
    // bottom; the read-back rows run from the top).
    gc_->enables.scissorTest = 1;
    // The box is x, y, width, height: columns 4 to 13 and GL rows 2 to 7.
    gc_->raster.scissor[0] = 4, gc_->raster.scissor[1] = 2;
    gc_->raster.scissor[2] = 10, gc_->raster.scissor[3] = 6;
    // A second colour, so pixels outside the box have to show the first clear still in place.
    SetClearColour(1.0f, 0.0f, 0.8f, 0.4f);
    gc_->hwProcs.slot[kGlHwClear](gc_, 0x4000, 0, 0);
    pixels = ReadBack(&w, &h);
    ASSERT_EQ(pixels.size(), size_t(w) * h);
    const uint32_t inside = Rgba8(1.0f, 0.0f, 0.8f, 0.4f);
    wrong = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            // Read-back row 0 is the top, so in a surface 32 rows high GL rows 2 to 7 are
            // read-back rows 29 down to 24.
            const uint32_t glRow = h - 1 - y;
            const bool in = x >= 4 && x < 14 && glRow >= 2 && glRow < 8;
            wrong += pixels[y * w + x] != (in ? inside : want);
        }
    EXPECT_EQ(wrong, 0u);
    gc_->enables.scissorTest = 0;
}

// Textures of other formats as the colour target: the engine writes each
// format's encoded clear words, read back element by element.
TEST_F(GlHwClears, EachFormatOfATextureTargetReadsBackItsEncoding)
{
    // The id goes into the descriptor, code is the format the resulting view must have, and bytes
    // is the size of one element.
    struct Case {
        uint32_t id, code, bytes;
    } cases[] = {
        {79, 10, 8}, {88, 26, 4}, {86, 67, 4}, {46, 84, 2}, {44, 82, 2},
        {80, 2, 16}, {96, 62, 1}, {70, 31, 4}, {89, 24, 4}, {104, 16, 8},
    };
    const std::vector<FormatCase> classes = AllClasses();
    // One component is above 1 and one below 0, so normalised formats must clamp them while float
    // formats keep them.
    SetClearColour(0.8f, 1.5f, -0.25f, 0.5f);
    __GlHwContext *hw = hw_;
    CilView *saved[8];
    // The window's own colour targets are kept, so they can be bound again after the loop.
    std::memcpy(saved, hw->state.targets.colour, sizeof saved);
    const uint8_t modes[2] = {0, 0};
    for (const Case &c : cases) {
        __GlBufferDescriptor slot = {};
        slot.width = 8, slot.height = 4, slot.words[0] = c.id;
        __GlHwSurfaceRequest request = {&slot, kGlHwSurfaceColour, 0, 0, 1, 0, nullptr};
        ASSERT_TRUE(__glHwCreateTextureResource(gc_, &request, 0)) << "id " << c.id;
        auto *set = static_cast<__GlHwSurfaceSet *>(slot.surface);
        ASSERT_EQ(set->target->format, c.code);
        CilView *targets[8] = {set->target};
        __glHwSetRenderTargets(hw, 0, modes, 0, targets, nullptr, nullptr, 0);
        ASSERT_EQ(gc_->hwProcs.slot[kGlHwClear](gc_, 0x4000, 0, 0), 1u);
        __glHwFlushAll(&hw->device);
        // Stays zero if no row matches; format 31 has a row without fields and also expects zeros.
        uint32_t want[4] = {};
        for (const FormatCase &fc : classes)
            if (fc.code == c.code)
                Expected(fc, gc_->fragment.clearColor.u, want);
        __GlHwBufferLockResult r = {};
        ASSERT_EQ(gc_->hwProcs.slot[kGlHwLockBuffer](gc_, gl::GL_COLOR, 1, reinterpret_cast<uintptr_t>(&r)), 1u);
        ASSERT_NE(r.address, nullptr);
        size_t wrong = 0;
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < 8; x++)
                wrong += std::memcmp(static_cast<uint8_t *>(r.address) + y * r.pitch + x * c.bytes, want, c.bytes) != 0;
        EXPECT_EQ(wrong, 0u) << "format " << c.code;
        gc_->hwProcs.slot[kGlHwUnlockBuffer](gc_, gl::GL_COLOR, 0, 0);
        CilView *none[8] = {};
        // The texture is unbound before it is released, so the bound targets do not keep a view
        // that is gone.
        __glHwSetRenderTargets(hw, 0, modes, 0, none, nullptr, nullptr, 0);
        __glHwReleaseTextureResource(&request, gc_);
    }
    __glHwSetRenderTargets(hw, 0, modes, 0, saved, hw->state.targets.depth, hw->state.targets.stencil, 0);
}

// The records the clear operation receives.
std::vector<CilClearArgs> seenRecords;
// Copies the record, since the tests look at it after the call has returned. The copy is flat, so
// the view pointers in it still refer to the live views.
HRESULT Watch(__CilDevice *, const CilClearArgs *a)
{
    seenRecords.push_back(*a);
    return S_OK;
}

// glClearBufferiv and glClearBufferuiv on integer targets write the integers
// as they are; the accumulation clear hands its colour by the accumulation
// surface's format.
TEST_F(GlHwClears, IntegerTargetsAndTheAccumulationBuffer)
{
    __GlHwContext *hw = hw_;
    CilView *saved[8];
    std::memcpy(saved, hw->state.targets.colour, sizeof saved);
    const uint8_t modes[2] = {0, 0};
    struct Case {
        uint32_t id, code, bytes;
        // Signed values are passed as their 32-bit patterns; an 8-bit target keeps the low byte,
        // so -3 becomes 0xFD and -128 becomes 0x80.
        uint32_t value[4];
        uint8_t want[16];
    } cases[] = {
        {75, 30, 4, {200, 7, 255, 1}, {200, 7, 255, 1}},
        {76, 32, 4, {uint32_t(-3), 100, uint32_t(-128), 127}, {0xFD, 100, 0x80, 127}},
        {71, 3, 16, {0xDEADBEEFu, 1, 0x80000000u, 42},
         {0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0, 0, 0, 0, 0x80, 42, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        __GlBufferDescriptor slot = {};
        slot.width = 4, slot.height = 4, slot.words[0] = c.id;
        __GlHwSurfaceRequest request = {&slot, kGlHwSurfaceColour, 0, 0, 1, 0, nullptr};
        ASSERT_TRUE(__glHwCreateTextureResource(gc_, &request, 0)) << "id " << c.id;
        auto *set = static_cast<__GlHwSurfaceSet *>(slot.surface);
        ASSERT_EQ(set->target->format, c.code);
        CilView *targets[8] = {set->target};
        __glHwSetRenderTargets(hw, 0, modes, 0, targets, nullptr, nullptr, 0);
        // The clear names a draw buffer by index, so entry 0 is set to colour target 0, where the
        // texture was just bound.
        hw->state.targets.drawBuffer[0] = 0;
        ASSERT_EQ(gc_->hwProcs.slot[kGlHwClearBuffer](gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(c.value)), 1u);
        __glHwFlushAll(&hw->device);
        __GlHwBufferLockResult r = {};
        ASSERT_EQ(gc_->hwProcs.slot[kGlHwLockBuffer](gc_, gl::GL_COLOR, 1, reinterpret_cast<uintptr_t>(&r)), 1u);
        size_t wrong = 0;
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < 4; x++)
                wrong += std::memcmp(static_cast<uint8_t *>(r.address) + y * r.pitch + x * c.bytes, c.want, c.bytes) != 0;
        EXPECT_EQ(wrong, 0u) << "format " << c.code;
        gc_->hwProcs.slot[kGlHwUnlockBuffer](gc_, gl::GL_COLOR, 0, 0);
        CilView *none[8] = {};
        __glHwSetRenderTargets(hw, 0, modes, 0, none, nullptr, nullptr, 0);
        __glHwReleaseTextureResource(&request, gc_);
    }
    __glHwSetRenderTargets(hw, 0, modes, 0, saved, hw->state.targets.depth, hw->state.targets.stencil, 0);

    // The accumulation buffer: its colour as halves (format 10) with
    // write mask 15; the scissor box in the buffer's bottom-up rows.
    seenRecords.clear();
    __glHwClearSink = Watch;
    // The -2.0 has to keep its sign and size, so the accumulation colour must not be clamped to 0
    // to 1.
    gc_->fragment.clearAccum[0] = 0.5f, gc_->fragment.clearAccum[1] = -2.0f;
    gc_->fragment.clearAccum[2] = 1.0f, gc_->fragment.clearAccum[3] = 0.25f;
    // 0x200 is GL_ACCUM_BUFFER_BIT.
    gc_->hwProcs.slot[kGlHwClear](gc_, 0x200, 0, 0);
    if (!seenRecords.empty()) {
        const CilClearArgs &a = seenRecords.back();
        uint32_t w[4];
        std::memcpy(w, a.colorValues[0], sizeof w);
        const CilView *accum = a.colorViews[0];
        ASSERT_NE(accum, nullptr);
        EXPECT_EQ(a.writeMasks[0], 15u);
        EXPECT_EQ(a.clearControl & (kClearColor | kClearWhole), kClearColor | kClearWhole);
        // Two halves share a word with the first in the low half: 0.5 and -2.0 are 0x3800 and
        // 0xC000, which makes 0xC0003800.
        if (accum->resource->format == 10) {
            EXPECT_EQ(w[0], RefHalf(0.5f) | RefHalf(-2.0f) << 16);
            EXPECT_EQ(w[1], RefHalf(1.0f) | RefHalf(0.25f) << 16);
        } else if (accum->resource->format == 2) {
            // As full floats each component has its own word, so word 1 is green.
            EXPECT_EQ(w[1], Bits(-2.0f));
        }
        seenRecords.clear();
        gc_->enables.scissorTest = 1;
        gc_->raster.scissor[0] = 2, gc_->raster.scissor[1] = 3, gc_->raster.scissor[2] = 4, gc_->raster.scissor[3] = 5;
        gc_->hwProcs.slot[kGlHwClear](gc_, 0x200, 0, 0);
        gc_->enables.scissorTest = 0;
        ASSERT_EQ(seenRecords.size(), 1u);
        const int32_t H = int32_t(accum->resource->height);
        EXPECT_EQ(seenRecords[0].left, 2);
        EXPECT_EQ(seenRecords[0].right, 6);
        // GL row 3 plus height 5 ends at row 8, so counted from the top the box runs from H - 8 to
        // H - 3.
        EXPECT_EQ(seenRecords[0].top, H - 8);
        EXPECT_EQ(seenRecords[0].bottom, H - 3);
        EXPECT_EQ(seenRecords[0].clearControl & kClearWhole, 0u);
    } else {
        ADD_FAILURE() << "no accumulation surface was made";
    }
}

TEST_F(GlHwClears, RecordsCarryTheRectangleAndOnlyTheWritableParts)
{
    seenRecords.clear();
    __glHwClearSink = Watch;
    // A scissor box entirely outside: empty rectangle, no whole-surface bit.
    gc_->enables.scissorTest = 1;
    gc_->raster.scissor[0] = 1000, gc_->raster.scissor[1] = 5;
    // 1000 + 0x7FFFFFFF does not fit in a signed 32-bit integer, so the box's far edge cannot be a
    // plain 32-bit sum. The result still has to be an empty rectangle.
    gc_->raster.scissor[2] = 0x7FFFFFFF, gc_->raster.scissor[3] = 0x7FFFFFFF;
    gc_->hwProcs.slot[kGlHwClear](gc_, 0x4000, 0, 0);
    // An empty box still sends a record with the colour bit set; the rectangle alone says that
    // nothing is covered.
    ASSERT_EQ(seenRecords.size(), 1u);
    EXPECT_EQ(seenRecords[0].left, seenRecords[0].right);
    EXPECT_EQ(seenRecords[0].clearControl & kClearWhole, 0u);
    EXPECT_EQ(seenRecords[0].clearControl & kClearColor, kClearColor);
    gc_->enables.scissorTest = 0;

    // Colour mask and whole surface.
    seenRecords.clear();
    gc_->fragment.colorMask[0] = 1, gc_->fragment.colorMask[1] = 0;
    gc_->fragment.colorMask[2] = 1, gc_->fragment.colorMask[3] = 0;
    gc_->hwProcs.slot[kGlHwClear](gc_, 0x4000, 0, 0);
    ASSERT_EQ(seenRecords.size(), 1u);
    // Red is bit 0 and blue bit 2, so the mask is 1 | 4 = 5.
    EXPECT_EQ(seenRecords[0].writeMasks[0], 0x5u);
    // A colour mask does not take away the whole-surface bit; only the scissor box does in these
    // tests.
    EXPECT_EQ(seenRecords[0].clearControl & kClearWhole, kClearWhole);
    for (int c = 0; c < 4; c++)
        gc_->fragment.colorMask[c] = 1;

    // Depth with its writes masked: a record without the depth bit.
    if (hw_->state.targets.depth) {
        seenRecords.clear();
        gc_->fragment.depthWriteMask = 0;
        // 0x100 is GL_DEPTH_BUFFER_BIT. With depth writes off a record is still sent, so the check
        // is on its bits and not on its absence.
        gc_->hwProcs.slot[kGlHwClear](gc_, 0x100, 0, 0);
        ASSERT_EQ(seenRecords.size(), 1u);
        EXPECT_EQ(seenRecords[0].clearControl & kClearDepth, 0u);
        gc_->fragment.depthWriteMask = 1;
        seenRecords.clear();
        const __GlHwClearDepthStencil ds = {0.25f, 0x1234};
        gc_->hwProcs.slot[kGlHwClearBufferfi](gc_, gl::GL_DEPTH_STENCIL, 0, reinterpret_cast<uintptr_t>(&ds));
        // Depth and stencil may arrive as one record or two; the stencil value is compared when
        // there is a second.
        ASSERT_GE(seenRecords.size(), 1u);
        EXPECT_EQ(seenRecords[0].clearControl & kClearDepth, kClearDepth);
        EXPECT_EQ(seenRecords[0].depthValue, 0.25f);
        if (seenRecords.size() == 2) {
            // Stencil is 8 bits wide, so 0x1234 arrives as its low byte, 0x34.
            EXPECT_EQ(seenRecords[1].stencilValue, 0x34u);
        }
    }
    // Buffers the slots do not clear do nothing.
    seenRecords.clear();
    const uint32_t v[4] = {};
    // Depth and stencil together belong to the other slot, and colour does not belong to that one.
    // Each returns 0 and sends no record.
    EXPECT_EQ(gc_->hwProcs.slot[kGlHwClearBuffer](gc_, gl::GL_DEPTH_STENCIL, 0, reinterpret_cast<uintptr_t>(v)), 0u);
    EXPECT_EQ(gc_->hwProcs.slot[kGlHwClearBufferfi](gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(v)), 0u);
    EXPECT_TRUE(seenRecords.empty());
}

} // namespace gl_hw_clears_test
