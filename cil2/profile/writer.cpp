// The user file's writer: the image of what a merged table holds beyond the
// database, in the layout the user file check and the merge read back.
#include "profile/profile_table.h"
#include "profile/user_file.h"
#include "util/crc32.h"

using profile_detail::Store32;
using profile_detail::WideLength;

namespace
{

// A database record's override goes into the file only when it differs
// from the record's defaults.
bool WritesOverride(const __CilDbApp *app, uint32_t count)
{
    if (app->overrideValues == nullptr)
        return false;
    for (uint32_t i = 0; i < count; i++)
        if (app->overrideValues[i] != (app->defaultValues ? app->defaultValues[i] : 0))
            return true;
    return false;
}

uint64_t StringBytes(const WCHAR *s)
{
    return s ? 2ull * (WideLength(s) + 1) : 0;
}

// Writes the values and advances the cursor; their offset.
uint32_t PutValues(uint8_t *out, uint32_t *cursor, const uint32_t *values, uint32_t count)
{
    const uint32_t at = *cursor;
    for (uint32_t i = 0; i < count; i++)
        Store32(out + at + 4 * i, values ? values[i] : 0);
    *cursor += 4 * count;
    return at;
}

// Writes the string with its terminator and advances the cursor; its
// offset, 0 for none.
uint32_t PutString(uint8_t *out, uint32_t *cursor, const WCHAR *s)
{
    if (s == nullptr)
        return 0;
    const uint32_t at = *cursor;
    const uint32_t n = WideLength(s);
    for (uint32_t i = 0; i <= n; i++) {
        out[at + 2 * i] = static_cast<uint8_t>(s[i]);
        out[at + 2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
    *cursor += 2 * (n + 1);
    return at;
}

} // namespace

uint32_t profWriteUserFile(uint8_t *out, const __CilProfileTable *table)
{
    if (table == nullptr)
        return 0;
    const uint32_t m = table->settingCount, u = table->userAppCount;
    uint32_t v = 0;
    for (uint32_t d = 0; d < table->dbAppCount; d++)
        if (WritesOverride(table->dbApps[d], m))
            v++;
    uint64_t strings = 0;
    for (uint32_t a = 0; a < u; a++)
        strings += StringBytes(table->userApps[a]->name) + StringBytes(table->userApps[a]->executablePath);
    const uint64_t idsAt = kProfUserFileHeaderSize, appsAt = idsAt + 4ull * m,
                   overridesAt = appsAt + 16ull * u;
    const uint64_t valuesAt = overridesAt + 12ull * v;
    const uint64_t stringsAt = valuesAt + 4ull * m * (u + v);
    const uint64_t size = stringsAt + strings;
    if (size > kProfMaxParsedBytes)
        return 0;
    if (out == nullptr)
        return static_cast<uint32_t>(size);

    const uint32_t header[9] = {static_cast<uint32_t>(size),
                                table->kind,
                                kProfUserCheckSeed,
                                m,
                                static_cast<uint32_t>(idsAt),
                                u,
                                static_cast<uint32_t>(appsAt),
                                v,
                                static_cast<uint32_t>(overridesAt)};
    for (uint32_t i = 0; i < 9; i++)
        Store32(out + 4 * i, header[i]);
    for (uint32_t i = 0; i < m; i++)
        Store32(out + idsAt + 4 * i, table->settingIds[i]);
    uint32_t values = static_cast<uint32_t>(valuesAt), text = static_cast<uint32_t>(stringsAt);
    for (uint32_t a = 0; a < u; a++) {
        const __CilUserApp *app = table->userApps[a];
        uint8_t *record = out + appsAt + 16 * a;
        Store32(record, app->id);
        Store32(record + 4, PutString(out, &text, app->name));
        Store32(record + 8, PutString(out, &text, app->executablePath));
        Store32(record + 12, PutValues(out, &values, app->values, m));
    }
    uint8_t *record = out + overridesAt;
    for (uint32_t d = 0; d < table->dbAppCount; d++) {
        const __CilDbApp *app = table->dbApps[d];
        if (!WritesOverride(app, m))
            continue;
        // The first record is the global one; database applications are
        // known by their conditions CRC.
        Store32(record, d == 0 ? kProfOverrideGlobal : kProfOverrideDatabase);
        Store32(record + 4, d == 0 ? 0 : app->conditionsCrc);
        Store32(record + 8, PutValues(out, &values, app->overrideValues, m));
        record += 12;
    }
    Store32(out + 8, crc32Compute(static_cast<uint32_t>(size), out) ^ kProfUserCheckSeed);
    return static_cast<uint32_t>(size);
}
