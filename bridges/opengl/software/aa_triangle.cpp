// The antialiased triangle: a 4 x 4 grid of samples per pixel tested
// against the three edges of the triangle snapped to 1/8 pixel (a sample on
// a shared edge belongs to exactly one of the two triangles), every row
// drawn once: its fully covered pixels as one run through the span
// stages, its partly covered ones as single fragments whose attributes come
// from the centre of the covered samples and whose alpha carries the
// covered fraction. A triangle that covers no sample becomes a smooth point
// at its centroid.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/raster_vertex.h"
#include "software/convert.h"
#include "software/procs.h"
#include "software/span.h"
#include "software/texture/sampling.h"

namespace
{

constexpr float kSwSubpixel = 8.0f; // 3 subpixel bits

struct SwAaEdge {
    float a, b, c;
    bool inside;
    bool Holds(float x, float y) const { return (a * x + b * y + c > 0.0f) == inside; }
};

// The edge from P to Q (P the upper, or the left of a level pair) with the
// side the third vertex R lies on.
SwAaEdge SwSetupAaEdge(const float *p, const float *q, const float *r)
{
    if (q[1] < p[1] || (q[1] == p[1] && q[0] < p[0]))
        std::swap(p, q);
    SwAaEdge e;
    e.a = -(q[1] - p[1]);
    e.b = q[0] - p[0];
    e.c = p[0] * (q[1] - p[1]) - (q[0] - p[0]) * p[1];
    e.inside = e.a * r[0] + e.b * r[1] + e.c > 0.0f;
    return e;
}

// The covered fraction of the pixel whose samples centre on (x, y), the
// centre moved to the middle of the covered samples.
float SwAaPixelCoverage(float *x, float *y, const SwAaEdge (&edges)[3])
{
    int count = 0;
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            const float sx = *x - 0.375f + 0.25f * float(i), sy = *y - 0.375f + 0.25f * float(j);
            if (!edges[0].Holds(sx, sy) || !edges[1].Holds(sx, sy) || !edges[2].Holds(sx, sy))
                continue;
            if (count == 0) {
                x0 = x1 = sx;
                y0 = y1 = sy;
            } else {
                x0 = std::min(x0, sx), x1 = std::max(x1, sx);
                y0 = std::min(y0, sy), y1 = std::max(y1, sy);
            }
            count++;
        }
    if (count) {
        *x = (x0 + x1) / 2.0f;
        *y = (y0 + y1) / 2.0f;
    }
    return count == 16 ? 1.0f : 0.0625f * float(count);
}

// A linear attribute: its value at the bottom vertex and its gradients.
struct SwAaPlane {
    float base, bx, by, ddx, ddy;
    float At(float x, float y) const { return base + ddx * (x - bx) + ddy * (y - by); }
};

struct SwAaTriangle {
    __GlContext *gc;
    __GlSwDevice *d;
    bool smooth, depth, separate;
    uint32_t units;
    float area, dxA, dyA, dxB, dyB, bx, by;
    SwAaEdge edges[3];
    SwAaPlane color[2][4], tex[kGlSwMaxUnits][5], z;
    float flat[2][4];
    bool depthWide;
    uint32_t counted = 0;

    SwAaPlane Plane(float vT, float vM, float vB) const
    {
        const float cA = vT - vB, cM = vM - vB;
        return {vB, bx, by, (cA * dyB - cM * dyA) / area, (cM * dxA - cA * dxB) / area};
    }
    void Colour(float x, float y, float out[2][4]) const
    {
        for (int k = 0; k < 2; k++)
            for (int c = 0; c < 4; c++)
                out[k][c] = smooth ? color[k][c].At(x, y) : flat[k][c];
    }
    uint32_t Depth(float x, float y) const
    {
        const double v = double(z.At(x, y));
        if (!(v > 0.0))
            return 0;
        if (!depthWide)
            return v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
        const double half = std::min(std::trunc(v / 2.0), 2147483647.0);
        return uint32_t(2 * int64_t(half));
    }

    void Partial(int32_t x, int32_t r, float coverage, float sx, float sy)
    {
        const int32_t *box = gc->raster.clipBox;
        if (sx < float(box[0]) || sx >= float(box[2]) || sy < float(box[1]) || sy >= float(box[3])) {
            counted++;
            return;
        }
        if (gc->enables.polygonStipple) {
            const __GlDrawable *dr = gc->drawDrawable;
            const int32_t row = dr && dr->yInverted ? dr->height - r - 1 : r;
            if (!(d->polygonStipple[row & 31] >> (x & 31) & 1))
                return;
        }
        float c[2][4];
        Colour(sx, sy, c);
        __GlSwFragment f = {};
        std::memcpy(f.color, c[0], sizeof f.color);
        const float untextured[4] = {c[0][0], c[0][1], c[0][2], c[0][3]};
        for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
            if (!(units >> u & 1) || !d->textureProcs[u])
                continue;
            const float w = 1.0f / tex[u][3].At(sx, sy);
            const float stq[3] = {tex[u][0].At(sx, sy) * w, tex[u][1].At(sx, sy) * w, tex[u][2].At(sx, sy) * w};
            d->textureProcs[u](gc, f.color, untextured, stq, tex[u][4].At(sx, sy) * w, u);
        }
        if (separate && d->drawBuffer) {
            // The colour sum the span stages apply to full pixels.
            const float maxima[3] = {d->drawBuffer->redScale, d->drawBuffer->greenScale, d->drawBuffer->blueScale};
            for (int k = 0; k < 3; k++)
                f.color[k] = std::min(f.color[k] + c[1][k], maxima[k]);
        }
        f.color[3] *= coverage;
        f.x = int32_t(std::trunc(sx));
        f.y = int32_t(std::trunc(sy));
        if (depth)
            f.z = Depth(sx, sy);
        d->processFragment(gc, d->drawBuffer, &f);
        counted++;
    }

    // The fully covered pixels [from, to) of row r through the span stages,
    // cut to the clip box and to runs the span arrays hold.
    void Run(int32_t from, int32_t to, int32_t r)
    {
        const int32_t *box = gc->raster.clipBox;
        if (r < box[1] || r >= box[3])
            return;
        from = std::max(from, box[0]);
        to = std::min(to, box[2]);
        __GlSwSpan &s = d->span;
        for (int32_t x = from; x < to; x += int32_t(kGlSwMaxSpan)) {
            const float px = float(x) + 0.5f, py = float(r) + 0.5f;
            Colour(px, py, s.color);
            for (int k = 0; k < 2; k++)
                for (int c = 0; c < 4; c++)
                    s.dColor[k][c] = smooth ? color[k][c].ddx : 0.0f;
            for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
                if (!(units >> u & 1))
                    continue;
                float *v[5] = {&s.tex[u].s, &s.tex[u].t, &s.tex[u].r, &s.tex[u].q, &s.tex[u].rho2};
                for (int c = 0; c < 5; c++) {
                    *v[c] = tex[u][c].At(px, py);
                    s.dTex[u][c] = tex[u][c].ddx;
                }
            }
            if (depth) {
                s.z = Depth(px, py);
                s.dzdx = __glSwFloatToInt(z.ddx);
                s.dzdx32 = int32_t(__glSwShiftLeft(uint32_t(s.dzdx), 5));
            }
            s.x = x;
            s.y = r;
            s.length = std::min(to - x, int32_t(kGlSwMaxSpan));
            __glSwSpanAddresses(gc, &s);
            s.colorBuffer = d->drawBuffer;
            d->processSpan(gc);
        }
    }

    // Row r's pixels between xlo and xhi (the triangle's extent in the row).
    void Row(int32_t r, int32_t xlo, int32_t xhi)
    {
        int32_t runFrom = 0, runTo = 0;
        bool inRun = false, runDone = false;
        for (int32_t x = xlo; x <= xhi; x++) {
            float sx = float(x) + 0.5f, sy = float(r) + 0.5f;
            const float f = SwAaPixelCoverage(&sx, &sy, edges);
            if (f == 1.0f && !runDone) {
                if (!inRun)
                    runFrom = x;
                inRun = true;
                runTo = x + 1;
                continue;
            }
            if (inRun) {
                inRun = false;
                runDone = true;
                Run(runFrom, runTo, r);
            }
            if (f > 0.0f)
                Partial(x, r, f, sx, sy);
        }
        if (inRun)
            Run(runFrom, runTo, r);
    }
};

// The x extent of the triangle within the band of rows [y0, y1].
bool SwBandExtent(const float (&p)[3][2], float y0, float y1, float &lo, float &hi)
{
    bool any = false;
    auto take = [&](float x) {
        lo = any ? std::min(lo, x) : x;
        hi = any ? std::max(hi, x) : x;
        any = true;
    };
    for (int i = 0; i < 3; i++) {
        if (p[i][1] >= y0 && p[i][1] <= y1)
            take(p[i][0]);
        const float *a = p[i], *b = p[(i + 1) % 3];
        for (float y : {y0, y1})
            if ((a[1] - y) * (b[1] - y) < 0.0f)
                take(a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]));
    }
    return any;
}

} // namespace

void __glSwFillAaTriangle(__GlContext *gc, void *va, void *vb, void *vc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *in[3] = {static_cast<__GlSwVertex *>(va), static_cast<__GlSwVertex *>(vb),
                           static_cast<__GlSwVertex *>(vc)};
    const __GlSwVertex *provoking = d->flatColorVertex ? d->flatColorVertex : in[2];
    SwAaTriangle t{};
    t.gc = gc;
    t.d = d;
    t.smooth = (d->enables & 0x20000) != 0;
    t.depth = (d->enables & kGlSwDepthTest) != 0;
    t.separate = (d->enables & 0x200000) != 0;
    t.units = (d->enables & 0x8) ? d->textureUnits & ((1u << kGlSwMaxUnits) - 1) : 0;
    const __GlSwBuffer *depthBuffer = __glSwDepthDescriptor(gc);
    t.depthWide = !depthBuffer || depthBuffer->elementBits > 16;

    // Top (smallest y), middle, bottom.
    __GlSwVertex *v[3] = {in[0], in[1], in[2]};
    if (v[1]->y < v[0]->y)
        std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y)
        std::swap(v[1], v[2]);
    if (v[1]->y < v[0]->y)
        std::swap(v[0], v[1]);
    const __GlSwVertex &T = *v[0], &M = *v[1], &B = *v[2];
    float snapped[3][2];
    for (int i = 0; i < 3; i++) {
        snapped[i][0] = std::trunc(v[i]->x * kSwSubpixel) / kSwSubpixel;
        snapped[i][1] = std::trunc(v[i]->y * kSwSubpixel) / kSwSubpixel;
    }
    const float sA[2] = {snapped[0][0] - snapped[2][0], snapped[0][1] - snapped[2][1]};
    const float sB[2] = {snapped[1][0] - snapped[2][0], snapped[1][1] - snapped[2][1]};
    const float snappedArea = sA[0] * sB[1] - sA[1] * sB[0];
    if (snappedArea == 0.0f || !std::isfinite(snappedArea))
        return;
    t.dxA = T.x - B.x, t.dyA = T.y - B.y, t.dxB = M.x - B.x, t.dyB = M.y - B.y;
    t.bx = B.x, t.by = B.y;
    t.area = t.dxA * t.dyB - t.dyA * t.dxB;
    if (t.area == 0.0f || !std::isfinite(t.area))
        return;
    for (int i = 0; i < 3; i++)
        t.edges[i] = SwSetupAaEdge(snapped[i], snapped[(i + 1) % 3], snapped[(i + 2) % 3]);

    const float scales[4] = {d->redScale, d->greenScale, d->blueScale, d->alphaScale};
    for (int k = 0; k < 2; k++)
        for (int c = 0; c < 4; c++) {
            auto value = [&](const __GlSwVertex &x) {
                const float *col = k == 0 ? x.color : x.secondaryColor;
                return col ? col[c] * scales[c] : 0.0f;
            };
            t.color[k][c] = t.Plane(value(T), value(M), value(B));
            t.flat[k][c] = value(*provoking);
        }
    for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
        if (!(t.units >> u & 1))
            continue;
        float values[3][5];
        for (int i = 0; i < 3; i++)
            for (int c = 0; c < 4; c++)
                values[i][c] = v[i]->texCoords[u][c] * v[i]->rhw;
        for (int c = 0; c < 4; c++)
            t.tex[u][c] = t.Plane(values[0][c], values[1][c], values[2][c]);
        __GlSwTexGradients grads = {t.tex[u][0].ddx, t.tex[u][1].ddx, t.tex[u][2].ddx, t.tex[u][3].ddx,
                                    t.tex[u][0].ddy, t.tex[u][1].ddy, t.tex[u][2].ddy, t.tex[u][3].ddy};
        for (int i = 0; i < 3; i++)
            values[i][4] = __glSwPolygonRho2(gc, &grads, values[i], u) * values[i][3];
        t.tex[u][4] = t.Plane(values[0][4], values[1][4], values[2][4]);
    }
    if (t.depth)
        t.z = t.Plane(T.z * d->depthScale, M.z * d->depthScale, B.z * d->depthScale);

    // Every row once, from the first that a sample may reach to the last,
    // within the clip box (a pixel outside it draws nothing).
    const float limit = 1073741824.0f;
    const float yTop = std::clamp(snapped[0][1], -limit, limit), yBottom = std::clamp(snapped[2][1], -limit, limit);
    const int32_t *box = gc->raster.clipBox;
    const int32_t rFirst = std::max(int32_t(std::floor(yTop)) - 1, box[1]);
    const int32_t rLast = std::min(int32_t(std::floor(yBottom)), box[3] - 1);
    for (int32_t r = rFirst; r <= rLast; r++) {
        float lo, hi;
        const float y0 = std::max(float(r), yTop), y1 = std::min(float(r + 1), yBottom);
        if (y0 > y1 || !SwBandExtent(snapped, y0, y1, lo, hi))
            continue;
        const int32_t xlo = std::max(int32_t(std::floor(std::clamp(lo, -limit, limit))), box[0]);
        const int32_t xhi = std::min(int32_t(std::floor(std::clamp(hi, -limit, limit))), box[2] - 1);
        if (xlo <= xhi)
            t.Row(r, xlo, xhi);
    }

    if (t.counted == 0 && std::trunc(std::fabs(t.area)) == 0.0f) {
        __GlSwVertex centre = *in[0];
        centre.color = centre.frontColor;
        centre.secondaryColor = centre.frontSecondaryColor;
        if (in[0]->color)
            std::memcpy(centre.frontColor, in[0]->color, sizeof centre.frontColor);
        if (in[0]->secondaryColor)
            std::memcpy(centre.frontSecondaryColor, in[0]->secondaryColor, sizeof centre.frontSecondaryColor);
        centre.x = (in[0]->x + in[1]->x + in[2]->x) / 3.0f;
        centre.y = (in[0]->y + in[1]->y + in[2]->y) / 3.0f;
        centre.z = (in[0]->z + in[1]->z + in[2]->z) / 3.0f;
        __glSwSmoothPoint(gc, &centre);
    }
}
