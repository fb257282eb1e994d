// Raster state: the viewport, depth range and bounds, the scissor box and
// the user clip planes, each setter refusing inside glBegin/glEnd, checking,
// closing pending vertex work, storing and marking; and the window clip box
// the scissor gives on the draw drawable.
#include "context/raster.h"

#include <algorithm>

#include "context/context.h"
#include "context/entries.h"
#include "context/matrix_math.h"

namespace gl_raster
{

constexpr uint32_t GL_CLIP_PLANE0 = 0x3000;

float Clamp01(double v)
{
    return float(v < 0 ? 0.0 : v > 1 ? 1.0 : v); // NaN stays NaN
}

void MarkRaster(__GlContext *gc, uint32_t bits)
{
    __glMarkDirty(gc->dirty, kGlDirtyRaster, bits);
}

void WINAPI Viewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (width < 0 || height < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    const __GlLimits &l = gc->limits;
    gc->viewport = {x, y, std::min(width, int32_t(std::min<uint32_t>(l.maxViewportWidth, INT32_MAX))),
                    std::min(height, int32_t(std::min<uint32_t>(l.maxViewportHeight, INT32_MAX)))};
    MarkRaster(gc, kGlRasterViewport);
}

void WINAPI DepthRange(double zNear, double zFar)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    gc->raster.depthNear = Clamp01(zNear);
    gc->raster.depthFar = Clamp01(zFar);
    MarkRaster(gc, kGlRasterDepthRange);
}

void WINAPI DepthBounds(double zMin, double zMax)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    const float lo = Clamp01(zMin), hi = Clamp01(zMax);
    if (lo > hi) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    gc->raster.depthBoundsMin = lo;
    gc->raster.depthBoundsMax = hi;
    MarkRaster(gc, kGlRasterDepthBounds);
}

void WINAPI Scissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    int32_t *box = gc->raster.scissor;
    if (box[0] == x && box[1] == y && box[2] == width && box[3] == height)
        return; // unchanged: no check, no flush
    if (width < 0 || height < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    box[0] = x, box[1] = y, box[2] = width, box[3] = height;
    MarkRaster(gc, kGlRasterScissor);
}

void WINAPI ClipPlane(uint32_t plane, const double *equation)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    const uint32_t i = plane - GL_CLIP_PLANE0; // below the base wraps past the limit
    if (i >= std::min(gc->limits.maxClipPlanes, kGlMaxClipPlanes)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    const float v[4] = {float(equation[0]), float(equation[1]), float(equation[2]), float(equation[3])};
    // Into eye coordinates by the inverse transposed modelview.
    __glTransformByInverseMatrix(gc, gc->transform.modelview.top, v, gc->raster.clipPlanes[i], false);
    __glMarkDirty(gc->dirty, kGlDirtyClipPlanes, __glClipEquationBit(i));
}

} // namespace gl_raster

using namespace gl_raster;

void __glInitRasterState(__GlContext *gc)
{
    __GlRasterState &r = gc->raster;
    r = {};
    r.depthFar = 1.0f;
    r.depthBoundsMax = 1.0f;
}

void __glComputeClipBox(__GlContext *gc)
{
    const __GlDrawable *d = gc->drawDrawable;
    const int64_t w = d ? d->width : 0, h = d ? d->height : 0;
    int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (gc->enables.scissorTest) {
        const int32_t *s = gc->raster.scissor;
        // In 64 bits the sums cannot overflow; a sum beyond the 32-bit range
        // is refused as the 32-bit overflow test would refuse it.
        const int64_t sx1 = int64_t(s[0]) + s[2], sy1 = int64_t(s[1]) + s[3];
        if (sx1 > INT32_MAX || sy1 > INT32_MAX || sx1 < 0 || sy1 < 0 || s[0] >= w || s[1] >= h) {
            x0 = y0 = x1 = y1 = 0;
        } else {
            x0 = std::max<int64_t>(s[0], 0), y0 = std::max<int64_t>(s[1], 0);
            x1 = std::min(sx1, w), y1 = std::min(sy1, h);
        }
    }
    if (d && d->yInverted) {
        const int64_t top = y0;
        y0 = h - y1;
        y1 = h - top;
    }
    int32_t *box = gc->raster.clipBox;
    box[0] = int32_t(x0), box[1] = int32_t(y0), box[2] = int32_t(x1), box[3] = int32_t(y1);
    gc->raster.clipBoxStamp = d ? uint32_t(d->geometryCount) : 0;
}

const __GlEntryTable &__glRasterEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Viewport, Viewport), GL_ENTRY(DepthRange, DepthRange), GL_ENTRY(DepthBoundsEXT, DepthBounds),
        GL_ENTRY(Scissor, Scissor),   GL_ENTRY(ClipPlane, ClipPlane),
    };
    return __glEntryTableOf("raster", rows);
}
