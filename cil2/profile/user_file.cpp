// Checks of the plain user file. The file is rewritten by the kernel driver
// but lies in a directory others can write, so its structure is checked as
// closely as its checksum.
#include "profile/profile_table.h"
#include "profile/user_file.h"
#include "util/crc32.h"

namespace profile_detail
{

uint32_t Load32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Store32(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t WideLength(const WCHAR *s)
{
    uint32_t n = 0;
    while (s && s[n] != 0)
        n++;
    return n;
}

namespace
{

bool Span(uint32_t length, uint32_t offset, uint64_t bytes)
{
    return offset <= length && length - offset >= bytes;
}

// Is a terminated string at offset, within the bytes the budget still
// allows? Its bytes, terminator included, are taken from the budget.
bool StringInside(const uint8_t *bytes, uint32_t length, uint32_t offset, uint32_t *budget)
{
    if (offset > length)
        return false;
    const uint32_t end = length - offset > *budget ? offset + *budget : length;
    for (uint32_t at = offset; end - at >= 2; at += 2) {
        if (bytes[at] == 0 && bytes[at + 1] == 0) {
            *budget -= at + 2 - offset;
            return true;
        }
    }
    return false;
}

} // namespace

bool ViewUserFile(const uint8_t *image, uint32_t length, UserFileView *view)
{
    if (image == nullptr || length < kProfUserFileHeaderSize)
        return false;
    UserFileView v{image, length, 0, 0, 0, 0, 0, 0};
    v.settingCount = v.Word(12);
    v.settingIdsOffset = v.Word(16);
    v.appCount = v.Word(20);
    v.appsOffset = v.Word(24);
    v.overrideCount = v.Word(28);
    v.overridesOffset = v.Word(32);
    if (v.settingCount > kProfMaxUserSettingIds || !Span(length, v.settingIdsOffset, 4ull * v.settingCount) ||
        !Span(length, v.appsOffset, 16ull * v.appCount) ||
        !Span(length, v.overridesOffset, 12ull * v.overrideCount))
        return false;
    const uint64_t valuesBytes = 4ull * v.settingCount;
    // The writer stores every string once, so a sound file's strings together
    // never exceed the file. Many records naming one long string would cost
    // time quadratic in the file's size to scan (and as much to copy).
    uint32_t stringBudget = length;
    for (uint32_t a = 0; a < v.appCount; a++) {
        const uint32_t name = v.AppWord(a, 1), path = v.AppWord(a, 2), values = v.AppWord(a, 3);
        if ((name != 0 && !StringInside(image, length, name, &stringBudget)) ||
            (path != 0 && !StringInside(image, length, path, &stringBudget)) ||
            !Span(length, values, valuesBytes))
            return false;
    }
    for (uint32_t o = 0; o < v.overrideCount; o++)
        if (!Span(length, v.OverrideWord(o, 2), valuesBytes))
            return false;
    *view = v;
    return true;
}

uint32_t UserStringLength(const UserFileView &view, uint32_t offset)
{
    uint32_t n = 0;
    while (view.bytes[offset + 2 * n] != 0 || view.bytes[offset + 2 * n + 1] != 0)
        n++;
    return n;
}

} // namespace profile_detail

HRESULT profCheckUserFile(uint32_t length, uint8_t *image, uint32_t expectedKind)
{
    using namespace profile_detail;
    if (image == nullptr || length < kProfUserFileHeaderSize)
        return E_FAIL;
    if (Load32(image) != length)
        return E_FAIL;
    const uint32_t saved = Load32(image + 8);
    Store32(image + 8, kProfUserCheckSeed);
    if (crc32Compute(length, image) != (saved ^ kProfUserCheckSeed))
        return E_FAIL;
    if (Load32(image + 4) != expectedKind)
        return E_FAIL;
    UserFileView view;
    if (!ViewUserFile(image, length, &view))
        return E_FAIL;
    return S_OK;
}
