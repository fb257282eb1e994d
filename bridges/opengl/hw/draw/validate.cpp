// Draw-time validation: slot 19 for an ordinary draw and slot 20 for a draw
// of the cached-batch mode, the draw counts and the render-target
// preparation. Validation chooses the render procedure, brings the shaders,
// streams and constants up to date, and routes the draw: the hardware
// rasterizes it, or (feedback and selection) the hardware only transforms
// the vertices for the software rasterizer.
#include <algorithm>

#include "cm/cm.h"
#include "context/context.h"
#include "context/draw_validate.h"
#include "context/gl_enums.h"
#include "device/device.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"
#include "hw/streamout/capture.h"
#include "hw/vertex_streams.h"
#include "vertex/buffer_objects.h"
#include "wgl/wgl.h"

using namespace gl;

namespace
{

uint32_t IndexBytes(uint32_t type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_UNSIGNED_SHORT:
        return 2;
    default:
        return 4;
    }
}

bool TransformFeedbackActive(const __GlContext *gc)
{
    return __glHwTransformFeedbackActive(__glHwContextOf(gc));
}

bool FeedbackOrSelect(const __GlContext *gc)
{
    return gc->renderMode == gl::GL_FEEDBACK || gc->renderMode == gl::GL_SELECT;
}

uint32_t CurrentTargetMask(const __GlHwContext *hw)
{
    const __CmDevice *cm = hw->device.cil.cm;
    return cm ? cm->targetMask : 1;
}

// The software route: the hardware runs the draw's vertices through the
// vertex stage into the capture buffer (nothing rasterised), the captured
// vertices are read back into the software layout, and the software
// rasterizer's own validation takes the draw; slot 5 of its table then
// draws it.
void SoftwareRoute(__GlContext *gc, __GlHwContext *hw, uint32_t primitive)
{
    __glHwCaptureForSoftware(gc, hw, gc->lighting.shadeModel == GL_FLAT);
    if (__GlHwProc begin = gc->swProcs.slot[kGlHwDraw])
        begin(gc, primitive, 0, 0);
}
} // namespace

void __glHwCaptureForSoftware(__GlContext *gc, __GlHwContext *hw, bool flat)
{
    __GlHwDrawState &d = hw->draw;
    __glHwSetupCapture(hw, gc);
    d.count = hw->capture.range.count;
    d.flat = flat;
    d.instances = 1;
    d.indexSize = 0;
    d.clientIndices = nullptr;
    __glHwValidateDrawState(gc, hw);
    __glHwEmitCaptureDraw(hw);
    __glHwReadBackCapture(gc, hw);
    gc->procsInForce = &gc->swProcs;
}

void __glHwInitDrawState(__GlHwContext *hw)
{
    __GlHwDrawState &d = hw->draw;
    d = __GlHwDrawState{};
    // The emitter tables exist for chip families 12, 13, 14 and 16; they are
    // chosen once per process.
    const uint32_t f = hw->state.family;
    const bool known = f == kGlFamily12 || f == kGlFamily13 || f == kGlFamily14 || f == kGlFamily16;
    if (known && !__glHwDrawEmitters)
        __glHwInitDrawEmitters(f);
    d.tables = known ? __glHwDrawEmitters : nullptr;
    d.renderProc = __glHwRenderNothing;
    d.selectMode = 0xFFFFFFFFu;
    d.instances = 1;
}

__GlHwDrawInput __glHwDrawInputOf(const __GlContext *gc)
{
    const __GlDrawStreams &s = gc->draw.streams;
    __GlHwDrawInput in{};
    in.first = uint32_t(s.drawWord1);
    in.last = uint32_t(s.drawWord2);
    in.indexCount = s.indexed > 0 ? uint32_t(s.indexed) : 0;
    in.indexType = s.indexType;
    in.instances = 1;
    const uint32_t size = IndexBytes(s.indexType);
    if (s.kind == kGlDescArrays && gc->draw.arrayDraw.elementBuffer) {
        const __GlArrayDraw &a = gc->draw.arrayDraw;
        in.indexData = nullptr;
        in.indexOffset = uint32_t(reinterpret_cast<uintptr_t>(a.indices));
        const int64_t bytes = a.elementBuffer->size;
        in.indexBufferSize = bytes > 0 && bytes < 0xFFFFFFFFll ? uint32_t(bytes) : 0;
    } else {
        // Client indices: the count is what there is.
        in.indexData = s.indexData;
        in.indexOffset = 0;
        in.indexBufferSize = uint32_t(std::min<uint64_t>(uint64_t(in.indexCount) * size, 0xFFFFFFFFull));
    }
    return in;
}

void __glHwSetupDrawCounts(__GlHwContext *hw, __GlContext *gc, const __GlHwDrawInput &in)
{
    __GlHwDrawState &d = hw->draw;
    d.flat = gc->lighting.shadeModel == GL_FLAT;
    d.edgeFlags = gc->draw.streams.edgeFlags;
    d.instances = in.instances ? in.instances : 1;
    if (!in.indexCount) {
        d.count = in.last > in.first ? in.last - in.first : 0;
        return;
    }
    d.indexSize = IndexBytes(in.indexType);
    // What fits between the offset and the buffer's end; an offset past the
    // end draws nothing rather than wrapping the count.
    const uint32_t room = in.indexOffset < in.indexBufferSize ? (in.indexBufferSize - in.indexOffset) / d.indexSize : 0;
    d.count = std::min(in.indexCount, room);
    d.clientIndices = nullptr;
    if (d.edgeFlag || d.smoothQuad) {
        // Their emitters read the indices on the CPU.
        if (in.indexData)
            d.clientIndices = static_cast<const uint8_t *>(in.indexData) + in.indexOffset;
        if (in.indexType == GL_UNSIGNED_BYTE)
            d.indexSize = 1;
    }
}

void __glHwUpdateRenderTargets(__GlHwContext *hw)
{
    if (hw->draw.targetKind == kGlHwNoTargetClass)
        return;
    CilView *views[8];
    uint32_t n = 0;
    for (CilView *view : hw->state.targets.colour)
        if (view)
            views[n++] = view;
    cilPrepareTargetViews(&hw->device.cil, views, n);
}

uintptr_t __glHwValidateForDraw(__GlContext *gc, uintptr_t mode, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwDrawState &d = hw->draw;
    const uint32_t primitive = uint32_t(mode);
    __glHwSelectRenderProc(gc, hw, primitive);
    if (d.followsTargetMask && CurrentTargetMask(hw) != d.lastTargetMask)
        hw->hwDirty = 0xFFFFFFFFu; // every state group again
    __glHwValidateShaders(hw, gc, primitive);
    __glHwSetupVertexStreams(gc, hw);
    if (gc->draw.skip)
        return 0; // the streams could not be set up: nothing is drawn
    if (hw->device.cil.options.QxGDW_OGL_ALPHATESTOPTIMIZATION)
        __glHwFoldAlphaTest(hw, gc);
    if (d.targetsChanged)
        __glHwUpdateRenderTargets(hw);
    if (d.hardwareDraw || TransformFeedbackActive(gc)) {
        if (FeedbackOrSelect(gc)) {
            // Transform feedback captures without rasterizing.
            d.rasterDirty |= 0x10;
            hw->state.rasterizerDiscard = 1;
        }
        __glHwSetupDrawCounts(hw, gc, __glHwDrawInputOf(gc));
        __glHwValidateDrawState(gc, hw);
    } else {
        SoftwareRoute(gc, hw, primitive);
    }
    if (d.followsTargetMask)
        d.lastTargetMask = CurrentTargetMask(hw);
    return 0;
}

uintptr_t __glHwValidateForCachedDraw(__GlContext *gc, uintptr_t mode, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwDrawState &d = hw->draw;
    const uint32_t primitive = uint32_t(mode);
    // The cached mode draws on the hardware. The short cuts apply here too:
    // a batch kept in this mode must not show edges or faces GL hides.
    const __GlHwDrawInput in = __glHwDrawInputOf(gc);
    d.indexed = in.indexCount != 0;
    d.selectDirty |= kGlHwSelectInputs; // the ordinary path chooses again after this one
    __glHwChooseRenderProc(gc, hw, primitive, __glHwDrawsNothing(gc, primitive));
    d.hardwareDraw = 1;
    if (hw->device.cil.options.QxGDW_OGL_ALPHATESTOPTIMIZATION)
        __glHwFoldAlphaTest(hw, gc);
    if (d.targetsChanged)
        __glHwUpdateRenderTargets(hw);
    __glHwSetupVertexStreams(gc, hw);
    __glHwSetupDrawCounts(hw, gc, in);
    __glHwValidateDrawState(gc, hw);
    d.targetsChanged = 0;
    return 0;
}
