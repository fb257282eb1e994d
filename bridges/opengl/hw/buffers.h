#pragma once
// Buffer storage in linear common-layer resources: creation, duplication
// and destruction of a buffer's resource, CPU locks, sub-allocation of
// stream ranges from a mapped buffer, the cache invalidation of written
// data, and the two stream buffers of each WGL context index.
#include <cstdint>

#include "hw/buffer_resources.h"

struct __GlContext;
struct __GlHwContext;
struct CilResource;
struct __CilDevice;

// The block a buffer's storage lives in: the description, the back end's
// resource wrapper (here the CPU address while mapped) and the resource.
struct __GlHwBufferBlock {
    __GlHwBuffer buffer;
    uint8_t *cpu; // mapped address, null otherwise
    __CilDevice *device; // the device the resource was made on
    uint32_t wrapper[7];
    // the resource record follows
};
CilResource *__glHwBufferResourceOf(__GlHwBuffer *buffer);
uint8_t *__glHwBufferMappedAddress(const __GlHwBuffer *buffer);

// Largest buffer the storage takes (bytes of the resource).
inline constexpr uint64_t kGlHwBufferMaxBytes = 0x40000000ull;
// Bytes of each stream buffer.
inline constexpr uint32_t kGlHwStreamBufferBytes = 0x3FFC00;

// The resource type of a type selector.
uint32_t __glHwBufferTypeOfSelector(uint32_t selector);

bool __glHwCreateBufferResource(__GlHwContext *hw, __GlHwBuffer **description);
bool __glHwDuplicateBufferResource(__GlHwContext *hw, __GlHwBuffer **buffer);
void __glHwDestroyBufferResource(__GlHwContext *hw, __GlHwBuffer **buffer);

struct __GlHwBufferLock {
    __GlHwBuffer *buffer;
    uint32_t flags;
    uint8_t *address; // out
    uint32_t pitch[2]; // out
};
bool __glHwLockBuffer(__GlHwContext *hw, __GlHwBufferLock *request);
void __glHwUnlockBuffer(__GlHwContext *hw, __GlHwBufferLock *request);

struct __GlHwStreamRequest {
    __GlHwBuffer **buffer;
    uint32_t bytes;
    uint32_t offset;  // out
    uint8_t *address; // out
};
bool __glHwStreamAlloc(__GlHwContext *hw, __GlHwStreamRequest *request);

// Writes and commits the invalidations that make the GPU see what the CPU
// wrote: the index-data word for role bit 1, the range of the whole buffer
// for role bit 0. False without storage or command space.
bool __glHwFlushBufferCaches(__GlHwContext *hw, __GlHwBuffer **buffer);
inline constexpr uint32_t kGlHwIndexInvalidate = 0x54005C01;
inline constexpr uint32_t kGlHwRangeInvalidate = 0x56002820;

// The stream-buffer set of a WGL context index.
struct __GlHwStreamSet {
    __GlHwBuffer *vertex;
    __GlHwBuffer *index;
    __GlHwBuffer *third;
    __CilDevice *device; // the device of the context that made it
};
bool __glHwCreateStreamBuffers(__GlContext *gc, __GlHwContext *hw);
void __glHwDestroyStreamBuffers(uint32_t index, void (*freeBlock)(void *));
__GlHwStreamSet *__glHwStreamSetOf(uint32_t index);
// Destroys the sets made on a hardware context's device before it goes;
// the next context of their index makes them again.
void __glHwReleaseDeviceStreamBuffers(__GlHwContext *hw);
// Test hook: the creation step (1 the vertex, 2 the index buffer) that
// fails next, 0 for none.
extern uint32_t __glHwStreamFailAt;

// The storage operations the buffer procedures stand on.
bool __glHwBufferStorageCreate(__GlContext *gc, __GlHwBuffer **record);
bool __glHwBufferStorageRecreate(__GlContext *gc, __GlHwBuffer **record);
void __glHwBufferStorageDestroy(__GlContext *gc, __GlHwBuffer *record);
void __glHwBufferStorageMark(__GlContext *gc, __GlHwBuffer *record, bool index);
bool __glHwBufferStorageLock(__GlContext *gc, __GlHwBuffer *record, uint32_t flags, uint8_t **address);
bool __glHwBufferStorageUnlock(__GlContext *gc, __GlHwBuffer *record);
bool __glHwBufferStorageCopyOut(__GlContext *gc, __GlHwBuffer *record, uint8_t *destination, uint32_t bytes);
