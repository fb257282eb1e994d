// The cofunctional modality enumeration through the simulated graphics
// kernel: the scaling a path is offered for what is pinned, rotation with
// an 8-bit source, the source and target mode sets built from the source
// list (one source mode per size and format, the NTSC mode), and pivots
// that leave their own side untouched.
#include <set>

#include "vidpn_fixture.h"

namespace display_test
{
namespace
{

// A width of 0 leaves the mode out of the VidPN. The test looks at the width alone, so a case must
// give both numbers or neither.
struct Size {
    ULONG width = 0, height = 0;
};

// The support value is the whole bit field of the path: 0x1 identity, 0x2 centred, 0x4 stretched,
// 0x8 aspect ratio. So 0xE is everything but identity, and 0x5 is identity with stretched.
struct ScalingCase {
    const char *name;
    ULONG os;
    ULONG device;
    Size source; // pinned when non-zero
    Size target; // pinned when non-zero
    bool cloneRotation;
    UINT support;
};

// An empty class of its own is what lets gtest tie this parameter type to the VidPN fixture; the
// same holds for the other parameterised classes here.
class CofuncScalingTest : public VidPnTest, public ::testing::WithParamInterface<ScalingCase>
{
};

TEST_P(CofuncScalingTest, ThePinnedModesDecideTheScaling)
{
    const ScalingCase &c = GetParam();
    StartBoard(kCrt | kLcd, c.os);
    // Set between the start and the enumeration, so the board starts the same way in all cases and
    // just the enumeration sees the difference.
    if (c.cloneRotation)
        adapter_->Hw.AdapterFlags |= QXGM_AF_CLONEVIEW_ROTATION;
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, c.device}});
    if (c.source.width)
        simdxgk::AddVidPnSourceMode(v, 0, c.source.width, c.source.height);
    if (c.target.width)
        simdxgk::AddVidPnTargetMode(v, Target(c.device), {c.target.width, c.target.height});
    ASSERT_EQ(Cofunc(v), STATUS_SUCCESS);
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
    // Stops the test here if the path is gone, since the next line indexes it.
    ASSERT_EQ(view.paths.size(), 1u);
    EXPECT_EQ(view.paths[0].ContentTransformation.ScalingSupport, c.support);
}

// The panel's largest mode is its native 1366 x 768.
INSTANTIATE_TEST_SUITE_P(
    Cases, CofuncScalingTest,
    ::testing::Values(
        ScalingCase{"PanelSameSizes", 0x601, kLcd, {1280, 720}, {1280, 720}, false, 0x1},
        ScalingCase{"PanelSmallerSource", 0x601, kLcd, {1024, 768}, {1366, 768}, false, 0xE},
        ScalingCase{"PanelSmallerSourceNoTarget", 0x601, kLcd, {800, 600}, {}, false, 0xE},
        ScalingCase{"PanelWideSourceCentredOnly", 0x601, kLcd, {1920, 1080}, {2560, 1600}, false, 0x2},
        ScalingCase{"PanelSourceAboveTarget", 0x601, kLcd, {1920, 1080}, {1366, 768}, false, 0x1},
        ScalingCase{"PanelOnlyTargetPinned", 0x601, kLcd, {}, {1366, 768}, false, 0x0},
        ScalingCase{"PanelOnlyTargetPinnedCloneRotation", 0x601, kLcd, {}, {1366, 768}, true, 0x4},
        ScalingCase{"PanelNothingPinned", 0x601, kLcd, {}, {}, false, 0x1},
        ScalingCase{"CrtIdentity", 0x601, kCrt, {800, 600}, {1024, 768}, false, 0x1},
        ScalingCase{"CrtCloneRotation", 0x601, kCrt, {800, 600}, {1024, 768}, true, 0x5},
        ScalingCase{"VistaPanelIdentityOnly", 0x600, kLcd, {1024, 768}, {1366, 768}, false, 0x1}),
    [](const auto &row) { return std::string(row.param.name); });

// Support is a bit field again: 0x1 identity, 0x2 for 90, 0x4 for 180 and 0x8 for 270 degrees.
struct RotationCase {
    const char *name;
    UINT format;
    UINT support;
};

class CofuncRotationTest : public VidPnTest, public ::testing::WithParamInterface<RotationCase>
{
};

TEST_P(CofuncRotationTest, AnEightBitSourceIsNotRotated)
{
    const RotationCase &c = GetParam();
    // All three rotations are switched on for both cases, so a result of 0x1 for the 8-bit format
    // can't come from a missing option. The 32-bit row proves it by reaching 0xF = 1 + 2 + 4 + 8.
    StartBoard(kCrt, 0x601,
               {{u"SupportRotation_90", 1}, {u"SupportRotation_180", 1}, {u"SupportRotation_270", 1}});
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, kCrt}});
    simdxgk::AddVidPnSourceMode(v, 0, 1024, 768, c.format);
    ASSERT_EQ(Cofunc(v), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::ReadVidPn(v).paths[0].ContentTransformation.RotationSupport, c.support);
}

INSTANTIATE_TEST_SUITE_P(Formats, CofuncRotationTest,
                         ::testing::Values(RotationCase{"P8", D3DDDIFMT_P8, 0x1},
                                           RotationCase{"A8R8G8B8", D3DDDIFMT_A8R8G8B8, 0xF}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(VidPnTest, OnlyTheTwoSeventyOptionOffersNinetyDegrees)
{
    // The 270 option is on and the 180 one has a value other than 1. The result 0x3 is 0x1 + 0x2;
    // an accepted 180 option would have added 0x4.
    StartBoard(kCrt, 0x601, {{u"SupportRotation_270", 1}, {u"SupportRotation_180", 2}});
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, kCrt}});
    ASSERT_EQ(Cofunc(v), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::ReadVidPn(v).paths[0].ContentTransformation.RotationSupport, 0x3u)
        << "identity and 90 degrees; a value of 2 is not an option";
}

TEST_F(VidPnTest, NothingPinnedOffersEverySizeOncePerFormatAndTheNtscMode)
{
    StartBoard(kCrt);
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, kCrt}});
    ASSERT_EQ(Cofunc(v), STATUS_SUCCESS);
    // The expected counts are worked out from the driver's own list rather than written as
    // numbers, so they follow the list when it changes.
    const QxgmModeList &list = adapter_->Display.Modes.sources[0];
    ASSERT_GT(list.count, 0u);
    std::set<std::pair<ULONG, ULONG>> sizes;
    size_t expectedSourceModes = 0;
    // The insert reports true for the first entry of a size only. With 1024 x 768 listed at two
    // refresh rates and three format bits set, the size adds 3 source modes, not 6. The formats
    // are taken from that first entry.
    for (ULONG i = 0; i < list.count; i++)
        if (sizes.insert({list.entries[i].width, list.entries[i].height}).second)
            expectedSourceModes += __builtin_popcount(list.entries[i].formatMask);
    // Without a repeated size the count above would be the same with or without the merging, and
    // the test would show nothing about it.
    ASSERT_LT(sizes.size(), list.count) << "the list has sizes at several refresh rates";

    const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
    ASSERT_EQ(view.sources.count(0), 1u);
    EXPECT_EQ(view.sources.at(0).modes.size(), expectedSourceModes);
    // With nothing pinned on entry, the enumeration fills the set but leaves the choice of a mode
    // open.
    EXPECT_FALSE(view.sources.at(0).pinned);

    const auto &targets = view.targets.at(Target(kCrt)).modes;
    size_t signals = 0;
    // Target modes are not merged by size: each list entry gives one for each bit of its scan
    // mask, so one size at two rates counts twice. The extra one in the check below is the NTSC
    // mode.
    for (ULONG i = 0; i < list.count; i++)
        signals += __builtin_popcount(list.entries[i].scanMask);
    ASSERT_EQ(targets.size(), signals + 1);
    // Relies on the NTSC mode being added last. Its rate is 60000 / 1001, about 59.94 Hz.
    const D3DKMDT_VIDEO_SIGNAL_INFO &ntsc = targets.back().VideoSignalInfo;
    EXPECT_EQ(ntsc.ActiveSize.cx, 720u);
    EXPECT_EQ(ntsc.ActiveSize.cy, 525u);
    EXPECT_EQ(ntsc.VSyncFreq.Numerator, 60000u);
    EXPECT_EQ(ntsc.VSyncFreq.Denominator, 1001u);
    EXPECT_EQ(ntsc.ScanLineOrdering, D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST);
    // The first target mode comes from the first list entry. The list keeps hundredths of a hertz,
    // so 6000 becomes 60000 / 1000, which is 60 Hz.
    const D3DKMDT_VIDEO_SIGNAL_INFO &first = targets.front().VideoSignalInfo;
    EXPECT_EQ(first.ActiveSize.cx, list.entries[0].width);
    EXPECT_EQ(first.VSyncFreq.Numerator, list.entries[0].refreshRate * 10);
    EXPECT_EQ(first.VSyncFreq.Denominator, 1000u);
    EXPECT_GT(first.HSyncFreq.Numerator, 0u) << "the GTF timing gives the horizontal sync";
    EXPECT_GT(first.PixelRate, 0u);
}

TEST_F(VidPnTest, APinnedTargetKeepsTheSourceModesOfItsSizeAndRefresh)
{
    StartBoard(kCrt);
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, kCrt}});
    // The pinned mode is 1024 x 768 at 60 / 1 Hz; the source side stays open, so the enumeration
    // has to build it.
    simdxgk::AddVidPnTargetMode(v, Target(kCrt), {1024, 768, 60, 1});
    ASSERT_EQ(Cofunc(v), STATUS_SUCCESS);
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
    const auto &modes = view.sources.at(0).modes;
    // An empty set would let the loop below pass without checking a single mode.
    ASSERT_FALSE(modes.empty());
    for (const auto &m : modes) {
        EXPECT_EQ(m.Format.Graphics.PrimSurfSize.cx, 1024u);
        EXPECT_EQ(m.Format.Graphics.PrimSurfSize.cy, 768u);
        ULONG bit = 0;
        const ULONG bits = QxgmPixelFormatBits(m.Format.Graphics.PixelFormat, &bit);
        // The stride is in bytes with no padding: 1024 pixels at 32 bits give 4096, at 8 bits
        // 1024.
        EXPECT_EQ(m.Format.Graphics.Stride, 1024u * bits / 8);
    }
}

TEST_F(VidPnTest, APinnedSourceLimitsTheTargetModesToItsSize)
{
    StartBoard(kCrt);
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, kCrt}});
    simdxgk::AddVidPnSourceMode(v, 0, 800, 600);
    ASSERT_EQ(Cofunc(v), STATUS_SUCCESS);
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
    const auto &targets = view.targets.at(Target(kCrt)).modes;
    ASSERT_FALSE(targets.empty());
    // The NTSC mode of the open enumeration must be absent here as well, because its 720 x 525
    // would fail the size checks.
    for (const auto &t : targets) {
        EXPECT_EQ(t.VideoSignalInfo.ActiveSize.cx, 800u);
        EXPECT_EQ(t.VideoSignalInfo.ActiveSize.cy, 600u);
        EXPECT_EQ(t.Preference, D3DKMDT_MP_NOTPREFERRED);
    }
}

// Each flag tells whether that side's mode set is expected to be replaced; the pivot's own side is
// false, and without a pivot both are true.
struct PivotCase {
    const char *name;
    D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE type;
    bool sourceRebuilt, targetRebuilt;
};

class CofuncPivotTest : public VidPnTest, public ::testing::WithParamInterface<PivotCase>
{
};

TEST_P(CofuncPivotTest, ThePivotsOwnSetIsLeftAlone)
{
    const PivotCase &c = GetParam();
    StartBoard(kCrt);
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, kCrt}});
    // One unpinned mode in each set: a rebuild replaces it with the lists'.
    simdxgk::AddVidPnSourceMode(v, 0, 640, 480, D3DDDIFMT_A8R8G8B8, false);
    simdxgk::AddVidPnTargetMode(v, Target(kCrt), {640, 480}, false);
    ASSERT_EQ(Cofunc(v, c.type, 0, Target(kCrt)), STATUS_SUCCESS);
    const simdxgk::VidPnView view = simdxgk::ReadVidPn(v);
    // Each set went in with exactly one mode, so more than one means it was rebuilt and one means
    // it was left as it was.
    EXPECT_EQ(view.sources.at(0).modes.size() > 1, c.sourceRebuilt);
    EXPECT_EQ(view.targets.at(Target(kCrt)).modes.size() > 1, c.targetRebuilt);
}

INSTANTIATE_TEST_SUITE_P(Pivots, CofuncPivotTest,
                         ::testing::Values(PivotCase{"Source", D3DKMDT_EPT_VIDPNSOURCE, false, true},
                                           PivotCase{"Target", D3DKMDT_EPT_VIDPNTARGET, true, false},
                                           PivotCase{"None", D3DKMDT_EPT_NOPIVOT, true, true}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(VidPnTest, TheEnumerationRefusesWhatItCannotWalk)
{
    StartBoard(kCrt | kLcd | kHdmi1);
    // Each refusal has its own status. The fixture's teardown then checks that the refused calls
    // gave back the acquisitions they had taken.
    EXPECT_EQ(Cofunc(OpenVidPn({{0, kCrt}, {0, kLcd}, {1, kHdmi1}})), STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY);
    EXPECT_EQ(Cofunc(OpenVidPn({})), STATUS_GRAPHICS_VIDPN_TOPOLOGY_NOT_SUPPORTED) << "no device: no source list";
    // The topology is a valid single path, which leaves the pivot value as the reason for the
    // refusal: 6 is one past D3DKMDT_EPT_NOPIVOT, the last of the enumeration.
    EXPECT_EQ(Cofunc(OpenVidPn({{0, kCrt}}), static_cast<D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE>(6)),
              STATUS_INVALID_PARAMETER);
}

TEST_F(VidPnTest, AZeroDenominatorPinnedTargetMatchesNoRefresh)
{
    StartBoard(kCrt);
    const D3DKMDT_HVIDPN v = OpenVidPn({{0, kCrt}});
    // The refresh is 60 / 0. The call must still succeed and leave a source mode set that exists
    // but is empty; a missing set would make the lookup below throw.
    simdxgk::AddVidPnTargetMode(v, Target(kCrt), {1024, 768, 60, 0});
    ASSERT_EQ(Cofunc(v), STATUS_SUCCESS);
    EXPECT_TRUE(simdxgk::ReadVidPn(v).sources.at(0).modes.empty()) << "no list mode has refresh 0";
}

} // namespace
} // namespace display_test
