// The system's tooltip class ("tooltips_class32"): tools added with their
// texts and flags, and the tracking tip of a tool (TTF_TRACK), shown at an
// absolute screen point as a popup sized to its text, in its own background
// and text colours.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commctrl.h"
#include "control_class.h"
#include "wingdi.h"

void RegisterTooltipClass();

namespace
{

struct Tool {
    UINT flags = 0;
    HWND window = nullptr;
    UINT_PTR id = 0;
    std::string text;
};

struct Tooltip {
    std::vector<Tool> tools;
    // A COLORREF has red in its lowest byte, so 0xE1FFFF is red 0xFF, green 0xFF and blue 0xE1.
    COLORREF background = 0xE1FFFF, textColour = 0;
    POINT track = {};
    bool tracking = false;
    // An index and not a pointer, because adding a tool may move the whole vector.
    size_t shown = 0; // the tracked tool
};
std::map<HWND, Tooltip> g_tooltips;

constexpr UINT kToolInfoV1 = 44; // without the reserved word
constexpr int kMargin = 3;
// A marker that asks for the text by callback; it is compared and must never be read as a string.
LPSTR const kTextCallback = reinterpret_cast<LPSTR>(-1);

const TOOLINFOA *Info(LPARAM lParam)
{
    const auto *info = reinterpret_cast<const TOOLINFOA *>(lParam);
    // Takes a record with or without its last field, which on i386 means 44 to 48 bytes. Anything
    // else gives null, and callers treat that as nothing to do.
    return info && info->cbSize >= kToolInfoV1 && info->cbSize <= sizeof(TOOLINFOA) ? info : nullptr;
}

Tool *Find(Tooltip &t, const TOOLINFOA *info)
{
    // The window and the id have to match together, so two windows may use the same id. The
    // pointer returned holds only until the vector of tools changes.
    for (Tool &tool : t.tools)
        if (tool.window == info->hwnd && tool.id == info->uId)
            return &tool;
    return nullptr;
}

std::string TextOf(const TOOLINFOA *info)
{
    // The field may hold a resource number or the callback marker instead of an address, so these
    // are sorted out before it is read. They give an empty text.
    if (!info->lpszText || info->lpszText == kTextCallback || IS_INTRESOURCE(info->lpszText))
        return std::string();
    // Reads at most 1024 characters, so longer texts are cut there.
    return std::string(info->lpszText, strnlen(info->lpszText, 1024));
}

// Sizes the tip to its text at the tracking point and shows it.
void Place(HWND window, Tooltip &t)
{
    // The bounds test also covers a tip without tools, where shown is 0 but there is nothing at 0.
    if (!t.tracking || t.shown >= t.tools.size()) {
        ShowWindow(window, SW_HIDE);
        return;
    }
    const std::string &text = t.tools[t.shown].text;
    HDC dc = GetDC(window);
    SIZE size = {};
    // Measures with the font the context comes with. Paint selects no font either, so the measured
    // and the drawn text agree; a font chosen in one place is needed in the other.
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ReleaseDC(window, dc);
    // A text of 50 by 13 gives a window of 58 by 19. SWP_NOACTIVATE keeps the focus where the user
    // is working while the tip appears.
    SetWindowPos(window, nullptr, t.track.x, t.track.y, size.cx + 2 * kMargin + 2, size.cy + 2 * kMargin,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(window, nullptr, TRUE);
}

void Paint(HWND window, HDC dc, const Tooltip &t)
{
    RECT client;
    GetClientRect(window, &client);
    HBRUSH background = CreateSolidBrush(t.background);
    FillRect(dc, &client, background);
    DeleteObject(background);
    HBRUSH frame = CreateSolidBrush(t.textColour);
    // Drawn after the fill, which would otherwise cover it, and in the text colour.
    FrameRect(dc, &client, frame);
    DeleteObject(frame);
    if (t.shown < t.tools.size()) {
        const std::string &text = t.tools[t.shown].text;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, t.textColour);
        RECT inner = {client.left + kMargin + 1, client.top + kMargin, client.right - kMargin, client.bottom - kMargin};
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &inner, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    }
}

LRESULT CALLBACK TooltipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        // The entry has to exist before other messages can be served; until then they go to
        // DefWindowProcA.
        g_tooltips[window] = Tooltip();
        // A tip is always a popup, whatever style it was created with.
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto found = g_tooltips.find(window);
    if (found == g_tooltips.end())
        return DefWindowProcA(window, message, wParam, lParam);
    Tooltip &t = found->second;
    switch (message) {
    case TTM_ADDTOOLA: {
        const TOOLINFOA *info = Info(lParam);
        // A second tool with the same window and id is refused, so a search finds one tool at
        // most.
        if (!info || Find(t, info))
            return FALSE;
        t.tools.push_back(Tool{info->uFlags, info->hwnd, info->uId, TextOf(info)});
        return TRUE;
    }
    case TTM_DELTOOLA:
        if (const TOOLINFOA *info = Info(lParam))
            for (size_t i = 0; i < t.tools.size(); i++)
                if (t.tools[i].window == info->hwnd && t.tools[i].id == info->uId) {
                    t.tools.erase(t.tools.begin() + static_cast<ptrdiff_t>(i));
                    // When the tracked tool goes, tracking stops and Place hides the tip.
                    if (t.shown == i)
                        t.tracking = false;
                    Place(window, t);
                    break;
                }
        return 0;
    case TTM_UPDATETIPTEXTA:
        if (const TOOLINFOA *info = Info(lParam))
            if (Tool *tool = Find(t, info)) {
                tool->text = TextOf(info);
                // The window was sized to the old text, so a visible tip is placed again.
                if (t.tracking)
                    Place(window, t);
            }
        return 0;
    case TTM_GETTEXTA: {
        // The caller's buffer holds 80 characters.
        auto *info = reinterpret_cast<TOOLINFOA *>(lParam);
        // The record is checked through Info, but the text is written through this non-const
        // pointer. A null, resource or callback value is no buffer and is left alone.
        if (Info(lParam) && info->lpszText && !IS_INTRESOURCE(info->lpszText) && info->lpszText != kTextCallback)
            if (Tool *tool = Find(t, info)) {
                // A text of 100 characters gives its first 79. strncpy adds no closing zero when
                // it cuts, so the next line sets it.
                std::strncpy(info->lpszText, tool->text.c_str(), 79);
                info->lpszText[79] = 0;
            }
        return 0;
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(t.tools.size());
    case TTM_TRACKPOSITION:
        // Both halves are signed, so a screen left of the main one works: 0xFFF6 is -10. The point
        // is kept even while nothing is tracked and serves the next activation.
        t.track = POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        if (t.tracking)
            Place(window, t);
        return 0;
    case TTM_TRACKACTIVATE: {
        const TOOLINFOA *info = Info(lParam);
        // Switched off first, so that a zero wParam, a refused record, an unknown tool or one
        // without TTF_TRACK all end with the tip hidden by Place below.
        t.tracking = false;
        if (wParam && info)
            for (size_t i = 0; i < t.tools.size(); i++)
                if (t.tools[i].window == info->hwnd && t.tools[i].id == info->uId &&
                    (t.tools[i].flags & TTF_TRACK)) {
                    t.shown = i;
                    t.tracking = true;
                }
        Place(window, t);
        return 0;
    }
    case TTM_SETTIPBKCOLOR:
        t.background = static_cast<COLORREF>(wParam);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TTM_SETTIPTEXTCOLOR:
        t.textColour = static_cast<COLORREF>(wParam);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TTM_GETTIPBKCOLOR:
        return static_cast<LRESULT>(t.background);
    case TTM_GETTIPTEXTCOLOR:
        return static_cast<LRESULT>(t.textColour);
    case WM_NCHITTEST:
        // Passes the mouse on to the window beneath in the same thread, so the tip does not catch
        // clicks meant for it.
        return HTTRANSPARENT;
    case WM_ERASEBKGND:
        // Paint covers the whole client area, so no separate erase is wanted.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        Paint(window, dc, t);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_NCDESTROY:
        // Drops the tools and texts with the window; t must not be used after this.
        g_tooltips.erase(found);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

void RegisterTooltipClass()
{
    RegisterControlClass(TOOLTIPS_CLASSA, TooltipProc, CS_GLOBALCLASS);
}
