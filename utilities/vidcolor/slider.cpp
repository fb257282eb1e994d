// The slider over a system trackbar: its record hangs on the window as
// "QxTrkbr", its procedure replaces the trackbar's until WM_DESTROY. Range,
// position and ticks are kept here; the thumb and channel follow the thumb
// style's geometry; the channel pages every 400 ms while held; the value
// tooltip tracks the thumb while it is dragged. A range of one value or a
// tick frequency of 0 divides by nothing: the thumb stays at the start and
// no tick is drawn.
#include "slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commctrl.h"
#include "dialog_skin.h"
#include "drawing.h"
#include "gdiplus_flat.h"
#include "images.h"
#include "system.h"
#include "wingdi.h"

#ifndef VK_PRIOR
// One guard covers both keys: a header that defines VK_PRIOR must define VK_NEXT too.
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#endif

namespace
{

// This property is the only link from the window to its record: InstallSlider sets it, Of reads it
// and Destroy removes it.
constexpr char kSliderProp[] = "QxTrkbr";

// Bits of Slider::state. ST_HOT consists of two bits, so tests compare the masked value with the
// whole of ST_HOT, and the hover code flips both at once.
enum : uint32_t {
    ST_CAPTURED = 0x1,
    ST_HELD = 0x2,
    ST_HOT = 0x104,
    ST_DRAGGING = 0x80,
};
constexpr uint32_t kPaintNoBackground = 0x8000;
constexpr DWORD kStyleTicksAcross = 0x1000;
// Marks a colour that was not given; Resolve then takes a system colour at paint time, so a change
// of the system colours shows at the next paint.
constexpr COLORREF kUnset = 0xFFFFFFFF;

// The state of one slider window. InstallSlider allocates it, the window property holds it, and
// Destroy frees it together with its tooltip and pictures.
struct Slider {
    WNDPROC previous = nullptr;
    bool focused = false, vertical = false, pagingContinues = false;
    bool thumbVisible = true, thumbDrawn = true, focusCues = true;
    UINT notifyMessage = WM_HSCROLL;
    UINT_PTR timer = 0;
    bool timerRunning = false;
    int direction = 0;
    bool enabled = true, hoverTracking = false;
    uint32_t state = 0;
    int baseWidth = 0, baseHeight = 0;
    // The thumb is in client coordinates. The channel is always stored as if the track ran
    // horizontally, so for a vertical slider its left and right are positions down the window;
    // ChannelInClient swaps them for drawing and hit tests.
    RECT thumb = {}, channel = {};
    // Two meanings: during a drag the offset of the grab inside the thumb, during paging the point
    // in the client that the thumb moves toward.
    POINT press = {};
    // A page of -1 means a fifth of the range, worked out by PageSize when it is asked for.
    int32_t line = 1, page = -1;
    // TBM_SETRANGE takes its two ends unchecked, so the minimum can lie above the maximum; code
    // that divides by the range tests for this first.
    uint32_t position = 0, minimum = 0, maximum = 100;
    COLORREF fill = kUnset, remainder = kUnset, face = 0, thumbColour = kUnset;
    int steps = 16, channelMode = 0;
    int thumbStyle = 0, channelStyle = 0;
    uint32_t tickStyle = 0;
    SliderImage image = {};
    bool hasImage = false;
    HBITMAP skin = nullptr; // the image record's picture, loaded at the first paint
    GpBitmap *skinImage = nullptr; // the same with its alpha, for the thumb frames
    bool skinTried = false;
    int skinWidth = 0, skinHeight = 0;
    HWND parent = nullptr, buddies[2] = {};
    // The positions of the ticks in slider units. With automatic ticks each inner value is listed
    // and PaintTicks thins them by the frequency.
    std::vector<uint32_t> ticks;
    uint32_t frequency = 1;
    uint32_t options = 0;
    HWND self = nullptr, tooltip = nullptr;
    int32_t side = 0, divisor = 0, decimals = 0;
    uint32_t paintFlags = 0;
};

bool Inside(const RECT &r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

RECT Union(const RECT &a, const RECT &b)
{
    // An empty rectangle adds nothing; otherwise its zero corner would stretch the result to the
    // window's origin.
    if (a.right <= a.left || a.bottom <= a.top)
        return b;
    if (b.right <= b.left || b.bottom <= b.top)
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

Slider *Of(HWND window)
{
    return static_cast<Slider *>(GetPropA(window, kSliderProp));
}

DWORD Style(HWND window)
{
    return static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
}

COLORREF Resolve(COLORREF colour, int systemIndex)
{
    return colour == kUnset ? GetSysColor(systemIndex) : colour;
}

// The client length along the track.
int TrackLength(HWND window, const Slider &s)
{
    RECT client;
    GetClientRect(window, &client);
    return s.vertical ? client.bottom - client.top : client.right - client.left;
}

int MakeOdd(int v)
{
    // An odd size has a middle pixel, which the thumb's tip and centre use: 10 becomes 11, 11
    // stays.
    return v % 2 == 0 ? v + 1 : v;
}

// The thumb and channel of one style's layout numbers.
void SliderLayout(HWND window, Slider &s, int a, int b, int c, int d, int e, int f, bool flag, bool same)
{
    // The thumb is b/c of the scroll bar width by a/d of its height, and e/f of a span is left
    // free at each end. The default style (4, 2, 3, 3, 2, 3) with 16 by 16 metrics gives width
    // 2*16/3 = 10, made odd as 11, and height 4*16/3 = 21.
    const int sw = s.baseWidth, sh = s.baseHeight;
    // A divisor of -1 takes the size as pixels, unscaled and not made odd, as the frames of a
    // thumb picture need.
    if (c != -1)
        b = MakeOdd(b * sw / c);
    if (d != -1)
        a = a * sh / d;
    const int g = MakeOdd(sw * 2 / 3);
    if (same)
        a = b;
    const int span = flag ? g : b;
    // Rounded up: two thirds of a span of 11 is (22 + 2) / 3 = 8 pixels.
    const int left = f > 0 ? (e * span + f - 1) / f : 0;
    RECT thumb = {left, 10, left + b, a + 10};
    const int m = a / 2;
    RECT channel = {left, 0, TrackLength(window, s) - left, 0};
    const DWORD style = Style(window);
    // The mask holds the flags for top and for both sides, so 'top' is true only for ticks on the
    // top side alone.
    const bool top = (style & 0xC) == TBS_TOP, both = (style & TBS_BOTH) != 0;
    // With no ticks beside the channel the thumb starts at pixel 2 instead of 10. The channel is 4
    // pixels thick at the thumb's middle, shifted a pixel by the side the thumb points to.
    if ((style & TBS_NOTICKS) || (style & kStyleTicksAcross)) {
        thumb.top = 2;
        thumb.bottom = a + 2;
        channel.top = m + 1, channel.bottom = m + 5;
        if (top)
            channel.top = m + 2, channel.bottom = m + 6;
        else if (!both)
            channel.top = m, channel.bottom = m + 4;
    } else {
        // Ticks above need the room over the thumb, so it keeps its top at 10. With ticks below
        // alone, the thumb and channel move back up.
        channel.top = m + 9, channel.bottom = m + 13;
        if (top) {
            channel.top = m + 10, channel.bottom = m + 14;
        } else if (!both) {
            channel.top = m, channel.bottom = m + 4;
            thumb.top = 2;
            thumb.bottom = a + 2;
        }
    }
    // Only the thumb is turned for a vertical slider; the channel stays in its horizontal form.
    if (s.vertical)
        thumb = RECT{thumb.top, thumb.left, thumb.bottom, thumb.right};
    s.thumb = thumb;
    s.channel = channel;
}

// The style number selects the proportions, and a number without a case gets the default ones. The
// thumb is left at the start of the track, and PlaceThumb then moves it to the position.
void Layout(HWND window, Slider &s)
{
    switch (s.thumbStyle) {
    case 1:
        SliderLayout(window, s, 37, 37, 32, 32, 2, 5, false, false);
        break;
    case 2:
        SliderLayout(window, s, 4, 4, 3, 3, 2, 3, true, true);
        break;
    case 3:
        SliderLayout(window, s, 10, 10, 9, 9, 2, 3, true, false);
        break;
    case 9:
        SliderLayout(window, s, 115, 58, 100, 100, 2, 3, false, false);
        break;
    case 10:
        SliderLayout(window, s, 94, 50, 100, 100, 2, 3, false, false);
        break;
    // The thumb takes the frame's size in pixels, and the channel starts one frame width in from
    // each end.
    case 20:
        SliderLayout(window, s, s.image.frameHeight, s.image.frameWidth, -1, -1, 1, 1, false, false);
        break;
    default:
        SliderLayout(window, s, 4, 2, 3, 3, 2, 3, true, false);
        break;
    }
}

int ThumbLength(const Slider &s)
{
    return s.vertical ? s.thumb.bottom - s.thumb.top : s.thumb.right - s.thumb.left;
}

// The thumb centre's run along the track.
void CentreRun(const Slider &s, int *start, int *end)
{
    // The thumb's edges stay inside the channel. With a channel from 8 to 192 and a thumb of 11,
    // the centre runs from 13 to 186, so the thumb covers 8 to 19 at the start and 181 to 192 at
    // the end.
    const int t = ThumbLength(s);
    *start = s.channel.left + t / 2;
    *end = s.channel.right + t / 2 - t;
}

int CentreOf(const Slider &s, uint32_t value)
{
    int start, end;
    CentreRun(s, &start, &end);
    // This test also keeps the division below from meeting an empty range.
    if (s.maximum <= s.minimum || value <= s.minimum)
        return start;
    const uint32_t v = std::min(value, s.maximum);
    // The product is formed in 64 bits, since a wide range times the pixel run can exceed 32. On
    // the run 13 to 186, value 50 of 0 to 100 gives 13 + 173*50/100 = 99.
    return start + static_cast<int>(static_cast<int64_t>(end - start) * (v - s.minimum) / (s.maximum - s.minimum));
}

int ThumbCentre(const Slider &s)
{
    return s.vertical ? (s.thumb.top + s.thumb.bottom) / 2 : (s.thumb.left + s.thumb.right) / 2;
}

// Where the thumb stands for the position.
void PlaceThumb(Slider &s)
{
    // Just the two edges along the track change. The edges across it come from Layout, which
    // therefore has to run first.
    const int t = ThumbLength(s);
    const int at = CentreOf(s, s.position) - t / 2;
    if (s.vertical)
        s.thumb.bottom = at + t, s.thumb.top = at;
    else
        s.thumb.right = at + t, s.thumb.left = at;
}

// The parent paints first, then the control over it.
void RedrawNow(const Slider &s)
{
    UpdateWindow(s.parent);
    UpdateWindow(s.self);
}

// The parent's area under the rectangle, and the control.
void InvalidateArea(Slider &s, const RECT *rect, bool erase, bool now)
{
    InvalidateChildArea(s.parent, s.self, rect, false, erase);
    InvalidateRect(s.self, rect, FALSE);
    if (now)
        RedrawNow(s);
}

// Sets the value and repaints, but tells the parent nothing: a caller acting for the user follows
// with Notify, while TBM_SETPOS stays silent.
void MoveThumb(Slider &s, uint32_t position)
{
    const RECT old = s.thumb;
    s.position = position;
    PlaceThumb(s);
    // The position is already stored here. On a long range several values share one pixel, and
    // moving between them needs no painting.
    if (std::memcmp(&old, &s.thumb, sizeof old) == 0)
        return;
    // The old and new places are invalidated as one area, so the old thumb is wiped and the new
    // one drawn in the same paint.
    RECT both = Union(old, s.thumb);
    // In mode 0 the fill and remainder colours meet at the thumb centre, so a move also shifts
    // that border. When the colours differ the repaint is done at once.
    InvalidateArea(s, &both, true, s.channelMode == 0 && s.fill != s.remainder);
}

void Notify(const Slider &s, int code)
{
    // The message carries the low 16 bits of the position, so 70000 arrives as 4464; the full
    // value is answered by TBM_GETPOS. The parent has handled the message when this returns.
    SendMessageA(s.parent, s.notifyMessage, MAKEWPARAM(code, static_cast<WORD>(s.position)),
                 reinterpret_cast<LPARAM>(s.self));
}

uint32_t PageSize(const Slider &s)
{
    // A fifth of 0 to 100 is 20. A fifth of 0 to 3 is 0, and the next line raises it to 1 so that
    // paging still moves. The subtraction is in 64 bits, so an inverted range gives a negative
    // number instead of a huge one.
    int64_t page = s.page == -1 ? (static_cast<int64_t>(s.maximum) - s.minimum) / 5 : s.page;
    return page <= 0 ? 1 : static_cast<uint32_t>(page);
}

void Step(Slider &s, bool up, bool page)
{
    const uint32_t amount =
        static_cast<uint32_t>(SendMessageA(s.self, page ? TBM_GETPAGESIZE : TBM_GETLINESIZE, 0, 0));
    // The distance to the end is compared before the step is taken, because the values are
    // unsigned: from 3 with a minimum of 0 and a step of 5 the result is 0, where 3 - 5 would wrap
    // to a huge number.
    uint32_t next;
    if (!up)
        next = s.position - s.minimum < amount ? s.minimum : s.position - amount;
    else
        next = s.maximum - s.position < amount ? s.maximum : s.position + amount;
    // At an end of the range nothing is redrawn, though the callers still notify the parent.
    if (next != s.position)
        MoveThumb(s, next);
}

// ---- Value tooltip ----

void UpdateTooltip(Slider &s, bool show)
{
    if (!s.tooltip)
        return;
    // 81 bytes is also the most that FormatSliderValue writes, its ending zero included.
    char text[81];
    FormatSliderValue(s.self, s.position, text, sizeof text);
    TOOLINFOA info = {};
    info.cbSize = sizeof info;
    info.hwnd = s.self;
    info.uId = 0;
    info.lpszText = text;
    SendMessageA(s.tooltip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&info));
    RECT client;
    GetClientRect(s.self, &client);
    POINT at;
    const int centre = ThumbCentre(s);
    // Beside a vertical track side 1 means left and other values right; at a horizontal track 0
    // means above and other values below. Each leaves a gap of 2 pixels.
    if (s.vertical)
        at = POINT{s.side == 1 ? -2 : client.right + 2, centre};
    else
        at = POINT{centre, s.side ? client.bottom + 2 : -2};
    // A tracking tooltip is placed in screen coordinates.
    ClientToScreen(s.self, &at);
    SendMessageA(s.tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    // Shown once, when the thumb is grabbed. The later calls from WM_PAINT pass false and just
    // renew the text and place.
    if (show)
        SendMessageA(s.tooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&info));
}

void HideTooltip(Slider &s)
{
    if (!s.tooltip)
        return;
    TOOLINFOA info = {};
    info.cbSize = sizeof info;
    // The tooltip finds its tool by window and id, so these must match what ApplySliderOptions
    // registered: this window and id 0.
    info.hwnd = s.self;
    SendMessageA(s.tooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&info));
}

// ---- Painting ----

COLORREF Mix(COLORREF a, COLORREF b, int num, int den)
{
    if (den <= 0)
        return a;
    // Each byte of the colour is blended on its own, so none carries into its neighbour: from 0 to
    // 200 at 1 of 4 gives 50. At num equal to den the result is exactly b.
    auto channel = [&](int shift) {
        const int x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        return static_cast<COLORREF>(x + (y - x) * num / den) << shift;
    };
    return channel(0) | channel(8) | channel(16);
}

void Fill(HDC dc, const RECT &r, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A channel rectangle of the horizontal layout in client coordinates.
RECT ChannelInClient(const Slider &s)
{
    const RECT &c = s.channel;
    return s.vertical ? RECT{c.top, c.left, c.bottom, c.right} : c;
}

// Frees both forms of the picture and clears the tried mark, so the next paint of a picture thumb
// loads the picture named in the record then.
void DropSkin(Slider &s)
{
    if (s.skin)
        DeleteObject(s.skin);
    if (s.skinImage)
        GdipDisposeImage(s.skinImage);
    s.skin = nullptr;
    s.skinImage = nullptr;
    s.skinTried = false;
    s.skinWidth = s.skinHeight = 0;
}

void LoadSkin(Slider &s)
{
    if (s.skinTried || !s.hasImage)
        return;
    // Marked before loading, so a picture that cannot be loaded is tried once and not at each
    // paint.
    s.skinTried = true;
    s.skin = s.image.path[0] ? LoadImageFile(s.image.path)
                             : LoadImageResourceDefault(s.image.module, MAKEINTRESOURCEA(s.image.resourceId));
    // The frames keep their alpha through GDI+ (nothing when it is not started).
    s.skinImage = s.image.path[0] ? LoadGdiplusImageFile(s.image.path)
                                  : LoadGdiplusImageResource(s.image.module, MAKEINTRESOURCEA(s.image.resourceId));
    // When the picture fails to load the sizes stay 0, and the checks before drawing turn to the
    // plain shapes.
    BITMAP info = {};
    if (s.skin && GetObjectA(s.skin, sizeof info, &info)) {
        s.skinWidth = info.bmWidth;
        s.skinHeight = info.bmHeight;
    }
}

// One part of the skin picture into the control's picture.
void BlitSkin(HDC dc, const Slider &s, int x, int y, int w, int h, int sx, int sy, int sw, DWORD rop)
{
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, s.skin);
    // Widths that match are copied pixel for pixel; otherwise the part is stretched along the
    // track, its height unchanged.
    if (w == sw)
        BitBlt(dc, x, y, w, h, source, sx, sy, rop);
    else
        StretchBlt(dc, x, y, w, h, source, sx, sy, sw, h, rop);
    SelectObject(source, old);
    DeleteDC(source);
}

// The channel's caps (and stretched middle) from below the thumb frames,
// ORed onto what lies there; false when the picture cannot give them.
bool PaintChannelImage(HDC dc, const Slider &s, const RECT &r)
{
    const SliderImage &m = s.image;
    // The channel strip begins under the frames, at row frameHeight: left cap, middle, extra,
    // right cap, side by side. The picture must hold all four widths and the strip's height, or
    // the caller draws a sunken edge instead.
    if (s.vertical || !s.skin || m.channelHeight <= 0 || m.leftCap <= 0 || m.middle <= 0 || m.rightCap <= 0 ||
        m.extra < 0 || s.skinWidth < m.leftCap + m.middle + m.extra + m.rightCap ||
        s.skinHeight < m.frameHeight + m.channelHeight)
        return false;
    // Mode 4 leaves the middle out and needs a strip with an extra part.
    const bool capsOnly = m.channelMode == 4;
    if (capsOnly && m.extra == 0)
        return false;
    const int y = r.top + (r.bottom - r.top - m.channelHeight) / 2;
    BlitSkin(dc, s, r.left, y, m.leftCap, m.channelHeight, 0, m.frameHeight, m.leftCap, SRCPAINT);
    // On a channel no longer than the two caps this is 0 or less, and the middle is left out.
    const int between = (r.right - r.left) - m.leftCap - m.rightCap;
    if (!capsOnly && between > 0)
        BlitSkin(dc, s, r.left + m.leftCap, y, between, m.channelHeight, m.leftCap, m.frameHeight, m.middle,
                 SRCPAINT);
    BlitSkin(dc, s, r.right - m.rightCap, y, m.rightCap, m.channelHeight, m.leftCap + m.middle + m.extra,
             m.frameHeight, m.rightCap, SRCPAINT);
    return true;
}

// The rows of a rounded rectangle (corner ellipse 'corner' wide and high),
// each cut to the ellipse at the corners, as a region.
HRGN RoundedRegion(const RECT &r, int corner)
{
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Starts empty so that rows can be ORed in. The region belongs to the caller, who must delete
    // it; an empty rectangle yields an empty region.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (w <= 0 || h <= 0 || !region)
        return region;
    // The radii are half the corner size, held to half the rectangle: a corner of 20 on a height
    // of 8 gives a vertical radius of 4.
    const double rx = std::min(std::max(corner, 0), w) / 2.0, ry = std::min(std::max(corner, 0), h) / 2.0;
    for (int y = 0; y < h; y++) {
        const double cy = y + 0.5;
        // How far the middle of this row lies inside the upper or lower corner zone; 0 for rows
        // between them, which keep their full width.
        const double into = cy < ry ? ry - cy : cy > h - ry ? cy - (h - ry) : 0.0;
        // The ellipse equation solved for the inset. With both radii 4, the first row has into =
        // 3.5 and inset = 4 - 4*sqrt(1 - 0.875*0.875), about 2.06, so 2 pixels are cut at each
        // end.
        const double inset = ry > 0 && into > 0 ? rx - rx * std::sqrt(std::max(0.0, 1 - (into / ry) * (into / ry))) : 0;
        const int dx = static_cast<int>(inset + 0.5);
        // A row whose two insets meet has no width left and is skipped.
        if (r.right - dx <= r.left + dx)
            continue;
        HRGN row = CreateRectRgn(r.left + dx, r.top + y, r.right - dx, r.top + y + 1);
        CombineRgn(region, region, row, RGN_OR);
        DeleteObject(row);
    }
    return region;
}

void FillRounded(HDC dc, const RECT &r, int corner, COLORREF colour)
{
    HRGN region = RoundedRegion(r, corner);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRgn(dc, region, brush);
    DeleteObject(brush);
    DeleteObject(region);
}

// Channel mode 5: a rounded bar (corners 120 % of the shorter side) over a
// black outline one pixel down and right, in the face colour; enabled, rings
// over 45 % of the shorter side run inward from the fill colour (before the
// thumb centre) or the remainder colour (after it) to the face colour.
void PaintRoundedBar(HDC dc, const Slider &s, const RECT &r, COLORREF fill, COLORREF rest)
{
    const int shorter = std::min(r.right - r.left, r.bottom - r.top);
    const int corner = shorter * 120 / 100;
    const COLORREF face = Resolve(s.face, COLOR_BTNFACE);
    // The black shape goes first, one pixel down and right; the bar drawn over it leaves just its
    // lower and right rim visible.
    FillRounded(dc, RECT{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1}, corner, 0x000000);
    FillRounded(dc, r, corner, face);
    if (!s.enabled)
        return;
    // A bar 10 pixels thick gets 45*10/100 = 4 steps: ring 0 has the full colour, rings 1 to 3 are
    // mixes, and ring 4 is the face colour.
    const int rings = shorter * 45 / 100;
    const int centre = ThumbCentre(s);
    // Each side draws the rings of the whole bar, clipped to its own part. The rounding thus stays
    // at the outer ends and the cut at the thumb is straight.
    for (int side = 0; side < 2; side++) {
        RECT part = r;
        if (s.vertical)
            (side == 0 ? part.bottom : part.top) = std::clamp(centre, static_cast<int>(r.top), static_cast<int>(r.bottom));
        else
            (side == 0 ? part.right : part.left) = std::clamp(centre, static_cast<int>(r.left), static_cast<int>(r.right));
        const int saved = SaveDC(dc);
        // Intersecting keeps a clip that is already set, such as the rounded one of channel style
        // 7. Restoring the saved state afterwards frees the second side from the first side's
        // clip.
        IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
        for (int i = 0; i <= rings; i++) {
            const RECT ring = {r.left + i, r.top + i, r.right - i, r.bottom - i};
            // The innermost ring takes the face colour directly, which also covers a very thin bar
            // with 0 rings.
            FillRounded(dc, ring, corner - 2 * i, i == rings ? face : Mix(side == 0 ? fill : rest, face, i, rings));
        }
        RestoreDC(dc, saved);
    }
}

// The channel's parts before and after the thumb centre.
void SplitAtThumb(const Slider &s, const RECT &r, RECT *first, RECT *second)
{
    // The centre is held within the channel, so one part may become empty but neither is turned
    // inside out.
    const int centre = ThumbCentre(s);
    *first = *second = r;
    if (s.vertical)
        first->bottom = second->top = std::clamp(centre, static_cast<int>(r.top), static_cast<int>(r.bottom));
    else
        first->right = second->left = std::clamp(centre, static_cast<int>(r.left), static_cast<int>(r.right));
}

// What the channel's fills cover, pixel by pixel over the client (-1: not
// said, then a changed pixel counts as drawn). Only kept for a disabled
// channel, whose fills are translucent and whose diagonal remainder is hatched.
struct Coverage {
    // Row by row from the top left, with the client's width as the row length.
    int width = 0;
    std::vector<int16_t> alpha;
    void Set(const RECT &r, int value)
    {
        // Cut to the client on all sides. The width is tested before the division that gives the
        // number of rows.
        for (int y = std::max(0, int(r.top)); y < r.bottom && width > 0 && y < int(alpha.size()) / width; y++)
            for (int x = std::max(0, int(r.left)); x < std::min(int(r.right), width); x++)
                alpha[size_t(y) * size_t(width) + size_t(x)] = int16_t(value);
    }
};

// Out of 255: the strength of a disabled channel's fills before the colour matrix.
constexpr int kDisabledFillAlpha = 210;

// The 25-percent hatch: one pixel in four, rows offset by two, on an 8 x 8
// cell from the channel's corner.
bool Hatch25(int x, int y)
{
    // In each group of four columns, even rows take the first and odd rows the third: 0 and 4,
    // then 2 and 6.
    return (x & 7) % 4 == ((y & 7) % 2 == 0 ? 0 : 2);
}

void PaintChannelFill(HDC dc, const Slider &s, const RECT &r, Coverage *coverage)
{
    const COLORREF fill = Resolve(s.fill, COLOR_BTNHIGHLIGHT), rest = Resolve(s.remainder, COLOR_BTNSHADOW);
    const int fillAlpha = s.enabled ? 255 : kDisabledFillAlpha;
    if (s.channelMode == 1 || s.channelMode == 4) {
        const bool along = s.channelMode == 1;
        // Mode 1 runs along the track, mode 4 across it. Strips are columns for along on a
        // horizontal track and for across on a vertical one, and rows otherwise.
        const bool byColumn = along != s.vertical;
        const int count = byColumn ? r.right - r.left : r.bottom - r.top;
        for (int i = 0; i < count; i++) {
            const RECT part = byColumn ? RECT{r.left + i, r.top, r.left + i + 1, r.bottom}
                                       : RECT{r.left, r.top + i, r.right, r.top + i + 1};
            // Dividing by count - 1 makes the last strip exactly the remainder colour; a single
            // strip divides by 1 and takes the fill colour.
            Fill(dc, part, Mix(fill, rest, i, count > 1 ? count - 1 : 1));
        }
        if (coverage)
            coverage->Set(r, 255);
    } else if (s.channelMode == 2) {
        // Cut along the diagonal from the bottom-left to the top-right corner:
        // the upper-left triangle (the diagonal with it) in the fill colour,
        // the rest in the remainder, hatched when disabled.
        const int w = r.right - r.left, h = r.bottom - r.top;
        for (int y = 0; y < h; y++) {
            // The border moves left from row to row. For a channel 100 by 5 at left 0, the splits
            // are 100 in row 0, 1 + 99*2/4 = 50 in row 2 and 1 in row 4; a single row is all fill.
            const int split = r.left + 1 + (h > 1 ? (w - 1) * (h - 1 - y) / (h - 1) : w - 1);
            const RECT upper = {r.left, r.top + y, split, r.top + y + 1};
            const RECT lower = {split, r.top + y, r.right, r.top + y + 1};
            Fill(dc, upper, fill);
            Fill(dc, lower, rest);
            if (!coverage)
                continue;
            coverage->Set(upper, fillAlpha);
            // The colour was laid on solid; the hatch exists just in the coverage, where one pixel
            // in four counts as opaque and the others as untouched.
            for (int x = split; x < r.right; x++)
                coverage->Set(RECT{x, r.top + y, x + 1, r.top + y + 1}, Hatch25(x - r.left, y) ? 255 : 0);
        }
    } else if (s.channelMode == 5) {
        // Sets no coverage: its pixels stay at -1 and are later judged by whether they changed.
        PaintRoundedBar(dc, s, r, fill, rest);
    } else {
        RECT first, second;
        SplitAtThumb(s, r, &first, &second);
        // Channel style 5 draws the filled part, style 6 the remainder, as a
        // 3-pixel band through the middle of the channel.
        auto band = [&](RECT part) {
            // Held within the channel when that is thinner than the band. With the middle at 13
            // the band covers 12 to 15, its end excluded.
            if (s.vertical) {
                const int mid = (r.left + r.right) / 2;
                part.left = std::max(int(r.left), mid - 1), part.right = std::min(int(r.right), mid + 2);
            } else {
                const int mid = (r.top + r.bottom) / 2;
                part.top = std::max(int(r.top), mid - 1), part.bottom = std::min(int(r.bottom), mid + 2);
            }
            return part;
        };
        // The other part is emptied, so its fill paints nothing and its coverage marks nothing.
        if (s.channelStyle == 5)
            first = band(first), second = RECT{};
        else if (s.channelStyle == 6)
            second = band(second), first = RECT{};
        Fill(dc, first, fill);
        Fill(dc, second, rest);
        if (coverage)
            coverage->Set(first, fillAlpha), coverage->Set(second, fillAlpha);
    }
}

// Channel style 7 clips the filling to its rounded rectangle.
void PaintChannelFillClipped(HDC dc, const Slider &s, const RECT &r, Coverage *coverage)
{
    if (s.channelStyle != 7) {
        PaintChannelFill(dc, s, r, coverage);
        return;
    }
    const int saved = SaveDC(dc);
    // A corner as large as the shorter side makes the ends of the channel fully round.
    HRGN region = RoundedRegion(r, std::min(r.right - r.left, r.bottom - r.top));
    // The device context takes a copy of the region, so the original can still be tested below and
    // has to be deleted here.
    SelectClipRgn(dc, region);
    PaintChannelFill(dc, s, r, coverage);
    RestoreDC(dc, saved);
    // The fills report whole rectangles and know nothing of the clip, so the corner pixels are set
    // back to 0 here.
    if (coverage) {
        // What the clip kept out stays as it was.
        for (int y = std::max(0, int(r.top)); y < r.bottom; y++)
            for (int x = std::max(0, int(r.left)); x < std::min(int(r.right), coverage->width); x++)
                if (!PtInRegion(region, x, y))
                    coverage->Set(RECT{x, y, x + 1, y + 1}, 0);
    }
    DeleteObject(region);
}

void PaintChannelFrame(HDC dc, const Slider &s, const RECT &r)
{
    RECT frame = r;
    // The rounded bar draws no raised, etched or sunken frame.
    const bool plainFrame = s.channelStyle == 1 || s.channelStyle == 2 ||
                            (s.channelStyle != 3 && s.channelStyle != 4 && s.channelStyle != 5 && s.channelStyle != 6 &&
                             s.channelStyle != 7 && s.channelStyle != 20);
    // Covers styles 1 and 2 and each number without a case of its own below; the black outline,
    // the split edges and the picture are still drawn around a rounded bar.
    if (s.channelMode == 5 && plainFrame)
        return;
    switch (s.channelStyle) {
    case 1:
        DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
        break;
    case 2:
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        break;
    case 3:
        FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        break;
    case 4:
        break;
    case 5:
    case 6: {
        // Edges split at the thumb centre, one around each part.
        RECT first, second;
        SplitAtThumb(s, frame, &first, &second);
        // With the thumb at an end of the channel one part can be empty; it gets no edge.
        if (first.right > first.left && first.bottom > first.top)
            DrawEdge(dc, &first, EDGE_SUNKEN, BF_RECT);
        if (second.right > second.left && second.bottom > second.top)
            DrawEdge(dc, &second, EDGE_SUNKEN, BF_RECT);
        break;
    }
    case 7: {
        // The rounded rectangle's black outline, one pixel wide.
        const int corner = std::min(r.right - r.left, r.bottom - r.top);
        // The outline is what remains of the full shape once the same shape, one pixel smaller on
        // each side, is taken out.
        HRGN outer = RoundedRegion(r, corner);
        HRGN inner = RoundedRegion(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, corner - 2);
        CombineRgn(outer, outer, inner, RGN_DIFF);
        FillRgn(dc, outer, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        DeleteObject(inner);
        DeleteObject(outer);
        break;
    }
    case 20:
        // When the picture cannot give the channel, the default sunken edge is drawn.
        if (PaintChannelImage(dc, s, r))
            break;
        [[fallthrough]];
    default:
        DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
        break;
    }
}

// The channel rectangle in client coordinates, or false for a channel of
// length 0 (which draws nothing).
bool ChannelToDraw(const Slider &s, RECT *r)
{
    *r = ChannelInClient(s);
    const int length = s.vertical ? r->bottom - r->top : r->right - r->left;
    return length > 0 && r->right > r->left && r->bottom > r->top;
}

void PaintTicks(HDC dc, HWND window, const Slider &s)
{
    const DWORD style = Style(window);
    // Past this test the frequency is not 0 and the range is not empty, as the remainder and the
    // distances below require.
    if ((style & TBS_NOTICKS) || s.frequency == 0 || s.maximum <= s.minimum)
        return;
    const int mark = s.thumbStyle == 9 || s.thumbStyle == 10 ? 3 : (style & (TBS_AUTOTICKS | kStyleTicksAcross)) ? 4 : 5;
    // Kept in the horizontal form for both directions; the line helper below swaps the coordinates
    // for a vertical track.
    const RECT c = s.channel;
    const bool top = (style & 0xC) == TBS_TOP, both = (style & TBS_BOTH) != 0;
    const bool across = (style & kStyleTicksAcross) != 0, etched = across || !s.enabled;
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
    HGDIOBJ old = SelectObject(dc, pen);
    // One mark from 'from' to 'to' across the track at 'along': a 1-pixel
    // line, or an etched edge (shadow, then highlight beside it).
    auto line = [&](int along, int from, int to) {
        if (etched) {
            RECT edge = s.vertical ? RECT{from, along, to, along + 2} : RECT{along, from, along + 2, to};
            DrawEdge(dc, &edge, EDGE_ETCHED, s.vertical ? BF_TOP : BF_LEFT);
        } else if (s.vertical) {
            MoveToEx(dc, from, along, nullptr), LineTo(dc, to, along);
        } else {
            MoveToEx(dc, along, from, nullptr), LineTo(dc, along, to);
        }
    };
    auto draw = [&](uint32_t value, int length) {
        const int at = CentreOf(s, value);
        if (across) {
            const int centre = (c.top + c.bottom) / 2;
            // A mark across the channel is centred on it; marks beside it keep a gap of 2 pixels
            // from its edge.
            line(at, centre - length / 2, centre - length / 2 + length);
            return;
        }
        if (!top || both)
            line(at, c.bottom + 2, c.bottom + 2 + length);
        if (top || both)
            line(at, c.top - 2 - length, c.top - 2);
    };
    // The marks at both ends are one pixel longer than those between and are drawn whatever the
    // frequency.
    draw(s.minimum, mark + 1);
    int last = CentreOf(s, s.minimum);
    for (uint32_t tick : s.ticks) {
        // Counted from the minimum: for 0 to 100 at frequency 10 the values 10, 20 and so on
        // remain.
        if ((tick - s.minimum) % s.frequency != 0)
            continue;
        const int at = CentreOf(s, tick);
        // A mark less than 2 pixels past the last one drawn is left out, so a dense scale does not
        // run together into a solid bar.
        if (at < last + 2)
            continue;
        draw(tick, mark);
        last = at;
    }
    draw(s.maximum, mark + 1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Dragged or disabled: the 25-percent hatch of the thumb colour over the
// half-way mix of it and light grey; else solid, or the hot colour.
HBRUSH ThumbBrush(HDC dc, const Slider &s)
{
    // The top byte is dropped so that the mixing and the cell pixels work on the plain colour:
    // 0x2FFC040 becomes 0xFFC040.
    const COLORREF colour = Resolve(s.thumbColour, COLOR_BTNFACE) & 0xFFFFFF;
    if (!(s.state & ST_DRAGGING) && s.enabled)
        return CreateSolidBrush((s.state & ST_HOT) == ST_HOT ? 0x50C0FA : colour);
    const COLORREF back = Mix(colour, 0xCCCCCC, 1, 2);
    HDC cellDc = CreateCompatibleDC(dc);
    // Made from the target context: a new memory context holds a monochrome bitmap, and one made
    // from it would have no colours.
    HBITMAP cell = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(cellDc, cell);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            SetPixel(cellDc, x, y, Hatch25(x, y) ? colour : back);
    // The cell is taken out of its context before it becomes a brush. The brush keeps its own
    // copy, so the cell can be deleted at once.
    SelectObject(cellDc, old);
    DeleteDC(cellDc);
    HBRUSH brush = CreatePatternBrush(cell);
    DeleteObject(cell);
    return brush ? brush : CreateSolidBrush(back);
}

void PaintThumb(HDC dc, HWND window, const Slider &s)
{
    if (!s.thumbVisible)
        return;
    const RECT t = s.thumb;
    if (t.right <= t.left || t.bottom <= t.top)
        return; // a thumb of length 0 draws nothing
    if (s.thumbStyle == 20 && !s.vertical && s.skin) {
        // Frame 0 normal, 2 while the button is held, 3 hot, 4 disabled
        // (0 with fewer frames).
        const int count = std::max(s.image.frameCount, 1);
        const int fw = s.image.frameWidth, fh = s.image.frameHeight;
        // The frames stand side by side in one row. A picture too small for them falls through to
        // the drawn thumb below.
        if (fw > 0 && fh > 0 && s.skinWidth >= fw * count && s.skinHeight >= fh) {
            int frame = 0;
            if (!s.enabled)
                frame = count > 4 ? 4 : 0;
            else if (s.state & (ST_HELD | ST_DRAGGING))
                frame = 2;
            else if ((s.state & ST_HOT) == ST_HOT)
                frame = 3;
            // With three frames there is no hot picture, so frame 3 falls back to 0.
            if (frame >= count)
                frame = 0;
            // Source over what lies under the thumb; opaque without GDI+.
            GpGraphics *graphics = nullptr;
            if (s.skinImage && GdipCreateFromHDC(dc, &graphics) == Ok) {
                GdipDrawImageRectRectI(graphics, s.skinImage, t.left, t.top, fw, fh, frame * fw, 0, fw, fh, UnitPixel,
                                       nullptr, nullptr, nullptr);
                GdipDeleteGraphics(graphics);
            } else {
                BlitSkin(dc, s, t.left, t.top, fw, fh, frame * fw, 0, fw, SRCCOPY);
            }
            return;
        }
    }
    // Reached for the other styles, for a vertical slider, and when the picture is missing or too
    // small.
    HBRUSH brush = ThumbBrush(dc, s);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    const DWORD style = Style(window);
    const bool top = (style & 0xC) == TBS_TOP, both = (style & TBS_BOTH) != 0;
    // With ticks on both sides the thumb has no side to point to, so it is a box, as it is in
    // styles 2 and 3.
    if (both || s.thumbStyle == 2 || s.thumbStyle == 3) {
        RECT box = t;
        FillRect(dc, &box, brush);
        DrawEdge(dc, &box, EDGE_RAISED, BF_RECT);
    } else {
        // Five points, the tip toward the channel.
        POINT p[5];
        const int mid = s.vertical ? (t.top + t.bottom) / 2 : (t.left + t.right) / 2;
        // The tip is half as long as the thumb is wide, which slopes its sides at about 45
        // degrees.
        const int tipLength = (s.vertical ? t.bottom - t.top : t.right - t.left) / 2;
        if (!s.vertical && !top)
            p[0] = {t.left, t.top}, p[1] = {t.right - 1, t.top}, p[2] = {t.right - 1, t.bottom - 1 - tipLength},
            p[3] = {mid, t.bottom - 1}, p[4] = {t.left, t.bottom - 1 - tipLength};
        else if (!s.vertical)
            p[0] = {t.left, t.bottom - 1}, p[1] = {t.right - 1, t.bottom - 1}, p[2] = {t.right - 1, t.top + tipLength},
            p[3] = {mid, t.top}, p[4] = {t.left, t.top + tipLength};
        else
            p[0] = {t.left, t.top}, p[1] = {t.right - 1 - tipLength, t.top}, p[2] = {t.right - 1, mid},
            p[3] = {t.right - 1 - tipLength, t.bottom - 1}, p[4] = {t.left, t.bottom - 1};
        // The outline passes through the points themselves, hence the right and bottom edges less
        // 1 above.
        Polygon(dc, p, 5);
    }
    // The brush must be out of the context before it is deleted.
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
}

// The client's 32-bit pixels, top row first (the bitmap not selected).
bool ClientPixels(HBITMAP bitmap, int width, int height, std::vector<uint32_t> *pixels, bool write)
{
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    // A negative height asks for the rows from the top down, matching the order of Coverage.
    header.bmiHeader.biHeight = -height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    pixels->resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The screen's context serves the transfer, because GetDIBits requires that the bitmap not be
    // selected into a context.
    HDC screen = GetDC(nullptr);
    const int lines = write ? SetDIBits(screen, bitmap, 0, UINT(height), pixels->data(), &header, DIB_RGB_COLORS)
                            : GetDIBits(screen, bitmap, 0, UINT(height), pixels->data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Anything short of all rows counts as failure.
    return lines == height;
}

// A disabled channel: what the channel drew is placed over the background
// under it at the alpha it was drawn with (the fills 210, the diagonal
// remainder's hatch), through the colour matrix (red, green and blue times
// 0.85 plus 0.1, alpha times 0.65) unless 'matrix' is false; what it left
// alone stays.
void PaintDisabledChannel(HDC dc, HBITMAP bitmap, HGDIOBJ previous, const RECT &client, const Slider &s, bool matrix)
{
    RECT r;
    if (!ChannelToDraw(s, &r))
        return;
    std::vector<uint32_t> before, filled, after;
    // Three pictures are compared: the background, the state after the fills and the state after
    // the frame. For each reading the bitmap is taken out of the context and then put back for the
    // next drawing.
    SelectObject(dc, previous);
    const bool read = ClientPixels(bitmap, client.right, client.bottom, &before, false);
    SelectObject(dc, bitmap);
    Coverage coverage;
    coverage.width = client.right;
    // Starts as not said for each pixel of the client, and the fills overwrite what they know.
    coverage.alpha.assign(size_t(client.right) * size_t(client.bottom), -1);
    PaintChannelFillClipped(dc, s, r, &coverage);
    SelectObject(dc, previous);
    const bool readFilled = read && ClientPixels(bitmap, client.right, client.bottom, &filled, false);
    SelectObject(dc, bitmap);
    PaintChannelFrame(dc, s, r);
    SelectObject(dc, previous);
    if (readFilled && ClientPixels(bitmap, client.right, client.bottom, &after, false)) {
        const int left = std::max(0, int(r.left)), top = std::max(0, int(r.top));
        // One pixel beyond: the rounded bar's outline lies down and right.
        const int right = std::min(int(client.right), int(r.right) + 1);
        const int bottom = std::min(int(client.bottom), int(r.bottom) + 1);
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++) {
                const size_t at = size_t(y) * size_t(client.right) + size_t(x);
                // The unused top byte is masked off so that it cannot make equal colours differ.
                const uint32_t drawnPixel = after[at] & 0xFFFFFF, under = before[at] & 0xFFFFFF;
                int alpha = coverage.alpha[at];
                // A pixel that changed between the second and third picture was drawn by the
                // frame.
                if (drawnPixel != (filled[at] & 0xFFFFFF))
                    alpha = 255; // the frame, opaque over the fills
                else if (alpha < 0)
                    alpha = drawnPixel != under ? 255 : 0;
                // A fill with the matrix ends at 210/255*0.65, about 0.535. A channel byte of 200
                // becomes 195.5, and over a background of 100 the result is 46.5 + 104.7, stored
                // as 151.
                const double a = alpha / 255.0 * (matrix ? 0.65 : 1.0);
                uint32_t out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    double drawn = (drawnPixel >> shift) & 0xFF;
                    if (matrix)
                        drawn = std::min(255.0, drawn * 0.85 + 25.5);
                    out |= uint32_t(((under >> shift) & 0xFF) * (1 - a) + drawn * a + 0.5) << shift;
                }
                after[at] = out;
            }
        // The whole client is written back; pixels outside the loop's rectangle still hold what
        // was read.
        ClientPixels(bitmap, client.right, client.bottom, &after, true);
    }
    // Paint goes on drawing ticks and thumb into this context, so it must hold the bitmap again.
    SelectObject(dc, bitmap);
}

void Paint(HWND window, HDC target, Slider &s)
{
    RECT client;
    GetClientRect(window, &client);
    if (client.right <= 0 || client.bottom <= 0)
        return;
    // The picture is composed in memory and copied to the window in one step, so no half-drawn
    // state is seen. The order below is the stacking: background, channel, ticks, thumb, focus.
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    Fill(dc, client, GetSysColor(COLOR_BTNFACE));
    if (!(s.paintFlags & kPaintNoBackground)) {
        // The parent's skin picture under the control.
        const LRESULT answer = SendMessageA(s.parent, QXM_GETBACKGROUND, 0, 0);
        // 0 and 1 are taken as no picture; any other answer is used as the address of a bitmap
        // handle.
        if (answer != 0 && answer != 1) {
            HBITMAP background = *reinterpret_cast<HBITMAP *>(answer);
            // The control's corner in the parent's coordinates selects the piece of the picture
            // that lies under it, so the two join without a seam.
            POINT origin = {0, 0};
            ClientToScreen(window, &origin);
            ScreenToClient(s.parent, &origin);
            HDC source = CreateCompatibleDC(target);
            HGDIOBJ oldSource = SelectObject(source, background);
            BitBlt(dc, 0, 0, client.right, client.bottom, source, origin.x, origin.y, SRCCOPY);
            SelectObject(source, oldSource);
            DeleteDC(source);
        }
    }
    if (s.thumbStyle == 20)
        LoadSkin(s);
    // Channel styles 5 and 6 and window style bit 0x2000 draw the channel
    // directly; otherwise a disabled one goes through the colour matrix.
    RECT channel;
    if (!s.enabled)
        PaintDisabledChannel(dc, bitmap, oldBitmap, client, s,
                             s.channelStyle != 5 && s.channelStyle != 6 && !(Style(window) & 0x2000));
    else if (ChannelToDraw(s, &channel)) {
        PaintChannelFillClipped(dc, s, channel, nullptr);
        PaintChannelFrame(dc, s, channel);
    }
    PaintTicks(dc, window, s);
    if (s.thumbStyle == 2)
        s.thumbColour = 0x2FFC040;
    PaintThumb(dc, window, s);
    if (s.focused && s.focusCues)
        DrawFocusRect(dc, &client);
    BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    // The old bitmap goes back first, since one that is still selected cannot be deleted.
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// ---- Messages ----

void Refresh(HWND window, Slider &s, bool redraw)
{
    // Automatic ticks are listed anew from the current range, so the range must be set before
    // Refresh is called.
    if (Style(window) & TBS_AUTOTICKS)
        SendMessageA(window, TBM_SETTICFREQ, s.frequency, 0);
    PlaceThumb(s);
    InvalidateArea(s, nullptr, true, redraw);
}

void StopPaging(Slider &s)
{
    // May be called when no timer runs. The capture and the state bits are left to the caller.
    if (s.timerRunning)
        KillTimer(s.self, s.timer);
    s.timerRunning = false;
    s.pagingContinues = false;
}

// One page toward the press point.
void PagingStep(Slider &s)
{
    const int press = s.vertical ? s.press.y : s.press.x;
    // Past the thumb centre pages toward the maximum, before it toward the minimum. The parent is
    // told after the step and so can read the new position.
    if (press > ThumbCentre(s)) {
        s.direction = 1;
        Step(s, true, true);
        Notify(s, TB_PAGEDOWN);
    } else {
        s.direction = -1;
        Step(s, false, true);
        Notify(s, TB_PAGEUP);
    }
    // Paging pauses when the thumb reaches the press point or the range ends. The timer keeps
    // running, and dragging further in the same direction resumes it.
    const int centre = ThumbCentre(s);
    if ((s.direction == 1 && centre >= press) || (s.direction == -1 && centre <= press) ||
        s.position == (s.direction == 1 ? s.maximum : s.minimum))
        s.pagingContinues = false;
}

uint32_t PositionAt(const Slider &s, int coordinate)
{
    int start, end;
    CentreRun(s, &start, &end);
    // No range, or a thumb that fills the whole channel, leaves nothing to divide by.
    if (s.maximum <= s.minimum || end <= start)
        return s.minimum;
    coordinate = std::clamp(coordinate, start, end);
    // The reverse of CentreOf. On the run 13 to 186 with the range 0 to 100, pixel 99 gives
    // (86*100 + 86) / 173 = 50.
    const int64_t span = static_cast<int64_t>(s.maximum) - s.minimum;
    const int64_t run = end - start;
    // Rounded to the nearest position.
    return static_cast<uint32_t>(((coordinate - start) * span + run / 2) / run + s.minimum);
}

bool InThumb(const Slider &s, POINT p)
{
    return Inside(s.thumb, p);
}

bool InChannel(const Slider &s, POINT p)
{
    RECT r = ChannelInClient(s);
    // Widened to the thumb's thickness.
    if (s.vertical)
        r.left = std::min(r.left, s.thumb.left), r.right = std::max(r.right, s.thumb.right);
    else
        r.top = std::min(r.top, s.thumb.top), r.bottom = std::max(r.bottom, s.thumb.bottom);
    return Inside(r, p);
}

LRESULT Destroy(HWND window, Slider *s, WPARAM wParam, LPARAM lParam)
{
    // Copied out because the record is deleted before the last call.
    WNDPROC previous = s->previous;
    StopPaging(*s);
    if (s->tooltip)
        DestroyWindow(s->tooltip);
    DropSkin(*s);
    // The old procedure is put back before the record goes, so messages arriving after WM_DESTROY
    // reach the trackbar itself.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropA(window, kSliderProp);
    delete s;
    return previous ? CallWindowProcA(previous, window, WM_DESTROY, wParam, lParam)
                    : DefWindowProcA(window, WM_DESTROY, wParam, lParam);
}

LRESULT CALLBACK SliderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Slider *p = Of(window);
    if (!p)
        return DefWindowProcA(window, message, wParam, lParam);
    Slider &s = *p;
    // The coordinates are signed: with the mouse captured they go below 0 once the pointer leaves
    // the window to the left or top.
    const POINT point = {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    switch (message) {
    case TBM_GETPOS:
        return static_cast<LRESULT>(s.position);
    case TBM_GETRANGEMIN:
        return static_cast<LRESULT>(s.minimum);
    case TBM_GETRANGEMAX:
        return static_cast<LRESULT>(s.maximum);
    case TBM_GETTIC:
        return wParam < s.ticks.size() ? static_cast<LRESULT>(s.ticks[wParam]) : -1;
    case TBM_SETTIC: {
        const uint32_t v = static_cast<uint32_t>(lParam);
        if (v < s.minimum || v > s.maximum)
            return 0;
        s.ticks.push_back(v);
        return 1;
    }
    case TBM_SETPOS:
        // std::clamp requires the upper bound not to lie below the lower, which the inner maximum
        // ensures for an inverted range.
        MoveThumb(s, std::clamp(static_cast<uint32_t>(lParam), s.minimum, std::max(s.minimum, s.maximum)));
        if (wParam)
            RedrawNow(s);
        return 1;
    case TBM_SETRANGE:
        // Both ends travel as 16-bit numbers in one parameter; larger ranges need the two separate
        // messages below.
        s.minimum = LOWORD(lParam);
        s.maximum = HIWORD(lParam);
        s.position = std::clamp(s.position, s.minimum, std::max(s.minimum, s.maximum));
        Refresh(window, s, wParam != 0);
        return 1;
    case TBM_SETRANGEMIN:
        // A minimum not below the current maximum is ignored, so the order matters: going from
        // 0..100 to 200..300, the maximum has to be set first.
        if (static_cast<uint32_t>(lParam) < s.maximum) {
            s.minimum = static_cast<uint32_t>(lParam);
            s.position = std::max(s.position, s.minimum);
            Refresh(window, s, wParam != 0);
        }
        return 0;
    case TBM_SETRANGEMAX:
        if (static_cast<uint32_t>(lParam) >= s.minimum) {
            s.maximum = static_cast<uint32_t>(lParam);
            s.position = std::min(s.position, s.maximum);
            Refresh(window, s, wParam != 0);
        }
        return 0;
    case TBM_CLEARTICS:
        s.ticks.clear();
        InvalidateArea(s, nullptr, true, wParam != 0);
        return 0;
    case TBM_GETPTICS:
        // Points into the record's own list and is valid until the ticks next change.
        return s.ticks.empty() ? 0 : reinterpret_cast<LRESULT>(s.ticks.data());
    case TBM_GETTICPOS:
        if (wParam >= s.ticks.size() || s.ticks[wParam] <= s.minimum || s.ticks[wParam] >= s.maximum)
            return -1;
        return CentreOf(s, s.ticks[wParam]);
    case TBM_GETNUMTICS:
        // The two ends count as ticks: for 0 to 100 at frequency 10 this is 99/10 + 2 = 11.
        return s.frequency ? static_cast<LRESULT>(s.ticks.size() / s.frequency + 2) : 2;
    case TBM_SETTICFREQ:
        if (!(Style(window) & TBS_AUTOTICKS))
            return 0;
        s.ticks.clear();
        // Lists each value strictly between the ends; the frequency is applied when drawing and
        // counting, so changing it needs no other data.
        for (uint32_t v = s.minimum + 1; v < s.maximum; v++)
            s.ticks.push_back(v);
        s.frequency = static_cast<uint32_t>(wParam);
        return 1;
    case TBM_SETPAGESIZE: {
        const int32_t previous = s.page;
        s.page = static_cast<int32_t>(lParam);
        return previous;
    }
    case TBM_GETPAGESIZE:
        return static_cast<LRESULT>(PageSize(s));
    case TBM_SETLINESIZE: {
        const int32_t previous = s.line;
        s.line = static_cast<int32_t>(lParam);
        return previous;
    }
    case TBM_GETLINESIZE:
        return s.line;
    case TBM_GETTHUMBRECT:
        if (lParam)
            *reinterpret_cast<RECT *>(lParam) = s.thumb;
        return 0;
    case TBM_GETCHANNELRECT:
        if (lParam)
            *reinterpret_cast<RECT *>(lParam) = s.channel;
        return 0;
    case TBM_GETTHUMBLENGTH:
        return s.thumb.bottom - s.thumb.top;
    case TBM_SETBUDDY: {
        HWND &slot = s.buddies[wParam ? 0 : 1];
        HWND previous = slot;
        slot = reinterpret_cast<HWND>(lParam);
        // On a horizontal slider the companion window is moved to 2 pixels beyond the end and
        // centred on the thumb's height. A vertical slider just records it.
        if (slot && !s.vertical) {
            RECT mine, theirs;
            GetWindowRect(window, &mine);
            GetWindowRect(slot, &theirs);
            const int w = theirs.right - theirs.left, h = theirs.bottom - theirs.top;
            POINT at = {wParam ? mine.left - 2 - w : mine.right + 2,
                        mine.top + (s.thumb.top + s.thumb.bottom) / 2 - h / 2};
            // A child window is positioned in its own parent's coordinates, which need not be this
            // slider's parent.
            ScreenToClient(GetParent(slot), &at);
            SetWindowPos(slot, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return reinterpret_cast<LRESULT>(previous);
    }
    case TBM_GETBUDDY:
        return reinterpret_cast<LRESULT>(s.buddies[wParam ? 0 : 1]);

    case QXTB_SETCOLOURS:
    case QXTB_TAKECOLOURS: {
        const auto *c = reinterpret_cast<const SliderColours *>(lParam);
        // A record of another size is refused before any other field is read.
        if (!c || c->size != sizeof(SliderColours))
            return 0;
        const int steps = c->steps == 0 || c->steps >= 256 ? 16 : c->steps;
        s.fill = c->fill;
        s.remainder = c->remainder;
        s.face = c->face;
        s.channelMode = c->channelMode;
        // One message only stores the colours, which show at the next paint; the other also takes
        // the step count and asks for a redraw.
        if (message == QXTB_TAKECOLOURS) {
            s.steps = steps;
            InvalidateArea(s, &s.thumb, false, wParam != 0);
        }
        return 1;
    }
    case QXTB_SETTHICKNESS: {
        const int thickness = static_cast<SHORT>(LOWORD(lParam));
        if (thickness <= 3)
            return 0;
        // The middle of the channel stays: 10 to 14 at thickness 8 becomes 8 to 16. Layout works
        // the channel out afresh, so this lasts until the next layout.
        const int centre = (s.channel.top + s.channel.bottom) / 2;
        s.channel.top = centre - thickness / 2;
        s.channel.bottom = s.channel.top + thickness;
        InvalidateArea(s, nullptr, true, wParam != 0);
        return 1;
    }
    case QXTB_SETSTYLE:
        if (wParam == 2) {
            // The low 12 bits are the style, and the bit above them switches hover tracking.
            const int style = static_cast<int>(lParam & 0xFFF);
            s.hoverTracking = (lParam & 0x1000) != 0;
            // The same style again needs no new layout; WM_SIZE gets one by storing -1 first.
            if (style != s.thumbStyle) {
                s.thumbStyle = style;
                Layout(window, s);
                PlaceThumb(s);
            }
        } else if (wParam == 4) {
            s.tickStyle = static_cast<uint32_t>(lParam);
        } else {
            s.channelStyle = static_cast<int>(lParam);
        }
        InvalidateArea(s, nullptr, true, true);
        return 0;
    case QXTB_SHOWTHUMB:
        if (wParam != 2)
            return 1;
        s.thumbVisible = lParam != 0;
        InvalidateArea(s, nullptr, true, true);
        return 0;
    case QXTB_SETIMAGE: {
        const auto *r = reinterpret_cast<const SliderImage *>(lParam);
        // Accepted frame counts are 3, 4, 5, or 0 and below, and a frame must have a size. A
        // refused record leaves the slider as it was.
        if (!r || r->size != sizeof(SliderImage) ||
            (r->frameCount > 0 && r->frameCount != 3 && r->frameCount != 4 && r->frameCount != 5) ||
            r->frameWidth == 0 || r->frameHeight == 0)
            return 0;
        s.thumbStyle = 20;
        // Frame 3 is the hot picture, so hovering is tracked only when there is one.
        s.hoverTracking = r->frameCount > 3;
        s.image = *r;
        // Ends the copied path even if the sender's text fills the whole field.
        s.image.path[sizeof s.image.path - 1] = 0;
        s.hasImage = true;
        // The picture of the earlier record is released; the next paint loads the new one.
        DropSkin(s);
        Layout(window, s);
        // The picture also draws the channel when the mode is 3, 4 or negative and the strip's
        // sizes are not 0; the return value tells the sender which case holds.
        const bool channel = (r->channelMode == 3 || r->channelMode == 4 || r->channelMode < 0) &&
                             r->channelHeight && r->leftCap && r->middle && r->rightCap;
        if (channel)
            s.channelStyle = 20;
        InvalidateArea(s, nullptr, true, false);
        return channel ? 1 : 0;
    }
    case QXTB_SETPAINTFLAGS:
        if (wParam)
            s.paintFlags = static_cast<uint32_t>(wParam);
        return 0;

    case WM_GETDLGCODE:
    case WM_NCHITTEST:
        return 1;
    case WM_ERASEBKGND:
        // Paint covers the whole client, background included, so erasing first would only add
        // flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        Paint(window, dc, s);
        EndPaint(window, &ps);
        // While dragging the tooltip is moved after the paint, when the thumb stands at its new
        // place.
        if (s.state & ST_DRAGGING)
            UpdateTooltip(s, false);
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(window, reinterpret_cast<HDC>(wParam), s);
        return 0;

    case WM_LBUTTONDOWN:
        // Focus comes before the state bits: WM_SETFOCUS arrives during this call and clears the
        // dragging and held bits.
        SetFocus(window);
        // The thumb is tested first because it lies within the widened channel area as well.
        if (InThumb(s, point)) {
            s.press = POINT{point.x - s.thumb.left, point.y - s.thumb.top}; // the grab offset
            SetCapture(window);
            s.state |= ST_DRAGGING | ST_CAPTURED | ST_HELD;
            UpdateTooltip(s, true);
            InvalidateArea(s, &s.thumb, false, false);
            Notify(s, TB_THUMBTRACK);
        } else if (InChannel(s, point)) {
            s.press = point;
            SetCapture(window);
            s.state |= ST_CAPTURED | ST_HELD;
            s.direction = 0;
            // Set before the first step, since PagingStep itself clears it when the thumb has
            // already arrived. That step is taken at once, the next ones by the timer.
            s.pagingContinues = true;
            s.timer = reinterpret_cast<UINT_PTR>(window);
            s.timerRunning = SetTimer(window, s.timer, QX_SLIDER_PAGING_MS, nullptr) != 0;
            PagingStep(s);
        }
        return 0;
    case WM_TIMER:
        // Other timers of the window go on to the trackbar's own procedure.
        if (wParam == s.timer && s.timerRunning) {
            if (s.pagingContinues)
                PagingStep(s);
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        if (s.state & ST_DRAGGING) {
            const int grab = s.vertical ? s.press.y : s.press.x;
            // Turns the mouse into the centre the thumb should have. A thumb at 94 to 105 grabbed
            // at 97 has a grab of 3; the mouse at 107 gives 107 - 3 + 5 = 109, so the thumb does
            // not jump when first grabbed.
            const int coordinate = (s.vertical ? point.y : point.x) - grab + ThumbLength(s) / 2;
            const uint32_t next = PositionAt(s, coordinate);
            // Small movements that round to the same position neither redraw nor notify.
            if (next != s.position) {
                MoveThumb(s, next);
                RedrawNow(s);
                Notify(s, TB_THUMBTRACK);
            }
        } else if (s.timerRunning) {
            // The press point moves only further in the paging direction.
            const int at = s.vertical ? point.y : point.x;
            LONG &press = s.vertical ? s.press.y : s.press.x;
            if ((s.direction == 1 && at > press) || (s.direction == -1 && at < press)) {
                press = at;
                s.pagingContinues = true;
            }
        } else if (s.hoverTracking) {
            const bool over = InThumb(s, point);
            if (over != ((s.state & ST_HOT) == ST_HOT)) {
                s.state ^= ST_HOT;
                // The capture is taken while hovering so that the move off the thumb is still
                // reported outside the window; it is not taken from a window that already holds
                // it.
                if (over && GetCapture() == nullptr) {
                    SetCapture(window);
                    s.state |= ST_CAPTURED;
                } else if (!over && (s.state & ST_CAPTURED) && !(s.state & ST_HELD)) {
                    ReleaseCapture();
                    s.state &= ~ST_CAPTURED;
                }
                InvalidateArea(s, &s.thumb, false, false);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        if (s.state & ST_CAPTURED) {
            if (s.state & ST_DRAGGING)
                HideTooltip(s);
            // Paging and capture end before the parent hears TB_ENDTRACK, so its handler finds the
            // slider at rest.
            StopPaging(s);
            ReleaseCapture();
            s.state &= ~(ST_DRAGGING | ST_CAPTURED | ST_HELD);
            InvalidateArea(s, &s.thumb, false, false);
            Notify(s, TB_ENDTRACK);
        }
        return 0;
    case WM_MOUSEWHEEL:
        if (HIWORD(wParam)) {
            // Each wheel message moves one line whatever its size: a positive turn goes toward the
            // minimum, a negative one toward the maximum.
            Step(s, static_cast<SHORT>(HIWORD(wParam)) < 0, false);
            Notify(s, TB_ENDTRACK);
            RedrawNow(s);
        }
        return 0;
    case WM_KEYDOWN: {
        const bool downIsLeft = (Style(window) & TBS_DOWNISLEFT) != 0;
        int code;
        switch (wParam) {
        case VK_PRIOR:
            // In each case the position changes before the parent is notified below, so the
            // message carries the new value.
            Step(s, false, true), code = TB_PAGEUP;
            break;
        case VK_NEXT:
            Step(s, true, true), code = TB_PAGEDOWN;
            break;
        case VK_END:
            MoveThumb(s, s.maximum), code = TB_BOTTOM;
            break;
        case VK_HOME:
            MoveThumb(s, s.minimum), code = TB_TOP;
            break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN: {
            // Up is toward the minimum, unless down is left.
            bool up = wParam == VK_RIGHT || wParam == VK_DOWN;
            // Only the up and down keys are turned round; left and right keep their directions.
            if ((wParam == VK_UP || wParam == VK_DOWN) && downIsLeft)
                up = !up;
            Step(s, up, false);
            // The code follows the direction the value moved, not the key that was pressed.
            code = up ? TB_LINEDOWN : TB_LINEUP;
            break;
        }
        default:
            return 1;
        }
        Notify(s, code);
        RedrawNow(s);
        return 0;
    }
    case WM_KEYUP:
        switch (wParam) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
            // The keys that move the thumb end the tracking on release, as letting go of the mouse
            // button does.
            Notify(s, TB_ENDTRACK);
            return 0;
        }
        return 1;
    case WM_SYSKEYDOWN:
        if (GetKeyState(VK_MENU) < 0) {
            // Asks for the focus rectangle and access keys to be shown; the change comes back as
            // WM_UPDATEUISTATE, handled below.
            SendMessageA(s.parent, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // ST_CAPTURED is kept, so the button's release still gives the capture back and sends
        // TB_ENDTRACK.
        s.state &= ~(ST_DRAGGING | ST_HELD);
        s.focused = message == WM_SETFOCUS;
        if (!s.focused)
            StopPaging(s);
        InvalidateArea(s, nullptr, true, false);
        return 0;
    case WM_ENABLE:
        if ((wParam != 0) != s.enabled) {
            s.enabled = wParam != 0;
            InvalidateArea(s, nullptr, true, true);
        }
        return 0;
    case WM_SIZE: {
        const int style = s.thumbStyle;
        s.thumbStyle = -1; // forces the layout
        // The hover flag is sent along because QXTB_SETSTYLE rewrites it together with the style.
        SendMessageA(window, QXTB_SETSTYLE, 2, style | (s.hoverTracking ? 0x1000 : 0));
        return 0;
    }
    case WM_UPDATEUISTATE:
        if ((LOWORD(wParam) == UIS_SET || LOWORD(wParam) == UIS_CLEAR) && (HIWORD(wParam) & UISF_HIDEFOCUS)) {
            s.focusCues = LOWORD(wParam) == UIS_CLEAR;
            InvalidateArea(s, nullptr, true, false);
            return 1;
        }
        break;
    case WM_DESTROY:
        // The record no longer exists after this call, so nothing may touch s here.
        return Destroy(window, p, wParam, lParam);
    }
    return s.previous ? CallWindowProcA(s.previous, window, message, wParam, lParam)
                      : DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

void FormatSliderValue(HWND window, uint32_t position, char *out, size_t size)
{
    const Slider *s = Of(window);
    if (!out || size == 0)
        return;
    const size_t limit = size < 81 ? size : 81;
    if (s && (s->options & QX_SLIDER_DECIMALS) && s->divisor != 0) {
        // Held to 0 through 9 digits, so a stray value cannot ask for an overlong number.
        const int decimals = std::clamp(static_cast<int>(s->decimals), 0, 9);
        // Position 1234 with divisor 100 and one decimal is written as 12.3. The cast to a signed
        // number shows 0xFFFFFFFF as -1.
        std::snprintf(out, limit, "%.*f", decimals, static_cast<double>(static_cast<int32_t>(position)) / s->divisor);
    } else {
        std::snprintf(out, limit, "%ld", static_cast<long>(static_cast<int32_t>(position)));
    }
}

int ApplySliderOptions(const SliderOptions *options, HWND window)
{
    Slider *s = Of(window);
    if (!s || !options)
        return 0;
    // The flags are replaced as a whole, so leaving out QX_SLIDER_DECIMALS returns to whole
    // numbers.
    s->options = options->flags;
    // The tooltip is made once; its colours and side come from the call that created it.
    if ((options->flags & QX_SLIDER_TOOLTIP) && !s->tooltip) {
        s->tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, nullptr, nullptr);
        if (s->tooltip) {
            TOOLINFOA info = {};
            info.cbSize = sizeof info;
            // A tracking tool in absolute mode stays where TTM_TRACKPOSITION puts it and appears
            // only on TTM_TRACKACTIVATE.
            info.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
            info.hwnd = window;
            SendMessageA(s->tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
            SendMessageA(s->tooltip, TTM_SETTIPBKCOLOR, options->tooltipBackground, 0);
            SendMessageA(s->tooltip, TTM_SETTIPTEXTCOLOR, options->tooltipText, 0);
        }
        s->side = options->tooltipSide;
    }
    if (options->flags & QX_SLIDER_DECIMALS) {
        s->divisor = options->divisor;
        s->decimals = options->decimals;
    }
    InvalidateArea(*s, nullptr, true, false);
    return 1;
}

int InstallSlider(HWND window, const SliderOptions *options)
{
    char name[64] = {};
    if (!window || GetClassNameA(window, name, sizeof name) <= 0 || StrCompareNoCase(name, TRACKBAR_CLASSA) != 0)
        return 0;
    // A second install merely updates the options. Replacing the procedure again would store
    // SliderProc as its own predecessor, and forwarded messages would loop.
    if (Of(window))
        return ApplySliderOptions(options, window);
    Slider *s = new (std::nothrow) Slider();
    if (!s)
        return 0;
    s->self = window;
    s->parent = GetParent(window);
    const DWORD style = Style(window);
    s->vertical = (style & TBS_VERT) != 0;
    s->notifyMessage = s->vertical ? WM_VSCROLL : WM_HSCROLL;
    s->enabled = IsWindowEnabled(window) != 0;
    s->focusCues = !(SendMessageA(s->parent, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    GetNonClientMetricsCompat(&metrics);
    // 16 stands in when the system gives no size, and an odd width is raised to the next even one.
    s->baseWidth = metrics.iScrollWidth > 0 ? metrics.iScrollWidth : 16;
    if (s->baseWidth % 2)
        s->baseWidth++;
    s->baseHeight = metrics.iScrollHeight > 0 ? metrics.iScrollHeight : 16;
    // The trackbar's own range and position carry over.
    s->minimum = static_cast<uint32_t>(SendMessageA(window, TBM_GETRANGEMIN, 0, 0));
    // Asked before the procedure is replaced: afterwards these messages are answered from the
    // record, which still holds its defaults.
    s->maximum = static_cast<uint32_t>(SendMessageA(window, TBM_GETRANGEMAX, 0, 0));
    s->position = static_cast<uint32_t>(SendMessageA(window, TBM_GETPOS, 0, 0));
    // The property must be there before the procedure changes, because SliderProc finds the record
    // through it.
    SetPropA(window, kSliderProp, s);
    Layout(window, *s);
    PlaceThumb(*s);
    s->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SliderProc)));
    // Null options are accepted: the slider is installed without a tooltip and shows whole
    // numbers.
    ApplySliderOptions(options, window);
    return 1;
}

void SetDownIsLeft(HWND dialog, int item)
{
    HWND control = GetDlgItem(dialog, item);
    // The style is read at each key press, so the change takes effect without a message to the
    // slider.
    if (control)
        SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) | TBS_DOWNISLEFT);
}

bool GetSliderView(HWND window, SliderView *view)
{
    const Slider *s = Of(window);
    if (!s || !view)
        return false;
    // The view is a copy of the moment. The thumb is in client coordinates, the channel in its
    // horizontal form.
    view->thumb = s->thumb;
    view->channel = s->channel;
    view->state = s->state;
    view->thumbStyle = s->thumbStyle;
    view->channelStyle = s->channelStyle;
    view->channelMode = s->channelMode;
    view->tooltip = s->tooltip;
    // False while the timer runs but the thumb has already reached the press point.
    view->paging = s->timerRunning && s->pagingContinues;
    view->tickCount = static_cast<int>(s->ticks.size());
    return true;
}
