// Draws through the test runtime into the simulated 3D engine: a render
// target, a vertex buffer, a declaration, a vs_2_0 that transforms by the
// matrix in c0-c3 and a ps_2_0 whose colour is constant c0. The target's
// pixels are compared with a reference rasterised here.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/variant/variant.h"
#include "compress/companion.h"
#include "d3d9_objects.h"
#include "cull/sw_cull.h"
#include "d3d9_interpolated.h"
#include "d3d9_triangles.h"
#include "driver_fixture.h"
#include "hw/perf_counters.h"
#include "mm/mm.h"
#include "options/reg_options.h"
#include "sim/debug_capture.h"
#include "sim/engine_3d.h"
#include "sim/split_alpha.h"
#include "sim/tiling.h"
#include "sim/command_engine.h"
#include "state/counters.h"
#include "state/emit_support.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kFormatArgb = 21, kFormatD24S8 = 75, kFormatVertexData = 100;
// Render states.
constexpr uint32_t kRsZEnableState = 7, kRsZWrite = 14, kRsZFuncState = 23, kRsBlendEnable = 27,
                   kRsSrcBlendState = 19, kRsDestBlendState = 20;
constexpr uint32_t kCmpLess = 2;
constexpr uint32_t kRsBlendOpState = 171;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendOpAdd = 1;

using d3d9_triangles::kSize;
using d3d9_triangles::Reference;
using d3d9_triangles::Triangle;
using d3d9_triangles::Vertex;

// ---- The fixture ----------------------------------------------------------------------

class RealPathTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        SetUpOpened(Options());
    }
    // Options the device reads at its creation.
    virtual std::vector<std::pair<const char *, uint32_t>> Options() { return {}; }
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice()) {
            const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
            F().pfnSetRenderTarget(H(), &none);
            const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
            F().pfnSetDepthStencil(H(), &noDepth);
            const D3DDDIARG_SETSTREAMSOURCE noStream = {0, nullptr, 0, 0};
            F().pfnSetStreamSource(H(), &noStream);
            F().pfnSetVertexShaderFunc(H(), nullptr);
            F().pfnSetPixelShader(H(), nullptr);
            F().pfnSetVertexShaderDecl(H(), nullptr);
            for (HANDLE s : vertexShaders_)
                F().pfnDeleteVertexShaderFunc(H(), s);
            for (HANDLE s : pixelShaders_)
                F().pfnDeletePixelShader(H(), s);
            for (HANDLE d : decls_)
                F().pfnDeleteVertexShaderDecl(H(), d);
            for (HANDLE r : resources_)
                F().pfnDestroyResource(H(), r);
        }
        DriverTest::TearDown();
    }

    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }

    HANDLE Resource(uint32_t format, uint32_t pool, uint32_t flags, uint32_t width, uint32_t height)
    {
        D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(&surface, format, pool, flags);
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        if (create.hResource)
            resources_.push_back(create.hResource);
        return create.hResource;
    }
    void SetState(uint32_t state, uint32_t value)
    {
        const D3DDDIARG_RENDERSTATE arg = {state, value};
        ASSERT_EQ(F().pfnSetRenderState(H(), &arg), S_OK);
    }

    // The target and the viewport over it, no depth test, no culling (with
    // 'defaults', the device's states as the runtime left them).
    void SetUpTarget(bool defaults = false)
    {
        target_ = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
        ASSERT_NE(target_, nullptr);
        const D3DDDIARG_SETRENDERTARGET bind = {0, target_, 0};
        ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, kSize, kSize};
        ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
        const D3DDDIARG_ZRANGE range = {0.0f, 1.0f};
        ASSERT_EQ(F().pfnSetZRange(H(), &range), S_OK);
        if (defaults)
            return;
        SetState(kRsZEnableState, 0);
        SetState(D3DRS_CULLMODE, 1); // none
    }

    // The target, the viewport over it, the declaration and both shaders.
    void SetUpPipeline(bool defaults = false)
    {
        SetUpTarget(defaults);

        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0},
                                                {0xFF, 0, 17, 0, 0, 0}}; // FLOAT4 POSITION
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, elements), S_OK);
        decls_.push_back(decl.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);

        const std::vector<ULONG> vs = d3d9_triangles::VertexShaderTokens();
        D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &vertex, vs.data()), S_OK);
        vertexShaders_.push_back(vertex.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), vertex.ShaderHandle), S_OK);
        const std::vector<ULONG> ps = d3d9_triangles::PixelShaderTokens();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);

        const D3DDDIARG_SETVERTEXSHADERCONST constants = {0, 4};
        ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &constants, d3d9_triangles::kMatrix), S_OK);
    }

    // A buffer in video memory holding the bytes.
    HANDLE FilledBuffer(uint32_t format, uint32_t flags, const void *data, uint32_t bytes)
    {
        HANDLE buffer = Resource(format, D3DDDIPOOL_VIDEOMEMORY, flags, bytes, 1);
        if (!buffer)
            return nullptr;
        D3DDDIARG_LOCK lock = {};
        lock.hResource = buffer;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        if (lock.pSurfData)
            std::memcpy(lock.pSurfData, data, bytes);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = buffer;
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        return lock.pSurfData ? buffer : nullptr;
    }

    // A texture in video memory of one level, each texel's word from 'texel'.
    HANDLE FilledTexture(uint32_t width, uint32_t height,
                         const std::function<uint32_t(uint32_t, uint32_t)> &texel)
    {
        HANDLE texture = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, width, height);
        if (!texture)
            return nullptr;
        D3DDDIARG_LOCK lock = {};
        lock.hResource = texture;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        if (!lock.pSurfData)
            return nullptr;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t word = texel(x, y);
                std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + y * lock.Pitch + 4 * x, &word, 4);
            }
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = texture;
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        return texture;
    }
    // A vertex buffer in video memory holding the triangles, bound to stream 0.
    void LoadVertices(const std::vector<Triangle> &triangles)
    {
        std::vector<Vertex> vertices;
        for (const Triangle &t : triangles)
            vertices.insert(vertices.end(), t.v, t.v + 3);
        const uint32_t bytes = uint32_t(vertices.size() * sizeof(Vertex));
        HANDLE buffer = FilledBuffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, vertices.data(), bytes);
        ASSERT_NE(buffer, nullptr);
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof(Vertex)};
        ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    }

    void DrawTriangle(const Triangle &t, uint32_t index)
    {
        const D3DDDIARG_SETPIXELSHADERCONST colour = {0, 1};
        ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &colour, t.colour), S_OK);
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 3 * index, 1};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    }

    // The target's (or another kSize-square surface's) pixels, read after
    // the engine ran everything submitted.
    std::vector<uint32_t> ReadTarget(HANDLE surface = nullptr)
    {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
        // The kernel refuses a buffer with a reason, the engine stops with one.
        for (const sim::debug::Line &line : sim::debug::Lines())
            if (line.text.find("refused") != std::string::npos)
                ADD_FAILURE() << line.text;
        std::vector<uint32_t> pixels(kSize * kSize, 0xDEADBEEF);
        const CilResource &r = static_cast<HwResource *>(surface ? surface : target_)->record;
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r.allocRecords[0].handle));
        lock.flags = kMmLockReadOnly;
        if (mmLock(&Device()->cm, &lock) != S_OK || !lock.cpu) {
            ADD_FAILURE() << "the target cannot be read";
            return pixels;
        }
        // Linear rows, or the chip's tiles (rows rounded to whole tile rows).
        const uint32_t pitch = r.subresources[0].pitch;
        const bool tiled = (r.layout & kResLayoutTiled) != 0;
        // A target kept in the split-alpha layout has its elements' colour
        // and alpha channels apart.
        const bool split = (r.layout & kResLayoutCompressionMask) != 0;
        const auto *bytes = static_cast<const uint8_t *>(lock.cpu);
        for (uint32_t y = 0; y < kSize; y++)
            for (uint32_t x = 0; x < kSize; x++) {
                const uint32_t at =
                    tiled ? simhw::TiledOffset((kSize * 4 + 255) / 256 * 256, 4, x, y) : y * pitch + x * 4;
                if (split)
                    simhw::ReadSplitAlpha(bytes, at, 4, true, &pixels[y * kSize + x]);
                else
                    std::memcpy(&pixels[y * kSize + x], bytes + at, 4);
            }
        __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, &Device()->cm);
        return pixels;
    }

    // The target's pixels as an application reads them: the driver's lock
    // (which expands what the target still holds as a stored clear).
    std::vector<uint32_t> LockTarget(HANDLE surface = nullptr)
    {
        std::vector<uint32_t> pixels(kSize * kSize, 0xDEADBEEF);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = surface ? surface : target_;
        lock.Flags = D3DDDILF_READONLY;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        if (!lock.pSurfData)
            return pixels;
        for (uint32_t y = 0; y < kSize; y++)
            std::memcpy(&pixels[y * kSize], static_cast<const uint8_t *>(lock.pSurfData) + y * lock.Pitch, kSize * 4);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = lock.hResource;
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        return pixels;
    }

    // Every pixel equals the reference.
    static void ExpectMatches(const std::vector<uint32_t> &pixels, const Reference &ref)
    {
        uint32_t mismatches = 0;
        for (uint32_t i = 0; i < kSize * kSize; i++)
            if (pixels[i] != ref.argb[i] && mismatches++ < 8)
                ADD_FAILURE() << "pixel " << i % kSize << "," << i / kSize << ": 0x" << std::hex << pixels[i]
                              << ", expected 0x" << ref.argb[i];
        EXPECT_EQ(mismatches, 0u);
    }

    // One 32-bit word over the whole allocation, whatever its layout.
    void Fill(HANDLE resource, uint32_t word)
    {
        const CilResource &r = static_cast<HwResource *>(resource)->record;
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r.allocRecords[0].handle));
        ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        ASSERT_NE(lock.cpu, nullptr);
        if (r.layout & kResLayoutCompressionMask) {
            for (uint32_t at = 0; at + 4 <= r.allocRecords[0].size; at += 4)
                simhw::WriteSplitAlpha(static_cast<uint8_t *>(lock.cpu), at, 4, true, &word);
        } else {
            std::fill_n(static_cast<uint32_t *>(lock.cpu), r.allocRecords[0].size / 4, word);
        }
        __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, &Device()->cm);
    }

    // A D24S8 depth surface over the target, every element at the far
    // plane, bound with LESS and writes.
    void SetUpDepth()
    {
        HANDLE depth = Resource(kFormatD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER, kSize, kSize);
        ASSERT_NE(depth, nullptr);
        Fill(depth, 0xFFFFFFFF);
        const D3DDDIARG_SETDEPTHSTENCIL bind = {depth};
        ASSERT_EQ(F().pfnSetDepthStencil(H(), &bind), S_OK);
        SetState(kRsZEnableState, 1);
        SetState(kRsZWrite, 1);
        SetState(kRsZFuncState, kCmpLess);
    }

    HANDLE target_ = nullptr;
    std::vector<HANDLE> resources_, decls_, vertexShaders_, pixelShaders_;
};

const Triangle kGreenTriangle = {
    {{8.25f, 8.25f, 0.5f, 1}, {56.25f, 12.25f, 0.5f, 1}, {20.25f, 56.25f, 0.5f, 1}}, {0, 1, 0, 1}, false};

uint32_t CountOf(const Reference &ref, uint32_t argb)
{
    return uint32_t(std::count(ref.argb.begin(), ref.argb.end(), argb));
}

TEST_F(RealPathTest, OneTriangleLandsInTheTarget)
{
    SetUpPipeline();
    LoadVertices({kGreenTriangle});
    DrawTriangle(kGreenTriangle, 0);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 1u);
    Reference ref;
    ref.Draw(kGreenTriangle, false);
    ExpectMatches(pixels, ref);
    EXPECT_GT(CountOf(ref, 0xFF00FF00), 800u);
}

// A 'QxHC' resource armed by commands 4 and 5 has its blocks sampled around
// the next draw only, and disarmed there.
TEST_F(RealPathTest, ArmedCounterBlocksAreSampledAroundTheNextDraw)
{
    SetUpPipeline();
    LoadVertices({kGreenTriangle});
    const D3DDDI_SURFACEINFO s = {4, 4, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(&s, kHwKindCounterHc, D3DDDIPOOL_LOCALVIDMEM, 0);
    ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
    HANDLE counters = create.hResource;
    auto command = [&](uint32_t c) {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = counters;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        const uint32_t area[2] = {kPerfCommandTag, c};
        std::memcpy(lock.pSurfData, area, sizeof area);
        const D3DDDIARG_UNLOCK unlock = {counters, 0, 0};
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
    };
    auto sampled = [&](uint32_t which, uint64_t value) {
        auto *query = reinterpret_cast<CilCounterQuery *>(static_cast<uint8_t *>(counters) +
                                                          (which ? kPerfLayoutGpu.blockB : kPerfLayoutGpu.blockA));
        query->readDone = 0;
        EXPECT_EQ(perfReadCountersLocked(Device()->hw->cil, &Device()->hw->counters, query), S_OK);
        uint32_t found = 0;
        for (uint32_t i = 0; i < 64; i++) {
            uint64_t v;
            std::memcpy(&v, query->results[0] + 8 * i, 8);
            found += v == value;
        }
        return found;
    };
    command(4);
    command(5);
    engine_->SetCounterValue(0x1234);
    DrawTriangle(kGreenTriangle, 0);
    EXPECT_EQ(Device()->hw->counterSampleRequests[0], nullptr);
    EXPECT_EQ(Device()->hw->counterSampleRequests[1], nullptr);
    ReadTarget();
    EXPECT_GT(sampled(0, 0x1234), 0u);
    EXPECT_GT(sampled(1, 0x1234), 0u);
    // The next draw samples nothing.
    engine_->SetCounterValue(0x5678);
    DrawTriangle(kGreenTriangle, 0);
    ReadTarget();
    EXPECT_EQ(sampled(0, 0x5678), 0u);
    EXPECT_EQ(sampled(1, 0x5678), 0u);
    EXPECT_EQ(F().pfnDestroyResource(H(), counters), S_OK);
}

// The geometry stage carries its compiled pass-through from creation; it
// stays off through a draw and names no geometry program to the pixel
// stage's input linkage.
TEST_F(RealPathTest, TheGeometryPassThroughIsCompiledAndStaysOff)
{
    HardwareDevice *hw = Device()->hw;
    const HwShaderProgram *geometry = hw->geometryPassThrough;
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->kind, 0xFFFDu);
    ASSERT_NE(geometry->shader, nullptr);
    ASSERT_NE(geometry->baseVariant, nullptr);
    EXPECT_GT(geometry->baseVariant->codeSize, 0u);
    EXPECT_NE(geometry->baseVariant->codeAllocation.handle, 0u);
    SetUpPipeline();
    LoadVertices({kGreenTriangle});
    DrawTriangle(kGreenTriangle, 0);
    ReadTarget();
    EXPECT_EQ(hw->geometryStage.enabled, 0u);
    EXPECT_EQ(hw->geometryStage.shader, geometry->shader);
    EXPECT_EQ(hw->linkageState.io.geometryContext, nullptr);
}

// The end of validation on a chip of the second generation: a pending
// constant reset of the vertex stage is written once, with one zero pair
// per 16 constants the compiled program reads; the fog override's
// stage-enable block is written in full the first time, not again while it
// is in force, its enable bit cleared when the override goes and set
// alone when it comes back.
TEST_F(RealPathTest, TheEndOfValidationResetsConstantsAndSwitchesTheStageEnable)
{
    SetUpPipeline();
    LoadVertices({kGreenTriangle});
    DrawTriangle(kGreenTriangle, 0);
    ReadTarget();
    HardwareDevice *hw = Device()->hw;
    __CilDevice *cil = hw->cil;
    const uint32_t chipBit = cil->chip->revisionBit;
    cil->chip->revisionBit = 0x100;
    engine_->Hold();
    auto draw = [&] {
        const uint32_t *before = cmCurrentContext(&Device()->cm)->writePointer;
        DrawTriangle(kGreenTriangle, 0);
        return std::vector<uint32_t>(
            before, static_cast<const uint32_t *>(cmCurrentContext(&Device()->cm)->writePointer));
    };
    auto has = [](const std::vector<uint32_t> &words, const std::vector<uint32_t> &run) {
        return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
    };
    const auto *shader = static_cast<const __CilShader *>(hw->vertexStage.shader);
    ASSERT_NE(shader, nullptr);
    const uint32_t pages = (uint32_t(shader->context->constantsUsed) + 15) / 16;
    ASSERT_GT(pages, 0u);
    std::vector<uint32_t> reset = {0x25000001u | (pages - 1) << 16 | 10u << 10 | 0x80u << 2};
    reset.resize(1 + 2 * pages, 0);
    cil->constResetPending = 1;
    EXPECT_TRUE(has(draw(), reset));
    EXPECT_EQ(cil->constResetPending, 0u);
    EXPECT_FALSE(has(draw(), reset));

    std::vector<uint32_t> full = {0x250F5820};
    full.resize(17, 0xFFFFFFFF);
    full.insert(full.end(), {0x2500581D, 3, 0x1F0007});
    struct Step {
        const char *name;
        uint32_t set, clear;
        std::vector<uint32_t> run; // empty: no write of register 22.7
        uint32_t after;
    };
    const Step steps[] = {
        {"wanted: the whole block", 0x3, 0, full, 0x17},
        {"in force: nothing", 0, 0, {}, 0x17},
        {"no longer wanted: the enable bit goes", 0, 0x3, {0x2500581D, 0, 1}, 0x10},
        {"wanted again: the enable bit alone", 0x3, 0, {0x2500581D, 1, 1}, 0x17},
        {"kept: nothing", 0x8, 0x3, {}, 0x1C},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        cil->fogOverrideFlags = (cil->fogOverrideFlags | step.set) & ~step.clear;
        const std::vector<uint32_t> words = draw();
        if (step.run.empty())
            EXPECT_EQ(std::count(words.begin(), words.end(), 0x2500581Du), 0);
        else
            EXPECT_TRUE(has(words, step.run));
        EXPECT_EQ(cil->fogOverrideFlags, step.after);
    }
    engine_->Release();
    cil->fogOverrideFlags = 0;
    cil->chip->revisionBit = chipBit;
    ReadTarget();
}

// A small depth surface created (and so cleared by a pass) between two draws
// into a tall target while no depth surface is bound: the second draw lands
// too. Before, it named the pass's depth surface, and the kernel refused the
// buffer, the draw's extent reaching past that surface.
TEST_F(RealPathTest, ADrawAfterAPassOnAnotherDepthSurfaceLands)
{
    SetUpPipeline();
    HANDLE tall = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, 2048);
    ASSERT_NE(tall, nullptr);
    const D3DDDIARG_SETRENDERTARGET bind = {0, tall, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    LoadVertices({kGreenTriangle});
    DrawTriangle(kGreenTriangle, 0);
    ASSERT_NE(Resource(kFormatD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER, 8, 8), nullptr);
    DrawTriangle(kGreenTriangle, 0);
    const std::vector<uint32_t> pixels = ReadTarget(tall);
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    EXPECT_EQ(engine_->EngineRegister(0x1C2C), 0u) << "no depth surface named";
    Reference ref;
    ref.Draw(kGreenTriangle, false);
    ExpectMatches(pixels, ref);
}

// A depth surface created (and so cleared by a pass) between the near and the
// far triangle: the far one is still tested LESS against the near one's depth.
// The pass draws with its own depth, stencil and blend state, which the next
// draw has to put back.
TEST_F(RealPathTest, ADrawAfterAPassKeepsTheApplicationsDepthTest)
{
    const Triangle(&scene)[3] = d3d9_triangles::kScene;
    SetUpPipeline();
    SetUpDepth();
    LoadVertices({scene[0], scene[1]});
    DrawTriangle(scene[0], 0);
    const uint64_t passes = engine_->ThreeD().ClearDrawRecords().size();
    ASSERT_NE(Resource(kFormatD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER, 8, 8), nullptr);
    DrawTriangle(scene[1], 1);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    ASSERT_GT(engine_->ThreeD().ClearDrawRecords().size(), passes) << "the creation clear is a pass";
    Reference ref;
    ref.Draw(scene[0], true);
    ref.Draw(scene[1], true);
    ExpectMatches(pixels, ref);
    uint32_t keptRed = 0;
    for (uint32_t i = 0; i < kSize * kSize; i++)
        keptRed += ref.argb[i] == 0xFFFF0000 && Reference::Covers(scene[1], i % kSize, i / kSize);
    EXPECT_GT(keptRed, 100u);
}

// A texture filled between two draws (its upload is a 3D blit, which draws
// with its own targets, shaders and vertex fetch): the second draw lands
// where it should.
TEST_F(RealPathTest, ADrawAfterATextureUploadLands)
{
    const Triangle(&scene)[3] = d3d9_triangles::kScene;
    SetUpPipeline();
    LoadVertices({scene[0], scene[1]});
    DrawTriangle(scene[0], 0);
    ASSERT_NE(FilledTexture(4, 4, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 16 | y; }), nullptr);
    DrawTriangle(scene[1], 1);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 4u);
    Reference ref;
    ref.Draw(scene[0], false);
    ref.Draw(scene[1], false);
    ExpectMatches(pixels, ref);
}

// A draw that starts a new command buffer after a submission still lands:
// the buffer carries the target's state again.
TEST_F(RealPathTest, ADrawInTheNextBufferLandsToo)
{
    const Triangle red = {{{40.25f, 34.25f, 0.5f, 1}, {62.25f, 40.25f, 0.5f, 1}, {44.25f, 62.25f, 0.5f, 1}},
                          {1, 0, 0, 1},
                          false};
    SetUpPipeline();
    LoadVertices({kGreenTriangle, red});
    DrawTriangle(kGreenTriangle, 0);
    ReadTarget();
    DrawTriangle(red, 1);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    Reference ref;
    ref.Draw(kGreenTriangle, false);
    ref.Draw(red, false);
    ExpectMatches(pixels, ref);
    EXPECT_GT(CountOf(ref, 0xFFFF0000), 150u);
}

// The near red triangle first, then the far green one over it: LESS keeps
// red where they overlap. Then a half-transparent blue one blends over both.
TEST_F(RealPathTest, DepthLessKeepsTheNearTriangleAndABlendedOneMixes)
{
    const Triangle(&scene)[3] = d3d9_triangles::kScene;
    SetUpPipeline();
    SetUpDepth();
    LoadVertices({scene[0], scene[1], scene[2]});
    DrawTriangle(scene[0], 0);
    DrawTriangle(scene[1], 1);
    SetState(kRsBlendEnable, 1);
    SetState(kRsSrcBlendState, kBlendSrcAlpha);
    SetState(kRsDestBlendState, kBlendInvSrcAlpha);
    SetState(kRsBlendOpState, kBlendOpAdd);
    DrawTriangle(scene[2], 2);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 3u);

    const Reference ref = Reference::Scene();
    ExpectMatches(pixels, ref);
    // Each kind of pixel is there: red kept where green lies behind it,
    // green, and blue mixed over red, green and the empty target.
    uint32_t keptRed = 0;
    for (uint32_t i = 0; i < kSize * kSize; i++)
        keptRed += ref.argb[i] == 0xFFFF0000 && Reference::Covers(scene[1], i % kSize, i / kSize);
    EXPECT_GT(keptRed, 100u);
    EXPECT_GT(CountOf(ref, 0xFF00FF00), 200u);
    EXPECT_GT(CountOf(ref, 0xBF800080), 50u);
    EXPECT_GT(CountOf(ref, 0xBF008080), 50u);
    EXPECT_GT(CountOf(ref, 0x40000080), 50u);
}

// Two targets under the one blend of the device: target 0 writes every
// channel, target 1 only red and green (its own write mask), so target 1
// blends those two and keeps its blue and alpha. Both from the first draw.
TEST_F(RealPathTest, TwoTargetsBlendUnderTheirOwnWriteMasks)
{
    constexpr uint32_t kColorWrite1 = 190;
    SetUpPipeline();
    const std::vector<ULONG> ps = D3D9Asm("ps_2_0")("mov oC0, c0")("mov oC1, c1").end();
    D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
    pixelShaders_.push_back(pixel.ShaderHandle);
    ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);
    HANDLE second = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
    ASSERT_NE(second, nullptr);
    const D3DDDIARG_SETRENDERTARGET bind = {1, second, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    SetState(kColorWrite1, 0x3); // red and green
    SetState(kRsBlendEnable, 1);
    SetState(kRsSrcBlendState, kBlendSrcAlpha);
    SetState(kRsDestBlendState, kBlendInvSrcAlpha);
    SetState(kRsBlendOpState, kBlendOpAdd);

    Triangle first = kGreenTriangle;
    const float colour0[4] = {1.0f, 0.5f, 0.25f, 0.5f};
    const float colour1[4] = {0.25f, 1.0f, 0.75f, 0.5f};
    std::copy(colour0, colour0 + 4, first.colour);
    first.blended = true;
    LoadVertices({first});
    const float constants[8] = {colour0[0], colour0[1], colour0[2], colour0[3],
                                colour1[0], colour1[1], colour1[2], colour1[3]};
    const D3DDDIARG_SETPIXELSHADERCONST set = {0, 2};
    ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &set, constants), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    const std::vector<uint32_t> pixels0 = ReadTarget();
    const std::vector<uint32_t> pixels1 = ReadTarget(second);

    // Both targets start at 0: the source-alpha blend leaves colour x alpha
    // in the channels written and 0 in the others.
    Reference ref0, ref1;
    ref0.Draw(first, false);
    for (uint32_t i = 0; i < kSize * kSize; i++) {
        if (!Reference::Covers(first, i % kSize, i / kSize))
            continue;
        const double out[4] = {colour1[0] * colour1[3], colour1[1] * colour1[3], 0, 0};
        ref1.argb[i] = d3d9_triangles::Argb(out);
    }
    ExpectMatches(pixels0, ref0);
    ExpectMatches(pixels1, ref1);
    EXPECT_GT(CountOf(ref0, 0x40804020), 800u);
    EXPECT_GT(CountOf(ref1, 0x00208000), 800u);
}

// A device left at the states the runtime sent at its creation draws as
// Direct3D 9 says: counter-clockwise triangles culled, blending switched on
// alone writes ONE x source + ZERO x destination, and the depth test is
// LESSEQUAL: over a surface at depth 0, a triangle at 0 is drawn and one
// at 0.5 is not.
TEST_F(RealPathTest, ADeviceAtItsDefaultStatesDraws)
{
    ASSERT_EQ(runtime_->DefaultStatesResult(), S_OK);
    SetUpPipeline(true);
    HANDLE depth = Resource(kFormatD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER, kSize, kSize);
    ASSERT_NE(depth, nullptr);
    Fill(depth, 0);
    const D3DDDIARG_SETDEPTHSTENCIL bind = {depth};
    ASSERT_EQ(F().pfnSetDepthStencil(H(), &bind), S_OK);
    SetState(kRsZEnableState, 1);
    SetState(kRsBlendEnable, 1);
    Fill(target_, 0xFF0000FF);

    Triangle nearGreen = kGreenTriangle; // clockwise on the screen
    for (Vertex &v : nearGreen.v)
        v.z = 0.0f;
    nearGreen.colour[3] = 0.5f; // ONE x source: alpha as it is
    Triangle behind = kGreenTriangle;
    behind.colour[0] = 1, behind.colour[1] = 0;
    const Triangle counterClockwise = {
        {{40.25f, 4.25f, 0.0f, 1}, {40.25f, 28.25f, 0.0f, 1}, {60.25f, 4.25f, 0.0f, 1}}, {1, 0, 0, 1}, false};
    LoadVertices({nearGreen, behind, counterClockwise});
    DrawTriangle(nearGreen, 0);
    DrawTriangle(behind, 1);
    DrawTriangle(counterClockwise, 2);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 3u);
    Reference ref;
    std::fill(ref.argb.begin(), ref.argb.end(), 0xFF0000FFu);
    ref.Draw(nearGreen, false);
    ExpectMatches(pixels, ref);
    EXPECT_GT(CountOf(ref, 0x8000FF00), 800u);
    EXPECT_EQ(engine_->ThreeD().Draws()[1].pixelsWritten, 0u);
    EXPECT_EQ(engine_->ThreeD().Draws()[2].culled, 1u);
}

// A blend operation no Direct3D 9 state allows (0, or past MAX) blends as
// ADD, and the engine never meets a word it does not know.
TEST_F(RealPathTest, AnInvalidBlendOperationBlendsAsAdd)
{
    SetUpPipeline();
    SetState(kRsBlendEnable, 1);
    SetState(kRsSrcBlendState, kBlendSrcAlpha);
    SetState(kRsDestBlendState, kBlendInvSrcAlpha);
    Triangle half = kGreenTriangle;
    half.colour[3] = 0.5f;
    half.blended = true;
    LoadVertices({half});
    for (const uint32_t op : {0u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(op);
        SetState(kRsBlendOpState, op);
        Fill(target_, 0);
        DrawTriangle(half, 0);
        const std::vector<uint32_t> pixels = ReadTarget();
        EXPECT_EQ(simhw::CommandEngine::OutstandingFaults(), 0u);
        Reference ref;
        ref.Draw(half, false);
        ExpectMatches(pixels, ref);
    }
}

// A whole-target Clear holds under the draws after it: the clear colour
// where nothing was drawn, the drawn pixels over it, and a blended draw
// mixing with the clear colour, as the application's lock reads the target.
TEST_F(RealPathTest, AWholeTargetClearHoldsUnderTheDrawsAfterIt)
{
    SetUpPipeline();
    Triangle blended = d3d9_triangles::kScene[2];
    LoadVertices({kGreenTriangle, blended});
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0};
    ASSERT_EQ(F().pfnClear(H(), &clear, 0, nullptr), S_OK);
    DrawTriangle(kGreenTriangle, 0);
    SetState(kRsBlendEnable, 1);
    SetState(kRsSrcBlendState, kBlendSrcAlpha);
    SetState(kRsDestBlendState, kBlendInvSrcAlpha);
    SetState(kRsBlendOpState, kBlendOpAdd);
    DrawTriangle(blended, 1);
    const std::vector<uint32_t> pixels = LockTarget();
    Reference ref;
    std::fill(ref.argb.begin(), ref.argb.end(), 0xFF0000FFu);
    ref.Draw(kGreenTriangle, false);
    ref.Draw(blended, false);
    ExpectMatches(pixels, ref);
    EXPECT_GT(CountOf(ref, 0xFF0000FF), 500u);
    EXPECT_GT(CountOf(ref, 0xFF00FF00), 500u);
}

// A DISCARD lock keeps the old contents for the draws already issued: two
// draws of one batch from the same bytes of one dynamic buffer, the second
// triangle written over the first through a DISCARD lock between them, draw
// both triangles.
TEST_F(RealPathTest, ADiscardLockKeepsTheVerticesOfDrawsAlreadyIssued)
{
    SetUpPipeline();
    const Triangle red = {{{4.25f, 4.25f, 0.5f, 1}, {28.25f, 4.25f, 0.5f, 1}, {4.25f, 28.25f, 0.5f, 1}},
                          {1, 0, 0, 1},
                          false};
    const Triangle green = {{{36.25f, 36.25f, 0.5f, 1}, {60.25f, 36.25f, 0.5f, 1}, {36.25f, 60.25f, 0.5f, 1}},
                            {0, 1, 0, 1},
                            false};
    // Large enough to be mapped, not shadowed.
    HANDLE buffer = Resource(kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                             D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC | D3DDDIRF_WRITEONLY, 0x8000, 1);
    ASSERT_NE(buffer, nullptr);
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof(Vertex)};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    for (const Triangle *t : {&red, &green}) {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = buffer;
        lock.Flags = D3DDDILF_DISCARD;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        ASSERT_NE(lock.pSurfData, nullptr);
        std::memcpy(lock.pSurfData, t->v, sizeof t->v);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = buffer;
        ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        DrawTriangle(*t, 0);
    }
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    Reference ref;
    ref.Draw(red, false);
    ref.Draw(green, false);
    ExpectMatches(pixels, ref);
    EXPECT_GT(CountOf(ref, 0xFFFF0000), 250u);
    EXPECT_GT(CountOf(ref, 0xFF00FF00), 250u);
}

// A depth clear done by the processor is read by the engine's depth test:
// the left half cleared to 0.5 keeps out the triangle at 0.75 but lets the
// one at 0.25 in; the right half, still at the far plane, takes both. The
// reference starts from the cleared depths the test sets itself.
class CpuDepthClearTest : public RealPathTest
{
  protected:
    std::vector<std::pair<const char *, uint32_t>> Options() override
    {
        return {{"QxGDW_UseCPUClearViews", 1}, {"QxGDW_ZAutoClear", 0}};
    }
};

TEST_F(CpuDepthClearTest, TheDepthTestReadsWhatTheProcessorCleared)
{
    const Triangle far = {{{2.25f, 2.25f, 0.75f, 1}, {62.25f, 4.25f, 0.75f, 1}, {30.25f, 62.25f, 0.75f, 1}},
                          {0, 1, 0, 1},
                          false};
    const Triangle near = {{{6.25f, 40.25f, 0.25f, 1}, {60.25f, 36.25f, 0.25f, 1}, {20.25f, 62.25f, 0.25f, 1}},
                           {1, 0, 0, 1},
                           false};
    SetUpPipeline();
    SetUpDepth();
    const size_t clearDraws = engine_->ThreeD().ClearDrawRecords().size();
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, 0x3C};
    const RECT left = {0, 0, int(kSize / 2), int(kSize)};
    ASSERT_EQ(F().pfnClear(H(), &clear, 1, &left), S_OK);
    LoadVertices({far, near});
    DrawTriangle(far, 0);
    DrawTriangle(near, 1);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    EXPECT_EQ(engine_->ThreeD().ClearDrawRecords().size(), clearDraws) << "the clear is the processor's";

    Reference ref;
    for (uint32_t i = 0; i < kSize * kSize; i++)
        ref.depth[i] = i % kSize < kSize / 2 ? 0.5 : 1.0;
    ref.Draw(far, true);
    ref.Draw(near, true);
    ExpectMatches(pixels, ref);
    uint32_t keptOut = 0;
    for (uint32_t i = 0; i < kSize * kSize; i++)
        keptOut += i % kSize < kSize / 2 && Reference::Covers(far, i % kSize, i / kSize) &&
                   !Reference::Covers(near, i % kSize, i / kSize);
    EXPECT_GT(keptOut, 200u) << "pixels of the far triangle the cleared depth kept out";
    EXPECT_GT(CountOf(ref, 0xFF00FF00), 200u);
    EXPECT_GT(CountOf(ref, 0xFFFF0000), 200u);
}

// A whole-surface depth clear done by the engine reaches depth memory: the
// surface cleared to 0.5 keeps out the triangle at 0.75 and lets the one at
// 0.25 in, wherever they lie.
TEST_F(RealPathTest, AWholeSurfaceDepthClearIsWhatTheDepthTestReads)
{
    const Triangle far = {{{2.25f, 2.25f, 0.75f, 1}, {62.25f, 4.25f, 0.75f, 1}, {30.25f, 62.25f, 0.75f, 1}},
                          {0, 1, 0, 1},
                          false};
    const Triangle near = {{{6.25f, 40.25f, 0.25f, 1}, {60.25f, 36.25f, 0.25f, 1}, {20.25f, 62.25f, 0.25f, 1}},
                           {1, 0, 0, 1},
                           false};
    SetUpPipeline();
    SetUpDepth();
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_ZBUFFER, 0, 0.5f, 0};
    ASSERT_EQ(F().pfnClear(H(), &clear, 0, nullptr), S_OK);
    LoadVertices({far, near});
    DrawTriangle(far, 0);
    DrawTriangle(near, 1);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    EXPECT_EQ(engine_->ThreeD().Draws()[0].pixelsWritten, 0u);

    Reference ref;
    std::fill(ref.depth.begin(), ref.depth.end(), 0.5);
    ref.Draw(far, true);
    ref.Draw(near, true);
    ExpectMatches(pixels, ref);
    EXPECT_GT(CountOf(ref, 0xFFFF0000), 200u);
}

// A vertex buffer in the system-memory pool over the application's own
// memory: each draw refreshes the buffer's GPU copy by the engine's copy
// from those pages, so the triangles the application wrote, before the
// first draw and through a lock after it, are the ones drawn.
class SystemMemoryDrawTest : public RealPathTest
{
  protected:
    std::vector<Vertex> memory_ = std::vector<Vertex>(6);
};

TEST_F(SystemMemoryDrawTest, TheApplicationsVerticesAreDrawn)
{
    const Triangle red = {{{40.25f, 34.25f, 0.5f, 1}, {62.25f, 40.25f, 0.5f, 1}, {44.25f, 62.25f, 0.5f, 1}},
                          {1, 0, 0, 1},
                          false};
    SetUpPipeline();
    std::copy(kGreenTriangle.v, kGreenTriangle.v + 3, memory_.begin());
    const uint32_t bytes = uint32_t(memory_.size() * sizeof(Vertex));
    D3DDDI_SURFACEINFO surface = {bytes, 1, 1, memory_.data(), bytes, 0};
    D3DDDIARG_CREATERESOURCE create =
        d3d9_triangles::OneSurface(&surface, kFormatVertexData, D3DDDIPOOL_SYSTEMMEM, D3DDDIRF_VERTEXBUFFER);
    ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
    resources_.push_back(create.hResource);
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, create.hResource, 0, sizeof(Vertex)};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    DrawTriangle(kGreenTriangle, 0);
    ReadTarget();

    D3DDDIARG_LOCK lock = {};
    lock.hResource = create.hResource;
    lock.Flags = D3DDDILF_RANGEVALID;
    lock.Range = {3 * sizeof(Vertex), 3 * sizeof(Vertex)};
    ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
    ASSERT_EQ(lock.pSurfData, &memory_[3]);
    std::memcpy(lock.pSurfData, red.v, sizeof red.v);
    D3DDDIARG_UNLOCK unlock = {};
    unlock.hResource = create.hResource;
    ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
    DrawTriangle(red, 1);
    const std::vector<uint32_t> frame = ReadTarget();
    EXPECT_EQ(engine_->ThreeD().Draws().size(), 2u);
    // Both triangles as the application wrote them, the second over the first.
    Reference ref;
    for (const Triangle *written : {&kGreenTriangle, &red})
        ref.Draw(*written, false);
    ExpectMatches(frame, ref);
}

// A stretched Blt between two draws of one submission takes the 3D engine
// for its own draw (its target, its window-coordinate mode, its texture
// fetch); the draw after it lands in the application's target as a
// triangle again. The blit writes into another surface, or into the frame
// itself between the two triangles.
// The vertex variant of two user clip planes: its code in GPU memory holds
// each plane's five words; moving one plane rewrites only that plane's words
// there, and a draw with nothing changed uploads nothing.
class ClipVariantTest : public RealPathTest
{
  protected:
    void SetPlane(uint32_t index, const float (&plane)[4])
    {
        const D3DDDIARG_SETCLIPPLANE arg = {index, {plane[0], plane[1], plane[2], plane[3]}};
        ASSERT_EQ(F().pfnSetClipPlane(H(), &arg), S_OK);
    }
    __CilShaderVariant *Variant() { return Device()->hw->shadow->vertexShader->variant; }
    // The variant's code as the GPU reads it.
    std::vector<uint32_t> Uploaded(const __CilShaderVariant *v = nullptr)
    {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
        if (!v)
            v = Variant();
        std::vector<uint32_t> words(v->codeSize / 4, 0xDEADBEEF);
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(v->codeAllocation.handle));
        lock.flags = kMmLockReadOnly;
        if (mmLock(&Device()->cm, &lock) != S_OK || !lock.cpu) {
            ADD_FAILURE() << "the variant's code cannot be read";
            return words;
        }
        std::memcpy(words.data(), lock.cpu, words.size() * 4);
        __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, &Device()->cm);
        return words;
    }
    // The low words of descriptor d's instructions in the code.
    static std::vector<uint32_t> PlaneWords(const std::vector<uint32_t> &code, const ScDriverConstant &d)
    {
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < d.count && 2 * (d.codeIndex + k) < code.size(); k++)
            out.push_back(code[2 * (d.codeIndex + k)]);
        return out;
    }
    // Every code word but descriptor d's values is as it was.
    static void ExpectOnlyWordsOf(const ScDriverConstant &d, const std::vector<uint32_t> &before,
                                  const std::vector<uint32_t> &after)
    {
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) {
            const bool value = i % 2 == 0 && i / 2 >= d.codeIndex && i / 2 < d.codeIndex + d.count;
            if (!value) {
                EXPECT_EQ(after[i], before[i]) << "word " << i;
            }
        }
    }
    // A pixel shader that samples s0 at constant c0, created and bound.
    void BindSamplingShader()
    {
        const std::vector<ULONG> ps = D3D9Asm("ps_2_0")("dcl 0x90000000, s0")("mov r1, c0")(
                                          "texld r0, r1, s0")("mov oC0, r0")
                                          .end();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);
    }
    // A triangle right of the target: its program is placed but never runs.
    static constexpr Triangle kOutside = {
        {{80.25f, 8.25f, 0.5f, 1}, {120.25f, 12.25f, 0.5f, 1}, {90.25f, 56.25f, 0.5f, 1}}, {0, 1, 0, 1}, false};
    static std::vector<uint32_t> Expected(const float (&plane)[4])
    {
        std::vector<uint32_t> out = {0};
        for (float f : plane) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            out.push_back(bits);
        }
        return out;
    }
};

TEST_F(ClipVariantTest, TwoPlanesLiveInTheCodeAndOnlyAMovedOneIsRewritten)
{
    const float first[4] = {1, 0, 0, 64}, second[4] = {0, 1, 0, 64}, moved[4] = {0, -1, 0.5f, 32};
    SetUpPipeline();
    LoadVertices({kGreenTriangle});
    SetPlane(0, first);
    SetPlane(1, second);
    SetState(152, 3); // D3DRS_CLIPPLANEENABLE
    DrawTriangle(kGreenTriangle, 0);
    // The patched program ran on the engine: the planes clip nothing here.
    Reference ref;
    ref.Draw(kGreenTriangle, false);
    ExpectMatches(ReadTarget(), ref);

    __CilShaderVariant *v = Variant();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->output.driverConstCount, 2u) << "one clip routine per enabled plane";
    const ScDriverConstant plane0 = v->output.driverConsts[0], plane1 = v->output.driverConsts[1];
    EXPECT_EQ(plane0.kind, SC_DC_CLIP_PLANE(0));
    EXPECT_EQ(plane1.kind, SC_DC_CLIP_PLANE(1));
    const std::vector<uint32_t> before = Uploaded();
    EXPECT_EQ(PlaneWords(before, plane0), Expected(first));
    EXPECT_EQ(PlaneWords(before, plane1), Expected(second));

    // Plane 1 moves: its five words change in GPU memory, nothing else.
    SetPlane(1, moved);
    DrawTriangle(kGreenTriangle, 0);
    ASSERT_EQ(Variant(), v) << "the same variant serves";
    const std::vector<uint32_t> after = Uploaded();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(PlaneWords(after, plane1), Expected(moved));
    ExpectOnlyWordsOf(plane1, before, after);

    // Nothing changed: a word written into GPU memory behind the driver's
    // back stays, so the draw uploaded nothing.
    {
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(v->codeAllocation.handle));
        ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        static_cast<uint32_t *>(lock.cpu)[2 * plane0.codeIndex] = 0x12345678;
        __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, &Device()->cm);
    }
    DrawTriangle(kGreenTriangle, 0);
    EXPECT_EQ(Uploaded()[2 * plane0.codeIndex], 0x12345678u);
}

// With "QxGDW_D3D_TexKillOnAlphaBlend" and a blend under which a zero colour
// leaves the target as it is, the pixel variant kills the pixels whose colour
// is zero: a transparent triangle drawn first leaves no depth behind, so one
// behind it still lands. With a blend that writes the zero colour the kill
// stays off and the near triangle's depth hides the far one.
class TexKillTest : public RealPathTest
{
  protected:
    std::vector<std::pair<const char *, uint32_t>> Options() override
    {
        return {{"QxGDW_D3D_TexKillOnAlphaBlend", 1}};
    }
    static constexpr uint32_t kPatchColourMaskTest = 22, kKeyTexKill = 0x800000, kBlendZero = 1, kBlendOne = 2;
    static constexpr Triangle kTransparent = {
        {{8.25f, 8.25f, 0.25f, 1}, {56.25f, 12.25f, 0.25f, 1}, {20.25f, 56.25f, 0.25f, 1}}, {0, 0, 0, 0}, false};
    static constexpr Triangle kBehind = {
        {{8.25f, 8.25f, 0.75f, 1}, {56.25f, 12.25f, 0.75f, 1}, {20.25f, 56.25f, 0.75f, 1}}, {0, 0, 1, 1}, false};

    // The transparent triangle, then the one behind it, under the blend: the
    // second draw's pixel variant has the kill or not, and the target equals
    // the reference.
    void Run(uint32_t destBlend, bool kill, const Reference &ref)
    {
        SetUpPipeline();
        SetUpDepth();
        LoadVertices({kTransparent, kBehind});
        SetState(kRsBlendEnable, 1);
        SetState(kRsSrcBlendState, kBlendOne);
        SetState(kRsDestBlendState, destBlend);
        SetState(kRsBlendOpState, kBlendOpAdd);
        DrawTriangle(kTransparent, 0);
        DrawTriangle(kBehind, 1);
        const __CilShaderVariant *variant = Device()->hw->shadow->pixelShader->variant;
        ASSERT_NE(variant, nullptr);
        EXPECT_EQ((variant->patchFlags >> kPatchColourMaskTest & 1) != 0, kill) << std::hex << variant->patchFlags;
        EXPECT_EQ((variant->output.pixelKey[0] & kKeyTexKill) != 0, kill);
        ExpectMatches(ReadTarget(), ref);
    }
};

TEST_F(TexKillTest, AZeroColourUnderAdditiveBlendingWritesNoDepth)
{
    // Where the transparent triangle was killed the far one drew over an
    // empty target (one plus zero: its own colour).
    Reference ref;
    ref.Draw(kBehind, false);
    EXPECT_GT(CountOf(ref, 0xFF0000FF), 800u);
    Run(kBlendOne, true, ref);
}

TEST_F(TexKillTest, ABlendThatWritesTheZeroColourKeepsItsDepth)
{
    // The transparent triangle's zero colour and near depth: the far one
    // lands nowhere.
    Run(kBlendZero, false, Reference());
}

// A pixel variant that fogs (the chip takes the fog state in the pixel key,
// the profile lets the shader fog): its fog descriptor holds the linear
// range's end and scale in the code, and moving the fog end rewrites those
// words in GPU memory without another variant.
class FogVariantTest : public ClipVariantTest
{
  protected:
    void SetUp() override
    {
        ClipVariantTest::SetUp();
        chip_ = Device()->hw->cil->chip;
        ASSERT_NE(chip_, nullptr);
        savedFeatures_ = chip_->featureFlags;
        chip_->featureFlags |= kChipFogInKey;
        Device()->hw->compiler.clientFlags |= kClientShaderFog;
    }
    void TearDown() override
    {
        if (chip_)
            chip_->featureFlags = savedFeatures_; // the chip record is the process's
        ClipVariantTest::TearDown();
    }
    void SetFloat(uint32_t state, float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        SetState(state, bits);
    }
    __CilShaderVariant *PixelVariant() { return Device()->hw->shadow->pixelShader->variant; }
    static constexpr uint32_t kChipFogInKey = 0x2, kClientShaderFog = 0x4, kPatchFog = 20;
    static constexpr uint32_t kRsFogEnableState = 28, kRsFogColourState = 34, kRsFogTableModeState = 35,
                              kRsFogStartState = 36, kRsFogEndState = 37, kFogLinearMode = 3;
    __CilChip *chip_ = nullptr;
    uint32_t savedFeatures_ = 0;
};

TEST_F(FogVariantTest, TheLinearRangeLivesInTheCodeAndAMovedEndIsRewritten)
{
    SetUpPipeline();
    // The target's format takes fog (resource creation does not record the
    // format's fog property yet).
    static_cast<HwResource *>(target_)->formatFlags |= kHwFormatFog;
    LoadVertices({kGreenTriangle});
    SetState(kRsFogEnableState, 1);
    SetState(kRsFogTableModeState, kFogLinearMode);
    SetState(kRsFogColourState, 0xFF336699);
    SetFloat(kRsFogStartState, 0.25f);
    SetFloat(kRsFogEndState, 0.75f);
    DrawTriangle(kGreenTriangle, 0);

    __CilShaderVariant *v = PixelVariant();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->patchFlags & 1u << kPatchFog, 0u) << std::hex << v->patchFlags;
    EXPECT_EQ(v->output.pixelKey[0] >> 28 & 3, kFogLinearMode);
    ASSERT_EQ(v->output.driverConstCount, 1u);
    const ScDriverConstant fog = v->output.driverConsts[0];
    ASSERT_EQ(fog.kind, SC_DC_FOG);
    ASSERT_EQ(fog.count, 2u) << "the linear routine without the colour blend: end and scale";
    // The end and 1 / (end - start).
    const std::vector<uint32_t> before = Uploaded(v);
    EXPECT_EQ(PlaneWords(before, fog), (std::vector<uint32_t>{0x3F400000, 0x40000000}));

    SetFloat(kRsFogEndState, 0.5f);
    DrawTriangle(kGreenTriangle, 0);
    ASSERT_EQ(PixelVariant(), v) << "the same variant serves";
    const std::vector<uint32_t> after = Uploaded(v);
    EXPECT_EQ(PlaneWords(after, fog), (std::vector<uint32_t>{0x3F000000, 0x40800000}));
    ExpectOnlyWordsOf(fog, before, after);
}

// A colour-keyed texture stage: the pixel variant tests each sample against
// the stage's key, whose converted colour lives in the code; a new key value
// (the stage's key bit already set, so no new variant) rewrites only those
// words in GPU memory.
using StageColourKeyTest = ClipVariantTest;

TEST_F(StageColourKeyTest, ItLivesInThePixelCodeAndANewValueIsRewritten)
{
    constexpr uint32_t kPatchStageVectors = 4, kRsColourKeyEnable = 41, kTssColourKeyValue = 34;
    SetUpPipeline();
    BindSamplingShader();
    HANDLE texture = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 16, 16);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
    SetState(kRsColourKeyEnable, 1);
    const auto setKey = [&](uint32_t value) {
        const D3DDDIARG_TEXTURESTAGESTATE stage = {0, kTssColourKeyValue, value};
        ASSERT_EQ(F().pfnSetTextureStageState(H(), &stage), S_OK);
    };
    setKey(0x00FF00FF); // magenta: 1, 0, 1
    // The simulated engine cannot sample in a pixel program: the triangle
    // covers no pixel of the target, so the program is uploaded but never
    // runs.
    const Triangle outside = kOutside;
    LoadVertices({outside});
    DrawTriangle(outside, 0);

    __CilShaderVariant *v = Device()->hw->shadow->pixelShader->variant;
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->patchFlags & 1u << kPatchStageVectors, 0u) << std::hex << v->patchFlags;
    ASSERT_EQ(v->output.driverConstCount, 1u) << "one texture instruction on a keyed stage";
    const ScDriverConstant key = v->output.driverConsts[0];
    ASSERT_EQ(key.kind, SC_DC_STAGE_VECTOR);
    EXPECT_EQ(key.selector, 0u);
    ASSERT_EQ(key.count, 3u);
    const std::vector<uint32_t> before = Uploaded(v);
    EXPECT_EQ(PlaneWords(before, key), (std::vector<uint32_t>{0x3F800000, 0, 0x3F800000}));

    setKey(0x0000FF00); // green: 0, 1, 0
    DrawTriangle(outside, 0);
    ASSERT_EQ(Device()->hw->shadow->pixelShader->variant, v) << "the same variant serves";
    const std::vector<uint32_t> after = Uploaded(v);
    EXPECT_EQ(PlaneWords(after, key), (std::vector<uint32_t>{0, 0x3F800000, 0}));
    ExpectOnlyWordsOf(key, before, after);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
}

// Draws of a triangle beside the target: the state and the programs go
// through the engine, no pixel is written.
class OffTargetDrawTest : public ClipVariantTest
{
  protected:
    static constexpr Triangle kOffTarget = kOutside;
    void SetUpOffTarget()
    {
        SetUpPipeline();
        LoadVertices({kOffTarget});
    }
};

// A bound program that needs more scratch than any before has the draw
// make the shaders' scratch buffer for the largest size and write its base
// and size mode; a larger one replaces it. The device frees it.
using ScratchDrawTest = OffTargetDrawTest;

TEST_F(ScratchDrawTest, TheDrawMakesTheScratchBufferOfTheLargestProgram)
{
    SetUpOffTarget();
    HwScratch &scratch = Device()->hw->st.scratch;
    const auto grow = [&](uint32_t units) {
        scratch.largest = units; // as binding a program of that size does
        Device()->hw->st.drawFlags.scratchGrew = 1;
        ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK); // a change: no replay of the last draw
        DrawTriangle(kOffTarget, 0);
        ReadTarget();
    };
    grow(100);
    const CilAllocRecord &record = scratch.buffer.allocation;
    ASSERT_NE(record.handle, 0u);
    EXPECT_EQ(scratch.buffer.recordedSize, 256u);
    EXPECT_EQ(engine_->EngineRegister(10 << 10 | 0xE2 << 2) >> 28, 8u);
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    const simdxgk::Allocation *placed =
        simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(engine_->EngineRegister(10 << 10 | 0xE8 << 2), uint32_t(placed->address)) << "the base the kernel patched";
    const uint32_t first = record.handle;
    grow(64 * 40);
    EXPECT_NE(record.handle, first);
    EXPECT_EQ(scratch.buffer.recordedSize, 4096u);
    EXPECT_EQ(engine_->EngineRegister(10 << 10 | 0xE2 << 2) >> 28, 0u);
}

// On a chip with the 0x300 flags, a draw after one that forced reg 22.69
// gives the register back its own state: target 0 written, with the
// target's colour-write enable in bits 10-13.
using PixelStateDrawTest = OffTargetDrawTest;

TEST_F(PixelStateDrawTest, AForcedRegisterIsRestoredWithTheColourWriteEnable)
{
    SetUpOffTarget();
    __CilChip *chip = Device()->hw->cil->chip;
    ASSERT_NE(chip, nullptr);
    const uint32_t saved = chip->revisionBit;
    chip->revisionBit |= 0x100;
    SetState(kRsColorWriteEnable, 0x5);
    Device()->hw->pixelStage.stateForced = 1;
    DrawTriangle(kOffTarget, 0);
    ReadTarget();
    chip->revisionBit = saved;
    EXPECT_EQ(Device()->hw->pixelStage.stateForced, 0u);
    EXPECT_EQ(engine_->EngineRegister(22 << 10 | 0x69 << 2) & 0x3C01, 0x1401u);
}

// Chip 14 reads border colours from its stage texture: a pixel sampler
// with a border address mode has its colour encoded in every form the
// texture unit may read (element e of its row holds colour form e) and
// uploaded to its row, and block 17 register 148 points at the texture.
using BorderColourDrawTest = OffTargetDrawTest;

TEST_F(BorderColourDrawTest, Chip14UploadsTheBorderColourIntoItsStageRow)
{
    constexpr uint32_t kTssAddressU = 13, kTssBorderColour = 15, kBorder = 4, kSampler = 2;
    constexpr uint32_t kColour = 0x80FF4020; // A 0x80, R 0xFF, G 0x40, B 0x20
    SetUpOffTarget();
    HardwareDevice *hw = Device()->hw;
    ASSERT_TRUE(Chip14(hw));
    const CilResource *stage = hw->pixelStage.resource;
    ASSERT_NE(stage, nullptr);
    for (const D3DDDIARG_TEXTURESTAGESTATE state :
         {D3DDDIARG_TEXTURESTAGESTATE{kSampler, kTssAddressU, kBorder},
          D3DDDIARG_TEXTURESTAGESTATE{kSampler, kTssBorderColour, kColour}})
        ASSERT_EQ(F().pfnSetTextureStageState(H(), &state), S_OK);
    DrawTriangle(kOffTarget, 0);
    ReadTarget();

    const CilSubresource &level = stage->subresources[0];
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(16);
    ASSERT_NE(tile, nullptr);
    const auto element = [&](uint32_t x, uint32_t y) {
        return level.slices[0].offset +
               ((stage->layout & kResLayoutTiled)
                    ? simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, level.paddedWidth), x, y)
                    : y * level.pitch + x * 16);
    };
    const uint32_t address = engine_->EngineRegister(17 << 10 | 148 << 2);
    ASSERT_NE(address, 0u);
    const auto read = [&](uint32_t x) {
        std::array<uint32_t, 4> words = {};
        EXPECT_TRUE(engine_->ReadGpu(uint64_t(address) + element(x, kSampler), words.data(), 16));
        return words;
    };
    const float r = 0xFF / 255.0f, g = 0x40 / 255.0f, b = 0x20 / 255.0f, a = 0x80 / 255.0f;
    EXPECT_EQ(read(13), (std::array<uint32_t, 4>{FloatBits(r), FloatBits(g), FloatBits(b), FloatBits(a)}))
        << "the 32-bit float form";
    EXPECT_EQ(read(2), (std::array<uint32_t, 4>{0xFF, 0x40, 0x20, 0x80})) << "the 8-bit form";
    EXPECT_EQ(read(6), (std::array<uint32_t, 4>{0xFF00, 0x4000, 0x2000, 0x8000})) << "8 bits in the high byte";
}

// With GPU-compressed companions on, a power-of-two texture the pixel
// program samples is drawn through its companion's view; a stale companion
// gives the texture's own view back until the texture has been idle for its
// interval, then is rendered again and bound; a new program that no longer
// samples the slot gets the own view back. A texture with a side that is
// not a power of two keeps its own view. (Each case also sets the program's
// slot masks itself, to the slots the program samples.)
class CompanionBindingTest : public OffTargetDrawTest
{
  protected:
    std::vector<std::pair<const char *, uint32_t>> Options() override { return {{"QxGDW_D3D_TextureCompress", 1}}; }
    HANDLE PixelShader(const std::vector<ULONG> &ps, uint32_t textureSlots, uint32_t usedSlots)
    {
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        EXPECT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        EXPECT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);
        HwShaderProgram *program = Device()->hw->shadow->pixelShader;
        EXPECT_NE(program, nullptr);
        if (program) {
            program->textureSlots = textureSlots;
            program->usedSlots = usedSlots;
        }
        return pixel.ShaderHandle;
    }
};

TEST_F(CompanionBindingTest, ASampledTextureIsDrawnThroughItsCompanionWhileItIsCurrent)
{
    SetUpOffTarget();
    PixelShader(D3D9Asm("ps_2_0")("dcl 0x90000000, s0")("mov r1, c0")("texld r0, r1, s0")("mov oC0, r0").end(),
                1, 1);
    HardwareDevice *hw = Device()->hw;
    HwStageRecord &stage = hw->pixelStage;

    HANDLE odd = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 48, 64);
    ASSERT_NE(odd, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, odd), S_OK);
    DrawTriangle(kOffTarget, 0);
    EXPECT_EQ(static_cast<HwResource *>(odd)->record.textureCompressCopy, nullptr);
    EXPECT_EQ(stage.views[0], static_cast<CilView *>(static_cast<HwResource *>(odd)->textureView))
        << "a side that is not a power of two";

    HANDLE texture = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 64, 64);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
    CilResource &record = static_cast<HwResource *>(texture)->record;
    auto *own = static_cast<CilView *>(static_cast<HwResource *>(texture)->textureView);
    ASSERT_NE(own, nullptr);
    // A texture change lets the draw past its replay of the last state.
    const auto draw = [&] {
        ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
        DrawTriangle(kOffTarget, 0);
    };
    hw->presentFrameCount = 5;
    draw();
    ASSERT_NE(record.textureCompressCopy, nullptr);
    ASSERT_NE(own->companionView, nullptr);
    EXPECT_EQ(stage.views[0], own->companionView);
    EXPECT_EQ(own->companionView->resource, record.textureCompressCopy);
    EXPECT_EQ(record.textureCompressTime, 5u);

    // Stale and not idle: the own view comes back; the companion is kept.
    record.textureCompressDirty = 1;
    hw->presentFrameCount = 6;
    draw();
    EXPECT_EQ(stage.views[0], own);
    EXPECT_EQ(record.textureCompressDirty, 1u);
    // Idle for its interval: rendered again and bound.
    hw->presentFrameCount = 5 + cilCompanionInterval(64, 64) + 1;
    draw();
    EXPECT_EQ(stage.views[0], own->companionView);
    EXPECT_EQ(record.textureCompressDirty, 0u);
    EXPECT_EQ(record.textureCompressTime, hw->presentFrameCount);

    // A program that uses the slot without sampling it.
    PixelShader(D3D9Asm("ps_2_0")("mov oC0, c0").end(), 0, 1);
    draw();
    EXPECT_EQ(stage.views[0], own);
    ReadTarget(); // the engine ran every batch, the kernel refused none
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
}

// A pixel shader sampling a depth texture: on chip 14 its draw compiles the
// sampler variant of the depth-compare key inside the draw's command span;
// the draw succeeds, the kernel takes the buffer, and the GPU's copy of the
// variant's code is the code compiled.
TEST_F(StageColourKeyTest, ADepthTextureSamplersVariantIsPlacedByItsDraw)
{
    ASSERT_TRUE(Chip14(Device()->hw));
    SetUpPipeline();
    BindSamplingShader();
    HwShaderProgram *program = Device()->hw->shadow->pixelShader;
    const __CilShader *created = program->shader;
    program->textureSlots |= 1; // slot 0's descriptor is read
    HANDLE texture = Resource(kFormatD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER | D3DDDIRF_TEXTURE, 16, 16);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
    // The engine does not sample in a pixel program: the triangle covers no
    // pixel, the target keeps its clear colour.
    const Triangle outside = kOutside;
    LoadVertices({outside});
    DrawTriangle(outside, 0);
    ASSERT_NE(program->shader, created) << "the draw compiled the depth-compare variant";
    const __CilShaderVariant *v = program->variant;
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->codeAllocation.handle, 0u);
    const auto *code = reinterpret_cast<const uint32_t *>(v->code);
    EXPECT_EQ(Uploaded(v), std::vector<uint32_t>(code, code + v->codeSize / 4));
    ReadTarget(); // fails on a refused buffer
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
}

// A pixel program that samples two textures, created and drawn through the
// runtime: the draw hands the engine each texture's descriptor, read back
// from the engine's texture units: the address the kernel placed it at,
// its format and its size. The program's sampler masks come from its
// tokens; a sampler it declares without reading takes no texture here. The
// next submission's textured draw is taken by the kernel too (the fixed
// fetch a blit may have left on is switched off in the same buffer).
using SampledTextureTest = OffTargetDrawTest;

TEST_F(SampledTextureTest, TheDrawHandsTheEngineTheSampledTexturesDescriptors)
{
    constexpr uint32_t kEngineArgb = 80; // the engine's 8:8:8:8 with alpha on top
    struct Sampled {
        uint32_t sampler, width, height;
    };
    const std::vector<Sampled> rounds[] = {{{0, 64, 32}, {3, 32, 16}}, {{0, 16, 64}}};
    SetUpOffTarget();
    const std::vector<ULONG> ps = D3D9Asm("ps_2_0")("dcl 0x90000000, s0")("dcl 0x90000000, s1")(
                                      "dcl 0x90000000, s3")("mov r1, c0")("texld r0, r1, s0")("texld r2, r1, s3")(
                                      "add r0, r0, r2")("mov oC0, r0")
                                      .end();
    D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
    pixelShaders_.push_back(pixel.ShaderHandle);
    ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);
    for (uint32_t round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "the next submission" : "the first submission");
        std::vector<HANDLE> textures;
        for (const Sampled &t : rounds[round]) {
            textures.push_back(Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, t.width, t.height));
            ASSERT_NE(textures.back(), nullptr);
            ASSERT_EQ(F().pfnSetTexture(H(), t.sampler, textures.back()), S_OK);
        }
        DrawTriangle(kOffTarget, 0);
        ReadTarget(); // the engine ran every batch, the kernel refused none

        std::vector<simhw::TextureUnitState> units(simhw::Engine3D::kTextureUnits);
        for (uint32_t unit = 0; unit < units.size(); unit++) {
            std::string why;
            ASSERT_TRUE(engine_->ThreeD().DescribeTexture(unit, &units[unit], &why)) << why;
        }
        for (uint32_t i = 0; i < textures.size(); i++) {
            const Sampled &t = rounds[round][i];
            SCOPED_TRACE(t.sampler);
            const CilResource &record = static_cast<HwResource *>(textures[i])->record;
            const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.allocRecords[0].handle));
            ASSERT_NE(svc, nullptr);
            const simdxgk::Allocation *placed =
                simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle);
            ASSERT_NE(placed, nullptr);
            const uint64_t address = placed->address + (svc->backingHandle ? svc->backingOffset : 0);
            const auto unit = std::find_if(units.begin(), units.end(), [&](const simhw::TextureUnitState &u) {
                return u.bound && u.address == address;
            });
            ASSERT_NE(unit, units.end()) << "no texture unit reads the texture at 0x" << std::hex << address;
            EXPECT_EQ(unit->format, kEngineArgb);
            EXPECT_EQ(unit->width, t.width);
            EXPECT_EQ(unit->height, t.height);
        }
    }
    for (uint32_t sampler : {0u, 3u})
        ASSERT_EQ(F().pfnSetTexture(H(), sampler, nullptr), S_OK);
}

// An application pixel program's texture operation reads the engine's
// texture units: a ps_2_0 samples a 4 x 4 texture of known texels at the
// texel centre its constant names, and each triangle takes that texel's
// colour.
using SampledTexelTest = ClipVariantTest;

TEST_F(SampledTexelTest, EachTriangleTakesTheTexelAtItsCoordinate)
{
    constexpr uint32_t kTexels = 4;
    SetUpPipeline();
    LoadVertices({d3d9_triangles::kScene[0], d3d9_triangles::kScene[1]});
    const std::vector<ULONG> ps =
        D3D9Asm("ps_2_0")("dcl 0x90000000, s0")("mov r1, c1")("texld r0, r1, s0")("mov oC0, r0").end();
    D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
    pixelShaders_.push_back(pixel.ShaderHandle);
    ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);

    // Every texel distinct in each channel: 0xAARRGGBB.
    auto texelAt = [](uint32_t x, uint32_t y) {
        const uint32_t i = y * kTexels + x;
        return (0xFFu - 8 * i) << 24 | (16 * i + 3) << 16 | (0xF0u - 12 * i) << 8 | (7 * i + 1);
    };
    HANDLE texture = FilledTexture(kTexels, kTexels, texelAt);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);

    const uint32_t sampled[2][2] = {{1, 2}, {3, 0}}; // (x, y) per triangle
    Reference ref;
    for (uint32_t i = 0; i < 2; i++) {
        const float centre[4] = {(sampled[i][0] + 0.5f) / kTexels, (sampled[i][1] + 0.5f) / kTexels, 0, 1};
        const D3DDDIARG_SETPIXELSHADERCONST coordinate = {1, 1};
        ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &coordinate, centre), S_OK);
        DrawTriangle(d3d9_triangles::kScene[i], i);
        Triangle expected = d3d9_triangles::kScene[i];
        const uint32_t t = texelAt(sampled[i][0], sampled[i][1]);
        const uint32_t shift[4] = {16, 8, 0, 24}; // red, green, blue, alpha
        for (uint32_t c = 0; c < 4; c++)
            expected.colour[c] = float(t >> shift[c] & 0xFF) / 255.0f;
        ref.Draw(expected, false);
    }
    ExpectMatches(ReadTarget(), ref);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
}

// A pixel shader whose fetch coordinate its compile takes from a constant
// (captured): the vertex variant computes the coordinate for that pixel
// shader, whose program is in the variant's key, with the pixel constant's
// value in its code, rewritten there when the constant changes; another such
// pixel shader has a vertex variant of its own.
using CapturedCoordinateTest = ClipVariantTest;

TEST_F(CapturedCoordinateTest, TheVertexVariantComputesItForItsPixelShader)
{
    constexpr uint32_t kPatchPrecompute = 7;
    SetUpPipeline();
    // The compiles of a chip whose pixel stage has an input limit (16 on
    // chips 13 and 16) capture such coordinates; the board's chip 14 has none.
    Device()->hw->compiler.psInputLimit = 16;
    auto createPixel = [&](const char *coordinate) {
        const std::vector<ULONG> ps =
            D3D9Asm("ps_2_0")("dcl 0x90000000, s0")(coordinate)("texld r0, r1, s0")("mov oC0, r0").end();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        EXPECT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        return pixel.ShaderHandle;
    };
    const HANDLE first = createPixel("mov r1, c2"), second = createPixel("mov r1, c3");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    HANDLE texture = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 16, 16);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
    const auto setConstant = [&](uint32_t reg, const float (&value)[4]) {
        const D3DDDIARG_SETPIXELSHADERCONST arg = {reg, 1};
        ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &arg, value), S_OK);
    };
    const float at[4] = {0.25f, 0.5f, 0.0f, 1.0f}, moved[4] = {0.75f, 0.125f, 0.0f, 1.0f};
    setConstant(2, at);
    setConstant(3, moved);
    // The simulated engine cannot sample in a pixel program: the triangle
    // covers no pixel of the target.
    const Triangle outside = kOutside;
    LoadVertices({outside});
    // The variant's driver constants of the pixel constant, in component
    // order, as words of the code in GPU memory: a 2D fetch reads x and y.
    const auto pixelConstantWords = [&](const __CilShaderVariant *v) {
        std::vector<uint32_t> words(2, 0xDEADBEEF);
        const std::vector<uint32_t> code = Uploaded(v);
        for (uint32_t d = 0; d < v->output.driverConstCount; d++) {
            const ScDriverConstant &dc = v->output.driverConsts[d];
            if (dc.kind == SC_DC_PIXEL_CONSTANT && dc.option < 2 && 2 * dc.codeIndex < code.size())
                words[dc.option] = code[2 * dc.codeIndex];
        }
        return words;
    };
    const auto bits = [](const float (&value)[4]) {
        std::vector<uint32_t> out(2);
        std::memcpy(out.data(), value, 8);
        return out;
    };

    ASSERT_EQ(F().pfnSetPixelShader(H(), first), S_OK);
    DrawTriangle(outside, 0);
    const HwShaderProgram *pixel = Device()->hw->shadow->pixelShader;
    ASSERT_NE(pixel, nullptr);
    const uint32_t firstId = pixel->id;
    ASSERT_EQ(reinterpret_cast<CilShaderBody *>(pixel->shader)->context.indexCountA, 1u)
        << "the compile captured the coordinate";
    __CilShaderVariant *v = Variant();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->patchFlags & 1u << kPatchPrecompute, 0u) << std::hex << v->patchFlags;
    EXPECT_EQ(v->output.vertexKey[1], firstId);
    EXPECT_EQ(pixelConstantWords(v), bits(at));

    // The constant moves: the same variant, its words rewritten in place.
    setConstant(2, moved);
    DrawTriangle(outside, 0);
    ASSERT_EQ(Variant(), v) << "the same variant serves";
    EXPECT_EQ(pixelConstantWords(v), bits(moved));

    // Another pixel shader: a vertex variant of its own, reading its constant.
    setConstant(3, at);
    ASSERT_EQ(F().pfnSetPixelShader(H(), second), S_OK);
    DrawTriangle(outside, 0);
    __CilShaderVariant *w = Variant();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->output.vertexKey[1], firstId);
    EXPECT_EQ(w->output.vertexKey[1], Device()->hw->shadow->pixelShader->id);
    EXPECT_EQ(pixelConstantWords(w), bits(at));
    ASSERT_EQ(F().pfnSetPixelShader(H(), first), S_OK);
    DrawTriangle(outside, 0);
    EXPECT_EQ(Variant()->output.vertexKey[1], firstId) << "the first pixel shader's variant again";
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
}

class BltBetweenDrawsTest : public RealPathTest
{
  protected:
    void Run(bool intoTheFrame)
    {
        const Triangle red = {{{40.25f, 34.25f, 0.5f, 1}, {62.25f, 40.25f, 0.5f, 1}, {44.25f, 62.25f, 0.5f, 1}},
                              {1, 0, 0, 1},
                              false};
        constexpr uint32_t kBlue = 0xFF2040C0;
        const RECT sr = {0, 0, 16, 16}, dr = {4, 30, 36, 62}; // twice as large, under both triangles
        SetUpPipeline();
        LoadVertices({kGreenTriangle, red});
        // The blit's source: one colour, so the stretch gives it unchanged.
        HANDLE source = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, 16, 16);
        HANDLE other = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(other, nullptr);
        Fill(source, kBlue);
        ReadTarget(); // everything so far has run
        engine_->ThreeD().ClearDraws();

        const UINT fence = simdxgk::LastSubmittedFence(index_);
        DrawTriangle(kGreenTriangle, 0);
        const D3DDDIARG_BLT blt = {source, 0, sr, intoTheFrame ? target_ : other, 0, dr, 0, 0};
        ASSERT_EQ(F().pfnBlt(H(), &blt), S_OK);
        DrawTriangle(red, 1);
        ASSERT_EQ(simdxgk::LastSubmittedFence(index_), fence) << "the three draws share one buffer";
        const std::vector<uint32_t> frame = ReadTarget(), blitted = ReadTarget(other);
        const std::vector<simhw::DrawRecord> &draws = engine_->ThreeD().Draws();
        ASSERT_EQ(draws.size(), 3u);
        EXPECT_TRUE(draws[1].windowCoordinates && draws[1].textured);
        EXPECT_FALSE(draws[2].windowCoordinates);
        EXPECT_FALSE(draws[2].textured);

        Reference ref, blit;
        ref.Draw(kGreenTriangle, false);
        for (int32_t y = dr.top; y < dr.bottom; y++)
            for (int32_t x = dr.left; x < dr.right; x++)
                (intoTheFrame ? ref : blit).argb[size_t(y) * kSize + x] = kBlue;
        ref.Draw(red, false);
        ExpectMatches(frame, ref);
        ExpectMatches(blitted, blit);
        EXPECT_GT(CountOf(ref, 0xFFFF0000), 150u);
    }
};

TEST_F(BltBetweenDrawsTest, IntoAnotherSurface)
{
    Run(false);
}

TEST_F(BltBetweenDrawsTest, IntoTheFrame)
{
    Run(true);
}

// ---- Interpolated pixel inputs ------------------------------------------------------------

// A vs_2_0 hands each vertex's colour and texture coordinate through, a
// ps_2_0 reads them: the engine interpolates them perspective-correct
// (vertex w 1, 2, 4), the compiled program divides; the frame equals the
// reference the scene computes, within one step per channel.
class InterpolatedInputTest : public RealPathTest
{
  protected:
    // The target, the declaration and the scene's vertices on stream 0.
    void SetUpScene()
    {
        using namespace d3d9_interpolated;
        SetUpTarget();
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {4, nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, kElements), S_OK);
        decls_.push_back(decl.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
        InputVertex vertices[3];
        Vertices(vertices);
        HANDLE buffer = FilledBuffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, vertices, sizeof vertices);
        ASSERT_NE(buffer, nullptr);
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof(InputVertex)};
        ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    }
    HANDLE VertexProgram(const char *const *lines, uint32_t count)
    {
        D3D9Asm vsAsm("vs_2_0");
        for (uint32_t i = 0; i < count; i++)
            vsAsm(lines[i]);
        const std::vector<ULONG> vs = vsAsm.end();
        D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
        EXPECT_EQ(F().pfnCreateVertexShaderFunc(H(), &vertex, vs.data()), S_OK);
        vertexShaders_.push_back(vertex.ShaderHandle);
        return vertex.ShaderHandle;
    }
    HANDLE PixelProgram(const d3d9_interpolated::Program &program)
    {
        D3D9Asm psAsm("ps_2_0");
        for (uint32_t i = 0; i < program.count; i++)
            psAsm(program.lines[i]);
        const std::vector<ULONG> ps = psAsm.end();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        EXPECT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        return pixel.ShaderHandle;
    }
    // One draw of the triangle; its pixels against the reference of
    // 'combine'.
    void DrawAndCompare(d3d9_interpolated::Combine combine)
    {
        engine_->ThreeD().ClearDraws();
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        const std::vector<uint32_t> pixels = ReadTarget();
        ASSERT_EQ(engine_->ThreeD().Draws().size(), 1u);

        const d3d9_interpolated::Reference ref(combine);
        uint32_t first[4] = {};
        EXPECT_EQ(ref.Mismatches(pixels, first), 0u) << "first at " << first[0] << "," << first[1] << ": 0x"
                                                     << std::hex << first[2] << ", expected 0x" << first[3];
        EXPECT_GT(ref.covered, 1000u);
        EXPECT_GT(ref.apart, 100u) << "the corners' w make perspective and screen-linear differ";
    }
    void Run(const d3d9_interpolated::Program &program)
    {
        using namespace d3d9_interpolated;
        SetUpScene();
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), VertexProgram(kVertexLines, 6)), S_OK);
        ASSERT_EQ(F().pfnSetPixelShader(H(), PixelProgram(program)), S_OK);
        if (program.constantCount != 0) {
            const D3DDDIARG_SETPIXELSHADERCONST constants = {0, program.constantCount};
            ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &constants, program.constants), S_OK);
        }
        DrawAndCompare(program.combine);
    }
};

// The usual Direct3D 9 quad of a texture's size, its corners at -0.5
// pixel, covers exactly the pixels under it and samples each texel once:
// pixel (x, y) is sampled at (x, y), so the 8 x 8 texels land on pixels 10
// to 17 in both directions, no row or column more, none shifted.
TEST_F(InterpolatedInputTest, AQuadAtMinusAHalfCoversExactlyItsTexels)
{
    using namespace d3d9_interpolated;
    SetUpTarget();
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {4, nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, kElements), S_OK);
    decls_.push_back(decl.ShaderHandle);
    ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
    constexpr float kLeft = 10 - 0.5f, kRight = kLeft + kSampledTexels;
    auto corner = [](float x, float y, float u, float v) {
        return InputVertex{{x / 32 - 1, 1 - y / 32, 0.5f, 1}, {1, 1, 1, 1}, {u, v, 0, 1}};
    };
    const InputVertex quad[6] = {corner(kLeft, kLeft, 0, 0),   corner(kRight, kLeft, 1, 0),
                                 corner(kLeft, kRight, 0, 1),  corner(kRight, kLeft, 1, 0),
                                 corner(kRight, kRight, 1, 1), corner(kLeft, kRight, 0, 1)};
    HANDLE buffer = FilledBuffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, quad, sizeof quad);
    ASSERT_NE(buffer, nullptr);
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof(InputVertex)};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    HANDLE texture = FilledTexture(kSampledTexels, kSampledTexels, SampledTexel);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), VertexProgram(kVertexLines, 6)), S_OK);
    ASSERT_EQ(F().pfnSetPixelShader(H(), PixelProgram(kSampled)), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 2};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    const std::vector<uint32_t> pixels = ReadTarget();

    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kSize; y++)
        for (uint32_t x = 0; x < kSize; x++) {
            const bool under = x >= 10 && x < 10 + kSampledTexels && y >= 10 && y < 10 + kSampledTexels;
            const uint32_t want = under ? SampledTexel(x - 10, y - 10) : 0;
            if (pixels[y * kSize + x] != want && wrong++ < 8)
                ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << pixels[y * kSize + x]
                              << ", expected 0x" << want;
        }
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
}

TEST_F(InterpolatedInputTest, TheVertexColourReachesThePixelProgram)
{
    Run(d3d9_interpolated::kColour);
}

// Two inputs in one program: the texture coordinate and the colour, each
// from its own interpolated register.
TEST_F(InterpolatedInputTest, TheColourTimesTheTextureCoordinate)
{
    Run(d3d9_interpolated::kProduct);
}

// A texture sampled at the interpolated coordinate: the vs_2_0 hands the
// coordinate through, the ps_2_0 samples a texture of distinct texels with
// it (on chip 14 the compile leaves the division to the texture unit: a
// projected sample of the coordinate times 1/w and 1/w). The reference
// point-samples at the perspective-correct coordinate; a pixel whose
// coordinate lies within a thousandth of a texel of a texel edge may take
// either neighbour.
TEST_F(InterpolatedInputTest, ATextureSampledAtTheInterpolatedCoordinate)
{
    using namespace d3d9_interpolated;
    SetUpScene();
    HANDLE texture = FilledTexture(kSampledTexels, kSampledTexels, SampledTexel);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);

    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), VertexProgram(kVertexLines, 6)), S_OK);
    ASSERT_EQ(F().pfnSetPixelShader(H(), PixelProgram(kSampled)), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(pixels.size(), size_t(kSize) * kSize);

    const d3d9_interpolated::Reference below(PointSampled<-1>), at(PointSampled<0>), above(PointSampled<1>);
    auto within = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16, 24})
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 1)
                return false;
        return true;
    };
    uint32_t wrong = 0;
    std::set<uint32_t> texels;
    for (uint32_t i = 0; i < kSize * kSize; i++) {
        texels.insert(at.argb[i]);
        if (!within(pixels[i], at.argb[i]) && !within(pixels[i], below.argb[i]) &&
            !within(pixels[i], above.argb[i]) && wrong++ == 0)
            ADD_FAILURE() << "first at " << i % kSize << "," << i / kSize << ": 0x" << std::hex << pixels[i]
                          << ", expected 0x" << at.argb[i];
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(texels.size(), 12u) << "the triangle spans many texels";
    EXPECT_GT(at.apart, 100u) << "screen-linear coordinates would sample other texels";
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
}

// The coordinate's factors regrouped and the colour's scale taken out of
// the dot product before selection: the pixels stay the reference's.
TEST_F(InterpolatedInputTest, ARegroupedChainAndAFactoredDotProduct)
{
    Run(d3d9_interpolated::kFactored);
}

// Constants a program holds itself: those its defs give, and those the
// compiler places (the complement's 1). The application's constants at the
// same registers never reach it, and they are the application's again for
// the next program that reads them. Each stage in turn: a sequence of
// program bindings, each drawn and compared.
struct OwnConstantStep {
    const char *what;
    uint32_t program;         // index into the test's programs
    const float *application; // what the application sets its constants to first, if anything
    d3d9_interpolated::Combine combine;
};

// The vertex side: the coordinate scaled by c0, from a def or from the
// application; the pixel program is the product.
inline const char *const kScaledByDefLines[] = {"def c0, 0.5, 0.25, 0.75, 1.0",
                                                "dcl 0, v0",
                                                "dcl 10, v1",
                                                "dcl 5, v2",
                                                "mov oPos, v0",
                                                "mov oD0, v1",
                                                "mul oT0, v2, c0"};
inline const char *const kScaledLines[] = {"dcl 0, v0",    "dcl 10, v1",  "dcl 5, v2",
                                           "mov oPos, v0", "mov oD0, v1", "mul oT0, v2, c0"};
inline const float kApplicationScale[4] = {1.0f, 0.5f, 0.25f, 1.0f},
                   kOtherScale[4] = {0.25f, 1.0f, 0.5f, 1.0f};

template <int S0, int S1, int S2, int S3>
void ScaledProduct(const double *colour, const double *coordinate, double *out)
{
    const double scale[4] = {S0 / 4.0, S1 / 4.0, S2 / 4.0, S3 / 4.0};
    for (int k = 0; k < 4; k++)
        out[k] = colour[k] * coordinate[k] * scale[k];
}

TEST_F(InterpolatedInputTest, APixelProgramsOwnConstantsHoldAndTheApplicationsComeBack)
{
    using namespace d3d9_interpolated;
    SetUpScene();
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), VertexProgram(kVertexLines, 6)), S_OK);
    const HANDLE programs[3] = {PixelProgram(kFactoredDefined), PixelProgram(kFactored),
                                PixelProgram(kComplement)};
    const OwnConstantStep steps[] = {
        {"the defs over the application's c0-c3", 0, kFactoredConstants, kFactoredDefined.combine},
        {"the application's c0-c3 set again while the defs' program is bound", 0, kFactoredConstants,
         kFactoredDefined.combine},
        {"a program reading the application's c0-c3", 1, nullptr, kFactored.combine},
        {"the defs' program again", 0, nullptr, kFactoredDefined.combine},
        {"a program whose constant the compiler placed", 2, nullptr, kComplement.combine},
        {"the application's program again", 1, nullptr, kFactored.combine},
    };
    for (const OwnConstantStep &step : steps) {
        SCOPED_TRACE(step.what);
        const D3DDDIARG_SETPIXELSHADERCONST constants = {0, 4};
        if (step.application) {
            ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &constants, step.application), S_OK);
        }
        ASSERT_EQ(F().pfnSetPixelShader(H(), programs[step.program]), S_OK);
        DrawAndCompare(step.combine);
    }
}

TEST_F(InterpolatedInputTest, AVertexProgramsOwnConstantsHoldAndTheApplicationsComeBack)
{
    using namespace d3d9_interpolated;
    SetUpScene();
    ASSERT_EQ(F().pfnSetPixelShader(H(), PixelProgram(kProduct)), S_OK);
    const HANDLE programs[2] = {VertexProgram(kScaledByDefLines, 7), VertexProgram(kScaledLines, 6)};
    // The vertex setter stores only what changes: the second value differs.
    const OwnConstantStep steps[] = {
        {"the application's c0", 1, kApplicationScale, ScaledProduct<4, 2, 1, 4>},
        {"the def over it", 0, nullptr, ScaledProduct<2, 1, 3, 4>},
        {"the application's c0 changed while the def's program is bound", 0, kOtherScale,
         ScaledProduct<2, 1, 3, 4>},
        {"the application's program again", 1, nullptr, ScaledProduct<1, 4, 2, 4>},
        {"the def's program again", 0, nullptr, ScaledProduct<2, 1, 3, 4>},
        {"the application's program once more, its c0 uploaded before", 1, nullptr,
         ScaledProduct<1, 4, 2, 4>},
    };
    for (const OwnConstantStep &step : steps) {
        SCOPED_TRACE(step.what);
        const D3DDDIARG_SETVERTEXSHADERCONST constants = {0, 1};
        if (step.application) {
            ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &constants, step.application), S_OK);
        }
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), programs[step.program]), S_OK);
        DrawAndCompare(step.combine);
    }
}

// Integer constants steer a loop: the coordinate scale is c0 added i0.x
// times, i0 from the application (or from a defi put in front).
inline const char *const kLoopLines[] = {"def c1, 0.0, 0.0, 0.0, 0.0",
                                         "dcl 0, v0",
                                         "dcl 10, v1",
                                         "dcl 5, v2",
                                         "mov oPos, v0",
                                         "mov oD0, v1",
                                         "mov r0, c1",
                                         "loop aL, i0",
                                         "add r0, r0, c0",
                                         "endloop",
                                         "mul oT0, v2, r0"};

// The scene drawn by the product pixel program, with the application's
// c0 a quarter and its i0 two.
class IntegerConstantTest : public InterpolatedInputTest
{
  protected:
    static constexpr float kQuarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    void SetUpIntegers()
    {
        SetUpScene();
        ASSERT_EQ(F().pfnSetPixelShader(H(), PixelProgram(d3d9_interpolated::kProduct)), S_OK);
        const D3DDDIARG_SETVERTEXSHADERCONST constants = {0, 1};
        ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &constants, kQuarter), S_OK);
        const INT twice[4] = {2, 0, 1, 0};
        const D3DDDIARG_SETVERTEXSHADERCONSTI integers = {0, 1};
        ASSERT_EQ(F().pfnSetVertexShaderConstI(H(), &integers, twice), S_OK);
    }
};

TEST_F(IntegerConstantTest, AVertexProgramsIntegerConstantsCountItsLoop)
{
    using namespace d3d9_interpolated;
    SetUpIntegers();
    std::vector<const char *> byDefi = {"defi i0, 3, 0, 1, 0"};
    byDefi.insert(byDefi.end(), std::begin(kLoopLines), std::end(kLoopLines));
    const HANDLE programs[2] = {VertexProgram(byDefi.data(), uint32_t(byDefi.size())),
                                VertexProgram(kLoopLines, 11)};
    const OwnConstantStep steps[] = {
        {"the application's i0: two passes", 1, nullptr, ScaledProduct<2, 2, 2, 2>},
        {"the defi's i0: three passes", 0, nullptr, ScaledProduct<3, 3, 3, 3>},
        {"the application's i0 again", 1, nullptr, ScaledProduct<2, 2, 2, 2>},
    };
    for (const OwnConstantStep &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), programs[step.program]), S_OK);
        DrawAndCompare(step.combine);
    }
    // Float constants set over the whole first page: the register that
    // carries i0 keeps the integer.
    SCOPED_TRACE("floats over the page, i0 unchanged");
    float page[16][4];
    for (auto &value : page)
        for (float &component : value)
            component = 8.0f;
    std::memcpy(page[0], kQuarter, sizeof kQuarter);
    std::memset(page[1], 0, sizeof page[1]);
    const D3DDDIARG_SETVERTEXSHADERCONST all = {0, 16};
    ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &all, page), S_OK);
    DrawAndCompare(ScaledProduct<2, 2, 2, 2>);
}

// The register that carries a program's integer is the application's float
// again for the next program that reads it, though it was uploaded before.
TEST_F(IntegerConstantTest, TheRegisterOfAnIntegerIsTheApplicationsFloatAgainAfterwards)
{
    using namespace d3d9_interpolated;
    SetUpIntegers();
    const HANDLE loop = VertexProgram(kLoopLines, 11);
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), loop), S_OK);
    const int32_t reg = Device()->hw->shadow->vertexShader->constantSlots[1][0];
    ASSERT_GT(reg, 1) << "i0 in a register of its own";
    // A program scaling by that register, with the application's value there.
    const std::string scale = "mul oT0, v2, c" + std::to_string(reg);
    const char *const readerLines[] = {"dcl 0, v0",    "dcl 10, v1",  "dcl 5, v2",
                                       "mov oPos, v0", "mov oD0, v1", scale.c_str()};
    const HANDLE reader = VertexProgram(readerLines, 6);
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const D3DDDIARG_SETVERTEXSHADERCONST at = {UINT(reg), 1};
    ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &at, half), S_OK);
    const std::pair<HANDLE, Combine> steps[] = {{reader, ScaledProduct<2, 2, 2, 2>},
                                                {loop, ScaledProduct<2, 2, 2, 2>},
                                                {reader, ScaledProduct<2, 2, 2, 2>}};
    for (const auto &[program, combine] : steps) {
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), program), S_OK);
        DrawAndCompare(combine);
    }
}

// The scene on a board whose chip code is 16 (family 16 to the kernel): its
// vertex and pixel programs take that chip's own scheduler on the way to the
// engine, and the frame is still the reference's.
class Chip16InterpolatedTest : public InterpolatedInputTest
{
  protected:
    void SetUp() override
    {
        deviceId_ = 0x9060;
        gartFormat_ = simhw::GartFormat::B;
        InterpolatedInputTest::SetUp();
    }
};

TEST_F(Chip16InterpolatedTest, ScheduledProgramsDrawTheReference)
{
    using namespace d3d9_interpolated;
    ASSERT_EQ(cilDeviceChipCode(Device()->hw->cil), kCilChip16);
    ASSERT_NE(Device()->hw->compiler.optH & SC_OPT_H_ALT_SCHEDULER, 0u);
    SetUpScene();
    struct Case {
        const char *what;
        const char *const *vertexLines;
        uint32_t vertexCount;
        const Program &pixel;
        Combine combine;
    };
    const Case cases[] = {
        {"the coordinates handed through, a regrouped chain and a dot product", kVertexLines, 6, kFactored,
         kFactored.combine},
        {"the coordinate scaled by a def, the product", kScaledByDefLines, 7, kProduct, ScaledProduct<2, 1, 3, 4>},
        {"the complement of the colour", kVertexLines, 6, kComplement, kComplement.combine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), VertexProgram(c.vertexLines, c.vertexCount)), S_OK);
        ASSERT_EQ(F().pfnSetPixelShader(H(), PixelProgram(c.pixel)), S_OK);
        if (c.pixel.constantCount != 0) {
            const D3DDDIARG_SETPIXELSHADERCONST constants = {0, c.pixel.constantCount};
            ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &constants, c.pixel.constants), S_OK);
        }
        DrawAndCompare(c.combine);
    }
}

// ---- Pre-transformed vertices from user memory -------------------------------------------

// The interpolated scene's corners as an application hands them over
// without a vertex shader, in its own memory: the front end uploads them
// through its ring, the declaration's generated vs_1_1 passes them through
// and the default pixel shader writes the colour; the frame is the
// perspective-correct reference's.
TEST_F(RealPathTest, APreTransformedTriangleFromUserMemoryLandsAsTheReferenceSays)
{
    SetUpTarget();
    using d3d9_interpolated::PreTransformedVertex;
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {3, nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, d3d9_interpolated::kPreTransformedElements), S_OK);
    decls_.push_back(decl.ShaderHandle);
    ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), nullptr), S_OK);
    ASSERT_EQ(F().pfnSetPixelShader(H(), nullptr), S_OK);

    PreTransformedVertex vertices[3];
    d3d9_interpolated::PreTransformedVertices(vertices);
    const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, sizeof(PreTransformedVertex)};
    ASSERT_EQ(F().pfnSetStreamSourceUm(H(), &stream, vertices), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 1u);

    const d3d9_interpolated::Reference ref(d3d9_interpolated::kColour.combine);
    uint32_t first[4] = {};
    EXPECT_EQ(ref.Mismatches(pixels, first), 0u) << "first at " << first[0] << "," << first[1] << ": 0x"
                                                 << std::hex << first[2] << ", expected 0x" << first[3];
    EXPECT_GT(ref.covered, 1000u);
    EXPECT_GT(ref.apart, 100u) << "the corners' 1 / w make perspective and screen-linear differ";
    // The application's binding is its own memory again.
    EXPECT_EQ(Device()->state.streams[0].userPointer, vertices);
    const D3DDDIARG_SETSTREAMSOURCE none = {0, nullptr, 0, 0};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &none), S_OK);
}

// ---- The software vertex path ------------------------------------------------------------

constexpr uint32_t kFormatIndex16 = 101;
constexpr uint32_t kCullCcw = 3, kRsClippingState = 136, kRsFillModeState = 8;

// A grid over the target: its left half winds clockwise on the screen (kept
// under counter-clockwise culling), its right half the other way.
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
};

Mesh GridMesh(uint32_t cells)
{
    Mesh m;
    const float step = 56.0f / float(cells);
    for (uint32_t y = 0; y <= cells; y++)
        for (uint32_t x = 0; x <= cells; x++)
            m.vertices.push_back({4.25f + float(x) * step, 4.25f + float(y) * step, 0.5f, 1});
    for (uint32_t y = 0; y < cells; y++)
        for (uint32_t x = 0; x < cells; x++) {
            const uint16_t a = uint16_t(y * (cells + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + cells + 1),
                           d = uint16_t(c + 1);
            if (x < cells / 2)
                m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
            else
                m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    return m;
}

class SoftwarePathTest : public RealPathTest
{
  protected:
    std::vector<std::pair<const char *, uint32_t>> Options() override
    {
        std::vector<std::pair<const char *, uint32_t>> options;
        if (culling_)
            options.emplace_back("QxGDW_D3D_SwCulling", culling_);
        if (transform_)
            options.emplace_back("QxGDW_D3D_ForceSWTL", transform_);
        return options;
    }
    SwvpDrawContext *Context()
    {
        SwCullState *state = d3d9SwCullState(Device());
        return state ? state->context : nullptr;
    }
    void LoadMesh(const Mesh &m)
    {
        vertexBuffer_ = FilledBuffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, m.vertices.data(),
                                     uint32_t(m.vertices.size() * sizeof(Vertex)));
        indexBuffer_ = FilledBuffer(kFormatIndex16, D3DDDIRF_INDEXBUFFER, m.indices.data(),
                                    uint32_t(m.indices.size() * 2));
        ASSERT_NE(vertexBuffer_, nullptr);
        ASSERT_NE(indexBuffer_, nullptr);
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, vertexBuffer_, 0, sizeof(Vertex)};
        ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
        const D3DDDIARG_SETINDICES indices = {indexBuffer_, 2};
        ASSERT_EQ(F().pfnSetIndices(H(), &indices), S_OK);
        const float green[4] = {0, 1, 0, 1};
        const D3DDDIARG_SETPIXELSHADERCONST colour = {0, 1};
        ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &colour, green), S_OK);
    }
    // The pipeline with counter-clockwise culling, clipping and solid fill,
    // and an 8 x 8 grid loaded: the scene of the cull and transform tests.
    Mesh SetUpCulledGrid()
    {
        SetUpPipeline();
        SetState(D3DRS_CULLMODE, kCullCcw);
        SetState(kRsClippingState, 1);
        SetState(kRsFillModeState, 3);
        Mesh mesh = GridMesh(8);
        LoadMesh(mesh);
        return mesh;
    }
    // A fresh target, the draw (on the processor path or with both options
    // off, on the hardware) and the target's pixels.
    std::vector<uint32_t> Frame(bool software, const D3DDDIARG_DRAWINDEXEDPRIMITIVE &draw, HRESULT *result = nullptr)
    {
        target_ = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
        const D3DDDIARG_SETRENDERTARGET bind = {0, target_, 0};
        EXPECT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
        CilRegOptions *o = Device()->options;
        const uint32_t s = o->QxGDW_D3D_SwCulling, f = o->QxGDW_D3D_ForceSWTL;
        if (!software)
            o->QxGDW_D3D_SwCulling = o->QxGDW_D3D_ForceSWTL = 0;
        const HRESULT status = F().pfnDrawIndexedPrimitive(H(), &draw);
        if (result)
            *result = status;
        else
            EXPECT_EQ(status, S_OK);
        o->QxGDW_D3D_SwCulling = s;
        o->QxGDW_D3D_ForceSWTL = f;
        return ReadTarget();
    }
    static D3DDDIARG_DRAWINDEXEDPRIMITIVE WholeMesh(const Mesh &m)
    {
        D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {};
        draw.PrimitiveType = kTriangleList;
        draw.NumVertices = uint32_t(m.vertices.size());
        draw.PrimitiveCount = uint32_t(m.indices.size() / 3);
        return draw;
    }
    // The application's bindings a processor draw must leave as they were.
    struct Bindings {
        HwResource *stream0, *indices;
        uint32_t offset, stride;
        HwVertexDecl *declaration;
        HwShaderProgram *shader;
        bool operator==(const Bindings &) const = default;
    };
    Bindings Current()
    {
        const DeviceStateBlock &s = Device()->state;
        return {s.streams[0].buffer, s.indices.buffer, s.streams[0].offset, s.streams[0].stride, s.declaration,
                s.vertexShader};
    }
    const std::vector<simhw::DrawRecord> &Draws() { return engine_->ThreeD().Draws(); }

    uint32_t culling_ = 2, transform_ = 0;
    HANDLE vertexBuffer_ = nullptr, indexBuffer_ = nullptr;
};

uint32_t ColouredLeftOf(const std::vector<uint32_t> &pixels, uint32_t column, bool left)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < kSize * kSize; i++)
        n += pixels[i] != 0 && ((i % kSize < column) == left);
    return n;
}

// Cull mode: positions on the processor, back faces dropped; the hardware
// draws the application's vertices with the shorter list, and the frame is
// the hardware's own.
TEST_F(SoftwarePathTest, CullModeDrawsTheHardwareFrameWithTheSurvivingIndices)
{
    const Mesh mesh = SetUpCulledGrid();
    if (HasFatalFailure())
        return;
    engine_->ThreeD().ClearDraws();
    const Bindings before = Current();
    const std::vector<uint32_t> software = Frame(true, WholeMesh(mesh));
    EXPECT_TRUE(Current() == before);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, mesh.indices.size() / 2);
    ASSERT_NE(Context(), nullptr);
    EXPECT_EQ(Context()->lastRingBytes, mesh.indices.size());
    engine_->ThreeD().ClearDraws();
    const std::vector<uint32_t> hardware = Frame(false, WholeMesh(mesh));
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, mesh.indices.size());
    EXPECT_TRUE(software == hardware);
    // The halves meet at x = 32.25: pixel 32, sampled at 32, lies in the
    // drawn half, pixel 33 in the culled one.
    EXPECT_GT(ColouredLeftOf(hardware, 33, true), 800u);
    EXPECT_EQ(ColouredLeftOf(hardware, 33, false), 0u);
}


// A processor draw only queues work: with the engine held it still returns
// at once through the processor path (no wait on its own output, a fence or
// a lock the GPU holds), and the frame appears once the engine runs.
TEST_F(SoftwarePathTest, ACullModeDrawWaitsForNothingTheGpuHolds)
{
    const Mesh mesh = SetUpCulledGrid();
    if (HasFatalFailure())
        return;
    const std::vector<uint32_t> hardware = Frame(false, WholeMesh(mesh));
    (void)Frame(true, WholeMesh(mesh)); // the program compiled and the shadows filled
    ASSERT_NE(Context(), nullptr);
    Context()->lastRingBytes = 0;
    engine_->ThreeD().ClearDraws();
    engine_->Hold();
    const uint64_t start = sim::ClockNow();
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = WholeMesh(mesh);
    const HRESULT status = F().pfnDrawIndexedPrimitive(H(), &draw);
    const uint64_t spent = sim::ClockNow() - start;
    EXPECT_TRUE(Draws().empty());
    engine_->Release();
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(Context()->lastRingBytes, mesh.indices.size()); // the surviving half, as 16-bit indices
    EXPECT_LT(spent, 10000u) << "virtual 100-ns units spent in the draw call";
    EXPECT_TRUE(ReadTarget() == hardware);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, mesh.indices.size() / 2);
}


class TransformPathTest : public SoftwarePathTest
{
  protected:
    TransformPathTest() { culling_ = 0, transform_ = 2; }
};

// Transform mode: the whole program runs on the processor and the hardware
// draws the transformed vertices from the upload ring. The matrix maps the
// mesh's target pixels to clip space, so each processed vertex is the
// mesh's own vertex in screen space with 1/w = 1, and the pre-transformed
// frame is the hardware path's.
TEST_F(TransformPathTest, TransformModeWritesScreenSpaceVerticesIntoTheRing)
{
    const Mesh mesh = SetUpCulledGrid();
    if (HasFatalFailure())
        return;
    engine_->ThreeD().ClearDraws();
    const Bindings before = Current();
    const std::vector<uint32_t> software = Frame(true, WholeMesh(mesh));
    EXPECT_TRUE(Current() == before);
    ASSERT_NE(Context(), nullptr);
    ASSERT_EQ(Context()->outputStride, 16u);
    // Whole groups of four processed vertices, 16 bytes each.
    EXPECT_EQ(Context()->lastRingBytes, (mesh.vertices.size() + 3) / 4 * 4 * 16);
    const auto *out = reinterpret_cast<const float *>(Context()->outputPointer);
    for (size_t v = 0; v < mesh.vertices.size(); v++) {
        const Vertex &want = mesh.vertices[v];
        ASSERT_NEAR(out[4 * v + 0], want.x, 1e-3) << v;
        ASSERT_NEAR(out[4 * v + 1], want.y, 1e-3) << v;
        ASSERT_NEAR(out[4 * v + 2], want.z, 1e-6) << v;
        ASSERT_NEAR(out[4 * v + 3], 1.0f, 1e-6) << v;
    }
    // The hardware drew the application's index list over them, back faces culled.
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, mesh.indices.size());
    EXPECT_EQ(Draws()[0].culled, mesh.indices.size() / 6);
    EXPECT_TRUE(Draws()[0].preTransformed);
    engine_->ThreeD().ClearDraws();
    const std::vector<uint32_t> hardware = Frame(false, WholeMesh(mesh));
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_FALSE(Draws()[0].preTransformed);
    EXPECT_GT(ColouredLeftOf(software, 32, true), 800u);
    EXPECT_TRUE(software == hardware);
}


// Draws the processor path must hand back: the hardware draws them with the
// application's own list, and the frame is the hardware's.
TEST_F(SoftwarePathTest, RefusedDrawsAreDrawnByTheHardwareUnchanged)
{
    const Mesh mesh = SetUpCulledGrid();
    if (HasFatalFailure())
        return;
    // A first processor draw makes the record and brings the shadow up to date.
    Frame(true, WholeMesh(mesh));
    ASSERT_NE(Context(), nullptr);
    SwvpDrawContext *c = Context();
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE whole = WholeMesh(mesh);
    struct Row {
        const char *name;
        std::function<D3DDDIARG_DRAWINDEXEDPRIMITIVE()> set;
        std::function<void()> undo;
    };
    const uint32_t vertexBytes = uint32_t(mesh.vertices.size() * sizeof(Vertex));
    const auto stream = [&](uint32_t offset) {
        const D3DDDIARG_SETSTREAMSOURCE s = {0, vertexBuffer_, offset, sizeof(Vertex)};
        F().pfnSetStreamSource(H(), &s);
    };
    const Row rows[] = {
        {"point list",
         [&] {
             D3DDDIARG_DRAWINDEXEDPRIMITIVE d = whole;
             d.PrimitiveType = 1;
             d.PrimitiveCount = uint32_t(mesh.indices.size());
             return d;
         },
         [] {}},
        {"strip in cull mode",
         [&] {
             D3DDDIARG_DRAWINDEXEDPRIMITIVE d = whole;
             d.PrimitiveType = 5;
             d.PrimitiveCount = 10;
             return d;
         },
         [] {}},
        {"instanced stream",
         [&] {
             const D3DDDIARG_SETSTREAMSOURCEFREQ f = {0, 2};
             F().pfnSetStreamSourceFreq(H(), &f);
             return whole;
         },
         [&] {
             const D3DDDIARG_SETSTREAMSOURCEFREQ f = {0, 1};
             F().pfnSetStreamSourceFreq(H(), &f);
         }},
        {"stale shadow without every-draw mode",
         [&] {
             std::vector<Vertex> again = mesh.vertices;
             D3DDDIARG_LOCK lock = {};
             lock.hResource = vertexBuffer_;
             F().pfnLock(H(), &lock);
             std::memcpy(lock.pSurfData, again.data(), vertexBytes);
             D3DDDIARG_UNLOCK unlock = {};
             unlock.hResource = vertexBuffer_;
             F().pfnUnlock(H(), &unlock);
             // Worth culling by every other test: a deep backlog, a high level.
             c->mode &= ~SWVP_ALWAYS;
             c->level = 20;
             c->counters[0].markedTotal = 0x10000000;
             return whole;
         },
         [&] {
             c->mode |= SWVP_ALWAYS;
             c->counters[0].markedTotal = 0;
         }},
        {"stream past its buffer",
         [&] {
             stream(sizeof(Vertex));
             return whole;
         },
         [&] { stream(0); }},
        {"negative first vertex",
         [&] {
             D3DDDIARG_DRAWINDEXEDPRIMITIVE d = whole;
             d.BaseVertexIndex = -1;
             d.MinIndex = 0;
             return d;
         },
         [] {}},
        {"indices past their buffer",
         [&] {
             D3DDDIARG_DRAWINDEXEDPRIMITIVE d = whole;
             d.StartIndex = 3;
             return d;
         },
         [] {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = row.set();
        c->lastRingBytes = 0xDEAD;
        engine_->ThreeD().ClearDraws();
        HRESULT status = S_OK;
        const Bindings before = Current();
        const std::vector<uint32_t> offered = Frame(true, draw, &status);
        EXPECT_TRUE(Current() == before);
        EXPECT_TRUE(c->lastRingBytes == 0xDEAD || c->lastRingBytes == 0) << c->lastRingBytes;
        const std::vector<simhw::DrawRecord> drawn = Draws();
        engine_->ThreeD().ClearDraws();
        const std::vector<uint32_t> hardware = Frame(false, draw, &status);
        ASSERT_EQ(drawn.size(), Draws().size());
        if (!drawn.empty()) {
            EXPECT_EQ(drawn[0].count, Draws()[0].count);
        }
        EXPECT_TRUE(offered == hardware);
        row.undo();
    }
}

// An index outside the draw's vertex range drops its triangle: the
// processor never reads past the vertices the draw names.
TEST_F(SoftwarePathTest, IndicesOutsideTheDrawsVerticesDropTheirTriangles)
{
    const Mesh mesh = SetUpCulledGrid();
    if (HasFatalFailure())
        return;
    D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = WholeMesh(mesh);
    draw.NumVertices -= 9; // the last row of vertices
    engine_->ThreeD().ClearDraws();
    Frame(true, draw);
    ASSERT_EQ(Draws().size(), 1u);
    // The front half of the last row of cells (4 cells, 8 triangles) is gone.
    EXPECT_EQ(Draws()[0].count, mesh.indices.size() / 2 - 8 * 3);
}

// Each run starts from a clean register file: a FLOAT3 position after a
// FLOAT4 one reads w = 1, not the w of the draw before.
TEST_F(TransformPathTest, AFloat3StreamAfterAFloat4OneReadsWOne)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    const Mesh mesh = GridMesh(2);
    std::vector<Vertex> halfW = mesh.vertices;
    for (Vertex &v : halfW)
        v.w = 0.5f;
    vertexBuffer_ = FilledBuffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, halfW.data(),
                                 uint32_t(halfW.size() * sizeof(Vertex)));
    indexBuffer_ = FilledBuffer(kFormatIndex16, D3DDDIRF_INDEXBUFFER, mesh.indices.data(),
                                uint32_t(mesh.indices.size() * 2));
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, vertexBuffer_, 0, sizeof(Vertex)};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    const D3DDDIARG_SETINDICES indices = {indexBuffer_, 2};
    ASSERT_EQ(F().pfnSetIndices(H(), &indices), S_OK);
    Frame(true, WholeMesh(mesh));
    ASSERT_NE(Context(), nullptr);
    const auto *out = reinterpret_cast<const float *>(Context()->outputPointer);
    EXPECT_NEAR(out[3], 2.0f, 1e-6); // 1/w
    const D3DDDIVERTEXELEMENT float3[] = {{0, 0, 2, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, float3), S_OK);
    decls_.push_back(decl.ShaderHandle);
    ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
    Frame(true, WholeMesh(mesh));
    out = reinterpret_cast<const float *>(Context()->outputPointer);
    for (size_t v = 0; v < mesh.vertices.size(); v++)
        ASSERT_NEAR(out[4 * v + 3], 1.0f, 1e-6) << v;
}

// The near-plane clip of a triangle in double precision (Sutherland-Hodgman,
// starting with the edge from the last vertex), on positions with w = 1.
std::vector<std::array<double, 3>> ClipNear(const Vertex (&triangle)[3])
{
    std::vector<std::array<double, 3>> in, out;
    for (const Vertex &v : triangle)
        in.push_back({v.x, v.y, v.z});
    for (size_t i = 0; i < in.size(); i++) {
        const auto &q = in[(i + in.size() - 1) % in.size()], &r = in[i];
        const auto at = [](const std::array<double, 3> &a, const std::array<double, 3> &b, double t) {
            return std::array<double, 3>{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
        };
        if (q[2] >= 0) {
            out.push_back(q);
            if (r[2] < 0)
                out.push_back(at(q, r, q[2] / (q[2] - r[2])));
        } else if (r[2] >= 0) {
            out.push_back(at(r, q, r[2] / (r[2] - q[2])));
        }
    }
    return out;
}

class ClipPathTest : public SoftwarePathTest
{
  protected:
    ClipPathTest() { culling_ = 0, transform_ = 0x100002; }

    // The clipper's output vertices, in turn, against the reference's
    // vertices in the order given.
    void ExpectClipVertices(const std::vector<std::array<double, 3>> &clipped,
                            const std::vector<size_t> &order)
    {
        const float *written = Context()->output->clipVertices;
        const uint32_t stride = Context()->outputStride / 4;
        for (size_t k = 0; k < order.size(); k++) {
            const float *v = written + k * stride;
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(v[c], clipped[order[k]][c], 2e-3) << "vertex " << k << " component " << c;
            EXPECT_NEAR(v[3], 1.0f, 1e-5) << "vertex " << k;
        }
    }
};

// The clip-and-draw arrangement: an inside triangle goes to the index
// batch, one crossing the near plane is cut into two, one behind it is
// dropped.
TEST_F(ClipPathTest, ATriangleCrossingTheNearPlaneIsDrawnAsTwo)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    const Triangle inside = {{{8.25f, 8.25f, 0.5f, 1}, {30.25f, 8.25f, 0.5f, 1}, {8.25f, 30.25f, 0.5f, 1}}, {}, false};
    const Triangle crossing = {{{34.25f, 34.25f, -0.5f, 1}, {60.25f, 36.25f, 0.5f, 1}, {40.25f, 60.25f, 0.25f, 1}},
                               {},
                               false};
    const Triangle behind = {{{8.25f, 40.25f, -0.5f, 1}, {20.25f, 40.25f, -0.25f, 1}, {8.25f, 60.25f, -0.75f, 1}},
                             {},
                             false};
    LoadVertices({inside, crossing, behind});
    const float green[4] = {0, 1, 0, 1};
    const D3DDDIARG_SETPIXELSHADERCONST colour = {0, 1};
    ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &colour, green), S_OK);
    engine_->ThreeD().ClearDraws();
    const Bindings before = Current();
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 3};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    ReadTarget();
    EXPECT_TRUE(Current() == before);
    // The index batch before the clipped one, then the two pieces.
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0].count, 3u);
    EXPECT_EQ(Draws()[1].count, 6u);
    // The pieces against the reference, as a fan from the polygon's first vertex.
    const auto clipped = ClipNear(crossing.v);
    ASSERT_EQ(clipped.size(), 4u);
    ExpectClipVertices(clipped, {0, 1, 2, 0, 2, 3});
}

// Flat shading in solid fill: the clipped polygon is drawn at once as a fan
// of its own vertices (after the batch of whole triangles before it).
TEST_F(ClipPathTest, AFlatSolidPolygonIsDrawnAtOnceAsAFan)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    SetState(9, 1); // D3DRS_SHADEMODE flat
    const Triangle inside = {{{8.25f, 8.25f, 0.5f, 1}, {30.25f, 8.25f, 0.5f, 1}, {8.25f, 30.25f, 0.5f, 1}}, {}, false};
    const Triangle crossing = {{{34.25f, 34.25f, -0.5f, 1}, {60.25f, 36.25f, 0.5f, 1}, {40.25f, 60.25f, 0.25f, 1}},
                               {},
                               false};
    LoadVertices({inside, crossing});
    engine_->ThreeD().ClearDraws();
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 2};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    ReadTarget();
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0].count, 3u); // the batch
    EXPECT_EQ(Draws()[1].count, 4u); // the fan: four vertices, not six
    const auto clipped = ClipNear(crossing.v);
    ASSERT_EQ(clipped.size(), 4u);
    ExpectClipVertices(clipped, {0, 1, 2, 3});
}

// An indexed draw with MinIndex 100: the clipper reads each vertex at its
// index less 100, the batch is drawn re-based, and an index below 100
// drops its triangle.
TEST_F(ClipPathTest, MinIndex100IsReadAndDrawnRebased)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    Mesh mesh;
    mesh.vertices.assign(100, Vertex{1000, 1000, 0.5f, 1});
    const Vertex inside[3] = {{8.25f, 8.25f, 0.5f, 1}, {30.25f, 8.25f, 0.5f, 1}, {8.25f, 30.25f, 0.5f, 1}};
    const Vertex crossing[3] = {{34.25f, 34.25f, -0.5f, 1}, {60.25f, 36.25f, 0.5f, 1}, {40.25f, 60.25f, 0.25f, 1}};
    mesh.vertices.insert(mesh.vertices.end(), inside, inside + 3);
    mesh.vertices.insert(mesh.vertices.end(), crossing, crossing + 3);
    mesh.indices = {100, 101, 102, 103, 104, 105, 99, 100, 101};
    LoadMesh(mesh);
    engine_->ThreeD().ClearDraws();
    D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {};
    draw.PrimitiveType = kTriangleList;
    draw.MinIndex = 100;
    draw.NumVertices = 6;
    draw.PrimitiveCount = 3;
    ASSERT_EQ(F().pfnDrawIndexedPrimitive(H(), &draw), S_OK);
    ReadTarget();
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0].count, 3u); // the inside triangle; the one at 99 dropped
    EXPECT_EQ(Draws()[0].outOfRangeReads, 0u);
    EXPECT_EQ(Draws()[1].count, 6u);
    const auto clipped = ClipNear(crossing);
    ASSERT_EQ(clipped.size(), 4u);
    ExpectClipVertices(clipped, {0, 1, 2, 0, 2, 3});
}

// With clip planes on, the clip-and-draw arrangement hands the draw back.
TEST_F(ClipPathTest, ClipPlanesHandTheDrawBack)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    LoadVertices({kGreenTriangle});
    SetState(152, 1); // D3DRS_CLIPPLANEENABLE
    engine_->ThreeD().ClearDraws();
    ASSERT_NE(Context(), nullptr);
    Context()->lastRingBytes = 0xDEAD;
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    ReadTarget();
    EXPECT_EQ(Context()->lastRingBytes, 0u); // the ring space given back
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, 3u);
}


// The clipped batch is drawn once 243 clipped triangles are pending, and
// the pieces after it start again at the clip vertex buffer's beginning.
// Each triangle here has two corners behind the near plane, so it leaves
// one triangle.
TEST_F(ClipPathTest, ClippedTrianglesGoInBatchesOf243)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    std::vector<Triangle> triangles;
    for (uint32_t i = 0; i < 244; i++) {
        const float x = 2.25f + float(i % 16) * 3.5f, y = 2.25f + float(i / 16) * 3.5f;
        triangles.push_back({{{x, y, 0.5f, 1}, {x + 3, y, -0.5f, 1}, {x, y + 3, -0.5f, 1}}, {}, false});
    }
    LoadVertices(triangles);
    engine_->ThreeD().ClearDraws();
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, uint32_t(triangles.size())};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    ReadTarget();
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0].count, 243u * 3);
    EXPECT_EQ(Draws()[1].count, 3u);
    // The last triangle's piece, from the buffer's start.
    const auto clipped = ClipNear(triangles.back().v);
    ASSERT_EQ(clipped.size(), 3u);
    ExpectClipVertices(clipped, {0, 1, 2});
}

// The batch of whole triangles is drawn before it passes the clip index
// buffer: at 87,381 pending triangles the next one starts a new batch.
TEST_F(ClipPathTest, WholeTrianglesGoInBatchesThatFitTheIndexBuffer)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    const uint32_t triangles = 87382;
    const Vertex point = {8.25f, 8.25f, 0.5f, 1};
    const std::vector<Triangle> mesh(triangles, Triangle{{point, point, point}, {}, false});
    LoadVertices(mesh);
    engine_->ThreeD().ClearDraws();
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, triangles};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    ReadTarget();
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0].count, 87381u * 3);
    EXPECT_LE(Draws()[0].count * 4, kClipIndexBytes);
    EXPECT_EQ(Draws()[1].count, 3u);
    EXPECT_EQ(Draws()[0].outOfRangeReads + Draws()[1].outOfRangeReads, 0u);
}

// In wireframe a clipped polygon is drawn at once as a fan whose edge
// flags leave out the edge the near plane made.
TEST_F(ClipPathTest, InWireframeTheEdgeTheClipMadeIsNotDrawn)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 2);
    const Triangle crossing = {{{34.25f, 34.25f, -0.5f, 1}, {60.25f, 36.25f, 0.5f, 1}, {40.25f, 60.25f, 0.25f, 1}},
                               {},
                               false};
    LoadVertices({crossing});
    engine_->ThreeD().ClearDraws();
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    ReadTarget();
    const auto clipped = ClipNear(crossing.v);
    ASSERT_EQ(clipped.size(), 4u);
    // Edge j runs from vertex j to the next; it lies in the near plane when
    // both ends do.
    uint32_t expected = 0;
    for (size_t j = 0; j < clipped.size(); j++)
        if (std::fabs(clipped[j][2]) > 1e-6 || std::fabs(clipped[(j + 1) % clipped.size()][2]) > 1e-6)
            expected |= 1u << j;
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_TRUE(Draws()[0].edgeFlags);
    EXPECT_EQ(Draws()[0].count, 4u); // the fan of the four vertices
    EXPECT_EQ(Draws()[0].edgeMask & 0xF, expected);
    EXPECT_EQ(__builtin_popcount(expected), 3);
}

// Two shaders whose local constant c8 differ, drawn in turn: each run gets
// its own definition back, though both share the JIT's constant file. A
// constant set since the last run is the only one marked for upload.
TEST_F(TransformPathTest, EachShaderRunsWithItsOwnDefinitionsAndOnlyNewConstantsGoAcross)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    const Mesh mesh = GridMesh(1);
    LoadMesh(mesh);
    HANDLE shaders[2];
    const char *defs[2] = {"def c8, 1.0, 1.0, 0.0, 1.0", "def c8, 0.0, 0.0, 1.0, 1.0"};
    for (int k = 0; k < 2; k++) {
        const std::vector<ULONG> vs = D3D9Asm("vs_2_0")(defs[k])("dcl 0, v0")("dp4 oPos.x, v0, c0")(
                                          "dp4 oPos.y, v0, c1")("dp4 oPos.z, v0, c2")("dp4 oPos.w, v0, c3")(
                                          "mov oD0, c8")
                                          .end();
        D3DDDIARG_CREATEVERTEXSHADERFUNC create = {UINT(vs.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &create, vs.data()), S_OK);
        vertexShaders_.push_back(create.ShaderHandle);
        shaders[k] = create.ShaderHandle;
    }
    const uint32_t expected[2] = {0xFFFFFF00, 0xFF0000FF};
    for (int round = 0; round < 3; round++) {
        const int k = round % 2;
        SCOPED_TRACE(round);
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), shaders[k]), S_OK);
        Frame(true, WholeMesh(mesh));
        ASSERT_NE(Context(), nullptr);
        ASSERT_EQ(Context()->outputStride, 20u);
        uint32_t diffuse = 0;
        std::memcpy(&diffuse, Context()->outputPointer + 16, 4);
        EXPECT_EQ(diffuse, expected[k]);
        // Nothing waits for upload after a run.
        for (uint32_t e = 0; e < Context()->constantCount; e++)
            for (uint32_t w : Context()->constants[e].dirty)
                EXPECT_EQ(w, 0u);
    }
    const float value[4] = {0, 0, 0, 0};
    const D3DDDIARG_SETVERTEXSHADERCONST set = {37, 1};
    ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &set, value), S_OK);
    EXPECT_EQ(Context()->constants[0].dirty[1], 1u << 5);
    EXPECT_EQ(Context()->constants[0].dirty[0], 0u);
    // A constant set on the device under a definition does not win over it.
    const D3DDDIARG_SETVERTEXSHADERCONST over = {8, 1};
    ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &over, value), S_OK);
    Frame(true, WholeMesh(mesh));
    uint32_t diffuse = 0;
    std::memcpy(&diffuse, Context()->outputPointer + 16, 4);
    EXPECT_EQ(diffuse, expected[0]);
}

// The program list grows by 256 entries and keeps the ones it had.
TEST_F(TransformPathTest, TheProgramListGrowsKeepingItsEntries)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    const Mesh mesh = GridMesh(1);
    LoadMesh(mesh);
    Frame(true, WholeMesh(mesh));
    SwvpDrawContext *c = Context();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->programCount, 1u);
    ASSERT_EQ(c->programCapacity, 256u);
    JitProgram *first = c->programs[0];
    // The rest of the list as if 255 more shaders had been compiled.
    for (uint32_t i = 1; i < 256; i++)
        c->programs[i] = nullptr;
    c->programCount = 256;
    const std::vector<ULONG> vs = D3D9Asm("vs_2_0")("dcl 0, v0")("mov oPos, v0").end();
    D3DDDIARG_CREATEVERTEXSHADERFUNC create = {UINT(vs.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &create, vs.data()), S_OK);
    vertexShaders_.push_back(create.ShaderHandle);
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), create.ShaderHandle), S_OK);
    Frame(true, WholeMesh(mesh));
    EXPECT_EQ(c->programCapacity, 512u);
    ASSERT_EQ(c->programCount, 257u);
    EXPECT_EQ(c->programs[0], first);
    EXPECT_NE(c->programs[256], nullptr);
    EXPECT_NE(c->programs[256], first);
}


// Profiles 188 and 189 hand one particular indexed draw to the processor
// path's forced entry; any other draw, or a refusal there, is the
// hardware's.
class ProfileRouteTest : public SoftwarePathTest
{
  protected:
    ProfileRouteTest() { culling_ = 0; }
    static HRESULT Spy(D3D9Device *device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg, uint32_t restore)
    {
        calls_++;
        EXPECT_EQ(restore, 1u);
        return refuse_ ? E_FAIL : kSwDrawCallbacks.forcedIndexed(device, arg, restore);
    }
    void UseProfile(uint32_t appId)
    {
        profile_.assign(sizeof(__CilAppProfile) + 64, 0);
        __CilAppProfile head{};
        head.recordSize = uint32_t(profile_.size());
        head.dataLength = 64;
        head.appId = appId;
        std::memcpy(profile_.data(), &head, sizeof head);
        Device()->profile = reinterpret_cast<__CilAppProfile *>(profile_.data());
    }
    inline static uint32_t calls_ = 0;
    inline static bool refuse_ = false;
    std::vector<uint8_t> profile_;
};

TEST_F(ProfileRouteTest, TheProfilesOneDrawGoesToTheForcedEntry)
{
    SetUpPipeline();
    SetState(kRsFillModeState, 3);
    // 39 vertices and 48 triangles in a stream 0 buffer of 0x200000 bytes.
    Mesh mesh = GridMesh(4);
    while (mesh.vertices.size() < 39)
        mesh.vertices.push_back(mesh.vertices[0]);
    const std::vector<uint16_t> first(mesh.indices.begin(), mesh.indices.begin() + 48);
    mesh.indices.insert(mesh.indices.end(), first.begin(), first.end());
    ASSERT_EQ(mesh.indices.size(), 48u * 3);
    std::vector<uint8_t> bytes(0x200000);
    std::memcpy(bytes.data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex));
    LoadMesh(mesh);
    vertexBuffer_ = FilledBuffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, bytes.data(), uint32_t(bytes.size()));
    ASSERT_NE(vertexBuffer_, nullptr);
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, vertexBuffer_, 0, sizeof(Vertex)};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    HANDLE square = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 256, 256);
    HANDLE wide = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 256, 128);
    ASSERT_NE(square, nullptr);
    ASSERT_NE(wide, nullptr);
    HardwareDevice *hw = Device()->hw;
    ASSERT_NE(hw->cil->chip, nullptr);
    const uint32_t chipBit = hw->cil->chip->revisionBit;
    const void *saved = hw->callbacks;
    __CilAppProfile *const savedProfile = Device()->profile;
    static const SwDrawCallbacks spy = {Spy, kSwDrawCallbacks.forcedPrimitive, 0};
    hw->callbacks = &spy;
    struct Row {
        const char *name;
        uint32_t app, primitives;
        bool squareTexture, chip;
        uint32_t calls;
    };
    const Row rows[] = {
        {"profile 188, the draw", 188, 48, true, true, 1},
        {"another profile", 187, 48, true, true, 0},
        {"47 triangles", 188, 47, true, true, 0},
        {"a texture not square", 188, 48, false, true, 0},
        {"profile 189 wants 1024 texels", 189, 48, true, true, 0},
        {"a chip without the bits", 188, 48, true, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UseProfile(row.app);
        hw->cil->chip->revisionBit = row.chip ? 0x100 : 0x1;
        ASSERT_EQ(F().pfnSetTexture(H(), 0, row.squareTexture ? square : wide), S_OK);
        calls_ = 0;
        D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = WholeMesh(mesh);
        draw.PrimitiveCount = row.primitives;
        engine_->ThreeD().ClearDraws();
        Frame(true, draw);
        EXPECT_EQ(calls_, row.calls);
        EXPECT_EQ(Draws().size(), 1u);
    }
    // Refused there, the hardware draws it.
    UseProfile(188);
    hw->cil->chip->revisionBit = 0x100;
    ASSERT_EQ(F().pfnSetTexture(H(), 0, square), S_OK);
    refuse_ = true;
    calls_ = 0;
    engine_->ThreeD().ClearDraws();
    Frame(true, WholeMesh(mesh));
    refuse_ = false;
    EXPECT_EQ(calls_, 1u);
    EXPECT_EQ(Draws().size(), 1u);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
    hw->callbacks = saved;
    hw->cil->chip->revisionBit = chipBit;
    Device()->profile = savedProfile;
}

// ---- Video targets before a draw ---------------------------------------------------

class VideoTargetDrawTest : public RealPathTest
{
  protected:
    void UseProfile(uint32_t appId)
    {
        profile_.assign(sizeof(__CilAppProfile) + 64, 0);
        __CilAppProfile head{};
        head.recordSize = uint32_t(profile_.size());
        head.dataLength = 64;
        head.appId = appId;
        std::memcpy(profile_.data(), &head, sizeof head);
        Device()->profile = reinterpret_cast<__CilAppProfile *>(profile_.data());
    }
    std::vector<uint8_t> profile_;
};

// The profiled players' video targets: one marked to be cleared (0x8000
// video target, 0x20000 clear pending) is cleared to black before its first
// draw and loses the mark; a texture's content flags reach the target; a
// frame that is not valid, or a player with nothing to show, skips the draw.
TEST_F(VideoTargetDrawTest, AFreshlyShownVideoTargetIsClearedBeforeItsFirstDraw)
{
    SetUpPipeline();
    LoadVertices({kGreenTriangle});
    // A video surface drawn into: it keeps a video record per sub-resource.
    target_ = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET | D3DDDIRF_VIDEO, kSize, kSize);
    ASSERT_NE(target_, nullptr);
    const D3DDDIARG_SETRENDERTARGET bind = {0, target_, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    HardwareDevice *hw = Device()->hw;
    __CilAppProfile *const savedProfile = Device()->profile;
    HANDLE small = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 64, 64);
    HANDLE frame = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 1920, 1080);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(frame, nullptr);
    constexpr uint32_t kBefore = 0xFF123456;
    struct Row {
        const char *name;
        uint32_t app, targetFlags;
        HANDLE texture;
        uint32_t textureFlags;
        bool videoProcessing, cleared, drawn;
        uint32_t flagsAfter;
    };
    const Row rows[] = {
        {"299, a pending video target", 299, 0x28000, nullptr, 0, false, true, true, 0x8000},
        {"299, a pending surface that is no video target", 299, 0x20000, nullptr, 0, false, false, true, 0x20000},
        {"299, a video target without a pending clear", 299, 0x8000, nullptr, 0, false, false, true, 0x8000},
        {"330, a pending video target", 330, 0x28000, nullptr, 0, false, true, true, 0x8000},
        {"another profile", 7, 0x28000, nullptr, 0, false, false, true, 0x28000},
        {"324 without a tracked texture", 324, 0x28000, small, 0, false, false, true, 0x28000},
        {"324 with a tracked texture", 324, 0x28000, small, 0x30, false, true, true, 0x8030},
        {"324, a frame that is not valid", 324, 0x28000, small, 0x4010, false, false, false, 0x2C010},
        {"317 outside video processing", 317, 0x28000, nullptr, 0, false, false, true, 0x28000},
        {"317 with nothing to show", 317, 0x28000, nullptr, 0, true, false, false, 0x28000},
        {"318 with a small texture", 318, 0x28000, small, 0x10, true, true, true, 0x8000},
        {"317 with a tracked full frame", 317, 0x28000, frame, 0x40050, true, false, true, 0x48250},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UseProfile(row.app);
        Fill(target_, kBefore);
        auto *target = static_cast<HwResource *>(target_);
        target->videoFlags = row.targetFlags;
        if (row.texture)
            static_cast<HwResource *>(row.texture)->videoFlags = row.textureFlags;
        ASSERT_EQ(F().pfnSetTexture(H(), 0, row.texture), S_OK);
        hw->cil->videoProcessDevices = row.videoProcessing ? 1 : 0;
        engine_->ThreeD().ClearDraws();
        DrawTriangle(kGreenTriangle, 0);
        const std::vector<uint32_t> pixels = ReadTarget();
        hw->cil->videoProcessDevices = 0;
        EXPECT_EQ(engine_->ThreeD().Draws().size(), row.drawn ? 1u : 0u);
        Reference ref;
        std::fill(ref.argb.begin(), ref.argb.end(), row.cleared ? 0u : kBefore);
        if (row.drawn)
            ref.Draw(kGreenTriangle, false);
        ExpectMatches(pixels, ref);
        EXPECT_EQ(target->videoFlags, row.flagsAfter);
    }
    // Cleared once: the next draw keeps what the target holds.
    UseProfile(299);
    auto *target = static_cast<HwResource *>(target_);
    target->videoFlags = 0x28000;
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
    DrawTriangle(kGreenTriangle, 0);
    ReadTarget();
    Fill(target_, kBefore);
    DrawTriangle(kGreenTriangle, 0);
    Reference ref;
    std::fill(ref.argb.begin(), ref.argb.end(), kBefore);
    ref.Draw(kGreenTriangle, false);
    ExpectMatches(ReadTarget(), ref);
    Device()->profile = savedProfile;
}

// Profile 330 draws a full-HD frame's texture through a scissor rectangle
// mapped to the frame's content box, for that draw only: the application's
// rectangle and test are its own again after it. An empty box skips the
// draw; a box not known, or a vertex buffer a snapped quad was drawn from,
// leaves the scissor alone.
TEST_F(VideoTargetDrawTest, ProfileThreeThirtyScissorsTheDrawToTheFramesContent)
{
    SetUpPipeline();
    const float green[4] = {0, 1, 0, 1};
    const Triangle halves[2] = {{{{0, 0, 0.5f, 1}, {64, 0, 0.5f, 1}, {0, 64, 0.5f, 1}}, {0, 1, 0, 1}, false},
                                {{{64, 0, 0.5f, 1}, {64, 64, 0.5f, 1}, {0, 64, 0.5f, 1}}, {0, 1, 0, 1}, false}};
    LoadVertices({halves[0], halves[1]});
    const D3DDDIARG_SETPIXELSHADERCONST colour = {0, 1};
    ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &colour, green), S_OK);
    HANDLE frame = Resource(kFormatArgb, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 1920, 1080);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, frame), S_OK);
    const RECT whole = {0, 0, 64, 64};
    ASSERT_EQ(F().pfnSetScissorRect(H(), &whole), S_OK);
    HardwareDevice *hw = Device()->hw;
    __CilAppProfile *const savedProfile = Device()->profile;
    UseProfile(330);
    auto *texture = static_cast<HwResource *>(frame);
    auto *stream = static_cast<HwResource *>(hw->shadow->streams[0].buffer);
    ASSERT_NE(stream, nullptr);
    constexpr uint32_t kBefore = 0xFF123456;
    struct Row {
        const char *name;
        uint32_t flags, box[4];
        bool snapped, drawn;
        int32_t inside[4]; // the pixels drawn
    };
    const Row rows[] = {
        {"the centre quarter", 0x100000, {480, 270, 1440, 810}, false, true, {16, 16, 48, 48}},
        {"the same again", 0x100000, {480, 270, 1440, 810}, false, true, {16, 16, 48, 48}},
        {"a band at the top", 0x100000, {0, 0, 1920, 540}, false, true, {0, 0, 64, 32}},
        {"an empty box", 0x100000, {600, 300, 600, 700}, false, false, {0, 0, 0, 0}},
        {"no known box", 0, {480, 270, 1440, 810}, false, true, {0, 0, 64, 64}},
        {"a snapped quad's buffer", 0x100000, {480, 270, 1440, 810}, true, true, {0, 0, 64, 64}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fill(target_, kBefore);
        texture->videoFlags = row.flags;
        std::memcpy(hwContentBox(texture), row.box, sizeof row.box);
        stream->snappedQuad = row.snapped ? 1 : 0;
        engine_->ThreeD().ClearDraws();
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 2};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        const std::vector<uint32_t> pixels = ReadTarget();
        EXPECT_EQ(engine_->ThreeD().Draws().size(), row.drawn ? 1u : 0u);
        uint32_t wrong = 0;
        for (int32_t y = 0; y < int32_t(kSize); y++)
            for (int32_t x = 0; x < int32_t(kSize); x++) {
                const bool in = x >= row.inside[0] && x < row.inside[2] && y >= row.inside[1] && y < row.inside[3];
                const uint32_t want = in ? 0xFF00FF00 : kBefore;
                if (pixels[size_t(y) * kSize + size_t(x)] != want && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex
                                  << pixels[size_t(y) * kSize + size_t(x)] << ", expected 0x" << want;
            }
        EXPECT_EQ(wrong, 0u);
        // The application's rectangle and test, as it set them.
        EXPECT_EQ(hw->shadow->scissor[0], 0);
        EXPECT_EQ(hw->shadow->scissor[2], 64);
        EXPECT_EQ(hw->shadow->scissor[3], 64);
        EXPECT_EQ(hw->shadow->renderStates[kRsScissorTestEnable], 0u);
    }
    stream->snappedQuad = 0;
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
    Device()->profile = savedProfile;
}

// ---- The YUY2 work-around -------------------------------------------------------------

// BT.601 studio-range Y, U, V bytes of an X8R8G8B8 colour.
std::array<double, 3> StudioYuv(uint32_t argb)
{
    const double r = (argb >> 16 & 0xFF) / 255.0, g = (argb >> 8 & 0xFF) / 255.0, b = (argb & 0xFF) / 255.0;
    return {(16 + 65.481 * r + 128.553 * g + 24.966 * b), (128 - 37.797 * r - 74.203 * g + 112.0 * b),
            (128 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

// Profiles 317, 318 and 330 drawing a textured quad into a YUY2 target: the
// first triangle goes through the processor path with the driver's
// replacement programs, is snapped to cover the quad's box with one texel
// per pixel, and the target's pixel pairs hold the texture's colours in
// studio-range Y, U, V (the even pixel's chroma). The application's
// programs and blend states are its own again after the draw. Another
// profile draws the application's own programs (the colour's bytes as they
// are).
TEST_F(VideoTargetDrawTest, YuvTargetsOfTheProfiledPlayersDrawThroughTheReplacementPrograms)
{
    SetUpPipeline();
    HardwareDevice *hw = Device()->hw;
    __CilAppProfile *const savedProfile = Device()->profile;
    HANDLE yuy2 = Resource(0x32595559, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
    ASSERT_NE(yuy2, nullptr);
    const D3DDDIARG_SETRENDERTARGET bind = {0, yuy2, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    const auto texel = [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (x * 4 + 1) << 16 | (255 - y * 3) << 8 | ((x * 37 + y * 11) & 0xFF);
    };
    HANDLE texture = FilledTexture(kSize, kSize, texel);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
    // Position and one coordinate set; a quad over the whole target.
    const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0, 16, 1, 0, 5, 0}, {0xFF, 0, 17, 0, 0, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {3, nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, elements), S_OK);
    decls_.push_back(decl.ShaderHandle);
    ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
    const std::vector<ULONG> vs = D3D9Asm("vs_2_0")("dcl 0, v0")("dcl 5, v1")("dp4 oPos.x, v0, c0")(
                                      "dp4 oPos.y, v0, c1")("dp4 oPos.z, v0, c2")("dp4 oPos.w, v0, c3")("mov oT0, v1")
                                      .end();
    D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &vertex, vs.data()), S_OK);
    vertexShaders_.push_back(vertex.ShaderHandle);
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), vertex.ShaderHandle), S_OK);
    const std::vector<ULONG> ps =
        D3D9Asm("ps_2_0")("dcl 0x80000000, t0")("dcl 0x90000000, s0")("texld r0, t0, s0")("mov oC0, r0").end();
    D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
    pixelShaders_.push_back(pixel.ShaderHandle);
    ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);
    struct QuadVertex {
        float x, y, z, w, u, v;
    };
    const float n = float(kSize);
    const QuadVertex quad[6] = {{0, 0, 0.5f, 1, 0, 0}, {n, 0, 0.5f, 1, 1, 0}, {0, n, 0.5f, 1, 0, 1},
                                {n, 0, 0.5f, 1, 1, 0}, {n, n, 0.5f, 1, 1, 1}, {0, n, 0.5f, 1, 0, 1}};
    HANDLE buffer = FilledBuffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, quad, sizeof quad);
    ASSERT_NE(buffer, nullptr);
    const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof(QuadVertex)};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    SetState(kRsBlendEnable, 1);
    SetState(kRsSrcBlendState, kBlendSrcAlpha);
    SetState(kRsDestBlendState, kBlendInvSrcAlpha);
    // The target's pixel pairs, from its tiles.
    const auto groups = [&]() {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
        const CilResource &r = static_cast<HwResource *>(yuy2)->record;
        const std::vector<uint8_t> bytes = ReadAllocation(r.allocRecords[0]);
        std::vector<uint32_t> out(kSize / 2 * kSize, 0);
        const bool tiled = r.layout & kResLayoutTiled;
        for (uint32_t y = 0; y < kSize; y++)
            for (uint32_t g = 0; g < kSize / 2; g++) {
                const uint64_t at = tiled ? simhw::TiledOffset(256, 2, 2 * g, y) : y * r.subresources[0].pitch + 4 * g;
                if (at + 4 <= bytes.size())
                    std::memcpy(&out[y * (kSize / 2) + g], bytes.data() + at, 4);
            }
        return out;
    };
    const HwShaderProgram *appVertex = hw->shadow->vertexShader, *appPixel = hw->shadow->pixelShader;
    for (const uint32_t app : {317u, 318u, 330u}) {
        SCOPED_TRACE(app);
        UseProfile(app);
        Fill(yuy2, 0);
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 2};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        const std::vector<uint32_t> got = groups();
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < kSize; y++)
            for (uint32_t g = 0; g < kSize / 2; g++) {
                const std::array<double, 3> even = StudioYuv(texel(2 * g, y)), odd = StudioYuv(texel(2 * g + 1, y));
                const double want[4] = {even[0], even[1], odd[0], even[2]};
                const uint32_t word = got[y * (kSize / 2) + g];
                for (uint32_t b = 0; b < 4; b++)
                    if (std::abs(double(word >> (8 * b) & 0xFF) - want[b]) > 1.0 && wrong++ < 6)
                        ADD_FAILURE() << "pair " << g << ", row " << y << ", byte " << b << ": "
                                      << (word >> (8 * b) & 0xFF) << ", expected " << want[b];
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(hw->shadow->vertexShader, appVertex);
        EXPECT_EQ(hw->shadow->pixelShader, appPixel);
        EXPECT_EQ(hw->shadow->renderStates[kRsBlendEnable], 1u);
        EXPECT_EQ(hw->shadow->renderStates[kRsSrcBlendState], kBlendSrcAlpha);
        EXPECT_EQ(hw->shadow->renderStates[kRsDestBlendState], kBlendInvSrcAlpha);
        EXPECT_EQ(hw->shadow->renderStates[kRsScissorTestEnable], 0u);
    }
    ASSERT_EQ(F().pfnSetTexture(H(), 0, nullptr), S_OK);
    const D3DDDIARG_SETRENDERTARGET back = {0, target_, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &back), S_OK);
    Device()->profile = savedProfile;
}

} // namespace
