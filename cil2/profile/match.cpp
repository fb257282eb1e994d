// The profile record and the matching of the running executable against the
// database's conditions.
#include "profile/profile_db.h"

namespace
{

uint32_t Length(const WCHAR *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

// Case folding as file names compare: ASCII and Latin-1 letters.
WCHAR Fold(WCHAR c)
{
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<WCHAR>(c - 0x20);
    return c;
}

// Both strings must hold at least count characters, since terminators are not looked at. A count
// of 0 compares equal.
bool SameIgnoringCase(const WCHAR *a, const WCHAR *b, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

bool IsSeparator(WCHAR c)
{
    return c == u'\\' || c == u'/';
}

using ConditionHandler = uint32_t (*)(const __CilAppProfile *, const uint8_t *, const WCHAR *,
                                      const CilProfileServices *);

// An id without a handler gives null, which GroupHolds treats as a failed condition, so a group
// with an unknown condition cannot match.
ConditionHandler HandlerFor(uint32_t id)
{
    switch (id) {
    case kProfConditionModule:
        return profMatchModule;
    case kProfConditionFile:
        return profMatchFile;
    default:
        return nullptr;
    }
}

// All conditions must hold, and the first failure ends the test. A group without conditions holds
// for every executable.
bool GroupHolds(const __CilAppProfile *record, const __CilProfileGroup &group,
                const CilProfileServices *services)
{
    for (uint32_t c = 0; c < group.conditionCount; c++) {
        const __CilProfileCondition &cond = group.conditions[c];
        const ConditionHandler handler = HandlerFor(cond.id);
        if (handler == nullptr || handler(record, cond.data, cond.string, services) == 0)
            return false;
    }
    return true;
}

} // namespace

// The head size goes in through size and comes back raised by the room for the module strings, so
// the result covers the whole record block.
uint32_t profAppEntrySize(const __CilProfileDb *db, const CilProfileServices *services)
{
    if (db == nullptr || services == nullptr || services->getModuleVersion == nullptr)
        return 0;
    uint32_t size = db->dataLength + sizeof(__CilAppProfile);
    if (FAILED(services->getModuleVersion(services->context, nullptr, &size)))
        return 0;
    return size;
}

// Measures again before writing, so a block too small for the current module strings is refused
// untouched. An S_OK result does not mean that an entry matched: appId stays 0 when none did.
HRESULT profApply(const __CilProfileDb *db, __CilAppProfile *record, uint32_t recordBlockSize,
                  const CilProfileServices *services)
{
    if (db == nullptr || record == nullptr || services == nullptr || services->getModuleVersion == nullptr)
        return E_FAIL;
    const uint32_t head = db->dataLength + sizeof(__CilAppProfile);
    uint32_t size = head;
    HRESULT hr = services->getModuleVersion(services->context, nullptr, &size);
    if (FAILED(hr) || size > recordBlockSize)
        return E_FAIL;
    // The measuring call raised size, so it must be set back to the head size, or the strings
    // would be placed too far into the block.
    size = head;
    hr = services->getModuleVersion(services->context, record, &size);
    if (FAILED(hr))
        return hr;
    // These fields are stored after the call because it zero-fills the record, which also leaves
    // appId at 0 and the data block cleared.
    record->recordSize = size;
    record->databaseWord = db->databaseWord;
    record->dataLength = db->dataLength;
    if (record->fileName == nullptr || record->directory == nullptr)
        return hr;

    // Entries are tried in database order and the groups of one entry are alternatives. The first
    // group that holds decides, and later entries are not looked at.
    for (uint32_t e = 0; e < db->entryCount; e++) {
        const __CilProfileEntry &entry = db->entries[e];
        for (uint32_t g = 0; g < entry.groupCount; g++) {
            if (!GroupHolds(record, entry.groups[g], services))
                continue;
            record->appId = entry.id;
            // Without entry data the record's block keeps its zeros, though appId is set.
            if (entry.data != nullptr) {
                uint8_t *data = profRecordData(record);
                for (uint32_t i = 0; i < db->dataLength; i++)
                    data[i] = entry.data[i];
            }
            return hr;
        }
    }
    return hr;
}

uint32_t profMatchModule(const __CilAppProfile *record, const uint8_t *, const WCHAR *string,
                         const CilProfileServices *)
{
    if (record == nullptr || string == nullptr || record->fileName == nullptr)
        return 0;
    const WCHAR *file = record->fileName;
    const uint32_t f = Length(file);
    const uint32_t s = Length(string);
    // A string shorter than the file name cannot contain it. This also keeps s - f - 1 below from
    // wrapping once equal lengths are dealt with.
    if (f > s)
        return 0;
    if (f == s)
        return SameIgnoringCase(string, file, f);
    // The string names a path tail: the character before its file name must
    // be a separator, and the rest must end the executable's directory.
    if (!IsSeparator(string[s - f - 1]) || record->directory == nullptr)
        return 0;
    const WCHAR *dir = record->directory;
    const uint32_t d = Length(dir);
    // A string longer than directory and file name together cannot be a tail of the path, and d -
    // fromDir would wrap.
    if (f + d < s)
        return 0;
    // The part of the string that must come from the directory. For "bin\x.exe" and file "x.exe"
    // it is 9 - 5 = 4. With the directory "C:\Games\bin\" (d = 13), dir[8] is a backslash, so the
    // tail starts at a component and "bin\" is compared from dir + 9.
    const uint32_t fromDir = s - f;
    // The tail must also start at a component of the directory: "bin\x.exe"
    // is no match for "...\xbin\x.exe".
    if (fromDir < d && !IsSeparator(dir[d - fromDir - 1]) && !IsSeparator(string[0]))
        return 0;
    return SameIgnoringCase(string, dir + (d - fromDir), fromDir) &&
           SameIgnoringCase(string + fromDir, file, f);
}

uint32_t profMatchFile(const __CilAppProfile *record, const uint8_t *, const WCHAR *string,
                       const CilProfileServices *services)
{
    if (record == nullptr || string == nullptr || record->directory == nullptr || services == nullptr ||
        services->findFileOnPath == nullptr || services->allocate == nullptr)
        return 0;
    // Leading "..\" or "../" groups climb out of the executable's directory.
    uint32_t ups = 0;
    const WCHAR *rest = string;
    // The tests run left to right and stop at the first mismatch, so the terminator is not passed.
    while (rest[0] == u'.' && rest[1] == u'.' && IsSeparator(rest[2])) {
        ups++;
        rest += 3;
    }
    const WCHAR *dir = record->directory;
    uint32_t baseLength = Length(dir);
    uint32_t passed = 0;
    // Walks back to the separator numbered ups + 1 from the end and keeps it. For "..\a.ini" in
    // "C:\Games\bin\" ups is 1, the second separator is at index 8, baseLength becomes 9 and the
    // path is "C:\Games\a.ini". With no climb the first separator is the closing one, so the whole
    // directory stays.
    while (baseLength > 0) {
        if (IsSeparator(dir[baseLength - 1]) && ++passed == ups + 1)
            break;
        baseLength--;
    }
    // The string climbs above the topmost directory, so there is no path to look for.
    if (passed < ups + 1)
        return 0;

    const uint32_t restLength = Length(rest);
    WCHAR *path = static_cast<WCHAR *>(
        services->allocate(services->context, (baseLength + restLength + 1) * sizeof(WCHAR)));
    if (path == nullptr)
        return 0;
    for (uint32_t i = 0; i < baseLength; i++)
        path[i] = dir[i];
    // Runs to restLength inclusive to copy the terminator as well.
    for (uint32_t i = 0; i <= restLength; i++)
        path[baseLength + i] = rest[i];
    uint32_t found = 0;
    // A failed search counts as a missing file, so the condition does not hold. The path block is
    // released either way.
    if (FAILED(services->findFileOnPath(services->context, path, &found)))
        found = 0;
    services->release(services->context, path);
    return found != 0;
}
