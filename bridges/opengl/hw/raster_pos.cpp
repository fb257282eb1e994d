// The raster position's slow road on the hardware. Slot 28 runs the one
// vertex glRasterPos described through the hardware vertex stage into the
// capture (nothing is rasterised), reads the transformed vertex back into
// the software draw request and puts the software table in force, whose
// raster-position slot then stores it; slot 29 makes the hardware table
// current again with the stream output it had.
#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"
#include "hw/streamout/capture.h"
#include "hw/vertex_streams.h"

namespace gl_hw_raster_pos
{

constexpr uint32_t kSlotBegin = 28, kSlotEnd = 29;

uintptr_t Begin(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    gc->swRequest = __GlSwDrawRequest{};
    gc->swRequest.ready = 1; // no vertex until one is read back
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    const __GlHwDrawState &d = hw->draw;
    __glHwSelectRenderProc(gc, hw, gl::GL_POINTS);
    __glHwValidateShaders(hw, gc, gl::GL_POINTS);
    __glHwSetupVertexStreams(gc, hw);
    if (gc->draw.skip)
        return 0;
    if (d.targetsChanged)
        __glHwUpdateRenderTargets(hw);
    __glHwCaptureForSoftware(gc, hw, false);
    return 1;
}

uintptr_t End(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    if (__GlHwContext *hw = __glHwContextOf(gc))
        __glHwRestoreStreamOut(hw, gc);
    gc->procsInForce = &gc->hwProcs;
    return 1;
}

} // namespace gl_hw_raster_pos

void __glHwInstallRasterPosProcs(__GlContext *gc)
{
    gc->hwProcs.slot[gl_hw_raster_pos::kSlotBegin] = gl_hw_raster_pos::Begin;
    gc->hwProcs.slot[gl_hw_raster_pos::kSlotEnd] = gl_hw_raster_pos::End;
}
