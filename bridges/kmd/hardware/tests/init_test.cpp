// Hardware initialisation on the simulated machine: the memory windows, the
// order of the steps other areas own, the interrupt masks, the ACPI
// switches, the active-device choice and the bridge operations.
#include <gtest/gtest.h>
#include "hardware/tests/board.h"

namespace
{

// Declared ahead because BoardRef keeps a pointer to the fixture while the fixture's Board()
// returns a BoardRef by value.
class Init;

// A board of the fixture's machine: its hardware group and the steps its
// start handed to other areas. Only the latest board lives.
struct BoardRef {
    // The references lead into the fixture and its current hardware group, so a BoardRef must not
    // be used once the test has built another board.
    QxgmHardware &Hw;
    std::vector<std::pair<ULONG, ULONG>> &Steps;
    std::map<ULONG, ULONG> &StepAnswers;
    Init *Test;
    void Identify();
    bool Called(ULONG step) const;
    int Position(ULONG step) const;
};

// Started-up boards: identified, options read, the library created; the
// video BIOS reports CRT, LCD and DVI and 128 MB.
class Init : public BringUpBoardTest
{
  protected:
    BoardRef Board(USHORT device = 0x9045, UCHAR revision = 1, USHORT subsystemVendor = 0,
                   USHORT bridgeSubsystemVendor = 0, bool legacyVga = true)
    {
        BoardSpec spec = BoardSpec::Of(device, revision, subsystemVendor, bridgeSubsystemVendor);
        spec.LegacyVga = legacyVga;
        QxgmHardware &hw = BringUpBoardTest::Board(spec);
        // Installed before the caller runs Identify(), so identification already gets these
        // answers. The upper word of Esi is the device mask: 0x23 is CRT (0x1), LCD (0x2) and DVI
        // (0x20). Other calls come back with just Eax changed to 0x4F, the VBE code for a
        // supported call that succeeded.
        Bios([](QxgmInt10Registers &r) {
            if (r.Eax == 0x4F14 && (r.Ebx & 0xFFFF) == 0) {
                r.Esi = 0x00230000 | 0x0800; // CRT, LCD, DVI; 128 MB
                r.Ecx = 3;
            }
            r.Eax = 0x4F;
        });
        return {hw, Steps, StepAnswers, this};
    }
    // Defined further down because it needs RecordMappings().
    BoardRef Family14();
    // Lets BoardRef forward to the fixture's Identify, Called and Position, which the fixture does
    // not offer to outside code.
    friend struct BoardRef;
};
using MemoryWindows = Init;
using InitHardware = Init;
using DisplayStart = Init;
using Layout = Init;
using BridgeConfig = Init;
using VbiosClockAndIga = Init;

// ASSERT_EQ leaves just this function when it fails. The calling test is marked as failed but runs
// on with a board that was not identified.
void BoardRef::Identify()
{
    ASSERT_EQ(Test->Identify(), 1u);
}
bool BoardRef::Called(ULONG step) const
{
    return Test->Called(step);
}
int BoardRef::Position(ULONG step) const
{
    return Test->Position(step);
}

TEST_F(MemoryWindows, ParkWritesTheBringUpAddressesBackAndRestoresTheLocks)
{
    // A and B go in through the park and come back through the read; the last two fields are what
    // should survive. On 0x9045 the address bits 31 and 30 are lost, so 0xC8000000 returns as
    // 0x08000000 and 0x48000020 as 0x08000020. On 0x8E00 the same two values come back whole.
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
        BoardRef b = Board(c.Device);
        b.Identify();
        // The two lock registers get different values that are not zero, so a restore that is left
        // out or goes to the wrong register is noticed.
        SetReg(1, 0x70, 0x25);
        SetReg(0, 0x3D, 0x11);
        // The enable bit 0x40 starts out set; otherwise the later check for 0x00 would pass even
        // if parking did nothing to it.
        SetReg(0, 0x56, 0x40);
        SetReg(1, 0x94, 0x1F); // bits 4-0 of the first register are kept
        SetReg(1, 0x96, 0x0C); // and bits 3-2 of the second on 0x900F
        // Parking has to leave both index registers as it found them, because a later data access
        // would otherwise reach a different register from the one selected before.
        SetMmio8(QXGM_MMIO_SEQ_INDEX, 0x11);
        SetMmio8(QXGM_MMIO_CRTC_INDEX, 0x22);
        b.Hw.MemoryWindowA = c.A;
        b.Hw.MemoryWindowB = c.B;
        QxgmParkMemoryWindows(&b.Hw);
        EXPECT_EQ(Reg(1, 0x70), 0x25) << "sequencer lock restored";
        EXPECT_EQ(Reg(0, 0x3D), 0x11) << "CRT controller lock restored";
        EXPECT_EQ(Reg(0, 0x56), 0x00) << "window enable cleared";
        EXPECT_EQ(Reg(1, 0x94) & 0x1F, 0x1F);
        EXPECT_EQ(Mmio8(QXGM_MMIO_SEQ_INDEX), 0x11);
        EXPECT_EQ(Mmio8(QXGM_MMIO_CRTC_INDEX), 0x22);
        // Clears the fields that were set by hand above, so the values compared below can come
        // only from the registers.
        b.Hw.MemoryWindowA = b.Hw.MemoryWindowB = 0;
        QxgmReadMemoryWindows(&b.Hw);
        EXPECT_EQ(b.Hw.MemoryWindowA, c.ExpectA) << std::hex << c.A;
        EXPECT_EQ(b.Hw.MemoryWindowB, c.ExpectB) << std::hex << c.B;
        // The 0x8E00 case is left out because four high address bits are stored there and not two,
        // and bits 3-2 of this register are not kept for it.
        if (c.Device == 0x9045) {
            EXPECT_EQ(Reg(1, 0x96) & 0x0C, 0x0C);
        }
    }

    BoardRef b = Board();
    b.Identify();
    // Programming derives both windows from the aperture: A is the base, and B is the first
    // address after it, 0x08000000 + 0x10000000 = 0x18000000.
    b.Hw.ApertureWindowBase = 0x08000000;
    b.Hw.ApertureWindowSize = 0x10000000;
    QxgmProgramMemoryWindows(&b.Hw);
    EXPECT_EQ(Reg(0, 0x56) & 0x40, 0x40) << "window enable set";
    QxgmReadMemoryWindows(&b.Hw);
    EXPECT_EQ(b.Hw.MemoryWindowA, 0x08000000u);
    EXPECT_EQ(b.Hw.MemoryWindowB, 0x18000000u);
}

TEST_F(InitHardware, OutsideStepsRunInTheirOrder)
{
    BoardRef b = Board();
    b.Identify();
    ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
    // The sequence is the contract with the other areas: a step may depend on what an earlier one
    // set up. A new step that the start runs on this board belongs here at its place.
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
    // Starts below the first valid position, so the first step may sit at 0. The comparison is
    // strict but relative: other steps may lie between two listed ones without failing the test.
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

    // A second board takes the branches that the first one skipped. The option is stored after
    // Board() and before Identify(), because options are read during identification.
    BoardRef f9 = Board(0x8E00, 0);
    Option("QxGDW_Simultaneous_Enable", 1);
    f9.Identify();
    ASSERT_EQ(QxgmHwInitHardware(&f9.Hw), 1u);
    EXPECT_LT(f9.Position(QXGM_STEP_READ_FAMILY9_REVISION), f9.Position(QXGM_STEP_START_DISPLAY_ENGINE));
    EXPECT_TRUE(f9.Called(QXGM_STEP_LOAD_SIMULTANEOUS_TABLE));
    EXPECT_TRUE(f9.Called(QXGM_STEP_ENABLE_ENGINE_IDLE_COUNTER));
    // The first board takes this step, as the list above shows, so the two boards together cover
    // both sides of that choice.
    EXPECT_FALSE(f9.Called(QXGM_STEP_READ_POWER_MAN_OPTIONS));
    EXPECT_EQ(f9.Hw.PowerState, 1u);
    EXPECT_EQ(f9.Hw.MonitorPowerState, 1u);
}

TEST_F(InitHardware, PowerChangePlanIsTwoFromVista)
{
    // OsVersion has the major version in its high byte and the minor in its low byte: 0x600 is
    // Vista, 0x601 Windows 7 and 0x501 Windows XP. From 0x600 on a stored 3 still gives plan 2,
    // while on 0x501 it gives 3, and a stored 0 gives the same plan 1 as no value.
    struct {
        ULONG OsVersion;
        bool Present;
        ULONG Value, Plan;
    } cases[] = {
        {0x600, false, 0, 2},
        {0x601, true, 1, 2},
        {0x601, true, 3, 2},
        // Earlier systems keep the registry's plan, 0 counting as missing.
        {0x501, false, 0, 1},
        {0x501, true, 0, 1},
        {0x501, true, 3, 3},
    };
    for (const auto &c : cases) {
        // Names the case in a failure message, since the assertions in the loop are the same for
        // each row.
        SCOPED_TRACE(testing::Message() << std::hex << c.OsVersion << " " << c.Value);
        BoardRef b = Board();
        // The rows rely on a new board starting without the options of the previous one: the
        // fourth row expects plan 1 for a missing value right after a row that stored 3.
        if (c.Present)
            Option("PowerChangePlan", c.Value);
        b.Hw.OsVersion = c.OsVersion;
        b.Identify();
        ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
        EXPECT_EQ(b.Hw.PowerChangePlan, c.Plan);
    }
}

TEST_F(InitHardware, ClockThermalAndLayoutOptions)
{
    BoardRef b = Board();
    Option("PowerChangePlan", 0);
    Option("ChangeVCoreMethod", 2);
    Option("HotplugDelayDuration", 1000);
    Option("EDIDCheck", 1);
    // Prepared answers of steps owned by other areas. The 400 has to arrive in MaxMemoryClock, the
    // 64 in Layout.ApertureMb and the 1 in ThermalControlEnabled, which shows that the start
    // stores what the steps return.
    b.StepAnswers[QXGM_STEP_DEFAULT_CLOCK_FROM_VCP] = 400;
    b.StepAnswers[QXGM_STEP_DEFAULT_APERTURE_MB] = 64;
    b.StepAnswers[QXGM_STEP_IS_THERMAL_CONTROL_ENABLED] = 1;
    b.Identify();
    ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
    EXPECT_EQ(b.Hw.PowerChangePlan, 2u) << "the plan of Windows 7";
    EXPECT_EQ(b.Hw.ChangeVCoreMethod, 2u);
    EXPECT_EQ(b.Hw.HotplugDelayDuration, 1000u);
    EXPECT_EQ(b.Hw.EdidCheck, 1u);
    EXPECT_EQ(b.Hw.MaxMemoryClock, 400u);
    EXPECT_EQ(b.Hw.ThermalControlEnabled, 1u);
    EXPECT_EQ(b.Hw.Layout.ApertureMb, 64u) << "the display side's default aperture size";
    // The table takes 1024 bytes for each megabyte of aperture, so 64 MB gives 65536 bytes.
    EXPECT_EQ(b.Hw.Layout.GartTableSize, 64u * 1024);
    EXPECT_FALSE(b.Called(QXGM_STEP_RETRAIN_PCIE_LINK));

    BoardRef dual = Board();
    Option("QxGDW_SPANMODE_SUPPORT", 1);
    dual.Identify();
    // Set after Identify() and before the start, which decides whether the flag may stay. With
    // CRT, LCD and DVI it stays and the layout step runs.
    dual.Hw.AdapterFlags |= QXGM_AF_DUAL_SCREEN_LAYOUT; // as the span options set it
    ASSERT_EQ(QxgmHwInitHardware(&dual.Hw), 1u);
    EXPECT_TRUE(dual.Called(QXGM_STEP_SET_DUAL_SCREEN_LAYOUT)) << "three supported devices";
    BoardRef single = Board();
    // Replaces the handler that Board() installed. The upper word of Esi is now 0x1, a single
    // device, so the start has to take the flag away again and skip the layout step.
    Bios([](QxgmInt10Registers &r) {
        if ((r.Ebx & 0xFFFF) == 0)
            r.Esi = 0x00010800; // CRT only
        r.Eax = 0x4F;
    });
    single.Identify();
    single.Hw.AdapterFlags |= QXGM_AF_DUAL_SCREEN_LAYOUT;
    ASSERT_EQ(QxgmHwInitHardware(&single.Hw), 1u);
    EXPECT_EQ(single.Hw.AdapterFlags & QXGM_AF_DUAL_SCREEN_LAYOUT, 0u);
    EXPECT_FALSE(single.Called(QXGM_STEP_SET_DUAL_SCREEN_LAYOUT));
}

// One row of the interrupt mask table: the board, the mask already held before the start, the two
// conditions that can add bits, and the mask expected afterwards.
struct MaskCase {
    USHORT Device, SubsystemId;
    ULONG Stored;
    bool ThermalReady, ForceRetrain;
    ULONG Mask;
};

TEST_F(InitHardware, InterruptMasksByModeFamilyAndBoard)
{
    // The first row is the base, 0x20000005. The second adds the stored 0x100 and 0x40000000 for
    // thermal control, giving 0x60000105. Subsystem 0x473 loses 0x20000000, and the forced retrain
    // option adds 0x7800, giving 0x20007805. Device 0x902F takes up neither the stored bit nor the
    // thermal one, and 0x110F ends at 0x1 even with the retrain option set.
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
        BoardRef b = Board(c.Device);
        // Offset 0x2E is the subsystem id in the PCI header. It is changed after the board is
        // built and before Identify(), so identification meets the new value.
        Sim().Pci().Set16(0x2E, c.SubsystemId);
        if (c.ForceRetrain)
            Option("QxGDW_Force_Retrain_From_Correctable_Error", 1);
        // Left unset in the other rows, where the step gives its default answer and the thermal
        // bit must stay out of the mask.
        if (c.ThermalReady)
            b.StepAnswers[QXGM_STEP_THERMAL_READY] = 1;
        b.Identify();
        // Stored after Identify(), so the start itself finds this value and has to merge or
        // replace it.
        b.Hw.InterruptMask = c.Stored;
        ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
        EXPECT_EQ(b.Hw.InterruptMask, c.Mask) << std::hex << c.Device << " " << c.SubsystemId;
        // The second mask is the same for the whole table; it depends on none of the conditions
        // varied here.
        EXPECT_EQ(b.Hw.InterruptMask2, 0x40Cu);
    }
}

TEST_F(InitHardware, AcpiSwitchesAndOemOutputIds)
{
    // The fallback is on in the first row, where the platform offers no methods. The OEM switch
    // needs vendor A on the adapter. The output ids need outputs as well as a vendor: B on the
    // adapter with 3 outputs gets them, B with 0 outputs does not, and C gets them from the
    // bridge.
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
        BoardRef b = Board(0x9045, 1, c.SubsystemVendor, c.BridgeSubsystemVendor);
        b.Identify();
        // Put in by hand after Identify(), in place of what the platform would report, so that
        // each row controls both values when the start looks at them.
        b.Hw.PlatformMethods = c.Methods;
        b.Hw.AcpiOutputCount = c.Outputs;
        ASSERT_EQ(QxgmHwInitHardware(&b.Hw), 1u);
        EXPECT_EQ(b.Hw.PlatformMethodFallback, c.Fallback);
        EXPECT_EQ(b.Hw.OemAcpiSwitch, c.OemSwitch);
        EXPECT_EQ((b.Hw.AdapterFlags & QXGM_AF_ACPI_OUTPUTS) != 0, c.OemIds);
        if (c.OemIds) {
            // The vendor id goes in the upper word and 0x8004 in the lower. The cast comes before
            // the shift so that an id with its top bit set is shifted as an unsigned value.
            EXPECT_EQ(b.Hw.OemAcpiIds[0], (ULONG)QXGM_PCI_VENDOR_ID << 16 | 0x8004);
            EXPECT_EQ(b.Hw.OemAcpiIds[1], 0x310u);
            EXPECT_EQ(b.Hw.OemAcpiIds[2], 0x4840u);
            EXPECT_EQ(b.Hw.OemAcpiIds[3], 0x4000u);
        } else {
            // Without the OEM outputs the ids stay at zero, so a reader can tell from the first
            // entry that none were filled in.
            EXPECT_EQ(b.Hw.OemAcpiIds[0], 0u);
        }
    }
}

TEST_F(DisplayStart, ActiveDevicesFromTheBiosOrTheDefault)
{
    // The devices are bit masks: 0x21 is CRT and DVI, 0x20 is DVI alone, 0x3 is CRT and LCD, and
    // the default 0x2 is the LCD. IgaDevices and Partner are the answers of two competing sources,
    // and they differ where both are given, so Expect shows which one was used.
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
        BoardRef b = Board(0x9045, 1, 0, 0, c.LegacyVga);
        b.StepAnswers[QXGM_STEP_DEFAULT_DEVICE] = 0x2;
        b.StepAnswers[QXGM_STEP_CONNECTED_DEVICES_KNOWN] = c.ConnectedKnown;
        b.StepAnswers[QXGM_STEP_IGA_DEVICES] = c.IgaDevices;
        b.StepAnswers[QXGM_STEP_PICK_PARTNER_DEVICES] = c.Partner;
        b.Identify();
        // ORed in after Identify(), so the flags that identification found stay set beside the
        // span bits.
        b.Hw.AdapterFlags |= c.Span;
        ASSERT_EQ(QxgmStartDisplays(&b.Hw), 1u);
        EXPECT_EQ(b.Hw.Masks->ActiveDevices, c.Expect) << c.LegacyVga << c.ConnectedKnown << c.IgaDevices;
        bool refreshed = false;
        // A refresh counts only if its argument is the expected device mask, so a refresh made
        // with some other mask does not satisfy the row.
        for (auto &step : b.Steps)
            if (step.first == QXGM_STEP_REFRESH_CONNECTED_MONITORS && step.second == c.Expect)
                refreshed = true;
        EXPECT_EQ(refreshed, c.Refreshed) << c.LegacyVga << c.ConnectedKnown << c.IgaDevices;
        // This depends on the connections alone. In the first row the panel is still set up,
        // although the active devices end up as the video BIOS's 0x21 and not as the default.
        EXPECT_EQ(b.Called(QXGM_STEP_SETUP_DEFAULT_PANEL), !c.ConnectedKnown) << "the default is the LCD";
    }
}

TEST_F(DisplayStart, HotplugPortsTvTypeAndHdmiFeature)
{
    BoardRef b = Board();
    Bios([](QxgmInt10Registers &r) {
        if (r.Eax == 0x4F14 && (r.Ebx & 0xFFFF) == 0)
            r.Esi = 0x40250000; // CRT, TV, DVI, HDMI4
        r.Eax = 0x4F;
    });
    // Answers are keyed by step and not by argument, so each supported device that is asked about
    // gets this same port and attribute.
    b.StepAnswers[QXGM_STEP_DEVICE_NATIVE_MODE] = 0x00070001; // attribute 7, port 1
    b.StepAnswers[QXGM_STEP_HPD_PORT_TO_INTERRUPT] = 0x200000;
    // The TV types are expected to come from these two registers of group 1, in this order; the
    // values differ so that a swap would show.
    SetReg(1, 0x97, 0x12);
    SetReg(1, 0x98, 0x34);
    b.Identify();
    ASSERT_EQ(QxgmStartDisplays(&b.Hw), 1u);
    EXPECT_EQ(b.Hw.Masks->SupportedDevices, 0x4025u);
    // The entries are indexed by the device's bit number: CRT is 0x1 and uses entry 0, LCD is 0x2
    // and uses entry 1, and HDMI4 is 0x4000 and uses entry 14.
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
    // The start above left 0x200000 here. It has to be cleared first, or the check could not tell
    // an untouched mask from one that was built again.
    b.Hw.Masks->HotplugSources = 0;
    QxgmBuildHotplugMask(&b.Hw);
    EXPECT_EQ(b.Hw.Masks->HotplugSources, 0u) << "only the newer library builds the mask";

    BoardRef none = Board();
    // A port of 0xFFFF in the lower word means that the device has none, and it is stored widened
    // to 0xFFFFFFFF.
    none.StepAnswers[QXGM_STEP_DEVICE_NATIVE_MODE] = 0xFFFF;
    // The interrupt step would still answer with a bit, so the 0 expected below shows that its
    // answer is not used for a device without a port.
    none.StepAnswers[QXGM_STEP_HPD_PORT_TO_INTERRUPT] = 0x200000;
    none.Identify();
    ASSERT_EQ(QxgmStartDisplays(&none.Hw), 1u);
    EXPECT_EQ(none.Hw.Masks->Hotplug[0].Port, 0xFFFFFFFFu);
    EXPECT_EQ(none.Hw.Masks->Hotplug[0].InterruptBit, 0u) << "no port, no interrupt bit";
    EXPECT_EQ(none.Hw.HdmiTvFeature & 0x400, 0u);
}

// The mappings the hardware group asks for, on their way to the kernel
// service layer; one physical address can be made to fail.
struct Mapping {
    ULONGLONG Physical;
    ULONG Length, CacheType;
};
// Successful requests collect in Mapped. FailsAt names the one physical address to refuse, and its
// default matches no real mapping. Next is the function that was in the table before the recorder
// and that does the real mapping.
struct MapRecord {
    std::vector<Mapping> Mapped;
    ULONGLONG FailsAt = ~0ull;
    PVOID (*Next)(void *, ULONGLONG, ULONG, ULONG) = nullptr;
};
// The replacement is a plain function pointer whose context belongs to the function it wraps, so
// it has no room for the record and reaches it through this static. The record is shared by the
// tests of the process and is cleared by RecordMappings().
MapRecord &Maps()
{
    static MapRecord record;
    return record;
}
// Use it once for each new hardware group. A second call on the same group would save the recorder
// itself as Next, and the next mapping would then call itself without end. It also resets FailsAt,
// so a failure address has to be set afterwards.
void RecordMappings(QxgmHardware &hw)
{
    Maps() = MapRecord{};
    Maps().Next = hw.Access.MapIoSpace;
    hw.Access.MapIoSpace = [](void *c, ULONGLONG physical, ULONG length, ULONG cacheType) -> PVOID {
        // A refused mapping is neither recorded nor passed on, so Mapped holds only requests that
        // went through to the real function.
        if (physical == Maps().FailsAt)
            return nullptr;
        Maps().Mapped.push_back({physical, length, cacheType});
        return Maps().Next(c, physical, length, cacheType);
    };
}

// A family-14 board of 128 MB with the reserve the video BIOS keeps, its
// mappings recorded.
BoardRef Init::Family14()
{
    BoardRef b = Board(0x6122);
    b.Identify();
    // Comes after Identify(), so the record starts empty and holds just the mappings requested
    // from here on.
    RecordMappings(b.Hw);
    // These override what identification found, so the layout works from fixed sizes: 128 MB is
    // 0x08000000 bytes, and 1 MB is reserved at the top.
    b.Hw.VideoMemorySize = 128u << 20;
    b.Hw.FrameBufferBarLength = 128u << 20;
    b.Hw.ReservedTop = 1u << 20;
    return b;
}

TEST_F(Layout, Family14MapsItsCommandAreaAndFencePage)
{
    BoardRef b = Family14();
    ASSERT_EQ(QxgmLayoutVideoMemory(&b.Hw), 1u);
    ASSERT_NE(b.Hw.FencePageWindow, nullptr);
    ULONG words[4];
    memcpy(words, b.Hw.FencePageWindow, sizeof words);
    for (ULONG w : words)
        EXPECT_EQ(w, 0xDEADBEEFu);
    // The record can hold other mappings too, so the loop looks for one that matches in address,
    // length and cache type at once and leaves the order open.
    bool sawFence = false, sawCommand = false;
    for (auto &m : Maps().Mapped) {
        sawFence |= m.Physical == b.Hw.FrameBufferPhysical + b.Hw.Layout.FencePage && m.Length == 4096 &&
                    m.CacheType == 0;
        sawCommand |= m.Physical == b.Hw.FrameBufferPhysical + b.Hw.Layout.CommandArea &&
                      m.Length == (256u << 10) && m.CacheType == 0;
    }
    EXPECT_TRUE(sawFence);
    EXPECT_TRUE(sawCommand);
    EXPECT_EQ(b.Hw.Layout.GartTablePhysical, b.Hw.FrameBufferPhysical + b.Hw.Layout.GartTableOffset);
    // The windows reach the adapter's memory at those places.
    const uint8_t *memory = Sim().VideoMemory();
    EXPECT_EQ(memcmp(memory + b.Hw.Layout.FencePage, words, sizeof words), 0);
    b.Hw.CommandAreaWindow[8] = 0x5A;
    EXPECT_EQ(memory[b.Hw.Layout.CommandArea + 8], 0x5A);

    // The same board with the small ring, first as it lays out, then with
    // its fence page failing to map.
    QxgmMemoryLayout probe = {};
    // The first pass finds out where the fence page lies, and the second makes exactly that
    // address fail. Both passes need the small ring, because the fence offset is taken from the
    // first layout and must hold for the second.
    for (bool fail : {false, true}) {
        BoardRef failing = Family14();
        failing.Hw.Family14SmallRing = 1;
        if (!fail) {
            ASSERT_EQ(QxgmLayoutVideoMemory(&failing.Hw), 1u);
            probe = failing.Hw.Layout;
            continue;
        }
        EXPECT_EQ(probe.CommandAreaSize, 4096u) << "the small ring needs one page";
        // Has to follow Family14(), which resets the record and would wipe the address.
        Maps().FailsAt = failing.Hw.FrameBufferPhysical + probe.FencePage;
        // Empties the debug log, so the check for a message below sees only what the failing
        // layout wrote.
        sim::debug::Clear();
        EXPECT_EQ(QxgmLayoutVideoMemory(&failing.Hw), 0u) << "a failed mapping fails the layout";
        EXPECT_TRUE(Logged());
    }
}

TEST_F(BridgeConfig, BridgeDeviceControlRelaxedOrderingAndRestore)
{
    BoardRef b = Board();
    simhw::PciFunction &bridge = Sim().HostBridge();
    // The registers lie at fixed distances from the PCI Express capability at 0x50: Device Control
    // at +0x08 is 0x58, Link Capabilities at +0x0C is 0x5C, and Link Status at +0x12 is 0x62. Each
    // gets a different value, so reading the wrong offset is noticed.
    bridge.AddCapability(0x50, simhw::kCapPciExpress, 0x3C);
    bridge.Set16(0x58, 0x2000);
    // Device Control has to accept writes, or the relaxed ordering calls below would leave no
    // trace.
    bridge.SetWritable(0x58, 2, 0xFFFF); // Device Control
    bridge.Set32(0x5C, 0x12345);
    bridge.Set16(0x62, 0x1041);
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
    // Relaxed ordering is bit 4 of Device Control. The low byte of 0x2000 is 0x00, so it becomes
    // 0x10 when enabled and returns to 0x00 when disabled.
    EXPECT_EQ(bridge.Get8(0x58), 0x10);
    QxgmDisableRelaxedOrdering(&b.Hw);
    EXPECT_EQ(bridge.Get8(0x58), 0x00);
    ULONG dword = 0;
    EXPECT_FALSE(QxgmReadBridgeConfig(&b.Hw, 5, 0, &dword)) << "only the adapter's bus or bus 0";

    // Restore: every byte, or only the selected ones. The image is the
    // space as saved, with the interrupt line (0x3C) and the cache line
    // size (0x0C) changed since.
    simhw::PciFunction &config = Sim().Pci();
    UCHAR image[256];
    QxgmReadConfigSpace(&b.Hw, image);
    EXPECT_EQ(memcmp(image, config.Bytes(), 256), 0);
    image[0x3C] = 0x3C;
    image[0x0C] = 0x0C;
    // One entry for each byte offset, where a nonzero entry selects that byte. With just 0x3C
    // chosen, the interrupt line returns to 0x3C while 0x0C keeps its 0x77; the null selection
    // afterwards restores that one too.
    ULONG selection[256] = {};
    selection[0x3C] = 1;
    config.Set8(0x3C, 0);
    config.Set8(0x0C, 0x77);
    EXPECT_EQ(QxgmRestoreConfigSpace(&b.Hw, image, selection), 1u);
    EXPECT_EQ(config.Get8(0x3C), 0x3C);
    EXPECT_EQ(config.Get8(0x0C), 0x77);
    EXPECT_EQ(QxgmRestoreConfigSpace(&b.Hw, image, nullptr), 1u);
    EXPECT_EQ(config.Get8(0x0C), 0x0C);
    UCHAR read[256];
    QxgmReadConfigSpace(&b.Hw, read);
    EXPECT_EQ(memcmp(read, image, 256), 0);
    // Writes end at 0x3C: the restore stops there.
    image[0x3C] = 0x11;
    // Offset 0x3C is now the first byte out of reach. The restore has to report failure there, and
    // the register keeps the 0x3C from the earlier restore, not the 0x11 in the image.
    simdxgk::LimitDeviceSpace(Index(), DXGK_WHICHSPACE_CONFIG, 0x3C);
    EXPECT_EQ(QxgmRestoreConfigSpace(&b.Hw, image, nullptr), 0u) << "stops at the first failed byte";
    EXPECT_EQ(config.Get8(0x3C), 0x3C);
    simdxgk::LimitDeviceSpace(Index(), DXGK_WHICHSPACE_CONFIG, 256);

    // Bits 0 to 2 of the PCI command register enable I/O decoding, memory decoding and bus
    // mastering. All three start set, so 0x00 afterwards proves that each was cleared.
    config.Set8(4, 0x07);
    QxgmDisableDecodeAndMaster(&b.Hw);
    EXPECT_EQ(config.Get8(4), 0x00);
}

TEST_F(VbiosClockAndIga, ClockControlAndClockTables)
{
    // Clock control comes from capability bits 8-10, from two different engine clocks, or from the
    // ATOM flag with a second clock present. A second clock of 0 counts as missing, so 400 and 0
    // are not two clocks in the last row. The tables need bit 2 as well as clock control: 0x100
    // has no bit 2, and the fourth row has bit 2 but no control.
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
        BoardRef b = Board();
        ASSERT_EQ(Reach(), 1u);
        // Captured by value, so the handler keeps its own number and does not refer to the loop's
        // variables.
        ULONG edx = c.Edx;
        Bios([edx](QxgmInt10Registers &r) {
            r.Eax = 0x4F;
            r.Edx = edx;
        });
        b.Hw.VcpEngineClockState1 = c.State1;
        b.Hw.VcpEngineClockState2 = c.State2;
        // Assigned and not ORed, so that flags found during the start cannot influence a row.
        b.Hw.AdapterFlags = c.AdapterFlags;
        EXPECT_EQ(QxgmVbiosHasClockControl(&b.Hw), c.Control) << std::hex << c.Edx << " " << c.State2;
        EXPECT_EQ(QxgmVbiosHasClockTables(&b.Hw), c.Tables) << std::hex << c.Edx << " " << c.State2;
        EXPECT_EQ(b.Hw.VbiosClockTables, c.Tables) << "the flag records the answer";
    }
}

TEST_F(VbiosClockAndIga, IgaStateAndIgaReset)
{
    BoardRef b = Board();
    ASSERT_EQ(Reach(), 1u);
    Bios([](QxgmInt10Registers &r) {
        r.Eax = 0x4F;
        // Edx describes the first IGA, with the devices in the lower word and the flags in the
        // upper: 0x00AB0021 gives 0x21 and 0xAB. Esi does the same for the second, and Ecx and Edi
        // carry the extra values.
        r.Edx = 0x00AB0021;
        r.Ecx = 0x11;
        r.Esi = 0x00CD0002;
        r.Edi = 0x22;
    });
    QxgmIgaState iga1 = {}, iga2 = {};
    EXPECT_EQ(QxgmVbiosGetIgaState(&b.Hw, &iga1, &iga2), 0u);
    ASSERT_FALSE(Int10Calls().empty());
    EXPECT_EQ(Int10Calls().back().Eax, 0x4F82u);
    EXPECT_EQ(iga1.Devices, 0x21u);
    EXPECT_EQ(iga1.Flags, 0xABu);
    EXPECT_EQ(iga1.Extra, 0x11u);
    EXPECT_EQ(iga2.Devices, 0x2u);
    EXPECT_EQ(iga2.Flags, 0xCDu);
    EXPECT_EQ(iga2.Extra, 0x22u);
    // The 0x01 in the second byte of Eax is the VBE code for a failed call. Clearing iga1 first
    // shows that a failure stores nothing, since the earlier 0x21 would otherwise still be there.
    Bios([](QxgmInt10Registers &r) { r.Eax = 0x14F; });
    iga1 = {};
    EXPECT_EQ(QxgmVbiosGetIgaState(&b.Hw, &iga1, &iga2), 87u);
    EXPECT_EQ(iga1.Devices, 0u);

    BoardRef f9 = Board(0x8E00);
    f9.Identify();
    SetReg(8, 0xA4, 0x01);
    std::vector<uint8_t> written;
    // The register ends at the 0x01 it started with, which would also be true if nothing had been
    // written. The hook collects the values in between, so the test can find 0x81, which is 0x01
    // with bit 7 set.
    Sim().SetGroupWriteHook(8, 0xA4,
                            [&written](uint8_t, uint8_t, uint8_t, uint8_t v) { written.push_back(v); });
    QxgmResetIgaDevices(&f9.Hw);
    EXPECT_EQ(Reg(8, 0xA4), 0x01) << "bit 7 pulsed and cleared";
    EXPECT_TRUE(std::any_of(written.begin(), written.end(), [](uint8_t v) { return v == 0x81; }));
    BoardRef f13 = Board();
    f13.Identify();
    // Drops the steps of the identification, so the count and the indexes below refer to the reset
    // alone.
    f13.Steps.clear();
    QxgmResetIgaDevices(&f13.Hw);
    EXPECT_EQ(f13.Steps.size(), 2u);
    EXPECT_EQ(f13.Steps[1].first, (ULONG)QXGM_STEP_IGA_DEVICES_OFF);
    EXPECT_EQ(f13.Steps[1].second, 1u);
}

} // namespace
