// One manager per session: a running manager is found by its main window's
// class and hidden marker text, and handed this start's request.
#include <cstdio>
#include <cstring>

#include "qxdeck.h"

const char kQxInstanceMarker[] = "{5C80BDA4-98D1-4e4e-AB50-CEF54E3741BD}";

namespace
{

HWND FindMarkedWindow()
{
    HWND window = nullptr;
    while ((window = FindWindowExA(nullptr, window, "QxTalvex3DlgCls", nullptr)) != nullptr)
        if (FindWindowExA(window, nullptr, nullptr, kQxInstanceMarker) != nullptr)
            return window;
    return nullptr;
}

} // namespace

bool FindRunningInstance(bool notify)
{
    HWND running = FindMarkedWindow();
    if (!running)
        return false;
    if (!notify)
        return true;
    const bool show = GetAppContext()->skin->mainWindowShown == 1;
    const bool visible = IsWindowVisible(running) != FALSE;
    if (show != visible)
        SendMessageA(running, QX_MSG_TRAY, 0, WM_LBUTTONDOWN);
    if (!show)
        return true;
    ShowWindow(running, SW_SHOWNORMAL);
    SetFocus(running);
    EnableWindow(running, TRUE);
    SetForegroundWindow(running);
    const char *requested = Startup().requestedDisplay;
    int number = 0;
    if (requested[0] && std::sscanf(requested, "\\\\.\\DISPLAY%d", &number) == 1)
        SendMessageA(running, QX_MSG_SELECT_DISPLAY, 0, number);
    return true;
}
