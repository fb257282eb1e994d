#pragma once
// The user-mode drivers' side of the profile files: the services over the
// common layer's OS layer, the key option, and loading a database into a
// profile record.
#include <cstdint>
#include "ntdef.h"
#include "profile/profile_db.h"
#include "profile/profile_table.h"

struct __CilDevice;

// The wide names of the files and of the key option.
extern const WCHAR kProfAppDatabaseName[];    // "QxApp.cfg"
extern const WCHAR kProfDeviceDatabaseName[]; // "QxDApp.cfg"
extern const WCHAR kProfUserFileName[];       // "QxUserApp.cfg"
// The database key: a string option of 64 hexadecimal digits (a 256-bit key)
// under the display device's driver key. Without it there is no database.
extern const WCHAR kProfKeyOptionName[]; // "QxGSZ_AppProfileKey"

// Allocation ("DQx6" blocks of the private heap), module version and file
// search through the OS layer.
const CilProfileServices *profOsServices();

// Reads the key option and expands it. S_OK, or E_FAIL when it is missing or
// not 64 hexadecimal digits.
HRESULT profReadKey(__CilDevice *device, CilProfileKeySchedule *schedule);

// Reads a database whole (from the system directory, or the executable's
// directory when fromModuleDirectory is set), deciphers, checks and parses
// it. S_OK with a private-heap block the caller frees with osFreeMem, or
// E_FAIL with null: no key, no file, or a file that fails any check.
HRESULT profLoadDatabase(__CilDevice *device, const WCHAR *fileName, uint32_t fromModuleDirectory,
                         __CilProfileDb **db);

// Builds the running application's profile record from a parsed database;
// with a null database the record matches nothing (id 0, no data). S_OK
// with a private-heap block, or E_FAIL (no module path, out of memory).
HRESULT profCreateRecord(const __CilProfileDb *db, __CilAppProfile **record);

// Reads and checks the user file; S_OK with its image (osFreeMem), or E_FAIL
// when it is missing or unsound (then it counts as absent).
HRESULT profLoadUserFile(uint8_t **image, uint32_t *length);

// Merges the database and the user file and looks up the running
// application's eight adapter settings (0 = not set). S_OK, or the look-up's
// E_FAIL with the values left 0.
HRESULT profReadAdapterSettings(const __CilProfileDb *db, const __CilAppProfile *record, uint32_t values[8]);
