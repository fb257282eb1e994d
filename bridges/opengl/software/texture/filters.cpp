// Nearest and linear samplers over one level in one, two and three
// dimensions, and the level filters with their mipmap choices.
#include <cmath>

#include "context/gl_enums.h"
#include "software/texture/sampling.h"

namespace
{

// The channels a linear blend writes for a base format (bits R, G, B, A).
uint32_t SwChannelsOf(uint32_t baseFormat, bool twoD)
{
    // Bit 0 is red and bit 3 alpha, so luminance with alpha is 1 + 8 = 9. Luminance and intensity
    // blend the red byte alone, because the texture environment copies it to their other channels.
    switch (baseFormat) {
    case gl::GL_ALPHA: return 8;
    case gl::GL_RED:
    case gl::GL_LUMINANCE:
    case gl::GL_INTENSITY: return 1;
    case gl::GL_LUMINANCE_ALPHA: return 9;
    case gl::GL_RG: return 3;
    case gl::GL_RGB: return 7;
    case gl::GL_RGBA: return 15;
    case gl::GL_COLOR_INDEX: return twoD ? 15 : 0;
    default: return 0;
    }
}

// Zeroes the texel first, so a corner without a fetch procedure, or a byte the layout doesn't
// write, enters a linear blend as 0 and not as an undefined value.
void SwFetch(const __GlTextureObject *texture, const __GlTexLevel *level, int32_t z, int32_t y, int32_t x,
             uint8_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    if (level && level->fetch)
        level->fetch(level, texture, z, y, x, out);
}

// Linear blends of texels (1, 2 or 3 axes with weights of the second of
// each pair), truncated, into the channels the format has. The blends are
// nested interpolations, so equal texels give themselves exactly.
void SwBlend(const uint8_t (*texels)[4], const float *weights, int axes, uint32_t channels, uint8_t out[4])
{
    // Texels must come in pairs that differ along axis 0, then pairs of pairs along axis 1, and so
    // on. Channels missing from the mask keep the caller's byte in out.
    for (int ch = 0; ch < 4; ch++) {
        if (!(channels >> ch & 1))
            continue;
        float v[8];
        const int count = 1 << axes;
        for (int i = 0; i < count; i++)
            v[i] = float(texels[i][ch]);
        // Each pass halves the list in place; entry i is written only after 2i and 2i + 1 are
        // read. Values 10, 20, 30, 40 with both weights 0.5 become 15, 35 and then 25.
        for (int axis = 0, n = count; axis < axes; axis++, n /= 2)
            for (int i = 0; i < n / 2; i++)
                v[i] = v[2 * i] + weights[axis] * (v[2 * i + 1] - v[2 * i]);
        // The fraction is dropped, not rounded: 10 and 11 at weight 0.5 give 10.5 and store 10.
        const int32_t r = int32_t(v[0]);
        out[ch] = uint8_t(r < 0 ? 0 : (r > 255 ? 255 : r));
    }
}

// A nearest sample: the layout writes its own bytes of out.
void SwFetchInto(const __GlTextureObject *texture, const __GlTexLevel *level, int32_t z, int32_t y, int32_t x,
                 uint8_t out[4])
{
    if (level && level->fetch)
        level->fetch(level, texture, z, y, x, out);
}

const __GlTexLevel *SwLevel(const __GlTextureObject *texture, int32_t index)
{
    // The count is tested before the index is limited, since a count of 0 would make the upper
    // limit -1.
    if (!texture || !texture->faces || !texture->faces[0] || texture->levelCount <= 0)
        return nullptr;
    index = index < 0 ? 0 : (index >= texture->levelCount ? texture->levelCount - 1 : index);
    return &texture->faces[0][index];
}

// The highest level a filter may use: lastLevel, within the levels stored.
int32_t SwLastLevel(const __GlTextureObject *texture, const __GlSwSampler *sampler)
{
    // lastLevel can carry a fraction from the texture's maximum LOD; the cast drops it, so 3.7
    // means level 3.
    int32_t last = sampler ? int32_t(sampler->lastLevel) : texture->params.baseLevel;
    if (last > texture->levelCount - 1)
        last = texture->levelCount - 1;
    return last < 0 ? 0 : last;
}

// Scales the coordinates by this level's own size, so one set serves each mipmap: 0.25 is 16 on a
// level 64 wide and 8 on one 32 wide. Three coordinates are read even for 1D and 2D samplers.
// Without a level or sampler, out is untouched.
void SwSampleLevel(const __GlTextureObject *texture, const __GlTexLevel *level, __GlSwSampleProc sample,
                   const float *coords, uint8_t out[4])
{
    if (!level || !sample)
        return;
    const float c[3] = {coords[0] * level->widthF, coords[1] * level->heightF, coords[2] * level->depthF};
    sample(texture, level, c, out);
}

} // namespace

void __glSwSampleNearest1D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                           uint8_t out[4])
{
    const int32_t x = __glSwWrapNearest(texture->params.wrapS, c[0], level->widthNoBorder);
    SwFetchInto(texture, level, 0, 0, x, out);
}

void __glSwSampleNearest2D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                           uint8_t out[4])
{
    const int32_t x = __glSwWrapNearest(texture->params.wrapS, c[0], level->widthNoBorder);
    const int32_t y = __glSwWrapNearest(texture->params.wrapT, c[1], level->heightNoBorder);
    SwFetchInto(texture, level, 0, y, x, out);
}

void __glSwSampleNearest3D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                           uint8_t out[4])
{
    const int32_t x = __glSwWrapNearest(texture->params.wrapS, c[0], level->widthNoBorder);
    const int32_t y = __glSwWrapNearest(texture->params.wrapT, c[1], level->heightNoBorder);
    const int32_t z = __glSwWrapNearest(texture->params.wrapR, c[2], level->depthNoBorder);
    SwFetchInto(texture, level, z, y, x, out);
}

void __glSwSampleLinear1D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                          uint8_t out[4])
{
    int32_t x0, x1;
    float a;
    __glSwWrapLinear(texture->params.wrapS, c[0], level->widthNoBorder, &x0, &x1, &a);
    uint8_t t[2][4];
    SwFetch(texture, level, 0, 0, x0, t[0]);
    SwFetch(texture, level, 0, 0, x1, t[1]);
    SwBlend(t, &a, 1, SwChannelsOf(level->baseFormat, false), out);
}

void __glSwSampleLinear2D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                          uint8_t out[4])
{
    int32_t x0, x1, y0, y1;
    float a, b;
    __glSwWrapLinear(texture->params.wrapS, c[0], level->widthNoBorder, &x0, &x1, &a);
    __glSwWrapLinear(texture->params.wrapT, c[1], level->heightNoBorder, &y0, &y1, &b);
    uint8_t t[4][4];
    // x changes fastest, to match SwBlend, which uses the first weight between neighbours in x and
    // the second between rows.
    SwFetch(texture, level, 0, y0, x0, t[0]);
    SwFetch(texture, level, 0, y0, x1, t[1]);
    SwFetch(texture, level, 0, y1, x0, t[2]);
    SwFetch(texture, level, 0, y1, x1, t[3]);
    const float w[2] = {a, b};
    SwBlend(t, w, 2, SwChannelsOf(level->baseFormat, true), out);
}

void __glSwSampleLinear3D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                          uint8_t out[4])
{
    int32_t x[2], y[2], z[2];
    float a, b, g;
    __glSwWrapLinear(texture->params.wrapS, c[0], level->widthNoBorder, &x[0], &x[1], &a);
    __glSwWrapLinear(texture->params.wrapT, c[1], level->heightNoBorder, &y[0], &y[1], &b);
    __glSwWrapLinear(texture->params.wrapR, c[2], level->depthNoBorder, &z[0], &z[1], &g);
    uint8_t t[8][4];
    // Bit 0 of i picks x, bit 1 y and bit 2 z, in the order of the weights below: i = 5 (binary
    // 101) reads z[1], y[0], x[1].
    for (int i = 0; i < 8; i++)
        SwFetch(texture, level, z[i >> 2], y[i >> 1 & 1], x[i & 1], t[i]);
    const float w[3] = {a, b, g};
    SwBlend(t, w, 3, SwChannelsOf(level->baseFormat, false), out);
}

int32_t __glSwMipLevel(const __GlTextureObject *texture, const __GlSwSampler *sampler, uint32_t filter,
                       float lambda)
{
    const int32_t base = texture->params.baseLevel;
    const int32_t last = SwLastLevel(texture, sampler);
    const float L = float(base) + lambda;
    int32_t level = base;
    switch (filter) {
    // Up to λ 0.5 the base level stays. Above that, position 1.5 gives ceil(2.0) - 1 = 1, while
    // 1.6 gives ceil(2.1) - 1 = 2.
    case gl::GL_NEAREST_MIPMAP_NEAREST:
    case gl::GL_LINEAR_MIPMAP_NEAREST:
        // The nearest level, halves going down.
        if (lambda > 0.5f)
            level = L <= float(last) + 0.5f ? int32_t(std::ceil(double(L) + 0.5)) - 1 : last;
        break;
    case gl::GL_NEAREST_MIPMAP_LINEAR:
    case gl::GL_LINEAR_MIPMAP_LINEAR:
        level = L >= float(last) ? last : int32_t(std::floor(L));
        break;
    default:
        break;
    }
    // A negative λ can floor to a level below base: base 0 and λ -0.3 give -1, raised here to 0.
    // The upper limit comes last, so it wins if the base level lies beyond it.
    if (!(level >= base))
        level = base;
    return level > last ? last : level;
}

void __glSwFilter(const __GlTextureObject *texture, const __GlSwSampler *sampler, const __GlSwUnitSamplers &samplers,
                  uint32_t filter, float lambda, const float *coords, uint8_t out[4])
{
    if (!texture)
        return;
    const bool linear = filter == gl::GL_LINEAR || filter == gl::GL_LINEAR_MIPMAP_NEAREST ||
                        filter == gl::GL_LINEAR_MIPMAP_LINEAR;
    const __GlSwSampleProc sample = linear ? samplers.linear : samplers.nearest;
    const int32_t level = __glSwMipLevel(texture, sampler, filter, lambda);
    const float L = float(texture->params.baseLevel) + lambda;
    // At or past the last level there is nothing further to mix in, so one sample is enough. The
    // position and last level must be worked out as in __glSwMipLevel, or the pair and its weight
    // would disagree.
    const bool twoLevels = (filter == gl::GL_NEAREST_MIPMAP_LINEAR || filter == gl::GL_LINEAR_MIPMAP_LINEAR) &&
                           L < float(SwLastLevel(texture, sampler));
    if (!twoLevels) {
        SwSampleLevel(texture, SwLevel(texture, level), sample, coords, out);
        return;
    }
    const __GlTexLevel *lower = SwLevel(texture, level);
    const __GlTexLevel *upper = SwLevel(texture, level + 1);
    // Both texels start as the caller's out, because a nearest sampler may write only some of the
    // bytes.
    uint8_t t[2][4] = {{out[0], out[1], out[2], out[3]}, {out[0], out[1], out[2], out[3]}};
    SwSampleLevel(texture, lower, sample, coords, t[0]);
    SwSampleLevel(texture, upper, sample, coords, t[1]);
    // λ 1.25 from base 0 gives level 1 and weight 0.25, so reds of 100 and 200 blend to 125. If
    // the level was raised to base, the difference is negative and becomes 0, which leaves the
    // lower level alone.
    float f = L - float(level);
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    SwBlend(t, &f, 1, lower ? SwChannelsOf(lower->baseFormat, false) : 0, out);
}
