#pragma once
// Builds application-profile files: enciphered databases ("QxApp.cfg",
// "QxDApp.cfg") from a readable description, and plain user files
// ("QxUserApp.cfg"). The qxprofdb program, the tests and the demonstration
// use it to make their own files with the project's key.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace profdb
{

struct Condition {
    uint32_t id = 0; // 0 module match, 1 file match
    std::u16string text;
};

struct App {
    uint32_t id = 0;
    bool hasName = false, hasSecond = false, hasData = false;
    std::u16string name, second;
    std::vector<uint32_t> data; // words; padded with zeros to the data length
    std::vector<std::vector<Condition>> groups;
};

struct Database {
    uint32_t databaseWord = 0;
    uint32_t dataLength = 8; // bytes
    std::vector<App> apps;
};

using Key = std::array<uint8_t, 32>;

// Parses the description language (see qxprofdb.cpp); false with a message on
// error.
bool ParseDescription(const std::string &text, Database *db, std::string *error);

// The deciphered image: header, entries, then data blocks and strings, the
// check word set so that the CRC-32 of the meaningful bytes is 0, padded to a
// multiple of 16 bytes.
std::vector<uint8_t> BuildImage(const Database &db);
// Sets the size word of a deciphered image to 'size' meaningful bytes,
// recomputes its check word and pads it to a multiple of 16 (for making
// malformed variants that still pass the checksum).
void SealImage(std::vector<uint8_t> *image, uint32_t size);
// AES-256, each 16-byte block on its own.
void Encipher(const Key &key, std::vector<uint8_t> *image);
inline std::vector<uint8_t> BuildDatabaseFile(const Database &db, const Key &key)
{
    std::vector<uint8_t> image = BuildImage(db);
    Encipher(key, &image);
    return image;
}

// 64 hexadecimal digits (surrounding white space ignored).
bool ParseKey(const std::string &hex, Key *key);
// The key as the 64 hexadecimal digits of the key option.
std::string KeyText(const Key &key);
// The first line of the project's key file that is not a comment.
bool ReadKeyFile(const std::string &path, Key *key, std::string *error);

// User file contents.
struct UserApp {
    uint32_t id = 0x80000000;
    std::u16string name, executablePath;
    std::vector<uint32_t> values; // one per setting id
};
struct UserOverride {
    uint32_t kind = 0; // 0 global, 0xFFFFFFFF a database application
    uint32_t conditionsCrc = 0;
    std::vector<uint32_t> values;
};
struct UserFile {
    uint32_t kind = 0x00010100;
    std::vector<uint32_t> settingIds;
    std::vector<UserApp> apps;
    std::vector<UserOverride> overrides;
};
// The file with its length and check word in place.
std::vector<uint8_t> BuildUserFile(const UserFile &file);
// Recomputes the check word after an edit.
void SealUserFile(std::vector<uint8_t> *file);

std::u16string Widen(const std::string &utf8);

} // namespace profdb
