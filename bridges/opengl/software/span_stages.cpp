// The span stages, each over 32-pixel mask words: window clip, polygon
// stipple, stencil test, depth test (with and without the stencil update),
// stencil update, shading, texturing, the secondary sum and the alpha test.
#include <cstring>

#include "context/gl_enums.h"
#include "software/convert.h"
#include "software/span.h"

namespace
{

// Rounds up to whole mask words: 32 pixels give 1, 33 give 2, and an empty or negative length
// gives 0. Subtracting before dividing avoids the overflow that length + 31 could cause near
// INT32_MAX.
inline uint32_t SwSpanWords(int32_t length)
{
    return length > 0 ? uint32_t(length - 1) / 32 + 1 : 0;
}
// Live bits of word k of a span of the given length.
inline uint32_t SwWordBits(int32_t length, uint32_t k)
{
    const int32_t left = length - int32_t(k * 32);
    // A full word is handled apart because shifting a 32-bit value by 32 is undefined. For length
    // 40, word 0 is all ones and word 1 has 8 pixels left, giving 0xFF.
    return left >= 32 ? 0xFFFFFFFFu : (left <= 0 ? 0u : (1u << left) - 1u);
}

__GlSwBuffer *SwDepthOf(__GlContext *gc)
{
    return gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferDepth] : nullptr;
}
__GlSwBuffer *SwStencilOf(__GlContext *gc)
{
    return gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferStencil] : nullptr;
}

// The AND stands in for a range check, so stencilValues has to be a power of two. With the 256 set
// by __glSwInitStencilFormat every byte indexes as itself.
inline uint32_t SwStencilIndex(const __GlSwBuffer *s, uint8_t v)
{
    return s->stencilValues ? v & (s->stencilValues - 1) : 0;
}

// Stencil test over every pixel (Masked: live pixels only). Failing pixels
// take the fail value and die.
template <bool Masked> bool SwStencilTest(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpan &span = device->span;
    const __GlSwBuffer *s = SwStencilOf(gc);
    // Without tables or an address the stage returns false before touching the mask, so the runner
    // carries on with the list it was using.
    if (!s || !s->stencilTestTable || !s->stencilFailTable || !span.stencilAddress)
        return false;
    const uint32_t valueMask = gc->fragment.stencil.front.valueMask;
    uint8_t *p = span.stencilAddress;
    const uint32_t step = s->bytesPerElement;
    const uint32_t words = SwSpanWords(span.length);
    bool anyDead = false;
    uint32_t alive = 0;
    for (uint32_t k = 0; k < words; k++) {
        const uint32_t bits = SwWordBits(span.length, k);
        uint32_t in = Masked ? device->spanMask[k] & bits : bits;
        uint32_t out = 0;
        // The walk ends at the first bit past the span. The address steps in the loop header, so
        // the continue for a dead pixel still moves p along.
        for (uint32_t j = 0; j < 32 && (bits >> j & 1); j++, p += step) {
            if (!(in >> j & 1))
                continue;
            // The unmasked form can look up the raw byte because the test table was built with the
            // value mask applied to its index. With mask 0x0F, a stored 0x35 gives the same result
            // from entry 0x35 as from entry 0x05.
            const uint8_t v = Masked ? uint8_t(*p & valueMask) : *p;
            if (s->stencilTestTable[SwStencilIndex(s, v)]) {
                out |= 1u << j;
            } else {
                *p = s->stencilFailTable[SwStencilIndex(s, *p)];
                anyDead = true;
            }
        }
        device->spanMask[k] = out;
        alive |= out;
    }
    // The two forms answer different questions: the masked one reports that nothing is left, the
    // unmasked one that some pixel died and the mask now matters.
    if (Masked)
        return alive == 0;
    // The runner looks at done only after an unmasked stage returns true, which is how it tells a
    // wholly dead span from a partly dead one.
    if (anyDead && !alive)
        span.done = 1;
    return anyDead;
}

// Depth test (with the stencil update when Stencil) over 32-pixel groups
// restarting at z + k * dzdx32.
template <bool Masked, bool Stencil> bool SwDepthTest(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpan &span = device->span;
    const __GlSwBuffer *d = SwDepthOf(gc);
    const __GlSwBuffer *s = Stencil ? SwStencilOf(gc) : nullptr;
    if (!d || !device->depthTestSpan || !span.depthAddress)
        return false;
    // Checked before the first pixel, so a missing stencil piece never leaves a span with depth
    // tested and stencil half updated.
    if (Stencil && (!s || !s->stencilDepthFailTable || !s->stencilDepthPassTable || !span.stencilAddress))
        return false;
    uint8_t *dp = span.depthAddress;
    uint8_t *sp = Stencil ? span.stencilAddress : nullptr;
    const uint32_t dstep = d->bytesPerElement, sstep = Stencil ? s->bytesPerElement : 0;
    // Capped at 31 because shifting a 32-bit value by its full width is undefined.
    const uint32_t shift = d->depthShift >= 32 ? 31 : d->depthShift;
    // The step loses its fraction here. With shift 8, a dzdx of 0x180 is 1.5 per pixel but steps
    // by 1, so the value drifts within a group; restarting each group from the unshifted z keeps
    // the error from growing beyond 32 pixels. A negative step becomes a large unsigned number
    // that counts down by wrapping.
    const uint32_t pixelStep = uint32_t(span.dzdx >> shift);
    const uint32_t words = SwSpanWords(span.length);
    bool anyDead = false;
    uint32_t alive = 0;
    uint32_t groupStart = span.z;
    for (uint32_t k = 0; k < words; k++, groupStart = __glSwWrapAdd(groupStart, uint32_t(span.dzdx32))) {
        const uint32_t bits = SwWordBits(span.length, k);
        const uint32_t in = Masked ? device->spanMask[k] & bits : bits;
        uint32_t out = 0;
        uint32_t value = __glSwWrapAdd(__glSwShiftRight(groupStart, d->depthShift), d->depthBias);
        for (uint32_t j = 0; j < 32 && (bits >> j & 1); j++) {
            if (in >> j & 1) {
                const bool pass = device->depthTestSpan(gc, value, dp);
                if (pass)
                    out |= 1u << j;
                else
                    anyDead = true;
                // Only pixels that were live on entry update the stencil, each through the table
                // matching its own depth result.
                if (Stencil)
                    *sp = (pass ? s->stencilDepthPassTable : s->stencilDepthFailTable)[SwStencilIndex(s, *sp)];
            }
            // Value and addresses advance for dead pixels too, or later live pixels would be
            // tested against a neighbour's depth. Without the stencil update sstep is 0, so sp
            // stays null.
            value = __glSwWrapAdd(value, pixelStep);
            dp += dstep;
            sp += sstep;
        }
        device->spanMask[k] = out;
        alive |= out;
    }
    if (Masked)
        return alive == 0;
    if (anyDead && !alive)
        span.done = 1;
    return anyDead;
}

// Applies the depth-pass operation to each live pixel with no depth comparison. It kills nothing,
// so it returns false in both forms and leaves the mask alone.
template <bool Masked> bool SwStencilPass(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpan &span = device->span;
    const __GlSwBuffer *s = SwStencilOf(gc);
    if (!s || !s->stencilDepthPassTable || !span.stencilAddress)
        return false;
    uint8_t *p = span.stencilAddress;
    // Pixel i lives in word i / 32 at bit i % 32: pixel 37 is bit 5 of word 1.
    for (int32_t i = 0; i < span.length; i++, p += s->bytesPerElement)
        if (!Masked || (device->spanMask[i >> 5] >> (i & 31) & 1))
            *p = s->stencilDepthPassTable[SwStencilIndex(s, *p)];
    return false;
}

template <bool Masked> bool SwStipple(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpan &span = device->span;
    const __GlDrawable *drawable = gc->drawDrawable;
    int32_t row = span.y;
    // The pattern row is counted from the opposite edge when the drawable is inverted: at height
    // 64, y = 0 uses row 63, which is pattern row 31.
    if (drawable && drawable->yInverted)
        row = drawable->height - span.y - 1;
    const uint32_t word = device->polygonStipple[uint32_t(row) & 31];
    const uint32_t r = uint32_t(span.x) & 31;
    // Lines the pattern up with window x: at x = 35, r is 3 and pixel 0 takes pattern bit 3. The
    // pattern repeats every 32 pixels, so one rotated word serves the whole span. r = 0 is kept
    // apart because word << 32 is undefined.
    const uint32_t rotated = r ? (word >> r | word << (32 - r)) : word;
    if (!rotated) {
        span.done = 1;
        return true;
    }
    const uint32_t words = SwSpanWords(span.length);
    // Bits beyond the span's end may be set here; the stages that read the mask limit themselves
    // to the span's length.
    for (uint32_t k = 0; k < words; k++)
        device->spanMask[k] = Masked ? device->spanMask[k] & rotated : rotated;
    return !Masked;
}

// The texture coordinates of one unit at the current pixel: 0 for q not
// positive or denormal.
inline void SwProjectUnit(__GlSwSpanUnit &u, const float running[5], bool live)
{
    int32_t bits;
    std::memcpy(&bits, &running[3], sizeof bits);
    // Reading the float's bits as a signed integer rejects negatives, zero and the tiniest values
    // with one comparison: any negative float has the top bit set and reads below zero, while 1.0
    // reads 0x3F800000. What passes is large enough for 1 / q to stay finite. Dead pixels skip the
    // division.
    if (live && bits >= 0x3FFFFF) {
        const float w = 1.0f / running[3];
        u.sq = running[0] * w;
        u.tq = running[1] * w;
        u.rq = running[2] * w;
        u.rho2q = running[4] * w;
    } else {
        u.sq = u.tq = u.rq = u.rho2q = 0.0f;
    }
    u.flag = 0;
}

template <bool Masked> bool SwTexture(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpan &span = device->span;
    const uint32_t units = device->textureUnits & ((1u << kGlSwMaxUnits) - 1);
    // The stepping is done on copies, so the span keeps its start coordinates and only the
    // projected values in span.tex change.
    float running[kGlSwMaxUnits][5];
    for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
        running[u][0] = span.tex[u].s;
        running[u][1] = span.tex[u].t;
        running[u][2] = span.tex[u].r;
        running[u][3] = span.tex[u].q;
        running[u][4] = span.tex[u].rho2;
    }
    for (int32_t i = 0; i < span.length; i++) {
        float *color = device->spanColors + 4 * i;
        float untextured[4];
        // Saved before any unit runs, so each unit gets the shaded colour as well as the colour
        // handed on from the unit before it.
        std::memcpy(untextured, color, sizeof untextured);
        const bool live = !Masked || (device->spanMask[i >> 5] >> (i & 31) & 1);
        for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
            if (!(units >> u & 1))
                continue;
            SwProjectUnit(span.tex[u], running[u], live);
            // Dead pixels step as well, which keeps the coordinates of the next live pixel in
            // place.
            for (int c = 0; c < 5; c++)
                running[u][c] += span.dTex[u][c];
        }
        if (!live)
            continue;
        // A second loop, so the coordinates of every enabled unit are projected before the first
        // texture procedure runs.
        for (uint32_t u = 0; u < kGlSwMaxUnits; u++) {
            if (!(units >> u & 1) || !device->textureProcs[u])
                continue;
            const float stq[3] = {span.tex[u].sq, span.tex[u].tq, span.tex[u].rq};
            device->textureProcs[u](gc, color, untextured, stq, span.tex[u].rho2q, u);
        }
    }
    return false;
}

template <bool Masked> bool SwAlphaTest(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpan &span = device->span;
    // The table is taken from the front left buffer whichever buffer the span is drawn to.
    const __GlSwBuffer *front = gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferFrontLeft] : nullptr;
    if (!front || !front->alphaTestTable || device->alphaTableSize == 0)
        return false;
    const int32_t last = int32_t(device->alphaTableSize > 256 ? 256 : device->alphaTableSize) - 1;
    const uint32_t words = SwSpanWords(span.length);
    bool anyDead = false;
    uint32_t alive = 0;
    for (uint32_t k = 0; k < words; k++) {
        const uint32_t bits = SwWordBits(span.length, k);
        const uint32_t in = Masked ? device->spanMask[k] & bits : bits;
        uint32_t out = 0;
        for (uint32_t j = 0; j < 32 && (bits >> j & 1); j++) {
            if (!(in >> j & 1))
                continue;
            const float alpha = device->spanColors[4 * (k * 32 + j) + 3];
            int32_t index = __glSwFloatToInt(alpha * device->alphaIndexScale);
            // INT32_MIN is treated as a failed conversion. A huge positive alpha must go to the
            // last entry; the clamp below would otherwise send it to entry 0. Anything else, NaN
            // included, takes entry 0.
            if (index == INT32_MIN)
                index = alpha > 0.0f ? last : 0;
            index = index < 0 ? 0 : (index > last ? last : index);
            if (front->alphaTestTable[index])
                out |= 1u << j;
            else
                anyDead = true;
        }
        device->spanMask[k] = out;
        alive |= out;
    }
    if (Masked)
        return alive == 0;
    if (anyDead && !alive)
        span.done = 1;
    return anyDead;
}

// Writes four floats per pixel for the full length, dead pixels included. Flat shading repeats the
// start colour and ignores step.
void SwShadeSet(float *out, const float start[4], const float step[4], int32_t length, bool smooth)
{
    float c[4] = {start[0], start[1], start[2], start[3]};
    for (int32_t i = 0; i < length; i++, out += 4) {
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
        out[3] = c[3];
        if (smooth)
            for (int k = 0; k < 4; k++)
                c[k] += step[k];
    }
}

} // namespace

// Writes its mask afresh instead of combining it with an earlier one, so it has to run before any
// other stage that kills pixels.
bool __glSwClipSpan(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpan &span = device->span;
    const int32_t x0 = gc->raster.clipBox[0], x1 = gc->raster.clipBox[2];
    // 64-bit, so a start near INT32_MAX plus the length cannot wrap round and look inside the box.
    const int64_t end = int64_t(span.x) + span.length;
    if (span.x >= x0 && end <= x1)
        return false;
    if (end <= x0 || span.x >= x1 || span.length <= 0) {
        span.done = 1;
        return true;
    }
    // Pixels over the right edge are cut by shortening the span, which needs no mask.
    if (end > x1)
        span.length = x1 - span.x;
    if (span.x >= x0)
        return false;
    // The left edge is cut by masking instead of moving the start, so depth, colours, texture
    // coordinates and addresses keep their origin. With x = -5 and x0 = 0, cut is 5 and word 0
    // becomes 0xFFFFFFE0; with a cut of 40, word 0 is 0 and word 1 is 0xFFFFFF00.
    const int64_t cut = int64_t(x0) - span.x;
    const uint32_t words = SwSpanWords(span.length);
    for (uint32_t k = 0; k < words; k++) {
        const int64_t first = int64_t(k) * 32;
        uint32_t w;
        if (cut >= first + 32)
            w = 0;
        else if (cut <= first)
            w = 0xFFFFFFFFu;
        else
            w = 0xFFFFFFFFu << uint32_t(cut - first);
        device->spanMask[k] = w;
    }
    return true;
}

bool __glSwStippleSpan(__GlContext *gc)
{
    return SwStipple<false>(gc);
}
bool __glSwStippleMaskedSpan(__GlContext *gc)
{
    return SwStipple<true>(gc);
}
bool __glSwStencilTestSpan(__GlContext *gc)
{
    return SwStencilTest<false>(gc);
}
bool __glSwStencilTestMaskedSpan(__GlContext *gc)
{
    return SwStencilTest<true>(gc);
}
bool __glSwDepthTestSpan(__GlContext *gc)
{
    return SwDepthTest<false, false>(gc);
}
bool __glSwDepthTestMaskedSpan(__GlContext *gc)
{
    return SwDepthTest<true, false>(gc);
}
bool __glSwDepthStencilSpan(__GlContext *gc)
{
    return SwDepthTest<false, true>(gc);
}
bool __glSwDepthStencilMaskedSpan(__GlContext *gc)
{
    return SwDepthTest<true, true>(gc);
}
bool __glSwStencilPassSpan(__GlContext *gc)
{
    return SwStencilPass<false>(gc);
}
bool __glSwStencilPassMaskedSpan(__GlContext *gc)
{
    return SwStencilPass<true>(gc);
}

bool __glSwShadeSmoothSpan(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    const __GlSwSpan &span = device->span;
    SwShadeSet(device->spanColors, span.color[0], span.dColor[0], span.length, true);
    // The secondary array is filled only under separateSpecular, so its contents are stale
    // otherwise.
    if (device->separateSpecular)
        SwShadeSet(device->spanSecondaryColors, span.color[1], span.dColor[1], span.length, true);
    return false;
}
bool __glSwShadeFlatSpan(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    const __GlSwSpan &span = device->span;
    SwShadeSet(device->spanColors, span.color[0], span.dColor[0], span.length, false);
    if (device->separateSpecular)
        SwShadeSet(device->spanSecondaryColors, span.color[1], span.dColor[1], span.length, false);
    return false;
}

// Works on the colours already in spanColors, so shading has to come first.
bool __glSwTextureSpan(__GlContext *gc)
{
    return SwTexture<false>(gc);
}
bool __glSwTextureMaskedSpan(__GlContext *gc)
{
    return SwTexture<true>(gc);
}

bool __glSwAddSecondarySpan(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    const __GlSwBuffer *b = device->drawBuffer;
    if (!b)
        return false;
    // The limits are the draw buffer's channel maxima, so colours are in its units: with redMax
    // 255, 200 + 100 is stored as 255. Alpha is not summed, and only the upper end is clamped.
    const float max[3] = {float(b->redMax), float(b->greenMax), float(b->blueMax)};
    for (int32_t i = 0; i < device->span.length; i++) {
        float *c = device->spanColors + 4 * i;
        const float *s = device->spanSecondaryColors + 4 * i;
        for (int k = 0; k < 3; k++) {
            const float sum = c[k] + s[k];
            c[k] = sum > max[k] ? max[k] : sum;
        }
    }
    return false;
}

// Tests the alpha found in spanColors, so it belongs after the stages that shade and texture.
bool __glSwAlphaTestSpan(__GlContext *gc)
{
    return SwAlphaTest<false>(gc);
}
bool __glSwAlphaTestMaskedSpan(__GlContext *gc)
{
    return SwAlphaTest<true>(gc);
}
