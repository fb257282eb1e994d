// The raster position through the software device: the first vertex of the
// draw request (the back end's transformed position) becomes the context's
// raster vertex, or the raster position becomes invalid when the vertex was
// clipped away; in selection mode the position is a hit.
#include <cstring>

#include "context/gl_enums.h"
#include "software/procs.h"
#include "software/renderers.h"

void __glInitRasterVertex(__GlContext *gc)
{
    __GlSwVertex &v = gc->rasterVertex;
    v = __GlSwVertex{};
    v.w = 1.0f;
    for (int i = 0; i < 4; i++) {
        v.frontColor[i] = v.backColor[i] = 1.0f;
        v.frontSecondaryColor[i] = v.backSecondaryColor[i] = i == 3 ? 1.0f : 0.0f;
    }
    for (float *t : v.texCoords)
        t[0] = t[1] = t[2] = 0.0f, t[3] = 1.0f;
    v.fogCoord = 1.0f;
    v.color = v.frontColor;
    v.secondaryColor = v.frontSecondaryColor;
    const float clip[4] = {0.0f, 0.0f, -1.0f, 1.0f};
    std::memcpy(gc->rasterClipPos, clip, sizeof clip);
}

void __glSwDrawRasterPosVertex(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlPixelRaster &raster = gc->pixel.raster;
    if (d->skipDraw || d->vertexCount == 0 || !d->vertexData) {
        raster.valid = 0;
        return;
    }
    __GlSwVertex &v = gc->rasterVertex;
    __glSwFetchVertex(gc, 0, d->vertexData, &v);
    v.color = v.frontColor;
    v.secondaryColor = v.frontSecondaryColor;
    if (d->clipPositions)
        std::memcpy(gc->rasterClipPos, d->clipPositions, 4 * sizeof(float));
    // What the pixel operations and the queries read of it.
    raster.window[0] = v.x;
    raster.window[1] = v.y;
    raster.window[2] = v.z;
    raster.window[3] = v.w;
    std::memcpy(raster.color, v.frontColor, sizeof raster.color);
    if (gc->enables.fog && d->vertexFormat.fog)
        raster.fogDistance = v.fogCoord;
    raster.valid = 1;
    if (gc->renderMode == gl::GL_SELECT && d->primitives.renderPoint)
        d->primitives.renderPoint(gc, &v);
}

uintptr_t __glSwDrawRasterPos(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlDrawable *drawable = gc->drawDrawable;
    if (!gc->swDevice || !drawable)
        return 1;
    __glSwValidateWhenChanged(gc);
    if (!__glSwTakeDrawRequest(gc))
        return 1;
    gc->os.waitMutex(drawable->mutex);
    __glSwDrawRasterPosVertex(gc);
    gc->os.releaseMutex(drawable->mutex);
    return 1;
}
