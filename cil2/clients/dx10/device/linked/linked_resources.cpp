// Resource coherency of linked GPUs around the hardware device's work
// (linked_resources.h), the resource methods' linked steps, and the
// preparation of every draw.
#include "device/linked/linked_resources.h"

#include <cstring>

#include "ddi/state_shadow.h"
#include "device/linked/linked_present.h"
#include "device/views.h"
#include "os/os.h"
#include "shader/shader.h"
#include "state/validate.h"
#include "variants/command_layer.h"

namespace
{

const CilRegOptions &LinkedOptions(const LinkedGpuRecord *l)
{
    return l->hw->cil->options;
}

// While commands are being recorded the answer is all linked GPUs, whatever the device's mask
// says; otherwise it is that mask cut to the linked GPUs, and it can be 0. With allGpus 0b11 and a
// device mask of 0b01, the result is 0b01, or 0b11 while recording.
uint32_t LinkedTargets(const LinkedGpuRecord *l)
{
    const uint32_t t = l->hw->device->cm.targetMask & l->allGpus;
    return l->recording ? l->allGpus : t;
}

CilView *LinkedViewOf(void *handle)
{
    return handle ? ViewRecord10(static_cast<View10 *>(handle)) : nullptr;
}

// CopyCoherency sends a copy into a resource of this class to all linked GPUs, so each of them
// ends up with the result.
bool LinkedMirrored(CilResource *r)
{
    return (LinkedWord(r) & kLinkedClassMirrored) != 0;
}
bool LinkedInstance(CilResource *r)
{
    return (LinkedWord(r) & kLinkedClassInstance) != 0;
}

// Every stale part of a resource (or one sub-resource) brought up to date
// on the GPUs of a mask.
void LinkedResolve(LinkedGpuRecord *l, CilResource *r, uint32_t sub, bool whole, uint32_t gpus)
{
    RefreshSubresourcesOnGpus(l, {r, sub, gpus, whole ? kLinkedAll : 0u});
}

// With whole set, sub is ignored and one stale sub-resource is enough. A resource without
// sub-resources counts as up to date.
bool LinkedStaleOn(CilResource *r, uint32_t sub, bool whole, uint32_t gpus)
{
    if (!whole)
        return (StaleGpus(r, sub) & gpus) != 0;
    for (uint32_t n = 0; n < r->subresourceCount; n++)
        if (StaleGpus(r, n) & gpus)
            return true;
    return false;
}

D3D10_DDI_DEPTH_STENCIL_DESC LinkedDepthState(HardwareDevice10 *hw)
{
    // The object holds the description as raw bytes, so it is copied out rather than read through
    // a cast pointer.
    D3D10_DDI_DEPTH_STENCIL_DESC d = {};
    static_assert(sizeof d <= sizeof(DepthStencilState10::desc), "the description fits the handle part");
    if (auto *state = static_cast<DepthStencilState10 *>(hw->shadow->depthStencilState))
        std::memcpy(&d, state->desc, sizeof d);
    return d;
}

void LinkedTargetExtent(const CilView *v, uint32_t *width, uint32_t *height)
{
    // A view without a resource, or with an index past the end, leaves the extent at 0 x 0, and
    // callers must cope with that size.
    const CilResource *r = v->resource;
    *width = *height = 0;
    if (r && r->subresources && v->firstSubresource < r->subresourceCount) {
        *width = r->subresources[v->firstSubresource].width;
        *height = r->subresources[v->firstSubresource].height;
    }
}

// Constant buffers the stages' shaders read, stale on the target GPUs:
// uploaded again from their shadows there.
void LinkedPrepareConstantBuffers(LinkedGpuRecord *l, uint32_t t)
{
    HardwareDevice10 *hw = l->hw;
    DdiShadowStage *const stages[3] = {&hw->shadow->vertex.stage, &hw->shadow->geometry.stage, &hw->shadow->pixel};
    __CmDevice &cm = hw->device->cm;
    for (uint32_t s = 0; s < 3; s++) {
        const StageBindings10 &bound = hw->draw->stage[s];
        if (!bound.compiled)
            continue;
        // One pass per set bit among slots 0 to 14: bits &= bits - 1 drops the lowest one, so
        // 0b0101 visits slot 0, then slot 2.
        for (uint32_t bits = bound.boundBuffers & 0x7FFF; bits; bits &= bits - 1) {
            auto *object = static_cast<Resource10 *>(stages[s]->constantBuffers[__builtin_ctz(bits)]);
            CilResource *r = object ? ResourceRecord10(object) : nullptr;
            // A buffer without a shadow has no processor-side contents to upload from here, so it
            // is passed over.
            if (!r || !ResourceBody(r)->shadow || !(StaleGpus(r, 0) & t))
                continue;
            const LinkedTargetScope scope(&cm);
            // The upload goes just to the targets whose copy is out of date: t 0b11 with stale
            // 0b10 gives 0b10. The caller passed t by value, so narrowing the device's mask does
            // not shrink the set tested for the next buffer.
            cm.targetMask = StaleGpus(r, 0) & t;
            // After a failed upload the stale bits stay set, so a later draw tries again.
            if (SUCCEEDED(UploadResourceShadow(hw, r)))
                MarkSubresourcesCurrent(l, {r, 0, cm.targetMask, 0});
        }
    }
}

void LinkedPrepareShaderResources(LinkedGpuRecord *l, uint32_t t)
{
    HardwareDevice10 *hw = l->hw;
    DdiShadowStage *const stages[3] = {&hw->shadow->vertex.stage, &hw->shadow->geometry.stage, &hw->shadow->pixel};
    for (uint32_t s = 0; s < 3; s++) {
        const StageBindings10 &bound = hw->draw->stage[s];
        if (!bound.compiled)
            continue;
        for (uint32_t w = 0; w < 4; w++) {
            for (uint32_t bits = bound.boundViews[w]; bits; bits &= bits - 1) {
                // The four words cover 128 slots, 32 to a word: word 2, bit 5 is slot 69.
                const uint32_t slot = w * 32 + uint32_t(__builtin_ctz(bits));
                CilView *v = LinkedViewOf(stages[s]->shaderResources[slot]);
                if (v && v->resource && (RecomputeViewStaleMask(l, v) & t))
                    RefreshViewOnGpus(l, v, t, 0);
            }
        }
    }
}

void LinkedPrepareRenderTargets(LinkedGpuRecord *l, uint32_t t)
{
    HardwareDevice10 *hw = l->hw;
    const DrawBindings10 &d = *hw->draw;
    // When the draw runs on all linked GPUs this is 0, and the stale marks below then name no GPU.
    const uint32_t others = l->allGpus & ~t;
    // Without a blend state every target is written whole.
    const uint32_t written = hw->shadow->blendState ? d.blendTargetMask : 0xFFu;
    for (uint32_t i = 0; i < 8; i++) {
        CilView *v = LinkedViewOf(hw->shadow->renderTargets[i]);
        // A target counts when it is both bound and written by the pixel shader. Marking another
        // one would make the other GPUs' good copies stale for nothing.
        if (!v || !v->resource || !(d.boundTargets & (1u << i)) || !(d.pixelOutputMask & (1u << i)))
            continue;
        // combinationFlag keeps a target in even where the blend state's mask leaves it out.
        if (!d.combinationFlag && !(written & (1u << i)))
            continue;
        if (RecomputeViewStaleMask(l, v) & t) {
            uint32_t width, height;
            LinkedTargetExtent(v, &width, &height);
            if (LinkedOptions(l).QxGDW_MULTIG_EnParRtDrawResolve && !DrawIsConfined(hw, width, height))
                RefreshViewOnGpus(l, v, t, 0);
            MarkViewCurrent(l, v, t);
        }
        // Needed even when the targets were already current: the draw changes the contents there,
        // and the other GPUs miss that change.
        MarkViewStale(l, v, others);
    }
}

void LinkedPrepareDepth(LinkedGpuRecord *l, uint32_t t)
{
    HardwareDevice10 *hw = l->hw;
    CilView *v = LinkedViewOf(hw->shadow->depthStencilView);
    if (!v || !v->resource)
        return;
    const D3D10_DDI_DEPTH_STENCIL_DESC ds = LinkedDepthState(hw);
    // DepthFunc 1 is the NEVER comparison: no sample passes, so no depth is written even with the
    // write mask on.
    const bool writes = ds.DepthEnable && ds.DepthWriteMask == 1 && ds.DepthFunc != 1;
    // Taken once, before any refresh, because the same answer later decides whether the view is
    // marked current.
    const bool stale = (RecomputeViewStaleMask(l, v) & t) != 0;
    if (stale && LinkedOptions(l).QxGDW_MULTIG_EnParZSDrawResolve) {
        uint32_t width, height;
        LinkedTargetExtent(v, &width, &height);
        // NEVER (1) and ALWAYS (8) give their result without looking at the stored depth, so
        // neither counts as a test that needs the old contents.
        const bool tests = ds.DepthEnable && ds.DepthFunc != 1 && ds.DepthFunc != 8;
        const bool confined = DrawIsConfined(hw, width, height);
        if (tests || (writes && confined) || (ds.StencilEnable && confined))
            RefreshViewOnGpus(l, v, t, kLinkedCompanionToo);
    }
    if (stale)
        MarkViewCurrent(l, v, t);
    // An enabled stencil counts as a write without a look at its operations, which can cost a
    // needless refresh later but does not miss a change.
    if (writes || ds.StencilEnable)
        MarkViewStale(l, v, l->allGpus & ~t);
}

} // namespace

// Looks at viewport 0 and scissor 0; a count of 0 sets no limit. For an 800 x 600 target, a
// viewport at the origin of exactly 800 x 600 passes, while one 801 wide, or one starting at x =
// 10, does not.
bool DrawIsConfined(HardwareDevice10 *hw, uint32_t width, uint32_t height)
{
    const DdiStateShadow &s = *hw->shadow;
    if (s.viewportCount > 0) {
        D3D10_DDI_VIEWPORT vp;
        std::memcpy(&vp, s.viewports[0], sizeof vp);
        if (vp.TopLeftX > 0 || vp.TopLeftY > 0 || vp.Width > float(width) || vp.Height > float(height))
            return false;
    }
    if (s.scissorCount > 0) {
        D3D10_DDI_RECT rect;
        std::memcpy(&rect, s.scissors[0], sizeof rect);
        if (rect.left != 0 || rect.top != 0 || rect.right > LONG(width) || rect.bottom > LONG(height))
            return false;
    }
    return true;
}

void PrepareLinkedDraw(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    if (!l)
        return;
    __CmDevice &cm = hw->device->cm;
    const LinkedTargetScope scope(&cm);
    LinkedPrepareConstantBuffers(l, LinkedTargets(l));
    if (l->syncDue)
        LinkedGpuSyncPoint(l);
    // Read again rather than reused, so that a change made by the synchronisation point counts.
    const uint32_t t = LinkedTargets(l);
    // With no target the code below would take every linked GPU as one of the others and mark the
    // bound targets stale everywhere, leaving no current copy.
    if (!t)
        return;
    LinkedPrepareShaderResources(l, t);
    LinkedPrepareRenderTargets(l, t);
    LinkedPrepareDepth(l, t);
    l->syncDue = 0;
}

void SaveLinkedScratchState(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    // There is room for one saved buffer, so nothing more is saved while one is pending. When the
    // mask already names every linked GPU, no other GPU is left to keep the old buffer for.
    if (!l || (l->stateFlags & kLinkedScratchPending) || hw->device->cm.targetMask == l->allGpus)
        return;
    CilAllocRecord &current = hw->draw->scratch.allocation;
    if (!current.handle)
        return;
    // The other GPUs may still run with the old buffer: it is kept until the
    // synchronisation point, and the device makes a new one.
    void *copy = nullptr;
    // On failure nothing has changed yet: the device keeps its buffer and no release is pending.
    if (osAllocMem(sizeof current, 0x72637373, &copy) != kOsOk)
        return;
    std::memcpy(copy, &current, sizeof current);
    l->savedScratch = static_cast<CilAllocRecord *>(copy);
    // The saved record now holds the allocation. Clearing the handle here keeps the buffer from
    // having two holders.
    current.handle = 0;
    hw->draw->scratch.recordedSize = 0;
    l->stateFlags |= kLinkedScratchPending;
}

// The scratch buffer that replaced a saved one, on every GPU: its code
// binds for register sets 1 and 10 and its size code.
void LinkedWriteScratch(LinkedGpuRecord *l)
{
    HardwareDevice10 *hw = l->hw;
    CilAllocRecord &scratch = hw->draw->scratch.allocation;
    if (!scratch.handle)
        return;
    __CmDevice &cm = hw->device->cm;
    const LinkedTargetScope scope(&cm);
    // The replacement must be bound on all linked GPUs, though the current draw may target just
    // one.
    cm.targetMask = l->allGpus;
    const uint32_t bytes = scratch.size;
    // The reservation must match what is written below: two code binds of equal size and three
    // words for the size code.
    if (FAILED(BeginCommands(hw, 2 * cilShaderCodeBindDwords(bytes) + 3)))
        return;
    cilEmitShaderCodeBind(hw->cil, 1, &scratch, bytes, 0, &hw->cmdCursor);
    cilEmitShaderCodeBind(hw->cil, 10, &scratch, bytes, 0, &hw->cmdCursor);
    // The shift puts the low four bits of the code into bits 28 to 31, the same bits as in the
    // last word: code 5 becomes 0x50000000.
    const uint32_t code = LinkedScratchSizeCode(cilDeviceChipCode(hw->cil), hw->draw->largestScratch);
    *hw->cmdCursor++ = 0x25002B89;
    *hw->cmdCursor++ = code << 28;
    *hw->cmdCursor++ = 0xF0000000;
    EndCommands(hw);
}

void LinkedGpuSyncPoint(LinkedGpuRecord *l)
{
    HardwareDevice10 *hw = l->hw;
    if (!l->syncDue)
        return;
    // Cleared before the work, so a nested call returns at once.
    l->syncDue = 0;
    cilEmitBindingReset(hw->cil, nullptr);
    MarkAllStateDirty(hw);
    // Must follow MarkAllStateDirty, which could otherwise set the scratch mark again.
    hw->dirtyMarks.groupD &= uint8_t(~kMarkDScratch);
    if (l->stateFlags & kLinkedScratchPending) {
        ReleaseLinkedScratch(l);
        LinkedWriteScratch(l);
    }
    LinkedContextHandshake(l);
}

uint32_t CopyCoherency(HardwareDevice10 *hw, CilResource *dst, uint32_t dstSub, CilResource *src, uint32_t srcSub,
                       uint32_t flags)
{
    __CmDevice &cm = hw->device->cm;
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    // With the linked mode off the mask comes back unchanged, so a caller such as hw10Blt can
    // store the result without a test.
    if (!l)
        return cm.targetMask;
    const uint32_t t = LinkedTargets(l), a = l->allGpus;
    const bool whole = (flags & kLinkedCopyWholeResource) != 0;
    const bool overwritten = (flags & kLinkedCopyWholeDestination) != 0;
    const CilRegOptions &o = LinkedOptions(l);
    // The copy will run on every GPU, so the source has to be current on all of them, not just on
    // the targets. With t 0b01 and a 0b11 the result is 0b11.
    if (LinkedMirrored(dst)) {
        if (o.QxGDW_MULTIG_EnBltSrcResolve && LinkedStaleOn(src, srcSub, whole, a))
            LinkedResolve(l, src, srcSub, whole, a);
        // A destination that is overwritten whole loses its old contents, so refreshing it would
        // be wasted work.
        if (!overwritten && o.QxGDW_MULTIG_EnBltDstMirrorResolve && LinkedStaleOn(dst, dstSub, whole, a))
            LinkedResolve(l, dst, dstSub, whole, a);
        // Comes after the refreshes, since once the marks are cleared the stale parts could no
        // longer be found.
        MarkSubresourcesCurrent(l, {dst, dstSub, a, whole ? kLinkedAll : 0u});
        return a;
    }
    // Here the copy stays on the targets: they become current and the rest stale. With t 0b01 and
    // a 0b11, GPU 1 is marked stale.
    if (LinkedInstance(dst)) {
        if (o.QxGDW_MULTIG_EnBltSrcResolve && LinkedStaleOn(src, srcSub, whole, t))
            LinkedResolve(l, src, srcSub, whole, t);
        if (!overwritten && o.QxGDW_MULTIG_EnBltDstInstanceResolve && LinkedStaleOn(dst, dstSub, whole, t))
            LinkedResolve(l, dst, dstSub, whole, t);
        MarkSubresourcesCurrent(l, {dst, dstSub, t, whole ? kLinkedAll : 0u});
        MarkSubresourcesStale(l, {dst, dstSub, a & ~t, whole ? kLinkedAll : 0u});
        return t;
    }
    // For a destination of neither class the copy moves to a GPU that already holds the source,
    // instead of the source being refreshed: GPU 1 gives mask 0b10. If no GPU is current, the
    // targets run it. The destination's marks are left alone.
    if (o.QxGDW_MULTIG_EnBltSrcResolve && (StaleGpus(src, srcSub) & t)) {
        const int32_t g = FirstCurrentGpu(l, src, srcSub);
        return g >= 0 ? 1u << g : t;
    }
    // srcSub being current says nothing of the other sub-resources, so a whole copy checks them
    // all.
    if (whole && LinkedStaleOn(src, srcSub, true, t))
        LinkedResolve(l, src, srcSub, true, t);
    return t;
}

void GenMipsCoherency(HardwareDevice10 *hw, const CilView *v)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    CilResource *r = v ? v->resource : nullptr;
    if (!l || !r || !r->gpuBlock)
        return;
    const uint32_t t = LinkedTargets(l), a = l->allGpus;
    const LinkedViewRange10 range = LinkedViewRange(v);
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    for (uint32_t s = range.firstSlice; s < range.firstSlice + range.sliceCount; s++) {
        // Sub-resources are numbered slice by slice: with 10 mips, slice 2 and first mip 1 give
        // 21.
        const uint32_t top = s * mips + range.firstMip;
        // The index grows with the slice, so all later slices would be out of range too.
        if (top >= r->subresourceCount)
            break;
        if (LinkedMirrored(r)) {
            // The lower levels are generated from the top one, so their old contents need no
            // refresh.
            if (StaleGpus(r, top) & a)
                RefreshSubresourcesOnGpus(l, {r, top, a, 0});
            for (uint32_t m = range.firstMip; m < range.firstMip + range.mipCount && m < mips; m++)
                MarkSubresourcesCurrent(l, {r, s * mips + m, a, 0});
        } else {
            if (StaleGpus(r, top) & t)
                RefreshSubresourcesOnGpus(l, {r, top, t, 0});
            for (uint32_t m = range.firstMip; m < range.firstMip + range.mipCount && m < mips; m++) {
                MarkSubresourcesCurrent(l, {r, s * mips + m, t, 0});
                // The top level is read, not written, so the other GPUs' copies of it stay as good
                // as they were.
                if (m != range.firstMip)
                    MarkSubresourcesStale(l, {r, s * mips + m, a & ~t, 0});
            }
        }
    }
}

void ClearTargetCoherency(HardwareDevice10 *hw, const CilView *v)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    if (!l || !v || !v->resource)
        return;
    const uint32_t t = LinkedTargets(l);
    // No refresh is needed before the mark, because the clear replaces what the view held.
    if (RecomputeViewStaleMask(l, v) & t)
        MarkViewCurrent(l, v, t);
    MarkViewStale(l, v, l->allGpus & ~t);
}

void ClearDepthCoherency(HardwareDevice10 *hw, const CilView *v)
{
    ClearTargetCoherency(hw, v);
}

void LinkedNoteMapped(HardwareDevice10 *hw, CilResource *r, uint32_t subresource, bool mapped)
{
    if (!ActiveLinkedRecord(hw))
        return;
    // The lock is a flag, not a count: a single unmap clears it however many maps came before. A
    // sub-resource without an entry is ignored.
    if (LinkedSubState10 *s = LinkedState(r, subresource))
        s->lock = mapped ? 1 : 0;
}

// ---- The resource methods' linked steps ---------------------------------------------------

void LinkedPrepareResource(HardwareDevice10 *hw, CilResource *r, uint32_t subresource, uint32_t fullOverwrite)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    // A full overwrite discards the old contents, so GPU 0 need not fetch them first.
    if (!l || !r || !r->gpuBlock || fullOverwrite)
        return;
    // The processor sees GPU 0's copy.
    if (StaleGpus(r, subresource) & 1)
        RefreshSubresourcesOnGpus(l, {r, subresource, 1, 0});
}

void LinkedMarkWritten(HardwareDevice10 *hw, CilResource *r, uint32_t subresource)
{
    LinkedGpuRecord *l = ActiveLinkedRecord(hw);
    if (!l || !r || !r->gpuBlock)
        return;
    // A shadow goes up through the command stream of the target GPUs; the
    // processor's own writes land in GPU 0's copy.
    const uint32_t written = ResourceBody(r)->shadow ? LinkedTargets(l) : 1u;
    MarkSubresourcesCurrent(l, {r, subresource, written, 0});
    MarkSubresourcesStale(l, {r, subresource, l->allGpus & ~written, 0});
}

void LinkedReleaseCompanions(HardwareDevice10 *hw, CilResource *r)
{
    // Takes the record without asking whether the linked mode is active, since the ring may still
    // name the resource and would be left with a dangling pointer.
    LinkedGpuRecord *l = LinkedRecord(hw);
    if (l)
        ForgetPresentResource(l, r);
}
