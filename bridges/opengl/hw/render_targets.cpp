// The surfaces a context draws into and reads from, with the binding
// references of their resources and the group bits that make the next draw
// re-emit them; the state tracking reset and the register set of the first
// make-current; the small code mappings and the alpha-test override.
#include <cstring>

#include "context/context.h"
#include "blit/blit.h"
#include "context/gl_enums.h"
#include "device/draw_state.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "cm/cm.h"
#include "mm/mm.h"
#include "pass/pass.h"
#include "resource/record.h"
#include "shader/startup.h"
#include "state/counters.h"
#include "view/view.h"
#include "wgl/wgl.h"

using namespace gl;

namespace
{

// Resource bind flags: sampled, and the target kinds whose release
// refreshes the texture binding.
constexpr uint32_t kBindSampled = 0x8;
// Bits 3, 5 and 6, so kBindSampled is among them.
constexpr uint32_t kBindTargetKinds = 0x68;
// Sub-resource state: padded edges, compressed.
constexpr uint32_t kSubPadEdges = 1u << 7;
constexpr uint32_t kSubCompressed = 1u << 21;

// Gives null for a missing view, resource or array, or an index out of range. Callers read null as
// no state flags and a size of zero. The pointer leads into the resource's own array and is good
// no longer than that array.
const CilSubresource *SubresourceOf(const CilView *view)
{
    if (!view || !view->resource)
        return nullptr;
    const CilResource *r = view->resource;
    if (!r->subresources || view->firstSubresource >= r->subresourceCount)
        return nullptr;
    return &r->subresources[view->firstSubresource];
}

// Drops the binding reference AcquireView took; the two have to stay paired, or the resource's
// count drifts.
void ReleaseView(__GlHwContext *, CilView *old)
{
    if (!old || !old->resource)
        return;
    if (old->resource->usage & kBindTargetKinds)
        WGL_NOT_BUILT("__glHwRefreshTextureBinding");
    resAddBindRef(old->resource, -1);
}

void AcquireView(__GlHwContext *, CilView *view)
{
    if (!view || !view->resource)
        return;
    resAddBindRef(view->resource, 1);
    if (view->resource->usage & kBindSampled)
        WGL_NOT_BUILT("cilRefreshSampledTarget");
}

} // namespace

// Records that the word at this address refers to an allocation. Words still in the draw's staging
// area are noted in d.references by their offset; words elsewhere are entered in the device's
// lists at once. False means that the reference was not recorded.
bool __glHwReferenceAt(__GlHwContext *hw, uint32_t kind, __SvcAllocation *record, uint32_t index, uint32_t write,
                       uint32_t byteOffset, uint32_t *at)
{
    __GlHwDrawState &d = hw->draw;
    const uint32_t *first = d.staging, *end = d.staging + kGlHwDrawStagingWords;
    if (at >= first && at < end) {
        // A full table refuses the entry, so the array is never written past its end.
        if (d.referenceCount >= kGlHwDrawStagedReferences)
            return false;
        // The position is kept in words from the start of staging, not as a pointer: an address 12
        // words in is stored as 12.
        d.references[d.referenceCount++] = {kind, index, write, byteOffset, uint32_t(at - first), record};
        return true;
    }
    __CmDevice *cm = hw->device.cil.cm;
    if (!cm)
        return false;
    // Without a record there is no allocation to list, so a bare patch entry is made, and write
    // and byteOffset go unused.
    const HRESULT made = record ? AddAllocationListEntry(kind, cm, at, record, index, write, byteOffset, 0)
                                : AddPatchListEntry(kind, cm, at, index);
    return SUCCEEDED(made);
}

uint32_t __glHwViewClass(const CilView *view)
{
    return view ? view->format & 3 : kGlHwNoTargetClass;
}

// Replaces the view in one slot and marks what depends on it. A slot of 8 or more, or the view
// already bound, changes nothing, so repeated calls neither move the reference counts nor cause
// state to be emitted again.
void __glHwBindColorTarget(__GlHwContext *hw, CilView *view, uint32_t slot)
{
    if (slot >= 8)
        return;
    __GlHwState &s = hw->state;
    __GlHwRenderTargets &t = s.targets;
    CilView *old = t.colour[slot];
    if (old == view)
        return;
    ReleaseView(hw, old);
    t.colour[slot] = view;
    // Each slot owns two bits, one in each of the low two bytes; slot 2 sets 0x404.
    s.groups.targetFlags |= 1u << slot | 1u << (8 + slot);
    if (view) {
        t.colourMask |= 1u << slot;
        AcquireView(hw, view);
    } else {
        t.colourMask &= ~(1u << slot);
    }
    // Swapping one view for another in an occupied slot leaves the mask as it was, so stage, depth
    // and blend state are marked just when a slot fills or empties.
    if (t.colourMask != t.previousColourMask) {
        t.previousColourMask = t.colourMask;
        s.stageChange[2] |= 1u << 5;
    }
    if ((t.colourMask & 0xFF) != t.effectiveColourMask) {
        t.effectiveColourMask = t.colourMask & 0xFF;
        s.groups.depthStencil |= 1;
        s.groups.blend |= 1u << 3 | 1u << 5 | 1u << 6 | 1u << 7;
    }
    if (hw->device.multiGpu)
        WGL_NOT_BUILT("__glHwTrackTargetWrite");
    // This happens after the slot has changed hands and the binding reference has been dropped, so
    // old must still be a live view at this point.
    if (const CilSubresource *sub = SubresourceOf(old); sub && (sub->stateWord & kSubPadEdges))
        resPadEdges(&hw->device.cil, old);
}

namespace
{

// Key bit 13: a stencil plane is bound, as a separate target or as the
// depth view's own plane.
void UpdateStencilTargetKey(__GlHwState &s)
{
    // Reads both targets from the state, so callers have to store the new depth or stencil view
    // before calling.
    const CilView *stencil = s.targets.stencil, *depth = s.targets.depth;
    bool plane = stencil && stencil->resource;
    if (!plane && depth && depth->resource) {
        const CilResource *r = depth->resource;
        plane = (r->usage & kResUsageStencil) || (r->depthSide && r->depthSide->stencilCompanion);
    }
    s.key.Set(kGlKeyStencilTarget, plane);
}

} // namespace

// Does for the depth view what __glHwBindColorTarget does for a slot, and also keeps the shader
// key, the depth format code and the output bits in step with it.
void __glHwBindDepthTarget(__GlHwContext *hw, CilView *view)
{
    __GlHwState &s = hw->state;
    __GlHwRenderTargets &t = s.targets;
    CilView *old = t.depth;
    if (old == view)
        return;
    if (old) {
        if (old->resource && (old->resource->usage & kBindSampled))
            WGL_NOT_BUILT("__glHwRefreshTextureBinding");
        if (old->resource)
            resAddBindRef(old->resource, -1);
        if (!view) {
            s.groups.rasterMask |= 1u << 4;
            s.groups.depthStencil |= 1u << 12;
        }
    }
    s.groups.depthStencil |= 1u << 4;
    t.depth = view;
    s.key.Set(kGlKeyDepthTarget, view != nullptr);
    // The depth view may carry the stencil plane itself, so a new depth view can change the
    // stencil key even when the stencil target stays the same.
    UpdateStencilTargetKey(s);
    // __glHwEmitPolygonOffset picks its divisor by this code; 0 matches none of its cases.
    s.depthFormatCode = view && view->resource ? view->resource->format : 0;
    if (!view) {
        // Without a view both depth bits go, and the return skips the reference that AcquireView
        // would take.
        t.outputBits &= uint8_t(~(kGlHwOutputDepthBound | kGlHwOutputDepthCompressed));
        return;
    }
    bool compressed = false;
    if (const CilSubresource *sub = SubresourceOf(view))
        compressed = (sub->stateWord & kSubCompressed) != 0;
    // The bit is written both ways, so a compressed view followed by an uncompressed one does not
    // leave it set.
    t.outputBits = uint8_t(compressed ? t.outputBits | kGlHwOutputDepthCompressed
                                      : t.outputBits & ~kGlHwOutputDepthCompressed);
    t.outputBits |= kGlHwOutputDepthBound;
    AcquireView(hw, view);
}

void __glHwUpdateTargetSize(__GlHwContext *hw, CilView *depth, CilView *stencil, CilView *colour)
{
    __GlHwState &s = hw->state;
    __GlHwRenderTargets &t = s.targets;
    // Depth decides first, then stencil, then colour, so a colour view of another size has no say
    // while a depth view is bound. A view without a sub-resource gives size 0 by 0 but still sets
    // the class.
    const CilView *v = depth ? depth : stencil ? stencil : colour;
    uint32_t w = 0, h = 0, cls = kGlHwNoTargetClass;
    if (v) {
        if (const CilSubresource *sub = SubresourceOf(v))
            w = sub->width, h = sub->height;
        cls = __glHwViewClass(v);
    }
    if (w != t.width || h != t.height) {
        t.width = w, t.height = h;
        s.groups.targetFlags |= kGlHwTargetSizeChanged;
        // Bits 19 and 23 are the viewport and scissor groups.
        s.groups.rasterMask |= 1u << 19 | 1u << 23;
    }
    if (cls != t.formatClass) {
        // Going from one real class to another marks a single output group; gaining or losing the
        // target altogether marks all eight.
        if (cls != kGlHwNoTargetClass && t.formatClass != kGlHwNoTargetClass)
            s.groups.miscOutput |= 1u << 5;
        else
            s.groups.miscOutput = 0xFF;
        t.formatClass = cls;
    }
}

// Takes the complete set of draw surfaces and binds just what differs. The modes come first, then
// colour, depth and stencil, and the common size last, since it is worked out from the whole set.
void __glHwSetRenderTargets(__GlHwContext *hw, uint8_t mode1, const uint8_t modes23[2], uint8_t fourth,
                            CilView *const colour[8], CilView *depth, CilView *stencil, uint32_t validatorWord)
{
    __GlHwState &s = hw->state;
    __GlHwRenderTargets &t = s.targets;
    __GlHwStateGroups &g = s.groups;
    t.validatorWord = validatorWord;
    if (mode1 != t.mode[0]) {
        t.mode[0] = mode1;
        // These are front face, viewport and scissor, the three raster groups whose emitters read
        // yFlip.
        g.rasterMask |= 1u | 1u << 19 | 1u << 23;
    }
    if (modes23[0] != t.mode[1]) {
        t.mode[1] = modes23[0];
        g.miscOutput |= 1u << 2;
        g.depthStencil |= 1u << 14;
        g.blend |= 1u << 3;
        // Marks the upper bit of every slot bound so far: slots 0 and 2 give 0x500. The new views
        // are not bound yet; __glHwBindColorTarget marks the slots they change.
        g.targetFlags |= (t.effectiveColourMask & 0xFF) << 8;
    }
    if (modes23[1] != t.mode[2]) {
        t.mode[2] = modes23[1];
        g.blend |= 1u << 5 | 1u << 6;
    }
    t.mode[3] = fourth;
    CilView *first = nullptr;
    for (uint32_t i = 0; i < 8; i++) {
        // A null array unbinds all eight slots.
        CilView *v = colour ? colour[i] : nullptr;
        // The bind call makes the same test itself; it is repeated here so that family 14 rebuilds
        // its target key just when a view changes.
        if (v != t.colour[i]) {
            __glHwBindColorTarget(hw, v, i);
            if (s.family == 14)
                g.targetFlags |= kGlHwTargetKeyRebuild;
        }
        // The lowest occupied slot stands for colour when the size is worked out.
        if (!first)
            first = v;
    }
    __glHwBindDepthTarget(hw, depth);
    if (stencil != t.stencil) {
        if (t.stencil && t.stencil->resource)
            resAddBindRef(t.stencil->resource, -1);
        t.stencil = stencil;
        if (stencil && stencil->resource)
            resAddBindRef(stencil->resource, 1);
        t.outputBits = uint8_t(stencil ? t.outputBits | kGlHwOutputStencilBound
                                       : t.outputBits & ~kGlHwOutputStencilBound);
        g.depthStencil |= 1u << 15;
        // __glHwBindDepthTarget has already set this key, but with the old stencil view, so it is
        // worked out again.
        UpdateStencilTargetKey(s);
    }
    __glHwUpdateTargetSize(hw, depth, stencil, first);
}

// Stores plain pointers: no binding reference is taken and no group is marked. Size and class
// follow the same order as for drawing, depth before stencil before colour.
void __glHwSetReadSurfaces(__GlHwContext *hw, uint8_t flip, const uint8_t flags[2], CilView *colour,
                           CilView *depth, CilView *stencil)
{
    __GlHwRenderTargets &t = hw->state.targets;
    t.readFlip = flip;
    t.readFlags[0] = flags ? flags[0] : 0;
    t.readFlags[1] = flags ? flags[1] : 0;
    t.readColour = colour, t.readDepth = depth, t.readStencil = stencil;
    const CilView *v = depth ? depth : stencil ? stencil : colour;
    t.readWidth = t.readHeight = 0;
    t.readClass = kGlHwNoTargetClass;
    if (v) {
        if (const CilSubresource *sub = SubresourceOf(v))
            t.readWidth = sub->width, t.readHeight = sub->height;
        t.readClass = __glHwViewClass(v);
    }
}

// Marks the tracked groups as changed, so that the next draw emits them whatever the hardware held
// before.
void __glHwResetStateTracking(__GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    g.rasterMask = ~0u;
    g.miscOutput = 0xFF;
    g.blend = 0xFF;
    g.depthStencil = 0xFFFF;
    g.targetFlags = ~0u;
    WGL_NOT_BUILT("the index-buffer and stream change bits");
    for (uint32_t i = 0; i < 3; i++)
        if (s.kinds[i] != kGlHwKindFixed)
            s.stageChange[i] |= 1;
    s.stageChange[1] |= 0xF0;
    for (uint16_t &w : s.streamChange)
        w = 0xFFFF;
    // The fixed-state block is emitted again at the next draw.
    s.lastFixedBlock = -1;
}

bool __glHwEmitContextStartState(__GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    // The start-up stream's bound for this client, the register table, and
    // the fixed block written at the cursor before them.
    const uint32_t dwords = kCilStartupDwords + 0x20 + kGlHwFixedBlockWords;
    // Space for everything below is reserved before the first word is written, so a failure here
    // leaves the stream untouched.
    if (!__glHwReserveCommands(hw, dwords))
        return false;
    uint32_t *at = g.commandWrite;
    // The key words are zeroed before the fixed block is written over the same space.
    std::memset(at + kCilDepthCullKey, 0, 8);
    cilEmitFixedStateBlock(at, &hw->device.cil);
    // The block writer gets the pointer by value and cannot move the cursor, so it is advanced by
    // hand.
    g.commandWrite = at + kCilDepthCullDwords;
    __GlHwCompilerBlock &c = hw->compiler;
    // The start-up groups close with their own end word when all three
    // succeed.
    (void)cilEmitStartupState(&hw->device.cil, &c.stages[0], &c.stages[1], &c.stages[2], &g.commandWrite);
    // This plain write of 2 dwords and the ten masked ones of 3 in the table make the 0x20
    // reserved above; a new row needs that number raised.
    const uint32_t one = 1;
    __glHwPutPlain(g, 4, 2, &one, 1);
    // Each row is block, register, value and mask; bits outside the mask stay as they are.
    static constexpr uint32_t kTable[][4] = {
        {3, 161, 0x1, 0x1},  {3, 165, 0x200, 0x200}, {22, 105, 0, 0x8000}, {22, 7, 0, 0x1},
        {4, 3, 0, 0x4001FF00}, {10, 100, 0xFF, 0xFFF}, {10, 101, 0xF, 0xFFF}, {10, 144, 0, 0xF},
        {13, 32, 0xFF, 0xFFF}, {13, 68, 0, 0xF},
    };
    for (const auto &r : kTable)
        __glHwPutMasked(g, r[0], r[1], r[2], r[3]);
    if (!__glHwCommitCommands(hw))
        return false;
    const __GlAppWorkarounds *w = hw->device.workarounds;
    // Made once per context and just for applications with the workaround flag. If the allocation
    // fails, the commands are already committed, and scratchMade stays 0, so a later call tries
    // again.
    if (w && (w->flags & kGlWaExtraStateAllocation) && !s.scratch.gpuAddress && !s.scratchMade) {
        __CilAllocRequest request = {};
        request.size = 16;
        request.placement = 2;
        request.flags = 4;
        request.allocKind = 0x24;
        request.target = &s.scratch;
        if (FAILED(cilCreateAllocation(&request, &hw->device.cil)))
            return false;
        s.scratchMade = 1;
        s.scratchCompanion = 0x510C2400;
    }
    return true;
}

// GL_REPEAT and unknown modes give 0. GL_CLAMP has a code of its own when clampCode5 is set and
// otherwise acts as GL_CLAMP_TO_EDGE.
uint32_t __glHwWrapMode(uint32_t mode)
{
    switch (mode) {
    case GL_MIRRORED_REPEAT:
        return 1;
    case GL_CLAMP_TO_EDGE:
        return 2;
    case GL_CLAMP_TO_BORDER:
        return 3;
    case GL_CLAMP:
        return glDriver.clampCode5 ? 5 : 2;
    default:
        return 0;
    }
}

// The code follows the filter between levels, not within one, so GL_LINEAR_MIPMAP_NEAREST gives 1.
// Filters without mipmaps give 0.
uint32_t __glHwMipFilter(uint32_t filter)
{
    switch (filter) {
    case GL_NEAREST_MIPMAP_NEAREST:
    case GL_LINEAR_MIPMAP_NEAREST:
        return 1;
    case GL_NEAREST_MIPMAP_LINEAR:
    case GL_LINEAR_MIPMAP_LINEAR:
        return 2;
    default:
        return 0;
    }
}

uint32_t __glHwCompareFunc(uint32_t index)
{
    return index > 7 ? 7 : index;
}

// Turns the alpha test on with a function that always passes while a bound colour target has bit 0
// set in its first slice's clear flags, and puts GL's own setting back afterwards. alphaOverride
// remembers which is in force, so the register is written just on a change.
void __glHwUpdateAlphaOverride(__GlHwContext *hw, __GlContext *gc)
{
    __GlHwState &s = hw->state;
    const __GlHwRenderTargets &t = s.targets;
    bool wanted = false;
    // An application that enables the alpha test itself ends the override, since its own function
    // must then apply.
    if (t.colourMask && !gc->enables.alphaTest && s.outputStateWord && (s.outputStateFlags & 0x23)) {
        for (uint32_t slot = 0; slot < 8 && !wanted; slot++) {
            if (!(t.colourMask >> slot & 1))
                continue;
            const CilSubresource *sub = SubresourceOf(t.colour[slot]);
            wanted = sub && sub->slices && (sub->slices[0].clearFlags & 1);
        }
    }
    __GlHwStateGroups &g = s.groups;
    if (wanted && !s.alphaOverride) {
        s.alphaOverride = 1;
        // All four bits set: bit 6 is the enable and bits 7-9 hold 7, the code of GL_ALWAYS.
        __glHwPutMasked(g, 22, 1, 0x3C0, 0x3C0);
    } else if (!wanted && s.alphaOverride) {
        s.alphaOverride = 0;
        const uint32_t func = gc->fragment.alphaFunc;
        // Codes count from GL_NEVER, and a value outside the range becomes 1, GL_LESS. With the
        // test on, GL_GREATER is 4, written as 0x240.
        const uint32_t code = func >= GL_NEVER && func <= GL_ALWAYS ? func - GL_NEVER : 1;
        __glHwPutMasked(g, 22, 1, (gc->enables.alphaTest ? 1u << 6 : 0) | code << 7, 0x3C0);
    }
}

// Bits 0 and 1 of the flags must both be set for the stage enables to be wanted, and bit 2 tells
// that they are on. One wide colour target is enough to keep them off.
void __glHwCheckWideTargets(__GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    bool wide = false;
    for (uint32_t t = 0; t < 8 && !wide; t++)
        if (const CilView *view = s.targets.colour[t])
            wide = (view->format & 0xFF0) > 0x400;
    // Taken by reference, as both off and cilEmitStageEnableRegs work on the stored flags.
    uint32_t &flags = s.stageEnableFlags;
    // Register 7 of block 22, bit 0 cleared: the stage enables off.
    const auto off = [&] {
        __glHwPutMasked(g, 22, 7, 0, 1);
        flags &= ~4u;
    };
    if ((flags & 3) == 3) {
        if (wide)
            off();
        else if (!(flags & 4))
            cilEmitStageEnableRegs(&flags, &g.commandWrite);
    } else if ((flags & 4) || wide) {
        // Reached when the enables are no longer wanted but still on, or when a target is wide;
        // with neither, nothing is written.
        off();
    }
}
