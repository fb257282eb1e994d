// The notification area: icons added by window and id with Shell_NotifyIconA
// (the icon copied, the tip cut to what its record size holds: 127
// characters, 63 in the first record form), drawn as a band at the bottom
// right of the composed screen, 20 pixels an icon. A click the test gives an
// icon posts the icon's callback message to its window: (id, mouse message),
// or from version 4 on (the point, then the mouse message and id).
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "shellapi.h"
#include "sim/desktop_sim.h"
#include "user_state.h"

namespace simdesktop::detail
{
namespace
{

struct TrayEntry {
    HWND window = nullptr;
    UINT id = 0;
    UINT callback = 0;
    HICON icon = nullptr; // the tray's own copy
    std::string tip;
    UINT version = 0;
    DWORD recordSize = 0; // cbSize of the last record that changed it
    unsigned modifies = 0;
};

std::vector<TrayEntry> &Tray()
{
    static auto *tray = new std::vector<TrayEntry>;
    return *tray;
}

constexpr int kCell = 20, kBandHeight = 24;

bool KnownSize(DWORD size)
{
    return size == NOTIFYICONDATAA_V1_SIZE || size == NOTIFYICONDATAA_V2_SIZE || size == NOTIFYICONDATAA_V3_SIZE ||
           size == sizeof(NOTIFYICONDATAA);
}

// Takes the fields the record's flags name.
bool Apply(TrayEntry &e, const NOTIFYICONDATAA &d)
{
    if (d.uFlags & NIF_MESSAGE)
        e.callback = d.uCallbackMessage;
    if (d.uFlags & NIF_ICON) {
        HICON copy = d.hIcon ? CopyIcon(d.hIcon) : nullptr;
        if (d.hIcon && !copy)
            return false;
        if (e.icon)
            DestroyIcon(e.icon);
        e.icon = copy;
    }
    if (d.uFlags & NIF_TIP) {
        const size_t limit = d.cbSize == NOTIFYICONDATAA_V1_SIZE ? 63 : 127;
        e.tip.assign(d.szTip, strnlen(d.szTip, limit));
    }
    return true;
}

RECT BandRect(int screenWidth, int screenHeight)
{
    const int width = 8 + kCell * static_cast<int>(Tray().size());
    return {screenWidth - width, screenHeight - kBandHeight, screenWidth, screenHeight};
}

} // namespace

void ResetTray()
{
    for (TrayEntry &e : Tray())
        if (e.icon)
            DestroyIcon(e.icon);
    Tray().clear();
}

void ComposeTray(simdesktop::Image &image, POINT primary)
{
    if (Tray().empty() || image.width <= 0)
        return;
    // At the primary display's bottom right.
    RECT band = BandRect(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    band = {band.left + primary.x, band.top + primary.y, band.right + primary.x, band.bottom + primary.y};
    const int w = band.right - band.left, h = band.bottom - band.top;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    HBITMAP surface = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!surface)
        return;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, surface);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &all, BDR_SUNKENOUTER, BF_RECT);
    int x = 4;
    for (const TrayEntry &e : Tray()) {
        if (e.icon)
            DrawIconEx(dc, x + 2, (h - 16) / 2, e.icon, 16, 16, 0, nullptr, DI_NORMAL);
        x += kCell;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    const auto *p = static_cast<const uint32_t *>(bits);
    for (int y = 0; y < h; y++)
        for (int cx = 0; cx < w; cx++) {
            const int sx = band.left + cx, sy = band.top + y;
            if (sx >= 0 && sy >= 0 && sx < image.width && sy < image.height)
                image.pixels[static_cast<size_t>(sy) * image.width + sx] = p[y * w + cx] & 0xFFFFFF;
        }
    DeleteObject(surface);
}

} // namespace simdesktop::detail

using namespace simdesktop::detail;

extern "C" {

SHELLAPI BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData)
{
    if (!lpData || !KnownSize(lpData->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const NOTIFYICONDATAA &d = *lpData;
    auto &tray = Tray();
    auto it = std::find_if(tray.begin(), tray.end(), [&](const TrayEntry &e) { return e.window == d.hWnd && e.id == d.uID; });
    switch (dwMessage) {
    case NIM_ADD: {
        if (it != tray.end() || !FindWindowObject(d.hWnd))
            return FALSE;
        TrayEntry e;
        e.window = d.hWnd;
        e.id = d.uID;
        e.recordSize = d.cbSize;
        if (!Apply(e, d))
            return FALSE;
        tray.push_back(std::move(e));
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == tray.end() || !Apply(*it, d))
            return FALSE;
        it->recordSize = d.cbSize;
        it->modifies++;
        return TRUE;
    case NIM_DELETE:
        if (it == tray.end())
            return FALSE;
        if (it->icon)
            DestroyIcon(it->icon);
        tray.erase(it);
        return TRUE;
    case NIM_SETVERSION:
        if (it == tray.end() || d.cbSize < NOTIFYICONDATAA_V2_SIZE)
            return FALSE;
        it->version = d.uVersion;
        return TRUE;
    case NIM_SETFOCUS:
        return it != tray.end();
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

} // extern "C"

namespace simdesktop
{

std::vector<TrayIcon> TrayIcons()
{
    std::vector<TrayIcon> out;
    for (const auto &e : Tray())
        out.push_back({e.window, e.id, e.callback, e.tip, e.icon != nullptr, e.recordSize, e.modifies});
    return out;
}

RECT TrayIconRect(HWND__ *window, unsigned id)
{
    int width = 0, height = 0;
    std::vector<uint32_t> unused;
    HDC screen = ScreenDc();
    width = GetDeviceCaps(screen, HORZRES);
    height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    const RECT band = BandRect(width, height);
    const auto &tray = Tray();
    for (size_t i = 0; i < tray.size(); i++)
        if (tray[i].window == window && tray[i].id == id) {
            const LONG left = band.left + 4 + kCell * static_cast<LONG>(i);
            return {left, band.top, left + kCell, band.bottom};
        }
    return {};
}

bool ClickTrayIcon(HWND__ *window, unsigned id, unsigned mouseMessage)
{
    const auto &tray = Tray();
    auto it = std::find_if(tray.begin(), tray.end(), [&](const auto &e) { return e.window == window && e.id == id; });
    if (it == tray.end() || !it->callback || !FindWindowObject(window))
        return false;
    if (it->version >= 4) {
        const RECT r = TrayIconRect(window, id);
        return PostMessageA(window, it->callback, MAKEWPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2),
                            MAKELPARAM(mouseMessage, id)) != FALSE;
    }
    return PostMessageA(window, it->callback, id, mouseMessage) != FALSE;
}

} // namespace simdesktop
