// The system's combo-box class ("ComboBox"): its item list (sorted without
// regard to case with CBS_SORT), item data, the selection, item heights,
// the dropped list's width and height and the font, answered through its
// messages with CB_ERR for an index outside the list. A drop-down box's
// window is its closed field; the height asked of it is the dropped list's.
// A click or F4 opens the list as a popup ("ComboLBox") on the screen
// below the box; a click on an item, Enter or F4 chooses, Escape or a
// click elsewhere cancels, each with its notifications to the parent.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "user_state.h"

namespace
{

// Each box has a record keyed by its window, and a second map leads from an open list back to its
// box. The box's procedure answers messages from that record and hands opening, closing and key
// moves to helpers; the list's procedure turns mouse input into a highlight and a close. The
// highlight becomes the selection only when the list closes with a choice. Painting, notifying and
// creating or destroying windows run with the lock released, from copies or a fresh lookup,
// because they can send messages back into these procedures.
struct ComboItem {
    std::string text;
    LPARAM data = 0;
};

struct ComboBox {
    std::vector<ComboItem> items;
    // Either CB_ERR (-1) or an index into items: inserting and deleting shift it, since painting
    // indexes items with it unchecked.
    int selection = CB_ERR;
    int droppedWidth = 0;
    int droppedHeight = 0; // the whole box with its open list, as asked
    int fieldHeight = 0;   // 0: from the font
    int itemHeight = 0;    // 0: from the font
    int textHeight = 0;    // the font's cell
    HFONT font = nullptr;
    HWND list = nullptr; // the open list
    int hover = -1;      // the open list's highlighted item
    int top = 0;         // its first shown item
};

constexpr int kFrame = 3; // the closed field's sunken edge and gap, each side

// Guards both maps and the records in them. It is not recursive, so sending a message to a box or
// list while holding it would hang the thread in that window's procedure.
std::mutex g_comboLock;
// Allocated once and never destroyed, so it outlives static destruction. A reference to a record
// survives changes to other entries but not the erase of its own, hence the repeated lookups after
// the lock was released.
std::map<HWND, ComboBox> &Combos()
{
    static auto *combos = new std::map<HWND, ComboBox>;
    return *combos;
}
std::map<HWND, HWND> &ListOwners() // open list -> its box
{
    static auto *owners = new std::map<HWND, HWND>;
    return *owners;
}

// The index is unsigned, so WPARAM(-1) is the largest value and fails here, as does any index into
// an empty list.
bool Valid(const ComboBox &box, WPARAM index)
{
    return index < box.items.size();
}

// The low two style bits hold a number, not flags: CBS_SIMPLE is 1, CBS_DROPDOWN 2 and
// CBS_DROPDOWNLIST 3, so they are compared as a whole.
bool DropsDown(HWND hwnd)
{
    return (GetWindowLongA(hwnd, GWL_STYLE) & 3) != CBS_SIMPLE;
}

int FieldHeight(const ComboBox &box)
{
    return box.fieldHeight ? box.fieldHeight : box.textHeight + 2;
}
// At least 1, because callers divide by it and the text height is 0 until a font has been
// measured.
int ItemHeight(const ComboBox &box)
{
    return box.itemHeight ? box.itemHeight : std::max(1, box.textHeight);
}
// With a 16-pixel font and no height set, the field is 18 and the closed window 18 + 2 * 3 = 24.
int ClosedHeight(const ComboBox &box)
{
    return FieldHeight(box) + 2 * kFrame;
}

// Measures with the font selected into the window's DC; a null font measures the one already
// there. The old font goes back before the DC is released.
int TextHeightOf(HWND hwnd, HFONT font)
{
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    if (old)
        SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight;
}

// Sets the window to its closed height again (the size asked stays the dropped one).
void FitClosedHeight(HWND hwnd, int droppedHeight)
{
    if (!DropsDown(hwnd))
        return; // CBS_SIMPLE keeps its list inside
    RECT r;
    GetClientRect(hwnd, &r);
    // This sends WM_WINDOWPOSCHANGING to the box, which records the height as the dropped one and
    // puts the closed height in its place. The caller must have released the lock and stored the
    // text height first.
    SetWindowPos(hwnd, nullptr, 0, 0, r.right, droppedHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The parent's handler runs before this returns and may query, change or destroy the box. Callers
// therefore release the lock first and test IsWindow before they go on to use the window.
void NotifyParent(HWND hwnd, WORD code)
{
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

// The parent may set colours on the DC as well as name a brush; with no parent, or a zero answer,
// the default procedure chooses.
HBRUSH ListBrush(HWND hwnd, HDC dc)
{
    HWND parent = GetParent(hwnd);
    LRESULT brush = parent ? SendMessageA(parent, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                                          reinterpret_cast<LPARAM>(hwnd))
                           : 0;
    if (!brush)
        brush = DefWindowProcA(hwnd, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
    return reinterpret_cast<HBRUSH>(brush);
}

// The closed box: a sunken field of the selected item's text and the
// drop-down button.
void PaintClosedBox(HWND hwnd, HDC dc, const std::string &text, HFONT font, bool open)
{
    RECT r;
    GetClientRect(hwnd, &r);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    // Asked before any text is drawn, so a text colour the parent sets takes effect; the grey of a
    // disabled box is set later and overrides it.
    HBRUSH brush = ListBrush(hwnd, dc);
    // BF_ADJUST shrinks the rectangle to the inside of the edge, so the fills below leave the edge
    // intact.
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &r, brush);
    // A box narrower than a scroll bar gives its whole width to the button.
    const LONG button = std::min<LONG>(GetSystemMetrics(SM_CXVSCROLL), r.right - r.left);
    RECT arrow{r.right - button, r.top, r.right, r.bottom};
    RECT field{r.left + 2, r.top, arrow.left - 1, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextA(dc, text.c_str(), int(text.size()), &field, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    FillRect(dc, &arrow, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &arrow, open ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // A small downward triangle in the button's middle, a pixel lower while pressed.
    const LONG cx = (arrow.left + arrow.right) / 2 + (open ? 1 : 0), cy = (arrow.top + arrow.bottom) / 2 + (open ? 1 : 0);
    // The four rows are 7, 5, 3 and 1 pixels wide, centred on cx.
    for (LONG i = 0; i < 4; i++) {
        RECT row{cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i};
        FillRect(dc, &row, GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    if (old)
        SelectObject(dc, old);
}

LRESULT Insert(ComboBox &box, WPARAM where, LPARAM text, bool sorted)
{
    const char *s = reinterpret_cast<const char *>(text);
    ComboItem item;
    item.text = s ? s : "";
    size_t at;
    if (sorted) {
        // Equal texts go after those already there: adding "B" to "a", "b", "c" gives index 2.
        at = size_t(std::upper_bound(box.items.begin(), box.items.end(), item,
                                     [](const ComboItem &a, const ComboItem &b) {
                                         return lstrcmpiA(a.text.c_str(), b.text.c_str()) < 0;
                                     }) -
                    box.items.begin());
    } else {
        // WPARAM(-1) appends, and so does an index equal to the count; a larger one is refused.
        at = where == WPARAM(-1) ? box.items.size() : size_t(where);
        if (at > box.items.size())
            return CB_ERR;
    }
    box.items.insert(box.items.begin() + std::ptrdiff_t(at), item);
    // Keeps the same item selected: with selection 2, an insert at 1 or 2 makes it 3, and one at 3
    // leaves it. No selection (-1) is below every position.
    if (box.selection >= int(at))
        box.selection++;
    return LRESULT(at);
}

// The first item from 'start' on (wrapping) whose text is, or begins with, 'text'.
LRESULT Find(const ComboBox &box, WPARAM start, LPARAM text, bool exact)
{
    const char *s = reinterpret_cast<const char *>(text);
    if (!s || box.items.empty())
        return CB_ERR;
    const size_t n = box.items.size(), length = std::strlen(s);
    // The search begins after 'start' and tries 'start' itself last: with four items and start 1
    // the order is 2, 3, 0, 1. WPARAM(-1) begins at item 0.
    const size_t first = start >= n ? 0 : size_t(start) + 1;
    for (size_t k = 0; k < n; k++) {
        const size_t i = (first + k) % n;
        const std::string &item = box.items[i].text;
        // A prefix match cuts the item to the length sought before comparing, so both kinds of
        // match ignore case.
        if (exact ? lstrcmpiA(item.c_str(), s) == 0
                  : item.size() >= length && lstrcmpiA(item.substr(0, length).c_str(), s) == 0)
            return LRESULT(i);
    }
    return CB_ERR;
}

// The open list's rectangle on the screen: below the box, or above it
// when the screen ends first.
RECT ListRect(HWND hwnd, const ComboBox &box)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int width = std::max<int>(box.droppedWidth, r.right - r.left);
    // Whole rows that fit the height asked, less the closed field and a one-pixel border above and
    // below: 200 asked, 24 closed and 16 a row give 174 / 16 = 10.
    const int room = std::max(0, box.droppedHeight - ClosedHeight(box) - 2) / ItemHeight(box);
    // Short lists shrink to their items, and an empty one still shows one blank row.
    const int shown = std::clamp(int(box.items.size()), 1, std::max(1, room));
    const int height = shown * ItemHeight(box) + 2;
    RECT list{r.left, r.bottom, r.left + width, r.bottom + height};
    // The list flips above only if it fits there entirely; otherwise it stays below, even past the
    // screen's end.
    if (list.bottom > GetSystemMetrics(SM_CYSCREEN) && r.top - height >= 0)
        list = {r.left, r.top - height, r.left + width, r.top};
    return list;
}

// Counts the whole rows in the list's real client area, less its border. The minimum of 1 lets a
// page key move in a tiny list.
int ShownItems(HWND list, const ComboBox &box)
{
    RECT r{};
    GetClientRect(list, &r);
    return std::max(1, int(r.bottom - 2) / ItemHeight(box));
}

// Keeps the highlighted item in view.
void ScrollToHover(HWND list, ComboBox &box)
{
    if (box.hover < 0)
        return;
    // Scrolls no further than needed: with 10 rows shown from item 0, highlighting item 12 makes
    // item 3 the first.
    const int shown = ShownItems(list, box);
    if (box.hover < box.top)
        box.top = box.hover;
    else if (box.hover >= box.top + shown)
        box.top = box.hover - shown + 1;
}

void OpenList(HWND hwnd);
void CloseList(HWND hwnd, bool choose);

LRESULT CALLBACK ComboListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::unique_lock<std::mutex> guard(g_comboLock);
    // OpenList adds this entry after the window is created and CloseList removes it before
    // destroying it, so messages sent during either find no owner and take the default path.
    auto owner = ListOwners().find(list);
    const HWND hwnd = owner == ListOwners().end() ? nullptr : owner->second;
    auto found = hwnd ? Combos().find(hwnd) : Combos().end();
    if (found == Combos().end()) {
        guard.unlock();
        return DefWindowProcA(list, msg, wParam, lParam);
    }
    ComboBox &box = found->second;
    // With the mouse captured, positions can lie left of or above the list, so each word is read
    // as signed: 0xFFFB is -5.
    const int y = static_cast<SHORT>(HIWORD(lParam)), x = static_cast<SHORT>(LOWORD(lParam));
    RECT client{};
    GetClientRect(list, &client);
    const bool inside = x >= 0 && y >= 0 && x < client.right && y < client.bottom;
    // Skips the top border pixel: with item 3 first and 16-pixel rows, y = 40 gives 3 + 39 / 16 =
    // 5. Blank space under the last item gives an index past the list, so users of it check the
    // count.
    const int under = inside ? box.top + std::max(0, y - 1) / ItemHeight(box) : -1;
    switch (msg) {
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE; // the box keeps the focus
    case WM_MOUSEMOVE:
        if (under >= 0 && under < int(box.items.size()) && under != box.hover) {
            box.hover = under;
            guard.unlock();
            InvalidateRect(list, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONDOWN: {
        // A press inside does nothing yet; its release chooses.
        if (inside)
            return 0;
        // A press elsewhere closes the list; on the box's button it only closes.
        guard.unlock();
        CloseList(hwnd, false);
        return 0;
    }
    case WM_LBUTTONUP:
        // The release of the press that opened the list falls outside it.
        if (!inside || under >= int(box.items.size()))
            return 0;
        // Stored first, since CloseList takes the highlighted item as the choice.
        box.hover = under;
        guard.unlock();
        CloseList(hwnd, true);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        // Copied because painting asks the parent for a brush with the lock released, and the
        // parent may change the items meanwhile.
        const std::vector<ComboItem> items = box.items;
        const int hover = box.hover, top = box.top, height = ItemHeight(box);
        HFONT font = box.font;
        guard.unlock();
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(list, &ps)) {
            FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
            RECT inner{1, 1, client.right - 1, client.bottom - 1};
            FillRect(dc, &inner, ListBrush(hwnd, dc));
            HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
            SetBkMode(dc, TRANSPARENT);
            for (int i = top; i < int(items.size()); i++) {
                RECT row{1, 1 + (i - top) * height, client.right - 1, 1 + (i - top + 1) * height};
                if (row.top >= inner.bottom)
                    break;
                row.bottom = std::min(row.bottom, inner.bottom);
                const bool lit = i == hover;
                if (lit)
                    FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
                // Set for each row, as the highlighted row switches the colour and the next must
                // switch it back.
                SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                RECT text{row.left + 2, row.top, row.right - 2, row.bottom};
                DrawTextA(dc, items[size_t(i)].text.c_str(), int(items[size_t(i)].text.size()), &text,
                          DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            }
            if (old)
                SelectObject(dc, old);
            EndPaint(list, &ps);
        }
        return 0;
    }
    default:
        guard.unlock();
        return DefWindowProcA(list, msg, wParam, lParam);
    }
}

void OpenList(HWND hwnd)
{
    std::unique_lock<std::mutex> guard(g_comboLock);
    ComboBox &box = Combos()[hwnd];
    if (box.list || !DropsDown(hwnd))
        return;
    guard.unlock();
    // Sent before the list is measured, so a parent that fills the box in answer gets a list sized
    // for the new items.
    NotifyParent(hwnd, CBN_DROPDOWN);
    if (!IsWindow(hwnd))
        return;
    guard.lock();
    // Looked up again because the parent ran in between; it may even have opened the list itself,
    // in which case this call has nothing left to do.
    ComboBox &again = Combos()[hwnd];
    if (again.list)
        return;
    const RECT r = ListRect(hwnd, again);
    again.hover = again.selection;
    again.top = 0;
    guard.unlock();
    HWND top = hwnd;
    // The outermost window becomes the popup's owner; a box without a parent owns its list itself.
    while (GetParent(top))
        top = GetParent(top);
    HWND list = CreateWindowExA(WS_EX_TOPMOST, "ComboLBox", "", WS_POPUP, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, top, nullptr, nullptr, nullptr);
    if (!list)
        return;
    guard.lock();
    ComboBox &open = Combos()[hwnd];
    open.list = list;
    ListOwners()[list] = hwnd;
    // Needs the created window, because the number of rows shown comes from its client area.
    ScrollToHover(list, open);
    guard.unlock();
    // Shown without activation: if the box lost the focus, its WM_KILLFOCUS would close the list
    // again.
    ShowWindow(list, SW_SHOWNA);
    // Capture brings clicks outside the list to its procedure, which is how a click elsewhere
    // cancels.
    SetCapture(list);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Closes the open list; 'choose' takes its highlighted item.
void CloseList(HWND hwnd, bool choose)
{
    std::unique_lock<std::mutex> guard(g_comboLock);
    auto found = Combos().find(hwnd);
    // With no open list this does nothing, so callers need not test first.
    if (found == Combos().end() || !found->second.list)
        return;
    ComboBox &box = found->second;
    const HWND list = box.list;
    // Detached before any window call or notification, so a nested close finds no list and cannot
    // destroy it or notify twice.
    box.list = nullptr;
    ListOwners().erase(list);
    // Choosing the item already selected is still reported as CBN_SELENDOK, but without
    // CBN_SELCHANGE.
    const bool changed = choose && box.hover >= 0 && box.hover != box.selection;
    if (changed)
        box.selection = box.hover;
    guard.unlock();
    if (GetCapture() == list)
        ReleaseCapture();
    DestroyWindow(list);
    InvalidateRect(hwnd, nullptr, FALSE);
    // The new selection is already stored, so the parent can read it from any of these
    // notifications. They go out in order: the end of selecting, the close-up, then the change.
    NotifyParent(hwnd, choose ? CBN_SELENDOK : CBN_SELENDCANCEL);
    if (IsWindow(hwnd))
        NotifyParent(hwnd, CBN_CLOSEUP);
    if (changed && IsWindow(hwnd))
        NotifyParent(hwnd, CBN_SELCHANGE);
}

// Moves the selection (closed) or the highlight (open) by a key.
void MoveByKey(HWND hwnd, WPARAM key)
{
    std::unique_lock<std::mutex> guard(g_comboLock);
    ComboBox &box = Combos()[hwnd];
    const int count = int(box.items.size());
    if (count == 0)
        return;
    const bool open = box.list != nullptr;
    const int from = open ? box.hover : box.selection;
    // While closed a page is one item, so Page Down acts like Down.
    const int page = open ? ShownItems(box.list, box) : 1;
    int to = from;
    switch (key) {
    case VK_DOWN:
    case VK_RIGHT:
        // With nothing selected or highlighted, the arrow and page keys start at the first item.
        to = from < 0 ? 0 : from + 1;
        break;
    case VK_UP:
    case VK_LEFT:
        to = from < 0 ? 0 : from - 1;
        break;
    case VK_NEXT:
        to = from < 0 ? 0 : from + page;
        break;
    case VK_PRIOR:
        to = from < 0 ? 0 : from - page;
        break;
    case VK_HOME:
        to = 0;
        break;
    case VK_END:
        to = count - 1;
        break;
    default:
        return;
    }
    // Stops at the ends without wrapping: item 3 of five plus a page of 10 is 13, cut to 4. A key
    // that cannot move further notifies nobody.
    to = std::clamp(to, 0, count - 1);
    if (to == from)
        return;
    if (open) {
        box.hover = to;
        ScrollToHover(box.list, box);
        const HWND list = box.list;
        guard.unlock();
        InvalidateRect(list, nullptr, FALSE);
        return;
    }
    box.selection = to;
    guard.unlock();
    InvalidateRect(hwnd, nullptr, FALSE);
    NotifyParent(hwnd, CBN_SELCHANGE);
}

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const bool sorted = (GetWindowLongA(hwnd, GWL_STYLE) & CBS_SORT) != 0;
    if (msg == CB_SETCURSEL || msg == CB_RESETCONTENT || msg == CB_DELETESTRING || msg == WM_ENABLE)
        InvalidateRect(hwnd, nullptr, FALSE); // the closed box shows the selection
    // Done before the lock is taken, as CloseList takes it itself, and before items are removed,
    // so the highlight is dropped while it still names an item.
    if (msg == CB_RESETCONTENT || msg == CB_DELETESTRING || (msg == WM_ENABLE && !wParam) || msg == WM_DESTROY)
        CloseList(hwnd, false);
    std::unique_lock<std::mutex> guard(g_comboLock);
    // Creates the record on the window's first message, with every measure 0 until WM_CREATE fills
    // them in.
    ComboBox &box = Combos()[hwnd];
    switch (msg) {
    case CB_ADDSTRING:
        return Insert(box, WPARAM(-1), lParam, sorted);
    case CB_INSERTSTRING:
        // The index given is honoured even in a box with CBS_SORT.
        return Insert(box, wParam, lParam, false);
    case CB_DELETESTRING:
        if (!Valid(box, wParam))
            return CB_ERR;
        box.items.erase(box.items.begin() + std::ptrdiff_t(wParam));
        // Deleting the selected item clears the selection; deleting item 1 while 3 is selected
        // makes it 2.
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
        // Copies the terminator too, so the caller's buffer needs one byte more than
        // CB_GETLBTEXTLEN answers.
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
        // An index of -1 is the way to clear the selection, and it too answers CB_ERR. Selecting
        // by message sends no CBN_SELCHANGE; that is left to keys and clicks.
        if (!Valid(box, wParam)) {
            box.selection = CB_ERR;
            return CB_ERR;
        }
        box.selection = int(wParam);
        return LRESULT(wParam);
    case CB_GETCURSEL:
        return box.selection;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
        return Find(box, wParam, lParam, msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
        const LRESULT at = Find(box, wParam, lParam, false);
        if (at != CB_ERR) {
            box.selection = int(at);
            guard.unlock();
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return at;
    }
    case CB_GETITEMHEIGHT:
        if (wParam == WPARAM(-1))
            return FieldHeight(box);
        // Index 0 is answered even for an empty list, since one height serves all items.
        return wParam == 0 || Valid(box, wParam) ? ItemHeight(box) : CB_ERR;
    case CB_SETITEMHEIGHT: {
        if (lParam <= 0 || lParam > 255 || (wParam != WPARAM(-1) && wParam != 0 && !Valid(box, wParam)))
            return CB_ERR;
        if (wParam != WPARAM(-1)) {
            box.itemHeight = int(lParam);
            return CB_OKAY;
        }
        // Asking for the dropped height again makes the window take its new closed height.
        box.fieldHeight = int(lParam);
        const int dropped = box.droppedHeight;
        guard.unlock();
        FitClosedHeight(hwnd, dropped);
        return CB_OKAY;
    }
    case CB_GETDROPPEDCONTROLRECT: {
        auto *out = reinterpret_cast<RECT *>(lParam);
        if (!out)
            return CB_ERR;
        RECT r{};
        guard.unlock();
        GetWindowRect(hwnd, &r);
        guard.lock();
        const int width = std::max<int>(Combos()[hwnd].droppedWidth, r.right - r.left);
        *out = {r.left, r.top, r.left + width, r.top + std::max<int>(Combos()[hwnd].droppedHeight, r.bottom - r.top)};
        return TRUE;
    }
    case CB_SHOWDROPDOWN:
        // OpenList and CloseList lock for themselves.
        guard.unlock();
        if (wParam)
            OpenList(hwnd);
        else
            CloseList(hwnd, false);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return box.list != nullptr;
    case CB_GETTOPINDEX:
        return box.top;
    case CB_SETTOPINDEX:
        if (!Valid(box, wParam))
            return CB_ERR;
        box.top = int(wParam);
        return CB_OKAY;
    case CB_SETDROPPEDWIDTH: {
        if (int(wParam) < 0)
            return CB_ERR;
        // The list is never narrower than the box.
        guard.unlock();
        RECT r{};
        GetWindowRect(hwnd, &r);
        guard.lock();
        int &width = Combos()[hwnd].droppedWidth;
        // Asking 50 for a box 120 wide stores and answers 120.
        width = std::max<int>(int(wParam), r.right - r.left);
        return width;
    }
    case CB_GETDROPPEDWIDTH: {
        // Zero means no width was set, so the box's own is answered.
        if (box.droppedWidth)
            return box.droppedWidth;
        guard.unlock();
        RECT r{};
        GetWindowRect(hwnd, &r);
        return r.right - r.left;
    }
    case WM_SETFONT: {
        // The font is kept for painting and never deleted here. A new one changes the text height,
        // so the box is measured and fitted again.
        box.font = reinterpret_cast<HFONT>(wParam);
        const int dropped = box.droppedHeight;
        guard.unlock();
        const int height = TextHeightOf(hwnd, reinterpret_cast<HFONT>(wParam));
        guard.lock();
        Combos()[hwnd].textHeight = height;
        guard.unlock();
        FitClosedHeight(hwnd, dropped);
        return 0;
    }
    case WM_CREATE: {
        const auto *cs = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        // The height given at creation is that of the box with its list open.
        box.droppedHeight = cs ? cs->cy : 0;
        guard.unlock();
        const int height = TextHeightOf(hwnd, nullptr);
        guard.lock();
        // Must be stored before fitting: while it is 0, WM_WINDOWPOSCHANGING leaves sizes alone.
        Combos()[hwnd].textHeight = height;
        const int dropped = Combos()[hwnd].droppedHeight;
        guard.unlock();
        FitClosedHeight(hwnd, dropped);
        return 0;
    }
    case WM_WINDOWPOSCHANGING: {
        // The height asked is the dropped list's; the window keeps the closed field's.
        auto *pos = reinterpret_cast<WINDOWPOS *>(lParam);
        if (pos && !(pos->flags & SWP_NOSIZE) && DropsDown(hwnd) && box.textHeight) {
            RECT r{};
            guard.unlock();
            GetWindowRect(hwnd, &r);
            guard.lock();
            ComboBox &now = Combos()[hwnd];
            // A request that repeats the current closed height is no new dropped height. With 24
            // closed and 200 dropped, asking 24 keeps 200, while asking 300 records 300; the
            // window stays 24 either way.
            if (pos->cy != r.bottom - r.top || pos->cy != ClosedHeight(now))
                now.droppedHeight = pos->cy;
            pos->cy = ClosedHeight(now);
        }
        return 0;
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(box.font);
    case WM_GETDLGCODE: {
        // While open, Enter and Escape are the list's.
        const auto *m = reinterpret_cast<const MSG *>(lParam);
        LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
        // Without this a dialog would use Enter and Escape for its own buttons.
        if (box.list && m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // Read before the focus moves, since that notifies the parent, which may act on the box.
        const bool open = box.list != nullptr;
        guard.unlock();
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        if (open)
            CloseList(hwnd, false);
        else if (IsWindow(hwnd))
            OpenList(hwnd);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        const bool open = box.list != nullptr;
        guard.unlock();
        // Alt with Up or Down toggles the list just as F4 does, and closing it this way chooses
        // the highlighted item.
        const bool altDown = msg == WM_SYSKEYDOWN && (wParam == VK_DOWN || wParam == VK_UP);
        if (wParam == VK_F4 || altDown) {
            if (open)
                CloseList(hwnd, true);
            else
                OpenList(hwnd);
            return 0;
        }
        if (msg == WM_SYSKEYDOWN)
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        // While closed, both keys fall through to MoveByKey, which ignores them.
        if (open && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
            CloseList(hwnd, wParam == VK_RETURN);
            return 0;
        }
        MoveByKey(hwnd, wParam);
        return 0;
    }
    case WM_CHAR: {
        // A typed character goes to the next item it begins.
        const char typed[2] = {static_cast<char>(wParam), 0};
        // Searching from the current item lets a repeated key cycle: with "Apple", "Avocado",
        // "Banana", typing "a" goes from 0 to 1 and back to 0. Control characters are ignored.
        const LRESULT at = typed[0] >= ' ' ? Find(box, WPARAM(box.list ? box.hover : box.selection), LPARAM(typed), false)
                                           : CB_ERR;
        if (at == CB_ERR)
            return 0;
        if (box.list) {
            box.hover = int(at);
            ScrollToHover(box.list, box);
            const HWND list = box.list;
            guard.unlock();
            InvalidateRect(list, nullptr, FALSE);
            return 0;
        }
        // A lone match finds itself again, and then the parent hears nothing.
        const bool changed = box.selection != int(at);
        box.selection = int(at);
        guard.unlock();
        InvalidateRect(hwnd, nullptr, FALSE);
        if (changed)
            NotifyParent(hwnd, CBN_SELCHANGE);
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        guard.unlock();
        // The list is cancelled before the parent learns of the lost focus, and its notifications
        // may destroy the box, hence the test below.
        if (msg == WM_KILLFOCUS)
            CloseList(hwnd, false);
        if (IsWindow(hwnd))
            NotifyParent(hwnd, msg == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
        return 0;
    case WM_NCDESTROY:
        // The window's last message, so the record goes here; 'box' must not be used after this.
        Combos().erase(hwnd);
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        const std::string text = box.selection >= 0 ? box.items[size_t(box.selection)].text : std::string();
        HFONT font = box.font;
        const bool open = box.list != nullptr;
        guard.unlock();
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            PaintClosedBox(hwnd, dc, text, font, open);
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
    // Makes a quick second click arrive as WM_LBUTTONDBLCLK, which the procedure treats as another
    // press.
    cls.style = CS_DBLCLKS;
    RegisterClassA(&cls);
}

void RegisterComboListClass()
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = ComboListProc;
    // Must match the name OpenList creates its popup with.
    cls.lpszClassName = "ComboLBox";
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    RegisterClassA(&cls);
}

// Forgets the records without destroying windows; a box still alive would start again with an
// empty record at its next message.
void ResetComboBoxes()
{
    std::lock_guard<std::mutex> guard(g_comboLock);
    Combos().clear();
    ListOwners().clear();
}

} // namespace simdesktop::detail
