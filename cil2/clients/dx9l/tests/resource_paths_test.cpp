// The front end's own resource and lock duties through the runtime's table:
// the CPU shadow of small dynamic buffers of a few applications, the
// primary's registration with the kernel driver, the depth names and the
// per-application refusals at creation, and the hardware device's tiled
// locks, renames and profile adjustments. Bytes are read back from the
// adapter's memory.
#include <cstring>
#include <vector>

#include "ddi/draw_path.h"
#include "hw/coherence.h"
#include "hw/formats.h"
#include "resource/tile.h"
#include "resources_fixture.h"
#include "state/state.h"
#include "state/state_groups.h"
#include "wire/control_records.h"

namespace
{

// The hardware-device methods a test watches, forwarded to the real ones.
std::vector<uint32_t> *g_slotCalls;

// The slot number is a template argument, so every instantiation is a plain function that fits a
// table entry and still knows which entry it stands for. A function pointer carries no state,
// which is why the log is reached through g_slotCalls.
template <uint32_t Slot> HRESULT Recorded(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    // The slot is logged before the call is forwarded, so a watched method that reached another
    // through the device's table would be listed ahead of it.
    g_slotCalls->push_back(Slot);
    // Forwards through the constant kHwMethods and not through the device's own table. That one
    // holds this very function once Watch has run, and the call would recurse without end.
    return kHwMethods.slot[Slot](hw, a, b, c, d);
}

// Adds call recording and short lock helpers to the Resources fixture. Recording is opt-in: calls_
// stays empty until Watch has run, and a test that uses only Lock, Unlock or AdapterBuffer need
// not call it.
class RecordingResources : public Resources
{
  protected:
    void Watch()
    {
        // The whole real table is copied first, so the slots not replaced below keep their real
        // functions. The device is pointed at the copy only after the recorders are in place.
        table_ = kHwMethods;
        g_slotCalls = &calls_;
        table_.slot[kHwLock] = Recorded<kHwLock>;
        table_.slot[kHwUnlock] = Recorded<kHwUnlock>;
        table_.slot[kHwLockAsync] = Recorded<kHwLockAsync>;
        table_.slot[kHwBufBlt] = Recorded<kHwBufBlt>;
        table_.slot[kHwInvalidateCaches] = Recorded<kHwInvalidateCaches>;
        Device()->hw->methods = &table_;
    }
    // Undoes Watch before the base class takes the device down. table_ and calls_ belong to this
    // fixture, and a recorder that ran after g_slotCalls is cleared would write through a null
    // pointer, so the real table has to be back first. The checks on runtime_ and its device cover
    // a set-up that stopped early.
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
        // Copies into the buffer are queued work: without the flush and the wait, the read could
        // return the bytes from before them. The wait is checked with EXPECT because an ASSERT
        // cannot be used in a function that returns a value.
        F().pfnFlush(Dev());
        EXPECT_TRUE(WaitIdle());
        return ReadAllocation(r->record.allocRecords[0]);
    }

    // The device's methods pointer aims at this member after Watch, so it must not outlive the
    // fixture.
    HwMethodTable table_{};
    std::vector<uint32_t> calls_;
};

// ---- The CPU shadow of small dynamic buffers --------------------------------------

// The shadow's bytes reach the buffer by the engine's copy from the
// shadow's own pages, or through the upload ring (true).
class CpuShadow : public RecordingResources, public ::testing::WithParamInterface<bool>
{
  protected:
    // appId_ is set before the device is opened, since the shadow depends on the application. The
    // parameter only picks the option the device is opened with, so each test of the suite runs
    // once per copy route with the same expectations.
    void SetUp() override
    {
        appId_ = 102;
        if (GetParam())
            SetUpOpened({{"QxGDW_D3D_EnableTMPBuffer", 1}});
        else
            SetUpOpened();
        // A fatal failure inside the set-up helper returns only from that helper. Watch
        // dereferences the device, so it must not run after a failed open.
        if (!HasFatalFailure())
            Watch();
    }
    // A buffer is described as one row, with its size in bytes as the width. The default flags
    // make it dynamic, but flags passed by the caller replace them entirely, so a caller can also
    // get a buffer that is not dynamic.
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
TEST_P(CpuShadow, SmallDynamicBuffersAreServedFromTheShadow)
{
    HwResource *vb = DynamicBuffer(4096);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCK discard = {};
    discard.hResource = vb;
    discard.Flags = D3DDDILF_DISCARD;
    ASSERT_EQ(Lock(discard), S_OK);
    ASSERT_NE(discard.pSurfData, nullptr);
    // The multiplier is odd, so the bytes run through all 256 values before they repeat, and a
    // shifted or partial copy shows up. Byte 64, for example, is 448 modulo 256, or 0xC0.
    for (uint32_t i = 0; i < 4096; i++)
        static_cast<uint8_t *>(discard.pSurfData)[i] = uint8_t(i * 7);
    ASSERT_EQ(Unlock(vb), S_OK);
    EXPECT_EQ(vb->cpuShadowData, nullptr) << "a discard lock makes no shadow";

    D3DDDIARG_LOCK first = {};
    first.hResource = vb;
    first.Flags = D3DDDILF_RANGEVALID;
    // Offset 64, size 16. The range moves only the returned pointer: the checks below want the
    // pitch to be the full 4096 bytes and the shadow to hold the whole buffer, not just these 16
    // bytes.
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
    // Two counts follow a shadow lock, one on the device and one on the buffer. Both must be back
    // at zero after the unlock.
    EXPECT_EQ(Device()->shadowLockCount, 1u);
    EXPECT_EQ(vb->lockCount, 1u);
    std::memset(first.pSurfData, 0xC3, 16);
    // Drops the calls the first lock needed to read the buffer into the shadow, so that the list
    // compared below belongs to the unlock alone.
    calls_.clear();
    ASSERT_EQ(Unlock(vb), S_OK);
    // The vectors are compared whole, so this fixes the order as well as the set: the copy goes
    // first and the cache invalidation follows it, with no other watched call between or after.
    EXPECT_EQ(calls_, (std::vector<uint32_t>{kHwBufBlt, kHwInvalidateCaches}));
    EXPECT_EQ(Device()->shadowLockCount, 0u);
    EXPECT_EQ(vb->lockCount, 0u);
    EXPECT_EQ(vb->cpuShadowDirty, 1u);

    // Later locks, discards too, reach neither the hardware device nor the
    // runtime.
    const size_t runtimeLocks = runtime_->Device().LockedHandles().size();
    // Cleared again because the unlock above logged its copy and invalidation. The check after the
    // next lock needs an empty list to start from.
    calls_.clear();
    D3DDDIARG_LOCK again = {};
    again.hResource = vb;
    // With a shadow present, a discard no longer gives fresh memory. It returns the same address
    // with the earlier bytes intact, which the final comparison relies on: what neither write
    // touched must still hold the first pattern.
    again.Flags = D3DDDILF_DISCARD;
    ASSERT_EQ(Lock(again), S_OK);
    EXPECT_EQ(again.pSurfData, vb->cpuShadowData);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(runtime_->Device().LockedHandles().size(), runtimeLocks);
    EXPECT_EQ(Device()->hw->outstandingLocks, 0u);
    // Covers bytes 4000 to 4095, the last 96 of the buffer, so the copy has to reach its very end.
    std::memset(vb->cpuShadowData + 4000, 0x3C, 96);
    ASSERT_EQ(Unlock(vb), S_OK);

    const std::vector<uint8_t> bytes = AdapterBuffer(vb);
    // The allocation may be larger than the buffer, so only a lower bound is asked for, and only
    // the first 4096 bytes are compared.
    ASSERT_EQ(bytes.size() >= 4096, true);
    wrong = 0;
    for (uint32_t i = 0; i < 4096; i++) {
        // Three sources meet here: 0xC3 from the first shadow lock at bytes 64 to 79, 0x3C from
        // the second at 4000 and above, and the discard lock's pattern elsewhere. Byte 80 still
        // expects 560 modulo 256, or 0x30.
        const uint8_t want = i >= 64 && i < 80 ? 0xC3 : i >= 4000 ? 0x3C : uint8_t(i * 7);
        wrong += bytes[i] != want;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(Destroy(vb), S_OK);
}

// Places a buffer on each side of the conditions: 0x4001 bytes is one too many, 4096 bytes without
// the dynamic flag does not qualify, and a dynamic index buffer of exactly 0x4000 bytes does.
TEST_P(CpuShadow, OnlySmallDynamicBuffersInVideoMemoryAreShadowed)
{
    HwResource *big = DynamicBuffer(0x4001);
    HwResource *plain = DynamicBuffer(4096, D3DDDIRF_INDEXBUFFER);
    HwResource *index = DynamicBuffer(0x4000, D3DDDIRF_INDEXBUFFER | D3DDDIRF_DYNAMIC);
    ASSERT_TRUE(big && plain && index);
    for (HwResource *r : {big, plain, index}) {
        D3DDDIARG_LOCK lock = {};
        // The flags stay zero on purpose: a discard as the first lock would leave even the
        // qualifying buffer without a shadow.
        lock.hResource = r;
        ASSERT_EQ(Lock(lock), S_OK);
        // One expression states the expectation for all three buffers: only index may have a
        // shadow. The width is printed to tell them apart in a failure.
        EXPECT_EQ(r->cpuShadowData != nullptr, r == index) << r->record.width;
        ASSERT_EQ(Unlock(r), S_OK);
    }
    // A shadowed buffer takes no asynchronous lock.
    D3DDDIARG_LOCKASYNC async = {};
    async.hResource = index;
    async.Flags = D3DDDILAF_NOOVERWRITE;
    calls_.clear();
    // The empty list shows that the refusal comes before the hardware device's own asynchronous
    // lock is reached.
    EXPECT_EQ(F().pfnLockAsync(Dev(), &async), E_NOTIMPL);
    EXPECT_TRUE(calls_.empty());
}

// The shadow answers only inside the buffer: a range past its end is
// refused with nothing counted.
TEST_P(CpuShadow, ARangePastTheShadowIsRefused)
{
    HwResource *vb = DynamicBuffer(1024);
    ASSERT_NE(vb, nullptr);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = vb;
    // This lock and unlock make the shadow first, so that the refusals below come from the
    // shadow's range check and not from the ordinary lock route.
    ASSERT_EQ(Lock(lock), S_OK);
    ASSERT_EQ(Unlock(vb), S_OK);
    ASSERT_NE(vb->cpuShadowData, nullptr);
    // Three ways past 1024 bytes. 1000 + 25 ends one byte too far. 0xFFFFFFF0 + 0x20 wraps to 0x10
    // in 32 bits, so a check of the plain sum would let it through. The last range is empty but
    // starts beyond the end.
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

INSTANTIATE_TEST_SUITE_P(Copies, CpuShadow, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &p) {
    return p.param ? "ThroughTheRing" : "Plain";
});

// Other applications lock the same buffer through the hardware device.
TEST_F(Resources, OtherApplicationsGetNoShadow)
{
    Spec s;
    s.format = D3DDDIFMT_VERTEXDATA, s.flags = D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC, s.width = 4096;
    s.height = 1;
    HwResource *vb = Make(s);
    ASSERT_NE(vb, nullptr);
    // Same size, flags and kind of lock as the shadowed case; only the application differs. The
    // lock is therefore counted by the hardware device, where a lock answered from the shadow
    // leaves that count at zero.
    D3DDDIARG_LOCK lock = {};
    lock.hResource = vb;
    ASSERT_EQ(F().pfnLock(Dev(), &lock), S_OK);
    EXPECT_EQ(vb->cpuShadowData, nullptr);
    EXPECT_EQ(Device()->hw->outstandingLocks, 1u);
    D3DDDIARG_UNLOCK unlock = {vb, 0, 0};
    EXPECT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
}

// ---- Per-application creation -------------------------------------------------------

struct ProfileCase {
    // Becomes the test's name, so it has to be unique in the table and made of letters, digits and
    // underscores. The rows below fill the members by position: a member added anywhere but at the
    // end would shift the values of every row.
    const char *name;
    uint32_t appId;
    std::vector<std::pair<const char *, uint32_t>> options;
    uint32_t format, pool, flags, width, height;
    // When this is a failure code, the bit masks and the placement that follow are not looked at.
    HRESULT result;
    uint32_t usage = 0, hints = 0, state = 0;       // bits that must be set
    uint32_t noUsage = 0, noHints = 0, noState = 0; // bits that must be clear
    uint32_t placement = 0;                         // 0: not checked
};
constexpr uint32_t kVideoPool = D3DDDIPOOL_VIDEOMEMORY;
constexpr uint32_t kBufferFlags = D3DDDIRF_VERTEXBUFFER;
// Most rows come with a control that changes one thing: the same surface under profile 7, or 1088
// lines in place of 1080 under profile 330. The control names the bit that must then be clear.
// Members left out at the end of a row are zero, which makes their checks pass trivially.
const ProfileCase kProfileCases[] = {
    {"Profile3TargetIsCpuOptimised",
     3,
     {},
     D3DDDIFMT_X8R8G8B8,
     kVideoPool,
     D3DDDIRF_RENDERTARGET,
     64,
     64,
     S_OK,
     0,
     kResHintCpuOptimised,
     0,
     0,
     0,
     0,
     kCilPlaceNonLocal},
    {"Profile3PlainYuy2IsCpuOptimised",
     3,
     {},
     hwFourCc("YUY2"),
     kVideoPool,
     0,
     64,
     64,
     S_OK,
     0,
     kResHintCpuOptimised},
    {"Profile3TextureTargetStays",
     3,
     {},
     D3DDDIFMT_X8R8G8B8,
     kVideoPool,
     D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE,
     64,
     64,
     S_OK,
     0,
     0,
     0,
     0,
     kResHintCpuOptimised},
    {"OtherProfileTargetStays",
     7,
     {},
     D3DDDIFMT_X8R8G8B8,
     kVideoPool,
     D3DDDIRF_RENDERTARGET,
     64,
     64,
     S_OK,
     0,
     0,
     0,
     0,
     kResHintCpuOptimised},
    {"Profile324HiddenTargetTextureIsVideo",
     324,
     {},
     D3DDDIFMT_X8R8G8B8,
     kVideoPool,
     D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE | D3DDDIRF_NOTLOCKABLE,
     64,
     64,
     S_OK,
     kResUsageVideo},
    {"OtherProfileHiddenTargetTextureIsNot",
     7,
     {},
     D3DDDIFMT_X8R8G8B8,
     kVideoPool,
     D3DDDIRF_RENDERTARGET | D3DDDIRF_TEXTURE | D3DDDIRF_NOTLOCKABLE,
     64,
     64,
     S_OK,
     0,
     0,
     0,
     kResUsageVideo},
    {"Profile330HdTextureIsATarget",
     330,
     {{"QxGDW_VIDEO_SetScissorOnVPRT", 0}},
     D3DDDIFMT_A8R8G8B8,
     kVideoPool,
     D3DDDIRF_TEXTURE,
     1920,
     1080,
     S_OK,
     kResUsageRenderTarget,
     0,
     0x40000,
     kResUsageVideo,
     0,
     0x80000},
    {"Profile330WithScissorsKeepsACpuCopy",
     330,
     {{"QxGDW_VIDEO_SetScissorOnVPRT", 1}},
     D3DDDIFMT_A8R8G8B8,
     kVideoPool,
     D3DDDIRF_TEXTURE,
     1920,
     1080,
     S_OK,
     kResUsageRenderTarget | kResUsageVideo,
     0,
     0xC0000},
    {"Profile330OtherSizeIsPlain",
     330,
     {},
     D3DDDIFMT_A8R8G8B8,
     kVideoPool,
     D3DDDIRF_TEXTURE,
     1920,
     1088,
     S_OK,
     0,
     0,
     0,
     kResUsageRenderTarget},
    {"OtherProfileHdTextureIsPlain",
     7,
     {},
     D3DDDIFMT_A8R8G8B8,
     kVideoPool,
     D3DDDIRF_TEXTURE,
     1920,
     1080,
     S_OK,
     0,
     0,
     0,
     kResUsageRenderTarget},
    {"Profile89RefusesVideoMemoryBuffers",
     89,
     {},
     D3DDDIFMT_VERTEXDATA,
     kVideoPool,
     kBufferFlags | D3DDDIRF_DYNAMIC,
     1024,
     1,
     E_OUTOFMEMORY},
    {"Profile89TakesSystemMemoryBuffers",
     89,
     {},
     D3DDDIFMT_VERTEXDATA,
     D3DDDIPOOL_SYSTEMMEM,
     kBufferFlags,
     1024,
     1,
     S_OK,
     kResUsageVertexBuffer,
     0,
     0,
     0,
     0,
     0,
     kCilPlaceSystem},
    {"Profile58RefusesStaticBuffers",
     58,
     {},
     D3DDDIFMT_INDEX16,
     kVideoPool,
     D3DDDIRF_INDEXBUFFER,
     1024,
     1,
     E_OUTOFMEMORY},
    {"Profile58TakesWriteOnlyBuffers",
     58,
     {},
     D3DDDIFMT_INDEX16,
     kVideoPool,
     D3DDDIRF_INDEXBUFFER | D3DDDIRF_WRITEONLY,
     1024,
     1,
     S_OK,
     kResUsageIndexBuffer},
};

// Runs each row under its own application number and options. Both are handed over before any
// resource is made, because creation is what the profile changes.
class ProfileCreation : public Resources, public ::testing::WithParamInterface<ProfileCase>
{
  protected:
    void SetUp() override
    {
        appId_ = GetParam().appId;
        SetUpProfiled(GetParam().options);
    }
};

TEST_P(ProfileCreation, AdjustsOrRefuses)
{
    const ProfileCase &c = GetParam();
    // Backs the rows in the system memory pool, at four bytes per element. It is declared ahead of
    // the resource and lives to the end of the test, so the bytes outlast the resource that points
    // at them.
    std::vector<uint8_t> memory(size_t(c.width) * c.height * 4);
    Spec s;
    s.format = c.format, s.pool = c.pool, s.flags = c.flags, s.width = c.width, s.height = c.height;
    if (c.pool == D3DDDIPOOL_SYSTEMMEM)
        s.sysMem = memory.data();
    // Taken directly before the creation, so a refused one can be held to leaving no heap block
    // behind.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    HwResource *r = nullptr;
    ASSERT_EQ(Create(s, &r), c.result);
    if (FAILED(c.result)) {
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(drvSetCount(&Device()->objects, kObjectResource), 0u);
        return;
    }
    ASSERT_NE(r, nullptr);
    const CilResource &rec = r->record;
    // Masking and comparing with the mask asks for all the named bits and ignores others. A state
    // of 0xC0000 needs both 0x40000 and 0x80000, while a mask of zero asks for nothing.
    EXPECT_EQ(rec.usage & c.usage, c.usage);
    EXPECT_EQ(rec.hints & c.hints, c.hints);
    EXPECT_EQ(rec.state & c.state, c.state);
    EXPECT_EQ(rec.usage & c.noUsage, 0u);
    EXPECT_EQ(rec.hints & c.noHints, 0u);
    EXPECT_EQ(rec.state & c.noState, 0u);
    if (c.placement) {
        EXPECT_EQ(rec.placement, c.placement);
    }
    // A resource promoted to a target has its target views.
    EXPECT_EQ(r->targetViews != nullptr, (rec.usage & kResUsageRenderTarget) != 0);
    EXPECT_EQ(Destroy(r), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Table, ProfileCreation, ::testing::ValuesIn(kProfileCases),
                         [](const auto &param) { return std::string(param.param.name); });

// ---- The primary's registration ------------------------------------------------------

class PrimaryRegistration : public Resources
{
  protected:
    // Installs a hook that sees each escape the driver sends. Returning false leaves the command
    // to the runtime's normal handling; returning true makes *result the answer.
    void SetUp() override
    {
        SetUpOpened();
        if (HasFatalFailure())
            return;
        // Every utility command the driver sends, read while it is in flight.
        runtime_->escapeAnswer = [this](void *data, UINT size, HRESULT *result) {
            // The size is checked before the cast, since the hook is also offered escapes that are
            // not utility packets.
            if (size != sizeof(QxgmUtilPacket))
                return false;
            const auto *packet = static_cast<const QxgmUtilPacket *>(data);
            if (packet->FunctionCode != QXGM_UTIL_COMMAND || packet->InputSize != 8)
                return false;
            const auto *input = reinterpret_cast<const uint32_t *>(uintptr_t(packet->InputBuffer));
            // Recorded before a failure is injected, so a refused command still appears in the
            // list.
            commands_.push_back({input[0], input[1]});
            EXPECT_EQ(packet->OutputSize, 20u);
            EXPECT_EQ(packet->Tag, QXGM_UTIL_TAG);
            // Fails one command only. The flag is cleared at once so that the withdrawal sent
            // while the refused primary is destroyed goes through.
            if (failNext_) {
                failNext_ = false;
                *result = E_FAIL;
                return true;
            }
            return false;
        };
    }
    // Each command's two input words in the order sent. In these tests {499, 1} announces the
    // primary and {499, 0} withdraws it.
    std::vector<std::pair<uint32_t, uint32_t>> commands_;
    bool failNext_ = false;
};

TEST_F(PrimaryRegistration, ThePrimaryIsAnnouncedAndWithdrawn)
{
    Spec s;
    s.flags = D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, s.format = D3DDDIFMT_X8R8G8B8;
    HwResource *primary = Make(s);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(commands_, (std::vector<std::pair<uint32_t, uint32_t>>{{499, 1}}));
    EXPECT_EQ(Destroy(primary), S_OK);
    EXPECT_EQ(commands_, (std::vector<std::pair<uint32_t, uint32_t>>{{499, 1}, {499, 0}}));
    // Other resources are not announced.
    s.flags = D3DDDIRF_RENDERTARGET;
    // Creation and destruction are both covered: a command from either would raise the count above
    // the two already recorded.
    EXPECT_EQ(Destroy(Make(s)), S_OK);
    EXPECT_EQ(commands_.size(), 2u);
}

// A primary the kernel driver refuses goes again, with nothing left of it.
TEST_F(PrimaryRegistration, ARefusedPrimaryIsDestroyed)
{
    // A first primary is made and destroyed before the baselines are taken, so that blocks
    // allocated once and then kept are not mistaken for a leak. The wait lets work still in flight
    // finish before the counts are read.
    Spec s;
    s.flags = D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, s.format = D3DDDIFMT_X8R8G8B8;
    EXPECT_EQ(Destroy(Make(s)), S_OK); // the object table's first block
    EXPECT_TRUE(WaitIdle());
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    // Forgets the pair of commands sent for the warm-up primary.
    commands_.clear();
    failNext_ = true;
    HwResource *r = nullptr;
    EXPECT_EQ(Create(s, &r), E_FAIL);
    // After the failure the creation arguments must still hold the fixture's own token as the
    // resource handle, not a pointer to the destroyed object.
    EXPECT_EQ(made_.back()->create.hResource, &made_.back()->token);
    // The withdrawal is sent even though the announcement was refused, because the failed creation
    // is undone by the ordinary destruction.
    EXPECT_EQ(commands_, (std::vector<std::pair<uint32_t, uint32_t>>{{499, 1}, {499, 0}}));
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
    EXPECT_EQ(drvSetCount(&Device()->objects, kObjectResource), 0u);
}

// ---- Renames and the bindings they refresh ----------------------------------------------

uint32_t GroupBits(const HardwareDevice *hw, uint32_t group)
{
    // Two lookups: groupPass names the pass that holds the group, and that pass's masks array is
    // indexed by the same group number. What the bits mean depends on the group; for stream
    // buffers there is one per stream.
    const HwDirtyState &d = hw->st.dirty;
    return d.passes[d.groupPass[group]].masks[group];
}

TEST_F(RecordingResources, RenameRefreshesTheBuffersBindings)
{
    Spec s;
    s.format = D3DDDIFMT_VERTEXDATA, s.width = 2048, s.height = 1;
    // One buffer serves as both vertex and index buffer, so a single rename has to refresh two
    // separate bindings.
    s.flags = D3DDDIRF_VERTEXBUFFER | D3DDDIRF_INDEXBUFFER | D3DDDIRF_DYNAMIC;
    HwResource *vb = Make(s);
    ASSERT_NE(vb, nullptr);
    const D3DDDIARG_SETSTREAMSOURCE stream = {3, vb, 0, 16};
    ASSERT_EQ(F().pfnSetStreamSource(Dev(), &stream), S_OK);
    const D3DDDIARG_SETINDICES indices = {vb, 2};
    ASSERT_EQ(F().pfnSetIndices(Dev(), &indices), S_OK);
    D3DDDIARG_LOCKASYNC lock = {};
    lock.hResource = vb;
    // An asynchronous discard gives the buffer a new allocation and counts one pending rename,
    // which the rename call further down brings back to zero.
    lock.Flags = D3DDDILAF_DISCARD;
    ASSERT_EQ(F().pfnLockAsync(Dev(), &lock), S_OK);
    EXPECT_EQ(vb->renameCount, 1u);
    const D3DDDIARG_UNLOCKASYNC unlock = {vb, 0, 0};
    ASSERT_EQ(F().pfnUnlockAsync(Dev(), &unlock), S_OK);

    HardwareDevice *hw = Device()->hw;
    // Done after the binding calls, so that the bits read below come from the rename and not from
    // setting the stream and the indices.
    InitStatePasses(hw);
    // The record's handle is in fact a pointer to the service's allocation object. The rename
    // wants the kernel's handle kept inside it, passed as the cookie.
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(vb->record.allocRecords[0].handle));
    const D3DDDIARG_RENAME rename = {vb, 0, reinterpret_cast<HANDLE>(uintptr_t(svc->allocationHandle))};
    ASSERT_EQ(F().pfnRename(Dev(), &rename), S_OK);
    // The buffer sits on stream 3, so the mask must be exactly 8: no other stream may be marked.
    EXPECT_EQ(GroupBits(hw, SG_STREAM_BUFFERS), 1u << 3);
    EXPECT_NE(GroupBits(hw, SG_INDEX_BUFFER), 0u);
    EXPECT_EQ(GroupBits(hw, SG_RENDER_TARGETS), 0u);
    EXPECT_EQ(vb->renameCount, 0u);
    EXPECT_EQ(vb->asyncUnlocked, 0u);

    // A renamed allocation of nothing is refused before the record changes.
    const D3DDDIARG_RENAME none = {vb, 0, nullptr};
    EXPECT_EQ(F().pfnRename(Dev(), &none), E_INVALIDARG);
    EXPECT_EQ(svc->allocationHandle, uint32_t(reinterpret_cast<uintptr_t>(rename.hCookie)));
    // Only buffers rename.
    Spec t;
    t.flags = D3DDDIRF_TEXTURE;
    HwResource *tex = Make(t);
    ASSERT_NE(tex, nullptr);
    // Reuses the cookie that worked for the buffer, so the refusal can only come from the resource
    // being a texture.
    const D3DDDIARG_RENAME texture = {tex, 0, rename.hCookie};
    EXPECT_EQ(F().pfnRename(Dev(), &texture), E_NOTIMPL);

    // Takes the buffer off stream 3 and the index binding, so the device no longer refers to it
    // when the fixture is torn down.
    const D3DDDIARG_SETSTREAMSOURCE noStream = {3, nullptr, 0, 0};
    F().pfnSetStreamSource(Dev(), &noStream);
    const D3DDDIARG_SETINDICES noIndices = {nullptr, 0};
    F().pfnSetIndices(Dev(), &noIndices);
}

// A bound depth surface's bindings are the targets group.
TEST_F(RecordingResources, ABoundDepthSurfaceMarksTheTargets)
{
    Spec s;
    s.flags = D3DDDIRF_ZBUFFER, s.format = D3DDDIFMT_D24S8;
    HwResource *depth = Make(s);
    ASSERT_NE(depth, nullptr);
    HardwareDevice *hw = Device()->hw;
    InitStatePasses(hw);
    // Marking an unbound surface must change nothing. This is the baseline that gives the check
    // after the bind its meaning.
    MarkResourceBindingsDirty(hw, depth);
    EXPECT_EQ(GroupBits(hw, SG_RENDER_TARGETS), 0u) << "not bound";
    const D3DDDIARG_SETDEPTHSTENCIL bind = {depth};
    ASSERT_EQ(F().pfnSetDepthStencil(Dev(), &bind), S_OK);
    // Binding the surface may itself mark the targets. Starting the passes afresh makes the next
    // bits the work of MarkResourceBindingsDirty alone.
    InitStatePasses(hw);
    MarkResourceBindingsDirty(hw, depth);
    EXPECT_NE(GroupBits(hw, SG_RENDER_TARGETS), 0u);
    EXPECT_EQ(GroupBits(hw, SG_STREAM_BUFFERS), 0u);
    const D3DDDIARG_SETDEPTHSTENCIL none = {nullptr};
    F().pfnSetDepthStencil(Dev(), &none);
}

// ---- Special lock routes -----------------------------------------------------------

// An overlay texture kept as a CPU copy (the profile's 1920 x 1080 video
// texture) is locked as that copy; its unlock uploads the copy.
class OverlayCpuCopy : public RecordingResources
{
  protected:
    // Every texel gets its own value: y takes the low 12 bits and x the bits above. Texel (5, 7)
    // is 0xFF005007.
    static uint32_t Texel(uint32_t x, uint32_t y) { return 0xFF000000u | x << 12 | y; }
};

TEST_F(OverlayCpuCopy, LocksHandOutTheCopyAndUnlocksUploadIt)
{
    Spec s;
    s.flags = D3DDDIRF_TEXTURE | D3DDDIRF_RENDERTARGET;
    HwResource *tex = Make(s);
    ASSERT_NE(tex, nullptr);
    CilResource &r = tex->record;
    r.state |= 0x80000; // what the profile's promotion sets, on a texture small enough to copy quickly
    const size_t runtimeLocks = runtime_->Device().LockedHandles().size();
    D3DDDIARG_LOCK lock = {};
    lock.hResource = tex;
    ASSERT_EQ(Lock(lock), S_OK);
    ASSERT_NE(r.sysCopy, nullptr);
    ASSERT_NE(r.stagingCopy, nullptr);
    EXPECT_EQ(lock.pSurfData, r.sysCopy);
    // 64 texels of 4 bytes make 256 the least possible pitch. The copy may use a larger one, so
    // rows are addressed by the returned pitch throughout.
    ASSERT_GE(lock.Pitch, 64u * 4);
    EXPECT_EQ(runtime_->Device().LockedHandles().size(), runtimeLocks) << "the texture is not mapped";
    auto *rows = static_cast<uint8_t *>(lock.pSurfData);
    const uint32_t pitch = lock.Pitch;
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) {
            const uint32_t v = Texel(x, y);
            std::memcpy(rows + y * pitch + x * 4, &v, 4);
        }
    // A box lock points into the same copy.
    D3DDDIARG_LOCK box = {};
    box.hResource = tex;
    box.Flags = D3DDDILF_BOXVALID;
    // A single texel at x 5, y 7, with right, bottom and back exclusive. With a pitch of 256 the
    // pointer would lie 7 * 256 + 20 = 1812 bytes into the copy.
    box.Box = {5, 7, 6, 8, 0, 1};
    ASSERT_EQ(Lock(box), S_OK);
    EXPECT_EQ(box.pSurfData, rows + 7 * pitch + 5 * 4);
    // The box lock is taken while the first is still held, so the locks nest and each needs its
    // own unlock.
    EXPECT_EQ(tex->specialLocks, 2u);
    ASSERT_EQ(Unlock(tex), S_OK);
    ASSERT_EQ(Unlock(tex), S_OK);
    EXPECT_EQ(tex->specialLocks, 0u);
    F().pfnFlush(Dev());
    ASSERT_TRUE(WaitIdle());
    const uint8_t *adapter = AdapterBytes(r);
    ASSERT_NE(adapter, nullptr);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) {
            // The adapter's bytes need not follow the copy's row pitch, so the texel is located
            // through the texture's record rather than by the pitch used for writing.
            wrong += Element32(r, adapter, x, y) != Texel(x, y);
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(Destroy(tex), S_OK);
}

// The profile's own texture tracks what its copy holds: an empty copy
// uploads nothing.
class HdOverlayCpuCopy : public RecordingResources
{
  protected:
    void SetUp() override
    {
        // The same application and option as the table's row that keeps a CPU copy. Here the flag
        // comes from the profile itself, where the test above sets it by hand.
        appId_ = 330;
        SetUpProfiled({{"QxGDW_VIDEO_SetScissorOnVPRT", 1}});
    }
};

TEST_F(HdOverlayCpuCopy, AnEmptyCopyUploadsNothing)
{
    Spec s;
    // Exactly 1920 x 1080, since the profile leaves other sizes plain. The texture is not created
    // as a target; the profile promotes it.
    s.flags = D3DDDIRF_TEXTURE, s.width = 1920, s.height = 1080;
    HwResource *tex = Make(s);
    ASSERT_NE(tex, nullptr);
    ASSERT_NE(tex->record.state & 0x80000, 0u) << "kept as a CPU copy";
    D3DDDIARG_LOCK lock = {};
    lock.hResource = tex;
    ASSERT_EQ(Lock(lock), S_OK);
    ASSERT_EQ(lock.pSurfData, tex->record.sysCopy);
    // Both counts are taken between the lock and the unlock, with nothing written through the
    // pointer, so any difference afterwards is the unlock's doing.
    const size_t runtimeLocks = runtime_->Device().LockedHandles().size();
    const size_t submissions = simd3dkmt::Submissions().size();
    ASSERT_EQ(Unlock(tex), S_OK);
    EXPECT_EQ(runtime_->Device().LockedHandles().size(), runtimeLocks) << "no staging upload";
    EXPECT_EQ(simd3dkmt::Submissions().size(), submissions);
    EXPECT_NE(tex->videoFlags & kHwVideoContentTracked, 0u);
    EXPECT_EQ(Destroy(tex), S_OK);
}

// A decode target locks through a linear staging surface the video
// composition fills; without that fill the lock fails, with the staging
// surface kept for the next one and nothing counted.
class DecodeTargetLocks : public RecordingResources
{
  protected:
    void SetUp() override
    {
        SetUpOpened({{"QxGDW_VIDEO_DXVADump", 1}, {"QxGDW_VIDEO_DecodeRTLockOptimized", 1}});
    }
};

TEST_F(DecodeTargetLocks, FailWithoutTheFillAndKeepTheStagingSurface)
{
    Spec s;
    s.flags = D3DDDIRF_DECODERENDERTARGET, s.format = hwFourCc("NV12"), s.width = 64, s.height = 32;
    HwResource *target = Make(s);
    ASSERT_NE(target, nullptr);
    // Makes sure the surface may be locked at all; otherwise the failure below could be a plain
    // refusal that never reached the staging route.
    ASSERT_EQ(target->flags & D3DDDIRF_NOTLOCKABLE, 0u);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = target;
    // The fill's conversion pass fails: this board has no video kernels.
    EXPECT_EQ(Lock(lock), E_FAIL);
    EXPECT_EQ(lock.pSurfData, nullptr);
    CilResource *staging = target->decodeStaging;
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(staging->format, 95u);
    EXPECT_EQ(staging->width, 64u);
    EXPECT_EQ(staging->height, 32u);
    EXPECT_NE(staging->usage & kResUsageVideo, 0u);
    EXPECT_NE(staging->layout & kResLayoutLinear, 0u);
    EXPECT_NE(staging->hints & kResHintCpuOptimised, 0u);
    EXPECT_EQ(staging->placement, uint32_t(kCilPlaceNonLocal));
    // The second attempt fails the same way but must find the staging surface of the first: the
    // pointer is unchanged, so repeated failures do not pile up surfaces.
    EXPECT_EQ(Lock(lock), E_FAIL);
    EXPECT_EQ(target->decodeStaging, staging);
    EXPECT_EQ(target->lockCount, 0u);
    EXPECT_EQ(target->specialLocks, 0u);
    EXPECT_EQ(Device()->hw->outstandingLocks, 0u);
    // No lock is outstanding at this point, yet the unlock is expected to succeed.
    EXPECT_EQ(Unlock(target), S_OK);
    EXPECT_EQ(Destroy(target), S_OK);
}

// ---- Locks on a linked pair --------------------------------------------------------

class LinkedLocks : public Resources
{
  protected:
    // The constructor runs before SetUp, so the linked pair is in place when the device is opened
    // on it.
    LinkedLocks() { UseLinkedPairInMode1(); }
    void SetUp() override
    {
        SetUpOpened({{"QxGDW_MultiG_ForceSetRegistry", 1},
                     {"QxGDW_MULTIG_EnLockResolve", 1},
                     {"QxGDW_UseCPUClearViews", 1}});
    }
    // The test moves targetMask to the second GPU and may stop there on a failed ASSERT. The mask
    // goes back to the first GPU before the base class tears the device down.
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice())
            Device()->cm.targetMask = 1;
        Resources::TearDown();
    }
};

// The lock reads the current GPU's copy: one a fill on the other GPU left
// stale is brought up to date first; a writable lock leaves the other
// GPU's copy stale.
TEST_F(LinkedLocks, TheCpuSeesTheCurrentGpusCopy)
{
    ASSERT_EQ(Device()->hw->gpuCount, 2u);
    Spec s;
    s.flags = D3DDDIRF_RENDERTARGET, s.width = s.height = 32;
    HwResource *target = Make(s);
    ASSERT_NE(target, nullptr);
    // The mask has one bit per GPU, so 2 sends the fill to GPU 1 alone. StaleGpus uses the same
    // bits: its answer of 1 after the fill means GPU 0 is out of date.
    Device()->cm.targetMask = 2;
    const D3DDDIARG_COLORFILL fill = {target, 0, {0, 0, 32, 32}, 0xFF336699, 0};
    ASSERT_EQ(F().pfnColorFill(Dev(), &fill), S_OK);
    ASSERT_EQ(StaleGpus(target, 0), 1u) << "current on GPU 1 only";
    Device()->cm.targetMask = 1;
    D3DDDIARG_LOCK read = {};
    read.hResource = target;
    read.Flags = D3DDDILF_READONLY;
    ASSERT_EQ(F().pfnLock(Dev(), &read), S_OK);
    // Zero means both copies are current: the lock refreshed GPU 0, and being read-only it did not
    // make GPU 1's copy stale.
    EXPECT_EQ(StaleGpus(target, 0), 0u);
    const D3DDDIARG_UNLOCK unlock = {target, 0, 0};
    ASSERT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
    D3DDDIARG_LOCK write = {};
    write.hResource = target;
    ASSERT_EQ(F().pfnLock(Dev(), &write), S_OK);
    // Without the read-only flag the CPU may change GPU 0's copy, so bit 1, for GPU 1, is set as
    // soon as the lock is taken.
    EXPECT_EQ(StaleGpus(target, 0), 2u);
    ASSERT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
    EXPECT_EQ(Destroy(target), S_OK);
}

// ---- The linear twin of a presented surface ------------------------------------

// The twin holds the presented surface's texels in rows, in allocations of
// its own: the surface keeps its layout and its bytes. It is made once; a
// later present copies the new texels over it, and it goes with the
// surface.
class PresentTwin : public RecordingResources
{
  protected:
    // Staged locks and copies go by the CPU until the 3D blit exists.
    void SetUp() override { SetUpOpened({{"QxGDW_UseCPUBlt", 1}}); }
    // The frame number is part of each texel, so a twin left from the earlier frame is wrong at
    // all 4096 places. Frame 2 at (3, 4) is 0xFF020304.
    static uint32_t Texel(uint32_t x, uint32_t y, uint32_t frame)
    {
        return 0xFF000000u | frame << 16 | x << 8 | y;
    }
    // The frame's texels written through a lock; the surface's bytes as the
    // adapter then holds them.
    std::vector<uint8_t> Paint(HwResource *target, uint32_t frame)
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = target;
        EXPECT_EQ(Lock(lock), S_OK);
        auto *rows = static_cast<uint8_t *>(lock.pSurfData);
        // A failed EXPECT does not end the function, so the loop tests rows itself and writes
        // nothing when the lock gave no pointer.
        for (uint32_t y = 0; rows && y < 64; y++)
            for (uint32_t x = 0; x < 64; x++) {
                const uint32_t v = Texel(x, y, frame);
                std::memcpy(rows + y * lock.Pitch + x * 4, &v, 4);
            }
        EXPECT_EQ(Unlock(target), S_OK);
        return AdapterBuffer(target);
    }
    // The twin's rows hold the frame; the surface's bytes are those given.
    void ExpectFrame(HwResource *target, uint32_t frame, const std::vector<uint8_t> &surface)
    {
        // AdapterBuffer also flushes and waits for the GPU, so the copy into the twin has finished
        // before its rows are read below.
        EXPECT_TRUE(AdapterBuffer(target) == surface) << "the surface's own bytes";
        const CilResource *twin = target->linearTwin;
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->layout & (kResLayoutTiled | kResLayoutCompressionMask), 0u);
        // The twin must have memory of its own; a shared allocation would mean the surface itself
        // had been converted.
        EXPECT_NE(twin->allocRecords[0].handle, target->record.allocRecords[0].handle);
        const uint8_t *rows = AdapterBytes(*twin);
        ASSERT_NE(rows, nullptr);
        const uint32_t pitch = twin->subresources[0].pitch;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 64; y++)
            for (uint32_t x = 0; x < 64; x++) {
                uint32_t v;
                std::memcpy(&v, rows + y * pitch + x * 4, 4);
                wrong += v != Texel(x, y, frame);
            }
        EXPECT_EQ(wrong, 0u);
    }
};

TEST_F(PresentTwin, HoldsThePresentedTexelsInRows)
{
    const size_t before = simd3dkmt::LiveAllocationCount();
    Spec s;
    s.flags = D3DDDIRF_RENDERTARGET;
    HwResource *target = Make(s);
    ASSERT_NE(target, nullptr);
    // The test shows something only if the surface is tiled. With a linear one, the twin and the
    // surface could not be told apart by layout.
    ASSERT_NE(target->record.layout & kResLayoutTiled, 0u) << "a surface the twin differs from";
    std::vector<uint8_t> surface = Paint(target, 1);
    // Counted after painting, because the lock in Paint may bring staging allocations of its own.
    // The increase checked next is then due to the twin.
    const size_t made = simd3dkmt::LiveAllocationCount();
    ASSERT_EQ(CreatePresentLinearTwin(Device()->hw, target, 0), S_OK);
    EXPECT_GT(simd3dkmt::LiveAllocationCount(), made) << "the twin's own";
    ExpectFrame(target, 1, surface);
    const CilResource *twin = target->linearTwin;

    surface = Paint(target, 2);
    ASSERT_EQ(CreatePresentLinearTwin(Device()->hw, target, 0), S_OK);
    // The second call must reuse the twin: the pointer stays the same while ExpectFrame finds the
    // texels of frame 2.
    EXPECT_EQ(target->linearTwin, twin);
    ExpectFrame(target, 2, surface);
    EXPECT_EQ(CreatePresentLinearTwin(Device()->hw, target, 1), E_INVALIDARG);

    EXPECT_EQ(Destroy(target), S_OK);
    // Allocations may be released only once the GPU is done with them, so the queue is emptied
    // before the count is compared with the one from the start.
    F().pfnFlush(Dev());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before);
}

} // namespace
