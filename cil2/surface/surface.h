#pragma once
// Resources with GPU memory: what the common layer does to a resource's
// allocations through the engine.
//
// Input policy: every range a caller names is checked against its
// allocation in 64 bits before anything is written; a refused request
// writes nothing.
#include <cstdint>

#include "device/device.h"
#include "resource/record.h"
#include "wire/private_data.h"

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
