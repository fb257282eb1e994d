// Bring-up units on a small in-memory adapter: identification, options,
// capabilities, video memory, link tuning and configuration-space walks.
#include <gtest/gtest.h>
#include "fake_hw.h"

namespace
{

struct Board : FakeHw {
    Board(USHORT device, UCHAR revision = 0, USHORT subsystemVendor = 0, USHORT bridgeSubsystemVendor = 0)
    {
        SetWord(Config, 2, device);
        Config[8] = revision;
        SetWord(Config, 0x2C, subsystemVendor);
        SetWord(Bridge, 0x2C, bridgeSubsystemVendor);
        Config[0x34] = 0x40; // PCI Express capability, 16 lanes, 2.5 GT/s
        Config[0x40] = 0x10;
        SetWord(Config, 0x52, 0x101);
        Hw.OsVersion = 0x601;
        Hw.LinksInChain = 1;
    }
    // Header, identification, options and capabilities as bring-up runs them.
    ULONG Identify()
    {
        if (!QxgmReadPciHeader(&Hw) || !QxgmIdentifyChip(&Hw))
            return 0;
        QxgmReadStartOptions(&Hw);
        QxgmSetOutputCapabilityOptions(&Hw);
        return 1;
    }
};

struct ChipCase {
    USHORT Device;
    UCHAR Revision;
    ULONG Class, Index, Family;
    ULONG FeatureBits; // must all be set
    ULONG Simulator;
};

TEST(ChipIdentification, DeviceIdsGiveClassFamilyAndFlags)
{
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
        Board b(c.Device, c.Revision);
        ASSERT_EQ(b.Identify(), 1u) << std::hex << c.Device;
        EXPECT_EQ(b.Hw.ChipClass, c.Class) << std::hex << c.Device;
        EXPECT_EQ(b.Hw.ChipClassIndex, c.Index) << std::hex << c.Device;
        EXPECT_EQ(b.Hw.ChipFamily, c.Family) << std::hex << c.Device;
        EXPECT_EQ(b.Hw.FeatureFlags & c.FeatureBits, c.FeatureBits) << std::hex << c.Device;
        EXPECT_EQ(b.Hw.SimulatorMode, c.Simulator) << std::hex << c.Device;
        EXPECT_EQ(b.Hw.AdapterFlags & 1u, 1u);
        EXPECT_EQ(b.Hw.Identity.BusNumber, 1u);
        EXPECT_EQ(b.Hw.BusInterface, 2);
    }
}

TEST(ChipIdentification, UnsupportedDevicesAreRejected)
{
    for (USHORT device : {0x9005, 0x9085, 0x9010, 0x90FF, 0x8E55, 0x6123, 0x1110, 0x1234}) {
        Board b(device);
        ASSERT_EQ(QxgmReadPciHeader(&b.Hw), 1u);
        EXPECT_EQ(QxgmIdentifyChip(&b.Hw), 0u) << std::hex << device;
        EXPECT_EQ(b.Hw.ChipFamily, 0u);
    }
}

TEST(PciHeader, ShortReadOtherVendorsAndOtherClassesFail)
{
    Board shortRead(0x9020);
    shortRead.ConfigBytesAnswered = 63;
    EXPECT_EQ(QxgmReadPciHeader(&shortRead.Hw), 0u);

    Board vendor(0x9020);
    FakeHw::SetWord(vendor.Config, 0, 0x1234);
    EXPECT_EQ(QxgmReadPciHeader(&vendor.Hw), 0u);

    Board notDisplay(0x9020);
    notDisplay.Config[0x0B] = 2;
    EXPECT_EQ(QxgmReadPciHeader(&notDisplay.Hw), 0u);
}

TEST(PciHeader, CopiesHeaderBridgeIdsAndLink)
{
    Board b(0x9020, 4, 0x1111);
    FakeHw::SetWord(b.Config, 4, 0x0007);
    FakeHw::SetDword(b.Config, 0x10, 0xE0000000);
    FakeHw::SetDword(b.Config, 0x14, 0xD0000008);
    FakeHw::SetWord(b.Config, 0x2E, 0x0470);
    FakeHw::SetDword(b.Config, 0x4C, 0x0000A0A1); // link capabilities at capability + 12
    FakeHw::SetWord(b.Bridge, 0x2E, 0x7777);
    ASSERT_EQ(QxgmReadPciHeader(&b.Hw), 1u);
    const QxgmIdentityBlock &id = b.Hw.Identity;
    EXPECT_EQ(id.Command, 7);
    EXPECT_EQ(id.RevisionId, 4);
    EXPECT_EQ(id.Bars[0], 0xE0000000u);
    EXPECT_EQ(id.Bars[1], 0xD0000008u);
    EXPECT_EQ(id.SubsystemVendorId, 0x1111);
    EXPECT_EQ(id.SubsystemId, 0x470);
    EXPECT_EQ(id.LinkCapabilities, 0xA0A1u);
    EXPECT_EQ(id.LinkStatus, 0x101);
    EXPECT_EQ(id.BootVga, 1);
    EXPECT_EQ(b.Hw.BridgeDeviceId, 0x2E00);
    EXPECT_EQ(b.Hw.BridgeSubsystemId, 0x7777);
    EXPECT_TRUE(b.Hw.IntelChipset);

    Board unreadable(0x9020);
    unreadable.BridgeReadable = false;
    unreadable.LegacyRanges = false;
    auto &command = unreadable.PortSpace(1, 0, 0);
    command[4] = 0x07;
    ASSERT_EQ(QxgmReadPciHeader(&unreadable.Hw), 1u);
    EXPECT_EQ(unreadable.Hw.BridgeVendorId, 0x8086);
    EXPECT_EQ(unreadable.Hw.LegacyVga, 0u);
    EXPECT_EQ(command[4], 0x06) << "I/O decoding goes off without legacy VGA";
}

struct OptionCase {
    const char16_t *Name;
    ULONG Value;
    ULONG FeatureSet, FeatureClear, AdapterSet, AdapterClear;
};

TEST(StartOptions, RegistryValuesBecomeFlags)
{
    const OptionCase cases[] = {
        {u"QxGDW_CoarseLineBuffer", 1, 0x4000000, 0, 0, 0},
        {u"SupportAtom", 1, 0, 0, 0x4 | 0x40, 0},
        {u"SupportAtom", 0, 0, 0, 0, 0x4 | 0x40},
        {u"ZoV_NewCBIOS", 0, 0, 0x1000000, 0, 0},
        {u"QxGDW_DVI_3D_PANEL", 1, 0x10000000, 0, 0, 0},
        {u"QxGDW_QTDriverEnable", 1, 0x20000000, 0, 0, 0},
        {u"EnableTimeMeasure", 1, 0, 0, 0x20, 0},
        {u"EnableTimeMeasure", 2, 0, 0, 0, 0x20},
        {u"QxGDW_CLONEVIEW_ROTATION_SUPPORT", 1, 0, 0, 0x2000, 0},
        {u"QxGDW_WIN7_CRT_HOTPLUG_SUPPORT", 1, 0, 0, 0x10000, 0},
        {u"QxGDW_DisableXPInterlace", 5, 0, 0, 0x40000, 0},
        {u"QxGDW_ReadBiosFromFile", 3, 0, 0, 0x80000 | 0x100000, 0},
        {u"QxGDW_ReadBiosFromFile", 2, 0, 0, 0x100000, 0x80000},
        {u"QxGDW_DisableHighClock", 1, 0, 0, 0x20000, 0},
        {u"QxGDW_DISABLE_HOTPLUG", 1, 0, 0x2000000, 0, 0x800},
        {u"QxGDW_DisableTVContraction", 0, 0, 0x20000, 0, 0},
    };
    for (const OptionCase &c : cases) {
        Board b(0x9020, 1);
        b.Registry[c.Name] = c.Value;
        ASSERT_EQ(b.Identify(), 1u);
        std::string name(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name));
        EXPECT_EQ(b.Hw.FeatureFlags & c.FeatureSet, c.FeatureSet) << name;
        EXPECT_EQ(b.Hw.FeatureFlags & c.FeatureClear, 0u) << name;
        EXPECT_EQ(b.Hw.AdapterFlags & c.AdapterSet, c.AdapterSet) << name;
        EXPECT_EQ(b.Hw.AdapterFlags & c.AdapterClear, 0u) << name;
    }
}

TEST(StartOptions, OemPlatformsAndChains)
{
    Board oemA(0x9045, 1, QXGM_OEM_PLATFORM_VENDOR_A);
    ASSERT_EQ(oemA.Identify(), 1u);
    EXPECT_EQ(oemA.Hw.AdapterFlags & 0x800, 0u) << "hot-plug off on platform A";
    EXPECT_NE(oemA.Hw.AdapterFlags & 0x10, 0u) << "family 13 on platform A";
    EXPECT_NE(oemA.Hw.AdapterFlags & 0x10000, 0u) << "CRT hot-plug defaults on for platform A";

    Board bridgeA(0x8E00, 0, 0, QXGM_OEM_PLATFORM_VENDOR_A);
    ASSERT_EQ(bridgeA.Identify(), 1u);
    EXPECT_NE(bridgeA.Hw.FeatureFlags & 0x80000000, 0u);
    EXPECT_NE(bridgeA.Hw.AdapterFlags & 0x1000, 0u);
    EXPECT_EQ(bridgeA.Hw.FeatureFlags & 0x400000, 0u);

    Board vista(0x9020, 1, QXGM_OEM_PLATFORM_VENDOR_B);
    vista.Hw.OsVersion = 0x600;
    ASSERT_EQ(vista.Identify(), 1u);
    EXPECT_EQ(vista.Hw.FeatureFlags & 0x2000000, 0u);

    Board marker(0x9020, 1);
    FakeHw::SetWord(marker.Config, 0x2E, 0x471);
    ASSERT_EQ(marker.Identify(), 1u);
    EXPECT_EQ(marker.Hw.BoardMarker, 3u);
    EXPECT_EQ(marker.Hw.AdapterFlags & 0x800, 0u);

    Board lead(0x9020, 1);
    lead.Registry[u"QxGDW_SurroundingModes"] = 1;
    lead.Hw.LeadLink = TRUE;
    lead.Hw.LinksInChain = 2;
    ASSERT_EQ(lead.Identify(), 1u);
    EXPECT_NE(lead.Hw.FeatureFlags & 0x40000000, 0u);
    Board single(0x9020, 1);
    single.Registry[u"QxGDW_SurroundingModes"] = 1;
    single.Hw.LeadLink = TRUE;
    ASSERT_EQ(single.Identify(), 1u);
    EXPECT_EQ(single.Hw.FeatureFlags & 0x40000000, 0u);
}

TEST(OutputCapabilities, DefaultsPerFamilyAndOptions)
{
    Board f12(0x9020, 1);
    ASSERT_EQ(f12.Identify(), 1u);
    EXPECT_EQ(f12.Hw.DisplayCaps, 0x10550100u);
    EXPECT_EQ(f12.Hw.ActivatedCaps, 0x00500000u);

    Board f9(0x8E00);
    ASSERT_EQ(f9.Identify(), 1u);
    EXPECT_EQ(f9.Hw.DisplayCaps, 0x10550000u);

    Board panel(0x9020, 1);
    panel.Registry[u"QxGDW_DVI_3D_PANEL"] = 1;
    ASSERT_EQ(panel.Identify(), 1u);
    EXPECT_EQ(panel.Hw.DisplayCaps, 0x10540100u);

    Board f17(0x110F);
    f17.Registry[u"QxGDW_HDTV_1080P"] = 0;
    ASSERT_EQ(f17.Identify(), 1u);
    EXPECT_EQ(f17.Hw.DisplayCaps, 0xDFFFFEFFu) << "1080p cleared after the family-17 word";

    struct {
        ULONG Value;
        ULONG Set, Clear;
    } simultaneous[] = {{3, 0xC000, 0x800}, {1, 0x4000, 0x8800}, {0, 0, 0x4000}};
    for (auto &c : simultaneous) {
        Board b(0x9020, 1);
        b.Registry[u"QxGDW_Simultaneous_Enable"] = c.Value;
        ASSERT_EQ(b.Identify(), 1u);
        EXPECT_EQ(b.Hw.AdapterFlags & c.Set, c.Set) << c.Value;
        EXPECT_EQ(b.Hw.AdapterFlags & c.Clear, 0u) << c.Value;
    }
    Board zero(0x9020, 1);
    zero.Registry[u"QxGDW_Simultaneous_Enable"] = 0;
    ASSERT_EQ(zero.Identify(), 1u);
    EXPECT_NE(zero.Hw.AdapterFlags & 0x800, 0u) << "0 leaves bit 11 as it was";

    Board hybrid(0x9020, 1);
    hybrid.Registry
        [u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\DeZERUR\\QxDISCRETE_IN_HYBRID"] = 1;
    hybrid.Registry[u"QxGDW_HDMI_FormatList_Enable"] = 1;
    ASSERT_EQ(hybrid.Identify(), 1u);
    EXPECT_NE(hybrid.Hw.AdapterFlags & 0x80, 0u);
    EXPECT_EQ(hybrid.Hw.HdmiFormatList, 1u);
}

// INT 10h answering the memory-size call with SI = size >> 16.
std::function<NTSTATUS(QxgmInt10Registers *)> MemoryBios(ULONG bytes, ULONG cx)
{
    return [=](QxgmInt10Registers *r) -> NTSTATUS {
        r->Eax = 0x004F;
        r->Esi = bytes >> 16;
        r->Ecx = cx;
        return 0;
    };
}

TEST(VideoMemory, SizeRulesAndOverride)
{
    Board failing(0x9020, 1);
    ASSERT_EQ(failing.Identify(), 1u);
    EXPECT_EQ(QxgmGetVideoMemorySize(&failing.Hw), 64u << 20);
    EXPECT_EQ(failing.Hw.MemoryClassBits, 0x4000000u);

    struct {
        bool HasOverride;
        ULONG Override, Expected;
    } cases[] = {{false, 0, 128u << 20},         {true, 64u << 20, 128u << 20},
                 {true, 96u << 20, 96u << 20},   {true, 200u << 20, 128u << 20},
                 {true, 128u << 20, 128u << 20}, {true, 48u << 20, 128u << 20}};
    for (auto &c : cases) {
        Board b(0x9020, 1);
        b.Int10 = MemoryBios(128u << 20, 3);
        if (c.HasOverride)
            b.Registry[u"QxGDW_VideoMemorySizeOverride"] = c.Override;
        ASSERT_EQ(b.Identify(), 1u);
        EXPECT_EQ(QxgmGetVideoMemorySize(&b.Hw), c.Expected) << c.Override;
        EXPECT_EQ(b.Hw.MemoryClassBits, 0x10000000u);
        EXPECT_EQ(b.Int10Calls.back().Eax, 0x4F14u);
        EXPECT_EQ(b.Int10Calls.back().Ebx, 0u);
    }

    Board notAnswered(0x9020, 1);
    notAnswered.Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
        r->Eax = 0x014F;
        r->Esi = 0x800;
        return 0;
    };
    ASSERT_EQ(notAnswered.Identify(), 1u);
    EXPECT_EQ(QxgmGetVideoMemorySize(&notAnswered.Hw), 64u << 20);

    Board simulator(0x902F, 1);
    simulator.Int10 = MemoryBios(32u << 20, 0);
    ASSERT_EQ(simulator.Identify(), 1u);
    EXPECT_EQ(QxgmGetVideoMemorySize(&simulator.Hw), 256u << 20);
    EXPECT_EQ(simulator.Hw.MemoryClassBits, 0u);
}

TEST(VideoMemory, TypeAndWidthFromRegisters)
{
    Board f11(0x8E10);
    ASSERT_EQ(f11.Identify(), 1u);
    f11.Reg(9, 0) = 0x20;
    QxgmReadMemoryType(&f11.Hw);
    EXPECT_EQ(f11.Hw.MemoryBusWidth, 32u);
    EXPECT_EQ(f11.Hw.MemoryTypeCode, 2u);

    Board f12(0x9020, 1);
    ASSERT_EQ(f12.Identify(), 1u);
    f12.Reg(9, 0) = 0x20;
    f12.Reg(9, 13) = 0x30;
    QxgmReadMemoryType(&f12.Hw);
    EXPECT_EQ(f12.Hw.MemoryBusWidth, 64u);
    EXPECT_EQ(f12.Hw.MemoryTypeCode, 4u);
}

TEST(VideoMemory, LayoutCarvesTheReservedAreasDownwards)
{
    Board b(0x9020, 1);
    ASSERT_EQ(b.Identify(), 1u);
    b.Hw.VideoMemorySize = 256u << 20;
    b.Hw.FrameBufferBarLength = 128u << 20;
    b.Hw.ReservedTop = 256u << 10;
    ASSERT_EQ(QxgmLayoutVideoMemory(&b.Hw), 1u);
    const QxgmMemoryLayout &l = b.Hw.Layout;
    EXPECT_EQ(l.UsableLocal, (128u << 20) - (256u << 10));
    EXPECT_EQ(l.InvisibleRemainder, (128u << 20) - (256u << 10));
    EXPECT_EQ(l.GartTableSize, 256u * 1024);
    // Peer table: (memory - invisible) = 32832 pages x 4 bytes x 3 + 256 KB.
    EXPECT_EQ(l.PeerTableSize, 32832u * 4 * 3 + (256u << 10));
    EXPECT_EQ(l.GartTableOffset % l.GartTableSize, 0u);
    EXPECT_EQ(l.CursorArea, (l.GartTableOffset - 0x30000) & ~0x3FFFu);
    EXPECT_EQ(l.FlipArea, l.CursorArea - (1u << 20));
    EXPECT_EQ(l.VideoArea, l.CursorArea - (512u << 10));
    EXPECT_EQ(l.WorkArea1, (l.FlipArea - (2u << 20)) & ~0xFFFu);
    EXPECT_EQ(l.WorkArea2, l.WorkArea1 - (2u << 20));
    EXPECT_EQ(l.PeerWindow, l.WorkArea2 - 4096);
    EXPECT_EQ(l.LocalSegmentEnd, l.PeerWindow & ~0x3FFFu);

    Board tv(0x6122, 1);
    ASSERT_EQ(tv.Identify(), 1u);
    tv.Hw.VideoMemorySize = 128u << 20;
    tv.Hw.FrameBufferBarLength = 256u << 20;
    tv.Hw.ReservedTop = 1u << 20;
    tv.Hw.HdmiTvFeature = 0x400;
    tv.Hw.CoarseLineBuffer = 5;
    ASSERT_EQ(QxgmLayoutVideoMemory(&tv.Hw), 1u);
    const QxgmMemoryLayout &t = tv.Hw.Layout;
    EXPECT_EQ(t.InvisibleRemainder, 0u);
    EXPECT_EQ(t.UsableLocal, 127u << 20);
    EXPECT_EQ(t.CommandArea, t.GartTableOffset - (256u << 10));
    EXPECT_EQ(t.FencePage, t.CommandArea - 4096);
    EXPECT_EQ(t.LineBuffer, (t.FencePage - 2048) & ~2047u);
    EXPECT_EQ(t.TvWorkArea, t.CursorArea - 0x2AF000);
    EXPECT_EQ(t.FlipArea, t.TvWorkArea - (1u << 20));

    Board tiny(0x9020, 1);
    ASSERT_EQ(tiny.Identify(), 1u);
    tiny.Hw.VideoMemorySize = 2u << 20;
    tiny.Hw.FrameBufferBarLength = 2u << 20;
    EXPECT_EQ(QxgmLayoutVideoMemory(&tiny.Hw), 0u) << "too little memory fails instead of wrapping";
}

TEST(VideoMemory, ReservedTopFollowsWindowA)
{
    Board b(0x9020, 1);
    ASSERT_EQ(b.Identify(), 1u);
    b.Hw.VideoMemorySize = 128u << 20;
    QxgmWriteMemoryWindow(&b.Hw, 0, (128u << 20) - (8u << 20));
    QxgmReadMemoryWindows(&b.Hw);
    EXPECT_EQ(b.Hw.MemoryWindowA, (120u << 20));
    EXPECT_EQ(QxgmReservedTopSize(&b.Hw), 8u << 20);
    QxgmWriteMemoryWindow(&b.Hw, 0, 0x1FFBFFE0);
    QxgmReadMemoryWindows(&b.Hw);
    EXPECT_EQ(b.Hw.MemoryWindowA, 0x1FFBFFE0u);
    EXPECT_EQ(QxgmReservedTopSize(&b.Hw), 256u << 10) << "a window beyond memory keeps the small reserve";

    Board f16(0x9060, 1);
    ASSERT_EQ(f16.Identify(), 1u);
    EXPECT_EQ(QxgmReservedTopSize(&f16.Hw), 256u << 10);
}

struct LinkCase {
    USHORT Device;
    UCHAR Revision;
    USHORT BridgeVendor, BridgeDevice, SubsystemVendor;
    bool Retrain, Set70, Workaround;
};

TEST(LinkTuning, BridgeVendorRules)
{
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
        Board b(c.Device, c.Revision, c.SubsystemVendor);
        FakeHw::SetWord(b.Bridge, 0, c.BridgeVendor);
        FakeHw::SetWord(b.Bridge, 2, c.BridgeDevice);
        b.PortSpace(0, 1, 0)[0] = 0x86; // something answers at bus 0 device 1
        ASSERT_EQ(b.Identify(), 1u);
        b.Mmio[0x48C00] = 0x1234;
        b.Reg(1, 0x2A) = 0x5A;
        QxgmProgramChipRegisters(&b.Hw);
        std::string what = std::to_string(c.Device) + "/" + std::to_string(c.BridgeVendor) + "/" +
                           std::to_string(c.BridgeDevice) + "/" + std::to_string(c.SubsystemVendor);
        EXPECT_EQ((b.Reg(0, 0x37) & 0x10) != 0, c.Retrain) << what;
        EXPECT_EQ((b.Reg(8, 0x70) & 0x82) == 0x82, c.Set70) << what;
        EXPECT_EQ(b.Hw.BridgeWorkaround != 0, c.Workaround) << what;
        EXPECT_EQ(b.Mmio[0x48C00], 0x1234u) << what;
        EXPECT_EQ(b.Reg(1, 0x2A), 0x5A) << what;
        if (c.Retrain && c.Device == 0x8E00) {
            EXPECT_NE(b.Mmio[0x8540] & 0x80000000, 0u) << what;
        }
        if (c.Retrain && c.Device == 0x8E10) {
            EXPECT_NE(b.Reg(8, 0xA7) & 1, 0) << what;
        }
    }
}

TEST(LinkTuning, EightLanesOrOneLaneInUseSkipTheRetrain)
{
    Board eight(0x8E00, 1);
    FakeHw::SetWord(eight.Config, 0x52, 0x81);
    ASSERT_EQ(eight.Identify(), 1u);
    QxgmProgramChipRegisters(&eight.Hw);
    EXPECT_EQ(eight.Reg(0, 0x37) & 0x10, 0);

    Board sis(0x9045, 1);
    FakeHw::SetWord(sis.Bridge, 0, QXGM_BRIDGE_VENDOR_SIS);
    ASSERT_EQ(sis.Identify(), 1u);
    QxgmProgramChipRegisters(&sis.Hw);
    EXPECT_EQ(sis.Hw.RequestedLaneWidth, 16u);
}

TEST(PciConfig, ParentBridgeRootPortAndGen2Training)
{
    Board b(0x9020, 1);
    b.Bus = 2;
    ASSERT_EQ(b.Identify(), 1u);
    auto &host = b.PortSpace(0, 0, 0);
    FakeHw::SetDword(host.data(), 0, 0x2E008086);
    FakeHw::SetDword(host.data(), 0x0C, 0);
    auto &port = b.PortSpace(0, 3, 0);
    FakeHw::SetDword(port.data(), 0, 0x12348086);
    FakeHw::SetDword(port.data(), 0x0C, 0x00010000); // header type 1
    FakeHw::SetDword(port.data(), 0x18, 0x00020200); // secondary bus 2
    FakeHw::SetDword(port.data(), 0x34, 0x50);
    FakeHw::SetDword(port.data(), 0x50, 0x00006010); // PCI Express capability, next 0x60 ignored: id matches
    FakeHw::SetDword(port.data(), 0x5C, 0x00000002); // Link Capabilities: 5 GT/s
    FakeHw::SetDword(port.data(), 0x80, 0x00000002); // Link Control 2: target 5 GT/s
    QxgmLocateRootPort(&b.Hw);
    ASSERT_TRUE(b.Hw.RootPort.Found);
    EXPECT_EQ(b.Hw.RootPort.Device, 3);
    EXPECT_EQ(b.Hw.RootPort.PcieCap, 0x50);
    EXPECT_EQ(b.Hw.RootPort.SavedConfig[0], 0x86);
    EXPECT_EQ(b.Hw.RootPort.SavedAdapterConfig[2], 0x20);

    // The link stays at 2.5 GT/s: the retrain is tried once and reported.
    EXPECT_FALSE(QxgmTrainLinkToGen2(&b.Hw));
    EXPECT_EQ(b.Reg(8, 0x56) & 0x20, 0x20);
    EXPECT_FALSE(b.Log.empty());
    FakeHw::SetWord(b.Config, 0x52, 0x102);
    EXPECT_TRUE(QxgmTrainLinkToGen2(&b.Hw));
    EXPECT_TRUE(QxgmTrainLinkToGen1(&b.Hw) == FALSE);
    b.Reg(8, 0xF0) = 1;
    EXPECT_TRUE(QxgmTrainLinkToGen1(&b.Hw));
}

TEST(PciConfig, LoopingCapabilityListEnds)
{
    Board b(0x9020, 1);
    b.Config[0x40] = 0x05;
    b.Config[0x41] = 0x40; // points at itself
    ASSERT_EQ(QxgmReadPciHeader(&b.Hw), 1u);
    EXPECT_EQ(b.Hw.Identity.LinkStatus, 0);
    auto &space = b.PortSpace(0, 5, 0);
    space[0x34] = 0x48;
    space[0x48] = 0x01;
    space[0x49] = 0x48;
    UCHAR offset = 0;
    EXPECT_FALSE(QxgmFindPcieCapability(&b.Hw, 0, 5, 0, &offset));
}

TEST(PciConfig, RoutingOfConfigurationAccess)
{
    Board b(0x9020, 1);
    ASSERT_EQ(QxgmReadPciHeader(&b.Hw), 1u);
    ULONG dword = 0;
    EXPECT_TRUE(QxgmReadConfig(&b.Hw, 1, 0, 0, 0, 4, &dword));
    EXPECT_EQ(dword & 0xFFFF, QXGM_PCI_VENDOR_ID);
    EXPECT_TRUE(QxgmReadConfig(&b.Hw, 0, 0, 0, 0, 4, &dword));
    EXPECT_EQ(dword & 0xFFFF, 0x8086u);
    EXPECT_FALSE(QxgmReadConfig(&b.Hw, 1, 0, 1, 0, 4, &dword)) << "non-zero function";
    EXPECT_FALSE(QxgmReadConfig(&b.Hw, 7, 0, 0, 0, 4, &dword)) << "unknown device";

    QxgmSetMemoryDecode(&b.Hw, TRUE);
    EXPECT_EQ(b.Config[4] & 2, 2);
    QxgmSetMemoryDecode(&b.Hw, FALSE);
    EXPECT_EQ(b.Config[4] & 2, 0);

    auto &bridge = b.PortSpace(0, 1, 0);
    bridge[5] = 0x01;
    QxgmSaveBridgeCommand(&b.Hw);
    QxgmSetBridgeSerrEnable(&b.Hw, FALSE);
    EXPECT_EQ(bridge[5] & 1, 0);
    QxgmRestoreBridgeSerrEnable(&b.Hw);
    EXPECT_EQ(bridge[5] & 1, 1);
}

TEST(RomImage, SignatureLengthAndChecksum)
{
    std::vector<UCHAR> rom(1024, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 2;
    rom[100] = 0x12;
    UCHAR sum = 0;
    for (UCHAR v : rom)
        sum = (UCHAR)(sum + v);
    rom[1023] = (UCHAR)(0x100 - sum);
    EXPECT_TRUE(QxgmIsValidRomImage(rom.data(), 1024));
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 1000)) << "declared length beyond the data";
    rom[100] ^= 1;
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 1024)) << "checksum";
    rom[100] ^= 1;
    rom[1] = 0xAB;
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 1024)) << "signature";
    EXPECT_FALSE(QxgmIsValidRomImage(rom.data(), 2));
}

TEST(HardwareInfo, PublishedValues)
{
    Board b(0x9050, 1);
    ASSERT_EQ(b.Identify(), 1u);
    QxgmPublishHardwareInfo(&b.Hw);
    const auto &chip = b.Written[u"HardwareInformation.ChipType"];
    ASSERT_GE(chip.size(), 2u);
    EXPECT_EQ(chip[chip.size() - 1], 0);
    EXPECT_EQ(chip[chip.size() - 2], 0);
    EXPECT_EQ(b.Written[u"HardwareInformation.AdapterString"].size(), sizeof(u"QX Graphics Adapter"));
    EXPECT_EQ(b.Written[u"QxGDW_BMAMM_PRIMARY_ADAPTER"], (std::vector<UCHAR>{1, 0, 0, 0}));
    EXPECT_EQ(b.Written[u"QxGDW_BUS_NUMBER"], (std::vector<UCHAR>{1, 0, 0, 0}));
}

} // namespace
