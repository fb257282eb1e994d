// Walks of the window tree, registered messages and deferred placement:
// GetWindow, FindWindowExA (class and text compared without regard to
// case; null parent: the top-level windows), RealChildWindowFromPoint
// (group boxes and HTTRANSPARENT children pass the point on),
// RegisterWindowMessageA (one number per name from 0xC000, the same for
// names equal but for case), and DeferWindowPos, which places every window
// of its set, in order, at EndDeferWindowPos.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>
#include "user_state.h"

namespace
{

struct DeferredSet {
    std::vector<WINDOWPOS> moves;
};

std::map<uintptr_t, DeferredSet> &Deferred()
{
    static auto *sets = new std::map<uintptr_t, DeferredSet>;
    return *sets;
}

std::string LowerName(const char *s)
{
    std::string out(s ? s : "");
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The siblings a window sits among, top first.
const std::vector<simdesktop::detail::Window *> &SiblingsOf(const simdesktop::detail::Window *w)
{
    return w->parent ? w->parent->children : simdesktop::detail::TopLevelWindows();
}

} // namespace

using namespace simdesktop::detail;

extern "C" {

WINUSERAPI HWND WINAPI GetWindow(HWND hWnd, UINT uCmd)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return nullptr;
    const auto &siblings = SiblingsOf(w);
    auto at = std::find(siblings.begin(), siblings.end(), w);
    switch (uCmd) {
    case GW_HWNDFIRST:
        return siblings.empty() ? nullptr : siblings.front()->handle;
    case GW_HWNDLAST:
        return siblings.empty() ? nullptr : siblings.back()->handle;
    case GW_HWNDNEXT:
        return at != siblings.end() && at + 1 != siblings.end() ? (*(at + 1))->handle : nullptr;
    case GW_HWNDPREV:
        return at != siblings.end() && at != siblings.begin() ? (*(at - 1))->handle : nullptr;
    case GW_OWNER:
        return w->owner ? w->owner->handle : nullptr;
    case GW_CHILD:
        return w->children.empty() ? nullptr : w->children.front()->handle;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

WINUSERAPI HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow)
{
    const std::vector<Window *> *list = &TopLevelWindows();
    if (hWndParent) {
        Window *p = FindWindowObject(hWndParent);
        if (!p)
            return nullptr;
        list = &p->children;
    }
    auto it = list->begin();
    if (hWndChildAfter) {
        it = std::find_if(list->begin(), list->end(), [&](Window *w) { return w->handle == hWndChildAfter; });
        if (it == list->end())
            return nullptr;
        ++it;
    }
    const bool byAtom = lpszClass && IS_INTRESOURCE(lpszClass);
    const std::string cls = byAtom ? std::string() : LowerName(lpszClass);
    for (; it != list->end(); ++it) {
        Window *w = *it;
        if (lpszClass && (byAtom ? w->cls->atom != LOWORD(reinterpret_cast<uintptr_t>(lpszClass)) : w->cls->name != cls))
            continue;
        if (lpszWindow && w->text != lpszWindow)
            continue;
        return w->handle;
    }
    return nullptr;
}

WINUSERAPI HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

WINUSERAPI HWND WINAPI RealChildWindowFromPoint(HWND hwndParent, POINT ptParentClientCoords)
{
    Window *p = FindWindowObject(hwndParent);
    if (!p)
        return nullptr;
    const POINT pt = ptParentClientCoords;
    HWND passed = nullptr;
    for (Window *c : p->children) {
        const RECT &r = c->rect;
        if (!(c->style & WS_VISIBLE) || pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom)
            continue;
        const bool groupBox = c->cls->name == "button" && (c->style & BS_TYPEMASK) == BS_GROUPBOX;
        if (groupBox || SendMessageA(c->handle, WM_NCHITTEST, 0, 0) == HTTRANSPARENT) {
            if (!passed)
                passed = c->handle; // answered only when nothing else is there
            continue;
        }
        return c->handle;
    }
    return passed ? passed : hwndParent;
}

WINUSERAPI UINT WINAPI RegisterWindowMessageA(LPCSTR lpString)
{
    static auto *names = new std::map<std::string, UINT>;
    if (!lpString || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string key = LowerName(lpString);
    auto it = names->find(key);
    if (it != names->end())
        return it->second;
    const UINT id = 0xC000 + static_cast<UINT>(names->size());
    if (id > 0xFFFF)
        return 0;
    names->emplace(key, id);
    return id;
}

WINUSERAPI HDWP WINAPI BeginDeferWindowPos(int nNumWindows)
{
    static uintptr_t next = 0x00D00000;
    if (nNumWindows < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    next += 4;
    Deferred()[next] = {};
    return reinterpret_cast<HDWP>(next);
}

WINUSERAPI HDWP WINAPI DeferWindowPos(HDWP hWinPosInfo, HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy,
                                      UINT uFlags)
{
    auto it = Deferred().find(reinterpret_cast<uintptr_t>(hWinPosInfo));
    if (it == Deferred().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!FindWindowObject(hWnd)) {
        Deferred().erase(it); // a failed call ends the set, as the platform's does
        return nullptr;
    }
    it->second.moves.push_back({hWnd, hWndInsertAfter, x, y, cx, cy, uFlags});
    return hWinPosInfo;
}

WINUSERAPI BOOL WINAPI EndDeferWindowPos(HDWP hWinPosInfo)
{
    auto it = Deferred().find(reinterpret_cast<uintptr_t>(hWinPosInfo));
    if (it == Deferred().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::vector<WINDOWPOS> moves = std::move(it->second.moves);
    Deferred().erase(it);
    BOOL all = TRUE;
    for (const WINDOWPOS &m : moves)
        if (!SetWindowPos(m.hwnd, m.hwndInsertAfter, m.x, m.y, m.cx, m.cy, m.flags))
            all = FALSE;
    return all;
}

} // extern "C"
