#pragma once
// The interpolated-input scene, shared by the real-path tests and the
// demonstration: one triangle whose corners lie at w 1, 2 and 4, each with
// a colour and a texture coordinate that a vs_2_0 hands through; a ps_2_0
// makes the pixel's colour from them. The reference interpolates the way
// Direct3D 9 does, independently of the engine: the screen weights at the
// pixel's sample point (x, y), each attribute over w, then over the weighted
// 1 / w.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3d9_objects.h"
#include "d3d9_triangles.h"

namespace d3d9_interpolated
{

using d3d9_triangles::kSize;

struct Corner {
    float x, y, w; // target pixels, the vertex's w
    float colour[4], coordinate[4];
};

inline const Corner kCorners[3] = {{4.25f, 6.25f, 1, {1, 0, 0, 1}, {0.25f, 1, 0.5f, 1}},
                                   {60.25f, 10.25f, 2, {0, 1, 0, 1}, {1, 0.5f, 0, 1}},
                                   {14.25f, 58.25f, 4, {0, 0, 1, 1}, {0.5f, 0, 1, 1}}};

// The vertex buffer's element: FLOAT4 POSITION (clip space), COLOR0,
// TEXCOORD0.
struct InputVertex {
    float clip[4], colour[4], coordinate[4];
};
inline const D3DDDIVERTEXELEMENT kElements[4] = {
    {0, 0, 3, 0, 0, 0}, {0, 16, 3, 0, 10, 0}, {0, 32, 3, 0, 5, 0}, {0xFF, 0, 17, 0, 0, 0}};
// The vertex shader that hands the three elements through.
inline const char *const kVertexLines[] = {"dcl 0, v0",    "dcl 10, v1",  "dcl 5, v2",
                                           "mov oPos, v0", "mov oD0, v1", "mov oT0, v2"};

// The corners in clip space: (x / 32 - 1, 1 - y / 32) times w.
inline void Vertices(InputVertex out[3])
{
    for (int i = 0; i < 3; i++) {
        const Corner &c = kCorners[i];
        const float clip[4] = {(c.x / 32 - 1) * c.w, (1 - c.y / 32) * c.w, 0.5f * c.w, c.w};
        std::memcpy(out[i].clip, clip, sizeof clip);
        std::memcpy(out[i].colour, c.colour, sizeof c.colour);
        std::memcpy(out[i].coordinate, c.coordinate, sizeof c.coordinate);
    }
}

// The corners as an application hands them over without a vertex shader:
// POSITIONT (target pixels, z, 1 / w) and a D3DCOLOR, drawn through the
// declaration's generated vs_1_1 and the default pixel shader (the colour
// alone: the kColour reference).
struct PreTransformedVertex {
    float x, y, z, rhw;
    uint32_t colour; // 0xAARRGGBB
};
inline const D3DDDIVERTEXELEMENT kPreTransformedElements[3] = {
    {0, 0, 3, 0, 9, 0}, {0, 16, 4, 0, 10, 0}, {0xFF, 0, 17, 0, 0, 0}};
inline void PreTransformedVertices(PreTransformedVertex out[3])
{
    for (int i = 0; i < 3; i++) {
        const Corner &c = kCorners[i];
        const double colour[4] = {c.colour[0], c.colour[1], c.colour[2], c.colour[3]};
        out[i] = {c.x, c.y, 0.5f, 1.0f / c.w, d3d9_triangles::Argb(colour)};
    }
}

// The pixel programs: the colour alone, the colour times the texture
// coordinate, and a sum of scaled terms; each with the function that makes
// the pixel from the interpolated colour and coordinate.
using Combine = void (*)(const double *colour, const double *coordinate, double *out);
struct Program {
    const char *const *lines;
    uint32_t count;
    Combine combine;
    const float *constants = nullptr; // c0, c1, ... set before the draw
    uint32_t constantCount = 0;
};
inline const char *const kColourLines[] = {"dcl 0x0, v0", "mov oC0, v0"};
inline const char *const kProductLines[] = {"dcl 0x0, t0", "dcl 0x0, v0", "mul r0, v0, t0", "mov oC0, r0"};
inline const Program kColour = {kColourLines, 2, [](const double *colour, const double *, double *out) {
                                    std::copy(colour, colour + 4, out);
                                }};
inline const Program kProduct = {kProductLines, 4,
                                 [](const double *colour, const double *coordinate, double *out) {
                                     for (int k = 0; k < 4; k++)
                                         out[k] = colour[k] * coordinate[k];
                                 }};

// Two narrow factors of the coordinate that the compiler's regrouping meets
// in one multiply, and a dot product of the scaled colour that its
// factoring takes the scale out of.
inline const char *const kFactoredLines[] = {"dcl 0x0, t0",       "dcl 0x0, v0",      "mul r1, t0, c0.x",
                                             "mul r2, r1, c1.y",  "mul r3, v0, c2.x", "dp4 r4.x, r3, c3",
                                             "add r5, r2, r4.x", "mov oC0, r5"};
inline const float kFactoredConstants[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0.75f, 0, 0, 0, 0.25f, 0.5f, 0.125f, 0.0625f};
inline const Program kFactored = {kFactoredLines, 8,
                                  [](const double *colour, const double *coordinate, double *out) {
                                      const double dot = 0.75 * (0.25 * colour[0] + 0.5 * colour[1] +
                                                                 0.125 * colour[2] + 0.0625 * colour[3]);
                                      for (int k = 0; k < 4; k++)
                                          out[k] = 0.25 * coordinate[k] + dot;
                                  },
                                  kFactoredConstants, 4};

// The same program with constants of its own: other factors, defined in
// the program, which the application's c0-c3 must not reach.
inline const char *const kFactoredDefinedLines[] = {"def c0, 0.25, 0.0, 0.0, 0.0",
                                                    "def c1, 0.0, 0.5, 0.0, 0.0",
                                                    "def c2, 0.5, 0.0, 0.0, 0.0",
                                                    "def c3, 0.5, 0.25, 0.125, 0.0625",
                                                    "dcl 0x0, t0",
                                                    "dcl 0x0, v0",
                                                    "mul r1, t0, c0.x",
                                                    "mul r2, r1, c1.y",
                                                    "mul r3, v0, c2.x",
                                                    "dp4 r4.x, r3, c3",
                                                    "add r5, r2, r4.x",
                                                    "mov oC0, r5"};
inline const Program kFactoredDefined = {
    kFactoredDefinedLines, 12, [](const double *colour, const double *coordinate, double *out) {
        const double dot =
            0.5 * (0.5 * colour[0] + 0.25 * colour[1] + 0.125 * colour[2] + 0.0625 * colour[3]);
        for (int k = 0; k < 4; k++)
            out[k] = 0.125 * coordinate[k] + dot;
    }};

// The complement of the colour: a constant the compiler places itself.
inline const char *const kComplementLines[] = {"dcl 0x0, v0", "mov r0, 1-v0", "mov oC0, r0"};
inline const Program kComplement = {kComplementLines, 3,
                                    [](const double *colour, const double *, double *out) {
                                        for (int k = 0; k < 4; k++)
                                            out[k] = 1 - colour[k];
                                    }};

// A texture of distinct texels (8 x 8 words 0xAARRGGBB, rows of 8) and
// the program that samples it at the coordinate: the pixel is the texel
// the perspective-correct coordinate points into. PointSampled<-1> and
// <1> take the coordinate a thousandth of a texel lower and higher, for
// the pixels whose coordinate lies on a texel edge.
constexpr uint32_t kSampledTexels = 8;
inline uint32_t SampledTexel(uint32_t x, uint32_t y)
{
    return 0xFF000000u | (0x10 + 0x20 * x) << 16 | (0x10 + 0x20 * y) << 8 | 4 * (kSampledTexels * y + x);
}
template <int Nudge> void PointSampled(const double *, const double *coordinate, double *out)
{
    auto texel = [](double c) {
        const double x = std::floor(c * kSampledTexels + Nudge * 1e-3);
        return uint32_t(std::clamp(x, 0.0, double(kSampledTexels - 1)));
    };
    const uint32_t t = SampledTexel(texel(coordinate[0]), texel(coordinate[1]));
    const uint32_t shift[4] = {16, 8, 0, 24}; // red, green, blue, alpha
    for (int k = 0; k < 4; k++)
        out[k] = double(t >> shift[k] & 0xFF) / 255.0;
}
inline const char *const kSampledLines[] = {"dcl 0x0, t0", "dcl 0x90000000, s0", "texld r0, t0, s0",
                                            "mov oC0, r0"};
inline const Program kSampled = {kSampledLines, 4, PointSampled<0>};

// The reference frame (0xAARRGGBB, 0 outside the triangle), the covered
// pixel count and the count of pixels where screen-linear interpolation
// would differ by more than four steps in a colour channel.
struct Reference {
    std::vector<uint32_t> argb = std::vector<uint32_t>(kSize * kSize, 0);
    uint32_t covered = 0, apart = 0;

    explicit Reference(Combine combine)
    {
        const d3d9_triangles::Triangle shape = {{{kCorners[0].x, kCorners[0].y, 0.5f, 1},
                                                 {kCorners[1].x, kCorners[1].y, 0.5f, 1},
                                                 {kCorners[2].x, kCorners[2].y, 0.5f, 1}},
                                                {0, 0, 0, 0},
                                                false};
        for (uint32_t py = 0; py < kSize; py++)
            for (uint32_t px = 0; px < kSize; px++) {
                if (!d3d9_triangles::Reference::Covers(shape, px, py))
                    continue;
                covered++;
                const double cx = px, cy = py;
                double b[3];
                for (int j = 0; j < 3; j++) {
                    const Corner &p = kCorners[(j + 1) % 3], &q = kCorners[(j + 2) % 3], &r = kCorners[j];
                    b[j] = ((q.x - p.x) * (cy - p.y) - (q.y - p.y) * (cx - p.x)) /
                           ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
                }
                double colour[4] = {}, coordinate[4] = {}, oneOverW = 0;
                double linearColour[4] = {}, linearCoordinate[4] = {};
                for (int j = 0; j < 3; j++) {
                    const Corner &c = kCorners[j];
                    for (int k = 0; k < 4; k++) {
                        colour[k] += b[j] * c.colour[k] / c.w;
                        coordinate[k] += b[j] * c.coordinate[k] / c.w;
                        linearColour[k] += b[j] * c.colour[k];
                        linearCoordinate[k] += b[j] * c.coordinate[k];
                    }
                    oneOverW += b[j] / c.w;
                }
                for (int k = 0; k < 4; k++) {
                    colour[k] /= oneOverW;
                    coordinate[k] /= oneOverW;
                }
                double value[4], linear[4];
                combine(colour, coordinate, value);
                combine(linearColour, linearCoordinate, linear);
                argb[py * kSize + px] = d3d9_triangles::Argb(value);
                int most = 0;
                for (int k = 0; k < 3; k++)
                    most = std::max(most, std::abs(int(d3d9_triangles::Channel(linear[k])) -
                                                   int(d3d9_triangles::Channel(value[k]))));
                apart += most > 4;
            }
    }

    // Pixels whose channels differ from the reference's by more than one
    // step; the first of them into 'first' (x, y, the pixel, the reference's).
    uint32_t Mismatches(const std::vector<uint32_t> &frame, uint32_t first[4] = nullptr) const
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < kSize * kSize && i < frame.size(); i++)
            for (int shift : {0, 8, 16, 24})
                if (std::abs(int(frame[i] >> shift & 0xFF) - int(argb[i] >> shift & 0xFF)) > 1) {
                    if (n++ == 0 && first) {
                        first[0] = i % kSize, first[1] = i / kSize;
                        first[2] = frame[i], first[3] = argb[i];
                    }
                    break;
                }
        return n;
    }
};

} // namespace d3d9_interpolated
