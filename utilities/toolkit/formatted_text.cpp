// Formatted text: the mark-up's tokens, one line drawn or measured run by
// run, the layout of a text in a rectangle with word or character wrapping
// (code page 932 texts without blanks wrap between characters), and the
// static control that paints its text that way with a cache of its lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drawing.h"
#include "formatted_text.h"
#include "system.h"
#include "takeover.h"

namespace
{

constexpr char kStateProp[] = "QxFmTxt";
constexpr int kTextLimit = 2047;   // the control's text and one line
constexpr int kBufferLimit = 2303; // DrawFormattedText's copy

enum : uint16_t { kBold = 0x2, kItalic = 0x4, kUnderline = 0x8, kSmooth = 0x10 };

// The twelve tags; their lengths are the literals' own.
struct Tag {
    const char *text;
    int length;
};
constexpr Tag kTags[] = {{"<b>", 3},   {"</b>", 4},   {"<i>", 3},       {"</i>", 4},     {"<u>", 3},
                         {"</u>", 4},  {"<aa>", 4},   {"</aa>", 5},     {"<clr=", 5},    {"</clr>", 6},
                         {"<size=", 6}, {"</size>", 7}};

// The tag starting at text (bounded by end), or -1.
int TagAt(const char *text, const char *end)
{
    if (text >= end || *text != '<')
        return -1;
    for (int i = 0; i < 12; ++i)
        if (end - text >= kTags[i].length && std::memcmp(text, kTags[i].text, static_cast<size_t>(kTags[i].length)) == 0)
            return i;
    return -1;
}

// Font values of the GDI's own.
constexpr BYTE kAntialiased = 4, kClearType = 5, kDefaultCharset = 1;

// The next character, never short of one byte.
const char *Next(const char *p)
{
    const char *n = CharNextA(p);
    return n > p ? n : p + 1;
}

bool IsWhite(char c) { return c == '\t' || c == '\r' || c == '\n'; }

// A line break at p: a line feed (1) or the two characters "\n" (2); 0 none.
int LineBreakAt(const char *p, const char *end)
{
    if (p >= end)
        return 0;
    if (*p == '\n')
        return 1;
    if (*p == '\\' && end - p >= 2 && p[1] == 'n')
        return 2;
    return 0;
}

const struct {
    const char *name;
    COLORREF colour;
    int system; // -1: the colour itself
} kColourNames[] = {{"red", 0x0000FF, -1},        {"dkred", 0x000080, -1},
                    {"green", 0x00FF00, -1},      {"dkgreen", 0x008000, -1},
                    {"blue", 0xFF0000, -1},       {"dkblue", 0x800000, -1},
                    {"black", 0x000000, -1},      {"white", 0xFFFFFF, -1},
                    {"yellow", 0x00FFFF, -1},     {"dkyellow", 0x008080, -1},
                    {"purple", 0xFF00FF, -1},     {"dkpurple", 0x800080, -1},
                    {"gray", 0xC0C0C0, -1},       {"dkgray", 0x808080, -1},
                    {"3dface", 0, COLOR_BTNFACE}, {"3dshadow", 0, COLOR_BTNSHADOW},
                    {"3dhilite", 0, COLOR_BTNHIGHLIGHT}, {"btnface", 0, COLOR_BTNFACE},
                    {"btntext", 0, COLOR_BTNTEXT},       {"caption", 0, COLOR_CAPTIONTEXT},
                    {"hilitetext", 0, COLOR_HIGHLIGHTTEXT}, {"inactivecaption", 0, COLOR_INACTIVECAPTIONTEXT},
                    {"infotext", 0, COLOR_INFOTEXT},     {"menutext", 0, COLOR_MENUTEXT}};

// The character-type locale, from the ANSI code page once.
LCID TypeLocale()
{
    static const LCID locale = [] {
        const UINT cp = GetACP();
        return cp == 932 ? LCID{0x411} : (cp == 936 || cp == 950) ? LCID{0x804} : LCID{0x400};
    }();
    return locale;
}

// What one line hands the next.
struct Carry {
    COLORREF colour = QX_UNSET_COLOUR;
    uint16_t style = 0;
    int height = 0;
};

struct LineContext {
    HDC dc;
    LOGFONTA base;
    COLORREF defaultColour;
    UINT lineFlags;
    int pixelsPerInch;
};

// Applies the tag at p and returns the position after it.
const char *ApplyTag(int tag, const char *p, const char *end, Carry *carry, int *step, int *size)
{
    p += kTags[tag].length;
    switch (tag) {
    case 0: carry->style |= kBold; break;
    case 1: carry->style &= static_cast<uint16_t>(~kBold); break;
    case 2: carry->style |= kItalic; break;
    case 3: carry->style &= static_cast<uint16_t>(~kItalic); break;
    case 4: carry->style |= kUnderline; break;
    case 5: carry->style &= static_cast<uint16_t>(~kUnderline); break;
    case 6: carry->style |= kSmooth; break;
    case 7: carry->style &= static_cast<uint16_t>(~kSmooth); break;
    case 9: carry->colour = QX_UNSET_COLOUR; break;
    case 11: *step = 0; break;
    case 8:
    case 10: {
        const char *close = static_cast<const char *>(std::memchr(p, '>', static_cast<size_t>(end - p)));
        char value[63] = {};
        const size_t n = std::min<size_t>(static_cast<size_t>((close ? close : end) - p), 62);
        std::memcpy(value, p, n);
        p = close ? close + 1 : end;
        if (tag == 8) {
            if (value[0] == '#') {
                // Channels that are not read stay 0.
                unsigned r = 0, g = 0, b = 0;
                if (std::sscanf(value + 1, "%02X%02X%02X", &r, &g, &b) >= 1)
                    carry->colour = RGB(r, g, b);
            } else {
                LookupColourName(value, &carry->colour);
            }
        } else {
            int number = 0;
            if (std::sscanf(value, "%d", &number) == 1) {
                if (value[0] == '+' || value[0] == '-') {
                    *step = number;
                    *size = 0;
                } else {
                    *size = number;
                    *step = 0;
                }
            }
        }
        break;
    }
    default:
        break;
    }
    return p;
}

// Draws (or with measure, only measures) one line; the extent comes back.
SIZE FormattedLine(const LineContext &c, const char *text, int length, RECT *rect, bool measure, Carry *carry)
{
    SIZE extent{0, 0};
    length = std::min(length, kTextLimit);
    const char *p = text, *end = text + length;
    int step = 0, size = 0, inForce = carry->height;
    HFONT made = nullptr;
    uint16_t madeStyle = 0;
    int madeHeight = 0;
    const int saved = SaveDC(c.dc);
    LONG left = rect ? rect->left : 0;
    UINT runFlags = DT_SINGLELINE | (c.lineFlags & (DT_NOPREFIX | DT_HIDEPREFIX));
    while (p < end) {
        const char *run = p;
        int runLength = 0;
        if (IsWhite(*p)) {
            run = " ";
            runLength = 1;
            while (p < end && (IsWhite(*p) || *p == ' '))
                ++p;
        } else if (const int tag = TagAt(p, end); tag >= 0) {
            p = ApplyTag(tag, p, end, carry, &step, &size);
            continue;
        } else {
            const char *q = p;
            while (q < end && !IsWhite(*q) && TagAt(q, end) < 0)
                q = Next(q);
            q = std::min(q, end);
            runLength = static_cast<int>(q - p);
            p = q;
        }
        LOGFONTA font = c.base;
        if (carry->style & kBold)
            font.lfWeight = font.lfWeight == 400 || font.lfWeight == 500 ? 700
                            : font.lfWeight == 600                       ? 800
                            : font.lfWeight == 700                       ? 900
                                                                         : font.lfWeight;
        if (carry->style & kItalic)
            font.lfItalic = 1;
        if (carry->style & kUnderline)
            font.lfUnderline = 1;
        if (carry->style & kSmooth)
            font.lfQuality = kAntialiased;
        const int base = c.base.lfHeight;
        int height;
        if (step != 0)
            height = base == 0 ? 0 : base < 0 ? base - step : base + step;
        else if (size != 0)
            height = -(size * c.pixelsPerInch / 720);
        else if (inForce != 0)
            height = inForce;
        else
            height = base;
        inForce = height;
        font.lfHeight = height;
        if (!made || madeStyle != carry->style || madeHeight != height) {
            HFONT next = CreateFontIndirectA(&font);
            if (next) {
                SelectObject(c.dc, next);
                if (made)
                    DeleteObject(made);
                made = next;
                madeStyle = carry->style;
                madeHeight = height;
            }
        }
        const COLORREF colour = carry->colour == QX_UNSET_COLOUR || (c.lineFlags & QX_DT_IGNORE_COLOURS)
                                    ? c.defaultColour
                                    : carry->colour;
        RECT r{0, 0, 0, 0};
        DrawTextA(c.dc, run, runLength, &r, runFlags | DT_CALCRECT);
        const LONG w = r.right - r.left, h = r.bottom - r.top;
        if (measure || !rect) {
            extent.cx += w;
            extent.cy = std::max(extent.cy, h);
            continue;
        }
        RECT remaining{left, rect->top, rect->right, rect->bottom};
        UINT flags = runFlags | (c.lineFlags & (DT_VCENTER | DT_BOTTOM));
        if ((c.lineFlags & DT_WORD_ELLIPSIS) && w > remaining.right - remaining.left)
            flags |= DT_WORD_ELLIPSIS;
        SetTextColor(c.dc, colour);
        DrawTextA(c.dc, run, runLength, &remaining, flags);
        left += w;
        extent.cx += w;
        extent.cy = std::max(extent.cy, h);
    }
    carry->height = inForce;
    RestoreDC(c.dc, saved);
    if (made)
        DeleteObject(made);
    return extent;
}

bool Has(WORD t, WORD bits) { return (t & bits) == bits; }

// Character wrapping: no cased letter, and no blank at all or some letter
// without case. Tags do not count.
bool WrapByCharacters(const char *text, int length, const std::vector<WORD> &types)
{
    bool cased = false, blank = false, uncased = false;
    const char *end = text + length;
    for (const char *p = text; p < end;) {
        if (const int tag = TagAt(p, end); tag >= 0) {
            p += kTags[tag].length;
            continue;
        }
        const WORD t = types[static_cast<size_t>(p - text)];
        if (t & (C1_UPPER | C1_LOWER))
            cased = true;
        else if (t & C1_ALPHA)
            uncased = true;
        if (Has(t, C1_SPACE | C1_BLANK))
            blank = true;
        p = Next(p);
    }
    return !cased && (!blank || uncased);
}

const char *Prev(const char *start, const char *p) { return CharPrevA(start, p); }

// A break point before which the line [start, end) is cut, or null.
const char *WordBreak(const char *text, const char *start, const char *end, const std::vector<WORD> &types)
{
    const char *last = Prev(start, end);
    for (const char *q = last; q > start; q = Prev(start, q)) {
        const WORD t = types[static_cast<size_t>(q - text)];
        if (Has(t, C1_SPACE | C1_BLANK))
            return q;
        if ((t & C1_ALPHA) && !(t & (C1_UPPER | C1_LOWER))) {
            const char *next = Next(q);
            if (next >= end || !(types[static_cast<size_t>(next - text)] & C1_PUNCT))
                return q;
            continue;
        }
        if (t & C1_PUNCT) {
            if (*q == '&' || q == last)
                return q;
            return Next(q);
        }
    }
    return nullptr;
}

const char *CharacterBreak(const char *text, const char *start, const char *end, int back,
                           const std::vector<WORD> &types)
{
    const char *p = end;
    for (int i = 0; i < back && p > start; ++i)
        p = Prev(start, p);
    if (p <= start)
        return nullptr;
    if (types[static_cast<size_t>(p - text)] & C1_DIGIT) {
        while (p > start) {
            const char *before = Prev(start, p);
            if (!(types[static_cast<size_t>(before - text)] & C1_DIGIT) && *before != '&')
                break;
            p = before;
        }
    }
    return p > start ? p : nullptr;
}

const char *LineEnd(const char *p, const char *end)
{
    while (p < end && !LineBreakAt(p, end))
        p = Next(p);
    return std::min(p, end);
}

FormattedTextState *FindState(HWND window)
{
    return static_cast<FormattedTextState *>(GetPropA(window, kStateProp));
}

void ClearCache(FormattedTextState *s)
{
    for (int i = 0; i < QX_FMT_CACHE_LINES; ++i) {
        s->lineOffsets[i] = -1;
        s->lineLengths[i] = -1;
        s->lineRects[i] = RECT{};
    }
}

} // namespace

bool LookupColourName(const char *name, COLORREF *colour)
{
    if (!name)
        return false;
    for (const auto &entry : kColourNames)
        if (StrCompareNoCase(name, entry.name) == 0) {
            if (colour)
                *colour = entry.system >= 0 ? GetSysColor(entry.system) : entry.colour;
            return true;
        }
    return false;
}

int DrawFormattedText(HDC dc, const char *text, int length, RECT *rect, UINT flags, FormattedTextState *state)
{
    if (!dc || !rect)
        return 0;
    const bool measureOnly = (flags & DT_CALCRECT) != 0;
    const LONG available = rect->right - rect->left;
    if (measureOnly) {
        rect->right = rect->left;
        rect->bottom = rect->top;
        if (!text || !*text || length == 0)
            return 0;
    }
    if (!text)
        return rect->bottom - rect->top;
    if (flags & DT_SINGLELINE)
        flags &= ~static_cast<UINT>(DT_WORDBREAK);
    const int saved = SaveDC(dc);
    LineContext c{};
    c.dc = dc;
    c.defaultColour = GetTextColor(dc);
    HGDIOBJ baseFont = GetCurrentObject(dc, OBJ_FONT);
    if (!baseFont || GetObjectA(baseFont, sizeof c.base, &c.base) != sizeof c.base)
        c.base = LOGFONTA{};
    c.pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    if (c.pixelsPerInch <= 0)
        c.pixelsPerInch = 96;
    c.lineFlags = flags & (DT_NOPREFIX | DT_HIDEPREFIX | QX_DT_IGNORE_COLOURS);
    if (flags & DT_SINGLELINE)
        c.lineFlags |= (flags & DT_VCENTER) ? DT_VCENTER : (flags & DT_BOTTOM);
    if (!measureOnly)
        c.lineFlags |= flags & DT_WORD_ELLIPSIS;

    char buffer[kBufferLimit + 1];
    size_t n = length < 0 ? strnlen(text, kBufferLimit) : std::min<size_t>(static_cast<size_t>(length), kBufferLimit);
    n = strnlen(text, n);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    const char *const begin = buffer, *const end = buffer + n;

    Carry carry;
    if (state && state->lineLengths[0] != -1) {
        for (int i = 0; i < QX_FMT_CACHE_LINES && state->lineLengths[i] != -1; ++i) {
            const int offset = state->lineOffsets[i];
            if (offset < 0 || static_cast<size_t>(offset) > n)
                break;
            const int len = std::min(state->lineLengths[i], static_cast<int>(n) - offset);
            RECT r = state->lineRects[i];
            FormattedLine(c, begin + offset, len, &r, false, &carry);
        }
        RestoreDC(dc, saved);
        return rect->bottom - rect->top;
    }

    std::vector<WORD> types(n + 1, 0);
    bool byCharacters = false;
    if (!(flags & DT_SINGLELINE) && n > 0) {
        GetStringTypeExA(TypeLocale(), CT_CTYPE1, buffer, static_cast<int>(n), types.data());
        byCharacters = WrapByCharacters(buffer, static_cast<int>(n), types);
    }
    const bool wrap = (flags & DT_WORDBREAK) != 0;
    LONG width = available, y = rect->top, widest = 0, total = 0;
    int lineNumber = 0;
    bool cacheCleared = false;
    const char *p = begin;
    if (wrap)
        while (p < end && *p == ' ')
            ++p;
    while (p < end || lineNumber == 0) {
        const char *lineEnd = LineEnd(p, end);
        Carry trial = carry;
        SIZE extent = FormattedLine(c, p, static_cast<int>(lineEnd - p), nullptr, true, &trial);
        bool fits = !wrap || extent.cx <= width;
        if (!wrap)
            width = extent.cx;
        while (!fits) {
            const char *cut;
            if (byCharacters) {
                const LONG ratio = width > 0 ? 10 * extent.cx / width : 21;
                const int back = ratio < 11 ? 1 : ratio < 16 ? 2 : ratio < 21 ? 4 : 8;
                cut = CharacterBreak(begin, p, lineEnd, back, types);
            } else {
                cut = WordBreak(begin, p, lineEnd, types);
            }
            if (!cut) {
                lineEnd = LineEnd(p, end);
                trial = carry;
                extent = FormattedLine(c, p, static_cast<int>(lineEnd - p), nullptr, true, &trial);
                break;
            }
            lineEnd = cut;
            trial = carry;
            extent = FormattedLine(c, p, static_cast<int>(lineEnd - p), nullptr, true, &trial);
            fits = extent.cx <= width;
        }
        RECT line = *rect;
        if (flags & DT_RIGHT)
            line.left = rect->right - extent.cx;
        else if (flags & DT_CENTER)
            line.left = rect->left + (available - extent.cx) / 2;
        line.top = y;
        if (flags & DT_SINGLELINE) {
            if (c.lineFlags & DT_VCENTER)
                line.top = (rect->bottom - rect->top - extent.cy) / 2 + rect->top;
            else if (c.lineFlags & DT_BOTTOM)
                line.top = rect->bottom - extent.cy;
        }
        line.bottom = line.top + extent.cy;
        if (!measureOnly)
            line.bottom = std::min(line.bottom, rect->bottom);
        const int lineLength = static_cast<int>(lineEnd - p);
        if (!measureOnly) {
            FormattedLine(c, p, lineLength, &line, false, &carry);
            if (state && !cacheCleared) {
                if (lineNumber < QX_FMT_CACHE_LINES) {
                    state->lineRects[lineNumber] = line;
                    state->lineOffsets[lineNumber] = static_cast<int>(p - begin);
                    state->lineLengths[lineNumber] = lineLength;
                } else {
                    ClearCache(state);
                    cacheCleared = true;
                }
            }
        } else {
            carry = trial;
            widest = std::max(widest, extent.cx);
            total += extent.cy;
        }
        ++lineNumber;
        if ((flags & DT_SINGLELINE) || !wrap)
            break;
        y += extent.cy;
        p = lineEnd;
        if (int br = LineBreakAt(p, end)) {
            p += br;
            while (int more = LineBreakAt(p, end)) {
                Carry blank = carry;
                const SIZE one = FormattedLine(c, " ", 1, nullptr, true, &blank);
                y += one.cy;
                total += one.cy;
                p += more;
            }
        } else if (p >= end) {
            break;
        }
        while (p < end && *p == ' ')
            ++p;
        if (p >= end && lineEnd == end)
            break;
    }
    RestoreDC(dc, saved);
    if (measureOnly) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        if (state)
            state->extent = *rect;
    }
    return rect->bottom - rect->top;
}

int ApplyFormattedTextStyle(HWND window, const FormattedTextStyle *style)
{
    FormattedTextState *s = window ? FindState(window) : nullptr;
    if (!s)
        return 0;
    if (!style)
        return 1;
    s->styleFlags = style->flags;
    if (style->flags & 1)
        s->colour = style->colour;
    if (style->flags & 2) {
        LOGFONTA lf{};
        lf.lfHeight = style->charHeight;
        lf.lfWidth = style->charWidth;
        lf.lfWeight = style->charWidth >= 7 ? 700 : 400;
        lf.lfCharSet = kDefaultCharset;
        BOOL smoothing = FALSE;
        UINT type = 0;
        SystemParametersInfoA(SPI_GETFONTSMOOTHING, 0, &smoothing, 0);
        SystemParametersInfoA(SPI_GETFONTSMOOTHINGTYPE, 0, &type, 0);
        lf.lfQuality = !smoothing ? 0 : type == 2 ? kClearType : kAntialiased;
        CopyStringN(lf.lfFaceName, sizeof lf.lfFaceName, style->fontName);
        HFONT font = CreateFontIndirectA(&lf);
        if (font) {
            if (s->createdFont)
                DeleteObject(s->createdFont);
            s->createdFont = font;
            s->font = font;
        }
    }
    ClearCache(s);
    InvalidateRect(window, nullptr, FALSE);
    return 1;
}

namespace
{

FormattedTextState *CreateState(HWND window)
{
    auto *s = static_cast<FormattedTextState *>(std::calloc(1, sizeof(FormattedTextState)));
    if (!s)
        return nullptr;
    s->parent = GetParent(window);
    s->enabled = IsWindowEnabled(window) ? 1 : 0;
    s->windowStyle = static_cast<uint32_t>(GetWindowLongA(window, GWL_STYLE));
    s->font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    GetWindowTextA(window, s->text, kTextLimit + 1);
    s->text[kTextLimit] = 0;
    s->colour = QX_UNSET_COLOUR;
    ClearCache(s);
    (void)TypeLocale();
    SetPropA(window, kStateProp, s);
    return s;
}

void PaintText(FormattedTextState *s, HWND window, HDC dc)
{
    const int saved = SaveDC(dc);
    RECT client{};
    GetClientRect(window, &client);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageA(s->parent ? s->parent : GetParent(window), WM_CTLCOLORBTN,
                                                       reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
    if (brush)
        FillRect(dc, &client, brush);
    const DWORD style = s->windowStyle;
    UINT flags = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
    if (style & 0xC)
        flags |= DT_SINGLELINE;
    else
        flags |= DT_WORDBREAK | ((style & 0x1F) == SS_CENTER ? DT_CENTER : 0) |
                 ((style & 0x1F) == SS_RIGHT ? DT_RIGHT : 0);
    if (s->font)
        SelectObject(dc, s->font);
    SetTextColor(dc, s->colour == QX_UNSET_COLOUR ? GetSysColor(COLOR_BTNTEXT) : s->colour);
    SetBkMode(dc, TRANSPARENT);
    IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
    RECT area = client;
    DrawFormattedText(dc, s->text, -1, &area, flags, s);
    RestoreDC(dc, saved);
}

} // namespace

int AttachFormattedText(HWND window, const FormattedTextStyle *style)
{
    char cls[16] = {};
    if (!window || !GetClassNameA(window, cls, sizeof cls) || StrCompareNoCase(cls, "Static") != 0)
        return 0;
    const DWORD kind = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & 0x1F;
    if (kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT && kind != SS_LEFTNOWORDWRAP)
        return 0;
    if (FindState(window))
        return ApplyFormattedTextStyle(window, style);
    FormattedTextState *s = CreateState(window);
    if (!s)
        return 0;
    ForgetPassThrough(window, FormattedTextWndProc);
    s->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FormattedTextWndProc)));
    ApplyFormattedTextStyle(window, style);
    return 1;
}

LRESULT CALLBACK FormattedTextWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    FormattedTextState *s = FindState(window);
    if (!s)
        return PassThroughMessage(FormattedTextWndProc, window, message, wParam, lParam);
    s->windowStyle = static_cast<uint32_t>(GetWindowLongA(window, GWL_STYLE));
    auto passOn = [&] {
        return s->previous ? CallWindowProcA(s->previous, window, message, wParam, lParam)
                           : DefWindowProcA(window, message, wParam, lParam);
    };
    switch (message) {
    case WM_DESTROY: {
        WNDPROC previous = s->previous;
        if (s->createdFont)
            DeleteObject(s->createdFont);
        EndTakeOver(window, FormattedTextWndProc, previous);
        RemovePropA(window, kStateProp);
        std::free(s);
        return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                        : DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_SIZE:
        ClearCache(s);
        InvalidateRect(window, nullptr, FALSE);
        return passOn();
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return 0;
    case WM_ENABLE:
        if ((wParam != 0) != (s->enabled != 0)) {
            s->enabled = wParam != 0;
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        }
        return passOn();
    case WM_SETTEXT:
        CopyButtonText(reinterpret_cast<const char *>(lParam), s->text, kTextLimit + 1);
        ClearCache(s);
        InvalidateChildArea(s->parent ? s->parent : GetParent(window), window, nullptr, true, true);
        return 1;
    case WM_GETTEXT:
        return CopyButtonText(s->text, reinterpret_cast<char *>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(strnlen(s->text, sizeof s->text));
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        if (dc)
            PaintText(s, window, dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintText(s, window, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        ClearCache(s);
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, TRUE);
        return passOn();
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_STYLECHANGED:
        if (static_cast<int>(wParam) == GWL_STYLE) {
            ClearCache(s);
            InvalidateRect(window, nullptr, TRUE);
        }
        return passOn();
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    default:
        return passOn();
    }
}

