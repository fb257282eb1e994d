// Owner-drawn buttons: the take-over of a "Button" child, its settings, its
// window procedure (mouse, keyboard, check state, radio groups, timers), the
// off-screen painting over the parent's background, redraw requests, the
// strip and icon loading with the shared strips of a cache owner, and the
// glow, fade-in and pulse animation.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dialog_skin.h"
#include "images.h"
#include "skin_button_record.h"
#include "system.h"
#include "takeover.h"
#include "winuser.h"

#ifndef VK_ADD
#define VK_ADD 0x6B
#endif
#ifndef VK_SUBTRACT
#define VK_SUBTRACT 0x6D
#endif
#ifndef VK_OEM_PLUS
#define VK_OEM_PLUS 0xBB
#endif
#ifndef VK_OEM_MINUS
#define VK_OEM_MINUS 0xBD
#endif

namespace
{

// The window property that holds the record pointer. Having it is what marks a window as taken
// over, so it must be set before the window procedure is swapped and removed before the record is
// freed.
constexpr char kButtonProp[] = "QxButtn";
constexpr UINT kPaletteChanged = 0x0311; // WM_PALETTECHANGED
// SharedImageName puts this before the path or number: resource 7 gives "QxBtn++#00007#", and path
// a.png gives "QxBtn++a.png".
constexpr char kStripPrefix[] = "QxBtn";
// Both fade directions are held within these ends, so the alpha never reaches 0.
constexpr int kMinAlpha = 12, kMaxAlpha = 255;

// The auto-repeat's tick count: only one button is pressed at a time.
uint32_t g_repeatTicks;

// The record may be null, because a handler can destroy the window before it passes the message
// on; the message then goes to DefWindowProcA.
LRESULT PassOn(SkinButtonRecord *r, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (r && r->previous)
        return CallWindowProcA(r->previous, window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Paint keeps one finished face per state: 0 normal, 1 hovered, 2 pressed. It draws a face only
// when its slot is null, so a change to something drawn into the faces has to come through here or
// the old picture stays.
void DropFaces(SkinButtonRecord &r)
{
    for (GpBitmap *&face : r.faces) {
        DeleteGdiplusBitmap(face);
        face = nullptr;
    }
}

// TakeSnapshot does nothing while a snapshot is held, so this is also how a new one is allowed.
void DropSnapshot(SkinButtonRecord &r)
{
    if (r.snapshot)
        DeleteObject(r.snapshot);
    r.snapshot = nullptr;
}

// Builds the key from the record's current path and number. SharedImageName uses the path when
// there is one and the number otherwise; the image itself plays no part in the name.
SharedImageKey StripKey(const SkinButtonRecord &r, GpImage *image)
{
    SharedImageKey key{};
    key.image = image;
    key.owner = r.cacheOwner;
    if (r.stripPath[0])
        CopyStringN(key.path, sizeof key.path, r.stripPath);
    key.resourceNumber = static_cast<int>(r.stripId);
    return key;
}

// The name is rebuilt from stripPath and stripId, so this has to run while they still hold the
// values used at registration. SetSharedImageProp removes the entry only if it still points to
// this record, so another button's entry under the same name survives.
void Unregister(SkinButtonRecord &r)
{
    // SetSharedImageProp ignores a key with a null image, so the record's address fills that field
    // when there is no strip. The cache owner may have been destroyed before the button, hence the
    // IsWindow test.
    if (r.registeredKey && r.cacheOwner && IsWindow(r.cacheOwner))
        SetSharedImageProp(StripKey(r, r.strip ? r.strip : reinterpret_cast<GpImage *>(&r)), &r, kStripPrefix,
                           true);
    r.registeredKey = false;
}

// The registration goes first: other buttons reach the strip through the registered record and
// must not find it once the image is disposed of.
void ReleaseImages(SkinButtonRecord &r)
{
    Unregister(r);
    if (r.strip)
        GdipDisposeImage(r.strip);
    if (r.icon)
        GdipDisposeImage(r.icon);
    r.strip = nullptr;
    r.icon = nullptr;
}

RECT Client(HWND window)
{
    RECT rc{};
    GetClientRect(window, &rc);
    return rc;
}

bool Transparent(const SkinButtonRecord &r) { return (r.stateFlags & QX_SKS_TRANSPARENT) != 0; }

// The window asked for its background: the parent, or the parent's parent under
// QX_SKS_GRANDPARENT. The result is null when that window does not exist, and callers check for
// it.
HWND BackgroundSource(const SkinButtonRecord &r, HWND window)
{
    HWND parent = GetParent(window);
    return (r.stateFlags & QX_SKS_GRANDPARENT) && parent ? GetParent(parent) : parent;
}

// Copies the parent's pixels under the button, as the fallback background when no window answers
// QXM_GETBACKGROUND. An existing snapshot is kept. A device context passed in stays the caller's;
// one fetched here is released here.
void TakeSnapshot(SkinButtonRecord &r, HWND window, HDC parentDc)
{
    if (!Transparent(r) || r.kind == BS_GROUPBOX || r.snapshot)
        return;
    HWND parent = GetParent(window);
    if (!parent)
        return;
    RECT rc = Client(window);
    // The button's client origin goes through screen coordinates into the parent's, which gives
    // the source corner for the copy.
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    ScreenToClient(parent, &origin);
    HDC dc = parentDc ? parentDc : GetDC(parent);
    if (!dc)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
    if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, rc.right, rc.bottom, dc, origin.x, origin.y, SRCCOPY);
        // The bitmap must leave the memory context before the record keeps it, since a bitmap can
        // be selected into only one context at a time.
        SelectObject(memory, old);
        r.snapshot = bitmap;
        // The record owns the bitmap now; clearing the local keeps the clean-up below from
        // deleting it.
        bitmap = nullptr;
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    if (!parentDc)
        ReleaseDC(parent, dc);
}

// Puts the fade at one end, with the alpha set to fall next. If it starts at 12, the first falling
// step stays at 12 and turns the direction round. Glow is worked out afresh here: it runs for a
// default button, or for a focused one with focusOnHover, so a change of either needs this call.
void ResetFade(SkinButtonRecord &r, bool full)
{
    r.fadeAlpha = full ? kMaxAlpha : kMinAlpha;
    r.stateFlags &= ~QX_SKS_FADE_INWARD;
    r.fadeStep = (r.animationOptions & QX_SKB_ANIM_FAST) ? 110 : 45;
    if (r.animationOptions & QX_SKB_ANIM_GLOW) {
        if ((r.defaultFlag & 1) || (r.focused && r.focusOnHover))
            r.animationsRunning |= QX_SKB_ANIM_GLOW;
        else
            r.animationsRunning &= ~QX_SKB_ANIM_GLOW;
    }
}

// Measures a sample with a tall letter and a descender, so the result covers a full text line. It
// is 0 without a device context, and LoadStripAndIcon then uses the strip's height as the glyph
// size.
int MeasureLineHeight(HWND window, HFONT font)
{
    HDC dc = GetDC(window);
    if (!dc)
        return 0;
    RECT rc{0, 0, 1000, 0};
    MeasureText(dc, "W&j", &rc, DT_SINGLELINE | DT_CALCRECT, font);
    ReleaseDC(window, dc);
    return rc.bottom - rc.top;
}

// The flag makes repeated calls harmless: a running timer is not restarted. The window handle
// serves as the timer id, and StopAnimationTimer must use the same one. Ticks go straight to
// SkinButtonFadeTimer and not through the window procedure.
void StartAnimationTimer(SkinButtonRecord &r, HWND window)
{
    if (r.stateFlags & QX_SKS_ANIMATION_TIMER)
        return;
    SetTimer(window, reinterpret_cast<UINT_PTR>(window), std::max<uint32_t>(r.timerPeriod, 10), SkinButtonFadeTimer);
    r.stateFlags |= QX_SKS_ANIMATION_TIMER;
}

void StopAnimationTimer(SkinButtonRecord &r, HWND window)
{
    if (r.stateFlags & QX_SKS_ANIMATION_TIMER)
        KillTimer(window, reinterpret_cast<UINT_PTR>(window));
    r.stateFlags &= ~QX_SKS_ANIMATION_TIMER;
}

void StopRepeat(SkinButtonRecord &r, HWND window)
{
    if (r.stateFlags & QX_SKS_REPEATING)
        KillTimer(window, QX_SKB_REPEAT_TIMER);
    r.stateFlags &= ~QX_SKS_REPEATING;
}

// Invalidates as little as the change needs. The argument full says that more than the hover or
// press state changed, glyphOnly that just the check mark did, and erase also asks for an
// immediate paint where the background is already at hand. Hidden windows are not invalidated.
void Redraw(SkinButtonRecord &r, HWND window, bool erase, bool full, bool glyphOnly)
{
    // Push buttons without strip or icon, or with a strip whose metrics say keepFaces, skip the
    // narrowing and face dropping below and go straight to the background question.
    RECT rc = Client(window);
    const bool pushDirect = IsPushKind(r.kind) && (!(r.appearance & (QX_SKB_STRIP | QX_SKB_ICON)) ||
                                                   (r.strip && r.metrics.keepFaces));
    if (!pushDirect) {
        if (IsCheckKind(r.kind) || IsRadioKind(r.kind)) {
            // The text needs no repaint when its colour is the same hovered or not. The area
            // shrinks to a square at the left as wide as the control is high: a 120 by 16 check
            // box repaints 16 by 16.
            if (glyphOnly || (!full && r.colours.text == r.colours.hotText))
                rc = {0, 0, rc.bottom, rc.bottom};
        } else if (r.kind == BS_GROUPBOX) {
            DropFaces(r);
            if (full && IsWindowVisible(window)) {
                // A group box repaints only its caption band, through the parent, so the controls
                // inside the frame are left alone.
                const RECT band{0, 0, rc.right, r.groupCaptionHeight};
                InvalidateChildArea(GetParent(window), window, &band, false, true);
            }
            return;
        } else if (r.kind != BS_USERBUTTON && r.kind != BS_OWNERDRAW && full) {
            DropFaces(r);
        }
        if (!IsWindowVisible(window))
            return;
        if (!Transparent(r)) {
            InvalidateRect(window, &rc, erase);
            return;
        }
    } else if (!IsWindowVisible(window)) {
        return;
    }
    // The source is asked on each redraw, so a parent that starts to answer later replaces the
    // snapshot. What is kept is the address of its bitmap handle, not a copy of the bitmap.
    HWND source = BackgroundSource(r, window);
    auto *answer = source ? reinterpret_cast<HBITMAP *>(SendMessageA(source, QXM_GETBACKGROUND, 0, 0)) : nullptr;
    if (answer || r.snapshot || !Transparent(r)) {
        if (answer) {
            r.parentBackground = answer;
            DropSnapshot(r);
        }
        InvalidateRect(window, &rc, FALSE);
        if (erase)
            UpdateWindow(window);
        return;
    }
    // A transparent button with neither an answer nor a snapshot has nothing to paint over, so the
    // area is invalidated by way of the parent.
    InvalidateChildArea(GetParent(window), window, &rc, erase, true);
}

// Called from Paint, so images load at the first paint that needs them. Whatever is already loaded
// is left alone, which makes the call cheap on later paints and lets it reload after
// ReleaseImages.
void LoadStripAndIcon(SkinButtonRecord &r, HWND window)
{
    const bool path = (r.appearance & QX_SKB_STRIP_PATH) && r.stripPath[0];
    if (!path && !(r.module && (r.stripId || r.iconId)))
        return;
    if ((r.appearance & QX_SKB_ICON) && !r.icon && r.iconId) {
        if (r.module)
            r.icon = LoadGdiplusImageResource(r.module, MAKEINTRESOURCEA(r.iconId));
        // If the given module lacks the icon, the module that created the window is tried.
        if (!r.icon) {
            auto own = reinterpret_cast<HMODULE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
            if (own)
                r.icon = LoadGdiplusImageResource(own, MAKEINTRESOURCEA(r.iconId));
        }
    }
    if (r.strip || !(path || (r.module && r.stripId)))
        return;
    GpImage *image = nullptr;
    if (r.cacheOwner) {
        char name[QX_SHARED_IMAGE_NAME];
        SharedImageKey key = StripKey(r, reinterpret_cast<GpImage *>(&r));
        auto *other = static_cast<SkinButtonRecord *>(FindSharedImageProp(key, kStripPrefix, name));
        // A button with the same strip lends its image. The clone belongs to this record, so
        // either button can be destroyed first without touching the other's strip.
        if (other && other != &r && other->strip)
            image = CloneGdiplusBitmap(other->strip);
    }
    if (!image)
        image = path ? LoadGdiplusImageFile(r.stripPath) : LoadGdiplusImageResource(r.module, MAKEINTRESOURCEA(r.stripId));
    if (!image)
        return;
    UINT flags = 0;
    GdipGetImageFlags(image, &flags);
    // An image without an alpha channel gets a keyed copy in its place, and the loaded one is
    // disposed of. If the copy fails the button stays without a strip, and the next paint tries
    // again.
    if (!(flags & ImageFlagsHasAlpha)) {
        GpBitmap *keyed = MakeColourKeyTransparent(image, -1);
        GdipDisposeImage(image);
        image = keyed;
        if (!image)
            return;
    }
    r.strip = image;
    UINT w = 0, h = 0;
    GetImageSize(image, &w, &h);
    r.glyphSize = r.textLineHeight ? r.textLineHeight : static_cast<int>(h);
    if (r.cacheOwner) {
        char name[QX_SHARED_IMAGE_NAME];
        // Only the first holder of a name registers. Buttons that cloned the strip leave
        // registeredKey false, so Unregister does nothing for them. When the registrant goes, the
        // next button to load this strip takes the name.
        if (!FindSharedImageProp(StripKey(r, image), kStripPrefix, name)) {
            SetSharedImageProp(StripKey(r, image), &r, kStripPrefix, false);
            r.registeredKey = true;
        }
    }
}

// The siblings of a button in order, each once.
std::vector<HWND> Siblings(HWND window)
{
    // The walk follows the z-order, which can change between GetWindow calls; stopping at a window
    // already in the list prevents an endless loop.
    std::vector<HWND> list;
    HWND parent = GetParent(window);
    for (HWND w = parent ? GetWindow(parent, GW_CHILD) : nullptr; w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (std::find(list.begin(), list.end(), w) != list.end())
            break;
        list.push_back(w);
    }
    return list;
}

// Unchecks the other auto radio buttons of the button's group: from the
// nearest WS_GROUP sibling at or before it to the last one before the next
// WS_GROUP sibling, around the end of the list when the group is open
// there; every sibling is visited at most once.
void ClearRadioGroup(HWND window)
{
    const std::vector<HWND> list = Siblings(window);
    const auto self = std::find(list.begin(), list.end(), window);
    if (self == list.end())
        return;
    const size_t n = list.size(), at = static_cast<size_t>(self - list.begin());
    auto grouped = [&](size_t i) { return (GetWindowLongA(list[i % n], GWL_STYLE) & WS_GROUP) != 0; };
    size_t start = at;
    size_t steps = 0;
    // Walks back to the group's first button. With siblings A (WS_GROUP), B, C, D (WS_GROUP), E
    // and C checked, it stops at A; the loop below then visits A, B and C and breaks at D. Without
    // any WS_GROUP, the limit of n - 1 steps ends the walk and all siblings count as one group.
    while (!grouped(start) && steps < n - 1) {
        start = (start + n - 1) % n;
        ++steps;
    }
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (start + k) % n;
        // The start normally carries WS_GROUP itself, so the test begins with the second sibling.
        if (k > 0 && grouped(i))
            break;
        if (list[i] == window)
            continue;
        int kind = 0;
        GetButtonKind(list[i], &kind);
        if (kind == BS_AUTORADIOBUTTON)
            SendMessageA(list[i], BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// Posted and not sent, so the parent reacts after the current message is finished and the button's
// state is settled.
void PostClick(HWND window)
{
    PostMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                 reinterpret_cast<LPARAM>(window));
}

bool Focused(HWND window) { return GetFocus() == window; }

// Ends a press or hover. leftButton and space say what was let go; the right button passes false
// for both, so it ends the tracking without a click.
void Release(SkinButtonRecord &r, HWND window, bool leftButton, bool space)
{
    if (!(r.mouseState & QX_BTM_TRACKING))
        return;
    if (GetCapture() == window)
        ReleaseCapture();
    if (IsPushKind(r.kind))
        StopRepeat(r, window);
    if (r.kind == BS_GROUPBOX) {
        r.mouseState &= ~0x7u;
        return;
    }
    if (r.mouseState & QX_BTM_INSIDE) {
        Redraw(r, window, false, false, false);
        const bool pressed = (r.mouseState & QX_BTM_PRESSED) != 0;
        // A press must end the way it began: the mouse button does not click while the space bar
        // holds the button down, and the space bar does not click during a mouse press. The
        // pointer must also be inside and the button focused.
        const bool click = pressed && r.focused &&
                           ((leftButton && !(r.mouseState & QX_BTM_SPACE)) ||
                            (space && !(r.mouseState & QX_BTM_MOUSE_PRESS)));
        if (click) {
            // The automatic kinds change their own state before the click is posted, so the parent
            // reads the new value. Three states go 0, 1, 2 and back to 0, as (2 + 1) % 3 is 0.
            // Other kinds only report the click and leave the state to the parent.
            if (r.kind == BS_AUTOCHECKBOX)
                SendMessageA(window, BM_SETCHECK, r.checkState == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
            else if (r.kind == BS_AUTO3STATE)
                SendMessageA(window, BM_SETCHECK, (r.checkState + 1) % 3, 0);
            else if (r.kind == BS_AUTORADIOBUTTON && r.checkState == BST_UNCHECKED)
                SendMessageA(window, BM_SETCHECK, BST_CHECKED, 0);
            PostClick(window);
        }
    }
    // The record may be gone when the click's BM_SETCHECK destroyed the window.
    if (SkinButtonRecord *again = FindSkinButtonRecord(window)) {
        again->mouseState &= ~0x7u;
        if (leftButton)
            again->mouseState &= ~QX_BTM_MOUSE_PRESS;
    }
}

// Pulse wins when both options are set. The alpha climbs from 13 on timer ticks: a fade-in with
// step 110 goes 123, 233, 255, done in three ticks, while a pulse with step 45 needs six to reach
// the top.
void StartHoverAnimation(SkinButtonRecord &r, HWND window)
{
    if (r.animationOptions & QX_SKB_ANIM_PULSE) {
        r.animationsRunning |= QX_SKB_ANIM_PULSE;
        r.fadeAlpha = 13;
        r.stateFlags |= QX_SKS_FADE_INWARD;
        r.fadeStep = 45;
    } else if (r.animationOptions & QX_SKB_ANIM_FADE_IN) {
        r.animationsRunning |= QX_SKB_ANIM_FADE_IN;
        r.fadeAlpha = 13;
        r.stateFlags |= QX_SKS_FADE_INWARD;
        r.fadeStep = 110;
    } else {
        return;
    }
    StartAnimationTimer(r, window);
}

// Follows the pointer with mouse capture: once the button has captured the mouse, moves outside
// its client area still arrive here, and that is how leaving is noticed. A press by the space bar
// holds the button until the key is released, so moves are ignored meanwhile.
void MouseMove(SkinButtonRecord &r, HWND window, LPARAM lParam)
{
    if (r.mouseState & QX_BTM_SPACE)
        return;
    const RECT rc = Client(window);
    // Under capture the coordinates can be negative; the cast to short turns a low word of 0xFFFB
    // into -5 instead of 65531.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const bool inside = PointInRect(rc, pt);
    const bool pressed = (r.mouseState & QX_BTM_PRESSED) != 0;
    if (!(r.mouseState & QX_BTM_TRACKING) || pressed) {
        if (r.focusOnHover && inside && !Focused(window))
            SetFocus(window);
        // Acts only when the pointer crosses the edge, so moves within the button cause no
        // repaint. During a press this applies even without hot tracking: dragging out shows the
        // button as released, dragging back shows it pressed.
        if ((r.hotTracking || pressed) && inside != ((r.mouseState & QX_BTM_INSIDE) != 0)) {
            if (!(r.mouseState & QX_BTM_TRACKING)) {
                SetCapture(window);
                r.mouseState |= QX_BTM_TRACKING | QX_BTM_INSIDE | QX_BTM_HOVER;
                StartHoverAnimation(r, window);
            } else if (inside) {
                r.mouseState |= QX_BTM_INSIDE | QX_BTM_HOVER;
            } else {
                r.mouseState &= ~(QX_BTM_INSIDE | QX_BTM_HOVER);
            }
            Redraw(r, window, false, false, false);
        }
        return;
    }
    if (inside) {
        // If the capture was lost while hovering, it is taken again, but not from another window
        // that holds it.
        if (!GetCapture())
            SetCapture(window);
        return;
    }
    if (GetCapture() == window)
        ReleaseCapture();
    r.mouseState &= ~(QX_BTM_TRACKING | QX_BTM_INSIDE | QX_BTM_HOVER);
    if (r.animationOptions & (QX_SKB_ANIM_PULSE | QX_SKB_ANIM_FADE_IN)) {
        // The pointer has left, so the alpha now falls from where it stands. The pulse is not cut
        // off here; SkinButtonFadeTimer ends it when the alpha reaches the bottom.
        r.stateFlags &= ~QX_SKS_FADE_INWARD;
        if (r.animationsRunning & QX_SKB_ANIM_PULSE)
            r.fadeStep = 45;
        else if (r.animationsRunning & QX_SKB_ANIM_FADE_IN)
            r.fadeStep = 110;
    }
    if (r.hotTracking)
        Redraw(r, window, true, false, false);
}

// Starts a mouse press. It relies on the SetFocus call made just before by the window procedure:
// if the focus did not arrive, there is no press. A press inside is also refused while another
// window has the capture.
void Press(SkinButtonRecord &r, HWND window, LPARAM lParam)
{
    if (r.kind == BS_GROUPBOX)
        return;
    const RECT rc = Client(window);
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const bool inside = PointInRect(rc, pt);
    HWND capture = GetCapture();
    if ((capture && capture != window && inside) || !r.focused)
        return;
    if (IsPushKind(r.kind) && (r.stateFlags & QX_SKS_REPEAT)) {
        // Half a second passes before the first repeat; the WM_TIMER handler then sets the same
        // timer to 50 milliseconds.
        SetTimer(window, QX_SKB_REPEAT_TIMER, 500, nullptr);
        r.stateFlags |= QX_SKS_REPEATING;
        g_repeatTicks = 0;
    }
    // The tracking bit is needed even without hot tracking, because Release returns at once when
    // it is missing.
    r.mouseState |= QX_BTM_PRESSED | QX_BTM_TRACKING;
    if (inside) {
        SetCapture(window);
        r.mouseState |= QX_BTM_INSIDE | QX_BTM_MOUSE_PRESS;
    } else {
        r.mouseState &= ~QX_BTM_INSIDE;
    }
    Redraw(r, window, false, false, false);
}

// Returns 0 for keys dealt with here and 1 for the rest; without the focus no key acts.
LRESULT Key(SkinButtonRecord &r, HWND window, UINT message, WPARAM key)
{
    if (!r.focused)
        return 1;
    const bool down = message == WM_KEYDOWN;
    if (key == VK_RETURN) {
        // Sent, not posted, on key down. The matching key up is swallowed, so one stroke gives no
        // second click.
        if (down)
            SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
        return 0;
    }
    if (key == VK_SPACE) {
        if (down) {
            // Holding the key repeats WM_KEYDOWN, and only the first one may start the press.
            if (r.mouseState & QX_BTM_PRESSED)
                return 1;
            if (!(r.mouseState & QX_BTM_TRACKING))
                SetCapture(window);
            r.mouseState |= QX_BTM_TRACKING | QX_BTM_PRESSED | QX_BTM_INSIDE | QX_BTM_SPACE;
            Redraw(r, window, false, false, false);
            return 0;
        }
        // The bit goes before Release runs, so that MouseMove follows the pointer again; the click
        // test there relies on the space argument instead.
        r.mouseState &= ~QX_BTM_SPACE;
        Release(r, window, false, true);
        return 0;
    }
    if (down) {
        const bool plus = key == VK_ADD || key == VK_OEM_PLUS;
        // The main keyboard's minus counts only without Shift, since the shifted key is another
        // character on common layouts.
        const bool minus = key == VK_SUBTRACT || (key == VK_OEM_MINUS && !(GetKeyState(VK_SHIFT) & 0x8000));
        if (plus || minus) {
            SendMessageA(window, BM_SETCHECK, plus ? BST_CHECKED : BST_UNCHECKED, 0);
            PostClick(window);
        }
    }
    return 1;
}

// Any nonzero value means checked, except that kinds with three states keep BST_INDETERMINATE:
// value 2 gives state 2 on a BS_3STATE box but 1 on a BS_CHECKBOX. An unchanged state returns
// early without a repaint.
void SetCheck(SkinButtonRecord &r, HWND window, WPARAM value)
{
    int state = value == 0 ? 0 : 1;
    if (value == BST_INDETERMINATE && (r.kind == BS_3STATE || r.kind == BS_AUTO3STATE))
        state = BST_INDETERMINATE;
    if (state == r.checkState)
        return;
    r.checkState = state;
    // The check mark is part of the cached faces, so they must go before the redraw is requested.
    DropFaces(r);
    Redraw(r, window, false, false, true);
    // The new state is already stored when the group is cleared, so during the change two buttons
    // may briefly read as checked.
    if (r.kind == BS_AUTORADIOBUTTON && state == BST_CHECKED)
        ClearRadioGroup(window);
}

// Composes background, cached face and overlays in a memory bitmap and copies it over in one step,
// which avoids flicker. With a given context (WM_PRINTCLIENT) the whole client area counts as the
// paint area, and BeginPaint and EndPaint are both left out.
void Paint(SkinButtonRecord &r, HWND window, HDC given)
{
    PAINTSTRUCT ps{};
    HDC dc = given ? given : BeginPaint(window, &ps);
    if (!dc)
        return;
    r.resolution = GetDeviceCaps(dc, LOGPIXELSY);
    if (r.resolution == 0)
        r.resolution = 96;
    const RECT client = Client(window);
    r.paintRect = given ? client : ps.rcPaint;
    if (IsPushKind(r.kind) || r.kind == BS_GROUPBOX)
        r.fontSmoothing = GetFontSmoothingMode() != 0;
    const uint32_t depth = static_cast<uint32_t>(GetDcColorBits(dc));
    // Faces, snapshot and images are rebuilt for a new colour depth. The stored depth is 0 before
    // the first paint, so images are not released then. They are also kept when there is no number
    // or path, because a strip handed over as an image could not be loaded again.
    if (depth != r.colourDepth) {
        DropFaces(r);
        DropSnapshot(r);
        if (r.colourDepth && (r.stripId || r.iconId || r.stripPath[0]))
            ReleaseImages(r);
        r.colourDepth = depth;
    }
    const int w = client.right, h = client.bottom;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = memory && w > 0 && h > 0 ? CreateCompatibleBitmap(dc, w, h) : nullptr;
    GpGraphics *surface = nullptr;
    HGDIOBJ oldBitmap = bitmap ? SelectObject(memory, bitmap) : nullptr;
    // An empty client area also ends here, as no bitmap is made for it. EndPaint must still run,
    // or the window would stay in its painting state.
    if (!bitmap || GdipCreateFromHDC(memory, &surface) != Ok) {
        if (bitmap) {
            SelectObject(memory, oldBitmap);
            DeleteObject(bitmap);
        }
        if (memory)
            DeleteDC(memory);
        if (!given)
            EndPaint(window, &ps);
        return;
    }
    if (r.appearance & (QX_SKB_STRIP | QX_SKB_ICON))
        LoadStripAndIcon(r, window);
    if (Transparent(r) && r.kind != BS_GROUPBOX) {
        const bool once = (r.animationOptions & QX_SKB_ANIM_FAST) != 0;
        if (!once || !(r.stateFlags & QX_SKS_BACKGROUND_DRAWN)) {
            // The source is asked only until it has answered once; from then on the stored address
            // is used. Without an answer the snapshot fills in.
            if (!r.parentBackground && IsWindowVisible(window)) {
                HWND source = BackgroundSource(r, window);
                auto *answer =
                    source ? reinterpret_cast<HBITMAP *>(SendMessageA(source, QXM_GETBACKGROUND, 0, 0)) : nullptr;
                if (answer) {
                    r.parentBackground = answer;
                    DropSnapshot(r);
                } else {
                    TakeSnapshot(r, window, nullptr);
                }
            }
            GpBitmap *snap = nullptr;
            if (!r.parentBackground && r.snapshot)
                GdipCreateBitmapFromHBITMAP(r.snapshot, nullptr, &snap);
            DrawParentBackground(r.parentBackground, surface, snap, window, client,
                                 (r.stateFlags & QX_SKS_GRANDPARENT) ? 1 : 0);
            if (snap)
                GdipDisposeImage(snap);
            if (once) {
                r.stateFlags |= QX_SKS_BACKGROUND_DRAWN;
                SetTimer(window, QX_SKB_BACKGROUND_TIMER, 1000, nullptr);
            }
        }
    } else if (r.kind != BS_GROUPBOX) {
        // An opaque button takes the parent's WM_CTLCOLORBTN brush. The brush belongs to the
        // parent and is not deleted here, and a hollow one (BS_NULL) paints nothing.
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessageA(GetParent(window), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(memory),
                         reinterpret_cast<LPARAM>(window)));
        LOGBRUSH lb{};
        if (brush && !(GetObjectA(brush, sizeof lb, &lb) == sizeof lb && lb.lbStyle == BS_NULL)) {
            RECT all = client;
            FillRect(memory, &all, brush);
        }
    }
    const bool inside = (r.mouseState & QX_BTM_INSIDE) != 0;
    int slot = 0;
    // A pressed button whose pointer was dragged outside falls back to slot 0, the normal face.
    if (r.kind != BS_GROUPBOX && inside)
        slot = (r.mouseState & QX_BTM_PRESSED) ? 2 : 1;
    GpBitmap *face = r.faces[slot];
    GpGraphics *faceSurface = nullptr;
    const bool fresh = face == nullptr;
    if (fresh) {
        if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &face) != Ok ||
            GdipGetImageGraphicsContext(face, &faceSurface) != Ok) {
            DeleteGdiplusBitmap(face);
            face = nullptr;
        } else {
            // The face starts fully transparent, so the background already in the memory bitmap
            // shows wherever nothing is drawn.
            GdipGraphicsClear(faceSurface, 0);
        }
    }
    RECT textRect{};
    const bool pushKind = IsPushKind(r.kind), glyphKind = IsCheckKind(r.kind) || IsRadioKind(r.kind);
    // The text is laid out before the glyph, because the glyph drawing takes the text rectangle.
    if (glyphKind)
        textRect = LayoutCheckText(memory, r, client);
    if (faceSurface) {
        if (pushKind)
            DrawButtonFace(faceSurface, r, client);
        else if (IsCheckKind(r.kind))
            DrawCheckGlyph(faceSurface, r, client, textRect);
        else if (IsRadioKind(r.kind))
            DrawRadioGlyph(faceSurface, r, client, textRect);
        else if (r.kind == BS_GROUPBOX)
            DrawGroupBox(faceSurface, r, client, memory);
        GdipDeleteGraphics(faceSurface);
    }
    if (face && (pushKind || glyphKind || r.kind == BS_GROUPBOX)) {
        if (pushKind && !r.enabled && r.drawGreyed)
            DrawImageFaded(surface, face, 0, 0, 0, 0, w, h, false);
        else
            DrawImagePart(surface, 0, 0, w, h, face, 0, 0, 255);
    }
    // The record owns the face from here until DropFaces. After a failure null is stored, so the
    // next paint tries again.
    if (fresh)
        r.faces[slot] = face;
    GdipDeleteGraphics(surface);
    surface = nullptr;
    if (pushKind) {
        GdipCreateFromHDC(memory, &surface);
        // Without font smoothing the caption joins the composition; with it, the caption is drawn
        // on the target context after the copy below.
        if (!r.fontSmoothing)
            DrawButtonText(memory, surface, r, client);
        if (surface) {
            if (r.stateFlags & QX_SKS_DEFAULT_FRAME)
                DrawDefaultFrame(surface, r, client);
            if (r.stateFlags & QX_SKS_FOCUS_RECT)
                DrawButtonFocus(surface, r, client, nullptr);
            GdipDeleteGraphics(surface);
        }
    } else if (r.kind == BS_GROUPBOX && !r.fontSmoothing) {
        DrawGroupCaption(memory, r);
    }
    BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
    // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected
    // into a context.
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    // After composition, straight on the window.
    if (pushKind && r.fontSmoothing) {
        GpGraphics *g = nullptr;
        GdipCreateFromHDC(dc, &g);
        DrawButtonText(dc, g, r, client);
        if (g)
            GdipDeleteGraphics(g);
    } else if (r.kind == BS_GROUPBOX && r.fontSmoothing) {
        DrawGroupCaption(dc, r);
    } else if (glyphKind) {
        DrawCheckText(dc, r, textRect);
        GpGraphics *g = nullptr;
        if (GdipCreateFromHDC(dc, &g) == Ok) {
            DrawButtonFocus(g, r, client, &textRect);
            GdipDeleteGraphics(g);
        }
    }
    if (!given)
        EndPaint(window, &ps);
}

// Frees everything the record owns. The timers stop first so that no tick is left to come.
// EndTakeOver still needs r->previous, and the property must be gone before the memory, or a later
// message would find a freed record.
void Destroy(SkinButtonRecord *r, HWND window)
{
    StopAnimationTimer(*r, window);
    StopRepeat(*r, window);
    KillTimer(window, QX_SKB_BACKGROUND_TIMER);
    DropFaces(*r);
    DropSnapshot(*r);
    ReleaseImages(*r);
    EndTakeOver(window, SkinButtonWndProc, r->previous);
    RemovePropA(window, kButtonProp);
    std::free(r);
}

// calloc leaves each field not set below at zero or null. This has to run before the window
// procedure is swapped: the font and text are read with messages that the original procedure
// answers, whereas afterwards they are answered from this record.
SkinButtonRecord *CreateRecord(HWND window)
{
    auto *r = static_cast<SkinButtonRecord *>(std::calloc(1, sizeof(SkinButtonRecord)));
    if (!r)
        return nullptr;
    r->parent = GetParent(window);
    r->enabled = IsWindowEnabled(window) ? 1 : 0;
    r->focused = GetFocus() == window ? 1 : 0;
    r->style = static_cast<uint32_t>(GetWindowLongA(window, GWL_STYLE));
    // The low four bits of the style hold the button type. The kind is fixed here; later style
    // changes update r->style but not the kind.
    r->kind = static_cast<int32_t>(r->style & 0xF);
    r->stateFlags = QX_SKS_FOCUS_RECT | QX_SKS_DEFAULT_FRAME | QX_SKS_TRANSPARENT;
    r->bevelWidth = 3;
    r->cornerPercentage = -1;
    r->groupCornerCap = -1;
    r->groupCaptionHeight = 26;
    r->colours = {8, QX_UNSET_COLOUR, QX_UNSET_COLOUR, QX_UNSET_COLOUR, QX_UNSET_COLOUR, QX_UNSET_COLOUR,
                  QX_UNSET_COLOUR, QX_UNSET_COLOUR, QX_UNSET_COLOUR, QX_UNSET_COLOUR};
    r->classicCues = 1;
    r->lastFrame = r->lastOverlay = -1;
    const LRESULT ui = r->parent ? SendMessageA(r->parent, WM_QUERYUISTATE, 0, 0) : 0;
    // The parent's UI state says what to hide, so a missing bit means show. Without a parent the
    // state is 0 and both cues are shown.
    if (!(ui & UISF_HIDEACCEL))
        r->stateFlags |= QX_SKS_ACCELERATORS;
    if (!(ui & UISF_HIDEFOCUS))
        r->stateFlags |= QX_SKS_FOCUS_CUES;
    r->font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    GetWindowTextA(window, r->text, sizeof r->text);
    r->text[sizeof r->text - 1] = 0;
    r->textLineHeight = MeasureLineHeight(window, r->font);
    SetPropA(window, kButtonProp, r);
    ResetFade(*r, true);
    return r;
}

} // namespace

// Null means the window is not taken over, or no longer. Code that sends a message or moves the
// focus looks the record up again afterwards, since the window may have been destroyed meanwhile.
SkinButtonRecord *FindSkinButtonRecord(HWND window)
{
    return static_cast<SkinButtonRecord *>(GetPropA(window, kButtonProp));
}

// Applies settings to a button already taken over, and returns 0 if there is no record or no
// settings. The images are released and the faces dropped as needed, but no repaint is requested
// here.
int SkinButtonApplySettings(HWND window, const SkinButtonSettings *s)
{
    SkinButtonRecord *r = window ? FindSkinButtonRecord(window) : nullptr;
    if (!r || !s)
        return 0;
    // Masked bits are replaced and the others kept: appearance 3 with mask 6 and values 4 gives 1
    // | 4 = 5. Most fields are read only when their bit is in both mask and values.
    r->appearance = (r->appearance & ~s->mask) | s->values;
    const uint32_t present = s->values & s->mask;
    auto has = [&](uint32_t bit) { return (present & bit) != 0; };
    if (has(QX_SKB_VARIANT))
        r->variant = s->variant;
    if (has(QX_SKB_ANIMATION))
        r->animationOptions = s->animationOptions;
    if (has(QX_SKB_HOT_TRACKING))
        r->hotTracking = s->hotTracking;
    if (has(QX_SKB_FOCUS_ON_HOVER) && s->focusOnHover)
        r->focusOnHover = s->focusOnHover;
    if (has(QX_SKB_NO_FOCUS_RECT)) {
        if (s->noFocusRect)
            r->stateFlags |= QX_SKS_NEVER_FOCUS;
        else
            r->stateFlags &= ~QX_SKS_NEVER_FOCUS;
    }
    // This flag and autoRepeat below have no bit of their own: each call sets or clears them, so a
    // caller changing something else must fill them in too.
    r->stateFlags = s->backgroundFromGrandparent ? r->stateFlags | QX_SKS_GRANDPARENT
                                                 : r->stateFlags & ~QX_SKS_GRANDPARENT;
    if (has(QX_SKB_TRANSPARENT))
        r->stateFlags = s->transparent ? r->stateFlags | QX_SKS_TRANSPARENT : r->stateFlags & ~QX_SKS_TRANSPARENT;
    r->stateFlags = s->autoRepeat ? r->stateFlags | QX_SKS_REPEAT : r->stateFlags & ~QX_SKS_REPEAT;
    if (has(QX_SKB_BEVEL))
        r->bevelWidth = s->bevelWidth;
    if (has(QX_SKB_CORNER))
        r->cornerPercentage = s->cornerPercentage;
    if (has(QX_SKB_GROUP_CAP))
        r->groupCornerCap = s->groupCornerCap;
    if (has(QX_SKB_GRADIENT_BOX)) {
        r->colours.highlight = s->highlight;
        r->colours.shadow = s->shadow;
    }
    if (has(QX_SKB_CHECKED_COLOURS)) {
        r->colours.checkedHighlight = s->checkedHighlight;
        r->colours.checkedShadow = s->checkedShadow;
    }
    if (has(QX_SKB_TEXT_COLOUR))
        r->colours.text = s->text;
    if (has(QX_SKB_HOT_TEXT_COLOUR))
        r->colours.hotText = s->hotText;
    if (has(QX_SKB_GLYPH_COLOUR))
        r->colours.glyph = s->glyph;
    if (has(QX_SKB_FACE_COLOUR))
        r->colours.face = s->face;
    if (has(QX_SKB_HOT_FACE_COLOUR))
        r->colours.hotFace = s->hotFace;
    if (has(QX_SKB_STEPS))
        r->colours.steps = s->gradientSteps;
    if (has(QX_SKB_NO_CLASSIC_CUES))
        r->classicCues = 0;
    if (has(QX_SKB_CACHE_OWNER))
        r->cacheOwner = s->cacheOwner;
    if (has(QX_SKB_STRIP) || has(QX_SKB_ICON)) {
        // Must come before the numbers and the path change, because the shared name is rebuilt
        // from the old ones.
        ReleaseImages(*r);
        r->stripId = r->iconId = 0;
        if (s->strip || s->icon) {
            // With a module, strip holds a resource number that is loaded at the next paint.
            // Without one it is an image handle: the record keeps a keyed copy, and the handle is
            // not disposed of here.
            if (has(QX_SKB_MODULE) && s->module) {
                r->module = s->module;
                if (has(QX_SKB_ICON))
                    r->iconId = s->icon;
                if (has(QX_SKB_STRIP))
                    r->stripId = static_cast<uint32_t>(s->strip);
            } else if (has(QX_SKB_STRIP) && s->strip) {
                r->strip = MakeColourKeyTransparent(reinterpret_cast<GpImage *>(s->strip), -1);
            }
        }
    }
    if (has(QX_SKB_STRIP_PATH) && s->stripPath[0])
        CopyStringN(r->stripPath, sizeof r->stripPath, s->stripPath);
    if (has(QX_SKB_METRICS)) {
        r->metrics = s->metrics;
        SkinButtonMetrics &m = r->metrics;
        // Insets that are all zero count as not given and take the margins; a single nonzero inset
        // keeps all four as they are.
        if (!m.insetLeft && !m.insetTop && !m.insetRight && !m.insetBottom) {
            m.insetLeft = m.marginLeft;
            m.insetTop = m.marginTop;
            m.insetRight = m.marginRight;
            m.insetBottom = m.marginBottom;
        }
    }
    if ((r->stateFlags & QX_SKS_ANIMATION_TIMER) && r->animationOptions == 0)
        StopAnimationTimer(*r, window);
    // The period is read only when the timer starts, and a running timer keeps its own. Zero means
    // the default: 40 milliseconds with QX_SKB_ANIM_FAST, otherwise 85. The result is at least 10,
    // the shortest period SetTimer accepts.
    if (r->animationOptions && !(r->stateFlags & QX_SKS_ANIMATION_TIMER)) {
        r->timerPeriod = s->timerPeriod ? s->timerPeriod : (r->animationOptions & QX_SKB_ANIM_FAST) ? 40 : 85;
        r->timerPeriod = std::max<uint32_t>(r->timerPeriod, 10);
        StartAnimationTimer(*r, window);
        ResetFade(*r, true);
    }
    ResetFade(*r, true);
    DropFaces(*r);
    return 1;
}

// Takes over a window of class "Button"; any other class gives 0. The first call may pass null
// settings and keep the defaults. A second call only applies settings, so the procedure is never
// put in twice, and it returns 0 when they are null.
int SkinChildButton(HWND window, const SkinButtonSettings *settings)
{
    char cls[16] = {};
    if (!window || !GetClassNameA(window, cls, sizeof cls) || StrCompareNoCase(cls, "Button") != 0)
        return 0;
    if (FindSkinButtonRecord(window))
        return SkinButtonApplySettings(window, settings);
    SkinButtonRecord *r = CreateRecord(window);
    if (!r)
        return 0;
    if ((r->style & 0xF) == BS_DEFPUSHBUTTON)
        r->defaultFlag = 1;
    ForgetPassThrough(window, SkinButtonWndProc);
    // The record is already attached at this point, so the first message to the new procedure
    // finds it.
    r->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SkinButtonWndProc)));
    if (settings) {
        SkinButtonSettings copy = *settings;
        // On the first call each value bit counts as masked, so the caller need not fill in the
        // mask. The change is made on a copy, leaving the caller's settings as they were.
        copy.mask = copy.values;
        SkinButtonApplySettings(window, &copy);
    }
    return 1;
}

// Moves the alpha one step per tick and turns round at the ends. The faces are dropped each time
// because the alpha is drawn into them. Without a strip, or with no animation running, a tick does
// nothing, although the timer goes on.
VOID CALLBACK SkinButtonFadeTimer(HWND window, UINT, UINT_PTR, DWORD)
{
    SkinButtonRecord *r = FindSkinButtonRecord(window);
    if (!r || !(r->appearance & QX_SKB_STRIP))
        return;
    const uint32_t running = r->animationsRunning & (QX_SKB_ANIM_GLOW | QX_SKB_ANIM_FADE_IN | QX_SKB_ANIM_PULSE);
    // With focusOnHover, glow on its own rests while the button lacks the focus.
    if (!running || (running == QX_SKB_ANIM_GLOW && r->focusOnHover && !r->focused))
        return;
    DropFaces(*r);
    Redraw(*r, window, false, false, false);
    if (!(r->stateFlags & QX_SKS_FADE_INWARD)) {
        r->fadeAlpha -= r->fadeStep;
        // Falling from 255 by 45 gives 210, 165, 120, 75, 30 and then 12, where the direction
        // turns. A pulse ends only here, with the pointer outside, so it always fades out fully
        // before it stops.
        if (r->fadeAlpha < kMinAlpha) {
            r->fadeAlpha = kMinAlpha;
            r->stateFlags |= QX_SKS_FADE_INWARD;
            if (r->animationsRunning & QX_SKB_ANIM_FADE_IN) {
                r->animationsRunning &= ~QX_SKB_ANIM_FADE_IN;
                r->fadeStep = 45;
            } else if (!(r->mouseState & QX_BTM_INSIDE) && (r->animationsRunning & QX_SKB_ANIM_PULSE)) {
                r->animationsRunning &= ~QX_SKB_ANIM_PULSE;
                r->fadeStep = 45;
            }
        }
        return;
    }
    r->fadeAlpha += r->fadeStep;
    if (r->fadeAlpha > kMaxAlpha - 1) {
        r->fadeAlpha = kMaxAlpha;
        r->stateFlags &= ~QX_SKS_FADE_INWARD;
        if (r->animationsRunning & QX_SKB_ANIM_FADE_IN) {
            r->animationsRunning &= ~QX_SKB_ANIM_FADE_IN;
            r->fadeStep = 45;
            // A finished fade-in hands over to the pulse if that option is set, starting again
            // from the bottom with the alpha rising.
            if (r->animationOptions & QX_SKB_ANIM_PULSE) {
                r->animationsRunning |= QX_SKB_ANIM_PULSE;
                r->fadeAlpha = kMinAlpha;
                r->stateFlags |= QX_SKS_FADE_INWARD;
            }
        }
    }
}

// Without a record the message goes to PassThroughMessage. Otherwise style and reading direction
// are refreshed on every message, while the kind comes from the record.
LRESULT CALLBACK SkinButtonWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SkinButtonRecord *r = FindSkinButtonRecord(window);
    if (!r)
        return PassThroughMessage(SkinButtonWndProc, window, message, wParam, lParam);
    r->style = static_cast<uint32_t>(GetWindowLongA(window, GWL_STYLE));
    r->rightToLeft = (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) ? 1 : 0;
    const int kind = r->kind;
    const bool push = IsPushKind(kind), check = IsCheckKind(kind), radio = IsRadioKind(kind);
    switch (message) {
    case WM_DESTROY: {
        // Saved first, because Destroy frees the record and the original procedure must still see
        // WM_DESTROY.
        WNDPROC previous = r->previous;
        Destroy(r, window);
        return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                        : DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        r->focused = message == WM_SETFOCUS ? 1 : 0;
        if (kind == BS_GROUPBOX)
            return PassOn(r, window, message, wParam, lParam);
        if (r->focusOnHover) {
            // With focusOnHover the glow depends on the focus just stored, so it is worked out
            // again.
            ResetFade(*r, false);
            DropFaces(*r);
        }
        Redraw(*r, window, true, true, false);
        return 0;
    case WM_ENABLE:
        // Only a real change counts. A button disabled in mid-repeat drops its timer, capture and
        // mouse state, or it would go on sending clicks.
        if ((wParam != 0) != (r->enabled != 0)) {
            ResetFade(*r, true);
            if (r->stateFlags & QX_SKS_REPEATING) {
                StopRepeat(*r, window);
                if (GetCapture() == window)
                    ReleaseCapture();
                r->focused = 0;
                r->mouseState = 0;
            }
            r->enabled = wParam != 0;
            DropFaces(*r);
            Redraw(*r, window, true, true, false);
        }
        return 0;
    case BM_SETSTATE:
        // Swallowed: the pressed look comes from mouseState alone.
        return 0;
    case WM_SETTEXT: {
        // The text lives in the record, and WM_GETTEXT and WM_GETTEXTLENGTH answer from there. The
        // original procedure does not see the change.
        CopyButtonText(reinterpret_cast<const char *>(lParam), r->text, sizeof r->text);
        const bool full = (push && IsWindowVisible(window)) || kind == BS_GROUPBOX;
        Redraw(*r, window, false, full, false);
        return 1;
    }
    case WM_GETTEXT:
        return CopyButtonText(r->text, reinterpret_cast<char *>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(strnlen(r->text, sizeof r->text));
    case WM_PAINT:
        Paint(*r, window, nullptr);
        return 0;
    case WM_PRINTCLIENT:
        Paint(*r, window, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        // Nothing is erased, since Paint covers the whole client area. This only takes the
        // snapshot if one is wanted and missing.
        TakeSnapshot(*r, window, nullptr);
        return 1;
    case WM_SHOWWINDOW:
        if (wParam)
            TakeSnapshot(*r, window, nullptr);
        return PassOn(r, window, message, wParam, lParam);
    case WM_SETFONT:
        r->font = reinterpret_cast<HFONT>(wParam);
        r->textLineHeight = MeasureLineHeight(window, r->font);
        DropFaces(*r);
        return PassOn(r, window, message, wParam, lParam);
    case WM_SIZE:
    case WM_STYLECHANGED:
        // The faces are bitmaps of the client area's size, so they do not survive a resize.
        DropFaces(*r);
        return PassOn(r, window, message, wParam, lParam);
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(r->font);
    case WM_NCHITTEST:
        // A group box lets the mouse through to the controls lying under it.
        return kind == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case WM_GETDLGCODE:
        if (push)
            return DLGC_BUTTON | ((r->defaultFlag & 1) ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
        if (check)
            return DLGC_BUTTON;
        if (radio)
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        return PassOn(r, window, message, wParam, lParam);
    case BM_GETCHECK:
        if (check || radio)
            return r->checkState;
        return PassOn(r, window, message, wParam, lParam);
    case BM_SETCHECK:
        if (check || radio) {
            SetCheck(*r, window, wParam);
            return 0;
        }
        return PassOn(r, window, message, wParam, lParam);
    case BM_SETSTYLE:
        // The lowest bit tells a default push button from a plain one. Glow follows it, hence the
        // new fade and faces.
        if ((wParam & 1) != (r->defaultFlag & 1u)) {
            ResetFade(*r, false);
            DropFaces(*r);
        }
        r->defaultFlag = static_cast<uint16_t>(wParam);
        if (LOWORD(lParam))
            Redraw(*r, window, true, true, false);
        return 0;
    case BM_CLICK: {
        int state = r->checkState;
        ClickButton(&state, kind, window);
        return 1;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
        return Key(*r, window, message, wParam);
    case WM_SYSKEYDOWN:
        // Bit 29 means Alt is held. The request to show focus and accelerator cues goes to the
        // parent and comes back as WM_UPDATEUISTATE, which changes the flags.
        if (lParam & (1 << 29))
            SendMessageA(GetParent(window), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL),
                         0);
        return PassOn(r, window, message, wParam, lParam);
    case WM_TIMER:
        if (wParam == QX_SKB_REPEAT_TIMER && (r->stateFlags & QX_SKS_REPEATING)) {
            // Setting the same id replaces the first 500 millisecond wait by 50. The click is
            // sent, so the parent finishes with one repeat before the next is handled.
            SetTimer(window, QX_SKB_REPEAT_TIMER, 50, nullptr);
            ++g_repeatTicks;
            SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
            return 0;
        }
        if (wParam == QX_SKB_BACKGROUND_TIMER) {
            HWND top = window;
            while (GetParent(top))
                top = GetParent(top);
            // Once the top window is minimised or hidden, the background counts as undrawn and the
            // timer stops; the next paint draws it again and restarts the timer.
            if ((GetWindowLongA(top, GWL_STYLE) & WS_MINIMIZE) || !IsWindowVisible(top)) {
                r->stateFlags &= ~QX_SKS_BACKGROUND_DRAWN;
                KillTimer(window, QX_SKB_BACKGROUND_TIMER);
            }
            return 0;
        }
        return PassOn(r, window, message, wParam, lParam);
    case WM_UPDATEUISTATE: {
        const WORD action = LOWORD(wParam), bits = HIWORD(wParam);
        if (action != UIS_SET && action != UIS_CLEAR)
            return PassOn(r, window, message, wParam, lParam);
        // The bits name what is hidden, so clearing one shows the cue and setting it hides the
        // cue.
        if (bits & UISF_HIDEFOCUS)
            r->stateFlags = action == UIS_CLEAR ? r->stateFlags | QX_SKS_FOCUS_CUES : r->stateFlags & ~QX_SKS_FOCUS_CUES;
        if (bits & UISF_HIDEACCEL)
            r->stateFlags =
                action == UIS_CLEAR ? r->stateFlags | QX_SKS_ACCELERATORS : r->stateFlags & ~QX_SKS_ACCELERATORS;
        DropFaces(*r);
        Redraw(*r, window, false, !push, false);
        return 1;
    }
    case WM_MOUSEMOVE:
        if (kind != BS_GROUPBOX)
            MouseMove(*r, window, lParam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SetFocus(window);
        // Moving the focus runs other handlers that may destroy this button, so the record is
        // looked up again before the press.
        if ((r = FindSkinButtonRecord(window)) != nullptr)
            Press(*r, window, lParam);
        return 0;
    case WM_LBUTTONUP:
        Release(*r, window, true, false);
        return 0;
    case WM_RBUTTONUP:
        Release(*r, window, false, false);
        // The record is fetched again after Release, and PassOn copes with null.
        return PassOn(FindSkinButtonRecord(window), window, message, wParam, lParam);
    case WM_QUERYNEWPALETTE:
    case kPaletteChanged:
        Redraw(*r, window, true, true, false);
        return 1;
    default:
        return PassOn(r, window, message, wParam, lParam);
    }
}

// Copies the state out, so the caller holds no pointer into the record. With a null view, or a
// window that is not taken over, it returns false and writes nothing.
bool GetSkinButtonView(HWND window, SkinButtonView *view)
{
    const SkinButtonRecord *r = FindSkinButtonRecord(window);
    if (!r || !view)
        return false;
    view->stateFlags = r->stateFlags;
    view->mouseState = r->mouseState;
    view->checkState = r->checkState;
    view->appearance = r->appearance;
    view->animationsRunning = r->animationsRunning;
    view->animationOptions = r->animationOptions;
    view->fadeAlpha = r->fadeAlpha;
    view->fadeStep = r->fadeStep;
    view->fadeInward = (r->stateFlags & QX_SKS_FADE_INWARD) != 0;
    view->hotTracking = r->hotTracking;
    view->drawGreyed = r->drawGreyed;
    view->textLineHeight = r->textLineHeight;
    view->glyphSize = r->glyphSize;
    view->lastFrame = r->lastFrame;
    view->lastOverlay = r->lastOverlay;
    view->hasStrip = r->strip != nullptr;
    std::memcpy(view->text, r->text, sizeof view->text);
    return true;
}
