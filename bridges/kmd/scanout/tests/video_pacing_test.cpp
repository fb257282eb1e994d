// The video flip-pacing DPC on a started board: the vertical syncs that show
// a frame for a content rate, a frame the GPU has not finished, the content
// rate derived from a second of queued frames, and no pacing without a
// queue or a refresh.
#include "command/video.h"
#include "wire/control_records.h"
#include "scanout_fixture.h"
#include "../../present/tests/present_fixture.h"

namespace display_test
{
namespace
{

constexpr ULONG kOverlayAddress = 0x81BC;

class VideoPacingTest : public ScanoutTest
{
  protected:
    void SetUp() override
    {
        ScanoutTest::SetUp();
        StartBoard(kCrt);
        Hw()->Registers().Poke(kOverlayAddress, 0);
    }
    // Frames with addresses 0x100000, 0x101000, ... in queue order.
    void Queue(ULONG count, ULONG fence = 0)
    {
        QxgmVideoState &video = adapter_->Video;
        for (ULONG i = 0; i < count; i++) {
            const ULONG write = video.WriteIndex % video.Capacity;
            video.Queue[write] = {0x100000 + next_++ * 0x1000, fence, 0, 0};
            video.WriteIndex = (write + 1) % video.Capacity;
        }
    }
    ULONG Pending() const
    {
        const QxgmVideoState &v = adapter_->Video;
        return (v.WriteIndex + v.Capacity - v.ReadIndex) % v.Capacity;
    }
    // One vertical sync: whether it showed a frame.
    bool Sync()
    {
        const ULONG before = Hw()->Registers().Peek(kOverlayAddress);
        QxgmVideoPacingDpc(nullptr, adapter_, nullptr, nullptr);
        return Hw()->Registers().Peek(kOverlayAddress) != before;
    }
    ULONG next_ = 0;
};

TEST_F(VideoPacingTest, TwentyFourFramesOnSixtyHertzShowInAThreeTwoRhythm)
{
    QxgmSetVideoPacing(adapter_, 24, 6, FALSE, 6000);
    std::vector<ULONG> shown;
    for (ULONG sync = 0; sync < 11; sync++) {
        Queue(3 - Pending()); // a frame is always ready, the queue never near full
        if (Sync())
            shown.push_back(sync);
    }
    EXPECT_EQ(shown, (std::vector<ULONG>{0, 3, 5, 8, 10}));
    EXPECT_EQ(Hw()->Registers().Peek(kOverlayAddress), 0x100000u + 4 * 0x1000) << "in queue order";
}

TEST_F(VideoPacingTest, ADueFrameTheGpuHasNotFinishedShowsAtTheNextSync)
{
    QxgmSetVideoPacing(adapter_, 24, 6, FALSE, 6000);
    adapter_->Submission.ReportedFence = 10;
    Queue(1, 11);
    EXPECT_FALSE(Sync()) << "fence 11 is not done";
    EXPECT_TRUE(adapter_->Video.Repeat);
    adapter_->Submission.ReportedFence = 11;
    EXPECT_TRUE(Sync()) << "shown at once, off the rhythm";
    EXPECT_FALSE(adapter_->Video.Repeat);
}

TEST_F(VideoPacingTest, ASecondOfQueuedFramesSetsTheContentRate)
{
    struct Case {
        const char *name;
        ULONG frames;
        BOOLEAN locked;
        ULONG rate;
    } cases[] = {{"ThirtyFiveIsFifty", 35, FALSE, 50},
                 {"ThirtyIsThirty", 30, FALSE, 30},
                 {"SixtyIsSixty", 60, FALSE, 60},
                 {"LockedStays", 35, TRUE, 24}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QxgmSetVideoPacing(adapter_, 24, 6, c.locked, 6000);
        // The frames arrive over the second, shown as fast as they come.
        ULONG queued = 0;
        for (ULONG sync = 0; sync < 60; sync++) {
            const ULONG want = (sync + 1) * c.frames / 60;
            Queue(want - queued);
            queued = want;
            Sync();
            if (sync < 59) {
                ASSERT_EQ(adapter_->Video.ContentRate, 24u) << "decided once the second is over";
            }
        }
        EXPECT_EQ(adapter_->Video.ContentRate, c.rate);
    }
}

TEST_F(VideoPacingTest, NoQueueOrNoRefreshMeansNoPacing)
{
    QxgmSetVideoPacing(adapter_, 24, 6, FALSE, 6000);
    Queue(3);
    adapter_->Video.RefreshX100 = 0;
    EXPECT_FALSE(Sync());
    EXPECT_EQ(adapter_->Video.VsyncCount, 0u);
    adapter_->Video.RefreshX100 = 6000;
    adapter_->Video.Capacity = 0;
    EXPECT_FALSE(Sync());
    adapter_->Video.Capacity = 9;
    EXPECT_TRUE(Sync());
}

// Through the whole path: a video player's command 21 sets the pacing, its
// frames arrive as video-tagged command buffers through Render, Patch and
// SubmitCommand, the vertical blanks of a 60 Hz display queue the pacing
// DPC, and the display controller's log of the overlay address each blank
// scanned out shows the 3-2 rhythm of 24 frames a second.
class PacedVideoTest : public PresentTest
{
};

TEST_F(PacedVideoTest, TheDisplayShowsTwentyFourFramesASecondInAThreeTwoRhythm)
{
    Boot();
    // 24 frames a second, a queue armed at 9 frames, the rate locked.
    ULONG cadence[4] = {9, 24, 0, 1};
    QxgmVideoEscape escape = {};
    escape.Command = 21;
    escape.InputBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(cadence));
    escape.InputSize = sizeof cadence;
    ASSERT_EQ(simdxgk::Escape(index_, device_, 0, &escape, sizeof escape, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Video.RefreshX100, 6000u) << "the CRT's 60 Hz";

    // Nine frames of one surface, 256 bytes apart: the surface address a
    // frame patch (kind 11) writes at byte 16, the frame word, a wait.
    const simdxgk::Allocation frames = Shadow(64, 64, D3DDDIFMT_A8R8G8B8);
    std::vector<ULONG> want;
    const auto submit = [&](ULONG i) {
        simdxgk::Submission s;
        s.context = context_;
        const uint32_t dwords[] = {0, 0x11111111, 0x22222222, 0x33333333, 0, i, 0x18000080};
        s.command.resize(sizeof dwords);
        std::memcpy(s.command.data(), dwords, sizeof dwords);
        D3DDDI_PATCHLOCATIONLIST frame = {};
        frame.DriverId = 11;
        frame.PatchOffset = 16;
        frame.AllocationOffset = i * 256;
        s.patches = {frame};
        s.allocations = {At(frames)};
        EXPECT_EQ(simdxgk::Submit(index_, s).submitStatus, STATUS_SUCCESS) << i;
        // The video address word: the byte address / 4 on an 8-byte grid.
        want.push_back(static_cast<ULONG>(((frames.address + i * 256) >> 2) & 0x3FFFFFF8u));
    };
    ASSERT_EQ(simdxgk::ControlVsync(index_, true), STATUS_SUCCESS);
    for (ULONG i = 0; i < 8; i++)
        submit(i);
    simdxgk::RunFor(20 * 10000); // their fences complete
    ASSERT_EQ(simdxgk::LastCompletedFence(index_), simdxgk::LastSubmittedFence(index_));
    EXPECT_FALSE(adapter_->Video.Armed) << "one frame short of the threshold";
    Hw()->Registers().Poke(kOverlayAddress, 0);
    Display().ClearOverlayLog();
    // The ninth frame arms the queue: the pacing starts at the next blank.
    submit(8);
    ASSERT_TRUE(adapter_->Video.Armed);
    const uint64_t period = simhw::VerticalBlank::Of(*Hw())->Period();
    simdxgk::RunFor(12 * period + period / 2);
    const std::vector<simhw::OverlayBlank> &log = Display().OverlayLog();
    ASSERT_GE(log.size(), 12u);
    // A frame the DPC of blank k shows is scanned out from blank k + 1.
    std::vector<ULONG> shown;
    std::vector<ULONG> addresses;
    for (size_t k = 1; k < 12; k++)
        if (log[k].address[0] != log[k - 1].address[0]) {
            shown.push_back(static_cast<ULONG>(k - 1));
            addresses.push_back(log[k].address[0]);
        }
    EXPECT_EQ(shown, (std::vector<ULONG>{0, 3, 5, 8, 10}));
    EXPECT_EQ(addresses, std::vector<ULONG>(want.begin(), want.begin() + 5)) << "in queue order";
    EXPECT_EQ(log[1].address[1], 0u) << "engine 1 stays off";
    EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->Faults().size(), 0u) << "no frame record ran";
}

} // namespace
} // namespace display_test
