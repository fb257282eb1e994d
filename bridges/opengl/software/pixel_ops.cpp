// The software device's DrawPixels, ReadPixels and CopyPixels operations and its
// pixel-fragment procedure: the software state brought up to date, the draw
// drawable's mutex held around the work, the draw-side buffers locked for a
// draw (colour, then depth and stencil as the fragment tests need them),
// and every rectangle through the pixel pipeline.
#include <cmath>
#include <cstring>

#include "context/gl_enums.h"
#include "pixels/pixel_io.h"
#include "pixels/span.h"
#include "software/device.h"
#include "software/procs.h"
#include "software/span.h"

namespace gl_sw_pixel_ops
{

bool StateChanged(const __GlContext *gc)
{
    const __GlDirtyBlock &d = gc->swDirty;
    if (d.unitMask)
        return true;
    for (uint32_t w : d.word)
        if (w)
            return true;
    return false;
}

void Validate(__GlContext *gc)
{
    if (StateChanged(gc))
        __glSwValidate(gc);
}

void LockDrawSide(__GlContext *gc, uint8_t locks, bool lock)
{
    auto op = lock ? __glSwLockBuffer : __glSwUnlockBuffer;
    op(gc, gl::GL_COLOR, false);
    if (locks & kGlSwLockDepth)
        op(gc, gl::GL_DEPTH_COMPONENT, false);
    if (locks & kGlSwLockStencil)
        op(gc, gl::GL_STENCIL_INDEX, false);
}

// The draw side a pixel rectangle of this format writes: the colour buffer
// always (depth pixels are fragments), the depth and stencil buffers when
// the fragment tests read them or the format stores into them.
uint8_t DrawLocks(const __GlContext *gc, uint32_t format)
{
    uint8_t locks = gc->swDevice->lockMask;
    if (format == gl::GL_DEPTH_COMPONENT || format == gl::GL_DEPTH_STENCIL)
        locks |= __glSwHasDepth(gc) ? kGlSwLockDepth : 0;
    if (format == gl::GL_STENCIL_INDEX || format == gl::GL_DEPTH_STENCIL)
        locks |= __glSwHasStencil(gc) ? kGlSwLockStencil : 0;
    return locks;
}

} // namespace gl_sw_pixel_ops

namespace gl_sw_pixel_ops
{

// The 4 x 4 dither matrix of the direct 16-bit writers, by
// (x AND 3) + 4 (y AND 3).
constexpr uint32_t kSwDirectDither[16] = {0x00, 0x88, 0x22, 0xAA, 0xCC, 0x44, 0xEE, 0x66,
                                          0x33, 0xBB, 0x11, 0x99, 0xFF, 0x77, 0xDD, 0x55};

uint32_t SwBits(uint32_t max)
{
    uint32_t n = 0;
    for (; max & 1; max >>= 1)
        n++;
    return n;
}

// Whether unsigned-byte colours may go straight into the buffer: no
// fragment operation, no zoom but mirroring, no pixel transfer.
bool DirectRouteAllowed(const __GlContext *gc, uint32_t type)
{
    const __GlPixelTransferState &t = gc->pixel.transfer;
    if (type != gl::GL_UNSIGNED_BYTE || (gc->swDevice->enables & 0x4009bcu) || t.mapColor || t.indexShift ||
        t.indexOffset)
        return false;
    if (std::fabs(t.zoomX) != 1.0f || std::fabs(t.zoomY) != 1.0f)
        return false;
    for (int i = 0; i < 4; i++)
        if (t.bias[i] != 0.0f || t.scale[i] != 1.0f)
            return false;
    return true;
}

// The three writers into a 16-bit colour buffer: 3 source bytes dithered,
// 3 bytes rounded down, or 4 bytes with the alpha test (the format's byte
// order given as the places of red, green, blue and alpha).
enum SwDirectForm { kSwRgbDithered, kSwRgb, kSwRgbaAlphaTested };
void SwDirectWrite(__GlContext *gc, const __GlSpanInfo &span, SwDirectForm form, const int (&order)[4])
{
    const __GlSwBuffer *b = gc->swDevice->drawBuffer;
    const __GlSwBuffer *front = gc->drawDrawable->swBuffers[kGlBufferFrontLeft];
    const uint32_t bits[3] = {SwBits(b->redMax), SwBits(b->greenMax), SwBits(b->blueMax)};
    const uint32_t shifts[3] = {b->redShift, b->greenShift, b->blueShift};
    const int bytes = form == kSwRgbaAlphaTested ? 4 : 3;
    const int32_t xStep = span.xStart <= span.xEnd ? 1 : -1;
    const int32_t yStep = span.yStepSign >= 0 ? 1 : -1;
    const uint8_t *row = span.srcRow;
    int32_t y = span.outputY;
    for (int32_t r = 0; r < span.outputRows; r++, y += yStep, row += span.srcRowStride) {
        const uint8_t *p = row;
        for (int32_t x = span.xStart; x != span.xEnd; x += xStep, p += bytes) {
            if (form == kSwRgbaAlphaTested && !front->alphaTestTable[p[order[3]]])
                continue;
            if (!__glSwPixelInside(b, x, y))
                continue;
            uint32_t value = 0;
            for (int c = 0; c < 3; c++) {
                const uint32_t v = p[order[c]];
                const uint32_t channel = form == kSwRgbDithered
                                             ? (v * ((1u << bits[c]) - 1) + kSwDirectDither[(x & 3) + 4 * (y & 3)]) >> 8
                                             : v >> (8 - bits[c]);
                value |= channel << shifts[c];
            }
            const uint16_t out = uint16_t(value);
            std::memcpy(__glSwElementAddress(b, x, y), &out, 2);
        }
    }
}

// The direct route; false when the pipeline must draw the rectangle.
bool DrawDirect(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type, const void *pixels)
{
    const __GlSwDevice *d = gc->swDevice;
    const __GlSwBuffer *b = d->drawBuffer;
    if (!b || !gc->drawDrawable || b->bytesPerElement != 2 || !b->address || !DirectRouteAllowed(gc, type))
        return false;
    const bool dither = (d->enables & kGlSwDither) != 0, alpha = (d->enables & kGlSwAlphaTest) != 0;
    SwDirectForm form;
    int order[4] = {0, 1, 2, 3};
    if (dither && !alpha && format == gl::GL_RGB) {
        form = kSwRgbDithered;
    } else if (!dither && alpha && gc->drawDrawable->swBuffers[kGlBufferFrontLeft] &&
               gc->drawDrawable->swBuffers[kGlBufferFrontLeft]->alphaTestTable &&
               (format == gl::GL_RGBA || format == gl::GL_BGRA || format == gl::GL_ABGR_EXT)) {
        form = kSwRgbaAlphaTested;
        if (format == gl::GL_BGRA)
            order[0] = 2, order[2] = 0;
        else if (format == gl::GL_ABGR_EXT)
            order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0;
    } else if (!dither && !alpha && format == gl::GL_RGB) {
        form = kSwRgb;
    } else {
        return false;
    }
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span)
        return false;
    __glResetSpanRequest(span);
    __glSetupDrawPixelsSpan(gc, span, format, width, height, gl::GL_UNSIGNED_BYTE, pixels);
    __glCopyUnpackState(span, gc);
    if (__glClipZoomedPixelRect(gc, span) && __glComputeUnpackLayout(span) && span->srcRow)
        SwDirectWrite(gc, *span, form, order);
    return true;
}

} // namespace gl_sw_pixel_ops

void __glSwDrawPixelsCore(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type,
                          const void *pixels)
{
    using namespace gl_sw_pixel_ops;
    const uint8_t locks = DrawLocks(gc, format);
    LockDrawSide(gc, locks, true);
    if (!DrawDirect(gc, width, height, format, type, pixels))
        __glSwDrawPixelsRect(gc, width, height, format, type, pixels);
    LockDrawSide(gc, locks, false);
}

namespace gl_sw_pixel_ops
{

// One pixel operation of the device: the state validated, then the operation
// under the draw drawable's mutex; feedback and selection write no pixels,
// feedback writes the operation's token instead.
template <typename Op>
uintptr_t RunPixelOp(__GlContext *gc, uintptr_t args, bool writesPixels, Op op, void (*token)(__GlContext *) = nullptr)
{
    const auto *a = reinterpret_cast<const __GlPixelOpArgs *>(args);
    __GlDrawable *drawable = gc->drawDrawable;
    if (!gc->swDevice || !a || !drawable)
        return 1;
    Validate(gc);
    if (writesPixels && gc->renderMode != gl::GL_RENDER) {
        if (gc->renderMode == gl::GL_FEEDBACK && token)
            token(gc);
        return 1;
    }
    gc->os.waitMutex(drawable->mutex);
    op(*a);
    gc->os.releaseMutex(drawable->mutex);
    return 1;
}

} // namespace gl_sw_pixel_ops

void __glSwValidateWhenChanged(__GlContext *gc)
{
    gl_sw_pixel_ops::Validate(gc);
}

uintptr_t __glSwDrawPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    return gl_sw_pixel_ops::RunPixelOp(gc, args, true, [gc](const __GlPixelOpArgs &a) {
        __glSwDrawPixelsCore(gc, a.width, a.height, a.format, a.type, a.source);
    }, __glSwFeedbackDrawPixels);
}

uintptr_t __glSwReadPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    return gl_sw_pixel_ops::RunPixelOp(gc, args, false, [gc](const __GlPixelOpArgs &a) {
        __glSwReadPixelsRect(gc, a.x, a.y, a.width, a.height, a.format, a.type, a.destination);
    });
}

uintptr_t __glSwCopyPixels(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    return gl_sw_pixel_ops::RunPixelOp(gc, args, true, [gc](const __GlPixelOpArgs &a) {
        __glSwCopyPixelsRect(gc, a.x, a.y, a.width, a.height, a.format);
    }, __glSwFeedbackCopyPixels);
}

void __glSwStorePixelFragment(__GlContext *gc, __GlSwBuffer *buffer, __GlSwFragment *fragment)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwFragment f = *fragment;
    // Each enabled unit textures with the raster position's coordinates
    // divided by q (the raster position itself unchanged); fog takes the
    // raster position's distance.
    if (device->enables & 0x8) {
        const uint32_t mask = gc->enables.enabledTextureUnits & ((1u << kGlSwMaxUnits) - 1);
        for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
            if (!(mask >> u & 1) || !device->textureProcs[u])
                continue;
            const float *t = gc->rasterVertex.texCoords[u];
            const float stq[3] = {t[0] / t[3], t[1] / t[3], t[2] / t[3]};
            const float untextured[4] = {f.color[0], f.color[1], f.color[2], f.color[3]};
            device->textureProcs[u](gc, f.color, untextured, stq, 1.0f, u);
        }
    }
    if ((device->enables & kGlSwFog) && device->fogProc)
        device->fogProc(gc, &f, gc->pixel.raster.fogDistance);
    device->processFragment(gc, buffer, &f);
}
