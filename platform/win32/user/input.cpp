// Focus, activation, enabling, capture and the input a test injects. Input
// is posted to the queue as the system's input would arrive, so message
// loops (and IsDialogMessageA in them) see it: the mouse goes to the capture
// window or to the window under the point (a window answering HTTRANSPARENT
// to WM_NCHITTEST passes it to what lies below; disabled windows and the
// windows of a disabled top level take none), keys to the focus window.
#include <algorithm>
#include <cstdlib>
#include <vector>
#include "sim/clock.h"
#include "sim/desktop_sim.h"
#include "user_state.h"

namespace simdesktop::detail
{
namespace
{

// All input state sits in this one record, and windows are kept as handles rather than pointers. A
// window procedure may destroy a window during any sent message, so code here looks a handle up
// again with FindWindowObject before using it.
struct Input {
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    // In both tables bit 0x80 means held down and bit 1 is the toggle.
    BYTE keys[256] = {};     // as injected
    // It lags behind keys: Key changes keys at once, while this table changes when
    // NoteInputMessage is given the message.
    BYTE keyState[256] = {}; // as of the last key message taken from the queue (GetKeyState)
    POINT cursor{};
    // The last button press, for double clicks.
    HWND lastDownWindow = nullptr;
    // Compared with the next press so that a left press followed by a right one never counts as a
    // double click.
    UINT lastDownMessage = 0;
    uint64_t lastDownTime = 0;
    POINT lastDownPoint{};
    HWND tracking = nullptr; // TrackMouseEvent's window for TME_LEAVE
    HWND hovering = nullptr; // and for TME_HOVER: its time and where the pointer rests
    uint32_t hoverMs = 0;
    POINT hoverPoint{};
    // The owned pop-up last activated, by its top-level owner.
    std::vector<std::pair<HWND, HWND>> lastPopups;
    std::vector<simdesktop::Flash> flashes;
};

// The record is built on first use, and ResetInput assigns into it, so a reference taken from here
// stays valid across a reset.
Input &In()
{
    static Input input;
    return input;
}

// The clock has 10000 units to the millisecond, which makes this 5,000,000 units.
constexpr uint64_t kDoubleClickTicks = 500 * 10000ull; // 500 ms in clock units
// Half of it counts on either side of the resting point: 2 pixels away is still resting, 3 is not.
constexpr int kHoverBox = 4; // pixels the pointer may stray while it hovers

// A disabled ancestor disables everything beneath it, whereas IsWindowEnabled looks at the
// window's own style only. Null counts as enabled, so callers test for null first.
bool Enabled(const Window *w)
{
    for (; w; w = w->parent)
        if (w->style & WS_DISABLED)
            return false;
    return true;
}

// Left and top edges are inside, right and bottom are outside: {0, 0, 10, 10} holds (9, 9) but not
// (10, 10). Neighbouring rectangles thus never share a point, and an empty one holds none.
bool Contains(const RECT &r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// A window's rect is relative to its parent, so the origin of each ancestor is added. A child at
// {5, 5, 25, 15} in a top level at (100, 200) gives {105, 205, 125, 215}.
RECT ScreenRect(const Window *w)
{
    RECT r = w->rect;
    for (const Window *p = w->parent; p; p = p->parent)
        r = {r.left + p->rect.left, r.top + p->rect.top, r.right + p->rect.left, r.bottom + p->rect.top};
    return r;
}

// The deepest visible window under a screen point among 'list' (top first)
// that does not pass the point on; null when none takes it.
Window *HitIn(const std::vector<Window *> &list, POINT p)
{
    // The list runs from top to bottom, so the first window that accepts the point wins. A window
    // that is hidden, gone or not under the point is skipped together with its children, which
    // keeps children clipped to their parents.
    for (Window *w : list) {
        if (!(w->style & WS_VISIBLE) || w->gone || !Contains(ScreenRect(w), p))
            continue;
        // Region rectangles are relative to the window's own corner. A point inside the box but in
        // none of them falls through to the windows below, and a region without rectangles takes
        // no point at all.
        if (w->hasRegion) {
            const RECT box = ScreenRect(w);
            const POINT local{p.x - box.left, p.y - box.top};
            if (std::none_of(w->region.begin(), w->region.end(), [&](const RECT &r) { return Contains(r, local); }))
                continue;
        }
        // Children are asked before the window itself. If all of them pass the point on, the
        // parent still gets its own WM_NCHITTEST.
        if (Window *child = HitIn(w->children, p))
            return child;
        const LRESULT hit = SendMessageA(w->handle, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
        if (hit == HTTRANSPARENT)
            continue;
        return w;
    }
    return nullptr;
}

void Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    PostMessageA(hwnd, msg, wParam, lParam);
}

// Built from the injected state, not from GetKeyState. MouseButton updates that state first, so a
// left press carries MK_LBUTTON in its own message and the release no longer does.
WPARAM MouseKeys()
{
    const Input &in = In();
    WPARAM k = 0;
    if (in.keys[VK_LBUTTON] & 0x80)
        k |= MK_LBUTTON;
    if (in.keys[VK_RBUTTON] & 0x80)
        k |= MK_RBUTTON;
    if (in.keys[VK_SHIFT] & 0x80)
        k |= MK_SHIFT;
    if (in.keys[VK_CONTROL] & 0x80)
        k |= MK_CONTROL;
    return k;
}

// The window mouse input at a screen point goes to, or null.
Window *MouseTarget(POINT p)
{
    Input &in = In();
    // The capture window gets the input without a hit test or an enabled check, even when the
    // pointer is far outside it.
    if (in.capture)
        if (Window *w = FindWindowObject(in.capture))
            return w;
    Window *w = HitIn(TopLevelWindows(), p);
    // A disabled window still covers what lies below it: the result is null, not the next window
    // down.
    return w && Enabled(w) ? w : nullptr;
}

// With the capture held the point can lie outside the window. At left 100 a pointer at 90 gives
// -10, stored as 0xFFF6 in the low word, so receivers must read each half as a signed 16-bit
// number.
LPARAM ClientPoint(Window *w, POINT p)
{
    const RECT r = ScreenRect(w);
    return MAKELPARAM(p.x - r.left, p.y - r.top);
}

// The pointer rested on the tracked window for the hover time: one
// WM_MOUSEHOVER, and the tracking ends.
void FireHover(HWND hwnd)
{
    Input &in = In();
    // A timer that fires after the tracking was cancelled or moved to another window is ignored.
    if (in.hovering != hwnd)
        return;
    in.hovering = nullptr;
    // The target is worked out afresh, because the window under a resting pointer can change
    // without any mouse move.
    Window *w = MouseTarget(in.cursor);
    if (w && w->handle == hwnd)
        Post(hwnd, WM_MOUSEHOVER, MouseKeys(), ClientPoint(w, in.cursor));
}

// Both presses and releases pass the button-down message in 'down'. The message numbers are
// consecutive, so down + 1 is the release and down + 2 the double click.
void MouseButton(POINT p, UINT down, bool press)
{
    Input &in = In();
    in.cursor = p;
    Window *w = MouseTarget(p);
    const int vk = down == WM_LBUTTONDOWN ? VK_LBUTTON : VK_RBUTTON;
    // The button state changes before the target is checked, so a button pressed over no window
    // still counts as held.
    in.keys[vk] = press ? BYTE(in.keys[vk] | 0x80) : BYTE(in.keys[vk] & ~0x80);
    if (!w)
        return;
    // The handle is kept because the messages sent below can destroy the window; w is looked up
    // again after them.
    HWND hwnd = w->handle;
    if (press) {
        // A press in an inactive top level asks the window whether it
        // activates, then activates it first; an eaten press goes no further.
        Window *top = w;
        while (top->parent)
            top = top->parent;
        if (in.active != top->handle) {
            const HWND topHandle = top->handle;
            const LRESULT how = SendMessageA(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(topHandle),
                                             MAKELPARAM(HTCLIENT, down));
            // The window may have destroyed its top level while answering, so the handle is
            // checked before activation.
            if (how != MA_NOACTIVATE && how != MA_NOACTIVATEANDEAT && FindWindowObject(topHandle))
                SetActiveWindow(topHandle);
            // An eaten press is also not remembered as the last press, so it cannot become the
            // first half of a double click.
            if (how == MA_ACTIVATEANDEAT || how == MA_NOACTIVATEANDEAT)
                return;
        }
        if (!(w = FindWindowObject(hwnd)))
            return;
        SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, down));
        if (!(w = FindWindowObject(hwnd)))
            return;
        const uint64_t now = sim::ClockNow();
        UINT msg = down;
        // A double click needs a class with CS_DBLCLKS, the same window and button, and closeness
        // in time and place. Presses at 0, 400 and 600 ms on one spot give down, double click,
        // down.
        if ((w->cls->style & CS_DBLCLKS) && in.lastDownWindow == hwnd && in.lastDownMessage == down &&
            now - in.lastDownTime <= kDoubleClickTicks &&
            std::abs(p.x - in.lastDownPoint.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
            std::abs(p.y - in.lastDownPoint.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2) {
            msg = down + 2; // the double-click message
            // Forgetting the press makes a third quick one start a new pair instead of giving a
            // second double click.
            in.lastDownWindow = nullptr;
        } else {
            in.lastDownWindow = hwnd;
            in.lastDownMessage = down;
            in.lastDownTime = now;
            in.lastDownPoint = p;
        }
        Post(hwnd, msg, MouseKeys(), ClientPoint(w, p));
    } else {
        Post(hwnd, down + 1, MouseKeys(), ClientPoint(w, p));
    }
}

} // namespace

// Clears the handle of this one window without sending it any message. Children are not looked at,
// so each destroyed window needs its own call.
void ForgetInputWindow(Window *w)
{
    Input &in = In();
    if (in.focus == w->handle)
        in.focus = nullptr;
    if (in.active == w->handle)
        in.active = nullptr;
    if (in.capture == w->handle)
        in.capture = nullptr;
    if (in.tracking == w->handle)
        in.tracking = nullptr;
    if (in.hovering == w->handle)
        in.hovering = nullptr;
    if (in.lastDownWindow == w->handle)
        in.lastDownWindow = nullptr;
}

void NoteInputMessage(const MSG &msg)
{
    Input &in = In();
    // The virtual key is used as an index into a table of 256 entries.
    if (msg.wParam > 255)
        return;
    BYTE &k = in.keyState[msg.wParam];
    switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Bit 30 says the key was already down. Auto-repeat therefore leaves the toggle alone, and
        // holding Caps Lock flips it once.
        if (!(msg.lParam & (1 << 30)))
            k ^= 1;
        k |= 0x80;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        k &= static_cast<BYTE>(~0x80);
        break;
    default:
        break;
    }
}

void ResetInput()
{
    // Focus, activation and capture are dropped without messages. A hover timer that fires
    // afterwards finds no hovering window and returns.
    In() = Input{};
}

// Returns true when the message was handled here, with the answer in *result. On false *result is
// left untouched and the caller has to supply one.
bool DefaultInputMessage(Window *w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    switch (msg) {
    case WM_NCHITTEST:
        *result = HTCLIENT;
        return true;
    case WM_MOUSEACTIVATE:
        // A child's parent decides first.
        *result = 0;
        // The question climbs through each child's parent. A non-zero answer from above stands; 0
        // from the whole chain becomes MA_ACTIVATE.
        if (w->parent && (w->style & WS_CHILD))
            *result = SendMessageA(w->parent->handle, msg, wParam, lParam);
        if (*result == 0)
            *result = MA_ACTIVATE;
        return true;
    case WM_SETCURSOR:
        // The parent may set it first; else the class cursor.
        if (w->parent && (w->style & WS_CHILD) &&
            SendMessageA(w->parent->handle, WM_SETCURSOR, wParam, lParam)) {
            *result = TRUE;
            return true;
        }
        if (LOWORD(lParam) == HTCLIENT && w->cls->cursor)
            SetCursor(w->cls->cursor);
        *result = FALSE;
        return true;
    case WM_ACTIVATE:
        // An activated window without the focus inside takes it.
        if (LOWORD(wParam) != WA_INACTIVE) {
            // IsChild is false for the window itself, so SetFocus is also called when the window
            // already has the focus; it then returns early without sending anything.
            HWND focus = In().focus;
            if (!focus || !IsChild(w->handle, focus))
                SetFocus(w->handle);
        }
        *result = 0;
        return true;
    case WM_CHANGEUISTATE:
        // Asked of the top level, which tells its whole tree.
        if (w->parent && (w->style & WS_CHILD))
            SendMessageA(w->parent->handle, msg, wParam, lParam);
        else
            SendMessageA(w->handle, WM_UPDATEUISTATE, wParam, lParam);
        *result = 0;
        return true;
    case WM_UPDATEUISTATE: {
        // The low word of wParam says whether to set or clear, the high word which flags. Only the
        // two flags named here are kept.
        const WORD flags = HIWORD(wParam) & (UISF_HIDEFOCUS | UISF_HIDEACCEL);
        if (LOWORD(wParam) == UIS_CLEAR)
            w->uiState = static_cast<WORD>(w->uiState & ~flags);
        else if (LOWORD(wParam) == UIS_SET || LOWORD(wParam) == UIS_INITIALIZE)
            w->uiState = static_cast<WORD>(w->uiState | flags);
        // The handles are copied first because a child's window procedure may change the list of
        // children while it is being walked.
        std::vector<HWND> children;
        for (Window *c : w->children)
            children.push_back(c->handle);
        for (HWND c : children)
            SendMessageA(c, msg, wParam, lParam);
        *result = 0;
        return true;
    }
    case WM_QUERYUISTATE:
        *result = w->uiState;
        return true;
    case WM_MOUSEWHEEL:
        // Unhandled turns go up to the parent.
        *result = w->parent && (w->style & WS_CHILD) ? SendMessageA(w->parent->handle, msg, wParam, lParam) : 0;
        return true;
    default:
        return false;
    }
}

} // namespace simdesktop::detail

using namespace simdesktop::detail;

extern "C" {

// Moves the focus and returns the window that had it. Null takes the focus from every window and
// leaves the activation as it is.
WINUSERAPI HWND WINAPI SetFocus(HWND hWnd)
{
    Input &in = In();
    const HWND old = in.focus;
    if (hWnd) {
        Window *w = FindWindowObject(hWnd);
        if (!w)
            return nullptr;
        if (old == hWnd)
            return old;
        Window *top = w;
        while (top->parent)
            top = top->parent;
        // The focus can only be in the active top level, so that is activated first. Its
        // WM_ACTIVATE handling may call SetFocus again from inside this call.
        if (in.active != top->handle) {
            in.focus = nullptr; // activation may move the focus; this call decides it
            SetActiveWindow(top->handle);
            if (!FindWindowObject(hWnd))
                return nullptr;
        }
    }
    // If activation gave the focus to the top level, that window is the one to lose it now:
    // SetFocus(child) in an inactive window first focuses the top level, which then gets
    // WM_KILLFOCUS before the child gets WM_SETFOCUS.
    const HWND previous = in.focus ? in.focus : old;
    if (previous == hWnd)
        return previous;
    // Set before the messages go out, so GetFocus already names the new window inside their
    // handlers.
    in.focus = hWnd;
    if (previous && FindWindowObject(previous))
        SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    // A WM_KILLFOCUS handler may have moved the focus on or destroyed the window; then WM_SETFOCUS
    // would be untrue and is not sent.
    if (hWnd && in.focus == hWnd && FindWindowObject(hWnd))
        SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

WINUSERAPI HWND WINAPI GetFocus(void)
{
    return In().focus;
}

WINUSERAPI HWND WINAPI SetActiveWindow(HWND hWnd)
{
    Input &in = In();
    Window *w = hWnd ? FindWindowObject(hWnd) : nullptr;
    if (hWnd && !w)
        return nullptr;
    // Only top levels become active, so a child stands for the one that holds it.
    while (w && w->parent)
        w = w->parent;
    const HWND old = in.active;
    const HWND target = w ? w->handle : nullptr;
    if (old == target)
        return old;
    in.active = target;
    if (Window *t = target ? FindWindowObject(target) : nullptr; t && t->owner) {
        // Entries are filed under the root of the owner chain. If A owns B and B owns C,
        // activating C records C for A.
        Window *root = t->owner;
        while (root->owner)
            root = root->owner;
        auto &popups = in.lastPopups;
        // The earlier entry of this root goes first, which keeps one popup per root.
        popups.erase(std::remove_if(popups.begin(), popups.end(),
                                    [root](const std::pair<HWND, HWND> &e) { return e.first == root->handle; }),
                     popups.end());
        popups.emplace_back(root->handle, target);
    }
    if (old && FindWindowObject(old))
        SendMessageA(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(target));
    // The handler of WA_INACTIVE may have activated something else, and then this window is not
    // told that it is active.
    if (target && in.active == target && FindWindowObject(target))
        SendMessageA(target, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

WINUSERAPI HWND WINAPI GetActiveWindow(void)
{
    return In().active;
}

WINUSERAPI BOOL WINAPI SetForegroundWindow(HWND hWnd)
{
    if (!FindWindowObject(hWnd))
        return FALSE;
    SetActiveWindow(hWnd);
    return TRUE;
}

WINUSERAPI HWND WINAPI GetForegroundWindow(void)
{
    // The simulated desktop has one input state, so the foreground window and the active window
    // are the same.
    return In().active;
}

WINUSERAPI HWND WINAPI GetLastActivePopup(HWND hWnd)
{
    if (!FindWindowObject(hWnd))
        return nullptr;
    // Popups are filed under their root owner only. A popup that has since been hidden, disabled
    // or destroyed is passed over, and the window itself is the answer.
    for (const auto &[owner, popup] : In().lastPopups)
        if (owner == hWnd && FindWindowObject(popup) && IsWindowVisible(popup) && IsWindowEnabled(popup))
            return popup;
    return hWnd;
}

WINUSERAPI void WINAPI SwitchToThisWindow(HWND hWnd, BOOL)
{
    if (!FindWindowObject(hWnd))
        return;
    if (!IsWindowVisible(hWnd))
        ShowWindow(hWnd, SW_SHOW);
    SetForegroundWindow(hWnd);
}

WINUSERAPI BOOL WINAPI FlashWindowEx(PFLASHWINFO pfwi)
{
    if (!pfwi || pfwi->cbSize != sizeof *pfwi || !FindWindowObject(pfwi->hwnd))
        return FALSE;
    // Nothing is drawn: the request is only recorded, for Flashes to return.
    In().flashes.push_back({pfwi->hwnd, pfwi->dwFlags, pfwi->uCount});
    return TRUE;
}

WINUSERAPI BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    // A window already in the wanted state gets no WM_ENABLE and no repaint.
    if (bEnable == !wasDisabled)
        return wasDisabled;
    if (bEnable) {
        w->style &= ~WS_DISABLED;
    } else {
        w->style |= WS_DISABLED;
        // A disabled window gives up the focus and the capture.
        Input &in = In();
        // The focus may sit in a child, which the disabled parent now cuts off from input too.
        if (in.focus && (in.focus == hWnd || IsChild(hWnd, in.focus)))
            SetFocus(nullptr);
        if (in.capture == hWnd)
            ReleaseCapture();
    }
    // Giving up the focus or capture ran window procedures, so the window may be gone by now.
    if (FindWindowObject(hWnd))
        SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    if (Window *again = FindWindowObject(hWnd))
        InvalidateWindow(again, nullptr, true, true);
    return wasDisabled;
}

WINUSERAPI BOOL WINAPI IsWindowEnabled(HWND hWnd)
{
    Window *w = FindWindowObject(hWnd);
    return w && !(w->style & WS_DISABLED);
}

WINUSERAPI HWND WINAPI SetCapture(HWND hWnd)
{
    Input &in = In();
    if (hWnd && !FindWindowObject(hWnd))
        return nullptr;
    const HWND old = in.capture;
    // The capture changes before the old window hears of it, so GetCapture in its handler names
    // the new one. Setting the same window again sends nothing.
    in.capture = hWnd;
    if (old && old != hWnd && FindWindowObject(old))
        SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

WINUSERAPI BOOL WINAPI ReleaseCapture(void)
{
    Input &in = In();
    const HWND old = in.capture;
    // Cleared first, so a handler that calls ReleaseCapture again finds nothing to release and the
    // message is not repeated.
    in.capture = nullptr;
    if (old && FindWindowObject(old))
        SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

WINUSERAPI HWND WINAPI GetCapture(void)
{
    return In().capture;
}

WINUSERAPI SHORT WINAPI GetKeyState(int nVirtKey)
{
    if (nVirtKey < 0 || nVirtKey > 255)
        return 0;
    // Mouse buttons as they are; keys as of the message being handled.
    const Input &in = In();
    const BYTE k = nVirtKey == VK_LBUTTON || nVirtKey == VK_RBUTTON ? in.keys[nVirtKey] : in.keyState[nVirtKey];
    // Bit 0x80 moves to the sign bit, so a held key reads as negative. A key held with its toggle
    // on is 0x81 and comes back as 0x8001.
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

WINUSERAPI BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd)
{
    Window *w = FindWindowObject(hWnd);
    // Each step up counts only while the lower window has WS_CHILD. A window is not its own child.
    for (Window *p = w ? w->parent : nullptr; p && (w->style & WS_CHILD); w = p, p = p->parent)
        if (p->handle == hWndParent)
            return TRUE;
    return FALSE;
}

WINUSERAPI BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpPoint)
        return FALSE;
    const RECT r = ScreenRect(w);
    lpPoint->x -= r.left;
    lpPoint->y -= r.top;
    return TRUE;
}

WINUSERAPI HWND WINAPI WindowFromPoint(POINT Point)
{
    // Unlike MouseTarget this ignores the capture and the enabled state, so it can return a
    // disabled window.
    Window *w = HitIn(TopLevelWindows(), Point);
    return w ? w->handle : nullptr;
}

WINUSERAPI HWND WINAPI ChildWindowFromPoint(HWND hWndParent, POINT Point)
{
    Window *p = FindWindowObject(hWndParent);
    if (!p)
        return nullptr;
    if (!Contains({0, 0, p->rect.right - p->rect.left, p->rect.bottom - p->rect.top}, Point))
        return nullptr;
    // The point is in the parent's coordinates. Only direct children are tried, hidden and
    // disabled ones included, and no window is asked by message.
    for (Window *c : p->children)
        if (Contains(c->rect, Point))
            return c->handle;
    return hWndParent;
}

WINUSERAPI BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack)
{
    if (!lpEventTrack || lpEventTrack->cbSize != sizeof *lpEventTrack)
        return FALSE;
    if (!FindWindowObject(lpEventTrack->hwndTrack))
        return FALSE;
    Input &in = In();
    const HWND hwnd = lpEventTrack->hwndTrack;
    const DWORD flags = lpEventTrack->dwFlags;
    if (flags & TME_CANCEL) {
        // Cancelling for one window leaves tracking that belongs to another alone.
        if ((flags & TME_LEAVE) && in.tracking == hwnd)
            in.tracking = nullptr;
        if ((flags & TME_HOVER) && in.hovering == hwnd) {
            in.hovering = nullptr;
            KillSystemTimer(hwnd, FireHover);
        }
        return TRUE;
    }
    // One window is tracked at a time, and a new request replaces the old. If the pointer is
    // already elsewhere, the next MouseMove posts the leave.
    if (flags & TME_LEAVE)
        in.tracking = hwnd;
    if (flags & TME_HOVER) {
        UINT ms = lpEventTrack->dwHoverTime;
        if (ms == HOVER_DEFAULT)
            SystemParametersInfoA(SPI_GETMOUSEHOVERTIME, 0, &ms, 0);
        in.hovering = hwnd;
        in.hoverMs = ms;
        in.hoverPoint = in.cursor;
        SetSystemTimer(hwnd, ms, FireHover);
    }
    return TRUE;
}

WINUSERAPI BOOL WINAPI GetCursorPos(LPPOINT lpPoint)
{
    if (!lpPoint)
        return FALSE;
    *lpPoint = In().cursor;
    return TRUE;
}

} // extern "C"

namespace simdesktop
{

std::vector<Flash> Flashes()
{
    return In().flashes;
}

void MouseMove(int x, int y)
{
    Input &in = In();
    const POINT p{x, y};
    in.cursor = p;
    Window *w = MouseTarget(p);
    // The leave is posted once; the window must ask again to get another.
    if (in.tracking && (!w || w->handle != in.tracking)) {
        Post(in.tracking, WM_MOUSELEAVE, 0, 0);
        in.tracking = nullptr;
    }
    // Hovering ends off the window; a move past the hover box starts its time again.
    if (in.hovering && (!w || w->handle != in.hovering)) {
        KillSystemTimer(in.hovering, FireHover);
        in.hovering = nullptr;
    } else if (in.hovering && (std::abs(p.x - in.hoverPoint.x) > kHoverBox / 2 ||
                               std::abs(p.y - in.hoverPoint.y) > kHoverBox / 2)) {
        // The box is centred on the new point. A rest that began at x = 10 survives a move to 12
        // but starts over at 13.
        in.hoverPoint = p;
        SetSystemTimer(in.hovering, in.hoverMs, FireHover);
    }
    if (!w)
        return;
    SendMessageA(w->handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(w->handle), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    if ((w = FindWindowObject(w->handle)) != nullptr)
        Post(w->handle, WM_MOUSEMOVE, MouseKeys(), ClientPoint(w, p));
}

void MouseDown(int x, int y, bool right)
{
    MouseButton({x, y}, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, true);
}

void MouseUp(int x, int y, bool right)
{
    // The down message is right here too: MouseButton derives the release from it.
    MouseButton({x, y}, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, false);
}

void Click(int x, int y)
{
    MouseMove(x, y);
    MouseDown(x, y);
    MouseUp(x, y);
}

void ClickWindow(HWND__ *window)
{
    Window *w = FindWindowObject(window);
    if (!w)
        return;
    // The click goes to whatever takes the centre point, which can be a child, a covering window
    // or the capture window. For {100, 50, 200, 150} that point is (150, 100).
    const RECT r = ScreenRect(w);
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void Wheel(int x, int y, int delta)
{
    Input &in = In();
    in.cursor = {x, y};
    // The wheel goes by the pointer, not the focus, and its lParam holds screen coordinates,
    // unlike the other mouse messages posted here. The cast keeps the sign of the turn: -120
    // travels as 0xFF88.
    if (Window *w = MouseTarget({x, y}))
        Post(w->handle, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), static_cast<WORD>(static_cast<SHORT>(delta))),
             MAKELPARAM(x, y));
}

void Key(int vk, bool down)
{
    Input &in = In();
    if (vk < 0 || vk > 255)
        return;
    // Read before the table changes, since it decides both the toggle and the repeat bit below.
    const bool wasDown = (in.keys[vk] & 0x80) != 0;
    if (down)
        in.keys[vk] = static_cast<BYTE>((wasDown ? in.keys[vk] : in.keys[vk] ^ 1) | 0x80);
    else
        in.keys[vk] &= static_cast<BYTE>(~0x80);
    // Without a focus the active window gets the keys. With neither, the key state has still been
    // updated.
    HWND target = in.focus ? in.focus : in.active;
    if (!target)
        return;
    // With Alt held (and for Alt itself) the system key messages; bit 29 says Alt.
    const bool alt = (in.keys[VK_MENU] & 0x80) || (vk == VK_MENU && !down);
    const UINT msg = alt || vk == VK_MENU ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    LPARAM lParam = 1 | (alt ? (1 << 29) : 0);
    if (down && wasDown)
        lParam |= 1 << 30;
    // A release always says that the key was down (bit 30) and is going up (bit 31), so without
    // Alt its low 32 bits are 0xC0000001.
    if (!down)
        lParam |= (1 << 30) | static_cast<LPARAM>(1u << 31);
    Post(target, msg, static_cast<WPARAM>(vk), lParam);
}

void TypeKey(int vk, char character)
{
    Key(vk, true);
    const Input &in = In();
    HWND target = in.focus ? in.focus : in.active;
    // The character goes between the key's down and up messages, and character 0 sends the key
    // alone. The BYTE cast keeps characters above 127 from being sign-extended in wParam.
    if (character && target) {
        const bool alt = (in.keys[VK_MENU] & 0x80) != 0;
        Post(target, alt ? WM_SYSCHAR : WM_CHAR, static_cast<BYTE>(character), 1 | (alt ? (1 << 29) : 0));
    }
    Key(vk, false);
}

} // namespace simdesktop
