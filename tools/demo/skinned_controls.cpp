// The skinned-controls section: a dialog of drawn-look buttons taken over
// by SkinChildButton, driven by injected input into each look and composed
// into "skinned_buttons.png" (columns normal, hot, pressed, disabled; rows
// push, check, radio); a balloon tooltip after the hover delay
// ("balloon_tooltip.png"); and a skinned popup with a banner shown by
// TrackPopupMenu and chosen by a step ("skinned_menu.png").
#include "skinned_controls.h"

#include <cstdio>
#include <vector>

#include "gdiplus_flat.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "skin_button.h"
#include "skin_menu.h"
#include "tooltip.h"
#include "winuser.h"

namespace
{

SkinMenuContext *g_menus;

LRESULT CALLBACK DemoDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MEASUREITEM &&
        SkinMenuMeasureItem(window, static_cast<UINT>(wParam), reinterpret_cast<MEASUREITEMSTRUCT *>(lParam)))
        return TRUE;
    if (message == WM_DRAWITEM &&
        SkinMenuDrawItem(window, static_cast<UINT>(wParam), reinterpret_cast<DRAWITEMSTRUCT *>(lParam)))
        return TRUE;
    return DefWindowProcA(window, message, wParam, lParam);
}

POINT Centre(HWND w)
{
    RECT r{};
    GetWindowRect(w, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void Pump()
{
    simdesktop::PumpUntilIdle();
}

// One look of a button: its pixels after the input that gives it.
simdesktop::Image Look(HWND button, int look)
{
    const POINT c = Centre(button);
    if (look == 1 || look == 2) {
        simdesktop::MouseMove(c.x, c.y);
        Pump();
    }
    if (look == 2) {
        simdesktop::MouseDown(c.x, c.y);
        Pump();
    }
    if (look == 3)
        EnableWindow(button, FALSE);
    Pump();
    UpdateWindow(button);
    simdesktop::Image image = simdesktop::Capture(button);
    // Back to normal: leave, release outside, enable.
    simdesktop::MouseMove(5, 5);
    Pump();
    simdesktop::MouseUp(5, 5);
    Pump();
    EnableWindow(button, TRUE);
    Pump();
    return image;
}

} // namespace

void DemonstrateSkinnedControls()
{
    std::printf("skinned controls: push, check and radio buttons, a balloon tooltip, an owner-drawn popup\n");
    simdesktop::Reset();
    simdesktop::ResetGdi();
    simdesktop::SetScreenSize(640, 360);
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
    HMODULE module = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DemoDialogProc;
    wc.lpszClassName = "DemoSkinDialog";
    wc.hInstance = module;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    RegisterClassA(&wc);
    HWND dialog = CreateWindowExA(0, "DemoSkinDialog", "", WS_POPUP | WS_VISIBLE, 20, 20, 360, 200, nullptr,
                                  nullptr, module, nullptr);
    SetForegroundWindow(dialog);
    const struct {
        DWORD style;
        const char *text;
    } kinds[] = {{BS_PUSHBUTTON, "&Apply"}, {BS_AUTOCHECKBOX, "&Check"}, {BS_AUTORADIOBUTTON, "&Radio"}};
    SkinButtonSettings settings{};
    settings.values = QX_SKB_HOT_TRACKING | QX_SKB_FACE_COLOUR | QX_SKB_HOT_FACE_COLOUR | QX_SKB_VARIANT;
    settings.hotTracking = 1;
    settings.face = RGB(0xD8, 0xE4, 0xF0);
    settings.hotFace = RGB(0xF0, 0xF4, 0xB0);
    std::vector<HWND> buttons;
    for (int i = 0; i < 3; ++i) {
        HWND b = CreateWindowExA(0, "Button", kinds[i].text, WS_CHILD | WS_VISIBLE | kinds[i].style, 20, 20 + 50 * i,
                                 110, 34, dialog, reinterpret_cast<HMENU>(static_cast<uintptr_t>(100 + i)), module,
                                 nullptr);
        SkinChildButton(b, &settings);
        buttons.push_back(b);
    }
    SendMessageA(buttons[1], BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(buttons[2], BM_SETCHECK, BST_CHECKED, 0);
    Pump();

    // The looks, composed into one picture.
    const int cellW = 110, cellH = 34, pad = 6;
    simdesktop::Image grid;
    grid.width = 4 * (cellW + pad) + pad;
    grid.height = 3 * (cellH + pad) + pad;
    grid.pixels.assign(static_cast<size_t>(grid.width) * grid.height, 0xF0F0F0);
    static const char *lookNames[] = {"normal", "hot", "pressed", "disabled"};
    for (int row = 0; row < 3; ++row)
        for (int look = 0; look < 4; ++look) {
            const simdesktop::Image cell = Look(buttons[static_cast<size_t>(row)], look);
            SkinButtonView view{};
            GetSkinButtonView(buttons[static_cast<size_t>(row)], &view);
            for (int y = 0; y < cell.height && y < cellH; ++y)
                for (int x = 0; x < cell.width && x < cellW; ++x)
                    grid.pixels[static_cast<size_t>(pad + row * (cellH + pad) + y) * grid.width + pad +
                                look * (cellW + pad) + x] = cell.At(x, y);
            if (row == 0)
                std::printf("    look %-8s", lookNames[look]);
            if (row == 0 && look == 3)
                std::printf("\n");
        }
    const bool buttonsSaved = simdesktop::WritePng(grid, "skinned_buttons.png");
    std::printf("    push, check and radio in 4 looks each: skinned_buttons.png %s\n",
                buttonsSaved ? "saved" : "NOT saved");

    // A balloon tooltip over the push button after the hover delay.
    RegisterToolTipClass(module);
    auto *tip = new CQxToolTip;
    ToolTipStyle style;
    style.crBegin = RGB(0xFF, 0xFF, 0xF0);
    style.crMiddle = RGB(0xF0, 0xF4, 0xD0);
    style.crEnd = RGB(0xE0, 0xE8, 0xB0);
    style.crBorder = RGB(0x60, 0x60, 0x40);
    tip->Attach(dialog, &style);
    tip->SetToolText(100, "Applies the <b>new</b> settings");
    const POINT c = Centre(buttons[0]);
    simdesktop::MouseMove(c.x, c.y);
    Pump();
    simdesktop::Advance(2000 + 160);
    RECT tipRect{};
    GetWindowRect(tip->window, &tipRect);
    const bool tipSaved = simdesktop::WritePng(simdesktop::Capture(), "balloon_tooltip.png");
    std::printf("    balloon after 2 s + 160 ms of fade: state %d, alpha %d, at (%d, %d) %d x %d; "
                "balloon_tooltip.png %s\n",
                tip->state, tip->alpha, static_cast<int>(tipRect.left), static_cast<int>(tipRect.top),
                static_cast<int>(tipRect.right - tipRect.left), static_cast<int>(tipRect.bottom - tipRect.top),
                tipSaved ? "saved" : "NOT saved");
    simdesktop::MouseMove(5, 5);
    Pump();
    delete tip;

    // An owner-drawn popup with a banner, chosen by a step.
    g_menus = SkinMenuCreate(dialog);
    SkinMenuSettings menuSettings{};
    menuSettings.presence = QX_SKM_BANNER | QX_SKM_MODULE | QX_SKM_STYLE;
    menuSettings.module = module;
    menuSettings.bannerId = 721;
    menuSettings.style = QX_SKM_GRADIENT | QX_SKM_RAISED_FRAME;
    SkinMenuApplySettings(g_menus, &menuSettings);
    HMENU popup = CreatePopupMenu();
    AppendMenuA(popup, MF_STRING, 201, "&Open");
    AppendMenuA(popup, MF_STRING | MF_CHECKED, 202, "&Tooltips");
    AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(popup, MF_STRING | MF_GRAYED, 203, "&Disabled");
    AppendMenuA(popup, MF_STRING, 204, "E&xit");
    SkinMenuAttach(g_menus, popup, true);
    bool menuSaved = false;
    simdesktop::AddStep([&] {
        simdesktop::HoverMenuItem(1);
        menuSaved = simdesktop::WritePng(simdesktop::Capture(), "skinned_menu.png");
        simdesktop::ChooseMenuItem(204);
    });
    const BOOL chosen = TrackPopupMenu(popup, TPM_RETURNCMD, 400, 60, 0, dialog, nullptr);
    std::printf("    popup of 5 items under a %d x %d banner: chose %d; skinned_menu.png %s\n", g_menus->bannerWidth,
                g_menus->bannerHeight, chosen, menuSaved ? "saved" : "NOT saved");
    DestroyMenu(popup);
    SkinMenuDestroy(g_menus);
    g_menus = nullptr;

    DestroyWindow(dialog);
    UnregisterClassA("DemoSkinDialog", module);
    GdiplusShutdown(token);
    simdesktop::Reset();
    simdesktop::ResetGdi();
}
