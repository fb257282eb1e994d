// The render procedure of a draw (slot 5 of the hardware table): the packet
// emitter chosen from the chip family's tables by three flags, re-chosen
// only when one of them changed, with the two short cuts of a draw whose
// every edge is hidden or whose every face is culled; and the run of the
// chosen emitter inside the span the draw-state validation left open.
#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "wgl/wgl.h"

using namespace gl;

namespace
{

constexpr uint32_t kSmoothQuadCap = 0x80000;

// Per-vertex edge flags in client memory: an enabled edge-flag array, or
// the edge flags an immediate-mode batch carries.
bool EdgeFlagArrayEnabled(const __GlContext *gc)
{
    const __GlArrayState *arrays = gc->draw.arrays;
    return (arrays && (arrays->enabledMask >> kGlArrayEdgeFlag & 1) != 0) || gc->draw.streams.edgeFlags;
}

bool SmoothQuad(const __GlContext *gc, const __GlHwContext *hw, uint32_t mode)
{
    if (!(hw->bufferWords.chipCaps & kSmoothQuadCap) || hw->state.kinds[kGlHwStageGeometry] != 0 ||
        mode != GL_QUADS || gc->lighting.shadeModel == GL_FLAT)
        return false;
    const __GlPolygonState &p = gc->raster.polygon;
    if (!gc->enables.cullFace)
        return p.frontMode == GL_FILL || p.backMode == GL_FILL;
    switch (p.cullFaceMode) {
    case GL_FRONT:
        return p.backMode == GL_FILL;
    case GL_BACK:
        return p.frontMode == GL_FILL;
    default:
        return false;
    }
}

void Store(uint8_t &flag, bool value, uint32_t bit, uint32_t &dirty)
{
    if (flag != uint8_t(value)) {
        flag = uint8_t(value);
        dirty |= bit;
    }
}

} // namespace

uintptr_t __glHwRenderNothing(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

bool __glHwDrawsNothing(const __GlContext *gc, uint32_t mode)
{
    // Every edge hidden (lines of polygons whose edge flag is off), or every
    // face culled.
    const __GlPolygonState &p = gc->raster.polygon;
    const bool edgeOff = gc->batch.current[kGlArrayEdgeFlag][0] == 0.0f;
    const bool hidden = p.frontMode == GL_LINE && p.backMode == GL_LINE && edgeOff && !EdgeFlagArrayEnabled(gc) &&
                        (mode == GL_TRIANGLES || mode == GL_QUADS || mode == GL_POLYGON);
    const bool culled = gc->enables.cullFace && p.cullFaceMode == GL_FRONT_AND_BACK &&
                        ((mode >= GL_TRIANGLES && mode <= GL_POLYGON) || mode == GL_TRIANGLES_ADJACENCY ||
                         mode == GL_TRIANGLE_STRIP_ADJACENCY);
    return hidden || culled;
}

void __glHwSelectRenderProc(__GlContext *gc, __GlHwContext *hw, uint32_t mode)
{
    __GlHwDrawState &d = hw->draw;
    const __GlHwDrawInput in = __glHwDrawInputOf(gc);
    const __GlPolygonState &p = gc->raster.polygon;
    const bool edgeArray = EdgeFlagArrayEnabled(gc);
    Store(d.indexed, in.indexCount != 0, kGlHwSelectIndexed, d.selectDirty);
    Store(d.edgeFlag, !(p.frontMode == GL_FILL && p.backMode == GL_FILL) && edgeArray, kGlHwSelectEdgeFlag,
          d.selectDirty);
    Store(d.smoothQuad, SmoothQuad(gc, hw, mode), kGlHwSelectSmoothQuad, d.selectDirty);
    // The entry depends on the mode, the short cuts and the render mode as
    // well: a change of any of them chooses again, or a draw of points after
    // triangles would run the triangles' entry.
    const uint8_t nothing = uint8_t(__glHwDrawsNothing(gc, mode));
    if (d.selectMode != mode || d.selectNothing != nothing || d.selectRenderMode != gc->renderMode) {
        d.selectMode = mode;
        d.selectNothing = nothing;
        d.selectRenderMode = gc->renderMode;
        d.selectDirty |= kGlHwSelectInputs;
    }
    if (!d.selectDirty)
        return;
    d.selectDirty = 0;
    __glHwChooseRenderProc(gc, hw, mode, nothing);
    d.hardwareDraw = gc->renderMode == gl::GL_RENDER ? 1 : 0;
}

void __glHwChooseRenderProc(__GlContext *gc, __GlHwContext *hw, uint32_t mode, bool nothing)
{
    __GlHwDrawState &d = hw->draw;
    const uint32_t group = d.indexed + 2u * d.edgeFlag;
    // The emitter tables install the emitter and its form; slot 5 then runs
    // it through __glHwRunDrawEmitter.
    if (nothing || !d.tables || !__glHwSelectDrawEmitter(gc, mode, group, d.smoothQuad)) {
        d.emitter = __glHwEmitNothing;
        hw->drawParams.drawForm = kGlDrawFormNothing;
        d.renderProc = __glHwRenderNothing;
    } else {
        d.emitter = __glHwDrawEmitterOf(gc);
        d.renderProc = __glHwRunDrawEmitter;
    }
    gc->hwProcs.slot[kGlHwDrawEmitter] = d.renderProc;
}

uintptr_t __glHwRunDrawEmitter(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwDrawState &d = hw->draw;
    __GlHwDrawParams &p = hw->drawParams;
    __GlHwStateGroups &g = hw->state.groups;
    // Without the span the validation opened there is nowhere to write.
    if (!d.emitter || !d.spanOpen || !g.commandStart || !p.cmdWrite)
        return 0;
    const uint32_t room = d.packetRoom;
    uint32_t *const start = p.cmdWrite;
    if (__glHwEstimateDrawSize(gc) <= room) {
        d.emitter(gc);
        const uint32_t emitted = uint32_t(p.cmdWrite - start);
        if (emitted > room) {
            // The count helper and the emitter disagree: drop the packet.
            __wglLogMessage("Error: draw packet longer than its estimate");
            p.cmdWrite = start;
        } else {
            d.packetWords = emitted;
        }
    }
    g.commandWrite = p.cmdWrite;
    p.cmdStart = p.cmdWrite = nullptr;
    d.spanOpen = 0;
    __glHwCommitCommands(hw);
    return 0;
}
