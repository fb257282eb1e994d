// Video-engine commands through D3DKMTEscape on a started board: the sizes
// each command requires, the stores of the video paths, the playback
// session across processes and devices, and areas that lie about their
// sizes or point where the caller has nothing.
#include "control_fixture.h"
#include "display/devices/device_model.h"
#include "display/vidpn/vidpn.h"
#include "memory/tests/allocation_fixture.h"
#include "sim/nt_sim.h"

namespace
{

// Expected when a listed command is sent a size it does not take. Command numbers that are refused
// altogether, such as 2 or 40, expect STATUS_INVALID_PARAMETER, so the two statuses tell a bad
// size from a bad command.
constexpr NTSTATUS kMismatch = STATUS_GRAPHICS_DRIVER_MISMATCH;

// The escape carries the buffers as address words, so the caller's storage must stay alive until
// the command has been sent. Sizes go in exactly as given, unchecked against the buffers, which
// lets a test declare 12 bytes of a larger buffer or 1000 bytes of a small one.
QxgmVideoEscape Video(ULONG command, const void *input = nullptr, ULONG inputSize = 0, void *output = nullptr,
                      ULONG outputSize = 0)
{
    QxgmVideoEscape escape = {};
    escape.Command = command;
    escape.InputBuffer = QxgmAddressWord(input);
    escape.InputSize = inputSize;
    escape.OutputBuffer = QxgmAddressWord(output);
    escape.OutputSize = outputSize;
    return escape;
}

// The window record of the poll and the registration.
struct Window {
    ULONG PollActive, RegistrationActive, CallerValue, Source, Width, Height, Mode;
    USHORT State, SecondState;
    LONG Geometry[8];
    ULONG SurfaceWord;
};
// Seven ULONGs (28 bytes), two USHORTs (4), eight LONGs (32) and the surface word (4) add up to 68
// with no padding. The poll and the registration pass this size, and the short-area case for
// command 39 uses it as a literal.
static_assert(sizeof(Window) == 68);

class VideoCommandTest : public ControlTest
{
  protected:
    // The outer escape always has its full size, so only the sizes inside it vary between tests.
    // The device matters to the tests of the stream requests and the session; the others leave it
    // 0.
    NTSTATUS Send(QxgmVideoEscape &escape, D3DKMT_HANDLE device = 0) const
    {
        return Escape(&escape, sizeof(escape), 0, device);
    }
    // A reference to the live state: tests see a command's changes through it at once and also
    // write to it to set a scene. A before-and-after comparison therefore needs a copy taken by
    // value.
    QxgmVideoPlaybackState &Session() const { return QxgmControl(Adapter())->VideoPlayback; }
};

// ---- required sizes ----

struct SizeCase {
    const char *name;
    // These are the declared sizes only. The buffers behind them are always 16 dwords, so a
    // refusal here cannot come from memory that is too small.
    ULONG command, inputSize, outputSize;
    NTSTATUS status;
};

class VideoSizeTest : public VideoCommandTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(VideoSizeTest, RefusedBeforeAnythingIsWritten)
{
    const SizeCase &c = GetParam();
    std::vector<ULONG> input(16, 0x11111111), output(16, 0x5A5A5A5A);
    const std::vector<ULONG> outputBefore = output;
    const QxgmVideoPlaybackState before = Session();
    QxgmVideoEscape escape = Video(c.command, input.data(), c.inputSize, output.data(), c.outputSize);
    EXPECT_EQ(Send(escape), c.status);
    // All 16 dwords are compared, so a write past the declared output size fails the test as well
    // as one inside it.
    EXPECT_EQ(output, outputBefore);
    EXPECT_EQ(memcmp(&before, &Session(), sizeof(before)), 0);
}

// The mailbox and cadence rows sit just off the 16 bytes with which commands 8, 9 and 21 succeed
// in the tests below. The test name is taken from the row, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, VideoSizeTest,
                         ::testing::Values(SizeCase{"MailboxReadOfTwelve", 9, 0, 12, kMismatch},
                                           SizeCase{"MailboxStoreOfTwelve", 8, 12, 0, kMismatch},
                                           SizeCase{"SettingsOfTwenty", 3, 0, 20, kMismatch},
                                           SizeCase{"DeviceCheckOfEight", 18, 0, 8, kMismatch},
                                           SizeCase{"AllocationQueryOfFourIn", 19, 4, 4, kMismatch},
                                           SizeCase{"CadenceOfEight", 21, 8, 0, kMismatch},
                                           SizeCase{"Command2", 2, 16, 16, STATUS_INVALID_PARAMETER},
                                           SizeCase{"Command22", 22, 16, 16, STATUS_INVALID_PARAMETER},
                                           SizeCase{"Command27", 27, 16, 16, STATUS_INVALID_PARAMETER},
                                           SizeCase{"Command40", 40, 16, 16, STATUS_INVALID_PARAMETER}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(VideoCommandTest, MailboxAndBlocksKeepWhatTheyWereGiven)
{
    std::vector<ULONG> mail = {1, 2, 3, 4}, answer(4, 0);
    QxgmVideoEscape store = Video(8, mail.data(), 16);
    ASSERT_EQ(Send(store), STATUS_SUCCESS);
    QxgmVideoEscape read = Video(9, nullptr, 0, answer.data(), 16);
    ASSERT_EQ(Send(read), STATUS_SUCCESS);
    EXPECT_EQ(answer, mail);

    // The block is 18 dwords, 72 bytes, and each dword differs (0x100 to 0x111), so a copy that is
    // shifted or cut short cannot compare equal.
    std::vector<ULONG> block(18), back(18, 0);
    for (ULONG i = 0; i < 18; i++)
        block[i] = 0x100 + i;
    QxgmVideoEscape keep = Video(28, block.data(), 0); // the size words are not looked at
    ASSERT_EQ(Send(keep), STATUS_SUCCESS);
    QxgmVideoEscape give = Video(29, nullptr, 0, back.data(), 0);
    ASSERT_EQ(Send(give), STATUS_SUCCESS);
    EXPECT_EQ(back, block);
}

// The session state is one for all processes: every command that runs
// takes the adapter's session lock once, from whichever process; a refused
// one takes nothing.
TEST_F(VideoCommandTest, EveryProcessSharesTheStateUnderOneLock)
{
    // Only differences from this count are checked, since the lock may have been taken before the
    // test body began.
    const uint64_t before = simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock);
    const HANDLE first = PsGetCurrentProcessId();
    std::vector<ULONG> mail = {5, 6, 7, 8}, answer(4, 0);
    QxgmVideoEscape store = Video(8, mail.data(), 16);
    ASSERT_EQ(Send(store), STATUS_SUCCESS);
    EXPECT_EQ(simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock), before + 1);

    simnt::SwitchProcess(simnt::StartProcess());
    // 12 bytes instead of 16 fails the size check, and the unchanged lock count shows that the
    // check comes before the lock is taken.
    QxgmVideoEscape refused = Video(9, nullptr, 0, answer.data(), 12);
    EXPECT_EQ(Send(refused), kMismatch);
    EXPECT_EQ(simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock), before + 1);
    QxgmVideoEscape read = Video(9, nullptr, 0, answer.data(), 16);
    ASSERT_EQ(Send(read), STATUS_SUCCESS);
    EXPECT_EQ(answer, mail) << "another process reads what the first stored";
    EXPECT_EQ(simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock), before + 2);
    // The simulated current process is shared state, so the test puts the first one back before
    // teardown runs.
    simnt::SwitchProcess(first);
}

// ---- cadence and performance class ----

struct CadenceCase {
    const char *name;
    // The depth is frames + 3 held within 6 to 24: 10 gives 13, 1 gives 4 and is raised to 6, 30
    // gives 33 and is cut to 24. In these rows film is 0 at rate 24 and 1 at rates 25 and 30.
    ULONG frames, rate, depth, film;
    ULONG threshold; // of the frame queue's pacing, which holds 3 more
};

class CadenceTest : public VideoCommandTest, public ::testing::WithParamInterface<CadenceCase>
{
};

TEST_P(CadenceTest, QueueDepthIsFramesPlusThreeWithinSixAndTwentyFour)
{
    const CadenceCase &c = GetParam();
    std::vector<ULONG> input = {c.frames, c.rate, 9, 2};
    QxgmVideoEscape escape = Video(21, input.data(), 16);
    ASSERT_EQ(Send(escape), STATUS_SUCCESS);
    EXPECT_EQ(Session().QueueDepth, c.depth);
    EXPECT_EQ(Session().FilmFlag, c.film);
    EXPECT_EQ(Session().FrameCount, c.frames);
    EXPECT_EQ(Session().CadenceNext, 9u);
    // The fourth input dword is 2 and the stored value is 1, one less than given, while the third
    // dword (9) is stored unchanged.
    EXPECT_EQ(Session().CadenceLast, 1u);
    // The same command also sets the frame queue's pacing, which has limits of its own. For 1
    // frame the session's depth is 6, but the threshold is 6 and the capacity 9, so the two must
    // not be taken for one value.
    const QxgmVideoState &video = Adapter()->Video;
    EXPECT_EQ(video.ArmThreshold, c.threshold);
    EXPECT_EQ(video.Capacity, c.threshold + 3);
    EXPECT_EQ(video.ContentRate, c.rate);
    EXPECT_TRUE(video.RateLocked);
}

// The Largest row guards the addition: 0xFFFFFFFF + 3 wraps to 2 in 32 bits, which would be raised
// to 6 instead of being cut to the expected 24.
INSTANTIATE_TEST_SUITE_P(Cases, CadenceTest,
                         ::testing::Values(CadenceCase{"Thirty", 30, 24, 24, 0, 21},
                                           CadenceCase{"One", 1, 30, 6, 1, 6},
                                           CadenceCase{"Ten", 10, 24, 13, 0, 10},
                                           CadenceCase{"Largest", 0xFFFFFFFF, 25, 24, 1, 21}),
                         [](const auto &param) { return std::string(param.param.name); });

struct ClassCase {
    ULONG clock, answer;
};

class PerformanceClassTest : public VideoCommandTest, public ::testing::WithParamInterface<ClassCase>
{
};

TEST_P(PerformanceClassTest, FollowsTheStartUpClock)
{
    // The clock is changed on a board that has already started, so the command has to work out the
    // class when it is called and not from a value kept since start.
    Adapter()->Hw.InternalClock = GetParam().clock;
    std::vector<ULONG> output = {0xAAAA};
    QxgmVideoEscape escape = Video(23, nullptr, 0, output.data(), 4);
    ASSERT_EQ(Send(escape), STATUS_SUCCESS);
    EXPECT_EQ(output[0], GetParam().answer);
    // A wrong output size is not an error for this command: it succeeds and writes nothing. The
    // marker is put back first, because the earlier answer would otherwise still be in the buffer
    // and hide a missing or repeated write.
    QxgmVideoEscape wrongSize = Video(23, nullptr, 0, output.data(), 2);
    output[0] = 0xAAAA;
    ASSERT_EQ(Send(wrongSize), STATUS_SUCCESS);
    EXPECT_EQ(output[0], 0xAAAAu);
}

// Each limit is tested on both sides: above 1000 gives 3, above 875 gives 2, above 675 gives 1,
// and 675 itself gives 0.
INSTANTIATE_TEST_SUITE_P(Clocks, PerformanceClassTest,
                         ::testing::Values(ClassCase{1001, 3}, ClassCase{1000, 2}, ClassCase{876, 2},
                                           ClassCase{875, 1}, ClassCase{676, 1}, ClassCase{675, 0}),
                         [](const auto &param) { return std::to_string(param.param.clock); });

// ---- the stream table ----

TEST_F(VideoCommandTest, StreamTableTakesEightStreamsAndFollowsThemWithTheVideoClocks)
{
    // The tests that look at Power.VideoRequestState run with this flag set; the session fixture
    // sets it too.
    Adapter()->Hw.AdapterFlags |= QXGM_AF_VIDEO_CLOCK_SET;
    D3DKMT_HANDLE device = NewDevice();
    // Sends one stream request of 15 dwords (60 bytes) and returns the buffer after the call,
    // because the command answers in its input area. Dword 13 is the operation (1 adds, 2 removes)
    // and dword 14 the slot.
    auto request = [&](ULONG operation, ULONG slot, ULONG fill) {
        std::vector<ULONG> words(15, fill);
        // All ones in dword 11 marks a request for the table. With 42 there, as at the end of this
        // test, the command only stores the selector.
        words[11] = 0xFFFFFFFF;
        words[13] = operation;
        words[14] = slot;
        QxgmVideoEscape escape = Video(24, words.data(), 60);
        EXPECT_EQ(Send(escape, device), STATUS_SUCCESS);
        return words;
    };
    for (ULONG i = 0; i < 8; i++) {
        EXPECT_EQ(request(1, 0, 0)[14], i); // the slot answers in dword 14
        if (i == 0) {
            EXPECT_EQ(Adapter()->Power.VideoRequestState, 1u); // video clocks on with the first
        }
    }
    // Cleared by hand so that the refused ninth stream can be seen to leave the clock request
    // alone; the 1 from the first stream would hide a second request.
    Adapter()->Power.VideoRequestState = 0;
    // A full table is reported in the slot dword, not in the status: the command still succeeds,
    // so a caller has to compare dword 14 with 0xFFFFFFFF.
    EXPECT_EQ(request(1, 0, 0)[14], 0xFFFFFFFFu);
    EXPECT_EQ(Adapter()->VideoStreams.Count, 8u);
    EXPECT_EQ(Adapter()->Power.VideoRequestState, 0u);

    // Another operation stores the stream words 0-10 and 12 in the entry,
    // whatever the one-word-early layout would have read as operation and slot.
    std::vector<ULONG> update(15, 0x77);
    update[11] = 0xFFFFFFFF;
    // A value unlike the 0x77 fill, so the check of word 12 proves that it came from its own place
    // and not from a neighbour.
    update[12] = 0x1234;
    update[13] = 3;
    update[14] = 5;
    QxgmVideoEscape store = Video(24, update.data(), 60);
    ASSERT_EQ(Send(store, device), STATUS_SUCCESS);
    // Words 0 and 10 are the ends of the run that is copied. Slot 5 was added with a fill of 0, so
    // 0x77 here can only come from the update.
    EXPECT_EQ(Adapter()->VideoStreams.Slots[5].Words[0], 0x77u);
    EXPECT_EQ(Adapter()->VideoStreams.Slots[5].Words[10], 0x77u);
    EXPECT_EQ(Adapter()->VideoStreams.Slots[5].Words[12], 0x1234u);
    EXPECT_EQ(Adapter()->VideoStreams.Slots[5].Words[13], 3u);
    EXPECT_EQ(Adapter()->VideoStreams.Slots[5].Words[11], 0u); // the selector is not stored
    EXPECT_EQ(Adapter()->VideoStreams.Slots[3].Words[0], 0u); // not the operation read as a slot
    for (ULONG slot = 0; slot < 8; slot++)
        request(2, slot, 0);
    EXPECT_EQ(Adapter()->VideoStreams.Count, 0u);
    EXPECT_EQ(Adapter()->Power.VideoRequestState, 2u); // back to normal with the last

    // Operation 1 would add a stream, so a count that stays 0 shows that the selector is looked at
    // before the operation.
    std::vector<ULONG> selector(15, 0);
    selector[11] = 42;
    selector[13] = 1;
    QxgmVideoEscape select = Video(24, selector.data(), 60);
    ASSERT_EQ(Send(select, device), STATUS_SUCCESS);
    EXPECT_EQ(Session().StreamSelector, 42u);
    EXPECT_EQ(Adapter()->VideoStreams.Count, 0u); // nothing else happened
}

TEST_F(VideoCommandTest, StreamTableCopyIsAtMost480BytesIntoTheInputArea)
{
    for (ULONG slot = 0; slot < 8; slot++)
        for (ULONG w = 0; w < 15; w++)
            Adapter()->VideoStreams.Slots[slot].Words[w] = slot << 8 | w;
    // 250 dwords are exactly the 1000 bytes declared below, so the area itself would allow a
    // longer copy. The stop after 120 dwords (8 slots of 15, 480 bytes) has to come from the
    // command.
    std::vector<ULONG> area(250, 0xEEEEEEEE);
    // The area is the input buffer, but its length travels in the output size, with the input size
    // 0 and no output buffer. Dword 33 of the area, for example, is slot 2, word 3, and must read
    // 0x203.
    QxgmVideoEscape escape = Video(25, area.data(), 0, nullptr, 1000);
    ASSERT_EQ(Send(escape), STATUS_SUCCESS);
    for (ULONG i = 0; i < 120; i++)
        EXPECT_EQ(area[i], (i / 15) << 8 | (i % 15)) << i;
    for (ULONG i = 120; i < 250; i++)
        EXPECT_EQ(area[i], 0xEEEEEEEEu) << i;
}

// ---- the session ----

class VideoSessionTest : public VideoCommandTest
{
  protected:
    // The display words are written after the base set-up so that it cannot overwrite them. They
    // put source 0 on a 1280 by 1024 mode, the size the window record is expected to report.
    void SetUp() override
    {
        VideoCommandTest::SetUp();
        QxgmDisplayState &display = Adapter()->Display;
        display.SourceDevices[0][0] = 1;
        display.IgaDevices[0] = 1;
        display.IgaModeWidth[0] = 1280;
        display.IgaModeHeight[0] = 1024;
        Adapter()->Hw.AdapterFlags |= QXGM_AF_VIDEO_CLOCK_SET;
    }

    // A device of the current process showing on source 0, with a shared
    // allocation it has opened.
    struct Player {
        D3DKMT_HANDLE device;
        D3DKMT_HANDLE allocation;
    };
    // The device belongs to the process that is current at the call, so a test for another process
    // must switch before it calls this. If the allocation cannot be made, the failure is recorded
    // and the player comes back with allocation 0.
    Player NewPlayer()
    {
        Player player = {NewDevice(), 0};
        DeviceRecord(player.device)->Index = 0;
        simdxgk::CreateAllocationsCall call;
        __CilResourcePrivateData resource = {kCilResourcePrivateMagic, 0};
        // The private data is copied into the call's own byte vectors, so the local records need
        // not outlive this function.
        call.callData.assign(reinterpret_cast<uint8_t *>(&resource),
                             reinterpret_cast<uint8_t *>(&resource) + sizeof(resource));
        __CilAllocPrivateData data = AllocationTest::Buffer(65536, 2, CIL_ALLOC_FLAG_SHARED);
        call.privateData.emplace_back(reinterpret_cast<uint8_t *>(&data),
                                      reinterpret_cast<uint8_t *>(&data) + sizeof(data));
        std::vector<simdxgk::Allocation> made;
        EXPECT_EQ(simdxgk::CreateAllocations(index_, call, &made), STATUS_SUCCESS);
        if (made.empty())
            return player;
        player.allocation = made[0].handle;
        EXPECT_EQ(simdxgk::OpenAllocations(index_, DeviceRecord(player.device), {player.allocation}),
                  STATUS_SUCCESS);
        return player;
    }

    // The window record goes both ways: the command reads CallerValue from it and writes its
    // answer into it. An input size of 0 leaves out the allocation, which is how the owner's
    // second device ends the session in the test below.
    NTSTATUS Register(const Player &player, Window *window, ULONG inputSize = 8)
    {
        std::vector<ULONG> input = {player.allocation, 0};
        QxgmVideoEscape escape = Video(39, input.data(), inputSize, window, sizeof(*window));
        return Send(escape, player.device);
    }
    // A poll names no allocation: its input is one dword, and the session it concerns is found
    // from the calling process and device.
    NTSTATUS Poll(const Player &player, Window *window, ULONG counting = 1)
    {
        std::vector<ULONG> input = {counting};
        QxgmVideoEscape escape = Video(13, input.data(), 4, window, sizeof(*window));
        return Send(escape, player.device);
    }

    // What the core's present path records for a window.
    void RecordWindow(ULONG mode, SHORT left = 10, SHORT top = 20, SHORT right = 330, SHORT bottom = 260)
    {
        QxgmVideoPlaybackState &session = Session();
        session.WindowState = 7;
        session.WindowMode = mode;
        // The changed mark makes the next answer report mode 4 whatever mode was recorded, and
        // that answer clears it. After RecordWindow(5), the first registration therefore reads 4
        // and the second reads 5.
        session.WindowChanged = 1;
        // The last four values are left, top, right and bottom, so index 6 of the answer is the
        // right edge, 330 by default. The session keeps them as 16-bit values, and the window
        // record returns them as 32-bit ones.
        const SHORT geometry[8] = {0, 0, 320, 240, left, top, right, bottom};
        memcpy(session.Geometry, geometry, sizeof(geometry));
        session.SurfaceWord = 0x1002;
    }
    // This is a count and not a flag, so taking the engine twice would show as 2.
    ULONG EngineHeld() const { return Adapter()->Video.EngineCount[0]; }

    // A player of the current process whose registration, with a window
    // recorded, starts the session (the engine held).
    Player StartSession()
    {
        // It takes two registrations: the first ties the session to the process while no window is
        // known, and the second finds the recorded window and takes the engine.
        Player player = NewPlayer();
        Window window = {};
        EXPECT_EQ(Register(player, &window), STATUS_SUCCESS);
        RecordWindow(4);
        EXPECT_EQ(Register(player, &window), STATUS_SUCCESS);
        return player;
    }
};

TEST_F(VideoSessionTest, RegistrationPollingAndTheEndOfASession)
{
    simnt::SwitchProcess(simnt::StartProcess());
    Player player = NewPlayer();
    Window window = {};
    // Filled in before the call although the record is passed as output, to show that the command
    // reads this word and keeps it in the session.
    window.CallerValue = 0x55;
    ASSERT_EQ(Register(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(Session().ProcessId, PsGetCurrentProcessId());
    EXPECT_EQ(Session().CallerValue, 0x55u);
    EXPECT_EQ(window.RegistrationActive, 0u); // no window recorded yet
    EXPECT_EQ(EngineHeld(), 0u);

    RecordWindow(5);
    ASSERT_EQ(Register(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(window.RegistrationActive, 1u);
    EXPECT_EQ(window.Mode, 4u); // the window changed since the last look
    EXPECT_EQ(window.Width, 1280u);
    EXPECT_EQ(window.Height, 1024u);
    EXPECT_EQ(window.Geometry[6], 330);
    EXPECT_EQ(window.SurfaceWord, 0x1002u);
    EXPECT_EQ(Session().WindowChanged, 0u);
    EXPECT_EQ(EngineHeld(), 1u);
    EXPECT_EQ(Session().Active, 1u);
    EXPECT_EQ(Adapter()->Power.VideoRequestState, 1u); // video clocks on

    // Polling again takes the engine no second time.
    ASSERT_EQ(Register(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(window.Mode, 5u);
    EXPECT_EQ(EngineHeld(), 1u);

    // Another process is refused and changes nothing.
    const HANDLE owner = PsGetCurrentProcessId();
    simnt::SwitchProcess(simnt::StartProcess());
    Player other = NewPlayer();
    Window refused = {};
    EXPECT_EQ(Register(other, &refused), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused.RegistrationActive, 0u);
    EXPECT_EQ(Session().ProcessId, owner);

    // The owner's other device ends the session.
    simnt::SwitchProcess(owner);
    // The session belongs to the process and not to one device, so another device of the owner may
    // end it, while the other process above was refused.
    Player second = NewPlayer();
    ASSERT_EQ(Register(second, &window, 0), STATUS_SUCCESS);
    EXPECT_EQ(Session().ProcessId, nullptr);
    EXPECT_EQ(EngineHeld(), 0u);
    EXPECT_EQ(Session().Active, 0u);
    EXPECT_EQ(Adapter()->Power.VideoRequestState, 2u); // video clocks off
}

TEST_F(VideoSessionTest, ModesAboveTheOverlayLimitAreNotRegistered)
{
    // A mode that is too large is no error to the caller: the registration succeeds and simply
    // leaves the session without an owner. Only the two-source case below returns a failure.
    Adapter()->Display.IgaModeWidth[0] = 1920;
    Adapter()->Display.IgaModeHeight[0] = 1200;
    Player player = NewPlayer();
    Window window = {};
    ASSERT_EQ(Register(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(Session().ProcessId, nullptr);

    Adapter()->Display.SeparateSources = TRUE; // two sources: refused outright
    EXPECT_EQ(Register(player, &window), STATUS_INVALID_PARAMETER);
}

TEST_F(VideoSessionTest, PollStartsWhenItsFlagIsSetAndStopModeEndsTheSession)
{
    // The registration has to come first, because a poll from a process that does not hold the
    // session is answered as inactive.
    Player player = NewPlayer();
    Window window = {};
    ASSERT_EQ(Register(player, &window), STATUS_SUCCESS);
    RecordWindow(5);
    // Nothing sets the poll's own flag: the poll answers inactive.
    ASSERT_EQ(Poll(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(window.PollActive, 0u);
    EXPECT_EQ(EngineHeld(), 0u);

    Session().PollSessionFlag = 1;
    const ULONG counter = QxgmControl(Adapter())->VideoStartCounter;
    ASSERT_EQ(Poll(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(window.PollActive, 1u);
    EXPECT_EQ(window.Mode, 4u);
    EXPECT_EQ(window.State, 7u | 1u);
    EXPECT_EQ(EngineHeld(), 1u);
    EXPECT_EQ(QxgmControl(Adapter())->VideoStartCounter, counter + 1);

    // Left and right are both 100, so the window has no width. The poll then answers inactive
    // although its flag is still set.
    RecordWindow(4, 100, 20, 100, 260); // an empty window
    ASSERT_EQ(Poll(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(window.PollActive, 0u);

    // Mode 6 is the stop mode: the poll that finds it gives back the engine and clears the owner,
    // with no further registration.
    Session().WindowMode = 6;
    ASSERT_EQ(Poll(player, &window), STATUS_SUCCESS);
    EXPECT_EQ(EngineHeld(), 0u);
    EXPECT_EQ(Session().ProcessId, nullptr);
}

// A poll from a process that does not hold the session answers inactive
// and changes nothing, the poll flag set or not.
TEST_F(VideoSessionTest, APollFromAnotherProcessChangesNothing)
{
    const HANDLE owner = PsGetCurrentProcessId();
    Player player = NewPlayer();
    Window window = {};
    ASSERT_EQ(Register(player, &window), STATUS_SUCCESS);
    RecordWindow(5);
    // With a window recorded and the flag set, the calling process is all that keeps the next poll
    // from starting playback.
    Session().PollSessionFlag = 1;
    simnt::SwitchProcess(simnt::StartProcess());
    Player other = NewPlayer();
    // Copied after the second player exists, so nothing its creation does can be taken for an
    // effect of the poll.
    const QxgmVideoPlaybackState before = Session();
    const ULONG counter = QxgmControl(Adapter())->VideoStartCounter;
    Window answer = {};
    // A value the command must overwrite: reading 0 afterwards proves that the inactive answer was
    // really written.
    answer.PollActive = 0xAA;
    ASSERT_EQ(Poll(other, &answer), STATUS_SUCCESS);
    EXPECT_EQ(answer.PollActive, 0u);
    EXPECT_EQ(answer.Mode, 0u);
    EXPECT_EQ(memcmp(&before, &Session(), sizeof before), 0);
    EXPECT_EQ(QxgmControl(Adapter())->VideoStartCounter, counter);
    EXPECT_EQ(EngineHeld(), 0u);

    // The holder's poll starts the session.
    simnt::SwitchProcess(owner);
    ASSERT_EQ(Poll(player, &answer), STATUS_SUCCESS);
    EXPECT_EQ(answer.PollActive, 1u);
    EXPECT_EQ(EngineHeld(), 1u);
}

TEST_F(VideoSessionTest, DestroyingTheSessionDeviceEndsIt)
{
    Player player = StartSession();
    ASSERT_EQ(EngineHeld(), 1u);
    // Read after the session has started, so the one further acquisition belongs to the
    // destruction of the device alone.
    const uint64_t locks = simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock);
    EXPECT_EQ(DestroyDevice(player.device), STATUS_SUCCESS);
    EXPECT_EQ(EngineHeld(), 0u);
    EXPECT_EQ(Session().ProcessId, nullptr);
    EXPECT_EQ(simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock), locks + 1)
        << "under the session lock";
}

// A VidPN commit through the graphics kernel's DDI: a new mode on the
// source that plays video ends the playback (the engine and the video
// clocks come back, the session's words are cleared); a source without the
// playback keeps it.
struct CommitCase {
    const char *name;
    ULONG source; // committed, with a path to the CRT
    bool ends;
};

class PlaybackCommitTest : public VideoSessionTest, public ::testing::WithParamInterface<CommitCase>
{
  protected:
    // The acquisition count must be back at 0 after each commit, so a commit that keeps hold of
    // part of the VidPN fails here even when its own checks pass.
    void TearDown() override
    {
        simdxgk::DestroyVidPn(vidpn_);
        EXPECT_EQ(simdxgk::VidPnAcquisitions(), 0u);
        VideoSessionTest::TearDown();
    }

    // Builds a VidPN with a single path from the source to the CRT, both at 1024 by 768, and
    // commits it for that source.
    NTSTATUS Commit(ULONG source)
    {
        vidpn_ = simdxgk::CreateVidPn();
        const ULONG target = QxgmDeviceBitToChildUid(Adapter(), QXGM_DEVICE_CRT);
        simdxgk::AddVidPnPath(vidpn_, {source, target});
        simdxgk::AddVidPnSourceMode(vidpn_, source, 1024, 768);
        simdxgk::AddVidPnTargetMode(vidpn_, target, {1024, 768});
        DXGKARG_COMMITVIDPN args = {vidpn_, source, D3DKMDT_MCC_IGNORE, reinterpret_cast<HANDLE>(0x1234), 0};
        // The call goes through the table entry the driver registered, so the test also covers the
        // registration and not just the function.
        auto ddi = reinterpret_cast<decltype(&DxgkDdiCommitVidPn)>(simdxgk::Table().DxgkDdiCommitVidPn);
        return ddi(Adapter(), &args);
    }

    D3DKMDT_HVIDPN vidpn_ = nullptr;
};

TEST_P(PlaybackCommitTest, ACommitOfThePlaybackSourceEndsIt)
{
    const CommitCase &c = GetParam();
    StartSession();
    ASSERT_EQ(EngineHeld(), 1u);
    // The rows rely on this: source 0 is the one that plays, so committing source 1 must leave
    // playback alone.
    ASSERT_EQ(Session().Source, 0u);
    const uint64_t locks = simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock);

    ASSERT_EQ(Commit(c.source), STATUS_SUCCESS);
    // The lock is taken once in both cases, also when the commit finds nothing to end.
    EXPECT_EQ(simnt::MutexAcquisitions(&QxgmControl(Adapter())->SessionLock), locks + 1);
    const QxgmVideoPlaybackState &session = Session();
    if (c.ends) {
        EXPECT_EQ(EngineHeld(), 0u);
        EXPECT_EQ(session.EngineAcquired, 0u);
        EXPECT_EQ(session.Active, 0u);
        EXPECT_EQ(session.ProcessId, nullptr);
        EXPECT_EQ(session.Device, nullptr);
        EXPECT_EQ(session.WindowState, 0u);
        EXPECT_EQ(session.StartedByRegistration, 0u);
        EXPECT_EQ(session.CallerValue, 0u);
        EXPECT_EQ(Adapter()->Power.VideoRequestState, 2u); // video clocks off
    } else {
        EXPECT_EQ(EngineHeld(), 1u);
        EXPECT_EQ(session.EngineAcquired, 1u);
        EXPECT_EQ(session.Active, 1u);
        EXPECT_EQ(session.ProcessId, PsGetCurrentProcessId());
        EXPECT_EQ(Adapter()->Power.VideoRequestState, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PlaybackCommitTest,
                         ::testing::Values(CommitCase{"PlaybackSource", 0, true},
                                           CommitCase{"OtherSource", 1, false}),
                         [](const auto &row) { return std::string(row.param.name); });

// A player that ends without closing anything (a crash) ends its session:
// the overlay engine and the video clocks come back, and another process
// can register, whichever of the exit and the device destruction comes first.
TEST_F(VideoSessionTest, TheSessionHoldersExitEndsTheSession)
{
    const HANDLE player = simnt::StartProcess();
    simnt::SwitchProcess(player);
    StartSession();
    ASSERT_EQ(EngineHeld(), 1u);

    // The exit comes before the devices are destroyed, and the session must already be over at
    // this point.
    simnt::EndProcess(player);
    EXPECT_EQ(EngineHeld(), 0u);
    EXPECT_EQ(Session().ProcessId, nullptr);
    EXPECT_EQ(Session().Device, nullptr);
    EXPECT_EQ(Session().Active, 0u);
    EXPECT_EQ(Adapter()->Power.VideoRequestState, 2u); // video clocks off
    // The later destruction finds no session and must not release the engine again: a count taken
    // below 0 would come back from EngineHeld as 0xFFFFFFFF.
    simdxgk::DestroyProcessDevices(player);
    EXPECT_EQ(EngineHeld(), 0u);

    simnt::SwitchProcess(simnt::StartProcess());
    Player next = NewPlayer();
    Window window = {};
    EXPECT_EQ(Register(next, &window), STATUS_SUCCESS);
    EXPECT_EQ(Session().ProcessId, PsGetCurrentProcessId());
}

// ---- hostile areas ----

struct HostileCase {
    const char *name;
    ULONG command;
    int input;  // 0 none, 1 short (16 bytes), 2 kernel memory
    int output; // the same
    // The sizes are ones the command does not refuse by themselves, such as 16 for the mailbox and
    // 68 for the window, so the refusal has to come from the area behind them.
    ULONG inputSize, outputSize;
};

class VideoHostileTest : public VideoCommandTest, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(VideoHostileTest, AreasThatCannotHoldWhatTheCommandMovesAreRefused)
{
    const HostileCase &c = GetParam();
    auto *adapter = Adapter();
    // The short area ends at a page's end: a size past it leaves the caller's
    // memory in every build.
    PageEndWords smallWords(4);
    ULONG *small = smallWords.data();
    ASSERT_NE(small, nullptr);
    std::fill(small, small + 4, 0x12345678u);
    // The kernel case uses the adapter object, memory that exists but does not belong to the
    // caller, so a missing range check would copy to or from it without faulting.
    auto address = [&](int kind) -> void * {
        return kind == 0   ? nullptr
               : kind == 1 ? static_cast<void *>(small)
                           : static_cast<void *>(adapter);
    };
    const QxgmVideoPlaybackState before = Session();
    QxgmVideoEscape escape = Video(c.command, address(c.input), c.inputSize, address(c.output), c.outputSize);
    EXPECT_EQ(Send(escape), STATUS_INVALID_PARAMETER);
    // The pattern must survive in all four dwords: a copy that fills the short area and then stops
    // at the page's end would count as a failure.
    EXPECT_EQ(std::count(small, small + 4, 0x12345678u), 4);
    EXPECT_EQ(memcmp(&before, &Session(), sizeof(before)), 0);
}

// Some commands move a fixed amount whatever size is declared: the block of commands 28 and 29 is
// 72 bytes, so 16 declared bytes do not make a 16-byte area enough. The stream copy is cut from
// 1000 to 480 bytes and still does not fit.
INSTANTIATE_TEST_SUITE_P(Cases, VideoHostileTest,
                         ::testing::Values(HostileCase{"MailboxFromKernel", 8, 2, 0, 16, 0},
                                           HostileCase{"MailboxIntoKernel", 9, 0, 2, 0, 16},
                                           HostileCase{"StreamCopyPastTheArea", 25, 1, 0, 16, 1000},
                                           HostileCase{"BlockStoreFromAShortArea", 28, 1, 0, 16, 0},
                                           HostileCase{"BlockCopyIntoAShortArea", 29, 0, 1, 0, 16},
                                           HostileCase{"SmallBlockIntoAShortArea", 36, 0, 1, 0, 16},
                                           HostileCase{"ListBlockIntoAShortArea", 26, 0, 1, 0, 16},
                                           HostileCase{"StreamRequestShort", 24, 1, 0, 60, 0},
                                           HostileCase{"WindowIntoAShortArea", 39, 0, 1, 0, 68},
                                           HostileCase{"FrameRequestShort", 35, 1, 1, 40, 4}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(VideoCommandTest, FrameCopyStaysInsideTheFrameAndTheCallersArea)
{
    std::vector<ULONG> status = {0xAAAA};
    // The destination ends at a page's end: rows past it leave the caller's
    // memory in every build.
    constexpr size_t kDestination = 64 * 16;
    PageEndWords destinationWords(kDestination / 4);
    UCHAR *destination = reinterpret_cast<UCHAR *>(destinationWords.data());
    ASSERT_NE(destination, nullptr);
    std::fill(destination, destination + kDestination, 0xCC);
    // The request is ten dwords (40 bytes). Width counts pixels of 32 bits, so a width of 8 copies
    // 32 bytes a row. The escape itself always succeeds, and the result is the status dword: 0 for
    // copied, 1 for no frame.
    auto copy = [&](ULONG sourcePitch, ULONG target, ULONG width, ULONG pitch, ULONG rows) {
        std::vector<ULONG> request = {0, 0, sourcePitch, 0, 0, target, width, pitch, 32, rows};
        QxgmVideoEscape escape = Video(35, request.data(), 40, status.data(), 4);
        EXPECT_EQ(Send(escape), STATUS_SUCCESS);
        return status[0];
    };
    const ULONG target = QxgmAddressWord(destination);
    EXPECT_EQ(copy(64, target, 16, 64, 4), 1u); // nothing captured: no frame

    std::vector<UCHAR> frame(64 * 32);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = static_cast<UCHAR>(i);
    // The session borrows the vector's memory, 2048 bytes, in place of a captured frame, and the
    // size beside it is what the copy is checked against.
    Session().FrameBuffer = frame.data();
    Session().FrameBufferSize = static_cast<ULONG>(frame.size());
    EXPECT_EQ(copy(64, target, 8, 64, 4), 0u);
    EXPECT_EQ(destination[0], 0);
    // Both pitches are 64, so offset 95 (row 1, byte 31) is the same in frame and destination and
    // holds its own index. It is the last byte of that row's 32.
    EXPECT_EQ(destination[64 + 31], 64 + 31);
    EXPECT_EQ(destination[64 + 32], 0xCC); // only the row's bytes

    struct Bad {
        const char *name;
        ULONG sourcePitch, target, width, pitch, rows;
    };
    // Each row breaks one limit. 17 rows at pitch 64 end at 16 * 64 + 32 = 1056, past the
    // 1024-byte area; at source pitch 128 they end at 2080, past the 2048-byte frame. The huge
    // values wrap in 32 bits: 0x80000000 * 2 becomes 0, which would pass a plain size check.
    const Bad bad[] = {
        {"rows past the caller's area", 64, target, 8, 64, 17},
        {"rows past the frame", 128, target, 8, 32, 17},
        {"huge rows", 64, target, 8, 64, 0x7FFFFFFF},
        {"huge pitch", 64, target, 8, 0x80000000, 2},
        {"row wider than the pitch", 256, target, 32, 64, 1},
        {"row wider than the frame's pitch", 16, target, 8, 64, 1},
        {"kernel destination", 64, QxgmAddressWord(Adapter()), 8, 64, 1},
    };
    // The successful copy above left frame bytes behind, so the area is painted again before the
    // refused copies are judged.
    std::fill(destination, destination + kDestination, 0xCC);
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(copy(b.sourcePitch, b.target, b.width, b.pitch, b.rows), 1u);
    }
    // Checked once after all rows: a refused copy must not have moved even the rows that would
    // have fitted.
    EXPECT_EQ(std::count(destination, destination + kDestination, 0xCC), static_cast<long>(kDestination));
    // The vector is freed when the test body returns, before teardown, so the session must not go
    // on pointing at it.
    Session().FrameBuffer = nullptr;
}

} // namespace
