#pragma once
// A triangle drawn by an extension vertex shader (the position times the
// bound modelview-projection matrix, the colour a variant array times an
// invariant) through the entry stubs of the current context, the kernel and
// the board's engine; and its reference: the shader's arithmetic in double,
// GL's window transform, the pixels whose centres the triangle covers under
// the top-left rule, the colours interpolated linearly (w stays 1). Shared
// by the shader tests and the demonstration.
#include <array>
#include <cstdint>
#include <vector>

#include "hw/tests/first_triangles_scene.h"

namespace gl_ext_triangle
{

using gl_first_triangles::Entry;

inline constexpr float kPositions[3][2] = {{-0.8f, -0.7f}, {0.9f, -0.5f}, {-0.1f, 0.8f}};
inline constexpr float kColours[3][4] = {{1, 0.2f, 0, 1}, {0, 1, 0.4f, 1}, {0.6f, 0, 1, 1}};
using Vec4 = std::array<float, 4>;
using Matrix = std::array<float, 16>; // column by column
inline constexpr Vec4 kScale = {0.5f, 1.0f, 0.75f, 1.0f};

// An affine modelview (the projection stays the identity): x' = a x + b y +
// tx, y' = c x + d y + ty.
inline Matrix Affine(float a, float b, float c, float d, float tx, float ty)
{
    return {a, c, 0, 0, b, d, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
}
inline const Matrix kModelview = Affine(0.75f, -0.25f, 0.25f, 0.75f, 0.1f, -0.05f);

inline void LoadModelview(const Matrix &m)
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(m.data());
}

// The names the scene made: the shader object, its invariant and variant,
// the bound modelview-projection matrix.
struct Names {
    uint32_t shader = 0, invariant = 0, variant = 0, mvp = 0;
};

// Makes the invariant (set to kScale) and the variant, defines the shader
// on a new object, loads the modelview and enables GL_VERTEX_SHADER_EXT;
// false when a name could not be made.
inline bool SetUp(Names *n)
{
    using Gen = uint32_t(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t);
    using Op2 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t);
    using Bind = uint32_t(WINAPI *)(uint32_t);
    n->invariant = Entry<Gen>(kGlSlotGenSymbolsEXT)(gl::GL_VECTOR_EXT, gl::GL_INVARIANT_EXT, gl::GL_FULL_RANGE_EXT, 1);
    n->variant = Entry<Gen>(kGlSlotGenSymbolsEXT)(gl::GL_VECTOR_EXT, gl::GL_VARIANT_EXT, gl::GL_FULL_RANGE_EXT, 1);
    n->shader = Entry<uint32_t(WINAPI *)(uint32_t)>(kGlSlotGenVertexShadersEXT)(1);
    if (!n->invariant || !n->variant || !n->shader)
        return false;
    Entry<void(WINAPI *)(uint32_t, uint32_t, const void *)>(kGlSlotSetInvariantEXT)(n->invariant, gl::GL_FLOAT,
                                                                                     kScale.data());
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotBindVertexShaderEXT)(n->shader);
    Entry<void(WINAPI *)()>(kGlSlotBeginVertexShaderEXT)();
    n->mvp = Entry<Bind>(kGlSlotBindParameterEXT)(gl::GL_MVP_MATRIX_EXT);
    Entry<Op2>(kGlSlotShaderOp2EXT)(gl::GL_OP_MULTIPLY_MATRIX_EXT, gl::GL_OUTPUT_VERTEX_EXT, n->mvp,
                                    Entry<Bind>(kGlSlotBindParameterEXT)(gl::GL_CURRENT_VERTEX_EXT));
    Entry<Op2>(kGlSlotShaderOp2EXT)(gl::GL_OP_MUL_EXT, gl::GL_OUTPUT_COLOR0_EXT, n->variant, n->invariant);
    Entry<void(WINAPI *)()>(kGlSlotEndVertexShaderEXT)();
    LoadModelview(kModelview);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_VERTEX_SHADER_EXT);
    return true;
}

// Disables the shader, binds the default object, deletes the scene's and
// gives the modelview back as the scene found it (the identity).
inline void TearDown(const Names &n)
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_VERTEX_SHADER_EXT);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotBindVertexShaderEXT)(0);
    if (n.shader)
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteVertexShaderEXT)(n.shader);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
}

// Clears the back buffer, draws the triangle with glDrawArrays (positions
// and the variant's array) and reads the buffer back.
inline gl_first_triangles::Picture Draw(simhw::Adapter *adapter, int board, __GlContext *gc, uint32_t variant)
{
    return gl_first_triangles::DrawCalls(adapter, board, gc, [&] {
        using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
        using Cap = void(WINAPI *)(uint32_t);
        Entry<Pointer>(kGlSlotVertexPointer)(2, gl::GL_FLOAT, 0, kPositions);
        Entry<void(WINAPI *)(uint32_t, uint32_t, uint32_t, const void *)>(kGlSlotVariantPointerEXT)(
            variant, gl::GL_FLOAT, 0, kColours);
        Entry<Cap>(kGlSlotEnableClientState)(gl::GL_VERTEX_ARRAY);
        Entry<Cap>(kGlSlotEnableVariantClientStateEXT)(variant);
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(gl::GL_TRIANGLES, 0, 3);
        Entry<Cap>(kGlSlotDisableVariantClientStateEXT)(variant);
        Entry<Cap>(kGlSlotDisableClientState)(gl::GL_VERTEX_ARRAY);
        // The arrays are read at the draw: they may go now.
        Entry<void(WINAPI *)()>(kGlSlotFlush)();
    });
}

// The triangle as the shader leaves it: positions through m, colours times
// k (white: the fixed function's current colour instead).
inline gl_first_triangles::Triangle Expected(const Matrix &m, const Vec4 &k, bool white = false)
{
    gl_first_triangles::Triangle t = {"extension vertex shader", {}, true};
    for (int i = 0; i < 3; i++) {
        const double x = kPositions[i][0], y = kPositions[i][1];
        t.p[i].x = float(m[0] * x + m[4] * y + m[12]);
        t.p[i].y = float(m[1] * x + m[5] * y + m[13]);
        t.p[i].r = white ? 1 : kColours[i][0] * k[0];
        t.p[i].g = white ? 1 : kColours[i][1] * k[1];
        t.p[i].b = white ? 1 : kColours[i][2] * k[2];
    }
    return t;
}

// The reference, rows as the window stores them (its top first).
inline std::vector<uint32_t> Reference(uint32_t width, uint32_t height, const Matrix &m = kModelview,
                                       const Vec4 &k = kScale, bool white = false)
{
    return gl_first_triangles::Reference(width, height, true, {Expected(m, k, white)});
}

} // namespace gl_ext_triangle
