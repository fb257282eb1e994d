#pragma once
// The first GL triangle through the draw packet emitters: the modelview and
// projection set through the entry stubs of the current context, depth test
// on, the span of the register emitters and of the draw packet emitter fed
// to a simulated engine of its own, with a block this file builds
// (surfaces, a vertex program that multiplies by the transform constants
// c8-c11 of the context's TCL record and maps the GL's clip depth with c18,
// linkage, stream). A near triangle in
// the consecutive form, then a farther quad converted to triangles in the
// inline form, into a 32 x 32 target; the reference is rasterised from the
// GL's transform computed here in double precision. Shared by the tests
// and the demonstration.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../../../../platform/hw/tests/reference_raster.h"
#include "../../../../platform/hw/tests/shader_words.h"
#include "context/context.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "hw/emitters.h"
#include "hw/tests/engine_port.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/tcl.h"
#include "resource/record.h"
#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/command_engine.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace gl_triangle_scene
{

constexpr uint32_t kSize = 32;
constexpr uint32_t kVertexCode = 0x10000, kPixelCode = 0x11000, kConstants = 0x12000, kVertices = 0x20000,
                   kTarget = 0x100000, kDepth = 0x200000;
constexpr uint32_t kNear = 0xFF2060C0, kFar = 0xFFE0A020;
// Object coordinates: the triangle at z 0.25, the quad behind it at -0.5.
struct Vertex {
    float x, y, z;
};
inline const std::array<Vertex, 3> kTriangle{{{-0.8f, -0.7f, 0.25f}, {0.9f, -0.5f, 0.25f}, {-0.1f, 0.8f, 0.25f}}};
inline const std::array<Vertex, 4> kQuad{{{-0.3f, -0.9f, -0.5f}, {0.95f, -0.9f, -0.5f}, {0.95f, 0.6f, -0.5f},
                                          {-0.3f, 0.6f, -0.5f}}};
// The transform: glOrtho(-1.2, 1.2, -1.1, 1.3, -2, 2), then glRotatef(20,
// 0, 0, 1) and glTranslatef(0.05, -0.1, 0) on the modelview.
constexpr double kOrtho[6] = {-1.2, 1.2, -1.1, 1.3, -2.0, 2.0};
constexpr float kAngle = 20.0f, kShiftX = 0.05f, kShiftY = -0.1f;

struct Result {
    bool drawn = false;
    std::vector<uint32_t> pixels;     // kSize x kSize A8R8G8B8 words, row 0 first
    std::vector<uint32_t> drawWords;  // the emitters' packets of both draws
    std::vector<uint32_t> span;       // every word the driver wrote
    uint32_t triangles = 0;           // drawn by the engine
};

template <typename F> F Entry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

class Scene : gl_engine_port::EnginePort
{
  public:
    explicit Scene(__GlContext *gc) : EnginePort(kSize), gc_(gc), hw_(__glHwContextOf(gc)) {}

    Result Draw()
    {
        Result r;
        if (!AttachEngine())
            return r;
        if (!__glHwDrawEmitters)
            __glHwInitDrawEmitters(13);
        CilView *colour[8] = {&view_};
        const uint8_t modes[2] = {0, 0};
        __glHwSetRenderTargets(hw_, 0, modes, 0, colour, DepthView(&hw_->device.cil, kDepth), nullptr, 0);
        hw_->state.drawableWidth = hw_->state.drawableHeight = kSize;
        hw_->state.yFlip = 0;
        std::memset(Local(kTarget), 0, kSize * kSize * 4);
        std::memset(Local(kDepth), 0xFF, 16384);
        Entry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(0, 0, kSize, kSize);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
        Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
        Entry<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(
            kOrtho[0], kOrtho[1], kOrtho[2], kOrtho[3], kOrtho[4], kOrtho[5]);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
        Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
        Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotRotatef)(kAngle, 0, 0, 1);
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef)(kShiftX, kShiftY, 0);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_DEPTH_TEST);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc)(gl::GL_LESS);
        bool ok = DrawOne(gl::GL_TRIANGLES, false, {kTriangle.begin(), kTriangle.end()}, kNear, &r);
        ok = ok && DrawOne(gl::GL_QUADS, true, {kQuad.begin(), kQuad.end()}, kFar, &r);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_DEPTH_TEST);
        CilView *none[8] = {};
        __glHwSetRenderTargets(hw_, 0, modes, 0, none, nullptr, nullptr, 0);
        ok = ok && engine_->Faults().empty();
        simhw::CommandEngine::ForgetFaults();
        for (const auto &d : engine_->ThreeD().Draws())
            r.triangles += d.triangles;
        r.pixels.resize(kSize * kSize);
        std::memcpy(r.pixels.data(), Local(kTarget), kSize * kSize * 4);
        r.drawn = ok;
        return r;
    }

    // The window position of an object vertex under the GL's transform,
    // computed here in double precision: modelview, orthographic
    // projection, perspective division (w stays 1), viewport.
    static std::array<double, 3> Window(const Vertex &v)
    {
        const double a = kAngle * 3.14159265358979323846 / 180.0;
        const double tx = v.x + kShiftX, ty = v.y + kShiftY;
        const double ex = std::cos(a) * tx - std::sin(a) * ty, ey = std::sin(a) * tx + std::cos(a) * ty, ez = v.z;
        const double l = kOrtho[0], rt = kOrtho[1], b = kOrtho[2], t = kOrtho[3], n = kOrtho[4], f = kOrtho[5];
        const double nx = (2 * ex - (rt + l)) / (rt - l), ny = (2 * ey - (t + b)) / (t - b),
                     nz = (-2 * ez - (f + n)) / (f - n);
        return {(nx + 1) * kSize / 2.0, (ny + 1) * kSize / 2.0, (nz + 1) / 2.0};
    }

    // The scene under the GL's rules: the quad, split along its first
    // diagonal, where the nearer triangle does not cover.
    static std::vector<uint32_t> Reference()
    {
        std::vector<uint32_t> px(kSize * kSize, 0);
        std::vector<double> depth(kSize * kSize, 1.0);
        auto fill = [&](const Vertex &p, const Vertex &q, const Vertex &s, uint32_t argb) {
            const auto a = Window(p), b = Window(q), c = Window(s);
            const float xs[3] = {float(a[0]), float(b[0]), float(c[0])};
            const float ys[3] = {float(a[1]), float(b[1]), float(c[1])};
            for (const auto &pixel : reference_raster::Covered(xs, ys, kSize, kSize)) {
                const size_t i = size_t(pixel.second) * kSize + size_t(pixel.first);
                if (a[2] < depth[i]) { // every primitive here lies at one depth
                    depth[i] = a[2];
                    px[i] = argb;
                }
            }
        };
        fill(kTriangle[0], kTriangle[1], kTriangle[2], kNear);
        fill(kQuad[0], kQuad[1], kQuad[2], kFar);
        fill(kQuad[0], kQuad[2], kQuad[3], kFar);
        return px;
    }

  private:
    // One draw: the state span, the scene's block, then the draw packet of
    // the emitter the table gives for the mode (the quad table for quads).
    bool DrawOne(uint32_t mode, bool quadConversion, const std::vector<Vertex> &vertices, uint32_t argb,
                 Result *r)
    {
        if (gc_->pendingFlags & (kGlPendingEnables | kGlPendingColorMasks))
            __glApplyDeferredStateBits(gc_);
        __glValidateState(gc_);
        __glHwSetModelviewConstants(&hw_->tcl, gc_);
        std::vector<uint32_t> buffer(4096);
        __GlHwStateGroups &g = hw_->state.groups;
        g.commandStart = g.commandWrite = buffer.data();
        g.commandReserved = uint32_t(buffer.size());
        __glHwEmitRasterState(hw_, gc_);
        __glHwEmitOutputState(gc_, hw_);
        std::vector<uint32_t> state(g.commandStart, g.commandWrite);
        g.commandStart = g.commandWrite = nullptr;
        Port(state);
        r->span.insert(r->span.end(), state.begin(), state.end());
        // The vertex program: clip = c8-c11 rows times the object position
        // (inputs 0-3), the colour (4-7) passed on.
        using namespace shader_words;
        std::vector<uint64_t> vs;
        for (uint32_t row = 0; row < 4; ++row) {
            const uint32_t c = kGlTclModelviewProjection + row, d = 8 + row;
            vs.push_back(Word(kFmul).dst(Temp, d).src0(Temp, 0).src1(Const, c).constant(2, 0));
            for (uint32_t k = 1; k < 4; ++k)
                vs.push_back(Word(kFmad).dst(Temp, d).src0(Temp, k).src1(Const, c).constant(2, k).src2(Temp, d));
        }
        // The GL's clip depth [-w, w] onto the engine's [0, w]: z = (z + w) x c18.y.
        vs.push_back(Word(kFadd).dst(Temp, 10).src0(Temp, 10).src1(Temp, 11));
        vs.push_back(Word(kFmul).dst(Temp, 10).src0(Temp, 10).src1(Const, kGlTclConstantVector).constant(2, 1));
        vs.push_back(Word(kMov).dst(Temp, 0).src0(Temp, 8).repeat(3));
        vs.push_back(Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3));
        vs.push_back(shader_words::End());
        const std::vector<uint64_t> ps = {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                                          Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3),
                                          shader_words::End()};
        std::memcpy(Local(kVertexCode), vs.data(), vs.size() * 8);
        std::memcpy(Local(kPixelCode), ps.data(), ps.size() * 8);
        // Constant pages 0 and 1: c0-c31 of the TCL record.
        float page[64];
        for (uint32_t group = 0; group < 2; ++group) {
            __glHwCopyTclGroup(&hw_->tcl, group, page);
            std::memcpy(Local(kConstants + group * uint32_t(sizeof page)), page, sizeof page);
        }
        Regs(10, 128, {kConstants, kConstants + uint32_t(sizeof page)});
        Regs(22, 31, {kTarget});
        Regs(22, 39, {kSize * 4 / 64});
        Regs(22, 113, {1u << 29});
        Masked(22, 105, 1 | 80 << 1, 0x1FF);
        Masked(3, 161, 1, 1);
        Regs(7, 11, {kDepth >> 14});
        Regs(7, 10, {1 << 1});
        Regs(7, 6, {2});
        Masked(7, 4, 0x8, 0x8);
        Regs(7, 7, {0});
        Regs(10, 82, {kVertexCode});
        Regs(13, 14, {kPixelCode});
        Regs(23, 5, {1 << 16});
        Regs(10, 72, {1u << 20});
        Regs(10, 74, {1});
        Regs(11, 46, {0x23222120});
        Regs(8, 1, {(0u << 2 | 1u << 5 | 2u << 8 | 3u << 11) | 2});
        Regs(23, 8, {(2 | 1 << 11) | (80 | 1 << 11) << 16});
        Regs(23, 16, {0, 16});
        Regs(23, 32, {1, 1});
        Regs(23, 48, {kVertices});
        Regs(23, 88, {kVertices + 0x1000 - 1});
        Regs(23, 64, {0});
        Regs(23, 80, {20 | 0x8000});
        for (size_t i = 0; i < vertices.size(); i++) {
            const float object[4] = {vertices[i].x, vertices[i].y, vertices[i].z, 1.0f};
            std::memcpy(Local(kVertices + 20 * uint32_t(i)), object, 16);
            std::memcpy(Local(kVertices + 20 * uint32_t(i) + 16), &argb, 4);
        }
        // The draw parameters and the packet.
        __GlHwDrawParams &p = hw_->drawParams;
        p.drawCount = uint32_t(vertices.size());
        p.drawInstances = 1;
        p.drawIndexSize = 2;
        p.drawIndices = nullptr;
        p.drawEdgeFlags = nullptr;
        p.drawFlatShade = 0;
        if (!__glHwSelectDrawEmitter(gc_, mode, 0, quadConversion))
            return false;
        std::vector<uint32_t> packet(__glHwEstimateDrawSize(gc_));
        p.cmdStart = p.cmdWrite = packet.data();
        __glHwDrawEmitterOf(gc_)(gc_);
        if (p.cmdWrite != packet.data() + packet.size())
            return false;
        p.cmdStart = p.cmdWrite = nullptr;
        r->drawWords.insert(r->drawWords.end(), packet.begin(), packet.end());
        r->span.insert(r->span.end(), packet.begin(), packet.end());
        Port(packet);
        return engine_->RunUntilIdle();
    }

    __GlContext *gc_;
    __GlHwContext *hw_;
};

} // namespace gl_triangle_scene
