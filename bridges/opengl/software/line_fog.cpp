// Vertex fog for lines: each vertex's primary colour is fogged by its own
// fog coordinate into a temporary the inner renderer draws with (flat
// lines fog the provoking vertex's colour at both ends); the colour
// pointers are given back after the line.
#include "context/raster_vertex.h"
#include "software/procs.h"

namespace
{

void SwFogLine(__GlContext *gc, void *a, void *b, bool smooth)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *v[2] = {static_cast<__GlSwVertex *>(a), static_cast<__GlSwVertex *>(b)};
    const __GlSwVertex *provoking = d->flatColorVertex ? d->flatColorVertex : v[1];
    float fogged[2][4];
    float *saved[2] = {v[0]->color, v[1]->color};
    for (int i = 0; i < 2; i++) {
        const float *from = smooth ? v[i]->color : provoking->color;
        const float f = __glSwFogFactor(gc, v[i]->fogCoord);
        for (int ch = 0; ch < 3; ch++)
            fogged[i][ch] = (1.0f - f) * d->fogColor[ch] + f * from[ch];
        fogged[i][3] = from[3];
    }
    v[0]->color = fogged[0];
    v[1]->color = fogged[1];
    if (d->primitives.renderLineInner)
        d->primitives.renderLineInner(gc, v[0], v[1]);
    v[0]->color = saved[0];
    v[1]->color = saved[1];
}

} // namespace

void __glSwFogLineSmooth(__GlContext *gc, void *a, void *b)
{
    SwFogLine(gc, a, b, true);
}

void __glSwFogLineFlat(__GlContext *gc, void *a, void *b)
{
    SwFogLine(gc, a, b, false);
}
