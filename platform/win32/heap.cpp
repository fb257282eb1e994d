// Heaps. Every block carries a small header that links it into its heap, so
// a heap can count its live blocks (tests check for leaks) and free them all
// when destroyed. Blocks are 16-byte aligned and not zeroed unless asked.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>
#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

constexpr uint32_t kHeapMagic = 0x50414548; // "HEAP"

// Sits directly before the bytes handed to the caller, so stepping one header back from a block
// finds it. The size is what the caller asked for, without the header.
struct BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
    size_t size;
    struct Heap *heap;
};
static_assert(sizeof(BlockHeader) % 8 == 0, "blocks stay 8-byte aligned");

// An empty ring is the sentinel pointing at itself, so linking and unlinking need no null checks.
// The lock guards the ring and both live counters.
struct Heap {
    uint32_t magic = kHeapMagic;
    DWORD options = 0;
    size_t maximum = 0; // 0: growable
    size_t liveBytes = 0;
    uint32_t liveBlocks = 0;
    BlockHeader ring{&ring, &ring, 0, nullptr}; // sentinel of the block ring
    std::mutex lock;
};

std::atomic<uint32_t> g_liveHeaps{0};

// Destroyed heaps' records, kept reachable: a stale handle still points at
// a record, and leak checkers see them held rather than lost.
std::mutex g_destroyedLock;
std::vector<Heap *> *g_destroyed = new std::vector<Heap *>;
std::atomic<uint32_t> g_totalLiveBlocks{0};

// Failure injection: after g_failAfter more allocations, fail g_failCount.
std::mutex g_injectLock;
// Lets allocations skip the mutex while no injection is set; the two counters are used only under
// g_injectLock.
std::atomic<bool> g_injecting{false};
uint32_t g_failAfter = 0;
uint32_t g_failCount = 0;

// Each call that gets here uses up one step. With g_failAfter 2 and g_failCount 1, two calls pass,
// the third fails and injection switches itself off.
bool InjectFailure()
{
    if (!g_injecting.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> guard(g_injectLock);
    // Checked again under the lock, since another thread may have taken the last failure after the
    // flag was read.
    if (g_failCount == 0)
        return false;
    if (g_failAfter > 0) {
        g_failAfter--;
        return false;
    }
    if (--g_failCount == 0)
        g_injecting = false;
    return true;
}

// Executable heaps: the pages their blocks touch are made executable once
// (generated machine code runs from blocks of such a heap).
std::mutex g_execLock;
// 2^20 pages at 32 bits a word need 2^15 words, which is 128 KB.
uint32_t g_execPages[1u << 15]; // one bit per 4 KB page of the 32-bit space

void MakeExecutable(void *start, size_t size)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(start) >> 12;
    // Subtracting 1 finds the last byte's page: 0x1000 bytes from 0x1000 end at 0x1FFF and touch
    // page 1 only. The size must not be zero.
    uintptr_t last = (reinterpret_cast<uintptr_t>(start) + size - 1) >> 12;
    std::lock_guard<std::mutex> guard(g_execLock);
    for (uintptr_t page = first; page <= last; page++) {
        uint32_t word = static_cast<uint32_t>((page >> 5) & ((1u << 15) - 1));
        uint32_t bit = 1u << (page & 31);
        // With 64-bit pointers the masked word index makes distant pages share a bit, so the
        // record is relied on only when pointers are 4 bytes.
        if (sizeof(void *) == 4 && (g_execPages[word] & bit))
            continue;
        // The bit is set only on success, so a failed page is tried again by the next block that
        // touches it.
        if (::mprotect(reinterpret_cast<void *>(page << 12), 4096, PROT_READ | PROT_WRITE | PROT_EXEC) == 0)
            g_execPages[word] |= bit;
    }
}

Heap *ValidHeap(HANDLE handle)
{
    Heap *heap = static_cast<Heap *>(handle);
    if (heap == nullptr || heap->magic != kHeapMagic)
        return nullptr;
    return heap;
}

// Accepts a block only when its header names this heap, so a live block of another heap is
// refused.
BlockHeader *HeaderOf(Heap *heap, LPCVOID mem)
{
    if (mem == nullptr)
        return nullptr;
    BlockHeader *header =
        reinterpret_cast<BlockHeader *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(mem))) - 1;
    return header->heap == heap ? header : nullptr;
}

// Adds the block at the ring's tail. The caller holds the heap's lock; the total across heaps is
// atomic because each heap has its own lock.
void Link(Heap *heap, BlockHeader *header, size_t size)
{
    header->size = size;
    header->heap = heap;
    header->next = &heap->ring;
    header->prev = heap->ring.prev;
    heap->ring.prev->next = header;
    heap->ring.prev = header;
    heap->liveBytes += size;
    heap->liveBlocks++;
    g_totalLiveBlocks++;
}

// Must run before the header is freed and while its size is still the one that was counted.
void Unlink(Heap *heap, BlockHeader *header)
{
    header->prev->next = header->next;
    header->next->prev = header->prev;
    header->heap = nullptr;
    heap->liveBytes -= header->size;
    heap->liveBlocks--;
    g_totalLiveBlocks--;
}

// Tests the total as it would be after the change. With a maximum of 1000, 900 live bytes and a
// block going from 200 to 350, the result is 1050 and is refused; exactly 1000 passes.
bool OverLimit(const Heap *heap, size_t oldSize, size_t newSize)
{
    return heap->maximum != 0 && heap->liveBytes - oldSize + newSize > heap->maximum;
}

} // namespace

extern "C" {

// The initial size is only checked against the maximum; nothing is reserved for it.
WINBASEAPI HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize)
{
    if (InjectFailure() || (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Heap *heap = new Heap;
    heap->options = flOptions;
    heap->maximum = dwMaximumSize;
    g_liveHeaps++;
    return heap;
}

WINBASEAPI BOOL WINAPI HeapDestroy(HANDLE hHeap)
{
    Heap *heap = ValidHeap(hHeap);
    if (heap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(heap->lock);
        while (heap->ring.next != &heap->ring) {
            BlockHeader *header = heap->ring.next;
            Unlink(heap, header);
            std::free(header);
        }
        // The record stays (without its magic) so that a stale handle is
        // refused rather than followed into freed memory.
        heap->magic = 0;
    }
    {
        std::lock_guard<std::mutex> guard(g_destroyedLock);
        g_destroyed->push_back(heap);
    }
    g_liveHeaps--;
    return TRUE;
}

// A request for zero bytes still gives a distinct, non-null block that has to be freed.
WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes)
{
    Heap *heap = ValidHeap(hHeap);
    // The size cap also keeps the header addition from overflowing 32 bits. It is tested before
    // the injection, so an oversized request uses up no injected step.
    if (heap == nullptr || dwBytes > 0x7FF00000u || InjectFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    if (OverLimit(heap, 0, dwBytes)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BlockHeader *header = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + dwBytes));
    if (header == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Link(heap, header, dwBytes);
    void *block = header + 1;
    if (dwFlags & HEAP_ZERO_MEMORY)
        std::memset(block, 0, dwBytes);
    // Counting at least one byte covers the page the returned pointer is on, even when the header
    // ends exactly at a page boundary.
    if (heap->options & HEAP_CREATE_ENABLE_EXECUTE)
        MakeExecutable(header, sizeof(BlockHeader) + (dwBytes ? dwBytes : 1));
    return block;
}

// Without the in-place flag the block moves to new memory even when it shrinks. On failure the old
// block stays valid and linked. A null block is refused, unlike with realloc.
WINBASEAPI LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes)
{
    Heap *heap = ValidHeap(hHeap);
    if (heap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    BlockHeader *header = HeaderOf(heap, lpMem);
    if (header == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t oldSize = header->size;
    if (dwBytes > 0x7FF00000u || OverLimit(heap, oldSize, dwBytes) ||
        ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) && dwBytes > oldSize) || InjectFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
        // Only the accounting changes here. A block cut in place from 100 to 40 bytes can't grow
        // back in place, since 40 is now its recorded size.
        heap->liveBytes = heap->liveBytes - oldSize + dwBytes;
        header->size = dwBytes;
        return lpMem;
    }
    BlockHeader *moved = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + dwBytes));
    if (moved == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(moved + 1, header + 1, oldSize < dwBytes ? oldSize : dwBytes);
    // Only the added tail is cleared; the copied bytes stay as they were.
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize)
        std::memset(reinterpret_cast<uint8_t *>(moved + 1) + oldSize, 0, dwBytes - oldSize);
    // The old block leaves the counters before the new one enters, so the live block count ends
    // unchanged.
    Unlink(heap, header);
    std::free(header);
    Link(heap, moved, dwBytes);
    if (heap->options & HEAP_CREATE_ENABLE_EXECUTE)
        MakeExecutable(moved, sizeof(BlockHeader) + (dwBytes ? dwBytes : 1));
    return moved + 1;
}

WINBASEAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem)
{
    Heap *heap = ValidHeap(hHeap);
    if (heap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpMem == nullptr)
        return TRUE;
    std::lock_guard<std::mutex> guard(heap->lock);
    BlockHeader *header = HeaderOf(heap, lpMem);
    if (header == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Unlink(heap, header);
    std::free(header);
    return TRUE;
}

// Failure is the largest SIZE_T value, because 0 is a valid size for a block. The last error isn't
// set.
WINBASEAPI SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem)
{
    Heap *heap = ValidHeap(hHeap);
    if (heap == nullptr)
        return static_cast<SIZE_T>(-1);
    std::lock_guard<std::mutex> guard(heap->lock);
    BlockHeader *header = HeaderOf(heap, lpMem);
    return header ? header->size : static_cast<SIZE_T>(-1);
}

WINBASEAPI BOOL WINAPI HeapSetInformation(HANDLE HeapHandle, HEAP_INFORMATION_CLASS HeapInformationClass,
                                          PVOID HeapInformation, SIZE_T HeapInformationLength)
{
    // Answered before the handle is looked at, so this class works with a null heap.
    if (HeapInformationClass == HeapEnableTerminationOnCorruption)
        return TRUE;
    if (HeapInformationClass != HeapCompatibilityInformation || ValidHeap(HeapHandle) == nullptr ||
        HeapInformation == nullptr || HeapInformationLength < sizeof(ULONG)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // 0 standard, 2 low-fragmentation: both behave alike here.
    ULONG mode = *static_cast<ULONG *>(HeapInformation);
    if (mode != 0 && mode != 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// Created on first use, once even with several threads, and growable. It counts as a live heap
// from then on.
WINBASEAPI HANDLE WINAPI GetProcessHeap(void)
{
    static Heap *heap = [] {
        Heap *h = new Heap;
        g_liveHeaps++;
        return h;
    }();
    return heap;
}

} // extern "C"

namespace simwin32
{

// Replaces an earlier plan rather than adding to it; a count of 0 turns injection off.
void FailHeapAllocations(uint32_t after, uint32_t count)
{
    std::lock_guard<std::mutex> guard(g_injectLock);
    g_failAfter = after;
    g_failCount = count;
    g_injecting = count != 0;
}

uint32_t HeapLiveBlocks(HANDLE heap)
{
    Heap *h = ValidHeap(heap);
    if (h == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(h->lock);
    return h->liveBlocks;
}

// Covers the process heap too, where one GlobalAlloc block counts as two: its record and its data.
uint32_t TotalHeapLiveBlocks()
{
    return g_totalLiveBlocks;
}
uint32_t LiveHeapCount()
{
    return g_liveHeaps;
}

namespace detail
{
// Shares the heap's countdown, so calls from here and heap allocations use up the same steps.
bool InjectAllocationFailure()
{
    return InjectFailure();
}

void ResetHeapInjection()
{
    FailHeapAllocations(0, 0);
}
} // namespace detail

} // namespace simwin32
