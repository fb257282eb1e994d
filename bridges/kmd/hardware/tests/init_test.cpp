// Hardware initialisation on the in-memory adapter: the memory windows, the
// order of the steps other areas own, the interrupt masks, the ACPI
// switches, the active-device choice and the bridge operations.
#include <gtest/gtest.h>
#include "fake_hw.h"

namespace
{

// A started-up board: identified, options read, the library "created".
struct Board : FakeHw {
    explicit Board(USHORT device = 0x9045, UCHAR revision = 1, USHORT subsystemVendor = 0,
                   USHORT bridgeSubsystemVendor = 0)
    {
        SetWord(Config, 2, device);
        Config[8] = revision;
        SetWord(Config, 0x2C, subsystemVendor);
        SetWord(Bridge, 0x2C, bridgeSubsystemVendor);
        Config[0x34] = 0x40;
        Config[0x40] = 0x10;
        SetWord(Config, 0x52, 0x101);
        Hw.OsVersion = 0x601;
        Hw.LinksInChain = 1;
        Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
            if (r->Eax == 0x4F14 && (r->Ebx & 0xFFFF) == 0) {
                r->Esi = 0x00230000 | 0x0800; // CRT, LCD, DVI; 128 MB
                r->Ecx = 3;
            }
            r->Eax = 0x4F;
            return 0;
        };
    }
    void Identify()
    {
        ASSERT_EQ(QxgmReadPciHeader(&Hw), 1u);
        ASSERT_EQ(QxgmIdentifyChip(&Hw), 1u);
        ASSERT_EQ(QxgmCollectMemoryBars(&Hw), 1u);
        QxgmReadStartOptions(&Hw);
        QxgmSetOutputCapabilityOptions(&Hw);
        ASSERT_EQ(QxgmMapRegisterWindows(&Hw), 1u);
        Hw.BiosHandle = this;
    }
    // Position of a step in the call order, or -1.
    int Position(ULONG step) const
    {
        for (size_t i = 0; i < Steps.size(); i++)
            if (Steps[i].first == step)
                return (int)i;
        return -1;
    }
};

TEST(MemoryWindows, ParkWritesTheBringUpAddressesBackAndRestoresTheLocks)
{
    struct {
        USHORT Device;
        ULONG A, B, ExpectA, ExpectB;
    } cases[] = {
        {0x9045, 0x07FC0000, 0x07FE0000, 0x07FC0000, 0x07FE0000},
        {0x9045, 0x1FFBFFE0, 0x1FFDFFE0, 0x1FFBFFE0, 0x1FFDFFE0},
        {0x9045, 0xC8000000, 0x48000020, 0x08000000, 0x08000020}, // two high bits on 0x900F
        {0x8E00, 0xC8000000, 0x48000020, 0xC8000000, 0x48000020}, // four on 0x8E00
    };
    for (auto &c : cases) {
        Board b(c.Device);
        b.Identify();
        b.Reg(1, 0x70) = 0x25;
        b.Reg(0, 0x3D) = 0x11;
        b.Reg(0, 0x56) = 0x40;
        b.Reg(1, 0x94) = 0x1F; // bits 4-0 of the first register are kept
        b.Reg(1, 0x96) = 0x0C; // and bits 3-2 of the second on 0x900F
        b.SeqIndex = 0x11;
        b.CrtcIndex = 0x22;
        b.Hw.MemoryWindowA = c.A;
        b.Hw.MemoryWindowB = c.B;
        QxgmParkMemoryWindows(&b.Hw);
        EXPECT_EQ(b.Reg(1, 0x70), 0x25) << "sequencer lock restored";
        EXPECT_EQ(b.Reg(0, 0x3D), 0x11) << "CRT controller lock restored";
        EXPECT_EQ(b.Reg(0, 0x56), 0x00) << "window enable cleared";
        EXPECT_EQ(b.Reg(1, 0x94) & 0x1F, 0x1F);
        EXPECT_EQ(b.SeqIndex, 0x11);
        EXPECT_EQ(b.CrtcIndex, 0x22);
        b.Hw.MemoryWindowA = b.Hw.MemoryWindowB = 0;
        QxgmReadMemoryWindows(&b.Hw);
        EXPECT_EQ(b.Hw.MemoryWindowA, c.ExpectA) << std::hex << c.A;
        EXPECT_EQ(b.Hw.MemoryWindowB, c.ExpectB) << std::hex << c.B;
        if (c.Device == 0x9045) {
            EXPECT_EQ(b.Reg(1, 0x96) & 0x0C, 0x0C);
        }
    }

    Board b;
    b.Identify();
    b.Hw.ApertureWindowBase = 0x08000000;
    b.Hw.ApertureWindowSize = 0x10000000;
    QxgmProgramMemoryWindows(&b.Hw);
    EXPECT_EQ(b.Reg(0, 0x56) & 0x40, 0x40) << "window enable set";
    QxgmReadMemoryWindows(&b.Hw);
    EXPECT_EQ(b.Hw.MemoryWindowA, 0x08000000u);
    EXPECT_EQ(b.Hw.MemoryWindowB, 0x18000000u);
}

TEST(InitHardware, OutsideStepsRunInTheirOrder)
{
    Board b;
    b.Identify();
    ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
    const ULONG order[] = {
        QXGM_STEP_START_DISPLAY_ENGINE,
        QXGM_STEP_INIT_DIGITAL_AUDIO,
        QXGM_STEP_CREATE_DIGITAL_OUTPUT,
        QXGM_STEP_INIT_MODE_LIST_FILTER,
        QXGM_STEP_BUILD_ADAPTER_MODE_LIST,
        QXGM_STEP_LOAD_PRIMARY_DEVICES,
        QXGM_STEP_SETUP_CRT_RECORD,
        QXGM_STEP_DEFAULT_DEVICE,
        QXGM_STEP_APPLY_BOOT_PREFERENCE,
        QXGM_STEP_DISPLAY_OPTIONS,
        QXGM_STEP_FIRST_BOOT_SETTINGS,
        QXGM_STEP_INIT_SURROUNDING_VIEW,
        QXGM_STEP_CLEAR_VIDEO_SLOTS,
        QXGM_STEP_INIT_VIDEO_MEMORY_BASE,
        QXGM_STEP_DEFAULT_APERTURE_MB,
        QXGM_STEP_IS_VOLTSAVVY_SUPPORTED,
        QXGM_STEP_IS_THERMAL_CONTROL_ENABLED,
        QXGM_STEP_DEFAULT_CLOCK_FROM_VCP,
        QXGM_STEP_INITIAL_VOLTSAVVY,
        QXGM_STEP_INIT_THERMAL_CONTROL,
        QXGM_STEP_INIT_FAMILY_VIDEO_CLOCK,
        QXGM_STEP_START_VOLTSAVVY_TIMER,
        QXGM_STEP_READ_POWER_MAN_OPTIONS,
        QXGM_STEP_INIT_GART,
        QXGM_STEP_START_OUTPUTS,
        QXGM_STEP_THERMAL_READY,
        QXGM_STEP_RESET_HARDWARE_BLOCK,
        QXGM_STEP_BUILD_PAIR_CHILD_TABLE,
    };
    int last = -1;
    for (ULONG step : order) {
        int at = b.Position(step);
        EXPECT_GT(at, last) << "step " << step;
        last = at;
    }
    // Steps that only some boards take.
    EXPECT_FALSE(b.Called(QXGM_STEP_READ_FAMILY9_REVISION));
    EXPECT_FALSE(b.Called(QXGM_STEP_LOAD_SIMULTANEOUS_TABLE));
    EXPECT_FALSE(b.Called(QXGM_STEP_ENABLE_ENGINE_IDLE_COUNTER));
    EXPECT_FALSE(b.Called(QXGM_STEP_SET_DUAL_SCREEN_LAYOUT));

    Board f9(0x8E00, 0);
    f9.Registry[u"QxGDW_Simultaneous_Enable"] = 1;
    f9.Identify();
    ASSERT_EQ(QxgmHwInitHardware(&f9.Hw), 1u);
    EXPECT_LT(f9.Position(QXGM_STEP_READ_FAMILY9_REVISION), f9.Position(QXGM_STEP_START_DISPLAY_ENGINE));
    EXPECT_TRUE(f9.Called(QXGM_STEP_LOAD_SIMULTANEOUS_TABLE));
    EXPECT_TRUE(f9.Called(QXGM_STEP_ENABLE_ENGINE_IDLE_COUNTER));
    EXPECT_FALSE(f9.Called(QXGM_STEP_READ_POWER_MAN_OPTIONS));
    EXPECT_EQ(f9.Hw.PowerState, 1u);
    EXPECT_EQ(f9.Hw.MonitorPowerState, 1u);
}

TEST(InitHardware, ClockThermalAndLayoutOptions)
{
    Board b;
    b.Registry[u"PowerChangePlan"] = 0;
    b.Registry[u"ChangeVCoreMethod"] = 2;
    b.Registry[u"HotplugDelayDuration"] = 1000;
    b.Registry[u"EDIDCheck"] = 1;
    b.StepAnswers[QXGM_STEP_DEFAULT_CLOCK_FROM_VCP] = 400;
    b.StepAnswers[QXGM_STEP_DEFAULT_APERTURE_MB] = 64;
    b.StepAnswers[QXGM_STEP_IS_THERMAL_CONTROL_ENABLED] = 1;
    b.Identify();
    ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
    EXPECT_EQ(b.Hw.PowerChangePlan, 1u) << "0 counts as missing";
    EXPECT_EQ(b.Hw.ChangeVCoreMethod, 2u);
    EXPECT_EQ(b.Hw.HotplugDelayDuration, 1000u);
    EXPECT_EQ(b.Hw.EdidCheck, 1u);
    EXPECT_EQ(b.Hw.MaxMemoryClock, 400u);
    EXPECT_EQ(b.Hw.ThermalControlEnabled, 1u);
    EXPECT_EQ(b.Hw.Layout.ApertureMb, 64u) << "the display side's default aperture size";
    EXPECT_EQ(b.Hw.Layout.GartTableSize, 64u * 1024);
    EXPECT_FALSE(b.Called(QXGM_STEP_RETRAIN_PCIE_LINK));

    Board dual;
    dual.Registry[u"QxGDW_SPANMODE_SUPPORT"] = 1;
    dual.Identify();
    dual.Hw.AdapterFlags |= QXGM_AF_DUAL_SCREEN_LAYOUT; // as the span options set it
    ASSERT_EQ(QxgmHwInitHardware(&dual.Hw), 1u);
    EXPECT_TRUE(dual.Called(QXGM_STEP_SET_DUAL_SCREEN_LAYOUT)) << "three supported devices";
    Board single;
    single.Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
        if ((r->Ebx & 0xFFFF) == 0)
            r->Esi = 0x00010800; // CRT only
        r->Eax = 0x4F;
        return 0;
    };
    single.Identify();
    single.Hw.AdapterFlags |= QXGM_AF_DUAL_SCREEN_LAYOUT;
    ASSERT_EQ(QxgmHwInitHardware(&single.Hw), 1u);
    EXPECT_EQ(single.Hw.AdapterFlags & QXGM_AF_DUAL_SCREEN_LAYOUT, 0u);
    EXPECT_FALSE(single.Called(QXGM_STEP_SET_DUAL_SCREEN_LAYOUT));
}

struct MaskCase {
    USHORT Device, SubsystemId;
    ULONG Stored;
    bool ThermalReady, ForceRetrain;
    ULONG Mask;
};

TEST(InitHardware, InterruptMasksByModeFamilyAndBoard)
{
    const MaskCase cases[] = {
        {0x9045, 0, 0, false, false, 0x20000005},
        {0x9045, 0, 0x100, true, false, 0x60000105},
        {0x9045, 0x473, 0, false, false, 0x5},
        {0x9045, 0, 0, false, true, 0x20007805},
        {0x902F, 0, 0x100, true, false, 0x20000001}, // simulator: 1, whatever was stored
        {0x110F, 0, 0, false, true, 0x1},
        {0x6122, 0, 0, false, false, 0x20000005},
    };
    for (const MaskCase &c : cases) {
        Board b(c.Device);
        FakeHw::SetWord(b.Config, 0x2E, c.SubsystemId);
        if (c.ForceRetrain)
            b.Registry[u"QxGDW_Force_Retrain_From_Correctable_Error"] = 1;
        if (c.ThermalReady)
            b.StepAnswers[QXGM_STEP_THERMAL_READY] = 1;
        b.Identify();
        b.Hw.InterruptMask = c.Stored;
        ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
        EXPECT_EQ(b.Hw.InterruptMask, c.Mask) << std::hex << c.Device << " " << c.SubsystemId;
        EXPECT_EQ(b.Hw.InterruptMask2, 0x40Cu);
    }
}

TEST(InitHardware, AcpiSwitchesAndOemOutputIds)
{
    struct {
        USHORT SubsystemVendor, BridgeSubsystemVendor;
        ULONG Methods, Outputs;
        ULONG Fallback, OemSwitch;
        bool OemIds;
    } cases[] = {
        {0, 0, 0, 0, 1, 0, false},
        {0, 0, 0x4, 2, 0, 0, false},
        {QXGM_OEM_PLATFORM_VENDOR_A, 0, 0x7, 2, 0, 1, false},
        {0, QXGM_OEM_PLATFORM_VENDOR_A, 0x7, 0, 0, 0, false},
        {QXGM_OEM_PLATFORM_VENDOR_B, 0, 0x4, 3, 0, 0, true},
        {0, QXGM_OEM_PLATFORM_VENDOR_C, 0x4, 3, 0, 0, true},
        {QXGM_OEM_PLATFORM_VENDOR_B, 0, 0x4, 0, 0, 0, false},
        {0, QXGM_OEM_PLATFORM_VENDOR_B, 0x4, 3, 0, 0, false}, // B counts on the adapter only
    };
    for (auto &c : cases) {
        Board b(0x9045, 1, c.SubsystemVendor, c.BridgeSubsystemVendor);
        b.Identify();
        b.Hw.PlatformMethods = c.Methods;
        b.Hw.AcpiOutputCount = c.Outputs;
        ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
        EXPECT_EQ(b.Hw.PlatformMethodFallback, c.Fallback);
        EXPECT_EQ(b.Hw.OemAcpiSwitch, c.OemSwitch);
        EXPECT_EQ((b.Hw.AdapterFlags & QXGM_AF_ACPI_OUTPUTS) != 0, c.OemIds);
        if (c.OemIds) {
            EXPECT_EQ(b.Hw.OemAcpiIds[0], (ULONG)QXGM_PCI_VENDOR_ID << 16 | 0x8004);
            EXPECT_EQ(b.Hw.OemAcpiIds[1], 0x310u);
            EXPECT_EQ(b.Hw.OemAcpiIds[2], 0x4840u);
            EXPECT_EQ(b.Hw.OemAcpiIds[3], 0x4000u);
        } else {
            EXPECT_EQ(b.Hw.OemAcpiIds[0], 0u);
        }
    }
}

TEST(DisplayStart, ActiveDevicesFromTheBiosOrTheDefault)
{
    struct {
        bool LegacyVga, ConnectedKnown;
        ULONG IgaDevices, Partner, Span;
        ULONG Expect;
        bool Refreshed;
    } cases[] = {
        {true, false, 0x21, 0, 0, 0x21, true},     // the video BIOS's devices
        {true, false, 0x20, 0, 0, 0x2, true},      // none of CRT, LCD, HDTV, CRT2: the default
        {true, true, 0x20, 0, 0, 0x20, false},     // connections known: kept as they are
        {true, true, 0x21, 0, 0xC000, 0x2, false}, // span mode: the default
        {false, true, 0x21, 0x3, 0, 0x3, false},   // no VGA: from the connections
        {false, false, 0x21, 0x3, 0, 0x2, true},   // no VGA, nothing known: the default
    };
    for (auto &c : cases) {
        Board b;
        b.LegacyRanges = c.LegacyVga;
        b.StepAnswers[QXGM_STEP_DEFAULT_DEVICE] = 0x2;
        b.StepAnswers[QXGM_STEP_CONNECTED_DEVICES_KNOWN] = c.ConnectedKnown;
        b.StepAnswers[QXGM_STEP_IGA_DEVICES] = c.IgaDevices;
        b.StepAnswers[QXGM_STEP_PICK_PARTNER_DEVICES] = c.Partner;
        b.Identify();
        b.Hw.AdapterFlags |= c.Span;
        ASSERT_EQ(QxgmStartDisplays(&b.Hw), 1u);
        EXPECT_EQ(b.Hw.Masks->ActiveDevices, c.Expect) << c.LegacyVga << c.ConnectedKnown << c.IgaDevices;
        bool refreshed = false;
        for (auto &step : b.Steps)
            if (step.first == QXGM_STEP_REFRESH_CONNECTED_MONITORS && step.second == c.Expect)
                refreshed = true;
        EXPECT_EQ(refreshed, c.Refreshed) << c.LegacyVga << c.ConnectedKnown << c.IgaDevices;
        EXPECT_EQ(b.Called(QXGM_STEP_SETUP_DEFAULT_PANEL), !c.ConnectedKnown) << "the default is the LCD";
    }
}

TEST(DisplayStart, HotplugPortsTvTypeAndHdmiFeature)
{
    Board b;
    b.Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
        if (r->Eax == 0x4F14 && (r->Ebx & 0xFFFF) == 0)
            r->Esi = 0x40250000; // CRT, TV, DVI, HDMI4
        r->Eax = 0x4F;
        return 0;
    };
    b.StepAnswers[QXGM_STEP_DEVICE_NATIVE_MODE] = 0x00070001; // attribute 7, port 1
    b.StepAnswers[QXGM_STEP_HPD_PORT_TO_INTERRUPT] = 0x200000;
    b.Reg(1, 0x97) = 0x12;
    b.Reg(1, 0x98) = 0x34;
    b.Identify();
    ASSERT_EQ(QxgmStartDisplays(&b.Hw), 1u);
    EXPECT_EQ(b.Hw.Masks->SupportedDevices, 0x4025u);
    EXPECT_EQ(b.Hw.Masks->Hotplug[0].Port, 1u);
    EXPECT_EQ(b.Hw.Masks->Hotplug[0].Attribute, 7u);
    EXPECT_EQ(b.Hw.Masks->Hotplug[14].InterruptBit, 0x200000u);
    EXPECT_EQ(b.Hw.Masks->Hotplug[1].Port, 0u) << "LCD is not supported: not asked";
    EXPECT_EQ(b.Hw.TvType[0], 0x12);
    EXPECT_EQ(b.Hw.TvType[1], 0x34);
    EXPECT_EQ(b.Hw.HdmiTvFeature & 0x400, 0x400u) << "HDMI4 supported";
    // The hot-plug sources are the interrupt bits of the ports found.
    EXPECT_EQ(b.Hw.Masks->HotplugSources, 0x200000u);
    b.Hw.FeatureFlags &= ~QXGM_FF_NEW_CBIOS;
    b.Hw.Masks->HotplugSources = 0;
    QxgmBuildHotplugMask(&b.Hw);
    EXPECT_EQ(b.Hw.Masks->HotplugSources, 0u) << "only the newer library builds the mask";

    Board none;
    none.StepAnswers[QXGM_STEP_DEVICE_NATIVE_MODE] = 0xFFFF;
    none.StepAnswers[QXGM_STEP_HPD_PORT_TO_INTERRUPT] = 0x200000;
    none.Identify();
    ASSERT_EQ(QxgmStartDisplays(&none.Hw), 1u);
    EXPECT_EQ(none.Hw.Masks->Hotplug[0].Port, 0xFFFFFFFFu);
    EXPECT_EQ(none.Hw.Masks->Hotplug[0].InterruptBit, 0u) << "no port, no interrupt bit";
    EXPECT_EQ(none.Hw.HdmiTvFeature & 0x400, 0u);
}

TEST(Layout, Family14MapsItsCommandAreaAndFencePage)
{
    Board b(0x6122);
    b.Identify();
    b.Hw.VideoMemorySize = 128u << 20;
    b.Hw.FrameBufferBarLength = 128u << 20;
    b.Hw.ReservedTop = 1u << 20;
    ASSERT_EQ(QxgmLayoutVideoMemory(&b.Hw), 1u);
    ASSERT_NE(b.Hw.FencePageWindow, nullptr);
    ULONG words[4];
    memcpy(words, b.Hw.FencePageWindow, sizeof words);
    for (ULONG w : words)
        EXPECT_EQ(w, 0xDEADBEEFu);
    bool sawFence = false, sawCommand = false;
    for (auto &m : b.Mapped) {
        sawFence |= m.Physical == b.Hw.FrameBufferPhysical + b.Hw.Layout.FencePage && m.Length == 4096 &&
                    m.CacheType == 0;
        sawCommand |= m.Physical == b.Hw.FrameBufferPhysical + b.Hw.Layout.CommandArea &&
                      m.Length == (256u << 10) && m.CacheType == 0;
    }
    EXPECT_TRUE(sawFence);
    EXPECT_TRUE(sawCommand);
    EXPECT_EQ(b.Hw.Layout.GartTablePhysical, b.Hw.FrameBufferPhysical + b.Hw.Layout.GartTableOffset);

    Board failing(0x6122);
    failing.Identify();
    failing.Hw.VideoMemorySize = 128u << 20;
    failing.Hw.FrameBufferBarLength = 128u << 20;
    failing.Hw.ReservedTop = 1u << 20;
    failing.Hw.Family14SmallRing = 1;
    QxgmMemoryLayout probe = {};
    {
        Board dry(0x6122);
        dry.Identify();
        dry.Hw = failing.Hw;
        dry.Hw.Access.Context = &dry;
        ASSERT_EQ(QxgmLayoutVideoMemory(&dry.Hw), 1u);
        probe = dry.Hw.Layout;
    }
    EXPECT_EQ(probe.CommandAreaSize, 4096u) << "the small ring needs one page";
    failing.MapFailsAt = failing.Hw.FrameBufferPhysical + probe.FencePage;
    EXPECT_EQ(QxgmLayoutVideoMemory(&failing.Hw), 0u) << "a failed mapping fails the layout";
    EXPECT_FALSE(failing.Log.empty());
}

TEST(PciConfig, BridgeDeviceControlRelaxedOrderingAndRestore)
{
    Board b;
    b.Bridge[0x34] = 0x50;
    b.Bridge[0x50] = 0x10; // PCI Express capability
    FakeHw::SetWord(b.Bridge, 0x58, 0x2000);
    FakeHw::SetDword(b.Bridge, 0x5C, 0x12345);
    FakeHw::SetWord(b.Bridge, 0x62, 0x1041);
    b.Identify();
    UCHAR cap = 0;
    ASSERT_TRUE(QxgmFindBridgePcieCap(&b.Hw, 0, &cap));
    EXPECT_EQ(cap, 0x50);
    QxgmBridgePcieRegs regs = {};
    ASSERT_TRUE(QxgmReadBridgePcieRegs(&b.Hw, 0, &regs));
    EXPECT_EQ(regs.DeviceControl, 0x2000);
    EXPECT_EQ(regs.LinkCapabilities, 0x12345u);
    EXPECT_EQ(regs.LinkStatus, 0x1041);
    QxgmEnableRelaxedOrdering(&b.Hw);
    EXPECT_EQ(b.Bridge[0x58], 0x10);
    QxgmDisableRelaxedOrdering(&b.Hw);
    EXPECT_EQ(b.Bridge[0x58], 0x00);
    ULONG dword = 0;
    EXPECT_FALSE(QxgmReadBridgeConfig(&b.Hw, 5, 0, &dword)) << "only the adapter's bus or bus 0";

    // Restore: every byte, or only the selected ones.
    UCHAR image[256];
    for (int i = 0; i < 256; i++)
        image[i] = (UCHAR)i;
    ULONG selection[256] = {};
    selection[0x3C] = 1;
    b.Config[0x3C] = 0;
    b.Config[0x3D] = 0x77;
    EXPECT_EQ(QxgmRestoreConfigSpace(&b.Hw, image, selection), 1u);
    EXPECT_EQ(b.Config[0x3C], 0x3C);
    EXPECT_EQ(b.Config[0x3D], 0x77);
    EXPECT_EQ(QxgmRestoreConfigSpace(&b.Hw, image, nullptr), 1u);
    EXPECT_EQ(b.Config[0x3D], 0x3D);
    UCHAR read[256];
    QxgmReadConfigSpace(&b.Hw, read);
    EXPECT_EQ(memcmp(read, image, 256), 0);
    b.Hw.Access.WriteDeviceSpace = [](void *, ULONG, const void *, ULONG, ULONG) -> ULONG { return 0; };
    EXPECT_EQ(QxgmRestoreConfigSpace(&b.Hw, image, nullptr), 0u) << "stops at the first failed byte";

    auto &own = b.PortSpace(1, 0, 0);
    own[4] = 0x07;
    QxgmDisableDecodeAndMaster(&b.Hw);
    EXPECT_EQ(own[4], 0x00);
}

TEST(VbiosOem, ClockControlAndClockTables)
{
    struct {
        ULONG Edx, State1, State2, AdapterFlags;
        ULONG Control;
        BOOLEAN Tables;
    } cases[] = {
        {0x100, 0, 0, 0, 1, FALSE},    // capability bits 8-10
        {0x104, 0, 0, 0, 1, TRUE},     // and bit 2: the VBIOS keeps clock tables
        {0x004, 300, 400, 0, 1, TRUE}, // two different VCP engine clocks
        {0x004, 400, 400, 0, 0, FALSE},
        {0x004, 400, 400, QXGM_AF_SUPPORT_ATOM, 1, TRUE},
        {0x004, 400, 0, QXGM_AF_SUPPORT_ATOM, 0, FALSE},
    };
    for (auto &c : cases) {
        Board b;
        ULONG edx = c.Edx;
        b.Int10 = [edx](QxgmInt10Registers *r) -> NTSTATUS {
            r->Eax = 0x4F;
            r->Edx = edx;
            return 0;
        };
        b.Hw.VcpEngineClockState1 = c.State1;
        b.Hw.VcpEngineClockState2 = c.State2;
        b.Hw.AdapterFlags = c.AdapterFlags;
        EXPECT_EQ(QxgmVbiosHasClockControl(&b.Hw), c.Control) << std::hex << c.Edx << " " << c.State2;
        EXPECT_EQ(QxgmVbiosHasClockTables(&b.Hw), c.Tables) << std::hex << c.Edx << " " << c.State2;
        EXPECT_TRUE(b.Hw.VbiosClockTables);
    }
}

TEST(VbiosOem, IgaStateAndIgaReset)
{
    Board b;
    b.Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
        r->Eax = 0x4F;
        r->Edx = 0x00AB0021;
        r->Ecx = 0x11;
        r->Esi = 0x00CD0002;
        r->Edi = 0x22;
        return 0;
    };
    QxgmIgaState iga1 = {}, iga2 = {};
    EXPECT_EQ(QxgmVbiosGetIgaState(&b.Hw, &iga1, &iga2), 0u);
    EXPECT_EQ(b.Int10Calls.back().Eax, 0x4F82u);
    EXPECT_EQ(iga1.Devices, 0x21u);
    EXPECT_EQ(iga1.Flags, 0xABu);
    EXPECT_EQ(iga1.Extra, 0x11u);
    EXPECT_EQ(iga2.Devices, 0x2u);
    EXPECT_EQ(iga2.Flags, 0xCDu);
    EXPECT_EQ(iga2.Extra, 0x22u);
    b.Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
        r->Eax = 0x14F;
        return 0;
    };
    iga1 = {};
    EXPECT_EQ(QxgmVbiosGetIgaState(&b.Hw, &iga1, &iga2), 87u);
    EXPECT_EQ(iga1.Devices, 0u);

    Board f9(0x8E00);
    f9.Identify();
    f9.Reg(8, 0xA4) = 0x01;
    QxgmResetIgaDevices(&f9.Hw);
    EXPECT_EQ(f9.Reg(8, 0xA4), 0x01) << "bit 7 pulsed and cleared";
    Board f13;
    f13.Identify();
    f13.Steps.clear();
    QxgmResetIgaDevices(&f13.Hw);
    EXPECT_EQ(f13.Steps.size(), 2u);
    EXPECT_EQ(f13.Steps[1].first, (ULONG)QXGM_STEP_IGA_DEVICES_OFF);
    EXPECT_EQ(f13.Steps[1].second, 1u);
}

} // namespace
