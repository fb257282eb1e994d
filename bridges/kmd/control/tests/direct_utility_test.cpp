// Utility commands with handlers of their own, through D3DKMTEscape on a
// started board: their checks, the answers they give from the adapter's
// state and what they do to the forward.
#include "control_fixture.h"
#include "sim/registry_hive.h"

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

constexpr ULONG OK = 0x40000001;
constexpr ULONG FAILED = QXGM_UTIL_RESULT_BIT;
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
    {"AlwaysRefused102", 102, {}, 4, {}, FAILED, {UNTOUCHED}},
    {"RefreshOverrideNotReadable150", 150, {}, 8, {}, FAILED, {UNTOUCHED}},
    {"ShortInput35", 35, {}, 4, {}, FAILED, {UNTOUCHED}},
    {"LocalMemoryNeedsFourBytes", 36, {}, 2, {}, FAILED, {}},
    {"LocalMemorySize", 36, {}, 8, {}, OK, {64u << 20, UNTOUCHED}},
    {"DualViewNeedsExactly24", 61, {}, 28, {}, FAILED, {UNTOUCHED}},
    {"DualViewOff", 61, {}, 24, {}, OK, {0, UNTOUCHED}},
    {"SourceDevicesOfSourceTwoRefused", 96, {2}, 4, {}, FAILED, {UNTOUCHED}},
    {"SourceDevicesWithoutSelector", 96, {}, 4, {}, FAILED, {UNTOUCHED}},
    {"DriverKindNameNeeds32", 105, {}, 30, {}, FAILED, {UNTOUCHED}},
    {"SingleViewArrangement", 110, {}, 4, {}, OK, {1}},
    {"CombinationCrtAndLcd", 111, {3}, 4, {}, OK, {UNTOUCHED}},
    {"CombinationWithBit8", 111, {0xB}, 4, {}, FAILED, {}},
    {"CombinationNone", 111, {0}, 4, {}, FAILED, {}},
    {"CombinationWithoutOutput", 111, {1}, 0, {}, FAILED, {}},
    {"TurboWithoutSetting", 136, {4}, 8, {}, FAILED, {UNTOUCHED, UNTOUCHED}},
    {"TurboSettingNotOne", 136, {4}, 8, {{"EnableQxTurbo", 2}}, FAILED, {UNTOUCHED}},
    {"TurboNormalClocks", 136, {1}, 8, {{"EnableQxTurbo", 1}}, OK, {166, 200}},
    {"TurboClocks", 136, {2}, 8, {{"EnableQxTurbo", 1}}, OK, {166, 200}},
    {"TurboOff", 136, {4}, 8, {{"EnableQxTurbo", 1}}, OK, {0, 0}},
    {"TurboUnknownRequest", 136, {3}, 8, {{"EnableQxTurbo", 1}}, FAILED, {UNTOUCHED}},
    {"TurboShortOutput", 136, {1}, 4, {{"EnableQxTurbo", 1}}, FAILED, {UNTOUCHED}},
    {"CinematicDevices", 152, {}, 4, {}, OK, {0x38844, UNTOUCHED}},
    {"CinematicDevicesNeedOutput", 152, {}, 2, {}, FAILED, {}},
    {"CinematicModeOfCrt", 153, {0x1}, 4, {{"QxGDW_CinematicMode", 3}}, OK, {0}},
    {"CinematicSetShortInput", 154, {0x40}, 0, {}, FAILED, {}},
    {"SamplingIntervalRange", 157, {0x100000}, 12, {}, OK, {1000, 60000, 1000, UNTOUCHED}},
    {"WarningTemperatures", 157, {0x2}, 12, {}, OK, {65, 95, 5}},
    {"OverheatTemperatures", 157, {0x4}, 12, {}, OK, {70, 100, 5}},
    {"DangerTemperatures", 157, {0x8}, 12, {}, OK, {85, 120, 5}},
    {"NoZone", 157, {0}, 12, {}, OK, {0, 0, 0}},
    {"RangeNeeds12", 157, {0x100000}, 8, {}, FAILED, {UNTOUCHED}},
    {"HistoryNeedsItsWholeSize", 158, {128}, 4, {}, FAILED, {UNTOUCHED}},
    {"HistoryOneDwordShort", 158, {128}, 1452, {}, FAILED, {UNTOUCHED}},
    {"ReadingNeedsTwoDwords", 158, {1024}, 4, {}, FAILED, {UNTOUCHED}},
    {"PropertyTwoRefused", 172, {0x1, 2, 0}, 8, {}, FAILED, {UNTOUCHED}},
    {"SetRefreshRateFailedForward", 66, {}, 0, {}, FAILED, {}},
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
    EXPECT_EQ(Command(103, {}, 224).packet.FunctionCode, FAILED);

    // 226 bytes: slot 0 fits; slot 128 (byte 256) does not.
    std::vector<ULONG> init(600 / 4, UNTOUCHED);
    UtilAnswer answer = Command(103, {}, 226, init);
    EXPECT_EQ(answer.packet.FunctionCode, OK);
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
    EXPECT_EQ(answer.packet.FunctionCode, OK);
    EXPECT_EQ(WideAt(answer.output, 0), u"QxDDX");
}

TEST_F(DirectUtilityTest, CinematicModeIsStoredAndReadBack)
{
    // A device without the mode changes nothing.
    EXPECT_EQ(Command(154, {0x1, 7}, 0).packet.FunctionCode, OK);
    sim::reg::Value value;
    EXPECT_FALSE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "QxGDW_CinematicMode", &value));

    EXPECT_EQ(Command(154, {0x800, 2}, 0).packet.FunctionCode, OK);
    ASSERT_TRUE(sim::reg::GetValue(simdxgk::DriverKeyPath(index_), "QxGDW_CinematicMode", &value));
    ULONG stored = 0;
    ASSERT_EQ(value.data.size(), 4u);
    memcpy(&stored, value.data.data(), 4);
    EXPECT_EQ(stored, 2u);

    UtilAnswer answer = Command(153, {0x10000}, 8, {UNTOUCHED, UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, OK);
    EXPECT_EQ(answer.output[0], 2u);
    EXPECT_EQ(answer.packet.OutputSize, 4u);
    EXPECT_EQ(Command(153, {0x2}, 4).output[0], 0u);
}

TEST_F(DirectUtilityTest, TemperatureReadingThroughTheSensor)
{
    UtilAnswer answer = Command(158, {1024}, 8, {UNTOUCHED, UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, OK);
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
        EXPECT_EQ(answer.packet.FunctionCode, OK);
        return answer.output;
    }
};

TEST_F(HistoryTest, SamplesAppendAndTheFullHistoryWrapsItsIndex)
{
    ASSERT_EQ(Adapter()->Hw.ChipClass, 0x8E00u);
    ASSERT_TRUE(Adapter()->Hw.ThermalControlEnabled);
    const ULONG zone = QxgmReadCurrentTemperature(Adapter());

    UtilAnswer answer = Sample();
    EXPECT_EQ(answer.packet.FunctionCode, OK);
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
    EXPECT_EQ(answer.packet.FunctionCode, FAILED);
    EXPECT_EQ(answer.output[0], 0u);
    EXPECT_EQ(Command(129, {0, 0x10000, 5, 0x8000}, 0).packet.FunctionCode, OK);
    answer = Command(128, {0, 0, 0x10000, 0x800}, 4, {UNTOUCHED});
    EXPECT_EQ(answer.packet.FunctionCode, OK);
    EXPECT_EQ(answer.output[0], 5u);
    // A device without it is refused.
    EXPECT_EQ(Command(129, {0, 0x10000, 6, 0x1}, 0).packet.FunctionCode, FAILED);
    EXPECT_EQ(Command(128, {0, 0, 0x10000, 0x800}, 4).output[0], 5u);
}

TEST_F(HistoryTest, TurboClocksOfTheFamily)
{
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "EnableQxTurbo", 1);
    UtilAnswer answer = Command(136, {2}, 8);
    EXPECT_EQ(answer.packet.FunctionCode, OK);
    EXPECT_EQ(answer.output[0], 300u);
    EXPECT_EQ(answer.output[1], 500u);
    answer = Command(136, {1}, 8);
    EXPECT_EQ(answer.output[0], 250u);
    EXPECT_EQ(answer.output[1], 400u);
}

} // namespace
