// The manager's start-up on the board: the early ends, a full start with
// its registrations, the command line and the single-instance hand-over.
#include <cstring>
#include <string>
#include <vector>

#include "deck_board.h"
#include "plugin/test_plugin.h"
#include "sim/adapter.h"
#include "sim/d3dkmt_sim.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "sim/registry_hive.h"
#include "sim/session_sim.h"
#include "sim/win32_sim.h"
#include "system.h"

namespace
{

// A running manager's window as the single-instance search sees it: the
// class, the hidden marker text, and the messages it was sent.
struct RunningInstance {
    HWND window = nullptr;
    std::vector<std::pair<UINT, LPARAM>> requests;
};
RunningInstance *g_running = nullptr;

LRESULT CALLBACK RunningProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_running && (message == QX_MSG_TRAY || message == QX_MSG_SELECT_DISPLAY))
        g_running->requests.push_back({message, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

class DeckStart : public DeckBoard
{
  protected:
    void TearDown() override
    {
        if (running_.window)
            DestroyWindow(running_.window);
        UnregisterClassA("QxTalvex3DlgCls", nullptr);
        g_running = nullptr;
        DeckBoard::TearDown();
    }
    void StartRunning(bool visible)
    {
        WNDCLASSA cls = {};
        cls.lpfnWndProc = RunningProc;
        cls.lpszClassName = "QxTalvex3DlgCls";
        ASSERT_NE(RegisterClassA(&cls), 0);
        running_.window = CreateWindowExA(0, "QxTalvex3DlgCls", "other", WS_POPUP | (visible ? WS_VISIBLE : 0), 0,
                                          0, 50, 50, nullptr, nullptr, nullptr, nullptr);
        CreateWindowExA(0, "Static", kQxInstanceMarker, WS_CHILD, 0, 0, 5, 5, running_.window, nullptr, nullptr,
                        nullptr);
        g_running = &running_;
    }
    static void WriteOption(const char *name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true), 0);
        RegWriteDword(key, name, value);
        RegCloseKey(key);
    }
    RunningInstance running_;
};

TEST_F(DeckStart, EndsBeforeAnyWindowWithoutDriverAutorunOrGdiPlus)
{
    // No 0x3000 support: silent.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_UTILITY, 0);
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
    EXPECT_TRUE(simdesktop::MessageBoxes().empty());
    simd3dkmt::RemoveUtilityAnswers();
    ResetEscapeChannel();
    ResetStartupState();

    // Autorun switched off ends it even while another manager runs, which
    // then hears nothing.
    StartRunning(false);
    WriteOption("OptAutoRun", 0);
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-chkautorun -s"), 0);
    EXPECT_TRUE(running_.requests.empty());
    EXPECT_EQ(simdesktop::WindowCount(), 2u); // the other one and its marker
    DestroyWindow(running_.window);
    running_.window = nullptr;
    ResetStartupState();

    // Without GDI+ the plain warning with the download link, then the end.
    simwin32::MapModule("gdiplus.dll", "");
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    const auto boxes = simdesktop::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, std::string("This application requires GDI+, which is not installed.  You can download "
                                         "the GDI+ installer from:\n\n") +
                                 kQxGdiPlusDownloadLink);
    EXPECT_EQ(boxes[0].caption, "Qxorva Glimmerbox");
    EXPECT_EQ(boxes[0].type & 0xF0u, unsigned(MB_ICONWARNING));
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
}

TEST_F(DeckStart, FullStartShowsTheMainWindowAndRegisters)
{
    simwin32::ClearRegistrations();
    // A plug-in to load at start and unload at the end.
    simwin32::MapModule("d:\\plug\\qxtest.dll", QXDECK_PLUGIN_PATH);
    HMODULE plugin = LoadLibraryA("d:\\plug\\qxtest.dll");
    ASSERT_NE(plugin, nullptr);
    TestPluginState *plug = reinterpret_cast<TestPluginScriptProc>(
        reinterpret_cast<void *>(GetProcAddress(plugin, "QxTestPluginScript")))();
    *plug = TestPluginState();
    plug->pages = 1;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qx\\Colour", KEY_ALL_ACCESS, &key, true), 0);
    RegWriteString(key, "Filename", "d:\\plug\\qxtest.dll");
    RegCloseKey(key);
    HWND seen = nullptr;
    simdesktop::AddStep([&] {
        seen = FindWindowA("QxTalvex3DlgCls", nullptr);
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(IsWindowVisible(seen));
        EXPECT_NE(FindWindowExA(seen, nullptr, nullptr, kQxInstanceMarker), nullptr);
        EXPECT_EQ(GetAppContext()->paths->mainWindow, seen);
        EXPECT_EQ(GetAppContext()->paths->trayTicks, 6u);
        char directory[260] = {};
        GetCurrentDirectoryA(sizeof directory, directory);
        EXPECT_STREQ(directory, "c:\\qx");
        // The master catalogue: the three pages and the display units.
        ASSERT_NE(Main().master, nullptr);
        int units = 0, pages = 0;
        for (IUtility *u : Main().master->utilities) {
            char id[260] = {};
            u->GetText(0, id, sizeof id);
            units += std::strncmp(id, "DisplayUnit:", 12) == 0;
            pages += !std::strcmp(id, "About") || !std::strcmp(id, "Opts") || !std::strcmp(id, "Exit");
        }
        EXPECT_EQ(pages, 3);
        EXPECT_GE(units, 1);
        EXPECT_EQ(Main().master->pluginCount, 1u);
        EXPECT_EQ(plug->live, 1);
        // Without "SelectedShell" the banner shell is the one shown.
        EXPECT_EQ(Main().manager->activeShell, static_cast<IUtilityShell *>(Main().bannerShell));
        PostMessageA(seen, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
    const simwin32::ProcessRegistrations r = simwin32::Registrations();
    EXPECT_EQ(r.dpiAwareCalls, 1u);
    EXPECT_EQ(r.restartCalls, 1u);
    EXPECT_EQ(r.restartCommandLine, u"-s");
    EXPECT_EQ(r.sessionCalls, 1u);
    EXPECT_EQ(r.sessionWindow, seen);
    EXPECT_EQ(QxCmdUtility::InstanceCount(), 0u);
    // Unloaded at the end, its host still there to answer.
    EXPECT_EQ(plug->unloads, 1);
    EXPECT_EQ(plug->unloadsWithHost, 1);
    EXPECT_EQ(plug->live, 0);
    EXPECT_GE(plug->rebuildLoads, 1);
    FreeLibrary(plugin);

    // Each stand-in may be missing: the start goes on without it.
    simwin32::ClearRegistrations();
    ResetStartupState();
    simwin32::HideExport("user32.dll", "SetProcessDPIAware");
    simwin32::HideExport("kernel32.dll", "RegisterApplicationRestart");
    simwin32::MapModule("wtsapi32.dll", "");
    simdesktop::AddStep([] { PostMessageA(FindWindowA("QxTalvex3DlgCls", nullptr), WM_CLOSE, 0, 0); });
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), ""), 0);
    EXPECT_EQ(simwin32::Registrations().dpiAwareCalls, 0u);
    EXPECT_EQ(simwin32::Registrations().restartCalls, 0u);
    EXPECT_EQ(simwin32::Registrations().sessionCalls, 0u);
}

TEST_F(DeckStart, CommandLineCases)
{
    const std::string longWord(300, 'x');
    struct Case {
        const char *line;
        uint32_t shown;
        std::string display, start;
    } cases[] = {
        {"", 1, "", ""},
        {"-s", 1, "", ""},
        {"-sx", 0, "", ""},
        {"-v \\\\.\\display2 -s", 1, "\\\\.\\DISPLAY2", ""},
        {"-s -v", 1, "", ""},
        {"-v ", 0, "", ""},
        {"/startutil", 1, "", ""},
        {"-startutil Opts -v x", 1, "X", "Opts"},
        {"/startutil About -startutil Exit", 1, "", "About"},
    };
    for (const Case &c : cases) {
        ResetStartupState();
        ParseCommandLine(c.line);
        EXPECT_EQ(GetAppContext()->skin->mainWindowShown, c.shown) << c.line;
        EXPECT_EQ(Startup().requestedDisplay, c.display) << c.line;
        EXPECT_EQ(Startup().startUtility, c.start) << c.line;
    }
    // Words longer than their buffers are cut.
    ResetStartupState();
    ParseCommandLine(("-v " + longWord + " /startutil " + longWord).c_str());
    EXPECT_EQ(std::strlen(Startup().requestedDisplay), 259u);
    EXPECT_EQ(std::strlen(Startup().startUtility), 127u);
}

TEST_F(DeckStart, SecondStartHandsOverToTheRunningOne)
{
    struct Case {
        bool visible;
        const char *line;
        std::vector<std::pair<UINT, LPARAM>> sent;
    } cases[] = {
        {false, "-s -v \\\\.\\DISPLAY2", {{QX_MSG_TRAY, WM_LBUTTONDOWN}, {QX_MSG_SELECT_DISPLAY, 2}}},
        {true, "-chkautorun", {{QX_MSG_TRAY, WM_LBUTTONDOWN}}},
        {true, "-s", {}},
        {false, "-chkautorun", {}},
    };
    for (const Case &c : cases) {
        ResetStartupState();
        StartRunning(c.visible);
        EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), c.line), 0);
        EXPECT_EQ(running_.requests, c.sent) << c.line;
        EXPECT_EQ(simdesktop::WindowCount(), 2u) << c.line; // no window of its own
        DestroyWindow(running_.window);
        running_ = {};
        UnregisterClassA("QxTalvex3DlgCls", nullptr);
    }
}

TEST_F(DeckStart, LongTextsAreCutToTheirBuffers)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true), 0);
    RegWriteString(key, "Pref.MonitorList.Text", std::string(100, 'm').c_str());
    RegWriteString(key, "Pref.Tooltip.Text", "");
    RegCloseKey(key);
    StartRunning(true);
    const std::string line = std::string("-s ").append(1500, 'x');
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), line.c_str()), 0);
    EXPECT_EQ(std::string(Startup().commandLine), line.substr(0, 1023));
    EXPECT_EQ(std::string(Startup().monitorListTemplate), std::string(63, 'm'));
    EXPECT_STREQ(Startup().tooltipTemplate, "$N $m $L"); // an empty value keeps the default
}

TEST_F(DeckStart, DisplayRecordsCarryTheMarkerBesideThem)
{
    DisplayRecord records[1] = {};
    size_t count = 0;
    ListDesktopDisplayDevices(records, 1, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].device.cb, sizeof(DISPLAY_DEVICEA));
    EXPECT_EQ(records[0].marker, QX_VENDOR_ID);
    EXPECT_STREQ(records[0].device.DeviceName, "\\\\.\\DISPLAY1");
    DISPLAY_DEVICEA second = {};
    second.cb = sizeof second;
    if (EnumDisplayDevicesA(nullptr, 1, &second, 0) && (second.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) {
        EXPECT_TRUE(sim::debug::Contains("left out"));
    }
    // The record can be handed to the system again as it is.
    EXPECT_TRUE(EnumDisplayDevicesA(nullptr, 0, &records[0].device, 0));
}

TEST_F(DeckStart, AdapterIdentityFromTheDriversBusRecord)
{
    // The record as the board's configuration space gives it: device,
    // 0, subsystem, its vendor, bus position, revision, bus kind (bit 15), 0.
    ASSERT_EQ(simhw::Adapter::All().size(), 1u);
    simhw::Adapter &hw = *simhw::Adapter::All().front();
    const simhw::PciFunction &pci = hw.Pci();
    auto word = [](const uint8_t *bytes, int at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
    const uint8_t *info = reinterpret_cast<const uint8_t *>(GetAppContext()->displayInfo);
    EXPECT_EQ(word(info, 0), pci.Get16(0x02));
    EXPECT_EQ(word(info, 2), 0);
    EXPECT_EQ(word(info, 4), pci.Get16(0x2E));
    EXPECT_EQ(word(info, 6), pci.Get16(0x2C));
    EXPECT_EQ(word(info, 8), ((hw.Bus() << 8) & 0x1FFF) | ((hw.DeviceNumber() * 8) & 0xFF));
    EXPECT_EQ(info[10], pci.Get8(0x08));
    EXPECT_EQ(word(info, 12) & 0x8000, 0x8000);
    EXPECT_EQ(word(info, 14), 0);
    EXPECT_EQ(ReadAdapterIdentity().deviceId, pci.Get16(0x02));
    EXPECT_EQ(ReadAdapterIdentity().revision, pci.Get8(0x08));
    // Asked of qxkmd, not of a stand-in's answer.
    size_t asked = 0;
    for (const simd3dkmt::EscapeRecord &e : simd3dkmt::EscapeLog())
        if (e.hasFirstInput && e.firstInput == QX_UTIL_ADAPTER_IDENTITY) {
            asked++;
            EXPECT_FALSE(e.answeredByManager);
        }
    EXPECT_EQ(asked, 1u);

    // Sub-code 106 refused: only the first word, from sub-code 95 (qxkmd's
    // chip revision word); both refused: nothing.
    for (const bool wordAnswered : {true, false}) {
        ReleaseAppContext();
        simd3dkmt::RemoveUtilityAnswers();
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ADAPTER_IDENTITY, 0x40000000 | 0x801);
        if (!wordAnswered)
            simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ADAPTER_WORD, 0x40000000 | 0x801);
        info = reinterpret_cast<const uint8_t *>(GetAppContext()->displayInfo);
        EXPECT_EQ(word(info, 0), wordAnswered ? pci.Get8(0x08) : 0) << wordAnswered;
        for (int i = 2; i < 16; i++)
            EXPECT_EQ(info[i], 0) << i;
    }
}

} // namespace
