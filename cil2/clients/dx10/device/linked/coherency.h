#pragma once
// Which GPU's copy of each sub-resource is stale on linked GPUs, and the
// GPU-to-GPU copies that bring a stale copy up to date.
//
// State lives in the common layer's record: one 64-byte entry per
// sub-resource in its per-GPU block (a 16-bit stale mask with its stale
// bit, the same for the companion, and the lock word that is non-zero while
// the sub-resource is mapped), and in the record's front-end body after the
// Direct3D 10 words: the linked word (bit 0 some sub-resource is stale, the
// copy class) and per GPU a 128-bit set of stale sub-resources. The sets
// cover sub-resources 0-127; a higher index lives in its entry alone, and
// every scan reads the entries.
//
// Input policy: indices past the record's count, GPUs past the device's,
// and records without per-GPU blocks are ignored (nothing marked, nothing
// copied). Every routine that moves the target mask restores it.
#include <cstdint>

#include "device/linked/linked_gpus.h"
#include "device/resources.h"
#include "view/view.h"

struct LinkedSubState10 {
    uint16_t stale;          // bit g: GPU g's copy is stale
    uint16_t companionStale; // the same for the companion's storage
    uint32_t flags;          // bit 0 stale, bit 1 the companion is stale
    uint32_t lock;           // non-zero while mapped
    uint32_t spare[13];
};
static_assert(sizeof(LinkedSubState10) == kResGpuStateBytes, "an entry is the 64-byte per-GPU block");

// The linked word of a resource.
enum : uint32_t {
    kLinkedResourceStale = 0x1,
    kLinkedClassMirrored = 0x400, // copies and mip generation run on every GPU
    kLinkedClassInstance = 0x800, // they run on the target GPUs; the others go stale
};
inline constexpr uint32_t kLinkedSetSubresources = 128;

LinkedSubState10 *LinkedState(CilResource *r, uint32_t subresource);
uint32_t &LinkedWord(CilResource *r);
uint32_t *LinkedStaleSet(CilResource *r, uint32_t gpu); // four words
// The copy class, set at creation: per-GPU instances for render targets
// and depth-stencil resources, mirrored for the rest.
void SetLinkedClass(CilResource *r);

// A request over sub-resources: one, or all (kLinkedAll); the main storage,
// the companion's, or both.
enum : uint32_t {
    kLinkedAll = 0x1,
    kLinkedMain = 0x2,
    kLinkedCompanion = 0x4,
    kLinkedCompanionToo = 0x10, // refreshes also bring the companion up to date
    kLinkedCallerSyncs = 0x20,  // the caller orders the GPUs itself
    kLinkedNoBindingRefresh = 0x40,
};
struct LinkedRequest10 {
    CilResource *resource;
    uint32_t subresource;
    uint32_t gpuMask;
    uint32_t flags;
};

void MarkSubresourcesStale(LinkedGpuRecord *l, const LinkedRequest10 &request);
void MarkSubresourcesCurrent(LinkedGpuRecord *l, const LinkedRequest10 &request);
// The stale mask of one sub-resource (main storage, or the companion's).
uint32_t StaleGpus(CilResource *r, uint32_t subresource, bool companion = false);
// Lowest GPU whose copy is current, -1 when every copy is stale.
int32_t FirstCurrentGpu(LinkedGpuRecord *l, CilResource *r, uint32_t subresource, bool companion = false);
// Brings one sub-resource up to date on GPU g; 1 when it copied.
uint32_t RefreshSubresourceOnGpu(LinkedGpuRecord *l, CilResource *r, uint32_t subresource, uint32_t gpu,
                                 uint32_t flags);
// Every stale selected sub-resource brought up to date on the request's GPUs.
void RefreshSubresourcesOnGpus(LinkedGpuRecord *l, const LinkedRequest10 &request);

// Views: the sub-resources a view covers.
struct LinkedViewRange10 {
    CilResource *resource;
    uint32_t firstMip, mipCount, firstSlice, sliceCount;
};
LinkedViewRange10 LinkedViewRange(const CilView *v);
void MarkViewStale(LinkedGpuRecord *l, const CilView *v, uint32_t gpuMask);
void MarkViewCurrent(LinkedGpuRecord *l, const CilView *v, uint32_t gpuMask);
uint32_t RecomputeViewStaleMask(LinkedGpuRecord *l, const CilView *v);
void RefreshViewOnGpus(LinkedGpuRecord *l, const CilView *v, uint32_t gpuMask, uint32_t flags);
