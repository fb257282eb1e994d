// The draw-state validation before a draw packet: the register emitters in
// their fixed order into a staging span, the draw flags, then the room check
// and the copy of the staged words into the command buffer with room for
// the packet behind them. The span stays open for slot 5, which writes the
// packet and commits; a draw whose slot 5 does not run is committed at its
// end.
#include <cstring>

#include "clear/clear.h"
#include "cm/cm.h"
#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/draw/draw.h"
#include "hw/draw_state.h"
#include "hw/hw_context.h"
#include "hw/programs/programs.h"
#include "hw/render_targets.h"
#include "hw/stages.h"
#include "hw/streamout/capture.h"
#include "hw/streamout/transform_feedback.h"
#include "hw/vertex_streams.h"
#include "surface/surface.h"
#include "wgl/wgl.h"

namespace
{

// The fast-clear registers of a prepared depth surface, with its fence.
constexpr uint32_t kPrepareDepthDwords = 64;

// The draw flags' actions, in bit order; the flags are cleared afterwards.
void RunDrawFlags(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwStateGroups &g = hw->state.groups;
    uint32_t flags = g.drawFlags;
    if (flags & 0x1)
        WGL_NOT_BUILT("the common layer's pending-state emission");
    if (flags & 0x2) {
        __glHwEmitLinkageBlock(gc, hw);
        if (hw->state.family != kGlFamily14)
            flags |= 0xC;
    }
    if ((flags & 0x4) && (hw->state.emulation & 0x2))
        WGL_NOT_BUILT("__glHwEmitLineStippleCoords");
    if ((flags & 0x8) && (hw->state.emulation & 0x1))
        WGL_NOT_BUILT("__glHwEmitPointCoords");
    if ((flags & 0x10) && (hw->state.emulation & 0x10))
        WGL_NOT_BUILT("__glHwBindEmulationTexture");
    if (flags & 0x40)
        __glHwEmitFragmentKill(gc, hw);
    if (flags & 0x80)
        __glHwEmitColorWriteDisable(gc, hw);
    const bool lineFront = hw->state.family == kGlFamily13 && gc->raster.polygon.frontMode == gl::GL_LINE;
    if (((flags & 0x100) && lineFront) || ((flags & 0x200) && (hw->state.emulation & 0x2)))
        WGL_NOT_BUILT("__glHwClearLineMode");
    g.drawFlags = 0;
}

// The most words the emitters below stage for the state as it stands.
uint32_t StagedWordsAtMost(const __GlHwContext *hw)
{
    // Fragment kill and colour-write disable, the alpha override and the
    // stage enables: a handful of masked writes each.
    constexpr uint32_t kDrawFlagWords = 2 * 3 * 8, kQuirkWords = 64;
    return __glHwVertexStreamWords(hw) + __glHwStageWordsAtMost() + __glHwRasterStateDwords() +
           __glHwOutputStateDwords() + kDrawFlagWords + kQuirkWords + __glHwCaptureStateWords() +
           __glHwTransformFeedbackStateWords();
}

// The depth surface's draw-time preparation, written straight into the
// command buffer; false when there is none to prepare.
bool PrepareDepthForDraw(__GlHwContext *hw)
{
    CilView *view = hw->state.targets.depth;
    if (!view || !view->resource)
        return false;
    if (!__glHwReserveCommands(hw, resDecompressDepthDwords(1) + kPrepareDepthDwords))
        return false;
    resPrepareDepthForDraw(&hw->device.cil, view, &hw->state.groups.commandWrite);
    __glHwCommitCommands(hw);
    return true;
}

} // namespace

void __glHwValidateDrawState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwDrawState &d = hw->draw;
    __GlHwStateGroups &g = hw->state.groups;
    __GlHwDrawParams &p = hw->drawParams;
    __glHwCloseDrawSpan(hw); // a span the last draw left open
    // The draw parameters the emitters read.
    p.drawCount = d.count;
    p.drawInstances = int32_t(d.instances ? d.instances : 1);
    p.drawIndexSize = int32_t(d.indexSize ? d.indexSize : 2);
    p.drawIndices = d.clientIndices;
    p.drawEdgeFlags = static_cast<const uint8_t *>(d.edgeFlags);
    p.drawFlatShade = d.flat;
    d.stateWords = d.packetWords = 0;
    // The shaders and their constants, which go into the command buffer
    // ahead of the span.
    __glHwPrepareStages(gc, hw);
    // A draw whose words may open a new command buffer sends the surfaces
    // and the stages again with the drawable's extent: the kernel clears
    // every address at a buffer's start and takes a target only with its
    // range in that buffer.
    const uint32_t estimate = __glHwEstimateDrawSize(gc);
    const auto newBuffer = [&] {
        __CmContext *context = hw->device.cil.cm ? cmCurrentContext(hw->device.cil.cm) : nullptr;
        if (!context)
            return;
        const uint64_t need = uint64_t(StagedWordsAtMost(hw)) + __glHwVertexTextureAheadWords() + estimate + 32 + 1;
        if (context->reemit[1] || !context->headerWritten || context->remaining < need) {
            g.targetFlags |= (hw->state.targets.colourMask & 0xFF) | kGlHwTargetSizeChanged;
            __glHwResendStages(hw);
            g.depthStencil |= 1u << 4 | 1u << 15; // the depth and stencil surfaces too
            __glHwStreamsOnNewBuffer(hw);
        }
        context->reemit[1] = 0;
    };
    // After an internal pass (a clear, an expansion, a blit) the engine holds
    // the pass's surfaces, programs, streams, depth, stencil and blend
    // state: the whole state goes again.
    const auto afterPass = [&] {
        if (hw->state.passSerial == hw->device.cil.passSerial)
            return;
        hw->state.passSerial = hw->device.cil.passSerial;
        g.rasterMask = ~0u;
        g.miscOutput = 0xFF;
        g.blend = 0xFF;
        g.depthStencil = 0xFFFF;
        g.targetFlags |= (hw->state.targets.colourMask & 0xFF) | kGlHwTargetSizeChanged;
        hw->state.lastFixedBlock = -1;
        __glHwResendStages(hw);
        __glHwStreamsOnNewBuffer(hw);
    };
    afterPass();
    newBuffer();
    // A depth or stencil surface sent again is prepared for drawing ahead of
    // the span: the fast clear it holds (its value, and that its marked
    // units hold it) is told to the engine, or the surface is expanded.
    if ((g.depthStencil & (1u << 4 | 1u << 15)) && PrepareDepthForDraw(hw)) {
        afterPass();
        newBuffer();
    }
    // A GLSL vertex program's textures, ahead of the span in the draw's buffer.
    __glHwUploadVertexTextures(gc, hw);
    // After the new buffer's marks, which add stream words.
    if (StagedWordsAtMost(hw) > kGlHwDrawStagingWords) {
        __wglLogMessage("Error: draw state larger than its staging span");
        return;
    }
    // The state into the staging span.
    g.commandStart = g.commandWrite = d.staging;
    g.commandReserved = kGlHwDrawStagingWords;
    d.referenceCount = 0;
    __glHwEmitVertexStreams(hw);
    __glHwEmitVertexStage(gc, hw);
    if (hw->state.kinds[kGlHwStageGeometry] != 0)
        WGL_NOT_BUILT("__glHwEmitGeometryStage");
    __glHwEmitRasterState(hw, gc);
    __glHwEmitFragmentStage(gc, hw);
    __glHwEmitOutputState(gc, hw);
    RunDrawFlags(gc, hw);
    __glHwEmitCaptureState(gc, hw);
    __glHwEmitTransformFeedbackState(gc, hw);
    for (uint16_t &mask : hw->state.unitMasks)
        mask = 0;
    // The timestamp of the applications that ask for one per draw.
    if (hw->device.workarounds && (hw->device.workarounds->flags & 1u << 22))
        WGL_NOT_BUILT("the per-draw timestamp and its reference (kind 90)");
    // The chips' output quirks: the alpha override and the wide-target
    // stage enables.
    const uint32_t caps = hw->bufferWords.chipCaps;
    if (caps & (0x300u | 0x3000000u))
        __glHwUpdateAlphaOverride(hw, gc);
    if (caps & 0x300u)
        __glHwCheckWideTargets(hw);
    const uint32_t count = uint32_t(g.commandWrite - g.commandStart);
    g.commandStart = g.commandWrite = nullptr;
    g.commandReserved = 0;
    d.stateWords = count;
    // Room for the state, the packet and the slack the packet path keeps;
    // the command manager opens a new buffer when the current one lacks it.
    const uint64_t room = uint64_t(estimate) + 32 + 1;
    if (room + count > 0xFFFFFFFFull || !__glHwReserveCommandsForDraw(hw, uint32_t(room + count))) {
        __wglLogMessage("Error: no command space for a draw");
        return;
    }
    std::memcpy(g.commandWrite, d.staging, count * sizeof(uint32_t));
    // The staged addresses' references, at their dwords' new places.
    for (uint32_t i = 0; i < d.referenceCount; i++) {
        const __GlHwDrawState::PendingReference &r = d.references[i];
        // An address whose reference the command manager refuses names no
        // surface rather than one the kernel never patched.
        if (r.at < count &&
            !__glHwReferenceAt(hw, r.kind, r.record, r.index, r.write, r.byteOffset, g.commandWrite + r.at) &&
            r.record)
            g.commandWrite[r.at] = 0;
    }
    d.referenceCount = 0;
    g.commandWrite += count;
    p.cmdStart = p.cmdWrite = g.commandWrite;
    d.packetRoom = uint32_t(room);
    d.spanOpen = 1;
}

// Closes a span slot 5 left open (a draw skipped after its validation).
void __glHwCloseDrawSpan(__GlHwContext *hw)
{
    __GlHwDrawState &d = hw->draw;
    if (!d.spanOpen)
        return;
    __GlHwDrawParams &p = hw->drawParams;
    hw->state.groups.commandWrite = p.cmdWrite ? p.cmdWrite : hw->state.groups.commandWrite;
    p.cmdStart = p.cmdWrite = nullptr;
    d.spanOpen = 0;
    __glHwCommitCommands(hw);
}
