#pragma once
// The request of a buffer of its own with a CPU address in local memory,
// where the engine reaches it: what the tests and the demonstration upload
// into and read back from.
#include <cstdint>

#include "mm/mm.h"

inline __CilAllocRequest LocalBufferRequest(CilAllocRecord *target, uint32_t bytes)
{
    __CilAllocRequest request = {};
    request.size = bytes;
    request.placement = kCilPlaceLocal;
    request.keepPlacement = 1;
    request.allocKind = 45; // a class the kernel driver keeps out of the aperture
    request.flags = kCilAllocNotForManager;
    request.target = target;
    return request;
}
