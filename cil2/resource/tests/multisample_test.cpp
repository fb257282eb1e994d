// The multisample decision at creation, as a table of device settings and
// descriptions.
#include "resource_fixture.h"

namespace
{

struct MsaaCase {
    const char *name;
    uint32_t setting;
    uint32_t client, interfaceVersion, appId;
    uint32_t chip13Flags, chip16Flags; // profile data words 3 and 5
    uint32_t kind, usage, layout, state;
    // Expected.
    uint32_t layoutAfter, stateAfter;
    // Both outputs are filled with 99 before the call. The decision writes only 0, 1 or 4 in these
    // cases, so a remaining 99 proves that the output was not touched.
    uint32_t out0, out1; // 99: the output is left alone
};

constexpr uint32_t kRT = kResUsageRenderTarget, kMs = kResLayoutMultisample, kLeft = 99;
constexpr uint32_t kForced = kResStateMultisampleForced, kDropped = kResStateMultisampleDropped;

// The parameter interface is added on its own because ResourceFixture is already a test class;
// TestWithParam would bring in a second Test base.
class ChooseMultisample : public ResourceFixture, public ::testing::WithParamInterface<MsaaCase>
{
};

TEST_P(ChooseMultisample, AdjustsTheDescription)
{
    const MsaaCase &c = GetParam();
    Options().QxGDW_D3D_MultiSampleCount = c.setting;
    Device()->clientCode = c.client;
    Device()->interfaceVersion = c.interfaceVersion;
    // Each pair is a profile word index and its value. Both words are set in every case, so a case
    // that is about one chip's flag also shows the other word at zero.
    Profile(c.appId, {{3, c.chip13Flags}, {5, c.chip16Flags}});
    CilResourceDesc d{};
    d.kind = c.kind;
    d.usage = c.usage;
    d.layout = c.layout;
    d.state = c.state;
    uint32_t out[2] = {kLeft, kLeft};
    resChooseMultisample(Device(), c.kind, &d, out);
    EXPECT_EQ(d.layout, c.layoutAfter);
    EXPECT_EQ(d.state, c.stateAfter);
    EXPECT_EQ(out[0], c.out0);
    EXPECT_EQ(out[1], c.out1);
    EXPECT_EQ(d.usage, c.usage);
    // Without an output the description changes the same way.
    CilResourceDesc again{};
    // The first call may have changed d, so the run without an output starts from a fresh copy of
    // the case's input. Reusing d would test the function on its own result.
    again.kind = c.kind, again.usage = c.usage, again.layout = c.layout, again.state = c.state;
    resChooseMultisample(Device(), c.kind, &again, nullptr);
    EXPECT_EQ(again.layout, c.layoutAfter);
    EXPECT_EQ(again.state, c.stateAfter);
}

constexpr uint32_t D3D9 = kCilClientD3D9, D3D10 = kCilClientD3D10, GL = kCilClientOpenGL;
constexpr uint32_t k2D = kResKind2D;

// With a setting of 4, a plain Direct3D target keeps its layout and reports 4 and 0. A resource
// that cannot take the setting is marked as forced and leaves the outputs alone; the OpenGL case
// does both. A cube depth buffer and a target that keeps its companion pass through unchanged. The
// values 0xBF and 0xEF set every low bit except 0x40 and 0x10, so only those two bits switch
// multisampling off. A setting of zero reports 1 and 0, but marks the request as dropped only if
// there was one, and the tiled bit survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseMultisample,
    ::testing::Values(
        MsaaCase{"ApplicationDecides", kCilOptionAppDecides, D3D9, 9, 0, 0, 0, k2D, kRT, kMs, 0, kMs, 0,
                 kLeft, kLeft},
        MsaaCase{"BuiltIn", kCilOptionBuiltIn, D3D9, 9, 0, 0, 0, k2D, kRT, kMs, 0, kMs, 0, kLeft, kLeft},
        MsaaCase{"ForcedTarget", 4, D3D9, 9, 0, 0, 0, k2D, kRT, kMs, 0, kMs, 0, 4, 0},
        MsaaCase{"ForcedCubeDepth", 4, D3D9, 9, 0, 0, 0, kResKindCube, kResUsageDepth, 0, 0, 0, 0, kLeft,
                 kLeft},
        MsaaCase{"ForcedTargetKeepingItsCompanion", 4, D3D9, 9, 0, 0, 0, k2D, kRT, kMs,
                 kResStateKeepsMsaaCompanion, kMs, kResStateKeepsMsaaCompanion, kLeft, kLeft},
        MsaaCase{"ForcedTexture", 4, D3D9, 9, 0, 0, 0, k2D, kResUsageTexture, 0, 0, 0, kForced, kLeft, kLeft},
        MsaaCase{"ForcedVolumeTarget", 4, D3D9, 9, 0, 0, 0, kResKindVolume, kRT, 0, 0, 0, kForced, kLeft,
                 kLeft},
        MsaaCase{"ForcedBufferTarget", 4, D3D9, 9, 0, 0, 0, kResKindBuffer, kRT, 0, 0, 0, kForced, kLeft,
                 kLeft},
        MsaaCase{"ForcedAutoMips", 4, D3D9, 9, 0, 0, 0, k2D, kRT, kResLayoutAutoMips, 0, kResLayoutAutoMips,
                 kForced, kLeft, kLeft},
        MsaaCase{"ForcedSystemMemory", 4, D3D9, 9, 0, 0, 0, k2D, kRT, kResLayoutSystemMemory, 0,
                 kResLayoutSystemMemory, kForced, kLeft, kLeft},
        MsaaCase{"ForcedStaging", 4, D3D9, 9, 0, 0, 0, k2D, kRT, 1u << kResLayoutStagingShift, 0,
                 1u << kResLayoutStagingShift, kForced, kLeft, kLeft},
        MsaaCase{"ForcedShared", 4, D3D9, 9, 0, 0, 0, k2D, kRT, 0, kResStateShared, 0,
                 kResStateShared | kForced, kLeft, kLeft},
        MsaaCase{"ForcedBorrowed", 4, D3D9, 9, 0, 0, 0, k2D, kRT, 0, kResStateBorrowedAllocation, 0,
                 kResStateBorrowedAllocation | kForced, kLeft, kLeft},
        MsaaCase{"ForcedVideo", 4, D3D9, 9, 0, 0, 0, k2D, kRT | kResUsageVideo, 0, 0, 0, kForced, kLeft,
                 kLeft},
        MsaaCase{"ForcedOpenGL", 4, GL, 9, 0, 0, 0, k2D, kRT, kMs, 0, kMs, kForced, 4, 0},
        MsaaCase{"ForcedOtherClient", 4, 0x30000, 9, 0, 0, 0, k2D, kRT, 0, 0, 0, kForced, kLeft, kLeft},
        MsaaCase{"ForcedApplication55", 4, D3D10, 9, 55, 0, 0, k2D, kRT, 0, 0, 0, kForced, kLeft, kLeft},
        MsaaCase{"ForcedOldInterface", 4, D3D9, 7, 0, 0, 0, k2D, kRT, 0, 0, 0, kForced, kLeft, kLeft},
        MsaaCase{"ForcedDirect3D10", 4, D3D10, 0, 0, 0, 0, k2D, kRT, kMs, 0, kMs, 0, 4, 0},
        MsaaCase{"OffForChip13", 4, D3D9, 9, 0, 0x40, 0, k2D, kRT, kMs, 0, 0, kDropped, 1, 0},
        MsaaCase{"OffForChip16", 4, D3D9, 9, 0, 0, 0x10, k2D, kRT, kMs, 0, 0, kDropped, 1, 0},
        MsaaCase{"OtherProfileBitsDoNotCount", 4, D3D9, 9, 0, 0xBF, 0xEF, k2D, kRT, kMs, 0, kMs, 0, 4, 0},
        MsaaCase{"SettingZeroDropsTheRequest", 0, D3D9, 9, 0, 0, 0, k2D, kRT, kMs | kResLayoutTiled, 0,
                 kResLayoutTiled, kDropped, 1, 0},
        MsaaCase{"SettingZeroWithoutARequest", 0, D3D9, 9, 0, 0, 0, k2D, kRT, 0, 0, 0, 0, 1, 0}),
    [](const auto &param) { return std::string(param.param.name); });

// No profile is set up here, so the decision must work without profile data. A plain texture under
// a setting of 4 is still marked as forced, the same result as the ForcedTexture case, and here
// too there is no output to write to.
TEST_F(ResourceFixture, MultisampleWithoutAProfile)
{
    Options().QxGDW_D3D_MultiSampleCount = 4;
    CilResourceDesc d{};
    d.kind = kResKind2D;
    d.usage = kResUsageTexture;
    resChooseMultisample(Device(), d.kind, &d, nullptr);
    EXPECT_EQ(d.state, kForced);
}

} // namespace
