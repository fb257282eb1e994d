// The squared texture scale factor ρ² of lines and polygons, from the
// coordinates' window-space changes scaled by the base level's size.
#include <algorithm>
#include <cmath>

#include "software/texture/sampling.h"

namespace
{

const __GlTexLevel *SwBaseLevel(const __GlSwTexUnitState &u)
{
    const __GlTextureObject *t = u.texture;
    if (!t || !t->faces || !t->faces[0] || t->levelCount <= 0)
        return nullptr;
    const int32_t base = t->params.baseLevel;
    return &t->faces[0][base >= 0 && base < t->levelCount ? base : 0];
}

// A non-finite result (a q of 0 on one side) counts as no change.
inline double SwFinite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The change of c / q across one step either side of the vertex.
double SwProjectedChange(double c, double dc, double q, double dq)
{
    return SwFinite((c + dc) / (q + dq) - (c - dc) / (q - dq));
}

} // namespace

float __glSwPolygonRho2(__GlContext *gc, const __GlSwTexGradients *g, const float *strq, uint32_t unit)
{
    const __GlSwTexUnitState &u = gc->swDevice->texUnits[unit & (kGlSwMaxUnits - 1)];
    const __GlTexLevel *level = SwBaseLevel(u);
    if (!level || !g || !strq)
        return 0.0f;
    const bool threeD = u.nearest == __glSwSampleNearest3D;
    const double s = strq[0], t = strq[1], r = strq[2], q = strq[3];
    auto axis = [&](double ds, double dt, double dr, double dq) {
        const double du = SwProjectedChange(s, ds, q, dq) * level->widthF;
        const double dv = SwProjectedChange(t, dt, q, dq) * level->heightF;
        const double dw = threeD ? SwProjectedChange(r, dr, q, dq) * level->depthF : 0.0;
        return du * du + dv * dv + dw * dw;
    };
    const double x = axis(g->dsdx, g->dtdx, g->drdx, g->dqdx);
    const double y = axis(g->dsdy, g->dtdy, g->drdy, g->dqdy);
    return float(0.25 * std::max(x, y));
}

float __glSwLineRho2(__GlContext *gc, const __GlSwLineTexCoords *line, const float *a, uint32_t unit)
{
    const __GlSwTexUnitState &u = gc->swDevice->texUnits[unit & (kGlSwMaxUnits - 1)];
    const __GlTexLevel *level = SwBaseLevel(u);
    if (!level || !line || !a)
        return 0.0f;
    const double length2 = double(line->dx) * line->dx + double(line->dy) * line->dy;
    if (!(length2 > 0.0))
        return 0.0f;
    const double ds = SwFinite((double(line->sEnd) - line->sStart - a[0]) / a[3]);
    const double dt = SwFinite((double(line->tEnd) - line->tStart - a[1]) / a[3]);
    const double w = level->widthF * ds, h = level->heightF * dt;
    return float(SwFinite((w * w + h * h) / length2));
}

float __glSwNoRho2(__GlContext *, const void *, const float *, uint32_t)
{
    return 0.0f;
}
