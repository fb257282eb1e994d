#pragma once
// What the common-control classes share: their registration (once per
// desktop; a second registration is refused) and painting into WM_PAINT's
// wParam context when one is given.
#include "windows.h"
#include "winuser.h"

void RegisterControlClass(const char *name, WNDPROC procedure, UINT style);

template <typename Paint> LRESULT PaintControl(HWND window, WPARAM wParam, Paint paint)
{
    if (wParam) {
        paint(reinterpret_cast<HDC>(wParam));
        return 0;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    paint(dc);
    EndPaint(window, &ps);
    return 0;
}
