// Pass-through procedures of controls whose take-over ended under another
// subclass.
#include <map>

#include "takeover.h"

namespace
{

std::map<HWND, WNDPROC> &PassThroughs()
{
    static auto *map = new std::map<HWND, WNDPROC>;
    return *map;
}

} // namespace

bool EndTakeOver(HWND window, WNDPROC ours, WNDPROC previous)
{
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)) == ours) {
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        return true;
    }
    if (previous)
        PassThroughs()[window] = previous;
    return false;
}

LRESULT PassThroughMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto it = PassThroughs().find(window);
    WNDPROC previous = it != PassThroughs().end() ? it->second : nullptr;
    if (message == WM_NCDESTROY && it != PassThroughs().end())
        PassThroughs().erase(it);
    return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                    : DefWindowProcA(window, message, wParam, lParam);
}

void ForgetPassThrough(HWND window)
{
    PassThroughs().erase(window);
}
