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
