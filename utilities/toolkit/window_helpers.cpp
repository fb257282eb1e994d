// Small window chores of the pages and shells.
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
