// The front end's own resource and lock duties through the runtime's table:
// the CPU shadow of small dynamic buffers of a few applications, the
// primary's registration with the kernel driver, the depth names and the
// per-application refusals at creation, and the hardware device's tiled
// locks, renames and profile adjustments. Bytes are read back from the
// adapter's memory.
#include <cstring>
#include <vector>

#include "ddi/draw_path.h"
#include "hw/formats.h"
#include "resource/tile.h"
#include "resources_fixture.h"
#include "state/state_groups.h"

namespace
{

// The hardware-device methods a test watches, forwarded to the real ones.
std::vector<uint32_t> *g_slotCalls;

template <uint32_t Slot> HRESULT Recorded(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    g_slotCalls->push_back(Slot);
    return kHwMethods.slot[Slot](hw, a, b, c, d);
}

class RecordingResources : public Resources
{
  protected:
    void Watch()
    {
        table_ = kHwMethods;
        g_slotCalls = &calls_;
        table_.slot[kHwLock] = Recorded<kHwLock>;
        table_.slot[kHwUnlock] = Recorded<kHwUnlock>;
        table_.slot[kHwLockAsync] = Recorded<kHwLockAsync>;
        table_.slot[kHwBufBlt] = Recorded<kHwBufBlt>;
        table_.slot[kHwInvalidateCaches] = Recorded<kHwInvalidateCaches>;
        Device()->hw->methods = &table_;
    }
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice())
            Device()->hw->methods = &kHwMethods;
        g_slotCalls = nullptr;
        Resources::TearDown();
    }
    HRESULT Lock(D3DDDIARG_LOCK &lock) { return F().pfnLock(Dev(), &lock); }
    HRESULT Unlock(HwResource *r)
    {
        D3DDDIARG_UNLOCK unlock = {r, 0, 0};
        return F().pfnUnlock(Dev(), &unlock);
    }
    // A buffer's bytes as the adapter holds them, once the GPU is idle.
    std::vector<uint8_t> AdapterBuffer(const HwResource *r)
    {
        F().pfnFlush(Dev());
        EXPECT_TRUE(WaitIdle());
        return ReadAllocation(r->record.allocRecords[0]);
    }

    HwMethodTable table_{};
    std::vector<uint32_t> calls_;
};

// ---- The CPU shadow of small dynamic buffers --------------------------------------

class CpuShadow : public RecordingResources
{
  protected:
    void SetUp() override
    {
        appId_ = 102;
        // The shadow's bytes reach the buffer through the upload ring.
        SetUpOpened({{"QxGDW_D3D_EnableTMPBuffer", 1}});
        if (!HasFatalFailure())
            Watch();
    }
    HwResource *DynamicBuffer(uint32_t bytes, uint32_t flags = D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC)
    {
        Spec s;
        s.format = D3DDDIFMT_VERTEXDATA, s.flags = flags, s.width = bytes, s.height = 1;
        return Make(s);
    }
};

// The first lock that is not a discard makes the shadow from the buffer's
// bytes; from then on locks answer from it without the hardware device, and
// every unlock copies it to the buffer and refreshes the buffer's bindings.
TEST_F(CpuShadow, SmallDynamicBuffersAreServedFromTheShadow)
{
    HwResource *vb = DynamicBuffer(4096);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCK discard = {};
    discard.hResource = vb;
    discard.Flags = D3DDDILF_DISCARD;
    ASSERT_EQ(Lock(discard), S_OK);
    ASSERT_NE(discard.pSurfData, nullptr);
    for (uint32_t i = 0; i < 4096; i++)
        static_cast<uint8_t *>(discard.pSurfData)[i] = uint8_t(i * 7);
    ASSERT_EQ(Unlock(vb), S_OK);
    EXPECT_EQ(vb->cpuShadowData, nullptr) << "a discard lock makes no shadow";

    D3DDDIARG_LOCK first = {};
    first.hResource = vb;
    first.Flags = D3DDDILF_RANGEVALID;
    first.Range = {64, 16};
    ASSERT_EQ(Lock(first), S_OK);
    ASSERT_NE(vb->cpuShadowData, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vb->cpuShadowData) % 16, 0u);
    EXPECT_EQ(first.pSurfData, vb->cpuShadowData + 64);
    EXPECT_EQ(first.Pitch, 4096u);
    EXPECT_EQ(first.SlicePitch, 0u);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 4096; i++)
        wrong += vb->cpuShadowData[i] != uint8_t(i * 7);
    EXPECT_EQ(wrong, 0u) << "the shadow starts as the buffer";
    EXPECT_EQ(Device()->shadowLockCount, 1u);
    EXPECT_EQ(vb->lockCount, 1u);
    std::memset(first.pSurfData, 0xC3, 16);
    calls_.clear();
    ASSERT_EQ(Unlock(vb), S_OK);
    EXPECT_EQ(calls_, (std::vector<uint32_t>{kHwBufBlt, kHwInvalidateCaches}));
    EXPECT_EQ(Device()->shadowLockCount, 0u);
    EXPECT_EQ(vb->lockCount, 0u);
    EXPECT_EQ(vb->cpuShadowDirty, 1u);

    // Later locks, discards too, reach neither the hardware device nor the
    // runtime.
    const size_t runtimeLocks = runtime_->Device().LockedHandles().size();
    calls_.clear();
    D3DDDIARG_LOCK again = {};
    again.hResource = vb;
    again.Flags = D3DDDILF_DISCARD;
    ASSERT_EQ(Lock(again), S_OK);
    EXPECT_EQ(again.pSurfData, vb->cpuShadowData);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(runtime_->Device().LockedHandles().size(), runtimeLocks);
    EXPECT_EQ(Device()->hw->outstandingLocks, 0u);
    std::memset(vb->cpuShadowData + 4000, 0x3C, 96);
    ASSERT_EQ(Unlock(vb), S_OK);

    const std::vector<uint8_t> bytes = AdapterBuffer(vb);
    ASSERT_EQ(bytes.size() >= 4096, true);
    wrong = 0;
    for (uint32_t i = 0; i < 4096; i++) {
        const uint8_t want = i >= 64 && i < 80 ? 0xC3 : i >= 4000 ? 0x3C : uint8_t(i * 7);
        wrong += bytes[i] != want;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(Destroy(vb), S_OK);
}

TEST_F(CpuShadow, OnlySmallDynamicBuffersInVideoMemoryAreShadowed)
{
    HwResource *big = DynamicBuffer(0x4001);
    HwResource *plain = DynamicBuffer(4096, D3DDDIRF_INDEXBUFFER);
    HwResource *index = DynamicBuffer(0x4000, D3DDDIRF_INDEXBUFFER | D3DDDIRF_DYNAMIC);
    ASSERT_TRUE(big && plain && index);
    for (HwResource *r : {big, plain, index}) {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        ASSERT_EQ(Lock(lock), S_OK);
        EXPECT_EQ(r->cpuShadowData != nullptr, r == index) << r->record.width;
        ASSERT_EQ(Unlock(r), S_OK);
    }
    // A shadowed buffer takes no asynchronous lock.
    D3DDDIARG_LOCKASYNC async = {};
    async.hResource = index;
    async.Flags = D3DDDILAF_NOOVERWRITE;
    calls_.clear();
    EXPECT_EQ(F().pfnLockAsync(Dev(), &async), E_NOTIMPL);
    EXPECT_TRUE(calls_.empty());
}

// The shadow answers only inside the buffer: a range past its end is
// refused with nothing counted.
TEST_F(CpuShadow, ARangePastTheShadowIsRefused)
{
    HwResource *vb = DynamicBuffer(1024);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = vb;
    ASSERT_EQ(Lock(lock), S_OK);
    ASSERT_EQ(Unlock(vb), S_OK);
    ASSERT_NE(vb->cpuShadowData, nullptr);
    for (D3DDDIRANGE range : {D3DDDIRANGE{1000, 25}, D3DDDIRANGE{0xFFFFFFF0, 0x20}, D3DDDIRANGE{1025, 0}}) {
        D3DDDIARG_LOCK past = {};
        past.hResource = vb;
        past.Flags = D3DDDILF_RANGEVALID;
        past.Range = range;
        EXPECT_EQ(Lock(past), E_INVALIDARG) << range.Offset;
        EXPECT_EQ(past.pSurfData, nullptr);
    }
    EXPECT_EQ(vb->lockCount, 0u);
    EXPECT_EQ(Device()->shadowLockCount, 0u);
}

// Other applications lock the same buffer through the hardware device.
TEST_F(Resources, OtherApplicationsGetNoShadow)
{
    Spec s;
    s.format = D3DDDIFMT_VERTEXDATA, s.flags = D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC, s.width = 4096;
    s.height = 1;
    HwResource *vb = Make(s);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = vb;
    ASSERT_EQ(F().pfnLock(Dev(), &lock), S_OK);
    EXPECT_EQ(vb->cpuShadowData, nullptr);
    EXPECT_EQ(Device()->hw->outstandingLocks, 1u);
    D3DDDIARG_UNLOCK unlock = {vb, 0, 0};
    EXPECT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
}

} // namespace
