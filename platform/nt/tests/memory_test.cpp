#include <cstring>
#include <sys/mman.h>

#include "nt_fixture.h"
#include "sim/bus.h"
#include "sim/host_memory.h"

namespace
{

using MemoryTest = NtTest;

PHYSICAL_ADDRESS Physical(uint64_t value)
{
    PHYSICAL_ADDRESS p;
    p.QuadPart = static_cast<LONGLONG>(value);
    return p;
}

TEST_F(MemoryTest, ContiguousMemoryHonoursItsLimitsAndIsOnTheBus)
{
    const uint64_t base = simnt::kSystemRamBase;
    struct Case {
        SIZE_T size;
        uint64_t low, high, boundary;
        bool succeeds;
    } cases[] = {
        {584, 0, ~0ull, 0, true},
        {64, base + 0x100000, base + 0x1FFFFF, 0, true},
        {0x3000, 0, ~0ull, 0x10000, true},
        {0x3000, 0, ~0ull, 0x2000, false}, // cannot fit inside the boundary
        {0x1000, 0, base - 1, 0, false},   // below system RAM
        {0, 0, ~0ull, 0, false},
    };
    std::vector<std::pair<void *, SIZE_T>> blocks;
    for (const Case &c : cases) {
        void *p = MmAllocateContiguousMemorySpecifyCache(c.size, Physical(c.low), Physical(c.high),
                                                         Physical(c.boundary), MmCached);
        ASSERT_EQ(p != nullptr, c.succeeds) << c.size << " " << c.low;
        if (!p)
            continue;
        uint64_t physical = static_cast<uint64_t>(MmGetPhysicalAddress(p).QuadPart);
        EXPECT_GE(physical, std::max(c.low, base));
        EXPECT_LE(physical + c.size - 1, c.high);
        if (c.boundary) {
            EXPECT_EQ(physical / c.boundary, (physical + c.size - 1) / c.boundary);
        }
        // The simulated adapter reaches the same bytes by physical address.
        EXPECT_EQ(sim::bus::HostFromPhysical(physical, static_cast<uint32_t>(c.size)), p);
        EXPECT_EQ(static_cast<uint8_t *>(p)[0], simnt::kFreshMemoryPattern);
        blocks.push_back({p, c.size});
    }
    EXPECT_EQ(MmAllocateContiguousMemorySpecifyCache(64, Physical(0), Physical(~0ull), Physical(0),
                                                     MmMaximumCacheType),
              nullptr);
    EXPECT_EQ(simnt::LiveContiguousCount(), 3u);
    EXPECT_NE(simnt::LeakReport().find("contiguous block"), std::string::npos);
    for (auto &[p, size] : blocks)
        MmFreeContiguousMemorySpecifyCache(p, size, MmCached);
    EXPECT_DEATH(MmFreeContiguousMemorySpecifyCache(blocks[0].first, 584, MmCached), "not a live contiguous");
}

TEST_F(MemoryTest, IoSpaceMapsOnlyWhatIsBacked)
{
    static uint8_t window[0x2000];
    sim::bus::PhysicalRange range;
    range.physical = 0xD0000000ull;
    range.size = sizeof window;
    range.host = window;
    ASSERT_GE(sim::bus::AddPhysicalRange(range), 0);
    PVOID mapped = MmMapIoSpace(Physical(0xD0001000ull), 0x1000, MmNonCached);
    EXPECT_EQ(mapped, window + 0x1000);
    EXPECT_EQ(MmMapIoSpace(Physical(0xD0001000ull), 0x1001, MmNonCached), nullptr); // runs past the window
    EXPECT_EQ(MmMapIoSpace(Physical(0xC0000), 0x10000, MmNonCached), nullptr);      // nobody backs it
    WRITE_REGISTER_ULONG(static_cast<volatile ULONG *>(mapped), 0x12345678);
    EXPECT_EQ(READ_REGISTER_UCHAR(static_cast<volatile UCHAR *>(mapped) + 1), 0x56);
    EXPECT_EQ(simnt::LiveIoMappingCount(), 1u);
    MmUnmapIoSpace(mapped, 0x1000);
    EXPECT_DEATH(MmUnmapIoSpace(mapped, 0x1000), "matches no mapping");
}

TEST_F(MemoryTest, MdlOfAContiguousBufferMapsIntoTheProcess)
{
    const SIZE_T size = 0x2800;
    auto *buffer = static_cast<uint8_t *>(
        MmAllocateContiguousMemorySpecifyCache(size, Physical(0), Physical(~0ull), Physical(0), MmCached));
    ASSERT_NE(buffer, nullptr);
    PMDL mdl = IoAllocateMdl(buffer + 0x100, 0x2000, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), buffer + 0x100);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 0x2000u);
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    ASSERT_EQ(SimTakeException(), STATUS_SUCCESS);
    uint64_t physical = static_cast<uint64_t>(MmGetPhysicalAddress(buffer).QuadPart);
    for (ULONG i = 0; i < 3; i++) // 0x100 + 0x2000 spans three pages
        EXPECT_EQ(MmGetMdlPfnArray(mdl)[i], (physical >> PAGE_SHIFT) + i);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    ASSERT_EQ(SimTakeException(), STATUS_SUCCESS);
    // A view of the process's own over the same pages: what either side
    // writes, the other reads.
    ASSERT_NE(user, nullptr);
    EXPECT_NE(user, buffer + 0x100);
    auto *view = static_cast<volatile uint8_t *>(user);
    view[0x1FFF] = 0xA5;
    EXPECT_EQ(buffer[0x20FF], 0xA5);
    buffer[0x100] = 0x5A;
    EXPECT_EQ(view[0], 0x5A);
    EXPECT_DEATH(IoFreeMdl(mdl), "still locked");
    MmUnmapLockedPages(user, mdl);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    MmFreeContiguousMemorySpecifyCache(buffer, size, MmCached);
    EXPECT_EQ(simnt::LiveMdlCount(), 0u);
}

TEST_F(MemoryTest, PagesForMdlAreZeroedFramesOfSystemRam)
{
    size_t freeBefore = simnt::FreeSystemPages();
    PMDL mdl = MmAllocatePagesForMdl(Physical(0), Physical(~0ull), Physical(0), 0x3000);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 0x3000u);
    EXPECT_EQ(simnt::FreeSystemPages(), freeBefore - 3);
    auto *view = static_cast<uint8_t *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0x2FFF], 0);
    EXPECT_EQ(sim::bus::HostFromPhysical(static_cast<uint64_t>(MmGetMdlPfnArray(mdl)[2]) << PAGE_SHIFT, 1),
              view + 0x2000);
    MmUnmapLockedPages(view, mdl);
    MmFreePagesFromMdl(mdl);
    ExFreePool(mdl);
    EXPECT_EQ(simnt::FreeSystemPages(), freeBefore);
    // A window with no system RAM gives nothing.
    EXPECT_EQ(MmAllocatePagesForMdl(Physical(0), Physical(0xFFFFF), Physical(0), 0x1000), nullptr);
}

// Process memory locked in an MDL gets frames of its own that the bus maps
// onto the very pages, as a device would reach them; unlocking takes them
// away.
TEST_F(MemoryTest, LockedProcessPagesGetFramesThatReachThem)
{
    auto *pages = static_cast<uint8_t *>(
        sim::MapHostMemory(3 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, nullptr);
    PMDL mdl = IoAllocateMdl(pages + 0x80, 0x2000, FALSE, FALSE, nullptr); // spans three pages
    ASSERT_NE(mdl, nullptr);
    MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
    ASSERT_EQ(SimTakeException(), STATUS_SUCCESS);
    std::vector<uint64_t> frames;
    for (ULONG i = 0; i < 3; i++) {
        const uint64_t physical = static_cast<uint64_t>(MmGetMdlPfnArray(mdl)[i]) << PAGE_SHIFT;
        ASSERT_NE(physical, 0u);
        uint8_t *host = sim::bus::HostFromPhysical(physical + 0x10, 1);
        ASSERT_EQ(host, pages + i * PAGE_SIZE + 0x10) << i;
        *host = uint8_t(0xA0 + i);
        frames.push_back(physical);
    }
    EXPECT_EQ(pages[0x10], 0xA0);
    EXPECT_EQ(pages[2 * PAGE_SIZE + 0x10], 0xA2);
    pages[PAGE_SIZE + 0x20] = 0x5C;
    EXPECT_EQ(*sim::bus::HostFromPhysical(frames[1] + 0x20, 1), 0x5C);
    EXPECT_EQ(static_cast<uint64_t>(MmGetPhysicalAddress(pages + PAGE_SIZE).QuadPart), frames[1]);
    MmUnlockPages(mdl);
    for (uint64_t physical : frames)
        EXPECT_EQ(sim::bus::HostFromPhysical(physical, 1), nullptr);
    IoFreeMdl(mdl);
    munmap(pages, 3 * PAGE_SIZE);
}

// Pages the process has not mapped, or not for the access asked, are not
// locked: the probe raises an access violation and the MDL stays unlocked.
TEST_F(MemoryTest, AProbeOfPagesTheProcessCannotReachRaises)
{
    auto *pages = static_cast<uint8_t *>(
        sim::MapHostMemory(4 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(mprotect(pages + PAGE_SIZE, PAGE_SIZE, PROT_READ), 0);
    ASSERT_EQ(munmap(pages + 3 * PAGE_SIZE, PAGE_SIZE), 0);
    struct Case {
        const char *name;
        ULONG offset, length;
        LOCK_OPERATION operation;
        NTSTATUS raised;
    } cases[] = {
        {"writable page", 0, 0x800, IoWriteAccess, STATUS_SUCCESS},
        {"read-only page read", PAGE_SIZE, PAGE_SIZE, IoReadAccess, STATUS_SUCCESS},
        {"read-only page written", PAGE_SIZE + 0x10, 0x10, IoWriteAccess, STATUS_ACCESS_VIOLATION},
        {"runs into a read-only page", 0x800, 0x1000, IoModifyAccess, STATUS_ACCESS_VIOLATION},
        {"runs past the mapping", 2 * PAGE_SIZE, 2 * PAGE_SIZE, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"unmapped page", 3 * PAGE_SIZE + 0x100, 0x10, IoReadAccess, STATUS_ACCESS_VIOLATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PMDL mdl = IoAllocateMdl(pages + c.offset, c.length, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        MmProbeAndLockPages(mdl, UserMode, c.operation);
        EXPECT_EQ(SimTakeException(), c.raised);
        EXPECT_EQ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0, c.raised == STATUS_SUCCESS);
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    munmap(pages, 3 * PAGE_SIZE);
}

} // namespace
