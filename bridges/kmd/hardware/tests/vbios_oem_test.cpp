// The video BIOS's OEM services on the simulated machine: register blocks
// sent, answers decoded.
#include <gtest/gtest.h>
#include "hardware/tests/board.h"

namespace
{

// A board the driver can reach (register windows and a library context)
// with an otherwise empty hardware group.
class VbiosOem : public BringUpBoardTest
{
  protected:
    // The load check is an EXPECT, so a failed Reach() marks the test as failed but still hands
    // back the board. The query tests call this again before a new scenario; the simulator check
    // in DevicePresenceFollowsSupportAndOptions expects an empty INT 10h log right after such a
    // call.
    QxgmHardware &Reached()
    {
        QxgmHardware &hw = Board();
        EXPECT_EQ(Reach(), 1u);
        return hw;
    }
};
using SupportedDevices = VbiosOem;
using RegisterSnapshot = VbiosOem;

// The arguments run AX, BX, CX, DX, DI. There is none for ESI, so a test whose answer needs it,
// such as BiosReportOptionsAndStraps, installs its own handler through Bios().
void Answer(ULONG ax, ULONG bx, ULONG cx, ULONG dx, ULONG di)
{
    BringUpBoardTest::BiosAnswers(ax, bx, cx, dx, di);
}

TEST_F(VbiosOem, ClockGetRoundsAndSetRecordsTheRawValue)
{
    QxgmHardware &hw = Reached();
    ULONG mhz = 77;
    // EDI comes back in units of 1/10000 MHz and is rounded to the nearest MHz: (4999 + 5000) /
    // 10000 is 0, while (5000 + 5000) / 10000 is 1.
    Answer(0x4F, 0, 0, 0, 4999);
    EXPECT_EQ(QxgmVbiosGetClock(&hw, 0, &mhz), 0u);
    EXPECT_EQ(mhz, 0u);
    EXPECT_EQ(Int10Calls().back().Ebx, 0x0105u);
    Answer(0x4F, 0, 0, 0, 5000);
    EXPECT_EQ(QxgmVbiosGetClock(&hw, 4, &mhz), 0u);
    EXPECT_EQ(mhz, 1u);
    EXPECT_EQ(Int10Calls().back().Ecx, 4u);

    // This handler changes EAX alone, so the other registers stay as the driver sent them.
    BringUpBoardTest::Bios([](QxgmInt10Registers &r) { r.Eax = 0x4F; });
    EXPECT_EQ(QxgmVbiosSetClock(&hw, 0, 4000000), 0u);
    EXPECT_EQ(hw.MemoryClock, 4000000u);
    EXPECT_EQ(Int10Calls().back().Edi, 4000000u);
    EXPECT_EQ(Int10Calls().back().Ebx, 0x0005u);

    // The low word must be exactly 0x004F. With 0x014F the getter returns 87 and leaves the
    // caller's variable alone, which is why it still holds 9 afterwards.
    Answer(0x14F, 0, 0, 0, 0);
    mhz = 9;
    EXPECT_EQ(QxgmVbiosGetClock(&hw, 0, &mhz), 87u);
    EXPECT_EQ(mhz, 9u);
    // A library failure comes back as its own status instead of 87, and the engine clock field
    // stays 0 because a clock is stored only after a successful answer.
    simbios::FailWith("CBiosInt10", CBIOS_FAILURE); // the library cannot run the call
    EXPECT_EQ(QxgmVbiosSetClock(&hw, 4, 1), (ULONG)STATUS_UNSUCCESSFUL);
    EXPECT_EQ(hw.EngineClock, 0u);
}

TEST_F(VbiosOem, OemLevelAndCapabilities)
{
    QxgmHardware &hw = Reached();
    // One answer serves several calls below: CL = 7 becomes level 700, BL = 0x34 and the whole of
    // ECX = 0x107 become the two info values, and bit 10 of EDX reports clock capability.
    Answer(0x4F, 0x1234, 0x0107, 0x400, 0);
    EXPECT_EQ(QxgmVbiosGetOemLevel(&hw), 0);
    EXPECT_EQ(hw.OemLevel, 700u);
    ULONG a = 1, b = 1;
    EXPECT_EQ(QxgmVbiosGetOemLevelInfo(&hw, &a, &b), 0);
    EXPECT_EQ(a, 0x34u);
    EXPECT_EQ(b, 0x107u);
    // The stored level comes from the request, not from the answer: the BIOS still replies with 7
    // in CL, yet the field becomes 3 * 100.
    EXPECT_EQ(QxgmVbiosSetOemLevel(&hw, 3), 0);
    EXPECT_EQ(Int10Calls().back().Ecx, 3u);
    EXPECT_EQ(hw.OemLevel, 300u);
    EXPECT_EQ(QxgmVbiosQueryClockCaps(&hw), 1u);
    // The first argument is merely sent in ECX; the result is the ECX that comes back, limited to
    // device bits. The 0xFF7F in the expectation leaves out bit 7.
    EXPECT_EQ(QxgmVbiosAdjustDevices(0x21, &hw), 0x0107u & 0xFF7F);
    // 0x0FF has none of bits 8 to 10 set, so the capability answer turns to 0 even though the call
    // itself succeeds.
    Answer(0x4F, 0, 0, 0x0FF, 0);
    EXPECT_EQ(QxgmVbiosQueryClockCaps(&hw), 0u);
}

TEST_F(VbiosOem, DevicePresenceFollowsSupportAndOptions)
{
    // AlwaysOn selects what is added to the BIOS report before the support filter: 2 adds TV, 3
    // adds HDTV, and 0xFFFFFFFF leaves the choice to a feature flag. In the 0x60F rows, the
    // reported bit 0x200 also yields 0x400 once ForceHdmi3 is set, giving 0x601 instead of 0x201.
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
        QxgmHardware &hw = Reached();
        hw.Masks->SupportedDevices = c.Supported;
        hw.TvHdtvAlwaysOn = c.AlwaysOn;
        hw.ForceHdmi3AsDvi3 = c.ForceHdmi3;
        // EDX = 0x1FF checks the capability mask as well: bit 7 is removed, which leaves 0x17F.
        Answer(0x4F, 0, c.Reported, 0x1FF, 0);
        EXPECT_EQ(QxgmVbiosQueryDevices(&hw), 0u);
        EXPECT_EQ(hw.Masks->ConnectStatus, c.Expected) << std::hex << c.Supported << " " << c.Reported;
        EXPECT_EQ(hw.Masks->PreviousConnected, c.Expected);
        EXPECT_EQ(hw.Masks->DeviceCapabilities, 0x17Fu);
        EXPECT_EQ(Int10Calls().back().Ebx, 0x0004u);
    }
    QxgmHardware &lid = Reached();
    lid.Masks->SupportedDevices = 0x3;
    // LidOpen is not set here, so the lid counts as closed. The panel bit 0x2 goes from
    // ConnectStatus because CRT is present too, while PreviousConnected keeps both bits.
    lid.OemAcpiSwitch = 1;
    Answer(0x4F, 0, 0x3, 0, 0);
    QxgmVbiosQueryDevices(&lid);
    EXPECT_EQ(lid.Masks->ConnectStatus, 0x1u) << "closed lid drops the LCD beside another device";
    EXPECT_EQ(lid.Masks->PreviousConnected, 0x3u);

    // The simulator path returns before any INT 10h call and reports the single device bit 0x1.
    QxgmHardware &simulator = Reached();
    simulator.FeatureFlags = QXGM_FF_SIMULATOR;
    EXPECT_EQ(QxgmVbiosQueryDevices(&simulator), 0u);
    EXPECT_EQ(simulator.Masks->ConnectStatus, 1u);
    EXPECT_TRUE(Int10Calls().empty());
}

// An EDID block is valid when its 128 bytes add up to 0 modulo 256; the last of them is chosen to
// make that so. The second half of the 256-byte buffer is not part of this sum.
bool ChecksumOk(const UCHAR *edid)
{
    UCHAR sum = 0;
    for (int i = 0; i < 128; i++)
        sum = (UCHAR)(sum + edid[i]);
    return sum == 0;
}

TEST_F(VbiosOem, FixedTvAndHdtvEdids)
{
    QxgmHardware &hw = Reached();
    Answer(0x4F, 0, 0, 0, 0);
    UCHAR edid[256];
    // The 0xEE fill makes an untouched buffer visible. A size of 255 is one byte short, so the
    // builder returns 0 and byte 0 still reads 0xEE.
    memset(edid, 0xEE, sizeof edid);
    EXPECT_EQ(QxgmBuildTvEdid(&hw, edid, 255, 0), 0u);
    EXPECT_EQ(edid[0], 0xEE);
    ASSERT_EQ(QxgmBuildTvEdid(&hw, edid, 256, 0), 256u);
    EXPECT_EQ(Int10Calls().back().Ebx, 0x0107u);
    const UCHAR head[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0xD0, 0xFE, 0x09};
    EXPECT_EQ(memcmp(edid, head, sizeof head), 0);
    EXPECT_EQ(edid[21], 0x28);
    EXPECT_EQ(edid[35], 0x21);
    // Output mode 0 selects the default width of 1024: 1024 / 8 - 31 = 97 = 0x61.
    EXPECT_EQ(edid[38], 0x61);
    EXPECT_EQ(edid[39], 0x40);
    EXPECT_EQ(edid[40], 0x01);
    EXPECT_EQ(edid[54], 0x00);
    // Byte 200 lies beyond the EDID block and shows that the whole buffer was cleared.
    EXPECT_EQ(edid[200], 0x00);
    EXPECT_TRUE(ChecksumOk(edid));
    // 1280x720 is on the builder's wide list, so the width byte is 0xE1, that is 2048 / 8 - 31,
    // and not the 0x81 that 1280 would give. The 800x600 mode below is not listed and gets the
    // plain formula.
    ASSERT_EQ(QxgmBuildTvEdid(&hw, edid, 256, 1280u << 16 | 720), 256u);
    EXPECT_EQ(edid[38], 0xE1);
    ASSERT_EQ(QxgmBuildTvEdid(&hw, edid, 256, 800u << 16 | 600), 256u);
    EXPECT_EQ(edid[38], 800 / 8 - 31);

    // The HDTV builder has no wide list, so the same mode keeps its own width here. Bytes 54, 72
    // and 90 start the three 18-byte descriptors, and byte 107 ends the last one.
    ASSERT_EQ(QxgmBuildHdtvEdid(&hw, edid, 256, 1280u << 16 | 720), 256u);
    EXPECT_EQ(edid[21], 0x32);
    EXPECT_EQ(edid[36], 0x08);
    EXPECT_EQ(edid[38], 1280 / 8 - 31);
    EXPECT_EQ(edid[54], 0x85);
    EXPECT_EQ(edid[72], 0x18);
    EXPECT_EQ(edid[90], 0x80);
    EXPECT_EQ(edid[107], 0x00);
    EXPECT_TRUE(ChecksumOk(edid));
    // 0xFFFFFFFF stands for no output mode: bytes 36 and 38 keep the zeros from the initial clear.
    ASSERT_EQ(QxgmBuildHdtvEdid(&hw, edid, 256, 0xFFFFFFFF), 256u);
    EXPECT_EQ(edid[38], 0);
    EXPECT_EQ(edid[36], 0);

    // A refused BIOS call stops the builder before it clears anything, so the fill pattern
    // survives.
    Answer(0x24F, 0, 0, 0, 0);
    memset(edid, 0xEE, sizeof edid);
    EXPECT_EQ(QxgmBuildHdtvEdid(&hw, edid, 256, 0), 0u);
    EXPECT_EQ(edid[5], 0xEE);
}

TEST_F(VbiosOem, MonitorPowerUsesVesaPowerManagement)
{
    QxgmHardware &hw = Reached();
    Answer(0x4F, 0, 0, 0, 0);
    QxgmSetMonitorPower(&hw, 1);
    EXPECT_EQ(Int10Calls().back().Eax, 0x4F10u);
    EXPECT_EQ(Int10Calls().back().Ebx, 0x0001u);
    // BH carries the VESA power state, 0 for on and 4 for off; BL = 1 asks the BIOS to set it.
    QxgmSetMonitorPower(&hw, 4);
    EXPECT_EQ(Int10Calls().back().Ebx, 0x0401u);
}

TEST_F(SupportedDevices, BiosReportOptionsAndStraps)
{
    // The device mask is expected from the upper half of ESI and the OEM type from bits 12 to 15
    // of BX. A1 = 0xC0 takes 0x21 out of 0x3F and leaves 0x1E; NoLcd takes out 0x2 and leaves
    // 0x3D. In the last row the override supplies type 7 while BX reports 0.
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
        QxgmHardware &hw = Reached();
        hw.ChipClass = c.Class;
        SetReg(0, 0xA1, c.A1);
        SetReg(0, 0xC4, c.C4);
        if (c.NoLcd)
            Option("QxGDW_NOLCDSUPPORT", 1);
        if (c.OemOverride)
            Option("OEM_Override", c.OemOverride);
        // The values are copied so that the handler captures them by value and does not depend on
        // the loop's reference.
        const ULONG bx = c.Bx, si = c.Si;
        Bios([bx, si](QxgmInt10Registers &r) {
            r.Eax = 0x4F;
            r.Ebx = bx;
            r.Esi = si;
        });
        EXPECT_EQ(QxgmReadSupportedDevices(&hw), 0u);
        EXPECT_EQ(hw.Masks->SupportedDevices, c.Expected) << std::hex << c.Si << " " << (int)c.A1;
        EXPECT_EQ(hw.OemType, c.OemType);
    }
    QxgmHardware &silent = Reached();
    Answer(0x24F, 0, 0, 0, 0);
    EXPECT_EQ(QxgmReadSupportedDevices(&silent), 87u);
}

TEST_F(VbiosOem, PanelScalingStatePerIga)
{
    QxgmHardware &hw = Reached();
    // The scale values are the high nibbles of the four registers below: 0x50 and 0xA0 give 5 and
    // 0xA for the first entry, 0x30 and 0xF0 give 3 and 0xF for the second.
    SetReg(1, 0x38, 0xC0);
    SetReg(1, 0x59, 0x50);
    SetReg(1, 0x5B, 0xA0);
    SetReg(0, 0xF5, 0x30);
    SetReg(0, 0xF7, 0xF0);
    Answer(0x4F, 0, 0x05, 0x02, 0);
    ASSERT_EQ(QxgmVbiosQueryPanelScaling(&hw, 1, 1, 800), 0u);
    EXPECT_EQ(Int10Calls().back().Ebx, 0x0406u);
    EXPECT_EQ(hw.PanelScaling[0].State, 2u | 4 | 0x10 | 0x20);
    EXPECT_EQ(hw.PanelScaling[1].State, 1u);
    EXPECT_EQ(hw.PanelScaling[0].Scale1, 5u);
    EXPECT_EQ(hw.PanelScaling[0].Scale2, 0xAu);
    EXPECT_EQ(hw.PanelScaling[1].Scale1, 3u);
    EXPECT_EQ(hw.PanelScaling[1].Scale2, 0xFu);

    Answer(0x4F, 0, 0x09, 0x04, 0); // bit 3 blocks state 2; IGA2 wide source
    ASSERT_EQ(QxgmVbiosQueryPanelScaling(&hw, 1, 0, 1024), 0u);
    EXPECT_EQ(hw.PanelScaling[0].State, 0u);
    EXPECT_EQ(hw.PanelScaling[1].State, 0u);

    Answer(0x14F, 0, 0x05, 0x02, 0);
    // The marker 77 shows that neither of the next two calls writes the state: the first returns
    // 87 for the refused answer, the second returns 0 although the same answer is in place.
    hw.PanelScaling[0].State = 77;
    EXPECT_EQ(QxgmVbiosQueryPanelScaling(&hw, 1, 1, 800), 87u);
    EXPECT_EQ(QxgmVbiosQueryPanelScaling(&hw, 0, 1, 800), 0u);
    EXPECT_EQ(hw.PanelScaling[0].State, 77u);
    Answer(0x4F, 0, 0x02, 0x02, 0);
    ASSERT_EQ(QxgmVbiosQueryPanelScaling(&hw, 0, 0, 800), 0u);
    EXPECT_EQ(hw.PanelScaling[1].State, 0u) << "one-IGA form clears IGA2";
}

TEST_F(RegisterSnapshot, LayoutOfTheGroups)
{
    QxgmHardware &hw = Reached();
    hw.ChipClass = QXGM_CHIP_CLASS_900F;
    hw.ChipFamily = 12;
    SetReg(0, 0x10, 0x11);
    // Two registers are filled but must read as 0 in the snapshot: 0xD5 of group 8 and 0x10 of
    // group 7. Their neighbours 0xD4 and 0xC3 must come through.
    SetReg(8, 0xD5, 0x99);
    SetReg(8, 0xD4, 0x22);
    SetReg(7, 0xC3, 0x33);
    SetReg(7, 0x10, 0x44);
    SetReg(16, 0x01, 0x55);
    SetReg(4, 0, 0x66);
    SetMmio(0x8104, 0x12345678);
    // With a fill of 0xEE, a zero in the result proves that the snapshot wrote it. Group 0 is
    // expected at offset 0, group 8 at 256, group 7 at 512, group 16 at 1536, group 4 at 2560 and
    // the MMIO value at 2596.
    std::vector<UCHAR> snap(QXGM_REGISTER_SNAPSHOT_SIZE, 0xEE);
    QxgmSnapshotRegisters(&hw, snap.data());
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
