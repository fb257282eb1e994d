// Staging copies: second resources with their owner's header and a
// CPU-friendly layout (read-back copies linear in non-local memory, upload
// copies tiled where the GPU writes them), the owner's cached copy, and the
// dispatch of a sub-resource copy to the path that fits.
#include <cstring>

#include "copy/copy_private.h"

#include "mm/mm.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "surface/surface.h"

namespace
{

// Builds staging records and picks the route of a sub-resource copy. resGetStagingCopy reuses the
// owner's cached copy when it fits, else builds a record through NewStagingBlock and
// CreateStaging, and on request fills it through resCopySubresource. resCreateStagingRecord makes
// the system-memory variant and leaves the filling to its caller. Both share owner.stagingCopy, a
// single slot that neither replaces once it is set.
constexpr uint32_t kTagStaging = osTag("TQx9");
constexpr uint32_t kProfileNeverCacheStaging = 39;
// Cleared as a group before one bit is set, so a caller's choice cannot remain beside a forced
// layout.
constexpr uint32_t kArgLayoutChoice = kResArgTiled | kResArgLinear | kResArgSourceLayout | kResArgSourcePitches;

// A record block with the owner's header and the description's flag words.
HRESULT NewStagingBlock(__CilDevice *device, const CilResource &owner, CilResourceDesc *desc, CilResource **out,
                        uint32_t *size)
{
    desc->kind = owner.kind;
    desc->depth = owner.depth;
    desc->subresourceCount = owner.subresourceCount;
    HRESULT status = resGetRecordSize(device, desc, size);
    if (FAILED(status))
        return status;
    void *block = nullptr;
    if (osAllocMem(*size, kTagStaging, &block) != kOsOk)
        return E_OUTOFMEMORY;
    std::memset(block, 0, *size);
    auto *r = static_cast<CilResource *>(block);
    // The flag words are assigned after this copy, which would otherwise put the owner's back.
    // What lies past kResHeaderBytes stays zero here.
    std::memcpy(r, &owner, kResHeaderBytes);
    r->usage = desc->usage, r->hints = desc->hints, r->layout = desc->layout;
    r->state = desc->state, r->extra = desc->extra;
    r->runtimeHandle = nullptr;
    *out = r;
    return S_OK;
}

// Read-back and CPU copies are linear unless the request chose a layout and
// the owner asks for no colour tags.
uint32_t ReadBackLayout(const CilResource &owner, uint32_t argFlags)
{
    if ((argFlags & kArgLayoutChoice) && !(owner.state & kResStateColorTags))
        return argFlags;
    // Only the tiled bit is removed: a kResArgSourcePitches request on a colour-tagged owner keeps
    // that bit and gains the linear one.
    return (argFlags & ~(kResArgTiled)) | kResArgLinear;
}

// Takes charge of r on failure: the block is freed here, so callers just return the status and
// must not touch r again.
HRESULT CreateStaging(__CilDevice *device, CilResource *owner, CilResource *r, uint32_t size, uint32_t stagingKind,
                      uint32_t argFlags)
{
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    args.source = owner;
    args.stagingKind = stagingKind;
    // These bits are addressed to the staging functions; resCreate gets only what remains.
    args.argFlags = argFlags & ~(kResStageOneSubresource | kResStageWriteOnly | kResStageCpuOptimised |
                                 kResStageLocalLinear);
    const HRESULT status = resCreate(device, &args);
    if (FAILED(status))
        osFreeMem(r);
    return status;
}

bool Is96Bit(const CilResource &r)
{
    return (r.layout & kResLayout96Bit) || r.bitsPerElement == 96;
}

} // namespace

// Reads the source's sub-resource without a check, so the caller must pass a valid sourceIndex.
// The destination is only recorded.
CilBltArgs resWholeCopyArgs(CilResource *source, uint32_t sourceIndex, CilResource *destination,
                            uint32_t destinationIndex, uint32_t flags)
{
    CilBltArgs args = {};
    args.srcResource = source;
    args.dstResource = destination;
    args.srcSubresource = sourceIndex;
    args.dstSubresource = destinationIndex;
    const CilSubresource &s = source->subresources[sourceIndex];
    // Order is left, top, right, bottom, front, back. A 64 x 32 sub-resource with depth 0 gives
    // {0, 0, 64, 32, 0, 1}; using it for both ends means no scaling.
    const int32_t box[6] = {0, 0, int32_t(s.width), int32_t(s.height), 0, int32_t(s.depth ? s.depth : 1)};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);
    args.flags = flags;
    args.flags2 = kBlt2StagingCopy;
    return args;
}

// A nonzero copy asks for the contents as well. The returned record belongs to the owner only if
// it equals owner.stagingCopy; otherwise the caller must destroy it, as resLockViaStaging does.
// That holds even when the final copy fails, since request->record is set before it.
HRESULT resGetStagingCopy(__CilDevice *device, CilStagingRequest *request, uint32_t copy)
{
    if (!device || !request || !request->source || !request->source->subresources ||
        request->subresourceIndex >= request->source->subresourceCount)
        return E_INVALIDARG;
    CilResource &owner = *request->source;
    const uint32_t kind = request->stagingKind;
    const uint32_t flags = request->argFlags;
    const bool writeOnly = flags & kResStageWriteOnly;
    const bool oneSub = flags & kResStageOneSubresource;
    const uint32_t index = request->subresourceIndex;
    const uint32_t copyIndex = oneSub ? 0 : index;

    if (CilResource *cached = owner.stagingCopy) {
        // The kind must match in every case. Without kResStageWriteOnly, the sub-resource must
        // also have no staging locks, and a read-back copy must be linear.
        if (resStagingKind(cached->layout) == kind &&
            (writeOnly || !owner.subresources[index].stagingLocks) &&
            (writeOnly || kind == kResStagingUpload || (cached->layout & kResLayoutLinear))) {
            request->record = cached;
            if (!copy)
                return S_OK;
            const CilBltArgs args = resWholeCopyArgs(&owner, index, cached, resStagingIndex(*cached, copyIndex),
                                                     kBltFormatsMayDiffer);
            return resCopySubresource(device, &args);
        }
    }
    const uint32_t appId = device->profile ? device->profile->appId : 0;
    // A cached copy that did not fit keeps the slot, and the new record goes uncached. So does a
    // one-sub-resource copy of an owner with several, as it could not serve the others. Without a
    // profile, appId is 0 and caching stays possible.
    const bool cache = !owner.stagingCopy && appId != kProfileNeverCacheStaging &&
                       !(oneSub && owner.subresourceCount > 1);

    CilResourceDesc desc = {};
    desc.usage = owner.usage & kResUsageIndependent;
    if (owner.state & 0x10000)
        desc.usage |= kResUsageTexture;
    // Above 1 means depth and an odd value means stencil: 1 gives stencil alone, 2 depth alone, 3
    // both.
    const uint32_t depthKind = (owner.layout & kResLayoutDepthKindMask) >> kResLayoutDepthKindShift;
    if (kind == kResStagingUpload && fmtDepthKind(owner.format)) {
        if (depthKind > 1)
            desc.usage |= kResUsageDepth;
        if (depthKind & 1)
            desc.usage |= kResUsageStencil;
    }
    desc.layout = kind << kResLayoutStagingShift;
    if (oneSub)
        desc.subresourceCount = 1;
    CilResource *r = nullptr;
    uint32_t size = 0;
    HRESULT status = NewStagingBlock(device, owner, &desc, &r, &size);
    if (FAILED(status))
        return status;
    if (oneSub) {
        // The copied header describes the whole owner. If the chosen sub-resource is 32 x 32 in a
        // 64 x 64 owner, the record becomes a 32 x 32 resource with one mip and one array element.
        r->subresourceCount = 1;
        r->mipCount = r->arraySize = 1;
        r->width = owner.subresources[index].width;
        r->height = owner.subresources[index].height;
    }
    if (flags & kResStageCpuOptimised)
        r->hints |= kResHintCpuOptimised;
    r->state = (writeOnly ? 0u : uint32_t(kResStateStagingRead)) | kResStateStaging;

    uint32_t argFlags = flags;
    // Tested first, so a local linear request overrides what the staging kind would choose below.
    if (flags & kResStageLocalLinear) {
        r->placement = kCilPlaceLocal;
        argFlags = (argFlags & ~kArgLayoutChoice) | kResArgLinear;
    } else if (kind == kResStagingUpload) {
        r->placement = (desc.usage & (kResUsageDepth | kResUsageStencil)) ? kCilPlaceLocal : kCilPlaceNonLocal;
        argFlags = (argFlags & ~kArgLayoutChoice) | kResArgTiled;
    } else {
        r->placement = kCilPlaceNonLocal;
        argFlags = ReadBackLayout(owner, argFlags);
    }
    status = CreateStaging(device, &owner, r, size, kind, argFlags);
    if (FAILED(status))
        return status;
    // Stored only after creation succeeded, so a failure never leaves the owner pointing at a
    // freed block.
    if (cache)
        owner.stagingCopy = r;
    // With this bit clear, resCopySubresource may consider the blit for this record, and
    // resLockViaStaging goes through its allocation record.
    r->state &= ~kResStateCpuCopies;
    request->record = r;
    if (!copy)
        return S_OK;
    const CilBltArgs args = resWholeCopyArgs(&owner, index, r, copyIndex, kBltFormatsMayDiffer);
    return resCopySubresource(device, &args);
}

HRESULT resCreateStagingRecord(__CilDevice *device, CilCreateArgs *args)
{
    if (!device || !args || !args->source)
        return E_INVALIDARG;
    auto &owner = *static_cast<CilResource *>(args->source);
    // An existing copy is accepted whatever its kind; the arguments matter only when a record is
    // made. Callers fetch the result from owner.stagingCopy.
    if (owner.stagingCopy)
        return S_OK;
    CilResourceDesc desc = {};
    desc.layout = args->stagingKind << kResLayoutStagingShift;
    CilResource *r = nullptr;
    uint32_t size = 0;
    HRESULT status = NewStagingBlock(device, owner, &desc, &r, &size);
    if (FAILED(status))
        return status;
    r->placement = kCilPlaceSystem;
    r->state = ((args->argFlags & kResStageWriteOnly) ? 0u : uint32_t(kResStateStagingRead)) | kResStateStaging;
    status = CreateStaging(device, &owner, r, size, args->stagingKind, ReadBackLayout(owner, args->argFlags));
    if (FAILED(status))
        return status;
    // Marks slices addressed through cpuAddress, which resLockViaShadow allocates at the first
    // lock. The bit also rules out the general blit in resCopySubresource.
    r->state |= kResStateCpuCopies;
    owner.stagingCopy = r;
    return S_OK;
}

HRESULT resCopySubresource(__CilDevice *device, const CilBltArgs *args)
{
    if (!resBltArgsValid(device, args))
        return E_INVALIDARG;
    const CilResource &src = *args->srcResource, &dst = *args->dstResource;
    const uint32_t srcState = src.subresources[args->srcSubresource].stateWord;
    const uint32_t dstState = dst.subresources[args->dstSubresource].stateWord;
    // True when exactly one side has the bit; if both or neither have it, the XOR cancels. This
    // comes before the CPU option and the format tests, so they do not affect such a copy.
    if ((srcState ^ dstState) & kSubStateInitialClear)
        return cilBlt(device, args);
    // Once a predicate accepts, its path's status is final: a failure there does not fall through
    // to the next.
    if (resCanCopyTiled(args, device))
        return resUploadLinearToTiled(device, args);
    if (resCanCopyRowsLinear(args, device))
        return resCopyRowsLinear(device, args);

    const bool wide96Blocked = !device->chip || (device->chip->revisionBit & 0x300);
    // Tiled passes at once, and a resource neither tiled nor linear is refused. A linear 96-bit
    // resource passes only as a source and only when wide96Blocked is false, so it never qualifies
    // as a destination.
    auto gpuReadable = [&](const CilResource &r, bool source) {
        if (r.layout & kResLayoutTiled)
            return true;
        if (!(r.layout & kResLayoutLinear) || r.format == kFmtR8G8B8)
            return false;
        return !Is96Bit(r) || (source && !wide96Blocked);
    };
    auto uploadExpanded = [](const CilResource &r) {
        return resStagingKind(r.layout) == kResStagingUpload && (r.layout & kResLayoutExpandStencil);
    };
    // Every condition must hold for both ends; a single miss, such as a 1-bit element on either
    // side, sends the copy to the CPU.
    if (kCopyBlitDrawsPixels && !cilSimulatorMode && !device->options.QxGDW_UseCPUBlt && !(src.state & kResStateCpuCopies) &&
        !(dst.state & kResStateCpuCopies) && gpuReadable(src, true) && gpuReadable(dst, false) &&
        !uploadExpanded(src) && !uploadExpanded(dst) && src.bitsPerElement != 1 && dst.bitsPerElement != 1)
        return cilBlt(device, args);
    // The source's kind alone selects the volume routine.
    return src.kind == kResKindVolume ? resCopyVolumeCpu(device, args) : resCopyCpu(device, args);
}
