// The message hooks: every attached thread gets a call-window-procedure and
// a get-message hook, and a window thread that draws for no record of its
// own gets them per drawable. They follow moves, focus, destruction,
// display and power changes of the windows the driver draws into, and the
// PrintScreen key.
#include "hw/driver.h"
#include "wgl/wgl_extensions.h"

namespace
{

// Watches the messages of hooked threads and turns them into calls on the drawables concerned.
// attachMessageHook puts a pair of hooks on the calling thread and keeps the handles in its thread
// record; __wglHookDrawableThread puts a pair on another thread and keeps them in the drawable,
// and ChainHook looks in the same two places. The hook procedures map a window and the range of
// layer planes to drawables and work on these under __wglContextLock. Child drawables are gathered
// under __wglDrawableLock, which is taken inside the context lock.
enum : UINT {
    kWmDestroy = 0x0002,
    kWmSetFocus = 0x0007,
    kWmKillFocus = 0x0008,
    kWmCancelMode = 0x001F,
    kWmWindowPosChanged = 0x0047,
    kWmDisplayChange = 0x007E,
    kWmNcActivate = 0x0086,
    kWmKeyUp = 0x0101,
    kWmInitMenuPopup = 0x0117,
    kWmUninitMenuPopup = 0x0125,
    kWmPowerBroadcast = 0x0218,
    kVkSnapshot = 0x2C,
};

// The drawable of a window on a layer plane (DC null: found by window).
__WglDrawable *DrawableOf(HWND window, int32_t plane)
{
    return window ? __wglFindDrawable(plane, nullptr, window) : nullptr;
}

// The hook to chain to: the thread record's, else the one stored in the
// window's drawables ('gap': a layer plane without a drawable).
HHOOK ChainHook(bool callWnd, HWND window, bool *gap)
{
    *gap = false;
    if (__WglThreadRecord *record = __wglThreadRecord())
        return callWnd ? record->callWndHook : record->getMessageHook;
    int32_t low = 0, high = 0;
    __wglLayerPlaneRange(&low, &high);
    HHOOK hook = nullptr;
    // A later plane's hook replaces an earlier one, so the highest plane decides when each has a
    // drawable. The first plane without one ends the walk and sets gap.
    for (int32_t plane = low; plane <= high; plane++) {
        __WglDrawable *d = DrawableOf(window, plane);
        if (!d) {
            *gap = true;
            break;
        }
        hook = callWnd ? d->callWndHook : d->getMessageHook;
    }
    return hook;
}

bool IsDescendant(HWND window, HWND ancestor)
{
    for (HWND w = window ? GetAncestor(window, GA_PARENT) : nullptr; w; w = GetAncestor(w, GA_PARENT))
        if (w == ancestor)
            return true;
    return false;
}

// With ownWindow the drawable belongs to the message's window and leaves full screen if it is of
// kind 0 and in full screen; otherwise it sits in a child window and leaves only if a full-screen
// change is pending.
void FocusLoss(__WglDrawable *d, bool ownWindow)
{
    __GlDrawable &gl = d->gl;
    gl.ops.loseFocus(&gl, 0, 0);
    gl.repaint = 0;
    if (!__glDriverRecordTable[0].exclusiveFullScreenAllowed)
        return;
    if (ownWindow ? (gl.kind == 0 && gl.fullScreen) : gl.fullScreenPending != 0) {
        gl.ops.leaveFullScreen(&gl, 0, 0);
        gl.fullScreenPending = 0;
    }
}

// The window's drawable of the plane, or every drawable of its children.
template <typename F> void ForWindowOrChildren(HWND window, int32_t plane, F f)
{
    // Children are visited when the window itself has no drawable on this plane. That walk ignores
    // the plane, so inside ForPlanes a child can come up once per plane, and f has to bear
    // repeated calls.
    if (__WglDrawable *d = DrawableOf(window, plane))
        f(d, true);
    else
        __wglForEachChildDrawable(window, [&](__WglDrawable *child) { f(child, false); });
}

template <typename F> void ForPlanes(F f)
{
    int32_t low = 0, high = 0;
    __wglLayerPlaneRange(&low, &high);
    for (int32_t plane = low; plane <= high; plane++)
        f(plane);
}

void MarkRepaint(HWND window)
{
    InvalidateRect(window, nullptr, TRUE);
    auto mark = [](__WglDrawable *d) {
        d->gl.repaint = 1;
        d->gl.fullScreenChanged = 1;
    };
    for (HWND w = window; w; w = GetAncestor(w, GA_PARENT))
        ForPlanes([&](int32_t plane) {
            if (__WglDrawable *d = DrawableOf(w, plane))
                mark(d);
        });
    __wglForEachChildDrawable(window, mark);
}

} // namespace

void __wglForEachChildDrawable(HWND window, const std::function<void(__WglDrawable *)> &procedure)
{
    if (!window)
        return;
    // Matches are collected before the first call, so a procedure that relinks the list cannot
    // upset the walk. The calls run with __wglDrawableLock held and must not wait for a thread
    // that needs it.
    std::vector<__WglDrawable *> found;
    __wglEnter(&__wglDrawableLock);
    for (__WglDrawable *d = __wglDrawableSentinel.next; d; d = d->next)
        for (HWND w = d->window ? GetParent(d->window) : nullptr; w; w = GetParent(w))
            if (w == window) {
                found.push_back(d);
                break;
            }
    for (__WglDrawable *d : found)
        procedure(d);
    __wglLeave(&__wglDrawableLock);
}

BOOL attachMessageHook(__WglThreadRecord *record)
{
    if (!record)
        return TRUE;
    const DWORD self = GetCurrentThreadId();
    if (!record->callWndHook)
        record->callWndHook = SetWindowsHookExA(WH_CALLWNDPROC, __wglCallWndProcHook, nullptr, self);
    if (record->callWndHook && !record->getMessageHook)
        record->getMessageHook = SetWindowsHookExA(WH_GETMESSAGE, __wglGetMessageHook, nullptr, self);
    if (!record->callWndHook || !record->getMessageHook) {
        __wglSystemError(1114, "attachMessageHook");
        return FALSE;
    }
    return TRUE;
}

// Each handle is cleared even if unhooking fails, so a later attach installs a fresh hook. One
// failure makes the result FALSE but does not stop the other hook from being removed.
BOOL detachMessageHook(__WglThreadRecord *record)
{
    if (!record)
        return TRUE;
    BOOL ok = TRUE;
    for (HHOOK *hook : {&record->callWndHook, &record->getMessageHook})
        if (*hook) {
            if (!UnhookWindowsHookEx(*hook))
                ok = FALSE;
            *hook = nullptr;
        }
    if (!ok)
        __wglSystemError(1114, "detachMessageHook");
    return ok;
}

void __wglHookDrawableThread(__WglDrawable *drawable, DWORD thread)
{
    if (!drawable || drawable->gl.kind == 1 || thread == 0 || thread == GetCurrentThreadId())
        return;
    if (drawable->hookedThread == thread && drawable->callWndHook && drawable->getMessageHook)
        return;
    // The old pair has to go first; overwriting its handles would leave hooks that could no longer
    // be removed.
    __wglUnhookDrawable(drawable);
    drawable->callWndHook = SetWindowsHookExA(WH_CALLWNDPROC, __wglCallWndProcHook, nullptr, thread);
    drawable->getMessageHook = SetWindowsHookExA(WH_GETMESSAGE, __wglGetMessageHook, nullptr, thread);
    if (!drawable->callWndHook || !drawable->getMessageHook)
        __wglSystemError(1114, "attachMessageHook");
    // Stored even if a hook failed: the early return above also wants both handles, so the next
    // call tries again.
    drawable->hookedThread = thread;
}

void __wglUnhookDrawable(__WglDrawable *drawable)
{
    for (HHOOK *hook : {&drawable->callWndHook, &drawable->getMessageHook})
        if (*hook) {
            UnhookWindowsHookEx(*hook);
            *hook = nullptr;
        }
}

// Runs before the window procedure gets the message, so on WM_DESTROY the drawables can still be
// found by their window. A negative code must be passed on unprocessed by the rules for hooks.
LRESULT CALLBACK __wglCallWndProcHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto *cwp = reinterpret_cast<const CWPSTRUCT *>(lParam);
    HWND window = cwp ? cwp->hwnd : nullptr;
    bool gap = false;
    HHOOK next = ChainHook(true, window, &gap);
    if (code < 0 || !cwp || gap)
        return CallNextHookEx(next, code, wParam, lParam);
    switch (cwp->message) {
    case kWmDestroy:
        ForPlanes([&](int32_t plane) {
            __wglEnter(&__wglContextLock);
            if (__WglDrawable *d = DrawableOf(window, plane)) {
                if (d->gl.kind == 0 && d->gl.fullScreen)
                    d->gl.ops.loseFocus(&d->gl, 0, 0);
                __wglDetachWindow(d, window);
            }
            __wglLeave(&__wglContextLock);
        });
        break;
    case kWmKillFocus:
    case kWmCancelMode:
    case kWmInitMenuPopup: {
        __wglEnter(&__wglContextLock);
        // For WM_KILLFOCUS this is the window that gains the focus. If it is the same window, or
        // one above or below it in the parent chain, nothing counts as lost. A null value counts
        // as a loss.
        HWND other = reinterpret_cast<HWND>(cwp->wParam);
        const bool related = other && (other == window || IsDescendant(other, window) || IsDescendant(window, other));
        if (!related)
            ForPlanes([&](int32_t plane) { ForWindowOrChildren(window, plane, FocusLoss); });
        __wglLeave(&__wglContextLock);
        break;
    }
    case kWmWindowPosChanged:
        ForPlanes([&](int32_t plane) {
            __wglEnter(&__wglContextLock);
            ForWindowOrChildren(window, plane, [](__WglDrawable *d, bool) { __wglUpdateDrawable(d); });
            __wglLeave(&__wglContextLock);
        });
        break;
    case kWmNcActivate:
        if (cwp->wParam) {
            __wglEnter(&__wglContextLock);
            MarkRepaint(window);
            __wglLeave(&__wglContextLock);
        }
        break;
    case kWmSetFocus:
    case kWmUninitMenuPopup:
        __wglEnter(&__wglContextLock);
        MarkRepaint(window);
        __wglLeave(&__wglContextLock);
        break;
    case kWmPowerBroadcast:
        // 4 suspend, 7 or 18 resume.
        if (cwp->wParam == 4 || cwp->wParam == 7 || cwp->wParam == 18) {
            // wParam 18 is stored as 7, like the other resume code, and 4 stays 4. The state is
            // set first, so __wglOnDisplayChange runs with the new value in place.
            __glDriverRecordTable[0].powerState = cwp->wParam == 4 ? 4 : 7;
            __wglOnDisplayChange(nullptr);
        }
        break;
    case kWmDisplayChange:
        __wglOnDisplayChange(nullptr);
        break;
    default:
        break;
    }
    return CallNextHookEx(next, code, wParam, lParam);
}

LRESULT CALLBACK __wglGetMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto *msg = reinterpret_cast<const MSG *>(lParam);
    HWND window = msg ? msg->hwnd : nullptr;
    bool gap = false;
    HHOOK next = ChainHook(false, window, &gap);
    if (gap && code >= 0)
        return 0;
    if (code >= 0 && msg && msg->message == kWmKeyUp && msg->wParam == kVkSnapshot)
        ForPlanes([&](int32_t plane) {
            __wglEnter(&__wglContextLock);
            ForWindowOrChildren(window, plane, [](__WglDrawable *d, bool) { __wglCaptureScreen(d); });
            __wglLeave(&__wglContextLock);
        });
    return CallNextHookEx(next, code, wParam, lParam);
}

// The virtual screen to the clipboard, only when the drawable's capture
// check answers 1 (this back end's never does): each monitor's picture at
// its place on a bitmap of the virtual screen's size.
namespace
{

struct CaptureTarget {
    HDC memory;
    int32_t originX, originY;
};

BOOL CALLBACK CaptureMonitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data)
{
    const auto *target = reinterpret_cast<const CaptureTarget *>(data);
    MONITORINFOEXA info = {};
    // The size of MONITORINFOEXA, 40 bytes of MONITORINFO plus 32 of device name; the larger size
    // is what asks for szDevice.
    info.cbSize = 72;
    if (!rect || !GetMonitorInfoA(monitor, &info))
        return TRUE;
    HDC source = CreateDCA(nullptr, info.szDevice, nullptr, nullptr);
    if (!source)
        return TRUE;
    // Subtracting the origin turns screen positions into bitmap positions: with originX -1920, a
    // monitor at left -1920 lands at 0 and the primary one at 1920.
    BitBlt(target->memory, rect->left - target->originX, rect->top - target->originY, rect->right - rect->left,
           rect->bottom - rect->top, source, 0, 0, SRCCOPY);
    DeleteDC(source);
    return TRUE;
}

} // namespace

void __wglCaptureScreen(__WglDrawable *drawable)
{
    if (!drawable || drawable->gl.ops.screenCaptureCheck(&drawable->gl, 0, 0) != 1)
        return;
    HWND window = drawable->window;
    HDC dc = GetDC(window);
    if (!dc)
        return;
    HDC memory = CreateCompatibleDC(dc);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Made from the window's DC, since a bitmap compatible with a fresh memory DC would be
    // monochrome.
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        CaptureTarget target = {memory, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
        EnumDisplayMonitors(nullptr, nullptr, CaptureMonitor, reinterpret_cast<LPARAM>(&target));
        SelectObject(memory, previous);
        bool given = false;
        if (OpenClipboard(window)) {
            EmptyClipboard();
            given = SetClipboardData(CF_BITMAP, bitmap) != nullptr;
            CloseClipboard();
        }
        // Once SetClipboardData succeeds the system owns the bitmap, and deleting it here would
        // pull it from the clipboard.
        if (!given)
            DeleteObject(bitmap);
    }
    if (memory)
        DeleteDC(memory);
    ReleaseDC(window, dc);
}
