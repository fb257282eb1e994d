#pragma once
// GPU memory of the common layer: allocation requests and their private
// data, and the memory manager that creates, frees, locks, unlocks and
// renames allocations through the runtime's callbacks.
//
// Input policy: the runtime's answers are trusted only as far as the calls
// go (a handle it hands back is what later calls name); every count a caller
// gives is checked before a buffer is sized from it.
#include <cstdint>

#include "cm/cm.h"
#include "util/slot_pool.h"
#include "wire/private_data.h"

struct __CilDevice;
struct CilResource;
struct CilAllocRecord;

// ---- Allocation requests -----------------------------------------------------

enum : uint32_t {
    kCilAllocFromEnd = 0x1,         // both direction bits
    kCilAllocDriverBitsMask = 0x6,  // copied into word 14 bits 7-8
    kCilAllocFixedAddress = 0x8,    // the allocation manager may place it at a fixed GPU address
    kCilAllocNotForManager = 0x10,  // never in an allocation-manager pool
    kCilAllocCachedSegment2 = 0x20, // cached when it lives in segment 2 only
    kCilAllocNotCpuVisible = 0x40,  // allocations without a resource
};

// Placements of a request (the resource placement word's values).
enum : uint32_t {
    kCilPlaceSystem = 1,
    kCilPlaceLocal = 2,
    kCilPlaceNonLocal = 4,
    kCilPlaceAny = 6,
};

struct __CilAllocRequest {
    uint32_t size;
    uint32_t flags; // kCilAlloc*
    uint32_t placement;
    uint32_t allocKind;
    CilResource *resource;     // null: the allocation belongs to no resource
    CilAllocRecord *target;    // null: the resource's first allocation record
    uint32_t deviceEntryCount; // 0 means 1
    uint32_t keepPlacement;    // non-zero: the placement stands when no rule fixes the segment
};

// Segment choices.
enum : uint32_t {
    kCilSegment1 = 2,
    kCilSegment2 = 4,
    kCilSegmentBoth = 6,
};

uint32_t cilUsageClass(const __CilAllocRequest *request);
uint32_t cilClassAlignment(uint32_t usageClass);
uint32_t cilClassPriority(uint32_t usageClass);
uint32_t cilSegmentChoice(const __CilDevice *device, const __CilAllocRequest *request, uint32_t usageClass);

// Fills the 152-byte private data the request's target points at (the
// target field is read as a __CilAllocPrivateData pointer).
void cilFillAllocationInfo(__CilDevice *device, __CilAllocRequest *request);
HRESULT cilCreateAllocation(__CilAllocRequest *request, __CilDevice *device);
HRESULT cilDestroyAllocation(CilAllocRecord *record, __CilDevice *device);
// Locks (the entire allocation) and unlocks each record that has an
// allocation, so that the GPU is done with them; stops at the first failure.
void cilTouchAllocations(__CilDevice *device, CilAllocRecord *records, uint32_t count);
// Copies the layer's default path text ("c:\\") into a 260-byte
// destination; a text that does not fit is cut and reported with
// STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT cilSafeCopyPath(char *destination);

// An upload into a new allocation: byteCount bytes from source go to the
// target record's new allocation at (sourceOffset & 0x3F), which comes back
// as outputOffset.
struct __CilUploadRecord {
    uint32_t byteCount;
    uint32_t sourceOffset;
    uint32_t unused2;
    CilAllocRecord *target;
    uint32_t outputOffset; // out
    uint32_t unused5[3];
    const void *source;
};
HRESULT cilUploadToNewAllocation(__CilUploadRecord *upload, __CilDevice *device);

// ---- Memory manager ----------------------------------------------------------

// One allocation of an mmAlloc call.
struct __MmAllocDesc {
    uintptr_t handle; // 0 = create (out: the new __SvcAllocation); else an existing handle
    void *systemMemory;
    uint32_t word;
    void *privateData;
    uint32_t privateDataSize;
};

struct __MmAllocRequest {
    __SvcResource *resource;
    const void *resourcePrivateData;
    uint32_t resourcePrivateDataSize;
    uint32_t count;
    __MmAllocDesc *allocations;
    uint32_t fixedAddress;
    uint32_t notForManager;
    uint32_t freeIndividually; // the create call gets no resource handle either
};

struct __MmFreeRequest {
    __SvcResource *resource;
    uint32_t count;
    __SvcAllocation **records;
};

// The runtime's lock flags (bits 0-10) and the peek bit.
enum : uint32_t {
    kMmLockReadOnly = 0x1,
    kMmLockWriteOnly = 0x2,
    kMmLockDoNotWait = 0x4,
    kMmLockEntire = 0x10,
    kMmLockIgnoreSync = 0x8,
    kMmLockAcquireAperture = 0x40,
    kMmLockDiscard = 0x80,
    kMmLockNoExistingReference = 0x100,
    kMmLockRuntimeMask = 0x7FF,
    kMmLockPeek = 0x800,
};

struct __MmLockRequest {
    uint32_t gpuAddress; // out: fixed-address placements only
    uint32_t word;
    __SvcAllocation *record;
    uint32_t privateData;
    uint32_t pageCount;
    const uint32_t *pages;
    void *cpu; // out
    uint32_t flags;
    uint32_t newHandle;  // out: the lock answered another handle
    uint32_t peekHandle; // out: peek locks only
};

inline constexpr uint32_t kMmUnlockLockHandle = 0x80000000;
struct __MmUnlockRequest {
    uint32_t count; // bits 0-30; bit 31: the single record's lock handle
    __SvcAllocation **records;
};

// At most this many handles go in one free call of the runtime.
inline constexpr uint32_t kMmMaxFreeHandles = 53;
// The bounded wait for the shared engine lock word, in milliseconds.
inline constexpr uint32_t kMmEngineLockWaitMs = 2000;

HRESULT mmAlloc(__CmDevice *head, __MmAllocRequest *request);
HRESULT mmFree(const __MmFreeRequest *request, __CmDevice *head);
// Frees a record the command manager deferred, and its node.
HRESULT mmFreeDeferred(__CmDevice *head, __CmDeferredFree *node);
HRESULT mmLock(__CmDevice *head, __MmLockRequest *request);
HRESULT mmUnlock(const __MmUnlockRequest *request, __CmDevice *head);
void mmRename(__CmDevice *head, __SvcAllocation *record, uint32_t handle);

// Changes the shared use count by delta under the shared engine lock word.
// The caller's word is released only when this caller took it.
void mmChangeEngineUseCount(__CmDevice *head, int32_t delta);

// ---- GPU block pool ----------------------------------------------------------

// Fixed-size blocks of GPU memory in chunk allocations. A block is named by
// (chunk index, block index).
struct __CilGpuPool {
    __CilSlotPool *chunks; // slots are chunk records
    uint32_t chunkBytes;
    uint32_t blocksPerChunk;
    uint32_t blockBytes;
    int32_t current;         // the chunk that served the last request, -1 at first
    volatile uint32_t *lock; // the process-wide pool: the chip record's lock; else null
};

__CilGpuPool *gpuPoolCreate(uint32_t chunkBytes, uint32_t blocksPerChunk);
// Unlocks and destroys every chunk allocation (each through the device that
// made it); the status of the last call. The caller holds the pool's lock,
// if it has one.
HRESULT gpuPoolDestroy(__CilDevice *device, __CilGpuPool *pool);
// A device that goes takes its chunks with it: their allocations are its
// own. A device is served only from chunks it made, so no block of another
// device is lost. The caller holds the pool's lock, if it has one.
HRESULT gpuPoolReleaseDevice(__CilGpuPool *pool, const __CilDevice *device);
HRESULT gpuPoolGetBlock(__CilDevice *device, __CilGpuPool *pool, int32_t *chunkIndex, int32_t *blockIndex);
void gpuPoolFreeBlock(__CilGpuPool *pool, int32_t chunkIndex, int32_t blockIndex);
// The block's CPU address, locking its chunk when it is not; null when that fails.
void *gpuPoolMapBlock(__CilGpuPool *pool, __CilDevice *device, int32_t chunkIndex, int32_t blockIndex);
// With "QxGDW_DefaultPoolSettings" = 1 only: unlocks the chunk and nulls *cpu.
void gpuPoolUnmapBlock(__CilGpuPool *pool, __CilDevice *device, int32_t chunkIndex, void **cpu);
// The memory-manager record of a chunk's allocation, or null.
__SvcAllocation *gpuPoolChunkAllocation(__CilGpuPool *pool, int32_t chunkIndex);
