// The main window's controls placed from the skin, and the monitor list
// filled from a shell's catalogue.
#include <cstdio>
#include <cstring>

#include "display_names.h"
#include "qxdeck.h"
#include "system.h"

#ifndef CB_GETITEMHEIGHT
#define CB_SETITEMHEIGHT 0x0153
#define CB_GETITEMHEIGHT 0x0154
#endif

namespace
{

void Move(HWND window, int x, int y, int width, int height)
{
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Place(HWND window, int id, const LayoutRect &r)
{
    const int dx = GetSystemMetrics(SM_CYDLGFRAME);
    const int dy = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
    if (HWND item = GetDlgItem(window, id))
        Move(item, r.x - dx, r.y - dy, r.width, r.height);
}

} // namespace

void LayoutMainWindow(HWND window, HWND monitorList, const SkinSettings *skin)
{
    if (!window || !skin)
        return;
    InvalidateRect(window, nullptr, TRUE);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RECT now;
    GetWindowRect(window, &now);
    Move(window, now.left, now.top, skin->mainWidth, skin->mainHeight);
    const int buttons[4] = {1001, 1002, 1003, 1004};
    for (int i = 0; i < 4; i++)
        Place(window, buttons[i], skin->buttons[i]);
    Place(window, 201, skin->logo);
    // The template's line between its navigator and page columns would show
    // under the skin's page area: the skin's regions part the two instead.
    if (HWND line = GetDlgItem(window, 1057))
        ShowWindow(line, SW_HIDE);
    if (monitorList) {
        const LayoutRect &r = skin->viewList;
        RECT combo;
        GetWindowRect(monitorList, &combo);
        const int field = int(SendMessageA(monitorList, CB_GETITEMHEIGHT, WPARAM(-1), 0));
        const int height = r.height + combo.top - combo.bottom + field;
        SendMessageA(monitorList, CB_SETITEMHEIGHT, WPARAM(-1), height);
        const int dx = GetSystemMetrics(SM_CYDLGFRAME);
        const int dy = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
        Move(monitorList, r.x - dx, r.y - dy, r.width, r.height * 8);
    }
    Place(window, 1014, skin->viewLabel.rect);
}

int FillMonitorList(HWND list, QxUtilityCatalog *catalogue)
{
    if (!list || !catalogue)
        return 0;
    char previous[260] = {};
    const LRESULT selected = SendMessageA(list, CB_GETCURSEL, 0, 0);
    if (selected >= 0 && SendMessageA(list, CB_GETLBTEXTLEN, selected, 0) < LRESULT(sizeof previous))
        SendMessageA(list, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(previous));
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    int position = -1, count = 0;
    char current[260] = {};
    for (const QxCatalogueItem &item : catalogue->items) {
        IUtility *u = item.utility;
        char id[260] = {};
        if (!u || u->kind != QX_UTIL_COMMAND)
            continue;
        u->GetText(0, id, sizeof id);
        if (!std::strstr(id, "DisplayUnit:"))
            continue;
        char name[260] = {};
        u->GetText(1, name, sizeof name);
        const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendMessageA(list, CB_SETITEMDATA, at, reinterpret_cast<LPARAM>(u));
        if (u->stateFlags & QX_STATE_CHECKED) {
            position = count;
            CopyStringN(current, sizeof current, name);
        }
        count++;
    }
    SendMessageA(list, CB_SETCURSEL, position < 0 ? 0 : position, 0);
    HWND parent = GetParent(list);
    EnableWindow(list, count > 1);
    EnableWindow(GetDlgItem(parent, 1014), count > 1);
    FitComboDroppedWidth(parent, GetDlgCtrlID(list), true);
    if (previous[0] && current[0]) {
        int was = 0, now = 0;
        char device[64];
        if (std::sscanf(previous, "%d", &was) == 1) {
            std::snprintf(device, sizeof device, "\\\\.\\DISPLAY%d", was);
            if (!(FindDisplayDevice(device, nullptr) & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) &&
                std::strcmp(previous, current) != 0 && std::sscanf(current, "%d", &now) == 1)
                PostMessageA(parent, QX_MSG_SELECT_DISPLAY, 1, now);
        }
    }
    return count;
}
