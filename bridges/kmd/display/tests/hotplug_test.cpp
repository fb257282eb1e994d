// Hot-plug on the simulated board: interrupts from the monitors' connectors
// through the filter's debounce, the settle and retry DPCs, the report to
// the graphics kernel and the listeners; and the polling of the CRT.
#include "display/tests/display_fixture.h"

namespace display_test
{
namespace
{

constexpr ULONG kPort1Bit = 0x200000, kFifthBit = 0x1000000;

class HotplugTest : public DisplayTest
{
  protected:
    // CRT without a hot-plug line, HDMI1 on port 1, the panel.
    void Boot(const std::vector<uint8_t> &hdmiEdid, bool hdmiConnected = true, bool rearm = true)
    {
        Add();
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        Attach(kHdmi1, simhw::Sink::Hdmi, hdmiEdid, 1, 1, hdmiConnected);
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
        Start();
        if (rearm)
            RearmInterrupts();
    }
    const simdxgk::Child &Hdmi() { return *simdxgk::FindChild(index_, Uid(0x2000)); }
};

TEST_F(HotplugTest, UnplugAndPlugReachTheGraphicsKernel)
{
    Boot(Edid("hdmi_cea.bin"));
    ASSERT_TRUE(Hdmi().connected);
    EXPECT_EQ(adapter_->Display.Masks.HotplugSources, kPort1Bit);
    Monitors().Unplug(kHdmi1);
    EXPECT_EQ(adapter_->Display.PendingHotplugStatus, (LONG)kPort1Bit) << "the interrupt handed it over";
    EXPECT_TRUE(adapter_->Display.Masks.ConnectStatus & kHdmi1) << "the DPCs do the work";
    simdxgk::RunFor(600 * kMs);
    EXPECT_FALSE(adapter_->Display.Masks.ConnectStatus & kHdmi1);
    EXPECT_FALSE(Hdmi().connected);
    EXPECT_EQ(adapter_->Display.HotplugChangeFlags & QXGM_HOTPLUG_UNPLUGGED, (LONG)QXGM_HOTPLUG_UNPLUGGED);
    Monitors().Plug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_TRUE(adapter_->Display.Masks.ConnectStatus & kHdmi1);
    EXPECT_TRUE(Hdmi().connected);
    EXPECT_EQ(Hdmi().edid, Edid("hdmi_cea.bin")) << "the graphics kernel reads the new EDID";
}

// Connection follows the sense: a monitor whose EDID never validated is
// reported gone when it is unplugged, and back when it returns.
TEST_F(HotplugTest, AMonitorWithoutAValidEdidIsReportedGone)
{
    Boot(Edid("bad_checksum.bin"));
    ASSERT_TRUE(Hdmi().connected);
    ASSERT_EQ(Record(kHdmi1).edidValid, 0u);
    Monitors().Unplug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_FALSE(adapter_->Display.Masks.ConnectStatus & kHdmi1);
    EXPECT_FALSE(Hdmi().connected);
    EXPECT_EQ(adapter_->Display.HotplugChangeFlags & QXGM_HOTPLUG_UNPLUGGED, (LONG)QXGM_HOTPLUG_UNPLUGGED);
}

// The start enables the sources of the supported devices' ports; the line
// waits for the first submission.
TEST_F(HotplugTest, StartEnablesTheSourcesOfTheSupportedPorts)
{
    Boot(Edid("hdmi_cea.bin"), true, false);
    const ULONG enabled = Hw()->Registers().Peek(QXGM_REG_INTERRUPT_MASK);
    EXPECT_EQ(enabled & (kPort1Bit | kFifthBit | 0x40000 | 0x100000 | 0x80000), kPort1Bit);
    EXPECT_EQ(static_cast<ULONG>(adapter_->Interrupt.InterruptMask), enabled) << "the shadow is the register";
    EXPECT_EQ(Hw()->Registers().Peek(QXGM_REG_INTERRUPT_CONTROL) & QXGM_INTERRUPT_LINE_ENABLE, 0u);
    ASSERT_EQ(simdxgk::ControlVsync(index_, true), STATUS_SUCCESS);
    EXPECT_EQ(Hw()->Registers().Peek(QXGM_REG_INTERRUPT_MASK) & kPort1Bit, kPort1Bit)
        << "kept by later changes";
    RearmInterrupts();
    Monitors().Unplug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_FALSE(Hdmi().connected);
}

// The filter's debounce: 80 ms per source, plus the extra debounce.
struct Timing {
    const char *name;
    ULONG debounceSeconds; // QxgmSetHotplugDebounce before the second event
    ULONG gapMs;           // from the first event (or the debounce) to the second
    bool accepted;
};
class DebounceTest : public HotplugTest, public ::testing::WithParamInterface<Timing>
{
};

TEST_P(DebounceTest, SecondEventOfTheSource)
{
    const Timing &p = GetParam();
    Boot(Edid("hdmi_cea.bin"));
    QxgmDisplayState &display = adapter_->Display;
    display.DisplayOutsPreferred = kHdmi1;
    QxgmFilterHotplugInterrupt(adapter_, kPort1Bit);
    ASSERT_EQ(display.PendingHotplugStatus, (LONG)kPort1Bit);
    simdxgk::RunFor(700 * kMs); // the first event is handled
    if (p.debounceSeconds) {
        QxgmSetHotplugDebounce(adapter_, 0, p.debounceSeconds);
        EXPECT_EQ(display.HotplugExtraDebounceMs, p.debounceSeconds * 1000);
    } else {
        QxgmFilterHotplugInterrupt(adapter_, kPort1Bit);
    }
    const LONGLONG stamped = display.HotplugLastEvent[1];
    simnt::AdvanceAndRunDpcs(p.gapMs * kMs);
    display.PendingHotplugStatus = 0;
    QxgmFilterHotplugInterrupt(adapter_, kPort1Bit);
    EXPECT_EQ(display.HotplugLastEvent[1] != stamped, p.accepted);
    EXPECT_EQ(display.PendingHotplugStatus, p.accepted ? (LONG)kPort1Bit : 0);
    if (p.accepted) {
        EXPECT_EQ(display.HotplugExtraDebounceMs, 0u) << "consumed by the accepted event";
    }
    simdxgk::RunFor(700 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Gaps, DebounceTest,
                         ::testing::Values(Timing{"FiftyMsDropped", 0, 50, false},
                                           Timing{"HundredMsAccepted", 0, 100, true},
                                           Timing{"DebounceAt1500Dropped", 2, 1500, false},
                                           Timing{"DebounceAt2100Accepted", 2, 2100, true}),
                         [](const auto &row) { return std::string(row.param.name); });

// An unplug inside the debounce window is deferred to the window's end,
// never dropped: right after the operating system's boot commit (which
// stamps the window of the shown devices' sources), and inside an extra
// debounce of two seconds.
struct LateUnplug {
    const char *name;
    bool afterBootCommit; // else after a two-second extra debounce
    ULONG gapMs;          // from the commit or the debounce to the unplug
};
class LateUnplugTest : public HotplugTest, public ::testing::WithParamInterface<LateUnplug>
{
};

TEST_P(LateUnplugTest, IsReportedWhenTheWindowEnds)
{
    const LateUnplug &p = GetParam();
    Boot(Edid("hdmi_cea.bin"));
    QxgmDisplayState &display = adapter_->Display;
    if (p.afterBootCommit) {
        display.DisplayOutsPreferred = kHdmi1;
        const LONGLONG before = QxgmSystemTime();
        ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
        ASSERT_TRUE(display.DisplayDevices & kHdmi1);
        ASSERT_GE(display.HotplugLastEvent[1], before) << "the commit stamped the window";
    } else {
        display.DisplayOutsPreferred = kHdmi1;
        QxgmSetHotplugDebounce(adapter_, 0, 2);
    }
    simnt::AdvanceAndRunDpcs(p.gapMs * kMs);
    Monitors().Unplug(kHdmi1);
    EXPECT_TRUE(Hdmi().connected);
    if (!p.afterBootCommit) {
        // Looked at when the window ends (1,080 ms on), not at the settle.
        simdxgk::RunFor(900 * kMs);
        EXPECT_TRUE(Hdmi().connected);
    }
    simdxgk::RunFor(2500 * kMs);
    EXPECT_FALSE(display.Masks.ConnectStatus & kHdmi1);
    EXPECT_FALSE(Hdmi().connected) << "the graphics kernel was told";
    EXPECT_EQ(display.HotplugChangeFlags & QXGM_HOTPLUG_UNPLUGGED, (LONG)QXGM_HOTPLUG_UNPLUGGED);
    // Plugged back after the window: reported as before.
    Monitors().Plug(kHdmi1);
    simdxgk::RunFor(1500 * kMs);
    EXPECT_TRUE(Hdmi().connected);
}

INSTANTIATE_TEST_SUITE_P(Windows, LateUnplugTest,
                         ::testing::Values(LateUnplug{"FiftyMsAfterTheBootCommit", true, 50},
                                           LateUnplug{"FiveMsAfterTheBootCommit", true, 5},
                                           LateUnplug{"OneSecondIntoAnExtraDebounce", false, 1000}),
                         [](const auto &row) { return std::string(row.param.name); });

// The time stamps compare in 64 bits: an event 429.5 s after the last one
// (the low 32 bits of the clock have wrapped to a few ms) is no repeat.
TEST_F(HotplugTest, DebounceSurvivesTheLowWordWrapping)
{
    Boot(Edid("hdmi_cea.bin"));
    QxgmDisplayState &display = adapter_->Display;
    display.HotplugLastEvent[1] = QxgmSystemTime() - (0x100000000LL + 20 * kMs);
    QxgmFilterHotplugInterrupt(adapter_, kPort1Bit);
    EXPECT_EQ(display.PendingHotplugStatus, (LONG)kPort1Bit);
    simdxgk::RunFor(700 * kMs);
}

TEST_F(HotplugTest, FifthSourceGoesStraightToTheSettleDpc)
{
    Boot(Edid("hdmi_cea.bin"));
    QxgmDisplayState &display = adapter_->Display;
    display.Masks.HotplugSources |= kFifthBit;
    for (int i = 0; i < 2; i++) {
        display.PendingHotplugStatus = 0;
        QxgmFilterHotplugInterrupt(adapter_, kFifthBit);
        EXPECT_EQ(display.PendingHotplugStatus, (LONG)kFifthBit) << "never debounced";
        EXPECT_TRUE(simnt::IsDpcQueued(adapter_->HotplugSettleDpc));
        EXPECT_EQ(display.HotplugLastEvent[4], 0);
        simdxgk::RunDpcs();
    }
    display.ModeChangeInProgress = 1;
    display.PendingHotplugStatus = 0;
    QxgmFilterHotplugInterrupt(adapter_, kFifthBit);
    EXPECT_EQ(display.PendingHotplugStatus, 0) << "not during a mode change";
}

// A plug whose EDID is not readable yet: nothing is reported; with a plug
// listener the retry a second later finds it.
TEST_F(HotplugTest, PlugWithoutEdidIsRetried)
{
    Boot({}, false);
    KEVENT listener;
    KeInitializeEvent(&listener, NotificationEvent, FALSE);
    adapter_->Display.HotplugListeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG] = &listener;
    Monitors().Plug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_FALSE(adapter_->Display.Masks.ConnectStatus & kHdmi1) << "no EDID, no plug";
    EXPECT_EQ(KeReadStateEvent(&listener), 0);
    Monitors().SetEdid(kHdmi1, Edid("hdmi_cea.bin"));
    simdxgk::RunFor(1000 * kMs);
    EXPECT_TRUE(adapter_->Display.Masks.ConnectStatus & kHdmi1) << "the retry read it";
    EXPECT_TRUE(Hdmi().connected);
    EXPECT_NE(KeReadStateEvent(&listener), 0);
    adapter_->Display.HotplugListeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG] = nullptr;
}

TEST_F(HotplugTest, SettleWaitsWhileTheModeMutexIsBusy)
{
    Boot(Edid("hdmi_cea.bin"));
    simnt::SetMutexHeldElsewhere(adapter_->ModeMutex, true);
    Monitors().Unplug(kHdmi1);
    simdxgk::RunFor(800 * kMs);
    EXPECT_TRUE(adapter_->Display.Masks.ConnectStatus & kHdmi1) << "the DPC does not wait for the mutex";
    simnt::SetMutexHeldElsewhere(adapter_->ModeMutex, false);
    simdxgk::RunFor(60 * kMs);
    EXPECT_FALSE(adapter_->Display.Masks.ConnectStatus & kHdmi1) << "back 50 ms later";
    EXPECT_FALSE(Hdmi().connected);
}

TEST_F(HotplugTest, PollFindsTheCrtOnlyWithTheMutexFree)
{
    Boot(Edid("hdmi_cea.bin"));
    ASSERT_TRUE(adapter_->ModeMutex);
    adapter_->Display.LastEdidState = 1;
    Monitors().Unplug(kCrt);
    const size_t before = simdxgk::ChildStatuses(index_).size();
    simnt::SetMutexHeldElsewhere(adapter_->ModeMutex, true);
    QxgmPollAnalogConnections(adapter_);
    EXPECT_EQ(simdxgk::ChildStatuses(index_).size(), before) << "busy: the poll gives up";
    simnt::SetMutexHeldElsewhere(adapter_->ModeMutex, false);
    QxgmPollAnalogConnections(adapter_);
    ASSERT_EQ(simdxgk::ChildStatuses(index_).size(), before + 1);
    EXPECT_EQ(simdxgk::ChildStatuses(index_).back().ChildUid, Uid(kCrt));
    EXPECT_EQ(adapter_->Display.LastEdidState, 0u);
    simdxgk::RunDpcs();
    EXPECT_FALSE(simdxgk::FindChild(index_, Uid(kCrt))->connected) << "the graphics kernel asked again";
}

} // namespace
} // namespace display_test
