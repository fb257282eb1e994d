#pragma once
// The first GL triangles through the real path: a smooth-shaded
// glBegin/glEnd triangle and a glDrawArrays triangle drawn through the
// entry stubs of the current context, the kernel and the board's engine
// into the window's back buffer, read back as the engine addresses it; and
// the reference under GL's rules: the pixels whose centres a window-space
// triangle covers under the top-left rule (64-bit edge functions), the
// colours interpolated in double precision. Shared by the draw tests and
// the demonstration.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "../../../../platform/hw/tests/reference_raster.h"
#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/tiling.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace gl_first_triangles
{

struct Point {
    float x, y, r, g, b;
};
struct Triangle {
    const char *name;
    Point p[3];
    bool arrays; // glDrawArrays with vertex and colour arrays, else glBegin/glEnd
};
inline const Triangle kTriangles[2] = {
    {"glBegin/glEnd", {{-0.8f, -0.7f, 1, 0, 0}, {0.9f, -0.5f, 0, 1, 0}, {-0.1f, 0.8f, 0, 0, 1}}, false},
    {"glDrawArrays", {{0.7f, 0.9f, 1, 1, 0}, {-0.6f, 0.2f, 0, 1, 1}, {0.3f, -0.9f, 1, 0, 1}}, true},
};

// A picture of the back buffer, rows in the buffer's order.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    bool drawn = false; // every submission accepted, the engine without faults, the buffer read
    // The first refused submission's render, patch and submit statuses.
    uint32_t refused[3] = {};
};

template <typename F> F Entry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// Clears the back buffer to zero, runs draw (GL calls through the current
// context's entries) and reads the buffer back through the engine of the
// board (its adapter).
inline Picture DrawCalls(simhw::Adapter *adapter, int board, __GlContext *gc,
                         const std::function<void()> &draw)
{
    Picture pic;
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw || !adapter)
        return pic;
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    Entry<void(WINAPI *)()>(kGlSlotFlush)();
    const CilView *back = hw->state.targets.colour[0];
    if (!back || !back->resource || !back->resource->subresources)
        return pic;
    pic.width = back->resource->subresources[0].width;
    pic.height = back->resource->subresources[0].height;
    const size_t sent = simd3dkmt::Submissions().size(), faults = engine.Faults().size();
    Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
    draw();
    Entry<void(WINAPI *)()>(kGlSlotFinish)();
    if (!simd3dkmt::BoardWaitIdle(board))
        return pic;
    bool ok = engine.Faults().size() == faults;
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    for (size_t i = sent; i < log.size() && ok; i++) {
        ok = log[i].renderStatus == STATUS_SUCCESS && log[i].submitStatus == STATUS_SUCCESS;
        if (!ok) {
            pic.refused[0] = uint32_t(log[i].renderStatus);
            pic.refused[1] = uint32_t(log[i].patchStatus);
            pic.refused[2] = uint32_t(log[i].submitStatus);
        }
    }
    // The back buffer as the engine addresses target 0: linear rows of
    // pitch x 64 bytes, or 16 KB tiles of 4-byte elements.
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    ok = ok && base != 0 && tile;
    pic.argb.assign(size_t(pic.width) * pic.height, 0);
    for (uint32_t y = 0; ok && y < pic.height; y++)
        for (uint32_t x = 0; ok && x < pic.width; x++) {
            const uint32_t offset =
                (layout >> 29 & 1) ? y * across * 64 + x * 4
                                   : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            ok = engine.ReadGpu(base + offset, &pic.argb[size_t(y) * pic.width + x], 4);
        }
    pic.drawn = ok;
    return pic;
}

// Draws the triangles of the list in order: glBegin/glEnd or glDrawArrays.
inline void DrawTriangles(const std::vector<Triangle> &triangles)
{
    for (const Triangle &t : triangles) {
        if (!t.arrays) {
            Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
            for (const Point &p : t.p) {
                Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(p.r, p.g, p.b);
                Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(p.x, p.y);
            }
            Entry<void(WINAPI *)()>(kGlSlotEnd)();
            continue;
        }
        float positions[3][2], colours[3][3];
        for (int i = 0; i < 3; i++) {
            positions[i][0] = t.p[i].x, positions[i][1] = t.p[i].y;
            colours[i][0] = t.p[i].r, colours[i][1] = t.p[i].g, colours[i][2] = t.p[i].b;
        }
        using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
        Entry<Pointer>(kGlSlotVertexPointer)(2, gl::GL_FLOAT, 0, positions);
        Entry<Pointer>(kGlSlotColorPointer)(3, gl::GL_FLOAT, 0, colours);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(gl::GL_VERTEX_ARRAY);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(gl::GL_COLOR_ARRAY);
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(gl::GL_TRIANGLES, 0, 3);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState)(gl::GL_COLOR_ARRAY);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState)(gl::GL_VERTEX_ARRAY);
        // The arrays are read at the draw: they may go now.
        Entry<void(WINAPI *)()>(kGlSlotFlush)();
    }
}

// Clears the back buffer to zero, draws the triangles of the list in order
// and reads the buffer back.
inline Picture Draw(simhw::Adapter *adapter, int board, __GlContext *gc,
                    const std::vector<Triangle> &triangles)
{
    return DrawCalls(adapter, board, gc, [&] { DrawTriangles(triangles); });
}

// The reference of the triangles in order over a zero buffer, rows as the
// target stores them (without the drawable's flip GL's bottom row first).
inline std::vector<uint32_t> Reference(uint32_t width, uint32_t height, bool flip,
                                       const std::vector<Triangle> &triangles)
{
    std::vector<uint32_t> px(size_t(width) * height, 0);
    for (const Triangle &t : triangles) {
        float xs[3], ys[3];
        for (int i = 0; i < 3; i++) {
            xs[i] = float((double(t.p[i].x) + 1) * width / 2);
            const double y = (double(t.p[i].y) + 1) * height / 2;
            ys[i] = float(flip ? height - y : y);
        }
        const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
        const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(width), int(height))) {
            const double px0 = p.first + 0.5, py0 = p.second + 0.5;
            const double l1 = ((px0 - x0) * (y2 - y0) - (x2 - x0) * (py0 - y0)) / area;
            const double l2 = ((x1 - x0) * (py0 - y0) - (px0 - x0) * (y1 - y0)) / area;
            const double l0 = 1 - l1 - l2;
            auto channel = [&](double a, double b, double c) {
                return uint32_t(std::lround(std::clamp(l0 * a + l1 * b + l2 * c, 0.0, 1.0) * 255));
            };
            px[size_t(p.second) * width + size_t(p.first)] =
                0xFF000000u | channel(t.p[0].r, t.p[1].r, t.p[2].r) << 16 |
                channel(t.p[0].g, t.p[1].g, t.p[2].g) << 8 | channel(t.p[0].b, t.p[1].b, t.p[2].b);
        }
    }
    return px;
}

} // namespace gl_first_triangles
