#pragma once
// Application-profile databases ("QxApp.cfg", "QxDApp.cfg"): decipherment and
// checks, the two-pass parser, the profile record and the matching of the
// running executable.
//
// This code is freestanding: it never reads files, touches the registry or
// allocates on its own. Callers hand it the file image, the key schedule and a
// service table (allocation, module information, file search), so the kernel
// driver can use it with its own services.
#include <cstdint>
#include "ntdef.h"
#include "profile/cipher.h"

// Services the profile code needs from its host. Blocks from allocate are
// zero-filled; allocate returns null when out of memory.
struct CilProfileServices {
    void *context;
    void *(*allocate)(void *context, uint32_t size);
    void (*release)(void *context, void *block);
    // The module-information protocol: *size holds the caller's head size on
    // entry and is raised by the room of the executable's directory and file
    // name; a null record only measures. With a record it zero-fills the
    // block, stores the product version word and both string pointers in
    // record words 3 to 5 and the strings behind the head. S_OK or E_FAIL.
    HRESULT (*getModuleVersion)(void *context, void *record, uint32_t *size);
    // Sets *found to 1 when the file at the wide path exists, else 0. S_OK, or
    // E_FAIL when out of memory.
    HRESULT (*findFileOnPath)(void *context, const WCHAR *path, uint32_t *found);
};

// Deciphered image header.
enum : uint32_t {
    kProfDbMagic = 0x43477851, // "QxGC"
    kProfDbVersion = 0x00010000,
    kProfDbHeaderSize = 28,
};

// Condition ids.
enum : uint32_t {
    kProfConditionModule = 0, // the executable's path ends with the string
    kProfConditionFile = 1,   // a file exists relative to the executable's directory
};

// The parsed database, one block: this header, the entries, their groups and
// conditions, then the copied data blocks and strings.
struct __CilProfileCondition {
    uint32_t id;
    const uint8_t *data; // null when the condition carries no data bytes
    const WCHAR *string; // the condition's first string; further ones follow it
};

struct __CilProfileGroup {
    uint32_t conditionCount;
    __CilProfileCondition *conditions;
};

struct __CilProfileEntry {
    uint32_t id;
    uint32_t conditionsCrc;
    const WCHAR *name;         // null when none
    const WCHAR *secondString; // null when none
    const uint8_t *data;       // null when none; else dataLength bytes
    uint32_t groupCount;
    __CilProfileGroup *groups;
};

struct __CilProfileDb {
    uint32_t databaseWord;
    uint32_t dataLength;
    uint32_t entryCount;
    __CilProfileEntry *entries;
};

// The profile record of one adapter or device, one block: this head, the
// matched entry's data block (dataLength bytes), then the executable's
// directory and file name.
struct __CilAppProfile {
    uint32_t recordSize;
    uint32_t databaseWord;
    uint32_t dataLength;
    uint32_t productVersion;
    const WCHAR *fileName;
    const WCHAR *directory; // ends with a backslash
    uint32_t appId;         // 0 when nothing matched
};

#if defined(__i386__)
static_assert(sizeof(__CilProfileCondition) == 12, "condition record");
static_assert(sizeof(__CilProfileGroup) == 8, "group record");
static_assert(sizeof(__CilProfileEntry) == 28, "entry record");
static_assert(sizeof(__CilProfileDb) == 16, "parsed database header");
static_assert(sizeof(__CilAppProfile) == 28, "profile record head");
#endif

// A parsed database never exceeds this: the parser rejects larger ones rather
// than let a small hostile file demand a huge block.
constexpr uint32_t kProfMaxParsedBytes = 32u << 20;

// Deciphers the image in place (16-byte blocks, no chaining) and checks its
// length, magic, version and CRC. S_OK or E_FAIL; a null key schedule (no key
// configured) is E_FAIL, as for a missing file.
HRESULT profDecryptAndCheck(void *image, uint32_t length, const CilProfileKeySchedule *key);

// Parses a deciphered, checked image. With a null output it measures: the
// byte count of the parsed database, or 0 when the image is malformed. With an
// output block of that size it fills it and returns the same count, or 0 when
// the image is malformed, two entries share a conditions CRC or memory runs
// out; a block filled that way must be discarded.
uint32_t profParse(__CilProfileDb *out, const void *image, uint32_t imageLength,
                   const CilProfileServices *services);

// Byte size of the profile record (dataLength + 28 + the module strings), 0
// when the module path cannot be had.
uint32_t profAppEntrySize(const __CilProfileDb *db, const CilProfileServices *services);

// Fills the profile record (a block of recordBlockSize bytes, as
// profAppEntrySize measured) and matches the running executable against the
// database. The result of the module-information call; E_FAIL when the block
// is too small for the record.
HRESULT profApply(const __CilProfileDb *db, __CilAppProfile *record, uint32_t recordBlockSize,
                  const CilProfileServices *services);

// Condition handlers (ids 0 and 1): non-zero when the condition holds.
uint32_t profMatchModule(const __CilAppProfile *record, const uint8_t *data, const WCHAR *string,
                         const CilProfileServices *services);
uint32_t profMatchFile(const __CilAppProfile *record, const uint8_t *data, const WCHAR *string,
                       const CilProfileServices *services);

// The record's copy of the matched entry's data block.
inline uint8_t *profRecordData(__CilAppProfile *record)
{
    return reinterpret_cast<uint8_t *>(record) + sizeof(__CilAppProfile);
}
inline const uint8_t *profRecordData(const __CilAppProfile *record)
{
    return reinterpret_cast<const uint8_t *>(record) + sizeof(__CilAppProfile);
}

// Word index of a data block (little-endian, any alignment); 0 past its end.
uint32_t profDataWord(const uint8_t *data, uint32_t dataLength, uint32_t index);
// Word index of the record's data block.
uint32_t profRecordWord(const __CilAppProfile *record, uint32_t index);
