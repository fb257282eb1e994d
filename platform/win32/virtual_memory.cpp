// Virtual memory over mmap, mprotect and munmap. Regions are whole 4 KB
// pages, reserved and committed in one call; each page keeps its own
// protection, so tests can see what a caller asked of every page, and
// PAGE_NOACCESS pages fault on any touch (guard pages).
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>
#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

constexpr size_t kPage = 4096;

struct Region {
    size_t size;                      // bytes, whole pages
    std::vector<uint32_t> protection; // one per page
};

std::mutex g_lock;
std::map<uintptr_t, Region> g_regions; // by base address
std::vector<simwin32::VirtualEvent> g_log;

int HostProtection(DWORD protection)
{
    switch (protection) {
    case PAGE_NOACCESS:
        return PROT_NONE;
    case PAGE_READONLY:
        return PROT_READ;
    case PAGE_READWRITE:
        return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE_READ:
        return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
        return -1;
    }
}

size_t WholePages(size_t bytes)
{
    return (bytes + kPage - 1) & ~(kPage - 1);
}

// The region holding [address, address + size), or null. Called locked.
std::map<uintptr_t, Region>::iterator RegionOf(uintptr_t address, size_t size)
{
    auto it = g_regions.upper_bound(address);
    if (it == g_regions.begin())
        return g_regions.end();
    --it;
    if (address - it->first >= it->second.size || size > it->second.size - (address - it->first))
        return g_regions.end();
    return it;
}

void Log(simwin32::VirtualEvent::Kind kind, uintptr_t address, size_t size, uint32_t protection)
{
    g_log.push_back({kind, address, size, protection});
}

} // namespace

extern "C" {

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect)
{
    const int host = HostProtection(flProtect);
    if (lpAddress != nullptr || dwSize == 0 || dwSize > 0x7FF00000u || host < 0 ||
        (flAllocationType & MEM_COMMIT) == 0 || simwin32::detail::InjectAllocationFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const size_t size = WholePages(dwSize);
    void *base = ::mmap(nullptr, size, host, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    const uintptr_t address = reinterpret_cast<uintptr_t>(base);
    g_regions[address] = Region{size, std::vector<uint32_t>(size / kPage, flProtect)};
    Log(simwin32::VirtualEvent::Alloc, address, dwSize, flProtect);
    return base;
}

BOOL WINAPI VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect)
{
    const int host = HostProtection(flNewProtect);
    const uintptr_t address = reinterpret_cast<uintptr_t>(lpAddress);
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = RegionOf(address, dwSize);
    if (host < 0 || dwSize == 0 || lpflOldProtect == nullptr || it == g_regions.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The pages the range touches change; the old protection is the first's.
    const uintptr_t first = (address - it->first) / kPage;
    const uintptr_t last = (address + dwSize - 1 - it->first) / kPage;
    if (::mprotect(reinterpret_cast<void *>(it->first + first * kPage), (last - first + 1) * kPage, host) !=
        0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpflOldProtect = it->second.protection[first];
    for (uintptr_t page = first; page <= last; page++)
        it->second.protection[page] = flNewProtect;
    Log(simwin32::VirtualEvent::Protect, address, dwSize, flNewProtect);
    return TRUE;
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(lpAddress);
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_regions.find(address);
    // Only whole regions are released, by their base and a size of 0.
    if (dwFreeType != MEM_RELEASE || dwSize != 0 || it == g_regions.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t size = it->second.size;
    ::munmap(lpAddress, size);
    g_regions.erase(it);
    Log(simwin32::VirtualEvent::Free, address, size, 0);
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void)
{
    return reinterpret_cast<HANDLE>(intptr_t(-1));
}

BOOL WINAPI FlushInstructionCache(HANDLE, LPCVOID lpBaseAddress, SIZE_T dwSize)
{
    // x86 keeps its instruction cache coherent; the call is only recorded.
    std::lock_guard<std::mutex> guard(g_lock);
    Log(simwin32::VirtualEvent::Flush, reinterpret_cast<uintptr_t>(lpBaseAddress), dwSize, 0);
    return TRUE;
}

// Read through the kernel: an unreadable page answers EFAULT, never a fault.
BOOL WINAPI IsBadReadPtr(const VOID *lp, UINT_PTR ucb)
{
    if (ucb == 0)
        return FALSE;
    const uintptr_t first = reinterpret_cast<uintptr_t>(lp);
    if (!lp || first + (ucb - 1) < first)
        return TRUE;
    uint8_t buffer[512];
    for (uintptr_t at = first, left = ucb; left;) {
        const size_t n = left < sizeof buffer ? size_t(left) : sizeof buffer;
        iovec local = {buffer, n}, remote = {reinterpret_cast<void *>(at), n};
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n))
            return TRUE;
        at += n;
        left -= n;
    }
    return FALSE;
}

} // extern "C"

namespace simwin32
{

std::vector<VirtualEvent> VirtualMemoryLog()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_log;
}

void ClearVirtualMemoryLog()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
}

uint32_t PageProtection(const void *address)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = RegionOf(reinterpret_cast<uintptr_t>(address), 1);
    if (it == g_regions.end())
        return 0;
    return it->second.protection[(reinterpret_cast<uintptr_t>(address) - it->first) / kPage];
}

uint32_t LiveVirtualRegions()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<uint32_t>(g_regions.size());
}

namespace detail
{

void ResetVirtualMemory()
{
    ClearVirtualMemoryLog();
}

} // namespace detail

} // namespace simwin32
