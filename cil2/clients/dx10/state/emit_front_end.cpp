// The fixed-function front end of a draw: vertex and index buffer
// addresses (block 23), the rasterizer state's block, viewports, scissor
// rectangles, depth bias, the render-target extent and the pixel-stage
// enable. Each emitter writes only for the marks it is called under.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ddi/handles.h"
#include "device/bindings.h"
#include "device/formats.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/views.h"
#include "shaders/shader_objects.h"
#include "state/emit_front_end.h"
#include "state/validate.h"

namespace
{

// A buffer range takes two kinds, one for its first address and one for its end. The entries are
// recorded for unbound slots too, so both words of a range packet are on a list whether or not a
// buffer is bound.
constexpr uint32_t kKindVertexStart = 14, kKindVertexEnd = 15;
constexpr uint32_t kKindIndexStart = 16, kKindIndexEnd = 17;
constexpr uint32_t kKindStreamOutBase = 30, kKindStreamOutEnd = 31;

// Nothing here checks for space: the command buffer must already have room for whatever the
// emitters below write.
void PutFrontEndWord(HardwareDevice10 *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}
void PutPlain(HardwareDevice10 *hw, uint32_t block, uint32_t reg, uint32_t value)
{
    PutFrontEndWord(hw, StateHeader(1, block, reg));
    PutFrontEndWord(hw, value);
}
// Three dwords: header, value, mask. The mask lets several emitters share a register: 4:0 takes
// bits 19-20 from the depth bias and bit 17 from the line state, and 11:0 takes bit 31 from the
// pixel-stage enable and bits 5-29 from stream output. A plain write to either would wipe the
// other's bits.
void PutMasked(HardwareDevice10 *hw, uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
{
    PutFrontEndWord(hw, StateHeader(1, block, reg, true));
    PutFrontEndWord(hw, value);
    PutFrontEndWord(hw, mask);
}
// Copies the bit pattern and converts nothing: 1.0f gives 0x3F800000.
uint32_t FloatWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
float WordFloat(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// The buffer bound in vertex slot i with a GPU allocation, or null.
CilResource *VertexBuffer(HardwareDevice10 *hw, uint32_t i)
{
    auto *object =
        static_cast<Resource10 *>(d3d10FindObject(hw->device, hw->shadow->vertexBuffers[i], kObjectResource10));
    if (!object)
        return nullptr;
    CilResource *r = ResourceRecord10(object);
    // A resource can exist without an allocation of its own. The tests run in this order so that
    // allocRecords[0] is read only when there is a record, and callers treat null as an unbound
    // slot.
    return r->allocRecordCount && r->allocRecords && r->allocRecords[0].handle ? r : nullptr;
}

// Reads the first record unchecked, so call it only after the record and its handle have been
// tested, as VertexBuffer does.
__SvcAllocation *Allocation(const CilResource *r)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
}

// Registers of slot i: the lower range for 0-15, the upper for 16-31.
uint32_t SlotRegister(uint32_t i, uint32_t lower, uint32_t upper)
{
    // The registers of the upper sixteen slots don't follow on from the lower ones: with 48 and
    // 168, slot 15 is register 63 and slot 16 is 168, because 64 already starts the offsets.
    return i < 16 ? lower + i : upper + (i - 16);
}

const D3D10_DDI_RASTERIZER_DESC *RasterizerDesc(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const RasterizerState10 *>(
        d3d10FindObject(hw->device, hw->shadow->rasterizerState, kObjectRasterizerState));
    // Null when no rasterizer state is bound; callers then use zero bias and treat the enables as
    // off.
    return state ? reinterpret_cast<const D3D10_DDI_RASTERIZER_DESC *>(state->desc) : nullptr;
}

View10 *BoundView(HardwareDevice10 *hw, void *handle, uint32_t kind)
{
    return static_cast<View10 *>(d3d10FindObject(hw->device, handle, kind));
}

// True for what is not a triangle: codes 0 to 3, which include points (1), and the line adjacency
// codes 9 and 10. Depth bias is dropped for this class.
bool LineClass(uint32_t code)
{
    return code <= 3 || code == 9 || code == 10;
}

} // namespace

uint32_t SaturatedBound(float v)
{
    // Written as a negated comparison because a comparison with NaN is false, which sends NaN to 0
    // here.
    if (!(v > 0.0f)) // NaN and negatives
        return 0;
    if (v >= 65535.0f)
        return 0xFFFF;
    // The fraction is cut off, so 100.9 gives 100. The two tests above keep the value in range,
    // since converting an out-of-range float to an integer is undefined.
    return uint32_t(v);
}

// Takes an exclusive end and packs the last included position above the first one: 10 and 20 give
// 19 << 16 | 10, or 0x0013000A.
uint32_t RangeWord(uint32_t first, uint32_t end)
{
    return ((end - 1u) & 0xFFFFu) << 16 | (first & 0xFFFFu);
}

void EmitVertexBufferBases(HardwareDevice10 *hw)
{
    uint32_t marks = hw->dirtyMarks.vertexBuffers[0];
    for (uint32_t i = 0; i < kShadowVertexBuffers && marks; ++i, marks >>= 1) {
        if (!(marks & 1))
            continue;
        // The packets are filled in through this pointer and the cursor moves only at the end,
        // because the reference calls need the addresses of these dwords.
        uint32_t *at = hw->cmdCursor;
        CilResource *r = VertexBuffer(hw, i);
        const uint32_t startReg = SlotRegister(i, 48, 168), endReg = SlotRegister(i, 88, 208);
        at[0] = StateHeader(1, 23, startReg);
        at[2] = StateHeader(1, 23, endReg);
        if (r) {
            const CilAllocRecord &a = r->allocRecords[0];
            // A record without a size of its own falls back to the resource's width, which for a
            // buffer serves as its byte count.
            const uint32_t size = a.size ? a.size : r->width;
            at[1] = a.gpuAddress;
            at[3] = a.gpuAddress + size - 1;
            // The end is the last byte, not the one past it: address 0x1000 with 256 bytes ends at
            // 0x10FF.
            EmitResourceReference(kKindVertexStart, Allocation(r), &hw->device->cm, 0, at, kKindVertexEnd, i, 0, 1,
                                  size, 3);
        } else {
            at[1] = at[3] = 0;
            AddPatchListEntry(kKindVertexStart, &hw->device->cm, at + 1, i);
            AddPatchListEntry(kKindVertexEnd, &hw->device->cm, at + 3, i);
        }
        hw->cmdCursor += 4;
    }
}

void EmitVertexBufferOffsets(HardwareDevice10 *hw)
{
    uint32_t marks = hw->dirtyMarks.vertexBuffers[1];
    // Offsets go out as they are, whether or not a buffer is bound, and are not added to the base
    // address written above.
    for (uint32_t i = 0; i < kShadowVertexBuffers && marks; ++i, marks >>= 1)
        if (marks & 1)
            PutPlain(hw, 23, SlotRegister(i, 64, 184), hw->shadow->vertexOffsets[i]);
}

void EmitVertexBufferStrides(HardwareDevice10 *hw)
{
    uint32_t marks = hw->dirtyMarks.vertexBuffers[2];
    for (uint32_t i = 0; i < kShadowVertexBuffers && marks; ++i, marks >>= 1) {
        if (!(marks & 1))
            continue;
        // The bound bit travels with the stride, so binding or unbinding a buffer must set the
        // stride mark even when the stride stays the same.
        const uint32_t present = VertexBuffer(hw, i) ? 0x8000u : 0u;
        const uint32_t half = (hw->shadow->vertexStrides[i] & 0xFFF) | present;
        const uint32_t shift = (i & 1) ? 16 : 0;
        const uint32_t reg = i < 16 ? 80 + i / 2 : 192 + (i - 16) / 2;
        // Two slots share a register, and the mask keeps the neighbour's half. Slot 5 with a
        // buffer and stride 32 writes 0x80200000 to register 82 under mask 0x8FFF0000, leaving
        // slot 4 alone.
        PutMasked(hw, 23, reg, half << shift, 0x8FFFu << shift);
    }
}

void EmitIndexBufferState(HardwareDevice10 *hw)
{
    auto *object =
        static_cast<Resource10 *>(d3d10FindObject(hw->device, hw->shadow->indexBuffer, kObjectResource10));
    CilResource *r = object ? ResourceRecord10(object) : nullptr;
    if (r && !(r->allocRecordCount && r->allocRecords && r->allocRecords[0].handle))
        r = nullptr; // copied inline: nothing to fetch from
    uint32_t *at = hw->cmdCursor;
    at[0] = StateHeader(1, 23, 3);
    at[2] = StateHeader(1, 23, 104);
    if (r) {
        const CilAllocRecord &a = r->allocRecords[0];
        const uint32_t size = a.size ? a.size : r->width;
        at[1] = a.gpuAddress;
        at[3] = a.gpuAddress + size - 1;
        EmitResourceReference(kKindIndexStart, Allocation(r), &hw->device->cm, 0, at, kKindIndexEnd, 0, 0, 1, size,
                              3);
    } else {
        // With no buffer the start lies above the end, which makes the range empty.
        at[1] = 4096;
        at[3] = 0;
        AddPatchListEntry(kKindIndexStart, &hw->device->cm, at + 1, 0);
        AddPatchListEntry(kKindIndexEnd, &hw->device->cm, at + 3, 0);
    }
    hw->cmdCursor += 4;
}

void EmitViewports(HardwareDevice10 *hw)
{
    uint32_t marks = hw->dirtyMarks.viewportSlots;
    for (uint32_t v = 0; v < kShadowViewports && marks; ++v, marks >>= 1) {
        if (!(marks & 1))
            continue;
        const uint32_t *vp = hw->shadow->viewports[v];
        const float x = WordFloat(vp[0]), y = WordFloat(vp[1]), w = WordFloat(vp[2]), h = WordFloat(vp[3]);
        const float zmin = WordFloat(vp[4]), zmax = WordFloat(vp[5]);
        // Scale and centre of the viewport transform. The height's scale is negative because clip
        // space points up and rows count down: 800 x 600 at the origin gives 400, 400, -300, 300,
        // so y = 1 lands on row 0.
        PutPlain(hw, 3, v, FloatWord(w / 2));
        PutPlain(hw, 3, 16 + v, FloatWord(x + w / 2));
        PutPlain(hw, 3, 32 + v, FloatWord(-h / 2));
        PutPlain(hw, 3, 48 + v, FloatWord(y + h / 2));
        PutPlain(hw, 3, 64 + v, FloatWord(zmin));
        PutPlain(hw, 3, 80 + v, FloatWord(zmax));
        const uint32_t left = SaturatedBound(x), top = SaturatedBound(y);
        // The far edge never falls below the near one, even for a negative or NaN width. With x =
        // -50 and width 200 the bounds are 0 and 150, and the word is 0x00950000.
        const uint32_t right = std::max(SaturatedBound(x + w), left);
        const uint32_t bottom = std::max(SaturatedBound(y + h), top);
        PutPlain(hw, 3, 128 + v, RangeWord(left, right));
        PutPlain(hw, 3, 144 + v, RangeWord(top, bottom));
    }
}

void EmitScissorRects(HardwareDevice10 *hw)
{
    uint32_t marks = hw->dirtyMarks.scissorSlots;
    for (uint32_t k = 0; k < kShadowViewports && marks; ++k, marks >>= 1) {
        if (!(marks & 1))
            continue;
        // Read as signed so that a negative edge clamps to 0 instead of turning into a huge
        // unsigned value.
        const int32_t *s = reinterpret_cast<const int32_t *>(hw->shadow->scissors[k]);
        const uint32_t left = uint32_t(std::clamp<int32_t>(s[0], 0, 0xFFFF));
        const uint32_t top = uint32_t(std::clamp<int32_t>(s[1], 0, 0xFFFF));
        // An inverted rectangle becomes an empty one: left 50 and right 20 give right 50, and the
        // word 0x00310032 has its last column before its first.
        const uint32_t right = std::max(uint32_t(std::clamp<int32_t>(s[2], 0, 0xFFFF)), left);
        const uint32_t bottom = std::max(uint32_t(std::clamp<int32_t>(s[3], 0, 0xFFFF)), top);
        PutPlain(hw, 3, 96 + k, RangeWord(left, right));
        PutPlain(hw, 3, 112 + k, RangeWord(top, bottom));
    }
}

// The bias counts steps of the depth format, so fixed-point formats divide it by their largest
// value: 1000 on D16 gives about 0.01526. Float formats take the number unscaled. Any other
// format, and 0 for no depth view, uses the 24-bit divisor.
DepthBiasWords ComputeDepthBias(int32_t bias, float slope, uint32_t depthFormat, bool lineClass)
{
    DepthBiasWords out = {};
    out.floatDepth = depthFormat == kDxgiD32Float || depthFormat == kDxgiD32FloatS8X24Uint;
    if (out.floatDepth)
        out.constant = lineClass ? 0.0f : float(bias);
    else if (depthFormat == kDxgiD16Unorm)
        out.constant = lineClass ? 0.0f : float(bias) / 65535.0f;
    else
        out.constant = lineClass ? 0.0f : float(bias) / 16777215.0f;
    out.slope = lineClass ? 0.0f : slope;
    return out;
}

// The result depends on the topology, the depth view and the depth-stencil state as well as the
// rasterizer state, so a change to any of them has to set the mark this runs under.
void EmitDepthBias(HardwareDevice10 *hw)
{
    const D3D10_DDI_RASTERIZER_DESC *r = RasterizerDesc(hw);
    View10 *depth = BoundView(hw, hw->shadow->depthStencilView, kObjectDepthStencilView);
    const bool lines = LineClass(hw->topology);
    const DepthBiasWords b =
        ComputeDepthBias(r ? r->DepthBias : 0, r ? r->SlopeScaledDepthBias : 0.0f, depth ? depth->format : 0, lines);
    const auto *ds = static_cast<const DepthStencilState10 *>(
        d3d10FindObject(hw->device, hw->shadow->depthStencilState, kObjectDepthStencilState));
    const bool depthTest = ds && reinterpret_cast<const D3D10_DDI_DEPTH_STENCIL_DESC *>(ds->desc)->DepthEnable;
    // The offset is enabled only if it can have an effect: a triangle class, a non-zero bias or
    // slope, depth testing on and a depth view bound. The constant and slope registers are written
    // either way.
    const bool offset = !lines && r && (r->DepthBias != 0 || r->SlopeScaledDepthBias != 0.0f) && depthTest && depth;
    PutPlain(hw, 4, 5, FloatWord(b.constant));
    PutPlain(hw, 4, 6, FloatWord(b.slope));
    PutMasked(hw, 4, 0, offset ? 0x180000u : 0u, 0x180000);
    PutMasked(hw, 4, 3, b.floatDepth ? 0x20000000u : 0u, 0x30000000);
    PutPlain(hw, 4, 4, b.floatDepth ? 23u : 0u);
}

// Anti-aliased lines: on for line primitives (and code 0) with the
// rasterizer's anti-aliased line enable and without multisampling, for
// triangles only drawn as wireframe, never for points. A change of the
// flag asks the pixel stage to bind its code again.
void EmitLineAntialiasState(HardwareDevice10 *hw)
{
    const D3D10_DDI_RASTERIZER_DESC *r = RasterizerDesc(hw);
    const uint32_t code = hw->topology;
    const bool multisample = r && r->MultisampleEnable;
    const bool point = code == 1, lines = code == 0 || code == 2 || code == 3 || code == 9 || code == 10;
    constexpr UINT kFillWireframe = 2;
    const bool wireframe = r && r->FillMode == kFillWireframe;
    const bool on = r && r->AntialiasedLineEnable && !multisample && !point && (lines || wireframe);
    DrawBindings10 &d = *hw->draw;
    // Only a change of the flag marks the pixel stage, so repeated calls with the same state don't
    // make it bind its code again. The registers below are written regardless.
    if (on != ((d.lineWord >> 1 & 1) != 0)) {
        d.lineWord = (d.lineWord & ~2u) | (on ? 2u : 0u);
        d.stage[kStagePixel10].variantDirty |= 2;
    }
    PutMasked(hw, 3, 162, multisample ? 0x7F666600u : 0x7F000000u, 0xFFFFFF00);
    PutMasked(hw, 3, 161, on ? 8u : 0u, 8);
    PutMasked(hw, 4, 0, on ? 0x20000u : 0u, 0x20000);
    if (cilDeviceChipCode(hw->cil) != kCilChip14)
        PutMasked(hw, 9, 0, on ? 0x80000000u : 0u, 0x80000000);
    PutMasked(hw, 8, 0, on ? 0x200000u : 0u, 0x200000);
}

void EmitTargetExtent(HardwareDevice10 *hw)
{
    // Render-target slot 0 decides, then the depth view; targets bound only in higher slots are
    // not looked at.
    View10 *view = BoundView(hw, hw->shadow->renderTargets[0], kObjectRenderTargetView);
    if (!view)
        view = BoundView(hw, hw->shadow->depthStencilView, kObjectDepthStencilView);
    if (!view || !view->resource)
        return; // the last extent stays
    const CilView *record = ViewRecord10(view);
    const CilResource *r = ResourceRecord10(view->resource);
    // Subresources are numbered mip by mip within an array slice, so the remainder is the mip
    // level: subresource 7 of a 5-level texture is level 2. The test avoids a division by zero.
    const uint32_t level = r->mipCount ? record->firstSubresource % r->mipCount : 0;
    const uint32_t w = std::max(r->width >> level, 1u), h = std::max(r->height >> level, 1u);
    // Both sizes are stored less one, hence the minimum of 1 above: 256 x 128 gives 0x007F00FF.
    PutPlain(hw, 3, 188, (h - 1) << 16 | (w - 1));
}

void EmitPixelShaderEnable(HardwareDevice10 *hw)
{
    const DrawBindings10 &d = *hw->draw;
    const auto *ds = static_cast<const DepthStencilState10 *>(
        d3d10FindObject(hw->device, hw->shadow->depthStencilState, kObjectDepthStencilState));
    const auto *desc = ds ? reinterpret_cast<const D3D10_DDI_DEPTH_STENCIL_DESC *>(ds->desc) : nullptr;
    const bool tests = desc && (desc->DepthEnable || desc->StencilEnable);
    // The last stage before rasterization is the geometry shader if one is in use, otherwise the
    // vertex shader; its output flag is the one that counts.
    const StageBindings10 &last =
        d.stage[kStageGeometry10].compiled ? d.stage[kStageGeometry10] : d.stage[kStageVertex10];
    // Depth or stencil tests need the pixel stage even when no pixel shader is bound, as in a
    // depth-only pass.
    const bool runs = (d.stage[kStagePixel10].compiled || tests) && last.outputFlag;
    PutMasked(hw, 11, 0, runs ? 0x80000000u : 0u, 0x80000000u);
}

void EmitRasterizerState(HardwareDevice10 *hw)
{
    DirtyMarks &m = hw->dirtyMarks;
    if (m.groupA & kMarkARasterizer) {
        const auto *state = static_cast<const RasterizerState10 *>(
            d3d10FindObject(hw->device, hw->shadow->rasterizerState, kObjectRasterizerState));
        if (state && state->hardware) {
            // The block: its count, then the register packets.
            const auto *block = static_cast<const uint32_t *>(state->hardware);
            // The first dword counts those that follow it. The limit keeps the copy inside the
            // block, whose size includes the count itself.
            const uint32_t n = std::min<uint32_t>(block[0], kRasterizerBlockBytes / 4 - 1);
            std::memcpy(hw->cmdCursor, block + 1, n * 4);
            hw->cmdCursor += n;
        }
        // Set while the marks are being worked through, and even if no state is bound, so the code
        // that answers this mark must run after this function.
        m.groupC |= kMarkCOutputs;
    }
    if (m.viewportSlots)
        EmitViewports(hw);
    if (m.scissorSlots)
        EmitScissorRects(hw);
    if (m.groupD & kMarkDRasterClass)
        EmitDepthBias(hw);
    if (m.groupD & kMarkDRasterMode)
        EmitLineAntialiasState(hw);
    if (m.groupE & kMarkEDepthTarget)
        EmitTargetExtent(hw);
    if (m.groupE & kMarkEOutputFlag)
        EmitPixelShaderEnable(hw);
}

// The stream-output targets of the marked slots: the buffer's first byte
// (11:1-4) and the byte past it (11:5-8), both referenced; an unbound slot
// writes 0 with patch entries. Where a pass writes (the offset given, or
// after the filled size for an append, offset -1) the stream-output
// bookkeeping loads before the draw; an offset at or past the buffer's end
// leaves nothing to write: the slot is written unbound.
void EmitStreamOutputTargets(HardwareDevice10 *hw)
{
    const uint32_t marks = hw->dirtyMarks.groupC & kMarkCStreamOutSlots;
    for (uint32_t i = 0; i < 4; ++i) {
        if (!(marks >> i & 1))
            continue;
        auto *object = static_cast<Resource10 *>(
            d3d10FindObject(hw->device, hw->shadow->streamOutTargets[i], kObjectResource10));
        CilResource *r = object ? ResourceRecord10(object) : nullptr;
        if (r && !(r->allocRecordCount && r->allocRecords && r->allocRecords[0].handle))
            r = nullptr;
        // An unbound slot has size 0, so the offset test below also holds for it and it takes the
        // unbound path.
        const uint32_t size = r ? (r->allocRecords[0].size ? r->allocRecords[0].size : r->width) : 0;
        const uint32_t given = hw->shadow->streamOutOffsets[i];
        const uint32_t offset = given == 0xFFFFFFFFu ? 0 : given;
        // The offset is only tested here and never added to the address: the packets describe the
        // whole buffer.
        if (offset >= size)
            r = nullptr;
        uint32_t *at = hw->cmdCursor;
        at[0] = StateHeader(1, 11, 1 + i);
        at[2] = StateHeader(1, 11, 5 + i);
        if (r) {
            const CilAllocRecord &a = r->allocRecords[0];
            at[1] = a.gpuAddress;
            // Exclusive end, unlike the vertex and index ranges, whose end is the last byte.
            at[3] = a.gpuAddress + size;
            AddAllocationListEntry(kKindStreamOutBase, &hw->device->cm, at, Allocation(r), i, 1, 0, 1);
            AddAllocationListEntry(kKindStreamOutEnd, &hw->device->cm, at + 2, Allocation(r), i, 1, size, 1);
        } else {
            at[1] = at[3] = 0;
            AddPatchListEntry(kKindStreamOutBase, &hw->device->cm, at + 1, i);
            AddPatchListEntry(kKindStreamOutEnd, &hw->device->cm, at + 3, i);
        }
        hw->cmdCursor += 4;
    }
}

void EmitStreamOutputState(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    if (hw->dirtyMarks.groupB & kMarkBGeometryShader) {
        // The geometry shader's stream-output declaration register (a
        // shader without code has no body, its head is the bound one);
        // without a declaration the stage writes nothing.
        const auto *head = static_cast<const Hw10ShaderHead *>(d.stage[kStageGeometry10].compiled);
        // Null both without a geometry shader and for one without stream output; either way the
        // record kept for the draw is cleared, so no earlier shader's block remains in use.
        const Hw10StreamOutputBlock *block = head ? head->streamOutput : nullptr;
        d.streamOutRecord = block;
        if (block && block->writeDwords == 3)
            PutMasked(hw, 11, 0, block->writeValue, block->writeMask);
        else
            PutMasked(hw, 11, 0, 0, kHw10StreamOutputMask);
    }
    // The targets have marks of their own and are written whether or not a declaration is in
    // effect, so the shader and the buffers can be bound in either order.
    if (hw->dirtyMarks.groupC & kMarkCStreamOutSlots)
        EmitStreamOutputTargets(hw);
}
