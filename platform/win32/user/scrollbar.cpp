// The system's scroll-bar class ("ScrollBar", SBS_HORZ or SBS_VERT): its
// range, page and position, two arrow buttons and a thumb in a plain
// classic look. Presses on the arrows and the track and drags of the thumb
// tell the parent (WM_HSCROLL or WM_VSCROLL, the control as lParam), which
// moves the position itself; so do the arrow, page and Home/End keys. The
// windows' own scroll bars are not drawn here.
#include <algorithm>
#include <map>
#include <mutex>
#include "user_state.h"

namespace
{

struct ScrollBarState {
    int min = 0, max = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    int part = -1; // what a press is held on: an SB_* code, or SB_THUMBTRACK
    int grab = 0;  // the thumb's grab point from its start
};

std::mutex g_scrollLock;
std::map<HWND, ScrollBarState> &ScrollBars()
{
    static auto *bars = new std::map<HWND, ScrollBarState>;
    return *bars;
}

bool Vertical(HWND hwnd)
{
    return (GetWindowLongA(hwnd, GWL_STYLE) & SBS_VERT) != 0;
}

int HighestPos(const ScrollBarState &s)
{
    return std::max(s.min, s.max - std::max(0, int(s.page) - 1));
}

void Clamp(ScrollBarState &s)
{
    if (s.max < s.min)
        s.max = s.min;
    const int64_t range = int64_t(s.max) - s.min + 1;
    s.page = UINT(std::min<int64_t>(s.page, range));
    s.pos = std::clamp(s.pos, s.min, HighestPos(s));
}

// The bar's parts along its length: arrows, the track between, and the thumb in it.
struct ScrollGeometry {
    int length = 0, arrow = 0;
    int trackStart = 0, trackEnd = 0;
    int thumbStart = 0, thumbLength = 0; // no thumb when 0
};

ScrollGeometry GeometryOf(HWND hwnd, const ScrollBarState &s)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    const bool vertical = Vertical(hwnd);
    ScrollGeometry g;
    g.length = vertical ? r.bottom : r.right;
    g.arrow = std::min(g.length / 2, GetSystemMetrics(vertical ? SM_CYVSCROLL : SM_CXHSCROLL));
    g.trackStart = g.arrow;
    g.trackEnd = g.length - g.arrow;
    const int track = g.trackEnd - g.trackStart;
    const int64_t range = int64_t(s.max) - s.min + 1;
    if (s.max <= s.min || !IsWindowEnabled(hwnd) || track < 8 || (s.page && int64_t(s.page) >= range))
        return g;
    const int minimum = std::min(track, std::max(8, g.arrow / 2));
    g.thumbLength = s.page ? std::max<int>(minimum, int(track * int64_t(s.page) / range)) : std::min(track, g.arrow);
    const int64_t travel = int64_t(HighestPos(s)) - s.min;
    g.thumbStart = g.trackStart + (travel ? int((track - g.thumbLength) * (int64_t(s.pos) - s.min) / travel) : 0);
    return g;
}

// The position a thumb start along the track stands for.
int PosAtThumb(const ScrollGeometry &g, const ScrollBarState &s, int thumbStart)
{
    const int room = g.trackEnd - g.trackStart - g.thumbLength;
    const int64_t travel = int64_t(HighestPos(s)) - s.min;
    if (room <= 0)
        return s.min;
    const int along = std::clamp(thumbStart - g.trackStart, 0, room);
    return s.min + int((travel * along + room / 2) / room);
}

void TellParent(HWND hwnd, int code, int pos)
{
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
                     reinterpret_cast<LPARAM>(hwnd));
}

void DrawArrow(HDC dc, RECT r, bool vertical, bool towardsEnd, bool enabled, bool pressed)
{
    FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    const int shift = pressed ? 1 : 0;
    const LONG cx = (r.left + r.right) / 2 + shift, cy = (r.top + r.bottom) / 2 + shift;
    HBRUSH ink = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    // A small triangle pointing along the bar.
    for (LONG i = 0; i < 4; i++) {
        const LONG at = towardsEnd ? i - 2 : 1 - i;
        RECT row = vertical ? RECT{cx - 3 + i, cy + at, cx + 4 - i, cy + at + 1}
                            : RECT{cx + at, cy - 3 + i, cx + at + 1, cy + 4 - i};
        FillRect(dc, &row, ink);
    }
}

void PaintScrollBar(HWND hwnd, HDC dc, const ScrollBarState &s)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    const bool vertical = Vertical(hwnd);
    const ScrollGeometry g = GeometryOf(hwnd, s);
    auto span = [&](int from, int to) {
        return vertical ? RECT{0, from, r.right, to} : RECT{from, 0, to, r.bottom};
    };
    HWND parent = GetParent(hwnd);
    LRESULT brush = parent ? SendMessageA(parent, WM_CTLCOLORSCROLLBAR, reinterpret_cast<WPARAM>(dc),
                                          reinterpret_cast<LPARAM>(hwnd))
                           : 0;
    if (!brush)
        brush = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_SCROLLBAR));
    RECT track = span(g.trackStart, g.trackEnd);
    FillRect(dc, &track, reinterpret_cast<HBRUSH>(brush));
    const bool live = g.thumbLength > 0;
    DrawArrow(dc, span(0, g.arrow), vertical, false, live, s.part == SB_LINEUP);
    DrawArrow(dc, span(g.trackEnd, g.length), vertical, true, live, s.part == SB_LINEDOWN);
    if (live) {
        RECT thumb = span(g.thumbStart, g.thumbStart + g.thumbLength);
        FillRect(dc, &thumb, GetSysColorBrush(COLOR_3DFACE));
        DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
    }
}

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::unique_lock<std::mutex> guard(g_scrollLock);
    if (msg == WM_NCDESTROY) {
        ScrollBars().erase(hwnd);
        guard.unlock();
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    ScrollBarState &s = ScrollBars()[hwnd];
    auto repaint = [&](bool redraw) {
        guard.unlock();
        if (redraw)
            InvalidateRect(hwnd, nullptr, FALSE);
    };
    switch (msg) {
    case SBM_SETPOS: {
        const int old = s.pos;
        s.pos = int(wParam);
        Clamp(s);
        repaint(lParam != 0);
        return old;
    }
    case SBM_GETPOS:
        return s.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        const int old = s.pos;
        s.min = int(wParam);
        s.max = int(lParam);
        Clamp(s);
        repaint(msg == SBM_SETRANGEREDRAW);
        return old;
    }
    case SBM_GETRANGE:
        if (wParam)
            *reinterpret_cast<int *>(wParam) = s.min;
        if (lParam)
            *reinterpret_cast<int *>(lParam) = s.max;
        return 0;
    case SBM_SETSCROLLINFO: {
        const auto *info = reinterpret_cast<const SCROLLINFO *>(lParam);
        if (!info || info->cbSize != sizeof(SCROLLINFO))
            return 0;
        if (info->fMask & SIF_RANGE)
            s.min = info->nMin, s.max = info->nMax;
        if (info->fMask & SIF_PAGE)
            s.page = info->nPage;
        if (info->fMask & SIF_POS)
            s.pos = info->nPos;
        Clamp(s);
        const int pos = s.pos;
        repaint(wParam != 0);
        return pos;
    }
    case SBM_GETSCROLLINFO: {
        auto *info = reinterpret_cast<SCROLLINFO *>(lParam);
        if (!info || info->cbSize != sizeof(SCROLLINFO))
            return FALSE;
        if (info->fMask & SIF_RANGE)
            info->nMin = s.min, info->nMax = s.max;
        if (info->fMask & SIF_PAGE)
            info->nPage = s.page;
        if (info->fMask & SIF_POS)
            info->nPos = s.pos;
        if (info->fMask & SIF_TRACKPOS)
            info->nTrackPos = s.part == SB_THUMBTRACK ? s.trackPos : s.pos;
        return TRUE;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const ScrollGeometry g = GeometryOf(hwnd, s);
        if (!g.thumbLength)
            return 0;
        const int at = Vertical(hwnd) ? static_cast<SHORT>(HIWORD(lParam)) : static_cast<SHORT>(LOWORD(lParam));
        int code;
        if (at < g.trackStart)
            code = SB_LINEUP;
        else if (at >= g.trackEnd)
            code = SB_LINEDOWN;
        else if (at < g.thumbStart)
            code = SB_PAGEUP;
        else if (at >= g.thumbStart + g.thumbLength)
            code = SB_PAGEDOWN;
        else
            code = SB_THUMBTRACK;
        s.part = code;
        s.grab = at - g.thumbStart;
        s.trackPos = s.pos;
        const bool tabStop = (GetWindowLongA(hwnd, GWL_STYLE) & WS_TABSTOP) != 0;
        guard.unlock();
        SetCapture(hwnd);
        if (tabStop)
            SetFocus(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        if (code != SB_THUMBTRACK)
            TellParent(hwnd, code, 0);
        return 0;
    }
    case WM_MOUSEMOVE: {
        if (s.part != SB_THUMBTRACK)
            return 0;
        const ScrollGeometry g = GeometryOf(hwnd, s);
        const int at = Vertical(hwnd) ? static_cast<SHORT>(HIWORD(lParam)) : static_cast<SHORT>(LOWORD(lParam));
        const int pos = PosAtThumb(g, s, at - s.grab);
        if (pos == s.trackPos)
            return 0;
        s.trackPos = pos;
        guard.unlock();
        TellParent(hwnd, SB_THUMBTRACK, pos);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
        const int part = s.part, pos = s.trackPos;
        if (part < 0)
            return 0;
        s.part = -1;
        guard.unlock();
        if (msg == WM_LBUTTONUP && GetCapture() == hwnd)
            ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        if (part == SB_THUMBTRACK)
            TellParent(hwnd, SB_THUMBPOSITION, pos);
        TellParent(hwnd, SB_ENDSCROLL, 0);
        return 0;
    }
    case WM_KEYDOWN: {
        int code;
        switch (wParam) {
        case VK_UP:
        case VK_LEFT:
            code = SB_LINEUP;
            break;
        case VK_DOWN:
        case VK_RIGHT:
            code = SB_LINEDOWN;
            break;
        case VK_PRIOR:
            code = SB_PAGEUP;
            break;
        case VK_NEXT:
            code = SB_PAGEDOWN;
            break;
        case VK_HOME:
            code = SB_TOP;
            break;
        case VK_END:
            code = SB_BOTTOM;
            break;
        default:
            guard.unlock();
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        guard.unlock();
        TellParent(hwnd, code, 0);
        return 0;
    }
    case WM_KEYUP:
        guard.unlock();
        if (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_PRIOR ||
            wParam == VK_NEXT || wParam == VK_HOME || wParam == VK_END)
            TellParent(hwnd, SB_ENDSCROLL, 0);
        return 0;
    case WM_ENABLE:
        repaint(true);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        const ScrollBarState copy = s;
        guard.unlock();
        if (msg == WM_PRINTCLIENT) {
            PaintScrollBar(hwnd, reinterpret_cast<HDC>(wParam), copy);
            return 0;
        }
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            PaintScrollBar(hwnd, dc, copy);
            EndPaint(hwnd, &ps);
        }
        return 0;
    }
    default:
        guard.unlock();
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The control a scroll-bar call names: only SB_CTL on a "ScrollBar" here.
bool ScrollControl(HWND hwnd, int bar)
{
    char name[16] = "";
    if (!IsWindow(hwnd))
        return false;
    if (bar != SB_CTL || !GetClassNameA(hwnd, name, sizeof name) || lstrcmpiA(name, "ScrollBar") != 0) {
        SetLastError(1447); // ERROR_NO_SCROLLBARS
        return false;
    }
    return true;
}

} // namespace

namespace simdesktop::detail
{

void RegisterScrollBarClass()
{
    WNDCLASSA cls{};
    cls.style = CS_DBLCLKS | CS_PARENTDC;
    cls.lpfnWndProc = ScrollBarProc;
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.lpszClassName = "ScrollBar";
    RegisterClassA(&cls);
}

void ResetScrollBars()
{
    std::lock_guard<std::mutex> guard(g_scrollLock);
    ScrollBars().clear();
}

} // namespace simdesktop::detail

extern "C" {

WINUSERAPI int WINAPI SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw)
{
    if (!ScrollControl(hwnd, nBar))
        return 0;
    return int(SendMessageA(hwnd, SBM_SETSCROLLINFO, WPARAM(redraw), reinterpret_cast<LPARAM>(lpsi)));
}

WINUSERAPI BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi)
{
    if (!ScrollControl(hwnd, nBar))
        return FALSE;
    return BOOL(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(lpsi)));
}

WINUSERAPI int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw)
{
    if (!ScrollControl(hWnd, nBar))
        return 0;
    return int(SendMessageA(hWnd, SBM_SETPOS, WPARAM(nPos), bRedraw));
}

WINUSERAPI int WINAPI GetScrollPos(HWND hWnd, int nBar)
{
    if (!ScrollControl(hWnd, nBar))
        return 0;
    return int(SendMessageA(hWnd, SBM_GETPOS, 0, 0));
}

WINUSERAPI BOOL WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw)
{
    if (!ScrollControl(hWnd, nBar))
        return FALSE;
    SendMessageA(hWnd, bRedraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, WPARAM(nMinPos), nMaxPos);
    return TRUE;
}

WINUSERAPI BOOL WINAPI GetScrollRange(HWND hWnd, int nBar, int *lpMinPos, int *lpMaxPos)
{
    if (!ScrollControl(hWnd, nBar) || !lpMinPos || !lpMaxPos)
        return FALSE;
    SendMessageA(hWnd, SBM_GETRANGE, reinterpret_cast<WPARAM>(lpMinPos), reinterpret_cast<LPARAM>(lpMaxPos));
    return TRUE;
}

} // extern "C"
