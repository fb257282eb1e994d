#pragma once
// A triangle drawn by an ARB vertex program (the position scaled and moved
// by two local parameters, then transformed by state.matrix.mvp) and an ARB
// fragment program (the interpolated colour times program.env[0]) through
// the entry stubs of the current context, the kernel and the board's engine;
// and its reference under the ARB rules: the programs' arithmetic in double,
// GL's window transform, the pixels whose centres the triangle covers under
// the top-left rule, the colours interpolated linearly (w stays 1). Shared by
// the program tests and the demonstration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/tests/first_triangles_scene.h"

namespace gl_arb_triangle
{

using gl_first_triangles::Entry;

inline const char *const kVertexProgram = "!!ARBvp1.0\n"
                                          "PARAM mvp[4] = { state.matrix.mvp };\n"
                                          "TEMP p;\n"
                                          "MAD p, vertex.position, program.local[0], program.local[1];\n"
                                          "DP4 result.position.x, mvp[0], p;\n"
                                          "DP4 result.position.y, mvp[1], p;\n"
                                          "DP4 result.position.z, mvp[2], p;\n"
                                          "DP4 result.position.w, mvp[3], p;\n"
                                          "MOV result.color, vertex.color;\n"
                                          "END\n";
inline const char *const kFragmentProgram = "!!ARBfp1.0\n"
                                            "MUL result.color, fragment.color, program.env[0];\n"
                                            "END\n";
inline constexpr float kLocal0[4] = {0.875f, 1.125f, 1, 1}, kLocal1[4] = {0.0625f, -0.125f, 0, 0};
inline constexpr float kEnv0[4] = {1.0f, 0.5f, 0.25f, 1.0f};
// An affine modelview and projection (column by column); every value
// and product here is exact in single precision, so the engine's window
// positions are the reference's.
inline constexpr float kModelview[16] = {0.875f, 0.125f, 0, 0, -0.125f, 0.875f, 0, 0, 0, 0, 1, 0, 0.0625f, -0.03125f, 0, 1};
inline constexpr float kProjection[16] = {0.9375f, 0, 0, 0, 0, 1.0625f, 0, 0, 0, 0, 0.5f, 0, 0.03125f, 0.03125f, 0, 1};
struct Vertex {
    float x, y, r, g, b;
};
inline constexpr Vertex kVertices[3] = {
    {-0.8125f, -0.6875f, 1, 0.25f, 0}, {0.84375f, -0.5f, 0, 1, 0.5f}, {-0.09375f, 0.8125f, 0.75f, 0, 1}};

inline void Program(uint32_t target, uint32_t name, const char *text)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindProgramARB)(target, name);
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const void *)>(kGlSlotProgramStringARB)(
        target, gl::GL_PROGRAM_FORMAT_ASCII_ARB, int32_t(std::char_traits<char>::length(text)), text);
}

// Loads the two programs (names 1 and 2), their parameters and the matrices
// and enables both stages.
inline void SetUp()
{
    Program(gl::GL_VERTEX_PROGRAM_ARB, 1, kVertexProgram);
    Program(gl::GL_FRAGMENT_PROGRAM_ARB, 2, kFragmentProgram);
    using Parameter = void(WINAPI *)(uint32_t, uint32_t, const float *);
    Entry<Parameter>(kGlSlotProgramLocalParameter4fvARB)(gl::GL_VERTEX_PROGRAM_ARB, 0, kLocal0);
    Entry<Parameter>(kGlSlotProgramLocalParameter4fvARB)(gl::GL_VERTEX_PROGRAM_ARB, 1, kLocal1);
    Entry<Parameter>(kGlSlotProgramEnvParameter4fvARB)(gl::GL_FRAGMENT_PROGRAM_ARB, 0, kEnv0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kProjection);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kModelview);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_VERTEX_PROGRAM_ARB);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_FRAGMENT_PROGRAM_ARB);
}

// Disables both stages and gives the matrices back as the scene found them
// (the identity).
inline void TearDown()
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_VERTEX_PROGRAM_ARB);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_FRAGMENT_PROGRAM_ARB);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
}

// Clears the back buffer, draws the triangle with glBegin/glEnd and reads
// the buffer back.
inline gl_first_triangles::Picture Draw(simhw::Adapter *adapter, int board, __GlContext *gc)
{
    return gl_first_triangles::DrawCalls(adapter, board, gc, [] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (const Vertex &v : kVertices) {
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(v.r, v.g, v.b);
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(v.x, v.y);
        }
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    });
}

// The reference, rows as the window stores them (its top first); unscaled:
// the interpolated colour as it is (no fragment program).
// Without the vertex program (moved: false) the fixed-function transform
// takes the positions as given.
inline std::vector<uint32_t> Reference(uint32_t width, uint32_t height, bool scaled = true, bool moved = true)
{
    const float noScale[4] = {1, 1, 1, 1}, noMove[4] = {0, 0, 0, 0};
    const float *local0 = moved ? kLocal0 : noScale, *local1 = moved ? kLocal1 : noMove;
    const float one[4] = {1, 1, 1, 1};
    const float *scale = scaled ? kEnv0 : one;
    // mvp = projection x modelview, element [row][column].
    double mvp[4][4];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            mvp[r][c] = 0;
            for (int k = 0; k < 4; k++)
                mvp[r][c] += double(kProjection[4 * k + r]) * double(kModelview[4 * c + k]);
        }
    float xs[3], ys[3];
    for (int i = 0; i < 3; i++) {
        // MAD p, position, local[0], local[1] with position (x, y, 0, 1).
        const double p[4] = {double(kVertices[i].x) * local0[0] + local1[0],
                             double(kVertices[i].y) * local0[1] + local1[1], local1[2],
                             double(local0[3]) + local1[3]};
        double clip[4] = {};
        for (int r = 0; r < 4; r++)
            for (int k = 0; k < 4; k++)
                clip[r] += mvp[r][k] * p[k];
        xs[i] = float((clip[0] / clip[3] + 1) * width / 2);
        ys[i] = float(height - (clip[1] / clip[3] + 1) * height / 2);
    }
    const double area =
        (double(xs[1]) - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (double(ys[1]) - ys[0]);
    std::vector<uint32_t> px(size_t(width) * height, 0);
    for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(width), int(height))) {
        const double cx = p.first + 0.5, cy = p.second + 0.5;
        const double l1 = ((cx - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (cy - ys[0])) / area;
        const double l2 = ((xs[1] - xs[0]) * (cy - ys[0]) - (cx - xs[0]) * (ys[1] - ys[0])) / area;
        const double l0 = 1 - l1 - l2;
        const Vertex *v = kVertices;
        const double rgba[4] = {(l0 * v[0].r + l1 * v[1].r + l2 * v[2].r) * scale[0],
                                (l0 * v[0].g + l1 * v[1].g + l2 * v[2].g) * scale[1],
                                (l0 * v[0].b + l1 * v[1].b + l2 * v[2].b) * scale[2], 1.0 * scale[3]};
        const int shifts[4] = {16, 8, 0, 24};
        uint32_t word = 0;
        for (int c = 0; c < 4; c++)
            word |= uint32_t(std::lround(std::clamp(rgba[c], 0.0, 1.0) * 255)) << shifts[c];
        px[size_t(p.second) * width + size_t(p.first)] = word;
    }
    return px;
}

} // namespace gl_arb_triangle
