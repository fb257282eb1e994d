// Draws through the test runtime into the simulated 3D engine: a render
// target, a vertex buffer, a declaration, a vs_2_0 that transforms by the
// matrix in c0-c3 and a ps_2_0 whose colour is constant c0. The target's
// pixels are compared with a reference rasterised here.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "d3d9_triangles.h"
#include "driver_fixture.h"
#include "mm/mm.h"
#include "sim/debug_capture.h"
#include "sim/engine_3d.h"
#include "sim/tiling.h"
#include "sim/command_engine.h"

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
        SetUpOpened();
    }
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

    // The target, the viewport over it, the declaration and both shaders.
    void SetUpPipeline()
    {
        target_ = Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
        ASSERT_NE(target_, nullptr);
        const D3DDDIARG_SETRENDERTARGET bind = {0, target_, 0};
        ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, kSize, kSize};
        ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
        const D3DDDIARG_ZRANGE range = {0.0f, 1.0f};
        ASSERT_EQ(F().pfnSetZRange(H(), &range), S_OK);
        SetState(kRsZEnableState, 0);
        SetState(D3DRS_CULLMODE, 1); // none

        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0},
                                                {0xFF, 0, 17, 0, 0, 0}}; // FLOAT4 POSITION
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, elements), S_OK);
        decls_.push_back(decl.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);

        const std::vector<ULONG> vs = D3D9Asm("vs_2_0")("dcl 0, v0")("dp4 oPos.x, v0, c0")(
                                          "dp4 oPos.y, v0, c1")("dp4 oPos.z, v0, c2")("dp4 oPos.w, v0, c3")
                                          .end();
        D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &vertex, vs.data()), S_OK);
        vertexShaders_.push_back(vertex.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), vertex.ShaderHandle), S_OK);
        const std::vector<ULONG> ps = D3D9Asm("ps_2_0")("mov oC0, c0").end();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);

        const D3DDDIARG_SETVERTEXSHADERCONST constants = {0, 4};
        ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &constants, d3d9_triangles::kMatrix), S_OK);
    }

    // A vertex buffer in video memory holding the triangles, bound to stream 0.
    void LoadVertices(const std::vector<Triangle> &triangles)
    {
        std::vector<Vertex> vertices;
        for (const Triangle &t : triangles)
            vertices.insert(vertices.end(), t.v, t.v + 3);
        const uint32_t bytes = uint32_t(vertices.size() * sizeof(Vertex));
        HANDLE buffer = Resource(kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER, bytes, 1);
        ASSERT_NE(buffer, nullptr);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = buffer;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        ASSERT_NE(lock.pSurfData, nullptr);
        std::memcpy(lock.pSurfData, vertices.data(), bytes);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = buffer;
        ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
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

    // The target's pixels, read after the engine ran everything submitted.
    std::vector<uint32_t> ReadTarget()
    {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
        // The kernel refuses a buffer with a reason, the engine stops with one.
        for (const sim::debug::Line &line : sim::debug::Lines())
            if (line.text.find("refused") != std::string::npos)
                ADD_FAILURE() << line.text;
        std::vector<uint32_t> pixels(kSize * kSize, 0xDEADBEEF);
        const CilResource &r = static_cast<HwResource *>(target_)->record;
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
        const auto *bytes = static_cast<const uint8_t *>(lock.cpu);
        for (uint32_t y = 0; y < kSize; y++)
            for (uint32_t x = 0; x < kSize; x++)
                std::memcpy(&pixels[y * kSize + x],
                            bytes + (tiled ? simhw::TiledOffset((kSize * 4 + 255) / 256 * 256, 4, x, y)
                                           : y * pitch + x * 4),
                            4);
        __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, &Device()->cm);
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

    // A D24S8 depth surface over the target, every element at the far
    // plane, bound with LESS and writes.
    void SetUpDepth()
    {
        HANDLE depth = Resource(kFormatD24S8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_ZBUFFER, kSize, kSize);
        ASSERT_NE(depth, nullptr);
        const CilResource &r = static_cast<HwResource *>(depth)->record;
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r.allocRecords[0].handle));
        ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        ASSERT_NE(lock.cpu, nullptr);
        std::memset(lock.cpu, 0xFF, r.allocRecords[0].size);
        __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, &Device()->cm);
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

} // namespace
