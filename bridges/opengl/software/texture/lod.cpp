// The sampler record of a texture (its level-of-detail limits, made on
// first use and released with the texture) and λ of a squared scale factor.
#include <cfloat>
#include <cmath>

#include "context/gl_enums.h"
#include "software/texture/sampling.h"
#include "wgl/wgl.h"

namespace
{

// (2^lod)^2; beyond ±63 no limit: the largest float of the LOD's sign.
float SwLodScale(float lod)
{
    if (lod != lod)
        return 0.0f;
    if (lod > 63.0f)
        return FLT_MAX;
    if (lod < -63.0f)
        return -FLT_MAX;
    return float(std::exp2(2.0 * double(lod)));
}

} // namespace

__GlSwSampler *__glSwUpdateSampler(__GlContext *gc, __GlTextureObject *texture)
{
    if (!texture)
        return nullptr;
    auto *sampler = static_cast<__GlSwSampler *>(texture->swTexture);
    if (!sampler) {
        if (!gc->os.allocateArray)
            return nullptr;
        sampler = static_cast<__GlSwSampler *>(gc->os.allocateArray(gc, 1, sizeof(__GlSwSampler)));
        if (!sampler)
            return nullptr; // the unit stays untextured
        texture->swTexture = sampler;
    }
    const __GlTexParams &p = texture->params;
    const __GlTexLevel *base = texture->faces && texture->faces[0] && p.baseLevel >= 0 &&
                                       p.baseLevel < texture->levelCount
                                   ? &texture->faces[0][p.baseLevel]
                                   : nullptr;
    int32_t log2 = 0;
    if (base) {
        log2 = base->widthLog2 > base->heightLog2 ? base->widthLog2 : base->heightLog2;
        log2 = base->depthLog2 > log2 ? base->depthLog2 : log2;
    }
    sampler->maxLog2Size = log2;
    double last = double(p.baseLevel) + (std::isfinite(p.maxLod) ? double(p.maxLod) : 1000.0);
    last = last < p.baseLevel ? p.baseLevel : (last > p.maxLevel ? p.maxLevel : last);
    last = last < 0.0 ? 0.0 : (last > log2 ? double(log2) : last);
    sampler->lastLevel = float(last);
    sampler->minLodScale = SwLodScale(p.minLod);
    sampler->maxLodScale = SwLodScale(p.maxLod);
    // GL's switch-over: magnified linear over a nearest-of-levels minification.
    sampler->magThreshold = p.magFilter == gl::GL_LINEAR && (p.minFilter == gl::GL_NEAREST_MIPMAP_NEAREST ||
                                                             p.minFilter == gl::GL_NEAREST_MIPMAP_LINEAR)
                                ? 2.0f
                                : 1.0f;
    return sampler;
}

uintptr_t __glSwReleaseSampler(__GlContext *gc, uintptr_t textureWord, uintptr_t, uintptr_t)
{
    auto *texture = reinterpret_cast<__GlTextureObject *>(textureWord);
    if (texture && texture->swTexture) {
        if (gc && gc->os.free)
            gc->os.free(gc, texture->swTexture);
        texture->swTexture = nullptr;
    }
    return 1;
}

float __glSwLambda(float r, float bias)
{
    // e: the highest set bit of r rounded to the nearest integer.
    const double rounded = std::floor(double(r) + 0.5);
    const int e = rounded >= 1.0 && std::isfinite(rounded) ? std::ilogb(rounded) : 0;
    const double p = std::ldexp(1.0, e);
    return float(0.5 * (e + (double(r) - p) / p)) + bias;
}
