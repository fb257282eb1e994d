// Window properties: named handles a window carries until they are removed
// or the window goes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include "user_state.h"
#include "winuser.h"

using simdesktop::detail::FindWindowObject;
using simdesktop::detail::Window;

namespace
{

std::string PropKey(LPCSTR name)
{
    if (IS_INTRESOURCE(name)) {
        char atom[16];
        std::snprintf(atom, sizeof atom, "#%u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)));
        return atom;
    }
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

} // namespace

extern "C" {

WINUSERAPI BOOL WINAPI SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpString)
        return FALSE;
    const std::string key = PropKey(lpString);
    for (auto &p : w->props)
        if (p.first == key) {
            p.second = hData;
            return TRUE;
        }
    w->props.push_back({key, hData});
    return TRUE;
}

WINUSERAPI HANDLE WINAPI GetPropA(HWND hWnd, LPCSTR lpString)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpString)
        return nullptr;
    const std::string key = PropKey(lpString);
    for (auto &p : w->props)
        if (p.first == key)
            return p.second;
    return nullptr;
}

WINUSERAPI HANDLE WINAPI RemovePropA(HWND hWnd, LPCSTR lpString)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpString)
        return nullptr;
    const std::string key = PropKey(lpString);
    for (auto it = w->props.begin(); it != w->props.end(); ++it)
        if (it->first == key) {
            HANDLE h = it->second;
            w->props.erase(it);
            return h;
        }
    return nullptr;
}

} // extern "C"
