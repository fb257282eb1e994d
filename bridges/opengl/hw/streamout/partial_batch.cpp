// Interrupted glBegin/glEnd batches on the hardware. A call inside
// glBegin/glEnd that changes state the earlier vertices must not see (a
// glMaterial) hands the vertices gathered so far to slot 6: each such pass
// runs them through the vertex stage with the state then current and
// appends the transformed vertices to the context's capture buffer through
// stream output, nothing rasterised. At glEnd everything captured is drawn
// as one primitive of the batch's mode through the pass-through vertex
// stage, so strips, fans and polygons spanning the change stay whole.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/draw_validate.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffvs.h"
#include "hw/streamout/capture.h"
#include "hw/vertex_formats.h"
#include "hw/vertex_streams.h"
#include "vertex/batch.h"

namespace
{

// The first capture buffer of a batch holds at least this many bytes.
constexpr uint32_t kPartialMinimumBytes = 0x3FFC00;
// The pass-through stage's input code of each capture slot: position,
// point size, colours 0-3, fog, texture coordinates 0-7; clip distances are
// not replayed.
constexpr int32_t kReplayInput[kGlHwCaptureSlots] = {0,  32, 3,  4,  33, 34, 5,  8,  9,  10, 11,
                                                     12, 13, 14, 15, -1, -1, -1, -1, -1, -1};
// The pass-through key of the stage that takes every attribute.
constexpr uint32_t kPassThroughAll = 8;
// The fetch format of four floats, and the stream the default block takes.
constexpr uint32_t kFloat4Format = 2, kDefaultStream = 1;

bool SameLayout(const __GlHwCaptureState &c)
{
    return c.stride == c.partialStride && c.componentCount == c.partialComponentCount &&
           std::memcmp(c.components, c.partialComponents, sizeof(c.components[0]) * c.componentCount) == 0;
}

// One pass: vertices [first, last) of the batch into the capture buffer,
// behind those of the earlier passes.
void CapturePass(__GlContext *gc, __GlHwContext *hw, uint32_t first, uint32_t last)
{
    __GlDrawStreams &s = gc->draw.streams;
    __GlHwDrawState &d = hw->draw;
    __GlHwCaptureState &c = hw->capture;
    const uint32_t n = last - first;
    // The streams hold the pass's vertices only: the point list draws them
    // from vertex 0.
    s.drawWord1 = int32_t(first);
    __glHwSelectRenderProc(gc, hw, gc->batch.batchMode);
    __glHwValidateShaders(hw, gc, gc->batch.batchMode);
    __glHwSetupVertexStreams(gc, hw);
    s.drawWord1 = 0;
    if (gc->draw.skip)
        return;
    c.range = {n, 0};
    c.appendOffset = c.partialTotal * c.partialStride;
    c.minimumBytes = kPartialMinimumBytes;
    c.indexData = nullptr;
    c.indexCount = 0;
    c.requested = 1;
    c.bound = 0;
    c.failed = 1;
    d.count = n;
    d.flat = gc->lighting.shadeModel == gl::GL_FLAT;
    d.instances = 1;
    d.indexSize = 0;
    d.clientIndices = nullptr;
    __glHwValidateDrawState(gc, hw);
    __glHwEmitCaptureDraw(hw);
    c.appendOffset = c.minimumBytes = 0;
    // A pass that was not captured, or whose vertices are laid out unlike
    // the earlier ones, adds nothing to the replay.
    if (c.failed || !c.bound)
        return;
    if (c.partialTotal == 0) {
        c.partialStride = c.stride;
        c.partialComponentCount = c.componentCount;
        std::memcpy(c.partialComponents, c.components, sizeof c.partialComponents);
    } else if (!SameLayout(c)) {
        return;
    }
    c.partialTotal += n;
}

// The block the attributes the capture lacks read: (0, 0, 0, 1).
__GlHwBuffer *ReplayDefaults(__GlHwContext *hw, __GlHwCaptureState &c)
{
    static const float kDefault[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (!c.replayDefaults)
        c.replayDefaults = __glHwCreateArrayBuffer(hw, kDefault, 16, 1, 16);
    return c.replayDefaults;
}

// The streams of the replay: each replayed slot's element at its captured
// offset, the others at the default block.
bool ReplayStreams(__GlContext *gc, __GlHwContext *hw, __GlHwCaptureState &c)
{
    __GlHwCaptureLayout layout;
    __glHwCaptureLayoutOf(c.partialComponents, c.partialComponentCount, &layout);
    if (layout.vertexSize != c.partialStride || !layout.present[0])
        return false;
    __GlHwReplayStreams r{};
    r.captured = c.buffer;
    r.stride = c.partialStride;
    bool defaults = false;
    for (uint32_t slot = 0; slot < kGlHwCaptureSlots; slot++) {
        if (kReplayInput[slot] < 0)
            continue;
        const uint32_t e = __glHwPassThroughInputOf(uint32_t(kReplayInput[slot]));
        if (e >= 16)
            continue;
        r.elements = uint16_t(r.elements | 1u << e);
        const uint32_t components = layout.size[slot] / 4;
        if (layout.present[slot] && components >= 1 && components <= 4) {
            const __GlHwVertexFormat &f =
                __glHwVertexFormatOf(gl::GL_FLOAT, int32_t(components), false, false);
            r.format[e] = f.code << 16;
            r.offset[e] = layout.offset[slot];
        } else {
            r.format[e] = kFloat4Format << 16 | kDefaultStream;
            r.offset[e] = 0;
            defaults = true;
        }
    }
    if (defaults && !(r.defaults = ReplayDefaults(hw, c)))
        return false;
    __glHwSetupReplayStreams(gc, hw, r);
    return true;
}

// The replay at glEnd: the captured vertices drawn as the batch's
// primitive through the pass-through vertex stage.
void Replay(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwCaptureState &c = hw->capture;
    __GlHwDrawState &d = hw->draw;
    __glHwRestoreStreamOut(hw, gc);
    const uint32_t total = c.partialTotal;
    if (!total || !c.buffer)
        return;
    const uint32_t mode = gc->batch.batchMode;
    __GlDrawStreams &s = gc->draw.streams;
    const __GlDrawStreams saved = s;
    s.drawWord1 = 0;
    s.drawWord2 = int32_t(total);
    s.indexed = 0;
    s.indexData = nullptr;
    s.edgeFlags = nullptr;
    s.fromCurrent = 0;
    s.kind = kGlDescImmediate;
    __GlFfVsState &ff = hw->shaderState.ffVs;
    const uint32_t kind = hw->state.kinds[kGlHwStageVertex];
    hw->state.kinds[kGlHwStageVertex] = kGlHwKindFixed;
    ff.mode = 1;
    ff.passThroughKey = kPassThroughAll;
    d.ffKeyChanged = 1;
    __glHwSelectRenderProc(gc, hw, mode);
    __glHwValidateShaders(hw, gc, mode);
    gc->draw.skip = ReplayStreams(gc, hw, c) ? 0 : 1;
    if (!gc->draw.skip) {
        if (d.hardwareDraw) {
            __glHwSetupDrawCounts(hw, gc, __glHwDrawInputOf(gc));
            __glHwValidateDrawState(gc, hw);
            if (__GlHwProc emitter = gc->hwProcs.slot[kGlHwDrawEmitter])
                emitter(gc, 0, 0, 0);
        } else {
            // Feedback and selection: the captured vertices are already
            // transformed; the software rasterizer takes them as read back.
            __glHwReadBackPartialCapture(gc, hw);
            gc->procsInForce = &gc->swProcs;
            if (__GlHwProc begin = gc->swProcs.slot[kGlHwDraw])
                begin(gc, mode, 0, 0);
            if (__GlHwProc emitter = gc->swProcs.slot[kGlHwDrawEmitter])
                emitter(gc, 0, 0, 0);
            gc->procsInForce = &gc->hwProcs;
        }
        if (__GlHwProc done = gc->hwProcs.slot[kGlHwDrawDone])
            done(gc, 0, 0, 0);
    }
    // The application's own stages and streams at the next draw.
    s = saved;
    gc->draw.skip = 0;
    hw->state.kinds[kGlHwStageVertex] = kind;
    ff.mode = 0;
    ff.passThroughKey = 0;
    d.ffKeyChanged = 1;
    hw->vertexStreams.formatsValid = 0;
    __glMarkDirty(gc->dirty, kGlDirtyPrograms,
                  kGlProgVertexProgram | kGlProgVertexProgramBinding | kGlProgVertexShaderExt |
                      kGlProgVertexShaderExtBinding | kGlProgVertexStageChanged | kGlProgVertexStageKept);
}

} // namespace

uintptr_t __glHwDrawPartialBatch(__GlContext *gc, uintptr_t final, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    const __GlDrawStreams &s = gc->draw.streams;
    const uint32_t first = gc->draw.vertexStart;
    const uint32_t last = s.drawWord2 > 0 ? uint32_t(s.drawWord2) : 0;
    if (last > first && s.kind == kGlDescImmediate)
        CapturePass(gc, hw, first, last);
    if (final) {
        Replay(gc, hw);
        __GlHwCaptureState &c = hw->capture;
        c.partialTotal = c.partialStride = c.partialComponentCount = 0;
    }
    return 0;
}
