// Antialiased lines: the set-up of the line's rectangle as rows of runs
// along the major axis, the renderer that walks each row's start to the
// first pixel with coverage, and the coverage stage (across the line, the
// end caps and the blended line stipple) that scales each pixel's alpha.
#include <cmath>

#include "context/raster_vertex.h"
#include "software/convert.h"
#include "software/line.h"

namespace
{

// Pixel position and the two distances (aaAlong along the line, aaAcross perpendicular to it) must
// move together, because coverage is worked out from the distances and not from the pixel.
void SwAaStep(__GlSwLine &l, bool big, float sign)
{
    l.lineX += (big ? l.lineBigStepX : l.lineLittleStepX) * int32_t(sign);
    l.lineY += (big ? l.lineBigStepY : l.lineLittleStepY) * int32_t(sign);
    l.aaAlong += sign * (big ? l.aaAlongBig : l.aaAlongLittle);
    l.aaAcross += sign * (big ? l.aaAcrossBig : l.aaAcrossLittle);
}

// One pixel back along the run (the stepping rule reversed).
void SwAaStepBack(__GlSwLine &l)
{
    // The fraction has 31 bits, so a borrow shows up in bit 31 and means the step being undone was
    // a big one. With fraction 0.25 (0x20000000) and step 0.5 (0x40000000) the result is
    // 0xE0000000: big, and 0.75 remains.
    const uint32_t f = uint32_t(uint64_t(l.lineFraction) - uint32_t(l.lineFractionStep));
    const bool big = (f & 0x80000000u) != 0;
    l.lineFraction = f & 0x7FFFFFFFu;
    SwAaStep(l, big, -1.0f);
}

void SwAaStepForward(__GlSwLine &l)
{
    const uint32_t f = uint32_t(uint64_t(l.lineFraction) + uint32_t(l.lineFractionStep));
    const bool big = (f & 0x80000000u) != 0;
    l.lineFraction = f & 0x7FFFFFFFu;
    SwAaStep(l, big, 1.0f);
}

int32_t SwStippleFactor(const __GlContext *gc)
{
    // The low 16 bits are read as signed, so 0xFFFF becomes -1 and then 1. The result stays in 1
    // to 255, which keeps the divisions by it valid.
    const int32_t factor = int16_t(gc->raster.line.stippleRepeat & 0xFFFF);
    return factor < 1 ? 1 : (factor > 255 ? 255 : factor);
}

// Unmasked, it builds spanMask from nothing and returns whether a pixel dropped out; Masked, it
// tests only pixels still set and returns whether none is left.
template <bool Masked> bool SwCoverage(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwSpan &span = d->span;
    const __GlSwLine &l = d->line;
    // Coverage across the line falls from 1 at halfWidth to 0 one pixel further out. For width 3
    // halfWidth is 1, so a pixel at c = 1.5 gets 0.5.
    const float halfWidth = gc->raster.line.quantizedWidth * 0.5f - 0.5f;
    const float endLimit = l.aaLength - 0.5f;
    const bool stipple = (d->enables & 0x8000) != 0;
    const uint32_t pattern = gc->lineStipplePattern & 0xFFFF;
    __GlSwLineWalk walk(l);
    float a = l.aaAlong, c = l.aaAcross;
    bool anyDead = false;
    uint32_t alive = 0;
    const int32_t n = span.length;
    for (int32_t k = 0; k < n; k++) {
        const uint32_t bit = 1u << (k & 31);
        uint32_t &word = d->spanMask[k >> 5];
        if (!Masked && (k & 31) == 0)
            word = n - k >= 32 ? 0xFFFFFFFFu : (1u << (n - k)) - 1u;
        if (!Masked || (word & bit)) {
            float cov = c > halfWidth ? halfWidth - c + 1.0f : (c < -halfWidth ? halfWidth + c + 1.0f : 1.0f);
            // Skipping negative coverage matters: multiplied by a negative end-cap factor it would
            // turn positive and light a pixel outside a corner.
            if (cov >= 0.0f) {
                if (a < 0.5f)
                    cov *= a + 0.5f;
                else if (a > endLimit)
                    cov *= endLimit - a + 1.0f;
            }
            if (cov >= 0.0f && stipple) {
                // Blends the two pattern bits around the sample. With factor 1 and offset -0.5, a
                // = 2.75 gives s = 2.25, so bit 2 weighs 0.75 and bit 3 weighs 0.25. Holding a at
                // 0.5 or more keeps s from going below the line's starting phase.
                const float s = a > 0.5f ? a + l.aaStippleOffset : l.aaStippleOffset + 0.5f;
                const float nf = std::floor(s), w = s - nf;
                const uint32_t b0 = pattern >> (uint32_t(__glSwFloatToInt(nf * l.aaInvStippleFactor)) & 15) & 1;
                const uint32_t b1 =
                    pattern >> (uint32_t(__glSwFloatToInt((nf + 1.0f) * l.aaInvStippleFactor)) & 15) & 1;
                cov *= (1.0f - w) * float(b0) + w * float(b1);
            }
            if (cov > 0.0f) {
                d->spanColors[4 * k + 3] *= cov;
            } else {
                word &= ~bit;
                anyDead = true;
            }
        }
        alive |= word & bit;
        const bool big = walk.Next();
        a += big ? l.aaAlongBig : l.aaAlongLittle;
        c += big ? l.aaAcrossBig : l.aaAcrossLittle;
    }
    if (Masked)
        return alive == 0;
    if (anyDead && !alive)
        span.done = 1;
    return anyDead;
}

} // namespace

// Leaves lineMajorLength at 0 for a line with unusable coordinates or no length; the renderer
// takes that as nothing to draw.
void __glSwSetupAaLine(__GlContext *gc, void *a, void *b)
{
    __GlSwLine &l = gc->swDevice->line;
    const __GlSwVertex *v0 = static_cast<const __GlSwVertex *>(a), *v1 = static_cast<const __GlSwVertex *>(b);
    l.lineStart = a;
    l.lineEnd = b;
    const float x0 = v0->x - 0.5f, y0 = v0->y - 0.5f, x1 = v1->x - 0.5f, y1 = v1->y - 0.5f;
    const float dx = x1 - x0, dy = y1 - y0;
    l.lineMajorLength = 0.0f;
    l.linePixels = 0;
    if (!__glSwLineCoordinatesUsable(x0, y0, x1, y1) || (dx == 0.0f && dy == 0.0f))
        return;
    l.aaLength = std::sqrt(dx * dx + dy * dy);
    l.aaDirX = dx / l.aaLength;
    l.aaDirY = dy / l.aaLength;
    l.aaNormalX = -l.aaDirY;
    l.aaNormalY = l.aaDirX;
    // A tie counts as y-major. The little step moves along the major axis only, the big one also
    // moves a pixel along the minor axis.
    const bool xMajor = std::fabs(dx) > std::fabs(dy);
    const float major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    const int32_t dir = major > 0.0f ? 1 : -1, minorDir = minor > 0.0f ? 1 : -1;
    const int32_t lx = xMajor ? dir : 0, ly = xMajor ? 0 : dir;
    const int32_t bx = xMajor ? dir : minorDir, by = xMajor ? minorDir : dir;
    l.lineLittleStepX = lx;
    l.lineLittleStepY = ly;
    l.lineBigStepX = bx;
    l.lineBigStepY = by;
    // Each step is projected on the unit direction and normal. For dx = 3, dy = 4 the little step
    // (0, 1) adds 0.8 along and 0.6 across, the big step (1, 1) adds 1.4 and -0.2.
    l.aaAlongLittle = float(lx) * l.aaDirX + float(ly) * l.aaDirY;
    l.aaAcrossLittle = float(lx) * l.aaNormalX + float(ly) * l.aaNormalY;
    l.aaAlongBig = float(bx) * l.aaDirX + float(by) * l.aaDirY;
    l.aaAcrossBig = float(bx) * l.aaNormalX + float(by) * l.aaNormalY;
    const float c0 = xMajor ? x0 : y0, m0 = xMajor ? y0 : x0;
    const float absMajor = std::fabs(major);
    const float firstF = std::trunc(c0);
    l.lineStartOffset = dir > 0 ? (firstF + 0.5f) - c0 : c0 - (firstF + 0.5f);
    const double pixels = std::ceil(double(absMajor)) + 1.0;
    l.linePixels = int32_t(pixels > 2147483647.0 ? 2147483647.0 : pixels);
    l.lineMajorLength = absMajor;
    // The rectangle's extent along the minor axis: width 2 on a 3 by 4 line gives 2 * 5 / 4 = 2.5,
    // so 3 rows, and 5 replicas below.
    const float rows = std::ceil(gc->raster.line.quantizedWidth * l.aaLength / absMajor);
    // The rows' pixel centres sit half a pixel above the rectangle's lower
    // edge, so one row more keeps the far edge's fringe.
    const double replicas = std::trunc(double(rows)) + 2.0;
    l.lineReplicas = int32_t(replicas > 1e6 ? 1e6 : (replicas < 1.0 ? 1.0 : replicas));
    const float slope = minor / absMajor;
    const float m = m0 + l.lineStartOffset * slope - rows * 0.5f;
    // Floor, not truncation, keeps the fraction non-negative: -1.25 splits into pixel -2 and
    // fraction 0.75.
    const float whole = std::floor(m);
    l.lineFraction = uint32_t(__glSwFloatToInt((m - whole) * 2147483648.0f)) & 0x7FFFFFFFu;
    l.lineFractionStep = __glSwFloatToInt(slope * 2147483648.0f);
    const int32_t first = __glSwFloatToInt(firstF), minorStart = __glSwFloatToInt(whole);
    l.lineX = xMajor ? first : minorStart;
    l.lineY = xMajor ? minorStart : first;
    l.lineYMajor = xMajor ? 0 : 1;
}

void __glSwRenderAaLine(__GlContext *gc, void *a, void *b)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    __GlSwVertex *v0 = static_cast<__GlSwVertex *>(a), *v1 = static_cast<__GlSwVertex *>(b);
    __GlSwLineSaved saved;
    __glSwPrepareLineVertices(gc, saved, v0, v1);
    __glSwSetupAaLine(gc, a, b);
    // Has to come before the division below, and the vertices are restored on this way out too.
    if (l.lineMajorLength == 0.0f) {
        __glSwRestoreLineVertices(saved);
        return;
    }
    const float inv = 1.0f / l.lineMajorLength;
    __glSwLineAttributes(gc, v0, v1, inv, l.lineStartOffset, false);
    const float bx = float(l.lineX) + 0.5f - v0->x, by = float(l.lineY) + 0.5f - v0->y;
    l.aaAlong = bx * l.aaDirX + by * l.aaDirY;
    l.aaAcross = bx * l.aaNormalX + by * l.aaNormalY;
    const bool stipple = (d->enables & 0x8000) != 0;
    const int32_t factor = SwStippleFactor(gc);
    if (stipple) {
        // The phase carried in from the stipple state, in pixels: factor 3, bit 2 and repeat 1
        // give 6.5.
        l.aaStippleOffset = float(factor) * float(l.lineStippleBit) + float(l.lineStippleRepeat) - 0.5f;
        l.aaInvStippleFactor = 1.0f / float(factor);
    }
    // Kept so that each row starts from the same span values, whatever running the previous row
    // left in d->span.
    const __GlSwSpan start = d->span;
    for (int32_t r = 0; r < l.lineReplicas; r++) {
        // Back while the row start may still cover, then forward to the
        // first pixel that can (each at most a few pixels).
        for (int i = 0; i < 8 && l.aaAlong > -0.5f; i++)
            SwAaStepBack(l);
        // Stops at the first pixel with aaAlong above -0.5, where the start cap's factor a + 0.5
        // becomes positive.
        for (int i = 0; i < 16 && l.aaAlong <= -0.5f; i++)
            SwAaStepForward(l);
        d->span = start;
        d->span.length = l.linePixels;
        __glSwRunLinePieces(gc, true);
        // The next row lies one pixel up the minor axis, so the distances change by that axis's
        // component of the direction and the normal.
        if (l.lineYMajor) {
            l.lineX++;
            l.aaAlong += l.aaDirX;
            l.aaAcross += l.aaNormalX;
        } else {
            l.lineY++;
            l.aaAlong += l.aaDirY;
            l.aaAcross += l.aaNormalY;
        }
    }
    if (stipple) {
        // Advances the pattern once per line, after the rows, which share one phase. With factor
        // 3, bit 2, repeat 1 and length 9.2, total is 1 + 10 = 11, giving bit 5 and repeat 2.
        const uint64_t u = uint64_t(std::ceil(double(l.aaLength)));
        const uint64_t total = l.lineStippleRepeat + u;
        l.lineStippleBit = uint32_t((l.lineStippleBit + total / uint64_t(factor)) & 15);
        l.lineStippleRepeat = uint32_t(total % uint64_t(factor));
    }
    __glSwRestoreLineVertices(saved);
}

// True when at least one pixel was dropped from spanMask; span.done is also set when none
// survives.
bool __glSwLineCoverage(__GlContext *gc)
{
    return SwCoverage<false>(gc);
}

// True when no pixel of the incoming mask survives; span.done is left alone here.
bool __glSwLineCoverageMasked(__GlContext *gc)
{
    return SwCoverage<true>(gc);
}
