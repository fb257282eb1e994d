// Direct3D 10 on a two-GPU board (a linked chain of two adapters) through
// the test runtime, the driver and the kernel driver: the linked record's
// contexts and synchronisation objects, failures at each step of their
// creation, the linked mode, the broadcast of recorded blocks into the side
// contexts and the scratch size codes.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "d3d10_fixture.h"
#include "device/linked/linked_gpus.h"
#include "device/linked/linked_present.h"
#include "device/linked/linked_resources.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "sim/command_engine.h"

namespace
{

// The runtime's present callback as the tests see it: every call kept, and
// accepted (the board has no window to show a blit in).
std::vector<DXGIDDICB_PRESENT> g_presents;
HRESULT APIENTRY AcceptPresent(HANDLE, DXGIDDICB_PRESENT *present)
{
    g_presents.push_back(*present);
    return S_OK;
}

class LinkedDevice : public D3D10Test
{
  protected:
    LinkedDevice()
    {
        links_ = 2;
        appData_[kProfLinkedGpuWord] = 4 | 1; // multi-GPU flag, mode 1
    }
    void SetUp() override
    {
        D3D10Test::SetUp();
        if (HasFatalFailure())
            return;
        AnswerDeviceId(0x6122);
    }
    Device10 *Created()
    {
        HRESULT result = E_FAIL;
        if (!opened_) {
            device_ = OpenAndCreate(0xA0001, &result);
            opened_ = true;
        } else {
            device_ = runtime_->CreateDevice(0xA0001, &result);
        }
        EXPECT_EQ(result, S_OK);
        return device_ >= 0 ? DeviceAt(device_) : nullptr;
    }
    static LinkedGpuRecord *Record(Device10 *d) { return LinkedRecord(d->hw); }

    simd3d10::RuntimeDeviceRecord &R() { return runtime_->Device(device_); }
    D3D10DDI_HDEVICE H() { return R().Handle(); }
    // A 2D resource of the given binding (render target 0x20, shader
    // resource 0x08, present 0x80), 16 x 16 BGRA, mips and slices as asked.
    int Texture(UINT bind, UINT mips = 1, UINT slices = 1, const void *initial = nullptr)
    {
        std::vector<D3D10DDI_MIPINFO> mip;
        for (UINT m = 0; m < mips; m++) {
            const UINT side = std::max(16u >> m, 1u);
            mip.push_back({side, side, 1, side, side, 1});
        }
        D3D11DDIARG_CREATERESOURCE a = {};
        a.pMipInfoList = mip.data();
        a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        a.BindFlags = bind;
        a.Format = DXGI_FORMAT(87);
        a.SampleDesc = {1, 0};
        a.MipLevels = mips;
        a.ArraySize = slices;
        const D3D10_DDIARG_SUBRESOURCE_UP first = {initial, 64, 0};
        if (initial)
            a.pInitialDataUP = &first;
        const int r = runtime_->CreateResource(device_, a);
        EXPECT_GE(r, 0);
        return r;
    }
    CilResource *Rec(int r) { return ResourceRecord10(static_cast<Resource10 *>(runtime_->ResourceHandle(r).pDrvPrivate)); }
    HRESULT Present(int r, UINT flags, UINT interval)
    {
        R().dxgiCallbacks.pfnPresentCb = AcceptPresent;
        const DXGI_DDI_ARG_PRESENT present = {reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate), nullptr,
                                              reinterpret_cast<DXGI_DDI_HRESOURCE>(runtime_->ResourceHandle(r).pDrvPrivate),
                                              0, 0, 0, flags, interval};
        return runtime_->Present(device_, present);
    }

    int device_ = -1;
    bool opened_ = false;
};

TEST_F(LinkedDevice, CreationMakesTheFurtherContextsTheExtraContextAndOneObjectPerGpu)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Adapter()->gpuCount, 2u);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->mode, 1u);
    EXPECT_EQ(d->hw->cil->gpuCount, 2u);
    EXPECT_EQ(d->cm.contextCount, 2u);
    ASSERT_NE(d->cm.contexts[1], nullptr);
    // Two main contexts, two side contexts and the extra kernel context.
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 5u);
    for (uint32_t g = 0; g < 2; g++) {
        ASSERT_NE(l->side[g], nullptr);
        EXPECT_NE(l->side[g]->hContext, nullptr);
        EXPECT_NE(l->side[g]->hContext, d->cm.contexts[g]->hContext);
        EXPECT_NE(simd3dkmt::SyncObjectType(d->cm.contextMutex[g]), 0u) << g;
    }
    EXPECT_NE(d->cm.presentContext, nullptr);
    // Frames start on GPU 0 alone.
    EXPECT_EQ(d->cm.targetMask, 1u);
    runtime_->DestroyDevice(device_);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
    EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
}

// A creation that fails at a given call of the kernel: which call, and
// whether the device keeps its linked record.
struct CreationFailure {
    simd3dkmt::Thunk thunk;
    uint32_t after; // calls of that thunk that succeed first
    bool keepsRecord;
    const char *what;
};

TEST_F(LinkedDevice, AFailureAtEachStepLeavesOneGpuOrNoCrossGpuObjects)
{
    // Context creations: the first context, main 1, side 0, side 1, the
    // extra context. Object creations: two per context, then one per GPU.
    const CreationFailure cases[] = {
        {simd3dkmt::Thunk::CreateContext, 1, false, "main context of GPU 1"},
        {simd3dkmt::Thunk::CreateContext, 2, false, "side context of GPU 0"},
        {simd3dkmt::Thunk::CreateContext, 3, false, "side context of GPU 1"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 3, false, "an object of the main context of GPU 1"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 7, false, "an object of the side context of GPU 1"},
        {simd3dkmt::Thunk::CreateContext, 4, true, "the extra kernel context"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 8, true, "the object of GPU 0"},
        {simd3dkmt::Thunk::CreateSynchronizationObject, 9, true, "the object of GPU 1"},
    };
    for (const CreationFailure &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t objectsBefore = simd3dkmt::LiveSyncObjectCount();
        simd3dkmt::FailNext(c.thunk, 1, STATUS_NO_MEMORY, c.after);
        Device10 *d = Created();
        simd3dkmt::FailNext(c.thunk, 0, STATUS_SUCCESS);
        ASSERT_NE(d, nullptr);
        LinkedGpuRecord *l = Record(d);
        if (c.keepsRecord) {
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(d->cm.contextCount, 2u);
            EXPECT_EQ(d->cm.presentContext, nullptr);
            EXPECT_EQ(d->cm.contextMutex[0], 0u);
            EXPECT_EQ(d->cm.contextMutex[1], 0u);
            EXPECT_EQ(simd3dkmt::LiveContextCount(), 4u);
            EXPECT_EQ(simd3dkmt::LiveSyncObjectCount() - objectsBefore, 8u);
        } else {
            EXPECT_EQ(l, nullptr);
            EXPECT_EQ(d->cm.contextCount, 1u);
            EXPECT_EQ(d->hw->cil->gpuCount, 1u);
            EXPECT_EQ(simd3dkmt::LiveContextCount(), 1u);
            EXPECT_EQ(simd3dkmt::LiveSyncObjectCount() - objectsBefore, 2u);
        }
        runtime_->DestroyDevice(device_);
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), objectsBefore);
    }
}

class LinkedModeOff : public LinkedDevice
{
  protected:
    LinkedModeOff()
    {
        appData_[kProfLinkedGpuWord] = 4; // multi-GPU flag, mode 0
    }
};

TEST_F(LinkedModeOff, ModeZeroSendsEverythingToBothGpusAndReleasesAllAtDestruction)
{
    SeedOption("QxGDW_MULTIG_2Context_SingleMode", 1);
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->mode, 0u);
    EXPECT_EQ(d->cm.targetMask, 3u);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 5u);

    runtime_->Kernel().ClearBuffers();
    runtime_->Device(device_).funcs.pfnFlush(runtime_->Device(device_).Handle());
    const auto &buffers = runtime_->Kernel().Buffers();
    ASSERT_FALSE(buffers.empty());
    const simd3d9::KeptBuffer &last = buffers.back();
    EXPECT_EQ(last.context, d->cm.contexts[0]->hContext);
    EXPECT_NE(std::find(last.broadcast.begin(), last.broadcast.end(), d->cm.contexts[1]->hContext),
              last.broadcast.end());
    runtime_->DestroyDevice(device_);
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
    EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
}

// One table of the stale-mark edge cases over a texture array of 140
// sub-resources on the two GPUs.
TEST_F(LinkedDevice, StaleMarksKeepMasksBitsAndTheirSets)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    const int t = Texture(0x08, 1, 140);
    ASSERT_GE(t, 0);
    CilResource *r = Rec(t);
    ASSERT_NE(r->gpuBlock, nullptr);
    EXPECT_NE(LinkedWord(r) & kLinkedClassMirrored, 0u);

    // Stale on both, current on GPU 0: GPU 1 stays stale with the bits set.
    MarkSubresourcesStale(l, {r, 3, 3, 0});
    MarkSubresourcesCurrent(l, {r, 3, 1, 0});
    EXPECT_EQ(StaleGpus(r, 3), 2u);
    EXPECT_EQ(LinkedState(r, 3)->flags & 1, 1u);
    EXPECT_EQ(LinkedWord(r) & kLinkedResourceStale, kLinkedResourceStale);
    EXPECT_EQ(LinkedStaleSet(r, 0)[0], 0u);
    EXPECT_EQ(LinkedStaleSet(r, 1)[0], 1u << 3);
    // Current on GPU 1 too: the bit and the resource-wide bit clear.
    MarkSubresourcesCurrent(l, {r, 3, 2, 0});
    EXPECT_EQ(StaleGpus(r, 3), 0u);
    EXPECT_EQ(LinkedState(r, 3)->flags & 1, 0u);
    EXPECT_EQ(LinkedWord(r) & kLinkedResourceStale, 0u);
    EXPECT_EQ(LinkedStaleSet(r, 1)[0], 0u);

    // Past the sets' 128 sub-resources: the entry alone, no other GPU's set written.
    MarkSubresourcesStale(l, {r, 130, 1, 0});
    EXPECT_EQ(StaleGpus(r, 130), 1u);
    for (uint32_t g = 0; g < 2; g++)
        for (uint32_t w = 0; w < 4; w++)
            EXPECT_EQ(LinkedStaleSet(r, g)[w], 0u) << g << " " << w;
    EXPECT_EQ(FirstCurrentGpu(l, r, 130), 1);
    MarkSubresourcesCurrent(l, {r, 130, 1, 0});

    // Stale everywhere: no source, nothing copied, still stale.
    MarkSubresourcesStale(l, {r, 5, 3, 0});
    EXPECT_EQ(FirstCurrentGpu(l, r, 5), -1);
    EXPECT_EQ(RefreshSubresourceOnGpu(l, r, 5, 1, kLinkedMain), 0u);
    EXPECT_EQ(StaleGpus(r, 5), 3u);
    // A mapped destination is skipped; unmapped it is copied from GPU 0.
    MarkSubresourcesCurrent(l, {r, 5, 1, 0});
    LinkedState(r, 5)->lock = 1;
    EXPECT_EQ(RefreshSubresourceOnGpu(l, r, 5, 1, kLinkedMain), 0u);
    EXPECT_EQ(StaleGpus(r, 5), 2u);
    LinkedState(r, 5)->lock = 0;
    const uint32_t mask = d->cm.targetMask;
    EXPECT_EQ(RefreshSubresourceOnGpu(l, r, 5, 1, kLinkedMain), 1u);
    EXPECT_EQ(StaleGpus(r, 5), 0u);
    EXPECT_EQ(d->cm.targetMask, mask);
    runtime_->DestroyResource(t);
    runtime_->DestroyDevice(device_);
}

// Copies through the resource entries: which GPUs run them and what they
// leave stale, by the destination's copy class and the resolve options.
struct CopyCase {
    const char *name;
    bool instanceDestination; // a render target, else a texture
    bool sourceResolve;       // "QxGDW_MULTIG_EnBltSrcResolve"
    uint32_t sourceStale;     // marked before the copy (source sub-resource 0)
    uint32_t wantRunsOn;      // GPUs whose contexts receive the copy
    uint32_t wantDestinationStale;
    uint32_t wantSourceStale;
};

class LinkedCopies : public LinkedDevice, public ::testing::WithParamInterface<CopyCase>
{
};

TEST_P(LinkedCopies, TheDestinationsClassDecidesWhereTheCopyRuns)
{
    const CopyCase &c = GetParam();
    // The resolve switches as the registry sets them, every other one off.
    SeedOption("QxGDW_MultiG_ForceSetRegistry", 1);
    SeedOption("QxGDW_MULTIG_EnBltSrcResolve", c.sourceResolve ? 1 : 0);
    SeedOption("QxGDW_MULTIG_EnBltDstMirrorResolve", 0);
    SeedOption("QxGDW_MULTIG_EnBltDstInstanceResolve", 0);
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(d->cm.targetMask, 1u);
    const int src = Texture(0x20 | 0x08), dst = Texture(c.instanceDestination ? 0x20 | 0x08 : 0x08);
    ASSERT_GE(src, 0);
    ASSERT_GE(dst, 0);
    if (c.sourceStale)
        MarkSubresourcesStale(l, {Rec(src), 0, c.sourceStale, 0});
    R().funcs.pfnFlush(H());
    runtime_->Kernel().ClearBuffers();
    R().funcs.pfnResourceCopyRegion(H(), runtime_->ResourceHandle(dst), 0, 0, 0, 0, runtime_->ResourceHandle(src),
                                    0, nullptr);
    R().funcs.pfnFlush(H());
    EXPECT_TRUE(runtime_->Errors().empty());
    uint32_t ran = 0;
    for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers()) {
        EXPECT_EQ(b.result, S_OK);
        for (uint32_t g = 0; g < 2; g++) {
            const HANDLE context = d->cm.contexts[g]->hContext;
            if (b.context == context || std::find(b.broadcast.begin(), b.broadcast.end(), context) != b.broadcast.end())
                ran |= 1u << g;
        }
    }
    EXPECT_EQ(ran, c.wantRunsOn);
    EXPECT_EQ(StaleGpus(Rec(dst), 0), c.wantDestinationStale);
    EXPECT_EQ(StaleGpus(Rec(src), 0), c.wantSourceStale);
    EXPECT_EQ(d->cm.targetMask, 1u);
    runtime_->DestroyResource(src);
    runtime_->DestroyResource(dst);
    runtime_->DestroyDevice(device_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkedCopies,
    ::testing::Values(
        // A mirrored destination: every GPU, current everywhere.
        CopyCase{"IntoMirroredRunsOnBoth", false, false, 0, 3, 0, 0},
        // A per-GPU destination: the target GPU, stale on the other.
        CopyCase{"IntoInstanceRunsOnTheTarget", true, false, 0, 1, 2, 0},
        // A source stale on GPU 1 with the source resolve: brought up to
        // date on every GPU before a copy into a mirrored resource.
        CopyCase{"SourceResolvedBeforeAMirroredCopy", false, true, 2, 3, 0, 0},
        // A source stale on the target GPU 0, resolve on: copied to GPU 0 first.
        CopyCase{"SourceResolvedOnTheTarget", true, true, 1, 3, 2, 0},
        // Every resolve off: the marks stay, nothing is copied.
        CopyCase{"ResolvesOffKeepTheMarks", true, false, 1, 1, 2, 1}),
    [](const ::testing::TestParamInfo<CopyCase> &p) { return std::string(p.param.name); });

// A DXGI blt follows the destination's copy class too: into a
// per-GPU target on GPU 0, the destination goes stale on GPU 1.
TEST_F(LinkedDevice, DxgiBltsMarkTheirDestinations)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    const int src = Texture(0x20 | 0x08 | 0x80), dst = Texture(0x20 | 0x08 | 0x80);
    ASSERT_GE(src, 0);
    ASSERT_GE(dst, 0);
    const auto dxgi = [&](int r) { return reinterpret_cast<DXGI_DDI_HRESOURCE>(runtime_->ResourceHandle(r).pDrvPrivate); };
    DXGI_DDI_ARG_BLT blt = {reinterpret_cast<DXGI_DDI_HDEVICE>(H().pDrvPrivate), dxgi(dst), 0, 0, 0, 16, 16,
                            dxgi(src), 0, 0, 0};
    ASSERT_EQ(R().dxgi.pfnBlt(&blt), S_OK);
    EXPECT_EQ(StaleGpus(Rec(dst), 0), 2u);
    EXPECT_EQ(d->cm.targetMask, 1u);
    runtime_->DestroyResource(src);
    runtime_->DestroyResource(dst);
    runtime_->DestroyDevice(device_);
}

// Blit presents of a render target on a linked pair: the frames alternate
// between the GPUs; a change to flip presents resets once through GPU 0's
// main context; a swap chain of more than ten buffers is refused.
TEST_F(LinkedDevice, BlitPresentsAlternateAndAFlipResetsOnce)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    const int back = Texture(0x20 | 0x80);
    ASSERT_GE(back, 0);
    std::vector<uint32_t> targets;
    for (int frame = 0; frame < 4; frame++) {
        // The frame drawn on its GPU leaves the others' copies stale.
        MarkSubresourcesCurrent(l, {Rec(back), 0, d->cm.targetMask, 0});
        MarkSubresourcesStale(l, {Rec(back), 0, l->allGpus & ~d->cm.targetMask, 0});
        ASSERT_EQ(Present(back, 0, 0), S_OK);
        targets.push_back(d->cm.targetMask);
        // GPU 0 presents: its copy is current after every present.
        EXPECT_EQ(StaleGpus(Rec(back), 0) & 1, 0u) << frame;
        EXPECT_EQ(g_presents.back().hContext, d->cm.contexts[0]->hContext);
    }
    EXPECT_EQ(targets, (std::vector<uint32_t>{2, 1, 2, 1}));
    EXPECT_EQ(l->lastForm, uint32_t(kLinkedFormBlit));
    EXPECT_EQ(d->cm.currentIndex, 0u);

    // Blit to flip: one reset, through GPU 0's main context, GPU 0 alone
    // targeted afterwards with the counter at 1.
    const size_t calls = g_presents.size();
    ASSERT_EQ(Present(back, 0x2, 0), S_OK);
    ASSERT_EQ(g_presents.size(), calls + 1);
    EXPECT_EQ(g_presents.back().hContext, d->cm.contexts[0]->hContext);
    EXPECT_EQ(l->frameCounter, 1u);
    EXPECT_EQ(d->cm.targetMask, 1u);
    EXPECT_EQ(l->lastForm, uint32_t(kLinkedFormNone));
    // The next flip prepares the flip form: the extra context presents.
    ASSERT_EQ(Present(back, 0x2, 0), S_OK);
    EXPECT_EQ(l->lastForm, uint32_t(kLinkedFormFlip));
    EXPECT_EQ(g_presents.back().hContext, d->cm.presentContext);

    // A swap chain of eleven buffers is refused by the ring.
    std::vector<Resource10 *> chain;
    std::vector<int> made;
    for (int i = 0; i < 11; i++) {
        made.push_back(Texture(0x20 | 0x80));
        chain.push_back(static_cast<Resource10 *>(runtime_->ResourceHandle(made.back()).pDrvPrivate));
    }
    EXPECT_EQ(RegisterPresentRing(l, chain.data(), 11), E_INVALIDARG);
    EXPECT_EQ(l->ring == nullptr || l->ring->size == 0, true);
    // Ten fit: positions 0 .. 9 hold buffers 1 .. 9, 0.
    l->ringRefused = 0;
    ASSERT_EQ(RegisterPresentRing(l, chain.data(), 10), S_OK);
    ASSERT_NE(l->ring, nullptr);
    EXPECT_EQ(l->ring->size, 20u);
    EXPECT_EQ(l->ring->resource[0], Rec(made[1]));
    EXPECT_EQ(l->ring->resource[9], Rec(made[0]));
    // A flip of a buffer out of ring order resets the rotation on GPU 0.
    d->cm.targetMask = 2;
    l->frameCounter = 3;
    ASSERT_EQ(Present(made[5], 0x2, 0), S_OK);
    EXPECT_EQ(l->frameCounter, 1u);
    EXPECT_EQ(d->cm.targetMask, 1u);
    EXPECT_EQ(l->ring->size, 0u);
    for (int r : made)
        runtime_->DestroyResource(r);
    runtime_->DestroyResource(back);
    runtime_->DestroyDevice(device_);
}

// A block written while broadcast recording is on reaches each GPU's side
// context with its patches re-based to the copy, and the kernel takes the
// side contexts' batches.
TEST_F(LinkedDevice, RecordedBlocksReachEachSideContextWithRebasedPatches)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    HardwareDevice10 *hw = d->hw;
    ASSERT_NE(hw->internalBuffer.handle, 0u);
    // A stream-output base write: a header, then the address the kernel
    // patches with the internal buffer's.
    l->recording = 1;
    l->recordMask = l->allGpus;
    ASSERT_EQ(BeginCommands(hw, 8), S_OK);
    uint32_t *block = hw->cmdCursor;
    auto *record = reinterpret_cast<__SvcAllocation *>(uintptr_t(hw->internalBuffer.handle));
    *hw->cmdCursor++ = StateHeader(1, 11, 1);
    *hw->cmdCursor++ = hw->internalBuffer.gpuAddress;
    ASSERT_EQ(AddAllocationListEntry(30, &d->cm, block, record, 0, 1, 0, 1), S_OK);
    const uint32_t words[2] = {block[0], block[1]};
    ASSERT_EQ(EndCommands(hw), S_OK);
    l->recording = 0;
    EXPECT_EQ(l->sidePending, 3u);
    for (uint32_t g = 0; g < 2; g++) {
        __CmContext *side = l->side[g];
        ASSERT_GE(side->patchCount, 1u);
        const D3DDDI_PATCHLOCATIONLIST &p = side->patchList[side->patchCount - 1];
        const uint32_t *at = side->bufferStart + p.PatchOffset / 4;
        // The patch names the copied address word in the side buffer.
        ASSERT_EQ(at + 1, side->writePointer) << g;
        EXPECT_EQ(at[-1], words[0]) << g;
        EXPECT_EQ(at[0], words[1]) << g;
        EXPECT_EQ(p.DriverId, 30u);
        ASSERT_LT(p.AllocationIndex, side->allocationUsed);
        EXPECT_EQ(side->allocationList[p.AllocationIndex].hAllocation, record->backingHandle);
    }
    runtime_->Kernel().ClearBuffers();
    ASSERT_EQ(LinkedContextHandshake(l), S_OK);
    EXPECT_EQ(l->sidePending, 0u);
    uint32_t sides = 0;
    for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
        for (uint32_t g = 0; g < 2; g++)
            if (b.context == l->side[g]->hContext) {
                EXPECT_EQ(b.result, S_OK);
                sides |= 1u << g;
            }
    EXPECT_EQ(sides, 3u);
    EXPECT_EQ(runtime_->Kernel().Breaches(), std::vector<std::string>{});
    runtime_->DestroyDevice(device_);
}

// An occlusion query that ran on both GPUs answers the sum of their
// counts; a timestamp answers the current GPU's.
TEST_F(LinkedDevice, QueryResultsMergeOverTheGpusThatRanThem)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    Query10 q = {};
    q.id = kQuery10Occlusion;
    q.subCount = 1;
    q.sub = q.subQueries;
    d->cm.targetMask = 1;
    LinkedQueryBegin(d->hw, &q);
    d->cm.targetMask = 2;
    LinkedQueryEnd(d->hw, &q);
    EXPECT_EQ(q.linkedMask, 3u);
    EXPECT_EQ(q.sub[0].gpuMask, 3u);
    q.sub[0].results[0][0] = 100, q.sub[0].results[0][2] = 130;
    q.sub[0].results[1][0] = 7, q.sub[0].results[1][2] = 19;
    MergeLinkedQueryResults(d->hw, &q);
    EXPECT_EQ(q.sub[0].results[0][2] - q.sub[0].results[0][0], 42u);

    Query10 t = {};
    t.id = kQuery10TimeStamp;
    t.subCount = 1;
    t.sub = t.subQueries;
    t.linkedMask = 3;
    t.sub[0].results[1][2] = 555;
    MergeLinkedQueryResults(d->hw, &t);
    EXPECT_EQ(t.sub[0].results[0][2], 555u);
    d->cm.targetMask = 1;
    runtime_->DestroyDevice(device_);
}

// Draws on a linked pair: a per-GPU render target drawn on GPU 0 is stale
// on GPU 1; sampled by a draw on GPU 1 it is copied there from GPU 0 first
// (GPU 0 writes GPU 1's copy, and member 1's pixels equal member 0's), and
// the target that draw writes becomes stale on GPU 0.
class LinkedDraws : public LinkedDevice
{
  protected:
    void TearDown() override
    {
        for (auto it = releases_.rbegin(); it != releases_.rend(); ++it)
            (*it)();
        for (int r : made_)
            runtime_->DestroyResource(r);
        if (device_ >= 0)
            runtime_->DestroyDevice(device_);
        LinkedDevice::TearDown();
    }
    void *Block(size_t bytes) { return blocks_.emplace_back(bytes, uint8_t(0)).data(); }
    int Made(int r)
    {
        made_.push_back(r);
        return r;
    }
    D3D10DDI_HRENDERTARGETVIEW TargetView(int r)
    {
        D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
        rtv.hDrvResource = runtime_->ResourceHandle(r);
        rtv.Format = 87;
        rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        rtv.Tex2D = {0, 0, 1};
        void *view = Block(R().funcs.pfnCalcPrivateRenderTargetViewSize(H(), &rtv));
        uint32_t token = 0;
        R().funcs.pfnCreateRenderTargetView(H(), &rtv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyRenderTargetView(H(), {view}); });
        return {view};
    }
    D3D10DDI_HSHADERRESOURCEVIEW SampledView(int r)
    {
        D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
        srv.hDrvResource = runtime_->ResourceHandle(r);
        srv.Format = 87;
        srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        srv.Tex2D = {0, 0, 1, 1};
        void *view = Block(R().funcs.pfnCalcPrivateShaderResourceViewSize(H(), &srv));
        uint32_t token = 0;
        R().funcs.pfnCreateShaderResourceView(H(), &srv, {view}, {&token});
        releases_.push_back([this, view] { R().funcs.pfnDestroyShaderResourceView(H(), {view}); });
        return {view};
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
    void SetTarget(D3D10DDI_HRENDERTARGETVIEW view)
    {
        decltype(D3D10DDI_DEVICEFUNCS::pfnSetRenderTargets) form10 = nullptr;
        std::memcpy(&form10, &R().funcs.pfnSetRenderTargets, sizeof form10);
        const D3D10DDI_HRENDERTARGETVIEW views[1] = {view};
        form10(H(), views, 1, 0, {nullptr});
    }
    // The pass-through pipeline over one triangle covering the target.
    void BindPipeline()
    {
        auto &f = R().funcs;
        static const D3D10DDIARG_INPUT_ELEMENT_DESC elements[2] = {{0, 0, 2, 0, 0, 0}, {0, 16, 2, 0, 0, 1}};
        const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {elements, 2};
        void *layout = Block(f.pfnCalcPrivateElementLayoutSize(H(), &layoutArgs));
        uint32_t token = 0;
        f.pfnCreateElementLayout(H(), &layoutArgs, {layout}, {&token});
        releases_.push_back([this, layout] { R().funcs.pfnDestroyElementLayout(H(), {layout}); });
        f.pfnIaSetInputLayout(H(), {layout});
        f.pfnIaSetTopology(H(), D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
        f.pfnVsSetShader(H(), Shader(true, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_input v1.xyzw")(
                                                "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
                                                "mov o0.xyzw, v0.xyzw")("mov o1.xyzw, v1.xyzw")("ret")
                                                .end()));
        const float v[3][8] = {{-1, -1, 0.5f, 1, 0, 1, 0, 1}, {-1, 3, 0.5f, 1, 0, -1, 0, 1},
                               {3, -1, 0.5f, 1, 2, 1, 0, 1}};
        const D3D10DDI_MIPINFO mip = {sizeof v, 1, 1, sizeof v, 1, 1};
        const D3D10_DDIARG_SUBRESOURCE_UP initial = {v, sizeof v, 0};
        D3D11DDIARG_CREATERESOURCE a = {};
        a.pMipInfoList = &mip;
        a.pInitialDataUP = &initial;
        a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
        a.BindFlags = 0x01;
        a.SampleDesc = {1, 0};
        a.MipLevels = a.ArraySize = 1;
        const int vb = Made(runtime_->CreateResource(device_, a));
        const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(vb)};
        const UINT strides[1] = {32}, offsets[1] = {0};
        f.pfnIaSetVertexBuffers(H(), 0, 1, buffers, strides, offsets);
        const D3D10_DDI_VIEWPORT viewport = {0, 0, 16, 16, 0, 1};
        f.pfnSetViewports(H(), 1, 0, &viewport);
    }
    // A member's copy of a resource's first allocation (in local memory).
    std::vector<uint8_t> MemberCopy(CilResource *r, uint32_t member)
    {
        const auto *record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
        const simdxgk::Allocation *a = simdxgk::FindAllocation(record->allocationHandle);
        const std::vector<int> members = simdxgk::EngineAdapters(index_);
        if (!a || a->segmentId != 1 || member >= members.size())
            return {};
        simhw::Adapter *board = simdxgk::Hardware(members[member]);
        if (a->address + a->info.Size > board->VideoMemorySize())
            return {};
        const uint8_t *at = board->VideoMemory() + a->address;
        return std::vector<uint8_t>(at, at + a->info.Size);
    }
    // GPUs whose main contexts carried a copy into the target GPU's copy
    // (the peer reference kind of that GPU).
    uint32_t PeerCopiesInto(Device10 *d, uint32_t target)
    {
        uint32_t gpus = 0;
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
            for (const D3DDDI_PATCHLOCATIONLIST &p : b.patches)
                for (uint32_t g = 0; g < 2; g++)
                    if (b.context == d->cm.contexts[g]->hContext && p.DriverId == 0x60 + target)
                        gpus |= 1u << g;
        return gpus;
    }

    std::vector<int> made_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<std::function<void()>> releases_;
};

TEST_F(LinkedDraws, ATargetDrawnOnGpu0IsCopiedToGpu1BeforeGpu1SamplesIt)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    auto &f = R().funcs;
    const int first = Made(Texture(0x20 | 0x08)), second = Made(Texture(0x20 | 0x08));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(LinkedWord(Rec(first)) & kLinkedClassInstance, 0u);
    BindPipeline();
    f.pfnPsSetShader(H(), Shader(false, Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")(
                                            "mov o0.xyzw, v1.xyzw")("ret")
                                            .end()));
    SetTarget(TargetView(first));
    ASSERT_EQ(d->cm.targetMask, 1u);
    f.pfnDraw(H(), 3, 0);
    f.pfnFlush(H());
    ASSERT_TRUE(runtime_->Errors().empty());
    // Drawn on GPU 0: GPU 1's copy is stale.
    EXPECT_EQ(StaleGpus(Rec(first), 0), 2u);

    // The next frame on GPU 1 samples it into the second target.
    SetTarget(TargetView(second));
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {SampledView(first)};
    f.pfnPsSetShaderResources(H(), 0, 1, views);
    f.pfnPsSetShader(H(), Shader(false, Sm4Asm("ps_4_0")("dcl_sampler s0, mode_default")(
                                            "dcl_resource_texture2d (float,float,float,float) t0")(
                                            "dcl_input_ps linear v1.xy")("dcl_output o0.xyzw")(
                                            "sample o0.xyzw, v1.xyxx, t0.xyzw, s0")("ret")
                                            .end()));
    runtime_->Kernel().ClearBuffers();
    d->cm.targetMask = 2;
    f.pfnDraw(H(), 3, 0);
    f.pfnFlush(H());
    d->cm.targetMask = 1;
    ASSERT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(StaleGpus(Rec(first), 0), 0u);
    // GPU 0, whose copy is current, sent it into GPU 1's.
    EXPECT_EQ(PeerCopiesInto(d, 1), 1u);
    for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
        EXPECT_EQ(b.result, S_OK);
    // Member 1's pixels of the first target are member 0's.
    EXPECT_TRUE(WaitIdle());
    const std::vector<uint8_t> drawn = MemberCopy(Rec(first), 0);
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(std::count(drawn.begin(), drawn.end(), uint8_t(0)), std::ptrdiff_t(drawn.size()));
    EXPECT_EQ(MemberCopy(Rec(first), 1), drawn);
    // Drawn on GPU 1: GPU 0's copy of the second target is stale.
    EXPECT_EQ(StaleGpus(Rec(second), 0), 1u);
}

// A counter on a linked pair samples each GPU it begins on into that GPU's
// own area (the GPUs' engines write their counter values there), ends on
// the same GPUs whatever the target is then, and its answer adds them up.
TEST_F(LinkedDraws, CountersSampleEachGpuTheyRunOnAndAnswerOverAll)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    auto &f = R().funcs;
    const std::vector<int> members = simdxgk::EngineAdapters(index_);
    ASSERT_EQ(members.size(), 2u);
    simhw::CommandEngine *engines[2] = {simhw::CommandEngine::Of(*simdxgk::Hardware(members[0])),
                                        simhw::CommandEngine::Of(*simdxgk::Hardware(members[1]))};
    const D3D10DDIARG_CREATEQUERY args = {0x4000805F, 0}; // the second group's counters, group 65
    const struct {
        uint32_t mask, endMask;
        uint64_t want; // GPU 0 counts 30, GPU 1 400
    } cases[] = {{1, 1, 30}, {2, 2, 400}, {3, 3, 430}, {1, 2, 30}, {2, 3, 400}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " to " << c.endMask);
        void *q = Block(f.pfnCalcPrivateQuerySize(H(), &args));
        uint32_t token = 0;
        f.pfnCreateQuery(H(), &args, {q}, {&token});
        releases_.push_back([this, q] { R().funcs.pfnDestroyQuery(H(), {q}); });
        ASSERT_EQ(static_cast<const Query10 *>(q)->subCount, 2u);
        d->cm.targetMask = c.mask;
        f.pfnFlush(H());
        ASSERT_TRUE(WaitIdle());
        engines[0]->SetCounterValue(100);
        engines[1]->SetCounterValue(1000);
        f.pfnQueryBegin(H(), {q});
        f.pfnFlush(H());
        ASSERT_TRUE(WaitIdle());
        engines[0]->SetCounterValue(130);
        engines[1]->SetCounterValue(1400);
        d->cm.targetMask = c.endMask;
        f.pfnQueryEnd(H(), {q});
        f.pfnFlush(H());
        ASSERT_TRUE(WaitIdle());
        d->cm.targetMask = 1;
        uint64_t answer[64];
        std::fill(std::begin(answer), std::end(answer), ~0ull);
        ASSERT_EQ(runtime_->AwaitQuery(device_, {q}, answer, sizeof answer), S_OK);
        uint32_t sampled = 0;
        for (uint64_t v : answer) {
            EXPECT_TRUE(v == 0 || v == c.want) << v;
            sampled += v == c.want;
        }
        EXPECT_GT(sampled, 0u);
        for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
            EXPECT_EQ(b.result, S_OK);
        runtime_->Kernel().ClearBuffers();
    }
    engines[0]->SetCounterValue(0);
    engines[1]->SetCounterValue(0);
    EXPECT_TRUE(runtime_->Errors().empty());
}

// An update while GPU 1 alone is targeted writes GPU 1's copy and leaves
// GPU 0's stale; the refresh copies GPU 1's bytes into GPU 0's copy.
TEST_F(LinkedDraws, AnUpdateOnGpu1ReachesGpu0ByACopyBetweenTheMembers)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    ASSERT_NE(l, nullptr);
    const int t = Made(Texture(0x20 | 0x08));
    CilResource *r = Rec(t);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = uint8_t(i * 7 + 3);
    d->cm.targetMask = 2;
    R().funcs.pfnResourceUpdateSubresourceUP(H(), runtime_->ResourceHandle(t), 0, nullptr, pixels.data(), 64, 0);
    R().funcs.pfnFlush(H());
    d->cm.targetMask = 1;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(StaleGpus(r, 0), 1u);
    const std::vector<uint8_t> written = MemberCopy(r, 1);
    ASSERT_FALSE(written.empty());
    EXPECT_NE(MemberCopy(r, 0), written);
    RefreshSubresourcesOnGpus(l, {r, 0, 1, 0});
    R().funcs.pfnFlush(H());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(StaleGpus(r, 0), 0u);
    EXPECT_EQ(MemberCopy(r, 0), written);
    EXPECT_EQ(d->cm.targetMask, 1u);

    // A resource made with contents has them on both GPUs.
    const int made = Made(Texture(0x20 | 0x08, 1, 1, pixels.data()));
    R().funcs.pfnFlush(H());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(StaleGpus(Rec(made), 0), 0u);
    EXPECT_EQ(MemberCopy(Rec(made), 1), MemberCopy(Rec(made), 0));
    EXPECT_EQ(MemberCopy(Rec(made), 1), written);
}

class LinkedConstantBuffers : public LinkedDraws, public ::testing::WithParamInterface<UINT>
{
};

// A constant buffer written while GPU 0 is targeted goes up through GPU 0's
// commands alone (stale on GPU 1); the first draw on GPU 1 that reads it
// uploads its shadow again there, and then it is current on both. The
// buffer holds 256 bytes or 16 (less than the page of the constant file
// the vertex stage reads: its memory holds the whole page, so the kernel
// accepts the draws).
TEST_P(LinkedConstantBuffers, AConstantBufferWrittenForGpu0IsUploadedAgainForGpu1)
{
    const UINT bytes = GetParam();
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    auto &f = R().funcs;
    const int target = Made(Texture(0x20 | 0x08));
    BindPipeline();
    f.pfnVsSetShader(H(), Shader(true, Sm4Asm("vs_4_0")("dcl_constantbuffer cb0[1], immediateIndexed")(
                                           "dcl_input v0.xyzw")("dcl_input v1.xyzw")(
                                           "dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
                                           "add o0.xyzw, v0.xyzw, cb0[0].xyzw")("mov o1.xyzw, v1.xyzw")("ret")
                                           .end()));
    f.pfnPsSetShader(H(), Shader(false, Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")(
                                            "mov o0.xyzw, v1.xyzw")("ret")
                                            .end()));
    SetTarget(TargetView(target));
    const D3D10DDI_MIPINFO mip = {bytes, 1, 1, bytes, 1, 1};
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = &mip;
    a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
    a.Usage = 2;    // dynamic
    a.MapFlags = 2; // write
    a.BindFlags = 0x04;
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    const int cb = Made(runtime_->CreateResource(device_, a));
    ASSERT_GE(cb, 0);
    CilResource *r = Rec(cb);
    ASSERT_NE(ResourceBody(r)->shadow, nullptr);
    const D3D10DDI_HRESOURCE buffers[1] = {runtime_->ResourceHandle(cb)};
    f.pfnVsSetConstantBuffers(H(), 0, 1, buffers);
    const uint32_t values[4] = {0x13572468, 0x2468ACE0, 0, 0};
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    f.pfnResourceMap(H(), runtime_->ResourceHandle(cb), 0, D3D10_DDI_MAP_WRITE_DISCARD, 0, &m);
    ASSERT_NE(m.pData, nullptr);
    std::memcpy(m.pData, values, sizeof values);
    f.pfnResourceUnmap(H(), runtime_->ResourceHandle(cb), 0);
    EXPECT_EQ(StaleGpus(r, 0), 2u);
    // Drawn on GPU 0: still stale on GPU 1.
    f.pfnDraw(H(), 3, 0);
    f.pfnFlush(H());
    EXPECT_EQ(StaleGpus(r, 0), 2u);
    runtime_->Kernel().ClearBuffers();
    d->cm.targetMask = 2;
    f.pfnDraw(H(), 3, 0);
    f.pfnFlush(H());
    d->cm.targetMask = 1;
    ASSERT_TRUE(runtime_->Errors().empty());
    EXPECT_EQ(StaleGpus(r, 0), 0u);
    for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers())
        EXPECT_EQ(b.result, S_OK);
    // A later draw on GPU 0 needs nothing more.
    f.pfnDraw(H(), 3, 0);
    EXPECT_EQ(StaleGpus(r, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LinkedConstantBuffers, ::testing::Values(256u, 16u));

// A scratch buffer that grows while one GPU is targeted: the old one is
// kept for the other GPU until the synchronisation point after the next
// present, which frees it and writes the new one's binds and size code to
// both GPUs.
TEST_F(LinkedDraws, AGrownScratchBufferReachesBothGpusAtTheSyncPoint)
{
    Device10 *d = Created();
    ASSERT_NE(d, nullptr);
    LinkedGpuRecord *l = Record(d);
    HardwareDevice10 *hw = d->hw;
    auto &f = R().funcs;
    const int target = Made(Texture(0x20 | 0x80));
    BindPipeline();
    f.pfnPsSetShader(H(), Shader(false, Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_output o0.xyzw")(
                                            "mov o0.xyzw, v1.xyzw")("ret")
                                            .end()));
    SetTarget(TargetView(target));
    const auto drawWithScratch = [&](uint32_t bytes) {
        hw->draw->largestScratch = bytes;
        hw->dirtyMarks.groupD |= kMarkDScratch;
        f.pfnDraw(H(), 3, 0);
        f.pfnFlush(H());
    };
    drawWithScratch(2048);
    ASSERT_NE(hw->draw->scratch.allocation.handle, 0u);
    EXPECT_EQ(l->savedScratch, nullptr);
    drawWithScratch(8192);
    ASSERT_NE(l->savedScratch, nullptr);
    EXPECT_EQ(l->stateFlags & kLinkedScratchPending, kLinkedScratchPending);
    EXPECT_NE(l->savedScratch->handle, hw->draw->scratch.allocation.handle);
    const size_t allocations = simd3dkmt::LiveAllocationCount();

    runtime_->Kernel().ClearBuffers();
    ASSERT_EQ(Present(target, 0, 0), S_OK);
    EXPECT_EQ(l->savedScratch, nullptr);
    EXPECT_EQ(l->stateFlags & kLinkedScratchPending, 0u);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations - 1);
    f.pfnFlush(H());
    d->cm.targetMask = 1;
    // Chip 14, 8192 bytes a thread: code 1.
    uint32_t reached = 0;
    for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers()) {
        EXPECT_EQ(b.result, S_OK);
        for (size_t i = 0; i + 2 < b.command.size(); i++)
            if (b.command[i] == 0x25002B89 && b.command[i + 1] == 0x10000000 && b.command[i + 2] == 0xF0000000)
                for (uint32_t g = 0; g < 2; g++) {
                    const HANDLE c = d->cm.contexts[g]->hContext;
                    if (b.context == c || std::find(b.broadcast.begin(), b.broadcast.end(), c) != b.broadcast.end())
                        reached |= 1u << g;
                }
    }
    EXPECT_EQ(reached, 3u);
}

TEST(LinkedScratch, SizeCodesFollowTheChipAndThePerThreadBytes)
{
    struct Case {
        uint32_t chip, bytes, code;
    };
    const Case cases[] = {
        {16, 0, 8},     {16, 64, 8},     {16, 256, 8},  {16, 320, 9},   {16, 2048, 15},
        {16, 2111, 15}, {16, 2112, 0},   {16, 8192, 1}, {14, 0, 0},     {14, 2048, 0},
        {14, 4096, 0},  {14, 4160, 1},   {14, 8192, 1}, {14, 16384, 2}, {13, 65536, 4},
        {13, 1u << 20, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkedScratchSizeCode(c.chip, c.bytes), c.code) << c.chip << " " << c.bytes;
}

} // namespace
