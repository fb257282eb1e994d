#pragma once
// The hardware side of a GL context: its device part (common-layer device
// over the current command-manager record), the copy of the OS-service
// block, the constants of the state translation and the words of the first
// make-current; the procedures of this back end that live here.
#include "context/context.h"
#include "hw/driver.h"

struct __GlHwContext {
    __GlHwDevice device; // head: what the driver-wide device has too
    __GlOsCallbacks os;
    const void *surfaceFormats;
    uint32_t initialised; // set by the first make-current
    uint32_t hwDirty;
    uint32_t word31;
    float halves[6], one;
    const float *constants;
    __CilHashTable *shaderBinaries; // the context's shader-binary cache
    void *onDemand[7];
};

inline __GlHwContext *__glHwContextOf(const __GlContext *gc)
{
    return reinterpret_cast<__GlHwContext *>(gc->hwProcs.slot[kGlHwContextWord]);
}

// Driver operation 7: the hardware context of a GL context and its
// procedures; 0 (with nothing left made) when an allocation, the device
// set-up or the shader-binary cache fails.
uint32_t __glHwCreateContext(__GlContext *gc);
void __glHwInitContextProcs(__GlContext *gc);
// Live hardware contexts of the process.
uint32_t __glHwLiveContextCount();

enum : uint32_t {
    kGlHwDirtyRevalidateBuffers = 1u << 1,
    kGlHwDirtyMakeCurrent = (1u << 19) | (1u << 23),
};
