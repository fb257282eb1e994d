// Look-ups of the running application's adapter settings in the merged table.
#include "profile/profile_table.h"

namespace
{

// Only lower-case ASCII and Latin-1 letters change, so 0xE9 becomes 0xC9. 0xF7 is the division
// sign, not a letter, and 0xFF has its capital outside Latin-1, so both stay as they are.
WCHAR FoldLookup(WCHAR c)
{
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<WCHAR>(c - 0x20);
    return c;
}

// Is path equal, ignoring case, to directory followed by file?
bool PathEquals(const WCHAR *path, const WCHAR *directory, const WCHAR *file)
{
    const WCHAR *parts[2] = {directory, file};
    for (const WCHAR *part : parts) {
        // A path that ends early stops here, because its terminator differs from the nonzero
        // *part, so path is not read past its end.
        for (; *part != 0; part++, path++)
            if (FoldLookup(*path) != FoldLookup(*part))
                return false;
    }
    return *path == 0;
}

// An override array replaces the defaults as a whole. The merge starts it from the same base
// values, so settings the user file does not list are still filled in.
const uint32_t *DbValues(const __CilDbApp *app)
{
    return app->overrideValues ? app->overrideValues : app->defaultValues;
}

const __CilDbApp *FindDbApp(const __CilProfileTable *table, uint32_t id)
{
    for (uint32_t i = 0; i < table->dbAppCount; i++)
        if (table->dbApps[i]->id == id)
            return table->dbApps[i];
    return nullptr;
}

} // namespace

HRESULT profFindApp(const __CilProfileTable *table, const __CilAppProfile *record, uint32_t values[8])
{
    // The merge gives each value array at least builtinCount words, so this check keeps the final
    // copy within bounds.
    if (table == nullptr || record == nullptr || values == nullptr || table->builtinCount < kProfSettingCount)
        return E_FAIL;
    const uint32_t *found = nullptr;
    // User applications are tried first, by full path, so a user's own entry wins over a database
    // match for the same executable.
    if (record->directory != nullptr && record->fileName != nullptr) {
        for (uint32_t i = 0; i < table->userAppCount && found == nullptr; i++) {
            const __CilUserApp *app = table->userApps[i];
            if (app->executablePath != nullptr &&
                PathEquals(app->executablePath, record->directory, record->fileName))
                found = app->values;
        }
    }
    if (found == nullptr) {
        // An unlisted record is looked up as id 0, which is the global record the merge puts first
        // in dbApps. A listed id with no entry in the table ends in E_FAIL instead.
        const uint32_t id = table->isListed(profRecordData(record), record->dataLength) ? record->appId : 0;
        const __CilDbApp *app = FindDbApp(table, id);
        if (app != nullptr)
            found = DbValues(app);
    }
    if (found == nullptr)
        return E_FAIL;
    for (uint32_t i = 0; i < kProfSettingCount; i++)
        values[i] = found[i];
    return S_OK;
}

HRESULT profFindSetting(const __CilProfileTable *table, __CilSettingQuery *query)
{
    if (table == nullptr || query == nullptr)
        return E_INVALIDARG;
    const uint32_t *values = nullptr;
    // Ids with the top bit set, such as 0x80000000, are searched among the user applications, all
    // others among the database ones.
    if (static_cast<int32_t>(query->appId) < 0) {
        for (uint32_t i = 0; i < table->userAppCount && values == nullptr; i++)
            if (table->userApps[i]->id == query->appId)
                values = table->userApps[i]->values;
    } else {
        const __CilDbApp *app = FindDbApp(table, query->appId);
        if (app != nullptr)
            values = DbValues(app);
    }
    if (values == nullptr)
        return E_INVALIDARG;
    // An unknown setting still returns S_OK, so callers must compare the value with this marker.
    query->value = kProfSettingNotFound;
    // Only the built-in settings are answered; ids the user file added stay
    // in the table for its writer.
    for (uint32_t i = 0; i < table->builtinCount && i < table->settingCount; i++) {
        if (table->settingIds[i] == query->settingId) {
            query->value = values[i];
            break;
        }
    }
    return S_OK;
}

HRESULT profGetAdapterSettings(const __CilAppProfile *record, uint32_t values[8],
                               const __CilProfileTable *table)
{
    const HRESULT hr = profFindApp(table, record, values);
    if (FAILED(hr))
        return hr;
    for (uint32_t i = 0; i < kProfSettingCount; i++) {
        // A zero counts as unset and is replaced by the global record's value (application id 0).
        // The success of profFindApp has already shown that settingIds[i] exists.
        if (values[i] != 0)
            continue;
        __CilSettingQuery query{0, table->settingIds[i], 0};
        if (SUCCEEDED(profFindSetting(table, &query)))
            values[i] = query.value;
    }
    return S_OK;
}
