// Bring-up units on the simulated machine: identification, options,
// capabilities, video memory, link tuning and configuration-space walks.
#include <gtest/gtest.h>
#include "hardware/tests/board.h"

namespace
{

// Fixture shared by the suites named below. The aliases give each topic its own suite name while
// all of them keep the same machine set-up from BringUpBoardTest.
class BringUp : public BringUpBoardTest
{
  protected:
    // Shorthand for boards that differ only in IDs and revision. Declaring it would hide the base
    // overload that takes a BoardSpec, so the using-declaration below brings that one back. Each
    // call replaces the previous machine, so a reference from an earlier call must not be used
    // afterwards.
    QxgmHardware &Board(USHORT device, UCHAR revision = 0, USHORT subsystemVendor = 0,
                        USHORT bridgeSubsystemVendor = 0)
    {
        return BringUpBoardTest::Board(
            BoardSpec::Of(device, revision, subsystemVendor, bridgeSubsystemVendor));
    }
    using BringUpBoardTest::Board;
};
using ChipIdentification = BringUp;
using PciHeader = BringUp;
using StartOptions = BringUp;
using OutputCapabilities = BringUp;
using VideoMemory = BringUp;
using LinkTuning = BringUp;
using PciConfig = BringUp;
using HardwareInfo = BringUp;

// One device and what identification must make of it. FeatureBits is a subset check: further bits
// may be set without failing the row.
struct ChipCase {
    USHORT Device;
    UCHAR Revision;
    ULONG Class, Index, Family;
    ULONG FeatureBits; // must all be set
    ULONG Simulator;
};

TEST_F(ChipIdentification, DeviceIdsGiveClassFamilyAndFlags)
{
    // Revision 2 of family 9 adds 0x100000, because the option code tests for a revision above 1.
    // The 0x902F and 0x110F rows expect simulator mode with no registry value, since their device
    // IDs alone select it.
    const ChipCase cases[] = {
        {0x8E00, 0, 0x8E00, 1, 9, 0x1091800 | 0x400000, 0},
        {0x8E02, 2, 0x8E00, 1, 9, 0x1091800 | 0x100000 | 0x400000, 0},
        {0x8E11, 0, 0x8E00, 1, 11, 0x1091800 | 0xA100000, 0},
        {0x9020, 1, 0x900F, 2, 12, 0x1091800 | 0xE040080, 0},
        {0x902F, 1, 0x900F, 2, 12, 0x1091800 | 0xE040080 | 0x20000000, 1},
        {0x9045, 1, 0x900F, 2, 13, 0xE040080, 0},
        {0x9060, 1, 0x900F, 2, 16, 0xE040080, 0},
        {0x907F, 1, 0x900F, 2, 16, 0xE040080, 0},
        {0x6122, 3, 0x6122, 2, 14, 0xE040080, 0},
        {0x110F, 0, 0x110F, 5, 17, 0xC040080 | 0x20000000, 1},
    };
    for (const ChipCase &c : cases) {
        QxgmHardware &hw = Board(c.Device, c.Revision);
        ASSERT_EQ(Identify(), 1u) << std::hex << c.Device;
        EXPECT_EQ(hw.ChipClass, c.Class) << std::hex << c.Device;
        EXPECT_EQ(hw.ChipClassIndex, c.Index) << std::hex << c.Device;
        EXPECT_EQ(hw.ChipFamily, c.Family) << std::hex << c.Device;
        EXPECT_EQ(hw.FeatureFlags & c.FeatureBits, c.FeatureBits) << std::hex << c.Device;
        EXPECT_EQ(hw.SimulatorMode, c.Simulator) << std::hex << c.Device;
        EXPECT_EQ(hw.AdapterFlags & 1u, 1u);
        // The default BoardSpec leaves the bus at -1, which places the adapter on bus 1.
        EXPECT_EQ(hw.Identity.BusNumber, 1u);
        EXPECT_EQ(hw.BusInterface, 2);
    }
}

TEST_F(ChipIdentification, UnsupportedDevicesAreRejected)
{
    // Several of these IDs sit right beside accepted ones: 0x6123 follows 0x6122, and 0x1110
    // follows 0x110F.
    for (USHORT device : {0x9005, 0x9085, 0x9010, 0x90FF, 0x8E55, 0x6123, 0x1110, 0x1234}) {
        QxgmHardware &hw = Board(device);
        // The header must read correctly first, so that the rejection below comes from the device
        // ID and not from the vendor or class.
        ASSERT_EQ(QxgmReadPciHeader(&hw), 1u);
        EXPECT_EQ(QxgmIdentifyChip(&hw), 0u) << std::hex << device;
        EXPECT_EQ(hw.ChipFamily, 0u);
    }
}

TEST_F(PciHeader, ShortReadOtherVendorsAndOtherClassesFail)
{
    QxgmHardware &shortRead = Board(0x9020);
    // One byte less than the 64-byte standard PCI header.
    simdxgk::LimitDeviceSpace(Index(), DXGK_WHICHSPACE_CONFIG, 63);
    EXPECT_EQ(QxgmReadPciHeader(&shortRead), 0u);

    QxgmHardware &vendor = Board(0x9020);
    Sim().Pci().Set16(0, 0x1234);
    EXPECT_EQ(QxgmReadPciHeader(&vendor), 0u);

    QxgmHardware &notDisplay = Board(0x9020);
    // Offset 0x0B is the PCI base class; 2 is a network controller, while a display controller has
    // 3.
    Sim().Pci().Set8(0x0B, 2);
    EXPECT_EQ(QxgmReadPciHeader(&notDisplay), 0u);
}

TEST_F(PciHeader, CopiesHeaderBridgeIdsAndLink)
{
    BoardSpec spec = BoardSpec::Of(0x9020, 4, 0x1111);
    spec.SubsystemId = 0x0470;
    QxgmHardware &hw = Board(spec);
    Sim().Pci().Set32(0x4C, 0x0000A0A1); // link capabilities at capability + 12
    Sim().HostBridge().Set16(0x2E, 0x7777);
    ASSERT_EQ(QxgmReadPciHeader(&hw), 1u);
    const QxgmIdentityBlock &id = hw.Identity;
    // Command 7 means I/O decoding, memory decoding and bus mastering are all on.
    EXPECT_EQ(id.Command, 7);
    EXPECT_EQ(id.RevisionId, 4);
    EXPECT_EQ(id.Bars[0], (ULONG)Sim().RegisterPhysical());
    EXPECT_EQ(id.Bars[1], (ULONG)Sim().FrameBufferPhysical() | 8) << "prefetchable";
    EXPECT_EQ(id.SubsystemVendorId, 0x1111);
    EXPECT_EQ(id.SubsystemId, 0x470);
    EXPECT_EQ(id.LinkCapabilities, 0xA0A1u);
    // Link status 0x101 is speed code 1 in the low four bits and a width of 16 lanes from bit 4
    // up.
    EXPECT_EQ(id.LinkStatus, 0x101);
    EXPECT_EQ(id.BootVga, 1);
    EXPECT_EQ(hw.BridgeDeviceId, 0x2E00);
    EXPECT_EQ(hw.BridgeSubsystemId, 0x7777);
    EXPECT_TRUE(hw.IntelChipset);

    // The host bridge cannot be read: its IDs keep the default.
    spec = {};
    spec.LegacyVga = false;
    QxgmHardware &unreadable = Board(spec);
    // The bridge now carries a vendor ID other than 0x8086, so the expected 0x8086 can only be the
    // default and not a value read from it.
    Sim().HostBridge().Set16(0, 0x10DE);
    simdxgk::LimitDeviceSpace(Index(), DXGK_WHICHSPACE_MCH, 0); // the host bridge
    // Fixes the starting point: the header read must turn 7 into 6 by clearing bit 0 and leave
    // memory decoding and bus mastering alone.
    ASSERT_EQ(Sim().Pci().Get8(4), 0x07);
    ASSERT_EQ(QxgmReadPciHeader(&unreadable), 1u);
    EXPECT_EQ(unreadable.BridgeVendorId, 0x8086);
    EXPECT_EQ(unreadable.LegacyVga, 0u);
    EXPECT_EQ(Sim().Pci().Get8(4), 0x06) << "I/O decoding goes off without legacy VGA";
}

// One registry value and its effect on the two flag words. Set masks must be present in full and
// clear masks absent in full; a mask of 0 checks nothing.
struct OptionCase {
    const char *Name;
    ULONG Value;
    ULONG FeatureSet, FeatureClear, AdapterSet, AdapterClear;
};

TEST_F(StartOptions, RegistryValuesBecomeFlags)
{
    // The values also pin how each option is compared. EnableTimeMeasure works only at exactly 1,
    // so 2 leaves its flag off, while QxGDW_DisableXPInterlace accepts any non-zero value such as
    // 5. SupportAtom moves two bits, because the voltage flag follows from it.
    const OptionCase cases[] = {
        {"QxGDW_CoarseLineBuffer", 1, 0x4000000, 0, 0, 0},
        {"SupportAtom", 1, 0, 0, 0x4 | 0x40, 0},
        {"SupportAtom", 0, 0, 0, 0, 0x4 | 0x40},
        {"ZoV_NewCBIOS", 0, 0, 0x1000000, 0, 0},
        {"QxGDW_DVI_3D_PANEL", 1, 0x10000000, 0, 0, 0},
        {"QxGDW_QTDriverEnable", 1, 0x20000000, 0, 0, 0},
        {"EnableTimeMeasure", 1, 0, 0, 0x20, 0},
        {"EnableTimeMeasure", 2, 0, 0, 0, 0x20},
        {"QxGDW_CLONEVIEW_ROTATION_SUPPORT", 1, 0, 0, 0x2000, 0},
        {"QxGDW_WIN7_CRT_HOTPLUG_SUPPORT", 1, 0, 0, 0x10000, 0},
        {"QxGDW_DisableXPInterlace", 5, 0, 0, 0x40000, 0},
        {"QxGDW_ReadBiosFromFile", 3, 0, 0, 0x80000 | 0x100000, 0},
        {"QxGDW_ReadBiosFromFile", 2, 0, 0, 0x100000, 0x80000},
        {"QxGDW_DisableHighClock", 1, 0, 0, 0x20000, 0},
        {"QxGDW_DISABLE_HOTPLUG", 1, 0, 0x2000000, 0, 0x800},
        {"QxGDW_DisableTVContraction", 0, 0, 0x20000, 0, 0},
    };
    for (const OptionCase &c : cases) {
        QxgmHardware &hw = Board(0x9020, 1);
        // The option goes in after Board, which creates the adapter whose key it belongs to, and
        // before Identify, which reads it.
        Option(c.Name, c.Value);
        ASSERT_EQ(Identify(), 1u);
        EXPECT_EQ(hw.FeatureFlags & c.FeatureSet, c.FeatureSet) << c.Name;
        EXPECT_EQ(hw.FeatureFlags & c.FeatureClear, 0u) << c.Name;
        EXPECT_EQ(hw.AdapterFlags & c.AdapterSet, c.AdapterSet) << c.Name;
        EXPECT_EQ(hw.AdapterFlags & c.AdapterClear, 0u) << c.Name;
    }
}

TEST_F(StartOptions, OemPlatformsAndChains)
{
    QxgmHardware &oemA = Board(0x9045, 1, QXGM_OEM_PLATFORM_VENDOR_A);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(oemA.AdapterFlags & 0x800, 0u) << "hot-plug off on platform A";
    EXPECT_NE(oemA.AdapterFlags & 0x10, 0u) << "family 13 on platform A";
    EXPECT_NE(oemA.AdapterFlags & 0x10000, 0u) << "CRT hot-plug defaults on for platform A";

    // Here only the bridge names platform A. That sets the two bridge flags, and it withholds
    // 0x400000, which family 9 gets on other bridges.
    QxgmHardware &bridgeA = Board(0x8E00, 0, 0, QXGM_OEM_PLATFORM_VENDOR_A);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_NE(bridgeA.FeatureFlags & 0x80000000, 0u);
    EXPECT_NE(bridgeA.AdapterFlags & 0x1000, 0u);
    EXPECT_EQ(bridgeA.FeatureFlags & 0x400000, 0u);

    QxgmHardware &vista = Board(0x9020, 1, QXGM_OEM_PLATFORM_VENDOR_B);
    // Board sets version 0x601, so this must follow it. Vendor B and version 0x600 together are
    // what clear the hot-plug feature flag.
    vista.OsVersion = 0x600;
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(vista.FeatureFlags & 0x2000000, 0u);

    BoardSpec spec = BoardSpec::Of(0x9020, 1);
    // Subsystem ID 0x471 yields marker 3, which turns hot-plug off although no OEM vendor is
    // present.
    spec.SubsystemId = 0x471;
    QxgmHardware &marker = Board(spec);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(marker.BoardMarker, 3u);
    EXPECT_EQ(marker.AdapterFlags & 0x800, 0u);

    QxgmHardware &lead = Board(0x9020, 1);
    Option("QxGDW_SurroundingModes", 1);
    lead.LeadLink = TRUE;
    lead.LinksInChain = 2;
    ASSERT_EQ(Identify(), 1u);
    EXPECT_NE(lead.FeatureFlags & 0x40000000, 0u);
    // Same option and lead link, but Board leaves the chain at one link, so the mode must stay
    // off.
    QxgmHardware &single = Board(0x9020, 1);
    Option("QxGDW_SurroundingModes", 1);
    single.LeadLink = TRUE;
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(single.FeatureFlags & 0x40000000, 0u);
}

TEST_F(OutputCapabilities, DefaultsPerFamilyAndOptions)
{
    QxgmHardware &f12 = Board(0x9020, 1);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(f12.DisplayCaps, 0x10550100u);
    EXPECT_EQ(f12.ActivatedCaps, 0x00500000u);

    QxgmHardware &f9 = Board(0x8E00);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(f9.DisplayCaps, 0x10550000u);

    QxgmHardware &panel = Board(0x9020, 1);
    Option("QxGDW_DVI_3D_PANEL", 1);
    ASSERT_EQ(Identify(), 1u);
    // Differs from the plain family 12 value 0x10550100 only in bit 16, which the 3D panel option
    // removes.
    EXPECT_EQ(panel.DisplayCaps, 0x10540100u);

    QxgmHardware &f17 = Board(0x110F);
    Option("QxGDW_HDTV_1080P", 0);
    ASSERT_EQ(Identify(), 1u);
    // The option must be applied after the family word is assigned, or that word would put the
    // cleared bit back.
    EXPECT_EQ(f17.DisplayCaps, 0xDFFFFEFFu) << "1080p cleared after the family-17 word";

    struct {
        ULONG Value;
        // Bit 0x800 is the hot-plug flag that the start options set for this family, so values 1
        // and 3 must take away a bit set by an earlier unit.
        ULONG Set, Clear;
    } simultaneous[] = {{3, 0xC000, 0x800}, {1, 0x4000, 0x8800}, {0, 0, 0x4000}};
    for (auto &c : simultaneous) {
        QxgmHardware &hw = Board(0x9020, 1);
        Option("QxGDW_Simultaneous_Enable", c.Value);
        ASSERT_EQ(Identify(), 1u);
        EXPECT_EQ(hw.AdapterFlags & c.Set, c.Set) << c.Value;
        EXPECT_EQ(hw.AdapterFlags & c.Clear, 0u) << c.Value;
    }
    QxgmHardware &zero = Board(0x9020, 1);
    Option("QxGDW_Simultaneous_Enable", 0);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_NE(zero.AdapterFlags & 0x800, 0u) << "0 leaves bit 11 as it was";

    QxgmHardware &hybrid = Board(0x9020, 1);
    // This value lives in the service's own key, not in the adapter's driver key, so Option cannot
    // seed it.
    sim::reg::SeedDword("\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\DeZERUR",
                        "QxDISCRETE_IN_HYBRID", 1);
    Option("QxGDW_HDMI_FormatList_Enable", 1);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_NE(hybrid.AdapterFlags & 0x80, 0u);
    EXPECT_EQ(hybrid.HdmiFormatList, 1u);
}

// The video BIOS answers the memory-size call with SI = size >> 16.
void MemoryBios(ULONG bytes, ULONG cx)
{
    // The size is passed in 64 KB units: 128 MB becomes 0x800 in SI. AX 0x004F marks the call as
    // successful.
    BringUpBoardTest::Bios([=](QxgmInt10Registers &r) {
        r.Eax = 0x004F;
        r.Esi = bytes >> 16;
        r.Ecx = cx;
    });
}

TEST_F(VideoMemory, SizeRulesAndOverride)
{
    // No INT 10h handler is scripted, so the size must fall back to 64 MB.
    QxgmHardware &failing = Board(0x9020, 1);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(QxgmGetVideoMemorySize(&failing), 64u << 20);
    EXPECT_EQ(failing.MemoryClassBits, 0x4000000u);

    // With 128 MB reported, an override of 96 MB is taken, while 48, 64 and 200 MB are ignored in
    // favour of the reported size.
    struct {
        bool HasOverride;
        ULONG Override, Expected;
    } cases[] = {{false, 0, 128u << 20},         {true, 64u << 20, 128u << 20},
                 {true, 96u << 20, 96u << 20},   {true, 200u << 20, 128u << 20},
                 {true, 128u << 20, 128u << 20}, {true, 48u << 20, 128u << 20}};
    for (auto &c : cases) {
        QxgmHardware &hw = Board(0x9020, 1);
        MemoryBios(128u << 20, 3);
        if (c.HasOverride)
            Option("QxGDW_VideoMemorySizeOverride", c.Override);
        ASSERT_EQ(Identify(), 1u);
        EXPECT_EQ(QxgmGetVideoMemorySize(&hw), c.Expected) << c.Override;
        EXPECT_EQ(hw.MemoryClassBits, 0x10000000u);
        ASSERT_FALSE(Int10Calls().empty());
        // The recorded call keeps the registers as they were passed in, so EAX still shows the
        // function and not the handler's 0x004F.
        EXPECT_EQ(Int10Calls().back().Eax, 0x4F14u);
        EXPECT_EQ(Int10Calls().back().Ebx, 0u);
    }

    QxgmHardware &notAnswered = Board(0x9020, 1);
    Bios([](QxgmInt10Registers &r) {
        // AH of 1 reports failure. SI would mean 128 MB, but it must not be used, and the 64 MB
        // fallback applies.
        r.Eax = 0x014F;
        r.Esi = 0x800;
    });
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(QxgmGetVideoMemorySize(&notAnswered), 64u << 20);

    // The simulator device gets 256 MB whatever the BIOS says, here 32 MB.
    QxgmHardware &simulator = Board(0x902F, 1);
    MemoryBios(32u << 20, 0);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(QxgmGetVideoMemorySize(&simulator), 256u << 20);
    EXPECT_EQ(simulator.MemoryClassBits, 0u);
}

TEST_F(VideoMemory, TypeAndWidthFromRegisters)
{
    QxgmHardware &f11 = Board(0x8E10);
    ASSERT_EQ(Identify(), 1u);
    SetReg(9, 0, 0x20);
    QxgmReadMemoryType(&f11);
    EXPECT_EQ(f11.MemoryBusWidth, 32u);
    EXPECT_EQ(f11.MemoryTypeCode, 2u);

    QxgmHardware &f12 = Board(0x9020, 1);
    ASSERT_EQ(Identify(), 1u);
    // The same value in group 9 register 0 gave a 32-bit bus on family 11 and must give 64 bits
    // here, so the decoding has to depend on the family.
    SetReg(9, 0, 0x20);
    SetReg(9, 13, 0x30);
    QxgmReadMemoryType(&f12);
    EXPECT_EQ(f12.MemoryBusWidth, 64u);
    EXPECT_EQ(f12.MemoryTypeCode, 4u);
}

TEST_F(VideoMemory, LayoutCarvesTheReservedAreasDownwards)
{
    QxgmHardware &b = Board(0x9020, 1);
    ASSERT_EQ(Identify(), 1u);
    // The sizes are set by hand, which tests the layout apart from size detection. Memory is twice
    // the BAR, so part of it is out of the processor's reach.
    b.VideoMemorySize = 256u << 20;
    b.FrameBufferBarLength = 128u << 20;
    b.ReservedTop = 256u << 10;
    ASSERT_EQ(QxgmLayoutVideoMemory(&b), 1u);
    const QxgmMemoryLayout &l = b.Layout;
    EXPECT_EQ(l.UsableLocal, (128u << 20) - (256u << 10));
    EXPECT_EQ(l.InvisibleRemainder, (128u << 20) - (256u << 10));
    // 256 MB less the invisible part of 128 MB - 256 KB leaves 128 MB + 256 KB, which is 32768 +
    // 64 = 32832 pages of 4 KB.
    EXPECT_EQ(l.GartTableSize, 256u * 1024);
    // Peer table: (memory - invisible) = 32832 pages x 4 bytes x 3 + 256 KB.
    EXPECT_EQ(l.PeerTableSize, 32832u * 4 * 3 + (256u << 10));
    EXPECT_EQ(l.GartTableOffset % l.GartTableSize, 0u);
    EXPECT_EQ(l.CursorArea, (l.GartTableOffset - 0x30000) & ~0x3FFFu);
    // The flip and video areas both count down from the cursor area, so the video area starts 512
    // KB above the flip area's start.
    EXPECT_EQ(l.FlipArea, l.CursorArea - (1u << 20));
    EXPECT_EQ(l.VideoArea, l.CursorArea - (512u << 10));
    EXPECT_EQ(l.WorkArea1, (l.FlipArea - (2u << 20)) & ~0xFFFu);
    EXPECT_EQ(l.WorkArea2, l.WorkArea1 - (2u << 20));
    EXPECT_EQ(l.PeerWindow, l.WorkArea2 - 4096);
    EXPECT_EQ(l.LocalSegmentEnd, l.PeerWindow & ~0x3FFFu);

    QxgmHardware &tv = Board(0x6122, 1);
    ASSERT_EQ(Identify(), 1u);
    // Memory is now smaller than the BAR: nothing is invisible, and usable memory is 128 MB less
    // the 1 MB reserve.
    tv.VideoMemorySize = 128u << 20;
    tv.FrameBufferBarLength = 256u << 20;
    tv.ReservedTop = 1u << 20;
    tv.HdmiTvFeature = 0x400;
    tv.CoarseLineBuffer = 5;
    ASSERT_EQ(QxgmLayoutVideoMemory(&tv), 1u);
    const QxgmMemoryLayout &t = tv.Layout;
    EXPECT_EQ(t.InvisibleRemainder, 0u);
    EXPECT_EQ(t.UsableLocal, 127u << 20);
    EXPECT_EQ(t.CommandArea, t.GartTableOffset - (256u << 10));
    EXPECT_EQ(t.FencePage, t.CommandArea - 4096);
    EXPECT_EQ(t.LineBuffer, (t.FencePage - 2048) & ~2047u);
    // The TV work area takes 0x2AF000 bytes below the cursor area, and the flip area then counts
    // down from it instead of from the cursor area.
    EXPECT_EQ(t.TvWorkArea, t.CursorArea - 0x2AF000);
    EXPECT_EQ(t.FlipArea, t.TvWorkArea - (1u << 20));

    // The work areas alone need 4 MB, so with 2 MB the unsigned offsets would pass below zero.
    QxgmHardware &tiny = Board(0x9020, 1);
    ASSERT_EQ(Identify(), 1u);
    tiny.VideoMemorySize = 2u << 20;
    tiny.FrameBufferBarLength = 2u << 20;
    EXPECT_EQ(QxgmLayoutVideoMemory(&tiny), 0u) << "too little memory fails instead of wrapping";
}

TEST_F(VideoMemory, ReservedTopFollowsWindowA)
{
    QxgmHardware &b = Board(0x9020, 1);
    ASSERT_EQ(Identify(), 1u);
    b.VideoMemorySize = 128u << 20;
    // Window A starts at 120 MB, so the 8 MB from there to the end of memory are reserved. The
    // windows must be read back before the size is asked for, because that fills MemoryWindowA.
    QxgmWriteMemoryWindow(&b, 0, (128u << 20) - (8u << 20));
    QxgmReadMemoryWindows(&b);
    EXPECT_EQ(b.MemoryWindowA, (120u << 20));
    EXPECT_EQ(QxgmReservedTopSize(&b), 8u << 20);
    QxgmWriteMemoryWindow(&b, 0, 0x1FFBFFE0);
    QxgmReadMemoryWindows(&b);
    EXPECT_EQ(b.MemoryWindowA, 0x1FFBFFE0u);
    EXPECT_EQ(QxgmReservedTopSize(&b), 256u << 10) << "a window beyond memory keeps the small reserve";

    QxgmHardware &f16 = Board(0x9060, 1);
    ASSERT_EQ(Identify(), 1u);
    EXPECT_EQ(QxgmReservedTopSize(&f16), 256u << 10);
}

// One pairing of chip and host bridge, with the three outcomes expected from link tuning.
struct LinkCase {
    USHORT Device;
    UCHAR Revision;
    USHORT BridgeVendor, BridgeDevice, SubsystemVendor;
    bool Retrain, Set70, Workaround;
};

TEST_F(LinkTuning, BridgeVendorRules)
{
    // Rows that differ in one field show which input decides. Revision 3 loses the retrain that
    // revision 1 gets, and bridge 0x2590 gains it only with platform A's subsystem vendor.
    const LinkCase cases[] = {
        {0x8E00, 1, 0x8086, 0x2E00, 0, true, false, false},
        {0x8E00, 3, 0x8086, 0x2E00, 0, false, false, false},
        {0x8E00, 1, 0x8086, 0x2580, 0, false, true, false},
        {0x8E00, 1, 0x8086, 0x2590, 0, false, false, false},
        {0x8E00, 1, 0x8086, 0x2590, QXGM_OEM_PLATFORM_VENDOR_A, true, false, false},
        {0x8E00, 1, 0x10DE, 0x0001, 0, true, true, false},
        {0x8E00, 1, 0x1002, 0x0001, 0, false, false, false},
        {0x8E00, 1, 0x10B9, 0x0001, 0, false, true, false},
        {0x8E00, 1, QXGM_PARENT_BRIDGE_VENDOR_ID, 0x238, 0, true, false, true},
        {0x8E10, 1, 0x8086, 0x2E00, 0, false, false, false},
        {0x8E10, 1, 0x8086, 0x2E00, QXGM_OEM_PLATFORM_VENDOR_A, true, false, false},
        {0x9020, 1, 0x8086, 0x2E00, 0, false, false, false},
    };
    for (const LinkCase &c : cases) {
        QxgmHardware &b = Board(c.Device, c.Revision, c.SubsystemVendor);
        // The bridge IDs must change before Identify, whose header read copies them into the
        // hardware group.
        Sim().HostBridge().Set16(0, c.BridgeVendor);
        Sim().HostBridge().Set16(2, c.BridgeDevice);
        // An absent PCI function reads as 0xFFFF.
        ASSERT_NE(Sim().RootPort().Get16(0), 0xFFFF) << "something answers at bus 0 device 1";
        ASSERT_EQ(Identify(), 1u);
        // Marker values in two registers that tuning must leave alone; they are compared again
        // below for each row.
        SetMmio(0x48C00, 0x1234);
        SetReg(1, 0x2A, 0x5A);
        QxgmProgramChipRegisters(&b);
        std::string what = std::to_string(c.Device) + "/" + std::to_string(c.BridgeVendor) + "/" +
                           std::to_string(c.BridgeDevice) + "/" + std::to_string(c.SubsystemVendor);
        EXPECT_EQ((Reg(0, 0x37) & 0x10) != 0, c.Retrain) << what;
        // Both bits of 0x82 have to be set; one alone does not count.
        EXPECT_EQ((Reg(8, 0x70) & 0x82) == 0x82, c.Set70) << what;
        EXPECT_EQ(b.BridgeWorkaround != 0, c.Workaround) << what;
        EXPECT_EQ(Mmio(0x48C00), 0x1234u) << what;
        EXPECT_EQ(Reg(1, 0x2A), 0x5A) << what;
        if (c.Retrain && c.Device == 0x8E00) {
            EXPECT_NE(Mmio(0x8540) & 0x80000000, 0u) << what;
        }
        if (c.Retrain && c.Device == 0x8E10) {
            EXPECT_NE(Reg(8, 0xA7) & 1, 0) << what;
        }
    }
}

TEST_F(LinkTuning, EightLanesOrOneLaneInUseSkipTheRetrain)
{
    QxgmHardware &eight = Board(0x8E00, 1);
    // Speed code 1 with 8 lanes. The same chip and revision with the default bridge does retrain
    // at the default width of 16.
    Sim().Pci().SetLinkStatus(1, 8);
    ASSERT_EQ(Identify(), 1u);
    QxgmProgramChipRegisters(&eight);
    EXPECT_EQ(Reg(0, 0x37) & 0x10, 0);

    QxgmHardware &sis = Board(0x9045, 1);
    Sim().HostBridge().Set16(0, QXGM_BRIDGE_VENDOR_SIS);
    ASSERT_EQ(Identify(), 1u);
    QxgmProgramChipRegisters(&sis);
    EXPECT_EQ(sis.RequestedLaneWidth, 16u);
}

TEST_F(PciConfig, ParentBridgeRootPortAndGen2Training)
{
    BoardSpec spec = BoardSpec::Of(0x9020, 1);
    spec.Bus = 2;
    QxgmHardware &b = Board(spec);
    ASSERT_EQ(Identify(), 1u);
    // The root port (a PCI Express bridge to bus 2 with 5 GT/s link
    // capabilities and target speed) sits behind two empty slots.
    simhw::PciFunction &port = Sim().RootPort();
    port.MoveTo(0, 3);
    // Offset 0x19 of a bridge header is its secondary bus number, which ties this port to the
    // adapter's bus 2.
    ASSERT_EQ(port.Get8(0x19), 2);
    QxgmLocateRootPort(&b);
    ASSERT_TRUE(b.RootPort.Found);
    EXPECT_EQ(b.RootPort.Device, 3);
    EXPECT_EQ(b.RootPort.PcieCap, port.FindCapability(simhw::kCapPciExpress));
    EXPECT_EQ(b.RootPort.PcieCap, 0x40);
    // Configuration space is little-endian: 0x86 is the low byte of vendor 0x8086, and 0x20 at
    // offset 2 is the low byte of device 0x9020.
    EXPECT_EQ(b.RootPort.SavedConfig[0], 0x86);
    EXPECT_EQ(b.RootPort.SavedAdapterConfig[2], 0x20);

    // The link stays at 2.5 GT/s: the retrain is tried once and reported.
    sim::debug::Clear();
    EXPECT_FALSE(QxgmTrainLinkToGen2(&b));
    EXPECT_EQ(Reg(8, 0x56) & 0x20, 0x20);
    EXPECT_TRUE(Logged());
    // The link now reports speed code 2 with 16 lanes, so the same call succeeds.
    Sim().Pci().SetLinkStatus(2, 16);
    EXPECT_TRUE(QxgmTrainLinkToGen2(&b));
    EXPECT_TRUE(QxgmTrainLinkToGen1(&b) == FALSE);
    SetReg(8, 0xF0, 1);
    EXPECT_TRUE(QxgmTrainLinkToGen1(&b));
}

TEST_F(PciConfig, LoopingCapabilityListEnds)
{
    QxgmHardware &b = Board(0x9020, 1);
    // The ID at 0x40 is no longer PCI Express (0x10), so no link status can be found and the field
    // must stay 0. A walk without a limit would never return.
    Sim().Pci().Set8(0x40, 0x05);
    Sim().Pci().Set8(0x41, 0x40); // points at itself
    ASSERT_EQ(QxgmReadPciHeader(&b), 1u);
    EXPECT_EQ(b.Identity.LinkStatus, 0);
    simhw::PciFunction &port = Sim().RootPort();
    // Repeats the loop on the root port, whose list head at 0x34 now leads to an entry at 0x48
    // that points at itself.
    port.Set8(0x34, 0x48);
    port.Set8(0x48, 0x01);
    port.Set8(0x49, 0x48);
    UCHAR offset = 0;
    EXPECT_FALSE(QxgmFindPcieCapability(&b, 0, port.Device(), 0, &offset));
}

TEST_F(PciConfig, RoutingOfConfigurationAccess)
{
    QxgmHardware &b = Board(0x9020, 1);
    ASSERT_EQ(QxgmReadPciHeader(&b), 1u);
    ULONG dword = 0;
    EXPECT_TRUE(QxgmReadConfig(&b, 1, 0, 0, 0, 4, &dword));
    EXPECT_EQ(dword & 0xFFFF, QXGM_PCI_VENDOR_ID);
    EXPECT_TRUE(QxgmReadConfig(&b, 0, 0, 0, 0, 4, &dword));
    EXPECT_EQ(dword & 0xFFFF, 0x8086u);
    EXPECT_FALSE(QxgmReadConfig(&b, 1, 0, 1, 0, 4, &dword)) << "non-zero function";
    EXPECT_FALSE(QxgmReadConfig(&b, 7, 0, 0, 0, 4, &dword)) << "unknown device";

    QxgmSetMemoryDecode(&b, TRUE);
    // Bit 1 of the command register is memory decoding.
    EXPECT_EQ(Sim().Pci().Get8(4) & 2, 2);
    QxgmSetMemoryDecode(&b, FALSE);
    EXPECT_EQ(Sim().Pci().Get8(4) & 2, 0);

    simhw::PciFunction &bridge = Sim().RootPort();
    ASSERT_EQ(bridge.Device(), 1);
    // Bit 0 of offset 5 is bit 8 of the command register, the SERR# enable. The save must come
    // before the disable, since the restore brings back the saved state.
    bridge.Set8(5, 0x01);
    QxgmSaveBridgeCommand(&b);
    QxgmSetBridgeSerrEnable(&b, FALSE);
    EXPECT_EQ(bridge.Get8(5) & 1, 0);
    QxgmRestoreBridgeSerrEnable(&b);
    EXPECT_EQ(bridge.Get8(5) & 1, 1);
}

TEST(RomImage, SignatureLengthAndChecksum)
{
    std::vector<UCHAR> rom(1024, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    // The length byte counts 512-byte blocks, so 2 declares 1024 bytes.
    rom[2] = 2;
    rom[100] = 0x12;
    UCHAR sum = 0;
    for (UCHAR v : rom)
        sum = (UCHAR)(sum + v);
    // The four bytes add up to 0x113, so the last byte becomes 0xED and the total 0x200, which is
    // 0 modulo 256.
    rom[1023] = (UCHAR)(0x100 - sum);
    EXPECT_TRUE(QxgmIsValidRomImage(rom.data(), 1024));
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 1000)) << "declared length beyond the data";
    rom[100] ^= 1;
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 1024)) << "checksum";
    // Undoes the flip so that the checksum change does not carry over into the signature case.
    rom[100] ^= 1;
    rom[1] = 0xAB;
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 1024)) << "signature";
    // Two bytes end before the length byte at index 2.
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 2));
}

TEST_F(HardwareInfo, PublishedValues)
{
    QxgmHardware &b = Board(0x9050, 1);
    ASSERT_EQ(Identify(), 1u);
    QxgmPublishHardwareInfo(&b);
    const std::vector<UCHAR> chip = Written("HardwareInformation.ChipType");
    ASSERT_GE(chip.size(), 2u);
    // The published string is UTF-16, so its terminator is two zero bytes.
    EXPECT_EQ(chip[chip.size() - 1], 0);
    EXPECT_EQ(chip[chip.size() - 2], 0);
    // sizeof counts the terminator: 19 characters and the ending zero make 40 bytes.
    EXPECT_EQ(Written("HardwareInformation.AdapterString").size(), sizeof(u"QX Graphics Adapter"));
    EXPECT_EQ(Written("QxGDW_BMAMM_PRIMARY_ADAPTER"), (std::vector<UCHAR>{1, 0, 0, 0}));
    EXPECT_EQ(Written("QxGDW_BUS_NUMBER"), (std::vector<UCHAR>{1, 0, 0, 0}));
}

} // namespace
