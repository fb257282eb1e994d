// Pass-through procedures of controls whose take-over ended under another
// subclass.
#include <map>
#include <utility>

#include "takeover.h"

namespace
{

// By window and the toolkit procedure that stays: one window may carry
// several of the toolkit's take-overs. It goes with the module that carries
// this copy of the toolkit (a plug-in is unloaded while its host runs on).
std::map<std::pair<HWND, WNDPROC>, WNDPROC> &PassThroughs()
{
    static std::map<std::pair<HWND, WNDPROC>, WNDPROC> map;
    return map;
}

} // namespace

bool EndTakeOver(HWND window, WNDPROC ours, WNDPROC previous)
{
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)) == ours) {
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        return true;
    }
    if (previous)
        PassThroughs()[{window, ours}] = previous;
    return false;
}

LRESULT PassThroughMessage(WNDPROC ours, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto it = PassThroughs().find({window, ours});
    WNDPROC previous = it != PassThroughs().end() ? it->second : nullptr;
    if (message == WM_NCDESTROY && it != PassThroughs().end())
        PassThroughs().erase(it);
    return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                    : DefWindowProcA(window, message, wParam, lParam);
}

void ForgetPassThrough(HWND window, WNDPROC ours)
{
    PassThroughs().erase({window, ours});
}
