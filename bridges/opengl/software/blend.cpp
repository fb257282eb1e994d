// Blending: the picker, the source and destination terms of each factor,
// the equations, the generic and separate blends, the four shortcuts, the
// per-fragment entry that fetches the destination only when it is read, the
// span fetch and the ordered-dither table of the pixel path.
#include <algorithm>

#include "context/gl_enums.h"
#include "software/device.h"

const uint32_t __glSwDitherTable[16] = {0, 136, 34, 170, 204, 68, 238, 102, 51, 187, 17, 153, 255, 119, 221, 85};

namespace
{

// Channel maxima and reciprocals of the front colour buffer.
struct SwScales {
    // Colours in this file run from 0 to max, while blend factors run from 0 to 1. Multiplying by
    // inv takes a channel to the factor range, and multiplying by max takes it back.
    float max[4], inv[4];
};
// Falls back to the device's own scales when there is no drawable or no front left buffer. The
// blend procedures call it for each fragment, so it follows the current drawable.
SwScales SwFrontScales(const __GlContext *gc)
{
    SwScales s = {};
    const __GlSwBuffer *front = gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferFrontLeft] : nullptr;
    if (front) {
        const float max[4] = {front->redScale, front->greenScale, front->blueScale, front->alphaScale};
        const float inv[4] = {front->redInvScale, front->greenInvScale, front->blueInvScale, front->alphaInvScale};
        std::copy(max, max + 4, s.max);
        std::copy(inv, inv + 4, s.inv);
        return s;
    }
    const __GlSwDevice *d = gc->swDevice;
    const float max[4] = {d->redScale, d->greenScale, d->blueScale, d->alphaScale};
    for (int c = 0; c < 4; c++) {
        s.max[c] = max[c];
        // A channel with a zero maximum gets a zero reciprocal, so no infinity enters the factors.
        s.inv[c] = max[c] != 0.0f ? 1.0f / max[c] : 0.0f;
    }
    return s;
}

// Minimum and maximum compare the unweighted colours, so callers use this test to bypass the
// factors.
bool SwMinMax(uint32_t equation)
{
    return equation == gl::GL_MIN || equation == gl::GL_MAX;
}

// Source terms (into out).
void SwSrcZero(__GlContext *, const float *, const float *, float out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0.0f;
}
void SwSrcOne(__GlContext *, const float *s, const float *, float out[4])
{
    std::copy(s, s + 4, out);
}
// Kind is a template argument, so each factor becomes its own procedure that fits the blendSrcTerm
// pointer. Only the factor is normalised and the result stays in channel units: with a maximum of
// 255, alpha 127.5 gives 0.5 and a channel of 200 becomes 100. Kinds 2 to 5 and 10 read d, so they
// need a fetched destination.
template <int Kind> void SwSrcScaled(__GlContext *gc, const float *s, const float *d, float out[4])
{
    const SwScales k = SwFrontScales(gc);
    const float *c = gc->swDevice->blendColor;
    float f[4];
    for (int i = 0; i < 4; i++) {
        switch (Kind) {
        case 0: f[i] = s[3] * k.inv[3]; break;                     // GL_SRC_ALPHA
        case 1: f[i] = 1.0f - s[3] * k.inv[3]; break;              // GL_ONE_MINUS_SRC_ALPHA
        case 2: f[i] = d[3] * k.inv[3]; break;                     // GL_DST_ALPHA
        case 3: f[i] = 1.0f - d[3] * k.inv[3]; break;              // GL_ONE_MINUS_DST_ALPHA
        case 4: f[i] = d[i] * k.inv[i]; break;                     // GL_DST_COLOR
        case 5: f[i] = 1.0f - d[i] * k.inv[i]; break;              // GL_ONE_MINUS_DST_COLOR
        case 6: f[i] = c[i]; break;                                // GL_CONSTANT_COLOR
        case 7: f[i] = 1.0f - c[i]; break;                         // GL_ONE_MINUS_CONSTANT_COLOR
        case 8: f[i] = gc->fragment.blendColor[3]; break;          // GL_CONSTANT_ALPHA
        case 9: f[i] = 1.0f - gc->fragment.blendColor[3]; break;   // GL_ONE_MINUS_CONSTANT_ALPHA
        // Source alpha 0.5 and destination alpha 0.75 give min(0.5, 0.25) = 0.25.
        default: f[i] = std::min(s[3] * k.inv[3], 1.0f - d[3] * k.inv[3]); break; // saturate
        }
        out[i] = s[i] * f[i];
    }
    // GL defines the saturate factor as 1 for alpha, so the scaled value from the loop is
    // replaced.
    if (Kind == 10)
        out[3] = s[3];
}

// Destination terms: weight D and combine into out through the equation.
template <int Kind> void SwDstScaled(__GlContext *gc, const float *s, const float *d, float out[4])
{
    __GlSwDevice *device = gc->swDevice;
    // The equation gets the raw s and d here and overwrites what the source term left in out.
    if (SwMinMax(gc->fragment.blendEquationRgb)) {
        device->blendEquation(gc, s, d, out);
        return;
    }
    const SwScales k = SwFrontScales(gc);
    const float *c = device->blendColor;
    float term[4];
    for (int i = 0; i < 4; i++) {
        float f;
        switch (Kind) {
        case 0: f = 0.0f; break;                                  // GL_ZERO
        case 1: f = 1.0f; break;                                  // GL_ONE
        case 2: f = s[i] * k.inv[i]; break;                       // GL_SRC_COLOR
        case 3: f = 1.0f - s[i] * k.inv[i]; break;                // GL_ONE_MINUS_SRC_COLOR
        case 4: f = s[3] * k.inv[3]; break;                       // GL_SRC_ALPHA
        case 5: f = 1.0f - s[3] * k.inv[3]; break;                // GL_ONE_MINUS_SRC_ALPHA
        case 6: f = d[3] * k.inv[3]; break;                       // GL_DST_ALPHA
        case 7: f = 1.0f - d[3] * k.inv[3]; break;                // GL_ONE_MINUS_DST_ALPHA
        case 8: f = c[i]; break;                                  // GL_CONSTANT_COLOR
        case 9: f = 1.0f - c[i]; break;                           // GL_ONE_MINUS_CONSTANT_COLOR
        case 10: f = gc->fragment.blendColor[3]; break;           // GL_CONSTANT_ALPHA
        default: f = 1.0f - gc->fragment.blendColor[3]; break;    // GL_ONE_MINUS_CONSTANT_ALPHA
        }
        // For GL_ZERO the destination is not touched at all. This matters because
        // __glSwBlendFragmentNoDest passes a null d, and this is the destination term in use then.
        term[i] = Kind == 0 ? 0.0f : d[i] * f;
    }
    // out already holds the weighted source at this point, and the equation combines term into it.
    device->blendEquation(gc, s, term, out);
}

// The additive and subtractive equations take the source from out rather than from their second
// parameter, so the weighted source has to be in out before the call.
void SwEqAdd(__GlContext *, const float *, const float *b, float out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = out[i] + b[i];
}
void SwEqSub(__GlContext *, const float *, const float *b, float out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = out[i] - b[i];
}
// Destination minus source: with 50 in out and 80 in b the result is 30.
void SwEqRevSub(__GlContext *, const float *, const float *b, float out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = b[i] - out[i];
}
// Unlike the sums, this reads both operands from its arguments and ignores the earlier content of
// out.
void SwEqMin(__GlContext *, const float *a, const float *b, float out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = std::min(a[i], b[i]);
}
void SwEqMax(__GlContext *, const float *a, const float *b, float out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = std::max(a[i], b[i]);
}

// Stands in for the blend when blending is disabled. It ignores the destination, which may be
// null.
void SwBlendNothing(__GlContext *, const float s[4], const float *, float out[4])
{
    std::copy(s, s + 4, out);
}

// The order is fixed: the source term fills out, then the destination term combines with it. out
// must be a separate array from s and d, because the second step may still read them after out has
// been written.
void __glSwBlendGenericNoClamp(__GlContext *gc, const float s[4], const float *d, float out[4])
{
    __GlSwDevice *device = gc->swDevice;
    device->blendSrcTerm(gc, s, d, out);
    device->blendDstTerm(gc, s, d, out);
}

// Caps each channel at its maximum after the blend: 200 + 100 against a maximum of 255 gives 255.
void __glSwBlendGeneric(__GlContext *gc, const float s[4], const float *d, float out[4])
{
    __glSwBlendGenericNoClamp(gc, s, d, out);
    const SwScales k = SwFrontScales(gc);
    for (int i = 0; i < 4; i++)
        out[i] = std::min(out[i], k.max[i]);
}

// Works on normalised colours, so s and d must already be in factor units. For the alpha channel a
// colour factor means its alpha counterpart, for example GL_SRC_COLOR yields source alpha, and
// saturate is 1. GL_ZERO and unknown factors both reach the default and give 0.
float SwSeparateFactor(uint32_t factor, int i, const float *s, const float *d, const float *c, bool alpha)
{
    const float sa = s[3], da = d[3], ca = c[3];
    if (alpha) {
        switch (factor) {
        case gl::GL_ONE:
        case gl::GL_SRC_ALPHA_SATURATE: return 1.0f;
        case gl::GL_SRC_COLOR:
        case gl::GL_SRC_ALPHA: return sa;
        case gl::GL_ONE_MINUS_SRC_COLOR:
        case gl::GL_ONE_MINUS_SRC_ALPHA: return 1.0f - sa;
        case gl::GL_DST_ALPHA:
        case gl::GL_DST_COLOR: return da;
        case gl::GL_ONE_MINUS_DST_ALPHA:
        case gl::GL_ONE_MINUS_DST_COLOR: return 1.0f - da;
        case gl::GL_CONSTANT_COLOR:
        case gl::GL_CONSTANT_ALPHA: return ca;
        case gl::GL_ONE_MINUS_CONSTANT_COLOR:
        case gl::GL_ONE_MINUS_CONSTANT_ALPHA: return 1.0f - ca;
        default: return 0.0f;
        }
    }
    switch (factor) {
    case gl::GL_ONE: return 1.0f;
    case gl::GL_SRC_COLOR: return s[i];
    case gl::GL_ONE_MINUS_SRC_COLOR: return 1.0f - s[i];
    case gl::GL_SRC_ALPHA: return sa;
    case gl::GL_ONE_MINUS_SRC_ALPHA: return 1.0f - sa;
    case gl::GL_DST_ALPHA: return da;
    case gl::GL_ONE_MINUS_DST_ALPHA: return 1.0f - da;
    case gl::GL_DST_COLOR: return d[i];
    case gl::GL_ONE_MINUS_DST_COLOR: return 1.0f - d[i];
    case gl::GL_SRC_ALPHA_SATURATE: return std::min(sa, 1.0f - da);
    case gl::GL_CONSTANT_COLOR: return c[i];
    case gl::GL_ONE_MINUS_CONSTANT_COLOR: return 1.0f - c[i];
    case gl::GL_CONSTANT_ALPHA: return ca;
    case gl::GL_ONE_MINUS_CONSTANT_ALPHA: return 1.0f - ca;
    default: return 0.0f;
    }
}

// Normalises both colours, weights each channel with the RGB or the alpha factor, combines them,
// then clamps and scales back to channel units. Unlike the generic blend it does not use
// blendSrcTerm or blendDstTerm, but it does need blendEquation to be set.
void __glSwBlendSeparate(__GlContext *gc, const float S[4], const float *D, float out[4])
{
    __GlSwDevice *device = gc->swDevice;
    const SwScales k = SwFrontScales(gc);
    const __GlFragmentState &fs = gc->fragment;
    const float zero[4] = {};
    // A null destination counts as all zeros.
    const float *Dv = D ? D : zero;
    float s[4], d[4], src[4], dst[4];
    for (int i = 0; i < 4; i++) {
        s[i] = S[i] * k.inv[i];
        d[i] = Dv[i] * k.inv[i];
    }
    const float *c = device->blendColor;
    for (int i = 0; i < 4; i++) {
        const bool alpha = i == 3;
        src[i] = s[i] * SwSeparateFactor(alpha ? fs.blendSrcAlpha : fs.blendSrcRgb, i, s, d, c, alpha);
        dst[i] = d[i] * SwSeparateFactor(alpha ? fs.blendDstAlpha : fs.blendDstRgb, i, s, d, c, alpha);
    }
    // Minimum and maximum get the normalised but unweighted colours.
    if (SwMinMax(fs.blendEquationRgb)) {
        device->blendEquation(gc, s, d, out);
    } else {
        // The sum equations read the source from out, so it has to be placed there first.
        std::copy(src, src + 4, out);
        device->blendEquation(gc, src, dst, out);
    }
    for (int i = 0; i < 4; i++) {
        float v = out[i];
        // The comparison order also sends a NaN to 0, since v > 0 is false for it. A sum of 0.75 +
        // 0.5 = 1.25 becomes 1 and then the channel maximum, and a negative difference becomes 0.
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        out[i] = std::min(v * k.max[i], k.max[i]);
    }
}

// Gives the same number as inv[3] of SwFrontScales, but with a front buffer it reads one field
// instead of filling the whole structure.
float SwSourceAlphaFactor(__GlContext *gc, const float s[4])
{
    const __GlSwBuffer *front = gc->drawDrawable ? gc->drawDrawable->swBuffers[kGlBufferFrontLeft] : nullptr;
    if (front)
        return s[3] * front->alphaInvScale;
    return s[3] * SwFrontScales(gc).inv[3];
}

// The destination parameter is unnamed because it is null here: the picker pairs this shortcut
// with the entry that fetches nothing.
void __glSwBlendSrcAlphaZero(__GlContext *gc, const float s[4], const float *, float out[4])
{
    const float f = SwSourceAlphaFactor(gc, s);
    for (int i = 0; i < 4; i++)
        out[i] = s[i] * f;
}
// The destination is added at full weight, so the sum can pass the maximum and needs the cap.
// Source 200 at alpha 0.5 over 180 gives 100 + 180 = 280, stored as 255.
void __glSwBlendSrcAlphaOne(__GlContext *gc, const float s[4], const float *d, float out[4])
{
    const SwScales k = SwFrontScales(gc);
    const float f = s[3] * k.inv[3];
    for (int i = 0; i < 4; i++)
        out[i] = std::min(s[i] * f + d[i], k.max[i]);
}
// The weights add up to 1, so with alpha in range the result lies between the two colours and
// needs no clamp. Source 200 over 100 at alpha 0.25 gives 50 + 75 = 125.
void __glSwBlendSrcAlphaInvSrcAlpha(__GlContext *gc, const float s[4], const float *d, float out[4])
{
    const float f = SwSourceAlphaFactor(gc, s);
    for (int i = 0; i < 4; i++)
        out[i] = s[i] * f + d[i] * (1.0f - f);
}
// The same average with the weights exchanged: 200 over 100 at alpha 0.25 gives 150 + 25 = 175.
void __glSwBlendInvSrcAlphaSrcAlpha(__GlContext *gc, const float s[4], const float *d, float out[4])
{
    const float f = SwSourceAlphaFactor(gc, s);
    for (int i = 0; i < 4; i++)
        out[i] = s[i] * (1.0f - f) + d[i] * f;
}

// The template numbers must match the case labels in SwSrcScaled. GL_SRC_COLOR and
// GL_ONE_MINUS_SRC_COLOR have no procedure and return null, which __glSwPickBlendProc answers with
// the separate blend.
__GlSwBlendTermProc SwSrcTermOf(uint32_t factor)
{
    switch (factor) {
    case gl::GL_ZERO: return SwSrcZero;
    case gl::GL_ONE: return SwSrcOne;
    case gl::GL_SRC_ALPHA: return SwSrcScaled<0>;
    case gl::GL_ONE_MINUS_SRC_ALPHA: return SwSrcScaled<1>;
    case gl::GL_DST_ALPHA: return SwSrcScaled<2>;
    case gl::GL_ONE_MINUS_DST_ALPHA: return SwSrcScaled<3>;
    case gl::GL_DST_COLOR: return SwSrcScaled<4>;
    case gl::GL_ONE_MINUS_DST_COLOR: return SwSrcScaled<5>;
    case gl::GL_CONSTANT_COLOR: return SwSrcScaled<6>;
    case gl::GL_ONE_MINUS_CONSTANT_COLOR: return SwSrcScaled<7>;
    case gl::GL_CONSTANT_ALPHA: return SwSrcScaled<8>;
    case gl::GL_ONE_MINUS_CONSTANT_ALPHA: return SwSrcScaled<9>;
    case gl::GL_SRC_ALPHA_SATURATE: return SwSrcScaled<10>;
    default: return nullptr;
    }
}

// The numbering is not that of the source terms: 0 is GL_ZERO here and GL_SRC_ALPHA there.
// GL_DST_COLOR, its complement and GL_SRC_ALPHA_SATURATE return null.
__GlSwBlendTermProc SwDstTermOf(uint32_t factor)
{
    switch (factor) {
    case gl::GL_ZERO: return SwDstScaled<0>;
    case gl::GL_ONE: return SwDstScaled<1>;
    case gl::GL_SRC_COLOR: return SwDstScaled<2>;
    case gl::GL_ONE_MINUS_SRC_COLOR: return SwDstScaled<3>;
    case gl::GL_SRC_ALPHA: return SwDstScaled<4>;
    case gl::GL_ONE_MINUS_SRC_ALPHA: return SwDstScaled<5>;
    case gl::GL_DST_ALPHA: return SwDstScaled<6>;
    case gl::GL_ONE_MINUS_DST_ALPHA: return SwDstScaled<7>;
    case gl::GL_CONSTANT_COLOR: return SwDstScaled<8>;
    case gl::GL_ONE_MINUS_CONSTANT_COLOR: return SwDstScaled<9>;
    case gl::GL_CONSTANT_ALPHA: return SwDstScaled<10>;
    case gl::GL_ONE_MINUS_CONSTANT_ALPHA: return SwDstScaled<11>;
    default: return nullptr;
    }
}

// An unknown equation leaves the earlier choice in place, and addition is the fallback when there
// is none, so the pointer is not null afterwards.
void SwPickEquation(__GlSwDevice *device, uint32_t equation)
{
    switch (equation) {
    case gl::GL_FUNC_ADD: device->blendEquation = SwEqAdd; break;
    case gl::GL_FUNC_SUBTRACT: device->blendEquation = SwEqSub; break;
    case gl::GL_FUNC_REVERSE_SUBTRACT: device->blendEquation = SwEqRevSub; break;
    case gl::GL_MIN: device->blendEquation = SwEqMin; break;
    case gl::GL_MAX: device->blendEquation = SwEqMax; break;
    default: break;
    }
    if (!device->blendEquation)
        device->blendEquation = SwEqAdd;
}

} // namespace

// The destination stays all zeros when the buffer is absent or has no reader, so blendColors gets
// a valid array in either case.
void __glSwBlendFragmentWithDest(__GlContext *gc, __GlSwBuffer *buffer, const __GlSwFragment *f, float out[4])
{
    float dest[4] = {};
    if (buffer && buffer->readPixel[0])
        buffer->readPixel[0](gc, buffer, f->x, f->y, dest);
    gc->swDevice->blendColors(gc, f->color, dest, out);
}

// Passes a null destination, so it may be paired only with blend procedures that do not read one.
// The readsDest test in __glSwPickBlendProc keeps that rule.
void __glSwBlendFragmentNoDest(__GlContext *gc, __GlSwBuffer *, const __GlSwFragment *f, float out[4])
{
    gc->swDevice->blendColors(gc, f->color, nullptr, out);
}

// Turns the blend state into procedure pointers on the device: blendFragment decides whether the
// destination is fetched, and blendColors does the arithmetic. The choice is stored, so it must be
// made again after a change to the factors, the equation or the enable.
void __glSwPickBlendProc(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return;
    const __GlFragmentState &fs = gc->fragment;
    const uint32_t src = fs.blendSrcRgb, dst = fs.blendDstRgb, eq = fs.blendEquationRgb;
    const bool enabled = gc->enables.blendEnable[0] != 0;
    __GlSwBlendTermProc srcTerm = SwSrcTermOf(src), dstTerm = SwDstTermOf(dst);
    // Separate factors, and the pairs no term procedure covers, go through
    // the separate formula, which gives GL's meaning for every factor.
    if (src != fs.blendSrcAlpha || dst != fs.blendDstAlpha || (enabled && (!srcTerm || !dstTerm))) {
        device->blendFragment = __glSwBlendFragmentWithDest;
        device->blendColors = enabled ? __glSwBlendSeparate : SwBlendNothing;
        // The term pointers get a zero fallback so that they are not left null, even though the
        // separate formula does not call them.
        device->blendSrcTerm = srcTerm ? srcTerm : SwSrcZero;
        device->blendDstTerm = dstTerm ? dstTerm : SwDstScaled<0>;
        SwPickEquation(device, eq);
        return;
    }
    // Minimum and maximum need the destination even when its factor is GL_ZERO. With addition,
    // GL_ONE with GL_ZERO skips the fetch, while GL_DST_COLOR with GL_ZERO needs it for the source
    // factor. A new factor that reads the destination must be added here, or its procedure is
    // handed a null pointer.
    const bool readsDest = SwMinMax(eq) || dst != gl::GL_ZERO || src == gl::GL_DST_COLOR ||
                           src == gl::GL_ONE_MINUS_DST_COLOR || src == gl::GL_DST_ALPHA ||
                           src == gl::GL_ONE_MINUS_DST_ALPHA || src == gl::GL_SRC_ALPHA_SATURATE;
    device->blendFragment = readsDest ? __glSwBlendFragmentWithDest : __glSwBlendFragmentNoDest;
    device->blendSrcTerm = srcTerm ? srcTerm : SwSrcZero;
    device->blendDstTerm = dstTerm ? dstTerm : SwDstScaled<0>;
    SwPickEquation(device, eq);
    if (!enabled) {
        device->blendColors = SwBlendNothing;
        return;
    }
    // The shortcuts have the addition written into them, so they stand only for GL_FUNC_ADD.
    if (eq == gl::GL_FUNC_ADD && src == gl::GL_SRC_ALPHA) {
        if (dst == gl::GL_ZERO) {
            device->blendColors = __glSwBlendSrcAlphaZero;
            return;
        }
        if (dst == gl::GL_ONE) {
            device->blendColors = __glSwBlendSrcAlphaOne;
            return;
        }
        if (dst == gl::GL_ONE_MINUS_SRC_ALPHA) {
            device->blendColors = __glSwBlendSrcAlphaInvSrcAlpha;
            return;
        }
    }
    if (eq == gl::GL_FUNC_ADD && src == gl::GL_ONE_MINUS_SRC_ALPHA && dst == gl::GL_SRC_ALPHA) {
        device->blendColors = __glSwBlendInvSrcAlphaSrcAlpha;
        return;
    }
    // Several of these pairs cannot exceed the maximum with colours in range. With GL_ZERO on one
    // side a single term remains, weighted by at most 1, and destination alpha with its complement
    // is an average. Source 0.8 with GL_ONE over 0.5 with GL_ONE_MINUS_SRC_COLOR gives 0.8 + 0.5 *
    // 0.2 = 0.9.
    const bool noClamp = dst == gl::GL_ONE_MINUS_SRC_COLOR || dst == gl::GL_ZERO || src == gl::GL_ONE_MINUS_DST_ALPHA ||
                         src == gl::GL_ZERO || (src == gl::GL_DST_ALPHA && dst == gl::GL_ONE_MINUS_DST_ALPHA);
    device->blendColors = noClamp ? __glSwBlendGenericNoClamp : __glSwBlendGeneric;
}

// Fills four floats per pixel, so out must hold 4 * count of them: pixel x + 2 lands in floats 8
// to 11. It does no clipping of its own. A missing buffer or reader gives zeros, matching
// __glSwBlendFragmentWithDest, and a count of zero or less writes nothing.
void __glSwFetchSpanByPixels(__GlContext *gc, __GlSwBuffer *buffer, int32_t x, int32_t y, float *out, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        float *c = out + 4 * i;
        if (buffer && buffer->readPixel[0])
            buffer->readPixel[0](gc, buffer, x + i, y, c);
        else
            c[0] = c[1] = c[2] = c[3] = 0.0f;
    }
}
