#pragma once
// A test-owned page-table view installed as the back end's published one:
// a first-level array over the whole 32-bit space (1,024 elements for
// 4-byte page-state words, 2,048 for 8-byte ones) and second-level tables
// made for the pages a test maps. The test marks pages written, drops a
// second-level table or zeroes an entry, and decides what the back end's
// refresh does.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "hw/driver.h"

class PageTableFixture
{
  public:
    explicit PageTableFixture(uint32_t entryBytes) : saved_(glDriver.mirror), large_(entryBytes == 8)
    {
        first_.assign(large_ ? 2048 : 1024, 0);
        GlPageTableMirror &m = glDriver.mirror;
        m.entrySize = entryBytes;
        m.regionMask = large_ ? 0xFFE00000 : 0xFFC00000;
        m.regionShift = large_ ? 21 : 22;
        m.pageIndexMask = large_ ? 0x1FF000 : 0x3FF000;
        m.bytes = uint32_t(first_.size() * sizeof(uint32_t));
        m.published = reinterpret_cast<const uint8_t *>(first_.data());
    }
    ~PageTableFixture() { glDriver.mirror = saved_; }

    uint32_t Directory(const void *p) const
    {
        return uint32_t((reinterpret_cast<uintptr_t>(p) & glDriver.mirror.regionMask) >> glDriver.mirror.regionShift);
    }
    // The page-state word of p's page, made present and user.
    uint32_t *Map(const void *p)
    {
        const uint32_t d = Directory(p);
        std::vector<uint32_t> &table = tables_[d];
        if (table.empty())
            table.assign(large_ ? 512 * 2 : 1024, 0);
        first_[d] = uint32_t(reinterpret_cast<uintptr_t>(table.data()));
        uint32_t *e = Entry(p);
        *e = 0x25; // present, user, accessed
        return e;
    }
    uint32_t *Entry(const void *p)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        std::vector<uint32_t> &table = tables_[Directory(p)];
        return table.data() + ((a & glDriver.mirror.pageIndexMask) >> 12) * (large_ ? 2 : 1);
    }
    void MarkWritten(const void *p) { *Entry(p) |= 0x40; }
    void DropTable(const void *p) { first_[Directory(p)] = 0; }
    void Restore(const void *p) { first_[Directory(p)] = uint32_t(reinterpret_cast<uintptr_t>(tables_[Directory(p)].data())); }
    // Only the directory elements below p's are published.
    void PublishBelow(const void *p) { glDriver.mirror.bytes = Directory(p) * uint32_t(sizeof(uint32_t)); }

    // The back end's refresh: counted, then what the test asks.
    static inline uint32_t refreshes = 0;
    static inline std::function<void()> onRefresh;
    static uint32_t Refresh(void *)
    {
        refreshes++;
        if (onRefresh)
            onRefresh();
        return 1;
    }

  private:
    GlPageTableMirror saved_;
    bool large_;
    std::vector<uint32_t> first_;
    std::map<uint32_t, std::vector<uint32_t>> tables_;
};
