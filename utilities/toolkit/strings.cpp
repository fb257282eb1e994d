// Multibyte-aware string chores over the current code page: every walk goes
// character by character with CharNextA, so a double-byte character's trail
// byte never matches a single-byte character.
#include <cstdio>
#include <cstring>

#include "system.h"

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsLead(const char *p)
{
    return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != 0;
}

// The character at p folded for a case-blind compare: ASCII letters, and
// code page 1252's accented letters, as upper case; a double-byte
// character as its two bytes, apart from every single byte.
unsigned FoldedAt(const char *p)
{
    const BYTE c = static_cast<BYTE>(*p);
    if (IsLead(p))
        return 0x10000 | (unsigned(c) << 8) | static_cast<BYTE>(p[1]);
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    if (GetACP() == 1252 && c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    return c;
}

} // namespace

const char *StrFindChar(const char *text, char c)
{
    if (text == nullptr)
        return nullptr;
    for (const char *p = text; *p; p = CharNextA(p))
        if (*p == c && !IsLead(p))
            return p;
    return nullptr;
}

const char *StrFindLastChar(const char *text, char c)
{
    const char *found = nullptr;
    if (text == nullptr)
        return nullptr;
    for (const char *p = text; *p; p = CharNextA(p))
        if (*p == c && !IsLead(p))
            found = p;
    return found;
}

const char *StrFindSubstring(const char *text, const char *part)
{
    if (text == nullptr || part == nullptr)
        return nullptr;
    const size_t n = std::strlen(part);
    for (const char *p = text;; p = CharNextA(p)) {
        if (std::strncmp(p, part, n) == 0)
            return p;
        if (*p == 0)
            return nullptr;
    }
}

int StrCompareNoCaseN(const char *a, const char *b, size_t n)
{
    a = a ? a : "";
    b = b ? b : "";
    const char *startA = a;
    while (size_t(a - startA) < n) {
        const unsigned x = FoldedAt(a), y = FoldedAt(b);
        if (x != y)
            return x < y ? -1 : 1;
        if (*a == 0)
            return 0;
        a = CharNextA(a);
        b = CharNextA(b);
    }
    return 0;
}

int StrCompareNoCase(const char *a, const char *b)
{
    return lstrcmpiA(a ? a : "", b ? b : "");
}

bool StrStartsWithNoCase(const char *text, const char *prefix)
{
    if (text == nullptr || prefix == nullptr)
        return false;
    return StrCompareNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

const char *SkipLeadingSpace(const char *text)
{
    if (text == nullptr)
        return nullptr;
    while (*text && IsBlank(*text))
        text++;
    return text;
}

char *TrimTrailingSpace(char *text)
{
    if (text == nullptr)
        return nullptr;
    // The end of the last character that is not a blank.
    char *keep = text;
    for (char *p = text; *p; p = CharNextA(p))
        if (!IsBlank(*p) || IsLead(p))
            keep = CharNextA(p);
    *keep = 0;
    return text;
}

char *TrimTrailingSpaceN(char *text, int length)
{
    if (text == nullptr)
        return nullptr;
    const int limit = length > 0 ? length - 1 : static_cast<int>(std::strlen(text));
    // Blanks, control characters and NULs at the end of the first 'limit'
    // bytes are cleared; double-byte characters are kept whole.
    char *keep = text;
    for (char *p = text; p - text < limit;) {
        const bool lead = IsLead(p) && p + 1 - text < limit;
        const BYTE c = static_cast<BYTE>(*p);
        if (lead || (c > ' ' && c != 0x7F))
            keep = p + (lead ? 2 : 1);
        p += lead ? 2 : 1;
    }
    std::memset(keep, 0, size_t(limit - (keep - text)));
    return text;
}

bool CopyStringN(char *out, size_t size, const char *text)
{
    if (out == nullptr || text == nullptr || size == 0 || size > 0x7FFFFFFF)
        return false;
    return lstrcpynA(out, text, static_cast<int>(size)) != nullptr;
}

bool CopyPathText(char *out, const char *text)
{
    return CopyStringN(out, QX_PATH_TEXT, text);
}

bool FormatPathText(char *out, const char *format, ...)
{
    if (out == nullptr || format == nullptr)
        return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, QX_PATH_TEXT, format, args);
    va_end(args);
    return n >= 0 && size_t(n) < QX_PATH_TEXT;
}

bool AnsiToWide(WCHAR *out, const char *text, int outSize)
{
    if (out == nullptr || text == nullptr || outSize <= 0)
        return false;
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, out, outSize) != 0;
}
