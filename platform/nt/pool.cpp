// Pool memory with tags. Every block is tracked so tests can list what is
// live by tag, inject failures and catch double frees.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "nt_internal.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

struct Block {
    size_t size;
    ULONG tag;
    POOL_TYPE type;
    uint64_t serial;
    size_t rounded; // bytes held
};

struct PoolState {
    std::map<void *, Block> blocks;
    // Freed large blocks kept for the next request of their size: the host
    // under emulation never hands out a freed mapping again, so a long run
    // (a fuzz target starting adapters over and over) would run out of
    // address space without them.
    std::multimap<size_t, void *> spare; // rounded size -> block
    size_t spareBytes = 0;
    std::map<ULONG_PTR, SIZE_T> kernelRanges; // start -> length
    uint64_t serial = 0;
    unsigned failCountdown = 0;
    ULONG failTag = 0;
};

PoolState &PoolGlobals()
{
    static PoolState *state = new PoolState;
    return *state;
}

constexpr ULONG kNoneTag = PoolTagFromBytes('N', 'o', 'n', 'e');
constexpr uint8_t kFreedPattern = 0xDD;
// Larger requests fail, as the platform's pool would (and rounding stays safe).
constexpr size_t kMaxBlock = 256u << 20;
constexpr size_t kLargeBlock = 64u << 10; // blocks from here on are kept for reuse
constexpr size_t kMaxSpareBytes = 64u << 20;

std::string TagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; i++) {
        unsigned c = (tag >> (8 * i)) & 0xFF;
        char piece[8];
        if (c >= 0x20 && c < 0x7F)
            std::snprintf(piece, sizeof piece, "%c", static_cast<char>(c));
        else
            std::snprintf(piece, sizeof piece, "\\%u", c);
        text += piece;
    }
    return text;
}

bool ShouldFail(ULONG tag)
{
    PoolState &s = PoolGlobals();
    if (s.failCountdown == 0 || (s.failTag != 0 && s.failTag != tag))
        return false;
    return --s.failCountdown == 0;
}

} // namespace

std::vector<PoolBlock> LivePoolBlocks(ULONG tag)
{
    std::vector<PoolBlock> out;
    for (auto &[p, b] : PoolGlobals().blocks)
        if (tag == 0 || b.tag == tag)
            out.push_back({p, b.size, b.tag, b.type, b.serial});
    std::sort(out.begin(), out.end(),
              [](const PoolBlock &a, const PoolBlock &b) { return a.serial < b.serial; });
    return out;
}

size_t LivePoolCount(ULONG tag)
{
    return LivePoolBlocks(tag).size();
}

void FailPoolAllocation(unsigned n, ULONG tag)
{
    PoolGlobals().failCountdown = n;
    PoolGlobals().failTag = tag;
}

uint64_t PoolAllocationCount()
{
    return PoolGlobals().serial;
}

void AddKernelRange(const void *start, size_t length)
{
    PoolGlobals().kernelRanges[reinterpret_cast<ULONG_PTR>(start)] = length ? length : 1;
}

void RemoveKernelRange(const void *start)
{
    PoolGlobals().kernelRanges.erase(reinterpret_cast<ULONG_PTR>(start));
}

namespace detail
{

void ResetPool()
{
    PoolState &s = PoolGlobals();
    for (auto &[p, b] : s.blocks)
        std::free(p);
    s.blocks.clear();
    for (auto &[size, p] : s.spare)
        std::free(p);
    s.spare.clear();
    s.spareBytes = 0;
    s.kernelRanges.clear();
    s.serial = 0;
    s.failCountdown = 0;
    s.failTag = 0;
}

std::string PoolLeaks()
{
    std::string text;
    for (const PoolBlock &b : LivePoolBlocks())
        text += "live pool block #" + std::to_string(b.serial) + " tag '" + TagText(b.tag) + "' " +
                std::to_string(b.size) + " bytes\n";
    return text;
}

bool InKernelMemory(ULONG_PTR start, SIZE_T length)
{
    // Ranges are half-open; the probe has already refused wrapping ones.
    const ULONG_PTR end = start + length;
    auto overlaps = [&](ULONG_PTR first, SIZE_T size) {
        return first < end && start < first + (size ? size : 1);
    };
    PoolState &s = PoolGlobals();
    auto block = s.blocks.lower_bound(reinterpret_cast<void *>(end));
    while (block != s.blocks.begin()) {
        --block;
        if (overlaps(reinterpret_cast<ULONG_PTR>(block->first), block->second.size))
            return true;
        // Blocks never overlap, so once one ends before the range starts no
        // lower one can reach it.
        if (reinterpret_cast<ULONG_PTR>(block->first) + block->second.size <= start)
            break;
    }
    for (const auto &[first, size] : s.kernelRanges)
        if (overlaps(first, size))
            return true;
    return false;
}

void *KernelAllocate(size_t size)
{
    void *p = std::calloc(1, size ? size : 1);
    if (!p)
        Bugcheck("kernel allocation of %zu bytes failed", size);
    return p;
}

void KernelFree(void *p)
{
    std::free(p);
}

} // namespace detail
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    if (PoolType < NonPagedPool || PoolType >= MaxPoolType || PoolType == DontUseThisType)
        Bugcheck("ExAllocatePoolWithTag: bad pool type %d", static_cast<int>(PoolType));
    bool paged = PoolType == PagedPool || PoolType == PagedPoolCacheAligned;
    if (paged)
        RequireIrqlAtMost(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)");
    else
        RequireIrqlAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
    PoolState &s = PoolGlobals();
    s.serial++;
    if (ShouldFail(Tag) || NumberOfBytes > kMaxBlock)
        return nullptr;
    // Cache-aligned types get a cache line; the rest the platform's 8 bytes.
    size_t alignment = (PoolType == NonPagedPoolCacheAligned || PoolType == PagedPoolCacheAligned ||
                        PoolType == NonPagedPoolCacheAlignedMustS)
                           ? 64
                           : 16;
    // Large blocks are kept and handed out again 64-byte aligned; aligned_alloc
    // wants a size that is a multiple of the alignment.
    if (NumberOfBytes >= kLargeBlock)
        alignment = 64;
    size_t rounded = (NumberOfBytes + alignment - 1) / alignment * alignment;
    if (rounded == 0)
        rounded = alignment;
    void *p = nullptr;
    if (rounded >= kLargeBlock) {
        auto kept = s.spare.find(rounded); // kept blocks are 64-byte aligned
        if (kept != s.spare.end()) {
            p = kept->second;
            s.spare.erase(kept);
            s.spareBytes -= rounded;
        }
    }
    if (!p)
        p = std::aligned_alloc(alignment, rounded);
    if (!p)
        return nullptr;
    std::memset(p, kFreshMemoryPattern, NumberOfBytes);
    s.blocks[p] = Block{NumberOfBytes, Tag, PoolType, s.serial, rounded};
    return p;
}

PVOID NTAPI ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, kNoneTag);
}

VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    PoolState &s = PoolGlobals();
    auto it = s.blocks.find(P);
    if (it == s.blocks.end())
        Bugcheck("ExFreePool: %p is not a live pool block (double free or stray pointer)", P);
    RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
    if (Tag != 0 && Tag != it->second.tag)
        Bugcheck("ExFreePoolWithTag: block %p has tag '%s', freed with '%s'", P,
                 TagText(it->second.tag).c_str(), TagText(Tag).c_str());
    CheckBlockHoldsNoLiveObjects(P, it->second.size);
    ForgetMutexesIn(P, it->second.size);
    std::memset(P, kFreedPattern, it->second.size);
    const size_t rounded = it->second.rounded;
    s.blocks.erase(it);
    if (rounded >= kLargeBlock && s.spareBytes + rounded <= kMaxSpareBytes) {
        s.spare.emplace(rounded, P);
        s.spareBytes += rounded;
        return;
    }
    std::free(P);
}

VOID NTAPI ExFreePool(PVOID P)
{
    ExFreePoolWithTag(P, 0);
}
