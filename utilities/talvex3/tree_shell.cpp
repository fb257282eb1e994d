// The standard shells' common part (the main window's skin background,
// the monitor list, the buttons, the page rectangle and the messages) and
// the tree shell: the catalogue's pages under their headings in one tree.
#include <cstring>
#include <map>

#include "dialog_skin.h"
#include "navigators.h"
#include "system.h"

namespace
{

// True only when the depth moves between 8 bits or less and more than 8: 8 to 32 counts, 16 to 32
// does not.
bool CrossedEightBits(int before, int now)
{
    return (before <= 8) != (now <= 8);
}

} // namespace

QxStdShell::QxStdShell(HWND mainWindow, IUtilityMgr *owner, const char *image, int id, const char *name)
    : QxCommWnd(mainWindow, id, 0, image, nullptr, nullptr, nullptr, true), resourceId(id),
      colourDepth(GetWindowColorDepth(mainWindow)), shellName(name)
{
    manager = owner;
    CopyStringN(imageName, sizeof imageName, image ? image : "");
    // Wraps the combo box that already exists in the main window; the wrapper is owned here and
    // deleted in the destructor.
    monitorList = new QxComboBox(GetDlgItem(mainWindow, 1013), "QxNormalViewList", "QxFocusedViewList",
                                 "QxDisabledViewList", "QxHoverViewList", "QxPressedViewList");
}

QxStdShell::~QxStdShell()
{
    delete monitorList;
}

void QxStdShell::GetName(int, char *buffer, int size)
{
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), shellName);
}

bool QxStdShell::IsTransparentChild(int id)
{
    switch (id) {
    case 201:
    case 1001:
    case 1002:
    case 1003:
    case 1004:
    case 1014:
    case 1033:
    case 1034:
        return true;
    default:
        return false;
    }
}

void QxStdShell::EnableApplyAll(int enable)
{
    EnableWindow(GetDlgItem(window, 1001), enable);
    EnableWindow(GetDlgItem(window, 1002), enable);
}

// The main window is laid out before the navigator appears, and only when showing. The navigator
// itself is left to the derived shell.
int QxStdShell::Show(int show, int enable)
{
    if (show)
        LayoutMainWindow(window, monitorList->window, GetAppContext()->skin);
    ShowNavigator(show, enable);
    return 1;
}

// The catalogue is remembered even when reading fails, and is not owned here. A null one gives
// false without a read.
bool QxStdShell::ReadCatalogue(QxUtilityCatalog *c)
{
    catalogue = c;
    return c && ReadDirectoryFile(c, "qxdeck.dir");
}

void QxStdShell::PlaceNavigator(HWND navigator)
{
    // The skin's region counts from the window's outer corner, while a child is placed from the
    // client corner, hence the frame and caption taken off. With a frame of 3 and a caption of 19,
    // (53, 122) becomes (50, 100). An empty region leaves the navigator where it is.
    const LayoutRect &r = GetAppContext()->skin->catalogRegion;
    if (!navigator || r.width == 0 || r.height == 0)
        return;
    // On top of its siblings: the monitor list's window reaches over the
    // region with the height of its dropped list.
    SetWindowPos(navigator, HWND_TOP, r.x - GetSystemMetrics(SM_CXDLGFRAME),
                 r.y - GetSystemMetrics(SM_CYDLGFRAME) - GetSystemMetrics(SM_CYCAPTION), r.width, r.height,
                 SWP_NOACTIVATE);
}

int QxStdShell::GetPageRect(RECT *rect)
{
    if (!rect)
        return 0;
    // The same shift as in PlaceNavigator, applied to both corners so the size is kept: 400 x 300
    // at (203, 122) becomes {200, 100, 600, 400} with a frame of 3 and a caption of 19.
    const LayoutRect &r = GetAppContext()->skin->pageArea;
    const int dx = GetSystemMetrics(SM_CXDLGFRAME);
    const int dy = GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
    *rect = RECT{r.x - dx, r.y - dy, r.x + r.width - dx, r.y + r.height - dy};
    return 1;
}

int QxStdShell::HandleMessage(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_ERASEBKGND: {
        // Until the skin record says the main window may be seen, each erase hides it again.
        if (!GetAppContext()->skin->mainWindowShown)
            ShowWindow(window, SW_HIDE);
        HRGN region = GetPaintRegion(CreateRectRgn(0, 0, 0, 0), true);
        const int painted = PaintSkinImage(imageName, resourceId, region, reinterpret_cast<HDC>(wParam), false);
        if (region)
            DeleteObject(region);
        return painted;
    }
    case WM_SHOWWINDOW: {
        // The new depth is compared before it replaces the old one. It is stored on hiding too, so
        // the next showing compares with the depth at that moment.
        const int depth = GetWindowColorDepth(window);
        if (wParam && CrossedEightBits(colourDepth, depth))
            ReloadBackgrounds();
        colourDepth = depth;
        return 0;
    }
    case WM_DISPLAYCHANGE:
        if (manager)
            manager->RefreshShells();
        return 0;
    case WM_COMMAND:
        // An entry's data is the utility itself, and choosing it applies it at once.
        if (LOWORD(wParam) == 1013 && HIWORD(wParam) == CBN_SELCHANGE) {
            // No selection answers CB_ERR: nothing is applied then.
            const LRESULT data = monitorList->GetSelectedData();
            if (data != CB_ERR && data != 0)
                reinterpret_cast<IUtility *>(data)->Apply();
        }
        return 0;
    // Children directly under the main window ask here. They get the address of the member, which
    // stays valid only as long as this shell does.
    case QXM_GETBACKGROUND:
        return wParam == 0 ? int(reinterpret_cast<intptr_t>(&background)) : 0;
    case QXM_GETBACKGROUNDWND:
        return wParam == 0 ? int(reinterpret_cast<intptr_t>(&window)) : 0;
    default:
        return 0;
    }
}

QxStdTreeShell::QxStdTreeShell(HWND mainWindow, IUtilityMgr *owner, const char *image, int id)
    : QxStdShell(mainWindow, owner, image, id, "QxStdTreeShell"),
      tree(new QxTreeControl(mainWindow, 148, "QxBannerBg_Wide"))
{
}

QxStdTreeShell::~QxStdTreeShell()
{
    delete tree;
}

// The second argument is not looked at. A catalogue that cannot be read returns 0 before the tree
// or the monitor list is touched.
int QxStdTreeShell::Attach(QxUtilityCatalog *c, int)
{
    if (!ReadCatalogue(c))
        return 0;
    // Reading the file made new headings: the tree is rebuilt every time,
    // so no item keeps a heading that went.
    HWND view = tree->section.tree;
    if (view) {
        SendMessageA(view, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        ImageList_RemoveAll(tree->section.images);
        // Maps each utility to its new item so that children find their parent. A parent must come
        // earlier in the catalogue: a page listed before its heading, or whose heading was not
        // inserted, lands at the root.
        std::map<const IUtility *, HTREEITEM> placed;
        for (const QxCatalogueItem &item : c->items) {
            IUtility *u = item.utility;
            // Commands get no item, only pages and headings.
            if (!u || (u->kind != QX_UTIL_PAGE && u->kind != QX_UTIL_HEADING))
                continue;
            char name[260] = {};
            u->GetText(1, name, sizeof name);
            TVINSERTSTRUCTA insert = {};
            auto parent = item.parent ? placed.find(item.parent) : placed.end();
            insert.hParent = parent != placed.end() ? parent->second : TVI_ROOT;
            insert.hInsertAfter = TVI_LAST;
            insert.item.mask = TVIF_TEXT | TVIF_PARAM;
            insert.item.pszText = name;
            insert.item.lParam = reinterpret_cast<LPARAM>(u);
            if (item.icon) {
                // Index -1 appends a copy of the icon. If that fails the item is inserted without
                // an image of its own. The same index serves both states, so selecting does not
                // change the icon.
                const int image = ImageList_ReplaceIcon(tree->section.images, -1, item.icon);
                if (image >= 0) {
                    insert.item.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE;
                    insert.item.iImage = insert.item.iSelectedImage = image;
                }
            }
            HTREEITEM made =
                reinterpret_cast<HTREEITEM>(SendMessageA(view, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
            u->shellHandle = uint32_t(reinterpret_cast<uintptr_t>(made));
            if (made)
                placed[u] = made;
        }
        // Must follow the inserts: Refresh attaches the image list only once it holds images.
        tree->Refresh();
        // Only the top level is opened; deeper branches stay closed.
        for (HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageA(view, TVM_GETNEXTITEM, TVGN_ROOT, 0)); root;
             root = reinterpret_cast<HTREEITEM>(
                 SendMessageA(view, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(root))))
            SendMessageA(view, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    }
    FillMonitorList(monitorList->window, c);
    return 1;
}

int QxStdTreeShell::ShowNavigator(int show, int enable)
{
    // Placed before it is shown, so it does not appear at its old position first.
    if (show)
        PlaceNavigator(tree->window);
    return tree->Show(show != 0, enable != 0);
}

// Walks the children of the root items and stops at the first one that MarkTreeItem accepts.
// Neither the roots nor deeper levels are compared.
void QxStdTreeShell::UpdateItem(IUtility *utility, int marked)
{
    HWND view = tree->section.tree;
    if (!view || !utility)
        return;
    auto next = [view](UINT code, HTREEITEM item) {
        return reinterpret_cast<HTREEITEM>(SendMessageA(view, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    };
    for (HTREEITEM root = next(TVGN_ROOT, nullptr); root; root = next(TVGN_NEXT, root))
        for (HTREEITEM child = next(TVGN_CHILD, root); child; child = next(TVGN_NEXT, child)) {
            if (MarkTreeItem(view, child, utility, marked))
                return;
        }
}

// Reached from WM_SHOWWINDOW when the depth crossed eight bits. The tree's image name must be the
// one given in the constructor.
void QxStdTreeShell::ReloadBackgrounds()
{
    tree->Refresh();
    tree->ReloadBackground("QxBannerBg_Wide");
    ReloadBackground(imageName);
}
