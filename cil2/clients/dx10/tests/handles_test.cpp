// The handle check of the DDI entries through the runtime's device table:
// every kind against null, unlisted, destroyed, listed-as-another-kind and
// good handles, with a recording method table that shows whether the
// hardware device was reached; unbinding with null; the creation check; the
// silent answers to a device that is not one; the colour unpacking.
#include <utility>

#include "d3d10_fixture.h"
#include "ddi/handles.h"
#include "device/formats.h"

namespace
{

std::vector<uint32_t> gCalls;

template <uint32_t Slot> HRESULT Recorder(HardwareDevice10 *hw, const Hw10Args *args)
{
    gCalls.push_back(Slot);
    return kHw10Methods.slot[Slot](hw, args);
}
template <uint32_t... S> constexpr Hw10MethodTable MakeRecording(std::integer_sequence<uint32_t, S...>)
{
    return {{Recorder<S>...}};
}
const Hw10MethodTable kRecording = MakeRecording(std::make_integer_sequence<uint32_t, kHw10MethodCount>());

// Memory the runtime would hand over: large enough for every handle part.
struct Memory {
    alignas(8) uint8_t bytes[512] = {};
    void WriteTag(uint32_t kind)
    {
        const Ddi10KindInfo info = d3d10KindInfo(kind);
        std::memcpy(bytes + info.tagOffset, &info.tag, 4);
    }
};

class HandleTest : public D3D10Test
{
  protected:
    void SetUp() override
    {
        D3D10Test::SetUp();
        HRESULT result = E_FAIL;
        index_ = OpenAndCreate(0xB000A, &result);
        ASSERT_EQ(result, S_OK);
        device_ = DeviceAt(index_);
        device_->hw->methods = &kRecording;
        gCalls.clear();
    }
    void TearDown() override
    {
        if (device_)
            device_->hw->methods = &kHw10Methods;
        D3D10Test::TearDown();
    }
    simd3d10::RuntimeDeviceRecord &R() { return runtime_->Device(index_); }
    D3D10DDI_HDEVICE H() { return R().Handle(); }

    int index_ = -1;
    Device10 *device_ = nullptr;
};

// One entry that uses an existing object of each kind.
struct KindCase {
    const char *name;
    uint32_t kind;
    void (*call)(simd3d10::RuntimeDeviceRecord &r, void *handle);
    int32_t slot; // the method the entry reaches with a good handle, or -1
};
const KindCase kKinds[] = {
    {"Resource", kObjectResource10, [](auto &r, void *h) { r.funcs.pfnDestroyResource(r.Handle(), {h}); },
     kHw10DestroyResource},
    {"RenderTargetView", kObjectRenderTargetView,
     [](auto &r, void *h) { r.funcs.pfnDestroyRenderTargetView(r.Handle(), {h}); }, kHw10DestroyRenderTargetView},
    {"DepthStencilView", kObjectDepthStencilView,
     [](auto &r, void *h) { r.funcs.pfnDestroyDepthStencilView(r.Handle(), {h}); }, kHw10DestroyDepthStencilView},
    {"ShaderResourceView", kObjectShaderResourceView,
     [](auto &r, void *h) { r.funcs.pfnDestroyShaderResourceView(r.Handle(), {h}); },
     kHw10DestroyShaderResourceView},
    {"UnorderedAccessView", kObjectUnorderedAccessView,
     [](auto &r, void *h) { r.funcs.pfnDestroyUnorderedAccessView(r.Handle(), {h}); }, -1},
    {"Shader", kObjectShader, [](auto &r, void *h) { r.funcs.pfnDestroyShader(r.Handle(), {h}); },
     kHw10DestroyShader},
    {"BlendState", kObjectBlendState, [](auto &r, void *h) { r.funcs.pfnDestroyBlendState(r.Handle(), {h}); },
     kHw10DestroyBlendState},
    {"DepthStencilState", kObjectDepthStencilState,
     [](auto &r, void *h) { r.funcs.pfnDestroyDepthStencilState(r.Handle(), {h}); }, kHw10DestroyDepthStencilState},
    {"RasterizerState", kObjectRasterizerState,
     [](auto &r, void *h) { r.funcs.pfnDestroyRasterizerState(r.Handle(), {h}); }, kHw10DestroyRasterizerState},
    {"ElementLayout", kObjectElementLayout,
     [](auto &r, void *h) { r.funcs.pfnDestroyElementLayout(r.Handle(), {h}); }, kHw10DestroyElementLayout},
    {"Sampler", kObjectSampler, [](auto &r, void *h) { r.funcs.pfnDestroySampler(r.Handle(), {h}); },
     kHw10DestroySampler},
    {"CommandList", kObjectCommandList,
     [](auto &r, void *h) { r.funcs.pfnCommandListExecute(r.Handle(), {h}); }, kHw10CommandListExecute},
};

TEST_F(HandleTest, EveryKindRefusesAllButAGoodHandleOnce)
{
    enum Case { kNull, kUnlisted, kDestroyed, kOtherKind, kGood };
    for (const KindCase &k : kKinds) {
        for (Case c : {kNull, kUnlisted, kDestroyed, kOtherKind, kGood}) {
            SCOPED_TRACE(testing::Message() << k.name << " case " << c);
            Memory memory;
            void *handle = c == kNull ? nullptr : memory.bytes;
            const uint32_t other = k.kind == kObjectSampler ? kObjectBlendState : kObjectSampler;
            if (c == kDestroyed) {
                ASSERT_TRUE(d3d10ListObject(device_, handle, k.kind));
                d3d10UnlistObject(device_, handle, k.kind);
            } else if (c == kOtherKind) {
                ASSERT_TRUE(d3d10ListObject(device_, handle, other));
            } else if (c == kGood) {
                ASSERT_TRUE(d3d10ListObject(device_, handle, k.kind));
            }
            // The memory reads as a live object of the kind whatever the case.
            if (handle)
                memory.WriteTag(k.kind);
            runtime_->ClearErrors();
            gCalls.clear();
            k.call(R(), handle);
            if (c == kGood) {
                EXPECT_TRUE(runtime_->Errors().empty());
                EXPECT_EQ(gCalls,
                          k.slot < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{uint32_t(k.slot)});
            } else {
                ASSERT_EQ(runtime_->Errors().size(), 1u);
                EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
                EXPECT_EQ(gCalls, std::vector<uint32_t>{});
            }
            if (c == kGood)
                d3d10UnlistObject(device_, handle, k.kind);
            if (c == kOtherKind)
                d3d10UnlistObject(device_, handle, other);
        }
    }
    // A device that is not one: the entries return at once, with no report.
    uint8_t foreignBlock[kDevice10Bytes] = {};
    std::memcpy(foreignBlock, device_, sizeof foreignBlock); // even a perfect copy of a live one
    simd3d10::RuntimeDeviceRecord foreign;
    foreign.funcs = R().funcs;
    foreign.memory.assign(foreignBlock, foreignBlock + sizeof foreignBlock);
    runtime_->ClearErrors();
    gCalls.clear();
    for (const KindCase &k : kKinds)
        k.call(foreign, nullptr);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(gCalls, std::vector<uint32_t>{});
}

TEST_F(HandleTest, NullUnbindsWhereTheRuntimeMay)
{
    simd3d10::RuntimeDeviceRecord &r = R();
    const D3D10DDI_HDEVICE h = H();
    const FLOAT factor[4] = {};
    r.funcs.pfnIaSetInputLayout(h, {nullptr});
    r.funcs.pfnIaSetIndexBuffer(h, {nullptr}, 57, 0);
    r.funcs.pfnPsSetShader(h, {nullptr});
    r.funcs.pfnVsSetShader(h, {nullptr});
    r.funcs.pfnGsSetShader(h, {nullptr});
    r.funcs.pfnHsSetShader(h, {nullptr});
    r.funcs.pfnSetBlendState(h, {nullptr}, factor, 0xFFFFFFFF);
    r.funcs.pfnSetDepthStencilState(h, {nullptr}, 0);
    r.funcs.pfnSetRasterizerState(h, {nullptr});
    EXPECT_TRUE(runtime_->Errors().empty());
    // The unbinds reach their methods; what the shadow already holds is
    // filtered (no input layout, no rasterizer state bound).
    EXPECT_EQ(gCalls, (std::vector<uint32_t>{kHw10IaSetIndexBuffer, kHw10PsSetShader, kHw10VsSetShader,
                                             kHw10GsSetShader, kHw10HsSetShader, kHw10SetBlendState}));
    gCalls.clear();

    // Where null does not unbind, it is refused.
    r.funcs.pfnDestroyBlendState(h, {nullptr});
    r.funcs.pfnResourceCopy(h, {nullptr}, {nullptr}); // one report for the pair
    EXPECT_EQ(runtime_->Errors().size(), 2u);
    runtime_->ClearErrors();

    // A blend-state handle carrying the depth-stencil-state tag, listed as
    // that kind, is no blend state.
    Memory memory;
    ASSERT_TRUE(d3d10ListObject(device_, memory.bytes, kObjectDepthStencilState));
    r.funcs.pfnSetBlendState(h, {memory.bytes}, factor, 0xFFFFFFFF);
    r.funcs.pfnSetDepthStencilState(h, {memory.bytes}, 0);
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    d3d10UnlistObject(device_, memory.bytes, kObjectDepthStencilState);
    // Only the depth-stencil entry, whose kind it is, went on.
    EXPECT_EQ(gCalls, std::vector<uint32_t>{kHw10SetDepthStencilState});
}

TEST_F(HandleTest, CreationNeedsMemoryButNotATag)
{
    simd3d10::RuntimeDeviceRecord &r = R();
    const D3D10DDI_HDEVICE h = H();
    r.funcs.pfnCreateBlendState(h, nullptr, {nullptr}, {nullptr});
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    runtime_->ClearErrors();
    // Memory holding an old resource tag is fine to create into.
    Memory memory;
    memory.WriteTag(kObjectResource10);
    D3D10_DDI_SAMPLER_DESC sampler = {};
    sampler.AddressU = sampler.AddressV = sampler.AddressW = 1;
    r.funcs.pfnCreateSampler(h, &sampler, {memory.bytes}, {nullptr});
    EXPECT_EQ(runtime_->Errors().size(), 0u);
    EXPECT_EQ(d3d10FindObject(device_, memory.bytes, kObjectSampler), memory.bytes);
    r.funcs.pfnDestroySampler(h, {memory.bytes});
    EXPECT_EQ(d3d10FindObject(device_, memory.bytes, kObjectSampler), nullptr);
    EXPECT_EQ(gCalls, (std::vector<uint32_t>{kHw10CreateSampler, kHw10DestroySampler}));
    gCalls.clear();

    // Command lists are listed when made and unlisted when destroyed.
    const D3D11DDIARG_CREATECOMMANDLIST args = {{nullptr}, 0};
    Memory list;
    r.funcs.pfnCreateCommandList(h, &args, {list.bytes}, {nullptr});
    EXPECT_EQ(d3d10FindObject(device_, list.bytes, kObjectCommandList), list.bytes);
    r.funcs.pfnDestroyCommandList(h, {list.bytes});
    EXPECT_EQ(d3d10FindObject(device_, list.bytes, kObjectCommandList), nullptr);
    EXPECT_EQ(gCalls, (std::vector<uint32_t>{kHw10CreateCommandList, kHw10DestroyCommandList}));

    // A creation the hardware device refuses leaves nothing listed.
    Hw10MethodTable failing = kRecording;
    failing.slot[kHw10CreateCommandList] = [](HardwareDevice10 *, const Hw10Args *) { return E_OUTOFMEMORY; };
    device_->hw->methods = &failing;
    runtime_->ClearErrors();
    r.funcs.pfnCreateCommandList(h, &args, {list.bytes}, {nullptr});
    device_->hw->methods = &kRecording;
    ASSERT_EQ(runtime_->Errors().size(), 1u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_OUTOFMEMORY);
    EXPECT_EQ(d3d10FindObject(device_, list.bytes, kObjectCommandList), nullptr);
}

TEST_F(HandleTest, AForeignDeviceGetsTheSilentAnswers)
{
    uint8_t foreignBlock[kDevice10Bytes] = {};
    std::memcpy(foreignBlock, device_, sizeof foreignBlock);
    const D3D10DDI_HDEVICE foreign = {foreignBlock};
    simd3d10::RuntimeDeviceRecord &r = R();
    EXPECT_EQ(r.funcs.pfnResourceIsStagingBusy(foreign, {nullptr}), FALSE);
    EXPECT_EQ(r.funcs.pfnCalcPrivateBlendStateSize(foreign, nullptr), SIZE_T(0xFFFFFFFF));
    UINT caps = 7;
    r.funcs.pfnCheckFormatSupport(foreign, kDxgiR8G8B8A8Unorm, &caps);
    EXPECT_EQ(caps, 7u);
    DXGI_DDI_ARG_PRESENT present = {};
    present.hDevice = reinterpret_cast<decltype(present.hDevice)>(foreignBlock);
    EXPECT_EQ(r.dxgi.pfnPresent(&present), E_OUTOFMEMORY);
    DXGI_DDI_ARG_BLT blt = {};
    blt.hDevice = reinterpret_cast<decltype(blt.hDevice)>(foreignBlock);
    EXPECT_EQ(r.dxgi.pfnBlt(&blt), E_OUTOFMEMORY);
    EXPECT_EQ(r.dxgi.pfnBlt(nullptr), E_OUTOFMEMORY);
    EXPECT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(gCalls, std::vector<uint32_t>{});
}

TEST(HandleRecords, SerialsAndColours)
{
    const uint32_t first = d3d10TakeResourceSerial();
    EXPECT_EQ(d3d10TakeResourceSerial(), first + 1);
    float rgba[4] = {};
    UnpackColorToFloat4(0x80FF4000, rgba);
    EXPECT_FLOAT_EQ(rgba[0], 1.0f);
    EXPECT_FLOAT_EQ(rgba[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(rgba[2], 0.0f);
    EXPECT_FLOAT_EQ(rgba[3], 128.0f / 255.0f);
}

} // namespace
