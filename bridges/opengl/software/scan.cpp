// The aliased scan converter: plane gradients of depth, colours and
// texture coordinates, the left and right edges stepped row by row in
// 31-bit fixed point, and each row's run of pixels, cut to the clip box,
// handed to the span runner. Window coordinates may be negative: rows and
// edge positions are taken with floor, so a triangle moved by whole pixels
// draws the same pixels moved.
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

// One whole pixel in edge fraction units; a fraction that reaches it shows as bit 31.
constexpr float kSwTwo31 = 2147483648.0f;
// Window x beyond this is held here, so edge positions stay in 32 bits.
constexpr double kSwEdgeLimit = 1073741824.0;

// Solves the plane through the three vertices, with differences taken from the bottom one. The
// four factors are the edge vectors divided by the area, so they are worked out once per triangle
// and serve every attribute.
struct SwGradients {
    float t1, t2, t3, t4;
    void Of(float cT, float cM, float cB, float &ddx, float &ddy) const
    {
        const float cA = cT - cB, cBm = cM - cB;
        ddx = cA * t2 - cBm * t1;
        ddy = cBm * t3 - cA * t4;
    }
};

// A vertex's attribute values the set-up reads: colours in buffer units,
// texture coordinates times 1/w and their rho2.
struct SwVertexValues {
    float color[2][4];
    float tex[kGlSwMaxUnits][5];
};

// Splits x into a whole pixel and a 31-bit fraction after rounding it to 1/100000 pixel. For x =
// -0.25 floor gives pixel -1 and fraction 0.75, so the fraction is never negative.
void SwSetupEdge(__GlSwEdge &e, float x, float dxdy)
{
    double xs = std::floor(double(x) * 100000.0 + 0.5) / 100000.0;
    xs = std::clamp(xs, -kSwEdgeLimit, kSwEdgeLimit);
    // True only for NaN, which passes through the clamp and must not reach the integer conversion.
    if (!(xs == xs))
        xs = 0.0;
    const double ix = std::floor(xs);
    const int64_t f = int64_t((xs - ix) * 2147483648.0);
    e.x = int32_t(int64_t(ix) + (f >> 31));
    e.fraction = uint32_t(f) & 0x7FFFFFFFu;
    e.littleStep = __glSwFloatToInt(dxdy);
    if (e.littleStep == INT32_MIN)
        e.littleStep = 0; // an edge this steep spans no second row
    // The big step goes one pixel further in the direction of the slope. A slope of -1.25 gives
    // steps of -1 and -2 with a fraction step of -0.25 * 2^31.
    e.bigStep = dxdy >= 0.0f ? e.littleStep + 1 : e.littleStep - 1;
    e.fractionStep = __glSwFloatToInt((dxdy - float(e.littleStep)) * kSwTwo31);
}

// Steps an edge one row; true for a big step.
bool SwStepEdge(__GlSwEdge &e)
{
    // One test serves both directions: a rising fraction carries into bit 31, and a falling one
    // that drops below zero wraps and sets the same bit. Masking then leaves the right fraction in
    // either case.
    const uint32_t sum = e.fraction + uint32_t(e.fractionStep);
    if (sum & 0x80000000u) {
        e.fraction = sum & 0x7FFFFFFFu;
        e.x = __glSwWrapAddSigned(e.x, e.bigStep);
        return true;
    }
    e.fraction = sum;
    e.x = __glSwWrapAddSigned(e.x, e.littleStep);
    return false;
}

// The working state of one triangle. Attributes places the device's span at the left edge's first
// pixel, and Rows draws from there and steps it down; both rely on the gradients and edges being
// set up first.
struct SwScan {
    __GlContext *gc;
    __GlSwDevice *d;
    bool smooth, depth;
    uint32_t units;
    SwVertexValues values[3]; // top, middle, bottom
    const __GlSwVertex *vertex[3];

    // Evaluates each attribute at a point (ox, oy) away from vertex ref, and prepares its change
    // per row. It reads leftEdge, so SwSetupEdge must have run for that edge.
    void Attributes(int ref, float ox, float oy)
    {
        __GlSwTriangleSetup &t = d->tri;
        __GlSwSpan &s = d->span;
        const float L = float(t.leftEdge.littleStep);
        // The span start moves with the left edge, so a row changes an attribute by its y gradient
        // plus the pixels moved times its x gradient. With dx = 2, dy = 3 and a little step of 1
        // the change is 5; a big step of 2 makes it 7, and a big step of 0 would make it 3.
        const bool big = t.leftEdge.bigStep > t.leftEdge.littleStep;
        if (smooth)
            for (int k = 0; k < 2; k++)
                for (int c = 0; c < 4; c++) {
                    s.color[k][c] = values[ref].color[k][c] + s.dColor[k][c] * ox + t.colorDy[k][c] * oy;
                    t.colorStepLittle[k][c] = t.colorDy[k][c] + L * s.dColor[k][c];
                    t.colorStepBig[k][c] = big ? t.colorStepLittle[k][c] + s.dColor[k][c]
                                               : t.colorStepLittle[k][c] - s.dColor[k][c];
                }
        for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
            if (!(units >> u & 1))
                continue;
            float *v[5] = {&s.tex[u].s, &s.tex[u].t, &s.tex[u].r, &s.tex[u].q, &s.tex[u].rho2};
            for (int c = 0; c < 5; c++) {
                *v[c] = values[ref].tex[u][c] + s.dTex[u][c] * ox + t.texDy[u][c] * oy;
                t.texStepLittle[u][c] = t.texDy[u][c] + L * s.dTex[u][c];
                t.texStepBig[u][c] = big ? t.texStepLittle[u][c] + s.dTex[u][c] : t.texStepLittle[u][c] - s.dTex[u][c];
            }
        }
        if (depth) {
            const float sum = t.zDy + L * t.zDx;
            t.zStepLittle = __glSwFloatToInt(sum);
            t.zStepBig = __glSwFloatToInt(big ? sum + t.zDx : sum - t.zDx);
            const double z = double(vertex[ref]->z + t.zDx * ox + t.zDy * oy);
            // Depth is clamped and converted at half size, then doubled, which keeps it within 32
            // unsigned bits and always even: 7 becomes 6, and the largest result is 4294967294.
            const double half = std::clamp(std::trunc(z / 2.0), 0.0, 2147483647.0);
            s.z = uint32_t(2 * int64_t(half));
        }
    }

    // Draws rows first to end - 1 and leaves edges and span ready for row end, so a second call
    // can go on where this one stopped.
    void Rows(int32_t first, int32_t end)
    {
        __GlSwTriangleSetup &t = d->tri;
        __GlSwSpan &s = d->span;
        const int32_t *box = gc->raster.clipBox;
        for (int32_t r = first; r < end; r++) {
            const int64_t left = t.leftEdge.x, right = t.rightEdge.x;
            // The run covers pixels left to right - 1. Empty rows and rows outside the clip box
            // skip the drawing but not the stepping below, or later rows would start from wrong
            // values.
            if (right - left > 0 && r >= box[1] && r < box[3]) {
                const int64_t from = std::max<int64_t>(left, box[0]), to = std::min<int64_t>(right, box[2]);
                if (to > from) {
                    // The drawing works on the shared span, while the row stepping needs the
                    // values at the uncut left edge, so these are put back afterwards.
                    const __GlSwSpan rowStart = s;
                    s.x = int32_t(left);
                    s.y = r;
                    // Moves the attributes past the pixels cut off on the left: with left = -3 and
                    // a box starting at 0, by 3 pixels.
                    __glSwAdvanceSpan(gc, &s, int32_t(from - left));
                    s.x = int32_t(from);
                    s.length = int32_t(to - from);
                    __glSwSpanAddresses(gc, &s);
                    s.colorBuffer = d->drawBuffer;
                    d->processSpan(gc);
                    s = rowStart;
                }
            }
            // The left edge's step decides which prepared attribute change applies, because the
            // span starts there.
            const bool big = SwStepEdge(t.leftEdge);
            if (smooth)
                for (int k = 0; k < 2; k++)
                    for (int c = 0; c < 4; c++)
                        s.color[k][c] += big ? t.colorStepBig[k][c] : t.colorStepLittle[k][c];
            for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
                if (!(units >> u & 1))
                    continue;
                float *v[5] = {&s.tex[u].s, &s.tex[u].t, &s.tex[u].r, &s.tex[u].q, &s.tex[u].rho2};
                for (int c = 0; c < 5; c++)
                    *v[c] += big ? t.texStepBig[u][c] : t.texStepLittle[u][c];
            }
            // A negative step added as unsigned wraps round to a subtraction.
            if (depth)
                s.z = __glSwWrapAdd(s.z, uint32_t(big ? t.zStepBig : t.zStepLittle));
            // Only the position of the right edge matters, so its result is not used.
            SwStepEdge(t.rightEdge);
        }
    }
};

// The vertex colours the scan converter scales into buffer units, each
// record once, restored afterwards.
struct SwSavedColors {
    // Eight entries are enough: two colours each for the provoking vertex and the three corners.
    float *at[8];
    float saved[8][4];
    int count = 0;
    void Scale(float *c, const float scales[4])
    {
        if (!c)
            return;
        // Vertices may share a colour array, and the provoking vertex is often one of the three. A
        // second scaling would multiply twice: 1.0 at a scale of 255 would end as 65025.
        for (int i = 0; i < count; i++)
            if (at[i] == c)
                return;
        at[count] = c;
        std::memcpy(saved[count++], c, 16);
        for (int k = 0; k < 4; k++)
            c[k] *= scales[k];
    }
    void Restore()
    {
        for (int i = 0; i < count; i++)
            std::memcpy(at[i], saved[i], 16);
    }
};

} // namespace

// Scales depth and colours in place, sorts the vertices by y, derives the gradients, then scans
// the part above the middle vertex and the part below it. The vertices must be restored on every
// way out, since callers such as SwQuads pass the same records to a second triangle.
void __glSwFillTriangle(__GlContext *gc, void *a, void *b, void *c)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *in[3] = {static_cast<__GlSwVertex *>(a), static_cast<__GlSwVertex *>(b),
                           static_cast<__GlSwVertex *>(c)};
    __GlSwVertex *provoking = d->flatColorVertex ? d->flatColorVertex : in[2];
    SwScan scan;
    scan.gc = gc;
    scan.d = d;
    scan.smooth = (d->enables & 0x20000) != 0;
    scan.depth = (d->enables & kGlSwDepthTest) != 0;
    // The mask keeps only units that the fixed-size texture arrays have room for.
    scan.units = (d->enables & 0x8) ? d->textureUnits & ((1u << kGlSwMaxUnits) - 1) : 0;

    // Depth and colours into buffer units.
    const float zSaved[3] = {in[0]->z, in[1]->z, in[2]->z};
    for (__GlSwVertex *v : in)
        v->z *= d->depthScale;
    const float scales[4] = {d->redScale, d->greenScale, d->blueScale, d->alphaScale};
    SwSavedColors colors;
    // The provoking vertex is scaled on its own because it need not be one of the three corners.
    colors.Scale(provoking->color, scales);
    colors.Scale(provoking->secondaryColor, scales);
    for (__GlSwVertex *v : in) {
        colors.Scale(v->color, scales);
        colors.Scale(v->secondaryColor, scales);
    }

    // Top (smallest y), middle, bottom; the y values compared as floats.
    __GlSwVertex *v[3] = {in[0], in[1], in[2]};
    if (v[1]->y < v[0]->y)
        std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y)
        std::swap(v[1], v[2]);
    if (v[1]->y < v[0]->y)
        std::swap(v[0], v[1]);
    const __GlSwVertex &T = *v[0], &M = *v[1], &B = *v[2];
    scan.vertex[0] = v[0];
    scan.vertex[1] = v[1];
    scan.vertex[2] = v[2];

    // Edge vectors from the bottom vertex; their cross product is twice the signed area.
    const float dxA = T.x - B.x, dyA = T.y - B.y, dxB = M.x - B.x, dyB = M.y - B.y;
    const float area = dxA * dyB - dyA * dxB;
    // Rejected before any division by the area. This also stops NaN and infinite coordinates from
    // reaching the edge set-up.
    if (area == 0.0f || !std::isfinite(area)) {
        for (int i = 0; i < 3; i++)
            in[i]->z = zSaved[i];
        colors.Restore();
        return;
    }
    // A positive area puts the middle vertex to the right of the long top-to-bottom edge. For T
    // (0,0), M (4,2), B (0,4) the area is 0 * -2 - (-4 * 4) = 16, so the long edge is the left
    // one.
    const bool leftLong = !std::signbit(area);
    SwGradients g{dyA / area, dyB / area, dxA / area, dxB / area};
    __GlSwTriangleSetup &t = d->tri;
    __GlSwSpan &s = d->span;

    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 2; k++) {
            const float *col = k == 0 ? v[i]->color : v[i]->secondaryColor;
            for (int ch = 0; ch < 4; ch++)
                scan.values[i].color[k][ch] = col ? col[ch] : 0.0f;
        }
    if (scan.smooth) {
        for (int k = 0; k < 2; k++)
            for (int ch = 0; ch < 4; ch++)
                g.Of(scan.values[0].color[k][ch], scan.values[1].color[k][ch], scan.values[2].color[k][ch],
                     s.dColor[k][ch], t.colorDy[k][ch]);
    } else {
        // Flat colour is written straight into the span, because Attributes and Rows leave colours
        // alone when smooth is off. Zero gradients keep it constant along the row.
        for (int k = 0; k < 2; k++) {
            const float *col = k == 0 ? provoking->color : provoking->secondaryColor;
            for (int ch = 0; ch < 4; ch++) {
                s.color[k][ch] = col ? col[ch] : 0.0f;
                s.dColor[k][ch] = 0.0f;
            }
        }
    }
    for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
        if (!(scan.units >> u & 1))
            continue;
        // Texture coordinates are not linear in window space, but their products with 1/w are, so
        // those are what gets interpolated.
        for (int i = 0; i < 3; i++)
            for (int ch = 0; ch < 4; ch++)
                scan.values[i].tex[u][ch] = v[i]->texCoords[u][ch] * v[i]->rhw;
        for (int ch = 0; ch < 4; ch++)
            g.Of(scan.values[0].tex[u][ch], scan.values[1].tex[u][ch], scan.values[2].tex[u][ch], s.dTex[u][ch],
                 t.texDy[u][ch]);
        __GlSwTexGradients grads = {s.dTex[u][0], s.dTex[u][1], s.dTex[u][2], s.dTex[u][3],
                                    t.texDy[u][0], t.texDy[u][1], t.texDy[u][2], t.texDy[u][3]};
        // The rho2 of a vertex depends on the gradients just found, so it comes after them.
        // Multiplied by the fourth coordinate, it is then interpolated as a fifth one.
        for (int i = 0; i < 3; i++)
            scan.values[i].tex[u][4] = __glSwPolygonRho2(gc, &grads, scan.values[i].tex[u], u) * scan.values[i].tex[u][3];
        g.Of(scan.values[0].tex[u][4], scan.values[1].tex[u][4], scan.values[2].tex[u][4], s.dTex[u][4],
             t.texDy[u][4]);
    }
    if (scan.depth) {
        g.Of(T.z, M.z, B.z, t.zDx, t.zDy);
        s.dzdx = __glSwFloatToInt(t.zDx);
        // The depth change over 32 pixels, shifted as unsigned so that a negative step is handled
        // too: -3 gives -96.
        s.dzdx32 = int32_t(__glSwShiftLeft(uint32_t(s.dzdx), 5));
    }

    const float yLimit = float(kSwEdgeLimit);
    // Row r is sampled at y = r + 1. From T.y = 2.3 to B.y = 5.6 the rows are 2, 3 and 4, sampled
    // at 3, 4 and 5. A triangle that starts at 5.6 begins with row 5, so neighbours neither
    // overlap nor leave a gap.
    const int32_t iyT = int32_t(std::floor(std::clamp(T.y, -yLimit, yLimit)));
    const int32_t iyM = int32_t(std::floor(std::clamp(M.y, -yLimit, yLimit)));
    const int32_t iyB = int32_t(std::floor(std::clamp(B.y, -yLimit, yLimit)));
    const float off = float(iyT + 1) - T.y;
    // dyA cannot be zero here: the vertices are sorted by y, so all three would lie on one line
    // and the area test would have returned.
    const float slope = dxA / dyA;
    const float xL = T.x + slope * off;
    // With the long edge on the left, a single set-up of edge and attributes lasts for both parts;
    // only the right edge changes at the middle vertex.
    if (leftLong) {
        SwSetupEdge(t.leftEdge, xL, slope);
        scan.Attributes(0, float(t.leftEdge.x + 1) - T.x, off);
        // Equal rows mean that no sample line falls in this part. Different rows also guarantee
        // different y values, so the division is defined.
        if (iyT != iyM) {
            const float sTM = (T.x - M.x) / (T.y - M.y);
            SwSetupEdge(t.rightEdge, sTM * off + T.x, sTM);
            scan.Rows(iyT, iyM);
        }
        if (iyM != iyB) {
            const float sMB = (M.x - B.x) / (M.y - B.y);
            SwSetupEdge(t.rightEdge, sMB * (float(iyM + 1) - M.y) + M.x, sMB);
            scan.Rows(iyM, iyB);
        }
    } else {
        SwSetupEdge(t.rightEdge, xL, slope);
        if (iyT != iyM) {
            const float sTM = (T.x - M.x) / (T.y - M.y);
            SwSetupEdge(t.leftEdge, sTM * off + T.x, sTM);
            scan.Attributes(0, float(t.leftEdge.x + 1) - T.x, off);
            scan.Rows(iyT, iyM);
        }
        if (iyM != iyB) {
            const float sMB = (M.x - B.x) / (M.y - B.y);
            const float offM = float(iyM + 1) - M.y;
            SwSetupEdge(t.leftEdge, sMB * offM + M.x, sMB);
            // Here the left edge bends at the middle vertex, so the attributes are placed anew
            // from vertex 1. The long right edge simply goes on from where the upper part left it.
            scan.Attributes(1, float(t.leftEdge.x + 1) - M.x, offM);
            scan.Rows(iyM, iyB);
        }
    }

    for (int i = 0; i < 3; i++)
        in[i]->z = zSaved[i];
    colors.Restore();
}

// Vertex fog: each vertex's colour fogged by its own fog coordinate into a
// temporary while still in 0-to-1 units; the flat form fogs the provoking
// vertex's colour three times. The inner fill scales the temporaries.
namespace
{

// Points the vertices at fogged copies of their colours for one inner fill, then puts the pointers
// back. The copies live on this stack frame, so no pointer to them may outlast the call.
void SwFogTriangle(__GlContext *gc, void *a, void *b, void *c, bool smooth)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *v[3] = {static_cast<__GlSwVertex *>(a), static_cast<__GlSwVertex *>(b),
                          static_cast<__GlSwVertex *>(c)};
    const __GlSwVertex *provoking = d->flatColorVertex ? d->flatColorVertex : v[2];
    float fogged[3][4];
    float *saved[3];
    // Read before any colour pointer is replaced, so the flat form starts from the unfogged
    // colour.
    const float *flatColor = provoking->color;
    for (int i = 0; i < 3; i++) {
        const float *from = smooth ? v[i]->color : flatColor;
        const float f = __glSwFogFactor(gc, v[i]->fogCoord);
        // A factor of 1 keeps the colour and 0 gives pure fog. With f = 0.25, fog 1.0 and colour
        // 0.2 the result is 0.75 + 0.05 = 0.8. Alpha is copied unfogged.
        for (int ch = 0; ch < 3; ch++)
            fogged[i][ch] = (1.0f - f) * d->fogColor[ch] + f * from[ch];
        fogged[i][3] = from[3];
        saved[i] = v[i]->color;
    }
    // The provoking vertex may be one of the three or a record of its own.
    float *savedProvoking = d->flatColorVertex ? d->flatColorVertex->color : nullptr;
    for (int i = 0; i < 3; i++)
        v[i]->color = fogged[i];
    if (d->flatColorVertex) {
        // The inner fill reads flat colour from the provoking vertex, so that must be fogged as
        // well. A record outside the three corners gets the third corner's copy.
        int k = 2;
        for (int i = 0; i < 3; i++)
            if (v[i] == d->flatColorVertex)
                k = i;
        d->flatColorVertex->color = fogged[k];
    }
    if (d->primitives.fillTriangleInner)
        d->primitives.fillTriangleInner(gc, v[0], v[1], v[2]);
    // The saved pointer was taken before the replacement, so restoring it agrees with the loop
    // below when the provoking vertex is also a corner.
    if (d->flatColorVertex)
        d->flatColorVertex->color = savedProvoking;
    for (int i = 0; i < 3; i++)
        v[i]->color = saved[i];
}

} // namespace

void __glSwFogTriangleSmooth(__GlContext *gc, void *a, void *b, void *c)
{
    SwFogTriangle(gc, a, b, c, true);
}

void __glSwFogTriangleFlat(__GlContext *gc, void *a, void *b, void *c)
{
    SwFogTriangle(gc, a, b, c, false);
}
