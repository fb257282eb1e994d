#pragma once
// What the files of the copy area share: record lookups and the copy
// paths of the entry.
#include "copy/copy.h"
#include "cm/cm.h"

inline __SvcAllocation *resSvcAllocation(const CilAllocRecord &record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record.handle));
}

// The allocation record holding sub-resource 'index', or null when the
// state word names a record the resource lacks.
inline CilAllocRecord *resSubresourceRecord(CilResource &r, uint32_t index)
{
    const uint32_t slot = (r.subresources[index].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return r.allocRecords && slot < (r.allocRecordCount ? r.allocRecordCount : 1) ? &r.allocRecords[slot] : nullptr;
}

// The staging copy's sub-resource that stands for the owner's 'index'.
inline uint32_t resStagingIndex(const CilResource &staging, uint32_t index)
{
    return staging.subresourceCount == 1 ? 0 : index;
}

// Both resources of a copy exist and have the sub-resources it names.
inline bool resBltArgsValid(const __CilDevice *device, const CilBltArgs *args)
{
    return device && args && args->srcResource && args->dstResource && args->srcResource->subresources &&
           args->dstResource->subresources && args->srcSubresource < args->srcResource->subresourceCount &&
           args->dstSubresource < args->dstResource->subresourceCount;
}

// A lock's outputs: the address, and the pitches of the sub-resource it
// handed out.
inline void resWriteLockOutputs(const CilLockRequest *request, uint8_t *address, const CilSubresource &s)
{
    *request->outAddress = address;
    if (request->outPitch)
        *request->outPitch = s.pitch;
    if (request->outSlicePitch)
        *request->outSlicePitch = s.slicePitch;
}

// A lock for a staging copy's own transfer: this resource's memory, never
// its staging copy.
HRESULT resLockOwnMemory(__CilDevice *device, CilLockRequest *request);

// Whole-sub-resource copy arguments between a resource and its staging
// copy (marked as the staging copy's own transfer).
CilBltArgs resWholeCopyArgs(CilResource *source, uint32_t sourceIndex, CilResource *destination,
                            uint32_t destinationIndex, uint32_t flags);

// The 3D-engine blit (the blit library).
HRESULT cilBlt(__CilDevice *device, const CilBltArgs *args);
// Copies that would go by the 3D engine take it (false: the CPU copy).
constexpr bool kCopyBlitDrawsPixels = true;

// Command words of a copy path: a reservation (null without room), the
// current context's patch count, and the commit of what lies between start
// and end; with a failed status nothing is committed and the patches added
// since 'mark' go (E_FAIL).
uint32_t *resReserveWords(__CilDevice *device, uint32_t dwords);
uint32_t resPatchMark(__CilDevice *device);
HRESULT resCommitWords(__CilDevice *device, uint32_t *start, uint32_t *end, uint32_t mark, HRESULT status);

// The 2D-engine paths of the copy entry and their tests (copy_2d.cpp).
bool resCanCopySysmemStaged(const CilBltArgs *args, const __CilDevice *device);
bool resCanUploadInline(const CilBltArgs *args, const __CilDevice *device);
bool resCanReadBack2D(const CilBltArgs *args, const __CilDevice *device);
bool resCanCopyRowsLinear(const CilBltArgs *args, const __CilDevice *device);
HRESULT resCopySysmemStaged(__CilDevice *device, const CilBltArgs *args);
HRESULT resUploadInlineRows(__CilDevice *device, const CilBltArgs *args);
HRESULT resReadBack2D(__CilDevice *device, const CilBltArgs *args);
HRESULT resCopyRowsLinear(__CilDevice *device, const CilBltArgs *args);
// The tiled upload from system memory and its test (copy_tiled.cpp).
bool resCanCopyTiled(const CilBltArgs *args, const __CilDevice *device);
HRESULT resUploadLinearToTiled(__CilDevice *device, const CilBltArgs *args);
HRESULT resUploadTiledUnits(const CilBltArgs *args, __CilDevice *device);
HRESULT resUploadTiledRows(__CilDevice *device, const CilBltArgs *chunk);
