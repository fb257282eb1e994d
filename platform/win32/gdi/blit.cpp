// Blits and the pixel functions over DCs and DIBs: BitBlt, StretchBlt
// (COLORONCOLOR samples the source pixel under each destination pixel's
// centre; HALFTONE averages the covered source box; BLACKONWHITE and
// WHITEONBLACK AND or OR the pixels a shrink drops), PatBlt, the DIB
// transfers, pixels and the simple shapes. Every blit is clipped to both
// surfaces and to the destination DC's clip region.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "gdi_state.h"

using namespace qxgdi;

namespace
{

bool UsesSource(DWORD rop)
{
    const uint8_t index = static_cast<uint8_t>(rop >> 16);
    return ((index >> 2) ^ index) & 0x33;
}

Object *BrushOf(State &g, Dc &dc)
{
    return FindObject(g, dc.brush, Kind::Brush);
}

BlitColours ColoursFor(const Dc &dst, const Dc *src)
{
    BlitColours c;
    c.destText = dst.textColour;
    c.destBk = dst.bkColour;
    c.srcBk = src ? src->bkColour : 0xFFFFFF;
    return c;
}

// Blits a same-sized rectangle: 'd' and 's' are the device positions of its
// top-left corner on each surface.
void CopyThroughClip(State &g, Dc &dc, const Surface &target, POINT d, int32_t w, int32_t h, const Surface *src,
                     POINT s, DWORD rop, const BlitColours &colours)
{
    if (w <= 0 || h <= 0)
        return;
    if (src) {
        // The part of the source inside its surface, moved onto the destination.
        const int32_t left = std::max<int32_t>(0, -s.x), top = std::max<int32_t>(0, -s.y);
        const int32_t right = std::min<int32_t>(w, src->width - s.x), bottom = std::min<int32_t>(h, src->height - s.y);
        if (left >= right || top >= bottom)
            return;
        d.x += left, d.y += top, s.x += left, s.y += top;
        w = right - left, h = bottom - top;
    }
    Object *brush = BrushOf(g, dc);
    for (const RECT &r : ClipRects(dc, target, {d.x, d.y, d.x + w, d.y + h}))
        BlitRect(target, r, src, {s.x + (r.left - d.x), s.y + (r.top - d.y)}, rop, brush, dc.brushOrigin, colours);
}

// A surface in the destination's format that holds values already converted.
struct Scratch {
    std::unique_ptr<uint8_t[]> bits;
    Surface surface;
    Scratch(const Surface &like, int32_t w, int32_t h)
    {
        surface = like;
        surface.width = w;
        surface.height = h;
        surface.topDown = true;
        surface.stride = static_cast<uint32_t>(((static_cast<uint64_t>(w) * like.bpp + 31) / 32) * 4);
        bits.reset(new uint8_t[static_cast<size_t>(surface.stride) * h]());
        surface.bits = bits.get();
    }
};

// Stretches source rectangle (sx, sy, sw, sh) onto destination (dx, dy, dw,
// dh), all in device units; a negative extent mirrors along that axis.
void StretchThroughClip(State &g, Dc &dc, const Surface &target, RECT dest, const Surface &src, RECT source,
                        DWORD rop, const BlitColours &colours)
{
    int64_t dx = dest.left, dy = dest.top, dw = dest.right, dh = dest.bottom;
    int64_t sx = source.left, sy = source.top, sw = source.right, sh = source.bottom;
    bool flipX = false, flipY = false;
    if (dw < 0)
        dx += dw, dw = -dw, flipX = !flipX;
    if (dh < 0)
        dy += dh, dh = -dh, flipY = !flipY;
    if (sw < 0)
        sx += sw, sw = -sw, flipX = !flipX;
    if (sh < 0)
        sy += sh, sh = -sh, flipY = !flipY;
    if (!dw || !dh || !sw || !sh)
        return;
    const std::vector<RECT> clips =
        ClipRects(dc, target, {static_cast<LONG>(dx), static_cast<LONG>(dy), static_cast<LONG>(dx + dw),
                               static_cast<LONG>(dy + dh)});
    if (clips.empty())
        return;
    RECT box = clips.front();
    for (const RECT &r : clips)
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    Scratch scratch(target, box.right - box.left, box.bottom - box.top);
    std::vector<bool> present(static_cast<size_t>(scratch.surface.width) * scratch.surface.height, false);

    const bool shrinking = sw > dw || sh > dh;
    const int mode = dc.stretchMode;
    const bool average = mode == HALFTONE && target.bpp > 8;
    const bool combine = shrinking && (mode == BLACKONWHITE || mode == WHITEONBLACK || (mode == HALFTONE && !average));
    const SourceConverter convert(src, target, colours);
    auto converted = [&](int32_t x, int32_t y) { return convert(ReadValue(src, x, y)); };
    auto range = [](int64_t i, int64_t d, int64_t s, bool flip, int64_t *lo, int64_t *hi) {
        const int64_t k = flip ? d - 1 - i : i;
        *lo = k * s / d;
        *hi = std::max(*lo + 1, ((k + 1) * s + d - 1) / d);
    };
    for (int32_t y = box.top; y < box.bottom; y++) {
        const int64_t j = y - dy;
        const int64_t kv = flipY ? dh - 1 - j : j;
        const int64_t v = (2 * kv + 1) * sh / (2 * dh);
        for (int32_t x = box.left; x < box.right; x++) {
            const int64_t i = x - dx;
            const int64_t ku = flipX ? dw - 1 - i : i;
            const int64_t u = (2 * ku + 1) * sw / (2 * dw);
            const size_t at = static_cast<size_t>(y - box.top) * scratch.surface.width + (x - box.left);
            if (average || combine) {
                int64_t x0, x1, y0, y1;
                range(i, dw, sw, flipX, &x0, &x1);
                range(j, dh, sh, flipY, &y0, &y1);
                x0 = std::max<int64_t>(x0 + sx, 0), x1 = std::min<int64_t>(x1 + sx, src.width);
                y0 = std::max<int64_t>(y0 + sy, 0), y1 = std::min<int64_t>(y1 + sy, src.height);
                if (x0 >= x1 || y0 >= y1)
                    continue;
                uint64_t r = 0, gsum = 0, b = 0, n = 0;
                uint32_t acc = mode == WHITEONBLACK ? 0u : ~0u;
                for (int64_t yy = y0; yy < y1; yy++)
                    for (int64_t xx = x0; xx < x1; xx++) {
                        if (average) {
                            const COLORREF c = ColourOf(src, ReadValue(src, static_cast<int32_t>(xx), static_cast<int32_t>(yy)));
                            r += GetRValue(c), gsum += GetGValue(c), b += GetBValue(c), n++;
                        } else {
                            const uint32_t value = converted(static_cast<int32_t>(xx), static_cast<int32_t>(yy));
                            acc = mode == WHITEONBLACK ? acc | value : acc & value;
                        }
                    }
                const uint32_t value =
                    average ? DeviceValue(target, RGB((r + n / 2) / n, (gsum + n / 2) / n, (b + n / 2) / n)) : acc;
                WriteValue(scratch.surface, x - box.left, y - box.top, value);
                present[at] = true;
                continue;
            }
            const int64_t px = sx + u, py = sy + v;
            if (px < 0 || py < 0 || px >= src.width || py >= src.height)
                continue;
            WriteValue(scratch.surface, x - box.left, y - box.top,
                       converted(static_cast<int32_t>(px), static_cast<int32_t>(py)));
            present[at] = true;
        }
    }
    // Apply the raster operation from the scratch copy, pixel runs at a time,
    // skipping pixels whose source lay outside the source surface.
    Object *brush = BrushOf(g, dc);
    for (const RECT &r : clips)
        for (int32_t y = r.top; y < r.bottom; y++)
            for (int32_t x = r.left; x < r.right;) {
                const size_t row = static_cast<size_t>(y - box.top) * scratch.surface.width;
                if (!present[row + (x - box.left)]) {
                    x++;
                    continue;
                }
                int32_t end = x;
                while (end < r.right && present[row + (end - box.left)])
                    end++;
                BlitRect(target, {x, y, end, y + 1}, &scratch.surface, {x - box.left, y - box.top}, rop, brush,
                         dc.brushOrigin, colours);
                x = end;
            }
}

// Default colour tables a DIB receives when its bit count differs from the bitmap's.
std::vector<RGBQUAD> DefaultColours(uint16_t bpp)
{
    static const BYTE kVga[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                     {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                     {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                     {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::vector<RGBQUAD> out;
    if (bpp == 1) {
        out = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } else if (bpp == 4 || bpp == 8) {
        for (const auto &c : kVga)
            out.push_back({c[2], c[1], c[0], 0});
        if (bpp == 8) {
            for (int r = 0; r < 6; r++)
                for (int gg = 0; gg < 6; gg++)
                    for (int b = 0; b < 6; b++)
                        out.push_back({static_cast<BYTE>(b * 51), static_cast<BYTE>(gg * 51), static_cast<BYTE>(r * 51), 0});
            for (int i = 0; out.size() < 256; i++)
                out.push_back({static_cast<BYTE>(8 + i * 10), static_cast<BYTE>(8 + i * 10), static_cast<BYTE>(8 + i * 10), 0});
        }
    }
    return out;
}

// Moves scan lines between a bitmap and a caller's DIB: 'toDib' reads the
// bitmap. Scan line 0 is the DIB's first line in its own order (the bottom
// one of a bottom-up DIB). Answers the number of lines moved.
int TransferScans(Object &bitmap, UINT start, UINT lines, const BITMAPINFO *info, void *bits, bool toDib)
{
    Surface dib;
    if (!DibSurface(info, bits, &dib))
        return 0;
    const Surface &bm = bitmap.surface;
    if (dib.width != bm.width || start >= static_cast<UINT>(dib.height))
        return 0;
    const int32_t count = static_cast<int32_t>(std::min<uint64_t>(lines, static_cast<uint64_t>(dib.height) - start));
    const int32_t fullHeight = dib.height;
    dib.height = count;
    // Bitmap row of the DIB surface's row 0.
    const int32_t offset = dib.topDown ? static_cast<int32_t>(start) : fullHeight - count - static_cast<int32_t>(start);
    const int32_t first = std::max<int32_t>(0, -offset), last = std::min<int32_t>(count, bm.height - offset);
    if (first >= last)
        return 0;
    BlitColours colours; // white is a monochrome bitmap's 1, black its 0
    if (toDib)
        BlitRect(dib, {0, first, dib.width, last}, &bm, {0, first + offset}, SRCCOPY, nullptr, {}, colours);
    else
        BlitRect(bm, {0, first + offset, bm.width, last + offset}, &dib, {0, first}, SRCCOPY, nullptr, {}, colours);
    return last - first;
}

} // namespace

extern "C" {

WINGDIAPI BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return FALSE;
    Dc *srcDc = nullptr;
    Surface *src = nullptr;
    if (UsesSource(rop)) {
        srcDc = FindDc(g, hdcSrc);
        src = srcDc ? TargetOf(g, *srcDc) : nullptr;
        if (!src)
            return FALSE;
    }
    const POINT d{x + dc->origin.x, y + dc->origin.y};
    const POINT s = srcDc ? POINT{x1 + srcDc->origin.x, y1 + srcDc->origin.y} : POINT{0, 0};
    CopyThroughClip(g, *dc, *target, d, cx, cy, src, s, rop, ColoursFor(*dc, srcDc));
    return TRUE;
}

WINGDIAPI BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop)
{
    if (UsesSource(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return FALSE;
    // Negative extents grow the rectangle the other way.
    if (w < 0)
        x += w, w = -w;
    if (h < 0)
        y += h, h = -h;
    CopyThroughClip(g, *dc, *target, {x + dc->origin.x, y + dc->origin.y}, w, h, nullptr, {}, rop,
                    ColoursFor(*dc, nullptr));
    return TRUE;
}

WINGDIAPI BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                                 int ySrc, int wSrc, int hSrc, DWORD rop)
{
    if (!UsesSource(rop))
        return PatBlt(hdcDest, xDest, yDest, wDest, hDest, rop);
    if (wDest == wSrc && hDest == hSrc && wDest > 0 && hDest > 0)
        return BitBlt(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, rop);
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdcDest);
    Dc *srcDc = target ? FindDc(g, hdcSrc) : nullptr;
    Surface *src = srcDc ? TargetOf(g, *srcDc) : nullptr;
    if (!src)
        return FALSE;
    StretchThroughClip(g, *dc, *target, {xDest + dc->origin.x, yDest + dc->origin.y, wDest, hDest}, *src,
                       {xSrc + srcDc->origin.x, ySrc + srcDc->origin.y, wSrc, hSrc}, rop, ColoursFor(*dc, srcDc));
    return TRUE;
}

WINGDIAPI int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                                   int SrcWidth, int SrcHeight, const void *lpBits, const BITMAPINFO *lpbmi,
                                   UINT iUsage, DWORD rop)
{
    Surface dib;
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    std::vector<uint8_t> resolved;
    lpbmi = ResolveDibColours(g, hdc, lpbmi, iUsage, &resolved);
    if (!lpbmi || !DibSurface(lpbmi, const_cast<void *>(lpBits), &dib)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return 0;
    // Source coordinates count from the DIB's lower-left corner for a bottom-up DIB.
    const int top = dib.topDown ? ySrc : dib.height - ySrc - SrcHeight;
    StretchThroughClip(g, *dc, *target, {xDest + dc->origin.x, yDest + dc->origin.y, DestWidth, DestHeight}, dib,
                       {xSrc, top, SrcWidth, SrcHeight}, rop, ColoursFor(*dc, nullptr));
    return SrcHeight < 0 ? -SrcHeight : SrcHeight;
}

WINGDIAPI COLORREF WINAPI GetPixel(HDC hdc, int x, int y)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return CLR_INVALID;
    x += dc->origin.x, y += dc->origin.y;
    if (x < 0 || y < 0 || x >= target->width || y >= target->height)
        return CLR_INVALID;
    return ColourOf(*target, ReadValue(*target, x, y));
}

WINGDIAPI COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return CLR_INVALID;
    x += dc->origin.x, y += dc->origin.y;
    if (ClipRects(*dc, *target, {x, y, x + 1, y + 1}).empty())
        return CLR_INVALID;
    WriteValue(*target, x, y, DeviceValue(*target, color));
    return ColourOf(*target, ReadValue(*target, x, y));
}

WINGDIAPI HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return nullptr;
    // A memory DC that still holds its first bitmap is monochrome; an empty
    // request gives a 1 x 1 monochrome bitmap.
    const bool mono = target->monochrome || cx <= 0 || cy <= 0;
    auto b = mono ? NewBitmap(cx > 0 ? cx : 1, cy > 0 ? cy : 1, 1, true, false, nullptr, 0, nullptr)
                  : NewBitmap(cx, cy, target->bpp, true, false, target->colours, target->colourCount,
                              target->bpp == 16 || target->bpp == 32 ? target->masks : nullptr);
    if (!b)
        return nullptr;
    b->header.biCompression = BI_RGB;
    return reinterpret_cast<HBITMAP>(AddObject(g, std::move(b)));
}

WINGDIAPI HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *pbmih, DWORD flInit, const void *pjBits,
                                        const BITMAPINFO *pbmi, UINT iUsage)
{
    if (!pbmih || (iUsage != DIB_RGB_COLORS && iUsage != DIB_PAL_COLORS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const LONG height = pbmih->biHeight < 0 ? -pbmih->biHeight : pbmih->biHeight;
    HBITMAP bitmap = hdc ? CreateCompatibleBitmap(hdc, pbmih->biWidth, height)
                         : CreateBitmap(pbmih->biWidth, height, 1, 1, nullptr);
    if (!bitmap || !(flInit & CBM_INIT))
        return bitmap;
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *b = FindObject(g, bitmap, Kind::Bitmap);
    std::vector<uint8_t> resolved;
    pbmi = ResolveDibColours(g, hdc, pbmi, iUsage, &resolved);
    if (!pbmi || !pjBits ||
        TransferScans(*b, 0, static_cast<UINT>(height), pbmi, const_cast<void *>(pjBits), false) == 0) {
        g.objects.erase(reinterpret_cast<uintptr_t>(bitmap));
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return bitmap;
}

WINGDIAPI int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
                               UINT usage)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *b = FindDc(g, hdc) ? FindObject(g, hbm, Kind::Bitmap) : nullptr;
    if (!b || !lpbmi || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
        if (b)
            SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER &h = lpbmi->bmiHeader;
    const Surface &s = b->surface;
    if (h.biBitCount == 0) {
        // Describe the bitmap.
        h.biWidth = s.width;
        h.biHeight = s.height;
        h.biPlanes = 1;
        h.biBitCount = s.bpp;
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(((static_cast<uint64_t>(s.width) * s.bpp + 31) / 32) * 4 * s.height);
        h.biClrUsed = 0;
        return 1;
    }
    if (h.biBitCount <= 8) {
        std::vector<RGBQUAD> table = DefaultColours(h.biBitCount);
        if (h.biBitCount == s.bpp && s.colours)
            table.assign(s.colours, s.colours + s.colourCount);
        table.resize(size_t{1} << h.biBitCount);
        std::memcpy(reinterpret_cast<uint8_t *>(lpbmi) + h.biSize, table.data(), table.size() * sizeof(RGBQUAD));
        h.biClrUsed = 0;
    } else if (h.biCompression == BI_BITFIELDS) {
        static const DWORD k565[3] = {0xF800, 0x07E0, 0x001F};
        static const DWORD k888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
        std::memcpy(reinterpret_cast<uint8_t *>(lpbmi) + h.biSize, h.biBitCount == 16 ? k565 : k888, 12);
    }
    if (!lpvBits)
        return 1;
    return TransferScans(*b, start, cLines, lpbmi, lpvBits, true);
}

WINGDIAPI int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void *lpBits,
                               const BITMAPINFO *lpbmi, UINT ColorUse)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Object *b = FindObject(g, hbm, Kind::Bitmap);
    if (!b)
        return 0;
    std::vector<uint8_t> resolved;
    lpbmi = ResolveDibColours(g, hdc, lpbmi, ColorUse, &resolved);
    if (!lpbmi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return TransferScans(*b, start, cLines, lpbmi, const_cast<void *>(lpBits), false);
}

WINGDIAPI BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    Object *region = target ? FindObject(g, hrgn, Kind::Region) : nullptr;
    Object *brush = region ? FindObject(g, hbr, Kind::Brush) : nullptr;
    if (!brush)
        return FALSE;
    for (const RECT &part : region->region.rects) {
        const RECT r{part.left + dc->origin.x, part.top + dc->origin.y, part.right + dc->origin.x,
                     part.bottom + dc->origin.y};
        for (const RECT &c : ClipRects(*dc, *target, r))
            BlitRect(*target, c, nullptr, {}, PATCOPY, brush, dc->brushOrigin, ColoursFor(*dc, nullptr));
    }
    return TRUE;
}

} // extern "C"

namespace
{

// The raster operation that draws a pen in the DC's mix mode.
DWORD PenRop(int rop2)
{
    switch (rop2) {
    case R2_BLACK:
        return BLACKNESS;
    case R2_WHITE:
        return WHITENESS;
    case R2_NOT:
        return DSTINVERT;
    case R2_XORPEN:
        return PATINVERT;
    default:
        return PATCOPY;
    }
}

// A solid brush of a pen's colour, which its lines are filled with.
Object PenBrush(const Object &pen)
{
    Object brush;
    brush.kind = Kind::Brush;
    brush.style = BS_SOLID;
    brush.colour = pen.colour;
    return brush;
}

void FillWith(Dc &dc, const Surface &target, const Object &brush, RECT r, DWORD rop)
{
    for (const RECT &c : ClipRects(dc, target, r))
        BlitRect(target, c, nullptr, {}, rop, &brush, dc.brushOrigin, ColoursFor(dc, nullptr));
}

// A one-pixel line of a pen from 'from' up to, not including, 'to', in the
// DC's mix mode.
void PenLine(Dc &dc, const Surface &target, const Object &penBrush, POINT from, POINT to)
{
    int x0 = from.x, y0 = from.y;
    const int dx = std::abs(to.x - x0), dy = -std::abs(to.y - y0);
    const int stepX = x0 < to.x ? 1 : -1, stepY = y0 < to.y ? 1 : -1;
    int error = dx + dy;
    const DWORD rop = PenRop(dc.rop2);
    while (x0 != to.x || y0 != to.y) {
        const int px = x0 + dc.origin.x, py = y0 + dc.origin.y;
        FillWith(dc, target, penBrush, {px, py, px + 1, py + 1}, rop);
        const int e2 = 2 * error;
        if (e2 >= dy)
            error += dy, x0 += stepX;
        if (e2 <= dx)
            error += dx, y0 += stepY;
    }
}

// Runs 'draw' for a list of at least two points on a live DC's surface.
template <typename F> BOOL WithPoints(HDC hdc, const POINT *points, int count, F draw)
{
    if (!points || count < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return FALSE;
    draw(g, *dc, *target);
    return TRUE;
}

} // namespace

extern "C" {

WINGDIAPI BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return FALSE;
    RECT r{std::min(left, right) + dc->origin.x, std::min(top, bottom) + dc->origin.y,
           std::max(left, right) + dc->origin.x, std::max(top, bottom) + dc->origin.y};
    Object *pen = FindObject(g, dc->pen, Kind::Pen);
    Object *brush = FindObject(g, dc->brush, Kind::Brush);
    if (!pen || pen->style == PS_NULL) {
        // Without a pen the filled area is one pixel smaller on the right and bottom.
        if (brush)
            FillWith(*dc, *target, *brush, {r.left, r.top, r.right - 1, r.bottom - 1}, PATCOPY);
        return TRUE;
    }
    const Object penBrush = PenBrush(*pen);
    const int w = std::max(1, pen->width);
    if (brush)
        FillWith(*dc, *target, *brush, {r.left + w, r.top + w, r.right - w, r.bottom - w}, PATCOPY);
    const DWORD rop = PenRop(dc->rop2);
    FillWith(*dc, *target, penBrush, {r.left, r.top, r.right, r.top + w}, rop);
    FillWith(*dc, *target, penBrush, {r.left, r.bottom - w, r.right, r.bottom}, rop);
    FillWith(*dc, *target, penBrush, {r.left, r.top + w, r.left + w, r.bottom - w}, rop);
    FillWith(*dc, *target, penBrush, {r.right - w, r.top + w, r.right, r.bottom - w}, rop);
    return TRUE;
}

WINGDIAPI BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    if (!dc)
        return FALSE;
    if (lppt)
        *lppt = dc->position;
    dc->position = {x, y};
    return TRUE;
}

WINGDIAPI BOOL WINAPI LineTo(HDC hdc, int x, int y)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return FALSE;
    Object *pen = FindObject(g, dc->pen, Kind::Pen);
    const POINT from = dc->position;
    dc->position = {x, y};
    if (pen && pen->style != PS_NULL)
        PenLine(*dc, *target, PenBrush(*pen), from, {x, y});
    return TRUE;
}

WINGDIAPI BOOL WINAPI Polyline(HDC hdc, const POINT *apt, int cpt)
{
    return WithPoints(hdc, apt, cpt, [&](State &g, Dc &dc, const Surface &target) {
        Object *pen = FindObject(g, dc.pen, Kind::Pen);
        if (pen && pen->style != PS_NULL)
            for (int i = 1; i < cpt; i++)
                PenLine(dc, target, PenBrush(*pen), apt[i - 1], apt[i]);
    });
}

WINGDIAPI BOOL WINAPI Polygon(HDC hdc, const POINT *apt, int cpt)
{
    return WithPoints(hdc, apt, cpt, [&](State &g, Dc &dc, const Surface &target) {
        if (Object *brush = FindObject(g, dc.brush, Kind::Brush); brush && brush->style != BS_NULL) {
            // Even-odd fill of the pixels whose centres lie inside the outline.
            int64_t top = apt[0].y, bottom = apt[0].y;
            for (int i = 1; i < cpt; i++)
                top = std::min<int64_t>(top, apt[i].y), bottom = std::max<int64_t>(bottom, apt[i].y);
            top = std::max<int64_t>(top, -int64_t(dc.origin.y));
            bottom = std::min<int64_t>(bottom, int64_t(target.height) - dc.origin.y);
            std::vector<double> crossings;
            for (int64_t y = top; y < bottom; y++) {
                const double cy = double(y) + 0.5;
                crossings.clear();
                for (int i = 0; i < cpt; i++) {
                    const POINT a = apt[i], b = apt[(i + 1) % cpt];
                    if ((a.y <= cy) != (b.y <= cy))
                        crossings.push_back(a.x + (cy - a.y) * double(b.x - a.x) / double(b.y - a.y));
                }
                std::sort(crossings.begin(), crossings.end());
                for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
                    const auto x0 = static_cast<LONG>(std::ceil(crossings[k] - 0.5));
                    const auto x1 = static_cast<LONG>(std::ceil(crossings[k + 1] - 0.5));
                    const LONG py = static_cast<LONG>(y) + dc.origin.y;
                    FillWith(dc, target, *brush, {x0 + dc.origin.x, py, x1 + dc.origin.x, py + 1}, PATCOPY);
                }
            }
        }
        Object *pen = FindObject(g, dc.pen, Kind::Pen);
        if (pen && pen->style != PS_NULL)
            for (int i = 0; i < cpt; i++)
                PenLine(dc, target, PenBrush(*pen), apt[i], apt[(i + 1) % cpt]);
    });
}

} // extern "C"

namespace
{

// One channel blended: source (premultiplied when the format says so) over
// destination, rounded to nearest.
inline uint32_t BlendChannel(uint32_t s, uint32_t d, uint32_t constant, uint32_t sourceAlpha)
{
    const uint32_t scaledSource = (s * constant + 127) / 255;
    return scaledSource + (d * (255 - sourceAlpha) + 127) / 255;
}

} // namespace

extern "C" {

WINGDIAPI BOOL WINAPI AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                                 int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdcDest);
    Dc *srcDc = target ? FindDc(g, hdcSrc) : nullptr;
    Surface *src = srcDc ? TargetOf(g, *srcDc) : nullptr;
    if (!src)
        return FALSE;
    const bool perPixel = ftn.AlphaFormat & AC_SRC_ALPHA;
    const int sx = xoriginSrc + srcDc->origin.x, sy = yoriginSrc + srcDc->origin.y;
    // The source rectangle must lie inside its surface, and per-pixel alpha
    // needs a 32-bit source.
    if (ftn.BlendOp != AC_SRC_OVER || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0 || sx < 0 || sy < 0 ||
        sx + wSrc > src->width || sy + hSrc > src->height || (perPixel && src->bpp != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!wDest || !hDest || !wSrc || !hSrc)
        return TRUE;
    const int dx = xoriginDest + dc->origin.x, dy = yoriginDest + dc->origin.y;
    const uint32_t constant = ftn.SourceConstantAlpha;
    for (const RECT &r : ClipRects(*dc, *target, {dx, dy, dx + wDest, dy + hDest}))
        for (int32_t y = r.top; y < r.bottom; y++)
            for (int32_t x = r.left; x < r.right; x++) {
                const int64_t u = sx + (2 * int64_t{x - dx} + 1) * wSrc / (2 * int64_t{wDest});
                const int64_t v = sy + (2 * int64_t{y - dy} + 1) * hSrc / (2 * int64_t{hDest});
                const uint32_t sv = ReadValue(*src, static_cast<int32_t>(u), static_cast<int32_t>(v));
                const COLORREF sc = ColourOf(*src, sv);
                const COLORREF dcol = ColourOf(*target, ReadValue(*target, x, y));
                const uint32_t alpha = perPixel ? ((sv >> 24) * constant + 127) / 255 : constant;
                const uint32_t r8 = BlendChannel(GetRValue(sc), GetRValue(dcol), constant, alpha);
                const uint32_t g8 = BlendChannel(GetGValue(sc), GetGValue(dcol), constant, alpha);
                const uint32_t b8 = BlendChannel(GetBValue(sc), GetBValue(dcol), constant, alpha);
                uint32_t value = DeviceValue(*target, RGB(std::min(r8, 255u), std::min(g8, 255u), std::min(b8, 255u)));
                if (target->bpp == 32) {
                    // The destination's alpha blends the same way.
                    const uint32_t da = ReadValue(*target, x, y) >> 24;
                    const uint32_t sa = perPixel ? sv >> 24 : 255;
                    value |= std::min(255u, BlendChannel(sa, da, constant, alpha)) << 24;
                }
                WriteValue(*target, x, y, value);
            }
    return TRUE;
}

WINGDIAPI BOOL WINAPI GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh,
                                   ULONG ulMode)
{
    if (!pVertex || !pMesh || (ulMode != GRADIENT_FILL_RECT_H && ulMode != GRADIENT_FILL_RECT_V)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto [dc, target] = DrawTarget(g, hdc);
    if (!target)
        return FALSE;
    const auto *meshes = static_cast<const GRADIENT_RECT *>(pMesh);
    for (ULONG m = 0; m < nMesh; m++) {
        if (meshes[m].UpperLeft >= nVertex || meshes[m].LowerRight >= nVertex) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        TRIVERTEX a = pVertex[meshes[m].UpperLeft], b = pVertex[meshes[m].LowerRight];
        if (a.x > b.x)
            std::swap(a.x, b.x);
        if (a.y > b.y)
            std::swap(a.y, b.y);
        const bool vertical = ulMode == GRADIENT_FILL_RECT_V;
        const int64_t span = vertical ? b.y - a.y : b.x - a.x;
        const RECT area{a.x + dc->origin.x, a.y + dc->origin.y, b.x + dc->origin.x, b.y + dc->origin.y};
        // Each line takes the colour at its start, the two ends' colours
        // weighted by the distance to them.
        auto mix = [&](COLOR16 c0, COLOR16 c1, int64_t i) {
            return static_cast<uint32_t>((int64_t{c0} * (span - i) + int64_t{c1} * i) / span) >> 8;
        };
        const TRIVERTEX &from = pVertex[meshes[m].UpperLeft], &to = pVertex[meshes[m].LowerRight];
        const bool reversed = vertical ? from.y > to.y : from.x > to.x;
        const TRIVERTEX &first = reversed ? to : from, &last = reversed ? from : to;
        for (const RECT &r : ClipRects(*dc, *target, area))
            for (int32_t y = r.top; y < r.bottom; y++)
                for (int32_t x = r.left; x < r.right; x++) {
                    const int64_t i = vertical ? y - area.top : x - area.left;
                    const COLORREF c = RGB(mix(first.Red, last.Red, i), mix(first.Green, last.Green, i),
                                           mix(first.Blue, last.Blue, i));
                    WriteValue(*target, x, y, DeviceValue(*target, c));
                }
    }
    return TRUE;
}

} // extern "C"
