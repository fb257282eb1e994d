// The desktop section: strings, a bitmap and an icon from the program's
// own resource section, drawn on a small screen with gradients, blits,
// stretching, alpha, regions and text, then saved as "desktop.png"; then
// the program's mode dialog, run modally and clicked through by steps (its
// combo box's list opened and an item chosen), with a timer rewriting one
// of its lines, the screen saved at each stage.
#include "desktop.h"
#include <cstdio>
#include <cstring>
#include <vector>
#include "desktop_ids.h"
#include "sim/desktop_sim.h"
#include "sim/png.h"
#include "windows.h"

namespace
{

constexpr int kScreenWidth = 320, kScreenHeight = 200;
constexpr int kModeDialog = 200, kModeList = 201, kKeepBox = 202, kCountdown = 203;
int g_ticks = 0;

INT_PTR CALLBACK ModeDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG: {
        for (const char *mode : {"1024 x 768", "800 x 600", "1280 x 1024"})
            SendDlgItemMessageA(dlg, kModeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode));
        SendDlgItemMessageA(dlg, kModeList, CB_SETCURSEL, 1, 0);
        g_ticks = 0;
        SetTimer(dlg, 1, 1000, nullptr);
        return TRUE;
    }
    case WM_TIMER: {
        char text[40];
        ++g_ticks;
        std::snprintf(text, sizeof text, "Applied %d second%s ago", g_ticks, g_ticks == 1 ? "" : "s");
        SetDlgItemTextA(dlg, kCountdown, text);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kModeList && HIWORD(wParam) == CBN_SELCHANGE) {
            char mode[32] = "";
            GetDlgItemTextA(dlg, kModeList, mode, sizeof mode);
            const LRESULT chosen = SendDlgItemMessageA(dlg, kModeList, CB_GETCURSEL, 0, 0);
            SendDlgItemMessageA(dlg, kModeList, CB_GETLBTEXT, static_cast<WPARAM>(chosen),
                                reinterpret_cast<LPARAM>(mode));
            std::printf("    the dialog heard CBN_SELCHANGE: \"%s\"\n", mode);
        }
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            KillTimer(dlg, 1);
            EndDialog(dlg, LOWORD(wParam));
        }
        return TRUE;
    default:
        return FALSE;
    }
}

void SaveScreen(const char *name)
{
    const bool written = simdesktop::WritePng(simdesktop::Capture(), name);
    std::printf("    screen written to %s: %s\n", name, written ? "yes" : "no");
}

// The mode dialog over the drawn screen, clicked through by steps: the
// combo box opened and an item of its list clicked, the check box, three
// timer ticks, then OK.
void DemonstrateDialog(HINSTANCE self)
{
    HWND dlg = nullptr;
    POINT item{};
    simdesktop::AddStep([&] {
        dlg = GetActiveWindow();
        char mode[32] = "";
        const LRESULT chosen = SendDlgItemMessageA(dlg, kModeList, CB_GETCURSEL, 0, 0);
        SendDlgItemMessageA(dlg, kModeList, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(mode));
        std::printf("    dialog shown, mode list at \"%s\"\n", mode);
        SaveScreen("desktop-dialog-1.png");
        simdesktop::ClickWindow(GetDlgItem(dlg, kModeList));
    });
    simdesktop::AddStep([&] {
        HWND list = FindWindowExA(nullptr, nullptr, "ComboLBox", nullptr);
        RECT r{};
        GetWindowRect(list, &r);
        const int itemHeight = static_cast<int>(SendDlgItemMessageA(dlg, kModeList, CB_GETITEMHEIGHT, 0, 0));
        std::printf("    the list is open: %s, %d x %d at %d, %d\n",
                    SendDlgItemMessageA(dlg, kModeList, CB_GETDROPPEDSTATE, 0, 0) ? "yes" : "no", int(r.right - r.left),
                    int(r.bottom - r.top), int(r.left), int(r.top));
        // The pointer on the third item lights it; the screen shows the list.
        item = {r.left + 30, r.top + 1 + 2 * itemHeight + itemHeight / 2};
        simdesktop::MouseMove(item.x, item.y);
    });
    simdesktop::AddStep([&] {
        SaveScreen("desktop-dialog-2.png");
        simdesktop::Click(item.x, item.y);
    });
    simdesktop::AddStep([&] {
        simdesktop::ClickWindow(GetDlgItem(dlg, kKeepBox));
    });
    simdesktop::AddStep([&] {
        std::printf("    check box clicked: %s\n", IsDlgButtonChecked(dlg, kKeepBox) == BST_CHECKED ? "checked" : "clear");
        simdesktop::Advance(3000); // three timer ticks rewrite the line
        char line[40];
        GetDlgItemTextA(dlg, kCountdown, line, sizeof line);
        std::printf("    after 3 s of virtual time: \"%s\"\n", line);
    });
    simdesktop::AddStep([&] {
        SaveScreen("desktop-dialog-3.png");
        simdesktop::ClickWindow(GetDlgItem(dlg, IDOK));
    });
    const INT_PTR result = DialogBoxParamA(self, MAKEINTRESOURCEA(kModeDialog), nullptr, ModeDialogProc, 0);
    std::printf("    dialog ended with %s; %u windows and %u timers left\n", result == IDOK ? "IDOK" : "another answer",
                simdesktop::WindowCount(), simdesktop::TimerCount());
    SaveScreen("desktop-dialog-4.png");
}

} // namespace

void DemonstrateDesktop()
{
    std::printf("desktop: resources and the GDI on a %d x %d screen\n", kScreenWidth, kScreenHeight);
    simdesktop::SetScreenSize(kScreenWidth, kScreenHeight);
    HINSTANCE self = GetModuleHandleA(nullptr);
    char text[80];
    const int length = LoadStringA(self, IDS_HELLO, text, sizeof text);
    std::printf("    string %d: \"%s\" (%d characters)\n", IDS_HELLO, text, length);
    HRSRC png = FindResourceA(self, "LOGO", "PNG");
    std::printf("    resource LOGO of type PNG: %u bytes\n", png ? SizeofResource(self, png) : 0u);

    HDC screen = GetDC(nullptr);
    // A vertical gradient background.
    TRIVERTEX ends[2] = {{0, 0, 0x2000, 0x4000, 0x8000, 0}, {kScreenWidth, kScreenHeight, 0xC000, 0xE000, 0xFF00, 0}};
    GRADIENT_RECT mesh{0, 1};
    GradientFill(screen, ends, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
    // The bitmap resource at its size and stretched eight times.
    HBITMAP pattern = LoadBitmapA(self, MAKEINTRESOURCEA(IDB_PATTERN));
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, pattern);
    BitBlt(screen, 10, 10, 5, 3, memory, 0, 0, SRCCOPY);
    SetStretchBltMode(screen, COLORONCOLOR);
    StretchBlt(screen, 10, 20, 40, 24, memory, 0, 0, 5, 3, SRCCOPY);
    SetStretchBltMode(screen, HALFTONE);
    StretchBlt(screen, 60, 20, 40, 24, memory, 0, 0, 5, 3, SRCCOPY);
    SelectObject(memory, old);
    // The icon, 32 and 16 pixels, through its alpha.
    HICON icon = LoadIconA(self, MAKEINTRESOURCEA(IDI_APP));
    DrawIconEx(screen, 120, 16, icon, 0, 0, 0, nullptr, DI_NORMAL);
    DrawIconEx(screen, 160, 24, icon, 16, 16, 0, nullptr, DI_NORMAL);
    // A framed rectangle clipped by a region of two overlapping squares.
    HRGN a = CreateRectRgn(20, 80, 120, 170), b = CreateRectRgn(80, 110, 200, 190);
    CombineRgn(a, a, b, RGN_XOR);
    SelectClipRgn(screen, a);
    HBRUSH brush = CreateSolidBrush(RGB(240, 200, 40));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(120, 30, 30));
    HGDIOBJ oldBrush = SelectObject(screen, brush), oldPen = SelectObject(screen, pen);
    Rectangle(screen, 10, 70, 210, 195);
    SelectObject(screen, oldBrush);
    SelectObject(screen, oldPen);
    SelectClipRgn(screen, nullptr);
    // Half of the bitmap, alpha-blended at 50% over the gradient.
    SelectObject(memory, pattern);
    AlphaBlend(screen, 230, 80, 80, 48, memory, 0, 0, 5, 3, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
    SelectObject(memory, old);
    // Text in the one face: plain, bold and italic, then grey-edged.
    struct {
        LONG weight;
        BYTE italic, quality;
        const char *text;
    } const lines[] = {{FW_NORMAL, 0, NONANTIALIASED_QUALITY, "Plain text"},
                       {FW_BOLD, 0, NONANTIALIASED_QUALITY, "Bold text"},
                       {FW_NORMAL, 1, ANTIALIASED_QUALITY, "Italic, grey"}};
    SetBkMode(screen, TRANSPARENT);
    SetTextColor(screen, RGB(255, 255, 255));
    int lineTop = 136;
    for (const auto &line : lines) {
        LOGFONTA lf{};
        lf.lfHeight = -14;
        lf.lfWeight = line.weight;
        lf.lfItalic = line.italic;
        lf.lfQuality = line.quality;
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ oldFont = SelectObject(screen, font);
        TextOutA(screen, 215, lineTop, line.text, static_cast<int>(std::strlen(line.text)));
        SelectObject(screen, oldFont);
        DeleteObject(font);
        lineTop += 18;
    }

    std::vector<uint32_t> pixels(static_cast<size_t>(kScreenWidth) * kScreenHeight);
    for (int y = 0; y < kScreenHeight; y++)
        for (int x = 0; x < kScreenWidth; x++)
            pixels[static_cast<size_t>(y) * kScreenWidth + x] = simdesktop::ScreenPixel(x, y);
    const bool written = sim::WritePng("desktop.png", kScreenWidth, kScreenHeight, pixels.data(), kScreenWidth * 4);
    std::printf("    screen written to desktop.png: %s\n", written ? "yes" : "no");

    DeleteObject(brush);
    DeleteObject(pen);
    DeleteObject(a);
    DeleteObject(b);
    DeleteDC(memory);
    DeleteObject(pattern);
    ReleaseDC(nullptr, screen);
    DemonstrateDialog(self);
    std::printf("    left over: %u DCs, %u GDI objects besides the shared icon's two bitmaps\n", simdesktop::DcCount(),
                simdesktop::GdiObjectCount() - 2);
}
