// Class/code records of classes 1, 2 and 0x5000, in both record sizes, on
// started boards of each chip class: the answers come from what the board's
// start found and from the calling device's records.
#include "control_fixture.h"

namespace
{

using ClassRecordTest = ControlTest;

TEST_F(ClassRecordTest, ClassOneAdapterCodes)
{
    QxgmEscapeRecord r = Record(1, 12);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 1u); // a single adapter counts as one

    // The adapter-wide activity counters move for a device of the caller only.
    QxgmRecordState &state = QxgmControl(Adapter())->Records;
    const D3DKMT_HANDLE counting = NewDevice();
    for (ULONG code : {14u, 15u, 16u, 17u}) {
        r = Record(1, code);
        EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER) << code;
    }
    r = Record(1, 16);
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(state.ActivityB, 0u) << "no device, no count";
    r = Record(1, 15);
    EXPECT_EQ(Escape(&r, 40, 0, counting), STATUS_SUCCESS);
    EXPECT_EQ(state.ActivityA, 0u); // never below 0
    r = Record(1, 16);
    Escape(&r, 24, 0, counting);
    Escape(&r, 40, 0, counting);
    EXPECT_EQ(state.ActivityB, 2u);

    r = Record(1, 25);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 512u);
    EXPECT_EQ(r.Result[2], 4u);

    for (ULONG code : {3u, 4u, 0x8000000u}) {
        r = Record(1, code);
        EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER) << code;
    }
    // Codes 6 to 9 without a device or context have no effect and succeed;
    // the codes that answer from the device's records refuse.
    const D3DKMT_HANDLE device = NewDevice();
    for (ULONG code : {6u, 7u, 8u, 9u}) {
        r = Record(1, code, 7);
        EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS) << code;
        EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS) << code;
        EXPECT_EQ(r.Result[0], 0xAAAAAAAAu) << code;
    }
    EXPECT_EQ(DeviceRecord(device)->StateOwners, nullptr);
    for (ULONG code : {0u, 10u, 11u, 13u, 18u, 19u, 20u, 21u}) {
        r = Record(1, code);
        EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER) << code;
    }
}

TEST_F(ClassRecordTest, AdapterInformationAskedByTheGraphicsKernel)
{
    // The graphics kernel asked for the private record right after the start.
    QxgmEscapeRecord r = Record(1, 24);
    EXPECT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 1u);
    // As before that question (a start begins from nothing): a question the
    // driver refused does not count, the next one does.
    Adapter()->Hw.UmdRecordAsked = 0;
    EXPECT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0u);
    std::vector<UCHAR> umd(180, 0);
    EXPECT_EQ(simdxgk::QueryAdapterInfo(index_, DXGKQAITYPE_UMDRIVERPRIVATE, umd.data(), 100),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0u);
    EXPECT_EQ(simdxgk::QueryAdapterInfo(index_, DXGKQAITYPE_UMDRIVERPRIVATE, umd.data(), 180),
              STATUS_SUCCESS);
    EXPECT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 1u);

    // Only the hybrid manager asks type 255, kernel to kernel; user mode
    // cannot.
    r = Record(1, 23);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0u);
    EXPECT_EQ(Command(193, {}, 4).output[0], 0x404000Fu);
    ULONG answer[5] = {};
    D3DKMT_QUERYADAPTERINFO query = {adapter_, static_cast<KMTQUERYADAPTERINFOTYPE>(255), answer,
                                     sizeof answer};
    EXPECT_EQ(D3DKMTQueryAdapterInfo(&query), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0u);

    ASSERT_EQ(simdxgk::QueryAdapterInfo(index_, 255, answer, sizeof answer), STATUS_SUCCESS);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 1u);
    EXPECT_EQ(Command(193, {}, 4).output[0], 0x405002Fu);
}

TEST_F(ClassRecordTest, UserModeGetsOnlyThePrivateAdapterRecord)
{
    std::vector<UCHAR> record(180, 0);
    D3DKMT_QUERYADAPTERINFO query = {adapter_, KMTQAITYPE_UMDRIVERPRIVATE, record.data(), 180};
    ASSERT_EQ(D3DKMTQueryAdapterInfo(&query), STATUS_SUCCESS);
    USHORT deviceId;
    memcpy(&deviceId, record.data() + 4, 2);
    EXPECT_EQ(deviceId, 0x9045);

    // A segment query from user mode would have the driver write
    // descriptors through a pointer the caller chose.
    std::vector<UCHAR> target(2 * sizeof(DXGK_SEGMENTDESCRIPTOR), 0x5A);
    DXGK_QUERYSEGMENTOUT segments = {};
    segments.pSegmentDescriptor = reinterpret_cast<DXGK_SEGMENTDESCRIPTOR *>(target.data());
    query = {adapter_, static_cast<KMTQUERYADAPTERINFOTYPE>(DXGKQAITYPE_QUERYSEGMENT), &segments,
             sizeof segments};
    EXPECT_EQ(D3DKMTQueryAdapterInfo(&query), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(segments.NbSegment, 0u);
    EXPECT_EQ(target, std::vector<UCHAR>(target.size(), 0x5A));
    DXGK_DRIVERCAPS caps = {};
    query = {adapter_, static_cast<KMTQUERYADAPTERINFOTYPE>(DXGKQAITYPE_DRIVERCAPS), &caps, sizeof caps};
    EXPECT_EQ(D3DKMTQueryAdapterInfo(&query), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// What the records read from the board's start, per chip class.

struct ChipCase {
    const char *name;
    BoardSetup (*board)();
    bool cells;      // slots are cell indexes (the first chip class)
    bool dump;       // answers the 520-byte register dump
    bool localFence; // the shared page lives in local memory
};

class ChipRecordTest : public ControlTest, public ::testing::WithParamInterface<ChipCase>
{
  protected:
    BoardSetup Board() const override { return GetParam().board(); }
};

TEST_P(ChipRecordTest, AnswersFromWhatTheStartFound)
{
    const ChipCase &c = GetParam();
    QxgmAdapter *adapter = Adapter();
    QxgmEscapeRecord r = Record(1, 5);
    if (c.localFence) {
        ASSERT_EQ(Escape(&r, 40), STATUS_SUCCESS);
        // The offset names the page the driver keeps its fences in.
        EXPECT_EQ(simdxgk::Hardware(index_)->VideoMemory() + r.Result[0],
                  reinterpret_cast<volatile uint8_t *>(adapter->Submission.FencePage));
        EXPECT_EQ(r.Result[1], 0u);
    } else {
        EXPECT_EQ(Escape(&r, 40), STATUS_UNSUCCESSFUL); // the page is in system memory
    }

    // Slots: a cell index on the first chip class, else an address in the
    // device's mapping of the shared page.
    const D3DKMT_HANDLE device = NewDevice();
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    const ULONG page = QxgmAddressWord(DeviceRecord(device)->FencePageUser[0]);
    EXPECT_EQ(r.Result[0], c.cells ? 3u : page + 24);
    r = Record(1, 0);
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], c.cells ? 0u : page);

    // The dump reads the bank into the record only where the chip has one.
    std::vector<UCHAR> dump(520, 0x5A);
    dump[0] = 1;
    const std::vector<UCHAR> sent = dump;
    EXPECT_EQ(Escape(dump.data(), 520, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(dump != sent, c.dump);
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipRecordTest,
                         ::testing::Values(ChipCase{"Family9", Family9Board, true, false, false},
                                           ChipCase{"Family13", Family13Board, false, true, false},
                                           ChipCase{"Family14", Family14Board, false, true, true},
                                           ChipCase{"Family14Hardware", Family14HardwareBoard, false, true,
                                                    false},
                                           ChipCase{"Family17", Family17Board, false, false, false}),
                         [](const auto &param) { return std::string(param.param.name); });

// The chip readings of class 2 on boards whose memory bus and link differ.
struct ReadingCase {
    const char *name;
    BoardSetup (*board)();
    UCHAR memoryStrap; // register group 9 index 0
    UCHAR lanes;       // the link as trained
    ULONG busWidth;
};

class ChipReadingTest : public ControlTest, public ::testing::WithParamInterface<ReadingCase>
{
  protected:
    BoardSetup Board() const override { return GetParam().board(); }
    void Prepare(simhw::Adapter &hw) const override
    {
        hw.PokeGroup(9, 0, GetParam().memoryStrap);
        hw.Pci().SetLinkStatus(1, GetParam().lanes);
    }
};

TEST_P(ChipReadingTest, MemoryBusAndLinkWidth)
{
    const ReadingCase &c = GetParam();
    QxgmEscapeRecord r = Record(2, 1);
    ASSERT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[2], c.busWidth);
    EXPECT_EQ(r.Result[0], 0u); // no clock can be read yet
    r = Record(2, 2);
    ASSERT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], c.lanes);
}

INSTANTIATE_TEST_SUITE_P(Boards, ChipReadingTest,
                         ::testing::Values(ReadingCase{"Family13Wide", Family13Board, 0x00, 16, 128},
                                           ReadingCase{"Family13Narrow", Family13Board, 0x20, 8, 64},
                                           ReadingCase{"Family9Wide", Family9Board, 0x00, 4, 128},
                                           ReadingCase{"Family9Narrow", Family9Board, 0x10, 1, 64},
                                           ReadingCase{"Family17Narrow", Family17Board, 0x20, 4, 64}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(ClassRecordTest, ShortFormNeverGetsResultsTwoAndThree)
{
    // Codes whose answer lies in results 2 or 3 are refused in the 24-byte
    // form before they do anything; bytes 24 on are the caller's own.
    const D3DKMT_HANDLE device = NewDevice();
    const D3DKMT_HANDLE context = NewContext(device);
    const size_t mappings = simdxgk::LiveMappingCount();
    const std::pair<ULONG, ULONG> codes[] = {{1, 8}, {1, 9}, {1, 18}, {1, 19}, {1, 25}, {2, 1}};
    for (auto [cls, code] : codes) {
        SCOPED_TRACE(code);
        ULONG buffer[12];
        for (ULONG &w : buffer)
            w = 0x77777777;
        QxgmEscapeRecord r = Record(cls, code);
        memcpy(buffer, &r, 24);
        EXPECT_EQ(Escape(buffer, 24, 0, device, context), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(memcmp(buffer, &r, 24), 0);
        for (int i = 6; i < 12; i++)
            EXPECT_EQ(buffer[i], 0x77777777u);
    }
    EXPECT_EQ(QxgmControl(Adapter())->Records.Regions[0].Busy, 0u);
    EXPECT_EQ(DeviceRecord(device)->HasMappedSurface, 0u);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
}

TEST_F(ClassRecordTest, ClassTwoReadings)
{
    QxgmEscapeRecord r = Record(2, 3);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0u); // the engine went idle

    // The chip control write needs a device of the calling process.
    r = Record(2, 0);
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QxgmReadRegisterAt(Adapter(), 0x8540) & 0x4, 0u);
    NewDevice();
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(QxgmReadRegisterAt(Adapter(), 0x8540) & 0x4, 0x4u);
    r = Record(2, 99);
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);
    r = Record(3, 0);
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);
}

TEST_F(ClassRecordTest, EventCounterIsReadAndCleared)
{
    QxgmControl(Adapter())->VideoStartCounter = 3;
    ULONG out[4] = {9, 9, 9, 9};
    QxgmEscapeRecord r = Record(QXGM_ESCAPE_CLASS_EVENT_COUNTER, 0);
    r.Result[0] = QxgmAddressWord(out);
    r.Result[1] = 12;
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[1], 12u);
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], 9u);
    EXPECT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0u);

    r.Result[1] = 8; // no room for the three words
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);
    r.Result[0] = QxgmAddressWord(Adapter()); // kernel memory
    r.Result[1] = 12;
    QxgmControl(Adapter())->VideoStartCounter = 5;
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QxgmControl(Adapter())->VideoStartCounter, 5u);
}

} // namespace
