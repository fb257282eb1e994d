#pragma once
// Cross-GPU coherence of linked devices: which GPUs hold a stale copy of each
// sub-resource, the copies that bring a copy up to date (framed by
// synchronisation objects or cross-GPU fences), the fence values each GPU's
// uses were recorded at, and the back buffer's trip to GPU 0 at Present.
//
// State lives in the common layer's resource record: one 64-byte
// CoherenceEntry per sub-resource over its GPU-state block (gpuBlock), and a
// summary word with four stale-bitmap words per GPU in its front-end body.
// The bitmaps name sub-resources 0-127 only; beyond them the entries alone
// are authoritative and every scan walks the entries.
//
// Input policy: sub-resource indices and GPU numbers come from the driver's
// own paths; an index at or past the record's count, a GPU at or past the
// device's count, or a record without entries is ignored (nothing changes,
// nothing is copied). Every operation that moves the command manager's
// target mask restores it before it returns.
#include <cstdint>

#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "hw/resource.h"

// One sub-resource's cross-GPU state.
struct CoherenceEntry {
    uint32_t exclusion; // non-zero: never copied
    uint32_t reserved1[2];
    uint32_t readFence[kMaxGpuContexts];  // fence value of GPU g's last read use
    uint32_t writeFence[kMaxGpuContexts]; // fence value of GPU g's last write use
    uint16_t readWaiters[kMaxGpuContexts];
    uint16_t writeWaiters[kMaxGpuContexts];
    uint32_t frameSerial; // frame of the last deferred remote copy
    uint16_t staleMask;   // bit g: GPU g's copy is stale
    uint16_t reserved2;
    uint32_t staleFlag; // bit 0: some copy is stale
    uint32_t deferred;  // bit 0 a deferred remote copy pending, bit 1 deferred-copy tracking
    uint32_t reserved3[3];
};
static_assert(kMaxGpuContexts == 2, "an entry holds the fence words of two GPUs");
static_assert(sizeof(CoherenceEntry) == kResGpuStateBytes, "a coherence entry is the 64-byte GPU-state block");
static_assert(offsetof(CoherenceEntry, readFence) == 12 && offsetof(CoherenceEntry, writeFence) == 20 &&
              offsetof(CoherenceEntry, readWaiters) == 28 && offsetof(CoherenceEntry, writeWaiters) == 32 &&
              offsetof(CoherenceEntry, frameSerial) == 36 && offsetof(CoherenceEntry, staleMask) == 40 &&
              offsetof(CoherenceEntry, staleFlag) == 44 && offsetof(CoherenceEntry, deferred) == 48);

// The resource's summary word: bit 0 tracked for staleness (some entry is
// stale), bit 1 tracked for uses (some entry has a deferred copy pending),
// bit 2 the missing-source report was logged.
enum : uint32_t {
    kCoherenceStale = 0x1,
    kCoherenceUses = 0x2,
    kCoherenceReported = 0x4,
};
inline constexpr uint32_t kCoherenceBitmapSubresources = 128;

// Where the words live in the record.
CoherenceEntry *CoherenceEntryOf(CilResource *resource, uint32_t subresource);
uint32_t &CoherenceSummary(CilResource *resource);
uint32_t *CoherenceStaleBitmap(CilResource *resource, uint32_t gpu); // four words
// The depth surface's stencil part, which keeps entries of its own.
CilResource *LinkedResourceOf(CilResource *resource);

// Mark and resolve requests. Mark flags: bit 0 all sub-resources, bit 1 the
// resource itself too when bit 2 is set, bit 2 the linked resource, bit 3 the
// companion record instead of the resource.
struct CoherenceRequest {
    HwResource *resource;
    uint32_t subresource;
    uint32_t mask;
    uint32_t flags;
};
enum : uint32_t {
    kCoherenceAll = 0x1,
    kCoherenceSelfToo = 0x2,
    kCoherenceLinked = 0x4,
    kCoherenceCompanion = 0x8,
};

// Index of the first GPU whose copy is current, -1 when none is.
int32_t FindCurrentGpu(HardwareDevice *hw, CilResource *resource, uint32_t subresource);
void MarkSubresourceStaleOnGpus(HardwareDevice *hw, const CoherenceRequest *request);
void MarkSubresourceCurrentOnGpus(HardwareDevice *hw, const CoherenceRequest *request);
// Copies a sub-resource to one GPU from the first GPU with a current copy.
// flags: bits 8-11 the target GPU, bit 7 the companion record, bit 5 the
// linked resource's entry (bit 4 with it: the resource itself is marked
// current too), bit 1 deferred synchronisation, bit 2 surface only, bit 3
// signal the front end's synchronisation entry, bit 6 no binding refresh.
// 1 when a copy was made, else 0.
uint32_t CopySubresourceToGpu(HardwareDevice *hw, HwResource *resource, uint32_t subresource, uint32_t flags);
// Brings sub-resources up to date on GPUs. word: bits 7-22 the GPU mask, bit
// 0 all sub-resources, bit 6 the companion record, bit 5 the linked resource
// too (bit 4 with it: the resource itself too), bits 1-3 passed on to
// CopySubresourceToGpu.
void ResolveSubresourceAcrossGpus(HardwareDevice *hw, HwResource *resource, uint32_t subresource, uint32_t word);
// The same for a request (its mask and mark flags).
void ResolveSubresourceAcrossGpus(HardwareDevice *hw, const CoherenceRequest *request);

// Mask of the GPUs whose copy of the sub-resource is stale.
uint32_t StaleGpus(const HwResource *resource, uint32_t subresource);
// The resource's GPU uses are recorded (tracked for uses).
bool TrackedForUses(const HwResource *resource);
// Records GPU g's read or write use of a sub-resource at the current
// cross-GPU fence value.
void RecordGpuUse(HardwareDevice *hw, HwResource *resource, uint32_t subresource, uint32_t gpu, bool write);

// Cross-GPU fences: the counter written on GPU g (then incremented); a wait
// that submits until GPU g's fence memory reaches the value, bounded by
// 2,000 ms of the clock (E_FAIL and a log line when it expires).
HRESULT EmitCrossGpuFence(HardwareDevice *hw, uint32_t gpu);
inline constexpr uint32_t kCrossGpuWaitMilliseconds = 2000;
HRESULT WaitCrossGpuFence(HardwareDevice *hw, uint32_t gpu, uint32_t value);
// Waits for the recorded uses of other GPUs. flags: bit 0 the linked
// resource, bit 1 all sub-resources, bit 2 one pass per current GPU.
struct CrossGpuWaitRequest {
    CilResource *resource;
    uint32_t subresource;
    uint16_t maskA, maskB;
    uint32_t flags;
};
void WaitCrossGpuFences(HardwareDevice *hw, const CrossGpuWaitRequest *request);
// A request's wait: its GPUs are the writers (mask B).
void WaitCrossGpuFences(HardwareDevice *hw, const CoherenceRequest *request);
// After a draw: the current GPU's uses of the bound resources.
void RecordCrossGpuUse(HardwareDevice *hw);

// Before a draw.
void ResolveStageTexturesAcrossGpus(HardwareDevice *hw, uint32_t gpu);
void ResolveShaderTexturesAcrossGpus(HardwareDevice *hw);
// The written targets and the depth surface of a draw over the rectangle
// {left, top, right, bottom}: resolved (unless the draw covers them) or
// their uses waited for, then current on the current GPUs.
void SyncDrawTargetsAcrossGpus(HardwareDevice *hw, const int32_t rect[4]);

// Blits: resolves source and destination, marks the destination, and
// answers in resultMask the GPUs the copy runs on.
struct CrossGpuCopyRequest {
    HwResource *source, *destination;
    uint32_t destinationSubresource, sourceSubresource;
    uint32_t kind; // 0 Blt, 1 BufBlt, 2 TexBlt, 3 VolBlt
    uint32_t wholeDestination;
    uint32_t resultMask; // out
};
void PrepareCrossGpuCopy(HardwareDevice *hw, CrossGpuCopyRequest *request);
// Moves a buffer into a new allocation of local video memory.
HRESULT SyncBufferAcrossGpus(HardwareDevice *hw, HwResource *buffer);
// Present: the back buffer from the current GPU to GPU 0 through the
// staging records (made on first use).
HRESULT CopyBackBufferToPrimaryGpu(HardwareDevice *hw, HwResource *backBuffer, uint32_t subresource);
// Copies the last column and row of one sub-resource into its alignment
// padding (the common layer's fix-up over a one-level view of the kind).
void PadSubresourceEdges(__CilDevice *cil, CilResource *resource, uint32_t subresource, uint32_t viewKind);
// Frees the cross-GPU objects of the command manager (any partial state).
void DestroyCrossGpuObjects(HardwareDevice *hw);
