// Owner-drawn menus: the banner's slices, measuring (separators, icon and
// check columns), the gradient images only above 8 bits per pixel, foreign
// item data refused, and a skinned popup shown by TrackPopupMenu with its
// banner on the screen, chosen by a step.
#include <vector>

#include "gdiplus_flat.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "skin_menu.h"
#include "winuser.h"

namespace
{

// Hands measuring and drawing to the toolkit. A zero result means the item was not taken, and the
// message then goes on to DefWindowProcA like any other.
LRESULT CALLBACK MenuOwner(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MEASUREITEM &&
        SkinMenuMeasureItem(window, static_cast<UINT>(wParam), reinterpret_cast<MEASUREITEMSTRUCT *>(lParam)))
        return TRUE;
    if (message == WM_DRAWITEM &&
        SkinMenuDrawItem(window, static_cast<UINT>(wParam), reinterpret_cast<DRAWITEMSTRUCT *>(lParam)))
        return TRUE;
    return DefWindowProcA(window, message, wParam, lParam);
}

class ToolkitMenus : public ::testing::Test
{
  protected:
    // Later steps build on earlier ones: the simulators are cleared before GDI+ starts, the class
    // exists before the window, and the window before the menu context that is created for it.
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        module_ = GetModuleHandleA(nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = MenuOwner;
        wc.lpszClassName = "SkinMenuOwner";
        wc.hInstance = module_;
        RegisterClassA(&wc);
        owner_ = CreateWindowExA(0, "SkinMenuOwner", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                 module_, nullptr);
        context_ = SkinMenuCreate(owner_);
        ASSERT_NE(context_, nullptr);
    }
    // Undoes SetUp from the end: the context goes while its window and GDI+ are still there, and
    // the class after its last window.
    void TearDown() override
    {
        SkinMenuDestroy(context_);
        DestroyWindow(owner_);
        UnregisterClassA("SkinMenuOwner", module_);
        simdesktop::Reset();
        GdiplusShutdown(token_);
        simdesktop::ResetGdi();
        simwin32::Reset();
    }
    // A null text makes a separator with id 0, which uses up no number: "One", "Two", "Three"
    // become 101, 102 and 103. The caller destroys the menu.
    HMENU Popup(std::initializer_list<const char *> texts)
    {
        HMENU menu = CreatePopupMenu();
        UINT id = 100;
        for (const char *t : texts)
            AppendMenuA(menu, t ? MF_STRING : MF_SEPARATOR, t ? ++id : 0, t);
        return menu;
    }
    // Looks up by position, since separators share id 0. The owner-draw check shows that
    // SkinMenuAttach has converted the item, so its data can be read as a record.
    static SkinMenuItem *Record(HMENU menu, int position)
    {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_DATA | MIIM_FTYPE;
        EXPECT_TRUE(GetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, &info));
        EXPECT_TRUE(info.fType & MFT_OWNERDRAW);
        return reinterpret_cast<SkinMenuItem *>(info.dwItemData);
    }
    // Calls the measuring code directly with the structure a menu would send, so no popup has to
    // be shown.
    UINT Height(SkinMenuItem *item)
    {
        MEASUREITEMSTRUCT m{};
        m.CtlType = ODT_MENU;
        m.itemData = reinterpret_cast<ULONG_PTR>(item);
        EXPECT_EQ(SkinMenuMeasureItem(owner_, 0, &m), 1);
        return m.itemHeight;
    }
    // The presence bits name the two members filled in here; the rest stay zero.
    SkinMenuSettings Banner()
    {
        SkinMenuSettings s{};
        s.presence = QX_SKM_BANNER | QX_SKM_MODULE;
        s.module = module_;
        s.bannerId = 720; // 24 x 100, row y red y
        return s;
    }

    ULONG_PTR token_ = 0;
    HMODULE module_ = nullptr;
    HWND owner_ = nullptr;
    SkinMenuContext *context_ = nullptr;
};

TEST_F(ToolkitMenus, BannerSlicesFromTheBottomUp)
{
    const SkinMenuSettings s = Banner();
    ASSERT_EQ(SkinMenuApplySettings(context_, &s), 1);
    EXPECT_EQ(context_->bannerHeight, 100);
    EXPECT_EQ(context_->bannerWidth, 24);
    HMENU menu = Popup({"One", "Two", "Three"});
    EXPECT_EQ(SkinMenuAttach(context_, menu, true), 0);
    const UINT h = Height(Record(menu, 0));
    ASSERT_EQ(h, 20u); // max(16, text height) + 2 x 2
    for (int i = 0; i < 3; ++i) {
        // Three items of 20 make 60 rows against a banner of 100, so the slices start at 100 - 60
        // = 40 and go on at 60 and 80. The last ends on the banner's bottom row.
        const SkinMenuItem *item = Record(menu, i);
        EXPECT_EQ(item->banner, 1u);
        EXPECT_EQ(item->depth, 1);
        EXPECT_EQ(item->sliceTop, 40 + 20 * i) << i;
        EXPECT_EQ(item->sliceHeight, 20);
    }
    // Attaching again keeps the records.
    SkinMenuItem *first = Record(menu, 0);
    SkinMenuAttach(context_, menu, true);
    EXPECT_EQ(Record(menu, 0), first);
    // A menu bar: its top level at depth 0, a submenu at depth 2.
    HMENU bar = CreateMenu();
    // The submenu is never attached by itself. Record's owner-draw check on it passes because
    // attaching the bar reaches down into it.
    HMENU sub = Popup({"Inner"});
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "Top");
    SkinMenuAttach(context_, bar, false);
    EXPECT_EQ(Record(bar, 0)->depth, 0);
    EXPECT_EQ(Record(bar, 0)->type & 0x10, 0x10u);
    EXPECT_EQ(Record(sub, 0)->depth, 2);
    EXPECT_EQ(Record(sub, 0)->banner, 0u);
    // Destroying the bar destroys its submenu too, so sub must not be destroyed again.
    DestroyMenu(bar);
    DestroyMenu(menu);
}

TEST_F(ToolkitMenus, MeasuringAndTheTextColumn)
{
    SkinMenuSettings s{};
    s.presence = QX_SKM_ICONS;
    s.largeIcons = 1;
    s.iconsShown = 0;
    ASSERT_EQ(SkinMenuApplySettings(context_, &s), 1);
    HMENU menu = Popup({"", nullptr, "Item"});
    SkinMenuAttach(context_, menu, true);
    // A separator is half as high as the same item.
    EXPECT_EQ(Height(Record(menu, 1)), Height(Record(menu, 0)) / 2);
    // Large icons not shown: the text starts at margin 3 + 5 + the check column 15.
    HDC dc = CreateCompatibleDC(nullptr);
    // Made from the screen's DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with that would be monochrome too.
    HBITMAP bitmap = CreateCompatibleBitmap(simdesktop::ScreenDc(), 200, 40);
    SelectObject(dc, bitmap);
    // Recording has to be on before the item is drawn; it is turned off again at the end of the
    // test.
    simdesktop::RecordTextOut(true);
    DRAWITEMSTRUCT d{};
    d.CtlType = ODT_MENU;
    d.hDC = dc;
    d.rcItem = {0, 0, 200, 40};
    d.itemData = reinterpret_cast<ULONG_PTR>(Record(menu, 2));
    EXPECT_EQ(SkinMenuDrawItem(owner_, 0, &d), 1);
    const auto runs = simdesktop::TextOuts();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].text, "Item");
    EXPECT_EQ(runs[0].x, 3 + 5 + 15);
    // Foreign data: another owner's record, or any readable memory, is not drawn.
    static char foreign[sizeof(SkinMenuItem)] = {};
    d.itemData = reinterpret_cast<ULONG_PTR>(foreign);
    EXPECT_EQ(SkinMenuDrawItem(owner_, 0, &d), 0);
    d.itemData = reinterpret_cast<ULONG_PTR>(Record(menu, 2));
    // The record is a genuine one this time; the missing window alone makes the call return 0.
    EXPECT_EQ(SkinMenuDrawItem(nullptr, 0, &d), 0);
    MEASUREITEMSTRUCT m{};
    m.CtlType = ODT_MENU;
    m.itemData = reinterpret_cast<ULONG_PTR>(foreign);
    EXPECT_EQ(SkinMenuMeasureItem(owner_, 0, &m), 0);
    simdesktop::RecordTextOut(false);
    // The DC goes first, as a bitmap cannot be deleted while it is selected into one.
    DeleteDC(dc);
    DeleteObject(bitmap);
    DestroyMenu(menu);
}

TEST_F(ToolkitMenus, GradientImagesOnlyAboveEightBits)
{
    SkinMenuSettings s{};
    s.presence = QX_SKM_STYLE;
    s.style = QX_SKM_GRADIENT;
    SkinMenuApplySettings(context_, &s);
    HMENU menu = Popup({"Item", nullptr});
    SkinMenuAttach(context_, menu, true);
    // The 8-bit pass has to come first. The context lives through both passes, so images made at
    // 32 bits could still be set when the 8-bit check expects none.
    for (int bits : {8, 32}) {
        // A BITMAPINFO has room for one colour, while an 8-bit DIB section reads up to 256 entries
        // after the header.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[256];
        } info{};
        info.header.biSize = sizeof info.header;
        info.header.biWidth = 100;
        // A negative height puts the top row first in memory, so row y starts at pixels[y * 100].
        info.header.biHeight = -20;
        info.header.biPlanes = 1;
        info.header.biBitCount = static_cast<WORD>(bits);
        void *pixels = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &pixels,
                                       nullptr, 0);
        ASSERT_NE(dib, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, dib);
        DRAWITEMSTRUCT d{};
        d.CtlType = ODT_MENU;
        d.hDC = dc;
        d.rcItem = {0, 0, 100, 20};
        d.itemData = reinterpret_cast<ULONG_PTR>(Record(menu, 0));
        EXPECT_EQ(SkinMenuDrawItem(owner_, 0, &d), 1);
        EXPECT_EQ(context_->normalBackground != nullptr, bits > 8) << bits;
        EXPECT_EQ(context_->selectedBackground != nullptr, bits > 8) << bits;
        if (bits == 32) {
            // A separator lies on the normal background too: its left eighth
            // is the first colour, the blend 50 : 140 of highlight and menu.
            d.itemData = reinterpret_cast<ULONG_PTR>(Record(menu, 1));
            EXPECT_EQ(SkinMenuDrawItem(owner_, 0, &d), 1);
            const COLORREF h = GetSysColor(COLOR_HIGHLIGHT), m = GetSysColor(COLOR_MENU);
            uint32_t want = 0;
            // COLORREF keeps red in the low byte and the DIB pixel keeps blue there, so the
            // channel at shift moves to 16 - shift. The weights add up to 190: channels of 255 and
            // 0 blend to 255 x 50 / 190 = 67.
            for (int shift = 0; shift <= 16; shift += 8)
                want |= ((((h >> shift) & 0xFF) * 50 + ((m >> shift) & 0xFF) * 140) / 190) << (16 - shift);
            // Reads x = 2, y = 3, well inside the first eighth of the 100 pixels. The mask drops
            // the unused top byte.
            EXPECT_EQ(static_cast<const uint32_t *>(pixels)[3 * 100 + 2] & 0xFFFFFF, want);
        }
        DeleteDC(dc);
        DeleteObject(dib);
    }
    DestroyMenu(menu);
}

TEST_F(ToolkitMenus, SkinnedPopupChosenByAStep)
{
    const SkinMenuSettings s = Banner();
    SkinMenuApplySettings(context_, &s);
    HMENU menu = Popup({"One", "Two", "Three"});
    SkinMenuAttach(context_, menu, true);
    std::vector<uint32_t> bannerRows;
    // The step must be queued beforehand, because TrackPopupMenu does not return until the menu
    // closes. It runs while the popup is up, which is the moment the screen can be captured.
    simdesktop::AddStep([&] {
        HWND popup = simdesktop::MenuWindow();
        ASSERT_NE(popup, nullptr);
        RECT r{};
        GetWindowRect(popup, &r);
        const simdesktop::Image screen = simdesktop::Capture();
        // Each item shows its slice of the banner: row 3 of the items at
        // their tops + 3 (the popup's frame is 2 pixels).
        for (int i = 0; i < 3; ++i)
            bannerRows.push_back(screen.At(r.left + 2 + 5, r.top + 2 + 20 * i + 3));
        simdesktop::ChooseMenuItem(102);
    });
    // With TPM_RETURNCMD the call returns the chosen id instead of sending a command message; 102
    // is "Two".
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 50, 40, 0, owner_, nullptr), 102);
    // Shows that the step ran to its end, and keeps the loop below from reading past the vector.
    ASSERT_EQ(bannerRows.size(), 3u);
    // Red gives away the banner row: the slices start at 40, 60 and 80, so row 3 of each item must
    // show 43, 63 and 83. Green 40 and blue 160 are the same on every row.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bannerRows[static_cast<size_t>(i)], static_cast<uint32_t>((40 + 20 * i + 3) << 16 | 40 << 8 | 160))
            << i;
    DestroyMenu(menu);
}

} // namespace
