// The pixel-transfer stages: colour scale, bias and maps per source layout
// (missing components take the summary's transferred constants), the index
// and stencil shifts, offsets and maps, and the clamped depth scale and bias.
#include <cassert>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "pixels/pixel_state.h"
#include "pixels/source_stages.h"

// Applies the pixel-transfer arithmetic to one pass of working floats, reading pixelsPerPass
// pixels from in and writing the results to out. The colour stages choose a source layout through
// the template arguments of TransferColour, which writes four floats per pixel. Index and stencil
// stages share one path of rounding, shifting, offsetting and map look-up, while depth is scaled,
// biased and clamped. Settings are read from the context at the start of a call.
// __glUpdatePixelTransferFlags has to run after a state change and before a colour stage, because
// the constants for missing components come from the summary it fills.
int32_t __glRoundToIntEven(double v)
{
    // NaN fails the range comparisons below and would reach the integer cast, which is undefined
    // for it, so it is settled first.
    if (std::isnan(v))
        return 0;
    // Out-of-range values and infinities saturate, which keeps the final cast defined.
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    // Halves go to the even neighbour whatever the floating-point mode.
    const double lower = std::floor(v);
    const double fraction = v - lower;
    double n = lower;
    // 2.5 has lower 2, which is even, and stays 2; 3.5 has lower 3 and becomes 4; -2.5 has lower
    // -3 and becomes -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        n = lower + 1.0;
    // Rounding up can reach the limit although v was below it, as 2147483646.7 does.
    return n >= 2147483647.0 ? INT32_MAX : int32_t(n);
}

namespace gl_transfer_stages
{

// A map's entry n of an index-addressed or clamped position; a map without a
// table reads as one entry 0.
inline float ColourMapEntry(const __GlPixelMap &m, int32_t n)
{
    if (m.size <= 0 || !m.table)
        return 0.0f;
    // n is not checked here: the caller must have brought it into 0 to size - 1.
    return static_cast<const float *>(m.table)[n];
}

inline uint32_t Masked(const __GlPixelMap &m, uint32_t n)
{
    // The result never exceeds size - 1. For a power-of-two size this is a wrap: with 256 entries,
    // index 300 reads entry 44 and index -1 reads entry 255.
    return m.size > 0 ? n & uint32_t(m.size - 1) : 0u;
}
inline float IndexMapFloat(const __GlPixelMap &m, uint32_t n)
{
    if (m.size <= 0 || !m.table)
        return 0.0f;
    return static_cast<const float *>(m.table)[Masked(m, n)];
}
inline float IndexMapInt(const __GlPixelMap &m, uint32_t n)
{
    if (m.size <= 0 || !m.table)
        return 0.0f;
    // These tables hold 32-bit integers, unlike the float tables of IndexMapFloat, so the choice
    // of reader must match the map.
    return float(static_cast<const int32_t *>(m.table)[Masked(m, n)]);
}

// The colour transfer of one call, loaded once.
struct ColourTransfer {
    float scale[4], bias[4];
    // Points into the context's own maps and owns nothing.
    const __GlPixelMap *maps;
    bool mapColour;
    float missing[4];

    explicit ColourTransfer(const __GlContext *gc)
    {
        const __GlPixelTransferState &t = gc->pixel.transfer;
        for (uint32_t c = 0; c < 4; c++) {
            scale[c] = t.scale[c];
            bias[c] = t.bias[c];
        }
        // The four component maps are addressed as maps[c], so they must stay consecutive in the
        // context, starting at kGlPixelMapRtoR.
        maps = &gc->pixel.maps[kGlPixelMapRtoR];
        mapColour = t.mapColor != 0;
        const __GlPixelTransferSummary &s = *__glTransferSummary(gc);
        // These constants already include scale, bias and map, so TransferColour stores them
        // without calling the operator below.
        for (uint32_t c = 0; c < 4; c++)
            missing[c] = s.missingComponent[c];
    }

    float operator()(uint32_t c, float v) const
    {
        // The sum is formed in long double and rounded to float once at the end.
        const float x = float((long double)bias[c] + (long double)scale[c] * (long double)v);
        // Without a map the value leaves unclamped and may lie outside 0 to 1.
        if (!mapColour)
            return x;
        const __GlPixelMap &m = maps[c];
        const int32_t last = m.size > 0 ? m.size - 1 : 0;
        // With 256 entries, 0.5 gives 127.5 and rounds to entry 128, while 1.2 gives 306 and is
        // clamped to 255.
        int32_t n = __glRoundToIntEven(double(x) * double(last));
        n = n < 0 ? 0 : n > last ? last : n;
        return ColourMapEntry(m, n);
    }
};

// In floats per pixel; Take(s, k) is the source value of output component
// k, or -1 for a missing one.
template <uint32_t In, int R, int G, int B, int A>
void TransferColour(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    const ColourTransfer t(gc);
    const uint32_t n = uint32_t(span->pixelsPerPass);
    // spanCapacity is counted in units of four floats, and the output takes four floats per pixel
    // whatever In is.
    assert(uint64_t(n) * 4 <= uint64_t(span->spanCapacity) * 4u);
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    // Each result is stored before the next source value is read, so in and out must not overlap:
    // reversing ABGR in place would read components already overwritten.
    auto one = [&](uint32_t i) {
        const float *p = s + i * In;
        float *q = d + i * 4;
        // The inner choice of index 0 only keeps the subscript non-negative in the branch that is
        // compiled but not taken when R is -1.
        q[0] = R >= 0 ? t(0, p[R < 0 ? 0 : R]) : t.missing[0];
        q[1] = G >= 0 ? t(1, p[G < 0 ? 0 : G]) : t.missing[1];
        q[2] = B >= 0 ? t(2, p[B < 0 ? 0 : B]) : t.missing[2];
        q[3] = A >= 0 ? t(3, p[A < 0 ? 0 : A]) : t.missing[3];
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        one(i);
        one(i + 1);
        one(i + 2);
        one(i + 3);
    }
    // Handles the up to three pixels left after the groups of four.
    for (; i < n; i++)
        one(i);
}

constexpr uint32_t kGlColourIndex = 0x1900;
// Positions in the drawable's config words that ShiftLimit reads as bit counts.
constexpr uint32_t kConfigColourBits = 19, kConfigStencilBits = 26;

inline int32_t ShiftLimit(const __GlContext *gc, uint32_t word, int32_t shift)
{
    const int32_t bits = gc->drawDrawable ? int32_t(gc->drawDrawable->config.words[word]) : 32;
    // Only shifts above the bit count change; negative ones pass through. With 8 bits, a shift of
    // 35 becomes 3, and a shift of 20 stays 20 after the modulo and is then capped to 8.
    if (shift > bits) {
        shift = int32_t(uint32_t(shift) % 32u);
        if (shift > bits)
            shift = bits;
    }
    return shift;
}

// Round, shift (on unsigned bits, wrapping like 32-bit hardware) and offset.
inline uint32_t ShiftOffset(float x, int32_t shift, int32_t offset)
{
    uint32_t n = uint32_t(__glRoundToIntEven(double(x)));
    // The modulo keeps the count below 32, since a larger one is undefined in C++. The right shift
    // goes through int32_t to keep the sign: -8 with shift -2 gives -2. Negating in unsigned
    // arithmetic also covers INT32_MIN.
    if (shift >= 0)
        n <<= uint32_t(shift) % 32u;
    else
        n = uint32_t(int32_t(n) >> ((0u - uint32_t(shift)) % 32u));
    // Unsigned addition wraps instead of overflowing. For x 2.5, shift 3 and offset 1 the steps
    // give 2, 16 and 17.
    return n + uint32_t(offset);
}

inline float TransferDepth(float d, float scale, float bias)
{
    const float x = float((long double)bias + (long double)scale * (long double)d);
    // With scale 2 and bias -0.5, a depth of 0.9 gives 1.3 and is stored as 1.
    return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}

struct StencilTransfer {
    int32_t shift, offset;
    bool map;
    const __GlPixelMap *table;
    explicit StencilTransfer(const __GlContext *gc)
    {
        const __GlPixelTransferState &t = gc->pixel.transfer;
        // Stencil uses the same shift and offset settings as colour indices, but is limited by the
        // stencil word of the config.
        shift = ShiftLimit(gc, kConfigStencilBits, t.indexShift);
        offset = t.indexOffset;
        map = t.mapStencil != 0;
        table = &gc->pixel.maps[kGlPixelMapStoS];
    }
    float operator()(float x) const
    {
        const uint32_t n = ShiftOffset(x, shift, offset);
        // Unmapped, the bits are read as signed, so a negative result stays negative instead of
        // becoming a value near 4294967296.
        return map ? IndexMapInt(*table, n) : float(int32_t(n));
    }
};

// Works on interleaved pairs, depth at 2 * i and stencil at 2 * i + 1; the flags select which of
// the two is transferred.
template <bool Depth, bool Stencil> void TransferPairs(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    const StencilTransfer st(gc);
    const float scale = gc->pixel.transfer.depthScale, bias = gc->pixel.transfer.depthBias;
    const uint32_t n = uint32_t(span->pixelsPerPass);
    assert(uint64_t(n) * 2 <= uint64_t(span->spanCapacity) * 4u);
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    for (uint32_t i = 0; i < n; i++) {
        // The member not transferred is copied bit for bit.
        if constexpr (Depth)
            d[2 * i] = TransferDepth(s[2 * i], scale, bias);
        else
            std::memcpy(&d[2 * i], &s[2 * i], 4);
        if constexpr (Stencil)
            d[2 * i + 1] = st(s[2 * i + 1]);
        else
            std::memcpy(&d[2 * i + 1], &s[2 * i + 1], 4);
    }
}

} // namespace gl_transfer_stages

using namespace gl_transfer_stages;

void __glTransferStageRGBA(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<4, 0, 1, 2, 3>(gc, span, in, out);
}
void __glTransferStageABGR(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    // The arguments name the source position of red, green, blue and alpha, so red is read from
    // position 3 here.
    TransferColour<4, 3, 2, 1, 0>(gc, span, in, out);
}
void __glTransferStageBGRA(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<4, 2, 1, 0, 3>(gc, span, in, out);
}
void __glTransferStageRGB(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    // -1 marks alpha as absent, so it comes from the summary's constant.
    TransferColour<3, 0, 1, 2, -1>(gc, span, in, out);
}
void __glTransferStageBGR(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<3, 2, 1, 0, -1>(gc, span, in, out);
}
void __glTransferStageRG(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<2, 0, 1, -1, -1>(gc, span, in, out);
}
void __glTransferStageRed(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<1, 0, -1, -1, -1>(gc, span, in, out);
}
void __glTransferStageGreen(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<1, -1, 0, -1, -1>(gc, span, in, out);
}
void __glTransferStageBlue(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<1, -1, -1, 0, -1>(gc, span, in, out);
}
void __glTransferStageAlpha(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<1, -1, -1, -1, 0>(gc, span, in, out);
}
void __glTransferStageLuminance(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    // One source value feeds red, green and blue, each through its own scale, bias and map.
    TransferColour<1, 0, 0, 0, -1>(gc, span, in, out);
}
void __glTransferStageLuminanceAlpha(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferColour<2, 0, 0, 0, 1>(gc, span, in, out);
}

void __glIndexTransferStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    const __GlPixelTransferState &t = gc->pixel.transfer;
    const int32_t shift = ShiftLimit(gc, kConfigColourBits, t.indexShift);
    const int32_t offset = t.indexOffset;
    const __GlPixelMap *maps = gc->pixel.maps;
    const uint32_t n = uint32_t(span->pixelsPerPass);
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    // An index destination keeps one float per pixel, and mapColor decides whether the map is
    // used. Other destinations get four floats per pixel and go through the maps regardless of
    // mapColor.
    if (span->dstFormat == kGlColourIndex) {
        assert(uint64_t(n) <= uint64_t(span->spanCapacity) * 4u);
        const bool map = t.mapColor != 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t v = ShiftOffset(s[i], shift, offset);
            d[i] = map ? IndexMapInt(maps[0], v) : float(int32_t(v));
        }
        return;
    }
    assert(uint64_t(n) * 4 <= uint64_t(span->spanCapacity) * 4u);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t v = ShiftOffset(s[i], shift, offset);
        // The four components share the index v, but each map masks it by its own size. Maps 2 to
        // 5 are read as float tables.
        for (uint32_t c = 0; c < 4; c++)
            d[4 * i + c] = IndexMapFloat(maps[2 + c], v);
    }
}

void __glStencilTransferStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    // Built once per call, so the drawable's bit count is not looked up again for each pixel.
    const StencilTransfer st(gc);
    const uint32_t n = uint32_t(span->pixelsPerPass);
    assert(uint64_t(n) <= uint64_t(span->spanCapacity) * 4u);
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    for (uint32_t i = 0; i < n; i++)
        d[i] = st(s[i]);
}

void __glDepthTransferStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    const float scale = gc->pixel.transfer.depthScale, bias = gc->pixel.transfer.depthBias;
    const uint32_t n = uint32_t(span->pixelsPerPass);
    assert(uint64_t(n) <= uint64_t(span->spanCapacity) * 4u);
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        d[i] = TransferDepth(s[i], scale, bias);
        d[i + 1] = TransferDepth(s[i + 1], scale, bias);
        d[i + 2] = TransferDepth(s[i + 2], scale, bias);
        d[i + 3] = TransferDepth(s[i + 3], scale, bias);
    }
    for (; i < n; i++)
        d[i] = TransferDepth(s[i], scale, bias);
}

void __glDepthStencilDepthTransferStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferPairs<true, false>(gc, span, in, out);
}
void __glDepthStencilStencilTransferStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferPairs<false, true>(gc, span, in, out);
}
void __glDepthStencilTransferStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    TransferPairs<true, true>(gc, span, in, out);
}
