#pragma once
// Two triangles drawn by one GLSL program whose uniforms change between the
// draws: a mat4 transform (glUniformMatrix4fv) of the vertex stage and a
// vec4 tint (glUniform4fv) the fragment stage multiplies the interpolated
// vertex colour by; through the entry stubs of the current context, the
// kernel and the board's engine. And their reference under GL's rules: the
// transforms in double, the window transform, the pixels whose centres each
// triangle covers under the top-left rule, the colours interpolated linearly
// (w stays 1). Shared by the GLSL tests and the demonstration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/tests/first_triangles_scene.h"

namespace gl_glsl_uniform_triangles
{

using gl_first_triangles::Entry;

inline const char *const kVertexShader = "uniform mat4 transform;\n"
                                         "void main() {\n"
                                         " gl_Position = transform * gl_Vertex;\n"
                                         " gl_FrontColor = gl_Color;\n"
                                         "}\n";
inline const char *const kFragmentShader = "uniform vec4 tint;\n"
                                           "void main() { gl_FragColor = gl_Color * tint; }\n";

struct Vertex {
    float x, y, r, g, b;
};
inline constexpr Vertex kVertices[3] = {
    {-0.8125f, -0.6875f, 1, 0.25f, 0}, {0.84375f, -0.5f, 0, 1, 0.5f}, {-0.09375f, 0.8125f, 0.75f, 0, 1}};
// Per draw: the transform (column by column; every value and product exact
// in single precision, so the engine's window positions are the
// reference's) and the tint. The first shrinks the triangle into the left
// half, the second turns it a quarter and puts it in the right half.
inline constexpr float kTransforms[2][16] = {
    {0.4375f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, -0.5f, 0.0625f, 0, 1},
    {0, 0.5f, 0, 0, -0.4375f, 0, 0, 0, 0, 0, 1, 0, 0.5f, -0.0625f, 0, 1},
};
inline constexpr float kTints[2][4] = {{1.0f, 0.5f, 0.25f, 1.0f}, {0.25f, 1.0f, 0.75f, 1.0f}};

inline uint32_t Shader(uint32_t type, const char *text)
{
    const uint32_t s = Entry<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
    Entry<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
        s, 1, &text, nullptr);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(s);
    return s;
}

// The program linked and made current (0 when it does not link; nothing is
// left behind then but the GL's error state).
inline uint32_t SetUp()
{
    const uint32_t program = Entry<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    const uint32_t shaders[2] = {Shader(gl::GL_VERTEX_SHADER, kVertexShader),
                                 Shader(gl::GL_FRAGMENT_SHADER, kFragmentShader)};
    for (uint32_t s : shaders) {
        Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(program, s);
        // Deleted now: freed with the program.
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteShader)(s);
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    int32_t linked = 0;
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(program, 0x8B82, &linked);
    if (linked != 1) {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
        return 0;
    }
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    return program;
}

// Fixed function again; the program deleted.
inline void TearDown(uint32_t program)
{
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
}

inline int32_t Location(uint32_t program, const char *name)
{
    return Entry<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(program, name);
}

// Clears the back buffer, draws the two triangles with glBegin/glEnd, the
// uniforms set before each, and reads the buffer back.
inline gl_first_triangles::Picture Draw(simhw::Adapter *adapter, int board, __GlContext *gc, uint32_t program)
{
    const int32_t transform = Location(program, "transform"), tint = Location(program, "tint");
    return gl_first_triangles::DrawCalls(adapter, board, gc, [&] {
        for (int k = 0; k < 2; k++) {
            Entry<void(WINAPI *)(int32_t, int32_t, uint8_t, const float *)>(kGlSlotUniformMatrix4fv)(
                transform, 1, 0, kTransforms[k]);
            Entry<void(WINAPI *)(int32_t, int32_t, const float *)>(kGlSlotUniform4fv)(tint, 1, kTints[k]);
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
            for (const Vertex &v : kVertices) {
                Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(v.r, v.g, v.b);
                Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(v.x, v.y);
            }
            Entry<void(WINAPI *)()>(kGlSlotEnd)();
        }
    });
}

// The reference, rows as the window stores them (its top first).
inline std::vector<uint32_t> Reference(uint32_t width, uint32_t height)
{
    std::vector<uint32_t> px(size_t(width) * height, 0);
    for (int k = 0; k < 2; k++) {
        const float *m = kTransforms[k];
        float xs[3], ys[3];
        for (int i = 0; i < 3; i++) {
            const double p[4] = {kVertices[i].x, kVertices[i].y, 0, 1};
            double clip[4] = {};
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++)
                    clip[r] += double(m[4 * c + r]) * p[c];
            xs[i] = float((clip[0] / clip[3] + 1) * width / 2);
            ys[i] = float(height - (clip[1] / clip[3] + 1) * height / 2);
        }
        const double area =
            (double(xs[1]) - xs[0]) * (double(ys[2]) - ys[0]) - (double(xs[2]) - xs[0]) * (double(ys[1]) - ys[0]);
        for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(width), int(height))) {
            const double cx = p.first + 0.5, cy = p.second + 0.5;
            const double l1 = ((cx - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (cy - ys[0])) / area;
            const double l2 = ((xs[1] - xs[0]) * (cy - ys[0]) - (cx - xs[0]) * (ys[1] - ys[0])) / area;
            const double l0 = 1 - l1 - l2;
            const Vertex *v = kVertices;
            const float *t = kTints[k];
            const double rgba[4] = {(l0 * v[0].r + l1 * v[1].r + l2 * v[2].r) * t[0],
                                    (l0 * v[0].g + l1 * v[1].g + l2 * v[2].g) * t[1],
                                    (l0 * v[0].b + l1 * v[1].b + l2 * v[2].b) * t[2], 1.0 * t[3]};
            const int shifts[4] = {16, 8, 0, 24};
            uint32_t word = 0;
            for (int c = 0; c < 4; c++)
                word |= uint32_t(std::lround(std::clamp(rgba[c], 0.0, 1.0) * 255)) << shifts[c];
            px[size_t(p.second) * width + size_t(p.first)] = word;
        }
    }
    return px;
}

} // namespace gl_glsl_uniform_triangles
