// The desktop's GDI+ over the GDI stand-in: images hold 32-bit ARGB pixels
// (not premultiplied) with the pixel format they were made in; a drawing
// surface on a DC draws into a 32-bit copy of the DC's pixels and puts each
// drawn area back through BitBlt, so the DC's clip holds. Shapes are
// polygons sampled at pixel centres, or on a 4 x 4 grid with anti-aliasing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <png.h>

#include "gdiplus_flat.h"
#include "winuser.h"

namespace qxgdiplus
{

// Not recursive: Track, Live, Untrack and Started each take this lock, so they must not be called
// by code that already holds it.
std::mutex g_lock;
// Addresses of the objects currently handed out to callers. The flat functions look a pointer up
// here before they dereference it.
std::set<const void *> g_live;
// Kept equal to the number of entries in g_tokens: both change together in GdiplusStartup and
// GdiplusShutdown.
uint32_t g_starts = 0;
bool g_failStartup = false; // a test makes start-up fail
ULONG_PTR g_nextToken = 0x1000;
std::set<ULONG_PTR> g_tokens;
// Counts paint operations, not pixels: PaintMask and GdipDrawImageRectRectI raise it even when the
// shape turns out empty or lies outside the surface.
uint32_t g_fills = 0;

// Returns its argument so that creation functions can register and hand out an object in one
// expression. Call it once the object is completely set up, since from then on it counts as valid.
template <typename T> T *Track(T *object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.insert(object);
    return object;
}
// The pointer is only compared, not followed, so a stale or foreign address can be asked about.
// Null is reported as not live.
bool Live(const void *object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return object && g_live.count(object) != 0;
}
void Untrack(const void *object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.erase(object);
}
bool Started()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_starts > 0;
}

// ---- Images ----

class Bitmap : public GpBitmap
{
  public:
    int width = 0, height = 0;
    // A label for callers and for the alpha rules; the storage below is 32 bits per pixel whatever
    // the format says.
    PixelFormat format = PixelFormat32bppARGB;
    // Row by row from the top without padding, so pixel (x, y) is at y * width + x. Formats
    // without alpha keep the top byte at 255, and the code that writes pixels has to preserve
    // that.
    std::vector<uint32_t> pixels; // 0xAARRGGBB
    // PARGB counts as having alpha, but its pixels are stored unpremultiplied like the others;
    // GdipCreateBitmapFromScan0 converts them on the way in.
    bool HasAlpha() const { return format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB; }
};

// The header of a 32-bit top-down DIB.
BITMAPINFO TopDown32(LONG width, LONG height)
{
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, which matches the order of
    // Bitmap::pixels and lets rows be addressed as y * width.
    header.bmiHeader.biHeight = -height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    return header;
}

// The usual way from a caller's pointer to a Bitmap: null for a null or disposed image, so one
// test on the result covers both.
Bitmap *AsBitmap(GpImage *image)
{
    return Live(image) ? static_cast<Bitmap *>(image) : nullptr;
}

Bitmap *NewBitmap(int width, int height, PixelFormat format)
{
    // Each side may be 16384 at most and the total 16 << 20 pixels: 4096 x 4096 just fits, 8192 x
    // 4096 does not. The product is taken in 64 bits so that it cannot wrap.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        static_cast<uint64_t>(width) * height > (16u << 20))
        return nullptr;
    auto *b = new Bitmap;
    b->width = width;
    b->height = height;
    b->format = format;
    // Formats with alpha start fully transparent, the others as opaque black.
    b->pixels.assign(static_cast<size_t>(width) * height, format == PixelFormat32bppARGB ||
                                                                  format == PixelFormat32bppPARGB
                                                              ? 0u
                                                              : 0xFF000000u);
    // The bitmap is already tracked when it is returned, so a caller that fails later must Untrack
    // it before deleting it.
    return Track(b);
}

Bitmap *DecodePng(const uint8_t *data, size_t size)
{
    png_image image;
    // libpng's simplified reader expects the structure zeroed with only the version filled in.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return nullptr;
    // Both flags describe the file and must be read before image.format is overwritten with the
    // layout wanted for the output.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool indexed = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    // Bytes in the order blue, green, red, alpha form 0xAARRGGBB when read as little-endian words,
    // which is how Bitmap stores pixels.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
    if (image.width > 16384 || image.height > 16384 ||
        !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    // Alpha wins over the palette: an indexed PNG with transparency becomes ARGB, and only one
    // without it is labelled 8-bit indexed. That label matters, since GdipGetImageGraphicsContext
    // refuses indexed images.
    Bitmap *b = NewBitmap(static_cast<int>(image.width), static_cast<int>(image.height),
                          alpha ? PixelFormat32bppARGB : indexed ? PixelFormat8bppIndexed : PixelFormat24bppRGB);
    // NewBitmap can still refuse on the total pixel count; the decoded pixels are then dropped and
    // null is returned.
    if (b)
        b->pixels = std::move(pixels);
    return b;
}

// Built byte by byte, so the address needs no alignment: 28 00 00 00 gives 40.
uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A bitmap's info header, colour table and pixels (a BMP file less its file
// header, or a bitmap resource); 'pixelsAt' null means right after the table.
Bitmap *DecodeDib(const uint8_t *info, size_t size, const uint8_t *pixelsAt, size_t pixelBytes)
{
    // 40 bytes is the size of a BITMAPINFOHEADER; every fixed field read below lies within it.
    if (size < 40)
        return nullptr;
    const uint32_t headerSize = Le32(info);
    const int32_t width = static_cast<int32_t>(Le32(info + 4));
    const int32_t rawHeight = static_cast<int32_t>(Le32(info + 8));
    const uint16_t bpp = static_cast<uint16_t>(info[14] | info[15] << 8);
    const uint32_t compression = Le32(info + 16);
    uint32_t colours = Le32(info + 32);
    // Only uncompressed data is taken. INT32_MIN is refused because the negation that yields the
    // height further down would overflow.
    if (headerSize < 40 || headerSize > size || compression != 0 || width <= 0 || rawHeight == 0 ||
        rawHeight == INT32_MIN)
        return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return nullptr;
    // A colour count of 0 stands for the full table: 2 entries at 1 bit, 16 at 4 bits, 256 at 8
    // bits.
    if (bpp <= 8 && colours == 0)
        colours = 1u << bpp;
    // At 24 and 32 bits a stated table is ignored; with pixelsAt null the pixels are then taken
    // from directly behind the header.
    if (bpp > 8)
        colours = 0;
    // The 4ull makes the sum 64-bit, so a large header size cannot wrap past the test.
    if (colours > 256 || headerSize + colours * 4ull > size)
        return nullptr;
    const int32_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    // Rows are padded to whole 32-bit words. Five pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    if (!pixelsAt) {
        pixelsAt = info + headerSize + colours * 4;
        pixelBytes = size - headerSize - colours * 4;
    }
    // Width and height are below 2^31, so this 64-bit product cannot wrap, and once it passes, the
    // row pointers below stay inside the pixel data.
    if (stride * height > pixelBytes)
        return nullptr;
    // A 32-bit DIB is also labelled 24-bit RGB: its fourth byte is not used as alpha, and the
    // pixels come out opaque.
    Bitmap *b = NewBitmap(width, height, bpp <= 8 ? PixelFormat8bppIndexed : PixelFormat24bppRGB);
    if (!b)
        return nullptr;
    const uint8_t *table = info + headerSize;
    for (int32_t y = 0; y < height; y++) {
        // A positive height means the bottom row is stored first, so the rows are read in reverse;
        // a negative one means they are already top-down.
        const uint8_t *row = pixelsAt + stride * static_cast<uint64_t>(rawHeight < 0 ? y : height - 1 - y);
        for (int32_t x = 0; x < width; x++) {
            uint32_t c;
            if (bpp > 8) {
                const uint8_t *p = row + x * (bpp / 8);
                c = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
            } else {
                const uint32_t bit = static_cast<uint32_t>(x) * bpp;
                // The leftmost pixel sits in a byte's highest bits. At 4 bits, x = 3 starts at bit
                // 12: byte 1, shift 8 - 4 - 4 = 0, so the low nibble.
                uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index past a shortened colour table uses entry 0 instead of reading beyond
                // the table.
                if (index >= colours)
                    index = 0;
                const uint8_t *q = table + index * 4;
                c = 0xFF000000u | q[2] << 16 | q[1] << 8 | q[0];
            }
            b->pixels[static_cast<size_t>(y) * width + x] = c;
        }
    }
    return b;
}

GpStatus DecodeImageBytes(const uint8_t *data, size_t size, GpBitmap **out)
{
    *out = nullptr;
    // The content decides the decoder, not a file name. A recognised but broken image gives
    // InvalidParameter, an unrecognised one UnknownImageFormat, and *out stays null in both cases.
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        Bitmap *b = DecodePng(data, size);
        *out = b;
        return b ? Ok : InvalidParameter;
    }
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        // Byte 10 of the 14-byte file header holds the pixel offset counted from the start of the
        // file, so it is applied to data and not to the info header behind it.
        const uint32_t offset = Le32(data + 10);
        if (offset < 14 || offset > size)
            return InvalidParameter;
        Bitmap *b = DecodeDib(data + 14, size - 14, data + offset, size - offset);
        *out = b;
        return b ? Ok : InvalidParameter;
    }
    return UnknownImageFormat; // JPEG and the rest: no codec here
}

// ---- Streams ----

class GlobalStream : public IStream
{
  public:
    // The count starts at 1, and that reference belongs to whoever created the stream. 'owns'
    // decides whether the last Release also frees the memory block.
    GlobalStream(HGLOBAL memory, bool owns) : memory_(memory), owns_(owns) {}
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is copied first because the object no longer exists when the value is
        // returned.
        const ULONG left = --refs_;
        if (left == 0) {
            if (owns_)
                GlobalFree(memory_);
            delete this;
        }
        return left;
    }
    HRESULT Read(void *buffer, ULONG size, ULONG *read) override
    {
        const SIZE_T total = GlobalSize(memory_);
        const uint8_t *data = static_cast<const uint8_t *>(GlobalLock(memory_));
        ULONG n = 0;
        if (data) {
            // What is left is total less the position, held at 0 once the end is reached. With 10
            // bytes, position 8 and a request for 4, n is 2 and the call returns 1.
            n = static_cast<ULONG>(std::min<SIZE_T>(size, total - std::min(total, position_)));
            std::memcpy(buffer, data + position_, n);
            position_ += n;
            GlobalUnlock(memory_);
        }
        if (read)
            *read = n;
        return n == size ? S_OK : 1; // S_FALSE at the end
    }

  private:
    HGLOBAL memory_;
    bool owns_;
    ULONG refs_ = 1;
    SIZE_T position_ = 0;
};

// ---- Brushes, pens, paths, regions, attributes ----

enum class BrushKind { Solid, Linear, Hatch };

// The fields' meaning depends on the kind: colour is the solid colour, the hatch's foreground or
// the gradient's start, and colour2 the hatch's background or the gradient's end. The two points
// matter for gradients only.
struct BrushData {
    BrushKind kind = BrushKind::Solid;
    ARGB colour = 0;
    float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
    ARGB colour2 = 0;
    HatchStyle hatch = HatchStyleHorizontal;
};

// Whether a hatch's foreground covers a pixel of its 8 x 8 cell.
bool HatchSet(HatchStyle style, int x, int y)
{
    // The mask also wraps negative coordinates correctly: -1 & 7 is 7, where % would give -1.
    x &= 7;
    y &= 7;
    switch (style) {
    case HatchStyleHorizontal:
        return y == 0;
    case HatchStyleVertical:
        return x == 0;
    case HatchStyleCross:
        return x == 0 || y == 0;
    case HatchStyleForwardDiagonal:
        return x == y;
    case HatchStyleBackwardDiagonal:
        return x + y == 7;
    case HatchStyleDiagonalCross:
        return x == y || x + y == 7;
    case HatchStyle25Percent:
        return x % 4 == (y % 2 == 0 ? 0 : 2); // one pixel in four, rows offset by two
    case HatchStyle50Percent:
        return (x + y) % 2 == 0;
    }
    // Reached for a style not listed above; GdipCreateHatchBrush accepts exactly the listed ones,
    // so a new style has to be added in both places.
    return false;
}

struct PenData {
    ARGB colour = 0;
    float width = 1;
    DashStyle dash = DashStyleSolid;
    LineJoin join = LineJoinMiter;
};

// 'closed' matters for stroking, where it adds the segment from the last point to the first.
// Filling joins those two points in either case, see CollectEdges.
struct Figure {
    std::vector<GpPointF> points;
    bool closed = false;
};

struct PathData {
    GpFillMode mode = FillModeAlternate;
    std::vector<Figure> figures;
    bool open = false; // the last figure takes more points
    Figure &Current()
    {
        // A new figure is begun when the last one was closed or added whole, so a line added
        // afterwards does not attach to it.
        if (!open || figures.empty()) {
            figures.emplace_back();
            open = true;
        }
        return figures.back();
    }
    void Add(float x, float y)
    {
        Figure &f = Current();
        // A point equal to the previous one is dropped, so lines that continue from each other
        // share a vertex: (0,0)-(5,0) followed by (5,0)-(5,5) stores three points.
        if (f.points.empty() || f.points.back().X != x || f.points.back().Y != y)
            f.points.push_back({x, y});
    }
    void AddClosed(std::vector<GpPointF> points)
    {
        // Added as its own finished figure. A figure that was still open before it stays unclosed
        // but takes no more points.
        figures.push_back({std::move(points), true});
        open = false;
    }
};

// A region: a tree of shapes combined, tested at points.
struct RegionNode {
    // Nodes are shared as pointers to const and not altered after they are built, so several
    // regions and clips can hold the same subtree.
    enum Kind { Infinite, Rect, Path, Hrgn, Combine } kind = Infinite;
    RECT rect{};
    PathData path;
    HRGN hrgn = nullptr;
    CombineMode mode = CombineModeReplace;
    std::shared_ptr<const RegionNode> a, b;
    // The node owns its HRGN, so nodes are passed on by shared pointer; a plain copy would delete
    // the same handle twice.
    ~RegionNode()
    {
        if (hrgn)
            DeleteObject(hrgn);
    }
};
using Region = std::shared_ptr<const RegionNode>;

bool InsidePolygons(const PathData &path, float x, float y);

bool Contains(const RegionNode &n, float x, float y)
{
    switch (n.kind) {
    case RegionNode::Infinite:
        return true;
    case RegionNode::Rect:
        // Left and top edges belong to the rectangle, right and bottom do not, so adjoining
        // rectangles share no point.
        return x >= n.rect.left && x < n.rect.right && y >= n.rect.top && y < n.rect.bottom;
    case RegionNode::Path:
        return InsidePolygons(n.path, x, y);
    case RegionNode::Hrgn:
        // Rounded down rather than towards zero: -0.5 belongs to pixel -1, while a plain cast
        // would give 0.
        return PtInRegion(n.hrgn, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))) != FALSE;
    case RegionNode::Combine: {
        // Both children must be set here. The recursion goes as deep as the chain of combinations
        // that built the region, and it runs for each point tested.
        const bool a = Contains(*n.a, x, y), b = Contains(*n.b, x, y);
        switch (n.mode) {
        case CombineModeReplace:
            return b;
        case CombineModeIntersect:
            return a && b;
        case CombineModeUnion:
            return a || b;
        case CombineModeXor:
            return a != b;
        case CombineModeExclude:
            return a && !b;
        case CombineModeComplement:
            return b && !a;
        }
    }
    }
    return false;
}

Region Combine(Region a, Region b, CombineMode mode)
{
    if (mode == CombineModeReplace || !a)
        return b;
    // The old tree becomes a child of a new node and is not changed, so others that hold it keep
    // their shape. Each combination adds one level that Contains has to walk.
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Combine;
    n->mode = mode;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
}

// Settings for GdipDrawImageRectRectI. The colour key is tested on the source colour first, and
// the matrix is applied to what remains.
struct Attributes {
    bool matrix = false;
    ColorMatrix m{};
    bool key = false;
    ARGB low = 0, high = 0;
};

} // namespace qxgdiplus

using namespace qxgdiplus;

namespace qxgdiplus
{
// Carries the brush data beside the GDI+ class hierarchy, so that DataOf can reach it from a plain
// GpBrush pointer.
struct BrushHolder {
    BrushData data;
    virtual ~BrushHolder() = default;
};
// The GDI+ base is named first. The live set compares raw addresses, so the pointer tracked as
// SolidBrush must have the same address as the GpBrush pointer looked up later; the other two
// brushes follow the same pattern.
class SolidBrush : public GpSolidFill, public BrushHolder
{
};
class LineBrush : public GpLineGradient, public BrushHolder
{
};
class HatchBrush : public GpHatch, public BrushHolder
{
};
const BrushData &DataOf(GpBrush *brush)
{
    // A cast across to the sibling base, which needs the run-time type. The result is used
    // unchecked: the brush must be live and made by one of the creation functions below.
    return dynamic_cast<BrushHolder *>(brush)->data;
}
} // namespace qxgdiplus
class GpPen
{
  public:
    PenData data;
};
class GpPath
{
  public:
    PathData data;
};
class GpRegion
{
  public:
    Region region;
};
class GpImageAttributes
{
  public:
    Attributes data;
};

class GpGraphics
{
  public:
    // Borrowed, not owned: drawing writes straight into its pixels, and deleting the graphics
    // leaves the image alone. Exactly one of image and dc is set.
    Bitmap *image = nullptr; // a surface on an image
    HDC dc = nullptr;        // or on a DC, through a 32-bit copy of its pixels
    HDC copyDc = nullptr;
    HBITMAP copy = nullptr;
    // The bitmap that was in copyDc at first; it is selected back before the copy is deleted.
    HGDIOBJ oldCopy = nullptr;
    uint32_t *copyBits = nullptr;
    // A DC handed out on an image: a copy of its pixels that GDI draws on.
    HDC imageDc = nullptr;
    HBITMAP imageCopy = nullptr;
    HGDIOBJ oldImageCopy = nullptr;
    uint32_t *imageCopyBits = nullptr;
    // Surface size in pixels, fixed at creation. The width is also the row length of both 32-bit
    // copies and of the masks.
    int width = 0, height = 0;
    SmoothingMode smoothing = SmoothingModeNone;
    PixelOffsetMode offset = PixelOffsetModeDefault;
    Region clip; // null: none

    // First pixel of a row, in the image itself or in the DC's copy, so the drawing loops need not
    // know which one they have. y must be from 0 to height - 1.
    uint32_t *Row(int y) { return image ? &image->pixels[static_cast<size_t>(y) * width] : copyBits + static_cast<size_t>(y) * width; }
    // Tells Blend and GdipGraphicsClear whether the result must keep alpha 255: so for a DC and
    // for an image without alpha.
    bool Opaque() const { return !image || !image->HasAlpha(); }
    bool HalfOffset() const { return offset == PixelOffsetModeHalf || offset == PixelOffsetModeHighQuality; }
    bool AntiAlias() const { return smoothing == SmoothingModeAntiAlias || smoothing == SmoothingModeHighQuality; }
    // Brings the DC's pixels of an area in before drawing and puts them back after.
    void Fetch(const RECT &r)
    {
        // Nothing to do for an image, which is drawn in place. For a DC it must cover the same
        // area as the Store that follows, as Store writes the whole area back, including pixels
        // the drawing left alone.
        if (dc)
            BitBlt(copyDc, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, r.left, r.top, SRCCOPY);
    }
    void Store(const RECT &r)
    {
        if (!dc)
            return;
        // A DC's pixels carry no alpha.
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++)
                copyBits[static_cast<size_t>(y) * width + x] &= 0xFFFFFF;
        if (dc)
            BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, copyDc, r.left, r.top, SRCCOPY);
    }
    bool Clipped(int x, int y) const
    {
        // One point is tested per pixel, at the position the offset mode gives it, so a clip's
        // edge is hard even when the shape itself is anti-aliased.
        const float at = HalfOffset() ? 0.5f : 0.0f;
        return clip && !Contains(*clip, x + at, y + at);
    }
};

namespace qxgdiplus
{

// ---- Raster ----

struct Edge {
    // Always stored from its upper end to its lower, so y0 < y1; dir keeps the drawn direction, 1
    // for downwards and -1 for upwards, for the winding rule.
    float x0, y0, x1, y1;
    int dir;
};

void CollectEdges(const PathData &path, std::vector<Edge> *edges)
{
    for (const Figure &f : path.figures) {
        const size_t n = f.points.size();
        for (size_t i = 0; i < n; i++) {
            // The index wraps, so the last point is joined to the first and an open figure is
            // filled as if it were closed.
            const GpPointF a = f.points[i], b = f.points[(i + 1) % n];
            // Horizontal edges are left out: a scan line has no single crossing with them, and
            // Spans would divide by their zero height.
            if (a.Y != b.Y)
                edges->push_back(a.Y < b.Y ? Edge{a.X, a.Y, b.X, b.Y, 1} : Edge{b.X, b.Y, a.X, a.Y, -1});
        }
    }
}

// Crossings of a horizontal line with the edges, as spans inside the shape.
void Spans(const std::vector<Edge> &edges, GpFillMode mode, float y, std::vector<std::pair<float, float>> *spans)
{
    std::vector<std::pair<float, int>> xs;
    for (const Edge &e : edges)
        if (y >= e.y0 && y < e.y1)
            xs.push_back({e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir});
    // The running count below is only right when the crossings are visited from left to right.
    std::sort(xs.begin(), xs.end());
    spans->clear();
    int winding = 0;
    for (size_t i = 0; i + 1 < xs.size() + 1 && i < xs.size(); i++) {
        // For two nested squares drawn the same way with crossings at 0, 2, 8 and 10, alternate
        // mode gives the spans 0-2 and 8-10, while winding mode also keeps 2-8, where the sum is
        // 2.
        winding += mode == FillModeAlternate ? 1 : xs[i].second;
        const bool inside = mode == FillModeAlternate ? (winding & 1) != 0 : winding != 0;
        if (inside && i + 1 < xs.size())
            spans->push_back({xs[i].first, xs[i + 1].first});
    }
}

bool InsidePolygons(const PathData &path, float x, float y)
{
    // The edges are collected anew for each point, and a path in a clip is tested pixel by pixel,
    // so complex clip paths make drawing slow.
    std::vector<Edge> edges;
    CollectEdges(path, &edges);
    std::vector<std::pair<float, float>> spans;
    Spans(edges, path.mode, y, &spans);
    for (auto [a, b] : spans)
        if (x >= a && x < b)
            return true;
    return false;
}

// Sample bits of each pixel of the surface: bit s of a pixel is set when
// sample s lies inside one of the shapes ORed in.
// Samples sit at the pixel's integer point, or half a pixel further with
// the half offset; a 4 x 4 grid spreads them over the pixel's square.
struct Mask {
    // With a grid of 4 the 16 samples exactly fill a uint16_t; a finer grid would need a wider
    // type for the bits.
    int width, height, grid;
    float origin; // where sample 0 of pixel 0 lies, less half a sample step
    std::vector<uint16_t> bits;
    // Starts inside out, so the first sample set defines it. If it is still inverted afterwards,
    // nothing was covered and PaintMask stops early.
    RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    // With grid 1, sample 0 lies at origin + 0.5: at the pixel's integer point without the half
    // offset, at 0.5 with it.
    Mask(int w, int h, int g, bool half)
        : width(w), height(h), grid(g), origin(half ? 0.0f : -0.5f), bits(static_cast<size_t>(w) * h)
    {
    }
};

void AddShape(Mask &mask, const PathData &path)
{
    std::vector<Edge> edges;
    CollectEdges(path, &edges);
    // Also guards edges[0] below. A path with no points, or with horizontal edges alone, covers
    // nothing.
    if (edges.empty())
        return;
    float top = edges[0].y0, bottom = edges[0].y1;
    for (const Edge &e : edges) {
        top = std::min(top, e.y0);
        bottom = std::max(bottom, e.y1);
    }
    const int g = mask.grid;
    // One spare row at either end allows for the sample origin's shift; rows outside the surface
    // are cut off because they have no bits in the mask.
    const int y0 = std::max(0, static_cast<int>(std::floor(top)) - 1);
    const int y1 = std::min(mask.height, static_cast<int>(std::ceil(bottom)) + 1);
    std::vector<std::pair<float, float>> spans;
    for (int y = y0; y < y1; y++)
        for (int sy = 0; sy < g; sy++) {
            // Height of sample row sy: with grid 4 and origin -0.5, row 0 of pixel 10 lies at
            // 9.625.
            Spans(edges, path.mode, mask.origin + y + (sy + 0.5f) / g, &spans);
            for (auto [a, b] : spans) {
                // Samples k of the row sit at origin + (k + 0.5) / g.
                long k0 = static_cast<long>(std::ceil((a - mask.origin) * g - 0.5f));
                // A sample exactly on the left end is inside and one on the right end is not. With
                // grid 1 and origin -0.5, a span from 2 to 5 gives k from 2 to 4, three columns.
                long k1 = static_cast<long>(std::ceil((b - mask.origin) * g - 0.5f));
                k0 = std::max(k0, 0L);
                k1 = std::min(k1, static_cast<long>(mask.width) * g);
                for (long k = k0; k < k1; k++) {
                    const int x = static_cast<int>(k / g);
                    // k counts samples along the whole row. With grid 4, k = 13 in sample row 2 is
                    // pixel 3, bit 2 * 4 + 1 = 9. Setting a bit twice changes nothing, so
                    // overlapping shapes do not add coverage.
                    mask.bits[static_cast<size_t>(y) * mask.width + x] |= static_cast<uint16_t>(1u << (sy * g + k % g));
                    mask.box.left = std::min<LONG>(mask.box.left, x);
                    mask.box.right = std::max<LONG>(mask.box.right, x + 1);
                    mask.box.top = std::min<LONG>(mask.box.top, y);
                    mask.box.bottom = std::max<LONG>(mask.box.bottom, y + 1);
                }
            }
        }
}

// The cast keeps the low eight bits after the shift: 0 gives blue, 8 green, 16 red and 24 alpha.
uint8_t Channel(ARGB c, int shift)
{
    return static_cast<uint8_t>(c >> shift);
}

ARGB BrushColour(const BrushData &b, float x, float y)
{
    if (b.kind == BrushKind::Solid)
        return b.colour;
    if (b.kind == BrushKind::Hatch)
        return HatchSet(b.hatch, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))) ? b.colour
                                                                                                 : b.colour2;
    // Linear gradient, tiled beyond its two points.
    const float dx = b.x2 - b.x1, dy = b.y2 - b.y1;
    const float len = dx * dx + dy * dy;
    // Position of the point projected onto the line from the first point to the second, as a
    // fraction of its length. When the two points coincide, t is 0 and the start colour is used
    // throughout.
    float t = len > 0 ? ((x - b.x1) * dx + (y - b.y1) * dy) / len : 0;
    // Only the fraction is kept, which repeats the gradient: 1.25 becomes 0.25 and -0.25 becomes
    // 0.75. At exactly 1 it starts over with the first colour.
    t -= std::floor(t);
    ARGB out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Alpha is interpolated along with the colours. From 0 to 255 at t = 0.5 gives 127.5,
        // rounded to 128.
        const float v = Channel(b.colour, shift) + (Channel(b.colour2, shift) - Channel(b.colour, shift)) * t;
        out |= static_cast<ARGB>(std::lround(v)) << shift;
    }
    return out;
}

// Source over, not premultiplied; an opaque target keeps alpha 255.
uint32_t Blend(uint32_t dst, ARGB src, uint32_t alpha, bool opaque)
{
    // The source's strength is the alpha parameter, not the alpha within src, so that PaintMask
    // can lower it by coverage.
    if (alpha == 0)
        return dst;
    const uint32_t da = opaque ? 255 : dst >> 24;
    // Share of the old pixel that still shows. Over an opaque pixel with alpha 128 it is 127 and
    // outA is 255; over a fully transparent one it is 0 and the source colour is stored unchanged.
    const uint32_t keep = da * (255 - alpha) / 255;
    const uint32_t outA = alpha + keep;
    if (outA == 0)
        return 0;
    uint32_t out = (opaque ? 255u : outA) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = Channel(src, shift), d = Channel(dst, shift);
        // Dividing by the resulting alpha keeps the stored colour unpremultiplied; outA / 2 rounds
        // to nearest. Source 255 at alpha 128 over opaque 0 gives (32640 + 127) / 255 = 128.
        out |= ((s * alpha + d * keep + outA / 2) / outA) << shift;
    }
    return out;
}

void PaintMask(GpGraphics &g, const Mask &mask, const BrushData &brush)
{
    g_fills++;
    if (mask.box.left >= mask.box.right)
        return;
    // Fetched and stored for the covered box only, so a small shape on a DC does not move the
    // whole surface.
    g.Fetch(mask.box);
    const int samples = mask.grid * mask.grid;
    for (int y = mask.box.top; y < mask.box.bottom; y++) {
        uint32_t *row = g.Row(y);
        for (int x = mask.box.left; x < mask.box.right; x++) {
            const uint16_t bits = mask.bits[static_cast<size_t>(y) * mask.width + x];
            // Coverage is looked at before the clip, as walking the clip's tree costs far more
            // than reading the mask.
            if (!bits || g.Clipped(x, y))
                continue;
            const float at = g.HalfOffset() ? 0.5f : 0.0f;
            const ARGB c = BrushColour(brush, x + at, y + at);
            // Brush alpha scaled by the share of samples covered: alpha 255 with 8 of 16 samples
            // gives 127.
            const uint32_t alpha = (c >> 24) * static_cast<uint32_t>(__builtin_popcount(bits)) / samples;
            row[x] = Blend(row[x], c, alpha, g.Opaque());
        }
    }
    g.Store(mask.box);
}

void FillShape(GpGraphics &g, const PathData &path, const BrushData &brush)
{
    // A mask the size of the surface is allocated for each fill. Smoothing and offset are read
    // here, so a mode set later affects only later drawing.
    Mask mask(g.width, g.height, g.AntiAlias() ? 4 : 1, g.HalfOffset());
    AddShape(mask, path);
    PaintMask(g, mask, brush);
}

std::vector<GpPointF> EllipsePoints(float x, float y, float w, float h, float start, float sweep)
{
    // One step per 5 degrees, at least four: a full turn has 72 steps and 73 points, the last
    // falling on the first again.
    const int steps = std::max(4, static_cast<int>(std::ceil(std::fabs(sweep) / 5)));
    std::vector<GpPointF> points;
    const float cx = x + w / 2, cy = y + h / 2;
    const double rx = std::fabs(w) / 2.0, ry = std::fabs(h) / 2.0;
    for (int i = 0; i <= steps; i++) {
        // Angles are the true angles from the centre: the point is where the
        // ray at that angle meets the ellipse.
        const double a = (start + sweep * i / steps) * M_PI / 180.0;
        const double c = std::cos(a), sn = std::sin(a);
        // Distance from the centre to the ellipse along the ray. With rx 4 and ry 2 at 45 degrees
        // it is 8 / sqrt(2 + 8) = 2.53, which puts the point about 1.79 right and 1.79 down.
        const double along = rx > 0 && ry > 0 ? rx * ry / std::sqrt(ry * c * ry * c + rx * sn * rx * sn) : 0;
        // If either axis is 0 the formula would divide zero by zero, so the plain cosine and sine
        // form is used, which collapses to a line.
        const double px = rx > 0 && ry > 0 ? along * c : w / 2 * c, py = rx > 0 && ry > 0 ? along * sn : h / 2 * sn;
        points.push_back({static_cast<float>(cx + px), static_cast<float>(cy + py)});
    }
    return points;
}

// The join of a pen of half width 'half' at p, between the segment from a
// and the one to b: a disc (round), the triangle over the outer corner
// (bevel), or that corner carried to where the outer edges meet, cut square
// to the bisector at 10 half widths from p (miter, GDI+'s default limit).
void AddJoin(Mask &mask, GpPointF a, GpPointF p, GpPointF b, float half, LineJoin join)
{
    PathData piece;
    if (join == LineJoinRound) {
        piece.AddClosed(EllipsePoints(p.X - half, p.Y - half, half * 2, half * 2, 0, 360));
        AddShape(mask, piece);
        return;
    }
    float d1x = p.X - a.X, d1y = p.Y - a.Y, d2x = b.X - p.X, d2y = b.Y - p.Y;
    const float l1 = std::sqrt(d1x * d1x + d1y * d1y), l2 = std::sqrt(d2x * d2x + d2y * d2y);
    // No direction can be taken from a neighbour that coincides with the corner, so there is
    // nothing to join.
    if (l1 == 0 || l2 == 0)
        return;
    d1x /= l1, d1y /= l1, d2x /= l2, d2y /= l2;
    // The cross product of the unit directions: its sign tells which way the line turns, and so
    // which side has the gap.
    const float cross = d1x * d2y - d1y * d2x;
    if (std::fabs(cross) < 1e-6f)
        return; // straight on: the bands already meet
    const float side = cross > 0 ? -half : half; // towards the outer corner
    // The ends of the two bands' outer edges at the corner, each half a width away from p at right
    // angles to its segment.
    const GpPointF p1{p.X - d1y * side, p.Y + d1x * side};
    const GpPointF p2{p.X - d2y * side, p.Y + d2x * side};
    if (join == LineJoinBevel) {
        piece.AddClosed({p, p1, p2});
        AddShape(mask, piece);
        return;
    }
    // The two offsets added together point along the bisector, towards the outside of the corner.
    const float ux = p1.X + p2.X - 2 * p.X, uy = p1.Y + p2.Y - 2 * p.Y;
    const float ulen = std::sqrt(ux * ux + uy * uy);
    if (ulen == 0)
        return;
    const float cosHalf = ulen / (2 * half); // of half the turn
    // Distance from p to where the outer edges meet. For a right-angle turn cosHalf is 0.707, so a
    // half width of 2 reaches 2.83, far below the limit of 20.
    const float reach = half / cosHalf, limit = 10 * half;
    const GpPointF tip{p.X + ux / ulen * reach, p.Y + uy / ulen * reach};
    if (reach <= limit) {
        piece.AddClosed({p, p1, tip, p2});
    } else {
        const float along = half * cosHalf; // the outer corners' distance along the bisector
        // How far to go from each outer corner towards the tip so that the cut lies at the limit.
        // With half width 1 and cosHalf 0.05, reach is 20 and t = 9.95 / 19.95, about 0.5.
        const float t = (limit - along) / (reach - along);
        piece.AddClosed({p, p1, {p1.X + (tip.X - p1.X) * t, p1.Y + (tip.Y - p1.Y) * t},
                         {p2.X + (tip.X - p2.X) * t, p2.Y + (tip.Y - p2.Y) * t}, p2});
    }
    AddShape(mask, piece);
}

// A pen's outline: each segment as a band of the pen's width and each
// corner by the pen's join, all ORed into one mask.
void StrokeFigures(GpGraphics &g, const std::vector<Figure> &figures, const PenData &pen)
{
    // Bands and joins are collected in one mask and painted once, so a translucent pen does not
    // get darker where they overlap.
    Mask mask(g.width, g.height, g.AntiAlias() ? 4 : 1, g.HalfOffset());
    // A pen narrower than one pixel, width 0 included, is drawn one pixel wide.
    const float width = std::max(pen.width, 1.0f);
    const float half = width / 2;
    // Dash pattern in pen widths: on, off.
    const float on = pen.dash == DashStyleDot ? width : pen.dash == DashStyleDash ? 3 * width : 0;
    const float off = pen.dash == DashStyleSolid ? 0 : width;
    auto band = [&](GpPointF a, GpPointF b) {
        const float dx = b.X - a.X, dy = b.Y - a.Y;
        const float len = std::sqrt(dx * dx + dy * dy);
        // A segment of no length has no normal, and the division below needs a length.
        if (len == 0)
            return;
        // The segment's normal scaled to half the pen width; adding and subtracting it at both
        // ends gives the band's four corners.
        const float nx = -dy / len * half, ny = dx / len * half;
        PathData piece;
        piece.AddClosed({{a.X + nx, a.Y + ny}, {b.X + nx, b.Y + ny}, {b.X - nx, b.Y - ny}, {a.X - nx, a.Y - ny}});
        AddShape(mask, piece);
    };
    for (const Figure &f : figures) {
        const size_t n = f.points.size();
        // A closed figure has one more segment, from the last point to the first. The inner test
        // stops n - 1 from wrapping when a figure is empty.
        const size_t segments = f.closed ? n : (n ? n - 1 : 0);
        float phase = 0; // distance into the dash pattern, carried along the figure
        for (size_t i = 0; i < segments; i++) {
            const GpPointF a = f.points[i], b = f.points[(i + 1) % n];
            const float dx = b.X - a.X, dy = b.Y - a.Y;
            const float len = std::sqrt(dx * dx + dy * dy);
            // A solid pen has on == 0 and takes the whole segment as one band.
            if (on == 0) {
                band(a, b);
                continue;
            }
            for (float t = 0; t < len;) {
                const float period = on + off;
                const float at = std::fmod(phase, period);
                const bool drawing = at < on;
                // Each step ends at the next switch of the pattern or at the segment's end. With
                // width 2 and dashes (6 on, 2 off), a segment of 10 draws 0-6 and 8-10, and the
                // next one starts 2 into a dash.
                const float step = std::min(len - t, drawing ? on - at : period - at);
                if (drawing)
                    band({a.X + dx * t / len, a.Y + dy * t / len},
                         {a.X + dx * (t + step) / len, a.Y + dy * (t + step) / len});
                t += step;
                phase += step;
            }
        }
        // Joins where two segments meet (an open figure's ends stay flat).
        if (half > 0.75f && on == 0)
            for (size_t i = 0; i < n; i++) {
                if (!f.closed && (i == 0 || i + 1 == n))
                    continue;
                const GpPointF p = f.points[i];
                GpPointF before = p, after = p;
                // Walks back to the nearest point that differs from p, since repeated points give
                // no direction. An ellipse's last point, for instance, can fall on its first.
                for (size_t k = 1; k < n && before.X == p.X && before.Y == p.Y; k++) {
                    // An open figure must not wrap round to its other end in this search; the walk
                    // forward has the matching test.
                    if (!f.closed && k > i)
                        break;
                    before = f.points[(i + n - k) % n];
                }
                for (size_t k = 1; k < n && after.X == p.X && after.Y == p.Y; k++) {
                    if (!f.closed && i + k >= n)
                        break;
                    after = f.points[(i + k) % n];
                }
                AddJoin(mask, before, p, after, half, pen.join);
            }
    }
    // The pen's colour is painted as a solid brush, so fills and strokes share the same blending,
    // clipping and counting.
    BrushData brush;
    brush.colour = pen.colour;
    PaintMask(g, mask, brush);
}

GpStatus CheckGraphics(GpGraphics *g)
{
    return Live(g) ? Ok : InvalidParameter;
}

} // namespace

extern "C" {

GDIPAPI GpStatus WINAPI GdiplusStartup(ULONG_PTR *token, const GdiplusStartupInput *input, void *)
{
    if (!token || !input || input->GdiplusVersion != 1)
        return InvalidParameter;
    std::lock_guard<std::mutex> guard(g_lock);
    // Fails after the arguments are checked and before anything changes, so a refused start needs
    // no shutdown.
    if (g_failStartup)
        return GdiplusNotInitialized;
    g_starts++;
    *token = g_nextToken++;
    // The token is remembered so that GdiplusShutdown can recognise it.
    g_tokens.insert(*token);
    return Ok;
}

GDIPAPI void WINAPI GdiplusShutdown(ULONG_PTR token)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The count drops only if the token was still registered, so an unknown or repeated token has
    // no effect. Objects still alive are not freed here.
    if (g_tokens.erase(token))
        g_starts--;
}

GDIPAPI HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream **stream)
{
    if (!stream)
        return static_cast<HRESULT>(0x80070057); // E_INVALIDARG
    // Memory allocated here is known to nobody else, so the stream has to own it whatever the
    // caller asked for.
    if (!memory) {
        memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        deleteOnRelease = TRUE;
    }
    *stream = new GlobalStream(memory, deleteOnRelease != FALSE);
    return S_OK;
}

GDIPAPI GpStatus WINAPI GdipCreateBitmapFromFile(const WCHAR *filename, GpBitmap **bitmap)
{
    if (!bitmap || !filename)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!Started())
        return GdiplusNotInitialized;
    HANDLE f = CreateFileW(filename, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return FileNotFound;
    const DWORD size = GetFileSize(f, nullptr);
    std::vector<uint8_t> data(size);
    DWORD read = 0;
    // An empty file skips the read and ends as UnknownImageFormat in DecodeImageBytes. The read
    // count is compared as well, because ReadFile can succeed with fewer bytes than requested.
    const bool ok = size == 0 || (ReadFile(f, data.data(), size, &read, nullptr) && read == size);
    CloseHandle(f);
    if (!ok)
        return Win32Error;
    return DecodeImageBytes(data.data(), data.size(), bitmap);
}

GDIPAPI GpStatus WINAPI GdipCreateBitmapFromResource(HINSTANCE instance, const WCHAR *name, GpBitmap **bitmap)
{
    if (!bitmap || !name)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!Started())
        return GdiplusNotInitialized;
    char narrow[260];
    const char *resource = reinterpret_cast<const char *>(name);
    // A resource name may be a number stored in the pointer itself. That must be passed on
    // unchanged; only a real string is converted for the ANSI lookup.
    if (!IS_INTRESOURCE(name)) {
        if (WideCharToMultiByte(0, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0)
            return InvalidParameter;
        resource = narrow;
    }
    HRSRC found = FindResourceA(static_cast<HMODULE>(instance), resource, RT_BITMAP);
    if (!found)
        return InvalidParameter;
    HGLOBAL loaded = LoadResource(static_cast<HMODULE>(instance), found);
    const auto *data = static_cast<const uint8_t *>(loaded ? LockResource(loaded) : nullptr);
    const DWORD size = SizeofResource(static_cast<HMODULE>(instance), found);
    // A bitmap resource has no file header and so no pixel offset; the null pointer makes
    // DecodeDib take the pixels from behind the colour table.
    Bitmap *b = data ? DecodeDib(data, size, nullptr, 0) : nullptr;
    // The pixels have been copied into the bitmap by now, so the resource is no longer needed.
    if (loaded)
        FreeResource(loaded);
    *bitmap = b;
    return b ? Ok : InvalidParameter;
}

GDIPAPI GpStatus WINAPI GdipCreateBitmapFromStream(IStream *stream, GpBitmap **bitmap)
{
    if (!bitmap || !stream)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!Started())
        return GdiplusNotInitialized;
    std::vector<uint8_t> data;
    uint8_t buffer[4096];
    ULONG read = 0;
    do {
        // Reading starts at the stream's current position and a short block ends it, so data that
        // is an exact multiple of 4096 bytes costs one more, empty read. At most 64 MiB are taken;
        // the stream is not kept.
        stream->Read(buffer, sizeof buffer, &read);
        data.insert(data.end(), buffer, buffer + read);
    } while (read == sizeof buffer && data.size() < (64u << 20));
    return DecodeImageBytes(data.data(), data.size(), bitmap);
}

GDIPAPI GpStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE *scan0,
                                                   GpBitmap **bitmap)
{
    if (!bitmap)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!Started())
        return GdiplusNotInitialized;
    if (format != PixelFormat24bppRGB && format != PixelFormat32bppRGB && format != PixelFormat32bppARGB &&
        format != PixelFormat32bppPARGB)
        return InvalidParameter;
    Bitmap *b = NewBitmap(width, height, format);
    if (!b)
        return InvalidParameter;
    // Without source pixels the bitmap keeps NewBitmap's initial fill. With them the data is
    // copied, so the caller's buffer is not referred to afterwards.
    if (scan0) {
        const int bytes = format == PixelFormat24bppRGB ? 3 : 4;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                // The offset is computed as signed, so a negative stride works when scan0 points
                // at the row to be shown first.
                const BYTE *p = scan0 + static_cast<ptrdiff_t>(y) * stride + x * bytes;
                uint32_t a = bytes == 4 && b->HasAlpha() ? p[3] : 255;
                uint32_t r = p[2], gr = p[1], bl = p[0];
                // Premultiplied colours are divided back by alpha: 64 at alpha 128 becomes 64 *
                // 255 / 128 = 127. Alpha 0 is skipped to avoid the division, and the cap covers
                // input whose colour exceeds its alpha.
                if (format == PixelFormat32bppPARGB && a) {
                    r = std::min(255u, r * 255 / a);
                    gr = std::min(255u, gr * 255 / a);
                    bl = std::min(255u, bl * 255 / a);
                }
                b->pixels[static_cast<size_t>(y) * width + x] = a << 24 | r << 16 | gr << 8 | bl;
            }
    }
    *bitmap = b;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap **bitmap)
{
    if (!bitmap)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!Started())
        return GdiplusNotInitialized;
    BITMAP info;
    if (!hbm || GetObjectA(hbm, sizeof info, &info) == 0)
        return InvalidParameter;
    Bitmap *b = NewBitmap(info.bmWidth, info.bmHeight, PixelFormat32bppRGB);
    if (!b)
        return InvalidParameter;
    // Asks GDI for 32-bit top-down rows whatever the bitmap's own depth, so the result can be
    // written straight into the pixel vector.
    BITMAPINFO header = TopDown32(info.bmWidth, info.bmHeight);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, hbm, 0, static_cast<UINT>(info.bmHeight), b->pixels.data(), &header,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // NewBitmap has already registered the bitmap, so a short read has to take it out of the live
    // set as well as free it.
    if (rows != info.bmHeight) {
        Untrack(b);
        delete b;
        return GenericError;
    }
    // The top byte GDI delivers is not an alpha value; it is set to 255 to keep the rule for
    // formats without alpha.
    for (uint32_t &p : b->pixels)
        p |= 0xFF000000u;
    *bitmap = b;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateHBITMAPFromBitmap(GpBitmap *bitmap, HBITMAP *hbm, ARGB background)
{
    Bitmap *b = AsBitmap(bitmap);
    if (!b || !hbm)
        return InvalidParameter;
    BITMAPINFO header = TopDown32(b->width, b->height);
    void *bits = nullptr;
    *hbm = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!*hbm || !bits)
        return GenericError;
    auto *out = static_cast<uint32_t *>(bits);
    // Both buffers are top-down with no row padding, so one index serves both. The background is
    // forced opaque, and the result has the image's transparent parts filled with it.
    for (size_t i = 0; i < b->pixels.size(); i++)
        out[i] = Blend(background | 0xFF000000u, b->pixels[i], b->pixels[i] >> 24, true);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDisposeImage(GpImage *image)
{
    if (!Live(image))
        return InvalidParameter;
    // Removed from the live set before the memory is freed: afterwards the address could go to a
    // new object, whose entry would then be the one erased.
    Untrack(image);
    delete image;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetImageWidth(GpImage *image, UINT *width)
{
    Bitmap *b = AsBitmap(image);
    if (!b || !width)
        return InvalidParameter;
    *width = static_cast<UINT>(b->width);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetImageHeight(GpImage *image, UINT *height)
{
    Bitmap *b = AsBitmap(image);
    if (!b || !height)
        return InvalidParameter;
    *height = static_cast<UINT>(b->height);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetImageFlags(GpImage *image, UINT *flags)
{
    Bitmap *b = AsBitmap(image);
    if (!b || !flags)
        return InvalidParameter;
    *flags = b->HasAlpha() ? ImageFlagsHasAlpha : ImageFlagsNone;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetImagePixelFormat(GpImage *image, PixelFormat *format)
{
    Bitmap *b = AsBitmap(image);
    if (!b || !format)
        return InvalidParameter;
    *format = b->format;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipBitmapGetPixel(GpBitmap *bitmap, INT x, INT y, ARGB *colour)
{
    Bitmap *b = AsBitmap(bitmap);
    if (!b || !colour || x < 0 || y < 0 || x >= b->width || y >= b->height)
        return InvalidParameter;
    *colour = b->pixels[static_cast<size_t>(y) * b->width + x];
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipBitmapSetPixel(GpBitmap *bitmap, INT x, INT y, ARGB colour)
{
    Bitmap *b = AsBitmap(bitmap);
    if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height)
        return InvalidParameter;
    // An image without alpha stores the colour as opaque whatever alpha was passed in, so the
    // value read back may differ from the one set.
    b->pixels[static_cast<size_t>(y) * b->width + x] = b->HasAlpha() ? colour : colour | 0xFF000000u;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateFromHDC(HDC hdc, GpGraphics **graphics)
{
    if (!graphics || !hdc)
        return InvalidParameter;
    *graphics = nullptr;
    if (!Started())
        return GdiplusNotInitialized;
    // The screen size serves for a display DC. A memory DC draws on its selected bitmap, so that
    // bitmap's size replaces it below; selecting another bitmap later does not change the size
    // kept here.
    int width = GetDeviceCaps(hdc, HORZRES), height = GetDeviceCaps(hdc, VERTRES);
    BITMAP selected;
    HGDIOBJ current = GetCurrentObject(hdc, OBJ_BITMAP);
    if (GetObjectType(hdc) == OBJ_MEMDC && current && GetObjectA(current, sizeof selected, &selected)) {
        width = selected.bmWidth;
        height = selected.bmHeight;
    }
    if (width <= 0 || height <= 0)
        return InvalidParameter;
    auto *g = new GpGraphics;
    g->dc = hdc;
    g->width = width;
    g->height = height;
    BITMAPINFO header = TopDown32(width, height);
    void *bits = nullptr;
    g->copy = CreateDIBSection(hdc, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    g->copyDc = CreateCompatibleDC(hdc);
    // Any of the three may be missing, so the ones that were created are released one by one
    // before giving up.
    if (!g->copy || !g->copyDc || !bits) {
        if (g->copy)
            DeleteObject(g->copy);
        if (g->copyDc)
            DeleteDC(g->copyDc);
        delete g;
        return OutOfMemory;
    }
    // The previous bitmap is kept because the copy must be selected out again before it can be
    // deleted.
    g->oldCopy = SelectObject(g->copyDc, g->copy);
    g->copyBits = static_cast<uint32_t *>(bits);
    *graphics = Track(g);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetImageGraphicsContext(GpImage *image, GpGraphics **graphics)
{
    Bitmap *b = AsBitmap(image);
    if (!b || !graphics)
        return InvalidParameter;
    if (b->format == PixelFormat8bppIndexed)
        return InvalidParameter; // no surface on an indexed image
    auto *g = new GpGraphics;
    // The image is only referred to, so it has to outlive this graphics object.
    g->image = b;
    g->width = b->width;
    g->height = b->height;
    *graphics = Track(g);
    return Ok;
}

namespace
{

// Discards the copy without taking its pixels back. GdipReleaseDC copies them first;
// GdipDeleteGraphics does not, so drawing on a DC that was not released is lost.
void DropImageDc(GpGraphics &g)
{
    if (!g.imageDc)
        return;
    // A bitmap cannot be deleted while it is selected into a DC, hence the order: select the old
    // one back, delete the DC, delete the bitmap.
    SelectObject(g.imageDc, g.oldImageCopy);
    DeleteDC(g.imageDc);
    DeleteObject(g.imageCopy);
    g.imageDc = nullptr;
    g.imageCopy = nullptr;
    g.imageCopyBits = nullptr;
}

} // namespace

GDIPAPI GpStatus WINAPI GdipDeleteGraphics(GpGraphics *graphics)
{
    if (!Live(graphics))
        return InvalidParameter;
    Untrack(graphics);
    DropImageDc(*graphics);
    if (graphics->copyDc) {
        SelectObject(graphics->copyDc, graphics->oldCopy);
        DeleteDC(graphics->copyDc);
        DeleteObject(graphics->copy);
    }
    delete graphics;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetDC(GpGraphics *graphics, HDC *hdc)
{
    if (!Live(graphics) || !hdc)
        return InvalidParameter;
    GpGraphics &g = *graphics;
    // A surface on a DC hands out that same DC; there is no copy to make and nothing to undo on
    // release.
    if (g.dc) {
        *hdc = g.dc;
        return Ok;
    }
    // One DC at a time per graphics: a second request fails until GdipReleaseDC is called.
    if (g.imageDc)
        return ObjectBusy;
    // On an image: GDI draws on a 32-bit copy whose top bytes are all 0xFF;
    // GDI writes clear them, which marks the pixels to take back.
    BITMAPINFO header = TopDown32(g.width, g.height);
    void *bits = nullptr;
    g.imageCopy = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    g.imageDc = CreateCompatibleDC(nullptr);
    if (!g.imageCopy || !g.imageDc || !bits) {
        if (g.imageCopy)
            DeleteObject(g.imageCopy);
        if (g.imageDc)
            DeleteDC(g.imageDc);
        // Cleared so that later calls see no DC outstanding and DropImageDc does not free the
        // handles again.
        g.imageCopy = nullptr;
        g.imageDc = nullptr;
        return OutOfMemory;
    }
    g.oldImageCopy = SelectObject(g.imageDc, g.imageCopy);
    g.imageCopyBits = static_cast<uint32_t *>(bits);
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++)
            g.imageCopyBits[static_cast<size_t>(y) * g.width + x] = 0xFF000000u | (g.Row(y)[x] & 0xFFFFFF);
    *hdc = g.imageDc;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipReleaseDC(GpGraphics *graphics, HDC hdc)
{
    if (!Live(graphics))
        return InvalidParameter;
    GpGraphics &g = *graphics;
    // The DC a surface was made on is accepted with no work, since GDI drew on it directly; a
    // handle that is neither of the two is refused.
    if (!g.imageDc || hdc != g.imageDc)
        return g.dc && hdc == g.dc ? Ok : InvalidParameter;
    // What GDI drew comes back opaque, inside the clip.
    for (int y = 0; y < g.height; y++) {
        // Pixels whose marker is still 0xFF were not drawn on, so the image keeps its own value
        // there, including the alpha that the copy could not carry.
        uint32_t *row = g.Row(y);
        const uint32_t *drawn = g.imageCopyBits + static_cast<size_t>(y) * g.width;
        for (int x = 0; x < g.width; x++)
            if ((drawn[x] >> 24) != 0xFF && !g.Clipped(x, y))
                row[x] = 0xFF000000u | (drawn[x] & 0xFFFFFF);
    }
    DropImageDc(g);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGraphicsClear(GpGraphics *graphics, ARGB colour)
{
    if (CheckGraphics(graphics) != Ok)
        return InvalidParameter;
    GpGraphics &g = *graphics;
    const RECT all{0, 0, g.width, g.height};
    g.Fetch(all);
    // The colour replaces the pixels instead of blending with them, so an image with alpha can be
    // cleared to transparent. The clip is respected.
    for (int y = 0; y < g.height; y++) {
        uint32_t *row = g.Row(y);
        for (int x = 0; x < g.width; x++)
            if (!g.Clipped(x, y))
                row[x] = g.Opaque() ? colour | 0xFF000000u : colour;
    }
    g.Store(all);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetSmoothingMode(GpGraphics *graphics, SmoothingMode mode)
{
    if (CheckGraphics(graphics) != Ok)
        return InvalidParameter;
    graphics->smoothing = mode;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetSmoothingMode(GpGraphics *graphics, SmoothingMode *mode)
{
    if (CheckGraphics(graphics) != Ok || !mode)
        return InvalidParameter;
    *mode = graphics->smoothing;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetPixelOffsetMode(GpGraphics *graphics, PixelOffsetMode mode)
{
    if (CheckGraphics(graphics) != Ok)
        return InvalidParameter;
    graphics->offset = mode;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetClipRegion(GpGraphics *graphics, GpRegion *region, CombineMode mode)
{
    if (CheckGraphics(graphics) != Ok || !Live(region))
        return InvalidParameter;
    // The clip takes the region's current shape. Combining the region further gives it a new node,
    // so the clip does not follow later changes.
    graphics->clip = Combine(graphics->clip, region->region, mode);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetClipRectI(GpGraphics *graphics, INT x, INT y, INT width, INT height, CombineMode mode)
{
    if (CheckGraphics(graphics) != Ok)
        return InvalidParameter;
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Rect;
    n->rect = {x, y, x + width, y + height};
    graphics->clip = Combine(graphics->clip, n, mode);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetClipPath(GpGraphics *graphics, GpPath *path, CombineMode mode)
{
    if (CheckGraphics(graphics) != Ok || !Live(path))
        return InvalidParameter;
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Path;
    // The path is copied, so points added to it later do not alter the clip.
    n->path = path->data;
    graphics->clip = Combine(graphics->clip, n, mode);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipResetClip(GpGraphics *graphics)
{
    if (CheckGraphics(graphics) != Ok)
        return InvalidParameter;
    graphics->clip.reset();
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateSolidFill(ARGB colour, GpSolidFill **brush)
{
    if (!brush)
        return InvalidParameter;
    auto *b = new SolidBrush;
    b->data.colour = colour;
    *brush = Track(b);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateLineBrushI(const GpPoint *point1, const GpPoint *point2, ARGB colour1, ARGB colour2,
                                             WrapMode, GpLineGradient **brush)
{
    if (!brush || !point1 || !point2)
        return InvalidParameter;
    // The wrap mode argument is not used: BrushColour repeats the gradient in every case.
    auto *b = new LineBrush;
    b->data.kind = BrushKind::Linear;
    b->data.colour = colour1;
    b->data.colour2 = colour2;
    b->data.x1 = static_cast<float>(point1->X);
    b->data.y1 = static_cast<float>(point1->Y);
    b->data.x2 = static_cast<float>(point2->X);
    b->data.y2 = static_cast<float>(point2->Y);
    *brush = Track(b);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateHatchBrush(HatchStyle style, ARGB foreground, ARGB background, GpHatch **brush)
{
    // The accepted styles are those HatchSet can draw, so each brush that gets created has a
    // pattern.
    if (!brush || (style != HatchStyleHorizontal && style != HatchStyleVertical && style != HatchStyleCross &&
                   style != HatchStyleForwardDiagonal && style != HatchStyleBackwardDiagonal &&
                   style != HatchStyleDiagonalCross && style != HatchStyle25Percent && style != HatchStyle50Percent))
        return InvalidParameter;
    auto *b = new HatchBrush;
    b->data.kind = BrushKind::Hatch;
    b->data.hatch = style;
    b->data.colour = foreground;
    b->data.colour2 = background;
    *brush = Track(b);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDeleteBrush(GpBrush *brush)
{
    if (!Live(brush))
        return InvalidParameter;
    Untrack(brush);
    delete brush;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreatePen1(ARGB colour, float width, GpUnit, GpPen **pen)
{
    // Width 0 is allowed here and raised to one pixel when stroking. The unit argument is ignored,
    // so the width counts in pixels.
    if (!pen || width < 0)
        return InvalidParameter;
    auto *p = new GpPen;
    p->data.colour = colour;
    p->data.width = width;
    *pen = Track(p);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDeletePen(GpPen *pen)
{
    if (!Live(pen))
        return InvalidParameter;
    Untrack(pen);
    delete pen;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetPenDashStyle(GpPen *pen, DashStyle style)
{
    // A range test that relies on the order of the enumeration. StrokeFigures has patterns for
    // solid, dash and dot.
    if (!Live(pen) || style < DashStyleSolid || style > DashStyleDot)
        return InvalidParameter;
    pen->data.dash = style;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetPenLineJoin(GpPen *pen, LineJoin join)
{
    if (!Live(pen))
        return InvalidParameter;
    pen->data.join = join;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreatePath(GpFillMode mode, GpPath **path)
{
    if (!path)
        return InvalidParameter;
    auto *p = new GpPath;
    p->data.mode = mode;
    *path = Track(p);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDeletePath(GpPath *path)
{
    if (!Live(path))
        return InvalidParameter;
    Untrack(path);
    delete path;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipClonePath(GpPath *path, GpPath **clone)
{
    if (!Live(path) || !clone)
        return InvalidParameter;
    auto *p = new GpPath;
    // Copied by value together with its 'open' flag, so a line added to the clone carries on its
    // last figure without touching the original.
    p->data = path->data;
    *clone = Track(p);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipAddPathArcI(GpPath *path, INT x, INT y, INT width, INT height, float start, float sweep)
{
    if (!Live(path))
        return InvalidParameter;
    // The points join the open figure, so an arc added after another arc or a line is linked to it
    // by a straight segment; this is how rounded rectangles are put together.
    for (const GpPointF &p : EllipsePoints(float(x), float(y), float(width), float(height), start, sweep))
        path->data.Add(p.X, p.Y);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipAddPathLineI(GpPath *path, INT x1, INT y1, INT x2, INT y2)
{
    if (!Live(path))
        return InvalidParameter;
    path->data.Add(float(x1), float(y1));
    path->data.Add(float(x2), float(y2));
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipAddPathPolygonI(GpPath *path, const GpPoint *points, INT count)
{
    if (!Live(path) || !points || count < 3)
        return InvalidParameter;
    std::vector<GpPointF> f;
    for (INT i = 0; i < count; i++)
        f.push_back({float(points[i].X), float(points[i].Y)});
    path->data.AddClosed(std::move(f));
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipAddPathRectangleI(GpPath *path, INT x, INT y, INT width, INT height)
{
    if (!Live(path))
        return InvalidParameter;
    const float l = float(x), t = float(y), r = float(x + width), b = float(y + height);
    path->data.AddClosed({{l, t}, {r, t}, {r, b}, {l, b}});
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipAddPathEllipseI(GpPath *path, INT x, INT y, INT width, INT height)
{
    if (!Live(path))
        return InvalidParameter;
    path->data.AddClosed(EllipsePoints(float(x), float(y), float(width), float(height), 0, 360));
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipClosePathFigure(GpPath *path)
{
    if (!Live(path))
        return InvalidParameter;
    // Marks the figure so that stroking draws the closing segment and its joins. With no open
    // figure nothing changes.
    if (path->data.open && !path->data.figures.empty())
        path->data.figures.back().closed = true;
    path->data.open = false;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipGetPointCount(GpPath *path, INT *count)
{
    if (!Live(path) || !count)
        return InvalidParameter;
    // Counts the points as stored here: curves count their sampled points, and repeated points
    // that Add dropped are not included.
    size_t n = 0;
    for (const Figure &f : path->data.figures)
        n += f.points.size();
    *count = static_cast<INT>(n);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateRegionRectI(const RECT *rect, GpRegion **region)
{
    if (!rect || !region)
        return InvalidParameter;
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Rect;
    n->rect = *rect;
    auto *r = new GpRegion;
    r->region = n;
    *region = Track(r);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateRegionPath(GpPath *path, GpRegion **region)
{
    if (!Live(path) || !region)
        return InvalidParameter;
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Path;
    n->path = path->data;
    auto *r = new GpRegion;
    r->region = n;
    *region = Track(r);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateRegionHrgn(HRGN hrgn, GpRegion **region)
{
    if (!region)
        return InvalidParameter;
    // CombineRgn writes into an existing region, so an empty one is made first to receive the
    // copy.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    if (!copy || CombineRgn(copy, hrgn, nullptr, RGN_COPY) == ERROR) {
        if (copy)
            DeleteObject(copy);
        return InvalidParameter;
    }
    auto n = std::make_shared<RegionNode>();
    n->kind = RegionNode::Hrgn;
    // The node owns the copy and deletes it; the caller's handle remains the caller's.
    n->hrgn = copy;
    auto *r = new GpRegion;
    r->region = n;
    *region = Track(r);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCombineRegionRegion(GpRegion *region, GpRegion *other, CombineMode mode)
{
    if (!Live(region) || !Live(other))
        return InvalidParameter;
    // Only this object is pointed at the new tree; clips that took the earlier shape keep it.
    region->region = Combine(region->region, other->region, mode);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDeleteRegion(GpRegion *region)
{
    if (!Live(region))
        return InvalidParameter;
    Untrack(region);
    // Gives up this object's share of the tree; clips and regions combined from it still hold
    // theirs.
    delete region;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipIsVisibleRegionPointI(GpRegion *region, INT x, INT y, GpGraphics *, BOOL *result)
{
    // The pixel's centre is tested, so for the rectangle from 0 to 10 the point 9 is visible and
    // 10 is not. The graphics argument is ignored.
    if (!Live(region) || !result)
        return InvalidParameter;
    *result = Contains(*region->region, x + 0.5f, y + 0.5f);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipFillRectangleI(GpGraphics *graphics, GpBrush *brush, INT x, INT y, INT width, INT height)
{
    if (CheckGraphics(graphics) != Ok || !Live(brush))
        return InvalidParameter;
    PathData p;
    const float l = float(x), t = float(y), r = float(x + width), b = float(y + height);
    p.AddClosed({{l, t}, {r, t}, {r, b}, {l, b}});
    FillShape(*graphics, p, DataOf(brush));
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipFillPolygonI(GpGraphics *graphics, GpBrush *brush, const GpPoint *points, INT count,
                                         GpFillMode mode)
{
    if (CheckGraphics(graphics) != Ok || !Live(brush) || !points || count < 3)
        return InvalidParameter;
    PathData p;
    p.mode = mode;
    std::vector<GpPointF> f;
    for (INT i = 0; i < count; i++)
        f.push_back({float(points[i].X), float(points[i].Y)});
    p.AddClosed(std::move(f));
    FillShape(*graphics, p, DataOf(brush));
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipFillEllipseI(GpGraphics *graphics, GpBrush *brush, INT x, INT y, INT width, INT height)
{
    if (CheckGraphics(graphics) != Ok || !Live(brush))
        return InvalidParameter;
    PathData p;
    p.AddClosed(EllipsePoints(float(x), float(y), float(width), float(height), 0, 360));
    FillShape(*graphics, p, DataOf(brush));
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipFillPath(GpGraphics *graphics, GpBrush *brush, GpPath *path)
{
    if (CheckGraphics(graphics) != Ok || !Live(brush) || !Live(path))
        return InvalidParameter;
    // The path's own fill mode applies, and open figures are filled as closed ones.
    FillShape(*graphics, path->data, DataOf(brush));
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDrawPath(GpGraphics *graphics, GpPen *pen, GpPath *path)
{
    if (CheckGraphics(graphics) != Ok || !Live(pen) || !Live(path))
        return InvalidParameter;
    StrokeFigures(*graphics, path->data.figures, pen->data);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDrawLinesI(GpGraphics *graphics, GpPen *pen, const GpPoint *points, INT count)
{
    if (CheckGraphics(graphics) != Ok || !Live(pen) || !points || count < 2)
        return InvalidParameter;
    // Left open, so no segment runs from the last point to the first, and the two ends get no
    // join.
    Figure f;
    for (INT i = 0; i < count; i++)
        f.points.push_back({float(points[i].X), float(points[i].Y)});
    StrokeFigures(*graphics, {f}, pen->data);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDrawRectangleI(GpGraphics *graphics, GpPen *pen, INT x, INT y, INT width, INT height)
{
    if (CheckGraphics(graphics) != Ok || !Live(pen))
        return InvalidParameter;
    const float l = float(x), t = float(y), r = float(x + width), b = float(y + height);
    // A closed figure, so all four corners are joined. The pen lies centred on the edges, half its
    // width on either side.
    StrokeFigures(*graphics, {Figure{{{l, t}, {r, t}, {r, b}, {l, b}}, true}}, pen->data);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipCreateImageAttributes(GpImageAttributes **attributes)
{
    if (!attributes)
        return InvalidParameter;
    *attributes = Track(new GpImageAttributes);
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDisposeImageAttributes(GpImageAttributes *attributes)
{
    if (!Live(attributes))
        return InvalidParameter;
    Untrack(attributes);
    delete attributes;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetImageAttributesColorMatrix(GpImageAttributes *attributes, ColorAdjustType, BOOL enable,
                                                          const ColorMatrix *matrix, const ColorMatrix *,
                                                          ColorMatrixFlags)
{
    if (!Live(attributes) || (enable && !matrix))
        return InvalidParameter;
    // Switching off leaves the old matrix stored but unused. The adjust type, the second matrix
    // and the flags are ignored.
    attributes->data.matrix = enable != FALSE;
    if (enable)
        attributes->data.m = *matrix;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipSetImageAttributesColorKeys(GpImageAttributes *attributes, ColorAdjustType, BOOL enable,
                                                        ARGB low, ARGB high)
{
    if (!Live(attributes))
        return InvalidParameter;
    attributes->data.key = enable != FALSE;
    attributes->data.low = low;
    attributes->data.high = high;
    return Ok;
}

GDIPAPI GpStatus WINAPI GdipDrawImageRectRectI(GpGraphics *graphics, GpImage *image, INT dx, INT dy, INT dw, INT dh,
                                               INT sx, INT sy, INT sw, INT sh, GpUnit unit,
                                               const GpImageAttributes *attributes, void *, void *)
{
    Bitmap *src = AsBitmap(image);
    if (CheckGraphics(graphics) != Ok || !src || unit != UnitPixel || (attributes && !Live(attributes)))
        return InvalidParameter;
    // Counted before the size tests, so a call that draws nothing still raises the count.
    g_fills++;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return Ok;
    GpGraphics &g = *graphics;
    // Loops run over the visible part of the destination only, while the source position is still
    // worked out from the full rectangle, so cutting off an edge does not change the scale.
    const RECT box{std::max(0, dx), std::max(0, dy), std::min(g.width, dx + dw), std::min(g.height, dy + dh)};
    if (box.left >= box.right || box.top >= box.bottom)
        return Ok;
    g.Fetch(box);
    const Attributes *a = attributes ? &attributes->data : nullptr;
    for (int y = box.top; y < box.bottom; y++) {
        uint32_t *row = g.Row(y);
        // Nearest source row to the destination pixel's centre, in whole numbers. Scaling 4 rows
        // to 2, row 0 gives 1 * 4 / 4 = 1 and row 1 gives 3 * 4 / 4 = 3.
        const int v = sy + static_cast<int>((static_cast<int64_t>(y - dy) * 2 + 1) * sh / (2 * dh));
        for (int x = box.left; x < box.right; x++) {
            const int u = sx + static_cast<int>((static_cast<int64_t>(x - dx) * 2 + 1) * sw / (2 * dw));
            // Where the source rectangle reaches beyond the image, the destination is left as it
            // was.
            if (u < 0 || v < 0 || u >= src->width || v >= src->height || g.Clipped(x, y))
                continue;
            uint32_t c = src->pixels[static_cast<size_t>(v) * src->width + u];
            if (!src->HasAlpha())
                c |= 0xFF000000u;
            // Both bounds are inclusive and alpha is not compared. A pixel is skipped only if
            // blue, green and red are all within range.
            if (a && a->key) {
                bool inside = true;
                for (int shift = 0; shift < 24; shift += 8)
                    inside = inside && Channel(c, shift) >= Channel(a->low, shift) &&
                             Channel(c, shift) <= Channel(a->high, shift);
                if (inside)
                    continue;
            }
            if (a && a->matrix) {
                // Inputs run red, green, blue, alpha and a constant 1, so the matrix's fifth row
                // adds a fixed offset to each output.
                const float in[5] = {Channel(c, 16) / 255.0f, Channel(c, 8) / 255.0f, Channel(c, 0) / 255.0f,
                                     Channel(c, 24) / 255.0f, 1.0f};
                uint32_t out[4];
                for (int j = 0; j < 4; j++) {
                    float s = 0;
                    for (int i = 0; i < 5; i++)
                        s += in[i] * a->m.m[i][j];
                    // Clamped before scaling, because a matrix may push a channel below 0 or above
                    // 1, and the bits would then spill into its neighbours.
                    out[j] = static_cast<uint32_t>(std::lround(std::clamp(s, 0.0f, 1.0f) * 255));
                }
                c = out[3] << 24 | out[0] << 16 | out[1] << 8 | out[2];
            }
            row[x] = Blend(row[x], c, c >> 24, g.Opaque());
        }
    }
    g.Store(box);
    return Ok;
}

} // extern "C"

namespace simgdiplus
{

uint32_t FillCount()
{
    return g_fills;
}

// Images, graphics, brushes, pens, paths, regions and attributes together; a count that does not
// return to its earlier value shows an object that was not deleted. Streams are not tracked.
uint32_t LiveObjects()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<uint32_t>(g_live.size());
}

uint32_t StartCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_starts;
}

// The setting stays until it is changed again and affects later GdiplusStartup calls only; starts
// already made remain valid.
void FailStartup(bool fail)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_failStartup = fail;
}

} // namespace simgdiplus
