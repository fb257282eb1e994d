// The GDI's objects: bitmaps (DIB sections, device, compatible and
// monochrome bitmaps), brushes, pens, palettes and the stock objects, with
// SelectObject, DeleteObject and GetObjectA over one handle table.
#include <cstring>
#include "gdi_state.h"
#include "sim/desktop_sim.h"

namespace qxgdi
{

namespace
{

// With both sides limited, the size computations in NewBitmap fit 64 bits and the sides fit the
// header's LONGs.
constexpr int64_t kMaxBitmapSide = 16384;
// 256 MiB. The largest square passes at 8 bits per pixel, where it takes exactly this much, and
// fails at 16 and above.
constexpr uint64_t kMaxBitmapBytes = 256ull << 20;

bool SupportedBitCount(uint32_t bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Serves brushes and pens alike; CreatePen replaces the width, and CreatePatternBrush adds the
// pattern.
std::shared_ptr<Object> SolidObject(Kind kind, COLORREF colour, UINT style)
{
    auto o = std::make_shared<Object>();
    o->kind = kind;
    o->colour = colour;
    o->style = style;
    o->width = 1;
    return o;
}

std::shared_ptr<Object> FontObject(LONG height, const char *face)
{
    auto o = std::make_shared<Object>();
    o->kind = Kind::Font;
    o->font.lfHeight = height;
    o->font.lfWeight = 400;
    // Copies at most LF_FACESIZE - 1 characters into a zeroed array, so the name stays terminated.
    std::strncpy(o->font.lfFaceName, face, LF_FACESIZE - 1);
    return o;
}

} // namespace

// Made on first use and never freed, so it outlives the static destructors at exit. The caller
// takes the lock; the helpers below that receive the state do not, and the lock is not recursive.
State &Gdi()
{
    static State *state = new State;
    return *state;
}

// Counts upwards in steps of 4 and takes nothing back: 0x00400000, 0x00400004 and so on. A deleted
// object's number therefore can't come to name a newer one.
uintptr_t NewHandle(State &g)
{
    const uintptr_t h = g.nextHandle;
    g.nextHandle += 4;
    return h;
}

// The pointer is good only under the lock, as the table owns the DC. A miss sets the last error,
// so callers can simply return.
Dc *FindDc(State &g, HDC hdc)
{
    auto it = g.dcs.find(reinterpret_cast<uintptr_t>(hdc));
    if (it == g.dcs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

// Accepts every kind, and stock and system objects too. The table keeps ownership, so the pointer
// must not be kept beyond the lock.
Object *FindAnyObject(State &g, const void *h)
{
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == g.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

// A live handle of another kind fails with the same error as an unknown one.
Object *FindObject(State &g, const void *h, Kind kind)
{
    Object *o = FindAnyObject(g, h);
    if (o && o->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

// Takes over the object and gives it its only handle. Set the object up fully before, since other
// threads can find it once the lock is released.
HGDIOBJ AddObject(State &g, std::shared_ptr<Object> object)
{
    const uintptr_t h = NewHandle(g);
    g.objects.emplace(h, std::move(object));
    return reinterpret_cast<HGDIOBJ>(h);
}

// Touches no shared state, so it needs no lock: the bitmap is private to the caller until
// AddObject. 64-bit sides let callers pass a negated LONG without overflow.
std::shared_ptr<Object> NewBitmap(int64_t width, int64_t height, uint16_t bpp, bool topDown, bool dib,
                                  const RGBQUAD *colours, uint32_t colourCount, const DWORD *masks)
{
    // Comes before any arithmetic, so the sizes below are computed from small positive sides only.
    if (!SupportedBitCount(bpp) || width <= 0 || height <= 0 || width > kMaxBitmapSide ||
        height > kMaxBitmapSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // DIB rows are padded to 4 bytes, device bitmap rows to 2.
    const uint64_t align = dib ? 32 : 16;
    // Rounds the row's bits up to whole units, then turns units into bytes. Three pixels of 24
    // bits are 72 bits: 3 units of 32 make 12 bytes in a DIB, 5 units of 16 make 10 in a device
    // bitmap.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + align - 1) / align) * (align / 8);
    const uint64_t bytes = stride * static_cast<uint64_t>(height);
    if (bytes > kMaxBitmapBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto b = std::make_shared<Object>();
    b->kind = Kind::Bitmap;
    b->dib = dib;
    // Zero-filled, and null instead of an exception when memory runs out, so that it can be
    // reported as a GDI error.
    b->bits.reset(new (std::nothrow) uint8_t[bytes]());
    if (!b->bits) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The sign of the height carries the row order, as in any DIB header. The image size is the
    // padded one, which CreateBitmap uses as its copy length.
    b->header = {sizeof(BITMAPINFOHEADER),
                 static_cast<LONG>(width),
                 static_cast<LONG>(topDown ? -height : height),
                 1,
                 bpp,
                 BI_RGB,
                 static_cast<DWORD>(bytes),
                 0,
                 0,
                 0,
                 0};
    // The table is copied, so the caller's may go away. Above 8 bits per pixel it is ignored.
    if (bpp <= 8 && colours) {
        b->colours.assign(colours, colours + colourCount);
        b->header.biClrUsed = colourCount;
    }
    // The surface owns nothing: it points into the object's bits and colour table. Resizing the
    // table later would leave its pointer stale.
    Surface &s = b->surface;
    s.width = static_cast<int32_t>(width);
    s.height = static_cast<int32_t>(height);
    s.bpp = bpp;
    s.stride = static_cast<uint32_t>(stride);
    s.topDown = topDown;
    s.bits = b->bits.get();
    s.colours = b->colours.empty() ? nullptr : b->colours.data();
    s.colourCount = static_cast<uint32_t>(b->colours.size());
    // One bit per pixel alone is not enough: a 1-bit DIB section brings a colour table and
    // converts through that instead of the DC's colours.
    s.monochrome = bpp == 1 && b->colours.empty();
    if (bpp == 16 || bpp == 32) {
        static const DWORD k555[3] = {0x7C00, 0x03E0, 0x001F};
        static const DWORD k888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
        // Without masks, 16 bits means five per channel and 32 bits means eight. Masks are copied,
        // and the header then reports BI_BITFIELDS.
        std::memcpy(s.masks, masks ? masks : (bpp == 16 ? k555 : k888), sizeof s.masks);
        if (masks)
            b->header.biCompression = BI_BITFIELDS;
    } else if (bpp == 24) {
        s.masks[0] = 0xFF0000, s.masks[1] = 0x00FF00, s.masks[2] = 0x0000FF;
    }
    return b;
}

// The 1x1 monochrome bitmap, made on first use with the lock held. It has its own field, outside
// the table GetStockObject reads.
HBITMAP StockBitmap(State &g)
{
    if (!g.stockBitmap) {
        auto b = NewBitmap(1, 1, 1, true, false, nullptr, 0, nullptr);
        b->stock = true;
        g.stockBitmap = reinterpret_cast<HBITMAP>(AddObject(g, std::move(b)));
    }
    return g.stockBitmap;
}

void MakeStockObjects(State &g)
{
    // The white brush marks the table as filled. The lock is held throughout, so no other thread
    // sees it half done.
    if (g.stock[WHITE_BRUSH])
        return;
    auto add = [&](int index, std::shared_ptr<Object> o) {
        // The stock flag makes DeleteObject succeed without effect and keeps the object out of
        // GdiObjectCount.
        o->stock = true;
        g.stock[index] = AddObject(g, std::move(o));
    };
    add(WHITE_BRUSH, SolidObject(Kind::Brush, 0xFFFFFF, BS_SOLID));
    add(LTGRAY_BRUSH, SolidObject(Kind::Brush, 0xC0C0C0, BS_SOLID));
    add(GRAY_BRUSH, SolidObject(Kind::Brush, 0x808080, BS_SOLID));
    add(DKGRAY_BRUSH, SolidObject(Kind::Brush, 0x404040, BS_SOLID));
    add(BLACK_BRUSH, SolidObject(Kind::Brush, 0x000000, BS_SOLID));
    add(NULL_BRUSH, SolidObject(Kind::Brush, 0, BS_NULL));
    add(WHITE_PEN, SolidObject(Kind::Pen, 0xFFFFFF, PS_SOLID));
    add(BLACK_PEN, SolidObject(Kind::Pen, 0x000000, PS_SOLID));
    add(NULL_PEN, SolidObject(Kind::Pen, 0, PS_NULL));
    add(OEM_FIXED_FONT, FontObject(12, "Terminal"));
    add(ANSI_FIXED_FONT, FontObject(12, "Courier"));
    add(ANSI_VAR_FONT, FontObject(12, "MS Sans Serif"));
    add(SYSTEM_FONT, FontObject(16, "System"));
    add(DEVICE_DEFAULT_FONT, FontObject(16, "System"));
    add(SYSTEM_FIXED_FONT, FontObject(16, "Fixedsys"));
    // Negative, so this is an em of 11 pixels; the positive heights above are whole cells.
    add(DEFAULT_GUI_FONT, FontObject(-11, "MS Shell Dlg"));
    add(DC_BRUSH, SolidObject(Kind::Brush, 0xFFFFFF, BS_SOLID));
    add(DC_PEN, SolidObject(Kind::Pen, 0x000000, PS_SOLID));
    // The default palette: the twenty static colours.
    static const BYTE kStatic[20][3] = {
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    auto palette = std::make_shared<Object>();
    palette->kind = Kind::Palette;
    for (const auto &c : kStatic)
        palette->entries.push_back({c[0], c[1], c[2], 0});
    add(DEFAULT_PALETTE, std::move(palette));
}

} // namespace qxgdi

using namespace qxgdi;

extern "C" {

// Any first call builds the whole table, and later calls return the same handles. An index outside
// it, or a slot left empty, gives null without setting an error.
WINGDIAPI HGDIOBJ WINAPI GetStockObject(int i)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    MakeStockObjects(g);
    if (i < 0 || i >= static_cast<int>(sizeof g.stock / sizeof g.stock[0]))
        return nullptr;
    return g.stock[i];
}

WINGDIAPI HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO *pbmi, UINT usage, void **ppvBits,
                                          HANDLE hSection, DWORD)
{
    // Cleared first, so that every failure below leaves the caller with null instead of an old
    // pointer.
    if (ppvBits)
        *ppvBits = nullptr;
    // Declared out here because 'pbmi' may point into it until NewBitmap has copied the colours.
    std::vector<uint8_t> resolved;
    if (usage == DIB_PAL_COLORS) {
        State &g = Gdi();
        // Released at the end of this block; the lock is taken again further down and would
        // otherwise block on itself.
        std::lock_guard<std::mutex> guard(g.lock);
        pbmi = ResolveDibColours(g, hdc, pbmi, usage, &resolved);
        // The table now holds real colours. If they could not be resolved, 'pbmi' is null and the
        // next check reports it.
        usage = DIB_RGB_COLORS;
    }
    if (!pbmi || pbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || hSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER &h = pbmi->bmiHeader;
    const WORD bpp = h.biBitCount;
    // Masks make sense only for 16 and 32 bits per pixel; the compressed formats are refused.
    const bool compressionOk =
        h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32));
    if (!compressionOk || h.biPlanes != 1 || h.biHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The colour table (at most 2^bpp entries) or the masks follow the header.
    const auto *table = reinterpret_cast<const uint8_t *>(pbmi) + h.biSize;
    // At 8 bits a biClrUsed of 16 gives 16 entries, while 0 or 300 gives all 256. Deeper formats
    // keep 0.
    uint32_t entries = 0;
    if (bpp <= 8) {
        entries = 1u << bpp;
        if (h.biClrUsed && h.biClrUsed < entries)
            entries = h.biClrUsed;
    }
    // Widened before the negation, as the smallest LONG has no positive counterpart; NewBitmap
    // then refuses it as too tall.
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    // A negative height means the top row comes first. 'table' is read either as colours or as
    // masks, depending on the format.
    auto b = NewBitmap(h.biWidth, height, bpp, h.biHeight < 0, true, reinterpret_cast<const RGBQUAD *>(table),
                       entries, h.biCompression == BI_BITFIELDS ? reinterpret_cast<const DWORD *>(table) : nullptr);
    if (!b)
        return nullptr;
    // The pixels belong to the bitmap object, so the pointer ends with DeleteObject and the caller
    // must not free it.
    if (ppvBits)
        *ppvBits = b->bits.get();
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return reinterpret_cast<HBITMAP>(AddObject(g, std::move(b)));
}

WINGDIAPI HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void *lpBits)
{
    if (nPlanes != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A colour device bitmap keeps the screen's 32-bit layout.
    const uint16_t bpp = nBitCount == 1 ? 1 : (SupportedBitCount(nBitCount) ? static_cast<uint16_t>(nBitCount) : 0);
    // An unsupported bit count arrives as 0 and is refused inside with an invalid parameter error.
    // It was checked before narrowing: 65552 would otherwise turn into 16.
    auto b = NewBitmap(nWidth, nHeight, bpp, true, false, nullptr, 0, nullptr);
    if (!b)
        return nullptr;
    // The caller's rows must be padded to 2 bytes: 3 pixels of 24 bits in 2 rows need 20 bytes.
    if (lpBits)
        std::memcpy(b->bits.get(), lpBits, b->header.biSizeImage);
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return reinterpret_cast<HBITMAP>(AddObject(g, std::move(b)));
}

WINGDIAPI HBRUSH WINAPI CreateSolidBrush(COLORREF color)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    // Drops the high byte, which in a COLORREF can carry a palette flag: 0x020000FF becomes plain
    // red.
    return reinterpret_cast<HBRUSH>(AddObject(g, SolidObject(Kind::Brush, color & 0xFFFFFF, BS_SOLID)));
}

WINGDIAPI HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *b = FindObject(g, hbm, Kind::Bitmap);
    if (!b)
        return nullptr;
    // The brush keeps its own copy: the bitmap may be deleted after.
    const Surface &s = b->surface;
    // Always top row first with 2-byte padding, whatever the layout of the source.
    auto copy = NewBitmap(s.width, s.height, s.bpp, true, false, s.colours, s.colourCount,
                          s.bpp == 16 || s.bpp == 32 ? s.masks : nullptr);
    if (!copy)
        return nullptr;
    copy->surface.monochrome = s.monochrome;
    // Goes by pixel value because stride and row order may differ from the source, so the bytes
    // can't be copied as one block.
    for (int32_t y = 0; y < s.height; y++)
        for (int32_t x = 0; x < s.width; x++)
            WriteValue(copy->surface, x, y, ReadValue(s, x, y));
    auto brush = SolidObject(Kind::Brush, 0, BS_PATTERN);
    brush->pattern = std::move(copy);
    return reinterpret_cast<HBRUSH>(AddObject(g, std::move(brush)));
}

// Solid, null and pattern brushes only; hatched and DIB pattern styles fail with an invalid
// parameter error.
WINGDIAPI HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH *plbrush)
{
    if (!plbrush || (plbrush->lbStyle != BS_SOLID && plbrush->lbStyle != BS_NULL &&
                     plbrush->lbStyle != BS_PATTERN)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // For this style lbHatch holds a bitmap handle. The call must come before the lock is taken,
    // as CreatePatternBrush takes it itself.
    if (plbrush->lbStyle == BS_PATTERN)
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(plbrush->lbHatch));
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return reinterpret_cast<HBRUSH>(AddObject(g, SolidObject(Kind::Brush, plbrush->lbColor & 0xFFFFFF,
                                                             plbrush->lbStyle)));
}

WINGDIAPI HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color)
{
    if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto pen = SolidObject(Kind::Pen, color & 0xFFFFFF, static_cast<UINT>(iStyle));
    // A width of 0 or less becomes one pixel.
    pen->width = cWidth < 1 ? 1 : cWidth;
    return reinterpret_cast<HPEN>(AddObject(g, std::move(pen)));
}

WINGDIAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE *plpal)
{
    if (!plpal || plpal->palVersion != 0x300 || plpal->palNumEntries == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto palette = std::make_shared<Object>();
    palette->kind = Kind::Palette;
    // Copies palNumEntries entries, so the caller's structure must really hold that many; it may
    // be freed afterwards.
    palette->entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    return reinterpret_cast<HPALETTE>(AddObject(g, std::move(palette)));
}

WINGDIAPI UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *p = FindObject(g, hpal, Kind::Palette);
    if (!p)
        return 0;
    const UINT count = static_cast<UINT>(p->entries.size());
    // Without a buffer the answer is the size of the palette, whatever range was asked.
    if (!pPalEntries)
        return count;
    if (iStart >= count)
        return 0;
    // Compares with what is left instead of adding, since iStart + cEntries could wrap. From a
    // palette of 20, start 15 with a count of 0xFFFFFFFF gives 5.
    const UINT n = cEntries < count - iStart ? cEntries : count - iStart;
    std::memcpy(pPalEntries, p->entries.data() + iStart, n * sizeof(PALETTEENTRY));
    return n;
}

WINGDIAPI UINT WINAPI GetNearestPaletteIndex(HPALETTE h, COLORREF color)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *p = FindObject(g, h, Kind::Palette);
    if (!p)
        return CLR_INVALID;
    UINT best = 0;
    // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is taken at
    // once.
    int bestDistance = 1 << 30;
    for (UINT i = 0; i < p->entries.size(); i++) {
        const PALETTEENTRY &e = p->entries[i];
        const int dr = e.peRed - GetRValue(color), dg = e.peGreen - GetGValue(color),
                  db = e.peBlue - GetBValue(color);
        const int distance = dr * dr + dg * dg + db * db;
        // Strictly less, so the lowest index wins a tie. In the default palette (200, 200, 200) is
        // 192 away from entry 7 and 528 from entry 8, and gives 7.
        if (distance < bestDistance)
            best = i, bestDistance = distance;
    }
    return best;
}

// Returns the object that was selected before, for the caller to put back later; a region returns
// its complexity instead.
WINGDIAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    // Looks up the object only when the DC exists. Either miss has already set the error.
    Object *o = dc ? FindAnyObject(g, h) : nullptr;
    if (!o)
        return nullptr;
    // Puts the new handle in the DC's slot and gives back the old one, for each of the handle
    // types.
    auto swap = [&](auto &slot) {
        HGDIOBJ old = reinterpret_cast<HGDIOBJ>(slot);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(h);
        return old;
    };
    switch (o->kind) {
    case Kind::Bitmap: {
        // Only a memory DC holds a bitmap, and a bitmap lives in one DC at a
        // time (the stock one in any number).
        if (dc->kind != DcKind::Memory)
            return nullptr;
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(h);
        // Must precede the next test: a bitmap already in this DC has selectedInto set and would
        // be refused.
        if (dc->bitmap == bitmap)
            return h;
        if (o->selectedInto && !o->stock)
            return nullptr;
        // Releases the outgoing bitmap, which may now be deleted or selected elsewhere.
        if (Object *prev = FindObject(g, dc->bitmap, Kind::Bitmap))
            prev->selectedInto = nullptr;
        // System bitmaps have the stock flag too, so they also go unmarked and fit several DCs at
        // once.
        if (!o->stock)
            o->selectedInto = hdc;
        return swap(dc->bitmap);
    }
    // Brushes, pens and fonts may be in many DCs at a time and carry no mark; DeleteObject
    // searches the DCs for them.
    case Kind::Brush:
        return swap(dc->brush);
    case Kind::Pen:
        return swap(dc->pen);
    case Kind::Font:
        return swap(dc->font);
    case Kind::Region: {
        // Selecting a region sets the clip region to a copy of it.
        dc->hasClip = true;
        // The DC keeps no link to the handle, so the region can be changed or deleted right after
        // without affecting the clip.
        dc->clip = o->region; // in device units, as SelectClipRgn takes it
        // A small code such as SIMPLEREGION cast to a handle; it must not be selected back.
        return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(dc->clip.Complexity()));
    }
    case Kind::Palette:
        break; // palettes are selected with SelectPalette only
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

WINGDIAPI BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *o = FindAnyObject(g, ho);
    if (!o)
        return FALSE;
    // Also covers the window manager's objects, which have this flag as well.
    if (o->stock)
        return TRUE; // stock objects are never deleted
    if (o->selectedInto)
        return FALSE; // a bitmap still selected into a DC
    // Other objects selected into a DC stay usable until deselected.
    for (auto &[handle, dc] : g.dcs)
        if (dc->brush == ho || dc->pen == ho || dc->font == ho || dc->palette == ho)
            return FALSE;
    // Drops the table's reference. For a DIB section that frees the pixels, and the pointer
    // CreateDIBSection gave out dies with them.
    g.objects.erase(reinterpret_cast<uintptr_t>(ho));
    return TRUE;
}

WINGDIAPI int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *o = FindAnyObject(g, h);
    if (!o)
        return 0;
    // Without a buffer, returns the size needed; otherwise copies as much as fits and returns the
    // bytes copied. A count of 0 or less copies nothing.
    auto give = [&](const void *record, int size) {
        if (!pv)
            return size;
        const int n = c < size ? c : size;
        if (n <= 0)
            return 0;
        std::memcpy(pv, record, static_cast<size_t>(n));
        return n;
    };
    switch (o->kind) {
    case Kind::Bitmap: {
        const Surface &s = o->surface;
        DIBSECTION ds{};
        // The BITMAP is the first member of DIBSECTION, so a short answer is simply the start of
        // this record. Only a DIB section reveals its pixel pointer.
        ds.dsBm = {0, s.width, s.height, static_cast<LONG>(s.stride), 1, s.bpp, o->dib ? s.bits : nullptr};
        ds.dsBmih = o->header;
        std::memcpy(ds.dsBitfields, s.masks, sizeof ds.dsBitfields);
        // The full record goes to a DIB section whose caller has room for it or only asks for the
        // size; a smaller buffer or a device bitmap gets the BITMAP part.
        const int size = o->dib && (c >= static_cast<int>(sizeof(DIBSECTION)) || !pv)
                             ? static_cast<int>(sizeof(DIBSECTION))
                             : static_cast<int>(sizeof(BITMAP));
        // Bitmaps are not cut short as the other kinds are: less room than a BITMAP gives 0.
        if (pv && c < static_cast<int>(sizeof(BITMAP)))
            return 0;
        return give(&ds, size);
    }
    case Kind::Brush: {
        // A pattern brush reports its style but no bitmap handle, as its copy has none.
        LOGBRUSH lb{o->style, o->colour, 0};
        return give(&lb, sizeof lb);
    }
    case Kind::Pen: {
        // The pen's width travels in the x of a POINT; y is unused.
        LOGPEN lp{o->style, {o->width, 0}, o->colour};
        return give(&lp, sizeof lp);
    }
    case Kind::Font:
        return give(&o->font, sizeof o->font);
    // A palette answers with its number of entries as a WORD, 2 bytes; the colours come from
    // GetPaletteEntries.
    case Kind::Palette: {
        const WORD count = static_cast<WORD>(o->entries.size());
        return give(&count, sizeof count);
    }
    case Kind::Region:
        break;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

WINGDIAPI DWORD WINAPI GetObjectType(HGDIOBJ h)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    // Searches the DC table directly instead of through FindDc, which would set an error for each
    // handle that is not a DC.
    auto dc = g.dcs.find(reinterpret_cast<uintptr_t>(h));
    if (dc != g.dcs.end())
        return dc->second->kind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    Object *o = FindAnyObject(g, h);
    if (!o)
        return 0;
    switch (o->kind) {
    case Kind::Bitmap:
        return OBJ_BITMAP;
    case Kind::Brush:
        return OBJ_BRUSH;
    case Kind::Pen:
        return OBJ_PEN;
    case Kind::Palette:
        return OBJ_PAL;
    case Kind::Region:
        return OBJ_REGION;
    case Kind::Font:
        return OBJ_FONT;
    }
    return 0;
}

} // extern "C"

namespace simdesktop
{

// Objects the window manager keeps for itself: stock-like to callers (never
// counted, never deleted by DeleteObject), freed only by their owner.
HBITMAP SystemSurface(int width, int height)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto b = NewBitmap(width, height, 32, true, true, nullptr, 0, nullptr);
    if (!b)
        return nullptr;
    // The stock flag turns DeleteObject into a no-op and allows selection into several DCs; the
    // system flag is what lets FreeSystemObject remove it.
    b->stock = true;
    b->system = true;
    return reinterpret_cast<HBITMAP>(AddObject(g, std::move(b)));
}

// Keeps one brush per colour, ignoring the high byte, so repeated calls return the same handle.
HBRUSH SystemBrush(uint32_t colour)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto it = g.systemBrushes.find(colour & 0xFFFFFF);
    // The cached handle may be gone, since FreeSystemObject does not touch this map. A dead one is
    // noticed here and replaced below.
    if (it != g.systemBrushes.end() && FindObject(g, it->second, Kind::Brush))
        return it->second;
    auto o = std::make_shared<Object>();
    o->kind = Kind::Brush;
    o->style = BS_SOLID;
    o->colour = colour & 0xFFFFFF;
    o->stock = true;
    o->system = true;
    auto brush = reinterpret_cast<HBRUSH>(AddObject(g, std::move(o)));
    g.systemBrushes[colour & 0xFFFFFF] = brush;
    return brush;
}

// Unknown handles, ordinary objects and real stock objects are left alone without an error, and so
// is a bitmap still marked as selected.
void FreeSystemObject(void *object)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(object));
    if (it != g.objects.end() && it->second->system && !it->second->selectedInto)
        g.objects.erase(it);
}

// Turns an existing object into a system one: from then on DeleteObject leaves it alone,
// GdiObjectCount skips it and FreeSystemObject can remove it. An unknown handle is ignored.
void AdoptSystemObject(void *object)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(object));
    if (it != g.objects.end()) {
        it->second->stock = true;
        it->second->system = true;
    }
}

// Counts what callers created and have not deleted. DCs are in a table of their own and are not
// included.
uint32_t GdiObjectCount()
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    uint32_t n = 0;
    for (const auto &[handle, o] : g.objects)
        n += o->stock ? 0 : 1;
    return n;
}

} // namespace simdesktop
