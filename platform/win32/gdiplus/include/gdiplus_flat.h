/*
 * Offers GDI+ drawing as C functions that work on objects held by pointer. A caller starts the
 * library and creates a surface, usually with a brush, pen, path or region. It passes these to the
 * fill, outline or image calls, then frees each object through its matching delete or dispose
 * call. Results come back through pointer parameters, while the return value carries the status.
 * The class hierarchy lets one call take several kinds of object, and the counters at the end let
 * tests check for drawing calls and leftover objects.
 */
#pragma once
// The desktop's GDI+ through its flat interface: bitmaps (from files,
// resources, streams, memory and GDI bitmaps), drawing surfaces on images
// and DCs, brushes, pens, paths, regions and image attributes. Drawing is
// deterministic to the pixel: anti-aliasing samples a fixed 4 x 4 grid.
// Declares only what the system uses.
#include "windows.h"
#include "wingdi.h"

// Keeps these functions exported even when the library is built with hidden visibility as its
// default.
#define GDIPAPI __attribute__((visibility("default")))

// The numbers are part of the binary interface, so the jump from 13 to 18 has to stay. Ok is zero,
// so any nonzero status is a failure.
enum GpStatus {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    GdiplusNotInitialized = 18,
};

// Alpha is in the top byte, then red, green and blue: 0x80FF0000 is red at about half opacity.
typedef DWORD ARGB;
typedef INT PixelFormat;
// The second-lowest byte of each format is its bits per pixel: 0x18 is 24 in PixelFormat24bppRGB,
// and 0x20 is 32 in the three 32-bit formats.
#define PixelFormat8bppIndexed 0x00030803
#define PixelFormat24bppRGB 0x00021808
#define PixelFormat32bppRGB 0x00022009
#define PixelFormat32bppARGB 0x0026200A
#define PixelFormat32bppPARGB 0x000E200B

// A bit to be tested with &, not a value to compare for equality.
enum ImageFlags { ImageFlagsNone = 0, ImageFlagsHasAlpha = 2 };
enum GpUnit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };
// Alternate fills where a ray crosses the outline an odd number of times, winding where the signed
// crossings don't cancel. Inside two nested squares drawn in the same direction the count is 2:
// alternate leaves a hole there, winding fills it.
enum GpFillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum SmoothingMode { SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1, SmoothingModeHighQuality = 2,
                     SmoothingModeNone = 3, SmoothingModeAntiAlias = 4 };
// In GDI+, None puts pixel centres on whole coordinates and Half puts them at .5. A fill from 0 to
// 2 then covers pixels 0 and 1 exactly, where None would cover half of pixels 0 and 2.
enum PixelOffsetMode { PixelOffsetModeDefault = 0, PixelOffsetModeHighSpeed = 1, PixelOffsetModeHighQuality = 2,
                       PixelOffsetModeNone = 3, PixelOffsetModeHalf = 4 };
// Exclude keeps the old area minus the new one, and Complement the new minus the old. With old 0
// to 10 and new 5 to 15, Intersect gives 5 to 10, Exclude 0 to 5, Complement 10 to 15, and Xor
// both outer parts.
enum CombineMode { CombineModeReplace = 0, CombineModeIntersect = 1, CombineModeUnion = 2, CombineModeXor = 3,
                   CombineModeExclude = 4, CombineModeComplement = 5 };
enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3,
                WrapModeClamp = 4 };
// The values have gaps (5, 9, 11), so a check against the largest one doesn't prove that a style
// is declared here.
enum HatchStyle { HatchStyleHorizontal = 0, HatchStyleVertical = 1, HatchStyleForwardDiagonal = 2,
                  HatchStyleBackwardDiagonal = 3, HatchStyleCross = 4, HatchStyleDiagonalCross = 5,
                  HatchStyle25Percent = 9, HatchStyle50Percent = 11 };
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2 };
enum LineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0 };

struct GpPointF {
    float X, Y;
};
struct GpPoint {
    INT X, Y;
};
// Holds a size, not a far corner: X 10 with Width 20 ends at 30. RECT, which GdipCreateRegionRectI
// takes, holds the right and bottom edges instead.
struct GpRectF {
    float X, Y, Width, Height;
};
// GDI+ multiplies the row (red, green, blue, alpha, 1) by this matrix, so row 4 holds the amounts
// added. An identity matrix with m[3][3] set to 0.5 halves the opacity.
struct ColorMatrix {
    float m[5][5];
};

class GpImage
{
  public:
    virtual ~GpImage() = default;
};
// Deriving from GpImage lets a bitmap go to the image calls without a cast, and the virtual
// destructor lets it be deleted through the base pointer.
class GpBitmap : public GpImage
{
};
// Only declared, so callers can hold a pointer to it but can't create or copy one themselves.
class GpGraphics;
class GpBrush
{
  public:
    virtual ~GpBrush() = default;
};
// A GpSolidFill pointer converts to GpBrush, but a pointer to that pointer doesn't. Create into a
// variable of the exact type, then pass it on as a brush.
class GpSolidFill : public GpBrush
{
};
class GpLineGradient : public GpBrush
{
};
class GpHatch : public GpBrush
{
};
class GpPen;
class GpPath;
class GpRegion;
class GpImageAttributes;

// A minimal stream: what CreateStreamOnHGlobal gives.
struct IStream {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Read(void *buffer, ULONG size, ULONG *read) = 0;
    virtual ~IStream() = default;
};

// The member defaults make a plainly declared object ready to pass to GdiplusStartup.
struct GdiplusStartupInput {
    uint32_t GdiplusVersion = 1;
    void *DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};

extern "C" {

// Start-up: every call below but these answers GdiplusNotInitialized
// until a start-up; each start-up's token is shut down once.
GDIPAPI GpStatus WINAPI GdiplusStartup(ULONG_PTR *token, const GdiplusStartupInput *input, void *output);
// Delete the remaining GDI+ objects before the last shutdown, since the calls that free them
// belong to the started library.
GDIPAPI void WINAPI GdiplusShutdown(ULONG_PTR token);

// Streams over global memory (ole32's).
GDIPAPI HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream **stream);

// Images and bitmaps.
GDIPAPI GpStatus WINAPI GdipCreateBitmapFromFile(const WCHAR *filename, GpBitmap **bitmap);
GDIPAPI GpStatus WINAPI GdipCreateBitmapFromResource(HINSTANCE instance, const WCHAR *name, GpBitmap **bitmap);
GDIPAPI GpStatus WINAPI GdipCreateBitmapFromStream(IStream *stream, GpBitmap **bitmap);
// The stride is the byte distance between rows and a multiple of 4: five 24-bit pixels take 15
// bytes, so the stride is 16. In GDI+ a caller's scan0 buffer is used in place and must outlive
// the bitmap.
GDIPAPI GpStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE *scan0,
                                                   GpBitmap **bitmap);
GDIPAPI GpStatus WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE palette, GpBitmap **bitmap);
// The caller owns the returned GDI bitmap and frees it with DeleteObject. Disposing of the
// GpBitmap doesn't do that.
GDIPAPI GpStatus WINAPI GdipCreateHBITMAPFromBitmap(GpBitmap *bitmap, HBITMAP *hbm, ARGB background);
GDIPAPI GpStatus WINAPI GdipDisposeImage(GpImage *image);
GDIPAPI GpStatus WINAPI GdipGetImageWidth(GpImage *image, UINT *width);
GDIPAPI GpStatus WINAPI GdipGetImageHeight(GpImage *image, UINT *height);
GDIPAPI GpStatus WINAPI GdipGetImageFlags(GpImage *image, UINT *flags);
GDIPAPI GpStatus WINAPI GdipGetImagePixelFormat(GpImage *image, PixelFormat *format);
GDIPAPI GpStatus WINAPI GdipBitmapGetPixel(GpBitmap *bitmap, INT x, INT y, ARGB *colour);
GDIPAPI GpStatus WINAPI GdipBitmapSetPixel(GpBitmap *bitmap, INT x, INT y, ARGB colour);

// Drawing surfaces.
GDIPAPI GpStatus WINAPI GdipCreateFromHDC(HDC hdc, GpGraphics **graphics);
GDIPAPI GpStatus WINAPI GdipGetImageGraphicsContext(GpImage *image, GpGraphics **graphics);
GDIPAPI GpStatus WINAPI GdipDeleteGraphics(GpGraphics *graphics);
// Pair with GdipReleaseDC before drawing through the graphics again; GDI+ treats the object as
// busy in between.
GDIPAPI GpStatus WINAPI GdipGetDC(GpGraphics *graphics, HDC *hdc);
GDIPAPI GpStatus WINAPI GdipReleaseDC(GpGraphics *graphics, HDC hdc);
GDIPAPI GpStatus WINAPI GdipGraphicsClear(GpGraphics *graphics, ARGB colour);
GDIPAPI GpStatus WINAPI GdipSetSmoothingMode(GpGraphics *graphics, SmoothingMode mode);
// Lets a drawing routine save the mode and restore it before returning.
GDIPAPI GpStatus WINAPI GdipGetSmoothingMode(GpGraphics *graphics, SmoothingMode *mode);
GDIPAPI GpStatus WINAPI GdipSetPixelOffsetMode(GpGraphics *graphics, PixelOffsetMode mode);
GDIPAPI GpStatus WINAPI GdipSetClipRegion(GpGraphics *graphics, GpRegion *region, CombineMode mode);
GDIPAPI GpStatus WINAPI GdipSetClipRectI(GpGraphics *graphics, INT x, INT y, INT width, INT height, CombineMode mode);
GDIPAPI GpStatus WINAPI GdipSetClipPath(GpGraphics *graphics, GpPath *path, CombineMode mode);
GDIPAPI GpStatus WINAPI GdipResetClip(GpGraphics *graphics);

// Brushes and pens.
GDIPAPI GpStatus WINAPI GdipCreateSolidFill(ARGB colour, GpSolidFill **brush);
GDIPAPI GpStatus WINAPI GdipCreateLineBrushI(const GpPoint *point1, const GpPoint *point2, ARGB colour1, ARGB colour2,
                                             WrapMode wrap, GpLineGradient **brush);
// Hatches repeat every 8 pixels from the surface's origin.
GDIPAPI GpStatus WINAPI GdipCreateHatchBrush(HatchStyle style, ARGB foreground, ARGB background, GpHatch **brush);
GDIPAPI GpStatus WINAPI GdipDeleteBrush(GpBrush *brush);
GDIPAPI GpStatus WINAPI GdipCreatePen1(ARGB colour, float width, GpUnit unit, GpPen **pen);
GDIPAPI GpStatus WINAPI GdipDeletePen(GpPen *pen);
// Dashes repeat in units of the pen's width (a dot: one on, one off).
GDIPAPI GpStatus WINAPI GdipSetPenDashStyle(GpPen *pen, DashStyle style);
// Joins: miter (the default, cut at 10 half widths), bevel or round; the
// ends of an open figure are flat.
GDIPAPI GpStatus WINAPI GdipSetPenLineJoin(GpPen *pen, LineJoin join);

// Paths.
GDIPAPI GpStatus WINAPI GdipCreatePath(GpFillMode mode, GpPath **path);
GDIPAPI GpStatus WINAPI GdipDeletePath(GpPath *path);
GDIPAPI GpStatus WINAPI GdipClonePath(GpPath *path, GpPath **clone);
// Arc angles are true angles from the centre, clockwise from the x axis.
GDIPAPI GpStatus WINAPI GdipAddPathArcI(GpPath *path, INT x, INT y, INT width, INT height, float start, float sweep);
GDIPAPI GpStatus WINAPI GdipAddPathLineI(GpPath *path, INT x1, INT y1, INT x2, INT y2);
GDIPAPI GpStatus WINAPI GdipAddPathPolygonI(GpPath *path, const GpPoint *points, INT count);
GDIPAPI GpStatus WINAPI GdipAddPathRectangleI(GpPath *path, INT x, INT y, INT width, INT height);
GDIPAPI GpStatus WINAPI GdipAddPathEllipseI(GpPath *path, INT x, INT y, INT width, INT height);
// Joins the last point to the figure's first one, and the next segment starts a new figure. Four
// corner arcs and this call make a rounded rectangle, as GDI+ links the arcs with straight lines.
GDIPAPI GpStatus WINAPI GdipClosePathFigure(GpPath *path);
GDIPAPI GpStatus WINAPI GdipGetPointCount(GpPath *path, INT *count);

// Regions.
GDIPAPI GpStatus WINAPI GdipCreateRegionRectI(const RECT *rect, GpRegion **region); // left, top, right, bottom
GDIPAPI GpStatus WINAPI GdipCreateRegionPath(GpPath *path, GpRegion **region);
GDIPAPI GpStatus WINAPI GdipCreateRegionHrgn(HRGN hrgn, GpRegion **region);
// The result replaces the first region, and the other is only read.
GDIPAPI GpStatus WINAPI GdipCombineRegionRegion(GpRegion *region, GpRegion *other, CombineMode mode);
GDIPAPI GpStatus WINAPI GdipDeleteRegion(GpRegion *region);
GDIPAPI GpStatus WINAPI GdipIsVisibleRegionPointI(GpRegion *region, INT x, INT y, GpGraphics *graphics, BOOL *result);

// Fills and outlines.
GDIPAPI GpStatus WINAPI GdipFillRectangleI(GpGraphics *graphics, GpBrush *brush, INT x, INT y, INT width, INT height);
GDIPAPI GpStatus WINAPI GdipFillPolygonI(GpGraphics *graphics, GpBrush *brush, const GpPoint *points, INT count,
                                         GpFillMode mode);
GDIPAPI GpStatus WINAPI GdipFillEllipseI(GpGraphics *graphics, GpBrush *brush, INT x, INT y, INT width, INT height);
GDIPAPI GpStatus WINAPI GdipFillPath(GpGraphics *graphics, GpBrush *brush, GpPath *path);
GDIPAPI GpStatus WINAPI GdipDrawPath(GpGraphics *graphics, GpPen *pen, GpPath *path);
GDIPAPI GpStatus WINAPI GdipDrawLinesI(GpGraphics *graphics, GpPen *pen, const GpPoint *points, INT count);
// With a one-pixel pen, a width of 10 from x 0 draws its sides in columns 0 and 10, so it spans 11
// columns where a fill spans 10.
GDIPAPI GpStatus WINAPI GdipDrawRectangleI(GpGraphics *graphics, GpPen *pen, INT x, INT y, INT width, INT height);

// Images with attributes.
GDIPAPI GpStatus WINAPI GdipCreateImageAttributes(GpImageAttributes **attributes);
GDIPAPI GpStatus WINAPI GdipDisposeImageAttributes(GpImageAttributes *attributes);
GDIPAPI GpStatus WINAPI GdipSetImageAttributesColorMatrix(GpImageAttributes *attributes, ColorAdjustType type,
                                                          BOOL enable, const ColorMatrix *matrix,
                                                          const ColorMatrix *grey, ColorMatrixFlags flags);
// Colours whose components all lie from low to high become transparent; equal keys pick out a
// single colour.
GDIPAPI GpStatus WINAPI GdipSetImageAttributesColorKeys(GpImageAttributes *attributes, ColorAdjustType type,
                                                        BOOL enable, ARGB low, ARGB high);
GDIPAPI GpStatus WINAPI GdipDrawImageRectRectI(GpGraphics *graphics, GpImage *image, INT dx, INT dy, INT dw, INT dh,
                                               INT sx, INT sy, INT sw, INT sh, GpUnit unit,
                                               const GpImageAttributes *attributes, void *abort, void *abortData);

} // extern "C"

// Test control: how many fill, outline and image calls reached a surface
// (whether or not they touched a pixel), live objects of the interface, and
// start-ups not yet shut down.
namespace simgdiplus
{
GDIPAPI uint32_t FillCount();
// Compare the count before and after a test to find objects that weren't freed.
GDIPAPI uint32_t LiveObjects();
GDIPAPI uint32_t StartCount();
// GdiplusStartup fails (GdiplusNotInitialized) while set.
GDIPAPI void FailStartup(bool fail);
} // namespace simgdiplus
