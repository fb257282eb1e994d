// The tree and banner shells in a running manager: the shell "SelectedShell"
// chooses, pages shown from the navigators, one selection across the
// banner's trees, the changed-page marks and set, the banner's scrolling,
// and the main window's messages, close and driver loss.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "deck_board.h"
#include "navigators.h"
#include "plugin/test_plugin.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "test_files.h"
#include "tooltip.h"

namespace
{

// Bracketed lines are headings and indented lines the entries under them. The display line at the
// end adds no section to the banner, which counts two with this file.
constexpr char kDeckFile[] = "[Basic]\n\tTestPage\n[Advanced]\n\tOtherPage2\n\tOtherPage3\n*DisplayUnit:*\n";

class DeckShells : public DeckBoard
{
  protected:
    // The extended_ flag is set first so that the base setup already sees it. The plug-in's path
    // has to be mapped before the library is loaded from it, and the registry value and files must
    // be in place before a test starts the manager.
    void SetUp() override
    {
        extended_ = true;
        DeckBoard::SetUp();
        simwin32::MapModule("d:\\plug\\qxtest.dll", QXDECK_PLUGIN_PATH);
        plugin_ = LoadLibraryA("d:\\plug\\qxtest.dll");
        ASSERT_NE(plugin_, nullptr);
        // The exported function returns the plug-in's own state block, through which the tests
        // steer the plug-in and read its counters. The block belongs to the library, so it is
        // reset here in case an earlier test left values in it.
        plug_ = reinterpret_cast<TestPluginScriptProc>(
            reinterpret_cast<void *>(GetProcAddress(plugin_, "QxTestPluginScript")))();
        *plug_ = TestPluginState();
        plug_->pages = 3;
        plug_->distinctNames = 1;
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenPath("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qx\\Colour", KEY_ALL_ACCESS, &key, true), 0);
        RegWriteString(key, "Filename", "d:\\plug\\qxtest.dll");
        RegCloseKey(key);
        toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.dir", kDeckFile);
        toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.tip",
                                      "[English]\r\nIDC_BTN_APPLY=Apply every page\r\nIDC_DISPLAY_LIST=Pick a monitor\r\n");
    }
    // The files and the registry value are removed so that tests outside this fixture do not find
    // them. TearDown also runs after a failed assertion in SetUp, hence the null check on the
    // library. Once the library is released, plug_ must no longer be used.
    void TearDown() override
    {
        std::filesystem::remove(sim::sandbox::HostPath("c:\\qx\\qxdeck.dir"));
        std::filesystem::remove(sim::sandbox::HostPath("c:\\qx\\qxdeck.tip"));
        SetSelectedShell(-1);
        if (plugin_)
            FreeLibrary(plugin_);
        DeckBoard::TearDown();
    }
    // A negative value deletes the entry, which lets a test start the manager with no stored
    // choice. The result of the deletion is ignored, so it may be absent already.
    static void SetSelectedShell(int value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true), 0);
        if (value < 0)
            RegDeleteValueA(key, "SelectedShell");
        else
            RegWriteDword(key, "SelectedShell", DWORD(value));
        RegCloseKey(key);
    }
    // Searches the running manager's master catalogue by identifier, so it works only while a
    // manager exists. The kind is compared too, so a heading or command of the same name is passed
    // over. Gives null when no page matches.
    static IUtility *Page(const char *name)
    {
        for (IUtility *u : Main().master->utilities) {
            char id[64] = {};
            u->GetText(0, id, sizeof id);
            if (u->kind == QX_UTIL_PAGE && !std::strcmp(id, name))
                return u;
        }
        return nullptr;
    }
    // The selection is added to the text as " (selected)", so one comparison checks both. A text
    // expected without the suffix therefore also asserts that the item is not selected.
    static std::string ItemText(HWND tree, HTREEITEM item)
    {
        char text[64] = {};
        TVITEMA v = {};
        v.mask = TVIF_TEXT | TVIF_STATE;
        v.hItem = item;
        v.pszText = text;
        v.cchTextMax = sizeof text;
        v.stateMask = TVIS_SELECTED;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&v));
        return std::string(text) + (v.state & TVIS_SELECTED ? " (selected)" : "");
    }
    static HTREEITEM Root(HWND tree)
    {
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    }
    // The code picks the relation to the given item, such as TVGN_NEXT for the next sibling or
    // TVGN_CHILD for the first child. Null means there is none.
    static HTREEITEM Next(HWND tree, UINT code, HTREEITEM item)
    {
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }
    // Unlike ClickItem, this sends no selection change when the item is selected already. A null
    // item clears the selection.
    static void Select(HWND tree, HTREEITEM item)
    {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    }
    // The item chosen anew (its selection change notified even when it
    // was the tree's selection already).
    static void ClickItem(HWND tree, HTREEITEM item)
    {
        Select(tree, nullptr);
        Select(tree, item);
    }

    HMODULE plugin_ = nullptr;
    TestPluginState *plug_ = nullptr;
};

TEST_F(DeckShells, SelectedShellChoosesTheShell)
{
    // Only 2 gives the tree shell; a missing value, 1 and the unknown 3 all give the banner.
    const struct {
        int value;
        const char *shell;
    } cases[] = {{-1, "QxStdBannerShell"}, {1, "QxStdBannerShell"}, {2, "QxStdTreeShell"}, {3, "QxStdBannerShell"}};
    for (const auto &c : cases) {
        SetSelectedShell(c.value);
        // The startup state is kept in globals, so it is reset before each run or a case would
        // start with what the last one left.
        ResetStartupState();
        // The results are collected in the callback and compared afterwards. If the callback did
        // not run, the empty name and the false flag would fail the checks.
        std::string shown;
        bool navigatorVisible = false;
        EXPECT_EQ(RunManager([&] {
                      char name[64] = {};
                      Main().manager->activeShell->GetName(0, name, sizeof name);
                      shown = name;
                      // Requires one navigator to be visible and the other hidden, so showing both
                      // at once fails as well.
                      navigatorVisible = Main().manager->activeShell == Main().treeShell
                                             ? IsWindowVisible(Main().treeShell->tree->window) &&
                                                   !IsWindowVisible(Main().bannerShell->banner->window)
                                             : IsWindowVisible(Main().bannerShell->banner->window) &&
                                                   !IsWindowVisible(Main().treeShell->tree->window);
                  }),
                  0);
        EXPECT_EQ(shown, c.shell) << c.value;
        EXPECT_TRUE(navigatorVisible) << c.value;
    }
}

TEST_F(DeckShells, BannerPagesSelectionAndMarks)
{
    RunManager([] {
        QxBannerControl *banner = Main().bannerShell->banner;
        // Guards the two section indexes on the next line.
        ASSERT_EQ(banner->GetCount(), 2u);
        QxBannerSection *basic = banner->sections[0], *advanced = banner->sections[1];
        EXPECT_STREQ(basic->title, "Basic");
        EXPECT_EQ(basic->itemCount, 1u);
        EXPECT_EQ(advanced->itemCount, 2u);
        EXPECT_TRUE(basic->expanded && advanced->expanded) << "all open after filling";

        // A page chosen in a tree is shown; one selection across the trees.
        HTREEITEM second = Next(advanced->tree, TVGN_NEXT, Root(advanced->tree));
        // Selecting in the second tree first, then in the first, makes the clearing visible:
        // "OtherPage3" must lose its selection although it sits in a different tree control.
        ClickItem(advanced->tree, second);
        EXPECT_EQ(Main().manager->currentUtility, Page("OtherPage3"));
        ClickItem(basic->tree, Root(basic->tree));
        EXPECT_EQ(Main().manager->currentUtility, Page("TestPage"));
        EXPECT_EQ(ItemText(basic->tree, Root(basic->tree)), "TestPage (selected)");
        EXPECT_EQ(ItemText(advanced->tree, second), "OtherPage3");

        // The manager selecting a page moves the banner's selection.
        Main().manager->ShowUtility(1, 1, Page("OtherPage2"));
        EXPECT_EQ(ItemText(advanced->tree, Root(advanced->tree)), "OtherPage2 (selected)");

        // "Name*" while the page reports changes, and back.
        HWND main = GetAppContext()->paths->mainWindow;
        // OtherPage3 was shown earlier and keeps its window, although OtherPage2 is the current
        // page now. The mark therefore has to go by the window sent with the message, not by the
        // page being shown.
        HWND page = Page("OtherPage3")->GetWindow();
        ASSERT_NE(page, nullptr);
        SendMessageA(main, QX_MSG_PAGE_CHANGED, reinterpret_cast<WPARAM>(page), 0);
        EXPECT_EQ(ItemText(advanced->tree, second), "OtherPage3*");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, 1001)));
        SendMessageA(main, QX_MSG_PAGE_UNCHANGED, reinterpret_cast<WPARAM>(page), 0);
        EXPECT_EQ(ItemText(advanced->tree, second), "OtherPage3");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, 1001)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, 1002)));

        // "Tree View" switches to the tree shell and remembers 2.
        Main().manager->treeViewCommand->Apply();
        EXPECT_EQ(Main().manager->activeShell, static_cast<IUtilityShell *>(Main().treeShell));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_READ, &key, false), 0);
        EXPECT_EQ(RegReadDword(key, "SelectedShell", 0), 2u);
        RegCloseKey(key);
    });
}

TEST_F(DeckShells, ChangedPageSetHoldsThirtyTwoWindowsOnce)
{
    RunManager([] {
        HWND main = GetAppContext()->paths->mainWindow;
        // The values sent are plain numbers and not real windows; the set records them all the
        // same. SendMessage returns after the message was handled, so the button can be checked
        // straight away.
        auto send = [main](UINT message, uintptr_t window) { SendMessageA(main, message, window, 0); };
        // The set itself is not looked at. Button 1001 is enabled while the set holds at least one
        // window, so it shows whether the set is empty.
        auto applyAll = [main] { return bool(IsWindowEnabled(GetDlgItem(main, 1001))); };
        // A window reported twice is listed once: one removal empties the set.
        send(QX_MSG_PAGE_CHANGED, 0x5000);
        send(QX_MSG_PAGE_CHANGED, 0x5000);
        send(QX_MSG_PAGE_UNCHANGED, 0x5000);
        EXPECT_FALSE(applyAll());
        // The thirty-third is ignored: removing the first 32 empties it.
        for (uintptr_t w = 1; w <= 33; w++)
            send(QX_MSG_PAGE_CHANGED, 0x6000 + w);
        EXPECT_TRUE(applyAll());
        for (uintptr_t w = 1; w <= 32; w++)
            send(QX_MSG_PAGE_UNCHANGED, 0x6000 + w);
        EXPECT_FALSE(applyAll());
        // Removing a window that is not in the set changes nothing.
        send(QX_MSG_PAGE_UNCHANGED, 0x6000 + 33);
        EXPECT_FALSE(applyAll());
    });
}

TEST_F(DeckShells, BannerScrollTable)
{
    RunManager([] {
        QxBannerControl *banner = Main().bannerShell->banner;
        HWND bar = GetDlgItem(banner->window, 1006);
        // Content taller than a short banner scrolls.
        SetWindowPos(banner->window, nullptr, 0, 0, 200, 30, SWP_NOMOVE | SWP_NOZORDER);
        // Layout recomputes scrollRange for the new height, so it has to run before the range is
        // read.
        banner->Layout(false);
        const int R = banner->scrollRange;
        // The table uses fixed positions up to 90 and offsets down to R - 85. With a smaller range
        // these would fall outside 0 to R and the expected results would not hold.
        ASSERT_GT(R, 100);
        EXPECT_TRUE(IsWindowVisible(bar));
        // A line moves by 10: 30 goes up to 20, and R - 25 goes down to R - 15. Near the end the
        // rest is taken along: from R - 18 a step would leave 8, so it goes to R. Moves past
        // either end stop at 0 or R. A thumb position of R + 1 is outside the range and is
        // ignored, and so is tracking; the position changes when the thumb is released.
        const struct {
            int start, code, position, want;
        } cases[] = {
            {R - 5, SB_LINEDOWN, 0, R},     {R - 18, SB_LINEDOWN, 0, R},      {R - 25, SB_LINEDOWN, 0, R - 15},
            {5, SB_LINEUP, 0, 0},
            {30, SB_LINEUP, 0, 20},         {R - 85, SB_PAGEDOWN, 0, R},
            {90, SB_PAGEUP, 0, 0},          {20, SB_THUMBPOSITION, 40, 40},   {20, SB_THUMBPOSITION, R + 1, 20},
            {20, SB_THUMBTRACK, 60, 20},    {20, SB_BOTTOM, 0, R},            {20, SB_TOP, 0, 0},
        };
        for (const auto &c : cases) {
            // The start is written straight into the field, so each case is independent of the one
            // before it.
            banner->scrollPosition = c.start;
            banner->Scroll(c.code, c.position);
            EXPECT_EQ(banner->scrollPosition, c.want) << c.code << " from " << c.start;
        }
        // The sections move with the position: the first one's top is T - P.
        banner->scrollPosition = 0;
        // The table set the position without moving any windows, so they may not stand where the
        // field says. Going to the bottom and then to the top makes Scroll place them before the
        // first measurement.
        banner->Scroll(SB_BOTTOM, 0);
        RECT top0 = {}, top1 = {};
        banner->Scroll(SB_TOP, 0);
        GetWindowRect(banner->sections[0]->window, &top0);
        banner->Scroll(SB_BOTTOM, 0);
        GetWindowRect(banner->sections[0]->window, &top1);
        // Scrolling down moves the content up, so the top at the end is smaller by the full range
        // R.
        EXPECT_EQ(top0.top - top1.top, R);
        // Short content hides the bar and goes back to the top.
        SetWindowPos(banner->window, nullptr, 0, 0, 200, 2000, SWP_NOMOVE | SWP_NOZORDER);
        banner->Layout(false);
        EXPECT_LE(banner->scrollRange, 0);
        EXPECT_EQ(banner->scrollPosition, 0);
        EXPECT_FALSE(IsWindowVisible(bar));
    });
}

TEST_F(DeckShells, TreeShellPagesHeadingsAndMarks)
{
    SetSelectedShell(2);
    RunManager([] {
        HWND tree = Main().treeShell->tree->section.tree;
        ASSERT_NE(tree, nullptr);
        // In the tree shell the headings are items of one tree: "Basic" is the root and "Advanced"
        // its sibling, with the pages as their children. The banner has a separate tree for each
        // heading.
        HTREEITEM basic = Root(tree), advanced = Next(tree, TVGN_NEXT, basic);
        EXPECT_EQ(ItemText(tree, basic), "Basic");
        EXPECT_EQ(ItemText(tree, advanced), "Advanced");
        // The first child of "Advanced" is OtherPage2, so one step further gives OtherPage3.
        HTREEITEM page3 = Next(tree, TVGN_NEXT, Next(tree, TVGN_CHILD, advanced));
        EXPECT_EQ(ItemText(tree, page3), "OtherPage3");
        // The tree has just been filled and this item was not selected, so a plain Select is
        // enough to bring the selection change.
        Select(tree, page3);
        EXPECT_EQ(Main().manager->currentUtility, Page("OtherPage3"));
        // A heading keeps the page.
        Select(tree, basic);
        EXPECT_EQ(Main().manager->currentUtility, Page("OtherPage3"));
        HWND main = GetAppContext()->paths->mainWindow;
        SendMessageA(main, QX_MSG_PAGE_CHANGED, reinterpret_cast<WPARAM>(Page("OtherPage3")->GetWindow()), 0);
        EXPECT_EQ(ItemText(tree, page3), "OtherPage3*");
        // The view command switches to the banner and remembers it; the
        // radio mark follows at the next refresh.
        QxUtilityManager *m = Main().manager;
        // The marks agree with the stored value 2 that the manager was started with.
        EXPECT_TRUE(m->treeViewCommand->stateFlags & QX_STATE_RADIO);
        EXPECT_FALSE(m->groupViewCommand->stateFlags & QX_STATE_RADIO);
        m->groupViewCommand->Apply();
        EXPECT_EQ(m->activeShell, static_cast<IUtilityShell *>(Main().bannerShell));
        EXPECT_FALSE(IsWindowVisible(Main().treeShell->tree->window));
        // Switching the shell does not move the radio mark by itself; the refresh does, so both
        // marks are read after it.
        m->RefreshShells();
        EXPECT_FALSE(m->treeViewCommand->stateFlags & QX_STATE_RADIO);
        EXPECT_TRUE(m->groupViewCommand->stateFlags & QX_STATE_RADIO);
    });
    // Read after the manager has ended, which shows that the switch outlives the run: the 2 stored
    // at the start is now 1.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_READ, &key, false), 0);
    EXPECT_EQ(RegReadDword(key, "SelectedShell", 0), 1u);
    RegCloseKey(key);
}

// The banner background's colour at a bitmap row (as its picture was made).
uint32_t BannerBackground(double row)
{
    // A straight blend over rows 0 to 73, with 0.5 added so that the cut to int rounds to nearest.
    // Row 0 gives the first value of each pair and row 73 the second, so the colour runs from
    // 0xE8ECF2 to 0xB8C4D4.
    auto mix = [row](int a, int b) { return int(a + (b - a) * row / 73 + 0.5); };
    return uint32_t(mix(0xE8, 0xB8) << 16 | mix(0xEC, 0xC4) << 8 | mix(0xF2, 0xD4));
}

// The three colour bytes are compared one by one, as a small difference in a high byte would be a
// large one in the whole number. The top byte is not looked at.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// The main window as the banner shell shows it: the command buttons side by
// side, none over another, and the shown page inside the page area with
// every control of it inside the page.
TEST_F(DeckShells, BannerLayoutKeepsButtonsApartAndThePageInsideItsArea)
{
    // Replaces the file written in SetUp, which has no entry for the skin page. It must be written
    // before the manager starts and reads it.
    toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.dir",
                                  "[Basic]\n\tTestPage\n[Appearance]\n\tSkin Manager\n*DisplayUnit:*\n");
    RunManager([] {
        HWND main = GetAppContext()->paths->mainWindow;
        ASSERT_EQ(Main().manager->activeShell, static_cast<IUtilityShell *>(Main().bannerShell));
        RECT window = {};
        GetWindowRect(main, &window);
        std::vector<RECT> buttons;
        for (int id : {1036, 1001, 1002, 1003, 1004}) {
            HWND button = GetDlgItem(main, id);
            // The style bit is tested and not IsWindowVisible, which would also be false when a
            // parent window is hidden.
            ASSERT_TRUE(button && (GetWindowLongA(button, GWL_STYLE) & WS_VISIBLE)) << id;
            RECT r = {};
            GetWindowRect(button, &r);
            EXPECT_TRUE(r.left >= window.left && r.right <= window.right && r.top >= window.top &&
                        r.bottom <= window.bottom)
                << id << " inside the window";
            for (const RECT &other : buttons) {
                // Two rectangles are apart if one ends before the other begins in either
                // direction. Right and bottom edges lie just outside a rectangle, so buttons that
                // merely touch count as apart.
                const bool apart = r.right <= other.left || other.right <= r.left || r.bottom <= other.top ||
                                   other.bottom <= r.top;
                EXPECT_TRUE(apart) << id << " (" << r.left << ".." << r.right << ") overlaps a button before it ("
                                   << other.left << ".." << other.right << ")";
            }
            // Added after the comparison, so a button is never compared with itself and each pair
            // is checked once.
            buttons.push_back(r);
        }
        // Nothing of the template's own columns hangs out under the page area.
        EXPECT_FALSE(GetWindowLongA(GetDlgItem(main, 1057), GWL_STYLE) & WS_VISIBLE);
        // A plug-in's page and the manager's own skin page, each shown.
        for (IUtility *shown : {Page("TestPage"), static_cast<IUtility *>(Main().skinPage)}) {
            ASSERT_NE(shown, nullptr);
            Main().manager->ShowUtility(1, 1, shown);
            // The skin page keeps its window in its own page member, so it is read from there; the
            // plug-in's page gives its window through GetWindow.
            HWND page = shown == Main().skinPage ? Main().skinPage->page : shown->GetWindow();
            ASSERT_NE(page, nullptr);
            RECT area = {};
            GetWindowRect(page, &area);
            int controls = 0;
            // Walks the direct children in their window order. Hidden ones are passed over, since
            // they may lie outside the page without being seen.
            for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                if (!(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE))
                    continue;
                controls++;
                RECT r = {};
                GetWindowRect(child, &r);
                EXPECT_TRUE(r.left >= area.left && r.right <= area.right && r.top >= area.top &&
                            r.bottom <= area.bottom)
                    << GetDlgCtrlID(child) << " (" << r.left << ", " << r.top << ", " << r.right << ", "
                    << r.bottom << ") inside the page (" << area.left << ", " << area.top << ", " << area.right
                    << ", " << area.bottom << ")";
            }
            if (shown == Main().skinPage) {
                // Fixes the number of visible controls as well, because the bounds check above
                // would pass on a page that shows nothing.
                EXPECT_EQ(controls, 2) << "the skin list and its preview";
            }
        }
    });
}

TEST_F(DeckShells, TreeRowsShowTheBannerBackground)
{
    RunManager([] {
        QxBannerControl *banner = Main().bannerShell->banner;
        QxBannerSection *advanced = banner->sections[1];
        HWND main = GetAppContext()->paths->mainWindow;
        // Erases and repaints the window and its children before returning. The loop is then run
        // until idle so that painting still waiting is in the picture too, and the capture comes
        // last.
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        simdesktop::PumpUntilIdle();
        const simdesktop::Image screen = simdesktop::Capture();
        RECT ref = {}, tree = {};
        GetWindowRect(banner->window, &ref);
        GetWindowRect(advanced->tree, &tree);
        // The right end of the second row holds no text: the background
        // under the tree, never the rows' key colour; the banner beside the
        // section shows the same background.
        const int x = tree.right - 3, y = tree.top + 20 + 10;
        // Converts the height in the banner to a row of the 74-row picture, which is stretched to
        // the banner. In a banner 370 high, a point 185 below its top falls on row 37.
        const double row = double(y - ref.top) * 74 / (ref.bottom - ref.top);
        // The same height is sampled inside the tree and at the banner's left edge beside it. Both
        // must give the same background row, so a tree drawing the picture from its own top would
        // be noticed.
        for (int at : {x, int(ref.left) + 3}) {
            const uint32_t seen = screen.At(at, y);
            EXPECT_NE(seen, 0xDADADAu) << at;
            // Up to 3 per colour byte is allowed for the rounding in stretching the picture.
            EXPECT_TRUE(Near(seen, BannerBackground(row), 3)) << at << ": " << std::hex << seen << " against "
                                                              << BannerBackground(row);
        }
        EXPECT_GE(BannerTreeCacheCount(), 1);
    });
}

TEST_F(DeckShells, CaptionChangeGrowsTheWindow)
{
    RunManager([] {
        HWND main = GetAppContext()->paths->mainWindow;
        // A taller caption grows the window and moves the second text style.
        RECT was = {}, now = {};
        // The old size and the old text position are taken before the metric changes, as both
        // checks compare against them.
        GetWindowRect(main, &was);
        const int style = GetAppContext()->skin->secondStyle.rect.y;
        // The new caption height alone changes nothing on the screen; the main window adapts when
        // it handles the message sent next.
        simdesktop::SetSystemMetric(SM_CYCAPTION, GetSystemMetrics(SM_CYCAPTION) + 6);
        SendMessageA(main, 0x001A, 0, 0);
        GetWindowRect(main, &now);
        EXPECT_EQ(now.bottom - now.top, was.bottom - was.top + 6);
        EXPECT_EQ(GetAppContext()->skin->secondStyle.rect.y, style + 6);
    });
}

TEST_F(DeckShells, TrayClickBringsAPagesDialogForward)
{
    HWND about = nullptr;
    bool menuShown = false;
    std::vector<simdesktop::Flash> flashes;
    // The last call opens the About dialog and does not return until it closes, so the three steps
    // are queued before it. They run in turn inside that call: the tray click, then the look at
    // the menu and the flashes, then the click that closes the dialog.
    RunManager([&] {
        HWND main = GetAppContext()->paths->mainWindow;
        // While the About dialog is open over the main window, a right click
        // brings it forward with its caption flashing, and the menu shows.
        simdesktop::AddStep([&, main] {
            about = GetActiveWindow();
            ASSERT_TRUE(simdesktop::ClickTrayIcon(main, 108, WM_RBUTTONDOWN));
        });
        // The click in the first step opens the menu, so it can be seen only in a later step. It
        // is dismissed here because the dialog could not be closed normally while the menu is up.
        simdesktop::AddStep([&] {
            menuShown = simdesktop::MenuWindow() != nullptr;
            flashes = simdesktop::Flashes();
            simdesktop::DismissMenu();
        });
        simdesktop::AddStep([&] { simdesktop::ClickWindow(GetDlgItem(about, 1)); });
        SendMessageA(main, WM_SYSCOMMAND, 1, 0); // the system menu's About
    });
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(menuShown);
    // Guards the index below, and also shows that one click causes one flash call.
    ASSERT_EQ(flashes.size(), 1u);
    EXPECT_EQ(flashes[0].window, about);
    EXPECT_EQ(flashes[0].flags, unsigned(FLASHW_CAPTION));
    EXPECT_EQ(flashes[0].count, 3u) << "the system's count cannot be read here";
}

TEST_F(DeckShells, MainWindowMessages)
{
    RunManager([] {
        HWND main = GetAppContext()->paths->mainWindow;
        QxUtilityManager *m = Main().manager;
        // 2258 for the display already chosen rebuilds nothing unless forced.
        char chosen[260] = {};
        m->displayUnits->GetCurrentDisplay(chosen, sizeof chosen);
        // Skips the fixed prefix of the device name and reads the rest: "\\.\DISPLAY1" gives 1.
        const int number = std::atoi(chosen + std::strlen("\\\\.\\DISPLAY"));
        // A refresh builds the commands anew, so the pointer shows whether one took place. The old
        // pointer is compared by address and never followed.
        IUtility *view = m->treeViewCommand;
        SendMessageA(main, QX_MSG_SELECT_DISPLAY, 0, number);
        EXPECT_EQ(m->treeViewCommand, view);
        // The nonzero WPARAM forces the rebuild although the display number is the same.
        SendMessageA(main, QX_MSG_SELECT_DISPLAY, 1, number);
        EXPECT_NE(m->treeViewCommand, view) << "refreshed";
        // The controls' tooltips from the tip file; a control without a key
        // gets an empty text.
        const auto &tools = Main().toolTip->tools;
        // "(none)" for a control that was never registered keeps that case apart from a registered
        // control with an empty text, which is what 1004 must have.
        auto tipOf = [&tools, main](int id) {
            auto at = tools.find(GetDlgItem(main, id));
            return at == tools.end() ? std::string("(none)") : at->second->text;
        };
        EXPECT_EQ(tipOf(1001), "Apply every page");
        // The list and its label share the one key IDC_DISPLAY_LIST.
        EXPECT_EQ(tipOf(1013), "Pick a monitor");
        EXPECT_EQ(tipOf(1014), "Pick a monitor");
        EXPECT_EQ(tipOf(1004), "");
        // 2259 answers whether the manager applies.
        EXPECT_EQ(SendMessageA(main, QX_MSG_IS_APPLYING, 0, 0), 0);
        // The fixed size: a resize is refused.
        RECT before = {}, after = {};
        GetWindowRect(main, &before);
        SetWindowPos(main, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
        GetWindowRect(main, &after);
        EXPECT_EQ(after.right - after.left, before.right - before.left) << before.left << " " << before.right;
        EXPECT_EQ(before.right - before.left, GetAppContext()->skin->mainWidth);
        // The title bar's close hides the window.
        SendMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        SendMessageA(main, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindowVisible(main));
        EXPECT_TRUE(IsWindow(main));
    });
}

TEST_F(DeckShells, OtherCloseExitsWithoutAsking)
{
    // A WM_CLOSE not from the title bar ends the manager without a
    // question, even with unapplied changes.
    plug_->changed = 1;
    bool asked = false, ended = false;
    // The close ends the manager from within the step, so the test queues its own step and calls
    // QxDeckMain directly.
    simdesktop::AddStep([&] {
        // The page is shown before the close so that it exists and can report its changes;
        // otherwise there would be nothing to ask about.
        Main().manager->ShowUtility(1, 1, Page("TestPage"));
        // Queued before WM_CLOSE is sent. If a question did open, its message loop would run this
        // step, which answers it so that the test fails instead of hanging.
        simdesktop::AddStep([&] {
            // Reached only when a box holds the loop: Cancel it and note it.
            if (HWND box = GetActiveWindow(); box && box != GetAppContext()->paths->mainWindow) {
                asked = true;
                if (HWND cancel = GetDlgItem(box, IDCANCEL))
                    simdesktop::ClickWindow(cancel);
                // Then end it without a question, so the run finishes.
                simdesktop::AddStep([] {
                    if (QxExit *exit = Main().exit) {
                        exit->SetModes(0, 0);
                        exit->Apply();
                    }
                });
            }
        });
        SendMessageA(GetAppContext()->paths->mainWindow, WM_CLOSE, 0, 0);
        // Reached after the close was handled in full. A null main window in the paths is the sign
        // that the manager ended.
        ended = GetAppContext()->paths->mainWindow == nullptr;
    });
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    simdesktop::PumpUntilIdle(); // the watch step, with no box left to find
    EXPECT_FALSE(asked);
    EXPECT_TRUE(ended);
    EXPECT_EQ(plug_->applies + plug_->reverts, 0);
    plug_->changed = 0;
}

TEST_F(DeckShells, StereoRefreshOnlyForTheStereoPage)
{
    // 2260 refreshes the "ConfigStereo" utility of the active shell's
    // catalogue; without one it does nothing.
    for (int stereo : {-1, 2}) {
        plug_->stereoPage = stereo;
        plug_->refreshes = 0;
        // The file lists "ConfigStereo" in both rounds; only the plug-in's stereoPage decides
        // whether such a utility exists.
        toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.dir", "[Basic]\n\tTestPage\n\tConfigStereo\n");
        ResetStartupState();
        int refreshes = -1;
        RunManager([this, &refreshes] {
            // Refreshes made while the manager starts count too, so the difference across the
            // message is taken. The initial -1 outside shows up if the callback does not run.
            const int before = plug_->refreshes;
            SendMessageA(GetAppContext()->paths->mainWindow, QX_MSG_REFRESH_STEREO, 0, 0);
            refreshes = plug_->refreshes - before;
        });
        EXPECT_EQ(refreshes, stereo < 0 ? 0 : 1) << stereo;
    }
}

TEST_F(DeckShells, TitleBarCloseAsksWithChangesAndCancelKeeps)
{
    plug_->changed = 1;
    RunManager([this] {
        HWND main = GetAppContext()->paths->mainWindow;
        // The answer is queued before the close is sent, since the question holds that call until
        // a button is pressed.
        PressInBox(IDCANCEL);
        Main().manager->ShowUtility(1, 1, Page("TestPage"));
        SendMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        SendMessageA(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindowVisible(main)) << "Cancel keeps it";
        EXPECT_EQ(plug_->applies + plug_->reverts, 0);
        // No: the changes are undone and the window hides.
        PressInBox(IDNO);
        SendMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        SendMessageA(main, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindowVisible(main));
        EXPECT_GE(plug_->reverts, 1);
        EXPECT_EQ(plug_->applies, 0);
        plug_->changed = 0;
    });
}

TEST_F(DeckShells, SessionChangeWithoutTheDriverEndsAtOnce)
{
    bool gone = false;
    simdesktop::AddStep([&gone] {
        HWND main = GetAppContext()->paths->mainWindow;
        // With the driver answering, a session change does nothing.
        SendMessageA(main, 0x02B1, 1, 0);
        ASSERT_TRUE(IsWindow(main));
        // The answer 0 to the support query makes the driver look gone. It comes after the first
        // message, so the same message is tried with and without a driver.
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_UTILITY, 0);
        const DWORD start = GetTickCount();
        SendMessageA(main, 0x02B1, 2, 0);
        // The tick count must be exactly the same, so no waiting took place inside the call. The
        // display-change path, by contrast, takes 2000 ticks.
        gone = !IsWindow(main) && GetTickCount() == start;
    });
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    // Removed after the manager has ended, so that the driver looks absent for the whole of the
    // exit and answers again afterwards.
    simd3dkmt::RemoveUtilityAnswers();
    EXPECT_TRUE(gone) << "carried out at once, no delayed close";
}

TEST_F(DeckShells, EightBitCrossingReloadsBackgroundsOnlyWhileShown)
{
    RunManager([] {
        HWND main = GetAppContext()->paths->mainWindow;
        QxBannerControl *banner = Main().bannerShell->banner;
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
        // Works on a copy, so mode keeps the original depth for the way back. The fields named are
        // the size and the depth, so the other settings of the mode are not part of the change.
        auto setBits = [&mode](DWORD bits) {
            DEVMODEA m = mode;
            m.dmBitsPerPel = bits;
            m.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
            return ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &m, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
        };
        // Hidden: the change to 8 bits only records the depth.
        ShowWindow(main, SW_HIDE);
        HBITMAP before = banner->background;
        ASSERT_TRUE(setBits(8));
        // Lets the messages caused by the mode change reach the window before anything is
        // compared.
        simdesktop::PumpUntilIdle();
        // Makes sure the window really is at 8 bits. Otherwise an unchanged background would prove
        // nothing.
        ASSERT_EQ(GetWindowColorDepth(main), 8);
        EXPECT_EQ(banner->background, before);
        EXPECT_EQ(Main().colourDepth, 8);
        // Shown: back to true colour reloads the backgrounds.
        ShowWindow(main, SW_SHOW);
        ASSERT_TRUE(setBits(mode.dmBitsPerPel));
        simdesktop::PumpUntilIdle();
        // The handle is compared with the one from before both changes; a different one means the
        // picture was loaded again.
        EXPECT_NE(banner->background, before);
        EXPECT_EQ(Main().colourDepth, int(mode.dmBitsPerPel));
    });
}

TEST_F(DeckShells, DriverLossHidesAndClosesTwoSecondsLater)
{
    DWORD closedAfter = 0;
    bool hidden = false;
    simdesktop::AddStep([&] {
        HWND main = GetAppContext()->paths->mainWindow;
        // The driver stops answering: a device change marks the exit, the
        // display change carries it out.
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_UTILITY, 0);
        // The driver must have stopped answering before this message, as that is what it finds
        // out. It sets the mark only, and the display change below acts on it.
        SendMessageA(main, 0x0219, 0, 0);
        const DWORD start = GetTickCount();
        SendMessageA(main, WM_DISPLAYCHANGE, 32, 0);
        hidden = !IsWindowVisible(main);
        // The wait happens inside the SendMessage above, so the ticks passed when it returns are
        // the delay before the close: 2000, or two seconds.
        closedAfter = GetTickCount() - start;
    });
    EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    simd3dkmt::RemoveUtilityAnswers();
    EXPECT_TRUE(hidden);
    EXPECT_EQ(closedAfter, 2000u);
    // The main window is cleared from the paths on this way out too, as after a WM_CLOSE.
    EXPECT_EQ(GetAppContext()->paths->mainWindow, nullptr);
}

} // namespace
