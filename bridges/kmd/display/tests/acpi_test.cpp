// The platform's ACPI methods and the events the graphics kernel hands on.
#include "display/tests/display_fixture.h"

namespace display_test
{
namespace
{

using simdxgk::AcpiMethod;

class AcpiTest : public DisplayTest
{
  protected:
    // The methods are set before Start because the start evaluates them: the tests read
    // DockingState and LidState straight after this.
    void Boot(ULONG os = 0x601)
    {
        Board board;
        board.os = os;
        Add(board);
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
        simdxgk::SetAcpiMethod(index_, "QXDK", AcpiMethod::Integer(5));
        simdxgk::SetAcpiMethod(index_, "QXLD", AcpiMethod::Lid());
        // Two values break the rule of a single integer, so QXPR adds no bit to PlatformMethods.
        simdxgk::SetAcpiMethod(index_, "QXPR", AcpiMethod::List({1, 2}));
        Start();
    }
};

struct DisplaySwitchCase {
    const char *name;
    ULONG os;
    ULONG afterMs;
    ULONG flags;
};
class DisplaySwitchTest : public AcpiTest, public ::testing::WithParamInterface<DisplaySwitchCase>
{
};

TEST_P(DisplaySwitchTest, FlagsByTimeSinceTheModeChange)
{
    Boot(GetParam().os);
    // afterMs is counted from this stamp, not from anything the start left in the field.
    adapter_->Display.LastModeChangeTime = QxgmSystemTime();
    simdxgk::RunFor(GetParam().afterMs * kMs, 100 * kMs);
    // Preset to a failure, so the success checked below must have been written by the call.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(simdxgk::NotifyAcpiEvent(index_, DxgkAcpiEvent, 0x80, &status), GetParam().flags);
    EXPECT_EQ(status, STATUS_SUCCESS);
}

// At 1500 ms both systems give 0. At 2500 ms Vista (0x600) gives 2 and Windows 7 (0x601) gives 3:
// bit 0, the request to poll the children, is added on Windows 7.
INSTANTIATE_TEST_SUITE_P(Cases, DisplaySwitchTest,
                         ::testing::Values(DisplaySwitchCase{"Vista1500", 0x600, 1500, 0},
                                           DisplaySwitchCase{"Vista2500", 0x600, 2500, 2},
                                           DisplaySwitchCase{"Win7At1500", 0x601, 1500, 0},
                                           DisplaySwitchCase{"Win7At2500", 0x601, 2500, 3}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(AcpiTest, MethodsAnswerOnlyWithOneInteger)
{
    Boot();
    EXPECT_EQ(adapter_->Display.DockingState, 5u);
    EXPECT_EQ(adapter_->Display.LidState, 1u);
    EXPECT_EQ(adapter_->Display.PlatformMethods, 0x3u) << "a two-value answer is none";
    // One value, 7, but in a package: the kind of the answer counts as well as the number of
    // values.
    simdxgk::SetAcpiMethod(index_, "QXDK", AcpiMethod{AcpiMethod::Package, 0, {7}});
    ULONG value = 99;
    EXPECT_EQ(QxgmEvaluatePlatformMethod(adapter_, "QXDK", &value), 0u);
    EXPECT_EQ(value, 99u);
    QxgmQueryPlatformAcpiMethods(adapter_);
    EXPECT_EQ(adapter_->Display.DockingState, 5u) << "kept";
    // The query builds the mask anew: bit 0 of QXDK goes and bit 1 of QXLD stays, while
    // DockingState is not reset.
    EXPECT_EQ(adapter_->Display.PlatformMethods, 0x2u);
    simdxgk::SetAcpiMethod(index_, "QXDK", AcpiMethod::Integer(9));
    // The docking event makes the driver evaluate QXDK again, so 5 becomes 9 without a separate
    // query.
    EXPECT_EQ(simdxgk::NotifyAcpiEvent(index_, DxgkDockingEvent, 0x77), 0u);
    EXPECT_EQ(adapter_->Display.DockingState, 9u);
    EXPECT_EQ(DxgkDdiNotifyAcpiEvent(nullptr, DxgkAcpiEvent, 0x80, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
}

TEST_F(AcpiTest, LidCloseDuringSuspendSetsNoPendingClose)
{
    Boot();
    adapter_->Hw.OemAcpiSwitch = 1;
    adapter_->Power.SuspendOrHibInProgress = 1;
    EXPECT_EQ(simdxgk::SwitchLid(index_, false), 1u) << "Windows 7: poll the children";
    EXPECT_EQ(adapter_->Display.LidState, 0u);
    EXPECT_EQ(adapter_->Display.LidClosePending, 0u);
    adapter_->Power.SuspendOrHibInProgress = 0;
    // The close during the suspend already left LidState at 0. The lid has to open first, or the
    // next close would be no change.
    simdxgk::SwitchLid(index_, true);
    simdxgk::SwitchLid(index_, false);
    EXPECT_EQ(adapter_->Display.LidClosePending, 1u);
}

TEST_F(AcpiTest, AudioStateStopsAtTheFirstFailure)
{
    Boot();
    simdxgk::SetAcpiMethod(index_, "QXAS", AcpiMethod::List({}));
    EXPECT_EQ(QxgmSetAcpiAudioState(adapter_, 2), STATUS_SUCCESS);
    std::vector<std::vector<uint32_t>> calls;
    for (const auto &c : simdxgk::AcpiCalls(index_))
        if (c.name == "QXAS")
            calls.push_back(c.arguments);
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{0, 0}, {1, 2}}));
    EXPECT_EQ(QxgmReadRegisterAt(adapter_, 0x33040) & 0x10, 0x10u);
    EXPECT_EQ(QxgmReadRegisterAt(adapter_, 0x82A0) & 0x10, 0u);
    // State 2 set bit 4 of 0x33040 and left it clear in 0x82A0. State 1 must set it in 0x82A0
    // although its method call fails.
    simdxgk::SetAcpiMethod(index_, "QXAS", AcpiMethod::Fails());
    EXPECT_NE(QxgmSetAcpiAudioState(adapter_, 1), STATUS_SUCCESS);
    EXPECT_EQ(QxgmReadRegisterAt(adapter_, 0x82A0) & 0x10, 0x10u) << "the registers follow anyway";
}

} // namespace
} // namespace display_test
