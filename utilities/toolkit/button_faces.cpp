// The look of the skinned buttons: which strip frame shows which state, the
// nine-grid stretch of a push-button frame, the drawn faces, boxes and dots
// used without a usable strip, text and icon layout, the default frame and
// the focus rectangle.
#include <algorithm>
#include <cstring>

#include "skin_button_record.h"
#include "winuser.h"

namespace
{

constexpr uint32_t kHoverAnimations = QX_SKB_ANIM_FADE_IN | QX_SKB_ANIM_PULSE;

bool StripUsable(const SkinButtonRecord &r)
{
    if (!(r.appearance & QX_SKB_STRIP) || !r.strip)
        return false;
    UINT w = 0, h = 0;
    return GetImageSize(r.strip, &w, &h) && w > 0 && h > 0;
}

int FrameWidth(const SkinButtonRecord &r, bool square)
{
    UINT w = 0, h = 0;
    if (!r.strip || !GetImageSize(r.strip, &w, &h) || h == 0)
        return 0;
    const int fw = r.metrics.frameWidth;
    if (!square && fw > 0 && static_cast<UINT>(fw) <= w)
        return fw;
    return static_cast<int>(h);
}

bool DefaultLook(const SkinButtonRecord &r)
{
    return ((r.defaultFlag & 1) || ((r.style & 0xF) == BS_DEFPUSHBUTTON && r.focused)) && !r.focusOnHover;
}

bool Inside(const SkinButtonRecord &r) { return (r.mouseState & QX_BTM_INSIDE) != 0; }
bool Pressed(const SkinButtonRecord &r) { return (r.mouseState & QX_BTM_PRESSED) != 0; }
bool FocusHover(const SkinButtonRecord &r) { return r.focusOnHover && r.focused; }

// One frame of the strip into a destination, cut in nine by the margins.
void DrawNineGrid(GpGraphics *g, GpImage *strip, int sx, int fw, int fh, const RECT &d, const SkinButtonMetrics &m,
                  int alpha)
{
    const int l = std::max(0, m.marginLeft), t = std::max(0, m.marginTop);
    const int rt = std::max(0, m.marginRight), b = std::max(0, m.marginBottom);
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    const int xs[4] = {0, l, fw - rt, fw}, ys[4] = {0, t, fh - b, fh};
    const int xd[4] = {0, l, dw - rt, dw}, yd[4] = {0, t, dh - b, dh};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const int sw = xs[col + 1] - xs[col], sh = ys[row + 1] - ys[row];
            const int ww = xd[col + 1] - xd[col], hh = yd[row + 1] - yd[row];
            if (sw <= 0 || sh <= 0 || ww <= 0 || hh <= 0)
                continue;
            DrawImageAlpha(g, d.left + xd[col], d.top + yd[row], ww, hh, strip, sx + xs[col], ys[row], sw, sh, alpha);
        }
}

void DrawSquareFrame(GpGraphics *g, GpImage *strip, int frame, int side, const RECT &d, int alpha)
{
    DrawImageAlpha(g, d.left, d.top, d.right - d.left, d.bottom - d.top, strip, frame * side, 0, side, side, alpha);
}

// The square a check or radio glyph takes: left edge of the client (one
// pixel further for radio buttons), centred on the text rectangle.
RECT GlyphSquare(const SkinButtonRecord &r, const RECT &client, const RECT &text, int size, bool radio)
{
    RECT out{};
    const RECT area{client.left, text.top, client.right, text.bottom};
    ButtonGlyphSquare(&out, area, size, r.textLineHeight, r.resolution ? r.resolution : 96, radio);
    return out;
}

void FillSolid(GpGraphics *g, const RECT &rect, COLORREF colour, uint8_t alpha = 255)
{
    GpSolidFill *brush = CreateBrushFromColour(colour, alpha);
    if (!brush)
        return;
    FillRectangle(g, brush, rect.left, rect.top, rect.right, rect.bottom);
    DeleteGdiplusBrush(brush);
}

void FillShape(GpGraphics *g, COLORREF colour, const GpPoint *points, int count)
{
    GpSolidFill *brush = CreateBrushFromColour(colour, 255);
    if (!brush)
        return;
    GdipFillPolygonI(g, brush, points, count, FillModeAlternate);
    DeleteGdiplusBrush(brush);
}

COLORREF Sys(COLORREF colour, int index) { return colour != QX_UNSET_COLOUR ? colour : GetSysColor(index); }

int CornerOf(const SkinButtonRecord &r, const RECT &client) { return PushCornerRadius(r.cornerPercentage, client); }

UINT PrefixFlag(const SkinButtonRecord &r) { return (r.stateFlags & QX_SKS_ACCELERATORS) ? 0 : DT_HIDEPREFIX; }

void DrawDrawnPushFace(GpGraphics *g, SkinButtonRecord &r, const RECT &client)
{
    const bool hot = Inside(r) && r.hotTracking;
    const bool pressed = Pressed(r) && Inside(r);
    COLORREF hi = ButtonHighlightColour(r.colours), sh = ButtonShadowColour(r.colours);
    RECT rc = client;
    if ((r.variant & 0xFFFF) == 2) {
        if (hot) {
            hi = ScaleColour(hi, 120, 100);
            sh = ScaleColour(sh, 120, 100);
        }
        const int bevel = pressed ? 1 : r.bevelWidth;
        if (r.defaultFlag & 1)
            GrowRect(&rc, -1, -1);
        const int steps = r.colours.steps ? static_cast<int>(r.colours.steps) : 4;
        FillGradientRect(g, rc, 3, ScaleColour(hi, 150, 100), sh, 1);
        const RECT below{rc.left, rc.top + bevel, rc.right, rc.bottom};
        FillGradientRect(g, below, steps, sh, hi, 1);
        const int L = rc.left, T = rc.top, R = rc.right, B = rc.bottom, w = bevel;
        const COLORREF leftTop = pressed ? ScaleColour(sh, 60, 100) : ScaleColour(sh, 85, 100);
        const COLORREF leftBottom = pressed ? ScaleColour(leftTop, 40, 100) : ScaleColour(hi, 80, 100);
        const COLORREF rightTop = pressed ? ScaleColour(sh, 80, 100) : ScaleColour(sh, 70, 100);
        const COLORREF rightBottom = pressed ? ScaleColour(hi, 75, 100) : ScaleColour(rightTop, 50, 100);
        FillGradientRect(g, {L, T, L + w, B}, steps, leftTop, leftBottom, 1);
        FillGradientRect(g, {R - w, T, R, B}, steps, rightTop, rightBottom, 1);
        const GpPoint bottom[] = {{L, B}, {L + w, B - w}, {R - w, B - w}, {R, B}};
        FillShape(g, pressed ? ScaleColour(hi, 105, 100) : RGB(0, 0, 0), bottom, 4);
        if (pressed) {
            const GpPoint top[] = {{L, T}, {R, T}, {R - w, T + w}, {L + w, T + w}};
            FillShape(g, RGB(0, 0, 0), top, 4);
        }
        return;
    }
    const int corner = CornerOf(r, client);
    int bevel = r.bevelWidth;
    if (pressed) {
        std::swap(hi, sh);
        bevel = std::max(0, bevel - 1);
    }
    const COLORREF face = ButtonPushFaceColour(r.colours, hot);
    GpSolidFill *brush = CreateBrushFromColour(face, 255);
    DrawRoundRectPath(g, brush, nullptr, rc.left, rc.top, rc.right, rc.bottom, corner, corner);
    DeleteGdiplusBrush(brush);
    if (r.defaultFlag & 1)
        GrowRect(&rc, -1, -1);
    for (int i = 0; i < bevel; ++i) {
        SetRoundRectClip(g, bevel - i, corner, rc);
        DrawBevelRing(g, 16, rc, face, BlendColours(hi, face, i + 1, bevel - i - 1),
                      BlendColours(sh, face, i + 1, bevel - i - 1));
        GdipResetClip(g);
    }
}

} // namespace

int SkinStripFrames(const SkinButtonRecord &r, bool square)
{
    if (!StripUsable(r))
        return 0;
    UINT w = 0, h = 0;
    GetImageSize(r.strip, &w, &h);
    const int fw = FrameWidth(r, square);
    return fw > 0 ? static_cast<int>(w) / fw : 0;
}

void SelectPushFrames(SkinButtonRecord &r, int n, int *base, int *overlay)
{
    const bool def = DefaultLook(r);
    int b = 0, o = -1;
    if (!r.enabled) {
        b = n >= 5 ? 4 : 0;
        r.drawGreyed = 0;
    } else {
        if (Pressed(r) && Inside(r)) {
            b = 2;
        } else if (Inside(r)) {
            b = FocusHover(r) && n >= 9 ? 8 : (r.mouseState & QX_BTM_HOVER) ? 3 : def ? 1 : 0;
            if (b >= n)
                b = 0;
        } else {
            b = FocusHover(r) && n >= 9 ? 8 : def ? 1 : r.focused && n >= 8 ? 7 : 0;
        }
        if (r.animationsRunning & kHoverAnimations)
            b = def ? 1 : 0;
        const uint32_t running = r.animationsRunning;
        if (running && (b == 0 || b == 1 || b == 8)) {
            if ((running & QX_SKB_ANIM_PULSE) && b == 0) {
                if (n >= 7)
                    o = 6;
                else if (n >= 6)
                    o = 5;
                else if (n >= 4)
                    o = 3;
                else
                    r.animationOptions &= ~QX_SKB_ANIM_PULSE;
            } else if ((running & (QX_SKB_ANIM_GLOW | QX_SKB_ANIM_PULSE)) && (b == 1 || b == 8)) {
                if (n >= 6)
                    o = 5;
                else if (n >= 4)
                    o = 3;
                else
                    r.animationOptions &= ~QX_SKB_ANIM_GLOW;
            } else if ((running & QX_SKB_ANIM_FADE_IN) && n >= 4) {
                o = 3;
            }
        }
    }
    // A strip of 8 or more frames carries its own focus look; no default
    // frame is drawn over a strip.
    r.stateFlags &= ~(QX_SKS_FOCUS_RECT | QX_SKS_DEFAULT_FRAME);
    if (n < 8)
        r.stateFlags |= QX_SKS_FOCUS_RECT;
    *base = b;
    *overlay = o;
}

namespace
{

// The check and radio tables differ only in their strides: check frames
// come in threes (unchecked, checked, indeterminate), radio frames in twos.
void SelectGlyphFrames(SkinButtonRecord &r, int n, int s, int stride, int *base, int *overlay)
{
    const int pressedF = stride + s, hotF = 2 * stride + s, disabledF = 3 * stride + s;
    const int glowF = 4 * stride + s, focusF = 5 * stride + s, focusMin = 6 * stride;
    int b = s, o = -1;
    r.drawGreyed = 0;
    if (!r.enabled) {
        if (disabledF < n)
            b = disabledF;
        else
            r.drawGreyed = 1;
        *base = b;
        *overlay = -1;
        return;
    }
    if (!Inside(r)) {
        b = FocusHover(r) && n >= focusMin ? focusF : s;
    } else {
        if (Pressed(r))
            b = pressedF;
        else
            b = FocusHover(r) && n >= focusMin ? focusF : hotF < n ? hotF : s;
        if (b >= n)
            b -= stride;
    }
    const uint32_t running = r.animationsRunning;
    if ((running & kHoverAnimations) && b == hotF)
        b = s;
    if (running && (b == s || b == focusF)) {
        if (running & QX_SKB_ANIM_FADE_IN) {
            if (n > hotF)
                o = hotF;
        } else if ((running & QX_SKB_ANIM_GLOW) && b == focusF && n > glowF) {
            o = glowF;
        } else if (running & QX_SKB_ANIM_PULSE) {
            o = n > glowF ? glowF : n > hotF ? hotF : -1;
        } else {
            r.animationOptions &= ~QX_SKB_ANIM_GLOW;
        }
    }
    *base = b;
    *overlay = o;
}

} // namespace

void SelectCheckFrames(SkinButtonRecord &r, int n, int *base, int *overlay)
{
    SelectGlyphFrames(r, n, std::clamp(r.checkState, 0, 2), 3, base, overlay);
}

void SelectRadioFrames(SkinButtonRecord &r, int n, int *base, int *overlay)
{
    SelectGlyphFrames(r, n, r.checkState ? 1 : 0, 2, base, overlay);
}

void DrawButtonFace(GpGraphics *g, SkinButtonRecord &r, const RECT &client)
{
    const int n = SkinStripFrames(r, false);
    r.lastFrame = r.lastOverlay = -1;
    if (n < 3) {
        DrawDrawnPushFace(g, r, client);
        return;
    }
    if (n > 3)
        r.hotTracking = 1;
    int base = 0, overlay = -1;
    SelectPushFrames(r, n, &base, &overlay);
    UINT w = 0, h = 0;
    GetImageSize(r.strip, &w, &h);
    const int fw = FrameWidth(r, false);
    DrawNineGrid(g, r.strip, base * fw, fw, static_cast<int>(h), client, r.metrics, 255);
    if (overlay >= 0)
        DrawNineGrid(g, r.strip, overlay * fw, fw, static_cast<int>(h), client, r.metrics, r.fadeAlpha);
    r.lastFrame = base;
    r.lastOverlay = overlay;
}

namespace
{

void DrawDrawnCheck(GpGraphics *g, SkinButtonRecord &r, const RECT &client, const RECT &text)
{
    const int size = std::min(r.glyphSize ? r.glyphSize : 12, static_cast<int>(client.bottom - client.top) + 1) + 1;
    const RECT box = GlyphSquare(r, client, text, size, false);
    const bool pressedInside = Pressed(r) && Inside(r);
    const bool checked = r.checkState == BST_CHECKED, mixed = r.checkState == BST_INDETERMINATE;
    if (!r.enabled) {
        FillSolid(g, box, GetSysColor(COLOR_3DLIGHT));
    } else if ((r.appearance & QX_SKB_GRADIENT_BOX) && r.colours.steps) {
        COLORREF a = ButtonHighlightColour(r.colours), b = ButtonShadowColour(r.colours);
        if (r.checkState) {
            a = Sys(r.colours.checkedHighlight, COLOR_BTNHIGHLIGHT);
            b = Sys(r.colours.checkedShadow, COLOR_BTNSHADOW);
        }
        if (pressedInside) {
            a = ScaleColour(a, 80, 100);
            b = ScaleColour(b, 80, 100);
        }
        if (mixed) {
            a = ScaleColour(a, 105, 100);
            b = ScaleColour(b, 105, 100);
        }
        const int kind = (r.appearance & QX_SKB_RADIO_DIAGONAL) ? (r.rightToLeft ? 3 : 2) : 1;
        FillGradientRect(g, box, static_cast<int>(r.colours.steps), a, b, kind);
    } else {
        COLORREF fill = ButtonBoxFillColour(r.colours, r.checkState, r.mouseState);
        if (mixed)
            fill = ScaleColour(fill, 105, 100);
        FillSolid(g, box, fill);
    }
    const int boxStyle = static_cast<int>(r.variant & 0xFFFF);
    switch (boxStyle) {
    case 1:
        DrawEdgeOnGraphics(g, box, EDGE_RAISED, BF_RECT);
        break;
    case 2:
        DrawEdgeOnGraphics(g, box, EDGE_ETCHED, BF_RECT);
        break;
    case 3: {
        GpPen *pen = CreatePenFromColour(r.enabled ? RGB(0, 0, 0) : ScaleColour(GetSysColor(COLOR_BTNSHADOW), 80, 100),
                                         1);
        GdipDrawRectangleI(g, pen, box.left, box.top, box.right - box.left - 1, box.bottom - box.top - 1);
        DeleteGdiplusPen(pen);
        break;
    }
    case 5:
    case 6: {
        int corner = std::min(box.right - box.left, box.bottom - box.top) * 60 / 100;
        corner &= ~1;
        DrawRoundBevel(g, box, corner, nullptr, boxStyle == 5);
        break;
    }
    default:
        DrawEdgeOnGraphics(g, box, EDGE_SUNKEN, BF_RECT);
        break;
    }
    const COLORREF mark = ButtonGlyphColour(r.colours, r.checkState, r.enabled != 0);
    const int markStyle = static_cast<int>(r.variant >> 16);
    if (boxStyle == 4 && markStyle < 2) {
        // A half-filled box: the upper half when checked.
        const int mid = (box.top + box.bottom) / 2;
        const RECT half = checked ? RECT{box.left + 2, box.top + 2, box.right - 2, mid}
                                  : RECT{box.left + 2, mid, box.right - 2, box.bottom - 2};
        FillSolid(g, half, checked && r.enabled ? ScaleColour(mark, 120, 100) : mark);
        DrawEdgeOnGraphics(g, half, EDGE_RAISED, BF_RECT);
        return;
    }
    if (!checked && !mixed)
        return;
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpPen *pen = CreatePenFromColour(mark, 1);
    const int L = box.left, T = box.top, R = box.right - 1, B = box.bottom - 1;
    if (markStyle == 2) {
        for (int k = 0; k < 2; ++k) {
            DrawLines1(g, pen, {L + 4 + k, T + 4}, {R - 4 + k, B - 4});
            DrawLines1(g, pen, {R - 4 + k, T + 4}, {L + 4 + k, B - 4});
        }
    } else if (markStyle == 3) {
        // A raised and a sunken diagonal two pixels in.
        GpPen *light = CreatePenFromColour(GetSysColor(COLOR_BTNHIGHLIGHT), 1);
        GpPen *dark = CreatePenFromColour(GetSysColor(COLOR_BTNSHADOW), 1);
        DrawLines1(g, light, {L + 2, T + 2}, {R - 2, B - 2});
        DrawLines1(g, dark, {L + 3, T + 2}, {R - 1, B - 2});
        DrawLines1(g, light, {R - 2, T + 2}, {L + 2, B - 2});
        DrawLines1(g, dark, {R - 1, T + 2}, {L + 3, B - 2});
        DeleteGdiplusPen(light);
        DeleteGdiplusPen(dark);
    } else if (markStyle == 4) {
        GpPen *black = CreatePenFromColour(RGB(0, 0, 0), 1);
        GdipDrawRectangleI(g, black, L + 3, T + 3, R - L - 6, B - T - 6);
        DeleteGdiplusPen(black);
    } else {
        // A tick of three strokes two pixels in, mirrored right to left.
        const int w = R - L, h = B - T;
        for (int k = 0; k < 3; ++k) {
            GpPoint a{L + 2, T + h / 2 + k - 1}, m{L + w * 2 / 5, B - 3 + k - 1}, e{R - 2, T + 2 + k};
            if (r.rightToLeft) {
                a.X = L + R - a.X;
                m.X = L + R - m.X;
                e.X = L + R - e.X;
            }
            DrawLines2(g, pen, a, m, e);
        }
    }
    DeleteGdiplusPen(pen);
    GdipSetSmoothingMode(g, SmoothingModeNone);
}

void DrawDrawnRadio(GpGraphics *g, SkinButtonRecord &r, const RECT &client, const RECT &text)
{
    const int variant = static_cast<int>(r.variant & 0xFFFF);
    int size = std::min(r.glyphSize ? r.glyphSize : 13, static_cast<int>(client.bottom - client.top) + 1);
    if ((variant == 2 || variant == 3) && (size & 1))
        --size;
    const RECT box = GlyphSquare(r, client, text, size, true);
    const int L = box.left, T = box.top, R = box.right, B = box.bottom, cx = (L + R) / 2, cy = (T + B) / 2;
    COLORREF fill = r.enabled ? ButtonBoxFillColour(r.colours, r.checkState, r.mouseState) : GetSysColor(COLOR_BTNFACE);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpSolidFill *brush = CreateBrushFromColour(fill, 255);
    const GpPoint diamond[] = {{cx, T}, {R, cy}, {cx, B}, {L, cy}};
    const int roundCorner = ((R - L) * 60 / 100) & ~1;
    if (variant == 3)
        GdipFillPolygonI(g, brush, diamond, 4, FillModeAlternate);
    else if (variant == 4 || variant == 5)
        DrawRoundRectPath(g, brush, nullptr, L, T, R, B, roundCorner, roundCorner);
    else
        GdipFillEllipseI(g, brush, L, T, R - L, B - T);
    DeleteGdiplusBrush(brush);
    if ((r.appearance & QX_SKB_GRADIENT_BOX) && r.colours.steps && r.enabled) {
        const RECT in = variant == 3 ? box : RECT{L + 2, T + 2, R - 2, B - 2};
        const COLORREF a = ButtonShadowColour(r.colours), b = ButtonHighlightColour(r.colours);
        if (r.appearance & QX_SKB_RADIO_SPHERE)
            DrawRadialBall(g, in, b, a, static_cast<int>(r.colours.steps), 0);
        else
            FillGradientRect(g, in, static_cast<int>(r.colours.steps), a, b,
                             (r.appearance & QX_SKB_RADIO_DIAGONAL)    ? 2
                             : (r.appearance & QX_SKB_RADIO_HORIZONTAL) ? 0
                                                                        : 1);
    }
    // The circle's bevel: a corner whose widened arcs span the box.
    const int circleCorner = (R - L - 1) * 20 / 26;
    if (variant == 0 || variant == 4)
        DrawRoundBevel(g, box, variant == 4 ? roundCorner : circleCorner, nullptr, true);
    else if (variant == 1 || variant == 5)
        DrawRoundBevel(g, box, variant == 5 ? roundCorner : circleCorner, nullptr, false);
    if (r.checkState) {
        GpSolidFill *dot = CreateBrushFromColour(ButtonGlyphColour(r.colours, r.checkState, r.enabled != 0), 255);
        if (variant == 2) {
            GdipFillEllipseI(g, dot, L + 2, T + 2, R - L - 4, B - T - 4);
        } else if (variant == 3) {
            const GpPoint small[] = {{cx, T + 3}, {R - 3, cy}, {cx, B - 3}, {L + 3, cy}};
            GdipFillPolygonI(g, dot, small, 4, FillModeAlternate);
        } else {
            GdipFillEllipseI(g, dot, L + 3, T + 3, R - L - 7, B - T - 7);
        }
        DeleteGdiplusBrush(dot);
    }
    if (variant == 2) {
        GpPen *pen = CreatePenFromColour(RGB(0, 0, 0), 1);
        GpPath *path = nullptr;
        if (GdipCreatePath(FillModeAlternate, &path) == Ok) {
            GdipAddPathEllipseI(path, L, T, R - L - 1, B - T - 1);
            GdipDrawPath(g, pen, path);
            GdipDeletePath(path);
        }
        DeleteGdiplusPen(pen);
    } else if (variant == 3) {
        GpPen *upper = CreatePenFromColour(GetSysColor(COLOR_3DDKSHADOW), 1);
        GpPen *lower = CreatePenFromColour(GetSysColor(COLOR_BTNHIGHLIGHT), 1);
        DrawLines2(g, upper, {L, cy}, {cx, T}, {R, cy});
        DrawLines2(g, lower, {L, cy}, {cx, B}, {R, cy});
        DeleteGdiplusPen(upper);
        DeleteGdiplusPen(lower);
    }
    GdipSetSmoothingMode(g, SmoothingModeNone);
}

} // namespace

namespace
{

// A check or radio glyph: the strip's frames by the kind's table, else the
// drawn look.
void DrawGlyph(GpGraphics *g, SkinButtonRecord &r, const RECT &client, const RECT &text, bool radio)
{
    const int n = SkinStripFrames(r, true);
    r.lastFrame = r.lastOverlay = -1;
    if (n == 0) {
        if (radio)
            DrawDrawnRadio(g, r, client, text);
        else
            DrawDrawnCheck(g, r, client, text);
        return;
    }
    if (n > (radio ? 5 : 7))
        r.hotTracking = 1;
    int base = 0, overlay = -1;
    if (radio)
        SelectRadioFrames(r, n, &base, &overlay);
    else
        SelectCheckFrames(r, n, &base, &overlay);
    const int side = FrameWidth(r, true);
    const RECT square = GlyphSquare(r, client, text, side, radio);
    if (r.drawGreyed)
        DrawImageFaded(g, r.strip, square.left, square.top, base * side, 0, side, side, false);
    else
        DrawSquareFrame(g, r.strip, base, side, square, 255);
    if (overlay >= 0)
        DrawSquareFrame(g, r.strip, overlay, side, square, r.fadeAlpha);
    r.lastFrame = base;
    r.lastOverlay = overlay;
}

} // namespace

void DrawCheckGlyph(GpGraphics *g, SkinButtonRecord &r, const RECT &client, const RECT &text)
{
    DrawGlyph(g, r, client, text, false);
}

void DrawRadioGlyph(GpGraphics *g, SkinButtonRecord &r, const RECT &client, const RECT &text)
{
    DrawGlyph(g, r, client, text, true);
}

void DrawGroupBox(GpGraphics *g, SkinButtonRecord &r, const RECT &client, HDC dc)
{
    const int bevel = r.bevelWidth;
    RECT measured{0, 0, client.right - client.left, 0};
    MeasureText(dc, r.text[0] ? r.text : "&j", &measured, DT_SINGLELINE | DT_CALCRECT, r.font);
    RECT probe{0, 0, 1000, 0};
    MeasureText(dc, "&j", &probe, DT_SINGLELINE | DT_CALCRECT, r.font);
    const int textHeight = std::max(measured.bottom - measured.top, probe.bottom - probe.top);
    r.captionRect = {client.left + bevel, client.top + bevel - 1, client.right - bevel,
                     client.top + bevel - 1 + textHeight + 1 + bevel};
    r.groupCaptionHeight = r.captionRect.bottom - r.captionRect.top + 2;
    r.captionIndent = probe.right - probe.left;
    const COLORREF hi = ButtonHighlightColour(r.colours), sh = ButtonShadowColour(r.colours);
    const int steps = r.colours.steps ? static_cast<int>(r.colours.steps) : 4;
    const RECT &band = r.captionRect;
    if ((r.variant & 0xFFFF) == 1) {
        const int w = band.right - band.left;
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        const DWORD align = r.style & 0xF00;
        if (align == BS_CENTER) {
            FillGradientRect(g, {band.left, band.top, band.left + w / 3, band.bottom}, steps, face, sh, 0);
            FillGradientRect(g, {band.left + w / 3, band.top, band.left + 2 * w / 3, band.bottom}, steps, sh, hi, 0);
            FillGradientRect(g, {band.left + 2 * w / 3, band.top, band.right, band.bottom}, steps, hi, face, 0);
        } else if (align == BS_RIGHT) {
            FillGradientRect(g, {band.left, band.top, band.left + w / 3, band.bottom}, steps, face, hi, 0);
            FillGradientRect(g, {band.left + w / 3, band.top, band.right, band.bottom}, steps, hi, sh, 0);
        } else {
            FillGradientRect(g, {band.left, band.top, band.left + 2 * w / 3, band.bottom}, steps, sh, hi, 0);
            FillGradientRect(g, {band.left + 2 * w / 3, band.top, band.right, band.bottom}, steps, hi, face, 0);
        }
        const int L = client.left, T = client.top, R = client.right, B = client.bottom;
        FillGradientRect(g, {L, T, L + bevel, B}, steps, ScaleColour(sh, 85, 100), ScaleColour(hi, 80, 100), 1);
        FillGradientRect(g, {R - bevel, T, R, B}, steps, ScaleColour(sh, 80, 100), ScaleColour(sh, 40, 100), 1);
        FillSolid(g, {L, B - bevel, R, B}, RGB(0, 0, 0));
        FillSolid(g, {L, T, R, T + bevel}, ScaleColour(hi, 150, 100));
    } else {
        DrawEdgeOnGraphics(g, {band.left, band.bottom, band.right, band.bottom + 2}, EDGE_ETCHED, BF_TOP);
        const int corner = GroupCornerRadius(r.cornerPercentage, r.groupCornerCap, client);
        const COLORREF face = BlendColours(hi, sh, 1, 1);
        for (int i = 0; i < bevel; ++i) {
            SetRoundRectClip(g, bevel - i, corner, client);
            DrawBevelRing(g, 16, client, face, BlendColours(hi, face, i + 1, bevel - i - 1),
                          BlendColours(sh, face, i + 1, bevel - i - 1));
            GdipResetClip(g);
        }
    }
}

void DrawGroupCaption(HDC dc, SkinButtonRecord &r)
{
    const DWORD align = r.style & 0xF00;
    UINT flags = DT_SINGLELINE | DT_VCENTER | PrefixFlag(r);
    if (align == BS_RIGHT)
        flags |= DT_RIGHT;
    else if (align == BS_CENTER)
        flags |= DT_CENTER;
    RECT rect = r.captionRect;
    const int in = std::max(r.bevelWidth / 2, static_cast<int>(r.captionIndent));
    rect.left += in;
    rect.right -= in;
    HGDIOBJ old = r.font ? SelectObject(dc, r.font) : nullptr;
    DrawEmbossedText(dc, r.text, -1, rect, flags, ButtonTextColour(r.colours, false), r.enabled != 0);
    if (old)
        SelectObject(dc, old);
}

RECT PushContentRect(const SkinButtonRecord &r, const RECT &client)
{
    RECT rc = client;
    if (SkinStripFrames(r, false) >= 3) {
        rc.left += r.metrics.insetLeft;
        rc.top += r.metrics.insetTop;
        rc.right -= r.metrics.insetRight;
        rc.bottom -= r.metrics.insetBottom;
        return rc;
    }
    GrowRect(&rc, -1, -1);
    if ((r.variant & 0xFFFF) == 2) {
        GrowRect(&rc, -(r.bevelWidth + 1), -(r.bevelWidth + 1));
    } else {
        const int corner = CornerOf(r, client);
        GrowRect(&rc, -(corner * 36 / 100), -(corner * 16 / 100));
    }
    return rc;
}

void DrawButtonText(HDC dc, GpGraphics *g, SkinButtonRecord &r, const RECT &client)
{
    RECT rect = PushContentRect(r, client);
    if (Pressed(r) && Inside(r) && r.classicCues)
        MoveRect(&rect, 1, 1);
    const bool hover = r.hotTracking && (r.mouseState & QX_BTM_HOVER);
    const COLORREF colour = ButtonTextColour(r.colours, hover);
    UINT flags = DT_VCENTER | PrefixFlag(r) | ((r.style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
    const DWORD align = r.style & 0x300;
    if (align == BS_LEFT) {
        flags |= DT_LEFT;
        rect.left += 2;
    } else if (align == BS_RIGHT) {
        flags |= DT_RIGHT;
        rect.right -= 2;
    } else {
        flags |= DT_CENTER;
    }
    if ((r.appearance & QX_SKB_ICON) && r.icon && g) {
        UINT iw = 0, ih = 0;
        GetImageSize(r.icon, &iw, &ih);
        const int x = r.text[0] ? rect.left + 1 : rect.left + (rect.right - rect.left - static_cast<int>(iw)) / 2;
        const int y = rect.top + (rect.bottom - rect.top - static_cast<int>(ih)) / 2;
        DrawImageFaded(g, r.icon, x, y, 0, 0, static_cast<int>(iw), static_cast<int>(ih), r.enabled != 0);
        rect.left += static_cast<int>(iw) + 4;
    }
    HGDIOBJ old = r.font ? SelectObject(dc, r.font) : nullptr;
    RECT measured{rect.left, 0, rect.right, 0};
    DrawTextA(dc, r.text, -1, &measured, (flags & ~DT_VCENTER) | DT_CALCRECT);
    const int th = measured.bottom - measured.top + 1;
    RECT textRect = rect;
    if ((r.style & BS_VCENTER) == BS_TOP)
        textRect.top = rect.top + 3;
    else if ((r.style & BS_VCENTER) == BS_BOTTOM)
        textRect.top = rect.bottom - 4 - th;
    else
        textRect.top = rect.top + (rect.bottom - rect.top - th) / 2;
    textRect.bottom = textRect.top + th;
    if (r.appearance & QX_SKB_DROPDOWN) {
        const int cy = textRect.top + th / 2 - 2;
        const GpPoint tri[] = {{rect.right - 10, cy}, {rect.right - 3, cy}, {rect.right - 7, cy + 4}};
        if (g)
            FillShape(g, r.enabled ? colour : ButtonShadowColour(r.colours), tri, 3);
        textRect.right -= 13;
    }
    DrawEmbossedText(dc, r.text, -1, textRect, flags, colour, r.enabled != 0);
    if (old)
        SelectObject(dc, old);
}

RECT LayoutCheckText(HDC dc, SkinButtonRecord &r, const RECT &client)
{
    const int gap = r.glyphSize ? r.glyphSize + 3
                                : std::min(r.kind == BS_RADIOBUTTON ? 13 : 12,
                                           static_cast<int>(client.bottom - client.top) + 1) +
                                      4;
    RECT rect{client.left + gap + 1, client.top, client.right, client.bottom};
    RECT measured{rect.left, 0, rect.right, 0};
    MeasureText(dc, r.text[0] ? r.text : " ", &measured,
                DT_CALCRECT | ((r.style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE), r.font);
    const int h = measured.bottom - measured.top + 1;
    if ((r.style & BS_VCENTER) == BS_TOP)
        rect.top = client.top + 1;
    else if ((r.style & BS_VCENTER) == BS_BOTTOM)
        rect.top = client.bottom - h - 2;
    else
        rect.top = client.top + (client.bottom - client.top - h) / 2;
    rect.bottom = rect.top + h;
    if ((r.style & 0x300) == BS_RIGHT)
        rect.right = client.right - 2;
    else
        rect.right = std::min(static_cast<int>(client.right), static_cast<int>(rect.left + (measured.right - measured.left)));
    return rect;
}

void DrawCheckText(HDC dc, SkinButtonRecord &r, const RECT &text)
{
    const bool hot = Inside(r) && r.hotTracking;
    UINT flags = DT_VCENTER | PrefixFlag(r) | ((r.style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
    if ((r.style & 0x300) == BS_CENTER)
        flags |= DT_CENTER;
    else if ((r.style & 0x300) == BS_RIGHT)
        flags |= DT_RIGHT;
    HGDIOBJ old = r.font ? SelectObject(dc, r.font) : nullptr;
    DrawEmbossedText(dc, r.text, -1, text, flags, ButtonTextColour(r.colours, hot), r.enabled != 0);
    if (old)
        SelectObject(dc, old);
}

void DrawDefaultFrame(GpGraphics *g, SkinButtonRecord &r, const RECT &client)
{
    if (!((r.defaultFlag & 1) || ((r.style & 0xF) == BS_DEFPUSHBUTTON && r.focused)))
        return;
    if ((r.variant & 0xFFFF) == 2) {
        GpPen *pen = CreatePenFromColour(GetSysColor(COLOR_WINDOWFRAME), 1);
        GdipDrawRectangleI(g, pen, client.left, client.top, client.right - client.left - 1,
                           client.bottom - client.top - 1);
        DeleteGdiplusPen(pen);
        return;
    }
    const int corner = CornerOf(r, client);
    GpPen *pen = CreatePenFromColour(RGB(0, 0, 0), 1);
    DrawRoundRectPath(g, nullptr, pen, client.left, client.top, client.right, client.bottom, corner, corner);
    DeleteGdiplusPen(pen);
}

void DrawButtonFocus(GpGraphics *g, SkinButtonRecord &r, const RECT &client, const RECT *text)
{
    if (!r.focused || !r.classicCues || !r.text[0] || !(r.stateFlags & QX_SKS_FOCUS_CUES) ||
        (r.stateFlags & QX_SKS_NEVER_FOCUS))
        return;
    RECT rect;
    if (!text) {
        rect = PushContentRect(r, client);
    } else {
        rect = *text;
        rect.left -= 1;
        rect.top -= 1;
        if ((r.style & 0x300) == BS_RIGHT)
            rect.right += 1;
        rect.right = std::min(rect.right, client.right);
    }
    DrawFocusFrame(g, rect);
}
