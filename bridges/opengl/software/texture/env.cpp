// The texture environment: modulate, replace, decal, blend and add by the
// texel's base format; colours in buffer units, texels as bytes.
#include "context/gl_enums.h"
#include "software/texture/sampling.h"

namespace
{

constexpr float kSwInv255 = 1.0f / 255.0f;

enum SwChannels : uint32_t { kSwR = 1, kSwG = 2, kSwB = 4, kSwA = 8, kSwRgb = 7 };

// The texel's 0-to-1 value for each colour channel and the channels it
// has: luminance and intensity are the red byte.
uint32_t SwTexelValues(uint32_t baseFormat, const uint8_t texel[4], float t[4])
{
    for (int i = 0; i < 4; i++)
        t[i] = float(texel[i]) * kSwInv255;
    switch (baseFormat) {
    case gl::GL_ALPHA: return kSwA;
    case gl::GL_LUMINANCE: t[1] = t[2] = t[0]; return kSwRgb;
    case gl::GL_LUMINANCE_ALPHA: t[1] = t[2] = t[0]; return kSwRgb | kSwA;
    case gl::GL_INTENSITY: t[1] = t[2] = t[3] = t[0]; return kSwRgb | kSwA;
    case gl::GL_RED: return kSwR;
    case gl::GL_RG: return kSwR | kSwG;
    case gl::GL_RGB: return kSwRgb;
    case gl::GL_RGBA:
    case gl::GL_COLOR_INDEX: return kSwRgb | kSwA;
    default: return 0;
    }
}

} // namespace

void __glSwTexEnv(uint32_t mode, uint32_t baseFormat, float *c, const uint8_t texel[4], const float *e,
                  const float *maxima)
{
    float t[4];
    const uint32_t has = SwTexelValues(baseFormat, texel, t);
    const bool intensity = baseFormat == gl::GL_INTENSITY;
    switch (mode) {
    case gl::GL_MODULATE:
        for (int i = 0; i < 4; i++)
            if (has >> i & 1)
                c[i] *= t[i];
        break;
    case gl::GL_REPLACE:
        for (int i = 0; i < 4; i++)
            if (has >> i & 1)
                c[i] = t[i] * maxima[i];
        break;
    case gl::GL_DECAL:
        // Only the colour formats: luminance, intensity and alpha keep the colour.
        if (baseFormat == gl::GL_RGBA || baseFormat == gl::GL_COLOR_INDEX) {
            for (int i = 0; i < 3; i++)
                c[i] = c[i] * (1.0f - t[3]) + t[i] * t[3] * maxima[i];
        } else if (baseFormat == gl::GL_RED || baseFormat == gl::GL_RG || baseFormat == gl::GL_RGB) {
            for (int i = 0; i < 3; i++)
                if (has >> i & 1)
                    c[i] = t[i] * maxima[i];
        }
        break;
    case gl::GL_BLEND:
        for (int i = 0; i < 3; i++)
                if (has >> i & 1)
                    c[i] = c[i] * (1.0f - t[i]) + e[i] * maxima[i] * t[i];
        if (has & kSwA)
            c[3] = intensity ? c[3] * (1.0f - t[3]) + e[3] * maxima[3] * t[3] : c[3] * t[3];
        break;
    case gl::GL_ADD:
        for (int i = 0; i < 3; i++)
            if (has >> i & 1)
                c[i] += t[i] * maxima[i];
        if (has & kSwA)
            c[3] = intensity ? c[3] + t[3] * maxima[3] : c[3] * t[3];
        break;
    default:
        break;
    }
}
