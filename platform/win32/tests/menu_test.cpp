// The menu stand-in: items by position and command, the 48-byte item
// record, submenus and their destruction, the system menu, enabling and
// checking, and TrackPopupMenu with owner-drawn items ended by a step.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

std::vector<UINT> g_menuMessages;
std::vector<UINT> g_drawnStates;
std::vector<WPARAM> g_commands;

LRESULT CALLBACK MenuOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITMENUPOPUP:
        g_menuMessages.push_back(message);
        return 0;
    case WM_MEASUREITEM: {
        auto *m = reinterpret_cast<MEASUREITEMSTRUCT *>(lParam);
        g_menuMessages.push_back(message);
        m->itemWidth = 100;
        m->itemHeight = static_cast<UINT>(m->itemData);
        return TRUE;
    }
    case WM_DRAWITEM: {
        auto *d = reinterpret_cast<DRAWITEMSTRUCT *>(lParam);
        g_menuMessages.push_back(message);
        g_drawnStates.push_back(d->itemState);
        HBRUSH brush = CreateSolidBrush((d->itemState & ODS_SELECTED) ? RGB(200, 0, 0) : RGB(0, 0, 200));
        FillRect(d->hDC, &d->rcItem, brush);
        DeleteObject(brush);
        return TRUE;
    }
    case WM_COMMAND:
        g_commands.push_back(wParam);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

class Win32Menus : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdesktop::Reset();
        g_menuMessages.clear();
        g_drawnStates.clear();
        g_commands.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = MenuOwnerProc;
        wc.lpszClassName = "MenuOwner";
        RegisterClassA(&wc);
        owner_ = CreateWindowExA(0, "MenuOwner", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(owner_);
        simdesktop::Reset();
    }
    HWND owner_ = nullptr;
};

TEST_F(Win32Menus, ItemsSubmenusAndTheirRecords)
{
    HMENU bar = CreateMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuA(sub, MF_STRING, 11, "&Open"));
    ASSERT_TRUE(AppendMenuA(sub, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(sub, MF_STRING | MF_GRAYED, 12, "Close"));
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&File"));
    ASSERT_TRUE(InsertMenuA(bar, 0, MF_BYPOSITION | MF_STRING, 5, "First"));
    EXPECT_FALSE(AppendMenuA(bar, MF_POPUP, 0x1234, "bad")); // not a menu
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    EXPECT_EQ(GetMenuItemID(bar, 0), 5u);
    EXPECT_EQ(GetMenuItemID(bar, 1), 0xFFFFFFFFu);
    EXPECT_EQ(GetSubMenu(bar, 1), sub);
    EXPECT_EQ(GetMenuItemCount(reinterpret_cast<HMENU>(0x99)), -1);

    // The record: by command through the submenu, text cut to the buffer.
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_SUBMENU;
    char text[4] = {};
    info.dwTypeData = text;
    info.cch = sizeof text;
    ASSERT_TRUE(GetMenuItemInfoA(bar, 12, FALSE, &info));
    EXPECT_EQ(std::string(text), "Clo");
    EXPECT_EQ(info.cch, 3u);
    EXPECT_EQ(info.fState & MFS_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(info.wID, 12u);
    info.cbSize = 40; // not a record size
    EXPECT_FALSE(GetMenuItemInfoA(bar, 12, FALSE, &info));

    // Owner-drawn with item data, then back.
    MENUITEMINFOA set{};
    set.cbSize = sizeof set;
    set.fMask = MIIM_TYPE | MIIM_DATA;
    set.fType = MFT_OWNERDRAW;
    set.dwItemData = 0xABCD;
    ASSERT_TRUE(SetMenuItemInfoA(sub, 0, TRUE, &set));
    MENUITEMINFOA got{};
    got.cbSize = sizeof got;
    got.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_ID;
    ASSERT_TRUE(GetMenuItemInfoA(sub, 11, FALSE, &got));
    EXPECT_EQ(got.fType, static_cast<UINT>(MFT_OWNERDRAW));
    EXPECT_EQ(got.dwItemData, 0xABCDu);

    // Enabling and checking answer the previous state.
    EXPECT_EQ(EnableMenuItem(bar, 12, MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(bar, 12, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(bar, 77, MF_GRAYED), -1);
    EXPECT_EQ(CheckMenuItem(bar, 5, MF_CHECKED), 0u);
    EXPECT_EQ(CheckMenuItem(bar, 5, 0), static_cast<DWORD>(MF_CHECKED));

    // RemoveMenu keeps the submenu, DeleteMenu destroys it, DestroyMenu the tree.
    HMENU other = CreatePopupMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(other), "Other");
    EXPECT_EQ(simdesktop::MenuCount(), 3u);
    EXPECT_TRUE(RemoveMenu(bar, 2, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(other));
    EXPECT_TRUE(DestroyMenu(other));
    EXPECT_TRUE(DeleteMenu(bar, 11, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(sub), 2);
    EXPECT_TRUE(DeleteMenu(bar, 1, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(sub));
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_EQ(simdesktop::MenuCount(), 0u);

    // The system menu: made once per window, Close last.
    HMENU system = GetSystemMenu(owner_, FALSE);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GetSystemMenu(owner_, FALSE), system);
    EXPECT_EQ(GetMenuItemID(system, GetMenuItemCount(system) - 1), static_cast<UINT>(SC_CLOSE));
    EXPECT_EQ(GetSystemMenu(owner_, TRUE), nullptr);
    EXPECT_FALSE(IsMenu(system));
}

TEST_F(Win32Menus, TrackPopupMenuEndsByAStep)
{
    HMENU popup = CreatePopupMenu();
    AppendMenuA(popup, MF_OWNERDRAW, 21, reinterpret_cast<LPCSTR>(20)); // item data: its height
    AppendMenuA(popup, MF_OWNERDRAW, 22, reinterpret_cast<LPCSTR>(30));
    AppendMenuA(popup, MF_STRING | MF_GRAYED, 23, "Off");
    struct Case {
        UINT flags;
        std::function<void()> step;
        BOOL result;
        size_t commands;
    };
    const Case cases[] = {
        {TPM_RETURNCMD, [] { EXPECT_TRUE(simdesktop::ChooseMenuItem(22)); }, 22, 0},
        {0, [] { EXPECT_TRUE(simdesktop::ChooseMenuItem(21)); }, TRUE, 1},
        {TPM_RETURNCMD | TPM_NONOTIFY, [] { EXPECT_TRUE(simdesktop::DismissMenu()); }, 0, 0},
        {TPM_RETURNCMD,
         [] {
             EXPECT_FALSE(simdesktop::ChooseMenuItem(23)); // greyed
             EXPECT_FALSE(simdesktop::ChooseMenuItem(99));
             simdesktop::DismissMenu();
         },
         0, 0},
    };
    for (const Case &c : cases) {
        g_menuMessages.clear();
        g_commands.clear();
        simdesktop::AddStep(c.step);
        EXPECT_EQ(TrackPopupMenu(popup, c.flags | TPM_RIGHTALIGN, 300, 200, 0, owner_, nullptr), c.result);
        simdesktop::PumpUntilIdle();
        EXPECT_EQ(g_commands.size(), c.commands);
        const bool notified = !g_menuMessages.empty() && g_menuMessages[0] == WM_INITMENUPOPUP;
        EXPECT_EQ(notified, !(c.flags & TPM_NONOTIFY));
        EXPECT_EQ(simdesktop::MenuWindow(), nullptr);
    }
    EXPECT_EQ(g_commands.size(), 0u);

    // Drawn on the screen at its place (right-aligned at x 300); hovering
    // the second item draws it selected.
    uint32_t before = 0, after = 0;
    RECT placed{};
    simdesktop::AddStep([&] {
        HWND window = simdesktop::MenuWindow();
        ASSERT_NE(window, nullptr);
        GetWindowRect(window, &placed);
        before = simdesktop::Capture().At(placed.left + 50, placed.top + 2 + 20 + 10);
        g_drawnStates.clear();
        EXPECT_TRUE(simdesktop::HoverMenuItem(1));
        after = simdesktop::Capture().At(placed.left + 50, placed.top + 2 + 20 + 10);
        simdesktop::ChooseMenuItem(21);
    });
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTALIGN, 300, 200, 0, owner_, nullptr), 21);
    EXPECT_EQ(placed.right, 300);
    EXPECT_EQ(placed.top, 200);
    EXPECT_EQ(before, 0x0000C8u); // blue: 0x00RRGGBB
    EXPECT_EQ(after, 0xC80000u);
    // The hovered item was drawn again with the selected state.
    ASSERT_EQ(g_drawnStates.size(), 2u);
    EXPECT_EQ(g_drawnStates[0] & ODS_SELECTED, 0u);
    EXPECT_EQ(g_drawnStates[1] & ODS_SELECTED, static_cast<UINT>(ODS_SELECTED));
    DestroyMenu(popup);
}

TEST(Win32CharTypes, CodePages1252And932)
{
    simwin32::Reset();
    const struct {
        LCID locale;
        std::string text;
        std::vector<WORD> types; // without C1_DEFINED
    } cases[] = {
        {0x409, "aZ5 .\t", {C1_ALPHA | C1_LOWER | C1_XDIGIT, C1_ALPHA | C1_UPPER, C1_DIGIT | C1_XDIGIT,
                            C1_SPACE | C1_BLANK, C1_PUNCT, C1_SPACE | C1_BLANK | C1_CNTRL}},
        {0x409, "\xC9\xE9\xD7\xA0", {C1_ALPHA | C1_UPPER, C1_ALPHA | C1_LOWER, C1_PUNCT, C1_SPACE | C1_BLANK}},
        // An ideograph, a full-width digit, a full-width comma, the
        // full-width blank, a half-width katakana.
        {0x411, "\x88\x9F\x82\x54\x81\x43\x81\x40\xB1",
         {C1_ALPHA, C1_ALPHA, C1_DIGIT, C1_DIGIT, C1_PUNCT, C1_PUNCT, C1_SPACE | C1_BLANK, C1_SPACE | C1_BLANK,
          C1_ALPHA}},
    };
    for (const auto &c : cases) {
        std::vector<WORD> types(c.text.size(), 0xFFFF);
        ASSERT_TRUE(GetStringTypeExA(c.locale, CT_CTYPE1, c.text.data(), static_cast<int>(c.text.size()),
                                     types.data()));
        for (size_t i = 0; i < types.size(); ++i)
            EXPECT_EQ(types[i] & ~C1_DEFINED, c.types[i]) << c.locale << " byte " << i;
    }
    WORD one = 0;
    EXPECT_FALSE(GetStringTypeExA(0x409, 2, "a", 1, &one)); // CT_CTYPE2 is not kept here
}

// Code page 932's conversions, against characters whose codes are known:
// the shared kana and kanji rows, the code page's own full-width forms, and
// the NEC and IBM extension rows.
TEST(Win32CharTypes, CodePage932ConvertsBothWays)
{
    simwin32::Reset();
    simwin32::SetCodePage(932);
    const struct {
        const char *bytes;
        char16_t unit;
    } rows[] = {
        {"\x82\xA0", u'\u3042'}, // hiragana a
        {"\x88\x9F", u'\u4E9C'}, // the first level-1 kanji
        {"\x81\x40", u'\u3000'}, // the full-width blank
        {"\x81\x5F", u'\uFF3C'}, // full-width reverse solidus
        {"\x81\x60", u'\uFF5E'}, // full-width tilde, as this code page has it
        {"\x87\x40", u'\u2460'}, // circled one (NEC row 13)
        {"\xFA\x40", u'\u2170'}, // small roman one (IBM extension)
        {"\xB1", u'\uFF71'},     // half-width katakana a
        {"A", u'A'},
    };
    for (const auto &r : rows) {
        WCHAR wide[4] = {};
        const int n = static_cast<int>(std::strlen(r.bytes));
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, r.bytes, n, wide, 4), 1) << r.bytes;
        EXPECT_EQ(wide[0], r.unit) << std::hex << unsigned(r.unit);
        char narrow[4] = {};
        ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 1, narrow, 4, nullptr, nullptr), n);
        EXPECT_EQ(std::string(narrow, size_t(n)), std::string(r.bytes)) << std::hex << unsigned(r.unit);
    }
    // The NEC-selected copy of an IBM character reads the same, and is
    // written back as the IBM code.
    WCHAR wide[2] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xEE\xEF", 2, wide, 2), 1);
    EXPECT_EQ(wide[0], u'\u2170');
    // An unassigned code, and a lead byte without its trail.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x85\x40", 2, wide, 2), 1);
    EXPECT_EQ(wide[0], u'\u30FB');
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\x82", 2, wide, 2), 2);
    EXPECT_EQ(wide[1], u'\u30FB');
    // A double-byte character is written whole or not at all; what neither
    // table has is '?'.
    const WCHAR text[] = {u'a', u'\u3042', 0};
    char out[4] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 2, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 2, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    const WCHAR foreign[] = {u'\u0416'}; // Cyrillic zhe is in 932, a Hebrew letter is not
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, foreign, 1, out, 4, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(out, 2), "\x84\x47");
    const WCHAR hebrew[] = {u'\u05D0'};
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, hebrew, 1, out, 4, nullptr, nullptr), 1);
    EXPECT_EQ(out[0], '?');
    simwin32::SetCodePage(1252);
}

} // namespace
