// The output merger's state of a draw: the blend state's block and factor,
// the depth-stencil block (with the depth inversion applied to a copy),
// the stencil reference, the render and depth targets and the sample mask.
// The control bits follow the targets' compression, multisampling, the
// pixel shader and the blend configuration.
#include <algorithm>
#include <cstring>

#include "clear/clear.h"
#include "ddi/handles.h"
#include "device/bindings.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/views.h"
#include "state/emit_front_end.h"
#include "state/validate.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "shaders/shader_objects.h"
#include "state/emit_tail.h"
#include "surface/surface.h"
#include "view/view.h"
#include "wire/register_packet.h"

namespace
{

// All the emitters here append through the one cursor in the device, so the order of calls is the
// order of the packets in the command stream.
void PutWord(HardwareDevice10 *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}
// Three dwords: a masked header, the value and the bits it may change. Several emitters own
// different bits of one register, so each passes its own mask. Register 22:26, for example, holds
// the depth function in bits 0 to 2, the late depth bit 4, the stencil reference in bits 6 to 21
// and a compression bit 22.
void PutMaskedWord(HardwareDevice10 *hw, uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
{
    PutWord(hw, StateHeader(1, block, reg, true));
    PutWord(hw, value);
    PutWord(hw, mask);
}

// The blend block starts with seven summary words, not packets: word 0 counts the packet dwords,
// and words 3 and 5 hold one bit per target. The packets start at word 7.
constexpr uint32_t kBlendSummaryWords = 7;

// Copies the ready-made packets of the bound blend state. Without a bound state or block it emits
// nothing, and the registers keep what they had.
void EmitBlendBlock(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const BlendState10 *>(
        d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState));
    if (!state || !state->hardware)
        return;
    const auto *block = static_cast<const uint32_t *>(state->hardware);
    // The count is held to the room behind the summary words, so the copy can't read past the
    // block.
    const uint32_t n = std::min<uint32_t>(block[0], kBlendBlockBytes / 4 - kBlendSummaryWords);
    std::memcpy(hw->cmdCursor, block + kBlendSummaryWords, n * 4);
    hw->cmdCursor += n;
}

// Register 22:3 takes alpha and the three after it red, green and blue, hence the order 3, 0, 1,
// 2. The floats go out as their raw bits, without conversion.
void EmitBlendFactor(HardwareDevice10 *hw)
{
    const float *f = hw->shadow->blendFactor;
    PutWord(hw, StateHeader(4, 22, 3));
    for (float v : {f[3], f[0], f[1], f[2]}) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        PutWord(hw, w);
    }
}

// Copies the depth-stencil block's packets (header, value, mask for a
// masked write; header and values otherwise), with the depth function
// fields and the stencil words' depth-fail and pass operations exchanged
// when 'invert' is set (both copies of the stencil words: 7:2-3 and
// 22:29-30).
uint32_t CopyDepthStencilPackets(const uint32_t *w, uint32_t n, bool invert, uint32_t *out)
{
    uint32_t written = 0;
    for (uint32_t i = 0; i < n;) {
        const uint32_t header = w[i];
        // A header holds the masked flag in bit 0, the register in bits 2 to 9, the block in bits
        // 10 to 14 and the count less one in bits 16 to 23. A masked write has three dwords
        // whatever its count field says.
        const uint32_t count = ((header >> 16) & 0xFF) + 1, block = (header >> 10) & 0x1F, reg = (header >> 2) & 0xFF;
        const uint32_t length = header & 1 ? 3 : 1 + count;
        // A packet that would run past the n words ends the copy before any of it is written, so
        // the output holds whole packets only.
        if (i + length > n)
            break;
        // The packet is copied first and changed in the output, so the state object's block stays
        // as built and serves later draws with or without the inversion.
        std::memcpy(out + written, w + i, length * 4);
        uint32_t *p = out + written;
        if (invert && (header & 1) && (((block == 6 || block == 7) && reg == 0) || (block == 22 && reg == 26))) {
            // The function field starts at bit 1 in register 6:0, but at bit 0 in 7:0 and 22:26.
            const uint32_t shift = block == 6 ? 1 : 0;
            const uint32_t field = (p[1] >> shift) & 7;
            // LESS is field 1 and becomes 6, GREATER_EQUAL, so a value of 0x2 for 6:0 becomes 0xC.
            // The packet's mask word is left alone.
            p[1] = (p[1] & ~(7u << shift)) | InvertDepthField(field) << shift;
        } else if (invert && !(header & 1)) {
            // One unmasked packet can cover several registers in a row, so each value is matched
            // by its own register number, not by the header's.
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t r = reg + k;
                if ((block == 22 && (r == 29 || r == 30)) || (block == 7 && (r == 2 || r == 3))) {
                    uint32_t &s = p[1 + k];
                    const uint32_t fail = (s >> 3) & 7, pass = (s >> 6) & 7;
                    // The inverted test passes where the original fails, so the two operations
                    // have to trade places: bits 3 to 5 with bits 6 to 8. For example 0x88 (fail
                    // 1, pass 2) becomes 0x50 (fail 2, pass 1). The other bits stay.
                    s = (s & ~0x1F8u) | pass << 3 | fail << 6;
                }
            }
        }
        written += length;
        i += length;
    }
    return written;
}

// The block's packets follow an 8-byte prefix and a count word. The copy goes straight to the
// cursor, which moves by the number of dwords that CopyDepthStencilPackets returns.
void EmitDepthStencilState(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const DepthStencilState10 *>(
        d3d10FindObject(hw->device, hw->shadow->depthStencilState, kObjectDepthStencilState));
    if (!state || !state->hardware)
        return;
    const auto *bytes = static_cast<const uint8_t *>(state->hardware);
    uint32_t words[(kDepthStencilBlockBytes - 8) / 4];
    std::memcpy(words, bytes + 8, sizeof words);
    // The count is held to the words that follow it in the local array.
    const uint32_t n = std::min<uint32_t>(words[0], uint32_t(sizeof words / 4) - 1);
    // Bit 2 of combinationFlags asks for the depth inversion of this draw.
    hw->cmdCursor += CopyDepthStencilPackets(words + 1, n, (hw->draw->combinationFlags & 4) != 0, hw->cmdCursor);
}

// The low eight bits of the reference go twice, side by side, into each of two registers. For
// 0x80, 7:1 gets 0x10100 and 22:26 gets 0x202000. The masks cover just those 16 bits, as 22:26 has
// other owners.
void EmitStencilRef(HardwareDevice10 *hw)
{
    const uint32_t s = hw->shadow->stencilRef & 0xFF;
    PutMaskedWord(hw, 7, 1, s << 1 | s << 9, 0x1FFFE);
    PutMaskedWord(hw, 22, 26, s << 6 | s << 14, 0x3FFFC0);
}

// 0 means no view or no resource, which lets EmitSampleMask tell an absent target from a
// single-sampled one. A recorded count of 0 is taken as 1.
uint32_t ViewSamples(View10 *view)
{
    if (!view || !view->resource)
        return 0;
    const uint32_t s = ResourceRecord10(view->resource)->sampleCount;
    return s ? s : 1;
}

void EmitSampleMask(HardwareDevice10 *hw)
{
    uint32_t samples = 0;
    // Each bound target overwrites the count, so the last one in slot order decides it.
    for (void *handle : hw->shadow->renderTargets)
        if (auto *view = static_cast<View10 *>(d3d10FindObject(hw->device, handle, kObjectRenderTargetView)))
            samples = ViewSamples(view);
    // The depth view gives the count when the colour targets give none.
    if (!samples)
        samples = ViewSamples(
            static_cast<View10 *>(d3d10FindObject(hw->device, hw->shadow->depthStencilView, kObjectDepthStencilView)));
    // With neither a colour nor a depth view the coverage value is 0. With 4 samples a mask of 0x5
    // gives 0x5555.
    const uint32_t value = samples ? ReplicateSampleMask(hw->shadow->sampleMask, samples) : 0;
    PutMaskedWord(hw, 6, 1, value, 0xFFFF);
}

// Render targets and the depth target: each copied from its view's
// ready-made packet, with the references that let the kernel patch the
// addresses (the per-target block of 17 dwords, the first target's shared
// block of 46 and its fast-clear packet of 4 behind it).
constexpr uint32_t kTargetKind = 39, kCompanionKind = 40, kDepthKind = 41, kStencilKind = 43,
                   kDepthSideKind = 45, kFirstCompanionKind = 46;
constexpr uint32_t kPerTargetDwords = 17, kSharedDwords = 46, kCompanionPacketDwords = 4;
// A render target view's packet words lie in a fixed order: the per-target block, the shared
// block, then the companion packet. The assertion below ties their sum to the size of the view
// record, so a change of one length without the other fails to compile.
constexpr uint32_t kSharedStart = kCilRtvListStart + kPerTargetDwords;
constexpr uint32_t kCompanionPacketStart = kSharedStart + kSharedDwords;
static_assert(kCompanionPacketStart + kCompanionPacketDwords == kCilRenderTargetViewWords);
// Positions of the address dwords within the depth view's packet list, counted from its start. The
// references and the zeroing in EmitDepthTarget use the same positions.
constexpr uint32_t kDepthSideDword = 6, kDepthDword = 17, kStencilDword = 24;
constexpr uint32_t kCilTargetSlots = 4; // the targets the common-layer device records

// The first allocation record, or null when the resource is null, has no records or its first
// handle is 0. Callers can therefore pass an optional companion without testing it first.
const CilAllocRecord *Storage(const CilResource *r)
{
    return r && r->allocRecords && r->allocRecordCount && r->allocRecords[0].handle ? &r->allocRecords[0]
                                                                                  : nullptr;
}
__SvcAllocation *Svc(const CilAllocRecord &a)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(a.handle));
}
// The byte offset of the view's first slice. It is also called with companion resources, which are
// indexed by the same subresource and slice as the main one. A missing subresource or slice table
// gives 0; firstSlice itself has to be within the table.
uint32_t SliceOffset(const CilResource *r, const CilView *view)
{
    const CilSubresource *sub = r && r->subresources && view->firstSubresource < r->subresourceCount
                                    ? &r->subresources[view->firstSubresource]
                                    : nullptr;
    return sub && sub->slices ? sub->slices[view->firstSlice].offset : 0;
}
// A reference at one dword of the packet about to be copied to the cursor;
// a patch entry without storage.
void Reference(HardwareDevice10 *hw, uint32_t kind, const CilResource *r, uint32_t index, uint32_t offset,
               uint32_t dword)
{
    // The dword is counted from the cursor as it stands, so the reference must be made before the
    // packet is copied and the cursor moves.
    if (const CilAllocRecord *a = Storage(r))
        AddAllocationListEntry(kind, &hw->device->cm, hw->cmdCursor, Svc(*a), index, 1, offset, dword);
    else
        AddPatchListEntry(kind, &hw->device->cm, hw->cmdCursor + dword, index);
}
// The patch entry of a binding without an allocation. The dword comes before the index here, while
// Reference takes the index first.
void Empty(HardwareDevice10 *hw, uint32_t kind, uint32_t dword, uint32_t index)
{
    AddPatchListEntry(kind, &hw->device->cm, hw->cmdCursor + dword, index);
}

// The view bound in a slot whose record lies inside its resource, or null.
CilView *UsableView(HardwareDevice10 *hw, void *handle, uint32_t kind)
{
    auto *object = static_cast<View10 *>(d3d10FindObject(hw->device, handle, kind));
    if (!object)
        return nullptr;
    CilView *view = ViewRecord10(object);
    // Callers use the resource and its first subresource without further tests, so a view that
    // fails this check is handled as an unbound slot.
    if (!view->resource || !view->resource->subresources || view->firstSubresource >= view->resource->subresourceCount)
        return nullptr;
    return view;
}

bool HasCompanion(const CilView *view)
{
    return view->Word(kCilViewHeaderWords - 1) & kCilViewFlagMultisample;
}
// May be null; Reference then makes a patch entry without storage.
const CilResource *ColorCompanionOf(const CilResource *r)
{
    return r->colorSide ? r->colorSide->msaaCompanion : nullptr;
}

// Word 5 of the blend block has one bit per target. Without a block all eight targets count as
// written, so none of them loses its address in EmitColorTarget.
uint32_t BlendNonzeroWriteMask(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const BlendState10 *>(
        d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState));
    return state && state->hardware ? static_cast<const uint32_t *>(state->hardware)[5] : 0xFFu;
}

// Binds one view to slot t: sets the slot's registers in the view's packet, records the
// references, copies the packet and then notes the target for the later steps of the draw.
void EmitColorTarget(HardwareDevice10 *hw, uint32_t t, CilView *view)
{
    CilResource &r = *view->resource;
    resSetCompressionState(&r, view->firstSubresource, view->slices ? view->slices : 1, 3);
    uint32_t *packet = &view->Word(kCilRtvListStart);
    const bool companion = HasCompanion(view);
    // The register numbers depend on the slot, and one view can be bound to different slots, so
    // the headers are made anew in the view's own words at each emission.
    packet[0] = MakeRegisterPacketHeader(1, 1, 22, 31 + t);
    packet[2] = MakeRegisterPacketHeader(1, 1, 22, 39 + t);
    packet[4] = MakeRegisterWriteHeader(1, 22, 105 + t);
    packet[7] = MakeRegisterPacketHeader(1, 1, 22, 113 + t);
    packet[9] = MakeRegisterPacketHeader(1, 1, 22, 121 + t);
    if (companion) {
        packet[11] = MakeRegisterPacketHeader(1, 1, 22, 47 + t);
        packet[13] = MakeRegisterPacketHeader(1, 1, 22, 55 + t);
        packet[15] = MakeRegisterPacketHeader(1, 1, 22, 63 + t);
    }
    const uint32_t offset = SliceOffset(&r, view);
    const uint32_t chipFlags = hw->cil->chip ? hw->cil->chip->revisionBit : 0;
    // On chips with one of these revision bits, a target whose bit in the blend state's write mask
    // is clear is bound without an address.
    const bool nullAddress = (chipFlags & 0x30300) && !(BlendNonzeroWriteMask(hw) >> t & 1);
    if (nullAddress)
        Empty(hw, kTargetKind, 1, t);
    else
        Reference(hw, kTargetKind, &r, t, offset, 1);
    if (companion) {
        Reference(hw, kCompanionKind, ColorCompanionOf(&r), t, offset, 12);
    } else {
        Empty(hw, kCompanionKind, 12, t);
        Empty(hw, kFirstCompanionKind, 0, 0);
    }
    uint32_t *copy = hw->cmdCursor;
    // Without a companion the copy runs on into the shared block, 17 + 46 = 63 dwords. With one it
    // stops after the 17 per-target dwords.
    const uint32_t n = companion ? kPerTargetDwords : kPerTargetDwords + kSharedDwords;
    std::memcpy(copy, packet, n * 4);
    hw->cmdCursor += n;
    if (nullAddress) {
        // The address and format are changed in the copy only, so the view's packet still has the
        // real ones for a draw that writes the target. The format code sits in bits 1 to 8: code
        // 24 becomes 80, stored as 0xA0.
        copy[1] &= 0x3F;
        if (view->flags & kCilViewFlagFormatClass)
            copy[5] = (copy[5] & ~0x1FEu) | (SubstituteTargetCode10(view->format) & 0xFF) << 1;
    }
    if (r.miscFlags & 0x8)
        resRefreshBindings(hw->cil, &r, &hw->cmdCursor, 0);
    if (t < kCilTargetSlots) {
        hw->cil->targetViews[t] = companion ? view : nullptr;
        hw->cil->boundTargetMask |= 1u << t;
    }
    // EmitOutputMergerState walks this mask later in the same call to prepare the targets, then
    // clears it.
    hw->cil->prepareTargetMask |= 1u << t;
}

// Takes back what EmitColorTarget set for the slot: patch entries without storage replace the
// references, and the device's records of the target are cleared.
void EmitUnboundTarget(HardwareDevice10 *hw, uint32_t t)
{
    Empty(hw, kTargetKind, 0, t);
    Empty(hw, kCompanionKind, 0, t);
    Empty(hw, kFirstCompanionKind, 0, 0);
    // Bit 0 is the enable bit that EmitTargetWriteEnables sets; it is cleared here together with
    // bit 18.
    PutMaskedWord(hw, 22, 105 + t, 0, 0x40001);
    hw->cil->prepareTargetMask &= ~(1u << t);
    if (t < kCilTargetSlots) {
        hw->cil->targetViews[t] = nullptr;
        hw->cil->boundTargetMask &= ~(1u << t);
    }
    if (t < 2)
        hw->cil->fastClearActive[t] = 0;
}

void EmitRenderTargets(HardwareDevice10 *hw)
{
    const uint32_t marks = hw->dirtyMarks.renderTargetSlots;
    for (uint32_t t = 0; t < 8; ++t) {
        // Slots that are not marked keep the packets of an earlier draw.
        if (!(marks >> t & 1))
            continue;
        if (CilView *view = UsableView(hw, hw->shadow->renderTargets[t], kObjectRenderTargetView))
            EmitColorTarget(hw, t, view);
        else
            EmitUnboundTarget(hw, t);
    }
    // The first usable target is searched among all slots, marked or not, because the shared block
    // belongs to the whole set.
    CilView *first = nullptr;
    for (uint32_t t = 0; t < 8 && !first; ++t)
        first = UsableView(hw, hw->shadow->renderTargets[t], kObjectRenderTargetView);
    if (!first) {
        Empty(hw, kFirstCompanionKind, 0, 0);
        return;
    }
    Empty(hw, kFirstCompanionKind, 0, 0);
    engEmitSyncPoint(hw->cil, &hw->cmdCursor);
    // Targets without a companion have already written their own shared block above. Writing the
    // first target's block last makes its values the final ones: with slots 0 and 2 bound and only
    // 2 marked, slot 0's block still wins.
    std::memcpy(hw->cmdCursor, &first->Word(kSharedStart), kSharedDwords * 4);
    hw->cmdCursor += kSharedDwords;
}

void EmitDepthTarget(HardwareDevice10 *hw)
{
    CilView *view = UsableView(hw, hw->shadow->depthStencilView, kObjectDepthStencilView);
    if (!view) {
        // No depth surface: its address register is 0, so no surface an
        // internal pass left there stays in use.
        PutWord(hw, StateHeader(1, 7, 11));
        PutWord(hw, 0);
        Empty(hw, kDepthKind, 0, 0);
        Empty(hw, kDepthSideKind, 0, 0);
        Empty(hw, kStencilKind, 0, 0);
        hw->cil->depthFlags = 0;
        // EmitOutputMergerState tests this mark after this call, so the compression control bits
        // are written again in the same draw.
        hw->dirtyMarks.groupC |= kMarkCOutputs;
        return;
    }
    CilResource &e = *view->resource;
    // Both companions are optional and may be null from here on.
    const CilResource *side = e.depthSide ? e.depthSide->hizCompanion : nullptr;
    CilResource *stencil = e.depthSide ? e.depthSide->stencilCompanion : nullptr;
    const uint32_t slices = view->slices ? view->slices : 1;
    resSetCompressionState(&e, view->firstSubresource, slices, 3);
    if (stencil)
        resSetCompressionState(stencil, view->firstSubresource, slices, 3);
    engEmitSyncPoint(hw->cil, &hw->cmdCursor);
    const uint32_t length = view->Word(15);
    // Word 15 is the length of the view's packet list. A length beyond the room in the view record
    // counts as 0, and nothing is copied.
    const uint32_t dwords = length <= kCilDepthStencilViewWords - kCilDsvListStart ? length : 0;
    // The references are recorded before the copy below, while the cursor still points at the
    // packet's first dword.
    if (Storage(side))
        Reference(hw, kDepthSideKind, side, 0, SliceOffset(side, view), kDepthSideDword);
    else
        Empty(hw, kDepthSideKind, kDepthSideDword, 0);
    Reference(hw, kDepthKind, &e, 0, SliceOffset(&e, view), kDepthDword);
    if (stencil)
        Reference(hw, kStencilKind, stencil, 0, SliceOffset(stencil, view), kStencilDword);
    else
        Empty(hw, kStencilKind, kStencilDword, 0);
    uint32_t *copy = hw->cmdCursor;
    std::memcpy(copy, &view->Word(kCilDsvListStart), dwords * 4);
    hw->cmdCursor += dwords;
    // A companion without storage has no address to patch, so its dword is zeroed in the copy
    // instead of keeping what the view's packet holds. The length test keeps the write inside the
    // copied words.
    if (!Storage(side) && dwords > kDepthSideDword)
        copy[kDepthSideDword] = 0;
    if (!Storage(stencil) && dwords > kStencilDword)
        copy[kStencilDword] = 0;
    if (e.miscFlags & 0x8)
        resRefreshBindings(hw->cil, &e, &hw->cmdCursor, 0);
    // Any nonzero value makes EmitOutputMergerState prepare the depth surface before the draw.
    hw->cil->depthFlags |= 0x6;
    hw->dirtyMarks.groupC |= kMarkCOutputs;
}

} // namespace

uint32_t SubstituteTargetCode10(uint32_t code)
{
    if (code == 24 || code == 25 || code == 26 || code == 88)
        return 80;
    if (code >= 82 && code <= 86)
        return 56;
    return code;
}

// The multiplication repeats the low bits across 16 bits. For 2 samples mask 2 gives 0xAAAA, for 8
// samples 0x81 gives 0x8181. For other counts only bit 0 is used and it isn't repeated.
uint32_t ReplicateSampleMask(uint32_t mask, uint32_t samples)
{
    switch (samples) {
    case 2:
        return (mask & 3) * 0x5555;
    case 4:
        return (mask & 0xF) * 0x1111;
    case 8:
        return (mask & 0xFF) * 0x101;
    default:
        return mask & 1;
    }
}

void EmitTargetWriteEnables(HardwareDevice10 *hw)
{
    const uint32_t marks = hw->dirtyMarks.targetOutput;
    const uint32_t word = hw->draw->pixelOutputWord;
    // Starts from the earlier mask, so targets that are not marked keep their bit.
    uint32_t compressed = hw->draw->compressedTargets;
    const auto *state = static_cast<const BlendState10 *>(
        d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState));
    const auto *blend = state ? static_cast<const uint32_t *>(state->hardware) : nullptr;
    uint32_t mask = 0x1;
    for (uint32_t k = 0; k < 8; ++k) {
        if (!(marks >> k & 1))
            continue;
        // Bit k of the pixel output word says whether the shader writes target k. In the blend
        // block target k has a three-dword masked write, so its value is word 7 + 3k + 1, which is
        // 14 for target 2. Bits 10 to 13 are the channels and bit 0 the enable.
        if (word >> k & 1) {
            // The write mask from the blend block's word of target k; without
            // a block, the default blend state's: every channel (keeping the
            // register's bits would leave a fresh device's targets unwritten).
            const uint32_t value = 1 | (blend ? blend[kBlendSummaryWords + 3 * k + 1] & 0x3C00 : 0x3C00);
            mask = 0x3C01;
            PutMaskedWord(hw, 22, 105 + k, value, mask);
        } else {
            PutMaskedWord(hw, 22, 105 + k, 0, 0x3C01);
        }
        // An enabled target drawn with its compression companion.
        const CilView *view = UsableView(hw, hw->shadow->renderTargets[k], kObjectRenderTargetView);
        if ((word >> k & 1) && view && HasCompanion(view))
            compressed |= 1u << k;
        else
            compressed &= ~(1u << k);
        // The blend fast path depends on the targets' outputs and compression, so it is decided
        // again later in this draw.
        hw->dirtyMarks.groupE |= kMarkEOutputMerger;
    }
    DrawBindings10 &d = *hw->draw;
    const uint32_t any = compressed ? 1 : 0;
    // Only a change between no compressed target and some matters to these registers. The marks
    // set here are read after this call by EmitOutputMergerState.
    if (any != (d.compressedTargets ? 1u : 0u)) {
        hw->dirtyMarks.groupC |= kMarkCOutputs;
        hw->dirtyMarks.groupA |= kMarkASampleMask;
    }
    if (any != (d.compressionControl & 1)) {
        hw->dirtyMarks.groupE |= kMarkEPixelShader;
        // Bit 0 records whether any target is compressed, and bit 5 requests
        // EmitRasterSampleControl.
        d.compressionControl = (d.compressionControl & ~1u) | any | 0x20;
    }
    // Stored last, because the comparison above needs the previous mask.
    d.compressedTargets = compressed;
}

namespace
{

const D3D10_DDI_RASTERIZER_DESC *MergerRasterizerDesc(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const RasterizerState10 *>(
        d3d10FindObject(hw->device, hw->shadow->rasterizerState, kObjectRasterizerState));
    return state ? reinterpret_cast<const D3D10_DDI_RASTERIZER_DESC *>(state->desc) : nullptr;
}

// Without a bound rasterizer state multisampling counts as off.
bool MultisampleEnabled(HardwareDevice10 *hw)
{
    const D3D10_DDI_RASTERIZER_DESC *r = MergerRasterizerDesc(hw);
    return r && r->MultisampleEnable;
}

} // namespace

void EmitCompressionControlBits(HardwareDevice10 *hw)
{
    // With a compressed colour target: on a 10.x device set while
    // multisampling is off; on an 11 device by the compression kind, and
    // this build supplies no kind that clears it. (No depth resource of
    // this build carries the companion flag that would also count.)
    const DrawBindings10 &d = *hw->draw;
    bool f = false;
    if (d.compressedTargets)
        f = d3d10DdiLevel(hw->device) == kDdiLevel11 || !MultisampleEnabled(hw);
    // One flag goes to four registers, and it is written when off too, so the bits of an earlier
    // draw don't remain.
    PutMaskedWord(hw, 5, 0, f ? 0x80u : 0u, 0x80);
    PutMaskedWord(hw, 6, 0, f ? 0x100000u : 0u, 0x100000);
    PutMaskedWord(hw, 7, 0, f ? 0x10000u : 0u, 0x10000);
    PutMaskedWord(hw, 22, 26, f ? 0x400000u : 0u, 0x400000);
}

void EmitRasterSampleControl(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    const uint32_t w = d.compressionControl;
    // True when bits 0 and 1 are both set, or bits 2 and 3.
    const bool c = ((w & 3) == 3) || ((w & 0xC) == 0xC);
    const bool multisample = MultisampleEnabled(hw);
    const bool kept = (w & 0xA) != 0; // bits 1 and 3
    bool on;
    const uint32_t code = hw->topology;
    const bool pointsOrLines = code <= 3 || code == 9 || code == 10;
    const bool triangles = code == 4 || code == 5 || code == 6 || code == 11 || code == 12;
    if (d3d10DdiLevel(hw->device) != kDdiLevel11 || pointsOrLines) {
        on = multisample && kept;
    } else if (multisample && c) {
        on = true;
    } else if (triangles) {
        const D3D10_DDI_RASTERIZER_DESC *r = MergerRasterizerDesc(hw);
        constexpr UINT kFillWireframe = 2;
        // Triangles turn the flag off in one case only: wireframe fill without multisampling and
        // with bits 1 and 3 both clear.
        on = !(r && r->FillMode == kFillWireframe && !multisample && !kept);
    } else {
        on = true;
    }
    // The request is cleared before the early return; otherwise every later draw would come here
    // again.
    d.compressionControl &= ~0x20u;
    // Bit 4 remembers the value last written. The register is skipped when that still holds,
    // unless bit 6 forces the write or there are several GPUs. With w = 0x30 and the flag on,
    // nothing is emitted and 0x10 remains.
    if (on == ((w >> 4 & 1) != 0) && !(w & 0x40) && !hw->multiGpu)
        return;
    d.compressionControl = (d.compressionControl & ~0x50u) | (on ? 0x10u : 0u);
    if (cilDeviceChipCode(hw->cil) == kCilChip14 && on && !(w & 5))
        PutMaskedWord(hw, 3, 161, 0x1C00, 0x1C00);
    else
        PutMaskedWord(hw, 3, 161, on ? 0x400u : 0u, 0x400);
}

void EmitColorCompressionBits(HardwareDevice10 *hw)
{
    // The pixel shader's flags that ask for it (bits 0 and 2 with the
    // device's compression option, bits 11 and 12): none of this build's
    // compiled shaders sets them.
    DrawBindings10 &d = *hw->draw;
    const uint32_t shaderFlags = 0;
    const auto *head = static_cast<const Hw10ShaderHead *>(d.stage[kStagePixel10].compiled);
    const bool pixel = head && head->body;
    const uint32_t f = pixel && d.compressedTargets && (shaderFlags & 0x1800) ? 1 : 0;
    // With shaderFlags at 0 the flag is 0, so the packets go out only after a nonzero last value
    // or with several GPUs.
    if (f == d.lastColorCompression && !hw->multiGpu)
        return;
    d.lastColorCompression = f;
    PutMaskedWord(hw, 22, 1, f << 24, 0x1000000);
    PutMaskedWord(hw, 7, 0, f << 21, 0x200000);
}

void EmitOutputMergerState(HardwareDevice10 *hw, uint32_t)
{
    // A reference, not a copy: the emitters below set further marks while they run, and the later
    // tests have to see them. EmitTargetWriteEnables, for one, must come before the sample mask,
    // the compression control and the group E steps that it can mark.
    const DirtyMarks &m = hw->dirtyMarks;
    if (m.groupA & kMarkABlendState)
        EmitBlendBlock(hw);
    if (m.groupA & kMarkABlendFactor)
        EmitBlendFactor(hw);
    if (m.groupA & kMarkADepthStencil)
        EmitDepthStencilState(hw);
    if (m.groupA & kMarkAStencilRef)
        EmitStencilRef(hw);
    if (m.renderTargetSlots)
        EmitRenderTargets(hw);
    if (m.groupB & kMarkBTargets)
        EmitDepthTarget(hw);
    if (m.targetOutput)
        EmitTargetWriteEnables(hw);
    if (m.groupA & kMarkASampleMask)
        EmitSampleMask(hw);
    if (m.groupC & kMarkCOutputs)
        EmitCompressionControlBits(hw);
    // The raster-sample flag also follows multisampling, the fill mode and
    // the primitive class.
    if ((hw->draw->compressionControl & 0x20) || (m.groupD & (kMarkDRasterMode | kMarkDRasterClass)))
        EmitRasterSampleControl(hw);
    if (m.targetBlend)
        EmitTargetReadBits(hw);
    // The compressed targets' slices are drawn into again.
    for (uint32_t t = 0; t < 8; ++t)
        if (hw->draw->compressedTargets >> t & 1)
            if (const CilView *view = UsableView(hw, hw->shadow->renderTargets[t], kObjectRenderTargetView))
                resResetSliceFlags(view);
    // The targets' and the depth surface's fast-clear state before the draw.
    __CilDevice *cil = hw->cil;
    // A slot can be in the mask while its view is no longer usable, so the view is looked up
    // again. The mask is cleared once after the loop.
    for (uint32_t t = 0; t < 8 && cil->prepareTargetMask; ++t)
        if (cil->prepareTargetMask >> t & 1)
            if (CilView *view = UsableView(hw, hw->shadow->renderTargets[t], kObjectRenderTargetView))
                resPrepareRenderTargetForDraw(cil, view, t, &hw->cmdCursor);
    cil->prepareTargetMask = 0;
    if (cil->depthFlags) {
        if (CilView *view = UsableView(hw, hw->shadow->depthStencilView, kObjectDepthStencilView))
            resPrepareDepthForDraw(cil, view, &hw->cmdCursor);
        cil->depthFlags = 0;
    }
    if (m.groupE & kMarkEPixelShader)
        EmitColorCompressionBits(hw);
    if (m.groupE & kMarkERaster)
        EmitLateDepthBit(hw);
    if (m.groupE & kMarkEBlend)
        EmitAlphaToCoverageBit(hw);
    if (m.groupE & kMarkEOutputMerger)
        EmitBlendFastPathBits(hw);
    hw->draw->lastCompressedTargets = hw->draw->compressedTargets;
}

namespace
{

const D3D10_1_DDI_BLEND_DESC *BoundBlendDesc(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const BlendState10 *>(
        d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState));
    return state ? reinterpret_cast<const D3D10_1_DDI_BLEND_DESC *>(state->desc) : nullptr;
}

const D3D10_DDI_RASTERIZER_DESC *BoundRasterizerDesc(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const RasterizerState10 *>(
        d3d10FindObject(hw->device, hw->shadow->rasterizerState, kObjectRasterizerState));
    return state ? reinterpret_cast<const D3D10_DDI_RASTERIZER_DESC *>(state->desc) : nullptr;
}

// A compiled head without a body counts as no pixel shader.
bool ApplicationPixelShader(HardwareDevice10 *hw)
{
    const auto *head = static_cast<const Hw10ShaderHead *>(hw->draw->stage[kStagePixel10].compiled);
    return head && head->body;
}

// Blend factors and operations of the interface.
enum : uint32_t {
    kBlendOne = 2,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendOpAdd = 1,
    kBlendOpMax = 5,
};

} // namespace

void EmitLateDepthBit(HardwareDevice10 *hw)
{
    // Depth tested after the shader: without depth clipping or with a bias.
    const D3D10_DDI_RASTERIZER_DESC *r = BoundRasterizerDesc(hw);
    // Without a rasterizer state the bit is cleared.
    const bool late = r && (!r->DepthClipEnable || r->DepthBias != 0 || r->SlopeScaledDepthBias != 0.0f);
    PutMaskedWord(hw, 22, 26, late ? 0x10 : 0, 0x10);
}

void EmitAlphaToCoverageBit(HardwareDevice10 *hw)
{
    const D3D10_1_DDI_BLEND_DESC *b = BoundBlendDesc(hw);
    // The coverage comes from the shader's alpha, so the bit stays off when no pixel shader with a
    // body is bound.
    const bool on = b && b->AlphaToCoverageEnable && ApplicationPixelShader(hw);
    PutMaskedWord(hw, 22, 1, on ? 0x1000 : 0, 0x1000);
}

bool BlendFastPathWanted(HardwareDevice10 *hw)
{
    const DrawBindings10 &d = *hw->draw;
    if (d3d10DdiLevel(hw->device) != kDdiLevel10 || !hw->cil->options.QxGDW_D3D_FastAlphaBlend)
        return false;
    // The shader must write target 0 and no other: an output word whose low byte is 3 is refused.
    if ((d.pixelOutputWord & 0xFF) != 1 || (d.combinationFlags & 2) || TargetCompressionWanted(hw))
        return false;
    const D3D10_1_DDI_BLEND_DESC *b = BoundBlendDesc(hw);
    if (!b)
        return false;
    const D3D10_DDI_RENDER_TARGET_BLEND_DESC1 &t = b->RenderTarget[0];
    // The colour equation must be source alpha with inverse source alpha or one, added: ordinary
    // transparency or additive blending.
    if (!t.BlendEnable || t.SrcBlend != kBlendSrcAlpha ||
        (t.DestBlend != kBlendInvSrcAlpha && t.DestBlend != kBlendOne) || t.BlendOp != kBlendOpAdd)
        return false;
    // The alpha equation matters only if alpha is written, which is bit 3 of the write mask.
    bool x = !(t.RenderTargetWriteMask & 8) ||
             ((t.DestBlendAlpha == kBlendInvSrcAlpha || t.DestBlendAlpha == kBlendOne) &&
              (t.BlendOpAlpha == kBlendOpMax || t.BlendOpAlpha == kBlendOpAdd));
    if (const CilView *view = UsableView(hw, hw->shadow->renderTargets[0], kObjectRenderTargetView)) {
        const uint32_t format = view->resource->format;
        // The bound format overrides the result above. Without an alpha channel the alpha equation
        // can't matter; a float format with alpha is refused even when the write mask leaves alpha
        // out.
        if (!fmtHasAlpha(format))
            x = true;
        else if (fmtIsFloat(format))
            x = false;
    }
    return x;
}

void EmitBlendFastPathBits(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    const uint32_t on = BlendFastPathWanted(hw) ? 1 : 0;
    if (on == d.lastBlendFastPath && !hw->multiGpu)
        return;
    d.lastBlendFastPath = on;
    // Switching on writes bits 6 to 9 and 13 to 20, of which 6 and 9 are set; switching off clears
    // bit 6 alone. Neither mask touches bit 12 or bit 24, which EmitAlphaToCoverageBit and
    // EmitColorCompressionBits write in the same register.
    if (on)
        PutMaskedWord(hw, 22, 1, 0x240, 0x1FE3C0);
    else
        PutMaskedWord(hw, 22, 1, 0, 0x40);
}

void EmitTargetReadBits(HardwareDevice10 *hw)
{
    // A target the blend reads and writes is read before it is written.
    const auto *state = static_cast<const BlendState10 *>(
        d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState));
    const auto *blend = state ? static_cast<const uint32_t *>(state->hardware) : nullptr;
    // A target needs its bit in both summary words: 0x3 and 0x1 leave target 0 alone. Without a
    // blend block no target counts as read.
    const uint32_t reads = blend ? blend[3] & blend[5] : 0;
    const uint32_t marks = hw->dirtyMarks.targetBlend;
    for (uint32_t k = 0; k < 8; ++k)
        if ((marks >> k & 1) && UsableView(hw, hw->shadow->renderTargets[k], kObjectRenderTargetView))
            PutMaskedWord(hw, 22, 105 + k, (reads >> k & 1) << 19, 0x80000);
}
