// The OpenGL section's texture and pixel state part (see opengl_texture_state.h).
#include "opengl_texture_state.h"

#include <cstdio>

#include "context/context.h"
#include "context/gl_enums.h"
#include "wgl/wgl_layer.h"

namespace
{

// Looks an entry up by slot number and casts it unchecked, so the signature given has to be the
// entry's own. The caller tests all the results together before using one.
template <typename F> F GlStateProc(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}
// Pastes the name onto kGlSlot, so BindTexture selects kGlSlotBindTexture. The commas within the
// signature's parentheses do not split the macro argument.
#define GL_STATE_PROC(name, sig) GlStateProc<sig>(kGlSlot##name)

} // namespace

// Works in four groups, each setting state through the table and printing what the queries return.
// The entries act on the current context while error and dirty words are read from rc's, so the
// two must be the same. Nothing is put back afterwards: texture 41 stays bound and the environment
// stays at GL_COMBINE.
void GlDemonstrateTextureState(HDC, HGLRC rc)
{
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    __GlContext *gc = context ? context->gc : nullptr;
    using U = uint32_t;
    auto bind = GL_STATE_PROC(BindTexture, void(WINAPI *)(U, U));
    auto parami = GL_STATE_PROC(TexParameteri, void(WINAPI *)(U, U, int32_t));
    auto paramfv = GL_STATE_PROC(TexParameterfv, void(WINAPI *)(U, U, const float *));
    auto getParamiv = GL_STATE_PROC(GetTexParameteriv, void(WINAPI *)(U, U, int32_t *));
    auto getParamfv = GL_STATE_PROC(GetTexParameterfv, void(WINAPI *)(U, U, float *));
    auto envi = GL_STATE_PROC(TexEnvi, void(WINAPI *)(U, U, int32_t));
    auto getEnviv = GL_STATE_PROC(GetTexEnviv, void(WINAPI *)(U, U, int32_t *));
    auto translate = GL_STATE_PROC(Translatef, void(WINAPI *)(float, float, float));
    auto loadIdentity = GL_STATE_PROC(LoadIdentity, void(WINAPI *)());
    auto geni = GL_STATE_PROC(TexGeni, void(WINAPI *)(U, U, int32_t));
    auto genfv = GL_STATE_PROC(TexGenfv, void(WINAPI *)(U, U, const float *));
    auto getGenfv = GL_STATE_PROC(GetTexGenfv, void(WINAPI *)(U, U, float *));
    auto mapfv = GL_STATE_PROC(PixelMapfv, void(WINAPI *)(U, int32_t, const float *));
    auto getMapuiv = GL_STATE_PROC(GetPixelMapuiv, void(WINAPI *)(U, U *));
    // One absent entry skips the whole part, before any state is changed.
    if (!gc || !bind || !parami || !paramfv || !getParamiv || !getParamfv || !envi || !getEnviv || !translate ||
        !loadIdentity || !geni || !genfv || !getGenfv || !mapfv || !getMapuiv)
        return;
    // Cleared directly in the context so that the codes printed below come from these calls. It is
    // not reset between groups, so an error from the first can still show in the last line.
    gc->error = 0;
    // The name was not asked for through glGenTextures; binding an unused name creates the
    // texture.
    bind(gl::GL_TEXTURE_2D, 41);
    parami(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, int32_t(gl::GL_LINEAR_MIPMAP_NEAREST));
    parami(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, int32_t(gl::GL_NEAREST));
    parami(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_S, int32_t(gl::GL_CLAMP_TO_EDGE));
    parami(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_T, int32_t(gl::GL_MIRRORED_REPEAT));
    // The values 1.5 and -1 lie outside 0 to 1, so the readback shows whether the border colour is
    // clamped when stored.
    const float border[4] = {0.25f, 1.5f, -1.0f, 0.75f};
    paramfv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, border);
    // Starting from zero makes a query that writes nothing print as 0.
    int32_t minF = 0, magF = 0, wrapS = 0, wrapT = 0;
    float b[4] = {};
    getParamiv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, &minF);
    getParamiv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, &magF);
    getParamiv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_S, &wrapS);
    getParamiv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_T, &wrapT);
    getParamfv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, b);
    std::printf("opengl: texture 41 filters min 0x%X mag 0x%X, wraps 0x%X 0x%X, border colour given (0.25, 1.5, "
                "-1, 0.75) reads (%g, %g, %g, %g), error 0x%X\n",
                unsigned(minF), unsigned(magF), unsigned(wrapS), unsigned(wrapT), b[0], b[1], b[2], b[3],
                gc->error);

    envi(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_COMBINE));
    envi(gl::GL_TEXTURE_ENV, gl::GL_COMBINE_RGB, int32_t(gl::GL_INTERPOLATE));
    envi(gl::GL_TEXTURE_ENV, gl::GL_SOURCE2_RGB, int32_t(gl::GL_PRIMARY_COLOR));
    int32_t mode = 0, combine = 0, source2 = 0;
    getEnviv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, &mode);
    getEnviv(gl::GL_TEXTURE_ENV, gl::GL_COMBINE_RGB, &combine);
    getEnviv(gl::GL_TEXTURE_ENV, gl::GL_SOURCE2_RGB, &source2);
    std::printf("opengl: environment mode 0x%X, combine RGB 0x%X, source 2 RGB 0x%X; unit 0 word 0 0x%08X\n",
                unsigned(mode), unsigned(combine), unsigned(source2), gc->dirty.unit[0][0]);

    // GL multiplies an eye plane by the inverse of the modelview matrix in force when the plane is
    // given, so the translation has to come before genfv. With modelview as the current matrix,
    // (1, 0, 0, 0) under a shift of 5 becomes (1, 0, 0, -5).
    loadIdentity();
    translate(5, 0, 0);
    geni(gl::GL_S, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_EYE_LINEAR));
    const float plane[4] = {1, 0, 0, 0};
    genfv(gl::GL_S, gl::GL_EYE_PLANE, plane);
    // Resetting the matrix before the query shows that the stored plane was fixed at the time of
    // the call.
    loadIdentity();
    float eye[4] = {};
    getGenfv(gl::GL_S, gl::GL_EYE_PLANE, eye);
    std::printf("opengl: S eye plane (1, 0, 0, 0) under a (5, 0, 0) translation is stored as (%g, %g, %g, %g); "
                "general array entries asked for: %s\n",
                eye[0], eye[1], eye[2], eye[3], gc->texture.texGenArraysInstalled ? "yes" : "no");

    // GL requires a power of two as the size of this map, here 4. The entry 2.0 is out of range
    // and clamps to 1 by GL's rules, so the last two should read back alike.
    const float ramp[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    mapfv(gl::GL_PIXEL_MAP_I_TO_R, 4, ramp);
    // The query writes as many values as the map holds, so this array must be no shorter than
    // ramp.
    U back[4] = {};
    getMapuiv(gl::GL_PIXEL_MAP_I_TO_R, back);
    std::printf("opengl: GL_PIXEL_MAP_I_TO_R of (0, 0.5, 1, 2): size %d, read back as unsigned 0x%X 0x%X 0x%X "
                "0x%X; error 0x%X\n",
                gc->pixel.maps[gl::GL_PIXEL_MAP_I_TO_R - kGlPixelMapFirst].size, back[0], back[1], back[2],
                back[3], gc->error);
}
