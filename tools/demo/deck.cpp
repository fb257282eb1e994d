// The utility manager section (deck.h).
#include "deck.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "displays.h"
#include "escape_channel.h"
#include "message_box.h"
#include "navigators.h"
#include "qxdeck.h"
#include "skin_menu.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "utilities.h"

namespace
{

// Runs qxdeck's own main function on a simulated desktop and drives it with steps queued
// beforehand. DemonstrateDeck queues one step and calls QxDeckMain; that step prints the start-up
// state, changes display 1's mode, shows the main window in two shells, opens the tray menu and
// finally queues the WM_CLOSE that ends the program. Steps that answer a message box or inspect a
// menu are queued ahead of the moment they are needed, so their order matters. PrintStartup and
// the other helpers read the program's live state through Main, Startup and GetAppContext, so they
// run inside steps, while qxdeck is up.
void PrintStartup()
{
    const StartupState &s = Startup();
    AppContext *context = GetAppContext();
    size_t handshakes = 0;
    for (const simd3dkmt::EscapeRecord &e : simd3dkmt::EscapeLog())
        if (e.data.size() >= 4 && e.data[0] == 0x03 && e.data[1] == 0x30)
            handshakes++;
    const AdapterIdentity identity = ReadAdapterIdentity();
    std::printf("    started: %zu OS handshake packet(s) (0x3003), OS flag 0x%x, adapter 0x%04x (qxkmd's bus record: "
                "subsystem %04x%04x, revision %02x)\n",
                handshakes, s.osFlag, context->displayInfo->deviceId, identity.subsystemId, identity.subsystemVendor,
                identity.revision);
    std::printf("    language %s, caption \"%s\", main window %s\n",
                s.localizer ? s.localizer->GetLanguageName() : "(none)", s.caption,
                context->skin->mainWindowShown ? "shown" : "in the tray");
    std::printf("    options: high DPI %u, tooltip \"%s\", monitor list \"%s\"\n", s.highDpi, s.tooltipTemplate,
                s.monitorListTemplate);
    for (const simdesktop::TrayIcon &icon : simdesktop::TrayIcons()) {
        std::string tip = icon.tip;
        // Each round replaces one line break, and the new text contains none, so the loop ends. A
        // tip of two lines "a" and "b" prints as "a | b" on one line.
        for (size_t at; (at = tip.find("\r\n")) != std::string::npos;)
            tip.replace(at, 2, " | ");
        std::printf("    tray icon %u (record of %u bytes), tooltip \"%s\"\n", icon.id, icon.recordSize, tip.c_str());
    }
    std::printf("    catalogue:\n");
    for (IUtility *u : Main().master->utilities) {
        if (u->group)
            continue; // the modes under their displays
        // Both buffers start zeroed, so an entry that writes no text prints as an empty string.
        char id[260] = {}, name[260] = {};
        u->GetText(0, id, sizeof id);
        u->GetText(1, name, sizeof name);
        std::printf("      [%u] %-16s \"%s\"%s\n", u->kind, id, name, u->stateFlags & 2 ? " (chosen)" : "");
    }
}

// Returns the first catalogue entry that matches in all four values, or null when there is none.
// The display number counts from zero, so 0 is what the output calls display 1. The result points
// at the catalogue's own object, so the caller must not delete it.
CQxQuickRes *FindMode(uint32_t display, uint16_t width, uint16_t height, uint16_t depth)
{
    for (IUtility *u : Main().master->utilities)
        if (CQxQuickRes *mode = dynamic_cast<CQxQuickRes *>(u))
            if (mode->deviceIndex == display && mode->width == width && mode->height == height &&
                mode->depth == depth)
                return mode;
    return nullptr;
}

// The tray menu's entries, owner-drawn: their texts are the skinned menu's.
void PrintMenu(HMENU menu, int depth)
{
    for (int i = 0; i < GetMenuItemCount(menu); i++) {
        // The structure is made afresh for each entry, so nothing from the previous one shows
        // through. The item data is requested because it leads to the SkinMenuItem that holds the
        // text.
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_DATA;
        // TRUE makes the second argument a position and not a command id, which lets the loop
        // reach separators and submenus as well.
        GetMenuItemInfoA(menu, UINT(i), TRUE, &info);
        const auto *record = reinterpret_cast<const SkinMenuItem *>(info.dwItemData);
        if (info.fType & MFT_SEPARATOR)
            std::printf("      %*s----\n", depth * 2, "");
        else if (info.hSubMenu)
            std::printf("      %*s%s:\n", depth * 2, "", record ? record->text : "?");
        else
            std::printf("      %*s%s (0x%x)\n", depth * 2, "", record ? record->text : "?", info.wID);
        // Submenus of the top level are listed in full. Those one level further down are reduced
        // to their number of entries, which bounds the recursion at two levels.
        if (info.hSubMenu && depth < 1)
            PrintMenu(info.hSubMenu, depth + 1);
        else if (info.hSubMenu)
            std::printf("      %*s(%d entries)\n", depth * 2 + 2, "", GetMenuItemCount(info.hSubMenu));
    }
}

// The main window in the active shell, written as a PNG; the navigator's
// entries printed.
void ShowMainWindow(const char *file)
{
    HWND main = GetAppContext()->paths->mainWindow;
    QxUtilityManager *m = Main().manager;
    char name[64] = {};
    m->activeShell->GetName(0, name, sizeof name);
    // Has pending painting done at once, so that the capture on the next line shows the window's
    // current content.
    UpdateWindow(main);
    const bool written = simdesktop::WritePng(simdesktop::Capture(main), file);
    std::printf("    main window in %s%s\n", name, written ? (std::string(", written as ") + file).c_str() : "");
    // The two known shells keep their entries in different controls, a banner with sections and a
    // tree view, so each is read in its own way. With another shell active, just the name, picture
    // and page are reported.
    if (m->activeShell == Main().bannerShell) {
        const QxBannerControl *banner = Main().bannerShell->banner;
        for (uint32_t i = 0; i < banner->GetCount(); i++) {
            const QxBannerSection *s = banner->sections[i];
            std::printf("      section \"%s\" (%s, %u entries)\n", s->title, s->expanded ? "open" : "closed",
                        s->itemCount);
        }
    } else if (m->activeShell == Main().treeShell) {
        HWND tree = Main().treeShell->tree->section.tree;
        std::printf("      tree of %d entries\n", int(SendMessageA(tree, TVM_GETCOUNT, 0, 0)));
    }
    char current[260] = {};
    if (m->currentUtility)
        m->currentUtility->GetText(1, current, sizeof current);
    std::printf("      page shown: \"%s\"\n", current);
}

// A right click on the tray icon: the menu on the desktop, then dismissed.
void ShowTrayMenu()
{
    HWND main = GetAppContext()->paths->mainWindow;
    // When the click is refused no step is queued, so nothing waits for a menu that will not
    // appear.
    if (!simdesktop::ClickTrayIcon(main, QX_TRAY_ICON_ID, WM_RBUTTONDOWN)) {
        std::printf("    the tray icon did not take the click\n");
        return;
    }
    // The menu is examined in a later step, once the program has had its turn to open it. The
    // capture and the listing both come before DismissMenu, because they need the menu still open.
    simdesktop::AddStep([] {
        if (!Main().trayShell || !Main().trayShell->menu) {
            std::printf("    no tray menu shown\n");
            return;
        }
        const bool written = simdesktop::WritePng(simdesktop::Capture(), "qxdeck_tray_menu.png");
        std::printf("    tray menu (QxTray.dir built in)%s:\n", written ? ", the desktop written as qxdeck_tray_menu.png" : "");
        PrintMenu(Main().trayShell->menu, 0);
        simdesktop::DismissMenu();
    });
}

} // namespace

void DemonstrateDeck(const std::vector<uint8_t> &rom)
{
    std::printf("utility manager: qxdeck on a board with a CRT and an HDMI monitor\n");
    // Taken before the board and the program start, as the baseline for the count of objects left
    // behind.
    const uint32_t gdiObjects = simdesktop::GdiObjectCount();
    const int index = BootUtilitiesBoard(rom);
    if (index < 0) {
        std::printf("    the board did not start\n");
        return;
    }
    ResetEscapeChannel();
    ResetStartupState();
    simwin32::SetModulePath(u"c:\\qx\\qxdeck.exe");
    // The navigators' directory: the manager's own pages under two headings.
    std::filesystem::create_directories(sim::sandbox::HostPath("c:\\qx"));
    // Binary mode writes the \r\n pairs as they stand. The stream is a temporary, so the file is
    // closed at the end of this statement, before QxDeckMain runs.
    std::ofstream(sim::sandbox::HostPath("c:\\qx\\qxdeck.dir"), std::ios::binary)
        << "[Appearance]\r\n\tSkin Manager\r\n[Displays]\r\n*DisplayUnit:*\r\n";
    std::printf("    before:\n");
    PrintCommittedSourceMode(index);
    PrintIgaTimings(index);

    simdesktop::AddStep([index] {
        PrintStartup();
        CQxQuickRes *mode = FindMode(0, 1024, 768, 32);
        if (!mode) {
            std::printf("    display 1 lists no 1024 x 768 at 32 bits\n");
        } else {
            // Both answers are queued before TestAndKeepMode is called, because that call does not
            // return until its questions are settled. The first step answers the test question,
            // the second the keep question.
            simdesktop::AddStep([] {
                char text[300] = {};
                GetDlgItemTextA(GetActiveWindow(), QXMB_TEXT_ID, text, sizeof text);
                std::printf("    \"%s\": Yes\n", text);
                simdesktop::ClickWindow(GetDlgItem(GetActiveWindow(), IDYES));
            });
            simdesktop::AddStep([] {
                HWND box = GetActiveWindow();
                // The simulated clock is moved before the text is read, so the text and the
                // picture show the countdown three seconds in.
                simdesktop::Advance(3000); // three seconds of the countdown
                char text[300] = {};
                GetDlgItemTextA(box, QXMB_TEXT_ID, text, sizeof text);
                const bool written = simdesktop::WritePng(simdesktop::Capture(box), "qxdeck_keep_mode.png");
                std::printf("    \"%s\" after 3 s of its countdown%s: Yes\n", text,
                            written ? ", written as qxdeck_keep_mode.png" : "");
                simdesktop::ClickWindow(GetDlgItem(box, IDYES));
            });
            char name[260] = {};
            mode->GetText(1, name, sizeof name);
            std::printf("    mode entry \"%s\" of display 1 chosen\n", name);
            const bool kept = TestAndKeepMode(nullptr, mode->deviceIndex, mode->width, mode->height, mode->depth);
            std::printf("    the mode change was %s\n", kept ? "kept" : "undone");
            std::printf("    after:\n");
            PrintCommittedSourceMode(index);
            PrintIgaTimings(index);
        }
        ShowMainWindow("qxdeck_banner_shell.png");
        // The window has already been shown in its first shell; switching between the two calls
        // makes the second one take the tree branch.
        Main().manager->SwitchShell(Main().treeShell);
        ShowMainWindow("qxdeck_tree_shell.png");
        ShowTrayMenu();
        // Queued behind the tray menu's step, so the menu has been dealt with before the window is
        // told to close. Without this message QxDeckMain would have no reason to return.
        simdesktop::AddStep([] { PostMessageA(GetAppContext()->paths->mainWindow, WM_CLOSE, 0, 0); });
    });
    const int code = QxDeckMain(GetModuleHandleA(nullptr), "-s");
    // Both counts are converted to signed before the subtraction, so ending with fewer objects
    // than at the start prints a negative number and not a huge one.
    std::printf("    qxdeck ended with %d, %d GDI object(s) left behind\n", code,
                int(simdesktop::GdiObjectCount()) - int(gdiObjects));
    ResetStartupState();
    ResetEscapeChannel();
    std::filesystem::remove(sim::sandbox::HostPath("c:\\qx\\qxdeck.dir"));
    const std::string leaks = RemoveUtilitiesBoard();
    std::printf("    board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
