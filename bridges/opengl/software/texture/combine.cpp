// The combiner of GL_COMBINE: three arguments from their sources and
// operands, one of six functions, and the scales; in buffer units. Texels
// of other units are sampled once per pixel and kept in the span's unit
// record.
#include "context/gl_enums.h"
#include "software/texture/sampling.h"

namespace
{

// The texel of unit k for this pixel: the one its procedure sampled, else
// a sample with its magnification filter at λ 0 (zero for a unit without
// a texture).
const uint8_t *SwUnitTexel(__GlContext *gc, uint32_t k)
{
    __GlSwDevice *device = gc->swDevice;
    __GlSwSpanUnit &su = device->span.tex[k];
    // A texel already in the span's record is reused, so several arguments naming one unit cost a
    // single sample. The record stays in force until its flag is cleared.
    if (su.flag)
        return su.texel;
    // Zeroed before the texture check, since a unit that is off or has no texture returns these
    // bytes as they are.
    su.texel[0] = su.texel[1] = su.texel[2] = su.texel[3] = 0;
    const __GlSwTexUnitState &u = device->texUnits[k];
    if ((device->textureUnits >> k & 1) && u.texture) {
        // The coordinates come from unit k's own record, not from those of the unit being
        // combined.
        const float stq[3] = {su.sq, su.tq, su.rq};
        const __GlSwUnitSamplers samplers = {u.nearest, u.linear};
        __glSwFilter(u.texture, u.sampler, samplers, u.magFilter, 0.0f, stq, su.texel);
    }
    // Set for the zero texel too, so an untextured unit isn't checked again for this pixel.
    su.flag = 1;
    return su.texel;
}

// One argument: rgb (alpha false: three channels) or alpha, by source and
// operand; false when the argument stays unset.
bool SwArgument(__GlContext *gc, uint32_t unit, bool alpha, uint32_t source, uint32_t operand, const float *color,
                const float *untextured, const float *maxima, const float *envColor, float out[3])
{
    const bool alphaOperand = operand == gl::GL_SRC_ALPHA || operand == gl::GL_ONE_MINUS_SRC_ALPHA;
    const int count = alpha ? 1 : 3;
    // For the alpha half, index 0 of m is the alpha maximum, so the loops below serve both halves.
    const float *m = alpha ? maxima + 3 : maxima;
    uint32_t k = unit;
    bool texture = source == gl::GL_TEXTURE;
    // The upper bound keeps k a valid index into the unit arrays; a source past it ends as unset
    // below.
    if (source >= gl::GL_TEXTURE0 && source < gl::GL_TEXTURE0 + kGlSwMaxUnits) {
        texture = true;
        k = source - gl::GL_TEXTURE0;
    }
    if (texture) {
        const uint8_t *t = SwUnitTexel(gc, k);
        const __GlSwTexUnitState &u = gc->swDevice->texUnits[k];
        // The format is that of the sampled unit k, which may differ from the unit being combined.
        const uint32_t format = u.baseFormat;
        float v[3];
        if (!alphaOperand && !alpha) {
            // Returns before out is written, so the caller's zeros stand and the one-minus step is
            // skipped too.
            if (format == gl::GL_COLOR_INDEX)
                return false;
            if (format == gl::GL_ALPHA)
                v[0] = v[1] = v[2] = 0.0f;
            else if (format == gl::GL_LUMINANCE || format == gl::GL_LUMINANCE_ALPHA || format == gl::GL_INTENSITY)
                v[0] = v[1] = v[2] = float(t[0]) / 255.0f;
            else
                for (int i = 0; i < 3; i++)
                    v[i] = float(t[i]) / 255.0f;
            // Luminance values all carry the red maximum.
            const bool grey = format == gl::GL_LUMINANCE || format == gl::GL_LUMINANCE_ALPHA || format == gl::GL_INTENSITY;
            for (int i = 0; i < 3; i++)
                out[i] = v[i] * (grey ? maxima[0] : maxima[i]);
        } else {
            float a;
            if (format == gl::GL_COLOR_INDEX && alpha)
                return false;
            // Formats with no alpha of their own read as opaque. Colour index gets here only for
            // an rgb argument with an alpha operand.
            if (format == gl::GL_RGB || format == gl::GL_LUMINANCE || format == gl::GL_COLOR_INDEX ||
                format == gl::GL_RED || format == gl::GL_RG)
                a = 1.0f;
            else if (format == gl::GL_INTENSITY)
                a = float(t[0]) / 255.0f;
            else
                a = float(t[3]) / 255.0f;
            for (int i = 0; i < count; i++)
                out[i] = a * m[i];
        }
    } else {
        const float *c = nullptr;
        float constant[4];
        if (source == gl::GL_CONSTANT) {
            // The environment colour is a fraction, so it is brought to buffer units: 0.5 with a
            // maximum of 255 gives 127.5.
            for (int i = 0; i < 4; i++)
                constant[i] = envColor[i] * maxima[i];
            c = constant;
        } else if (source == gl::GL_PRIMARY_COLOR || (source == gl::GL_PREVIOUS && unit == 0)) {
            // At unit 0 there is no earlier unit, so GL_PREVIOUS means the untextured colour.
            c = untextured;
        } else if (source == gl::GL_PREVIOUS) {
            c = color;
        } else {
            return false;
        }
        // The alpha half reads c[3] whatever the operand. An alpha spread over rgb is rescaled to
        // each channel: 51 of 255 becomes 6.2 where the maximum is 31.
        for (int i = 0; i < count; i++) {
            if (alpha)
                out[i] = c[3];
            else if (alphaOperand)
                out[i] = c[3] * maxima[i] / maxima[3];
            else
                out[i] = c[i];
        }
    }
    // One is the channel's maximum in buffer units, so 200 of 255 turns into 55.
    if (operand == gl::GL_ONE_MINUS_SRC_COLOR || operand == gl::GL_ONE_MINUS_SRC_ALPHA)
        for (int i = 0; i < count; i++)
            out[i] = m[i] - out[i];
    return true;
}

void SwCombine(__GlContext *gc, uint32_t unit, bool alpha, uint32_t function, const uint32_t sources[3],
               const uint32_t operands[3], float scale, const float *color, const float *untextured, const float *maxima,
               const float *envColor, float *result)
{
    const int count = alpha ? 1 : 3;
    const float *m = alpha ? maxima + 3 : maxima;
    // Arguments the function doesn't use are never fetched, which also avoids sampling their
    // units.
    const int needed = function == gl::GL_REPLACE ? 1 : function == gl::GL_INTERPOLATE ? 3 : 2;
    // An argument SwArgument leaves unset counts as zero, which is why its return value can be
    // ignored.
    float a[3][3] = {};
    for (int n = 0; n < needed; n++)
        SwArgument(gc, unit, alpha, sources[n], operands[n], color, untextured, maxima, envColor, a[n]);
    for (int i = 0; i < count; i++) {
        // Starting from the incoming value lets an unknown function pass the colour through, still
        // subject to the scale.
        float v = result[i];
        switch (function) {
        case gl::GL_REPLACE: v = a[0][i]; break;
        // The product of two values in buffer units is divided by the maximum once: 128 * 128 /
        // 255 is about 64.3. The maximum must not be zero here or in GL_INTERPOLATE.
        case gl::GL_MODULATE: v = a[0][i] * a[1][i] / m[i]; break;
        case gl::GL_ADD: v = a[0][i] + a[1][i]; break;
        case gl::GL_ADD_SIGNED: v = a[0][i] + a[1][i] - 0.5f * m[i]; break;
        // The third argument becomes a 0 to 1 weight: with 200, 100 and 51 of 255 the weight is
        // 0.2 and the result 120.
        case gl::GL_INTERPOLATE: v = a[1][i] + (a[2][i] / m[i]) * (a[0][i] - a[1][i]); break;
        case gl::GL_SUBTRACT: v = a[0][i] - a[1][i]; break;
        default: break;
        }
        // With a scale of 2, 200 becomes 400 and is cut to 255.
        if (scale != 1.0f) {
            v *= scale;
            v = v > m[i] ? m[i] : v;
        }
        result[i] = v;
    }
}

} // namespace

void __glSwCombine(__GlContext *gc, uint32_t unit, const __GlTexEnv *env, float *color, const float *untextured,
                   const float *maxima, const float *envColor)
{
    if (!env)
        return;
    const uint32_t rgbSources[3] = {env->source0Rgb, env->source1Rgb, env->source2Rgb};
    const uint32_t rgbOperands[3] = {env->operand0Rgb, env->operand1Rgb, env->operand2Rgb};
    const uint32_t alphaSources[3] = {env->source0Alpha, env->source1Alpha, env->source2Alpha};
    const uint32_t alphaOperands[3] = {env->operand0Alpha, env->operand1Alpha, env->operand2Alpha};
    // Both halves read the colour as it came in.
    const float in[4] = {color[0], color[1], color[2], color[3]};
    float out[4] = {color[0], color[1], color[2], color[3]};
    SwCombine(gc, unit, false, env->combineRgb, rgbSources, rgbOperands, env->rgbScale, in,
              untextured, maxima, envColor, out);
    // Passing out + 3 makes index 0 of the result the alpha channel. Texels fetched for the rgb
    // half are reused here.
    SwCombine(gc, unit, true, env->combineAlpha, alphaSources, alphaOperands, env->alphaScale,
              in, untextured, maxima, envColor, out + 3);
    for (int i = 0; i < 4; i++)
        color[i] = out[i];
}
