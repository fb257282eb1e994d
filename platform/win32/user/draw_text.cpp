// DrawTextA: text laid out in a rectangle with the DC's font. Lines break at
// line feeds (unless DT_SINGLELINE) and, with DT_WORDBREAK, before a word
// that would pass the right edge (a word wider than the rectangle stays
// whole on its line). '&' marks the next character as a mnemonic, drawn
// underlined unless DT_HIDEPREFIX; "&&" is one '&'. Ellipses replace what
// does not fit. Every walk is by character, so double-byte characters of
// the code page stay whole.
#include <algorithm>
#include <string>
#include <vector>
#include "user_state.h"

namespace
{

// Lays text out in stages and then either measures or paints it. DrawTextA cuts the input into
// paragraphs, strips their prefixes, breaks or shortens them into strings, and makes each string a
// Line. Widths are filled in last, once no later step changes the text. DT_CALCRECT and the
// painting loop both work from these same lines, so a measured height agrees with the painted one.
struct Line {
    std::string text;   // prefixes removed
    int underline = -1; // byte of the mnemonic, or -1
    LONG width = 0;
};

int CharLength(const std::string &s, size_t at)
{
    // The bounds test comes first: a lead byte at the very end of the text counts as one byte, so
    // no walk steps past the end.
    return at + 1 < s.size() && IsDBCSLeadByte(static_cast<BYTE>(s[at])) ? 2 : 1;
}

LONG Measure(HDC dc, const std::string &s)
{
    SIZE size{};
    if (!s.empty())
        GetTextExtentPoint32A(dc, s.data(), static_cast<int>(s.size()), &size);
    return size.cx;
}

// A text with its prefixes taken out; the byte of the mnemonic in *mark.
std::string StripPrefixes(const std::string &s, int *mark)
{
    std::string out;
    *mark = -1;
    for (size_t i = 0; i < s.size();) {
        // "&Save && E&xit" becomes "Save & Exit" with *mark 0. Only the first single '&' with a
        // character after it sets the mark; later ones and a trailing one are just dropped.
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                i += 2;
                continue;
            }
            if (i + 1 < s.size() && *mark < 0)
                *mark = static_cast<int>(out.size());
            i++;
            continue;
        }
        const int n = CharLength(s, i);
        out.append(s, i, static_cast<size_t>(n));
        i += static_cast<size_t>(n);
    }
    return out;
}

// The longest start of 's' that fits 'width' followed by "...".
std::string Ellipsised(HDC dc, const std::string &s, LONG width)
{
    if (Measure(dc, s) <= width)
        return s;
    // Holds the byte offset after each whole character, beginning with 0, so the cut below cannot
    // split a double-byte character.
    std::vector<size_t> ends{0};
    for (size_t i = 0; i < s.size(); i += static_cast<size_t>(CharLength(s, i)))
        ends.push_back(i + static_cast<size_t>(CharLength(s, i)));
    // Tries the longest cut first. At k == 0 the bare dots are returned even if they are wider
    // than the rectangle, so the search ends with an answer.
    for (size_t k = ends.size(); k-- > 0;) {
        std::string candidate = s.substr(0, ends[k]) + "...";
        if (Measure(dc, candidate) <= width || k == 0)
            return candidate;
    }
    return "...";
}

// Splits a paragraph into lines of at most 'width' at spaces.
void BreakWords(HDC dc, const std::string &paragraph, LONG width, bool wordEllipsis, std::vector<std::string> *out)
{
    std::string line;
    size_t i = 0;
    while (i < paragraph.size()) {
        size_t end = i;
        while (end < paragraph.size() && paragraph[end] != ' ')
            end += static_cast<size_t>(CharLength(paragraph, end));
        std::string word = paragraph.substr(i, end - i);
        // Each word is shortened before it is joined, so the wrapping test below already sees its
        // final width.
        if (wordEllipsis)
            word = Ellipsised(dc, word, width);
        const std::string joined = line.empty() ? word : line + " " + word;
        // With 10-pixel characters and a width of 50, "aa bb cc" gives "aa bb" (exactly 50 still
        // fits) and then "cc". The test for an empty line keeps a too-wide first word from pushing
        // a blank line ahead of itself.
        if (!line.empty() && Measure(dc, joined) > width) {
            out->push_back(line);
            line = word;
        } else {
            line = joined;
        }
        i = end;
        while (i < paragraph.size() && paragraph[i] == ' ')
            i++;
    }
    // Pushed even when empty, so an empty paragraph still takes up one line of height.
    out->push_back(line);
}

} // namespace

extern "C" {

WINUSERAPI int WINAPI DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format)
{
    // Null text is accepted only with a count of 0, and is then laid out as one empty line.
    if (!lprc || (!lpchText && cchText != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    TEXTMETRICA tm;
    if (!GetTextMetricsA(hdc, &tm))
        return 0;
    std::string text;
    if (lpchText)
        text = cchText < 0 ? std::string(lpchText) : std::string(lpchText, static_cast<size_t>(cchText));
    const LONG width = std::max<LONG>(0, lprc->right - lprc->left);
    const bool prefixes = !(format & DT_NOPREFIX);

    // Paragraphs, then lines.
    std::vector<std::string> paragraphs;
    if (format & DT_SINGLELINE) {
        std::string one;
        for (char c : text)
            if (c != '\r' && c != '\n')
                one += c;
        paragraphs.push_back(one);
    } else {
        std::string current;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\r' || text[i] == '\n') {
                paragraphs.push_back(current);
                current.clear();
                // A CR and LF pair is one break, so the LF is skipped here; a lone CR or a lone LF
                // also breaks.
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    i++;
                continue;
            }
            current += text[i];
        }
        // What follows the last break is a paragraph even when empty: "a\n" gives two, and a
        // height of two lines.
        paragraphs.push_back(current);
    }
    std::vector<Line> lines;
    for (const std::string &p : paragraphs) {
        int mark = -1;
        const std::string plain = prefixes ? StripPrefixes(p, &mark) : p;
        std::vector<std::string> pieces;
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE))
            BreakWords(hdc, plain, width, (format & DT_WORD_ELLIPSIS) != 0, &pieces);
        else
            pieces.push_back((format & DT_WORD_ELLIPSIS) ? Ellipsised(hdc, plain, width) : plain);
        // The search position moves past each piece found, so repeated words match in order. For
        // "go go" broken in two with the mark at byte 3, the second piece is found at 3 and gets
        // underline 0.
        size_t start = 0;
        for (std::string &piece : pieces) {
            Line line;
            const size_t at = plain.find(piece, start);
            if (mark >= 0 && at != std::string::npos && size_t(mark) >= at && size_t(mark) < at + piece.size())
                line.underline = mark - static_cast<int>(at);
            if (at != std::string::npos)
                start = at + piece.size();
            line.text = std::move(piece);
            lines.push_back(std::move(line));
        }
    }
    if (lines.empty())
        lines.emplace_back();
    // Only the last line is shortened here; earlier lines keep their full text.
    if (format & DT_END_ELLIPSIS) {
        Line &last = lines.back();
        const std::string cut = Ellipsised(hdc, last.text, width);
        if (cut != last.text) {
            last.text = cut;
            // A mnemonic that fell into the dots loses its underline: "Ope..." has 6 bytes, so
            // marks from byte 3 on are cleared.
            if (last.underline >= static_cast<int>(cut.size()) - 3)
                last.underline = -1;
        }
    }
    LONG widest = 0;
    for (Line &line : lines)
        widest = std::max(widest, line.width = Measure(hdc, line.text));
    const LONG height = tm.tmHeight * static_cast<LONG>(lines.size());

    if (format & DT_CALCRECT) {
        // Only the right edge (for text wider than asked or without a
        // break) and the bottom move.
        if (!(format & DT_WORDBREAK) || widest > width)
            lprc->right = lprc->left + widest;
        lprc->bottom = lprc->top + height;
        return height;
    }
    LONG top = lprc->top;
    // Vertical placement applies to single-line text only. A 16-pixel line centred in a 20-pixel
    // rectangle starts 2 pixels down.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = lprc->top + (lprc->bottom - lprc->top - height) / 2;
        else if (format & DT_BOTTOM)
            top = lprc->bottom - height;
    }
    const bool clip = !(format & DT_NOCLIP);
    // The saved state brings back the caller's own clip region at the end, so SaveDC and RestoreDC
    // must stay paired under the same condition.
    if (clip) {
        SaveDC(hdc);
        IntersectClipRect(hdc, lprc->left, lprc->top, lprc->right, lprc->bottom);
    }
    LONG y = top;
    for (const Line &line : lines) {
        LONG x = lprc->left;
        if (format & DT_CENTER)
            x = lprc->left + (width - line.width) / 2;
        else if (format & DT_RIGHT)
            x = lprc->right - line.width;
        if (!(format & DT_PREFIXONLY))
            TextOutA(hdc, x, y, line.text.data(), static_cast<int>(line.text.size()));
        if (line.underline >= 0 && !(format & DT_HIDEPREFIX)) {
            // The bar runs from the width of the text before the mnemonic to the width including
            // it, so it follows the font's real spacing.
            const LONG before = Measure(hdc, line.text.substr(0, static_cast<size_t>(line.underline)));
            const LONG through =
                Measure(hdc, line.text.substr(0, static_cast<size_t>(line.underline) +
                                                     static_cast<size_t>(CharLength(line.text, line.underline))));
            RECT bar{x + before, y + tm.tmAscent + 1, x + through, y + tm.tmAscent + 2};
            // The brush takes the text colour so that the bar matches the letters, and is deleted
            // after each use.
            HBRUSH brush = CreateSolidBrush(GetTextColor(hdc));
            FillRect(hdc, &bar, brush);
            DeleteObject(brush);
        }
        y += tm.tmHeight;
    }
    if (clip)
        RestoreDC(hdc, -1);
    // For centred or bottom text the result runs from the rectangle's top to the text's bottom: 2
    // + 16 = 18 in the 20-pixel case above.
    return (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? top - lprc->top + height : height;
}

} // extern "C"
