// The setters of the hardware device (device/bindings.h): each compares
// the new binding with the DDI shadow's (the entry stores the new value
// there only after the setter returns), moves the binding bits and counts
// from the old object to the new one, records what validation needs and
// sets its marks. None writes a command.
#include "device/bindings.h"

#include <cstring>
#include <initializer_list>

#include "d3d10umddi.h"
#include "ddi/handles.h"
#include "device/debug_channel.h"
#include "device/resources.h"
#include "device/views.h"
#include "pass/pass.h"
#include "shaders/shader_objects.h"

namespace
{

// DDI topology 0-13 to its hardware code.
constexpr uint32_t kTopologyCodes[14] = {254, 1, 2, 3, 4, 5, 255, 255, 255, 255, 9, 10, 11, 12};

// Buffer views past this many elements take the large-buffer class.
constexpr uint32_t kLargeBufferElements = 8192;

// Argument words carry both numbers and pointers, and nothing in a word tells which. The type and
// index given here must match the order in which the caller filled the words. The result may be
// null, which the setters read as an unbind.
template <typename T> T *Arg(const Hw10Args *args, uint32_t i)
{
    return reinterpret_cast<T *>(args->word[i]);
}
// The cast keeps the low 32 bits of the word, so pointers have to go through Arg instead.
uint32_t Word(const Hw10Args *args, uint32_t i)
{
    return uint32_t(args->word[i]);
}

// Hands out a reference with no null test, so the device's shadow has to be attached before any
// setter runs.
DdiStateShadow &Shadow(HardwareDevice10 *hw)
{
    return *hw->shadow;
}

// The object the shadow still names, or null when it was destroyed while
// bound: a setter reads the old object's record only while it lives.
template <typename T> T *Alive(HardwareDevice10 *hw, void *object, uint32_t kind)
{
    return object ? static_cast<T *>(d3d10FindObject(hw->device, object, kind)) : nullptr;
}

// The binding masks a resource made by the runtime keeps (null for the
// driver's own records and for a resource no longer alive).
ResourceBindings10 *BindingsOf(HardwareDevice10 *hw, Resource10 *object)
{
    // The record is derived from the looked-up object and not from the pointer passed in. Callers
    // can therefore hand over a stale or null pointer and get null back.
    object = Alive<Resource10>(hw, object, kObjectResource10);
    return object ? ResourceBody(ResourceRecord10(object))->bindings : nullptr;
}

// The second argument of resAddBindRef is 0 for the binding given up and 1 for the one taken. The
// old resource is looked up first because it may have been destroyed while bound. The new one
// comes straight from the caller and is tested only for null.
void MoveBindRef(HardwareDevice10 *hw, Resource10 *from, Resource10 *to)
{
    if ((from = Alive<Resource10>(hw, from, kObjectResource10)) != nullptr)
        resAddBindRef(ResourceRecord10(from), 0);
    if (to)
        resAddBindRef(ResourceRecord10(to), 1);
}

// True when both codes fall on the same side of one split: points and lines, with or without
// adjacency, against everything else. Going from 1 to 3 stays in the class, 3 to 4 leaves it, and
// 4 to 11 stays on the other side.
bool InClassOf(uint32_t a, uint32_t b)
{
    const auto plain = [](uint32_t c) { return c == 0 || c == 1 || c == 2 || c == 3 || c == 9 || c == 10; };
    return plain(a) == plain(b);
}

// ---- Shaders ------------------------------------------------------------------------

Hw10ShaderHead *HeadOf(const Shader10 *shader)
{
    return shader ? static_cast<Hw10ShaderHead *>(shader->hardwareShader) : nullptr;
}

// A head without a body gives null just as a missing head does, so the callers treat a shader that
// has no program like no shader at all.
ScContext *ContextOf(const Hw10ShaderHead *head)
{
    return head && head->body ? &head->body->context : nullptr;
}

// The shader's output flag: it declares outputs.
uint32_t OutputFlagOf(const Hw10ShaderHead *head)
{
    const ScContext *c = ContextOf(head);
    return c && c->outputs.mask ? 1u : 0u;
}

// The constant-buffer slots a shader reads and its immediate buffer: the
// pending registers a change of shader makes due.
uint32_t SlotMaskOf(const Hw10ShaderHead *head)
{
    // Bits 0-14 are the slots read and bit 15 is the immediate buffer, added for every shader with
    // a body. A usage word of 0x5 gives 0x8005, and no shader gives 0.
    return head && head->body ? (head->body->shader.usage[0] & 0x7FFF) | 0x8000 : 0;
}

uint32_t ScratchOf(const Hw10ShaderHead *head)
{
    return head && head->body ? head->body->shader.scratchBytes : 0;
}

// Keeps a high-water mark that only grows. After a shader needing 256 bytes, one needing 128
// changes nothing and raises no mark, and unbinding does not lower the value.
void NoteScratch(HardwareDevice10 *hw, const Hw10ShaderHead *head)
{
    const uint32_t bytes = ScratchOf(head);
    if (bytes > hw->draw->largestScratch) {
        hw->draw->largestScratch = bytes;
        hw->dirtyMarks.groupD |= kMarkDScratch;
    }
}

// Common path of the three shader setters. It first tests the pixel output mask, returns if the
// shader is already bound, then does the work shared by all stages, and last the marks of the one
// stage in the switch. A null shader unbinds the stage and runs the same path with a null head.
HRESULT SetStageShader(HardwareDevice10 *hw, uint32_t s, Shader10 *shader)
{
    DdiStateShadow &sh = Shadow(hw);
    DdiShadowStage &stageShadow = s == kStageVertex10 ? sh.vertex.stage : s == kStageGeometry10 ? sh.geometry.stage
                                                                                                 : sh.pixel;
    StageBindings10 &stage = hw->draw->stage[s];
    Hw10ShaderHead *head = HeadOf(shader);
    // The old shader may have been destroyed while bound. It then reads as null and adds no slots
    // and no stream output to the comparisons below.
    Hw10ShaderHead *old = HeadOf(Alive<Shader10>(hw, stageShadow.shader, kObjectShader));
    if (s == kStagePixel10) {
        // The written-target mask going between empty and not.
        const ScContext *c = ContextOf(head);
        // pixelOutputMask still describes the previous pixel shader here, because the switch below
        // replaces it only at the end. Going from mask 0x01 to 0x03 raises nothing, while going
        // from 0x01 to 0 raises both marks.
        const uint32_t targets = c ? uint32_t(c->outputs.mask & 0xFF) : 0;
        if ((targets != 0) != (hw->draw->pixelOutputMask != 0)) {
            hw->dirtyMarks.groupA |= kMarkASampleMask;
            hw->dirtyMarks.groupC |= kMarkCOutputs;
        }
    }
    // The comparison uses the raw shadow pointer, not the looked-up object.
    if (stageShadow.shader == shader)
        return S_OK;
    // The slots of both programs become due. If the old one reads slots 0 and 1 (0x8003) and the
    // new one slot 2 (0x8004), 0x8007 is added. The immediate buffer's bit is set even when both
    // shaders are null.
    stage.pendingRegisters |= SlotMaskOf(old) | 0x8000 | SlotMaskOf(head);
    // Indexed by the stage number, so the order vertex, geometry, pixel has to follow the kStage
    // constants.
    static constexpr uint8_t kStageMark[3] = {kMarkBVertexShader, kMarkBGeometryShader, kMarkBPixelShader};
    hw->dirtyMarks.groupB |= kStageMark[s];
    stage.compiled = head;
    // Points into the head's body, so it lives no longer than the shader. A head without a body
    // leaves this null although stage.compiled still holds the head.
    hw->stages[s].shader = head && head->body ? &head->body->shader : nullptr;
    // Other stages now feed or read this one: the linkage is due again.
    hw->draw->linkageFlags |= 1;
    NoteScratch(hw, head);
    switch (s) {
    case kStageVertex10:
        stage.outputFlag = OutputFlagOf(head);
        stage.variantDirty |= 1u << 6;
        // A new vertex shader also makes the geometry stage's variant and selection due. Unbinding
        // the vertex shader leaves the geometry stage as it was.
        if (shader) {
            hw->draw->stage[kStageGeometry10].variantDirty |= 1u << 6;
            hw->draw->geometrySelection |= kGeometrySelectVertexShader;
            hw->vertexShaderChanged = 1;
        }
        break;
    case kStageGeometry10: {
        stage.outputFlag = OutputFlagOf(head);
        stage.variantDirty |= 1u << 7;
        // This selection bit is raised only when the stage ends up without a geometry program.
        if (!head || !head->body)
            hw->draw->geometrySelection |= kGeometrySelectGeometryShader;
        // A missing shader counts as having no stream output, so swapping null for a shader
        // without it raises no mark.
        const bool hadStreamOut = old && old->streamOutput, hasStreamOut = head && head->streamOutput;
        if (hadStreamOut != hasStreamOut)
            hw->dirtyMarks.groupD |= kMarkDStreamOutput;
        break;
    }
    default: {
        // Tests the shader pointers, not the compiled heads: replacing one shader with another
        // does not raise the output-flag mark, only going to or from null does.
        const bool was = stageShadow.shader != nullptr, is = shader != nullptr;
        if (was != is)
            hw->dirtyMarks.groupE |= kMarkEOutputFlag;
        hw->dirtyMarks.groupE |= kMarkEPixelShader | kMarkERaster | (hw->ddiKind == 11 ? kMarkEBlend : 0);
        hw->dirtyMarks.groupD |= kMarkDPixelShader;
        stage.variantDirty |= 1u << 11;
        // All sixteen slot bits and all eight target bits are set, instead of working out which
        // ones differ between the two programs.
        hw->dirtyMarks.pixelShaderSlots = 0xFFFF;
        hw->dirtyMarks.targetOutput = 0xFF;
        const ScContext *c = ContextOf(head);
        // This must stay after the test at the top of the function, which needs the previous
        // shader's mask.
        hw->draw->pixelOutputMask = c ? uint32_t(c->outputs.mask & 0xFF) : 0;
        if (head && head->body) {
            // The variant index is stored in the shader object and outlasts a binding, so it
            // starts again from 0 each time the shader is bound, and bit 27 marks the variant as
            // due.
            head->body->shader.currentVariant = 0;
            stage.variantDirty |= 1u << 27;
        } else {
            // Without a pixel shader the summary says so.
            hw->draw->summary[0] &= ~0x43u;
            hw->draw->summary[1] = uint8_t((hw->draw->summary[1] & ~0x08u) | 0x80u);
            hw->draw->pixelMode &= ~0xC00u;
            std::memset(hw->draw->pendingTextures, 0, sizeof hw->draw->pendingTextures);
            // With this at zero, SetConstantBuffers no longer raises the pixel variant bit while
            // no pixel shader is bound.
            hw->draw->pixelListsVariantInputs = 0;
        }
        break;
    }
    }
    return S_OK;
}

// ---- Samplers, constant buffers, shader resources -----------------------------------

DdiShadowStage &StageShadow(HardwareDevice10 *hw, uint32_t s)
{
    // The vertex and geometry shadows wrap the common stage part in a larger structure, while the
    // pixel shadow is that part itself. Any stage number other than vertex and geometry yields the
    // pixel shadow.
    DdiStateShadow &sh = Shadow(hw);
    return s == kStageVertex10 ? sh.vertex.stage : s == kStageGeometry10 ? sh.geometry.stage : sh.pixel;
}

// One of the three address modes set to border is enough. A null sampler has no border colour, so
// unbinding a border sampler counts as a change.
bool HasBorderColour(const Sampler10 *sampler)
{
    if (!sampler)
        return false;
    D3D10_DDI_SAMPLER_DESC d;
    std::memcpy(&d, sampler->desc, sizeof d);
    constexpr uint32_t kAddressBorder = 4;
    return d.AddressU == kAddressBorder || d.AddressV == kAddressBorder || d.AddressW == kAddressBorder;
}

// Walks the slots given in words 0 and 1, skips those whose sampler is unchanged, marks the others
// in the stage's own slot mask and then looks at whether border colour use changes.
HRESULT SetSamplers(HardwareDevice10 *hw, uint32_t s, const Hw10Args *args)
{
    const uint32_t start = Word(args, 0), count = Word(args, 1);
    const auto *samplers = Arg<const D3D10DDI_HSAMPLER>(args, 2);
    DdiShadowStage &stageShadow = StageShadow(hw, s);
    StageBindings10 &stage = hw->draw->stage[s];
    DirtyMarks &m = hw->dirtyMarks;
    // Slots beyond the shadow's array are dropped silently and the call still succeeds. The same
    // clamp guards the other slot loops in this file.
    for (uint32_t i = 0; i < count && start + i < kShadowSamplers; i++) {
        const uint32_t slot = start + i;
        auto *sampler = static_cast<Sampler10 *>(samplers[i].pDrvPrivate);
        if (stageShadow.samplers[slot] == sampler)
            continue;
        const uint16_t bit = uint16_t(1u << slot);
        (s == kStageVertex10 ? m.vertexSamplerSlots : s == kStageGeometry10 ? m.geometrySamplerSlots
                                                                            : m.pixelSamplerSlots) |= bit;
        const bool border = HasBorderColour(sampler);
        // Compares the sampler's border use with the bit recorded for the slot, so exchanging two
        // samplers that both lack a border colour raises only the slot bit above.
        if (border != ((stage.borderMask >> slot & 1) != 0)) {
            static constexpr uint8_t kMark[3] = {kMarkBVertexSamplers, kMarkBGeometrySamplers, kMarkBPixelSamplers};
            m.groupB |= kMark[s];
            if (s == kStagePixel10) {
                stage.borderMask = border ? stage.borderMask | bit : stage.borderMask & ~uint32_t(bit);
                m.pixelSlots2 |= bit;
            }
        }
        // Raised for every newly bound pixel sampler with a border colour, even when the slot's
        // previous sampler had one too, since the colour itself may differ.
        if (s == kStagePixel10 && border)
            m.groupE |= kMarkEPixelSamplers;
    }
    return S_OK;
}

// For each changed slot, makes the slot's register due, moves the slot's bit from the old buffer's
// record to the new one's, and notes whether the slot is occupied.
HRESULT SetConstantBuffers(HardwareDevice10 *hw, uint32_t s, const Hw10Args *args)
{
    const uint32_t start = Word(args, 0), count = Word(args, 1);
    const auto *buffers = Arg<const D3D10DDI_HRESOURCE>(args, 2);
    DdiShadowStage &stageShadow = StageShadow(hw, s);
    StageBindings10 &stage = hw->draw->stage[s];
    for (uint32_t i = 0; i < count && start + i < kShadowConstantBuffers; i++) {
        const uint32_t slot = start + i, bit = 1u << slot;
        auto *buffer = static_cast<Resource10 *>(buffers[i].pDrvPrivate);
        auto *old = static_cast<Resource10 *>(stageShadow.constantBuffers[slot]);
        if (old == buffer)
            continue;
        // Uses the same bit layout as SlotMaskOf, so slots made due here and by a shader change
        // add up in one mask.
        stage.pendingRegisters |= bit;
        if (ResourceBindings10 *b = BindingsOf(hw, old))
            b->constantSlots[s] &= ~bit;
        if (ResourceBindings10 *b = BindingsOf(hw, buffer))
            b->constantSlots[s] |= bit;
        // Tracks only whether a buffer is bound. The bit is set even for a buffer that has no
        // binding record of its own.
        stage.boundBuffers = buffer ? stage.boundBuffers | bit : stage.boundBuffers & ~bit;
    }
    // Outside the loop on purpose: the variant becomes due on any such call for the pixel stage,
    // even if no slot changed, as long as the current shader lists variant inputs.
    if (s == kStagePixel10 && hw->draw->pixelListsVariantInputs)
        stage.variantDirty |= 1u << 27;
    return S_OK;
}

// The slot must be below 128, as nothing checks it here. Slot 37 is bit 5 of word 1.
void SetBit128(uint32_t (&mask)[4], uint32_t slot, bool on)
{
    const uint32_t bit = 1u << (slot & 31);
    mask[slot / 32] = on ? mask[slot / 32] | bit : mask[slot / 32] & ~bit;
}

// Rebinds the changed slots first, then synchronises the companions of all views passed in,
// including unchanged ones, because a buffer's bytes can change while its view stays bound. Last
// it compares the slot masks with copies taken at the start to decide which variant bits are due.
HRESULT SetShaderResources(HardwareDevice10 *hw, uint32_t s, const Hw10Args *args)
{
    const uint32_t start = Word(args, 0), count = Word(args, 1);
    const auto *views = Arg<const D3D10DDI_HSHADERRESOURCEVIEW>(args, 2);
    DdiShadowStage &stageShadow = StageShadow(hw, s);
    StageBindings10 &stage = hw->draw->stage[s];
    // Copies of both masks from before the loop, so that only the net effect of the whole call
    // counts.
    uint32_t large[4], none[4];
    std::memcpy(large, stage.largeBuffers, sizeof large);
    std::memcpy(none, stage.noView, sizeof none);
    for (uint32_t i = 0; i < count && start + i < kShadowShaderResources; i++) {
        const uint32_t slot = start + i, bit = 1u << (slot & 31), word = slot / 32;
        auto *view = static_cast<View10 *>(views[i].pDrvPrivate);
        if (stageShadow.shaderResources[slot] == view)
            continue;
        // Two lookups are needed for the old binding: this one for the view, and a second inside
        // BindingsOf for its resource, since either may have been destroyed separately.
        auto *old = Alive<View10>(hw, stageShadow.shaderResources[slot], kObjectShaderResourceView);
        hw->shaderResourceDirty[s][word] |= bit;
        // The old bit is cleared before the new one is set. If both views name the same resource,
        // the bit ends up set; in the reverse order the resource would lose it while still bound.
        if (ResourceBindings10 *b = BindingsOf(hw, old ? old->resource : nullptr))
            b->shaderResourceSlots[s][word] &= ~bit;
        if (ResourceBindings10 *b = BindingsOf(hw, view ? view->resource : nullptr))
            b->shaderResourceSlots[s][word] |= bit;
        MoveBindRef(hw, old ? old->resource : nullptr, view ? view->resource : nullptr);
        // For every slot touched, boundViews and noView are kept as exact opposites.
        SetBit128(stage.boundViews, slot, view != nullptr);
        SetBit128(stage.noView, slot, view == nullptr);
        bool isLarge = false;
        if (view && view->resource) {
            // Only resources of kind 1 can be large, and the limit itself is still small: a width
            // of 8192 is not large, 8193 is.
            const CilResource *r = ResourceRecord10(view->resource);
            isLarge = r->kind == 1 && r->width > kLargeBufferElements;
        }
        SetBit128(stage.largeBuffers, slot, isLarge);
    }
    // Views on a wide-texel companion take the narrow buffer's newer bytes.
    for (uint32_t i = 0; i < count && start + i < kShadowShaderResources; i++)
        if (auto *view = static_cast<View10 *>(views[i].pDrvPrivate); view && ViewCompanion10(view))
            SyncWideTexelShadowForShaderResource(hw, view);
    // Replacing one small buffer's view with another's leaves both masks equal to their copies, so
    // no variant is made due. Binding a view into an empty slot changes noView and sets bit 9.
    uint32_t &dirty = stage.variantDirty;
    if (std::memcmp(large, stage.largeBuffers, sizeof large) != 0)
        dirty |= 1u << 8;
    if (std::memcmp(none, stage.noView, sizeof none) != 0)
        dirty |= 1u << 9;
    return S_OK;
}

// Sample count and quality bit of a view's resource (0 for no view).
uint32_t SamplesOf(const View10 *view)
{
    if (!view || !view->resource)
        return 0;
    const CilResource *r = ResourceRecord10(view->resource);
    // Four samples at quality 0 give 8, and at quality 2 give 9. Only zero against non-zero
    // quality is told apart, so qualities 1 and 2 compare as equal.
    return r->sampleCount << 1 | (r->sampleQuality ? 1u : 0u);
}

} // namespace

uint32_t Topology10Code(uint32_t ddiTopology)
{
    // DDI value 10 becomes code 9 and 13 becomes 12. Values of 14 and above take the none code
    // instead of reading past the table.
    return ddiTopology < 14 ? kTopologyCodes[ddiTopology] : kTopologyNone10;
}

// ---- Input assembler --------------------------------------------------------------

HRESULT IaSetTopologyMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    const uint32_t value = Word(args, 0);
    // The old code comes from the device itself, not from the shadow, so both sides of the
    // comparisons below are hardware codes.
    const uint32_t code = Topology10Code(value), old = hw->topology;
    if (!InClassOf(old, code))
        hw->dirtyMarks.groupD |= kMarkDRasterClass | kMarkDRasterMode;
    const auto lineAdj = [](uint32_t c) { return c == 9 || c == 10; };
    const auto triAdj = [](uint32_t c) { return c == 11 || c == 12; };
    // The two adjacency kinds are tested separately: 9 to 10 changes nothing, while 10 to 11
    // leaves one kind and enters the other.
    if (lineAdj(old) != lineAdj(code) || triAdj(old) != triAdj(code))
        hw->draw->geometrySelection |= kGeometrySelectAdjacency;
    hw->topology = code;
    hw->draw->ddiTopology = value;
    return S_OK;
}

// Only the pointer is compared. The layout's contents are not read and no binding record is moved.
HRESULT IaSetInputLayoutMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    if (Arg<void>(args, 0) != Shadow(hw).inputLayout)
        hw->dirtyMarks.groupA |= kMarkAInputLayout;
    return S_OK;
}

HRESULT IaSetIndexBufferMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    auto *buffer = Arg<Resource10>(args, 0);
    const uint32_t format = Word(args, 1), offset = Word(args, 2);
    DdiStateShadow &sh = Shadow(hw);
    // May point to a destroyed buffer. It is only compared here and passed to helpers that look it
    // up before reading it.
    auto *old = static_cast<Resource10 *>(sh.indexBuffer);
    if (buffer != old) {
        hw->dirtyMarks.groupA |= kMarkAIndexBuffer;
        // The record holds a single flag here, not a slot mask, because there is only one index
        // buffer binding. The old flag is cleared before the new one is set.
        if (ResourceBindings10 *b = BindingsOf(hw, old))
            b->indexBuffer = 0;
        if (ResourceBindings10 *b = BindingsOf(hw, buffer))
            b->indexBuffer = 1;
        MoveBindRef(hw, old, buffer);
    }
    // Tested apart from the buffer, so moving the offset within one buffer raises this mark alone.
    if (offset != sh.indexOffset)
        hw->dirtyMarks.groupC |= kMarkCIndexOffset;
    constexpr uint32_t kFormatR32Uint = 42, kFormatR16Uint = 57;
    // Any format other than these two gives size 0, which the choice below handles like 16-bit
    // indices. With no buffer bound, the draw kind keeps its last value.
    const uint32_t size = format == kFormatR32Uint ? 4 : format == kFormatR16Uint ? 2 : 0;
    hw->draw->indexSize = size;
    if (buffer) {
        // A buffer with GPU storage is fetched by the engine; one kept only
        // in memory the CPU reads is copied into the command buffer.
        const CilResource *r = ResourceRecord10(buffer);
        const bool fetched = r->allocRecordCount > 0 && r->allocRecords && r->allocRecords[0].handle != 0;
        hw->draw->drawKind = fetched ? (size == 4 ? kDrawKindFetched32 : kDrawKindFetched16)
                                    : (size == 4 ? kDrawKindInline32 : kDrawKindInline16);
    }
    // The one shadow field written by a setter in this file. The others are only read here.
    sh.reserved0 = size;
    return S_OK;
}

// Buffer, offset and stride are compared separately, each with its own slot mask: word 0 for
// buffers, 1 for offsets and 2 for strides. Changing only the offset of slot 2 sets bit 2 of word
// 1 and nothing else.
HRESULT IaSetVertexBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    const uint32_t start = Word(args, 0), count = Word(args, 1);
    const auto *buffers = Arg<const D3D10DDI_HRESOURCE>(args, 2);
    const auto *strides = Arg<const UINT>(args, 3), *offsets = Arg<const UINT>(args, 4);
    DdiStateShadow &sh = Shadow(hw);
    DirtyMarks &m = hw->dirtyMarks;
    for (uint32_t i = 0; i < count && start + i < kShadowVertexBuffers; i++) {
        const uint32_t slot = start + i, bit = 1u << slot;
        auto *buffer = static_cast<Resource10 *>(buffers[i].pDrvPrivate);
        auto *old = static_cast<Resource10 *>(sh.vertexBuffers[slot]);
        if (buffer != old) {
            m.vertexBuffers[0] |= bit;
            if (ResourceBindings10 *b = BindingsOf(hw, old))
                b->vertexSlots &= ~bit;
            if (ResourceBindings10 *b = BindingsOf(hw, buffer))
                b->vertexSlots |= bit;
            MoveBindRef(hw, old, buffer);
            hw->draw->vertexBound = buffer ? hw->draw->vertexBound | bit : hw->draw->vertexBound & ~bit;
        }
        // The stride word is also due when the slot goes between empty and bound, even if the
        // stride number stays the same.
        if (strides[i] != sh.vertexStrides[slot] || (buffer == nullptr) != (old == nullptr))
            m.vertexBuffers[2] |= bit;
        if (offsets[i] != sh.vertexOffsets[slot])
            m.vertexBuffers[1] |= bit;
    }
    return S_OK;
}

// ---- Shaders, samplers, constant buffers, resources --------------------------------

HRESULT VsSetShaderMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    // Word 0 holds the shader for all three stages, and null unbinds it.
    return SetStageShader(hw, kStageVertex10, Arg<Shader10>(args, 0));
}
HRESULT GsSetShaderMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetStageShader(hw, kStageGeometry10, Arg<Shader10>(args, 0));
}
HRESULT PsSetShaderMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetStageShader(hw, kStagePixel10, Arg<Shader10>(args, 0));
}
// The sampler, constant-buffer and shader-resource setters from here on share one argument layout:
// word 0 is the first slot, word 1 the count and word 2 the array of handles, whose first entry
// belongs to the first slot.
HRESULT VsSetSamplersMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetSamplers(hw, kStageVertex10, args);
}
HRESULT GsSetSamplersMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetSamplers(hw, kStageGeometry10, args);
}
HRESULT PsSetSamplersMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetSamplers(hw, kStagePixel10, args);
}
HRESULT VsSetConstantBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetConstantBuffers(hw, kStageVertex10, args);
}
HRESULT GsSetConstantBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetConstantBuffers(hw, kStageGeometry10, args);
}
HRESULT PsSetConstantBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetConstantBuffers(hw, kStagePixel10, args);
}
HRESULT VsSetShaderResourcesMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetShaderResources(hw, kStageVertex10, args);
}
HRESULT GsSetShaderResourcesMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetShaderResources(hw, kStageGeometry10, args);
}
HRESULT PsSetShaderResourcesMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return SetShaderResources(hw, kStagePixel10, args);
}

// ---- Stream output, rasterizer, viewports, scissors ---------------------------------

HRESULT SoSetTargetsMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    // The first count slots take new targets and the next clear slots are emptied. A count of 1
    // with a clear of 3 sets slot 0 and empties slots 1 to 3. Nothing beyond slot 3 is touched.
    const uint32_t count = Word(args, 0), clear = Word(args, 1);
    const auto *buffers = Arg<const D3D10DDI_HRESOURCE>(args, 2);
    const auto *offsets = Arg<const UINT>(args, 3);
    DdiStateShadow &sh = Shadow(hw);
    const bool anyBefore = hw->draw->streamOutBound != 0;
    for (uint32_t i = 0; i < count && i < 4; i++) {
        auto *buffer = static_cast<Resource10 *>(buffers[i].pDrvPrivate);
        // A new offset alone counts as a change. The same buffer then has its slot bit cleared and
        // set again, which leaves its record as it was.
        const bool changed = buffer != sh.streamOutTargets[i] || offsets[i] != sh.streamOutOffsets[i];
        if (!changed)
            continue;
        hw->dirtyMarks.groupC |= uint8_t(1u << i);
        if (ResourceBindings10 *b = BindingsOf(hw, static_cast<Resource10 *>(sh.streamOutTargets[i])))
            b->streamOutSlots &= ~(1u << i);
        if (ResourceBindings10 *b = BindingsOf(hw, buffer))
            b->streamOutSlots |= 1u << i;
        hw->draw->streamOutBound = buffer ? hw->draw->streamOutBound | 1u << i : hw->draw->streamOutBound & ~(1u << i);
    }
    // Emptied slots are marked without a comparison, even if nothing was bound there.
    for (uint32_t i = count; i < count + clear && i < 4; i++) {
        hw->dirtyMarks.groupC |= uint8_t(1u << i);
        if (ResourceBindings10 *b = BindingsOf(hw, static_cast<Resource10 *>(sh.streamOutTargets[i])))
            b->streamOutSlots &= ~(1u << i);
        hw->draw->streamOutBound &= ~(1u << i);
    }
    // Raised only when stream output as a whole goes on or off, not when one of several targets
    // changes.
    if (anyBefore != (hw->draw->streamOutBound != 0))
        hw->dirtyMarks.groupD |= kMarkDStreamOutput;
    return S_OK;
}

// Three marks are raised on every call, even for an unchanged state. The finer ones depend on
// comparing the new description with the old. A null state stops after the first three and leaves
// the summary bits alone.
HRESULT SetRasterizerStateMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    auto *state = Arg<RasterizerState10>(args, 0);
    auto *old = Alive<RasterizerState10>(hw, Shadow(hw).rasterizerState, kObjectRasterizerState);
    DirtyMarks &m = hw->dirtyMarks;
    m.groupA |= kMarkARasterizer;
    m.groupD |= kMarkDRasterClass;
    m.groupE |= kMarkERaster;
    if (!state)
        return S_OK;
    // The old description stays zeroed if the old state is gone, and the tests below check the old
    // pointer as well, so those zeros are not taken for a real state.
    D3D10_DDI_RASTERIZER_DESC d, o = {};
    std::memcpy(&d, state->desc, sizeof d);
    if (old)
        std::memcpy(&o, old->desc, sizeof o);
    if (!old || d.FillMode != o.FillMode || d.MultisampleEnable != o.MultisampleEnable ||
        d.AntialiasedLineEnable != o.AntialiasedLineEnable)
        m.groupD |= kMarkDRasterMode;
    // A missing old state counts as scissoring off. Switching the scissor test either way makes
    // all sixteen rectangles due.
    if ((d.ScissorEnable != 0) != (old && o.ScissorEnable != 0))
        m.scissorSlots = 0xFFFF;
    constexpr uint32_t kCullFront = 2, kCullBack = 3;
    // Culling front faces sets bit 1 and culling back faces sets bit 2. With no culling both stay
    // clear.
    hw->draw->summary[1] = uint8_t((hw->draw->summary[1] & ~0x06u) | (d.CullMode == kCullFront ? 2u : 0u) |
                                  (d.CullMode == kCullBack ? 4u : 0u));
    if (!old || d.MultisampleEnable != o.MultisampleEnable)
        hw->draw->stateChange |= 1u << 5;
    return S_OK;
}

HRESULT SetViewportsMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    const uint32_t count = Word(args, 0);
    const auto *viewports = Arg<const D3D10_DDI_VIEWPORT>(args, 1);
    DdiStateShadow &sh = Shadow(hw);
    if (count > 0) {
        float minDepth, maxDepth, oldMin, oldMax;
        minDepth = viewports[0].MinDepth, maxDepth = viewports[0].MaxDepth;
        // Elements 4 and 5 of a shadow viewport are its minimum and maximum depth. They are copied
        // and compared as bits, so a NaN that stays the same is no change. Only viewport 0 is
        // examined.
        std::memcpy(&oldMin, &sh.viewports[0][4], 4);
        std::memcpy(&oldMax, &sh.viewports[0][5], 4);
        if (std::memcmp(&minDepth, &oldMin, 4) != 0 || std::memcmp(&maxDepth, &oldMax, 4) != 0)
            hw->dirtyMarks.groupE |= kMarkEDepthRange;
    }
    // Covers the larger of the old and new counts, so that viewports dropped by this call are
    // rewritten too. Going from three viewports to one gives a span of 3 and a mask of 7. The test
    // for 16 also keeps the shift in range for large counts.
    const uint32_t span = count > sh.viewportCount ? count : sh.viewportCount;
    hw->dirtyMarks.viewportSlots |= uint16_t(span >= 16 ? 0xFFFF : (1u << span) - 1);
    // Chips with the 0x30300 flags under the profile's flag bit 3 compile
    // the geometry stage for a flat depth range: its change is a new variant.
    const uint32_t chipFlags = hw->cil->chip ? hw->cil->chip->revisionBit : 0;
    if (count > 0 && (chipFlags & 0x30300) && (d3d10ProfileWord(hw->device->profile, kProfFlagsWord) & 8)) {
        // A range of 0 to 1 gives 0, and 0.5 to 0.5 gives 1. The geometry variant becomes due only
        // when this flips, not on every new range.
        const uint32_t flat = viewports[0].MinDepth == viewports[0].MaxDepth ? 1 : 0;
        if (flat != hw->draw->depthRangeFlat) {
            hw->draw->depthRangeFlat = flat;
            hw->draw->stage[kStageGeometry10].variantDirty |= 1u << 4;
        }
    }
    return S_OK;
}

HRESULT SetScissorRectsMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    const uint32_t count = Word(args, 0);
    // The rectangles themselves are not compared: every slot up to the larger of the old and new
    // counts becomes due.
    const uint32_t span = count > Shadow(hw).scissorCount ? count : Shadow(hw).scissorCount;
    hw->dirtyMarks.scissorSlots |= uint16_t(span >= 16 ? 0xFFFF : (1u << span) - 1);
    return S_OK;
}

// ---- Output merger --------------------------------------------------------------------

HRESULT SetRenderTargetsMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    // The colour slots are handled first: count of them bound, then clear of them emptied. The
    // depth view in word 3 follows. Each resource keeps its own record of the colour slots it
    // fills and whether it is the depth target.
    const auto *views = Arg<const D3D10DDI_HRENDERTARGETVIEW>(args, 0);
    const uint32_t count = Word(args, 1), clear = Word(args, 2);
    auto *depth = Arg<View10>(args, 3);
    DdiStateShadow &sh = Shadow(hw);
    DirtyMarks &m = hw->dirtyMarks;
    DrawBindings10 &d = *hw->draw;
    d.multipleTargets = 0;
    d.targetFlagT1 = 0;
    uint32_t newlyBound = 0;
    // Undoes one colour binding: drops the slot's bit from the resource's record and gives up its
    // binding count. Callers have already looked up the view, and this looks up the resource, so a
    // binding whose objects are gone is passed over.
    auto unbind = [&](uint32_t slot, View10 *old) {
        Resource10 *resource = old ? Alive<Resource10>(hw, old->resource, kObjectResource10) : nullptr;
        if (!resource)
            return;
        CilResource *r = ResourceRecord10(resource);
        r->bindingWords[kResBindColorTargets] &= ~(1u << slot);
        resAddBindRef(r, 0);
    };
    for (uint32_t slot = 0; slot < count && slot < 8; slot++) {
        auto *view = static_cast<View10 *>(views[slot].pDrvPrivate);
        if (sh.renderTargets[slot] == view)
            continue;
        auto *old = Alive<View10>(hw, sh.renderTargets[slot], kObjectRenderTargetView);
        const uint8_t bit = uint8_t(1u << slot);
        m.renderTargetSlots |= bit;
        m.targetBlend |= bit;
        m.targetOutput |= bit;
        m.groupE |= kMarkEOutputMerger;
        // Has to come before the new view's bit is set below, since both views may be of the same
        // resource.
        unbind(slot, old);
        if (view && view->resource) {
            CilResource *r = ResourceRecord10(view->resource);
            r->bindingWords[kResBindColorTargets] |= bit;
            resAddBindRef(r, 1);
            d.boundTargets |= bit;
            // Counts only slots that change to a view with a resource in this call. Slots that
            // keep their view are skipped earlier in the loop.
            newlyBound++;
        } else {
            d.boundTargets &= ~uint32_t(bit);
        }
        // A first or last binding counts as a change of sample count as well. Two views with equal
        // results from SamplesOf leave the sample mask alone.
        if (!view || !old || SamplesOf(view) != SamplesOf(old))
            m.groupA |= kMarkASampleMask;
    }
    if (newlyBound >= 2)
        d.multipleTargets = 1;
    // Targets on a wide-texel companion take the narrow buffer's newer bytes.
    for (uint32_t slot = 0; slot < count && slot < 8; slot++)
        if (auto *view = static_cast<View10 *>(views[slot].pDrvPrivate); view && ViewCompanion10(view))
            SyncWideTexelShadowForTarget(hw, view, false);
    // Emptied slots are marked whether or not they held a view.
    for (uint32_t slot = count; slot < count + clear && slot < 8; slot++) {
        const uint8_t bit = uint8_t(1u << slot);
        m.renderTargetSlots |= bit;
        m.targetOutput |= bit;
        d.boundTargets &= ~uint32_t(bit);
        unbind(slot, Alive<View10>(hw, sh.renderTargets[slot], kObjectRenderTargetView));
    }
    // This rebuilds the depth-target mark from bit 0 of the target output. It must stay ahead of
    // the depth part below, which may raise the mark again.
    m.groupE = uint8_t((m.groupE & ~kMarkEDepthTarget) | ((m.targetOutput & 1) ? kMarkEDepthTarget : 0));
    hw->draw->stateChange = (hw->draw->stateChange & ~2u) | (d.boundTargets ? 2u : 0u);
    auto *oldDepth = Alive<View10>(hw, sh.depthStencilView, kObjectDepthStencilView);
    if (depth != sh.depthStencilView) {
        m.groupB |= kMarkBTargets;
        m.groupE |= kMarkEDepthTarget;
        if (!depth || !oldDepth || SamplesOf(depth) != SamplesOf(oldDepth))
            m.groupA |= kMarkASampleMask;
        if (!depth || !oldDepth || depth->format != oldDepth->format)
            m.groupD |= kMarkDRasterClass;
        // The old depth resource is released before the new one is recorded. With two views of one
        // resource, the flag goes to 0 and then back to 1.
        if (Resource10 *resource = oldDepth ? Alive<Resource10>(hw, oldDepth->resource, kObjectResource10) : nullptr) {
            CilResource *r = ResourceRecord10(resource);
            r->bindingWords[kResBindDepth] = 0;
            resAddBindRef(r, 0);
        }
        // Bit 0x10 says a depth target is bound and 0x20 that it has stencil. A view of format 45
        // sets both, and any format other than 45 and 20 sets only 0x10.
        d.summary[1] &= ~0x30u;
        if (depth && depth->resource) {
            CilResource *r = ResourceRecord10(depth->resource);
            r->bindingWords[kResBindDepth] = 1;
            resAddBindRef(r, 1);
            constexpr uint32_t kD24S8 = 45, kD32S8X24 = 20;
            const bool stencil = depth->format == kD24S8 || depth->format == kD32S8X24;
            d.summary[1] |= uint8_t(0x10u | (stencil ? 0x20u : 0u));
        }
        hw->draw->stateChange = (hw->draw->stateChange & ~8u) | (depth ? 8u : 0u);
    }
    return S_OK;
}

HRESULT SetBlendStateMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    auto *state = Arg<BlendState10>(args, 0);
    const uint32_t sampleMask = Word(args, 2);
    DdiStateShadow &sh = Shadow(hw);
    DirtyMarks &m = hw->dirtyMarks;
    DrawBindings10 &d = *hw->draw;
    // Tested before anything else, so a call that carries a debug command leaves all marks and
    // recorded blend values untouched.
    if (IsDebugBlendFactor(hw, Arg<const float>(args, 1))) {
        RunDebugCommand(hw, Arg<const float>(args, 1));
        return 1; // the debug channel took it
    }
    auto *old = Alive<BlendState10>(hw, sh.blendState, kObjectBlendState);
    // Both descriptions start zeroed, so a missing old state reads as writing to no target.
    D3D10_1_DDI_BLEND_DESC desc = {}, oldDesc = {};
    if (state)
        std::memcpy(&desc, state->desc, sizeof desc);
    if (old)
        std::memcpy(&oldDesc, old->desc, sizeof oldDesc);
    bool usesFactor = false;
    if (state != sh.blendState) {
        m.groupA |= kMarkABlendState;
        m.groupE |= kMarkEBlend | kMarkEOutputMerger;
        m.targetBlend = 0xFF;
        if (state) {
            uint32_t writing = 0;
            bool dualSource = false;
            for (uint32_t t = 0; t < 8; t++) {
                const auto &rt = desc.RenderTarget[t];
                if (rt.RenderTargetWriteMask != oldDesc.RenderTarget[t].RenderTargetWriteMask)
                    m.targetOutput |= uint8_t(1u << t);
                if (rt.RenderTargetWriteMask)
                    writing |= 1u << t;
                // Factors 16 to 19 are the ones that read the shader's second colour output.
                // Targets with blending off are ignored, whatever factors they hold.
                if (rt.BlendEnable)
                    for (uint32_t f : {rt.SrcBlend, rt.DestBlend, rt.SrcBlendAlpha, rt.DestBlendAlpha})
                        dualSource = dualSource || (f >= 16 && f <= 19);
            }
            d.pixelMode = (d.pixelMode & ~0x100u) | (dualSource ? 0x100u : 0u);
            d.summary[0] = uint8_t((d.summary[0] & ~0x08u) | (desc.AlphaToCoverageEnable ? 0x08u : 0u));
            d.summary[1] = uint8_t((d.summary[1] & ~0x01u) | (desc.RenderTarget[0].RenderTargetWriteMask & 1));
            // With targets 0 and 1 written before (0x03) and only target 0 now (0x01), the
            // difference is 0x02, so only target 1 is made due.
            if (writing != d.blendTargetMask) {
                const uint32_t changed = writing ^ d.blendTargetMask;
                m.targetOutput |= uint8_t(changed);
                if (hw->cil->chip && (hw->cil->chip->revisionBit & 0x30300))
                    m.renderTargetSlots |= uint8_t(changed);
                d.blendTargetMask = writing;
            }
        } else {
            // Without a blend state nothing is compared: the recorded write mask goes to 0 and
            // every target's output becomes due.
            d.pixelMode &= ~0x100u;
            d.blendTargetMask = 0;
            m.targetOutput = 0xFF;
        }
    }
    // Kept outside the test for a changed state because the factor can change while the state
    // stays. Factors 14 and 15 are the constant factor and its inverse. The colour values are not
    // compared, so a state using them raises the mark on every call.
    for (uint32_t t = 0; state && t < 8; t++) {
        const auto &rt = desc.RenderTarget[t];
        if (rt.BlendEnable)
            for (uint32_t f : {rt.SrcBlend, rt.DestBlend, rt.SrcBlendAlpha, rt.DestBlendAlpha})
                usesFactor = usesFactor || f == 14 || f == 15;
    }
    if (usesFactor)
        m.groupA |= kMarkABlendFactor;
    if (sampleMask != sh.sampleMask)
        m.groupA |= kMarkASampleMask;
    return S_OK;
}

// The state and the reference value are tested separately, so a new reference with the same state
// raises only the stencil reference mark.
HRESULT SetDepthStencilStateMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    auto *state = Arg<DepthStencilState10>(args, 0);
    const uint32_t reference = Word(args, 1);
    DdiStateShadow &sh = Shadow(hw);
    auto *old = Alive<DepthStencilState10>(hw, sh.depthStencilState, kObjectDepthStencilState);
    DirtyMarks &m = hw->dirtyMarks;
    if (state != sh.depthStencilState) {
        m.groupA |= kMarkADepthStencil;
        if (state && state->hardware) {
            // The block's control word sits at its byte 2: its low half goes
            // into the summary's third and fourth bytes, its high half into the
            // second packed word.
            uint32_t control;
            // Copied byte by byte because an offset of 2 does not suit a 4-byte read. A control
            // word of 0xAABBCCDD puts 0xDD and 0xCC in the summary and 0xAABB in the low half of
            // the packed word, whose high half is kept.
            std::memcpy(&control, static_cast<const uint8_t *>(state->hardware) + 2, 4);
            hw->draw->summary[2] = uint8_t(control);
            hw->draw->summary[3] = uint8_t(control >> 8);
            hw->draw->packed[1] = (hw->draw->packed[1] & 0xFFFF0000u) | (control >> 16);
        }
        D3D10_DDI_DEPTH_STENCIL_DESC n = {}, o = {};
        if (state)
            std::memcpy(&n, state->desc, sizeof n);
        if (old)
            std::memcpy(&o, old->desc, sizeof o);
        // A missing state on either side is treated as a change of depth testing. If only stencil
        // use differs, the branch below raises the output-flag mark and leaves the raster class
        // alone.
        if (!state || !old || (n.DepthEnable != 0) != (o.DepthEnable != 0)) {
            m.groupD |= kMarkDRasterClass;
            m.groupE |= kMarkEOutputFlag;
        } else if ((n.StencilEnable != 0) != (o.StencilEnable != 0)) {
            m.groupE |= kMarkEOutputFlag;
        }
    }
    if (reference != sh.stencilRef)
        m.groupA |= kMarkAStencilRef;
    return S_OK;
}
