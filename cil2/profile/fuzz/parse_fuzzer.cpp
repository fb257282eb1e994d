// Fuzzes the database files from the start: the input is deciphered and
// checked as a file on disk is, with the project's key (the enciphered seeds
// are made with it by qxprofdb). An input that fails the checks is taken as a
// deciphered image as it stands, since the checksum is not what keeps a
// hostile file out, so the parser and the matching see mutated images too.
// Then the user-file check and merge run on the same bytes.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "profile/profile_db.h"
#include "profile/profile_table.h"

namespace
{

// The project's key, 64 hexadecimal digits, from tools/profdb/project_key.txt.
const CilProfileKeySchedule &Key()
{
    static CilProfileKeySchedule schedule = [] {
        const char *hex = QX_PROFILE_FUZZ_KEY;
        auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        uint8_t key[32];
        for (int i = 0; i < 32; i++)
            key[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
        CilProfileKeySchedule expanded;
        profExpandDecryptKey(key, &expanded);
        return expanded;
    }();
    return schedule;
}

void *Allocate(void *, uint32_t size)
{
    return std::calloc(1, size ? size : 1);
}
void Release(void *, void *block)
{
    std::free(block);
}
const char16_t kExecutable[] = u"C:\\Games\\bin\\game.exe";
HRESULT ModuleVersion(void *, void *record, uint32_t *size)
{
    const uint32_t head = *size;
    *size = head + sizeof(kExecutable) + 2;
    if (record == nullptr)
        return S_OK;
    std::memset(record, 0, *size);
    WCHAR *dir = reinterpret_cast<WCHAR *>(static_cast<uint8_t *>(record) + head);
    std::memcpy(dir, kExecutable, 13 * 2);
    WCHAR *file = dir + 14;
    std::memcpy(file, kExecutable + 13, sizeof(kExecutable) - 26);
    __CilAppProfile *r = static_cast<__CilAppProfile *>(record);
    r->fileName = file;
    r->directory = dir;
    return S_OK;
}
HRESULT FindFile(void *, const WCHAR *path, uint32_t *found)
{
    *found = path[0] == u'C' ? 1 : 0;
    return S_OK;
}
const CilProfileServices kServices = {nullptr, Allocate, Release, ModuleVersion, FindFile};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    std::vector<uint8_t> image(data, data + size);
    if (FAILED(profDecryptAndCheck(image.data(), length, &Key())))
        image.assign(data, data + size);
    const uint32_t measured = profParse(nullptr, image.data(), length, &kServices);
    __CilProfileDb *db = nullptr;
    if (measured != 0 && measured <= (1u << 20)) {
        db = static_cast<__CilProfileDb *>(std::calloc(1, measured));
        if (profParse(db, image.data(), length, &kServices) == measured) {
            const uint32_t recordSize = profAppEntrySize(db, &kServices);
            if (recordSize != 0) {
                __CilAppProfile *record = static_cast<__CilAppProfile *>(std::calloc(1, recordSize));
                profApply(db, record, recordSize, &kServices);
                std::free(record);
            }
        } else {
            std::free(db);
            db = nullptr;
        }
    }
    // The same bytes as a user file, merged with whatever database parsed.
    std::vector<uint8_t> user(data, data + size);
    const bool sound = SUCCEEDED(profCheckUserFile(length, user.data(), kProfUserFileKind));
    (void)sound;
    __CilMergeRequest request = {&kProfAdapterSettings, db, user.data(), length, 16, &kServices};
    const uint32_t tableSize = profMerge(nullptr, &request);
    if (tableSize != 0 && tableSize <= (1u << 20)) {
        __CilProfileTable *table = static_cast<__CilProfileTable *>(std::calloc(1, tableSize));
        if (profMerge(table, &request) == tableSize) {
            std::vector<uint8_t> recordBlock(28 + 64 + 64, 0);
            uint32_t recordSize = 28 + (db ? db->dataLength : 0);
            if (recordSize <= 28 + 64) {
                __CilAppProfile *record = reinterpret_cast<__CilAppProfile *>(recordBlock.data());
                ModuleVersion(nullptr, record, &recordSize);
                record->dataLength = db ? db->dataLength : 0;
                uint32_t values[8];
                profGetAdapterSettings(record, values, table);
                __CilSettingQuery query = {0x80000000, 2, 0};
                profFindSetting(table, &query);
            }
        }
        std::free(table);
    }
    std::free(db);
    return 0;
}
