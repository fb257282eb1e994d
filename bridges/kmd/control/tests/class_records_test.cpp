// Class/code records of classes 1, 2 and 0x5000, in both record sizes.
#include "control_fixture.h"

namespace {

using ClassRecordTest = ControlTest;

QxgmEscapeRecord Record(ULONG cls, ULONG code, ULONG argument = 0)
{
    QxgmEscapeRecord record = {};
    record.Class = cls;
    record.Code = code;
    record.Argument = argument;
    for (ULONG &r : record.Result)
        r = 0xAAAAAAAA;
    return record;
}

TEST_F(ClassRecordTest, ClassOneAdapterCodes)
{
    QxgmEscapeRecord r = Record(1, 12);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 1u); // a single adapter counts as one

    QxgmRecordState &state = QxgmControl(Adapter())->Records;
    r = Record(1, 15);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(state.ActivityA, 0u); // never below 0
    r = Record(1, 16);
    Escape(&r, 24);
    Escape(&r, 40);
    EXPECT_EQ(state.ActivityB, 2u);

    r = Record(1, 5);
    EXPECT_EQ(Escape(&r, 40), STATUS_UNSUCCESSFUL); // the page has no local offset
    state.SharedPageOffset = 0x123456789ull;
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0x23456789u);
    EXPECT_EQ(r.Result[1], 1u);

    r = Record(1, 25);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 512u);
    EXPECT_EQ(r.Result[2], 4u);

    for (ULONG code : {3u, 4u, 0x8000000u}) {
        r = Record(1, code);
        EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER) << code;
    }
    // Codes 6 to 9 without a device have no effect and succeed.
    r = Record(1, 6, 7);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0xAAAAAAAAu);
}

TEST_F(ClassRecordTest, GenerationOneSlotsAreHandedOutFromThree)
{
    QxgmControl(Adapter())->Records.ChipGeneration = 1;
    QxgmEscapeRecord r = Record(1, 1);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 3u);
    r = Record(1, 1);
    EXPECT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 4u);
    r = Record(1, 2, 3);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    r = Record(1, 1);
    Escape(&r, 40);
    EXPECT_EQ(r.Result[0], 3u);
    r = Record(1, 2, 5000); // an index past the table
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);

    QxgmControl(Adapter())->Records.ChipGeneration = 2;
    r = Record(1, 1); // needs the device's shared page
    EXPECT_EQ(Escape(&r, 40), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.Result[0], 0u);
}

TEST_F(ClassRecordTest, ShortFormNeverGetsResultsTwoAndThree)
{
    // Codes whose answer lies in results 2 or 3 are refused in the 24-byte
    // form before they do anything; bytes 24 on are the caller's own.
    const std::pair<ULONG, ULONG> codes[] = {{1, 8}, {1, 9}, {1, 18}, {1, 19}, {1, 25}, {2, 1}};
    for (auto [cls, code] : codes) {
        SCOPED_TRACE(code);
        ULONG buffer[12];
        for (ULONG &w : buffer)
            w = 0x77777777;
        QxgmEscapeRecord r = Record(cls, code);
        memcpy(buffer, &r, 24);
        EXPECT_EQ(Escape(buffer, 24), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(memcmp(buffer, &r, 24), 0);
        for (int i = 6; i < 12; i++)
            EXPECT_EQ(buffer[i], 0x77777777u);
    }
    EXPECT_EQ(QxgmControl(Adapter())->Records.RegionBusy[0], 0u);
}

TEST_F(ClassRecordTest, ClassTwoReadings)
{
    QxgmRecordState &state = QxgmControl(Adapter())->Records;
    state.PcieLinkWidth = 16;
    QxgmEscapeRecord r = Record(2, 2);
    EXPECT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 16u);

    r = Record(2, 1);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[2], 64u); // bus width

    r = Record(2, 3);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 0u); // the engine went idle

    r = Record(2, 0);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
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
