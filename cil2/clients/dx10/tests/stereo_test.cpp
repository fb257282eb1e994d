// Stereo devices through the test runtime on a family-14 board with the
// stereo option on: the stereo tables, the recording of the application's
// bindings, which resources get eye copies, the per-eye draws, the routing
// of resource operations to the copies, the eye shift of stereo shaders, the
// anaglyph present, the settings and their adjustment through the kernel's
// escape, and a destruction that leaves nothing behind.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "d3d10_fixture.h"
#include "d3d10_triangle_reference.h"
#include "ddi/dxgi_entries.h"
#include "ddi/handles.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "shaders/shader_objects.h"
#include "stereo/stereo.h"
#include "util/osd_glyphs.h"
#include "util/slot_pool.h"

namespace
{

using namespace d3d10_triangle;

constexpr UINT kBindVertex = 0x01, kBindShaderResource = 0x08, kBindTarget = 0x20, kBindDepth = 0x40,
               kBindPresent = 0x80;
constexpr DXGI_FORMAT kRgba = DXGI_FORMAT(28), kDepthFormat = DXGI_FORMAT(45);

D3D11DDIARG_CREATERESOURCE TextureArgs(const D3D10DDI_MIPINFO *mip, UINT bind, DXGI_FORMAT format,
                                       UINT usage = 0, UINT cpu = 0)
{
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = mip;
    a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    a.Usage = usage, a.BindFlags = bind, a.MapFlags = cpu;
    a.Format = format;
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    return a;
}

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

class StereoTest : public D3D10Test
{
  protected:
    void Open(UINT level = 0xB000A, bool stereo = true)
    {
        if (stereo) {
            SeedOption("VoVID_UzudovAredodiViruzo", 12); // the value that turns stereo on
            AnswerDeviceId(0x6122, 0x600);               // stereo is for Windows Vista
        }
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(level, &result);
        ASSERT_EQ(result, S_OK);
        dev_ = DeviceAt(device_);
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
    simd3d10::RuntimeDeviceRecord &R() { return runtime_->Device(device_); }
    D3D10DDI_HDEVICE H() { return R().Handle(); }
    D3D11DDI_DEVICEFUNCS &F() { return R().funcs; }
    StereoState &S() { return dev_->stereo; }
    void *Block(size_t bytes) { return blocks_.emplace_back(bytes, uint8_t(0)).data(); }

    int Resource(const D3D11DDIARG_CREATERESOURCE &a)
    {
        const int r = runtime_->CreateResource(device_, a);
        EXPECT_GE(r, 0) << (runtime_->Errors().empty() ? 0 : runtime_->Errors()[0].result);
        if (r >= 0)
            resources_.push_back(r);
        return r;
    }
    void *Res(int r) { return runtime_->ResourceHandle(r).pDrvPrivate; }
    int Texture(uint32_t w, uint32_t h, UINT bind, DXGI_FORMAT format = kRgba)
    {
        const D3D10DDI_MIPINFO mip = {w, h, 1, w, h, 1};
        return Resource(TextureArgs(&mip, bind, format));
    }
    // The back buffer: a primary of the given size (render target, present).
    int Primary(uint32_t w, uint32_t h)
    {
        const D3D10DDI_MIPINFO mip = {w, h, 1, w, h, 1};
        DXGI_DDI_PRIMARY_DESC &primary = primaries_.emplace_back();
        primary.ModeDesc.Width = w, primary.ModeDesc.Height = h, primary.ModeDesc.Format = kRgba;
        primary.ModeDesc.Rotation = DXGI_DDI_MODE_ROTATION_IDENTITY;
        D3D11DDIARG_CREATERESOURCE a = TextureArgs(&mip, kBindTarget | kBindPresent, kRgba);
        a.pPrimaryDesc = &primary;
        return Resource(a);
    }
    int Buffer(const void *data, uint32_t bytes, UINT bind)
    {
        const D3D10DDI_MIPINFO mip = {bytes, 1, 1, bytes, 1, 1};
        const D3D10_DDIARG_SUBRESOURCE_UP initial = {data, bytes, 0};
        D3D11DDIARG_CREATERESOURCE a = TextureArgs(&mip, bind, DXGI_FORMAT(0));
        a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
        a.pInitialDataUP = data ? &initial : nullptr;
        return Resource(a);
    }
    void *Rtv(int r, DXGI_FORMAT format = kRgba)
    {
        D3D10DDIARG_CREATERENDERTARGETVIEW a = {};
        a.hDrvResource = runtime_->ResourceHandle(r);
        a.Format = format;
        a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        a.Tex2D = {0, 0, 1};
        void *v = Block(F().pfnCalcPrivateRenderTargetViewSize(H(), &a));
        uint32_t token = 0;
        F().pfnCreateRenderTargetView(H(), &a, {v}, {&token});
        releases_.push_back([this, v] { F().pfnDestroyRenderTargetView(H(), {v}); });
        return v;
    }
    void *Dsv(int r)
    {
        D3D11DDIARG_CREATEDEPTHSTENCILVIEW a = {};
        a.hDrvResource = runtime_->ResourceHandle(r);
        a.Format = kDepthFormat;
        a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        a.Tex2D = {0, 0, 1};
        const auto *args = reinterpret_cast<const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *>(&a);
        void *v = Block(F().pfnCalcPrivateDepthStencilViewSize(H(), args));
        uint32_t token = 0;
        F().pfnCreateDepthStencilView(H(), args, {v}, {&token});
        releases_.push_back([this, v] { F().pfnDestroyDepthStencilView(H(), {v}); });
        return v;
    }
    void *Srv(int r, bool released = true)
    {
        D3D10DDIARG_CREATESHADERRESOURCEVIEW a = {};
        a.hDrvResource = runtime_->ResourceHandle(r);
        a.Format = kRgba;
        a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        a.Tex2D.MipLevels = 1;
        a.Tex2D.ArraySize = 1;
        void *v = Block(F().pfnCalcPrivateShaderResourceViewSize(H(), &a));
        uint32_t token = 0;
        F().pfnCreateShaderResourceView(H(), &a, {v}, {&token});
        if (released)
            releases_.push_back([this, v] { F().pfnDestroyShaderResourceView(H(), {v}); });
        return v;
    }
    void *Sampler()
    {
        D3D10_DDI_SAMPLER_DESC d = {};
        d.AddressU = d.AddressV = d.AddressW = 3, d.MaxAnisotropy = 1, d.ComparisonFunc = 1;
        void *s = Block(F().pfnCalcPrivateSamplerSize(H(), &d));
        uint32_t token = 0;
        F().pfnCreateSampler(H(), &d, {s}, {&token});
        releases_.push_back([this, s] { F().pfnDestroySampler(H(), {s}); });
        return s;
    }
    void SetTargets(std::vector<void *> views, void *depth)
    {
        std::vector<D3D10DDI_HRENDERTARGETVIEW> h;
        for (void *v : views)
            h.push_back({v});
        const UINT n = UINT(h.size());
        F().pfnSetRenderTargets(H(), h.data(), n, 0, {depth}, nullptr, nullptr, n, 0, n, 0);
    }

    // The pass-through pipeline of the triangle tests, its vertex shader made
    // through the stereo table (so it gets the eye shift).
    void BindPipeline(uint32_t side)
    {
        static const D3D10DDIARG_INPUT_ELEMENT_DESC elements[2] = {{0, 0, 2, 0, 0, 0}, {0, 16, 2, 0, 0, 1}};
        const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {elements, 2};
        void *layout = Block(F().pfnCalcPrivateElementLayoutSize(H(), &layoutArgs));
        uint32_t token = 0;
        F().pfnCreateElementLayout(H(), &layoutArgs, {layout}, {&token});
        releases_.push_back([this, layout] { F().pfnDestroyElementLayout(H(), {layout}); });
        const std::vector<ULONG> vs = Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_input v1.xyzw")(
                                          "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
                                          "mov o0.xyzw, v0.xyzw")("mov o1.xyzw, v1.xyzw")("ret")
                                          .end();
        const std::vector<ULONG> ps = Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")(
                                          "mov o0.xyzw, v1.xyzw")("ret")
                                          .end();
        void *v = Block(F().pfnCalcPrivateShaderSize(H(), vs.data(), nullptr));
        F().pfnCreateVertexShader(H(), vs.data(), {v}, {&token}, nullptr);
        void *p = Block(F().pfnCalcPrivateShaderSize(H(), ps.data(), nullptr));
        F().pfnCreatePixelShader(H(), ps.data(), {p}, {&token}, nullptr);
        releases_.push_back([this, v, p] {
            F().pfnDestroyShader(H(), {v});
            F().pfnDestroyShader(H(), {p});
        });
        F().pfnIaSetInputLayout(H(), {layout});
        F().pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
        F().pfnVsSetShader(H(), {v});
        F().pfnPsSetShader(H(), {p});
        const D3D10_DDI_VIEWPORT viewport = {0, 0, float(side), float(side), 0, 1};
        F().pfnSetViewports(H(), 1, 0, &viewport);
        ASSERT_TRUE(runtime_->Errors().empty());
    }
    void SetVertices(const TriVertex *v, uint32_t count)
    {
        const int vb = Buffer(v, count * sizeof(TriVertex), kBindVertex);
        ASSERT_GE(vb, 0);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(vb)};
        const UINT strides[1] = {sizeof(TriVertex)}, offsets[1] = {0};
        F().pfnIaSetVertexBuffers(H(), 0, 1, buffers, strides, offsets);
    }

    // A resource's own contents (not its eye copies), read through the
    // device's own entries into a staging copy: RGBA bytes.
    std::vector<uint8_t> ReadOwn(void *resource, uint32_t w, uint32_t h)
    {
        if (staging_ < 0) {
            const D3D10DDI_MIPINFO mip = {w, h, 1, w, h, 1};
            staging_ = Resource(TextureArgs(&mip, 0, kRgba, 3, 3));
        }
        const D3D11DDI_DEVICEFUNCS &own = kDeviceFuncs10;
        own.pfnResourceCopy(H(), runtime_->ResourceHandle(staging_), {resource});
        D3D10DDI_MAPPED_SUBRESOURCE m = {};
        own.pfnResourceMap(H(), runtime_->ResourceHandle(staging_), 0, D3D10_DDI_MAP_READ, 0, &m);
        std::vector<uint8_t> image(size_t(w) * h * 4);
        EXPECT_NE(m.pData, nullptr);
        if (m.pData)
            for (uint32_t y = 0; y < h; y++)
                std::memcpy(&image[size_t(y) * w * 4], static_cast<uint8_t *>(m.pData) + y * m.RowPitch, w * 4);
        own.pfnResourceUnmap(H(), runtime_->ResourceHandle(staging_), 0);
        return image;
    }
    const StereoResourcePair *Pair(int r) { return StereoFindResourcePair(dev_, Res(r)); }
    std::vector<uint8_t> ReadEye(int r, int eye, uint32_t w, uint32_t h)
    {
        const StereoResourcePair *pair = Pair(r);
        EXPECT_NE(pair, nullptr);
        return pair ? ReadOwn(pair->eye[eye], w, h) : std::vector<uint8_t>();
    }
    void Fill(void *resource, uint32_t w, uint32_t h, uint32_t rgba)
    {
        std::vector<uint32_t> image(size_t(w) * h, rgba);
        kDeviceFuncs10.pfnResourceUpdateSubresourceUP(H(), {resource}, 0, nullptr, image.data(), w * 4, 0);
    }
    static uint32_t At(const std::vector<uint8_t> &image, uint32_t w, uint32_t x, uint32_t y)
    {
        uint32_t v = 0;
        std::memcpy(&v, &image[(size_t(y) * w + x) * 4], 4);
        return v;
    }

    int device_ = -1;
    Device10 *dev_ = nullptr;
    int staging_ = -1;
    std::vector<int> resources_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<std::function<void()>> releases_;
    std::vector<DXGI_DDI_PRIMARY_DESC> primaries_ = std::vector<DXGI_DDI_PRIMARY_DESC>();
};

bool AllZero(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

template <typename F> void *Fn(F f)
{
    void *p = nullptr;
    std::memcpy(&p, &f, sizeof p);
    return p;
}

// ---- Tables and set-up ---------------------------------------------------------------------

struct SetUpCase {
    const char *name;
    UINT level;
    bool option;
    bool stereoTable; // the stereo device table reached the runtime
};

class StereoSetUp : public StereoTest, public ::testing::WithParamInterface<SetUpCase>
{
};

TEST_P(StereoSetUp, TablesByInterfaceWordAndOption)
{
    const SetUpCase &c = GetParam();
    primaries_.reserve(4);
    Open(c.level, c.option);
    ASSERT_FALSE(HasFatalFailure());
    void *draw = Fn(static_cast<void(APIENTRY *)(D3D10DDI_HDEVICE, UINT, UINT)>(StereoDraw));
    EXPECT_EQ(Fn(F().pfnDraw), c.stereoTable ? draw : Fn(kDeviceFuncs10.pfnDraw));
    EXPECT_EQ(Fn(R().dxgi.pfnPresent), c.option ? Fn(StereoPresent) : Fn(DxgiPresent));
    if (!c.option) {
        EXPECT_TRUE(AllZero(&S(), sizeof(StereoState))) << "the option off leaves the record untouched";
        return;
    }
    // With the option on the record is set up whatever table the level keeps.
    EXPECT_EQ(S().interfaceVersion, c.level);
    EXPECT_NE(S().resourcePairs, nullptr);
    EXPECT_EQ(S().resourcePairs->capacity, 20);
    EXPECT_EQ(S().targetPairs->capacity, 20);
    EXPECT_EQ(S().depthPairs->capacity, 10);
    EXPECT_EQ(S().viewPairs->capacity, 20);
}

INSTANTIATE_TEST_SUITE_P(Levels, StereoSetUp,
                         ::testing::Values(SetUpCase{"TenZero", 0xA0001, true, true},
                                           SetUpCase{"TenZeroThreeKeepsTheNormalTable", 0xA0003, true, false},
                                           SetUpCase{"TenOne", 0xA0002, true, true},
                                           SetUpCase{"Eleven", 0xB000A, true, true},
                                           SetUpCase{"ElevenOptionOff", 0xB000A, false, false},
                                           SetUpCase{"TenZeroOptionOff", 0xA0001, false, false}),
                         [](const auto &i) { return std::string(i.param.name); });

// The stereo table's slots that are not twins: the conversions reach the
// copy twins, relocation and the text filter are the normal entries, the
// empty slots stay empty; the stereo DXGI table's gamma entry is the normal
// one.
TEST(StereoTables, SlotsThatAreNotTwinsOfTheirOwn)
{
    const D3D11DDI_DEVICEFUNCS &t = kStereoDeviceFuncs10, &n = kDeviceFuncs10;
    EXPECT_EQ(Fn(t.pfnResourceConvert), Fn(StereoResourceCopy));
    EXPECT_EQ(Fn(t.pfnResourceConvertRegion), Fn(StereoResourceCopyRegion));
    EXPECT_EQ(Fn(t.pfnRelocateDeviceFuncs), Fn(n.pfnRelocateDeviceFuncs));
    EXPECT_EQ(Fn(t.pfnSetTextFilterSize), Fn(n.pfnSetTextFilterSize));
    EXPECT_EQ(Fn(t.pfnDestroyDevice), Fn(StereoDestroyDevice));
    EXPECT_EQ(t.pfnCopyStructureCount, nullptr);
    EXPECT_EQ(t.pfnRecycleCreateDeferredContext, nullptr);
    EXPECT_NE(Fn(t.pfnFlush), Fn(n.pfnFlush)) << "a forwarding twin";
    EXPECT_EQ(Fn(kStereoDxgiFuncs10.pfnGetGammaCaps), Fn(kDxgiFuncs10.pfnGetGammaCaps));
    EXPECT_EQ(Fn(kStereoDxgiFuncs10.pfnBlt), Fn(StereoBlt));
    EXPECT_EQ(Fn(kStereoSetRenderTargets10), Fn(StereoSetRenderTargets10Form));
}

// ---- The recording -------------------------------------------------------------------------

TEST_F(StereoTest, TheRecordingsEdgeCases)
{
    Open();
    const int texture = Texture(16, 16, kBindShaderResource);
    void *a = Srv(texture), *b = Srv(texture, false);
    auto ps = [&](UINT slot, void *view) {
        const D3D10DDI_HSHADERRESOURCEVIEW v[1] = {{view}};
        F().pfnPsSetShaderResources(H(), slot, 1, v);
    };
    // Slot 100 sets bit 36 of the second word; null afterwards keeps the bit.
    ps(100, a);
    EXPECT_EQ(S().views[2][100], a);
    EXPECT_EQ(S().masks[2][1], uint64_t(1) << 36);
    ps(100, nullptr);
    EXPECT_EQ(S().views[2][100], nullptr);
    EXPECT_EQ(S().masks[2][1], uint64_t(1) << 36);
    // Destroying a view recorded at pixel slot 9 (and vertex slot 3) clears
    // both entries and their bits.
    ps(9, b);
    const D3D10DDI_HSHADERRESOURCEVIEW bv[1] = {{b}};
    F().pfnVsSetShaderResources(H(), 3, 1, bv);
    EXPECT_EQ(S().masks[2][0], uint64_t(1) << 9);
    EXPECT_EQ(S().masks[0][0], uint64_t(1) << 3);
    F().pfnDestroyShaderResourceView(H(), {b});
    EXPECT_EQ(S().views[2][9], nullptr);
    EXPECT_EQ(S().views[0][3], nullptr);
    EXPECT_EQ(S().masks[2][0], 0u);
    EXPECT_EQ(S().masks[0][0], 0u);

    // A range past slot 127 is refused by the own entry and read by neither.
    std::vector<D3D10DDI_HSHADERRESOURCEVIEW> one(1, D3D10DDI_HSHADERRESOURCEVIEW{a});
    F().pfnPsSetShaderResources(H(), 120, 20, one.data());
    EXPECT_EQ(S().views[2][120], nullptr);
    EXPECT_EQ(runtime_->Errors().size(), 1u);
    runtime_->ClearErrors();

    // Pixel samplers: start 2 records nothing, start 1 with three only slot 1.
    void *s0 = Sampler(), *s1 = Sampler(), *s2 = Sampler();
    const D3D10DDI_HSAMPLER three[3] = {{s0}, {s1}, {s2}};
    F().pfnPsSetSamplers(H(), 2, 1, three);
    EXPECT_EQ(S().pixelSamplers[0], nullptr);
    EXPECT_EQ(S().pixelSamplers[1], nullptr);
    F().pfnPsSetSamplers(H(), 1, 3, three);
    EXPECT_EQ(S().pixelSamplers[0], nullptr);
    EXPECT_EQ(S().pixelSamplers[1], s0);
    F().pfnPsSetSamplers(H(), 0, 2, three);
    EXPECT_EQ(S().pixelSamplers[0], s0);
    EXPECT_EQ(S().pixelSamplers[1], s1);
    F().pfnDestroySampler(H(), {s1});
    EXPECT_EQ(S().pixelSamplers[1], nullptr);
    releases_.erase(releases_.end() - 2); // s1 is gone

    // Vertex buffers from slot 1 and an empty viewport list record nothing.
    const uint32_t data[16] = {};
    const int vb = Buffer(data, sizeof data, kBindVertex);
    const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(vb)};
    const UINT strides[1] = {16}, offsets[1] = {4};
    F().pfnIaSetVertexBuffers(H(), 1, 1, buffers, strides, offsets);
    EXPECT_EQ(S().vertexBuffer, nullptr);
    F().pfnIaSetVertexBuffers(H(), 0, 1, buffers, strides, offsets);
    EXPECT_EQ(S().vertexBuffer, Res(vb));
    EXPECT_EQ(S().vertexStride, 16u);
    EXPECT_EQ(S().vertexOffset, 4u);
    const D3D10_DDI_VIEWPORT viewport = {1, 2, 30, 40, 0, 1};
    F().pfnSetViewports(H(), 0, 0, &viewport);
    EXPECT_EQ(S().viewport[2], 0.0f);
    F().pfnSetViewports(H(), 1, 0, &viewport);
    EXPECT_EQ(S().viewport[3], 40.0f);
    // A destroyed buffer is never rebound by the compose pass.
    runtime_->DestroyResource(vb);
    resources_.pop_back();
    EXPECT_EQ(S().vertexBuffer, nullptr);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// ---- Eye copies ---------------------------------------------------------------------------------

struct QualifyCase {
    uint32_t w, h;
    bool stereo;
};

TEST_F(StereoTest, WhichTargetsGetEyeCopiesAgainstTheBackBuffer)
{
    Open();
    // Before any primary only the profile rule could make a target stereo.
    const int early = Texture(1024, 768, kBindTarget);
    EXPECT_EQ(Pair(early), nullptr);
    const int back = Primary(1024, 768);
    ASSERT_GE(back, 0);
    EXPECT_EQ(S().width, 1024u);
    EXPECT_EQ(S().height, 768u);
    EXPECT_NE(Pair(back), nullptr) << "the back buffer itself";
    const QualifyCase cases[] = {{1024, 768, true}, {2048, 1536, true}, {512, 384, true}, {1, 1, true},
                                 {512, 768, false}, {1024, 1024, false}, {256, 256, false}};
    for (const QualifyCase &c : cases) {
        const int t = Texture(c.w, c.h, kBindTarget);
        ASSERT_GE(t, 0);
        const StereoResourcePair *pair = Pair(t);
        EXPECT_EQ(pair != nullptr, c.stereo) << c.w << " x " << c.h;
        if (pair) {
            EXPECT_EQ(pair->format, uint32_t(kRgba));
            EXPECT_NE(pair->eye[0], pair->eye[1]);
            EXPECT_TRUE(static_cast<Resource10 *>(pair->eye[0])->bindFlags & kBindShaderResource)
                << "eye copies can be sampled";
        }
        runtime_->DestroyResource(t);
        resources_.pop_back();
        EXPECT_EQ(Pair(t), nullptr);
    }
    // Depth buffers qualify as targets do; buffers and textures without
    // either binding never.
    EXPECT_NE(Pair(Texture(1024, 768, kBindDepth, kDepthFormat)), nullptr);
    EXPECT_EQ(Pair(Texture(1024, 768, kBindShaderResource)), nullptr);
    const uint32_t data[4] = {};
    EXPECT_EQ(Pair(Buffer(data, 16, kBindTarget)), nullptr);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// The profile rules: profile 2 takes a 1280 x 1024 back buffer at every
// creation; profiles 0x5C and 0x5D make square targets stereo.
struct ProfileCase {
    const char *name;
    uint32_t app;
    uint32_t w, h;
    bool stereo;
};

class StereoProfile : public StereoTest, public ::testing::WithParamInterface<ProfileCase>
{
  protected:
    void SetUp() override
    {
        appId_ = GetParam().app;
        StereoTest::SetUp();
    }
};

TEST_P(StereoProfile, SquareTargetsAndTheFixedBackBuffer)
{
    const ProfileCase &c = GetParam();
    Open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(d3d10ProfileId(dev_->profile), c.app);
    const int t = Texture(c.w, c.h, kBindTarget);
    ASSERT_GE(t, 0);
    EXPECT_EQ(Pair(t) != nullptr, c.stereo);
    if (c.app == 2) {
        EXPECT_EQ(S().width, 1280u);
        EXPECT_EQ(S().height, 1024u);
    }
}

void PrintTo(const ProfileCase &c, std::ostream *os)
{
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Profiles, StereoProfile,
                         ::testing::Values(ProfileCase{"TwoTakesTheFixedSize", 2, 640, 512, true},
                                           ProfileCase{"TwoAndAnotherAspect", 2, 640, 480, false},
                                           ProfileCase{"FiveCMakesSquaresStereo", 0x5C, 256, 256, true},
                                           ProfileCase{"FiveDMakesSquaresStereo", 0x5D, 64, 64, true},
                                           ProfileCase{"OthersKeepSquaresMono", 7, 256, 256, false}),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- The stereo draw ----------------------------------------------------------------------------

// What each hardware draw saw: the bound target 0, the depth view, the eye
// sign of the vertex and geometry stage records, the pixel stage's view 0.
struct SeenDraw {
    void *target;
    void *depth;
    float vertexSign, geometrySign;
    void *pixelView;
};
std::vector<SeenDraw> *gSeen = nullptr;
Device10 *gSeenDevice = nullptr;
HRESULT RecordingDraw(HardwareDevice10 *hw, const Hw10Args *args)
{
    const DdiStateShadow &s = gSeenDevice->shadow;
    gSeen->push_back({s.renderTargets[0], s.depthStencilView, s.vertex.stereoConstants[4],
                      s.geometry.stereoConstants[4], s.pixel.shaderResources[0]});
    return kHw10Methods.slot[kHw10Draw](hw, args);
}

class StereoDrawTest : public StereoTest
{
  protected:
    void SetUp() override
    {
        StereoTest::SetUp();
        if (HasFatalFailure())
            return;
        Open();
        ASSERT_FALSE(HasFatalFailure());
        // A 2:1 back buffer: square targets stay mono.
        back_ = Primary(2 * kTriSide, kTriSide);
        stereoTarget_ = Rtv(back_);
        monoTarget_ = Rtv(Texture(kTriSide / 2, kTriSide, kBindTarget));
        stereoDepth_ = Dsv(Texture(2 * kTriSide, kTriSide, kBindDepth, kDepthFormat));
        monoDepth_ = Dsv(Texture(kTriSide / 2, kTriSide, kBindDepth, kDepthFormat));
        BindPipeline(kTriSide);
        const TriVertex v[3] = {{{-1, -1, 0.5f, 1}, {1, 0, 0, 1}}, {{-1, 1, 0.5f, 1}, {1, 0, 0, 1}},
                                {{1, -1, 0.5f, 1}, {1, 0, 0, 1}}};
        SetVertices(v, 3);
        table_ = kHw10Methods;
        table_.slot[kHw10Draw] = RecordingDraw;
        dev_->hw->methods = &table_;
        gSeen = &seen_;
        gSeenDevice = dev_;
    }
    void TearDown() override
    {
        if (dev_)
            dev_->hw->methods = &kHw10Methods;
        gSeen = nullptr;
        StereoTest::TearDown();
    }
    void *Eye(__CilSlotPool *pool, void *view, int eye)
    {
        const StereoViewPair *pair = StereoFindViewPair(pool, dev_, view);
        return pair ? pair->eye[eye] : nullptr;
    }
    std::vector<SeenDraw> DrawOnce()
    {
        seen_.clear();
        F().pfnDraw(H(), 3, 0);
        EXPECT_TRUE(runtime_->Errors().empty()) << runtime_->Errors()[0].result;
        return seen_;
    }

    int back_ = -1;
    void *stereoTarget_ = nullptr, *monoTarget_ = nullptr, *stereoDepth_ = nullptr, *monoDepth_ = nullptr;
    Hw10MethodTable table_ = {};
    std::vector<SeenDraw> seen_;
};

TEST_F(StereoDrawTest, AStereoTargetWithAMonoDepthViewDrawsOncePerEye)
{
    SetTargets({stereoTarget_}, monoDepth_);
    const std::vector<SeenDraw> d = DrawOnce();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].target, Eye(S().targetPairs, stereoTarget_, 0));
    EXPECT_EQ(d[1].target, Eye(S().targetPairs, stereoTarget_, 1));
    EXPECT_NE(d[0].target, nullptr);
    EXPECT_EQ(d[0].depth, monoDepth_);
    EXPECT_EQ(d[1].depth, monoDepth_);
    EXPECT_EQ(d[0].vertexSign, 1.0f);
    EXPECT_EQ(d[0].geometrySign, 1.0f);
    EXPECT_EQ(d[1].vertexSign, -1.0f);
    EXPECT_EQ(d[1].geometrySign, -1.0f);
    EXPECT_EQ(dev_->shadow.renderTargets[0], stereoTarget_) << "the application's target is bound again";
    EXPECT_EQ(dev_->shadow.depthStencilView, monoDepth_);
    EXPECT_EQ(dev_->shadow.vertex.stereoConstants[0], -0.5f);
}

TEST_F(StereoDrawTest, ADepthOnlyPassOnAStereoDepthBufferDrawsTwice)
{
    SetTargets({}, stereoDepth_);
    const std::vector<SeenDraw> d = DrawOnce();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].target, nullptr);
    EXPECT_EQ(d[0].depth, Eye(S().depthPairs, stereoDepth_, 0));
    EXPECT_EQ(d[1].depth, Eye(S().depthPairs, stereoDepth_, 1));
    EXPECT_NE(d[0].depth, nullptr);
    EXPECT_EQ(dev_->shadow.depthStencilView, stereoDepth_);
}

TEST_F(StereoDrawTest, AMonoTargetOverAStereoDepthViewDropsItsEyeViews)
{
    SetTargets({monoTarget_}, stereoDepth_);
    for (int round = 0; round < 2; round++) {
        const std::vector<SeenDraw> d = DrawOnce();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].target, monoTarget_);
        EXPECT_EQ(d[0].depth, stereoDepth_);
        EXPECT_EQ(d[0].vertexSign, 0.0f);
        EXPECT_EQ(StereoFindViewPair(S().depthPairs, dev_, stereoDepth_), nullptr);
    }
    // Later draws into a stereo target treat that depth view as mono.
    SetTargets({stereoTarget_}, stereoDepth_);
    const std::vector<SeenDraw> d = DrawOnce();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].depth, stereoDepth_);
}

// A geometry shader made through the stereo table is created and drawn
// once per eye.
TEST_F(StereoDrawTest, AStereoGeometryShaderIsCreatedAndDrawnPerEye)
{
    const std::vector<ULONG> gs =
        Sm4Asm("gs_4_0")("dcl_input v[3][0].xyzw")("dcl_input v[3][1].xyzw")("dcl_inputprimitive triangle")(
            "dcl_outputtopology trianglestrip")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
            "dcl_maxout 3")("mov o0.xyzw, v[0][0].xyzw")("mov o1.xyzw, v[0][1].xyzw")("emit")(
            "mov o0.xyzw, v[1][0].xyzw")("mov o1.xyzw, v[1][1].xyzw")("emit")("mov o0.xyzw, v[2][0].xyzw")(
            "mov o1.xyzw, v[2][1].xyzw")("emit")("ret")
            .end();
    void *g = Block(F().pfnCalcPrivateShaderSize(H(), gs.data(), nullptr));
    uint32_t token = 0;
    F().pfnCreateGeometryShader(H(), gs.data(), {g}, {&token}, nullptr);
    ASSERT_TRUE(runtime_->Errors().empty()) << "created";
    releases_.push_back([this, g] { F().pfnDestroyShader(H(), {g}); });
    F().pfnGsSetShader(H(), {g});
    SetTargets({stereoTarget_}, nullptr);
    const std::vector<SeenDraw> d = DrawOnce();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].geometrySign, 1.0f);
    EXPECT_EQ(d[1].geometrySign, -1.0f);
    EXPECT_EQ(dev_->shadow.geometry.stage.shader, g);
    // The kernel takes the buffer: the eye draws after the depth surfaces'
    // passes write their own depth state again.
    F().pfnFlush(H());
    for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
        EXPECT_EQ(b.result, S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_TRUE(runtime_->Errors().empty());
    F().pfnGsSetShader(H(), {nullptr});
}

// A stereo geometry shader that declares no constant buffer shifts with
// the stage's five stereo words in a buffer of the driver's own, read
// through its slot-0 address register and written again for each eye: the
// last eye's words are what the buffer holds after the draw.
TEST_F(StereoDrawTest, AStereoGeometryShaderReadsTheEyeWordsFromTheDriverBuffer)
{
    const std::vector<ULONG> gs =
        Sm4Asm("gs_4_0")("dcl_input v[3][0].xyzw")("dcl_input v[3][1].xyzw")("dcl_inputprimitive triangle")(
            "dcl_outputtopology trianglestrip")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
            "dcl_maxout 3")("mov o0.xyzw, v[0][0].xyzw")("mov o1.xyzw, v[0][1].xyzw")("emit")(
            "mov o0.xyzw, v[1][0].xyzw")("mov o1.xyzw, v[1][1].xyzw")("emit")("mov o0.xyzw, v[2][0].xyzw")(
            "mov o1.xyzw, v[2][1].xyzw")("emit")("ret")
            .end();
    void *g = Block(F().pfnCalcPrivateShaderSize(H(), gs.data(), nullptr));
    uint32_t token = 0;
    F().pfnCreateGeometryShader(H(), gs.data(), {g}, {&token}, nullptr);
    ASSERT_TRUE(runtime_->Errors().empty()) << "created";
    releases_.push_back([this, g] { F().pfnDestroyShader(H(), {g}); });
    F().pfnGsSetShader(H(), {g});
    SetTargets({stereoTarget_}, nullptr);
    const std::vector<SeenDraw> d = DrawOnce();
    ASSERT_EQ(d.size(), 2u);
    F().pfnFlush(H());
    EXPECT_TRUE(WaitIdle());
    EXPECT_TRUE(runtime_->Errors().empty());
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    const uint32_t address = engine->EngineRegister(simhw::EngineAddress(10, 160));
    ASSERT_NE(address, 0u) << "slot 0 of the geometry stage reads the driver's buffer";
    float words[2][4] = {};
    ASSERT_TRUE(engine->ReadGpu(address, words, sizeof words));
    EXPECT_EQ(words[0][0], -0.5f);
    EXPECT_EQ(words[1][0], -1.0f) << "eye 1's sign";
    F().pfnGsSetShader(H(), {nullptr});
}

// A stereo geometry shader that reads a constant buffer of its own only at
// fixed elements shifts too: the compiler puts the driver constants at the
// start of that buffer's slot, whose address and range become the driver
// buffer's (rewritten per eye), while the application's elements reach the
// constant file from its own buffer. One that indexes the buffer would
// read the block instead of its elements: it is made without the shift.
TEST_F(StereoDrawTest, AStereoGeometryShaderWithAConstantBufferShiftsOnlyWhenTheBufferStaysInTheConstantFile)
{
    const float elements[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const int cb = Buffer(elements, sizeof elements, 0x04);
    ASSERT_GE(cb, 0);
    const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(cb)};
    F().pfnGsSetConstantBuffers(H(), 0, 1, buffers);
    auto geometry = [](const char *declaration, const char *read) {
        return Sm4Asm("gs_4_0")(declaration)("dcl_input v[3][0].xyzw")("dcl_input v[3][1].xyzw")(
                   "dcl_inputprimitive triangle")("dcl_outputtopology trianglestrip")(
                   "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")("dcl_temps 1")("dcl_maxout 3")(
                   "ftou r0.x, v[0][1].w")("mov o0.xyzw, v[0][0].xyzw")(read)("emit")("mov o0.xyzw, v[1][0].xyzw")(
                   "emit")("mov o0.xyzw, v[2][0].xyzw")("emit")("ret")
            .end();
    };
    const struct {
        const char *name, *declaration, *read;
        uint32_t shared; // 1 + the slot the block shares, 0 unshifted
    } cases[] = {
        {"fixed", "dcl_constantbuffer cb0[2], immediateIndexed", "mov o1.xyzw, cb0[1].xyzw", 1},
        {"indexed", "dcl_constantbuffer cb0[2], dynamicIndexed", "mov o1.xyzw, cb0[r0.x + 0].xyzw", 0},
    };
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    auto reg = [engine](uint32_t r) { return engine->EngineRegister(simhw::EngineAddress(10, r)); };
    // The sign word the vertex shader's driver constants hold (their block
    // is in the vertex stage's constant file).
    auto vertexSign = [&]() {
        const auto *vs = static_cast<const Hw10ShaderHead *>(
            static_cast<Shader10 *>(dev_->shadow.vertex.stage.shader)->hardwareShader);
        EXPECT_EQ(vs->eyeShift, 1u);
        const ScConstBank &block = vs->body->context.constBanks[SC_CONST_BANKS_SM4 - 1];
        EXPECT_NE(block.flags & 4, 0u);
        float sign = 7;
        EXPECT_TRUE(engine->ReadGpu(reg(128 + block.firstRegister / 16) + 16, &sign, 4));
        return sign;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ULONG> gs = geometry(c.declaration, c.read);
        void *g = Block(F().pfnCalcPrivateShaderSize(H(), gs.data(), nullptr));
        uint32_t token = 0;
        F().pfnCreateGeometryShader(H(), gs.data(), {g}, {&token}, nullptr);
        ASSERT_TRUE(runtime_->Errors().empty()) << "created";
        releases_.push_back([this, g] { F().pfnDestroyShader(H(), {g}); });
        const auto *head = static_cast<const Hw10ShaderHead *>(static_cast<Shader10 *>(g)->hardwareShader);
        ASSERT_NE(head->body, nullptr);
        const ScContext &x = head->body->context;
        EXPECT_EQ(head->sharedBlockSlot, c.shared);
        EXPECT_EQ((x.constBanks[SC_CONST_BANKS_SM4 - 1].flags & 1) != 0, c.shared != 0) << "driver constants";
        F().pfnGsSetShader(H(), {g});
        SetTargets({stereoTarget_}, nullptr);
        ASSERT_EQ(DrawOnce().size(), 2u);
        F().pfnFlush(H());
        EXPECT_TRUE(WaitIdle());
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
            EXPECT_EQ(b.result, S_OK);
        runtime_->Kernel().ClearBuffers();
        // Only the last stage before the rasterizer shifts.
        EXPECT_EQ(vertexSign(), c.shared ? 0.0f : -1.0f) << "the vertex shader's eye";
        float words[2][4] = {};
        if (c.shared) {
            ASSERT_NE(reg(160), 0u);
            ASSERT_TRUE(engine->ReadGpu(reg(160), words, sizeof words));
            // Slot 0's address and range are the block's; the element the
            // code reads is in the constant file, from the application's buffer.
            EXPECT_EQ(words[0][0], -0.5f);
            EXPECT_EQ(words[1][0], -1.0f) << "eye 1's sign";
            EXPECT_EQ(reg(176) & 0xFFFF, x.constBanks[SC_CONST_BANKS_SM4 - 1].count - 1u);
            const ScConstBank &bank = x.constBanks[0];
            ASSERT_EQ(bank.rangeCount, 1u);
            ASSERT_EQ(bank.rangeStart[0], 0u);
            const uint32_t page = reg(204 + bank.rangeBase[0] / 16);
            ASSERT_NE(page, 0u);
            float placed[2][4] = {};
            ASSERT_TRUE(engine->ReadGpu(page, placed, sizeof placed));
            EXPECT_EQ(std::memcmp(placed, elements, sizeof placed), 0);
            // A mono draw that binds the buffer again keeps the slot's range
            // the block's.
            SetTargets({monoTarget_}, nullptr);
            F().pfnGsSetConstantBuffers(H(), 0, 1, buffers);
            ASSERT_EQ(DrawOnce().size(), 1u);
            F().pfnFlush(H());
            EXPECT_TRUE(WaitIdle());
            EXPECT_EQ(reg(176) & 0xFFFF, x.constBanks[SC_CONST_BANKS_SM4 - 1].count - 1u);
            ASSERT_TRUE(engine->ReadGpu(reg(160), words, sizeof words));
            EXPECT_EQ(words[1][0], 0.0f) << "no eye";
        } else {
            // The indexed slot reads the application's buffer: its pages
            // in the constant file, or its own address, with its range.
            const ScConstBank &bank = x.constBanks[0];
            const uint32_t at = bank.flags & 4 ? reg(204 + bank.firstRegister / 16) : reg(160);
            ASSERT_NE(at, 0u);
            ASSERT_TRUE(engine->ReadGpu(at, words, sizeof words));
            EXPECT_EQ(std::memcmp(words, elements, sizeof words), 0);
            EXPECT_EQ(reg(176) & 0xFFFF, 1u);
        }
        F().pfnGsSetShader(H(), {nullptr});
    }
    F().pfnGsSetConstantBuffers(H(), 0, 1, std::array<D3D10DDI_HRESOURCE, 1>{}.data());
}

TEST_F(StereoDrawTest, NoOutputsOrAGapAfterTheFirstTarget)
{
    SetTargets({}, nullptr);
    std::vector<SeenDraw> d = DrawOnce();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].vertexSign, 0.0f);
    // Targets at 0 and 2 with 1 null: only index 0 counts.
    SetTargets({monoTarget_, nullptr, stereoTarget_}, nullptr);
    d = DrawOnce();
    ASSERT_EQ(d.size(), 1u) << "the stereo target after the gap is not considered";
    EXPECT_EQ(d[0].target, monoTarget_);
}

TEST_F(StereoDrawTest, AStereoTextureIsSampledFromEyeZeroInAMonoDraw)
{
    const int texture = Texture(2 * kTriSide, kTriSide, kBindTarget | kBindShaderResource);
    void *view = Srv(texture);
    void *eye0 = Eye(S().viewPairs, view, 0);
    ASSERT_NE(eye0, nullptr);
    const D3D10DDI_HSHADERRESOURCEVIEW v[1] = {{view}};
    F().pfnPsSetShaderResources(H(), 0, 1, v);
    SetTargets({monoTarget_}, nullptr);
    std::vector<SeenDraw> d = DrawOnce();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].pixelView, eye0);
    EXPECT_EQ(dev_->shadow.pixel.shaderResources[0], view) << "the application's view is bound again";
    // Into a stereo target each eye samples its own copy.
    SetTargets({stereoTarget_}, nullptr);
    d = DrawOnce();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].pixelView, eye0);
    EXPECT_EQ(d[1].pixelView, Eye(S().viewPairs, view, 1));
    EXPECT_EQ(dev_->shadow.pixel.shaderResources[0], view);
}

// ---- Routing to the eye copies -------------------------------------------------------------------

TEST_F(StereoTest, ResourceOperationsReachTheEyeCopies)
{
    Open();
    const uint32_t w = 16, h = 8; // square targets stay mono
    Primary(w, h);
    const int target = Texture(w, h, kBindTarget);
    const int texture = Texture(w, h, kBindShaderResource);
    ASSERT_NE(Pair(target), nullptr);
    ASSERT_EQ(Pair(texture), nullptr);
    void *app = Res(target), *eye0 = Pair(target)->eye[0], *eye1 = Pair(target)->eye[1];
    Fill(app, w, h, 0x11111111);
    Fill(eye0, w, h, 0x22222222);
    Fill(eye1, w, h, 0x33333333);

    // A mono texture copied into the stereo target fills both eyes.
    Fill(Res(texture), w, h, 0xFF0000FF);
    F().pfnResourceCopy(H(), runtime_->ResourceHandle(target), runtime_->ResourceHandle(texture));
    EXPECT_EQ(At(ReadOwn(eye0, w, h), w, 3, 3), 0xFF0000FFu);
    EXPECT_EQ(At(ReadOwn(eye1, w, h), w, 3, 3), 0xFF0000FFu);
    EXPECT_EQ(At(ReadOwn(app, w, h), w, 3, 3), 0x11111111u);

    // UpdateSubresourceUP writes both eyes and leaves the application's.
    std::vector<uint32_t> green(w * h, 0xFF00FF00);
    F().pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(target), 0, nullptr, green.data(), w * 4, 0);
    EXPECT_EQ(At(ReadOwn(eye0, w, h), w, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(At(ReadOwn(eye1, w, h), w, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(At(ReadOwn(app, w, h), w, 0, 0), 0x11111111u);

    // A clear of the target's view clears both eyes, not the application's.
    void *view = Rtv(target);
    float blue[4] = {0, 0, 1, 1};
    F().pfnClearRenderTargetView(H(), {view}, blue);
    EXPECT_EQ(At(ReadOwn(eye0, w, h), w, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(At(ReadOwn(eye1, w, h), w, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(At(ReadOwn(app, w, h), w, 5, 5), 0x11111111u);

    // The stereo target copied into a mono texture copies eye 0; a
    // conversion is a copy on both eyes.
    Fill(eye0, w, h, 0x44444444);
    Fill(eye1, w, h, 0x55555555);
    F().pfnResourceCopy(H(), runtime_->ResourceHandle(texture), runtime_->ResourceHandle(target));
    EXPECT_EQ(At(ReadOwn(Res(texture), w, h), w, 1, 2), 0x44444444u);
    Fill(Res(texture), w, h, 0x66666666);
    F().pfnResourceConvert(H(), runtime_->ResourceHandle(target), runtime_->ResourceHandle(texture));
    EXPECT_EQ(At(ReadOwn(eye0, w, h), w, 7, 7), 0x66666666u);
    EXPECT_EQ(At(ReadOwn(eye1, w, h), w, 7, 7), 0x66666666u);
    EXPECT_EQ(At(ReadOwn(app, w, h), w, 7, 7), 0x11111111u);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// The DXGI blit routes as a copy does, and gives the runtime its record
// back as it came.
TEST_F(StereoTest, TheBlitReachesBothEyeCopies)
{
    Open();
    const uint32_t w = 16, h = 8;
    Primary(w, h);
    const int target = Texture(w, h, kBindTarget);
    const int texture = Texture(w, h, kBindShaderResource);
    ASSERT_NE(Pair(target), nullptr);
    void *app = Res(target), *eye0 = Pair(target)->eye[0], *eye1 = Pair(target)->eye[1];
    Fill(app, w, h, 0x11111111);
    Fill(Res(texture), w, h, 0xFF00FFFF);
    DXGI_DDI_ARG_BLT blt = {reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate),
                            reinterpret_cast<DXGI_DDI_HRESOURCE>(app), 0, 0, 0, w, h,
                            reinterpret_cast<DXGI_DDI_HRESOURCE>(Res(texture)), 0, 0, 1};
    const DXGI_DDI_ARG_BLT before = blt;
    EXPECT_EQ(R().dxgi.pfnBlt(&blt), S_OK);
    EXPECT_EQ(std::memcmp(&blt, &before, sizeof blt), 0);
    EXPECT_EQ(At(ReadOwn(eye0, w, h), w, 4, 4), 0xFF00FFFFu);
    EXPECT_EQ(At(ReadOwn(eye1, w, h), w, 4, 4), 0xFF00FFFFu);
    EXPECT_EQ(At(ReadOwn(app, w, h), w, 4, 4), 0x11111111u);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// A failed allocation anywhere in a stereo target's creation leaves either
// no resource, or a resource with both eye copies, or a mono one; never a
// pair with a copy missing, and nothing left on the heap (the fixture's
// end checks).
TEST_F(StereoTest, AFailedAllocationLeavesTheTargetMono)
{
    Open();
    const uint32_t w = 16, h = 8;
    Primary(w, h);
    bool sawMono = false, sawPair = false;
    for (uint32_t after = 0; after < 200 && !(sawPair && after > 40); after++) {
        const D3D10DDI_MIPINFO mip = {w, h, 1, w, h, 1};
        simwin32::FailHeapAllocations(after, 1);
        const int r = runtime_->CreateResource(device_, TextureArgs(&mip, kBindTarget, kRgba));
        simwin32::FailHeapAllocations(0, 0);
        runtime_->ClearErrors();
        if (r < 0)
            continue;
        const StereoResourcePair *pair = Pair(r);
        if (pair) {
            EXPECT_NE(pair->eye[0], nullptr);
            EXPECT_NE(pair->eye[1], nullptr);
            sawPair = true;
        } else {
            sawMono = true;
            // It works mono: an update reaches the application's resource.
            Fill(Res(r), w, h, 0x12345678);
            std::vector<uint32_t> words(w * h, 0x0A0B0C0D);
            F().pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(r), 0, nullptr, words.data(), w * 4, 0);
            EXPECT_EQ(At(ReadOwn(Res(r), w, h), w, 1, 1), 0x0A0B0C0Du);
        }
        runtime_->DestroyResource(r);
    }
    EXPECT_TRUE(sawMono) << "some failure hit an eye copy";
    EXPECT_TRUE(sawPair);
}

// The twins check the device handle first: a bad one reaches the own entry,
// which returns at once, and no stereo record is touched.
TEST_F(StereoTest, TwinsOfABadDeviceHandleOnlyForward)
{
    Open();
    // Memory that would read as a stereo record with pools, were it trusted.
    alignas(8) static uint8_t bogus[kDevice10Bytes];
    std::memset(bogus, 0x11, sizeof bogus);
    const D3D10DDI_HDEVICE bad = {bogus};
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{bogus}};
    kStereoDeviceFuncs10.pfnPsSetShaderResources(bad, 100, 1, views);
    kStereoDeviceFuncs10.pfnDraw(bad, 3, 0);
    kStereoDeviceFuncs10.pfnDestroyDevice(bad);
    DXGI_DDI_ARG_PRESENT present = {reinterpret_cast<DXGI_DDI_HDEVICE>(bogus), nullptr, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(kStereoDxgiFuncs10.pfnPresent(&present), E_OUTOFMEMORY);
    for (uint8_t b : bogus)
        ASSERT_EQ(b, 0x11);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// ---- Pixels: the eye shift and the anaglyph --------------------------------------------------------

// The eye shift of a stereo vertex shader's clip-space x, as the test states
// it: with d = z / w, s = sign x eye distance x w; full s from the depth end
// on, s x (2d - 2 start) / (d - 2 start + end) between start and end, none
// before the start.
float Shift(float x, float z, float w, float sign, float eye, float start, float end)
{
    const double d = double(z) / w, s = double(sign) * eye * w;
    if (d >= end)
        return float(x + s);
    if (d > start)
        return float(x + s * (2 * d - 2 * start) / (d - 2 * start + end));
    return x;
}

TEST_F(StereoTest, EachEyeSeesTheShiftedSceneAndThePresentComposesTheAnaglyph)
{
    const float eye = 0.0625f, start = 0.125f, end = 0.5f;
    // The stored eye distance is ten times the setting.
    SeedOption("QxGDW_StereoSeparateMaxX", Bits(eye * 10));
    SeedOption("QxGDW_StereoDepthStart", Bits(start));
    SeedOption("QxGDW_StereoDepthEnd", Bits(end));
    Open();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(S().eyeDistance, eye);
    // A 2:1 back buffer (square targets stay mono); the scene's viewport is
    // its left square.
    const uint32_t W = 2 * kTriSide, Hb = kTriSide;
    const int back = Primary(W, Hb);
    ASSERT_NE(Pair(back), nullptr);
    void *view = Rtv(back);
    BindPipeline(kTriSide);
    SetTargets({view}, nullptr);
    // Three triangles: beyond the depth end, between start and end, before
    // the start (one each at d 0.75, 0.25 and 0.0625).
    const TriVertex scene[9] = {
        {{-0.9f, -0.6f, 0.75f, 1}, {1, 0.25f, 0, 1}}, {{-0.6f, 0.7f, 0.75f, 1}, {1, 0.25f, 0, 1}},
        {{-0.3f, -0.6f, 0.75f, 1}, {1, 0.25f, 0, 1}}, {{-0.15f, -0.5f, 0.25f, 1}, {0, 1, 0.5f, 1}},
        {{0.1f, 0.8f, 0.25f, 1}, {0, 1, 0.5f, 1}},    {{0.3f, -0.5f, 0.25f, 1}, {0, 1, 0.5f, 1}},
        {{0.45f, -0.7f, 0.0625f, 1}, {0.5f, 0, 1, 1}}, {{0.6f, 0.6f, 0.0625f, 1}, {0.5f, 0, 1, 1}},
        {{0.9f, -0.7f, 0.0625f, 1}, {0.5f, 0, 1, 1}}};
    SetVertices(scene, 9);
    float clear[4] = {0.25f, 0.5f, 0.75f, 1};
    F().pfnClearRenderTargetView(H(), {view}, clear);
    F().pfnDraw(H(), 9, 0);
    F().pfnFlush(H());
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(runtime_->Errors().empty()) << runtime_->Errors()[0].result;

    const uint8_t background[4] = {64, 128, 191, 255};
    std::vector<uint8_t> want[2];
    for (int e = 0; e < 2; e++) {
        want[e].resize(W * Hb * 4);
        for (uint32_t i = 0; i < W * Hb; i++)
            std::memcpy(&want[e][4 * i], background, 4);
        const float sign = e == 0 ? 1.0f : -1.0f;
        for (int t = 0; t < 3; t++) {
            TriVertex v[3];
            for (int k = 0; k < 3; k++) {
                v[k] = scene[3 * t + k];
                v[k].pos[0] = Shift(v[k].pos[0], v[k].pos[2], v[k].pos[3], sign, eye, start, end);
            }
            const std::vector<RefPixel> ref = ReferenceTriangle(v, kTriSide);
            for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
                if (ref[i].covered)
                    for (int c = 0; c < 4; c++)
                        want[e][4 * ((i / kTriSide) * W + i % kTriSide) + c] = Unorm8(ref[i].colour[c]);
        }
        const std::vector<uint8_t> got = ReadEye(back, e, W, Hb);
        uint32_t wrong = 0;
        std::string first;
        for (uint32_t i = 0; i < W * Hb; i++)
            for (int c = 0; c < 4; c++)
                if (std::abs(int(got[4 * i + c]) - int(want[e][4 * i + c])) > 1 && wrong++ == 0)
                    first = "(" + std::to_string(i % W) + ", " + std::to_string(i / W) + ")";
        EXPECT_EQ(wrong, 0u) << "eye " << e << ", first at " << first;
    }
    ASSERT_NE(want[0], want[1]) << "the eyes differ";

    // The present: red from eye 1, green, blue and alpha from eye 0, in the
    // application's back buffer; the application's bindings are back.
    sim::ClockAdvance(uint64_t(kStereoPanelMs + 1000) * 10000); // no panel
    uint32_t context = 0;
    const DXGI_DDI_ARG_PRESENT present = {reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate), &context,
                                          reinterpret_cast<DXGI_DDI_HRESOURCE>(Res(back)), 0, 0, 0, 0, 0};
    runtime_->Present(device_, present); // no display here: what the kernel answers does not matter
    EXPECT_EQ(runtime_->PresentCalls().size(), 1u) << "the own present still runs";
    ASSERT_TRUE(WaitIdle());
    const std::vector<uint8_t> shown = ReadOwn(Res(back), W, Hb);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < W * Hb; i++) {
        const uint8_t expect[4] = {want[1][4 * i], want[0][4 * i + 1], want[0][4 * i + 2], want[0][4 * i + 3]};
        for (int c = 0; c < 4; c++)
            wrong += std::abs(int(shown[4 * i + c]) - int(expect[c])) > 1;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(dev_->shadow.renderTargets[0], view);
    EXPECT_EQ(dev_->shadow.inputLayout, S().inputLayout);
    EXPECT_EQ(dev_->shadow.vertex.stage.shader, S().vertexShader);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// ---- Settings --------------------------------------------------------------------------------

// A stereo device with a presented 2:1 back buffer: the adjustments apply at
// each present of a surface that has eye copies.
class StereoSettingsTest : public StereoTest
{
  protected:
    void Start()
    {
        Open();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(dev_->sharedBlock, nullptr);
        back_ = Primary(2 * kTriSide, kTriSide);
        ASSERT_NE(Pair(back_), nullptr);
    }
    void Present()
    {
        const DXGI_DDI_ARG_PRESENT present = {reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate), nullptr,
                                              reinterpret_cast<DXGI_DDI_HRESOURCE>(Res(back_)), 0, 0, 0, 0, 0};
        runtime_->Present(device_, present);
    }
    volatile uint32_t &Requests() { return dev_->sharedBlock->HotKeyFlags; }
    // A settings utility's adjust request through the kernel's escape, from a
    // process of its own.
    uint32_t Adjust(uint32_t setting, bool up)
    {
        const HANDLE utility = simnt::StartProcess();
        simnt::SwitchProcess(utility);
        uint32_t input[4] = {6, 0xFFFFFFFE, setting, up ? 0x3F800000u : 0xBF800000u};
        QxgmUtilPacket packet = {};
        packet.FunctionCode = QXGM_UTIL_STEREO;
        packet.InputBuffer = uint32_t(reinterpret_cast<uintptr_t>(input));
        packet.InputSize = sizeof input;
        packet.Tag = QXGM_UTIL_TAG;
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        D3DKMT_ESCAPE escape = {};
        escape.hAdapter = open.hAdapter;
        escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
        escape.pPrivateDriverData = &packet;
        escape.PrivateDriverDataSize = sizeof packet;
        EXPECT_EQ(D3DKMTEscape(&escape), STATUS_SUCCESS);
        D3DKMT_CLOSEADAPTER close = {open.hAdapter};
        EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        simnt::SwitchProcess(simnt::SystemProcessId());
        simnt::EndProcess(utility);
        return packet.FunctionCode & ~QXGM_UTIL_RESULT_BIT;
    }
    int back_ = -1;
};

// The steps as the test states them: double precision from the float
// constants, stored as floats.
float Step(float value, double delta)
{
    return float(double(value) + delta);
}

struct AdjustCase {
    const char *name;
    float start, end, eye; // seeded (eye distance, not the stored value)
    uint32_t requests;
    float wantStart, wantEnd, wantEye;
    uint32_t left; // request bits left for the next present
    bool changed;  // the last change time moved
};

void PrintTo(const AdjustCase &c, std::ostream *os)
{
    *os << c.name;
}

class StereoAdjust : public StereoSettingsTest, public ::testing::WithParamInterface<AdjustCase>
{
};

TEST_P(StereoAdjust, OneStepPerSettingAtThePresent)
{
    const AdjustCase &c = GetParam();
    if (c.start != 0)
        SeedOption("QxGDW_StereoDepthStart", Bits(c.start));
    if (c.end != 0)
        SeedOption("QxGDW_StereoDepthEnd", Bits(c.end));
    if (c.eye != 0)
        SeedOption("QxGDW_StereoSeparateMaxX", Bits(c.eye * 10));
    Start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(S().depthStart, c.start);
    EXPECT_EQ(S().depthEnd, c.end);
    EXPECT_EQ(S().eyeDistance, c.eye);
    sim::ClockAdvance(uint64_t(20000) * 10000); // tick 20 s on
    const uint32_t now = uint32_t(sim::ClockNow() / 10000); // the tick count
    Requests() = c.requests;
    Present();
    EXPECT_EQ(S().depthStart, c.wantStart);
    EXPECT_EQ(S().depthEnd, c.wantEnd);
    EXPECT_EQ(S().eyeDistance, c.wantEye);
    EXPECT_EQ(Requests(), c.left);
    EXPECT_EQ(S().lastChange >= now && S().lastChange != 0, c.changed);
    EXPECT_EQ(S().toggle, c.requests & 1);
}

const double kDepthStep = double(0.01f), kEyeStep = double(0.005f);
const AdjustCase kAdjustCases[] = {
    // Nothing in the registry: all 0.0, and a depth-start increase lands on
    // 0.0 - 0.01 (the depth end 0.0 is not above 0.01).
    {"FirstDepthStartIncreaseFromNothing", 0, 0, 0, 0x10, Step(0.0f, -kDepthStep), 0, 0, 0, true},
    {"EyeDistanceStaysAtItsMaximum", 0, 0, 0.1f, 0x4, 0, 0, 0.1f, 0, true},
    {"EyeDistanceDecreaseStopsAtZero", 0, 0, 0.0025f, 0x8, 0, 0, 0, 0, true},
    {"DepthEndDecreaseBelowTheStart", 0.5f, 0.5f, 0, 0x80, 0.5f, Step(0.5f, kDepthStep), 0, 0, true},
    {"DepthEndIncreaseStopsAtOne", 0, 0.995f, 0, 0x40, 0, 1.0f, 0, 0, true},
    {"BothEyeBitsTheIncreaseWins", 0, 0, 0.05f, 0xC, 0, 0, Step(0.05f, kEyeStep), 0x8, true},
    {"OneStepOfEachSetting", 0.2f, 0.6f, 0.05f, 0x4 | 0x20 | 0x40, Step(0.2f, -kDepthStep),
     Step(0.6f, kDepthStep), Step(0.05f, kEyeStep), 0, true},
    {"TheToggleAloneChangesNoSetting", 0.2f, 0.6f, 0.05f, 0x1, 0.2f, 0.6f, 0.05f, 0, false},
    {"UnknownBitsStay", 0.2f, 0.6f, 0.05f, 0x102, 0.2f, 0.6f, 0.05f, 0x102, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, StereoAdjust, ::testing::ValuesIn(kAdjustCases),
                         [](const auto &i) { return std::string(i.param.name); });

// A settings utility's request through the kernel's escape is carried out
// at the next present: its bit cleared, a bit this driver does not consume
// kept.
TEST_F(StereoSettingsTest, AnAdjustRequestThroughTheKernelIsAppliedAtTheNextPresent)
{
    SeedOption("QxGDW_StereoSeparateMaxX", Bits(0.5f)); // eye distance 0.05
    Start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Adjust(2, true), 1u);
    EXPECT_EQ(Requests(), 0x4u);
    __atomic_fetch_or(&Requests(), 0x200u, __ATOMIC_SEQ_CST);
    EXPECT_EQ(S().eyeDistance, 0.05f) << "nothing before the present";
    Present();
    EXPECT_EQ(S().eyeDistance, Step(0.05f, kEyeStep));
    EXPECT_EQ(Requests(), 0x200u);
    // A present of a surface without eye copies applies nothing.
    EXPECT_EQ(Adjust(6, false), 1u);
    const int mono = Texture(kTriSide, kTriSide, kBindTarget);
    const DXGI_DDI_ARG_PRESENT present = {reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate), nullptr,
                                          reinterpret_cast<DXGI_DDI_HRESOURCE>(Res(mono)), 0, 0, 0, 0, 0};
    runtime_->Present(device_, present);
    EXPECT_EQ(Requests(), 0x280u);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// The settings go back to the option store when the device goes: floats'
// bits, the eye distance times ten.
TEST_F(StereoSettingsTest, TheSettingsAreWrittenBackWhenTheDeviceGoes)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    S().eyeDistance = 0.25f, S().depthStart = 0.3f, S().depthEnd = 0.75f;
    for (auto it = releases_.rbegin(); it != releases_.rend(); ++it)
        (*it)();
    releases_.clear();
    for (int r : resources_)
        runtime_->DestroyResource(r);
    resources_.clear();
    runtime_->DestroyDevice(device_);
    device_ = -1;
    uint32_t eye = 0, start = 0, end = 0;
    ASSERT_TRUE(sim::reg::ReadDword(driverKey_, "QxGDW_StereoSeparateMaxX", &eye));
    ASSERT_TRUE(sim::reg::ReadDword(driverKey_, "QxGDW_StereoDepthStart", &start));
    ASSERT_TRUE(sim::reg::ReadDword(driverKey_, "QxGDW_StereoDepthEnd", &end));
    EXPECT_EQ(eye, Bits(2.5f));
    EXPECT_EQ(start, Bits(0.3f));
    EXPECT_EQ(end, Bits(0.75f));
}

// ---- The configuration panel ------------------------------------------------------------------

// The glyph cells of the font texture, in Z order; a character without a
// glyph maps to (0.125, 0.125).
TEST(StereoGlyphs, EachCharacterMapsToTheCentreOfItsCell)
{
    const struct {
        char c;
        uint32_t column, row;
    } cells[] = {{'A', 0, 0}, {'a', 1, 0}, {'B', 0, 1}, {'b', 1, 1}, {'C', 2, 0}, {'Q', 0, 4},
                 {'z', 5, 5}, {'0', 6, 4}, {'9', 7, 6}, {'.', 6, 7}, {'%', 7, 7}};
    for (const auto &cell : cells) {
        float u = 0, v = 0;
        EXPECT_TRUE(OsdGlyphLookup(cell.c, &u, &v)) << cell.c;
        EXPECT_EQ(u, float(cell.column) / 8 + 1.0f / 16) << cell.c;
        EXPECT_EQ(v, float(cell.row) / 8 + 1.0f / 16) << cell.c;
    }
    for (char c : {' ', '-', ':', '\0'}) {
        float u = 0, v = 0;
        EXPECT_FALSE(OsdGlyphLookup(c, &u, &v));
        EXPECT_EQ(u, 0.125f);
        EXPECT_EQ(v, 0.125f);
    }
}

// A font fixture in the system folder: the 128-byte header, then 256 x 256
// texels whose coverage (alpha) is full everywhere, so each character cell
// is drawn solid in the text colour.
void PutOpaqueFont(const std::string &path)
{
    std::vector<uint8_t> file(128 + 262144, 0);
    for (size_t i = 128 + 3; i < file.size(); i += 4)
        file[i] = 0xFF;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
}

struct Rgba {
    float c[4];
};
Rgba FromArgb(uint32_t argb)
{
    return {{float(argb >> 16 & 0xFF) / 255, float(argb >> 8 & 0xFF) / 255, float(argb & 0xFF) / 255,
             float(argb >> 24) / 255}};
}
Rgba Mix(const Rgba &a, const Rgba &b, float t)
{
    Rgba r;
    for (int i = 0; i < 4; i++)
        r.c[i] = a.c[i] + (b.c[i] - a.c[i]) * t;
    return r;
}
// SRC_ALPHA over INV_SRC_ALPHA in colour and alpha, written as UNORM.
Rgba Over(const Rgba &dst, const Rgba &src)
{
    Rgba r;
    const float a = src.c[3];
    for (int i = 0; i < 4; i++)
        r.c[i] = float(Unorm8(src.c[i] * a + dst.c[i] * (1 - a))) / 255;
    return r;
}

struct PanelCase {
    const char *name;
    bool font;
    uint32_t W, H;
    bool adjustFirst; // an adjustment at a first present shows the panel at the next one
    uint32_t storedEye = 0x3F000000; // "QxGDW_StereoSeparateMaxX": 0.5, an eye distance of 0.05
};

void PrintTo(const PanelCase &c, std::ostream *os)
{
    *os << c.name;
}

class StereoPanelTest : public StereoSettingsTest, public ::testing::WithParamInterface<PanelCase>
{
};

// The panel after an adjustment: its quads, bars and text at the positions
// the layout gives around the back buffer's centre (at 1024 x 768 the
// panel spans 337-687 x 332-436, the title starts at (339, 332) and the
// first bar at (437, 364)), blended SRC_ALPHA over the composed frame;
// without the font file the text is transparent.
TEST_P(StereoPanelTest, ThePanelOverTheComposedFrame)
{
    const PanelCase &pc = GetParam();
    const bool font = pc.font;
    if (font)
        PutOpaqueFont(SystemFile("QxChar.dat"));
    else
        std::filesystem::remove(SystemFile("QxChar.dat"));
    SeedOption("QxGDW_StereoSeparateMaxX", pc.storedEye);
    SeedOption("QxGDW_StereoDepthStart", Bits(0.25f));
    SeedOption("QxGDW_StereoDepthEnd", Bits(1.0f));
    Open();
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t W = pc.W, Hh = pc.H, cx = W / 2, cy = Hh / 2;
    back_ = Primary(W, Hh);
    ASSERT_NE(Pair(back_), nullptr);
    void *view = Rtv(back_);
    // Each eye its own colour.
    const StereoViewPair *eyes = StereoFindViewPair(S().targetPairs, dev_, view);
    ASSERT_NE(eyes, nullptr);
    float eye0[4] = {0.2f, 0.4f, 0.6f, 1.0f}, eye1[4] = {0.8f, 0.1f, 0.3f, 1.0f};
    kDeviceFuncs10.pfnClearRenderTargetView(H(), {eyes->eye[0]}, eye0);
    kDeviceFuncs10.pfnClearRenderTargetView(H(), {eyes->eye[1]}, eye1);

    sim::ClockAdvance(uint64_t(20000) * 10000);
    if (pc.adjustFirst) {
        Requests() = 0x4; // one eye-distance step at the first present
        Present();
        ASSERT_EQ(Requests(), 0u);
        ASSERT_NE(S().lastChange, 0u);
        EXPECT_EQ(S().overlay.panelVertices, nullptr) << "no panel before the adjustment";
    } else {
        S().lastChange = uint32_t(sim::ClockNow() / 10000) - 10; // as an adjustment a moment ago left it
    }
    Present();
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(S().overlay.panelVertices, nullptr);
    EXPECT_EQ(S().overlay.fontView != nullptr, true) << "the texture exists with or without the file";
    const std::vector<uint8_t> shown = ReadOwn(Res(back_), W, Hh);
    EXPECT_TRUE(runtime_->Errors().empty());

    const Rgba frame = {{float(Unorm8(eye1[0])) / 255, float(Unorm8(eye0[1])) / 255, float(Unorm8(eye0[2])) / 255,
                         1.0f}};
    const Rgba body = Over(frame, FromArgb(0xA0FFFFFF));
    // The first bar's value: 0 to 100, NaN as 0; its filled width.
    const float eyeValue = S().eyeDistance * 10 * 100;
    const uint32_t value = !(eyeValue > 0) ? 0 : eyeValue >= 100 ? 100 : uint32_t(eyeValue);
    const uint32_t fill = 200 * value / 100;
    auto gradient = [](uint32_t top, uint32_t bottom, uint32_t y0, uint32_t y1, uint32_t y) {
        return Mix(FromArgb(top), FromArgb(bottom), (float(y) + 0.5f - float(y0)) / float(y1 - y0));
    };
    const Rgba black = {{0, 0, 0, 1}}, white = {{1, 1, 1, 1}};
    struct Probe {
        const char *what;
        uint32_t x, y;
        Rgba want;
    };
    const Probe probes[] = {
        {"left of the panel", cx - 177, cy + 16, frame},
        {"right of the panel", cx + 177, cy + 16, frame},
        {"above the panel", cx - 112, cy - 54, frame},
        {"below the panel", cx - 112, cy + 54, frame},
        {"body, bottom left", cx - 173, cy + 50, body},
        {"body, bottom right", cx + 173, cy + 50, body},
        {"title, upper half", cx + 138, cy - 46, Over(frame, gradient(0xF09D9D9D, 0xF08B8B8B, cy - 52, cy - 40, cy - 46))},
        {"title, lower half", cx + 138, cy - 34, Over(frame, gradient(0xF0534200, 0xF0B09100, cy - 40, cy - 28, cy - 34))},
        {"first bar, filled upper half", cx - 72, cy - 18, fill > 4 ? Over(body, FromArgb(0xA0FFFF00)) : body},
        {"first bar, filled lower half", cx - 72, cy - 8,
         fill > 4 ? Over(body, gradient(0xA0808000, 0xA0FFFF00, cy - 12, cy - 4, cy - 8)) : body},
        {"first bar, past its fill", cx - 75 + fill + 3, cy - 18, body},
        {"third bar, full", cx + 122, cy + 30, Over(body, FromArgb(0xA0FFFF00))},
        {"first label", cx - 167, cy - 14, font ? black : body},
        {"first value", cx + 138, cy - 14, font ? black : body},
        {"title text", cx - 112, cy - 44,
         font ? white : Over(frame, gradient(0xF09D9D9D, 0xF08B8B8B, cy - 52, cy - 40, cy - 44))},
        {"past the title text", cx + 70, cy - 44, Over(frame, gradient(0xF09D9D9D, 0xF08B8B8B, cy - 52, cy - 40, cy - 44))},
    };
    for (const Probe &p : probes) {
        const uint8_t *got = &shown[(size_t(p.y) * W + p.x) * 4];
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(got[c], Unorm8(p.want.c[c]), 2) << p.what << " (" << p.x << ", " << p.y << ") channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoPanelTest,
                         ::testing::Values(PanelCase{"At1024x768WithTheFontFile", true, 1024, 768, false},
                                           PanelCase{"AfterAnAdjustmentWithoutTheFontFile", false, 400, 300, true},
                                           PanelCase{"ANotANumberEyeDistanceLeavesItsBarEmpty", false, 400, 300,
                                                     false, 0x7FC00000},
                                           PanelCase{"ANegativeEyeDistanceLeavesItsBarEmpty", false, 400, 300,
                                                     false, 0xBF000000}),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- Destruction -------------------------------------------------------------------------------

// A stereo device that drew, composed, showed its panel and still holds a
// stereo target and view when it goes leaves no block of the driver's heap
// behind: pools, eye copies and views, compose and panel objects.
TEST_F(StereoSettingsTest, DestructionLeavesNothingOfTheStereoLayer)
{
    SeedOption("VoVID_UzudovAredodiViruzo", 12);
    AnswerDeviceId(0x6122, 0x600);
    ASSERT_EQ(runtime_->Open(0xB000A, 0x40000, true), S_OK);
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    HRESULT result = E_FAIL;
    device_ = runtime_->CreateDevice(0xB000A, &result);
    ASSERT_EQ(result, S_OK);
    dev_ = DeviceAt(device_);
    back_ = Primary(400, 300);
    void *view = Rtv(back_);
    SetTargets({view}, nullptr);
    const int left = Texture(400, 300, kBindTarget | kBindShaderResource);
    void *leftView = Srv(left, false);
    ASSERT_NE(StereoFindViewPair(S().viewPairs, dev_, leftView), nullptr);
    sim::ClockAdvance(uint64_t(20000) * 10000);
    Requests() = 0x40;
    Present();
    Present();
    EXPECT_NE(S().overlay.textShader, nullptr);
    EXPECT_NE(S().composePixelShader, nullptr);
    for (auto it = releases_.rbegin(); it != releases_.rend(); ++it)
        (*it)();
    releases_.clear();
    for (int r : resources_)
        if (r != left)
            runtime_->DestroyResource(r);
    resources_ = {left};
    // The device goes with the texture and its view still alive.
    runtime_->DestroyDevice(device_);
    device_ = -1;
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before);
    resources_.clear();
}

} // namespace
