// Sub-resource locks: the request's checks, fast-clear expansion, the
// choice between a direct mapping and the staging copy, the memory
// manager's lock with discard, no-overwrite and do-not-wait, and the unlock
// that writes staged data back and refreshes the bindings.
//
// Every check runs before anything is expanded, mapped or counted; counts
// change only once the lock has succeeded, so a failed lock leaves the
// record as it was (save the expansions already made).
#include "copy/copy_private.h"

#include "mm/mm.h"
#include "pass/pass.h"
#include "surface/surface.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kLockNoOverwriteOrDiscard = kResLockNoOverwrite | kResLockDiscard;
constexpr uint32_t kProfileNoUnsyncNoOverwrite = 338;
// The resource's CPU shadow (or CPU-placement copy) is older than the GPU's.
constexpr uint32_t kShadowStale = kResStateCreated;

// Texel limits of a lock region: sub-resources laid out in 4 x 4 blocks
// count their sizes in blocks.
uint32_t TexelLimit(const CilResource &r, uint32_t size)
{
    if (!(r.layout & kResLayoutBlockCompressed))
        return size;
    return (r.state & kResStateBlockUnits) ? size * 4 : (size + 3) & ~3u;
}

bool RegionFits(const CilResource &r, const CilSubresource &s, uint32_t flags, const int32_t *region)
{
    const uint32_t kinds = flags & kResLockRegionKinds;
    if (!kinds)
        return true;
    if (!region)
        return false;
    if (kinds == kResLockRange) {
        const uint64_t bytes = uint64_t(s.slicePitch) * (s.depth ? s.depth : 1);
        return uint32_t(region[0]) < bytes;
    }
    const int32_t left = region[0], top = region[1], right = region[2], bottom = region[3];
    if (left < 0 || top < 0 || right < left || bottom < top)
        return false;
    if (uint32_t(right) > TexelLimit(r, s.width) || uint32_t(bottom) > TexelLimit(r, s.height))
        return false;
    if (kinds == kResLockBox) {
        const int32_t front = region[4], back = region[5];
        if (front < 0 || back < front || uint32_t(back) > (s.depth ? s.depth : 1))
            return false;
    }
    return true;
}

// The checks of a lock request: E_INVALIDARG, or S_OK with the flags the
// lock works with.
HRESULT CheckLockRequest(const CilLockRequest *request, uint32_t *flags)
{
    if (!request || !request->resource || !request->outAddress)
        return E_INVALIDARG;
    const CilResource &r = *request->resource;
    if (!r.subresources || !r.allocRecords || request->subresourceIndex >= r.subresourceCount)
        return E_INVALIDARG;
    const uint32_t f = request->lockFlags;
    if (f & ~(kResLockCallerFlags | kResLockViaStagingCopy))
        return E_INVALIDARG;
    const uint32_t kinds = f & kResLockRegionKinds;
    if (kinds & (kinds - 1))
        return E_INVALIDARG;
    if (!RegionFits(r, r.subresources[request->subresourceIndex], f, request->region))
        return E_INVALIDARG;
    *flags = f;
    return S_OK;
}

bool PrivateSlices(const CilResource &r, const CilSubresource &s)
{
    return (r.state & kResStateCpuCopies) && s.slices && s.slices[0].cpuAddress;
}

void Unmap(__CilDevice *device, CilAllocRecord &a)
{
    if (a.handle && (a.recFlags & kAllocRecMapped)) {
        __SvcAllocation *allocation = resSvcAllocation(a);
        __MmUnlockRequest unlock = {1, &allocation};
        mmUnlock(&unlock, device->cm);
    }
    a.recFlags &= uint16_t(~(kAllocRecKeepMapping | kAllocRecMapped | kAllocRecReadOnly));
    a.lockAddress = nullptr;
}


} // namespace

uint32_t resLockRegionOffset(const CilResource &r, const CilSubresource &s, uint32_t lockFlags,
                             const int32_t *region)
{
    if (!region)
        return 0;
    if (lockFlags & kResLockRange)
        return uint32_t(region[0]);
    if (!(lockFlags & (kResLockRect | kResLockBox)))
        return 0;
    const uint32_t bytes = (r.bitsPerElement + 7) / 8;
    const uint32_t left = uint32_t(region[0]), top = uint32_t(region[1]);
    uint32_t offset = (r.layout & kResLayoutBlockCompressed) ? (left / 4) * bytes + (top / 4) * s.pitch
                                                               : top * s.pitch + left * bytes;
    if (lockFlags & kResLockBox)
        offset += uint32_t(region[4]) * s.slicePitch;
    return offset;
}

namespace
{

// 'ownMemory': the lock of a staging copy's own transfer, which maps this
// resource's memory and never goes through the staging copy again (that
// copy would lock the resource once more, without end).
HRESULT LockSubresource(__CilDevice *device, CilLockRequest *request, bool ownMemory)
{
    uint32_t flags = 0;
    if (!device || !device->cm)
        return E_INVALIDARG;
    HRESULT status = CheckLockRequest(request, &flags);
    if (FAILED(status))
        return status;
    CilResource *r = request->resource;
    const uint32_t index = request->subresourceIndex;
    CilAllocRecord *a = resSubresourceRecord(*r, index);
    if (!a)
        return E_INVALIDARG;
    if (a->lockDepth == 0xFF)
        return E_FAIL;
    CilResource *staging = r->stagingCopy;
    const bool redirect = r->subresources[index].stagingLocks && !(flags & kResLockThisResource);
    if (redirect && (!staging || !staging->subresources))
        return E_FAIL;

    if (device->options.QxGDW_D3D_TextureCompress && r->textureCompressCopy)
        r->textureCompressDirty = 1;

    // The record the lock maps: the resource's own, or its staging copy's
    // while the sub-resource is redirected there.
    CilResource *target = r;
    uint32_t targetIndex = index;
    const bool readOnly = flags & kResLockReadOnly;
    uint8_t *base = nullptr;
    bool mapped = false, newHandle = false;

    const CilSubresource &own = r->subresources[index];
    if (PrivateSlices(*r, own) || !a->handle) {
        base = own.slices[0].cpuAddress;
    } else if (a->lockDepth > 0 && a->lockAddress) {
        base = a->lockAddress + own.slices[0].offset;
    } else {
        if (cilSimulatorMode)
            cilFlushAllGpus(device);
        if (!readOnly && !(flags & kResLockNotifyOnly)) {
            resSetCompressionState(r, index, 1, 3);
            if (r->depthSide)
                resSetCompressionState(r->depthSide->stencilCompanion, index, 1, 3);
        }
        if ((r->colorSide || r->depthSide) &&
            ((r->layout & kResLayoutMultisample) || (own.stateWord & kSubStateFastClear))) {
            status = resDecompress(r, device, index, readOnly ? 0 : 1);
            if (FAILED(status))
                return status;
        }
        if (redirect) {
            target = staging;
            targetIndex = resStagingIndex(*staging, index);
            a = resSubresourceRecord(*staging, targetIndex);
            if (!a)
                return E_FAIL;
            if (a->lockDepth == 0xFF)
                return E_FAIL;
        }
        const CilSubresource &s = target->subresources[targetIndex];
        if (redirect && (PrivateSlices(*target, s) || !a->handle))
            base = s.slices[0].cpuAddress;
        else if (redirect && a->lockDepth > 0 && a->lockAddress)
            base = a->lockAddress + s.slices[0].offset;
        const bool multiGpuMirror = device->gpuCount > 1 && (target->hints & 0x800);
        // A caller may ask for the staging copy itself (the Direct3D 9
        // front end does for its substituted 16-bit targets).
        bool viaStaging = flags & kResLockViaStagingCopy;
        flags &= ~kResLockViaStagingCopy;
        if (flags & kResLockThisResource) {
            viaStaging = viaStaging || (multiGpuMirror && !ownMemory);
        } else if (s.stateWord & kSubStateInitialClear) {
            viaStaging = true;
            flags &= ~kLockNoOverwriteOrDiscard;
        } else if (target->layout & kResLayoutTiled) {
            // Tiled memory is shown to the CPU in rows through the staging
            // copy, also where it could be mapped directly: the mapping
            // holds the tiles themselves, which the CPU copies and clears
            // address by tile.
            viaStaging = true;
        }
        if ((flags & kResLockUnpaddedRows) && (target->layout & kResLayoutLinear) && s.pitch != s.rowBytes) {
            viaStaging = true;
            flags &= ~kLockNoOverwriteOrDiscard;
        }

        const bool dynamic = target->hints & kResHintDynamic;
        bool unsynchronised = false;
        if (dynamic) {
            if (a->recFlags & kAllocRecKeepMapping) {
                if (((flags & kResLockNoOverwrite) && !(flags & kResLockDiscard)) || readOnly)
                    base = a->lockAddress + s.slices[0].offset;
                else
                    Unmap(device, *a);
            }
            const uint32_t appId = device->profile ? device->profile->appId : 0;
            if (!base && (flags & kResLockNoOverwrite) && (a->recFlags & kAllocRecSegment2) &&
                appId != kProfileNoUnsyncNoOverwrite) {
                flags |= kResLockDoNotWait;
                unsynchronised = true;
            }
        } else {
            flags &= ~kLockNoOverwriteOrDiscard;
        }

        if (!base && !viaStaging) {
            mapped = true;
            // Direct mapping.
            __SvcAllocation *allocation = resSvcAllocation(*a);
            const bool doNotWait = flags & kResLockDoNotWait;
            const bool discard = flags & kResLockDiscard;
            bool flushed = false;
            if (!doNotWait && !discard && allocation->useState) {
                cmFlushAll(device->cm);
                flushed = true;
            }
            // A discard keeps the old contents for the draws already issued:
            // "no existing reference" only while the open batch names none.
            // A placement of the manager is renamed beside the batch's
            // reference; an allocation of its own has its draws submitted
            // first, so that the runtime renames it while the GPU holds it.
            if (discard && allocation->useState && !allocation->placement) {
                cmFlushAll(device->cm);
                flushed = true;
            }
            const bool noExistingReference = discard && (flushed || !allocation->useState);
            __MmLockRequest lock = {};
            lock.record = allocation;
            lock.flags = kMmLockEntire | (discard ? uint32_t(kMmLockDiscard) : 0u) | (doNotWait ? uint32_t(kMmLockDoNotWait) : 0u) |
                         (flags & (kResLockReadOnly | kResLockWriteOnly)) |
                         (unsynchronised ? uint32_t(kMmLockIgnoreSync) : 0u) |
                         ((target->state & kResStateDirectMap) ? uint32_t(kMmLockAcquireAperture) : 0u) |
                         (noExistingReference ? uint32_t(kMmLockNoExistingReference) : 0u);
            status = mmLock(device->cm, &lock);
            if (FAILED(status)) {
                if (doNotWait)
                    return kResWasStillDrawing;
                if (!(target->state & kResStateDirectMap))
                    return status;
                viaStaging = true;
            } else {
                a->recFlags |= kAllocRecMapped;
                a->lockAddress = static_cast<uint8_t *>(lock.cpu);
                if (dynamic && (flags & kResLockNoOverwrite) && (a->recFlags & kAllocRecBufferSegment2))
                    a->recFlags |= kAllocRecKeepMapping;
                newHandle = lock.newHandle != 0;
                base = a->lockAddress + s.slices[0].offset;
            }
        }

        if (viaStaging && !base) {
            CilLockRequest staged = *request;
            staged.resource = target;
            staged.subresourceIndex = targetIndex;
            staged.lockFlags = flags | kResLockViaStagingCopy;
            if (dynamic && !(target->layout & kResLayoutPacked))
                status = resLockViaShadow(&staged, device);
            else {
                staged.lockFlags &= ~kLockNoOverwriteOrDiscard;
                status = resLockViaStaging(&staged, device);
            }
            if (SUCCEEDED(status) && (flags & kResLockDiscard)) {
                // The unlock writes the copy back as a discard.
                CilResource *copy = target->stagingCopy;
                if (CilAllocRecord *record = copy ? resSubresourceRecord(*copy, resStagingIndex(*copy, targetIndex)) : nullptr)
                    record->recFlags |= kAllocRecDiscard;
            }
            if (SUCCEEDED(status) && redirect)
                r->subresources[index].stagingLocks++;
            return status;
        }
    }

    const CilSubresource &s = target->subresources[targetIndex];
    resWriteLockOutputs(request, base + resLockRegionOffset(*target, s, flags, request->region), s);
    if (mapped)
        target->state = newHandle ? target->state | kResStateLockSecond : target->state & ~kResStateLockSecond;
    // A redirected lock of a CPU shadow is counted on the sub-resource
    // alone: its unlock never unmaps the shadow.
    if (!redirect || !(target->state & kResStateCpuCopies))
        a->lockDepth++;
    if (readOnly)
        a->recFlags |= kAllocRecReadOnly;
    if (redirect)
        r->subresources[index].stagingLocks++;
    target->lockCount++;
    return S_OK;
}

} // namespace

HRESULT resLockSubresource(__CilDevice *device, CilLockRequest *request)
{
    return LockSubresource(device, request, false);
}

HRESULT resLockOwnMemory(__CilDevice *device, CilLockRequest *request)
{
    return LockSubresource(device, request, true);
}

HRESULT resUnlockSubresource(__CilDevice *device, const CilUnlockRequest *request)
{
    if (!device || !device->cm || !request || !request->resource)
        return E_INVALIDARG;
    CilResource *r = request->resource;
    const uint32_t index = request->subresourceIndex;
    if (!r->subresources || !r->allocRecords || index >= r->subresourceCount)
        return E_INVALIDARG;
    CilSubresource &s = r->subresources[index];
    CilResource *staging = r->stagingCopy;
    // A this-resource lock of a linked board's instanced resource went to
    // the staging copy (its own record was not mapped): its unlock ends
    // there too, so the data written reaches the resource.
    const CilAllocRecord *own = resSubresourceRecord(*r, index);
    const bool stagedOwn = (request->unlockFlags & kResUnlockThisResource) && device->gpuCount > 1 &&
                           (r->hints & 0x800) && own && own->lockDepth == 0;
    const bool redirected = s.stagingLocks && (!(request->unlockFlags & kResUnlockThisResource) || stagedOwn) &&
                            staging && staging->subresources;
    const uint32_t stagingIndex = redirected ? resStagingIndex(*staging, index) : 0;
    CilAllocRecord *a = redirected ? resSubresourceRecord(*staging, stagingIndex) : resSubresourceRecord(*r, index);
    if (!a)
        return E_INVALIDARG;
    const bool readOnly = a->recFlags & kAllocRecReadOnly;
    HRESULT status = S_OK;

    if (r->sysCopyFlag && s.stagingLocks) {
        status = resUploadSysCopy(device, r, index);
        s.stagingLocks--;
    } else if (redirected) {
        if (!(staging->state & kResStateCpuCopies)) {
            const CilUnlockRequest inner = {staging, stagingIndex, 0};
            resUnlockSubresource(device, &inner);
        }
        // A linked board copies to every GPU when the resource lives in
        // local memory only.
        __CmDevice *cm = device->cm;
        const uint32_t mask = cm->targetMask;
        if (device->gpuCount > 1 && (r->hints & 0x400) && r->allocRecords[0].segmentsRead == 1)
            cm->targetMask = (1u << device->gpuCount) - 1;
        if (!readOnly) {
            const CilBltArgs back = resWholeCopyArgs(staging, stagingIndex, r, index,
                                                     (a->recFlags & kAllocRecDiscard) ? uint32_t(kBltDiscardDestination) : 0u);
            status = resCopySubresource(device, &back);
        }
        a->recFlags &= uint16_t(~kAllocRecDiscard);
        if (staging->state & kResStateCpuCopies)
            a->recFlags &= uint16_t(~kAllocRecReadOnly);
        cm->targetMask = mask;
        s.stagingLocks--;
    } else {
        if (a->lockDepth == 0)
            return S_OK;
        if (a->lockDepth == 1) {
            bool unmap = true;
            if (r->placement == kCilPlaceSystem) {
                r->state |= kShadowStale;
                unmap = a->handle && !(r->state & kResStateCpuCopies);
            }
            const bool kept = (a->recFlags & kAllocRecKeepMapping) && !(request->unlockFlags & kResUnlockUnmap) &&
                              !readOnly;
            if (unmap && !kept && (a->recFlags & kAllocRecMapped)) {
                __SvcAllocation *allocation = resSvcAllocation(*a);
                __MmUnlockRequest unlock = {1, &allocation};
                status = mmUnlock(&unlock, device->cm);
                a->recFlags &= uint16_t(~kAllocRecMapped);
            }
        }
        a->lockDepth--;
        if (!(a->recFlags & kAllocRecMapped)) {
            a->lockAddress = nullptr;
            a->recFlags &= uint16_t(~(kAllocRecKeepMapping | kAllocRecReadOnly));
        }
        if (a->lockDepth == 0)
            a->recFlags &= uint16_t(~kAllocRecReadOnly);
    }

    if (!readOnly)
        resRefreshBindings(device, r, nullptr, 1);
    if (redirected)
        r->state &= ~kShadowStale;
    return status;
}

HRESULT resUploadSysCopy(__CilDevice *device, CilResource *resource, uint32_t subresource)
{
    if (!device || !resource || !resource->sysCopyFlag || !resource->sysCopy || !resource->stagingCopy ||
        subresource >= resource->subresourceCount)
        return E_INVALIDARG;
    CilResource *staging = resource->stagingCopy;
    CilAllocRecord *destination = staging->allocRecords;
    if (!destination || !destination->handle)
        return E_FAIL;
    // The whole copy, in pieces the command stream takes.
    constexpr uint32_t kPiece = 0x10000;
    const auto *bytes = static_cast<const uint8_t *>(resource->sysCopy);
    for (uint32_t done = 0; done < destination->size;) {
        const uint32_t piece = destination->size - done < kPiece ? destination->size - done : kPiece;
        CilUploadRequest upload = {};
        upload.destination = destination;
        upload.destinationOffset = done;
        upload.cpuSource = bytes + done;
        upload.size = piece;
        const HRESULT status = cilUploadInline(device, nullptr, &upload);
        if (FAILED(status))
            return status;
        done += piece;
    }
    const CilBltArgs args = resWholeCopyArgs(staging, resStagingIndex(*staging, subresource), resource, subresource, 0);
    return resCopy(device, &args);
}
