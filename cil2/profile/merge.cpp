// The merge of the parsed database and the user file into one table. One
// routine both measures and fills, so the two can never disagree on the size.
#include "profile/profile_table.h"
#include "profile/arena.h"
#include "profile/user_file.h"

using profile_detail::Arena;
using profile_detail::UserFileView;

namespace
{

// Bounds the decoded array on the stack in Build; profMerge refuses a descriptor with more
// settings before Build runs.
constexpr uint32_t kMaxDescriptorSettings = 64;

// State shared by both passes of Build. The arena is replaced between the passes, while
// mergedCount and the user-file view must stay the same, since the block sizes depend on them.
struct Merger {
    const __CilSettingDescriptor *desc;
    const __CilProfileDb *db;
    bool hasUserFile;
    UserFileView user;
    Arena arena;
    uint32_t mergedCount = 0;
    uint32_t *ids = nullptr;       // merged id list (filling only)
    uint32_t *positions = nullptr; // user-file id index -> merged position (filling only)

    // Takes an array of mergedCount values: the built-in settings come from base, and those only
    // the user file knows start at 0. While measuring, the room is counted but null is returned.
    // base must hold desc->count words.
    uint32_t *Values(const uint32_t *base)
    {
        uint32_t *v = arena.Take<uint32_t>(mergedCount);
        if (v)
            for (uint32_t i = 0; i < mergedCount; i++)
                v[i] = i < desc->count && base ? base[i] : 0;
        return v;
    }
    // Puts the user file's S values at offset in place by setting id.
    void PutUserValues(uint32_t *values, uint32_t offset)
    {
        if (values)
            for (uint32_t j = 0; j < user.settingCount; j++)
                values[positions[j]] = user.Word(offset + 4 * j);
    }
    // Copies the string into the table's block, so the table does not point into the user file.
    // Offset 0 means no string and gives null.
    WCHAR *CopyUserString(uint32_t offset)
    {
        if (offset == 0)
            return nullptr;
        const uint32_t n = profile_detail::UserStringLength(user, offset);
        WCHAR *s = arena.Take<WCHAR>(n + 1);
        // Characters are put together from two bytes, low byte first, so the offset need not be
        // aligned. The loop includes the terminator.
        if (s)
            for (uint32_t i = 0; i <= n; i++)
                s[i] = static_cast<WCHAR>(user.bytes[offset + 2 * i] | (user.bytes[offset + 2 * i + 1] << 8));
        return s;
    }
    // The first override record of the given kind class (global or not) with
    // the CRC, or -1.
    int64_t FindOverride(bool global, uint32_t crc) const
    {
        if (!hasUserFile)
            return -1;
        for (uint32_t o = 0; o < user.overrideCount; o++) {
            const uint32_t kind = user.OverrideWord(o, 0);
            if (global ? kind == kProfOverrideGlobal
                       : (kind != kProfOverrideGlobal && user.OverrideWord(o, 1) == crc))
                return o;
        }
        return -1;
    }
};

// Entry name, then " (" second string ")" when there is one.
WCHAR *DisplayName(Arena &arena, const __CilProfileEntry &entry)
{
    if (entry.name == nullptr && entry.secondString == nullptr)
        return nullptr;
    const uint32_t nameLength = profile_detail::WideLength(entry.name);
    const uint32_t secondLength = profile_detail::WideLength(entry.secondString);
    // The 3 stands for the space and the two brackets: "Game" and "Demo" need 4 + 4 + 3 = 11
    // characters for "Game (Demo)", and the terminator is added when the room is taken.
    const uint32_t total = nameLength + (entry.secondString ? secondLength + 3 : 0);
    WCHAR *s = arena.Take<WCHAR>(total + 1);
    if (s == nullptr)
        return nullptr;
    uint32_t at = 0;
    for (uint32_t i = 0; i < nameLength; i++)
        s[at++] = entry.name[i];
    if (entry.secondString) {
        s[at++] = u' ';
        s[at++] = u'(';
        for (uint32_t i = 0; i < secondLength; i++)
            s[at++] = entry.secondString[i];
        s[at++] = u')';
    }
    s[at] = 0;
    return s;
}

// One pass of the merge; out is null while measuring.
uint32_t Build(const __CilMergeRequest *request, Merger &m)
{
    Arena &arena = m.arena;
    const __CilSettingDescriptor *desc = m.desc;
    __CilProfileTable *table = arena.Take<__CilProfileTable>(1);

    // The merged id list: the built-in ids, then the user file's new ones.
    uint32_t *ids = arena.Take<uint32_t>(m.mergedCount);
    m.ids = ids;
    // Runs only while filling, when positions is allocated if the user file has settings. With
    // built-in ids {5, 7} and user ids {7, 9, 9}, the list becomes {5, 7, 9} and positions {1, 2,
    // 2}.
    if (ids) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < desc->count; i++)
            ids[count++] = desc->ids[i];
        for (uint32_t j = 0; j < (m.hasUserFile ? m.user.settingCount : 0); j++) {
            const uint32_t id = m.user.SettingId(j);
            uint32_t at = 0;
            while (at < count && ids[at] != id)
                at++;
            if (at == count)
                ids[count++] = id;
            m.positions[j] = at;
        }
    }

    // Listed database entries.
    uint32_t listed = 0;
    const uint32_t entryCount = m.db ? m.db->entryCount : 0;
    // Counted beforehand because the pointer list needs its size before the records are taken. The
    // fill loop below repeats the same test, so slot ends at 1 + listed.
    for (uint32_t e = 0; e < entryCount; e++)
        if (desc->isListed(m.db->entries[e].data, m.db->dataLength))
            listed++;
    const uint32_t userApps = m.hasUserFile ? m.user.appCount : 0;
    __CilUserApp **userList = arena.Take<__CilUserApp *>(userApps);
    // One more than the listed entries, for the global record in slot 0. The 64-bit sum cannot
    // wrap.
    __CilDbApp **dbList = arena.Take<__CilDbApp *>(1ull + listed);

    // The global record.
    __CilDbApp *global = arena.Take<__CilDbApp>(1);
    if (global) {
        *global = {};
        dbList[0] = global;
    }
    uint32_t *globalDefaults = m.Values(desc->defaults);
    uint32_t *globalOverride = nullptr;
    const int64_t globalOv = m.FindOverride(true, 0);
    // The override is a second array, so the defaults stay readable beside it. It starts from the
    // same defaults, and the user file's values are laid over them.
    if (globalOv >= 0) {
        globalOverride = m.Values(desc->defaults);
        m.PutUserValues(globalOverride, m.user.OverrideWord(static_cast<uint32_t>(globalOv), 2));
    }
    if (global) {
        global->defaultValues = globalDefaults;
        global->overrideValues = globalOverride;
    }

    uint32_t decoded[kMaxDescriptorSettings];
    uint32_t slot = 1;
    for (uint32_t e = 0; e < entryCount; e++) {
        const __CilProfileEntry &entry = m.db->entries[e];
        if (!desc->isListed(entry.data, m.db->dataLength))
            continue;
        __CilDbApp *app = arena.Take<__CilDbApp>(1);
        WCHAR *name = DisplayName(arena, entry);
        // Cleared for each entry, so that one without data, or settings the decoder leaves alone,
        // do not carry over values from the entry before.
        for (uint32_t i = 0; i < desc->count; i++)
            decoded[i] = 0;
        if (entry.data)
            desc->decode(entry.data, m.db->dataLength, decoded);
        uint32_t *defaults = m.Values(decoded);
        uint32_t *override = nullptr;
        // Overrides are tied to an entry by the CRC of its conditions, not by its id.
        const int64_t ov = m.FindOverride(false, entry.conditionsCrc);
        if (ov >= 0) {
            override = m.Values(decoded);
            m.PutUserValues(override, m.user.OverrideWord(static_cast<uint32_t>(ov), 2));
        }
        if (app) {
            *app = {entry.id, entry.conditionsCrc, name, override, defaults};
            dbList[slot] = app;
        }
        slot++;
    }

    for (uint32_t a = 0; a < userApps; a++) {
        __CilUserApp *app = arena.Take<__CilUserApp>(1);
        WCHAR *name = m.CopyUserString(m.user.AppWord(a, 1));
        WCHAR *path = m.CopyUserString(m.user.AppWord(a, 2));
        // User applications have a single array: the descriptor's defaults with the user file's
        // values on top. There is no separate override to drop.
        uint32_t *values = m.Values(desc->defaults);
        m.PutUserValues(values, m.user.AppWord(a, 3));
        if (app) {
            *app = {m.user.AppWord(a, 0), name, path, values};
            userList[a] = app;
        }
    }

    uint8_t *spare = request->spareSize ? arena.Take<uint8_t>(request->spareSize) : nullptr;
    if (spare)
        for (uint32_t i = 0; i < request->spareSize; i++)
            spare[i] = 0;

    if (table) {
        table->modified = 0;
        table->kind = m.hasUserFile ? m.user.Word(4) : desc->userFileKind;
        table->settingCount = m.mergedCount;
        table->builtinCount = desc->count;
        table->settingIds = ids;
        table->userAppCount = userApps;
        table->userApps = userList;
        table->dbAppCount = 1 + listed;
        table->dbApps = dbList;
        table->spare = spare;
        table->spareSize = request->spareSize;
        table->spareUsed = 0;
        table->isListed = desc->isListed;
        table->decode = desc->decode;
    }
    // A table over the limit gives 0, which profMerge returns as failure before anything is
    // written to the output.
    return arena.Used() > kProfMaxParsedBytes ? 0 : static_cast<uint32_t>(arena.Used());
}

} // namespace

// Call it first with a null out for the size, then with a block of that size and the same request.
// The filled table holds its own copies of names, paths and values, so it does not point into the
// database or the user file.
uint32_t profMerge(__CilProfileTable *out, const __CilMergeRequest *request)
{
    if (request == nullptr || request->descriptor == nullptr ||
        request->descriptor->count > kMaxDescriptorSettings)
        return 0;
    Merger m{request->descriptor, request->db, false, {}, Arena(nullptr)};
    // A user file that is not sound counts as absent.
    m.hasUserFile = request->userFile != nullptr &&
                    profile_detail::ViewUserFile(request->userFile, request->userFileLength, &m.user);

    // Merged id count: the built-in ids plus the user file's distinct new ones.
    m.mergedCount = m.desc->count;
    if (m.hasUserFile) {
        for (uint32_t j = 0; j < m.user.settingCount; j++) {
            const uint32_t id = m.user.SettingId(j);
            bool known = false;
            for (uint32_t i = 0; i < m.desc->count && !known; i++)
                known = m.desc->ids[i] == id;
            // Looks back over the user file's earlier ids so that a repeated new id is counted
            // once. The count must equal the length of the list Build makes, because that list is
            // sized by it.
            for (uint32_t k = 0; k < j && !known; k++)
                known = m.user.SettingId(k) == id;
            if (!known)
                m.mergedCount++;
        }
    }

    // Measuring runs on every call, also when out is given, so a merge that is too large ends
    // before services are used.
    const uint32_t size = Build(request, m);
    if (out == nullptr || size == 0)
        return size;

    const CilProfileServices *services = request->services;
    // Only a user file with settings needs the position list, so services may be null otherwise
    // and while measuring. The list is scratch memory and is released after the filling pass.
    if (m.hasUserFile && m.user.settingCount != 0) {
        if (services == nullptr || services->allocate == nullptr)
            return 0;
        m.positions = static_cast<uint32_t *>(
            services->allocate(services->context, m.user.settingCount * sizeof(uint32_t)));
        if (m.positions == nullptr)
            return 0;
    }
    // A fresh arena starts again at the beginning of out, so the second pass lays out the blocks
    // the first one counted.
    m.arena = Arena(reinterpret_cast<uint8_t *>(out));
    const uint32_t filled = Build(request, m);
    if (m.positions)
        services->release(services->context, m.positions);
    return filled;
}
