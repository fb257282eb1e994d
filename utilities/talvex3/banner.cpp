// The banner: a column of up to four collapsible sections over the skin's
// background, scrolled as a whole. Each section is a header button and a
// tree of up to twenty pages; the trees show the banner's background
// through their unselected rows. The process keeps bounded tables of the
// banner and section dialogs (an entry leaves with its window) and of the
// backgrounds cut for the trees.
#include <cstring>

#include "dialog_skin.h"
#include "navigators.h"
#include "system.h"

namespace
{

// The same colour must go to the unselected rows in the custom draw and to
// PaintTreeOverBackground, which is told by it what counts as row background.
constexpr COLORREF kRowBackground = 0xDADADA;
// Twelve sections are three banners of four each; the tree cache has room for the four trees of
// one full banner.
constexpr int kBanners = 3, kSections = 12, kTreeCache = 4;

// A null window marks a free entry, here and in the section table.
struct BannerEntry {
    HWND window;
    QxBannerControl *banner;
};
struct SectionEntry {
    HWND window;
    QxBannerSection *section;
};
// The table owns the bitmap: whoever clears an entry deletes the background first.
struct CacheEntry {
    HWND tree;
    HBITMAP background;
};
BannerEntry g_banners[kBanners];
SectionEntry g_sections[kSections];
CacheEntry g_treeCache[kTreeCache];
// The trees share one window class and so one original procedure, kept from the first tree that is
// subclassed.
WNDPROC g_bannerTreeOwnProc = nullptr;
// Shared by the trees of the whole process, which is how a selection in one section can undo the
// mark in another.
struct {
    HTREEITEM item;
    HWND tree;
} g_lastSelection;
HCURSOR g_hand = nullptr;

// Takes the first free entry. When the table is full the window still exists, but its dialog
// procedure finds no object for it and leaves its later messages to the default handling.
template <typename Entry, int N> bool Append(Entry (&table)[N], const Entry &entry, const char *what)
{
    for (Entry &e : table)
        if (!e.window) {
            e = entry;
            return true;
        }
    char line[96];
    std::snprintf(line, sizeof line, "qxdeck: the %s table is full; the window is left out\n", what);
    OutputDebugStringA(line);
    return false;
}

template <typename Entry, int N> void Forget(Entry (&table)[N], HWND window)
{
    for (Entry &e : table)
        if (e.window == window)
            e = Entry{};
}

// The test for a non-null window keeps a null argument from matching a free entry.
QxBannerControl *BannerOf(HWND window)
{
    for (const BannerEntry &e : g_banners)
        if (e.window && e.window == window)
            return e.banner;
    return nullptr;
}

QxBannerSection *SectionOf(HWND window)
{
    for (const SectionEntry &e : g_sections)
        if (e.window && e.window == window)
            return e.section;
    return nullptr;
}

// Clears the entries of other banners' trees too; they lose only a cached copy and take a slot
// again at their next paint.
void EmptyTreeCache()
{
    for (CacheEntry &e : g_treeCache) {
        if (e.background)
            DeleteObject(e.background);
        e = CacheEntry{};
    }
}

void ForgetTreeCache(HWND tree)
{
    for (CacheEntry &e : g_treeCache)
        if (e.tree == tree) {
            if (e.background)
                DeleteObject(e.background);
            e = CacheEntry{};
        }
}

// The tree's cache slot: its own, else a free one (null when all are taken).
CacheEntry *CacheSlot(HWND tree)
{
    // The tree's own slot is sought through the whole table before a free one is taken; otherwise
    // a tree behind a freed slot would end up with two.
    for (CacheEntry &e : g_treeCache)
        if (e.tree == tree)
            return &e;
    for (CacheEntry &e : g_treeCache)
        if (!e.tree) {
            // The slot is claimed here while its background is still null, which is why
            // BannerTreeCacheCount counts bitmaps and not trees.
            e.tree = tree;
            return &e;
        }
    return nullptr;
}

// The fraction is dropped: 25 at a scale of 1.25 is 31.25 and gives 31.
int Scaled(int n, double s)
{
    return int(n * s);
}

LRESULT CALLBACK BannerTreeProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND parent = GetParent(tree);
    // The parent section passes this request on to its banner. With no bitmap in the answer the
    // tree behaves as an ordinary one.
    auto *background = reinterpret_cast<HBITMAP *>(SendMessageA(parent, QXM_GETBACKGROUND, 0, 0));
    if (!background)
        return CallWindowProcA(g_bannerTreeOwnProc, tree, message, wParam, lParam);
    // A WM_PAINT that brings a device context in wParam is left to the tree's own procedure; only
    // plain paints are replaced.
    if (message == WM_DESTROY) {
        ForgetTreeCache(tree);
    } else if (message == WM_PAINT && !wParam) {
        auto *reference = reinterpret_cast<HWND *>(SendMessageA(parent, QXM_GETBACKGROUNDWND, 0, 0));
        CacheEntry *slot = CacheSlot(tree);
        // With no slot left the tree is still painted, just without a place to keep its
        // background.
        PaintTreeOverBackground(tree, g_bannerTreeOwnProc, kRowBackground, *background,
                                reference ? *reference : nullptr, slot ? &slot->background : nullptr);
        return 0;
    }
    return CallWindowProcA(g_bannerTreeOwnProc, tree, message, wParam, lParam);
}

} // namespace

int BannerTreeCacheCount()
{
    int n = 0;
    for (const CacheEntry &e : g_treeCache)
        n += e.background != nullptr;
    return n;
}

// ---- Sections ----

QxBannerSection::QxBannerSection(QxBannerControl *owner, const char *text, IUtility *entry, const char *collapsed,
                                 const char *expandedImage)
    : QxCheckButton(nullptr, 0, collapsed, expandedImage, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr),
      group(entry), banner(owner)
{
    CopyStringN(title, sizeof title, text ? text : "");
    // Room for three images, growing by three; an item with an icon adds two, one normal and one
    // selected.
    images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 3);
    // WM_INITDIALOG arrives during this call and runs Initialise, so the title must be set before
    // it, and the window handles are known when it returns.
    HWND dialog = CreateDialogParamA(GetAppContext()->paths->module, MAKEINTRESOURCEA(131), owner->window, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (dialog) {
        SetWindowLongA(dialog, GWL_STYLE, GetWindowLongA(dialog, GWL_STYLE) | WS_CLIPCHILDREN);
        // Lets keyboard navigation enter the controls of this nested dialog.
        SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    }
}

// A tree view does not own its normal image list, so the list is detached from the tree first and
// then destroyed.
QxBannerSection::~QxBannerSection()
{
    if (tree)
        SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    if (images)
        ImageList_Destroy(images);
    // Otherwise the next selection elsewhere would try to unmark an item of a tree that no longer
    // exists.
    if (g_lastSelection.tree == tree)
        g_lastSelection = {};
    if (window) {
        // The entry goes before the window, so messages sent during the destruction no longer
        // reach this half-destroyed object.
        Forget(g_sections, window);
        DestroyWindow(window);
    }
    // The header uses this font until its window is gone, so it is deleted last.
    if (headerFont)
        DeleteObject(headerFont);
}

void QxBannerSection::Initialise(HWND dialog)
{
    window = dialog;
    header = GetDlgItem(dialog, 1008);
    tree = GetDlgItem(dialog, 1009);
    if (tree) {
        WNDPROC own = reinterpret_cast<WNDPROC>(
            SetWindowLongA(tree, GWL_WNDPROC, LONG(reinterpret_cast<LONG_PTR>(BannerTreeProc))));
        if (!g_bannerTreeOwnProc)
            g_bannerTreeOwnProc = own;
        // Height reads this value back and multiplies it by the number of items.
        SendMessageA(tree, TVM_SETITEMHEIGHT, 20, 0);
    }
    if (header) {
        const LONG style = GetWindowLongA(header, GWL_STYLE);
        SetWindowLongA(header, GWL_STYLE, (style & ~LONG(0xB)) | BS_LEFT);
        NONCLIENTMETRICSA metrics = {};
        // If the metrics cannot be read the font stays null and the header keeps the one it has.
        if (GetNonClientMetricsCompat(&metrics))
            headerFont = CreateFontIndirectA(&metrics.lfCaptionFont);
        if (headerFont)
            SendMessageA(header, WM_SETFONT, reinterpret_cast<WPARAM>(headerFont), 0);
        Restyle();
        SetWindowTextA(header, title);
    }
}

// The picture strip depends on whether the section is open, so this must run after each change of
// expanded, as Toggle and Expand do.
void QxBannerSection::Restyle()
{
    if (!header)
        return;
    SkinButtonSettings s = {};
    FillMessageBoxButtonStyle(&s);
    s.values = s.mask = 0xE0010511;
    s.strip = expanded ? 240 : 242;
    s.module = GetAppContext()->paths->module;
    s.metrics = SkinButtonMetrics{36, 2, 36, 2, 12, 2, 38, 3, 80, 0};
    s.text = 0;
    s.animationOptions = 0;
    // The header's parent is the section's dialog, and the background to show belongs to the
    // banner one level above.
    s.backgroundFromGrandparent = 1;
    SkinChildButton(header, &s);
}

// Fills items and treeItems at the same index and then raises itemCount; SelectUtility relies on
// the two arrays running in step. Null comes back when the section is full or has no tree.
HTREEITEM QxBannerSection::InsertItem(const char *text, IUtility *utility, HICON icon, HICON selectedIcon)
{
    if (itemCount >= uint32_t(kMaxItems) || !tree) {
        OutputDebugStringA("qxdeck: a banner section holds 20 items; the item is left out\n");
        return nullptr;
    }
    TVINSERTSTRUCTA insert = {};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    char name[260] = {};
    CopyStringN(name, sizeof name, text ? text : "");
    // The structure wants a writable pointer, so the text is copied, cut to the buffer's size.
    insert.item.pszText = name;
    insert.item.lParam = reinterpret_cast<LPARAM>(utility);
    // If only one icon is given it serves both states; with neither, the image fields stay out of
    // the mask.
    if (icon || selectedIcon) {
        const int normal = ImageList_ReplaceIcon(images, -1, icon ? icon : selectedIcon);
        const int selected = ImageList_ReplaceIcon(images, -1, selectedIcon ? selectedIcon : icon);
        insert.item.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        insert.item.iImage = normal;
        insert.item.iSelectedImage = selected;
    }
    items[itemCount] = utility;
    HTREEITEM made = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    treeItems[itemCount++] = made;
    return made;
}

// The items all sit at the root, so their count gives the tree's full height: a header of 24 and
// five rows of 20 make 124, and the closed section 24.
int QxBannerSection::Height()
{
    RECT r = {};
    if (header)
        GetWindowRect(header, &r);
    int height = r.bottom - r.top;
    if (expanded && tree)
        height += int(SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0)) * int(itemCount);
    return height;
}

void QxBannerSection::Place(int x, int y, int width)
{
    RECT before = {};
    GetWindowRect(window, &before);
    SetWindowPos(window, nullptr, x, y, width, Height(), SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    RECT client = {}, headerRect = {}, headerWindow = {};
    GetClientRect(window, &client);
    GetClientRect(header, &headerRect);
    GetWindowRect(header, &headerWindow);
    const int headerHeight = headerWindow.bottom - headerWindow.top;
    // The header is moved only if its place, size or visibility is wrong, which spares it needless
    // repainting.
    if (headerRect.left != 0 || headerRect.top != 0 || headerRect.right != client.right ||
        headerRect.bottom != headerHeight || !IsWindowVisible(header))
        SetWindowPos(header, nullptr, 0, 0, client.right, headerHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOREDRAW);
    const bool moved = x != before.left && y != before.top;
    if (moved)
        RedrawWindow(header, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    if (expanded) {
        SetWindowPos(tree, nullptr, 0, headerHeight, client.right, client.bottom - headerHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        ShowWindow(tree, SW_SHOW);
        if (moved)
            RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    } else {
        ShowWindow(tree, SW_HIDE);
    }
}

// The border follows the skin settings at the time of the call, so the style is set again before
// each showing.
void QxBannerSection::ShowSection(bool show, bool enable)
{
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    const bool border = GetAppContext()->skin->sectionBorderWidth != 0;
    SetWindowLongA(window, GWL_STYLE, border ? style | WS_BORDER : style & ~LONG(WS_BORDER));
    QxCommWnd::Show(show, enable);
}

int QxBannerSection::Toggle()
{
    expanded = !expanded;
    Restyle();
    // The cached backgrounds were cut for the old positions, so they go before the new layout
    // repaints the trees.
    EmptyTreeCache();
    // An opening section is laid out from the bottom, so the sections below move away before it
    // grows; a closing one from the top, so it shrinks before they move up.
    banner->Layout(!expanded);
    return int(expanded);
}

// Sets the state instead of flipping it, so calling it on an open section leaves it open.
int QxBannerSection::Expand()
{
    expanded = 1;
    Restyle();
    banner->Layout(false);
    return int(expanded);
}

// Tries the root items in turn until MarkTreeItem accepts one; 0 means this section does not hold
// the utility.
int QxBannerSection::UpdateItem(IUtility *utility, int modified)
{
    if (!tree || !utility)
        return 0;
    for (HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
         item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        if (MarkTreeItem(tree, item, utility, modified))
            return 1;
    }
    return 0;
}

// Without this style a tree shows its selection only while it has the focus. The result tells
// whether the style was set before the call.
int QxBannerSection::ClearShowSelection(int)
{
    if (!tree)
        return 0;
    const LONG style = GetWindowLongA(tree, GWL_STYLE);
    SetWindowLongA(tree, GWL_STYLE, style & ~LONG(TVS_SHOWSELALWAYS));
    RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    return (style & TVS_SHOWSELALWAYS) != 0;
}

// Turns the tree's current item into the shown utility: the item's parameter is the pointer
// InsertItem stored, and the manager is asked to show it if it is not the current one. 0 means no
// item could be read.
int QxBannerSection::SelectionStep()
{
    HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item)
        return 0;
    TVITEMA v = {};
    v.mask = TVIF_PARAM;
    v.hItem = item;
    if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&v)))
        return 0;
    if (!g_lastSelection.item) {
        g_lastSelection = {item, tree};
    } else if (g_lastSelection.tree != tree) {
        // One selection across the trees: the other tree's mark goes.
        TVITEMA mark = {};
        // Changing the state bit alone takes off the highlight while the other tree keeps its
        // current item and sends no selection change.
        mark.mask = TVIF_STATE;
        mark.hItem = g_lastSelection.item;
        mark.stateMask = TVIS_SELECTED;
        if (IsWindow(g_lastSelection.tree))
            SendMessageA(g_lastSelection.tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&mark));
        mark.hItem = item;
        mark.state = TVIS_SELECTED;
        SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&mark));
    }
    g_lastSelection = {item, tree};
    auto *u = reinterpret_cast<IUtility *>(v.lParam);
    QxUtilityManager *m = Main().manager;
    // Clicks and focus changes lead here too, so a utility already on show must not be shown
    // again.
    if (!m || !u || u == m->currentUtility)
        return 1;
    m->ShowUtility(1, 1, u);
    if (g_familyStyleFlag != 1)
        banner->MarkCurrentSection(this);
    return 1;
}

INT_PTR CALLBACK QxBannerSection::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto *section = reinterpret_cast<QxBannerSection *>(lParam);
        // The parameter carries the section only in this message; later ones look it up by window.
        // It is entered before Initialise so that messages sent meanwhile already find it.
        Append(g_sections, SectionEntry{dialog, section}, "banner section");
        section->Initialise(dialog);
        return 1;
    }
    QxBannerSection *section = SectionOf(dialog);
    if (!section)
        return 0;
    switch (message) {
    case WM_SETCURSOR:
        if (GetDlgCtrlID(reinterpret_cast<HWND>(wParam)) != 1008)
            return 0;
        if (!g_hand)
            g_hand = LoadCursorA(nullptr, IDC_HAND);
        SetCursor(g_hand);
        // A dialog procedure's return value only says that the message was handled; the answer
        // goes into this slot. The 1 stops further cursor handling, which would replace the hand.
        SetWindowLongA(dialog, DWLP_MSGRESULT, 1);
        return 1;
    case WM_COMMAND:
        // A notification code of 0 is a plain button click.
        if (LOWORD(wParam) == 1008 && HIWORD(wParam) == 0) {
            section->Toggle();
            return 1;
        }
        return 0;
    case WM_LBUTTONDOWN:
        section->SelectionStep();
        return 1;
    case WM_NOTIFY: {
        const auto *header = reinterpret_cast<const NMHDR *>(lParam);
        if (!header || header->idFrom != 1009)
            return 0;
        // Focus counts as well: coming back to a tree whose current item is unchanged sends no
        // selection change.
        if (header->code == TVN_SELCHANGEDA || header->code == NM_SETFOCUS) {
            section->SelectionStep();
            return 1;
        }
        if (header->code == NM_CUSTOMDRAW) {
            auto *draw = reinterpret_cast<NMTVCUSTOMDRAW *>(lParam);
            LONG answer = CDRF_DODEFAULT;
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
                // Without this answer the tree would not send the item stage handled next.
                answer = CDRF_NOTIFYITEMDRAW;
            } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                // Selected rows keep their highlight; the others get the colour that
                // PaintTreeOverBackground is given.
                if (!(draw->nmcd.uItemState & CDIS_SELECTED))
                    draw->clrTextBk = kRowBackground;
                SetBkMode(draw->nmcd.hdc, TRANSPARENT);
            }
            SetWindowLongA(dialog, DWLP_MSGRESULT, answer);
            return 1;
        }
        return 0;
    }
    case QXM_GETBACKGROUND:
    case QXM_GETBACKGROUNDWND:
        if (wParam != 0)
            return 0;
        // The section has no background of its own, so it passes the banner's answer down to the
        // tree or header that asked.
        SetWindowLongA(dialog, DWLP_MSGRESULT, LONG(SendMessageA(GetParent(dialog), message, 0, 0)));
        return 1;
    default:
        return 0;
    }
}

// ---- The banner ----

QxBannerControl::QxBannerControl(HWND parentWindow, int id, const char *image)
    : QxCommWnd(nullptr, id, 0, image, nullptr, nullptr, nullptr, true), parent(parentWindow)
{
    // The window is set by Attach, which runs while this call is still creating the dialog.
    CreateDialogParamA(GetAppContext()->paths->module, MAKEINTRESOURCEA(130), parentWindow, DialogProc,
                       reinterpret_cast<LPARAM>(this));
}

QxBannerControl::~QxBannerControl()
{
    // The sections go first: their dialogs are children of this window and would otherwise be
    // destroyed with it before their own destructors use them.
    Clear();
    if (window) {
        Forget(g_banners, window);
        DestroyWindow(window);
    }
}

void QxBannerControl::Attach(HWND dialog)
{
    window = dialog;
    Clear();
}

// The reference to each array entry lets the pointer be cleared after the delete, so a second
// Clear does no harm.
int QxBannerControl::Clear()
{
    for (QxBannerSection *&s : sections) {
        delete s;
        s = nullptr;
    }
    scrollPosition = 0;
    count = 0;
    EmptyTreeCache();
    return 1;
}

// The returned index is the section number InsertItem expects; -1 means the banner is full.
int QxBannerControl::AddSection(const char *title, IUtility *group, uint32_t)
{
    if (count >= uint32_t(kMaxSections)) {
        OutputDebugStringA("qxdeck: the banner holds 4 sections; the section is left out\n");
        return -1;
    }
    sections[count] = new QxBannerSection(this, title, group, "QxBannerCol_Wide", "QxBannerExp_Wide");
    return int(count++);
}

HTREEITEM QxBannerControl::InsertItem(int section, const char *text, IUtility *utility, HICON icon, HICON selected)
{
    if (section < 0 || uint32_t(section) >= count)
        return nullptr;
    return sections[section]->InsertItem(text, utility, icon, selected);
}

// The layout is brought up to date before the window becomes visible.
int QxBannerControl::Show(bool show, bool enable)
{
    if (show) {
        Layout(false);
        ShowWindow(window, SW_SHOWNORMAL);
        EnableWindow(window, enable);
    } else {
        ShowWindow(window, SW_HIDE);
    }
    return 1;
}

// Measures the sections, sets the scroll bar and places the sections. Both orders of placing lead
// to the same positions; they differ only in which section moves first.
void QxBannerControl::Layout(bool topDown)
{
    HWND bar = GetDlgItem(window, 1006);
    if (count == 0) {
        ShowWindow(bar, SW_HIDE);
        return;
    }
    const double sx = Startup().dpiScaleX, sy = Startup().dpiScaleY;
    const int T = Scaled(25, sy), L = Scaled(15, sx), G = Scaled(13, sy);
    RECT client = {};
    GetClientRect(window, &client);
    int width = client.right - 2 * L;
    // Two margins plus, for each section, its height and a gap. At scale 1, sections of 124 and 24
    // give 50 + 137 + 37 = 224.
    int content = 2 * T;
    for (uint32_t i = 0; i < count; i++)
        content += sections[i]->Height() + G;
    // With that content of 224 and a client height of 150 the range is 224 - 150 - 25 = 49.
    scrollRange = content - client.bottom - T;
    if (scrollRange > 0) {
        SetScrollRange(bar, SB_CTL, 0, scrollRange, TRUE);
        SetScrollPos(bar, SB_CTL, scrollPosition, TRUE);
        const int barWidth = GetSystemMetrics(SM_CXVSCROLL);
        SetWindowPos(bar, nullptr, client.right - barWidth - 1, 1, barWidth, client.bottom - 2,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        // The bar takes its width from the sections, so this must come before they are placed.
        width -= barWidth;
        EnableWindow(bar, TRUE);
        ShowWindow(bar, SW_SHOW);
        RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    } else {
        // When the sections fit, an old offset must go, or they would stay shifted with no bar to
        // bring them back.
        scrollPosition = 0;
        ShowWindow(bar, SW_HIDE);
    }
    if (topDown) {
        int y = T - scrollPosition;
        for (uint32_t i = 0; i < count; i++) {
            QxBannerSection *s = sections[i];
            SendMessageA(s->tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(s->images));
            s->Place(L, y, width);
            s->ShowSection(true, true);
            y += s->Height() + G;
        }
    } else {
        // Starts below the last gap and subtracts: 224 - 25 = 199, then 162 for the second section
        // and 25 for the first, the same as counting down from the top margin.
        int y = content - T - scrollPosition;
        // The test comes before the decrement takes effect, so the unsigned index ends after 0
        // without wrapping into the loop.
        for (uint32_t i = count; i-- > 0;) {
            QxBannerSection *s = sections[i];
            SendMessageA(s->tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(s->images));
            y -= s->Height() + G;
            s->Place(L, y, width);
        }
    }
}

int QxBannerControl::Scroll(int code, int position)
{
    int32_t &P = scrollPosition;
    const int32_t R = scrollRange, before = P;
    switch (code) {
    case SB_LINEUP:
        P -= 10;
        // Positions within one step of an end snap to it: from 20 a line up gives 10 and so 0.
        // With a range of 49, a line down from 30 gives 40, which passes 39 and becomes 49.
        if (P <= 10)
            P = 0;
        break;
    case SB_LINEDOWN:
        P += 10;
        if (P >= R - 10)
            P = R;
        break;
    case SB_PAGEUP:
        P -= 80;
        if (P <= 80)
            P = 0;
        break;
    case SB_PAGEDOWN:
        P += 80;
        // With a range of 80 or less a single page down goes straight to the end.
        if (P >= R - 80)
            P = R;
        break;
    case SB_THUMBPOSITION:
        // A thumb position beyond the range is ignored and the old one stays.
        if (uint16_t(position) <= R)
            P = uint16_t(position);
        break;
    case SB_TOP:
        P = 0;
        break;
    case SB_BOTTOM:
        P = R;
        break;
    default:
        // Codes sent while the thumb is being dragged end here, so the sections move once it is
        // released.
        return 1;
    }
    // Line and page steps that change nothing skip the layout, so scrolling on at an end does not
    // repaint.
    if (P != before || code == SB_THUMBPOSITION || code == SB_TOP || code == SB_BOTTOM)
        Layout(false);
    return 1;
}

// A match needs both the utility's shellHandle and the tree item's handle to equal the argument.
// If nothing matches, the sections only lose their permanent highlight and no item is selected.
int QxBannerControl::SelectUtility(uint32_t shellHandle)
{
    QxBannerSection *holder = nullptr;
    HTREEITEM found = nullptr;
    for (uint32_t i = 0; i < count && !holder; i++)
        for (uint32_t k = 0; k < sections[i]->itemCount; k++)
            if (sections[i]->items[k] && sections[i]->items[k]->shellHandle == shellHandle &&
                uintptr_t(sections[i]->treeItems[k]) == shellHandle) {
                holder = sections[i];
                found = sections[i]->treeItems[k];
                break;
            }
    for (uint32_t i = 0; i < count; i++) {
        QxBannerSection *s = sections[i];
        if (s != holder) {
            s->ClearShowSelection(0);
            continue;
        }
        HTREEITEM current = reinterpret_cast<HTREEITEM>(SendMessageA(s->tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        s->Expand();
        s->ClearShowSelection(1);
        // Selecting again notifies: the same item is unselected first.
        if (current == found)
            SendMessageA(s->tree, TVM_SELECTITEM, TVGN_CARET, 0);
        // The selection change notifies the section, whose SelectionStep then shows the utility.
        SendMessageA(s->tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(found));
    }
    return 1;
}

// A section of another banner is refused with 0 before anything is changed.
int QxBannerControl::MarkCurrentSection(QxBannerSection *section)
{
    bool ours = false;
    for (uint32_t i = 0; i < count; i++)
        ours = ours || sections[i] == section;
    if (!ours)
        return 0;
    for (uint32_t i = 0; i < count; i++)
        sections[i]->ClearShowSelection(sections[i] == section ? 1 : 0);
    return 1;
}

void QxBannerControl::UpdateItem(IUtility *utility, int modified)
{
    for (uint32_t i = 0; i < count; i++)
        sections[i]->UpdateItem(utility, modified);
}

void QxBannerControl::ToggleRange(int first, int last)
{
    // The count is made signed first: for an empty banner this gives -1 and the loop does not run,
    // where an unsigned 0 - 1 would wrap.
    if (last > int(count) - 1)
        last = int(count) - 1;
    for (int i = first < 0 ? 0 : first; i <= last; i++)
        sections[i]->Toggle();
}

INT_PTR CALLBACK QxBannerControl::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto *banner = reinterpret_cast<QxBannerControl *>(lParam);
        Append(g_banners, BannerEntry{dialog, banner}, "banner");
        banner->Attach(dialog);
        return 1;
    }
    if (message == QXM_GETBACKGROUND || message == QXM_GETBACKGROUNDWND) {
        // Background requests are answered by the first banner in the table, whichever dialog was
        // asked, so they come before the lookup by window.
        QxBannerControl *first = g_banners[0].banner;
        for (const BannerEntry &e : g_banners)
            if (!first && e.banner)
                first = e.banner;
        if (wParam != 0 || !first)
            return 0;
        return message == QXM_GETBACKGROUND ? first->AnswerBackgroundRequest(dialog)
                                            : first->AnswerWindowRequest(dialog);
    }
    QxBannerControl *banner = BannerOf(dialog);
    if (!banner)
        return 0;
    switch (message) {
    case WM_ERASEBKGND: {
        HRGN region = banner->GetPaintRegion(CreateRectRgn(0, 0, 0, 0), true);
        const int painted = banner->PaintSkinImage(banner->stateNames[0], banner->normalId, region,
                                                   reinterpret_cast<HDC>(wParam), true);
        if (region)
            DeleteObject(region);
        // Only a painted background counts as erased; otherwise 0 leaves the erase to the default
        // handling.
        if (painted) {
            ValidateRect(dialog, nullptr);
            return 1;
        }
        return 0;
    }
    case WM_PAINT: {
        // Nothing beyond the background, which the erase paints.
        PAINTSTRUCT ps;
        // The pair is needed though nothing is drawn: BeginPaint triggers a pending erase and
        // clears the update region, without which WM_PAINT would keep coming.
        BeginPaint(dialog, &ps);
        EndPaint(dialog, &ps);
        return 1;
    }
    case WM_VSCROLL:
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, 1006)) {
            banner->Scroll(LOWORD(wParam), HIWORD(wParam));
            return 1;
        }
        return 0;
    case WM_MOUSEWHEEL:
        // A hidden bar means that the sections fit, so there is nothing to scroll.
        if (IsWindowVisible(GetDlgItem(dialog, 1006))) {
            // The wheel distance is signed: -120 arrives as 65416 and must become a short again to
            // count as down. Each message moves one line step, whatever the distance.
            banner->Scroll(short(HIWORD(wParam)) < 0 ? SB_LINEDOWN : SB_LINEUP, 0);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}
