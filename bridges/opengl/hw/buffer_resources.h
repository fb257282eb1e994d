#pragma once
// The hardware side of buffer objects: the 40-byte hardware record of a
// buffer, the nine buffer procedures (slots 107 to 114 and 120) with their
// pools, binding flags, lock flags and the mapping shadow, and the storage
// operations they stand on.
//
// The storage operations (creating, re-creating and destroying the
// resource, locking it, copying it into the shadow) are reached through one
// operations record, so the procedures above them do not depend on how the
// resource is made; the record holds the buffer storage routines
// (buffers.h).
#include <cstdint>

struct __GlContext;
struct __GlBufferObject;

// The hardware record of a buffer. The first four fields are the storage
// description; the role word is the binding flags, the access word the
// placement flags, the type selector the memory pool and the mapped word
// the mapped-dirty mark.
struct __GlHwBuffer {
    void *resource;  // the storage, null without
    uint32_t size;   // bytes of storage requested: GL size + 16
    uint16_t role;   // binding flags of the latest bind
    uint16_t access; // placement: bit 0 dynamic, bit 1 made by the driver for client data
    uint8_t discardLocked;
    uint8_t pad[3];
    uint32_t streamOffset, streamRemaining;
    uint32_t mapped;       // 1 while mapped directly or through the shadow
    uint32_t typeSelector; // memory pool: 2 or 4
    uint32_t resized;      // 1 after a re-creation for a new size
    uint32_t sizeCopy;
};
#if defined(__i386__)
static_assert(sizeof(__GlHwBuffer) == 40, "the 40-byte hardware buffer record");
#endif

// Binding flags by binding index, and the placement bits.
enum : uint16_t {
    kGlHwBufferVertex = 0x01,
    kGlHwBufferIndex = 0x02,
    kGlHwBufferUniform = 0x04,
    kGlHwBufferPixel = 0x08,
    kGlHwBufferFeedback = 0x10,
    kGlHwBufferTexture = 0x20,
    kGlHwBufferDynamic = 0x01,
    kGlHwBufferDriverMade = 0x02,
};
uint16_t __glHwBufferFlagOfBinding(uint32_t index);
// Bytes of the resource for a requested size: pixel buffers grow to the
// next multiple of 122,880 (an exact multiple gains one more); 0 when that
// would not fit 32 bits.
uint32_t __glHwBufferResourceBytes(uint32_t size, uint16_t role);
// The lock flags of a mapped range's access bits.
uint32_t __glHwMapRangeLockFlags(uint32_t access);

// The words of the hardware context the buffer procedures read and write.
struct __GlHwBufferWords {
    uint32_t chipCaps; // bit 11: no static placement
    uint32_t poolMode; // 1: static buffers may take pool 4
    uint32_t shrinkHint;
};
__GlHwBufferWords *__glHwBufferWordsOf(__GlContext *gc);

struct __GlHwBufferStorageOps {
    // Makes the storage of a record without one (the record may be
    // replaced by a larger one that starts with it).
    bool (*create)(__GlContext *gc, __GlHwBuffer **record);
    // Makes the storage again for the record's size and role.
    bool (*recreate)(__GlContext *gc, __GlHwBuffer **record);
    void (*destroy)(__GlContext *gc, __GlHwBuffer *record);
    // Marks the storage in place for a vertex or index binding.
    void (*markInPlace)(__GlContext *gc, __GlHwBuffer *record, bool index);
    bool (*lock)(__GlContext *gc, __GlHwBuffer *record, uint32_t flags, uint8_t **address);
    bool (*unlock)(__GlContext *gc, __GlHwBuffer *record);
    // Copies the storage's bytes into system memory through a temporary
    // resource backed by it.
    bool (*copyOut)(__GlContext *gc, __GlHwBuffer *record, uint8_t *destination, uint32_t bytes);
};
extern __GlHwBufferStorageOps __glHwBufferStorage;

// Puts the nine buffer procedures into the context's procedure table.
void __glHwInstallBufferProcs(__GlContext *gc);
