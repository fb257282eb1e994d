// Render targets and the per-target output state: the four colour targets
// and the depth/stencil surface (each copied from its view's ready-made
// packet, with the references that let the kernel patch the addresses), the
// per-target control register (block 22 register 105 + t: enable, blend,
// write mask, dither, sRGB write, mode) and the multisample state.
//
// A view is used only when it lies inside its resource's sub-resources; a
// target whose view is missing counts as unbound. Rewrites of a packet for
// one emission (an unwritten target's address, the blend-format
// substitution, an absent depth plane) are made in the emitted copy, so the
// view keeps what its initialiser wrote.
#include "hw/surface_format.h"
#include "state/emit_support.h"
#include "state/pending_services.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kTargetOutput = 22;
constexpr uint32_t kTargetKind = 39, kCompanionKind = 40, kDepthKind = 41, kStencilKind = 43,
                   kDepthSideKind = 45, kFirstCompanionKind = 46;
// A colour view's words from kCilRtvListStart are three runs back to back: 17 dwords that belong
// to one target slot, 46 that the targets share and 4 for the companion. In the per-target run,
// dwords 0 to 10 hold five packets and dwords 11 to 16 the three written for a companion. The
// static_assert ties the sum to the view's size, so a changed length stops the build.
constexpr uint32_t kPerTargetDwords = 17, kSharedDwords = 46, kCompanionPacketDwords = 4;
constexpr uint32_t kSharedStart = kCilRtvListStart + kPerTargetDwords;
constexpr uint32_t kCompanionPacketStart = kSharedStart + kSharedDwords;
static_assert(kCompanionPacketStart + kCompanionPacketDwords == kCilRenderTargetViewWords);
// Positions inside the depth packet of the three addresses. EmitDepthSurface uses each one twice,
// as the place of the reference and as the dword it zeroes in the copy, so they must follow the
// layout of the view's words.
constexpr uint32_t kDepthSideDword = 6, kDepthDword = 17, kStencilDword = 24;
constexpr uint32_t kSideDataFlag = 0x8;

// Target 0 has its own render state, while targets 1 to 3 use consecutive ones, so t = 3 reads
// kRsColorWriteEnable1 + 2. The whole word is returned; handlers that build register bits mask it
// with 0xF themselves.
uint32_t ColorWriteByte(const HardwareDevice *hw, uint32_t t)
{
    return Rs(hw)[t == 0 ? kRsColorWriteEnable : kRsColorWriteEnable1 + t - 1];
}

// The view a target or depth surface is bound through, or null.
CilView *BoundView(const HwResource *resource, uint32_t subresource)
{
    if (!resource || !resource->targetViews || subresource >= resource->record.subresourceCount)
        return nullptr;
    CilView *view = static_cast<CilView *>(resource->targetViews[subresource]);
    // The view names its own resource, so its first sub-resource is checked against that one too.
    // EmitFirstTargetBlocks and EmitSurfaceExtent index the sub-resources without another test and
    // depend on this.
    if (!view || !view->resource || view->firstSubresource >= view->resource->subresourceCount ||
        !view->resource->subresources)
        return nullptr;
    return view;
}

// The depth-stencil view a depth surface was created with, or null.
CilView *DepthView(const HwResource *resource)
{
    CilView *view = resource ? static_cast<CilView *>(resource->depthView) : nullptr;
    if (!view || !view->resource || view->firstSubresource >= view->resource->subresourceCount ||
        !view->resource->subresources)
        return nullptr;
    return view;
}

// Looked up afresh from the shadow state at each call. This differs from hw->cil->targetViews,
// which holds only views with a companion, so a null there does not mean that the slot is unbound.
CilView *TargetView(const HardwareDevice *hw, uint32_t t)
{
    return BoundView(hw->shadow->renderTargets[t], hw->shadow->renderTargetSubresources[t]);
}

// Reads a flag in the last header word and does not look for the companion resource itself.
// ColorCompanionOf can still return null, in which case Reference writes an empty entry.
bool HasCompanion(const CilView *view)
{
    return view->Word(kCilViewHeaderWords - 1) & kCilViewFlagMultisample;
}

// Accepts a null resource, so companions can be passed in without a test. A first record with a
// zero handle counts as no storage.
const CilAllocRecord *Storage(const CilResource *r)
{
    return r && r->allocRecords && r->allocRecordCount && r->allocRecords[0].handle ? &r->allocRecords[0]
                                                                                  : nullptr;
}

// The byte offset of the view's first slice in its allocation.
uint32_t SliceOffset(const CilResource *r, const CilView *view)
{
    // The range is tested here again because callers also pass companion resources, whose
    // sub-resource count BoundView and DepthView never looked at. Out of range, or without slices,
    // the offset is 0.
    const CilSubresource *sub = r && r->subresources && view->firstSubresource < r->subresourceCount
                                    ? &r->subresources[view->firstSubresource]
                                    : nullptr;
    return sub && sub->slices ? sub->slices[view->firstSlice].offset : 0;
}

const CilResource *ColorCompanionOf(const CilResource *r)
{
    return r->colorSide ? r->colorSide->msaaCompanion : nullptr;
}

// Returns where the copy begins in the command stream, so that a caller can alter single dwords
// there without touching the view.
uint32_t *Copy(HardwareDevice *hw, const uint32_t *words, uint32_t count)
{
    uint32_t *at = hw->cmdCursor;
    std::memcpy(at, words, count * 4);
    hw->cmdCursor += count;
    return at;
}

// A reference to a resource's storage at one dword of the packet about to
// be copied to the cursor; an empty one without storage.
void Reference(HardwareDevice *hw, uint32_t kind, const CilResource *r, uint32_t index, uint32_t offset,
               uint32_t dword)
{
    // Must run before Copy, since the cursor is taken as the packet's first dword. Once Copy has
    // moved it on, the same dword number would land behind the packet. With the cursor at dword
    // 100 and dword 12, the entry refers to dword 112.
    const CilAllocRecord *a = Storage(r);
    if (a)
        AddAllocationListEntry(kind, Cm(hw), hw->cmdCursor, Svc(*a), index, 1, offset, dword);
    else
        EmptyReference(hw, kind, hw->cmdCursor + dword, index);
}

void EmitColorTarget(HardwareDevice *hw, uint32_t t, HwResource *target, CilView *view)
{
    HwStateTracking &st = hw->st;
    CilResource &r = target->record;
    // The packet copied below also writes register 105 + t, so the colour write mask of this slot
    // is due again. Its handler in turn marks the slot's blend enable, which lives in the same
    // register.
    MarkStateDirty(hw, SG_COLOR_WRITE_MASK, t);
    MarkStateDirty(hw, StateMark(SG_ALPHA_SKIP));
    if (Chip14(hw))
        st.emit.chip14Targets |= 1u << t;
    resSetCompressionState(&r, view->firstSubresource, view->slices ? view->slices : 1, 3);

    uint32_t *packet = &view->Word(kCilRtvListStart);
    const bool companion = HasCompanion(view);
    // The register numbers depend on the slot and one view can be bound at different slots, so the
    // headers are set in the view's words before each copy. For t = 2 they address registers 33,
    // 41, 107, 115 and 123. The values between the headers are left alone.
    packet[0] = MakeRegisterPacketHeader(1, 1, kTargetOutput, 31 + t);
    packet[2] = MakeRegisterPacketHeader(1, 1, kTargetOutput, 39 + t);
    packet[4] = MakeRegisterWriteHeader(1, kTargetOutput, 105 + t);
    packet[7] = MakeRegisterPacketHeader(1, 1, kTargetOutput, 113 + t);
    packet[9] = MakeRegisterPacketHeader(1, 1, kTargetOutput, 121 + t);
    if (companion) {
        packet[11] = MakeRegisterPacketHeader(1, 1, kTargetOutput, 47 + t);
        packet[13] = MakeRegisterPacketHeader(1, 1, kTargetOutput, 55 + t);
        packet[15] = MakeRegisterPacketHeader(1, 1, kTargetOutput, 63 + t);
    }
    const uint32_t offset = SliceOffset(&r, view);
    // A target with a companion counts as written even when the pixel output word leaves it out,
    // so it keeps its address and its reference.
    const bool written = (st.pixelOutputWord >> t & 1) || companion;
    if (written)
        Reference(hw, kTargetKind, &r, t, offset, 1);
    else
        EmptyReference(hw, kTargetKind, hw->cmdCursor + 1, t);
    if (companion) {
        Reference(hw, kCompanionKind, ColorCompanionOf(&r), t, offset, 12);
    } else {
        EmptyReference(hw, kCompanionKind, hw->cmdCursor + 12, t);
        EmptyReference(hw, kFirstCompanionKind, hw->cmdCursor, 0);
    }
    // With a companion the per-target block alone, else with the shared block.
    uint32_t *copy = Copy(hw, packet, companion ? kPerTargetDwords : kPerTargetDwords + kSharedDwords);
    if (!written) {
        // Nothing is written there: no address, and a format the blend unit takes.
        copy[1] &= 0x3F;
        // Dword 5 is the value of the masked write to register 105 + t, and its bits 1 to 8 take
        // the format. A substitute of 0x1A goes in as 0x34, with the other bits kept.
        if ((view->flags & kCilViewFlagFormatClass) && ChipFlagsInclude(hw, 0x30300))
            copy[5] = (copy[5] & ~0x1FEu) | (SubstituteBlendFormat(view->format) & 0xFF) << 1;
    }
    if ((r.miscFlags & 0x8) && (st.pixelOutputWord >> t & 1))
        resRefreshBindings(hw->cil, &r, &hw->cmdCursor, 0);
    // Recorded only for a view with a companion: EmitTargetEnable takes a non-null entry as a
    // multisampled target, and SampleCountOfLowest gets the sample count through it. Plain binding
    // is kept in boundTargetMask.
    hw->cil->targetViews[t] = companion ? view : nullptr;
    hw->cil->boundTargetMask |= 1u << t;
}

void EmitUnboundTarget(HardwareDevice *hw, uint32_t t)
{
    EmptyReference(hw, kTargetKind, hw->cmdCursor, t);
    EmptyReference(hw, kCompanionKind, hw->cmdCursor, t);
    EmptyReference(hw, kFirstCompanionKind, hw->cmdCursor, 0);
    // Clears bit 0, the enable, and bit 18 of the slot's control register. The mask leaves the
    // bits owned by the other per-target handlers as they are.
    WriteMasked(hw, kTargetOutput, 105 + t, 0, 0x40001);
    hw->cil->targetViews[t] = nullptr;
    hw->cil->boundTargetMask &= ~(1u << t);
    if (t < 2)
        hw->cil->fastClearActive[t] = 0;
}

// The first bound target's companion packet and shared block, once a walk.
void EmitFirstTargetBlocks(HardwareDevice *hw)
{
    // The search covers all four slots, not just the changed ones. When only target 1 changes,
    // target 0's shared block is still written last.
    CilView *first = nullptr;
    for (uint32_t t = 0; t < kRenderTargets && !first; t++)
        first = TargetView(hw, t);
    if (!first) {
        EmptyReference(hw, kFirstCompanionKind, hw->cmdCursor, 0);
    } else {
        const CilResource *r = first->resource;
        const CilResource *companion = ColorCompanionOf(r);
        const bool side = HasCompanion(first) && companion &&
                          (r->subresources[first->firstSubresource].stateWord & kSideDataFlag);
        if (side) {
            Reference(hw, kFirstCompanionKind, companion, 0, SliceOffset(companion, first), 1);
            Copy(hw, &first->Word(kCompanionPacketStart), kCompanionPacketDwords);
        } else {
            EmptyReference(hw, kFirstCompanionKind, hw->cmdCursor, 0);
        }
        engEmitSyncPoint(hw->cil, &hw->cmdCursor);
        Copy(hw, &first->Word(kSharedStart), kSharedDwords);
        // EmitDepthSurface reads this to choose between the two packet lengths in the depth view,
        // so this function has to run before it. With no target bound the earlier value stays.
        hw->st.emit.depthSidePacket = 0;
    }
    MarkStateDirty(hw, StateMark(SG_SAMPLE_MASK));
}

// No depth/stencil surface: the three addresses a view's packet zeroes for
// an absent part are zeroed here, so that a surface an internal pass (a
// clear, an expansion) programmed is not depth-tested against by the draw,
// nor taken by the kernel as one the draw may write.
void EmitNoDepthSurface(HardwareDevice *hw)
{
    EmptyReference(hw, kDepthKind, hw->cmdCursor, 0);
    EmptyReference(hw, kDepthSideKind, hw->cmdCursor, 0);
    EmptyReference(hw, kStencilKind, hw->cmdCursor, 0);
    WriteRegister(hw, 6, 7, 0);  // hierarchical depth
    WriteRegister(hw, 7, 11, 0); // depth
    WriteRegister(hw, 7, 7, 0);  // stencil plane
    hw->cil->depthFlags = 0;
}

void EmitDepthSurface(HardwareDevice *hw)
{
    const DeviceStateBlock *s = hw->shadow;
    HwResource *depth = s->depthStencil;
    CilView *view = DepthView(depth);
    if (!view) {
        EmitNoDepthSurface(hw);
        return;
    }
    CilResource &e = depth->record;
    const CilResource *side = e.depthSide ? e.depthSide->hizCompanion : nullptr;
    CilResource *stencil = e.depthSide ? e.depthSide->stencilCompanion : nullptr;
    const uint32_t slices = view->slices ? view->slices : 1;
    resSetCompressionState(&e, view->firstSubresource, slices, 3);
    if (stencil)
        resSetCompressionState(stencil, view->firstSubresource, slices, 3);
    engEmitSyncPoint(hw->cil, &hw->cmdCursor);

    const uint32_t length = view->Word(hw->st.emit.depthSidePacket ? 16 : 15);
    // A length that would run past the view's words becomes 0, so nothing is copied and the
    // zeroing below is skipped as well.
    const uint32_t dwords = length <= kCilDepthStencilViewWords - kCilDsvListStart ? length : 0;
    const bool zEnable = s->renderStates[kRsZEnable] != 0;
    // Without a stencil companion the stencil part counts as absent, whatever the render state
    // says.
    const bool stencilOn = stencil && s->renderStates[kRsStencilEnable];
    const uint32_t offset = SliceOffset(&e, view);
    if (Storage(side))
        Reference(hw, kDepthSideKind, side, 0, SliceOffset(side, view), kDepthSideDword);
    else
        EmptyReference(hw, kDepthSideKind, hw->cmdCursor + kDepthSideDword, 0);
    if (zEnable)
        Reference(hw, kDepthKind, &e, 0, offset, kDepthDword);
    else
        EmptyReference(hw, kDepthKind, hw->cmdCursor + kDepthDword, 0);
    if (stencilOn)
        Reference(hw, kStencilKind, stencil, 0, SliceOffset(stencil, view), kStencilDword);
    else
        EmptyReference(hw, kStencilKind, hw->cmdCursor + kStencilDword, 0);
    uint32_t *copy = Copy(hw, &view->Word(kCilDsvListStart), dwords);
    // Each address left without a reference above is zeroed in the copy, so the two always agree.
    // The length tests keep the writes inside a short packet: with 20 dwords, positions 6 and 17
    // are inside and 24 is not.
    if (!Storage(side) && dwords > kDepthSideDword)
        copy[kDepthSideDword] = 0;
    if (!zEnable && dwords > kDepthDword)
        copy[kDepthDword] = 0;
    if (!stencilOn && dwords > kStencilDword)
        copy[kStencilDword] = 0;
    if ((e.miscFlags & 0x8) && zEnable)
        resRefreshBindings(hw->cil, &e, &hw->cmdCursor, 0);
    hw->cil->depthFlags |= 0x6;
    if (Chip14(hw))
        resReferenceAllocation(hw->cil, &e, 0, 1, &hw->cmdCursor);
}

// Block 3 register 188: the extent of the first target written, else of
// the depth surface.
void EmitSurfaceExtent(HardwareDevice *hw)
{
    const DeviceStateBlock *s = hw->shadow;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        const CilView *view = TargetView(hw, t);
        // A bound target whose colour writes are all off is passed over. The register takes height
        // - 1 in the upper half and width - 1 in the lower, so 1024 by 768 gives 0x02FF03FF. With
        // neither a written target nor a depth view, nothing is emitted and the register keeps its
        // value.
        if (view && ColorWriteByte(hw, t)) {
            const CilSubresource &sub = view->resource->subresources[view->firstSubresource];
            WriteRegister(hw, 3, 188, (sub.height - 1) << 16 | ((sub.width - 1) & 0xFFFF));
            return;
        }
    }
    const CilView *depth = DepthView(s->depthStencil);
    if (depth) {
        const CilSubresource &sub = depth->resource->subresources[0];
        WriteRegister(hw, 3, 188, (sub.height - 1) << 16 | ((sub.width - 1) & 0xFFFF));
    }
}

// Takes the lowest slot in the mask that has a recorded view and prefers the companion's count to
// the resource's own. The result is at least 1, which EmitSampleMask needs for its loop step.
uint32_t SampleCountOfLowest(const HardwareDevice *hw, uint32_t mask)
{
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        const CilView *view = mask >> t & 1 ? static_cast<const CilView *>(hw->cil->targetViews[t]) : nullptr;
        if (view && view->resource) {
            const CilResource *companion = ColorCompanionOf(view->resource);
            const uint32_t count = companion ? companion->sampleCount : view->resource->sampleCount;
            return count ? count : 1;
        }
    }
    return 1;
}

// These three option values leave the choice to the render states. With any other, EmitSampleMask
// ignores the application's mask and EmitMultisample leaves its bits clear.
bool AppDecidesSamples(const HardwareDevice *hw)
{
    const uint32_t option = Options(hw).QxGDW_D3D_MultiSampleCount;
    return option == 0 || option == 0x40000000 || option == 0x80000000;
}

// One masked packet over registers 105-108, one value per target.
void WritePerTarget(HardwareDevice *hw, const uint32_t values[4], uint32_t mask)
{
    // One header is followed by four value and mask pairs, 9 dwords in all, where four separate
    // masked writes would take 12. All four registers are written, bound or not.
    Put(hw, MakeRegisterWriteHeader(4, kTargetOutput, 105));
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        Put(hw, values[t] & mask);
        Put(hw, mask);
    }
}

} // namespace

void EmitRenderTargets(HardwareDevice *hw, uint32_t bits)
{
    const DeviceStateBlock *s = hw->shadow;
    MarkStateDirty(hw, StateMark(SG_SRGB_WRITE));
    MarkStateDirty(hw, StateMark(SG_FOG));
    // The common layer's record of the bound targets follows every emission.
    auto &bound = hw->cil->boundTargets;
    bound = {};
    uint32_t count = 0;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        bound.views[t] = TargetView(hw, t);
        if (bound.views[t]) {
            bound.mask |= uint8_t(1u << t);
            count++;
        }
    }
    hw->st.emit.severalTargets = count > 1;
    // A depth surface without colour targets does not leave here: it goes on so that the marked
    // slots are emitted as unbound and the depth packet is written.
    if (count == 0 && !s->depthStencil) {
        EmitNoDepthSurface(hw);
        return;
    }
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        if (!(bits >> t & 1))
            continue;
        CilView *view = TargetView(hw, t);
        if (view)
            EmitColorTarget(hw, t, s->renderTargets[t], view);
        else
            EmitUnboundTarget(hw, t);
    }
    // Comes after the per-target packets so that its shared block is the last one, and before the
    // depth surface because it resets the choice of depth packet length.
    if (bits & 0xF)
        EmitFirstTargetBlocks(hw);
    EmitDepthSurface(hw);
    if (std::memcmp(hw->st.dsKey.bytes, hw->st.dsLastKey.bytes, sizeof hw->st.dsKey.bytes) != 0 || hw->st.force)
        MarkStateDirty(hw, StateMark(SG_DEPTH_STENCIL_CONTROL));
    EmitSurfaceExtent(hw);
    if (bound.mask)
        resResetBoundTargetFlags(hw->cil);
}

void EmitTargetEnable(HardwareDevice *hw, uint32_t bits)
{
    HwStateTracking &st = hw->st;
    __CilDevice *cil = hw->cil;
    const HwShaderProgram *pixel = hw->shadow->pixelShader;
    // A target is enabled only if it is bound, the pixel shader outputs to it and, unless the
    // override flag is set, the pixel output word includes it. Targets 0 and 1 bound with a shader
    // that outputs only to 0 leave target 0 on. Without a pixel shader all are off.
    uint32_t enabled = st.boundTargets & (pixel ? pixel->colorOutputMask : 0);
    if (!(st.dsEmittedFlags & kDsRecordColorOverride))
        enabled &= st.pixelOutputWord;
    // Taken before the loop changes the mask. The dependent groups use two comparisons:
    // multisample state and sample mask compare with lastMultisampledTargets, alpha test and
    // antialiasing with the value on entry.
    const bool before = cil->multisampledTargets != 0;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        if (!(bits >> t & 1))
            continue;
        const bool on = enabled >> t & 1;
        WriteMasked(hw, kTargetOutput, 105 + t, on ? 1 : 0, 1);
        SetBit(cil->multisampledTargets, 1u << t, on && cil->targetViews[t]);
        MarkStateDirty(hw, StateMark(SG_ALPHA_SKIP));
    }
    const bool now = cil->multisampledTargets != 0;
    if (now)
        resMarkTargetsWritten(cil);
    if (now != (cil->lastMultisampledTargets != 0) || st.force) {
        MarkStateDirty(hw, StateMark(SG_MULTISAMPLE));
        MarkStateDirty(hw, StateMark(SG_SAMPLE_MASK));
    }
    if (now != before || st.force) {
        MarkStateDirty(hw, StateMark(SG_MSAA_ALPHA_TEST));
        MarkStateDirty(hw, StateMark(SG_ANTIALIAS));
    }
}

void EmitSampleMask(HardwareDevice *hw, uint32_t)
{
    const uint32_t targets = hw->cil->multisampledTargets;
    uint32_t value = 0xFFFF;
    if (targets) {
        const uint32_t mask = AppDecidesSamples(hw) ? Rs(hw)[kRsMultisampleMask] : 0xFFFF;
        // The low S bits repeat over the 16 sample positions.
        const uint32_t samples = SampleCountOfLowest(hw, targets);
        // With 4 samples and a mask of 0xFFFFFFF6, the pattern is 0x6 and the register gets
        // 0x6666. The period is capped at 16 to match the 16 positions. It must not be 0, or the
        // loop would never advance.
        const uint32_t period = samples >= 16 ? 16 : samples;
        const uint32_t pattern = mask & ((1u << period) - 1);
        value = 0;
        for (uint32_t k = 0; k < 16; k += period)
            value |= pattern << k;
    }
    WriteMasked(hw, 6, 1, value & 0xFFFF, 0xFFFF);
}

void EmitMultisample(HardwareDevice *hw, uint32_t)
{
    // Set only when a multisampled target is enabled and the application has turned antialiasing
    // off. One bit in each of four registers carries it, and all four are written both ways, so
    // leaving the mode clears them together.
    const bool single = AppDecidesSamples(hw) && hw->cil->multisampledTargets &&
                        !Rs(hw)[kRsMultisampleAntialias];
    WriteMasked(hw, 5, 0, single ? 0x80 : 0, 0x80);
    WriteMasked(hw, 6, 0, single ? 0x100000 : 0, 0x100000);
    WriteMasked(hw, 7, 0, single ? 0x10000 : 0, 0x10000);
    WriteMasked(hw, kTargetOutput, 26, single ? 0x400000 : 0, 0x400000);
}

void EmitBlendEnable(HardwareDevice *hw, uint32_t bits)
{
    const bool blend = Rs(hw)[kRsAlphaBlendEnable] != 0;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        if (!(bits >> t & 1))
            continue;
        const uint32_t c = ColorWriteByte(hw, t) & 0xF;
        const bool blending = blend && c;
        const CilView *view = TargetView(hw, t);
        const bool partial = view && (view->flags & kCilViewFlagFormatClass);
        // Without blending, the read is needed only when some but not all channels are written and
        // the view has the format-class flag. Blending with mask 0xF gives 0xB0000, no blending
        // with mask 0x7 and that flag gives 0x80000, and no blending with mask 0xF gives 0. Bit 18
        // lies outside the mask and is kept.
        const bool readModifyWrite = blending ? c != 0 : c != 0 && c != 0xF && partial;
        WriteMasked(hw, kTargetOutput, 105 + t, (blending ? 0x30000u : 0) | (readModifyWrite ? 0x80000u : 0), 0xB0000);
    }
    MarkStateDirty(hw, StateMark(SG_ALPHA_SKIP));
}

void EmitColorWriteMask(HardwareDevice *hw, uint32_t bits)
{
    // Blend enable is marked for every slot up to the highest changed one, so bits of 0x4 mark
    // slots 0, 1 and 2. The test for zero is needed because __builtin_clz is undefined for 0.
    const uint32_t highest = bits & 0xF ? 31 - uint32_t(__builtin_clz(bits & 0xF)) : 0;
    for (uint32_t t = 0; t <= highest && (bits & 0xF); t++)
        MarkStateDirty(hw, SG_BLEND_ENABLE, t);
    for (uint32_t t = 0; t < kRenderTargets; t++)
        if (bits >> t & 1)
            WriteMasked(hw, kTargetOutput, 105 + t, (ColorWriteByte(hw, t) & 0xF) << 10, 0x3C00);
    HwDepthStencilKey &key = hw->st.dsKey;
    const uint8_t before = key.bytes[1];
    // The depth/stencil key records whether target 0 writes any colour. Depth/stencil control is
    // marked only when that bit flips or a full emission is forced, not at each change of
    // channels.
    SetKeyBit(key.bytes[1], 0x1, (ColorWriteByte(hw, 0) & 0xF) != 0);
    if (key.bytes[1] != before || hw->st.force)
        MarkStateDirty(hw, StateMark(SG_DEPTH_STENCIL_CONTROL));
    MarkStateDirty(hw, StateMark(SG_ALPHA_SKIP));
}

void EmitDither(HardwareDevice *hw, uint32_t)
{
    // There is one dither state for all targets, so its low bit goes to bit 15 of all four control
    // registers.
    const uint32_t bit = (Rs(hw)[kRsDitherEnable] & 1) << 15;
    const uint32_t values[4] = {bit, bit, bit, bit};
    WritePerTarget(hw, values, 0x8000);
}

void EmitSrgbWrite(HardwareDevice *hw, uint32_t)
{
    const uint32_t *rs = Rs(hw);
    const HwShaderProgram *pixel = hw->shadow->pixelShader;
    const uint32_t hash = pixel ? pixel->tokenHash : 0;
    // Besides the profile flag and the sRGB write state, this needs blending to be off or the
    // shader to be one of three known by hash. A missing shader has hash 0 and matches none of
    // them. When it holds, the loop below clears bit 9 for every target, so the conversion is not
    // asked for in both places.
    const bool inShader = (ProfileFlags(hw, 1) & 0x400) && rs[kRsSrgbWriteEnable] &&
                          (!rs[kRsAlphaBlendEnable] || hash == 0xfe0f7cba || hash == 0xeaaf8b53 || hash == 0xedb1d223);
    uint32_t &raster = hw->st.pixelKey.main;
    const uint32_t word = inShader ? raster | kRasterSrgbInShader : raster & ~kRasterSrgbInShader;
    if (UpdateKeyWord(hw, &raster, word))
        hw->st.pixelChange[0] |= kPixelChangeSrgbInShader;
    if (hw->cil->srgbSyncWord)
        Put(hw, hw->cil->srgbSyncWord);
    uint32_t values[4] = {};
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        const HwResource *target = hw->shadow->renderTargets[t];
        const bool on = target && !inShader && rs[kRsSrgbWriteEnable] && (target->formatFlags & kHwFormatSrgbCapable);
        values[t] = on ? 0x200 : 0;
    }
    WritePerTarget(hw, values, 0x200);
}

void EmitTargetBlendState(HardwareDevice *hw, uint32_t)
{
    if (!Chip14(hw))
        return;
    HwEmitState &e = hw->st.emit;
    CilView *views[kRenderTargets] = {};
    // The low six bits are built anew and the higher ones kept. Bits 0 to 3 take the number of
    // views, bit 4 says that some target has either of two format flags, and bit 5 that target 0
    // is bound with colour writes on. Targets 0 and 2 bound, with writes on 0 and no such format,
    // give 0x22.
    uint32_t flags = e.blendRecordFlags & ~0x3Fu, count = 0;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        CilView *view = TargetView(hw, t);
        if (!view)
            continue;
        // The views are packed without gaps, so with targets 0 and 2 bound, target 2's view is at
        // index 1. The array index is not the slot number.
        views[count++] = view;
        if (hw->shadow->renderTargets[t]->formatFlags & 3)
            flags |= 0x10;
    }
    flags |= count;
    if ((hw->st.colorWritesEnabled & hw->st.boundTargets) & 1)
        flags |= 0x20;
    e.blendRecordFlags = flags;
    cilEmitTargetBlendState(flags, &hw->cmdCursor, hw->cil, views);
    e.blendRecordPending = 0;
}

void EmitTargetMode(HardwareDevice *hw, uint32_t)
{
    const HwShaderProgram *pixel = hw->shadow->pixelShader;
    // The major version is in bits 8 to 15 of the shader's version word. From version 2 on, bit 20
    // follows the view's format word; for older shaders, or with none, it is set.
    const bool model2 = pixel && (pixel->version >> 8 & 0xFF) >= 2;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        const CilView *view = TargetView(hw, t);
        if (!view)
            continue;
        const uint32_t value = model2 ? view->Word(kCilRtvFormat) & 0x300000 : 0x100000;
        WriteMasked(hw, kTargetOutput, 105 + t, value, 0x100000);
    }
}
