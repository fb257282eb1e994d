#pragma once
// Private: a bounds-checked view of a user file image.
#include <cstdint>
#include "ntdef.h"

namespace profile_detail
{

uint32_t Load32(const uint8_t *p);
void Store32(uint8_t *p, uint32_t value);
// Characters of a NUL-terminated wide string; 0 for null.
uint32_t WideLength(const WCHAR *s);

struct UserFileView {
    const uint8_t *bytes;
    uint32_t length;
    uint32_t settingCount;
    uint32_t settingIdsOffset;
    uint32_t appCount;
    uint32_t appsOffset;
    uint32_t overrideCount;
    uint32_t overridesOffset;

    uint32_t Word(uint32_t offset) const { return Load32(bytes + offset); }
    uint32_t SettingId(uint32_t i) const { return Word(settingIdsOffset + 4 * i); }
    uint32_t AppWord(uint32_t app, uint32_t word) const { return Word(appsOffset + 16 * app + 4 * word); }
    uint32_t OverrideWord(uint32_t ov, uint32_t word) const
    {
        return Word(overridesOffset + 12 * ov + 4 * word);
    }
};

// Checks every count, offset and string of the image; true when all lie
// inside it and the strings together are no longer than the image. Does not
// look at the length word, kind or check word.
bool ViewUserFile(const uint8_t *image, uint32_t length, UserFileView *view);

// Wide characters of the NUL-terminated string at offset (already checked).
uint32_t UserStringLength(const UserFileView &view, uint32_t offset);

} // namespace profile_detail
