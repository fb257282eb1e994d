// The device model on a zero-filled adapter context: every conversion of
// the device table, the shared connector, the output-path groups and the
// combination rules, the device-pair children and the format keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/adapter.h"
#include "display/display.h"
#include "hardware/settings.h"

namespace
{

struct Row {
    const char *name;
    // bit is the key; the next six are its names in the other numberings. priority is a rank where
    // the lower number wins.
    ULONG bit, nameIndex, vbios, uidLow, acpi, descriptor, utility, priority;
};

// The numberings look alike but must not be mixed. uidLow equals bit up to CRT2 and then departs
// from it: LCD2 is 0x0100 and 0x0400. The utility value 0x40 is HDTV, while the device bit 0x40 is
// CRT2. The priorities are all different, so a comparison of two rows has no tie.
constexpr Row kRows[] = {
    {"CRT", 0x0001, 8, 0, 0x0001, 0x100, 4, 0x000001, 8},
    {"LCD", 0x0002, 6, 2, 0x0002, 0x110, 1, 0x000002, 1},
    {"TV", 0x0004, 0, 5, 0x0004, 0x200, 5, 0x000004, 15},
    {"HDTV", 0x0008, 1, 6, 0x0008, 0x210, 6, 0x000040, 14},
    {"DVI2", 0x0010, 11, 4, 0x0010, 0x160, 2, 0x000200, 4},
    {"DVI", 0x0020, 10, 1, 0x0020, 0x120, 3, 0x000010, 3},
    {"CRT2", 0x0040, 9, 3, 0x0040, 0x140, 11, 0x000020, 9},
    {"LCD2", 0x0100, 7, 7, 0x0400, 0x220, 17, 0x000400, 2},
    {"HDMI3", 0x0200, 4, 8, 0x0800, 0x240, 7, 0x010000, 12},
    {"DVI3", 0x0400, 12, 9, 0x1000, 0x180, 8, 0x001000, 5},
    {"DVI4", 0x0800, 13, 10, 0x8001, 0x300, 10, 0x002000, 6},
    {"HDMI1", 0x1000, 2, 11, 0x2000, 0x260, 16, 0x000800, 10},
    {"HDMI2", 0x2000, 3, 12, 0x4000, 0x280, 15, 0x008000, 11},
    {"HDMI4", 0x4000, 5, 13, 0x8000, 0x310, 9, 0x020000, 13},
    {"DP5", 0x8000, 14, 14, 0x8002, 0x320, 18, 0x100000, 7},
};

// A zero-filled adapter context, as AddDevice leaves it.
class DeviceModel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The zero fill has to follow at once: the tests rely on flags, masks and tables being
        // empty until they set them.
        adapter_ = new QxgmAdapter;
        std::memset(adapter_, 0, sizeof *adapter_);
    }
    void TearDown() override { delete adapter_; }
    QxgmAdapter *adapter_ = nullptr;
};

class DeviceRow : public DeviceModel, public ::testing::WithParamInterface<Row>
{
};

TEST_P(DeviceRow, EveryConversionBothWays)
{
    const Row &r = GetParam();
    // A single device's child UID has the PCI vendor id in the high word and the row's own value
    // in the low word.
    const ULONG uid = static_cast<ULONG>(QXGM_PCI_VENDOR_ID) << 16 | r.uidLow;
    // The record is found by its bit even in an empty context. Its nameIndex is still 0, the index
    // of TV, so it must be set before the name is asked for.
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter_, r.bit);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(QxgmDeviceBitToNameIndex(r.bit), r.nameIndex);
    EXPECT_EQ(QxgmNameIndexToDeviceBit(r.nameIndex), r.bit);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(QxgmDeviceNameOfIndex(r.nameIndex))),
              std::u16string(r.name, r.name + std::strlen(r.name)));
    EXPECT_EQ(QxgmDeviceBitToVbiosDevice(r.bit), r.vbios);
    EXPECT_EQ(QxgmDeviceBitToChildUid(adapter_, r.bit), uid);
    EXPECT_EQ(QxgmChildUidToDeviceBit(adapter_, uid), r.bit);
    EXPECT_EQ(QxgmAcpiOutputIdToDeviceBit(r.acpi), r.bit);
    EXPECT_EQ(QxgmDeviceBitToDescriptorIndex(adapter_, r.bit), r.descriptor);
    EXPECT_EQ(QxgmDescriptorIndexToDeviceBit(adapter_, r.descriptor), r.bit);
    EXPECT_EQ(QxgmDeviceBitsToUtilityBits(adapter_, r.bit), r.utility);
    EXPECT_EQ(QxgmUtilityBitsToDeviceBits(adapter_, r.utility), r.bit);
    // CRT2's id 0x140 is left out here; the output-id conversion above covers it.
    if (r.acpi != 0x140) {
        EXPECT_EQ(QxgmAcpiIdToDeviceBit(adapter_, r.acpi), r.bit);
    }
    // The same routine takes a whole child UID in place of an ACPI id.
    EXPECT_EQ(QxgmAcpiIdToDeviceBit(adapter_, uid), r.bit);
    // The priority decides against every other device.
    for (const Row &other : kRows)
        if (other.bit != r.bit) {
            // The lower rank wins whatever the order of the bits: for the CRT (8) with DVI (3) the
            // answer is DVI, for the CRT with TV (15) it is the CRT.
            EXPECT_EQ(QxgmPreferredDevice(adapter_, r.bit | other.bit),
                      r.priority < other.priority ? r.bit : other.bit)
                << other.name;
        }
    // The record's name, appended.
    record->nameIndex = r.nameIndex;
    // The buffer already holds one character, which must still be there in front of the name.
    WCHAR buffer[16] = {u'>', 0};
    ASSERT_TRUE(QxgmGetDeviceName(record, buffer, 16));
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buffer)),
              u">" + std::u16string(r.name, r.name + std::strlen(r.name)));
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceRow, ::testing::ValuesIn(kRows),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(DeviceModel, ValuesWithoutARowGiveNothing)
{
    // None, an unassigned bit, a bit above the table, two bits at once and all bits: a record
    // belongs to exactly one known bit.
    for (ULONG bit : {0u, 0x80u, 0x10000u, 0x3u, 0xFFFFFFFFu})
        EXPECT_EQ(QxgmGetDeviceRecord(adapter_, bit), nullptr) << bit;
    // 0 is also the name index of TV, so this result alone does not tell an unknown device from
    // TV.
    EXPECT_EQ(QxgmDeviceBitToNameIndex(0x80), 0u);
    EXPECT_EQ(QxgmNameIndexToDeviceBit(15), 0u);
    EXPECT_EQ(QxgmDeviceNameOfIndex(15), nullptr);
    // All ones is handed through unchanged. An unknown bit gives 0, which is also the CRT's
    // number.
    EXPECT_EQ(QxgmDeviceBitToVbiosDevice(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(QxgmDeviceBitToVbiosDevice(0x80), 0u);
    EXPECT_EQ(QxgmChildUidToDeviceBit(adapter_, 0), 0u);
    EXPECT_EQ(QxgmChildUidToDeviceBit(adapter_, 0x12345678), 0u);
    // 0x118 is taken as the panel besides 0x110, but its neighbour 0x111 is not, so this is no
    // match on a range.
    EXPECT_EQ(QxgmAcpiOutputIdToDeviceBit(0x118), QXGM_DEVICE_LCD);
    EXPECT_EQ(QxgmAcpiOutputIdToDeviceBit(0x111), 0u);
    EXPECT_EQ(QxgmAcpiIdToDeviceBit(adapter_, 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(QxgmAcpiIdToDeviceBit(adapter_, 0x118), 0u) << "0x118 takes the fallback here";
    EXPECT_EQ(QxgmDescriptorIndexToDeviceBit(adapter_, 12), 0u);
    // An unknown bit is dropped and the rest is still converted.
    EXPECT_EQ(QxgmDeviceBitsToUtilityBits(adapter_, 0x80 | QXGM_DEVICE_CRT), 1u);
    EXPECT_EQ(QxgmPreferredDevice(adapter_, 0), 0u);
    EXPECT_EQ(QxgmLargestNativeDevice(adapter_, 0), 0u);
    EXPECT_EQ(QxgmLargestDeviceMode(adapter_, QXGM_DEVICE_CRT), 0u) << "no mode list: size 0";
    EXPECT_EQ(QxgmLargestNativeDevice(adapter_, QXGM_DEVICE_CRT | QXGM_DEVICE_DVI), QXGM_DEVICE_CRT)
        << "equal sizes keep the lower bit";
    // With a descriptor index of 0 the second word, the ACPI id, decides. Once the index is 4 it
    // goes first, and the answer is the CRT although the ACPI id still names the panel.
    QxgmDescriptorRequest request = {0, 0x110};
    EXPECT_EQ(QxgmDescriptorRequestToDeviceBit(adapter_, &request), QXGM_DEVICE_LCD);
    request.DescriptorIndex = 4;
    EXPECT_EQ(QxgmDescriptorRequestToDeviceBit(adapter_, &request), QXGM_DEVICE_CRT);
}

TEST_F(DeviceModel, CompactBitsAndHotplugPorts)
{
    // The compact bits are not in the order of the device bits: the CRT and the panel change
    // places, and LCD2 (0x100) has none.
    const ULONG compact[][2] = {{0x1, 2},  {0x2, 1},  {0x4, 32},  {0x8, 64},
                                {0x10, 4}, {0x20, 8}, {0x40, 16}, {0x100, 0}};
    for (const auto &c : compact)
        EXPECT_EQ(QxgmDeviceBitToCompactBit(c[0]), c[1]) << c[0];
    const ULONG ports[][2] = {{0, 0x40000},   {1, 0x200000}, {3, 0x100000}, {4, 0x80000},
                              {8, 0x1000000}, {2, 0},        {9, 0}};
    for (const auto &p : ports)
        EXPECT_EQ(QxgmHpdPortToInterruptBit(adapter_, p[0]), p[1]) << p[0];
    // On this chip class port 8 loses its interrupt bit, while port 1 keeps the same one.
    adapter_->Hw.ChipClass = QXGM_CHIP_CLASS_8E00;
    EXPECT_EQ(QxgmHpdPortToInterruptBit(adapter_, 8), 0u);
    EXPECT_EQ(QxgmHpdPortToInterruptBit(adapter_, 1), 0x200000u);
}

// The shared connector of the OEM boards: one child for CRT2, DVI4 and HDMI4.
TEST_F(DeviceModel, SharedConnectorResolvesToAConnectedMember)
{
    const ULONG shared = static_cast<ULONG>(QXGM_PCI_VENDOR_ID) << 16 | 0x8004;
    EXPECT_FALSE(QxgmIsSharedConnectorUid(adapter_, shared));
    // The UID is not recognised until these are set. 0x4840 is the member mask, CRT2 (0x40), DVI4
    // (0x800) and HDMI4 (0x4000), and the last word is the default member.
    adapter_->Hw.AdapterFlags |= QXGM_AF_ACPI_OUTPUTS;
    adapter_->Hw.OemAcpiIds[0] = shared;
    adapter_->Hw.OemAcpiIds[1] = 0x310;
    adapter_->Hw.OemAcpiIds[2] = 0x4840;
    adapter_->Hw.OemAcpiIds[3] = 0x4000;
    EXPECT_TRUE(QxgmIsSharedConnectorUid(adapter_, shared));
    EXPECT_EQ(QxgmChildUidToDeviceBit(adapter_, shared), QXGM_DEVICE_HDMI4)
        << "nothing connected: the default";
    adapter_->Display.Masks.ConnectStatus = QXGM_DEVICE_DVI4 | QXGM_DEVICE_HDMI4;
    EXPECT_EQ(QxgmChildUidToDeviceBit(adapter_, shared), QXGM_DEVICE_DVI4) << "the lowest connected member";
    // In the other direction a member gives the shared UID and not its own, while the CRT, which
    // is no member, keeps its own.
    EXPECT_EQ(QxgmDeviceBitToChildUid(adapter_, QXGM_DEVICE_CRT2), shared);
    EXPECT_EQ(QxgmDeviceBitToChildUid(adapter_, QXGM_DEVICE_CRT),
              static_cast<ULONG>(QXGM_PCI_VENDOR_ID) << 16 | 1);
}

struct Combination {
    const char *name;
    ULONG code, mask, split, ok, first, second;
};

class CombinationCheck : public DeviceModel, public ::testing::WithParamInterface<Combination>
{
};

TEST_P(CombinationCheck, PerOutputCode)
{
    const Combination &c = GetParam();
    adapter_->Display.OutputConfiguration = c.code;
    // Filled with a value that is no valid device, so an output that was not written shows up.
    ULONG out[2] = {0xDEAD, 0xDEAD};
    // Just the low byte of the return value is compared.
    EXPECT_EQ(QxgmCheckDeviceCombination(adapter_, c.mask, c.split, out) & 0xFF, c.ok);
    if (c.ok) {
        EXPECT_EQ(out[0], c.first);
        // The second output is checked just for a pair that is asked for split; a single device
        // fills the first alone.
        if (c.split && QxgmCountBits(c.mask) == 2) {
            EXPECT_EQ(out[1], c.second);
        }
    }
}

constexpr ULONG kTvPair = QXGM_DEVICE_TV | QXGM_DEVICE_HDTV;
constexpr ULONG kCrtLcd = QXGM_DEVICE_CRT | QXGM_DEVICE_LCD;
// Three devices are refused whatever the code. TV with HDTV is allowed under codes 0 and 3 but not
// 1, 2 or 5, and HDMI1 with TV (0x1004) under 2 but not 1. Split puts the panel first and the CRT
// second; unsplit, the first output holds both bits.
INSTANTIATE_TEST_SUITE_P(
    Codes, CombinationCheck,
    ::testing::Values(Combination{"Single", 1, QXGM_DEVICE_HDMI1, 1, 1, QXGM_DEVICE_HDMI1, 0},
                      Combination{"ThreeDevices", 0, 0x7, 0, 0, 0, 0},
                      Combination{"TvPairCode1", 1, kTvPair, 0, 0, 0, 0},
                      Combination{"TvPairCode2", 2, kTvPair, 0, 0, 0, 0},
                      Combination{"TvPairCode5", 5, kTvPair, 0, 0, 0, 0},
                      Combination{"TvPairCode0", 0, kTvPair, 0, 1, kTvPair, 0},
                      Combination{"TvPairCode3", 3, kTvPair, 0, 1, kTvPair, 0},
                      Combination{"DviHdmi1Code1", 1, QXGM_DEVICE_DVI | QXGM_DEVICE_HDMI1, 0, 0, 0, 0},
                      Combination{"Hdmi1TvCode2", 2, QXGM_DEVICE_HDMI1 | QXGM_DEVICE_TV, 0, 1, 0x1004, 0},
                      Combination{"Hdmi1TvCode1", 1, QXGM_DEVICE_HDMI1 | QXGM_DEVICE_TV, 0, 0, 0, 0},
                      Combination{"CrtLcdSplit", 1, kCrtLcd, 1, 1, QXGM_DEVICE_LCD, QXGM_DEVICE_CRT},
                      Combination{"CrtLcdWhole", 1, kCrtLcd, 0, 1, kCrtLcd, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(DeviceModel, PartnerChoiceFollowsTheLidAndTheBoard)
{
    adapter_->Display.OutputConfiguration = 1;
    const ULONG candidates = QXGM_DEVICE_CRT | QXGM_DEVICE_LCD | QXGM_DEVICE_DVI | QXGM_DEVICE_HDMI1;
    adapter_->Display.LidState = 1;
    EXPECT_EQ(QxgmPickPartnerDevice(adapter_, candidates, QXGM_DEVICE_CRT), QXGM_DEVICE_LCD);
    // With the lid closed the panel drops out and the next in rank, DVI, is taken.
    adapter_->Display.LidState = 0;
    EXPECT_EQ(QxgmPickPartnerDevice(adapter_, candidates, QXGM_DEVICE_CRT), QXGM_DEVICE_DVI);
    EXPECT_EQ(QxgmPickPartnerDevice(adapter_, candidates, QXGM_DEVICE_HDMI1), QXGM_DEVICE_CRT)
        << "DVI shares HDMI1's path";
    // This board id changes the choice: HDMI1 now goes before DVI for the same candidates.
    adapter_->Hw.Identity.SubsystemId = 0x04E5;
    EXPECT_EQ(QxgmPickPartnerDevice(adapter_, candidates, QXGM_DEVICE_CRT), QXGM_DEVICE_HDMI1);
    EXPECT_EQ(QxgmPickPartnerDevice(adapter_, QXGM_DEVICE_CRT, QXGM_DEVICE_CRT), 0u);
}

TEST_F(DeviceModel, EnumerationAndPairChildren)
{
    adapter_->Display.Masks.SupportedDevices = QXGM_DEVICE_CRT | QXGM_DEVICE_LCD | QXGM_DEVICE_DVI;
    ULONG out[16] = {};
    // max 0: every single device, then the first allowed pair.
    EXPECT_EQ(QxgmEnumDeviceCombinations(adapter_, 0, out, 16, 1), 4u);
    EXPECT_EQ(out[0], QXGM_DEVICE_CRT);
    EXPECT_EQ(out[2], QXGM_DEVICE_DVI);
    EXPECT_EQ(out[3], kCrtLcd);
    // Three devices give three singles and three pairs, so 6 in all.
    const ULONG count = QxgmEnumDeviceCombinations(adapter_, 100, out, 16, 1);
    EXPECT_EQ(count, 6u);
    // The last argument chooses the numbering: 1 gives device bits, 0 utility bits.
    EXPECT_EQ(QxgmEnumDeviceCombinations(adapter_, 100, out, 16, 0), 6u);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[5], 0x12u) << "LCD | DVI in utility bits";

    // Enumerated again because the call before left utility bits in the array, and the pair table
    // needs device bits.
    QxgmEnumDeviceCombinations(adapter_, 100, out, 16, 1);
    // The three single devices in the array are skipped, so six entries give three pair children.
    QxgmBuildPairChildTable(adapter_, out, count);
    ASSERT_EQ(adapter_->Display.PairChildCount, 3u);
    const QxgmPairChild &first = adapter_->Display.PairChildTable[0];
    EXPECT_EQ(first.PairMask, kCrtLcd);
    // Pairs are numbered from 19, right after 18, the highest index of a single device.
    EXPECT_EQ(first.DescriptorIndex, 19u);
    // The shift binds before the OR: 1 | (2 << 16) = 0x20001.
    EXPECT_EQ(first.PairUid, QXGM_DEVICE_CRT | QXGM_DEVICE_LCD << 16);
    EXPECT_EQ(QxgmChildUidToDeviceBit(adapter_, first.PairUid), kCrtLcd);
    EXPECT_EQ(QxgmDeviceBitToChildUid(adapter_, kCrtLcd), first.PairUid);
    EXPECT_EQ(QxgmDescriptorIndexToDeviceBit(adapter_, 20), QXGM_DEVICE_CRT | QXGM_DEVICE_DVI);
    // TearDown deletes the adapter alone, so the table has to be freed here.
    QxgmFreePool(adapter_->Display.PairChildTable);
}

TEST_F(DeviceModel, ChildListsForTheControlChannel)
{
    adapter_->Display.Masks.ConnectStatus = QXGM_DEVICE_CRT | QXGM_DEVICE_HDMI1;
    ULONG out[4] = {}, count = 0;
    // A size of 4 is enough to learn the count. For the list itself, two children need 4 x 2 + 1 =
    // 9 bytes, so 8 is refused.
    EXPECT_EQ(QxgmListConnectedChildren(adapter_, 0, 4, out, &count), 1u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(QxgmListConnectedChildren(adapter_, 0, 8, out, &count), 0u) << "needs 4 x count + 1";
    EXPECT_EQ(QxgmListConnectedChildren(adapter_, 0, 9, out, &count), 1u);
    EXPECT_EQ(out[0], QxgmDeviceBitToChildUid(adapter_, QXGM_DEVICE_CRT));
    EXPECT_EQ(out[1], QxgmDeviceBitToChildUid(adapter_, QXGM_DEVICE_HDMI1));
    // The cursor carries the position from one call to the next; a result of 0 marks the end.
    ULONG cursor = 1;
    EXPECT_EQ(QxgmNextConnectedChildUid(adapter_, &cursor), out[0]);
    EXPECT_EQ(QxgmNextConnectedChildUid(adapter_, &cursor), out[1]);
    EXPECT_EQ(QxgmNextConnectedChildUid(adapter_, &cursor), 0u);
}

struct FormatKey {
    const char16_t *text;
    ULONG code;
};

TEST_F(DeviceModel, HdtvFormatKeysRoundTrip)
{
    // The codes go up in steps of 16, and the 50 Hz formats lie 128 above their 60 Hz partners:
    // 720P is 32 and 160.
    const FormatKey keys[] = {{u"1080P_60HZ", 0},   {u"1080I_60HZ", 16}, {u"720P_60HZ", 32},
                              {u"480P_60HZ", 48},   {u"480I_60HZ", 64},  {u"1080P_50HZ", 128},
                              {u"1080I_50HZ", 144}, {u"720P_50HZ", 160}, {u"576P_50HZ", 176}};
    for (const FormatKey &k : keys) {
        const auto *text = reinterpret_cast<PCWSTR>(k.text);
        const ULONG length = static_cast<ULONG>(std::char_traits<char16_t>::length(k.text));
        // Not preset to 0, because 0 is the real code of 1080P_60HZ.
        ULONG code = 0xFF;
        EXPECT_EQ(QxgmParseFormatKey(adapter_, text, length, QXGM_DEVICE_HDTV, &code), 1u);
        EXPECT_EQ(code, k.code);
        WCHAR name[16] = {};
        EXPECT_EQ(QxgmFormatKeyName(adapter_, k.code, QXGM_DEVICE_HDTV, name, 16), 1u);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(name)), std::u16string(k.text));
    }
    ULONG code = 0;
    QxgmParseFormatKey(adapter_, reinterpret_cast<PCWSTR>(u"576I_50HZ"), 9, QXGM_DEVICE_HDTV, &code);
    EXPECT_EQ(code, 192u);
    // A bad character still takes up its digit: 00A1 fills the high word, and x, 0, f, f give four
    // zero digits below it.
    EXPECT_EQ(QxgmParseHex(reinterpret_cast<PCWSTR>(u"00A1x0ff"), 8), 0x00A10000u)
        << "lower-case and other characters count as 0";
}

} // namespace
