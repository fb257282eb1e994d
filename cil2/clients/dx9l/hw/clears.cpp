// Clear, ColorFill and DepthFill: each describes its work in one clear
// record for the common layer's resClear. Clear clips its rectangles to the
// viewport and the scissor and clears depth and stencil before colour;
// ColorFill fills one rectangle of any surface, DepthFill one of a depth
// surface. On a linked device they keep the GPUs' copies of what they touch
// coherent and record their writes at the cross-GPU fence.
#include <algorithm>
#include <cstring>

#include "clear/clear.h"
#include "ddi/d3d9_device.h"
#include "hw/copies.h"
#include "hw/formats.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kFormatCodeArgb = 80, kFormatCodeAyuv = 119;
constexpr uint32_t kRsScissorTestEnable = 174;
constexpr uint32_t kStateColorFillAsTarget = 0x800000; // usage word 3 bit 23
// The video presentation ring: ring surface, and its clear pending.
constexpr uint32_t kVideoRingSurface = 0x8000, kVideoClearPending = 0x20000;
// The front end's synchronisation entry of a shared sub-resource.
constexpr uint32_t kSyncArmed = 0xC, kSyncGpuShift = 4;

// A clear whose rectangle, limited to the sub-resource, covers all of it.
bool FillIsWhole(const int32_t r[4], const CilResource &record, uint32_t subresource)
{
    const CilSubresource &s = record.subresources[subresource];
    const int32_t w = int32_t(s.width), h = int32_t(s.height);
    return std::max(r[0], 0) == 0 && std::max(r[1], 0) == 0 && std::min(r[2], w) >= w &&
           std::min(r[3], h) >= h;
}

// Records GPU g's write of the sub-resources and writes the fence once.
HRESULT RecordFillWrites(HardwareDevice *hw, uint32_t gpus, HwResource *const *resources,
                         const uint32_t *subs, uint32_t count, bool lowestOnly)
{
    if (!hwLinked(hw) || !hw->cil->options.QxGDW_MULTIG_EnableHwEventSync || !gpus)
        return S_OK;
    HRESULT result = S_OK;
    __CmDevice &cm = hw->device->cm;
    const uint32_t saved = cm.targetMask;
    for (uint32_t g = 0; g < hw->gpuCount; g++) {
        if (!(gpus & 1u << g))
            continue;
        bool any = false;
        for (uint32_t i = 0; i < count; i++)
            if (resources[i] && TrackedForUses(resources[i])) {
                RecordGpuUse(hw, resources[i], subs[i], g, true);
                any = true;
            }
        if (any) {
            cm.targetMask = 1u << g;
            result |= EmitCrossGpuFence(hw, g);
        }
        if (lowestOnly)
            break;
    }
    cm.targetMask = saved;
    return result;
}

// The linked-device preparation of a fill of one sub-resource: resolve a
// stale copy (a partial fill only), else wait for the other GPUs' uses, and
// mark the GPUs that write current and the others stale. Answers the GPUs
// that run the fill.
uint32_t PrepareFill(HardwareDevice *hw, HwResource *resource, uint32_t subresource, const int32_t rect[4],
                     uint32_t resolveOption, uint32_t companionFlag)
{
    __CmDevice &cm = hw->device->cm;
    const bool whole = FillIsWhole(rect, resource->record, subresource);
    CoherenceRequest request = {resource, subresource, 0, companionFlag};
    if (resource->record.hints & 0x400) { // shared by all GPUs
        request.mask = hw->gpuMask;
        if ((StaleGpus(resource, subresource) & hw->gpuMask) && resolveOption)
            ResolveSubresourceAcrossGpus(hw, &request);
        else if (TrackedForUses(resource))
            WaitCrossGpuFences(hw, &request);
        MarkSubresourceCurrentOnGpus(hw, &request);
        cm.targetMask = hw->gpuMask;
        return hw->gpuMask;
    }
    const uint32_t m = cm.targetMask;
    request.mask = m;
    const bool stale = (StaleGpus(resource, subresource) & m) != 0;
    if (stale && resolveOption) {
        if (!whole)
            ResolveSubresourceAcrossGpus(hw, &request);
    } else if (TrackedForUses(resource)) {
        WaitCrossGpuFences(hw, &request);
    }
    if (stale)
        MarkSubresourceCurrentOnGpus(hw, &request);
    request.mask = hw->gpuMask & ~m;
    MarkSubresourceStaleOnGpus(hw, &request);
    return m;
}

// The linked-device preparation of one Clear rectangle.
void PrepareClearRect(HardwareDevice *hw, const DeviceStateBlock &s, const int32_t rect[4], uint32_t op)
{
    __CmDevice &cm = hw->device->cm;
    const CilRegOptions &o = hw->cil->options;
    const uint32_t m = cm.targetMask;
    for (uint32_t t = 0; t < kRenderTargets && (op & kClearColor); t++) {
        HwResource *target = s.renderTargets[t];
        if (!target)
            continue;
        const uint32_t sub = s.renderTargetSubresources[t];
        const bool whole = FillIsWhole(rect, target->record, sub);
        auto *sync = static_cast<uint32_t *>(target->syncTable);
        if (!o.QxGDW_MULTIG_EnableHwEventSync && sync) {
            uint32_t &entry = sync[sub * kSyncEntryWords];
            if ((entry & kSyncArmed) == kSyncArmed && !((entry >> kSyncGpuShift) & 0xF & m)) {
                cmFlushAll(&cm);
                // The wait runs on the lowest GPU of the mask.
                const __CmSyncRequest wait = {1, 0, hwLowestGpu(m),
                                              reinterpret_cast<uintptr_t>(&sync[sub * kSyncEntryWords + 1])};
                cmSyncObject(&wait, &cm);
                entry = (entry & ~0x1FF8u) | 0x100 | (m & 0xF) << 9;
            }
        }
        CoherenceRequest request = {target, sub, m, 0};
        const bool stale = (StaleGpus(target, sub) & m) != 0;
        bool resolved = false;
        if (!whole && stale) {
            if (!o.QxGDW_MULTIG_EnableHwEventSync) {
                if (!sync && o.QxGDW_MULTIG_EnPreRemoteBlt) {
                    ResolveSubresourceAcrossGpus(hw, &request);
                    target->resolveWord |= 1;
                    resolved = true;
                } else if (o.QxGDW_MULTIG_EnParRtClearResolve) {
                    ResolveSubresourceAcrossGpus(hw, &request);
                    resolved = true;
                }
            } else if (o.QxGDW_MULTIG_EnParRtClearResolve) {
                ResolveSubresourceAcrossGpus(hw, &request);
                resolved = true;
            }
        }
        if (!resolved && o.QxGDW_MULTIG_EnableHwEventSync && TrackedForUses(target))
            WaitCrossGpuFences(hw, &request);
        if (stale)
            MarkSubresourceCurrentOnGpus(hw, &request);
        if (hw->multiGpuMode == 1) {
            request.mask = hw->gpuMask & ~m;
            MarkSubresourceStaleOnGpus(hw, &request);
        }
    }
    HwResource *depth = s.depthStencil;
    if (!depth || !(op & (kClearDepth | kClearStencil)))
        return;
    CoherenceRequest request = {depth, 0, m, (op & kClearStencil) ? 0x8u : 0u};
    const bool stale = (StaleGpus(depth, 0) & m) != 0;
    bool resolved = false;
    if (o.QxGDW_MULTIG_EnParZSClearResolve && !FillIsWhole(rect, depth->record, 0) && stale) {
        ResolveSubresourceAcrossGpus(hw, &request);
        resolved = true;
    }
    if (!resolved && o.QxGDW_MULTIG_EnableHwEventSync && TrackedForUses(depth))
        WaitCrossGpuFences(hw, &request);
    MarkSubresourceCurrentOnGpus(hw, &request);
    if (hw->multiGpuMode == 1) {
        request.mask = hw->gpuMask & ~m;
        MarkSubresourceStaleOnGpus(hw, &request);
    }
}

// A clear of a single rectangle of the presentation ring is deferred: every
// ring surface is marked to be cleared when it is next shown.
bool DeferRingClear(HardwareDevice *hw, const DeviceStateBlock &s, uint32_t flags, uint32_t count)
{
    HwResource *target = s.renderTargets[0];
    if (!target || !(flags & D3DCLEAR_TARGET) || count != 1)
        return false;
    const uint32_t profile = hwProfile(hw);
    const bool videoTarget = (target->record.usage & kResUsageVideoProcessTarget) != 0;
    // The overlay-playback flag belongs to the decode device; it is never
    // set here yet.
    const bool overlayPlayback = false;
    if (!((videoTarget && (profile == 330 || profile == 324)) ||
          ((profile == 318 || profile == 317 || profile == 299) && overlayPlayback)))
        return false;
    if (!(target->videoFlags & kVideoRingSurface))
        return false;
    target->videoFlags |= kVideoClearPending;
    const uint32_t sub = s.renderTargetSubresources[0];
    if (target->ringLists && sub < hwResourceSubresources(target))
        if (auto **ring = reinterpret_cast<HwResource **>(target->ringLists[sub]))
            for (uint32_t i = 0; i < kHwWrapRingSize; i++)
                if (ring[i])
                    ring[i]->videoFlags |= kVideoClearPending;
    return true;
}

// The live resource a fill names and its sub-resource, or null.
HwResource *FillTarget(HardwareDevice *hw, HANDLE handle, uint32_t subresource)
{
    HwResource *r = hwResourceOf(handle);
    return r && hwSubresourceValid(r, subresource) ? r : nullptr;
}

} // namespace

HRESULT HwClear_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_CLEAR *>(a);
    const uint32_t count = uint32_t(b);
    const auto *rects = reinterpret_cast<const RECT *>(c);
    if (!arg || (count && !rects) || !hw->shadow)
        return E_INVALIDARG;
    hwMarkAllChanged(hw);
    const DeviceStateBlock &s = *hw->shadow;
    const bool linked = hwLinked(hw);
    __CmDevice &cm = hw->device->cm;
    const uint32_t savedMask = cm.targetMask;
    const uint32_t gpu = linked ? hwLowestGpu(cm.targetMask) : 0;

    if (DeferRingClear(hw, s, arg->Flags, count))
        return S_OK;

    CilClearArgs args = {};
    uint32_t &op = args.clearControl;
    if (s.renderTargets[0])
        op |= arg->Flags & kClearColor;
    if (s.depthStencil)
        op |= arg->Flags & (kClearDepth | kClearStencil);
    if (!op)
        return S_OK;

    if (op & kClearColor) {
        const uint32_t gamma = s.renderStates[kRsSrgbWriteEnable] != 0;
        for (uint32_t t = 0; t < kRenderTargets; t++) {
            HwResource *target = s.renderTargets[t];
            const uint32_t sub = s.renderTargetSubresources[t];
            if (!target || !target->targetViews || !hwSubresourceValid(target, sub))
                continue;
            args.colorViews[t] = static_cast<CilView *>(target->targetViews[sub]);
            ConvertFillColor(gamma, target, args.colorValues[t], arg->FillColor);
        }
    }
    for (uint32_t &mask : args.writeMasks)
        mask = 15;
    if (op & (kClearDepth | kClearStencil)) {
        args.depthValue = arg->FillDepth;
        args.stencilValue = arg->FillStencil;
        HwResource *depth = s.depthStencil;
        args.depthView = static_cast<CilView *>(depth->depthView);
        // A depth surface with a companion record keeps its stencil in the
        // companion resource; without one the stencil lives beside depth.
        if (!args.depthView || !args.depthView->resource)
            op &= ~(kClearDepth | kClearStencil);
        else if (depth->record.depthSide && !depth->record.depthSide->stencilCompanion &&
                 (depth->record.usage & kResUsageStencil))
            op &= ~kClearStencil;
        if (!op)
            return S_OK;
    }

    // The viewport, and the scissor when its test is on.
    const int32_t vx = int32_t(s.viewport[0]), vy = int32_t(s.viewport[1]);
    int32_t clip[4] = {vx, vy, vx + int32_t(s.viewport[2]), vy + int32_t(s.viewport[3])};
    if (s.renderStates[kRsScissorTestEnable]) {
        clip[0] = std::max(clip[0], s.scissor[0]), clip[1] = std::max(clip[1], s.scissor[1]);
        clip[2] = std::min(clip[2], s.scissor[2]), clip[3] = std::min(clip[3], s.scissor[3]);
    }
    const RECT viewport = {clip[0], clip[1], clip[2], clip[3]};
    const uint32_t n = count ? count : 1;
    const RECT *list = count ? rects : &viewport;
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < n; i++) {
        int32_t r[4] = {std::max(int32_t(list[i].left), clip[0]), std::max(int32_t(list[i].top), clip[1]),
                        std::min(int32_t(list[i].right), clip[2]),
                        std::min(int32_t(list[i].bottom), clip[3])};
        r[0] = std::min(r[0], r[2]), r[1] = std::min(r[1], r[3]);
        args.left = r[0], args.top = r[1], args.right = r[2], args.bottom = r[3];
        if (linked)
            PrepareClearRect(hw, s, r, op);
        if ((op & kClearColor) && (op & (kClearDepth | kClearStencil))) {
            CilClearArgs depthFirst = args;
            depthFirst.clearControl &= ~kClearColor;
            result = resClear(hw->cil, &depthFirst);
            if (SUCCEEDED(result)) {
                CilClearArgs colour = args;
                colour.clearControl &= ~(kClearDepth | kClearStencil);
                result = resClear(hw->cil, &colour);
            }
        } else {
            result = resClear(hw->cil, &args);
        }
        if (FAILED(result)) {
            if (linked)
                cm.targetMask = savedMask;
            return result;
        }
    }
    if (linked) {
        HwResource *written[kRenderTargets + 2] = {};
        uint32_t subs[kRenderTargets + 2] = {};
        uint32_t k = 0;
        for (uint32_t t = 0; t < kRenderTargets && (op & kClearColor); t++)
            if (s.renderTargets[t])
                written[k] = s.renderTargets[t], subs[k++] = s.renderTargetSubresources[t];
        if (op & kClearDepth)
            written[k++] = s.depthStencil;
        if ((op & kClearStencil) && s.depthStencil && s.depthStencil->companion)
            written[k++] = s.depthStencil->companion;
        result |= RecordFillWrites(hw, 1u << gpu, written, subs, k, true);
        cm.targetMask = savedMask;
    }
    return result;
}

HRESULT HwColorFill_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_COLORFILL *>(a);
    if (!arg)
        return E_INVALIDARG;
    hwMarkAllChanged(hw);
    if (auto *named = hwResourceOf(arg->hResource); named && hwPrivateKind(named->format))
        return S_OK;
    HwResource *resource = FillTarget(hw, arg->hResource, arg->SubResourceIndex);
    if (!resource)
        return E_INVALIDARG;
    const uint32_t sub = arg->SubResourceIndex;
    const CilSubresource &level = resource->record.subresources[sub];
    const int32_t rect[4] = {arg->DstRect.left, arg->DstRect.top, arg->DstRect.right, arg->DstRect.bottom};
    if (!hwRectInside(rect, level.width, level.height))
        return E_INVALIDARG;

    CilClearArgs args = {};
    ConvertFillColor(0, resource, args.colorValues[0], arg->Color);
    for (uint32_t &mask : args.writeMasks)
        mask = 15;
    args.left = rect[0], args.top = rect[1], args.right = rect[2], args.bottom = rect[3];
    CilView temporary = {};
    CilView *view = resource->targetViews ? static_cast<CilView *>(resource->targetViews[sub]) : nullptr;
    if (view) {
        args.clearControl = (resource->record.layout & kResLayoutMultisample) ||
                                    (resource->record.state & kStateColorFillAsTarget)
                                ? kClearColor
                                : kClearFill;
    } else {
        temporary.kind = kCilViewRenderTarget;
        temporary.resource = &resource->record;
        temporary.dimension = resource->record.kind;
        temporary.firstSubresource = sub;
        temporary.levels = 1;
        temporary.slices = level.depth ? level.depth : 1;
        temporary.format = resource->record.format;
        view = &temporary;
        args.clearControl = kClearFill;
    }
    args.colorViews[0] = view;
    // A plain fill writes the pixels alone: a fast clear still pending in
    // the slices is expanded first, or it would later cover the fill.
    if (args.clearControl & kClearFill) {
        const HRESULT pending = resResolvePendingClear(hw->cil, view, 1);
        if (FAILED(pending))
            return pending;
    }

    // 'AYUV' fills as A8R8G8B8; its code comes back on every exit.
    const bool ayuv = resource->record.format == kFormatCodeAyuv;
    if (ayuv) {
        resource->record.format = kFormatCodeArgb;
        if (view == &temporary)
            temporary.format = kFormatCodeArgb;
    }
    __CmDevice &cm = hw->device->cm;
    const uint32_t savedMask = cm.targetMask;
    uint32_t fenceMask = 0;
    if (hw->gpuCount > 1)
        fenceMask = PrepareFill(hw, resource, sub, rect, hw->cil->options.QxGDW_MULTIG_EnColorFillResolve, 0);
    HRESULT result = resClear(hw->cil, &args);
    if (hw->gpuCount > 1) {
        HwResource *written[1] = {resource};
        result |= RecordFillWrites(hw, fenceMask, written, &sub, 1, false);
        cm.targetMask = savedMask;
    }
    if (ayuv)
        resource->record.format = kFormatCodeAyuv;
    return result;
}

HRESULT HwDepthFill_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_DEPTHFILL *>(a);
    if (!arg)
        return E_INVALIDARG;
    hwMarkAllChanged(hw);
    HwResource *resource = FillTarget(hw, arg->hResource, arg->SubResourceIndex);
    if (!resource || !resource->depthView)
        return E_INVALIDARG;
    const CilSubresource &level = resource->record.subresources[arg->SubResourceIndex];
    const int32_t rect[4] = {arg->DstRect.left, arg->DstRect.top, arg->DstRect.right, arg->DstRect.bottom};
    if (!hwRectInside(rect, level.width, level.height))
        return E_INVALIDARG;
    CilClearArgs args = {};
    args.clearControl = kClearDepth | kClearDepthEncoded;
    args.depthView = static_cast<CilView *>(resource->depthView);
    args.left = rect[0], args.top = rect[1], args.right = rect[2], args.bottom = rect[3];
    std::memcpy(&args.depthValue, &arg->Depth, 4);
    for (uint32_t &mask : args.writeMasks)
        mask = 15;
    __CmDevice &cm = hw->device->cm;
    const uint32_t savedMask = cm.targetMask;
    if (hw->gpuCount > 1)
        PrepareFill(hw, resource, 0, rect, hw->cil->options.QxGDW_MULTIG_EnDepthFillResolve, 0x8);
    HRESULT result = resClear(hw->cil, &args);
    if (hw->gpuCount > 1) {
        HwResource *written[1] = {resource};
        const uint32_t sub = 0;
        result |= RecordFillWrites(hw, cm.targetMask, written, &sub, 1, true);
        cm.targetMask = savedMask;
    }
    return result;
}
