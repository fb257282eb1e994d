#pragma once
// A reference rasteriser of Direct3D 10's rules for one triangle over a
// square target with viewport (0, 0, side, side, 0, 1): pixel centres at .5,
// the top-left rule on vertices snapped to 1/256 pixel, perspective-correct
// interpolation, UNORM conversion to nearest. The tests and the
// demonstration compare drawn pixels with it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace d3d10_triangle
{

inline constexpr uint32_t kTriSide = 64;

// A vertex as the buffer holds it: clip-space position, then colour.
struct TriVertex {
    float pos[4];
    float colour[4];
};

// ---- The reference ----------------------------------------------------------------------

struct RefPixel {
    bool covered = false;
    float colour[4] = {};
    float depth = 0;
};

inline int64_t Snap(float v)
{
    return int64_t(std::llround(double(v) * 256.0));
}

// Rasterises one triangle over a side x side target with viewport (0, 0,
// side, side, 0, 1).
inline std::vector<RefPixel> ReferenceTriangle(const TriVertex (&v)[3], uint32_t side)
{
    std::vector<RefPixel> out(side * side);
    int64_t x[3], y[3];
    double invw[3], z[3];
    for (int i = 0; i < 3; i++) {
        const double w = v[i].pos[3];
        invw[i] = 1.0 / w;
        x[i] = Snap(float((v[i].pos[0] / w + 1.0) * side / 2));
        y[i] = Snap(float((1.0 - v[i].pos[1] / w) * side / 2));
        z[i] = v[i].pos[2] / w;
    }
    int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0)
        return out;
    // Orient counter-clockwise in these y-down coordinates' sense.
    int order[3] = {0, 1, 2};
    if (area < 0) {
        std::swap(order[1], order[2]);
        area = -area;
    }
    for (uint32_t py = 0; py < side; py++)
        for (uint32_t px = 0; px < side; px++) {
            const int64_t cx = int64_t(px) * 256 + 128, cy = int64_t(py) * 256 + 128;
            int64_t e[3];
            bool inside = true;
            for (int k = 0; k < 3 && inside; k++) {
                const int a = order[k], b = order[(k + 1) % 3];
                const int64_t dx = x[b] - x[a], dy = y[b] - y[a];
                e[k] = dx * (cy - y[a]) - dy * (cx - x[a]);
                // With y down and this winding (clockwise on screen) the
                // inside is e > 0; a centre on an edge counts on a top edge
                // (horizontal, running right) or a left edge (running up).
                const bool top = dy == 0 && dx > 0;
                const bool left = dy < 0;
                inside = e[k] > 0 || (e[k] == 0 && (top || left));
            }
            if (!inside)
                continue;
            // Barycentrics of the centre: e[k] weighs the vertex opposite edge k.
            double b[3] = {};
            b[order[2]] = double(e[0]) / double(area);
            b[order[0]] = double(e[1]) / double(area);
            b[order[1]] = double(e[2]) / double(area);
            RefPixel &p = out[py * side + px];
            p.covered = true;
            const double iw = b[0] * invw[0] + b[1] * invw[1] + b[2] * invw[2];
            for (int c = 0; c < 4; c++)
                p.colour[c] = float((b[0] * v[0].colour[c] * invw[0] + b[1] * v[1].colour[c] * invw[1] +
                                     b[2] * v[2].colour[c] * invw[2]) /
                                    iw);
            p.depth = float(b[0] * z[0] + b[1] * z[1] + b[2] * z[2]);
        }
    return out;
}

inline uint8_t Unorm8(float f)
{
    f = std::min(1.0f, std::max(0.0f, f));
    return uint8_t(std::floor(f * 255.0f + 0.5f));
}

// The reference as RGBA bytes over a background colour.
inline std::vector<uint8_t> ReferenceImage(const TriVertex (&v)[3], uint32_t side, const uint8_t background[4])
{
    const std::vector<RefPixel> ref = ReferenceTriangle(v, side);
    std::vector<uint8_t> image(side * side * 4);
    for (uint32_t i = 0; i < side * side; i++)
        for (int c = 0; c < 4; c++)
            image[4 * i + c] = ref[i].covered ? Unorm8(ref[i].colour[c]) : background[c];
    return image;
}

} // namespace d3d10_triangle
