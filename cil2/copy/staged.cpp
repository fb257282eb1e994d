// Locks served from a copy: a private CPU shadow of the staging copy for
// dynamic resources, or the staging copy's mapped allocation for the rest.
// A failure returns before any output is written or any lock is counted;
// a staging record made on the way stays with the resource.
#include "copy/copy_private.h"

#include "mm/mm.h"
#include "os/os.h"
#include "surface/surface.h"

namespace
{

constexpr uint32_t kStagedShadowStale = kResStateCreated;
constexpr uint32_t kTagShadow = osTag("SQx9");

// The staging copy keeps the owner's layout for unpadded rows, else the
// owner's pitches for the clients that ask for them.
uint32_t StagedLayoutFlags(const __CilDevice *device, uint32_t lockFlags)
{
    if (lockFlags & kResLockUnpaddedRows)
        return kResArgSourceLayout;
    if (device->clientCode == kCilClientD3D9Internal || device->clientCode == kCilClientOther)
        return kResArgSourcePitches;
    return 0;
}


// The owner's contents into its staging copy.
HRESULT Refill(__CilDevice *device, CilResource *owner, uint32_t index, CilResource *staging)
{
    const CilBltArgs args =
        resWholeCopyArgs(owner, index, staging, resStagingIndex(*staging, index), kBltFormatsMayDiffer);
    return resCopySubresource(device, &args);
}

} // namespace

HRESULT resLockViaShadow(CilLockRequest *request, __CilDevice *device)
{
    CilResource *r = request->resource;
    const uint32_t index = request->subresourceIndex;
    const uint32_t flags = request->lockFlags;
    CilCreateArgs args = {};
    args.source = r;
    args.stagingKind = kResStagingReadBack;
    args.argFlags = kResStageWriteOnly | StagedLayoutFlags(device, flags);
    HRESULT status = resCreateStagingRecord(device, &args);
    if (FAILED(status))
        return status;
    CilResource *staging = r->stagingCopy;
    const uint32_t stagingIndex = resStagingIndex(*staging, index);
    CilSubresource &s = staging->subresources[stagingIndex];
    if (!s.slices[0].cpuAddress) {
        // What the lock can address: the sub-resource's slices.
        const uint32_t depth = s.depth ? s.depth : 1;
        const uint64_t bytes = uint64_t(s.slicePitch) * depth;
        void *shadow = nullptr;
        if (!bytes || bytes > 0x7FFFFFFFu || osAllocMem(uint32_t(bytes), kTagShadow, &shadow) != kOsOk)
            return E_OUTOFMEMORY;
        for (uint32_t j = 0; j < depth; j++)
            s.slices[j].cpuAddress = static_cast<uint8_t *>(shadow) + uint64_t(s.slicePitch) * j;
        r->state |= kStagedShadowStale;
    }
    if (!(flags & kResLockDiscard) && (r->state & kStagedShadowStale)) {
        status = Refill(device, r, index, staging);
        if (FAILED(status))
            return status;
        r->state &= ~kStagedShadowStale;
    }
    r->subresources[index].stagingLocks++;
    // The unlock writes back unless the lock only read.
    if (CilAllocRecord *record = resSubresourceRecord(*staging, stagingIndex))
        record->recFlags = uint16_t((record->recFlags & ~kAllocRecReadOnly) |
                                    ((flags & kResLockReadOnly) ? uint32_t(kAllocRecReadOnly) : 0u));
    resWriteLockOutputs(request, s.slices[0].cpuAddress + resLockRegionOffset(*staging, s, flags, request->region), s);
    r->lockCount++;
    return S_OK;
}

HRESULT resLockViaStaging(CilLockRequest *request, __CilDevice *device)
{
    CilResource *r = request->resource;
    const uint32_t index = request->subresourceIndex;
    const uint32_t flags = request->lockFlags;
    CilStagingRequest staging = {};
    staging.source = r;
    staging.subresourceIndex = index;
    staging.stagingKind = kResStagingReadBack;
    staging.argFlags = kResStageWriteOnly | StagedLayoutFlags(device, flags);
    HRESULT status = resGetStagingCopy(device, &staging, 0);
    if (FAILED(status))
        return status;
    CilResource *copy = staging.record;
    if (!copy)
        return E_OUTOFMEMORY;
    if (copy != r->stagingCopy) {
        // Only the cached copy is found again at unlock.
        resDestroyAndFree(device, copy);
        return E_FAIL;
    }
    status = Refill(device, r, index, copy);
    if (FAILED(status))
        return status;

    const uint32_t stagingIndex = resStagingIndex(*copy, index);
    const CilSubresource &s = copy->subresources[stagingIndex];
    const uint32_t regionOffset = resLockRegionOffset(*copy, s, flags, request->region);
    if ((copy->state & kResStateCpuCopies) && s.slices[0].cpuAddress) {
        r->subresources[index].stagingLocks++;
        resWriteLockOutputs(request, s.slices[0].cpuAddress + regionOffset, s);
        return S_OK;
    }
    CilAllocRecord *a = resSubresourceRecord(*copy, stagingIndex);
    if (!a)
        return E_FAIL;
    if (a->lockDepth == 0xFF)
        return E_FAIL;
    if (a->handle) {
        __SvcAllocation *allocation = resSvcAllocation(*a);
        if (allocation->useState)
            cmFlushAll(device->cm);
        if (!(a->recFlags & kAllocRecMapped)) {
            __MmLockRequest lock = {};
            lock.record = allocation;
            lock.flags = (flags & (kResLockReadOnly | kResLockWriteOnly)) |
                         ((flags & kResLockDoNotWait) ? uint32_t(kMmLockDoNotWait) : 0u) | kMmLockEntire;
            status = mmLock(device->cm, &lock);
            if (FAILED(status))
                return (flags & kResLockDoNotWait) ? kResWasStillDrawing : status;
            a->recFlags |= kAllocRecMapped;
            a->lockAddress = static_cast<uint8_t *>(lock.cpu);
        }
    }
    uint8_t *base = a->handle ? a->lockAddress + s.slices[0].offset : s.slices[0].cpuAddress;
    r->subresources[index].stagingLocks++;
    resWriteLockOutputs(request, base + regionOffset, s);
    a->lockDepth++;
    a->recFlags = uint16_t((a->recFlags & ~kAllocRecReadOnly) | ((flags & kResLockReadOnly) ? uint32_t(kAllocRecReadOnly) : 0u));
    r->lockCount++;
    return S_OK;
}
