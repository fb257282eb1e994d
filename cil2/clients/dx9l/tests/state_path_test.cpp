// The state machinery of a device booted with the kernel driver through the
// test runtime: after creation every group is marked with its reset mask;
// states set through the runtime's function table land in the shadow with
// their marks; the command manager's abandoned-batch request marks
// everything again; a validation runs into the context's staging area.
#include "driver_fixture.h"
#include "mm/tests/local_buffer.h"
#include "view/view.h"
#include "state/emit_support.h"
#include "state/state.h"
#include "state_fixture.h"

namespace
{

class StatePath : public DriverTest
{
  protected:
    void SetUp() override
    {
        SetUpOpened();
        if (HasFatalFailure())
            return;
        hw_ = Device()->hw;
    }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }
    DeviceStateBlock &S() { return Device()->state; }

    // Every group listed once, in group order within its pass, with its reset mask.
    void ExpectEveryGroupMarkedForAReset()
    {
        const HwDirtyState &d = hw_->st.dirty;
        uint32_t listed = 0;
        for (uint32_t pass = 0; pass < kStatePassCount; pass++) {
            const HwPassList &list = d.passes[pass];
            std::vector<uint32_t> order(list.order, list.order + list.count), expected;
            for (uint32_t g = 0; g < kStateGroupCount; g++)
                if (kStateEmissionTable[g].pass == pass)
                    expected.push_back(g);
            EXPECT_EQ(order, expected) << "pass " << pass;
            for (uint32_t g : order)
                EXPECT_EQ(list.masks[g], kStateEmissionTable[g].fullMask) << kStateGroupNames[g];
            listed += list.count;
        }
        EXPECT_EQ(listed, kStateGroupCount);
        EXPECT_NE(hw_->dirtyAll, 0);
        EXPECT_EQ(hw_->st.changeMask, ~0u);
        EXPECT_EQ(hw_->st.fetchLast, -1);
        EXPECT_EQ(hw_->linkage.lastEmitted, -1);
        EXPECT_EQ(Device()->lastGpuMask, ~0u);
        EXPECT_EQ(hw_->cil->syncPending, 1u);
    }

    std::map<uint32_t, uint32_t> Marks() const { return MarksOf(hw_); }

    void Clean()
    {
        InitStatePasses(hw_);
        hw_->st.changeMask = 0;
        for (D3D9StageConstants *c : {&S().vertexConstants, &S().pixelConstants})
            std::memset(&c->floatDirty, 0, sizeof c->floatDirty);
        hw_->cil->syncPending = 0;
        Device()->lastGpuMask = 0;
    }

    HardwareDevice *hw_ = nullptr;
};

// The driver's own creation, before the runtime's default states arrive.
class FreshStatePath : public StatePath
{
  protected:
    void SetUp() override
    {
        runtimeDefaults_ = false;
        StatePath::SetUp();
    }
};

TEST_F(FreshStatePath, AfterCreationEveryGroupIsMarkedWithItsResetMask)
{
    ExpectEveryGroupMarkedForAReset();
    EXPECT_EQ(hw_->shadow, &S());
    EXPECT_EQ(hw_->vertexStage.constants, &S().vertexConstants);
    EXPECT_EQ(hw_->pixelStage.constants, &S().pixelConstants);
    // The creation's own states went through the setter.
    EXPECT_EQ(S().renderStates[168], 0xFu);
    EXPECT_EQ(S().renderStates[22], 3u);
    EXPECT_EQ(hw_->st.colorWritesEnabled, 1u);
}

TEST_F(StatePath, AnAbandonedBatchMarksEveryGroupAgain)
{
    Clean();
    EXPECT_TRUE(Marks().empty());
    __CmHook *hook = Device()->cm.hook;
    ASSERT_NE(hook, nullptr);
    __CmHookRequest request = {kCmHookAbandoned, 0, nullptr};
    ASSERT_EQ(hook->ops->privateRequest(hook, &request), S_OK);
    ExpectEveryGroupMarkedForAReset();
}

TEST_F(StatePath, StatesThroughTheFunctionTableLandInTheShadowWithTheirMarks)
{
    Clean();
    const D3DDDIARG_RENDERSTATE zEnable = {7, 2};
    ASSERT_EQ(F().pfnSetRenderState(H(), &zEnable), S_OK);
    const D3DDDIARG_TEXTURESTAGESTATE address = {1, D3DTSS_ADDRESS, 3};
    ASSERT_EQ(F().pfnSetTextureStageState(H(), &address), S_OK);
    const D3DDDIARG_VIEWPORTINFO viewport = {8, 16, 640, 480};
    ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
    const D3DDDIARG_ZRANGE range = {0.25f, 0.75f};
    ASSERT_EQ(F().pfnSetZRange(H(), &range), S_OK);
    HwResource texture = {}, target = {};
    texture.record.placement = target.record.placement = 2;
    texture.record.kind = target.record.kind = kResKind2D;
    target.record.subresourceCount = 1;
    ASSERT_EQ(F().pfnSetTexture(H(), 257, &texture), S_OK);
    const D3DDDIARG_SETRENDERTARGET bind = {1, &target, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    const float constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const D3DDDIARG_SETVERTEXSHADERCONST range2 = {10, 2};
    ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &range2, constants), S_OK);
    const D3DDDIARG_SETSTREAMSOURCEFREQ frequency = {0, 0x40000004};
    ASSERT_EQ(F().pfnSetStreamSourceFreq(H(), &frequency), S_OK);

    EXPECT_EQ(S().renderStates[7], 1u);
    EXPECT_EQ(S().samplers[1].addressU, 3u);
    EXPECT_EQ(S().samplers[1].addressV, 3u);
    EXPECT_EQ(S().viewport[2], 640u);
    EXPECT_EQ(S().zRange[1], 0.75f);
    EXPECT_EQ(S().textures[16], &texture);
    EXPECT_EQ(S().renderTargets[1], &target);
    EXPECT_EQ(S().vertexConstants.floats[11][3], 8.0f);
    EXPECT_EQ(S().draw.instanceCount, 4u);
    EXPECT_EQ(Marks(), (std::map<uint32_t, uint32_t>{{SG_RENDER_TARGETS, 0x3},
                                                     {SG_DEPTH_STENCIL_CONTROL, 1},
                                                     {SG_CLIP_ENABLE, 1},
                                                     {SG_DEPTH_BIAS, 1},
                                                     {SG_SAMPLER_ADDRESS, 0x2},
                                                     {SG_VIEWPORT, 1},
                                                     {SG_Z_RANGE, 1},
                                                     {SG_TEXTURE_BINDING, 1u << 16},
                                                     {SG_TEXTURE_TRANSFORM, 1},
                                                     {SG_TARGET_MODE, 1},
                                                     {SG_SAMPLER_FILTER, 1},
                                                     {SG_TARGET_BLEND_STATE, 1}}));
    EXPECT_EQ(hw_->st.changeMask, kChangeRenderState | kChangeStageState | kChangeViewport | kChangeZRange |
                                      kChangeTexture | kChangeRenderTarget | kChangeVertexConstants |
                                      kChangeStreams);
    EXPECT_EQ(S().vertexConstants.floatDirty.mask[0], 0xC00u);
    EXPECT_EQ(texture.record.bindRefCount, 1u);
    EXPECT_EQ(target.record.bindRefCount, 1u);
    // Unbind before the records go.
    ASSERT_EQ(F().pfnSetTexture(H(), 257, nullptr), S_OK);
    const D3DDDIARG_SETRENDERTARGET unbind = {1, nullptr, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &unbind), S_OK);
    EXPECT_EQ(texture.record.bindRefCount, 0u);
    EXPECT_EQ(target.record.bindRefCount, 0u);
}

TEST_F(StatePath, AValidationRunsIntoTheStagingAreaAndSettlesEveryMark)
{
    ASSERT_EQ(BeginHwDirect(hw_), S_OK);
    uint32_t *start = hw_->cmdCursor;
    ASSERT_EQ(ValidateDrawState(hw_), S_OK);
    ASSERT_GT(hw_->cmdCursor, start + 1);
    // Chip 14 with its pixel samplers changed: the shader binding's block
    // 17 register 19 write, the sampler flush word, then every handler's
    // packets, then the draw lead word of the vertex-fetch step. The whole
    // reset walk fits its bound, and the bound fits the staging area.
    EXPECT_EQ(start[0], 0x2500444Cu);
    EXPECT_EQ(start[1], 0u);
    EXPECT_EQ(start[2], hw_->cil->samplerFlushWord);
    const uint32_t *lead = std::find(start + 3, hw_->cmdCursor, 0x54005c01u);
    ASSERT_NE(lead, hw_->cmdCursor);
    EXPECT_GT(lead - start, 100);
    EXPECT_LE(uint32_t(hw_->cmdCursor - start), kHwWalkWorstDwords);
    static_assert(kHwWalkWorstDwords <= kCmSideBufferDwords);
    EXPECT_EQ(hw_->dirtyAll, 0);
    for (const HwPassList &list : hw_->st.dirty.passes)
        EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(hw_->linkage.lastEmitted, 0);
    hw_->cmdCursor = nullptr;
}

// A buffer or target of the device's own in local memory, with the record
// the binding setters take.
struct DeviceBuffer {
    CilAllocRecord allocation{};
    CilSliceEntry slice{};
    CilSubresource sub{};
    HwResource resource{};
    CilView view{};
    void *views[1] = {&view};
    DeviceBuffer(__CilDevice *cil, uint32_t bytes)
    {
        __CilAllocRequest request = LocalBufferRequest(&allocation, bytes);
        EXPECT_EQ(cilCreateAllocation(&request, cil), S_OK);
        resource = MakeResource(2, kResKindBuffer);
        resource.record.allocRecords = &allocation;
        resource.record.allocRecordCount = 1;
    }
    // As a 64 x 32 A8R8G8B8 linear target with its view.
    void AsTarget(__CilDevice *cil)
    {
        sub.width = 64, sub.height = 32, sub.pitch = 256, sub.rowBytes = 256, sub.slices = &slice;
        CilResource &r = resource.record;
        r.kind = kResKind2D, r.width = 64, r.height = 32, r.depth = 1, r.mipCount = 1, r.arraySize = 1;
        r.format = 80, r.usage = kResUsageRenderTarget, r.layout = 2, r.subresources = &sub;
        resource.targetViews = views;
        view.kind = kCilViewRenderTarget, view.resource = &r, view.dimension = kResKind2D;
        view.levels = 1, view.slices = 1, view.format = 80;
        const CilViewRequest request = {kClientD3D9, 0, &view};
        EXPECT_EQ(resInitRenderTargetView(cil, &request), S_OK);
    }
};

class StateSubmission : public StatePath
{
  protected:
    void TearDown() override
    {
        for (DeviceBuffer *b : buffers_)
            if (b->allocation.handle) {
                EXPECT_EQ(cilDestroyAllocation(&b->allocation, hw_->cil), S_OK);
            }
        StatePath::TearDown();
    }
    DeviceBuffer &Buffer(uint32_t bytes)
    {
        owned_.push_back(std::make_unique<DeviceBuffer>(hw_->cil, bytes));
        buffers_.push_back(owned_.back().get());
        return *owned_.back();
    }
    // Walks the marked groups into a reserved span and submits it.
    const simd3d9::KeptBuffer &WalkAndSubmit()
    {
        const size_t before = runtime_->Device().Buffers().size();
        // These walks write a few hundred dwords; the worst case (every
        // chip-14 registration releasing slots) is beyond one DMA buffer.
        EXPECT_EQ(BeginHwCommands(hw_, 2048), S_OK);
        RunDirtyGroups(hw_, kStateEmissionTable);
        EXPECT_EQ(EndHwCommands(hw_), S_OK);
        EXPECT_EQ(hwCall(hw_, kHwFlush), S_OK);
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(runtime_->Device().Buffers().size(), before + 1);
        return runtime_->Device().Buffers().back();
    }
    // The stream and index entries of the function table are not forwarded
    // yet: their hardware-device methods are called directly.
    HRESULT SetStream(const D3DDDIARG_SETSTREAMSOURCE &arg)
    {
        return hwCall(hw_, kHwSetStreamSource, reinterpret_cast<HwWord>(&arg));
    }
    HRESULT SetIndices(const D3DDDIARG_SETINDICES &arg)
    {
        return hwCall(hw_, kHwSetIndices, reinterpret_cast<HwWord>(&arg));
    }
    // Where the kernel placed an allocation.
    static uint32_t Placed(const CilAllocRecord &record)
    {
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *placed = simdxgk::FindAllocation(svc->allocationHandle);
        return placed ? uint32_t(placed->address) : 0;
    }
    uint32_t Register(uint32_t block, uint32_t index)
    {
        return engine_->EngineRegister(simhw::EngineAddress(block, index));
    }
    void Unbind()
    {
        ASSERT_EQ(SetStream({0, nullptr, 0, 0}), S_OK);
        ASSERT_EQ(SetIndices({nullptr, 2}), S_OK);
        const D3DDDIARG_SETRENDERTARGET noTarget = {0, nullptr, 0};
        ASSERT_EQ(F().pfnSetRenderTarget(H(), &noTarget), S_OK);
    }

    std::vector<std::unique_ptr<DeviceBuffer>> owned_;
    std::vector<DeviceBuffer *> buffers_;
};

TEST_F(StateSubmission, StreamIndexAndTargetAddressesArePatchedIntoTheEngine)
{
    DeviceBuffer &vertices = Buffer(4096), &indices = Buffer(1024), &target = Buffer(256 * 32);
    target.AsTarget(hw_->cil);
    Clean();
    ASSERT_EQ(SetStream({0, &vertices.resource, 0, 24}), S_OK);
    ASSERT_EQ(SetIndices({&indices.resource, 2}), S_OK);
    const D3DDDIARG_SETRENDERTARGET bind = {0, &target.resource, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
    hw_->st.pixelOutputWord |= 1; // the pixel shader writes target 0

    const simd3d9::KeptBuffer &batch = WalkAndSubmit();
    EXPECT_EQ(batch.result, S_OK);
    EXPECT_TRUE(engine_->Faults().empty());
    const uint32_t v = Placed(vertices.allocation), i = Placed(indices.allocation);
    ASSERT_NE(v, 0u);
    EXPECT_EQ(Register(23, 48), v);
    EXPECT_EQ(Register(23, 88), v + 4095);
    EXPECT_EQ(Register(23, 80) & 0xFFFF, 24u | 0x8000);
    EXPECT_EQ(Register(23, 3), i);
    EXPECT_EQ(Register(23, 104), i + 1023);
    EXPECT_EQ(Register(23, 0), 2u);
    EXPECT_EQ(Register(22, 31), Placed(target.allocation));
    EXPECT_EQ(Register(3, 188), 31u << 16 | 63);
    // The references name their kinds, with write access for the target only.
    std::map<uint32_t, uint32_t> kinds;
    for (const D3DDDI_PATCHLOCATIONLIST &patch : batch.patches)
        if (patch.AllocationOffset != 0xFFFFFFFFu)
            kinds[patch.DriverId] = batch.allocations[patch.AllocationIndex].WriteOperation;
    for (const auto &[kind, write] : std::map<uint32_t, uint32_t>{{14, 0}, {15, 0}, {16, 0}, {17, 0}, {39, 1}}) {
        ASSERT_TRUE(kinds.count(kind)) << "kind " << kind;
        EXPECT_EQ(kinds[kind], write) << "kind " << kind;
    }
    // Chip 14 registers the stream and index buffers with the device: each
    // holds a slot, and the engine's slot register took its address.
    for (DeviceBuffer *b : {&vertices, &indices}) {
        const CilDeviceEntry *entry = cilDeviceEntry(&b->allocation, hw_->cil->serial);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->slot, 255);
        EXPECT_EQ(Register(2, 4 * entry->slot) & ~0xFFFu, Placed(b->allocation) & ~0xFFFu)
            << int(entry->slot);
    }
    Unbind();
}

// The present's reset of the binding registers: after it the engine's slot
// registers of the registered buffers hold nothing.
TEST_F(StateSubmission, TheBindingResetClearsTheSlotRegisters)
{
    DeviceBuffer &vertices = Buffer(4096), &indices = Buffer(1024);
    Clean();
    ASSERT_EQ(SetStream({0, &vertices.resource, 0, 24}), S_OK);
    ASSERT_EQ(SetIndices({&indices.resource, 2}), S_OK);
    EXPECT_EQ(WalkAndSubmit().result, S_OK);
    std::vector<uint32_t> slots;
    for (DeviceBuffer *b : {&vertices, &indices}) {
        const CilDeviceEntry *entry = cilDeviceEntry(&b->allocation, hw_->cil->serial);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->slot, 255);
        ASSERT_NE(Register(2, 4 * entry->slot), 0u) << int(entry->slot);
        slots.push_back(entry->slot);
    }
    const size_t before = runtime_->Device().Buffers().size();
    cilResetTargetBindings(hw_->cil);
    EXPECT_EQ(hwCall(hw_, kHwFlush), S_OK);
    EXPECT_TRUE(WaitIdle());
    ASSERT_EQ(runtime_->Device().Buffers().size(), before + 1);
    EXPECT_EQ(runtime_->Device().Buffers().back().result, S_OK);
    EXPECT_TRUE(engine_->Faults().empty());
    for (uint32_t slot : slots)
        for (uint32_t r = 0; r < 4; r++)
            EXPECT_EQ(Register(2, 4 * slot + r), 0u) << "slot " << slot << " register " << r;
    Unbind();
}

TEST_F(StateSubmission, ABufferRecordClaimingMoreThanItsAllocationIsRefused)
{
    DeviceBuffer &vertices = Buffer(4096);
    Clean();
    // The record says twice the allocation's bytes: the range's last byte
    // lies outside it, and the kernel refuses the buffer.
    CilAllocRecord claimed = vertices.allocation;
    claimed.size = 8192;
    vertices.resource.record.allocRecords = &claimed;
    ASSERT_EQ(SetStream({0, &vertices.resource, 0, 16}), S_OK);
    const simd3d9::KeptBuffer &batch = WalkAndSubmit();
    EXPECT_NE(batch.result, S_OK);
    EXPECT_EQ(Register(23, 48), 0u);
    vertices.resource.record.allocRecords = &vertices.allocation;
    Unbind();
}

} // namespace
