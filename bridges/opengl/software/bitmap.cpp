// The software bitmap: rows of ceil(width / 8) bytes, most significant bit
// leftmost, drawn as fragments of the raster position's colour, texture
// coordinates, fog and depth wherever a bit is set and the pixel lies in
// the clip box; in feedback mode the bitmap token instead.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/gl_enums.h"
#include "pixels/pixel_io.h"
#include "pixels/span.h"
#include "software/procs.h"

namespace
{

// The largest unpacked copy a bitmap may need (the rows GL allows are far
// shorter; a size past this draws nothing).
constexpr uint64_t kSwMaxBitmapBytes = uint64_t(1) << 26;

// Colour is locked every time, depth and stencil only where lockMask names them. The mask is read
// again on the unlocking call, so it must not change between the two calls or a buffer stays
// locked.
void SwLockForDraw(__GlContext *gc, bool lock)
{
    auto op = lock ? __glSwLockBuffer : __glSwUnlockBuffer;
    const uint8_t locks = gc->swDevice->lockMask;
    op(gc, gl::GL_COLOR, false);
    if (locks & kGlSwLockDepth)
        op(gc, gl::GL_DEPTH_COMPONENT, false);
    if (locks & kGlSwLockStencil)
        op(gc, gl::GL_STENCIL_INDEX, false);
}

} // namespace

// Expects tightly packed rows with the leftmost pixel in the top bit, which __glSwBitmapUnpack
// provides. A null bits pointer still writes the feedback token, because that branch comes before
// the null test.
void __glSwBitmapCore(__GlContext *gc, const __GlSwBitmapRecord &b, const uint8_t *bits)
{
    __GlSwDevice *d = gc->swDevice;
    const __GlPixelRaster &raster = gc->pixel.raster;
    if (!raster.valid || gc->renderMode == gl::GL_SELECT)
        return;
    if (gc->renderMode == gl::GL_FEEDBACK) {
        __glSwFeedbackBitmap(gc);
        return;
    }
    const __GlDrawable *drawable = gc->drawDrawable;
    if (!bits || !drawable || !d->drawBuffer || b.width <= 0 || b.height <= 0)
        return;
    d->enables |= kGlSwBoundsCheck;
    const __GlSwVertex &rv = gc->rasterVertex;
    // Colour, texture, fog and depth are the same for every set bit, so they are worked out once
    // in f, and the loop changes only x and y.
    __GlSwFragment f = {};
    const float scales[4] = {d->redScale, d->greenScale, d->blueScale, d->alphaScale};
    for (int c = 0; c < 4; c++)
        f.color[c] = raster.color[c] * scales[c];
    if (d->enables & 0x8) {
        const uint32_t mask = gc->enables.enabledTextureUnits & ((1u << kGlSwMaxUnits) - 1);
        for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
            if (!(mask >> u & 1) || !d->textureProcs[u])
                continue;
            const float *t = rv.texCoords[u];
            const float q = t[3];
            const float stq[3] = {t[0] / q, t[1] / q, t[2] / q};
            const float untextured[4] = {f.color[0], f.color[1], f.color[2], f.color[3]};
            d->textureProcs[u](gc, f.color, untextured, stq, 1.0f, u);
        }
    }
    // The secondary colour is added after texturing so that no texture alters it, and alpha is
    // left alone.
    if (d->enables & 0x200000)
        for (int c = 0; c < 3; c++)
            f.color[c] += rv.frontSecondaryColor[c] * scales[c];
    if ((d->enables & kGlSwFog) && d->fogProc)
        d->fogProc(gc, &f, raster.fogDistance);

    // The same flag guards the lock here and the unlock at the end, and nothing returns in
    // between.
    const bool render = gc->renderMode == gl::GL_RENDER;
    if (render)
        SwLockForDraw(gc, true);
    const bool inverted = drawable->yInverted != 0;
    const int64_t x0 = int64_t(std::trunc(double(raster.window[0]) - b.xorig));
    // The first bitmap row is the lowest in GL's sense, so y falls from row to row on an inverted
    // drawable. With height 100, window y 30.25 and yorig 2, trunc(67.75) is 67 and the first row
    // is 100 - 67 - 1 = 32, then 31. The upright case starts at trunc(28.25) = 28 and climbs.
    int64_t y = inverted ? int64_t(drawable->height) -
                               int64_t(std::trunc(double(drawable->height) - raster.window[1] - b.yorig)) - 1
                         : int64_t(std::trunc(double(raster.window[1]) - b.yorig));
    // Scaled in double and clamped before the cast, since converting an out-of-range value to
    // uint32_t is undefined.
    const double z = std::trunc(double(d->depthScale) * raster.window[2]);
    f.z = z <= 0.0 ? 0u : z >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(z);
    const int32_t *box = gc->raster.clipBox;
    const uint32_t rowBytes = (uint32_t(b.width) + 7) / 8;
    for (int32_t r = 0; r < b.height; r++, y += inverted ? -1 : 1) {
        const uint8_t *row = bits + size_t(r) * rowBytes;
        // A skipped row still moves y, which steps in the loop header.
        if (y < box[1] || y >= box[3])
            continue;
        // Only the columns inside the clip box are looked at.
        const int64_t cFirst = std::clamp<int64_t>(box[0] - x0, 0, b.width);
        // With x0 = -3, a box from 0 to 100 and width 10, columns 3 to 9 are visited. With x0 =
        // 200 both ends clamp to 0 and the loop is empty.
        const int64_t cEnd = std::clamp<int64_t>(box[2] - x0, 0, b.width);
        for (int64_t c = cFirst; c < cEnd; c++) {
            // Column 10 is byte 1, mask 0x80 >> 2 = 0x20.
            if (!(row[c >> 3] & (0x80u >> (c & 7))))
                continue;
            const int64_t x = x0 + c;
            // A fresh copy for each pixel keeps changes made by processFragment out of the next
            // one.
            __GlSwFragment g = f;
            g.x = int32_t(x);
            g.y = int32_t(y);
            d->processFragment(gc, d->drawBuffer, &g);
        }
    }
    if (render)
        SwLockForDraw(gc, false);
}

void __glSwBitmapUnpack(__GlContext *gc, int32_t width, int32_t height, float xorig, float yorig, float xmove,
                        float ymove, const uint8_t *bitmap)
{
    if (height <= 0)
        return;
    const __GlSwBitmapRecord record = {width, height, xorig, yorig, xmove, ymove};
    const __GlPixelStoreState &st = __glClientStoreState(gc, false);
    // These settings already describe the packed layout the core reads, so the client's memory is
    // used without a copy. A null bitmap goes the same way for its feedback token.
    if (!bitmap || (st.alignment == 1 && st.rowLength == 0 && st.skipRows == 0 && st.skipPixels == 0 && !st.lsbFirst)) {
        __glSwBitmapCore(gc, record, bitmap);
        return;
    }
    // Width 10 and height 3 need 2 * 3 = 6 bytes. The product is formed in 64 bits, and the cap
    // keeps the later cast to uint32_t lossless.
    const uint64_t bytes = (uint64_t(uint32_t(width)) + 7) / 8 * uint64_t(uint32_t(height));
    if (bytes == 0 || bytes > kSwMaxBitmapBytes)
        return;
    auto *copy = static_cast<uint8_t *>(gc->os.allocateArray(gc, uint32_t(bytes), 1));
    if (!copy)
        return;
    __glUnpackClientImage(gc, width, height, 1, gl::GL_COLOR_INDEX, gl::GL_BITMAP, bitmap, copy);
    __glSwBitmapCore(gc, record, copy);
    // The core keeps no pointer to the bits, so the copy can be freed as soon as it returns.
    gc->os.free(gc, copy);
}

uintptr_t __glSwBitmap(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    const auto *a = reinterpret_cast<const __GlBitmapArgs *>(args);
    __GlDrawable *drawable = gc->drawDrawable;
    if (!gc->swDevice || !drawable || !a)
        return 1;
    __glSwValidateWhenChanged(gc);
    if (a->width <= 0)
        return 1;
    // Held across both unpacking and drawing, with no return before the release.
    gc->os.waitMutex(drawable->mutex);
    // The bits of a bound unpack buffer are not reachable here: the
    // feedback token alone is written for them.
    __glSwBitmapUnpack(gc, a->width, a->height, a->xorig, a->yorig, a->xmove, a->ymove,
                       a->unpackBuffer ? nullptr : a->bitmap);
    gc->os.releaseMutex(drawable->mutex);
    return 1;
}
