/*
 * Runs the profile code against an in-memory host and keeps its results in blocks the tests own. A
 * description text becomes a database image, the image a parsed block, and that block with an
 * optional user file one merged table. Parse and merge are called twice, first with a null output
 * for the size and then to fill; applying a profile gets its size from a separate call. One host
 * serves all these steps, so its executable path has to be set before the first of them.
 */
#pragma once
// Test services for the freestanding profile code: heap blocks counted, a
// running executable and a set of existing files chosen by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include "profdb.h"
#include "profile/profile_db.h"
#include "profile/profile_table.h"

namespace profile_test
{

// Only a to z change, by 32 ('a' 97 becomes 'A' 65). AddFile and FindFile both use it, so lookups
// ignore the case of these letters only.
inline std::u16string Upper(std::u16string s)
{
    for (auto &c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return s;
}

struct FakeHost {
    std::u16string executable = u"C:\\Games\\BIN\\Game.exe";
    uint32_t productVersion = 0x00020005;
    std::set<std::u16string> files; // upper case
    int liveBlocks = 0;
    int failAllocationsAfter = -1; // -1: never

    // The context is this very object. A copied host would still count blocks and look up files in
    // the one it was copied from, so hosts are passed by reference.
    CilProfileServices services{this, Allocate, Release, ModuleVersion, FindFile};

    void AddFile(const std::u16string &path) { files.insert(Upper(path)); }

    static void *Allocate(void *context, uint32_t size)
    {
        FakeHost *host = static_cast<FakeHost *>(context);
        // The counter stops at 0 and stays there: with 2, two allocations succeed and the third
        // and all later ones return null, uncounted in liveBlocks.
        if (host->failAllocationsAfter == 0)
            return nullptr;
        if (host->failAllocationsAfter > 0)
            host->failAllocationsAfter--;
        host->liveBlocks++;
        // A request for 0 bytes still gets a real block, so null keeps meaning failure.
        return std::calloc(1, size ? size : 1);
    }
    static void Release(void *context, void *block)
    {
        if (block) {
            static_cast<FakeHost *>(context)->liveBlocks--;
            std::free(block);
        }
    }
    // The module-information protocol: directory, then file name, behind
    // the caller's head.
    static HRESULT ModuleVersion(void *context, void *record, uint32_t *size)
    {
        FakeHost *host = static_cast<FakeHost *>(context);
        const size_t cut = host->executable.rfind(u'\\');
        if (cut == std::u16string::npos)
            return E_FAIL;
        // On both calls *size comes in as the head's bytes and goes out as the total. The 4 extra
        // bytes are two terminators. For the default path of 21 characters the total is head + 46:
        // the directory's 13 characters, backslash included, start at head and the file name at
        // head + 28.
        const uint32_t head = *size;
        *size = head + 2 * static_cast<uint32_t>(host->executable.size()) + 4;
        if (record == nullptr)
            return S_OK;
        std::memset(record, 0, *size);
        uint32_t *words = static_cast<uint32_t *>(record);
        WCHAR *dir = reinterpret_cast<WCHAR *>(static_cast<uint8_t *>(record) + head);
        const std::u16string d = host->executable.substr(0, cut + 1), f = host->executable.substr(cut + 1);
        std::memcpy(dir, d.data(), 2 * d.size());
        WCHAR *file = dir + d.size() + 1;
        std::memcpy(file, f.data(), 2 * f.size());
        words[3] = host->productVersion;
        std::memcpy(&words[4], &file, sizeof(file));
        std::memcpy(&words[5], &dir, sizeof(dir));
        return S_OK;
    }
    static HRESULT FindFile(void *context, const WCHAR *path, uint32_t *found)
    {
        *found = static_cast<FakeHost *>(context)->files.count(Upper(path)) ? 1 : 0;
        return S_OK;
    }
};

inline profdb::Database Describe(const std::string &text)
{
    profdb::Database db;
    std::string error;
    // A description that does not parse is a mistake in the test itself, so the run ends here.
    if (!profdb::ParseDescription(text, &db, &error))
        std::abort();
    return db;
}

// A parsed database in a block of exactly the measured size.
struct Parsed {
    std::vector<uint8_t> image;
    std::vector<uint64_t> block; // 8-byte aligned storage
    uint32_t size = 0;
    uint32_t filled = 0;
    const __CilProfileDb *db() const { return reinterpret_cast<const __CilProfileDb *>(block.data()); }
};

inline Parsed Parse(std::vector<uint8_t> image, FakeHost &host)
{
    Parsed p;
    p.image = std::move(image);
    p.size = profParse(nullptr, p.image.data(), static_cast<uint32_t>(p.image.size()), &host.services);
    if (p.size != 0) {
        // Storage is rounded up to whole 8-byte words, so 20 bytes take three. A size of 0 leaves
        // the block empty and filled at 0.
        p.block.assign((p.size + 7) / 8, 0);
        p.filled = profParse(reinterpret_cast<__CilProfileDb *>(p.block.data()), p.image.data(),
                             static_cast<uint32_t>(p.image.size()), &host.services);
    }
    return p;
}

// The profile record of the host's executable.
struct Record {
    std::vector<uint64_t> block;
    HRESULT hr = E_FAIL;
    const __CilAppProfile *get() const { return reinterpret_cast<const __CilAppProfile *>(block.data()); }
};

inline Record Apply(const __CilProfileDb *db, FakeHost &host)
{
    Record r;
    const uint32_t size = profAppEntrySize(db, &host.services);
    // Without a size nothing is applied: hr keeps E_FAIL and the block stays empty.
    if (size == 0)
        return r;
    r.block.assign((size + 7) / 8, 0);
    r.hr = profApply(db, reinterpret_cast<__CilAppProfile *>(r.block.data()), size, &host.services);
    return r;
}

// The merged table of a described database and a user file (or none), in a
// block of exactly the measured size.
struct Merged {
    FakeHost host;
    Parsed parsed;
    std::vector<uint64_t> tableBlock;
    uint32_t tableSize = 0;

    Merged(const std::string &database, const std::vector<uint8_t> *userFile,
           const std::u16string &exe = u"C:\\G\\racer.exe", uint32_t spareSize = 0)
    {
        host.executable = exe;
        parsed = Parse(profdb::BuildImage(Describe(database)), host);
        __CilMergeRequest request = {&kProfAdapterSettings,
                                     parsed.db(),
                                     userFile ? userFile->data() : nullptr,
                                     userFile ? static_cast<uint32_t>(userFile->size()) : 0,
                                     spareSize,
                                     &host.services};
        tableSize = profMerge(nullptr, &request);
        tableBlock.assign((tableSize + 7) / 8, 0);
        EXPECT_EQ(profMerge(table(), &request), tableSize);
    }
    __CilProfileTable *table() { return reinterpret_cast<__CilProfileTable *>(tableBlock.data()); }
    // Counts database entries from 0, while the table's dbApps has the global record first: entry
    // 1 is dbApps[2].
    uint32_t Crc(uint32_t entry) const { return parsed.db()->entries[entry].conditionsCrc; }
    HRESULT Settings(uint32_t values[8])
    {
        Record r = Apply(parsed.db(), host);
        return profGetAdapterSettings(r.get(), values, table());
    }
};

} // namespace profile_test
