// Re-layout of a merged table: everything it reaches, packed into one new
// block with a fresh spare area behind it, when the old spare area is used
// up by additions.
#include "profile/arena.h"
#include "profile/profile_table.h"
#include "profile/user_file.h"

using profile_detail::Arena;

namespace
{

// A null array stays null and takes no room, which keeps a database record without an override
// distinct from one whose override is all zeros. During measuring the arena hands out null but
// still counts the bytes.
uint32_t *CopyValues(Arena &arena, const uint32_t *values, uint32_t count)
{
    if (values == nullptr)
        return nullptr;
    uint32_t *copy = arena.Take<uint32_t>(count);
    if (copy)
        for (uint32_t i = 0; i < count; i++)
            copy[i] = values[i];
    return copy;
}

const WCHAR *CopyString(Arena &arena, const WCHAR *s)
{
    if (s == nullptr)
        return nullptr;
    const uint32_t n = profile_detail::WideLength(s);
    // The 64-bit sum cannot wrap, and the extra character is the terminator, which the loop copies
    // through i <= n. "Plain" takes 6 characters, 12 bytes.
    WCHAR *copy = arena.Take<WCHAR>(n + 1ull);
    if (copy)
        for (uint32_t i = 0; i <= n; i++)
            copy[i] = s[i];
    return copy;
}

// One pass: measures with an empty arena, fills with a block. The order is
// the merge's, so a fresh table and its copy have one size.
uint64_t Copy(const __CilProfileTable *from, Arena &arena, uint32_t spareSize)
{
    const uint32_t m = from->settingCount;
    // The table has to be the first thing taken, because the caller treats the start of the block
    // as the table itself.
    __CilProfileTable *to = arena.Take<__CilProfileTable>(1);
    uint32_t *ids = CopyValues(arena, from->settingIds, m);
    __CilUserApp **users = arena.Take<__CilUserApp *>(from->userAppCount);
    __CilDbApp **dbs = arena.Take<__CilDbApp *>(from->dbAppCount);
    for (uint32_t d = 0; d < from->dbAppCount; d++) {
        const __CilDbApp *app = from->dbApps[d];
        __CilDbApp *copy = arena.Take<__CilDbApp>(1);
        const WCHAR *name = CopyString(arena, app->displayName);
        uint32_t *defaults = CopyValues(arena, app->defaultValues, m);
        uint32_t *override = CopyValues(arena, app->overrideValues, m);
        // The record and the pointer array come from the same arena, so this one test also keeps
        // dbs from being written while measuring.
        if (copy) {
            *copy = {app->id, app->conditionsCrc, name, override, defaults};
            dbs[d] = copy;
        }
    }
    for (uint32_t a = 0; a < from->userAppCount; a++) {
        const __CilUserApp *app = from->userApps[a];
        __CilUserApp *copy = arena.Take<__CilUserApp>(1);
        const WCHAR *name = CopyString(arena, app->name);
        const WCHAR *path = CopyString(arena, app->executablePath);
        uint32_t *values = CopyValues(arena, app->values, m);
        if (copy) {
            *copy = {app->id, name, path, values};
            users[a] = copy;
        }
    }
    uint8_t *spare = spareSize ? arena.Take<uint8_t>(spareSize) : nullptr;
    // The whole header is copied first and the pointers are replaced afterwards; in the other
    // order the copy would point back into the old block. The remaining header words, such as
    // modified and kind, carry over, while spareUsed starts again at 0.
    if (to) {
        for (uint32_t i = 0; i < spareSize; i++)
            spare[i] = 0;
        *to = *from;
        to->settingIds = ids;
        to->userApps = users;
        to->dbApps = dbs;
        to->spare = spare;
        to->spareSize = spareSize;
        to->spareUsed = 0;
    }
    return arena.Used();
}

} // namespace

uint32_t profRelayout(__CilProfileTable *out, const __CilProfileTable *table, uint32_t spareSize)
{
    if (table == nullptr)
        return 0;
    // Measuring is repeated even when a block is given, so an oversized table is refused before
    // the first write. The total is kept in 64 bits until it is known to be within the limit. The
    // caller must pass the same table and spareSize as when it measured, or the block may not fit.
    Arena measure(nullptr);
    const uint64_t size = Copy(table, measure, spareSize);
    if (size > kProfMaxParsedBytes)
        return 0;
    if (out == nullptr)
        return static_cast<uint32_t>(size);
    Arena fill(reinterpret_cast<uint8_t *>(out));
    return static_cast<uint32_t>(Copy(table, fill, spareSize));
}
