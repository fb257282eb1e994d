#pragma once
// The plain user file "QxUserApp.cfg", the merged profile table built from a
// parsed database and the user file, and the look-ups of the running
// application's adapter settings. Freestanding, like the database code: the
// caller reads the files and supplies the services.
#include <cstdint>
#include "ntdef.h"
#include "profile/profile_db.h"

enum : uint32_t {
    kProfUserFileKind = 0x00010100,
    kProfUserFileHeaderSize = 36,
    kProfUserCheckSeed = 0xDEADBEEF,
    kProfSettingCount = 8,   // the built-in adapter settings
    kProfOverrideGlobal = 0, // override record for every application
    kProfOverrideDatabase = 0xFFFFFFFF,
    kProfSettingNotFound = 0xFFFFFFFF,
};

// A user file with more setting ids than this is refused: real files carry a
// handful, and the merge's cost grows with the square of the count.
constexpr uint32_t kProfMaxUserSettingIds = 1024;

// Describes the built-in adapter settings: their ids and defaults, the kind
// of user file that belongs to them, which database entries are listed and
// how an entry's data block gives its values.
struct __CilSettingDescriptor {
    uint32_t count; // kProfSettingCount
    const uint32_t *ids;
    const uint32_t *defaults;
    uint32_t userFileKind;
    uint32_t (*isListed)(const uint8_t *data, uint32_t dataLength);
    // Decodes the data block into count values (leaving the positions its
    // fields say to leave).
    void (*decode)(const uint8_t *data, uint32_t dataLength, uint32_t *values);
};

// The descriptor of the eight adapter settings: ids 0, 1, 2, 3, 7, 10, 11, 13.
extern const __CilSettingDescriptor kProfAdapterSettings;

struct __CilUserApp {
    uint32_t id; // 0x80000000 and up
    const WCHAR *name;
    const WCHAR *executablePath;
    uint32_t *values; // settingCount values
};

struct __CilDbApp {
    uint32_t id; // 0 for the global record
    uint32_t conditionsCrc;
    const WCHAR *displayName;
    uint32_t *overrideValues; // null when the user file gives none
    uint32_t *defaultValues;
};

struct __CilProfileTable {
    uint32_t modified;
    uint32_t kind;
    uint32_t settingCount; // the merged id list
    uint32_t builtinCount;
    uint32_t *settingIds;
    uint32_t userAppCount;
    __CilUserApp **userApps;
    uint32_t dbAppCount; // the global record first
    __CilDbApp **dbApps;
    uint8_t *spare;
    uint32_t spareSize;
    uint32_t spareUsed;
    uint32_t (*isListed)(const uint8_t *data, uint32_t dataLength);
    void (*decode)(const uint8_t *data, uint32_t dataLength, uint32_t *values);
};

#if defined(__i386__)
static_assert(sizeof(__CilUserApp) == 16, "user application record");
static_assert(sizeof(__CilDbApp) == 20, "database application record");
static_assert(sizeof(__CilProfileTable) == 56, "merged profile table");
#endif

struct __CilMergeRequest {
    const __CilSettingDescriptor *descriptor;
    const __CilProfileDb *db; // may be null: no database
    const uint8_t *userFile;  // checked image, or null
    uint32_t userFileLength;
    uint32_t spareSize; // 0 for none
    const CilProfileServices *services;
};

struct __CilSettingQuery {
    uint32_t appId; // 0x80000000 and up: a user application
    uint32_t settingId;
    uint32_t value;
};

// S_OK when the user file is sound (length, kind, check word and every count,
// offset and string inside it, the strings together no longer than the file),
// else E_FAIL. Leaves 0xDEADBEEF in the check word.
HRESULT profCheckUserFile(uint32_t length, uint8_t *image, uint32_t expectedKind);

// Byte count of the merged table, 0 on failure; fills the block when given
// (measure with null first). A user file that is not sound counts as absent.
uint32_t profMerge(__CilProfileTable *out, const __CilMergeRequest *request);

// Byte count of the user file image of the table (the merged setting ids,
// every user application, and the override of every database record whose
// override differs from its defaults), 0 when it would be too large; fills
// the block when given (measure with null first), check word included.
uint32_t profWriteUserFile(uint8_t *out, const __CilProfileTable *table);

// Byte count of a compact copy of the table followed by a zeroed spare area
// of spareSize bytes, 0 when too large; fills the block when given (measure
// with null first). The copy keeps the header words, the modified flag
// included; override arrays are copied only where present.
uint32_t profRelayout(__CilProfileTable *out, const __CilProfileTable *table, uint32_t spareSize);

HRESULT profFindApp(const __CilProfileTable *table, const __CilAppProfile *record, uint32_t values[8]);
HRESULT profFindSetting(const __CilProfileTable *table, __CilSettingQuery *query);
HRESULT profGetAdapterSettings(const __CilAppProfile *record, uint32_t values[8],
                               const __CilProfileTable *table);
