// Debug print into the capture of sim::debug, the version query and the
// probes of caller buffers.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include <sys/mman.h>
#include <unistd.h>

#include "nt_internal.h"
#include "sim/debug_capture.h"
#include "sim/nt_sim.h"
#include "sim/sanitizer.h"

namespace simnt
{
namespace
{

// The platform formats at most this many bytes per print.
constexpr size_t kMaxPrint = 512;

struct VersionState {
    ULONG major = 6, minor = 1, build = 7601;
};

VersionState &VersionGlobals()
{
    static VersionState *state = new VersionState;
    return *state;
}

// Does the host's asynchronous sync, which only walks the mappings over a
// range, see a hole? An emulator that keeps the whole guest space reserved
// does not: there only the residency query tells.
bool SyncSeesHoles()
{
    const long page = sysconf(_SC_PAGESIZE);
    void *p = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    munmap(p, static_cast<size_t>(page));
    return msync(p, static_cast<size_t>(page), MS_ASYNC) != 0 && errno == ENOMEM;
}

// A caller range that is not mapped at all: the first 64 KB never are (as
// on the platform), and the host tells about the rest, for the whole range
// at once.
bool CallerRangeUnmapped(const volatile VOID *Address, SIZE_T Length)
{
    auto start = reinterpret_cast<ULONG_PTR>(Address);
    if (start < 0x10000)
        return true;
    static const ULONG_PTR page = static_cast<ULONG_PTR>(sysconf(_SC_PAGESIZE));
    static const bool bySync = SyncSeesHoles();
    const ULONG_PTR first = start & ~(page - 1);
    const SIZE_T span = start + Length - first;
    if (bySync) {
        if (msync(reinterpret_cast<void *>(first), span, MS_ASYNC) != 0 && errno == ENOMEM)
            return true;
    } else {
        // The residency query fills a byte per page: a run of pages at a
        // time, into a small table on the stack.
        constexpr ULONG_PTR kRun = 256;
        unsigned char resident[kRun];
        for (ULONG_PTR from = first, left = span; left != 0;) {
            const ULONG_PTR run = std::min<ULONG_PTR>(left, kRun * page);
            if (mincore(reinterpret_cast<void *>(from), run, resident) != 0 && errno == ENOMEM)
                return true;
            from += run;
            left -= run;
        }
    }
#if QX_ASAN
    return __asan_region_is_poisoned(const_cast<VOID *>(Address), Length) != nullptr;
#else
    return false;
#endif
}

// A range the caller cannot write (code, read-only data): the host's map
// of the address space tells.
bool CallerRangeReadOnly(ULONG_PTR start, SIZE_T Length)
{
#ifdef MADV_POPULATE_WRITE
    // Faulting the pages in for writing succeeds only where every page's
    // mapping allows writing, and touches no byte: then the walk is not needed.
    const ULONG_PTR pageStart = start & ~ULONG_PTR(PAGE_SIZE - 1);
    if (start + Length > start &&
        madvise(reinterpret_cast<void *>(pageStart), start + Length - pageStart, MADV_POPULATE_WRITE) == 0)
        return false;
#endif
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return false;
    const ULONG_PTR end = start + Length;
    ULONG_PTR cursor = start;
    char line[512];
    while (cursor < end && std::fgets(line, sizeof(line), maps)) {
        unsigned long first, last;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &first, &last, perms) != 3 || last <= cursor)
            continue;
        if (first > cursor || perms[1] != 'w')
            break;
        cursor = last;
    }
    std::fclose(maps);
    return cursor < end;
}

void Probe(const volatile VOID *Address, SIZE_T Length, ULONG Alignment, bool forWrite = false)
{
    if (Length == 0)
        return;
    if (Alignment != 1 && Alignment != 2 && Alignment != 4 && Alignment != 8 && Alignment != 16) {
        detail::Raise(STATUS_DATATYPE_MISALIGNMENT);
        return;
    }
    auto start = reinterpret_cast<ULONG_PTR>(Address);
    if ((start & (Alignment - 1)) != 0) {
        detail::Raise(STATUS_DATATYPE_MISALIGNMENT);
        return;
    }
    // Null, wrapping and kernel ranges (pool blocks, registered kernel
    // records) fault as an access from user mode would. Under the address
    // sanitizer so does a range the caller does not own (past the end of its
    // buffer, freed), which the platform would answer with a fault too.
    if (start == 0 || start + Length < start || detail::InKernelMemory(start, Length) ||
        CallerRangeUnmapped(Address, Length) || (forWrite && CallerRangeReadOnly(start, Length)))
        detail::Raise(STATUS_ACCESS_VIOLATION);
}

} // namespace

void SetVersion(ULONG major, ULONG minor, ULONG build)
{
    VersionGlobals().major = major;
    VersionGlobals().minor = minor;
    VersionGlobals().build = build;
}

namespace detail
{
void ResetVersion()
{
    VersionGlobals() = VersionState{};
}
} // namespace detail
} // namespace simnt

using namespace simnt;

ULONG NTAPI vDbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, va_list arglist)
{
    char text[kMaxPrint];
    std::vsnprintf(text, sizeof text, Format, arglist);
    sim::debug::Record("kernel", ComponentId, Level, text);
    return STATUS_SUCCESS;
}

ULONG CDECL DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    ULONG status = vDbgPrintEx(ComponentId, Level, Format, args);
    va_end(args);
    return status;
}

ULONG CDECL DbgPrint(PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    ULONG status = vDbgPrintEx(DPFLTR_DEFAULT_ID, DPFLTR_INFO_LEVEL, Format, args);
    va_end(args);
    return status;
}

VOID NTAPI RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message)
{
    char text[kMaxPrint];
    std::snprintf(text, sizeof text, "*** Assertion failed: %s%s%s\n***   Source File: %s, line %lu\n",
                  Message ? Message : "", Message ? " " : "", static_cast<const char *>(FailedAssertion),
                  static_cast<const char *>(FileName), static_cast<unsigned long>(LineNumber));
    sim::debug::Record("kernel", DPFLTR_DEFAULT_ID, DPFLTR_ERROR_LEVEL, text);
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::abort();
}

NTSTATUS NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation)
{
    ULONG size = VersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW))
        return STATUS_INVALID_PARAMETER;
    std::memset(reinterpret_cast<PUCHAR>(VersionInformation) + sizeof(ULONG), 0, size - sizeof(ULONG));
    VersionInformation->dwMajorVersion = VersionGlobals().major;
    VersionInformation->dwMinorVersion = VersionGlobals().minor;
    VersionInformation->dwBuildNumber = VersionGlobals().build;
    VersionInformation->dwPlatformId = 2; // the NT platform
    if (size == sizeof(RTL_OSVERSIONINFOEXW))
        reinterpret_cast<PRTL_OSVERSIONINFOEXW>(VersionInformation)->wProductType = 1; // workstation
    return STATUS_SUCCESS;
}

VOID NTAPI ProbeForRead(const volatile VOID *Address, SIZE_T Length, ULONG Alignment)
{
    Probe(Address, Length, Alignment);
}

VOID NTAPI ProbeForWrite(volatile VOID *Address, SIZE_T Length, ULONG Alignment)
{
    Probe(Address, Length, Alignment, true);
}
