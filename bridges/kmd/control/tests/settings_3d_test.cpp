// The 3D settings escape (utility function 0x303D) as a settings utility
// drives it through D3DKMTEscape: each sub-code with the API flags, the
// options it reads and writes under the adapter's driver key, and the sizes
// it needs before it reads or answers.
#include <utility>

#include "memory/gart.h"
#include "settings_fixture.h"
#include "sim/board.h"
#include "sim/command_engine.h"
#include "sim/gart.h"

namespace
{

using Seed = std::pair<const char *, ULONG>;

// Marks an expected size that must equal the outputBytes the case passed in. The check swaps it
// for that number, so VersionShortOutput with 12 bytes expects 12 back and VSyncDirect3DWins with
// 8 expects 8.
constexpr ULONG kUnchanged = 0xFFFFFFFF;
// The word Send fills the output with before the request. Finding it afterwards means the handler
// left that word alone.
constexpr ULONG kEE = 0xEEEEEEEE;
// What a restore stores and what a query answers when the option is missing. Vertical sync,
// multisampling, anisotropy and the depth format use the first value; the two auto-clear options
// and the mipmap level use the second.
constexpr ULONG kDecides = 0x80000000, kBuiltIn = 0x40000000;

// Snapshot reads only the names in these three lists, so a write to an option outside them goes
// unnoticed. An option added to the escape has to be added here too.
const char *const kDirect3DOptions[] = {"QxGDW_ForceVSyncOn",
                                        "QxGDW_DAutoClear",
                                        "QxGDW_ZAutoClear",
                                        "QxGDW_D3D_MultiSampleCount",
                                        "QxGDW_D3D_AnisotropicFilter",
                                        "QxGDW_D3D_MipmapLOD",
                                        "QxGDW_D3D_ForceZDepth"};
const char *const kOpenGLOptions[] = {"QxGDW_OGL_VSYNC", "QxGDW_OGL_MipmapLOD",
                                      "QxGDW_OGL_AnisotropicFilter"};
const char *const kOtherOptions[] = {"QxGDW_DEFAULT_MULTIG_MODE",    "QxGDW_DEFAULT_MULTIG_OUTPUT",
                                     "QxGDW_GPULOAD_Enable",         "QxGDW_GPULOAD_Position",
                                     "QxGDW_GPULOAD_GraphSize",      "QxGDW_SurroundingModes",
                                     "QxGDW_NumberOfSurroundingView"};

// The table fills this by position, so a field inserted in the middle shifts the values of the
// rows that follow the old order.
struct SettingsCase {
    const char *name;
    // Word 0 is the sub-code. Many sub-codes take the API flags in word 1, where 1 is Direct3D, 2
    // is OpenGL, 3 is both and 0 is neither. A set takes its value after them.
    std::vector<ULONG> input;
    // Because 0 stands for the full length, a row cannot ask for an empty input. InputUnderOneWord
    // passes 3 to cut its single word short.
    ULONG inputBytes; // 0: the words' size
    ULONG outputBytes;
    // Written before the first snapshot, so a seeded option is expected to keep its value unless
    // stored names it as well.
    std::vector<Seed> seeded;
    ULONG result;
    ULONG outputSize; // kUnchanged: left as the caller gave it
    // Output words past the end of this list must still hold the fill, so an empty list states
    // that nothing was written at all.
    std::vector<ULONG> output;
    std::vector<Seed> stored; // every option the request may leave changed
};

// Compares the options before and after a request, so that a row fails both when a write is
// missing and when an option it does not name is changed.
class Settings3DTest : public SettingsTest, public testing::WithParamInterface<SettingsCase>
{
  protected:
    // Every option the escape knows, with its value (or missing).
    std::vector<std::pair<std::string, std::pair<bool, ULONG>>> Snapshot() const
    {
        // The entries come out in the fixed order of the three lists whether or not an option
        // exists, which lets two snapshots be compared index by index.
        std::vector<std::pair<std::string, std::pair<bool, ULONG>>> all;
        auto add = [&](const char *name) {
            ULONG value = 0;
            const bool present = SettingsTest::Option(name, &value);
            all.push_back({name, {present, value}});
        };
        for (const char *name : kDirect3DOptions)
            add(name);
        for (const char *name : kOpenGLOptions)
            add(name);
        for (const char *name : kOtherOptions)
            add(name);
        return all;
    }
};

TEST_P(Settings3DTest, AnswersWritesAndSizes)
{
    const SettingsCase &c = GetParam();
    for (const Seed &o : c.seeded)
        SeedOption(o.first, o.second);
    // The expected state is the seeded state with the row's writes laid over it. RestoreDirect3D
    // seeds QxGDW_D3D_MipmapLOD with 3, and its stored list then replaces the 3 with kBuiltIn and
    // marks the six absent Direct3D options as present.
    auto expected = Snapshot();
    // A stored name that matches no snapshot entry is dropped without a failure, so it must be
    // spelled as in the lists above.
    for (const Seed &o : c.stored)
        for (auto &entry : expected)
            if (entry.first == o.first)
                entry.second = {true, o.second};

    // Two words such as {4, 1} are sent as 8 bytes unless the row gives its own length.
    const ULONG inputBytes = c.inputBytes ? c.inputBytes : static_cast<ULONG>(c.input.size() * 4);
    SettingsAnswer answer = Send(QXGM_UTIL_3D_SETTINGS, c.input, inputBytes, c.outputBytes);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.outputSize, c.outputSize == kUnchanged ? c.outputBytes : c.outputSize);
    // Walks the whole output and not just the expected words, so a write past the answer is
    // caught. VersionOnALargerOutput gives 20 bytes: words 0 to 3 are the answer and word 4 must
    // still be the fill.
    for (size_t i = 0; i < answer.output.size(); i++)
        EXPECT_EQ(answer.output[i], i < c.output.size() ? c.output[i] : kEE) << "word " << i;
    const auto after = Snapshot();
    for (size_t i = 0; i < after.size(); i++) {
        SCOPED_TRACE(after[i].first);
        EXPECT_EQ(after[i].second.first, expected[i].second.first);
        // Values count only when the option is present on both sides. A difference in presence has
        // already failed in the check before.
        if (after[i].second.first && expected[i].second.first) {
            EXPECT_EQ(after[i].second.second, expected[i].second.second);
        }
    }
}

// The same seven names as kDirect3DOptions. A Direct3D restore therefore writes the full group,
// including options that were never set, and leaves the OpenGL group untouched.
std::vector<Seed> Direct3DDefaults()
{
    return {{"QxGDW_ForceVSyncOn", kDecides},
            {"QxGDW_DAutoClear", kBuiltIn},
            {"QxGDW_ZAutoClear", kBuiltIn},
            {"QxGDW_D3D_MultiSampleCount", kDecides},
            {"QxGDW_D3D_AnisotropicFilter", kDecides},
            {"QxGDW_D3D_MipmapLOD", kBuiltIn},
            {"QxGDW_D3D_ForceZDepth", kDecides}};
}
std::vector<Seed> OpenGLDefaults()
{
    return {{"QxGDW_OGL_VSYNC", kDecides},
            {"QxGDW_OGL_MipmapLOD", kBuiltIn},
            {"QxGDW_OGL_AnisotropicFilter", kDecides}};
}
// The two APIs get different values so that the answer tells which option was read: flags 3 answer
// 1 from Direct3D, and flags 2 answer 0 from OpenGL.
const std::vector<Seed> kVSyncBoth = {{"QxGDW_ForceVSyncOn", 1}, {"QxGDW_OGL_VSYNC", 0}};
// Enabled with position 3 and size 2, which the query reports as 1 | 0x80 | 0x400. GraphSetOff
// starts from this state and shows that switching off writes only the enable option and keeps the
// other two.
const std::vector<Seed> kGraph = {
    {"QxGDW_GPULOAD_Enable", 1}, {"QxGDW_GPULOAD_Position", 3}, {"QxGDW_GPULOAD_GraphSize", 2}};

// In the table FAIL stands for input that is too short or an unknown sub-code, and UNSUCCESSFUL
// for a request that was understood but refused. Both are 0, so the checks cannot tell them apart;
// the name only tells the reader which is meant.
constexpr ULONG OK = kAnswerSuccess, FAIL = kAnswerInvalid, SMALL = kAnswerTooSmall;
// STATUS_UNSUCCESSFUL and STATUS_INVALID_PARAMETER both come back as 0.
constexpr ULONG UNSUCCESSFUL = kAnswerInvalid;

// Rows follow the sub-code numbers, mostly a query and then its set, as 10 and 11 or 30 and 31.
// With both API flags Direct3D wins. Sets of Direct3D-only options ignore the flags: {15, 0, 0}
// still stores 0, while {25, 0, 16}, which has to pick an API, is refused. A refused query may
// already have written part of its answer: {24, 0} leaves words 0 and 2 filled and word 1
// untouched. Values outside the choices are skipped without an error, so {107, 1, 0x20, 0x80}
// stores only the enable option.
INSTANTIATE_TEST_SUITE_P(
    SubCodes, Settings3DTest,
    testing::Values(
        SettingsCase{"Version", {0}, 0, 16, {}, OK, 16, {0x8003, 1, 1, 3}, {}},
        SettingsCase{"VersionOnALargerOutput", {0}, 0, 20, {}, OK, 16, {0x8003, 1, 1, 3}, {}},
        SettingsCase{"VersionShortOutput", {0}, 0, 12, {}, SMALL, kUnchanged, {}, {}},
        SettingsCase{"InputUnderOneWord", {0}, 3, 16, {}, FAIL, kUnchanged, {}, {}},
        SettingsCase{"MasksOfDirect3D", {1, 1}, 0, 12, {}, OK, 12, {0x95, 0x50C, 0}, {}},
        SettingsCase{"MasksDirect3DWinsOverOpenGL", {1, 3}, 0, 16, {}, OK, 12, {0x95, 0x50C, 0}, {}},
        SettingsCase{"MasksOfOpenGL", {1, 2}, 0, 12, {}, OK, 12, {5, 0x400, 0}, {}},
        SettingsCase{"MasksForNeither", {1, 0}, 0, 12, {}, UNSUCCESSFUL, kUnchanged, {}, {}},
        SettingsCase{"MasksShortInput", {1}, 0, 12, {}, FAIL, kUnchanged, {}, {}},
        SettingsCase{"MasksShortOutput", {1, 1}, 0, 8, {}, SMALL, kUnchanged, {}, {}},
        SettingsCase{
            "RestoreDirect3D", {4, 1}, 0, 0, {{"QxGDW_D3D_MipmapLOD", 3}}, OK, 0, {}, Direct3DDefaults()},
        SettingsCase{"RestoreOpenGLOnly", {4, 2}, 0, 0, {}, OK, 0, {}, OpenGLDefaults()},
        SettingsCase{"RestoreNeither", {4, 0}, 0, 0, {}, OK, 0, {}, {}},
        SettingsCase{"RestoreShortInput", {4}, 0, 0, {}, FAIL, 0, {}, {}},
        SettingsCase{"VSyncDirect3DWins", {10, 3}, 0, 8, kVSyncBoth, OK, kUnchanged, {2, 1}, {}},
        SettingsCase{"VSyncOfOpenGL", {10, 2}, 0, 8, kVSyncBoth, OK, kUnchanged, {2, 0}, {}},
        SettingsCase{"VSyncMissingAnswersTheDefault", {10, 1}, 0, 8, {}, OK, kUnchanged, {2, kDecides}, {}},
        SettingsCase{"VSyncForNeither", {10, 0}, 0, 8, kVSyncBoth, UNSUCCESSFUL, kUnchanged, {}, {}},
        SettingsCase{"VSyncShortOutput", {10, 1}, 0, 4, {}, SMALL, kUnchanged, {}, {}},
        SettingsCase{"VSyncSetOfOpenGL", {11, 2, 1}, 0, 0, {}, OK, 0, {}, {{"QxGDW_OGL_VSYNC", 1}}},
        SettingsCase{"VSyncSetForNeither", {11, 0, 1}, 0, 0, {}, UNSUCCESSFUL, 0, {}, {}},
        SettingsCase{"VSyncSetShortInput", {11, 1}, 0, 0, {}, FAIL, 0, {}, {}},
        SettingsCase{"AutoClear", {14, 1}, 0, 8, {{"QxGDW_DAutoClear", 1}}, OK, kUnchanged, {1, 1}, {}},
        SettingsCase{"AutoClearMissing", {14, 1}, 0, 8, {}, OK, kUnchanged, {1, kBuiltIn}, {}},
        SettingsCase{"AutoClearOfOpenGL", {14, 2}, 0, 8, {}, UNSUCCESSFUL, kUnchanged, {}, {}},
        SettingsCase{"AutoClearSetWithoutFlags", {15, 0, 0}, 0, 0, {}, OK, 0, {}, {{"QxGDW_DAutoClear", 0}}},
        SettingsCase{"DepthClearMissing", {16, 1}, 0, 8, {}, OK, kUnchanged, {1, kBuiltIn}, {}},
        SettingsCase{"DepthClearSet", {17, 2, 1}, 0, 0, {}, OK, 0, {}, {{"QxGDW_ZAutoClear", 1}}},
        SettingsCase{"Direct3DOnlySwitch", {20, 1}, 0, 8, {}, OK, kUnchanged, {6, 1}, {}},
        SettingsCase{"Direct3DOnlySwitchOfOpenGL", {20, 2}, 0, 8, {}, UNSUCCESSFUL, kUnchanged, {6}, {}},
        SettingsCase{"Multisampling",
                     {22, 1},
                     0,
                     12,
                     {{"QxGDW_D3D_MultiSampleCount", 4}},
                     OK,
                     kUnchanged,
                     {6, 4, 0x80000045},
                     {}},
        SettingsCase{"MultisamplingSetWithoutFlags",
                     {23, 0, 4},
                     0,
                     0,
                     {},
                     OK,
                     0,
                     {},
                     {{"QxGDW_D3D_MultiSampleCount", 4}}},
        SettingsCase{"AnisotropyOfOpenGL",
                     {24, 2},
                     0,
                     12,
                     {{"QxGDW_OGL_AnisotropicFilter", 8}},
                     OK,
                     kUnchanged,
                     {6, 8, 0x80007FFF},
                     {}},
        SettingsCase{"AnisotropyForNeitherWritesKindAndChoices",
                     {24, 0},
                     0,
                     12,
                     {},
                     UNSUCCESSFUL,
                     kUnchanged,
                     {6, kEE, 0x80007FFF},
                     {}},
        SettingsCase{"AnisotropySetOfDirect3D",
                     {25, 1, 16},
                     0,
                     0,
                     {},
                     OK,
                     0,
                     {},
                     {{"QxGDW_D3D_AnisotropicFilter", 16}}},
        SettingsCase{"AnisotropySetForNeither", {25, 0, 16}, 0, 0, {}, UNSUCCESSFUL, 0, {}, {}},
        SettingsCase{"MipmapRangeMissing", {30, 1}, 0, 16, {}, OK, kUnchanged, {5, kBuiltIn, 0, 8}, {}},
        SettingsCase{"MipmapRangeOfOpenGL",
                     {30, 2},
                     0,
                     16,
                     {{"QxGDW_OGL_MipmapLOD", 3}},
                     OK,
                     kUnchanged,
                     {5, 3, 0, 8},
                     {}},
        SettingsCase{"MipmapRangeShortOutput", {30, 1}, 0, 12, {}, SMALL, kUnchanged, {}, {}},
        SettingsCase{"MipmapSetOfOpenGL", {31, 2, 5}, 0, 0, {}, OK, 0, {}, {{"QxGDW_OGL_MipmapLOD", 5}}},
        SettingsCase{"DepthFormatMissing", {32, 1}, 0, 12, {}, OK, kUnchanged, {6, kDecides, 0x80000007}, {}},
        SettingsCase{"DepthFormatSet", {33, 0, 2}, 0, 0, {}, OK, 0, {}, {{"QxGDW_D3D_ForceZDepth", 2}}},
        SettingsCase{"DepthFormatSetShortInput", {33, 0}, 0, 0, {}, FAIL, 0, {}, {}},
        SettingsCase{"OneAdapterHasNoDefaultMode",
                     {101},
                     0,
                     8,
                     {{"QxGDW_DEFAULT_MULTIG_MODE", 3}},
                     OK,
                     kUnchanged,
                     {kEE, kEE},
                     {}},
        SettingsCase{"ModeSet", {102, 3}, 0, 0, {}, OK, 0, {}, {{"QxGDW_DEFAULT_MULTIG_MODE", 3}}},
        SettingsCase{"ModeSetZero", {102, 0}, 0, 0, {}, UNSUCCESSFUL, 0, {}, {}},
        SettingsCase{
            "DefaultOutput", {103}, 0, 8, {{"QxGDW_DEFAULT_MULTIG_OUTPUT", 1}}, OK, kUnchanged, {2, 1}, {}},
        SettingsCase{"DefaultOutputMissing", {103}, 0, 8, {}, UNSUCCESSFUL, kUnchanged, {}, {}},
        SettingsCase{"DefaultOutputSet", {104, 1}, 0, 0, {}, OK, 0, {}, {{"QxGDW_DEFAULT_MULTIG_OUTPUT", 1}}},
        SettingsCase{"DefaultOutputSetOfTwoWritesNothing", {104, 2}, 0, 0, {}, OK, 0, {}, {}},
        SettingsCase{"FixedAnswer", {105}, 0, 8, {}, OK, kUnchanged, {0x1451, 0x70}, {}},
        SettingsCase{"GraphMissing", {106, 0}, 0, 4, {}, OK, kUnchanged, {0}, {}},
        SettingsCase{"Graph", {106, 0}, 0, 4, kGraph, OK, kUnchanged, {1 | 0x80 | 0x400}, {}},
        SettingsCase{
            "GraphOutsideTheChoices",
            {106, 0},
            0,
            4,
            {{"QxGDW_GPULOAD_Enable", 1}, {"QxGDW_GPULOAD_Position", 4}, {"QxGDW_GPULOAD_GraphSize", 3}},
            OK,
            kUnchanged,
            {1},
            {}},
        SettingsCase{
            "GraphSet",
            {107, 1, 0x40, 0x20},
            0,
            0,
            {},
            OK,
            0,
            {},
            {{"QxGDW_GPULOAD_Enable", 1}, {"QxGDW_GPULOAD_Position", 1}, {"QxGDW_GPULOAD_GraphSize", 1}}},
        SettingsCase{
            "GraphSetLargestChoices",
            {107, 1, 0x1000, 0x40},
            0,
            0,
            {},
            OK,
            0,
            {},
            {{"QxGDW_GPULOAD_Enable", 1}, {"QxGDW_GPULOAD_Position", 3}, {"QxGDW_GPULOAD_GraphSize", 2}}},
        SettingsCase{
            "GraphSetOff", {107, 0, 0x40, 0x20}, 0, 0, kGraph, OK, 0, {}, {{"QxGDW_GPULOAD_Enable", 0}}},
        SettingsCase{
            "GraphSetOtherChoices", {107, 1, 0x20, 0x80}, 0, 0, {}, OK, 0, {}, {{"QxGDW_GPULOAD_Enable", 1}}},
        SettingsCase{"GraphSetShortInput", {107, 1, 0x40}, 0, 0, {}, FAIL, 0, {}, {}},
        SettingsCase{"BelowTheProfileCodes", {70, 1, 1, 1}, 0, 16, {}, FAIL, kUnchanged, {}, {}},
        SettingsCase{"AboveTheProfileCodes", {83, 1, 1, 1}, 0, 16, {}, FAIL, kUnchanged, {}, {}},
        SettingsCase{"Unknown", {2, 1}, 0, 16, {}, FAIL, kUnchanged, {}, {}},
        SettingsCase{"UnknownAboveTheGraph", {108, 1, 1, 1}, 0, 16, {}, FAIL, kUnchanged, {}, {}}),
    [](const testing::TestParamInfo<SettingsCase> &p) { return std::string(p.param.name); });

using Settings3DFlowTest = SettingsTest;

// What a settings utility sets, it reads back; a failed write is reported
// and leaves the stored value.
TEST_F(Settings3DFlowTest, ASetIsReadBackAndAFailedWriteIsReported)
{
    // The set and the query encode the choices differently. 0x40 and 0x20 are stored as position 1
    // and size 1, and they come back as 0x20 and 0x200.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {107, 1, 0x40, 0x20}, 0).result, kAnswerSuccess);
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {106, 0}, 4).output[0], 1u | 0x20 | 0x200);

    // Stores 6 first, so that the failed write of 2 has an earlier value to leave in place.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {31, 1, 6}, 0).result, kAnswerSuccess);
    // The number counts registry writes from this call on, 1 being the very next. It has to be
    // armed directly before the request that should fail.
    simnt::FailRegistryWrite(1);
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {31, 1, 2}, 0).result, kAnswerInvalid);
    // The second word is the stored level: 6 shows that the failed request changed nothing.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {30, 1}, 16).output, (std::vector<ULONG>{5, 6, 0, 8}));

    // The graph's later writes are still made after a failed one.
    simnt::FailRegistryWrite(1);
    // The write that fails is the one of the enable option, which still holds 1 from the first
    // request. Position and size are written after it and both become 0, read back as 0x10 and
    // 0x100, although the request as a whole reports failure.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {107, 1, 0x10, 0x10}, 0).result, kAnswerInvalid);
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {106, 0}, 4).output[0], 1u | 0x10 | 0x100);
}

// The application-profile sub-codes are the store's, packet and all: the
// first and the last answer from a database with the global record alone.
TEST_F(Settings3DFlowTest, ProfileSubCodesGoToTheStore)
{
    InstallProfileDatabase("data-length 8\n");
    sim::debug::Clear();
    // The 8 is the data-length of the description installed above, so the answer must have come
    // from the database.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {71}, 4).output, std::vector<ULONG>{8});
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {76}, 4).output, std::vector<ULONG>{0});
    // Asks for 2560 bytes and gets the same size back.
    const SettingsAnswer names = Send(QXGM_UTIL_3D_SETTINGS, {82, 1, 0}, 2560);
    EXPECT_EQ(names.result, kAnswerSuccess);
    EXPECT_EQ(names.outputSize, 2560u);
    EXPECT_EQ(names.output[0] & 0xFFFF, 0u); // the global record has no name
    EXPECT_EQ(HandlersRun(), std::vector<std::string>{});
}

// Two adapters linked as one chain, opened from the lead's display.
class LinkedSettingsTest : public SettingsTest
{
  protected:
    // Calls BoardTest::SetUp by name instead of the nearest base, because this test boots its own
    // pair of boards. The driver must be loaded before the boot, and the adapter handle can be
    // opened only once the lead has its display.
    void SetUp() override
    {
        BoardTest::SetUp();
        simd3dkmt::Reset();
        Load();
        // Fills index_ with the lead's index. The partner is taken to be the one after it, which
        // Partner and PartnerOption rely on.
        ASSERT_EQ(simdxgk::BootBoard(2, &index_), STATUS_SUCCESS);
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        // Send passes this handle with its packets, so the requests of these tests go to the lead.
        adapter_ = open.hAdapter;
    }
    QxgmAdapter *Partner() const { return Context(index_ + 1); }
    bool PartnerOption(const std::string &name, ULONG *value) const
    {
        // Option reads the lead's key only; the partner has a driver key of its own, one index
        // further.
        return sim::reg::ReadDword(simdxgk::DriverKeyPath(index_ + 1), name, value);
    }
};

// The answer of the availability query for a linked pair: offered before
// Windows 7 (0x11), with the surround bit when the lead drives two displays
// and its partner at least one.
TEST_F(LinkedSettingsTest, LinkedPairIsAvailableWithSurroundByTheDisplaysDriven)
{
    // The answers below hold only for a real chain of two, so the test stops here if the boot did
    // not link the boards.
    ASSERT_EQ(Adapter()->LinksInChain, 2u);
    struct Case {
        ULONG os, leadDevices, partnerDevices, answer;
    };
    // The device fields are bit masks. Lead 0x3 has two bits set and partner 0x1 has one, giving
    // 0x11 | 0x400 = 0x411. Lead 0x7 has three bits and loses the surround bit, so the lead must
    // drive exactly two displays. Lead 0x5 with partner 0x6 shows that the position of the bits
    // does not matter and that the partner may drive more than one. System version 0x601 answers 2
    // despite fitting displays.
    const Case cases[] = {
        {0x601, 0x3, 0x1, 2},    {0x600, 0x3, 0x1, 0x411}, {0x600, 0x1, 0x1, 0x11},
        {0x600, 0x7, 0x1, 0x11}, {0x600, 0x3, 0x0, 0x11},  {0x600, 0x5, 0x6, 0x411},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.os << " " << c.leadDevices << " " << c.partnerDevices);
        // Set directly in the driver's own context; the next request reads these values without a
        // restart.
        Adapter()->OsVersion = c.os;
        Adapter()->Display.DisplayDevices = c.leadDevices;
        Partner()->Display.DisplayDevices = c.partnerDevices;
        SettingsAnswer answer = Send(QXGM_UTIL_3D_SETTINGS, {100}, 4);
        EXPECT_EQ(answer.result, kAnswerSuccess);
        EXPECT_EQ(answer.output, std::vector<ULONG>{c.answer});
    }
    // Linked adapters are offered whatever the utility option says; the
    // option is kept for the adapter.
    SeedOption("QxGDW_MultiG_Enable_In_Utility", 0);
    // Expects 0x411 because the last case of the loop left version 0x600 and displays 0x5 and 0x6
    // in place. Reordering the cases can change this answer.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {100}, 4).output, std::vector<ULONG>{0x411});
    EXPECT_EQ(QxgmControl(Adapter())->MultiGpuInUtility, 0u);
}

TEST_F(LinkedSettingsTest, DefaultModeCarriesTheSurroundBitWithMoreThanTwoViews)
{
    // With no stored mode the first word is still answered as 16 and the second keeps the fill,
    // since there is no mode to report.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {101}, 8).output, (std::vector<ULONG>{16, kEE})) << "missing";
    SeedOption("QxGDW_DEFAULT_MULTIG_MODE", 5);
    struct Case {
        ULONG enabled, views, answer;
    };
    // The surround bit needs both conditions: three views while disabled, or two views while
    // enabled, answer the plain 5. Enabled with three views answers 5 | 0x400 = 0x405.
    for (const Case &c : {Case{0, 3, 5}, Case{1, 2, 5}, Case{1, 3, 0x405}}) {
        SCOPED_TRACE(testing::Message() << c.enabled << " " << c.views);
        Adapter()->Display.Modes.surroundEnabled = c.enabled;
        Adapter()->Display.Modes.surroundViews = c.views;
        SettingsAnswer answer = Send(QXGM_UTIL_3D_SETTINGS, {101}, 8);
        EXPECT_EQ(answer.result, kAnswerSuccess);
        EXPECT_EQ(answer.output, (std::vector<ULONG>{16, c.answer}));
    }
    // The answer is two words, so room for one is refused.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {101}, 4).result, kAnswerTooSmall);
}

// The toggle turns surround on over three views on both adapters of the
// pair and, once three views are shown, off again; a failed write stops it
// where it failed.
TEST_F(LinkedSettingsTest, SurroundToggleTwice)
{
    // Reads the two surround options of the lead or the partner as {modes, views}. Both start at
    // 0xFF, which is none of the values expected below, so an option that was not read cannot pass
    // for a stored one.
    auto stored = [&](bool partner) {
        ULONG modes = 0xFF, views = 0xFF;
        partner ? PartnerOption("QxGDW_SurroundingModes", &modes) : Option("QxGDW_SurroundingModes", &modes);
        partner ? PartnerOption("QxGDW_NumberOfSurroundingView", &views)
                : Option("QxGDW_NumberOfSurroundingView", &views);
        return std::vector<ULONG>{modes, views};
    };
    // 0x400 is the bit the mode and availability queries use for surround. Sent to the mode set it
    // asks for a toggle and is not stored as the default mode.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {102, 0x400}, 0).result, kAnswerSuccess);
    EXPECT_EQ(stored(false), (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(stored(true), (std::vector<ULONG>{1, 3}));
    ULONG mode;
    EXPECT_FALSE(Option("QxGDW_DEFAULT_MULTIG_MODE", &mode)) << "the toggle is no mode";

    // The next start shows the three views.
    Adapter()->Display.Modes.surroundEnabled = 1;
    // The direction of the toggle follows the modes in the lead's context. With surround enabled
    // over three views, the same request that stored {1, 3} now stores {0, 1}.
    Adapter()->Display.Modes.surroundViews = 3;
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {102, 0x400}, 0).result, kAnswerSuccess);
    EXPECT_EQ(stored(false), (std::vector<ULONG>{0, 1}));
    EXPECT_EQ(stored(true), (std::vector<ULONG>{0, 1}));

    // Turning it on again, the partner's first write fails: the lead has
    // both values, the partner neither.
    Adapter()->Display.Modes.surroundEnabled = 0;
    // The request writes the lead's two options first and then the partner's two, so the third
    // write is the partner's first. The lead ends at {1, 3}, and the partner keeps {0, 1} from the
    // toggle before because its last write is not tried either.
    simnt::FailRegistryWrite(3);
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {102, 0x400}, 0).result, kAnswerInvalid);
    EXPECT_EQ(stored(false), (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(stored(true), (std::vector<ULONG>{0, 1}));
}

// Two adapters of one board kind, not linked: offered only while the
// utility option allows it, the peer copy between them works, neither
// steps its voltage in mode 4 and both are the same chip.
struct UnlinkedCase {
    const char *name;
    bool seedOption;
    // Used only when seedOption is set; otherwise the option stays missing and the driver is
    // expected to take 1.
    ULONG option;
    ULONG peerWorks;
    // Given to the second adapter only, which shows that one unsuitable member is enough to
    // withdraw the offer.
    UCHAR voltageKind;
    // 1 matches the first board and 2 makes the pair unequal.
    UCHAR secondRevision;
    // 0x11 when the pair is offered, 2 when it is not. Both come with a success result.
    ULONG answer;
};

class UnlinkedSettingsTest : public SettingsTest, public testing::WithParamInterface<UnlinkedCase>
{
  protected:
    // Order matters: the first adapter is started before the second board's tables are installed,
    // because they are laid out from values its start has filled in. The second is started last,
    // when its tables are in place.
    void SetUp() override
    {
        BoardTest::SetUp();
        simd3dkmt::Reset();
        Load();
        index_ = AddBoard(Family13Board());
        BoardSetup second = Family13Board();
        second.revision = GetParam().secondRevision;
        const int b = AddBoard(second);
        // The operating system links every adapter; these are chains of one.
        ASSERT_EQ(simdxgk::LinkAdapter(index_), STATUS_SUCCESS);
        ASSERT_EQ(simdxgk::LinkAdapter(b), STATUS_SUCCESS);
        ASSERT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        // The second board gets its table at the first one's offset and with the same video memory
        // size. The entry count is the first one's plus the peer table, whose byte size is divided
        // by 4 to count entries.
        const QxgmMemoryLayout &layout = Adapter()->Hw.Layout;
        simhw::InstallGart(*simdxgk::Hardware(b), {simhw::GartFormat::B, layout.GartTableOffset,
                                                   Adapter()->Gart.gartEntries + layout.PeerTableSize / 4,
                                                   Adapter()->Hw.VideoMemorySize});
        ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
        // Lets the second board's command engine finish the work of its start before a request is
        // sent.
        ASSERT_TRUE(simhw::CommandEngine::Of(*simdxgk::Hardware(b))->RunUntilIdle());
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        adapter_ = open.hAdapter;
    }
};

TEST_P(UnlinkedSettingsTest, AvailabilityOfAnUnlinkedPair)
{
    const UnlinkedCase &c = GetParam();
    QxgmAdapter *second = Context(index_ + 1);
    // The pair must be two chains of one that still follow each other in the adapter list;
    // otherwise the test would exercise the linked path.
    ASSERT_EQ(Adapter()->LinksInChain, 1u);
    ASSERT_EQ(Adapter()->ChainNext, second);
    // The linked test shows that 0x601 answers 2 whatever else holds, so an older version is
    // needed for the other conditions to show.
    Adapter()->OsVersion = 0x600;
    // Overrides what the start left in both contexts, so that the row alone decides whether the
    // peer copy counts as working.
    Adapter()->PeerCopyWorks = c.peerWorks;
    second->PeerCopyWorks = c.peerWorks;
    second->Power.Voltage.Kind = c.voltageKind;
    if (c.seedOption)
        SeedOption("QxGDW_MultiG_Enable_In_Utility", c.option);
    SettingsAnswer answer = Send(QXGM_UTIL_3D_SETTINGS, {100}, 4);
    EXPECT_EQ(answer.result, kAnswerSuccess);
    EXPECT_EQ(answer.output, std::vector<ULONG>{c.answer});
    // The option is kept as stored: a seeded 7 stays 7 and is not reduced to 1. It is also kept
    // when the answer is 2.
    EXPECT_EQ(QxgmControl(Adapter())->MultiGpuInUtility, c.seedOption ? c.option : 1u);
    // No member without the lead role: the pair has no partner to toggle.
    EXPECT_EQ(Send(QXGM_UTIL_3D_SETTINGS, {102, 0x400}, 0).result, kAnswerInvalid);
}

// The first row meets all the conditions, and the others change one thing against it. Option 7
// still allows the pair, so any of the values other than 0 tried here does. Voltage kind 3 leaves
// the offer standing where 4 withdraws it.
INSTANTIATE_TEST_SUITE_P(Pairs, UnlinkedSettingsTest,
                         testing::Values(UnlinkedCase{"Offered", false, 0, 1, 0, 1, 0x11},
                                         UnlinkedCase{"OfferedByTheOption", true, 7, 1, 0, 1, 0x11},
                                         UnlinkedCase{"OptionOff", true, 0, 1, 0, 1, 2},
                                         UnlinkedCase{"NoPeerCopy", false, 0, 0, 0, 1, 2},
                                         UnlinkedCase{"VoltageSteppedOneLevelAtATime", false, 0, 1, 4, 1, 2},
                                         UnlinkedCase{"OtherVoltageKind", false, 0, 1, 3, 1, 0x11},
                                         UnlinkedCase{"OtherRevision", false, 0, 1, 0, 2, 2}),
                         [](const testing::TestParamInfo<UnlinkedCase> &p) {
                             // Becomes part of the test's name, so GoogleTest needs it to be
                             // unique within the table and made of letters, digits or underscores.
                             return std::string(p.param.name);
                         });

} // namespace
