// glAccum on the hardware: every operation is one quad over the drawable,
// drawn through the context's own dispatch table with the accumulation
// shader of the operation. The operation reads a copy of the current
// accumulation surface (unit 0) and the colour buffer (unit 1) and writes
// the accumulation surface, or (GL_RETURN) reads the copy and writes the
// colour buffer. The copy is the CPU's: its locks wait for the draws before
// it and expand the surface's clears.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "copy/copy.h"
#include "hw/hw_context.h"
#include "hw/pixels/internal_calls.h"
#include "hw/pixels/pixels.h"
#include "hw/render_targets.h"
#include "hw/surfaces.h"
#include "hw/texture_storage.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "vertex/batch.h"

namespace gl_hw_accum
{

using namespace gl;

// Nearest filtering, coordinates clamped to the edge, level 0 only.
constexpr uint32_t kAccumSamplerWord = 0x000B6800u;
// The accumulation value's constant register (c11) among the environment
// constants (c2 onwards).
constexpr uint32_t kValueConstant = 9;

__GlHwSurfaceSet *SetOf(const __GlBufferDescriptor &slot)
{
    return static_cast<__GlHwSurfaceSet *>(slot.surface);
}

void Release(__GlContext *gc, __GlBufferDescriptor **kept, uint32_t kind)
{
    if (!*kept)
        return;
    __GlHwSurfaceRequest request = {*kept, kind, 0, 0, 1, 0, nullptr};
    __glHwReleaseTextureResource(&request, gc);
    gc->os.free(gc, *kept);
    *kept = nullptr;
}

// A surface of the source's size and format that the pass samples in the
// source's place, made again when either changed.
__GlHwSurfaceSet *CopyOf(__GlContext *gc, __GlBufferDescriptor **kept, uint32_t kind,
                         const __GlBufferDescriptor &source)
{
    const __GlHwSurfaceSet *a = SetOf(source);
    if (*kept) {
        const __GlHwSurfaceSet *o = SetOf(**kept);
        if (o && o->resource && o->resource->width == a->resource->width &&
            o->resource->height == a->resource->height && o->resource->format == a->resource->format)
            return SetOf(**kept);
        Release(gc, kept, kind);
    }
    auto *slot = static_cast<__GlBufferDescriptor *>(gc->os.allocate(gc, sizeof(__GlBufferDescriptor)));
    if (!slot)
        return nullptr;
    std::memset(slot, 0, sizeof *slot);
    slot->width = a->resource->width;
    slot->height = a->resource->height;
    slot->words[0] = source.words[0];
    __GlHwSurfaceRequest request = {slot, kind, 0, 0, 1, 0, nullptr};
    if (!__glHwCreateTextureResource(gc, &request, 0) || !SetOf(*slot)->sampled ||
        SetOf(*slot)->resource->format != a->resource->format) {
        __glHwReleaseTextureResource(&request, gc);
        gc->os.free(gc, slot);
        return nullptr;
    }
    *kept = slot;
    return SetOf(*slot);
}

// The colour buffer an operation reads or (GL_RETURN) writes: the front or
// the back buffer of the drawable by the buffer setting.
const __GlBufferDescriptor *ColourSlot(__GlDrawable *d, uint32_t setting)
{
    uint32_t index;
    switch (setting) {
    case GL_FRONT_LEFT:
    case GL_FRONT_RIGHT:
    case GL_FRONT: index = kGlBufferFrontLeft; break;
    case GL_BACK_LEFT:
    case GL_BACK_RIGHT:
    case GL_BACK:
    case GL_LEFT:
    case GL_RIGHT: index = kGlBufferBackLeft; break;
    default: return nullptr;
    }
    if (!d)
        return nullptr;
    const __GlBufferDescriptor *slot = &d->buffers[index];
    // A single-buffered drawable draws its back buffer into its front.
    if ((!SetOf(*slot) || !SetOf(*slot)->resource) && index == kGlBufferBackLeft)
        slot = &d->buffers[kGlBufferFrontLeft];
    const __GlHwSurfaceSet *set = SetOf(*slot);
    return set && set->resource && set->target ? slot : nullptr;
}

bool CopyWhole(__GlHwContext *hw, CilResource *from, CilResource *to)
{
    CilBltArgs args = {};
    args.srcResource = from;
    args.dstResource = to;
    const int32_t box[6] = {0, 0, int32_t(from->width), int32_t(from->height), 0, 1};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);
    args.pointFilter = 1;
    // The CPU copy: its locks expand the source's clears and wait for the
    // draws before it, so the copy holds what the GL sees. The destination
    // takes the source's clear mark for the copy (the source's elements are
    // plain once its lock expanded the clear).
    CilSubresource &plain = to->subresources[0];
    const uint32_t saved = plain.stateWord;
    plain.stateWord = (saved & ~uint32_t(kSubStateInitialClear)) |
                      (from->subresources[0].stateWord & kSubStateInitialClear);
    const HRESULT copied = resCopyCpu(&hw->device.cil, &args);
    plain.stateWord = saved;
    return SUCCEEDED(copied);
}

// What the pass changes of the hardware context and gives back.
struct Saved {
    __GlHwTextureUnit units[2];
    CilView *colour[8];
    CilView *depth, *stencil;
    uint32_t drawBuffer[8];
    __GlFfVsKey vsKey;
    float value[4];
};

// The fixed-function vertex stage passes the coordinates of units 0 and 1
// on as they come: no generation, no matrix.
void PassCoordinates(__GlFfVsKey &key)
{
    key.key0 = (key.key0 & ~0x3Fu) | 4u | 4u << 3;
    key.key1 &= ~(0x7FFu << 16 | 3u << 27);
    key.key3 &= ~0x7FFu;
    key.key5 = (key.key5 | 3u << 13) & ~(3u << 28);
}

void BindUnit(__GlHwContext *hw, uint32_t u, const __GlHwSurfaceSet *set)
{
    __GlHwTextureUnit &unit = hw->textureUnits.unit[u];
    unit.texture = nullptr;
    unit.resource = set ? set->resource : nullptr;
    unit.view = set ? set->sampled : nullptr;
    std::memset(&unit.sampler, 0, sizeof unit.sampler);
    unit.sampler.word[0] = kAccumSamplerWord;
    __GlHwStateGroups &g = hw->state.groups;
    g.textureChanged |= 1ull << u;
    g.samplerChanged |= 1ull << u;
    g.borderChanged |= 1ull << u;
}

void SetValue(__GlHwContext *hw, const float v[4])
{
    __GlHwFragmentState &fs = hw->fragmentState;
    std::memcpy(fs.envConstants[kValueConstant], v, sizeof fs.envConstants[kValueConstant]);
    fs.envConstantDirty |= 1u << kValueConstant;
    __glHwUploadFragmentConstants(hw);
}

// The quad over the drawable: each corner's coordinates of units 0 and 1
// name the texel under it (rows of the surfaces run as the target's).
void DrawQuad(__GlContext *gc, bool topDown)
{
    using TexCoord = void(WINAPI *)(uint32_t, float, float);
    using Vertex = void(WINAPI *)(const float *);
    static const float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotBegin)(GL_QUADS);
    for (const auto &c : kCorners) {
        const float s = (c[0] + 1) * 0.5f, t = topDown ? (1 - c[1]) * 0.5f : (c[1] + 1) * 0.5f;
        __glCall<TexCoord>(gc, kGlSlotMultiTexCoord2f)(GL_TEXTURE0, s, t);
        __glCall<TexCoord>(gc, kGlSlotMultiTexCoord2f)(GL_TEXTURE0 + 1, s, t);
        const float v[4] = {c[0], c[1], 1.0f, 1.0f};
        __glCall<Vertex>(gc, kGlSlotVertex4fv)(v);
    }
    __glCall<void(WINAPI *)()>(gc, kGlSlotEnd)();
    __glCall<void(WINAPI *)()>(gc, kGlSlotFlush)();
}


} // namespace gl_hw_accum

uint32_t __glHwAccumCode(uint32_t op)
{
    using namespace gl;
    switch (op) {
    case GL_ACCUM: return 1;
    case GL_LOAD: return 2;
    case GL_MULT: return 3;
    case GL_ADD: return 4;
    case GL_RETURN: return 5;
    default: return 0;
    }
}

uintptr_t __glHwAccum(__GlContext *gc, uintptr_t op, uintptr_t valueBits, uintptr_t)
{
    using namespace gl_hw_accum;
    using namespace gl;
    __GlHwContext *hw = __glHwContextOf(gc);
    const uint32_t code = __glHwAccumCode(uint32_t(op));
    __GlDrawable *draw = gc->drawDrawable;
    if (!hw || !code || !draw || draw->width <= 0 || draw->height <= 0 || !gc->os.allocate)
        return 0;
    float value;
    const uint32_t bits = uint32_t(valueBits);
    std::memcpy(&value, &bits, sizeof value);
    // The surfaces first: a pass that cannot have them changes nothing.
    if (!__glHwMakeAccumSurface(gc))
        return 0;
    const __GlBufferDescriptor &accumSlot = draw->buffers[kGlBufferAccum];
    __GlHwSurfaceSet *accum = SetOf(accumSlot);
    if (!accum || !accum->resource || !accum->target || !accum->sampled)
        return 0;
    __GlHwPixelPaths &p = hw->pixelPaths;
    __GlHwSurfaceSet *other = code == 2 ? nullptr : CopyOf(gc, &p.accumOther, kGlHwSurfaceAccum, accumSlot);
    __GlDrawable *colourDrawable = code == 5 ? draw : (gc->readDrawable ? gc->readDrawable : draw);
    const __GlBufferDescriptor *colourSlot =
        ColourSlot(colourDrawable, code == 5 ? gc->fragment.drawBuffers[0] : gc->readBuffer);
    __GlHwSurfaceSet *colour = colourSlot ? SetOf(*colourSlot) : nullptr;
    // GL_ACCUM and GL_LOAD sample the colour buffer.
    const bool readsColour = code == 1 || code == 2;
    if ((code != 2 && !other) || !colour || (readsColour && !colour->sampled))
        return 0;

    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
    p.keptMultisample = gc->enables.multisample;
    p.keptError = gc->error;
    p.keptProgram = __glCall<uint32_t(WINAPI *)(uint32_t)>(gc, kGlSlotGetHandleARB)(GL_PROGRAM_OBJECT_ARB);
    if (!__glHwPushInternalAttrib(gc, hw, 0x6D99))
        return 0;
    __glHwMetaBegin(gc);
    if (code != 5) {
        __glCall<void(WINAPI *)(uint8_t, uint8_t, uint8_t, uint8_t)>(gc, kGlSlotColorMask)(1, 1, 1, 1);
        __glCall<void(WINAPI *)(uint32_t, uint32_t)>(gc, kGlSlotClampColor)(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
    }
    __GlHwInternalMatrices matrices;
    __glHwLoadInternalIdentities(gc, &matrices);
    // The state as the pass draws it, translated before the pass's own
    // changes to the hardware context, which the draw must not undo.
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);

    __GlHwFragmentState &fs = hw->fragmentState;
    __GlHwRenderTargets &t = hw->state.targets;
    Saved saved;
    std::memcpy(saved.units, hw->textureUnits.unit, sizeof saved.units);
    std::memcpy(saved.colour, t.colour, sizeof saved.colour);
    std::memcpy(saved.drawBuffer, t.drawBuffer, sizeof saved.drawBuffer);
    saved.depth = t.depth, saved.stencil = t.stencil;
    saved.vsKey = hw->shaderState.ffVs.key;
    std::memcpy(saved.value, fs.envConstants[kValueConstant], sizeof saved.value);

    fs.accumMode = 1;
    fs.accumOp = code;
    fs.shaderDirty = 1;
    p.accumActive = 1;
    p.accumOp = code;
    p.accumValue = value;
    const float constant[4] = {value, value, value, value};
    SetValue(hw, constant);
    PassCoordinates(hw->shaderState.ffVs.key);
    hw->draw.ffKeyChanged = 1;
    // The batch carries the position and the coordinates of units 0 and 1,
    // whatever the units' enables say.
    __GlVertexInputSources &inputs = gc->batch.inputs;
    const uint32_t overrideWord = inputs.overrideWord, overrideMask = inputs.overrideMask;
    inputs.overrideWord = 1;
    inputs.overrideMask = 1u << 0 | 1u << 3 | 3u << 8;
    __glComputeVertexInputMask(gc);

    // Every operation but GL_LOAD reads what the accumulation surface holds.
    bool drawn = code == 2 || CopyWhole(hw, accum->resource, other->resource);
    p.accumCopies += code != 2 && drawn;
    // A colour buffer sampled holds its fast clear expanded.
    if (drawn && readsColour)
        drawn = SUCCEEDED(resDecompress(colour->resource, &hw->device.cil, 0, 0));
    if (drawn) {
        CilView *targets[8] = {code == 5 ? colour->target : accum->target};
        const uint8_t modes[2] = {t.mode[1], t.mode[2]};
        __glHwSetRenderTargets(hw, t.mode[0], modes, t.mode[3], targets, nullptr, nullptr, t.validatorWord);
        t.drawBuffer[0] = 0;
        BindUnit(hw, 0, code == 2 ? nullptr : other);
        BindUnit(hw, 1, readsColour ? colour : nullptr);
        hw->draw.targetsChanged = 1;
        DrawQuad(gc, hw->state.yFlip != 0);
    }

    // The application's targets, units, shaders and constants again.
    const uint8_t modes[2] = {t.mode[1], t.mode[2]};
    __glHwSetRenderTargets(hw, t.mode[0], modes, t.mode[3], saved.colour, saved.depth, saved.stencil,
                           t.validatorWord);
    std::memcpy(t.drawBuffer, saved.drawBuffer, sizeof t.drawBuffer);
    hw->draw.targetsChanged = 1;
    std::memcpy(hw->textureUnits.unit, saved.units, sizeof saved.units);
    hw->state.groups.textureChanged |= 3;
    hw->state.groups.samplerChanged |= 3;
    hw->state.groups.borderChanged |= 3;
    hw->shaderState.ffVs.key = saved.vsKey;
    hw->draw.ffKeyChanged = 1;
    inputs.overrideWord = overrideWord;
    inputs.overrideMask = overrideMask;
    __glComputeVertexInputMask(gc);
    SetValue(hw, saved.value);
    fs.accumMode = 0;
    fs.accumOp = 0;
    fs.shaderDirty = 1;
    p.accumActive = 0;
    __glHwRestoreInternalMatrices(gc, matrices);
    __glHwMetaEnd(gc, hw);
    return drawn ? 1 : 0;
}

void __glHwReleasePixelPaths(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwPixelPaths &p = hw->pixelPaths;
    gl_hw_accum::Release(gc, &p.accumOther, kGlHwSurfaceAccum);
    __glHwReleaseBitmapMasks(gc, hw);
    if (p.privateLevel && gc->os.free)
        gc->os.free(gc, p.privateLevel);
    p.privateLevel = nullptr;
}
