// Binding and draws of the Direct3D 10 driver through the test runtime, the
// kernel driver and the simulated engine: the state entries' checks and
// shadow, the setters' marks, the draw packets as the command buffer and
// the engine see them, and the cached state blocks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "d3d10_fixture.h"
#include "ddi/handles.h"
#include "device/bindings.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"
#include "state/emit_front_end.h"
#include "state/validate.h"
#include "device/state_objects.h"
#include "util/hash_table.h"

namespace
{

// The result keeps the addresses of mip and initial without copying what they point to, so both
// must live until the create call has returned. Target starts from the same arguments and then
// replaces the dimension and the format.
D3D11DDIARG_CREATERESOURCE BufferArgs(const D3D10DDI_MIPINFO *mip, UINT bind,
                                      const D3D10_DDIARG_SUBRESOURCE_UP *initial)
{
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = mip;
    a.pInitialDataUP = initial;
    a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
    a.BindFlags = bind;
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    return a;
}

// Memory the runtime would hand over, listed as an object of a kind.
struct FakeObject {
    // FakeShader reads these bytes as a Shader10, which is why they are aligned to 8 and not left
    // as a plain byte array.
    alignas(8) uint8_t bytes[512] = {};
};

// A test calls Open first; the helpers then create objects through the driver's own function
// table. The fixture owns the memory of those objects and a release callback for each, and
// TearDown undoes them in dependency order. The three pointers Open fills are borrowed and are
// valid while the device lives.
class DrawTest : public D3D10Test
{
  protected:
    // A failed ASSERT returns from Open alone and the calling test carries on, so the members
    // below it may still be null then.
    void Open(UINT level = 0xB000A)
    {
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(level, &result);
        ASSERT_EQ(result, S_OK);
        dev_ = DeviceAt(device_);
        hw_ = dev_->hw;
        engine_ = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    }
    // Order matters here: views and state objects go first, through a device that must still
    // exist, then the resources those views refer to, then the device itself, and the base fixture
    // last.
    void TearDown() override
    {
        for (auto &release : releases_)
            release();
        for (int r : resources_)
            runtime_->DestroyResource(r);
        // The index is still -1 when a test failed before a device was created.
        if (device_ >= 0)
            runtime_->DestroyDevice(device_);
        D3D10Test::TearDown();
    }
    simd3d10::RuntimeDeviceRecord &R() { return runtime_->Device(device_); }
    D3D10DDI_HDEVICE H() { return R().Handle(); }

    // Returns the runtime's index of the resource. A negative index means the creation failed, and
    // nothing is then queued for TearDown. With null data the buffer is created without initial
    // contents.
    int Buffer(uint32_t bytes, UINT bind, const void *data)
    {
        const D3D10DDI_MIPINFO mip = {bytes, 1, 1, bytes, 1, 1};
        const D3D10_DDIARG_SUBRESOURCE_UP initial = {data, bytes, 0};
        const int r = runtime_->CreateResource(device_, BufferArgs(&mip, bind, data ? &initial : nullptr));
        if (r >= 0)
            resources_.push_back(r);
        return r;
    }
    // A 64 x 64 R8G8B8A8 target and its view.
    D3D10DDI_HRENDERTARGETVIEW Target()
    {
        const D3D10DDI_MIPINFO mip = {64, 64, 1, 64, 64, 1};
        D3D11DDIARG_CREATERESOURCE a = BufferArgs(&mip, 0x20 | 0x08, nullptr);
        a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        a.Format = 28;
        const int target = runtime_->CreateResource(device_, a);
        // EXPECT and not ASSERT, because an ASSERT can stand in a void function only and this one
        // returns a handle.
        EXPECT_GE(target, 0);
        resources_.push_back(target);
        D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
        rtv.hDrvResource = runtime_->ResourceHandle(target);
        rtv.Format = 28;
        rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        rtv.Tex2D = {0, 0, 1};
        // The driver states how many bytes its object needs, and the test supplies them as a
        // block. When blocks_ grows, the inner vectors are moved and keep their heap storage, so
        // handles given out earlier stay valid.
        auto &view = blocks_.emplace_back(R().funcs.pfnCalcPrivateRenderTargetViewSize(H(), &rtv));
        uint32_t token = 0;
        R().funcs.pfnCreateRenderTargetView(H(), &rtv, {view.data()}, {&token});
        // The reference above dies with the next emplace_back, so the handle and the release
        // callback work from this raw address.
        void *p = view.data();
        releases_.push_back([this, p] { R().funcs.pfnDestroyRenderTargetView(H(), {p}); });
        return {p};
    }
    // The tests use cull 1 for no culling and 3 for back faces. Two calls with the same value give
    // two distinct objects with equal contents, which the combination test below depends on.
    D3D10DDI_HRASTERIZERSTATE Rasterizer(UINT cull)
    {
        D3D10_DDI_RASTERIZER_DESC d = {};
        d.FillMode = 3, d.CullMode = cull, d.DepthClipEnable = 1;
        auto &block = blocks_.emplace_back(R().funcs.pfnCalcPrivateRasterizerStateSize(H(), &d));
        uint32_t token = 0;
        R().funcs.pfnCreateRasterizerState(H(), &d, {block.data()}, {&token});
        void *p = block.data();
        releases_.push_back([this, p] { R().funcs.pfnDestroyRasterizerState(H(), {p}); });
        return {p};
    }
    // Compare function 2 is LESS, as the depth inversion test reads it back. Function and write
    // mask are filled in even when depth is off.
    D3D10DDI_HDEPTHSTENCILSTATE DepthStencil(BOOL depth)
    {
        D3D10_DDI_DEPTH_STENCIL_DESC d = {};
        d.DepthEnable = depth, d.DepthFunc = 2, d.DepthWriteMask = 1;
        auto &block = blocks_.emplace_back(R().funcs.pfnCalcPrivateDepthStencilStateSize(H(), &d));
        uint32_t token = 0;
        R().funcs.pfnCreateDepthStencilState(H(), &d, {block.data()}, {&token});
        void *p = block.data();
        releases_.push_back([this, p] { R().funcs.pfnDestroyDepthStencilState(H(), {p}); });
        return {p};
    }
    // With factor set, target 0 blends with the constant factor, so a new factor matters to the
    // device. Without it no target blends.
    D3D10DDI_HBLENDSTATE Blend(bool factor)
    {
        D3D10_1_DDI_BLEND_DESC d = {};
        // The zeroed description would mask out all colour channels, so each target gets a full
        // write mask.
        for (auto &t : d.RenderTarget)
            t.RenderTargetWriteMask = 0xF;
        if (factor)
            d.RenderTarget[0].BlendEnable = 1, d.RenderTarget[0].SrcBlend = 14, d.RenderTarget[0].DestBlend = 1;
        // The function table declares the 10.0 description, so the 10.1 one travels under that
        // type. The size query and the creation must see the same description.
        const auto *desc = reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&d);
        auto &block = blocks_.emplace_back(R().funcs.pfnCalcPrivateBlendStateSize(H(), desc));
        uint32_t token = 0;
        R().funcs.pfnCreateBlendState(H(), desc, {block.data()}, {&token});
        void *p = block.data();
        releases_.push_back([this, p] { R().funcs.pfnDestroyBlendState(H(), {p}); });
        return {p};
    }
    // One element read from offset 0 of slot 0 into input register 0, which fits the 16-byte
    // vertices BindTriangle supplies.
    D3D10DDI_HELEMENTLAYOUT Layout()
    {
        // Static, so the element outlives the arguments that point to it.
        static const D3D10DDIARG_INPUT_ELEMENT_DESC position = {0, 0, 2, 0, 0, 0};
        const D3D10DDIARG_CREATEELEMENTLAYOUT args = {&position, 1};
        auto &block = blocks_.emplace_back(R().funcs.pfnCalcPrivateElementLayoutSize(H(), &args));
        uint32_t token = 0;
        R().funcs.pfnCreateElementLayout(H(), &args, {block.data()}, {&token});
        void *p = block.data();
        releases_.push_back([this, p] { R().funcs.pfnDestroyElementLayout(H(), {p}); });
        return {p};
    }

    // A shader of the stage's entry (0 pixel, 1 vertex) from SM4 assembly.
    D3D10DDI_HSHADER Shader(uint32_t stage, const std::vector<ULONG> &tokens)
    {
        auto &block = blocks_.emplace_back(R().funcs.pfnCalcPrivateShaderSize(H(), tokens.data(), nullptr));
        uint32_t token = 0;
        // Stage values other than 1 all take the pixel path. Both kinds are released through the
        // one pfnDestroyShader below.
        if (stage == 1)
            R().funcs.pfnCreateVertexShader(H(), tokens.data(), {block.data()}, {&token}, nullptr);
        else
            R().funcs.pfnCreatePixelShader(H(), tokens.data(), {block.data()}, {&token}, nullptr);
        void *p = block.data();
        releases_.push_back([this, p] { R().funcs.pfnDestroyShader(H(), {p}); });
        return {p};
    }

    // The triangle's objects bound: vertex buffer, layout, target, states.
    void BindTriangle()
    {
        // Three vertices of four floats: 16 bytes each and 48 in all. The front-end test expects
        // the buffer's end address 47 bytes past its start because of this size.
        const float vertices[12] = {-0.5f, -0.5f, 0, 1, 0.5f, -0.5f, 0, 1, 0, 0.5f, 0, 1};
        const int vb = Buffer(sizeof vertices, 0x01, vertices);
        ASSERT_GE(vb, 0);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(vb)};
        const UINT strides[1] = {16}, offsets[1] = {0};
        auto &f = R().funcs;
        f.pfnIaSetVertexBuffers(H(), 0, 1, buffers, strides, offsets);
        f.pfnIaSetInputLayout(H(), Layout());
        // Topology 4 is the triangle list. The same value appears as 4u << 22 in the draw headers
        // the tests search for.
        f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
        const D3D10DDI_HRENDERTARGETVIEW views[1] = {Target()};
        // One target, no slots to clear and no depth view. The range of unordered views starts at
        // slot 1, just past the target, because a start below the target count is refused.
        f.pfnSetRenderTargets(H(), views, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
        const FLOAT factor[4] = {1, 1, 1, 1};
        f.pfnSetBlendState(H(), Blend(false), factor, 0xFFFFFFFF);
        f.pfnSetDepthStencilState(H(), DepthStencil(FALSE), 0);
        f.pfnSetRasterizerState(H(), Rasterizer(1));
        // Covers the whole 64 x 64 target with the full depth range, so the expected scale and
        // centre are both 32.
        const D3D10_DDI_VIEWPORT viewport = {0, 0, 64, 64, 0, 1};
        f.pfnSetViewports(H(), 1, 0, &viewport);
        ASSERT_TRUE(runtime_->Errors().empty());
    }

    // The dwords of the batches the runtime took since the last call.
    std::vector<uint32_t> Submitted()
    {
        // Words of the latest calls may still sit in the driver's open batch, and the flush hands
        // them to the kernel before the record is read.
        R().funcs.pfnFlush(H());
        std::vector<uint32_t> words;
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers()) {
            EXPECT_EQ(b.result, S_OK) << "the kernel refused a batch: " << LastRefusal();
            words.insert(words.end(), b.command.begin(), b.command.end());
        }
        runtime_->Kernel().ClearBuffers();
        return words;
    }
    // The kernel's last refusal line, if any.
    static std::string LastRefusal()
    {
        std::string last;
        for (const sim::debug::Line &line : sim::debug::Lines())
            if (line.text.find("refused") != std::string::npos)
                last = line.text;
        return last;
    }
    // Compares every dword and does not parse packets, so an operand that happens to equal w
    // counts as well.
    static size_t CountOf(const std::vector<uint32_t> &words, uint32_t w)
    {
        return size_t(std::count(words.begin(), words.end(), w));
    }
    // Drops the marks without emitting anything. The next draw then skips that state unless it is
    // marked again, so this suits tests that compare marks and not tests that look at the words of
    // a draw.
    void ClearMarks() { std::memset(&hw_->dirtyMarks, 0, sizeof hw_->dirtyMarks); }

    int device_ = -1;
    Device10 *dev_ = nullptr;
    HardwareDevice10 *hw_ = nullptr;
    simhw::CommandEngine *engine_ = nullptr;
    std::vector<int> resources_;
    // Backing memory of the driver's objects. It must outlive the callbacks in releases_, which
    // hand these addresses back to the driver.
    std::vector<std::vector<uint8_t>> blocks_ = std::vector<std::vector<uint8_t>>();
    // Run in order of creation by TearDown. Each holds the object's address by value.
    std::vector<std::function<void()>> releases_;
};

// ---- The entries: checks, filters and the shadow ---------------------------------------

struct EntryCase {
    const char *name;
    std::function<void(D3D11DDI_DEVICEFUNCS &, D3D10DDI_HDEVICE, Device10 *)> call;
    HRESULT reported; // S_OK: nothing reported
    // Optional: when null, the case checks the reported error alone.
    std::function<bool(const DdiStateShadow &)> shadowHolds = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a byte dump
// of the case.
void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << c.name;
}

class EntryTest : public DrawTest, public ::testing::WithParamInterface<EntryCase>
{
};

TEST_P(EntryTest, ChecksItsArgumentsAndKeepsTheShadow)
{
    Open();
    // Errors reported while the device was opened must not count against the entry under test.
    runtime_->ClearErrors();
    GetParam().call(R().funcs, H(), dev_);
    if (GetParam().reported == S_OK) {
        EXPECT_TRUE(runtime_->Errors().empty());
    } else {
        // Exactly one error: an entry that reports the same failure twice fails the case too.
        ASSERT_EQ(runtime_->Errors().size(), 1u);
        EXPECT_EQ(runtime_->Errors()[0].result, GetParam().reported);
    }
    if (GetParam().shadowHolds) {
        EXPECT_TRUE(GetParam().shadowHolds(dev_->shadow));
    }
    runtime_->ClearErrors();
}

// A shader-stage object whose stage word is 'stage' (1 vertex).
FakeObject gFakeShader;
// Builds a shader the driver accepts as a listed object, so that the stage check alone can refuse
// it. The memory is global and shared, so a second call overwrites the first shader, and the
// caller has to unlist it again.
void *FakeShader(Device10 *device, uint32_t stage)
{
    std::memset(gFakeShader.bytes, 0, sizeof gFakeShader.bytes);
    reinterpret_cast<Shader10 *>(gFakeShader.bytes)->stage = stage;
    d3d10ListObject(device, gFakeShader.bytes, kObjectShader);
    return gFakeShader.bytes;
}

// Null handles mean unbound slots and are valid arguments. Sixteen of them cover the largest count
// the cases pass, which is nine.
const D3D10DDI_HRESOURCE kNoBuffers[16] = {};
const D3D10DDI_HSHADERRESOURCEVIEW kNoViews[16] = {};
const D3D10DDI_HSAMPLER kNoSamplers[16] = {};
// Its address is not put on the driver's object list, so as a handle it looks like an object that
// is already gone.
FakeObject gStale;

// The slot cases sit on both sides of each limit. Constant buffers: 14 + 1 = 15 passes, 14 + 2
// fails, and a start of 15 fails even with a count of 0. Shader resources: 127 + 1 = 128 passes
// and 120 + 9 = 129 fails. Samplers: 10 + 7 = 17 fails, while a count of 0 returns quietly even
// from slot 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryTest,
    ::testing::Values(
        EntryCase{"PsSetShaderWithAVertexShader",
                  [](auto &f, auto h, Device10 *d) {
                      f.pfnPsSetShader(h, {FakeShader(d, 1)});
                      // The list must not keep the address of memory that is no real shader once
                      // the call is done.
                      d3d10UnlistObject(d, gFakeShader.bytes, kObjectShader);
                  },
                  E_OUTOFMEMORY, [](const DdiStateShadow &s) { return s.pixel.shader == nullptr; }},
        EntryCase{"ConstantBuffersAtTheLastSlot",
                  [](auto &f, auto h, Device10 *) { f.pfnPsSetConstantBuffers(h, 14, 1, kNoBuffers); }, S_OK},
        EntryCase{"ConstantBuffersPastTheLastSlot",
                  [](auto &f, auto h, Device10 *) { f.pfnPsSetConstantBuffers(h, 14, 2, kNoBuffers); },
                  E_INVALIDARG},
        EntryCase{"ConstantBuffersFromSlot15",
                  [](auto &f, auto h, Device10 *) { f.pfnPsSetConstantBuffers(h, 15, 0, kNoBuffers); },
                  E_INVALIDARG},
        EntryCase{"ShaderResourcesAtTheLastSlot",
                  [](auto &f, auto h, Device10 *) { f.pfnPsSetShaderResources(h, 127, 1, kNoViews); }, S_OK},
        EntryCase{"ShaderResourcesPastTheLastSlot",
                  [](auto &f, auto h, Device10 *) { f.pfnPsSetShaderResources(h, 120, 9, kNoViews); },
                  E_INVALIDARG},
        EntryCase{"NoSamplersCallNothing",
                  [](auto &f, auto h, Device10 *) { f.pfnVsSetSamplers(h, 40, 0, kNoSamplers); }, S_OK},
        EntryCase{"SamplersPastTheShadow",
                  [](auto &f, auto h, Device10 *) { f.pfnVsSetSamplers(h, 10, 7, kNoSamplers); }, E_INVALIDARG},
        EntryCase{"VertexBuffersWithoutOffsetsCallNothing",
                  [](auto &f, auto h, Device10 *) {
                      // The strides are present and the offsets null: the entry returns without
                      // binding and without reporting.
                      const UINT strides[2] = {};
                      f.pfnIaSetVertexBuffers(h, 0, 2, kNoBuffers, strides, nullptr);
                  },
                  S_OK},
        EntryCase{"VertexBuffersPastTheShadow",
                  [](auto &f, auto h, Device10 *) {
                      // Slots 30 to 32 are asked for, one past the last of 32.
                      const UINT words[4] = {};
                      f.pfnIaSetVertexBuffers(h, 30, 3, kNoBuffers, words, words);
                  },
                  E_INVALIDARG},
        EntryCase{"AStaleHandleInAnArray",
                  [](auto &f, auto h, Device10 *) {
                      // The null in slot 0 is legal, so the refusal comes from the second handle.
                      // The shadow must not have taken the unknown pointer.
                      const D3D10DDI_HRESOURCE buffers[2] = {{nullptr}, {gStale.bytes}};
                      f.pfnVsSetConstantBuffers(h, 0, 2, buffers);
                  },
                  E_INVALIDARG, [](const DdiStateShadow &s) { return s.vertex.stage.constantBuffers[1] == nullptr; }},
        EntryCase{"StreamOutputPastFourTargets",
                  [](auto &f, auto h, Device10 *) {
                      // Three targets to set and two to clear make five, one more than the four
                      // there are. The sum is checked, not each count alone.
                      const UINT offsets[3] = {};
                      f.pfnSoSetTargets(h, 3, 2, kNoBuffers, offsets);
                  },
                  E_INVALIDARG},
        EntryCase{"SeventeenViewports",
                  [](auto &f, auto h, Device10 *) {
                      // One more than the sixteen viewports that can be set.
                      const D3D10_DDI_VIEWPORT v[17] = {};
                      f.pfnSetViewports(h, 17, 0, v);
                  },
                  E_INVALIDARG},
        EntryCase{"FewerViewportsZeroTheRest",
                  [](auto &f, auto h, Device10 *) {
                      // First six viewports, then four: slots 4 and 5 must be zeroed and not keep
                      // their old values. A viewport is six words, hence the 24 bytes compared,
                      // and the width left in slot 3 shows that the zeroing does not start too
                      // early.
                      D3D10_DDI_VIEWPORT v[6] = {};
                      for (auto &x : v)
                          x = {1, 2, 3, 4, 0, 1};
                      f.pfnSetViewports(h, 6, 0, v);
                      f.pfnSetViewports(h, 4, 0, v);
                  },
                  S_OK,
                  [](const DdiStateShadow &s) {
                      const uint32_t zero[6] = {};
                      return s.viewportCount == 4 && std::memcmp(s.viewports[4], zero, 24) == 0 &&
                             std::memcmp(s.viewports[5], zero, 24) == 0 && s.viewports[3][2] != 0;
                  }},
        EntryCase{"StereoChannelWithStereoOff",
                  [](auto &f, auto h, Device10 *) {
                      // A start and count of 0xFFFFFFFF turn the entry into a side channel: the
                      // first handle then holds the address of five floats and no resource. With
                      // stereo off the call is refused and the record stays zero.
                      const float words[5] = {1, 2, 3, 4, 5};
                      const D3D10DDI_HRESOURCE channel[1] = {{const_cast<float *>(words)}};
                      f.pfnVsSetConstantBuffers(h, 0xFFFFFFFF, 0xFFFFFFFF, channel);
                  },
                  E_INVALIDARG, [](const DdiStateShadow &s) { return s.vertex.stereoConstants[0] == 0; }},
        EntryCase{"RenderTargetsOverlappingTheUnorderedViews",
                  [](auto &f, auto h, Device10 *) {
                      // Two targets take slots 0 and 1 while the unordered views start at 1, so
                      // slot 1 is claimed twice.
                      const D3D10DDI_HRENDERTARGETVIEW views[2] = {};
                      f.pfnSetRenderTargets(h, views, 2, 0, {nullptr}, nullptr, nullptr, 1, 0, 2, 0);
                  },
                  E_INVALIDARG},
        EntryCase{"NineRenderTargets",
                  [](auto &f, auto h, Device10 *) {
                      // The unordered range starts at 9, clear of the targets, so that the count
                      // of nine is the one thing to refuse.
                      const D3D10DDI_HRENDERTARGETVIEW views[9] = {};
                      f.pfnSetRenderTargets(h, views, 9, 0, {nullptr}, nullptr, nullptr, 9, 0, 9, 0);
                  },
                  E_INVALIDARG}),
    [](const ::testing::TestParamInfo<EntryCase> &i) { return std::string(i.param.name); });

// The shadow takes a value only after the method accepted it, so a failed
// call is retried by the next identical one.
HRESULT gFailWith = S_OK;
// Put into the rasterizer slot of a copied method table. It touches no device state, so whatever
// changes in the shadow is the entry's own doing.
HRESULT FailingRasterizer(HardwareDevice10 *, const Hw10Args *)
{
    return gFailWith;
}

TEST_F(DrawTest, TheStereoChannelTakesFiveWordsThroughTheConstantBufferEntries)
{
    // Both settings have to be in place before Open creates the device that is checked below.
    SeedOption("VoVID_UzudovAredodiViruzo", 12); // the value that turns stereo on
    AnswerDeviceId(0x6122, 0x600);               // on Windows Vista only
    Open();
    // Without this check a device with stereo off would fail the comparisons below for the wrong
    // reason.
    ASSERT_TRUE(hw_->cil->options.VoVID_UzudovAredodiViruzo);
    const float words[5] = {0.5f, -1, 2, 3, 4};
    const D3D10DDI_HRESOURCE channel[1] = {{const_cast<float *>(words)}};
    R().funcs.pfnGsSetConstantBuffers(H(), 0xFFFFFFFF, 0xFFFFFFFF, channel);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(std::memcmp(dev_->shadow.geometry.stereoConstants, words, sizeof words), 0);
    EXPECT_EQ(dev_->shadow.vertex.stereoConstants[0], 0.0f) << "only the geometry stage's record";
    const D3D10DDI_HRESOURCE none[1] = {{nullptr}};
    R().funcs.pfnVsSetConstantBuffers(H(), 0xFFFFFFFF, 0xFFFFFFFF, none);
    // Both words must carry the marker value. Here the count is 1, so the start is taken as an
    // ordinary, impossible slot number.
    R().funcs.pfnVsSetConstantBuffers(H(), 0xFFFFFFFF, 1, channel);
    ASSERT_EQ(runtime_->Errors().size(), 2u) << "a null pointer and another count are refused";
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    EXPECT_EQ(dev_->shadow.vertex.stereoConstants[0], 0.0f);
    runtime_->ClearErrors();
}

TEST_F(DrawTest, AFailedMethodLeavesTheShadowAndIsRetried)
{
    Open();
    // A copy, so the shared table stays as it is for other tests.
    Hw10MethodTable table = kHw10Methods;
    table.slot[kHw10SetRasterizerState] = FailingRasterizer;
    hw_->methods = &table;
    const D3D10DDI_HRASTERIZERSTATE state = Rasterizer(3);
    gFailWith = E_OUTOFMEMORY;
    R().funcs.pfnSetRasterizerState(H(), state);
    EXPECT_EQ(dev_->shadow.rasterizerState, nullptr);
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    gFailWith = S_OK;
    // The arguments equal those of the failed call. Had the shadow taken the state then, the entry
    // would filter this call and the method would not run again.
    R().funcs.pfnSetRasterizerState(H(), state);
    EXPECT_EQ(dev_->shadow.rasterizerState, state.pDrvPrivate);
    // The table is a local of this test, and the device is still used in TearDown, so the pointer
    // has to go back first.
    hw_->methods = &kHw10Methods;
    runtime_->ClearErrors();
}

TEST_F(DrawTest, ANewBlendFactorReachesTheDeviceAgain)
{
    Open();
    const D3D10DDI_HBLENDSTATE blend = Blend(true);
    const FLOAT one[4] = {1, 1, 1, 1}, half[4] = {0.5f, 1, 1, 1};
    R().funcs.pfnSetBlendState(H(), blend, one, 0xFFFFFFFF);
    // The first call has set marks of its own; the comparison is about the second.
    ClearMarks();
    R().funcs.pfnSetBlendState(H(), blend, one, 0xFFFFFFFF);
    EXPECT_EQ(hw_->dirtyMarks.groupA, 0u) << "the same state, factor and mask are filtered";
    R().funcs.pfnSetBlendState(H(), blend, half, 0xFFFFFFFF);
    // Equality and not a bit test: the blend state itself must not be marked again when the factor
    // alone changed.
    EXPECT_EQ(hw_->dirtyMarks.groupA, kMarkABlendFactor) << "the state uses the factor";
    EXPECT_EQ(dev_->shadow.blendFactor[0], 0.5f);
}

// ---- The setters' marks ------------------------------------------------------------------

TEST_F(DrawTest, SettersSetTheirMarksAndSummaryBits)
{
    Open();
    auto &f = R().funcs;
    struct Step {
        const char *name;
        std::function<void()> call;
        // Compared as a whole, so a mark too many fails the step just as one too few does.
        DirtyMarks want;
        std::function<bool()> also = nullptr;
    };
    // Objects are created before the first step, so that their creation cannot add to the marks a
    // step measures.
    const D3D10DDI_HRASTERIZERSTATE back = Rasterizer(3);
    const D3D10DDI_HDEPTHSTENCILSTATE depth = DepthStencil(TRUE);
    const D3D10DDI_HBLENDSTATE blend = Blend(false);
    const D3D10DDI_HELEMENTLAYOUT layout = Layout();
    const D3D10DDI_HRENDERTARGETVIEW target = Target();
    const float data[8] = {};
    const int vb = Buffer(sizeof data, 0x01, data);
    const int ib = Buffer(sizeof data, 0x02, data);
    // Starts from zeroed marks, so each step lists just the bits it expects.
    auto marks = [](std::function<void(DirtyMarks &)> set) {
        DirtyMarks m = {};
        set(m);
        return m;
    };
    const std::vector<Step> steps = {
        {"TriangleListToLineList",
         [&] {
             // Sets a known topology and then clears the marks, leaving just what the change from
             // triangles to lines causes.
             f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
             std::memset(&hw_->dirtyMarks, 0, sizeof hw_->dirtyMarks);
             f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(2));
         },
         marks([](DirtyMarks &m) { m.groupD = kMarkDRasterClass | kMarkDRasterMode; })},
        {"TriangleListToItsAdjacencyForm",
         [&] {
             f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
             std::memset(&hw_->dirtyMarks, 0, sizeof hw_->dirtyMarks);
             // Reset here, so that the value checked afterwards must come from the call below.
             hw_->draw->geometrySelection = 0;
             f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(12));
         },
         marks([](DirtyMarks &) {}), [&] { return hw_->draw->geometrySelection == kGeometrySelectAdjacency; }},
        {"InputLayout", [&] { f.pfnIaSetInputLayout(H(), layout); },
         marks([](DirtyMarks &m) { m.groupA = kMarkAInputLayout; })},
        {"IndexBufferAndOffset",
         [&] { f.pfnIaSetIndexBuffer(H(), runtime_->ResourceHandle(ib), 57, 4); },
         marks([](DirtyMarks &m) {
             m.groupA = kMarkAIndexBuffer;
             m.groupC = kMarkCIndexOffset;
         }),
         [&] { return hw_->draw->indexSize == 2 && dev_->shadow.reserved0 == 2; }},
        {"VertexBufferInSlot3",
         [&] {
             // Slot 3 is bit 3, value 8. The same bit is expected in all three vertex buffer
             // masks.
             const D3D10DDI_HRESOURCE b[1] = {runtime_->ResourceHandle(vb)};
             const UINT stride[1] = {16}, offset[1] = {8};
             f.pfnIaSetVertexBuffers(H(), 3, 1, b, stride, offset);
         },
         marks([](DirtyMarks &m) { m.vertexBuffers[0] = m.vertexBuffers[1] = m.vertexBuffers[2] = 8; })},
        {"RasterizerCullingBack", [&] { f.pfnSetRasterizerState(H(), back); },
         marks([](DirtyMarks &m) {
             m.groupA = kMarkARasterizer;
             m.groupD = kMarkDRasterClass | kMarkDRasterMode;
             m.groupE = kMarkERaster;
         }),
         [&] { return (hw_->draw->summary[1] & 6) == 4; }},
        {"DepthStencilState", [&] { f.pfnSetDepthStencilState(H(), depth, 0); },
         marks([](DirtyMarks &m) {
             m.groupA = kMarkADepthStencil;
             m.groupD = kMarkDRasterClass;
             m.groupE = kMarkEOutputFlag;
         }),
         [&] { return (hw_->draw->summary[2] & 1) == 1; }},
        {"StencilReference", [&] { f.pfnSetDepthStencilState(H(), depth, 7); },
         marks([](DirtyMarks &m) { m.groupA = kMarkAStencilRef; })},
        {"BlendState",
         [&] {
             // The sample mask is passed back as the shadow holds it. A different one would add a
             // mark that has nothing to do with the blend state.
             const FLOAT one[4] = {1, 1, 1, 1};
             f.pfnSetBlendState(H(), blend, one, dev_->shadow.sampleMask);
         },
         marks([](DirtyMarks &m) {
             m.groupA = kMarkABlendState;
             m.groupE = kMarkEBlend | kMarkEOutputMerger;
             // One blend state covers all eight targets, so all eight bits are set and not just
             // that of the bound target.
             m.targetBlend = 0xFF;
             m.targetOutput = 0xFF;
         }),
         [&] { return (hw_->draw->summary[1] & 1) == 1; }},
        {"RenderTargetInSlot0",
         [&] {
             const D3D10DDI_HRENDERTARGETVIEW v[1] = {target};
             f.pfnSetRenderTargets(H(), v, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
         },
         marks([](DirtyMarks &m) {
             m.renderTargetSlots = 1;
             m.targetBlend = 1;
             m.targetOutput = 1;
             m.groupA = kMarkASampleMask;
             m.groupE = kMarkEOutputMerger | kMarkEDepthTarget;
         }),
         [&] { return hw_->draw->boundTargets == 1; }},
        {"ThreeViewportsAfterOne",
         [&] {
             // With one viewport bound first, growing to three marks bits 0 to 2, which is 7.
             const D3D10_DDI_VIEWPORT v[3] = {{0, 0, 8, 8, 0, 1}, {}, {}};
             f.pfnSetViewports(H(), 1, 0, v);
             std::memset(&hw_->dirtyMarks, 0, sizeof hw_->dirtyMarks);
             f.pfnSetViewports(H(), 3, 0, v);
         },
         marks([](DirtyMarks &m) { m.viewportSlots = 7; })},
        {"ADepthRangeChange",
         [&] {
             const D3D10_DDI_VIEWPORT v[1] = {{0, 0, 8, 8, 0.25f, 1}};
             f.pfnSetViewports(H(), 1, 0, v);
         },
         marks([](DirtyMarks &m) {
             // One viewport after three still marks all three slots, since slots 1 and 2 are no
             // longer set by the caller. The changed minimum depth adds the depth range mark.
             m.groupE = kMarkEDepthRange;
             m.viewportSlots = 7;
         })},
    };
    for (const Step &s : steps) {
        ClearMarks();
        s.call();
        // Both sides started as zeroed memory, so a plain byte comparison is enough.
        EXPECT_EQ(std::memcmp(&hw_->dirtyMarks, &s.want, sizeof s.want), 0) << s.name;
        if (s.also) {
            EXPECT_TRUE(s.also()) << s.name;
        }
        EXPECT_TRUE(runtime_->Errors().empty()) << s.name;
    }
}

TEST_F(DrawTest, MarkingEverythingOnTenKeepsVertexSlots16To31Clear)
{
    // A device of this level has sixteen vertex buffer slots. Marks for slots 16 to 31 would make
    // the next draw emit registers for slots it does not have.
    Open(0xA0001);
    ClearMarks();
    MarkAllStateDirty(hw_);
    for (uint32_t mask : hw_->dirtyMarks.vertexBuffers)
        EXPECT_EQ(mask, 0xFFFFu);
    EXPECT_EQ(hw_->dirtyMarks.groupA, 0xFFu);
    // The value -1 matches no cached entry, so the next draw has to emit its linkage block again.
    EXPECT_EQ(hw_->draw->lastLinkage, -1);
}

// ---- Draws through Render and the engine ----------------------------------------------

TEST_F(DrawTest, TheTrianglesDrawReachesTheEngineAsAFamilyPacket)
{
    Open();
    BindTriangle();
    // Drops the words of the setup, so the count of draw headers below covers this one draw.
    Submitted();
    const size_t before = engine_->ThreeD().Draws().size();
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_TRUE(runtime_->Errors().empty());
    const std::vector<uint32_t> words = Submitted();
    // The header combines the primitive class in bit 22 upwards with the index format in bit 2
    // upwards; format 3 belongs to a draw without indices. Here 4 << 22 and 3 << 2 give
    // 0x8900000D.
    EXPECT_EQ(CountOf(words, 0x88000001u | 4u << 22 | 3u << 2), 1u);
    // The engine's records and faults are read once it has worked through the batch; earlier they
    // might still lack this draw.
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Faults().empty()) << (engine_->Faults().empty() ? "" : engine_->Faults()[0].reason);
    ASSERT_GT(engine_->ThreeD().Draws().size(), before);
    const simhw::DrawRecord &draw = engine_->ThreeD().Draws().back();
    EXPECT_TRUE(draw.family);
    EXPECT_EQ(draw.primitiveClass, 4u);
    EXPECT_EQ(draw.indexFormat, 3u);
    EXPECT_EQ(draw.count, 3u);
}

TEST_F(DrawTest, ThePerDrawCounterFollowsTheDrawAndTheKernelTakesIt)
{
    SeedOption("QxGDW_SendPerDrawCounter", 1);
    Open();
    BindTriangle();
    Submitted();
    const uint64_t before = hw_->cil->perDrawCounter;
    R().funcs.pfnDraw(H(), 3, 0);
    const std::vector<uint32_t> words = Submitted(); // every batch accepted
    const auto draw = std::find(words.begin(), words.end(), 0x88000001u | 4u << 22 | 3u << 2);
    ASSERT_NE(draw, words.end());
    // The packet takes four dwords and the counter write the next four, so draw[7] must still lie
    // inside the words.
    ASSERT_LT(draw + 7, words.end());
    EXPECT_EQ(draw[4], 0x43005801u) << "the chip-14 counter write after the packet";
    // The counter write starts right behind the packet, and its third dword carries the value
    // before the increment.
    EXPECT_EQ(draw[6], uint32_t(before));
    EXPECT_EQ(hw_->cil->perDrawCounter, before + 1);
}

TEST_F(DrawTest, EmptyAndUndefinedDraws)
{
    Open();
    BindTriangle();
    Submitted();
    R().funcs.pfnDraw(H(), 0, 0);
    EXPECT_TRUE(runtime_->Errors().empty());
    // The close is written ahead of each draw packet, so its absence shows that the draw stopped
    // before emitting anything.
    EXPECT_EQ(CountOf(Submitted(), kInputAssemblerClose), 0u) << "a count of 0 writes nothing";
    R().funcs.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(0));
    // Topology 0 is undefined. The count is valid here, so the error comes from the topology
    // alone.
    R().funcs.pfnDraw(H(), 3, 0);
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    EXPECT_EQ(CountOf(Submitted(), kInputAssemblerClose), 0u);
    runtime_->ClearErrors();
}

TEST_F(DrawTest, BaseVertexOnlyOnChangeAndIndexedWithoutABuffer)
{
    Open();
    BindTriangle();
    Submitted();
    // Three indices from index 5 with base vertex 2. The second, identical call must repeat the
    // packet but not the base vertex write.
    R().funcs.pfnDrawIndexed(H(), 3, 5, 2);
    R().funcs.pfnDrawIndexed(H(), 3, 5, 2);
    const std::vector<uint32_t> words = Submitted();
    // Without an index buffer the draw fetches 32-bit indices from nothing, from 0.
    const uint32_t header = 0x88000001u | 4u << 22 | 6u << 2;
    EXPECT_EQ(CountOf(words, header), 2u);
    EXPECT_EQ(CountOf(words, 0x25005C10u), 1u) << "the same base vertex is written once";
    const auto at = std::find(words.begin(), words.end(), header);
    ASSERT_NE(at, words.end());
    ASSERT_LT(at + 3, words.end());
    EXPECT_EQ(at[1], 0u) << "start index 0";
    EXPECT_EQ(at[2], 3u);
}

// With the profile's start-index clamp, an indexed draw whose start index
// lies above 0x1FFFFFFE and past the indices the bound buffer holds from its
// offset starts just past them; other draws keep their start index.
TEST_F(DrawTest, TheProfilesClampPointsAnAbsurdStartIndexPastTheIndices)
{
    // The buffer holds 100 sixteen-bit indices, 200 bytes. The clamped start is the number of
    // indices left plus one: 100 gives 101; an offset of 8 bytes skips four, so 96 gives 97; read
    // as 32-bit the buffer holds 50, giving 51. The start 0x1FFFFFFE is the last value left as it
    // is.
    struct Case {
        const char *name;
        bool clamp;
        UINT format, offset;
        uint32_t start, want;
    } const cases[] = {
        {"clamped", true, 57, 0, 0xFFFFFFF0u, 101},
        {"clampedPastTheOffset", true, 57, 8, 0xFFFFFFF0u, 97},
        {"clamped32Bit", true, 42, 0, 0x20000000u, 51},
        {"largestPlain", true, 57, 0, 0x1FFFFFFEu, 0x1FFFFFFEu},
        {"small", true, 57, 0, 7, 7},
        {"noProfileBit", false, 57, 0, 0xFFFFFFF0u, 0xFFFFFFF0u},
    };
    Open();
    BindTriangle();
    std::vector<uint16_t> indices(100);
    for (uint32_t i = 0; i < indices.size(); i++)
        indices[i] = uint16_t(i % 3);
    const int ib = Buffer(uint32_t(indices.size() * 2), 0x02, indices.data());
    ASSERT_GE(ib, 0);
    // Points into the adapter's live profile. The loop changes the word in place, so a change
    // takes effect for the next draw without reopening the device.
    uint8_t *profile = profRecordData(Adapter()->profile);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t word = c.clamp ? 1 : 0;
        std::memcpy(profile + kProfWorkaroundWord * 4, &word, 4);
        R().funcs.pfnIaSetIndexBuffer(H(), runtime_->ResourceHandle(ib), c.format, c.offset);
        Submitted();
        R().funcs.pfnDrawIndexed(H(), 3, c.start, 0);
        R().funcs.pfnFlush(H());
        // Gathered here without Submitted, which expects the kernel to accept each batch. This
        // test looks at the written start index and makes no claim about the batch's result.
        std::vector<uint32_t> words;
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
            words.insert(words.end(), b.command.begin(), b.command.end());
        runtime_->Kernel().ClearBuffers();
        // The header's index format is 6 for 32-bit indices and 5 for 16-bit ones.
        const uint32_t kind = c.format == 42 ? 6 : 5;
        const auto at = std::find(words.begin(), words.end(), 0x88000001u | 4u << 22 | kind << 2);
        ASSERT_NE(at, words.end());
        ASSERT_LT(at + 3, words.end());
        EXPECT_EQ(at[1], c.want) << "start index";
        EXPECT_EQ(at[2], 3u);
    }
    // Switches the clamp off again in the adapter's profile, which the loop's last case has also
    // left at 0.
    const uint32_t none = 0;
    std::memcpy(profile + kProfWorkaroundWord * 4, &none, 4);
}

TEST_F(DrawTest, AnUnchangedDrawEmitsOnlyItsPrologueTheCloseAndThePacket)
{
    // Options are seeded before Open, which creates the device that uses them.
    SeedOption("QxGDW_FlushPipePerDraw", 0); // no batch-start words before each draw
    Open();
    BindTriangle();
    // The first draw emits the whole pending state and is thrown away, so the two that follow have
    // nothing left to validate.
    R().funcs.pfnDraw(H(), 3, 0);
    Submitted();
    R().funcs.pfnDraw(H(), 3, 0);
    R().funcs.pfnDraw(H(), 3, 0);
    const std::vector<uint32_t> words = Submitted();
    const uint32_t header = 0x88000001u | 4u << 22 | 3u << 2;
    const auto first = std::find(words.begin(), words.end(), header);
    ASSERT_NE(first, words.end());
    // Skips the first packet's four dwords. What remains up to the next header is the full cost of
    // an unchanged draw: a two-dword prologue and the close.
    const std::vector<uint32_t> between(first + 4, words.end());
    const auto second = std::find(between.begin(), between.end(), header);
    ASSERT_NE(second, between.end());
    EXPECT_EQ(std::vector<uint32_t>(between.begin(), second),
              (std::vector<uint32_t>{0x2500444C, 0, kInputAssemblerClose}));
}

TEST_F(DrawTest, TheCombinationBlockOncePerPairAndLinkageEntriesBuiltOnce)
{
    Open();
    BindTriangle();
    R().funcs.pfnDraw(H(), 3, 0);
    const uint32_t combinations = hw_->stateObjects->count, builds = hw_->linkageBuilds;
    // Another cull mode changes the pair; going back finds the first entry.
    const D3D10DDI_HRASTERIZERSTATE back = Rasterizer(3), none = Rasterizer(1);
    R().funcs.pfnSetRasterizerState(H(), back);
    R().funcs.pfnDraw(H(), 3, 0);
    R().funcs.pfnSetRasterizerState(H(), none);
    R().funcs.pfnDraw(H(), 3, 0);
    // Two new objects, yet just one new entry: the lookup goes by contents, so returning to no
    // culling finds the first combination.
    EXPECT_EQ(hw_->stateObjects->count, combinations + 1);
    const int32_t last = hw_->draw->lastCombination;
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_EQ(hw_->draw->lastCombination, last);
    // Bit 0 asks the next draw to work out the linkage again. The entry must then come from the
    // cache and the build count stay the same.
    hw_->draw->linkageFlags |= 1;
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_EQ(hw_->linkageBuilds, builds) << "the same stages reuse their linkage entry";
    Submitted();
}

TEST_F(DrawTest, AFailedLinkageKeepsEveryMarkForTheNextDraw)
{
    Open();
    BindTriangle();
    R().funcs.pfnDraw(H(), 3, 0);
    Submitted();
    // The stages' key leaves the cache, which is then full: its entry can be
    // made again only when the table grows.
    __CilHashTable *cache = hw_->defaultState.cache;
    uint32_t key[kCilLinkageKeyWords];
    // Computes the key the next draw will look up from the stages now bound, so the right entry
    // can be removed.
    LinkageKey10(hw_, key);
    int32_t index = -1;
    ASSERT_EQ(hashLookup(cache, key, &index), uint32_t(kHashFound));
    hashRemove(cache, index);
    // A lookup of an unknown key inserts it, and that is how the cache fills up. The counter in
    // word 11 keeps the keys distinct; repeated keys would not raise the count and the loop would
    // not end.
    for (uint32_t i = 0; cache->count < cache->capacity; i++) {
        uint32_t other[kCilLinkageKeyWords] = {};
        other[11] = i, other[12] = ~0u;
        hashLookup(cache, other, &index);
    }
    MarkAllStateDirty(hw_);
    // The failure window covers just this draw: the full table cannot grow, so the linkage entry
    // cannot be made.
    simwin32::FailHeapAllocations(0, 1u << 20);
    R().funcs.pfnDraw(H(), 3, 0);
    simwin32::FailHeapAllocations(0, 0);
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_OUTOFMEMORY);
    // If the failed draw had cleared its marks, the retry would skip that state and draw with old
    // registers.
    EXPECT_EQ(hw_->dirtyMarks.groupA, 0xFFu) << "the marks stay";
    EXPECT_EQ(hw_->draw->linkageFlags & 1, 1u);
    runtime_->ClearErrors();
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(hw_->dirtyMarks.groupA, 0u) << "the retry validated everything";
    Submitted();
}

TEST_F(DrawTest, AlternatingShaderSetsEmitTheLinkageEachTimeAndBuildItOnce)
{
    Open();
    BindTriangle();
    // The vertex shader writes o1 besides the position. One pixel shader below ignores it and the
    // other reads v1, so the two pairs need different linkage.
    const D3D10DDI_HSHADER vs = Shader(1, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output_siv o0.xyzw, position")(
                                              "dcl_output o1.xyzw")("mov o0.xyzw, v0.xyzw")("mov o1.xyzw, v0.xyzw")(
                                              "ret")
                                              .end());
    const D3D10DDI_HSHADER red = Shader(0, Sm4Asm("ps_4_0")("dcl_output o0.xyzw")(
                                               "mov o0.xyzw, l(1.0, 0.0, 0.0, 1.0)")("ret")
                                               .end());
    const D3D10DDI_HSHADER fed = Shader(0, Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")(
                                               "mov o0.xyzw, v1.xyzw")("ret")
                                               .end());
    ASSERT_TRUE(runtime_->Errors().empty());
    // A vertex shader is no pixel shader: refused, the pixel stage kept.
    R().funcs.pfnPsSetShader(H(), vs);
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_OUTOFMEMORY);
    EXPECT_EQ(dev_->shadow.pixel.shader, nullptr);
    runtime_->ClearErrors();
    // Bound before the build count is read, so that the count covers the two pairs alone.
    R().funcs.pfnVsSetShader(H(), vs);
    Submitted();
    const uint32_t builds = hw_->linkageBuilds;
    for (int round = 0; round < 3; round++)
        for (const D3D10DDI_HSHADER &ps : {red, fed}) {
            R().funcs.pfnPsSetShader(H(), ps);
            // Each change of pixel shader must replace the last linkage, even in later rounds when
            // both entries are already cached. Six draws therefore emit six times and build twice.
            const int32_t before = hw_->draw->lastLinkage;
            R().funcs.pfnDraw(H(), 3, 0);
            EXPECT_NE(hw_->draw->lastLinkage, before) << "a new pair emits its block";
        }
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(hw_->linkageBuilds, builds + 2) << "each pair's entry is built once";
    Submitted(); // the kernel takes every batch
    // Unbinds both stages before TearDown destroys the shaders.
    R().funcs.pfnPsSetShader(H(), {nullptr});
    R().funcs.pfnVsSetShader(H(), {nullptr});
}

TEST_F(DrawTest, ObjectsDestroyedWhileBoundAreNotReadAgain)
{
    Open();
    BindTriangle();
    const float data[12] = {};
    // Created directly and not through Buffer, which would queue it for TearDown and destroy it a
    // second time.
    const int first = runtime_->CreateResource(device_, [&] {
        // Static, because the returned arguments keep its address after the lambda has ended.
        static const D3D10DDI_MIPINFO mip = {48, 1, 1, 48, 1, 1};
        return BufferArgs(&mip, 0x01, nullptr);
    }());
    ASSERT_GE(first, 0);
    const int second = Buffer(sizeof data, 0x01, data);
    const UINT strides[1] = {16}, offsets[1] = {0};
    const D3D10DDI_HRESOURCE one[1] = {runtime_->ResourceHandle(first)};
    R().funcs.pfnIaSetVertexBuffers(H(), 1, 1, one, strides, offsets);
    R().funcs.pfnIaSetIndexBuffer(H(), one[0], 57, 0);
    runtime_->DestroyResource(first); // still in the shadow
    // The runtime has reused its memory: the driver reads and writes none of it.
    std::vector<uint8_t> &reused = runtime_->Resource(first).memory;
    // A fixed pattern in place of the old object: a write by the driver shows up in the comparison
    // with the copy, and a pointer read from here would be nonsense.
    std::fill(reused.begin(), reused.end(), uint8_t(0xA5));
    const std::vector<uint8_t> copy = reused;
    const D3D10DDI_HRESOURCE two[1] = {runtime_->ResourceHandle(second)};
    // Replacing a binding is the risky moment, as the shadow still holds the address of the
    // destroyed buffer. The same is done for the index buffer after the draw.
    R().funcs.pfnIaSetVertexBuffers(H(), 1, 1, two, strides, offsets);
    R().funcs.pfnDraw(H(), 3, 0);
    R().funcs.pfnIaSetIndexBuffer(H(), two[0], 57, 0);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_TRUE(reused == copy);
    Submitted();
}

TEST_F(DrawTest, PendingWaitsFollowTheState)
{
    Open();
    BindTriangle();
    R().funcs.pfnDraw(H(), 3, 0);
    Submitted();
    // Sets one pending wait by hand. The draw must emit it and clear the mask, or each later draw
    // would wait again.
    hw_->cil->fences.pendingWaitMask = 1u << 5;
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_EQ(hw_->cil->fences.pendingWaitMask, 0u);
    const std::vector<uint32_t> words = Submitted();
    const auto close = std::find(words.begin(), words.end(), kInputAssemblerClose);
    const auto draw = std::find(words.begin(), words.end(), 0x88000001u | 4u << 22 | 3u << 2);
    ASSERT_NE(close, words.end());
    ASSERT_NE(draw, words.end());
    // Without waits the packet follows the close directly, a distance of 1. Anything more is what
    // the waits put in between.
    EXPECT_GT(draw - close, 1) << "the waits lie between the state and the draw";
}

// ---- The inline-index writer -----------------------------------------------------------

TEST(InlineIndices, LongListsSplitAndLongStripsDrop)
{
    std::vector<uint16_t> indices(70000);
    for (uint32_t i = 0; i < indices.size(); i++)
        indices[i] = uint16_t(i * 7);
    const auto *source = reinterpret_cast<const uint8_t *>(indices.data());
    // Eight spare dwords beyond the computed size, so a small overrun fails the cursor check and
    // does not leave the vector.
    std::vector<uint32_t> out(InlineIndexDwords(1, 70000) + 8, 0xCDCDCDCD);
    uint32_t *cursor = out.data();
    EXPECT_EQ(WriteInlineIndices(&cursor, 4, 1, source, indices.size() * 2, 0, 70000, nullptr), 0u);
    EXPECT_EQ(size_t(cursor - out.data()), size_t(InlineIndexDwords(1, 70000)));
    // A packet takes at most 65532 indices here. That number divides by 3, so no triangle is cut,
    // and by 2, so the packet ends on a full dword. The remaining 70000 - 65532 = 4468 go into the
    // second one.
    EXPECT_EQ(out[0], 0x88000000u | 4u << 22 | 65532u << 5 | 1u << 2);
    EXPECT_EQ(out[1], 0u | uint32_t(uint16_t(7)) << 16) << "two per dword, the first low";
    // One header plus 32766 dwords of index pairs puts the second header at dword 32767.
    const uint32_t second = 1 + 65532 / 2;
    EXPECT_EQ(out[second], 0x88000000u | 4u << 22 | 4468u << 5 | 1u << 2);
    EXPECT_EQ(out[second + 1], uint32_t(uint16_t(65532 * 7)) | uint32_t(uint16_t(65533 * 7)) << 16);
    // A strip of that length cannot be split: nothing is written.
    uint32_t *strip = out.data();
    // Each triangle of a strip shares vertices with its neighbours, so a second packet would lose
    // the ones across the border. The return value 1 reports the drop.
    EXPECT_EQ(WriteInlineIndices(&strip, 5, 1, source, indices.size() * 2, 0, 70000, nullptr), 1u);
    EXPECT_EQ(strip, out.data());
}

TEST(InlineIndices, IndicesPastTheBufferAreZeroAndCountersGoFirst)
{
    const uint32_t indices[3] = {4, 5, 6};
    std::vector<uint32_t> out(16, 0xCDCDCDCD);
    uint32_t *cursor = out.data();
    // A counter packet of the test's own before each header.
    uint32_t serial = 9;
    // The callback gets its own context and the write cursor, which it must advance past what it
    // writes. It has no captures, so its state travels through the context pointer.
    const InlineCounter counter = {[](void *context, uint32_t **at) {
                                       uint32_t &n = *static_cast<uint32_t *>(context);
                                       for (uint32_t w : {0x43000001u, 0u, n++, 0u})
                                           *(*at)++ = w;
                                   },
                                   &serial};
    // Five indices from the second: the source ends after two of them.
    EXPECT_EQ(WriteInlineIndices(&cursor, 4, 2, reinterpret_cast<const uint8_t *>(indices), sizeof indices, 1, 5,
                                 &counter),
              0u);
    // The header still states all five indices. The source gives 5 and 6, and the three positions
    // past its end are written as zeros without reading beyond the buffer.
    EXPECT_EQ(std::vector<uint32_t>(out.data(), cursor),
              (std::vector<uint32_t>{0x43000001, 0, 9, 0, 0x88000000u | 4u << 22 | 5u << 5 | 2u << 2, 5, 6, 0, 0,
                                     0}));
    // One packet, so one counter call. A split list would call it once per packet.
    EXPECT_EQ(serial, 10u);
    // Sixteen-bit pairs of an unaligned start read by value.
    const uint8_t bytes[7] = {0xFF, 1, 0, 2, 0, 3, 0};
    cursor = out.data();
    WriteInlineIndices(&cursor, 4, 1, bytes + 1, 6, 0, 3, nullptr);
    EXPECT_EQ(out[1], 1u | 2u << 16);
    EXPECT_EQ(out[2], 3u);
}

// ---- The front end's and output merger's registers --------------------------------------

// The value of the first plain one-register write at (block, reg) after the
// header, or of a masked one with its mask; none when absent.
struct Written {
    bool found = false;
    uint32_t value = 0, mask = 0;
};
// A plain write is header and value, a masked one header, value and mask. A mask of 0 accepts any
// mask. The scan looks at every dword and not at packet borders, so it returns the first place
// that resembles the header.
Written FindWrite(const std::vector<uint32_t> &words, uint32_t block, uint32_t reg, bool masked, uint32_t mask = 0)
{
    const uint32_t header = StateHeader(1, block, reg, masked);
    for (size_t i = 0; i + (masked ? 2 : 1) < words.size(); ++i)
        if (words[i] == header && (!mask || words[i + 2] == mask))
            return {true, words[i + 1], masked ? words[i + 2] : 0u};
    return {};
}
// Copied with memcpy, since reading a float through an integer pointer is undefined in C++.
uint32_t FloatBitsOf(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

TEST_F(DrawTest, TheTrianglesFrontEndRegistersCarryItsBufferViewportAndTarget)
{
    Open();
    BindTriangle();
    const D3D10_DDI_RECT scissor = {10, 4, 5, 8}; // right < left: emitted with right = left
    R().funcs.pfnSetScissorRects(H(), 1, 0, &scissor);
    Submitted();
    R().funcs.pfnDraw(H(), 3, 0);
    EXPECT_TRUE(runtime_->Errors().empty());
    const std::vector<uint32_t> words = Submitted();
    const Written start = FindWrite(words, 23, 48, false), end = FindWrite(words, 23, 88, false);
    ASSERT_TRUE(start.found && end.found);
    EXPECT_EQ(end.value - start.value, 47u) << "the buffer's last byte";
    // The stride 16 sits in the low bits under the mask 0x8FFF, with bit 15 set beside it for a
    // bound slot.
    const Written stride = FindWrite(words, 23, 80, true);
    ASSERT_TRUE(stride.found);
    EXPECT_EQ(stride.value, 16u | 0x8000u);
    EXPECT_EQ(stride.mask, 0x8FFFu);
    const Written empty = FindWrite(words, 23, 49, false);
    ASSERT_TRUE(empty.found);
    EXPECT_EQ(empty.value, 0u) << "an empty slot writes no old address";
    const Written index = FindWrite(words, 23, 3, false);
    ASSERT_TRUE(index.found);
    EXPECT_EQ(index.value, 4096u) << "no index buffer";
    struct Reg {
        uint32_t block, reg, value;
    };
    // The viewport gives a half size and a centre of 32, with the vertical scale negated because y
    // runs downwards in the target. Ranges hold the last pixel in the upper half and the first in
    // the lower: 0 to 64 becomes 63 << 16. The scissor, with its right edge raised to 10, gives 9
    // << 16 | 10, and rows 4 to 8 give 7 << 16 | 4.
    for (const Reg &r : {Reg{3, 0, FloatBitsOf(32)}, Reg{3, 16, FloatBitsOf(32)}, Reg{3, 32, FloatBitsOf(-32)},
                         Reg{3, 48, FloatBitsOf(32)}, Reg{3, 64, FloatBitsOf(0)}, Reg{3, 80, FloatBitsOf(1)},
                         Reg{3, 128, 63u << 16}, Reg{3, 144, 63u << 16}, Reg{3, 188, 63u << 16 | 63u},
                         Reg{3, 96, 9u << 16 | 10u}, Reg{3, 112, 7u << 16 | 4u}}) {
        const Written w = FindWrite(words, r.block, r.reg, false);
        ASSERT_TRUE(w.found) << r.block << ":" << r.reg;
        EXPECT_EQ(w.value, r.value) << r.block << ":" << r.reg;
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_F(DrawTest, TheVertexBufferSlotsPastFifteenUseTheUpperRegisters)
{
    Open();
    BindTriangle();
    const float data[8] = {};
    const int vb = Buffer(sizeof data, 0x01, data);
    ASSERT_GE(vb, 0);
    const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(vb)};
    const UINT strides[1] = {8}, offsets[1] = {4};
    // Slot 17 is the second of the upper bank, hence the + 1 on each register below. The offset
    // has a register of its own and does not move the start address, so the range still spans all
    // 32 bytes.
    R().funcs.pfnIaSetVertexBuffers(H(), 17, 1, buffers, strides, offsets);
    Submitted();
    R().funcs.pfnDraw(H(), 3, 0);
    const std::vector<uint32_t> words = Submitted();
    const Written start = FindWrite(words, 23, 168 + 1, false), end = FindWrite(words, 23, 208 + 1, false);
    ASSERT_TRUE(start.found && end.found);
    EXPECT_EQ(end.value - start.value, 31u);
    EXPECT_EQ(FindWrite(words, 23, 184 + 1, false).value, 4u);
    // Slots 16 and 17 share this stride register, so the mask is needed to pick the write for slot
    // 17.
    const Written stride = FindWrite(words, 23, 192, true, 0x8FFF0000u);
    ASSERT_TRUE(stride.found);
    EXPECT_EQ(stride.value, (8u | 0x8000u) << 16) << "odd slots in the upper half";
    EXPECT_EQ(stride.mask, 0x8FFF0000u);
}

TEST(FrontEndWords, BoundsSaturateAndRangesStayUnsigned)
{
    // The order of the checks matters for the odd inputs: negatives and NaN become 0, values too
    // large become 0xFFFF, and fractions are cut and not rounded.
    EXPECT_EQ(SaturatedBound(-5.0f), 0u);
    EXPECT_EQ(SaturatedBound(std::nanf("")), 0u);
    EXPECT_EQ(SaturatedBound(1e9f), 0xFFFFu);
    EXPECT_EQ(SaturatedBound(12.75f), 12u);
    // A viewport from -10, 20 wide: left 0, right 10.
    EXPECT_EQ(RangeWord(SaturatedBound(-10), std::max(SaturatedBound(10), 0u)), 9u << 16);
    // Wholly left of 0: right = left = 0, a right field of 0xFFFF.
    EXPECT_EQ(RangeWord(SaturatedBound(-30), std::max(SaturatedBound(-10), 0u)), 0xFFFFu << 16);
}

TEST(FrontEndWords, DepthBiasByDepthFormatAndPrimitiveClass)
{
    // The constant bias counts in steps of the depth format: 100 steps are 100 / (2^24 - 1) for 24
    // bits and 100 / 65535 for 16, while float depth keeps the raw 100. The slope is not scaled.
    // Lines lose both values, yet floatDepth still follows the format.
    struct Case {
        uint32_t format;
        bool lines;
        float constant, slope;
        bool floatDepth;
    } cases[] = {
        {45, false, 100.0f / 16777215.0f, 2.0f, false}, // D24_UNORM_S8_UINT
        {0, false, 100.0f / 16777215.0f, 2.0f, false},  // no depth view
        {55, false, 100.0f / 65535.0f, 2.0f, false},    // D16_UNORM
        {40, false, 100.0f, 2.0f, true},                // D32_FLOAT
        {20, false, 100.0f, 2.0f, true},                // D32_FLOAT_S8X24_UINT
        {45, true, 0.0f, 0.0f, false},
        {40, true, 0.0f, 0.0f, true},
    };
    for (const Case &c : cases) {
        const DepthBiasWords w = ComputeDepthBias(100, 2.0f, c.format, c.lines);
        EXPECT_EQ(w.constant, c.constant) << c.format << (c.lines ? " lines" : "");
        EXPECT_EQ(w.slope, c.slope) << c.format;
        EXPECT_EQ(w.floatDepth, c.floatDepth) << c.format;
    }
}

TEST(OutputMergerWords, SampleMasksReplicateOverSixteenSlots)
{
    // The low bits, one per sample, repeat until sixteen are filled: 10 becomes 0xAAAA, and 0x1234
    // with eight samples keeps 0x34 and gives 0x3434. A single sample is the exception and stays
    // 1.
    EXPECT_EQ(ReplicateSampleMask(0b10, 2), 0xAAAAu);
    EXPECT_EQ(ReplicateSampleMask(0xFFFFFFFF, 1), 1u);
    EXPECT_EQ(ReplicateSampleMask(0b0110, 4), 0x6666u);
    EXPECT_EQ(ReplicateSampleMask(0x1234, 8), 0x3434u);
    // NEVER-ALWAYS, LESS-GREATER_EQUAL, EQUAL-NOT_EQUAL, LESS_EQUAL-GREATER.
    for (uint32_t f = 1; f <= 8; ++f) {
        // Entry 0 is unused, since the functions count from 1. The register field counts from 0,
        // hence the - 1 and + 1: LESS is field 1 and its partner field is 6.
        const uint32_t partner[9] = {0, 8, 7, 6, 5, 4, 3, 2, 1};
        EXPECT_EQ(InvertDepthField(f - 1) + 1, partner[f]) << f;
    }
}

// Every masked write's value at (block, reg) under the mask, in order.
std::vector<uint32_t> MaskedValues(const std::vector<uint32_t> &words, uint32_t block, uint32_t reg, uint32_t mask)
{
    std::vector<uint32_t> values;
    const uint32_t header = StateHeader(1, block, reg, true);
    for (size_t i = 0; i + 2 < words.size(); ++i)
        if (words[i] == header && words[i + 2] == mask)
            values.push_back(words[i + 1]);
    return values;
}

TEST_F(DrawTest, TheDepthInversionChangesACopyOfTheDepthStencilBlock)
{
    Open();
    BindTriangle();
    R().funcs.pfnSetDepthStencilState(H(), DepthStencil(TRUE), 0); // LESS
    Submitted();
    R().funcs.pfnDraw(H(), 3, 0);
    // The flag as the combination entry of a reversed depth range sets it.
    hw_->draw->combinationFlags |= 4;
    hw_->dirtyMarks.groupA |= kMarkADepthStencil;
    R().funcs.pfnDraw(H(), 3, 0);
    hw_->draw->combinationFlags &= ~4u;
    hw_->dirtyMarks.groupA |= kMarkADepthStencil;
    R().funcs.pfnDraw(H(), 3, 0);
    const std::vector<uint32_t> words = Submitted();
    std::vector<uint32_t> fields;
    // In this register the compare function sits in bits 1 to 3. The two registers checked after
    // it hold the same function in bits 0 to 2, and all three must change together.
    for (uint32_t v : MaskedValues(words, 6, 0, 0x4E))
        fields.push_back((v >> 1) & 7);
    // LESS, then GREATER_EQUAL, then LESS again: the stored block is unchanged.
    EXPECT_EQ(fields, (std::vector<uint32_t>{1, 6, 1}));
    fields.clear();
    for (uint32_t v : MaskedValues(words, 22, 26, 7))
        fields.push_back(v & 7);
    EXPECT_EQ(fields, (std::vector<uint32_t>{1, 6, 1}));
    fields.clear();
    for (uint32_t v : MaskedValues(words, 7, 0, 7))
        fields.push_back(v & 7);
    EXPECT_EQ(fields, (std::vector<uint32_t>{1, 6, 1}));
}

TEST_F(DrawTest, TargetsAreBoundThroughTheirViewsAndAnUnboundSlotIsCleared)
{
    Open();
    BindTriangle();
    const D3D10DDI_HRENDERTARGETVIEW four[4] = {Target(), Target(), Target(), Target()};
    // The unordered views start at 4, right after the last target.
    R().funcs.pfnSetRenderTargets(H(), four, 4, 0, {nullptr}, nullptr, nullptr, 4, 0, 4, 0);
    ASSERT_TRUE(runtime_->Errors().empty());
    Submitted();
    R().funcs.pfnDraw(H(), 3, 0);
    std::vector<uint32_t> words = Submitted(); // the kernel took every target's addresses
    for (uint32_t t = 0; t < 4; ++t) {
        const Written address = FindWrite(words, 22, 31 + t, false);
        ASSERT_TRUE(address.found) << t;
    }
    // One target to set and three to clear, which are slots 1 to 3.
    R().funcs.pfnSetRenderTargets(H(), four, 1, 3, {nullptr}, nullptr, nullptr, 4, 0, 4, 0);
    ASSERT_TRUE(runtime_->Errors().empty());
    R().funcs.pfnDraw(H(), 3, 0);
    words = Submitted();
    EXPECT_EQ(MaskedValues(words, 22, 108, 0x40001), std::vector<uint32_t>{0u}) << "slot 3 cleared";
    // The address register of slot t is 31 + t, so 34 would be slot 3. The clear must come without
    // an address, since the old target may already be gone.
    EXPECT_FALSE(FindWrite(words, 22, 34, false).found) << "no address for slot 3";
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_F(DrawTest, TheBlendFactorGoesAlphaFirst)
{
    Open();
    BindTriangle();
    const FLOAT factor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // The state has to use the factor. One that ignores it would give no reason to expect the
    // write.
    R().funcs.pfnSetBlendState(H(), Blend(true), factor, 0xFFFFFFFF);
    Submitted();
    R().funcs.pfnDraw(H(), 3, 0);
    const std::vector<uint32_t> words = Submitted();
    // One header for four consecutive registers, with alpha in the first and then red, green and
    // blue, although the caller passes alpha last.
    const auto at = std::find(words.begin(), words.end(), StateHeader(4, 22, 3));
    ASSERT_NE(at, words.end());
    ASSERT_LT(at + 4, words.end());
    EXPECT_EQ(std::vector<uint32_t>(at + 1, at + 5),
              (std::vector<uint32_t>{FloatBitsOf(1.0f), FloatBitsOf(0.25f), FloatBitsOf(0.5f), FloatBitsOf(0.75f)}));
    const Written mask = FindWrite(words, 6, 1, true);
    ASSERT_TRUE(mask.found);
    // The full 32-bit mask shrinks to a single bit because the bound target has one sample, while
    // the write still covers all sixteen positions.
    EXPECT_EQ(mask.value, 1u) << "one sample";
    EXPECT_EQ(mask.mask, 0xFFFFu);
}

} // namespace
