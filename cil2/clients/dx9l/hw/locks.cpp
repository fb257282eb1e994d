// Locks, asynchronous locks and renames of resources. The routes that form
// pointers here (system memory, the address query) check the sub-resource
// index, the region flags and the region against the sub-resource before
// anything is counted or marked: a refused lock is E_INVALIDARG and leaves
// the counters, the dirty range and the shadow state as they were. The
// common route is the common layer's sub-resource lock; the video routes
// are named placeholders until the video paths exist.
#include <cstring>

#include "copy/copy.h"
#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/channel.h"
#include "hw/perf_counters.h"
#include "hw/coherence.h"
#include "hw/copies.h"
#include "hw/formats.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "state/state_groups.h"
#include "surface/surface.h"
#include "wire/device_ids.h"

namespace
{

constexpr uint32_t kRegionFlags = D3DDDILF_RANGEVALID | D3DDDILF_AREAVALID | D3DDDILF_BOXVALID;
constexpr uint32_t kLockPitchQuery = 1u << 29;
constexpr uint32_t kLockNotLocal = 1u << 30;
constexpr uint32_t kLockAddressQuery = 1u << 31;
// Usage word 3 (state) and the record's flag word.
constexpr uint32_t kStateWritten = 0x1;
constexpr uint32_t kStateCpuWritten = 0x2;
constexpr uint32_t kStateRebind = 0x8;
constexpr uint32_t kLockStateCpuCopyTexture = 0x80000;
constexpr uint32_t kRecordCpuWritten = 0x40;
// The runtime's bits the common layer's lock word shares: access, no
// overwrite, discard and the three region kinds. NoSysLock and
// MightDrawFromLocked stay behind: in that word they would read as notify
// only (no compression marking of a written surface) and do not wait (a
// busy surface failing with D3DERR_WASSTILLDRAWING).
constexpr uint32_t kLayerRuntimeBits = D3DDDILF_READONLY | D3DDDILF_WRITEONLY | D3DDDILF_NOOVERWRITE |
                                       D3DDDILF_DISCARD | kRegionFlags;

// The common layer's lock word for a runtime lock: the substituted 16-bit
// target goes through the staging copy; block-compressed and one-bit
// formats ask for unpadded rows.
uint32_t LayerLockFlags(const CilResource &r, uint32_t flags)
{
    uint32_t out = flags & kLayerRuntimeBits;
    if (r.layout & kHwLayoutWideTarget)
        out |= kResLockViaStagingCopy;
    if ((r.layout & kResLayoutBlockCompressed) || r.bitsPerElement == 1)
        out |= kResLockUnpaddedRows;
    return out;
}

bool IsBuffer(const CilResource &r)
{
    return r.kind == kResKindBuffer;
}


// The byte offset of a lock's region inside its sub-resource, checked
// against it: E_INVALIDARG for two region flags, an inverted box or one
// past the sub-resource (counted in blocks when compressed), or a range past
// its slices.
HRESULT RegionOffset(const CilResource &r, const CilSubresource &s, uint32_t flags, const D3DDDIBOX &box,
                     const D3DDDIRANGE &range, const RECT &area, uint32_t *offset)
{
    const uint32_t region = flags & kRegionFlags;
    if (region & (region - 1))
        return E_INVALIDARG;
    const bool blocks = r.state & kResStateBlockUnits;
    const uint64_t bytesPerElement = (uint64_t(r.bitsPerElement) + 7) / 8;
    const uint64_t extent = uint64_t(s.slicePitch) * (s.depth ? s.depth : 1);
    auto units = [&](uint64_t texels) { return blocks ? (texels + 3) / 4 : texels; };
    uint64_t at = 0;
    if (region == D3DDDILF_RANGEVALID) {
        if (uint64_t(range.Offset) + range.Size > extent)
            return E_INVALIDARG;
        at = range.Offset;
    } else if (region == D3DDDILF_AREAVALID) {
        if (area.left < 0 || area.top < 0 || area.left > area.right || area.top > area.bottom ||
            units(uint64_t(area.right)) > s.width || units(uint64_t(area.bottom)) > s.height)
            return E_INVALIDARG;
        const uint64_t top = uint64_t(area.top), left = uint64_t(area.left);
        at = (blocks ? top / 4 : top) * s.pitch + (blocks ? left / 4 : left) * bytesPerElement;
    } else if (region == D3DDDILF_BOXVALID) {
        const uint32_t depth = s.depth ? s.depth : 1;
        if (box.Left > box.Right || box.Top > box.Bottom || box.Front > box.Back || units(box.Right) > s.width ||
            units(box.Bottom) > s.height || box.Back > depth)
            return E_INVALIDARG;
        const uint64_t top = blocks ? box.Top / 4 : box.Top, left = blocks ? box.Left / 4 : box.Left;
        at = uint64_t(box.Front) * s.slicePitch + top * s.pitch + left * bytesPerElement;
    }
    if (at > extent)
        return E_INVALIDARG;
    *offset = uint32_t(at);
    return S_OK;
}

void Bookkeeping(HardwareDevice *hw, int32_t locks)
{
    hw->st.changeMask = 0xFFFFFFFF;
    if (locks > 0 || hw->outstandingLocks > 0)
        hw->outstandingLocks += locks;
}

// Widens a buffer's dirty range by a lock's range; size 0 is the whole
// buffer.
void ExtendDirtyRange(HwResource *resource, uint32_t flags, const D3DDDIRANGE &range)
{
    uint32_t start = 0, end = resource->record.width;
    if ((flags & D3DDDILF_RANGEVALID) && range.Size) {
        start = range.Offset;
        end = range.Offset + range.Size;
    }
    if (resource->dirtyStart == resource->dirtyEnd) {
        resource->dirtyStart = start, resource->dirtyEnd = end;
        return;
    }
    resource->dirtyStart = start < resource->dirtyStart ? start : resource->dirtyStart;
    resource->dirtyEnd = end > resource->dirtyEnd ? end : resource->dirtyEnd;
}

void MarkCpuWritten(HwResource *resource)
{
    resource->record.state |= kStateCpuWritten;
    resource->record.miscFlags |= kRecordCpuWritten;
}

void MarkShadowWritten(HwResource *resource)
{
    if (resource->shadow)
        resource->shadowState = (resource->shadowState | kHwShadowWritten) & ~kHwShadowUploaded;
}

bool SpecialRoute(const HwResource *resource)
{
    const CilResource &r = resource->record;
    return (resource->flags & (D3DDDIRF_OVERLAY | D3DDDIRF_DECODERENDERTARGET | D3DDDIRF_DECODECOMPRESSEDBUFFER)) ||
           (r.state & kLockStateCpuCopyTexture) ||
           (!(r.usage & kResUsageTexture) && (r.layout & (kResLayoutPacked | kResLayoutVideoFormat)));
}

// The allocation record that holds a sub-resource.
CilAllocRecord *AllocationOf(CilResource &r, uint32_t subresource)
{
    if (!r.allocRecords || !r.allocRecordCount)
        return nullptr;
    const uint32_t index = (r.subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return index < r.allocRecordCount ? &r.allocRecords[index] : &r.allocRecords[0];
}

__SvcAllocation *Svc(const CilAllocRecord *record)
{
    return record ? reinterpret_cast<__SvcAllocation *>(uintptr_t(record->handle)) : nullptr;
}

uint32_t SubresourceOffset(const CilResource &r, uint32_t subresource)
{
    const CilSubresource &s = r.subresources[subresource];
    return s.slices ? s.slices[0].offset : 0;
}

constexpr uint32_t kTagCpuCopy = osTag("DQx9");
constexpr uint32_t kDecodeStagingFormat = 95;
constexpr uint32_t kVideoContentHeld = 0x80000000; // the staging's video word: filled already

HRESULT LockOverlayCpuCopy(HardwareDevice *hw, HwResource *resource, D3DDDIARG_LOCK *arg)
{
    CilResource &r = resource->record;
    const uint32_t sub = arg->SubResourceIndex;
    const HRESULT made = hwOverlayCpuCopy(hw, resource, sub);
    if (FAILED(made))
        return made;
    const CilResource &staging = *r.stagingCopy;
    const uint32_t index = staging.subresourceCount == 1 ? 0 : sub;
    const CilSubresource &s = staging.subresources[index];
    uint32_t offset = 0;
    if (FAILED(RegionOffset(staging, s, arg->Flags, arg->Box, arg->Range, arg->Area, &offset)))
        return E_INVALIDARG;
    arg->pSurfData = static_cast<uint8_t *>(r.sysCopy) + SubresourceOffset(staging, index) + offset;
    arg->Pitch = s.pitch;
    arg->SlicePitch = s.slicePitch;
    resource->specialLocks++;
    return S_OK;
}

// What the CPU copy holds goes to the texture: the whole copy into the
// staging allocation, the staging copy into the texture. A 1920 x 1080
// copy with nothing in it uploads nothing.
HRESULT UnlockOverlayCpuCopy(HardwareDevice *hw, HwResource *resource, uint32_t sub)
{
    CilResource &r = resource->record;
    if (!r.sysCopyFlag || !r.sysCopy || !r.stagingCopy)
        return S_OK;
    if (resource->specialLocks)
        resource->specialLocks--;
    CilResource &staging = *r.stagingCopy;
    const uint32_t index = staging.subresourceCount == 1 ? 0 : sub;
    const CilSubresource &s = staging.subresources[index];
    if (r.width == kOverlayContentWidth && r.height == kOverlayContentHeight &&
        !TrackOverlayContent(static_cast<const uint8_t *>(r.sysCopy), s.pitch, resource))
        return S_OK;
    CilAllocRecord &record = staging.allocRecords[0];
    __CmDevice *cm = &hw->device->cm;
    __MmLockRequest lock = {};
    lock.record = Svc(&record);
    lock.flags = kMmLockDiscard | kMmLockEntire | kMmLockWriteOnly;
    HRESULT status = mmLock(cm, &lock);
    if (FAILED(status))
        return status;
    if (lock.cpu)
        std::memcpy(lock.cpu, r.sysCopy, record.size);
    const __MmUnlockRequest unlock = {1, &lock.record};
    mmUnlock(&unlock, cm);
    CilBltArgs copy = {};
    copy.srcResource = &staging, copy.dstResource = &r;
    copy.srcSubresource = index, copy.dstSubresource = sub;
    const CilSubresource &d = r.subresources[sub];
    const int32_t box[6] = {0, 0, int32_t(d.width), int32_t(d.height), 0, 1};
    std::memcpy(copy.srcBox, box, sizeof box);
    std::memcpy(copy.dstBox, box, sizeof box);
    copy.flags2 = kBlt2StagingCopy;
    status = resCopy(hw->cil, &copy);
    resRefreshBindings(hw->cil, &r, nullptr, 1);
    cmFlushAll(cm);
    return status;
}

// A decode target locks its linear staging surface, made once: NV12 of the
// target's size, video usage; with "QxGDW_VIDEO_DecodeRTLockOptimized" CPU
// optimised in non-local memory (local on one outside adapter). The video
// composition fills it from the target unless it holds the content
// already; a failed fill fails the lock and keeps the staging surface.
HRESULT LockDecodeTarget(HardwareDevice *hw, HwResource *resource, D3DDDIARG_LOCK *arg, CilAllocRecord **out)
{
    CilResource &r = resource->record;
    __CilDevice *cil = hw->cil;
    if (!resource->decodeStaging) {
        InternalResourceDesc desc = {};
        desc.formatCode = kDecodeStagingFormat;
        desc.usage[0] = kResUsageVideo;
        desc.usage[2] = kResLayoutLinear;
        desc.surfaceCount = 1;
        desc.width = r.width, desc.height = r.height;
        if (cil->options.QxGDW_VIDEO_DecodeRTLockOptimized) {
            desc.usage[1] = kResHintCpuOptimised;
            uint16_t device = 0;
            if (cil->chip)
                std::memcpy(&device, cil->chip->identity + 4, 2);
            desc.placement = device == QXGM_LOCAL_DECODE_STAGING_DEVICE_ID ? kCilPlaceLocal : kCilPlaceNonLocal;
        }
        desc.result = &resource->decodeStaging;
        const HRESULT status = CreateInternalResource(cil, &desc, 0);
        if (FAILED(status))
            return status;
    }
    CilResource *staging = resource->decodeStaging;
    if (!staging->videoBlock || !(*reinterpret_cast<const uint32_t *>(staging->videoBlock) & kVideoContentHeld)) {
        VideoBltArgs fill = {};
        fill.source = &r, fill.destination = staging;
        fill.sourceSubresource = arg->SubResourceIndex;
        const int32_t rect[4] = {0, 0, int32_t(r.width), int32_t(r.height)};
        std::memcpy(fill.sourceRect, rect, sizeof rect);
        std::memcpy(fill.destinationRect, rect, sizeof rect);
        const HRESULT status = VideoCompositeBlt(hw, &fill);
        if (FAILED(status))
            return status;
    }
    *out = staging->allocRecords ? &staging->allocRecords[0] : nullptr;
    return *out ? S_OK : E_FAIL;
}

// Video surfaces (overlays, decode buffers, packed and planar YUV
// surfaces) lock their allocation whole, once, and hand out the region of
// the sub-resource inside it.
HRESULT LockVideoSurface(HardwareDevice *hw, HwResource *resource, D3DDDIARG_LOCK *arg, uint32_t regionOffset)
{
    CilResource &r = resource->record;
    if (r.state & kLockStateCpuCopyTexture)
        return LockOverlayCpuCopy(hw, resource, arg);
    const uint32_t sub = arg->SubResourceIndex;
    CilAllocRecord *record = nullptr;
    if (resource->flags & D3DDDIRF_DECODERENDERTARGET) {
        const HRESULT status = LockDecodeTarget(hw, resource, arg, &record);
        if (FAILED(status))
            return status;
    } else {
        record = AllocationOf(r, sub);
    }
    if (!record)
        return E_FAIL;
    if (record->lockDepth == 0xFF)
        return E_FAIL;
    const uint32_t flags = arg->Flags;
    __SvcAllocation *svc = Svc(record);
    if (record->lockDepth == 0 && svc) {
        uint32_t lockFlags = (flags & (D3DDDILF_READONLY | D3DDDILF_WRITEONLY)) | kMmLockEntire;
        if (resource->flags & D3DDDIRF_DECODECOMPRESSEDBUFFER) {
            if (flags & D3DDDILF_MIGHTDRAWFROMLOCKED)
                lockFlags |= kMmLockDiscard;
        } else if ((r.state & kResStateDirectMap) && !(resource->flags & D3DDDIRF_DECODERENDERTARGET)) {
            lockFlags |= kMmLockAcquireAperture;
        }
        __CmDevice *cm = &hw->device->cm;
        if (!(lockFlags & kMmLockDiscard))
            cmFlushAll(cm);
        __MmLockRequest lock = {};
        lock.record = svc;
        lock.flags = lockFlags;
        const HRESULT result = mmLock(cm, &lock);
        if (FAILED(result))
            return result;
        record->lockAddress = static_cast<uint8_t *>(lock.cpu);
        record->recFlags = uint16_t((record->recFlags | kAllocRecMapped) & ~kAllocRecReadOnly);
        if (flags & D3DDDILF_READONLY)
            record->recFlags |= kAllocRecReadOnly;
    }
    const CilSubresource &s = r.subresources[sub];
    uint8_t *base = record->lockAddress ? record->lockAddress + SubresourceOffset(r, sub)
                                        : (s.slices ? s.slices[0].cpuAddress : nullptr);
    if (base)
        arg->pSurfData = base + regionOffset;
    arg->Pitch = arg->SlicePitch = s.pitch;
    resource->specialLocks++;
    record->lockDepth++;
    return S_OK;
}

HRESULT UnlockVideoSurface(HardwareDevice *hw, HwResource *resource, uint32_t sub)
{
    CilResource &r = resource->record;
    if (r.state & kLockStateCpuCopyTexture)
        return UnlockOverlayCpuCopy(hw, resource, sub);
    // A decode target's locks went to its staging surface.
    CilAllocRecord *record = (resource->flags & D3DDDIRF_DECODERENDERTARGET)
                                 ? (resource->decodeStaging && resource->decodeStaging->allocRecords
                                        ? &resource->decodeStaging->allocRecords[0]
                                        : nullptr)
                                 : AllocationOf(r, sub);
    if (!record || record->lockDepth == 0)
        return S_OK;
    HRESULT result = S_OK;
    __SvcAllocation *svc = Svc(record);
    if (record->lockDepth < 2 && r.placement != kCilPlaceSystem && svc && (record->recFlags & kAllocRecMapped)) {
        const __MmUnlockRequest unlock = {1, &svc};
        result = mmUnlock(&unlock, &hw->device->cm);
        record->lockAddress = nullptr;
        record->recFlags &= uint16_t(~(kAllocRecMapped | kAllocRecReadOnly));
    }
    record->lockDepth--;
    // The flip registers of a shown overlay follow its new content.
    if ((resource->flags & D3DDDIRF_OVERLAY) || r.format == kFmtG8R8G8B8Unorm)
        RefreshMmioFlipState(hw->cil, 0);
    return result;
}

// A dynamic buffer the asynchronous path serves: its allocation record, or
// null.
CilAllocRecord *AsyncBuffer(HwResource *resource)
{
    CilResource &r = resource->record;
    if (!IsBuffer(r) || !(resource->flags & D3DDDIRF_DYNAMIC) || resource->cpuShadowData)
        return nullptr;
    CilAllocRecord *record = AllocationOf(r, 0);
    return record && !(r.state & kResStateNotLockable) ? record : nullptr;
}

void MarkWholeBufferDirty(HwResource *resource)
{
    if (!IsBuffer(resource->record))
        return;
    MarkCpuWritten(resource);
    resource->dirtyStart = 0;
    resource->dirtyEnd = resource->record.width;
}

// On a linked device in a split mode the CPU sees the current GPU's copy:
// one left stale there is brought up to date first (unless discarded), and
// a writable lock leaves the other GPUs' copies stale.
void PrepareLinkedLock(HardwareDevice *hw, HwResource *resource, uint32_t sub, uint32_t flags)
{
    if (!hwLinked(hw) || hw->multiGpuMode == 2 || !hw->device)
        return;
    const uint32_t current = hw->device->cm.targetMask & hw->gpuMask;
    if (!(flags & D3DDDILF_DISCARD) && hw->cil->options.QxGDW_MULTIG_EnLockResolve &&
        (StaleGpus(resource, sub) & current))
        ResolveSubresourceAcrossGpus(hw, resource, sub, (current & 0xFFFF) << 7);
    if (!(flags & D3DDDILF_READONLY)) {
        const CoherenceRequest others = {resource, sub, hw->gpuMask & ~current, 0};
        MarkSubresourceStaleOnGpus(hw, &others);
    }
}

} // namespace

// The CPU copy of an overlay texture: its staging copy (linear, in local
// memory, written only) and a buffer of the staging allocation's size,
// made once and kept with the record, which frees them.
HRESULT hwOverlayCpuCopy(HardwareDevice *hw, HwResource *resource, uint32_t sub)
{
    CilResource &r = resource->record;
    if (r.sysCopyFlag)
        return S_OK;
    CilStagingRequest request = {};
    request.source = &r;
    request.subresourceIndex = sub;
    request.stagingKind = kResStagingUpload;
    request.argFlags = kResStageWriteOnly | kResStageLocalLinear;
    const HRESULT status = resGetStagingCopy(hw->cil, &request, 0);
    if (FAILED(status))
        return status;
    CilResource *staging = request.record;
    if (staging && staging != r.stagingCopy) {
        // Only the cached copy is found again at unlock.
        resDestroyAndFree(hw->cil, staging);
        return E_FAIL;
    }
    if (!staging || !staging->allocRecords || !staging->allocRecords[0].size)
        return E_FAIL;
    void *copy = nullptr;
    if (osAllocMem(staging->allocRecords[0].size, kTagCpuCopy, &copy) != kOsOk || !copy)
        return E_OUTOFMEMORY;
    r.sysCopy = copy;
    r.sysCopyFlag = 1;
    return S_OK;
}

void MarkResourceBindingsDirty(HardwareDevice *hw, HwResource *resource)
{
    const uint32_t *words = resource->record.bindingWords;
    hw->samplerRebind[0] |= words[kResBindPixelTextures];
    hw->samplerRebind[1] |= words[kResBindVertexTextures];
    if (resource->record.usage & kResUsageVertexBuffer)
        for (uint32_t streams = words[kResBindStreams], s = 0; streams; s++, streams >>= 1)
            if (streams & 1)
                MarkStateDirty(hw, SG_STREAM_BUFFERS, s);
    if (words[kResBindIndices])
        MarkStateDirty(hw, SG_INDEX_BUFFER);
    if ((resource->record.usage & kResUsageDepth) && words[kResBindDepth])
        MarkStateDirty(hw, SG_RENDER_TARGETS);
}

HRESULT HwLock_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *arg = reinterpret_cast<D3DDDIARG_LOCK *>(a);
    auto *resource = arg ? static_cast<HwResource *>(arg->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    if (resource->format == kHwKindPlaceholder) {
        Bookkeeping(hw, 1);
        arg->pSurfData = resource;
        arg->Pitch = 0;
        return S_OK;
    }
    if (resource->format == kHwKindCommandChannel) {
        Bookkeeping(hw, 1);
        return LockCommandChannel(resource, arg);
    }
    if (IsPerfCounterKind(resource->format)) {
        Bookkeeping(hw, 1);
        return ReadPerfCounterResource(hw, arg);
    }

    CilResource &r = resource->record;
    const uint32_t sub = arg->SubResourceIndex;
    if (sub >= r.subresourceCount || !r.subresources)
        return E_INVALIDARG;
    const CilSubresource &s = r.subresources[sub];
    const uint32_t flags = arg->Flags;
    uint32_t offset = 0;
    if (FAILED(RegionOffset(r, s, flags, arg->Box, arg->Range, arg->Area, &offset)))
        return E_INVALIDARG;

    Bookkeeping(hw, 1);
    if (r.placement == kCilPlaceSystem) {
        if (flags & D3DDDILF_READONLY) {
            arg->pSurfData = s.slices ? s.slices[0].cpuAddress + offset : nullptr;
            arg->Pitch = s.pitch;
            arg->SlicePitch = s.slicePitch;
            return S_OK;
        }
        if (IsBuffer(r)) {
            ExtendDirtyRange(resource, flags, arg->Range);
            if ((flags & D3DDDILF_NOSYSLOCK) && hw->cil->options.QxGDW_D3D_EnableTMPBuffer) {
                MarkCpuWritten(resource);
                return S_OK;
            }
        }
    }
    if (flags & kLockPitchQuery) {
        arg->Pitch = s.pitch;
        arg->SlicePitch = s.slicePitch;
        return S_OK;
    }
    if (resource->flags & D3DDDIRF_NOTLOCKABLE) {
        Bookkeeping(hw, -1);
        return E_FAIL;
    }
    if (flags & kLockAddressQuery) {
        const uint32_t base = r.allocRecords && r.allocRecordCount ? r.allocRecords[0].gpuAddress : 0;
        arg->pSurfData = reinterpret_cast<void *>(uintptr_t(base + SubresourceOffset(r, sub)));
        if (r.placement != kCilPlaceLocal)
            arg->Flags |= kLockNotLocal;
        return S_OK;
    }
    PrepareLinkedLock(hw, resource, sub, flags);
    if (SpecialRoute(resource)) {
        const HRESULT result = LockVideoSurface(hw, resource, arg, offset);
        if (FAILED(result))
            Bookkeeping(hw, -1);
        return result;
    }
    // The region words are the union's: a range's offset first, or the
    // rectangle's or box's {left, top, right, bottom, front, back}.
    CilLockRequest request = {&r,
                              sub,
                              LayerLockFlags(r, flags),
                              reinterpret_cast<const int32_t *>(&arg->Box),
                              &arg->pSurfData,
                              &arg->Pitch,
                              &arg->SlicePitch};
    const HRESULT result = resLockSubresource(hw->cil, &request);
    if (FAILED(result)) {
        Bookkeeping(hw, -1);
        return result;
    }
    if (r.state & kStateRebind)
        MarkResourceBindingsDirty(hw, resource);
    if (!(flags & D3DDDILF_READONLY))
        MarkShadowWritten(resource);
    if ((flags & D3DDDILF_NOSYSLOCK) && IsBuffer(r))
        MarkCpuWritten(resource);
    return result;
}

HRESULT HwUnlock_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_UNLOCK *>(a);
    auto *resource = arg ? static_cast<HwResource *>(arg->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    Bookkeeping(hw, -1);
    if (resource->format == kHwKindPlaceholder)
        return S_OK;
    if (resource->format == kHwKindCommandChannel) {
        ExecuteChannelCommand(hw, resource);
        return S_OK;
    }
    if (IsPerfCounterKind(resource->format))
        return CommandPerfCounterResource(resource, hw);
    CilResource &r = resource->record;
    if (arg->SubResourceIndex >= r.subresourceCount || !r.subresources)
        return E_INVALIDARG;
    if (r.placement == kCilPlaceSystem) {
        const CilAllocRecord *record = AllocationOf(r, arg->SubResourceIndex);
        if (!record || record->lockDepth == 0)
            return S_OK;
    }
    if (SpecialRoute(resource))
        return UnlockVideoSurface(hw, resource, arg->SubResourceIndex);
    const CilUnlockRequest request = {&r, arg->SubResourceIndex, 0};
    return resUnlockSubresource(hw->cil, &request);
}

HRESULT HwLockAsync_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *arg = reinterpret_cast<D3DDDIARG_LOCKASYNC *>(a);
    auto *resource = arg ? static_cast<HwResource *>(arg->hResource) : nullptr;
    if (arg && resource && (arg->Flags & D3DDDILAF_NOTIFYONLY)) {
        MarkWholeBufferDirty(resource);
        return E_NOTIMPL;
    }
    if (!resource)
        return E_INVALIDARG;
    CilResource &r = resource->record;
    CilAllocRecord *record = AsyncBuffer(resource);
    if (!record)
        return E_NOTIMPL;
    __SvcAllocation *svc = Svc(record);
    if (!svc)
        return r.placement == kCilPlaceSystem ? E_NOTIMPL : E_INVALIDARG;
    const uint32_t flags = arg->Flags;
    if (flags & D3DDDILAF_RANGEVALID) {
        if (uint64_t(arg->Range.Offset) + arg->Range.Size > r.width)
            return E_INVALIDARG;
    }
    if (record->lockDepth == 0xFF)
        return E_FAIL;
    __CmDevice *cm = &hw->device->cm;
    if ((flags & D3DDDILAF_NOOVERWRITE) && record->lockAddress) {
        // Mapped already: the pointer stays good.
    } else {
        if (record->lockAddress) {
            const __MmUnlockRequest unlock = {kMmUnlockLockHandle | 1, &svc};
            const HRESULT result = mmUnlock(&unlock, cm);
            if (FAILED(result))
                return result;
            record->lockAddress = nullptr;
            record->recFlags &= ~kAllocRecMapped;
        }
        __MmLockRequest lock = {};
        lock.record = svc;
        lock.flags = (flags & D3DDDILAF_NOOVERWRITE) ? 0x81C : (flags & D3DDDILAF_DISCARD) ? 0x890 : 0x810;
        const HRESULT result = mmLock(cm, &lock);
        if (FAILED(result))
            return result;
        record->lockAddress = static_cast<uint8_t *>(lock.cpu);
        record->recFlags |= kAllocRecMapped;
        // A discard may answer a fresh allocation: the runtime renames to it.
        if (lock.newHandle)
            arg->hCookie = reinterpret_cast<HANDLE>(uintptr_t(lock.newHandle));
    }
    Bookkeeping(hw, 0);
    record->lockDepth++;
    uint32_t offset = SubresourceOffset(r, 0);
    if (flags & D3DDDILAF_RANGEVALID)
        offset += arg->Range.Offset;
    arg->pSurfData = record->lockAddress + offset;
    arg->Pitch = r.subresources[0].pitch;
    arg->SlicePitch = r.subresources[0].slicePitch;
    return S_OK;
}

HRESULT HwUnlockAsync_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_UNLOCKASYNC *>(a);
    auto *resource = arg ? static_cast<HwResource *>(arg->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    if (arg->Flags & D3DDDIULAF_NOTIFYONLY) {
        MarkWholeBufferDirty(resource);
        return S_OK;
    }
    CilResource &r = resource->record;
    CilAllocRecord *record = IsBuffer(r) ? AllocationOf(r, 0) : nullptr;
    __SvcAllocation *svc = Svc(record);
    if (!svc)
        return E_INVALIDARG;
    Bookkeeping(hw, 0);
    HRESULT result = S_OK;
    if (record->lockAddress) {
        // The lock may have answered a renamed allocation: unlock what was locked.
        const __MmUnlockRequest unlock = {kMmUnlockLockHandle | 1, &svc};
        result = mmUnlock(&unlock, &hw->device->cm);
        record->lockAddress = nullptr;
        record->recFlags &= ~kAllocRecMapped;
    }
    if (record->lockDepth)
        record->lockDepth--;
    r.state |= kStateWritten;
    return result;
}

HRESULT HwRename_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_RENAME *>(a);
    auto *resource = arg ? static_cast<HwResource *>(arg->hResource) : nullptr;
    if (!resource || !IsBuffer(resource->record))
        return E_NOTIMPL;
    CilResource &r = resource->record;
    CilAllocRecord *record = AllocationOf(r, 0);
    __SvcAllocation *svc = Svc(record);
    if (!svc)
        return E_NOTIMPL;
    if (!arg->hCookie) // the runtime's allocation to point at
        return E_INVALIDARG;
    mmRename(&hw->device->cm, svc, uint32_t(reinterpret_cast<uintptr_t>(arg->hCookie)));
    if (record->lockDepth)
        record->lockDepth--;
    MarkResourceBindingsDirty(hw, resource);
    r.state |= kStateRebind;
    resRefreshBindings(hw->cil, &r, nullptr, 0);
    MarkShadowWritten(resource);
    return S_OK;
}
