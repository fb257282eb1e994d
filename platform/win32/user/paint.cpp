// Painting and the composed screen. Each top-level window has a 32-bit
// surface that it and its children draw into; a window's DC is clipped to
// what of its client area shows (inside its parents, less children under
// WS_CLIPCHILDREN and siblings above under WS_CLIPSIBLINGS). Invalidation
// keeps an update region per window (BeginPaint's DC is clipped to it, its
// box is rcPaint); WM_PAINT comes when no posted message waits, parents
// before children. The screen is the
// GetDC(NULL) surface with the visible top-level windows composed over it in
// z-order, through their window regions and layered alpha.
#include <algorithm>
#include <cstring>
#include "sim/desktop_sim.h"
#include "sim/png.h"
#include "sim/win32_sim.h"
#include "user_state.h"

namespace simdesktop::detail
{
namespace
{

// Rectangles that do not meet give a reversed result, not a zero one: {0,0,10,10} with
// {20,0,30,10} gives {20,0,10,10}. Check with Empty before treating it as an area.
RECT Intersect(const RECT &a, const RECT &b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Right and bottom are exclusive, so equal edges hold no pixels. Reversed edges count as empty
// too.
bool Empty(const RECT &r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

RECT Offset(RECT r, LONG dx, LONG dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Each rectangle of 'list' less 'cut', as disjoint pieces.
void Subtract(std::vector<RECT> &list, const RECT &cut)
{
    std::vector<RECT> out;
    // What remains of r is cut into full-width strips above and below the overlap, then left and
    // right pieces only as tall as the overlap, so no two pieces share a pixel. {0,0,10,10} less
    // {2,3,5,6} leaves {0,0,10,3}, {0,6,10,10}, {0,3,2,6} and {5,3,10,6}.
    for (const RECT &r : list) {
        const RECT i = Intersect(r, cut);
        if (Empty(i)) {
            out.push_back(r);
            continue;
        }
        if (r.top < i.top)
            out.push_back({r.left, r.top, r.right, i.top});
        if (i.bottom < r.bottom)
            out.push_back({r.left, i.bottom, r.right, r.bottom});
        if (r.left < i.left)
            out.push_back({r.left, i.top, i.left, i.bottom});
        if (i.right < r.right)
            out.push_back({i.right, i.top, r.right, i.bottom});
    }
    list.swap(out);
}

// The update box follows its parts; nothing left is no update.
void SettleUpdate(Window *w)
{
    // Must run after every change to updateParts, since hasUpdate and update are derived from it.
    // A pending erase is dropped only when no part is left.
    w->updateParts.erase(std::remove_if(w->updateParts.begin(), w->updateParts.end(), Empty), w->updateParts.end());
    if (w->updateParts.empty()) {
        w->hasUpdate = false;
        w->eraseUpdate = false;
        w->update = {};
        return;
    }
    // The box may hold pixels that need no painting: parts {0,0,10,10} and {50,50,60,60} give
    // {0,0,60,60}.
    RECT box = w->updateParts.front();
    for (const RECT &r : w->updateParts)
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    w->update = box;
    w->hasUpdate = true;
}

// A region's rectangles (false for a region that does not read).
bool RegionRects(HRGN region, std::vector<RECT> *out)
{
    // The first call, without a buffer, returns the size needed. It is 0 for a bad region, which
    // the header size check then turns into a failure.
    std::vector<uint8_t> data(static_cast<size_t>(GetRegionData(region, 0, nullptr)));
    if (data.size() < sizeof(RGNDATAHEADER) ||
        !GetRegionData(region, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA *>(data.data())))
        return false;
    const auto *header = reinterpret_cast<const RGNDATAHEADER *>(data.data());
    const auto *rects = reinterpret_cast<const RECT *>(data.data() + sizeof(RGNDATAHEADER));
    // The rectangle count comes from the data, so it is checked against the buffer before any
    // rectangle is read.
    if (sizeof(RGNDATAHEADER) + size_t(header->nCount) * sizeof(RECT) > data.size())
        return false;
    out->assign(rects, rects + header->nCount);
    return true;
}

// One hidden or gone window anywhere up the parent chain hides everything below it.
bool Shown(const Window *w)
{
    for (; w; w = w->parent)
        if (!(w->style & WS_VISIBLE) || w->gone)
            return false;
    return true;
}

// A reversed rectangle counts as width 0, so sizes computed from this are never negative.
LONG Width(const Window *w)
{
    return std::max<LONG>(0, w->rect.right - w->rect.left);
}

LONG Height(const Window *w)
{
    return std::max<LONG>(0, w->rect.bottom - w->rect.top);
}

Window *TopOf(Window *w)
{
    while (w->parent)
        w = w->parent;
    return w;
}

// A rectangle of 'w's client area on its surface.
RECT SurfaceRect(const Window *w, const RECT &client)
{
    const POINT o = SurfaceOrigin(w);
    return Offset(client, o.x, o.y);
}

// Depth first, so a parent is found before its children, and a hidden or gone window takes its
// whole subtree out of the search. Once the filter window is met, all its descendants qualify as
// well.
Window *FirstToPaint(Window *w, HWND filter, bool inFilter)
{
    if (!(w->style & WS_VISIBLE) || w->gone)
        return nullptr;
    inFilter = inFilter || w->handle == filter;
    if (w->hasUpdate && inFilter)
        return w;
    for (Window *c : w->children)
        if (Window *found = FirstToPaint(c, filter, inFilter))
            return found;
    return nullptr;
}

// Only the top-level window's surface is drawn on, so both the origin and the visible rectangles
// are in that surface's coordinates, not in the window's own.
HDC DcOf(Window *w, const std::vector<RECT> &visible)
{
    Window *top = TopOf(w);
    return simdesktop::WindowDc(w->handle, top->surface, SurfaceOrigin(w), visible);
}

// The brush a class background names: a brush, or a system colour + 1.
HBRUSH BackgroundBrush(HBRUSH brush)
{
    // COLOR_WINDOW is 5, so a background of 6 becomes the brush for colour 5. Null and real brush
    // handles pass through unchanged.
    const auto value = reinterpret_cast<uintptr_t>(brush);
    if (value > 0 && value <= COLOR_MENUBAR + 1)
        return GetSysColorBrush(static_cast<int>(value - 1));
    return brush;
}

} // namespace

// Adds up the positions from the window to its top-level window, whose own rectangle is a screen
// position and is left out. A window at (5,5) in a child at (10,20) starts at (15,25).
POINT SurfaceOrigin(const Window *w)
{
    POINT o{0, 0};
    for (; w && w->parent; w = w->parent)
        o.x += w->rect.left, o.y += w->rect.top;
    return o;
}

// The result is a list of disjoint rectangles in surface coordinates, empty when nothing shows. It
// starts as the window's box cut to its parents, and each later step only takes area away.
std::vector<RECT> VisibleRects(const Window *w, bool clipChildren)
{
    RECT area = SurfaceRect(w, {0, 0, Width(w), Height(w)});
    for (const Window *p = w->parent; p; p = p->parent)
        area = Intersect(area, SurfaceRect(p, {0, 0, Width(p), Height(p)}));
    std::vector<RECT> list;
    if (Empty(area))
        return list;
    list.push_back(area);
    // What a child covers of its parent: its rectangle, or its window region there.
    auto covered = [](const Window *c) {
        // hasRegion tells a window without a region, which covers its whole rectangle, from one
        // whose region is empty, which covers nothing.
        std::vector<RECT> parts;
        if (!c->hasRegion)
            parts.push_back(c->rect);
        for (const RECT &r : c->region)
            parts.push_back(Intersect(Offset(r, c->rect.left, c->rect.top), c->rect));
        return parts;
    };
    if (clipChildren)
        for (const Window *c : w->children)
            if (c->style & WS_VISIBLE)
                for (const RECT &part : covered(c))
                    Subtract(list, SurfaceRect(w, part));
    // Inside the window regions of the window and its parents.
    for (const Window *a = w; a; a = a->parent) {
        // Region rectangles are relative to the corner of their own window. Every remaining piece
        // is cut with each of them, so an empty region leaves nothing visible.
        if (!a->hasRegion)
            continue;
        std::vector<RECT> inside;
        for (const RECT &part : a->region)
            for (const RECT &r : list) {
                const RECT both = Intersect(r, SurfaceRect(a, part));
                if (!Empty(both))
                    inside.push_back(both);
            }
        list.swap(inside);
    }
    // Siblings listed before a window lie above it. The walk repeats for each parent, because
    // something covering a parent also covers this window, and each level's own WS_CLIPSIBLINGS
    // decides whether its siblings count. The top-level window is not cut here.
    for (const Window *a = w; a->parent; a = a->parent) {
        if (!(a->style & WS_CLIPSIBLINGS))
            continue;
        for (const Window *s : a->parent->children) {
            if (s == a)
                break; // the rest lie below
            if (s->style & WS_VISIBLE)
                for (const RECT &part : covered(s))
                    Subtract(list, SurfaceRect(a->parent, part));
        }
    }
    return list;
}

// 'r' is in client coordinates, and null means the whole client area. A window that is not shown,
// or an area outside the client, records nothing.
void InvalidateWindow(Window *w, const RECT *r, bool erase, bool children)
{
    if (w->gone || !Shown(w))
        return;
    const RECT client{0, 0, Width(w), Height(w)};
    const RECT area = r ? Intersect(*r, client) : client;
    if (Empty(area))
        return;
    // The area is cut out of the old parts before it is added. This keeps the parts disjoint, so
    // BeginPaint's clip list has no overlaps and GetUpdateRgn can judge complexity by their
    // number.
    Subtract(w->updateParts, area);
    w->updateParts.push_back(area);
    SettleUpdate(w);
    // An erase request sticks: a later invalidation without erase does not cancel one still
    // pending.
    w->eraseUpdate = w->eraseUpdate || erase;
    if (!children)
        return;
    for (Window *c : w->children) {
        const RECT part = Intersect(area, c->rect);
        if (!Empty(part)) {
            // From the parent's coordinates to the child's: area {0,0,20,20} over a child at
            // {10,10,50,50} meets it in {10,10,20,20}, which is {0,0,10,10} inside the child.
            const RECT local = Offset(part, -c->rect.left, -c->rect.top);
            InvalidateWindow(c, &local, erase, true);
        }
    }
}

Window *NextWindowToPaint(HWND filter)
{
    // Without a filter every window qualifies from the start. With one, only that window and its
    // descendants do.
    for (Window *top : TopLevelWindows())
        if (Window *w = FirstToPaint(top, filter, filter == nullptr))
            return w;
    return nullptr;
}

// The default handling of the painting messages (DefWindowProcA).
bool DefaultPaintMessage(Window *w, UINT msg, WPARAM wParam, LRESULT *result)
{
    switch (msg) {
    case WM_ERASEBKGND: {
        // Without a background brush the answer is 0, which keeps the erase pending in
        // GetUpdateRect and makes BeginPaint report fErase as TRUE.
        HBRUSH brush = BackgroundBrush(w->cls->background);
        *result = 0;
        if (brush) {
            RECT r{0, 0, Width(w), Height(w)};
            *result = FillRect(reinterpret_cast<HDC>(wParam), &r, brush) ? 1 : 0;
        }
        return true;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint empties the update region and sends any pending erase, so a window that draws
        // nothing still gets its background and is not picked for painting again.
        if (BeginPaint(w->handle, &ps))
            EndPaint(w->handle, &ps);
        *result = 0;
        return true;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        // Edits and lists on the window colour, scroll bars' tracks on
        // theirs, the rest on the face colour.
        const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
        // The same system colour goes to the DC and into the returned brush, so the background
        // behind text matches the fill around it.
        const int back = window ? COLOR_WINDOW : msg == WM_CTLCOLORSCROLLBAR ? COLOR_SCROLLBAR : COLOR_BTNFACE;
        auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(back));
        *result = reinterpret_cast<LRESULT>(GetSysColorBrush(back));
        return true;
    }
    default:
        return false;
    }
}

} // namespace simdesktop::detail

using namespace simdesktop::detail;

extern "C" {

WINUSERAPI HDC WINAPI GetDC(HWND hWnd)
{
    if (!hWnd)
        return simdesktop::ScreenDc();
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return nullptr;
    return DcOf(w, VisibleRects(w, (w->style & WS_CLIPCHILDREN) != 0));
}

WINUSERAPI HDC WINAPI GetWindowDC(HWND hWnd)
{
    // A window's client area is its whole rectangle here, so both kinds of DC cover the same
    // pixels.
    return GetDC(hWnd);
}

WINUSERAPI int WINAPI ReleaseDC(HWND, HDC hDC)
{
    return DeleteDC(hDC) ? 1 : 0;
}

WINUSERAPI BOOL WINAPI InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase)
{
    // Without a window every top-level window is invalidated whole, with its children even under
    // WS_CLIPCHILDREN, and lpRect is ignored.
    if (!hWnd) {
        for (Window *top : TopLevelWindows())
            InvalidateWindow(top, nullptr, bErase != FALSE, true);
        return TRUE;
    }
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    // Children share the parent's pixels unless it clips them out.
    InvalidateWindow(w, lpRect, bErase != FALSE, !(w->style & WS_CLIPCHILDREN));
    return TRUE;
}

WINUSERAPI BOOL WINAPI ValidateRect(HWND hWnd, const RECT *lpRect)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    // Only this window's parts are touched; children keep their own update regions.
    if (lpRect)
        Subtract(w->updateParts, *lpRect);
    else
        w->updateParts.clear();
    SettleUpdate(w);
    return TRUE;
}

WINUSERAPI BOOL WINAPI InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    // The window is looked up first, so a null hWnd fails here instead of reaching InvalidateRect,
    // where it would mean every window.
    if (!hRgn)
        return InvalidateRect(hWnd, nullptr, bErase);
    std::vector<RECT> parts;
    if (!RegionRects(hRgn, &parts))
        return FALSE;
    for (const RECT &r : parts)
        InvalidateWindow(w, &r, bErase != FALSE, !(w->style & WS_CLIPCHILDREN));
    return TRUE;
}

WINUSERAPI BOOL WINAPI ValidateRgn(HWND hWnd, HRGN hRgn)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    std::vector<RECT> parts;
    // The region is read before anything changes, so a bad one leaves the update region as it was.
    if (hRgn && !RegionRects(hRgn, &parts))
        return FALSE;
    if (!hRgn)
        w->updateParts.clear();
    for (const RECT &r : parts)
        Subtract(w->updateParts, r);
    SettleUpdate(w);
    return TRUE;
}

// The update region into the caller's region: its complexity, or ERROR.
WINUSERAPI int WINAPI GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase)
{
    Window *w = FindWindowObject(hWnd);
    // Emptying the caller's region also shows whether its handle is good, before the parts are
    // joined into it.
    if (!w || !SetRectRgn(hRgn, 0, 0, 0, 0))
        return ERROR;
    for (const RECT &r : w->updateParts) {
        HRGN part = CreateRectRgn(r.left, r.top, r.right, r.bottom);
        CombineRgn(hRgn, hRgn, part, RGN_OR);
        DeleteObject(part);
    }
    // Called only for its erase step. The parts are already copied, so what the erase handler does
    // cannot change the caller's region.
    if (w->hasUpdate && bErase)
        GetUpdateRect(hWnd, nullptr, TRUE);
    return w->updateParts.empty() ? NULLREGION : w->updateParts.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

WINUSERAPI BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    if (lpRect)
        *lpRect = w->hasUpdate ? w->update : RECT{};
    // The erase counts as done only if the handler returns nonzero; otherwise it stays pending for
    // BeginPaint. The update region itself is not reduced.
    if (w->hasUpdate && bErase && w->eraseUpdate) {
        HDC dc = GetDC(hWnd);
        if (SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0))
            w->eraseUpdate = false;
        ReleaseDC(hWnd, dc);
    }
    return w->hasUpdate;
}

WINUSERAPI BOOL WINAPI UpdateWindow(HWND hWnd)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return FALSE;
    // The window and then its children, each once, by WM_PAINT sent now.
    std::vector<HWND> order{hWnd};
    // The list grows while it is walked, which gives parents before children. The loop uses an
    // index because push_back may move the storage. Handles are kept, not pointers, because a
    // paint handler may destroy windows further down the list.
    for (size_t i = 0; i < order.size(); i++)
        if (Window *o = FindWindowObject(order[i]))
            for (Window *c : o->children)
                order.push_back(c->handle);
    for (HWND h : order) {
        Window *o = FindWindowObject(h);
        if (o && o->hasUpdate && Shown(o)) {
            SendMessageA(h, WM_PAINT, 0, 0);
            // The handler may have destroyed the window, so it is looked up again. Clearing what
            // is left keeps a handler that never calls BeginPaint from being sent WM_PAINT for the
            // same area again.
            if ((o = FindWindowObject(h)) != nullptr)
                ValidateRect(h, nullptr); // a handler that did not paint validates nothing else
        }
    }
    return TRUE;
}

WINUSERAPI BOOL WINAPI RedrawWindow(HWND hWnd, const RECT *lprcUpdate, HRGN hrgnUpdate, UINT flags)
{
    Window *w = hWnd ? FindWindowObject(hWnd) : nullptr;
    if (hWnd && !w)
        return FALSE;
    // Without a window the same request goes to each top-level window in turn and stops at the
    // first that fails.
    if (!w) {
        for (Window *top : TopLevelWindows())
            if (!RedrawWindow(top->handle, lprcUpdate, hrgnUpdate, flags))
                return FALSE;
        return TRUE;
    }
    std::vector<RECT> areas;
    if (hrgnUpdate) {
        if (!RegionRects(hrgnUpdate, &areas))
            return FALSE;
    } else if (lprcUpdate) {
        areas.push_back(*lprcUpdate);
    }
    // Kept apart from an empty 'areas': a region with no rectangles names no area, and must not be
    // taken for the whole window.
    const bool whole = !hrgnUpdate && !lprcUpdate;
    // RDW_ALLCHILDREN wins over RDW_NOCHILDREN. With neither flag, children are included unless
    // the window clips them out.
    const bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (flags & RDW_INVALIDATE) {
        if (whole)
            InvalidateWindow(w, nullptr, (flags & RDW_ERASE) != 0, children);
        for (const RECT &r : areas)
            InvalidateWindow(w, &r, (flags & RDW_ERASE) != 0, children);
    }
    if (flags & RDW_VALIDATE) {
        if (whole)
            ValidateRect(hWnd, nullptr);
        for (const RECT &r : areas)
            ValidateRect(hWnd, &r);
    }
    // Comes last so that the painting sees the update region as the steps above left it.
    if (flags & RDW_UPDATENOW)
        UpdateWindow(hWnd);
    return TRUE;
}

WINUSERAPI HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    Window *w = FindWindowObject(hWnd);
    if (!w || !lpPaint)
        return nullptr;
    std::memset(lpPaint, 0, sizeof *lpPaint);
    // The box and the erase flag are copied before SettleUpdate, which resets both once the parts
    // are gone.
    const RECT update = w->hasUpdate ? w->update : RECT{};
    const bool erase = w->hasUpdate && w->eraseUpdate;
    const std::vector<RECT> parts = std::move(w->updateParts);
    // The region is emptied before any handler runs, so an invalidation made during painting is
    // kept for the next WM_PAINT instead of being wiped at the end.
    w->updateParts.clear();
    SettleUpdate(w);
    // What shows of the window inside its update region.
    std::vector<RECT> visible;
    // Parts are in client coordinates and the visible rectangles in surface coordinates, so each
    // part is shifted before the two are cut with each other.
    for (const RECT &shown : VisibleRects(w, (w->style & WS_CLIPCHILDREN) != 0))
        for (const RECT &part : parts) {
            const RECT r = Intersect(shown, SurfaceRect(w, part));
            if (!Empty(r))
                visible.push_back(r);
        }
    HDC dc = DcOf(w, visible);
    lpPaint->hdc = dc;
    lpPaint->rcPaint = update;
    // Sent after hdc and rcPaint are filled in. fErase is TRUE when the handler did not erase,
    // which leaves the background to the caller.
    if (erase)
        lpPaint->fErase = SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

WINUSERAPI BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT *lpPaint)
{
    if (!lpPaint)
        return FALSE;
    // Only the DC is given up here; BeginPaint has already validated the window.
    DeleteDC(lpPaint->hdc);
    return TRUE;
}

WINUSERAPI int WINAPI FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    if (!lprc)
        return 0;
    HBRUSH brush = BackgroundBrush(hbr);
    // Selecting fails for a null brush, and then nothing is drawn. The old brush goes back
    // afterwards, so the caller's DC keeps its selection.
    HGDIOBJ old = SelectObject(hDC, brush);
    if (!old)
        return 0;
    const BOOL done = PatBlt(hDC, lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top, PATCOPY);
    SelectObject(hDC, old);
    return done;
}

WINUSERAPI int WINAPI FrameRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    if (!lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top)
        return 0;
    const RECT &r = *lprc;
    // Top and bottom take the full width, and the other two sides stop one pixel short at each end
    // so that no corner is filled twice. For {0,0,10,10} the left side is {0,1,1,9}.
    const RECT sides[4] = {{r.left, r.top, r.right, r.top + 1},
                           {r.left, r.bottom - 1, r.right, r.bottom},
                           {r.left, r.top + 1, r.left + 1, r.bottom - 1},
                           {r.right - 1, r.top + 1, r.right, r.bottom - 1}};
    for (const RECT &side : sides)
        if (!FillRect(hDC, &side, hbr))
            return 0;
    return 1;
}

// Classic three-dimensional edges: each drawn ring one pixel wide, its top
// and left in one colour, bottom and right in another (drawn after, so the
// top-right and bottom-left corners take the second).
WINUSERAPI BOOL WINAPI DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags)
{
    if (!qrc)
        return FALSE;
    struct Ring {
        UINT raised, sunken;
        int raisedTopLeft, raisedBottomRight, sunkenTopLeft, sunkenBottomRight;
    };
    // The outer ring comes first, since the loop shrinks the rectangle as it goes. A full raised
    // edge has COLOR_3DLIGHT outside and COLOR_3DHIGHLIGHT inside at its top left.
    static const Ring kRings[2] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_3DSHADOW, COLOR_3DHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_3DHIGHLIGHT, COLOR_3DSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT},
    };
    RECT r = *qrc;
    for (int ring = 0; ring < 2; ring++) {
        const Ring &k = kRings[ring];
        // A ring that was not asked for takes no space, so the other one moves out to the edge. If
        // both raised and sunken bits are set for a ring, raised wins.
        if (!(edge & (k.raised | k.sunken)))
            continue;
        int topLeft = (edge & k.raised) ? k.raisedTopLeft : k.sunkenTopLeft;
        int bottomRight = (edge & k.raised) ? k.raisedBottomRight : k.sunkenBottomRight;
        // BF_MONO is tested before BF_FLAT and wins if both are set. Either gives all four sides
        // of the ring one colour.
        if (grfFlags & BF_MONO)
            topLeft = bottomRight = ring == 0 ? COLOR_WINDOWFRAME : COLOR_WINDOW;
        else if (grfFlags & BF_FLAT)
            topLeft = bottomRight = ring == 0 ? COLOR_3DSHADOW : COLOR_3DFACE;
        if (r.right <= r.left || r.bottom <= r.top)
            break;
        HBRUSH light = GetSysColorBrush(topLeft), dark = GetSysColorBrush(bottomRight);
        const RECT left{r.left, r.top, r.left + 1, r.bottom}, top{r.left, r.top, r.right, r.top + 1};
        const RECT right{r.right - 1, r.top, r.right, r.bottom}, bottom{r.left, r.bottom - 1, r.right, r.bottom};
        if ((grfFlags & BF_LEFT) && !FillRect(hdc, &left, light))
            return FALSE;
        if (grfFlags & BF_TOP)
            FillRect(hdc, &top, light);
        if (grfFlags & BF_RIGHT)
            FillRect(hdc, &right, dark);
        if (grfFlags & BF_BOTTOM)
            FillRect(hdc, &bottom, dark);
        // Only the sides that were asked for move in. From {0,0,20,20}, two rings with all four
        // sides leave {2,2,18,18}, while BF_BOTTOM alone leaves {0,0,20,18}.
        r = {r.left + ((grfFlags & BF_LEFT) ? 1 : 0), r.top + ((grfFlags & BF_TOP) ? 1 : 0),
             r.right - ((grfFlags & BF_RIGHT) ? 1 : 0), r.bottom - ((grfFlags & BF_BOTTOM) ? 1 : 0)};
    }
    if ((grfFlags & BF_MIDDLE) && r.right > r.left && r.bottom > r.top)
        FillRect(hdc, &r, GetSysColorBrush((grfFlags & BF_MONO) ? COLOR_WINDOW : COLOR_3DFACE));
    // The caller's rectangle is changed only on request, and then becomes the interior inside the
    // rings.
    if (grfFlags & BF_ADJUST)
        *qrc = r;
    return TRUE;
}

// The focus frame: the pixels of the rectangle's edge whose coordinates
// add up to an even number, inverted.
WINUSERAPI BOOL WINAPI DrawFocusRect(HDC hDC, const RECT *lprc)
{
    if (!lprc)
        return FALSE;
    const RECT &r = *lprc;
    for (LONG y = r.top; y < r.bottom; y++)
        for (LONG x = r.left; x < r.right; x++) {
            const bool edge = y == r.top || y == r.bottom - 1 || x == r.left || x == r.right - 1;
            // Inverting makes the frame its own eraser: a second call with the same rectangle
            // restores the pixels. The pattern depends on the coordinates and not on the
            // rectangle's corner.
            if (edge && ((x + y) & 1) == 0 && !PatBlt(hDC, x, y, 1, 1, DSTINVERT))
                return FALSE;
            if (!edge && x == r.left)
                x = std::max(x, r.right - 2); // to the right edge
        }
    return TRUE;
}

WINUSERAPI BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE bAlpha, DWORD dwFlags)
{
    Window *w = FindWindowObject(hwnd);
    if (!w)
        return FALSE;
    // Only a top-level window can be layered, since Capture blends whole top-level surfaces, and
    // it must already have the WS_EX_LAYERED style.
    if (w->parent || !(w->exStyle & WS_EX_LAYERED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    w->layered = true;
    // Without LWA_ALPHA the alpha already stored stays in force.
    if (dwFlags & LWA_ALPHA)
        w->alpha = bAlpha;
    return TRUE;
}

WINUSERAPI int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return 0;
    // The system owns the region from here: its rectangles are kept and
    // the object deleted.
    w->region.clear();
    // A null region takes the shape away, and the window covers its full rectangle again. The flag
    // is needed because an empty region also has no rectangles, yet hides everything.
    w->hasRegion = hRgn != nullptr;
    if (hRgn) {
        std::vector<uint8_t> data(static_cast<size_t>(GetRegionData(hRgn, 0, nullptr)));
        if (data.size() < sizeof(RGNDATAHEADER) ||
            !GetRegionData(hRgn, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA *>(data.data()))) {
            // On failure the window is left without a region and the handle is not deleted, so it
            // still belongs to the caller.
            w->hasRegion = false;
            return 0;
        }
        const auto *header = reinterpret_cast<const RGNDATAHEADER *>(data.data());
        const auto *rects = reinterpret_cast<const RECT *>(data.data() + sizeof(RGNDATAHEADER));
        w->region.assign(rects, rects + header->nCount);
        DeleteObject(hRgn);
    }
    if (bRedraw) {
        // The parent is invalidated over the window's rectangle, because a smaller region can
        // uncover parent pixels there.
        if (w->parent)
            InvalidateWindow(w->parent, &w->rect, true, false);
        InvalidateWindow(w, nullptr, true, true);
    }
    return 1;
}

} // extern "C"

namespace simdesktop
{

uint32_t Image::At(int x, int y) const
{
    // Any point outside the image reads as 0; CaptureDisplay relies on this for parts of a display
    // that the screen image does not cover.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return pixels[static_cast<size_t>(y) * width + x];
}

namespace
{

// A surface's pixels, when it is at least the size asked.
bool ReadSurface(HBITMAP bitmap, int width, int height, std::vector<uint32_t> *out, int *stride)
{
    // The surface may be larger than the window. Rows must be stepped by the surface's width,
    // which is handed back as the stride, and not by the window's.
    int w = 0, h = 0;
    if (!SurfacePixels(bitmap, out, &w, &h) || w < width || h < height)
        return false;
    *stride = w;
    return true;
}

} // namespace

Image Capture()
{
    Image image;
    if (!ScreenPixels(&image.pixels, &image.width, &image.height))
        return image;
    const auto &tops = detail::TopLevelWindows();
    static thread_local std::vector<uint32_t> window; // kept between captures: no fresh pages each time
    const RECT virtualScreen = VirtualScreen();
    // Walked from the back of the list, so windows nearer the front are drawn later and cover the
    // others.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        const detail::Window *w = *it;
        // The window's corner on the screen's pixels.
        const int64_t wx = int64_t(w->rect.left) - virtualScreen.left, wy = int64_t(w->rect.top) - virtualScreen.top;
        const int width = detail::Width(w), height = detail::Height(w);
        int stride = 0;
        if (!(w->style & WS_VISIBLE) || !w->surface || width == 0 || height == 0 ||
            !ReadSurface(w->surface, width, height, &window, &stride))
            continue;
        std::vector<RECT> shown;
        if (w->hasRegion)
            shown = w->region;
        else
            shown.push_back({0, 0, width, height});
        // A window that is not layered counts as opaque, whatever its stored alpha, and takes the
        // plain row copy below.
        const uint32_t a = w->layered ? w->alpha : 255;
        for (const RECT &part : shown) {
            const RECT r = detail::Intersect(part, {0, 0, width, height});
            // The part on the screen, then each row copied or blended.
            const int64_t left = std::max<int64_t>(r.left, -wx);
            const int64_t right = std::min<int64_t>(r.right, int64_t(image.width) - wx);
            for (LONG y = r.top; y < r.bottom && left < right; y++) {
                const int64_t sy = wy + y;
                if (sy < 0 || sy >= image.height)
                    continue;
                uint32_t *d = &image.pixels[static_cast<size_t>(sy) * image.width + size_t(wx + left)];
                const uint32_t *s = &window[static_cast<size_t>(y) * stride + size_t(left)];
                const size_t n = static_cast<size_t>(right - left);
                if (a == 255) {
                    std::memcpy(d, s, n * 4);
                    continue;
                }
                for (size_t i = 0; i < n; i++) {
                    uint32_t out = 0;
                    // Each 8-bit channel is mixed by itself, and 127 is added to round to nearest.
                    // Source 200 over 100 at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
                    // The top byte becomes 0.
                    for (int shift = 0; shift < 24; shift += 8) {
                        const uint32_t sc = (s[i] >> shift) & 0xFF, dc = (d[i] >> shift) & 0xFF;
                        out |= ((sc * a + dc * (255 - a) + 127) / 255) << shift;
                    }
                    d[i] = out;
                }
            }
        }
    }
    // The tray goes on after the windows, shifted so that the primary display's corner lands in
    // the right place. The colour conversion is last because it runs over the finished picture.
    detail::ComposeTray(image, {-virtualScreen.left, -virtualScreen.top});
    ToScreenColours(image.pixels.data(), image.pixels.size());
    return image;
}

Image CaptureDisplay(int display)
{
    Image part;
    RECT r{};
    if (display == 0) {
        r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    } else {
        const std::vector<simwin32::DesktopDisplay> others = simwin32::OtherDisplays();
        // Display 0 is the primary and 1 is the first entry of OtherDisplays. A number outside the
        // list gives an empty image.
        if (display < 0 || size_t(display) > others.size())
            return part;
        const simwin32::DesktopDisplay &d = others[size_t(display) - 1];
        r = {d.x, d.y, LONG(d.x + int64_t(d.width)), LONG(d.y + int64_t(d.height))};
    }
    const Image whole = Capture();
    // The whole picture starts at the virtual screen's corner. With that corner at -1280, a
    // display at x 1920 starts in column 3200.
    const RECT v = VirtualScreen();
    part.width = std::max<LONG>(0, r.right - r.left);
    part.height = std::max<LONG>(0, r.bottom - r.top);
    part.pixels.assign(size_t(part.width) * part.height, 0);
    for (int y = 0; y < part.height; y++)
        for (int x = 0; x < part.width; x++)
            part.pixels[size_t(y) * part.width + x] = whole.At(r.left - v.left + x, r.top - v.top + y);
    return part;
}

// Reads the window's own part of its top-level surface and not the composed screen, so windows
// lying over it, window regions and layered alpha have no effect on the result.
Image Capture(HWND__ *window)
{
    Image image;
    detail::Window *w = detail::FindWindowObject(window);
    if (!w)
        return image;
    detail::Window *top = detail::TopOf(w);
    std::vector<uint32_t> all;
    int stride = 0;
    const int width = detail::Width(top), height = detail::Height(top);
    if (!top->surface || !ReadSurface(top->surface, width, height, &all, &stride))
        return image;
    const POINT o = detail::SurfaceOrigin(w);
    image.width = detail::Width(w);
    image.height = detail::Height(w);
    // Filled with 0 first, which is what remains where a child reaches past the right or bottom of
    // its top-level window.
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            if (o.x + x < width && o.y + y < height)
                image.pixels[static_cast<size_t>(y) * image.width + x] =
                    all[static_cast<size_t>(o.y + y) * stride + o.x + x];
    return image;
}

bool WritePng(const Image &image, const char *path)
{
    // The failed captures above return an image without size, so those are refused here before
    // anything is written.
    if (image.width <= 0 || image.height <= 0)
        return false;
    return sim::WritePng(path, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                         image.pixels.data(), static_cast<size_t>(image.width) * 4);
}

} // namespace simdesktop
