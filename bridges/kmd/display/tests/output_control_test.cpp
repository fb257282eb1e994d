// The video BIOS's display services on the simulated board: the monitor DDC
// channel of the utilities and the values the display side computes.
#include "display/tests/display_fixture.h"

namespace display_test
{
namespace
{

// The CRT is attached with a real EDID, then DisplayDevices is set by hand so that the TV counts
// as shown too. That gives the open call three kinds of device: kCrt, which can be opened, kTv,
// which is shown but gets 0xFFFFFFFF, and kLcd, which is not shown and gets 7.
class ChannelTest : public DisplayTest
{
  protected:
    void Boot()
    {
        Add();
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        Start();
        // This has to follow Start(), which works on the display state itself; the tests below
        // depend on exactly these two bits.
        adapter_->Display.DisplayDevices = kCrt | kTv;
    }
    // The channel's access value as the utilities send it.
    const UCHAR *Key()
    {
        // The array is static because the returned pointer is used after Key() has returned. Its
        // four words make up the 16 bytes that the open call takes.
        static const ULONG words[4] = {0x4D6F6E51, 0x44444320, 0x4368616E, 0x6E656C31};
        return reinterpret_cast<const UCHAR *>(words);
    }
};

TEST_F(ChannelTest, OpenReadWriteClose)
{
    Boot();
    UCHAR wrong[16] = {};
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kCrt, wrong), 6u);
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kLcd, Key()), 7u) << "not shown";
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kTv, Key()), 0xFFFFFFFFu);
    UCHAR data[16];
    // A channel that was never opened gives the same result, 1, as closing one that is already
    // closed at the end of this test.
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA1, 0, 16, data), 1u) << "not open";
    ASSERT_EQ(QxgmOpenMonitorChannel(adapter_, kCrt, Key()), 0u);
    EXPECT_EQ(QxgmOpenMonitorChannel(adapter_, kCrt, Key()), 2u);
    // The low bit of a DDC address gives the direction: 0xA0 writes and 0xA1 reads, so a write to
    // 0xA1 and a read from 0xA0 are both refused with 3. A single byte written to 0xA0 merely sets
    // the EEPROM's read offset and is let through, while a second byte would be data to store and
    // is refused.
    const UCHAR offset[2] = {0, 0};
    EXPECT_EQ(QxgmWriteMonitorChannel(adapter_, kCrt, 0xA1, 1, offset), 3u) << "odd write address";
    EXPECT_EQ(QxgmWriteMonitorChannel(adapter_, kCrt, 0xA0, 2, offset), 3u) << "data to the EDID EEPROM";
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA0, 0, 16, data), 3u) << "even read address";
    EXPECT_EQ(QxgmWriteMonitorChannel(adapter_, kCrt, 0xA0, 1, offset), 0u);
    // The accepted write above left the offset at 0, so these 16 bytes have to match the start of
    // the EDID file given to the simulated monitor.
    ASSERT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA1, 0, 16, data), 0u);
    const std::vector<uint8_t> edid = Edid("analogue_crt.bin");
    EXPECT_EQ(std::vector<uint8_t>(data, data + 16), std::vector<uint8_t>(edid.begin(), edid.begin() + 16));
    // The buffer still holds good EDID bytes from the last read. Filling it with 0x77 makes the
    // zero checked below proof that the failed read cleared it, not that it was left alone.
    std::memset(data, 0x77, sizeof data);
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xB1, 0, 16, data), 4u) << "nobody answers";
    EXPECT_EQ(data[0], 0) << "nothing of a failed read goes back";
    // Another process may not use the channel.
    HANDLE owner = PsGetCurrentProcessId();
    // The channel belongs to the process that opened it. The owner's id is saved first so that the
    // test can switch back; the last two closes then show that the denied close left the channel
    // open, as the owner's first one still returns 0 and the second returns 1.
    HANDLE other = simnt::StartProcess();
    simnt::SwitchProcess(other);
    EXPECT_EQ(QxgmReadMonitorChannel(adapter_, kCrt, 0xA1, 0, 16, data), (ULONG)STATUS_ACCESS_DENIED);
    EXPECT_EQ(QxgmCloseMonitorChannel(adapter_, kCrt), (ULONG)STATUS_ACCESS_DENIED);
    simnt::SwitchProcess(owner);
    simnt::EndProcess(other);
    EXPECT_EQ(QxgmCloseMonitorChannel(adapter_, kCrt), 0u);
    EXPECT_EQ(QxgmCloseMonitorChannel(adapter_, kCrt), 1u);
}

// A started board whose video BIOS and registers the screen and switch
// sequences work on.
class ServicesTest : public DisplayTest
{
  protected:
    // The monitor is attached before Start() so that it is there while the driver starts. A test
    // that needs other board settings passes its own Board; SwitchTest does so to choose the OEM
    // code.
    void Boot(const Board &board = {})
    {
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        Start();
    }
    // Group 0 holds the CR registers, group 1 the SR registers and group 10 the second IGA's CR
    // registers, so Group(10, 0x71) is CR71 of IGA2.
    uint8_t Group(uint8_t group, uint8_t index) { return Hw()->PeekGroup(group, index); }
    // The INT 10h calls of one function since 'from'.
    std::vector<QxgmInt10Registers> Int10Since(size_t from, uint16_t ax, uint16_t bx)
    {
        // 'from' is an index into the request log. Callers take the log's size after Boot() and
        // just before the call under test, which keeps the start's own requests out. Only the low
        // 16 bits of EAX and EBX are compared, and the matches stay in the order they were issued,
        // so element 0 is the earliest.
        std::vector<QxgmInt10Registers> found;
        const auto &all = simbios::Int10Requests();
        for (size_t i = from; i < all.size(); i++)
            if ((all[i].Eax & 0xFFFF) == ax && (all[i].Ebx & 0xFFFF) == bx)
                found.push_back(all[i]);
        return found;
    }
};

// The register forms of the screen sequences: what each device set, view
// and monitor power leaves in the output registers.
struct ScreenCase {
    const char *name;
    // 'shown' is the whole set of displayed devices; iga1 and iga2 split it between the two IGAs.
    // A row whose split does not add up to 'shown' would describe a state that none of the present
    // rows covers.
    ULONG shown, iga1, iga2;
    bool dualView, monitorsOff;
    // After off, then after on: SR0D, SR1F, SR32, SR19, CR71 of both IGAs.
    uint8_t off[6], on[6];
};
class ScreenTest : public ServicesTest, public ::testing::WithParamInterface<ScreenCase>
{
};

TEST_P(ScreenTest, OffThenOn)
{
    const ScreenCase &c = GetParam();
    Boot();
    // With this flag set the screen is switched through the video BIOS and the register sequence
    // does not run, so the flag has to be cleared after Boot() for the values below to appear.
    adapter_->Hw.FeatureFlags &= ~QXGM_FF_NEW_CBIOS;
    // The power state decides whether the CRT syncs are touched. With CRTs on both IGAs, state 1
    // leaves 0x50 in SR0D and SR1F after off, and state 4 leaves both at 0.
    adapter_->Hw.MonitorPowerState = c.monitorsOff ? 4 : 1;
    QxgmDisplayState &display = adapter_->Display;
    display.DisplayDevices = c.shown;
    display.IgaDevices[0] = c.iga1;
    display.IgaDevices[1] = c.iga2;
    display.DualView = c.dualView;
    // The seeds make both changed and untouched bits visible. SR32 starts with all bits set, SR01
    // with the screen-off bit 5 plus bit 0, which must survive, and CR71 of both IGAs with 0x08,
    // which stays in place on an IGA that the sequence does not reach.
    Hw()->PokeGroup(1, 0x32, 0xFF);
    Hw()->PokeGroup(1, 0x01, 0x21);
    Hw()->PokeGroup(1, 0x26, 0x03);
    for (uint8_t g : {uint8_t(0), uint8_t(10)})
        Hw()->PokeGroup(g, 0x71, 0x08);
    // The order here must match that of the off and on arrays in ScreenCase, since the vectors are
    // compared element by element.
    auto read = [&] {
        return std::vector<uint8_t>{Group(1, 0x0D), Group(1, 0x1F), Group(1, 0x32),
                                    Group(1, 0x19), Group(0, 0x71), Group(10, 0x71)};
    };
    EXPECT_EQ(QxgmScreenOff(adapter_), 1u);
    EXPECT_EQ(read(), std::vector<uint8_t>(c.off, c.off + 6));
    EXPECT_EQ(Group(0, 0xC3) & 0x80, 0x80);
    EXPECT_EQ(Group(1, 0x26) & 0xF, 3) << "IGA1's bank again";
    EXPECT_EQ(QxgmScreenOn(adapter_), 1u);
    EXPECT_EQ(read(), std::vector<uint8_t>(c.on, c.on + 6));
    EXPECT_EQ(Group(0, 0xC3) & 0x80, 0);
    // The seed was 0x21: bit 5 is cleared to light the screen and bit 0 is kept.
    EXPECT_EQ(Group(1, 0x01), 0x01) << "screen on";
    EXPECT_EQ(Group(1, 0x26) & 0xF, 3);
}

// SR32 follows the DVI outputs, the low nibble for kDvi and the high one for QXGM_DEVICE_DVI2. Off
// clears the nibbles of the shown outputs and on leaves just those set: with kDvi alone the seed
// 0xFF becomes 0xF0 and then 0x0F, and with no DVI output it stays 0xFF and then becomes 0x00. In
// the single view row CR71 of IGA2 keeps its seed 0x08 and SR19 stays 0.
INSTANTIATE_TEST_SUITE_P(Sequences, ScreenTest,
                         ::testing::Values(ScreenCase{"CrtsOnBothIgasInDualView",
                                                      kCrt | kDvi | kCrt2 | QXGM_DEVICE_DVI2,
                                                      kCrt | kDvi,
                                                      kCrt2 | QXGM_DEVICE_DVI2,
                                                      true,
                                                      false,
                                                      {0x50, 0x50, 0x00, 0x20, 0x22, 0x22},
                                                      {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}},
                                           ScreenCase{"MonitorsPoweredDownKeepTheirSyncs",
                                                      kCrt | kCrt2,
                                                      kCrt,
                                                      kCrt2,
                                                      true,
                                                      true,
                                                      {0x00, 0x00, 0xFF, 0x20, 0x22, 0x22},
                                                      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                                           ScreenCase{"SingleViewLeavesIga2",
                                                      kLcd | kDvi,
                                                      kLcd | kDvi,
                                                      0,
                                                      false,
                                                      false,
                                                      {0x00, 0x00, 0xF0, 0x00, 0x22, 0x08},
                                                      {0x00, 0x00, 0x0F, 0x00, 0x00, 0x08}},
                                           ScreenCase{"TvOnIga2",
                                                      kLcd | kTv,
                                                      kLcd,
                                                      kTv,
                                                      true,
                                                      false,
                                                      {0x00, 0x00, 0xFF, 0x20, 0x22, 0x22},
                                                      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
                         [](const auto &row) { return std::string(row.param.name); });

// With the new library the IGAs' devices are switched through the video
// BIOS instead: on with their current devices, off with their routed ones.
TEST_F(ServicesTest, NewLibraryScreenSwitchesTheIgas)
{
    Boot();
    QxgmDisplayState &display = adapter_->Display;
    display.IgaDevices[0] = kCrt;
    display.IgaDevices[1] = kDvi;
    // The current devices differ from the routed ones on purpose, so ECX tells which field a call
    // took its devices from: kCrt for off, kLcd for on. IGA2 gets no current devices and so must
    // get no on call.
    display.IgaCurrentDevices[0] = kLcd;
    const size_t from = simbios::Int10Requests().size();
    // Bit 5 of SR01 would be cleared by the register sequence of screen on. Finding 0x20 still
    // there at the end shows that the sequence did not run.
    Hw()->PokeGroup(1, 0x01, 0x20);
    QxgmScreenOff(adapter_);
    QxgmScreenOn(adapter_);
    // AX 0x4F61 switches devices off and 0x4F60 switches them on; BX is the index of the IGA.
    const auto off = Int10Since(from, 0x4F61, 0), off2 = Int10Since(from, 0x4F61, 1);
    const auto on = Int10Since(from, 0x4F60, 0), on2 = Int10Since(from, 0x4F60, 1);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].Ecx, kCrt);
    ASSERT_EQ(off2.size(), 1u);
    EXPECT_EQ(off2[0].Ecx, kDvi);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].Ecx, kLcd);
    EXPECT_TRUE(on2.empty()) << "IGA2 has no current devices";
    EXPECT_EQ(Group(1, 0x01), 0x20) << "no register sequence";
}

// The retrace wait: CR33 bit 2 set, clear, set again; a display engine that
// never shows a retrace is given up on after 50,000 reads.
struct RetraceCase {
    const char *name;
    ULONG iga1;
    int setReads, clearReads; // a beam that is in retrace for setReads reads, then out for clearReads
    // With 3 reads in retrace and 7 out, read 1 finds the bit set, read 4 finds it clear and read
    // 11 finds it set again, so the write comes after 11 reads. A step that runs out ends the
    // whole wait: a beam never in retrace costs 50,000 reads, and one always in retrace costs 1
    // read for the first step and 50,000 for the second.
    ULONG readsBeforeWrite;
};
class RetraceTest : public ServicesTest, public ::testing::WithParamInterface<RetraceCase>
{
};

TEST_P(RetraceTest, ScreenOffWritesInTheRetrace)
{
    const RetraceCase &c = GetParam();
    Boot();
    adapter_->Hw.FeatureFlags &= ~QXGM_FF_NEW_CBIOS;
    // The devices of IGA1 decide whether there is a wait at all: with kLcd in place of kCrt the
    // write comes after 0 reads.
    adapter_->Display.IgaDevices[0] = c.iga1;
    // atWrite starts at a value that no row expects, so a CR71 write that never happens fails the
    // test, even in the row that expects 0 reads.
    ULONG reads = 0, atWrite = 0xFFFFFFFF;
    Hw()->SetGroupReadHook(0, 0x33, [&](uint8_t, uint8_t, uint8_t stored) {
        // The beam is a repeating cycle counted in reads, not in time. The sum of setReads and
        // clearReads must not be 0, as it is the divisor.
        const bool retrace = static_cast<int>(reads++ % (c.setReads + c.clearReads)) < c.setReads;
        return static_cast<uint8_t>(retrace ? stored | 4 : stored & ~4);
    });
    // This hook keeps the count at the latest write to CR71 of group 0, so a second write later in
    // the sequence would replace the first one's count.
    Hw()->SetGroupWriteHook(0, 0x71, [&](uint8_t, uint8_t, uint8_t, uint8_t) { atWrite = reads; });
    QxgmScreenOff(adapter_);
    EXPECT_EQ(atWrite, c.readsBeforeWrite);
}

INSTANTIATE_TEST_SUITE_P(Beams, RetraceTest,
                         ::testing::Values(RetraceCase{"InRetraceWaitsForTheNextOne", kCrt, 3, 7, 11},
                                           RetraceCase{"NeverInRetraceGivesUp", kCrt, 0, 1, 50000},
                                           RetraceCase{"AlwaysInRetraceGivesUpWaitingForItsEnd", kCrt, 1, 0,
                                                       50001},
                                           RetraceCase{"NoCrtNoWait", kLcd, 3, 7, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// The device switch of the OEM boards brackets the BIOS's switch with its
// begin and end calls and waits for CRA1 bit 0 after each; a BIOS that never
// clears it is given up on, the in-progress mark cleared.
struct SwitchCase {
    // The rows differ in how far the switch gets. A refusal shows as result 87 together with the
    // number of BIOS calls that were made before it.
    const char *name;
    ULONG oem;       // OEM code in the capability call
    bool busy;       // CRC2 bit 1 set before the call
    bool stuck;      // CRA1 bit 0 never clears
    ULONG result;    // of the switch
    size_t switches; // BIOS switch calls (0x8003)
    size_t brackets; // begin and end calls (0x020A)
};
class SwitchTest : public ServicesTest, public ::testing::WithParamInterface<SwitchCase>
{
};

TEST_P(SwitchTest, BracketsAndPollBound)
{
    const SwitchCase &c = GetParam();
    Board board;
    // The OEM code sits from bit 12 up in the capability value, so code 2 is sent as 0x2000. The
    // assertion after the boot makes sure that the driver decoded it before the rest relies on it.
    board.biosInfo = c.oem << 12;
    Boot(board);
    ASSERT_EQ(adapter_->Hw.OemType, c.oem);
    QxgmInt10Registers state = {};
    state.Ecx = 0xFF;
    simbios::ScriptInt10Answer(0x4F14, 0x0103, state);
    simbios::ScriptInt10Answer(0x4F14, 0x020A, {});
    bool digitalDuringSwitch = false;
    // The digital output has to be sampled inside the BIOS call, because bit 0 of this register is
    // clear again by the time the switch returns. The answer 0x004F in AX is the VESA form for a
    // supported call that succeeded.
    simbios::ScriptInt10(0x4F14, 0x8003, [&](QxgmInt10Registers &regs, const simbios::Call &) {
        digitalDuringSwitch = (Hw()->PeekGroup(7, 0xFC) & 1) != 0;
        regs.Eax = 0x004F;
    });
    // An earlier switch is faked as still in progress. The driver must then return 87 with neither
    // a begin call nor a switch call made.
    if (c.busy)
        Hw()->PokeGroup(0, 0xC2, 0x02);
    ULONG polls = 0;
    // The hook both counts the polls and overrides bit 0, so whatever is stored in CRA1 has no
    // influence on the outcome.
    Hw()->SetGroupReadHook(0, 0xA1, [&](uint8_t, uint8_t, uint8_t stored) {
        polls++;
        return static_cast<uint8_t>(c.stuck ? stored | 1 : stored & ~1);
    });
    adapter_->Display.SourceModeSet = 1;
    // The mark is set beforehand so that its clearing can be seen; it is checked where both the
    // begin and the end call were made.
    adapter_->Display.SwitchPending = 1;
    // Taken after the boot and the scripting, so that the counts below cover nothing but the
    // switch itself.
    const size_t from = simbios::Int10Requests().size();
    const LONGLONG started = QxgmSystemTime();
    EXPECT_EQ(QxgmVbiosSwitchDevices(adapter_, kDvi | kCrt, 0x1234, 1, 0x55), c.result);
    const auto switches = Int10Since(from, 0x4F14, 0x8003);
    const auto brackets = Int10Since(from, 0x4F14, 0x020A);
    ASSERT_EQ(switches.size(), c.switches);
    ASSERT_EQ(brackets.size(), c.brackets);
    if (c.switches) {
        // The device mask goes out with 0x80 added. The third and the last argument arrive
        // unchanged in EDX and EDI.
        EXPECT_EQ(switches[0].Ecx, kDvi | kCrt | 0x80);
        EXPECT_EQ(switches[0].Edx, 0x1234u);
        EXPECT_EQ(switches[0].Edi, 0x55u);
        EXPECT_TRUE(digitalDuringSwitch) << "the digital output is held during the switch";
        EXPECT_EQ(Group(7, 0xFC) & 1, 0);
    }
    if (c.brackets) {
        // Begin and end share one function and are told apart by ECX, 0 for begin and 1 for end.
        // The begin call also carries 0xB7 in the second byte of EDX, where the end call has 0.
        EXPECT_EQ(brackets[0].Ecx, 0u);
        EXPECT_EQ(brackets[0].Edx, (0xB7u << 8) | 0x90 | 0x80 | kDvi | kCrt);
    }
    // A BIOS that never clears CRA1 bit 0 gets the begin call alone: the driver gives up in the
    // wait that follows it, so neither the switch nor the end call is made.
    if (c.brackets == 2) {
        EXPECT_EQ(brackets[1].Ecx, 1u);
        EXPECT_EQ(brackets[1].Edx, 0x90u | 0x80 | kDvi | kCrt);
        EXPECT_EQ(adapter_->Display.SwitchPending, 0u);
    }
    if (c.stuck) {
        EXPECT_EQ(polls, 2000u) << "the poll is bounded";
        // The lower bound on elapsed time shows that the polls are spaced out; 2,000 reads in a
        // tight loop would pass the count above but not this.
        EXPECT_GE(QxgmSystemTime() - started, 2000 * kMs) << "a millisecond apart";
    }
    // The busy row is left out because the test itself set the bit there.
    if (!c.busy) {
        EXPECT_EQ(Group(0, 0xC2) & 2, 0) << "no switch left marked in progress";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, SwitchTest,
                         ::testing::Values(SwitchCase{"OtherBoardSwitchesOnly", 4, false, false, 0, 1, 0},
                                           SwitchCase{"OemBoardBrackets", 2, false, false, 0, 1, 2},
                                           SwitchCase{"OemSwitchInProgress", 2, true, false, 87, 0, 0},
                                           SwitchCase{"OemBiosNeverDone", 2, false, true, 87, 0, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(ServicesTest, SwitchRefusedByTheBios)
{
    Boot();
    // In the VESA form AL 0x4F says that the function exists and AH 1 that it failed. The driver
    // must turn this into 87, the same result as for a BIOS that never finishes.
    simbios::ScriptInt10(0x4F14, 0x8003,
                         [](QxgmInt10Registers &regs, const simbios::Call &) { regs.Eax = 0x014F; });
    EXPECT_EQ(QxgmVbiosSwitchDevices(adapter_, kCrt, 0, 0, 0), 87u);
}

// The devices the BIOS reports on each IGA, adjusted on boards with
// simultaneous devices: the IGA of source 0's primary drops the CRT it
// shares in span mode; otherwise each IGA drops its companion devices
// unless nothing would be left.
struct IgaReportCase {
    const char *name;
    // These replace bits 14 and 15 of the adapter flags: 0x4000 stands for simultaneous devices
    // and 0xC000 adds span mode.
    ULONG flags;
    ULONG reported[2];
    ULONG companions[2];
    ULONG primary;
    ULONG expected[2];
};
class IgaReportTest : public ServicesTest, public ::testing::WithParamInterface<IgaReportCase>
{
};

TEST_P(IgaReportTest, Adjusted)
{
    const IgaReportCase &c = GetParam();
    Boot();
    QxgmInt10Registers answer = {};
    // The BIOS answers with the devices of the first IGA in ECX and those of the second in EDX.
    answer.Ecx = c.reported[0];
    answer.Edx = c.reported[1];
    simbios::ScriptInt10Answer(0x4F91, 0, answer);
    adapter_->Hw.AdapterFlags = (adapter_->Hw.AdapterFlags & ~0xC000u) | c.flags;
    adapter_->Display.IgaCompanionDevices[0] = c.companions[0];
    adapter_->Display.IgaCompanionDevices[1] = c.companions[1];
    adapter_->Display.IgaDevices[0] = c.reported[0];
    adapter_->Display.IgaDevices[1] = c.reported[1];
    adapter_->Display.SourceDevices[0][0] = c.primary;
    // The marker values match no expected mask, so an entry that the call leaves unwritten fails
    // the comparison.
    ULONG devices[2] = {0xDEAD, 0xDEAD};
    EXPECT_EQ(QxgmVbiosGetIgaDevices(adapter_, devices), STATUS_SUCCESS);
    EXPECT_EQ(devices[0], c.expected[0]);
    EXPECT_EQ(devices[1], c.expected[1]);
}

// In CompanionsDropped the first IGA goes from CRT and LCD to CRT, while the second keeps its DVI
// because dropping it would leave nothing. In the span rows the primary picks the IGA: a kDvi
// primary on the second IGA removes the CRT beside it there, but a CRT on the first IGA stays. A
// CRT that is alone on its IGA is kept even when it is the primary.
INSTANTIATE_TEST_SUITE_P(
    Boards, IgaReportTest,
    ::testing::Values(
        IgaReportCase{
            "NoSimultaneousDevicesAsReported", 0, {kCrt | kLcd, kDvi}, {kLcd, 0}, kLcd, {kCrt | kLcd, kDvi}},
        IgaReportCase{"CompanionsDropped", 0x4000, {kCrt | kLcd, kDvi}, {kLcd, kDvi}, kLcd, {kCrt, kDvi}},
        IgaReportCase{"SpanDropsThePrimarysCrt", 0xC000, {kLcd, kCrt | kDvi}, {0, 0}, kDvi, {kLcd, kDvi}},
        IgaReportCase{"SpanKeepsALoneCrt", 0xC000, {kLcd, kCrt}, {0, 0}, kCrt, {kLcd, kCrt}},
        IgaReportCase{
            "SpanLeavesTheOtherIga", 0xC000, {kCrt | kLcd, kDvi}, {0, 0}, kDvi, {kCrt | kLcd, kDvi}}),
    [](const auto &row) { return std::string(row.param.name); });

// Hot-plug detection armed through the library before the first mode set:
// only with hot-plug on; the pending status is cleared whether or not the
// library has the service.
struct EnableCase {
    const char *name;
    bool hotplugOn, hidden;
    // The library reports success as 0 while the driver's function reports it as 1, so a library
    // result of 1 is expected to come back as 0.
    ULONG libraryResult;
    ULONG expected;
    bool called;
};
class EnableHotplugTest : public ServicesTest, public ::testing::WithParamInterface<EnableCase>
{
};

TEST_P(EnableHotplugTest, ArmsTheLibrary)
{
    const EnableCase &c = GetParam();
    Boot();
    // The flag is forced either way after the boot, so the row does not depend on what the start
    // detected.
    if (c.hotplugOn)
        adapter_->Hw.FeatureFlags |= QXGM_FF_HOTPLUG;
    else
        adapter_->Hw.FeatureFlags &= ~QXGM_FF_HOTPLUG;
    if (c.hidden)
        simbios::HideService("CBiosHpdEnableDisable");
    // The words are copied while the call is running, and an empty record afterwards means that
    // the library was not called.
    std::vector<ULONG> record;
    simbios::Script("CBiosHpdEnableDisable", [&](const simbios::Call &call) {
        const auto *words = reinterpret_cast<const ULONG *>(call.args.at(0));
        record.assign(words, words + 2);
        return c.libraryResult;
    });
    // Clearing the log drops the register writes of the start, so the check below sees only those
    // of the call under test.
    Hw()->Log().Clear();
    EXPECT_EQ(QxgmEnableHotplug(adapter_), c.expected);
    EXPECT_EQ(!record.empty(), c.called);
    if (c.called) {
        EXPECT_EQ(record, (std::vector<ULONG>{8, 1}));
    }
    // The vector comparison asks for exactly one write of 0xFF when hot-plug is on, also where the
    // library refuses or lacks the service, and for no write when it is off.
    const auto clears = Hw()->Log().Writes(simhw::Space::Mmio, 0x8504);
    EXPECT_EQ(clears, c.hotplugOn ? std::vector<uint32_t>{0xFF} : std::vector<uint32_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, EnableHotplugTest,
                         ::testing::Values(EnableCase{"Armed", true, false, 0, 1, true},
                                           EnableCase{"LibraryRefuses", true, false, 1, 0, true},
                                           EnableCase{"NoService", true, true, 0, 0, false},
                                           EnableCase{"HotplugOff", false, false, 0, 0, false}),
                         [](const auto &row) { return std::string(row.param.name); });

// The start publishes the video BIOS's version as text.
TEST_F(ServicesTest, StartPublishesTheBiosString)
{
    // The version must be set before Boot(), since the start is what reads and publishes it.
    simbios::SetVersion(0x0102, 0xA0FF);
    Boot();
    sim::reg::Value value;
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "HardwareInformation.BiosString", &value));
    // Eleven characters and a terminator at two bytes each make 24. The size is asserted first
    // because the string built below reads up to that terminator.
    ASSERT_EQ(value.data.size(), 24u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(value.data.data())), u"01.02.A0.FF");
}

TEST(DisplayValues, VersionTextAndApertureSize)
{
    WCHAR text[16];
    // The last argument is the room in characters, terminator included. The text needs 11 plus 1,
    // so 12 fits exactly, 14 puts two spaces in front, and 11 is refused with 87.
    EXPECT_EQ(QxgmFormatVbiosVersion(0x0102A0FF, text, 12), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(text)), u"01.02.A0.FF");
    EXPECT_EQ(QxgmFormatVbiosVersion(0x0102A0FF, text, 14), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(text)), u"  01.02.A0.FF");
    EXPECT_EQ(QxgmFormatVbiosVersion(0x0102A0FF, text, 11), 87u);
    auto *adapter = new QxgmAdapter;
    std::memset(adapter, 0, sizeof *adapter);
    DXGK_DEVICE_INFO info = {};
    // The zeroed adapter was never started; the aperture calculation gets its input through this
    // pointer, so 'info' must outlive the calls below.
    adapter->DeviceInfo = &info;
    // Pairs of system memory and expected aperture, both in megabytes. The share grows with the
    // memory: an eighth at 512, a quarter at 1024, three eighths at 8192. A quarter of 1030 would
    // be 257.5, so the 260 in that row pins the rounding.
    const ULONGLONG sizes[][2] = {{1024, 256}, {512, 64}, {8192, 3072}, {1030, 260}};
    for (const auto &s : sizes) {
        info.SystemMemorySize.QuadPart = static_cast<LONGLONG>(s[0]) << 20;
        EXPECT_EQ(QxgmDefaultApertureSizeMb(adapter), s[1]) << s[0];
    }
    EXPECT_EQ(QxgmSetIgaDevicesOnOff(adapter, 1, 0, 0x80000000), 0) << "no device, no call";
    delete adapter;
}

} // namespace
} // namespace display_test
