// A committed display change sets the screen's size and depth, then reaches
// every top-level window as WM_DISPLAYCHANGE: the depth in wParam, the
// width and height in lParam.
#include <vector>

#include "sim/win32_sim.h"
#include "user_state.h"

namespace
{

using simdesktop::detail::TopLevelWindows;
using simdesktop::detail::Window;

void BroadcastDisplayChange(uint32_t bitsPerPixel, uint32_t width, uint32_t height)
{
    // The screen takes the new mode first.
    simdesktop::SetScreenSize(int(width), int(height), int(bitsPerPixel));
    std::vector<HWND> windows;
    for (const Window *w : TopLevelWindows())
        windows.push_back(w->handle);
    for (HWND window : windows)
        if (IsWindow(window))
            SendMessageA(window, WM_DISPLAYCHANGE, bitsPerPixel, LPARAM(MAKELONG(width, height)));
}

struct DisplayChangeListener {
    DisplayChangeListener() { simwin32::SetDisplayChangeListener(BroadcastDisplayChange); }
} displayChangeListener;

} // namespace
