// Draws through the runtime's function table on a device booted with the
// kernel driver: the counts each primitive type sends, the draw packet's
// words, the replay path, the depth-bias groups a class change re-marks,
// the failures that leave every mark for the next draw, the constants a
// draw uploads and the per-draw adjustments it undoes. The engine is held,
// so what a draw wrote stays in the context's command buffer.
#include <algorithm>
#include <array>

#include "blit/blit.h"
#include "d3d9_triangles.h"
#include "ddi/caps_records.h"
#include "driver_fixture.h"
#include "hw/draw.h"
#include "sim/debug_capture.h"
#include "state/emit_support.h"
#include "state/state.h"
#include "state_fixture.h"

namespace
{

constexpr uint32_t kVsVersion = 0xFFFE0200, kPsVersion = 0xFFFF0200;

class DrawTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        SetUpOpened();
        if (HasFatalFailure())
            return;
        engine_->Hold();
        hw_ = Device()->hw;
        variant_.regDwords = 11;
        vs_.id = 900;
        vs_.kind = 0xFFFE;
        vs_.version = kVsVersion;
        vs_.variant = vs_.baseVariant = &variant_;
        ASSERT_EQ(hwCall(hw_, kHwSetVertexShader, reinterpret_cast<HwWord>(&vs_)), S_OK);
    }
    void TearDown() override
    {
        hwCall(hw_, kHwSetVertexShader, 0);
        hwCall(hw_, kHwSetPixelShader, 0);
        const D3DDDIARG_SETINDICES none = {nullptr, 0};
        hwCall(hw_, kHwSetIndices, reinterpret_cast<HwWord>(&none));
        engine_->Release(); // what was submitted runs before the device goes
        DriverTest::TearDown();
    }

    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }
    DeviceStateBlock &S() { return Device()->state; }
    __CmContext *Context() { return cmCurrentContext(&Device()->cm); }
    uint32_t *End() { return Context()->writePointer; }

    // What one call wrote into the command buffer.
    template <typename F> std::vector<uint32_t> Written(F call, HRESULT *result)
    {
        const uint32_t *before = End();
        *result = call();
        return std::vector<uint32_t>(before, static_cast<const uint32_t *>(End()));
    }
    std::vector<uint32_t> Draw(uint32_t type, uint32_t primitives, HRESULT *result, uint32_t start = 0)
    {
        const D3DDDIARG_DRAWPRIMITIVE arg = {type, start, primitives};
        return Written([&] { return F().pfnDrawPrimitive(H(), &arg, nullptr); }, result);
    }
    void SetState(uint32_t state, uint32_t value)
    {
        const D3DDDIARG_RENDERSTATE arg = {state, value};
        ASSERT_EQ(F().pfnSetRenderState(H(), &arg), S_OK);
    }
    void SetVsConstant(uint32_t reg, const float (&value)[4])
    {
        const D3DDDIARG_SETVERTEXSHADERCONST arg = {reg, 1};
        ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &arg, value), S_OK);
    }
    // The vertex program reads constant c.
    void Uses(uint32_t c)
    {
        vs_.usedConstants[c / 32] |= 1u << (c % 32);
        vs_.usedPages = uint16_t(vs_.usedPages | 1u << (c / 16));
    }
    static bool Contains(const std::vector<uint32_t> &words, const std::vector<uint32_t> &run)
    {
        return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
    }
    static std::vector<uint32_t> Bits(std::initializer_list<float> floats)
    {
        std::vector<uint32_t> out;
        for (float f : floats)
            out.push_back(FloatBits(f));
        return out;
    }
    // Every group marked with its reset mask, the change mask all ones.
    void ExpectEverythingMarked()
    {
        EXPECT_NE(hw_->dirtyAll, 0);
        EXPECT_EQ(hw_->st.changeMask, ~0u);
        uint32_t listed = 0;
        for (const HwPassList &list : hw_->st.dirty.passes)
            listed += list.count;
        EXPECT_EQ(listed, kStateGroupCount);
    }
    void ExpectSpanReset()
    {
        EXPECT_EQ(hw_->cmdCursor, nullptr);
        EXPECT_EQ(hw_->cmdDirect, nullptr);
        EXPECT_EQ(hw_->cmdBegin, nullptr);
        EXPECT_EQ(Context()->patchBase, Context()->bufferStart);
        EXPECT_EQ(Context()->depth, 0u);
    }

    // A pixel program with its variant, bound through the method.
    void BindPixelProgram(uint32_t analysisFlags, uint32_t tokenHash)
    {
        psVariant_.regDwords = 19;
        ps_.id = 950;
        ps_.kind = 0xFFFF;
        ps_.version = kPsVersion;
        ps_.analysisFlags = analysisFlags;
        ps_.tokenHash = tokenHash;
        ps_.variant = ps_.baseVariant = &psVariant_;
        ASSERT_EQ(hwCall(hw_, kHwSetPixelShader, reinterpret_cast<HwWord>(&ps_)), S_OK);
    }

    HardwareDevice *hw_ = nullptr;
    __CilShaderVariant variant_{}, psVariant_{};
    HwShaderProgram vs_{}, ps_{};
};

// The draw packet: the last four dwords of a draw without per-draw extras.
struct Packet {
    uint32_t header, start, count, instances;
};
Packet LastPacket(const std::vector<uint32_t> &words)
{
    const size_t n = words.size();
    return n >= 4 ? Packet{words[n - 4], words[n - 3], words[n - 2], words[n - 1]} : Packet{};
}

TEST_F(DrawTest, EachPrimitiveTypeSendsItsCountAndClass)
{
    struct Case {
        uint32_t type, primitives, count;
    };
    for (const Case c : {Case{1, 5, 5}, Case{2, 5, 10}, Case{3, 5, 6}, Case{4, 5, 15}, Case{5, 5, 7}, Case{6, 5, 7}}) {
        HRESULT result = E_FAIL;
        const std::vector<uint32_t> words = Draw(c.type, c.primitives, &result);
        ASSERT_EQ(result, S_OK) << c.type;
        const Packet p = LastPacket(words);
        // Non-indexed: index format 3; shade mode Gouraud.
        EXPECT_EQ(p.header, 0x08000001u | c.type << 22 | 3u << 2) << c.type;
        EXPECT_EQ(p.start, 0u);
        EXPECT_EQ(p.count, c.count) << c.type;
        EXPECT_EQ(p.instances, 1u);
    }
    EXPECT_EQ(Device()->drawNumber, 6u);
    EXPECT_EQ(hw_->st.changeMask, 0u);
}

TEST_F(DrawTest, DrawsWithNothingToDrawWriteNothing)
{
    HRESULT result = E_FAIL;
    // A two-vertex triangle list is too short: 1 and no commands.
    EXPECT_TRUE(Written([&] { return HwDraw(hw_, 4, 2, 0, 0, 0, 0, 0); }, &result).empty());
    EXPECT_EQ(result, 1);
    // A one-vertex point list draws.
    EXPECT_FALSE(Written([&] { return HwDraw(hw_, 1, 1, 0, 0, 0, 0, 0); }, &result).empty());
    EXPECT_EQ(result, S_OK);
    // No primitives: S_OK and nothing.
    EXPECT_TRUE(Draw(4, 0, &result).empty());
    EXPECT_EQ(result, S_OK);
    // A count beyond 32 bits is refused before anything is written.
    EXPECT_TRUE(Draw(4, 0x60000000, &result).empty());
    EXPECT_EQ(result, E_INVALIDARG);
    // Stream 0 with indexed instance data and no instances suppresses draws.
    const D3DDDIARG_SETSTREAMSOURCEFREQ freq = {0, 0x40000000};
    ASSERT_EQ(F().pfnSetStreamSourceFreq(H(), &freq), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE2 draw2 = {4, 0, 3};
    EXPECT_TRUE(Written([&] { return F().pfnDrawPrimitive2(H(), &draw2); }, &result).empty());
    EXPECT_EQ(result, S_OK);
    EXPECT_TRUE(Draw(4, 1, &result).empty());
    EXPECT_EQ(result, S_OK);
}

TEST_F(DrawTest, TheDrawPacketWordsOfEachMethod)
{
    HwResource indices = MakeResource(1, kResKindBuffer);
    const D3DDDIARG_SETINDICES bind = {&indices, 4};
    ASSERT_EQ(hwCall(hw_, kHwSetIndices, reinterpret_cast<HwWord>(&bind)), S_OK);
    const D3DDDIARG_SETSTREAMSOURCEFREQ freq = {0, 0x40000000 | 3};
    ASSERT_EQ(F().pfnSetStreamSourceFreq(H(), &freq), S_OK);
    HRESULT result = E_FAIL;

    // Indexed: the start index, the instance count, 32-bit indices (6), and
    // the base vertex in its register before the packet.
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed = {4, 7, 0, 30, 12, 2};
    std::vector<uint32_t> words = Written([&] { return F().pfnDrawIndexedPrimitive(H(), &indexed); }, &result);
    ASSERT_EQ(result, S_OK);
    Packet p = LastPacket(words);
    EXPECT_EQ(p.header, 0x08000001u | 4u << 22 | 6u << 2);
    EXPECT_EQ(p.start, 12u);
    EXPECT_EQ(p.count, 6u);
    EXPECT_EQ(p.instances, 3u);
    ASSERT_GE(words.size(), 6u);
    EXPECT_EQ(words[words.size() - 6], 0x25005c10u);
    EXPECT_EQ(words[words.size() - 5], 7u);
    EXPECT_EQ(hw_->st.drawKind, 1u);

    // Byte offsets: StartIndexOffset / index stride; the base offset goes
    // into stream 0's offset and the base-vertex register takes 0.
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 indexed2 = {5, 64, 0, 30, 40, 3};
    words = Written([&] { return F().pfnDrawIndexedPrimitive2(H(), &indexed2, 0, nullptr, nullptr); }, &result);
    ASSERT_EQ(result, S_OK);
    p = LastPacket(words);
    EXPECT_EQ(p.header, 0x08000001u | 5u << 22 | 6u << 2);
    EXPECT_EQ(p.start, 10u);
    EXPECT_EQ(p.count, 5u);
    EXPECT_EQ(words[words.size() - 6], 0x25005c10u);
    EXPECT_EQ(words[words.size() - 5], 0u);
    EXPECT_EQ(S().draw.offsetStart, 64u);

    // A wireframe fan with a flag buffer: the complemented edge flags, the
    // edge bit, and flat shading's bit.
    SetState(kRsFillMode, 2);
    SetState(kRsShadeMode, 1);
    S().streams[0].stride = 16;
    const D3DDDIARG_DRAWPRIMITIVE fan = {6, 3, 4};
    const UINT flags[1] = {0x5};
    words = Written([&] { return F().pfnDrawPrimitive(H(), &fan, flags); }, &result);
    ASSERT_EQ(result, S_OK);
    p = LastPacket(words);
    EXPECT_EQ(p.header, 0x08000001u | 6u << 22 | 1u << 5 | 3u << 2 | 1u << 1);
    EXPECT_EQ(p.start, ~0x5u);
    EXPECT_EQ(p.count, 6u);
    EXPECT_EQ(p.instances, 1u);
    // The first vertex travels in stream 0's offset, in bytes.
    EXPECT_EQ(S().draw.offsetStart, 48u);
    EXPECT_EQ(hw_->st.drawKind, 0u);
}

TEST_F(DrawTest, AConstantChangeReplaysARenderStateDoesNot)
{
    hw_->cil->options.QxGDW_Fast_State_Update = 1;
    HRESULT result = E_FAIL;
    Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(hw_->st.draw.replay, 0u); // the first draw validates everything
    SetVsConstant(4, {1, 2, 3, 4});
    Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(hw_->st.draw.replay, 1u);
    SetState(kRsZFunc, 3);
    Draw(4, 1, &result);
    EXPECT_EQ(hw_->st.draw.replay, 0u);
    // A different primitive type validates in full too.
    Draw(2, 1, &result);
    EXPECT_EQ(hw_->st.draw.replay, 0u);
}

TEST_F(DrawTest, ATriangleToLineChangeReemitsTheBiasGroupsAStripDoesNot)
{
    // Only the slope-scale group writes block 4 register 6.
    const uint32_t slope = MakeRegisterPacketHeader(1, 1, 4, 6);
    HRESULT result = E_FAIL;
    Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    const std::vector<uint32_t> strip = Draw(5, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(std::count(strip.begin(), strip.end(), slope), 0);
    const std::vector<uint32_t> lines = Draw(2, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), slope), 1);
    EXPECT_EQ(hw_->st.primitiveClass, 2u);
}

TEST_F(DrawTest, FailuresWriteNoDrawAndLeaveEverythingMarked)
{
    HRESULT result = S_OK;
    // Without a vertex program: E_FAIL, nothing written, the marks kept.
    hwCall(hw_, kHwSetVertexShader, 0);
    EXPECT_TRUE(Draw(4, 1, &result).empty());
    EXPECT_EQ(result, E_FAIL);
    ExpectEverythingMarked();

    // A validation step fails: a program whose variant cannot be bound.
    HwShaderProgram unbound = vs_;
    unbound.id = 901;
    unbound.variant = unbound.baseVariant = nullptr;
    ASSERT_EQ(hwCall(hw_, kHwSetVertexShader, reinterpret_cast<HwWord>(&unbound)), S_OK);
    EXPECT_TRUE(Draw(4, 1, &result).empty());
    EXPECT_TRUE(FAILED(result));
    ExpectEverythingMarked();
    ExpectSpanReset();

    // The reservation fails: the context's command word is held.
    ASSERT_EQ(hwCall(hw_, kHwSetVertexShader, reinterpret_cast<HwWord>(&vs_)), S_OK);
    Context()->spin = 1;
    EXPECT_TRUE(Draw(4, 1, &result).empty());
    EXPECT_EQ(result, E_FAIL);
    Context()->spin = 0;
    ExpectEverythingMarked();
    ExpectSpanReset();

    // The next draw writes the whole state and its packet.
    const std::vector<uint32_t> words = Draw(4, 1, &result);
    EXPECT_EQ(result, S_OK);
    EXPECT_GT(words.size(), 100u);
    EXPECT_EQ(LastPacket(words).count, 3u);
    EXPECT_EQ(hw_->dirtyAll, 0);
}

TEST_F(DrawTest, OnlyDirtyConstantsTheProgramReadsAreUploaded)
{
    for (uint32_t c : {5u, 8u, 9u, 10u})
        Uses(c);
    HRESULT result = E_FAIL;
    Draw(4, 1, &result); // the creation's marks go
    SetVsConstant(5, {1.5f, 2.5f, 3.5f, 4.5f});
    const D3DDDIARG_SETVERTEXSHADERCONST three = {8, 3};
    const float values[12] = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &three, values), S_OK);
    SetVsConstant(12, {7.25f, 7.5f, 7.75f, 8.0f}); // on a page the program reads, not read itself
    std::vector<uint32_t> words = Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_TRUE(Contains(words, Bits({1.5f, 2.5f, 3.5f, 4.5f})));
    // The three consecutive constants travel as one run of 48 bytes.
    EXPECT_TRUE(Contains(words, Bits({10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33})));
    EXPECT_FALSE(Contains(words, Bits({7.25f, 7.5f, 7.75f, 8.0f})));
    EXPECT_NE(S().vertexConstants.floatDirty.mask[0] & 1u << 12, 0u);
    EXPECT_NE(S().vertexConstants.floatDirty.summary & 1u, 0u);
    EXPECT_EQ(S().vertexConstants.floatDirty.mask[0] & (1u << 5 | 7u << 8), 0u);

    // The same value again uploads nothing.
    SetVsConstant(5, {1.5f, 2.5f, 3.5f, 4.5f});
    words = Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_FALSE(Contains(words, Bits({1.5f, 2.5f, 3.5f, 4.5f})));
}

// A draw with neither a colour target nor a depth surface bound, after a
// pass (a depth buffer's creation clear) programmed a depth surface: the draw
// names none, so the kernel takes it.
TEST_F(DrawTest, ADrawWithNothingBoundAfterAPassNamesNoDepthSurface)
{
    constexpr uint32_t kD24S8 = 75;
    HRESULT result = E_FAIL;
    Draw(1, 1, &result);
    ASSERT_EQ(result, S_OK);
    D3DDDI_SURFACEINFO surface = {16, 16, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create =
        d3d9_triangles::OneSurface(&surface, kD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER);
    ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
    Draw(1, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(F().pfnFlush(H()), S_OK);
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
    for (const sim::debug::Line &line : sim::debug::Lines())
        EXPECT_EQ(line.text.find("refused"), std::string::npos) << line.text;
    EXPECT_EQ(engine_->EngineRegister(0x1C2C), 0u);
    EXPECT_EQ(F().pfnDestroyResource(H(), create.hResource), S_OK);
}

// Multisampled targets stay bound across draws: what a resolve between
// them expanded is marked written again by the next draw, so the next copy
// resolves their samples once more; a target the draw does not write (its
// write mask 0) is left as it was.
TEST_F(DrawTest, MultisampledTargetsAreMarkedWrittenByEachDraw)
{
    constexpr uint32_t kArgb = 21, kPoints = 1, kColorWrite1 = 190;
    ps_.colorOutputMask = 0x3;
    BindPixelProgram(0, 0);
    HANDLE targets[2] = {};
    CilResource *r[2] = {};
    for (uint32_t i = 0; i < 2; i++) {
        D3DDDI_SURFACEINFO surface = {16, 16, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(&surface, kArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
        create.MultisampleType = 4;
        ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        targets[i] = create.hResource;
        r[i] = &static_cast<HwResource *>(targets[i])->record;
        ASSERT_EQ(r[i]->sampleCount, 4u);
        const D3DDDIARG_SETRENDERTARGET bind = {i, targets[i], 0};
        ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    }
    const auto state = [](const CilResource *x) {
        return (x->subresources[0].stateWord & kSubStateCompressionMask) >> kSubStateCompressionShift;
    };
    HRESULT result = E_FAIL;
    Draw(kPoints, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(hw_->cil->multisampledTargets, 0x3u) << "the first draw writes both";
    struct Round {
        uint32_t writeMask1, tracked, state1;
    };
    // Turning target 1's writes off binds it again (which marks it once);
    // after that its state is left alone until writes come back.
    for (const Round round : {Round{0xF, 0x3, 3}, Round{0xF, 0x3, 3}, Round{0, 0x1, 3}, Round{0, 0x1, 0},
                              Round{0xF, 0x3, 3}}) {
        SetState(kColorWrite1, round.writeMask1);
        // What a resolve leaves: both expanded.
        resSetCompressionState(r[0], 0, 1, 0);
        resSetCompressionState(r[1], 0, 1, 0);
        Draw(kPoints, 1, &result);
        ASSERT_EQ(result, S_OK);
        EXPECT_EQ(hw_->cil->multisampledTargets, round.tracked);
        EXPECT_EQ(state(r[0]), 3u) << "write mask " << round.writeMask1;
        EXPECT_EQ(state(r[1]), round.state1) << "write mask " << round.writeMask1;
    }
    for (uint32_t i = 0; i < 2; i++) {
        const D3DDDIARG_SETRENDERTARGET unbind = {i, nullptr, 0};
        F().pfnSetRenderTarget(H(), &unbind);
        EXPECT_EQ(F().pfnDestroyResource(H(), targets[i]), S_OK);
    }
}

// Two depth textures the pixel program reads, each bound as the compressed
// depth surface before (which marks it as rendered with multisampling, not
// yet resolved for sampling): chip 14's texture unit has no multisample mode, so the
// draw resolves both into their staging copies with blit draws ahead of its
// own (one per plane), and both slots take their descriptors again; the
// next draw has nothing left to resolve.
TEST_F(DrawTest, MultisampledDepthTexturesAreResolvedBeforeTheDraw)
{
    constexpr uint32_t kD24S8 = 75, kArgb = 21;
    static constexpr uint32_t kBlitDrawWord = 0x0900000D; // a list of triangles
    constexpr uint32_t kPoints = 1, kLines = 2;
    ASSERT_TRUE(Chip14(hw_));
    // The slots whose descriptors the program reads, none it keeps marked.
    ps_.textureSlots = 0x3;
    BindPixelProgram(0, 0);
    // A colour target, as every device has one bound; no depth surface.
    D3DDDI_SURFACEINFO targetSurface = {16, 16, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE targetCreate =
        d3d9_triangles::OneSurface(&targetSurface, kArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
    ASSERT_EQ(F().pfnCreateResource(H(), &targetCreate), S_OK);
    const D3DDDIARG_SETRENDERTARGET bind = {0, targetCreate.hResource, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    HANDLE textures[2] = {};
    CilResource *r[2] = {};
    for (uint32_t i = 0; i < 2; i++) {
        D3DDDI_SURFACEINFO surface = {16, 16, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(&surface, kD24S8, D3DDDIPOOL_LOCALVIDMEM,
                                                                      D3DDDIRF_ZBUFFER | D3DDDIRF_TEXTURE);
        ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        textures[i] = create.hResource;
        r[i] = &static_cast<HwResource *>(textures[i])->record;
        ASSERT_NE(r[i]->depthSide, nullptr);
        ASSERT_EQ(F().pfnSetTexture(H(), i, textures[i]), S_OK);
    }
    const auto blits = [](const std::vector<uint32_t> &words) {
        return std::count(words.begin(), words.end(), kBlitDrawWord);
    };
    HRESULT result = E_FAIL;
    std::vector<uint32_t> words = Draw(kPoints, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(blits(words), 0) << "nothing marked yet";

    // Each rendered as the compressed depth surface: binding it marks it.
    r[0]->depthSide->tagMode = 1;
    r[1]->depthSide->tagMode = 7;
    for (uint32_t i = 0; i < 2; i++) {
        ASSERT_NE(r[i]->subresources[0].stateWord & kSubStateInitialClear, 0u);
        const D3DDDIARG_SETDEPTHSTENCIL depth = {textures[i]};
        ASSERT_EQ(F().pfnSetDepthStencil(H(), &depth), S_OK);
        EXPECT_NE(r[i]->state & kResStateDepthUnresolved, 0u);
    }
    const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
    ASSERT_EQ(F().pfnSetDepthStencil(H(), &noDepth), S_OK);
    hw_->pixelStage.descriptorRefresh = 0;
    words = Draw(kLines, 1, &result); // another primitive type: no replay
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(blits(words), 4) << "each texture's depth and stencil planes";
    EXPECT_EQ(LastPacket(words).header, 0x08000001u | kLines << 22 | 3u << 2) << "the draw comes after them";
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(r[i]->state & (kResStateDepthUnresolved | kResStateDepthResolved), kResStateDepthResolved);
        EXPECT_NE(r[i]->stagingCopy, nullptr);
    }
    EXPECT_EQ(hw_->pixelStage.descriptorRefresh & 0x3, 0x3u) << "both slots bind their staging copies";

    hw_->pixelStage.descriptorRefresh = 0;
    words = Draw(kPoints, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(blits(words), 0) << "nothing left to resolve";
    EXPECT_EQ(hw_->pixelStage.descriptorRefresh & 0x3, 0u);
    for (uint32_t i = 0; i < 2; i++) {
        ASSERT_EQ(F().pfnSetTexture(H(), i, nullptr), S_OK);
        EXPECT_EQ(F().pfnDestroyResource(H(), textures[i]), S_OK);
    }
    const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &none), S_OK);
    EXPECT_EQ(F().pfnDestroyResource(H(), targetCreate.hResource), S_OK);
    // The kernel took every draw: it logs a refused buffer with its reason.
    EXPECT_EQ(F().pfnFlush(H()), S_OK);
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
    for (const sim::debug::Line &line : sim::debug::Lines())
        EXPECT_EQ(line.text.find("refused"), std::string::npos) << line.text;
}

// Counter blocks armed for the next draw are sampled once, one before the
// draw packet and one after it, and disarmed: the hardware counters' pair
// and the execution units' pair alike.
TEST_F(DrawTest, ArmedCounterBlocksAreSampledAroundTheNextDrawOnly)
{
    __CilDevice *cil = hw_->cil;
    ASSERT_EQ(perfCreateCounterPool(cil, &hw_->counters), S_OK);
    for (uint32_t pair : {0u, 2u}) {
        SCOPED_TRACE(pair);
        CilCounterQuery before{}, after{};
        ASSERT_EQ(perfCreateQuery(cil, &hw_->counters, &before, 0), S_OK);
        ASSERT_EQ(perfCreateQuery(cil, &hw_->counters, &after, 0), S_OK);
        before.readDone = after.readDone = 1;
        hw_->counterSampleRequests[pair] = &before;
        hw_->counterSampleRequests[pair + 1] = &after;
        HRESULT result = E_FAIL;
        std::vector<uint32_t> words = Draw(4, 1, &result);
        ASSERT_EQ(result, S_OK);
        EXPECT_EQ(hw_->counterSampleRequests[pair], nullptr);
        EXPECT_EQ(hw_->counterSampleRequests[pair + 1], nullptr);
        EXPECT_EQ(before.readDone, 0u);
        EXPECT_EQ(after.readDone, 0u);
        auto isSample = [](uint32_t w) { return (w & 0xFF000000u) == 0x4D000000u; };
        const auto packet = std::find(words.begin(), words.end(), 0x08000001u | 4u << 22 | 3u << 2);
        ASSERT_NE(packet, words.end());
        const auto samplesBefore = std::count_if(words.begin(), packet, isSample);
        EXPECT_GT(samplesBefore, 0);
        EXPECT_EQ(std::count_if(packet, words.end(), isSample), samplesBefore);
        words = Draw(4, 1, &result);
        ASSERT_EQ(result, S_OK);
        EXPECT_EQ(std::count_if(words.begin(), words.end(), isSample), 0);
        perfDestroyQuery(&hw_->counters, &before);
        perfDestroyQuery(&hw_->counters, &after);
    }
}

// A model-1 pixel program's constants below 224 reach the hardware clamped
// to [-1, 1] one by one; those above go as they are.
TEST_F(DrawTest, ModelOnePixelConstantsAreClampedBelow224)
{
    for (uint32_t c : {2u, 3u, 230u}) {
        ps_.usedConstants[c / 32] |= 1u << (c % 32);
        ps_.usedPages = uint16_t(ps_.usedPages | 1u << (c / 16));
    }
    BindPixelProgram(0, 0);
    ps_.version = 0xFFFF0104;
    HRESULT result = E_FAIL;
    Draw(4, 1, &result);
    const float values[8] = {2, -3, 0.5f, 4, -0.25f, 1.5f, -1, 0.75f};
    const D3DDDIARG_SETPIXELSHADERCONST two = {2, 2};
    ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &two, values), S_OK);
    const D3DDDIARG_SETPIXELSHADERCONST high = {230, 1};
    ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &high, values), S_OK);
    const std::vector<uint32_t> words = Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_TRUE(Contains(words, Bits({1, -1, 0.5f, 1})));
    EXPECT_TRUE(Contains(words, Bits({-0.25f, 1, -1, 0.75f})));
    // One at a time: the two neighbours are no single run.
    EXPECT_FALSE(Contains(words, Bits({1, -1, 0.5f, 1, -0.25f, 1, -1, 0.75f})));
    EXPECT_TRUE(Contains(words, Bits({2, -3, 0.5f, 4})));
}

TEST_F(DrawTest, AnAlphaReferenceOf255WithEqualDrawsAs254GreaterEqual)
{
    SetState(kRsAlphaTestEnable, 1);
    SetState(kRsAlphaRef, 255);
    SetState(kRsAlphaFunc, kCmpEqual);
    HRESULT result = E_FAIL;
    const std::vector<uint32_t> words = Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    // Block 22 register 1: the reference in bits 13-20, the function - 1 in 7-9.
    const uint32_t header = MakeRegisterWriteHeader(1, 22, 1);
    bool reference = false, function = false;
    for (size_t i = 0; i + 2 < words.size(); i++) {
        if (words[i] != header)
            continue;
        reference = reference || (words[i + 2] == 0x1FE000 && words[i + 1] == 254u << 13);
        function = function || (words[i + 2] == 0x380 && words[i + 1] == (kCmpGreaterEqual - 1) << 7);
    }
    EXPECT_TRUE(reference);
    EXPECT_TRUE(function);
    EXPECT_EQ(S().renderStates[kRsAlphaRef], 255u);
    EXPECT_EQ(S().renderStates[kRsAlphaFunc], uint32_t(kCmpEqual));
    EXPECT_EQ(hw_->st.draw.alphaOverride, 0u);
}

TEST_F(DrawTest, DerivedClipPlanesGiveTheApplicationsPlanesBackExactly)
{
    // The pixel program asks for the derived planes (its flag 0x20); the
    // vertex program's constants 3 and 6 agree (its flag 0x8), so constant
    // 7 feeds them.
    BindPixelProgram(0x20, 0);
    vs_.analysisFlags = 0x8;
    SetVsConstant(3, {1, 2, 3, 4});
    SetVsConstant(6, {1, 2, 3, 4});
    SetVsConstant(7, {0.25f, 0.75f, 0, 0});
    const float plane4[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const D3DDDIARG_SETCLIPPLANE clip = {4, {plane4[0], plane4[1], plane4[2], plane4[3]}};
    ASSERT_EQ(F().pfnSetClipPlane(H(), &clip), S_OK);
    SetState(kRsClipPlaneEnable, 0x11);
    float before[2][5];
    std::memcpy(before, S().clipPlanes[4], sizeof before);
    HRESULT result = E_FAIL;
    Draw(4, 1, &result);
    ASSERT_EQ(result, S_OK);
    // While the draw validated, the planes were in force: the vertex key
    // changed, so the next draw finds the stage's change word set again.
    EXPECT_NE(hw_->st.vertexChange & kVertexChangeClip, 0u);
    EXPECT_EQ(S().renderStates[kRsClipPlaneEnable], 0x11u);
    EXPECT_EQ(std::memcmp(before, S().clipPlanes[4], sizeof before), 0);
    EXPECT_EQ(hw_->st.vertexKey.main & kVertexKeyClipPlanes, 0x11u);
    EXPECT_EQ(hw_->st.draw.driverClipPlanes, 0u);
}

// A profile with the depth-bias shift (flag word B bit 0x20) for one pixel shader.
class DepthBiasShiftTest : public DrawTest
{
  protected:
    void SetUp() override
    {
        appId_ = 164;
        appData_[2] = 0x20;
        DrawTest::SetUp();
    }
};

TEST_F(DepthBiasShiftTest, TheDepthBiasComesBackBitForBit)
{
    BindPixelProgram(0, 0x036A630C);
    // A bias that "lower by 0.00001, raise by 0.00001" does not give back.
    const uint32_t bias = 0x38dd9e97;
    SetState(kRsDepthBias, bias);
    HRESULT result = E_FAIL;
    const uint32_t biasRegister = MakeRegisterPacketHeader(1, 1, 4, 5);
    for (int i = 0; i < 20; i++) {
        const std::vector<uint32_t> words = Draw(4, 1, &result);
        ASSERT_EQ(result, S_OK);
        ASSERT_EQ(S().renderStates[kRsDepthBias], bias) << "after draw " << i;
        // Each draw emits the shifted bias.
        const auto at = std::find(words.begin(), words.end(), biasRegister);
        ASSERT_NE(at, words.end()) << "draw " << i;
        EXPECT_EQ(at[1], FloatBits(AsFloat(bias) - 0.00001f)) << "draw " << i;
    }
    EXPECT_EQ(hw_->st.draw.depthBiasShifted, 0u);
}

TEST(DrawHelpers, PacketExtraDwordsAndRectangleOverlap)
{
    struct Extra {
        uint32_t format, count, edge, dwords;
    };
    for (const Extra e : {Extra{1, 10, 0, 8}, Extra{1, 0xFFFFFFFF, 0, 0x80000001u + 65541},
                          Extra{2, 100, 0, 101}, Extra{3, 9, 0, 4}, Extra{3, 9, 5, 5}, Extra{4, 9, 0, 0},
                          Extra{5, 9, 0, 5}, Extra{6, 9, 0, 5}, Extra{7, 9, 0, 0}})
        EXPECT_EQ(DrawPacketExtraDwords(e.format, e.count, e.edge), e.dwords) << e.format << " " << e.count;
    struct Pair {
        int32_t a[4], b[4];
        bool overlap;
    };
    for (const Pair &p : {Pair{{0, 0, 10, 10}, {5, 5, 15, 15}, true}, Pair{{0, 0, 10, 10}, {10, 0, 20, 10}, false},
                          Pair{{0, 0, 10, 10}, {0, 10, 10, 20}, false}, Pair{{2, 2, 4, 4}, {0, 0, 10, 10}, true},
                          Pair{{INT32_MIN, 0, INT32_MAX, 1}, {0, 0, 1, 1}, true}})
        EXPECT_EQ(RectsOverlap(p.a, p.b), p.overlap) << p.a[0] << "," << p.b[0];
}

// ---- Capabilities --------------------------------------------------------------------

class CapsTest : public StateFixture
{
  protected:
    HRESULT Caps(uint32_t type, void *data, uint32_t size)
    {
        const D3DDDIARG_GETCAPS arg = {type, nullptr, data, size};
        return Call(kHwGetCaps, &arg);
    }
    uint32_t Count()
    {
        uint32_t count = 0;
        EXPECT_EQ(Caps(3, &count, 4), S_OK);
        return count;
    }
    std::vector<uint32_t> Rows(uint32_t count)
    {
        std::vector<uint32_t> rows(count * 5 + 5, 0xA5A5A5A5);
        EXPECT_EQ(Caps(4, rows.data(), count * 20), S_OK);
        return rows;
    }
};

uint32_t Fcc(const char *s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The default list as the capability table gives it.
std::vector<std::array<uint32_t, 5>> DefaultRows()
{
    const uint32_t m = 0x8B;
    std::vector<std::array<uint32_t, 5>> r = {
        {21, 0x0458E00F, m, m, 0}, {22, 0x0458EC0F, m, m, 0}, {23, 0x0448EC0F, m, m, 0},
        {24, 0x0448600F, 0, 0, 0}, {25, 0x0048600F, 0, 0, 0}, {26, 0x0040E00F, m, m, 0},
        {28, 0x00006007, 0, 0, 0}, {31, 0x00486C0F, m, m, 0}, {34, 0x0060600F, 0, 0, 0},
        {35, 0x00486C0F, m, m, 0}, {36, 0x0060600F, 0, 0, 0}, {41, 0x00004000, 0, 0, 0},
        {50, 0x0000E007, 0, 0, 0}, {51, 0x00006007, 0, 0, 0}, {52, 0x0000A007, 0, 0, 0}};
    for (uint32_t f : {60, 61, 62, 63, 64, 67})
        r.push_back({f, 0x00012007, 0, 0, 0});
    r.push_back({Fcc("UYVY"), 0x04006000, 0, 0, 0});
    r.push_back({Fcc("YUY2"), 0x04006007, 0, 0, 0});
    for (const char *d : {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"})
        r.push_back({Fcc(d), 0x0000C007, 0, 0, 0});
    r.push_back({70, 0xC1, 0, 0, 0});
    for (uint32_t f : {75, 77, 80, 74, 76})
        r.push_back({f, 0xC1, m, m, 0});
    r.push_back({81, 0x00006007, 0, 0, 0});
    r.push_back({110, 0x00010007, 0, 0, 0});
    for (uint32_t f : {111, 112, 113})
        r.push_back({f, 0x00C0600F, m, m, 0});
    for (uint32_t f : {114, 115, 116})
        r.push_back({f, 0x00E0600F, 0, 0, 0});
    r.push_back({Fcc("NV12"), 0x04007000, 0, 0, 12});
    r.push_back({Fcc("AYUV"), 0x00007000, 0, 0, 32});
    r.push_back({Fcc("IDCT"), 0x00004000, 0, 0, 0});
    r.push_back({Fcc("ATI1"), 0x00001005, 0, 0, 4});
    r.push_back({Fcc("ATI2"), 0x00001005, 0, 0, 8});
    r.push_back({Fcc("INTZ"), 0xC1, m, m, 0});
    r.push_back({Fcc("DF24"), 0xC0, m, m, 0});
    r.push_back({Fcc("NULL"), 0x00100009, m, m, 0});
    for (const char *k : {"MDLE", "QxHC", "QxGP", "QxMC", "QxDS", "QxEU"})
        r.push_back({Fcc(k), 0x0050E00F, m, m, 0});
    r.push_back({118, 1, 0, 0, 0});
    return r;
}

std::vector<uint32_t> Flat(const std::vector<std::array<uint32_t, 5>> &rows, size_t count)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; i++)
        out.insert(out.end(), rows[i].begin(), rows[i].end());
    return out;
}

TEST_F(CapsTest, TheDefaultAndChip13ListsReportOneRowFewer)
{
    chip_.chipCode = 12; // neither 13 nor 14
    const auto rows = DefaultRows();
    ASSERT_EQ(rows.size(), 57u);
    EXPECT_EQ(Count(), 56u);
    std::vector<uint32_t> got = Rows(56);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 56 * 5), Flat(rows, 56));
    EXPECT_EQ(got[56 * 5], 0xA5A5A5A5u); // the hidden row is not copied

    // Chip 13: no 'DF24', formats 24 and 25 without the cube operation bit.
    chip_.chipCode = kCilChip13;
    auto c13 = rows;
    c13.erase(std::find_if(c13.begin(), c13.end(), [](auto &r) { return r[0] == Fcc("DF24"); }));
    c13[3][1] = 0x04486007;
    c13[4][1] = 0x00486007;
    EXPECT_EQ(Count(), 55u);
    got = Rows(55);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 55 * 5), Flat(c13, 55));

    // Profile 30 reports the last row too.
    Profile(30);
    EXPECT_EQ(Count(), 56u);
}

TEST_F(CapsTest, TheChip14ListHasItsOwnRowsAndReportsAllOfThem)
{
    chip_.chipCode = kCilChip14;
    const uint32_t m = 0x8B;
    std::vector<std::array<uint32_t, 5>> c14;
    for (auto r : DefaultRows()) {
        const uint32_t f = r[0];
        if (f == 41 || f == Fcc("UYVY") || f == Fcc("IDCT") || f == Fcc("ATI1") || f == Fcc("ATI2") ||
            f == Fcc("INTZ") || f == Fcc("DF24") || f == Fcc("NULL") || f == 118 || f == Fcc("NV12") ||
            f == Fcc("AYUV"))
            continue;
        if (f == 26)
            r[1] = 0x0050E00F;
        if (f == 31)
            r = {31, 0x0040600F, 0, 0, 0};
        if (f == 35 || (f >= 111 && f <= 113))
            r[2] = r[3] = 0;
        if (r[1] == 0x0050E00F && f != 26)
            r[1] = 0x0450E00F; // the driver-private kinds
        c14.push_back(r);
        if (f == 28)
            c14.push_back({30, 0x0050E00F, m, m, 0});
        if (f == 70)
            c14.push_back({71, 0xC0, m, m, 0});
        if (f == 116)
            for (const char *v : {"NV12", "NV11", "AYUV", "AI44", "A4I4", "P008", "P010", "P016", "P208",
                                  "P210", "P216", "Y208", "Y210", "Y216", "Y408", "Y410", "Y416", "Y20L",
                                  "Y20T", "Y26L", "Y26T", "Y48L", "Y48T", "Y40L", "Y40T", "Y46L", "Y46T",
                                  "YUYL", "YUYT", "UYVL", "UYVT", "NV1L", "NV1T", "NVD2"})
                c14.push_back({Fcc(v), 0x6000, 0, 0, 0});
    }
    ASSERT_EQ(c14.size(), 82u);
    EXPECT_EQ(Count(), 82u);
    const std::vector<uint32_t> got = Rows(82);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 82 * 5), Flat(c14, 82));
}

TEST_F(CapsTest, BuffersBelowTheirMinimumAreRefusedUntouched)
{
    chip_.chipCode = kCilChip14;
    struct Case {
        uint32_t type, minimum;
    };
    // Format data needs a row per format, query data a word per query type.
    for (const Case c : {Case{1, 20}, Case{2, 28}, Case{3, 4}, Case{4, 20 * 82}, Case{5, 16}, Case{6, 4},
                         Case{7, 8}, Case{8, 192}, Case{11, 116}, Case{12, 212}, Case{13, 304},
                         Case{0x80000000, 156}, Case{0x81000000, 52}, Case{0x82000000, 20}}) {
        std::vector<uint8_t> buffer(c.minimum + 4, 0x5A);
        EXPECT_EQ(Caps(c.type, buffer.data(), c.minimum - 1), E_INVALIDARG) << c.type;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x5A; })) << c.type;
        // A buffer of the minimum is taken.
        EXPECT_EQ(Caps(c.type, buffer.data(), c.minimum), S_OK) << c.type;
    }
    uint32_t word = 0;
    for (uint32_t type : {0u, 9u, 10u, 0x83000000u})
        EXPECT_EQ(Caps(type, &word, 4), E_INVALIDARG) << type;
}

// The records are the process-wide ones; a copy differs from them only in
// the words the options and the profile adjust.
TEST_F(CapsTest, RecordCopiesCarryTheDeviceAdjustments)
{
    const D3D9CapsRecords *records = d3d9CapsRecords(0x601);
    struct Case {
        uint32_t profile, indexBuffer, tnl;
        uint32_t devCaps9, textureCaps9, devCaps8;
    };
    const uint32_t dev9 = records->caps9.DevCaps, tex9 = records->caps9.TextureCaps,
                   dev8 = records->caps8.DevCaps;
    ASSERT_EQ(dev9, 0x0E1BBEF1u);
    ASSERT_EQ(dev8, 0x061BBEF1u);
    for (const Case c :
         {Case{0, 1, 1, 0x0E1BBEF1, tex9, 0x061BBEF1}, Case{0, 0, 1, 0x0A1BBEF1, tex9, 0x021BBEF1},
          Case{0, 1, 0, 0x0E1ABEF1, tex9, 0x061ABEF1}, Case{35, 1, 1, 0x0E1BBEF1, tex9 | 0x60102, 0x061BBEF1},
          Case{82, 1, 1, 0x0E1BBEF1, tex9 | 0x60102, 0x061BBEF1},
          Case{66, 1, 1, 0x0E1BBEF1, tex9, 0x041BBEF1}}) {
        Profile(c.profile);
        cil_->options.QxGDW_D3D_HWIndexBuffer = c.indexBuffer;
        cil_->options.QxGDW_D3D_HWTnLEnable = c.tnl;
        D3DCAPS9 caps9;
        ASSERT_EQ(Caps(13, &caps9, sizeof caps9), S_OK);
        D3DCAPS9 want9 = records->caps9;
        want9.DevCaps = c.devCaps9;
        want9.TextureCaps = c.textureCaps9;
        EXPECT_EQ(std::memcmp(&caps9, &want9, sizeof caps9), 0) << c.profile << " " << c.indexBuffer << c.tnl;
        D3DCAPS8 caps8;
        ASSERT_EQ(Caps(12, &caps8, sizeof caps8), S_OK);
        D3DCAPS8 want8 = records->caps8;
        want8.DevCaps = c.devCaps8;
        EXPECT_EQ(std::memcmp(&caps8, &want8, sizeof caps8), 0) << c.profile << " " << c.indexBuffer << c.tnl;
    }
    // The Direct3D 3 record loses bit 8 of its word 41; the Direct3D 7 and
    // private B records are copied as they are.
    uint32_t global[48];
    ASSERT_EQ(Caps(8, global, sizeof global), S_OK);
    uint32_t want[48];
    std::memcpy(want, &records->globalData, sizeof want);
    want[41] &= ~0x100u;
    EXPECT_EQ(std::vector<uint32_t>(global, global + 48), std::vector<uint32_t>(want, want + 48));
    D3DHAL_D3DEXTENDEDCAPS extended;
    ASSERT_EQ(Caps(11, &extended, sizeof extended), S_OK);
    EXPECT_EQ(std::memcmp(&extended, &records->extendedCaps, sizeof extended), 0);
    uint32_t privateB[13];
    ASSERT_EQ(Caps(0x81000000, privateB, sizeof privateB), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(privateB, privateB + 13),
              (std::vector<uint32_t>{0, 127, 55, 79, 1, 15, 9999, 7, 24, 1, 0, 0, 0}));
}

// The DirectDraw records offer nothing; the mode record keeps the
// caller's head word. Private record A lists the query types, carries the
// multisample masks by the profile's flag words and names the Direct3D 9
// record, the power-of-two one for profile 35 only.
TEST_F(CapsTest, DirectDrawAndPrivateARecords)
{
    std::vector<uint32_t> ddraw(6, 0x5A5A5A5A);
    ASSERT_EQ(Caps(1, ddraw.data(), 20), S_OK);
    EXPECT_EQ(ddraw, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0x5A5A5A5A}));
    std::vector<uint32_t> mode(8, 0x5A5A5A5A);
    mode[0] = 1; // the head asked about
    ASSERT_EQ(Caps(2, mode.data(), 28), S_OK);
    EXPECT_EQ(mode, (std::vector<uint32_t>{1, 0, 0, 0, 0, 0, 0, 0x5A5A5A5A}));

    const uint32_t textureCaps = d3d9CapsRecords(0x601)->caps9.TextureCaps;
    ASSERT_EQ(textureCaps & 0x60102, 0u);
    struct Case {
        uint32_t profile, timeStamps, flagWord, flags;
        uint32_t queries, masks, pow2;
    };
    for (const Case c : {Case{0, 0, 0, 0, 2, 0xFFFFFFFF, 0}, Case{0, 1, 0, 0, 5, 0xFFFFFFFF, 0},
                         Case{23, 1, 0, 0, 2, 0xFFFFFFFF, 0}, Case{0, 1, 1, 0x1000000, 5, 0, 0},
                         Case{0, 0, 2, 0x2, 2, 0xFFFDFFFD, 0}, Case{0, 0, 3, 0x3, 2, 0xFF7DFF7D, 0},
                         Case{0, 0, 4, 0x4, 2, 0xFF7FFF7F, 0}, Case{35, 0, 0, 0, 2, 0xFFFFFFFF, 0x60102},
                         Case{0, 0, 0, 0, 2, 0xFFFFFFFF, 0}}) {
        Profile(c.profile);
        if (c.flags)
            std::memcpy(profile_.data() + sizeof(__CilAppProfile) + 4 * c.flagWord, &c.flags, 4);
        cil_->options.QxGDW_D3D_TimeStampEnable = c.timeStamps;
        std::vector<uint32_t> a(40, 0x5A5A5A5A);
        ASSERT_EQ(Caps(0x80000000, a.data(), 156), S_OK);
        EXPECT_EQ(a[39], 0x5A5A5A5Au) << "wrote past the record";
        for (uint32_t w = 0; w < 39; w++) {
            if (w != 20 && w != 21 && w != 22 && w != 26) {
                EXPECT_EQ(a[w], 0u) << "word " << w;
            }
        }
        ASSERT_EQ(a[20], c.queries) << c.profile;
        const auto *types = reinterpret_cast<const uint32_t *>(uintptr_t(a[21]));
        ASSERT_NE(types, nullptr);
        const std::vector<uint32_t> all = {8, 9, 10, 11, 12};
        EXPECT_EQ(std::vector<uint32_t>(types, types + c.queries),
                  std::vector<uint32_t>(all.begin(), all.begin() + c.queries));
        EXPECT_EQ(a[22], c.masks) << c.profile << " flag word " << c.flagWord;
        const auto *caps9 = reinterpret_cast<const D3DCAPS9 *>(uintptr_t(a[26]));
        ASSERT_NE(caps9, nullptr);
        EXPECT_EQ(caps9->DeviceType, 1u);
        EXPECT_EQ(caps9->Caps2, 0xE04ABE78u);
        EXPECT_EQ(caps9->TextureCaps, textureCaps | c.pow2) << c.profile;
        // No device's query changes the record the others copy.
        Profile(0);
        D3DCAPS9 shared;
        ASSERT_EQ(Caps(13, &shared, sizeof shared), S_OK);
        EXPECT_EQ(shared.TextureCaps, textureCaps);
    }
}

TEST_F(CapsTest, QueriesAndQualityLevels)
{
    uint32_t count = 0;
    uint32_t types[5] = {};
    ASSERT_EQ(Caps(6, &count, 4), S_OK);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(Caps(7, types, 8), S_OK);
    EXPECT_EQ(types[0], 8u);
    EXPECT_EQ(types[1], 9u);
    cil_->options.QxGDW_D3D_TimeStampEnable = 1;
    ASSERT_EQ(Caps(6, &count, 4), S_OK);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(Caps(7, types, 20), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(types, types + 5), (std::vector<uint32_t>{8, 9, 10, 11, 12}));
    Profile(23);
    ASSERT_EQ(Caps(6, &count, 4), S_OK);
    EXPECT_EQ(count, 2u);

    for (const auto &[msType, levels] : {std::pair{1u, 3u}, std::pair{4u, 1u}, std::pair{2u, 1u}}) {
        uint32_t record[4] = {21, 0, msType, 0};
        ASSERT_EQ(Caps(5, record, 16), S_OK);
        EXPECT_EQ(record[3], levels) << msType;
    }
}

} // namespace

namespace
{

// A device asked for GPU-compressed companions on a chip with the feature
// is made with its compression image and the compression draw's block; the
// switch stays on.
class CompressionSwitchTest : public DriverTest
{
  protected:
    void SetUp() override { SetUpOpened({{"QxGDW_D3D_TextureCompress", 1}}); }
};

TEST_F(CompressionSwitchTest, ADeviceAskedForCompanionsMakesItsCompressionImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Device(), nullptr);
    ASSERT_NE(Device()->hw, nullptr);
    const __CilDevice *cil = Device()->hw->cil;
    EXPECT_EQ(cil->options.QxGDW_D3D_TextureCompress, 1u);
    EXPECT_NE(cil->compressImage.handle, 0u);
    EXPECT_GE(cil->compressImage.size, 0x15000u);
    ASSERT_NE(cil->compressTemplate, nullptr);
    EXPECT_EQ(cil->compressTemplate[379], 0x8900000Du) << "the compression draw";
}

} // namespace
