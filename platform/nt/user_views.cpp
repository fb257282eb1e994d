// System RAM's host backing and the separate views of it that read-only
// user mappings get. RAM lives in a shared memory file so that the same page
// frames can be mapped a second time with other protection: a process that
// writes through a read-only view faults, as it would on the platform.
#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "nt_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define QX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ASAN 1
#endif
#endif
#ifdef QX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace simnt::detail
{
namespace
{

int &RamFile()
{
    static int fd = -1;
    return fd;
}

// A mapping of 'size' bytes; under the sanitizer only in high memory, since
// qemu-user may otherwise hand out the sanitizer's shadow gap.
void *MapAnywhere(size_t size, int prot, int flags, int fd, off_t offset)
{
#ifdef QX_ASAN
    for (uintptr_t hint = 0x80000000u; hint < 0xF0000000u; hint += 0x08000000u) {
        void *p = mmap(reinterpret_cast<void *>(hint), size, prot, flags, fd, offset);
        if (p == MAP_FAILED)
            continue;
        if (reinterpret_cast<uintptr_t>(p) >= 0x40000000u) {
            __asan_unpoison_memory_region(p, size);
            return p;
        }
        munmap(p, size);
    }
    return nullptr;
#else
    void *p = mmap(nullptr, size, prot, flags, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

} // namespace

uint8_t *MapRamBacking(uint32_t size)
{
    int &fd = RamFile();
    if (fd < 0) {
        fd = memfd_create("simnt-ram", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, size) != 0)
            Bugcheck("cannot create the backing file of system RAM (errno %d)", errno);
    }
    return static_cast<uint8_t *>(MapAnywhere(size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
}

void *MapReadOnlyRamView(const uint32_t *ramPages, uint32_t count)
{
    if (RamFile() < 0 || count == 0)
        return nullptr;
    const size_t size = static_cast<size_t>(count) * PAGE_SIZE;
    // Reserve the whole range, then put each frame in its place.
    auto *base = static_cast<uint8_t *>(MapAnywhere(size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (!base)
        return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        void *page = mmap(base + static_cast<size_t>(i) * PAGE_SIZE, PAGE_SIZE, PROT_READ,
                          MAP_SHARED | MAP_FIXED, RamFile(), static_cast<off_t>(ramPages[i]) * PAGE_SIZE);
        if (page == MAP_FAILED) {
            munmap(base, size);
            return nullptr;
        }
    }
    return base;
}

void UnmapRamView(void *base, uint32_t count)
{
    munmap(base, static_cast<size_t>(count) * PAGE_SIZE);
}

} // namespace simnt::detail
