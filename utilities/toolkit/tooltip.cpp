// The toolkit's tooltip window: its class, the subclassing of its owner and
// tools, the hover delay and the fades on the tooltip window's timers, the
// measuring of its text, the placement (a balloon opens away from the work
// area's edges) with its window region and stem, and the painting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "drawing.h"
#include "formatted_text.h"
#include "system.h"
#include "takeover.h"
#include "tooltip.h"

namespace
{

constexpr char kOldProcProp[] = "_qxtooltip_old_proc";
constexpr char kObjectProp[] = "_qxtooltip_object";
constexpr DWORD kDropShadow = 0x20000;
constexpr DWORD kLayered = 0x80000;
constexpr int kStem = 24;
constexpr int kHoverDelay = 2000, kWatchPeriod = 400;
const HWND kTopmost = reinterpret_cast<HWND>(-1);
// Messages a tool's hiding follows.
constexpr UINT kMiddleDown = 0x0207, kNcLeftDown = 0x00A1, kNcRightDown = 0x00A4, kHScroll = 0x0114,
               kVScroll = 0x0115, kMoving = 0x0216;

// A list view's hit test and item, as the control answers them.
constexpr UINT kListHitTest = 0x1012, kListGetItem = 0x1005;
constexpr UINT kListItemParam = 0x4;
struct ListHit {
    POINT point;
    UINT flags;
    int item, subItem, group;
};
struct ListItem {
    UINT mask;
    int item, subItem;
    UINT state, stateMask;
    char *text;
    int textMax, image;
    LPARAM param;
    int indent, groupId;
    UINT columns;
    UINT *columnList;
    int *columnFormats;
    int group;
};

HMODULE g_module;
bool g_registered;
using LayeredProc = BOOL(WINAPI *)(HWND, COLORREF, BYTE, DWORD);
LayeredProc g_setLayered;

bool SystemFadeOn()
{
    BOOL animation = TRUE, fade = TRUE;
    SystemParametersInfoA(SPI_GETTOOLTIPANIMATION, 0, &animation, 0);
    SystemParametersInfoA(SPI_GETTOOLTIPFADE, 0, &fade, 0);
    return animation && fade;
}

void Subclass(HWND window, CQxToolTip *tip)
{
    ForgetPassThrough(window, ToolTipSubclassProc);
    auto old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ToolTipSubclassProc)));
    SetPropA(window, kOldProcProp, reinterpret_cast<HANDLE>(old));
    SetPropA(window, kObjectProp, tip);
}

void Unsubclass(HWND window)
{
    if (!IsWindow(window))
        return;
    auto old = reinterpret_cast<WNDPROC>(GetPropA(window, kOldProcProp));
    EndTakeOver(window, ToolTipSubclassProc, old);
    RemovePropA(window, kOldProcProp);
    RemovePropA(window, kObjectProp);
}

// The rows of the window region: one span [left, right) a row.
struct Span {
    int left, right;
};

std::vector<Span> RegionSpans(int width, int height, int corner, bool balloon, bool stemTop, bool stemRight)
{
    std::vector<Span> rows(static_cast<size_t>(std::max(height, 0)), Span{0, 0});
    const int body = balloon ? height - kStem : height;
    const int top = balloon && stemTop ? kStem : 0;
    const int r = std::max(0, std::min({corner, width / 2, body / 2}));
    for (int y = 0; y < body; ++y) {
        int inset = 0;
        const int fromEdge = std::min(y, body - 1 - y);
        if (fromEdge < r) {
            const double dy = r - fromEdge - 0.5;
            inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy))));
        }
        rows[static_cast<size_t>(top + y)] = {inset, width - inset};
    }
    if (!balloon)
        return rows;
    for (int i = 0; i < kStem; ++i) {
        if (stemTop) {
            // Rows 0..23: the stem widens from its tip at the top.
            rows[static_cast<size_t>(i)] = stemRight ? Span{width - 20 - i, width - 20} : Span{20, 20 + i};
        } else {
            const size_t row = static_cast<size_t>(body + i);
            rows[row] = stemRight ? Span{width - 44 + i, width - 20} : Span{20, 44 - i};
        }
    }
    return rows;
}

HRGN RegionOf(const std::vector<Span> &rows)
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (size_t y = 0; y < rows.size(); ++y) {
        if (rows[y].right <= rows[y].left)
            continue;
        HRGN row = CreateRectRgn(rows[y].left, static_cast<int>(y), rows[y].right, static_cast<int>(y) + 1);
        CombineRgn(region, region, row, RGN_OR);
        DeleteObject(row);
    }
    return region;
}

// A one-pixel frame along the region's edge.
void FrameSpans(HDC dc, const std::vector<Span> &rows, HBRUSH brush)
{
    const auto covers = [&](int y, int x) {
        return y >= 0 && static_cast<size_t>(y) < rows.size() && x >= rows[static_cast<size_t>(y)].left &&
               x < rows[static_cast<size_t>(y)].right;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const int y = static_cast<int>(i);
        const Span s = rows[i];
        for (int x = s.left; x < s.right; ++x) {
            if (x == s.left || x == s.right - 1 || !covers(y - 1, x) || !covers(y + 1, x)) {
                int run = x + 1;
                while (run < s.right && run != s.right - 1 && !(covers(y - 1, run) && covers(y + 1, run)))
                    ++run;
                const RECT r{x, y, run == s.right - 1 ? run : run, y + 1};
                FillRect(dc, &r, brush);
                x = run - 1;
            }
        }
    }
}

void FillGradientHalf(HDC dc, int left, int top, int right, int bottom, COLORREF a, COLORREF b)
{
    if (bottom <= top)
        return;
    if (a == b) {
        HBRUSH brush = CreateSolidBrush(a);
        const RECT r{left, top, right, bottom};
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        return;
    }
    TRIVERTEX v[2] = {};
    v[0].x = left;
    v[0].y = top;
    v[0].Red = static_cast<COLOR16>(GetRValue(a) << 8);
    v[0].Green = static_cast<COLOR16>(GetGValue(a) << 8);
    v[0].Blue = static_cast<COLOR16>(GetBValue(a) << 8);
    v[1].x = right;
    v[1].y = bottom;
    v[1].Red = static_cast<COLOR16>(GetRValue(b) << 8);
    v[1].Green = static_cast<COLOR16>(GetGValue(b) << 8);
    v[1].Blue = static_cast<COLOR16>(GetBValue(b) << 8);
    GRADIENT_RECT mesh{0, 1};
    GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

} // namespace

int RegisterToolTipClass(HMODULE module)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = kDropShadow | CS_HREDRAW | CS_VREDRAW;
    wc.cbClsExtra = 8;
    wc.cbWndExtra = 8;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpfnWndProc = ToolTipWndProc;
    wc.hInstance = module;
    wc.lpszClassName = QX_TOOLTIP_CLASS;
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExA(module, QX_TOOLTIP_CLASS, &existing) && !RegisterClassExA(&wc))
        return 0;
    if (g_registered)
        return 1;
    g_module = module;
    HMODULE user = GetModuleHandleA("user32.dll");
    if (!user)
        user = LoadLibraryA("user32.dll");
    g_setLayered = user ? reinterpret_cast<LayeredProc>(reinterpret_cast<void *>(GetProcAddress(user, "SetLayeredWindowAttributes"))) : nullptr;
    g_registered = true;
    return 1;
}

CQxToolTip::CQxToolTip() = default;

CQxToolTip::~CQxToolTip()
{
    if (owner)
        Unsubclass(owner);
    if (window) {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        HWND w = window;
        window = nullptr;
        DestroyWindow(w);
    }
    RemoveAllTools();
    if (textFont && ownsTextFont)
        DeleteObject(textFont);
    if (titleFont)
        DeleteObject(titleFont);
}

int CQxToolTip::Attach(HWND ownerWindow, const ToolTipStyle *newStyle)
{
    owner = ownerWindow;
    const DWORD ex = g_setLayered ? (kLayered | WS_EX_TOOLWINDOW) : WS_EX_TOOLWINDOW;
    window = CreateWindowExA(ex, QX_TOOLTIP_CLASS, "", WS_POPUP, -32000, -32000, 0, 0, owner, nullptr, g_module,
                             this);
    if (!window)
        return 0;
    SetAlpha(0);
    if (newStyle)
        SetStyle(*newStyle);
    CreateTextFont();
    if (owner)
        Subclass(owner, this);
    if (state == Shown)
        SetTimer(window, QX_TIP_WATCH_TIMER, kWatchPeriod, nullptr);
    return 1;
}

void CQxToolTip::SetStyle(const ToolTipStyle &newStyle)
{
    style = newStyle;
}

void CQxToolTip::CreateTextFont()
{
    if (textFont && ownsTextFont)
        DeleteObject(textFont);
    textFont = nullptr;
    ownsTextFont = false;
    if (!style.fontName[0]) {
        textFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        return;
    }
    LOGFONTA lf{};
    lf.lfHeight = 16;
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        lf.lfHeight = metrics.lfStatusFont.lfHeight;
        lf.lfItalic = metrics.lfStatusFont.lfItalic;
    }
    lf.lfWeight = style.bold ? 700 : 400;
    lf.lfUnderline = style.underline ? 1 : 0;
    lf.lfCharSet = 1; // DEFAULT_CHARSET
    CopyStringN(lf.lfFaceName, sizeof lf.lfFaceName, style.fontName);
    textFont = CreateFontIndirectA(&lf);
    ownsTextFont = textFont != nullptr;
}

int CQxToolTip::SetToolText(int itemId, const char *text)
{
    HWND control = owner ? GetDlgItem(owner, itemId) : nullptr;
    if (!control)
        return 0;
    if (!text || !*text) {
        RemoveToolWindow(control);
        return 1;
    }
    auto it = tools.find(control);
    if (it == tools.end())
        return AddTool(control, text);
    it->second->text = text;
    return 1;
}

int CQxToolTip::AddTool(HWND control, const char *text)
{
    if (!control || tools.count(control))
        return 0;
    auto *tool = new Tool;
    tool->text = text ? text : "";
    tools[control] = tool;
    Subclass(control, this);
    return 1;
}

int CQxToolTip::RemoveTool(int itemId)
{
    HWND control = owner ? GetDlgItem(owner, itemId) : nullptr;
    return control ? RemoveToolWindow(control) : 0;
}

int CQxToolTip::RemoveToolWindow(HWND control)
{
    auto it = tools.find(control);
    if (it == tools.end())
        return 0;
    Unsubclass(control);
    if (textToShow == it->second->text.c_str())
        textToShow = nullptr;
    delete it->second;
    tools.erase(it);
    if (lastControl == control)
        lastControl = nullptr;
    return 1;
}

void CQxToolTip::RemoveAllTools()
{
    while (!tools.empty())
        RemoveToolWindow(tools.begin()->first);
}

void CQxToolTip::SetAlpha(int value)
{
    alpha = value;
    if (g_setLayered && window)
        g_setLayered(window, 0, static_cast<BYTE>(value), LWA_ALPHA);
}

void CQxToolTip::StartHoverTimer()
{
    if (!window)
        return;
    SetTimer(window, QX_TIP_HOVER_TIMER, kHoverDelay, nullptr);
    hoverRunning = true;
}

void CQxToolTip::StopHoverTimer()
{
    if (window && hoverRunning)
        KillTimer(window, QX_TIP_HOVER_TIMER);
    hoverRunning = false;
}

bool CQxToolTip::OwnerIsForeground() const
{
    HWND foreground = GetForegroundWindow();
    if (!foreground)
        return false;
    if (foreground == window)
        return true;
    for (HWND w = owner; w; w = GetParent(w))
        if (w == foreground)
            return true;
    return false;
}

HWND CQxToolTip::ControlUnderCursor() const
{
    POINT cursor{};
    GetCursorPos(&cursor);
    HWND under = WindowFromPoint(cursor);
    if (under && under == owner) {
        POINT p = cursor;
        ScreenToClient(owner, &p);
        HWND child = RealChildWindowFromPoint(owner, p);
        if (child)
            under = child;
    }
    return under;
}

void CQxToolTip::OnToolMouseMove(HWND source, POINT point)
{
    if (tools.empty() || !OwnerIsForeground())
        return;
    HWND control = source;
    if (source == owner) {
        control = RealChildWindowFromPoint(owner, point);
        if (!control)
            control = owner;
    }
    auto it = tools.find(control);
    bool changed = false, shown = false;
    if (it != tools.end()) {
        Tool *tool = it->second;
        if (tool->kind == 1) {
            ListHit hit{};
            hit.point = point;
            ClientToScreen(owner, &hit.point);
            ScreenToClient(control, &hit.point);
            const int item = static_cast<int>(SendMessageA(control, kListHitTest, 0, reinterpret_cast<LPARAM>(&hit)));
            ListItem li{};
            li.mask = kListItemParam;
            li.item = item;
            if (item >= 0 && SendMessageA(control, kListGetItem, 0, reinterpret_cast<LPARAM>(&li))) {
                auto text = tool->itemTexts.find(li.param);
                if (text != tool->itemTexts.end() && !text->second.empty()) {
                    shown = true;
                    if (li.param != shownItem) {
                        shownItem = li.param;
                        textToShow = text->second.c_str();
                        shownForItem = true;
                        changed = true;
                    }
                }
            }
        } else {
            shownItem = -1;
            shownForItem = false;
            shown = true;
            if (control != lastControl) {
                textToShow = tool->text.c_str();
                changed = true;
            }
        }
    }
    if (changed) {
        StopHoverTimer();
        ShowOrHide(false);
        HideOtherToolTips(window);
        StartHoverTimer();
    }
    if (!shown) {
        shownItem = -1;
        StopHoverTimer();
        if (style.flags & QX_TIP_TIMEOUT) {
            HideOtherToolTips(window);
            ShowOrHide(false);
        }
    }
    lastControl = control;
}

LRESULT CQxToolTip::OnSubclassMessage(HWND source, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case kMiddleDown:
    case WM_MOUSEWHEEL:
        if (source == lastControl && state == Hidden && hoverRunning) {
            StartHoverTimer();
            break;
        }
        ShowOrHide(false);
        break;
    case WM_MOVE:
    case WM_KILLFOCUS:
    case WM_SHOWWINDOW:
    case kNcLeftDown:
    case kNcRightDown:
    case kHScroll:
    case kVScroll:
    case kMoving:
        ShowOrHide(false);
        break;
    case WM_MOUSEMOVE:
        if (style.flags & QX_TIP_FOLLOW) {
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (source != owner) {
                ClientToScreen(source, &p);
                ScreenToClient(owner, &p);
            }
            OnToolMouseMove(source, p);
        }
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CALLBACK ToolTipSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *tip = static_cast<CQxToolTip *>(GetPropA(window, kObjectProp));
    if (!tip)
        return PassThroughMessage(ToolTipSubclassProc, window, message, wParam, lParam);
    auto old = reinterpret_cast<WNDPROC>(GetPropA(window, kOldProcProp));
    if (message == WM_NCDESTROY) {
        // The window goes: its own procedure still gets the message, and
        // the tooltip keeps no procedure of it.
        RemovePropA(window, kOldProcProp);
        RemovePropA(window, kObjectProp);
        if (tip->lastControl == window)
            tip->lastControl = nullptr;
        return old ? CallWindowProcA(old, window, message, wParam, lParam) : 0;
    }
    tip->OnSubclassMessage(window, message, wParam, lParam);
    // The handling may have removed the tool.
    old = reinterpret_cast<WNDPROC>(GetPropA(window, kOldProcProp));
    if (!old && !GetPropA(window, kObjectProp))
        return PassThroughMessage(ToolTipSubclassProc, window, message, wParam, lParam);
    return old ? CallWindowProcA(old, window, message, wParam, lParam) : 0;
}

void CQxToolTip::ShowOrHide(bool show)
{
    if (!window)
        return;
    if (!g_setLayered || !(style.flags & QX_TIP_FADE)) {
        if (show) {
            SetAlpha(255);
            PlaceAndShow();
        } else {
            SetWindowPos(window, nullptr, -32000, -32000, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
        }
        return;
    }
    if (show) {
        if (state == FadingIn || state == FadingOut) {
            KillTimer(window, state == FadingIn ? QX_TIP_FADE_IN_TIMER : QX_TIP_FADE_OUT_TIMER);
            state = Shown;
        } else if (state == Hidden) {
            PlaceAndShow();
            SetTimer(window, QX_TIP_FADE_IN_TIMER, static_cast<UINT>(std::max(fadeStep, 10)), nullptr);
            state = FadingIn;
        }
        return;
    }
    if (state == FadingIn)
        KillTimer(window, QX_TIP_FADE_IN_TIMER);
    else if (state == Shown)
        KillTimer(window, QX_TIP_SHOW_TIMER);
    if (state == FadingIn || state == Shown) {
        SetTimer(window, QX_TIP_FADE_OUT_TIMER, static_cast<UINT>(std::max(fadeStep, 10)), nullptr);
        state = FadingOut;
    }
}

void CQxToolTip::OnTimer(UINT_PTR id)
{
    switch (id) {
    case QX_TIP_HOVER_TIMER: {
        StopHoverTimer();
        const bool buttons = (GetKeyState(VK_LBUTTON) & 0x8000) || (GetKeyState(VK_RBUTTON) & 0x8000);
        if (lastControl && ControlUnderCursor() == lastControl && !buttons)
            ShowOrHide(true);
        break;
    }
    case QX_TIP_FADE_IN_TIMER:
        fadePosition += fadeStep;
        if (!SystemFadeOn())
            fadePosition = fadeInTime;
        if (fadePosition < fadeInTime) {
            SetAlpha(fadePosition * 255 / fadeInTime);
            state = FadingIn;
        } else {
            fadePosition = fadeInTime;
            KillTimer(window, QX_TIP_FADE_IN_TIMER);
            SetAlpha(255);
            state = Shown;
            if (style.flags & QX_TIP_TIMEOUT)
                SetTimer(window, QX_TIP_SHOW_TIMER, static_cast<UINT>(showTime), nullptr);
        }
        break;
    case QX_TIP_FADE_OUT_TIMER: {
        state = FadingOut;
        if (!SystemFadeOn())
            fadePosition = 0;
        POINT cursor{};
        GetCursorPos(&cursor);
        if (keepOpen == 0 && WindowFromPoint(cursor) == window) {
            KillTimer(window, QX_TIP_FADE_OUT_TIMER);
            SetAlpha(255);
            fadePosition = fadeInTime;
            state = Shown;
            break;
        }
        fadePosition -= fadeStep;
        if (fadePosition > 0) {
            SetAlpha(fadePosition * 255 / fadeOutTime);
            break;
        }
        fadePosition = 0;
        KillTimer(window, QX_TIP_FADE_OUT_TIMER);
        SetWindowPos(window, nullptr, -32000, -32000, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
        SetAlpha(0);
        state = Hidden;
        keepOpen = 0;
        timedOut = 0;
        break;
    }
    case QX_TIP_SHOW_TIMER:
        KillTimer(window, QX_TIP_SHOW_TIMER);
        timedOut = 1;
        break;
    case QX_TIP_WATCH_TIMER: {
        if (state != Shown)
            break;
        POINT cursor{};
        GetCursorPos(&cursor);
        if (WindowFromPoint(cursor) == window)
            break;
        if (timedOut || !OwnerIsForeground())
            ShowOrHide(false);
        break;
    }
    default:
        break;
    }
}

void CQxToolTip::MeasureContent(HDC dc)
{
    const char *text = textToShow ? textToShow : "";
    LONG textWidth = 0, lines = 0, lineHeight = 0;
    if (style.fixedWidth) {
        RECT r{0, 0, style.fixedWidth, 0};
        DrawFormattedText(dc, text, -1, &r, DT_CALCRECT | DT_WORDBREAK, nullptr);
        textWidth = r.right - r.left;
        lineHeight = r.bottom - r.top;
        lines = 1;
    } else {
        const char *p = text;
        do {
            const char *end = std::strchr(p, '\n');
            const int n = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
            SIZE size{};
            GetTextExtentPoint32A(dc, n ? p : " ", n ? n : 1, &size);
            textWidth = std::max<LONG>(textWidth, n ? size.cx : 0);
            lineHeight = std::max(lineHeight, size.cy);
            ++lines;
            p = end ? end + 1 : nullptr;
        } while (p);
    }
    textHeight = static_cast<int>(lineHeight * lines) + 2;
    const bool title = style.showTitle && style.title[0];
    int w = static_cast<int>(textWidth) + 12;
    if (style.showCloseButton && !title) {
        w = static_cast<int>(textWidth) + style.closeWidth + 18;
        textHeight = std::max(textHeight, style.closeHeight + 2);
    }
    if (title)
        w += 16;
    w += 4;
    int h = textHeight;
    if (style.showFooter && style.footer[0]) {
        HGDIOBJ old = titleFont ? SelectObject(dc, titleFont) : nullptr;
        LONG fw = 0, fh = 0;
        if (style.fixedWidth) {
            RECT r{0, 0, style.fixedWidth, 0};
            DrawFormattedText(dc, style.footer, -1, &r, DT_CALCRECT | DT_WORDBREAK, nullptr);
            fw = r.right;
            fh = r.bottom;
        } else {
            SIZE size{};
            GetTextExtentPoint32A(dc, style.footer, static_cast<int>(std::strlen(style.footer)), &size);
            fw = size.cx;
            fh = size.cy;
        }
        if (old)
            SelectObject(dc, old);
        int footerWidth = static_cast<int>(fw) + 12;
        if (style.showFooterIcon && style.footerIcon)
            footerWidth += style.footerIconWidth + 18;
        w = std::max(w, footerWidth);
        footerHeight = std::max(static_cast<int>(fh), style.showFooterIcon ? style.footerIconHeight : 0);
        h += 12 + footerHeight;
    }
    h += 12;
    width = w;
    height = h;
}

void CQxToolTip::PlaceAndShow()
{
    HDC dc = GetDC(window);
    if (dc) {
        HGDIOBJ old = textFont ? SelectObject(dc, textFont) : nullptr;
        MeasureContent(dc);
        if (old)
            SelectObject(dc, old);
        ReleaseDC(window, dc);
    }
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (HMONITOR monitor = MonitorFromWindow(lastControl ? lastControl : owner, MONITOR_DEFAULTTONEAREST)) {
        MONITORINFOEXA info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoA(monitor, &info))
            work = info.rcWork;
    }
    RECT control{};
    GetWindowRect(lastControl ? lastControl : owner, &control);
    POINT cursor{};
    GetCursorPos(&cursor);
    const bool balloon = (style.flags & QX_TIP_BALLOON) != 0;
    int w = width, h = height, left, top;
    stemRight = false;
    shownAbove = false;
    if (balloon) {
        h += kStem;
        if (cursor.x + w + 2 > work.right) {
            left = cursor.x - w - 2 + 20;
            if (cursor.x - 2 + 20 >= work.right)
                left = cursor.x - w - 2;
            stemRight = true;
        } else {
            left = cursor.x - 20;
            if (left <= work.left)
                left = work.left + 1;
        }
        if (cursor.y + h + 2 > work.bottom) {
            top = cursor.y - h;
            shownAbove = true;
        } else {
            top = cursor.y;
        }
    } else {
        left = control.left;
        if (left < work.left)
            left = work.left + 1;
        else if (left + w > work.right)
            left = work.right - w - 2;
        top = control.bottom + 1;
        if (top + h > work.bottom)
            top = control.top - h - 2;
    }
    height = h;
    SetWindowPos(window, kTopmost, left, top, w, h, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    SetWindowRgn(window, RegionOf(RegionSpans(w, h, style.cornerRadius, balloon, !shownAbove, stemRight)), TRUE);
}

void CQxToolTip::Paint(HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    const int w = client.right, h = client.bottom;
    if (w <= 0 || h <= 0)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
    if (!memory || !bitmap) {
        if (bitmap)
            DeleteObject(bitmap);
        if (memory)
            DeleteDC(memory);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    FillGradientHalf(memory, 0, 0, w, h / 2, style.crBegin, style.crMiddle);
    FillGradientHalf(memory, 0, h / 2, w, h, style.crMiddle, style.crEnd);
    const bool balloon = (style.flags & QX_TIP_BALLOON) != 0;
    HBRUSH border = CreateSolidBrush(style.crBorder);
    FrameSpans(memory, RegionSpans(w, h, style.cornerRadius, balloon, !shownAbove, stemRight), border);
    DeleteObject(border);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, style.crTooltipText);
    const int top = balloon && !shownAbove ? kStem : 0;
    const bool title = style.showTitle && style.title[0];
    int y = top + 6;
    if (title) {
        HGDIOBJ old = titleFont ? SelectObject(memory, titleFont) : nullptr;
        int x = 6;
        if (style.showTitleIcon && style.titleIcon) {
            DrawIconEx(memory, x, y, style.titleIcon, style.titleIconWidth, style.titleIconHeight, 0, nullptr,
                       DI_NORMAL);
            x += style.titleIconWidth + 2;
        }
        RECT r{x, y, w - 6, y + titleHeight};
        DrawFormattedText(memory, style.title, -1, &r, DT_WORDBREAK, nullptr);
        if (old)
            SelectObject(memory, old);
        y += titleHeight + 6;
    }
    HGDIOBJ oldFont = textFont ? SelectObject(memory, textFont) : nullptr;
    int left = 6;
    if (title)
        left = style.showTitleIcon && style.titleIcon ? style.titleIconWidth + 6 : 16;
    int right = w - 6;
    if (style.showCloseButton && !title)
        right = w - (style.closeWidth + 12);
    RECT text{left, y, right, y + textHeight};
    DrawFormattedText(memory, textToShow ? textToShow : "", -1, &text, DT_WORDBREAK, nullptr);
    if (oldFont)
        SelectObject(memory, oldFont);
    if (style.showFooter && style.footer[0]) {
        const int fy = y + textHeight + 6;
        HPEN dark = CreatePen(PS_SOLID, 1, ScaleColour(style.crBegin, 195, 255));
        HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
        HGDIOBJ oldPen = SelectObject(memory, dark);
        MoveToEx(memory, 6, fy, nullptr);
        LineTo(memory, w - 6, fy);
        SelectObject(memory, white);
        MoveToEx(memory, 6, fy + 1, nullptr);
        LineTo(memory, w - 6, fy + 1);
        SelectObject(memory, oldPen);
        DeleteObject(dark);
        DeleteObject(white);
        int x = 6;
        if (style.showFooterIcon && style.footerIcon) {
            DrawIconEx(memory, x, fy + 7, style.footerIcon, style.footerIconWidth, style.footerIconHeight, 0,
                       nullptr, DI_NORMAL);
            x += style.footerIconWidth + 2;
        }
        HGDIOBJ old = titleFont ? SelectObject(memory, titleFont) : nullptr;
        RECT r{x, fy + 6, w - 6, balloon && shownAbove ? h - 30 : h - 6};
        DrawFormattedText(memory, style.footer, -1, &r, DT_WORDBREAK, nullptr);
        if (old)
            SelectObject(memory, old);
    }
    BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

LRESULT CQxToolTip::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        for (UINT_PTR id = QX_TIP_FADE_IN_TIMER; id <= QX_TIP_WATCH_TIMER; ++id)
            KillTimer(window, id);
        hoverRunning = false;
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        if (dc)
            Paint(dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_COMMAND:
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_MOUSEMOVE:
        if (!trackingLeave) {
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof track;
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = window;
            trackingLeave = TrackMouseEvent(&track) != FALSE;
        }
        return 0;
    case WM_NCHITTEST:
        return 0;
    case WM_MOUSELEAVE:
        trackingLeave = false;
        StopHoverTimer();
        if ((style.flags & QX_TIP_TIMEOUT) && ControlUnderCursor() != lastControl)
            ShowOrHide(false);
        return 0;
    case QX_TOOLTIP_HIDE:
        ShowOrHide(false);
        lastControl = nullptr;
        shownItem = -1;
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK ToolTipWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE || message == WM_CREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTA *>(lParam);
        auto *tip = create ? static_cast<CQxToolTip *>(create->lpCreateParams) : nullptr;
        if (tip) {
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tip));
            tip->window = window;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto *tip = reinterpret_cast<CQxToolTip *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (tip && tip->window == window)
        return tip->WindowProc(message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

void HideOtherToolTips(HWND except)
{
    DWORD self = 0;
    if (except)
        GetWindowThreadProcessId(except, &self);
    HWND after = nullptr;
    for (int guard = 0; guard < 4096; ++guard) {
        HWND w = FindWindowExA(nullptr, after, QX_TOOLTIP_CLASS, nullptr);
        if (!w)
            break;
        after = w;
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (w != except && process == self && IsWindowVisible(w))
            PostMessageA(w, QX_TOOLTIP_HIDE, 0, 0);
    }
}
