// Utility commands: the table built at start, the size checks against its
// minimums and the forward to the private I/O controls.
#include "control_fixture.h"
#include "sim/registry_hive.h"

namespace
{

using UtilCommandTest = ControlTest;

TEST_F(UtilCommandTest, TableIsBuiltAtStartWithZerosForNumbersWithoutARow)
{
    const QxgmUtilityCommandEntry *table = QxgmUtilityTable(Adapter());
    ASSERT_NE(table, nullptr);
    for (ULONG n = 0; n < QXGM_UTILITY_COMMAND_COUNT; n++)
        ASSERT_EQ(table[n].number, n);
    const QxgmUtilityCommandEntry e65 = table[65], e24 = table[24], e320 = table[320], e2 = table[2];
    EXPECT_EQ(e65.ioctlCode, 0x232544u);
    EXPECT_EQ(e65.minInputSize, 8u);
    EXPECT_EQ(e65.keepsNumber, 0u);
    EXPECT_EQ(e65.minOutputSize, 52u);
    EXPECT_EQ(e24.deviceArgument, 5u);
    EXPECT_EQ(e320.minInputSize, 336u);
    EXPECT_EQ(e320.keepsNumber, 1u);
    EXPECT_EQ(e2.ioctlCode | e2.minInputSize | e2.keepsNumber | e2.deviceArgument | e2.minOutputSize, 0u);
}

TEST_F(UtilCommandTest, ForwardChecksTheWholeInputAndStripsTheNumber)
{
    // Set clock: minimum input 8 counts the number; the handler then needs
    // 8 bytes of its own behind the stripped number.
    uint64_t runs = DispatcherRuns();
    EXPECT_EQ(Command(138, {}, 0).packet.FunctionCode, QXGM_UTIL_RESULT_BIT); // 4 < 8
    EXPECT_EQ(DispatcherRuns(), runs);
    EXPECT_EQ(Command(138, {2}, 0).packet.FunctionCode, QXGM_UTIL_RESULT_BIT); // handler: 122
    EXPECT_EQ(DispatcherRuns(), runs + 1);
    // Clocks are set for a process with a device on the adapter only, and
    // to values whose BIOS scale (x 10,000) fits.
    EXPECT_EQ(Command(138, {2, 0xFFFFFFFF}, 0).packet.FunctionCode, QXGM_UTIL_RESULT_BIT); // no device
    NewDevice();
    EXPECT_EQ(Command(138, {2, 0xFFFFFFFF}, 0).packet.FunctionCode, 0x40000001u); // forwarded, 0
    EXPECT_EQ(Command(138, {1, 429496}, 0).packet.FunctionCode, 0x40000001u);
    for (ULONG mhz : {429497u, 0xFFFFFFFEu})
        EXPECT_EQ(Command(138, {1, mhz}, 0).packet.FunctionCode, QXGM_UTIL_RESULT_BIT) << mhz;

    // Get clock: minimum 4, number stripped. An input that holds only the
    // number passes the check; the handler then sees an empty input and
    // refuses it itself.
    runs = DispatcherRuns();
    EXPECT_EQ(Command(137, {}, 4).packet.FunctionCode, QXGM_UTIL_RESULT_BIT); // handler: 122
    EXPECT_EQ(DispatcherRuns(), runs + 1);
    std::vector<ULONG> input = {137};
    QxgmUtilPacket packet = {
        QXGM_UTIL_COMMAND, 0, QxgmAddressWord(input.data()), 3, 0, 0, QXGM_UTIL_TAG, 0, 0};
    EXPECT_EQ(Escape(&packet, sizeof packet), STATUS_SUCCESS); // not even the number
    EXPECT_EQ(DispatcherRuns(), runs + 1);
}

TEST_F(UtilCommandTest, CapabilityWordsThroughTheForward)
{
    // 193: minimum output 4; with 8 bytes the second word reports span mode.
    EXPECT_EQ(Command(193, {}, 0).packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
    UtilAnswer answer = Command(193, {}, 4, {0xEEEEEEEE, 0xEEEEEEEE});
    EXPECT_EQ(answer.packet.FunctionCode, 0x40000001u);
    EXPECT_EQ(answer.output[0], Adapter()->OsVersion < 0x600 ? 0x4004000u : 0x404000Fu);
    EXPECT_EQ(answer.output[1], 0xEEEEEEEEu); // beyond the output: untouched

    sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "QxGDW_SPANMODE_SUPPORT", 0);
    answer = Command(193, {}, 8, {0xEEEEEEEE, 0xEEEEEEEE});
    EXPECT_EQ(answer.output[1], 0x400u);
}

TEST_F(UtilCommandTest, MultiViewCommandsAnswerByTheFirstOutputDword)
{
    // The forwarded status is ignored: a non-zero first output dword is 87.
    EXPECT_EQ(Command(186, {0, 0, 0, 0, 0}, 8, {5}).packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
    EXPECT_EQ(Command(186, {0, 0, 0, 0, 0}, 8, {0}).packet.FunctionCode, 0x40000001u);
    // A failed size check is returned as it is.
    EXPECT_EQ(Command(186, {0}, 8, {0}).packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
    EXPECT_EQ(Command(187, {0}, 2, {0}).packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
}

TEST_F(UtilCommandTest, RoutingOfSpecialAndUnknownNumbers)
{
    struct Row {
        ULONG number;
        ULONG outputBytes;
        ULONG result;
    };
    const Row rows[] = {
        {37, 0, 0x40000001},  {126, 0, 0x40000000}, {2, 4, 0x40000000},          {9, 4, 0x40000000},
        {14, 4, 0x40000000},  {500, 4, 0x40000000}, {0xFFFFFFFF, 4, 0x40000000}, {191, 2, 0x40000000},
        {191, 4, 0x40000001}, {7, 4, 0x40000001}, // display detection: always 0
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(Command(row.number, {}, row.outputBytes).packet.FunctionCode, row.result);
    }
    // Input shorter than the command number itself.
    std::vector<ULONG> input = {191};
    QxgmUtilPacket packet = {
        QXGM_UTIL_COMMAND, 0, QxgmAddressWord(input.data()), 3, 0, 0, QXGM_UTIL_TAG, 0, 0};
    Escape(&packet, sizeof(packet));
    EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
}

TEST_F(UtilCommandTest, ChipRecordCodes44And45RunTheirUtilityCommands)
{
    QxgmEscapeRecord record = {QXGM_ESCAPE_CLASS_CHIP, 44, 0, 0, {}, {}};
    // Utility 44 forwards to the display options: on family 13 it sets the
    // video BIOS's register pair.
    EXPECT_EQ(Escape(&record, sizeof(record)), STATUS_SUCCESS);
    EXPECT_EQ(QxgmControl(Adapter())->CurrentUtilityCommand, 44u);
    EXPECT_EQ(simdxgk::Hardware(index_)->PeekGroup(9, 11), 12);
}

} // namespace
