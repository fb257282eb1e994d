// Regions: sets of pixels kept as y-bands of disjoint x-spans, so that two
// equal sets always have the same rectangles. Every combination is computed
// on the grid of the operands' edges, one band at a time.
#include <cstring>
#include <algorithm>
#include "gdi_state.h"

namespace qxgdi
{

namespace
{

// Meant for cells of the edge grid only. As every rectangle edge is a grid line, a cell is either
// wholly inside a rectangle or wholly outside it, and testing for containment is enough.
bool CoversCell(const std::vector<RECT> &rects, LONG x0, LONG x1, LONG y0, LONG y1)
{
    for (const RECT &r : rects)
        if (r.left <= x0 && r.right >= x1 && r.top <= y0 && r.bottom >= y1)
            return true;
    return false;
}

// Decides for one cell whether it belongs to the result, given its membership in a and b. Modes
// not listed keep a.
bool Keep(int mode, bool a, bool b)
{
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    case RGN_DIFF:
        return a && !b;
    default:
        return a;
    }
}

// Compares two bands by their x-spans only, ignoring top and bottom. Both bands must have count
// spans, stored left to right.
bool SameSpans(const std::vector<RECT> &rects, size_t a, size_t b, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (rects[a + i].left != rects[b + i].left || rects[a + i].right != rects[b + i].right)
            return false;
    return true;
}

} // namespace

RECT Region::Box() const
{
    if (rects.empty())
        return {0, 0, 0, 0};
    // Starts from a real rectangle, since starting from zeros would pull the origin into the box.
    RECT box = rects.front();
    for (const RECT &r : rects) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

int Region::Complexity() const
{
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Corners may come in either order: (10, 10, 0, 0) becomes {0, 0, 10, 10}. A rectangle without
// width or height gives an empty region, which keeps empty rectangles out of the list.
Region RectRegion(const RECT &r)
{
    Region region;
    RECT n{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
           std::max(r.top, r.bottom)};
    if (n.left < n.right && n.top < n.bottom)
        region.rects.push_back(n);
    return region;
}

// Cuts the plane along every edge of both operands, tests each grid cell with Keep and merges the
// kept cells back into the fewest spans and bands. For OR of {0,0,10,10} and {10,0,20,10}, the x
// edges are 0, 10, 20, both cells are kept, and the result is the single {0,0,20,10}. That
// canonical form is what Complexity and EqualRgn rely on.
Region CombineRegions(const Region &a, const Region &b, int mode)
{
    std::vector<LONG> xs, ys;
    for (const auto *set : {&a.rects, &b.rects})
        for (const RECT &r : *set) {
            xs.push_back(r.left), xs.push_back(r.right);
            ys.push_back(r.top), ys.push_back(r.bottom);
        }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    size_t previousStart = 0, previousCount = 0;
    // Written as j + 1 < size because size() - 1 would wrap around when both operands are empty.
    for (size_t j = 0; j + 1 < ys.size(); j++) {
        const LONG y0 = ys[j], y1 = ys[j + 1];
        const size_t start = out.rects.size();
        for (size_t i = 0; i + 1 < xs.size(); i++) {
            const bool in = Keep(mode, CoversCell(a.rects, xs[i], xs[i + 1], y0, y1),
                                 CoversCell(b.rects, xs[i], xs[i + 1], y0, y1));
            if (!in)
                continue;
            // Extends the last span when this cell touches it. The test against start keeps it
            // from extending a span of the band above that happens to end at the same x.
            if (out.rects.size() > start && out.rects.back().right == xs[i])
                out.rects.back().right = xs[i + 1];
            else
                out.rects.push_back({xs[i], y0, xs[i + 1], y1});
        }
        const size_t count = out.rects.size() - start;
        // A band equal to the one right above it joins it.
        if (count && count == previousCount && out.rects[previousStart].bottom == y0 &&
            SameSpans(out.rects, previousStart, start, count)) {
            // The earlier band grows downwards and the new spans are discarded. previousStart
            // stays put, so a third equal band can join as well. The check of bottom against y0
            // prevents joining across an empty band, which leaves previousStart unchanged.
            for (size_t i = 0; i < count; i++)
                out.rects[previousStart + i].bottom = y1;
            out.rects.resize(start);
            continue;
        }
        if (count)
            previousStart = start, previousCount = count;
    }
    return out;
}

Region IntersectRegionRect(const Region &a, const RECT &r)
{
    return CombineRegions(a, RectRegion(r), RGN_AND);
}

} // namespace qxgdi

using namespace qxgdi;

namespace
{

// Wraps a region in an object and returns its handle. The object is built before the lock is
// taken, so only the insertion happens under it.
HRGN NewRegion(Region region)
{
    auto o = std::make_shared<Object>();
    o->kind = Kind::Region;
    o->region = std::move(region);
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return reinterpret_cast<HRGN>(AddObject(g, std::move(o)));
}

// Runs f on the region behind h with the state lock held, or returns failure if there is none. The
// lock isn't recursive, so f must not call anything that takes it again, such as NewRegion or
// another function exported here. The type of failure fixes the return type.
template <typename R, typename F> R WithRegion(HRGN h, R failure, F f)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *o = FindObject(g, h, Kind::Region);
    return o ? f(g, o->region) : failure;
}

} // namespace

extern "C" {

WINGDIAPI HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2)
{
    return NewRegion(RectRegion({x1, y1, x2, y2}));
}

WINGDIAPI HRGN WINAPI CreateRectRgnIndirect(const RECT *lprect)
{
    if (!lprect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NewRegion(RectRegion(*lprect));
}

WINGDIAPI BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom)
{
    // Replaces the contents in place, so the handle stays valid for its holders.
    return WithRegion(hrgn, FALSE, [&](State &, Region &r) {
        r = RectRegion({left, top, right, bottom});
        return TRUE;
    });
}

WINGDIAPI int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode)
{
    if (iMode < RGN_AND || iMode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *dst = FindObject(g, hrgnDst, Kind::Region);
    Object *a = dst ? FindObject(g, hrgnSrc1, Kind::Region) : nullptr;
    // RGN_COPY ignores the second source and reuses a, so the one null check below covers all the
    // handles that matter.
    Object *b = iMode == RGN_COPY ? a : (a ? FindObject(g, hrgnSrc2, Kind::Region) : nullptr);
    if (!b)
        return ERROR;
    // The destination may also be a source: CombineRegions builds a separate result, and it is
    // assigned only once complete.
    dst->region = iMode == RGN_COPY ? a->region : CombineRegions(a->region, b->region, iMode);
    return dst->region.Complexity();
}

WINGDIAPI int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc)
{
    return WithRegion(hrgn, int{ERROR}, [&](State &, Region &r) {
        if (!lprc)
            return int{ERROR};
        *lprc = r.Box();
        return r.Complexity();
    });
}

WINGDIAPI DWORD WINAPI GetRegionData(HRGN hrgn, DWORD nCount, LPRGNDATA lpRgnData)
{
    return WithRegion(hrgn, DWORD{0}, [&](State &, Region &r) -> DWORD {
        // Computed in 64 bits so that a size too large for the DWORD result is noticed. The header
        // takes 32 bytes and each rectangle 16, so two rectangles need 64.
        const uint64_t size = sizeof(RGNDATAHEADER) + uint64_t(r.rects.size()) * sizeof(RECT);
        if (size > 0xFFFFFFFFu)
            return 0;
        // A null buffer asks for the needed size, whatever nCount says.
        if (!lpRgnData)
            return static_cast<DWORD>(size);
        if (nCount < size) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        RGNDATAHEADER header{sizeof header, RDH_RECTANGLES, static_cast<DWORD>(r.rects.size()),
                             static_cast<DWORD>(r.rects.size() * sizeof(RECT)), r.Box()};
        std::memcpy(lpRgnData, &header, sizeof header);
        if (!r.rects.empty())
            std::memcpy(reinterpret_cast<uint8_t *>(lpRgnData) + sizeof header, r.rects.data(),
                        r.rects.size() * sizeof(RECT));
        return static_cast<DWORD>(size);
    });
}

WINGDIAPI int WINAPI OffsetRgn(HRGN hrgn, int x, int y)
{
    return WithRegion(hrgn, int{ERROR}, [&](State &, Region &r) {
        // Moving all rectangles by the same amount keeps their order and spans, so no
        // recombination is needed.
        for (RECT &rc : r.rects)
            rc.left += x, rc.right += x, rc.top += y, rc.bottom += y;
        return r.Complexity();
    });
}

WINGDIAPI BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y)
{
    return WithRegion(hrgn, FALSE, [&](State &, Region &r) {
        for (const RECT &rc : r.rects)
            if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom)
                return TRUE;
        return FALSE;
    });
}

WINGDIAPI BOOL WINAPI RectInRegion(HRGN hrgn, const RECT *lprect)
{
    return WithRegion(hrgn, FALSE, [&](State &, Region &r) {
        // Needs at least one shared pixel: a rectangle that merely touches the region, or has no
        // area, gives FALSE.
        return lprect && !IntersectRegionRect(r, *lprect).rects.empty() ? TRUE : FALSE;
    });
}

WINGDIAPI BOOL WINAPI EqualRgn(HRGN hrgn1, HRGN hrgn2)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *a = FindObject(g, hrgn1, Kind::Region);
    Object *b = a ? FindObject(g, hrgn2, Kind::Region) : nullptr;
    if (!b)
        return ERROR;
    if (a->region.rects.size() != b->region.rects.size())
        return FALSE;
    // Comparing the lists pairwise is enough because equal sets of pixels are stored as equal
    // lists. Code that edits rects directly must keep that form, or equal regions would compare as
    // different.
    for (size_t i = 0; i < a->region.rects.size(); i++) {
        const RECT &p = a->region.rects[i], &q = b->region.rects[i];
        if (p.left != q.left || p.top != q.top || p.right != q.right || p.bottom != q.bottom)
            return FALSE;
    }
    return TRUE;
}

} // extern "C"
