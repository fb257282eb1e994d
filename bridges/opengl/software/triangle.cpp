// The triangle front end: facing from the signed area, culling, the face's
// colours under two-sided lighting, and the face's polygon mode (points at
// the flagged vertices, the flagged edges as lines, or filled).
#include <cmath>

#include "context/raster_vertex.h"
#include "software/procs.h"

void __glSwRenderTriangle(__GlContext *gc, void *a, void *b, void *c)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *v[3] = {static_cast<__GlSwVertex *>(a), static_cast<__GlSwVertex *>(b),
                          static_cast<__GlSwVertex *>(c)};
    // Each difference rounded to float, the products kept exact, the result
    // rounded once.
    const float d1 = v[1]->y - v[2]->y, d2 = v[0]->x - v[2]->x;
    const float d3 = v[0]->y - v[2]->y, d4 = v[1]->x - v[2]->x;
    const float area = float(double(d1) * double(d2) - double(d3) * double(d4));
    const __GlSwPrimitiveProcs &p = d->primitives;
    const uint8_t face = std::signbit(area) ? p.facePair[0] : p.facePair[1];
    if (face == p.culledFace)
        return;
    __GlSwVertex *provoking = d->flatColorVertex ? d->flatColorVertex : v[2];
    const bool separate = (d->enables & 0x200000) != 0;
    if (d->enables & 0x20000) {
        for (__GlSwVertex *x : v) {
            x->color = face ? x->backColor : x->frontColor;
            if (separate)
                x->secondaryColor = face ? x->backSecondaryColor : x->frontSecondaryColor;
        }
    } else {
        provoking->color = face ? provoking->backColor : provoking->frontColor;
        if (separate)
            provoking->secondaryColor = face ? provoking->backSecondaryColor : provoking->frontSecondaryColor;
        for (__GlSwVertex *x : v) {
            x->color = provoking->color;
            x->secondaryColor = provoking->secondaryColor;
        }
    }
    switch (face < 2 ? p.polygonModes[face] : 3) {
    case 0:
        for (__GlSwVertex *x : v)
            if (x->edgeFlag)
                p.renderPoint(gc, x);
        break;
    case 1:
        for (int i = 0; i < 3; i++)
            if (v[i]->edgeFlag)
                p.renderLine(gc, v[i], v[(i + 1) % 3]);
        break;
    case 2:
        if (area != 0.0f && p.fillTriangle)
            p.fillTriangle(gc, v[0], v[1], v[2]);
        break;
    default:
        break;
    }
    for (__GlSwVertex *x : {v[0], v[1], v[2], provoking}) {
        x->color = x->frontColor;
        x->secondaryColor = x->frontSecondaryColor;
    }
}
