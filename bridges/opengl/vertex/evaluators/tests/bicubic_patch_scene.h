#pragma once
// A bicubic patch in the z = 0 plane filled by glEvalMesh2 over a 6 x 5
// grid in one colour, through the entry stubs of the current context; and
// its reference under GL's rules: the pixels that the mesh's quads cover,
// their corners computed from the Bezier definition (the Bernstein
// polynomials written out) in double precision. Shared by the evaluator
// tests and the demonstration.
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "../../../../../platform/hw/tests/reference_raster.h"
#include "context/context.h"
#include "context/gl_enums.h"

namespace gl_bicubic_patch
{

constexpr int kUn = 6, kVn = 5;
constexpr uint32_t kColour = 0xFFFF8040u; // (1, 0.5, 0.25)

// Control point (i, j) of a bent sheet over most of the window.
inline std::array<float, 2> Control(int i, int j)
{
    const double x = -0.85 + 0.55 * i + 0.12 * (j == 1 || j == 2) * (i - 1.5);
    const double y = -0.8 + 0.5 * j + 0.25 * (i == 1 || i == 2) - 0.1 * i;
    return {float(x), float(y)};
}

template <typename F> F Entry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// The GL calls: the map, its grid, the colour and the filled mesh.
inline void Draw()
{
    float points[4 * 4 * 3];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            const std::array<float, 2> c = Control(i, j);
            points[(i * 4 + j) * 3] = c[0];
            points[(i * 4 + j) * 3 + 1] = c[1];
            points[(i * 4 + j) * 3 + 2] = 0.0f;
        }
    Entry<void(WINAPI *)(uint32_t, float, float, int32_t, int32_t, float, float, int32_t, int32_t, const float *)>(
        kGlSlotMap2f)(gl::GL_MAP2_VERTEX_3, 0, 1, 12, 4, 0, 1, 3, 4, points);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_MAP2_VERTEX_3);
    Entry<void(WINAPI *)(int32_t, float, float, int32_t, float, float)>(kGlSlotMapGrid2f)(kUn, 0, 1, kVn, 0, 1);
    Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(1.0f, 0.5f, 0.25f);
    Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotEvalMesh2)(gl::GL_FILL, 0, kUn, 0,
                                                                                            kVn);
}

// The patch at (s, t) by the Bernstein polynomials of degree 3.
inline std::array<double, 2> Surface(double s, double t)
{
    auto bernstein = [](int i, double x) {
        const double c[4] = {1, 3, 3, 1};
        return c[i] * std::pow(x, i) * std::pow(1 - x, 3 - i);
    };
    std::array<double, 2> p{0, 0};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            const std::array<float, 2> c = Control(i, j);
            for (int k = 0; k < 2; k++)
                p[size_t(k)] += bernstein(i, s) * bernstein(j, t) * double(c[size_t(k)]);
        }
    return p;
}

// Grid point (i, j) in window coordinates, rows from the window's top.
inline std::array<float, 2> Window(int i, int j, uint32_t width, uint32_t height)
{
    const std::array<double, 2> p = Surface(double(i) / kUn, double(j) / kVn);
    return {float((p[0] + 1) * width / 2), float(height - (p[1] + 1) * height / 2)};
}

// The pixels of the mesh's quads in the colour over a zero buffer.
inline std::vector<uint32_t> Reference(uint32_t width, uint32_t height)
{
    std::set<reference_raster::Pixel> covered;
    for (int i = 0; i < kUn; i++)
        for (int j = 0; j < kVn; j++) {
            const std::array<float, 2> a = Window(i, j, width, height), b = Window(i + 1, j, width, height),
                                       c = Window(i + 1, j + 1, width, height), d = Window(i, j + 1, width, height);
            const float x1[3] = {a[0], b[0], c[0]}, y1[3] = {a[1], b[1], c[1]};
            const float x2[3] = {a[0], c[0], d[0]}, y2[3] = {a[1], c[1], d[1]};
            for (const auto &p : reference_raster::Covered(x1, y1, int(width), int(height)))
                covered.insert(p);
            for (const auto &p : reference_raster::Covered(x2, y2, int(width), int(height)))
                covered.insert(p);
        }
    std::vector<uint32_t> px(size_t(width) * height, 0);
    for (const auto &p : covered)
        px[size_t(p.second) * width + size_t(p.first)] = kColour;
    return px;
}

} // namespace gl_bicubic_patch
