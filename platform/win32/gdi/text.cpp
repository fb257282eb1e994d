// Fonts by LOGFONT, their metrics and text output. A built-in metric model
// stands in for the font engine, so widths and heights depend only on the
// face's height, width and weight, the same on every machine; a glyph is
// drawn as a solid cell (see ExtTextOutA).
// The model: an em of the character height (a negative lfHeight) or of the
// cell height less its internal leading (a positive one); advances by
// character class, a bold font an extra sixteenth of an em; every
// double-byte character of code page 932 a full-width box of one em.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "gdi_state.h"
#include "sim/desktop_sim.h"
#include <vector>

namespace qxgdi
{
namespace
{

struct FontMetrics {
    LONG em;
    LONG height, ascent, descent, internalLeading;
    LONG averageWidth, maxWidth;
    bool bold;
    LONG widthScale; // 0: natural widths; else the asked average width
};

LONG Round(double v)
{
    return static_cast<LONG>(std::lround(v));
}

FontMetrics MetricsOf(const LOGFONTA &font)
{
    FontMetrics m{};
    const LONG asked = font.lfHeight == 0 ? -12 : font.lfHeight;
    if (asked < 0) {
        m.em = -asked;
        m.height = Round(m.em * 1.164);
    } else {
        m.height = asked;
        m.em = std::max<LONG>(1, Round(asked / 1.164));
    }
    m.ascent = Round(m.height * 0.8);
    m.descent = m.height - m.ascent;
    m.internalLeading = m.height - m.em;
    m.bold = font.lfWeight >= 600;
    m.averageWidth = std::max<LONG>(1, Round(m.em * 0.55)) + (m.bold ? std::max<LONG>(1, m.em / 16) : 0);
    m.maxWidth = std::max<LONG>(1, Round(m.em * 0.9)) + (m.bold ? std::max<LONG>(1, m.em / 16) : 0);
    m.widthScale = font.lfWidth > 0 ? font.lfWidth : 0;
    return m;
}

LONG Advance(const FontMetrics &m, unsigned char c)
{
    double share;
    if (std::strchr("il.,:;!|'` ", c) && c)
        share = c == ' ' ? 0.32 : 0.28;
    else if (std::strchr("mwMW", c) && c)
        share = 0.9;
    else if (c >= 'A' && c <= 'Z')
        share = 0.68;
    else if (c >= '0' && c <= '9')
        share = 0.64;
    else
        share = 0.55;
    LONG advance = std::max<LONG>(1, Round(m.em * share)) + (m.bold ? std::max<LONG>(1, m.em / 16) : 0);
    if (m.widthScale)
        advance = std::max<LONG>(1, Round(double(advance) * m.widthScale / m.averageWidth));
    return advance;
}

// Widths of each character cell of a text (a double-byte character is one
// cell, its first byte given its width and the second 0).
std::vector<LONG> CellWidths(const FontMetrics &m, LPCSTR text, int count)
{
    std::vector<LONG> widths(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; i++) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (IsDBCSLeadByte(byte) && i + 1 < count) {
            widths[i] = m.em + (m.bold ? std::max<LONG>(1, m.em / 16) : 0);
            i++;
        } else {
            widths[i] = Advance(m, byte);
        }
    }
    return widths;
}

// The font selected into a live DC.
bool SelectedFont(HDC hdc, LOGFONTA *out)
{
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

struct TextRecording {
    bool on = false;
    std::vector<simdesktop::TextOutRecord> records;
};
TextRecording &TextRecord()
{
    static auto *record = new TextRecording;
    return *record;
}

} // namespace

namespace simdesktop
{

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
    o->font.lfFaceName[LF_FACESIZE - 1] = 0;
    return reinterpret_cast<HFONT>(AddObject(g, std::move(o)));
}

WINGDIAPI BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl)
{
    if (psizl == nullptr || c < 0 || (c > 0 && lpString == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LOGFONTA font;
    if (!SelectedFont(hdc, &font))
        return FALSE;
    const FontMetrics m = MetricsOf(font);
    int64_t width = 0;
    for (LONG w : CellWidths(m, lpString, c))
        width += w;
    psizl->cx = static_cast<LONG>(std::min<int64_t>(width, INT32_MAX));
    psizl->cy = m.height;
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
    const FontMetrics m = MetricsOf(font);
    std::memset(lptm, 0, sizeof *lptm);
    lptm->tmHeight = m.height;
    lptm->tmAscent = m.ascent;
    lptm->tmDescent = m.descent;
    lptm->tmInternalLeading = m.internalLeading;
    lptm->tmAveCharWidth = m.widthScale ? m.widthScale : m.averageWidth;
    lptm->tmMaxCharWidth = m.maxWidth;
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
    if (c > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    // Named apart (not a structured binding) so the lambdas below can capture them.
    const DrawTargetOf drawn = DrawTarget(g, hdc);
    Dc *const dc = drawn.dc;
    Surface *const target = drawn.target;
    Object *fontObject = target ? FindObject(g, dc->font, Kind::Font) : nullptr;
    if (!fontObject) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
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
    const FontMetrics m = MetricsOf(fontObject->font);
    std::vector<LONG> widths = CellWidths(m, lpString, static_cast<int>(c));
    if (lpDx)
        for (UINT i = 0; i < c; i++)
            widths[i] = widths[i] || i == 0 ? lpDx[i] : 0;
    int64_t total = 0;
    for (LONG w : widths)
        total += w;
    const POINT o = dc->origin;
    auto fill = [&](RECT r, COLORREF colour, const RECT *within) {
        r = {r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
        if (within) {
            r.left = std::max(r.left, within->left + o.x);
            r.top = std::max(r.top, within->top + o.y);
            r.right = std::min(r.right, within->right + o.x);
            r.bottom = std::min(r.bottom, within->bottom + o.y);
        }
        if (r.left >= r.right || r.top >= r.bottom)
            return;
        Object brush;
        brush.kind = Kind::Brush;
        brush.style = BS_SOLID;
        brush.colour = colour;
        for (const RECT &part : ClipRects(*dc, *target, r))
            BlitRect(*target, part, nullptr, {}, PATCOPY, &brush, {}, BlitColours{});
    };
    const RECT *clipTo = (options & ETO_CLIPPED) && lprect ? lprect : nullptr;
    if ((options & ETO_OPAQUE) && lprect)
        fill(*lprect, dc->bkColour, nullptr);
    const LONG right = static_cast<LONG>(std::min<int64_t>(x + total, INT32_MAX));
    if (dc->bkMode == OPAQUE)
        fill({x, y, right, y + m.height}, dc->bkColour, clipTo);
    // Each glyph a solid cell from the internal leading to the baseline, a
    // pixel in from its advance on the left.
    int64_t pen = x;
    for (UINT i = 0; i < c; i++) {
        const LONG w = widths[i];
        const auto byte = static_cast<unsigned char>(lpString[i]);
        if (w > 0 && byte != ' ' && byte != '\t') {
            const LONG left = static_cast<LONG>(pen) + 1;
            fill({left, y + m.internalLeading, std::max<LONG>(left + 1, static_cast<LONG>(pen + w) - 1),
                  y + m.ascent},
                 dc->textColour, clipTo);
        }
        pen += w;
    }
    if (fontObject->font.lfUnderline)
        fill({x, y + m.ascent + 1, right, y + m.ascent + 2}, dc->textColour, clipTo);
    return TRUE;
}

WINGDIAPI BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c)
{
    if (c < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutA(hdc, x, y, 0, nullptr, lpString, static_cast<UINT>(c), nullptr);
}

} // extern "C"
