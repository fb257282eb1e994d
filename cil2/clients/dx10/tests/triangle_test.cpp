// Triangles drawn through the test runtime, qxd3d10, qxkmd and the simulated
// engine, read back through a staging copy and compared with a reference
// the test rasterises under Direct3D 10's rules: pixel centres at .5, the
// top-left rule on vertices snapped to 1/256 pixel, perspective-correct
// interpolation and UNORM conversion to nearest.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <sys/mman.h>

#include "compiler/frontend/asm/sm4_asm.h"
#include "copy/copy.h"
#include "d3d10_fixture.h"
#include "d3d10_triangle_reference.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"
#include "device/debug_channel.h"
#include "device/hw_device10.h"
#include "device/present.h"
#include "device/queries.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/views.h"
#include "ddi/tex1d_substitution.h"
#include "mm/mm.h"
#include "shader/shader.h"
#include "shaders/shader_objects.h"
#include "util/hash_table.h"
#include "sim/display_controller.h"
#include "state/emit_tail.h"
#include "state/validate.h"

namespace
{

using namespace d3d10_triangle;

// ---- The fixture --------------------------------------------------------------------------

D3D11DDIARG_CREATERESOURCE TriResourceArgs(const D3D10DDI_MIPINFO *mip, UINT dimension, UINT usage, UINT bind,
                                           UINT cpu, DXGI_FORMAT format, const D3D10_DDIARG_SUBRESOURCE_UP *initial)
{
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = mip;
    a.pInitialDataUP = initial;
    a.ResourceDimension = dimension;
    a.Usage = usage, a.BindFlags = bind, a.MapFlags = cpu;
    a.Format = format;
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    return a;
}

class TriangleTest : public D3D10Test
{
  protected:
    void SetUp() override
    {
        D3D10Test::SetUp();
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(Interface(), &result);
        ASSERT_EQ(result, S_OK);
        engine_ = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    }
    void TearDown() override
    {
        for (auto it = releases_.rbegin(); it != releases_.rend(); ++it)
            (*it)();
        for (int r : resources_)
            runtime_->DestroyResource(r);
        if (device_ >= 0)
            runtime_->DestroyDevice(device_);
        D3D10Test::TearDown();
    }
    virtual UINT Interface() const { return 0xB000A; }
    simd3d10::RuntimeDeviceRecord &R() { return runtime_->Device(device_); }
    D3D10DDI_HDEVICE H() { return R().Handle(); }
    void *Block(size_t bytes)
    {
        return blocks_.emplace_back(bytes, uint8_t(0)).data();
    }

    int Resource(const D3D11DDIARG_CREATERESOURCE &a)
    {
        const int r = runtime_->CreateResource(device_, a);
        EXPECT_GE(r, 0);
        if (r >= 0)
            resources_.push_back(r);
        return r;
    }
    int Buffer(const void *data, uint32_t bytes, UINT bind)
    {
        const D3D10DDI_MIPINFO mip = {bytes, 1, 1, bytes, 1, 1};
        const D3D10_DDIARG_SUBRESOURCE_UP initial = {data, bytes, 0};
        return Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_BUFFER, 0, bind, 0, 0, data ? &initial : nullptr));
    }
    D3D10DDI_HSHADER Shader(bool vertex, const std::vector<ULONG> &tokens)
    {
        void *p = Block(R().funcs.pfnCalcPrivateShaderSize(H(), tokens.data(), nullptr));
        uint32_t token = 0;
        if (vertex)
            R().funcs.pfnCreateVertexShader(H(), tokens.data(), {p}, {&token}, nullptr);
        else
            R().funcs.pfnCreatePixelShader(H(), tokens.data(), {p}, {&token}, nullptr);
        releases_.push_back([this, p] { R().funcs.pfnDestroyShader(H(), {p}); });
        return {p};
    }

    // Binds render targets and a depth view through the form of the entry
    // the device's table holds: below the 11 interface the 10 form, whose
    // callee takes fewer arguments off the stack.
    void SetTargets(const D3D10DDI_HRENDERTARGETVIEW *views, UINT count, D3D10DDI_HDEPTHSTENCILVIEW depth)
    {
        if (R().interfaceVersion >= 0xB0000) {
            R().funcs.pfnSetRenderTargets(H(), views, count, 0, depth, nullptr, nullptr, count, 0, count, 0);
            return;
        }
        decltype(D3D10DDI_DEVICEFUNCS::pfnSetRenderTargets) form10 = nullptr;
        static_assert(sizeof form10 == sizeof R().funcs.pfnSetRenderTargets);
        std::memcpy(&form10, &R().funcs.pfnSetRenderTargets, sizeof form10);
        form10(H(), views, count, 0, depth);
    }

    // A kTriSide square depth-stencil target (format 45) and its view, bound
    // with the pipeline's render target; destroyed at the end when asked.
    void *BindDepthStencilView(bool released = true)
    {
        auto &f = R().funcs;
        const D3D10DDI_MIPINFO mip = {kTriSide, kTriSide, 1, kTriSide, kTriSide, 1};
        const int depth = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x40, 0, 45, nullptr));
        EXPECT_GE(depth, 0);
        if (depth < 0)
            return nullptr;
        D3D11DDIARG_CREATEDEPTHSTENCILVIEW dsv = {};
        dsv.hDrvResource = runtime_->ResourceHandle(depth);
        dsv.Format = 45;
        dsv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        dsv.Tex2D = {0, 0, 1};
        const auto *dsvArgs = reinterpret_cast<const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *>(&dsv);
        void *dsView = Block(f.pfnCalcPrivateDepthStencilViewSize(H(), dsvArgs));
        uint32_t token = 0;
        f.pfnCreateDepthStencilView(H(), dsvArgs, {dsView}, {&token});
        if (released)
            releases_.push_back([this, dsView] { R().funcs.pfnDestroyDepthStencilView(H(), {dsView}); });
        const D3D10DDI_HRENDERTARGETVIEW views[1] = {view_};
        SetTargets(views, 1, {dsView});
        return dsView;
    }

    // The target, its view and its staging copy; the pipeline's default
    // states, one viewport, the pass-through shaders and the layout.
    // A target of another size, format or binding draws into its top-left
    // kTriSide square (the viewport) when asked.
    void BindPipeline(uint32_t width = kTriSide, uint32_t height = kTriSide,
                      DXGI_FORMAT format = DXGI_FORMAT(28), UINT extraBind = 0,
                      uint32_t viewportSide = kTriSide)
    {
        const D3D10DDI_MIPINFO mip = {width, height, 1, width, height, 1};
        target_ = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x20 | 0x08 | extraBind, 0,
                                           format, nullptr));
        staging_ = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, format, nullptr));
        ASSERT_GE(target_, 0);
        ASSERT_GE(staging_, 0);
        auto &f = R().funcs;
        D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
        rtv.hDrvResource = runtime_->ResourceHandle(target_);
        rtv.Format = format;
        rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        rtv.Tex2D = {0, 0, 1};
        void *view = Block(f.pfnCalcPrivateRenderTargetViewSize(H(), &rtv));
        uint32_t token = 0;
        f.pfnCreateRenderTargetView(H(), &rtv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyRenderTargetView(H(), {view}); });
        view_ = {view};

        static const D3D10DDIARG_INPUT_ELEMENT_DESC elements[2] = {{0, 0, 2, 0, 0, 0}, {0, 16, 2, 0, 0, 1}};
        const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {elements, 2};
        void *layout = Block(f.pfnCalcPrivateElementLayoutSize(H(), &layoutArgs));
        f.pfnCreateElementLayout(H(), &layoutArgs, {layout}, {&token});
        releases_.push_back([this, layout] { R().funcs.pfnDestroyElementLayout(H(), {layout}); });

        vs_ = Shader(true, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_input v1.xyzw")(
                               "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")("mov o0.xyzw, v0.xyzw")(
                               "mov o1.xyzw, v1.xyzw")("ret")
                               .end());
        ps_ = Shader(false, Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")(
                                "mov o0.xyzw, v1.xyzw")("ret")
                                .end());
        f.pfnIaSetInputLayout(H(), {layout});
        f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
        f.pfnVsSetShader(H(), vs_);
        f.pfnPsSetShader(H(), ps_);
        const D3D10DDI_HRENDERTARGETVIEW views[1] = {view_};
        SetTargets(views, 1, {nullptr});
        const D3D10_DDI_VIEWPORT viewport = {0, 0, float(viewportSide), float(viewportSide), 0, 1};
        f.pfnSetViewports(H(), 1, 0, &viewport);
        ASSERT_TRUE(runtime_->Errors().empty());
    }

    void SetVertices(const TriVertex *v, uint32_t count)
    {
        const int vb = Buffer(v, count * sizeof(TriVertex), 0x01);
        ASSERT_GE(vb, 0);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(vb)};
        const UINT strides[1] = {sizeof(TriVertex)}, offsets[1] = {0};
        R().funcs.pfnIaSetVertexBuffers(H(), 0, 1, buffers, strides, offsets);
    }

    // The target's contents before the draw, one colour.
    void Fill(const uint8_t colour[4])
    {
        std::vector<uint8_t> image(kTriSide * kTriSide * 4);
        for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
            std::memcpy(&image[4 * i], colour, 4);
        R().funcs.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(target_), 0, nullptr, image.data(),
                                                 kTriSide * 4, 0);
    }

    // The target read through its staging copy, RGBA bytes.
    std::vector<uint8_t> ReadTarget(uint32_t width = kTriSide, uint32_t height = kTriSide)
    {
        auto &f = R().funcs;
        f.pfnResourceCopy(H(), runtime_->ResourceHandle(staging_), runtime_->ResourceHandle(target_));
        D3D10DDI_MAPPED_SUBRESOURCE m = {};
        f.pfnResourceMap(H(), runtime_->ResourceHandle(staging_), 0, D3D10_DDI_MAP_READ, 0, &m);
        std::vector<uint8_t> image(width * height * 4);
        if (m.pData)
            for (uint32_t y = 0; y < height; y++)
                std::memcpy(&image[y * width * 4], static_cast<uint8_t *>(m.pData) + y * m.RowPitch,
                            width * 4);
        f.pfnResourceUnmap(H(), runtime_->ResourceHandle(staging_), 0);
        EXPECT_NE(m.pData, nullptr);
        return image;
    }

    // The kernel took every batch, the engine drew without a fault.
    void ExpectCleanRun()
    {
        R().funcs.pfnFlush(H());
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
            EXPECT_EQ(b.result, S_OK) << LastKernelRefusal();
        runtime_->Kernel().ClearBuffers();
        EXPECT_TRUE(WaitIdle());
        EXPECT_TRUE(engine_->Faults().empty()) << (engine_->Faults().empty() ? "" : engine_->Faults()[0].reason);
        EXPECT_TRUE(runtime_->Errors().empty());
    }
    static std::string LastKernelRefusal()
    {
        std::string last;
        for (const sim::debug::Line &line : sim::debug::Lines())
            if (line.text.find("refused") != std::string::npos)
                last = line.text;
        return last;
    }

    // Compares the image with the reference over the clear colour: a
    // covered pixel within one step per channel, every other pixel exact.
    void ExpectMatches(const std::vector<uint8_t> &image, const std::vector<RefPixel> &ref,
                       const uint8_t background[4])
    {
        uint32_t covered = 0, wrong = 0;
        std::string first;
        for (uint32_t i = 0; i < kTriSide * kTriSide; i++) {
            uint8_t want[4];
            for (int c = 0; c < 4; c++)
                want[c] = ref[i].covered ? Unorm8(ref[i].colour[c]) : background[c];
            covered += ref[i].covered;
            bool ok = true;
            for (int c = 0; c < 4; c++)
                ok = ok && std::abs(int(image[4 * i + c]) - int(want[c])) <= (ref[i].covered ? 1 : 0);
            if (!ok && wrong++ == 0)
                first = "pixel (" + std::to_string(i % kTriSide) + ", " + std::to_string(i / kTriSide) + "): " +
                        std::to_string(image[4 * i]) + " " + std::to_string(image[4 * i + 1]) + " " +
                        std::to_string(image[4 * i + 2]) + " " + std::to_string(image[4 * i + 3]) + ", want " +
                        std::to_string(want[0]) + " " + std::to_string(want[1]) + " " + std::to_string(want[2]) +
                        " " + std::to_string(want[3]);
        }
        EXPECT_GT(covered, 0u);
        EXPECT_EQ(wrong, 0u) << first;
    }

    int device_ = -1;
    simhw::CommandEngine *engine_ = nullptr;
    int target_ = -1, staging_ = -1;
    D3D10DDI_HRENDERTARGETVIEW view_ = {};
    D3D10DDI_HSHADER vs_ = {}, ps_ = {};
    std::vector<int> resources_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<std::function<void()>> releases_;
};

struct TriangleCase {
    const char *name;
    TriVertex v[3];
};

void PrintTo(const TriangleCase &c, std::ostream *os)
{
    *os << c.name;
}

class FirstTriangle : public TriangleTest, public ::testing::WithParamInterface<TriangleCase>
{
};

TEST_P(FirstTriangle, DrawsThePixelsDirect3D10Rasterises)
{
    const TriangleCase &c = GetParam();
    BindPipeline();
    SetVertices(c.v, 3);
    const uint8_t background[4] = {0, 0, 51, 255};
    Fill(background);
    R().funcs.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_TRUE(engine_->ThreeD().Draws().back().drawn);
    ExpectMatches(ReadTarget(), ReferenceTriangle(c.v, kTriSide), background);
}

// A target cleared through its view keeps the clear colour where the
// triangle does not reach: the draw takes the stored clear value first.
TEST_F(TriangleTest, AClearedTargetKeepsItsColourAroundTheTriangle)
{
    BindPipeline();
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 1, 0, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {1, 1, 0, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {1, 1, 0, 1}}};
    SetVertices(v, 3);
    float clear[4] = {0.2f, 0.4f, 0.8f, 1.0f};
    R().funcs.pfnClearRenderTargetView(H(), view_, clear);
    R().funcs.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    const uint8_t background[4] = {Unorm8(0.2f), Unorm8(0.4f), Unorm8(0.8f), 255};
    ExpectMatches(ReadTarget(), ReferenceTriangle(v, kTriSide), background);
}

// A constant-buffer slot the code reads with nothing bound reads the
// device's zero buffer, one element (range 0): every position is 0, so the
// triangle covers nothing.
TEST_F(TriangleTest, AnUnboundConstantBufferReadsZeros)
{
    BindPipeline();
    auto &f = R().funcs;
    const D3D10DDI_HSHADER vs =
        Shader(true, Sm4Asm("vs_4_0")("dcl_constantbuffer cb0[4], immediateIndexed")("dcl_input v0.xyzw")(
                         "dcl_input v1.xyzw")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
                         "dp4 o0.x, v0.xyzw, cb0[0].xyzw")("dp4 o0.y, v0.xyzw, cb0[1].xyzw")(
                         "dp4 o0.z, v0.xyzw, cb0[2].xyzw")("dp4 o0.w, v0.xyzw, cb0[3].xyzw")("mov o1.xyzw, v1.xyzw")(
                         "ret")
                         .end());
    f.pfnVsSetShader(H(), vs);
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 1, 1, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {1, 1, 1, 1}}};
    SetVertices(v, 3);
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(10, 100)) & 0xFFFF, 0u) << "range 0";
    EXPECT_NE(engine_->EngineRegister(simhw::EngineAddress(10, 128)), 0u) << "the zero buffer's address";
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_EQ(engine_->ThreeD().Draws().back().pixelsWritten, 0u);
}

// A vertex shader reading a constant buffer of 40 elements through an index
// taken from an R32_UINT input: the colour is the element the index names;
// the buffer sits whole in the constant file, three pages 256 bytes apart
// with range 39.
TEST_F(TriangleTest, AnIndexedConstantBufferReadTakesTheNamedElement)
{
    BindPipeline();
    auto &f = R().funcs;
    uint32_t token = 0;
    // The second element read as R32_UINT: the index.
    static const D3D10DDIARG_INPUT_ELEMENT_DESC layoutElements[2] = {{0, 0, 2, 0, 0, 0}, {0, 16, 42, 0, 0, 1}};
    const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {layoutElements, 2};
    void *layout = Block(f.pfnCalcPrivateElementLayoutSize(H(), &layoutArgs));
    f.pfnCreateElementLayout(H(), &layoutArgs, {layout}, {&token});
    releases_.push_back([this, layout] { R().funcs.pfnDestroyElementLayout(H(), {layout}); });
    f.pfnIaSetInputLayout(H(), {layout});
    const uint8_t background[4] = {0, 0, 0, 255};
    for (const uint32_t count : {40u}) {
        std::vector<float> elements(4 * count);
        for (uint32_t i = 0; i < count; i++) {
            elements[4 * i] = float(i) / float(count), elements[4 * i + 1] = 1 - float(i) / float(count);
            elements[4 * i + 2] = 0.5f, elements[4 * i + 3] = 1;
        }
        const int cb = Buffer(elements.data(), 16 * count, 0x04);
        ASSERT_GE(cb, 0);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(cb)};
        f.pfnVsSetConstantBuffers(H(), 0, 1, buffers);
        const std::string declaration = "dcl_constantbuffer cb0[" + std::to_string(count) + "], dynamicIndexed";
        const D3D10DDI_HSHADER vs =
            Shader(true, Sm4Asm("vs_4_0")(declaration.c_str())("dcl_input v0.xyzw")("dcl_input v1.x")(
                             "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")("dcl_temps 1")(
                             "mov o0.xyzw, v0.xyzw")("mov r0.x, v1.x")("mov o1.xyzw, cb0[r0.x + 0].xyzw")("ret")
                             .end());
        f.pfnVsSetShader(H(), vs);
        for (const uint32_t index : {count - 5, 3u}) {
            SCOPED_TRACE(std::to_string(count) + " elements, index " + std::to_string(index));
            TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {}}, {{0.0f, 0.5f, 0.5f, 1}, {}}, {{0.5f, -0.5f, 0.5f, 1}, {}}};
            for (TriVertex &vertex : v)
                std::memcpy(&vertex.colour[0], &index, 4);
            SetVertices(v, 3);
            Fill(background);
            f.pfnDraw(H(), 3, 0);
            ExpectCleanRun();
            const uint32_t base = engine_->EngineRegister(simhw::EngineAddress(10, 128));
            EXPECT_NE(base, 0u);
            EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(10, 129)), base + 256);
            EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(10, 130)), base + 512);
            EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(10, 100)) & 0xFFFF, count - 1);
            for (TriVertex &vertex : v)
                std::memcpy(vertex.colour, &elements[4 * index], 16);
            ExpectMatches(ReadTarget(), ReferenceTriangle(v, kTriSide), background);
        }
    }
}

// Constant buffers smaller than a 256-byte page, default and dynamic, read
// by both stages through pages of the constant file: the kernel accepts
// the draw (each page lies inside the buffer's memory), the triangle takes
// the sum of both reads, and the range and the mapped size stay the
// buffer's own.
TEST_F(TriangleTest, ConstantBuffersSmallerThanAPageDrawThroughTheKernel)
{
    BindPipeline();
    auto &f = R().funcs;
    const uint8_t background[4] = {0, 0, 0, 255};
    const float colour[4] = {0.125f, 0.25f, 0.375f, 0.5f};
    struct Case {
        const char *name;
        uint32_t bytes;
        bool dynamic;
    } cases[] = {{"16 bytes", 16, false}, {"48 bytes", 48, false}, {"16 bytes dynamic", 16, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> elements(c.bytes / 4, 1.0f);
        std::memcpy(elements.data(), colour, 16);
        int cb;
        if (c.dynamic) {
            const D3D10DDI_MIPINFO mip = {c.bytes, 1, 1, c.bytes, 1, 1};
            D3D11DDIARG_CREATERESOURCE a = TriResourceArgs(&mip, D3D10DDIRESOURCE_BUFFER, 2, 0x04, 2, 0, nullptr);
            cb = Resource(a);
            ASSERT_GE(cb, 0);
            D3D10DDI_MAPPED_SUBRESOURCE m = {};
            f.pfnResourceMap(H(), runtime_->ResourceHandle(cb), 0, D3D10_DDI_MAP_WRITE_DISCARD, 0, &m);
            ASSERT_NE(m.pData, nullptr);
            EXPECT_EQ(m.RowPitch, c.bytes);
            std::memcpy(m.pData, elements.data(), c.bytes);
            f.pfnResourceUnmap(H(), runtime_->ResourceHandle(cb), 0);
        } else {
            cb = Buffer(elements.data(), c.bytes, 0x04);
        }
        ASSERT_GE(cb, 0);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(cb)};
        f.pfnPsSetConstantBuffers(H(), 0, 1, buffers);
        f.pfnVsSetConstantBuffers(H(), 0, 1, buffers);
        const std::string declaration = "dcl_constantbuffer cb0[" + std::to_string(c.bytes / 16) + "], ";
        const D3D10DDI_HSHADER vs =
            Shader(true, Sm4Asm("vs_4_0")((declaration + "immediateIndexed").c_str())("dcl_input v0.xyzw")(
                             "dcl_input v1.xyzw")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
                             "mov o0.xyzw, v0.xyzw")("add o1.xyzw, v1.xyzw, cb0[0].xyzw")("ret")
                             .end());
        const D3D10DDI_HSHADER ps =
            Shader(false, Sm4Asm("ps_4_0")((declaration + "immediateIndexed").c_str())("dcl_input_ps linear v1.xyzw")(
                              "dcl_output o0.xyzw")("add o0.xyzw, v1.xyzw, cb0[0].xyzw")("ret")
                              .end());
        f.pfnVsSetShader(H(), vs);
        f.pfnPsSetShader(H(), ps);
        TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {}}, {{0.0f, 0.5f, 0.5f, 1}, {}}, {{0.5f, -0.5f, 0.5f, 1}, {}}};
        SetVertices(v, 3);
        Fill(background);
        f.pfnDraw(H(), 3, 0);
        ExpectCleanRun();
        ASSERT_FALSE(engine_->ThreeD().Draws().empty());
        EXPECT_TRUE(engine_->ThreeD().Draws().back().drawn);
        EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(13, 32)) & 0xFFFF, c.bytes / 16 - 1)
            << "the pixel stage's range is the buffer's own";
        for (TriVertex &vertex : v)
            for (int k = 0; k < 4; k++)
                vertex.colour[k] = 2 * colour[k];
        ExpectMatches(ReadTarget(), ReferenceTriangle(v, kTriSide), background);
    }
}

// An internal pass between two draws (here the clear of another depth
// surface, which leaves that surface in the engine's depth registers) is
// followed by the draw's whole state again: the second draw tests against
// its own depth surface, still 1, not the other one's 0.
TEST_F(TriangleTest, ADrawAfterAnotherSurfacesClearTestsItsOwnDepth)
{
    BindPipeline();
    auto &f = R().funcs;
    // The tested triangle, then a small one in the corner drawn first.
    const TriVertex v[6] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 1, 0, 1}}, {{0.0f, 0.5f, 0.5f, 1}, {1, 1, 0, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {1, 1, 0, 1}}, {{-1.0f, 0.7f, 0.5f, 1}, {0, 1, 1, 1}},
                            {{-0.7f, 1.0f, 0.5f, 1}, {0, 1, 1, 1}}, {{-0.7f, 0.7f, 0.5f, 1}, {0, 1, 1, 1}}};
    SetVertices(v, 6);
    void *own = BindDepthStencilView();
    ASSERT_NE(own, nullptr);
    uint32_t token = 0;
    D3D10_DDI_DEPTH_STENCIL_DESC ds = {};
    ds.DepthEnable = 1, ds.DepthWriteMask = 0, ds.DepthFunc = 2; // LESS, no writes
    void *dsState = Block(f.pfnCalcPrivateDepthStencilStateSize(H(), &ds));
    f.pfnCreateDepthStencilState(H(), &ds, {dsState}, {&token});
    releases_.push_back([this, dsState] { R().funcs.pfnDestroyDepthStencilState(H(), {dsState}); });
    f.pfnSetDepthStencilState(H(), {dsState}, 0);
    f.pfnClearDepthStencilView(H(), {own}, D3D10_DDI_CLEAR_DEPTH, 1.0f, 0);
    // Another depth surface, never bound.
    const D3D10DDI_MIPINFO mip = {kTriSide, kTriSide, 1, kTriSide, kTriSide, 1};
    const int other = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x40, 0, 45, nullptr));
    ASSERT_GE(other, 0);
    D3D11DDIARG_CREATEDEPTHSTENCILVIEW dsv = {};
    dsv.hDrvResource = runtime_->ResourceHandle(other);
    dsv.Format = 45;
    dsv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    dsv.Tex2D = {0, 0, 1};
    const auto *dsvArgs = reinterpret_cast<const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *>(&dsv);
    void *otherView = Block(f.pfnCalcPrivateDepthStencilViewSize(H(), dsvArgs));
    f.pfnCreateDepthStencilView(H(), dsvArgs, {otherView}, {&token});
    releases_.push_back([this, otherView] { R().funcs.pfnDestroyDepthStencilView(H(), {otherView}); });
    const uint8_t background[4] = {0, 0, 51, 255};
    Fill(background);
    ExpectCleanRun();
    // In one command buffer: a draw, the other surface's clear to 0, the
    // tested draw.
    f.pfnDraw(H(), 3, 3);
    f.pfnClearDepthStencilView(H(), {otherView}, D3D10_DDI_CLEAR_DEPTH, 0.0f, 0);
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    const TriVertex tested[3] = {v[0], v[1], v[2]}, corner[3] = {v[3], v[4], v[5]};
    std::vector<RefPixel> ref = ReferenceTriangle(tested, kTriSide);
    const std::vector<RefPixel> first = ReferenceTriangle(corner, kTriSide);
    for (uint32_t i = 0; i < ref.size(); i++)
        if (first[i].covered)
            ref[i] = first[i];
    ExpectMatches(ReadTarget(), ref, background);
}

// A geometry shader switches the stage on once (its on block, written when
// the stage changes, not at every draw); the engine records such a draw
// without drawing it. Unbound again, the stage goes off once and the next
// draw is drawn.
TEST_F(TriangleTest, TheGeometryStageSwitchesOnceEachWay)
{
    BindPipeline();
    auto &f = R().funcs;
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {0, 1, 0, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
    SetVertices(v, 3);
    const std::vector<ULONG> tokens =
        Sm4Asm("gs_4_0")("dcl_input v[3][0].xyzw")("dcl_input v[3][1].xyzw")("dcl_inputprimitive triangle")(
            "dcl_outputtopology trianglestrip")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
            "dcl_maxout 3")("mov o0.xyzw, v[0][0].xyzw")("mov o1.xyzw, v[0][1].xyzw")("emit")(
            "mov o0.xyzw, v[1][0].xyzw")("mov o1.xyzw, v[1][1].xyzw")("emit")("mov o0.xyzw, v[2][0].xyzw")(
            "mov o1.xyzw, v[2][1].xyzw")("emit")("ret")
            .end();
    void *gs = Block(f.pfnCalcPrivateShaderSize(H(), tokens.data(), nullptr));
    uint32_t token = 0;
    f.pfnCreateGeometryShader(H(), tokens.data(), {gs}, {&token}, nullptr);
    releases_.push_back([this, gs] { R().funcs.pfnDestroyShader(H(), {gs}); });
    ASSERT_TRUE(runtime_->Errors().empty());
    const uint32_t on = 0x25002915; // masked 10:69
    auto draws = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; i++)
            f.pfnDraw(H(), 3, 0);
        f.pfnFlush(H());
        std::vector<uint32_t> words;
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers()) {
            EXPECT_EQ(b.result, S_OK) << LastKernelRefusal();
            words.insert(words.end(), b.command.begin(), b.command.end());
        }
        runtime_->Kernel().ClearBuffers();
        EXPECT_TRUE(WaitIdle());
        std::vector<uint32_t> values; // the stage bit of each write of 10:69
        for (size_t k = 0; k + 2 < words.size(); k++)
            if (words[k] == on && words[k + 2] == 0x80000000u)
                values.push_back(words[k + 1] >> 31);
        return values;
    };
    draws(1);
    f.pfnGsSetShader(H(), {gs});
    EXPECT_EQ(draws(2), std::vector<uint32_t>{1u}) << "on once";
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_FALSE(engine_->ThreeD().Draws().back().drawn);
    f.pfnGsSetShader(H(), {nullptr});
    EXPECT_EQ(draws(2), std::vector<uint32_t>{0u}) << "off once";
    EXPECT_TRUE(engine_->ThreeD().Draws().back().drawn);
    EXPECT_TRUE(engine_->Faults().empty());
}

// A geometry shader that makes a triangle of each input point, reading a
// texture at an explicit level for its colour: the draw of three points
// writes the stage's on block and the shader's sampler into the geometry
// sampler registers (14:192 + 4k), and the kernel takes the buffer with
// the stage's texture. The engine does not run geometry programs: it
// records the draw (three points, not drawn).
TEST_F(TriangleTest, AGeometryShaderExpandingPointsBindsItsSamplerAndTexture)
{
    BindPipeline();
    auto &f = R().funcs;
    uint32_t token = 0;
    const uint8_t texel[4] = {90, 90, 90, 90};
    std::vector<uint8_t> texels(8 * 8 * 4);
    for (uint32_t i = 0; i < 64; i++)
        std::memcpy(&texels[4 * i], texel, 4);
    const D3D10DDI_MIPINFO mip = {8, 8, 1, 8, 8, 1};
    const D3D10_DDIARG_SUBRESOURCE_UP initial = {texels.data(), 8 * 4, 0};
    const int texture = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, 28, &initial));
    ASSERT_GE(texture, 0);
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    srv.hDrvResource = runtime_->ResourceHandle(texture);
    srv.Format = 28;
    srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    srv.Tex2D = {0, 0, 1, 1};
    void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
    f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
    releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
    D3D10_DDI_SAMPLER_DESC sd = {};
    sd.Filter = 0x15;
    sd.AddressU = 1, sd.AddressV = 2, sd.AddressW = 3; // wrap, mirror, clamp
    sd.MaxLOD = 1000;
    void *sampler = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
    f.pfnCreateSampler(H(), &sd, {sampler}, {&token});
    releases_.push_back([this, sampler] { R().funcs.pfnDestroySampler(H(), {sampler}); });
    const std::vector<ULONG> tokens =
        Sm4Asm("gs_4_0")("dcl_sampler s1, mode_default")("dcl_resource_texture2d (float,float,float,float) t1")(
            "dcl_input v[1][0].xyzw")("dcl_input v[1][1].xyzw")("dcl_inputprimitive point")(
            "dcl_outputtopology trianglestrip")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
            "dcl_temps 1")("dcl_maxout 3")("sample_l r0.xyzw, v[0][1].xyxx, t1.xyzw, s1, l(0.0)")(
            "mov o0.xyzw, v[0][0].xyzw")("mov o1.xyzw, r0.xyzw")("emit")(
            "add o0.xyzw, v[0][0].xyzw, l(0.1, 0.0, 0.0, 0.0)")("mov o1.xyzw, r0.xyzw")("emit")(
            "add o0.xyzw, v[0][0].xyzw, l(0.0, 0.1, 0.0, 0.0)")("mov o1.xyzw, r0.xyzw")("emit")("ret")
            .end();
    void *gs = Block(f.pfnCalcPrivateShaderSize(H(), tokens.data(), nullptr));
    f.pfnCreateGeometryShader(H(), tokens.data(), {gs}, {&token}, nullptr);
    releases_.push_back([this, gs] { R().funcs.pfnDestroyShader(H(), {gs}); });
    const D3D10DDI_HSHADERRESOURCEVIEW views[2] = {{nullptr}, {view}};
    f.pfnGsSetShaderResources(H(), 0, 2, views);
    const D3D10DDI_HSAMPLER samplers[2] = {{nullptr}, {sampler}};
    f.pfnGsSetSamplers(H(), 0, 2, samplers);
    f.pfnGsSetShader(H(), {gs});
    f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(1));
    ASSERT_TRUE(runtime_->Errors().empty());
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {0.25f, 0.25f, 0, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {0.75f, 0.75f, 0, 1}}};
    SetVertices(v, 3);
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    auto reg = [this](uint32_t block, uint32_t r) { return engine_->EngineRegister(simhw::EngineAddress(block, r)); };
    EXPECT_EQ(reg(10, 69) >> 31, 1u) << "the geometry stage is on";
    // Sampler 1's word: linear filters, address modes wrap, mirror, clamp.
    const uint32_t s1 = reg(14, 196);
    EXPECT_EQ(s1 >> 4 & 3, 1u);
    EXPECT_EQ(s1 >> 6 & 3, 1u);
    EXPECT_EQ(s1 >> 11 & 0x1FF, 0u | 1u << 3 | 2u << 6);
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    const simhw::DrawRecord &draw = engine_->ThreeD().Draws().back();
    EXPECT_EQ(draw.count, 3u);
    EXPECT_FALSE(draw.drawn);
    f.pfnGsSetShader(H(), {nullptr});
    f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    const D3D10DDI_HSHADERRESOURCEVIEW none[2] = {{nullptr}, {nullptr}};
    f.pfnGsSetShaderResources(H(), 0, 2, none);
    const D3D10DDI_HSAMPLER noSampler[2] = {{nullptr}, {nullptr}};
    f.pfnGsSetSamplers(H(), 0, 2, noSampler);
}

// A pixel shader sampling a bound texture: the draw puts the view's
// descriptor into the texture unit its program reads (unit 0, the
// texture's address and format), its sampler's words into sampler 0's
// registers, and the engine samples it without a fault, drawing every pixel. (The sampled colours are not compared: the texel
// layout of a small tiled texture is the resource code's, checked there.)
TEST_F(TriangleTest, APixelShaderSamplesTheBoundTexture)
{
    BindPipeline();
    auto &f = R().funcs;
    constexpr uint32_t kTexels = 8;
    std::vector<uint8_t> texels(kTexels * kTexels * 4);
    for (uint32_t y = 0; y < kTexels; y++)
        for (uint32_t x = 0; x < kTexels; x++) {
            uint8_t *t = &texels[(y * kTexels + x) * 4];
            t[0] = uint8_t(x * 32), t[1] = uint8_t(y * 32), t[2] = 128, t[3] = 255;
        }
    const D3D10DDI_MIPINFO mip = {kTexels, kTexels, 1, kTexels, kTexels, 1};
    const int texture = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, 28, nullptr));
    ASSERT_GE(texture, 0);
    f.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(texture), 0, nullptr, texels.data(), kTexels * 4, 0);
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    srv.hDrvResource = runtime_->ResourceHandle(texture);
    srv.Format = 28;
    srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    srv.Tex2D = {0, 0, 1, 1};
    void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
    uint32_t token = 0;
    f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
    releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
    D3D10_DDI_SAMPLER_DESC sd = {};
    sd.Filter = 0x15;                            // linear
    sd.AddressU = sd.AddressV = sd.AddressW = 3; // clamp
    sd.MaxLOD = 1000;
    void *sampler = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
    f.pfnCreateSampler(H(), &sd, {sampler}, {&token});
    releases_.push_back([this, sampler] { R().funcs.pfnDestroySampler(H(), {sampler}); });
    const D3D10DDI_HSHADER ps = Shader(
        false, Sm4Asm("ps_4_0")("dcl_sampler s0, mode_default")("dcl_resource_texture2d (float,float,float,float) t0")(
                   "dcl_input_ps linear v1.xy")("dcl_output o0.xyzw")("sample o0.xyzw, v1.xyxx, t0.xyzw, s0")("ret")
                   .end());
    f.pfnPsSetShader(H(), ps);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{view}};
    f.pfnPsSetShaderResources(H(), 0, 1, views);
    const D3D10DDI_HSAMPLER samplers[1] = {{sampler}};
    f.pfnPsSetSamplers(H(), 0, 1, samplers);
    ASSERT_TRUE(runtime_->Errors().empty());
    const TriVertex v[3] = {{{-1, -1, 0.5f, 1}, {0, 1, 0, 0}}, {{3, -1, 0.5f, 1}, {2, 1, 0, 0}},
                            {{-1, 3, 0.5f, 1}, {0, -1, 0, 0}}};
    SetVertices(v, 3);
    R().funcs.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    // The address the kernel patched in, and the format.
    const uint32_t t0 = engine_->EngineRegister(simhw::EngineAddress(17, 20));
    EXPECT_NE(t0 & 0x3FFFF, 0u) << "the texture's address";
    EXPECT_EQ(t0 >> 20 & 0x7F, 28u) << "its format";
    // Sampler 0's word: linear magnification and minification, clamped.
    const uint32_t s0 = engine_->EngineRegister(simhw::EngineAddress(17, 84));
    EXPECT_EQ(s0 >> 4 & 3, 1u);
    EXPECT_EQ(s0 >> 6 & 3, 1u);
    EXPECT_EQ(s0 >> 11 & 7, 2u);
    EXPECT_EQ(s0 >> 14 & 7, 2u);
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_TRUE(engine_->ThreeD().Draws().back().drawn);
    EXPECT_EQ(engine_->ThreeD().Draws().back().pixelsWritten, kTriSide * kTriSide);
    f.pfnPsSetShader(H(), ps_);
    const D3D10DDI_HSHADERRESOURCEVIEW none[1] = {{nullptr}};
    f.pfnPsSetShaderResources(H(), 0, 1, none);
    const D3D10DDI_HSAMPLER noSampler[1] = {{nullptr}};
    f.pfnPsSetSamplers(H(), 0, 1, noSampler);
}

// Two submissions, each drawing with its own pixel shader sampling a bound
// one-colour texture: the second command buffer carries every descriptor,
// sampler and texture reference its draw needs, so the kernel takes both
// and each triangle shows its shader's colour (the second scales it). The
// texels are grey, each channel the same byte, and point-sampled.
// The second shader reads the same slot, or another slot beside it.
class SampledSubmissions : public TriangleTest, public ::testing::WithParamInterface<std::pair<const char *, UINT>>
{
  protected:
    D3D10DDI_HSHADERRESOURCEVIEW Texture(const uint8_t texel[4])
    {
        auto &f = R().funcs;
        constexpr uint32_t kTexels = 8;
        std::vector<uint8_t> texels(kTexels * kTexels * 4);
        for (uint32_t i = 0; i < kTexels * kTexels; i++)
            std::memcpy(&texels[4 * i], texel, 4);
        const D3D10DDI_MIPINFO mip = {kTexels, kTexels, 1, kTexels, kTexels, 1};
        const int texture = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, 28, nullptr));
        EXPECT_GE(texture, 0);
        f.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(texture), 0, nullptr, texels.data(),
                                         kTexels * 4, 0);
        D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
        srv.hDrvResource = runtime_->ResourceHandle(texture);
        srv.Format = 28;
        srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        srv.Tex2D = {0, 0, 1, 1};
        void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
        uint32_t token = 0;
        f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
        return {view};
    }
    D3D10DDI_HSAMPLER Sampler(UINT filter)
    {
        auto &f = R().funcs;
        D3D10_DDI_SAMPLER_DESC sd = {};
        sd.Filter = filter;
        sd.AddressU = sd.AddressV = sd.AddressW = 3; // clamp
        sd.MaxLOD = 1000;
        void *sampler = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
        uint32_t token = 0;
        f.pfnCreateSampler(H(), &sd, {sampler}, {&token});
        releases_.push_back([this, sampler] { R().funcs.pfnDestroySampler(H(), {sampler}); });
        return {sampler};
    }
    // A pixel shader sampling slot 'slot' with sampler 'slot', its colour
    // scaled by (0.5, 0.25, 1, 0.75) when asked.
    D3D10DDI_HSHADER Sampling(UINT slot, bool scaled)
    {
        const std::string s = std::to_string(slot);
        return Shader(false, Sm4Asm("ps_4_0")("dcl_sampler s" + s + ", mode_default")(
                                 "dcl_resource_texture2d (float,float,float,float) t" + s)(
                                 "dcl_input_ps linear v1.xy")("dcl_output o0.xyzw")("dcl_temps 1")(
                                 "sample r0.xyzw, v1.xyxx, t" + s + ".xyzw, s" + s)(
                                 scaled ? "mul o0.xyzw, r0.xyzw, l(0.5, 0.25, 1.0, 0.75)" : "mov o0.xyzw, r0.xyzw")(
                                 "ret")
                                 .end());
    }
};

TEST_P(SampledSubmissions, EachSubmissionCarriesItsShadersTextureReferences)
{
    const UINT second = GetParam().second;
    BindPipeline();
    auto &f = R().funcs;
    const uint8_t background[4] = {0, 0, 51, 255};
    Fill(background);
    ExpectCleanRun();
    const uint8_t texel0[4] = {200, 200, 200, 200}, texel1[4] = {60, 60, 60, 60};
    const D3D10DDI_HSHADERRESOURCEVIEW views[2] = {Texture(texel0), Texture(texel1)};
    const D3D10DDI_HSAMPLER samplers[2] = {Sampler(0), Sampler(0)};
    f.pfnPsSetShaderResources(H(), 0, 2, views);
    f.pfnPsSetSamplers(H(), 0, 2, samplers);
    const D3D10DDI_HSHADER first = Sampling(0, false), other = Sampling(second, true);
    ASSERT_TRUE(runtime_->Errors().empty());

    // Left and right triangles, apart; texture coordinates in the middle.
    const TriVertex left[3] = {{{-0.9f, -0.8f, 0.5f, 1}, {0.5f, 0.5f, 0, 0}},
                               {{-0.5f, 0.8f, 0.5f, 1}, {0.5f, 0.5f, 0, 0}},
                               {{-0.1f, -0.8f, 0.5f, 1}, {0.5f, 0.5f, 0, 0}}};
    const TriVertex right[3] = {{{0.1f, -0.8f, 0.5f, 1}, {0.5f, 0.5f, 0, 0}},
                                {{0.5f, 0.8f, 0.5f, 1}, {0.5f, 0.5f, 0, 0}},
                                {{0.9f, -0.8f, 0.5f, 1}, {0.5f, 0.5f, 0, 0}}};
    f.pfnPsSetShader(H(), first);
    SetVertices(left, 3);
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    f.pfnPsSetShader(H(), other);
    SetVertices(right, 3);
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_TRUE(engine_->ThreeD().Draws().back().drawn);

    // The reference: each triangle's coverage in its shader's colour.
    const uint8_t *texel2 = second == 0 ? texel0 : texel1;
    static constexpr float kScale[4] = {0.5f, 0.25f, 1.0f, 0.75f};
    std::vector<RefPixel> ref = ReferenceTriangle(left, kTriSide);
    const std::vector<RefPixel> refRight = ReferenceTriangle(right, kTriSide);
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++) {
        const bool isRight = refRight[i].covered;
        ref[i].covered = ref[i].covered || isRight;
        for (int c = 0; c < 4; c++)
            ref[i].colour[c] = isRight ? texel2[c] / 255.0f * kScale[c] : texel0[c] / 255.0f;
    }
    ExpectMatches(ReadTarget(), ref, background);
    f.pfnPsSetShader(H(), ps_);
    const D3D10DDI_HSHADERRESOURCEVIEW none[2] = {{nullptr}, {nullptr}};
    f.pfnPsSetShaderResources(H(), 0, 2, none);
    const D3D10DDI_HSAMPLER noSampler[2] = {{nullptr}, {nullptr}};
    f.pfnPsSetSamplers(H(), 0, 2, noSampler);
}

INSTANTIATE_TEST_SUITE_P(Slots, SampledSubmissions,
                         ::testing::Values(std::pair<const char *, UINT>{"sameSlot", 0},
                                           std::pair<const char *, UINT>{"nextSlot", 1}),
                         [](const auto &i) { return std::string(i.param.first); });

// The texture unit's kind follows the dimension the code declares for the
// slot: one two-dimensional texture of one slice, read as declared
// (two-dimensional: kind 2, its array: 6).
class DeclaredDimension : public TriangleTest, public ::testing::WithParamInterface<std::pair<const char *, uint32_t>>
{
};

TEST_P(DeclaredDimension, TheTextureUnitsKindIsTheDeclaredOne)
{
    const auto &[declaration, kind] = GetParam();
    BindPipeline();
    auto &f = R().funcs;
    const D3D10DDI_MIPINFO mip = {8, 8, 1, 8, 8, 1};
    const int texture = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, 28, nullptr));
    ASSERT_GE(texture, 0);
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    srv.hDrvResource = runtime_->ResourceHandle(texture);
    srv.Format = 28;
    srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    srv.Tex2D = {0, 0, 1, 1};
    void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
    uint32_t token = 0;
    f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
    releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
    D3D10_DDI_SAMPLER_DESC sd = {};
    sd.Filter = 0;
    sd.AddressU = sd.AddressV = sd.AddressW = 3;
    sd.MaxLOD = 1000;
    void *sampler = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
    f.pfnCreateSampler(H(), &sd, {sampler}, {&token});
    releases_.push_back([this, sampler] { R().funcs.pfnDestroySampler(H(), {sampler}); });
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{view}};
    f.pfnPsSetShaderResources(H(), 0, 1, views);
    const D3D10DDI_HSAMPLER samplers[1] = {{sampler}};
    f.pfnPsSetSamplers(H(), 0, 1, samplers);
    const TriVertex v[3] = {{{-1, -1, 0.5f, 1}, {0, 1, 0, 0}}, {{3, -1, 0.5f, 1}, {2, 1, 0, 0}},
                            {{-1, 3, 0.5f, 1}, {0, -1, 0, 0}}};
    SetVertices(v, 3);
    {
        const D3D10DDI_HSHADER ps =
            Shader(false, Sm4Asm("ps_4_0")("dcl_sampler s0, mode_default")(declaration)("dcl_input_ps linear v1.xyz")(
                              "dcl_output o0.xyzw")("sample o0.xyzw, v1.xyzx, t0.xyzw, s0")("ret")
                              .end());
        f.pfnPsSetShader(H(), ps);
        f.pfnDraw(H(), 3, 0);
        ExpectCleanRun();
        EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(17, 20)) >> 27 & 7, kind);
        ASSERT_FALSE(engine_->ThreeD().Draws().empty());
        EXPECT_EQ(engine_->ThreeD().Draws().back().pixelsWritten, kTriSide * kTriSide);
    }
    f.pfnPsSetShader(H(), ps_);
    const D3D10DDI_HSHADERRESOURCEVIEW none[1] = {{nullptr}};
    f.pfnPsSetShaderResources(H(), 0, 1, none);
    const D3D10DDI_HSAMPLER noSampler[1] = {{nullptr}};
    f.pfnPsSetSamplers(H(), 0, 1, noSampler);
}

INSTANTIATE_TEST_SUITE_P(Declarations, DeclaredDimension,
                         ::testing::Values(std::pair<const char *, uint32_t>{
                                               "dcl_resource_texture2darray (float,float,float,float) t0", 6},
                                           std::pair<const char *, uint32_t>{
                                               "dcl_resource_texture2d (float,float,float,float) t0", 2}));

// A view of a texture's lower levels: an 8 x 8 texture of four levels, each
// one colour, viewed from level 1 or 2 for one or two levels and sampled
// with point filtering at an explicit level of detail. Under Direct3D 10's
// view rules the view's level 0 is the resource's first viewed level and
// the level of detail is clamped to the view's last level, so level of
// detail l reads resource level first + min(l, count - 1).
TEST_F(TriangleTest, AViewFromALowerLevelSamplesItsOwnLevels)
{
    BindPipeline();
    auto &f = R().funcs;
    const uint8_t background[4] = {0, 0, 0, 255};
    Fill(background);
    ExpectCleanRun();
    constexpr uint32_t kLevels = 4;
    static const uint8_t kColours[kLevels][4] = {
        {255, 0, 0, 255}, {0, 200, 0, 128}, {20, 40, 220, 64}, {250, 250, 10, 32}};
    D3D10DDI_MIPINFO mips[kLevels];
    for (uint32_t l = 0; l < kLevels; l++) {
        const uint32_t side = 8u >> l;
        mips[l] = {side, side, 1, side, side, 1};
    }
    D3D11DDIARG_CREATERESOURCE a = TriResourceArgs(mips, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, 28, nullptr);
    a.MipLevels = kLevels;
    const int texture = Resource(a);
    ASSERT_GE(texture, 0);
    for (uint32_t l = 0; l < kLevels; l++) {
        const uint32_t side = 8u >> l;
        std::vector<uint8_t> texels(side * side * 4);
        for (uint32_t i = 0; i < side * side; i++)
            std::memcpy(&texels[4 * i], kColours[l], 4);
        f.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(texture), l, nullptr, texels.data(), side * 4,
                                         0);
    }
    D3D10_DDI_SAMPLER_DESC sd = {};
    sd.Filter = 0; // point minification, magnification and mip
    sd.AddressU = sd.AddressV = sd.AddressW = 3;
    sd.MaxLOD = 1000;
    void *sampler = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
    uint32_t token = 0;
    f.pfnCreateSampler(H(), &sd, {sampler}, {&token});
    releases_.push_back([this, sampler] { R().funcs.pfnDestroySampler(H(), {sampler}); });
    const D3D10DDI_HSAMPLER samplers[1] = {{sampler}};
    f.pfnPsSetSamplers(H(), 0, 1, samplers);
    const TriVertex v[3] = {{{-0.9f, -0.8f, 0.5f, 1}, {0.3f, 0.6f, 0, 0}},
                            {{0.1f, 0.9f, 0.5f, 1}, {0.3f, 0.6f, 0, 0}},
                            {{0.8f, -0.7f, 0.5f, 1}, {0.3f, 0.6f, 0, 0}}};
    SetVertices(v, 3);
    const std::vector<RefPixel> covered = ReferenceTriangle(v, kTriSide);

    struct Case {
        uint32_t first, count;
    };
    static const Case kViews[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 3}};
    static const char *const kLods[] = {"0.0", "1.0", "3.0"};
    for (const Case &c : kViews) {
        D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
        srv.hDrvResource = runtime_->ResourceHandle(texture);
        srv.Format = 28;
        srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        srv.Tex2D = {c.first, 0, c.count, 1};
        void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
        f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
        ASSERT_TRUE(runtime_->Errors().empty());
        const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{view}};
        f.pfnPsSetShaderResources(H(), 0, 1, views);
        for (const char *lod : kLods) {
            SCOPED_TRACE("levels " + std::to_string(c.first) + " + " + std::to_string(c.count) + " at " + lod);
            const D3D10DDI_HSHADER ps = Shader(
                false, Sm4Asm("ps_4_0")("dcl_sampler s0, mode_default")(
                           "dcl_resource_texture2d (float,float,float,float) t0")("dcl_input_ps linear v1.xy")(
                           "dcl_output o0.xyzw")(std::string("sample_l o0.xyzw, v1.xyxx, t0.xyzw, s0, l(") + lod +
                                                 ")")("ret")
                           .end());
            f.pfnPsSetShader(H(), ps);
            Fill(background);
            f.pfnDraw(H(), 3, 0);
            ExpectCleanRun();
            const uint32_t level = c.first + std::min<uint32_t>(uint32_t(std::atof(lod)), c.count - 1);
            std::vector<RefPixel> ref = covered;
            for (RefPixel &p : ref)
                for (int k = 0; k < 4; k++)
                    p.colour[k] = kColours[level][k] / 255.0f;
            ExpectMatches(ReadTarget(), ref, background);
        }
    }
    f.pfnPsSetShader(H(), ps_);
    const D3D10DDI_HSHADERRESOURCEVIEW none[1] = {{nullptr}};
    f.pfnPsSetShaderResources(H(), 0, 1, none);
    const D3D10DDI_HSAMPLER noSampler[1] = {{nullptr}};
    f.pfnPsSetSamplers(H(), 0, 1, noSampler);
}

// A textured draw: a 16 x 4 R8G8B8A8_UNORM texture created with its texels
// or written after (every channel different, alpha included), its view and
// a sampler state; one triangle over the whole target whose texture
// coordinates run past [0, 1] and a pixel shader that samples. The reference samples the texels
// under Direct3D 10's rules: texel centres at .5, point (the texel holding
// the coordinate) or bilinear (the four around it less half a texel), the
// address mode of each axis (a BORDER axis outside the texture reads the
// sampler's border colour).
struct SampledQuadCase {
    const char *name;
    UINT filter, addressU, addressV;
    float u0, u1, v0, v1; // the coordinates at the target's left and right, top and bottom edges
    float border[4] = {};
};

void PrintTo(const SampledQuadCase &c, std::ostream *os)
{
    *os << c.name;
}

class SampledQuad : public TriangleTest, public ::testing::WithParamInterface<SampledQuadCase>
{
  protected:
    static constexpr uint32_t kW = 16, kH = 4; // two tiles across
    static void Texel(uint32_t x, uint32_t y, uint8_t out[4])
    {
        out[0] = uint8_t(10 + 15 * x), out[1] = uint8_t(20 + 70 * y), out[2] = uint8_t(230 - 10 * x - 30 * y),
        out[3] = uint8_t(255 - 12 * x - 10 * y);
    }
    // One axis' texel index under a sampler address mode; -1: the border.
    static int64_t Address(int64_t i, int64_t n, UINT mode)
    {
        switch (mode) {
        case 4: // border
            return i < 0 || i >= n ? -1 : i;
        case 1: // wrap
            return ((i % n) + n) % n;
        case 2: { // mirror
            const int64_t p = ((i % (2 * n)) + 2 * n) % (2 * n);
            return p < n ? p : 2 * n - 1 - p;
        }
        default: // clamp
            return std::clamp<int64_t>(i, 0, n - 1);
        }
    }
    static void Sample(const SampledQuadCase &c, double u, double v, float out[4])
    {
        const bool linear = c.filter & 0x04; // magnified: every pixel is smaller than a texel
        const double tu = u * kW - (linear ? 0.5 : 0.0), tv = v * kH - (linear ? 0.5 : 0.0);
        const int64_t iu = int64_t(std::floor(tu)), iv = int64_t(std::floor(tv));
        const double fu = linear ? tu - double(iu) : 0.0, fv = linear ? tv - double(iv) : 0.0;
        double sum[4] = {};
        for (int tap = 0; tap < (linear ? 4 : 1); tap++) {
            const int dx = tap & 1, dy = tap >> 1;
            const double weight = (dx ? fu : 1 - fu) * (dy ? fv : 1 - fv);
            const int64_t x = Address(iu + dx, kW, c.addressU), y = Address(iv + dy, kH, c.addressV);
            uint8_t t[4];
            if (x >= 0 && y >= 0)
                Texel(uint32_t(x), uint32_t(y), t);
            for (int k = 0; k < 4; k++)
                sum[k] += weight * (x >= 0 && y >= 0 ? t[k] / 255.0 : double(c.border[k]));
        }
        for (int k = 0; k < 4; k++)
            out[k] = float(sum[k]);
    }
};

TEST_P(SampledQuad, SamplesTheTexelsDirect3D10Addresses)
{
    const SampledQuadCase &c = GetParam();
    BindPipeline();
    auto &f = R().funcs;
    std::vector<uint8_t> texels(kW * kH * 4);
    for (uint32_t y = 0; y < kH; y++)
        for (uint32_t x = 0; x < kW; x++)
            Texel(x, y, &texels[(y * kW + x) * 4]);
    uint32_t token = 0;
    D3D10_DDI_SAMPLER_DESC sd = {};
    sd.Filter = c.filter;
    sd.AddressU = c.addressU, sd.AddressV = c.addressV, sd.AddressW = 3;
    sd.MaxLOD = 1000;
    std::copy(std::begin(c.border), std::end(c.border), sd.BorderColor);
    void *sampler = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
    f.pfnCreateSampler(H(), &sd, {sampler}, {&token});
    releases_.push_back([this, sampler] { R().funcs.pfnDestroySampler(H(), {sampler}); });
    const D3D10DDI_HSHADER ps = Shader(
        false, Sm4Asm("ps_4_0")("dcl_sampler s0, mode_default")("dcl_resource_texture2d (float,float,float,float) t0")(
                   "dcl_input_ps linear v1.xy")("dcl_output o0.xyzw")("sample o0.xyzw, v1.xyxx, t0.xyzw, s0")("ret")
                   .end());
    f.pfnPsSetShader(H(), ps);
    const D3D10DDI_HSAMPLER samplers[1] = {{sampler}};
    f.pfnPsSetSamplers(H(), 0, 1, samplers);
    // One triangle past the target's corners; the coordinates extend
    // linearly from the edges' values.
    const float du = c.u1 - c.u0, dv = c.v1 - c.v0;
    const TriVertex v[3] = {{{-1, -1, 0.5f, 1}, {c.u0, c.v1, 0, 0}},
                            {{3, -1, 0.5f, 1}, {c.u0 + 2 * du, c.v1, 0, 0}},
                            {{-1, 3, 0.5f, 1}, {c.u0, c.v0 - dv, 0, 0}}};
    SetVertices(v, 3);
    std::vector<RefPixel> ref(kTriSide * kTriSide);
    for (uint32_t py = 0; py < kTriSide; py++)
        for (uint32_t px = 0; px < kTriSide; px++) {
            RefPixel &p = ref[py * kTriSide + px];
            p.covered = true;
            Sample(c, c.u0 + (px + 0.5) / kTriSide * du, c.v0 + (py + 0.5) / kTriSide * dv, p.colour);
        }
    // The texels given at creation, then written into an empty texture.
    for (const bool updated : {false, true}) {
        SCOPED_TRACE(updated ? "updated texels" : "initial texels");
        const D3D10DDI_MIPINFO mip = {kW, kH, 1, kW, kH, 1};
        const D3D10_DDIARG_SUBRESOURCE_UP initial = {texels.data(), kW * 4, 0};
        const int texture =
            Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, 28, updated ? nullptr : &initial));
        ASSERT_GE(texture, 0);
        if (updated)
            f.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(texture), 0, nullptr, texels.data(),
                                             kW * 4, 0);
        D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
        srv.hDrvResource = runtime_->ResourceHandle(texture);
        srv.Format = 28;
        srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        srv.Tex2D = {0, 0, 1, 1};
        void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
        f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
        const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{view}};
        f.pfnPsSetShaderResources(H(), 0, 1, views);
        ASSERT_TRUE(runtime_->Errors().empty());
        const uint8_t background[4] = {0, 0, 0, 0};
        Fill(background);
        f.pfnDraw(H(), 3, 0);
        ExpectCleanRun();
        ExpectMatches(ReadTarget(), ref, background);
    }
    f.pfnPsSetShader(H(), ps_);
    const D3D10DDI_HSHADERRESOURCEVIEW none[1] = {{nullptr}};
    f.pfnPsSetShaderResources(H(), 0, 1, none);
    const D3D10DDI_HSAMPLER noSampler[1] = {{nullptr}};
    f.pfnPsSetSamplers(H(), 0, 1, noSampler);
}

// Point sampling puts no pixel centre on a texel edge: 64 pixels over
// these ranges never give an integer texel coordinate.
INSTANTIATE_TEST_SUITE_P(
    FiltersAndAddresses, SampledQuad,
    ::testing::Values(SampledQuadCase{"pointInside", 0x00, 3, 3, 0, 1, 0, 1},
                      SampledQuadCase{"pointClamp", 0x00, 3, 3, -0.25f, 1.25f, -0.25f, 1.25f},
                      SampledQuadCase{"pointWrap", 0x00, 1, 1, -1, 2, -1, 2},
                      SampledQuadCase{"pointWrapUClampV", 0x00, 1, 3, -1, 2, -0.25f, 1.25f},
                      SampledQuadCase{"pointMirror", 0x00, 2, 2, -1, 2, -1, 2},
                      SampledQuadCase{"linearInside", 0x15, 3, 3, 0, 1, 0, 1},
                      SampledQuadCase{"linearClamp", 0x15, 3, 3, -0.25f, 1.25f, -0.25f, 1.25f},
                      SampledQuadCase{"linearWrap", 0x15, 1, 1, -1, 2, -1, 2},
                      SampledQuadCase{"linearClampUWrapV", 0x15, 3, 1, -0.25f, 1.25f, -1, 2},
                      SampledQuadCase{"pointBorder", 0x00, 4, 4, -0.25f, 1.25f, -0.25f, 1.25f, {0.2f, 0.4f, 0.6f, 0.8f}},
                      SampledQuadCase{"pointBorderUWrapV", 0x00, 4, 1, -0.25f, 1.25f, -1, 2, {1, 0.5f, 0, 0.25f}},
                      SampledQuadCase{"linearBorder", 0x15, 4, 4, -0.25f, 1.25f, -0.25f, 1.25f,
                                      {0.2f, 0.4f, 0.6f, 0.8f}}),
    [](const auto &i) { return std::string(i.param.name); });

// Render-target write masks: one device draws the same triangle over a
// filled target under blend states whose target-0 write mask changes from
// draw to draw; each channel outside the mask keeps the fill, a mask of 0
// writes nothing.
// Bits 0-4 of 17:0 carry the number of bound pixel samplers, sent when a
// change of samplers changes which slots have a border colour (a change
// that keeps it sends nothing); bit 5 is cleared and 17:19 zeroed with
// every sampler pass.
TEST_F(TriangleTest, ThePixelSamplersCountGoesWithTheirBorderMakeUp)
{
    BindPipeline();
    auto &f = R().funcs;
    // The driver told it runs on chip 13 (the board's engine reads the
    // samplers' words either way).
    __CilDevice *cil = DeviceAt(device_)->hw->cil;
    __CilChip *chip = cil->chip;
    __CilChip other = *chip;
    other.chipCode = kCilChip13;
    cil->chip = &other;
    uint32_t token = 0;
    const auto sampler = [&](bool border) {
        D3D10_DDI_SAMPLER_DESC sd = {};
        sd.Filter = 0;
        sd.AddressU = sd.AddressV = sd.AddressW = border ? 4 : 1;
        sd.MaxLOD = 1000;
        void *block = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
        f.pfnCreateSampler(H(), &sd, {block}, {&token});
        releases_.push_back([this, block] { R().funcs.pfnDestroySampler(H(), {block}); });
        return D3D10DDI_HSAMPLER{block};
    };
    const D3D10DDI_HSAMPLER bordered = sampler(true), wrapping = sampler(false), none = {nullptr};
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 1, 1, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {1, 1, 1, 1}}};
    SetVertices(v, 3);
    const struct {
        uint32_t slot;
        D3D10DDI_HSAMPLER sampler;
    } steps[] = {
        {0, bordered}, // one bordered sampler: 1
        {1, wrapping}, // a wrapping one beside it: no change of borders, nothing sent
        {2, bordered}, // a second bordered one: 3
        {0, none},     // the first taken away: 2
    };
    // The four draws in one command buffer.
    f.pfnFlush(H());
    runtime_->Kernel().ClearBuffers();
    for (const auto &step : steps) {
        f.pfnPsSetSamplers(H(), step.slot, 1, &step.sampler);
        f.pfnDraw(H(), 3, 0);
    }
    f.pfnFlush(H());
    ASSERT_EQ(runtime_->Kernel().Buffers().size(), 1u);
    const std::vector<uint32_t> &words = runtime_->Kernel().Buffers()[0].command;
    std::vector<uint32_t> counts;
    uint32_t cleared = 0;
    const uint32_t header = StateHeader(1, 17, 0, true);
    for (size_t k = 0; k + 2 < words.size(); k++) {
        if (words[k] != header)
            continue;
        if (words[k + 2] == 31)
            counts.push_back(words[k + 1]);
        cleared += words[k + 1] == 0 && words[k + 2] == 0x20;
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 3, 2}));
    EXPECT_EQ(cleared, 4u);
    ExpectCleanRun();
    const uint32_t word = engine_->EngineRegister(simhw::EngineAddress(17, 0));
    EXPECT_EQ(word & 0x3F, 2u);
    EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(17, 19)), 0u);
    cil->chip = chip;
}

TEST_F(TriangleTest, TheBlendStatesWriteMaskKeepsTheOtherChannels)
{
    BindPipeline();
    auto &f = R().funcs;
    const TriVertex v[3] = {{{-0.8f, -0.7f, 0.5f, 1}, {0.9f, 0.1f, 0.3f, 0.6f}},
                            {{0.1f, 0.9f, 0.5f, 1}, {0.2f, 0.8f, 0.7f, 0.4f}},
                            {{0.7f, -0.8f, 0.5f, 1}, {0.5f, 0.4f, 0.95f, 0.1f}}};
    SetVertices(v, 3);
    const std::vector<RefPixel> drawn = ReferenceTriangle(v, kTriSide);
    const uint8_t background[4] = {30, 60, 90, 120};
    const FLOAT factor[4] = {1, 1, 1, 1};
    for (const UINT mask : {0xFu, 0x5u, 0xAu, 0x8u, 0x0u, 0x3u}) {
        SCOPED_TRACE("write mask " + std::to_string(mask));
        D3D10_1_DDI_BLEND_DESC bd = {};
        for (auto &t : bd.RenderTarget)
            t = {0, 2, 1, 1, 2, 1, 1, UINT8(mask)}; // ONE, ZERO: the shader's colour as it is
        const auto *blendDesc = reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&bd);
        void *blend = Block(f.pfnCalcPrivateBlendStateSize(H(), blendDesc));
        uint32_t token = 0;
        f.pfnCreateBlendState(H(), blendDesc, {blend}, {&token});
        releases_.push_back([this, blend] { R().funcs.pfnDestroyBlendState(H(), {blend}); });
        f.pfnSetBlendState(H(), {blend}, factor, 0xFFFFFFFF);
        ASSERT_TRUE(runtime_->Errors().empty());
        Fill(background);
        f.pfnDraw(H(), 3, 0);
        ExpectCleanRun();
        std::vector<RefPixel> ref = drawn;
        for (RefPixel &p : ref)
            for (int c = 0; c < 4; c++)
                if (!(mask >> c & 1))
                    p.colour[c] = background[c] / 255.0f;
        ExpectMatches(ReadTarget(), ref, background);
    }
    f.pfnSetBlendState(H(), {nullptr}, factor, 0xFFFFFFFF);
}

// Anti-aliased lines after a draw, through the engine's registers: on for
// lines with the rasterizer's enable and without multisampling, for
// triangles only in wireframe, never for points (3:161 bit 3, 4:0 bit 17,
// 8:0 bit 21); 3:162 takes the multisample form when multisampling is on.
struct LineAntialiasCase {
    const char *name;
    UINT topology, fillMode;
    BOOL antialiased, multisample;
    uint32_t on;
};

void PrintTo(const LineAntialiasCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineAntialias : public TriangleTest, public ::testing::WithParamInterface<LineAntialiasCase>
{
};

TEST_P(LineAntialias, FollowsThePrimitiveAndTheRasterizer)
{
    const LineAntialiasCase &c = GetParam();
    BindPipeline();
    auto &f = R().funcs;
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {0, 1, 0, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
    SetVertices(v, 3);
    // Each case first draws with the opposite enable, so the registers
    // change with the state.
    for (const BOOL antialiased : {BOOL(!c.antialiased), c.antialiased}) {
        D3D10_DDI_RASTERIZER_DESC rd = {};
        rd.FillMode = c.fillMode, rd.CullMode = 1, rd.DepthClipEnable = 1;
        rd.MultisampleEnable = c.multisample, rd.AntialiasedLineEnable = antialiased;
        uint32_t token = 0;
        void *rasterizer = Block(f.pfnCalcPrivateRasterizerStateSize(H(), &rd));
        f.pfnCreateRasterizerState(H(), &rd, {rasterizer}, {&token});
        releases_.push_back([this, rasterizer] { R().funcs.pfnDestroyRasterizerState(H(), {rasterizer}); });
        f.pfnSetRasterizerState(H(), {rasterizer});
        f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(c.topology));
        ASSERT_TRUE(runtime_->Errors().empty());
        f.pfnDraw(H(), c.topology == 2 ? 2 : 3, 0);
        ExpectCleanRun();
    }
    auto reg = [this](uint32_t block, uint32_t r) { return engine_->EngineRegister(simhw::EngineAddress(block, r)); };
    EXPECT_EQ(reg(3, 161) >> 3 & 1, c.on);
    EXPECT_EQ(reg(4, 0) >> 17 & 1, c.on);
    EXPECT_EQ(reg(8, 0) >> 21 & 1, c.on);
    EXPECT_EQ(reg(3, 162) & 0xFFFFFF00, c.multisample ? 0x7F666600u : 0x7F000000u);
    f.pfnSetRasterizerState(H(), {nullptr});
    f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
}

// Topologies: 1 points, 2 lines, 4 triangles; fill 2 wireframe, 3 solid.
INSTANTIATE_TEST_SUITE_P(
    Primitives, LineAntialias,
    ::testing::Values(LineAntialiasCase{"lines", 2, 3, 1, 0, 1}, LineAntialiasCase{"linesOff", 2, 3, 0, 0, 0},
                      LineAntialiasCase{"linesMultisampled", 2, 3, 1, 1, 0},
                      LineAntialiasCase{"points", 1, 2, 1, 0, 0},
                      LineAntialiasCase{"solidTriangles", 4, 3, 1, 0, 0},
                      LineAntialiasCase{"wireframeTriangles", 4, 2, 1, 0, 1}),
    [](const auto &i) { return std::string(i.param.name); });

// The output merger's compression and raster-sample bits after a draw,
// through the engine's registers. A four-sample target is drawn with its
// compression companion: the compression bits (5:0 bit 7, 6:0 bit 20, 7:0
// bit 16, 22:26 bit 22) are set on a 10.0 device while multisampling is
// off and on an 11 device, and clear again once a one-sample target is
// bound. The raster-sample flag (3:161 bit 10; on this chip bits 11-12
// are written set with it when no target is compressed) is on only on an
// 11 device, for triangles unless drawn as wireframe without
// multisampling.
struct CompressionBitsCase {
    const char *name;
    UINT interfaceVersion, samples;
    BOOL multisample;
    UINT fillMode, topology;
    uint32_t compression, rasterSample;
};

void PrintTo(const CompressionBitsCase &c, std::ostream *os)
{
    *os << c.name;
}

class CompressionBits : public TriangleTest, public ::testing::WithParamInterface<CompressionBitsCase>
{
  protected:
    UINT Interface() const override { return GetParam().interfaceVersion; }
};

TEST_P(CompressionBits, FollowTheTargetsAndTheRasterizer)
{
    const CompressionBitsCase &c = GetParam();
    BindPipeline();
    auto &f = R().funcs;
    uint32_t token = 0;
    if (c.samples > 1) {
        const D3D10DDI_MIPINFO mip = {kTriSide, kTriSide, 1, kTriSide, kTriSide, 1};
        D3D11DDIARG_CREATERESOURCE a =
            TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x20, 0, DXGI_FORMAT(28), nullptr);
        a.SampleDesc = {c.samples, 0};
        const int target = Resource(a);
        ASSERT_GE(target, 0);
        D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
        rtv.hDrvResource = runtime_->ResourceHandle(target);
        rtv.Format = 28;
        rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        rtv.Tex2D = {0, 0, 1};
        void *view = Block(f.pfnCalcPrivateRenderTargetViewSize(H(), &rtv));
        f.pfnCreateRenderTargetView(H(), &rtv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyRenderTargetView(H(), {view}); });
        const D3D10DDI_HRENDERTARGETVIEW views[1] = {{view}};
        SetTargets(views, 1, {nullptr});
    }
    D3D10_DDI_RASTERIZER_DESC rd = {};
    rd.FillMode = c.fillMode, rd.CullMode = 1, rd.DepthClipEnable = 1, rd.MultisampleEnable = c.multisample;
    void *rasterizer = Block(f.pfnCalcPrivateRasterizerStateSize(H(), &rd));
    f.pfnCreateRasterizerState(H(), &rd, {rasterizer}, {&token});
    releases_.push_back([this, rasterizer] { R().funcs.pfnDestroyRasterizerState(H(), {rasterizer}); });
    f.pfnSetRasterizerState(H(), {rasterizer});
    f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(c.topology));
    ASSERT_TRUE(runtime_->Errors().empty());
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {0, 1, 0, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
    SetVertices(v, 3);
    auto reg = [this](uint32_t block, uint32_t r) { return engine_->EngineRegister(simhw::EngineAddress(block, r)); };
    auto compression = [&] {
        return std::vector<uint32_t>{reg(5, 0) >> 7 & 1, reg(6, 0) >> 20 & 1, reg(7, 0) >> 16 & 1,
                                     reg(22, 26) >> 22 & 1};
    };
    f.pfnDraw(H(), c.topology == 2 ? 2 : 3, 0);
    ExpectCleanRun();
    EXPECT_EQ(compression(), std::vector<uint32_t>(4, c.compression)) << "the compression bits";
    EXPECT_EQ(reg(3, 161) >> 10 & 1, c.rasterSample) << "the raster-sample flag";
    if (c.rasterSample && c.samples == 1) {
        EXPECT_EQ(reg(3, 161) >> 11 & 3, 3u) << "with bits 11-12";
    }
    // The one-sample target again: no compressed target is left.
    SetTargets(&view_, 1, {nullptr});
    f.pfnDraw(H(), c.topology == 2 ? 2 : 3, 0);
    ExpectCleanRun();
    EXPECT_EQ(compression(), std::vector<uint32_t>(4, 0u)) << "the compression bits with one sample";
    f.pfnSetRasterizerState(H(), {nullptr});
    f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
}

// Fill 2 wireframe, 3 solid; topology 2 lines, 4 triangles.
INSTANTIATE_TEST_SUITE_P(
    TargetsAndLevels, CompressionBits,
    ::testing::Values(CompressionBitsCase{"level10OneSample", 0xA0001, 1, 0, 3, 4, 0, 0},
                      CompressionBitsCase{"level10FourSamples", 0xA0001, 4, 0, 3, 4, 1, 0},
                      CompressionBitsCase{"level10FourSamplesMultisampled", 0xA0001, 4, 1, 3, 4, 0, 0},
                      CompressionBitsCase{"level11FourSamplesMultisampled", 0xB000A, 4, 1, 3, 4, 1, 1},
                      CompressionBitsCase{"level11OneSample", 0xB000A, 1, 0, 3, 4, 0, 1},
                      CompressionBitsCase{"level11Wireframe", 0xB000A, 1, 0, 2, 4, 0, 0},
                      CompressionBitsCase{"level11WireframeMultisampled", 0xB000A, 1, 1, 2, 4, 0, 1},
                      CompressionBitsCase{"level11Lines", 0xB000A, 1, 0, 3, 2, 0, 0}),
    [](const auto &i) { return std::string(i.param.name); });

// The output merger's control bits after a draw, through the engine's
// registers: the blend fast path (22:1 bit 6) only on a 10.0 device with
// SRC_ALPHA / INV_SRC_ALPHA or ONE, ADD on target 0 alone and an alpha that
// blends the same way or is not written; alpha-to-coverage (22:1 bit 12)
// with a pixel shader bound; depth tested late (22:26 bit 4) without depth
// clipping or with a depth bias.
struct MergerBitsCase {
    const char *name;
    UINT interfaceVersion;
    D3D10_DDI_RENDER_TARGET_BLEND_DESC1 target0;
    BOOL alphaToCoverage;
    INT depthBias;
    BOOL depthClip;
    uint32_t fastPath, coverage, lateDepth;
    uint32_t readsTarget = 1;
};

void PrintTo(const MergerBitsCase &c, std::ostream *os)
{
    *os << c.name;
}

class MergerBits : public TriangleTest, public ::testing::WithParamInterface<MergerBitsCase>
{
  protected:
    UINT Interface() const override { return GetParam().interfaceVersion; }
};

TEST_P(MergerBits, FollowTheBoundStates)
{
    const MergerBitsCase &c = GetParam();
    BindPipeline();
    auto &f = R().funcs;
    uint32_t token = 0;
    D3D10_1_DDI_BLEND_DESC bd = {};
    for (auto &t : bd.RenderTarget)
        t = {0, 2, 1, 1, 2, 1, 1, 0xF};
    bd.RenderTarget[0] = c.target0;
    bd.AlphaToCoverageEnable = c.alphaToCoverage;
    // A 10.0 device takes the 10.0 description: one set of factors.
    D3D10_DDI_BLEND_DESC bd10 = {};
    bd10.AlphaToCoverageEnable = c.alphaToCoverage;
    bd10.BlendEnable[0] = c.target0.BlendEnable;
    bd10.SrcBlend = c.target0.SrcBlend, bd10.DestBlend = c.target0.DestBlend, bd10.BlendOp = c.target0.BlendOp;
    bd10.SrcBlendAlpha = c.target0.SrcBlendAlpha, bd10.DestBlendAlpha = c.target0.DestBlendAlpha;
    bd10.BlendOpAlpha = c.target0.BlendOpAlpha;
    for (UINT8 &mask : bd10.RenderTargetWriteMask)
        mask = 0xF;
    bd10.RenderTargetWriteMask[0] = c.target0.RenderTargetWriteMask;
    const auto *blendDesc = c.interfaceVersion == 0xA0001 ? &bd10 : reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&bd);
    void *blend = Block(f.pfnCalcPrivateBlendStateSize(H(), blendDesc));
    f.pfnCreateBlendState(H(), blendDesc, {blend}, {&token});
    releases_.push_back([this, blend] { R().funcs.pfnDestroyBlendState(H(), {blend}); });
    const FLOAT factor[4] = {1, 1, 1, 1};
    f.pfnSetBlendState(H(), {blend}, factor, 0xFFFFFFFF);
    D3D10_DDI_RASTERIZER_DESC rd = {};
    rd.FillMode = 3, rd.CullMode = 1, rd.DepthClipEnable = c.depthClip, rd.DepthBias = c.depthBias;
    void *rasterizer = Block(f.pfnCalcPrivateRasterizerStateSize(H(), &rd));
    f.pfnCreateRasterizerState(H(), &rd, {rasterizer}, {&token});
    releases_.push_back([this, rasterizer] { R().funcs.pfnDestroyRasterizerState(H(), {rasterizer}); });
    f.pfnSetRasterizerState(H(), {rasterizer});
    ASSERT_TRUE(runtime_->Errors().empty());
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 0.5f}},
                            {{0.0f, 0.5f, 0.5f, 1}, {0, 1, 0, 0.5f}},
                            {{0.5f, -0.5f, 0.5f, 1}, {0, 0, 1, 0.5f}}};
    SetVertices(v, 3);
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    const uint32_t word = engine_->EngineRegister(simhw::EngineAddress(22, 1));
    EXPECT_EQ(word >> 6 & 1, c.fastPath) << "the blend fast path";
    if (c.fastPath) {
        EXPECT_EQ(word & 0x1FE380, 0x200u) << "with bit 9 and without bits 7, 8 and 13-20";
    }
    EXPECT_EQ(word >> 12 & 1, c.coverage) << "alpha to coverage";
    EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(22, 26)) >> 4 & 1, c.lateDepth) << "late depth";
    EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(22, 105)) >> 19 & 1, c.readsTarget)
        << "target 0 read before it is written";
}

constexpr D3D10_DDI_RENDER_TARGET_BLEND_DESC1 kOverBlend = {1, 5, 6, 1, 2, 2, 1, 0xF}; // alpha ONE, ONE, ADD
constexpr D3D10_DDI_RENDER_TARGET_BLEND_DESC1 kOverOpaqueAlpha = {1, 5, 6, 1, 2, 1, 1, 0xF}; // alpha ONE, ZERO
constexpr D3D10_DDI_RENDER_TARGET_BLEND_DESC1 kOverNoAlpha = {1, 5, 6, 1, 2, 1, 1, 0x7};
constexpr D3D10_DDI_RENDER_TARGET_BLEND_DESC1 kAdditive = {1, 2, 2, 1, 2, 2, 1, 0xF};
constexpr D3D10_DDI_RENDER_TARGET_BLEND_DESC1 kNoBlend = {0, 2, 1, 1, 2, 1, 1, 0xF};

INSTANTIATE_TEST_SUITE_P(
    States, MergerBits,
    ::testing::Values(MergerBitsCase{"overAt10", 0xA0001, kOverBlend, 0, 0, 1, 1, 0, 0},
                      MergerBitsCase{"overAt10_1", 0xA0002, kOverBlend, 0, 0, 1, 0, 0, 0},
                      MergerBitsCase{"overAt11", 0xB000A, kOverBlend, 0, 0, 1, 0, 0, 0},
                      MergerBitsCase{"opaqueAlphaWritten", 0xA0001, kOverOpaqueAlpha, 0, 0, 1, 0, 0, 0},
                      MergerBitsCase{"alphaNotWritten", 0xA0001, kOverNoAlpha, 0, 0, 1, 1, 0, 0},
                      MergerBitsCase{"additive", 0xA0001, kAdditive, 0, 0, 1, 0, 0, 0},
                      MergerBitsCase{"coverage", 0xB000A, kAdditive, 1, 0, 1, 0, 1, 0},
                      MergerBitsCase{"depthBias", 0xB000A, kAdditive, 0, 100, 1, 0, 0, 1},
                      MergerBitsCase{"noDepthClip", 0xB000A, kAdditive, 0, 0, 0, 0, 0, 1},
                      MergerBitsCase{"noBlend", 0xB000A, kNoBlend, 0, 0, 1, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<MergerBitsCase> &i) { return std::string(i.param.name); });

// Stream-output targets reach the engine as the buffer's first byte and the
// byte past it, and the kernel takes them: at offset 0, an offset inside
// the buffer and an append (where the pass writes comes through the
// stream-output bookkeeping); an offset past the end leaves nothing to
// write and an unbound slot is 0.
TEST_F(TriangleTest, StreamOutputTargetsStayInsideTheirBuffers)
{
    BindPipeline();
    auto &f = R().funcs;
    const TriVertex v[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                            {{0.0f, 0.5f, 0.5f, 1}, {0, 1, 0, 1}},
                            {{0.5f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
    SetVertices(v, 3);
    constexpr uint32_t kBytes = 256;
    const int so = Buffer(nullptr, kBytes, 0x10);
    ASSERT_GE(so, 0);
    const struct {
        UINT offset;
        uint32_t written; // bytes of the buffer left out of the range (all of it: unbound)
    } cases[] = {{0, 0}, {64, 0}, {0xFFFFFFFFu, 0}, {4096, kBytes}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(so)};
        const UINT offsets[1] = {c.offset};
        f.pfnSoSetTargets(H(), 1, 3, buffers, offsets);
        f.pfnDraw(H(), 3, 0);
        ExpectCleanRun();
        const uint32_t first = engine_->EngineRegister(simhw::EngineAddress(11, 1));
        const uint32_t end = engine_->EngineRegister(simhw::EngineAddress(11, 5));
        if (c.written < kBytes) {
            EXPECT_NE(first, 0u);
            EXPECT_EQ(end - first, kBytes - c.written);
        } else {
            EXPECT_EQ(first, 0u) << "nothing to write";
            EXPECT_EQ(end, 0u);
        }
        EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(11, 2)), 0u) << "slot 1 unbound";
        // Unbound between the cases: the next offset always reaches the engine.
        f.pfnSoSetTargets(H(), 0, 4, nullptr, nullptr);
    }
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(11, 1)), 0u) << "unbound again";
    EXPECT_EQ(engine_->EngineRegister(simhw::EngineAddress(11, 5)), 0u);
}

// A pixel shader asking the size of its texture: the draw fills the
// driver constants its code reads (the constant page the compiler gave
// them): the view's most detailed level, each size at least 1, and the
// view's level count; then the render target's sample count (1.0, 1) and
// its one position at the pixel's centre. The shader draws what it got.
struct ResourceInfoCase {
    const char *name;
    uint32_t width, height, levels; // the texture's
    uint32_t first, viewLevels;     // the view's
};

class ResourceInfo : public TriangleTest, public ::testing::WithParamInterface<ResourceInfoCase>
{
};

TEST_P(ResourceInfo, TheSizesOfTheViewsFirstLevelReachTheDriverConstants)
{
    const ResourceInfoCase &c = GetParam();
    BindPipeline();
    auto &f = R().funcs;
    std::vector<D3D10DDI_MIPINFO> mips;
    for (uint32_t l = 0; l < c.levels; l++) {
        const uint32_t w = std::max(1u, c.width >> l), h = std::max(1u, c.height >> l);
        mips.push_back({w, h, 1, w, h, 1});
    }
    D3D11DDIARG_CREATERESOURCE a = TriResourceArgs(mips.data(), D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, 28, nullptr);
    a.MipLevels = c.levels;
    const int texture = Resource(a);
    ASSERT_GE(texture, 0);
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    srv.hDrvResource = runtime_->ResourceHandle(texture);
    srv.Format = 28;
    srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    srv.Tex2D = {c.first, 0, c.viewLevels, 1};
    void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
    uint32_t token = 0;
    f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
    releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
    const D3D10DDI_HSHADER ps =
        Shader(false, Sm4Asm("ps_4_0")("dcl_resource_texture2d (float,float,float,float) t0")("dcl_output o0.xyzw")(
                          "dcl_temps 1")("resinfo_uint r0.xyzw, l(0), t0.xyzw")("utof r0.xyzw, r0.xyzw")(
                          "mul o0.xyzw, r0.xyzw, l(0.00392156886, 0.00392156886, 0.00392156886, 0.00392156886)")(
                          "ret")
                          .end());
    f.pfnPsSetShader(H(), ps);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{view}};
    f.pfnPsSetShaderResources(H(), 0, 1, views);
    ASSERT_TRUE(runtime_->Errors().empty());
    const TriVertex v[3] = {{{-1, -1, 0.5f, 1}, {}}, {{3, -1, 0.5f, 1}, {}}, {{-1, 3, 0.5f, 1}, {}}};
    SetVertices(v, 3);
    f.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_EQ(engine_->ThreeD().Draws().back().pixelsWritten, kTriSide * kTriSide);
    // The compiler put the block at the start of the pixel constant file.
    const uint32_t page = engine_->EngineRegister(simhw::EngineAddress(13, 52));
    ASSERT_NE(page, 0u);
    uint32_t got[4][4] = {};
    ASSERT_TRUE(engine_->ReadGpu(page, got, sizeof got));
    // Under the API's rules: each size of the view's level 0, never 0.
    const uint32_t sizes[4] = {std::max(1u, c.width >> c.first), std::max(1u, c.height >> c.first), 0, c.viewLevels};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(got[0][k], sizes[k]) << "size component " << k;
    const float one = 1.0f;
    uint32_t oneWord;
    std::memcpy(&oneWord, &one, 4);
    EXPECT_EQ(got[1][0], oneWord) << "the target's sample count as a float";
    EXPECT_EQ(got[1][1], 1u) << "and as an integer";
    EXPECT_EQ(got[2][0], 0u) << "one sample at the centre";
    EXPECT_EQ(got[2][1], 0u);
    // The query's answer, drawn over a target nothing wrote before under
    // the default blend state: every pixel (width, height, 0, levels) / 255.
    const std::vector<uint8_t> image = ReadTarget();
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
        for (int k = 0; k < 4; k++)
            wrong += image[4 * i + k] != sizes[k];
    EXPECT_EQ(wrong, 0u) << "pixel 0: " << int(image[0]) << " " << int(image[1]) << " " << int(image[2]) << " "
                         << int(image[3]);
    f.pfnPsSetShader(H(), ps_);
    const D3D10DDI_HSHADERRESOURCEVIEW none[1] = {{nullptr}};
    f.pfnPsSetShaderResources(H(), 0, 1, none);
}

void PrintTo(const ResourceInfoCase &c, std::ostream *os)
{
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Views, ResourceInfo,
                         ::testing::Values(ResourceInfoCase{"level2of64x32", 64, 32, 3, 2, 1},
                                           ResourceInfoCase{"wholeChain", 64, 32, 3, 0, 3},
                                           ResourceInfoCase{"oneTexelLevel", 4, 4, 3, 2, 1}),
                         [](const ::testing::TestParamInfo<ResourceInfoCase> &i) { return std::string(i.param.name); });

// ---- The state tail's words ------------------------------------------------------------------

class StateTailTest : public TriangleTest
{
  protected:
    HardwareDevice10 *Hw() { return DeviceAt(device_)->hw; }
    // What one call writes, in a window of its own.
    std::vector<uint32_t> Written(void (*emit)(HardwareDevice10 *))
    {
        HardwareDevice10 *hw = Hw();
        EXPECT_EQ(BeginCommands(hw, 512), S_OK);
        uint32_t *start = hw->cmdCursor;
        emit(hw);
        std::vector<uint32_t> words(start, hw->cmdCursor);
        hw->cmdCursor = start; // nothing of it is submitted
        EXPECT_EQ(EndCommands(hw), S_OK);
        return words;
    }
    static bool Holds(const std::vector<uint32_t> &words, std::initializer_list<uint32_t> run)
    {
        return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
    }
};

TEST_F(StateTailTest, TheCompressionModesEnableAndDisableFormsAreWrittenOnceEach)
{
    BindPipeline();
    HardwareDevice10 *hw = Hw();
    auto *view = ViewRecord10(static_cast<View10 *>(view_.pDrvPrivate));
    CilSliceEntry &slice = view->resource->subresources[view->firstSubresource].slices[0];
    const uint8_t kept = slice.clearFlags;
    slice.clearFlags |= 1;
    hw->draw->boundTargets = 1;
    hw->draw->combinationFlag = 0;
    hw->draw->summary[0] |= 1;
    const std::initializer_list<uint32_t> enable = {0x25005805, 0x3C0, 0x3C0}, disable = {0x25005805, 0, 0x40};
    std::vector<uint32_t> words = Written(EmitTargetCompressionMode);
    EXPECT_TRUE(Holds(words, enable));
    EXPECT_TRUE(Written(EmitTargetCompressionMode).empty()) << "already in effect";
    slice.clearFlags = kept & ~1u;
    EXPECT_EQ(Written(EmitTargetCompressionMode), std::vector<uint32_t>(disable));
    EXPECT_TRUE(Written(EmitTargetCompressionMode).empty());
    slice.clearFlags = kept;
}

TEST_F(StateTailTest, TheTailByChip)
{
    BindPipeline();
    HardwareDevice10 *hw = Hw();
    // The stencil fix-up's conditions hold: several targets and a stencil bit.
    hw->draw->multipleTargets = 1;
    hw->draw->summary[0] |= 0x40;
    const std::initializer_list<uint32_t> stencil = {0x25015869, 7, 7, 0x81, 0x8F};
    __CilChip *chip = hw->cil->chip;
    __CilChip other = *chip;
    hw->cil->chip = &other;
    for (const uint32_t code : {kCilChip13, kCilChip14, kCilChip16}) {
        SCOPED_TRACE("chip " + std::to_string(code));
        other.chipCode = code;
        hw->draw->stencilFixup = 0;
        const std::vector<uint32_t> words = Written(EmitStateTail);
        EXPECT_EQ(Holds(words, stencil), code == kCilChip13);
        EXPECT_EQ(hw->draw->stencilFixup, code == kCilChip13 ? 1u : 0u);
        if (code == kCilChip16) {
            EXPECT_TRUE(words.empty()) << "only the stage resets and the replacement bit, neither due";
        }
    }
    hw->cil->chip = chip;
    // The next DrawAuto's validation marks the targets and the depth-stencil state again.
    hw->draw->stencilFixup = 1;
    hw->dirtyMarks.groupA = hw->dirtyMarks.groupB = 0;
    RedirtyAfterStencilFixup(hw);
    EXPECT_EQ(hw->dirtyMarks.groupB & kMarkBTargets, kMarkBTargets);
    EXPECT_EQ(hw->dirtyMarks.groupA & kMarkADepthStencil, kMarkADepthStencil);
    EXPECT_EQ(hw->draw->stencilFixup, 0u);
}

TEST_F(StateTailTest, TheVertexFetchDefaults)
{
    HardwareDevice10 *hw = Hw();
    // No buffer and no layout: all six registers, slot field 0.
    EXPECT_EQ(Written(EmitVertexFetchDefaults),
              (std::vector<uint32_t>{0x25005CC0, 0, 0x25005D60, 0, 0x25005D41, 0x8000, 0x8FFF, 0x25005C21, 0x800,
                                     0xFFFF, 0x25005C40, 0, 0x25005C80, 1}));
    // A buffer in slot 5 and a layout feeding register 1 only: the slot field.
    hw->draw->vertexBound = 1u << 5;
    EXPECT_EQ(Written(EmitVertexFetchDefaults),
              (std::vector<uint32_t>{0x25005C21, 5u << 12 | 0x800, 0xFFFF, 0x25005C40, 0, 0x25005C80, 1}));
    // A layout feeding register 0: nothing but the buffer's absence, here none.
    BindPipeline();
    EXPECT_TRUE(Written(EmitVertexFetchDefaults).empty());
    hw->draw->vertexBound = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstTriangle,
    ::testing::Values(
        TriangleCase{"colours",
                     {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                      {{0.0f, 0.75f, 0.5f, 1}, {0, 1, 0, 1}},
                      {{0.75f, -0.25f, 0.5f, 1}, {0, 0, 1, 1}}}},
        // Vertices of different w: the colours interpolate perspective-correct.
        TriangleCase{"perspective",
                     {{{-1.5f, -1.5f, 0.5f, 3}, {1, 0, 0, 1}},
                      {{0.0f, 0.75f, 0.5f, 1}, {0, 1, 0, 0.5f}},
                      {{1.5f, -0.5f, 1.0f, 2}, {0, 0, 1, 0}}}},
        // Edges through pixel centres: the top-left rule decides.
        TriangleCase{"shared edges",
                     {{{-1.0f, 1.0f, 0, 1}, {1, 1, 1, 1}},
                      {{0.5f, 1.0f, 0, 1}, {1, 1, 1, 1}},
                      {{-1.0f, -0.5f, 0, 1}, {1, 1, 1, 1}}}}),
    [](const ::testing::TestParamInfo<TriangleCase> &param) {
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Two overlapping triangles through a 16-bit index buffer, a vertex shader
// transforming by a constant-buffer matrix, a depth view under LESS and a
// SRC_ALPHA blend: the nearer triangle, drawn second, covers the farther
// one, both blended over the background.
TEST_F(TriangleTest, IndexedTrianglesUnderAMatrixDepthTestAndBlend)
{
    BindPipeline();
    auto &f = R().funcs;
    // Rows of the matrix: x and y scaled by 0.75 and moved, z halved.
    const float matrix[16] = {0.75f, 0, 0, 0.1f, 0, 0.75f, 0, -0.05f, 0, 0, 0.5f, 0, 0, 0, 0, 1};
    const int cb = Buffer(matrix, sizeof matrix, 0x04);
    ASSERT_GE(cb, 0);
    const TriVertex vertices[6] = {
        {{-1.0f, -1.0f, 1.6f, 1}, {1, 0, 0, 0.5f}},   {{-0.2f, 1.0f, 1.6f, 1}, {1, 0, 0, 0.5f}},
        {{0.6f, -1.0f, 1.6f, 1}, {1, 0, 0, 0.5f}},    {{-0.6f, -0.8f, 0.4f, 1}, {0, 1, 0, 0.75f}},
        {{0.2f, 0.9f, 0.4f, 1}, {0, 0.5f, 1, 0.75f}}, {{1.0f, -0.8f, 0.4f, 1}, {0, 1, 0, 0.75f}}};
    // The far triangle after the near one: it fails LESS where they overlap.
    const uint16_t indices[6] = {3, 4, 5, 0, 1, 2};
    SetVertices(vertices, 6);
    const int ib = Buffer(indices, sizeof indices, 0x02);
    ASSERT_GE(ib, 0);
    f.pfnIaSetIndexBuffer(H(), runtime_->ResourceHandle(ib), 57, 0); // R16_UINT
    const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(cb)};
    f.pfnVsSetConstantBuffers(H(), 0, 1, buffers);
    const D3D10DDI_HSHADER vs =
        Shader(true, Sm4Asm("vs_4_0")("dcl_constantbuffer cb0[4], immediateIndexed")("dcl_input v0.xyzw")(
                         "dcl_input v1.xyzw")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
                         "dp4 o0.x, v0.xyzw, cb0[0].xyzw")("dp4 o0.y, v0.xyzw, cb0[1].xyzw")(
                         "dp4 o0.z, v0.xyzw, cb0[2].xyzw")("dp4 o0.w, v0.xyzw, cb0[3].xyzw")("mov o1.xyzw, v1.xyzw")(
                         "ret")
                         .end());
    f.pfnVsSetShader(H(), vs);

    // The depth target, cleared to 1.
    void *dsView = BindDepthStencilView();
    ASSERT_NE(dsView, nullptr);
    uint32_t token = 0;
    f.pfnClearDepthStencilView(H(), {dsView}, D3D10_DDI_CLEAR_DEPTH, 1.0f, 0);

    D3D10_DDI_DEPTH_STENCIL_DESC ds = {};
    ds.DepthEnable = 1, ds.DepthWriteMask = 1, ds.DepthFunc = 2; // LESS
    void *dsState = Block(f.pfnCalcPrivateDepthStencilStateSize(H(), &ds));
    f.pfnCreateDepthStencilState(H(), &ds, {dsState}, {&token});
    releases_.push_back([this, dsState] { R().funcs.pfnDestroyDepthStencilState(H(), {dsState}); });
    f.pfnSetDepthStencilState(H(), {dsState}, 0);
    D3D10_1_DDI_BLEND_DESC bd = {};
    for (auto &t : bd.RenderTarget)
        t.RenderTargetWriteMask = 0xF;
    bd.RenderTarget[0] = {1, 5, 6, 1, 2, 1, 1, 0xF}; // SRC_ALPHA, INV_SRC_ALPHA; alpha ONE, ZERO
    const auto *blendDesc = reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&bd);
    void *blend = Block(f.pfnCalcPrivateBlendStateSize(H(), blendDesc));
    f.pfnCreateBlendState(H(), blendDesc, {blend}, {&token});
    releases_.push_back([this, blend] { R().funcs.pfnDestroyBlendState(H(), {blend}); });
    const FLOAT factor[4] = {1, 1, 1, 1};
    f.pfnSetBlendState(H(), {blend}, factor, 0xFFFFFFFF);
    ASSERT_TRUE(runtime_->Errors().empty());

    const uint8_t background[4] = {40, 40, 200, 255};
    Fill(background);
    f.pfnDrawIndexed(H(), 6, 0, 0);
    ExpectCleanRun();
    // The reference: each triangle transformed, depth-tested, blended.
    std::vector<float> colour(kTriSide * kTriSide * 4), stored(kTriSide * kTriSide, 1.0f);
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
        for (int c = 0; c < 4; c++)
            colour[4 * i + c] = background[c] / 255.0f;
    for (uint32_t t = 0; t < 2; t++) {
        TriVertex tri[3];
        for (int k = 0; k < 3; k++) {
            const TriVertex &in = vertices[indices[3 * t + k]];
            tri[k] = in;
            for (int r = 0; r < 4; r++)
                tri[k].pos[r] = matrix[4 * r] * in.pos[0] + matrix[4 * r + 1] * in.pos[1] +
                                matrix[4 * r + 2] * in.pos[2] + matrix[4 * r + 3] * in.pos[3];
        }
        const std::vector<RefPixel> ref = ReferenceTriangle(tri, kTriSide);
        for (uint32_t i = 0; i < kTriSide * kTriSide; i++) {
            if (!ref[i].covered || !(ref[i].depth < stored[i]))
                continue;
            stored[i] = ref[i].depth;
            const float a = ref[i].colour[3];
            for (int c = 0; c < 3; c++)
                colour[4 * i + c] = Unorm8(ref[i].colour[c] * a + colour[4 * i + c] * (1 - a)) / 255.0f;
            colour[4 * i + 3] = Unorm8(a) / 255.0f;
        }
    }
    const std::vector<uint8_t> image = ReadTarget();
    uint32_t wrong = 0;
    std::string first;
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
        for (int c = 0; c < 4; c++) {
            const int want = int(std::lround(colour[4 * i + c] * 255.0f));
            if (std::abs(int(image[4 * i + c]) - want) > 1 && wrong++ == 0)
                first = "pixel (" + std::to_string(i % kTriSide) + ", " + std::to_string(i / kTriSide) +
                        ") channel " + std::to_string(c) + ": " + std::to_string(image[4 * i + c]) + ", want " +
                        std::to_string(want);
        }
    EXPECT_EQ(wrong, 0u) << first;
}

// A first triangle writes the reference into the stencil plane (ALWAYS,
// pass REPLACE); a second, overlapping one drawn under EQUAL lands only
// where the first one did. The stencil alone decides.
TEST_F(TriangleTest, TheStencilTestKeepsTheSecondTriangleInsideTheFirst)
{
    BindPipeline();
    auto &f = R().funcs;
    const TriVertex vertices[6] = {
        {{-0.9f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}}, {{-0.3f, 0.8f, 0.5f, 1}, {1, 0, 0, 1}},
        {{0.5f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}},  {{-0.4f, -0.6f, 0.5f, 1}, {0, 1, 0, 1}},
        {{0.3f, 0.9f, 0.5f, 1}, {0, 1, 0, 1}},   {{0.95f, -0.6f, 0.5f, 1}, {0, 1, 0, 1}}};
    SetVertices(vertices, 6);

    void *dsView = BindDepthStencilView();
    ASSERT_NE(dsView, nullptr);
    f.pfnClearDepthStencilView(H(), {dsView}, D3D10_DDI_CLEAR_DEPTH | D3D10_DDI_CLEAR_STENCIL, 1.0f, 0);

    // Stencil operations KEEP 1, REPLACE 3; functions EQUAL 3, ALWAYS 8.
    const auto stencilState = [&](UINT func, UINT passOp) {
        D3D10_DDI_DEPTH_STENCIL_DESC ds = {};
        ds.DepthFunc = 8; // ALWAYS, depth writes off: depth decides nothing
        ds.StencilEnable = 1, ds.FrontEnable = 1, ds.BackEnable = 1;
        ds.StencilReadMask = 0xFF, ds.StencilWriteMask = 0xFF;
        ds.FrontFace = {1, 1, passOp, func};
        ds.BackFace = ds.FrontFace;
        void *p = Block(f.pfnCalcPrivateDepthStencilStateSize(H(), &ds));
        uint32_t t = 0;
        f.pfnCreateDepthStencilState(H(), &ds, {p}, {&t});
        releases_.push_back([this, p] { R().funcs.pfnDestroyDepthStencilState(H(), {p}); });
        return D3D10DDI_HDEPTHSTENCILSTATE{p};
    };
    const D3D10DDI_HDEPTHSTENCILSTATE write = stencilState(8, 3), equal = stencilState(3, 1);
    ASSERT_TRUE(runtime_->Errors().empty());

    const uint8_t background[4] = {20, 20, 20, 255};
    Fill(background);
    f.pfnSetDepthStencilState(H(), write, 7);
    f.pfnDraw(H(), 3, 0);
    f.pfnSetDepthStencilState(H(), equal, 7);
    f.pfnDraw(H(), 3, 3);
    ExpectCleanRun();

    // The reference: the stored stencil value is 7 exactly where the first
    // triangle covers; the second passes EQUAL 7 only there.
    const TriVertex a[3] = {vertices[0], vertices[1], vertices[2]}, b[3] = {vertices[3], vertices[4], vertices[5]};
    const std::vector<RefPixel> first = ReferenceTriangle(a, kTriSide);
    const std::vector<RefPixel> second = ReferenceTriangle(b, kTriSide);
    const std::vector<uint8_t> image = ReadTarget();
    uint32_t wrong = 0, inside = 0, outside = 0;
    std::string firstWrong;
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++) {
        const uint8_t stencil = first[i].covered ? 7 : 0;
        const bool secondPasses = second[i].covered && stencil == 7;
        inside += secondPasses;
        outside += second[i].covered && !secondPasses;
        const RefPixel *top = secondPasses ? &second[i] : first[i].covered ? &first[i] : nullptr;
        for (int c = 0; c < 4; c++) {
            const int want = top ? Unorm8(top->colour[c]) : background[c];
            if (std::abs(int(image[4 * i + c]) - want) > (top ? 1 : 0) && wrong++ == 0)
                firstWrong = "pixel (" + std::to_string(i % kTriSide) + ", " + std::to_string(i / kTriSide) +
                             ") channel " + std::to_string(c) + ": " + std::to_string(image[4 * i + c]) +
                             ", want " + std::to_string(want);
        }
    }
    EXPECT_GT(inside, 0u);
    EXPECT_GT(outside, 0u);
    EXPECT_EQ(wrong, 0u) << firstWrong;
}

// A depth-stencil view with a stencil plane stays bound while the stencil
// test is off: a first triangle whose faces say NEVER and REPLACE (which
// would draw nothing and mark the plane) draws everywhere it covers; a
// second under EQUAL 0 with the test on then lands wherever it covers, as
// the plane still holds the clear's 0 everywhere.
TEST_F(TriangleTest, StencilDisabledWithAStencilPlaneBoundNeitherTestsNorWritesIt)
{
    BindPipeline();
    auto &f = R().funcs;
    const TriVertex vertices[6] = {
        {{-0.9f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}}, {{-0.3f, 0.8f, 0.5f, 1}, {1, 0, 0, 1}},
        {{0.5f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}},  {{-0.4f, -0.6f, 0.5f, 1}, {0, 1, 0, 1}},
        {{0.3f, 0.9f, 0.5f, 1}, {0, 1, 0, 1}},   {{0.95f, -0.6f, 0.5f, 1}, {0, 1, 0, 1}}};
    SetVertices(vertices, 6);

    void *dsView = BindDepthStencilView();
    ASSERT_NE(dsView, nullptr);
    f.pfnClearDepthStencilView(H(), {dsView}, D3D10_DDI_CLEAR_DEPTH | D3D10_DDI_CLEAR_STENCIL, 1.0f, 0);

    // Operations KEEP 1, REPLACE 3; functions NEVER 1, EQUAL 3.
    const auto stencilState = [&](BOOL enable, UINT func, UINT op) {
        D3D10_DDI_DEPTH_STENCIL_DESC ds = {};
        ds.DepthFunc = 8; // ALWAYS, depth writes off: depth decides nothing
        ds.StencilEnable = enable, ds.FrontEnable = 1, ds.BackEnable = 1;
        ds.StencilReadMask = 0xFF, ds.StencilWriteMask = 0xFF;
        ds.FrontFace = {op, op, op, func};
        ds.BackFace = ds.FrontFace;
        void *p = Block(f.pfnCalcPrivateDepthStencilStateSize(H(), &ds));
        uint32_t t = 0;
        f.pfnCreateDepthStencilState(H(), &ds, {p}, {&t});
        releases_.push_back([this, p] { R().funcs.pfnDestroyDepthStencilState(H(), {p}); });
        return D3D10DDI_HDEPTHSTENCILSTATE{p};
    };
    const D3D10DDI_HDEPTHSTENCILSTATE off = stencilState(0, 1, 3), equal = stencilState(1, 3, 1);
    ASSERT_TRUE(runtime_->Errors().empty());

    const uint8_t background[4] = {20, 20, 20, 255};
    Fill(background);
    f.pfnSetDepthStencilState(H(), off, 7);
    f.pfnDraw(H(), 3, 0);
    f.pfnSetDepthStencilState(H(), equal, 0);
    f.pfnDraw(H(), 3, 3);
    ExpectCleanRun();

    const TriVertex a[3] = {vertices[0], vertices[1], vertices[2]}, b[3] = {vertices[3], vertices[4], vertices[5]};
    const std::vector<RefPixel> first = ReferenceTriangle(a, kTriSide);
    const std::vector<RefPixel> second = ReferenceTriangle(b, kTriSide);
    const std::vector<uint8_t> image = ReadTarget();
    uint32_t wrong = 0, firstOnly = 0, overlap = 0;
    std::string firstWrong;
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++) {
        firstOnly += first[i].covered && !second[i].covered;
        overlap += first[i].covered && second[i].covered;
        const RefPixel *top = second[i].covered ? &second[i] : first[i].covered ? &first[i] : nullptr;
        for (int c = 0; c < 4; c++) {
            const int want = top ? Unorm8(top->colour[c]) : background[c];
            if (std::abs(int(image[4 * i + c]) - want) > (top ? 1 : 0) && wrong++ == 0)
                firstWrong = "pixel (" + std::to_string(i % kTriSide) + ", " + std::to_string(i / kTriSide) +
                             ") channel " + std::to_string(c) + ": " + std::to_string(image[4 * i + c]) +
                             ", want " + std::to_string(want);
        }
    }
    EXPECT_GT(firstOnly, 0u);
    EXPECT_GT(overlap, 0u);
    EXPECT_EQ(wrong, 0u) << firstWrong;
}

// A depth view cleared to 0.0 (nearer than anything drawn) stays bound while
// the depth test is off: both triangles draw, the later one on top. The
// same draw under LESS draws nothing, which shows the stored depth would
// have hidden them.
TEST_F(TriangleTest, DepthDisabledWithADepthViewBoundDrawsEverything)
{
    BindPipeline();
    auto &f = R().funcs;
    const TriVertex vertices[6] = {
        {{-0.9f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}}, {{-0.3f, 0.8f, 0.5f, 1}, {1, 0, 0, 1}},
        {{0.5f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}},  {{-0.4f, -0.6f, 0.7f, 1}, {0, 1, 0, 1}},
        {{0.3f, 0.9f, 0.7f, 1}, {0, 1, 0, 1}},   {{0.95f, -0.6f, 0.7f, 1}, {0, 1, 0, 1}}};
    SetVertices(vertices, 6);

    void *dsView = BindDepthStencilView();
    ASSERT_NE(dsView, nullptr);

    const auto depthState = [&](BOOL enable) {
        D3D10_DDI_DEPTH_STENCIL_DESC ds = {};
        ds.DepthEnable = enable, ds.DepthWriteMask = 1, ds.DepthFunc = 2; // LESS
        void *p = Block(f.pfnCalcPrivateDepthStencilStateSize(H(), &ds));
        uint32_t t = 0;
        f.pfnCreateDepthStencilState(H(), &ds, {p}, {&t});
        releases_.push_back([this, p] { R().funcs.pfnDestroyDepthStencilState(H(), {p}); });
        return D3D10DDI_HDEPTHSTENCILSTATE{p};
    };
    const D3D10DDI_HDEPTHSTENCILSTATE off = depthState(0), less = depthState(1);
    ASSERT_TRUE(runtime_->Errors().empty());
    const TriVertex a[3] = {vertices[0], vertices[1], vertices[2]}, b[3] = {vertices[3], vertices[4], vertices[5]};
    const std::vector<RefPixel> first = ReferenceTriangle(a, kTriSide);
    const std::vector<RefPixel> second = ReferenceTriangle(b, kTriSide);
    const uint8_t background[4] = {20, 20, 20, 255};
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "depth enabled" : "depth disabled");
        f.pfnClearDepthStencilView(H(), {dsView}, D3D10_DDI_CLEAR_DEPTH, 0.0f, 0);
        Fill(background);
        f.pfnSetDepthStencilState(H(), enabled ? less : off, 0);
        f.pfnDraw(H(), 6, 0);
        ExpectCleanRun();
        const std::vector<uint8_t> image = ReadTarget();
        uint32_t wrong = 0, drawn = 0;
        std::string firstWrong;
        for (uint32_t i = 0; i < kTriSide * kTriSide; i++) {
            const RefPixel *top = enabled            ? nullptr
                                  : second[i].covered ? &second[i]
                                  : first[i].covered  ? &first[i]
                                                      : nullptr;
            drawn += top != nullptr;
            for (int c = 0; c < 4; c++) {
                const int want = top ? Unorm8(top->colour[c]) : background[c];
                if (std::abs(int(image[4 * i + c]) - want) > (top ? 1 : 0) && wrong++ == 0)
                    firstWrong = "pixel (" + std::to_string(i % kTriSide) + ", " + std::to_string(i / kTriSide) +
                                 ") channel " + std::to_string(c) + ": " + std::to_string(image[4 * i + c]) +
                                 ", want " + std::to_string(want);
            }
        }
        EXPECT_EQ(drawn > 0, !enabled);
        EXPECT_EQ(wrong, 0u) << firstWrong;
    }
}

// DrawAuto of a plain vertex buffer draws its whole size over slot 0's
// stride: six vertices, two triangles of the list, through the count
// registers the engine reads.
TEST_F(TriangleTest, DrawAutoOfAPlainBufferDrawsEveryVertexItHolds)
{
    BindPipeline();
    const TriVertex vertices[6] = {
        {{-0.9f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}}, {{-0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}},
        {{-0.1f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}}, {{0.1f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}},
        {{0.5f, 0.9f, 0.5f, 1}, {0, 0, 1, 1}},   {{0.9f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
    SetVertices(vertices, 6);
    const uint8_t background[4] = {10, 60, 10, 255};
    Fill(background);
    R().funcs.pfnDrawAuto(H());
    ExpectCleanRun();
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    bool found = false;
    for (const auto &d : engine_->ThreeD().Draws())
        if (d.family && d.indexFormat == 7) {
            found = true;
            EXPECT_TRUE(d.drawn);
            EXPECT_EQ(d.count, 6u);
        }
    EXPECT_TRUE(found) << "no counted draw reached the engine";
    const TriVertex a[3] = {vertices[0], vertices[1], vertices[2]}, b[3] = {vertices[3], vertices[4], vertices[5]};
    const std::vector<RefPixel> first = ReferenceTriangle(a, kTriSide), second = ReferenceTriangle(b, kTriSide);
    std::vector<RefPixel> both(first);
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
        if (second[i].covered)
            both[i] = second[i];
    ExpectMatches(ReadTarget(), both, background);
}

// ---- Stream output and DrawAuto --------------------------------------------------------------

// A vertex shader's two outputs (position and colour, 32 bytes a vertex)
// written by stream output into a vertex buffer, then drawn from it.
class StreamOutTest : public TriangleTest
{
  protected:
    static constexpr uint32_t kVertexBytes = sizeof(TriVertex);

    void SetUp() override
    {
        TriangleTest::SetUp();
        BindPipeline();
        auto &f = R().funcs;
        static const D3D11DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY entries[] = {{0, 0, 0, 0xF}, {0, 0, 1, 0xF}};
        static const UINT strides[] = {kVertexBytes};
        const D3D11DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT args = {nullptr, entries, 2, strides, 1, 0};
        const auto *ten = reinterpret_cast<const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *>(&args);
        void *gs = Block(f.pfnCalcPrivateGeometryShaderWithStreamOutput(H(), ten, nullptr));
        uint32_t token = 0;
        f.pfnCreateGeometryShaderWithStreamOutput(H(), ten, {gs}, {&token}, nullptr);
        releases_.push_back([this, gs] { R().funcs.pfnDestroyShader(H(), {gs}); });
        gs_ = {gs};
        ASSERT_TRUE(runtime_->Errors().empty());
    }

    // A stream-output pass of 'v' into 'so' at 'offset', nothing left bound.
    void Pass(const TriVertex *v, uint32_t count, int so, UINT offset)
    {
        auto &f = R().funcs;
        SetVertices(v, count);
        f.pfnGsSetShader(H(), gs_);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(so)};
        const UINT offsets[1] = {offset};
        f.pfnSoSetTargets(H(), 1, 3, buffers, offsets);
        f.pfnDraw(H(), count, 0);
        f.pfnSoSetTargets(H(), 0, 4, nullptr, nullptr);
        f.pfnGsSetShader(H(), {nullptr});
    }
    // DrawAuto from 'so' as vertex buffer 0 at 'offset'.
    void DrawFrom(int so, UINT offset = 0)
    {
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(so)};
        const UINT strides[1] = {kVertexBytes}, offsets[1] = {offset};
        R().funcs.pfnIaSetVertexBuffers(H(), 0, 1, buffers, strides, offsets);
        R().funcs.pfnDrawAuto(H());
    }
    // The counted draws the engine ran since the last look.
    std::vector<simhw::DrawRecord> AutoDraws()
    {
        std::vector<simhw::DrawRecord> out;
        for (const auto &d : engine_->ThreeD().Draws())
            if (d.family && d.indexFormat == 7)
                out.push_back(d);
        engine_->ThreeD().ClearDraws();
        return out;
    }
    std::vector<RefPixel> Reference(std::initializer_list<TriVertex> v)
    {
        std::vector<TriVertex> all(v);
        std::vector<RefPixel> out(kTriSide * kTriSide);
        for (size_t t = 0; t + 3 <= all.size(); t += 3) {
            const TriVertex three[3] = {all[t], all[t + 1], all[t + 2]};
            const std::vector<RefPixel> one = ReferenceTriangle(three, kTriSide);
            for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
                if (one[i].covered)
                    out[i] = one[i];
        }
        return out;
    }

    D3D10DDI_HQUERY Query(UINT id)
    {
        const D3D10DDIARG_CREATEQUERY args = {id, 0};
        void *p = Block(R().funcs.pfnCalcPrivateQuerySize(H(), &args));
        uint32_t token = 0;
        R().funcs.pfnCreateQuery(H(), &args, {p}, {&token});
        releases_.push_back([this, p] { R().funcs.pfnDestroyQuery(H(), {p}); });
        return {p};
    }

    D3D10DDI_HSHADER gs_ = {};
};

constexpr TriVertex kLeftTriangle[3] = {{{-0.9f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}},
                                        {{-0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                                        {{-0.1f, -0.9f, 0.5f, 1}, {1, 0, 0, 1}}};
constexpr TriVertex kRightTriangle[3] = {{{0.1f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}},
                                         {{0.5f, 0.9f, 0.5f, 1}, {0, 0, 1, 1}},
                                         {{0.9f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
constexpr uint8_t kSoBackground[4] = {10, 60, 10, 255};

// The pass writes the three vertices; DrawAuto draws exactly those, and
// nothing of the rest of the buffer (which holds another triangle).
TEST_F(StreamOutTest, DrawAutoDrawsWhatThePassWrote)
{
    TriVertex stale[6] = {kRightTriangle[0], kRightTriangle[1], kRightTriangle[2],
                          kRightTriangle[0], kRightTriangle[1], kRightTriangle[2]};
    const int so = Buffer(stale, sizeof stale, 0x10 | 0x01);
    ASSERT_GE(so, 0);
    Pass(kLeftTriangle, 3, so, 0);
    ExpectCleanRun();
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_EQ(engine_->ThreeD().Draws().back().streamOutVertices, 3u);
    engine_->ThreeD().ClearDraws();
    Fill(kSoBackground);
    DrawFrom(so);
    ExpectCleanRun();
    const auto autos = AutoDraws();
    ASSERT_EQ(autos.size(), 1u);
    EXPECT_EQ(autos[0].count, 3u);
    ExpectMatches(ReadTarget(), Reference({kLeftTriangle[0], kLeftTriangle[1], kLeftTriangle[2]}), kSoBackground);
}

// An append writes after the filled size the previous pass left; an
// explicit offset starts there, and the filled size counts from the
// buffer's start, so DrawAuto at that offset draws only what followed it.
TEST_F(StreamOutTest, AppendWritesAfterTheFilledSize)
{
    const int so = Buffer(nullptr, 8 * kVertexBytes, 0x10 | 0x01);
    ASSERT_GE(so, 0);
    Pass(kLeftTriangle, 3, so, 0);
    Pass(kRightTriangle, 3, so, 0xFFFFFFFFu);
    ExpectCleanRun();
    engine_->ThreeD().ClearDraws();
    Fill(kSoBackground);
    DrawFrom(so);
    ExpectCleanRun();
    auto autos = AutoDraws();
    ASSERT_EQ(autos.size(), 1u);
    EXPECT_EQ(autos[0].count, 6u) << "both passes";
    ExpectMatches(ReadTarget(),
                  Reference({kLeftTriangle[0], kLeftTriangle[1], kLeftTriangle[2], kRightTriangle[0],
                             kRightTriangle[1], kRightTriangle[2]}),
                  kSoBackground);

    // At an explicit offset of one triangle: the filled size is two.
    Pass(kRightTriangle, 3, so, 3 * kVertexBytes);
    ExpectCleanRun();
    engine_->ThreeD().ClearDraws();
    Fill(kSoBackground);
    DrawFrom(so, 3 * kVertexBytes);
    ExpectCleanRun();
    autos = AutoDraws();
    ASSERT_EQ(autos.size(), 1u);
    EXPECT_EQ(autos[0].count, 3u) << "what followed the offset";
    ExpectMatches(ReadTarget(), Reference({kRightTriangle[0], kRightTriangle[1], kRightTriangle[2]}), kSoBackground);
}

// A buffer never written by stream output draws nothing; a pass that does
// not fit writes nothing of the triangle and DrawAuto draws what fitted.
TEST_F(StreamOutTest, DrawAutoOfNothingWrittenAndOfAnOverflow)
{
    const int so = Buffer(nullptr, 4 * kVertexBytes, 0x10 | 0x01);
    ASSERT_GE(so, 0);
    DrawFrom(so);
    ExpectCleanRun();
    EXPECT_TRUE(AutoDraws().empty()) << "no pass yet";

    Pass(kLeftTriangle, 3, so, 0);
    Pass(kRightTriangle, 3, so, 0xFFFFFFFFu); // 6 vertices do not fit 4
    ExpectCleanRun();
    ASSERT_FALSE(engine_->ThreeD().Draws().empty());
    EXPECT_TRUE(engine_->ThreeD().Draws().back().streamOutOverflow);
    engine_->ThreeD().ClearDraws();
    Fill(kSoBackground);
    DrawFrom(so);
    ExpectCleanRun();
    const auto autos = AutoDraws();
    ASSERT_EQ(autos.size(), 1u);
    EXPECT_EQ(autos[0].count, 3u);
    ExpectMatches(ReadTarget(), Reference({kLeftTriangle[0], kLeftTriangle[1], kLeftTriangle[2]}), kSoBackground);
}

// The statistics count the triangles written and those the passes were
// given; the overflow predicate is false while everything fits and true
// over the pass that did not fit.
TEST_F(StreamOutTest, StatisticsAndTheOverflowPredicateFollowWhatWasWritten)
{
    const int so = Buffer(nullptr, 4 * kVertexBytes, 0x10 | 0x01);
    ASSERT_GE(so, 0);
    auto &f = R().funcs;
    const D3D10DDI_HQUERY stats = Query(6), fits = Query(7), overflows = Query(7);
    f.pfnQueryBegin(H(), stats);
    f.pfnQueryBegin(H(), fits);
    Pass(kLeftTriangle, 3, so, 0);
    f.pfnQueryEnd(H(), fits);
    f.pfnQueryBegin(H(), overflows);
    Pass(kRightTriangle, 3, so, 0xFFFFFFFFu); // a second triangle does not fit 4 vertices
    f.pfnQueryEnd(H(), overflows);
    f.pfnQueryEnd(H(), stats);
    uint64_t counts[2] = {7, 7};
    ASSERT_EQ(runtime_->AwaitQuery(device_, stats, counts, sizeof counts), S_OK);
    EXPECT_EQ(counts[0], 1u) << "written";
    EXPECT_EQ(counts[1], 2u) << "needed";
    const struct {
        D3D10DDI_HQUERY query;
        uint32_t want;
    } cases[] = {{fits, 0}, {overflows, 1}};
    for (const auto &c : cases) {
        uint32_t answer = 7;
        ASSERT_EQ(runtime_->AwaitQuery(device_, c.query, &answer, 4), S_OK) << c.want;
        EXPECT_EQ(answer, c.want);
    }
    ExpectCleanRun();
}

// 85 appended passes of one triangle each: the ring of 84 entries wraps
// once and the filled size carries over the wrap.
TEST_F(StreamOutTest, EightyFiveAppendsWrapTheRingOnce)
{
    const uint32_t passes = 85;
    const int so = Buffer(nullptr, passes * 3 * kVertexBytes, 0x10 | 0x01);
    ASSERT_GE(so, 0);
    for (uint32_t i = 0; i < passes; i++)
        Pass(i % 2 ? kRightTriangle : kLeftTriangle, 3, so, 0xFFFFFFFFu);
    ExpectCleanRun();
    // The scratch word (either chip's form) is stored only by a wrap, after
    // its wait for the 84th pass's fence value.
    std::vector<uint32_t> order;
    for (const auto &p : engine_->ExecutedPackets()) {
        if (p.kind == simhw::PacketKind::StreamOut && (p.header() == 0x4D010190u || p.header() == 0x4D010004u))
            order.push_back(0);
        if (p.header() == 0x19180000u && p.words.size() == 2)
            order.push_back(p.words[1]);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{84, 0})) << "one wrap, after its wait";
    engine_->ThreeD().ClearDraws();
    DrawFrom(so);
    ExpectCleanRun();
    const auto autos = AutoDraws();
    ASSERT_EQ(autos.size(), 1u);
    EXPECT_EQ(autos[0].count, passes * 3);
    EXPECT_EQ(engine_->ThreeD().StreamOutFilled(0), passes * 3 * kVertexBytes);
}

// ---- Queries ---------------------------------------------------------------------------------

class QueryTest : public TriangleTest
{
  protected:
    D3D10DDI_HQUERY Query(UINT id, UINT misc = 0)
    {
        const D3D10DDIARG_CREATEQUERY args = {id, misc};
        const SIZE_T size = R().funcs.pfnCalcPrivateQuerySize(H(), &args);
        EXPECT_GT(size, 0u);
        void *p = Block(size);
        uint32_t token = 0;
        R().funcs.pfnCreateQuery(H(), &args, {p}, {&token});
        releases_.push_back([this, p] { R().funcs.pfnDestroyQuery(H(), {p}); });
        return {p};
    }
    static constexpr TriVertex kTri[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                                          {{0.0f, 0.5f, 0.5f, 1}, {0, 1, 0, 1}},
                                          {{0.5f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
    uint64_t ReferenceCovered()
    {
        uint64_t covered = 0;
        for (const RefPixel &p : ReferenceTriangle(kTri, kTriSide))
            covered += p.covered;
        return covered;
    }
};

TEST_F(QueryTest, PrivateSizesByIdAndNothingForAnUnknownId)
{
    const struct {
        UINT id;
        SIZE_T atLeast;
    } cases[] = {{0, 124}, {1, 124}, {2, 124}, {3, 124}, {4, 684}, {5, 124}, {6, 204}, {7, 124}, {0x1001, 2140}};
    for (const auto &c : cases) {
        const D3D10DDIARG_CREATEQUERY args = {c.id, 0};
        EXPECT_GE(R().funcs.pfnCalcPrivateQuerySize(H(), &args), c.atLeast) << c.id;
    }
    const D3D10DDIARG_CREATEQUERY unknown = {8, 0};
    EXPECT_EQ(R().funcs.pfnCalcPrivateQuerySize(H(), &unknown), 0u);
}

// An occlusion query around the triangle counts the pixels the reference
// covers; time stamps do not go back, and one submitted after virtual time
// passed is later.
TEST_F(QueryTest, OcclusionCountsTheCoveredPixelsAndTimeStampsGrow)
{
    BindPipeline();
    SetVertices(kTri, 3);
    const D3D10DDI_HQUERY occlusion = Query(1), before = Query(2), after = Query(2), disjoint = Query(3);
    auto &f = R().funcs;
    f.pfnQueryBegin(H(), disjoint);
    f.pfnQueryEnd(H(), before);
    f.pfnQueryBegin(H(), occlusion);
    f.pfnDraw(H(), 3, 0);
    f.pfnQueryEnd(H(), occlusion);
    f.pfnQueryEnd(H(), after);
    f.pfnQueryEnd(H(), disjoint);
    uint64_t samples = ~0ull, t0 = 0, t1 = 0;
    ASSERT_EQ(runtime_->AwaitQuery(device_, occlusion, &samples, 8), S_OK);
    EXPECT_EQ(samples, ReferenceCovered());
    ASSERT_EQ(runtime_->AwaitQuery(device_, before, &t0, 8), S_OK);
    ASSERT_EQ(runtime_->AwaitQuery(device_, after, &t1, 8), S_OK);
    EXPECT_GE(t1, t0);
    // A stamp submitted after time passed is later.
    const D3D10DDI_HQUERY later = Query(2);
    f.pfnQueryEnd(H(), later);
    uint64_t t2 = 0;
    ASSERT_EQ(runtime_->AwaitQuery(device_, later, &t2, 8), S_OK);
    EXPECT_GT(t2, t1);
    struct {
        uint64_t frequency;
        uint32_t disjoint, pad;
    } d = {0, 7, 7};
    ASSERT_EQ(runtime_->AwaitQuery(device_, disjoint, &d, sizeof d), S_OK);
    EXPECT_EQ(d.frequency, 600000000u);
    EXPECT_EQ(d.disjoint, 0u);
    ExpectCleanRun();
}

// An event has no begin; its end is what is issued, and it answers TRUE
// once the engine passed it.
TEST_F(QueryTest, AnEventAnswersTrueOnceTheEnginePassedIt)
{
    const D3D10DDI_HQUERY event = Query(0);
    R().funcs.pfnFlush(H());
    const size_t before = runtime_->Kernel().Buffers().size();
    R().funcs.pfnQueryBegin(H(), event);
    R().funcs.pfnFlush(H());
    EXPECT_EQ(runtime_->Kernel().Buffers().size(), before); // the begin issued nothing
    R().funcs.pfnQueryEnd(H(), event);
    uint32_t done = 0;
    ASSERT_EQ(runtime_->AwaitQuery(device_, event, &done, 4), S_OK);
    EXPECT_EQ(done, 1u);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// An occlusion query ended without a begin answers 0 at once, with no
// submission; with DO_NOT_FLUSH a query still in the command buffer answers
// "still drawing" until something else submits it.
TEST_F(QueryTest, ANeverBegunQueryAnswersAtOnceAndDoNotFlushWaitsForASubmission)
{
    auto &f = R().funcs;
    const D3D10DDI_HQUERY never = Query(1), pending = Query(1);
    f.pfnQueryEnd(H(), never);
    uint64_t samples = 5;
    f.pfnQueryGetData(H(), never, &samples, 8, D3D10_DDI_GET_DATA_DO_NOT_FLUSH);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(samples, 0u);

    f.pfnQueryBegin(H(), pending);
    f.pfnQueryEnd(H(), pending);
    EXPECT_EQ(runtime_->AwaitQuery(device_, pending, &samples, 8, D3D10_DDI_GET_DATA_DO_NOT_FLUSH, 50),
              HRESULT(0x887B0001));
    f.pfnFlush(H());
    EXPECT_EQ(runtime_->AwaitQuery(device_, pending, &samples, 8, D3D10_DDI_GET_DATA_DO_NOT_FLUSH), S_OK);
    EXPECT_EQ(samples, 0u);
}

// A size that cannot hold the answer is refused and nothing is written.
TEST_F(QueryTest, ASizeShortOfTheAnswerIsRefused)
{
    const D3D10DDI_HQUERY stamp = Query(2);
    R().funcs.pfnQueryEnd(H(), stamp);
    uint64_t value = 0x1234;
    EXPECT_EQ(runtime_->AwaitQuery(device_, stamp, &value, 4), E_INVALIDARG);
    EXPECT_EQ(value, 0x1234u);
    runtime_->ClearErrors();
    EXPECT_EQ(runtime_->AwaitQuery(device_, stamp, &value, 8), S_OK);
    EXPECT_NE(value, 0x1234u);
}

// Only predicate queries predicate, and a refused one leaves the current
// predicate as it was; the same query with a new value ends and begins
// again; the predication words pass the kernel and the engine.
TEST_F(QueryTest, OnlyPredicateQueriesPredicate)
{
    BindPipeline();
    SetVertices(kTri, 3);
    auto &f = R().funcs;
    const D3D10DDI_HQUERY drawn = Query(5), stamp = Query(2);
    f.pfnQueryBegin(H(), drawn);
    f.pfnDraw(H(), 3, 0);
    f.pfnQueryEnd(H(), drawn);
    HardwareDevice10 *hw = DeviceAt(device_)->hw;
    f.pfnSetPredication(H(), drawn, TRUE);
    EXPECT_EQ(hw->predicate, static_cast<Query10 *>(drawn.pDrvPrivate));
    EXPECT_EQ(hw->cil->predication, 1u);
    const Hw10Args byStamp = {{Hw10Word(stamp.pDrvPrivate), 1}};
    EXPECT_EQ(hw10Call(hw, kHw10SetPredication, &byStamp), E_NOTIMPL);
    EXPECT_EQ(hw->predicate, static_cast<Query10 *>(drawn.pDrvPrivate));
    f.pfnSetPredication(H(), drawn, FALSE); // the same query, a new value
    EXPECT_EQ(hw->predicateValue, 0u);
    EXPECT_EQ(hw->cil->predication, 1u);
    f.pfnDraw(H(), 3, 0);
    f.pfnSetPredication(H(), {nullptr}, FALSE);
    EXPECT_EQ(hw->predicate, nullptr);
    EXPECT_EQ(hw->cil->predication, 0u);
    ExpectCleanRun();
}

// An occlusion predicate answers 1 around the drawn triangle and 0 around
// nothing drawn, once the engine wrote its end report.
TEST_F(QueryTest, APredicateAnswersWhetherAnythingWasDrawn)
{
    BindPipeline();
    SetVertices(kTri, 3);
    auto &f = R().funcs;
    const D3D10DDI_HQUERY drawn = Query(5), empty = Query(5, 1);
    f.pfnQueryBegin(H(), drawn);
    f.pfnDraw(H(), 3, 0);
    f.pfnQueryEnd(H(), drawn);
    f.pfnQueryBegin(H(), empty);
    f.pfnQueryEnd(H(), empty);
    const struct {
        D3D10DDI_HQUERY query;
        uint32_t want;
    } cases[] = {{drawn, 1}, {empty, 0}};
    for (const auto &c : cases) {
        uint32_t answer = 7;
        ASSERT_EQ(runtime_->AwaitQuery(device_, c.query, &answer, 4), S_OK) << c.want;
        EXPECT_EQ(answer, c.want);
    }
    ExpectCleanRun();
}

// The counter range and the one device-dependent counter row.
TEST_F(QueryTest, CounterInformationAndTheModelExtensionRow)
{
    auto &f = R().funcs;
    D3D10DDI_COUNTER_INFO info = {};
    f.pfnCheckCounterInfo(H(), &info);
    EXPECT_EQ(info.LastDeviceDependentCounter, 0x4000FFFFu);
    EXPECT_EQ(info.NumSimultaneousCounters, 0xFFFFu);
    EXPECT_EQ(info.NumDetectableParallelUnits, 1u);

    const struct {
        UINT counter, nameLength;
        HRESULT report; // S_OK: none
        UINT type, active, nameOut;
        const char *name;
    } cases[] = {
        {0x40008000, 17, S_OK, 3, 1, 17, "ModelExt Counter"},
        {0x4000FFFF, 40, S_OK, 3, 1, 17, "ModelExt Counter"},
        {0x40008000, 16, E_INVALIDARG, 99, 99, 16, ""},
        {0x40000000, 17, E_INVALIDARG, 3, 0, 0, ""},
        {0x40007FFF, 17, E_INVALIDARG, 3, 0, 0, ""},
        {0x1000, 17, HRESULT(0x887B0002), 99, 99, 17, ""},
    };
    for (const auto &c : cases) {
        runtime_->ClearErrors();
        D3D10DDI_COUNTER_TYPE type = 99;
        UINT active = 99, nameLength = c.nameLength, unitsLength = 9, descriptionLength = 154;
        char name[64] = {}, units[16] = {}, description[160] = {};
        f.pfnCheckCounter(H(), c.counter, &type, &active, name, &nameLength, units, &unitsLength, description,
                          &descriptionLength);
        if (c.report == S_OK) {
            EXPECT_TRUE(runtime_->Errors().empty()) << std::hex << c.counter;
            EXPECT_STREQ(units, "ModelExt");
            EXPECT_EQ(descriptionLength, 154u);
            EXPECT_EQ(std::strlen(description), 153u);
        } else {
            ASSERT_FALSE(runtime_->Errors().empty()) << std::hex << c.counter;
            EXPECT_EQ(runtime_->Errors()[0].result, c.report) << std::hex << c.counter;
        }
        EXPECT_EQ(type, c.type) << std::hex << c.counter;
        EXPECT_EQ(active, c.active) << std::hex << c.counter;
        EXPECT_EQ(nameLength, c.nameOut) << std::hex << c.counter;
        EXPECT_STREQ(name, c.name) << std::hex << c.counter;
    }
    runtime_->ClearErrors();
}

// Pipeline statistics answer eight values; a processing counter, with no
// time sampled, answers 1.0.
TEST_F(QueryTest, PipelineStatisticsAndAProcessingCounterAnswer)
{
    BindPipeline();
    SetVertices(kTri, 3);
    auto &f = R().funcs;
    const D3D10DDI_HQUERY stats = Query(4), vertex = Query(0x1001);
    f.pfnQueryBegin(H(), stats);
    f.pfnQueryBegin(H(), vertex);
    f.pfnDraw(H(), 3, 0);
    f.pfnQueryEnd(H(), stats);
    f.pfnQueryEnd(H(), vertex);
    uint64_t values[8];
    std::fill(std::begin(values), std::end(values), ~0ull);
    ASSERT_EQ(runtime_->AwaitQuery(device_, stats, values, sizeof values), S_OK);
    for (uint64_t v : values)
        EXPECT_NE(v, ~0ull);
    EXPECT_EQ(runtime_->AwaitQuery(device_, stats, values, sizeof values - 8), E_INVALIDARG);
    runtime_->ClearErrors();
    float busy = 0;
    ASSERT_EQ(runtime_->AwaitQuery(device_, vertex, &busy, 4), S_OK);
    EXPECT_EQ(busy, 1.0f);
    ExpectCleanRun();
}

// The standard counters sample the counter pool at begin and at end: the
// engine stores each sample word's counter into the query's own block, and
// the processing counters answer 1 - (da + db) / dt from the two blocks.
// The engine models no busy or time counters, so the test stores them into
// the blocks the sample words named once the engine is past them.
class CounterTest : public QueryTest
{
  protected:
    void SetUp() override
    {
        deviceId_ = 0x9060; // chip 16: the counters sample the pool
        gartFormat_ = simhw::GartFormat::B;
        QueryTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_NE(cilDeviceChipCode(DeviceAt(device_)->hw->cil), uint32_t(kCilChip14));
        }
    }
    // Stores the 64-bit counter 'value' at 'offset' of a sample's block.
    void Store(const CilCounterQuery &sample, uint32_t offset, uint64_t value)
    {
        HardwareDevice10 *hw = DeviceAt(device_)->hw;
        __MmLockRequest lock = {};
        lock.record = gpuPoolChunkAllocation(hw->counters.pool, sample.chunk);
        ASSERT_NE(lock.record, nullptr);
        ASSERT_EQ(mmLock(hw->cil->cm, &lock), S_OK);
        ASSERT_NE(lock.cpu, nullptr);
        std::memcpy(static_cast<uint8_t *>(lock.cpu) + hw->counters.pool->blockBytes * uint32_t(sample.block) + offset,
                    &value, 8);
        __SvcAllocation *records[1] = {lock.record};
        const __MmUnlockRequest unlock = {1, records};
        ASSERT_EQ(mmUnlock(&unlock, hw->cil->cm), S_OK);
    }
};

TEST_F(CounterTest, ProcessingCountersAnswerFromTheirBeginAndEndSamples)
{
    auto &f = R().funcs;
    // The sample words submitted since the last look.
    auto sampleWords = [&] {
        f.pfnFlush(H());
        uint32_t n = 0;
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers()) {
            EXPECT_EQ(b.result, S_OK) << LastKernelRefusal();
            for (uint32_t w : b.command)
                n += (w & 0xFFFF801F) == 0x4D000000;
        }
        runtime_->Kernel().ClearBuffers();
        return n;
    };
    const struct {
        UINT id;
        uint32_t a, b;
        uint64_t da, db; // of dt = 1000
        float want;
    } cases[] = {{0x1001, 8, 16, 200, 300, 0.5f}, {0x1002, 32, 40, 60, 40, 0.9f}, {0x1003, 224, 232, 100, 150, 0.75f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const D3D10DDI_HQUERY q = Query(c.id);
        const auto *record = static_cast<const Query10 *>(q.pDrvPrivate);
        ASSERT_EQ(record->subCount, 2u);
        EXPECT_FALSE(record->samples[0].chunk == record->samples[1].chunk &&
                     record->samples[0].block == record->samples[1].block)
            << "a block each";
        sampleWords();
        f.pfnQueryBegin(H(), q);
        EXPECT_GT(sampleWords(), 0u) << "the begin samples";
        f.pfnQueryEnd(H(), q);
        EXPECT_GT(sampleWords(), 0u) << "the end samples";
        ASSERT_TRUE(WaitIdle());
        const uint64_t words[2][3] = {{1000, 2000, 50000}, {1000 + c.da, 2000 + c.db, 51000}};
        for (int s = 0; s < 2; s++) {
            Store(record->samples[s], c.a, words[s][0]);
            Store(record->samples[s], c.b, words[s][1]);
            Store(record->samples[s], 504, words[s][2]);
        }
        float busy = 0;
        ASSERT_EQ(runtime_->AwaitQuery(device_, q, &busy, 4), S_OK);
        EXPECT_FLOAT_EQ(busy, c.want);
    }
    ExpectCleanRun();
}

// DestroyQuery gives the samples' blocks back: a query made after another
// went takes the same blocks, however many come and go.
TEST_F(CounterTest, ADestroyedCounterGivesItsBlocksBack)
{
    auto &f = R().funcs;
    const D3D10DDIARG_CREATEQUERY args = {0x1001, 0};
    void *p = Block(f.pfnCalcPrivateQuerySize(H(), &args));
    uint32_t token = 0;
    std::vector<std::pair<int32_t, int32_t>> first;
    for (int i = 0; i < 40; i++) {
        f.pfnCreateQuery(H(), &args, {p}, {&token});
        const auto *record = static_cast<const Query10 *>(p);
        ASSERT_EQ(record->subCount, 2u) << i;
        std::vector<std::pair<int32_t, int32_t>> taken;
        for (const CilCounterQuery &sample : record->samples)
            taken.emplace_back(sample.chunk, sample.block);
        std::sort(taken.begin(), taken.end());
        if (i == 0)
            first = taken;
        EXPECT_EQ(taken, first) << i;
        f.pfnDestroyQuery(H(), {p});
    }
    EXPECT_TRUE(runtime_->Errors().empty());
}

// A counter never begun answers at once; one ended without a flush waits
// for a submission; GPU_IDLE and OTHER_GPU_PROCESSING write nothing.
TEST_F(CounterTest, NeverBegunPendingAndWithoutAnAnswer)
{
    auto &f = R().funcs;
    const D3D10DDI_HQUERY never = Query(0x1003), pending = Query(0x1001);
    // The never-begun query's blocks hold what an earlier query left.
    const auto *blocks = static_cast<const Query10 *>(never.pDrvPrivate);
    ASSERT_EQ(blocks->subCount, 2u);
    Store(blocks->samples[0], 224, 100);
    Store(blocks->samples[0], 504, 1000);
    Store(blocks->samples[1], 504, 2000);
    f.pfnQueryEnd(H(), never);
    float busy = 0;
    f.pfnQueryGetData(H(), never, &busy, 4, D3D10_DDI_GET_DATA_DO_NOT_FLUSH);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(busy, 1.0f);

    f.pfnQueryBegin(H(), pending);
    f.pfnQueryEnd(H(), pending);
    EXPECT_EQ(runtime_->AwaitQuery(device_, pending, &busy, 4, D3D10_DDI_GET_DATA_DO_NOT_FLUSH, 50),
              HRESULT(0x887B0001));
    runtime_->ClearErrors();
    f.pfnFlush(H());
    busy = 0;
    EXPECT_EQ(runtime_->AwaitQuery(device_, pending, &busy, 4, D3D10_DDI_GET_DATA_DO_NOT_FLUSH), S_OK);
    EXPECT_EQ(busy, 1.0f);

    for (UINT id : {0x1000u, 0x1004u}) {
        const D3D10DDI_HQUERY q = Query(id);
        f.pfnQueryBegin(H(), q);
        f.pfnQueryEnd(H(), q);
        uint32_t untouched = 0xA5A5A5A5;
        EXPECT_EQ(runtime_->AwaitQuery(device_, q, &untouched, 4), S_OK) << id;
        EXPECT_EQ(untouched, 0xA5A5A5A5u) << id;
    }
    ExpectCleanRun();
}

// The private ids that are no counters set the device's switch words and
// pending formats; the record they leave answers nothing.
TEST_F(CounterTest, PrivateIdsSwitchSettingsAndPendFormats)
{
    HardwareDevice10 *hw = DeviceAt(device_)->hw;
    auto &p = hw->draw->privateSwitches;
    p.pendingFormats[4] = 44;
    auto id = [](uint32_t b, uint32_t v) { return 0x40008000u | v << 5 | b; };
    const struct {
        uint32_t b, v;
        const uint32_t *word;
        uint32_t want;
    } cases[] = {
        {2, 5, &p.switches[2], 1},   {2, 0, &p.switches[2], 0},   {6, 1, &p.switches[6], 1},
        {7, 2, &p.switches[7], 1},   {9, 1, &p.switches[9], 1},   {10, 1, &p.switches[10], 1},
        {11, 1, &p.switches[11], 1}, {8, 1, &p.switches[8], 0}, // chip 16: switch 8 stays
        {12, 1, &hw->cil->forceFormatSwitch, 1}, {12, 0, &hw->cil->forceFormatSwitch, 0},
        {16, 3, &p.slotIndex, 3},    {15, 1, &p.pendingFormats[3], 23}, {15, 6, &hw->cil->pendingFormatCode, 94},
        {16, 3, &p.slotIndex, 3},    {15, 7, &p.pendingFormats[3], 0},  {16, 4, &p.slotIndex, 4},
        {15, 9, &p.pendingFormats[4], 44}, // no format for a value past the table
        {16, 0, &p.slotIndex, 0},    {15, 2, &hw->cil->pendingFormatCode, 19},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "b " << c.b << " v " << c.v);
        const D3D10DDI_HQUERY q = Query(id(c.b, c.v));
        EXPECT_EQ(*c.word, c.want);
        if (c.b == 15) {
            EXPECT_EQ(p.slotIndex, 0u) << "the index returns to 0";
        }
        const auto *record = static_cast<const Query10 *>(q.pDrvPrivate);
        EXPECT_EQ(record->id, id(c.b, c.v));
        EXPECT_EQ(record->subCount, 0u);
        uint64_t untouched = 0xA5A5;
        EXPECT_EQ(runtime_->AwaitQuery(device_, q, &untouched, 8), S_OK);
        EXPECT_EQ(untouched, 0xA5A5u);
    }
    // Value 0 of the format switch is the private depth query's id at the
    // DDI; the method itself takes it as the table's first format.
    std::vector<uint8_t> record(sizeof(Query10));
    const Hw10Args slot = {{0x40008000u | 3u << 5 | 16u, 0, Hw10Word(record.data()), 0}};
    ASSERT_EQ(hw10Call(hw, kHw10CreateQuery, &slot), S_OK);
    const Hw10Args first = {{id(15, 0), 0, Hw10Word(record.data()), 0}};
    ASSERT_EQ(hw10Call(hw, kHw10CreateQuery, &first), S_OK);
    EXPECT_EQ(p.pendingFormats[3], 113u);
    hw->cil->pendingFormatCode = 0; // nothing pending for the fixture's own resources
    ExpectCleanRun();
}

// The private counters sample two blocks of the counter pool with the
// group their id names, and answer per counter end - begin: the engine
// writes its counter value into every sampled word.
TEST_F(CounterTest, PrivateCountersAnswerTheirCountersEndMinusBegin)
{
    auto &f = R().funcs;
    auto chip = [](uint32_t v) { return 0x4000800Eu | v << 5; };
    const struct {
        uint32_t id, kind, queryClass, group;
    } cases[] = {
        {chip(0x021), kQuery10ChipCounters, kQuery10CounterClass, 0x021},
        {chip(0x10D), kQuery10ChipCounters, kQuery10CounterClass, 0x10D + 1024}, // both tables of the second set
        {chip(0x084), kQuery10ChipCounters, kQuery10CounterClass, 0x084},        // the first table twice
        {0x4000801F, kQuery10OwnCounters, kQuery10OwnCounterClass, 0x084}, // the group selected last
        {0x4000805F, kQuery10GroupCounters, kQuery10GroupCounterClass, 65},
        {0x4000807F, kQuery10GroupCounters, kQuery10GroupCounterClass, 66},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        const D3D10DDI_HQUERY q = Query(c.id);
        const auto *record = static_cast<const Query10 *>(q.pDrvPrivate);
        EXPECT_EQ(record->kind, c.kind);
        EXPECT_EQ(record->queryClass, c.queryClass);
        ASSERT_EQ(record->subCount, 2u);
        EXPECT_EQ(record->samples[0].group, c.group);
        EXPECT_EQ(record->samples[1].group, c.group);
        f.pfnFlush(H());
        ASSERT_TRUE(WaitIdle());
        engine_->SetCounterValue(1000);
        f.pfnQueryBegin(H(), q);
        f.pfnFlush(H());
        ASSERT_TRUE(WaitIdle());
        engine_->SetCounterValue(1077);
        f.pfnQueryEnd(H(), q);
        f.pfnFlush(H());
        ASSERT_TRUE(WaitIdle());
        // The last counter is sampled by no list: stored by hand.
        Store(record->samples[0], 8 * 63, 5);
        Store(record->samples[1], 8 * 63, 500);
        uint64_t answer[64];
        std::fill(std::begin(answer), std::end(answer), ~0ull);
        EXPECT_EQ(runtime_->AwaitQuery(device_, q, answer, sizeof answer - 1), E_INVALIDARG);
        runtime_->ClearErrors();
        ASSERT_EQ(runtime_->AwaitQuery(device_, q, answer, sizeof answer), S_OK);
        EXPECT_EQ(answer[63], 495u);
        uint32_t sampled = 0;
        for (uint32_t i = 0; i < 63; i++) {
            EXPECT_TRUE(answer[i] == 0 || answer[i] == 77) << i << ": " << answer[i];
            sampled += answer[i] == 77;
        }
        EXPECT_GT(sampled, 0u);
    }
    engine_->SetCounterValue(0);
    // The snapshot counter takes no blocks and answers nothing.
    const D3D10DDIARG_CREATEQUERY snapshot = {0x4000803F, 0};
    EXPECT_GE(f.pfnCalcPrivateQuerySize(H(), &snapshot), 1324u);
    const D3D10DDI_HQUERY q = Query(0x4000803F);
    EXPECT_EQ(static_cast<const Query10 *>(q.pDrvPrivate)->kind, uint32_t(kQuery10Snapshots));
    EXPECT_EQ(static_cast<const Query10 *>(q.pDrvPrivate)->subCount, 0u);
    f.pfnQueryBegin(H(), q);
    f.pfnQueryEnd(H(), q);
    uint64_t untouched = 0xA5A5;
    EXPECT_EQ(runtime_->AwaitQuery(device_, q, &untouched, 8), S_OK);
    EXPECT_EQ(untouched, 0xA5A5u);
    ExpectCleanRun();
}

// A private counter never begun answers zeros at once; destroyed, it gives
// its blocks back.
TEST_F(CounterTest, APrivateCounterNeverBegunAnswersZerosAndGivesItsBlocksBack)
{
    auto &f = R().funcs;
    const D3D10DDIARG_CREATEQUERY args = {0x4000805F, 0};
    void *p = Block(f.pfnCalcPrivateQuerySize(H(), &args));
    uint32_t token = 0;
    f.pfnCreateQuery(H(), &args, {p}, {&token});
    const auto *record = static_cast<const Query10 *>(p);
    ASSERT_EQ(record->subCount, 2u);
    const std::pair<int32_t, int32_t> blocks[2] = {{record->samples[0].chunk, record->samples[0].block},
                                                   {record->samples[1].chunk, record->samples[1].block}};
    Store(record->samples[1], 0, 999); // what an earlier query left
    f.pfnQueryEnd(H(), {p});
    uint64_t answer[64];
    std::fill(std::begin(answer), std::end(answer), ~0ull);
    f.pfnQueryGetData(H(), {p}, answer, sizeof answer, D3D10_DDI_GET_DATA_DO_NOT_FLUSH);
    EXPECT_TRUE(runtime_->Errors().empty());
    for (uint64_t v : answer)
        EXPECT_EQ(v, 0u);
    f.pfnDestroyQuery(H(), {p});
    f.pfnCreateQuery(H(), &args, {p}, {&token});
    const std::pair<int32_t, int32_t> again[2] = {{record->samples[0].chunk, record->samples[0].block},
                                                  {record->samples[1].chunk, record->samples[1].block}};
    EXPECT_TRUE((again[0] == blocks[0] && again[1] == blocks[1]) || (again[0] == blocks[1] && again[1] == blocks[0]));
    f.pfnDestroyQuery(H(), {p});
    EXPECT_TRUE(runtime_->Errors().empty());
}

TEST_F(QueryTest, OnChip14TheCountersTakeNothingAndAnswerAtOnce)
{
    auto &f = R().funcs;
    ASSERT_EQ(cilDeviceChipCode(DeviceAt(device_)->hw->cil), uint32_t(kCilChip14));
    const D3D10DDI_HQUERY none = Query(0x1002);
    const auto *record = static_cast<const Query10 *>(none.pDrvPrivate);
    EXPECT_EQ(record->subCount, 0u);
    EXPECT_EQ(DeviceAt(device_)->hw->counters.pool, nullptr) << "no pool is made";
    f.pfnQueryBegin(H(), none);
    f.pfnQueryEnd(H(), none);
    float busy = 0;
    f.pfnQueryGetData(H(), none, &busy, 4, D3D10_DDI_GET_DATA_DO_NOT_FLUSH);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(busy, 1.0f);
    ExpectCleanRun();
}

// On chip 14 a private counter takes its blocks with the value's two
// half codes as they stand (no second set).
TEST_F(QueryTest, OnChip14APrivateCounterSamplesItsHalfCodes)
{
    auto &f = R().funcs;
    const D3D10DDI_HQUERY q = Query(0x4000800Eu | 0x10Du << 5);
    const auto *record = static_cast<const Query10 *>(q.pDrvPrivate);
    ASSERT_EQ(record->subCount, 2u);
    EXPECT_EQ(record->samples[0].group, 0x10Du);
    engine_->SetCounterValue(40);
    f.pfnQueryBegin(H(), q);
    f.pfnFlush(H());
    ASSERT_TRUE(WaitIdle());
    engine_->SetCounterValue(52);
    f.pfnQueryEnd(H(), q);
    uint64_t answer[64];
    std::fill(std::begin(answer), std::end(answer), ~0ull);
    ASSERT_EQ(runtime_->AwaitQuery(device_, q, answer, sizeof answer), S_OK);
    engine_->SetCounterValue(0);
    uint32_t sampled = 0;
    for (uint64_t v : answer) {
        EXPECT_TRUE(v == 0 || v == 12) << v;
        sampled += v == 12;
    }
    EXPECT_GT(sampled, 0u);
    ExpectCleanRun();
}

// The private depth query maps the bound depth target: "MAPZ" and one
// {address, pitch} pair; a short size is refused with nothing written;
// DestroyQuery unmaps what it mapped; without a depth view nothing is written.
TEST_F(QueryTest, ThePrivateDepthQueryMapsTheBoundDepthTarget)
{
    BindPipeline();
    auto &f = R().funcs;
    const D3D10DDI_HQUERY unbound = Query(0x4000800F);
    uint8_t untouched[44];
    std::memset(untouched, 0xAB, sizeof untouched);
    f.pfnQueryGetData(H(), unbound, untouched, sizeof untouched, 0);
    EXPECT_EQ(untouched[0], 0xAB);

    void *dsView = BindDepthStencilView(false);
    ASSERT_NE(dsView, nullptr);
    uint32_t token = 0;
    const D3D10DDI_HRENDERTARGETVIEW views[1] = {view_};

    const D3D10DDIARG_CREATEQUERY args = {0x4000800F, 0};
    EXPECT_EQ(f.pfnCalcPrivateQuerySize(H(), &args), 44u);
    std::vector<uint8_t> memory(44, 0xCC);
    const D3D10DDI_HQUERY query = {memory.data()};
    f.pfnCreateQuery(H(), &args, query, {&token});
    f.pfnQueryBegin(H(), query);
    f.pfnQueryEnd(H(), query);
    const size_t pair = sizeof(void *) + 4;
    uint8_t out[64];
    std::memset(out, 0xAB, sizeof out);
    f.pfnQueryGetData(H(), query, out, UINT(4 + pair - 1), 0);
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    EXPECT_EQ(out[0], 0xAB);
    runtime_->ClearErrors();
    const size_t locksBefore = simd3dkmt::OpenLockCount();
    f.pfnQueryGetData(H(), query, out, sizeof out, 0);
    f.pfnQueryGetData(H(), query, out, sizeof out, 0); // the first mapping is given back first
    EXPECT_TRUE(runtime_->Errors().empty());
    uint32_t magic = 0, pitch = 0;
    void *address = nullptr;
    std::memcpy(&magic, out, 4);
    std::memcpy(&address, out + 4, sizeof address);
    std::memcpy(&pitch, out + 4 + sizeof address, 4);
    EXPECT_EQ(magic, 0x5A50414Du);
    EXPECT_NE(address, nullptr);
    EXPECT_GE(pitch, kTriSide * 4);
    EXPECT_EQ(simd3dkmt::OpenLockCount(), locksBefore + 1);
    // Unbinding the view does not change what DestroyQuery gives back.
    SetTargets(views, 1, {nullptr});
    f.pfnDestroyQuery(H(), query);
    EXPECT_EQ(simd3dkmt::OpenLockCount(), locksBefore);
    EXPECT_TRUE(runtime_->Errors().empty());
    f.pfnDestroyDepthStencilView(H(), {dsView});
}

// ---- Presentation --------------------------------------------------------------------------

std::vector<uint8_t> CrtEdid()
{
    std::ifstream in(QX_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr DXGI_FORMAT kBgra = DXGI_FORMAT(87);
constexpr UINT kBindPresent = 0x80;
constexpr UINT kDxgiFlip = 0x2;
constexpr uint32_t kPresentSide = 256; // the triangle's square on the screen

// A board with a CRT on its first output and a 640 x 480 mode committed:
// what a present reaches is read from the display controller's scan-out.
class PresentTest : public TriangleTest
{
  protected:
    void SetUp() override
    {
        beforeStart_ = [](int index) { simd3dkmt::AttachBoardCrt(index, CrtEdid()); };
        TriangleTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
        ASSERT_TRUE(WaitIdle());
        simdxgk::SourceModeRequest small;
        small.width = 640, small.height = 480;
        ASSERT_EQ(simdxgk::CommitSourceModes(index_, {{0, small}}), STATUS_SUCCESS);
        const simhw::ScanoutState mode = Display().Scanout(0);
        width_ = mode.width, height_ = mode.height;
        ASSERT_EQ(width_, 640u);
        ASSERT_EQ(height_, 480u);
    }
    simhw::DisplayController &Display() { return *simhw::DisplayController::Of(*simdxgk::Hardware(index_)); }
    DXGI_DDI_HDEVICE Dxgi() { return reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate); }
    DXGI_DDI_HRESOURCE DxgiResource(int r)
    {
        return reinterpret_cast<DXGI_DDI_HRESOURCE>(runtime_->ResourceHandle(r).pDrvPrivate);
    }
    static CilResource *Record(simd3d10::Runtime &runtime, int r)
    {
        return ResourceRecord10(static_cast<Resource10 *>(runtime.ResourceHandle(r).pDrvPrivate));
    }
    D3DKMT_HANDLE AllocationOf(int r)
    {
        const __SvcAllocation *a = SubresourceAllocation10(Record(*runtime_, r), 0);
        return a ? a->allocationHandle : 0;
    }
    // A 640 x 480 surface of one colour (BGRA bytes), presentable.
    int Surface(const uint8_t bgra[4], DXGI_FORMAT format = kBgra, UINT bind = 0x20 | kBindPresent)
    {
        const D3D10DDI_MIPINFO mip = {width_, height_, 1, width_, height_, 1};
        const int r =
            Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, bind, 0, format, nullptr));
        std::vector<uint8_t> image(size_t(width_) * height_ * 4);
        for (size_t i = 0; i < image.size(); i += 4)
            std::memcpy(&image[i], bgra, 4);
        if (r >= 0)
            R().funcs.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(r), 0, nullptr,
                                                     image.data(), width_ * 4, 0);
        return r;
    }
    HRESULT SetDisplayMode(int r)
    {
        DXGI_DDI_ARG_SETDISPLAYMODE mode = {Dxgi(), DxgiResource(r), 0};
        return R().dxgi.pfnSetDisplayMode(&mode);
    }
    // Lets the submissions run and the next vertical blanks pass.
    simhw::Frame Shown()
    {
        EXPECT_TRUE(WaitIdle());
        simdxgk::RunFor(40 * 10000);
        return Display().Capture(0);
    }
    HardwareDevice10 *Hw() { return DeviceAt(device_)->hw; }

    uint32_t width_ = 0, height_ = 0;
};

// Pixels of a frame that differ from the BGRA image of the same size: the
// count and the first.
std::string FrameDifference(const simhw::Frame &frame, const std::vector<uint8_t> &bgra, uint32_t width,
                            uint32_t height)
{
    if (frame.width != width || frame.height != height)
        return std::string("frame ").append(std::to_string(frame.width)).append(" x ").append(
            std::to_string(frame.height));
    uint32_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t *p = &bgra[(size_t(y) * width + x) * 4];
            const uint32_t want = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            const uint32_t got = frame.At(x, y) & 0xFFFFFF;
            if (got != want && wrong++ == 0)
                first = std::string("(")
                            .append(std::to_string(x))
                            .append(", ")
                            .append(std::to_string(y))
                            .append("): ")
                            .append(std::to_string(got))
                            .append(", want ")
                            .append(std::to_string(want));
        }
    return wrong ? std::to_string(wrong) + " pixel(s) differ, first " + first : "";
}

// A flip present of the drawn back buffer through the DXGI entry, the
// runtime's present and qxkmd: the display controller scans out the drawn
// frame, which matches the rasterised reference; the callback names the
// back buffer's allocation, the DXGI context and the first context.
TEST_F(PresentTest, AFlipOfTheDrawnBackBufferIsWhatTheDisplayScansOut)
{
    const uint8_t frontColour[4] = {0x30, 0x20, 0x10, 0xFF};
    const int front = Surface(frontColour);
    ASSERT_GE(front, 0);
    BindPipeline(width_, height_, kBgra, kBindPresent, kPresentSide);
    const TriVertex v[3] = {{{-0.8f, -0.7f, 0.5f, 1}, {1, 0, 0, 1}},
                            {{0.1f, 0.9f, 0.5f, 1}, {0, 1, 0, 1}},
                            {{0.9f, -0.4f, 0.5f, 1}, {0, 0, 1, 1}}};
    SetVertices(v, 3);
    float clear[4] = {0.0f, 0.2f, 0.4f, 1.0f};
    R().funcs.pfnClearRenderTargetView(H(), view_, clear);
    R().funcs.pfnDraw(H(), 3, 0);
    ExpectCleanRun();

    ASSERT_EQ(SetDisplayMode(front), S_OK);
    ASSERT_FALSE(simd3dkmt::DisplayModeSets().empty());
    EXPECT_EQ(simd3dkmt::DisplayModeSets().back().hPrimaryAllocation, AllocationOf(front));
    {
        const simhw::Frame shown = Shown();
        ASSERT_EQ(shown.width, width_);
        EXPECT_EQ(shown.At(5, 5) & 0xFFFFFF, 0x102030u);
    }

    const uint32_t framesBefore = Hw()->draw->frameNumber;
    EXPECT_GT(Hw()->draw->frameDraws, 0u);
    uint32_t dxgiContext = 0;
    const DXGI_DDI_ARG_PRESENT present = {Dxgi(), &dxgiContext, DxgiResource(target_), 0, 0, 0, kDxgiFlip, 1};
    ASSERT_EQ(runtime_->Present(device_, present), S_OK);
    ASSERT_EQ(runtime_->PresentCalls().size(), 1u);
    const DXGIDDICB_PRESENT &cb = runtime_->PresentCalls().back();
    EXPECT_EQ(cb.hSrcAllocation, AllocationOf(target_));
    EXPECT_NE(cb.hSrcAllocation, 0u);
    EXPECT_EQ(cb.hDstAllocation, 0u);
    EXPECT_EQ(cb.pDXGIContext, &dxgiContext);
    EXPECT_EQ(cb.hContext, DeviceAt(device_)->cm.contexts[0]->hContext);
    ASSERT_FALSE(simd3dkmt::Presents().empty());
    EXPECT_EQ(simd3dkmt::Presents().back().hSource, AllocationOf(target_));
    EXPECT_EQ(simd3dkmt::Presents().back().Flags, 4u); // a flip
    EXPECT_EQ(DeviceAt(device_)->presentCount, 1u);
    EXPECT_EQ(Hw()->draw->frameNumber, framesBefore + 1);
    EXPECT_EQ(Hw()->draw->frameDraws, 0u);

    // The scan-out is the drawn target, which is the reference.
    const simhw::Frame shown = Shown();
    const std::vector<uint8_t> drawn = ReadTarget(width_, height_);
    EXPECT_EQ(FrameDifference(shown, drawn, width_, height_), "");
    const std::vector<RefPixel> ref = ReferenceTriangle(v, kPresentSide);
    const uint8_t background[3] = {Unorm8(0.4f), Unorm8(0.2f), Unorm8(0.0f)}; // B, G, R
    uint32_t wrong = 0, covered = 0;
    for (uint32_t y = 0; y < height_; y++)
        for (uint32_t x = 0; x < width_; x++) {
            const bool inSquare = x < kPresentSide && y < kPresentSide;
            const RefPixel *p = inSquare ? &ref[y * kPresentSide + x] : nullptr;
            const bool in = p && p->covered;
            covered += in;
            const uint8_t want[3] = {in ? Unorm8(p->colour[2]) : background[0],
                                     in ? Unorm8(p->colour[1]) : background[1],
                                     in ? Unorm8(p->colour[0]) : background[2]};
            const uint32_t got = shown.width ? shown.At(x, y) : 0;
            const uint8_t have[3] = {uint8_t(got), uint8_t(got >> 8), uint8_t(got >> 16)};
            for (int c = 0; c < 3; c++)
                if (std::abs(int(have[c]) - int(want[c])) > (in ? 1 : 0)) {
                    wrong++;
                    break;
                }
        }
    EXPECT_GT(covered, 1000u);
    EXPECT_EQ(wrong, 0u);
}

// With the adapter state byte set (the kernel answers it for a board with
// a hybrid peer; this board has none, so the test sets it), a flip copies
// the presented back buffer into its present shadow: a record of the same
// memory with its own level tables in a linear layout, R8G8B8A8 described
// as B8G8R8A8, made at the first flip and kept; the copy's destination is
// the peer's region of that memory (reference kind 146), so the buffer the
// display scans out stays as written. A flip without the byte makes none.
TEST_F(PresentTest, AFlipUnderTheAdapterStateCopiesIntoThePeersLinearShadow)
{
    auto &f = R().funcs;
    const uint8_t black[4] = {0, 0, 0, 0xFF};
    uint32_t dxgiContext = 0;
    // Patches of the submitted buffers of a kind naming an allocation.
    const auto patchesOf = [this](uint32_t kind, D3DKMT_HANDLE allocation) {
        uint32_t count = 0;
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
            for (const D3DDDI_PATCHLOCATIONLIST &p : b.patches)
                count += p.DriverId == kind && p.AllocationIndex < b.allocations.size() &&
                         b.allocations[p.AllocationIndex].hAllocation == allocation;
        return count;
    };
    for (const DXGI_FORMAT format : {DXGI_FORMAT(28), DXGI_FORMAT(29), kBgra}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const int surface = Surface(black, format);
        ASSERT_GE(surface, 0);
        CilResource *r = Record(*runtime_, surface);
        std::vector<uint8_t> image(size_t(width_) * height_ * 4);
        for (size_t p = 0; p < image.size(); p++)
            image[p] = p % 4 == 3 ? 0xFF : uint8_t(p * 7 + p / 2560 * 13);
        f.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(surface), 0, nullptr, image.data(),
                                         width_ * 4, 0);
        const DXGI_DDI_ARG_PRESENT flip = {Dxgi(), &dxgiContext, DxgiResource(surface), 0, 0, 0, kDxgiFlip, 1};
        Hw()->cil->escape23Reply = 0;
        runtime_->Kernel().ClearBuffers();
        ASSERT_EQ(runtime_->Present(device_, flip), S_OK);
        EXPECT_EQ(ResourceBody(r)->presentShadow, nullptr);
        EXPECT_EQ(patchesOf(146, AllocationOf(surface)), 0u);

        Hw()->cil->escape23Reply = 1;
        runtime_->Kernel().ClearBuffers();
        ASSERT_EQ(runtime_->Present(device_, flip), S_OK);
        CilResource *shadow = ResourceBody(r)->presentShadow;
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->format, 80u);
        EXPECT_EQ(shadow->layout & (kResLayoutLinear | kResLayoutTiled), uint32_t(kResLayoutLinear));
        EXPECT_EQ(shadow->width, r->width);
        EXPECT_EQ(shadow->height, r->height);
        EXPECT_EQ(shadow->boundMask | shadow->bindRefCount | shadow->bindingWords[kResBindColorTargets], 0u);
        ASSERT_EQ(shadow->allocRecordCount, r->allocRecordCount);
        EXPECT_EQ(shadow->allocRecords[0].handle, r->allocRecords[0].handle) << "the same memory";
        EXPECT_EQ(shadow->allocRecords[0].owner, shadow);
        EXPECT_EQ(r->allocRecords[0].owner, r);
        const auto *begin = reinterpret_cast<const uint8_t *>(shadow), *end = begin + shadow->recordSize;
        const auto inside = [&](const void *p) { return p >= begin && p < end; };
        EXPECT_TRUE(inside(shadow->subresources) && inside(shadow->subresources[0].slices) &&
                    inside(shadow->allocRecords))
            << "its own tables";
        EXPECT_EQ(shadow->subresources[0].pitch, width_ * 4) << "linear rows";
        EXPECT_GE(patchesOf(146, AllocationOf(surface)), 1u) << "the copy writes the peer's region";
        EXPECT_EQ(r->format, format == kBgra ? 80u : uint32_t(format)) << "the resource keeps its format";
        // What the display scans out is the buffer as it was written.
        EXPECT_EQ(FrameDifference(Shown(), image, width_, height_), "");

        // After a rotation of identities with a second buffer the next flip
        // copies again into the same shadow, into the memory the buffer
        // names now.
        const int second = Surface(black, format);
        ASSERT_GE(second, 0);
        f.pfnFlush(H());
        const D3DKMT_HANDLE before = AllocationOf(surface);
        const DXGI_DDI_HRESOURCE chain[2] = {DxgiResource(surface), DxgiResource(second)};
        DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES rotate = {Dxgi(), chain, 2};
        ASSERT_EQ(R().dxgi.pfnRotateResourceIdentities(&rotate), S_OK);
        ASSERT_NE(AllocationOf(surface), before);
        runtime_->Kernel().ClearBuffers();
        ASSERT_EQ(runtime_->Present(device_, flip), S_OK);
        EXPECT_EQ(ResourceBody(r)->presentShadow, shadow);
        EXPECT_GE(patchesOf(146, AllocationOf(surface)), 1u);
        EXPECT_EQ(patchesOf(146, before), 0u);
        EXPECT_TRUE(WaitIdle());
        runtime_->Kernel().ClearBuffers();
        runtime_->ClearErrors(); // the kernel check refuses the copy into the peer region
    }
}

// ---- The other DXGI entries -------------------------------------------------------------

class DxgiTest : public TriangleTest
{
  protected:
    DXGI_DDI_HDEVICE Dxgi() { return reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate); }
    DXGI_DDI_HRESOURCE DxgiResource(int r)
    {
        return reinterpret_cast<DXGI_DDI_HRESOURCE>(runtime_->ResourceHandle(r).pDrvPrivate);
    }
    Resource10 *Object(int r) { return static_cast<Resource10 *>(runtime_->ResourceHandle(r).pDrvPrivate); }
    // A kTriSide square texture of the format holding the bytes, with a
    // staging twin for reading it.
    int Texture(DXGI_FORMAT format, const std::vector<uint8_t> &bytes, UINT bind = 0x20 | 0x08)
    {
        const D3D10DDI_MIPINFO mip = {kTriSide, kTriSide, 1, kTriSide, kTriSide, 1};
        const int r =
            Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, bind, 0, format, nullptr));
        if (r >= 0 && !bytes.empty())
            R().funcs.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(r), 0, nullptr,
                                                     bytes.data(), kTriSide * 4, 0);
        return r;
    }
    std::vector<uint8_t> Read(int r, DXGI_FORMAT format)
    {
        const D3D10DDI_MIPINFO mip = {kTriSide, kTriSide, 1, kTriSide, kTriSide, 1};
        staging_ = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, format, nullptr));
        target_ = r;
        return ReadTarget();
    }
    HRESULT Blt(int dst, int src, RECT rect, UINT flags, UINT rotate)
    {
        DXGI_DDI_ARG_BLT b = {Dxgi(),
                              DxgiResource(dst),
                              0,
                              UINT(rect.left),
                              UINT(rect.top),
                              UINT(rect.right),
                              UINT(rect.bottom),
                              DxgiResource(src),
                              0,
                              flags,
                              rotate};
        return R().dxgi.pfnBlt(&b);
    }
    static std::vector<uint8_t> Pattern()
    {
        std::vector<uint8_t> p(kTriSide * kTriSide * 4);
        for (uint32_t i = 0; i < kTriSide * kTriSide; i++) {
            p[4 * i] = uint8_t(i % kTriSide * 4), p[4 * i + 1] = uint8_t(i / kTriSide * 4);
            p[4 * i + 2] = 0x80, p[4 * i + 3] = 0xFF;
        }
        return p;
    }
};

TEST_F(DxgiTest, GammaCapsHave256PointsAtIOver255)
{
    auto caps = std::make_unique<DXGI_DDI_GAMMA_CONTROL_CAPABILITIES>();
    DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS args = {Dxgi(), caps.get()};
    ASSERT_EQ(R().dxgi.pfnGetGammaCaps(&args), S_OK);
    EXPECT_EQ(caps->ScaleAndOffsetSupported, 1);
    EXPECT_EQ(caps->MaxConvertedValue, 1.0f);
    EXPECT_EQ(caps->MinConvertedValue, 0.0f);
    ASSERT_EQ(caps->NumGammaControlPoints, 256u);
    for (uint32_t i = 0; i < 256; i++)
        EXPECT_FLOAT_EQ(caps->ControlPointPositions[i], float(i) / 255.0f) << i;
    DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS noCaps = {Dxgi(), nullptr};
    EXPECT_EQ(R().dxgi.pfnGetGammaCaps(&noCaps), E_INVALIDARG);
}

// Every entry refuses a handle that is not a device: Present and Blt with
// E_OUTOFMEMORY, the others with E_INVALIDARG, without a report.
TEST_F(DxgiTest, EveryEntryChecksItsDevice)
{
    uint32_t notADevice[64] = {};
    const auto bad = reinterpret_cast<DXGI_DDI_HDEVICE>(notADevice);
    auto &x = R().dxgi;
    DXGI_DDI_ARG_PRESENT present = {bad, nullptr, 0, 0, 0, 0, 0, 0};
    DXGI_DDI_ARG_BLT blt = {bad, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS gamma = {bad, nullptr};
    DXGI_DDI_ARG_SETDISPLAYMODE mode = {bad, 0, 0};
    DXGI_DDI_ARG_SETRESOURCEPRIORITY priority = {bad, 0, 0};
    DXGI_DDI_ARG_QUERYRESOURCERESIDENCY residency = {bad, nullptr, nullptr, 0};
    DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES rotate = {bad, nullptr, 0};
    EXPECT_EQ(x.pfnPresent(&present), E_OUTOFMEMORY);
    EXPECT_EQ(x.pfnBlt(&blt), E_OUTOFMEMORY);
    EXPECT_EQ(x.pfnGetGammaCaps(&gamma), E_INVALIDARG);
    EXPECT_EQ(x.pfnSetDisplayMode(&mode), E_INVALIDARG);
    EXPECT_EQ(x.pfnSetResourcePriority(&priority), E_INVALIDARG);
    EXPECT_EQ(x.pfnQueryResourceResidency(&residency), E_INVALIDARG);
    EXPECT_EQ(x.pfnRotateResourceIdentities(&rotate), E_INVALIDARG);
    EXPECT_TRUE(runtime_->Errors().empty());
    // A null status array with resources to ask about.
    const int r = Texture(DXGI_FORMAT(28), {});
    const DXGI_DDI_HRESOURCE list[1] = {DxgiResource(r)};
    DXGI_DDI_ARG_QUERYRESOURCERESIDENCY noStatus = {Dxgi(), list, nullptr, 1};
    EXPECT_EQ(x.pfnQueryResourceResidency(&noStatus), E_INVALIDARG);
}

// The DXGI blt: between different formats only with the convert flag; an
// empty rectangle copies nothing and counts no frame; a rotated blt fills
// the whole destination whatever the rectangle.
TEST_F(DxgiTest, BltFormatsRotationAndTheEmptyRectangle)
{
    const std::vector<uint8_t> bgra = Pattern();
    const int src = Texture(DXGI_FORMAT(87), bgra);
    const int dst = Texture(DXGI_FORMAT(28), std::vector<uint8_t>(kTriSide * kTriSide * 4, 0));
    const RECT all = {0, 0, LONG(kTriSide), LONG(kTriSide)};
    constexpr UINT kConvert = 1, kPresentFlag = 4;
    EXPECT_EQ(Blt(dst, src, all, 0, 0), E_NOTIMPL);
    EXPECT_EQ(Read(dst, DXGI_FORMAT(28)), std::vector<uint8_t>(kTriSide * kTriSide * 4, 0));

    HardwareDevice10 *hw = DeviceAt(device_)->hw;
    const uint32_t frames = hw->draw->frameNumber;
    EXPECT_EQ(Blt(dst, src, {5, 5, 5, 40}, kConvert | kPresentFlag, 0), S_OK);
    EXPECT_EQ(Blt(dst, src, {5, 5, 40, 5}, kConvert | kPresentFlag, 0), S_OK);
    EXPECT_EQ(hw->draw->frameNumber, frames);
    EXPECT_EQ(Read(dst, DXGI_FORMAT(28)), std::vector<uint8_t>(kTriSide * kTriSide * 4, 0));

    // With the convert flag the copy runs (the copy service moves the
    // 32-bit texels as they are) and the present flag counts a frame.
    ASSERT_EQ(Blt(dst, src, all, kConvert | kPresentFlag, 0), S_OK);
    EXPECT_EQ(hw->draw->frameNumber, frames + 1);
    EXPECT_EQ(Read(dst, DXGI_FORMAT(28)), bgra);

    // Rotated: a small rectangle still writes every destination pixel.
    const int same = Texture(DXGI_FORMAT(87), bgra);
    const int turned = Texture(DXGI_FORMAT(87), std::vector<uint8_t>(kTriSide * kTriSide * 4, 0));
    ASSERT_EQ(Blt(turned, same, {0, 0, 4, 4}, 0, 2), S_OK);
    const std::vector<uint8_t> out = Read(turned, DXGI_FORMAT(87));
    uint32_t unwritten = 0;
    for (size_t i = 0; i < out.size(); i += 4)
        unwritten += out[i + 3] != 0xFF;
    EXPECT_EQ(unwritten, 0u);
    EXPECT_NE(out, bgra); // turned, not copied as it was
}

// Rotating identities: one resource changes nothing; three back buffers
// move the first's allocations to the third place pair by pair, and the
// render targets are refreshed once; a resource without the present flag
// refuses the rotation before anything moves.
TEST_F(DxgiTest, RotationMovesIdentitiesPairByPair)
{
    constexpr UINT kBind = 0x20 | 0x80;
    const int a = Texture(DXGI_FORMAT(87), {}, kBind), b = Texture(DXGI_FORMAT(87), {}, kBind),
              c = Texture(DXGI_FORMAT(87), {}, kBind), plain = Texture(DXGI_FORMAT(87), {}, 0x20);
    const auto handleOf = [&](int r) {
        const __SvcAllocation *s = SubresourceAllocation10(ResourceRecord10(Object(r)), 0);
        return s ? s->allocationHandle : 0u;
    };
    const uint32_t groups[3] = {Object(a)->allocationGroup, Object(b)->allocationGroup,
                                Object(c)->allocationGroup};
    const uint32_t handles[3] = {handleOf(a), handleOf(b), handleOf(c)};
    ASSERT_NE(handles[0], handles[1]);
    const DXGI_DDI_HRESOURCE one[1] = {DxgiResource(a)};
    DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES single = {Dxgi(), one, 1};
    EXPECT_EQ(R().dxgi.pfnRotateResourceIdentities(&single), S_OK);
    EXPECT_EQ(handleOf(a), handles[0]);

    const DXGI_DDI_HRESOURCE withPlain[3] = {DxgiResource(a), DxgiResource(b), DxgiResource(plain)};
    DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES refused = {Dxgi(), withPlain, 3};
    EXPECT_EQ(R().dxgi.pfnRotateResourceIdentities(&refused), E_INVALIDARG);
    EXPECT_EQ(handleOf(a), handles[0]);
    EXPECT_EQ(handleOf(b), handles[1]);

    runtime_->ClearStateRefreshes();
    const DXGI_DDI_HRESOURCE chain[3] = {DxgiResource(a), DxgiResource(b), DxgiResource(c)};
    DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES rotate = {Dxgi(), chain, 3};
    ASSERT_EQ(R().dxgi.pfnRotateResourceIdentities(&rotate), S_OK);
    // (a b) then (b c): a holds b's, b holds c's, c holds a's.
    EXPECT_EQ(handleOf(a), handles[1]);
    EXPECT_EQ(handleOf(b), handles[2]);
    EXPECT_EQ(handleOf(c), handles[0]);
    EXPECT_EQ(Object(a)->allocationGroup, groups[1]);
    EXPECT_EQ(Object(b)->allocationGroup, groups[2]);
    EXPECT_EQ(Object(c)->allocationGroup, groups[0]);
    ASSERT_EQ(runtime_->StateRefreshes().size(), 1u);
    EXPECT_EQ(runtime_->StateRefreshes()[0].which, simd3d10::StateRefresh::RenderTargets);

    // Shader-resource bindings refresh the three stages' views, all slots.
    const int d = Texture(DXGI_FORMAT(87), {}, kBind | 0x08), e = Texture(DXGI_FORMAT(87), {}, kBind | 0x08);
    runtime_->ClearStateRefreshes();
    const DXGI_DDI_HRESOURCE pair[2] = {DxgiResource(d), DxgiResource(e)};
    DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES two = {Dxgi(), pair, 2};
    ASSERT_EQ(R().dxgi.pfnRotateResourceIdentities(&two), S_OK);
    ASSERT_EQ(runtime_->StateRefreshes().size(), 4u);
    for (size_t i = 1; i < 4; i++) {
        EXPECT_EQ(runtime_->StateRefreshes()[i].base, 0u);
        EXPECT_EQ(runtime_->StateRefreshes()[i].count, 0xFFFFFFFFu);
    }
    // Back where they were, so that each is freed with its own handle.
    const DXGI_DDI_HRESOURCE back[3] = {DxgiResource(c), DxgiResource(b), DxgiResource(a)};
    DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES undo = {Dxgi(), back, 3};
    ASSERT_EQ(R().dxgi.pfnRotateResourceIdentities(&undo), S_OK);
    ASSERT_EQ(R().dxgi.pfnRotateResourceIdentities(&two), S_OK);
}

// The residency and priority entries refuse a handle that is no resource
// of the device with one report each, before any runtime callback.
TEST_F(DxgiTest, ResidencyAndPriorityRefuseWhatIsNoResource)
{
    const int a = Texture(DXGI_FORMAT(28), {});
    UINT status[2] = {0, 0};
    uint32_t notAResource[64] = {};
    const DXGI_DDI_HRESOURCE bad[2] = {reinterpret_cast<DXGI_DDI_HRESOURCE>(notAResource), DxgiResource(a)};
    DXGI_DDI_ARG_QUERYRESOURCERESIDENCY refused = {Dxgi(), bad, status, 2};
    EXPECT_EQ(R().dxgi.pfnQueryResourceResidency(&refused), E_INVALIDARG);
    DXGI_DDI_ARG_SETRESOURCEPRIORITY badPriority = {Dxgi(), bad[0], 0x78000000};
    EXPECT_EQ(R().dxgi.pfnSetResourcePriority(&badPriority), E_INVALIDARG);
    ASSERT_EQ(runtime_->Errors().size(), 2u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    runtime_->ClearErrors();
}

// A present that names no surface reaches the runtime's callback with no
// allocations; one naming a handle that is no resource presents nothing.
TEST_F(DxgiTest, APresentWithoutSurfacesCallsBackWithZeroAllocations)
{
    uint32_t notAResource[64] = {};
    DXGI_DDI_ARG_PRESENT bad = {Dxgi(), nullptr, reinterpret_cast<DXGI_DDI_HRESOURCE>(notAResource), 0, 0, 0,
                                0,      0};
    EXPECT_EQ(R().dxgi.pfnPresent(&bad), E_INVALIDARG);
    EXPECT_TRUE(runtime_->PresentCalls().empty());
    const uint32_t frames = DeviceAt(device_)->hw->draw->frameNumber;
    uint32_t context = 0;
    DXGI_DDI_ARG_PRESENT none = {Dxgi(), &context, 0, 0, 0, 0, 0, 0};
    R().dxgi.pfnPresent(&none);
    ASSERT_EQ(runtime_->PresentCalls().size(), 1u);
    EXPECT_EQ(runtime_->PresentCalls()[0].hSrcAllocation, 0u);
    EXPECT_EQ(runtime_->PresentCalls()[0].hDstAllocation, 0u);
    EXPECT_EQ(runtime_->PresentCalls()[0].pDXGIContext, &context);
    EXPECT_EQ(DeviceAt(device_)->presentCount, 1u);
    EXPECT_EQ(DeviceAt(device_)->hw->draw->frameNumber, frames + 1);
}

// ---- Small textures read back through a staging copy -------------------------------------

struct ReadBackCase {
    uint32_t side;
    DXGI_FORMAT format;
    bool initialData; // else an update from application memory
    UINT bind;
};

class StagingReadBack : public TriangleTest, public ::testing::WithParamInterface<ReadBackCase>
{
};

TEST_P(StagingReadBack, ReadsWhatWasWritten)
{
    const ReadBackCase &c = GetParam();
    std::vector<uint8_t> bytes(size_t(c.side) * c.side * 4);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 7 + 3);
    const D3D10DDI_MIPINFO mip = {c.side, c.side, 1, c.side, c.side, 1};
    const D3D10_DDIARG_SUBRESOURCE_UP initial = {bytes.data(), c.side * 4, 0};
    const int texture = Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, c.bind, 0, c.format,
                                                 c.initialData ? &initial : nullptr));
    const int staging =
        Resource(TriResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, c.format, nullptr));
    ASSERT_GE(texture, 0);
    ASSERT_GE(staging, 0);
    auto &f = R().funcs;
    if (!c.initialData)
        f.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(texture), 0, nullptr, bytes.data(),
                                         c.side * 4, 0);
    f.pfnResourceCopy(H(), runtime_->ResourceHandle(staging), runtime_->ResourceHandle(texture));
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    f.pfnResourceMap(H(), runtime_->ResourceHandle(staging), 0, D3D10_DDI_MAP_READ, 0, &m);
    ASSERT_NE(m.pData, nullptr);
    std::vector<uint8_t> read(bytes.size());
    for (uint32_t y = 0; y < c.side; y++)
        std::memcpy(&read[size_t(y) * c.side * 4], static_cast<uint8_t *>(m.pData) + size_t(y) * m.RowPitch,
                    c.side * 4);
    f.pfnResourceUnmap(H(), runtime_->ResourceHandle(staging), 0);
    ExpectCleanRun();
    uint32_t wrong = 0;
    std::string first;
    for (size_t i = 0; i < bytes.size(); i++)
        if (read[i] != bytes[i] && wrong++ == 0)
            first = "byte " + std::to_string(i) + ": " + std::to_string(read[i]) + ", want " +
                    std::to_string(bytes[i]) + " (row pitch " + std::to_string(m.RowPitch) + ")";
    EXPECT_EQ(wrong, 0u) << first;
}

INSTANTIATE_TEST_SUITE_P(Textures, StagingReadBack,
                         ::testing::Values(ReadBackCase{8, DXGI_FORMAT(28), false, 0x28},
                                           ReadBackCase{8, DXGI_FORMAT(28), true, 0x28},
                                           ReadBackCase{8, DXGI_FORMAT(87), false, 0x28},
                                           ReadBackCase{4, DXGI_FORMAT(28), false, 0x28},
                                           ReadBackCase{64, DXGI_FORMAT(28), true, 0x28},
                                           ReadBackCase{64, DXGI_FORMAT(87), false, 0x28 | 0x80},
                                           ReadBackCase{8, DXGI_FORMAT(28), false, 0x08},
                                           ReadBackCase{8, DXGI_FORMAT(28), true, 0x08}));

// ---- Textures only shaders read ----------------------------------------------------------

// A texture bound only as a shader resource, filled level by level from
// application memory: a draw point-sampling its first level over the whole
// target shows that level's texels, and the texture copied whole into a
// staging texture maps back every byte uploaded, level by level.
struct SampledOnlyCase {
    uint32_t width, height, levels;
    DXGI_FORMAT format;
};

class SampledOnlyTexture : public TriangleTest, public ::testing::WithParamInterface<SampledOnlyCase>
{
  protected:
    static uint32_t ElementBytes(DXGI_FORMAT f) { return f == DXGI_FORMAT(3) ? 16 : 4; }
    // The bytes of level l's texel (x, y), channel c: red, green, blue,
    // alpha as the format orders them.
    static uint8_t Byte(uint32_t l, uint32_t x, uint32_t y, uint32_t c)
    {
        return uint8_t(x * 29 + y * 71 + c * 53 + l * 97 + 5);
    }
    // Level l as the application hands it over, rows packed.
    static std::vector<uint8_t> Level(DXGI_FORMAT f, uint32_t l, uint32_t w, uint32_t h)
    {
        std::vector<uint8_t> out(size_t(w) * h * ElementBytes(f));
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                for (uint32_t c = 0; c < 4; c++) {
                    uint8_t *at = &out[(size_t(y) * w + x) * ElementBytes(f)];
                    if (f == DXGI_FORMAT(3)) {
                        // Floats that a unorm target stores back as the byte.
                        const float v = float(Byte(l, x, y, c)) / 255.0f;
                        std::memcpy(at + 4 * c, &v, 4);
                    } else {
                        at[c] = Byte(l, x, y, c);
                    }
                }
        return out;
    }
    static uint32_t Side(uint32_t size, uint32_t l) { return std::max(1u, size >> l); }
};

TEST_P(SampledOnlyTexture, IsSampledAndReadBackAsUploaded)
{
    const SampledOnlyCase &c = GetParam();
    BindPipeline();
    auto &f = R().funcs;
    std::vector<D3D10DDI_MIPINFO> mips;
    for (uint32_t l = 0; l < c.levels; l++)
        mips.push_back({Side(c.width, l), Side(c.height, l), 1, Side(c.width, l), Side(c.height, l), 1});
    D3D11DDIARG_CREATERESOURCE ta = TriResourceArgs(mips.data(), D3D10DDIRESOURCE_TEXTURE2D, 0, 0x08, 0, c.format,
                                                    nullptr);
    D3D11DDIARG_CREATERESOURCE sa = TriResourceArgs(mips.data(), D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, c.format,
                                                    nullptr);
    ta.MipLevels = sa.MipLevels = c.levels;
    const int texture = Resource(ta), staging = Resource(sa);
    ASSERT_GE(texture, 0);
    ASSERT_GE(staging, 0);
    const uint32_t bytes = ElementBytes(c.format);
    for (uint32_t l = 0; l < c.levels; l++) {
        const std::vector<uint8_t> level = Level(c.format, l, Side(c.width, l), Side(c.height, l));
        f.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(texture), l, nullptr, level.data(),
                                         Side(c.width, l) * bytes, 0);
    }

    // The draw: the first level, point-sampled and clamped over the whole
    // target.
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    srv.hDrvResource = runtime_->ResourceHandle(texture);
    srv.Format = c.format;
    srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    srv.Tex2D = {0, 0, 1, 1};
    void *view = Block(f.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
    uint32_t token = 0;
    f.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
    releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
    D3D10_DDI_SAMPLER_DESC sd = {};
    sd.Filter = 0;                               // point
    sd.AddressU = sd.AddressV = sd.AddressW = 3; // clamp
    sd.MaxLOD = 1000;
    void *sampler = Block(f.pfnCalcPrivateSamplerSize(H(), &sd));
    f.pfnCreateSampler(H(), &sd, {sampler}, {&token});
    releases_.push_back([this, sampler] { R().funcs.pfnDestroySampler(H(), {sampler}); });
    const D3D10DDI_HSHADER ps = Shader(
        false, Sm4Asm("ps_4_0")("dcl_sampler s0, mode_default")("dcl_resource_texture2d (float,float,float,float) t0")(
                   "dcl_input_ps linear v1.xy")("dcl_output o0.xyzw")("sample o0.xyzw, v1.xyxx, t0.xyzw, s0")("ret")
                   .end());
    f.pfnPsSetShader(H(), ps);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{view}};
    f.pfnPsSetShaderResources(H(), 0, 1, views);
    const D3D10DDI_HSAMPLER samplers[1] = {{sampler}};
    f.pfnPsSetSamplers(H(), 0, 1, samplers);
    // (u, v) from (0, 0) at the top-left corner to (1, 1) at the bottom-right.
    const TriVertex v[3] = {{{-1, -1, 0.5f, 1}, {0, 1, 0, 0}}, {{3, -1, 0.5f, 1}, {2, 1, 0, 0}},
                            {{-1, 3, 0.5f, 1}, {0, -1, 0, 0}}};
    SetVertices(v, 3);
    f.pfnDraw(H(), 3, 0);
    const std::vector<uint8_t> image = ReadTarget();
    ExpectCleanRun();
    // Pixel (x, y) samples at ((x + 0.5) / side, (y + 0.5) / side): the texel
    // under it, never on a texel's edge for textures narrower than 128.
    const uint32_t w = c.width, h = c.height;
    uint32_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < kTriSide; y++)
        for (uint32_t x = 0; x < kTriSide; x++) {
            const uint32_t tx = (2 * x + 1) * w / (2 * kTriSide), ty = (2 * y + 1) * h / (2 * kTriSide);
            for (uint32_t ch = 0; ch < 4; ch++) {
                // B8G8R8A8 holds blue first.
                const uint32_t from = c.format == DXGI_FORMAT(87) && ch < 3 ? 2 - ch : ch;
                const uint8_t want = Byte(0, tx, ty, from);
                const uint8_t got = image[(size_t(y) * kTriSide + x) * 4 + ch];
                if (got != want && wrong++ == 0)
                    first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                            std::to_string(ch) + ": " + std::to_string(got) + ", want " + std::to_string(want);
            }
        }
    EXPECT_EQ(wrong, 0u) << first;
    f.pfnPsSetShader(H(), ps_);
    const D3D10DDI_HSHADERRESOURCEVIEW none[1] = {{nullptr}};
    f.pfnPsSetShaderResources(H(), 0, 1, none);
    const D3D10DDI_HSAMPLER noSampler[1] = {{nullptr}};
    f.pfnPsSetSamplers(H(), 0, 1, noSampler);

    // The read-back: every level through the staging copy.
    f.pfnResourceCopy(H(), runtime_->ResourceHandle(staging), runtime_->ResourceHandle(texture));
    for (uint32_t l = 0; l < c.levels; l++) {
        SCOPED_TRACE("level " + std::to_string(l));
        const uint32_t lw = Side(c.width, l), lh = Side(c.height, l);
        const std::vector<uint8_t> want = Level(c.format, l, lw, lh);
        D3D10DDI_MAPPED_SUBRESOURCE m = {};
        f.pfnResourceMap(H(), runtime_->ResourceHandle(staging), l, D3D10_DDI_MAP_READ, 0, &m);
        ASSERT_NE(m.pData, nullptr);
        uint32_t bad = 0;
        std::string at;
        for (uint32_t y = 0; y < lh; y++)
            for (uint32_t b = 0; b < lw * bytes; b++) {
                const uint8_t got = static_cast<const uint8_t *>(m.pData)[size_t(y) * m.RowPitch + b];
                if (got != want[size_t(y) * lw * bytes + b] && bad++ == 0)
                    at = "row " + std::to_string(y) + " byte " + std::to_string(b) + ": " + std::to_string(got) +
                         ", want " + std::to_string(want[size_t(y) * lw * bytes + b]);
            }
        f.pfnResourceUnmap(H(), runtime_->ResourceHandle(staging), l);
        EXPECT_EQ(bad, 0u) << at;
    }
    ExpectCleanRun();
}

INSTANTIATE_TEST_SUITE_P(Textures, SampledOnlyTexture,
                         ::testing::Values(SampledOnlyCase{8, 8, 1, DXGI_FORMAT(28)},
                                           SampledOnlyCase{7, 5, 3, DXGI_FORMAT(28)},
                                           SampledOnlyCase{33, 17, 2, DXGI_FORMAT(28)},
                                           SampledOnlyCase{64, 64, 7, DXGI_FORMAT(28)},
                                           SampledOnlyCase{13, 1, 1, DXGI_FORMAT(28)},
                                           SampledOnlyCase{9, 6, 2, DXGI_FORMAT(3)},
                                           SampledOnlyCase{16, 16, 3, DXGI_FORMAT(3)},
                                           SampledOnlyCase{11, 9, 2, DXGI_FORMAT(87)}));

// ---- Frame statistics ------------------------------------------------------------------

class FrameStatsTest : public DxgiTest
{
  protected:
    void Measure(uint32_t presentClear, uint32_t buffered, const char *path = "c:\\stats\\")
    {
        CilRegOptions &o = DeviceAt(device_)->hw->cil->options;
        o.QxGDW_DumpTimeStamp = 1;
        o.QxGDW_DumpTimeStampForPresentClear = presentClear;
        o.QxGDW_DumpFrameBase = buffered;
        std::snprintf(o.QxGSZ_ChipImage_Command_Dump_Path, sizeof o.QxGSZ_ChipImage_Command_Dump_Path, "%s", path);
        std::filesystem::create_directories(sim::sandbox::HostPath(std::string("c:\\stats\\DUMP")));
    }
    static std::string Csv(uint32_t frame)
    {
        char name[64];
        std::snprintf(name, sizeof name, "c:\\stats\\DUMP\\FRAME%04u.CSV", frame);
        std::ifstream file(sim::sandbox::HostPath(std::string(name)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The file with every tick count checked (a number, not negative) and
    // replaced by "T", so that the rest compares as text.
    static std::string Ticks(const std::string &csv)
    {
        std::string out;
        size_t at = 0;
        while (at < csv.size()) {
            const size_t end = csv.find("\r\n", at);
            std::string line = csv.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
            at = end == std::string::npos ? csv.size() : end + 2;
            const size_t comma = line.rfind(',');
            if (line.rfind("FrameNum", 0) != 0 && comma != std::string::npos && line.size() > comma + 4) {
                const std::string ticks = line.substr(comma + 1, line.size() - comma - 4);
                const bool number = !ticks.empty() && ticks.find_first_not_of("0123456789") == std::string::npos;
                line = line.substr(0, comma + 1) + (number ? "T" : "?" + ticks) + line.substr(line.size() - 3);
            }
            out += line;
        }
        return out;
    }
    void Present()
    {
        uint32_t context = 0;
        DXGI_DDI_ARG_PRESENT none = {Dxgi(), &context, 0, 0, 0, 0, 0, 0};
        R().dxgi.pfnPresent(&none);
    }
    void Clear()
    {
        float colour[4] = {0, 0, 0, 1};
        R().funcs.pfnClearRenderTargetView(H(), view_, colour);
    }
    static constexpr const char *kHeader = "FrameNum,DrawNum,Type,TimeStamp \r\n";
    static constexpr TriVertex kTri[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                                          {{0.0f, 0.5f, 0.5f, 1}, {0, 1, 0, 1}},
                                          {{0.5f, -0.5f, 0.5f, 1}, {0, 0, 1, 1}}};
};

// Immediate mode, with and without the clears and presents: each row is in
// its frame's file when its call returns, the header once per frame, the
// present last; without the second option the frame number still advances.
TEST_F(FrameStatsTest, ImmediateRowsByFrameWithAndWithoutClearsAndPresents)
{
    BindPipeline();
    SetVertices(kTri, 3);
    const struct {
        uint32_t presentClear;
        std::string frame0, frame1;
    } cases[] = {
        {1, std::string(kHeader) + "0,0,ClearRenderTargetView,T \r\n0,1,Draw,T \r\n0,2,Draw,T \r\n0,3,Present,T \r\n",
         std::string(kHeader) + "1,0,Draw,T \r\n"},
        {0, std::string(kHeader) + "0,0,Draw,T \r\n0,1,Draw,T \r\n", std::string(kHeader) + "1,0,Draw,T \r\n"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(sim::sandbox::HostPath(std::string("c:\\stats")));
        Measure(c.presentClear, 0);
        DeviceAt(device_)->frameStats.frame = DeviceAt(device_)->frameStats.draw = 0;
        Clear();
        R().funcs.pfnDraw(H(), 3, 0);
        EXPECT_EQ(Ticks(Csv(0)), c.presentClear ? std::string(kHeader) + "0,0,ClearRenderTargetView,T \r\n0,1,Draw,T \r\n"
                                                : std::string(kHeader) + "0,0,Draw,T \r\n");
        R().funcs.pfnDraw(H(), 3, 0);
        Present();
        R().funcs.pfnDraw(H(), 3, 0);
        EXPECT_EQ(Ticks(Csv(0)), c.frame0) << c.presentClear;
        EXPECT_EQ(Ticks(Csv(1)), c.frame1) << c.presentClear;
    }
    ExpectCleanRun();
}

// Buffered mode holds the rows until a map in mid-frame writes those so far;
// the next rows go to the same file at the present, without a second header.
TEST_F(FrameStatsTest, BufferedRowsWaitForAMapOrThePresent)
{
    BindPipeline();
    SetVertices(kTri, 3);
    Measure(1, 1);
    R().funcs.pfnDraw(H(), 3, 0);
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_EQ(Csv(0), "");
    ReadTarget(); // copies to the staging texture and maps it
    // The copy before the map is no measured call.
    EXPECT_EQ(Ticks(Csv(0)), std::string(kHeader) + "0,0,Draw,T \r\n0,1,Draw,T \r\n");
    R().funcs.pfnDraw(H(), 3, 0);
    Present();
    EXPECT_EQ(Ticks(Csv(0)), std::string(kHeader) + "0,0,Draw,T \r\n0,1,Draw,T \r\n0,2,Draw,T \r\n0,3,Present,T \r\n");
    EXPECT_EQ(DeviceAt(device_)->frameStats.frame, 1u);
    EXPECT_EQ(DeviceAt(device_)->frameStats.draw, 0u);
    ExpectCleanRun();
}

// A held engine never answers: the wait gives up after its bound and the
// row is dropped; a dump path whose name passes MAX_PATH writes no file; a
// device destroyed with held rows writes them.
TEST_F(FrameStatsTest, AHeldEngineDropsTheRowAndALongPathWritesNothing)
{
    BindPipeline();
    SetVertices(kTri, 3);
    Measure(0, 0);
    engine_->Hold();
    R().funcs.pfnDraw(H(), 3, 0);
    engine_->Release();
    EXPECT_EQ(Csv(0), kHeader);
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_EQ(Ticks(Csv(0)), std::string(kHeader) + "0,1,Draw,T \r\n");

    // The file name is 260 characters: it needs one more for its end.
    const std::string longPath = "c:\\stats\\" + std::string(232, 'd') + "\\";
    ASSERT_EQ(longPath.size() + std::strlen("DUMP\\FRAME0000.CSV"), 260u);
    const std::string longDump = sim::sandbox::HostPath(longPath + "DUMP");
    std::filesystem::create_directories(longDump);
    Measure(0, 0, longPath.c_str());
    DeviceAt(device_)->frameStats.draw = 0;
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_TRUE(std::filesystem::is_empty(longDump));
    EXPECT_EQ(DeviceAt(device_)->frameStats.draw, 1u);

    Measure(0, 1);
    DeviceAt(device_)->frameStats.frame = 5;
    DeviceAt(device_)->frameStats.draw = 0;
    R().funcs.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    for (auto it = releases_.rbegin(); it != releases_.rend(); ++it)
        (*it)();
    releases_.clear();
    runtime_->DestroyDevice(device_);
    device_ = -1;
    EXPECT_EQ(Ticks(Csv(5)), std::string(kHeader) + "5,0,Draw,T \r\n");
}

// Without a simulator the published "ShareStruct" is reset to 0 at a view
// creation, and the view keeps its format.
TEST_F(FrameStatsTest, ShareStructIsResetWithoutASimulator)
{
    const std::string key = std::string(sim::reg::kMachine) + "\\Software\\Microsoft\\Direct3D";
    sim::reg::SeedDword(key, "ShareStruct", 0x12345678);
    BindPipeline();
    uint32_t value = 7;
    ASSERT_TRUE(sim::reg::ReadDword(key, "ShareStruct", &value));
    EXPECT_EQ(value, 0u);
    EXPECT_NE(static_cast<View10 *>(view_.pDrvPrivate)->format, 66u);
}

// ---- The debug channel of the blend factor --------------------------------------------

// A factor with the signature in components 2 and 3 is swallowed: the bound
// factor and sample mask stay; one step off in either is a blend factor.
TEST_F(TriangleTest, ASignedBlendFactorLeavesTheBlendStateAlone)
{
    auto &f = R().funcs;
    const FLOAT plain[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    f.pfnSetBlendState(H(), {nullptr}, plain, 0xF0F0F0F0);
    const DdiStateShadow &shadow = DeviceAt(device_)->shadow;
    ASSERT_EQ(shadow.blendFactor[0], 0.25f);
    const float first = kDebugSignatureFirst, second = kDebugSignatureSecond;
    const struct {
        FLOAT factor[4];
        bool swallowed;
    } cases[] = {
        {{0.0f, float(kDebugSignatureInteger), first, second}, true},
        {{0.0f, 3.0f, first, second}, true}, // the wrong integer: still no blend factor
        {{0.0f, float(kDebugSignatureInteger), std::nextafter(first, 1.0f), second}, false},
        {{0.0f, float(kDebugSignatureInteger), first, std::nextafter(second, 0.0f)}, false},
    };
    for (const auto &c : cases) {
        f.pfnSetBlendState(H(), {nullptr}, plain, 0xF0F0F0F0);
        f.pfnSetBlendState(H(), {nullptr}, c.factor, 0x0F);
        EXPECT_EQ(shadow.blendFactor[2], c.swallowed ? 0.75f : c.factor[2]) << c.factor[2];
        EXPECT_EQ(shadow.sampleMask, c.swallowed ? 0xF0F0F0F0u : 0x0Fu) << c.factor[3];
    }
    ExpectCleanRun();
}

// Debug command records through SetBlendState: the words each command
// writes reach the engine through the kernel, and what cannot be read or
// names nothing writes nothing.
class DebugChannelTest : public TriangleTest
{
  protected:
    struct Record {
        uint32_t version;
        char name[64];
        uint32_t a, b, c, d, e, f, g, h;
    };
    static_assert(sizeof(Record) == kDebugRecordBytes);

    // The device's start-up words go first, so each command's submission
    // holds its own words.
    void SetUp() override
    {
        TriangleTest::SetUp();
        ExpectCleanRun();
    }

    static Record Make(uint32_t version, const char *name, std::initializer_list<uint32_t> parameters)
    {
        Record r = {};
        r.version = version;
        std::strncpy(r.name, name, sizeof r.name);
        uint32_t *p = &r.a;
        for (uint32_t v : parameters)
            *p++ = v;
        return r;
    }
    // The debug words the engine ran for the record at 'address'.
    std::vector<std::vector<uint32_t>> Run(const void *address)
    {
        static_assert(sizeof(void *) == 4, "the channel carries 32-bit addresses");
        FLOAT factor[4] = {0.0f, float(kDebugSignatureInteger), kDebugSignatureFirst, kDebugSignatureSecond};
        const uint32_t bits = uint32_t(reinterpret_cast<uintptr_t>(address));
        std::memcpy(&factor[0], &bits, 4);
        const size_t before = engine_->ExecutedPackets().size();
        R().funcs.pfnSetBlendState(H(), {nullptr}, factor, 0xFFFFFFFF);
        ExpectCleanRun();
        std::vector<std::vector<uint32_t>> words;
        const auto &all = engine_->ExecutedPackets();
        for (size_t i = before; i < all.size(); i++) {
            const uint32_t top = all[i].header() >> 24;
            if (all[i].source == simhw::PacketSource::Indirect &&
                (all[i].kind == simhw::PacketKind::Debug || top == 0x4D || (top >= 0x54 && top <= 0x57)))
                words.push_back(all[i].words);
        }
        return words;
    }
};

TEST_F(DebugChannelTest, AnalyserAndTriggerWordsByVersion)
{
    const struct {
        Record record;
        std::vector<std::vector<uint32_t>> words;
    } cases[] = {
        // B 2, C 300 (bit 15 and its low byte), A 3; D only from version 5 on.
        {Make(4, "RDE_ILA", {3, 2, 300, 0xABCD}), {{0x48208CB0u, 0}}},
        {Make(5, "RDE_ILA", {3, 2, 300, 0xABCD}), {{0x49208CB0u, 0xABCD}}},
        // A 3 (bits 22 and 21), B 5, C 2, D 0x11; E, F and G by version.
        {Make(5, "TRIG", {3, 5, 2, 0x11, 7, 8, 9}), {{0x54650811u}}},
        {Make(6, "TRIG", {3, 5, 2, 0x11, 7, 8, 9}), {{0x55650811u, 7}}},
        {Make(7, "TRIG", {3, 5, 2, 0x11, 7, 8, 9}), {{0x56650811u, 7, 8}}},
        {Make(8, "TRIG", {3, 5, 2, 0x11, 7, 8, 9}), {{0x57650811u, 7, 8, 9}}},
        {Make(8, "NONE", {3, 5, 2, 0x11}), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.record.name) + " " + std::to_string(c.record.version));
        EXPECT_EQ(Run(&c.record), c.words);
    }
}

// The dump allocation is made once; an offset at a multiple of 40, or
// whose 4 bytes pass the allocation's end, names no address.
TEST_F(DebugChannelTest, DumpWordsAndTheirAddresses)
{
    HardwareDevice10 *hw = DeviceAt(device_)->hw;
    ASSERT_EQ(hw->debugDump, nullptr);
    const Record inside = Make(9, "DUMP", {3, 1, 3, 1, 4, 5, 65558, 1});
    const auto first = Run(&inside);
    ASSERT_NE(hw->debugDump, nullptr);
    const CilAllocRecord *made = hw->debugDump;
    // A - 1 = 2, C - 2B = 1, D bit 0, E 4, F 5, H: bit 1.
    const uint32_t word = 0x4D000000u | 2u << 18 | 1u << 16 | 1u << 15 | 4u << 10 | 5u << 2 | 2u;
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].size(), 2u);
    EXPECT_EQ(first[0][0], word);
    // The two offsets' addresses in the one allocation: 4 x (256 + 256 x 38)
    // and 4 x 256.
    const Record low = Make(9, "DUMP", {3, 1, 3, 1, 4, 5, 1, 1});
    const auto second = Run(&low);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].size(), 2u);
    EXPECT_NE(second[0][1], 0u);
    EXPECT_EQ(first[0][1] - second[0][1], 39936u - 1024u);
    EXPECT_EQ(hw->debugDump, made) << "made once";
    const struct {
        uint32_t g;
        const char *why;
    } none[] = {{80, "a multiple of 40"}, {65559, "its 4 bytes pass the end"}};
    for (const auto &c : none) {
        SCOPED_TRACE(c.why);
        const Record far = Make(9, "DUMP", {3, 1, 3, 1, 4, 5, c.g, 1});
        EXPECT_EQ(Run(&far), (std::vector<std::vector<uint32_t>>{{word, 0}}));
        EXPECT_EQ(hw->debugDump, made) << "made once";
    }
}

// A dump word whose bits spell another packet of its family (a counter
// sample, a register store, the kernel's state address) is that packet to
// the command stream: it is written only with an address that gives the
// packet its reach inside the dump allocation, else the kernel would
// refuse the whole buffer (each run checks that every buffer was taken).
TEST_F(DebugChannelTest, DumpWordsSpellingAnotherPacketNeedItsAddress)
{
    const struct {
        const char *name;
        std::initializer_list<uint32_t> fields; // A-H
        uint32_t word;
        bool written;
    } cases[] = {
        {"counterSampleWithoutAnAddress", {1, 0, 0, 0, 3, 8, 80, 0}, 0x4D000C20, false},
        {"counterSampleWithItsEightBytes", {1, 0, 0, 0, 3, 8, 1, 0}, 0x4D000C20, true},
        {"counterSamplePastTheEnd", {1, 0, 0, 0, 3, 8, 65319, 0}, 0x4D000C20, false},
        {"stateAddress", {1, 0, 1, 0, 0, 0, 1, 0}, 0x4D010000, false},
        {"registerStoreWithItsWord", {1, 0, 1, 0, 0, 1, 65319, 0}, 0x4D010004, true},
        {"registerStoreWithoutAnAddress", {1, 0, 1, 0, 0, 1, 80, 0}, 0x4D010004, false},
        {"plainDumpWithoutAnAddress", {1, 0, 0, 0, 3, 9, 80, 0}, 0x4D000C24, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Record record = Make(9, "DUMP", c.fields);
        const auto ran = Run(&record);
        if (!c.written) {
            EXPECT_TRUE(ran.empty());
            continue;
        }
        ASSERT_EQ(ran.size(), 1u);
        ASSERT_GE(ran[0].size(), 1u);
        EXPECT_EQ(ran[0][0], c.word);
    }
}

// A record on a page that cannot be read and one that runs into such a
// page write nothing.
TEST_F(DebugChannelTest, UnreadableRecordsAreRefused)
{
    constexpr uint32_t kPage = 4096;
    void *map = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *pages = static_cast<uint8_t *>(map);
    const Record trigger = Make(5, "TRIG", {0, 1, 2, 3});
    // A record whose last 4 bytes lie on the second page: read while
    // that page can be.
    std::memcpy(pages + kPage - sizeof trigger + 4, &trigger, sizeof trigger);
    EXPECT_EQ(Run(pages + kPage - sizeof trigger + 4).size(), 1u) << "readable: it runs";
    ASSERT_EQ(mprotect(pages + kPage, kPage, PROT_NONE), 0);
    EXPECT_TRUE(Run(pages + kPage - sizeof trigger + 4).empty()) << "runs 4 bytes into the page";
    EXPECT_TRUE(Run(pages + kPage).empty()) << "on the page";
    munmap(map, 2 * kPage);
}

// ---- Vertex-fetch bounds emulation --------------------------------------------------------

// The application whose draws go through the bounds emulation: an indexed
// draw with a negative base vertex that would fetch before its vertex
// buffer is drawn non-indexed from a CPU gather with that vertex zeroed.
// The vertex shader adds w = 1 to the buffer's positions (stored with
// w = 0), so a zeroed vertex lands at the target's centre with colour 0.
class FetchBoundsTest : public TriangleTest
{
  protected:
    void SetUp() override
    {
        appId_ = 9;
        TriangleTest::SetUp();
        ASSERT_EQ(d3d10ProfileId(DeviceAt(device_)->profile), 9u);
    }
    void BindShiftingPipeline(const TriVertex *v, uint32_t count)
    {
        BindPipeline();
        const D3D10DDI_HSHADER vs = Shader(
            true, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_input v1.xyzw")("dcl_output_siv o0.xyzw, position")(
                      "dcl_output o1.xyzw")("add o0.xyzw, v0.xyzw, l(0.0, 0.0, 0.0, 1.0)")("mov o1.xyzw, v1.xyzw")(
                      "ret")
                      .end());
        R().funcs.pfnVsSetShader(H(), vs);
        std::vector<TriVertex> stored(v, v + count);
        for (TriVertex &s : stored)
            s.pos[3] -= 1.0f;
        SetVertices(stored.data(), count);
    }
    void BindIndices(const std::vector<uint16_t> &indices)
    {
        const int ib = Buffer(indices.data(), uint32_t(indices.size() * 2), 0x02);
        ASSERT_GE(ib, 0);
        R().funcs.pfnIaSetIndexBuffer(H(), runtime_->ResourceHandle(ib), 57, 0);
    }
    // The words submitted since the last call.
    std::vector<uint32_t> Submitted()
    {
        R().funcs.pfnFlush(H());
        std::vector<uint32_t> words;
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers()) {
            EXPECT_EQ(b.result, S_OK) << LastKernelRefusal();
            words.insert(words.end(), b.command.begin(), b.command.end());
        }
        runtime_->Kernel().ClearBuffers();
        return words;
    }
    // The value written after the last header 'header' before the draw
    // packet of 'kind' (0xFFFFFFFF when there is none).
    static uint32_t LastValueBeforeDraw(const std::vector<uint32_t> &words, uint32_t header, uint32_t kind)
    {
        const auto draw = std::find(words.begin(), words.end(), 0x88000001u | 4u << 22 | kind << 2);
        uint32_t value = 0xFFFFFFFF;
        for (auto at = words.begin(); at + 1 < draw; ++at)
            if (*at == header)
                value = at[1];
        return draw == words.end() ? 0xFFFFFFFE : value;
    }
};

TEST_F(FetchBoundsTest, AnIndexBeforeTheBufferDrawsNonIndexedWithThatVertexZeroed)
{
    const TriVertex v[3] = {{{-0.6f, -0.6f, 0.5f, 1}, {1, 0, 0, 1}},
                            {{-0.2f, 0.7f, 0.5f, 1}, {0, 1, 0, 1}},
                            {{0.7f, -0.4f, 0.5f, 1}, {0, 0, 1, 1}}};
    BindShiftingPipeline(v, 3);
    // Indices 1-3 with base vertex -1 are vertices 0-2, all inside; index 0
    // would fetch the element before the buffer.
    BindIndices({1, 2, 3, 0, 2, 3});
    const uint8_t background[4] = {0, 0, 51, 255};
    Fill(background);
    Submitted();
    R().funcs.pfnDrawIndexed(H(), 3, 0, -1);
    std::vector<uint32_t> words = Submitted();
    EXPECT_NE(std::find(words.begin(), words.end(), 0x88000001u | 4u << 22 | kDrawKindFetched16 << 2), words.end())
        << "inside the buffers: drawn as issued";
    EXPECT_EQ(LastValueBeforeDraw(words, 0x25005C10, kDrawKindFetched16), uint32_t(-1)) << "base vertex";
    ExpectCleanRun();
    ExpectMatches(ReadTarget(), ReferenceTriangle(v, kTriSide), background);

    Fill(background);
    Submitted();
    R().funcs.pfnDrawIndexed(H(), 3, 3, -1);
    words = Submitted();
    const auto draw = std::find(words.begin(), words.end(), 0x88000001u | 4u << 22 | kDrawKindNoIndices << 2);
    ASSERT_NE(draw, words.end()) << "drawn without indices";
    ASSERT_LT(draw + 2, words.end());
    EXPECT_EQ(draw[2], 3u) << "the same count";
    EXPECT_EQ(LastValueBeforeDraw(words, 0x25005C10, kDrawKindNoIndices), 0u) << "base vertex";
    ExpectCleanRun();
    const TriVertex zeroed[3] = {{{0, 0, 0, 1}, {0, 0, 0, 0}}, v[1], v[2]};
    ExpectMatches(ReadTarget(), ReferenceTriangle(zeroed, kTriSide), background);
    EXPECT_EQ(DeviceAt(device_)->hw->draw->fetchReplaced, 0u) << "the bindings came back";

    // The application's buffer is bound again: the first draw once more.
    Fill(background);
    R().funcs.pfnDrawIndexed(H(), 3, 0, -1);
    ExpectCleanRun();
    ExpectMatches(ReadTarget(), ReferenceTriangle(v, kTriSide), background);
}

// Per-instance data goes into the gather from element start instance on:
// the non-indexed draw reads it from instance 0 of its copy.
TEST_F(FetchBoundsTest, TheInstancesElementsAreGatheredFromTheStartInstance)
{
    BindPipeline();
    auto &f = R().funcs;
    uint32_t token = 0;
    static const D3D10DDIARG_INPUT_ELEMENT_DESC instanced[2] = {{0, 0, 2, 0, 0, 0}, {1, 0, 2, 1, 1, 1}};
    const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {instanced, 2};
    void *layout = Block(f.pfnCalcPrivateElementLayoutSize(H(), &layoutArgs));
    f.pfnCreateElementLayout(H(), &layoutArgs, {layout}, {&token});
    releases_.push_back([this, layout] { R().funcs.pfnDestroyElementLayout(H(), {layout}); });
    f.pfnIaSetInputLayout(H(), {layout});
    const D3D10DDI_HSHADER vs = Shader(
        true, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_input v1.xyzw")("dcl_output_siv o0.xyzw, position")(
                  "dcl_output o1.xyzw")("add o0.xyzw, v0.xyzw, l(0.0, 0.0, 0.0, 1.0)")("mov o1.xyzw, v1.xyzw")("ret")
                  .end());
    f.pfnVsSetShader(H(), vs);
    // Positions stored with w = 0 (the shader adds 1), three instance colours.
    const float positions[12] = {-0.6f, -0.6f, 0.5f, 0, -0.2f, 0.7f, 0.5f, 0, 0.7f, -0.4f, 0.5f, 0};
    const float colours[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0.25f, 0.5f, 1, 1};
    const int pb = Buffer(positions, sizeof positions, 0x01), cb = Buffer(colours, sizeof colours, 0x01);
    ASSERT_GE(pb, 0);
    ASSERT_GE(cb, 0);
    const D3D10DDI_HRESOURCE buffers[2] = {runtime_->ResourceHandle(pb), runtime_->ResourceHandle(cb)};
    const UINT strides[2] = {16, 16}, offsets[2] = {0, 0};
    f.pfnIaSetVertexBuffers(H(), 0, 2, buffers, strides, offsets);
    BindIndices({0, 2, 3});
    const uint8_t background[4] = {0, 0, 51, 255};
    Fill(background);
    Submitted();
    f.pfnDrawIndexedInstanced(H(), 3, 1, 0, -1, 2);
    const std::vector<uint32_t> words = Submitted();
    EXPECT_EQ(LastValueBeforeDraw(words, 0x25005C04, kDrawKindNoIndices), 0u) << "start instance";
    ExpectCleanRun();
    // Index 0 fetches before the positions: that vertex is zeroed (the
    // target's centre); every vertex takes instance 2's colour.
    const float c2[4] = {0.25f, 0.5f, 1, 1};
    TriVertex v[3] = {{{0, 0, 0, 1}, {}}, {{-0.2f, 0.7f, 0.5f, 1}, {}}, {{0.7f, -0.4f, 0.5f, 1}, {}}};
    for (TriVertex &t : v)
        std::memcpy(t.colour, c2, sizeof c2);
    ExpectMatches(ReadTarget(), ReferenceTriangle(v, kTriSide), background);
}

// Indices past the index data and draw vertices past the indices available
// read zeros (they set the fix flag like a vertex outside its buffer).
TEST_F(FetchBoundsTest, DrawVerticesPastTheIndexDataReadZeros)
{
    const TriVertex v[3] = {{{-0.6f, -0.6f, 0.5f, 1}, {1, 0, 0, 1}},
                            {{-0.2f, 0.7f, 0.5f, 1}, {0, 1, 0, 1}},
                            {{0.7f, -0.4f, 0.5f, 1}, {0, 0, 1, 1}}};
    BindShiftingPipeline(v, 3);
    BindIndices({2, 3});
    const uint8_t background[4] = {0, 0, 51, 255};
    Fill(background);
    Submitted();
    R().funcs.pfnDrawIndexed(H(), 3, 0, -1);
    const std::vector<uint32_t> words = Submitted();
    EXPECT_NE(std::find(words.begin(), words.end(), 0x88000001u | 4u << 22 | kDrawKindNoIndices << 2), words.end());
    ExpectCleanRun();
    const TriVertex zeroed[3] = {v[1], v[2], {{0, 0, 0, 1}, {0, 0, 0, 0}}};
    ExpectMatches(ReadTarget(), ReferenceTriangle(zeroed, kTriSide), background);
}

// Absurd base-vertex and start-instance values point just past the data
// the layout's slots hold; a slot of per-instance data bounds the start
// instance, none leaves it 0.
TEST_F(FetchBoundsTest, AbsurdValuesAreClampedToTheDataThatExists)
{
    BindPipeline();
    std::vector<TriVertex> vertices(10);
    for (uint32_t i = 0; i < vertices.size(); i++)
        vertices[i] = {{-0.5f + 0.1f * float(i), -0.5f, 0.5f, 1}, {1, 1, 1, 1}};
    SetVertices(vertices.data(), uint32_t(vertices.size()));
    auto &f = R().funcs;
    uint32_t token = 0;
    // Slot 1 carries a colour per instance, ten of them.
    static const D3D10DDIARG_INPUT_ELEMENT_DESC instanced[2] = {{0, 0, 2, 0, 0, 0}, {1, 0, 2, 1, 1, 1}};
    const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {instanced, 2};
    void *layout = Block(f.pfnCalcPrivateElementLayoutSize(H(), &layoutArgs));
    f.pfnCreateElementLayout(H(), &layoutArgs, {layout}, {&token});
    releases_.push_back([this, layout] { R().funcs.pfnDestroyElementLayout(H(), {layout}); });
    const std::vector<float> colours(40, 1.0f);
    const int cb = Buffer(colours.data(), 160, 0x01);
    ASSERT_GE(cb, 0);
    const D3D10DDI_HRESOURCE second[1] = {runtime_->ResourceHandle(cb)};
    const UINT strides[1] = {16}, offsets[1] = {0};
    f.pfnIaSetVertexBuffers(H(), 1, 1, second, strides, offsets);
    struct Case {
        const char *name;
        bool instancedLayout;
        uint32_t startVertex, startInstance;
        uint32_t wantVertex, wantInstance;
    } const cases[] = {
        {"instanceWithASlot", true, 0, 0x80000000u, 0, 11},
        {"instanceWithoutASlot", false, 0, 0x80000000u, 0, 0},
        {"startVertex", false, 0x80000000u, 0, 11, 0},
        {"plainValues", true, 5, 7, 5, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.pfnIaSetInputLayout(H(), {c.instancedLayout ? layout : nullptr});
        if (!c.instancedLayout) {
            // The pipeline's own layout: one slot of per-vertex data.
            static const D3D10DDIARG_INPUT_ELEMENT_DESC plain[2] = {{0, 0, 2, 0, 0, 0}, {0, 16, 2, 0, 0, 1}};
            const D3D10DDIARG_CREATEELEMENTLAYOUT plainArgs = {plain, 2};
            void *own = Block(f.pfnCalcPrivateElementLayoutSize(H(), &plainArgs));
            f.pfnCreateElementLayout(H(), &plainArgs, {own}, {&token});
            releases_.push_back([this, own] { R().funcs.pfnDestroyElementLayout(H(), {own}); });
            f.pfnIaSetInputLayout(H(), {own});
        }
        Submitted();
        f.pfnDrawInstanced(H(), 3, 1, c.startVertex, c.startInstance);
        const std::vector<uint32_t> words = Submitted();
        EXPECT_EQ(LastValueBeforeDraw(words, 0x25005C10, kDrawKindNoIndices), c.wantVertex) << "start vertex";
        EXPECT_EQ(LastValueBeforeDraw(words, 0x25005C04, kDrawKindNoIndices), c.wantInstance) << "start instance";
    }
    EXPECT_TRUE(WaitIdle());
}

// ---- One-dimensional textures served from constant buffers ---------------------------------

// With the device's substitution switch on, a pixel shader that only loads
// from a small one-dimensional texture reads, while the texture is bound,
// the texture's constant-buffer companion (texels as four floats) in the
// slot after its highest declared constant buffer. The shader loads the
// texel x / 4 of each pixel (its interpolated colour), so the target
// shows the 16 texels in bands.
class Tex1DTest : public TriangleTest
{
  protected:
    static constexpr uint32_t kTexels = 16;
    void SetUp() override
    {
        TriangleTest::SetUp();
        DeviceAt(device_)->tex1d.substitutionSwitch = 1;
    }
    int Texture1D(uint32_t width, DXGI_FORMAT format, UINT bind, const void *data, UINT dimension = 2)
    {
        const D3D10DDI_MIPINFO mip = {width, 1, 1, width, 1, 1};
        const D3D10_DDIARG_SUBRESOURCE_UP initial = {data, 0, 0};
        return Resource(TriResourceArgs(&mip, dimension, 0, bind, 0, format, data ? &initial : nullptr));
    }
    Resource10 *Object(int r) { return static_cast<Resource10 *>(runtime_->ResourceHandle(r).pDrvPrivate); }
    D3D10DDI_HSHADERRESOURCEVIEW View(int texture)
    {
        D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
        srv.hDrvResource = runtime_->ResourceHandle(texture);
        srv.Format = 2;
        srv.ResourceDimension = 2;
        srv.Tex1D = {0, 0, 1, 1};
        void *view = Block(R().funcs.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
        uint32_t token = 0;
        R().funcs.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
        return {view};
    }
    // The pixel shader loading texel x / 4 from t0, declaring the given
    // constant buffers; sampling t0 as well when asked.
    D3D10DDI_HSHADER LoadingShader(std::initializer_list<int> buffers, bool samples = false)
    {
        Sm4Asm a("ps_4_0");
        for (int b : buffers)
            a("dcl_constantbuffer cb" + std::to_string(b) + "[1], immediateIndexed");
        if (samples)
            a("dcl_sampler s0, mode_default");
        a("dcl_resource_texture1d (float,float,float,float) t0")("dcl_input_ps linear v1.x")("dcl_output o0.xyzw")(
            "dcl_temps 2")("ftoi r0.x, v1.x")("mov r0.y, l(0)")("ld r1.xyzw, r0.xyyy, t0.xyzw");
        if (samples)
            a("sample r0.xyzw, l(0.5, 0.5, 0.5, 0.5), t0.xyzw, s0")("mul r0.xyzw, r0.xyzw, l(0, 0, 0, 0)")(
                "add r1.xyzw, r1.xyzw, r0.xyzw");
        a("mov o0.xyzw, r1.xyzw")("ret");
        return Shader(false, a.end());
    }
    static std::vector<float> Texels(float shift)
    {
        std::vector<float> t(kTexels * 4);
        for (uint32_t i = 0; i < kTexels; i++) {
            t[4 * i] = float(i) / 15.0f;
            t[4 * i + 1] = std::fmod(shift + 1.0f - float(i) / 15.0f, 1.0f);
            t[4 * i + 2] = float(i % 4) / 3.0f;
            t[4 * i + 3] = 1.0f;
        }
        return t;
    }
    // The colour's x interpolates to x / 4 at pixel x's centre (32 at the
    // far vertex, 128 pixels right).
    void DrawFullTarget()
    {
        const TriVertex v[3] = {{{-1, -1, 0.5f, 1}, {0, 0, 0, 0}}, {{3, -1, 0.5f, 1}, {32, 0, 0, 0}},
                                {{-1, 3, 0.5f, 1}, {0, 0, 0, 0}}};
        SetVertices(v, 3);
        R().funcs.pfnDraw(H(), 3, 0);
        ExpectCleanRun();
    }
    // Every pixel shows texel x / 4.
    void ExpectBands(const std::vector<float> &texels)
    {
        const std::vector<uint8_t> image = ReadTarget();
        uint32_t wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < kTriSide; y++)
            for (uint32_t x = 0; x < kTriSide; x++)
                for (int c = 0; c < 4; c++) {
                    const uint8_t want = Unorm8(texels[4 * (x / 4) + c]), got = image[4 * (y * kTriSide + x) + c];
                    if (std::abs(int(want) - int(got)) > 1 && wrong++ == 0)
                        first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                                std::to_string(c) + ": " + std::to_string(got) + ", want " + std::to_string(want);
                }
        EXPECT_EQ(wrong, 0u) << first;
    }
    // Whether one of the pixel stage's constant-file page registers
    // (13:52-67) holds the address.
    bool PixelPageHolds(uint32_t address)
    {
        for (uint32_t p = 0; p < 16; p++)
            if (engine_->EngineRegister(simhw::EngineAddress(13, 52 + p)) == address)
                return true;
        return false;
    }
    // The shader's variant table (word 28 of its substitution context).
    static __CilHashTable *VariantsOf(const Shader10 *shader)
    {
        __CilHashTable *table = nullptr;
        std::memcpy(&table, &shader->substitution[28], sizeof table);
        return table;
    }
    static uint32_t AddressOf(const Resource10 *object)
    {
        const CilResource *r = ResourceRecord10(object);
        return r->allocRecordCount && r->allocRecords ? r->allocRecords[0].gpuAddress : 0;
    }
};

TEST_F(Tex1DTest, OnlySmallOneDimensionalTexturesOf32BitChannelsAreSubstituted)
{
    const std::vector<float> texels = Texels(0);
    const struct {
        const char *name;
        uint32_t width;
        DXGI_FORMAT format;
        UINT bind, dimension;
        bool substituted;
    } cases[] = {
        {"sixteenFloatTexels", 16, DXGI_FORMAT(2), 0x08, 2, true},
        {"seventeenTexels", 17, DXGI_FORMAT(2), 0x08, 2, false},
        {"twoDimensional", 16, DXGI_FORMAT(2), 0x08, 3, false},
        {"renderTarget", 16, DXGI_FORMAT(2), 0x28, 2, false},
        {"eightBitChannels", 16, DXGI_FORMAT(28), 0x08, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int t = Texture1D(c.width, c.format, c.bind, nullptr, c.dimension);
        ASSERT_GE(t, 0);
        EXPECT_EQ(Object(t)->substituted != 0, c.substituted);
        EXPECT_EQ(Object(t)->companion != nullptr, c.substituted);
    }
    EXPECT_TRUE(runtime_->Errors().empty());
}

TEST_F(Tex1DTest, ALoadOnlyShaderReadsTheCompanionInTheSlotAfterItsConstantBuffers)
{
    BindPipeline();
    const std::vector<float> texels = Texels(0);
    const int texture = Texture1D(kTexels, DXGI_FORMAT(2), 0x08, texels.data());
    ASSERT_GE(texture, 0);
    ASSERT_TRUE(Object(texture)->substituted);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {View(texture)};
    R().funcs.pfnPsSetShaderResources(H(), 0, 1, views);
    const float constants[4] = {};
    const int own = Buffer(constants, 16, 0x04);
    const struct {
        const char *name;
        std::initializer_list<int> declared;
        uint32_t slot;
    } cases[] = {{"cb0AndCb2", {0, 2}, 3}, {"noConstantBuffer", {}, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const D3D10DDI_HSHADER ps = LoadingShader(c.declared);
        R().funcs.pfnPsSetShader(H(), ps);
        // The application's buffer in the companion's slot comes back.
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(own)};
        R().funcs.pfnPsSetConstantBuffers(H(), c.slot, 1, buffers);
        const uint8_t background[4] = {9, 9, 9, 9};
        Fill(background);
        DrawFullTarget();
        EXPECT_TRUE(PixelPageHolds(AddressOf(Object(texture)->companion))) << "the companion was read";
        ExpectBands(texels);
        Device10 *device = DeviceAt(device_);
        EXPECT_EQ(device->shadow.pixel.constantBuffers[c.slot], buffers[0].pDrvPrivate);
        EXPECT_EQ(device->tex1d.overrideMask[0], 0u);
        auto *shader = static_cast<Shader10 *>(ps.pDrvPrivate);
        __CilHashTable *table = VariantsOf(shader);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(shader->hardwareShader, hashItem(table, 0)) << "bound unsubstituted between draws";
        // The variant is built once.
        DrawFullTarget();
        EXPECT_EQ(table->count, 2u);
        ExpectBands(texels);
        const D3D10DDI_HRESOURCE none[1] = {{nullptr}};
        R().funcs.pfnPsSetConstantBuffers(H(), c.slot, 1, none);
    }
    R().funcs.pfnPsSetShader(H(), ps_);
}

// A load from a literal address (no register to index by) reads that
// element of the companion; the variant is built by the first draw only.
TEST_F(Tex1DTest, ALiteralAddressLoadReadsTheCompanionWithoutRebuilding)
{
    BindPipeline();
    const std::vector<float> texels = Texels(0);
    const int texture = Texture1D(kTexels, DXGI_FORMAT(2), 0x08, texels.data());
    ASSERT_GE(texture, 0);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {View(texture)};
    R().funcs.pfnPsSetShaderResources(H(), 0, 1, views);
    const D3D10DDI_HSHADER ps =
        Shader(false, Sm4Asm("ps_4_0")("dcl_resource_texture1d (float,float,float,float) t0")("dcl_output o0.xyzw")(
                          "ld o0.xyzw, l(5, 0, 0, 0), t0.xyzw")("ret")
                          .end());
    R().funcs.pfnPsSetShader(H(), ps);
    auto *shader = static_cast<Shader10 *>(ps.pDrvPrivate);
    __CilHashTable *table = VariantsOf(shader);
    ASSERT_NE(table, nullptr);
    std::vector<float> fifth(texels.size());
    for (uint32_t i = 0; i < kTexels; i++)
        std::memcpy(&fifth[4 * i], &texels[4 * 5], 16);
    for (int draw = 0; draw < 2; draw++) {
        SCOPED_TRACE(draw);
        const uint8_t background[4] = {9, 9, 9, 9};
        Fill(background);
        DrawFullTarget();
        EXPECT_TRUE(PixelPageHolds(AddressOf(Object(texture)->companion))) << "the companion was read";
        ExpectBands(fifth);
        EXPECT_EQ(table->count, 2u);
        EXPECT_EQ(shader->hardwareShader, hashItem(table, 0));
    }
    R().funcs.pfnPsSetShader(H(), ps_);
}

// Draws of one key in a row bind the variant once: the draw after the
// first sends no pixel code block (the shader names its own record again
// between draws, the stage keeps the variant); a draw that substitutes
// nothing runs the shader's own record.
TEST_F(Tex1DTest, DrawsOfOneKeyInARowBindTheVariantOnce)
{
    BindPipeline();
    const std::vector<float> texels = Texels(0);
    const int texture = Texture1D(kTexels, DXGI_FORMAT(2), 0x08, texels.data());
    ASSERT_GE(texture, 0);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {View(texture)};
    R().funcs.pfnPsSetShaderResources(H(), 0, 1, views);
    const D3D10DDI_HSHADER ps =
        Shader(false, Sm4Asm("ps_4_0")("dcl_resource_texture1d (float,float,float,float) t0")("dcl_output o0.xyzw")(
                          "ld o0.xyzw, l(5, 0, 0, 0), t0.xyzw")("ret")
                          .end());
    R().funcs.pfnPsSetShader(H(), ps);
    auto *shader = static_cast<Shader10 *>(ps.pDrvPrivate);
    __CilHashTable *table = VariantsOf(shader);
    ASSERT_NE(table, nullptr);
    HardwareDevice10 *hw = DeviceAt(device_)->hw;
    std::vector<float> fifth(texels.size());
    for (uint32_t i = 0; i < kTexels; i++)
        std::memcpy(&fifth[4 * i], &texels[4 * 5], 16);
    const uint8_t background[4] = {9, 9, 9, 9};
    Fill(background);
    DrawFullTarget();
    ExpectBands(fifth);
    const void *variant = hw->draw->stage[kStagePixel10].compiled;
    ASSERT_NE(variant, nullptr);
    EXPECT_NE(variant, hashItem(table, 0)) << "the stage runs the variant";
    EXPECT_EQ(shader->hardwareShader, hashItem(table, 0));
    EXPECT_EQ(hw->dirtyMarks.groupB & kMarkBPixelShader, 0u) << "nothing rebound after the draw";
    auto *head = static_cast<Hw10ShaderHead *>(const_cast<void *>(variant));
    const __CilShaderVariant *code = cilCurrentVariant(&head->body->context);
    ASSERT_NE(code, nullptr);
    ASSERT_GT(code->regDwords, 2u);
    const std::vector<uint32_t> block(code->regs, code->regs + code->regDwords);
    // Three draws in one command buffer: the block goes with the first.
    Fill(background);
    R().funcs.pfnFlush(H());
    runtime_->Kernel().ClearBuffers();
    for (int draw = 0; draw < 3; draw++)
        R().funcs.pfnDraw(H(), 3, 0);
    R().funcs.pfnFlush(H());
    ASSERT_EQ(runtime_->Kernel().Buffers().size(), 1u);
    const std::vector<uint32_t> &words = runtime_->Kernel().Buffers()[0].command;
    uint32_t sent = 0;
    for (auto at = words.begin(); (at = std::search(at, words.end(), block.begin(), block.end())) != words.end(); ++at)
        sent++;
    EXPECT_EQ(sent, 1u) << "the pixel code block";
    ExpectCleanRun();
    ExpectBands(fifth);
    EXPECT_EQ(hw->draw->stage[kStagePixel10].compiled, variant);
    // A view of a texture too wide to substitute: the stage runs the
    // shader's own record, which reads the texture itself.
    const int other = Texture1D(kTexels + 1, DXGI_FORMAT(2), 0x08, nullptr);
    ASSERT_GE(other, 0);
    ASSERT_EQ(Object(other)->substituted, 0u);
    const D3D10DDI_HSHADERRESOURCEVIEW otherView[1] = {View(other)};
    R().funcs.pfnPsSetShaderResources(H(), 0, 1, otherView);
    R().funcs.pfnDraw(H(), 3, 0);
    ExpectCleanRun();
    EXPECT_EQ(hw->draw->stage[kStagePixel10].compiled, hashItem(table, 0));
    R().funcs.pfnPsSetShader(H(), ps_);
}

// A shader that samples the texture as well keeps reading the texture:
// it has no variants and a draw binds no companion. (The engine samples no
// 32-bit float texture: the draw itself is not run.)
TEST_F(Tex1DTest, AShaderThatSamplesTheTextureIsNotSubstituted)
{
    BindPipeline();
    const std::vector<float> texels = Texels(0);
    const int texture = Texture1D(kTexels, DXGI_FORMAT(2), 0x08, texels.data());
    ASSERT_GE(texture, 0);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {View(texture)};
    R().funcs.pfnPsSetShaderResources(H(), 0, 1, views);
    const D3D10DDI_HSHADER ps = LoadingShader({}, true);
    auto *shader = static_cast<Shader10 *>(ps.pDrvPrivate);
    EXPECT_EQ(VariantsOf(shader), nullptr) << "no variant table";
    R().funcs.pfnPsSetShader(H(), ps);
    Device10 *device = DeviceAt(device_);
    ApplyTex1DSubstitution(device);
    EXPECT_EQ(device->tex1d.overrideMask[0], 0u);
    EXPECT_EQ(device->shadow.pixel.constantBuffers[1], nullptr);
    RestoreTex1DSubstitution(device);
    R().funcs.pfnPsSetShader(H(), ps_);
}

// Written through a map, the texels reach the texture and its companion.
TEST_F(Tex1DTest, AMappedAndWrittenTextureKeepsItsCompanionInStep)
{
    BindPipeline();
    const int texture = Texture1D(kTexels, DXGI_FORMAT(2), 0x08, Texels(0).data());
    ASSERT_GE(texture, 0);
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {View(texture)};
    R().funcs.pfnPsSetShaderResources(H(), 0, 1, views);
    const std::vector<float> written = Texels(0.5f);
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    R().funcs.pfnResourceMap(H(), runtime_->ResourceHandle(texture), 0, D3D10_DDI_MAP_WRITE_DISCARD, 0, &m);
    ASSERT_NE(m.pData, nullptr);
    std::memcpy(m.pData, written.data(), written.size() * 4);
    R().funcs.pfnResourceUnmap(H(), runtime_->ResourceHandle(texture), 0);
    ASSERT_TRUE(runtime_->Errors().empty());
    // The companion holds the written floats.
    Resource10 *companion = Object(texture)->companion;
    D3D10DDI_MAPPED_SUBRESOURCE c = {};
    ASSERT_EQ(hw10ResourceMap(DeviceAt(device_)->hw, companion, 0, D3D10_DDI_MAP_READ, 0, &c), S_OK);
    ASSERT_NE(c.pData, nullptr);
    EXPECT_EQ(std::memcmp(c.pData, written.data(), written.size() * 4), 0);
    hw10ResourceUnmap(DeviceAt(device_)->hw, companion, 0);
    // A refresh from the texture (as after a copy) finds the same texels.
    RefreshTex1DCompanion(DeviceAt(device_), Object(texture));
    const D3D10DDI_HSHADER ps = LoadingShader({});
    R().funcs.pfnPsSetShader(H(), ps);
    DrawFullTarget();
    ExpectBands(written);
    R().funcs.pfnPsSetShader(H(), ps_);
}

// After a rotation of identities the first buffer names the second's
// memory for everything: a clear of it on the GPU lands in the memory its
// flip shows, and the second buffer shows what the first held.
TEST_F(PresentTest, AfterARotationTheEngineWritesWhatTheFlipShows)
{
    const uint8_t red[4] = {0, 0, 0xFF, 0xFF}, green[4] = {0, 0xFF, 0, 0xFF};
    const int a = Surface(red), b = Surface(green);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    R().funcs.pfnFlush(H());
    const DXGI_DDI_HRESOURCE chain[2] = {DxgiResource(a), DxgiResource(b)};
    DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES rotate = {Dxgi(), chain, 2};
    ASSERT_EQ(R().dxgi.pfnRotateResourceIdentities(&rotate), S_OK);
    D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
    rtv.hDrvResource = runtime_->ResourceHandle(a);
    rtv.Format = kBgra;
    rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    rtv.Tex2D = {0, 0, 1};
    void *view = Block(R().funcs.pfnCalcPrivateRenderTargetViewSize(H(), &rtv));
    uint32_t token = 0;
    R().funcs.pfnCreateRenderTargetView(H(), &rtv, {view}, {&token});
    releases_.push_back([this, view] { R().funcs.pfnDestroyRenderTargetView(H(), {view}); });
    float blue[4] = {0, 0, 1, 1};
    R().funcs.pfnClearRenderTargetView(H(), {view}, blue);
    uint32_t dxgiContext = 0;
    const DXGI_DDI_ARG_PRESENT flipA = {Dxgi(), &dxgiContext, DxgiResource(a), 0, 0, 0, kDxgiFlip, 1};
    ASSERT_EQ(runtime_->Present(device_, flipA), S_OK);
    EXPECT_EQ(Shown().At(5, 5) & 0xFFFFFF, 0x0000FFu) << "the clear";
    const DXGI_DDI_ARG_PRESENT flipB = {Dxgi(), &dxgiContext, DxgiResource(b), 0, 0, 0, kDxgiFlip, 1};
    ASSERT_EQ(runtime_->Present(device_, flipB), S_OK);
    EXPECT_EQ(Shown().At(5, 5) & 0xFFFFFF, 0xFF0000u) << "what the first buffer held";
    EXPECT_TRUE(runtime_->Errors().empty());
}

} // namespace
