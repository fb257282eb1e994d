// The ANSI code page of the process: 1252 unless a test picks 932, the
// double-byte code page whose lead bytes are 0x81-0x9F and 0xE0-0xFC. The
// multibyte walks (CharNextA, CharPrevA), case-blind comparison and the
// conversions to and from UTF-16 follow it. Code page 932 converts by the
// tables the build makes with the host's iconv: a code they lack becomes
// U+30FB, and WideCharToMultiByte writes '?' for a unit neither code page has.
#include <algorithm>
#include <cstring>
#include <mutex>
#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

UINT g_codePage = 1252;
// The system's default locale and the user's interface language (US English).
LCID g_systemLcid = 0x0409;
LANGID g_uiLanguage = 0x0409;

// Code page 1252's 0x80-0x9F (0 where the code page has no character).
const char16_t k1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
constexpr char16_t kUnknownDoubleByte = 0x30FB;

struct Cp932Pair {
    uint16_t code; // a single byte, or lead byte << 8 | trail byte
    char16_t unit;
};
#include "cp932_table.inc"

// Code page 932's character of a code, or U+30FB.
char16_t Widen932(uint16_t code)
{
    const Cp932Pair *end = std::end(kCp932ToUnicode);
    const Cp932Pair *at = std::lower_bound(std::begin(kCp932ToUnicode), end, code,
                                           [](const Cp932Pair &p, uint16_t c) { return p.code < c; });
    return at != end && at->code == code ? at->unit : kUnknownDoubleByte;
}

// The code of a unit under code page 932, or 0 when it has none.
uint16_t Narrow932(char16_t unit)
{
    const Cp932Pair *end = std::end(kUnicodeToCp932);
    const Cp932Pair *at = std::lower_bound(std::begin(kUnicodeToCp932), end, unit,
                                           [](const Cp932Pair &p, char16_t u) { return p.unit < u; });
    return at != end && at->unit == unit ? at->code : 0;
}

bool Lead932(BYTE c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool LeadIn(UINT codePage, BYTE c)
{
    return codePage == 932 && Lead932(c);
}

UINT Resolve(UINT codePage)
{
    return codePage == CP_ACP ? g_codePage : codePage;
}

// One character's folded form for a case-blind compare: ASCII letters, and
// 1252's accented letters, fold to upper case.
unsigned Fold(UINT codePage, BYTE c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    if (codePage == 1252 && ((c >= 0xE0 && c <= 0xFE && c != 0xF7)))
        return c - 0x20;
    return c;
}

char16_t Widen1252(BYTE c)
{
    return c >= 0x80 && c < 0xA0 ? k1252High[c - 0x80] : c;
}

} // namespace

extern "C" {

WINBASEAPI UINT WINAPI GetACP(void)
{
    return g_codePage;
}

WINBASEAPI LCID WINAPI GetSystemDefaultLCID(void)
{
    return g_systemLcid;
}

WINBASEAPI LANGID WINAPI GetUserDefaultUILanguage(void)
{
    return g_uiLanguage;
}

WINBASEAPI BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar)
{
    return LeadIn(Resolve(CodePage), TestChar) ? TRUE : FALSE;
}

WINBASEAPI BOOL WINAPI IsDBCSLeadByte(BYTE TestChar)
{
    return IsDBCSLeadByteEx(CP_ACP, TestChar);
}

WINBASEAPI LPSTR WINAPI CharNextA(LPCSTR lpsz)
{
    if (lpsz == nullptr || *lpsz == 0)
        return const_cast<LPSTR>(lpsz);
    // A lead byte before the terminator stops at the terminator.
    if (LeadIn(g_codePage, static_cast<BYTE>(*lpsz)) && lpsz[1] != 0)
        return const_cast<LPSTR>(lpsz + 2);
    return const_cast<LPSTR>(lpsz + 1);
}

WINBASEAPI LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent)
{
    if (lpszStart == nullptr || lpszCurrent == nullptr || lpszCurrent <= lpszStart)
        return const_cast<LPSTR>(lpszStart);
    // Walk from the start: a trail byte can look like a lead byte.
    LPCSTR p = lpszStart, previous = lpszStart;
    while (p < lpszCurrent && *p) {
        previous = p;
        p = CharNextA(p);
    }
    return const_cast<LPSTR>(previous);
}

WINBASEAPI BOOL WINAPI GetStringTypeExA(LCID Locale, DWORD dwInfoType, LPCSTR lpSrcStr, int cchSrc,
                                        WORD *lpCharType)
{
    if (dwInfoType != CT_CTYPE1 || !lpSrcStr || !lpCharType || cchSrc == 0 || cchSrc < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const UINT codePage = (Locale & 0x3FF) == 0x11 ? 932u : g_codePage;
    const int n = cchSrc == -1 ? static_cast<int>(std::strlen(lpSrcStr)) + 1 : cchSrc;
    const auto *s = reinterpret_cast<const BYTE *>(lpSrcStr);
    for (int i = 0; i < n; ++i) {
        const BYTE c = s[i];
        WORD t = C1_DEFINED;
        if (LeadIn(codePage, c) && i + 1 < n && s[i + 1]) {
            // Code page 932's double-byte characters: full-width blank,
            // punctuation, digits and Latin letters, and kana and
            // ideographs, letters without case.
            const unsigned code = static_cast<unsigned>(c) << 8 | s[i + 1];
            if (code == 0x8140)
                t |= C1_SPACE | C1_BLANK;
            else if (code >= 0x824F && code <= 0x8258)
                t |= C1_DIGIT;
            else if (code >= 0x8260 && code <= 0x8279)
                t |= C1_ALPHA | C1_UPPER;
            else if (code >= 0x8281 && code <= 0x829A)
                t |= C1_ALPHA | C1_LOWER;
            else if (code < 0x829F)
                t |= C1_PUNCT;
            else
                t |= C1_ALPHA;
            lpCharType[i] = lpCharType[i + 1] = t;
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z')
            t |= C1_ALPHA | C1_UPPER | (c <= 'F' ? C1_XDIGIT : 0);
        else if (c >= 'a' && c <= 'z')
            t |= C1_ALPHA | C1_LOWER | (c <= 'f' ? C1_XDIGIT : 0);
        else if (c >= '0' && c <= '9')
            t |= C1_DIGIT | C1_XDIGIT;
        else if (c == ' ')
            t |= C1_SPACE | C1_BLANK;
        else if (c == '\t')
            t |= C1_SPACE | C1_BLANK | C1_CNTRL;
        else if (c >= 0x0A && c <= 0x0D)
            t |= C1_SPACE | C1_CNTRL;
        else if (c < 0x20 || c == 0x7F)
            t |= C1_CNTRL;
        else if (c < 0x80)
            t |= C1_PUNCT;
        else if (codePage == 932)
            // Half-width katakana are letters without case; their
            // punctuation comes first.
            t |= c >= 0xA6 && c <= 0xDF ? C1_ALPHA : c >= 0xA1 && c <= 0xA5 ? C1_PUNCT : 0;
        else if (c == 0xA0)
            t |= C1_SPACE | C1_BLANK;
        else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9F)
            t |= C1_ALPHA | C1_UPPER;
        else if ((c >= 0xDF && c != 0xF7) || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x83 || c == 0xB5)
            t |= C1_ALPHA | C1_LOWER;
        else if (c == 0xAA || c == 0xBA)
            t |= C1_ALPHA;
        else if (c == 0xB2 || c == 0xB3 || c == 0xB9)
            t |= C1_DIGIT;
        else if (Widen1252(c) != 0)
            t |= C1_PUNCT;
        else
            t = 0;
        lpCharType[i] = t;
    }
    return TRUE;
}

WINBASEAPI int WINAPI lstrlenA(LPCSTR lpString)
{
    return lpString ? static_cast<int>(std::strlen(lpString)) : 0;
}

WINBASEAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength)
{
    if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0)
        return nullptr;
    // Copies at most iMaxLength - 1 bytes and terminates; a double-byte
    // character that does not fit whole is left out.
    int n = 0;
    while (lpString2[n] && n < iMaxLength - 1) {
        const int width = LeadIn(g_codePage, static_cast<BYTE>(lpString2[n])) && lpString2[n + 1] ? 2 : 1;
        if (n + width > iMaxLength - 1)
            break;
        n += width;
    }
    std::memmove(lpString1, lpString2, n);
    lpString1[n] = 0;
    return lpString1;
}

WINBASEAPI int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2)
{
    const BYTE *a = reinterpret_cast<const BYTE *>(lpString1 ? lpString1 : "");
    const BYTE *b = reinterpret_cast<const BYTE *>(lpString2 ? lpString2 : "");
    for (;;) {
        // Trail bytes compare as they are.
        const bool lead = LeadIn(g_codePage, *a) && LeadIn(g_codePage, *b) && a[1] && b[1];
        const unsigned x = Fold(g_codePage, *a), y = Fold(g_codePage, *b);
        if (x != y)
            return x < y ? -1 : 1;
        if (*a == 0)
            return 0;
        if (lead) {
            if (a[1] != b[1])
                return a[1] < b[1] ? -1 : 1;
            a += 2;
            b += 2;
        } else {
            a++;
            b++;
        }
    }
}

WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar)
{
    const UINT cp = Resolve(CodePage);
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 || (cp != 1252 && cp != 932)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int length = cbMultiByte < 0 ? static_cast<int>(std::strlen(lpMultiByteStr)) + 1 : cbMultiByte;
    const BYTE *in = reinterpret_cast<const BYTE *>(lpMultiByteStr);
    int written = 0;
    for (int i = 0; i < length; i++) {
        char16_t unit;
        if (cp == 932 && Lead932(in[i]) && i + 1 < length) {
            unit = Widen932(uint16_t(in[i] << 8 | in[i + 1]));
            i++;
        } else if (cp == 932) {
            unit = in[i] < 0x80 ? in[i] : Widen932(in[i]);
        } else {
            unit = Widen1252(in[i]);
            if (unit == 0 && in[i] != 0)
                unit = in[i];
        }
        if (cchWideChar) {
            if (written >= cchWideChar) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            lpWideCharStr[written] = unit;
        }
        written++;
    }
    return written;
}

WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR, LPBOOL)
{
    const UINT cp = Resolve(CodePage);
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 || (cp != 1252 && cp != 932)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int length = cchWideChar;
    if (length < 0) {
        length = 0;
        while (lpWideCharStr[length])
            length++;
        length++;
    }
    int written = 0;
    for (int i = 0; i < length; i++) {
        const char16_t unit = lpWideCharStr[i];
        // One or two bytes: a double-byte code's lead byte first.
        char bytes[2] = {'?', 0};
        int count = 1;
        if (unit < 0x80) {
            bytes[0] = static_cast<char>(unit);
        } else if (cp == 1252) {
            if (unit >= 0xA0 && unit < 0x100)
                bytes[0] = static_cast<char>(unit);
            for (int c = 0; c < 32; c++)
                if (k1252High[c] == unit)
                    bytes[0] = static_cast<char>(0x80 + c);
        } else if (const uint16_t code = Narrow932(unit)) {
            if (code > 0xFF) {
                bytes[0] = static_cast<char>(code >> 8);
                bytes[1] = static_cast<char>(code);
                count = 2;
            } else {
                bytes[0] = static_cast<char>(code);
            }
        }
        if (cbMultiByte) {
            // A double-byte character goes whole or not at all.
            if (written + count > cbMultiByte) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(lpMultiByteStr + written, bytes, size_t(count));
        }
        written += count;
    }
    return written;
}

} // extern "C"

namespace simwin32
{

void SetCodePage(uint32_t codePage)
{
    g_codePage = codePage == 932 ? 932 : 1252;
}

void SetLanguages(uint32_t systemLcid, uint16_t uiLanguage)
{
    g_systemLcid = systemLcid;
    g_uiLanguage = uiLanguage;
}

namespace detail
{

void ResetCodePage()
{
    g_codePage = 1252;
    g_systemLcid = 0x0409;
    g_uiLanguage = 0x0409;
}

} // namespace detail
} // namespace simwin32
