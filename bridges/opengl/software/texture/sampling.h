#pragma once
// Texture sampling of the software rasterizer: the per-texture sampler
// record (level-of-detail limits), wrap modes, nearest and linear samplers
// in one, two and three dimensions, the level filters with their mipmap
// choices, λ from the squared scale factor, and the texture environment.
#include <cstdint>

#include "software/device.h"
#include "textures/objects.h"

struct __GlSwSampler {
    float lastLevel;
    float minLodScale, maxLodScale;
    int32_t maxLog2Size;
    float magThreshold;
};

// A texel in texel units of a level: s, t, r already multiplied by its
// width, height and depth.
typedef __GlSwTexSampleProc __GlSwSampleProc;

// Wrap modes: the index of a nearest sample, and the two indices and the
// weight of the second of a linear sample, for a level n texels wide. Every
// index lies in [-1, n]: -1 and n select border texels.
int32_t __glSwWrapNearest(uint32_t wrap, float c, int32_t n);
void __glSwWrapLinear(uint32_t wrap, float c, int32_t n, int32_t *i0, int32_t *i1, float *alpha);

// Samplers over a level.
void __glSwSampleNearest1D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                           uint8_t out[4]);
void __glSwSampleNearest2D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                           uint8_t out[4]);
void __glSwSampleNearest3D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                           uint8_t out[4]);
void __glSwSampleLinear1D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                          uint8_t out[4]);
void __glSwSampleLinear2D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                          uint8_t out[4]);
void __glSwSampleLinear3D(const __GlTextureObject *texture, const __GlTexLevel *level, const float *c,
                          uint8_t out[4]);

// The sampler record of a texture, made on first use through the context's
// zeroing allocator (null when that fails) and filled from the texture's
// parameters and base level.
__GlSwSampler *__glSwUpdateSampler(__GlContext *gc, __GlTextureObject *texture);
// λ of a clamped squared scale factor r (above the threshold) plus the bias.
float __glSwLambda(float r, float bias);

// Filters: the level a filter samples at λ, the coordinates (unit units in,
// texel units of that level used) and the texel. nearest and linear are the
// unit's samplers for its dimensionality.
struct __GlSwUnitSamplers {
    __GlSwSampleProc nearest, linear;
};
void __glSwFilter(const __GlTextureObject *texture, const __GlSwSampler *sampler, const __GlSwUnitSamplers &samplers,
                  uint32_t filter, float lambda, const float *coords, uint8_t out[4]);
// The level index a mipmap filter names at λ (clamped to the levels that
// exist); for the two-level filters the lower of the pair.
int32_t __glSwMipLevel(const __GlTextureObject *texture, const __GlSwSampler *sampler, uint32_t filter,
                       float lambda);

// The texture environment: colour c (buffer units, in place) from the
// texel of the given base format, the environment colour e (0 to 1) and
// the buffer's channel maxima.
void __glSwTexEnv(uint32_t mode, uint32_t baseFormat, float *c, const uint8_t texel[4], const float *e,
                  const float *maxima);

// Installs the unit procedure of one unit over a texture: single filter,
// two filters or mipmapped, the samplers of its dimensionality (1, 2, 3)
// and the environment. False, and the unit left untextured, when the
// texture has no sampler record (its allocation failed).
bool __glSwPickTextureUnit(__GlContext *gc, uint32_t unit, __GlTextureObject *texture, uint32_t dimensions,
                           uint32_t envMode, const float envColor[4], float lodBias,
                           const __GlTexEnv *combine = nullptr);
// GL_COMBINE for one unit: colour in place (buffer units), the untextured
// colour, the buffer's maxima and the environment colour (0 to 1).
void __glSwCombine(__GlContext *gc, uint32_t unit, const __GlTexEnv *env, float *color, const float *untextured,
                   const float *maxima, const float *envColor);
// The unit procedures.
void __glSwTexUnitSingleFilter(__GlContext *gc, float *color, const float *untextured, const float *stq, float rho2,
                             uint32_t unit);
void __glSwTexUnitTwoFilters(__GlContext *gc, float *color, const float *untextured, const float *stq,
                                 float rho2, uint32_t unit);
void __glSwTexUnitMipmap(__GlContext *gc, float *color, const float *untextured, const float *stq, float rho2,
                             uint32_t unit);

// The squared texture scale factor of a polygon: a unit's x- and y-steps of
// s, t, r, q in the triangle set-up and a vertex's homogeneous (s, t, r, q).
struct __GlSwTexGradients {
    float dsdx, dtdx, drdx, dqdx;
    float dsdy, dtdy, drdy, dqdy;
};
float __glSwPolygonRho2(__GlContext *gc, const __GlSwTexGradients *gradients, const float *strq, uint32_t unit);
// Of a line: the window deltas, the unit's coordinates at its start and end
// and the caller's record a = (s, t, r, q).
struct __GlSwLineTexCoords {
    float dx, dy;
    float sStart, tStart, sEnd, tEnd;
};
float __glSwLineRho2(__GlContext *gc, const __GlSwLineTexCoords *line, const float *a, uint32_t unit);
// Units without a minification/magnification choice: 0.
float __glSwNoRho2(__GlContext *gc, const void *, const float *, uint32_t unit);
