// The video BIOS's OEM services: register blocks sent, answers decoded.
#include <gtest/gtest.h>
#include "fake_hw.h"

namespace
{

std::function<NTSTATUS(QxgmInt10Registers *)> Answer(ULONG ax, ULONG bx, ULONG cx, ULONG dx, ULONG di)
{
    return [=](QxgmInt10Registers *r) -> NTSTATUS {
        r->Eax = ax;
        r->Ebx = bx;
        r->Ecx = cx;
        r->Edx = dx;
        r->Edi = di;
        return 0;
    };
}

TEST(VbiosOem, ClockGetRoundsAndSetRecordsTheRawValue)
{
    FakeHw f;
    ULONG mhz = 77;
    f.Int10 = Answer(0x4F, 0, 0, 0, 4999);
    EXPECT_EQ(QxgmVbiosGetClock(&f.Hw, 0, &mhz), 0u);
    EXPECT_EQ(mhz, 0u);
    EXPECT_EQ(f.Int10Calls.back().Ebx, 0x0105u);
    f.Int10 = Answer(0x4F, 0, 0, 0, 5000);
    EXPECT_EQ(QxgmVbiosGetClock(&f.Hw, 4, &mhz), 0u);
    EXPECT_EQ(mhz, 1u);
    EXPECT_EQ(f.Int10Calls.back().Ecx, 4u);

    f.Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
        r->Eax = 0x4F;
        return 0;
    };
    EXPECT_EQ(QxgmVbiosSetClock(&f.Hw, 0, 4000000), 0u);
    EXPECT_EQ(f.Hw.MemoryClock, 4000000u);
    EXPECT_EQ(f.Int10Calls.back().Edi, 4000000u);
    EXPECT_EQ(f.Int10Calls.back().Ebx, 0x0005u);

    f.Int10 = Answer(0x14F, 0, 0, 0, 0);
    mhz = 9;
    EXPECT_EQ(QxgmVbiosGetClock(&f.Hw, 0, &mhz), 87u);
    EXPECT_EQ(mhz, 9u);
    f.Int10 = [](QxgmInt10Registers *) -> NTSTATUS { return STATUS_UNSUCCESSFUL; };
    EXPECT_EQ(QxgmVbiosSetClock(&f.Hw, 4, 1), (ULONG)STATUS_UNSUCCESSFUL);
    EXPECT_EQ(f.Hw.EngineClock, 0u);
}

TEST(VbiosOem, OemLevelAndCapabilities)
{
    FakeHw f;
    f.Int10 = Answer(0x4F, 0x1234, 0x0107, 0x400, 0);
    EXPECT_EQ(QxgmVbiosGetOemLevel(&f.Hw), 0);
    EXPECT_EQ(f.Hw.OemLevel, 700u);
    ULONG a = 1, b = 1;
    EXPECT_EQ(QxgmVbiosGetOemLevelInfo(&f.Hw, &a, &b), 0);
    EXPECT_EQ(a, 0x34u);
    EXPECT_EQ(b, 0x107u);
    EXPECT_EQ(QxgmVbiosSetOemLevel(&f.Hw, 3), 0);
    EXPECT_EQ(f.Int10Calls.back().Ecx, 3u);
    EXPECT_EQ(f.Hw.OemLevel, 300u);
    EXPECT_EQ(QxgmVbiosQueryClockCaps(&f.Hw), 1u);
    EXPECT_EQ(QxgmVbiosAdjustDevices(0x21, &f.Hw), 0x0107u & 0xFF7F);
    f.Int10 = Answer(0x4F, 0, 0, 0x0FF, 0);
    EXPECT_EQ(QxgmVbiosQueryClockCaps(&f.Hw), 0u);
}

TEST(VbiosOem, DevicePresenceFollowsSupportAndOptions)
{
    struct {
        ULONG Supported, Reported, AlwaysOn;
        ULONG ForceHdmi3;
        ULONG Expected;
    } cases[] = {
        {0x27, 0x21, 0xFFFFFFFF, 0, 0x21},
        {0x27, 0x01, 2, 0, 0x05},          // TV forced on, supported
        {0x23, 0x01, 2, 0, 0x01},          // TV forced on but not supported
        {0x0F, 0x81, 0xFFFFFFFF, 0, 0x01}, // 0x80 is never a device
        {0x60F, 0x201, 0xFFFFFFFF, 1, 0x601},
        {0x60F, 0x201, 0xFFFFFFFF, 0, 0x201},
        {0x48, 0x4C, 3, 0, 0x48},
    };
    for (auto &c : cases) {
        FakeHw f;
        f.Hw.Masks->SupportedDevices = c.Supported;
        f.Hw.TvHdtvAlwaysOn = c.AlwaysOn;
        f.Hw.ForceHdmi3AsDvi3 = c.ForceHdmi3;
        f.Int10 = Answer(0x4F, 0, c.Reported, 0x1FF, 0);
        EXPECT_EQ(QxgmVbiosQueryDevices(&f.Hw), 0u);
        EXPECT_EQ(f.Hw.Masks->ConnectStatus, c.Expected) << std::hex << c.Supported << " " << c.Reported;
        EXPECT_EQ(f.Hw.Masks->PreviousConnected, c.Expected);
        EXPECT_EQ(f.Hw.Masks->DeviceCapabilities, 0x17Fu);
        EXPECT_EQ(f.Int10Calls.back().Ebx, 0x0004u);
    }
    FakeHw lid;
    lid.Hw.Masks->SupportedDevices = 0x3;
    lid.Hw.OemAcpiSwitch = 1;
    lid.Int10 = Answer(0x4F, 0, 0x3, 0, 0);
    QxgmVbiosQueryDevices(&lid.Hw);
    EXPECT_EQ(lid.Hw.Masks->ConnectStatus, 0x1u) << "closed lid drops the LCD beside another device";
    EXPECT_EQ(lid.Hw.Masks->PreviousConnected, 0x3u);

    FakeHw simulator;
    simulator.Hw.FeatureFlags = QXGM_FF_SIMULATOR;
    EXPECT_EQ(QxgmVbiosQueryDevices(&simulator.Hw), 0u);
    EXPECT_EQ(simulator.Hw.Masks->ConnectStatus, 1u);
    EXPECT_TRUE(simulator.Int10Calls.empty());
}

bool ChecksumOk(const UCHAR *edid)
{
    UCHAR sum = 0;
    for (int i = 0; i < 128; i++)
        sum = (UCHAR)(sum + edid[i]);
    return sum == 0;
}

TEST(VbiosOem, FixedTvAndHdtvEdids)
{
    FakeHw f;
    f.Int10 = Answer(0x4F, 0, 0, 0, 0);
    UCHAR edid[256];
    memset(edid, 0xEE, sizeof edid);
    EXPECT_EQ(QxgmBuildTvEdid(&f.Hw, edid, 255, 0), 0u);
    EXPECT_EQ(edid[0], 0xEE);
    ASSERT_EQ(QxgmBuildTvEdid(&f.Hw, edid, 256, 0), 256u);
    EXPECT_EQ(f.Int10Calls.back().Ebx, 0x0107u);
    const UCHAR head[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0xD0, 0xFE, 0x09};
    EXPECT_EQ(memcmp(edid, head, sizeof head), 0);
    EXPECT_EQ(edid[21], 0x28);
    EXPECT_EQ(edid[35], 0x21);
    EXPECT_EQ(edid[38], 0x61);
    EXPECT_EQ(edid[39], 0x40);
    EXPECT_EQ(edid[40], 0x01);
    EXPECT_EQ(edid[54], 0x00);
    EXPECT_EQ(edid[200], 0x00);
    EXPECT_TRUE(ChecksumOk(edid));
    ASSERT_EQ(QxgmBuildTvEdid(&f.Hw, edid, 256, 1280u << 16 | 720), 256u);
    EXPECT_EQ(edid[38], 0xE1);
    ASSERT_EQ(QxgmBuildTvEdid(&f.Hw, edid, 256, 800u << 16 | 600), 256u);
    EXPECT_EQ(edid[38], 800 / 8 - 31);

    ASSERT_EQ(QxgmBuildHdtvEdid(&f.Hw, edid, 256, 1280u << 16 | 720), 256u);
    EXPECT_EQ(edid[21], 0x32);
    EXPECT_EQ(edid[36], 0x08);
    EXPECT_EQ(edid[38], 1280 / 8 - 31);
    EXPECT_EQ(edid[54], 0x85);
    EXPECT_EQ(edid[72], 0x18);
    EXPECT_EQ(edid[90], 0x80);
    EXPECT_EQ(edid[107], 0x00);
    EXPECT_TRUE(ChecksumOk(edid));
    ASSERT_EQ(QxgmBuildHdtvEdid(&f.Hw, edid, 256, 0xFFFFFFFF), 256u);
    EXPECT_EQ(edid[38], 0);
    EXPECT_EQ(edid[36], 0);

    f.Int10 = Answer(0x24F, 0, 0, 0, 0);
    memset(edid, 0xEE, sizeof edid);
    EXPECT_EQ(QxgmBuildHdtvEdid(&f.Hw, edid, 256, 0), 0u);
    EXPECT_EQ(edid[5], 0xEE);
}

TEST(VbiosOem, MonitorPowerUsesVesaPowerManagement)
{
    FakeHw f;
    f.Int10 = Answer(0x4F, 0, 0, 0, 0);
    QxgmSetMonitorPower(&f.Hw, 1);
    EXPECT_EQ(f.Int10Calls.back().Eax, 0x4F10u);
    EXPECT_EQ(f.Int10Calls.back().Ebx, 0x0001u);
    QxgmSetMonitorPower(&f.Hw, 4);
    EXPECT_EQ(f.Int10Calls.back().Ebx, 0x0401u);
}

TEST(SupportedDevices, BiosReportOptionsAndStraps)
{
    struct {
        ULONG Si, Bx;
        UCHAR A1, C4;
        ULONG NoLcd, OemOverride;
        ULONG Class;
        ULONG Expected, OemType;
    } cases[] = {
        {0x003F0000, 0x0000, 0x00, 0x00, 0, 0, QXGM_CHIP_CLASS_900F, 0x3F, 0},
        {0x00FF0000, 0x0000, 0x00, 0x00, 0, 0, QXGM_CHIP_CLASS_900F, 0x7F, 0}, // 0x80 is never a device
        {0x003F0000, 0x0000, 0xC0, 0x00, 0, 0, QXGM_CHIP_CLASS_900F, 0x1E, 0}, // CRT and DVI strapped off
        {0x007F0000, 0x0000, 0x08, 0xA8, 0, 0, QXGM_CHIP_CLASS_900F, 0x27, 0}, // DVI2, HDTV, CRT2 off
        {0x003F0000, 0x0000, 0x08, 0x00, 0, 0, QXGM_CHIP_CLASS_8E00, 0x3B, 0}, // TV off on class 0x8E00
        {0x003F0000, 0x5000, 0x00, 0x00, 0, 0, QXGM_CHIP_CLASS_900F, 0x1F, 5}, // OEM type 5 drops DVI
        {0x003F0000, 0x3000, 0x00, 0x00, 1, 0, QXGM_CHIP_CLASS_900F, 0x3D, 0}, // OEM type 3 is not one
        {0x003F0000, 0x0000, 0x00, 0x00, 0, 7, QXGM_CHIP_CLASS_900F, 0x3F, 7},
    };
    for (auto &c : cases) {
        FakeHw f;
        f.Hw.ChipClass = c.Class;
        f.Reg(0, 0xA1) = c.A1;
        f.Reg(0, 0xC4) = c.C4;
        if (c.NoLcd)
            f.Registry[u"QxGDW_NOLCDSUPPORT"] = 1;
        if (c.OemOverride)
            f.Registry[u"OEM_Override"] = c.OemOverride;
        f.Int10 = [&](QxgmInt10Registers *r) -> NTSTATUS {
            r->Eax = 0x4F;
            r->Ebx = c.Bx;
            r->Esi = c.Si;
            return 0;
        };
        EXPECT_EQ(QxgmReadSupportedDevices(&f.Hw), 0u);
        EXPECT_EQ(f.Hw.Masks->SupportedDevices, c.Expected) << std::hex << c.Si << " " << (int)c.A1;
        EXPECT_EQ(f.Hw.OemType, c.OemType);
    }
    FakeHw silent;
    silent.Int10 = Answer(0x24F, 0, 0, 0, 0);
    EXPECT_EQ(QxgmReadSupportedDevices(&silent.Hw), 87u);
}

} // namespace

namespace
{

TEST(VbiosOem, PanelScalingStatePerIga)
{
    FakeHw f;
    f.Reg(1, 0x38) = 0xC0;
    f.Reg(1, 0x59) = 0x50;
    f.Reg(1, 0x5B) = 0xA0;
    f.Reg(0, 0xF5) = 0x30;
    f.Reg(0, 0xF7) = 0xF0;
    f.Int10 = Answer(0x4F, 0, 0x05, 0x02, 0);
    ASSERT_EQ(QxgmVbiosQueryPanelScaling(&f.Hw, 1, 1, 800), 0u);
    EXPECT_EQ(f.Int10Calls.back().Ebx, 0x0406u);
    EXPECT_EQ(f.Hw.PanelScaling[0].State, 2u | 4 | 0x10 | 0x20);
    EXPECT_EQ(f.Hw.PanelScaling[1].State, 1u);
    EXPECT_EQ(f.Hw.PanelScaling[0].Scale1, 5u);
    EXPECT_EQ(f.Hw.PanelScaling[0].Scale2, 0xAu);
    EXPECT_EQ(f.Hw.PanelScaling[1].Scale1, 3u);
    EXPECT_EQ(f.Hw.PanelScaling[1].Scale2, 0xFu);

    f.Int10 = Answer(0x4F, 0, 0x09, 0x04, 0); // bit 3 blocks state 2; IGA2 wide source
    ASSERT_EQ(QxgmVbiosQueryPanelScaling(&f.Hw, 1, 0, 1024), 0u);
    EXPECT_EQ(f.Hw.PanelScaling[0].State, 0u);
    EXPECT_EQ(f.Hw.PanelScaling[1].State, 0u);

    f.Int10 = Answer(0x14F, 0, 0x05, 0x02, 0);
    f.Hw.PanelScaling[0].State = 77;
    EXPECT_EQ(QxgmVbiosQueryPanelScaling(&f.Hw, 1, 1, 800), 87u);
    EXPECT_EQ(QxgmVbiosQueryPanelScaling(&f.Hw, 0, 1, 800), 0u);
    EXPECT_EQ(f.Hw.PanelScaling[0].State, 77u);
    f.Int10 = Answer(0x4F, 0, 0x02, 0x02, 0);
    ASSERT_EQ(QxgmVbiosQueryPanelScaling(&f.Hw, 0, 0, 800), 0u);
    EXPECT_EQ(f.Hw.PanelScaling[1].State, 0u) << "one-IGA form clears IGA2";
}

TEST(RegisterSnapshot, LayoutOfTheGroups)
{
    FakeHw f;
    f.Hw.ChipClass = QXGM_CHIP_CLASS_900F;
    f.Hw.ChipFamily = 12;
    f.Reg(0, 0x10) = 0x11;
    f.Reg(8, 0xD5) = 0x99;
    f.Reg(8, 0xD4) = 0x22;
    f.Reg(7, 0xC3) = 0x33;
    f.Reg(7, 0x10) = 0x44;
    f.Reg(16, 0x01) = 0x55;
    f.Reg(4, 0) = 0x66;
    f.Mmio[0x8104] = 0x12345678;
    std::vector<UCHAR> snap(QXGM_REGISTER_SNAPSHOT_SIZE, 0xEE);
    QxgmSnapshotRegisters(&f.Hw, snap.data());
    EXPECT_EQ(snap[0x10], 0x11);
    EXPECT_EQ(snap[256 + 0xD5], 0);
    EXPECT_EQ(snap[256 + 0xD4], 0x22);
    EXPECT_EQ(snap[512 + 0xC3], 0x33);
    EXPECT_EQ(snap[512 + 0x10], 0);
    EXPECT_EQ(snap[1536 + 1], 0x55);
    EXPECT_EQ(snap[2560], 0x66);
    ULONG value;
    memcpy(&value, &snap[2596], 4);
    EXPECT_EQ(value, 0x12345678u);
}

} // namespace
