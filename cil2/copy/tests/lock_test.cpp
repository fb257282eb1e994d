// Sub-resource locks, staging copies and CPU copies through the tests'
// front end, the memory manager, the runtime and the kernel driver: the
// bytes a lock hands out are read back from adapter memory, where the
// engine reads them.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "blit/blit.h"
#include "copy/copy.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "resource/tile.h"
#include "sim/clock.h"
#include "surface/surface.h"
#include "surface/tests/resource_fixture.h"

namespace
{

uint8_t GradientByte(uint32_t x, uint32_t y, uint32_t b)
{
    return uint8_t(x * 7 + y * 13 + b * 31 + 1);
}

class LockTest : public ResourceTest
{
  protected:
    struct Locked {
        HRESULT status;
        uint8_t *address;
        uint32_t pitch, slicePitch;
    };
    Locked Lock(CilResource *r, uint32_t index, uint32_t flags, const int32_t *region = nullptr)
    {
        Locked out = {};
        void *address = nullptr;
        CilLockRequest request = {r, index, flags, region, &address, &out.pitch, &out.slicePitch};
        out.status = resLockSubresource(&device_, &request);
        out.address = static_cast<uint8_t *>(address);
        return out;
    }
    HRESULT Unlock(CilResource *r, uint32_t index, uint32_t flags = 0)
    {
        const CilUnlockRequest request = {r, index, flags};
        return resUnlockSubresource(&device_, &request);
    }
    // The allocation's bytes as the adapter holds them.
    static const uint8_t *Adapter(const CilAllocRecord &record)
    {
        const simdxgk::Allocation *a = Placed(record);
        return a ? a->cpu : nullptr;
    }
    static Header Tiled(uint32_t w, uint32_t h, uint32_t format)
    {
        Header x = Texture(w, h, format);
        x.usage = kResUsageTexture;
        return x;
    }
    static Header Linear(uint32_t w, uint32_t h, uint32_t format)
    {
        Header x = Texture(w, h, format);
        x.hints = kResHintKeepLinear;
        return x;
    }

    // Bytes of a lock's rows that are not the gradient (its elements' first
    // bytes XORed with 'flip').
    static uint32_t RowMisses(const Locked &l, uint32_t width, uint32_t height, uint32_t bytes, uint8_t flip = 0)
    {
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++)
                for (uint32_t b = 0; b < bytes; b++)
                    wrong += l.address[y * l.pitch + x * bytes + b] != (GradientByte(x, y, b) ^ (b ? 0 : flip));
        return wrong;
    }

    // Bytes of sub-resource 0 in adapter memory that are not the gradient at
    // their tiled places.
    static uint32_t TiledGradientMisses(const CilResource *r)
    {
        const CilSubresource &s = r->subresources[0];
        const uint8_t *adapter = Adapter(r->allocRecords[0]);
        if (!adapter)
            return UINT32_MAX;
        const uint32_t bytes = r->bitsPerElement / 8;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++) {
                const uint32_t at = s.slices[0].offset + resTileAddress(y + s.slices[0].tileY, x + s.slices[0].tileX,
                                                                        r->bitsPerElement, s.tilesAcross, r);
                for (uint32_t b = 0; b < bytes; b++)
                    wrong += adapter[at + b] != GradientByte(x, y, b);
            }
        return wrong;
    }

    // Whether the runtime locked the allocation since the count was taken.
    bool LockedSince(const CilAllocRecord &record, size_t since) const
    {
        const uint32_t handle = Svc(record)->lockHandle;
        return std::find(lockedHandles_.begin() + long(since), lockedHandles_.end(), handle) != lockedHandles_.end();
    }

};

// Where byte b of the element at 'offset' lies in a surface whose channels
// are split into alpha blocks: chip code 14 keeps 256-byte blocks, the
// others 128-byte blocks of two halves; channel 3 is alpha.
uint32_t SplitBytePlace(uint32_t offset, uint32_t bits, uint32_t b, bool chip14)
{
    const uint32_t c = bits / 4, channel = b / (c / 8), inChannel = b % (c / 8);
    uint32_t block, bit;
    if (chip14) {
        block = offset & ~255u;
        const uint32_t e = (offset % 256) * 8 / bits;
        bit = channel < 3 ? 3 * c * e + channel * c : 1536 + c * e;
    } else {
        block = offset & ~127u;
        const uint32_t e = (offset % 64) * 8 / bits;
        const bool second = offset & 64;
        bit = channel < 3 ? (second ? 512 : 128) + 3 * c * e + channel * c : (second ? 896 : 0) + c * e;
    }
    return block + bit / 8 + inChannel;
}

TEST_F(LockTest, ALinearTextureMapsDirectly)
{
    Made *m = Create(Linear(64, 32, 87), kResArgLinear);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_TRUE(r->layout & kResLayoutLinear);
    const CilSubresource &s = r->subresources[0];
    const int32_t rect[4] = {3, 5, 10, 9};
    const Locked l = Lock(r, 0, kResLockRect, rect);
    ASSERT_EQ(l.status, S_OK);
    EXPECT_EQ(l.address, r->allocRecords[0].lockAddress + s.slices[0].offset + 5 * s.pitch + 3 * 4);
    EXPECT_EQ(l.pitch, s.pitch);
    EXPECT_EQ(l.slicePitch, s.slicePitch);
    EXPECT_EQ(r->allocRecords[0].lockDepth, 1);
    EXPECT_EQ(r->lockCount, 1u);
    const uint32_t value = 0xA1B2C3D4;
    std::memcpy(l.address, &value, 4);
    EXPECT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(r->allocRecords[0].lockDepth, 0);
    EXPECT_FALSE(r->allocRecords[0].recFlags & kAllocRecMapped);
    EXPECT_EQ(r->allocRecords[0].lockAddress, nullptr);
    uint32_t seen = 0;
    std::memcpy(&seen, Adapter(r->allocRecords[0]) + s.slices[0].offset + 5 * s.pitch + 12, 4);
    EXPECT_EQ(seen, value);
    EXPECT_EQ(Unlock(r, 0), S_OK) << "a sub-resource that is not locked";
    EXPECT_EQ(r->allocRecords[0].lockDepth, 0);
}

TEST_F(LockTest, ABlockCompressedRectangleCountsBlocks)
{
    Made *m = Create(Linear(128, 16, kFmtDxt1), kResArgLinear);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_EQ(r->subresources[0].pitch, 256u);
    const Locked whole = Lock(r, 0, 0);
    ASSERT_EQ(whole.status, S_OK);
    const int32_t rect[4] = {5, 9, 9, 13};
    const Locked l = Lock(r, 0, kResLockRect, rect);
    ASSERT_EQ(l.status, S_OK);
    EXPECT_EQ(l.address, whole.address + 8 + 512);
    EXPECT_EQ(r->allocRecords[0].lockDepth, 2) << "the second lock reuses the mapping";
    EXPECT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(Unlock(r, 0), S_OK);
    // Block-compressed sizes are rounded up to whole blocks.
    const int32_t edge[4] = {124, 12, 128, 16};
    EXPECT_EQ(Lock(r, 0, kResLockRect, edge).status, S_OK);
    EXPECT_EQ(Unlock(r, 0), S_OK);
}

// A tiled texture goes through its staging copy; the written bytes reach
// the texture at their tiled places.
struct TiledLockCase {
    uint32_t format, bits;
    bool split;
};
class TiledLockTest : public LockTest, public ::testing::WithParamInterface<TiledLockCase>
{
};

TEST_P(TiledLockTest, WritesReachTheirTiledPlaces)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    const TiledLockCase c = GetParam();
    Made *m = Create(Tiled(64, 32, c.format), kResArgTiled);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_TRUE(r->layout & kResLayoutTiled);
    ASSERT_EQ(r->bitsPerElement, c.bits);
    const Locked l = Lock(r, 0, 0);
    ASSERT_EQ(l.status, S_OK);
    ASSERT_NE(r->stagingCopy, nullptr);
    EXPECT_EQ(r->subresources[0].stagingLocks, 1u);
    const CilSubresource &s = r->subresources[0];
    const uint32_t bytes = c.bits / 8;
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++)
            for (uint32_t b = 0; b < bytes; b++)
                l.address[y * l.pitch + x * bytes + b] = GradientByte(x, y, b);
    ASSERT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(r->subresources[0].stagingLocks, 0u);
    const uint8_t *adapter = Adapter(r->allocRecords[0]);
    ASSERT_NE(adapter, nullptr);
    // Formats the chip packs keep their channels in split-alpha blocks.
    const bool split = r->layout & kResLayoutCompressionMask;
    EXPECT_EQ(split, c.split);
    const bool chip14 = cilDeviceChipCode(&device_) == 14;
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++) {
            const uint32_t at = s.slices[0].offset +
                                resTileAddress(y + s.slices[0].tileY, x + s.slices[0].tileX, c.bits, s.tilesAcross, r);
            for (uint32_t b = 0; b < bytes; b++) {
                const uint32_t place = split ? s.slices[0].offset + SplitBytePlace(at - s.slices[0].offset, c.bits, b, chip14)
                                             : at + b;
                wrong += adapter[place] != GradientByte(x, y, b);
            }
        }
    EXPECT_EQ(wrong, 0u);

    // A read-back lock returns the same bytes in rows.
    const Locked back = Lock(r, 0, kResLockReadOnly);
    ASSERT_EQ(back.status, S_OK);
    EXPECT_EQ(RowMisses(back, s.width, s.height, bytes), 0u);
    EXPECT_EQ(Unlock(r, 0), S_OK);
}

// The same through the default path: the 3D engine fills the staging copy
// and writes it back, so its tiles must be the layer's at every element
// size, block-compressed blocks included (without channel packing, which
// the engine does not model).
struct BlitTiledLockCase {
    const char *name;
    uint32_t format, width, height;
};

class BlitTiledLockTest : public LockTest, public ::testing::WithParamInterface<BlitTiledLockCase>
{
  protected:
    void SetUp() override
    {
        LockTest::SetUp();
        if (HasFatalFailure())
            return;
        device_.options.QxGDW_UseCPUBlt = 0;
        device_.options.QxGDW_XRGBPacking = 0;
        ASSERT_EQ(cilCreateStateBuffer(&device_), S_OK);
        Submit();
    }
    void TearDown() override
    {
        DestroyAllWithBlitState();
        LockTest::TearDown();
    }
};

TEST_P(BlitTiledLockTest, WritesReachTheirTiledPlaces)
{
    const BlitTiledLockCase c = GetParam();
    Made *m = Create(Tiled(c.width, c.height, c.format), kResArgTiled);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_TRUE(r->layout & kResLayoutTiled);
    ASSERT_FALSE(r->layout & kResLayoutCompressionMask);
    // Elements, or 4 x 4 blocks of a block-compressed texture.
    const CilSubresource &s = r->subresources[0];
    const CilSliceEntry &e = s.slices[0];
    const uint32_t bytes = r->bitsPerElement / 8;
    const Locked l = Lock(r, 0, 0);
    ASSERT_EQ(l.status, S_OK);
    ASSERT_NE(r->stagingCopy, nullptr);
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++)
            for (uint32_t b = 0; b < bytes; b++)
                l.address[y * l.pitch + x * bytes + b] = GradientByte(x, y, b);
    ASSERT_EQ(Unlock(r, 0), S_OK);
    Submit();
    const uint8_t *adapter = Adapter(r->allocRecords[0]);
    ASSERT_NE(adapter, nullptr);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++) {
            const uint32_t at =
                e.offset + resTileAddress(y + e.tileY, x + e.tileX, r->bitsPerElement, s.tilesAcross, r);
            for (uint32_t b = 0; b < bytes; b++)
                wrong += adapter[at + b] != GradientByte(x, y, b);
        }
    EXPECT_EQ(wrong, 0u) << "bytes of the write-back off their tiled places";

    // The texture's tiled places, changed behind the layer's back, come
    // back in rows through a read-back lock drawn by the engine.
    auto *placed = const_cast<uint8_t *>(adapter);
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++)
            placed[e.offset + resTileAddress(y + e.tileY, x + e.tileX, r->bitsPerElement, s.tilesAcross, r)] ^= 0x5A;
    const Locked back = Lock(r, 0, kResLockReadOnly);
    ASSERT_EQ(back.status, S_OK);
    EXPECT_EQ(RowMisses(back, s.width, s.height, bytes, 0x5A), 0u) << "bytes of the read-back off their rows";
    EXPECT_EQ(Unlock(r, 0), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlitTiledLockTest,
                         ::testing::Values(BlitTiledLockCase{"A8", 65, 160, 136},
                                           BlitTiledLockCase{"R16", 56, 136, 72},
                                           BlitTiledLockCase{"A8R8G8B8", 80, 130, 70},
                                           BlitTiledLockCase{"R16G16B16A16F", 10, 100, 40},
                                           BlitTiledLockCase{"R32G32B32A32F", 2, 40, 40},
                                           BlitTiledLockCase{"DXT1", kFmtDxt1, 288, 160},
                                           BlitTiledLockCase{"DXT5", kFmtDxt5, 160, 144}),
                         [](const auto &param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Sizes, TiledLockTest,
                         ::testing::Values(TiledLockCase{65, 8, false}, TiledLockCase{56, 16, false},
                                           TiledLockCase{87, 32, false}, TiledLockCase{80, 32, true},
                                           TiledLockCase{10, 64, false}, TiledLockCase{2, 128, true}));

// A resource kept in a private CPU copy: the whole copy reaches the
// staging copy through the command stream, in pieces, and from there the
// resource's tiled places.
TEST_F(LockTest, APrivateContentsCopyReachesTheResource)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    Made *m = Create(Tiled(128, 160, 87), kResArgTiled);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    CilStagingRequest request = {};
    request.source = r;
    request.stagingKind = kResStagingReadBack;
    ASSERT_EQ(resGetStagingCopy(&device_, &request, 0), S_OK);
    ASSERT_EQ(r->stagingCopy, request.record);
    const CilResource *staging = request.record;
    const CilAllocRecord &held = staging->allocRecords[0];
    ASSERT_GT(held.size, 0x10000u) << "more than one piece";
    void *block = nullptr;
    ASSERT_EQ(osAllocMem(held.size, osTag("tQx9"), &block), kOsOk);
    auto *bytes = static_cast<uint8_t *>(block);
    std::memset(bytes, 0xEE, held.size);
    const CilSubresource &ss = staging->subresources[0];
    for (uint32_t y = 0; y < ss.height; y++)
        for (uint32_t x = 0; x < ss.width; x++)
            for (uint32_t b = 0; b < 4; b++)
                bytes[ss.slices[0].offset + y * ss.pitch + x * 4 + b] = GradientByte(x, y, b);
    r->sysCopy = block;
    r->sysCopyFlag = 1;
    ASSERT_EQ(resUploadSysCopy(&device_, r, 0), S_OK);
    Submit();
    EXPECT_EQ(std::memcmp(Adapter(held), bytes, held.size), 0) << "the whole copy in the staging copy";
    EXPECT_EQ(TiledGradientMisses(r), 0u);
    EXPECT_EQ(resUploadSysCopy(&device_, r, 1), E_INVALIDARG) << "no such sub-resource";
}

// A mapping the memory manager refuses is the lock's answer, unless the
// resource may be mapped directly: then the lock moves to the staging copy.
TEST_F(LockTest, ARefusedMappingMovesToTheStagingCopyWhereDirectMappingIsAllowed)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        Made *m = Create(Linear(64, 32, 87), kResArgLinear);
        ASSERT_NE(m, nullptr);
        CilResource *r = m->r;
        r->state = direct ? r->state | kResStateDirectMap : r->state & ~uint32_t(kResStateDirectMap);
        simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 1, STATUS_NO_MEMORY);
        const Locked l = Lock(r, 0, 0);
        simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 0, STATUS_SUCCESS);
        EXPECT_EQ(r->allocRecords[0].lockDepth, 0);
        if (!direct) {
            EXPECT_EQ(l.status, E_OUTOFMEMORY);
            EXPECT_EQ(r->lockCount, 0u);
            EXPECT_EQ(r->stagingCopy, nullptr);
            continue;
        }
        ASSERT_EQ(l.status, S_OK);
        EXPECT_EQ(r->subresources[0].stagingLocks, 1u);
        const uint32_t value = 0x0BADCAFE;
        std::memcpy(l.address + 3 * l.pitch + 8, &value, 4);
        ASSERT_EQ(Unlock(r, 0), S_OK);
        uint32_t seen = 0;
        std::memcpy(&seen, Adapter(r->allocRecords[0]) + r->subresources[0].slices[0].offset +
                               3 * r->subresources[0].pitch + 8, 4);
        EXPECT_EQ(seen, value);
    }
}

TEST_F(LockTest, TwoReadBackLocksShareOneCachedCopy)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    Header h = Tiled(64, 64, 87);
    h.mipCount = 2, h.subresourceCount = 2;
    Made *m = Create(h, kResArgTiled);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_EQ(Lock(r, 0, kResLockReadOnly).status, S_OK);
    CilResource *staging = r->stagingCopy;
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(resStagingKind(staging->layout), uint32_t(kResStagingReadBack));
    EXPECT_TRUE(staging->layout & kResLayoutLinear);
    ASSERT_EQ(Lock(r, 1, kResLockReadOnly).status, S_OK);
    EXPECT_EQ(r->stagingCopy, staging);
    EXPECT_EQ(Unlock(r, 1), S_OK);
    EXPECT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(r->subresources[0].stagingLocks + r->subresources[1].stagingLocks, 0u);
}

TEST_F(LockTest, AnUploadCopyOfADepthBufferIsDepthAndStencilTiledAndLocal)
{
    Made *m = Create(Depth(64, 64));
    ASSERT_NE(m, nullptr);
    CilStagingRequest request = {};
    request.source = m->r;
    request.stagingKind = kResStagingUpload;
    ASSERT_EQ(resGetStagingCopy(&device_, &request, 0), S_OK);
    CilResource *copy = request.record;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(m->r->stagingCopy, copy);
    EXPECT_EQ(copy->usage & (kResUsageDepth | kResUsageStencil), uint32_t(kResUsageDepth | kResUsageStencil));
    EXPECT_EQ(copy->placement, uint32_t(kCilPlaceLocal));
    EXPECT_TRUE(copy->layout & kResLayoutTiled);
    EXPECT_EQ(resStagingKind(copy->layout), uint32_t(kResStagingUpload));
}

TEST_F(LockTest, AStagingRecordWithoutMemoryIsOutOfMemory)
{
    Made *m = Create(Tiled(64, 64, 87), kResArgTiled);
    ASSERT_NE(m, nullptr);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    CilStagingRequest request = {};
    request.source = m->r;
    request.stagingKind = kResStagingReadBack;
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(resGetStagingCopy(&device_, &request, 0), E_OUTOFMEMORY);
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(request.record, nullptr);
    EXPECT_EQ(m->r->stagingCopy, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
}

TEST_F(LockTest, AFaultAnywhereInAStagedLockLeaksNothing)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    // Through the staging copy's mapping, and through a dynamic texture's
    // CPU shadow.
    for (const uint32_t hints : {0u, uint32_t(kResHintDynamic)}) {
        SCOPED_TRACE(hints);
        Header h = Tiled(64, 64, 87);
        h.hints = hints;
        Made *m = Create(h, kResArgTiled);
        ASSERT_NE(m, nullptr);
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        const uint32_t live = simd3dkmt::LiveAllocationCount();
        bool locked = false;
        uint32_t failures = 0;
        for (uint32_t after = 0; !locked && after < 64; after++) {
            SCOPED_TRACE(after);
            simwin32::FailHeapAllocations(after, 1);
            const Locked l = Lock(m->r, 0, 0);
            simwin32::FailHeapAllocations(0, 0);
            locked = l.status == S_OK;
            if (!locked) {
                failures++;
                EXPECT_EQ(m->r->subresources[0].stagingLocks, 0u);
                EXPECT_EQ(m->r->lockCount, 0u);
                if (m->r->stagingCopy) {
                    // A staging copy made on the way stays with the resource.
                    EXPECT_EQ(resDestroyAndFree(&device_, m->r->stagingCopy), S_OK);
                    m->r->stagingCopy = nullptr;
                }
                EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
                EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
            }
        }
        ASSERT_TRUE(locked);
        EXPECT_GT(failures, 1u) << "the record and the shadow or mapping each failed once";
        EXPECT_EQ(hints != 0, (m->r->stagingCopy->state & kResStateCpuCopies) != 0);
        EXPECT_EQ(Unlock(m->r, 0), S_OK);
    }
}

// Refusals change nothing: not the record, not its counts, not its
// mappings, not the allocation's bytes.
struct RefusedLock {
    const char *name;
    uint32_t index, flags;
    int32_t region[6];
};

TEST_F(LockTest, RefusedLocksChangeNothing)
{
    Header h = Linear(32, 16, 87);
    h.kind = kResKindVolume, h.depth = 4;
    Made *m = Create(h, kResArgLinear);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    const CilSubresource &s = r->subresources[0];
    const uint32_t end = s.slicePitch * s.depth;
    const RefusedLock cases[] = {
        {"index", 1, 0, {}},
        {"unknown flag", 0, 0x100, {}},
        {"two region kinds", 0, kResLockRect | kResLockBox, {0, 0, 1, 1, 0, 1}},
        {"range past the end", 0, kResLockRange, {int32_t(end)}},
        {"inverted rectangle", 0, kResLockRect, {8, 4, 2, 6}},
        {"rectangle too wide", 0, kResLockRect, {0, 0, 33, 1}},
        {"rectangle too high", 0, kResLockRect, {0, 0, 1, 17}},
        {"negative rectangle", 0, kResLockRect, {-1, 0, 1, 1}},
        {"box too deep", 0, kResLockBox, {0, 0, 1, 1, 2, 5}},
        {"inverted box", 0, kResLockBox, {0, 0, 1, 1, 3, 2}},
        {"region missing", 0, kResLockRect, {}},
    };
    // A lock already held keeps its mapping through the refusals.
    const Locked held = Lock(r, 0, 0);
    ASSERT_EQ(held.status, S_OK);
    const std::vector<uint8_t> record(m->block);
    const uint8_t *adapter = Adapter(r->allocRecords[0]);
    const std::vector<uint8_t> bytes(adapter, adapter + r->allocRecords[0].size);
    const uint32_t locks = runtimeLocks_;
    for (const RefusedLock &c : cases) {
        SCOPED_TRACE(c.name);
        void *address = reinterpret_cast<void *>(uintptr_t(0x1234));
        CilLockRequest request = {r, c.index, c.flags, std::strcmp(c.name, "region missing") ? c.region : nullptr,
                                  &address, nullptr, nullptr};
        EXPECT_EQ(resLockSubresource(&device_, &request), E_INVALIDARG);
        EXPECT_EQ(address, reinterpret_cast<void *>(uintptr_t(0x1234)));
        EXPECT_EQ(m->block, record);
        EXPECT_EQ(std::memcmp(adapter, bytes.data(), bytes.size()), 0);
    }
    EXPECT_EQ(runtimeLocks_, locks);
    EXPECT_EQ(Unlock(r, 1), E_INVALIDARG);
    // The layer's own 0x400 is ignored; the edges themselves are accepted.
    const int32_t box[6] = {0, 0, 32, 16, 3, 4};
    const Locked last = Lock(r, 0, kResLockBox | kResLockViaStagingCopy, box);
    EXPECT_EQ(last.status, S_OK);
    EXPECT_EQ(last.address, held.address + 3 * s.slicePitch);
    EXPECT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(Unlock(r, 0), S_OK);
}

// Locks of a linear texture served from its staging copy: asked for by
// the caller, or for unpadded rows (the copy keeps the owner's layout with
// rows of its row bytes). The resource itself is not mapped; the unlock
// writes the copy back at the owner's pitch.
TEST_F(LockTest, LinearLocksThroughTheCopyWriteBack)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    struct Case {
        const char *name;
        uint32_t width, flags;
        bool unpadded;
    };
    const Case cases[] = {
        {"the caller's staging bit", 64, kResLockRect | kResLockViaStagingCopy, false},
        {"unpadded rows", 20, kResLockRect | kResLockUnpaddedRows, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Made *m = Create(Linear(c.width, 8, 87), kResArgLinear);
        ASSERT_NE(m, nullptr);
        CilResource *r = m->r;
        const CilSubresource &s = r->subresources[0];
        const int32_t rect[4] = {3, 5, 4, 6};
        const Locked l = Lock(r, 0, c.flags, rect);
        ASSERT_EQ(l.status, S_OK);
        ASSERT_NE(r->stagingCopy, nullptr);
        EXPECT_EQ(r->subresources[0].stagingLocks, 1u);
        EXPECT_EQ(r->allocRecords[0].lockDepth, 0) << "the resource itself is not mapped";
        if (c.unpadded) {
            EXPECT_NE(s.pitch, s.rowBytes);
            EXPECT_EQ(l.pitch, s.rowBytes);
        }
        const uint32_t value = 0x5EEDF00D + c.width;
        std::memcpy(l.address, &value, 4);
        ASSERT_EQ(Unlock(r, 0), S_OK);
        EXPECT_EQ(r->subresources[0].stagingLocks, 0u);
        uint32_t seen = 0;
        std::memcpy(&seen, Adapter(r->allocRecords[0]) + s.slices[0].offset + 5 * s.pitch + 12, 4);
        EXPECT_EQ(seen, value);
    }
}

TEST_F(LockTest, The256thNestedLockIsRefused)
{
    Made *m = Create(Linear(16, 16, 87), kResArgLinear);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    for (uint32_t i = 0; i < 255; i++)
        ASSERT_EQ(Lock(r, 0, 0).status, S_OK) << i;
    const uint32_t count = r->lockCount;
    EXPECT_EQ(Lock(r, 0, 0).status, E_FAIL);
    EXPECT_EQ(r->allocRecords[0].lockDepth, 255);
    EXPECT_EQ(r->lockCount, count);
    for (uint32_t i = 0; i < 255; i++)
        ASSERT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(r->allocRecords[0].lockDepth, 0);
    EXPECT_FALSE(r->allocRecords[0].recFlags & kAllocRecMapped);
}

TEST_F(LockTest, DoNotWaitOnABusyAllocationCountsNothing)
{
    Made *m = Create(Linear(64, 64, 87), kResArgLinear);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    Write({0x54001408});
    EngineWrite(Svc(r->allocRecords[0]), 0, 7);
    engine_->Hold();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const Locked l = Lock(r, 0, kResLockDoNotWait);
    EXPECT_EQ(l.status, kResWasStillDrawing);
    EXPECT_EQ(l.address, nullptr);
    EXPECT_EQ(r->lockCount, 0u);
    EXPECT_EQ(r->allocRecords[0].lockDepth, 0);
    EXPECT_FALSE(r->allocRecords[0].recFlags & kAllocRecMapped);
    EXPECT_EQ(simd3dkmt::OpenLockCount(), 0u);
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
}

// A discard lock of a dynamic tiled texture is served from the CPU shadow;
// its unlock writes the shadow back as a discard too: the texture's
// allocation is renamed, not flushed and waited for.
TEST_F(LockTest, AStagedDiscardWritesBackIntoARenamedAllocation)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    Header h = Tiled(64, 32, 87);
    h.hints = kResHintDynamic;
    Made *m = Create(h, kResArgTiled);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    ASSERT_TRUE(r->layout & kResLayoutTiled);
    CilAllocRecord &a = r->allocRecords[0];
    const CilSubresource &s = r->subresources[0];
    // The engine still reads the texture.
    Write({0x54001408});
    EngineWrite(Svc(a), 0, 7);
    engine_->Hold();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    const uint32_t handle = Svc(a)->allocationHandle;
    const size_t submissions = simd3dkmt::Submissions().size();
    const Locked l = Lock(r, 0, kResLockDiscard);
    ASSERT_EQ(l.status, S_OK);
    ASSERT_NE(r->stagingCopy, nullptr);
    EXPECT_TRUE(r->stagingCopy->state & kResStateCpuCopies) << "the shadow";
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++)
            for (uint32_t b = 0; b < 4; b++)
                l.address[y * l.pitch + x * 4 + b] = GradientByte(x, y, b);
    ASSERT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().size(), submissions) << "no flush";
    EXPECT_NE(Svc(a)->allocationHandle, handle) << "renamed";
    EXPECT_FALSE(r->stagingCopy->allocRecords[0].recFlags & kAllocRecDiscard);
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(TiledGradientMisses(r), 0u);

    // The shadow is current: a read-only lock copies nothing into it.
    const uint32_t locks = runtimeLocks_;
    const Locked back = Lock(r, 0, kResLockReadOnly);
    ASSERT_EQ(back.status, S_OK);
    EXPECT_EQ(back.address, l.address);
    EXPECT_EQ(runtimeLocks_, locks);
    EXPECT_EQ(back.address[5 * back.pitch + 9 * 4 + 2], GradientByte(9, 5, 2));
    EXPECT_EQ(Unlock(r, 0), S_OK);
}

// A read-only lock of a fast-cleared target expands the clear into its
// memory first and keeps the clear recorded; a write lock forgets it.
TEST_F(LockTest, AReadOnlyLockOfAFastClearedTargetKeepsTheClear)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    Made *m = Create(Target(64, 32));
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    CilSubresource &s = r->subresources[0];
    ASSERT_TRUE(s.stateWord & kSubStateFastClear);
    resSetCompressionState(r, 0, 1, 2);
    s.slices[0].clearFlags = 1;
    const size_t submissions = simd3dkmt::Submissions().size();
    ASSERT_EQ(Lock(r, 0, kResLockReadOnly).status, S_OK);
    EXPECT_GT(simd3dkmt::Submissions().size(), submissions) << "the expansion ran before the CPU read";
    EXPECT_EQ(engine_->EngineRegister(0x587C),
              (uint32_t(Placed(r->allocRecords[0])->address) + s.slices[0].offset) & ~0x3Fu)
        << "the expansion's target";
    EXPECT_EQ(engine_->EngineRegister(0x1408), 32u << 16 | 64u) << "the whole surface";
    EXPECT_EQ(s.slices[0].clearFlags, 3) << "still fast-cleared, now also in memory";
    EXPECT_EQ(Unlock(r, 0), S_OK);
    ASSERT_EQ(Lock(r, 0, 0).status, S_OK);
    EXPECT_EQ(s.slices[0].clearFlags, 0) << "a write forgets the clear";
    EXPECT_EQ(Unlock(r, 0), S_OK);
}

// Locks whose staging copy the 3D engine refills.
class BlitLockTest : public LockTest
{
  protected:
    void SetUp() override
    {
        LockTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(cilCreateStateBuffer(&device_), S_OK);
        Submit();
    }
    void TearDown() override
    {
        DestroyAllWithBlitState();
        LockTest::TearDown();
    }
};

// The refill is drawn and submitted; a do-not-wait lock then finds the
// staging copy busy and answers D3DERR_WASSTILLDRAWING, counting nothing.
TEST_F(BlitLockTest, DoNotWaitOnABusyStagingCopyCountsNothing)
{
    Made *m = Create(Tiled(64, 32, 56), kResArgTiled);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    engine_->Hold();
    const uint64_t now = sim::ClockNow();
    const Locked l = Lock(r, 0, kResLockDoNotWait);
    EXPECT_EQ(l.status, kResWasStillDrawing);
    // Register reads spend a little virtual time; one wait step is 1 ms.
    EXPECT_LT(sim::ClockNow() - now, 10000u) << "answered without waiting";
    EXPECT_EQ(l.address, nullptr);
    EXPECT_EQ(r->lockCount, 0u);
    EXPECT_EQ(r->subresources[0].stagingLocks, 0u);
    ASSERT_NE(r->stagingCopy, nullptr);
    const CilAllocRecord &copy = r->stagingCopy->allocRecords[0];
    EXPECT_EQ(copy.lockDepth, 0);
    EXPECT_FALSE(copy.recFlags & kAllocRecMapped);
    EXPECT_EQ(simd3dkmt::OpenLockCount(), 0u);
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
    const Locked waited = Lock(r, 0, kResLockReadOnly);
    ASSERT_EQ(waited.status, S_OK);
    EXPECT_EQ(r->subresources[0].stagingLocks, 1u);
    EXPECT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(r->subresources[0].stagingLocks, 0u);
}

// Which path a sub-resource copy takes: the 3D blit writes its draw into
// the command buffer and locks nothing; the GPU memory copy of linear rows
// runs as copy packets; the CPU copy maps both sides.
enum class CopyPath { Blit, Rows, Cpu };
struct DispatchCase {
    const char *name;
    uint32_t srcFormat, srcArgs;
    bool cpuBlt, srcInitialClear, dstInitialClear, srcCpuSlices;
    uint32_t dstFormat; // 0: the source's, with the formats-may-differ flag otherwise
    CopyPath path;
};

TEST_F(BlitLockTest, EachSubresourceCopyTakesItsPath)
{
    const DispatchCase cases[] = {
        {"linear 16-bit pair", 56, kResArgLinear, false, false, false, false, 0, CopyPath::Rows},
        {"linear pair with the CPU asked for", 56, kResArgLinear, true, false, false, false, 0, CopyPath::Rows},
        {"linear 24-bit pair", kFmtR8G8B8, kResArgLinear, false, false, false, false, 0, CopyPath::Rows},
        {"tiled source", 56, kResArgTiled, false, false, false, false, 0, CopyPath::Blit},
        {"tiled source with the CPU asked for", 56, kResArgTiled, true, false, false, false, 0, CopyPath::Cpu},
        {"one side with an initial clear pending", 56, kResArgLinear, true, true, false, false, 0, CopyPath::Blit},
        {"both with one pending", 56, kResArgTiled, true, true, true, false, 0, CopyPath::Cpu},
        {"24-bit source into another format", kFmtR8G8B8, kResArgLinear, false, false, false, false, 87,
         CopyPath::Cpu},
        {"source in private CPU slices", 56, kResArgLinear, false, false, false, true, 0, CopyPath::Cpu},
    };
    for (const DispatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        device_.options.QxGDW_UseCPUBlt = c.cpuBlt;
        Header from = Texture(32, 16, c.srcFormat);
        from.hints = c.srcArgs == kResArgLinear ? uint32_t(kResHintKeepLinear) : 0u;
        Made *a = Create(from, c.srcArgs);
        Made *b = Create(Linear(32, 16, c.dstFormat ? c.dstFormat : c.srcFormat), kResArgLinear);
        ASSERT_TRUE(a && b);
        CilResource *src = a->r;
        if (c.srcCpuSlices) {
            CilCreateArgs staging = {};
            staging.source = a->r;
            staging.stagingKind = kResStagingReadBack;
            ASSERT_EQ(resCreateStagingRecord(&device_, &staging), S_OK);
            src = a->r->stagingCopy;
            ASSERT_TRUE(src->state & kResStateCpuCopies);
        }
        if (c.srcInitialClear)
            src->subresources[0].stateWord |= kSubStateInitialClear;
        if (c.dstInitialClear)
            b->r->subresources[0].stateWord |= kSubStateInitialClear;
        CilBltArgs args = {};
        args.srcResource = src, args.dstResource = b->r;
        const int32_t box[6] = {0, 0, 32, 16, 0, 1};
        std::memcpy(args.srcBox, box, sizeof box);
        std::memcpy(args.dstBox, box, sizeof box);
        args.flags = c.dstFormat ? uint32_t(kBltFormatsMayDiffer) : 0u;
        const __CmContext *context = cmCurrentContext(&head_);
        const uint32_t *before = context->writePointer;
        const uint32_t locks = runtimeLocks_;
        engine_->ClearLog();
        EXPECT_EQ(resCopySubresource(&device_, &args), S_OK);
        const ptrdiff_t words = cmCurrentContext(&head_)->writePointer - before;
        const bool cpu = runtimeLocks_ != locks;
        src->subresources[0].stateWord &= ~uint32_t(kSubStateInitialClear);
        b->r->subresources[0].stateWord &= ~uint32_t(kSubStateInitialClear);
        Submit();
        const CopyPath path = cpu ? CopyPath::Cpu : words > 100 ? CopyPath::Blit : CopyPath::Rows;
        EXPECT_EQ(int(path), int(c.path));
        if (path == CopyPath::Rows) {
            EXPECT_FALSE(engine_->Executed(simhw::PacketKind::Copy).empty()) << "the GPU memory copy";
        }
    }
}

TEST_F(LockTest, ADynamicBufferDiscardsAndKeepsItsNoOverwriteMapping)
{
    Header h = Buffer(4096, kResUsageVertexBuffer);
    h.hints = kResHintDynamic;
    Made *m = Create(h);
    ASSERT_NE(m, nullptr);
    CilResource *r = m->r;
    CilAllocRecord &a = r->allocRecords[0];
    // The engine still reads the buffer.
    Write({0x54001408});
    EngineWrite(Svc(a), 0, 7);
    engine_->Hold();
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    // A no-overwrite lock of a buffer in segment 2 does not wait for it.
    ASSERT_TRUE(a.recFlags & kAllocRecSegment2);
    const uint64_t now = sim::ClockNow();
    const Locked unsynchronised = Lock(r, 0, kResLockNoOverwrite);
    ASSERT_EQ(unsynchronised.status, S_OK);
    EXPECT_LT(sim::ClockNow() - now, 10000u) << "no wait";
    EXPECT_EQ(Unlock(r, 0), S_OK);
    const uint32_t handle = Svc(a)->allocationHandle;
    const size_t submissions = simd3dkmt::Submissions().size();
    const Locked discard = Lock(r, 0, kResLockDiscard);
    ASSERT_EQ(discard.status, S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().size(), submissions) << "no flush";
    EXPECT_NE(Svc(a)->allocationHandle, handle) << "renamed";
    EXPECT_EQ(Unlock(r, 0), S_OK);
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
    Submit();

    // A kept no-overwrite mapping answers without the runtime.
    const Locked first = Lock(r, 0, kResLockNoOverwrite);
    ASSERT_EQ(first.status, S_OK);
    EXPECT_EQ(Unlock(r, 0), S_OK);
    ASSERT_TRUE(a.recFlags & kAllocRecKeepMapping) << "the mapping of a buffer in segment 2 is kept";
    const uint32_t locks = runtimeLocks_;
    const int32_t range[1] = {64};
    const Locked again = Lock(r, 0, kResLockNoOverwrite | kResLockRange, range);
    ASSERT_EQ(again.status, S_OK);
    EXPECT_EQ(again.address, first.address + 64);
    EXPECT_EQ(runtimeLocks_, locks);
    EXPECT_EQ(Unlock(r, 0), S_OK);
    EXPECT_EQ(Unlock(r, 0, kResUnlockUnmap), S_OK);
}

// ---- CPU copies ----------------------------------------------------------------------

class CpuCopyTest : public LockTest
{
  protected:
    // Fills a sub-resource element by element from its coordinates.
    void FillLinear(CilResource *r, uint32_t bytesPerElement)
    {
        const Locked l = Lock(r, 0, kResLockThisResource);
        ASSERT_EQ(l.status, S_OK);
        const CilSubresource &s = r->subresources[0];
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++)
                for (uint32_t b = 0; b < bytesPerElement; b++)
                    l.address[y * l.pitch + x * bytesPerElement + b] = GradientByte(x, y, b);
        ASSERT_EQ(Unlock(r, 0, kResUnlockUnmap | kResUnlockThisResource), S_OK);
    }
    // Where element (x, y) of sub-resource 0 lies from its first slice's
    // start: at its tiled place or in rows.
    static uint32_t ElementAt(const CilResource *r, uint32_t x, uint32_t y)
    {
        const CilSubresource &s = r->subresources[0];
        if (r->layout & kResLayoutTiled)
            return resTileAddress(y + s.slices[0].tileY, x + s.slices[0].tileX, r->bitsPerElement, s.tilesAcross,
                                  r);
        return y * s.pitch + x * r->bitsPerElement / 8;
    }
    static const uint8_t *Bytes(const CilResource *r) { return Adapter(r->allocRecords[0]) + r->subresources[0].slices[0].offset; }
    CilBltArgs Args(CilResource *src, CilResource *dst, const std::array<int32_t, 4> &from,
                    const std::array<int32_t, 4> &to)
    {
        CilBltArgs a = {};
        a.srcResource = src, a.dstResource = dst;
        std::memcpy(a.srcBox, from.data(), 16);
        std::memcpy(a.dstBox, to.data(), 16);
        a.srcBox[5] = a.dstBox[5] = 1;
        return a;
    }
    // Two 16x8 32-bit linear textures with the CPU copying for the entry,
    // the source filled and the destination's first bytes kept.
    struct EntryPair {
        Made *a = nullptr, *b = nullptr;
        std::vector<uint8_t> before;
    };
    EntryPair MakeEntryPair()
    {
        device_.options.QxGDW_UseCPUBlt = 1;
        EntryPair p;
        p.a = Create(Linear(16, 8, 87), kResArgLinear);
        p.b = Create(Linear(16, 8, 87), kResArgLinear);
        if (!p.a || !p.b)
            return p;
        FillLinear(p.a->r, 4);
        const uint8_t *out = Bytes(p.b->r);
        p.before.assign(out, out + p.b->r->subresources[0].slicePitch);
        return p;
    }
};

TEST_F(CpuCopyTest, TheFastPathTheRowPathAndAMirror)
{
    Made *a = Create(Linear(32, 16, 87), kResArgLinear);
    Made *b = Create(Linear(32, 16, 87), kResArgLinear);
    ASSERT_TRUE(a && b);
    FillLinear(a->r, 4);
    const CilSubresource &s = b->r->subresources[0];
    const uint8_t *out = Adapter(b->r->allocRecords[0]) + s.slices[0].offset;

    CilBltArgs whole = Args(a->r, b->r, {0, 0, 32, 16}, {0, 0, 32, 16});
    ASSERT_EQ(resCopyCpu(&device_, &whole), S_OK);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 32; x++)
            for (uint32_t k = 0; k < 4; k++)
                wrong += out[y * s.pitch + x * 4 + k] != GradientByte(x, y, k);
    EXPECT_EQ(wrong, 0u);

    // Rows of a part, into another place, the destination mirrored.
    CilBltArgs part = Args(a->r, b->r, {2, 3, 12, 9}, {20, 10, 30, 4});
    ASSERT_EQ(resCopyCpu(&device_, &part), S_OK);
    wrong = 0;
    for (uint32_t j = 0; j < 6; j++)
        for (uint32_t i = 0; i < 10; i++)
            for (uint32_t k = 0; k < 4; k++)
                wrong += out[(9 - j) * s.pitch + (20 + i) * 4 + k] != GradientByte(2 + i, 3 + j, k);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(a->r->allocRecords[0].lockDepth + b->r->allocRecords[0].lockDepth, 0);
}

TEST_F(CpuCopyTest, BoxesOutsideTheirSubresourceAreRefusedBeforeALock)
{
    Made *a = Create(Linear(32, 16, 87), kResArgLinear);
    Made *b = Create(Linear(16, 16, 87), kResArgLinear);
    ASSERT_TRUE(a && b);
    const std::array<int32_t, 4> boxes[][2] = {
        {{0, 0, 32, 16}, {0, 0, 32, 16}},  // too wide for the destination
        {{-1, 0, 3, 4}, {0, 0, 4, 4}},     // left of the source
        {{0, 0, 4, 4}, {0, 17, 4, 13}},    // a mirrored box below the destination
        {{0, 0, 4, 4}, {13, 0, 17, 4}},    // right of the destination
    };
    const uint32_t locks = runtimeLocks_;
    for (const auto &box : boxes) {
        CilBltArgs args = Args(a->r, b->r, box[0], box[1]);
        EXPECT_EQ(resCopyCpu(&device_, &args), E_INVALIDARG);
    }
    EXPECT_EQ(runtimeLocks_, locks);
    CilBltArgs widths = Args(a->r, b->r, {0, 0, 8, 4}, {0, 0, 4, 4});
    EXPECT_EQ(resCopyCpu(&device_, &widths), E_FAIL);
    CilBltArgs formats = Args(a->r, b->r, {0, 0, 4, 4}, {0, 0, 4, 4});
    b->r->format = 56;
    EXPECT_EQ(resCopyCpu(&device_, &formats), E_FAIL);
    b->r->format = 87;
    EXPECT_EQ(runtimeLocks_, locks);
}

// A format-149 source element is shifted left by 8 bits on its way; the
// source keeps its bytes.
TEST_F(CpuCopyTest, AFormat149SourceIsShiftedOnItsWay)
{
    Made *a = Create(Linear(16, 8, 149), kResArgLinear);
    Made *b = Create(Linear(16, 8, 87), kResArgLinear);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->r->bitsPerElement, 32u);
    FillLinear(a->r, 4);
    CilBltArgs args = Args(a->r, b->r, {0, 0, 16, 8}, {0, 0, 16, 8});
    args.flags = kBltFormatsMayDiffer;
    ASSERT_EQ(resCopyCpu(&device_, &args), S_OK);
    const uint8_t *in = Bytes(a->r), *out = Bytes(b->r);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++) {
            uint32_t value = 0, seen = 0;
            for (uint32_t k = 0; k < 4; k++) {
                value |= uint32_t(GradientByte(x, y, k)) << (8 * k);
                wrong += in[ElementAt(a->r, x, y) + k] != GradientByte(x, y, k);
            }
            std::memcpy(&seen, out + ElementAt(b->r, x, y), 4);
            wrong += seen != value << 8;
        }
    EXPECT_EQ(wrong, 0u);
}

// A depth buffer's separate stencil plane, both ways: read into the bytes
// of a linear surface's elements, and written from them into the plane.
// Depth kind 5 keeps its stencil at byte 3.
TEST_F(CpuCopyTest, AStencilPlaneInterleavesAtByte3)
{
    Made *depth = Create(Depth(32, 16));
    Made *flat = Create(Linear(32, 16, kFmtD24S8), kResArgLinear);
    Made *back = Create(Depth(32, 16));
    ASSERT_TRUE(depth && flat && back);
    CilResource *d = depth->r;
    ASSERT_TRUE(d->layout & kResLayoutTiled);
    ASSERT_TRUE(d->depthSide && d->depthSide->stencilCompanion);
    CilResource *plane = d->depthSide->stencilCompanion;
    // Depth buffers whose initial clear is done and that hold no fast-clear
    // state: the CPU copies them as they are.
    for (CilResource *x : {d, plane, back->r, back->r->depthSide->stencilCompanion})
        x->subresources[0].stateWord &= ~uint32_t(kSubStateInitialClear | kSubStateFastClear);
    auto stencil = [](uint32_t x, uint32_t y) { return uint8_t(x * 3 + y * 5 + 7); };
    {
        const Locked l = Lock(d, 0, kResLockThisResource);
        const Locked p = Lock(plane, 0, kResLockThisResource);
        ASSERT_EQ(l.status, S_OK);
        ASSERT_EQ(p.status, S_OK);
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 32; x++) {
                for (uint32_t k = 0; k < 4; k++)
                    l.address[ElementAt(d, x, y) + k] = GradientByte(x, y, k);
                p.address[ElementAt(plane, x, y)] = stencil(x, y);
            }
        ASSERT_EQ(Unlock(plane, 0, kResUnlockUnmap | kResUnlockThisResource), S_OK);
        ASSERT_EQ(Unlock(d, 0, kResUnlockUnmap | kResUnlockThisResource), S_OK);
    }
    CilBltArgs out = Args(d, flat->r, {0, 0, 32, 16}, {0, 0, 32, 16});
    ASSERT_EQ(resCopyCpu(&device_, &out), S_OK);
    const uint8_t *f = Bytes(flat->r);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 32; x++)
            for (uint32_t k = 0; k < 4; k++)
                wrong += f[ElementAt(flat->r, x, y) + k] != (k == 3 ? stencil(x, y) : GradientByte(x, y, k));
    EXPECT_EQ(wrong, 0u);

    // Into a second depth buffer: the elements whole, the stencil bytes
    // into its plane.
    CilResource *e = back->r;
    ASSERT_TRUE(e->depthSide && e->depthSide->stencilCompanion);
    CilBltArgs in = Args(flat->r, e, {0, 0, 32, 16}, {0, 0, 32, 16});
    ASSERT_EQ(resCopyCpu(&device_, &in), S_OK);
    const uint8_t *g = Bytes(e), *q = Bytes(e->depthSide->stencilCompanion);
    wrong = 0;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 32; x++) {
            wrong += q[ElementAt(e->depthSide->stencilCompanion, x, y)] != stencil(x, y);
            for (uint32_t k = 0; k < 3; k++)
                wrong += g[ElementAt(e, x, y) + k] != GradientByte(x, y, k);
        }
    EXPECT_EQ(wrong, 0u);
}

// A 13 x 13 texture pads to 16: its last column goes into column 15 for
// rows 0-15 and its last row into row 15; nothing else outside the box
// changes.
TEST_F(CpuCopyTest, EdgePaddingOf13GoesTo16)
{
    Made *a = Create(Linear(13, 13, 87), kResArgLinear);
    Made *b = Create(Tiled(13, 13, 87), kResArgTiled);
    ASSERT_TRUE(a && b);
    CilResource *d = b->r;
    ASSERT_TRUE(d->layout & kResLayoutTiled);
    ASSERT_TRUE(d->subresources[0].stateWord & kSubStateEdgePadding);
    ASSERT_EQ(d->layout & kResLayoutCompressionMask, 0u);
    FillLinear(a->r, 4);
    const CilAllocRecord &record = d->allocRecords[0];
    const uint8_t *adapter = Adapter(record);
    const uint32_t base = d->subresources[0].slices[0].offset;
    std::vector<uint8_t> expected(adapter, adapter + record.size);
    auto put = [&](uint32_t x, uint32_t y, uint32_t fromX, uint32_t fromY) {
        for (uint32_t k = 0; k < 4; k++)
            expected[base + ElementAt(d, x, y) + k] = GradientByte(fromX, fromY, k);
    };
    for (uint32_t y = 0; y < 13; y++)
        for (uint32_t x = 0; x < 13; x++)
            put(x, y, x, y);
    for (uint32_t i = 0; i < 16; i++) {
        put(15, i, 12, i < 13 ? i : 12);
        put(i, 15, i < 13 ? i : 12, 12);
    }
    CilBltArgs args = Args(a->r, d, {0, 0, 13, 13}, {0, 0, 13, 13});
    ASSERT_EQ(resCopyCpu(&device_, &args), S_OK);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < record.size; i++)
        wrong += adapter[i] != expected[i];
    EXPECT_EQ(wrong, 0u);
}

// Packed 2 x 1 formats move whole pairs, stepping two pixels along the
// box: the pair holding each stepped destination pixel gets the pair
// holding its source pixel, so every row starts at an even x.
TEST_F(CpuCopyTest, PackedPairsMoveWhole)
{
    Made *a = Create(Linear(16, 8, kFmtG8R8G8B8Unorm), kResArgLinear);
    Made *b = Create(Linear(16, 8, kFmtG8R8G8B8Unorm), kResArgLinear);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->r->layout & kResLayoutPacked);
    ASSERT_EQ(a->r->bitsPerElement, 16u);
    ASSERT_EQ(a->r->subresources[0].width, 16u);
    FillLinear(a->r, 2);
    const uint8_t *out = Bytes(b->r);
    std::vector<uint8_t> expected(out, out + b->r->subresources[0].slicePitch);
    for (uint32_t j = 0; j < 4; j++)
        for (uint32_t i = 0; i < 6; i += 2) {
            const uint32_t sx = (3 + i) & ~1u, dx = (5 + i) & ~1u;
            for (uint32_t k = 0; k < 4; k++)
                expected[ElementAt(b->r, dx, 2 + j) + k] = GradientByte(sx + k / 2, 1 + j, k % 2);
        }
    CilBltArgs args = Args(a->r, b->r, {3, 1, 9, 5}, {5, 2, 11, 6});
    ASSERT_EQ(resCopyCpu(&device_, &args), S_OK);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out));
}

// Between a tiled texture and a linear one, both ways, for the element
// sizes of 8 to 64 bits: whole textures and boxes off the tiles' grid (odd left
// edges, narrow widths); each element lands at its tiled place as the tiled
// address gives it, and the destination keeps every byte outside the box.
TEST_F(CpuCopyTest, TiledAndLinearSidesMeetElementByElement)
{
    struct Case {
        uint32_t format, bits;
    };
    struct Box {
        std::array<int32_t, 4> from, to;
    };
    // 192 x 160: more than one tile across and down for every size.
    constexpr uint32_t kW = 192, kH = 160;
    const Box boxes[] = {{{0, 0, kW, kH}, {0, 0, kW, kH}},
                         {{3, 1, 150, 140}, {5, 2, 152, 141}},
                         {{8, 4, 136, 100}, {48, 56, 176, 152}},
                         {{1, 0, 2, kH}, {190, 0, 191, kH}}};
    // (128-bit tiled textures are laid out with split alpha, which the
    // element path rearranges: not a plain move.)
    for (const Case c : {Case{kFmtL8, 8}, Case{kFmtR16Unorm, 16}, Case{87, 32}, Case{kFmtR16G16B16A16Unorm, 64}})
        for (bool intoTiles : {false, true})
            for (const Box &box : boxes) {
                SCOPED_TRACE(testing::Message() << "format " << c.format << (intoTiles ? " into" : " out of")
                                                << " tiles, box at " << box.from[0] << "," << box.from[1]);
                Made *tiled = Create(Tiled(kW, kH, c.format), 0);
                Made *linear = Create(Linear(kW, kH, c.format), kResArgLinear);
                ASSERT_TRUE(tiled && linear);
                ASSERT_TRUE(tiled->r->layout & kResLayoutTiled);
                ASSERT_FALSE(linear->r->layout & kResLayoutTiled);
                ASSERT_EQ(tiled->r->bitsPerElement, c.bits);
                CilResource *src = intoTiles ? linear->r : tiled->r, *dst = intoTiles ? tiled->r : linear->r;
                const uint32_t bytes = c.bits / 8;
                auto *in = const_cast<uint8_t *>(Bytes(src));
                for (uint32_t y = 0; y < kH; y++)
                    for (uint32_t x = 0; x < kW; x++)
                        for (uint32_t k = 0; k < bytes; k++)
                            in[ElementAt(src, x, y) + k] = GradientByte(x, y, k);
                const uint8_t *out = Bytes(dst);
                std::vector<uint8_t> expected(out, out + dst->subresources[0].slicePitch);
                const int32_t dx = box.to[0] - box.from[0], dy = box.to[1] - box.from[1];
                for (int32_t y = box.from[1]; y < box.from[3]; y++)
                    for (int32_t x = box.from[0]; x < box.from[2]; x++)
                        for (uint32_t k = 0; k < bytes; k++)
                            expected[ElementAt(dst, uint32_t(x + dx), uint32_t(y + dy)) + k] =
                                GradientByte(uint32_t(x), uint32_t(y), k);
                CilBltArgs args = Args(src, dst, box.from, box.to);
                ASSERT_EQ(resCopyCpu(&device_, &args), S_OK);
                size_t wrong = 0;
                for (size_t i = 0; i < expected.size(); i++)
                    wrong += out[i] != expected[i];
                EXPECT_EQ(wrong, 0u);
            }
}

// Volumes: a whole volume, and whole slices into other slices; the slice
// the copy does not reach keeps its bytes.
TEST_F(CpuCopyTest, VolumesMoveWholeSlices)
{
    Header h = Linear(16, 8, 87);
    h.kind = kResKindVolume, h.depth = 4;
    Made *a = Create(h, kResArgLinear), *b = Create(h, kResArgLinear), *c = Create(h, kResArgLinear);
    ASSERT_TRUE(a && b && c);
    const CilSubresource &s = a->r->subresources[0];
    ASSERT_EQ(s.depth, 4u);
    {
        const Locked l = Lock(a->r, 0, kResLockThisResource);
        ASSERT_EQ(l.status, S_OK);
        for (uint32_t z = 0; z < 4; z++)
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 16; x++)
                    for (uint32_t k = 0; k < 4; k++)
                        l.address[z * l.slicePitch + y * l.pitch + x * 4 + k] = GradientByte(x + z, y + 2 * z, k);
        ASSERT_EQ(Unlock(a->r, 0, kResUnlockUnmap | kResUnlockThisResource), S_OK);
    }
    auto same = [&](const CilResource *r, uint32_t z, uint32_t fromZ) {
        const CilSubresource &t = r->subresources[0];
        const uint8_t *bytes = Bytes(r) + z * t.slicePitch;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 16; x++)
                for (uint32_t k = 0; k < 4; k++)
                    wrong += bytes[y * t.pitch + x * 4 + k] != GradientByte(x + fromZ, y + 2 * fromZ, k);
        return wrong;
    };
    CilBltArgs whole = Args(a->r, b->r, {0, 0, 16, 8}, {0, 0, 16, 8});
    whole.srcBox[5] = whole.dstBox[5] = 4;
    ASSERT_EQ(resCopyVolumeCpu(&device_, &whole), S_OK);
    for (uint32_t z = 0; z < 4; z++)
        EXPECT_EQ(same(b->r, z, z), 0u) << z;

    const uint8_t *last = Bytes(c->r) + 3 * c->r->subresources[0].slicePitch;
    const std::vector<uint8_t> kept(last, last + c->r->subresources[0].slicePitch);
    CilBltArgs shifted = Args(a->r, c->r, {0, 0, 16, 8}, {0, 0, 16, 8});
    shifted.srcBox[4] = 1, shifted.srcBox[5] = 4;
    shifted.dstBox[4] = 0, shifted.dstBox[5] = 3;
    ASSERT_EQ(resCopyVolumeCpu(&device_, &shifted), S_OK);
    for (uint32_t z = 0; z < 3; z++)
        EXPECT_EQ(same(c->r, z, z + 1), 0u) << z;
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), last));
    EXPECT_EQ(a->r->allocRecords[0].lockDepth + c->r->allocRecords[0].lockDepth, 0);

    // The volume entry: the CPU copy where it is preferred; the layer's own
    // flags refused.
    device_.options.QxGDW_UseCPUBlt = 1;
    CilBltArgs back = Args(c->r, b->r, {0, 0, 16, 8}, {0, 0, 16, 8});
    back.srcBox[5] = back.dstBox[5] = 3;
    back.flags = 0x8000000;
    EXPECT_EQ(resVolumeBlt(&back, &device_), E_INVALIDARG);
    EXPECT_EQ(same(b->r, 0, 0), 0u);
    back.flags = 0;
    ASSERT_EQ(resVolumeBlt(&back, &device_), S_OK);
    for (uint32_t z = 0; z < 3; z++)
        EXPECT_EQ(same(b->r, z, z + 1), 0u) << z;
}

// ---- The copy entry ------------------------------------------------------------------

// Boxes through the entry, copied by the path it takes (the GPU memory
// copy of linear rows, the CPU for mirrored boxes): each case names, for
// every destination texel, the source texel it must hold (or none:
// unchanged).
struct EntryCase {
    const char *name;
    std::array<int32_t, 4> from, to;
    uint32_t flags;
    bool (*source)(uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy);
};
const EntryCase kEntryCases[] = {
    {"Plain", {2, 1, 6, 5}, {9, 3, 13, 7}, 0,
     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
         *sx = x - 7, *sy = y - 2;
         return x >= 9 && x < 13 && y >= 3 && y < 7;
     }},
    // Without companions the multisample flag is a plain copy.
    {"CompanionFlagAlone", {2, 1, 6, 5}, {9, 3, 13, 7}, 0x1000,
     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
         *sx = x - 7, *sy = y - 2;
         return x >= 9 && x < 13 && y >= 3 && y < 7;
     }},
    // Sticking out on the left: both sides trimmed by the same four texels.
    {"LeftOutside", {-4, 0, 12, 8}, {0, 0, 16, 8}, 0,
     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
         *sx = x - 4, *sy = y;
         return x >= 4;
     }},
    // Sticking out at the bottom of the destination.
    {"BottomOutside", {0, 0, 16, 8}, {0, 4, 16, 12}, 0,
     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
         *sx = x, *sy = y - 4;
         return y >= 4;
     }},
    // A mirrored source keeps its orientation.
    {"MirroredSource", {0, 8, 16, 0}, {0, 0, 16, 8}, 0,
     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
         *sx = x, *sy = 7 - y;
         return true;
     }},
    // Both sides mirrored, sticking out of both: trimmed in proportion,
    // still mirrored.
    {"MirroredAndOutside", {0, 8, 16, -2}, {0, 10, 16, 0}, 0,
     [](uint32_t x, uint32_t y, uint32_t *sx, uint32_t *sy) {
         *sx = x, *sy = y - 2;
         return y >= 2;
     }},
    {"EmptySpan", {3, 0, 3, 8}, {0, 0, 0, 8}, 0, [](uint32_t, uint32_t, uint32_t *, uint32_t *) { return false; }},
};

class CopyEntryTest : public CpuCopyTest, public ::testing::WithParamInterface<EntryCase>
{
};

TEST_P(CopyEntryTest, PutsEachTexelWhereItsBoxSays)
{
    const EntryCase &c = GetParam();
    const EntryPair p = MakeEntryPair();
    Made *a = p.a, *b = p.b;
    ASSERT_TRUE(a && b);
    const uint8_t *out = Bytes(b->r);
    const std::vector<uint8_t> &before = p.before;
    CilBltArgs args = Args(a->r, b->r, c.from, c.to);
    args.flags = c.flags;
    const uint32_t locks = runtimeLocks_;
    ASSERT_EQ(resCopy(&device_, &args), S_OK);
    Submit();
    if (!std::strcmp(c.name, "EmptySpan")) {
        EXPECT_EQ(runtimeLocks_, locks) << "nothing locked";
    }
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++) {
            uint32_t sx = 0, sy = 0;
            const bool copied = c.source(x, y, &sx, &sy);
            for (uint32_t k = 0; k < 4; k++) {
                const uint32_t at = ElementAt(b->r, x, y) + k;
                wrong += out[at] != (copied ? GradientByte(sx, sy, k) : before[at]);
            }
        }
    EXPECT_EQ(wrong, 0u);
}
INSTANTIATE_TEST_SUITE_P(Boxes, CopyEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const auto &param) { return std::string(param.param.name); });

// An upload of a solid system-memory image into a whole tagged texture
// records its value as the texture's fast clear (tags filled) and still
// copies the pixels; an image with one different texel in the middle
// records nothing.
TEST_F(CpuCopyTest, AUniformUploadRecordsItsValue)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    device_.textureTagSwitch = 1;
    for (bool solid : {true, false}) {
        SCOPED_TRACE(solid);
        // 8-bit system memory: the CPU reads the caller's bytes themselves.
        std::vector<uint8_t> image(64 * 64, 0x5A);
        if (!solid)
            image[32 * 64 + 31] = 0x5B;
        Header h = Texture(64, 64, kFmtL8);
        h.layout = kResLayoutSystemMemory, h.placement = kCilPlaceSystem;
        std::vector<CilSurfaceEntry> list = {{64, 64, 1, image.data(), 64, 0}};
        Made *a = Create(h, 0, list.data());
        Made *b = Create(Tiled(64, 64, kFmtL8), kResArgTiled);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->r->allocRecords[0].handle, 0u);
        CilResource *d = b->r;
        ASSERT_TRUE(d->layout & kResLayoutTiled);
        ASSERT_TRUE(d->tagSide && d->tagSide->tagRecord && d->tagSide->tagRecord->ranges);
        ASSERT_TRUE(d->subresources[0].stateWord & kSubStateFastClear);
        CilBltArgs args = Args(a->r, d, {0, 0, 64, 64}, {0, 0, 64, 64});
        ASSERT_EQ(resCopy(&device_, &args), S_OK);
        Submit();
        const CilSliceEntry &slice = d->subresources[0].slices[0];
        if (solid) {
            EXPECT_EQ(slice.clearFlags & 3, 3);
            uint32_t words[4];
            std::memcpy(words, slice.clearValue, 16);
            for (uint32_t w : words)
                EXPECT_EQ(w, 0x5A5A5A5Au);
            const CilSideAllocRecord &tags = *d->tagSide->tagRecord;
            const uint8_t *t = Adapter(tags.record) + tags.ranges[0].offset;
            EXPECT_TRUE(std::all_of(t, t + tags.ranges[0].size, [](uint8_t v) { return v == 0xFF; }));
        } else {
            EXPECT_EQ(slice.clearFlags & 3, 0);
        }
        const uint8_t *out = Bytes(d);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 64; y++)
            for (uint32_t x = 0; x < 64; x++)
                wrong += out[ElementAt(d, x, y)] != image[y * 64 + x];
        EXPECT_EQ(wrong, 0u);
        DestroyAll();
    }
}

// Bad records are refused before anything is locked or written.
TEST_F(CpuCopyTest, TheEntryRefusesBadRecordsUntouched)
{
    const EntryPair p = MakeEntryPair();
    Made *a = p.a, *b = p.b;
    ASSERT_TRUE(a && b);
    const uint8_t *out = Bytes(b->r);
    const std::vector<uint8_t> &before = p.before;
    const struct {
        const char *name;
        void (*mutate)(CilBltArgs &);
    } cases[] = {
        {"no destination", [](CilBltArgs &x) { x.dstResource = nullptr; }},
        {"source index", [](CilBltArgs &x) { x.srcSubresource = 1; }},
        {"internal flag", [](CilBltArgs &x) { x.flags = 0x800000; }},
        {"another internal flag", [](CilBltArgs &x) { x.flags = 0x4000000; }},
        {"raw copy past the width", [](CilBltArgs &x) { x.flags = 0x2, x.srcBox[2] = x.dstBox[2] = 17; }},
        {"rotated past the height", [](CilBltArgs &x) { x.flags = 0x40, x.dstBox[1] = 2, x.dstBox[3] = 10; }},
        {"unclipped below zero", [](CilBltArgs &x) { x.flags2 = 1, x.srcBox[0] = -1, x.srcBox[2] = 15; }},
        {"right of the source", [](CilBltArgs &x) { x.srcBox[0] = 20, x.srcBox[2] = 30, x.dstBox[2] = 10; }},
    };
    const uint32_t locks = runtimeLocks_;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CilBltArgs args = Args(a->r, b->r, {0, 0, 16, 8}, {0, 0, 16, 8});
        c.mutate(args);
        EXPECT_EQ(resCopy(&device_, &args), E_INVALIDARG);
    }
    EXPECT_EQ(runtimeLocks_, locks);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), out));
    // A scaled copy has no path here.
    CilBltArgs scaled = Args(a->r, b->r, {0, 0, 8, 8}, {0, 0, 16, 8});
    EXPECT_EQ(resCopy(&device_, &scaled), E_FAIL);
}

// Block-compressed boxes reach the copy in blocks, rounded outward.
TEST_F(CpuCopyTest, TheEntryCopiesWholeBlocks)
{
    device_.options.QxGDW_UseCPUBlt = 1;
    Made *a = Create(Linear(16, 16, kFmtDxt1), kResArgLinear);
    Made *b = Create(Linear(16, 16, kFmtDxt1), kResArgLinear);
    ASSERT_TRUE(a && b);
    const uint32_t pitch = a->r->subresources[0].pitch;
    {
        const Locked l = Lock(a->r, 0, kResLockThisResource);
        ASSERT_EQ(l.status, S_OK);
        for (uint32_t by = 0; by < 4; by++)
            for (uint32_t bx = 0; bx < 4; bx++)
                for (uint32_t k = 0; k < 8; k++)
                    l.address[by * l.pitch + bx * 8 + k] = GradientByte(bx, by, k);
        ASSERT_EQ(Unlock(a->r, 0, kResUnlockUnmap | kResUnlockThisResource), S_OK);
    }
    const uint8_t *out = Bytes(b->r);
    const std::vector<uint8_t> before(out, out + 4 * pitch);
    CilBltArgs args = Args(a->r, b->r, {5, 9, 9, 13}, {5, 9, 9, 13});
    ASSERT_EQ(resCopy(&device_, &args), S_OK);
    Submit();
    uint32_t wrong = 0;
    for (uint32_t by = 0; by < 4; by++)
        for (uint32_t bx = 0; bx < 4; bx++)
            for (uint32_t k = 0; k < 8; k++) {
                const uint32_t at = by * pitch + bx * 8 + k;
                const bool copied = bx >= 1 && bx < 3 && by >= 2 && by < 4;
                wrong += out[at] != (copied ? GradientByte(bx, by, k) : before[at]);
            }
    EXPECT_EQ(wrong, 0u);
}

// The CPU takes every copy into the eighteen formats it alone writes, and
// the others when asked to or when both sides are the CPU's.
TEST_F(CpuCopyTest, TheCpuIsPreferredByFormatOptionAndPlacement)
{
    Made *a = Create(Linear(16, 8, 87), kResArgLinear);
    Made *b = Create(Linear(16, 8, 87), kResArgLinear);
    ASSERT_TRUE(a && b);
    CilBltArgs args = Args(a->r, b->r, {0, 0, 16, 8}, {0, 0, 16, 8});
    EXPECT_FALSE(resPreferCpuCopy(&args, &device_));
    for (uint32_t code : {0u, 27u, 60u, 66u, 93u, 95u, 96u, 97u, 98u, 99u, 102u, 103u, 114u, 116u, 118u, 119u, 122u,
                          124u}) {
        b->r->format = code;
        EXPECT_TRUE(resPreferCpuCopy(&args, &device_)) << code;
    }
    b->r->format = 94;
    EXPECT_FALSE(resPreferCpuCopy(&args, &device_));
    b->r->format = 87;
    device_.options.QxGDW_UseCPUBlt = 1;
    EXPECT_TRUE(resPreferCpuCopy(&args, &device_));
    // ... unless the boxes differ.
    args.dstBox[2] = 8;
    EXPECT_FALSE(resPreferCpuCopy(&args, &device_));
}

// ---- Buffer copies ---------------------------------------------------------------------

class BufferCopyTest : public CpuCopyTest
{
  protected:
    HRESULT Copy(Made *a, Made *b, uint32_t from, uint32_t to, uint32_t count)
    {
        const CilBufBltArgs args = {a->r, b->r, 0, 0, from, to, count};
        return resBufBlt(&device_, &args);
    }
    // The destination's bytes after the copy, from its bytes before and
    // the source's.
    static std::vector<uint8_t> Expected(std::vector<uint8_t> before, const std::vector<uint8_t> &source,
                                         uint32_t from, uint32_t to, uint32_t count)
    {
        if (uint64_t(from) + count > source.size() || uint64_t(to) + count > before.size()) {
            ADD_FAILURE() << "the range lies outside the buffers' bytes";
            return before;
        }
        std::copy(source.begin() + from, source.begin() + from + count, before.begin() + to);
        return before;
    }
};

// Offsets of different parity go to the CPU (which locks both buffers); of
// the same parity to the GPU memory copy (no lock); both move the bytes.
TEST_F(BufferCopyTest, ParityChoosesTheCpuOrTheGpu)
{
    Made *a = Create(Buffer(4096, kResUsageVertexBuffer));
    Made *b = Create(Buffer(4096, kResUsageVertexBuffer));
    ASSERT_TRUE(a && b);
    const std::vector<uint8_t> source = Fill(&a->r->allocRecords[0], 3);
    std::vector<uint8_t> before = Fill(&b->r->allocRecords[0], 90);
    const struct {
        uint32_t from, to, count;
        bool cpu;
    } cases[] = {{1, 2, 100, true}, {16, 64, 1000, false}, {5, 1025, 3000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        const uint32_t locks = runtimeLocks_;
        ASSERT_EQ(Copy(a, b, c.from, c.to, c.count), S_OK);
        EXPECT_EQ(runtimeLocks_ != locks, c.cpu);
        Submit();
        const std::vector<uint8_t> after = Read(&b->r->allocRecords[0]);
        EXPECT_EQ(after, Expected(before, source, c.from, c.to, c.count));
        before = after;
    }
}

// A long copy between offsets that differ in their low bits moves in
// pieces; the last piece takes exactly the rest.
TEST_F(BufferCopyTest, ALongMisalignedCopyMovesInPieces)
{
    constexpr uint32_t kBytes = 0x780100, kCount = 0x780000;
    Made *a = Create(Buffer(kBytes, kResUsageVertexBuffer));
    Made *b = Create(Buffer(kBytes, kResUsageVertexBuffer));
    ASSERT_TRUE(a && b);
    const std::vector<uint8_t> source = Fill(&a->r->allocRecords[0], 11);
    const std::vector<uint8_t> before = Fill(&b->r->allocRecords[0], 200);
    const uint32_t locks = runtimeLocks_;
    ASSERT_EQ(Copy(a, b, 0, 2, kCount), S_OK);
    EXPECT_EQ(runtimeLocks_, locks) << "the GPU's copy";
    Submit();
    EXPECT_TRUE(Read(&b->r->allocRecords[0]) == Expected(before, source, 0, 2, kCount));
}

// A source the kernel does not hold (system memory, not wrapped) goes into
// the command stream in pieces; a wrapped one through the upload ring,
// whose range is fenced.
TEST_F(BufferCopyTest, SystemMemorySourcesGoInlineOrThroughTheRing)
{
    constexpr uint32_t kBytes = 40000;
    std::vector<uint8_t> memory(kBytes + 8192);
    uint8_t *bytes = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096);
    for (uint32_t i = 0; i < kBytes; i++)
        bytes[i] = uint8_t(i * 13 + (i >> 9));
    const std::vector<uint8_t> source(bytes, bytes + kBytes);
    Header h = Texture(200, 200, kFmtL8);
    h.layout = kResLayoutSystemMemory, h.placement = kCilPlaceSystem;
    const std::vector<CilSurfaceEntry> list = {{200, 200, 1, bytes, 200, 0}};
    Made *a = Create(h, 0, const_cast<CilSurfaceEntry *>(list.data()));
    Made *b = Create(Linear(200, 200, kFmtL8), kResArgLinear);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->r->allocRecords[0].handle, 0u) << "8-bit system memory is not wrapped";
    std::vector<uint8_t> before = Fill(&b->r->allocRecords[0], 1);
    size_t since = lockedHandles_.size();
    ASSERT_EQ(Copy(a, b, 6, 10, 36000), S_OK);
    EXPECT_FALSE(LockedSince(b->r->allocRecords[0], since)) << "not the CPU's copy";
    Submit();
    std::vector<uint8_t> after = Read(&b->r->allocRecords[0]);
    EXPECT_TRUE(after == Expected(before, source, 6, 10, 36000));

    // A 32-bit surface in system memory is wrapped: with the option its
    // bytes go through the ring.
    cilUploadRingAttach(&device_);
    ASSERT_TRUE(cilUploadRingState()->exists);
    device_.options.QxGDW_D3D_EnableTMPBuffer = 1;
    Header t = Linear(1024, 1, 87);
    t.layout = kResLayoutSystemMemory, t.placement = kCilPlaceSystem;
    const std::vector<CilSurfaceEntry> rows = {{1024, 1, 1, bytes, 4096, 0}};
    Made *c = Create(t, 0, const_cast<CilSurfaceEntry *>(rows.data()));
    Made *d = Create(Linear(1024, 1, 87), kResArgLinear);
    ASSERT_TRUE(c && d);
    ASSERT_NE(c->r->allocRecords[0].handle, 0u);
    before = Fill(&d->r->allocRecords[0], 2);
    const uint64_t fences = cilUploadRingState()->fenceCounter;
    const CilBufBltArgs args = {c->r, d->r, 0, 0, 8, 100, 500};
    since = lockedHandles_.size();
    ASSERT_EQ(resBufBlt(&device_, &args), S_OK);
    EXPECT_FALSE(LockedSince(d->r->allocRecords[0], since)) << "not the CPU's copy";
    EXPECT_EQ(cilUploadRingState()->fenceCounter, fences + 1) << "the ring's range is closed";
    EXPECT_EQ(cilUploadRingState()->holder, 0u);
    Submit();
    after = Read(&d->r->allocRecords[0]);
    EXPECT_TRUE(after == Expected(before, source, 32, 400, 2000));
    DestroyAll();
    cilUploadRingDetach(&device_);
}

// On chips that lose the first bytes of a long inline upload the copy asks
// for its first 32 bytes again, at the piece's own destination; the bytes
// arrive either way.
TEST_F(BufferCopyTest, ChipsThatLoseTheHeadGetTheFirstBytesAgain)
{
    constexpr uint32_t kBytes = 4096;
    std::vector<uint8_t> memory(kBytes);
    for (uint32_t i = 0; i < kBytes; i++)
        memory[i] = uint8_t(i * 29 + 5);
    Header h = Buffer(kBytes, kResUsageVertexBuffer);
    h.layout = kResLayoutSystemMemory, h.placement = kCilPlaceSystem;
    const std::vector<CilSurfaceEntry> list = {{kBytes, 1, 1, memory.data(), kBytes, 0}};
    Made *a = Create(h, 0, const_cast<CilSurfaceEntry *>(list.data()));
    Made *b = Create(Buffer(kBytes, kResUsageVertexBuffer));
    ASSERT_TRUE(a && b);
    // A locked system-memory source is read from its own memory, inline.
    ASSERT_EQ(Lock(a->r, 0, kResLockThisResource | kResLockReadOnly).status, S_OK);
    ASSERT_NE(a->r->allocRecords[0].lockDepth, 0u);
    __CilChip *chip = device_.chip;
    const uint32_t revision = chip->revisionBit, dwords = device_.commandBufferDwords;
    device_.commandBufferDwords = 4096; // room for the bytes in the stream
    std::vector<size_t> packets;
    for (const uint32_t bits : {0u, 0x100u}) {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> before = Fill(&b->r->allocRecords[0], uint8_t(bits + 7));
        chip->revisionBit = bits;
        engine_->ClearLog();
        const HRESULT status = Copy(a, b, 8, 16, 1000);
        chip->revisionBit = revision;
        ASSERT_EQ(status, S_OK);
        Submit();
        const auto inline_ = engine_->Executed(simhw::PacketKind::InlineData);
        ASSERT_FALSE(inline_.empty());
        packets.push_back(inline_.size());
        if (bits) {
            EXPECT_EQ(inline_.back().header(), 0x41440007u) << "four qwords again";
            EXPECT_EQ(inline_.back().words[1], inline_.front().words[1]) << "at the piece's destination";
        }
        const std::vector<uint8_t> source(memory.begin(), memory.end());
        EXPECT_TRUE(Read(&b->r->allocRecords[0]) == Expected(before, source, 8, 16, 1000));
    }
    device_.commandBufferDwords = dwords;
    EXPECT_EQ(Unlock(a->r, 0, kResUnlockUnmap | kResUnlockThisResource), S_OK);
    EXPECT_EQ(packets[1], packets[0] + 1);
    DestroyAll();
}

// A present copy moves the whole sub-resource while only the target GPU is
// addressed, into the records the control word names; a level that shares
// its tile waits for the 3D blit.
TEST_F(BufferCopyTest, APresentCopyMovesTheWholeSubresource)
{
    Made *a = Create(Linear(64, 16, 87), kResArgLinear);
    Made *b = Create(Linear(64, 16, 87), kResArgLinear);
    Made *c = Create(Linear(64, 16, 87), kResArgLinear);
    ASSERT_TRUE(a && b && c);
    const std::vector<uint8_t> source = Fill(&a->r->allocRecords[0], 3);
    const CilSubresource &s = a->r->subresources[0];
    const uint32_t at = s.slices[0].offset, length = s.slicePitch;
    std::vector<uint8_t> intoB = Fill(&b->r->allocRecords[0], 50), intoC = Fill(&c->r->allocRecords[0], 90);
    __CmDevice *cm = device_.cm;
    const uint32_t mask = cm->targetMask;

    CilPresentCopyArgs copy = {a->r, b->r, 0, 0, 0, nullptr, nullptr};
    cm->targetMask = 0x6;
    ASSERT_EQ(resPresentCopy(&device_, &copy), S_OK);
    EXPECT_EQ(cm->targetMask, 0x6u) << "the mask comes back";
    cm->targetMask = mask;
    Submit();
    std::copy(source.begin() + at, source.begin() + at + length, intoB.begin() + at);
    EXPECT_TRUE(Read(&b->r->allocRecords[0]) == intoB);

    // Records given: the bytes land in c's allocation, b keeps its own.
    const std::vector<uint8_t> bNow = Fill(&b->r->allocRecords[0], 60);
    copy.control = kResPresentRecordsGiven;
    copy.srcRecord = &a->r->allocRecords[0], copy.dstRecord = &c->r->allocRecords[0];
    ASSERT_EQ(resPresentCopy(&device_, &copy), S_OK);
    Submit();
    std::copy(source.begin() + at, source.begin() + at + length, intoC.begin() + at);
    EXPECT_TRUE(Read(&c->r->allocRecords[0]) == intoC);
    EXPECT_TRUE(Read(&b->r->allocRecords[0]) == bNow);

    // A level sharing its tile goes to the 3D blit, which this fixture
    // cannot draw (it has no state buffer): nothing moves, and the copy
    // still answers S_OK.
    const std::vector<uint8_t> cNow = Fill(&c->r->allocRecords[0], 70);
    a->r->subresources[0].stateWord |= kSubStateSmall;
    EXPECT_EQ(resPresentCopy(&device_, &copy), S_OK);
    a->r->subresources[0].stateWord &= ~kSubStateSmall;
    Submit();
    EXPECT_TRUE(Read(&c->r->allocRecords[0]) == cNow);

    // Records that cannot hold the range, and GPUs the device lacks, are
    // refused with nothing sent.
    CilAllocRecord shorter = c->r->allocRecords[0];
    shorter.size = at + length - 1;
    const struct {
        CilAllocRecord *to;
        uint32_t control;
    } refused[] = {{&shorter, kResPresentRecordsGiven},
                   {&c->r->allocRecords[0], kResPresentRecordsGiven | 1},
                   {&c->r->allocRecords[0], kResPresentRecordsGiven | 0x10}};
    for (const auto &r : refused) {
        copy.dstRecord = r.to, copy.control = r.control;
        EXPECT_EQ(resPresentCopy(&device_, &copy), E_INVALIDARG) << std::hex << r.control;
    }
    Submit();
    EXPECT_TRUE(Read(&c->r->allocRecords[0]) == cNow);
    copy.control = kResPresentRecordsGiven, copy.dstRecord = &c->r->allocRecords[0];
    copy.srcSubresource = 1;
    EXPECT_EQ(resPresentCopy(&device_, &copy), E_INVALIDARG);
    DestroyAll();
}

// The peer copies move a side allocation's range onto itself, between the
// GPUs' copies: one GPU copy of the range (count ranges for the rows).
TEST_F(BufferCopyTest, PeerCopiesMoveARangeInPlace)
{
    Made *a = Create(Buffer(8192, kResUsageVertexBuffer));
    ASSERT_TRUE(a);
    CilRange ranges[] = {{0, 256}, {1024, 512}};
    CilSideAllocRecord side = {a->r->allocRecords[0], ranges, 0};
    uint32_t base = 0; // the allocation's address, from the copy of range 0
    const struct {
        bool rows;
        uint32_t index, count, offset, bytes;
    } cases[] = {{false, 0, 0, 0, 256}, {true, 1, 3, 1024, 1536}, {false, 1, 0, 1024, 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        engine_->ClearLog();
        const HRESULT status = c.rows ? resPeerCopyRows(0, &device_, &side, c.index, c.count, 0)
                                      : resPeerCopyRange(0, &device_, &side, c.index, 0);
        ASSERT_EQ(status, S_OK);
        Submit();
        const auto copies = engine_->Executed(simhw::PacketKind::Copy);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ((copies[0].header() >> 4) & 0xFFFFFF, c.bytes);
        if (!c.offset)
            base = copies[0].words[1];
        EXPECT_EQ(copies[0].words[1], base + c.offset);
        EXPECT_EQ(copies[0].words[2], base + c.offset);
    }
    EXPECT_EQ(resPeerCopyRange(0, &device_, nullptr, 0, 0), E_INVALIDARG);
    DestroyAll();
}

// Ranges outside either buffer are refused with nothing written or locked.
TEST_F(BufferCopyTest, RangesOutsideEitherBufferAreRefused)
{
    Made *a = Create(Buffer(4096, kResUsageVertexBuffer));
    Made *b = Create(Buffer(1024, kResUsageVertexBuffer));
    ASSERT_TRUE(a && b);
    const std::vector<uint8_t> before = Fill(&b->r->allocRecords[0], 5);
    const uint32_t extent = b->r->subresources[0].slicePitch;
    const struct {
        uint32_t from, to, count;
    } cases[] = {{0, 0, extent + 1}, {0, extent - 4, 8}, {4095, 0, 2}, {0xFFFFFFF0u, 0, 32}, {0, 0xFFFFFFF0u, 32}};
    const uint32_t locks = runtimeLocks_;
    for (const auto &c : cases)
        EXPECT_EQ(Copy(a, b, c.from, c.to, c.count), E_INVALIDARG) << c.from << " " << c.to << " " << c.count;
    const CilBufBltArgs badIndex = {a->r, b->r, 1, 0, 0, 0, 4};
    EXPECT_EQ(resBufBlt(&device_, &badIndex), E_INVALIDARG);
    EXPECT_EQ(runtimeLocks_, locks);
    Submit();
    EXPECT_EQ(Read(&b->r->allocRecords[0]), before);
}

TEST(CopyElementTest, SizesByCode)
{
    CilResource plain = {}, blocks = {}, pairs = {};
    blocks.layout = kResLayoutBlockCompressed;
    pairs.layout = kResLayoutPacked;
    const struct {
        const CilResource *r;
        uint32_t code, bytes;
    } cases[] = {{&plain, 1, 1},  {&plain, 4, 8},   {&plain, 64, 8},  {&plain, 8, 1},   {&blocks, 8, 16},
                 {&plain, 16, 2}, {&pairs, 16, 4},  {&plain, 24, 4},  {&plain, 32, 4},  {&plain, 96, 12},
                 {&plain, 128, 16}, {&plain, 48, 0}};
    for (const auto &c : cases) {
        uint8_t src[20], dst[20] = {};
        for (uint32_t i = 0; i < 20; i++)
            src[i] = uint8_t(i + 1);
        resCopyElement(dst, src, c.r, c.code);
        uint32_t copied = 0;
        while (copied < 20 && dst[copied] == src[copied])
            copied++;
        EXPECT_EQ(copied, c.bytes) << c.code;
    }
}

} // namespace
