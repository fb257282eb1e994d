// The per-unit texture procedures: one filter, two filters chosen by the
// squared scale factor, and mipmapped with λ; then the environment. And the
// selection of a unit's procedures over its texture.
#include "context/gl_enums.h"
#include "software/texture/sampling.h"

namespace
{

void SwApplyEnv(__GlContext *gc, uint32_t unit, const __GlSwTexUnitState &u, float *color, const float *untextured,
                uint8_t texel[4])
{
    // The pixel's sample of this unit, for combiners of later units.
    __GlSwSpanUnit &su = gc->swDevice->span.tex[unit];
    for (int i = 0; i < 4; i++)
        su.texel[i] = texel[i];
    su.flag = 1;
    const __GlSwBuffer *b = gc->swDevice->drawBuffer;
    // Without a draw buffer each maximum is 255. A buffer whose alpha maximum is 0 also gets 255
    // for alpha, so texel alpha isn't scaled to nothing.
    const float maxima[4] = {b ? float(b->redMax) : 255.0f, b ? float(b->greenMax) : 255.0f,
                             b ? float(b->blueMax) : 255.0f, b && b->alphaMax ? float(b->alphaMax) : 255.0f};
    if (u.envMode == gl::GL_COMBINE)
        __glSwCombine(gc, unit, u.env, color, untextured, maxima, u.envColor);
    else
        __glSwTexEnv(u.envMode, u.baseFormat, color, texel, u.envColor, maxima);
}

void SwSampleWith(const __GlSwTexUnitState &u, uint32_t filter, float lambda, const float *stq, uint8_t texel[4])
{
    const __GlSwUnitSamplers samplers = {u.nearest, u.linear};
    __glSwFilter(u.texture, u.sampler, samplers, filter, lambda, stq, texel);
}

// The limits are squared like r: LODs 1 and 3 are stored as 4 and 64, so an r of 1 becomes 4 and
// an r of 100 becomes 64. The negated test also sends a NaN to the lower limit.
float SwClampRho2(const __GlSwSampler *s, float r)
{
    if (!(r >= s->minLodScale))
        r = s->minLodScale;
    return r > s->maxLodScale ? s->maxLodScale : r;
}

} // namespace

// Installed when both filters are the same plain one, so the scale factor can't change the result
// and is ignored. λ 0 samples the base level.
void __glSwTexUnitSingleFilter(__GlContext *gc, float *color, const float *untextured, const float *stq, float, uint32_t unit)
{
    const __GlSwTexUnitState &u = gc->swDevice->texUnits[unit & (kGlSwMaxUnits - 1)];
    uint8_t texel[4] = {};
    SwSampleWith(u, u.magFilter, 0.0f, stq, texel);
    SwApplyEnv(gc, unit & (kGlSwMaxUnits - 1), u, color, untextured, texel);
}

void __glSwTexUnitTwoFilters(__GlContext *gc, float *color, const float *untextured, const float *stq, float rho2,
                                 uint32_t unit)
{
    const __GlSwTexUnitState &u = gc->swDevice->texUnits[unit & (kGlSwMaxUnits - 1)];
    const float r = SwClampRho2(u.sampler, rho2);
    // Starts at zero because a sampler may leave bytes unwritten, and SwApplyEnv copies all four.
    uint8_t texel[4] = {};
    SwSampleWith(u, r > u.sampler->magThreshold ? u.minFilter : u.magFilter, 0.0f, stq, texel);
    SwApplyEnv(gc, unit & (kGlSwMaxUnits - 1), u, color, untextured, texel);
}

void __glSwTexUnitMipmap(__GlContext *gc, float *color, const float *untextured, const float *stq, float rho2,
                             uint32_t unit)
{
    const __GlSwTexUnitState &u = gc->swDevice->texUnits[unit & (kGlSwMaxUnits - 1)];
    const float r = SwClampRho2(u.sampler, rho2);
    uint8_t texel[4] = {};
    // The threshold is compared with the squared factor, before the bias: at threshold 2, a scale
    // of 1.3 (1.69 squared) still magnifies. The bias therefore moves the mipmap level but not
    // this choice. An r of 6 without bias gives λ 1.25.
    if (r <= u.sampler->magThreshold)
        SwSampleWith(u, u.magFilter, 0.0f, stq, texel);
    else
        SwSampleWith(u, u.minFilter, __glSwLambda(r, u.lodBias), stq, texel);
    SwApplyEnv(gc, unit & (kGlSwMaxUnits - 1), u, color, untextured, texel);
}

bool __glSwPickTextureUnit(__GlContext *gc, uint32_t unit, __GlTextureObject *texture, uint32_t dimensions,
                           uint32_t envMode, const float envColor[4], float lodBias, const __GlTexEnv *combine)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device || unit >= kGlSwMaxUnits)
        return false;
    // The unit is switched off before the steps that can fail, so a false return from below leaves
    // no procedure running over an old texture.
    device->textureProcs[unit] = nullptr;
    device->textureUnits &= ~(1u << unit);
    // A null texture also gives a null record, so the test below returns before the texture is
    // read.
    const __GlSwSampler *sampler = __glSwUpdateSampler(gc, texture);
    if (!sampler || !texture->faces || !texture->faces[0] || texture->levelCount <= 0)
        return false;
    __GlSwTexUnitState &u = device->texUnits[unit];
    u.texture = texture;
    u.sampler = sampler;
    // The filters and base format are copies taken here, while the wrap modes are read from the
    // texture at each sample.
    u.minFilter = texture->params.minFilter;
    u.magFilter = texture->params.magFilter;
    u.envMode = envMode;
    const int32_t base = texture->params.baseLevel;
    u.baseFormat = texture->faces[0][base >= 0 && base < texture->levelCount ? base : 0].baseFormat;
    for (int i = 0; i < 4; i++)
        u.envColor[i] = envColor[i];
    u.lodBias = lodBias;
    // Only the pointer is kept, unlike the colour above, so the record must outlive the unit's use
    // of it.
    u.env = combine;
    if (dimensions == 1) {
        u.nearest = __glSwSampleNearest1D;
        u.linear = __glSwSampleLinear1D;
    } else if (dimensions == 3) {
        u.nearest = __glSwSampleNearest3D;
        u.linear = __glSwSampleLinear3D;
    } else {
        u.nearest = __glSwSampleNearest2D;
        u.linear = __glSwSampleLinear2D;
    }
    // Equal plain filters need no scale factor, and differing ones need it only to choose between
    // them; a mipmap minification filter also needs λ.
    const bool plainMin = u.minFilter == gl::GL_NEAREST || u.minFilter == gl::GL_LINEAR;
    if (plainMin && u.minFilter == u.magFilter)
        device->textureProcs[unit] = __glSwTexUnitSingleFilter;
    else if (plainMin)
        device->textureProcs[unit] = __glSwTexUnitTwoFilters;
    else
        device->textureProcs[unit] = __glSwTexUnitMipmap;
    device->textureUnits |= 1u << unit;
    return true;
}
