// Device contexts of the simulated desktop: memory DCs (holding a 1 x 1
// monochrome bitmap at first), their colours, modes, origin and clip
// region. Stale or foreign DCs fail with error 6.
#include <algorithm>
#include <cstring>
#include "gdi_state.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"

namespace qxgdi
{

namespace
{

// Keeps the table of live DCs and the one shared screen surface, and carries out the GDI calls
// that read or change a DC. A call finds its Dc by handle under the lock in State, usually through
// WithDc, and works on its fields. TargetOf turns a DC into the surface it draws on, and ClipRects
// gives the parts of that surface it may touch. Screen makes the screen surface on first use and
// works out g_virtual with it, so code that needs g_virtual calls Screen first. Origins and clip
// regions are stored in surface units, not in the caller's.
int g_screenWidth = 1024, g_screenHeight = 768, g_screenBpp = 32;
// Screen rewrites this when it makes the surface. It starts from the primary display at 0, 0, so
// left and top are zero or negative, and subtracting them turns a virtual screen position into a
// surface position.
RECT g_virtual{0, 0, 1024, 768}; // the screen surface's place on the virtual screen

// The twenty colours an 8-bit screen always shows, ten at each end.
const PALETTEENTRY kStaticColours[20] = {
    {0, 0, 0, 0},       {0x80, 0, 0, 0},    {0, 0x80, 0, 0},       {0x80, 0x80, 0, 0},    {0, 0, 0x80, 0},
    {0x80, 0, 0x80, 0}, {0, 0x80, 0x80, 0}, {0xC0, 0xC0, 0xC0, 0}, {0xC0, 0xDC, 0xC0, 0}, {0xA6, 0xCA, 0xF0, 0},
    {0xFF, 0xFB, 0xF0, 0}, {0xA0, 0xA0, 0xA4, 0}, {0x80, 0x80, 0x80, 0}, {0xFF, 0, 0, 0}, {0, 0xFF, 0, 0},
    {0xFF, 0xFF, 0, 0},    {0, 0, 0xFF, 0},       {0xFF, 0, 0xFF, 0},    {0, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0}};
// The 236 entries between the two static blocks; RealizePalette hands out and frees entries in
// this range only.
constexpr int kFirstFree = 10, kLastFree = 245;

void ResetSystemPalette(State &g)
{
    g.systemPalette.assign(256, PALETTEENTRY{0, 0, 0, 0});
    g.systemTaken.assign(256, false);
    for (int i = 0; i < 20; i++) {
        // The second ten go to the top end: i = 10 lands at 246 and i = 19 at 255.
        const int at = i < 10 ? i : 236 + i;
        g.systemPalette[at] = kStaticColours[i];
        g.systemTaken[at] = true;
    }
}

// RGBQUAD holds blue first and PALETTEENTRY red first, so the channels are copied by name, not as
// a block.
std::vector<RGBQUAD> SystemColourTable(const State &g)
{
    std::vector<RGBQUAD> table(256);
    for (size_t i = 0; i < 256; i++)
        table[i] = {g.systemPalette[i].peBlue, g.systemPalette[i].peGreen, g.systemPalette[i].peRed, 0};
    return table;
}

} // namespace

// Returns null if the bitmap cannot be made; the next call then tries again. Call it with the lock
// held.
Surface *Screen(State &g)
{
    if (!g.screen) {
        // The palette is empty at first and after ResetGdi. It must be filled before the colour
        // table below is read from it.
        if (g.systemPalette.empty())
            ResetSystemPalette(g);
        static const DWORD k565[3] = {0xF800, 0x07E0, 0x001F};
        const std::vector<RGBQUAD> table = SystemColourTable(g);
        const auto bpp = static_cast<uint16_t>(g_screenBpp);
        // The primary display at the origin and the others at their places.
        g_virtual = {0, 0, g_screenWidth, g_screenHeight};
        // Grows the rectangle to cover each display. With a 1024 wide primary and a 1280 wide
        // display at x = -1280, left becomes -1280 and right stays 1024, so the surface is 2304
        // wide.
        for (const simwin32::DesktopDisplay &d : simwin32::OtherDisplays()) {
            g_virtual.left = std::min<LONG>(g_virtual.left, d.x);
            g_virtual.top = std::min<LONG>(g_virtual.top, d.y);
            g_virtual.right = LONG(std::max<int64_t>(g_virtual.right, int64_t(d.x) + d.width));
            g_virtual.bottom = LONG(std::max<int64_t>(g_virtual.bottom, int64_t(d.y) + d.height));
        }
        // The subtraction is done in 64 bits, as displays far apart on both sides of 0 could
        // overflow a LONG. A colour table goes only with 8 bits and channel masks only with 16.
        g.screen = NewBitmap(int64_t(g_virtual.right) - g_virtual.left, int64_t(g_virtual.bottom) - g_virtual.top, bpp,
                             true, true, bpp == 8 ? table.data() : nullptr, bpp == 8 ? 256 : 0,
                             bpp == 16 ? k565 : nullptr);
        if (!g.screen)
            return nullptr;
    }
    return &g.screen->surface;
}

// The surface is looked up anew on each call instead of being kept in the DC, so a display DC
// follows a replaced screen and a bitmap that can no longer be found gives null.
Surface *TargetOf(State &g, Dc &dc)
{
    if (dc.kind == DcKind::Display)
        return Screen(g);
    // A DC of another kind without a bitmap draws straight on the surface it was given. A memory
    // DC goes on to the lookup even when its bitmap is null.
    if (dc.kind != DcKind::Memory && !dc.bitmap)
        return dc.target;
    Object *b = FindObject(g, dc.bitmap, Kind::Bitmap);
    return b ? &b->surface : nullptr;
}

// Takes 'r' in surface units and returns the parts of it that may be drawn, or an empty list when
// nothing is left. The result lies inside the surface, so on a 100 x 100 target {-5, 10, 50, 200}
// is cut to {0, 10, 50, 100} before the clip region is applied.
std::vector<RECT> ClipRects(const Dc &dc, const Surface &target, const RECT &r)
{
    RECT bounded{r.left < 0 ? 0 : r.left, r.top < 0 ? 0 : r.top, r.right > target.width ? target.width : r.right,
                 r.bottom > target.height ? target.height : r.bottom};
    std::vector<RECT> out;
    if (bounded.left >= bounded.right || bounded.top >= bounded.bottom)
        return out;
    if (!dc.hasClip) {
        out.push_back(bounded);
        return out;
    }
    return IntersectRegionRect(dc.clip, bounded).rects;
}

} // namespace qxgdi

using namespace qxgdi;

namespace
{

// Fills in the defaults of a new DC. The kind must be set before the call, since a display DC also
// gets its base and clip here; callers that need another base overwrite it afterwards.
void InitialiseDc(State &g, Dc &dc)
{
    MakeStockObjects(g);
    if (dc.kind == DcKind::Display) {
        // Virtual coordinates: the primary display's corner is 0, 0.
        Screen(g);
        if (g_virtual.left || g_virtual.top) {
            // With g_virtual.left at -1280 the base is 1280, so the caller's x = 0 falls on
            // surface column 1280, the primary's left edge, and negative x reaches the display
            // beside it.
            dc.base = dc.origin = {-g_virtual.left, -g_virtual.top};
            dc.hasBase = dc.hasClip = true;
            dc.baseClip = RectRegion({0, 0, g_virtual.right - g_virtual.left, g_virtual.bottom - g_virtual.top});
            dc.clip = dc.baseClip;
        }
    }
    dc.brush = reinterpret_cast<HBRUSH>(g.stock[WHITE_BRUSH]);
    dc.pen = reinterpret_cast<HPEN>(g.stock[BLACK_PEN]);
    dc.font = reinterpret_cast<HFONT>(g.stock[SYSTEM_FONT]);
    dc.palette = reinterpret_cast<HPALETTE>(g.stock[DEFAULT_PALETTE]);
}

BOOL DeleteMemoryDc(HDC hdc)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    if (!dc)
        return FALSE;
    // The bitmap's link back to this DC is cleared before the DC goes, otherwise the bitmap would
    // still count as selected into a DC that no longer exists.
    if (Object *b = FindObject(g, dc->bitmap, Kind::Bitmap))
        b->selectedInto = nullptr;
    g.dcs.erase(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

// A display's DC keeps the handle its device record gives, so that
// D3DKMTOpenAdapterFromHdc still finds the adapter, and draws on its
// display: with other displays, from its corner and inside it.
void DisplayDcOpened(HDC hdc, const char *deviceName)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto dc = std::make_unique<Dc>();
    dc->kind = DcKind::Display;
    // Also makes the screen surface if needed, so g_virtual is up to date for the sums below.
    InitialiseDc(g, *dc);
    const std::vector<simwin32::DesktopDisplay> others = simwin32::OtherDisplays();
    if (!others.empty()) {
        // Stays the primary's place when the device name is null or matches none of the others.
        RECT place{0, 0, g_screenWidth, g_screenHeight};
        for (const simwin32::DesktopDisplay &d : others)
            if (deviceName && lstrcmpiA(d.deviceName.c_str(), deviceName) == 0)
                place = {d.x, d.y, LONG(d.x + int64_t(d.width)), LONG(d.y + int64_t(d.height))};
        const RECT onScreen{place.left - g_virtual.left, place.top - g_virtual.top, place.right - g_virtual.left,
                            place.bottom - g_virtual.top};
        // Replaces the base and clip set by InitialiseDc: 0, 0 is now this display's own corner,
        // and the base clip keeps drawing off its neighbours.
        dc->base = dc->origin = {onScreen.left, onScreen.top};
        dc->hasBase = dc->hasClip = true;
        dc->baseClip = dc->clip = RectRegion(onScreen);
        dc->displaySize = {place.right - place.left, place.bottom - place.top};
    }
    // Assignment replaces a DC already stored under this handle, where emplace would keep the old
    // one.
    g.dcs[reinterpret_cast<uintptr_t>(hdc)] = std::move(dc);
}

void DisplayDcClosed(HDC hdc)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    g.dcs.erase(reinterpret_cast<uintptr_t>(hdc));
}

// Memory DCs are deleted through the one DeleteDC, which also tells of
// display DCs.
const bool g_gdiDeleterRegistered = (simwin32::SetMemoryDcDeleter(DeleteMemoryDc),
                                     simwin32::SetDisplayDcHooks(DisplayDcOpened, DisplayDcClosed), true);

// Runs 'f' on a live DC under the lock, or answers 'failure'.
template <typename R, typename F> R WithDc(HDC hdc, R failure, F f)
{
    // The lock is held while 'f' runs and a std::mutex does not nest, so 'f' may call helpers that
    // take State but not a function here that locks for itself.
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    return dc ? f(g, *dc) : failure;
}

// Without a clip region the whole surface is open, one plain rectangle, or nothing at all if there
// is no surface.
int ClipComplexity(const Dc &dc, const Surface *target)
{
    if (!dc.hasClip)
        return target ? SIMPLEREGION : NULLREGION;
    return dc.clip.Complexity();
}

// The current clip region of a DC as a region (the whole surface when none).
Region CurrentClip(State &g, Dc &dc)
{
    if (dc.hasClip)
        return dc.clip;
    Surface *t = TargetOf(g, dc);
    // With no surface this is the empty rectangle, so clipping against it leaves nothing.
    return RectRegion({0, 0, t ? t->width : 0, t ? t->height : 0});
}

} // namespace

extern "C" {

WINGDIAPI int WINAPI GetDeviceCaps(HDC hdc, int index)
{
    return WithDc(hdc, 0, [&](State &g, Dc &dc) {
        Surface *t = TargetOf(g, dc);
        const bool display = dc.kind != DcKind::Memory;
        // A window's DC answers the display's depth, whatever its surface keeps.
        const int bits = dc.kind == DcKind::Window ? g_screenBpp : t ? static_cast<int>(t->bpp) : 0;
        switch (index) {
        case HORZRES: // a display's DC: its display's (the screen's the primary's)
            // DisplayDcOpened fills displaySize when there are other displays; a zero size means
            // the primary's is answered.
            return dc.kind != DcKind::Display ? (t ? t->width : 0) : dc.displaySize.cx ? dc.displaySize.cx : g_screenWidth;
        case VERTRES:
            return dc.kind != DcKind::Display ? (t ? t->height : 0)
                                               : dc.displaySize.cy ? dc.displaySize.cy : g_screenHeight;
        case BITSPIXEL:
            return bits;
        case PLANES:
            return 1;
        case NUMCOLORS:
            // 1 bit gives 2 and 8 bits give 256. Deeper surfaces, and a DC without a surface (0
            // bits), give -1.
            return bits > 0 && bits <= 8 ? static_cast<int>(1u << bits) : -1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case RASTERCAPS:
            return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHDIB |
                   (bits == 8 ? RC_PALETTE : 0);
        case SIZEPALETTE:
            return bits == 8 ? 256 : 0;
        case TECHNOLOGY:
            return DT_RASDISPLAY;
        case VREFRESH:
            return display ? 60 : 0;
        default:
            return 0;
        }
    });
}

// The DC passed in is not looked at, so the new one starts the same whatever it should match: with
// the stock bitmap and the default objects.
WINGDIAPI HDC WINAPI CreateCompatibleDC(HDC)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto dc = std::make_unique<Dc>();
    dc->bitmap = StockBitmap(g);
    InitialiseDc(g, *dc);
    const uintptr_t h = NewHandle(g);
    g.dcs.emplace(h, std::move(dc));
    return reinterpret_cast<HDC>(h);
}

WINGDIAPI HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type)
{
    return WithDc(hdc, HGDIOBJ{}, [&](State &, Dc &dc) -> HGDIOBJ {
        switch (type) {
        case OBJ_BITMAP:
            return reinterpret_cast<HGDIOBJ>(dc.bitmap);
        case OBJ_BRUSH:
            return reinterpret_cast<HGDIOBJ>(dc.brush);
        case OBJ_PEN:
            return reinterpret_cast<HGDIOBJ>(dc.pen);
        case OBJ_FONT:
            return reinterpret_cast<HGDIOBJ>(dc.font);
        case OBJ_PAL:
            return reinterpret_cast<HGDIOBJ>(dc.palette);
        default:
            return nullptr;
        }
    });
}

WINGDIAPI COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color)
{
    return WithDc(hdc, COLORREF{CLR_INVALID}, [&](State &, Dc &dc) {
        const COLORREF old = dc.textColour;
        // Drops the flag byte, so 0x02112233 is kept as 0x00112233. A colour stored this way can
        // never be mistaken for CLR_INVALID, the failure answer.
        dc.textColour = color & 0xFFFFFF;
        return old;
    });
}

WINGDIAPI COLORREF WINAPI GetTextColor(HDC hdc)
{
    return WithDc(hdc, COLORREF{CLR_INVALID}, [](State &, Dc &dc) { return dc.textColour; });
}

WINGDIAPI COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color)
{
    return WithDc(hdc, COLORREF{CLR_INVALID}, [&](State &, Dc &dc) {
        const COLORREF old = dc.bkColour;
        dc.bkColour = color & 0xFFFFFF;
        return old;
    });
}

WINGDIAPI COLORREF WINAPI GetBkColor(HDC hdc)
{
    return WithDc(hdc, COLORREF{CLR_INVALID}, [](State &, Dc &dc) { return dc.bkColour; });
}

WINGDIAPI int WINAPI SetBkMode(HDC hdc, int mode)
{
    // The mode is checked before the handle, so a bad mode gives this error even on a stale DC.
    // Both valid modes are nonzero, which leaves 0 free to mean failure.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WithDc(hdc, 0, [&](State &, Dc &dc) {
        const int old = dc.bkMode;
        dc.bkMode = mode;
        return old;
    });
}

WINGDIAPI int WINAPI GetBkMode(HDC hdc)
{
    return WithDc(hdc, 0, [](State &, Dc &dc) { return dc.bkMode; });
}

WINGDIAPI int WINAPI SetStretchBltMode(HDC hdc, int mode)
{
    // The four stretch modes run without gaps from BLACKONWHITE (1) to HALFTONE (4), so a range
    // check is enough.
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WithDc(hdc, 0, [&](State &, Dc &dc) {
        const int old = dc.stretchMode;
        dc.stretchMode = mode;
        return old;
    });
}

WINGDIAPI int WINAPI GetStretchBltMode(HDC hdc)
{
    return WithDc(hdc, 0, [](State &, Dc &dc) { return dc.stretchMode; });
}

WINGDIAPI BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    return WithDc(hdc, FALSE, [&](State &, Dc &dc) {
        // The old origin is handed out before it is overwritten; a null pointer means the caller
        // does not want it.
        if (lppt)
            *lppt = dc.brushOrigin;
        dc.brushOrigin = {x, y};
        return TRUE;
    });
}

WINGDIAPI BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    return WithDc(hdc, FALSE, [&](State &, Dc &dc) {
        // The caller sees origins relative to the base. With a base of 1280, setting x = 10 stores
        // 1290, and the next call reports 10 again.
        if (lppt)
            *lppt = {dc.origin.x - dc.base.x, dc.origin.y - dc.base.y};
        dc.origin = {dc.base.x + x, dc.base.y + y};
        return TRUE;
    });
}

WINGDIAPI BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt)
{
    return WithDc(hdc, FALSE, [&](State &, Dc &dc) {
        // Unlike in SetViewportOrgEx, the point is the whole result here, so a null pointer is a
        // failure.
        if (!lppt)
            return FALSE;
        *lppt = {dc.origin.x - dc.base.x, dc.origin.y - dc.base.y};
        return TRUE;
    });
}

WINGDIAPI HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd)
{
    return WithDc(hdc, HPALETTE{}, [&](State &g, Dc &dc) -> HPALETTE {
        // A handle that is not a live palette leaves the DC and the record of selections
        // unchanged.
        if (!FindObject(g, hPal, Kind::Palette))
            return nullptr;
        HPALETTE old = dc.palette;
        dc.palette = hPal;
        // Only remembered here; RealizePalette reads it to decide whether older entries are freed
        // first.
        dc.paletteBackground = bForceBkgd != FALSE;
        // Each successful selection is recorded in call order, repeats too, for PaletteSelections
        // to return; ResetGdi empties the list.
        g.paletteSelections.push_back({hdc, hPal, bForceBkgd != FALSE});
        return old;
    });
}

// Only an 8-bit screen maps logical palettes, from the DCs that draw on it
// (the screen's and the windows'): each colour the system palette lacks
// takes a free entry while there is one (else it shows as the nearest). A
// foreground realisation first frees every entry realised before. The
// answer is the number of entries newly taken.
WINGDIAPI UINT WINAPI RealizePalette(HDC hdc)
{
    return WithDc(hdc, UINT{GDI_ERROR}, [&](State &g, Dc &dc) -> UINT {
        Object *p = FindObject(g, dc.palette, Kind::Palette);
        Surface *t = TargetOf(g, dc);
        if (!p || !t)
            return GDI_ERROR;
        if (dc.kind == DcKind::Memory || g_screenBpp != 8 || p->stock)
            return 0;
        // A window's DC draws on its own bitmap, so TargetOf need not have made the screen. The
        // system palette and the screen's colour table used below come from this call.
        Screen(g);
        // Freeing clears only the flags, not the colours, so this copy tells which entries still
        // hold a colour that can be taken back.
        const std::vector<bool> before = g.systemTaken;
        if (!dc.paletteBackground)
            for (int i = kFirstFree; i <= kLastFree; i++)
                g.systemTaken[i] = false;
        auto same = [&](int i, const PALETTEENTRY &e) {
            return g.systemPalette[i].peRed == e.peRed && g.systemPalette[i].peGreen == e.peGreen &&
                   g.systemPalette[i].peBlue == e.peBlue;
        };
        // Colours shown already keep their entries (a freed one is taken
        // back unchanged); the rest go into free entries.
        std::vector<const PALETTEENTRY *> missing;
        // All existing matches are claimed before anything new is placed. If freed entry 10 holds
        // orange and the palette is pink, orange, then orange gets 10 back and pink goes to 11; in
        // a single pass pink would overwrite 10 and orange would have to move.
        for (const PALETTEENTRY &e : p->entries) {
            bool shown = false;
            for (int i = 0; i < 256 && !shown; i++)
                if (same(i, e) && (g.systemTaken[i] || before[i]))
                    g.systemTaken[i] = shown = true;
            if (!shown)
                missing.push_back(&e);
        }
        UINT taken = 0;
        // Places what is left in palette order. Once the free range is full, the remaining colours
        // get no entry and are not counted.
        for (const PALETTEENTRY *e : missing) {
            bool shown = false;
            // A palette listing the same new colour twice misses it twice; the second time it is
            // found in the entry just taken, so it uses and counts one entry.
            for (int i = 0; i < 256 && !shown; i++)
                shown = g.systemTaken[i] && same(i, *e); // a repeat within the palette
            for (int i = kFirstFree; i <= kLastFree && !shown; i++)
                if (!g.systemTaken[i]) {
                    g.systemPalette[i] = {e->peRed, e->peGreen, e->peBlue, 0};
                    g.systemTaken[i] = shown = true;
                    taken++;
                }
        }
        // Freed entries show black again; the screen's colour table follows.
        for (int i = kFirstFree; i <= kLastFree; i++)
            if (!g.systemTaken[i])
                g.systemPalette[i] = {0, 0, 0, 0};
        const std::vector<RGBQUAD> table = SystemColourTable(g);
        g.screen->colours = table;
        // The assignment above may move the vector's storage, so the surface's pointer into it has
        // to be set again.
        g.screen->surface.colours = g.screen->colours.data();
        return taken;
    });
}

WINGDIAPI UINT WINAPI GetSystemPaletteEntries(HDC hdc, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries)
{
    return WithDc(hdc, UINT{0}, [&](State &g, Dc &) -> UINT {
        if (g_screenBpp != 8)
            return 0;
        Screen(g);
        // A null buffer asks for the size of the palette, whatever the start and count.
        if (!pPalEntries)
            return 256;
        if (iStart >= 256)
            return 0;
        // Cuts the count at the end of the palette: start 250 with 20 wanted gives 6. The check
        // above keeps 256 - iStart from wrapping round.
        const UINT n = std::min<UINT>(cEntries, 256 - iStart);
        std::copy(g.systemPalette.begin() + iStart, g.systemPalette.begin() + iStart + n, pPalEntries);
        return n;
    });
}

WINGDIAPI int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn)
{
    return WithDc(hdc, int{ERROR}, [&](State &g, Dc &dc) {
        if (!hrgn) {
            // Removing the clip falls back to the base clip where there is one, so a window's DC
            // still cannot draw outside its visible part.
            dc.hasClip = dc.hasBase;
            dc.clip = dc.hasBase ? dc.baseClip : Region{};
            return dc.hasBase ? dc.clip.Complexity() : SIMPLEREGION;
        }
        Object *r = FindObject(g, hrgn, Kind::Region);
        if (!r)
            return int{ERROR};
        // The region is in device units: the origin does not move it (a
        // window's DC counts from its client area, inside what shows).
        dc.hasClip = true;
        // This is a copy, so moving its rectangles below leaves the caller's region object as it
        // was.
        dc.clip = r->region;
        if (dc.hasBase) {
            // Moves the region from the DC's own units to the surface's: with a base of 30, 40 the
            // part {0, 0, 10, 10} becomes {30, 40, 40, 50}. This must come before the combination,
            // as the base clip is already in surface units.
            for (RECT &part : dc.clip.rects)
                part = {part.left + dc.base.x, part.top + dc.base.y, part.right + dc.base.x,
                        part.bottom + dc.base.y};
            dc.clip = CombineRegions(dc.clip, dc.baseClip, RGN_AND);
        }
        return dc.clip.Complexity();
    });
}

WINGDIAPI int WINAPI SaveDC(HDC hdc)
{
    return WithDc(hdc, 0, [&](State &, Dc &dc) {
        Dc copy = dc;
        // The copy drops its own list of saved states, so the levels form one flat stack and do
        // not nest older copies inside each other.
        copy.saved.clear();
        dc.saved.push_back(std::move(copy));
        // Levels count from 1, so the result can be passed to RestoreDC as it is, and 0 is left
        // for failure.
        return static_cast<int>(dc.saved.size());
    });
}

// Restores a saved state (a negative level counts back from the last); the
// selected bitmap stays, as its selection is tracked on the bitmap.
WINGDIAPI BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC)
{
    return WithDc(hdc, FALSE, [&](State &, Dc &dc) {
        const int depth = static_cast<int>(dc.saved.size());
        // With three saved states, -1 means level 3 and -3 level 1; -4 gives 0 and is refused, as
        // is a plain 0.
        const int level = nSavedDC < 0 ? depth + 1 + nSavedDC : nSavedDC;
        if (level < 1 || level > depth)
            return FALSE;
        Dc state = std::move(dc.saved[static_cast<size_t>(level - 1)]);
        // The restored level and those above it are dropped: restoring level 2 of 3 leaves one.
        dc.saved.resize(static_cast<size_t>(level - 1));
        // The shortened stack has to move into the restored state first, because the assignment
        // below replaces the whole Dc, its stack included.
        state.saved = std::move(dc.saved);
        state.bitmap = dc.bitmap;
        dc = std::move(state);
        return TRUE;
    });
}

WINGDIAPI int WINAPI GetClipBox(HDC hdc, LPRECT lprect)
{
    return WithDc(hdc, int{ERROR}, [&](State &g, Dc &dc) {
        if (!lprect)
            return int{ERROR};
        Surface *t = TargetOf(g, dc);
        // The box is found in surface units and then moved back by the full origin: a clip
        // starting at column 30 with the origin at 10 is reported as 20.
        RECT box = dc.hasClip ? dc.clip.Box() : RECT{0, 0, t ? t->width : 0, t ? t->height : 0};
        *lprect = {box.left - dc.origin.x, box.top - dc.origin.y, box.right - dc.origin.x,
                   box.bottom - dc.origin.y};
        return ClipComplexity(dc, t);
    });
}

WINGDIAPI int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    return WithDc(hdc, int{ERROR}, [&](State &g, Dc &dc) {
        // The caller's rectangle is in logical units; adding the origin gives surface units, in
        // which the clip is kept.
        const RECT r{left + dc.origin.x, top + dc.origin.y, right + dc.origin.x, bottom + dc.origin.y};
        // CurrentClip reads hasClip, so the flag is set only afterwards. Set earlier, a DC without
        // a clip would start from its unused region and not from the whole surface.
        dc.clip = IntersectRegionRect(CurrentClip(g, dc), r);
        dc.hasClip = true;
        return dc.clip.Complexity();
    });
}

WINGDIAPI int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    return WithDc(hdc, int{ERROR}, [&](State &g, Dc &dc) {
        const RECT r{left + dc.origin.x, top + dc.origin.y, right + dc.origin.x, bottom + dc.origin.y};
        // Cutting a hole out of the middle leaves several rectangles, so the result can be a
        // complex region even when the clip was a plain one.
        dc.clip = CombineRegions(CurrentClip(g, dc), RectRegion(r), RGN_DIFF);
        dc.hasClip = true;
        return dc.clip.Complexity();
    });
}

} // extern "C"

namespace simdesktop
{

// Counts the entries of the whole table, display and window DCs as well as memory DCs.
uint32_t DcCount()
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return static_cast<uint32_t>(g.dcs.size());
}

// Returns a copy made under the lock, so later selections do not change what the caller holds.
std::vector<PaletteSelection> PaletteSelections()
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.paletteSelections;
}

// Drops all DCs and objects at once, so each handle given out before is stale afterwards. The
// screen's size and depth are kept.
void ResetGdi()
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    g.dcs.clear();
    g.objects.clear();
    g.paletteSelections.clear();
    ResetExtEscapes();
    // The bitmap and stock objects went with the table above, so the shortcuts to them must be
    // cleared too or they would point at nothing.
    g.stockBitmap = nullptr;
    g.screen.reset();
    // An empty palette makes the next Screen call fill it again and reset the taken flags with it.
    g.systemPalette.clear();
    g.windowPixelFormats.clear();
    g.systemBrushes.clear();
    for (HGDIOBJ &h : g.stock)
        h = nullptr;
    // Handles keep rising, so a handle from before the reset stays stale.
}

void SetScreenSize(int width, int height, int bitsPerPixel)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    g_screenWidth = width;
    g_screenHeight = height;
    // A depth other than 8, 16 or 24 becomes 32, so 15 or 4 also gives a 32-bit screen.
    g_screenBpp = bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 ? bitsPerPixel : 32;
    // The old pixels are lost. The surface is made again in the new size when next needed, and
    // display DCs draw on it since TargetOf asks Screen each time.
    g.screen.reset();
    ResetSystemPalette(g);
}

RECT VirtualScreen()
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Screen(g);
    return g_virtual;
}

int ScreenBitsPerPixel()
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return g_screenBpp;
}

// Changes 0x00RRGGBB pixels in place to the colours the screen can show. At 24 bits and more they
// are left untouched, the top byte included.
void ToScreenColours(uint32_t *pixels, size_t count)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    if (g_screenBpp >= 24)
        return;
    Surface *screen = Screen(g);
    if (!screen)
        return;
    // The top byte makes this start value differ from any masked pixel, so the first one is always
    // worked out. After that a run of equal pixels reuses the last answer and skips the colour
    // lookup.
    uint32_t lastIn = 0xFFFFFFFF, lastOut = 0;
    for (size_t i = 0; i < count; i++) {
        const uint32_t rgb = pixels[i] & 0xFFFFFF;
        if (rgb != lastIn) {
            // A COLORREF has red in its low byte, so 0x112233 becomes 0x332211 here and is turned
            // back below.
            const COLORREF c = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
            // Converting to the screen's own pixel value and back yields the colour that would
            // really appear.
            const COLORREF shown = ColourOf(*screen, DeviceValue(*screen, c));
            lastIn = rgb;
            lastOut = (uint32_t(GetRValue(shown)) << 16) | (uint32_t(GetGValue(shown)) << 8) | GetBValue(shown);
        }
        pixels[i] = lastOut;
    }
}

// Each call adds a new DC to the table. It is not tied to one display: it reaches the whole
// virtual screen, and its size is answered as the primary's.
HDC ScreenDc()
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto dc = std::make_unique<Dc>();
    dc->kind = DcKind::Display;
    InitialiseDc(g, *dc);
    const uintptr_t h = NewHandle(g);
    g.dcs.emplace(h, std::move(dc));
    return reinterpret_cast<HDC>(h);
}

namespace
{

// A surface's pixels as 0x00RRGGBB words, top row first: rows copied
// whole from a 32-bit surface, else pixel by pixel through its colours.
void CopyPixels(const Surface &s, std::vector<uint32_t> *pixels)
{
    // The width is widened before multiplying, so the product is not formed in int.
    pixels->resize(static_cast<size_t>(s.width) * s.height);
    for (int y = 0; y < s.height; y++) {
        uint32_t *out = pixels->data() + static_cast<size_t>(y) * s.width;
        if (s.bpp == 32) {
            // Copied one row at a time, since Row finds where each row lies in the surface while
            // the output is packed from the top down.
            std::memcpy(out, s.Row(y), static_cast<size_t>(s.width) * 4);
            for (int x = 0; x < s.width; x++)
                out[x] &= 0xFFFFFF;
        } else {
            for (int x = 0; x < s.width; x++) {
                const COLORREF c = ColourOf(s, ReadValue(s, x, y));
                out[x] = (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
            }
        }
    }
}

} // namespace

// Makes the screen if nothing has used it yet. On failure the outputs are left as they were; on
// success all three pointers must be valid.
bool ScreenPixels(std::vector<uint32_t> *pixels, int *width, int *height)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Surface *s = Screen(g);
    if (!s)
        return false;
    *width = s->width;
    *height = s->height;
    CopyPixels(*s, pixels);
    return true;
}

// Answers false for a handle that is not a live bitmap and then leaves the outputs alone.
bool SurfacePixels(HBITMAP__ *bitmap, std::vector<uint32_t> *pixels, int *width, int *height)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *b = FindObject(g, bitmap, Kind::Bitmap);
    if (!b)
        return false;
    *width = b->surface.width;
    *height = b->surface.height;
    CopyPixels(b->surface, pixels);
    return true;
}

// Gives the stored pixel value, not a colour: on an 8-bit screen this is a palette index. The
// position counts from the surface's corner, so with a display 1280 wide to the left the primary
// starts at x = 1280. A point outside gives 0, which is also a possible pixel value.
uint32_t ScreenPixel(int x, int y)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Surface *s = Screen(g);
    if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height)
        return 0;
    return ReadValue(*s, x, y);
}

} // namespace simdesktop

namespace simdesktop
{

// 'origin' is where the DC's 0, 0 lies on the surface, and 'visible' lists the parts that show, in
// surface units as well.
HDC WindowDc(HWND__ *window, HBITMAP surface, POINT origin, const std::vector<RECT> &visible)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto dc = std::make_unique<Dc>();
    dc->kind = DcKind::Window;
    dc->window = window;
    dc->bitmap = surface;
    InitialiseDc(g, *dc);
    // Set after InitialiseDc. The base stays fixed while SetViewportOrgEx moves the origin, which
    // is how a later origin is still counted from the client area.
    dc->base = dc->origin = origin;
    dc->hasBase = dc->hasClip = true;
    Region shown;
    // Joining the rectangles as a region lets them overlap. With none visible the region is empty,
    // and as hasClip is set the DC then draws nothing.
    for (const RECT &r : visible)
        shown = CombineRegions(shown, RectRegion(r), RGN_OR);
    dc->baseClip = dc->clip = shown;
    const uintptr_t h = NewHandle(g);
    g.dcs.emplace(h, std::move(dc));
    return reinterpret_cast<HDC>(h);
}

} // namespace simdesktop
