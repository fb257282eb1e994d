#pragma once
// Uploads of the common layer: the inline upload, through which the layer
// and the front ends put bytes into GPU memory with GPU commands of the
// current context (a DMA copy, a 2D copy, inline data packets or a 2D
// host-data blit), and the process-wide upload ring that software paths
// write through the CPU and close with a GPU fence.
//
// Input policy: every size and offset a caller gives is checked against its
// allocation in 64 bits before anything is written; a request that fails
// writes nothing.
#include <cstdint>

#include "device/device.h"

struct CilView;

// ---- Inline upload -------------------------------------------------------------

enum : uint32_t {
    kCilUploadKindMask = 0xFF,  // request kinds 13, 18 and 22 take a 2D path
    kCilUploadSync = 0x100,     // synchronise the engines around the upload
    kCilUploadSyncOnce = 0x200, // with kCilUploadSync: once per batch
    // Second flags.
    kCilUploadSyncBefore = 0x100,
    kCilUploadDescriptors = 0x200, // the source holds 16-byte object references
};

struct CilUploadRequest {
    CilAllocRecord *destination;
    uint32_t destinationOffset;
    uint32_t flags;
    CilAllocRecord *source; // null: the bytes are at cpuSource
    uint32_t sourceOffset;
    uint32_t descriptorKind, descriptorSlot;
    uint32_t flags2;
    const void *cpuSource;
    uint32_t force2D;
    // Bit 0: a copy to the copy of the destination on the GPU of bits 1-4
    // (referenced with kind kCilUploadPeerKind | that GPU), else engine 2.
    uint32_t engineSelect;
    uint32_t size;
    uint32_t headRepeat; // leading bytes written again (chips with flags 0x30300)
};

// One entry of a descriptor upload's source (second flags
// kCilUploadDescriptors): the view whose 16-byte texture descriptor the
// entry becomes (null: the empty descriptor), referenced at descriptor slot
// descriptorSlot + entry of kind descriptorKind. Descriptor uploads travel
// as inline data, whatever the request kind.
struct CilObjectReference {
    const CilView *view;
    uint32_t level;
    uint32_t spare[2];
};
#if defined(__i386__)
static_assert(sizeof(CilObjectReference) == 16, "one descriptor per entry");
#endif

// The reference kinds of a destination on another GPU of the link: the
// allocation as the peer window shows that GPU's memory.
inline constexpr uint32_t kCilUploadPeerKind = 0x60;

// The ways of moving the bytes.
enum : uint32_t {
    kCilUploadDma = 0,
    kCilUploadCopy2D = 1,
    kCilUploadInlineData = 2,
    kCilUploadHostData = 3,
};

// 0, E_INVALIDARG (no destination, a range past an allocation, a
// descriptor upload from an allocation or of a size or offset that is no
// multiple of 16, or an entry that is no shader-resource view), E_NOTIMPL
// (a 2D copy between offsets that differ by an odd number of bytes, or a
// copy to another GPU that is no DMA copy between allocations),
// E_FAIL (no command space), or
// the error of the temporary allocation. With a cursor the commands go
// there and it moves on; without, they are reserved and committed here.
HRESULT cilUploadInline(__CilDevice *device, uint32_t **cursor, CilUploadRequest *request);
// The mode cilUploadInline would take for the request (the temporary of a
// large CPU source counted as a DMA source).
uint32_t cilUploadMode(const __CilDevice *device, const CilUploadRequest *request);

// ---- Upload ring ----------------------------------------------------------------

// One KB of the ring: the list runs in ring-offset order from node 0.
struct CilUploadRange {
    CilUploadRange *previous, *next;
    uint32_t offset;
    uint32_t sizeAndState; // bits 0-28 size, 29 open, 30 closed, 31 in use
    uint64_t fence;
};

enum : uint32_t {
    kCilRangeSizeMask = 0x1FFFFFFF,
    kCilRangeOpen = 1u << 29,
    kCilRangeClosed = 1u << 30,
    kCilRangeInUse = 1u << 31,
};

struct __CilUploadRing {
    uint32_t exists;
    CilAllocRecord *record;
    uint8_t *cpu;
    uint32_t size;
    CilUploadRange *nodes;
    uint32_t nodeCount;
    uint32_t searchStart;
    uint64_t fenceCounter; // last value issued
    void *fence;           // the ring's fence memory
    uint32_t attachCount;
    CilUploadRange *head;
    __CilDevice *owner;  // the device whose allocation the ring is
    uint32_t generation; // counts the rings made, so a device sees a new one
    volatile uint32_t spin;
    uint32_t holder; // non-zero while an allocation holds the spin word
};

enum : uint32_t {
    kCilRingFenceAtOnce = 0x1,
    kCilRingOpenRange = 0x2,
    kCilRingAlignShift = 2, // bits 2-9: the alignment class
};

struct CilUploadRingRequest {
    uint32_t size;
    uint32_t flags;
    uint32_t offset; // out
};

// Largest ring the option may ask for.
inline constexpr uint32_t kCilUploadRingMaxBytes = 64u << 20;

void cilUploadRingAttach(__CilDevice *device);
void cilUploadRingDetach(__CilDevice *device);
HRESULT cilUploadRingAlloc(__CilDevice *device, CilUploadRingRequest *request);
HRESULT cilUploadRingFence(__CilDevice *device, uint32_t usedSize);
// The ring's allocation record, CPU address and size, or E_FAIL without one.
HRESULT cilUploadRingInfo(__CilDevice *device, CilAllocRecord **record, uint8_t **cpu, uint32_t *size);
// The process's ring, for the tests.
const __CilUploadRing *cilUploadRingState();

CilUploadRange *uploadRingNewNode();
void uploadRingUnlinkNode(CilUploadRange *node, CilUploadRange *previous);
uint32_t uploadRingAlign(uint32_t offset, uint32_t alignmentClass);
uint32_t uploadRingFit(uint32_t size, uint32_t alignmentClass, uint32_t open);
uint32_t uploadRingFencePending(uint64_t fence);
