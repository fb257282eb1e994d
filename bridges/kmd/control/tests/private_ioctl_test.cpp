// The private I/O control dispatcher, from the graphics kernel's I/O request
// entry and from the utility path.
#include <functional>

#include "control_fixture.h"


namespace {

class PrivateIoctlTest : public ControlTest {
protected:
    // A request as the graphics kernel passes it to DxgkDdiDispatchIoRequest.
    STATUS_BLOCK Request(ULONG code, std::vector<ULONG> &input, std::vector<ULONG> &output, ULONG outputBytes)
    {
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.InputBuffer = input.empty() ? nullptr : input.data();
        packet.InputBufferLength = static_cast<ULONG>(input.size() * 4);
        packet.OutputBuffer = output.data();
        packet.OutputBufferLength = outputBytes;
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(Adapter(), 0, &packet), STATUS_SUCCESS);
        return status;
    }
};

TEST_F(PrivateIoctlTest, CodesServedByTheDispatcher)
{
    struct Row {
        ULONG code;
        std::vector<ULONG> input;
        ULONG outputBytes;
        ULONG status;
        ULONG information;
    };
    const Row rows[] = {
        {0x230404, {}, 8, 0, 8},                  // no modes: {0, 80}
        {0x230404, {}, 4, 122, 0},
        {0x230400, {}, 0, 0, 0},                  // no modes, nothing to write
        {0x230020, {}, 100, 122, 0},              // video parameters need 356 bytes
        {0x230020, {0, 0, 0, 0, 0, 1}, 356, 87, 356}, // wrong GUID
        {0x23040C, {1, 2, 3}, 4, 122, 0},         // mode request needs 88 bytes
        {0x230450, {}, 4, 1, 0},
        {0x232014, {2}, 4, 87, 0},                // no clock can be read yet
        {0x232014, {2}, 2, 122, 0},
        {0x232024, {}, 0, 0, 0},                  // the board has programmable gamma
        {0x2320A4, {1}, 0, 122, 0},
        {0x2320A8, {}, 4, 122, 0},                // the setting type must be there
        {0x2326A0, {}, 2, 122, 0},
        {0x2326A0, {}, 8, 0, 8},
        {0x232FF0, {}, 4, 1, 0},                  // unknown code of the range
        {0x23241C, {}, 8, 1, 0},                  // TV family, no TV output
        {0x232C34, {}, 8, 122, 0},                // attribute family: no device named
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        std::vector<ULONG> input = row.input;
        std::vector<ULONG> output(100, 0xEEEEEEEE);
        STATUS_BLOCK status = Request(row.code, input, output, row.outputBytes);
        EXPECT_EQ(static_cast<ULONG>(status.Status), row.status);
        EXPECT_EQ(status.Information, row.information);
        if (row.status == 122) {
            EXPECT_EQ(output[0], 0xEEEEEEEEu); // a failed size check leaves the output alone
        }
    }
    std::vector<ULONG> none, output(2, 0xEEEEEEEE);
    Request(0x230404, none, output, 8);
    EXPECT_EQ(output, (std::vector<ULONG>{0, 80}));

    // Lengths without buffers are refused, not read through.
    STATUS_BLOCK status = {};
    VIDEO_REQUEST_PACKET packet = {0x23208C, &status, nullptr, 8, nullptr, 0};
    EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(Adapter(), 0, &packet), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<ULONG>(status.Status), 122u);
    packet = {0x2326A0, &status, nullptr, 0, nullptr, 8};
    simdxgk::Table().DxgkDdiDispatchIoRequest(Adapter(), 0, &packet);
    EXPECT_EQ(static_cast<ULONG>(status.Status), 122u);
}

TEST_F(PrivateIoctlTest, PagesForACallerAreNamedByAHandleOnly)
{
    const size_t mdls = simnt::LiveMdlCount(); // the engine's own
    std::vector<ULONG> input(9, 0), output(9, 0);
    input[7] = 2; // pages
    STATUS_BLOCK status = Request(0x2320D4, input, output, 36);
    ASSERT_EQ(status.Status, 0);
    EXPECT_EQ(status.Information, 36u);
    EXPECT_EQ(input[4], 0xCu); // flags 0 mean allocate and map, written back
    const ULONG handle = output[2];
    EXPECT_EQ(handle & 0xFF000000, QXGM_CONTROL_HANDLE_MARK);
    EXPECT_NE(output[0], 0u);
    EXPECT_EQ(output[5], 0xDEADBEEFu);
    EXPECT_EQ(output[6], 0x12345678u);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls + 1);

    // Anything but the handle is refused: a forged word, an MDL-like pointer,
    // the handle from another process.
    std::vector<ULONG> bogus(9, 0);
    bogus[2] = handle + 0x100;
    EXPECT_EQ(static_cast<ULONG>(Request(0x2320D8, bogus, output, 36).Status), 87u);
    bogus[2] = QxgmAddressWord(Adapter());
    EXPECT_EQ(static_cast<ULONG>(Request(0x2320D8, bogus, output, 36).Status), 87u);
    HANDLE other = simnt::StartProcess();
    HANDLE mine = PsGetCurrentProcessId();
    simnt::SwitchProcess(other);
    std::vector<ULONG> stolen(9, 0);
    stolen[2] = handle;
    EXPECT_EQ(static_cast<ULONG>(Request(0x2320D8, stolen, output, 36).Status), 87u);
    simnt::SwitchProcess(mine);
    simnt::EndProcess(other);

    std::vector<ULONG> release(9, 0);
    release[2] = handle;
    EXPECT_EQ(Request(0x2320D8, release, output, 36).Status, 0);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls);
    EXPECT_EQ(static_cast<ULONG>(Request(0x2320D8, release, output, 36).Status), 87u); // stale
}

TEST_F(PrivateIoctlTest, PageRequestsThatWouldExposeTheKernelAreRefused)
{
    const size_t mdls = simnt::LiveMdlCount();
    std::vector<ULONG> input(9, 0), output(9, 0);
    input[4] = 0xD; // kernel-mode mapping
    input[7] = 1;
    EXPECT_EQ(static_cast<ULONG>(Request(0x2320D4, input, output, 36).Status), 87u);
    input[4] = 0xC;
    input[7] = 0x7FFFFFFF; // far more pages than one caller may hold
    EXPECT_EQ(static_cast<ULONG>(Request(0x2320D4, input, output, 36).Status), 122u);
    input.resize(8); // not exactly 36 bytes
    EXPECT_EQ(static_cast<ULONG>(Request(0x2320D4, input, output, 36).Status), 122u);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls);
}

// Every road into the dispatcher takes the adapter's mode mutex once and
// leaves it free again, also when the handler refuses the request.
TEST_F(PrivateIoctlTest, EveryRoadTakesTheModeMutex)
{
    ASSERT_NE(Adapter()->ModeMutex, nullptr);
    PRKMUTEX mutex = Adapter()->ModeMutex;
    EXPECT_EQ(mutex->Header.Type, KOBJECT_MUTANT);
    std::vector<ULONG> none, output(4, 0);
    struct Road {
        const char *name;
        std::function<void()> send;
    };
    const Road roads[] = {
        {"I/O request", [&] { Request(0x2326A0, none, output, 8); }},
        {"I/O request refused by its handler", [&] { Request(0x232014, none, output, 2); }},
        {"I/O request of a family", [&] { Request(0x23241C, none, output, 8); }},
        {"utility command", [&] { Command(193, {}, 4); }},
        {"utility command refused by its handler", [&] { Command(138, {2}, 0); }},
        {"multi-view utility command", [&] { Command(187, {0}, 4); }},
        {"chip record 45",
         [&] {
             QxgmEscapeRecord record = {QXGM_ESCAPE_CLASS_CHIP, 45, 0, 0, {}, {}};
             Escape(&record, sizeof(record));
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        const uint64_t before = DispatcherRuns();
        road.send();
        EXPECT_EQ(DispatcherRuns(), before + 1);
        EXPECT_EQ(KeReadStateMutex(mutex), 1);
    }
}

TEST_F(PrivateIoctlTest, VideoParametersNeedEveryFieldTheHandlersRead)
{
    // {02C62061-1097-11d1-920F-00A024DF156E}, then the command word (get).
    const ULONG guid[4] = {0x02C62061, 0x11D11097, 0xA0000F92, 0x6E15DF24};
    struct Case {
        ULONG inputWords;
        ULONG status;
        bool answered; // the get handler ran: a board without TV offers WIN_VGA only
    };
    const Case cases[] = {{6, 87, false}, {19, 87, false}, {20, 0, true}, {89, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inputWords);
        std::vector<ULONG> input(c.inputWords, 0), output(89, 0);
        memcpy(input.data(), guid, sizeof guid);
        input[5] = 1;
        STATUS_BLOCK status = Request(0x230020, input, output, 356);
        EXPECT_EQ(static_cast<ULONG>(status.Status), c.status);
        EXPECT_EQ(status.Information, 356u);
        EXPECT_EQ(output[8], c.answered ? 0x8000u : 0u) << "dwTVStandard";
        EXPECT_EQ(output[10], c.answered ? 0x8000u : 0u) << "dwAvailableTVStandard";
    }
}

} // namespace
