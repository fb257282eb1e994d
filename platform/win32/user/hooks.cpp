// Thread-local window hooks: WH_CALLWNDPROC before a window procedure runs
// a message on its thread, WH_GETMESSAGE when GetMessage or a removing
// PeekMessage hands a message out; each chain runs newest first and goes on
// only through CallNextHookEx. GetAncestor over the parent links.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "sim/desktop_sim.h"
#include "user_state.h"

namespace
{

struct Hook {
    HHOOK handle;
    int kind;
    HOOKPROC proc;
    DWORD thread;
};

struct Hooks {
    std::mutex lock;
    std::vector<Hook> list; // newest last
    uintptr_t next = 0x7000;
    uint32_t failures = 0;
};

Hooks &H()
{
    static Hooks h;
    return h;
}

// The chain of a kind on a thread, newest first.
std::vector<Hook> Chain(int kind, DWORD thread)
{
    Hooks &h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    std::vector<Hook> chain;
    for (auto it = h.list.rbegin(); it != h.list.rend(); ++it)
        if (it->kind == kind && it->thread == thread)
            chain.push_back(*it);
    return chain;
}

thread_local int t_hookDepth;

void RunChain(int kind, WPARAM wParam, LPARAM lParam)
{
    if (t_hookDepth > 0) // a hook's own sends do not run the hooks again
        return;
    const std::vector<Hook> chain = Chain(kind, GetCurrentThreadId());
    if (chain.empty())
        return;
    t_hookDepth++;
    chain.front().proc(HC_ACTION, wParam, lParam);
    t_hookDepth--;
}

} // namespace

namespace simdesktop::detail
{

void RunCallWndProcHooks(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWPSTRUCT cwp = {lParam, wParam, msg, window};
    RunChain(WH_CALLWNDPROC, 1, reinterpret_cast<LPARAM>(&cwp));
}

void RunGetMessageHooks(MSG *message)
{
    RunChain(WH_GETMESSAGE, PM_REMOVE, reinterpret_cast<LPARAM>(message));
}

void ResetHooks()
{
    Hooks &h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    h.list.clear();
    h.failures = 0;
}

} // namespace simdesktop::detail

void simdesktop::FailHookInstalls(uint32_t count)
{
    Hooks &h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    h.failures = count;
}

uint32_t simdesktop::HookCount(uint32_t thread)
{
    Hooks &h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    return uint32_t(std::count_if(h.list.begin(), h.list.end(), [&](const Hook &k) { return k.thread == thread; }));
}

extern "C" {

WINUSERAPI HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId)
{
    Hooks &h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    if ((idHook != WH_CALLWNDPROC && idHook != WH_GETMESSAGE) || !lpfn || dwThreadId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (h.failures) {
        h.failures--;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HHOOK handle = reinterpret_cast<HHOOK>(h.next += 4);
    h.list.push_back({handle, idHook, lpfn, dwThreadId});
    return handle;
}

WINUSERAPI BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk)
{
    Hooks &h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    auto it = std::find_if(h.list.begin(), h.list.end(), [&](const Hook &k) { return k.handle == hhk; });
    if (it == h.list.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    h.list.erase(it);
    return TRUE;
}

// The hook after the given one in its chain (none: 0).
WINUSERAPI LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam)
{
    HOOKPROC next = nullptr;
    {
        Hooks &h = H();
        std::lock_guard<std::mutex> guard(h.lock);
        auto it = std::find_if(h.list.begin(), h.list.end(), [&](const Hook &k) { return k.handle == hhk; });
        if (it != h.list.end())
            for (auto prev = std::make_reverse_iterator(it); prev != h.list.rend(); ++prev)
                if (prev->kind == it->kind && prev->thread == it->thread) {
                    next = prev->proc;
                    break;
                }
    }
    return next ? next(nCode, wParam, lParam) : 0;
}

WINUSERAPI HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags)
{
    using namespace simdesktop::detail;
    Window *w = FindWindowObject(hwnd);
    if (!w)
        return nullptr;
    if (gaFlags == GA_PARENT)
        return w->parent ? w->parent->handle : nullptr;
    while (w->parent)
        w = w->parent;
    return w->handle;
}

} // extern "C"
