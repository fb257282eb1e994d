// The skinned message box: template 80 run modally, laid out around its
// text, its buttons set by the flags, an optional countdown on a timer
// whose id is the dialog's handle.
#include "message_box.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "system.h"

namespace
{

struct ButtonText {
    int id;
    char text[64];
};
ButtonText g_buttonTexts[] = {{1, "OK"},     {2, "Cancel"}, {3, "&Abort"}, {4, "&Retry"},
                              {5, "&Ignore"}, {6, "&Yes"},   {7, "&No"},    {11, "Yes to &all"}};
RECT g_lastRect;

struct BoxState {
    HWND owner;
    const char *text;
    const char *caption;
    UINT flags;
    int defaultId;
    int remainingMs;
    int totalSeconds;
    uint32_t osFlags;
    RECT before, after;
    MessageBoxOptions *options;
    MessageBoxOptions none; // stands in when the caller gave none
};

const char *DefaultText(int id)
{
    for (const ButtonText &b : g_buttonTexts)
        if (b.id == id)
            return b.text;
    return nullptr;
}

// The result ids of a button set, left to right; 0 entries past the count.
int ButtonSet(UINT set, int ids[4])
{
    static const int kSets[][4] = {{1}, {1, 2}, {3, 4, 5}, {6, 7, 2}, {6, 7}, {4, 2}};
    std::fill(ids, ids + 4, 0);
    if (set <= 5) {
        int n = 0;
        for (int i = 0; i < 4 && kSets[set][i]; ++i)
            ids[n++] = kSets[set][i];
        return n;
    }
    if (set == 10) {
        const int yesAll[] = {6, 11, 7, 2};
        std::copy(yesAll, yesAll + 4, ids);
        return 4;
    }
    ids[0] = QXMB_FIRST_SLOT_ID; // one button with its template text
    return 1;
}

bool IsResult(int id)
{
    return (id >= 1 && id <= 7) || id == 11;
}

RECT ChildRect(HWND dialog, HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    return ScreenRectToClient(dialog, r);
}

void Place(HWND child, const RECT &r)
{
    SetWindowPos(child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The size DrawTextA gives the text in the control's font at a width.
SIZE MeasureIn(HWND control, const char *text, int width, UINT flags)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    RECT r{0, 0, width, 0};
    DrawTextA(dc, text, -1, &r, flags | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {r.right - r.left, r.bottom - r.top};
}

void Finish(HWND dialog, BoxState *s, UINT message)
{
    MessageBoxOptions *o = s->options;
    if ((o->options & QXMB_CALLBACK) && o->callback)
        o->callback(dialog, message, 0, 0, o->userData);
    if (o->options & QXMB_CHECK_BOX)
        o->checkState = IsDlgButtonChecked(dialog, QXMB_CHECK_ID);
}

void InitMessageBox(HWND dialog, BoxState *s)
{
    MessageBoxOptions *o = s->options;
    SetWindowLongA(dialog, DWLP_USER, static_cast<LONG>(reinterpret_cast<LONG_PTR>(s)));
    SetDlgItemTextA(dialog, QXMB_TEXT_ID, s->text ? s->text : "");
    SetWindowTextA(dialog, s->caption ? s->caption : "");
    const int cxIcon = GetSystemMetrics(SM_CXICON), cyIcon = GetSystemMetrics(SM_CYICON);

    // Buttons: the used slots from the left get the set's ids and texts.
    int ids[4];
    const int count = ButtonSet(s->flags & 0xF, ids);
    HWND slots[5];
    for (int i = 0; i < 5; ++i)
        slots[i] = GetDlgItem(dialog, QXMB_FIRST_SLOT_ID + i);
    for (int i = count; i < 5; ++i)
        if (slots[i])
            ShowWindow(slots[i], SW_HIDE);
    for (int i = 0; i < count; ++i) {
        if (!slots[i])
            continue;
        SetWindowLongA(slots[i], GWL_ID, ids[i]);
        const char *text = DefaultText(ids[i]);
        if ((o->options & QXMB_BUTTON_TEXTS) && o->buttonTexts[i][0]) {
            o->buttonTexts[i][63] = 0;
            text = o->buttonTexts[i];
        }
        if (text)
            SetWindowTextA(slots[i], text);
    }
    // The default button.
    const UINT defBits = s->flags & 0xF00;
    int defIndex = 0;
    if (defBits == 0x100 && count > 1)
        defIndex = 1;
    else if (defBits == 0x200 && count > 2)
        defIndex = 2;
    else if (defBits == 0x300 && count > 3)
        defIndex = 3;
    s->defaultId = ids[defIndex];
    SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(s->defaultId), 0);
    if (defIndex != 0 && slots[0] && slots[defIndex]) {
        const LONG firstStyle = GetWindowLongA(slots[0], GWL_STYLE) & BS_TYPEMASK;
        SendMessageA(slots[0], BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        SendMessageA(slots[defIndex], BM_SETSTYLE, static_cast<WPARAM>(firstStyle | BS_DEFPUSHBUTTON), TRUE);
    }
    if (slots[defIndex])
        SetFocus(slots[defIndex]);

    // The icon.
    HWND iconControl = GetDlgItem(dialog, QXMB_ICON_ID);
    HWND textControl = GetDlgItem(dialog, QXMB_TEXT_ID);
    HICON icon = nullptr;
    if (o->options & QXMB_ICON_HANDLE) {
        icon = reinterpret_cast<HICON>(o->icon);
    } else if (o->options & QXMB_ICON_RESOURCE) {
        const char *name = o->icon < 0x1000000 ? MAKEINTRESOURCEA(o->icon & 0xFFFF)
                                               : reinterpret_cast<const char *>(o->icon);
        icon = LoadIconA(o->iconModule, name);
    } else {
        ShowWindow(iconControl, SW_HIDE);
        static const char *const kStandard[] = {IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK};
        const UINT kind = s->flags & 0xF0;
        if (kind >= 0x10 && kind <= 0x40)
            icon = LoadIconA(nullptr, kStandard[kind / 0x10 - 1]);
        MessageBeep(kind);
    }
    RECT text = ChildRect(dialog, textControl);
    RECT iconRect{};
    if (icon && iconControl) {
        SetWindowLongA(iconControl, GWL_STYLE, (GetWindowLongA(iconControl, GWL_STYLE) & ~SS_TYPEMASK) | SS_ICON);
        SendMessageA(iconControl, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        const RECT r0 = ChildRect(dialog, iconControl);
        iconRect = {cxIcon * 2 / 5, r0.top, cxIcon * 2 / 5 + cxIcon, r0.top + cyIcon};
        Place(iconControl, iconRect);
        ShowWindow(iconControl, SW_SHOWNA);
        text.left = iconRect.right + cxIcon / 3;
    } else {
        icon = nullptr;
        ShowWindow(iconControl, SW_HIDE);
    }

    // The text: narrowed or grown to what it needs; the window follows.
    RECT window{};
    GetWindowRect(dialog, &window);
    int winW = window.right - window.left, winH = window.bottom - window.top;
    const SIZE need = MeasureIn(textControl, s->text ? s->text : "", text.right - text.left, DT_WORDBREAK);
    const int needW = need.cx + cxIcon / 10, needH = need.cy + cyIcon / 16;
    if (text.right - text.left > needW) {
        winW -= (text.right - text.left) - needW;
        text.right = text.left + needW;
    }
    if (text.bottom - text.top < needH) {
        winH += needH - (text.bottom - text.top);
        text.bottom = text.top + needH;
    }
    Place(textControl, text);
    int content = std::max<int>(text.bottom, icon ? iconRect.bottom : 0);

    // The countdown bar under the text.
    HWND bar = GetDlgItem(dialog, QXMB_BAR_ID);
    if (o->countdownMs && (o->options & QXMB_SHOW_COUNTDOWN) && bar) {
        const RECT b0 = ChildRect(dialog, bar);
        const int h = b0.bottom - b0.top;
        int top = text.bottom + 2;
        int push = 0;
        if (s->flags & 0xF0) {
            const int least = content + cyIcon / 4;
            push = std::max(0, least - top);
            top += push;
        }
        Place(bar, {cyIcon / 2, top, winW - cyIcon / 2, top + h});
        winH += h + push + cyIcon / 10;
        content = top + h;
    }
    // The check box under the content.
    HWND check = GetDlgItem(dialog, QXMB_CHECK_ID);
    if ((o->options & QXMB_CHECK_BOX) && check) {
        const char *checkText = o->checkText ? o->checkText : "";
        SetWindowTextA(check, checkText);
        CheckDlgButton(dialog, QXMB_CHECK_ID, o->checkState ? BST_CHECKED : BST_UNCHECKED);
        const RECT c0 = ChildRect(dialog, check);
        const SIZE t = MeasureIn(check, checkText, 0, DT_SINGLELINE);
        const int w = (c0.right - c0.left) + t.cx;
        const int h = std::max<int>(t.cy + 3, (c0.bottom - c0.top) + 2);
        const int top = std::max<int>(c0.top, content + cyIcon / 5);
        const int push = top - static_cast<int>(c0.top);
        Place(check, {text.left, top, text.left + w, top + h});
        ShowWindow(check, SW_SHOWNA);
        winH += h + std::max(push, 0) + cyIcon / 8;
        content = top + h;
    }

    // One size for all buttons.
    int bw = 0, bh = 0, slotW = 0, slotH = 0;
    for (int i = 0; i < count; ++i) {
        if (!slots[i])
            continue;
        char label[64] = {};
        GetWindowTextA(slots[i], label, sizeof label);
        const SIZE t = MeasureIn(slots[i], label, 0, DT_SINGLELINE);
        bw = std::max<int>(bw, t.cx);
        bh = std::max<int>(bh, t.cy);
        RECT c{};
        GetClientRect(slots[i], &c);
        slotW = std::max<int>(slotW, c.right);
        slotH = std::max<int>(slotH, c.bottom);
    }
    bw = std::max(bw + cxIcon * 2 / 3, slotW);
    bh = std::max(bh * 8 / 5, slotH);
    // The row: centred before Windows Vista, at the right from Vista on.
    const int rowTop = std::max<int>(slots[0] ? ChildRect(dialog, slots[0]).top : 0, content + cyIcon * 2 / 5);
    const int share = 3 * GetSystemMetrics(SM_CXDLGFRAME) + bw;
    const int rowW = share * count;
    winW = std::max(winW, rowW + cxIcon);
    const int rowLeft = s->osFlags < QX_OS_VISTA_OR_LATER ? (winW - rowW) / 2 : winW - cxIcon / 3 - rowW;
    for (int i = 0; i < count; ++i)
        if (slots[i]) {
            const int x = rowLeft + i * share + (share - bw) / 2;
            Place(slots[i], {x, rowTop, x + bw, rowTop + bh});
        }
    winH = std::max(winH, rowTop + bh + cyIcon / 2);

    // Placement, only with a whole options record.
    RECT placed{window.left, window.top, window.left + winW, window.top + winH};
    if (o->size == sizeof(MessageBoxOptions)) {
        HWND reference = s->owner;
        if (reference && (GetWindowLongA(reference, GWL_STYLE) & WS_MINIMIZE))
            reference = nullptr;
        bool topAligned = false;
        if (!(o->options & QXMB_CENTER_ON_OWNER)) {
            if (o->options & QXMB_BELOW_OWNER_TOP)
                topAligned = true;
            else
                reference = nullptr;
        }
        RECT ref{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (reference)
            GetWindowRect(reference, &ref);
        int x = ref.left + ((ref.right - ref.left) - winW) / 2;
        int y = topAligned ? ref.top + 8 : ref.top + ((ref.bottom - ref.top) - winH) / 2;
        RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        MONITORINFOEXA info{};
        info.cbSize = 40;
        POINT centre{x + winW / 2, y + winH / 2};
        if (GetMonitorInfoA(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &info))
            work = info.rcWork;
        x = std::max<int>(std::min<int>(x, work.right - winW), work.left);
        y = std::max<int>(std::min<int>(y, work.bottom - winH), work.top);
        placed = {x, y, x + winW, y + winH};
    }
    s->before = window;
    if (std::memcmp(&placed, &window, sizeof placed) != 0)
        SetWindowPos(dialog, nullptr, placed.left, placed.top, winW, winH, SWP_NOZORDER | SWP_NOACTIVATE);
    if ((o->options & QXMB_CALLBACK) && o->callback)
        o->callback(dialog, WM_INITDIALOG, 0, 0, o->userData);
    if (s->flags & 0x1000)
        SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_TOPMOST);
    if (s->flags & 0x10000)
        SetForegroundWindow(dialog);
    GetWindowRect(dialog, &s->after);
    g_lastRect = s->after;
}

void DrawCountdown(HWND dialog, BoxState *s)
{
    HWND bar = GetDlgItem(dialog, QXMB_BAR_ID);
    if (!bar || !IsWindowVisible(bar) || s->totalSeconds <= 0)
        return;
    // The bar's own painting goes first; the countdown is drawn over it.
    UpdateWindow(bar);
    const int remaining = s->remainingMs / 1000;
    const int value = (s->options->options & QXMB_COUNT_ELAPSED) ? s->totalSeconds - remaining : remaining;
    RECT r{};
    GetClientRect(bar, &r);
    HDC dc = GetDC(bar);
    if (!dc)
        return;
    const int split = r.left + (r.right - r.left) * value / s->totalSeconds;
    RECT filled{r.left, r.top, split, r.bottom}, rest{split, r.top, r.right, r.bottom};
    FillRect(dc, &filled, GetSysColorBrush(COLOR_ACTIVECAPTION));
    FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    char number[16];
    std::snprintf(number, sizeof number, "%d", value);
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    const struct {
        RECT clip;
        int colour;
    } parts[] = {{filled, COLOR_CAPTIONTEXT}, {rest, COLOR_ACTIVECAPTION}};
    for (const auto &part : parts) {
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, part.clip.left, part.clip.top, part.clip.right, part.clip.bottom);
        SetTextColor(dc, GetSysColor(part.colour));
        RECT all = r;
        DrawTextA(dc, number, -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        RestoreDC(dc, saved);
    }
    SelectObject(dc, oldFont);
    ReleaseDC(bar, dc);
}

INT_PTR CALLBACK MessageBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *s = reinterpret_cast<BoxState *>(static_cast<LONG_PTR>(GetWindowLongA(dialog, DWLP_USER)));
    switch (message) {
    case WM_INITDIALOG:
        InitMessageBox(dialog, reinterpret_cast<BoxState *>(lParam));
        return FALSE; // the default button has the focus
    case WM_SHOWWINDOW:
        if (s && wParam && s->options->countdownMs && !(s->options->options & QXMB_COUNTDOWN_STARTED)) {
            // Whole seconds, rounded up.
            s->totalSeconds = static_cast<int>((s->options->countdownMs + 999) / 1000);
            s->remainingMs = s->totalSeconds * 1000;
            SetTimer(dialog, reinterpret_cast<UINT_PTR>(dialog), 1000, nullptr);
            s->options->options |= QXMB_COUNTDOWN_STARTED;
            SetWindowPos(dialog, nullptr, s->after.left, s->after.top, s->after.right - s->after.left,
                         s->after.bottom - s->after.top, SWP_NOZORDER | SWP_NOACTIVATE);
            if (s->options->options & QXMB_SHOW_COUNTDOWN)
                ShowWindow(GetDlgItem(dialog, QXMB_BAR_ID), SW_SHOWNA);
        }
        return FALSE;
    case WM_TIMER:
        if (!s || wParam != reinterpret_cast<UINT_PTR>(dialog))
            return FALSE;
        if (s->remainingMs == 1000) {
            KillTimer(dialog, wParam);
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(s->defaultId, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, s->defaultId)));
        } else {
            s->remainingMs -= 1000;
            if (s->options->options & QXMB_SHOW_COUNTDOWN)
                InvalidateRect(dialog, nullptr, TRUE);
        }
        return TRUE;
    case WM_PAINT:
        if (s)
            PostMessageA(dialog, QXMB_DRAWCOUNTDOWN, 0, 0);
        return FALSE;
    case QXMB_DRAWCOUNTDOWN:
        if (s)
            DrawCountdown(dialog, s);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (!s || HIWORD(wParam) != BN_CLICKED || !IsResult(id))
            return TRUE;
        KillTimer(dialog, reinterpret_cast<UINT_PTR>(dialog));
        Finish(dialog, s, WM_COMMAND);
        EndDialog(dialog, id);
        return TRUE;
    }
    case WM_CLOSE:
        if (!s)
            return FALSE;
        KillTimer(dialog, reinterpret_cast<UINT_PTR>(dialog));
        Finish(dialog, s, WM_CLOSE);
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

int ShowSkinnedMessageBox(HWND owner, const char *text, const char *caption, UINT flags, MessageBoxOptions *options)
{
    // Only the left-to-right template is built (no language of the table
    // reads right to left).
    if (flags & MB_RTLREADING)
        return -1;
    BoxState s{};
    s.owner = owner;
    s.text = text;
    s.caption = caption;
    s.flags = flags;
    s.osFlags = GetOsVersionFlags(nullptr);
    s.options = options ? options : &s.none;
    HMODULE module = owner ? reinterpret_cast<HMODULE>(static_cast<LONG_PTR>(GetWindowLongA(owner, GWL_HINSTANCE)))
                           : GetModuleHandleA(nullptr);
    const INT_PTR result = DialogBoxParamA(module, MAKEINTRESOURCEA(QX_MESSAGE_BOX_TEMPLATE), owner, MessageBoxProc,
                                           reinterpret_cast<LPARAM>(&s));
    return static_cast<int>(result);
}

void SetMessageBoxButtonText(int resultId, const char *text)
{
    if (!text || !*text)
        return;
    for (ButtonText &b : g_buttonTexts)
        if (b.id == resultId)
            CopyStringN(b.text, sizeof b.text, text);
}

RECT LastMessageBoxRect()
{
    return g_lastRect;
}
