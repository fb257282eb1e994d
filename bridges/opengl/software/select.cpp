// The selection render mode: every point, line and triangle that survives
// culling widens the pending hit by the window z of its vertices. Facing
// is decided here from the GL state and the drawable's orientation.
#include "context/gl_enums.h"
#include "context/raster_vertex.h"
#include "software/procs.h"
#include "vertex/select_feedback.h"

void __glSwSelectPoint(__GlContext *gc, void *vertex)
{
    __glRecordSelectHit(gc, static_cast<const __GlSwVertex *>(vertex)->z);
}

void __glSwSelectLine(__GlContext *gc, void *first, void *second)
{
    __glRecordSelectHit(gc, static_cast<const __GlSwVertex *>(first)->z);
    __glRecordSelectHit(gc, static_cast<const __GlSwVertex *>(second)->z);
}

void __glSwSelectTriangle(__GlContext *gc, void *first, void *second, void *third)
{
    const __GlSwVertex *a = static_cast<const __GlSwVertex *>(first);
    const __GlSwVertex *b = static_cast<const __GlSwVertex *>(second);
    const __GlSwVertex *c = static_cast<const __GlSwVertex *>(third);
    if (gc->enables.cullFace) {
        const float s = (a->x - c->x) * (b->y - c->y) - (b->x - c->x) * (a->y - c->y);
        const __GlPolygonState &polygon = gc->raster.polygon;
        const bool inverted = gc->drawDrawable && gc->drawDrawable->yInverted;
        const bool ccw = polygon.frontFace == gl::GL_CCW;
        const bool front = ((ccw && !inverted) || (!ccw && inverted)) ? s >= 0.0f : s < 0.0f;
        const uint32_t mode = polygon.cullFaceMode;
        if (mode == gl::GL_FRONT_AND_BACK || (mode == gl::GL_FRONT && front) || (mode == gl::GL_BACK && !front))
            return;
    }
    __glRecordSelectHit(gc, a->z);
    __glRecordSelectHit(gc, b->z);
    __glRecordSelectHit(gc, c->z);
}
