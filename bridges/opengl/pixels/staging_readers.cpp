// The readers of a read-back image: one row of the staging copy the back end
// made of a buffer, converted from its own layout to the working floats.
// Only the rows and columns the image holds are read (its clamped width and
// height); pixels of the command's rectangle past them read as 0. The row
// stride is the image's row bytes; a separate stencil plane holds one byte
// per pixel of the image's width.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "immediate/convert.h"
#include "pixels/pixel_io.h"
#include "software/device.h"
#include "textures/formats.h"

namespace gl_staging_readers
{

// A reader hands Convert its bytes per pixel, its floats per pixel and a lambda for a single
// pixel. Convert asks RowOf where the row starts and how many pixels can be read, runs the lambda
// over those and zeroes the rest. No state is kept between calls: position, strides and image
// pointers come from the span, and a few readers also look at the read drawable for its alpha mask
// or stencil maximum. Colours and integer depth are scaled to 0..1, stencil stays on its integer
// scale, and combined formats interleave depth and stencil as two floats a pixel.
constexpr float kK16 = 1.0f / 65535.0f;

// The row the request stands on and the pixels of it the image holds.
struct Row {
    // Stays null whenever count is 0, so it may be read only for indices below count.
    const uint8_t *base = nullptr;
    int32_t x = 0, count = 0, width = 0;
};
// A start outside the image, a null plane or a stride of 0 or less gives count 0 but keeps width,
// which lets the caller still zero the whole output row. The stride is passed in because a
// separate plane need not share the image's.
Row RowOf(const __GlSpanInfo *span, uint32_t pixelBytes, const void *plane, int32_t rowBytes)
{
    Row r;
    r.width = span->width < 0 ? 0 : span->width;
    // Truncation goes toward zero, so a srcY of 7.9 reads row 7 and one of -0.5 still reads row 0;
    // only -1 and below is rejected as negative.
    const int64_t y = int64_t(std::trunc(span->srcY));
    const int64_t x = int64_t(span->srcX);
    if (!plane || y < 0 || y >= span->srcStagingHeight || x < 0 || x >= span->srcStagingWidth || rowBytes <= 0)
        return r;
    // With an image 100 wide, x 90 and a request of 20 pixels, room is 10, so count is 10 and the
    // other 10 pixels are left to be zeroed.
    const int64_t room = int64_t(span->srcStagingWidth) - x;
    r.count = int32_t(room < r.width ? room : r.width);
    // The offset is computed in 64 bits, so row times stride does not overflow an int on a large
    // image.
    r.base = static_cast<const uint8_t *>(plane) + y * int64_t(rowBytes) + x * int64_t(pixelBytes);
    return r;
}

// The index counts elements of T, not pixels, so a reader with several elements a pixel multiplies
// it up itself. Going through memcpy means p need not be aligned for T.
template <typename T> T Load(const uint8_t *p, int32_t i)
{
    T v;
    std::memcpy(&v, p + size_t(i) * sizeof(T), sizeof(T));
    return v;
}

// False also when no drawable is bound for reading; the 8-bit colour readers then report alpha as
// 1.0 and ignore the stored byte.
bool ReadHasAlpha(const __GlContext *gc)
{
    return gc->readDrawable && gc->readDrawable->config.words[kGlSwCfgAlphaMask] != 0;
}

// Runs `pixel` over the held pixels of the row; the rest of the output, n
// floats a pixel, is zeroed.
template <typename F>
void Convert(const __GlSpanInfo *span, uint32_t pixelBytes, uint32_t n, void *out, F pixel,
             const void *plane = nullptr, int32_t rowBytes = 0)
{
    // rowBytes counts only together with a plane; without one, both the pointer and the stride
    // come from the span's main image.
    const Row r = RowOf(span, pixelBytes, plane ? plane : span->srcStaging, plane ? rowBytes : span->srcStagingRowBytes);
    float *o = static_cast<float *>(out);
    for (int32_t i = 0; i < r.count; i++)
        pixel(r.base, i, o + size_t(i) * n);
    // A row that lies wholly outside the image has count 0 and is cleared from its first float.
    // All-zero bytes are 0.0f, so memset is enough.
    if (r.width > r.count)
        std::memset(o + size_t(r.count) * n, 0, size_t(r.width - r.count) * n * sizeof(float));
}

// Depth from a 24-bit staging word: its largest value reads 1.0.
float Depth24(uint32_t word, uint32_t type)
{
    // The HIGH type keeps depth in the top 24 bits, any other type in the low 24. Both divide by
    // 0xFFFFFF after the shift, so 0xFFFFFF00 as HIGH and 0x00FFFFFF as low each give 1.0, and the
    // 8 spare bits never count.
    const uint32_t mask = type == __GL_UNSIGNED_INT_24_HIGH ? 0xFFFFFF00u : 0x00FFFFFFu;
    const uint32_t shift = type == __GL_UNSIGNED_INT_24_HIGH ? 8u : 0u;
    return float(double((word & mask) >> shift) / double(mask >> shift));
}
float StencilScale(const __GlContext *gc)
{
    // With no read drawable or no stencil buffer the scale falls back to 255.
    const __GlSwBuffer *s = gc->readDrawable ? gc->readDrawable->swBuffers[kGlBufferStencil] : nullptr;
    return float(s ? s->stencilMax : 0xFFu);
}

} // namespace gl_staging_readers


void __glReadStagingSpan_BGRA8(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    const bool alpha = gl_staging_readers::ReadHasAlpha(gc);
    gl_staging_readers::Convert(span, 4, 4, out, [alpha](const uint8_t *p, int32_t i, float *o) {
        // Bytes lie blue, green, red, alpha, so red is taken from b[2] and blue from b[0].
        const uint8_t *b = p + 4 * i;
        o[0] = __glUByteToFloat[b[2]], o[1] = __glUByteToFloat[b[1]], o[2] = __glUByteToFloat[b[0]];
        o[3] = alpha ? __glUByteToFloat[b[3]] : 1.0f;
    });
}
void __glReadStagingSpan_RGBA8(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    const bool alpha = gl_staging_readers::ReadHasAlpha(gc);
    gl_staging_readers::Convert(span, 4, 4, out, [alpha](const uint8_t *p, int32_t i, float *o) {
        const uint8_t *b = p + 4 * i;
        o[0] = __glUByteToFloat[b[0]], o[1] = __glUByteToFloat[b[1]], o[2] = __glUByteToFloat[b[2]];
        o[3] = alpha ? __glUByteToFloat[b[3]] : 1.0f;
    });
}
void __glReadStagingSpan_RGBA16(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 8, 4, out, [](const uint8_t *p, int32_t i, float *o) {
        // Load counts in 16-bit units here, four to a pixel: component 1 of pixel 2 is element 9.
        for (int c = 0; c < 4; c++)
            o[c] = float(gl_staging_readers::Load<uint16_t>(p, 4 * i + c)) * gl_staging_readers::kK16;
    });
}
void __glReadStagingSpan_RGBA4444(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 2, 4, out, [](const uint8_t *p, int32_t i, float *o) {
        const uint32_t w = gl_staging_readers::Load<uint16_t>(p, i);
        // Alpha is the top nibble, then red, green and blue downwards: 0x8F00 gives red 1.0, green
        // and blue 0 and alpha 8/15.
        o[0] = float((w >> 8) & 15) / 15.0f, o[1] = float((w >> 4) & 15) / 15.0f;
        o[2] = float(w & 15) / 15.0f, o[3] = float((w >> 12) & 15) / 15.0f;
    });
}
void __glReadStagingSpan_RGBA5551(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 2, 4, out, [](const uint8_t *p, int32_t i, float *o) {
        const uint32_t w = gl_staging_readers::Load<uint16_t>(p, i);
        o[0] = float((w >> 10) & 31) / 31.0f, o[1] = float((w >> 5) & 31) / 31.0f;
        // The word was widened from 16 bits, so shifting by 15 leaves just 0 or 1 and alpha needs
        // no mask or divisor.
        o[2] = float(w & 31) / 31.0f, o[3] = float(w >> 15);
    });
}
void __glReadStagingSpan_RGBA1010102(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 4, 4, out, [](const uint8_t *p, int32_t i, float *o) {
        const uint32_t w = gl_staging_readers::Load<uint32_t>(p, i);
        // Red sits in the lowest bits here, the reverse of the 16-bit packed readers. Alpha has
        // two bits and so four levels: 0x400003FF gives red 1.0 and alpha 1/3.
        o[0] = float(w & 1023) / 1023.0f, o[1] = float((w >> 10) & 1023) / 1023.0f;
        o[2] = float((w >> 20) & 1023) / 1023.0f, o[3] = float(w >> 30) / 3.0f;
    });
}
void __glReadStagingSpan_RGB565(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 2, 4, out, [](const uint8_t *p, int32_t i, float *o) {
        const uint32_t w = gl_staging_readers::Load<uint16_t>(p, i);
        // Green has six bits and needs its own divisor: 0x07E0 gives 63/63, which is 1.0.
        o[0] = float(w >> 11) / 31.0f, o[1] = float((w >> 5) & 63) / 63.0f, o[2] = float(w & 31) / 31.0f;
        o[3] = 1.0f;
    });
}
void __glReadStagingSpan_R8(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 1, 1, out, [](const uint8_t *p, int32_t i, float *o) { o[0] = __glUByteToFloat[p[i]]; });
}
void __glReadStagingSpan_R16(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 2, 1, out, [](const uint8_t *p, int32_t i, float *o) { o[0] = float(gl_staging_readers::Load<uint16_t>(p, i)) * gl_staging_readers::kK16; });
}
void __glReadStagingSpan_RG8(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 2, 2, out, [](const uint8_t *p, int32_t i, float *o) {
        o[0] = __glUByteToFloat[p[2 * i]], o[1] = __glUByteToFloat[p[2 * i + 1]];
    });
}
void __glReadStagingSpan_RG16(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 4, 2, out, [](const uint8_t *p, int32_t i, float *o) {
        o[0] = float(gl_staging_readers::Load<uint16_t>(p, 2 * i)) * gl_staging_readers::kK16, o[1] = float(gl_staging_readers::Load<uint16_t>(p, 2 * i + 1)) * gl_staging_readers::kK16;
    });
}
void __glReadStagingSpan_DEPTH16(__GlContext *, __GlSpanInfo *span, void *out)
{
    // The null context works only because the R16 reader ignores that argument; it has to be
    // passed on if that reader ever starts to use it.
    __glReadStagingSpan_R16(nullptr, span, out);
}
void __glReadStagingSpan_DEPTH24(__GlContext *, __GlSpanInfo *span, void *out)
{
    // The type is read once for the row and decides which 24 bits of each word Depth24 uses.
    const uint32_t type = span->srcStagingType;
    gl_staging_readers::Convert(span, 4, 1, out, [type](const uint8_t *p, int32_t i, float *o) { o[0] = gl_staging_readers::Depth24(gl_staging_readers::Load<uint32_t>(p, i), type); });
}
void __glReadStagingSpan_FLOAT(__GlContext *, __GlSpanInfo *span, void *out)
{
    // Values are copied as stored, with no clamp to 0..1.
    gl_staging_readers::Convert(span, 4, 1, out, [](const uint8_t *p, int32_t i, float *o) { o[0] = gl_staging_readers::Load<float>(p, i); });
}
void __glReadStagingSpan_STENCIL_WORD(__GlContext *, __GlSpanInfo *span, void *out)
{
    // Only the low byte of the word is stencil. It is not normalised: 200 comes out as 200.0.
    gl_staging_readers::Convert(span, 4, 1, out, [](const uint8_t *p, int32_t i, float *o) { o[0] = float(gl_staging_readers::Load<uint32_t>(p, i) & 0xFFu); });
}
void __glReadStagingSpan_STENCIL_BYTE(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 1, 1, out, [](const uint8_t *p, int32_t i, float *o) { o[0] = float(p[i]); });
}
void __glReadStagingSpan_STENCIL_FLOAT(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    // Stored stencil is a fraction of the buffer's maximum: with a stencilMax of 255, 1.0 becomes
    // 255.0. The product is not rounded to a whole number.
    const float scale = gl_staging_readers::StencilScale(gc);
    gl_staging_readers::Convert(span, 4, 1, out, [scale](const uint8_t *p, int32_t i, float *o) { o[0] = gl_staging_readers::Load<float>(p, i) * scale; });
}
void __glReadStagingSpan_DEPTH_STENCIL_24_8(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 8, 2, out, [](const uint8_t *p, int32_t i, float *o) {
        // Each pixel is two 32-bit words, depth in the low 24 bits of the first and stencil in the
        // low byte of the second, hence 8 bytes a pixel and the indices 2 * i and 2 * i + 1.
        o[0] = gl_staging_readers::Depth24(gl_staging_readers::Load<uint32_t>(p, 2 * i), __GL_UNSIGNED_INT_24);
        o[1] = float(gl_staging_readers::Load<uint32_t>(p, 2 * i + 1) & 0xFFu);
    });
}
void __glReadStagingSpan_DEPTH_STENCIL_FLOAT(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_staging_readers::Convert(span, 8, 2, out, [](const uint8_t *p, int32_t i, float *o) {
        o[0] = gl_staging_readers::Load<float>(p, 2 * i);
        o[1] = float(gl_staging_readers::Load<uint32_t>(p, 2 * i + 1) & 0xFFu);
    });
}
void __glReadStagingSpan_DEPTH_STENCIL_PLANES(__GlContext *, __GlSpanInfo *span, void *out)
{
    // Depth words from the image, stencil bytes from their own plane, each
    // plane by its own row stride.
    float *o = static_cast<float *>(out);
    // Writes only the even floats of the held pixels; the odd ones stay unset until the stencil
    // loop below fills them.
    gl_staging_readers::Convert(span, 4, 2, out, [](const uint8_t *p, int32_t i, float *d) {
        d[0] = gl_staging_readers::Depth24(gl_staging_readers::Load<uint32_t>(p, i), __GL_UNSIGNED_INT_24);
    });
    // A width of 0 or less becomes stride 0, which RowOf turns into an empty row.
    const int32_t stencilStride = span->srcStagingWidth > 0 ? span->srcStagingWidth : 0;
    const gl_staging_readers::Row r = gl_staging_readers::RowOf(span, 1, span->srcStagingStencil, stencilStride);
    // Runs over the full width, not just count, so each stencil float gets a value. With no
    // stencil plane count is 0, base is never touched and stencil reads 0.
    for (int32_t i = 0; i < r.width; i++)
        o[2 * i + 1] = i < r.count ? float(r.base[i]) : 0.0f;
}
