#pragma once
// The resource side of the 3D engine's draw state: the surface slots that
// map a bound surface's address range to its fast-clear tags, the binding
// references internal passes hold, the refresh of the registers that read a
// resource after its memory changed, the fence tracking of resource reads
// and writes, and the state of the internal passes (clear, expansion,
// decompression, mip generation) that draw on the driver's own behalf.
//
// Every emitter writes at a cursor its caller reserved and advances it; its
// largest emission is named beside it. The slot masks, the slot table and
// the allocations' per-device tables change under the device's slot spin
// word.
#include <cstdint>

#include "ntdef.h"
#include "resource/record.h"

struct __CilDevice;
struct CilView;

// The address mask of an internal pass's state-area range registers: the
// bits from bit 8 up in which the area's first byte and the byte after it
// agree (bits 0-7 are never compared).
inline uint32_t engStateRangeMask(uint32_t first, uint32_t end)
{
    uint32_t mask = 0xFFFFFF00u;
    const uint32_t differ = end ^ (first & ~0xFFu);
    if (differ) {
        const uint32_t n = 31 - static_cast<uint32_t>(__builtin_clz(differ));
        if (n >= 8)
            mask &= ~((n == 31 ? 0xFFFFFFFFu : (2u << n) - 1) & ~0xFFu);
    }
    return mask;
}

// ---- Fence tracking of resource reads and writes -------------------------------

// The binding a tracked write or read names: the resource, its first
// sub-resource, the count of sub-resources a read walks per slice, and the
// slices (array slices; stride: the resource's mip count).
struct CilFenceBinding {
    uint32_t word0;
    CilResource *resource;
    uint32_t subresource;
    uint32_t word3, word4;
    uint32_t count;
    uint32_t slices;
};

// Use flags of a write: bit 0 render target, bits 1-3 depth and stencil (bit
// 2 with colour written too), bit 4 the engine of index 6.
void engTrackSurfaceFence(__CilDevice *device, const CilFenceBinding *binding, uint32_t useFlags);
// Read flags 0x20, 0x40 and 0x80; raises the waits the earlier writes need.
void engEmitResourceWaits(__CilDevice *device, const CilFenceBinding *binding, uint32_t readFlags);

// ---- Surface slots and binding references ------------------------------------

// Dwords resReferenceAllocation may write: a full synchronisation block,
// one release (four dwords) per other slot and the five slot words.
inline constexpr uint32_t kResSlotRegisterDwords = 5;
inline constexpr uint32_t kResReferenceDwords = 37 + 4 * 64 + kResSlotRegisterDwords;
// Dwords resUnbindFromSlots reserves: the synchronisation and a release per
// slot.
inline constexpr uint32_t kResUnbindDwords = 37 + 4 * 64;
// Dwords resRefreshBindings may write (its own reservation).
inline constexpr uint32_t kResRefreshDwords = 64;

// Adds (add > 0) or removes (add <= 0) one binding reference on the
// resource and its companions; a count never goes below 0.
void resAddBindRef(CilResource *resource, int32_t add);

// Makes sure the allocation that holds the sub-resource owns a slot on this
// device, references it and its tags and writes the slot's registers at the
// cursor. S_OK (also when no slot could be had: then only the
// synchronisation block is written); E_INVALIDARG for a record without an
// allocation or a sub-resource it lacks; E_OUTOFMEMORY when the
// allocation's per-device table could not grow (nothing written).
HRESULT resReferenceAllocation(__CilDevice *device, CilResource *resource, uint32_t subresource,
                               uint32_t write, uint32_t **cursor);
HRESULT resReferenceAllocationC14(__CilDevice *device, CilResource *resource, uint32_t subresource,
                                  uint32_t write, uint32_t **cursor);

// Releases every slot this device holds for the resource and its
// companions (own reservation). S_OK or E_FAIL without command space.
HRESULT resUnbindFromSlots(__CilDevice *device, CilResource *resource);

// Rewrites the registers that read the resource after its memory changed
// (own reservation when cursor is null), flushes the texture caches and
// marks the other GPUs' copies stale. The new state word, or -1 when the
// multi-GPU slot pool is full.
int32_t resRefreshBindings(__CilDevice *device, CilResource *resource, uint32_t **cursor, uint32_t markStale);

// Records that one GPU holds the current copy of a sub-resource (all of
// them with flags bit 0).
struct CilGpuCopyMark {
    CilResource *resource;
    uint32_t subresource;
    uint32_t gpu;
    uint32_t flags;
};
void resMarkGpuCopy(const CilGpuCopyMark *mark, __CilDevice *device);

// True when the record exists and lives in segment 1 only.
bool resAllocInLocalOnly(const CilAllocRecord *record);

// ---- Internal pass state -----------------------------------------------------

// Dwords each emitter may write.
inline constexpr uint32_t kEngPassStateDwords = 11 + 11;
inline constexpr uint32_t kEngCacheFlushDwords = 3 + 11 + 3 + 1 + 2 * 5 + 2;
inline constexpr uint32_t kEngPassColorTargetsDwords = 8 * 16 + 4;
inline constexpr uint32_t kEngPassColorTargetDwords = 2 * 5 + 9 + 7 + 5 + 6 + 4;
inline constexpr uint32_t kEngDepthTargetsDwords = 3 + 11 + 2 + 4;
inline constexpr uint32_t kEngPassDepthViewDwords = 11 + 4 + kEngDepthTargetsDwords + 2;
inline constexpr uint32_t kEngPassTargetStateDwords = 36;
inline constexpr uint32_t kEngPassDepthTestDwords = 3 * 4 + kEngCacheFlushDwords;

// Enters (leave 0) or leaves the pass mode.
void engEmitPassState(uint32_t leave, __CilDevice *device, uint32_t **cursor);
// The flush groups of the mask (bit 0 colour, 1 depth, 2, 3 engines 5 and
// 8); with a null cursor in its own reservation.
void engEmitCacheFlushMask(__CilDevice *device, uint32_t mask, uint32_t **cursor);

// Up to eight colour targets from render-target views.
struct CilPassTargetSet {
    const CilView *views[8];
    uint32_t slice;
    uint32_t volume;
    uint32_t channelMasks[8]; // 4 bits each
    uint32_t wholeSlices;     // the compression range covers every slice
};
// 1 when it wrote the compression-data words, else 0.
uint32_t engEmitPassColorTargets(__CilDevice *device, const CilPassTargetSet *set, uint32_t **cursor);

// Colour target 0 from a resource's sub-resource and slice; targets 1-7 off.
struct CilPassTargetRequest {
    CilResource *resource;
    uint32_t subresource;
    uint32_t slice;
    CilResource *companion; // or null
    uint32_t companionSubresource;
};
HRESULT engEmitPassColorTarget(__CilDevice *device, const CilPassTargetRequest *request, uint32_t **cursor);
HRESULT engEmitPassDepthView(__CilDevice *device, const CilView *view, uint32_t slice, uint32_t **cursor);
HRESULT engEmitDepthPassTargets(CilResource *resource, __CilDevice *device, uint32_t subresource,
                                uint32_t **cursor);

struct CilPassTargetState {
    uint32_t sampleEnable;
    uint32_t mode;
    uint32_t **cursor;
};
void engEmitPassTargetState(const CilPassTargetState *state, __CilDevice *device);
void engEmitPassDepthTest(uint32_t write, uint32_t function, __CilDevice *device, uint32_t selector,
                          uint32_t final, uint32_t first, uint32_t second, uint32_t test, uint32_t **cursor);

// References every allocation of a resource through resReferenceAllocation.
struct CilReferenceAllRequest {
    __CilDevice *device;
    uint32_t count; // passed on as the sub-resource
    uint32_t endWord;
    uint32_t **cursor;
};
HRESULT resReferenceAllAllocations(const CilReferenceAllRequest *request, CilResource *resource,
                                   __CilDevice *device);
// ORs the resource's binding masks into the device's dirty masks after a
// GPU write into sub-resource n.
void resMarkBindingsDirty(CilResource *resource, uint32_t subresource, __CilDevice *device);
