#pragma once
// What a command buffer of user mode carries beyond its packets: the end
// marker the common layer writes right after the last command of every
// submitted buffer. It is not counted in the command length, so the kernel
// never executes it; a reader of a buffer finds it at the command length.
#include <stdint.h>

// The four bytes "QxB2" as one little-endian dword.
constexpr uint32_t kCilCommandEndMarker = 0x32427851;
static_assert((kCilCommandEndMarker & 0xFF) == 'Q' && (kCilCommandEndMarker >> 24) == '2',
              "the marker reads \"QxB2\" in memory");

// The AllocationOffset of a patch-list entry that names no allocation (an
// empty reference for a slot that is now unbound): the kernel never patches
// it and its location is no address.
constexpr uint32_t kCilNeverPatched = 0xFFFFFFFF;
