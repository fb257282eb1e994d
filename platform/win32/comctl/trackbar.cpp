// The system's trackbar class ("msctls_trackbar32") as a plain control: it
// keeps a range, a position, line and page sizes and ticks, answers the
// trackbar messages, draws a sunken channel with a raised thumb, and moves
// by keys with the scroll notifications to its parent. The toolkit's slider
// takes such a control over and answers the same messages itself.
// InitCommonControls registers this class and the tooltip class.
#include <algorithm>
#include <map>
#include <vector>

#include "commctrl.h"
#include "control_class.h"
#include "wingdi.h"

// Keeps one Trackbar record per window in g_trackbars, made at WM_NCCREATE and erased at
// WM_NCDESTROY; TrackbarProc looks it up for the messages between. Range, position and key
// messages change the record, passing the position through Clamp, and Paint derives the picture
// from the record and the client size alone. ChannelRect and ThumbRect serve both the painting and
// the rectangle queries, so the two agree. Key moves end in Notify, which tells the parent. The
// registration functions at the end must run before a window of these classes can be created.
void RegisterTooltipClass();  // tooltips.cpp
void RegisterTreeViewClass(); // treeview.cpp
void RegisterListViewClass(); // listview.cpp

namespace
{

struct Trackbar {
    LONG minimum = 0, maximum = 100, position = 0;
    LONG line = 1, page = 20;
    std::vector<LONG> ticks;
    HWND buddies[2] = {};
};
std::map<HWND, Trackbar> g_trackbars;

constexpr int kThumbWidth = 10;

// Leaves half a thumb plus 2 pixels at each end, so the thumb stays inside the client area at both
// extremes. A 200 by 30 client gives left 7, top 13, right 193, bottom 17.
RECT ChannelRect(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    return RECT{kThumbWidth / 2 + 2, client.bottom / 2 - 2, client.right - kThumbWidth / 2 - 2, client.bottom / 2 + 2};
}

RECT ThumbRect(HWND window, const Trackbar &t)
{
    RECT client;
    GetClientRect(window, &client);
    const RECT channel = ChannelRect(window);
    // An empty range has a span of 0; the test below then puts the thumb at the left end instead
    // of dividing by zero. With a channel from 7 to 193, range 0 to 100 and position 50, the
    // centre is 7 + 186 * 50 / 100 = 100 and the thumb runs from 95 to 105.
    const LONG span = t.maximum - t.minimum;
    const LONG centre =
        channel.left + (span > 0 ? (channel.right - channel.left) * (t.position - t.minimum) / span : 0);
    return RECT{centre - kThumbWidth / 2, 2, centre + kThumbWidth / 2, client.bottom - 2};
}

// The code goes in the low word of wParam and the low 16 bits of the position in the high word; a
// parent that needs the full value can ask with TBM_GETPOS.
void Notify(HWND window, const Trackbar &t, int code)
{
    const bool vertical = (GetWindowLongA(window, GWL_STYLE) & TBS_VERT) != 0;
    SendMessageA(GetParent(window), vertical ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(code, static_cast<WORD>(t.position)), reinterpret_cast<LPARAM>(window));
}

LONG Clamp(const Trackbar &t, LONG v)
{
    return v < t.minimum ? t.minimum : v > t.maximum ? t.maximum : v;
}

void Paint(HWND window, HDC dc, const Trackbar &t)
{
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    RECT channel = ChannelRect(window);
    DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
    RECT thumb = ThumbRect(window, t);
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
}

LRESULT CALLBACK TrackbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        // Assigning a fresh record gives a reused window handle the default range and position
        // rather than older ones.
        g_trackbars[window] = Trackbar();
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto found = g_trackbars.find(window);
    // Messages that arrive before WM_NCCREATE or after WM_NCDESTROY have no record and get the
    // default handling.
    if (found == g_trackbars.end())
        return DefWindowProcA(window, message, wParam, lParam);
    Trackbar &t = found->second;
    const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    switch (message) {
    case TBM_GETPOS:
        return t.position;
    case TBM_GETRANGEMIN:
        return t.minimum;
    case TBM_GETRANGEMAX:
        return t.maximum;
    case TBM_GETTIC:
        // Ticks are indexed from 0 in the order they were stored; an index past the end answers
        // -1.
        return wParam < t.ticks.size() ? t.ticks[wParam] : -1;
    case TBM_SETTIC:
        if (lParam < t.minimum || lParam > t.maximum)
            return FALSE;
        t.ticks.push_back(static_cast<LONG>(lParam));
        return TRUE;
    case TBM_SETPOS:
        t.position = Clamp(t, static_cast<LONG>(lParam));
        if (wParam)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_SETRANGE:
        // Both ends arrive as unsigned 16-bit halves of lParam. A low word of 10 and a high word
        // of 50 give 10 to 50, and a position of 0 is then pulled up to 10.
        t.minimum = LOWORD(lParam);
        t.maximum = HIWORD(lParam);
        t.position = Clamp(t, t.position);
        if (wParam)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_SETRANGEMIN:
        t.minimum = static_cast<LONG>(lParam);
        t.position = Clamp(t, t.position);
        return 0;
    case TBM_SETRANGEMAX:
        t.maximum = static_cast<LONG>(lParam);
        t.position = Clamp(t, t.position);
        return 0;
    case TBM_CLEARTICS:
        t.ticks.clear();
        return 0;
    case TBM_GETNUMTICS:
        // The two ends of the range count as ticks although the list doesn't hold them.
        return static_cast<LRESULT>(t.ticks.size() + 2);
    case TBM_SETTICFREQ:
        if (style & TBS_AUTOTICKS) {
            t.ticks.clear();
            // Starts one step above the minimum and stops short of the maximum: 0 to 100 with a
            // step of 25 stores 25, 50 and 75, so TBM_GETNUMTICS answers 5. A step of 0 stores
            // nothing, and the wParam test also keeps the loop from running forever.
            for (LONG v = t.minimum + static_cast<LONG>(wParam); wParam > 0 && v < t.maximum;
                 v += static_cast<LONG>(wParam))
                t.ticks.push_back(v);
        }
        return 0;
    case TBM_SETPAGESIZE: {
        const LONG previous = t.page;
        t.page = static_cast<LONG>(lParam);
        return previous;
    }
    case TBM_GETPAGESIZE:
        return t.page;
    case TBM_SETLINESIZE: {
        const LONG previous = t.line;
        t.line = static_cast<LONG>(lParam);
        return previous;
    }
    case TBM_GETLINESIZE:
        return t.line;
    case TBM_GETTHUMBRECT:
        if (lParam)
            *reinterpret_cast<RECT *>(lParam) = ThumbRect(window, t);
        return 0;
    case TBM_GETCHANNELRECT:
        if (lParam)
            *reinterpret_cast<RECT *>(lParam) = ChannelRect(window);
        return 0;
    case TBM_GETTHUMBLENGTH: {
        const RECT thumb = ThumbRect(window, t);
        return thumb.bottom - thumb.top;
    }
    case TBM_SETBUDDY: {
        // A nonzero wParam picks slot 0, zero picks slot 1; TBM_GETBUDDY must use the same
        // mapping.
        HWND &slot = t.buddies[wParam ? 0 : 1];
        HWND previous = slot;
        slot = reinterpret_cast<HWND>(lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case TBM_GETBUDDY:
        return reinterpret_cast<LRESULT>(t.buddies[wParam ? 0 : 1]);
    case WM_GETDLGCODE:
        // Without this answer a dialog would take the arrow keys to move the focus.
        return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
        int code = -1;
        LONG next = t.position;
        switch (wParam) {
        case VK_LEFT:
        case VK_UP:
            next -= t.line, code = TB_LINEUP;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            next += t.line, code = TB_LINEDOWN;
            break;
        case 0x21: // page up
            next -= t.page, code = TB_PAGEUP;
            break;
        case 0x22: // page down
            next += t.page, code = TB_PAGEDOWN;
            break;
        case VK_HOME:
            next = t.minimum, code = TB_TOP;
            break;
        case VK_END:
            next = t.maximum, code = TB_BOTTOM;
            break;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
        // The position is stored before the parent is told, so a handler that sends TBM_GETPOS
        // reads the new value. From 95 with a page of 20, page down gives 115, clamped to 100. The
        // notification goes out even when the clamp leaves the position unchanged.
        t.position = Clamp(t, next);
        InvalidateRect(window, nullptr, TRUE);
        Notify(window, t, code);
        return 0;
    }
    case WM_KEYUP:
        Notify(window, t, TB_ENDTRACK);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(window);
        return 0;
    case WM_ERASEBKGND:
        // Paint fills the whole client area itself, so erasing first would only add flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        Paint(window, dc, t);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_NCDESTROY:
        // The reference t is dead after this; the default call below uses only the message
        // arguments.
        g_trackbars.erase(found);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterTrackbarClass()
{
    RegisterControlClass(TRACKBAR_CLASSA, TrackbarProc, CS_GLOBALCLASS | CS_DBLCLKS);
}

} // namespace

// Shared by the control classes. The result of RegisterClassA is ignored, so registering a name
// again simply leaves the earlier class in place.
void RegisterControlClass(const char *name, WNDPROC procedure, UINT style)
{
    WNDCLASSA cls = {};
    cls.style = style;
    cls.lpfnWndProc = procedure;
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.lpszClassName = name;
    RegisterClassA(&cls);
}

extern "C" COMCTLAPI void WINAPI InitCommonControls(void)
{
    RegisterTrackbarClass();
    RegisterTooltipClass();
    RegisterTreeViewClass();
    RegisterListViewClass();
}

extern "C" COMCTLAPI BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce)
{
    // The size must match exactly. The class flags in the structure aren't consulted: a successful
    // call registers all four classes.
    if (!picce || picce->dwSize != sizeof *picce)
        return FALSE;
    InitCommonControls();
    return TRUE;
}
