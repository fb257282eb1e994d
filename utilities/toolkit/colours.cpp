// Colour arithmetic and colour depth of the toolkit's drawing helpers.
#include <algorithm>

#include "drawing.h"
#include "winuser.h"

COLORREF ScaleColour(COLORREF colour, int numerator, int denominator)
{
    if (denominator == 0)
        return colour & 0xFFFFFF;
    auto scale = [&](int c) { return std::clamp(c * numerator / denominator, 0, 255); };
    return RGB(scale(GetRValue(colour)), scale(GetGValue(colour)), scale(GetBValue(colour)));
}

COLORREF BlendColours(COLORREF colour1, COLORREF colour2, int weight1, int weight2)
{
    const int total = weight1 + weight2;
    if (total == 0)
        return colour1 & 0xFFFFFF;
    auto mix = [&](int a, int b) { return (weight1 * a + weight2 * b) / total; };
    return RGB(mix(GetRValue(colour1), GetRValue(colour2)), mix(GetGValue(colour1), GetGValue(colour2)),
               mix(GetBValue(colour1), GetBValue(colour2)));
}

COLORREF RampColour(COLORREF a, COLORREF b, int i, int n)
{
    if (n <= 1)
        return b & 0xFFFFFF; // one step: the far colour
    auto step = [&](int ca, int cb) { return ca + ((cb - ca) * 10 / (n - 1)) * i / 10; };
    return RGB(step(GetRValue(a), GetRValue(b)), step(GetGValue(a), GetGValue(b)), step(GetBValue(a), GetBValue(b)));
}

ARGB ArgbFromColour(COLORREF colour, uint8_t alpha)
{
    return static_cast<ARGB>(alpha) << 24 | static_cast<ARGB>(GetRValue(colour)) << 16 |
           static_cast<ARGB>(GetGValue(colour)) << 8 | GetBValue(colour);
}

int GetDcColorBits(HDC dc)
{
    const int bits = GetDeviceCaps(dc, BITSPIXEL);
    const int planes = GetDeviceCaps(dc, PLANES);
    return std::max(bits, planes);
}

int GetWindowColorBits(HWND window)
{
    HDC dc = GetDC(window);
    if (!dc)
        return 0;
    const int bits = GetDcColorBits(dc);
    ReleaseDC(window, dc);
    return bits;
}

int GetGraphicsColorBits(GpGraphics *graphics)
{
    HDC dc = nullptr;
    if (GdipGetDC(graphics, &dc) != Ok || !dc)
        return 32; // a surface on an image
    const int bits = GetDcColorBits(dc);
    GdipReleaseDC(graphics, dc);
    return bits;
}

int MeasureText(HDC dc, const char *text, RECT *rect, UINT flags, HFONT font)
{
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    DrawTextA(dc, text, -1, rect, flags | DT_CALCRECT);
    if (font)
        SelectObject(dc, old);
    return 1;
}

void DrawEmbossedText(HDC dc, const char *text, int length, const RECT &rect, UINT flags, COLORREF colour,
                      bool enabled)
{
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = GetTextColor(dc);
    RECT area = rect;
    if (flags & QX_DT_DROPDOWN) {
        // The drop-down arrow: a small filled triangle in the text's colour
        // at the right, which the text gives room to.
        area.right -= 13;
        const LONG y = rect.top + (rect.bottom - rect.top - 7) / 2 + 1;
        const POINT corners[] = {{rect.right - 10, y}, {rect.right - 3, y}, {rect.right - 7, y + 4}};
        HBRUSH brush = CreateSolidBrush(enabled ? colour : GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        Polygon(dc, corners, 3);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    }
    const UINT textFlags = flags & ~QX_DT_DROPDOWN;
    if (enabled) {
        SetTextColor(dc, colour);
        DrawTextA(dc, text, length, &area, textFlags);
    } else {
        // Disabled: a highlight one pixel down and right under the shadow.
        RECT lit{area.left + 1, area.top + 1, area.right + 1, area.bottom + 1};
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextA(dc, text, length, &lit, textFlags);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextA(dc, text, length, &area, textFlags);
    }
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
}

void InvalidateChildArea(HWND parent, HWND child, const RECT *rect, bool updateNow, bool erase)
{
    // Both corners through the screen: from the child's client area (its
    // window rectangle, already on the screen, when none is given) into the
    // parent's.
    RECT area{};
    if (rect)
        area = *rect;
    else
        GetWindowRect(child, &area);
    POINT corners[] = {{area.left, area.top}, {area.right, area.bottom}};
    for (POINT &p : corners) {
        if (rect)
            ClientToScreen(child, &p);
        ScreenToClient(parent, &p);
    }
    area = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    InvalidateRect(parent, &area, erase);
    if (updateNow)
        UpdateWindow(parent);
}
