// Small window chores of the pages and shells.
#include <algorithm>
#include <vector>

#include "system.h"
#include "winuser.h"

HWND GetItemOrSelf(HWND window, int id)
{
    return id == -1 ? window : GetDlgItem(window, id);
}

void CenterWindowOver(HWND reference, HWND window)
{
    RECT over, own;
    if (!GetWindowRect(reference, &over) || !GetWindowRect(window, &own))
        return;
    const LONG width = own.right - own.left, height = own.bottom - own.top;
    LONG x = over.left + ((over.right - over.left) - width) / 2;
    LONG y = over.top + ((over.bottom - over.top) - height) / 2;
    MONITORINFOEXA info{};
    info.cbSize = 40;
    if (GetMonitorInfoA(MonitorFromWindow(reference, MONITOR_DEFAULTTOPRIMARY), &info)) {
        // Kept 4 pixels inside the work area; the near edges win.
        const RECT area{info.rcWork.left + 4, info.rcWork.top + 4, info.rcWork.right - 4, info.rcWork.bottom - 4};
        if (x + width > area.right)
            x = area.right - width;
        if (y + height > area.bottom)
            y = area.bottom - height;
        if (x < area.left)
            x = area.left;
        if (y < area.top)
            y = area.top;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int MeasureItemWidth(HDC dc, HFONT font, const char *text)
{
    if (dc == nullptr)
        return 0;
    HGDIOBJ previous = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text ? text : "", text ? lstrlenA(text) : 0, &size);
    if (previous)
        SelectObject(dc, previous);
    return size.cx + 24;
}

int GetComboCount(HWND window, int id)
{
    return static_cast<int>(SendMessageA(GetItemOrSelf(window, id), CB_GETCOUNT, 0, 0));
}

int FitComboDroppedWidth(HWND dialog, int id, bool addScrollBar)
{
    HWND combo = GetItemOrSelf(dialog, id);
    if (combo == nullptr)
        return -1;
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    HDC dc = GetWindowDC(combo);
    if (dc == nullptr)
        return -1;
    const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    if (count < 0) {
        ReleaseDC(combo, dc);
        return -1;
    }
    int widest = 0;
    for (int i = 0; i < count; i++) {
        const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, WPARAM(i), 0);
        if (length < 0 || length > 4096)
            continue; // an item that cannot be read is left out
        std::vector<char> text(size_t(length) + 1, 0);
        if (SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data())) < 0)
            continue;
        widest = std::max(widest, MeasureItemWidth(dc, font, text.data()));
    }
    ReleaseDC(combo, dc);
    if (widest != 0) {
        if (addScrollBar)
            widest += GetSystemMetrics(SM_CXVSCROLL);
        SendMessageA(combo, CB_SETDROPPEDWIDTH, WPARAM(widest), 0);
    }
    return widest;
}

RECT ScreenRectToClient(HWND window, const RECT &screen)
{
    POINT a{screen.left, screen.top}, b{screen.right, screen.bottom};
    ScreenToClient(window, &a);
    ScreenToClient(window, &b);
    return {a.x, a.y, b.x, b.y};
}
