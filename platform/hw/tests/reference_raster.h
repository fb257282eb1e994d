#pragma once
// The tests' reference rasteriser: the pixels whose sample points a
// window-space triangle covers, with 8 sub-pixel bits, 64-bit edge functions
// and the top-left rule, written apart from the engine's. A pixel's sample
// point lies 'centre' 256ths of a pixel right of and below its top-left
// corner: 128 under Direct3D 10 and OpenGL, 0 under Direct3D 9.
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

namespace reference_raster
{

using Pixel = std::pair<int, int>; // x, y

inline std::set<Pixel> Covered(const float xs[3], const float ys[3], int width, int height, int64_t centre = 128)
{
    int64_t X[3], Y[3];
    for (int j = 0; j < 3; ++j) {
        X[j] = std::llround(xs[j] * 256.0);
        Y[j] = std::llround(ys[j] * 256.0);
    }
    const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    std::set<Pixel> out;
    if (area == 0)
        return out;
    if (area < 0) { // make the edges run clockwise on the screen
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            const int64_t cx = px * 256 + centre, cy = py * 256 + centre;
            bool in = true;
            for (int e = 0; e < 3 && in; ++e) {
                const int64_t x0 = X[e], y0 = Y[e], x1 = X[(e + 1) % 3], y1 = Y[(e + 1) % 3];
                const int64_t f = (x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0);
                // A pixel on an edge belongs to the triangle when the edge is a
                // top edge (horizontal, running right) or a left edge (upwards).
                const bool owns = (y1 == y0 && x1 > x0) || y1 < y0;
                in = f > 0 || (f == 0 && owns);
            }
            if (in)
                out.insert({px, py});
        }
    return out;
}

} // namespace reference_raster
