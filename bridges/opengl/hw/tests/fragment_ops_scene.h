#pragma once
// One scene of the fragment operations drawn from the driver's registers:
// GL state set through the entry stubs of the current context, the span of
// its validation and emitters fed to a simulated engine of its own, then a
// block this file builds (surfaces, a pass-through program pair, linkage,
// stream) and one triangle draw. Depth LESS then GREATER, stencil replace
// then EQUAL, and a logic-op XOR over all of it, into a 32 x 32 target;
// the reference is worked out from the GL's rules. Shared by the tests and
// the demonstration.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "../../../../platform/hw/tests/reference_raster.h"
#include "../../../../platform/hw/tests/shader_words.h"
#include "context/context.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "hw/hw_context.h"
#include "hw/tests/engine_port.h"
#include "hw/render_targets.h"
#include "resource/record.h"
#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/command_engine.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace gl_fragment_ops_scene
{

using namespace gl;

constexpr uint32_t kSize = 32;
constexpr uint32_t kVertexCode = 0x10000, kPixelCode = 0x11000, kVertices = 0x20000, kTarget = 0x100000,
                   kDepth = 0x200000, kStencil = 0x210000;
// The colours of the scene's steps.
constexpr uint32_t kNear = 0xFF2040A0, kHidden = 0xFFFFFFFF, kFar = 0xFF30C030, kMarked = 0xFFC03030,
                   kXor = 0x00FFFF00;

template <typename F> F Entry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

struct Triangle {
    float x[3], y[3];
};
// Window coordinates (y up), counter-clockwise.
inline const Triangle kAll{{0, 64, 0}, {0, 0, 64}};
inline const Triangle kSmall{{4, 28, 4}, {4, 4, 28}};
inline const Triangle kCorner{{16, 30, 16}, {2, 2, 16}};

struct Result {
    bool drawn = false;
    std::vector<uint32_t> pixels; // kSize x kSize A8R8G8B8 words, row 0 first
    std::vector<uint32_t> span;   // the driver's words of the last draw
    uint32_t spanDwords = 0;      // of every draw
};

class Scene : gl_engine_port::EnginePort
{
  public:
    explicit Scene(__GlContext *gc) : EnginePort(kSize), gc_(gc), hw_(__glHwContextOf(gc)) {}

    Result Draw()
    {
        Result r;
        if (!AttachEngine())
            return r;
        CilView *colour[8] = {&view_};
        const uint8_t modes[2] = {0, 0};
        CilView *depth = DepthView(&hw_->device.cil, kDepth);
        if (!depth)
            return r;
        CilView *stencil = StencilView(&hw_->device.cil, kStencil);
        if (!stencil)
            return r;
        __glHwSetRenderTargets(hw_, 0, modes, 0, colour, depth, stencil, 0);
        hw_->state.drawableWidth = hw_->state.drawableHeight = kSize;
        hw_->state.yFlip = 0;
        // The engine is new: every state the context sent before is sent
        // again, not only what changed since.
        __glMarkAllDirtyBlock(gc_->dirty, gc_->limits.maxLights, gc_->limits.maxClipPlanes);
        __glHwResetStateTracking(hw_);
        std::memset(Local(kTarget), 0, kSize * kSize * 4);
        std::memset(Local(kDepth), 0xFF, 16384);
        std::memset(Local(kStencil), 0, 16384);
        Entry<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport)(0, 0, kSize, kSize);
        const auto enable = Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnable);
        const auto disable = Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisable);
        const auto depthFunc = Entry<void(WINAPI *)(uint32_t)>(kGlSlotDepthFunc);
        const auto stencilFunc = Entry<void(WINAPI *)(uint32_t, int32_t, uint32_t)>(kGlSlotStencilFunc);
        const auto stencilOp = Entry<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotStencilOp);
        bool ok = true;
        // Depth: the near triangle, one behind it (LESS fails), one in front
        // of nothing but behind the near one under GREATER.
        enable(GL_DEPTH_TEST);
        depthFunc(GL_LESS);
        ok = ok && Triangle1(kAll, kNear, 0.5f, false, &r);
        ok = ok && Triangle1(kSmall, kHidden, 0.75f, false, &r);
        depthFunc(GL_GREATER);
        ok = ok && Triangle1(kCorner, kFar, 0.75f, false, &r);
        disable(GL_DEPTH_TEST);
        // Stencil: mark the small triangle with 5, then draw where it is 5.
        enable(GL_STENCIL_TEST);
        stencilFunc(GL_ALWAYS, 5, 0xFF);
        stencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        ok = ok && Triangle1(kSmall, 0xFF000000, 0.5f, true, &r, false);
        stencilFunc(GL_EQUAL, 5, 0xFF);
        stencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        ok = ok && Triangle1(kAll, kMarked, 0.5f, true, &r);
        disable(GL_STENCIL_TEST);
        // Logic op XOR over everything.
        enable(GL_COLOR_LOGIC_OP);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotLogicOp)(GL_XOR);
        ok = ok && Triangle1(kAll, kXor, 0.5f, false, &r);
        disable(GL_COLOR_LOGIC_OP);
        ok = ok && Validate(); // the logic op's end reaches the registers too
        CilView *none[8] = {};
        __glHwSetRenderTargets(hw_, 0, modes, 0, none, nullptr, nullptr, 0);
        ok = ok && engine_->Faults().empty();
        simhw::CommandEngine::ForgetFaults();
        r.pixels.resize(kSize * kSize);
        std::memcpy(r.pixels.data(), Local(kTarget), kSize * kSize * 4);
        r.drawn = ok;
        return r;
    }

    // The scene under the GL's rules.
    static std::vector<uint32_t> Reference()
    {
        std::vector<uint32_t> px(kSize * kSize, 0);
        const auto covered = [](const Triangle &t) {
            return reference_raster::Covered(t.x, t.y, kSize, kSize);
        };
        for (const auto &p : covered(kAll))
            px[p.second * kSize + p.first] = kNear;
        // kSmall at 0.75 is behind 0.5 under LESS; kCorner at 0.75 passes GREATER.
        for (const auto &p : covered(kCorner))
            px[p.second * kSize + p.first] = kFar;
        // The stencil pass writes no colour: only kMarked where kSmall marked 5.
        for (const auto &p : covered(kSmall))
            px[p.second * kSize + p.first] = kMarked;
        for (const auto &p : covered(kAll))
            px[p.second * kSize + p.first] ^= kXor;
        return px;
    }

  private:
    bool Validate()
    {
        if (gc_->pendingFlags & (kGlPendingEnables | kGlPendingColorMasks))
            __glApplyDeferredStateBits(gc_);
        __glValidateState(gc_);
        return true;
    }
    // The driver's span, the scene's block and one triangle; 'colourWrites'
    // false masks the colour channels off (the stencil-marking pass).
    bool Triangle1(const Triangle &t, uint32_t argb, float z, bool stencil, Result *r,
                   bool colourWrites = true)
    {
        Entry<void(WINAPI *)(uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotColorMask)(
            colourWrites, colourWrites, colourWrites, colourWrites);
        Validate();
        std::vector<uint32_t> buffer(4096);
        __GlHwStateGroups &g = hw_->state.groups;
        g.commandStart = g.commandWrite = buffer.data();
        g.commandReserved = uint32_t(buffer.size());
        __glHwEmitRasterState(hw_, gc_);
        __glHwEmitOutputState(gc_, hw_);
        r->span.assign(g.commandStart, g.commandWrite);
        r->spanDwords += uint32_t(r->span.size());
        g.commandStart = g.commandWrite = nullptr;
        Port(r->span);
        using namespace shader_words;
        const std::vector<uint64_t> vs = {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3),
                                          Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3), shader_words::End()};
        const std::vector<uint64_t> ps = {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                                          Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3),
                                          shader_words::End()};
        std::memcpy(Local(kVertexCode), vs.data(), vs.size() * 8);
        std::memcpy(Local(kPixelCode), ps.data(), ps.size() * 8);
        Regs(22, 31, {kTarget});
        Regs(22, 39, {kSize * 4 / 64});
        Regs(22, 113, {1u << 29});
        Masked(22, 105, 1 | 80 << 1, 0x1FF); // written, A8R8G8B8; the driver's bits stay
        Masked(3, 161, 1, 1);
        // The depth surface's address (the rest of its descriptor is the
        // driver's, from the view) stays bound whether its test is on or
        // off; the stencil plane is bound while its test is on.
        Regs(7, 11, {kDepth >> 14});
        Regs(7, 7, {stencil ? kStencil >> 14 : 0});
        Regs(7, 8, {1 << 1});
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
        const float half = kSize / 2.0f;
        for (int i = 0; i < 3; i++) {
            const float clip[4] = {(t.x[i] - half) / half, (t.y[i] - half) / half, z, 1.0f};
            std::memcpy(Local(kVertices + 20 * i), clip, 16);
            std::memcpy(Local(kVertices + 20 * i + 16), &argb, 4);
        }
        Port({0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1});
        return engine_->RunUntilIdle();
    }

    __GlContext *gc_;
    __GlHwContext *hw_;
};

} // namespace gl_fragment_ops_scene
