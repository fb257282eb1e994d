#pragma once
// The in-memory registry of the simulated machine. The kernel stand-in
// (Zw*/Rtl* registry routines) and the user-mode stand-in (Reg* routines)
// both work on this one hive, as the two sides of Windows share one registry.
//
// Keys are addressed by their full kernel path, compared without regard to
// case, with backslashes between components:
//   "\Registry\Machine\SYSTEM\CurrentControlSet\Control\..."  (HKLM)
//   "\Registry\User\Current\Software\..."                      (HKCU)
// Value names are case-insensitive too; the empty name is the default value.
// Value data are raw bytes as Windows stores them (REG_SZ in UTF-16LE with
// its terminating zero).
#include <cstdint>
#include <string>
#include <vector>
#include "sim/export.h"

namespace sim::reg {

enum : uint32_t {
    kNone = 0,
    kSz = 1,
    kExpandSz = 2,
    kBinary = 3,
    kDword = 4,
    kMultiSz = 7,
};

struct Value {
    std::string name;
    uint32_t type = kNone;
    std::vector<uint8_t> data;
};

SIM_API extern const char *const kMachine; // "\Registry\Machine"
SIM_API extern const char *const kUser;    // "\Registry\User\Current"

// Keys. CreateKey makes every missing component; DeleteKey removes the key
// with everything below it.
SIM_API bool KeyExists(const std::string &path);
SIM_API bool CreateKey(const std::string &path);
SIM_API bool DeleteKey(const std::string &path);
SIM_API bool DeleteKeyIfLeaf(const std::string &path); // fails if it has sub-keys
// Name of the index-th sub-key (creation order), false past the end.
SIM_API bool EnumSubkey(const std::string &path, uint32_t index, std::string *name);
SIM_API uint32_t SubkeyCount(const std::string &path);

// Values. SetValue fails when the key does not exist.
SIM_API bool SetValue(const std::string &path, const std::string &name, uint32_t type, const void *data,
                      uint32_t length);
SIM_API bool GetValue(const std::string &path, const std::string &name, Value *out);
SIM_API bool DeleteValue(const std::string &path, const std::string &name);
SIM_API bool EnumValue(const std::string &path, uint32_t index, Value *out);
SIM_API uint32_t ValueCount(const std::string &path);

// Conveniences for tests: the key is created when missing.
SIM_API void SeedDword(const std::string &path, const std::string &name, uint32_t value);
SIM_API void SeedBinary(const std::string &path, const std::string &name, const void *data, uint32_t length);
SIM_API void SeedString(const std::string &path, const std::string &name, const std::string &ascii);
SIM_API void SeedMultiString(const std::string &path, const std::string &name,
                             const std::vector<std::string> &ascii);
// Reads a REG_DWORD, or a REG_BINARY of exactly 4 bytes.
SIM_API bool ReadDword(const std::string &path, const std::string &name, uint32_t *value);
// Reads a REG_SZ / REG_EXPAND_SZ as ASCII (UTF-16 units above 0x7F become '?').
SIM_API bool ReadString(const std::string &path, const std::string &name, std::string *ascii);

// Joins a key path and a relative sub-path ("a\b" + "c\d").
SIM_API std::string Join(const std::string &path, const std::string &sub);

// Empties the hive but for what every machine has: "SystemRoot" ("C:\WINDOWS")
// under "\Registry\Machine\SOFTWARE\Microsoft\Windows NT\CurrentVersion".
SIM_API void Reset();

} // namespace sim::reg
