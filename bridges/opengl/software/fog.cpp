// Fog: a fragment colour in buffer units, or a colour given apart, moved
// toward the fog colour by the fog factor of |distance|.
#include <cmath>

#include "context/gl_enums.h"
#include "software/device.h"

namespace
{

// Returns the share of the fragment's own colour that remains: 1 is no fog, 0 is fog colour alone.
// Linear fog with start 10, end 20 and distance 15 gives 5 / 10 = 0.5.
float SwFogFactor(const __GlContext *gc, float distance)
{
    const float d = std::fabs(distance);
    const __GlFogState &fog = gc->fog;
    float f;
    switch (fog.mode) {
    case gl::GL_EXP: f = std::pow(kGlSwE, -(fog.density * d)); break;
    case gl::GL_EXP2: {
        const float t = fog.density * d;
        f = std::pow(kGlSwE, -(t * t));
        break;
    }
    // Equal start and end would divide by zero, so they give no fog.
    default: f = fog.end != fog.start ? (fog.end - d) / (fog.end - fog.start) : 1.0f; break; // GL_LINEAR
    }
    // Written as a negated test so that a NaN factor also becomes 0.
    if (!(f >= 0.0f))
        f = 0.0f;
    return f > 1.0f ? 1.0f : f;
}

} // namespace

float __glSwFogFactor(const __GlContext *gc, float distance)
{
    return SwFogFactor(gc, distance);
}

// Blends in place and returns the same fragment, alpha untouched. The fog colour is scaled first
// because the fragment is already in buffer units: f 0.25, fog 1, scale 255 and colour 100 give
// 191.25 + 25 = 216.25.
__GlSwFragment *__glSwFogColor(__GlContext *gc, __GlSwFragment *fragment, float distance)
{
    const __GlSwDevice *device = gc->swDevice;
    const float f = SwFogFactor(gc, distance);
    const float scales[3] = {device->redScale, device->greenScale, device->blueScale};
    for (int c = 0; c < 3; c++)
        fragment->color[c] = (1.0f - f) * device->fogColor[c] * scales[c] + f * fragment->color[c];
    return fragment;
}

// Each output reads only its own input component, so in and out may be the same array.
void __glSwFogScaledColor(__GlContext *gc, const float in[4], float distance, float out[4])
{
    const __GlSwDevice *device = gc->swDevice;
    const float f = SwFogFactor(gc, distance);
    const float scales[3] = {device->redScale, device->greenScale, device->blueScale};
    for (int c = 0; c < 3; c++)
        out[c] = (1.0f - f) * device->fogColor[c] * scales[c] + f * in[c];
    out[3] = in[3];
}
