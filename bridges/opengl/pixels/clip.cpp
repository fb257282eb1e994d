// Clipping of a rectangle read from the framebuffer against the source being
// read: the read framebuffer object's size, or the read drawable's with its
// row order. The corner sums are formed in 64 bits.
#include <cmath>

#include "context/context.h"
#include "framebuffers/objects.h"
#include "pixels/span.h"

bool __glClipPixelRect(__GlSpanInfo *span, __GlContext *gc)
{
    const __GlFramebuffer *read = gc->framebuffer.readFramebuffer;
    int64_t W = 0, H = 0;
    bool downward = false;
    if (read && read->name != 0) {
        W = read->width, H = read->height;
    } else if (const __GlDrawable *d = gc->readDrawable) {
        W = d->width, H = d->height;
        downward = d->yInverted != 0;
    }
    const int64_t x = int64_t(span->srcX);
    const int64_t y = int64_t(std::trunc(span->srcY));
    int64_t width = span->width, height = span->height;
    const int64_t xEnd = x + width;
    const int64_t yEnd = downward ? y - height : y + height;

    if (x < 0) {
        if (-x > width)
            return false;
        width -= -x;
        span->dstSkipPixels += int32_t(-x);
        span->srcX = 0;
    }
    if (xEnd > W) {
        if (xEnd - W > width)
            return false;
        width -= xEnd - W;
    }
    if (downward) {
        if (y >= H) {
            const int64_t n = y - H + 1;
            if (n > height)
                return false;
            span->dstSkipRows += int32_t(n);
            height -= n;
            span->srcY = float(H - 1);
        }
        if (yEnd < -1) {
            const int64_t n = -1 - yEnd;
            if (n > height)
                return false;
            height -= n;
        }
    } else {
        if (y < 0) {
            const int64_t n = -y;
            if (n > height)
                return false;
            height -= n;
            span->dstSkipRows += int32_t(n);
            span->srcY = 0.0f;
        }
        if (yEnd > H) {
            const int64_t n = yEnd - H;
            if (n > height)
                return false;
            height -= n;
        }
    }
    span->width = int32_t(width);
    span->height = int32_t(height);
    return true;
}
