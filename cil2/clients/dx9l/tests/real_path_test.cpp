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
#include "driver_fixture.h"
#include "mm/mm.h"
#include "sim/debug_capture.h"
#include "sim/engine_3d.h"
#include "sim/tiling.h"
#include "sim/command_engine.h"

namespace
{

constexpr uint32_t kSize = 64;
constexpr uint32_t kFormatArgb = 21, kFormatD24S8 = 75, kFormatVertexData = 100;
constexpr uint32_t kTriangleList = 4;
// Render states.
constexpr uint32_t kRsZEnableState = 7, kRsZWrite = 14, kRsZFuncState = 23, kRsBlendEnable = 27,
                   kRsSrcBlendState = 19, kRsDestBlendState = 20;
constexpr uint32_t kCmpLess = 2, kCmpAlways = 8;
constexpr uint32_t kRsBlendOpState = 171;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendOpAdd = 1;

struct Vertex {
    float x, y, z, w; // target pixels; the matrix maps them to clip space
};

struct Triangle {
    Vertex v[3];
    float colour[4]; // red, green, blue, alpha
};

// ---- The reference ------------------------------------------------------------------

// Signed distance of (px, py) from the line through a and b.
float EdgeDistance(const Vertex &a, const Vertex &b, float px, float py)
{
    const float ex = b.x - a.x, ey = b.y - a.y;
    return ((px - a.x) * ey - (py - a.y) * ex) / std::sqrt(ex * ex + ey * ey);
}

// Coverage of a pixel centre: 1 inside, 0 outside, -1 within a pixel of an
// edge (where rasterisation rules decide; not compared).
int Coverage(const Triangle &t, float px, float py)
{
    // Inside: on the same side of all three edges, either winding.
    bool positive = true, negative = true;
    float nearest = 1e9f;
    for (uint32_t e = 0; e < 3; e++) {
        const float d = EdgeDistance(t.v[e], t.v[(e + 1) % 3], px, py);
        positive = positive && d > 0;
        negative = negative && d < 0;
        nearest = std::min(nearest, std::fabs(d));
    }
    const bool inside = positive || negative;
    if (nearest <= 1.0f)
        return -1;
    return inside ? 1 : 0;
}

// Depth of the triangle's plane at the pixel centre.
float PlaneDepth(const Triangle &t, float px, float py)
{
    const Vertex &a = t.v[0], &b = t.v[1], &c = t.v[2];
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    const float wb = ((px - a.x) * (c.y - a.y) - (c.x - a.x) * (py - a.y)) / area;
    const float wc = ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / area;
    return a.z + wb * (b.z - a.z) + wc * (c.z - a.z);
}

uint32_t Channel(float f)
{
    return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

uint32_t Argb(const float c[4])
{
    return Channel(c[3]) << 24 | Channel(c[0]) << 16 | Channel(c[1]) << 8 | Channel(c[2]);
}

// What one pass writes: a depth test against 'depth' (LESS when asked) with
// writes, then the colour, blended with source alpha when asked. Pixels near
// an edge are marked unknown (-1) and stay so.
struct Reference {
    std::vector<int64_t> argb = std::vector<int64_t>(kSize * kSize, 0);
    std::vector<float> depth = std::vector<float>(kSize * kSize, 1.0f);
    std::vector<bool> blended = std::vector<bool>(kSize * kSize, false);

    void Draw(const Triangle &t, bool depthLess, bool blend)
    {
        for (uint32_t y = 0; y < kSize; y++) {
            for (uint32_t x = 0; x < kSize; x++) {
                const uint32_t i = y * kSize + x;
                const int c = Coverage(t, x + 0.5f, y + 0.5f);
                if (c == 0)
                    continue;
                if (c < 0 || argb[i] < 0) {
                    argb[i] = -1;
                    continue;
                }
                const float z = PlaneDepth(t, x + 0.5f, y + 0.5f);
                if (depthLess) {
                    if (!(z < depth[i]))
                        continue;
                    depth[i] = z;
                }
                if (!blend) {
                    argb[i] = Argb(t.colour);
                    continue;
                }
                const float a = t.colour[3];
                const uint32_t d = uint32_t(argb[i]);
                float out[4];
                for (uint32_t k = 0; k < 3; k++)
                    out[k] = t.colour[k] * a + float(d >> (16 - 8 * k) & 0xFF) / 255.0f * (1 - a);
                out[3] = a * a + float(d >> 24) / 255.0f * (1 - a);
                argb[i] = Argb(out);
                blended[i] = true;
            }
        }
    }
};

// ---- The fixture ----------------------------------------------------------------------

class RealPathTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(OpenAndCreate(), S_OK);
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
        D3DDDIARG_CREATERESOURCE create = {};
        create.Format = format;
        create.Pool = pool;
        create.pSurfList = &surface;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = flags;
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

        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}}; // FLOAT4 POSITION
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, elements), S_OK);
        decls_.push_back(decl.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);

        const std::vector<ULONG> vs = D3D9Asm("vs_2_0")("dcl 0, v0")("dp4 oPos.x, v0, c0")("dp4 oPos.y, v0, c1")(
                                          "dp4 oPos.z, v0, c2")("dp4 oPos.w, v0, c3")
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

        // Target pixels to clip space: x / 32 - 1, 1 - y / 32, z, w.
        const float matrix[16] = {2.0f / kSize, 0, 0, -1, 0, -2.0f / kSize, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        const D3DDDIARG_SETVERTEXSHADERCONST constants = {0, 4};
        ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &constants, matrix), S_OK);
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

    // Every pixel the reference knows equals it (blended pixels within one
    // step of each channel); a few of each kind are there.
    static void ExpectMatches(const std::vector<uint32_t> &pixels, const Reference &ref, uint32_t minimumKnown)
    {
        uint32_t known = 0, mismatches = 0;
        for (uint32_t i = 0; i < kSize * kSize; i++) {
            if (ref.argb[i] < 0)
                continue;
            known++;
            const uint32_t want = uint32_t(ref.argb[i]), got = pixels[i];
            bool same = want == got;
            if (!same && ref.blended[i]) {
                same = true;
                for (uint32_t k = 0; k < 32; k += 8)
                    same = same && std::abs(int(want >> k & 0xFF) - int(got >> k & 0xFF)) <= 1;
            }
            if (!same && mismatches++ < 8)
                ADD_FAILURE() << "pixel " << i % kSize << "," << i / kSize << ": 0x" << std::hex << got
                              << ", expected 0x" << want;
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_GE(known, minimumKnown);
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

const Triangle kGreenTriangle = {{{8.25f, 8.25f, 0.5f, 1}, {56.25f, 12.25f, 0.5f, 1}, {20.25f, 56.25f, 0.5f, 1}},
                                 {0, 1, 0, 1}};

TEST_F(RealPathTest, OneTriangleLandsInTheTarget)
{
    SetUpPipeline();
    LoadVertices({kGreenTriangle});
    DrawTriangle(kGreenTriangle, 0);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 1u);
    Reference ref;
    ref.Draw(kGreenTriangle, false, false);
    ExpectMatches(pixels, ref, 3000);
    EXPECT_GT(std::count(ref.argb.begin(), ref.argb.end(), int64_t(0xFF00FF00)), 600);
}

// A draw that starts a new command buffer after a submission still lands:
// the buffer carries the target's state again.
TEST_F(RealPathTest, ADrawInTheNextBufferLandsToo)
{
    const Triangle red = {{{40.25f, 34.25f, 0.5f, 1}, {62.25f, 40.25f, 0.5f, 1}, {44.25f, 62.25f, 0.5f, 1}},
                          {1, 0, 0, 1}};
    SetUpPipeline();
    LoadVertices({kGreenTriangle, red});
    DrawTriangle(kGreenTriangle, 0);
    ReadTarget();
    DrawTriangle(red, 1);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 2u);
    Reference ref;
    ref.Draw(kGreenTriangle, false, false);
    ref.Draw(red, false, false);
    ExpectMatches(pixels, ref, 3000);
    EXPECT_GT(std::count(ref.argb.begin(), ref.argb.end(), int64_t(0xFFFF0000)), 100);
}

// The near red triangle first, then the far green one over it: LESS keeps
// red where they overlap. Then a half-transparent blue one blends over both.
TEST_F(RealPathTest, DepthLessKeepsTheNearTriangleAndABlendedOneMixes)
{
    const Triangle nearRed = {{{6.25f, 10.25f, 0.25f, 1}, {44.25f, 6.25f, 0.25f, 1}, {14.25f, 50.25f, 0.25f, 1}},
                              {1, 0, 0, 1}};
    const Triangle farGreen = {{{20.25f, 14.25f, 0.75f, 1}, {60.25f, 30.25f, 0.75f, 1}, {24.25f, 60.25f, 0.75f, 1}},
                               {0, 1, 0, 1}};
    const Triangle blue = {{{2.25f, 40.25f, 0.1f, 1}, {40.25f, 26.25f, 0.1f, 1}, {48.25f, 62.25f, 0.1f, 1}},
                           {0, 0, 1, 0.5f}};
    SetUpPipeline();
    SetUpDepth();
    LoadVertices({nearRed, farGreen, blue});
    DrawTriangle(nearRed, 0);
    DrawTriangle(farGreen, 1);
    SetState(kRsBlendEnable, 1);
    SetState(kRsSrcBlendState, kBlendSrcAlpha);
    SetState(kRsDestBlendState, kBlendInvSrcAlpha);
    SetState(kRsBlendOpState, kBlendOpAdd);
    DrawTriangle(blue, 2);
    const std::vector<uint32_t> pixels = ReadTarget();
    ASSERT_EQ(engine_->ThreeD().Draws().size(), 3u);

    Reference ref;
    ref.Draw(nearRed, true, false);
    ref.Draw(farGreen, true, false);
    ref.Draw(blue, true, true);
    ExpectMatches(pixels, ref, 3000);
    // Each kind of pixel is there: red kept in the overlap, green, blended.
    uint32_t red = 0, green = 0, mixed = 0;
    for (uint32_t i = 0; i < kSize * kSize; i++) {
        red += ref.argb[i] == 0xFFFF0000 && Coverage(farGreen, i % kSize + 0.5f, i / kSize + 0.5f) == 1;
        green += ref.argb[i] == 0xFF00FF00;
        mixed += ref.blended[i] && ref.argb[i] >= 0;
    }
    EXPECT_GT(red, 50u);
    EXPECT_GT(green, 150u);
    EXPECT_GT(mixed, 200u);
}

} // namespace
