// The list-view class ("SysListView32") in its list view: items with text,
// parameter and the selected and focused states (one selection), one
// column, the extended styles kept, LVN_ITEMCHANGED for every state change,
// NM_DBLCLK on a double click, hit tests on rows of one height. An item
// number outside the list is refused.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commctrl.h"
#include "control_class.h"
#include "wingdi.h"

namespace
{

// Painting, hit tests and LVM_GETITEMRECT all reckon with this height, so a row is clicked where
// it is drawn.
constexpr int kRowHeight = 16;

struct ListItem {
    std::string text;
    LPARAM param = 0;
    UINT state = 0;
};
struct ListView {
    std::vector<ListItem> items;
    DWORD extended = 0;
    DWORD view = LV_VIEW_ICON;
    std::string column;
    int columnWidth = 0;
};
// Entries live from WM_NCCREATE to WM_NCDESTROY. A map keeps its elements in place when others
// come or go, so ListProc can hold a reference while another list view is created from within a
// notification.
std::map<HWND, ListView> g_listViews;

// Expects a valid index and the new state already stored, since uNewState is read from the item;
// only the old state has to be passed in.
void NotifyChange(HWND window, const ListView &l, int index, UINT before)
{
    NMLISTVIEW change = {};
    change.hdr.hwndFrom = window;
    change.hdr.idFrom = UINT_PTR(GetDlgCtrlID(window));
    change.hdr.code = LVN_ITEMCHANGED;
    change.iItem = index;
    change.uOldState = before;
    change.uNewState = l.items[size_t(index)].state;
    change.uChanged = LVIF_STATE;
    change.lParam = l.items[size_t(index)].param;
    // SendMessageA returns after the parent has handled the notice, which is why the address of a
    // local record can be passed. A posted message would outlive it.
    SendMessageA(GetParent(window), WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change));
}

// Sets the masked state bits of one item (-1: every item), notifying each change.
bool SetState(HWND window, ListView &l, int index, UINT state, UINT mask)
{
    // With -1 on an empty list the loop does nothing and the call still succeeds.
    if (index < -1 || index >= int(l.items.size()))
        return false;
    for (int i = 0; i < int(l.items.size()); i++) {
        if (index != -1 && i != index)
            continue;
        ListItem &item = l.items[size_t(i)];
        const UINT before = item.state;
        // Bits outside the mask are kept. With a state of 1 (focused), a new state of 2 and a mask
        // of 3, (1 & ~3) | (2 & 3) gives 2.
        item.state = (item.state & ~mask) | (state & mask);
        if (item.state != before) {
            InvalidateRect(window, nullptr, TRUE);
            // Comes last in the turn because the parent may answer by changing the list, which can
            // move the items. The item reference is not used afterwards, and the loop reads the
            // size anew.
            NotifyChange(window, l, i, before);
        }
    }
    return true;
}

// One selection: the others lose theirs and the focus first.
void Choose(HWND window, ListView &l, int index)
{
    // Clearing comes first, so the parent never hears of two selected items on the way. Moving
    // from item 2 to item 5 reports 2 going from state 3 to 0, then 5 from 0 to 3; items whose
    // state stays the same are not reported.
    for (int i = 0; i < int(l.items.size()); i++)
        if (i != index)
            SetState(window, l, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SetState(window, l, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

int HitTest(HWND window, const ListView &l, POINT at)
{
    RECT client;
    GetClientRect(window, &client);
    // A negative y has to be refused before the division, which rounds toward zero: -5 / 16 is 0
    // and would hit the first row.
    if (at.x < 0 || at.x >= client.right || at.y < 0)
        return -1;
    // For y = 35 the row is 35 / 16 = 2, which is a hit only if the list has at least three items.
    const int row = at.y / kRowHeight;
    return row < int(l.items.size()) ? row : -1;
}

void Paint(HWND window, HDC dc, const ListView &l)
{
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    // The former font is kept and put back at the end, since the context may belong to the caller
    // that passed it in wParam.
    HGDIOBJ font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(window, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < l.items.size(); i++) {
        const int y = int(i) * kRowHeight;
        const bool selected = l.items[i].state & LVIS_SELECTED;
        // Without full-row select the highlight is at most 160 wide: a client width of 300 gives
        // 160, one of 100 gives 100. The type is spelled out for std::min because a LONG and an
        // int literal would not deduce to one type.
        RECT row = {0, y, (l.extended & LVS_EX_FULLROWSELECT) ? client.right : std::min<LONG>(client.right, 160),
                    y + kRowHeight};
        if (selected)
            FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text = {row.left + 4, row.top, row.right, row.bottom};
        DrawTextA(dc, l.items[i].text.c_str(), int(l.items[i].text.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    SelectObject(dc, font);
}

LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        // Naming the key is enough to create an empty entry.
        g_listViews[window];
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto found = g_listViews.find(window);
    // Covers messages that arrive before WM_NCCREATE or after WM_NCDESTROY, when the window has no
    // entry.
    if (found == g_listViews.end())
        return DefWindowProcA(window, message, wParam, lParam);
    ListView &l = found->second;
    switch (message) {
    case LVM_GETITEMCOUNT:
        return LRESULT(l.items.size());
    case LVM_INSERTITEMA: {
        const auto *v = reinterpret_cast<const LVITEMA *>(lParam);
        if (!v || v->iItem < 0)
            return -1;
        ListItem item;
        if ((v->mask & LVIF_TEXT) && v->pszText)
            item.text = v->pszText;
        if (v->mask & LVIF_PARAM)
            item.param = v->lParam;
        // A number past the end appends: inserting at 100 into a list of 3 puts the item at 3, and
        // that real position is returned.
        const int at = std::min(v->iItem, int(l.items.size()));
        l.items.insert(l.items.begin() + at, item);
        // Runs after the insertion, because SetState works on items in the list and its notice
        // carries the item's parameter. The state goes through here so that it is reported like
        // any other change.
        if (v->mask & LVIF_STATE)
            SetState(window, l, at, v->state, v->stateMask);
        InvalidateRect(window, nullptr, TRUE);
        return at;
    }
    case LVM_GETITEMA: {
        auto *v = reinterpret_cast<LVITEMA *>(lParam);
        if (!v || v->iItem < 0 || v->iItem >= int(l.items.size()))
            return FALSE;
        const ListItem &item = l.items[size_t(v->iItem)];
        if ((v->mask & LVIF_TEXT) && v->pszText && v->cchTextMax > 0) {
            // One character is kept for the closing zero: a buffer of 5 receives "Holi" from
            // "Holiday", and a buffer of 1 an empty string.
            const size_t n = std::min(item.text.size(), size_t(v->cchTextMax - 1));
            std::memcpy(v->pszText, item.text.data(), n);
            v->pszText[n] = 0;
        }
        if (v->mask & LVIF_PARAM)
            v->lParam = item.param;
        if (v->mask & LVIF_STATE)
            v->state = item.state & v->stateMask;
        return TRUE;
    }
    case LVM_SETITEMA: {
        const auto *v = reinterpret_cast<const LVITEMA *>(lParam);
        if (!v || v->iItem < 0 || v->iItem >= int(l.items.size()))
            return FALSE;
        ListItem &item = l.items[size_t(v->iItem)];
        if ((v->mask & LVIF_TEXT) && v->pszText)
            item.text = v->pszText;
        // The parameter is stored before the state is set, so a notice sent by SetState already
        // carries the new one.
        if (v->mask & LVIF_PARAM)
            item.param = v->lParam;
        if (v->mask & LVIF_STATE)
            SetState(window, l, v->iItem, v->state, v->stateMask);
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        const auto *v = reinterpret_cast<const LVITEMA *>(lParam);
        // A wParam of -1 reaches SetState as "every item"; LVM_SETITEMA refuses negative numbers
        // and cannot do that.
        return v ? SetState(window, l, int(wParam), v->state, v->stateMask) : FALSE;
    }
    case LVM_GETITEMSTATE:
        return int(wParam) >= 0 && wParam < l.items.size() ? LRESULT(l.items[wParam].state & UINT(lParam)) : 0;
    case LVM_DELETEITEM:
        if (int(wParam) < 0 || wParam >= l.items.size())
            return FALSE;
        // Later items move up by one and take their states along. No notification is sent for the
        // item that goes.
        l.items.erase(l.items.begin() + int(wParam));
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    case LVM_DELETEALLITEMS:
        l.items.clear();
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    case LVM_GETNEXTITEM: {
        const UINT want = UINT(LOWORD(lParam)) & (LVNI_FOCUSED | LVNI_SELECTED);
        // The search begins after wParam, so -1 starts at item 0 and passing the last result
        // continues from there. An item must have all the wanted bits to match.
        for (int i = int(wParam) + 1; i < int(l.items.size()); i++)
            if ((l.items[size_t(i)].state & want) == want)
                return i;
        return -1;
    }
    case LVM_GETITEMRECT: {
        auto *r = reinterpret_cast<RECT *>(lParam);
        if (!r || int(wParam) < 0 || wParam >= l.items.size())
            return FALSE;
        RECT client;
        GetClientRect(window, &client);
        *r = RECT{0, int(wParam) * kRowHeight, client.right, int(wParam + 1) * kRowHeight};
        return TRUE;
    }
    case LVM_HITTEST: {
        auto *hit = reinterpret_cast<LVHITTESTINFO *>(lParam);
        if (!hit)
            return -1;
        hit->iItem = HitTest(window, l, hit->pt);
        hit->flags = hit->iItem >= 0 ? LVHT_ONITEM : LVHT_NOWHERE;
        return hit->iItem;
    }
    case LVM_INSERTCOLUMNA: {
        const auto *c = reinterpret_cast<const LVCOLUMNA *>(lParam);
        // There is one column, at index 0; inserting there again overwrites the fields named in
        // the mask.
        if (!c || wParam != 0)
            return -1;
        if ((c->mask & LVCF_TEXT) && c->pszText)
            l.column = c->pszText;
        if (c->mask & LVCF_WIDTH)
            l.columnWidth = c->cx;
        return 0;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD previous = l.extended;
        // A wParam of 0 means that all bits are replaced. Otherwise only masked bits change: with
        // 0x20 set, mask 0x08 and value 0x08 give 0x28, and 0x20 is returned.
        const DWORD mask = wParam ? DWORD(wParam) : 0xFFFFFFFFu;
        l.extended = (l.extended & ~mask) | (DWORD(lParam) & mask);
        return LRESULT(previous);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return LRESULT(l.extended);
    case LVM_SETVIEW:
        if (wParam > LV_VIEW_LIST)
            return -1;
        l.view = DWORD(wParam);
        return 1;
    case LVM_GETVIEW:
        return LRESULT(l.view);
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // The halves are signed, as a point can lie left of or above the client area: 0xFFFB is
        // -5, not 65531.
        const POINT at{short(LOWORD(lParam)), short(HIWORD(lParam))};
        const int index = HitTest(window, l, at);
        if (GetFocus() != window)
            SetFocus(window);
        if (index >= 0)
            Choose(window, l, index);
        // The item is chosen first, so the parent finds it selected when NM_DBLCLK arrives. A
        // double click below the last row is reported too, with iItem -1.
        if (message == WM_LBUTTONDBLCLK) {
            NMITEMACTIVATE activate = {};
            activate.hdr.hwndFrom = window;
            activate.hdr.idFrom = UINT_PTR(GetDlgCtrlID(window));
            activate.hdr.code = NM_DBLCLK;
            activate.iItem = index;
            activate.ptAction = at;
            SendMessageA(GetParent(window), WM_NOTIFY, activate.hdr.idFrom, reinterpret_cast<LPARAM>(&activate));
        }
        return 0;
    }
    case WM_ERASEBKGND:
        // Says the background is dealt with, since Paint fills the whole client area itself;
        // erasing first would only add flicker.
        return 1;
    case WM_PAINT:
        return PaintControl(window, wParam, [&](HDC dc) { Paint(window, dc, l); });
    case WM_NCDESTROY:
        // The reference l is dead from here on, so the case has to leave the switch without using
        // it.
        g_listViews.erase(found);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

void RegisterListViewClass()
{
    // Without CS_DBLCLKS the second press would arrive as another WM_LBUTTONDOWN and NM_DBLCLK
    // would never be sent.
    RegisterControlClass(WC_LISTVIEWA, ListProc, CS_GLOBALCLASS | CS_DBLCLKS);
}
