#include "sim/host_memory.h"

#include <cstdint>
#include <sys/mman.h>

#include "sim/sanitizer.h"

namespace sim
{

void *MapHostMemory(size_t size, int prot, int flags, int fd, off_t offset)
{
#if QX_ASAN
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

} // namespace sim
