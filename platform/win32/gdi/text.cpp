// Fonts by LOGFONT, their metrics and text output through the font engine
// (fonts.cpp); every double-byte character of code page 932 is a
// full-width box of one em.
#include <algorithm>
#include <cstring>
#include "fonts.h"
#include "gdi_state.h"
#include "sim/desktop_sim.h"
#include <vector>

namespace qxgdi
{
namespace
{

// The font selected into a live DC.
bool SelectedFont(HDC hdc, LOGFONTA *out)
{
    // The LOGFONT is copied out under the lock, so a caller can go on measuring with it after the
    // lock is released, whatever then happens to the font object. On failure *out is left as it
    // was.
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    Object *font = dc ? FindObject(g, dc->font, Kind::Font) : nullptr;
    if (font == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *out = font->font;
    return true;
}

} // namespace
} // namespace qxgdi

using namespace qxgdi;

namespace
{

// Log of text calls for the simulation's callers. It has no lock of its own: RecordTextOut,
// TextOuts and ExtTextOutA reach it while holding Gdi().lock.
struct TextRecording {
    bool on = false;
    std::vector<simdesktop::TextOutRecord> records;
};
TextRecording &TextRecord()
{
    // Allocated on first use and not freed, so the log can still be reached while static objects
    // are being destroyed at exit.
    static auto *record = new TextRecording;
    return *record;
}

} // namespace

namespace simdesktop
{

// The log is emptied on every call, also when recording is switched off, so read TextOuts() before
// calling this with false.
void RecordTextOut(bool on)
{
    std::lock_guard<std::mutex> guard(Gdi().lock);
    TextRecord().on = on;
    TextRecord().records.clear();
}

std::vector<TextOutRecord> TextOuts()
{
    std::lock_guard<std::mutex> guard(Gdi().lock);
    return TextRecord().records;
}

} // namespace simdesktop

extern "C" {

WINGDIAPI HFONT WINAPI CreateFontIndirectA(const LOGFONTA *lplf)
{
    if (lplf == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    auto o = std::make_shared<Object>();
    o->kind = Kind::Font;
    o->font = *lplf;
    // A caller's face name may fill the whole array without a terminator; the last byte is forced
    // to zero so that later string reads stop inside it.
    o->font.lfFaceName[LF_FACESIZE - 1] = 0;
    return reinterpret_cast<HFONT>(AddObject(g, std::move(o)));
}

WINGDIAPI BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl)
{
    // A null string is accepted with a count of 0; the result is then width 0 and the font's
    // normal height.
    if (psizl == nullptr || c < 0 || (c > 0 && lpString == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LOGFONTA font;
    // SelectedFont takes Gdi().lock itself and the mutex is not recursive, so this call must be
    // made without holding it. ExtTextOutA, which does hold it, looks the font up directly.
    if (!SelectedFont(hdc, &font))
        return FALSE;
    FontRun run(font);
    std::vector<LONG> widths(static_cast<size_t>(c));
    run.CellWidths(lpString, c, widths.data());
    // Summed in 64 bits and capped at INT32_MAX, so a very long string cannot wrap to a negative
    // extent.
    int64_t width = 0;
    for (LONG w : widths)
        width += w;
    psizl->cx = static_cast<LONG>(std::min<int64_t>(width, INT32_MAX));
    psizl->cy = run.Metrics().height;
    return TRUE;
}

WINGDIAPI BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm)
{
    if (lptm == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LOGFONTA font;
    if (!SelectedFont(hdc, &font))
        return FALSE;
    const FontMetrics m = FontRun(font).Metrics();
    // Fields not assigned below, such as the external leading and the overhang, are reported as 0.
    std::memset(lptm, 0, sizeof *lptm);
    lptm->tmHeight = m.height;
    lptm->tmAscent = m.ascent;
    lptm->tmDescent = m.descent;
    lptm->tmInternalLeading = m.internalLeading;
    lptm->tmAveCharWidth = m.averageWidth;
    lptm->tmMaxCharWidth = m.maxWidth;
    // Weight 0 in a LOGFONT means "don't care" and is reported as 400, the normal weight.
    lptm->tmWeight = font.lfWeight ? font.lfWeight : 400;
    lptm->tmDigitizedAspectX = 96;
    lptm->tmDigitizedAspectY = 96;
    lptm->tmFirstChar = 0x20;
    lptm->tmLastChar = 0xFF;
    lptm->tmDefaultChar = 0x1F;
    lptm->tmBreakChar = 0x20;
    lptm->tmItalic = font.lfItalic;
    lptm->tmUnderlined = font.lfUnderline;
    lptm->tmStruckOut = font.lfStrikeOut;
    lptm->tmPitchAndFamily = 0x26; // variable pitch, vector, Swiss
    lptm->tmCharSet = font.lfCharSet;
    return TRUE;
}

WINGDIAPI BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT *lprect, LPCSTR lpString,
                                   UINT c, const INT *lpDx)
{
    if (c > 0 && lpString == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The count is passed on to CellWidths as an int, so it has to fit one.
    if (c > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State &g = Gdi();
    // Held until the function returns: the DC, font and surface pointers below come from the
    // shared state and are used throughout the drawing.
    std::lock_guard<std::mutex> guard(g.lock);
    // Named apart (not a structured binding) so the lambdas below can capture them.
    const DrawTargetOf drawn = DrawTarget(g, hdc);
    Dc *const dc = drawn.dc;
    Surface *const target = drawn.target;
    // Without a target the font is not looked up, so dc is not dereferenced; a bad DC and a
    // missing font end in the same error.
    Object *fontObject = target ? FindObject(g, dc->font, Kind::Font) : nullptr;
    if (!fontObject) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The call is logged before clipping and with logical coordinates, so text that ends up fully
    // clipped still appears in the log.
    if (TextRecord().on) {
        simdesktop::TextOutRecord record;
        record.dc = hdc;
        record.text.assign(lpString ? lpString : "", c);
        record.x = x;
        record.y = y;
        record.colour = dc->textColour;
        record.height = fontObject->font.lfHeight;
        record.weight = fontObject->font.lfWeight;
        record.italic = fontObject->font.lfItalic != 0;
        record.underline = fontObject->font.lfUnderline != 0;
        record.quality = fontObject->font.lfQuality;
        TextRecord().records.push_back(std::move(record));
    }
    FontRun run(fontObject->font);
    const FontMetrics &m = run.Metrics();
    std::vector<LONG> widths(c);
    run.CellWidths(lpString, static_cast<int>(c), widths.data());
    // Caller spacing replaces the measured advances, except that a byte after the first which
    // measured 0 stays 0. Measured {12, 0, 6} with lpDx {10, 10, 7} becomes {10, 0, 7}.
    if (lpDx)
        for (UINT i = 0; i < c; i++)
            widths[i] = widths[i] || i == 0 ? lpDx[i] : 0;
    int64_t total = 0;
    for (LONG w : widths)
        total += w;
    const POINT o = dc->origin;
    // Device rectangles of a logical one, inside the clip and 'within'.
    auto parts = [&](RECT r, const RECT *within) {
        // The DC's origin turns logical coordinates into device ones; 'within' is logical too and
        // gets the same shift before the two are intersected.
        r = {r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
        if (within) {
            r.left = std::max(r.left, within->left + o.x);
            r.top = std::max(r.top, within->top + o.y);
            r.right = std::min(r.right, within->right + o.x);
            r.bottom = std::min(r.bottom, within->bottom + o.y);
        }
        if (r.left >= r.right || r.top >= r.bottom)
            return std::vector<RECT>{};
        return ClipRects(*dc, *target, r);
    };
    auto fill = [&](RECT r, COLORREF colour, const RECT *within) {
        // A temporary brush on the stack, not entered in the object table, so no handle is used up
        // or has to be deleted.
        Object brush;
        brush.kind = Kind::Brush;
        brush.style = BS_SOLID;
        brush.colour = colour;
        for (const RECT &part : parts(r, within))
            BlitRect(*target, part, nullptr, {}, PATCOPY, &brush, {}, BlitColours{});
    };
    // ETO_CLIPPED without a rectangle has no effect.
    const RECT *clipTo = (options & ETO_CLIPPED) && lprect ? lprect : nullptr;
    // The opaque rectangle is filled whatever the background mode is; the mode decides only about
    // the text's own cell below.
    if ((options & ETO_OPAQUE) && lprect)
        fill(*lprect, dc->bkColour, nullptr);
    const LONG right = static_cast<LONG>(std::min<int64_t>(x + total, INT32_MAX));
    // Painted before the glyphs, which blend with whatever is already on the surface.
    if (dc->bkMode == OPAQUE)
        fill({x, y, right, y + m.height}, dc->bkColour, clipTo);
    // Glyphs cover the text colour over what is there, a double-byte
    // character is the outline of its box.
    const COLORREF text = dc->textColour;
    const uint32_t solid = DeviceValue(*target, text);
    auto cover = [&](const GlyphImage &glyph, LONG left, LONG top) {
        const RECT box{left, top, left + glyph.width, top + glyph.rows};
        for (const RECT &part : parts(box, clipTo))
            for (LONG py = part.top; py < part.bottom; py++) {
                // Device positions are turned back into glyph positions by removing origin and box
                // corner. With origin x 10 and left 5, device column 17 reads coverage column 2.
                const uint8_t *row = glyph.coverage + static_cast<size_t>(py - o.y - top) * glyph.width;
                for (LONG px = part.left; px < part.right; px++) {
                    const unsigned a = row[px - o.x - left];
                    if (a == 255) {
                        WriteValue(*target, px, py, solid);
                    } else if (a != 0) {
                        const COLORREF under = ColourOf(*target, ReadValue(*target, px, py));
                        // Weighted mean rounded to nearest: text 255 over 0 with coverage 128
                        // gives (32640 + 127) / 255 = 128.
                        auto mix = [a](unsigned t, unsigned d) { return (t * a + d * (255 - a) + 127) / 255; };
                        const COLORREF blended = RGB(mix(GetRValue(text), GetRValue(under)),
                                                     mix(GetGValue(text), GetGValue(under)),
                                                     mix(GetBValue(text), GetBValue(under)));
                        WriteValue(*target, px, py, DeviceValue(*target, blended));
                    }
                }
            }
    };
    int64_t pen = x;
    for (UINT i = 0; i < c; i++) {
        const LONG w = widths[i];
        const auto byte = static_cast<unsigned char>(lpString[i]);
        // A lead byte at the very end of the string has no partner and is drawn as a single-byte
        // glyph.
        const bool doubleByte = i + 1 < c && IsDBCSLeadByte(byte);
        const LONG at = static_cast<LONG>(std::min<int64_t>(pen, INT32_MAX));
        GlyphImage glyph;
        if (doubleByte) {
            // The box is inset by one pixel at each side and kept at least one pixel wide. A cell
            // at 10 with width 16 covers columns 11 to 24.
            const LONG l = at + 1, r = std::max<LONG>(l + 1, at + w - 1);
            const LONG t = y + m.internalLeading, b = std::max<LONG>(t + 1, y + m.ascent);
            fill({l, t, r, t + 1}, text, clipTo);
            fill({l, b - 1, r, b}, text, clipTo);
            fill({l, t, l + 1, b}, text, clipTo);
            fill({r - 1, t, r, b}, text, clipTo);
            // Both bytes' advances are added and the trail byte is skipped, so it is not drawn as
            // a character of its own.
            pen += w + widths[i + 1];
            i++;
            continue;
        }
        // A byte without a glyph image draws nothing, but the pen still moves on by its width.
        // glyph.top counts upwards from the baseline at y + ascent.
        if (run.Glyph(byte, &glyph))
            cover(glyph, at + glyph.left, y + m.ascent - glyph.top);
        pen += w;
    }
    if (fontObject->font.lfUnderline)
        fill({x, y + m.ascent + 1, right, y + m.ascent + 2}, dc->textColour, clipTo);
    return TRUE;
}

WINGDIAPI BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c)
{
    // Checked before the cast, which would turn a negative count into a huge unsigned one.
    if (c < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutA(hdc, x, y, 0, nullptr, lpString, static_cast<UINT>(c), nullptr);
}

} // extern "C"
