// The system's button, static and single-line edit classes ("Button",
// "Static", "Edit") in a plain classic look. A button clicks when the mouse
// is pressed and released over it (a press dragged off and released
// elsewhere clicks nothing) or with the space bar; automatic check boxes
// and radio buttons change their state first, then the parent hears
// BN_CLICKED. Owner-drawn buttons and statics are painted by their parent
// through WM_DRAWITEM; the parent's WM_CTLCOLOR* answer gives the colours.
#include <algorithm>
#include <map>
#include <string>
#include "user_state.h"

namespace
{

// State of one button window, held in Buttons() under its handle. Style, text and enabled state
// are not copied here but read from the window when needed. The font and image handles stay the
// property of whoever sent them; nothing here deletes them.
struct Button {
    // One of BST_UNCHECKED, BST_CHECKED and BST_INDETERMINATE (0, 1, 2); ButtonClicked counts
    // through these values in this order.
    UINT check = BST_UNCHECKED;
    bool pushed = false;   // drawn pressed
    // Tells a mouse press from a space bar press, which sets pushed alone; WM_KILLFOCUS treats the
    // two differently.
    bool tracking = false; // the mouse was pressed on it
    bool focused = false;
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

struct Static {
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

struct Edit {
    HFONT font = nullptr;
    // Byte offsets into the text, not kept in order: EM_SETSEL with 5 and 2 stores them as given,
    // so readers take the minimum and maximum. The arrow keys move from selEnd, and equal values
    // mean an empty selection.
    DWORD selStart = 0, selEnd = 0;
    // Tested in ReplaceSelection, so it bounds typed text; WM_SETTEXT does not consult it.
    DWORD limit = 30000;
};

std::map<HWND, Button> &Buttons()
{
    // Made on first use and not destroyed at exit, so a late window message still finds a live
    // map. References to map entries survive the adding and removing of other windows, which the
    // window procedures depend on while they send messages; erasing the window's own entry ends
    // them.
    static auto *buttons = new std::map<HWND, Button>;
    return *buttons;
}

std::map<HWND, Static> &Statics()
{
    static auto *statics = new std::map<HWND, Static>;
    return *statics;
}

std::map<HWND, Edit> &Edits()
{
    static auto *edits = new std::map<HWND, Edit>;
    return *edits;
}

DWORD StyleOf(HWND hwnd)
{
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

void Notify(HWND hwnd, WORD code)
{
    // SendMessageA runs the parent's handler before it returns, and that handler may destroy the
    // control. Callers therefore notify last and do not touch the control's state afterwards.
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

// The brush and colours the parent gives for drawing a control.
HBRUSH ControlColours(HWND hwnd, HDC dc, UINT message)
{
    HWND parent = GetParent(hwnd);
    LRESULT brush = parent ? SendMessageA(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd))
                           : 0;
    // A parent that answers zero, or no parent at all, leaves the choice to the default procedure.
    // The handler may also set colours on the DC, so this has to come before text is drawn.
    if (!brush)
        brush = DefWindowProcA(hwnd, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
    return reinterpret_cast<HBRUSH>(brush);
}

std::string TextOf(HWND hwnd)
{
    // One byte more than the length, for the terminator GetWindowTextA writes. For "OK" the buffer
    // has 3 bytes, the call returns 2 and the string is cut to 2.
    std::string text(static_cast<size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Draws the window's text with the DC's current text colour, which the caller sets beforehand; a
// disabled window overrides it with grey. The old font is put back, but the background mode and
// text colour stay changed.
void DrawLabel(HDC dc, HWND hwnd, RECT r, UINT format, HFONT font)
{
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    const std::string text = TextOf(hwnd);
    if (SendMessageA(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL)
        format |= DT_HIDEPREFIX; // no keyboard use yet: mnemonics not underlined
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    if (old)
        SelectObject(dc, old);
}

bool ShowsFocus(HWND hwnd)
{
    return !(SendMessageA(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

UINT ButtonKind(HWND hwnd)
{
    // The style word also carries flags such as BS_LEFTTEXT and BS_NOTIFY, so the kind must be
    // masked out before it is compared.
    return StyleOf(hwnd) & BS_TYPEMASK;
}

bool IsCheckKind(UINT kind)
{
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

bool IsRadioKind(UINT kind)
{
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

// Handles owner-drawn, push and group box kinds in turn, each with its own return; whatever kind
// remains is drawn as a check box or radio button. The state is read and not changed.
void PaintButton(HWND hwnd, HDC dc, const Button &b)
{
    RECT r;
    GetClientRect(hwnd, &r);
    const UINT kind = ButtonKind(hwnd);
    if (kind == BS_OWNERDRAW) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        item.itemAction = ODA_DRAWENTIRE;
        const LRESULT ui = SendMessageA(hwnd, WM_QUERYUISTATE, 0, 0);
        item.itemState = (b.pushed ? ODS_SELECTED : 0) | (b.focused ? ODS_FOCUS : 0) |
                         (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED) | ((ui & UISF_HIDEACCEL) ? ODS_NOACCEL : 0) |
                         ((ui & UISF_HIDEFOCUS) ? ODS_NOFOCUSRECT : 0);
        item.hwndItem = hwnd;
        item.hDC = dc;
        item.rcItem = r;
        // The item lives on this stack frame, which is enough because the parent draws before
        // SendMessageA returns.
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_DRAWITEM, static_cast<WPARAM>(item.CtlID), reinterpret_cast<LPARAM>(&item));
        return;
    }
    if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_USERBUTTON) {
        // The returned brush is not used: the face is filled with COLOR_3DFACE, and the text
        // colour is set again before the label is drawn.
        ControlColours(hwnd, dc, WM_CTLCOLORBTN);
        FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
        RECT edge = r;
        if (kind == BS_DEFPUSHBUTTON) {
            FrameRect(dc, &edge, GetSysColorBrush(COLOR_WINDOWFRAME));
            // The default button's dark frame takes one pixel on each side, so a 75 by 23 button
            // gets its raised edge from (1, 1) to (74, 22).
            edge = {edge.left + 1, edge.top + 1, edge.right - 1, edge.bottom - 1};
        }
        // BF_ADJUST shrinks the rectangle to the inside of the edge; the label and the focus
        // rectangle are placed from that smaller area.
        DrawEdge(dc, &edge, b.pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
        RECT text = edge;
        // A pressed label moves one pixel right and down, while the focus rectangle keeps its
        // place.
        if (b.pushed)
            text = {text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawLabel(dc, hwnd, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE, b.font);
        if (b.focused && ShowsFocus(hwnd)) {
            RECT focus{edge.left + 2, edge.top + 2, edge.right - 2, edge.bottom - 2};
            DrawFocusRect(dc, &focus);
        }
        return;
    }
    // A group box leaves what it encloses (the controls inside it) alone.
    HBRUSH background = ControlColours(hwnd, dc, WM_CTLCOLORSTATIC);
    if (background && kind != BS_GROUPBOX)
        FillRect(dc, &r, background);
    // Zeroed first, so a failed query gives a height of 0 rather than garbage. The control's font
    // is selected just for the measurement, since DrawLabel selects it again itself.
    TEXTMETRICA tm{};
    HGDIOBJ old = b.font ? SelectObject(dc, b.font) : nullptr;
    GetTextMetricsA(dc, &tm);
    if (old)
        SelectObject(dc, old);
    if (kind == BS_GROUPBOX) {
        // The frame's top line runs through the middle of the caption: with a text height of 16 it
        // lies 8 pixels below the top.
        RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        const std::string text = TextOf(hwnd);
        if (!text.empty()) {
            RECT label{r.left + 8, r.top, r.right - 8, r.top + tm.tmHeight};
            RECT measure = label;
            HGDIOBJ o = b.font ? SelectObject(dc, b.font) : nullptr;
            // DT_CALCRECT draws nothing; it writes the text's extent into measure.
            DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &measure, DT_SINGLELINE | DT_CALCRECT);
            if (o)
                SelectObject(dc, o);
            // A caption 40 pixels wide starting at 8 measures to 48, so the area from 6 to 50 is
            // filled to break the frame line, and the text then starts at 8 again. A long caption
            // is cut off 8 pixels before the right side.
            label.right = std::min(label.right, measure.right + 2);
            label.left -= 2;
            if (background)
                FillRect(dc, &label, background);
            label.left += 2;
            DrawLabel(dc, hwnd, label, DT_LEFT | DT_SINGLELINE, b.font);
        }
        return;
    }
    // Check boxes and radio buttons: a 13-pixel box, then the text.
    const LONG box = 13;
    // Centres the box vertically: a client height of 21 puts it 4 pixels down.
    const LONG top = r.top + (r.bottom - r.top - box) / 2;
    const bool leftText = (StyleOf(hwnd) & BS_LEFTTEXT) != 0;
    // In a client area 100 pixels wide, BS_LEFTTEXT puts the box at 87 to 100, otherwise it is at
    // 0 to 13.
    RECT square{leftText ? r.right - box : r.left, top, (leftText ? r.right - box : r.left) + box, top + box};
    // The rectangle shrinks to the inside of the sunken edge here, so the mark and the text
    // position below are measured from the inner square, not from the 13-pixel box.
    DrawEdge(dc, &square, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &square, GetSysColorBrush(b.pushed || !IsWindowEnabled(hwnd) ? COLOR_3DFACE : COLOR_WINDOW));
    if (b.check != BST_UNCHECKED) {
        HBRUSH mark = GetSysColorBrush(b.check == BST_INDETERMINATE ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
        if (IsRadioKind(kind)) {
            RECT dot{square.left + 3, square.top + 3, square.right - 3, square.bottom - 3};
            FillRect(dc, &dot, mark);
        } else {
            // A tick: two strokes three pixels thick.
            for (int i = 0; i < 7; i++) {
                const LONG x = square.left + 1 + i;
                // Over the seven columns the top of the stroke is 3, 4, 5, 4, 3, 2, 1 pixels below
                // the square's top: down for three columns, then up for four.
                const LONG y = i < 3 ? square.top + 3 + i : square.top + 5 - (i - 2);
                RECT stroke{x, y, x + 1, y + 3};
                FillRect(dc, &stroke, mark);
            }
        }
    }
    RECT text = leftText ? RECT{r.left, r.top, square.left - 4, r.bottom} : RECT{square.right + 5, r.top, r.right, r.bottom};
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawLabel(dc, hwnd, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE, b.font);
    if (b.focused && ShowsFocus(hwnd)) {
        RECT focus{text.left - 1, text.top, text.right, text.bottom};
        DrawFocusRect(dc, &focus);
    }
}

void Repaint(HWND hwnd)
{
    // Marks the window for a later WM_PAINT and draws nothing at once, so several calls in a row
    // can end in one painting.
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A message whose default handling changes what the control shows.
LRESULT DefaultThenRepaint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
    Repaint(hwnd);
    return r;
}

// WM_PAINT through BeginPaint, WM_PRINTCLIENT on the caller's DC.
template <typename State>
LRESULT PaintWith(HWND hwnd, UINT msg, WPARAM wParam, const State &state, void (*paint)(HWND, HDC, const State &))
{
    // Filled by BeginPaint for WM_PAINT alone. The BeginPaint and EndPaint pair also validates the
    // window, without which WM_PAINT would keep coming; a WM_PRINTCLIENT DC belongs to the sender
    // and is not released.
    PAINTSTRUCT ps;
    HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wParam);
    if (dc)
        paint(hwnd, dc, state);
    if (msg == WM_PAINT)
        EndPaint(hwnd, &ps);
    return 0;
}

// The button's own state change on a click, then the parent's BN_CLICKED.
void ButtonClicked(HWND hwnd)
{
    const UINT kind = ButtonKind(hwnd);
    // Uses find, not the index operator, so that a window without state is not given an entry
    // here.
    auto it = Buttons().find(hwnd);
    if (it == Buttons().end())
        return;
    Button &b = it->second;
    // The plain check box, three-state and radio kinds match none of these branches: their state
    // stays as it is and the parent hears of the click.
    if (kind == BS_AUTOCHECKBOX) {
        // An indeterminate box becomes checked as well, since only BST_CHECKED leads to unchecked.
        b.check = b.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        Repaint(hwnd);
    } else if (kind == BS_AUTO3STATE) {
        // Goes round unchecked, checked, indeterminate: 0, 1, 2 and back to 0.
        b.check = (b.check + 1) % 3;
        Repaint(hwnd);
    } else if (kind == BS_AUTORADIOBUTTON) {
        // Chosen, and the other automatic radio buttons of its group cleared.
        HWND parent = GetParent(hwnd);
        // GetNextDlgGroupItem goes round the group in a circle, so the walk ends on coming back to
        // this button. Without a parent there is no group to clear.
        for (HWND other = parent ? GetNextDlgGroupItem(parent, hwnd, FALSE) : nullptr; other && other != hwnd;
             other = GetNextDlgGroupItem(parent, other, FALSE))
            if ((StyleOf(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessageA(other, BM_SETCHECK, BST_UNCHECKED, 0);
        // The messages to the other buttons may run code that destroys this one, which would leave
        // b dangling, so the entry is looked up afresh.
        if (auto again = Buttons().find(hwnd); again != Buttons().end()) {
            again->second.check = BST_CHECKED;
            Repaint(hwnd);
        }
    }
    // Sent after the state change, so a parent that asks with BM_GETCHECK gets the new value.
    Notify(hwnd, BN_CLICKED);
}

bool Inside(HWND hwnd, LPARAM lParam)
{
    RECT r;
    GetClientRect(hwnd, &r);
    // The coordinates are signed 16-bit values. Under capture the mouse may be left of or above
    // the control: 0xFFFB must read as -5, not 65531.
    const auto x = static_cast<SHORT>(LOWORD(lParam)), y = static_cast<SHORT>(HIWORD(lParam));
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void SetPushed(HWND hwnd, Button &b, bool pushed)
{
    // Repaints on a change alone, so mouse moves within the button and repeated key-down messages
    // cause no drawing.
    if (b.pushed != pushed) {
        b.pushed = pushed;
        Repaint(hwnd);
    }
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Dealt with before the lookup below, which would create the entry anew for a window that is
    // going away.
    if (msg == WM_NCDESTROY) {
        Buttons().erase(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // The first message a window gets creates its state with the default values. The reference
    // must not be used after a call that may destroy this window.
    Button &b = Buttons()[hwnd];
    const UINT kind = ButtonKind(hwnd);
    switch (msg) {
    // The dialog manager uses these codes to move the default-button look between push buttons and
    // to treat radio buttons as a group.
    case WM_GETDLGCODE:
        if (kind == BS_DEFPUSHBUTTON)
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (kind == BS_PUSHBUTTON || kind == BS_OWNERDRAW || kind == BS_USERBUTTON)
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (IsRadioKind(kind))
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (kind == BS_GROUPBOX)
            return DLGC_STATIC;
        return DLGC_BUTTON;
    case WM_SETFONT:
        b.font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            Repaint(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(b.font);
    case BM_GETCHECK:
        return IsCheckKind(kind) || IsRadioKind(kind) ? b.check : BST_UNCHECKED;
    case BM_SETCHECK:
        if (IsCheckKind(kind) || IsRadioKind(kind)) {
            // Three-state kinds cap the value at 2, so 7 becomes BST_INDETERMINATE; for the others
            // anything but zero means checked.
            const UINT state = kind == BS_3STATE || kind == BS_AUTO3STATE ? std::min<UINT>(UINT(wParam), 2)
                                                                          : (wParam ? BST_CHECKED : BST_UNCHECKED);
            if (state != b.check) {
                b.check = state;
                Repaint(hwnd);
            }
        }
        return 0;
    case BM_GETSTATE:
        return b.check | (b.pushed ? BST_PUSHED : 0) | (b.focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
        // Changes the look alone; the parent is not told of a click.
        SetPushed(hwnd, b, wParam != 0);
        return 0;
    case BM_SETSTYLE:
        // Replaces the button's own low 16 bits and keeps the high half, where WS_CHILD,
        // WS_VISIBLE and WS_DISABLED live.
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((StyleOf(hwnd) & ~0xFFFFu) | (wParam & 0xFFFF)));
        if (lParam)
            Repaint(hwnd);
        return 0;
    case BM_CLICK:
        // Goes straight to the state change and the notification, without a pressed look in
        // between; a disabled button ignores it.
        if (IsWindowEnabled(hwnd))
            ButtonClicked(hwnd);
        return 0;
    case BM_SETIMAGE: {
        HANDLE old = b.image;
        b.image = reinterpret_cast<HANDLE>(lParam);
        Repaint(hwnd);
        return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(b.image);
    case WM_LBUTTONDOWN:
    // With CS_DBLCLKS the second press of a quick pair arrives as this message instead of
    // WM_LBUTTONDOWN, so it has to start a press as well or fast clicks would be lost.
    case WM_LBUTTONDBLCLK:
        if (kind == BS_GROUPBOX)
            return 0;
        b.tracking = true;
        // Capture brings the mouse moves and the release here even when the pointer has left the
        // button.
        SetCapture(hwnd);
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        // SetFocus sends messages to both windows concerned, and their handlers may destroy this
        // button; b is therefore not used again and the entry is looked up.
        if (auto it = Buttons().find(hwnd); it != Buttons().end())
            SetPushed(hwnd, it->second, true);
        if (msg == WM_LBUTTONDBLCLK && (IsRadioKind(kind) || kind == BS_OWNERDRAW ||
                                         (StyleOf(hwnd) & BS_NOTIFY)))
            Notify(hwnd, BN_DOUBLECLICKED);
        return 0;
    case WM_MOUSEMOVE:
        // Dragging off the button raises it and dragging back presses it again, so the look shows
        // whether a release would click.
        if (b.tracking && GetCapture() == hwnd)
            SetPushed(hwnd, b, Inside(hwnd, lParam));
        return 0;
    case WM_LBUTTONUP: {
        if (!b.tracking)
            return 0;
        // Decided before the state is cleared. Tracking and pushed are reset before
        // ReleaseCapture, because that sends WM_CAPTURECHANGED back into this procedure. The click
        // comes last, as the parent may destroy the button in response.
        const bool click = b.pushed && Inside(hwnd, lParam);
        b.tracking = false;
        SetPushed(hwnd, b, false);
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (click)
            ButtonClicked(hwnd);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Another window taking the capture cancels the press without a click.
        if (reinterpret_cast<HWND>(lParam) != hwnd) {
            b.tracking = false;
            SetPushed(hwnd, b, false);
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            SetPushed(hwnd, b, true);
        return 0;
    case WM_KEYUP:
        // Requires that the press began here and still holds: a space bar released after the focus
        // has left and returned, or first pressed in another window, does not click.
        if (wParam == VK_SPACE && b.pushed) {
            SetPushed(hwnd, b, false);
            ButtonClicked(hwnd);
        }
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        b.focused = msg == WM_SETFOCUS;
        // Losing the focus cancels a space bar press. A mouse press is left alone, since the
        // release or the loss of capture ends it.
        if (msg == WM_KILLFOCUS && b.pushed && !b.tracking)
            b.pushed = false;
        Repaint(hwnd);
        if (StyleOf(hwnd) & BS_NOTIFY)
            Notify(hwnd, msg == WM_SETFOCUS ? BN_SETFOCUS : BN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
    case WM_SETTEXT:
        return DefaultThenRepaint(hwnd, msg, wParam, lParam);
    case WM_ERASEBKGND:
        // Claims the background as erased, which avoids flicker: PaintButton fills what it needs,
        // and a group box must not wipe the controls inside it.
        return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        return PaintWith(hwnd, msg, wParam, b, PaintButton);
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void PaintStatic(HWND hwnd, HDC dc, const Static &s)
{
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD style = StyleOf(hwnd);
    const DWORD kind = style & SS_TYPEMASK;
    // The kinds handled in this switch return before the parent is asked for colours; icons,
    // bitmaps and text continue below it.
    switch (kind) {
    case SS_OWNERDRAW: {
        DRAWITEMSTRUCT item{};
        item.CtlType = 5; // ODT_STATIC
        item.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        item.itemAction = ODA_DRAWENTIRE;
        item.hwndItem = hwnd;
        item.hDC = dc;
        item.rcItem = r;
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        return;
    }
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
        FillRect(dc, &r,
                 GetSysColorBrush(kind == SS_BLACKRECT  ? COLOR_3DDKSHADOW
                                  : kind == SS_GRAYRECT ? COLOR_3DSHADOW
                                                        : COLOR_3DHIGHLIGHT));
        return;
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
        FrameRect(dc, &r,
                  GetSysColorBrush(kind == SS_BLACKFRAME  ? COLOR_3DDKSHADOW
                                   : kind == SS_GRAYFRAME ? COLOR_3DSHADOW
                                                          : COLOR_3DHIGHLIGHT));
        return;
    case SS_ETCHEDHORZ:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP | BF_BOTTOM);
        return;
    case SS_ETCHEDVERT:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT | BF_RIGHT);
        return;
    case SS_ETCHEDFRAME:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
        return;
    default:
        break;
    }
    HBRUSH background = ControlColours(hwnd, dc, WM_CTLCOLORSTATIC);
    if (background)
        FillRect(dc, &r, background);
    if (kind == SS_ICON) {
        // A width and height of 0 without DI_DEFAULTSIZE draw the icon at its own size.
        if (s.image)
            DrawIconEx(dc, 0, 0, reinterpret_cast<HICON>(s.image), 0, 0, 0, nullptr, DI_NORMAL);
        return;
    }
    if (kind == SS_BITMAP) {
        BITMAP info{};
        // GetObjectA returns 0 for a handle it cannot describe, and then just the background is
        // shown.
        if (s.image && GetObjectA(s.image, sizeof info, &info)) {
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, s.image);
            BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
            // A bitmap can be selected into one DC at a time, so it is taken out before the memory
            // DC is deleted and is free for the next painting.
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        return;
    }
    UINT format = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
    if (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP)
        format |= DT_SINGLELINE;
    else
        format |= DT_WORDBREAK;
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    // DT_VCENTER works only together with DT_SINGLELINE, so vertical centring gives up word
    // wrapping.
    if (style & SS_CENTERIMAGE)
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    // SS_WORDELLIPSIS contains the bit of SS_ENDELLIPSIS, so the whole value is compared and
    // tested first; a simple bit test would confuse the two.
    if ((style & SS_WORDELLIPSIS) == SS_WORDELLIPSIS)
        format |= DT_WORD_ELLIPSIS;
    else if (style & SS_ENDELLIPSIS)
        format |= DT_END_ELLIPSIS;
    DrawLabel(dc, hwnd, r, format, s.font);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCDESTROY) {
        Statics().erase(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    Static &s = Statics()[hwnd];
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_NCHITTEST:
        // Without SS_NOTIFY the mouse passes through to the window beneath, so a label does not
        // swallow clicks meant for it.
        return (StyleOf(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
        if (StyleOf(hwnd) & SS_NOTIFY)
            Notify(hwnd, STN_CLICKED);
        return 0;
    case WM_SETFONT:
        s.font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            Repaint(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s.font);
    case STM_SETICON:
    case STM_SETIMAGE: {
        HANDLE old = s.image;
        // STM_SETICON carries the handle in wParam, STM_SETIMAGE in lParam. The image type sent
        // with STM_SETIMAGE is not kept; the control's style decides how the handle is drawn.
        s.image = reinterpret_cast<HANDLE>(msg == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
        Repaint(hwnd);
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
        return reinterpret_cast<LRESULT>(s.image);
    case WM_SETTEXT:
    case WM_ENABLE:
        return DefaultThenRepaint(hwnd, msg, wParam, lParam);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        return PaintWith(hwnd, msg, wParam, s, PaintStatic);
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The edit's text with the selection replaced by 'insert', within its limit.
bool ReplaceSelection(HWND hwnd, Edit &e, const std::string &insert)
{
    std::string text = TextOf(hwnd);
    // The ends are put in order and held within the text, so stale offsets cannot reach past its
    // end.
    const DWORD start = std::min<DWORD>(std::min(e.selStart, e.selEnd), DWORD(text.size()));
    const DWORD end = std::min<DWORD>(std::max(e.selStart, e.selEnd), DWORD(text.size()));
    // With "hello", a selection of 1 to 3 and "X" to insert, the new length is 5 - 2 + 1 = 4: a
    // limit of 4 gives "hXlo", while a limit of 3 refuses and leaves text and selection unchanged.
    if (text.size() - (end - start) + insert.size() > e.limit)
        return false;
    text.replace(start, end - start, insert);
    // Goes to the default procedure directly; sending WM_SETTEXT to the window would run
    // EditProc's handler, which moves the selection to 0 and sends its own EN_CHANGE.
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    e.selStart = e.selEnd = start + DWORD(insert.size());
    Repaint(hwnd);
    Notify(hwnd, EN_CHANGE);
    return true;
}

void PaintEdit(HWND hwnd, HDC dc, const Edit &e)
{
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD style = StyleOf(hwnd);
    // Read-only and disabled edits ask for the colours of a static control, as Windows edits do.
    const bool plain = (style & ES_READONLY) || !IsWindowEnabled(hwnd);
    HBRUSH background = ControlColours(hwnd, dc, plain ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    if (background)
        FillRect(dc, &r, background);
    if ((style & WS_BORDER) || (GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    std::string text = TextOf(hwnd);
    // One asterisk for each byte, so the drawing shows the length and not the text.
    if (style & ES_PASSWORD)
        text.assign(text.size(), '*');
    RECT inner{r.left + 1, r.top, r.right - 1, r.bottom};
    HGDIOBJ old = e.font ? SelectObject(dc, e.font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    const UINT align = (style & ES_CENTER) ? DT_CENTER : (style & ES_RIGHT) ? DT_RIGHT : DT_LEFT;
    // Not done through DrawLabel, which would draw the real text of a password field and take "&"
    // as a mnemonic mark; DT_NOPREFIX shows it as typed.
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &inner,
              align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (old)
        SelectObject(dc, old);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCDESTROY) {
        Edits().erase(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    Edit &e = Edits()[hwnd];
    // The length before this message is handled; the cases below use it to keep offsets within the
    // text.
    const DWORD length = static_cast<DWORD>(GetWindowTextLengthA(hwnd));
    switch (msg) {
    case WM_GETDLGCODE:
        // Claims characters and arrow keys, which a dialog would otherwise use for mnemonics and
        // for moving between controls. DLGC_HASSETSEL marks a control that understands EM_SETSEL.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETFONT:
        e.font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            Repaint(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(e.font);
    case WM_SETTEXT: {
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        // Looked up again after the default handling instead of relying on e. The old offsets mean
        // nothing in the new text, so the selection returns to the start.
        if (auto it = Edits().find(hwnd); it != Edits().end())
            it->second.selStart = it->second.selEnd = 0;
        Repaint(hwnd);
        Notify(hwnd, EN_CHANGE);
        return r;
    }
    case EM_GETSEL:
        if (wParam)
            *reinterpret_cast<DWORD *>(wParam) = std::min(e.selStart, e.selEnd);
        if (lParam)
            *reinterpret_cast<DWORD *>(lParam) = std::max(e.selStart, e.selEnd);
        // Each half holds 16 bits, so offsets above 65535 come back whole only through the two
        // pointers.
        return MAKELONG(std::min(e.selStart, e.selEnd), std::max(e.selStart, e.selEnd));
    case EM_SETSEL: {
        // -1 as the start removes the selection; an end of -1 means the end.
        const auto start = static_cast<LONG>(wParam), end = static_cast<LONG>(lParam);
        if (start < 0) {
            e.selStart = e.selEnd;
        } else {
            e.selStart = std::min<DWORD>(DWORD(start), length);
            // So 0 and -1 select the whole text, and offsets beyond the end are drawn back to it.
            e.selEnd = end < 0 ? length : std::min<DWORD>(DWORD(end), length);
        }
        Repaint(hwnd);
        return 0;
    }
    case EM_LIMITTEXT:
        // Zero lifts the limit to the largest value used here. Text that is already longer is not
        // cut.
        e.limit = wParam ? static_cast<DWORD>(wParam) : 0x7FFFFFFE;
        return 0;
    case EM_SETREADONLY: {
        const DWORD style = StyleOf(hwnd);
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
        Repaint(hwnd);
        return TRUE;
    }
    case WM_CHAR: {
        if (StyleOf(hwnd) & ES_READONLY)
            return 0;
        const auto c = static_cast<unsigned char>(wParam);
        if (c == VK_BACK) {
            // With nothing selected, the byte before the caret is selected and then removed: "abc"
            // with the caret at 3 selects 2 to 3 and becomes "ab" with the caret at 2.
            if (e.selStart == e.selEnd && e.selStart > 0)
                e.selStart--;
            ReplaceSelection(hwnd, e, "");
        } else if (c >= 0x20 && (!(StyleOf(hwnd) & ES_NUMBER) || (c >= '0' && c <= '9'))) {
            ReplaceSelection(hwnd, e, std::string(1, static_cast<char>(c)));
        }
        return 0;
    }
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_LEFT:
            // Drops any selection and steps from selEnd, stopping at 0 since the offset is
            // unsigned and would wrap.
            e.selStart = e.selEnd = e.selEnd > 0 ? e.selEnd - 1 : 0;
            break;
        case VK_RIGHT:
            e.selStart = e.selEnd = std::min(e.selEnd + 1, length);
            break;
        case VK_HOME:
            e.selStart = e.selEnd = 0;
            break;
        case VK_END:
            e.selStart = e.selEnd = length;
            break;
        case VK_DELETE:
            if (!(StyleOf(hwnd) & ES_READONLY)) {
                // With nothing selected, the byte after the caret is taken: "abc" with the caret
                // at 1 becomes "ac". At the end of the text the selection stays empty.
                if (e.selStart == e.selEnd)
                    e.selEnd = std::min(e.selEnd + 1, length);
                ReplaceSelection(hwnd, e, "");
            }
            break;
        default:
            break;
        }
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        Notify(hwnd, msg == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        Repaint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        return PaintWith(hwnd, msg, wParam, e, PaintEdit);
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void RegisterControl(const char *name, WNDPROC proc, HCURSOR cursor)
{
    WNDCLASSA cls{};
    // CS_DBLCLKS is what makes Windows send WM_LBUTTONDBLCLK, which ButtonProc turns into
    // BN_DOUBLECLICKED.
    cls.style = CS_DBLCLKS | CS_PARENTDC;
    cls.lpfnWndProc = proc;
    cls.hCursor = cursor;
    cls.lpszClassName = name;
    RegisterClassA(&cls);
}

} // namespace

namespace simdesktop::detail
{

void RegisterButtonClass()
{
    RegisterControl("Button", ButtonProc, LoadCursorA(nullptr, IDC_ARROW));
}

void RegisterStaticClass()
{
    RegisterControl("Static", StaticProc, LoadCursorA(nullptr, IDC_ARROW));
}

void RegisterEditClass()
{
    RegisterControl("Edit", EditProc, LoadCursorA(nullptr, IDC_IBEAM));
}

// Forgets the state of all controls without freeing fonts or images. A control that still exists
// starts again from the defaults at its next message: unchecked, no font, a limit of 30000. It
// must not run while a control is handling a message, because the procedures hold references into
// these maps.
void ResetControls()
{
    Buttons().clear();
    Statics().clear();
    Edits().clear();
}

} // namespace simdesktop::detail
