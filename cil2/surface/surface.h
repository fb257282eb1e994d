#pragma once
// Resources with GPU memory: creation of a resource's allocations (main
// allocations, companions and side allocations) through the memory manager,
// their destruction, the renewal of their storage in place, the fast-clear
// and compression state with its expansion passes, and the fills of side
// allocations through the engine.
//
// Input policy: every range a caller names is checked against its
// allocation in 64 bits before anything is written; a refused request
// writes nothing. What comes from the runtime or another process (the
// surface list of a system-memory resource, the private data of opened
// allocations) is checked before anything is registered; a creation that
// fails holds no allocation afterwards.
#include <cstdint>

#include "device/device.h"
#include "resource/record.h"
#include "wire/private_data.h"

// At most this many allocations per resource, main and side together.
inline constexpr uint32_t kResMaxAllocations = 51;

// ---- Creation and destruction --------------------------------------------------

// One sub-resource of a system-memory resource as the runtime lists it
// (the creation arguments' source).
struct CilSurfaceEntry {
    uint32_t width, height, depth;
    const void *address;
    uint32_t pitch, slicePitch;
};
#if defined(__i386__)
static_assert(sizeof(CilSurfaceEntry) == 24, "a surface entry is six words");
#endif

// Creation argument flags (argFlags).
enum : uint32_t {
    kResArgTiled = 0x1,
    kResArgLinear = 0x2,
    kResArgSourceLayout = 0x4,
    kResArgSourcePitches = 0x8,
    kResArgRenderTarget = 0x80,
    kResArgOwnDescription = 0x800,
};

// Turns a record whose header the caller filled into a resource: carves it,
// lays it out, describes every allocation (main, companions, side
// allocations), registers opened allocations and creates the others, and
// fills the allocation records. S_OK; E_OUTOFMEMORY; E_INVALIDARG for a
// refused header, a short surface list, opened private data that is not
// what this record needs, or more than 51 allocations; or the memory
// manager's failure. A failure leaves no allocation behind, so the caller
// may free the block (resDestroy of it stays harmless).
HRESULT resCreate(__CilDevice *device, CilCreateArgs *args);

// A 16 x 16 texture of format 128 with one level in any video memory, its
// record from the private heap: what a stage binds when it has nothing.
// Null on failure. resDestroyAndFree releases it.
CilResource *resCreatePlaceholder(__CilDevice *device);

// Releases what the resource holds: mappings, its staging copies, its
// private blocks, its surface slots, its per-device tables and every
// allocation of it and its companions; the record block stays the
// caller's. S_OK or the last failure (every step runs regardless). A second
// call touches nothing.
HRESULT resDestroy(__CilDevice *device, CilResource *resource);
// The same for records the layer allocated: also frees private CPU slice
// copies and the stencil plane's allocations, then the block.
HRESULT resDestroyAndFree(__CilDevice *device, CilResource *resource);

// Every allocation record of a resource with an allocation, in the order
// creation made them: main allocations, the colour multisample companion,
// its compression data and tags, the colour tags, the hierarchical depth
// buffer, the depth multisample companion, the depth tags, the stencil
// plane, its multisample companion and tags, the texture tags, the
// auxiliary allocation. Answers the count (at most kResMaxAllocations).
uint32_t resListAllocations(CilResource *resource, CilAllocRecord *records[kResMaxAllocations]);

// ---- Storage reallocation ------------------------------------------------------

// Gives a live resource fresh allocations for all its storage and keeps its
// record and contents: copies on the GPU, moves the current batch's
// references and the surface slots to the new allocations, releases the old
// ones. S_OK, E_OUTOFMEMORY or the memory or command manager's failure; on
// failure every record not yet moved keeps its old allocation.
HRESULT resReallocateStorage(__CilDevice *device, CilResource *resource);
// Describes and creates, in one memory-manager call, a new allocation for
// each record of the list (count records); fills 'replacements' with copies
// of the old records that carry the new handles.
HRESULT resCreateReplacementAllocations(__CilDevice *device, CilResource *resource, CilAllocRecord *const *old,
                                        uint32_t count, CilAllocRecord *replacements);

// ---- Compression state and fast-clear expansion -----------------------------------

// Expansion request flags.
enum : uint32_t {
    kResExpandResolveColor = 0x1,
    kResExpandResolveDepth = 0x2,
    kResExpandResolveStencil = 0x4,
    kResExpandColor = 0x8,
    kResExpandDepth = 0x10,
    kResExpandStencil = 0x20,
    kResExpandOwnSlices = 0x40,
    kResExpandCompanionSlices = 0x80,
    kResExpandForget = 0x100,
    kResExpandSavedWords = 0x200,
    kResExpandRectangle = 0x400,
};

struct CilExpandRequest {
    uint32_t expandFlags;
    CilResource *resource;
    uint32_t subresource;
    const int32_t *rect; // {left, top, right, bottom} with kResExpandRectangle
};

// Dwords a pass may write at a caller's pointer: the colour pass over
// 'slices' slices (compressible, with the saved words appended or not; tag
// fills not included: a caller's pointer with tags also needs a full sync
// and resFillBufferRangeDwords of the tag range), the depth pass with
// 'resolves' resolves. At least 368 + 4 x slices x (14 + compressible) + 3
// with the saved words, and 324 + 692 x resolves; more when the references
// of the resource and its companion may each have to free a slot.
uint32_t resDecompressColorDwords(uint32_t slices, uint32_t compressible, uint32_t savedWords);
uint32_t resDecompressDepthDwords(uint32_t resolves);

// Expands what a sub-resource's fast-clear and multisample state needs
// before the CPU or a copy reads it; with 'forget' the fast-clear state is
// dropped afterwards. S_OK at once when the resource holds no such state;
// E_INVALIDARG for a null resource or a sub-resource it lacks; the pass's
// failure.
HRESULT resDecompress(CilResource *resource, __CilDevice *device, uint32_t subresource, uint32_t forget);
// The colour pass: at the caller's cursor (advanced), or in its own command
// space, committed. S_OK; E_INVALIDARG for a bad request; E_FAIL without
// command space (slices already marked stay marked).
HRESULT resDecompressColor(__CilDevice *device, const CilExpandRequest *request, uint32_t **cursor);
// The depth and stencil pass and the multisample resolves.
HRESULT resDecompressDepth(__CilDevice *device, const CilExpandRequest *request, uint32_t **cursor);
// Sets the compression state (0-3) of 'count' array slices of one level
// (and of the multisample companion's).
void resSetCompressionState(CilResource *resource, uint32_t level, uint32_t count, uint32_t state);
// After a draw: the slices each target of the multisampled-target mask
// covers (through its current view) are marked written (state 3), so that a
// later copy or present resolves them again.
void resMarkTargetsWritten(__CilDevice *device);
// Chip code 14: settles the clear mode of a sub-resource's fast-cleared
// slices with the device's, expanding slices of the other mode first at the
// cursor. The mode (0 or 1).
uint32_t resSyncClearModeC14(__CilDevice *device, CilResource *resource, uint32_t subresource,
                             uint32_t **cursor);
// After a committed internal pass: the per-draw submission and idle
// options.
void resFinishPass(__CilDevice *device);

// ---- Format classification and the side set-ups -----------------------------------

// The layout bits of a resource's format, its memory layout (linear, tiled
// or none), its bits per element, its sides' tag modes and the allocation
// kind of its first allocation record; run for a resource and for each of
// its companions.
void resClassifyFormat(CilResource *resource, const __CilDevice *device);

// Allocation kinds of a resource's allocations.
enum : uint32_t {
    kResAllocVertexBuffer = 14,
    kResAllocIndexBuffer = 16,
    kResAllocAuxBuffer = 30,
    kResAllocAux = 32,
    kResAllocTexture = 35,
    kResAllocRenderTarget = 39, // + 1: a multisample companion
    kResAllocDepth = 41,        // + 1: a multisample companion
    kResAllocStencil = 43,      // + 1: a multisample companion
    kResAllocHiz = 45,
    kResAllocCompression = 46,
    kResAllocTags = 48,
};

// Classifies the format, lays out the resource and describes its main
// allocation in 'data' (the 152-byte private data); the first allocation
// record gets its kind, size and owner, and the record one allocation
// record. E_INVALIDARG without allocation records; the layout's errors.
HRESULT resSetupSingleAllocation(CilResource *resource, __CilDevice *device, __CilAllocPrivateData *data);

// Frees the per-device table of every allocation record the resource and
// its companions own (its main records, its sides' records and the
// companions' first records) and sets their counts to 0.
void resFreeDeviceTables(CilResource *resource);

// The side allocations of a resource, each described in 'data' (the
// 152-byte private data of its allocation) and its record given kind, size
// and owner. Sizes are computed in 64 bits; a total past 4 GB is E_FAIL.
// Fast-clear tags: a range per covered sub-resource, doubled on chips that
// need it. E_INVALIDARG without the side's ranges.
HRESULT resSetupTagAllocation(CilResource *resource, CilSideAllocRecord *side, __CilDevice *device,
                              __CilAllocPrivateData *data);
// Compression data: E_FAIL for element sizes without compression or a
// first level too large; sub-resources it does not cover are marked so.
HRESULT resSetupCompressionAllocation(CilResource *resource, CilSideAllocRecord *side, __CilDevice *device,
                                      __CilAllocPrivateData *data);
// The fixed 8,128-byte auxiliary allocation.
HRESULT resSetupSmallAuxAllocation(CilResource *resource, CilAllocRecord *record, __CilDevice *device,
                                   __CilAllocPrivateData *data);

// Bytes of one piece of a fill (2,048 units of 64 bytes).
inline constexpr uint32_t kResFillPieceBytes = 2048 * 64;

// The dwords resFillBufferRange may write for a fill of 'bytes' bytes: what
// a caller that hands in its own cursor must have reserved.
inline constexpr uint64_t resFillBufferRangeDwords(uint64_t bytes)
{
    return (bytes + kResFillPieceBytes - 1) / kResFillPieceBytes * 12 + 365;
}

// Fills a byte range of a side allocation (tags, compression data,
// auxiliary memory) with ones through the 2D engine. The range: the whole
// allocation with 'whole'; else 'byteCount' bytes, or 'count' times the
// size of sub-resource 'subresource's range entry, from that entry's offset
// + its size x 'first' + 'byteOffset'. Starts and counts are whole 32-byte
// tag groups. With a cursor the commands go there and it moves on; without,
// they are reserved, bracketed by a full engine sync and the pass mode, and
// committed here.
// S_OK; E_INVALIDARG (no allocation, a range outside it, a sub-resource
// without a range entry, a start or count not a multiple of 32); E_FAIL
// (no command space).
HRESULT resFillBufferRange(__CilDevice *device, CilSideAllocRecord *side, uint32_t first, uint32_t count,
                           uint32_t byteOffset, uint32_t whole, uint32_t **cursor, uint32_t subresource,
                           uint32_t byteCount);
