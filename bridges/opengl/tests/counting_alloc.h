#pragma once
// Allocation callbacks for GL context records that count live blocks and
// can fail the n-th allocation from now.
#include <cstdint>
#include <cstdlib>

#include "wgl/wgl.h"

struct GlCountingAlloc {
    static inline int64_t failIn = -1; // allocations left before one fails; -1 never
    static inline int64_t live = 0;
    static inline int64_t failures = 0;

    static void *WINAPI Allocate(__GlContext *, uint32_t bytes)
    {
        if (bytes == 0)
            return nullptr;
        if (failIn == 0) {
            failIn = -1;
            failures++;
            return nullptr;
        }
        if (failIn > 0)
            failIn--;
        live++;
        return std::calloc(1, bytes);
    }
    static void *WINAPI AllocateArray(__GlContext *gc, uint32_t count, uint32_t size)
    {
        if (count == 0 || size == 0 || count > 0xFFFFFFFFu / size)
            return nullptr;
        return Allocate(gc, count * size);
    }
    static void WINAPI Free(__GlContext *, void *block)
    {
        if (block) {
            live--;
            std::free(block);
        }
    }
    // The OS-service table with these allocation entries; the counters reset.
    static __GlOsCallbacks Block()
    {
        __GlOsCallbacks os = __glOsCallbackTable;
        os.allocate = Allocate;
        os.allocateArray = AllocateArray;
        os.free = Free;
        failIn = -1;
        live = 0;
        failures = 0;
        return os;
    }
};
