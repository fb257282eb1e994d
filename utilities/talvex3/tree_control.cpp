// The tree shell's navigator: dialog 163 holding one tree view that shows
// the catalogue's pages and headings over the skin's background. The tree
// is subclassed: it paints into memory and its window-coloured pixels are
// replaced by the background under it.
#include <cstring>

#include "navigators.h"
#include "dialog_skin.h"
#include "system.h"

namespace
{

// One slot serves all subclassed trees: the first tree's procedure is kept and used for later ones
// too, which holds as long as they share one window class.
WNDPROC g_treeOwnProc = nullptr;

// The answer is the address of a T that the parent keeps, not the T itself, so callers test both
// the pointer and what it points to. Without a parent it is null.
template <typename T> T *AskParent(HWND window, UINT message)
{
    HWND parent = GetParent(window);
    return parent ? reinterpret_cast<T *>(SendMessageA(parent, message, 0, 0)) : nullptr;
}

LRESULT CALLBACK TransparentTreeProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Claiming the erase keeps the window colour from flashing up before the composed picture
    // arrives.
    if (message == WM_ERASEBKGND)
        return 1;
    // Only a plain WM_PAINT is composed. One that brings a device context in wParam goes to the
    // tree's own procedure, as does a paint for which the parent names no background.
    if (message == WM_PAINT && !wParam) {
        HBITMAP *background = AskParent<HBITMAP>(tree, QXM_GETBACKGROUND);
        HWND *reference = AskParent<HWND>(tree, QXM_GETBACKGROUNDWND);
        if (background && *background && reference) {
            PaintTreeOverBackground(tree, g_treeOwnProc, GetSysColor(COLOR_WINDOW), *background, *reference,
                                    nullptr);
            return 0;
        }
    }
    return CallWindowProcA(g_treeOwnProc, tree, message, wParam, lParam);
}

// Null until WM_INITDIALOG has stored the object, so DialogProc ignores the messages a dialog gets
// before that.
QxTreeControl *ControlOf(HWND dialog)
{
    return reinterpret_cast<QxTreeControl *>(GetWindowLongA(dialog, DWLP_USER));
}

} // namespace

// The tree, the mask and the background each get a client-sized bitmap, so one set of coordinates
// fits all three. A filled cache is copied as it stands, without a look at its size or at the
// background; a caller that passes one must empty it when either changes.
void PaintTreeOverBackground(HWND tree, WNDPROC own, COLORREF key, HBITMAP background, HWND reference,
                             HBITMAP *cache)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(tree, &ps);
    RECT client;
    GetClientRect(tree, &client);
    const int w = client.right, h = client.bottom;
    if (!dc || w <= 0 || h <= 0) {
        EndPaint(tree, &ps);
        return;
    }
    HDC treeDc = CreateCompatibleDC(dc);
    HBITMAP treeBitmap = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ oldTree = SelectObject(treeDc, treeBitmap);
    // The tree's own procedure is called directly with the memory context, so nothing reaches the
    // screen yet and TransparentTreeProc is not entered again.
    CallWindowProcA(own, tree, WM_PAINT, reinterpret_cast<WPARAM>(treeDc), 0);

    // Where the tree painted its background the mask is 1.
    HDC maskDc = CreateCompatibleDC(dc);
    HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // A copy from colour to monochrome sets a bit where the pixel equals the source's background
    // colour, so the key has to be set before the BitBlt.
    SetBkColor(treeDc, key);
    BitBlt(maskDc, 0, 0, w, h, treeDc, 0, 0, SRCCOPY);

    HDC backDc = CreateCompatibleDC(dc);
    HBITMAP back = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ oldBack = SelectObject(backDc, back);
    bool haveBack = false;
    if (cache && *cache) {
        HDC cacheDc = CreateCompatibleDC(dc);
        HGDIOBJ oldCache = SelectObject(cacheDc, *cache);
        BitBlt(backDc, 0, 0, w, h, cacheDc, 0, 0, SRCCOPY);
        SelectObject(cacheDc, oldCache);
        DeleteDC(cacheDc);
        haveBack = true;
    } else if (background) {
        RECT ref = {}, self = {};
        // Both rectangles are in screen coordinates, so their difference is the tree's place
        // within the reference window.
        GetWindowRect(reference ? reference : GetParent(tree), &ref);
        GetWindowRect(tree, &self);
        BITMAP info = {};
        GetObjectA(background, sizeof info, &info);
        const int refW = ref.right - ref.left, refH = ref.bottom - ref.top;
        // A reference without a size gives no scale: the tree is drawn alone.
        if (refW > 0 && refH > 0 && info.bmWidth > 0 && info.bmHeight > 0) {
            // The bitmap is taken as stretched over the whole reference. With a bitmap 800 wide
            // and a reference 400 wide sx is 2, so a tree 10 pixels in and 100 wide takes source
            // columns from 20 on, 200 wide.
            const double sx = double(info.bmWidth) / refW, sy = double(info.bmHeight) / refH;
            HDC sourceDc = CreateCompatibleDC(dc);
            HGDIOBJ oldSource = SelectObject(sourceDc, background);
            SetStretchBltMode(backDc, COLORONCOLOR);
            StretchBlt(backDc, 0, 0, w, h, sourceDc, int((self.left - ref.left) * sx + 0.5),
                       int((self.top - ref.top) * sy + 0.5), int(w * sx + 0.5), int(h * sy + 0.5), SRCCOPY);
            SelectObject(sourceDc, oldSource);
            DeleteDC(sourceDc);
            haveBack = true;
            if (cache) {
                *cache = CreateCompatibleBitmap(dc, w, h);
                HDC cacheDc = CreateCompatibleDC(dc);
                HGDIOBJ oldCache = SelectObject(cacheDc, *cache);
                BitBlt(cacheDc, 0, 0, w, h, backDc, 0, 0, SRCCOPY);
                SelectObject(cacheDc, oldCache);
                DeleteDC(cacheDc);
            }
        }
    }
    const RECT &p = ps.rcPaint;
    const int pw = p.right - p.left, ph = p.bottom - p.top;
    if (haveBack) {
        // The tree without its background, the background only there, joined.
        SetBkColor(treeDc, RGB(0, 0, 0));
        SetTextColor(treeDc, RGB(255, 255, 255));
        BitBlt(treeDc, p.left, p.top, pw, ph, maskDc, p.left, p.top, SRCAND);
        SetBkColor(backDc, RGB(255, 255, 255));
        SetTextColor(backDc, RGB(0, 0, 0));
        BitBlt(backDc, p.left, p.top, pw, ph, maskDc, p.left, p.top, SRCAND);
        BitBlt(backDc, p.left, p.top, pw, ph, treeDc, p.left, p.top, SRCPAINT);
        BitBlt(dc, p.left, p.top, pw, ph, backDc, p.left, p.top, SRCCOPY);
    } else {
        BitBlt(dc, p.left, p.top, pw, ph, treeDc, p.left, p.top, SRCCOPY);
    }
    // A bitmap cannot be deleted while it is selected, so each context gets its old one back
    // first.
    SelectObject(backDc, oldBack);
    DeleteObject(back);
    DeleteDC(backDc);
    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
    SelectObject(treeDc, oldTree);
    DeleteObject(treeBitmap);
    DeleteDC(treeDc);
    EndPaint(tree, &ps);
}

// Returns false when the item belongs to another utility, which lets a caller try item after item.
// The text is built anew from the utility's name, so marking twice still gives "Colour*" and
// unmarking gives "Colour".
bool MarkTreeItem(HWND tree, HTREEITEM item, IUtility *utility, int marked)
{
    TVITEMA v = {};
    v.mask = TVIF_PARAM;
    v.hItem = item;
    if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&v)) ||
        reinterpret_cast<IUtility *>(v.lParam) != utility)
        return false;
    // GetText is given 260 bytes; the two left over hold the star and its terminator.
    char text[262] = {};
    utility->GetText(1, text, 260);
    if (marked)
        std::strcat(text, "*");
    v.mask = TVIF_TEXT;
    v.pszText = text;
    SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&v));
    return true;
}

QxTreeControl::QxTreeControl(HWND ownerWindow, int id, const char *image)
    : QxCommWnd(nullptr, id, 0, image, nullptr, nullptr, nullptr, true), owner(ownerWindow)
{
    // WM_INITDIALOG runs inside this call, so the window, tree and image list are filled in by the
    // time it returns.
    CreateDialogParamA(GetAppContext()->paths->module, MAKEINTRESOURCEA(163), ownerWindow, DialogProc,
                       reinterpret_cast<LPARAM>(this));
}

QxTreeControl::~QxTreeControl()
{
    // A tree view does not own its image list: it is detached first, then destroyed here, once.
    if (section.tree)
        SendMessageA(section.tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    if (section.images)
        ImageList_Destroy(section.images);
    if (window)
        DestroyWindow(window);
}

void QxTreeControl::Refresh()
{
    if (!section.tree)
        return;
    // An empty list is not attached, since the tree would still keep room for icons beside the
    // text.
    SendMessageA(section.tree, TVM_SETIMAGELIST, TVSIL_NORMAL,
                 ImageList_GetImageCount(section.images) > 0 ? reinterpret_cast<LPARAM>(section.images) : 0);
    RedrawWindow(section.tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

int QxTreeControl::Show(bool show, bool enable)
{
    // Hiding leaves the enabled state as it was; showing sets it anew.
    if (show) {
        Refresh();
        ShowWindow(window, SW_SHOWNORMAL);
        EnableWindow(window, enable);
    } else {
        ShowWindow(window, SW_HIDE);
    }
    return 1;
}

INT_PTR CALLBACK QxTreeControl::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto *control = reinterpret_cast<QxTreeControl *>(lParam);
        SetWindowLongA(dialog, DWLP_USER, LONG(lParam));
        control->window = dialog;
        control->section.tree = GetDlgItem(dialog, 1027);
        control->section.images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 3);
        if (control->section.tree) {
            WNDPROC own = reinterpret_cast<WNDPROC>(
                SetWindowLongA(control->section.tree, GWL_WNDPROC, LONG(reinterpret_cast<LONG_PTR>(TransparentTreeProc))));
            if (!g_treeOwnProc)
                g_treeOwnProc = own;
        }
        return 1;
    }
    QxTreeControl *control = ControlOf(dialog);
    if (!control)
        return 0;
    switch (message) {
    case WM_PAINT:
        // The image is painted without BeginPaint, so the dialog must be validated by hand or
        // WM_PAINT would keep coming. The tree is redrawn after it.
        if (control->PaintStateImage(0, true)) {
            ValidateRect(dialog, nullptr);
            control->Refresh();
            return 1;
        }
        return 0;
    case WM_ERASEBKGND: {
        // Whichever region comes back is freed here once the image is painted.
        HRGN region = control->GetPaintRegion(CreateRectRgn(0, 0, 0, 0), true);
        const int painted = control->PaintSkinImage(control->stateNames[0], control->normalId, region,
                                                    reinterpret_cast<HDC>(wParam), true);
        if (region)
            DeleteObject(region);
        if (painted)
            ValidateRect(dialog, nullptr);
        return painted;
    }
    case WM_NOTIFY: {
        const auto *header = reinterpret_cast<const NMHDR *>(lParam);
        if (!header || header->idFrom != 1027)
            return 0;
        // Expanding moves the items while the background stays put, so the whole tree is drawn
        // again.
        if (header->code == TVN_ITEMEXPANDEDA) {
            // Focus counts like a selection change: returning to the tree brings back the caret
            // item's page if another one was shown meanwhile. Headings and the page already
            // current change nothing.
            control->Refresh();
        } else if (header->code == TVN_SELCHANGEDA || header->code == NM_SETFOCUS) {
            HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(header->hwndFrom, TVM_GETNEXTITEM, TVGN_CARET, 0));
            TVITEMA v = {};
            v.mask = TVIF_PARAM;
            v.hItem = item;
            auto *m = static_cast<QxUtilityManager *>(GetAppContext() ? Main().manager : nullptr);
            if (item && SendMessageA(header->hwndFrom, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&v)) && m) {
                auto *u = reinterpret_cast<IUtility *>(v.lParam);
                if (u && u != m->currentUtility && u->kind == QX_UTIL_PAGE)
                    m->ShowUtility(1, 1, u);
            }
        }
        return 0;
    }
    // SendMessage to a dialog yields DWLP_MSGRESULT, not this procedure's return value, so the
    // answer has to travel through the dialog handle.
    case QXM_GETBACKGROUND:
        return wParam == 0 ? control->AnswerBackgroundRequest(dialog) : 0;
    case QXM_GETBACKGROUNDWND:
        return wParam == 0 ? control->AnswerWindowRequest(dialog) : 0;
    default:
        return 0;
    }
}
