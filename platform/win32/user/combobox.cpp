// The system's combo-box class ("ComboBox"): its item list (sorted without
// regard to case with CBS_SORT), item data, the selection, the dropped
// list's width and the font, answered through its messages with CB_ERR for
// an index outside the list. The closed box is drawn; the open list is not.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "user_state.h"

namespace
{

struct ComboItem {
    std::string text;
    LPARAM data = 0;
};

struct ComboBox {
    std::vector<ComboItem> items;
    int selection = CB_ERR;
    int droppedWidth = 0;
    HFONT font = nullptr;
};

// A drop-down box's window is as high as its closed field (the font's cell
// and its frame); the open list is apart from it.
void FitClosedHeight(HWND hwnd, HFONT font)
{
    if (!(GetWindowLongA(hwnd, GWL_STYLE) & CBS_DROPDOWN))
        return; // CBS_SIMPLE keeps its list inside
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    if (old)
        SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    RECT r;
    GetClientRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right, tm.tmHeight + 8, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::mutex g_comboLock;
std::map<HWND, ComboBox> &Combos()
{
    static auto *combos = new std::map<HWND, ComboBox>;
    return *combos;
}

bool Valid(const ComboBox &box, WPARAM index)
{
    return index < box.items.size();
}

// The closed box: a sunken field of the selected item's text and the
// drop-down button.
void PaintClosedBox(HWND hwnd, HDC dc, const std::string &text, HFONT font)
{
    RECT r;
    GetClientRect(hwnd, &r);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    HWND parent = GetParent(hwnd);
    LRESULT brush = parent ? SendMessageA(parent, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                                          reinterpret_cast<LPARAM>(hwnd))
                           : 0;
    if (!brush)
        brush = DefWindowProcA(hwnd, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &r, reinterpret_cast<HBRUSH>(brush));
    const LONG button = std::min<LONG>(GetSystemMetrics(SM_CXVSCROLL), r.right - r.left);
    RECT arrow{r.right - button, r.top, r.right, r.bottom};
    RECT field{r.left + 2, r.top, arrow.left - 1, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextA(dc, text.c_str(), int(text.size()), &field, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    FillRect(dc, &arrow, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &arrow, EDGE_RAISED, BF_RECT);
    // A small downward triangle in the button's middle.
    const LONG cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2;
    for (LONG i = 0; i < 4; i++) {
        RECT row{cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i};
        FillRect(dc, &row, GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    if (old)
        SelectObject(dc, old);
}

LRESULT Insert(HWND hwnd, ComboBox &box, WPARAM where, LPARAM text, bool sorted)
{
    const char *s = reinterpret_cast<const char *>(text);
    ComboItem item;
    item.text = s ? s : "";
    size_t at;
    if (sorted) {
        at = size_t(std::upper_bound(box.items.begin(), box.items.end(), item,
                                     [](const ComboItem &a, const ComboItem &b) {
                                         return lstrcmpiA(a.text.c_str(), b.text.c_str()) < 0;
                                     }) -
                    box.items.begin());
    } else {
        at = where == WPARAM(-1) ? box.items.size() : size_t(where);
        if (at > box.items.size())
            return CB_ERR;
    }
    box.items.insert(box.items.begin() + std::ptrdiff_t(at), item);
    if (box.selection >= int(at))
        box.selection++;
    (void)hwnd;
    return LRESULT(at);
}

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const bool sorted = (GetWindowLongA(hwnd, GWL_STYLE) & CBS_SORT) != 0;
    if (msg == CB_SETCURSEL || msg == CB_RESETCONTENT || msg == CB_DELETESTRING || msg == WM_ENABLE)
        InvalidateRect(hwnd, nullptr, FALSE); // the closed box shows the selection
    std::unique_lock<std::mutex> guard(g_comboLock);
    ComboBox &box = Combos()[hwnd];
    switch (msg) {
    case CB_ADDSTRING:
        return Insert(hwnd, box, WPARAM(-1), lParam, sorted);
    case CB_INSERTSTRING:
        return Insert(hwnd, box, wParam, lParam, false);
    case CB_DELETESTRING:
        if (!Valid(box, wParam))
            return CB_ERR;
        box.items.erase(box.items.begin() + std::ptrdiff_t(wParam));
        if (box.selection == int(wParam))
            box.selection = CB_ERR;
        else if (box.selection > int(wParam))
            box.selection--;
        return LRESULT(box.items.size());
    case CB_RESETCONTENT:
        box.items.clear();
        box.selection = CB_ERR;
        return CB_OKAY;
    case CB_GETCOUNT:
        return LRESULT(box.items.size());
    case CB_GETLBTEXTLEN:
        return Valid(box, wParam) ? LRESULT(box.items[wParam].text.size()) : CB_ERR;
    case CB_GETLBTEXT: {
        if (!Valid(box, wParam) || lParam == 0)
            return CB_ERR;
        const std::string &text = box.items[wParam].text;
        std::memcpy(reinterpret_cast<char *>(lParam), text.c_str(), text.size() + 1);
        return LRESULT(text.size());
    }
    case CB_SETITEMDATA:
        if (!Valid(box, wParam))
            return CB_ERR;
        box.items[wParam].data = lParam;
        return CB_OKAY;
    case CB_GETITEMDATA:
        return Valid(box, wParam) ? box.items[wParam].data : CB_ERR;
    case CB_SETCURSEL:
        if (!Valid(box, wParam)) {
            box.selection = CB_ERR;
            return CB_ERR;
        }
        box.selection = int(wParam);
        return LRESULT(wParam);
    case CB_GETCURSEL:
        return box.selection;
    case CB_SETDROPPEDWIDTH: {
        if (int(wParam) < 0)
            return CB_ERR;
        // The list is never narrower than the box.
        guard.unlock();
        RECT r{};
        GetWindowRect(hwnd, &r);
        guard.lock();
        box.droppedWidth = std::max<int>(int(wParam), r.right - r.left);
        return box.droppedWidth;
    }
    case CB_GETDROPPEDWIDTH: {
        if (box.droppedWidth)
            return box.droppedWidth;
        guard.unlock();
        RECT r{};
        GetWindowRect(hwnd, &r);
        return r.right - r.left;
    }
    case WM_SETFONT:
        box.font = reinterpret_cast<HFONT>(wParam);
        guard.unlock();
        FitClosedHeight(hwnd, reinterpret_cast<HFONT>(wParam));
        return 0;
    case WM_CREATE:
        guard.unlock();
        FitClosedHeight(hwnd, nullptr);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(box.font);
    case WM_NCDESTROY:
        Combos().erase(hwnd);
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        const std::string text = box.selection >= 0 ? box.items[size_t(box.selection)].text : std::string();
        HFONT font = box.font;
        guard.unlock();
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            PaintClosedBox(hwnd, dc, text, font);
            EndPaint(hwnd, &ps);
        }
        return 0;
    }
    default:
        break;
    }
    guard.unlock();
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

namespace simdesktop::detail
{

void RegisterComboBoxClass()
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = ComboBoxProc;
    cls.lpszClassName = "ComboBox";
    RegisterClassA(&cls);
}

void ResetComboBoxes()
{
    std::lock_guard<std::mutex> guard(g_comboLock);
    Combos().clear();
}

} // namespace simdesktop::detail
