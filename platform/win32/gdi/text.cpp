// Fonts by LOGFONT and their metrics. No glyphs are drawn here: a built-in
// metric model stands in for the font engine, so widths and heights depend
// only on the face's height, width and weight, the same on every machine.
// The model: an em of the character height (a negative lfHeight) or of the
// cell height less its internal leading (a positive one); advances by
// character class, a bold font an extra sixteenth of an em; every
// double-byte character of code page 932 a full-width box of one em.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "gdi_state.h"
#include "sim/desktop_sim.h"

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
    for (int i = 0; i < c; i++) {
        const auto byte = static_cast<unsigned char>(lpString[i]);
        if (IsDBCSLeadByte(byte) && i + 1 < c) {
            width += m.em + (m.bold ? std::max<LONG>(1, m.em / 16) : 0);
            i++;
        } else {
            width += Advance(m, byte);
        }
    }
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

} // extern "C"
