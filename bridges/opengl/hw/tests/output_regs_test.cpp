// The state translation and the fragment-output and rasterizer registers of
// a current context: GL state set through the entry stubs, validated, then
// emitted into a test buffer and decoded by a register file written here
// from the packet format (0x25 headers, count - 1 in bits 16-23, block in
// 10-14, register in 2-9, bit 0 value/mask pairs). Expected values are
// worked out from the GL's rules apart from the driver's tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../../../platform/hw/tests/reference_raster.h"
#include "../../../../platform/hw/tests/shader_words.h"
#include "context/context.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "cm/cm.h"
#include "context/validate.h"
#include "fragment_ops_scene.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "resource/record.h"
#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/command_engine.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace gl_output_regs_test
{

using namespace gl;

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
typedef void(WINAPI *Fn1)(uint32_t);
typedef void(WINAPI *Fn2)(uint32_t, uint32_t);
typedef void(WINAPI *Fn3)(uint32_t, uint32_t, uint32_t);
typedef void(WINAPI *Fn4i)(int32_t, int32_t, int32_t, int32_t);
typedef void(WINAPI *Fnf)(float);
typedef void(WINAPI *Fnfb)(float, uint8_t);
typedef void(WINAPI *Fn2d)(double, double);
typedef void(WINAPI *Fn2f)(float, float);
typedef void(WINAPI *StencilFuncFn)(uint32_t, int32_t, uint32_t);
typedef void(WINAPI *LineStippleFn)(int32_t, uint16_t);

void Enable(uint32_t cap)
{
    Stub<Fn1>(kGlSlotEnable)(cap);
}
void Disable(uint32_t cap)
{
    Stub<Fn1>(kGlSlotDisable)(cap);
}

float AsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A register file fed by the packets of a span.
struct RegisterFile {
    std::map<uint32_t, uint32_t> value;  // block << 8 | register
    std::map<uint32_t, uint32_t> writes; // packets that reached the register
    std::map<uint32_t, uint32_t> bits;   // the bits those packets wrote (their masks)
    std::string fault;
    uint32_t Get(uint32_t block, uint32_t reg) const
    {
        auto it = value.find(block << 8 | reg);
        return it == value.end() ? 0 : it->second;
    }
    bool Written(uint32_t block, uint32_t reg) const { return writes.count(block << 8 | reg) != 0; }
    uint32_t WrittenBits(uint32_t block, uint32_t reg) const
    {
        auto it = bits.find(block << 8 | reg);
        return it == bits.end() ? 0 : it->second;
    }
    uint32_t Bits(uint32_t block, uint32_t reg, uint32_t at, uint32_t width) const
    {
        return Get(block, reg) >> at & ((1u << width) - 1);
    }
};

// Feeds a span into the file; the one-word engine commands (0x54 headers)
// carry no register.
void Decode(RegisterFile &file, const uint32_t *at, const uint32_t *end)
{
    while (at < end) {
        const uint32_t h = *at++;
        if (h >> 24 == 0x54)
            continue;
        if (h >> 24 != 0x25) {
            file.fault = "unknown header " + std::to_string(h);
            break;
        }
        const uint32_t count = (h >> 16 & 0xFF) + 1, block = h >> 10 & 0x1F, reg = h >> 2 & 0xFF;
        const bool masked = h & 1;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t key = block << 8 | (reg + i);
            uint32_t &v = file.value[key];
            if (masked) {
                if (end - at < 2) {
                    file.fault = "short packet";
                    return;
                }
                v = (v & ~at[1]) | (at[0] & at[1]);
                file.bits[key] |= at[1];
                at += 2;
            } else {
                if (at >= end) {
                    file.fault = "short packet";
                    return;
                }
                v = *at++;
                file.bits[key] = ~0u;
            }
            file.writes[key]++;
        }
    }
}

// A test-made surface: a resource of one sub-resource and its view.
struct TestSurface {
    CilResource resource{};
    CilSubresource sub{};
    CilSliceEntry slice{};
    CilView view{};
    TestSurface(uint32_t width, uint32_t height, uint32_t format = 0, uint32_t samples = 1)
    {
        sub.width = width;
        sub.height = height;
        sub.slices = &slice;
        resource.subresources = &sub;
        resource.subresourceCount = 1;
        resource.sampleCount = samples;
        resource.width = width;
        resource.height = height;
        view.resource = &resource;
        view.format = format;
    }
};

class GlOutputRegs : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("OutputRegsWindow");
        if (HasFatalFailure())
            return;
        hw_ = __glHwContextOf(gc_);
        // The cases bind their own surfaces: the window's go out first.
        CilView *none[8] = {};
        const uint8_t modes[2] = {0, 0};
        __glHwSetRenderTargets(hw_, 0, modes, 0, none, nullptr, nullptr, 0);
        hw_->state.drawableWidth = 64;
        hw_->state.drawableHeight = 64;
        buffer_.assign(4096, 0);
    }
    void TearDown() override
    {
        if (hw_) {
            CilView *none[8] = {};
            const uint8_t modes[2] = {0, 0};
            __glHwSetRenderTargets(hw_, 0, modes, 0, none, nullptr, nullptr, 0);
        }
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // The deferred enables and masks reach the state as glBegin takes them.
    void Validate()
    {
        if (gc_->pendingFlags & (kGlPendingEnables | kGlPendingColorMasks))
            __glApplyDeferredStateBits(gc_);
        __glValidateState(gc_);
    }
    void Begin()
    {
        __GlHwStateGroups &g = hw_->state.groups;
        g.commandStart = g.commandWrite = buffer_.data();
        g.commandReserved = uint32_t(buffer_.size());
    }
    // The registers after the span: what earlier spans wrote stays, the
    // packets counted are this span's.
    RegisterFile End()
    {
        __GlHwStateGroups &g = hw_->state.groups;
        file_.writes.clear();
        file_.bits.clear();
        Decode(file_, g.commandStart, g.commandWrite);
        span_.assign(g.commandStart, g.commandWrite);
        RegisterFile f = file_;
        EXPECT_LE(size_t(g.commandWrite - g.commandStart), buffer_.size());
        g.commandStart = g.commandWrite = nullptr;
        EXPECT_EQ(f.fault, "");
        return f;
    }
    // Everything marked is emitted: output, then raster.
    RegisterFile EmitAll()
    {
        Validate();
        Begin();
        __glHwEmitRasterState(hw_, gc_);
        __glHwEmitOutputState(gc_, hw_);
        return End();
    }
    template <typename F> RegisterFile Emit(F emitter)
    {
        Begin();
        emitter(gc_, hw_);
        return End();
    }
    void BindColour(CilView *view)
    {
        CilView *colour[8] = {view};
        const uint8_t modes[2] = {0, 0};
        __glHwSetRenderTargets(hw_, 0, modes, 0, colour, hw_->state.targets.depth, nullptr, 0);
    }
    __GlHwContext *hw_ = nullptr;
    std::vector<uint32_t> buffer_;
    RegisterFile file_;
    std::vector<uint32_t> span_; // the words of the last emission
};

// ---- Translation ---------------------------------------------------------------------

struct StencilCase {
    const char *name;
    bool depthTest;
    uint32_t depthFunc, func;
    uint32_t ops[3]; // fail, depth fail, depth pass
    uint32_t writeMask;
    uint32_t frontHalf;
};

const StencilCase kStencilCases[] = {
    // Codes: KEEP 0 ZERO 1 REPLACE 2 INCR 3 DECR 4 INVERT 5 INCR_WRAP 6 DECR_WRAP 7, in
    // depth-fail 0-3, stencil-fail 4-7, depth-pass 8-11.
    {"always drops the stencil fail", true, GL_LESS, GL_ALWAYS, {GL_ZERO, GL_ZERO, GL_ZERO}, 0xFF, 0x101},
    {"every code kept", true, GL_LESS, GL_EQUAL, {GL_INCR, GL_DECR, GL_INVERT}, 0xFF, 0x534},
    {"depth always drops the depth fail", true, GL_ALWAYS, GL_EQUAL, {GL_INCR, GL_DECR, GL_INVERT}, 0xFF, 0x530},
    {"no depth test drops the depth fail", false, GL_LESS, GL_EQUAL, {GL_INCR, GL_DECR, GL_INVERT}, 0xFF, 0x530},
    {"depth never drops the depth pass", true, GL_NEVER, GL_EQUAL, {GL_INCR, GL_DECR, GL_INVERT}, 0xFF, 0x034},
    {"stencil never keeps only the fail", true, GL_LESS, GL_NEVER, {GL_INCR_WRAP, GL_DECR, GL_INVERT}, 0xFF, 0x060},
    {"a zero write mask writes nothing", true, GL_LESS, GL_EQUAL, {GL_INCR, GL_DECR, GL_INVERT}, 0, 0},
    {"replace then keep", true, GL_LESS, GL_EQUAL, {GL_KEEP, GL_KEEP, GL_REPLACE}, 0xFF, 0x200},
    {"wrapping decrement", true, GL_LESS, GL_EQUAL, {GL_DECR_WRAP, GL_KEEP, GL_KEEP}, 0xFF, 0x070},
};

TEST_F(GlOutputRegs, StencilCodeWordsFollowTheOperationsThatCanHappen)
{
    for (const StencilCase &c : kStencilCases) {
        SCOPED_TRACE(c.name);
        (c.depthTest ? Enable : Disable)(GL_DEPTH_TEST);
        Enable(GL_STENCIL_TEST);
        Stub<Fn1>(kGlSlotDepthFunc)(c.depthFunc);
        Stub<StencilFuncFn>(kGlSlotStencilFunc)(c.func, 1, 0xFF);
        Stub<Fn3>(kGlSlotStencilOp)(c.ops[0], c.ops[1], c.ops[2]);
        Stub<Fn1>(kGlSlotStencilMask)(c.writeMask);
        Validate();
        const uint32_t w = hw_->state.stencilCodes;
        EXPECT_EQ(w & 0xFFFF, c.frontHalf);
        EXPECT_EQ(w >> 16, c.frontHalf) << "one-sided stencil sets both faces";
        EXPECT_EQ(hw_->state.key.Bit(kGlKeyFrontStencilOps), c.frontHalf != 0);
        EXPECT_EQ(hw_->state.key.Bit(kGlKeyNoFailOps), (c.frontHalf & 0xFF) == 0);
    }
    Disable(GL_STENCIL_TEST);
    Validate();
    EXPECT_EQ(hw_->state.stencilCodes, 0u) << "no stencil test, no codes";
    EXPECT_FALSE(hw_->state.key.Bit(kGlKeyStencilTest));
}

TEST_F(GlOutputRegs, KeyBitsFollowDepthStencilAlphaAndCull)
{
    __GlHwFixedStateKey &key = hw_->state.key;
    Enable(GL_DEPTH_TEST);
    Stub<Fn1>(kGlSlotDepthFunc)(GL_GREATER);
    Validate();
    EXPECT_TRUE(key.Bit(kGlKeyDepthTest));
    EXPECT_TRUE(key.Bit(kGlKeyDepthRead));
    EXPECT_TRUE(key.Bit(kGlKeyDepthWrite));
    EXPECT_EQ(key.bits >> kGlKeyDepthDirection & 3, 1u) << "greater on family 14";
    Stub<Fn1>(kGlSlotDepthMask)(0);
    Stub<Fn1>(kGlSlotDepthFunc)(GL_ALWAYS);
    Validate();
    EXPECT_FALSE(key.Bit(kGlKeyDepthRead)) << "always reads nothing";
    EXPECT_FALSE(key.Bit(kGlKeyDepthWrite));
    EXPECT_TRUE(key.Bit(kGlKeyDepthAlwaysNe));
    EXPECT_EQ(key.bits >> kGlKeyDepthDirection & 3, 2u);

    Enable(GL_ALPHA_TEST);
    reinterpret_cast<void(WINAPI *)(uint32_t, float)>(reinterpret_cast<void *>(__glStubOf(kGlSlotAlphaFunc)))(
        GL_ALWAYS, 0.5f);
    Validate();
    EXPECT_FALSE(key.Bit(kGlKeyAlphaTest)) << "an always-passing alpha test";
    reinterpret_cast<void(WINAPI *)(uint32_t, float)>(reinterpret_cast<void *>(__glStubOf(kGlSlotAlphaFunc)))(
        GL_LESS, 0.5f);
    Validate();
    EXPECT_TRUE(key.Bit(kGlKeyAlphaTest));

    Enable(GL_STENCIL_TEST);
    Stub<StencilFuncFn>(kGlSlotStencilFunc)(GL_ALWAYS, 0, 0xFF);
    Stub<Fn3>(kGlSlotStencilOp)(GL_KEEP, GL_KEEP, GL_REPLACE);
    Validate();
    EXPECT_TRUE(key.Bit(kGlKeyStencilTest));
    EXPECT_FALSE(key.Bit(kGlKeyStencilFuncs)) << "both functions always";
    EXPECT_FALSE(key.Bit(kGlKeyStencilRead)) << "replace reads nothing";
    Stub<Fn3>(kGlSlotStencilOp)(GL_KEEP, GL_KEEP, GL_INCR);
    Validate();
    EXPECT_TRUE(key.Bit(kGlKeyStencilRead)) << "an increment reads the plane";

    const struct {
        uint32_t face;
        bool front, back;
    } culls[] = {{GL_FRONT, true, false}, {GL_BACK, false, true}, {GL_FRONT_AND_BACK, true, true}};
    Enable(GL_CULL_FACE);
    for (const auto &c : culls) {
        Stub<Fn1>(kGlSlotCullFace)(c.face);
        Validate();
        EXPECT_EQ(key.Bit(kGlKeyCullFront), c.front) << c.face;
        EXPECT_EQ(key.Bit(kGlKeyCullBack), c.back) << c.face;
    }
    Disable(GL_CULL_FACE);
    Validate();
    EXPECT_FALSE(key.Bit(kGlKeyCullFront));
    EXPECT_FALSE(key.Bit(kGlKeyCullBack));
}

TEST_F(GlOutputRegs, ShadeModelSetsItsBitsEvenWhenNothingChanged)
{
    Stub<Fn1>(kGlSlotShadeModel)(GL_FLAT);
    Validate();
    EXPECT_EQ(hw_->state.fragmentWord.word >> 6 & 3, 1u) << "bit 6 set, bit 7 clear";
    EXPECT_EQ(hw_->state.linkageWord >> 8 & 3, 1u);
    hw_->state.fragmentWord.word |= 1u << 7; // a stale bit 7
    hw_->state.fragmentWord.dirty = 0;
    __glMarkDirty(gc_->dirty, kGlDirtyShading, kGlShadeModel);
    __glHwTranslateRenderState(gc_);
    EXPECT_EQ(hw_->state.fragmentWord.word >> 6 & 3, 1u);
    EXPECT_NE(hw_->state.fragmentWord.dirty & 1u << 5, 0u);
    Stub<Fn1>(kGlSlotShadeModel)(GL_SMOOTH);
    Validate();
    EXPECT_EQ(hw_->state.fragmentWord.word >> 6 & 3, 2u);
    EXPECT_EQ(hw_->state.linkageWord >> 8 & 3, 2u);
}

TEST_F(GlOutputRegs, SmoothPointsNeedASizeAboveOne)
{
    gc_->draw.lastPrimitive = GL_POINTS;
    Enable(GL_POINT_SMOOTH);
    Stub<Fnf>(kGlSlotPointSize)(1.0f);
    __glMarkDirty(gc_->dirty, kGlDirtyPrimitive, kGlPrimPrimitiveType);
    Validate();
    EXPECT_EQ(hw_->state.emulation & 1, 0u) << "size 1.0";
    EXPECT_NE(hw_->state.linkageWord & 1u << 6, 0u) << "points are drawn";
    Stub<Fnf>(kGlSlotPointSize)(2.0f);
    Validate();
    EXPECT_EQ(hw_->state.emulation & 1, 1u) << "size 2.0";
    EXPECT_TRUE(hw_->state.key.Bit(kGlKeyEmulation));
    Disable(GL_POINT_SMOOTH);
    Validate();
    EXPECT_EQ(hw_->state.emulation & 1, 0u);
    EXPECT_FALSE(hw_->state.key.Bit(kGlKeyEmulation));
}

TEST_F(GlOutputRegs, TheFullFixedFunctionRefreshRunsOnceAfterBothStagesWereProgrammable)
{
    const struct {
        bool vertexProgram, fragmentProgram;
        uint32_t refresh;
    } cases[] = {{true, true, kGlHwFixedRefreshFull},
                 {true, false, kGlHwFixedRefreshIncremental},
                 {false, true, kGlHwFixedRefreshIncremental}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertexProgram << " " << c.fragmentProgram);
        if (c.vertexProgram)
            Enable(GL_VERTEX_PROGRAM_ARB);
        if (c.fragmentProgram)
            Enable(GL_FRAGMENT_PROGRAM_ARB);
        Validate();
        EXPECT_EQ(hw_->state.kinds[0], c.vertexProgram ? kGlHwKindArb : kGlHwKindFixed);
        Disable(GL_VERTEX_PROGRAM_ARB);
        Disable(GL_FRAGMENT_PROGRAM_ARB);
        Validate();
        EXPECT_EQ(hw_->state.lastFixedRefresh, c.refresh);
        Stub<Fn1>(kGlSlotShadeModel)(GL_FLAT);
        Validate();
        EXPECT_EQ(hw_->state.lastFixedRefresh, kGlHwFixedRefreshIncremental) << "once";
    }
}

// ---- Fragment-output registers ---------------------------------------------------------

TEST_F(GlOutputRegs, AlphaReferencesTheChipCannotCompareAreMoved)
{
    const auto alphaFunc = reinterpret_cast<void(WINAPI *)(uint32_t, float)>(
        reinterpret_cast<void *>(__glStubOf(kGlSlotAlphaFunc)));
    const struct {
        uint32_t func;
        float ref;
        uint32_t ref8, func8;
    } cases[] = {
        {GL_EQUAL, 1.0f, 254, GL_GEQUAL},       {GL_GREATER, 1.0f, 254, GL_GREATER},
        {GL_GREATER, 254.0f / 255.0f, 253, GL_GREATER}, {GL_LEQUAL, 1.0f, 255, GL_LEQUAL},
        {GL_LESS, 1.0f, 254, GL_LESS},          {GL_ALWAYS, 1.0f, 255, GL_ALWAYS},
        {GL_LESS, 2.0f, 254, GL_LESS},          {GL_LESS, -1.0f, 0, GL_LESS},
        {GL_LESS, NAN, 0, GL_LESS},
    };
    Enable(GL_ALPHA_TEST);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.func << " " << c.ref);
        alphaFunc(c.func, c.ref);
        const RegisterFile f = EmitAll();
        EXPECT_EQ(f.Bits(22, 1, 13, 8), c.ref8);
        EXPECT_EQ(f.Bits(22, 1, 7, 3), c.func8 - GL_NEVER);
        EXPECT_EQ(f.Bits(22, 1, 6, 1), 1u);
    }
}

TEST_F(GlOutputRegs, AnIdentityBlendIsANoOpInEveryTargetsControl)
{
    TestSurface surface(32, 32);
    BindColour(&surface.view);
    Enable(GL_BLEND);
    Stub<Fn2>(kGlSlotBlendFunc)(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    RegisterFile f = EmitAll();
    EXPECT_EQ(f.Bits(22, 105, 16, 2), 3u) << "a real blend";
    EXPECT_EQ(f.Bits(22, 2, 0, 5), 4u);
    EXPECT_EQ(f.Bits(22, 2, 5, 5), 5u);
    EXPECT_EQ(f.Get(22, 135), f.Get(22, 2) & 0x3FFFFFF) << "targets 1-7 take the same blend on family 14";
    EXPECT_EQ(f.Bits(22, 2, 26, 4), GL_COPY - GL_CLEAR);
    EXPECT_EQ(f.Bits(22, 105, 19, 1), 1u) << "blending reads the destination";
    Stub<Fn2>(kGlSlotBlendFunc)(GL_ONE, GL_ZERO);
    Stub<Fn1>(kGlSlotBlendEquation)(GL_FUNC_SUBTRACT);
    f = EmitAll();
    EXPECT_TRUE(f.Written(22, 105));
    EXPECT_EQ(f.Bits(22, 105, 16, 2), 0u) << "(ONE, ZERO) subtract is a no-op";
    EXPECT_EQ(f.Bits(22, 105, 19, 1), 0u);
    EXPECT_EQ(f.Bits(22, 2, 10, 3), 1u) << "the equation is still written";
    Stub<Fn1>(kGlSlotBlendEquation)(GL_MAX);
    f = EmitAll();
    EXPECT_EQ(f.Bits(22, 2, 0, 10), 1u) << "max keeps the factor fields";
    EXPECT_EQ(f.Bits(22, 2, 10, 3), 4u);
    EXPECT_EQ(f.Bits(22, 105, 16, 2), 3u) << "max is no longer a no-op";
}

TEST_F(GlOutputRegs, SampleMasksFollowCoverageAndTheTargetsSamples)
{
    EXPECT_EQ(__glHwSampleMask(true, 0.5f, false, 4, 4), 0x5555u) << "step 2: samples 0 and 2";
    EXPECT_EQ(__glHwSampleMask(true, 0.5f, true, 4, 4), 0xAAAAu);
    EXPECT_EQ(__glHwSampleMask(true, 1.0f, false, 2, 2), 0xFFFFu);
    EXPECT_EQ(__glHwSampleMask(true, 0.0f, false, 4, 4), 0u);
    EXPECT_EQ(__glHwSampleMask(true, NAN, false, 4, 4), 0u);
    EXPECT_EQ(__glHwSampleMask(false, 0.5f, false, 4, 1), 0xFFFFu) << "single-sampled";
    EXPECT_EQ(__glHwSampleMask(false, 0.5f, false, 6, 6), 0u) << "an odd sample count";

    TestSurface surface(32, 32, 0, 4);
    BindColour(&surface.view);
    Enable(GL_MULTISAMPLE);
    Enable(GL_SAMPLE_COVERAGE);
    Stub<Fnfb>(kGlSlotSampleCoverage)(0.5f, 0);
    const RegisterFile f = EmitAll();
    EXPECT_EQ(f.Bits(6, 1, 0, 16), 0x5555u);
    EXPECT_EQ(f.Bits(5, 0, 7, 1), 0u) << "multisampling on";
}

TEST_F(GlOutputRegs, DepthBoundsAndTheDepthSenseSwap)
{
    TestSurface depth(32, 32, 2); // 24-bit class
    CilView *none[8] = {};
    const uint8_t modes[2] = {0, 0};
    __glHwSetRenderTargets(hw_, 0, modes, 0, none, &depth.view, nullptr, 0);
    Enable(GL_DEPTH_BOUNDS_TEST_EXT);
    Stub<Fn2d>(kGlSlotDepthBoundsEXT)(0.0, 1.0);
    RegisterFile f = EmitAll();
    EXPECT_EQ(f.Get(22, 132), 0u);
    EXPECT_EQ(f.Get(22, 133), 16777215u);
    EXPECT_EQ(f.Get(7, 18), 16777215u);
    EXPECT_EQ(AsFloat(f.Get(6, 12)), 1.0f);

    Stub<Fn1>(kGlSlotDepthFunc)(GL_LESS);
    Enable(GL_STENCIL_TEST);
    Stub<Fn3>(kGlSlotStencilOp)(GL_KEEP, GL_INCR, GL_DECR);
    Validate();
    hw_->state.depthSenseSwap = 1;
    f = Emit(__glHwEmitDepthFunc);
    EXPECT_EQ(f.Bits(6, 0, 1, 3), 6u) << "LESS swapped";
    EXPECT_EQ(f.Bits(7, 0, 0, 3), 6u);
    EXPECT_EQ(f.Bits(22, 26, 0, 3), 6u);
    hw_->state.groups.depthStencil = 1u << 6;
    f = Emit(__glHwEmitStencilState);
    EXPECT_EQ(f.Bits(7, 2, 3, 3), 4u) << "the depth pass in the depth-fail place";
    EXPECT_EQ(f.Bits(7, 2, 6, 3), 3u);
    EXPECT_EQ(f.Get(22, 29), f.Get(7, 2));
    hw_->state.depthSenseSwap = 0;
    f = Emit(__glHwEmitStencilState);
    EXPECT_EQ(f.Bits(7, 2, 3, 3), 3u);
    EXPECT_EQ(f.Bits(7, 2, 6, 3), 4u);
    hw_->state.groups.depthStencil = 0;
}

// ---- Rasterizer registers -------------------------------------------------------------

TEST_F(GlOutputRegs, ViewportsAreClippedToTheDrawableButKeepTheirTransform)
{
    const struct {
        int32_t x, y, w, h;
        bool flip;
        uint32_t xRange, yRange;
        float xScale, xOffset, yScale, yOffset;
    } cases[] = {
        {0, 0, 128, 64, false, 63u << 16, 63u << 16, 64.0f, 64.0f, 32.0f, 32.0f},
        {-16, 0, 32, 32, false, 15u << 16, 31u << 16, 16.0f, 0.0f, 16.0f, 16.0f},
        {8, 8, 16, 16, true, 8 | 23u << 16, 40 | 55u << 16, 8.0f, 16.0f, -8.0f, 48.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        hw_->state.yFlip = c.flip;
        Stub<Fn4i>(kGlSlotViewport)(c.x, c.y, c.w, c.h);
        const RegisterFile f = EmitAll();
        EXPECT_EQ(f.Get(3, 128), c.xRange);
        EXPECT_EQ(f.Get(3, 144), c.yRange);
        EXPECT_EQ(AsFloat(f.Get(3, 0)), c.xScale);
        EXPECT_EQ(AsFloat(f.Get(3, 16)), c.xOffset);
        EXPECT_EQ(AsFloat(f.Get(3, 32)), c.yScale);
        EXPECT_EQ(AsFloat(f.Get(3, 48)), c.yOffset);
    }
}

TEST_F(GlOutputRegs, ScissorsClampToSixteenBits)
{
    Enable(GL_SCISSOR_TEST);
    // Rows counted from the bottom, or from the top of the 64-row window.
    const struct {
        int32_t x, y, w, h;
        bool flip;
        uint32_t xRange, yRange;
    } cases[] = {
        {4, 8, 16, 8, false, 4 | 19u << 16, 8 | 15u << 16},
        {-10, -10, 20, 20, false, 0 | 9u << 16, 0 | 9u << 16},
        {0, 0, 100000, 100000, false, 0xFFFEu << 16, 0xFFFEu << 16},
        {0x7FFFFFF0, 0, 0x7FFFFFF0, 4, false, 0xFFFF | 0xFFFEu << 16, 3u << 16},
        {4, 8, 16, 8, true, 4 | 19u << 16, 48 | 55u << 16},
        {-10, -10, 20, 20, true, 0 | 9u << 16, 54 | 73u << 16},
    };
    ASSERT_EQ(hw_->state.drawableHeight, 64);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " flip " << c.flip);
        hw_->state.yFlip = c.flip;
        Stub<Fn4i>(kGlSlotScissor)(c.x, c.y, c.w, c.h);
        const RegisterFile f = EmitAll();
        EXPECT_EQ(f.Get(3, 96), c.xRange);
        EXPECT_EQ(f.Get(3, 112), c.yRange);
        EXPECT_EQ(f.Bits(3, 165, 13, 1), 1u);
    }
    Disable(GL_SCISSOR_TEST);
    const RegisterFile f = EmitAll();
    EXPECT_EQ(f.Bits(3, 165, 13, 1), 0u);
    EXPECT_FALSE(f.Written(3, 96));
}

TEST_F(GlOutputRegs, CullFrontWithLineBacksDrawsLines)
{
    Enable(GL_CULL_FACE);
    Stub<Fn1>(kGlSlotCullFace)(GL_FRONT);
    Stub<Fn2>(kGlSlotPolygonMode)(GL_FRONT, GL_FILL);
    Stub<Fn2>(kGlSlotPolygonMode)(GL_BACK, GL_LINE);
    RegisterFile f = EmitAll();
    EXPECT_EQ(f.Bits(3, 161, 6, 1), 1u);
    EXPECT_EQ(f.Bits(3, 161, 7, 1), 0u) << "front faces culled";
    EXPECT_EQ(f.Bits(3, 161, 9, 1), 1u) << "the back mode: lines";
    EXPECT_EQ(f.Bits(4, 0, 15, 1), 1u);
    EXPECT_EQ(f.Bits(3, 165, 0, 1), 0u);
    // The orientation bit follows the flip.
    const struct {
        uint32_t face;
        bool flip;
        uint32_t bit;
    } faces[] = {{GL_CCW, false, 1}, {GL_CW, false, 0}, {GL_CW, true, 1}, {GL_CCW, true, 0}};
    for (const auto &c : faces) {
        hw_->state.yFlip = c.flip;
        hw_->state.groups.rasterMask |= 1; // as a drawable change raises it
        Stub<Fn1>(kGlSlotFrontFace)(c.face);
        f = EmitAll();
        EXPECT_EQ(f.Bits(3, 161, 8, 1), c.bit) << c.face << " flip " << c.flip;
    }
    Disable(GL_CULL_FACE);
    f = EmitAll();
    EXPECT_EQ(f.Bits(3, 165, 0, 5), 1u | 1u << 3) << "two-sided modes (FILL, LINE)";
}

TEST_F(GlOutputRegs, LineStippleStepAndDepthRangeOrder)
{
    Stub<LineStippleFn>(kGlSlotLineStipple)(1, 0xF0F0);
    RegisterFile f = EmitAll();
    EXPECT_EQ(AsFloat(f.Get(3, 164)), 0.0625f);
    Stub<LineStippleFn>(kGlSlotLineStipple)(4, 0xF0F0);
    f = EmitAll();
    EXPECT_EQ(AsFloat(f.Get(3, 164)), 1.0f / 64.0f);

    Stub<Fn2d>(kGlSlotDepthRange)(1.0, 0.0);
    hw_->state.family = 13;
    f = EmitAll();
    EXPECT_EQ(AsFloat(f.Get(3, 64)), 0.0f);
    EXPECT_EQ(AsFloat(f.Get(3, 80)), 1.0f);
    EXPECT_EQ(f.Bits(3, 165, 5, 1), 0u) << "family 13 sorts";
    hw_->state.family = 14;
    hw_->state.groups.rasterMask |= 1u << 20;
    f = EmitAll();
    EXPECT_EQ(AsFloat(f.Get(3, 64)), 1.0f);
    EXPECT_EQ(AsFloat(f.Get(3, 80)), 0.0f);
    EXPECT_EQ(f.Bits(3, 165, 5, 1), 1u) << "family 14 keeps the order";
    // GL's clip volume and depth mapping, whatever the family and the kind
    // of vertex stage.
    for (const uint32_t family : {13u, 14u})
        for (const uint32_t kind : {kGlHwKindFixed, kGlHwKindArb, kGlHwKindGlsl}) {
            hw_->state.family = family;
            hw_->state.groups.rasterMask |= 1u << 20;
            const uint32_t kept = hw_->state.kinds[0];
            hw_->state.kinds[0] = kind;
            Begin();
            __glHwEmitRasterState(hw_, gc_);
            f = End();
            hw_->state.kinds[0] = kept;
            EXPECT_EQ(f.Bits(3, 165, 10, 1), 1u) << "family " << family << ", stage kind " << kind;
        }
}

TEST_F(GlOutputRegs, PolygonOffsetUnitsFollowTheDepthFormat)
{
    const struct {
        uint32_t format;
        float divisor; // 0: no units
    } cases[] = {{45, 16777215.0f}, {20, 16383.0f}, {55, 65535.0f}, {7, 0.0f}};
    Enable(GL_POLYGON_OFFSET_FILL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        TestSurface depth(16, 16, 2);
        depth.resource.format = c.format;
        CilView *none[8] = {};
        const uint8_t modes[2] = {0, 0};
        __glHwSetRenderTargets(hw_, 0, modes, 0, none, &depth.view, nullptr, 0);
        Stub<Fn2f>(kGlSlotPolygonOffset)(2.0f, 3.0f + float(c.format)); // a new value each round
        const RegisterFile f = EmitAll();
        EXPECT_EQ(AsFloat(f.Get(4, 5)), c.divisor ? 1.0f / c.divisor * (3.0f + float(c.format)) : 0.0f);
        EXPECT_EQ(AsFloat(f.Get(4, 6)), 2.0f);
        EXPECT_EQ(f.Bits(4, 0, 19, 2), 3u) << "both faces filled: both enables";
        __glHwSetRenderTargets(hw_, 0, modes, 0, none, nullptr, nullptr, 0);
    }
}

// ---- Render targets --------------------------------------------------------------------

// The first make-current writes the start state once: the fixed block, the
// start-up groups with their end word and the register table; a later
// make-current of the same context writes none of it again.
TEST_F(GlOutputRegs, TheStartStateIsWrittenOncePerContext)
{
    EXPECT_EQ(hw_->initialised, 1u);
    EXPECT_EQ(hw_->state.groups.rasterMask, ~0u) << "the tracking reset raised every group";
    __CmContext *c = cmCurrentContext(hw_->device.cil.cm);
    ASSERT_NE(c, nullptr);
    const std::vector<uint32_t> words(c->bufferStart, c->writePointer);
    const auto count = [&words](uint32_t w) { return std::count(words.begin(), words.end(), w); };
    EXPECT_EQ(count(0x4880F400u), 1) << "the start-up groups' end word";
    EXPECT_EQ(count(0x25000E95u), 1) << "3/165 of the register table";
    EXPECT_EQ(count(0x25003511u), 1) << "13/68, its last row";
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    c = cmCurrentContext(hw_->device.cil.cm);
    ASSERT_NE(c, nullptr);
    const std::vector<uint32_t> again(c->bufferStart, c->writePointer);
    EXPECT_EQ(std::count(again.begin(), again.end(), 0x4880F400u), 0);
    EXPECT_EQ(std::count(again.begin(), again.end(), 0x25000E95u), 0);
}


TEST_F(GlOutputRegs, TargetBindingRaisesOnlyWhatChanged)
{
    TestSurface colour(40, 30), depth(20, 10, 1);
    BindColour(&colour.view);
    EXPECT_EQ(colour.resource.bindRefCount, 1u);
    EXPECT_EQ(hw_->state.targets.width, 40u);
    __GlHwStateGroups &g = hw_->state.groups;
    g.targetFlags = g.rasterMask = 0;
    g.depthStencil = g.miscOutput = g.blend = 0;
    __glHwBindColorTarget(hw_, &colour.view, 0);
    EXPECT_EQ(g.targetFlags | g.depthStencil | g.blend, 0u) << "the same view again";
    EXPECT_EQ(colour.resource.bindRefCount, 1u);

    CilView *targets[8] = {&colour.view};
    const uint8_t modes[2] = {0, 0};
    __glHwSetRenderTargets(hw_, 0, modes, 0, targets, &depth.view, nullptr, 0);
    EXPECT_EQ(hw_->state.targets.width, 20u) << "the depth target's size wins";
    EXPECT_EQ(hw_->state.targets.height, 10u);
    EXPECT_NE(g.depthStencil & 1u << 4, 0u);
    EXPECT_NE(g.targetFlags & kGlHwTargetSizeChanged, 0u);
    EXPECT_EQ(g.miscOutput, 1u << 5) << "a class change between surfaces";

    g.miscOutput = 0;
    CilView *none[8] = {};
    __glHwSetRenderTargets(hw_, 0, modes, 0, none, nullptr, nullptr, 0);
    EXPECT_EQ(hw_->state.targets.formatClass, kGlHwNoTargetClass);
    EXPECT_EQ(g.miscOutput, 0xFFu) << "no surface at all raises the whole group";
    EXPECT_EQ(colour.resource.bindRefCount, 0u);
    EXPECT_EQ(depth.resource.bindRefCount, 0u);
}

void AlphaOverride(__GlContext *gc, __GlHwContext *hw)
{
    __glHwUpdateAlphaOverride(hw, gc);
}

TEST_F(GlOutputRegs, TheOverrideFlagBelongsToEachContext)
{
    TestSurface colour(16, 16);
    colour.slice.clearFlags = 1;
    BindColour(&colour.view);
    hw_->state.outputStateWord = 1;
    hw_->state.outputStateFlags = 1;
    RegisterFile f = Emit(AlphaOverride);
    EXPECT_EQ(f.Bits(22, 1, 6, 4), 0xFu) << "alpha test on, function always";
    f = Emit(AlphaOverride);
    EXPECT_FALSE(f.Written(22, 1)) << "already in force";
    // A second context's hardware state starts without the override.
    __GlHwState fresh{};
    EXPECT_EQ(fresh.alphaOverride, 0);
    hw_->state.outputStateWord = 0;
    f = Emit(AlphaOverride);
    EXPECT_EQ(f.Bits(22, 1, 6, 1), 0u) << "back to the GL's alpha test (off)";
}

void WideTargets(__GlContext *, __GlHwContext *hw)
{
    __glHwCheckWideTargets(hw);
}

TEST_F(GlOutputRegs, WideTargetsKeepTheStageEnablesOff)
{
    TestSurface narrow(16, 16, 0x400), wide(16, 16, 0x500);
    BindColour(&narrow.view);
    hw_->state.stageEnableFlags = 3;
    RegisterFile f = Emit(WideTargets);
    EXPECT_TRUE(f.Written(22, 8)) << "the full enable block the first time";
    EXPECT_EQ(f.Bits(22, 7, 0, 1), 1u);
    EXPECT_EQ(hw_->state.stageEnableFlags & 4, 4u);
    f = Emit(WideTargets);
    EXPECT_TRUE(f.writes.empty()) << "already on";
    BindColour(&wide.view);
    f = Emit(WideTargets);
    EXPECT_EQ(f.Bits(22, 7, 0, 1), 0u);
    EXPECT_EQ(hw_->state.stageEnableFlags & 4, 0u);
    BindColour(&narrow.view);
    f = Emit(WideTargets);
    EXPECT_EQ(f.Bits(22, 7, 0, 1), 1u) << "on again";
    EXPECT_FALSE(f.Written(22, 8)) << "the short form";
    hw_->state.stageEnableFlags &= ~1u;
    f = Emit(WideTargets);
    EXPECT_EQ(f.Bits(22, 7, 0, 1), 0u) << "not wanted: off";
    f = Emit(WideTargets);
    EXPECT_TRUE(f.writes.empty());
}

TEST_F(GlOutputRegs, TheCommitRefusesASpanWrittenPastItsReservation)
{
    ASSERT_TRUE(__glHwReserveCommands(hw_, 4));
    __GlHwStateGroups &g = hw_->state.groups;
    g.commandWrite += 5;
    EXPECT_FALSE(__glHwCommitCommands(hw_));
    EXPECT_EQ(g.commandStart, nullptr);
    ASSERT_TRUE(__glHwReserveCommands(hw_, 4));
    __glHwPutMasked(g, 4, 2, 1, 1);
    EXPECT_TRUE(__glHwCommitCommands(hw_));
}

TEST_F(GlOutputRegs, CodeMappings)
{
    EXPECT_EQ(__glHwWrapMode(GL_REPEAT), 0u);
    EXPECT_EQ(__glHwWrapMode(GL_MIRRORED_REPEAT), 1u);
    EXPECT_EQ(__glHwWrapMode(GL_CLAMP_TO_EDGE), 2u);
    EXPECT_EQ(__glHwWrapMode(GL_CLAMP_TO_BORDER), 3u);
    const uint32_t saved = glDriver.clampCode5;
    glDriver.clampCode5 = 0;
    EXPECT_EQ(__glHwWrapMode(GL_CLAMP), 2u);
    glDriver.clampCode5 = 1;
    EXPECT_EQ(__glHwWrapMode(GL_CLAMP), 5u);
    glDriver.clampCode5 = saved;
    EXPECT_EQ(__glHwMipFilter(GL_LINEAR_MIPMAP_NEAREST), 1u);
    EXPECT_EQ(__glHwMipFilter(GL_NEAREST_MIPMAP_LINEAR), 2u);
    EXPECT_EQ(__glHwMipFilter(GL_LINEAR), 0u);
}

// ---- Pixels ------------------------------------------------------------------------------
// The driver's registers drawn by a simulated engine: the span of the
// validation and emitters, then a block the test builds (the target's
// surface words, a pass-through program pair, its linkage and stream) and a
// triangle draw. Pixels against the GL's rules worked out here.

constexpr uint32_t kPixW = 16, kPixH = 16;
constexpr uint32_t kPixVertexCode = 0x10000, kPixPixelCode = 0x11000, kPixVertices = 0x20000,
                   kPixTarget = 0x100000, kPixDepth = 0x200000, kPixStencil = 0x210000;

class GlFragmentPixels : public GlOutputRegs, protected gl_engine_port::EnginePort
{
  protected:
    GlFragmentPixels() : EnginePort(kPixW) {}
    void SetUp() override
    {
        GlOutputRegs::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(AttachEngine());
        hw_->state.drawableWidth = kPixW;
        hw_->state.drawableHeight = kPixH;
        hw_->state.yFlip = 0;
        Stub<Fn4i>(kGlSlotViewport)(0, 0, kPixW, kPixH);
        BindColour(&surface_.view);
    }
    void TearDown() override
    {
        if (engine_) {
            EXPECT_TRUE(engine_->Faults().empty())
                << (engine_->Faults().empty() ? "" : engine_->Faults()[0].reason);
        }
        simhw::CommandEngine::ForgetFaults();
        adapter_.reset();
        GlOutputRegs::TearDown();
    }
    void Fill(uint32_t argb)
    {
        for (uint32_t i = 0; i < kPixW * kPixH; i++)
            std::memcpy(Local(kPixTarget + 4 * i), &argb, 4);
    }
    uint32_t At(int x, int y)
    {
        uint32_t v;
        std::memcpy(&v, Local(kPixTarget + (y * kPixW + x) * 4), 4);
        return v;
    }
    // The driver's span for the state set so far, then the test's block and
    // one triangle in window coordinates of the given colour.
    void DrawTriangle(const float xs[3], const float ys[3], uint32_t argb, float z = 0.5f)
    {
        EmitAll();
        Port(span_);
        DepthStencilRegisters();
        using namespace shader_words;
        const std::vector<uint64_t> vs = {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3),
                                          Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3), shader_words::End()};
        const std::vector<uint64_t> ps = {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                                          Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3), shader_words::End()};
        std::memcpy(Local(kPixVertexCode), vs.data(), vs.size() * 8);
        std::memcpy(Local(kPixPixelCode), ps.data(), ps.size() * 8);
        Regs(22, 31, {kPixTarget});
        Regs(22, 39, {kPixW * 4 / 64});
        Regs(22, 113, {1u << 29});
        Masked(22, 105, 1 | 80 << 1, 0x1FF); // written, A8R8G8B8; the driver's bits stay
        Masked(3, 161, 1, 1);                // clipping
        Regs(10, 82, {kPixVertexCode});
        Regs(13, 14, {kPixPixelCode});
        Regs(23, 5, {1 << 16});
        Regs(10, 72, {1u << 20});
        Regs(10, 74, {1});
        Regs(11, 46, {0x23222120});
        Regs(8, 1, {(0u << 2 | 1u << 5 | 2u << 8 | 3u << 11) | 2});
        Regs(23, 8, {(2 | 1 << 11) | (80 | 1 << 11) << 16});
        Regs(23, 16, {0, 16});
        Regs(23, 32, {1, 1});
        Regs(23, 48, {kPixVertices});
        Regs(23, 88, {kPixVertices + 0x1000 - 1});
        Regs(23, 64, {0});
        Regs(23, 80, {20 | 0x8000});
        for (int i = 0; i < 3; i++) {
            // Window (x, y) to clip space under the GL viewport (0, 0, 16, 16).
            const float clip[4] = {(xs[i] - 8.0f) / 8.0f, (ys[i] - 8.0f) / 8.0f, z, 1.0f};
            std::memcpy(Local(kPixVertices + 20 * i), clip, 16);
            std::memcpy(Local(kPixVertices + 20 * i + 16), &argb, 4);
        }
        Port({0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1});
        ASSERT_TRUE(engine_->RunUntilIdle());
    }
    // The depth target and the stencil plane bound through the driver
    // (their views' descriptors in the span; the addresses, which the
    // kernel would patch in, the test's block writes after it); their
    // memory is filled once, the depth with 'depthValue' bytes.
    void BindDepthStencil(bool depth, bool stencil, uint8_t depthValue = 0xFF)
    {
        std::memset(Local(kPixDepth), depthValue, 16384);
        std::memset(Local(kPixStencil), 0, 16384);
        depth_ = depth, stencil_ = stencil;
        CilView *depthView = depth ? DepthView(&hw_->device.cil, kPixDepth) : nullptr;
        CilView *stencilView = stencil ? StencilView(&hw_->device.cil, kPixStencil) : nullptr;
        ASSERT_EQ(depthView != nullptr, depth);
        ASSERT_EQ(stencilView != nullptr, stencil);
        CilView *colour[8] = {&surface_.view};
        const uint8_t modes[2] = {0, 0};
        __glHwSetRenderTargets(hw_, 0, modes, 0, colour, depthView, stencilView, 0);
    }
    // The addresses the kernel would patch in.
    void DepthStencilRegisters()
    {
        if (depth_)
            Regs(7, 11, {kPixDepth >> 14});
        if (stencil_)
            Regs(7, 7, {kPixStencil >> 14});
    }
    bool depth_ = false, stencil_ = false;
    TestSurface surface_{kPixW, kPixH};
};

// A triangle counter-clockwise in GL window coordinates (y up), and its mirror.
const float kCcwX[3] = {2, 14, 2}, kCcwY[3] = {2, 2, 14};
const float kCwX[3] = {2, 2, 14}, kCwY[3] = {2, 14, 2};

TEST_F(GlFragmentPixels, LogicOpXorCombinesWithTheStoredPixels)
{
    Fill(0x00FF00FF);
    Enable(GL_COLOR_LOGIC_OP);
    Stub<Fn1>(kGlSlotLogicOp)(GL_XOR);
    DrawTriangle(kCcwX, kCcwY, 0xFF0F0F0F);
    const std::set<reference_raster::Pixel> covered = reference_raster::Covered(kCcwX, kCcwY, kPixW, kPixH);
    ASSERT_FALSE(covered.empty());
    for (int y = 0; y < int(kPixH); y++)
        for (int x = 0; x < int(kPixW); x++)
            EXPECT_EQ(At(x, y), covered.count({x, y}) ? 0x00FF00FFu ^ 0xFF0F0F0Fu : 0x00FF00FFu) << x << "," << y;
}

TEST_F(GlFragmentPixels, BothWindingsUnderFrontAndBackCulling)
{
    Enable(GL_CULL_FACE);
    const struct {
        uint32_t cull, frontFace;
        bool ccwDrawn, cwDrawn;
    } cases[] = {
        {GL_BACK, GL_CCW, true, false},
        {GL_FRONT, GL_CCW, false, true},
        {GL_BACK, GL_CW, false, true},
        {GL_FRONT, GL_CW, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cull << " " << c.frontFace);
        Stub<Fn1>(kGlSlotCullFace)(c.cull);
        Stub<Fn1>(kGlSlotFrontFace)(c.frontFace);
        Fill(0);
        DrawTriangle(kCcwX, kCcwY, 0xFF112233);
        EXPECT_EQ(At(4, 4) == 0xFF112233u, c.ccwDrawn);
        Fill(0);
        DrawTriangle(kCwX, kCwY, 0xFF445566);
        EXPECT_EQ(At(4, 4) == 0xFF445566u, c.cwDrawn);
    }
}

TEST_F(GlFragmentPixels, TheScissorBoxBoundsThePixels)
{
    Fill(0);
    Enable(GL_SCISSOR_TEST);
    Stub<Fn4i>(kGlSlotScissor)(4, 2, 6, 20);
    const float xs[3] = {0, 32, 0}, ys[3] = {0, 0, 32};
    DrawTriangle(xs, ys, 0xFFFFFFFF);
    const std::set<reference_raster::Pixel> covered = reference_raster::Covered(xs, ys, kPixW, kPixH);
    for (int y = 0; y < int(kPixH); y++)
        for (int x = 0; x < int(kPixW); x++) {
            const bool inBox = x >= 4 && x < 10 && y >= 2;
            EXPECT_EQ(At(x, y), covered.count({x, y}) && inBox ? 0xFFFFFFFFu : 0u) << x << "," << y;
        }
}

TEST_F(GlFragmentPixels, DepthLessThenGreaterAgainstTheStoredDepth)
{
    Fill(0);
    BindDepthStencil(true, false);
    Enable(GL_DEPTH_TEST);
    Stub<Fn1>(kGlSlotDepthFunc)(GL_LESS);
    const float xs[3] = {0, 32, 0}, ys[3] = {0, 0, 32};
    DrawTriangle(xs, ys, 0xFF0000AA, 0.5f);
    DrawTriangle(kCcwX, kCcwY, 0xFF0000BB, 0.75f); // behind: LESS fails
    const std::set<reference_raster::Pixel> all = reference_raster::Covered(xs, ys, kPixW, kPixH);
    const std::set<reference_raster::Pixel> tri = reference_raster::Covered(kCcwX, kCcwY, kPixW, kPixH);
    for (const auto &p : all)
        EXPECT_EQ(At(p.first, p.second), 0xFF0000AAu) << p.first << "," << p.second;
    Stub<Fn1>(kGlSlotDepthFunc)(GL_GREATER);
    DrawTriangle(kCcwX, kCcwY, 0xFF0000CC, 0.75f); // 0.75 > 0.5: drawn
    for (int y = 0; y < int(kPixH); y++)
        for (int x = 0; x < int(kPixW); x++) {
            const uint32_t expected = tri.count({x, y}) ? 0xFF0000CCu : all.count({x, y}) ? 0xFF0000AAu : 0u;
            EXPECT_EQ(At(x, y), expected) << x << "," << y;
        }
}

// The depth target's registers come from its view's descriptor; binding it
// tells the fixed-state key a depth surface is there, and a depth change
// sends "no stencil plane" again when none is bound (a view without stencil
// writes no plane address, so the last one would stay).
TEST_F(GlFragmentPixels, TheDepthTargetsRegistersComeFromItsView)
{
    __GlHwStateGroups &g = hw_->state.groups;
    EmitAll();
    EXPECT_FALSE(hw_->state.key.Bit(kGlKeyDepthTarget));
    CilView *view = DepthView(&hw_->device.cil, kPixDepth);
    ASSERT_NE(view, nullptr);
    __glHwBindDepthTarget(hw_, view);
    EXPECT_TRUE(hw_->state.key.Bit(kGlKeyDepthTarget));
    g.depthStencil &= uint16_t(~(1u << 15));
    RegisterFile f = EmitAll();
    EXPECT_EQ(f.Bits(7, 6, 0, 2), 2u) << "24-bit encoding";
    EXPECT_EQ(f.Bits(7, 10, 1, 7), 1u) << "one tile across";
    EXPECT_TRUE(f.Written(7, 11));
    EXPECT_TRUE(f.Written(6, 7)) << "the hierarchical buffer's address, none here";
    EXPECT_EQ(f.Get(6, 7), 0u);
    EXPECT_TRUE(f.Written(7, 7)) << "no stencil plane";
    EXPECT_EQ(f.Get(7, 7), 0u);
    // The surfaces drawn into: their slices marked compressed (state 3).
    EXPECT_EQ(depthSub_.stateWord >> kSubStateCompressionShift & 3, 3u);
    EXPECT_EQ(surface_.sub.stateWord >> kSubStateCompressionShift & 3, 3u);
    f = EmitAll();
    EXPECT_FALSE(f.Written(7, 11)) << "unchanged: not sent again";
    // A separate stencil plane: its part of its view's list, sent again
    // after a depth change.
    CilView *colour[8] = {&surface_.view};
    const uint8_t modes[2] = {0, 0};
    CilView *stencil = StencilView(&hw_->device.cil, kPixStencil);
    ASSERT_NE(stencil, nullptr);
    __glHwSetRenderTargets(hw_, 0, modes, 0, colour, view, stencil, 0);
    f = EmitAll();
    EXPECT_TRUE(f.Written(7, 7));
    EXPECT_EQ(f.Bits(7, 8, 1, 6), 1u) << "one tile across";
    __glHwSetRenderTargets(hw_, 0, modes, 0, colour, nullptr, stencil, 0);
    f = EmitAll();
    EXPECT_FALSE(f.Written(7, 11));
    EXPECT_TRUE(f.Written(7, 8)) << "the stencil target's words, not the no-plane form";
    __glHwSetRenderTargets(hw_, 0, modes, 0, colour, nullptr, nullptr, 0);
    EXPECT_FALSE(hw_->state.key.Bit(kGlKeyDepthTarget));
    f = EmitAll();
    EXPECT_TRUE(f.Written(7, 7));
    // The fixed-state block, rebuilt for the key's stencil-plane bit, writes
    // 7/8 bit 0 alone; the stencil target's words are not sent.
    EXPECT_EQ(f.WrittenBits(7, 8) & ~1u, 0u) << "no plane";
    EXPECT_FALSE(hw_->state.key.Bit(kGlKeyStencilTarget));
}

// Staged as the draw path stages them, the depth and stencil references sit
// on the address dwords of 7/11 (kind 41), 6/7 (kind 45) and 7/7 (kind 43).
TEST_F(GlFragmentPixels, TheDepthAndStencilReferencesSitOnTheirAddressWords)
{
    BindDepthStencil(true, true);
    Validate();
    __GlHwDrawState &d = hw_->draw;
    __GlHwStateGroups &g = hw_->state.groups;
    g.commandStart = g.commandWrite = d.staging;
    g.commandReserved = kGlHwDrawStagingWords;
    d.referenceCount = 0;
    __glHwEmitOutputState(gc_, hw_);
    // Where each register's last value dword lies in the span.
    std::map<uint32_t, uint32_t> valueAt;
    for (const uint32_t *at = d.staging; at < g.commandWrite;) {
        const uint32_t h = *at++;
        if (h >> 24 != 0x25)
            continue;
        const uint32_t count = (h >> 16 & 0xFF) + 1, block = h >> 10 & 0x1F, reg = h >> 2 & 0xFF;
        for (uint32_t i = 0; i < count; i++) {
            valueAt[block << 8 | (reg + i)] = uint32_t(at - d.staging);
            at += h & 1 ? 2 : 1;
        }
    }
    g.commandStart = g.commandWrite = nullptr;
    const struct {
        uint32_t kind, block, reg;
    } wanted[] = {{41, 7, 11}, {45, 6, 7}, {43, 7, 7}};
    for (const auto &w : wanted) {
        SCOPED_TRACE(w.kind);
        ASSERT_TRUE(valueAt.count(w.block << 8 | w.reg));
        uint32_t found = 0;
        for (uint32_t i = 0; i < d.referenceCount; i++)
            if (d.references[i].kind == w.kind) {
                found++;
                EXPECT_EQ(d.references[i].at, valueAt[w.block << 8 | w.reg]);
            }
        EXPECT_EQ(found, 1u);
    }
    d.referenceCount = 0;
}

// A bound depth surface holding the nearest depth: with the test off every
// pixel is drawn (and no depth written), with LESS none.
TEST_F(GlFragmentPixels, DepthTestOffDrawsOverANearerStoredDepth)
{
    BindDepthStencil(true, false, 0x00);
    const float xs[3] = {0, 32, 0}, ys[3] = {0, 0, 32};
    const std::set<reference_raster::Pixel> all = reference_raster::Covered(xs, ys, kPixW, kPixH);
    ASSERT_FALSE(all.empty());
    const struct {
        bool test;
        uint32_t colour;
        bool drawn;
    } cases[] = {{false, 0xFF00AA00, true}, {true, 0xFF00BB00, false}, {false, 0xFF00CC00, true}};
    Stub<Fn1>(kGlSlotDepthFunc)(GL_LESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.test ? "depth test on" : "depth test off");
        Fill(0);
        c.test ? Enable(GL_DEPTH_TEST) : Disable(GL_DEPTH_TEST);
        DrawTriangle(xs, ys, c.colour, 0.5f);
        for (int y = 0; y < int(kPixH); y++)
            for (int x = 0; x < int(kPixW); x++)
                EXPECT_EQ(At(x, y), all.count({x, y}) && c.drawn ? c.colour : 0u) << x << "," << y;
    }
}

TEST_F(GlFragmentPixels, StencilReplaceThenEqualDrawsOnlyTheMarkedPixels)
{
    Fill(0);
    BindDepthStencil(true, true); // the depth surface bound, its test off
    Enable(GL_STENCIL_TEST);
    Stub<StencilFuncFn>(kGlSlotStencilFunc)(GL_ALWAYS, 5, 0xFF);
    Stub<Fn3>(kGlSlotStencilOp)(GL_KEEP, GL_KEEP, GL_REPLACE);
    DrawTriangle(kCcwX, kCcwY, 0xFF00AA00);
    // The reference and the front word as the registers carry them.
    EXPECT_EQ(file_.Bits(7, 1, 1, 8), 5u);
    EXPECT_EQ(file_.Bits(7, 1, 9, 8), 5u);
    EXPECT_EQ(file_.Bits(22, 26, 6, 8), 5u);
    EXPECT_EQ(file_.Bits(7, 2, 0, 3), 7u) << "always";
    EXPECT_EQ(file_.Bits(7, 2, 6, 3), 2u) << "replace on depth pass";
    EXPECT_EQ(file_.Bits(6, 0, 6, 1), 1u) << "both functions always";
    Stub<StencilFuncFn>(kGlSlotStencilFunc)(GL_EQUAL, 5, 0xFF);
    Stub<Fn3>(kGlSlotStencilOp)(GL_KEEP, GL_KEEP, GL_KEEP);
    Fill(0);
    const float xs[3] = {0, 32, 0}, ys[3] = {0, 0, 32};
    DrawTriangle(xs, ys, 0xFF00BB00);
    const std::set<reference_raster::Pixel> marked = reference_raster::Covered(kCcwX, kCcwY, kPixW, kPixH);
    for (int y = 0; y < int(kPixH); y++)
        for (int x = 0; x < int(kPixW); x++)
            EXPECT_EQ(At(x, y), marked.count({x, y}) ? 0xFF00BB00u : 0u) << x << "," << y;
}

// GL_STENCIL_TEST off while a stencil plane is bound: the triangle lands on
// every pixel it covers and the plane keeps its values, although the
// stencil state (NEVER, REPLACE on every outcome) would reject all of it and
// mark the plane. With the test on again the same draw writes no pixel and
// marks exactly the covered ones.
TEST_F(GlFragmentPixels, StencilOffWithAPlaneBoundNeitherTestsNorWritesIt)
{
    BindDepthStencil(true, true);
    Stub<StencilFuncFn>(kGlSlotStencilFunc)(GL_NEVER, 5, 0xFF);
    Stub<Fn3>(kGlSlotStencilOp)(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    const std::set<reference_raster::Pixel> covered = reference_raster::Covered(kCcwX, kCcwY, kPixW, kPixH);
    ASSERT_FALSE(covered.empty());
    const auto marked = [&] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < 16384; i++)
            n += Local(kPixStencil)[i] == 5;
        return n;
    };
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "GL_STENCIL_TEST on" : "GL_STENCIL_TEST off");
        Fill(0);
        on ? Enable(GL_STENCIL_TEST) : Disable(GL_STENCIL_TEST);
        DrawTriangle(kCcwX, kCcwY, 0xFF00CC00);
        EXPECT_EQ(hw_->state.key.Bit(kGlKeyStencilTarget), true) << "the plane is bound either way";
        for (int y = 0; y < int(kPixH); y++)
            for (int x = 0; x < int(kPixW); x++)
                EXPECT_EQ(At(x, y), !on && covered.count({x, y}) ? 0xFF00CC00u : 0u) << x << "," << y;
        EXPECT_EQ(marked(), on ? uint32_t(covered.size()) : 0u);
    }
    Disable(GL_STENCIL_TEST);
}

// The demonstration's scene: depth, stencil and logic op in one target.
// Drawn twice: the second time the context has sent its state already (as
// in the demonstration, after other sections), the scene's engine is new.
TEST_F(GlOutputRegs, TheFragmentOpsSceneMatchesItsReference)
{
    const std::vector<uint32_t> reference = gl_fragment_ops_scene::Scene::Reference();
    for (const char *pass : {"a new context", "a context that sent its state before"}) {
        SCOPED_TRACE(pass);
        gl_fragment_ops_scene::Scene scene(gc_);
        const gl_fragment_ops_scene::Result r = scene.Draw();
        ASSERT_TRUE(r.drawn);
        uint32_t differ = 0;
        for (size_t i = 0; i < reference.size(); i++)
            differ += r.pixels[i] != reference[i];
        EXPECT_EQ(differ, 0u);
    }
    const std::set<uint32_t> colours(reference.begin(), reference.end());
    EXPECT_EQ(colours.size(), 3u) << "near, far and marked, each XORed";
}

} // namespace gl_output_regs_test
