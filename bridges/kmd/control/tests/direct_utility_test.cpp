// Utility commands with handlers of their own, through D3DKMTEscape on a
// started board: their checks, the answers they give from the adapter's
// state and what they do to the forward.
#include "control/escape_handlers.h"
#include "control_fixture.h"
#include "display/prefs/preferences.h"
#include "sim/registry_hive.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

struct DirectCase {
    const char *name;
    ULONG number;
    std::vector<ULONG> arguments;
    ULONG outputBytes;
    std::vector<std::pair<const char *, ULONG>> registry; // driver-key values seeded before
    ULONG result;
    std::vector<ULONG> output; // the output's first words afterwards
};

constexpr ULONG UTIL_OK = 0x40000001;
constexpr ULONG UTIL_FAILED = QXGM_UTIL_RESULT_BIT;
constexpr ULONG UNTOUCHED = 0xEEEEEEEE;

class DirectCommandTable : public ControlTest, public ::testing::WithParamInterface<DirectCase>
{
};

TEST_P(DirectCommandTable, AnswersAndOutput)
{
    const DirectCase &c = GetParam();
    for (const auto &value : c.registry)
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), value.first, value.second);
    std::vector<ULONG> init(c.outputBytes / 4 + 1, UNTOUCHED);
    UtilAnswer answer = Command(c.number, c.arguments, c.outputBytes, init);
    EXPECT_EQ(answer.packet.FunctionCode, c.result);
    ASSERT_LE(c.output.size(), answer.output.size());
    for (size_t i = 0; i < c.output.size(); i++)
        EXPECT_EQ(answer.output[i], c.output[i]) << "output dword " << i;
}

// On the family 13 board: 64 MB of local memory, no dual view, class 0x900F.
const DirectCase kDirectCases[] = {
    {"AlwaysRefused102", 102, {}, 4, {}, UTIL_FAILED, {UNTOUCHED}},
    {"RefreshOverrideNotReadable150", 150, {}, 8, {}, UTIL_FAILED, {UNTOUCHED}},
    {"ShortInput35", 35, {}, 4, {}, UTIL_FAILED, {UNTOUCHED}},
    {"LocalMemoryNeedsFourBytes", 36, {}, 2, {}, UTIL_FAILED, {}},
    {"LocalMemorySize", 36, {}, 8, {}, UTIL_OK, {64u << 20, UNTOUCHED}},
    {"DualViewNeedsExactly24", 61, {}, 28, {}, UTIL_FAILED, {UNTOUCHED}},
    {"DualViewOff", 61, {}, 24, {}, UTIL_OK, {0, UNTOUCHED}},
    {"SourceDevicesOfSourceTwoRefused", 96, {2}, 4, {}, UTIL_FAILED, {UNTOUCHED}},
    {"SourceDevicesWithoutSelector", 96, {}, 4, {}, UTIL_FAILED, {UNTOUCHED}},
    {"DriverKindNameNeeds32", 105, {}, 30, {}, UTIL_FAILED, {UNTOUCHED}},
    {"SingleViewArrangement", 110, {}, 4, {}, UTIL_OK, {1}},
    {"CombinationCrtAndLcd", 111, {3}, 4, {}, UTIL_OK, {UNTOUCHED}},
    {"CombinationWithBit8", 111, {0xB}, 4, {}, UTIL_FAILED, {}},
    {"CombinationNone", 111, {0}, 4, {}, UTIL_FAILED, {}},
    {"CombinationWithoutOutput", 111, {1}, 0, {}, UTIL_FAILED, {}},
    {"TurboWithoutSetting", 136, {4}, 8, {}, UTIL_FAILED, {UNTOUCHED, UNTOUCHED}},
    {"TurboSettingNotOne", 136, {4}, 8, {{"EnableQxTurbo", 2}}, UTIL_FAILED, {UNTOUCHED}},
    {"TurboNormalClocks", 136, {1}, 8, {{"EnableQxTurbo", 1}}, UTIL_OK, {166, 200}},
    {"TurboClocks", 136, {2}, 8, {{"EnableQxTurbo", 1}}, UTIL_OK, {166, 200}},
    {"TurboOff", 136, {4}, 8, {{"EnableQxTurbo", 1}}, UTIL_OK, {0, 0}},
    {"TurboUnknownRequest", 136, {3}, 8, {{"EnableQxTurbo", 1}}, UTIL_FAILED, {UNTOUCHED}},
    {"TurboShortOutput", 136, {1}, 4, {{"EnableQxTurbo", 1}}, UTIL_FAILED, {UNTOUCHED}},
    {"CinematicDevices", 152, {}, 4, {}, UTIL_OK, {0x38844, UNTOUCHED}},
    {"CinematicDevicesNeedOutput", 152, {}, 2, {}, UTIL_FAILED, {}},
    {"CinematicModeOfCrt", 153, {0x1}, 4, {{"QxGDW_CinematicMode", 3}}, UTIL_OK, {0}},
    {"CinematicSetShortInput", 154, {0x40}, 0, {}, UTIL_FAILED, {}},
    {"SamplingIntervalRange", 157, {0x100000}, 12, {}, UTIL_OK, {1000, 60000, 1000, UNTOUCHED}},
    {"WarningTemperatures", 157, {0x2}, 12, {}, UTIL_OK, {65, 95, 5}},
    {"OverheatTemperatures", 157, {0x4}, 12, {}, UTIL_OK, {70, 100, 5}},
    {"DangerTemperatures", 157, {0x8}, 12, {}, UTIL_OK, {85, 120, 5}},
    {"NoZone", 157, {0}, 12, {}, UTIL_OK, {0, 0, 0}},
    {"RangeNeeds12", 157, {0x100000}, 8, {}, UTIL_FAILED, {UNTOUCHED}},
    {"HistoryNeedsItsWholeSize", 158, {128}, 4, {}, UTIL_FAILED, {UNTOUCHED}},
    {"HistoryOneDwordShort", 158, {128}, 1452, {}, UTIL_FAILED, {UNTOUCHED}},
    {"ReadingNeedsTwoDwords", 158, {1024}, 4, {}, UTIL_FAILED, {UNTOUCHED}},
    {"PropertyTwoRefused", 172, {0x1, 2, 0}, 8, {}, UTIL_FAILED, {UNTOUCHED}},
    {"SetRefreshRateFailedForward", 66, {}, 0, {}, UTIL_FAILED, {}},
};

INSTANTIATE_TEST_SUITE_P(Commands, DirectCommandTable, ::testing::ValuesIn(kDirectCases),
                         [](const ::testing::TestParamInfo<DirectCase> &param) { return param.param.name; });

std::u16string WideAt(const std::vector<ULONG> &output, size_t byteOffset)
{
    const auto *bytes = reinterpret_cast<const UCHAR *>(output.data());
    std::u16string text;
    for (size_t at = byteOffset; at + 1 < output.size() * 4; at += 2) {
        char16_t c;
        memcpy(&c, bytes + at, 2);
        if (!c)
            break;
        text.push_back(c);
    }
    return text;
}

using DirectUtilityTest = ControlTest;

TEST_F(DirectUtilityTest, DriverFileNamesOnlyWhereTheyFit)
{
    EXPECT_EQ(Command(103, {}, 224).packet.FunctionCode, UTIL_FAILED);

    // 226 bytes: slot 0 fits; slot 128 (byte 256) does not.
    std::vector<ULONG> init(600 / 4, UNTOUCHED);
    UtilAnswer answer = Command(103, {}, 226, init);
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(WideAt(answer.output, 0), u"qxd3d9.DLL");
    EXPECT_EQ(answer.output[6], UNTOUCHED);

    answer = Command(103, {}, 600, init);
    EXPECT_EQ(WideAt(answer.output, 0), u"qxd3d9.DLL");
    EXPECT_EQ(WideAt(answer.output, 256), u"qxkmd.SYS");
    EXPECT_EQ(WideAt(answer.output, 384), u"qxoglicd.DLL");
    EXPECT_EQ(WideAt(answer.output, 512), u"qxd3d10.DLL");

    // A name that would end one byte past the output is left out.
    answer = Command(103, {}, 534, init);
    EXPECT_EQ(WideAt(answer.output, 384), u"qxoglicd.DLL");
    EXPECT_EQ(answer.output[128], UNTOUCHED);

    answer = Command(105, {}, 32, init);
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(WideAt(answer.output, 0), u"QxDDX");
}

TEST_F(DirectUtilityTest, CinematicModeIsStoredAndReadBack)
{
    // A device without the mode changes nothing.
    EXPECT_EQ(Command(154, {0x1, 7}, 0).packet.FunctionCode, UTIL_OK);
    sim::reg::Value value;
    EXPECT_FALSE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "QxGDW_CinematicMode", &value));

    EXPECT_EQ(Command(154, {0x800, 2}, 0).packet.FunctionCode, UTIL_OK);
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "QxGDW_CinematicMode", &value));
    ULONG stored = 0;
    ASSERT_EQ(value.data.size(), 4u);
    memcpy(&stored, value.data.data(), 4);
    EXPECT_EQ(stored, 2u);

    UtilAnswer answer = Command(153, {0x10000}, 8, {UNTOUCHED, UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(answer.output[0], 2u);
    EXPECT_EQ(answer.packet.OutputSize, 4u);
    EXPECT_EQ(Command(153, {0x2}, 4).output[0], 0u);
}

TEST_F(DirectUtilityTest, TemperatureReadingThroughTheSensor)
{
    UtilAnswer answer = Command(158, {1024}, 8, {UNTOUCHED, UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(answer.output[0], 1u);
    EXPECT_EQ(answer.output[1], QxgmReadCurrentTemperature(Adapter()));
    // A selector the sensor does not know reads as 0.
    answer = Command(158, {7}, 8, {UNTOUCHED, UNTOUCHED});
    EXPECT_EQ(answer.output[0], 1u);
    EXPECT_EQ(answer.output[1], 0u);
}

// The class 0x8E00 board: the clock agent's temperature samples and their
// history.
class HistoryTest : public ControlTest
{
  protected:
    BoardSetup Board() const override { return Family9Board(); }

    QxgmThermal &Thermal() const { return Adapter()->Power.Thermal; }
    ULONG HistoryWord(ULONG i) const
    {
        ULONG value;
        memcpy(&value, Thermal().HistoryBuffer + 4 * i, 4);
        return value;
    }
    // Command 107 with hardware access: a sample whatever the period.
    UtilAnswer Sample(UINT escapeFlags = 1) const { return Command(107, {}, 4, {UNTOUCHED}, 0, escapeFlags); }
    std::vector<ULONG> History() const
    {
        std::vector<ULONG> init(1456 / 4, UNTOUCHED);
        UtilAnswer answer = Command(158, {128}, 1456, init);
        EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
        return answer.output;
    }
};

TEST_F(HistoryTest, SamplesAppendAndTheFullHistoryWrapsItsIndex)
{
    ASSERT_EQ(Adapter()->Hw.ChipClass, 0x8E00u);
    ASSERT_TRUE(Adapter()->Hw.ThermalControlEnabled);
    const ULONG zone = QxgmReadCurrentTemperature(Adapter());

    UtilAnswer answer = Sample();
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(answer.output[0], 0u);
    std::vector<ULONG> history = History();
    EXPECT_EQ(history[0], 363u);
    EXPECT_EQ(history[1], 1u); // count
    EXPECT_EQ(history[2], 0u); // index
    EXPECT_EQ(history[3], zone);
    EXPECT_EQ(history[4], zone);
    EXPECT_EQ(history[5], 0xFFFFFFFFu);

    // Without hardware access and within the period: no sample.
    Sample(0);
    EXPECT_EQ(History()[1], 1u);

    // A history two short of full: the next samples fill it, then the
    // index wraps to 0 and the count stays at 360.
    Thermal().HistoryCount[0] = 359;
    Thermal().HistoryCount[1] = 358;
    Sample();
    EXPECT_EQ(Thermal().HistoryCount[1], 359u);
    EXPECT_EQ(Thermal().HistoryCount[0], 360u);
    const ULONG marker = 0x5A5A;
    memcpy(Thermal().HistoryBuffer, &marker, 4);
    Sample();
    history = History();
    EXPECT_EQ(history[1], 360u);
    EXPECT_EQ(history[2], 0u);
    EXPECT_EQ(history[4], zone) << "the wrapped sample overwrote the oldest";
    EXPECT_EQ(history[4 + 359], zone);
}

TEST_F(HistoryTest, NonlinearScalingOfDigitalDevicesLivesInTheRegistry)
{
    // Get: output 0, then the registry value; absent, the read's failure.
    UtilAnswer answer = Command(128, {0, 0, 0x10000, 0x800}, 4, {UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_FAILED);
    EXPECT_EQ(answer.output[0], 0u);
    EXPECT_EQ(Command(129, {0, 0x10000, 5, 0x8000}, 0).packet.FunctionCode, UTIL_OK);
    answer = Command(128, {0, 0, 0x10000, 0x800}, 4, {UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(answer.output[0], 5u);
    // A device without it is refused.
    EXPECT_EQ(Command(129, {0, 0x10000, 6, 0x1}, 0).packet.FunctionCode, UTIL_FAILED);
    EXPECT_EQ(Command(128, {0, 0, 0x10000, 0x800}, 4).output[0], 5u);
}

TEST_F(HistoryTest, TurboClocksOfTheFamily)
{
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "EnableQxTurbo", 1);
    UtilAnswer answer = Command(136, {2}, 8);
    EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(answer.output[0], 300u);
    EXPECT_EQ(answer.output[1], 500u);
    answer = Command(136, {1}, 8);
    EXPECT_EQ(answer.output[0], 250u);
    EXPECT_EQ(answer.output[1], 400u);
}

// The rotation capability from the rotation options the start reads, on an
// ordinary board and on the OEM board, which offers none.
struct CapabilityCase {
    const char *name;
    USHORT subsystemVendor;
    std::vector<std::pair<std::string, ULONG>> options;
    std::vector<ULONG> arguments;
    ULONG outputBytes;
    ULONG result;
    ULONG answer;
};

class RotationCapabilityTable : public ControlTest, public ::testing::WithParamInterface<CapabilityCase>
{
  protected:
    BoardSetup Board() const override
    {
        BoardSetup board = Family13Board();
        board.subsystemVendorId = GetParam().subsystemVendor;
        return board;
    }
    std::vector<std::pair<std::string, ULONG>> StartOptions() const override { return GetParam().options; }
};

TEST_P(RotationCapabilityTable, Answers)
{
    const CapabilityCase &c = GetParam();
    UtilAnswer answer = Command(124, c.arguments, c.outputBytes, {UNTOUCHED, UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, c.result);
    EXPECT_EQ(answer.output[0], c.answer);
}

const std::pair<std::string, ULONG> k180{"SupportRotation_180", 1}, k90{"SupportRotation_90", 1},
    k270{"SupportRotation_270", 1};
const CapabilityCase kCapabilityCases[] = {
    {"NoOption", 0, {}, {0}, 4, UTIL_OK, 0},
    {"Only180", 0, {k180}, {0}, 4, UTIL_OK, 0x8020},
    {"Only90", 0, {k90}, {0}, 4, UTIL_OK, 0x8010},
    {"Only270", 0, {k270}, {0}, 4, UTIL_OK, 0x8040},
    {"All", 0, {k180, k90, k270}, {0}, 4, UTIL_OK, 0x8070},
    {"ValueTwoDoesNotCount", 0, {{"SupportRotation_90", 2}}, {0}, 4, UTIL_OK, 0},
    {"OemBoardOffersNone", 0x10CF, {k180, k90, k270}, {0}, 4, UTIL_OK, 0},
    {"InputWithoutDevice", 0, {k90}, {}, 4, UTIL_FAILED, UNTOUCHED},
    {"ShortOutput", 0, {k90}, {0}, 2, UTIL_FAILED, UNTOUCHED},
};

INSTANTIATE_TEST_SUITE_P(Options, RotationCapabilityTable, ::testing::ValuesIn(kCapabilityCases),
                         [](const ::testing::TestParamInfo<CapabilityCase> &param) { return param.param.name; });

// The view's rotation, and the clone copy's rotation the utilities set, on
// a board with the clone-view rotation option.
class RotationTest : public ControlTest
{
  protected:
    std::vector<std::pair<std::string, ULONG>> StartOptions() const override
    {
        return {{"QxGDW_CLONEVIEW_ROTATION_SUPPORT", 1}};
    }
    // Clone mode: source 0 of 1024 x 768 on two paths, the copy on the CRT.
    void Clone() const
    {
        QxgmDisplayState &display = Adapter()->Display;
        display.DualView = TRUE;
        display.SeparateSources = FALSE;
        display.SourceDevices[0][0] = QXGM_DEVICE_LCD;
        display.SourceDevices[0][1] = QXGM_DEVICE_CRT;
        display.ModeSet.sources[0].mode.width = 1024;
        display.ModeSet.sources[0].mode.height = 768;
    }
    // The clone copy's record as the present reads it: the rotation words
    // of the buffer shared with the user-mode drivers, and the stored code.
    struct CloneRecord {
        ULONG Code, Enabled, Step, Width, Height;
    };
    CloneRecord Record() const
    {
        const ULONG *shared = Adapter()->ClockShared;
        return {Adapter()->Display.ModeSet.cloneRotationDegree, shared[QXGM_CLOCK_SHARED_CLONE_ROTATION_ON],
                shared[QXGM_CLOCK_SHARED_CLONE_ROTATION], shared[QXGM_CLOCK_SHARED_CLONE_WIDTH],
                shared[QXGM_CLOCK_SHARED_CLONE_HEIGHT]};
    }
    bool Degree(ULONG *value) const
    {
        return sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "QxGDW_CLONEVIEW_ROTATION_DEGREE", value);
    }
};

TEST_F(RotationTest, TheViewsRotationAsAUtilityCode)
{
    const struct {
        ULONG sourceRotation, code;
    } rows[] = {{1, 0}, {2, 19}, {3, 3}, {4, 16}, {7, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.sourceRotation);
        Adapter()->Display.ModeSet.sources[0].mode.rotation = row.sourceRotation;
        UtilAnswer answer = Command(122, {0x2}, 4, {UNTOUCHED});
        EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
        EXPECT_EQ(answer.output[0], row.code);
    }
    EXPECT_EQ(Command(122, {}, 4).packet.FunctionCode, UTIL_FAILED);
    EXPECT_EQ(Command(122, {0x2}, 2).packet.FunctionCode, UTIL_FAILED);
}

// In dual view the arrangement follows the view the packet names: the
// first is the single arrangement, the second the extended one.
TEST_F(RotationTest, TheDualViewArrangementFollowsTheView)
{
    EXPECT_EQ(Command(110, {}, 4, {UNTOUCHED}, 1).output[0], 1u) << "one view: the single arrangement";
    Adapter()->Display.SeparateSources = TRUE;
    const struct {
        ULONG view, answer;
    } rows[] = {{0, 1}, {1, 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.view);
        const UtilAnswer answer = Command(110, {}, 4, {UNTOUCHED}, row.view);
        EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
        EXPECT_EQ(answer.output[0], row.answer);
    }
}

TEST_F(RotationTest, TheCloneCopyTakesItsRotationOnlyInCloneMode)
{
    ASSERT_NE(Adapter()->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION, 0u);
    Adapter()->Display.ModeSet.sources[0].mode.rotation = 2;
    ULONG degree = 0;

    // Not in clone mode: the record is disabled and nothing is stored.
    EXPECT_EQ(Command(123, {0x1, 16}, 0).packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(Record().Enabled, 0u);
    EXPECT_EQ(Record().Step, 1u);
    EXPECT_FALSE(Degree(&degree));

    Clone();
    EXPECT_EQ(Command(123, {0x1, 16}, 0).packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(Record().Enabled, 1u);
    EXPECT_EQ(Record().Step, 4u);
    EXPECT_EQ(Record().Width, 1024u);
    EXPECT_EQ(Record().Height, 768u);
    ASSERT_TRUE(Degree(&degree));
    EXPECT_EQ(degree, 16u);
    // The copy's device answers the stored code, the other the source's.
    EXPECT_EQ(Command(122, {0x1}, 4).output[0], 16u);
    EXPECT_EQ(Command(122, {0x2}, 4).output[0], 19u);

    const struct {
        ULONG code, step;
    } steps[] = {{3, 3}, {19, 2}, {0, 1}, {5, 1}};
    for (const auto &row : steps) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(Command(123, {0x1, row.code}, 0).packet.FunctionCode, UTIL_OK);
        EXPECT_EQ(Record().Step, row.step);
        EXPECT_EQ(Command(122, {0x1}, 4).output[0], row.code);
    }

    // Another device, or the option off: disabled, the code kept.
    Command(123, {0x1, 3}, 0);
    EXPECT_EQ(Command(123, {0x2, 16}, 0).packet.FunctionCode, UTIL_OK);
    EXPECT_EQ(Record().Enabled, 0u);
    EXPECT_EQ(Record().Step, 1u);
    EXPECT_EQ(Record().Code, 3u);
    Adapter()->Hw.SharedOptionCloneViewRotation = 0;
    Command(123, {0x1, 16}, 0);
    EXPECT_EQ(Record().Enabled, 0u);
    EXPECT_EQ(Command(122, {0x1}, 4).output[0], 19u) << "the source's own rotation again";

    EXPECT_EQ(Command(123, {0x1}, 0).packet.FunctionCode, UTIL_FAILED);
}

// A base EDID block whose first detailed timing is 1920 x 1080 of
// 148.5 MHz with totals 2200 x 1125 (60 Hz); clock 0 makes it no timing.
std::vector<UCHAR> EdidBlock(ULONG clock = 14850)
{
    std::vector<UCHAR> e(128, 0);
    const UCHAR header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    memcpy(e.data(), header, 8);
    e[18] = 1;
    e[19] = 3;
    UCHAR *d = e.data() + 54;
    d[0] = clock & 0xFF;
    d[1] = clock >> 8;
    d[2] = 1920 & 0xFF; // active
    d[3] = 280 & 0xFF;  // blank
    d[4] = (1920 >> 8) << 4 | 280 >> 8;
    d[5] = 1080 & 0xFF;
    d[6] = 45;
    d[7] = (1080 >> 8) << 4;
    UCHAR sum = 0;
    for (int i = 0; i < 127; i++)
        sum += e[i];
    e[127] = static_cast<UCHAR>(0x100 - sum);
    return e;
}

struct PanelCase {
    const char *name;
    ULONG utility, driverBit;
    ULONG nativeSize, nativeRefresh, flags, monitorType;
    std::vector<UCHAR> edid; // empty: none valid
    bool onlyNumber;         // the input holds the command number alone
    ULONG outputBytes;
    ULONG result;
    std::vector<USHORT> words; // the record's six words afterwards
};

class PanelRecordTable : public ControlTest, public ::testing::WithParamInterface<PanelCase>
{
};

TEST_P(PanelRecordTable, Fills)
{
    const PanelCase &c = GetParam();
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(Adapter(), c.driverBit);
    if (record) {
        record->nativeSize = c.nativeSize;
        record->nativeRefresh = c.nativeRefresh;
        record->flags = c.flags;
        record->monitorType = c.monitorType;
        record->edidValid = c.edid.empty() ? 0 : 1;
        memset(record->edid, 0, sizeof record->edid);
        if (!c.edid.empty())
            memcpy(record->edid, c.edid.data(), c.edid.size());
    }
    UtilAnswer answer = Command(139, c.onlyNumber ? std::vector<ULONG>{} : std::vector<ULONG>{c.utility}, c.outputBytes, {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, c.result);
    USHORT words[6];
    memcpy(words, answer.output.data(), sizeof words);
    for (size_t i = 0; i < c.words.size(); i++)
        EXPECT_EQ(words[i], c.words[i]) << "word " << i;
    if (c.outputBytes == 12) {
        EXPECT_EQ(answer.output[3], UNTOUCHED) << "past the record";
    }
}

constexpr USHORT U = 0xEEEE; // a word the command leaves
const PanelCase kPanelCases[] = {
    {"Lcd", 0x2, QXGM_DEVICE_LCD, 1366u << 16 | 768, 6000, 0x40, 0x8, {}, false, 12, UTIL_OK,
     {1366, 768, 1, 0, 0, 60}},
    {"Lcd2Scales", 0x400, QXGM_DEVICE_LCD2, 1280u << 16 | 800, 7500, 0x44, 0x10, {}, false, 12, UTIL_OK,
     {1280, 800, 1, 259, 0, 75}},
    {"DviFromEdid", 0x10, QXGM_DEVICE_DVI, 0, 0, 0x44, 0x10, EdidBlock(), false, 12, UTIL_OK,
     {1920, 1080, 2, 259, 0, 60}},
    {"Hdmi1WithoutEdid", 0x800, QXGM_DEVICE_HDMI1, 0, 0, 0x4, 0x20, {}, false, 12, UTIL_OK,
     {0, 0, 2, 0, 0, 0}},
    {"DescriptorWithoutClock", 0x800, QXGM_DEVICE_HDMI1, 0, 0, 0x4, 0x20, EdidBlock(0), false, 12, UTIL_OK,
     {0, 0, 2, 0, 0, 0}},
    {"CrtOnlyFlags", 0x1, QXGM_DEVICE_CRT, 1024u << 16 | 768, 6000, 0x4C, 0x1, {}, false, 12, UTIL_OK,
     {U, U, U, 259, U, U}},
    {"NoDevice", 0x8, 0, 0, 0, 0, 0, {}, false, 12, UTIL_FAILED, {U, U, U, U, U, U}},
    {"ShortOutput", 0x2, QXGM_DEVICE_LCD, 1366u << 16 | 768, 6000, 0x40, 0x8, {}, false, 8, UTIL_FAILED,
     {U, U}},
    {"ShortInput", 0x2, QXGM_DEVICE_LCD, 1366u << 16 | 768, 6000, 0x40, 0x8, {}, true, 12, UTIL_FAILED,
     {U, U, U, U, U, U}},
};

INSTANTIATE_TEST_SUITE_P(Devices, PanelRecordTable, ::testing::ValuesIn(kPanelCases),
                         [](const ::testing::TestParamInfo<PanelCase> &param) { return param.param.name; });

// A device's timing update for a new size: with TV contraction and the
// size its source has, the view's mode is applied again and nothing goes
// on; otherwise the request goes on and the cached lists are dropped.
class TimingUpdateTest : public ControlTest
{
  protected:
    void Mark() const
    {
        for (QxgmSourceListKey &key : Adapter()->Display.SourceListKeys)
            key.Primary = 0x5A;
    }
    // Per source: its cached list was dropped (and maybe built again).
    std::vector<bool> Dropped() const
    {
        std::vector<bool> dropped;
        for (const QxgmSourceListKey &key : Adapter()->Display.SourceListKeys)
            dropped.push_back(key.Primary != 0x5A);
        return dropped;
    }
    // The request went on to the chosen-size request: the panel's chosen
    // size (key 0) is the size asked for.
    bool Forwarded(ULONG size) const
    {
        ULONG chosen = 0;
        const QxgmDeviceRecord *record = QxgmGetDeviceRecord(Adapter(), QXGM_DEVICE_LCD);
        return QxgmGetChosenSize(Adapter(), record, 0, &chosen) && chosen == size;
    }
    static constexpr ULONG kSize = 768u << 16 | 1024; // height << 16 | width
};

TEST_F(TimingUpdateTest, GoesOnAndDropsTheCachedLists)
{
    QxgmSourceMode &mode = Adapter()->Display.ModeSet.sources[0].mode;
    mode.width = 1024;
    mode.height = 768;
    const struct {
        const char *name;
        ULONG osVersion;
        bool contraction;
        ULONG size;
        bool forwarded;
        std::vector<bool> dropped;
    } rows[] = {
        {"vista: the view's list", 0x600, false, kSize, true, {true, false}},
        {"windows 7: both lists", 0x601, false, kSize, true, {true, true}},
        {"contraction, the source's size", 0x601, true, kSize, false, {false, false}},
        {"contraction, another size", 0x600, true, 600u << 16 | 800, true, {true, false}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Adapter()->OsVersion = row.osVersion;
        ULONG &features = Adapter()->Hw.FeatureFlags;
        features = row.contraction ? features | QXGM_FF_TV_CONTRACTION : features & ~QXGM_FF_TV_CONTRACTION;
        Mark();
        sim::debug::Clear();
        Adapter()->Display.Modes.customModes[QxgmDeviceBitToNameIndex(QXGM_DEVICE_LCD)].count = 0;
        UtilAnswer answer = Command(182, {0x2, 0, row.size}, 0);
        EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
        EXPECT_EQ(Forwarded(row.size), row.forwarded);
        EXPECT_EQ(Dropped(), row.dropped);
    }
    // An input below the table's minimum is refused before it goes on, and
    // the lists stay.
    Mark();
    sim::debug::Clear();
    Adapter()->Display.Modes.customModes[QxgmDeviceBitToNameIndex(QXGM_DEVICE_LCD)].count = 0;
    EXPECT_EQ(Command(182, {0x2, 0}, 0).packet.FunctionCode, UTIL_FAILED);
    EXPECT_FALSE(Forwarded(kSize));
    EXPECT_EQ(Dropped(), (std::vector<bool>{false, false}));
}

// Connection reports to the graphics kernel: one child status per device
// of the mask, for the devices in it and no other.
TEST_F(DirectUtilityTest, EachDeviceOfTheMaskIsReportedOnce)
{
    const struct {
        ULONG mask, connected;
        std::vector<ULONG> bits;
    } rows[] = {{0x5, 1, {0x1, 0x4}}, {0x5, 0, {0x1, 0x4}}, {0x8002, 1, {0x2, 0x8000}}, {0x4, 1, {0x4}}, {0, 1, {}}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mask);
        const size_t before = simdxgk::ChildStatuses(index_).size();
        EXPECT_EQ(QxgmIndicateChildConnection(Adapter(), row.mask, row.connected), 0u);
        const std::vector<DXGK_CHILD_STATUS> &statuses = simdxgk::ChildStatuses(index_);
        ASSERT_EQ(statuses.size() - before, row.bits.size());
        for (size_t i = 0; i < row.bits.size(); i++) {
            const DXGK_CHILD_STATUS &status = statuses[before + i];
            EXPECT_EQ(status.Type, StatusConnection);
            EXPECT_EQ(status.ChildUid, QxgmDeviceBitToChildUid(Adapter(), row.bits[i]));
            EXPECT_EQ(status.HotPlug.Connected, row.connected ? TRUE : FALSE);
        }
    }
}

// Display detection (7, and 8 with the number stripped) always answers 0;
// a detection that changes no connection reports nothing.
TEST_F(DirectUtilityTest, DetectionWithoutAChangeReportsNoChild)
{
    for (ULONG number : {7u, 8u}) {
        SCOPED_TRACE(number);
        const size_t before = simdxgk::ChildStatuses(index_).size();
        const UtilAnswer answer = Command(number, {}, 4);
        EXPECT_EQ(answer.packet.FunctionCode, UTIL_OK);
        EXPECT_EQ(answer.output[0], QxgmDeviceBitsToUtilityBits(Adapter(), Adapter()->Display.Masks.ConnectStatus));
        EXPECT_EQ(simdxgk::ChildStatuses(index_).size(), before);
    }
}

} // namespace
