// The point rasterizers: one pixel (plain or textured), a square of the
// point size, and a disc whose pixels carry their sample coverage in
// alpha. Colour, texturing, colour sum and fog are worked out once per
// point; the vertex's depth and colours are given back as they came.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/raster_vertex.h"
#include "software/convert.h"
#include "software/procs.h"

namespace
{

// Draws a point by preparing one fragment from the vertex and handing copies or the fragment
// itself to the device's fragment procedure. The begin step saves the vertex's depth and colours
// here, then scales them in place; texturing and, where used, colour sum and fog then work on the
// fragment. The area points clip their pixel square to the clip box before looping. Each renderer
// must finish with the end step, or a vertex shared with another primitive would be scaled a
// second time.
struct SwPointStart {
    __GlSwVertex *v;
    float z, color[4], secondary[4];
    __GlSwFragment fragment;
    float primary[4]; // the scaled primary colour the texture procedures read
};

void SwBeginPoint(__GlContext *gc, __GlSwVertex *v, SwPointStart &s)
{
    const __GlSwDevice *d = gc->swDevice;
    s.v = v;
    s.z = v->z;
    std::memcpy(s.color, v->color, 16);
    std::memcpy(s.secondary, v->secondaryColor, 16);
    const float scales[4] = {d->redScale, d->greenScale, d->blueScale, d->alphaScale};
    v->z *= d->depthScale;
    // The secondary colour may point at the primary colour's storage. The pointer test then
    // prevents double scaling: with a scale of 31, 0.5 must become 15.5, not 480.5.
    for (int c = 0; c < 4; c++) {
        v->color[c] *= scales[c];
        if (v->secondaryColor != v->color)
            v->secondaryColor[c] *= scales[c];
    }
    // Halving, truncating and doubling yields an even depth from 0 to 4294967294, with the half
    // held within a signed 32-bit range. A scaled depth of 7.9 gives 3.95, then 3, then 6.
    const double half = std::clamp(std::trunc(double(v->z) * 0.5), 0.0, 2147483647.0);
    s.fragment.z = uint32_t(2 * int64_t(half));
    std::memcpy(s.fragment.color, v->color, 16);
    std::memcpy(s.primary, v->color, 16);
}

void SwEndPoint(SwPointStart &s)
{
    // If both colour pointers share storage, the two copies write the same saved values, so their
    // order does not matter.
    s.v->z = s.z;
    std::memcpy(s.v->color, s.color, 16);
    std::memcpy(s.v->secondaryColor, s.secondary, 16);
}

void SwTexturePoint(__GlContext *gc, SwPointStart &s)
{
    const __GlSwDevice *d = gc->swDevice;
    if (!(d->enables & 0x8))
        return;
    const uint32_t mask = gc->enables.enabledTextureUnits & ((1u << kGlSwMaxUnits) - 1);
    // The loop ends once no higher unit is enabled: mask 5 runs units 0 and 2 and stops at 3. The
    // fragment colour carries the result from unit to unit, while the primary colour stays
    // untextured for each of them.
    for (uint32_t u = 0; u < kGlSwMaxUnits && (mask >> u); u++) {
        if (!(mask >> u & 1))
            continue;
        float *tc = s.v->texCoords[u];
        for (int c = 0; c < 3; c++)
            tc[c] = tc[c] / tc[3];
        if (d->textureProcs[u])
            d->textureProcs[u](gc, s.fragment.color, s.primary, tc, 1.0f, u);
    }
}

void SwSumAndFog(__GlContext *gc, SwPointStart &s)
{
    const __GlSwDevice *d = gc->swDevice;
    // Both colours are already scaled, so the sum is capped at the buffer's channel scale rather
    // than at 1: 20 + 15 with a scale of 31 gives 31. Alpha is left alone. The sum comes before
    // fog so that fog also covers the secondary colour.
    if ((d->enables & 0x200000) && d->drawBuffer) {
        const float maxima[3] = {d->drawBuffer->redScale, d->drawBuffer->greenScale, d->drawBuffer->blueScale};
        for (int c = 0; c < 3; c++)
            s.fragment.color[c] = std::min(s.fragment.color[c] + s.v->secondaryColor[c], maxima[c]);
    }
    if (d->enables & kGlSwFog)
        __glSwFogScaledColor(gc, s.fragment.color, s.v->fogCoord, s.fragment.color);
}

// The size a sized or smooth point uses: the vertex's when the draw
// carries it, else the GL point size, held to the limits' range.
float SwPointSize(const __GlContext *gc, const __GlSwVertex *v)
{
    const __GlSwDevice *d = gc->swDevice;
    float size = d->vertexFormat.scalar ? v->scalar : gc->raster.point.size;
    // Only NaN differs from itself; it becomes 0 here, before the comparisons below and the later
    // conversion to an integer.
    if (!(size == size))
        size = 0.0f;
    const float lo = gc->limits.pointSizeMin, hi = gc->limits.pointSizeMax;
    // An upper limit of zero or less means no limit. The lower limit is applied last, so it wins
    // if the two conflict, and a negative one counts as 0.
    if (hi > 0.0f)
        size = std::min(size, hi);
    size = std::min(size, 16777216.0f); // square extents stay exact in 64 bits
    return std::max(size, lo > 0.0f ? lo : 0.0f);
}

// The fragment procedure of the area points: the tests' entry when no
// test is active, so the clip box still applies.
__GlSwFragmentProc SwAreaFragmentProc(const __GlSwDevice *d)
{
    return d->processFragment == d->storeFragment ? fragmentTestProcs[0] : d->processFragment;
}

void SwOnePixel(__GlContext *gc, void *vertex, bool textured)
{
    __GlSwDevice *d = gc->swDevice;
    SwPointStart s;
    SwBeginPoint(gc, static_cast<__GlSwVertex *>(vertex), s);
    if (textured)
        SwTexturePoint(gc, s);
    SwSumAndFog(gc, s);
    s.fragment.x = __glSwFloatToInt(s.v->x);
    s.fragment.y = __glSwFloatToInt(s.v->y);
    d->processFragment(gc, d->drawBuffer, &s.fragment);
    SwEndPoint(s);
}

// Pixel range [from, to) of the clip box along one axis (64-bit ends).
void SwClipRange(int64_t &from, int64_t &to, int32_t lo, int32_t hi)
{
    // A range wholly outside the box ends with from at or above to, and the callers' loops then
    // run zero times. [5, 9) against a box from 0 to 7 becomes [5, 7).
    from = std::max<int64_t>(from, lo);
    to = std::min<int64_t>(to, hi);
}

} // namespace

// Counts which of 16 samples, at 0.125, 0.375, 0.625 and 0.875 along each axis of the pixel, lie
// within the circle. dx and dy run from the point's centre to the pixel's low corner. With both 0
// and r2 = 0.25, three samples pass and the result is 0.1875.
float __glSwPointCoverage(float dx, float dy, float r2)
{
    int count = 0;
    float sx = dx + 0.125f;
    for (int i = 0; i < 4; i++, sx += 0.25f) {
        float sy = dy + 0.125f;
        for (int j = 0; j < 4; j++, sy += 0.25f) {
            // Comparing squares avoids a square root; a negative rest fails for every sy, so such
            // a column adds nothing.
            const float rest = r2 - sx * sx;
            if (rest >= sy * sy)
                count++;
        }
    }
    return float(count) * 0.0625f;
}

void __glSwPoint(__GlContext *gc, void *vertex)
{
    SwOnePixel(gc, vertex, false);
}

void __glSwTexturedPoint(__GlContext *gc, void *vertex)
{
    SwOnePixel(gc, vertex, true);
}

void __glSwSizedPoint(__GlContext *gc, void *vertex)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *v = static_cast<__GlSwVertex *>(vertex);
    // Rounds to the nearest whole size: 2.5 gives 3, while 0.4 gives 0 and draws no pixel.
    const int64_t n = int64_t(SwPointSize(gc, v) + 0.5f);
    SwPointStart s;
    SwBeginPoint(gc, v, s);
    SwTexturePoint(gc, s);
    SwSumAndFog(gc, s);
    const int64_t h = n >> 1;
    const float x = v->x, y = v->y;
    // Odd sizes centre on a pixel, even sizes on a pixel boundary. Size 3 at x = 10.5 covers 9 to
    // 11; size 2 at x = 10 covers 9 and 10. The 64-bit arithmetic keeps large sizes from
    // overflowing at the ends.
    const int64_t x0 = (n & 1 ? int64_t(__glSwFloatToInt(x - 0.5f)) : int64_t(__glSwFloatToInt(x))) - h;
    const int64_t y0 = (n & 1 ? int64_t(__glSwFloatToInt(y - 0.5f)) : int64_t(__glSwFloatToInt(y))) - h;
    int64_t xs = x0, xe = x0 + n, ys = y0, ye = y0 + n;
    const int32_t *box = gc->raster.clipBox;
    SwClipRange(xs, xe, box[0], box[2]);
    SwClipRange(ys, ye, box[1], box[3]);
    const __GlSwFragmentProc proc = SwAreaFragmentProc(d);
    for (int64_t py = ys; py < ye; py++)
        for (int64_t px = xs; px < xe; px++) {
            // The procedure receives a pointer, so each pixel gets its own copy and starts from
            // the same colour and depth.
            __GlSwFragment f = s.fragment;
            f.x = int32_t(px);
            f.y = int32_t(py);
            proc(gc, d->drawBuffer, &f);
        }
    SwEndPoint(s);
}

void __glSwSmoothPoint(__GlContext *gc, void *vertex)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *v = static_cast<__GlSwVertex *>(vertex);
    const float r = SwPointSize(gc, v) * 0.5f, r2 = r * r;
    SwPointStart s;
    SwBeginPoint(gc, v, s);
    SwTexturePoint(gc, s);
    // Read after texturing, so coverage multiplies the textured alpha.
    const float a0 = s.fragment.color[3];
    const float x = v->x, y = v->y;
    const int64_t x0 = __glSwFloatToInt(x - r), x1 = __glSwFloatToInt(x + r);
    const int64_t y0 = __glSwFloatToInt(y - r), y1 = __glSwFloatToInt(y + r);
    // Adding 1 turns the inclusive last pixel into an exclusive end. With x = 10.5 and radius 1.5
    // the range is [9, 13).
    int64_t xs = x0, xe = x1 + 1, ys = y0, ye = y1 + 1;
    const int32_t *box = gc->raster.clipBox;
    SwClipRange(xs, xe, box[0], box[2]);
    SwClipRange(ys, ye, box[1], box[3]);
    const __GlSwFragmentProc proc = SwAreaFragmentProc(d);
    for (int64_t py = ys; py < ye; py++) {
        const float dy = float(py) - y;
        for (int64_t px = xs; px < xe; px++) {
            const float c = __glSwPointCoverage(float(px) - x, dy, r2);
            // Pixels of the bounding square that the disc misses send no fragment at all, so they
            // cannot touch depth or stencil.
            if (c > 0.0f) {
                __GlSwFragment f = s.fragment;
                f.color[3] = c * a0;
                f.x = int32_t(px);
                f.y = int32_t(py);
                proc(gc, d->drawBuffer, &f);
            }
        }
    }
    SwEndPoint(s);
}
