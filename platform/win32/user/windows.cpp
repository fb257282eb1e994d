// Window classes and windows of the simulated desktop: registration, creation
// and destruction in the platform's message order, window and class values.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include "sim/desktop_sim.h"
#include "user_state.h"

namespace simdesktop::detail
{
namespace
{

struct Desktop {
    std::mutex lock; // posts from other threads look windows up
    std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<std::unique_ptr<Window>> dead; // destroyed, freed when no call runs
    std::vector<std::unique_ptr<WindowClass>> classes;
    std::vector<Window *> topLevels; // z-order, top first
    uintptr_t nextHandle = 0x00010000;
    ATOM nextAtom = 0xC000;
    int callDepth = 0;
};

Desktop &State()
{
    static Desktop desktop;
    return desktop;
}

std::string Lower(const char *text)
{
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

WindowClass *FindClass(LPCSTR name)
{
    if (!name)
        return nullptr;
    Desktop &d = State();
    if (IS_INTRESOURCE(name)) {
        auto atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (auto &c : d.classes)
            if (c->atom == atom)
                return c.get();
        return nullptr;
    }
    std::string key = Lower(name);
    for (auto &c : d.classes)
        if (c->name == key)
            return c.get();
    // The system's own control classes exist in every process.
    static const struct {
        const char *name;
        void (*make)();
    } kSystemClasses[] = {{"combobox", RegisterComboBoxClass},
                          {"combolbox", RegisterComboListClass},
                          {"scrollbar", RegisterScrollBarClass},
                          {"#32770", RegisterDialogClass},
                          {"button", RegisterButtonClass},
                          {"static", RegisterStaticClass},
                          {"edit", RegisterEditClass}};
    static bool registering = false;
    for (const auto &system : kSystemClasses) {
        if (key != system.name || registering)
            continue;
        registering = true;
        system.make();
        registering = false;
        for (auto &c : d.classes)
            if (c->name == key)
                return c.get();
    }
    return nullptr;
}

ATOM AddClass(const WindowClass &proto, LPCSTR name)
{
    if (!name || !proto.proc || proto.clsExtra < 0 || proto.wndExtra < 0 || proto.clsExtra > 40000 ||
        proto.wndExtra > 40000 || IS_INTRESOURCE(name) || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (FindClass(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    Desktop &d = State();
    auto c = std::make_unique<WindowClass>(proto);
    c->name = Lower(name);
    c->atom = d.nextAtom++;
    c->extra.assign(static_cast<size_t>(c->clsExtra), 0);
    d.classes.push_back(std::move(c));
    return d.classes.back()->atom;
}

void SendDestroy(Window *w)
{
    w->destroying = true;
    CallProcedure(w, WM_DESTROY, 0, 0);
    std::vector<HWND> kids;
    for (Window *c : w->children)
        kids.push_back(c->handle);
    for (HWND k : kids)
        if (Window *c = FindWindowObject(k); c && !c->destroying)
            SendDestroy(c);
}

// Children first, the window's own WM_NCDESTROY last; then the handle is stale.
void FreeWindow(Window *w)
{
    while (!w->children.empty()) {
        Window *c = w->children.front();
        if (!c->destroying)
            SendDestroy(c);
        FreeWindow(c);
    }
    ForgetWindowTimers(w->handle);
    ForgetWindowMessages(w->handle);
    simdesktop::ForgetWindowPixelFormat(w->handle);
    ForgetInputWindow(w);
    simdesktop::detail::ForgetSystemMenu(w->handle);
    CallProcedure(w, WM_NCDESTROY, 0, 0);
    w->gone = true;
    ForgetDialog(w);
    Desktop &d = State();
    d.topLevels.erase(std::remove(d.topLevels.begin(), d.topLevels.end(), w), d.topLevels.end());
    simdesktop::FreeSystemObject(w->surface);
    w->surface = nullptr;
    if (w->parent) {
        auto &siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    }
    for (auto &[key, other] : d.windows)
        if (other->owner == w)
            other->owner = nullptr;
    w->cls->windows--;
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.windows.find(reinterpret_cast<uintptr_t>(w->handle));
    d.dead.push_back(std::move(it->second));
    d.windows.erase(it);
}

// A 32-bit value of a window's or class's extra bytes, replaced by *update
// when given; the old value is answered. Out of the bytes: error 1413.
LONG ExtraLong(std::vector<uint8_t> &extra, int offset, const LONG *update)
{
    LONG value = 0;
    if (static_cast<size_t>(offset) + sizeof value > extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memcpy(&value, extra.data() + offset, sizeof value);
    if (update)
        std::memcpy(extra.data() + offset, update, sizeof *update);
    return value;
}

Window *TopLevelOf(Window *w)
{
    while (w && w->parent)
        w = w->parent;
    return w;
}

} // namespace

Window *FindWindowObject(HWND hwnd)
{
    Desktop &d = State();
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == d.windows.end() || it->second->gone) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

LRESULT CallProcedure(Window *window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (window->gone || !window->proc)
        return 0;
    RunCallWndProcHooks(window->handle, msg, wParam, lParam);
    if (window->gone || !window->proc)
        return 0;
    Desktop &d = State();
    d.callDepth++;
    LRESULT result = window->proc(window->handle, msg, wParam, lParam);
    d.callDepth--;
    return result;
}

void ReleaseDeadWindows()
{
    Desktop &d = State();
    if (d.callDepth == 0)
        d.dead.clear();
}

void ResetWindows()
{
    Desktop &d = State();
    std::lock_guard<std::mutex> guard(d.lock);
    for (auto &[key, w] : d.windows) {
        simdesktop::FreeSystemObject(w->surface);
        ForgetDialog(w.get());
    }
    d.topLevels.clear();
    d.windows.clear();
    d.dead.clear();
    d.classes.clear();
    ResetComboBoxes();
    d.nextHandle = 0x00010000;
    d.nextAtom = 0xC000;
    d.callDepth = 0;
}

const std::vector<Window *> &TopLevelWindows()
{
    return State().topLevels;
}

void MakeSurface(Window *w)
{
    if (w->parent)
        return;
    const int64_t width = std::max<int64_t>(1, int64_t(w->rect.right) - w->rect.left);
    const int64_t height = std::max<int64_t>(1, int64_t(w->rect.bottom) - w->rect.top);
    HBITMAP surface = simdesktop::SystemSurface(static_cast<int>(std::min<int64_t>(width, 16384)),
                                                static_cast<int>(std::min<int64_t>(height, 16384)));
    simdesktop::FreeSystemObject(w->surface);
    w->surface = surface;
}

uint32_t LiveWindowCount()
{
    return static_cast<uint32_t>(State().windows.size());
}

std::string DescribeWindows()
{
    Desktop &d = State();
    std::vector<Window *> live;
    for (auto &[key, w] : d.windows)
        live.push_back(w.get());
    std::sort(live.begin(), live.end(), [](Window *a, Window *b) { return a->handle < b->handle; });
    std::string text;
    for (Window *w : live) {
        char line[64];
        std::snprintf(line, sizeof line, "  window %p ", static_cast<void *>(w->handle));
        text += line + w->cls->name + " \"" + w->text + "\"\n";
    }
    return text;
}

uint32_t LiveClassCount()
{
    return static_cast<uint32_t>(State().classes.size());
}

} // namespace simdesktop::detail

using namespace simdesktop::detail;

WINUSERAPI ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *lpWndClass)
{
    if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowClass proto;
    proto.style = lpWndClass->style;
    proto.proc = lpWndClass->lpfnWndProc;
    proto.clsExtra = lpWndClass->cbClsExtra;
    proto.wndExtra = lpWndClass->cbWndExtra;
    proto.instance = lpWndClass->hInstance;
    proto.icon = lpWndClass->hIcon;
    proto.cursor = lpWndClass->hCursor;
    proto.background = lpWndClass->hbrBackground;
    return AddClass(proto, lpWndClass->lpszClassName);
}

WINUSERAPI ATOM WINAPI RegisterClassA(const WNDCLASSA *lpWndClass)
{
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA),      lpWndClass->style,         lpWndClass->lpfnWndProc,
                   lpWndClass->cbClsExtra,   lpWndClass->cbWndExtra,    lpWndClass->hInstance,
                   lpWndClass->hIcon,        lpWndClass->hCursor,       lpWndClass->hbrBackground,
                   lpWndClass->lpszMenuName, lpWndClass->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

WINUSERAPI BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE)
{
    WindowClass *c = FindClass(lpClassName);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto &classes = State().classes;
    classes.erase(std::find_if(classes.begin(), classes.end(), [c](auto &p) { return p.get() == c; }));
    return TRUE;
}

WINUSERAPI BOOL WINAPI GetClassInfoExA(HINSTANCE, LPCSTR lpszClass, WNDCLASSEXA *lpwcx)
{
    WindowClass *c = FindClass(lpszClass);
    if (!c || !lpwcx) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    lpwcx->style = c->style;
    lpwcx->lpfnWndProc = c->proc;
    lpwcx->cbClsExtra = c->clsExtra;
    lpwcx->cbWndExtra = c->wndExtra;
    lpwcx->hInstance = c->instance;
    lpwcx->hIcon = c->icon;
    lpwcx->hCursor = c->cursor;
    lpwcx->hbrBackground = c->background;
    lpwcx->lpszMenuName = nullptr;
    lpwcx->lpszClassName = lpszClass;
    lpwcx->hIconSm = nullptr;
    return c->atom;
}

WINUSERAPI DWORD WINAPI GetClassLongA(HWND hWnd, int nIndex)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return 0;
    WindowClass *c = w->cls;
    if (nIndex >= 0)
        return static_cast<DWORD>(ExtraLong(c->extra, nIndex, nullptr));
    switch (nIndex) {
    case GCL_STYLE:
        return c->style;
    case GCL_CBWNDEXTRA:
        return static_cast<DWORD>(c->wndExtra);
    case GCL_CBCLSEXTRA:
        return static_cast<DWORD>(c->clsExtra);
    case GCL_WNDPROC:
        return static_cast<DWORD>(reinterpret_cast<uintptr_t>(c->proc));
    case GCL_HBRBACKGROUND:
        return static_cast<DWORD>(reinterpret_cast<uintptr_t>(c->background));
    case GCL_HCURSOR:
        return static_cast<DWORD>(reinterpret_cast<uintptr_t>(c->cursor));
    case GCL_HICON:
        return static_cast<DWORD>(reinterpret_cast<uintptr_t>(c->icon));
    case GCW_ATOM:
        return c->atom;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

WINUSERAPI int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpClassName || nMaxCount <= 0)
        return 0;
    size_t n = std::min(w->cls->name.size(), static_cast<size_t>(nMaxCount - 1));
    std::memcpy(lpClassName, w->cls->name.data(), n);
    lpClassName[n] = 0;
    return static_cast<int>(n);
}

WINUSERAPI HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                       DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                                       HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    WindowClass *cls = FindClass(lpClassName);
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    Window *parent = nullptr;
    if (hWndParent && hWndParent != HWND_MESSAGE) {
        parent = FindWindowObject(hWndParent);
        if (!parent)
            return nullptr;
    }
    if ((dwStyle & WS_CHILD) && !parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    Desktop &d = State();
    auto owned = std::make_unique<Window>();
    Window *w = owned.get();
    w->cls = cls;
    w->proc = cls->proc;
    w->exStyle = dwExStyle;
    w->instance = hInstance;
    w->thread = GetCurrentThreadId();
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    if (dwStyle & WS_CHILD) {
        w->parent = parent;
        w->id = static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(hMenu));
    } else {
        // Top-level windows clip their siblings; overlapped ones always have a caption.
        w->owner = TopLevelOf(parent);
        dwStyle |= WS_CLIPSIBLINGS;
        if (!(dwStyle & WS_POPUP))
            dwStyle |= WS_CAPTION;
    }
    w->style = dwStyle & ~WS_VISIBLE; // shown once created
    if (X == CW_USEDEFAULT)
        X = Y = 0;
    if (nWidth == CW_USEDEFAULT) {
        nWidth = (dwStyle & WS_CHILD) ? 0 : 640;
        nHeight = (dwStyle & WS_CHILD) ? 0 : 480;
    }
    w->rect = {X, Y, X + nWidth, Y + nHeight};
    {
        std::lock_guard<std::mutex> guard(d.lock);
        w->handle = reinterpret_cast<HWND>(d.nextHandle);
        d.nextHandle += 4;
        d.windows.emplace(reinterpret_cast<uintptr_t>(w->handle), std::move(owned));
    }
    cls->windows++;
    if (w->parent) {
        parent->children.push_back(w);
    } else {
        // Above every other top-level window, below the topmost ones unless it is one.
        auto at = d.topLevels.begin();
        if (!(dwExStyle & WS_EX_TOPMOST))
            while (at != d.topLevels.end() && ((*at)->exStyle & WS_EX_TOPMOST))
                ++at;
        d.topLevels.insert(at, w);
        w->layered = (dwExStyle & WS_EX_LAYERED) != 0;
        MakeSurface(w);
    }

    CREATESTRUCTA cs{
        lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
        lpWindowName, lpClassName, dwExStyle};
    HWND hwnd = w->handle;
    if (!(dwStyle & (WS_CHILD | WS_POPUP)) || (dwStyle & WS_THICKFRAME)) {
        MINMAXINFO mmi{};
        mmi.ptMaxSize = {1024, 768};
        mmi.ptMaxTrackSize = {1024, 768};
        CallProcedure(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    }
    if (!CallProcedure(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        if (!w->gone) {
            w->destroying = true;
            FreeWindow(w);
        }
        return nullptr;
    }
    RECT client = w->rect;
    CallProcedure(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    if (CallProcedure(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    CallProcedure(w, WM_SIZE, 0, MAKELPARAM(nWidth, nHeight));
    CallProcedure(w, WM_MOVE, 0, MAKELPARAM(X, Y));
    if (w->parent && !w->gone && !(dwExStyle & WS_EX_NOPARENTNOTIFY))
        if (Window *p = FindWindowObject(hWndParent))
            CallProcedure(p, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, w->id), reinterpret_cast<LPARAM>(hwnd));
    if ((dwStyle & WS_VISIBLE) && !w->gone)
        ShowWindow(hwnd, SW_SHOW);
    return w->gone ? nullptr : hwnd;
}

WINUSERAPI BOOL WINAPI DestroyWindow(HWND hWnd)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    if (w->destroying)
        return TRUE; // already on its way (called again from a handler)
    w->destroying = true;
    // Owned windows go before their owner.
    std::vector<HWND> owned;
    for (auto &[key, other] : State().windows)
        if (other->owner == w)
            owned.push_back(other->handle);
    for (HWND o : owned)
        DestroyWindow(o);
    if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY) && !w->parent->destroying)
        CallProcedure(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, w->id),
                      reinterpret_cast<LPARAM>(hWnd));
    SendDestroy(w);
    if (!w->gone)
        FreeWindow(w);
    return TRUE;
}

WINUSERAPI BOOL WINAPI IsWindow(HWND hWnd)
{
    return FindWindowObject(hWnd) != nullptr;
}

WINUSERAPI BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                                    UINT uFlags)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    RECT &r = w->rect;
    if (uFlags & SWP_NOMOVE)
        X = r.left, Y = r.top;
    if (uFlags & SWP_NOSIZE)
        cx = r.right - r.left, cy = r.bottom - r.top;
    // The window may alter the request before it is made.
    WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    CallProcedure(w, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (w->gone)
        return FALSE;
    // A move or resize the window refused keeps its place or size.
    if (pos.flags & SWP_NOMOVE)
        pos.x = r.left, pos.y = r.top;
    if (pos.flags & SWP_NOSIZE)
        pos.cx = r.right - r.left, pos.cy = r.bottom - r.top;
    pos.cx = std::max(pos.cx, 0);
    pos.cy = std::max(pos.cy, 0);
    if (pos.x == r.left && pos.y == r.top)
        pos.flags |= SWP_NOMOVE;
    if (pos.cx == r.right - r.left && pos.cy == r.bottom - r.top)
        pos.flags |= SWP_NOSIZE;
    r = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    const bool wasShown = IsWindowVisible(hWnd);
    if (pos.flags & SWP_SHOWWINDOW)
        w->style |= WS_VISIBLE;
    if (pos.flags & SWP_HIDEWINDOW)
        w->style &= ~WS_VISIBLE;
    if (!(pos.flags & SWP_NOZORDER) && (pos.hwndInsertAfter == HWND_TOP || pos.hwndInsertAfter == HWND_BOTTOM)) {
        auto &siblings = w->parent ? w->parent->children : State().topLevels;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
        siblings.insert(pos.hwndInsertAfter == HWND_TOP ? siblings.begin() : siblings.end(), w);
    }
    if (!(pos.flags & SWP_NOSIZE))
        MakeSurface(w);
    // What is newly shown or changed size is painted again; a child leaving
    // or moving uncovers its parent.
    const bool shown = IsWindowVisible(hWnd);
    if (shown && (!wasShown || !(pos.flags & SWP_NOSIZE) || (pos.flags & SWP_FRAMECHANGED)))
        InvalidateWindow(w, nullptr, true, true);
    if (w->parent && (wasShown != shown || (wasShown && (pos.flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE))))
        InvalidateWindow(w->parent, nullptr, true, false);
    CallProcedure(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

WINUSERAPI BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
    bool show = nCmdShow != SW_HIDE;
    if (show == static_cast<bool>(wasVisible))
        return wasVisible;
    CallProcedure(w, WM_SHOWWINDOW, show, 0);
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    return wasVisible;
}

WINUSERAPI BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpRect)
        return FALSE;
    // A child's rectangle is in its parent's client area, which here starts
    // at the parent's own corner.
    RECT r = w->rect;
    for (Window *p = w->parent; p; p = p->parent) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
    }
    *lpRect = r;
    return TRUE;
}

// The client area covers the whole window (no frame is drawn here).
WINUSERAPI BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpRect)
        return FALSE;
    *lpRect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

WINUSERAPI BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    RECT r;
    if (!lpPoint || !GetWindowRect(hWnd, &r))
        return FALSE;
    lpPoint->x += r.left;
    lpPoint->y += r.top;
    return TRUE;
}

WINUSERAPI BOOL WINAPI GetWindowInfo(HWND hwnd, PWINDOWINFO pwi)
{
    Window *w = FindWindowObject(hwnd);
    if (!w || !pwi || pwi->cbSize != sizeof(WINDOWINFO))
        return FALSE;
    RECT r;
    GetWindowRect(hwnd, &r);
    pwi->rcWindow = r;
    pwi->rcClient = r;
    pwi->dwStyle = w->style;
    pwi->dwExStyle = w->exStyle;
    pwi->dwWindowStatus = 0;
    pwi->cxWindowBorders = pwi->cyWindowBorders = 0;
    pwi->atomWindowType = w->cls ? w->cls->atom : 0;
    pwi->wCreatorVersion = 0x0400;
    return TRUE;
}

WINUSERAPI DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return 0;
    if (lpdwProcessId)
        *lpdwProcessId = 0x10; // the process's id
    return w->thread;
}

WINUSERAPI HMONITOR WINAPI MonitorFromWindow(HWND hWnd, DWORD dwFlags)
{
    RECT r;
    if (!GetWindowRect(hWnd, &r))
        return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    return MonitorFromPoint(centre, dwFlags);
}

WINUSERAPI BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    // Visible when it and every parent are.
    for (Window *w = FindWindowObject(hWnd); w; w = w->parent)
        if (!(w->style & WS_VISIBLE))
            return FALSE;
    return FindWindowObject(hWnd) != nullptr;
}

WINUSERAPI HWND WINAPI GetParent(HWND hWnd)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return nullptr;
    Window *p = (w->style & WS_CHILD) ? w->parent : w->owner;
    return p ? p->handle : nullptr;
}

WINUSERAPI HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    Window *w = FindWindowObject(hDlg);
    if (!w)
        return nullptr;
    for (Window *c : w->children)
        if (c->id == nIDDlgItem)
            return c->handle;
    return nullptr;
}

WINUSERAPI int WINAPI GetDlgCtrlID(HWND hWnd)
{
    Window *w = FindWindowObject(hWnd);
    return w && (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

WINUSERAPI LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return 0;
    if (nIndex >= 0)
        return ExtraLong(w->extra, nIndex, nullptr);
    switch (nIndex) {
    case GWL_WNDPROC:
        return static_cast<LONG>(reinterpret_cast<uintptr_t>(w->proc));
    case GWL_STYLE:
        return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(w->exStyle);
    case GWL_ID:
        return static_cast<LONG>(w->id);
    case GWL_USERDATA:
        return static_cast<LONG>(w->userData);
    case GWL_HINSTANCE:
        return static_cast<LONG>(reinterpret_cast<uintptr_t>(w->instance));
    case GWL_HWNDPARENT: {
        Window *p = w->parent ? w->parent : w->owner;
        return static_cast<LONG>(reinterpret_cast<uintptr_t>(p ? p->handle : nullptr));
    }
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

WINUSERAPI LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return 0;
    if (nIndex >= 0)
        return ExtraLong(w->extra, nIndex, &dwNewLong);
    LONG old = GetWindowLongA(hWnd, nIndex);
    switch (nIndex) {
    case GWL_WNDPROC:
        if (!dwNewLong) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        w->proc = reinterpret_cast<WNDPROC>(static_cast<uintptr_t>(static_cast<ULONG>(dwNewLong)));
        break;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
        // The window sees the change coming (and may alter it) and then sees it made.
        STYLESTRUCT ss{static_cast<DWORD>(old), static_cast<DWORD>(dwNewLong)};
        CallProcedure(w, WM_STYLECHANGING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&ss));
        if (w->gone)
            return 0;
        (nIndex == GWL_STYLE ? w->style : w->exStyle) = ss.styleNew;
        CallProcedure(w, WM_STYLECHANGED, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&ss));
        break;
    }
    case GWL_ID:
        w->id = dwNewLong;
        break;
    case GWL_USERDATA:
        w->userData = dwNewLong;
        break;
    case GWL_HINSTANCE:
        w->instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(dwNewLong));
        break;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return old;
}

WINUSERAPI int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    if (!lpString || nMaxCount <= 0)
        return 0;
    lpString[0] = 0;
    return static_cast<int>(
        SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

WINUSERAPI int WINAPI GetWindowTextLengthA(HWND hWnd)
{
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

WINUSERAPI BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    if (!FindWindowObject(hWnd))
        return FALSE;
    return static_cast<BOOL>(SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)));
}

WINUSERAPI LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return 0;
    LRESULT handled = 0;
    if (DefaultPaintMessage(w, Msg, wParam, &handled) || DefaultInputMessage(w, Msg, wParam, lParam, &handled))
        return handled;
    switch (Msg) {
    case WM_NCCREATE: {
        auto *cs = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            w->text = cs->lpszName;
        return TRUE;
    }
    case WM_SETTEXT: {
        auto *text = reinterpret_cast<LPCSTR>(lParam);
        w->text = text ? text : "";
        return TRUE;
    }
    case WM_GETTEXT: {
        auto *out = reinterpret_cast<LPSTR>(lParam);
        if (!out || wParam == 0)
            return 0;
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
        std::memcpy(out, w->text.data(), n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        // What moved or changed size is told in the older messages.
        auto *pos = reinterpret_cast<const WINDOWPOS *>(lParam);
        if (pos && !(pos->flags & SWP_NOSIZE))
            CallProcedure(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(pos->cx, pos->cy));
        if (pos && !(pos->flags & SWP_NOMOVE))
            CallProcedure(w, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
        return 0;
    }
    default:
        return 0;
    }
}

WINUSERAPI LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                          LPARAM lParam)
{
    if (!lpPrevWndFunc)
        return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}
