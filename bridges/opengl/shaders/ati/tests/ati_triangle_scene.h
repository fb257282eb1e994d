#pragma once
// A triangle drawn by an extension fragment shader of two passes (the first
// multiplies two global constants, the second routes that product on and
// blends the primary colour with a third constant by it) through the entry
// stubs of the current context, the kernel and the board's engine; and its
// reference: the shader's arithmetic in double over the colours
// interpolated under GL's rules (the first scene triangle of the
// fixed-function tests). Shared by the shader tests and the demonstration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hw/tests/first_triangles_scene.h"

namespace gl_ati_triangle
{

using gl_first_triangles::Entry;

inline constexpr float kConstant0[4] = {0.5f, 1.0f, 0.75f, 1.0f};
inline constexpr float kConstant1[4] = {1.0f, 0.5f, 0.5f, 1.0f};
inline constexpr float kConstant2[4] = {0.25f, 0.0f, 1.0f, 1.0f};

// Sets the constants, defines the shader on a new object, binds it and
// enables GL_FRAGMENT_SHADER_ATI; the object's name (0 when none was made).
inline uint32_t SetUp()
{
    using Constant = void(WINAPI *)(uint32_t, const float *);
    using Op2 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t, uint32_t);
    using Op3 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    using AlphaOp1 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    constexpr uint32_t R0 = gl::GL_REG_0_ATI, C0 = gl::GL_CON_0_ATI, C1 = C0 + 1, C2 = C0 + 2;
    constexpr uint32_t none = gl::GL_NONE, primary = gl::GL_PRIMARY_COLOR_ARB;
    Entry<Constant>(kGlSlotSetFragmentShaderConstantATI)(C0, kConstant0);
    Entry<Constant>(kGlSlotSetFragmentShaderConstantATI)(C1, kConstant1);
    Entry<Constant>(kGlSlotSetFragmentShaderConstantATI)(C2, kConstant2);
    const uint32_t name = Entry<uint32_t(WINAPI *)(uint32_t)>(kGlSlotGenFragmentShadersATI)(1);
    if (!name)
        return 0;
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotBindFragmentShaderATI)(name);
    Entry<void(WINAPI *)()>(kGlSlotBeginFragmentShaderATI)();
    // First pass: r0 = c0 * c1.
    Entry<Op2>(kGlSlotColorFragmentOp2ATI)(gl::GL_MUL_ATI, R0, none, 0, C0, none, 0, C1, none, 0);
    // Second pass: r0 routed on; r0 = lerp(r0, primary, c2), alpha the
    // primary colour's.
    Entry<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotPassTexCoordATI)(R0, R0, gl::GL_SWIZZLE_STR_ATI);
    Entry<Op3>(kGlSlotColorFragmentOp3ATI)(gl::GL_LERP_ATI, R0, none, 0, R0, none, 0, primary, none, 0, C2, none, 0);
    Entry<AlphaOp1>(kGlSlotAlphaFragmentOp1ATI)(gl::GL_MOV_ATI, R0, 0, primary, none, 0);
    Entry<void(WINAPI *)()>(kGlSlotEndFragmentShaderATI)();
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_FRAGMENT_SHADER_ATI);
    return name;
}

// Disables the shader, binds the default object and deletes the scene's.
inline void TearDown(uint32_t name)
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_FRAGMENT_SHADER_ATI);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotBindFragmentShaderATI)(0);
    if (name)
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteFragmentShaderATI)(name);
}

inline gl_first_triangles::Picture Draw(simhw::Adapter *adapter, int board, __GlContext *gc)
{
    return gl_first_triangles::Draw(adapter, board, gc, {gl_first_triangles::kTriangles[0]});
}

// The reference, rows as the window stores them (its top first): per
// covered pixel the interpolated colour p, then k p + (1 - k) c2 with
// k = c0 c1, alpha 1.
inline std::vector<uint32_t> Reference(uint32_t width, uint32_t height)
{
    const gl_first_triangles::Triangle &t = gl_first_triangles::kTriangles[0];
    float xs[3], ys[3];
    for (int i = 0; i < 3; i++) {
        xs[i] = float((double(t.p[i].x) + 1) * width / 2);
        ys[i] = float(height - (double(t.p[i].y) + 1) * height / 2);
    }
    const double area = (double(xs[1]) - xs[0]) * (double(ys[2]) - ys[0]) -
                        (double(xs[2]) - xs[0]) * (double(ys[1]) - ys[0]);
    std::vector<uint32_t> px(size_t(width) * height, 0);
    for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(width), int(height))) {
        const double cx = p.first + 0.5, cy = p.second + 0.5;
        const double l1 = ((cx - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (cy - ys[0])) / area;
        const double l2 = ((xs[1] - xs[0]) * (cy - ys[0]) - (cx - xs[0]) * (ys[1] - ys[0])) / area;
        const double l0 = 1 - l1 - l2;
        const double colour[3] = {l0 * t.p[0].r + l1 * t.p[1].r + l2 * t.p[2].r,
                                  l0 * t.p[0].g + l1 * t.p[1].g + l2 * t.p[2].g,
                                  l0 * t.p[0].b + l1 * t.p[1].b + l2 * t.p[2].b};
        uint32_t word = 0xFF000000u;
        for (int c = 0; c < 3; c++) {
            const double k = double(kConstant0[c]) * kConstant1[c];
            const double v = k * colour[c] + (1 - k) * kConstant2[c];
            word |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << (16 - 8 * c);
        }
        px[size_t(p.second) * width + size_t(p.first)] = word;
    }
    return px;
}

} // namespace gl_ati_triangle
