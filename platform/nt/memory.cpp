// System RAM with page frames on sim::bus, contiguous memory, mappings of
// device memory and MDLs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <sys/mman.h>

#include "nt_internal.h"
#include "sim/bus.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

// Simulates physical memory: RAM is one host block registered on the bus, and a per-page bitmap
// records which frames are taken. Contiguous blocks and page MDLs claim frames from that bitmap,
// while MDLs over other memory are probed, given frame numbers and locked. An MDL normally goes
// from allocation through locking or building to mapping, and back through unmapping and unlocking
// before it is freed; the calls stop the simulation when a step is undone out of order. One shared
// state tracks what is live, which feeds both the leak report and the reset.
constexpr uint32_t kPages = kSystemRamSize / PAGE_SIZE;
constexpr ULONG kPagesMdlTag = PoolTagFromBytes('M', 'm', 'P', 'g');
// Frames of locked pages that are neither RAM nor device memory (process
// memory, pool): a physical window per locked MDL, free while unlocked.
constexpr uint64_t kLockedFramesBase = 0x18000000ull;
// Counted in frames; bounds the total of all windows handed to locked MDLs at one time.
constexpr uint32_t kLockedFramesPages = 0x18000000u / PAGE_SIZE;

// firstPage and pages say which bits to clear on release, while size keeps the byte count as
// requested, for the leak report.
struct Contiguous {
    uint32_t firstPage;
    uint32_t pages;
    size_t size;
};

// Where a user mapping of an MDL's pages is: a view of its own (read-only or
// writable), or the kernel's host view for pages that are not system RAM.
struct UserView {
    // The address as given to the caller, including the MDL's byte offset, so it need not be page
    // aligned.
    void *address = nullptr;
    uint32_t viewPages = 0; // 0: the host view is shared, nothing to unmap
};

// The physical window the bus maps onto a locked MDL's pages.
struct LockedFrames {
    // The bus's id for the range, needed to remove it again; -1 means no range.
    int range = -1;
    uint32_t firstPage = 0, pages = 0;
};

struct MemoryState {
    uint8_t *ram = nullptr;
    std::vector<bool> used = std::vector<bool>(kPages, false);
    std::map<void *, Contiguous> contiguous;
    // A multiset because the same device range may be mapped several times with the same size;
    // each unmap takes away one entry.
    std::multiset<std::pair<void *, size_t>> ioMappings;
    std::set<PMDL> mdls;     // from IoAllocateMdl
    std::set<PMDL> pageMdls; // from MmAllocatePagesForMdl, pages not yet freed
    // At most one user mapping for each MDL. An entry here blocks unlocking the MDL and freeing it
    // or its pages.
    std::map<PMDL, UserView> userMapped;
    std::vector<bool> lockedFramesUsed = std::vector<bool>(kLockedFramesPages, false);
    std::map<PMDL, LockedFrames> lockedFrames;
    unsigned failUserMapping = 0;
};

MemoryState &MemoryGlobals()
{
    static MemoryState *state = new MemoryState;
    return *state;
}

// RAM is registered on the bus at reset; a bus reset made by someone else
// would drop it, so every user checks.
uint8_t *Ram()
{
    MemoryState &s = MemoryGlobals();
    // The backing is created once and survives resets, so host addresses inside RAM stay the same
    // across them.
    if (!s.ram) {
        s.ram = detail::MapRamBacking(kSystemRamSize);
        if (!s.ram)
            detail::Bugcheck("cannot back %u bytes of system RAM", kSystemRamSize);
    }
    // Asks the bus rather than keeping a flag: a flag would still say registered after the bus
    // itself was reset.
    if (sim::bus::HostFromPhysical(kSystemRamBase, 1) != s.ram) {
        sim::bus::PhysicalRange range;
        range.physical = kSystemRamBase;
        range.size = kSystemRamSize;
        range.host = s.ram;
        if (sim::bus::AddPhysicalRange(range) < 0)
            detail::Bugcheck("system RAM at 0x%llx overlaps another physical range",
                             static_cast<unsigned long long>(kSystemRamBase));
    }
    return s.ram;
}

uint64_t PagePhysical(uint32_t page)
{
    return kSystemRamBase + static_cast<uint64_t>(page) * PAGE_SIZE;
}

// Page range [first, last] of RAM inside [low, high]; false when none.
bool PageWindow(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, uint32_t *first, uint32_t *last)
{
    // The addresses are signed. A negative low limit becomes 0 and a negative high limit, such as
    // all bits set, means no upper limit.
    uint64_t lo = low.QuadPart < 0 ? 0 : static_cast<uint64_t>(low.QuadPart);
    uint64_t hi = high.QuadPart < 0 ? UINT64_MAX : static_cast<uint64_t>(high.QuadPart);
    uint64_t ramEnd = kSystemRamBase + kSystemRamSize - 1;
    lo = std::max(lo, kSystemRamBase);
    hi = std::min(hi, ramEnd);
    // The low end rounds up because a partly covered page cannot be used: 0x1001 becomes 0x2000.
    // The high end loses its partial page in the division for last.
    lo = (lo + PAGE_SIZE - 1) & ~uint64_t(PAGE_SIZE - 1);
    // The order of the tests matters: hi - lo is unsigned and would wrap to a huge value when hi
    // is below lo.
    if (hi < lo || hi - lo + 1 < PAGE_SIZE)
        return false;
    *first = static_cast<uint32_t>((lo - kSystemRamBase) / PAGE_SIZE);
    *last = static_cast<uint32_t>((hi + 1 - kSystemRamBase) / PAGE_SIZE) - 1;
    return true;
}

// First run of 'pages' free pages in the window, not crossing 'boundary'.
bool FindRun(uint32_t first, uint32_t last, uint32_t pages, uint64_t boundary, uint32_t *start)
{
    MemoryState &s = MemoryGlobals();
    // The second condition stops the search when p + pages - 1 wraps round 32 bits. Needs pages to
    // be at least 1.
    for (uint32_t p = first; p + pages - 1 <= last && p + pages - 1 >= p;) {
        if (boundary) {
            uint64_t a = PagePhysical(p), b = PagePhysical(p + pages) - 1;
            // Both ends must lie in the same boundary block. With a boundary of 0x10000, four
            // pages from 0xE000 end at 0x11FFF, in blocks 0 and 1, so the search moves on to the
            // page at 0x10000.
            if (a / boundary != b / boundary) {
                p = static_cast<uint32_t>(((a / boundary + 1) * boundary - kSystemRamBase) / PAGE_SIZE);
                continue;
            }
        }
        uint32_t k = 0;
        while (k < pages && !s.used[p + k])
            k++;
        if (k == pages) {
            *start = p;
            return true;
        }
        // Page p + k is taken, so any start up to it would include it. With four pages wanted from
        // page 10 and page 12 taken, k is 2 and the search resumes at 13.
        p += k + 1;
    }
    return false;
}

void MarkPages(uint32_t first, uint32_t pages, bool used)
{
    for (uint32_t p = first; p < first + pages; p++)
        MemoryGlobals().used[p] = used;
}

PPFN_NUMBER Frames(PMDL mdl)
{
    return MmGetMdlPfnArray(mdl);
}

ULONG PageCount(PMDL mdl)
{
    return ADDRESS_AND_SIZE_TO_SPAN_PAGES(mdl->ByteOffset, mdl->ByteCount);
}

// Writes 0 for a page the bus does not know. GiveLockedFrames relies on that 0 to tell which MDLs
// need a window.
void FillFramesFromVirtual(PMDL mdl)
{
    auto *va = static_cast<PUCHAR>(mdl->StartVa);
    for (ULONG i = 0; i < PageCount(mdl); i++) {
        uint64_t physical = 0;
        Frames(mdl)[i] = sim::bus::PhysicalFromHost(va + i * PAGE_SIZE, &physical)
                             ? static_cast<PFN_NUMBER>(physical >> PAGE_SHIFT)
                             : 0;
    }
}

// The walk of the process's mapping list: exact, but it reads and parses the
// whole list, so it only decides what the prefault below cannot.
bool PagesListedAccessible(uintptr_t start, uint64_t bytes, bool write)
{
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return true; // nothing to check against
    const uint64_t end = uint64_t(start) + bytes;
    // Everything below this address has been found accessible. For 0x5000 to 0x8000, a mapping
    // 0x5000-0x7000 moves it to 0x7000, and one 0x7000-0x9000 moves it past the end, so the range
    // passes; a second mapping starting at 0x7800 would leave a gap and fail it.
    uint64_t at = start;
    char line[4096];
    bool lineStart = true;
    // The lines come in address order; a gap or a missing right ends the walk.
    while (at < end && std::fgets(line, sizeof line, maps)) {
        const bool parse = lineStart;
        // A line longer than the buffer arrives in pieces. Only a piece that begins a line may be
        // parsed, or the tail of a long path could be taken for an address range.
        lineStart = std::strchr(line, '\n') != nullptr;
        unsigned long long low = 0, high = 0;
        char rights[5] = {};
        // Mappings that end at or below the current address are skipped, since they lie before the
        // range.
        if (!parse || std::sscanf(line, "%llx-%llx %4s", &low, &high, rights) != 3 || high <= at)
            continue;
        if (low > at || rights[0] != 'r' || (write && rights[1] != 'w'))
            break;
        at = high;
    }
    std::fclose(maps);
    return at >= end;
}

// Faults the range in for the access the kernel's own page-table walk checks:
// it succeeds only where every page lies in a mapping that allows the access
// (reading needs the read right, writing the write right), touching no byte.
// Locking the pages faults them in anyway.
bool PagesPrefaulted(uintptr_t start, uint64_t bytes, bool write)
{
#if defined(MADV_POPULATE_READ) && defined(MADV_POPULATE_WRITE)
    // madvise wants a page-aligned start, so the range grows downwards to the page boundary and
    // the length grows by the same amount.
    const uintptr_t first = start & ~uintptr_t(PAGE_SIZE - 1);
    const uint64_t span = uint64_t(start - first) + bytes;
    if (bytes == 0 || span > SIZE_MAX)
        return false;
    void *at = reinterpret_cast<void *>(first);
    const auto length = static_cast<size_t>(span);
    // Read is tested first even for a write lock, which matches the list walk: there too a
    // writable mapping must also be readable.
    if (madvise(at, length, MADV_POPULATE_READ) != 0)
        return false;
    return !write || madvise(at, length, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    (void)write;
    return false;
#endif
}

// True when every page of [start, start + bytes) is mapped in this process
// for reading, and for writing as well when asked. A prefault that succeeds
// proves it; any refusal (unmapped, a missing right, a kernel without the
// advice) is settled by the mapping list, so nothing is accepted that the
// list would refuse.
bool PagesAccessible(uintptr_t start, uint64_t bytes, bool write)
{
    return PagesPrefaulted(start, bytes, write) || PagesListedAccessible(start, bytes, write);
}

// Gives the MDL's pages frames of a window of their own when one of them
// has none; false when the window space is used up.
bool GiveLockedFrames(PMDL mdl)
{
    const ULONG pages = PageCount(mdl);
    bool framed = true;
    // Stops at the first page without a frame. When every page has one, as for RAM or device
    // memory, the MDL keeps its real frames and uses no window.
    for (ULONG i = 0; i < pages && framed; i++)
        framed = Frames(mdl)[i] != 0;
    if (framed)
        return true;
    // Once one page lacks a frame, the whole MDL gets a window, replacing frames that other pages
    // may have had. That keeps its frame numbers consecutive.
    MemoryState &s = MemoryGlobals();
    uint32_t first = 0;
    for (uint32_t run = 0, p = 0; p < kLockedFramesPages && run < pages; p++) {
        // Counts free frames ending at p, and first is where that run began. With frame 0 taken
        // and two pages wanted, p = 2 gives run 2 and first = 2 + 1 - 2 = 1.
        run = s.lockedFramesUsed[p] ? 0 : run + 1;
        first = p + 1 - run;
        if (run == pages) {
            sim::bus::PhysicalRange range;
            range.physical = kLockedFramesBase + uint64_t(first) * PAGE_SIZE;
            range.size = pages * PAGE_SIZE;
            range.host = static_cast<uint8_t *>(mdl->StartVa);
            // Registered before anything is marked, so a refusal by the bus leaves the bitmap and
            // the frame array unchanged.
            const int id = sim::bus::AddPhysicalRange(range);
            if (id < 0)
                return false;
            for (ULONG i = 0; i < pages; i++) {
                s.lockedFramesUsed[first + i] = true;
                Frames(mdl)[i] = static_cast<PFN_NUMBER>((range.physical >> PAGE_SHIFT) + i);
            }
            s.lockedFrames[mdl] = LockedFrames{id, first, pages};
            return true;
        }
    }
    return false;
}

// Does nothing for an MDL that kept its real frames. The bus range goes before the bitmap bits, so
// the frames are not offered again while still mapped.
void DropLockedFrames(PMDL mdl)
{
    MemoryState &s = MemoryGlobals();
    auto found = s.lockedFrames.find(mdl);
    if (found == s.lockedFrames.end())
        return;
    sim::bus::RemovePhysicalRange(found->second.range);
    for (uint32_t i = 0; i < found->second.pages; i++)
        s.lockedFramesUsed[found->second.firstPage + i] = false;
    s.lockedFrames.erase(found);
}

// Compares the pointer with the live sets without reading through it, so a stale pointer can be
// passed and is answered with false.
bool IsMdl(PMDL mdl)
{
    return MemoryGlobals().mdls.count(mdl) || MemoryGlobals().pageMdls.count(mdl);
}

// Host view of the MDL's pages as one range, or null.
PVOID HostView(PMDL mdl)
{
    // An MDL built over a virtual address already has a contiguous host range. MDLs from
    // MmAllocatePagesForMdl have a null StartVa and must be resolved through their frames.
    if (mdl->StartVa)
        return MmGetMdlVirtualAddress(mdl);
    ULONG pages = PageCount(mdl);
    // Consecutive means frame i equals frame 0 plus i: frames 40, 41, 42 qualify, while 40, 41, 43
    // give null.
    for (ULONG i = 1; i < pages; i++)
        if (Frames(mdl)[i] != Frames(mdl)[0] + i)
            return nullptr; // scattered frames have no single host range here
    uint8_t *host =
        sim::bus::HostFromPhysical(static_cast<uint64_t>(Frames(mdl)[0]) << PAGE_SHIFT, pages * PAGE_SIZE);
    return host ? host + mdl->ByteOffset : nullptr;
}

// A view of the MDL's pages of its own when they all are system RAM; null
// otherwise (device memory has no second view here).
PVOID OwnView(PMDL mdl, bool writable, uint32_t *viewPages)
{
    ULONG pages = PageCount(mdl);
    std::vector<uint32_t> ramPages(pages);
    for (ULONG i = 0; i < pages; i++) {
        uint64_t physical = static_cast<uint64_t>(Frames(mdl)[i]) << PAGE_SHIFT;
        // A single page outside RAM rejects the whole view, since MapRamView is given RAM page
        // indexes.
        if (physical < kSystemRamBase || physical >= kSystemRamBase + kSystemRamSize)
            return nullptr;
        ramPages[i] = static_cast<uint32_t>((physical - kSystemRamBase) / PAGE_SIZE);
    }
    auto *view = static_cast<uint8_t *>(detail::MapRamView(ramPages.data(), pages, writable));
    if (!view)
        return nullptr;
    *viewPages = pages;
    // The view begins at a page boundary; adding the offset gives the address of the MDL's first
    // byte, and whoever unmaps must align it down again.
    return view + mdl->ByteOffset;
}

} // namespace

size_t LiveContiguousCount()
{
    return MemoryGlobals().contiguous.size();
}
size_t LiveMdlCount()
{
    return MemoryGlobals().mdls.size() + MemoryGlobals().pageMdls.size();
}
size_t LiveIoMappingCount()
{
    return MemoryGlobals().ioMappings.size();
}
size_t LiveUserMappingCount()
{
    return MemoryGlobals().userMapped.size();
}
// Counts user-mode mapping attempts: with 2, the first goes ahead normally and the second raises.
// Zero disables it.
void FailUserMapping(unsigned n)
{
    MemoryGlobals().failUserMapping = n;
}
size_t FreeSystemPages()
{
    size_t n = 0;
    for (bool u : MemoryGlobals().used)
        n += !u;
    return n;
}

namespace detail
{

// Forgets blocks and mappings without the checks the normal calls make, so pointers and MDLs
// handed out earlier are invalid afterwards.
void ResetMemory()
{
    MemoryState &s = MemoryGlobals();
    s.used.assign(kPages, false);
    s.contiguous.clear();
    s.ioMappings.clear();
    for (PMDL mdl : s.mdls)
        KernelFree(mdl);
    s.mdls.clear();
    s.pageMdls.clear(); // their MDL blocks were pool, reset with it
    for (auto &[mdl, view] : s.userMapped)
        if (view.viewPages)
            UnmapRamView(view.address, view.viewPages);
    s.userMapped.clear();
    for (auto &[mdl, frames] : s.lockedFrames)
        sim::bus::RemovePhysicalRange(frames.range);
    s.lockedFrames.clear();
    s.lockedFramesUsed.assign(kLockedFramesPages, false);
    s.failUserMapping = 0;
    // Puts RAM back on the bus if a bus reset has dropped it. The bytes in RAM are not cleared
    // here.
    Ram();
}

// User mappings and locked pages get no lines of their own. An empty string means nothing was left
// over.
std::string MemoryLeaks()
{
    MemoryState &s = MemoryGlobals();
    std::string text;
    char line[96];
    for (auto &[p, c] : s.contiguous) {
        std::snprintf(line, sizeof line, "contiguous block %p (%zu bytes) never freed\n", p, c.size);
        text += line;
    }
    for (auto &[p, size] : s.ioMappings) {
        std::snprintf(line, sizeof line, "I/O space mapping %p (%zu bytes) never unmapped\n", p, size);
        text += line;
    }
    if (!s.mdls.empty())
        text += std::to_string(s.mdls.size()) + " MDL(s) never freed\n";
    if (!s.pageMdls.empty())
        text += std::to_string(s.pageMdls.size()) + " MDL page allocation(s) never freed\n";
    return text;
}

} // namespace detail
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

PVOID NTAPI MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                         MEMORY_CACHING_TYPE CacheType)
{
    // Registers RAM first, so that a range inside system RAM can be resolved as well as one of a
    // device.
    Ram();
    if (NumberOfBytes == 0 || PhysicalAddress.QuadPart < 0 || CacheType >= MmMaximumCacheType)
        return nullptr;
    uint8_t *host = sim::bus::HostFromPhysical(static_cast<uint64_t>(PhysicalAddress.QuadPart),
                                               static_cast<uint32_t>(NumberOfBytes));
    // Only successful mappings are recorded. The pointer is the bus's host memory itself, so
    // writes through it reach the device's backing directly.
    if (host)
        MemoryGlobals().ioMappings.insert({host, NumberOfBytes});
    return host;
}

VOID NTAPI MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    // Address and size must both match a recorded mapping; unmapping part of a range stops the
    // simulation. Erasing by iterator removes one entry even when equal ones exist.
    auto it = MemoryGlobals().ioMappings.find({BaseAddress, NumberOfBytes});
    if (it == MemoryGlobals().ioMappings.end())
        Bugcheck("MmUnmapIoSpace(%p, %zu) matches no mapping", BaseAddress, NumberOfBytes);
    MemoryGlobals().ioMappings.erase(it);
}

PVOID NTAPI MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes,
                                                   PHYSICAL_ADDRESS LowestAcceptableAddress,
                                                   PHYSICAL_ADDRESS HighestAcceptableAddress,
                                                   PHYSICAL_ADDRESS BoundaryAddressMultiple,
                                                   MEMORY_CACHING_TYPE CacheType)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "MmAllocateContiguousMemorySpecifyCache");
    uint8_t *ram = Ram();
    if (NumberOfBytes == 0 || NumberOfBytes > kSystemRamSize || CacheType >= MmMaximumCacheType ||
        BoundaryAddressMultiple.QuadPart < 0)
        return nullptr;
    uint32_t pages = static_cast<uint32_t>(BYTES_TO_PAGES(NumberOfBytes));
    uint64_t boundary = static_cast<uint64_t>(BoundaryAddressMultiple.QuadPart);
    // No placement could satisfy this: three pages take 0x3000 bytes and would cross a 0x2000
    // boundary wherever they started.
    if (boundary && boundary < static_cast<uint64_t>(pages) * PAGE_SIZE)
        return nullptr;
    uint32_t first, last, start;
    if (!PageWindow(LowestAcceptableAddress, HighestAcceptableAddress, &first, &last) ||
        !FindRun(first, last, pages, boundary, &start))
        return nullptr;
    MarkPages(start, pages, true);
    uint8_t *host = ram + static_cast<size_t>(start) * PAGE_SIZE;
    // Filled with a pattern over whole pages, including the part beyond the requested size, so
    // code that expects zeroed memory shows itself.
    std::memset(host, kFreshMemoryPattern, static_cast<size_t>(pages) * PAGE_SIZE);
    MemoryGlobals().contiguous[host] = Contiguous{start, pages, NumberOfBytes};
    return host;
}

PVOID NTAPI MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress)
{
    PHYSICAL_ADDRESS zero;
    zero.QuadPart = 0;
    return MmAllocateContiguousMemorySpecifyCache(NumberOfBytes, zero, HighestAcceptableAddress, zero,
                                                  MmCached);
}

// The block is found by its base address alone. The size and cache type are not compared with the
// allocation, which is why MmFreeContiguousMemory can pass 0.
VOID NTAPI MmFreeContiguousMemorySpecifyCache(PVOID BaseAddress, SIZE_T NumberOfBytes,
                                              MEMORY_CACHING_TYPE CacheType)
{
    auto it = MemoryGlobals().contiguous.find(BaseAddress);
    if (it == MemoryGlobals().contiguous.end())
        Bugcheck("MmFreeContiguousMemory: %p is not a live contiguous block", BaseAddress);
    MarkPages(it->second.firstPage, it->second.pages, false);
    MemoryGlobals().contiguous.erase(it);
}

VOID NTAPI MmFreeContiguousMemory(PVOID BaseAddress)
{
    MmFreeContiguousMemorySpecifyCache(BaseAddress, 0, MmCached);
}

// Returns 0 for an address that the bus has no physical range for. Memory outside RAM and devices
// gains an address while a locked MDL provides a window for it.
PHYSICAL_ADDRESS NTAPI MmGetPhysicalAddress(PVOID BaseAddress)
{
    Ram();
    uint64_t physical = 0;
    PHYSICAL_ADDRESS result;
    result.QuadPart =
        sim::bus::PhysicalFromHost(BaseAddress, &physical) ? static_cast<LONGLONG>(physical) : 0;
    return result;
}

// May deliver fewer pages than asked; the caller has to read ByteCount to learn how many. Null
// means no free frame in the window or no pool for the MDL.
PMDL NTAPI MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                 PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes)
{
    RequireIrqlAtMost(APC_LEVEL, "MmAllocatePagesForMdl");
    uint8_t *ram = Ram();
    uint32_t first, last;
    if (TotalBytes == 0 || !PageWindow(LowAddress, HighAddress, &first, &last))
        return nullptr;
    // Capped at the number of RAM pages before narrowing, so a huge request cannot wrap to a small
    // count.
    uint32_t wanted =
        static_cast<uint32_t>(std::min<uint64_t>(BYTES_TO_PAGES(static_cast<uint64_t>(TotalBytes)), kPages));
    // Consecutive frames when a run is free (so the pages map as one range),
    // otherwise whatever frames are free, possibly fewer than asked.
    std::vector<uint32_t> frames;
    uint32_t start;
    if (FindRun(first, last, wanted, 0, &start)) {
        for (uint32_t i = 0; i < wanted; i++)
            frames.push_back(start + i);
    } else {
        // The frames gathered here may be scattered, in which case HostView finds no single range
        // and mapping the MDL fails.
        for (uint32_t p = first; p <= last && frames.size() < wanted; p++)
            if (!MemoryGlobals().used[p])
                frames.push_back(p);
    }
    if (frames.empty())
        return nullptr;
    size_t size = sizeof(MDL) + frames.size() * sizeof(PFN_NUMBER);
    // The MDL is a pool block, not a KernelAllocate one, since the driver frees it itself with
    // ExFreePool after MmFreePagesFromMdl.
    auto *mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, size, kPagesMdlTag));
    if (!mdl)
        return nullptr;
    std::memset(mdl, 0, size);
    mdl->Size = static_cast<CSHORT>(size);
    mdl->MdlFlags = MDL_PAGES_FROM_ALLOCATION;
    mdl->ByteCount = static_cast<ULONG>(frames.size() * PAGE_SIZE);
    // Frames are claimed only after the MDL exists, so the null return above leaves the bitmap
    // untouched. Pages are zeroed, unlike contiguous memory.
    for (size_t i = 0; i < frames.size(); i++) {
        MemoryGlobals().used[frames[i]] = true;
        Frames(mdl)[i] = static_cast<PFN_NUMBER>(PagePhysical(frames[i]) >> PAGE_SHIFT);
        std::memset(ram + static_cast<size_t>(frames[i]) * PAGE_SIZE, 0, PAGE_SIZE);
    }
    MemoryGlobals().pageMdls.insert(mdl);
    return mdl;
}

// Releases the pages but not the MDL. The MDL leaves the live set, so a second call for it stops
// the simulation.
VOID NTAPI MmFreePagesFromMdl(PMDL MemoryDescriptorList)
{
    if (!MemoryGlobals().pageMdls.count(MemoryDescriptorList))
        Bugcheck("MmFreePagesFromMdl: %p holds no allocated pages",
                 static_cast<void *>(MemoryDescriptorList));
    // Freed frames can be handed out again at once, and a remaining user view would then show
    // another owner's data.
    if (MemoryGlobals().userMapped.count(MemoryDescriptorList))
        Bugcheck("MmFreePagesFromMdl: pages of %p are still mapped into a process",
                 static_cast<void *>(MemoryDescriptorList));
    for (ULONG i = 0; i < PageCount(MemoryDescriptorList); i++) {
        uint64_t physical = static_cast<uint64_t>(Frames(MemoryDescriptorList)[i]) << PAGE_SHIFT;
        MarkPages(static_cast<uint32_t>((physical - kSystemRamBase) / PAGE_SIZE), 1, false);
    }
    MemoryGlobals().pageMdls.erase(MemoryDescriptorList);
    MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}

PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota,
                         struct _IRP *Irp)
{
    if (Length == 0 || Length > 0x7FFFF000u)
        return nullptr;
    // Counts pages touched, not bytes divided by the page size: 0x20 bytes starting at offset
    // 0xFF0 span two pages and need two frame entries.
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length);
    size_t size = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
    if (size > 0x7FFF)
        return nullptr; // the Size field is 16 bits, as on the platform
    auto *mdl = static_cast<PMDL>(KernelAllocate(size));
    mdl->Size = static_cast<CSHORT>(size);
    // The address is split into a page-aligned start and an offset below the page size; adding the
    // two gives VirtualAddress back. The memory itself is neither checked nor read yet.
    mdl->StartVa = PAGE_ALIGN(VirtualAddress);
    mdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    mdl->ByteCount = Length;
    mdl->Process = PsGetCurrentProcess();
    MemoryGlobals().mdls.insert(mdl);
    return mdl;
}

// The order of undoing is unmap, unlock, free, and the checks enforce it. MDLs from
// MmAllocatePagesForMdl are refused because their blocks belong to the pool.
VOID NTAPI IoFreeMdl(PMDL Mdl)
{
    if (!MemoryGlobals().mdls.count(Mdl))
        Bugcheck("IoFreeMdl: %p is not an MDL from IoAllocateMdl", static_cast<void *>(Mdl));
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
        Bugcheck("IoFreeMdl: pages of MDL %p are still locked", static_cast<void *>(Mdl));
    if (MemoryGlobals().userMapped.count(Mdl))
        Bugcheck("IoFreeMdl: MDL %p is still mapped into a process", static_cast<void *>(Mdl));
    MemoryGlobals().mdls.erase(Mdl);
    KernelFree(Mdl);
}

VOID NTAPI MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    if (!IsMdl(MemoryDescriptorList))
        Bugcheck("MmBuildMdlForNonPagedPool: %p is not an MDL", static_cast<void *>(MemoryDescriptorList));
    // Pages the bus does not know keep frame 0 here. No window is assigned, as that happens in
    // MmProbeAndLockPages.
    FillFramesFromVirtual(MemoryDescriptorList);
    MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

// Reports a bad range or exhausted window space by raising a status, leaving the MDL unlocked.
// Misuse, such as locking twice, stops the simulation instead.
VOID NTAPI MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                               LOCK_OPERATION Operation)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
    if (!IsMdl(MemoryDescriptorList))
        Bugcheck("MmProbeAndLockPages: %p is not an MDL", static_cast<void *>(MemoryDescriptorList));
    if (MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED)
        Bugcheck("MmProbeAndLockPages: MDL %p is locked already", static_cast<void *>(MemoryDescriptorList));
    auto start = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(MemoryDescriptorList));
    // Tests for a null address, for an end that wraps round the address space, and for access to
    // whole pages. An MDL from MmAllocatePagesForMdl has address 0 and so raises here.
    if (start == 0 || start + MemoryDescriptorList->ByteCount < start ||
        !PagesAccessible(reinterpret_cast<uintptr_t>(MemoryDescriptorList->StartVa),
                         uint64_t(PageCount(MemoryDescriptorList)) * PAGE_SIZE, Operation != IoReadAccess)) {
        Raise(STATUS_ACCESS_VIOLATION);
        // Needed after the raise: control comes back to this function, and going on would mark
        // inaccessible pages as locked.
        return;
    }
    // Must come before GiveLockedFrames, which judges by these entries. Refilling on every lock
    // also replaces numbers left from an earlier window.
    FillFramesFromVirtual(MemoryDescriptorList);
    if (!GiveLockedFrames(MemoryDescriptorList)) {
        Raise(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
}

VOID NTAPI MmUnlockPages(PMDL MemoryDescriptorList)
{
    if (!IsMdl(MemoryDescriptorList) || !(MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED))
        Bugcheck("MmUnlockPages: MDL %p is not locked", static_cast<void *>(MemoryDescriptorList));
    if (MemoryGlobals().userMapped.count(MemoryDescriptorList))
        Bugcheck("MmUnlockPages: MDL %p is still mapped into a process",
                 static_cast<void *>(MemoryDescriptorList));
    // The frame array keeps its old numbers, but they no longer refer to this MDL's pages once its
    // window is gone. MDL_MAPPED_TO_SYSTEM_VA is cleared too, so no separate system unmap is
    // required first.
    DropLockedFrames(MemoryDescriptorList);
    MemoryDescriptorList->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                         MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                         ULONG BugCheckOnFailure, ULONG Priority)
{
    PMDL mdl = MemoryDescriptorList;
    if (!IsMdl(mdl))
        Bugcheck("MmMapLockedPagesSpecifyCache: %p is not an MDL", static_cast<void *>(mdl));
    // Any of the three flags will do: locked by a probe, described as non-paged pool, or allocated
    // together with the MDL.
    if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_FROM_ALLOCATION)))
        Bugcheck("MmMapLockedPagesSpecifyCache: pages of MDL %p are not locked", static_cast<void *>(mdl));
    // An invalid cache type is treated like pages without a single host range, so both take the
    // same failure paths below.
    PVOID host = CacheType < MmMaximumCacheType ? HostView(mdl) : nullptr;
    if (AccessMode == UserMode) {
        RequireIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache(UserMode)");
        // The countdown moves on each user-mode attempt that gets here, including one that fails
        // for another reason.
        const bool injected = MemoryGlobals().failUserMapping && --MemoryGlobals().failUserMapping == 0;
        // A second user mapping of the same MDL is refused too, because userMapped can hold one
        // address for it.
        if (!host || injected || MemoryGlobals().userMapped.count(mdl)) {
            Raise(STATUS_INSUFFICIENT_RESOURCES);
            return nullptr;
        }
        // Starts as the shared host view with 0 pages to unmap. OwnView sets viewPages just on
        // success, so the count stays 0 if the shared address is kept.
        UserView view{host, 0};
        if (PVOID own = OwnView(mdl, !(Priority & MdlMappingNoWrite), &view.viewPages))
            view.address = own;
        MemoryGlobals().userMapped[mdl] = view;
        return view.address;
    }
    if (!host) {
        // For kernel mode the caller chooses between a stop and a null return; the user-mode
        // branch above raises regardless of this argument.
        if (BugCheckOnFailure)
            Bugcheck("MmMapLockedPagesSpecifyCache: MDL %p cannot be mapped", static_cast<void *>(mdl));
        return nullptr;
    }
    mdl->MappedSystemVa = host;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return host;
}

PVOID NTAPI MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode)
{
    return MmMapLockedPagesSpecifyCache(MemoryDescriptorList, AccessMode, MmCached, nullptr, TRUE,
                                        NormalPagePriority);
}

VOID NTAPI MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!IsMdl(mdl))
        Bugcheck("MmUnmapLockedPages: %p is not an MDL", static_cast<void *>(mdl));
    auto user = MemoryGlobals().userMapped.find(mdl);
    // While a user mapping exists the call is taken to be for it, so BaseAddress must be the user
    // address; a system mapping of the same MDL can be undone after that.
    if (user != MemoryGlobals().userMapped.end()) {
        if (BaseAddress != user->second.address)
            Bugcheck("MmUnmapLockedPages: %p is not where MDL %p is mapped", BaseAddress,
                     static_cast<void *>(mdl));
        // The recorded address carries the MDL's byte offset, while the view began on a page
        // boundary, hence the alignment.
        if (user->second.viewPages)
            UnmapRamView(PAGE_ALIGN(user->second.address), user->second.viewPages);
        MemoryGlobals().userMapped.erase(user);
        return;
    }
    if (!(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) || mdl->MappedSystemVa != BaseAddress)
        Bugcheck("MmUnmapLockedPages: MDL %p is not mapped at %p", static_cast<void *>(mdl), BaseAddress);
    // The system address is the host view itself, so there is nothing to unmap and clearing the
    // flag is enough.
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}

PVOID NTAPI MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority)
{
    // Both flags are set along with a valid MappedSystemVa, so repeated calls return the same
    // address and create no further mapping.
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return Mdl->MappedSystemVa;
    // Passes FALSE for BugCheckOnFailure, so scattered frames give null, which the caller has to
    // check for.
    return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
}
