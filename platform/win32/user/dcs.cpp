// Device contexts the window manager hands out. The screen's DC is the
// GDI's; windows do not have surfaces of their own yet, so a window's DC
// measures text and holds objects, but drawing on it fails rather than
// reaching the screen unclipped.
#include "sim/desktop_sim.h"
#include "user_state.h"

extern "C" {

WINUSERAPI HDC WINAPI GetDC(HWND hWnd)
{
    if (!hWnd)
        return simdesktop::ScreenDc();
    if (!simdesktop::detail::FindWindowObject(hWnd))
        return nullptr;
    return simdesktop::WindowDc(hWnd);
}

WINUSERAPI HDC WINAPI GetWindowDC(HWND hWnd)
{
    return GetDC(hWnd);
}

WINUSERAPI int WINAPI ReleaseDC(HWND, HDC hDC)
{
    return DeleteDC(hDC) ? 1 : 0;
}

} // extern "C"
