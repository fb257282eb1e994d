// The tree-view class ("SysTreeView32"): items with text, parameter,
// images and state under a root, rows of one item height painted top down
// (children of expanded items indented), the selection by mouse, keys or
// TVM_SELECTITEM with its notifications, and the custom-draw stages its
// parent may answer. Handles are checked against the tree's own items, so
// a stale or foreign handle is refused. WM_PAINT with a device context in
// wParam paints into that context.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commctrl.h"
#include "control_class.h"
#include "wingdi.h"

// Keeps each window's tree in g_trees as heap-allocated nodes linked through parent and children,
// with TreeProc sending each message to a helper. The items set lists the live nodes, and Valid
// checks a caller's handle against it before the handle is dereferenced. VisibleRows flattens the
// open part of the tree into a list, and painting, hit testing, arrow keys and item rectangles all
// take a row's index in that list times the item height, or the reverse, as its place. Selection
// by mouse, key or message runs through Select, which keeps the caret and the selected bit in step
// and tells the parent. WM_NCDESTROY frees the nodes and then the tree.
struct _TREEITEM {
    // Null for a top-level item, not the address of Tree::root; Siblings, Level and the
    // TVGN_PARENT answer depend on that.
    _TREEITEM *parent = nullptr;
    std::vector<_TREEITEM *> children;
    std::string text;
    LPARAM param = 0;
    int image = 0, selectedImage = 0;
    // TVIS_ bits. TVIS_EXPANDED decides whether VisibleRows descends into the children,
    // TVIS_SELECTED which image and colours Paint uses.
    UINT state = 0;
};

namespace
{

constexpr int kIndent = 19;

struct Tree {
    // Only its children list is used. It isn't in items, so its address is not a valid handle.
    _TREEITEM root;
    // Each node enters here in Insert and leaves in DeleteSubtree just before it is freed, so the
    // size is also the item count.
    std::set<HTREEITEM> items;
    // Null or a member of items; DeleteSubtree resets it when the item goes.
    HTREEITEM caret = nullptr;
    // Belongs to the caller: it is handed back on replacement and not destroyed with the tree.
    HIMAGELIST images = nullptr;
    int itemHeight = 16;
    bool focused = false;
};
std::map<HWND, Tree> g_trees;

// Compares the pointer value only, so a handle to a freed item can be tested without reading its
// memory.
bool Valid(const Tree &t, HTREEITEM item)
{
    return item && t.items.count(item) != 0;
}

// Reads through the item, so the handle must have passed Valid first.
std::vector<_TREEITEM *> &Siblings(Tree &t, HTREEITEM item)
{
    return item->parent ? item->parent->children : t.root.children;
}

// A top-level item is level 0 and its grandchild level 2.
int Level(const _TREEITEM *item)
{
    int level = 0;
    for (const _TREEITEM *p = item->parent; p; p = p->parent)
        level++;
    return level;
}

// The rows shown, top down.
void VisibleRows(const std::vector<_TREEITEM *> &items, std::vector<_TREEITEM *> *out)
{
    // A parent comes directly before its children, and a closed item hides its whole subtree,
    // whatever the state of the items inside. With A open over B and C, followed by D, the rows
    // are A, B, C, D.
    for (_TREEITEM *item : items) {
        out->push_back(item);
        if (item->state & TVIS_EXPANDED)
            VisibleRows(item->children, out);
    }
}

// The record must begin with an NMHDR, as the tree-view and custom-draw structures do, because the
// header is filled in through that first address. The parent's answer is returned, and CustomDraw
// relies on it.
LRESULT Notify(HWND window, void *record, UINT code)
{
    NMHDR *header = static_cast<NMHDR *>(record);
    header->hwndFrom = window;
    header->idFrom = UINT_PTR(GetDlgCtrlID(window));
    header->code = code;
    return SendMessageA(GetParent(window), WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(record));
}

// A null item leaves the record all zero, which tells the parent there is no old or new item. The
// text isn't included: the mask names only handle, parameter and state.
void Describe(HTREEITEM item, TVITEMA *out)
{
    *out = {};
    if (!item)
        return;
    out->mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    out->hItem = item;
    out->state = item->state;
    out->lParam = item->param;
}

// Frees the children before the item. It doesn't take the item out of its parent's list, so the
// caller must do that; this is also what lets the loop below walk the children without the list
// changing under it.
void DeleteSubtree(Tree &t, HTREEITEM item)
{
    for (_TREEITEM *child : item->children)
        DeleteSubtree(t, child);
    item->children.clear();
    if (t.caret == item)
        t.caret = nullptr;
    t.items.erase(item);
    delete item;
}

// The caret moved to 'item' (null: none), with the two notifications.
bool Select(HWND window, Tree &t, HTREEITEM item, UINT action)
{
    // Selecting the current item again sends no notifications and repaints nothing.
    if (item == t.caret)
        return true;
    NMTREEVIEWA change = {};
    change.action = action;
    Describe(t.caret, &change.itemOld);
    Describe(item, &change.itemNew);
    Notify(window, &change, TVN_SELCHANGINGA);
    // The parent's handler may have deleted the old caret item during the notification, in which
    // case DeleteSubtree has set t.caret to null.
    if (Valid(t, t.caret))
        t.caret->state &= ~UINT(TVIS_SELECTED);
    t.caret = item;
    if (item) {
        item->state |= TVIS_SELECTED;
        // The parents open to show it.
        for (_TREEITEM *p = item->parent; p; p = p->parent)
            p->state |= TVIS_EXPANDED;
    }
    // Described again because the state has changed since the first call: itemNew now carries
    // TVIS_SELECTED, while itemOld still shows the state before the move.
    Describe(t.caret, &change.itemNew);
    InvalidateRect(window, nullptr, TRUE);
    Notify(window, &change, TVN_SELCHANGEDA);
    return true;
}

bool Expand(HWND window, Tree &t, HTREEITEM item, UINT code)
{
    if (!Valid(t, item))
        return false;
    const UINT was = item->state & TVIS_EXPANDED;
    // The low two bits hold the action; further flags are masked off, and an action of 0 is
    // refused.
    switch (code & 3) {
    case TVE_COLLAPSE:
        item->state &= ~UINT(TVIS_EXPANDED);
        break;
    case TVE_EXPAND:
        item->state |= TVIS_EXPANDED;
        break;
    case TVE_TOGGLE:
        item->state ^= TVIS_EXPANDED;
        break;
    default:
        return false;
    }
    // Only a real change repaints and notifies. Expanding an open item still returns true, but
    // silently.
    if ((item->state & TVIS_EXPANDED) != was) {
        NMTREEVIEWA change = {};
        change.action = code & 3;
        Describe(item, &change.itemNew);
        InvalidateRect(window, nullptr, TRUE);
        Notify(window, &change, TVN_ITEMEXPANDEDA);
    }
    return true;
}

HTREEITEM Insert(HWND window, Tree &t, const TVINSERTSTRUCTA *insert)
{
    if (!insert)
        return nullptr;
    _TREEITEM *parent = nullptr;
    // TVI_ROOT is a marker rather than an item, so it has to be sorted out before Valid, which
    // would refuse it.
    if (insert->hParent && insert->hParent != TVI_ROOT) {
        if (!Valid(t, insert->hParent))
            return nullptr;
        parent = insert->hParent;
    }
    std::vector<_TREEITEM *> &siblings = parent ? parent->children : t.root.children;
    // The end is the default place. It stands for TVI_LAST, for null and for an hInsertAfter that
    // isn't among these siblings.
    auto at = siblings.end();
    if (insert->hInsertAfter == TVI_FIRST) {
        at = siblings.begin();
    } else if (insert->hInsertAfter && insert->hInsertAfter != TVI_LAST) {
        auto after = std::find(siblings.begin(), siblings.end(), insert->hInsertAfter);
        if (after != siblings.end())
            at = after + 1;
    }
    auto *item = new _TREEITEM;
    item->parent = parent;
    const TVITEMA &v = insert->item;
    if ((v.mask & TVIF_TEXT) && v.pszText)
        item->text = v.pszText;
    if (v.mask & TVIF_PARAM)
        item->param = v.lParam;
    if (v.mask & TVIF_IMAGE)
        item->image = v.iImage;
    if (v.mask & TVIF_SELECTEDIMAGE)
        item->selectedImage = v.iSelectedImage;
    // The selected bit is dropped because selection belongs to Select; an item inserted with it
    // would be highlighted without being the caret. Expanded plus selected, 0x22, is stored as
    // 0x20.
    if (v.mask & TVIF_STATE)
        item->state = v.state & v.stateMask & ~UINT(TVIS_SELECTED);
    siblings.insert(at, item);
    t.items.insert(item);
    InvalidateRect(window, nullptr, TRUE);
    return item;
}

bool GetItem(Tree &t, TVITEMA *v)
{
    if (!v || !Valid(t, v->hItem))
        return false;
    const _TREEITEM *item = v->hItem;
    if ((v->mask & TVIF_TEXT) && v->pszText && v->cchTextMax > 0) {
        // Leaves room for the terminator: with cchTextMax 4, "Hello" is copied as "Hel" and a
        // null.
        const size_t n = std::min(item->text.size(), size_t(v->cchTextMax - 1));
        std::memcpy(v->pszText, item->text.data(), n);
        v->pszText[n] = 0;
    }
    if (v->mask & TVIF_PARAM)
        v->lParam = item->param;
    if (v->mask & TVIF_IMAGE)
        v->iImage = item->image;
    if (v->mask & TVIF_SELECTEDIMAGE)
        v->iSelectedImage = item->selectedImage;
    if (v->mask & TVIF_STATE)
        v->state = item->state & v->stateMask;
    // Gives the actual number of direct children, not just a yes or no.
    if (v->mask & TVIF_CHILDREN)
        v->cChildren = int(item->children.size());
    return true;
}

bool SetItem(HWND window, Tree &t, const TVITEMA *v)
{
    if (!v || !Valid(t, v->hItem))
        return false;
    _TREEITEM *item = v->hItem;
    if ((v->mask & TVIF_TEXT) && v->pszText)
        item->text = v->pszText;
    if (v->mask & TVIF_PARAM)
        item->param = v->lParam;
    if (v->mask & TVIF_IMAGE)
        item->image = v->iImage;
    if (v->mask & TVIF_SELECTEDIMAGE)
        item->selectedImage = v->iSelectedImage;
    // Bits outside stateMask keep their value: state 0x22 with mask 0x20 and new state 0 becomes
    // 0x02. No notification is sent for a change made here.
    if (v->mask & TVIF_STATE)
        item->state = (item->state & ~v->stateMask) | (v->state & v->stateMask);
    InvalidateRect(window, nullptr, TRUE);
    return true;
}

HTREEITEM Next(Tree &t, UINT code, HTREEITEM item)
{
    switch (code) {
    // The rows aren't scrolled, so the first visible item is the first top-level one.
    case TVGN_ROOT:
    case TVGN_FIRSTVISIBLE:
        return t.root.children.empty() ? nullptr : t.root.children.front();
    case TVGN_CARET:
        return t.caret;
    case TVGN_CHILD:
        if (!item || item == TVI_ROOT)
            return t.root.children.empty() ? nullptr : t.root.children.front();
        return Valid(t, item) && !item->children.empty() ? item->children.front() : nullptr;
    case TVGN_PARENT:
        return Valid(t, item) ? item->parent : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        // A valid item is in its siblings' list, so the search below succeeds and stepping one on
        // from the result is allowed.
        if (!Valid(t, item))
            return nullptr;
        std::vector<_TREEITEM *> &siblings = Siblings(t, item);
        auto at = std::find(siblings.begin(), siblings.end(), item);
        if (code == TVGN_NEXT)
            return at + 1 != siblings.end() ? *(at + 1) : nullptr;
        return at != siblings.begin() ? *(at - 1) : nullptr;
    }
    case TVGN_NEXTVISIBLE: {
        if (!Valid(t, item))
            return nullptr;
        std::vector<_TREEITEM *> rows;
        VisibleRows(t.root.children, &rows);
        // A valid item under a closed parent has no row; the search then fails and the answer is
        // null.
        auto at = std::find(rows.begin(), rows.end(), item);
        return at != rows.end() && at + 1 != rows.end() ? *(at + 1) : nullptr;
    }
    default:
        return nullptr;
    }
}

HTREEITEM HitTest(HWND window, Tree &t, POINT at)
{
    RECT client;
    GetClientRect(window, &client);
    // Rejects a negative y, which would turn into a huge row number, and a zero height, which
    // would divide by zero.
    if (at.x < 0 || at.x >= client.right || at.y < 0 || t.itemHeight <= 0)
        return nullptr;
    std::vector<_TREEITEM *> rows;
    VisibleRows(t.root.children, &rows);
    // With rows 16 high, y = 35 falls in row 2. Only the row matters, so a click in the indent or
    // right of the text still hits the item.
    const size_t row = size_t(at.y / t.itemHeight);
    return row < rows.size() ? rows[row] : nullptr;
}

// The parent works on this same record during the call, so colours it changes there are what Paint
// reads afterwards.
LRESULT CustomDraw(HWND window, NMTVCUSTOMDRAW *draw, DWORD stage)
{
    draw->nmcd.dwDrawStage = stage;
    return Notify(window, draw, NM_CUSTOMDRAW);
}

void Paint(HWND window, HDC dc, Tree &t)
{
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    const DWORD style = DWORD(GetWindowLongA(window, GWL_STYLE));
    NMTVCUSTOMDRAW draw = {};
    draw.nmcd.hdc = dc;
    draw.nmcd.rc = client;
    // Per-row notifications go out only if the parent asks for them here, at the start of the
    // paint.
    const bool itemDraw = CustomDraw(window, &draw, CDDS_PREPAINT) & CDRF_NOTIFYITEMDRAW;
    std::vector<_TREEITEM *> rows;
    VisibleRows(t.root.children, &rows);
    HGDIOBJ font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(window, WM_GETFONT, 0, 0)));
    const bool lines = style & TVS_LINESATROOT;
    int y = 0;
    for (_TREEITEM *item : rows) {
        if (y >= client.bottom)
            break;
        // Without focus the highlight is hidden unless the style asks to keep it. The image choice
        // further down tests the state bit alone, so it doesn't change with the focus.
        const bool selected = (item->state & TVIS_SELECTED) && (t.focused || (style & TVS_SHOWSELALWAYS));
        // Reset for each row, so a colour the parent set for one item doesn't carry over to the
        // next.
        draw = {};
        draw.nmcd.hdc = dc;
        draw.nmcd.rc = RECT{0, y, client.right, y + t.itemHeight};
        draw.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(item);
        draw.nmcd.uItemState = selected ? CDIS_SELECTED : 0;
        draw.nmcd.lItemlParam = item->param;
        // The default colours must be in place before the item notification, which may replace
        // them; the brush and text colour are set from the record only afterwards.
        draw.clrText = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
        draw.clrTextBk = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
        draw.iLevel = Level(item);
        if (itemDraw && (CustomDraw(window, &draw, CDDS_ITEMPREPAINT) & CDRF_SKIPDEFAULT)) {
            // A row the parent drew itself still takes its height; without this step the next item
            // would land on top of it.
            y += t.itemHeight;
            continue;
        }
        // Lines at the root take one extra column: level 2 with them starts at 2 + 3 * 19 = 59,
        // without them at 40.
        int x = 2 + (draw.iLevel + (lines ? 1 : 0)) * kIndent;
        const int imageWidth = ImageList_GetImageCount(t.images) > 0 ? 18 : 0;
        SIZE extent = {};
        GetTextExtentPoint32A(dc, item->text.c_str(), int(item->text.size()), &extent);
        // Unless the full row is selected, the background covers only the text plus 4 pixels and
        // leaves the image out.
        RECT row = (style & TVS_FULLROWSELECT) ? RECT{0, y, client.right, y + t.itemHeight}
                                                : RECT{x + imageWidth, y, x + imageWidth + extent.cx + 4,
                                                       y + t.itemHeight};
        HBRUSH back = CreateSolidBrush(draw.clrTextBk);
        FillRect(dc, &row, back);
        // The brush is made anew for each row; without the delete, each paint would use up GDI
        // handles.
        DeleteObject(back);
        if (imageWidth)
            ImageList_Draw(t.images, (item->state & TVIS_SELECTED) ? item->selectedImage : item->image, dc, x,
                           y + (t.itemHeight - 16) / 2, ILD_TRANSPARENT);
        x += imageWidth;
        SetTextColor(dc, draw.clrText);
        SetBkMode(dc, TRANSPARENT);
        RECT text = RECT{x + 2, y, client.right, y + t.itemHeight};
        DrawTextA(dc, item->text.c_str(), int(item->text.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        y += t.itemHeight;
    }
    // Puts the font the context came with back, since the context isn't owned here.
    SelectObject(dc, font);
}

LRESULT CALLBACK TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        // Indexing the map is what creates the tree.
        g_trees[window];
        return DefWindowProcA(window, message, wParam, lParam);
    }
    auto found = g_trees.find(window);
    if (found == g_trees.end())
        return DefWindowProcA(window, message, wParam, lParam);
    Tree &t = found->second;
    switch (message) {
    case TVM_INSERTITEMA:
        return reinterpret_cast<LRESULT>(Insert(window, t, reinterpret_cast<const TVINSERTSTRUCTA *>(lParam)));
    case TVM_DELETEITEM: {
        HTREEITEM item = reinterpret_cast<HTREEITEM>(lParam);
        // Null and TVI_ROOT both mean the whole tree, so they are tested before Valid.
        if (!item || item == TVI_ROOT) {
            for (_TREEITEM *child : t.root.children)
                DeleteSubtree(t, child);
            t.root.children.clear();
        } else if (Valid(t, item)) {
            std::vector<_TREEITEM *> &siblings = Siblings(t, item);
            // The item must leave its siblings' list while it still exists, because Siblings reads
            // its parent pointer.
            siblings.erase(std::find(siblings.begin(), siblings.end(), item));
            DeleteSubtree(t, item);
        } else {
            return FALSE;
        }
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    }
    case TVM_EXPAND:
        return Expand(window, t, reinterpret_cast<HTREEITEM>(lParam), UINT(wParam));
    case TVM_GETCOUNT:
        return LRESULT(t.items.size());
    case TVM_GETIMAGELIST:
        return wParam == TVSIL_NORMAL ? reinterpret_cast<LRESULT>(t.images) : 0;
    case TVM_SETIMAGELIST: {
        if (wParam != TVSIL_NORMAL)
            return 0;
        HIMAGELIST previous = t.images;
        t.images = reinterpret_cast<HIMAGELIST>(lParam);
        InvalidateRect(window, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(previous);
    }
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(Next(t, UINT(wParam), reinterpret_cast<HTREEITEM>(lParam)));
    case TVM_SELECTITEM: {
        HTREEITEM item = reinterpret_cast<HTREEITEM>(lParam);
        // Only the caret can be set. A null item is accepted and clears the selection; any other
        // handle must be valid.
        if (wParam != TVGN_CARET || (item && !Valid(t, item)))
            return FALSE;
        return Select(window, t, item, TVC_UNKNOWN);
    }
    case TVM_GETITEMA:
        return GetItem(t, reinterpret_cast<TVITEMA *>(lParam));
    case TVM_SETITEMA:
        return SetItem(window, t, reinterpret_cast<const TVITEMA *>(lParam));
    case TVM_GETITEMRECT: {
        RECT *out = reinterpret_cast<RECT *>(lParam);
        if (!out)
            return FALSE;
        // The caller passes the item handle in the first bytes of the rectangle that receives the
        // answer, so it has to be read before the rectangle is written.
        HTREEITEM item = *reinterpret_cast<HTREEITEM *>(out);
        std::vector<_TREEITEM *> rows;
        VisibleRows(t.root.children, &rows);
        auto at = std::find(rows.begin(), rows.end(), item);
        if (!Valid(t, item) || at == rows.end())
            return FALSE;
        RECT client;
        GetClientRect(window, &client);
        // Row 3 at a height of 16 runs from 48 to 64. An item inside a closed parent has no row
        // and was refused above.
        const int y = int(at - rows.begin()) * t.itemHeight;
        *out = RECT{wParam ? 2 + Level(item) * kIndent : 0, y, client.right, y + t.itemHeight};
        return TRUE;
    }
    case TVM_HITTEST: {
        auto *hit = reinterpret_cast<TVHITTESTINFO *>(lParam);
        if (!hit)
            return 0;
        hit->hItem = HitTest(window, t, hit->pt);
        hit->flags = hit->hItem ? TVHT_ONITEM : TVHT_NOWHERE;
        return reinterpret_cast<LRESULT>(hit->hItem);
    }
    case TVM_SETITEMHEIGHT: {
        const int previous = t.itemHeight;
        const int height = int(wParam);
        // -1 restores the default of 16; zero and other negative values change nothing, so the
        // height stays positive for the division in HitTest.
        if (height == -1)
            t.itemHeight = 16;
        else if (height > 0)
            t.itemHeight = height;
        InvalidateRect(window, nullptr, TRUE);
        return previous;
    }
    case TVM_GETITEMHEIGHT:
        return t.itemHeight;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_SETFOCUS: {
        t.focused = true;
        // The highlight depends on the focus, so the rows must be redrawn when it comes or goes.
        InvalidateRect(window, nullptr, TRUE);
        NMHDR header = {};
        Notify(window, &header, NM_SETFOCUS);
        return 0;
    }
    case WM_KILLFOCUS: {
        t.focused = false;
        InvalidateRect(window, nullptr, TRUE);
        NMHDR header = {};
        Notify(window, &header, NM_KILLFOCUS);
        return 0;
    }
    case WM_LBUTTONDOWN:
    // Windows sends the double-click message in place of the second button-down, so both select,
    // take the focus and notify.
    case WM_LBUTTONDBLCLK: {
        // The casts to short keep the sign: a low word of 0xFFFF is -1, not 65535.
        const POINT at{short(LOWORD(lParam)), short(HIWORD(lParam))};
        HTREEITEM item = HitTest(window, t, at);
        if (item)
            Select(window, t, item, TVC_BYMOUSE);
        if (GetFocus() != window)
            SetFocus(window);
        NMHDR header = {};
        Notify(window, &header, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK);
        if (item && message == WM_LBUTTONDBLCLK && !item->children.empty())
            Expand(window, t, item, TVE_TOGGLE);
        return 0;
    }
    case WM_KEYDOWN: {
        std::vector<_TREEITEM *> rows;
        VisibleRows(t.root.children, &rows);
        if (rows.empty())
            return 0;
        // Ends up at rows.end() when there is no caret or it sits under a closed parent; either
        // arrow key then selects the first row. At the last row, Down passes the caret itself,
        // which Select ignores.
        auto at = std::find(rows.begin(), rows.end(), t.caret);
        if (wParam == VK_DOWN)
            Select(window, t, at == rows.end() ? rows.front() : at + 1 != rows.end() ? *(at + 1) : *at,
                   TVC_BYKEYBOARD);
        else if (wParam == VK_UP)
            Select(window, t, at == rows.end() || at == rows.begin() ? rows.front() : *(at - 1), TVC_BYKEYBOARD);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        return PaintControl(window, wParam, [&](HDC dc) { Paint(window, dc, t); });
    case WM_NCDESTROY:
        // The tree holds raw pointers, so erasing the map entry alone would leak the items. They
        // are freed first, and t is dead after the erase.
        for (_TREEITEM *child : t.root.children)
            DeleteSubtree(t, child);
        g_trees.erase(found);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

void RegisterTreeViewClass()
{
    // Without CS_DBLCLKS no double-click message would arrive and TreeProc's toggle would not run;
    // CS_GLOBALCLASS lets other modules of the process create the control.
    RegisterControlClass(WC_TREEVIEWA, TreeProc, CS_GLOBALCLASS | CS_DBLCLKS);
}
