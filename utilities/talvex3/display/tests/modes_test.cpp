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

#include "sim/desktop_sim.h"
#include "toolkit_board.h"

namespace
{

// The display settings of a board with a CRT and an HDMI monitor, through
// the desktop's calls down to the driver's committed VidPN and its IGA.
class ModesOnTheBoard : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdesktop::Reset();
        index_ = toolkitboard::Start(QXKMD_PATH, 1);
        ASSERT_GE(index_, 0);
        ASSERT_TRUE(toolkitboard::VidPnCommitted(index_));
        simwin32::ListAdapterDisplays();
        ResetEscapeChannel();
    }
    void TearDown() override
    {
        ResetEscapeChannel();
        if (index_ >= 0) {
            EXPECT_EQ(toolkitboard::Stop(), "");
        }
        simwin32::Reset();
        simdesktop::Reset();
    }

    // An offered mode of another size than the current one, at 32 bits.
    bool OtherMode(const DEVMODEA &current, DEVMODEA *other)
    {
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        for (DWORD i = 0; EnumDisplaySettingsA("\\\\.\\DISPLAY1", i, &mode); i++)
            if (mode.dmBitsPerPel == 32 && mode.dmPelsWidth != current.dmPelsWidth &&
                mode.dmPelsWidth >= 640) {
                *other = mode;
                return true;
            }
        return false;
    }

    int index_ = -1;
};

struct DisplayChangeSeen {
    int count = 0;
    WPARAM depth = 0;
    LPARAM size = 0;
} g_displayChangeSeen;

LRESULT CALLBACK NoteDisplayChange(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DISPLAYCHANGE) {
        g_displayChangeSeen.count++;
        g_displayChangeSeen.depth = wParam;
        g_displayChangeSeen.size = lParam;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(ModesOnTheBoard, DevicesFromTheAdapterAndModesFromItsEnumeration)
{
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
    EXPECT_STREQ(device.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_EQ(device.StateFlags & (DISPLAY_DEVICE_PRIMARY_DEVICE | DISPLAY_DEVICE_ATTACHED_TO_DESKTOP),
              DWORD(DISPLAY_DEVICE_PRIMARY_DEVICE | DISPLAY_DEVICE_ATTACHED_TO_DESKTOP));
    char id[128];
    std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_6122&SUBSYS_00000000&REV_01", 0x5158);
    EXPECT_STREQ(device.DeviceID, id);
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 1, &device, 0));
    EXPECT_STREQ(device.DeviceName, "\\\\.\\DISPLAY2");
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 2, &device, 0));

    // The current settings are the committed source mode.
    const toolkitboard::SourceScanout committed = toolkitboard::CommittedSource(index_, 0);
    ASSERT_NE(committed.width, 0u);
    DEVMODEA current{};
    current.dmSize = sizeof current;
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &current));
    EXPECT_EQ(current.dmPelsWidth, committed.width);
    EXPECT_EQ(current.dmPelsHeight, committed.height);
    EXPECT_EQ(current.dmBitsPerPel, 32u);
    EXPECT_NE(current.dmDisplayFrequency, 0u);
    DEVMODEA primary{};
    primary.dmSize = sizeof primary;
    ASSERT_TRUE(EnumDisplaySettingsExA(nullptr, ENUM_CURRENT_SETTINGS, &primary, EDS_RAWMODE));
    EXPECT_EQ(primary.dmPelsWidth, current.dmPelsWidth);

    // The list holds the current mode, ends, and refuses a short record.
    bool listed = false;
    DWORD count = 0;
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    for (; EnumDisplaySettingsA("\\\\.\\DISPLAY1", count, &mode); count++)
        listed |= mode.dmPelsWidth == current.dmPelsWidth && mode.dmPelsHeight == current.dmPelsHeight &&
                  mode.dmBitsPerPel == 32 && mode.dmDisplayFrequency == current.dmDisplayFrequency;
    EXPECT_GT(count, 1u);
    EXPECT_TRUE(listed);
    mode.dmSize = 100;
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", 0, &mode));
}

TEST_F(ModesOnTheBoard, StagedChangeCommitsOnceAndTellsTheWindows)
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = NoteDisplayChange;
    cls.lpszClassName = "ModesOnTheBoard";
    ASSERT_NE(RegisterClassA(&cls), 0);
    HWND window = CreateWindowExA(0, "ModesOnTheBoard", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    g_displayChangeSeen = {};

    DEVMODEA current{};
    current.dmSize = sizeof current;
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &current));
    const toolkitboard::SourceScanout before = toolkitboard::CommittedSource(index_, 0);
    DEVMODEA other;
    ASSERT_TRUE(OtherMode(current, &other));
    other.dmFields = 0x00040000 | 0x00080000 | 0x00100000; // depth, width and height

    // A test, an unlisted mode and a short record change nothing.
    EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &other, nullptr, CDS_TEST, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    DEVMODEA odd = other;
    odd.dmPelsWidth = 333;
    EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &odd, nullptr, 0, nullptr), DISP_CHANGE_BADMODE);
    odd = other;
    odd.dmBitsPerPel = 24;
    EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &odd, nullptr, CDS_TEST, nullptr),
              DISP_CHANGE_BADMODE);
    odd = other;
    odd.dmSize = 124;
    EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &odd, nullptr, 0, nullptr), DISP_CHANGE_BADPARAM);
    // Staged, it waits for the null device's reset.
    EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &other, nullptr, CDS_NORESET | CDS_UPDATEREGISTRY,
                                       nullptr),
              DISP_CHANGE_SUCCESSFUL);
    toolkitboard::SourceScanout now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, before.width);
    EXPECT_EQ(g_displayChangeSeen.count, 0);
    EXPECT_EQ(ChangeDisplaySettingsExA(nullptr, nullptr, nullptr, CDS_RESET, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, other.dmPelsWidth);
    EXPECT_EQ(now.height, other.dmPelsHeight);
    EXPECT_EQ(now.igaWidth, other.dmPelsWidth);
    EXPECT_EQ(now.igaHeight, other.dmPelsHeight);
    EXPECT_EQ(now.igaBits, 32u);
    EXPECT_EQ(g_displayChangeSeen.count, 1);
    EXPECT_EQ(g_displayChangeSeen.depth, WPARAM(32));
    EXPECT_EQ(g_displayChangeSeen.size, LPARAM(MAKELONG(other.dmPelsWidth, other.dmPelsHeight)));
    DEVMODEA read{};
    read.dmSize = sizeof read;
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmPelsWidth, other.dmPelsWidth);
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_REGISTRY_SETTINGS, &read));
    EXPECT_EQ(read.dmPelsWidth, other.dmPelsWidth);
    // Nothing staged: a second reset commits nothing.
    EXPECT_EQ(ChangeDisplaySettingsExA(nullptr, nullptr, nullptr, CDS_RESET, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(g_displayChangeSeen.count, 1);

    // The utility's change goes back at once, refused first off the input desktop.
    simwin32::SetDisplayChangesNeedInputDesktop(true);
    current.dmFields = 0x00040000 | 0x00080000 | 0x00100000;
    EXPECT_EQ(ChangeDisplayMode("\\\\.\\DISPLAY1", &current, 0), DISP_CHANGE_SUCCESSFUL);
    simwin32::SetDisplayChangesNeedInputDesktop(false);
    now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, before.width);
    EXPECT_EQ(now.igaWidth, before.width);
    EXPECT_EQ(g_displayChangeSeen.count, 2);
    DestroyWindow(window);
}

} // namespace

#include <fstream>
#include <iterator>

namespace
{

// Both monitors of the board shown, one desktop each.
class ExtendedDesktopOnTheBoard : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdesktop::Reset();
        index_ = toolkitboard::Start(QXKMD_PATH, 1, true);
        ASSERT_GE(index_, 0);
        simwin32::ListAdapterDisplays();
        ResetEscapeChannel();
        for (int i = 0; i < 2; i++) {
            current_[i].dmSize = sizeof current_[i];
            ASSERT_TRUE(EnumDisplaySettingsA(kNames[i], ENUM_CURRENT_SETTINGS, &current_[i])) << kNames[i];
        }
    }
    void TearDown() override
    {
        ResetEscapeChannel();
        simwin32::ResetDisplayConfig();
        if (index_ >= 0) {
            EXPECT_EQ(toolkitboard::Stop(), "");
        }
        simwin32::Reset();
        simdesktop::Reset();
    }

    // An offered 32-bit mode of display 1 of another width than its current one.
    bool OtherPrimaryMode(DEVMODEA *other)
    {
        other->dmSize = sizeof *other;
        for (DWORD i = 0; EnumDisplaySettingsA(kNames[0], i, other); i++)
            if (other->dmBitsPerPel == 32 && other->dmPelsWidth != current_[0].dmPelsWidth &&
                other->dmPelsWidth >= 640)
                return true;
        return false;
    }

    static constexpr const char *kNames[2] = {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"};
    int index_ = -1;
    DEVMODEA current_[2] = {};
};

// The plug-and-play name a monitor's EDID gives, read apart from the
// display settings: three letters of five bits, then the product code.
std::string PnpIdOf(const char *file)
{
    std::ifstream in(std::string(QX_DISPLAY_TEST_DATA) + "/" + file, std::ios::binary);
    const std::vector<uint8_t> e((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char text[16];
    std::snprintf(text, sizeof text, "%c%c%c%02X%02X", 'A' - 1 + (e[8] >> 2 & 31),
                  'A' - 1 + ((e[8] & 3) << 3 | e[9] >> 5), 'A' - 1 + (e[9] & 31), e[11], e[10]);
    return text;
}

TEST_F(ExtendedDesktopOnTheBoard, MonitorsUnderEachDisplayWithTheirRecords)
{
    const struct {
        const char *display, *edid;
    } rows[] = {{kNames[0], "analogue_crt.bin"}, {kNames[1], "hdmi_cea.bin"}};
    for (const auto &r : rows) {
        DISPLAY_DEVICEA monitor{};
        monitor.cb = sizeof monitor;
        ASSERT_TRUE(EnumDisplayDevicesA(r.display, 0, &monitor, 0)) << r.display;
        EXPECT_EQ(std::string(monitor.DeviceName), std::string(r.display) + "\\Monitor0");
        const std::string id = PnpIdOf(r.edid);
        EXPECT_EQ(std::string(monitor.DeviceID).rfind("MONITOR\\" + id + "\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\", 0),
                  0u)
            << monitor.DeviceID;
        EXPECT_EQ(monitor.StateFlags, DWORD(DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED));
        EXPECT_FALSE(EnumDisplayDevicesA(r.display, 1, &monitor, 0));
        // The system's record of the monitor names it where the EDID does not.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Enum\\DISPLAY\\" + id).c_str(), 0,
                                KEY_READ, &key),
                  ERROR_SUCCESS)
            << id;
        char instance[128];
        DWORD length = sizeof instance;
        EXPECT_EQ(RegEnumKeyExA(key, 0, instance, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::ifstream in(std::string(QX_DISPLAY_TEST_DATA) + "/analogue_crt.bin", std::ios::binary);
    std::vector<uint8_t> unnamed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t d = 54; d < 126; d += 18)
        if (unnamed[d + 3] == 0xFC)
            unnamed[d + 3] = 0x10;
    char text[128] = "CRT";
    ASSERT_TRUE(FormatMonitorName(text, sizeof text, unnamed.data(), 0x11));
    EXPECT_STREQ(text, "CRT: Generic PnP Monitor");
    // An unknown display has no monitors.
    DISPLAY_DEVICEA none{};
    none.cb = sizeof none;
    EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY9", 0, &none, 0));
}

TEST_F(ExtendedDesktopOnTheBoard, DisplaysStandSideBySideUntilOneIsMoved)
{
    EXPECT_EQ(current_[0].dmPositionX, 0);
    EXPECT_EQ(current_[1].dmPositionX, LONG(current_[0].dmPelsWidth));
    EXPECT_EQ(current_[1].dmPositionY, 0);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    auto others = simwin32::OtherDisplays();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].deviceName, kNames[1]);
    EXPECT_EQ(others[0].x, int32_t(current_[0].dmPelsWidth));
    EXPECT_EQ(others[0].width, current_[1].dmPelsWidth);

    // A new mode of the primary: display 2 still stands beside it.
    DEVMODEA other{};
    ASSERT_TRUE(OtherPrimaryMode(&other));
    other.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    ASSERT_EQ(ChangeDisplaySettingsExA(kNames[0], &other, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
    DEVMODEA read{};
    read.dmSize = sizeof read;
    ASSERT_TRUE(EnumDisplaySettingsA(kNames[1], ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmPositionX, LONG(other.dmPelsWidth));
    EXPECT_EQ(simwin32::OtherDisplays().at(0).x, int32_t(other.dmPelsWidth));

    // Display 2 moves to the left of the primary; the primary stays at the origin.
    DEVMODEA moved = current_[1];
    moved.dmFields = DM_POSITION;
    moved.dmPositionX = -LONG(current_[1].dmPelsWidth);
    moved.dmPositionY = 0;
    EXPECT_EQ(ChangeDisplaySettingsExA(kNames[1], &moved, nullptr, CDS_UPDATEREGISTRY, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    DEVMODEA primary = current_[0];
    primary.dmFields = DM_POSITION;
    primary.dmPositionX = 100;
    EXPECT_EQ(ChangeDisplaySettingsExA(kNames[0], &primary, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
    ASSERT_TRUE(EnumDisplaySettingsA(kNames[1], ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmPositionX, moved.dmPositionX);
    EXPECT_EQ(read.dmPelsWidth, current_[1].dmPelsWidth);
    ASSERT_TRUE(EnumDisplaySettingsA(kNames[1], ENUM_REGISTRY_SETTINGS, &read));
    EXPECT_EQ(read.dmPositionX, moved.dmPositionX);
    ASSERT_TRUE(EnumDisplaySettingsA(kNames[0], ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmPositionX, 0);
    others = simwin32::OtherDisplays();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].x, moved.dmPositionX);
    POINT left{-10, 10};
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(left, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(info.rcMonitor.left, moved.dmPositionX);
    // Placed, it stays where it was put when the primary changes again.
    current_[0].dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    ASSERT_EQ(ChangeDisplaySettingsExA(kNames[0], &current_[0], nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
    ASSERT_TRUE(EnumDisplaySettingsA(kNames[1], ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmPositionX, moved.dmPositionX);
}

TEST_F(ExtendedDesktopOnTheBoard, SuppliedConfigurationIsCommittedOnTheDriver)
{
    UINT32 paths = 8, modes = 16;
    DISPLAYCONFIG_PATH_INFO pathArray[8];
    DISPLAYCONFIG_MODE_INFO modeArray[16];
    ASSERT_EQ(QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray, nullptr), 0);
    ASSERT_EQ(paths, 2u);
    ASSERT_EQ(modes, 4u);
    // Display 2's source carries its place on the desktop.
    DISPLAYCONFIG_SOURCE_MODE &second = modeArray[pathArray[1].sourceInfo.modeInfoIdx].sourceMode;
    EXPECT_EQ(second.position.x, LONG(current_[0].dmPelsWidth));

    // Another offered mode for display 1, and display 2 below it.
    DEVMODEA other{};
    ASSERT_TRUE(OtherPrimaryMode(&other));
    DISPLAYCONFIG_SOURCE_MODE &first = modeArray[pathArray[0].sourceInfo.modeInfoIdx].sourceMode;
    first.width = other.dmPelsWidth;
    first.height = other.dmPelsHeight;
    second.position = {0, LONG(other.dmPelsHeight)};
    const UINT32 flags = SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_APPLY;
    EXPECT_EQ(SetDisplayConfig(paths, pathArray, modes, modeArray, flags), 0);
    const toolkitboard::SourceScanout now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, other.dmPelsWidth);
    EXPECT_EQ(now.igaHeight, other.dmPelsHeight);
    DEVMODEA read{};
    read.dmSize = sizeof read;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmPelsWidth, other.dmPelsWidth);
    ASSERT_TRUE(EnumDisplaySettingsA(kNames[1], ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmPositionY, LONG(other.dmPelsHeight));
    EXPECT_EQ(read.dmPositionX, 0);

    // A size the driver does not offer is refused, and nothing changes.
    first.width = 333;
    EXPECT_EQ(SetDisplayConfig(paths, pathArray, modes, modeArray, flags), 1610);
    EXPECT_EQ(toolkitboard::CommittedSource(index_, 0).width, other.dmPelsWidth);
    // Mode indexes outside the array are refused before anything is read.
    pathArray[0].sourceInfo.modeInfoIdx = 9;
    EXPECT_EQ(SetDisplayConfig(paths, pathArray, modes, modeArray, flags), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(simwin32::DisplayConfigCalls().size(), 3u);
}

} // namespace
