#pragma once
// The Direct3D 9 triangles scene and its reference frame, shared by the
// real-path tests and the demonstration: three triangles in target pixels
// (a vertex shader maps them to clip space with the matrix in c0-c3, a
// pixel shader colours them with c0), the near red one and the far green
// one under depth LESS, then a half-transparent blue one blended with
// source alpha. The reference rasterises them here, by the rules the
// Direct3D 9 rasterises: vertices on a grid of 1/256 pixel, pixel (x, y)
// sampled at (x, y), top and left edges owning the pixels on them, depth
// stored per pixel, colours rounded to the nearest of 255 steps.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3dumddi_device.h"
#include "d3dumddi_resource.h"

namespace d3d9_triangles
{

constexpr uint32_t kSize = 64;

struct Vertex {
    float x, y, z, w; // target pixels
};

struct Triangle {
    Vertex v[3];
    float colour[4]; // red, green, blue, alpha
    bool blended;    // source alpha over what is there
};

inline const Triangle kScene[3] = {
    {{{6.25f, 10.25f, 0.25f, 1}, {44.25f, 6.25f, 0.25f, 1}, {14.25f, 50.25f, 0.25f, 1}}, {1, 0, 0, 1}, false},
    {{{20.25f, 14.25f, 0.75f, 1}, {60.25f, 30.25f, 0.75f, 1}, {24.25f, 60.25f, 0.75f, 1}},
     {0, 1, 0, 1},
     false},
    {{{2.25f, 40.25f, 0.125f, 1}, {40.25f, 26.25f, 0.125f, 1}, {48.25f, 62.25f, 0.125f, 1}},
     {0, 0, 1, 0.5f},
     true},
};

// The creation record of a resource of one single-level surface.
inline D3DDDIARG_CREATERESOURCE OneSurface(const D3DDDI_SURFACEINFO *surface, uint32_t format, uint32_t pool,
                                           uint32_t flags)
{
    D3DDDIARG_CREATERESOURCE create = {};
    create.Format = format;
    create.Pool = pool;
    create.pSurfList = surface;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.Flags = flags;
    return create;
}

// Target pixels to clip space, row by row: x / 32 - 1, 1 - y / 32, z, w.
inline const float kMatrix[16] = {2.0f / kSize, 0, 0, -1, 0, -2.0f / kSize, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};

// The scene's shaders: v0 through the matrix in c0-c3, and the colour in c0.
inline std::vector<ULONG> VertexShaderTokens()
{
    return D3D9Asm("vs_2_0")("dcl 0, v0")("dp4 oPos.x, v0, c0")("dp4 oPos.y, v0, c1")("dp4 oPos.z, v0, c2")(
               "dp4 oPos.w, v0, c3")
        .end();
}
inline std::vector<ULONG> PixelShaderTokens()
{
    return D3D9Asm("ps_2_0")("mov oC0, c0").end();
}

inline uint32_t Channel(double f)
{
    return uint32_t(std::lround(std::clamp(f, 0.0, 1.0) * 255.0));
}

inline uint32_t Argb(const double c[4])
{
    return Channel(c[3]) << 24 | Channel(c[0]) << 16 | Channel(c[1]) << 8 | Channel(c[2]);
}

// The frame (0xAARRGGBB per pixel, row by row) and the depth of each pixel.
struct Reference {
    std::vector<uint32_t> argb = std::vector<uint32_t>(kSize * kSize, 0);
    std::vector<double> depth = std::vector<double>(kSize * kSize, 1.0);

    // Whether the pixel's sample point (px, py) is covered.
    static bool Covers(const Triangle &t, int64_t px, int64_t py)
    {
        int64_t x[3], y[3];
        for (int i = 0; i < 3; i++) {
            x[i] = std::llround(double(t.v[i].x) * 256);
            y[i] = std::llround(double(t.v[i].y) * 256);
        }
        const int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (area == 0)
            return false;
        if (area < 0) { // make it clockwise on the screen (y down)
            std::swap(x[1], x[2]);
            std::swap(y[1], y[2]);
        }
        const int64_t cx = px * 256, cy = py * 256;
        for (int e = 0; e < 3; e++) {
            const int a = e, b = (e + 1) % 3;
            const int64_t dx = x[b] - x[a], dy = y[b] - y[a];
            const int64_t side = dx * (cy - y[a]) - dy * (cx - x[a]);
            const bool topOrLeft = (dy == 0 && dx > 0) || dy < 0;
            if (side < 0 || (side == 0 && !topOrLeft))
                return false;
        }
        return true;
    }

    void Draw(const Triangle &t, bool depthLess)
    {
        for (uint32_t py = 0; py < kSize; py++) {
            for (uint32_t px = 0; px < kSize; px++) {
                if (!Covers(t, px, py))
                    continue;
                const uint32_t i = py * kSize + px;
                const double z = t.v[0].z; // each triangle lies at one depth
                if (depthLess) {
                    if (!(z < depth[i]))
                        continue;
                    depth[i] = z;
                }
                double out[4];
                const double a = t.colour[3];
                const uint32_t d = argb[i];
                const double dst[4] = {(d >> 16 & 0xFF) / 255.0, (d >> 8 & 0xFF) / 255.0, (d & 0xFF) / 255.0,
                                       (d >> 24) / 255.0};
                for (int k = 0; k < 4; k++)
                    out[k] = t.blended ? t.colour[k] * a + dst[k] * (1 - a) : t.colour[k];
                argb[i] = Argb(out);
            }
        }
    }

    // The whole scene under depth LESS.
    static Reference Scene()
    {
        Reference ref;
        for (const Triangle &t : kScene)
            ref.Draw(t, true);
        return ref;
    }
};

} // namespace d3d9_triangles
