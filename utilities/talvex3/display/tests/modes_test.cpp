// The shared mode routines on the desktop stand-in: current and registry
// modes, the quarter-turn test, display devices by name and mode changes.
#include <cstring>

#include "display_names.h"
#include "escape_channel.h"
#include "sim/win32_sim.h"

namespace
{

class Modes : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ResetEscapeChannel();
        simwin32::DisplayMode current;
        current.width = 1280;
        current.height = 1024;
        current.refreshRate = 75;
        simwin32::SetDisplayMode(current);
        simwin32::DisplayMode stored;
        stored.width = 800;
        stored.height = 600;
        stored.bitsPerPixel = 16;
        simwin32::SetRegistryDisplayMode(stored);
    }
    void TearDown() override
    {
        ResetEscapeChannel();
        simwin32::Reset();
    }
};

TEST_F(Modes, CurrentThenRegistryMode)
{
    const struct {
        DWORD flags;
        uint32_t failures;
        bool read;
        DWORD width;
    } rows[] = {
        {0, 0, true, 1280},
        {0, 1, true, 800},                       // the current read fails: the registry's
        {0, 2, false, 0},
        {QX_MODE_SKIP_CURRENT, 0, true, 800},
        {QX_MODE_SKIP_REGISTRY, 0, true, 1280},
        {QX_MODE_SKIP_REGISTRY, 1, false, 0},
        {QX_MODE_SKIP_CURRENT | QX_MODE_SKIP_REGISTRY, 0, false, 0},
        {EDS_RAWMODE, 0, true, 1280},
    };
    for (const auto &r : rows) {
        simwin32::FailModeReads(r.failures);
        DEVMODEA mode;
        std::memset(&mode, 0xCC, sizeof mode);
        EXPECT_EQ(GetDisplayMode("\\\\.\\DISPLAY1", &mode, r.flags), r.read) << std::hex << r.flags;
        EXPECT_EQ(mode.dmSize, sizeof mode);
        EXPECT_EQ(mode.dmPelsWidth, r.width) << std::hex << r.flags << " " << r.failures;
        simwin32::FailModeReads(0);
    }
    DWORD width = 0, height = 0, bits = 0, frequency = 0, orientation = 9;
    ASSERT_TRUE(GetCurrentModeValues(nullptr, &width, &height, &bits, &frequency, &orientation));
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 1024u);
    EXPECT_EQ(bits, 32u);
    EXPECT_EQ(frequency, 75u);
    EXPECT_EQ(orientation, DWORD(DMDO_DEFAULT));
    EXPECT_TRUE(GetCurrentModeValues(nullptr, nullptr, &height, nullptr, nullptr, nullptr));
    simwin32::FailModeReads(2);
    EXPECT_FALSE(GetCurrentModeValues(nullptr, &width, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Modes, QuarterTurnByTheDisplaysOwnOrientation)
{
    const struct {
        uint32_t width, height, orientation;
        DWORD askedWidth, askedHeight;
        bool turn;
    } rows[] = {
        {1280, 1024, DMDO_DEFAULT, 1024, 1280, true},
        {1280, 1024, DMDO_DEFAULT, 1280, 1024, false},
        {1024, 1024, DMDO_DEFAULT, 800, 800, true},  // square asks count as upright
        {1280, 1024, DMDO_90, 1024, 1280, false},    // a turned landscape desktop inverts
        {1280, 1024, DMDO_270, 1280, 1024, true},
        {1024, 1280, DMDO_DEFAULT, 1024, 1280, false}, // an upright panel inverts
        {1024, 1280, DMDO_180, 1280, 1024, true},
        {1024, 1280, DMDO_90, 1024, 1280, true},
        {1280, 1024, DMDO_180, 1280, 1024, false},
    };
    for (const auto &r : rows) {
        simwin32::DisplayMode mode;
        mode.width = r.width;
        mode.height = r.height;
        mode.orientation = r.orientation;
        simwin32::SetDisplayMode(mode);
        EXPECT_EQ(ModeNeedsQuarterTurn(r.askedWidth, r.askedHeight), r.turn)
            << r.width << "x" << r.height << " o" << r.orientation << " ask " << r.askedWidth << "x" << r.askedHeight;
    }
    // Without the device's mode the plain answer stands.
    simwin32::FailModeReads(1);
    EXPECT_TRUE(ModeNeedsQuarterTurn(600, 800));
}

TEST_F(Modes, DisplayDeviceByName)
{
    simwin32::DisplayDevice mirror;
    mirror.deviceName = "\\\\.\\DISPLAY1";
    mirror.stateFlags = DISPLAY_DEVICE_MIRRORING_DRIVER;
    simwin32::DisplayDevice first;
    first.deviceName = "\\\\.\\DISPLAY1";
    first.deviceString = "First";
    first.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    simwin32::DisplayDevice second;
    second.deviceName = "\\\\.\\DISPLAY2";
    second.deviceString = "Second";
    second.stateFlags = 0x20;
    simwin32::SetDisplayDevices({mirror, first, second});
    DISPLAY_DEVICEA record;
    EXPECT_EQ(FindDisplayDevice("\\\\.\\display1", &record),
              DWORD(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE));
    EXPECT_STREQ(record.DeviceString, "First");
    EXPECT_EQ(record.cb, sizeof record);
    EXPECT_EQ(FindDisplayDevice("\\\\.\\DISPLAY2", &record), 0x20u);
    EXPECT_STREQ(record.DeviceString, "Second");
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(FindDisplayDevice("\\\\.\\DISPLAY3", &record), 0u);
    EXPECT_EQ(FindDisplayDevice(nullptr, &record), 0u);
    EXPECT_EQ(record.cb, 0x5A5A5A5Au); // untouched
    EXPECT_EQ(FindDisplayDevice("\\\\.\\DISPLAY2", nullptr), 0x20u);
    EXPECT_EQ(sizeof record, 424u);
}

TEST_F(Modes, ModeChangeOnTheNamedOrPrimaryDisplay)
{
    DEVMODEA mode;
    ASSERT_TRUE(GetDisplayMode(nullptr, &mode, 0));
    EXPECT_EQ(ChangeDisplayMode("", &mode, CDS_UPDATEREGISTRY), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(ChangeDisplayMode("\\\\.\\DISPLAY1", &mode, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(ChangeDisplayMode(nullptr, nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    mode.dmPelsWidth = 333;
    EXPECT_EQ(ChangeDisplayMode("\\\\.\\DISPLAY1", &mode, CDS_TEST), DISP_CHANGE_BADMODE);
    const std::vector<simwin32::ModeChange> changes = simwin32::ModeChanges();
    ASSERT_EQ(changes.size(), 5u); // the refused one tried again
    EXPECT_EQ(changes[0].device, "");
    EXPECT_EQ(changes[0].flags, DWORD(CDS_UPDATEREGISTRY));
    EXPECT_EQ(changes[0].mode.width, 1280u);
    EXPECT_EQ(changes[1].device, "\\\\.\\DISPLAY1");
    EXPECT_FALSE(changes[2].hasMode);
    EXPECT_EQ(changes[3].flags, DWORD(CDS_TEST));
    EXPECT_EQ(changes[4].flags, DWORD(CDS_TEST));
}

TEST_F(Modes, RefusedChangeRetriedOnTheInputDesktop)
{
    DEVMODEA mode;
    ASSERT_TRUE(GetDisplayMode(nullptr, &mode, 0));
    const HWINSTA station = GetProcessWindowStation();
    const HDESK desktop = GetThreadDesktop(GetCurrentThreadId());
    simwin32::SetDisplayChangesNeedInputDesktop(true);
    EXPECT_EQ(ChangeDisplayMode("\\\\.\\DISPLAY1", &mode, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(simwin32::ModeChanges().size(), 2u); // refused here, made on the input desktop
    // Station and desktop are put back, every handle closed; a later refusal retries again.
    EXPECT_EQ(GetProcessWindowStation(), station);
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), desktop);
    EXPECT_EQ(simwin32::OpenDesktopHandles(), 0u);
    EXPECT_EQ(ChangeDisplayMode("", &mode, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(simwin32::ModeChanges().size(), 4u);
    // A mode refused on the input desktop too is answered as it is, without a third try.
    DEVMODEA odd = mode;
    odd.dmPelsWidth = 333;
    EXPECT_EQ(ChangeDisplayMode("", &odd, 0), DISP_CHANGE_BADMODE);
    EXPECT_EQ(simwin32::ModeChanges().size(), 6u);
    // Without the input desktop: -1.
    simwin32::FailDesktopSwitch(true);
    EXPECT_EQ(ChangeDisplayMode("", &mode, 0), DISP_CHANGE_FAILED);
    EXPECT_EQ(simwin32::ModeChanges().size(), 7u);
    simwin32::FailDesktopSwitch(false);
    simwin32::FailWindowStationOpen(true);
    EXPECT_EQ(ChangeDisplayMode("", &mode, 0), DISP_CHANGE_FAILED);
    EXPECT_EQ(simwin32::ModeChanges().size(), 8u);
    EXPECT_EQ(GetProcessWindowStation(), station);
    EXPECT_EQ(simwin32::OpenDesktopHandles(), 0u);
    // Any refusal is tried once more; a change made at once starts no helper.
    simwin32::FailWindowStationOpen(false);
    simwin32::SetDisplayChangesNeedInputDesktop(false);
    EXPECT_EQ(ChangeDisplayMode("", &odd, 0), DISP_CHANGE_BADMODE);
    EXPECT_EQ(simwin32::ModeChanges().size(), 10u);
    EXPECT_EQ(ChangeDisplayMode("", &mode, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(simwin32::ModeChanges().size(), 11u);
}

} // namespace
