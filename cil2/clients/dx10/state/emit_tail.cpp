// The last emitting step of a draw's validation: the registers that depend
// on several state groups at once and the workarounds of particular chip
// generations; and the vertex-fetch defaults of a shader that asks for them.
#include <cstring>
#include <initializer_list>

#include "ddi/handles.h"
#include "device/bindings.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/views.h"
#include "shaders/replacement.h"
#include "state/counters.h"
#include "state/emit_tail.h"
#include "state/stage_resources.h"
#include "state/validate.h"

namespace
{

// Appends one dword and advances the shared cursor. There is no space check here, so room must
// already exist in the stream before any emitter of this step runs.
void PutTail(HardwareDevice10 *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}
// Three dwords: header, value, mask. Emitters can share a register this way: the compression mode
// uses bits 6-9 of the one behind 0x25005805 and the blend fixup bit 27, so neither disturbs the
// other.
void PutTailMasked(HardwareDevice10 *hw, uint32_t header, uint32_t value, uint32_t mask)
{
    PutTail(hw, header);
    PutTail(hw, value);
    PutTail(hw, mask);
}

// Resolves slot t's handle to its view record. Null covers an absent object, a view without a
// resource or subresource array, and a first subresource out of range, so callers may index the
// subresources unchecked.
CilView *TailTargetView(HardwareDevice10 *hw, uint32_t t)
{
    auto *object =
        static_cast<View10 *>(d3d10FindObject(hw->device, hw->shadow->renderTargets[t], kObjectRenderTargetView));
    if (!object)
        return nullptr;
    CilView *view = ViewRecord10(object);
    return view->resource && view->resource->subresources &&
                   view->firstSubresource < view->resource->subresourceCount
               ? view
               : nullptr;
}

// A bound target whose viewed slice holds compressed data.
bool TargetSliceCompressed(const CilView *view)
{
    const CilResource *r = view->resource;
    const CilSubresource &sub = r->subresources[view->firstSubresource];
    return sub.slices && (sub.slices[0].clearFlags & 1);
}

// Null when no rasterizer state object is found; callers must test for it.
const D3D10_DDI_RASTERIZER_DESC *TailRasterizer(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const RasterizerState10 *>(
        d3d10FindObject(hw->device, hw->shadow->rasterizerState, kObjectRasterizerState));
    return state ? reinterpret_cast<const D3D10_DDI_RASTERIZER_DESC *>(state->desc) : nullptr;
}

const uint32_t *TailBlendBlock(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const BlendState10 *>(
        d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState));
    return state ? static_cast<const uint32_t *>(state->hardware) : nullptr;
}

} // namespace

// One compressed target among the eight slots is enough, but only with targets bound,
// combinationFlag clear and at least one of the two low summary bits set.
bool TargetCompressionWanted(HardwareDevice10 *hw)
{
    const DrawBindings10 &d = *hw->draw;
    if (!d.boundTargets || d.combinationFlag || !(d.summary[0] & 3))
        return false;
    for (uint32_t t = 0; t < 8; t++)
        if (const CilView *view = TailTargetView(hw, t))
            if (TargetSliceCompressed(view))
                return true;
    return false;
}

// compressionModeOn remembers what was last written, so the stream gets a write only on a change.
// Turning on sets bits 6-9; turning off clears bit 6 alone and leaves bits 7-9 as they were.
void EmitTargetCompressionMode(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    if (TargetCompressionWanted(hw)) {
        if (!d.compressionModeOn) {
            PutTailMasked(hw, 0x25005805, 0x3C0, 0x3C0);
            d.compressionModeOn = 1;
        }
    } else if (d.compressionModeOn) {
        PutTailMasked(hw, 0x25005805, 0, 0x40);
        d.compressionModeOn = 0;
    }
}

void EmitStencilModeFixup(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    const uint8_t s0 = d.summary[0];
    // Bit 6 counts with either target flag, bit 3 only with multipleTargets: a summary byte of
    // 0x08 applies for multiple targets but not for targetFlagT1 alone.
    const bool applies = (d.targetFlagT1 && (s0 & 0x40)) || (d.multipleTargets && (s0 & 0x48));
    if (!applies || ((d.summary[1] & 0x10) && (d.summary[2] & 1)))
        return;
    PutTail(hw, 0x25015869);
    PutTail(hw, 7);
    PutTail(hw, 7);
    PutTail(hw, 0x81);
    PutTail(hw, 0x8F);
    // Remembered so that RedirtyAfterStencilFixup marks the target and depth-stencil state for
    // another emit.
    d.stencilFixup = 1;
}

void RedirtyAfterStencilFixup(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    // Without a preceding fixup nothing is marked; clearing the flag below makes each fixup cost
    // one re-emit.
    if (!d.stencilFixup)
        return;
    hw->dirtyMarks.groupB |= kMarkBTargets;
    hw->dirtyMarks.groupA |= kMarkADepthStencil;
    d.stencilFixup = 0;
}

void EmitWideTargetFixup(HardwareDevice10 *hw)
{
    bool wide = false;
    for (uint32_t t = 0; t < 8 && !wide; t++)
        if (const CilView *view = TailTargetView(hw, t))
            wide = (view->format & 0xFF0) > 0x400;
    uint32_t &flags = hw->cil->fogOverrideFlags;
    // With both low flags set and no wide target, bit 2 decides whether the stage-enable registers
    // still need emitting. In the remaining cases a wide target, or a bit 2 left set, leads to the
    // clearing write below.
    if ((flags & 3) == 3 && !wide) {
        if (!(flags & 4))
            cilEmitStageEnableRegs(&flags, &hw->cmdCursor);
        return;
    }
    if (!(flags & 4) && !wide)
        return;
    PutTailMasked(hw, 0x2500581D, 0, 1);
    flags &= ~4u;
}

void EmitWireframeMultisampleFixup(HardwareDevice10 *hw)
{
    const D3D10_DDI_RASTERIZER_DESC *r = TailRasterizer(hw);
    // Fill mode 2 is wireframe in Direct3D 10.
    if (r && r->FillMode == 2 && r->MultisampleEnable)
        PutTailMasked(hw, 0x25000E85, 0, 0x400);
}

void EmitBlendFormatFixup(HardwareDevice10 *hw)
{
    // Reads the dirty marks, so it must run before they are cleared for the draw.
    const DirtyMarks &m = hw->dirtyMarks;
    if (!(m.groupA & kMarkABlendState) && !m.renderTargetSlots)
        return;
    const uint32_t *blend = TailBlendBlock(hw);
    const CilView *target = TailTargetView(hw, 0);
    const uint32_t format = target ? target->resource->format : 0;
    const bool dual = blend && blend[2] && target && (format == 11 || format == 13);
    // Written for both outcomes, so leaving the special case clears bit 27 again.
    PutTailMasked(hw, 0x25005805, dual ? 0x8000000u : 0u, 0x8000000);
}

void EmitStateTail(HardwareDevice10 *hw)
{
    __CilDevice *cil = hw->cil;
    // The pending value is copied once, so the three stages start from the same request, which is
    // dropped only after the loop.
    CilStageResetState reset = {cil->constResetPending, 0};
    for (uint32_t s : {kStageVertex10, kStageGeometry10, kStagePixel10})
        cilResetStageConstRegs(&hw->stages[s], &reset, cil, nullptr, &hw->cmdCursor);
    cil->constResetPending = 0;
    const uint32_t chip = cilDeviceChipCode(cil);
    if (chip == kCilChip13 || chip == kCilChip14)
        EmitTargetCompressionMode(hw);
    if (chip == kCilChip13)
        EmitStencilModeFixup(hw);
    EmitReplacementModeBit(hw);
    if (chip != kCilChip13)
        return;
    // Without a blend state all four channels count as written. Example: a word of 0x1400 gives
    // mask 5.
    const uint32_t *blend = TailBlendBlock(hw);
    // Render target 0's write mask: bits 10-13 of its word in the blend block.
    const uint32_t mask = blend ? (blend[8] >> 10) & 0xF : 0xF;
    cilShaderStateHelper(cil, &hw->stages[kStagePixel10], &hw->cmdCursor, mask);
    EmitWireframeMultisampleFixup(hw);
    EmitWideTargetFixup(hw);
    EmitBlendFormatFixup(hw);
}

void EmitVertexFetchDefaults(HardwareDevice10 *hw)
{
    // 32 stands for no bound vertex buffer; otherwise the loop stops at the lowest bound slot.
    uint32_t first = 32;
    for (uint32_t i = 0; i < 32 && first == 32; i++)
        if (hw->draw->vertexBound >> i & 1)
            first = i;
    if (first == 32) {
        PutTail(hw, 0x25005CC0);
        PutTail(hw, 0);
        PutTail(hw, 0x25005D60);
        PutTail(hw, 0);
        PutTailMasked(hw, 0x25005D41, 0x8000, 0x8FFF);
    }
    const auto *layout = static_cast<const ElementLayout10 *>(
        d3d10FindObject(hw->device, hw->shadow->inputLayout, kObjectElementLayout));
    bool feedsZero = false;
    if (layout) {
        const auto *elements = static_cast<const D3D10DDIARG_INPUT_ELEMENT_DESC *>(layout->summary.elements);
        for (uint32_t i = 0; elements && i < layout->summary.count && !feedsZero; i++)
            feedsZero = elements[i].InputRegister == 0;
    }
    // An element that already feeds input register 0 makes the defaults needless. With no layout
    // the flag stays false and they are written.
    if (feedsZero)
        return;
    // The slot goes to bits 12-15 beside bit 11: slot 3 gives 0x3800, no bound buffer 0x800.
    PutTailMasked(hw, 0x25005C21, ((first == 32 ? 0 : first) & 0xF) << 12 | 1u << 11, 0xFFFF);
    PutTail(hw, 0x25005C40);
    PutTail(hw, 0);
    PutTail(hw, 0x25005C80);
    PutTail(hw, 1);
}
