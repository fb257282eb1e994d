// The escape entry: packet forms by size and tag, utility function codes and
// the result word the utility packet carries back.
#include "control_fixture.h"
#include "control/escape_handlers.h"

namespace
{

using EscapeTest = ControlTest;

struct FormCase {
    const char *name;
    UINT size;
    ULONG tag;       // written at byte 24 when the data reaches it
    NTSTATUS status; // what the escape call returns
    bool unchanged;  // the data comes back as sent
};

TEST_F(EscapeTest, PacketFormsAreToldApartBySizeAndTag)
{
    const FormCase cases[] = {
        {"unknown size 28", 28, QXGM_UTIL_TAG, STATUS_SUCCESS, true},
        {"unknown size 64", 64, 0, STATUS_SUCCESS, true},
        {"36 bytes, wrong tag", 36, 0x12345678, STATUS_SUCCESS, true},
        {"36 bytes, utility tag", 36, QXGM_UTIL_TAG, STATUS_SUCCESS, false},
        {"40-byte record, unknown class", 40, 0, STATUS_INVALID_PARAMETER, true},
        {"24-byte record, unknown class", 24, 0, STATUS_INVALID_PARAMETER, true},
        {"video command 99", 32, 0, STATUS_INVALID_PARAMETER, true},
        {"register dump request 99, no device", 520, 0, STATUS_ACCESS_DENIED, true},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ULONG> data(c.size / 4 + 1, 0x5A5A5A5A);
        data[0] = c.size == 36 ? ULONG(QXGM_UTIL_VERSION) : 99u; // a function code, class or command
        if (c.size >= 28)
            data[6] = c.tag;
        std::vector<ULONG> input = {1, 0x60001, 0};
        if (c.size == 36) {
            data[2] = QxgmAddressWord(input.data());
            data[3] = 12;
            data[4] = data[5] = 0;
        }
        const std::vector<ULONG> sent = data;
        EXPECT_EQ(Escape(data.data(), c.size), c.status);
        EXPECT_EQ(data == sent, c.unchanged);
    }
    EXPECT_EQ(QxgmControl(Adapter())->ClientInterfaceVersion, 0x601u);
}

TEST_F(EscapeTest, WritesProgressCodesAroundEveryEscape)
{
    Adapter()->Hw.Port80Output = 1;
    simnt::ClearPostCodes();
    ULONG data[7] = {};
    EXPECT_EQ(Escape(data, sizeof(data)), STATUS_SUCCESS);
    EXPECT_EQ(simnt::PostCodes(), (std::vector<uint8_t>{32, 33}));
}

TEST_F(EscapeTest, MissingArgumentRecordIsRefused)
{
    EXPECT_EQ(DxgkDdiEscape(Adapter(), nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(EscapeTest, FunctionCodesReachTheirHandlers)
{
    struct Row {
        ULONG function;
        const char *handler; // the one that ran, by the name it logs; null: none does
        ULONG result;
    };
    // Handlers still to be built log their name and answer as a device
    // without the feature.
    const Row rows[] = {
        {QXGM_UTIL_QUERY_FUNCTION, nullptr, 0x40000000}, // function 1: not supported
        {QXGM_UTIL_OVERLAY_COLOUR, nullptr, 0x40000001}, // the second engine's number
        {QXGM_UTIL_TV_ENCODER, nullptr, 0x40000001}, // get a setting: dispatched
        {QXGM_UTIL_GAMMA, nullptr, 0x40000001},      // load a table without its flag: nothing to do
        {QXGM_UTIL_VERSION, nullptr, 0x40000001},
        {QXGM_UTIL_CALIBRATION, nullptr, 0x40000001}, // dispatched to its family's calibration request
        {QXGM_UTIL_3D_SETTINGS, nullptr, 0x40000000}, // the masks for neither API
        {QXGM_UTIL_STEREO, nullptr, 0x40000000}, // setting 0x60000 has no row
        {QXGM_UTIL_TINTORA, nullptr, 0x40000001}, // the levels of an unknown effect: none
        {QXGM_UTIL_DIGITAL_LINK, nullptr, 0x40000001}, // sub-function 1: nothing to do
        {QXGM_UTIL_UNSUPPORTED, nullptr, 0x40000000},
        {0x1234, nullptr, 0x40000000},
        {QXGM_UTIL_COMMAND, nullptr, 0x40000001}, // command 37: no effect, success
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.function);
        // Input and output large enough for every function's records.
        std::vector<ULONG> input(13, 0);
        input[0] = row.function == QXGM_UTIL_COMMAND ? 37u : 1u;
        input[1] = 0x60000;
        sim::debug::Clear();
        QxgmControl(Adapter())->ClientInterfaceVersion = 0;
        UtilAnswer answer = Util(row.function, input, 100);
        EXPECT_EQ(answer.status, STATUS_SUCCESS);
        EXPECT_EQ(answer.packet.FunctionCode, row.result);
        EXPECT_EQ(answer.packet.StatusBlock, 0u);
        EXPECT_EQ(HandlersRun(),
                  row.handler ? std::vector<std::string>{row.handler} : std::vector<std::string>{});
        EXPECT_EQ(QxgmControl(Adapter())->ClientInterfaceVersion,
                  row.function == QXGM_UTIL_VERSION ? 0x600u : 0u);
    }
}

TEST_F(EscapeTest, DigitalLinkRecordsMustHoldWhatTheRequestReadsAndWrites)
{
    struct Case {
        ULONG inputBytes, outputBytes;
        bool runs;
    };
    const Case cases[] = {{52, 100, true}, {51, 100, false}, {4, 100, false},
                          {52, 99, false}, {52, 4, false},   {200, 400, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputBytes << " in, " << c.outputBytes << " out");
        std::vector<UCHAR> input(c.inputBytes, 0), output(c.outputBytes, 0xEE);
        input[0] = 16; // the link count
        QxgmUtilPacket packet = {QXGM_UTIL_DIGITAL_LINK,
                                 0,
                                 QxgmAddressWord(input.data()),
                                 c.inputBytes,
                                 QxgmAddressWord(output.data()),
                                 c.outputBytes,
                                 QXGM_UTIL_TAG,
                                 0,
                                 0};
        sim::debug::Clear();
        EXPECT_EQ(Escape(&packet, sizeof packet), STATUS_SUCCESS);
        // Sub-function 16 answers the two links of this chip; a refused
        // record gets 87 and no reply.
        EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT | (c.runs ? 1u : 0u));
        if (c.outputBytes > 16) {
            EXPECT_EQ(output[16], c.runs ? 2 : 0xEE);
        }
    }
}

TEST_F(EscapeTest, AReadOnlyOutputIsRefusedBeforeAnyHandlerRuns)
{
    // The device's view of the statistics record is read-only for the
    // process: an answer could never reach it.
    const D3DKMT_HANDLE device = NewDevice();
    const ULONG readOnly = QxgmAddressWord(DeviceRecord(device)->CounterPageUser);
    std::vector<ULONG> input = {193};
    const uint64_t runs = DispatcherRuns();
    QxgmUtilPacket packet = {
        QXGM_UTIL_COMMAND, 0, QxgmAddressWord(input.data()), 4, readOnly, 8, QXGM_UTIL_TAG, 0, 0};
    EXPECT_EQ(Escape(&packet, sizeof packet), STATUS_SUCCESS);
    EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
    EXPECT_EQ(DispatcherRuns(), runs);
    // The same request with an output the caller can write is answered.
    std::vector<ULONG> output(2, 0);
    packet = {QXGM_UTIL_COMMAND,
              0,
              QxgmAddressWord(input.data()),
              4,
              QxgmAddressWord(output.data()),
              8,
              QXGM_UTIL_TAG,
              0,
              0};
    EXPECT_EQ(Escape(&packet, sizeof packet), STATUS_SUCCESS);
    EXPECT_EQ(packet.FunctionCode, 0x40000001u);
    EXPECT_EQ(output[0], 0x404000Fu);
    EXPECT_EQ(DispatcherRuns(), runs + 1);
}

TEST_F(EscapeTest, VideoCommandsGetTheirBuffersCaptured)
{
    const D3DKMT_HANDLE device = NewDevice();
    const ULONG readOnly = QxgmAddressWord(DeviceRecord(device)->CounterPageUser);
    std::vector<ULONG> input(4, 1), output(8, 0);
    PageEndWords shortWords(2);
    ULONG *shortInput = shortWords.data();
    ASSERT_NE(shortInput, nullptr);
    shortInput[0] = shortInput[1] = 1;
    const ULONG in = QxgmAddressWord(input.data()), out = QxgmAddressWord(output.data());
    const ULONG kernel = QxgmAddressWord(Adapter());
    struct Case {
        const char *name;
        QxgmVideoEscape command;
        bool runs;
    };
    const Case cases[] = {
        {"good buffers", {9, in, 0, 16, out, 0, 16, 0}, true},
        {"no buffers", {5, 0, 0, 0, 0, 0, 0, 0}, true},
        {"input in kernel memory", {8, kernel, 0, 16, out, 0, 16, 0}, false},
        {"input past the caller's buffer", {8, QxgmAddressWord(shortInput), 0, 16, out, 0, 16, 0}, false},
        {"read-only output", {9, in, 0, 16, readOnly, 0, 16, 0}, false},
        {"output in kernel memory", {9, in, 0, 16, kernel, 0, 16, 0}, false},
        // Command 7 answers in the output word: it is no buffer.
        {"command 7 with a word for its answer", {7, in, 0, 16, kernel, 0, 16, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QxgmVideoEscape command = c.command;
        EXPECT_EQ(Escape(&command, sizeof command, 0, device), c.runs ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
        EXPECT_EQ(memcmp(&command, &c.command, sizeof command), 0) << "the caller's own words come back";
    }
    // Command 20 answers with two overlay registers in its own words.
    QxgmWriteRegisterAt(Adapter(), 0x8190, 0x1234);
    QxgmWriteRegisterAt(Adapter(), 0x81DC, 0x5678);
    QxgmVideoEscape registers = {20, in, 0, 16, 0x1234, 0, 64, 0};
    EXPECT_EQ(Escape(&registers, sizeof registers, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(registers.OutputBuffer, 0x1234u);
    EXPECT_EQ(registers.Result1, 0x5678u);
    EXPECT_EQ(registers.InputBuffer, in);
}

TEST_F(EscapeTest, HandlerStatusesMapToResultWords)
{
    struct Row {
        ULONG status;
        ULONG firstInput;
        ULONG osVersion;
        ULONG result;
    };
    const Row rows[] = {
        {0x00000000, 0, 0x600, 1},
        {0xC0000002, 0, 0x600, 0xFFFFFFFF},
        {0xC0000023, 0, 0x600, 8},
        {0xC01E0320, 0, 0x600, 0x101},
        {0xC01E0314, 0, 0x600, 0x201},
        {0x80000000, 0, 0x600, 0x80000000},
        {0xC01E0303, 0, 0x600, 0x801},
        {0xC00002CE, 0, 0x600, 0x1001},
        {87, 0, 0x600, 0},
        {122, 0, 0x600, 0},
        {0xC000000D, 0, 0x600, 0},
        {0xC000002D, 107, 0x600, 0x4000001},
        {0xC000002D, 207, 0x600, 0x4000001},
        {0xC000002D, 5, 0x600, 0},
        {0, 201, 0x601, 0},
        {0, 201, 0x600, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(QxgmUtilResultWord(static_cast<NTSTATUS>(row.status), row.firstInput, row.osVersion),
                  row.result);
    }
}

TEST_F(EscapeTest, MalformedPacketsComeBackWithTheBareResultBit)
{
    std::vector<ULONG> input = {1, 0x60001, 0};
    QxgmUtilPacket packet =
        QxgmUtilPacket{QXGM_UTIL_VERSION, 0, QxgmAddressWord(input.data()), 0, 0, 0, QXGM_UTIL_TAG, 0, 0};
    EXPECT_EQ(Escape(&packet, sizeof(packet)), STATUS_SUCCESS); // input size 0
    EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT);

    packet = QxgmUtilPacket{QXGM_UTIL_VERSION, 0, 0, 12, 0, 0, QXGM_UTIL_TAG, 0, 0}; // no input pointer
    EXPECT_EQ(Escape(&packet, sizeof(packet)), STATUS_SUCCESS);
    EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT);

    packet =
        QxgmUtilPacket{QXGM_UTIL_VERSION, 0, QxgmAddressWord(input.data()), 12, 0, 4, QXGM_UTIL_TAG, 0, 0};
    EXPECT_EQ(Escape(&packet, sizeof(packet)), STATUS_SUCCESS); // null output, size 4
    EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
    EXPECT_EQ(QxgmControl(Adapter())->ClientInterfaceVersion, 0u); // no handler ran

    packet =
        QxgmUtilPacket{QXGM_UTIL_VERSION, 0, QxgmAddressWord(input.data()), 12, 0, 0, QXGM_UTIL_TAG, 0, 0};
    EXPECT_EQ(Escape(&packet, sizeof(packet)), STATUS_SUCCESS); // null output, size 0 is fine
    EXPECT_EQ(packet.FunctionCode, 0x40000001u);
    EXPECT_EQ(packet.InputBuffer, QxgmAddressWord(input.data())); // the caller's own address again
    EXPECT_EQ(packet.StatusBlock, 0u);
}

TEST_F(EscapeTest, FlagAboveOneIsClearedAndEscapeFlagsReachClockCommands)
{
    UtilAnswer answer = Command(191, {}, 4, {}, 5);
    EXPECT_EQ(answer.packet.Flag, 0u);
    EXPECT_EQ(answer.output[0], 0u); // the handler saw view 0
    answer = Command(191, {}, 4, {}, 1);
    EXPECT_EQ(answer.output[0], 1u);

    // Command 207 needs the hardware-access flag; without it: not committed.
    // The start set the plan that lets it run on every supported system.
    EXPECT_EQ(Adapter()->Hw.PowerChangePlan, 2u);
    answer = Command(207, {}, 4, {}, 0, 0);
    EXPECT_EQ(answer.packet.FunctionCode, 0x44000001u);
    EXPECT_EQ(answer.packet.EscapeFlags, 0u);
    sim::debug::Clear();
    answer = Command(207, {}, 4, {}, 0, 1);
    EXPECT_EQ(answer.packet.EscapeFlags, 1u);
    EXPECT_EQ(answer.packet.FunctionCode, 0x40000001u);
    EXPECT_EQ(answer.output[0], 1u) << "the clock agent's command ran";
    EXPECT_TRUE(HandlersRun().empty());
    Adapter()->Hw.PowerChangePlan = 1; // a plan only systems before Vista keep
    answer = Command(207, {}, 4, {}, 0, 1);
    EXPECT_EQ(answer.packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
    EXPECT_EQ(answer.output[0], 0u) << "refused before the command";
}

TEST_F(EscapeTest, EveryEscapeClearsTheCurrentUtilityCommand)
{
    Command(191, {}, 4);
    EXPECT_EQ(QxgmControl(Adapter())->CurrentUtilityCommand, 191u);
    ULONG data[7] = {};
    Escape(data, sizeof(data));
    EXPECT_EQ(QxgmControl(Adapter())->CurrentUtilityCommand, 0u);
    EXPECT_EQ(QxgmControl(Adapter())->UtilityEscapeActive, 0u);
}

} // namespace
