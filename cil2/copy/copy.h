#pragma once
// CPU access to resources and copies between them: sub-resource locks
// (mapped directly, through a CPU shadow or through a staging copy), the
// staging copies themselves, the dispatch of a sub-resource copy to its
// path, and the CPU copies.
//
// Input policy: a lock request comes from the front end with the runtime's
// values, and a copy's boxes may not have been clipped. Both are checked
// before anything is expanded, mapped, locked or counted; a refused request
// (E_INVALIDARG) leaves the record, its counts, its mappings and the
// allocation's bytes as they were.
#include <cstdint>

#include "device/device.h"
#include "resource/record.h"

// ---- Locks ------------------------------------------------------------------------

// Lock flags (lockFlags).
enum : uint32_t {
    kResLockReadOnly = 0x1,
    kResLockWriteOnly = 0x2,
    kResLockNoOverwrite = 0x4,
    kResLockDiscard = 0x8,
    kResLockRange = 0x10,
    kResLockRect = 0x20,
    kResLockBox = 0x40,
    kResLockNotifyOnly = 0x80,
    kResLockDoNotWait = 0x200,
    kResLockViaStagingCopy = 0x400, // set by the layer; a caller's asks for the staging copy
    kResLockThisResource = 0x1000,
    kResLockUnpaddedRows = 0x2000,
    kResLockRegionKinds = kResLockRange | kResLockRect | kResLockBox,
    kResLockCallerFlags = 0x1 | 0x2 | 0x4 | 0x8 | kResLockRegionKinds | 0x80 | 0x200 | 0x1000 | 0x2000,
};

// Unlock flags (unlockFlags).
enum : uint32_t {
    kResUnlockUnmap = 0x800,
    kResUnlockThisResource = 0x1000,
};

// The region: a byte offset (first word), a rectangle or a box, as
// {left, top, right, bottom, front, back}; right, bottom and back exclusive.
struct CilLockRequest {
    CilResource *resource;
    uint32_t subresourceIndex;
    uint32_t lockFlags;
    const int32_t *region;
    void **outAddress;
    uint32_t *outPitch;      // optional
    uint32_t *outSlicePitch; // optional
};

struct CilUnlockRequest {
    CilResource *resource;
    uint32_t subresourceIndex;
    uint32_t unlockFlags;
};

#if defined(__i386__)
static_assert(sizeof(CilLockRequest) == 28, "a lock request is seven words");
static_assert(sizeof(CilUnlockRequest) == 12, "an unlock request is three words");
#endif

// D3DERR_WASSTILLDRAWING: a do-not-wait lock of a busy allocation.
inline constexpr HRESULT kResWasStillDrawing = HRESULT(0x8876021C);

// Gives the CPU an address for one sub-resource: expands fast-clear state
// first, honours discard, no-overwrite and do-not-wait, and goes through
// the staging copy where the memory cannot be used directly. S_OK;
// kResWasStillDrawing; E_INVALIDARG for a bad request (see the input
// policy above); E_FAIL for a 256th nested
// lock of one allocation; the memory manager's or the staging copy's
// failure. The outputs are written only on success.
HRESULT resLockSubresource(__CilDevice *device, CilLockRequest *request);
// Ends a lock: writes staged data back, unmaps, refreshes the bindings.
// S_OK (also for a sub-resource that is not locked); E_INVALIDARG for a bad
// index; the failure of the write-back copy.
HRESULT resUnlockSubresource(__CilDevice *device, const CilUnlockRequest *request);
// A resource that keeps its contents in a private CPU copy: the copy goes
// to the staging copy through the command stream, then to the resource.
HRESULT resUploadSysCopy(__CilDevice *device, CilResource *resource, uint32_t subresource);

// The two staged lock paths (the request's 0x400 set).
HRESULT resLockViaShadow(CilLockRequest *request, __CilDevice *device);
HRESULT resLockViaStaging(CilLockRequest *request, __CilDevice *device);

// Byte offset of a lock region inside its sub-resource, or of nothing (0).
uint32_t resLockRegionOffset(const CilResource &resource, const CilSubresource &sub, uint32_t lockFlags,
                             const int32_t *region);

// ---- Copies -------------------------------------------------------------------------

// A copy between two resources, built zeroed by the caller. Boxes are
// {left, top, right, bottom, front, back}; right < left or bottom < top
// mirrors that side.
struct CilBltArgs {
    CilResource *srcResource;
    CilResource *dstResource;
    uint32_t srcSubresource;
    uint32_t dstSubresource;
    int32_t srcBox[6];
    int32_t dstBox[6];
    int32_t clipRect[4];
    uint32_t reserved21[2];
    uint32_t pointFilter;
    uint32_t colorKey;
    uint32_t colorKeyHigh;
    uint32_t programOffset; // a state-buffer pixel program the draw runs instead of its own (0: its own)
    uint32_t flags;
    uint32_t flags2;
    uint32_t srcFormat;
    uint32_t dstFormat;
    uint32_t srcSlice;
    uint32_t dstSlice;
};
#if defined(__i386__)
static_assert(sizeof(CilBltArgs) == 128, "copy arguments are 32 words");
#endif

// CilBltArgs flags used here.
enum : uint32_t {
    kBltFormatsMayDiffer = 0x10,
    kBltDiscardDestination = 0x2000,
    kBltGpuPairShift = 16, // bits 16-20: a copy between GPUs' copies (source GPU x 2, 1 when they differ)
};
// CilBltArgs flags2: a staging copy's own transfer (to or from its owner),
// which never stages again; the blit's staging copies set it too.
enum : uint32_t {
    kBlt2StagingCopy = 0x80000000,
};

// Copies a box from one sub-resource to another on the first path that
// takes it (see the input policy of the copy entry). S_OK, also when a box
// is empty; E_INVALIDARG for a bad record (nothing written); the last
// path's failure, E_FAIL when none could copy.
HRESULT resCopy(__CilDevice *device, const CilBltArgs *args);
// A box in its resource's block units: 4 x 4 blocks (rounded outward in
// the box's orientation) or even-aligned 2 x 1 pairs.
void resBlockAlignBox(const CilResource *resource, int32_t *box);
// Clips one axis of a scaled copy to both sizes, trimming the other side
// in proportion; each side keeps its orientation. An empty span on either
// side is left as it is.
void resClipBltSpan(int32_t *srcStart, int32_t *srcEnd, int32_t *dstStart, int32_t *dstEnd, int32_t srcSize,
                    int32_t dstSize);
// An upload of a uniform system-memory image into a whole tagged
// sub-resource: records the image's value as the sub-resource's fast clear
// (tags filled, clear marks set, args->flags 0x4000000) and answers true;
// the copy itself still follows. Every element is compared.
bool resDetectUniformUpload(__CilDevice *device, CilBltArgs *args);
// The copy goes to the CPU rather than to the 3D blit.
bool resPreferCpuCopy(const CilBltArgs *args, const __CilDevice *device);
// A box between two volume levels: the CPU copy where it is preferred,
// else the 3D blit, and the CPU when that fails.
HRESULT resVolumeBlt(const CilBltArgs *args, __CilDevice *device);

// A range between two buffers, offsets and count in elements of each side's
// format (the length in the destination's).
struct CilBufBltArgs {
    CilResource *srcResource;
    CilResource *dstResource;
    uint32_t srcSubresource;
    uint32_t dstSubresource;
    uint32_t srcOffset;
    uint32_t dstOffset;
    uint32_t count;
};
#if defined(__i386__)
static_assert(sizeof(CilBufBltArgs) == 28, "a buffer copy is seven words");
#endif
// Copies the range by the GPU memory copy (inline pieces for a source the
// kernel does not hold, through the upload ring for a system-memory one
// when the option asks), or by the CPU for different formats, offsets of
// different parity and the largest lengths. A GPU failure falls back to
// the CPU. S_OK; E_INVALIDARG for a range outside either buffer (nothing
// written); the CPU copy's lock failure.
HRESULT resBufBlt(__CilDevice *device, const CilBufBltArgs *args);
HRESULT resBufBltCpu(const CilBufBltArgs *args, __CilDevice *device);

// A whole sub-resource from one GPU's copy to another's, or into the
// present target. control: bits 0-3 the target GPU, bits 4-7 the source
// GPU, kResPresentRecordsGiven when srcRecord and dstRecord name the
// allocations (else the first records, or the sub-resources' own when the
// source has several).
struct CilPresentCopyArgs {
    CilResource *srcResource;
    CilResource *dstResource;
    uint32_t srcSubresource;
    uint32_t dstSubresource;
    uint32_t control;
    CilAllocRecord *srcRecord;
    CilAllocRecord *dstRecord;
};
#if defined(__i386__)
static_assert(sizeof(CilPresentCopyArgs) == 28, "a present copy is seven words");
#endif
enum : uint32_t {
    kResPresentRecordsGiven = 0x100,
};
// The sub-resource's slices move in one GPU memory copy while only the
// target GPU is addressed (the previous target mask restored), or by the
// 3D blit when the level shares its tile. S_OK whatever the GPU answers;
// E_INVALIDARG for a record without resources, an index past a count or
// missing allocation records.
HRESULT resPresentCopy(__CilDevice *device, const CilPresentCopyArgs *args);
// A side allocation's range index (count ranges from it for the rows form)
// from the source GPU's copy to the target GPU's, in place. S_OK whatever
// the GPU answers; E_INVALIDARG without the record or its ranges.
HRESULT resPeerCopyRows(uint32_t sourceGpu, __CilDevice *device, CilSideAllocRecord *side, uint32_t index,
                        uint32_t count, uint32_t targetGpu);
HRESULT resPeerCopyRange(uint32_t sourceGpu, __CilDevice *device, CilSideAllocRecord *side, uint32_t index,
                         uint32_t targetGpu);

// The in-tile converters of the tiled upload, one per element size (64
// bits twice: the second for block-compressed destinations): the linear
// source's byte offset (row x pitch + byte column) of in-tile byte offset
// 'offset' (bits 0-13), relative to the tile's or unit's first element.
uint32_t resTileToLinear8(uint32_t offset, uint32_t pitch);
uint32_t resTileToLinear16(uint32_t offset, uint32_t pitch);
uint32_t resTileToLinear32(uint32_t offset, uint32_t pitch);
uint32_t resTileToLinear64(uint32_t offset, uint32_t pitch);
uint32_t resTileToLinear64Alt(uint32_t offset, uint32_t pitch);
uint32_t resTileToLinear128(uint32_t offset, uint32_t pitch);

// ---- Staging copies -------------------------------------------------------------------

// Staging request argument flags (beside the creation flags of resCreate).
enum : uint32_t {
    kResStageOneSubresource = 0x10,
    kResStageWriteOnly = 0x20,
    kResStageCpuOptimised = 0x200,
    kResStageLocalLinear = 0x400,
};
enum : uint32_t {
    kResStagingReadBack = 1,
    kResStagingUpload = 2,
};

struct CilStagingRequest {
    CilResource *record; // out
    CilResource *source;
    uint32_t subresourceIndex;
    uint32_t stagingKind;
    uint32_t argFlags;
    uint32_t reserved[4];
};
#if defined(__i386__)
static_assert(sizeof(CilStagingRequest) == 36, "a staging request is nine words");
#endif

// The owner's cached staging copy of the request's kind, or a new one
// (cached where allowed); with 'copy' the sub-resource's contents are
// copied into it. S_OK; E_OUTOFMEMORY for the record (record stays null);
// resCreate's or the copy's failure.
HRESULT resGetStagingCopy(__CilDevice *device, CilStagingRequest *request, uint32_t copy);
// Creates the owner's (args->source) cached CPU staging copy when it has
// none: linear, placement 1, with private CPU slices.
HRESULT resCreateStagingRecord(__CilDevice *device, CilCreateArgs *args);
// Copies one sub-resource box between two resources on the path that fits.
HRESULT resCopySubresource(__CilDevice *device, const CilBltArgs *args);

// ---- CPU copies ------------------------------------------------------------------------

// Copies one element by its size code (see the CPU copies).
void resCopyElement(uint8_t *destination, const uint8_t *source, const CilResource *resource,
                    uint32_t bitsPerElement);
// 1D and 2D sub-resources; the boxes in block units. S_OK; E_FAIL when the
// copy is not possible; E_INVALIDARG for a box outside its sub-resource
// (before any lock); the failing lock's code.
HRESULT resCopyCpu(__CilDevice *device, const CilBltArgs *args);
HRESULT resCopyVolumeCpu(__CilDevice *device, const CilBltArgs *args);
