// The framebuffer readers of ReadPixels and CopyPixels: one row of the read
// colour buffer (in buffer units, unscaled by the next stage), or of the
// depth and stencil buffers, at (trunc(srcX), trunc(srcY)). The kept-pixel
// forms of a shrinking CopyPixels read only the pixels the zoom keeps, by
// the zoom table's steps, and never past the row's `width` source pixels.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "pixels/pixel_io.h"
#include "software/device.h"

namespace gl_readers
{

// Null when there is no read drawable or its slot is empty, so callers test the result. Depth and
// stencil come from the read drawable, while colour comes from the software device's read buffer.
__GlSwBuffer *Depth(const __GlContext *gc)
{
    return gc->readDrawable ? gc->readDrawable->swBuffers[kGlBufferDepth] : nullptr;
}
__GlSwBuffer *Stencil(const __GlContext *gc)
{
    return gc->readDrawable ? gc->readDrawable->swBuffers[kGlBufferStencil] : nullptr;
}

// fetched / (Zmax >> shift), the reciprocal rounded to single precision.
float DepthValue(const __GlSwBuffer *d, uint32_t v)
{
    // A shift by 32 or more is undefined in C++, so it counts as no depth range and every value
    // reads as 0. With maxDepth 0xFFFF0000 and a shift of 16 the divisor is 65535.
    const uint32_t largest = d->depthShift >= 32 ? 0 : d->maxDepth >> d->depthShift;
    if (largest == 0)
        return 0.0f;
    const float inverse = float(1.0 / double(largest));
    return float(double(v) * double(inverse));
}

// The source columns a row reads: every one of `width`, or the first of each
// zoom-table run until the runs cover `width` source pixels.
template <typename Fetch> void Columns(const __GlSpanInfo *span, bool kept, Fetch fetch)
{
    // Output slots are dense while source columns may skip: fetch gets the slot first, then the
    // column. A negative width reads nothing.
    const int32_t x0 = int32_t(span->srcX);
    const int32_t width = span->width < 0 ? 0 : span->width;
    if (!kept) {
        for (int32_t i = 0; i < width; i++)
            fetch(i, x0 + i);
        return;
    }
    int32_t taken = 0, out = 0;
    // With width 5 and runs 2, 2, 2 this fetches columns x0, x0+2 and x0+4 into slots 0, 1 and 2,
    // then stops at taken = 6. Checking taken before the fetch keeps the last column inside the
    // row, and the capacity bounds the table index.
    for (uint32_t e = 0; taken < width && e < span->zoomCapacity; e++) {
        fetch(out++, x0 + taken);
        const int32_t run = span->zoomRunTable[e];
        // A run of 0 or less counts as one pixel, so the loop moves forward on each turn.
        taken += run > 0 ? run : 1;
    }
}

// Writes four floats a pixel. Without a read buffer, or a way to read it, the output keeps what it
// held.
void ReadColor(__GlContext *gc, __GlSpanInfo *span, void *out, bool kept)
{
    const __GlSwDevice *device = gc->swDevice;
    __GlSwBuffer *b = device ? device->readBuffer : nullptr;
    float *o = static_cast<float *>(out);
    const int32_t y = int32_t(std::trunc(span->srcY));
    if (!b)
        return;
    // The whole-row reader covers neighbouring columns only, so a kept row, which skips columns,
    // has to go pixel by pixel.
    if (!kept && b->readSpan) {
        b->readSpan(gc, b, int32_t(span->srcX), y, o, span->width < 0 ? 0 : span->width);
        return;
    }
    if (!b->readPixel[0])
        return;
    Columns(span, kept, [&](int32_t i, int32_t x) { b->readPixel[0](gc, b, x, y, o + size_t(i) * 4); });
}

// One float a pixel, scaled by DepthValue so that the largest fetched value gives about 1. Without
// a depth buffer the output is left as it was.
void ReadDepth(__GlContext *gc, __GlSpanInfo *span, void *out, bool kept)
{
    __GlSwBuffer *d = Depth(gc);
    float *o = static_cast<float *>(out);
    const int32_t y = int32_t(std::trunc(span->srcY));
    if (!d || !d->fetchDepth)
        return;
    Columns(span, kept, [&](int32_t i, int32_t x) { o[i] = DepthValue(d, d->fetchDepth(d, x, y)); });
}

// The stencil value is converted without scaling: 200 becomes 200.0.
void ReadStencil(__GlContext *gc, __GlSpanInfo *span, void *out, bool kept)
{
    __GlSwBuffer *s = Stencil(gc);
    float *o = static_cast<float *>(out);
    const int32_t y = int32_t(std::trunc(span->srcY));
    if (!s || !s->readStencil)
        return;
    Columns(span, kept, [&](int32_t i, int32_t x) { o[i] = float(s->readStencil(s, x, y)); });
}

// Writes pairs, depth at 2i and stencil at 2i + 1. A missing buffer puts 0 in its half while the
// other is still read, unlike the single readers, which then write nothing.
void ReadDepthStencil(__GlContext *gc, __GlSpanInfo *span, void *out, bool kept)
{
    __GlSwBuffer *d = Depth(gc), *s = Stencil(gc);
    float *o = static_cast<float *>(out);
    const int32_t y = int32_t(std::trunc(span->srcY));
    Columns(span, kept, [&](int32_t i, int32_t x) {
        o[2 * i] = d && d->fetchDepth ? DepthValue(d, d->fetchDepth(d, x, y)) : 0.0f;
        o[2 * i + 1] = s && s->readStencil ? float(s->readStencil(s, x, y)) : 0.0f;
    });
}

} // namespace gl_readers

using namespace gl_readers;

// This and the seven wrappers below fix the kept flag and share the signature the row runners call
// through spanReader.
void __glReadSpan_COLOR(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadColor(gc, span, out, false);
}
void __glReadSpan_COLOR_KEPT(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadColor(gc, span, out, true);
}
void __glReadSpan_DEPTH(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadDepth(gc, span, out, false);
}
void __glReadSpan_DEPTH_KEPT(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadDepth(gc, span, out, true);
}
void __glReadSpan_STENCIL(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadStencil(gc, span, out, false);
}
void __glReadSpan_STENCIL_KEPT(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadStencil(gc, span, out, true);
}
void __glReadSpan_DEPTH_STENCIL(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadDepthStencil(gc, span, out, false);
}
void __glReadSpan_DEPTH_STENCIL_KEPT(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    ReadDepthStencil(gc, span, out, true);
}

// Takes colour from buffer units by each channel's inverse scale: with redInvScale 1/255 a red of
// 255 becomes about 1. Without a read buffer the factors are 1 and the values pass unchanged. Each
// component depends only on its own input, so in and out may be the same buffer.
void __glUnscaleColorSpan(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out)
{
    const __GlSwBuffer *b = gc->swDevice ? gc->swDevice->readBuffer : nullptr;
    const long double inv[4] = {b ? b->redInvScale : 1.0f, b ? b->greenInvScale : 1.0f,
                                b ? b->blueInvScale : 1.0f, b ? b->alphaInvScale : 1.0f};
    const float *s = static_cast<const float *>(in);
    float *d = static_cast<float *>(out);
    const int32_t n = span->width < 0 ? 0 : span->width;
    for (int32_t i = 0; i < n; i++)
        for (int c = 0; c < 4; c++)
            d[4 * i + c] = float((long double)s[4 * i + c] * inv[c]);
}

namespace gl_readers
{

// The row of a read-back image the request stands on, and the pixels of it
// the image holds; the fast readers write those and zero the rest of the
// client row.
const uint8_t *HeldRow(const __GlSpanInfo *span, uint32_t pixelBytes, int32_t *held)
{
    // 64-bit coordinates keep the row offset from overflowing when a large y meets a large row
    // size.
    const int64_t y = int64_t(std::trunc(span->srcY)), x = int64_t(span->srcX);
    const int32_t width = span->width < 0 ? 0 : span->width;
    *held = 0;
    // Null comes back only with *held at 0, so FastRow zeroes the whole row and never reads
    // through the pointer.
    if (!span->srcStaging || y < 0 || y >= span->srcStagingHeight || x < 0 || x >= span->srcStagingWidth ||
        span->srcStagingRowBytes <= 0)
        return nullptr;
    // With a staging image 100 pixels wide, x = 90 and width = 20, ten pixels are held and FastRow
    // zeroes the other ten.
    const int64_t room = int64_t(span->srcStagingWidth) - x;
    *held = int32_t(room < width ? room : width);
    return static_cast<const uint8_t *>(span->srcStaging) + y * int64_t(span->srcStagingRowBytes) +
           x * int64_t(pixelBytes);
}

// Runs pixel on each held source pixel, stepping inBytes through the staging row and OutBytes
// through the client row. The client row must have room for width * OutBytes bytes; nothing past
// them is written.
template <uint32_t OutBytes, typename F> void FastRow(__GlSpanInfo *span, uint32_t inBytes, void *out, F pixel)
{
    int32_t held = 0;
    const uint8_t *s = HeldRow(span, inBytes, &held);
    uint8_t *d = static_cast<uint8_t *>(out);
    const int32_t width = span->width < 0 ? 0 : span->width;
    for (int32_t i = 0; i < held; i++)
        pixel(s + size_t(i) * inBytes, d + size_t(i) * OutBytes);
    if (width > held)
        std::memset(d + size_t(held) * OutBytes, 0, size_t(width - held) * OutBytes);
}

// When the read drawable has no alpha bits, the staging alpha byte is ignored and the callers
// write 255, GL's opaque default.
bool ReadAlpha(const __GlContext *gc)
{
    return gc->readDrawable && gc->readDrawable->config.words[kGlSwCfgAlphaMask] != 0;
}

} // namespace gl_readers

// Red and blue trade places, and the fourth staging byte is dropped.
void __glReadFastSpan_BGRA8_TO_RGB8(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_readers::FastRow<3>(span, 4, out, [](const uint8_t *s, uint8_t *d) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
    });
}
void __glReadFastSpan_BGRA8_TO_RGBA8(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    const bool alpha = gl_readers::ReadAlpha(gc);
    gl_readers::FastRow<4>(span, 4, out, [alpha](const uint8_t *s, uint8_t *d) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = alpha ? s[3] : 255;
    });
}
void __glReadFastSpan_BGRA8_TO_8888_REV(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    const bool alpha = gl_readers::ReadAlpha(gc);
    gl_readers::FastRow<4>(span, 4, out, [alpha](const uint8_t *s, uint8_t *d) {
        // B in the low byte, then G, R and A: the staging bytes as they are.
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = alpha ? s[3] : 255;
    });
}
// Copies the four bytes untouched; memcpy puts no alignment demand on either row.
void __glReadFastSpan_FLOAT(__GlContext *, __GlSpanInfo *span, void *out)
{
    gl_readers::FastRow<4>(span, 4, out, [](const uint8_t *s, uint8_t *d) { std::memcpy(d, s, 4); });
}
void __glReadFastSpan_STENCIL_FLOAT(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    const __GlSwBuffer *st = gl_readers::Stencil(gc);
    // The staging floats are multiplied up to stencil units: 1.0 becomes 255 when stencilMax is
    // 255, which is also the range assumed without a stencil buffer.
    const float scale = float(st ? st->stencilMax : 0xFFu);
    gl_readers::FastRow<4>(span, 4, out, [scale](const uint8_t *s, uint8_t *d) {
        float v;
        std::memcpy(&v, s, 4);
        v *= scale;
        std::memcpy(d, &v, 4);
    });
}
// Unlike the other fast readers, this one ignores the staging image and fetches each column from
// the software depth buffer. Without one, the row is zeroed.
void __glReadFastSpan_DEPTH_UINT(__GlContext *gc, __GlSpanInfo *span, void *out)
{
    __GlSwBuffer *d = gl_readers::Depth(gc);
    uint8_t *o = static_cast<uint8_t *>(out);
    const int32_t width = span->width < 0 ? 0 : span->width;
    if (!d || !d->fetchDepth) {
        std::memset(o, 0, size_t(width) * 4);
        return;
    }
    const uint32_t largest = d->depthShift >= 32 ? 0 : d->maxDepth >> d->depthShift;
    // The bit count stands for the depth width, which holds when largest is an unbroken run of
    // ones, as 0xFFFFFF is for 24.
    const int bits = __builtin_popcount(largest);
    const int32_t x0 = int32_t(span->srcX), y = int32_t(std::trunc(span->srcY));
    for (int32_t i = 0; i < width; i++) {
        const uint32_t v = d->fetchDepth(d, x0 + i, y);
        // Moves the depth to the top of the word: with 24 bits, 0x123456 becomes 0x12345600. The
        // ends are split off because 32 bits need no shift, and 0 bits would shift by 32, which is
        // undefined.
        const uint32_t w = bits >= 32 ? v : bits <= 0 ? 0u : v << (32 - bits);
        std::memcpy(o + size_t(i) * 4, &w, 4);
    }
}
