// Counted strings and the conversions the stand-in uses internally.
#include "nt_internal.h"

namespace simnt::detail
{

std::string Utf8(const char16_t *text, size_t units)
{
    std::string out;
    for (size_t i = 0; i < units; i++) {
        uint32_t c = text[i];
        // A high surrogate joins the unit after it only if that unit is a low surrogate within the
        // count. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra i++ keeps the
        // second half from being encoded again. An unpaired half keeps its own value and takes the
        // three-byte branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Lead byte first, then six bits per following byte: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8(PCUNICODE_STRING text)
{
    if (!text || !text->Buffer)
        return {};
    // Length counts bytes, so it is divided to get units. The count alone ends the text; no
    // terminator is needed and embedded nulls are converted too.
    return Utf8(text->Buffer, text->Length / sizeof(WCHAR));
}

std::string Utf8(PCWSTR text)
{
    if (!text)
        return {};
    size_t n = 0;
    while (text[n])
        n++;
    return Utf8(text, n);
}

std::u16string Utf16(const std::string &utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t c;
        size_t extra;
        // The lead byte gives the first bits and the number of bytes to follow. E2 82 AC starts
        // with c = 2, grows to 0x82 and ends as 0x20AC.
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else {
            c = b & 0x07;
            extra = 3;
        }
        i++;
        // The size check stops a sequence cut short by the end of the string from reading past it.
        for (size_t k = 0; k < extra && i < utf8.size(); k++, i++)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (c >= 0x10000) {
            // Taking off 0x10000 leaves 20 bits, ten for each surrogate: 0x1F600 leaves 0xF600,
            // which splits into D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::u16string Utf16(PCUNICODE_STRING text)
{
    if (!text || !text->Buffer)
        return {};
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

namespace
{
// Folds only ASCII a to z; other letters, accented ones included, must match exactly.
char16_t Upcase(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}
} // namespace

bool EqualNoCase(const std::u16string &a, const std::u16string &b)
{
    // The loop indexes b by the size of a, so unequal sizes have to be ruled out first.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Upcase(a[i]) != Upcase(b[i]))
            return false;
    return true;
}

} // namespace simnt::detail

using namespace simnt::detail;

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    // Nothing is copied: the descriptor borrows the caller's characters, which must outlive it,
    // and writes through Buffer land in them.
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (!SourceString) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    size_t n = 0;
    while (SourceString[n])
        n++;
    // Counted strings hold at most 32766 characters.
    if (n > 0x7FFE)
        n = 0x7FFE;
    // Both fields count bytes, and only MaximumLength includes the terminator: "abc" gives 6 and
    // 8. At the cap they are 65532 and 65534, which still fit a USHORT.
    DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    DestinationString->MaximumLength = static_cast<USHORT>(DestinationString->Length + sizeof(WCHAR));
}

VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString)
{
    if (!SourceString || !SourceString->Buffer) {
        DestinationString->Length = 0;
        return;
    }
    USHORT n = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length
                                                                       : DestinationString->MaximumLength;
    // Rounds down to whole characters: 10 source bytes into a MaximumLength of 7 copy 6, and no
    // terminator fits after them.
    n &= ~1u;
    std::memmove(DestinationString->Buffer, SourceString->Buffer, n);
    DestinationString->Length = n;
    if (n + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    if (!Source || Source->Length == 0)
        return STATUS_SUCCESS;
    // The sum is taken in 32 bits because 40000 + 30000 would wrap to 4464 in a USHORT and pass
    // the size check.
    ULONG total = static_cast<ULONG>(Destination->Length) + Source->Length;
    // An append is all or nothing: on this return the destination is unchanged. An exact fit
    // succeeds, but without a terminator.
    if (total > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<PCHAR>(Destination->Buffer) + Destination->Length, Source->Buffer,
                 Source->Length);
    Destination->Length = static_cast<USHORT>(total);
    if (total + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[total / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    if (!Source)
        return STATUS_SUCCESS;
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                   BOOLEAN CaseInSensitive)
{
    size_t n1 = String1->Length / sizeof(WCHAR), n2 = String2->Length / sizeof(WCHAR);
    size_t n = n1 < n2 ? n1 : n2;
    for (size_t i = 0; i < n; i++) {
        char16_t a = String1->Buffer[i], b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = a >= u'a' && a <= u'z' ? static_cast<char16_t>(a - 32) : a;
            b = b >= u'a' && b <= u'z' ? static_cast<char16_t>(b - 32) : b;
        }
        // Order follows the numeric value of the UTF-16 units, not any language's rules. If one
        // string is a prefix of the other, the lengths decide: "ab" against "abc" gives -1.
        if (a != b)
            return static_cast<LONG>(a) - static_cast<LONG>(b);
    }
    return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                    BOOLEAN CaseInSensitive)
{
    return String1->Length == String2->Length &&
           RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

// The result is the number of leading bytes that match, not an order: 1 2 3 against 1 2 4 gives 2,
// and a full match gives Length.
SIZE_T NTAPI RtlCompareMemory(const VOID *Source1, const VOID *Source2, SIZE_T Length)
{
    auto *a = static_cast<const UCHAR *>(Source1);
    auto *b = static_cast<const UCHAR *>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        i++;
    return i;
}
