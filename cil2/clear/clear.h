#pragma once
// Clears of the common layer: the one clear entry (fast clears recorded in
// slice entries and tags, drawn clears through the 3D engine, CPU clears
// and partial clears through the tag memory), the fast-clear state of
// targets and textures at draw time, and the multisample companions that
// follow a set of bound targets.
//
// Input policy: views come from the front end. Every view is checked against
// its resource (first sub-resource, slices) before anything is written or
// recorded; a refused view gives E_INVALIDARG. Rectangles are clamped to
// the surface.
#include <cstdint>

#include "device/device.h"
#include "resource/record.h"
#include "view/view.h"

// clearControl bits.
enum : uint32_t {
    kClearColor = 0x1,
    kClearDepth = 0x2,
    kClearStencil = 0x4,
    kClearFill = 0x8,         // slot 0 is a plain surface view
    kClearDepthEncoded = 0x10, // depthValue already holds the depth bits
    kClearWhole = 0x20,
    kClearInitial = 0x40,
    kClearHiz = 0x80,
    kClearColorFastShift = 8, // 0x100 << slot: recorded as a fast clear
    kClearColorFastMask = 0xFF00,
    kClearDepthFast = 0x10000,
    kClearStencilFast = 0x20000,
    kClearValuesGiven = 0x40000,
    kClearByTags = 0x80000,
};

// clearedParts bits.
enum : uint32_t {
    kClearedHiz = 0x1,
    kClearedDepth = 0x2,
    kClearedColor = 0x4,
    kClearedAlways = 0x8,
};

struct CilClearArgs {
    CilView *colorViews[8];
    CilView *depthView;
    int32_t left, top, right, bottom; // elements; right and bottom exclusive
    uint32_t clearControl;
    uint8_t colorValues[8][16]; // in the view format's encoding, from the first byte
    uint32_t writeMasks[8];     // 15: all four channels
    float depthValue;
    uint32_t stencilValue;
    // Computed.
    uint32_t sliceCount;
    uint32_t replicatedValues[8][4];
    uint32_t depthBits;
    uint32_t stencilBits;
    uint32_t clearedParts;
};
#if defined(__i386__)
static_assert(sizeof(CilClearArgs) == 4 * (9 + 4 + 1 + 32 + 8 + 2 + 1 + 32 + 3), "clear record");
#endif

// Clears what the record names. S_OK (also with nothing to clear);
// E_INVALIDARG for a view outside its resource; E_FAIL when command space
// cannot be had; the CPU path's lock failure. The caller's record is not
// changed.
HRESULT resClear(__CilDevice *device, const CilClearArgs *args);
// Expands the fast clears still stored in the slices the view covers (part
// 1 colour, 2 depth, 4 stencil). S_OK or E_FAIL.
HRESULT resResolvePendingClear(__CilDevice *device, const CilView *view, uint32_t part);
// 1 when a partial colour clear may go through the tag memory.
uint32_t resCanClearPartialByTags(const CilClearArgs *args, const __CilDevice *device);

// The depth bits of a depth value for a depth-format kind (2: 16 bits, 4
// or 5: 24 bits, rounded to nearest; 8 or 9: the float's bits); other kinds
// answer 'previous'. The value is clamped to [0, 1]; a NaN encodes as 0 in
// the fixed-point kinds and keeps its bits in the float kinds.
uint32_t resEncodeDepth(float depth, uint32_t kind, uint32_t previous);
// Replicates a value of 'bits' bits to four words (8, 16, 24, 32, 64, 96,
// 128); other sizes leave 'out' as it was.
void resReplicateClearValue(const uint8_t value[16], uint32_t bits, uint32_t out[4]);

// ---- Clear passes --------------------------------------------------------------

// Dwords of one batch: fixed part and per slice.
inline constexpr uint32_t kClearBatchDwords = 382;
inline constexpr uint32_t kClearSliceDwords = 280;
inline constexpr uint32_t kClearBufferOverhead = 244;

// Draws the clear slice by slice in batches that fit the command buffer.
// S_OK; E_FAIL when a buffer cannot hold one batch of one slice, or a
// reservation fails again after a submission (slices done stay done).
HRESULT resEmitClearPasses(__CilDevice *device, CilClearArgs *args);
void resEmitClearSlice(CilClearArgs *args, __CilDevice *device, uint32_t slice, uint32_t firstInBatch,
                       uint32_t **cursor);
void resEmitColorFastClear(__CilDevice *device, CilClearArgs *args, uint32_t **cursor);
void resEmitDepthFastClear(__CilDevice *device, CilClearArgs *args, uint32_t **cursor);
// Clears by CPU inside the clamped rectangle of every locked sub-resource.
HRESULT resClearCpu(__CilDevice *device, CilClearArgs *args);
// One partial colour clear: the whole tiles by their tags, the strips drawn.
HRESULT resClearPartialByTags(__CilDevice *device, CilClearArgs *args);

// ---- Fast-clear state at draw time ------------------------------------------------

// Request of the colour expansion: flags (kResExpand*), views, and the count
// of views the chip-14 packing selection looks at.
struct CilViewExpandRequest {
    uint32_t flags;
    CilView *views[8];
    uint32_t viewCount;
};

// The slot's fast-clear registers before a draw. S_OK; E_INVALIDARG for a
// slot outside 0-7 or a view outside its resource (nothing written).
HRESULT resPrepareRenderTargetForDraw(__CilDevice *device, CilView *view, uint32_t slot, uint32_t **cursor);
HRESULT resPrepareDepthForDraw(__CilDevice *device, CilView *view, uint32_t **cursor);
uint32_t resViewHasUniformClear(__CilDevice *device, const CilView *view);
uint32_t resDecompressView(__CilDevice *device, const CilView *view, uint32_t forceFlag, uint32_t **cursor);
HRESULT resExpandColorClear(__CilDevice *device, const CilViewExpandRequest *request, uint32_t **cursor);
void resResetSliceFlags(const CilView *view);
void resResetBoundTargetFlags(__CilDevice *device);
uint32_t resSelectPackingC14(uint32_t mode, __CilDevice *device, CilView *const *views, uint32_t count,
                             uint32_t **cursor);

// ---- Multisample companions ---------------------------------------------------------

struct CilTargetSet {
    uint32_t colorCount;
    CilView *colorViews[8]; // packed from the first
    CilView *depthView;
    uint32_t flags; // bit 0: leave the depth target's companion as it is
};
enum : uint32_t {
    kTargetSetKeepDepth = 0x1,
};

void resMatchTargetMultisample(__CilDevice *device, const CilTargetSet *set);
HRESULT resSyncTargetMode(__CilDevice *device, const CilTargetSet *set);
HRESULT resDropColorMultisample(CilResource *resource, __CilDevice *device, uint32_t noExpand);
HRESULT resDropDepthMultisample(CilResource *resource, __CilDevice *device, uint32_t noExpand);
// Resets a side allocation's memory (the whole of it, or sub-resource n's
// range) through the 3D engine. S_OK, E_INVALIDARG or E_FAIL.
HRESULT resResetAuxMemoryRange(__CilDevice *device, CilSideAllocRecord *aux, uint32_t subresource,
                               uint32_t whole);
