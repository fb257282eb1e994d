// The clipboard: one owner window between OpenClipboard and CloseClipboard,
// data by format; the clipboard owns what SetClipboardData took and frees a
// bitmap when it is emptied or reset.
#include <map>
#include <mutex>

#include "sim/desktop_sim.h"
#include "user_state.h"

namespace
{

// One lock-guarded record holds the open flag, the thread that opened it and one handle per
// format. Opening claims the record for the calling thread; emptying, setting and closing then
// refuse any other thread, while reading a format checks neither. Closing keeps the data, which
// stays readable until the next empty or reset.
struct Clipboard {
    std::mutex lock;
    bool open = false;
    DWORD openThread = 0;
    std::map<UINT, HANDLE> data;
};

Clipboard &C()
{
    static Clipboard c;
    return c;
}

// Both callers hold the clipboard's lock. Handles of formats other than CF_BITMAP are forgotten,
// not freed.
void Drop(std::map<UINT, HANDLE> &data)
{
    for (auto &entry : data)
        if (entry.first == CF_BITMAP && entry.second)
            DeleteObject(entry.second);
    data.clear();
}

} // namespace

namespace simdesktop::detail
{

void ResetClipboard()
{
    Clipboard &c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    Drop(c.data);
    c.open = false;
    c.openThread = 0;
}

} // namespace simdesktop::detail

extern "C" {

WINUSERAPI BOOL WINAPI OpenClipboard(HWND)
{
    Clipboard &c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    // The owning thread may open again, but opens are not counted: one close ends them all.
    if (c.open && c.openThread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open = true;
    c.openThread = GetCurrentThreadId();
    return TRUE;
}

WINUSERAPI BOOL WINAPI EmptyClipboard(void)
{
    Clipboard &c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.open || c.openThread != GetCurrentThreadId())
        return FALSE;
    Drop(c.data);
    return TRUE;
}

WINUSERAPI HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem)
{
    Clipboard &c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.open || c.openThread != GetCurrentThreadId() || !hMem)
        return nullptr;
    auto it = c.data.find(uFormat);
    // Setting the same bitmap twice must not delete it, as that handle is stored again below.
    if (it != c.data.end() && uFormat == CF_BITMAP && it->second != hMem)
        DeleteObject(it->second);
    c.data[uFormat] = hMem;
    return hMem;
}

WINUSERAPI HANDLE WINAPI GetClipboardData(UINT uFormat)
{
    Clipboard &c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    // A lookup with find adds no empty entry for a format nobody set.
    auto it = c.data.find(uFormat);
    return it != c.data.end() ? it->second : nullptr;
}

WINUSERAPI BOOL WINAPI CloseClipboard(void)
{
    Clipboard &c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.open || c.openThread != GetCurrentThreadId())
        return FALSE;
    c.open = false;
    c.openThread = 0;
    return TRUE;
}

} // extern "C"
