// System RAM's host backing and the separate views of it that user mappings
// get. RAM lives in a shared memory file so that the same page frames can be
// mapped a second time, at an address of the process's own and with its own
// protection: a process that writes through a read-only view faults, as it
// would on the platform, and one that writes through a writable view changes
// the pages the kernel sees.
#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "nt_internal.h"
#include "sim/host_memory.h"

namespace simnt::detail
{
namespace
{

int &RamFile()
{
    static int fd = -1;
    return fd;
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
    return static_cast<uint8_t *>(sim::MapHostMemory(size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
}

void *MapRamView(const uint32_t *ramPages, uint32_t count, bool writable)
{
    if (RamFile() < 0 || count == 0)
        return nullptr;
    const size_t size = static_cast<size_t>(count) * PAGE_SIZE;
    // Reserve the whole range, then put each frame in its place.
    auto *base =
        static_cast<uint8_t *>(sim::MapHostMemory(size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (!base)
        return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        void *page = mmap(base + static_cast<size_t>(i) * PAGE_SIZE, PAGE_SIZE,
                          writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED | MAP_FIXED, RamFile(),
                          static_cast<off_t>(ramPages[i]) * PAGE_SIZE);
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
