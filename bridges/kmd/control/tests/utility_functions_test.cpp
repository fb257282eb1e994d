// The small utility functions through D3DKMTEscape: the support query, and
// the gamma, calibration and TV-encoder transports and what they hand to
// the private I/O control dispatcher.
#include "control_fixture.h"
#include "sim/registry_hive.h"

namespace
{

constexpr ULONG OK = 0x40000001;
constexpr ULONG FAILED = QXGM_UTIL_RESULT_BIT;

class UtilityFunctionTest : public ControlTest
{
  protected:
    ULONG Supported(ULONG code) const
    {
        return Util(QXGM_UTIL_QUERY_FUNCTION, {code}, 4).packet.FunctionCode;
    }
    void Handshake(ULONG version) const { Util(QXGM_UTIL_VERSION, {1, version, 0}, 0); }
    void Seed(const char *name, ULONG value) const
    {
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), name, value);
    }
};

TEST_F(UtilityFunctionTest, CommandsAfterAVistaHandshakeAreNotForWindows7)
{
    Adapter()->OsVersion = 0x601;
    Handshake(0x60000);
    EXPECT_EQ(Supported(QXGM_UTIL_COMMAND), FAILED);
    Handshake(0x60001);
    EXPECT_EQ(Supported(QXGM_UTIL_COMMAND), OK);
    Adapter()->OsVersion = 0x600;
    Handshake(0x60000);
    EXPECT_EQ(Supported(QXGM_UTIL_COMMAND), OK);
}

// The client's announced interface: only {1, 0x60001} is the Windows 7
// one; another operation changes nothing; a short input is refused.
TEST_F(UtilityFunctionTest, TheHandshakeRecordsTheClientsInterface)
{
    const struct {
        std::vector<ULONG> input;
        ULONG result, version;
    } rows[] = {
        {{1, 0x60001, 7}, OK, 0x601}, {{1, 0x70000, 7}, OK, 0x600},      {{1, 0x60001, 7}, OK, 0x601},
        {{2, 0x60000, 7}, OK, 0x601}, {{1, 0x60000}, 0x40000000, 0x601}, {{1, 0x60000, 0}, OK, 0x600},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.input[0] << ", 0x" << std::hex << row.input[1] << ", "
                                        << row.input.size() << " dwords");
        EXPECT_EQ(Util(QXGM_UTIL_VERSION, row.input, 0).packet.FunctionCode, row.result);
        EXPECT_EQ(QxgmControl(Adapter())->ClientInterfaceVersion, row.version);
    }
}

TEST_F(UtilityFunctionTest, SupportOfTheOtherFunctions)
{
    Adapter()->OsVersion = 0x600;
    EXPECT_EQ(Supported(QXGM_UTIL_VERSION), OK);
    EXPECT_EQ(Supported(QXGM_UTIL_3D_SETTINGS), OK);
    EXPECT_EQ(Supported(QXGM_UTIL_DIGITAL_LINK), FAILED);
    EXPECT_EQ(Supported(0x1234), FAILED);

    EXPECT_EQ(Supported(QXGM_UTIL_CALIBRATION), FAILED);
    Seed("bSupportCRTCalibration", 1);
    EXPECT_EQ(Supported(QXGM_UTIL_CALIBRATION), OK);

    // Stereo: unless the setting says otherwise, and never on Windows 7.
    EXPECT_EQ(Supported(QXGM_UTIL_STEREO), OK);
    Seed("QxGDW_StereoSupport", 0);
    EXPECT_EQ(Supported(QXGM_UTIL_STEREO), FAILED);
    Seed("QxGDW_StereoSupport", 1);
    EXPECT_EQ(Supported(QXGM_UTIL_STEREO), OK);
    Adapter()->OsVersion = 0x601;
    EXPECT_EQ(Supported(QXGM_UTIL_STEREO), FAILED);

    // The video colour functions wait for the video engine.
    for (ULONG code : {QXGM_UTIL_OVERLAY_COLOUR, QXGM_UTIL_TINTORA}) {
        Adapter()->Hw.VideoEngineBusy = 0;
        EXPECT_EQ(Supported(code), OK);
        Adapter()->Hw.VideoEngineBusy = 1;
        EXPECT_EQ(Supported(code), FAILED);
    }
}

TEST_F(UtilityFunctionTest, TheFirstGammaQueryLoadsTheGammaOnce)
{
    const uint64_t runs = DispatcherRuns();
    EXPECT_EQ(Supported(QXGM_UTIL_GAMMA), OK);
    EXPECT_EQ(DispatcherRuns(), runs + 1);
    EXPECT_EQ(Supported(QXGM_UTIL_GAMMA), OK);
    EXPECT_EQ(DispatcherRuns(), runs + 1);
}

struct GammaCase {
    const char *name;
    bool variantB;
    std::vector<ULONG> input;
    ULONG outputBytes;
    ULONG result;
    bool dispatched;
    bool copiedToOutput;
    ULONG answer = 0; // the gamma request's first output word then
};

class GammaTable : public ControlTest, public ::testing::WithParamInterface<GammaCase>
{
};

TEST_P(GammaTable, SubOperations)
{
    const GammaCase &c = GetParam();
    if (c.variantB)
        Adapter()->Hw.AdapterFlags |= QXGM_AF_GAMMA_PER_DEVICE;
    else
        Adapter()->Hw.AdapterFlags &= ~QXGM_AF_GAMMA_PER_DEVICE;
    const uint64_t runs = DispatcherRuns();
    std::vector<ULONG> init(c.outputBytes / 4 + 1, 0xEEEEEEEE);
    UtilAnswer answer = Util(QXGM_UTIL_GAMMA, c.input, c.outputBytes, 0, 0, init);
    EXPECT_EQ(answer.packet.FunctionCode, c.result);
    EXPECT_EQ(DispatcherRuns(), runs + (c.dispatched ? 1 : 0));
    if (c.copiedToOutput) {
        EXPECT_EQ(answer.output[0], c.answer);
    } else if (c.outputBytes) {
        EXPECT_EQ(answer.output[0], 0xEEEEEEEEu);
    }
}

const GammaCase kGammaCases[] = {
    {"NineOnlyInVariantB", false, {9, 0, 0, 0}, 16, FAILED, false, false},
    {"NineInVariantB", true, {9, 0, 0, 0}, 16, OK, true, true, 0}, // no display shown
    {"TenInVariantB", true, {10, 0, 0, 0}, 16, FAILED, false, false},
    {"LoadWithoutItsFlagDoesNothing", false, {1, 0, 0, 0}, 16, OK, false, false},
    {"LoadInPlace", false, {1, 0, 0, 1}, 16, OK, true, false},
    {"FiveIsVariantBs", false, {5, 0, 0, 0}, 16, FAILED, false, false},
    {"SixInPlaceInVariantB", true, {6, 0, 0, 0}, 2076, OK, true, false},
    {"OutputSmallerThanInput", false, {2, 0, 0, 0}, 12, FAILED, false, false},
    {"CopiedIntoTheOutput", false, {2, 0, 0, 0}, 16, OK, true, true, 1}, // one IGA
};

INSTANTIATE_TEST_SUITE_P(Gamma, GammaTable, ::testing::ValuesIn(kGammaCases),
                         [](const ::testing::TestParamInfo<GammaCase> &param) { return param.param.name; });

TEST_F(UtilityFunctionTest, CalibrationPassesItsOwnSubOperations)
{
    for (ULONG operation : {0u, 1u, 2u, 3u, 9u, 10u, 13u, 14u}) {
        SCOPED_TRACE(operation);
        const bool passes = operation == 1 || operation == 2 || (operation >= 10 && operation <= 13);
        const uint64_t runs = DispatcherRuns();
        EXPECT_EQ(Util(QXGM_UTIL_CALIBRATION, {operation, 0}, 8).packet.FunctionCode, passes ? OK : FAILED);
        EXPECT_EQ(DispatcherRuns(), runs + (passes ? 1 : 0));
    }
}

TEST_F(UtilityFunctionTest, TvEncoderWritesOnlyItsOwnRegisters)
{
    struct Row {
        std::vector<ULONG> input;
        bool dispatched;
    };
    const Row rows[] = {
        {{0, 0x10, 1}, true}, {{0, 0xFF, 1}, true}, {{0, 0x100, 1}, false}, {{0, 0xFFFFFFFF, 1}, false},
        {{0, 0x10}, false},   {{1, 3}, true},       {{1}, false},           {{2, 3, 1}, true},
        {{2, 3}, false},      {{3, 0, 0}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.input[0] << " with " << row.input.size() << " dwords");
        const uint64_t runs = DispatcherRuns();
        EXPECT_EQ(Util(QXGM_UTIL_TV_ENCODER, row.input, 4).packet.FunctionCode, row.dispatched ? OK : FAILED);
        EXPECT_EQ(DispatcherRuns(), runs + (row.dispatched ? 1 : 0));
    }
}

} // namespace
