#pragma once
// Host memory for the simulated machine's large backings (system RAM, a
// board's register window and video memory): straight from the host's page
// allocator, zero-filled lazily, and given back at once when unmapped (the
// sanitizer's allocator would keep freed blocks in quarantine, and a 32-bit
// process runs out of room after a few adapters).
#include <cstddef>
#include <sys/types.h>

#include "sim/export.h"

namespace sim
{

// mmap with these arguments and no address of the caller's choosing; null
// when the host has no room. Under the address sanitizer the mapping lies in
// high memory only, since qemu-user does not know the sanitizer's shadow gap
// and may hand it out for a mapping without an address hint.
SIM_API void *MapHostMemory(size_t size, int prot, int flags, int fd, off_t offset);

} // namespace sim
