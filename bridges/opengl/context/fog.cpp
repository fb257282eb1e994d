// Fog: the four setters. Each refuses inside glBegin/glEnd, then closes
// pending vertex work inside the branch of its pname, so an unknown pname
// flushes nothing; every change marks its primitive dirty bit.
#include "context/context.h"
#include "context/entries.h"
#include "context/matrix_math.h"
#include "context/raster.h"

namespace gl_fog
{

constexpr uint32_t GL_EXP = 0x0800;
constexpr uint32_t GL_EXP2 = 0x0801;
constexpr uint32_t GL_LINEAR = 0x2601;
constexpr uint32_t GL_FOG_INDEX = 0x0B61;
constexpr uint32_t GL_FOG_DENSITY = 0x0B62;
constexpr uint32_t GL_FOG_START = 0x0B63;
constexpr uint32_t GL_FOG_END = 0x0B64;
constexpr uint32_t GL_FOG_MODE = 0x0B65;
constexpr uint32_t GL_FOG_COLOR = 0x0B66;
constexpr uint32_t GL_FOG_COORDINATE_SOURCE = 0x8450;
constexpr uint32_t GL_FOG_COORDINATE = 0x8451;
constexpr uint32_t GL_FRAGMENT_DEPTH = 0x8452;

constexpr uint32_t kConfigColorBits = 19;

void Mark(__GlContext *gc, uint32_t bits)
{
    __glMarkDirty(gc->dirty, kGlDirtyPrimitive, bits);
}

// An enum given as a float, truncated toward zero.
uint32_t EnumOf(float v)
{
    return uint32_t(__glSaturateToInt32(v));
}

// v holds four values for GL_FOG_COLOR, one otherwise; colour is false for
// the scalar setters, which refuse it.
void SetFog(uint32_t pname, const float *v, bool colour)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __GlFogState &fog = gc->fog;
    switch (pname) {
    case GL_FOG_INDEX: {
        __glFlushVertexWork(gc);
        const uint32_t bits = gc->config.words[kConfigColorBits];
        const uint32_t mask = bits >= 32 ? ~0u : uint32_t((uint64_t(1) << bits) - 1);
        fog.index = float(int32_t(uint32_t(__glSaturateToInt32(v[0])) & mask));
        Mark(gc, kGlPrimFogIndex);
        return;
    }
    case GL_FOG_DENSITY:
        __glFlushVertexWork(gc);
        if (v[0] < 0.0f) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        fog.density = v[0];
        Mark(gc, kGlPrimFogDensity);
        return;
    case GL_FOG_START:
        __glFlushVertexWork(gc);
        fog.start = v[0];
        Mark(gc, kGlPrimFogStart);
        return;
    case GL_FOG_END:
        __glFlushVertexWork(gc);
        fog.end = v[0];
        Mark(gc, kGlPrimFogEnd);
        return;
    case GL_FOG_MODE: {
        const uint32_t mode = EnumOf(v[0]);
        if (mode != GL_EXP && mode != GL_EXP2 && mode != GL_LINEAR)
            break;
        __glFlushVertexWork(gc);
        fog.mode = mode;
        Mark(gc, kGlPrimFogMode);
        return;
    }
    case GL_FOG_COLOR:
        if (!colour)
            break;
        __glFlushVertexWork(gc);
        for (int i = 0; i < 4; ++i)
            fog.color[i] = v[i];
        Mark(gc, kGlPrimFogColor);
        return;
    case GL_FOG_COORDINATE_SOURCE: {
        __glFlushVertexWork(gc);
        const uint32_t source = EnumOf(v[0]);
        if (source != GL_FOG_COORDINATE && source != GL_FRAGMENT_DEPTH)
            break;
        fog.coordinateSource = source;
        Mark(gc, kGlPrimFogCoordSource);
        // The fog coordinate may become an array input to fetch.
        __glMarkArrayPathStale(gc);
        return;
    }
    default:
        break;
    }
    __glSetError(GL_INVALID_ENUM);
}

void WINAPI Fogf(uint32_t pname, float param)
{
    SetFog(pname, &param, false);
}

void WINAPI Fogi(uint32_t pname, int32_t param)
{
    const float v = float(param);
    SetFog(pname, &v, false);
}

void WINAPI Fogfv(uint32_t pname, const float *params)
{
    SetFog(pname, params, true);
}

void WINAPI Fogiv(uint32_t pname, const int32_t *params)
{
    float v[4];
    if (pname == GL_FOG_COLOR) {
        // An integer component i maps to (2i + 1) / (2^32 - 1).
        for (int i = 0; i < 4; ++i)
            v[i] = float((2.0 * params[i] + 1.0) * (1.0 / 4294967295.0));
    } else {
        v[0] = float(params[0]);
    }
    SetFog(pname, v, true);
}

} // namespace gl_fog

void __glInitFogState(__GlContext *gc)
{
    __GlFogState &fog = gc->fog;
    fog = {};
    fog.mode = gl_fog::GL_EXP;
    fog.density = 1.0f;
    fog.end = 1.0f;
    fog.coordinateSource = gl_fog::GL_FRAGMENT_DEPTH;
}

const __GlEntryTable &__glFogEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Fogf, gl_fog::Fogf),
        GL_ENTRY(Fogfv, gl_fog::Fogfv),
        GL_ENTRY(Fogi, gl_fog::Fogi),
        GL_ENTRY(Fogiv, gl_fog::Fogiv),
    };
    return __glEntryTableOf("fog", rows);
}
