#pragma once
// The GDI's private state: one handle table of objects (bitmaps, brushes,
// pens, palettes, regions, fonts) and device contexts, guarded by one lock.
// Handles are never reused, so a stale handle always fails with error 6.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>
#include "sim/desktop_sim.h"
#include "windows.h"

namespace qxgdi
{

// Pixels of a bitmap, or of a caller's DIB described by a header: rows of
// 'stride' bytes, top row first when topDown. A 1-bit bitmap without a
// colour table of its own (a monochrome device bitmap) converts to and from
// colour through the DCs' text and background colours.
struct Surface {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bpp = 0;
    uint32_t stride = 0;
    bool topDown = true;
    uint8_t *bits = nullptr;
    const RGBQUAD *colours = nullptr; // bpp <= 8
    uint32_t colourCount = 0;
    DWORD masks[3] = {};              // 16 and 32 bpp
    bool monochrome = false;          // 1 bpp device bitmap

    uint8_t *Row(int32_t y) const
    {
        return bits + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
    }
};

// A set of rectangles, kept as y-bands of sorted, disjoint x-spans.
struct Region {
    std::vector<RECT> rects; // band order: top, then left
    RECT Box() const;
    int Complexity() const; // NULLREGION, SIMPLEREGION or COMPLEXREGION
};
Region CombineRegions(const Region &a, const Region &b, int mode);
Region RectRegion(const RECT &r);
Region IntersectRegionRect(const Region &a, const RECT &r);

enum class Kind { Bitmap, Brush, Pen, Palette, Region, Font };

struct Object {
    Kind kind;
    bool stock = false;
    bool system = false; // the window manager's own (see SystemSurface)
    // Bitmaps.
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> colours;
    std::unique_ptr<uint8_t[]> bits;
    Surface surface;
    bool dib = false;
    HDC selectedInto = nullptr;
    // Brushes and pens.
    UINT style = 0;
    COLORREF colour = 0;
    int width = 0;
    std::shared_ptr<Object> pattern; // a pattern brush's own copy of its bitmap
    // Palettes.
    std::vector<PALETTEENTRY> entries;
    // Regions.
    Region region;
    // Fonts.
    LOGFONTA font{};
};

enum class DcKind { Memory, Display, Window };

struct Dc {
    DcKind kind = DcKind::Memory;
    HBITMAP bitmap = nullptr;
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    HPALETTE palette = nullptr;
    COLORREF textColour = 0x000000;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    POINT brushOrigin{};
    POINT origin{}; // device position of logical 0, 0
    POINT position{};
    bool hasClip = false;
    Region clip;           // in device coordinates
    Surface *target = nullptr; // a display's or window's surface (memory DCs use the bitmap)
    HWND window = nullptr;
    int pixelFormat = 0; // of a DC that is not a window's
    bool paletteBackground = false; // SelectPalette's bForceBkgd
    SIZE displaySize{};             // a display device's DC: its display's (0: the primary's)
    // A window's DC draws on its top-level window's surface (the bitmap
    // above) from the window's client position, inside what of the window
    // shows; the caller's origins and clip regions are relative to these.
    POINT base{};
    bool hasBase = false;
    Region baseClip;
    std::vector<Dc> saved; // SaveDC's states, last on top
};

struct State {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::unique_ptr<Dc>> dcs;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t nextHandle = 0x00400000;
    HBITMAP stockBitmap = nullptr;
    HGDIOBJ stock[20] = {};
    std::shared_ptr<Object> screen; // the desktop's pixels, 32 bits each
    std::vector<simdesktop::PaletteSelection> paletteSelections;
    // An 8-bit screen's system palette and which of its entries are taken.
    std::vector<PALETTEENTRY> systemPalette;
    std::vector<bool> systemTaken;
    std::unordered_map<HWND, int> windowPixelFormats;
    std::unordered_map<uint32_t, HBRUSH> systemBrushes;
};

// The screen surface, made at the current mode's size on first use.
Surface *Screen(State &g);

State &Gdi();
uintptr_t NewHandle(State &g);
Dc *FindDc(State &g, HDC hdc);
Object *FindObject(State &g, const void *h, Kind kind);
Object *FindAnyObject(State &g, const void *h);
HGDIOBJ AddObject(State &g, std::shared_ptr<Object> object);
void MakeStockObjects(State &g);
// The surface a DC draws on, or null (a DC of a gone window).
Surface *TargetOf(State &g, Dc &dc);
// A live DC and its surface (both null for a stale DC), under the caller's lock.
struct DrawTargetOf {
    Dc *dc;
    Surface *target;
};
inline DrawTargetOf DrawTarget(State &g, HDC hdc)
{
    Dc *dc = FindDc(g, hdc);
    return {dc, dc ? TargetOf(g, *dc) : nullptr};
}
// Bitmaps: a new zero-filled bitmap object, or null for an unsupported or
// too large request (error set).
std::shared_ptr<Object> NewBitmap(int64_t width, int64_t height, uint16_t bpp, bool topDown, bool dib,
                                  const RGBQUAD *colours, uint32_t colourCount, const DWORD *masks);
HBITMAP StockBitmap(State &g);

// Colours of a surface: a device value from a colour and back.
uint32_t DeviceValue(const Surface &s, COLORREF colour);
COLORREF ColourOf(const Surface &s, uint32_t value);
uint32_t ReadValue(const Surface &s, int32_t x, int32_t y);
void WriteValue(const Surface &s, int32_t x, int32_t y, uint32_t value);

// The surface of a caller's DIB (header and colour table at 'info', pixels
// at 'bits'), or false when the header is not one the GDI takes.
bool DibSurface(const BITMAPINFO *info, void *bits, Surface *out);

// A DIB header for the GDI's own use: as given for DIB_RGB_COLORS; for
// DIB_PAL_COLORS (a colour table of WORD indexes into the DC's palette, an
// index past its end taking the first entry) the header with the colours
// those name. Null for another usage, or palette indexes without a DC.
const BITMAPINFO *ResolveDibColours(State &g, HDC hdc, const BITMAPINFO *info, UINT usage,
                                    std::vector<uint8_t> *storage);

// Copies a rectangle between surfaces through a raster operation, with the
// colour conversions of a blit; everything is in device coordinates and
// already clipped to both surfaces.
struct BlitColours {
    COLORREF destText = 0, destBk = 0xFFFFFF; // mono source -> colour
    COLORREF srcBk = 0xFFFFFF;                // colour source -> mono
};

// Source values turned into destination values, the way a blit converts.
class SourceConverter
{
  public:
    SourceConverter(const Surface &src, const Surface &dst, const BlitColours &colours);
    uint32_t operator()(uint32_t v) const;

  private:
    uint32_t Slow(uint32_t v) const;
    const Surface &src_;
    const Surface &dst_;
    bool raw_;
    BlitColours colours_;
    std::vector<uint32_t> table_; // for sources of 8 bits or fewer
};

void BlitRect(const Surface &dst, RECT d, const Surface *src, POINT s, DWORD rop, const Object *brush,
              POINT brushOrigin, const BlitColours &colours);

// The rectangles of a DC to draw through: the clip region (or the whole
// surface) intersected with 'r'.
std::vector<RECT> ClipRects(const Dc &dc, const Surface &target, const RECT &r);

// Drops the ExtEscape log and responder (escape.cpp).
void ResetExtEscapes();

} // namespace qxgdi
