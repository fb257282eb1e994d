// The stereo settings escape (utility function 0x304D) as a settings
// utility drives it: the table of settings, the registry options behind
// them, and the adjust requests a running stereo application sees in its
// mapping of the adapter's shared buffer.
#include "settings_fixture.h"

namespace
{

using StereoTest = SettingsTest;

using StereoCase = PacketCase;

class StereoAnswerTest : public SettingsTest, public testing::WithParamInterface<StereoCase>
{
};

constexpr ULONG kStereoKept = kOutputSizeKept;

TEST_P(StereoAnswerTest, AnswersAndSizes)
{
    ExpectAnswer(QXGM_UTIL_STEREO, GetParam());
}

const ULONG kStereoEE = 0xEEEEEEEE;

INSTANTIATE_TEST_SUITE_P(
    SubCodes, StereoAnswerTest,
    testing::Values(
        StereoCase{"Version", {0}, 0, 4, kAnswerSuccess, 4, {1}},
        StereoCase{"VersionShortOutput", {0}, 0, 3, kAnswerTooSmall, kStereoKept, {}},
        StereoCase{"InputUnderOneWord", {0}, 3, 4, kAnswerInvalid, kStereoKept, {}},
        StereoCase{"ListType", {1, 1}, 0, 4, kAnswerSuccess, 4, {0}},
        StereoCase{"FloatType", {1, 8}, 0, 4, kAnswerSuccess, 4, {1}},
        StereoCase{"IntegerType", {1, 9}, 0, 4, kAnswerSuccess, 4, {2}},
        StereoCase{"TypeOutsideTheTable", {1, 10}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"TypeShortInput", {1}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"ChoiceCountOfDisplayType", {2, 1}, 0, 4, kAnswerSuccess, 4, {4}},
        StereoCase{"ChoiceCountOfAFloat", {2, 4}, 0, 4, kAnswerSuccess, 4, {0}},
        StereoCase{"ChoicesOfDisplayType", {3, 1}, 0, 16, kAnswerSuccess, 16, {14, 15, 16, 17}},
        StereoCase{"ChoicesOfOnOff", {3, 0}, 0, 16, kAnswerSuccess, 8, {12, 13}},
        StereoCase{"ChoicesShortOutput",
                   {3, 1},
                   0,
                   12,
                   kAnswerTooSmall,
                   kStereoKept,
                   {kStereoEE, kStereoEE, kStereoEE}},
        StereoCase{"ChoicesOfAFloat", {3, 4}, 0, 0, kAnswerSuccess, 0, {}},
        StereoCase{"DefaultSeparation", {4, 0, 2}, 0, 4, kAnswerSuccess, 4, {0x3E99999A}},
        StereoCase{"DefaultDepthEndMin", {4, 0, 7}, 0, 4, kAnswerSuccess, 4, {0x3C23D70A}},
        StereoCase{"DefaultOutsideTheTable", {4, 0, 10}, 0, 4, kAnswerInvalid, 4, {0xFFFFFFFF}},
        StereoCase{"DefaultShortInput", {4, 0}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"CurrentOutsideTheTable", {5, 0, 10}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"SetShortInput", {6, 0, 2}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"SetOutsideTheTable", {6, 0, 10, 1}, 0, 4, kAnswerInvalid, 0, {kStereoEE}},
        StereoCase{
            "AdjustOfAnotherSetting", {6, 0xFFFFFFFE, 4, 0x3F800000}, 0, 4, kAnswerInvalid, 0, {kStereoEE}},
        StereoCase{"ApplicationCount", {7}, 0, 4, kAnswerSuccess, 4, {1}},
        StereoCase{"ApplicationIds", {8}, 0, 4, kAnswerSuccess, 4, {0xFFFFFFFF}},
        StereoCase{"AddApplication", {9}, 2564, 4, kAnswerSuccess, 4, {0}},
        StereoCase{"AddApplicationShortInput", {9}, 2560, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"RemoveApplication", {10, 5}, 0, 4, kAnswerSuccess, 0, {kStereoEE}},
        StereoCase{"RemoveShortInput", {10}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"Names", {11, 2, 1, 2}, 0, 5120, kAnswerSuccess, kStereoKept, {}},
        StereoCase{"NamesShortOutput", {11, 2, 1, 2}, 0, 5119, kAnswerTooSmall, kStereoKept, {}},
        StereoCase{"NamesShortInput", {11, 3, 1, 2}, 0, 7680, kAnswerInvalid, kStereoKept, {}},
        // 8 + 4n wraps to 0 and 2560n to 0: neither test may wrap.
        StereoCase{
            "NamesCountThatWraps", {11, 0x3FFFFFFE, 1, 2}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}},
        StereoCase{"Unknown", {12}, 0, 4, kAnswerInvalid, kStereoKept, {kStereoEE}}),
    [](const testing::TestParamInfo<StereoCase> &p) { return std::string(p.param.name); });

TEST_F(StereoTest, CurrentValuesFollowTheRegistryWithinTheirChoices)
{
    struct Case {
        const char *option;
        ULONG setting;
        bool seeded;
        ULONG stored, answer;
    };
    const Case cases[] = {
        {"VoVID_UzudovAredodiViruzo", 0, false, 0, 13},
        {"VoVID_UzudovAredodiViruzo", 0, true, 1, 13},
        {"VoVID_UzudovAredodiViruzo", 0, true, 12, 12},
        {"QxGDW_StereoDisplayType", 1, true, 20, 14},
        {"QxGDW_StereoDisplayType", 1, true, 16, 16},
        {"QxGDW_StereoDisplayType", 1, false, 0, 14},
        {"QxGDW_StereoExperienceIndex", 9, false, 0, 8},
        {"QxGDW_StereoExperienceIndex", 9, true, 3, 3},
        {"QxGDW_StereoDepthStart", 3, false, 0, 0x3F000000},
        {"QxGDW_StereoDepthStart", 3, true, 0x3F400000, 0x3F400000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << " " << c.stored);
        DeleteOption(c.option);
        if (c.seeded)
            SeedOption(c.option, c.stored);
        SettingsAnswer answer = Send(QXGM_UTIL_STEREO, {5, 0, c.setting}, 4);
        EXPECT_EQ(answer.result, kAnswerSuccess);
        EXPECT_EQ(answer.outputSize, 4u);
        EXPECT_EQ(answer.output[0], c.answer);
    }
}

TEST_F(StereoTest, SetWritesTheOptionOfTheSettingAndAFailedWriteIsRefused)
{
    SettingsAnswer set = Send(QXGM_UTIL_STEREO, {6, 0, 6, 0x3F666666}, 4);
    EXPECT_EQ(set.result, kAnswerSuccess);
    EXPECT_EQ(set.outputSize, 0u);
    uint32_t stored = 0;
    ASSERT_TRUE(Option("QxGDW_StereoDepthEnd", &stored));
    EXPECT_EQ(stored, 0x3F666666u);
    EXPECT_EQ(Send(QXGM_UTIL_STEREO, {5, 0, 6}, 4).output[0], 0x3F666666u);

    simnt::FailRegistryWrite(1);
    EXPECT_EQ(Send(QXGM_UTIL_STEREO, {6, 0, 6, 0x3F000000}, 4).result, kAnswerInvalid);
    ASSERT_TRUE(Option("QxGDW_StereoDepthEnd", &stored));
    EXPECT_EQ(stored, 0x3F666666u);
}

// The adjust bits as a stereo application sees them: word 8 of its mapping
// of the shared buffer (class 1 code 20 names it).
TEST_F(StereoTest, AdjustRequestsReachTheProcessMappingOfTheSharedBuffer)
{
    const D3DKMT_HANDLE device = NewDevice();
    QxgmEscapeRecord record = Record(1, 20);
    ASSERT_EQ(Escape(&record, 40, 0, device), STATUS_SUCCESS);
    ASSERT_NE(record.Result[0], 0u);
    const volatile ULONG *shared = static_cast<const volatile ULONG *>(QxgmWordAddress(record.Result[0]));
    auto adjust = [&](ULONG setting, ULONG direction) {
        return Send(QXGM_UTIL_STEREO, {6, 0xFFFFFFFE, setting, direction}, 0).result;
    };
    constexpr ULONG up = 0x3F800000, down = 0xBF800000;
    struct Step {
        ULONG setting, direction, word;
    };
    const Step steps[] = {
        {2, up, 0x4},          // separation up
        {2, down, 0x8},        // down clears up
        {3, up, 0x8 | 0x10},   // depth start up
        {6, down, 0x98},       // depth end down
        {6, up, 0x58},         // depth end up clears down
        {3, 0x3F000000, 0x58}, // another direction: nothing
        {0, up, 0x59},         // the stereo toggle
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message()
                     << "setting " << s.setting << " direction " << std::hex << s.direction);
        EXPECT_EQ(adjust(s.setting, s.direction), kAnswerSuccess);
        EXPECT_EQ(shared[8], s.word);
    }
    // A consumer clears what it carried out; a refused request changes nothing.
    Adapter()->ClockShared[8] = 0x40;
    EXPECT_EQ(adjust(9, up), kAnswerInvalid);
    EXPECT_EQ(shared[8], 0x40u);
    EXPECT_EQ(DestroyDevice(device), STATUS_SUCCESS);
}

} // namespace
