// The aliased line: the vertices brought to buffer units for the segment
// (and given back after it), the set-up of the run by the diamond-exit rule,
// and the renderer that fills depth, stipple, texture and colour starts and
// steps and hands the run to the line stages.
#include <cmath>
#include <cstring>

#include "context/raster_vertex.h"
#include "software/convert.h"
#include "software/line.h"
#include "software/procs.h"
#include "software/texture/sampling.h"

namespace
{

// Rounds halves away from zero; off is what is left over.
inline int64_t SwRoundAway(float c, float &off)
{
    // 2.5 becomes 3 with off = -0.5, and -2.5 becomes -3 with off = 0.5.
    const float r = std::signbit(c) ? c - 0.5f : c + 0.5f;
    const int64_t n = int64_t(std::trunc(double(r)));
    off = c - float(n);
    return n;
}

// The minor start, fraction and step of a run: m floored (the fraction is
// never negative), slope times 2^31 truncated as the SSE conversion does.
void SwMinorStart(__GlSwLine &l, float m, float slope, int32_t &minorStart)
{
    // For m = -1.25 the floor is -2 and the fraction 0.75, so the start pixel is right for
    // negative positions too. The fraction has 31 bits; bit 31 is left free to show the carry into
    // a big step.
    const float whole = std::floor(m);
    minorStart = __glSwFloatToInt(whole);
    l.lineFraction = uint32_t(__glSwFloatToInt((m - whole) * 2147483648.0f)) & 0x7FFFFFFFu;
    l.lineFractionStep = __glSwFloatToInt(slope * 2147483648.0f);
}

} // namespace

bool __glSwLineCoordinatesUsable(float x0, float y0, float x1, float y1)
{
    // NaN fails every comparison; 2^30 keeps positions and counts in range.
    const float limit = 1073741824.0f;
    // The bounds are strict, so infinities are refused as well.
    for (const float c : {x0, y0, x1, y1})
        if (!(c > -limit && c < limit))
            return false;
    return true;
}

// Scales depth and colours in place to buffer units. Each call needs a matching
// __glSwRestoreLineVertices, or a vertex used again by another line would be scaled twice.
void __glSwPrepareLineVertices(__GlContext *gc, __GlSwLineSaved &saved, __GlSwVertex *a, __GlSwVertex *b)
{
    const __GlSwDevice *d = gc->swDevice;
    saved.v[0] = a;
    saved.v[1] = b;
    saved.z[0] = a->z;
    saved.z[1] = b->z;
    a->z *= d->depthScale;
    b->z *= d->depthScale;
    // Each distinct colour once: a shared flat colour is scaled once.
    float *colors[4] = {a->color, b->color, a->secondaryColor, b->secondaryColor};
    saved.count = 0;
    const float scales[4] = {d->redScale, d->greenScale, d->blueScale, d->alphaScale};
    for (float *c : colors) {
        if (!c)
            continue;
        bool seen = false;
        for (int i = 0; i < saved.count; i++)
            seen = seen || saved.colors[i] == c;
        if (seen)
            continue;
        saved.colors[saved.count] = c;
        // The four floats are saved before the scaling below, and the pointer is kept with them,
        // so the restore does not depend on the vertex's colour pointers.
        std::memcpy(saved.values[saved.count], c, 16);
        saved.count++;
        for (int ch = 0; ch < 4; ch++)
            c[ch] *= scales[ch];
    }
}

void __glSwRestoreLineVertices(__GlSwLineSaved &saved)
{
    saved.v[0]->z = saved.z[0];
    saved.v[1]->z = saved.z[1];
    for (int i = 0; i < saved.count; i++)
        std::memcpy(saved.colors[i], saved.values[i], 16);
}

// Turns the two vertices into a start pixel, a pixel count and the big and little steps.
// linePixels stays 0 for unusable, zero-length or pixel-less lines, and the other fields are then
// not to be used.
void __glSwSetupLine(__GlContext *gc, void *a, void *b)
{
    __GlSwLine &l = gc->swDevice->line;
    const __GlSwVertex *v0 = static_cast<const __GlSwVertex *>(a), *v1 = static_cast<const __GlSwVertex *>(b);
    l.lineStart = a;
    l.lineEnd = b;
    l.lineReplicas = __glSwLineReplicas(gc);
    const float half = float(l.lineReplicas) * 0.5f;
    const float x0 = v0->x, y0 = v0->y, x1 = v1->x, y1 = v1->y;
    const float dx = x1 - x0, dy = y1 - y0;
    l.linePixels = 0;
    if (!__glSwLineCoordinatesUsable(x0, y0, x1, y1))
        return;
    float fx0, fy0, fx1, fy1;
    const int64_t nx0 = SwRoundAway(x0, fx0), ny0 = SwRoundAway(y0, fy0);
    const int64_t nx1 = SwRoundAway(x1, fx1), ny1 = SwRoundAway(y1, fy1);
    l.linePixels = 0;
    if (dx == 0.0f && dy == 0.0f)
        return;
    // Equal lengths count as y-major. The slope per major pixel therefore never exceeds 1 in size,
    // and one step moves the minor axis by at most one pixel.
    const bool xMajor = std::fabs(dx) > std::fabs(dy);
    // Major axis quantities as (coordinate, offset, minor offset, delta).
    const float d = xMajor ? dx : dy, minorDelta = xMajor ? dy : dx;
    const int64_t n0 = xMajor ? nx0 : ny0, n1 = xMajor ? nx1 : ny1;
    const float f0 = xMajor ? fx0 : fy0, f1 = xMajor ? fx1 : fy1;
    const float g0 = std::fabs(xMajor ? fy0 : fx0), g1 = std::fabs(xMajor ? fy1 : fx1);
    const float c0 = xMajor ? x0 : y0, m0 = xMajor ? y0 : x0;
    const int32_t minorSign = minorDelta > 0.0f ? 1 : (minorDelta < 0.0f ? -1 : 0);
    int64_t first, end, pixels;
    int32_t dir;
    // The end pixel is exclusive. From (2, 5) to (6, 5) the offsets are 0, first = 1 and end = 5,
    // so pixels 1 to 4 are drawn. Starting at (2.4, 5.2) instead, 0.2 + 0.4 > 0.5 moves first to
    // 2, and the start offset is 3 - 2.4 = 0.6.
    if (d > 0.0f) {
        dir = 1;
        first = n0 - 1 + (g0 + f0 > 0.5f ? 1 : 0);
        end = n1 - 1 + (g1 + f1 > 0.5f ? 1 : 0);
        pixels = end - first;
        l.lineStartOffset = float(first + 1) - c0;
        l.lineMajorLength = d;
    } else {
        dir = -1;
        first = n0 - 1 - (g0 - f0 > 0.5f ? 1 : 0);
        end = n1 - 1 - (g1 - f1 > 0.5f ? 1 : 0);
        pixels = first - end;
        l.lineStartOffset = c0 - float(first + 1);
        // The major length is kept positive in both directions, so the slope is the minor change
        // per pixel walked, whichever way the line runs.
        l.lineMajorLength = -d;
    }
    if (pixels <= 0)
        return;
    // Coordinates just inside plus and minus 2^30 can lie almost 2^31 apart, hence the limit.
    l.linePixels = int32_t(pixels > INT32_MAX ? INT32_MAX : pixels);
    const float slope = minorDelta / l.lineMajorLength;
    // The minor position at the first pixel, moved back by half the width so that the replicas lie
    // around the line. With a minor coordinate of 10 and slope 0, one replica starts at 9.5 and
    // takes row 9; three start at 8.5 and take rows 8, 9 and 10.
    const float m = m0 + l.lineStartOffset * slope - half;
    int32_t minorStart = 0;
    SwMinorStart(l, m, slope, minorStart);
    const int32_t majorStart = int32_t(first);
    if (xMajor) {
        l.lineLittleStepX = dir;
        l.lineLittleStepY = 0;
        l.lineBigStepX = dir;
        l.lineBigStepY = minorSign;
        l.lineX = majorStart;
        l.lineY = minorStart;
        l.lineYMajor = 0;
    } else {
        l.lineLittleStepX = 0;
        l.lineLittleStepY = dir;
        l.lineBigStepX = minorSign;
        l.lineBigStepY = dir;
        l.lineX = minorStart;
        l.lineY = majorStart;
        l.lineYMajor = 1;
    }
}

// Fills the span's starts and steps: inv is one over the major length and o the distance from v0
// to the first pixel. Depth and colours are expected in buffer units already.
void __glSwLineAttributes(__GlContext *gc, __GlSwVertex *v0, __GlSwVertex *v1, float inv, float o, bool depthFirst)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    __GlSwSpan &s = d->span;
    const uint32_t e = d->enables;
    s.depthAddress = s.stencilAddress = nullptr;
    s.z = 0;
    s.dzdx = s.dzdx32 = 0;
    if (e & kGlSwDepthTest) {
        const float dzf = (v1->z - v0->z) * inv;
        s.dzdx = __glSwFloatToInt(dzf);
        s.dzdx32 = int32_t(__glSwShiftLeft(uint32_t(s.dzdx), 5));
        // The antialiased start steps from the truncated step.
        const double start = depthFirst ? double(v0->z) + double(dzf) * o : double(s.dzdx) * o + double(v0->z);
        // Halving and doubling keeps the value within signed range and makes it even: a start of
        // 5.0 gives 2.5, then 2, then z = 4. Negative starts become 0 and large ones 0xFFFFFFFE.
        const double halfZ = std::trunc(start * 0.5);
        s.z = halfZ <= 0.0 ? 0u : (halfZ >= 2147483647.0 ? 0xFFFFFFFEu : uint32_t(2 * int64_t(halfZ)));
    }
    // The counters are reset only when no stipple is under way; otherwise the pattern goes on from
    // the line before.
    if ((e & 0x8000) && !d->lineStippleStarted) {
        l.lineStippleBit = 0;
        l.lineStippleRepeat = 0;
        d->lineStippleStarted = 1;
    }
    const uint32_t units = (e & 0x8) ? d->textureUnits & ((1u << kGlSwMaxUnits) - 1) : 0;
    for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
        float *start[5] = {&s.tex[u].s, &s.tex[u].t, &s.tex[u].r, &s.tex[u].q, &s.tex[u].rho2};
        if (!(units >> u & 1)) {
            for (int c = 0; c < 5; c++)
                *start[c] = s.dTex[u][c] = 0.0f;
            continue;
        }
        float c0[5], c1[5];
        // The coordinates are multiplied by rhw so that they can be stepped linearly along the
        // line on screen. The rho2 term is multiplied by the scaled q for the same reason.
        for (int c = 0; c < 4; c++) {
            c0[c] = v0->texCoords[u][c] * v0->rhw;
            c1[c] = v1->texCoords[u][c] * v1->rhw;
        }
        const __GlSwLineTexCoords coords = {v1->x - v0->x, v1->y - v0->y, v0->texCoords[u][0], v0->texCoords[u][1],
                                            v1->texCoords[u][0], v1->texCoords[u][1]};
        c0[4] = __glSwLineRho2(gc, &coords, c0, u) * c0[3];
        c1[4] = __glSwLineRho2(gc, &coords, c1, u) * c1[3];
        for (int c = 0; c < 5; c++) {
            s.dTex[u][c] = (c1[c] - c0[c]) * inv;
            *start[c] = c0[c] + s.dTex[u][c] * o;
        }
    }
    const int sets = (e & 0x200000) ? 2 : 1;
    for (int k = 0; k < 2; k++) {
        const float *a = k == 0 ? v0->color : v0->secondaryColor;
        const float *b = k == 0 ? v1->color : v1->secondaryColor;
        for (int ch = 0; ch < 4; ch++) {
            if (k >= sets || !a || !b) {
                s.color[k][ch] = s.dColor[k][ch] = 0.0f;
            } else if (e & 0x20000) {
                s.color[k][ch] = a[ch];
                s.dColor[k][ch] = (b[ch] - a[ch]) * inv;
            } else {
                // Flat colour comes from the second vertex, with a step of 0.
                s.color[k][ch] = b[ch];
                s.dColor[k][ch] = 0.0f;
            }
        }
    }
}

// The order matters: the attributes read the scaled depth and colours, so the vertices are
// restored only after the pieces are drawn. The restore also runs when no pixel is covered.
// lineMajorLength is divided by only when linePixels is above 0, which guarantees that set-up has
// filled it.
void __glSwRenderLine(__GlContext *gc, void *a, void *b)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    __GlSwVertex *v0 = static_cast<__GlSwVertex *>(a), *v1 = static_cast<__GlSwVertex *>(b);
    __GlSwLineSaved saved;
    __glSwPrepareLineVertices(gc, saved, v0, v1);
    __glSwSetupLine(gc, a, b);
    if (l.linePixels > 0) {
        __glSwLineAttributes(gc, v0, v1, 1.0f / l.lineMajorLength, l.lineStartOffset, true);
        d->span.length = l.linePixels;
        __glSwRunLinePieces(gc, false);
    }
    __glSwRestoreLineVertices(saved);
}
