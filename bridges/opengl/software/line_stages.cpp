// The line stages: line stipple, the clip box with its end-point short
// cuts, the stencil test, the depth test in 32-pixel groups (with and
// without the stencil update), the stencil update and the general store.
// Each walks the run itself with the stepping rule; every buffer access is
// bounded to its buffer.
#include <cstring>

#include "software/convert.h"
#include "software/line.h"

namespace
{

inline uint32_t SwLineWords(int32_t length)
{
    return length > 0 ? uint32_t(length - 1) / 32 + 1 : 0;
}
// Bits of word k that belong to the run: length 40 gives all ones for word 0 and 0xFF for word 1.
// Full words are handled apart because a shift by 32 is undefined.
inline uint32_t SwLineWordBits(int32_t length, uint32_t k)
{
    const int32_t left = length - int32_t(k * 32);
    return left >= 32 ? 0xFFFFFFFFu : (left <= 0 ? 0u : (1u << left) - 1u);
}
inline bool SwLineAlive(const __GlSwDevice *d, int32_t i)
{
    return d->spanMask[i >> 5] >> (i & 31) & 1;
}

__GlSwBuffer *SwLineDepthOf(__GlContext *gc)
{
    return gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferDepth] : nullptr;
}
__GlSwBuffer *SwLineStencilOf(__GlContext *gc)
{
    return gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferStencil] : nullptr;
}
inline uint8_t *SwLineStencilAt(const __GlSwBuffer *s, int32_t x, int32_t y)
{
    return __glSwElementAddress(s, x, y) + s->stencilBitOffset / 8;
}
// The mask wraps the value into the table, which works for table sizes that are powers of two: 256
// entries keep the low 8 bits. A size of 0 gives index 0.
inline uint32_t SwLineStencilIndex(const __GlSwBuffer *s, uint32_t v)
{
    return s->stencilValues ? v & (s->stencilValues - 1) : 0;
}
// The upper edges are exclusive. The coordinates are 64-bit so that far end points can be checked
// without overflow.
inline bool SwInBox(const int32_t *box, int64_t x, int64_t y)
{
    return x >= box[0] && x < box[2] && y >= box[1] && y < box[3];
}

// The result of a stage that tested every pixel (unmasked) or the live
// ones (masked), from what died and what is left.
inline bool SwLineResult(__GlSwSpan &span, bool masked, bool anyDead, uint32_t alive)
{
    if (masked)
        return alive == 0;
    // anyDead is needed as well, because an empty run has no live pixels and yet nothing died in
    // it.
    if (anyDead && !alive)
        span.done = 1;
    return anyDead;
}

// A per-pixel test over the run: test(x, y, i) returns whether pixel i
// lives. Unmasked forms test every pixel, masked forms the live ones; both
// write the mask.
template <bool Masked, typename Test> bool SwLineTestEach(__GlContext *gc, Test test)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwSpan &span = d->span;
    __GlSwLineWalk walk(d->line);
    const uint32_t words = SwLineWords(span.length);
    bool anyDead = false;
    uint32_t alive = 0;
    int32_t i = 0;
    for (uint32_t k = 0; k < words; k++) {
        const uint32_t bits = SwLineWordBits(span.length, k);
        const uint32_t in = Masked ? d->spanMask[k] & bits : bits;
        uint32_t out = 0;
        // The walk steps over dead pixels too, since each position depends on all steps before it.
        // Bits past the end of the run are written as 0.
        for (uint32_t j = 0; j < 32 && (bits >> j & 1); j++, i++, walk.Next()) {
            if (!(in >> j & 1))
                continue;
            if (test(walk.x, walk.y, i))
                out |= 1u << j;
            else
                anyDead = true;
        }
        d->spanMask[k] = out;
        alive |= out;
    }
    return SwLineResult(span, Masked, anyDead, alive);
}

template <bool Masked> bool SwLineClip(__GlContext *gc)
{
    const int32_t *box = gc->raster.clipBox;
    return SwLineTestEach<Masked>(gc, [box](int32_t x, int32_t y, int32_t) { return SwInBox(box, x, y); });
}

template <bool Masked> bool SwLineStencil(__GlContext *gc)
{
    const __GlSwBuffer *s = SwLineStencilOf(gc);
    // Without a buffer or its tables the stage lets everything through: false means "nothing died"
    // in the unmasked form and "something may be left" in the masked one.
    if (!s || !s->stencilTestTable || !s->stencilFailTable)
        return false;
    const uint32_t valueMask = gc->fragment.stencil.front.valueMask;
    return SwLineTestEach<Masked>(gc, [s, valueMask](int32_t x, int32_t y, int32_t) {
        // Outside the stencil buffer: not tested, not changed, alive.
        if (!__glSwPixelInside(s, x, y))
            return true;
        uint8_t *p = SwLineStencilAt(s, x, y);
        // The test looks up the value after valueMask, while the fail table is indexed with the
        // whole stored value, so the bits left out of the comparison still reach the update.
        if (s->stencilTestTable[SwLineStencilIndex(s, *p & valueMask)])
            return true;
        *p = s->stencilFailTable[SwLineStencilIndex(s, *p)];
        return false;
    });
}

// Depth in 32-pixel groups: each group starts from z + k * dzdx32 and adds
// dzdx >> shift per pixel. With Stencil the stencil byte takes the pass or
// the fail entry; without, pixels outside the clip box fail untested.
template <bool Masked, bool Stencil> bool SwLineDepth(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwSpan &span = d->span;
    const __GlSwBuffer *depth = SwLineDepthOf(gc);
    const __GlSwBuffer *s = Stencil ? SwLineStencilOf(gc) : nullptr;
    if (!depth || !d->depthTestSpan)
        return false;
    if (Stencil && (!s || !s->stencilDepthPassTable || !s->stencilDepthFailTable))
        return false;
    const int32_t *box = gc->raster.clipBox;
    // A shift of 32 or more would be undefined, so the step uses 31 at most. dzdx is signed, so
    // negative steps keep their sign.
    const uint32_t shift = depth->depthShift >= 32 ? 31 : depth->depthShift;
    const uint32_t pixelStep = uint32_t(span.dzdx >> shift);
    return SwLineTestEach<Masked>(gc, [&](int32_t x, int32_t y, int32_t i) {
        // Starting each group afresh keeps the truncation of the pixel step from building up. With
        // z = 0, no bias, dzdx = 384 and shift 8, the pixel step is 1, so pixel 31 has 31; pixel
        // 32 starts from 12288 >> 8 = 48.
        const uint32_t group = __glSwWrapAdd(span.z, uint32_t(i / 32) * uint32_t(span.dzdx32));
        const uint32_t value = __glSwWrapAdd(__glSwShiftRight(group, depth->depthShift), depth->depthBias);
        const uint32_t v = __glSwWrapAdd(value, uint32_t(i & 31) * pixelStep);
        if (!Stencil && !SwInBox(box, x, y))
            return false;
        // Outside the depth buffer the pixel dies before the stencil is touched.
        if (!__glSwPixelInside(depth, x, y))
            return false;
        const bool pass = d->depthTestSpan(gc, v, __glSwElementAddress(depth, x, y));
        if (Stencil && __glSwPixelInside(s, x, y)) {
            uint8_t *p = SwLineStencilAt(s, x, y);
            *p = (pass ? s->stencilDepthPassTable : s->stencilDepthFailTable)[SwLineStencilIndex(s, *p)];
        }
        return pass;
    });
}

// Used when stencil is on without a depth test: each pixel still alive takes the depth-pass entry.
// No pixel dies here, so the result is always false and the run stays in the list it is in.
template <bool Masked> bool SwLineStencilUpdate(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const __GlSwBuffer *s = SwLineStencilOf(gc);
    if (!s || !s->stencilDepthPassTable)
        return false;
    __GlSwLineWalk walk(d->line);
    for (int32_t i = 0; i < d->span.length; i++, walk.Next())
        if ((!Masked || SwLineAlive(d, i)) && __glSwPixelInside(s, walk.x, walk.y)) {
            uint8_t *p = SwLineStencilAt(s, walk.x, walk.y);
            *p = s->stencilDepthPassTable[SwLineStencilIndex(s, *p)];
        }
    return false;
}

template <bool Masked> bool SwLineStoreEach(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    // The target is the span's colour buffer and not the device's draw buffer, so that
    // SwBothBuffers can point the same stage at front and back in turn.
    __GlSwBuffer *b = d->span.colorBuffer;
    if (!b || !b->fragmentStore)
        return false;
    __GlSwLineWalk walk(d->line);
    for (int32_t i = 0; i < d->span.length; i++, walk.Next()) {
        if (Masked && !SwLineAlive(d, i))
            continue;
        __GlSwFragment f = {walk.x, walk.y, 0, {}};
        // Colours are stored for each pixel of the run, dead ones included, so they are indexed by
        // i and not by a count of live pixels.
        std::memcpy(f.color, d->spanColors + 4 * i, sizeof f.color);
        b->fragmentStore(gc, b, &f);
    }
    return false;
}

} // namespace

// Counts the big steps among the next steps without walking them. With fraction 0.75 and step 0.5,
// four steps reach 2.75, so two are big.
uint32_t __glSwLineBigSteps(uint32_t steps, uint32_t fraction, int32_t fractionStep)
{
    uint64_t f = fraction & 0x7FFFFFFFu, step = uint32_t(fractionStep);
    if (fractionStep < 0) {
        // A falling fraction is mirrored so that borrows are counted as carries: fraction 0.25
        // with step -0.5 becomes about 0.75 + 0.5, which gives one big step. The 64-bit negation
        // also copes with the smallest int32_t.
        f = 0x7FFFFFFFu - f;
        step = uint32_t(-int64_t(fractionStep)) & 0xFFFFFFFFu;
    }
    // A step of 2^31 and more (the 45-degree 0x80000000) is a big step
    // every pixel, as the wrapping sum makes it.
    if (step >= 0x80000000u)
        return steps;
    return uint32_t((uint64_t(steps) * step + f) >> 31);
}

// Writes the mask from the 16-bit pattern, lowest bit first, each bit lasting factor pixels.
// Pattern 0x00FF with factor 2 gives 16 live pixels and then 16 dead ones, a mask word of
// 0x0000FFFF.
bool __glSwLineStipple(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    __GlSwSpan &span = d->span;
    const uint32_t pattern = gc->lineStipplePattern & 0xFFFF;
    int32_t factor = int16_t(gc->raster.line.stippleRepeat & 0xFFFF);
    factor = factor < 1 ? 1 : (factor > 255 ? 255 : factor);
    uint32_t bit = l.lineStippleBit & 15, repeat = l.lineStippleRepeat;
    const uint32_t words = SwLineWords(span.length);
    bool anyDead = false;
    uint32_t alive = 0;
    for (uint32_t k = 0; k < words; k++) {
        const uint32_t bits = SwLineWordBits(span.length, k);
        uint32_t out = 0;
        for (uint32_t j = 0; j < 32 && (bits >> j & 1); j++) {
            if (pattern >> bit & 1)
                out |= 1u << j;
            else
                anyDead = true;
            if (++repeat >= uint32_t(factor)) {
                repeat = 0;
                bit = (bit + 1) & 15;
            }
        }
        d->spanMask[k] = out;
        alive |= out;
    }
    // Stored even when every pixel died, so that the next piece or the next line goes on at the
    // right place in the pattern.
    l.lineStippleBit = bit;
    l.lineStippleRepeat = repeat;
    if (anyDead && !alive)
        span.done = 1;
    return anyDead;
}

bool __glSwLineClipBox(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const __GlSwLine &l = d->line;
    const int32_t *box = gc->raster.clipBox;
    const int64_t n1 = int64_t(d->span.length) - 1;
    // The walk moves one way only on each axis, so a run whose first and last pixels are in the
    // box lies wholly inside. The first check takes every step as big, the farthest the run could
    // get.
    if (n1 >= 0 && SwInBox(box, l.lineX, l.lineY)) {
        if (SwInBox(box, l.lineX + n1 * l.lineBigStepX, l.lineY + n1 * l.lineBigStepY))
            return false;
        // The exact end, for runs the rough check refused. From row 5 with slope 0.25, fraction 0
        // and nine steps, the rough end is row 14, but only two steps are big, so the true end is
        // row 7.
        const int64_t c = __glSwLineBigSteps(uint32_t(n1), l.lineFraction, l.lineFractionStep);
        const int64_t x = l.lineX + (n1 - c) * l.lineLittleStepX + c * l.lineBigStepX;
        const int64_t y = l.lineY + (n1 - c) * l.lineLittleStepY + c * l.lineBigStepY;
        if (SwInBox(box, x, y))
            return false;
    }
    // This rewrites the mask, and true tells the runner to use it from here on. If no pixel is
    // left, done is set as well.
    SwLineClip<false>(gc);
    return true;
}
// There is no end-point short cut here: the mask handed in is narrowed pixel by pixel, and true
// means that nothing is left.
bool __glSwLineClipBoxMasked(__GlContext *gc)
{
    return SwLineClip<true>(gc);
}
bool __glSwLineStencilTest(__GlContext *gc)
{
    return SwLineStencil<false>(gc);
}
bool __glSwLineStencilTestMasked(__GlContext *gc)
{
    return SwLineStencil<true>(gc);
}
bool __glSwLineDepthTest(__GlContext *gc)
{
    return SwLineDepth<false, false>(gc);
}
bool __glSwLineDepthTestMasked(__GlContext *gc)
{
    return SwLineDepth<true, false>(gc);
}
bool __glSwLineDepthStencil(__GlContext *gc)
{
    return SwLineDepth<false, true>(gc);
}
bool __glSwLineDepthStencilMasked(__GlContext *gc)
{
    return SwLineDepth<true, true>(gc);
}
bool __glSwLineStencilPass(__GlContext *gc)
{
    return SwLineStencilUpdate<false>(gc);
}
bool __glSwLineStencilPassMasked(__GlContext *gc)
{
    return SwLineStencilUpdate<true>(gc);
}
bool __glSwLineStore(__GlContext *gc)
{
    return SwLineStoreEach<false>(gc);
}
// Skips the dead pixels but still walks over them. It returns false like the plain store, so a
// stage after it would still run.
bool __glSwLineStoreMasked(__GlContext *gc)
{
    return SwLineStoreEach<true>(gc);
}
