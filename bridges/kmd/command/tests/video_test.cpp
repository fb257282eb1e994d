// Video playback operations through a started board: the video overlay
// engines of the IGAs, sharing for video across processes, the direct
// display check, and the frame queue fed by DxgkDdiPatch and
// DxgkDdiSubmitCommand.
#include <gtest/gtest.h>

#include <cstring>

#include "command/device.h"
#include "command/render.h"
#include "command/tests/submit_fixture.h"
#include "command/video.h"
#include "memory/tests/allocation_fixture.h"
#include "sim/debug_capture.h"
#include "sim/nt_sim.h"

namespace
{

constexpr uint8_t kCrtcGroup = 0, kSeqGroup = 1;

class VideoEngineTest : public AllocationTest
{
  protected:
    simhw::Adapter &Hw() { return *simdxgk::Hardware(a_); }
    // Reads bit 2 of register 0x67 in the first group. There is one such bit rather than one per
    // IGA: the first test expects it clear once IGA 0 is released although IGA 1 is still held, so
    // it can't be used to tell whether IGA 1 has its engine.
    bool EngineOn() { return Hw().PeekGroup(kCrtcGroup, 0x67) & 0x04; }
};

TEST_F(VideoEngineTest, EachIgaIsAcquiredOnceAndReleasedOnce)
{
    EXPECT_EQ(adapter_->Ops.AcquireVideoEngine(adapter_, 0), STATUS_SUCCESS);
    EXPECT_TRUE(EngineOn());
    EXPECT_EQ(Hw().PeekGroup(kSeqGroup, 0x26) & 0x0F, 0u); // the bank back on IGA 0's
    EXPECT_EQ(adapter_->Ops.AcquireVideoEngine(adapter_, 1), STATUS_SUCCESS);
    // The second request for IGA 0 must be refused without being counted, so both counts still
    // read 1 afterwards.
    EXPECT_EQ(adapter_->Ops.AcquireVideoEngine(adapter_, 0), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(adapter_->Video.EngineCount[0], 1u);
    EXPECT_EQ(adapter_->Video.EngineCount[1], 1u);

    // The registers are filled with non-zero values, and the overlay marked active, so that the
    // release has something to undo; left at zero, the checks on 0x81A8 and OverlayActive would
    // pass even if it did nothing.
    QxgmWriteRegisterAt(adapter_, 0x8190, 0xFFFFFFFF);
    QxgmWriteRegisterAt(adapter_, 0x81A8, 0x1234);
    adapter_->Video.OverlayActive = 1;
    EXPECT_EQ(adapter_->Ops.ReleaseVideoEngine(adapter_, 0), 0);
    EXPECT_FALSE(EngineOn());
    // With all bits set beforehand this works out to 0xFFFFF180: bits 0 to 6 and 9 to 11 are
    // cleared, bits 7 and 8 are set, and the bits above 11 keep their value.
    EXPECT_EQ(QxgmReadRegisterAt(adapter_, 0x8190), (0xFFFFFFFFu & ~0xE7Fu) | 0x180);
    EXPECT_EQ(QxgmReadRegisterAt(adapter_, 0x81A8), 0u);
    EXPECT_EQ(adapter_->Video.OverlayActive, 0u);
    EXPECT_EQ(adapter_->Video.EngineCount[0], 0u);
    // Acquiring again shows that the release really gave the engine back; the same call was
    // refused while IGA 0 was held.
    EXPECT_EQ(adapter_->Ops.AcquireVideoEngine(adapter_, 0), STATUS_SUCCESS);
}

// The overlay register and the enable bit are set by hand while the engine count of IGA 1 is still
// zero. The release must return 0 like a real one, yet leave both as they were.
TEST_F(VideoEngineTest, ReleaseWithoutAcquireTouchesNothing)
{
    QxgmWriteRegisterAt(adapter_, 0x8190, 0xFFFFFFFF);
    Hw().PokeGroup(kCrtcGroup, 0x67, 0x04);
    EXPECT_EQ(adapter_->Ops.ReleaseVideoEngine(adapter_, 1), 0);
    EXPECT_EQ(QxgmReadRegisterAt(adapter_, 0x8190), 0xFFFFFFFFu);
    EXPECT_TRUE(EngineOn());
}

TEST_F(VideoEngineTest, BlankWindowThatNeverComesEndsTheWaitAndIsLogged)
{
    // The display never leaves the state the wait waits out.
    Hw().SetGroupReadHook(kCrtcGroup, 0x33, [](uint8_t, uint8_t, uint8_t stored) {
        return static_cast<uint8_t>(stored | 0x04);
    });
    // Old messages are dropped first, so that the text found at the end can only come from this
    // acquire.
    sim::debug::Clear();
    const uint64_t start = sim::ClockNow();
    // Running out of time isn't an error to the caller: the acquire still succeeds, and only the
    // log and the elapsed simulated time (at least 15000000 but under 20000000 clock units) show
    // that the wait was given up.
    EXPECT_EQ(adapter_->Ops.AcquireVideoEngine(adapter_, 0), STATUS_SUCCESS);
    EXPECT_GE(sim::ClockNow() - start, 15000000u);
    EXPECT_LT(sim::ClockNow() - start, 20000000u);
    EXPECT_TRUE(sim::debug::Contains("no blank window"));
}

// The adapter flag and the lock are both set before the request. IGA 1 has not been acquired by
// anyone here, so the refusal can't come from an engine already in use, and the enable bit must
// stay clear.
TEST_F(VideoEngineTest, LockedVideoRefusesTheEngine)
{
    adapter_->Hw.AdapterFlags |= 0x200000;
    adapter_->Video.VideoLock = 1;
    EXPECT_EQ(adapter_->Ops.AcquireVideoEngine(adapter_, 1), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(EngineOn());
}

class VideoSharingTest : public VideoEngineTest
{
  protected:
    // Creates a device owned by the given process. The switch isn't undone, so whatever the test
    // does next runs in that process until DeviceIn or Open switches again.
    HANDLE DeviceIn(HANDLE process)
    {
        simnt::SwitchProcess(process);
        return simdxgk::CreateDevice(a_);
    }
    static QxgmDevice *Device(HANDLE device) { return static_cast<QxgmDevice *>(device); }
    // Creates one 64 KiB buffer flagged as shared. A failed creation is recorded by EXPECT and
    // yields an empty allocation, as ASSERT can't be used in a function that returns a value and
    // made[0] must not be read from an empty vector.
    simdxgk::Allocation SharedAllocation()
    {
        std::vector<simdxgk::Allocation> made;
        EXPECT_EQ(Create({Buffer(65536, 2, CIL_ALLOC_FLAG_SHARED)}, &made), STATUS_SUCCESS);
        return made.empty() ? simdxgk::Allocation{} : made[0];
    }
    // Opens the allocation from the device's own process, whichever process was current before;
    // the tests create several devices in a row and then open on the first.
    NTSTATUS Open(HANDLE device, D3DKMT_HANDLE handle)
    {
        simnt::SwitchProcess(Device(device)->ProcessId);
        return simdxgk::OpenAllocations(a_, device, {handle});
    }
    // Asks whether the device sees the handle as shared. The answer starts as 7, neither TRUE nor
    // FALSE, so a call that forgets to write it fails whichever value the test expects. The call
    // itself must return 0 even for a handle the device doesn't know.
    ULONG Shared(HANDLE device, D3DKMT_HANDLE handle)
    {
        ULONG answer = 7;
        EXPECT_EQ(adapter_->Ops.IsAllocationShared(Device(device), reinterpret_cast<HANDLE>(handle), &answer),
                  0);
        return answer;
    }
};

// Opening the same allocation in two processes isn't enough to share it. Sharing is requested
// through A both times: it fails while B hasn't allowed it, then succeeds, and that single request
// makes the answer TRUE for B's device as well.
TEST_F(VideoSharingTest, AllocationsOfTwoProcessesAreSharedOnlyWhenBothAllowIt)
{
    const HANDLE processA = simnt::StartProcess(), processB = simnt::StartProcess();
    HANDLE a = DeviceIn(processA), b = DeviceIn(processB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    simdxgk::Allocation allocation = SharedAllocation();
    ASSERT_EQ(Open(a, allocation.handle), STATUS_SUCCESS);
    ASSERT_EQ(Open(b, allocation.handle), STATUS_SUCCESS);
    EXPECT_EQ(Shared(a, allocation.handle), FALSE);

    // Only A allows sharing: B's device in the other process refuses it.
    EXPECT_EQ(adapter_->Ops.AllowDeviceSharing(Device(a)), 0);
    EXPECT_EQ(Device(a)->Flags & QXGM_DEVICE_SHARING_ALLOWED, QXGM_DEVICE_SHARING_ALLOWED);
    EXPECT_EQ(adapter_->Ops.ShareDeviceAllocations(Device(a)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(adapter_->Ops.AllowDeviceSharing(Device(b)), 0);
    EXPECT_EQ(adapter_->Ops.ShareDeviceAllocations(Device(a)), STATUS_SUCCESS);
    EXPECT_EQ(Shared(a, allocation.handle), TRUE);
    EXPECT_EQ(Shared(b, allocation.handle), TRUE);
}

TEST_F(VideoSharingTest, HandleTheDeviceDoesNotReferenceAnswersFalse)
{
    HANDLE a = DeviceIn(simnt::StartProcess());
    simdxgk::Allocation allocation = SharedAllocation();
    // The shared mark is set directly on the record, which leaves the missing reference as the
    // only reason for a FALSE answer. The last check, after the device opens the allocation,
    // proves that the mark was in place all along.
    const_cast<QxgmAllocation &>(Record(allocation)).flags |= QXGM_ALLOCATION_VIDEO_SHARED;
    EXPECT_EQ(Shared(a, allocation.handle), FALSE);         // not opened by the device
    EXPECT_EQ(Shared(a, allocation.handle + 0x100), FALSE); // resolves to nothing
    ASSERT_EQ(Open(a, allocation.handle), STATUS_SUCCESS);
    EXPECT_EQ(Shared(a, allocation.handle), TRUE);
}

// One display set-up and the verdict expected for it. The answer also decides the state the
// allocation's flag starts in, so it must be exactly TRUE or FALSE.
struct DirectCase {
    const char *name;
    ULONG width, height, igaDevices;
    bool dualView;
    ULONG answer;
};

class DirectVideoTest : public VideoSharingTest, public ::testing::WithParamInterface<DirectCase>
{
};

TEST_P(DirectVideoTest, SurfaceIsEligibleOnlyOnOneSmallEnoughIga1Device)
{
    const DirectCase &c = GetParam();
    HANDLE a = DeviceIn(simnt::StartProcess());
    simdxgk::Allocation allocation = SharedAllocation();
    ASSERT_EQ(Open(a, allocation.handle), STATUS_SUCCESS);
    // The display state is written directly instead of setting a mode. Index 0 is the first IGA,
    // the one the test names call IGA 1.
    QxgmDisplayState &display = adapter_->Display;
    display.IgaModeWidth[0] = c.width;
    display.IgaModeHeight[0] = c.height;
    display.IgaDevices[0] = c.igaDevices;
    display.DualView = c.dualView;
    auto &record = const_cast<QxgmAllocation &>(Record(allocation));
    // The flag starts as the opposite of what the check should leave: set when the surface must be
    // refused, clear when it must be accepted. The check therefore has to change the flag in every
    // case, and a stale one can't pass for a result.
    record.flags |= c.answer ? 0 : QXGM_ALLOCATION_DIRECT_VIDEO;
    ULONG answer = 7;
    EXPECT_EQ(adapter_->Ops.CheckDirectVideoSurface(Device(a), reinterpret_cast<HANDLE>(allocation.handle),
                                                    &answer),
              0);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ((record.flags & QXGM_ALLOCATION_DIRECT_VIDEO) != 0, c.answer == TRUE);
}

// Each refusal has a single cause. 1920 x 1200 differs from the accepted case only in height,
// while the last two use 1280 x 720, well inside the limit, so only the second device bit in 0x21
// or the dual view can refuse them.
INSTANTIATE_TEST_SUITE_P(Cases, DirectVideoTest,
                         ::testing::Values(DirectCase{"FullHd", 1920, 1080, 0x1, false, TRUE},
                                           DirectCase{"TallerThanFullHd", 1920, 1200, 0x1, false, FALSE},
                                           DirectCase{"TwoDevicesOnIga1", 1280, 720, 0x21, false, FALSE},
                                           DirectCase{"DualView", 1280, 720, 0x1, true, FALSE}),
                         [](const auto &param) { return std::string(param.param.name); });

// ---- the frame queue ----

constexpr uint32_t kFrameDma = 20u << 20; // free local memory for the frame buffers
// Half the size SetUp gives the surface allocation. As the allocation's base address it is also
// what TakeAll expects back from every frame it drains.
constexpr uint32_t kSurface = 0x00200000;
constexpr ULONG kFrameFlag = 0x4, kResetFlag = 0x2;

class VideoQueueTest : public SubmitTest
{
  protected:
    // A queue of capacity 4 that arms at 2 frames is small enough to fill with a few submissions.
    // The surface is 0x400000 bytes long, so an allocation offset of 0x400000 is the first one
    // outside it. Fences count up from 100, the first submission getting 101.
    void SetUp() override
    {
        StartFamily(13);
        adapter_->Video.Capacity = 4;
        adapter_->Video.ArmThreshold = 2;
        surface_.size = 0x400000;
        fence_ = 100;
    }

    // A frame's DMA buffer: the 16-byte header, the surface address (patched
    // when 'patch'), the frame word, then nulls; patched and submitted.
    UINT SubmitFrame(ULONG flags, ULONG frameWord, bool patch = true, ULONG allocationOffset = 0,
                     ULONG surface = kSurface)
    {
        // Each submission gets its own 256-byte slot: the first at 0x1400000, the next at
        // 0x1400100. BufferRan tells buffers apart by this address, so slots must not be reused
        // within a test.
        const uint32_t gpu = kFrameDma + slot_++ * 256;
        uint8_t *dma = hw_->VideoMemory() + gpu;
        std::memset(dma, 0, 32);
        std::memcpy(dma + 20, &frameWord, 4);
        QxgmDmaPrivateData record = {};
        record.Flags = flags;
        std::vector<uint8_t> privateData(256, 0);
        // The flags that make the buffer a frame or a reset travel at the start of the private
        // data, and the same bytes are handed to both the patch and the submit call.
        std::memcpy(privateData.data(), &record, sizeof record);

        DXGK_ALLOCATIONLIST allocation = {};
        allocation.hDeviceSpecificAllocation = &surface_;
        allocation.SegmentId = 1;
        allocation.PhysicalAddress.QuadPart = surface;
        D3DDDI_PATCHLOCATIONLIST location = {};
        location.DriverId = 90; // the plain address
        location.PatchOffset = 16;
        location.AllocationOffset = allocationOffset;
        DXGKARG_PATCH p = {};
        p.hContext = context_;
        p.DmaBufferPhysicalAddress.QuadPart = gpu;
        p.pDmaBuffer = dma;
        p.DmaBufferSize = 256;
        p.DmaBufferSubmissionEndOffset = 32;
        p.pDmaBufferPrivateData = privateData.data();
        p.DmaBufferPrivateDataSize = 256;
        p.pAllocationList = &allocation;
        p.AllocationListSize = 1;
        p.pPatchLocationList = &location;
        p.PatchLocationListSize = 1;
        // The location is always in the list; only this length says whether it belongs to the
        // submission. With 0 the surface dword at byte 16 keeps the zero written by the memset.
        p.PatchLocationListSubmissionLength = patch ? 1 : 0;
        p.SubmissionFenceId = ++fence_;
        auto patchDdi = reinterpret_cast<PDXGKDDI_PATCH>(simdxgk::Table().DxgkDdiPatch);
        EXPECT_EQ(patchDdi(simdxgk::MiniportContext(index_), &p), STATUS_SUCCESS);

        DXGKARG_SUBMITCOMMAND s = {};
        s.hContext = context_;
        s.DmaBufferSegmentId = 1;
        s.DmaBufferPhysicalAddress.QuadPart = gpu;
        s.DmaBufferSize = 256;
        s.DmaBufferSubmissionEndOffset = 32;
        s.pDmaBufferPrivateData = privateData.data();
        s.DmaBufferPrivateDataSize = 256;
        s.SubmissionFenceId = fence_;
        auto submit = reinterpret_cast<PDXGKDDI_SUBMITCOMMAND>(simdxgk::Table().DxgkDdiSubmitCommand);
        EXPECT_EQ(submit(simdxgk::MiniportContext(index_), &s), STATUS_SUCCESS);
        lastGpu_ = gpu;
        return fence_;
    }

    // Looks for an indirect packet that points at the buffer. The result means something only
    // after WaitCompleted, since before that the engine may simply not have reached it.
    bool BufferRan(uint32_t gpu) const
    {
        for (const auto &p : engine_->Executed(simhw::PacketKind::Indirect))
            if (p.words[1] == gpu)
                return true;
        return false;
    }

    // Drains the queue and returns the frame words, oldest first. The queue is empty afterwards,
    // so Armed and the indices have to be checked before this call.
    std::vector<ULONG> TakeAll()
    {
        std::vector<ULONG> words;
        QxgmVideoFrame frame;
        while (QxgmTakeVideoFrame(adapter_, &frame)) {
            EXPECT_EQ(frame.SurfaceAddress, kSurface);
            words.push_back(frame.FrameWord);
        }
        return words;
    }

    QxgmAllocation surface_ = {};
    UINT fence_ = 0;
    uint32_t slot_ = 0, lastGpu_ = 0;
};

// Five frames go into a queue of capacity 4 and three are left: words 1 and 2 are dropped, not the
// newcomers. The fence of the last frame still completes although its buffer never runs, so
// whoever waits on it isn't held up.
TEST_F(VideoQueueTest, FullQueueKeepsTheNewestFramesAndOnlyTheFenceRuns)
{
    for (ULONG word = 1; word <= 5; word++)
        SubmitFrame(kFrameFlag, word);
    ASSERT_TRUE(WaitCompleted(fence_));
    EXPECT_FALSE(BufferRan(lastGpu_));
    EXPECT_TRUE(adapter_->Video.Armed);
    EXPECT_EQ(TakeAll(), (std::vector<ULONG>{3, 4, 5}));
}

TEST_F(VideoQueueTest, QueueArmsAtItsThresholdAndTheBlankQueuesTheDpc)
{
    // VideoIga counts from zero, so 1 is matched by the IGA2 blank interrupt and not by IGA1's.
    adapter_->Video.VideoIga = 1;
    SubmitFrame(kFrameFlag, 1);
    EXPECT_FALSE(adapter_->Video.Armed);
    // The right blank with only one frame waiting must do nothing, as the queue arms at two. Later
    // the wrong blank is tried on an armed queue, so each condition is shown to be needed by
    // itself.
    QxgmVideoVerticalBlank(adapter_, QXGM_IRQ_VBLANK_IGA2);
    EXPECT_FALSE(simnt::IsDpcQueued(adapter_->VideoPacingDpc));
    SubmitFrame(kFrameFlag, 2);
    EXPECT_TRUE(adapter_->Video.Armed);
    QxgmVideoVerticalBlank(adapter_, QXGM_IRQ_VBLANK_IGA1); // not the video IGA's blank
    EXPECT_FALSE(simnt::IsDpcQueued(adapter_->VideoPacingDpc));
    QxgmVideoVerticalBlank(adapter_, QXGM_IRQ_VBLANK_IGA2);
    EXPECT_TRUE(simnt::IsDpcQueued(adapter_->VideoPacingDpc));
    // Runs the DPC just queued, so that it isn't left pending when the test ends.
    simdxgk::RunDpcs();
}

struct UnqueuedCase {
    const char *name;
    bool patch;
    ULONG allocationOffset;
    ULONG surface;
    ULONG capacity;
};

class UnqueuedFrameTest : public VideoQueueTest, public ::testing::WithParamInterface<UnqueuedCase>
{
};

// A frame that can't be queued falls back to being executed, flag or not. Its bytes therefore have
// to be harmless to the engine, which is why the frame word is 0 here.
TEST_P(UnqueuedFrameTest, RunsAsAnOrdinaryBuffer)
{
    const UnqueuedCase &c = GetParam();
    adapter_->Video.Capacity = c.capacity;
    // Run as it is, the patched address 0x400000 reads as a one-dword skip.
    const UINT fence = SubmitFrame(kFrameFlag, 0, c.patch, c.allocationOffset, c.surface);
    ASSERT_TRUE(WaitCompleted(fence));
    EXPECT_TRUE(BufferRan(lastGpu_));
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_TRUE(engine_->Faults().empty());
}

// The second and third cases both patch in 0x400000, once as base 0 plus offset 0x400000 and once
// as base 0x400000 plus offset 0. Only the first of these lies outside the allocation; the other
// is unqueued purely because the capacity is 0.
INSTANTIATE_TEST_SUITE_P(Cases, UnqueuedFrameTest,
                         ::testing::Values(UnqueuedCase{"AddressNotPatched", false, 0, kSurface, 4},
                                           UnqueuedCase{"AddressOutsideTheAllocation", true, 0x400000, 0, 4},
                                           UnqueuedCase{"NoCapacity", true, 0, 0x400000, 0}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(VideoQueueTest, CapacityAboveTheQueueIsClampedAndResetEmptiesIt)
{
    adapter_->Video.Capacity = 100;
    for (ULONG word = 1; word <= 30; word++)
        SubmitFrame(kFrameFlag, word);
    // The indices must stay within the queue's entries whatever Capacity says; 100 is stored
    // unchecked by the test, so the limit has to be applied when frames are queued.
    EXPECT_LT(adapter_->Video.WriteIndex, QXGM_VIDEO_QUEUE_ENTRIES);
    EXPECT_LT(adapter_->Video.ReadIndex, QXGM_VIDEO_QUEUE_ENTRIES);
    // The reset carries no frame and no patch, so it runs like an ordinary buffer. Its fence is
    // awaited before the queue is checked, and the queue must then be both empty and disarmed.
    const UINT reset = SubmitFrame(kResetFlag, 0, false);
    ASSERT_TRUE(WaitCompleted(reset));
    EXPECT_TRUE(BufferRan(lastGpu_));
    EXPECT_FALSE(adapter_->Video.Armed);
    EXPECT_TRUE(TakeAll().empty());
}

// Frames from user mode through Render: the frame record after the header
// (surface address patched by a video kind, frame word) is data the engine
// never runs, whether the frame is queued or not.
struct RenderedFrameCase {
    const char *name;
    ULONG capacity;
    std::vector<uint32_t> after; // packets after the frame record
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    const char *refusal; // null: taken
    bool queued;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on
// failure instead of the raw bytes of the struct.
void PrintTo(const RenderedFrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class RenderedFrameTest : public VideoQueueTest, public ::testing::WithParamInterface<RenderedFrameCase>
{
};

TEST_P(RenderedFrameTest, RecordIsDataThatNeverRuns)
{
    const RenderedFrameCase &c = GetParam();
    adapter_->Video.Capacity = c.capacity;
    adapter_->Video.ArmThreshold = 8;
    sim::debug::Clear();
    // After the 16-byte header the record takes bytes 16 to 23: the surface address, then the
    // frame word. The packets of the case follow from byte 24.
    std::vector<uint32_t> dwords = {0x43008001 /* would be a memory write */, 0x0F0F};
    dwords.insert(dwords.end(), c.after.begin(), c.after.end());
    auto r = Submit(CommandBuffer(dwords), c.patches, {{&surface_, 1, kSurface}});
    // A refused buffer never gets a fence, so there is nothing to wait for; the log text shows
    // that it was refused for the expected reason and not for another.
    if (c.refusal) {
        EXPECT_EQ(r.renderStatus, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.fenceId, 0u);
        EXPECT_TRUE(sim::debug::Contains(c.refusal));
        return;
    }
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    EXPECT_FALSE(BufferRan(r.dmaGpu)) << "only the fence runs";
    EXPECT_TRUE(engine_->Faults().empty());
    QxgmVideoFrame frame;
    // The result has to match before the frame is read, as it is filled in only when one was
    // taken.
    ASSERT_EQ(QxgmTakeVideoFrame(adapter_, &frame), c.queued);
    if (c.queued) {
        // This patch kind stores the address in units of four bytes with the low three bits of the
        // result clear, unlike the plain kind: 0x00200000 becomes 0x00080000.
        EXPECT_EQ(frame.SurfaceAddress, (kSurface >> 2) & 0x3FFFFFF8u);
        EXPECT_EQ(frame.FrameWord, 0x0F0Fu);
    } else {
        EXPECT_TRUE(sim::debug::Contains("not queued: only its fence runs"));
    }
}

constexpr UINT kFrameKind = 11; // a video surface address that marks a frame

// The first two cases submit the same buffer and differ only in capacity. In the last one the
// refusal names byte 24, which is the 16-byte header plus the two dwords of the record, so
// checking resumes right behind the data that is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderedFrameTest,
    ::testing::Values(RenderedFrameCase{"Queued", 4, {0x18000080}, {Patch(0, kFrameKind, 16)}, nullptr, true},
                      RenderedFrameCase{
                          "NoCapacity", 0, {0x18000080}, {Patch(0, kFrameKind, 16)}, nullptr, false},
                      RenderedFrameCase{"PatchOfTheFrameWord",
                                        4,
                                        {},
                                        {Patch(0, kFrameKind, 16), Patch(0, 90, 20)},
                                        "not its surface address",
                                        false},
                      RenderedFrameCase{"SurfaceOutsideItsAllocation",
                                        4,
                                        {},
                                        {Patch(0, kFrameKind, 16, 0x400000)},
                                        "outside its allocation",
                                        false},
                      RenderedFrameCase{"PacketsAfterTheRecordAreStillChecked",
                                        4,
                                        {0x43008001, 0x00200000, 0x0BADC0DE, 0},
                                        {Patch(0, kFrameKind, 16)},
                                        "memory write 0x43008001 at byte 24",
                                        false}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
