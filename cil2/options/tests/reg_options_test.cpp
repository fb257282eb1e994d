#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "options/reg_options.h"
#include "os/os.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

const char kDeviceKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{QX}\\0000";

class RegOptions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        sim::reg::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        simwin32::SetDisplayDevices(
            {{"\\\\.\\DISPLAY1", "Qx", DISPLAY_DEVICE_PRIMARY_DEVICE, "PCI\\VEN_1D17&DEV_61A5", kDeviceKey}});
        sim::reg::CreateKey(kDeviceKey);
        profile_.assign(28 + 52, 0);
        in_.clientCode = kCilClientD3D9;
        in_.osVersion = 0x600;
        in_.chipCode = 14;
        in_.gpuCount = 1;
        in_.packingCapability = 1;
    }
    void TearDown() override { osDestroyHeap(); }

    // A profile record of the given application with data words set.
    void Profile(uint32_t id, std::vector<std::pair<uint32_t, uint32_t>> words = {})
    {
        __CilAppProfile head{};
        head.recordSize = static_cast<uint32_t>(profile_.size());
        head.dataLength = 52;
        head.appId = id;
        std::memcpy(profile_.data(), &head, sizeof(head));
        for (auto [index, value] : words)
            std::memcpy(profile_.data() + 28 + 4 * index, &value, 4);
        in_.profile = reinterpret_cast<const __CilAppProfile *>(profile_.data());
    }
    CilRegOptions &Read()
    {
        options_ = std::make_unique<CilRegOptions>();
        std::memset(options_.get(), 0xCD, sizeof(CilRegOptions));
        cilReadRegOptions(options_.get(), &in_);
        return *options_;
    }
    static void Seed(const char *name, uint32_t value) { sim::reg::SeedDword(kDeviceKey, name, value); }

    std::vector<uint8_t> profile_;
    CilOptionInputs in_{};
    std::unique_ptr<CilRegOptions> options_;
};

TEST_F(RegOptions, EmptyKeyGivesEveryBuiltInDefault)
{
    const CilRegOptions &o = Read();
    EXPECT_EQ(o.QxGDW_FBRender, 0u);
    EXPECT_EQ(o.QxGDW_DisableVBRenaming, 1u);
    EXPECT_EQ(o.QxGDW_MaxRenameBufNum, 10u);
    EXPECT_EQ(o.QxGDW_DMASize, 0x800000u);
    EXPECT_EQ(o.QxGDW_GPULOAD_IdleColor, 0xFFFF0000u);
    EXPECT_EQ(o.QxGDW_D3D_MultiSampleCount, 0x80000000u);
    EXPECT_EQ(o.QxDW_Compiler_Opt_L, 0xFFFFFFFFu);
    EXPECT_EQ(o.QxGDW_OGL_FastTriLinear, 0x40000000u);
    EXPECT_EQ(o.QxGDW_TonalAdjustment, 0x1EE11Eu);
    EXPECT_EQ(o.QxGDW_NonlinearScaleControl, 1200u);
    EXPECT_EQ(o.QxGDW_DAutoClear, 1u);
    EXPECT_EQ(o.QxGDW_TexAutoClear, 1u);
    EXPECT_EQ(o.QxGDW_EnableD4TexAutoPath, 0u); // chip 14: not read, 0
    EXPECT_EQ(o.QxGDW_PrefetchTexelNum, 16u);
    EXPECT_EQ(o.QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C, 19u);
    EXPECT_EQ(o.QxGDW_SRGB_2_PS, 1u);
    EXPECT_EQ(o.QxGDW_D3D_UseReservedVidMM, 1u);
    EXPECT_EQ(o.QxGDW_VIDEO_EnableMMIOforFile, 0u);
    EXPECT_EQ(o.QxGDW_Allocation_Manager, 1u);
    EXPECT_EQ(o.QxGDW_D3D_CreateInternalBackBuffer, 0u);
    EXPECT_STREQ(o.QxGSZ_ChipImage_Command_Dump_Path, "c:\\");
    // Nothing is written without the write-back switch.
    EXPECT_EQ(sim::reg::ValueCount(kDeviceKey), 0u);

    // The OpenGL client has other computed defaults.
    in_.clientCode = kCilClientOpenGL;
    const CilRegOptions &gl = Read();
    EXPECT_EQ(gl.QxGDW_DAutoClear, 0u);
    EXPECT_EQ(gl.QxGDW_TexAutoClear, 0u);
    EXPECT_EQ(gl.QxGDW_SRGB_2_PS, 0u);
    EXPECT_EQ(gl.QxGDW_D3D_UseReservedVidMM, 0u);
    EXPECT_EQ(gl.QxGDW_VIDEO_WrapVPRTNum, 8u);
}

TEST_F(RegOptions, PresentValuesReplaceDefaultsWithTheirAdjustments)
{
    Seed("QxGDW_FBRender", 7);
    Seed("QxGDW_MaxRenameBufNum", 0); // 0 becomes 10
    Seed("QxGDW_QueuedFrames", 2);
    Seed("QxGDW_DefaultPoolSettings", 3); // above 2 reads as 0
    Seed("QxGDW_DAutoClear", 0x80000000); // reserved: the default stays
    Seed("QxGDW_ZAutoClear", 0x40000000);
    Seed("QxGDW_D3D_ForceSWTL", 1);
    sim::reg::SeedString(kDeviceKey, "QxGSZ_ChipImage_Command_Dump_Path", "d:\\dumps");
    Seed("QxGDW_DebugPrintFilter", 0x55);
    const CilRegOptions &o = Read();
    EXPECT_EQ(o.QxGDW_FBRender, 7u);
    EXPECT_EQ(o.QxGDW_MaxRenameBufNum, 10u);
    EXPECT_EQ(o.QxGDW_QueuedFrames, 2u);
    EXPECT_EQ(o.QxGDW_DefaultPoolSettings, 0u);
    EXPECT_EQ(o.QxGDW_Allocation_Manager, 1u);
    EXPECT_EQ(o.QxGDW_DAutoClear, 1u);
    EXPECT_EQ(o.QxGDW_ZAutoClear, 1u);
    EXPECT_EQ(o.QxGDW_D3D_DisableVBSysCache, 0u); // after AvoidMemoryOverlap
    EXPECT_STREQ(o.QxGSZ_ChipImage_Command_Dump_Path, "d:\\dumps\\");
    EXPECT_EQ(cilDebugPrintFilter, 0x55u);
}

TEST_F(RegOptions, PerApplicationDefaultsFollowTheProfile)
{
    Profile(55);
    const CilRegOptions &o = Read();
    EXPECT_EQ(o.QxGDW_DirectSysmemAccess, 1u);
    EXPECT_EQ(o.QxGDW_D3D_TexKillOnAlphaBlend, 1u);
    EXPECT_EQ(o.QxGDW_DAutoClear, 0u);
    EXPECT_EQ(o.QxGDW_D3D_UseReservedVidMM, 0u);

    struct Case {
        uint32_t id;
        uint32_t CilRegOptions::*option;
        uint32_t expected;
    } cases[] = {
        {67, &CilRegOptions::QxGDW_D3D_SwCulling, 1},
        {76, &CilRegOptions::QxGDW_D3D_BoxFilterCheck, 1},
        {92, &CilRegOptions::QxGDW_D3D_HWTnLEnable, 0},
        {131, &CilRegOptions::QxGDW_ForceIUT2C, 1},
        {131, &CilRegOptions::QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C, 17},
        {68, &CilRegOptions::QxGDW_FlushPipePerDraw, 0x40000000},
        {50, &CilRegOptions::QxGDW_KickOffPerDraw, 1},
        {143, &CilRegOptions::QxGDW_ZL1Enable, 0},
        {33, &CilRegOptions::QxGDW_ZCompression, 0},
        {28, &CilRegOptions::QxGDW_Allocation_Manager, 0},
        {13, &CilRegOptions::QxGDW_SRGB_2_PS, 0},
        {324, &CilRegOptions::QxGDW_VIDEO_WrapVPRTNum, 8},
        {332, &CilRegOptions::QxGDW_VIDEO_ClinkFileEVRWithOverlay, 0},
    };
    for (const Case &c : cases) {
        Profile(c.id);
        EXPECT_EQ(Read().*c.option, c.expected) << "id " << c.id;
    }

    // Profile flag words: bit 7 turns depth compression off, bit 22 leaves
    // anisotropy to the application.
    Seed("QxGDW_D3D_AnisotropicFilter", 4);
    Profile(1, {{1, (1u << 7) | (1u << 22)}});
    EXPECT_EQ(Read().QxGDW_ZCompression, 0u);
    EXPECT_EQ(options_->QxGDW_D3D_AnisotropicFilter, 0x80000000u);
    // Chip 16 flag word bit 4: no multisampling.
    in_.chipCode = 16;
    Profile(1, {{5, 1u << 4}});
    EXPECT_EQ(Read().QxGDW_D3D_MultiSampleCount, 0u);
    EXPECT_EQ(options_->QxGDW_EnableD4TexAutoPath, 1u);
}

TEST_F(RegOptions, StereoSwitchReadsTwelveAsOn)
{
    struct Case {
        uint32_t value, id, osVersion, expected;
    } cases[] = {{12, 1, 0x600, 1}, {1, 1, 0x600, 0}, {12, 55, 0x600, 0}, {12, 1, 0x601, 0}};
    for (const Case &c : cases) {
        Seed("VoVID_UzudovAredodiViruzo", c.value);
        Profile(c.id);
        in_.osVersion = c.osVersion;
        EXPECT_EQ(Read().VoVID_UzudovAredodiViruzo, c.expected);
    }
    // Deferred shader creation for id 112 only while stereo is off.
    Profile(112);
    in_.osVersion = 0x600;
    EXPECT_EQ(Read().QxGDW_D3D_DeferCreateShader, 0u);
    Seed("VoVID_UzudovAredodiViruzo", 0);
    EXPECT_EQ(Read().QxGDW_D3D_DeferCreateShader, 1u);
}

TEST_F(RegOptions, ConditionalOptionsAreReadOnlyWhenTheirSwitchIsOn)
{
    Seed("QxGDW_GPULOAD_ShowMode", 5);
    Seed("QxGDW_MultiG_Enable", 0);
    Seed("QxGDW_MultiG_SmartCPUSync", 0);
    Seed("QxGDW_MULTIG_EnLockResolve", 0);
    Seed("QxGDW_MultiG_ForceDefaultMode", 1);
    Seed("QxGDW_MultiG_DefaultMode", 1);
    CilRegOptions &o = Read();
    EXPECT_EQ(o.QxGDW_GPULOAD_ShowMode, 0u);
    EXPECT_EQ(o.QxGDW_MultiG_SmartCPUSync, 1u);
    // The resolve defaults are set even though the policy is not read.
    EXPECT_EQ(o.QxGDW_MULTIG_EnLockResolve, 1u);
    EXPECT_EQ(o.QxGDW_MULTIG_EnParRtClearResolve, 0u);

    Seed("QxGDW_GPULOAD_Enable", 1);
    Seed("QxGDW_MultiG_Enable", 1);
    Seed("QxGDW_MultiG_ForceSetRegistry", 1);
    CilRegOptions &p = Read();
    EXPECT_EQ(p.QxGDW_GPULOAD_ShowMode, 5u);
    EXPECT_EQ(p.QxGDW_MultiG_SmartCPUSync, 0u);
    EXPECT_EQ(p.QxGDW_MULTIG_EnLockResolve, 0u);

    // Without the forced mode the policy comes from the profile's multi-GPU word.
    sim::reg::DeleteValue(kDeviceKey, "QxGDW_MultiG_ForceDefaultMode");
    Profile(1, {{9, (1u << 2) | (1u << 15) | (1u << 17)}});
    CilRegOptions &q = Read();
    EXPECT_EQ(q.QxGDW_MULTIG_EnableHwEventSync, 1u);
    EXPECT_EQ(q.QxGDW_MULTIG_EnPreRemoteBlt, 1u);
    EXPECT_EQ(q.QxGDW_MULTIG_FakeEventQuery, 1u);
    EXPECT_EQ(q.QxGDW_MULTIG_EnLockResolve, 0u);
}

TEST_F(RegOptions, WriteBackStoresEveryMissingDefault)
{
    Seed("QxGDW_WriteRegOptions", 1);
    Read();
    uint32_t value = 0;
    ASSERT_TRUE(sim::reg::ReadDword(kDeviceKey, "QxGDW_DMASize", &value));
    EXPECT_EQ(value, 0x800000u);
    sim::reg::Value raw;
    ASSERT_TRUE(sim::reg::GetValue(kDeviceKey, "QxGDW_GPULOAD_GraphType", &raw));
    EXPECT_EQ(raw.type, sim::reg::kBinary);
    EXPECT_EQ(raw.data.size(), 4u);
    // A second device finds them present, with the same values.
    Seed("QxGDW_QueuedFrames", 6);
    EXPECT_EQ(Read().QxGDW_QueuedFrames, 6u);
    EXPECT_EQ(options_->QxGDW_DMASize, 0x800000u);
}

TEST_F(RegOptions, AdapterSettingsFoldIntoTheOptions)
{
    CilRegOptions &o = Read();
    cilReadSyncOptions(nullptr, &o, &in_);
    EXPECT_EQ(o.adapterSettings[4], 2u);
    EXPECT_EQ(o.adapterSettings[7], 3u);
    EXPECT_EQ(o.QxGDW_ForceVSyncOn, 0x80000000u); // untouched

    // A registry value of 0x80000000 counts as forced on.
    Seed("QxGDW_ForceVSyncOn", 0x80000000);
    Seed("QxGDW_MultiCoreEnable", 0);
    CilRegOptions &p = Read();
    const uint32_t settings[8] = {1, 1, 5, 6, 3, 2, 2, 10};
    cilReadSyncOptions(settings, &p, &in_);
    EXPECT_EQ(p.adapterSettings[0], 2u);
    EXPECT_EQ(p.QxGDW_ForceVSyncOn, 1u);
    EXPECT_EQ(p.QxGDW_OGL_VSYNC, 1u);
    EXPECT_EQ(p.adapterSettings[1], 3u);
    EXPECT_EQ(p.QxGDW_MultiCoreEnable, 0u);
    EXPECT_EQ(p.QxGDW_D3D_MultiSampleCount, 4u);
    EXPECT_EQ(p.QxGDW_OGL_AnisotropicFilter, 8u);
    EXPECT_EQ(p.QxGDW_D3D_AnisotropicFilter, 1u);
    EXPECT_EQ(p.adapterSettings[7], 10u);

    // Profile flag bit 6 hands multisampling back to the application.
    Profile(1, {{1, 1u << 6}});
    CilRegOptions &q = Read();
    cilReadSyncOptions(settings, &q, &in_);
    EXPECT_EQ(q.adapterSettings[2], 1u);
    EXPECT_EQ(q.QxGDW_D3D_MultiSampleCount, 0x80000000u);
}

// The reader's table lists every option word of the record exactly once
// (the write-back switch is read ahead of it; the adapter settings are the
// sync options' own), each under a value name of its own.
TEST_F(RegOptions, EveryOptionWordIsListedOnce)
{
    std::vector<int> listed(sizeof(CilRegOptions), 0);
    std::set<std::u16string> names;
    for (uint32_t i = 0; i < cilRegOptionCount(); ++i) {
        names.insert(cilRegOptionName(i));
        const int32_t at = cilRegOptionOffset(i);
        if (at >= 0)
            ++listed[static_cast<size_t>(at)];
    }
    EXPECT_EQ(names.size(), cilRegOptionCount());
    const size_t text = offsetof(CilRegOptions, QxGSZ_ChipImage_Command_Dump_Path);
    const size_t settings = offsetof(CilRegOptions, adapterSettings);
    EXPECT_EQ(listed[offsetof(CilRegOptions, QxGDW_WriteRegOptions)], 0);
    for (size_t at = sizeof(uint32_t); at < text; at += sizeof(uint32_t))
        EXPECT_EQ(listed[at], 1) << "word at " << at;
    EXPECT_EQ(listed[text], 1);
    for (size_t at = text + 1; at < sizeof(CilRegOptions); ++at)
        EXPECT_EQ(listed[at], 0) << at;
    EXPECT_EQ(settings % sizeof(uint32_t), 0u);
    EXPECT_EQ(cilRegOptionName(cilRegOptionCount()), nullptr);
}

} // namespace
