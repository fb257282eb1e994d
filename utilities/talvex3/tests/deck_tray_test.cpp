// The tray icon of a running manager: the record it adds, its tooltip from
// the template codes, the timer step following a mode change, the tick
// count, and the bounds of the tooltip text.
#include <cstring>
#include <filesystem>
#include <vector>
#include <functional>
#include <string>

#include "deck_board.h"
#include "shellapi.h"
#include "skin_menu.h"
#include "plugin/test_plugin.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "test_files.h"
#include "system.h"

namespace
{

// The expected mode list, read from the desktop's settings here.
std::string ModeLines()
{
    // Detached outputs are skipped but still take a number, because the label is the enumeration
    // index plus one: with devices 0 and 2 attached the lines start with "1:" and "3:". ModeList
    // in the tray code also demands a vendor device, which this list doesn't, so the two agree
    // only while each attached simulated display passes that check.
    std::string out;
    DISPLAY_DEVICEA device = {};
    device.cb = sizeof device;
    // The step clears the record and sets cb again, since EnumDisplayDevicesA fills it on each
    // pass and reads cb as the size of the structure.
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); i++, device = {}, device.cb = sizeof device) {
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
        out += "\r\n" + std::to_string(i + 1) + ":" + std::to_string(mode.dmPelsWidth) + " x " +
               std::to_string(mode.dmPelsHeight) + " (" + std::to_string(mode.dmBitsPerPel) + " bpp)";
    }
    return out;
}

bool SetMode(const char *device, DWORD width, DWORD height, DWORD bits)
{
    // dmFields names the members that count; the others stay zero and are ignored. With no flags
    // the change applies at once. A false answer means the driver refused the mode, so callers
    // wrap this in ASSERT_TRUE before relying on the new size.
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bits;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    return ChangeDisplaySettingsExA(device, &mode, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
}

// Runs test bodies inside a live manager. The checks need the main window, the tray icon and the
// application context, which are there only while QxDeckMain is running.
class DeckTray : public DeckBoard
{
  protected:
    void WhileRunning(const std::function<void()> &body)
    {
        // The step holds its own copy of the body. A failed ASSERT inside the body leaves only
        // that lambda, so WM_CLOSE is still posted and QxDeckMain can return instead of waiting in
        // its message loop.
        simdesktop::AddStep([body] {
            body();
            PostMessageA(GetAppContext()->paths->mainWindow, WM_CLOSE, 0, 0);
        });
        // Blocks until the posted close ends the manager; whatever a test writes after
        // WhileRunning therefore sees the state after shutdown.
        EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    }
    static simdesktop::TrayIcon Icon()
    {
        // With no icon, or with more than one, the answer is an empty record, so the comparisons
        // that follow fail plainly and no missing element is read.
        const auto icons = simdesktop::TrayIcons();
        return icons.size() == 1 ? icons[0] : simdesktop::TrayIcon{};
    }
};

// Follows one icon from start to removal. The order matters: each part counts from the tick count,
// modify count and visibility that the part before it left behind.
TEST_F(DeckTray, IconAddedWithItsTipAndFollowingTheMode)
{
    // Set before the manager starts, so that the first tooltip and the mode stored by TrayStatus
    // both begin at 1024 x 768.
    ASSERT_TRUE(SetMode("\\\\.\\DISPLAY1", 1024, 768, 32));
    WhileRunning([] {
        HWND main = GetAppContext()->paths->mainWindow;
        // Icon() hands back a snapshot. Later changes show only after another call, which is why
        // the test asks again after each advance of the clock.
        simdesktop::TrayIcon icon = Icon();
        EXPECT_EQ(icon.window, main);
        // These literals pin the values of QX_TRAY_ICON_ID and QX_MSG_TRAY, which the shell passes
        // to TrayIcon::Load. The clicks further down use 108 again.
        EXPECT_EQ(icon.id, 108u);
        EXPECT_EQ(icon.callback, 2024u);
        EXPECT_TRUE(icon.hasIcon);
        EXPECT_EQ(icon.recordSize, 508u);
        const std::string lines = ModeLines();
        ASSERT_EQ(lines.rfind("\r\n1:1024 x 768 (32 bpp)", 0), 0u) << lines;
        EXPECT_EQ(icon.tip, "Glimmerbox " + lines);
        // Start-up may already have modified the tip, so later checks compare with this baseline
        // and not with zero.
        const unsigned modifies = icon.modifies;

        // Ticks without a change leave the tip; the tick count runs 6..1.
        EXPECT_EQ(GetAppContext()->paths->trayTicks, 6u);
        // Two steps of 500 ms take the count from 6 to 4. The 2000 ms after that are four more
        // steps: 3, 2, 1, and then 6 again.
        simdesktop::Advance(1000);
        EXPECT_EQ(Icon().modifies, modifies);
        EXPECT_EQ(GetAppContext()->paths->trayTicks, 4u);
        simdesktop::Advance(2000);
        EXPECT_EQ(GetAppContext()->paths->trayTicks, 6u) << "reloaded from 1";

        // A mode change of the watched display shows within 500 ms: the
        // main window's display change gives the tip, the next tick once
        // more with the new mode; later ticks leave it.
        ASSERT_TRUE(SetMode("\\\\.\\DISPLAY1", 800, 600, 32));
        simdesktop::Advance(500);
        icon = Icon();
        EXPECT_EQ(icon.tip, "Glimmerbox " + ModeLines());
        EXPECT_NE(icon.tip.find("\r\n1:800 x 600 (32 bpp)"), std::string::npos);
        // UpdateTrayTip sends its change to the shell even when the text is the same, so the
        // second refresh counts although the tip already shows 800 x 600.
        EXPECT_EQ(icon.modifies, modifies + 2);
        // Three more ticks find the stored mode equal to the current one and must send nothing.
        simdesktop::Advance(1500);
        EXPECT_EQ(Icon().modifies, modifies + 2);

        // A left click hides the window and the next shows it again.
        ASSERT_TRUE(IsWindowVisible(main));
        // The window starts visible, so the first click must hide it and the second show it.
        // mainWindowShown is compared as well, because ToggleMainWindow sets it separately from
        // the real window state.
        for (bool visible : {false, true}) {
            ASSERT_TRUE(simdesktop::ClickTrayIcon(main, 108, WM_LBUTTONDOWN));
            simdesktop::PumpUntilIdle();
            EXPECT_EQ(bool(IsWindowVisible(main)), visible);
            EXPECT_EQ(GetAppContext()->skin->mainWindowShown, visible ? 1u : 0u);
        }

        // Without a status the step fails and does nothing.
        EXPECT_EQ(OnTrayTimer(main, nullptr, 0), E_FAIL);
    });
    // QxDeckMain has returned by now, and with it the shell's destructor must have taken the icon
    // out.
    EXPECT_TRUE(simdesktop::TrayIcons().empty()) << "removed at the end";
}

// Calls FormatTrayTip directly, with patterns and buffer sizes of its own. It still runs inside
// the manager, because the function reads its localized texts from the start-up state.
TEST_F(DeckTray, TipTemplateCodesAndBounds)
{
    WhileRunning([] {
        // The expected texts are built from the mode in force now, so this test doesn't depend on
        // what an earlier one left set.
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
        char user[200] = {};
        DWORD n = sizeof user;
        GetUserNameA(user, &n);
        const std::string r = std::to_string(mode.dmPelsWidth) + " x " + std::to_string(mode.dmPelsHeight);
        const std::string b = std::to_string(mode.dmBitsPerPel) + " bpp";
        struct Case {
            const char *device, *pattern;
            std::string tip;
        } cases[] = {
            {"\\\\.\\DISPLAY1", "$r, $b on $D$$ $d$L$q", r + ", " + b + " on \\\\.\\DISPLAY1$"},
            {nullptr, "[$r$b]  ", "[]"},
            {nullptr, "$u", user},
            {nullptr, "a$", "a"},
        };
        for (const Case &c : cases) {
            char tip[128] = {};
            FormatTrayTip(c.device, c.pattern, tip, sizeof tip);
            EXPECT_EQ(tip, c.tip) << c.pattern;
        }
        // The answer: whether the text changed, without regard to case.
        char tip[128] = "OLD";
        // The buffer is input as well as output: "OLD" is the text before. This call leaves "old"
        // in it, which the next call compares with "new".
        EXPECT_FALSE(FormatTrayTip(nullptr, "old", tip, sizeof tip));
        EXPECT_TRUE(FormatTrayTip(nullptr, "new", tip, sizeof tip));

        // Long runs and long lists stop at the size given: nothing beyond.
        char big[200];
        // The 'z' bytes are a marker: any write at or past the size given would change one of
        // them. Only the first byte is cleared, so that the buffer starts as an empty string.
        std::memset(big, 'z', sizeof big);
        big[0] = 0;
        const std::string run(300, 'x');
        FormatTrayTip(nullptr, (run + "$m$m$N").c_str(), big, 128);
        // Size 128 holds 127 characters and the terminator. The run of 300 fills it, so the codes
        // after it can add nothing.
        EXPECT_EQ(std::string(big), std::string(127, 'x'));
        for (size_t i = 128; i < sizeof big; i++)
            ASSERT_EQ(big[i], 'z') << i;
        FormatTrayTip(nullptr, "$m$m$m$m$m$m$m$N$N$N$N$N$N$N$N$N$N$N$N$N", big, 128);
        EXPECT_LT(std::strlen(big), 128u);
        for (size_t i = 128; i < sizeof big; i++)
            ASSERT_EQ(big[i], 'z') << i;
        // A template that fits a smaller buffer is cut to it.
        char small[8];
        std::memset(small, 'z', sizeof small);
        // Size 5 leaves four letters and the terminator at index 4; index 5 must keep its marker.
        FormatTrayTip(nullptr, "$N", small, 5);
        EXPECT_STREQ(small, "Glim");
        EXPECT_EQ(small[5], 'z');
    });
}

// A menu's entries as "text=id" words, separators "|", submenus in
// brackets; 'separators' gets every separator's neighbourhood check.
std::string MenuEntries(HMENU menu, bool *badSeparators)
{
    // Recurses into submenus with the same flag, so one bad separator at any depth marks the whole
    // menu. Only a leading separator or one directly after another counts as bad.
    std::string out;
    const int n = GetMenuItemCount(menu);
    bool previousSeparator = true; // none may come first
    for (int i = 0; i < n; i++) {
        char text[260] = {};
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_DATA;
        GetMenuItemInfoA(menu, UINT(i), TRUE, &info);
        // Owner-drawn: the text is the skinned menu's record.
        if (const auto *record = reinterpret_cast<const SkinMenuItem *>(info.dwItemData))
            CopyStringN(text, sizeof text, record->text);
        const bool separator = info.fType & MFT_SEPARATOR;
        if (separator && previousSeparator)
            *badSeparators = true;
        previousSeparator = separator;
        out += out.empty() ? "" : " ";
        if (separator) {
            out += "|";
            continue;
        }
        out += text;
        // Ids are printed less 0x10000, the base that the tray shell adds, so the number after "="
        // is the entry's index in the catalogue.
        if (info.hSubMenu)
            out.append("[").append(MenuEntries(info.hSubMenu, badSeparators)).append("]");
        else
            out.append("=").append(std::to_string(info.wID - 0x10000));
    }
    return out;
}

DWORD ReadDword(const char *name, DWORD fallback)
{
    // The fallback covers both a key that can't be opened and a value that can't be read, so a
    // caller can't tell these from a stored value equal to the fallback.
    HKEY key = nullptr;
    if (RegOpenPath(kQxOptionsKey, KEY_READ, &key, false) != 0)
        return fallback;
    const DWORD value = RegReadDword(key, name, fallback);
    RegCloseKey(key);
    return value;
}

void WriteDword(const char *name, DWORD value)
{
    HKEY key = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true), 0);
    RegWriteDword(key, name, value);
    RegCloseKey(key);
}

// Runs the manager twice, with pages and modes both on and then both off. The right click, the
// choice and the check afterwards are separate steps, because the shell stays inside
// TrackPopupMenu while the menu is up.
TEST_F(DeckTray, RightClickShowsTheMenuOfTheTrayFile)
{
    // A plug-in page beside the manager's own entries.
    simwin32::MapModule("d:\\plug\\qxtest.dll", QXDECK_PLUGIN_PATH);
    // This extra reference keeps the module loaded across both runs, so the state behind 'plug'
    // outlives each manager's own load and unload.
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
    // The separators are placed to be dropped: one opens the file, one opens the submenu, and
    // pairs stand in both. Under Views, the first of the pair after Group View is kept and the
    // second left out.
    toolkittest::WriteSandboxFile("c:\\qx\\QxTray.dir", "[-]\n[Views]\n\t[-]\n\tGroup View\n\t[-]\n\t[-]\n\tTree View\n"
                                                       "[-]\n[-]\nTestPage\n*MTxModes*\n[-]\nExit\n[-]\n");
    struct Round {
        bool pages, modes;
    } rounds[] = {{true, true}, {false, false}};
    for (const Round &r : rounds) {
        WriteDword("OptShowUtility", r.pages);
        WriteDword("OptResMenu", r.modes);
        ResetStartupState();
        std::string entries;
        bool badSeparators = false;
        uint32_t menusBefore = 0;
        // The steps capture locals by reference. That holds because they run inside QxDeckMain
        // below, before this round's scope ends.
        simdesktop::AddStep([&menusBefore] {
            HWND main = GetAppContext()->paths->mainWindow;
            menusBefore = simdesktop::MenuCount(); // the main window's system menu
            ASSERT_TRUE(simdesktop::ClickTrayIcon(main, 108, WM_RBUTTONDOWN));
        });
        simdesktop::AddStep([&] {
            // The menu is up: its entries, and a second right click beeps.
            ASSERT_NE(simdesktop::MenuWindow(), nullptr);
            ASSERT_NE(Main().trayShell->menu, nullptr);
            entries = MenuEntries(Main().trayShell->menu, &badSeparators);
            HWND main = GetAppContext()->paths->mainWindow;
            const size_t beeps = simdesktop::Beeps().size();
            // Sent while the first ShowMenu is still on the stack, so it must take the menuShown
            // branch: one beep, with the open menu left as it is.
            SendMessageA(main, QX_MSG_TRAY, 108, WM_RBUTTONDOWN);
            ASSERT_EQ(simdesktop::Beeps().size(), beeps + 1);
            EXPECT_EQ(simdesktop::Beeps().back(), unsigned(MB_ICONWARNING));
            // The entry chosen is the catalogue item of its id.
            const auto &items = Main().trayShell->catalogue->items;
            UINT group = 0;
            // The entry is found by its catalogue text and not by a fixed position, since the
            // index depends on the utilities loaded. Index 3, for example, gives id 0x10003.
            for (size_t i = 0; i < items.size(); i++) {
                char id[260] = {};
                items[i].utility->GetText(0, id, sizeof id);
                if (!std::strcmp(id, "Group View"))
                    group = UINT(i) + 0x10000;
            }
            EXPECT_TRUE(simdesktop::ChooseMenuItem(group));
        });
        simdesktop::AddStep([&menusBefore] {
            EXPECT_EQ(ReadDword("SelectedShell", 0), 1u);
            // Compared with the count taken before the click, so a submenu left undestroyed shows
            // up as a higher number.
            EXPECT_EQ(simdesktop::MenuCount(), menusBefore) << "the menu and its submenus destroyed";
            EXPECT_FALSE(Main().trayShell->menuShown);
            PostMessageA(GetAppContext()->paths->mainWindow, WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
        // The strings were gathered inside the steps and are judged here, after the manager has
        // ended.
        EXPECT_FALSE(badSeparators) << entries;
        EXPECT_EQ(entries.find("TestPage") != std::string::npos, r.pages) << entries;
        EXPECT_EQ(entries.find("x 768") != std::string::npos, r.modes) << entries;
        // A match at position 0 proves two things at once: neither the menu nor the submenu Views
        // starts with a separator.
        EXPECT_EQ(entries.rfind("Views[Group View=", 0), 0u) << entries;
        EXPECT_NE(entries.find("| Exit="), std::string::npos) << entries;
        HKEY selected = nullptr;
        ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &selected, true), 0);
        // Removed so that the second round can't pass its SelectedShell check on the value written
        // by the first.
        RegDeleteValueA(selected, "SelectedShell");
        RegCloseKey(selected);
    }
    // Each page made by a load must have been deleted by an unload. This is read before
    // FreeLibrary, because 'plug' points into the module's memory.
    EXPECT_EQ(plug->live, 0);
    FreeLibrary(plugin);
    std::filesystem::remove(sim::sandbox::HostPath("c:\\qx\\QxTray.dir"));
}

} // namespace
