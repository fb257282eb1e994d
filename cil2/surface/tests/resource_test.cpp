// Resource creation and destruction through the memory manager, the
// runtime and the kernel driver: the allocations the runtime was asked for
// (their private data as the kernel driver received it, logged by a
// wrapper of the runtime's callbacks), where the kernel driver placed them,
// the records filled from them, the order they are released in, and that
// nothing stays live afterwards.
#include <algorithm>

#include "pass/pass.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "surface/tests/resource_fixture.h"
#include "upload/upload.h"

namespace
{

// ---- Creation ------------------------------------------------------------------

TEST_F(ResourceTest, ATextureIsPlacedByTheKernelDriver)
{
    struct Case {
        const char *name;
        uint32_t hints, state, format, argFlags, choice;
    };
    const Case cases[] = {
        {"dynamic lockable: linear", kResHintDynamic, 0, kFmtA8R8G8B8, 0, kResLayoutLinear},
        {"not lockable: tiled", kResHintDynamic, kResStateNotLockable, kFmtA8R8G8B8, 0, kResLayoutTiled},
        {"asked linear", 0, 0, kFmtA8R8G8B8, kResArgLinear, kResLayoutLinear},
        {"asked tiled", kResHintDynamic, 0, kFmtA8R8G8B8, kResArgTiled, kResLayoutTiled},
        // Block-compressed rows are block rows on both sides.
        {"DXT1 asked linear: tiled", 0, 0, kFmtDxt1, kResArgLinear, kResLayoutTiled},
        {"DXT1 kept linear", kResHintKeepLinear, 0, kFmtDxt1, kResArgLinear, kResLayoutLinear},
        {"DXT5 tiled", 0, kResStateNotLockable, kFmtDxt5, 0, kResLayoutTiled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        Header h = Texture(256, 128, c.format);
        h.hints = c.hints, h.state = c.state;
        Made *m = Create(h, c.argFlags);
        ASSERT_NE(m, nullptr);
        CilResource *r = m->r;
        EXPECT_EQ(r->layout & (kResLayoutLinear | kResLayoutTiled), c.choice);
        ASSERT_EQ(Kinds(), (std::vector<uint32_t>{kResAllocTexture}));
        EXPECT_EQ(calls_[0].callData.size(), 8u) << "not shared";
        CilAllocRecord &first = r->allocRecords[0];
        const simdxgk::Allocation *placed = Placed(first);
        ASSERT_NE(placed, nullptr);
        EXPECT_NE(placed->segmentId, 0u);
        EXPECT_EQ(first.size, calls_[0].data[0].size);
        EXPECT_EQ(first.deviceEntryCount, 1u);
        ASSERT_NE(first.deviceEntries, nullptr);
        EXPECT_EQ(first.deviceEntries[0].slot, 255);
        EXPECT_EQ(first.deviceEntries[0].serial, uint32_t(-2));
        EXPECT_EQ(r->allocationCount, 1u);
        EXPECT_EQ(calls_[0].data[0].layoutWord, 1u) << "one main allocation";
        // A single tiled 32-bit surface outside the aperture is mapped directly.
        const bool direct = c.choice == kResLayoutTiled && c.format == kFmtA8R8G8B8 &&
                            first.segmentsRead != 2;
        EXPECT_EQ((r->state & kResStateDirectMap) != 0, direct);
        DestroyAll();
    }
}

TEST_F(ResourceTest, AMultisampledTargetGetsACompanionOfFourSamples)
{
    device_.options.QxGDW_D3D_MultiSampleCount = 4;
    device_.options.QxGDW_DAutoClear = 0;
    device_.options.QxGDW_MsaaSsfOptimization = 0;
    Header h = Target(640, 480);
    h.layout = kResLayoutMultisample;
    h.sampleCount = 4;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    CilResource *companion = m->r->colorSide->msaaCompanion;
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(companion->width, 1280u);
    EXPECT_EQ(companion->height, 960u);
    EXPECT_TRUE(companion->layout & kResLayoutMsaaCompanion);
    EXPECT_FALSE(companion->layout & kResLayoutMultisample);
    ASSERT_EQ(Kinds(), (std::vector<uint32_t>{kResAllocRenderTarget, kResAllocRenderTarget + 1}));
    EXPECT_EQ(calls_[0].data[1].width, 1280u);
    EXPECT_EQ(calls_[0].data[0].layoutWord, 1u | kLayoutWordColorCompanion);
    EXPECT_NE(companion->allocRecords[0].handle, 0u);
    EXPECT_NE(Placed(companion->allocRecords[0]), nullptr);
    DestroyAll();

    // With compression data and fast-clear tags: the companion's data and
    // tags (the target's own samples live in the companion, so it has no
    // fast-clear tags of its own).
    calls_.clear();
    device_.options.QxGDW_DAutoClear = 1;
    device_.options.QxGDW_MsaaSsfOptimization = 1;
    Made *t = Create(h);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{kResAllocRenderTarget, kResAllocRenderTarget + 1,
                                              kResAllocCompression, kResAllocTags}));
    EXPECT_EQ(calls_[0].data[0].layoutWord,
              1u | kLayoutWordColorCompanion | kLayoutWordCompression | kLayoutWordCompanionTags);
    for (CilAllocRecord *record : t->Records())
        EXPECT_NE(Placed(*record), nullptr);
}

TEST_F(ResourceTest, ADepthBufferWithStencilCreatesItsPartsInOrder)
{
    device_.options.QxGDW_ZAutoClear = 1;
    device_.options.QxGDW_SAutoClear = 1;
    Made *m = Create(Depth(512, 256));
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_EQ(calls_.size(), 1u) << "one creation call";
    // Its own, the hierarchical depth buffer, the depth tags, the stencil
    // plane and the stencil tags.
    // The hierarchical depth buffer keeps the stencil bit of the header, so
    // its kind is the stencil plane's.
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{kResAllocDepth, kResAllocStencil, kResAllocTags, kResAllocStencil,
                                              kResAllocTags}));
    ASSERT_EQ(calls_[0].data.size(), 5u);
    EXPECT_EQ(calls_[0].data[0].formatCode, kFmtD24S8);
    EXPECT_EQ(calls_[0].data[1].formatCode, kFmtR8G8B8A8Typeless);
    EXPECT_EQ(calls_[0].data[3].formatCode, kFmtStencilPlane);
    EXPECT_EQ(calls_[0].data[0].layoutWord,
              1u | kLayoutWordHiz | kLayoutWordDepthTags | kLayoutWordStencil | kLayoutWordStencilTags);
    CilResource *plane = r->depthSide->stencilCompanion;
    EXPECT_EQ(plane->usage & (kResUsageDepth | kResUsageStencil), kResUsageStencil);
    EXPECT_EQ(plane->runtimeHandle, nullptr);
    EXPECT_TRUE(r->depthSide->hizCompanion->layout & kResLayoutHiz);
    for (CilAllocRecord *record : m->Records())
        EXPECT_NE(Placed(*record), nullptr);
    EXPECT_EQ(r->allocationCount, 5u);
}

TEST_F(ResourceTest, ASharedResourceCarriesItsHeader)
{
    Header h = Texture(64, 64, kFmtA8R8G8B8);
    h.state = kResStateShared;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(calls_[0].callData.size(), 144u);
    uint32_t words[2];
    std::memcpy(words, calls_[0].callData.data(), 8);
    EXPECT_EQ(words[0], kCilResourcePrivateMagic);
    EXPECT_EQ(words[1], 0u);
    // The header as it stood when the allocations were asked for.
    CilResource header{};
    std::memcpy(&header, m->r, kResHeaderBytes);
    header.state &= ~kResStateDirectMap;
    EXPECT_EQ(std::memcmp(calls_[0].callData.data() + 8, &header, kResHeaderBytes), 0);
}

TEST_F(ResourceTest, SideAndSeparateAllocations)
{
    // Four independent surfaces: four allocations in one call.
    Header h = Texture(64, 64, kFmtA8R8G8B8);
    h.usage |= kResUsageIndependent, h.arraySize = h.subresourceCount = 4;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].data.size(), 4u);
    EXPECT_EQ(calls_[0].data[0].layoutWord, 4u);
    EXPECT_EQ(m->r->allocRecordCount, 4u);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_NE(Placed(m->r->allocRecords[i]), nullptr);

    // A buffer with the auxiliary allocation.
    calls_.clear();
    Header aux = Buffer(4096, kResUsageAuxBuffer);
    Made *a = Create(aux);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Kinds(), (std::vector<uint32_t>{kResAllocAuxBuffer, kResAllocAux}));
    EXPECT_EQ(calls_[0].data[1].size, 8128u);
    EXPECT_EQ(calls_[0].data[0].layoutWord, 1u | kLayoutWordAux);

    // Chip 14: a texture buffer above 128 KB whose size / 16 is not a power
    // of two takes whole 256-KB steps.
    calls_.clear();
    Header t = Buffer(0x30000, kResUsageVertexBuffer);
    t.usage |= kResUsageTexture;
    Made *b = Create(t);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->r->allocRecords[0].size, 0x40000u);
}

TEST_F(ResourceTest, SystemMemorySurfacesAreWrapped)
{
    // Two surfaces in the caller's memory, not page-aligned.
    std::vector<uint8_t> memory(3 * 4096 + 8192);
    uint8_t *base = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096) + 100;
    Header h = Texture(40, 20, kFmtA8R8G8B8);
    h.layout = kResLayoutSystemMemory, h.placement = kCilPlaceSystem, h.mipCount = 2, h.subresourceCount = 2;
    std::vector<CilSurfaceEntry> list = {{40, 20, 1, base, 160, 0}, {20, 10, 1, base + 160 * 20, 80, 0}};
    Made *m = Create(h, 0, list.data());
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_EQ(calls_.size(), 1u);
    ASSERT_EQ(calls_[0].data.size(), 2u);
    // The rows and their distance from the page, rounded up to pages.
    EXPECT_EQ(calls_[0].data[0].size, 4096u);
    EXPECT_EQ(calls_[0].data[0].alignment, 4096u);
    EXPECT_EQ(calls_[0].data[0].pitch, 160u);
    EXPECT_EQ(calls_[0].data[0].readSegmentSet, 2u);
    EXPECT_EQ(calls_[0].data[0].allocationFlags & 0x15u, 0x15u);
    EXPECT_EQ(calls_[0].data[1].size, 8192u) << "3,300 bytes from the page start";
    EXPECT_EQ(r->subresources[0].slices[0].offset, 100u);
    EXPECT_EQ(r->subresources[1].slices[0].offset, 3300u);
    EXPECT_EQ((r->subresources[1].stateWord & kSubStateAllocMask) >> kSubStateAllocShift, 1u);
    EXPECT_EQ(r->subresources[0].slicePitch, 160u * 20) << "corrected to the rows";
    EXPECT_EQ(r->subresources[1].slices[0].cpuAddress, base + 3200);
    EXPECT_NE(r->allocRecords[1].handle, 0u);
    DestroyAll();
    EXPECT_EQ(deallocations_, 2u) << "each wrapper by handle";

    // An 8-bit surface is not wrapped: destroying it never reaches the
    // memory manager.
    calls_.clear();
    deallocations_ = 0;
    Header p = Texture(40, 20, kFmtL8);
    p.layout = kResLayoutSystemMemory, p.placement = kCilPlaceSystem;
    Made *q = Create(p, 0, list.data());
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(q->r->allocRecords[0].handle, 0u);
    DestroyAll();
    EXPECT_EQ(deallocations_, 0u);
}

TEST_F(ResourceTest, OpeningASharedResourceCreatesNothing)
{
    device_.options.QxGDW_ZAutoClear = 1;
    Header h = Depth(128, 128);
    h.usage = kResUsageDepth, h.format = kFmtD16Unorm, h.state = kResStateShared | kResStateNotLockable;
    Made *creator = Create(h);
    ASSERT_NE(creator, nullptr);
    std::vector<CilAllocRecord *> made = creator->Records();
    ASSERT_EQ(made.size(), 3u) << "depth, hierarchical depth, tags";
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    calls_.clear();

    std::vector<CilOpenAllocation> open = OpenInfo(made);
    Made *opener = Open(h, open);
    ASSERT_NE(opener, nullptr);
    EXPECT_TRUE(calls_.empty()) << "nothing created";
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
    std::vector<CilAllocRecord *> opened = opener->Records();
    ASSERT_EQ(opened.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(Svc(*opened[i])->allocationHandle, Svc(*made[i])->allocationHandle);
        EXPECT_EQ(opened[i]->size, made[i]->size);
    }
    EXPECT_TRUE(opener->r->layout & kResLayoutOpened);
    // The opener goes first; the creator's allocations stay until it goes.
    Destroy(opener);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
}

TEST_F(ResourceTest, AnOpenedResourceWithoutARuntimeResourceLeavesNothing)
{
    Header h = Texture(64, 64, 87);
    h.state = kResStateShared;
    Made *creator = Create(h);
    ASSERT_NE(creator, nullptr);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    std::vector<CilOpenAllocation> open = OpenInfo(creator->Records());
    openWithoutRuntimeResource_ = true;
    Made *opener = Open(h, open);
    openWithoutRuntimeResource_ = false;
    ASSERT_NE(opener, nullptr);
    ASSERT_EQ(opener->r->runtimeHandle, nullptr);
    EXPECT_EQ(Destroy(opener), S_OK);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "the opener's records are gone";
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live) << "the creator's allocations stay";
    EXPECT_NE(Read(&creator->r->allocRecords[0]).size(), 0u);
}

// A linked pair: a Direct3D 10 device in multi-GPU mode keeps its targets
// in local memory on both GPUs; instanced where each GPU draws its own,
// mirrored where both hold one copy.
class LinkedResourceTest : public ResourceTest
{
  protected:
    LinkedResourceTest()
    {
        links_ = 2;
        deviceGpus_ = 2;
        deviceClient_ = kCilClientD3D10;
    }
};

TEST_F(LinkedResourceTest, TargetsAreKeptOnBothGpus)
{
    ASSERT_EQ(device_.gpuCount, 2u);
    device_.multiGpuMode = 1;
    Made *target = Create(Target(64, 64));
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->r->hints & kResHintMirrored);
    EXPECT_EQ(target->r->placement, uint32_t(kCilPlaceLocal));
    ASSERT_FALSE(calls_.empty());
    EXPECT_TRUE(calls_.back().data[0].allocationFlags & CIL_ALLOC_FLAG_LINK_INSTANCED);
    const simdxgk::Allocation *placed = Placed(target->r->allocRecords[0]);
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(placed->info.Flags.Value & CIL_ALLOC_FLAG_LINK_INSTANCED) << "the kernel driver passes it on";

    Made *texture = Create(Texture(64, 64, kFmtA8R8G8B8));
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->r->hints & kResHintMirrored) << "a texture is not a target";
    EXPECT_TRUE(calls_.back().data[0].allocationFlags & CIL_ALLOC_FLAG_LINK_MIRRORED);
    // Without multi-GPU mode a target is left where the device puts it.
    device_.multiGpuMode = 0;
    Made *plain = Create(Target(64, 64));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->r->hints & kResHintMirrored);
}

TEST_F(ResourceTest, RefusedDescriptionsCreateNothing)
{
    device_.options.QxGDW_ZAutoClear = 1;
    Header h = Depth(128, 128);
    h.usage = kResUsageDepth, h.format = kFmtD16Unorm, h.state = kResStateShared | kResStateNotLockable;
    Made *creator = Create(h);
    ASSERT_NE(creator, nullptr);
    const std::vector<CilAllocRecord *> made = creator->Records();
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    calls_.clear();
    struct Bad {
        const char *name;
        uint32_t entry, size, sizeWord;
    };
    const Bad cases[] = {
        {"short private data", 1, 100, 0},
        {"long private data", 2, 200, 0},
        {"size word below the layout's", 1, 152, 64},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.name);
        std::vector<CilOpenAllocation> open = OpenInfo(made);
        std::vector<uint8_t> data(bad.size + 8, 0);
        std::memcpy(data.data(), open[bad.entry].privateData, std::min<uint32_t>(bad.size, 152));
        if (bad.sizeWord) {
            auto *d = reinterpret_cast<__CilAllocPrivateData *>(data.data());
            d->size = bad.sizeWord;
        }
        open[bad.entry].privateData = data.data();
        open[bad.entry].privateDataSize = bad.size;
        EXPECT_EQ(Open(h, open, E_INVALIDARG), nullptr);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
    }
    // A surface list with an entry without memory.
    Header s = Texture(16, 16, kFmtA8R8G8B8);
    s.layout = kResLayoutSystemMemory, s.placement = kCilPlaceSystem, s.mipCount = 2, s.subresourceCount = 2;
    uint32_t memory[256];
    std::vector<CilSurfaceEntry> list = {{16, 16, 1, memory, 64, 0}, {8, 8, 1, nullptr, 32, 0}};
    EXPECT_EQ(Create(s, 0, list.data(), E_INVALIDARG), nullptr);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ResourceTest, AFaultAnywhereInCreationLeaksNothing)
{
    device_.options.QxGDW_ZAutoClear = 1;
    device_.options.QxGDW_SAutoClear = 1;
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    bool created = false;
    for (uint32_t after = 0; !created && after < 64; after++) {
        SCOPED_TRACE(after);
        simwin32::FailHeapAllocations(after, 1);
        Made *m = Create(Depth(64, 64), 0, nullptr, kAnyResult);
        simwin32::FailHeapAllocations(0, 0);
        created = m->result == S_OK;
        if (!created) {
            EXPECT_TRUE(m->Records().empty());
            Forget(m);
            EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
            EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
        }
    }
    EXPECT_TRUE(created);
    DestroyAll();
    // The runtime refuses the creation call.
    failAllocate_ = true;
    Made *m = Create(Depth(64, 64), 0, nullptr, kAnyResult);
    failAllocate_ = false;
    EXPECT_TRUE(FAILED(m->result));
    EXPECT_TRUE(m->Records().empty());
    EXPECT_EQ(resDestroy(&device_, m->r), S_OK) << "destroying what failed is harmless";
    Forget(m);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
}

TEST_F(ResourceTest, APlaceholderTexture)
{
    CilResource *r = resCreatePlaceholder(&device_);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 16u);
    EXPECT_EQ(r->format, kFmtPlaceholder128);
    CilAllocRecord *list[kResMaxAllocations];
    ASSERT_EQ(resListAllocations(r, list), 1u);
    EXPECT_EQ(list[0]->allocKind, kResAllocTexture);
    EXPECT_NE(Placed(r->allocRecords[0]), nullptr);
    EXPECT_EQ(resDestroyAndFree(&device_, r), S_OK);
}

TEST_F(ResourceTest, AnUploadIntoAnUnlockableSurfaceGivesItASlotFirst)
{
    Header h = Texture(128, 128, kFmtA8R8G8B8);
    h.state = kResStateNotLockable;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    CilAllocRecord &record = m->r->allocRecords[0];
    ASSERT_EQ(cilDeviceEntry(&record, device_.serial), nullptr) << "no slot before";
    std::vector<uint8_t> bytes(512, 0x5A);
    CilUploadRequest upload = {};
    upload.destination = &record;
    upload.cpuSource = bytes.data();
    upload.size = uint32_t(bytes.size());
    ASSERT_EQ(cilUploadInline(&device_, nullptr, &upload), S_OK);
    const CilDeviceEntry *entry = cilDeviceEntry(&record, device_.serial);
    ASSERT_NE(entry, nullptr);
    EXPECT_LT(entry->slot, 64u);
    EXPECT_TRUE(device_.slotWriteMask >> entry->slot & 1) << "written";
    Submit();
}

// ---- Destruction ------------------------------------------------------------------

TEST_F(ResourceTest, ADepthBufferIsReleasedInItsOrder)
{
    device_.options.QxGDW_ZAutoClear = 1;
    device_.options.QxGDW_SAutoClear = 1;
    Made *m = Create(Depth(512, 256));
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    r->subresources[0].stateWord |= kSubStateFastClear;
    CilDepthSide *depth = r->depthSide;
    CilResource *plane = depth->stencilCompanion;
    const std::vector<uint32_t> expected = {
        Handle(r->allocRecords[0]), Handle(depth->tagRecord->record), Handle(plane->allocRecords[0]),
        Handle(plane->depthSide->tagRecord->record), Handle(depth->hizCompanion->allocRecords[0])};
    freed_.clear();
    EXPECT_EQ(Destroy(m), S_OK);
    EXPECT_EQ(freed_, expected);
}

TEST_F(ResourceTest, DestructionReleasesWhatTheResourceHolds)
{
    // A multisampled target in two of the front end's entries, with a
    // staging copy that has its own.
    device_.options.QxGDW_D3D_MultiSampleCount = 4;
    Header h = Target(64, 64);
    h.layout = kResLayoutMultisample, h.sampleCount = 4;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    void *entry[2] = {nullptr, r}, *other[2] = {nullptr, &device_};
    device_.msaaTargetEntries[1] = entry, device_.msaaTargetEntries[4] = entry;
    device_.msaaTargetEntries[5] = other;
    device_.msaaTargetValid = 0x32;
    CilResource *staging = resCreatePlaceholder(&device_);
    ASSERT_NE(staging, nullptr);
    staging->stagingCopy = resCreatePlaceholder(&device_);
    ASSERT_NE(staging->stagingCopy, nullptr);
    r->stagingCopy = staging;
    ASSERT_EQ(osAllocMem(64, 0, &r->spareBlock), kOsOk);
    EXPECT_EQ(Destroy(m, /*forget=*/false), S_OK);
    EXPECT_EQ(device_.msaaTargetValid, 0x20);
    EXPECT_EQ(device_.msaaTargetEntries[1], nullptr);
    EXPECT_EQ(device_.msaaTargetEntries[5], other);
    EXPECT_EQ(r->stagingCopy, nullptr);
    EXPECT_TRUE(m->Records().empty());
    // A second destroy touches nothing.
    const size_t freed = freed_.size();
    EXPECT_EQ(resDestroy(&device_, r), S_OK);
    EXPECT_EQ(freed_.size(), freed);
    Forget(m);
}

TEST_F(ResourceTest, AResourceOfTheRuntimeGoesByResource)
{
    Header h = Texture(64, 64, kFmtA8R8G8B8);
    Made *m = Create(h, 0, nullptr, S_OK, /*runtimeResource=*/true);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(calls_[0].byResource);
    deallocations_ = 0;
    EXPECT_EQ(Destroy(m), S_OK);
    EXPECT_EQ(byResource_, 1u);
    // A render target's allocations go without the resource handle, and by
    // handle when the resource goes.
    Made *t = Create(Target(64, 64), 0, nullptr, S_OK, true);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(calls_.back().byResource);
    EXPECT_EQ(Destroy(t), S_OK);
}

} // namespace

// ---- Storage reallocation -----------------------------------------------------------

namespace
{

TEST_F(ResourceTest, ReallocationMovesEveryAllocationWithItsContents)
{
    device_.options.QxGDW_ZAutoClear = 1;
    device_.options.QxGDW_SAutoClear = 1;
    Made *m = Create(Depth(256, 128));
    ASSERT_NE(m, nullptr);
    // The initial clear draws the hierarchical depth buffer: let it land
    // before the contents are written.
    Submit();
    std::vector<CilAllocRecord *> records = m->Records();
    ASSERT_EQ(records.size(), 5u);
    std::vector<std::vector<uint8_t>> contents;
    std::vector<uint32_t> before;
    for (size_t i = 0; i < records.size(); i++) {
        contents.push_back(Fill(records[i], uint8_t(0x10 * i + 3)));
        before.push_back(Handle(*records[i]));
    }
    calls_.clear();
    freed_.clear();
    ASSERT_EQ(resReallocateStorage(&device_, m->r), S_OK);
    ASSERT_EQ(calls_.size(), 1u) << "one creation call";
    EXPECT_EQ(calls_[0].data.size(), 5u);
    EXPECT_EQ(m->Records(), records) << "the records stay";
    ASSERT_TRUE(WaitIdle());
    for (size_t i = 0; i < records.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NE(Handle(*records[i]), before[i]);
        EXPECT_TRUE(records[i]->allocFlags & CIL_ALLOC_FLAG_KEEP_VISIBLE);
        EXPECT_EQ(Read(records[i]), contents[i]);
    }
    std::vector<uint32_t> freed = freed_;
    std::sort(freed.begin(), freed.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(freed, before) << "the old allocations are gone";
}

TEST_F(ResourceTest, AReallocatedTargetKeepsItsSlot)
{
    Made *m = Create(Target(128, 64));
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = kResReferenceDwords;
    space.writePointer = &at;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    uint32_t *start = at;
    ASSERT_EQ(resReferenceAllocation(&device_, r, 0, 1, &at), S_OK);
    cmCommit(&head_, 0, uint32_t(at - start));
    Submit();
    const CilDeviceEntry *entry = cilDeviceEntry(&r->allocRecords[0], device_.serial);
    ASSERT_NE(entry, nullptr);
    const uint32_t slot = entry->slot;
    ASSERT_LT(slot, 64u);
    const uint32_t register0 = 0x800 + 16 * slot;
    const uint32_t oldAddress = uint32_t(Placed(r->allocRecords[0])->address);
    EXPECT_EQ(engine_->EngineRegister(register0) & ~0x3FFFu, oldAddress & ~0x3FFFu);

    ASSERT_EQ(resReallocateStorage(&device_, r), S_OK);
    Submit();
    EXPECT_EQ(cilDeviceEntry(&r->allocRecords[0], device_.serial)->slot, slot);
    EXPECT_EQ(cilSlotTable(&device_)[slot], &r->allocRecords[0]);
    const uint32_t newAddress = uint32_t(Placed(r->allocRecords[0])->address);
    EXPECT_NE(newAddress, oldAddress);
    EXPECT_EQ(engine_->EngineRegister(register0) & ~0x3FFFu, newAddress & ~0x3FFFu);
}

TEST_F(ResourceTest, AMultisampledTargetMovesWithItsCompanion)
{
    device_.options.QxGDW_D3D_MultiSampleCount = 4;
    Header h = Target(64, 64);
    h.layout = kResLayoutMultisample, h.sampleCount = 4;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    const std::vector<CilAllocRecord *> records = m->Records();
    ASSERT_GE(records.size(), 2u);
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = kResReferenceDwords;
    space.writePointer = &at;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    uint32_t *start = at;
    ASSERT_EQ(resReferenceAllocation(&device_, m->r, 0, 1, &at), S_OK);
    cmCommit(&head_, 0, uint32_t(at - start));
    Submit();
    const uint32_t live = simd3dkmt::LiveAllocationCount();
    ASSERT_EQ(resReallocateStorage(&device_, m->r), S_OK);
    Submit();
    EXPECT_EQ(m->Records(), records);
    for (CilAllocRecord *record : records)
        EXPECT_NE(Placed(*record), nullptr);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
}

} // namespace

// ---- Fast-clear expansion -----------------------------------------------------------

namespace
{

class ExpansionTest : public ResourceTest
{
  protected:
    uint32_t Reg(uint32_t address) const { return engine_->EngineRegister(address); }
    uint32_t Written() const
    {
        const __CmContext *c = cmCurrentContext(const_cast<__CmDevice *>(&head_));
        return uint32_t(c->writePointer - c->bufferStart);
    }
    // A fast-cleared target: level 0 compressed, slice 0 cleared, not written.
    CilResource *ClearedTarget(uint32_t width, uint32_t height)
    {
        Made *m = Create(Target(width, height));
        if (!m)
            return nullptr;
        resSetCompressionState(m->r, 0, 1, 2);
        m->r->subresources[0].slices[0].clearFlags = 1;
        return m->r;
    }
};

TEST_F(ExpansionTest, NothingToExpandWritesNothing)
{
    Made *m = Create(Target(64, 32));
    ASSERT_NE(m, nullptr);
    m->r->subresources[0].slices[0].clearFlags = 1;
    const uint32_t before = Written();
    EXPECT_EQ(resDecompress(m->r, &device_, 0, 0), S_OK) << "not compressed";
    EXPECT_EQ(Written(), before);
    EXPECT_EQ(resDecompress(nullptr, &device_, 0, 0), E_INVALIDARG);
    resSetCompressionState(m->r, 0, 1, 2);
    EXPECT_TRUE(m->r->state & kResStateCompressed);
    EXPECT_EQ(m->r->subresources[0].stateWord & kSubStateCompressionMask, 2u << kSubStateCompressionShift);
    EXPECT_EQ(resDecompress(m->r, &device_, 1, 0), E_INVALIDARG) << "no such sub-resource";
    EXPECT_EQ(Written(), before);
}

TEST_F(ExpansionTest, TheColourPassReachesTheEngine)
{
    CilResource *r = ClearedTarget(64, 32);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(resDecompress(r, &device_, 0, 0), S_OK);
    EXPECT_EQ(r->subresources[0].slices[0].clearFlags, 3) << "marked written";
    Submit();
    EXPECT_EQ(Reg(0x587C), (uint32_t(Placed(r->allocRecords[0])->address) + r->subresources[0].slices[0].offset) &
                               ~0x3Fu)
        << "the target, patched";
    EXPECT_EQ(Reg(0x1408), 32u << 16 | 64u) << "the whole surface";
    // A second expansion finds the slice written; forget drops the clear.
    const uint32_t before = Written();
    ASSERT_EQ(resDecompress(r, &device_, 0, 0), S_OK);
    EXPECT_EQ(Written(), before);
    ASSERT_EQ(resDecompress(r, &device_, 0, 1), S_OK);
    EXPECT_EQ(r->subresources[0].slices[0].clearFlags, 0);
    EXPECT_EQ(Written(), before);
}

TEST_F(ExpansionTest, ARectangleKeepsTheSliceFastCleared)
{
    CilResource *r = ClearedTarget(64, 32);
    ASSERT_NE(r, nullptr);
    const int32_t rect[4] = {8, 4, 40, 20};
    CilExpandRequest request = {kResExpandOwnSlices | kResExpandColor | kResExpandRectangle, r, 0, rect};
    ASSERT_EQ(resDecompressColor(&device_, &request, nullptr), S_OK);
    EXPECT_EQ(r->subresources[0].slices[0].clearFlags, 1);
    Submit();
    EXPECT_EQ(Reg(0x1404), 4u << 16 | 8u);
    EXPECT_EQ(Reg(0x1408), 16u << 16 | 32u);
}

TEST_F(ExpansionTest, ACallersPassResetsTheTags)
{
    CilResource *r = ClearedTarget(256, 256);
    ASSERT_NE(r, nullptr);
    CilSideAllocRecord *tags = r->colorSide->tagRecord;
    ASSERT_NE(tags, nullptr);
    std::vector<uint8_t> expected = Fill(&tags->record, 0x21);
    const CilRange range = tags->ranges[0];
    std::fill(expected.begin() + range.offset, expected.begin() + range.offset + range.size, 0xFF);
    const uint32_t dwords =
        resDecompressColorDwords(1, 0, 0) + kCilFullSyncDwords + uint32_t(resFillBufferRangeDwords(range.size));
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = dwords;
    space.writePointer = &at;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    uint32_t *start = at;
    CilExpandRequest request = {kResExpandOwnSlices | kResExpandColor, r, 0, nullptr};
    ASSERT_EQ(resDecompressColor(&device_, &request, &at), S_OK);
    EXPECT_LE(uint32_t(at - start), dwords);
    cmCommit(&head_, 0, uint32_t(at - start));
    Submit();
    EXPECT_EQ(Read(&tags->record), expected);
}

TEST_F(ExpansionTest, TheDepthPassExpandsDepth)
{
    device_.options.QxGDW_ZAutoClear = 1;
    Header h = Depth(64, 64);
    h.usage = kResUsageDepth, h.format = kFmtD16Unorm;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    resSetCompressionState(r, 0, 1, 2);
    r->subresources[0].slices[0].clearFlags = 1;
    ASSERT_EQ(resDecompress(r, &device_, 0, 1), S_OK);
    EXPECT_EQ(r->subresources[0].slices[0].clearFlags, 0) << "expanded and forgotten";
    Submit();
    EXPECT_EQ(Reg(0x1800), (1u << 4 | 0xE) | 1u << 23) << "depth expansion on chip code 14";
    EXPECT_EQ(Reg(0x1C00), 1024u);
}

} // namespace
