#pragma once
// Which parts a resource record has: the one decision both the size rules
// and the carving follow. Private to the resource area.
#include <cstdint>
#include "ntdef.h"
#include "resource/record.h"

struct __CilDevice;

// The shape of a record, from a description or from a filled header.
struct ResRecordShape {
    uint32_t usage, hints, layout, state, kind, subresourceCount, depth;
};

struct ResRecordPlan {
    uint64_t subresources; // N
    uint64_t slices;       // S: one per sub-resource, or the depth slices of each level
    uint64_t allocRecords; // N or 1
    uint64_t perGpuBytes;  // per sub-resource, 0 on one GPU
    bool systemMemory, staging;
    // Render target: the colour side, its tags and its multisample companion
    // with the companion's compression data and tags. An opened companion
    // keeps 72 bytes per sub-resource of spare room behind its side record.
    bool colorSide, colorTags, colorCompanion, compression, companionTags, openSpare;
    // Depth buffer: the depth side, the hierarchical depth companion, the
    // multisample companion and the tags.
    bool depthSide, hiz, depthCompanion, depthTags;
    // Stencil: the separate stencil plane of a depth buffer (or the plane
    // itself), its multisample companion and its tags.
    bool stencil, stencilCompanion, stencilMsaa, stencilTags;
    bool textureTags, aux;
};

// Slices of N sub-resources of a resource of depth D, without walking N.
uint64_t resSliceCount(uint64_t subresources, uint32_t depth);

// The parts of a created record.
void resPlanRecord(const __CilDevice *device, const ResRecordShape &shape, ResRecordPlan *plan);

// The parts of an opened record from the layout word of its first opened
// allocation. E_INVALIDARG when the opened allocations are missing, the first
// private data is too short, or the word carries bits it does not define,
// names a part the record cannot hold or more allocations than were opened.
// A stencil-plane bit adds usage 0x4 to the shape first.
HRESULT resPlanOpenRecord(const __CilDevice *device, ResRecordShape *shape, uint32_t openCount,
                          const CilOpenAllocation *openInfo, ResRecordPlan *plan);

// The size rules over a plan, in 64 bits: S_OK with the size, or
// E_INVALIDARG when it does not fit 32 bits.
HRESULT resPlannedSize(const ResRecordPlan &plan, uint32_t *size);
