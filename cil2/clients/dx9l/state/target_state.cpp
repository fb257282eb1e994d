// Render-target and depth-stencil binding. Besides the shadow, a binding
// keeps the resource's binding words and references, the bound-target mask
// and the depth-stencil key, the fence and padding bookkeeping of the
// surface that is unbound and, in multi-GPU modes, its cross-GPU ageing.
// Profiled video players have a video target redirected to the wrap ring.
#include "blit/blit.h"
#include "hw/coherence.h"
#include "hw/wrap_ring.h"
#include "state/setter_support.h"
#include "video/job/kernel_requests.h"
#include "view/view.h"

namespace
{

// Holds for the whole device, whichever surface is being bound, so in Redirected it can turn
// redirection on or off between two binds of the same target.
bool InVideoProcessing(const HardwareDevice *hw)
{
    return hw->cil->videoProcessDevices != 0;
}

// Whether a target goes to the wrap ring instead of itself.
bool Redirected(const HardwareDevice *hw, const HwResource *target)
{
    // The opt-out bit is tested first, so it overrides every profile rule below.
    if (target->skipRedirection & 1)
        return false;
    const uint32_t id = ProfileId(hw);
    const bool video = (target->record.miscFlags & kHwResourceVideoSurface) != 0;
    // Profile 324 has two independent ways in, the video surface flag or videoFlags bit 0x20, and
    // neither needs video processing. Profiles 317 and 318 redirect any target, but only during
    // video processing.
    return (video && (id == 330 || id == 324)) || ((id == 317 || id == 318) && InVideoProcessing(hw)) ||
           (id == 299 && InVideoProcessing(hw) && (target->videoFlags & 0x10)) ||
           (id == 324 && (target->videoFlags & 0x20));
}

// The surface a redirected target is drawn into: the ring's next surface
// (sub-resource 0), or the target itself while the ring has none.
HwResource *RedirectTarget(HardwareDevice *hw, HwResource *target, uint32_t *subresource)
{
    __CilDevice *cil = hw->cil;
    // The bind that creates the ring still gets its own target back; only a later bind finds the
    // ring and uses it. Without a grant nothing is created, and the next redirected bind asks
    // again.
    if (!cil->wrapRing[0]) {
        PlaybackGrant grant;
        if (SUCCEEDED(RequestVideoPlayback(cil, &grant, 0)) && grant.granted)
            CreateWrapRing(hw, &target->record, *subresource);
        return target;
    }
    // The ring's position is kept on its first surface, and is read before the step below so that
    // the surface being left is known.
    auto *first = static_cast<HwResource *>(cil->wrapRing[0]);
    const int32_t previous = first->ringCurrentIndex;
    const int32_t index = NextWrapRingIndex(cil->wrapRing, cil);
    // This fallback leaves the sub-resource index as the caller passed it, because the index still
    // belongs to the original target.
    if (index < 0 || uint32_t(index) >= kHwWrapRingSize || !cil->wrapRing[index])
        return target;
    // ringLists holds one row of kHwWrapRingSize pointers per sub-resource, so sub-resource 2
    // starts at entry 2 * kHwWrapRingSize. The copy has to come before the index is reset to 0, or
    // it would always fill row 0.
    if (target->ringLists && *subresource < target->record.subresourceCount)
        std::memcpy(&target->ringLists[*subresource * kHwWrapRingSize], cil->wrapRing, sizeof cil->wrapRing);
    if (index != previous && previous >= 0 && uint32_t(previous) < kHwWrapRingSize && cil->wrapRing[previous])
        static_cast<HwResource *>(cil->wrapRing[previous])->videoFlags &= ~0x4000u;
    *subresource = 0;
    return static_cast<HwResource *>(cil->wrapRing[index]);
}

// With GPUs 0 and 1 in gpuMask (binary 11) and GPU 0 current (01), the result is 10. Callers shift
// it left by 7 and add their flag bits underneath.
uint32_t OtherGpus(HardwareDevice *hw)
{
    return hw->gpuMask & ~hw->device->cm.targetMask;
}

// Ages the pending deferred copy of a sub-resource that is unbound and
// brings it up to date on the other GPUs when the current ones lack it.
void AgeCrossGpu(HardwareDevice *hw, HwResource *resource, uint32_t subresource, bool summary)
{
    CoherenceEntry *e = CoherenceEntryOf(&resource->record, subresource);
    if (!e)
        return;
    const uint32_t frame = hw->device->frameNumber;
    if (e->deferred & 2) {
        // A serial of 0 means the ageing has not started. Stamped at frame 10, the entry is left
        // alone by unbinds in frames 11 and 12; one in frame 13 gives 3 > 2, drops the deferred
        // bit and resets the serial. The unsigned difference survives a wrap of the frame counter.
        if (e->frameSerial == 0) {
            e->frameSerial = frame;
        } else if (frame - e->frameSerial > 2) {
            e->frameSerial = 0;
            e->deferred &= ~1u;
            if (summary) {
                // The summary bit stands for all sub-resources, so it may only go off when none of
                // them has its deferred bit left.
                bool pending = false;
                for (uint32_t i = 0; i < resource->record.subresourceCount; i++)
                    pending = pending || (CoherenceEntryOf(&resource->record, i)->deferred & 1);
                SetBit(CoherenceSummary(&resource->record), kCoherenceUses, pending);
            }
        }
    }
    // Tested after the ageing, so a copy that has just expired is no longer resolved here.
    if ((e->deferred & 1) && (StaleGpus(resource, subresource) & hw->device->cm.targetMask))
        ResolveSubresourceAcrossGpus(hw, resource, subresource, OtherGpus(hw) << 7 | 2);
}

// The clear mark of a shared target's synchronisation entry.
bool ClearedSinceSync(const HwResource *resource, uint32_t subresource)
{
    // Only the first word of each entry is looked at. A missing table or an index out of range
    // counts as not cleared.
    const auto *sync = static_cast<const uint32_t *>(resource->syncTable);
    return sync && subresource < resource->record.subresourceCount && (sync[subresource * kSyncEntryWords] & 0x4);
}

bool EdgePadding(const HwResource *resource, uint32_t subresource)
{
    return resource->record.subresources && subresource < resource->record.subresourceCount &&
           (resource->record.subresources[subresource].stateWord & kSubStateEdgePadding);
}

// The surround modes clear a new target once, through the colour fill.
void ClearSurroundTarget(HardwareDevice *hw, HwResource *target, uint32_t subresource)
{
    const CilRegOptions &o = hw->cil->options;
    // clearedOnce belongs to the resource, not the sub-resource: after one sub-resource is
    // cleared, the others are skipped. The views are indexed without a range test, which the
    // caller has already made.
    if (!hw->multiGpuMode || !o.QxGDW_SurroundingModes || o.QxGDW_NumberOfSurroundingView <= 2 ||
        ProfileId(hw) != 236 || !(target->record.miscFlags & kHwResourceSurround) || !target->targetViews ||
        !target->targetViews[subresource] || target->clearedOnce)
        return;
    CilClearArgs clear = {};
    clear.colorViews[0] = static_cast<CilView *>(target->targetViews[subresource]);
    clear.clearControl = kClearFill | kClearWhole;
    resClear(hw->cil, &clear);
    target->clearedOnce = 1;
}

// The write an unbound target saw, for the fence tracking.
void TrackTargetWrite(__CilDevice *cil, HwResource *target, uint32_t subresource, uint32_t flags)
{
    const CilFenceBinding binding = {0, &target->record, subresource, 0, 0, 1, 1};
    engTrackSurfaceFence(cil, &binding, flags);
}

} // namespace

HRESULT HwSetRenderTarget_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    const auto *arg = Record<const D3DDDIARG_SETRENDERTARGET>(a);
    if (!s)
        return S_OK;
    // Keeps the shift below and the per-slot shadow arrays in range.
    if (arg->RenderTargetIndex >= kRenderTargets)
        return E_INVALIDARG;
    const uint32_t slot = arg->RenderTargetIndex, bit = 1u << slot;
    HwResource *target = static_cast<HwResource *>(arg->hRenderTarget);
    uint32_t subresource = arg->SubResourceIndex;
    // A private resource is ignored with success, and the slot keeps its previous target.
    if (target && PrivateKind(target))
        return S_OK;
    // Redirection comes before the comparison, since the shadow holds the surface really bound.
    // Setting the same target again can therefore still change the binding when the ring has moved
    // on.
    if (target && Redirected(hw, target))
        target = RedirectTarget(hw, target, &subresource);
    if (s->renderTargets[slot] == target && s->renderTargetSubresources[slot] == subresource)
        return S_OK;
    HwStateTracking &st = hw->st;
    __CilDevice *cil = hw->cil;
    st.changeMask |= kChangeRenderTarget;

    HwResource *old = s->renderTargets[slot];
    const uint32_t oldSubresource = s->renderTargetSubresources[slot];
    if (old) {
        if (hw->multiGpuMode) {
            if (cil->options.QxGDW_MULTIG_EnableHwEventSync)
                AgeCrossGpu(hw, old, oldSubresource, true);
            else if (ClearedSinceSync(old, oldSubresource))
                ResolveSubresourceAcrossGpus(hw, old, oldSubresource, OtherGpus(hw) << 7 | 8);
        }
        // Only this slot's bit goes, as the same resource may be bound to other slots too.
        old->record.bindingWords[kResBindColorTargets] &= ~bit;
        BindReference(old, false);
        if (old->formatFlags & kHwFormatFenceTracking)
            TrackTargetWrite(cil, old, oldSubresource, 1);
    }
    // Cleared even when nothing new is bound; the draw-time preparation reads this mask by slot,
    // and a leftover bit would apply to the next occupant.
    cil->prepareTargetMask &= ~bit;

    // A sub-resource index out of range acts like a null target: with 4 sub-resources, index 4
    // empties the slot and still returns S_OK.
    if (target && subresource < target->record.subresourceCount) {
        target->record.bindingWords[kResBindColorTargets] |= bit;
        if (target->record.miscFlags & kHwResourcePrepareBeforeDraw)
            cil->prepareTargetMask |= bit;
        BindReference(target, true);
        st.targetKind = target->targetKind;
        s->renderTargets[slot] = target;
        s->renderTargetSubresources[slot] = subresource;
        st.boundTargets |= bit;
        ClearSurroundTarget(hw, target, subresource);
    } else {
        s->renderTargets[slot] = nullptr;
        s->renderTargetSubresources[slot] = 0;
        st.boundTargets &= ~bit;
    }

    // Slot bits gather here until a draw validates successfully. They make the pixel stage
    // recompute which targets the shader writes.
    st.drawFlags.revalidateColor |= uint8_t(bit);
    MarkStateDirty(hw, SG_RENDER_TARGETS, slot);
    MarkStateDirty(hw, StateMark(SG_TARGET_MODE));
    MarkStateDirty(hw, StateMark(SG_SAMPLER_FILTER));
    if (ChipCode(hw) == kCilChip14)
        MarkStateDirty(hw, StateMark(SG_TARGET_BLEND_STATE));
    // The slot already names the new target, hence the saved pointer and sub-resource.
    if (old && EdgePadding(old, oldSubresource))
        PadSubresourceEdges(cil, &old->record, oldSubresource, kCilViewRenderTarget);
    return S_OK;
}

// Unlike colour targets, depth surfaces are neither redirected nor checked for a private kind, and
// sub-resource 0 is always meant.
HRESULT HwSetDepthStencil_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_SETDEPTHSTENCIL>(a);
    HwResource *depth = static_cast<HwResource *>(arg->hZBuffer);
    HwResource *old = s->depthStencil;
    if (depth == old)
        return S_OK;
    HwStateTracking &st = hw->st;
    __CilDevice *cil = hw->cil;
    st.changeMask |= kChangeDepthStencil;
    if (old) {
        // Runs in every multi-GPU mode, without the event-sync option the colour path asks for,
        // and leaves the coherence summary as it is.
        if (hw->multiGpuMode)
            AgeCrossGpu(hw, old, 0, false);
        old->record.bindingWords[kResBindDepth] = 0;
        BindReference(old, false);
        if (old->formatFlags & kHwFormatFenceTracking)
            TrackTargetWrite(cil, old, 0, (st.dsEmittedFlags & kDsRecordColorOverride) ? 4 : 2);
        if (EdgePadding(old, 0))
            PadSubresourceEdges(cil, &old->record, 0, kCilViewDepthStencil);
    }
    if (depth) {
        depth->record.bindingWords[kResBindDepth] = 1;
        BindReference(depth, true);
        st.targetKind = depth->targetKind;
        // A compressed depth surface now holds what it renders: sampled as
        // a depth texture later, it is resolved first.
        if (depth->record.subresources && depth->record.subresourceCount &&
            (depth->record.subresources[0].stateWord & kSubStateInitialClear)) {
            depth->record.miscFlags |= kHwResourceDepthLevelFlag;
            depth->record.state |= kResStateDepthUnresolved;
        }
    }
    // No mark is needed for the depth-stencil control group: draw preparation adds two more bits
    // to this key byte, compares the key with the last one and marks the group itself.
    SetKeyBit(st.dsKey.bytes[1], 0x10, depth != nullptr);
    SetKeyBit(st.dsKey.bytes[1], 0x20, depth && (depth->formatFlags & kHwFormatSecondPlane));
    s->depthStencil = depth;
    // Depth shares the group of the colour targets and is marked through index 0, the same index
    // as colour slot 0.
    MarkStateDirty(hw, SG_RENDER_TARGETS, 0);
    // The bias groups depend here only on whether a depth surface is bound, so swapping one
    // surface for another does not mark them.
    if (!old || !depth) {
        MarkStateDirty(hw, StateMark(SG_DEPTH_BIAS));
        MarkStateDirty(hw, StateMark(SG_ZBIAS));
    }
    return S_OK;
}
