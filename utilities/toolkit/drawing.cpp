// GDI+ shapes, fills and images of the toolkit's controls.
#include <algorithm>
#include <initializer_list>

#include "drawing.h"
#include "system.h"
#include "winuser.h"

namespace
{

// Draws the toolkit's shapes, gradients and images through the flat GDI+ functions, and decides
// the colours, sizes and click behaviour of its buttons. Functions that create a pen, brush, path
// or bitmap pass ownership to the caller and return null on failure, while drawing functions
// dispose of their own temporary objects. Several of them clip, and they reset the clip afterwards
// instead of restoring the caller's. The button rules take a ButtonColourSet and fall back to
// system colours for entries equal to QX_UNSET_COLOUR.
GpPath *EllipsePath(const RECT &r)
{
    GpPath *path = nullptr;
    if (GdipCreatePath(FillModeAlternate, &path) != Ok)
        return nullptr;
    GdipAddPathEllipseI(path, r.left, r.top, r.right - r.left, r.bottom - r.top);
    return path;
}

// A new bitmap with a drawing surface on it and image attributes to draw
// through; all or nothing.
bool NewDrawingBitmap(UINT width, UINT height, PixelFormat format, GpBitmap **bitmap, GpGraphics **graphics,
                      GpImageAttributes **attributes)
{
    *graphics = nullptr;
    *attributes = nullptr;
    // Stride 0 with no pixel pointer makes GDI+ allocate the pixels itself.
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, format, nullptr, bitmap) != Ok)
        return false;
    if (GdipGetImageGraphicsContext(*bitmap, graphics) != Ok || GdipCreateImageAttributes(attributes) != Ok) {
        // The attributes are created last, so in this branch they do not exist, while the graphics
        // may. The caller must not use *bitmap after false.
        if (*graphics)
            GdipDeleteGraphics(*graphics);
        GdipDisposeImage(*bitmap);
        return false;
    }
    return true;
}

void FillPolygon(GpGraphics *graphics, COLORREF colour, std::initializer_list<GpPoint> points)
{
    // Without a brush this one polygon is left out and the caller goes on.
    GpSolidFill *brush = CreateBrushFromColour(colour, 255);
    if (!brush)
        return;
    GdipFillPolygonI(graphics, brush, points.begin(), static_cast<INT>(points.size()), FillModeAlternate);
    GdipDeleteBrush(brush);
}

} // namespace

// The pen is opaque and its width counts in pixels; DeleteGdiplusPen frees it and also accepts the
// null of a failure.
GpPen *CreatePenFromColour(COLORREF colour, float width)
{
    GpPen *pen = nullptr;
    return GdipCreatePen1(ArgbFromColour(colour, 255), width, UnitPixel, &pen) == Ok ? pen : nullptr;
}

GpSolidFill *CreateBrushFromColour(COLORREF colour, uint8_t alpha)
{
    GpSolidFill *brush = nullptr;
    return GdipCreateSolidFill(ArgbFromColour(colour, alpha), &brush) == Ok ? brush : nullptr;
}

void DeleteGdiplusBitmap(GpBitmap *bitmap)
{
    if (bitmap)
        GdipDisposeImage(bitmap);
}

void DeleteGdiplusBrush(GpBrush *brush)
{
    if (brush)
        GdipDeleteBrush(brush);
}

void DeleteGdiplusPen(GpPen *pen)
{
    if (pen)
        GdipDeletePen(pen);
}

bool GetImageSize(GpImage *image, UINT *width, UINT *height)
{
    if (!image)
        return false;
    // False can still leave *width written, when just the height could not be read.
    return GdipGetImageWidth(image, width) == Ok && GdipGetImageHeight(image, height) == Ok;
}

bool FillRectangle(GpGraphics *graphics, GpBrush *brush, int left, int top, int right, int bottom)
{
    // right and bottom are exclusive: 10 to 30 fills 20 pixels.
    return GdipFillRectangleI(graphics, brush, left, top, right - left, bottom - top) == Ok;
}

// A null region removes the clip whatever the mode, and modes other than RGN_AND and RGN_XOR
// replace it. Returns 2 on success and 0 on failure.
int SetClipRegion(GpGraphics *graphics, GpRegion *region, int mode)
{
    GpStatus status;
    if (!region) {
        status = GdipResetClip(graphics);
    } else {
        // The platform's region modes: RGN_COPY, RGN_AND, RGN_XOR.
        const CombineMode combine = mode == RGN_AND   ? CombineModeIntersect
                                    : mode == RGN_XOR ? CombineModeXor
                                                      : CombineModeReplace;
        status = GdipSetClipRegion(graphics, region, combine);
    }
    return status == Ok ? 2 : 0;
}

GpPath *CreateRoundRectPath(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight)
{
    // The two corners may be given in either order.
    const int left = std::min(x1, x2), right = std::max(x1, x2);
    const int top = std::min(y1, y2), bottom = std::max(y1, y2);
    // The corner ellipses are 30 % larger than asked, rounded down: 10 gives 13, and 8 gives 8 +
    // 48 / 20 = 10.
    const int cw = cornerWidth + cornerWidth * 6 / 20;
    const int ch = cornerHeight + cornerHeight * 6 / 20;
    GpPath *path = nullptr;
    if (GdipCreatePath(FillModeAlternate, &path) != Ok)
        return nullptr;
    // The arcs run clockwise from the top right, and GDI+ joins each to the next with a straight
    // line, so their order is what forms the sides.
    GdipAddPathArcI(path, right - 1 - cw, top, cw, ch, 270, 90);
    GdipAddPathArcI(path, right - 1 - cw, bottom - 2 - ch, cw, ch, 0, 90);
    GdipAddPathArcI(path, left, bottom - 2 - ch, cw, ch, 90, 90);
    GdipAddPathArcI(path, left, top, cw, ch, 180, 90);
    // Ends where the first arc began, which closes the outline along the top.
    GdipAddPathLineI(path, left + cw, top, right - 1 - cw / 2, top);
    GpPath *copy = nullptr;
    // If cloning fails, copy stays null and the caller sees the usual failure value.
    GdipClonePath(path, &copy);
    GdipDeletePath(path);
    return copy;
}

bool DrawRoundRectPath(GpGraphics *graphics, GpBrush *brush, GpPen *pen, int x1, int y1, int x2, int y2,
                       int cornerWidth, int cornerHeight)
{
    GpPath *path = CreateRoundRectPath(x1, y1, x2, y2, cornerWidth, cornerHeight);
    if (!path)
        return false;
    // Brush and pen are each optional. The fill comes first so that the outline stays visible on
    // top, and a failed fill skips the outline.
    GpStatus status = Ok;
    if (brush)
        status = GdipFillPath(graphics, brush, path);
    if (pen && status == Ok)
        status = GdipDrawPath(graphics, pen, path);
    GdipDeletePath(path);
    return status == Ok;
}

// Kind 0 runs from left to right, 1 from top to bottom and 2 from the top left to the bottom
// right; other kinds run back towards the top left.
void FillGradientRect(GpGraphics *graphics, const RECT &r, int, COLORREF colour1, COLORREF colour2, int kind)
{
    GpPoint p1{}, p2{};
    switch (kind) {
    case 0:
        // The line starts one pixel before the edge because a tiling brush begins again at its
        // ends, which could put the wrong colour on the border.
        p1 = {r.left - 1, 1};
        p2 = {r.right, 1};
        break;
    case 1:
        p1 = {0, r.top - 1};
        p2 = {0, r.bottom};
        break;
    case 2:
        p1 = {r.left - 1, r.top - 1};
        p2 = {r.right, r.bottom};
        break;
    default:
        p1 = {r.right - r.left, r.bottom - r.top};
        p2 = {0, 0};
        break;
    }
    GpLineGradient *brush = nullptr;
    if (GdipCreateLineBrushI(&p1, &p2, ArgbFromColour(colour1, 255), ArgbFromColour(colour2, 255), WrapModeTile,
                             &brush) != Ok)
        return;
    const bool clipped = kind >= 2;
    if (clipped)
        GdipSetClipRectI(graphics, r.left, r.top, r.right - r.left, r.bottom - r.top, CombineModeIntersect);
    GdipFillRectangleI(graphics, brush, r.left, r.top, r.right - r.left, r.bottom - r.top);
    // For the diagonal kinds this also drops a clip the caller had set.
    if (clipped)
        GdipResetClip(graphics);
    GdipDeleteBrush(brush);
}

// Paints ever smaller layers from colour1 towards colour2 inside an elliptical clip, moving their
// centre for kinds 0 and 2. The width alone sets the size, so r is expected to be square.
void DrawRadialBall(GpGraphics *graphics, const RECT &r, COLORREF colour1, COLORREF colour2, int steps, int kind)
{
    GpPath *clip = EllipsePath(r);
    if (!clip)
        return;
    GdipSetClipPath(graphics, clip, CombineModeReplace);
    GdipDeletePath(clip);
    int d = r.right - r.left;
    const int cx = r.left + d / 2, cy = r.top + d / 2;
    int f = d * 55 / 100;
    if (f % 2 == 0)
        f++;
    // For a width of 100, f is 55 and (100 - 55) * 14 / 20 = 31 layers are drawn, or fewer if
    // steps is lower. Each is 2 pixels smaller than the last, so the innermost is 40 wide.
    const int n = std::min((d - f) * 14 / 20, steps);
    int lx = cx, ly = cy;
    // Sets where the centre moves to: with edges at 0 and 100, kind 0 aims at 50 * 5 / 9 = 27 and
    // kind 2 at 73. Other kinds stay concentric.
    if (kind == 0) {
        lx = r.left + (cx - r.left) * 5 / 9;
        ly = r.top + (cy - r.top) * 5 / 9;
    } else if (kind == 2) {
        lx = r.right - (r.right - cx) * 5 / 9;
        ly = r.bottom - (r.bottom - cy) * 5 / 9;
    }
    for (int i = 0; i < n; i++) {
        const COLORREF colour = RampColour(colour1, colour2, i, n);
        int alpha = 255;
        // n > 1 protects the divisions by n - 1. With n = 31 the alpha starts at 96 - 4 * 24 = 0,
        // reaches 48 at i = 14, jumps to 180 at i = 15 and ends at 255.
        if (kind == 3 && n > 1) {
            alpha = i < n / 2 ? 96 - 4 * (((n - 1 - i) * (240 / (n - 1))) / 10)
                              : 255 - 5 * (((n - 1 - i) * (320 / (n - 1))) / 10);
            alpha = std::max(alpha, 0);
        }
        // Multiplying first keeps the fraction. i / n stays below 1, so the centre comes near (lx,
        // ly) without being set to it.
        const int px = cx - (cx - lx) * i / n, py = cy - (cy - ly) * i / n;
        GpSolidFill *brush = CreateBrushFromColour(colour, static_cast<uint8_t>(alpha));
        if (brush) {
            GdipFillRectangleI(graphics, brush, px - d / 2, py - d / 2, d, d);
            GdipDeleteBrush(brush);
        }
        d -= 2;
    }
    GdipResetClip(graphics);
}

// Paints two plain angles, highlight at the top left and shadow at the bottom right, then covers
// the places where they meet with narrow blended slices. Zero or negative steps draw nothing.
void DrawBevelRing(GpGraphics *graphics, int steps, const RECT &rect, COLORREF face, COLORREF highlight,
                   COLORREF shadow)
{
    const int L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
    const int m = std::min(R - L, B - T);
    // For a square of 100 pixels the arms are h = 50 thick and the blends s = 65 long.
    const int h = m / 2, s = m * 65 / 100;
    int n = steps;
    if (n <= 0)
        return;
    // More steps than pixels would give empty slices. The count is halved once, so 100 steps over
    // 65 pixels become 50.
    if (s / n == 0)
        n /= 2;
    if (n == 0)
        return;
    // With 256 colours or fewer, finer blends could not be told apart.
    if (GetGraphicsColorBits(graphics) <= 8)
        n = std::min(n, 4);
    // Both angles must come before the slices, which are painted over them.
    FillPolygon(graphics, highlight, {{L, T}, {R, T}, {R, T + h}, {L + h, T + h}, {L + h, B - s + 1}, {L, B - s + 1}});
    FillPolygon(graphics, shadow,
                {{L, B}, {L, B - h}, {R - h + 1, B - h}, {R - h + 1, T - 1 + h}, {R, T - 1 + h}, {R, B}});
    for (int i = 0; i < n; i++) {
        // The end of one slice is the start of the next, so rounding leaves no gap: with s = 65
        // and n = 4 the bounds are 0, 16, 32, 48 and 65.
        const int a = s * i / n, b = s * (i + 1) / n;
        FillPolygon(graphics, RampColour(highlight, face, i, n),
                    {{R - s + a, T}, {R - s + 1 + b, T}, {R - s + 1 + b - h, T + h}, {R - s + a - h, T + h}});
        FillPolygon(graphics, RampColour(shadow, face, i, n),
                    {{L + s - b + h, B - h}, {L + s - a + h, B - h}, {L + s - a, B}, {L + s - b, B}});
    }
    // The second pass blends from the face colour into the shadow down the right side, and into
    // the highlight up the left side.
    for (int i = 0; i < n; i++) {
        const int a = s * i / n, b = s * (i + 1) / n;
        FillPolygon(graphics, RampColour(face, shadow, i, n),
                    {{R - h, T + a - 1 + h}, {R, T + a}, {R, T + b}, {R - h, T + b + h}});
        FillPolygon(graphics, RampColour(face, highlight, i, n),
                    {{L, B - b}, {L + h, B - b - h - 1}, {L + h, B - a - h}, {L, B - a}});
    }
}

bool DrawImageAlpha(GpGraphics *graphics, int x, int y, int width, int height, GpImage *image, int sourceX,
                    int sourceY, int sourceWidth, int sourceHeight, int alpha)
{
    GpImageAttributes *attributes = nullptr;
    // Full opacity needs no attributes; GDI+ accepts null for them and draws the image unchanged.
    if (alpha < 255) {
        if (GdipCreateImageAttributes(&attributes) != Ok)
            return false;
        ColorMatrix m{};
        for (int i = 0; i < 5; i++)
            m.m[i][i] = 1;
        // Scales the alpha the image already has, so transparent parts stay transparent. The other
        // diagonal entries of 1 keep the colours; 128 gives about 0.5.
        m.m[3][3] = static_cast<float>(alpha) / 255.0f;
        GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeDefault, TRUE, &m, nullptr,
                                          ColorMatrixFlagsDefault);
    }
    const GpStatus status = GdipDrawImageRectRectI(graphics, image, x, y, width, height, sourceX, sourceY,
                                                   sourceWidth, sourceHeight, UnitPixel, attributes, nullptr, nullptr);
    if (attributes)
        GdipDisposeImageAttributes(attributes);
    return status == Ok;
}

bool DrawImagePart(GpGraphics *graphics, int x, int y, int width, int height, GpImage *image, int sourceX,
                   int sourceY, int alpha)
{
    return DrawImageAlpha(graphics, x, y, width, height, image, sourceX, sourceY, width, height, alpha);
}

// Returns a new 32-bit copy that the caller must dispose of; the image passed in is not changed.
GpBitmap *MakeColourKeyTransparent(GpImage *image, int64_t keyColour)
{
    UINT width = 0, height = 0;
    if (!GetImageSize(image, &width, &height))
        return nullptr;
    ARGB key;
    // The 64-bit parameter keeps -1 apart from all 32-bit colours. It takes the key from the top
    // left pixel, for which image has to be a bitmap.
    if (keyColour == -1) {
        if (GdipBitmapGetPixel(static_cast<GpBitmap *>(image), 0, 0, &key) != Ok)
            return nullptr;
    } else {
        key = ArgbFromColour(static_cast<COLORREF>(keyColour), 255);
    }
    GpBitmap *out = nullptr;
    GpGraphics *graphics = nullptr;
    GpImageAttributes *attributes = nullptr;
    if (!NewDrawingBitmap(width, height, PixelFormat32bppARGB, &out, &graphics, &attributes))
        return nullptr;
    GdipGraphicsClear(graphics, 0);
    // Equal ends of the range make just the exact colour transparent, so blended shades along an
    // edge remain.
    GdipSetImageAttributesColorKeys(attributes, ColorAdjustTypeDefault, TRUE, key, key);
    GdipDrawImageRectRectI(graphics, image, 0, 0, static_cast<INT>(width), static_cast<INT>(height), 0, 0,
                           static_cast<INT>(width), static_cast<INT>(height), UnitPixel, attributes, nullptr, nullptr);
    GdipDisposeImageAttributes(attributes);
    GdipDeleteGraphics(graphics);
    return out;
}

// Builds a glow by stacking shifted copies of the image in one colour and drawing the image itself
// over them. The result has the source's size and belongs to the caller; null reports a failure
// before anything was drawn.
GpBitmap *MakeGlowImage(GpImage *image, int sourceX, int destX, int destY, int width, int height, int finalWidth,
                        int finalHeight, int reachX, int reachY, COLORREF glowColour, int alpha)
{
    UINT w = 0, h = 0;
    PixelFormat format = PixelFormat32bppARGB;
    if (!GetImageSize(image, &w, &h) || GdipGetImagePixelFormat(image, &format) != Ok)
        return nullptr;
    // Other formats, the indexed ones among them, change to ARGB, since GDI+ cannot draw on an
    // indexed bitmap.
    if (format != PixelFormat24bppRGB && format != PixelFormat32bppRGB && format != PixelFormat32bppPARGB)
        format = PixelFormat32bppARGB;
    GpBitmap *out = nullptr;
    GpGraphics *graphics = nullptr;
    GpImageAttributes *attributes = nullptr;
    if (!NewDrawingBitmap(w, h, format, &out, &graphics, &attributes))
        return nullptr;
    // The weight of an offset: the outermost ring of a short reach is
    // strong, of a long one faint; inside, it falls off towards the reach.
    auto weight = [&](int i, int j) {
        // With a reach of 4 both ways, offset (2, 0) weighs min(0.5, 1) = 0.5 and (4, 0) weighs
        // 0.05. With a reach of 1, (1, 0) weighs 0.8 and the centre 1.
        auto outer = [&](int reach) { return (i == reachX && reachX == reach) || (j == reachY && reachY == reach); };
        if (outer(1))
            return 0.8f;
        if (outer(2))
            return 0.15f;
        if ((i == reachX && reachX > 2) || (j == reachY && reachY > 2))
            return 0.05f;
        // A reach of 0 has no offset but 0, and the fixed 1 avoids dividing by it.
        const float fx = reachX ? static_cast<float>(reachX - i) / reachX : 1.0f;
        const float fy = reachY ? static_cast<float>(reachY - j) / reachY : 1.0f;
        return std::min(fx, fy);
    };
    // Draws (2 * reachX + 1) * (2 * reachY + 1) copies in all, 25 for a reach of 2 both ways, so
    // the cost grows fast with the reach.
    for (int i = 0; i <= reachX; i++)
        for (int j = 0; j <= reachY; j++) {
            // The rows for red, green and blue stay zero and row 4 adds the glow colour, so a copy
            // keeps just the shape given by the image's alpha.
            ColorMatrix m{};
            m.m[4][0] = GetRValue(glowColour) / 255.0f;
            m.m[4][1] = GetGValue(glowColour) / 255.0f;
            m.m[4][2] = GetBValue(glowColour) / 255.0f;
            m.m[3][3] = static_cast<float>(alpha) / 255.0f * weight(i, j);
            GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeDefault, TRUE, &m, nullptr,
                                              ColorMatrixFlagsDefault);
            // Both sides of each offset; an offset of 0 once.
            for (int sx = -i; sx <= i; sx += i ? 2 * i : 1)
                for (int sy = -j; sy <= j; sy += j ? 2 * j : 1)
                    GdipDrawImageRectRectI(graphics, image, destX + sourceX + sx, destY + sy, width, height, sourceX,
                                           0, width, height, UnitPixel, attributes, nullptr, nullptr);
        }
    // Comes last so that the picture covers the glow and leaves it showing around its edges.
    GdipDrawImageRectRectI(graphics, image, 0, 0, finalWidth, finalHeight, 0, 0, static_cast<INT>(w),
                           static_cast<INT>(h), UnitPixel, nullptr, nullptr, nullptr);
    GdipDisposeImageAttributes(attributes);
    GdipDeleteGraphics(graphics);
    return out;
}

int GetFontSmoothingMode()
{
    BOOL on = FALSE;
    // Smoothing that is off and a failed query both give 0. If just the type cannot be read it
    // stays 0 and the result is 1.
    if (!SystemParametersInfoA(SPI_GETFONTSMOOTHING, 0, &on, 0) || !on)
        return 0;
    UINT type = 0;
    SystemParametersInfoA(SPI_GETFONTSMOOTHINGTYPE, 0, &type, 0);
    return type == 2 ? 2 : 1; // 2: ClearType
}

bool FillRectWithBrush(GpGraphics *graphics, const RECT &r, GpBrush *brush)
{
    return FillRectangle(graphics, brush, r.left, r.top, r.right, r.bottom);
}

void DrawLines1(GpGraphics *graphics, GpPen *pen, GpPoint a, GpPoint b)
{
    const GpPoint points[] = {a, b};
    GdipDrawLinesI(graphics, pen, points, 2);
}

// Passing all points in one call lets the pen join the corners; separate lines would end in caps
// there.
void DrawLines2(GpGraphics *graphics, GpPen *pen, GpPoint a, GpPoint b, GpPoint c)
{
    const GpPoint points[] = {a, b, c};
    GdipDrawLinesI(graphics, pen, points, 3);
}

void DrawLines3(GpGraphics *graphics, GpPen *pen, GpPoint a, GpPoint b, GpPoint c, GpPoint d)
{
    const GpPoint points[] = {a, b, c, d};
    GdipDrawLinesI(graphics, pen, points, 4);
}

namespace
{

// The rounded-rectangle region of a rectangle: its edges and corners of
// ellipse width and height 'corner'.
GpPath *RoundRectRegionPath(const RECT &r, int corner)
{
    GpPath *path = nullptr;
    if (GdipCreatePath(FillModeWinding, &path) != Ok)
        return nullptr;
    // A corner larger than a side is cut to it: 16 in a box 10 high becomes 10, which makes the
    // ends half round.
    const int c = std::min({corner, r.right - r.left, r.bottom - r.top});
    // An arc needs a size, so a corner of 0 or an empty rectangle falls back to plain edges.
    if (c <= 0) {
        GdipAddPathRectangleI(path, r.left, r.top, r.right - r.left, r.bottom - r.top);
        return path;
    }
    GdipAddPathArcI(path, r.right - c, r.top, c, c, 270, 90);
    GdipAddPathArcI(path, r.right - c, r.bottom - c, c, c, 0, 90);
    GdipAddPathArcI(path, r.left, r.bottom - c, c, c, 90, 90);
    GdipAddPathArcI(path, r.left, r.top, c, c, 180, 90);
    GdipClosePathFigure(path);
    return path;
}

} // namespace

// Leaves the clip on the graphics for the drawing that follows, so the caller has to reset it. If
// the outer path cannot be made, the former clip stays; an inset of 0 keeps the whole rounded
// area.
void SetRoundRectClip(GpGraphics *graphics, int inset, int cornerSize, const RECT &rect)
{
    GpPath *outer = RoundRectRegionPath(rect, cornerSize);
    if (!outer)
        return;
    GdipSetClipPath(graphics, outer, CombineModeReplace);
    GdipDeletePath(outer);
    if (inset > 0) {
        const RECT in{rect.left + inset, rect.top + inset, rect.right - inset, rect.bottom - inset};
        GpPath *inner = RoundRectRegionPath(in, cornerSize);
        if (inner) {
            GdipSetClipPath(graphics, inner, CombineModeXor); // leaves a ring of the inset's width
            GdipDeletePath(inner);
        }
    }
}

void DrawRoundRectOutline(GpGraphics *graphics, const RECT &r, COLORREF inner, COLORREF outer, int corner)
{
    // The 2 pixel outer line goes first and the 1 pixel inner line is laid over it on the same
    // path. DrawRoundRectPath skips a pen that could not be created.
    GpPen *outerPen = CreatePenFromColour(outer, 2);
    DrawRoundRectPath(graphics, nullptr, outerPen, r.left, r.top, r.right, r.bottom, corner, corner);
    DeleteGdiplusPen(outerPen);
    SmoothingMode previous = SmoothingModeNone;
    // Smoothing is a lasting setting of the graphics, so the caller's mode is read here and put
    // back at the end.
    GdipGetSmoothingMode(graphics, &previous);
    GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    GpPen *innerPen = CreatePenFromColour(inner, 1);
    DrawRoundRectPath(graphics, nullptr, innerPen, r.left, r.top, r.right, r.bottom, corner, corner);
    DeleteGdiplusPen(innerPen);
    GdipSetSmoothingMode(graphics, previous);
}

// Draws the outline in two halves, each clipped to its side of the diagonals, so that light and
// dark meet at the top right and bottom left corners. The first half intersects the clip already
// in force, so a region passed as clip should be set before the call.
void DrawRoundBevel(GpGraphics *graphics, const RECT &r, int corner, GpRegion *clip, bool raised)
{
    const int b = std::min(r.right - r.left, r.bottom - r.top) / 2;
    auto part = [&](std::initializer_list<GpPoint> points) {
        GpPath *path = nullptr;
        GdipCreatePath(FillModeWinding, &path);
        GdipAddPathPolygonI(path, points.begin(), static_cast<INT>(points.size()));
        GdipSetClipPath(graphics, path, CombineModeIntersect);
        GdipDeletePath(path);
    };
    // For 100 by 40, b is 20 and the upper half has the points (0,0), (100,0), (80,20), (20,20)
    // and (0,40).
    part({{r.left, r.top}, {r.right, r.top}, {r.right - b, r.top + b}, {r.left + b, r.top + b}, {r.left, r.bottom}});
    if (raised)
        DrawRoundRectOutline(graphics, r, GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNHIGHLIGHT), corner);
    else
        DrawRoundRectOutline(graphics, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_3DDKSHADOW), corner);
    // The first polygon has to be taken off again, or the second would be intersected with it and
    // leave almost nothing to draw on.
    SetClipRegion(graphics, clip, RGN_COPY);
    part({{r.left, r.bottom}, {r.left + b, r.top + b}, {r.right - b, r.top + b}, {r.right, r.top}, {r.right, r.bottom}});
    const RECT lower{r.left, r.top, r.right, r.bottom - 1};
    if (raised)
        DrawRoundRectOutline(graphics, lower, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNSHADOW), corner);
    else
        DrawRoundRectOutline(graphics, lower, GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNHIGHLIGHT), corner);
    GdipResetClip(graphics);
}

void DrawFocusFrame(GpGraphics *graphics, const RECT &r)
{
    GpPen *pen = CreatePenFromColour(RGB(0, 0, 0), 1);
    if (!pen)
        return;
    GdipSetPenDashStyle(pen, DashStyleDot);
    GdipSetPenLineJoin(pen, LineJoinRound);
    // GDI+ includes the far edge of an outlined rectangle, so one pixel less keeps the frame
    // inside r.
    GdipDrawRectangleI(graphics, pen, r.left, r.top, r.right - r.left - 1, r.bottom - r.top - 1);
    GdipDeletePen(pen);
    GdipSetPixelOffsetMode(graphics, PixelOffsetModeDefault);
}

void DrawEdgeOnGraphics(GpGraphics *graphics, const RECT &rect, UINT edge, UINT flags)
{
    HDC dc = nullptr;
    // DrawEdge is a GDI call and needs a device context. The graphics cannot be used while its
    // context is lent out, so it is released before returning.
    if (GdipGetDC(graphics, &dc) != Ok || !dc)
        return;
    // DrawEdge can shrink the rectangle it is given, hence the copy.
    RECT area = rect;
    DrawEdge(dc, &area, edge, flags);
    GdipReleaseDC(graphics, dc);
}

void DrawImageFaded(GpGraphics *graphics, GpImage *image, int x, int y, int sourceX, int sourceY, int width,
                    int height, bool plain)
{
    if (plain) {
        DrawImagePart(graphics, x, y, width, height, image, sourceX, sourceY, 255);
        return;
    }
    // The look of a disabled icon: colours at 85 % plus a tenth of white, alpha at 65 %.
    GpImageAttributes *attributes = nullptr;
    if (GdipCreateImageAttributes(&attributes) != Ok)
        return;
    ColorMatrix m{};
    for (int i = 0; i < 3; i++) {
        // A channel of 0 becomes 0.1 and a full one 0.95, so contrast drops at both ends.
        m.m[i][i] = 0.85f;
        m.m[4][i] = 0.1f;
    }
    m.m[3][3] = 0.65f;
    m.m[4][4] = 1;
    GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeDefault, TRUE, &m, nullptr, ColorMatrixFlagsDefault);
    GdipDrawImageRectRectI(graphics, image, x, y, width, height, sourceX, sourceY, width, height, UnitPixel,
                           attributes, nullptr, nullptr);
    GdipDisposeImageAttributes(attributes);
}

// ---- Button rules ----

namespace
{

COLORREF SetOr(COLORREF colour, int system)
{
    return colour != QX_UNSET_COLOUR ? colour : GetSysColor(system);
}

} // namespace

COLORREF ButtonTextColour(const ButtonColourSet &set, bool hot)
{
    // An unset hot colour falls back to the normal text colour, and that one to the system's.
    if (hot && set.hotText != QX_UNSET_COLOUR)
        return set.hotText;
    return SetOr(set.text, COLOR_BTNTEXT);
}

COLORREF ButtonGlyphColour(const ButtonColourSet &set, int checkState, bool enabled)
{
    // Disabled and indeterminate marks ignore the set and use the system's shadow colour.
    if (enabled && checkState != BST_INDETERMINATE)
        return SetOr(set.glyph, COLOR_BTNTEXT);
    return GetSysColor(COLOR_BTNSHADOW);
}

COLORREF ButtonBoxFillColour(const ButtonColourSet &set, int checkState, uint32_t mouseState)
{
    COLORREF colour = checkState == BST_CHECKED && set.hotFace != QX_UNSET_COLOUR ? set.hotFace : set.face;
    // Both bits are needed, so moving out with the button held takes the pressed look away.
    const bool pressedInside = (mouseState & QX_MOUSE_PRESSED) && (mouseState & QX_MOUSE_INSIDE);
    if (pressedInside || checkState == BST_INDETERMINATE) {
        // Shading needs a real colour, so an unset one becomes the button face here; the window
        // colour below serves unshaded boxes. Indeterminate ends at 110 % of 80 %, about 88 % of
        // the colour.
        colour = ScaleColour(SetOr(colour, COLOR_BTNFACE), 80, 100);
        if (checkState == BST_INDETERMINATE)
            colour = ScaleColour(colour, 110, 100);
    }
    return SetOr(colour, COLOR_WINDOW);
}

COLORREF ButtonPushFaceColour(const ButtonColourSet &set, bool hot)
{
    const COLORREF face = SetOr(set.face, COLOR_BTNFACE);
    if (!hot)
        return face;
    return set.hotFace != QX_UNSET_COLOUR ? set.hotFace : ScaleColour(face, 125, 100);
}

COLORREF ButtonShadowColour(const ButtonColourSet &set)
{
    return SetOr(set.shadow, COLOR_BTNSHADOW);
}

COLORREF ButtonHighlightColour(const ButtonColourSet &set)
{
    return SetOr(set.highlight, COLOR_BTNHIGHLIGHT);
}

int ButtonGlyphSize(int glyphSize, int kind, const RECT &rect)
{
    // 0 asks for the default size. The glyph may be one pixel taller than the rectangle: a height
    // of 10 allows 11.
    int size = glyphSize ? glyphSize : (kind == BS_RADIOBUTTON ? 13 : 12);
    return std::min(size, static_cast<int>(rect.bottom - rect.top) + 1);
}

void ButtonGlyphSquare(RECT *out, const RECT &area, int size, int limit, int pixelsPerInch, bool shifted)
{
    // 13 pixels at 120 per inch give (1560 + 48) / 96 = 16. The limit applies to the scaled size,
    // and 0 means no limit.
    int side = static_cast<int>((static_cast<int64_t>(size) * pixelsPerInch + 48) / 96); // rounded as MulDiv
    if (limit != 0)
        side = std::min(side, limit);
    out->left = area.left + (shifted ? 1 : 0);
    out->top = area.top + (area.bottom - area.top - side) / 2;
    out->right = out->left + side;
    out->bottom = out->top + side;
}

int PushCornerRadius(int percentage, const RECT &rect)
{
    const int smaller = std::min(rect.right - rect.left, rect.bottom - rect.top);
    // A negative percentage selects 80. A button of 100 by 24 gets 24 * 80 / 100 = 19, and the
    // floor of 8 holds even when the button itself is smaller.
    const int p = percentage < 0 ? 80 : percentage;
    return std::max(smaller * p / 100, 8);
}

int GroupCornerRadius(int percentage, int cap, const RECT &rect)
{
    const int smaller = std::min(rect.right - rect.left, rect.bottom - rect.top);
    // Here the bound is an upper one: with the defaults of 12 % and 16, a group of 200 by 150
    // gives 18, cut to 16.
    const int p = percentage < 0 ? 12 : percentage;
    return std::min(smaller * p / 100, cap < 0 ? 16 : cap);
}

int CopyButtonText(const char *text, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    int n = 0;
    // Stops one byte short of size to leave room for the terminator. Longer text is cut, and null
    // text gives an empty buffer and 0.
    while (text && text[n] && n < size - 1) {
        buffer[n] = text[n];
        n++;
    }
    buffer[n] = 0;
    return n;
}

DWORD GetButtonKind(HWND window, int *kind)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
    char cls[16] = {};
    GetClassNameA(window, cls, sizeof cls);
    // A window of another class reports kind 0, while the full style is returned either way.
    if (kind)
        *kind = StrCompareNoCase(cls, "Button") == 0 ? static_cast<int>(style & 0xF) : 0;
    return style;
}

// Works out the state that follows a click and tells both the button and its parent. Returns 0
// when the kind leaves the state to the parent, otherwise 1.
int ClickButton(int *checkState, int kind, HWND window)
{
    switch (kind) {
    case BS_CHECKBOX:
    case BS_3STATE:
        // Boxes that are not automatic change nothing and send nothing here.
        return 0;
    case BS_AUTOCHECKBOX:
        *checkState = *checkState == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        break;
    // Cycles from unchecked to checked to indeterminate and back to unchecked.
    case BS_AUTO3STATE:
        *checkState = *checkState == BST_UNCHECKED ? BST_CHECKED
                      : *checkState == BST_CHECKED ? BST_INDETERMINATE
                                                   : BST_UNCHECKED;
        break;
    default:
        *checkState = BST_CHECKED;
        break;
    }
    // The new state is sent at once while the notification is posted, so the button has been told
    // before the parent handles the click. The code 0 in the high word is BN_CLICKED.
    SendMessageA(window, BM_SETCHECK, static_cast<WPARAM>(*checkState), 0);
    PostMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), 0),
                 reinterpret_cast<LPARAM>(window));
    return 1;
}

void DrawParentBackground(const HBITMAP *slot, GpGraphics *graphics, GpImage *image, HWND window, const RECT &rect,
                          int flags)
{
    HWND parent = GetParent(window);
    // Bit 1 takes the background from one window further up.
    if (flags & 1)
        parent = GetParent(parent);
    RECT mapped = rect;
    if (!(flags & 2)) {
        // Client areas start at each window's corner here.
        RECT self{}, outer{};
        // A window at (110, 220) in a parent at (100, 200) shifts the source by (10, 20), so the
        // piece drawn is the one behind the window. If either rectangle cannot be read, rect is
        // used unshifted.
        if (GetWindowRect(window, &self) && GetWindowRect(parent, &outer)) {
            const LONG dx = self.left - outer.left, dy = self.top - outer.top;
            mapped = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
        }
    }
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (slot && *slot) {
        GpBitmap *background = nullptr;
        // The GDI+ bitmap exists for this one draw and is disposed of below; the HBITMAP in slot
        // stays its owner's.
        if (GdipCreateBitmapFromHBITMAP(*slot, nullptr, &background) == Ok) {
            GdipDrawImageRectRectI(graphics, background, rect.left, rect.top, width, height, mapped.left, mapped.top,
                                   width, height, UnitPixel, nullptr, nullptr, nullptr);
            GdipDisposeImage(background);
        }
        // Returns even when the conversion failed, so image is used only when there is no bitmap
        // in slot.
        return;
    }
    if (image)
        GdipDrawImageRectRectI(graphics, image, rect.left, rect.top, rect.right, rect.bottom, rect.left, rect.top,
                               rect.right, rect.bottom, UnitPixel, nullptr, nullptr, nullptr);
}
