// GDI+ shapes, fills and images of the toolkit's controls.
#include <algorithm>

#include "drawing.h"

namespace
{

GpPath *EllipsePath(const RECT &r)
{
    GpPath *path = nullptr;
    if (GdipCreatePath(FillModeAlternate, &path) != Ok)
        return nullptr;
    GdipAddPathEllipseI(path, r.left, r.top, r.right - r.left, r.bottom - r.top);
    return path;
}

void FillPolygon(GpGraphics *graphics, COLORREF colour, std::initializer_list<GpPoint> points)
{
    GpSolidFill *brush = CreateBrushFromColour(colour, 255);
    if (!brush)
        return;
    GdipFillPolygonI(graphics, brush, points.begin(), static_cast<INT>(points.size()), FillModeAlternate);
    GdipDeleteBrush(brush);
}

} // namespace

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
    return GdipGetImageWidth(image, width) == Ok && GdipGetImageHeight(image, height) == Ok;
}

bool FillRectangle(GpGraphics *graphics, GpBrush *brush, int left, int top, int right, int bottom)
{
    return GdipFillRectangleI(graphics, brush, left, top, right - left, bottom - top) == Ok;
}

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
    const int left = std::min(x1, x2), right = std::max(x1, x2);
    const int top = std::min(y1, y2), bottom = std::max(y1, y2);
    const int cw = cornerWidth + cornerWidth * 6 / 20;
    const int ch = cornerHeight + cornerHeight * 6 / 20;
    GpPath *path = nullptr;
    if (GdipCreatePath(FillModeAlternate, &path) != Ok)
        return nullptr;
    GdipAddPathArcI(path, right - 1 - cw, top, cw, ch, 270, 90);
    GdipAddPathArcI(path, right - 1 - cw, bottom - 2 - ch, cw, ch, 0, 90);
    GdipAddPathArcI(path, left, bottom - 2 - ch, cw, ch, 90, 90);
    GdipAddPathArcI(path, left, top, cw, ch, 180, 90);
    GdipAddPathLineI(path, left + cw, top, right - 1 - cw / 2, top);
    GpPath *copy = nullptr;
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
    GpStatus status = Ok;
    if (brush)
        status = GdipFillPath(graphics, brush, path);
    if (pen && status == Ok)
        status = GdipDrawPath(graphics, pen, path);
    GdipDeletePath(path);
    return status == Ok;
}

void FillGradientRect(GpGraphics *graphics, const RECT &r, int, COLORREF colour1, COLORREF colour2, int kind)
{
    GpPoint p1{}, p2{};
    switch (kind) {
    case 0:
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
    if (clipped)
        GdipResetClip(graphics);
    GdipDeleteBrush(brush);
}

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
    const int n = std::min((d - f) * 14 / 20, steps);
    int lx = cx, ly = cy;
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
        if (kind == 3 && n > 1) {
            alpha = i < n / 2 ? 96 - 4 * (((n - 1 - i) * (240 / (n - 1))) / 10)
                              : 255 - 5 * (((n - 1 - i) * (320 / (n - 1))) / 10);
            alpha = std::max(alpha, 0);
        }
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

void DrawBevelRing(GpGraphics *graphics, int steps, const RECT &rect, COLORREF face, COLORREF highlight,
                   COLORREF shadow)
{
    const int L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
    const int m = std::min(R - L, B - T);
    const int h = m / 2, s = m * 65 / 100;
    int n = steps;
    if (n <= 0)
        return;
    if (s / n == 0)
        n /= 2;
    if (n == 0)
        return;
    if (GetGraphicsColorBits(graphics) <= 8)
        n = std::min(n, 4);
    FillPolygon(graphics, highlight, {{L, T}, {R, T}, {R, T + h}, {L + h, T + h}, {L + h, B - s + 1}, {L, B - s + 1}});
    FillPolygon(graphics, shadow,
                {{L, B}, {L, B - h}, {R - h + 1, B - h}, {R - h + 1, T - 1 + h}, {R, T - 1 + h}, {R, B}});
    for (int i = 0; i < n; i++) {
        const int a = s * i / n, b = s * (i + 1) / n;
        FillPolygon(graphics, RampColour(highlight, face, i, n),
                    {{R - s + a, T}, {R - s + 1 + b, T}, {R - s + 1 + b - h, T + h}, {R - s + a - h, T + h}});
        FillPolygon(graphics, RampColour(shadow, face, i, n),
                    {{L + s - b + h, B - h}, {L + s - a + h, B - h}, {L + s - a, B}, {L + s - b, B}});
    }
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
    if (alpha < 255) {
        if (GdipCreateImageAttributes(&attributes) != Ok)
            return false;
        ColorMatrix m{};
        for (int i = 0; i < 5; i++)
            m.m[i][i] = 1;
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

GpBitmap *MakeColourKeyTransparent(GpImage *image, int64_t keyColour)
{
    UINT width = 0, height = 0;
    if (!GetImageSize(image, &width, &height))
        return nullptr;
    ARGB key;
    if (keyColour == -1) {
        if (GdipBitmapGetPixel(static_cast<GpBitmap *>(image), 0, 0, &key) != Ok)
            return nullptr;
    } else {
        key = ArgbFromColour(static_cast<COLORREF>(keyColour), 255);
    }
    GpBitmap *out = nullptr;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppARGB, nullptr,
                                  &out) != Ok)
        return nullptr;
    GpGraphics *graphics = nullptr;
    GpImageAttributes *attributes = nullptr;
    if (GdipGetImageGraphicsContext(out, &graphics) != Ok || GdipCreateImageAttributes(&attributes) != Ok) {
        if (graphics)
            GdipDeleteGraphics(graphics);
        GdipDisposeImage(out);
        return nullptr;
    }
    GdipGraphicsClear(graphics, 0);
    GdipSetImageAttributesColorKeys(attributes, ColorAdjustTypeDefault, TRUE, key, key);
    GdipDrawImageRectRectI(graphics, image, 0, 0, static_cast<INT>(width), static_cast<INT>(height), 0, 0,
                           static_cast<INT>(width), static_cast<INT>(height), UnitPixel, attributes, nullptr, nullptr);
    GdipDisposeImageAttributes(attributes);
    GdipDeleteGraphics(graphics);
    return out;
}

GpBitmap *MakeGlowImage(GpImage *image, int sourceX, int destX, int destY, int width, int height, int finalWidth,
                        int finalHeight, int reachX, int reachY, COLORREF glowColour, int alpha)
{
    UINT w = 0, h = 0;
    PixelFormat format = PixelFormat32bppARGB;
    if (!GetImageSize(image, &w, &h) || GdipGetImagePixelFormat(image, &format) != Ok)
        return nullptr;
    if (format != PixelFormat24bppRGB && format != PixelFormat32bppRGB && format != PixelFormat32bppPARGB)
        format = PixelFormat32bppARGB;
    GpBitmap *out = nullptr;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0, format, nullptr, &out) != Ok)
        return nullptr;
    GpGraphics *graphics = nullptr;
    GpImageAttributes *attributes = nullptr;
    if (GdipGetImageGraphicsContext(out, &graphics) != Ok || GdipCreateImageAttributes(&attributes) != Ok) {
        if (graphics)
            GdipDeleteGraphics(graphics);
        GdipDisposeImage(out);
        return nullptr;
    }
    // The weight of an offset: the outermost ring of a short reach is
    // strong, of a long one faint; inside, it falls off towards the reach.
    auto weight = [&](int i, int j) {
        auto outer = [&](int reach) { return (i == reachX && reachX == reach) || (j == reachY && reachY == reach); };
        if (outer(1))
            return 0.8f;
        if (outer(2))
            return 0.15f;
        if ((i == reachX && reachX > 2) || (j == reachY && reachY > 2))
            return 0.05f;
        const float fx = reachX ? static_cast<float>(reachX - i) / reachX : 1.0f;
        const float fy = reachY ? static_cast<float>(reachY - j) / reachY : 1.0f;
        return std::min(fx, fy);
    };
    for (int i = 0; i <= reachX; i++)
        for (int j = 0; j <= reachY; j++) {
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
    GdipDrawImageRectRectI(graphics, image, 0, 0, finalWidth, finalHeight, 0, 0, static_cast<INT>(w),
                           static_cast<INT>(h), UnitPixel, nullptr, nullptr, nullptr);
    GdipDisposeImageAttributes(attributes);
    GdipDeleteGraphics(graphics);
    return out;
}
