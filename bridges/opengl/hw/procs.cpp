// The hardware procedure table of a GL context and the small procedures that
// live in it: the capability words, the swap interval, the flush, and the
// buffer regions, which answer false while there are no surfaces to copy.
// A slot whose procedure is not built yet logs its number once and answers
// false, so the GL side takes its fallback path; slots whose procedure does
// nothing are no-ops.
#include <atomic>
#include <utility>

#include "context/draw_validate.h"
#include "context/validate.h"
#include "hw/draw/draw.h"
#include "hw/drawables.h"
#include "hw/programs/programs.h"
#include "shaders/arb/programs.h"
#include "shaders/ati/fragment_shader.h"
#include "shaders/ext/vertex_shader.h"
#include "hw/hw_context.h"
#include "hw/streamout/capture.h"
#include "hw/perf_counters.h"
#include "hw/pixels/pixels.h"
#include "hw/queries.h"
#include "hw/render_targets.h"
#include "hw/surfaces.h"
#include "hw/targets/clears.h"
#include "hw/targets/framebuffers.h"
#include "os/os.h"
#include "wgl/wgl.h"

namespace
{

uintptr_t HwGetCaps(__GlContext *gc, uintptr_t out, uintptr_t, uintptr_t)
{
    auto *words = reinterpret_cast<uint32_t *>(out);
    const __GlHwContext *hw = __glHwContextOf(gc);
    const __GlAppWorkarounds *w = hw ? hw->device.workarounds : nullptr;
    words[0] = w ? w->flags : 0;
    words[1] = w ? w->flags2 : 0;
    return 1;
}

// The effective interval: the "QxGDW_OGL_VSYNC" option when it is present,
// else the first driver record's interval.
uintptr_t HwSwapInterval(__GlContext *, uintptr_t, uintptr_t set, uintptr_t)
{
    if (set)
        return 1;
    const __GlDriverRecord &record = __glDriverRecordTable[0];
    return record.vsync != 0x80000000u ? record.vsync : record.swapInterval;
}

uintptr_t HwAnswerFalse(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

uintptr_t HwAnswerTrue(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}

uintptr_t HwNoOp(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

template <uint32_t Slot> uintptr_t HwNotBuilt(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        char text[48];
        osFormatString(text, sizeof text, "hardware procedure %d", int(Slot));
        __wglNotBuilt(text);
    }
    return 0;
}

template <size_t... I> void FillNotBuilt(__GlHwProc *slots, std::index_sequence<I...>)
{
    ((slots[I] = HwNotBuilt<uint32_t(I)>), ...);
}

} // namespace

void __glHwInitContextProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    const __GlHwProc hwContext = s[kGlHwContextWord];
    FillNotBuilt(s, std::make_index_sequence<kGlHwProcCount>());
    // The data slots, and the optional procedure release-drawables calls.
    for (uint32_t data : {5u, 21u, 24u, 25u, 116u, 117u, 118u, 119u, 192u})
        s[data] = nullptr;
    s[kGlHwContextWord] = hwContext;
    s[kGlHwMakeCurrent] = hwMakeCurrent;
    s[kGlHwLoseCurrent] = hwLoseCurrent;
    s[kGlHwDestroyContext] = __glHwDestroyContext;
    s[kGlHwSetContextAttribs] = HwAnswerTrue; // nothing to apply: success
    for (uint32_t noOp : {11u, 13u, 16u, 17u, 36u, 37u, 38u, 39u, 40u, 70u, 71u, 77u, 79u, 85u, 91u, 92u, 115u,
                          190u, 196u})
        s[noOp] = HwNoOp;
    for (uint32_t i = 41; i <= 65; i++) // the imaging capabilities and colour tables
        s[i] = HwNoOp;
    for (uint32_t i = 94; i <= 106; i++) // the imaging entry points
        s[i] = HwNoOp;
    for (uint32_t region : {kGlHwNewBufferRegion, kGlHwDeleteBufferRegion, kGlHwReadBufferRegion,
                            kGlHwDrawBufferRegion})
        s[region] = HwAnswerFalse;
    s[kGlHwSwapInterval] = HwSwapInterval;
    s[kGlHwGetCaps] = HwGetCaps;
    s[kGlHwValidateState] = __glHwValidateState;
    s[kGlHwDrawPartialBatch] = __glHwDrawPartialBatch;
    __glHwInstallBufferProcs(gc);
    __glHwInstallSurfaceProcs(gc);
    __glHwInstallDrawableProcs(gc);
    __glHwInstallDrawProcs(gc);
    __glHwInstallProgramProcs(gc);
    __glHwInstallAtiFsProcs(gc);
    __glHwInstallExtVsProcs(gc);
    __glHwInstallArbProcs(gc);
    __glHwInstallClearProcs(gc);
    __glHwInstallTextureProcs(gc);
    __glHwInstallPixelProcs(gc);
    __glHwInstallRasterPosProcs(gc);
    __glHwInstallQueryProcs(gc);
    __glHwInstallTransformFeedbackProcs(gc);
    __glHwInstallCounterProcs(gc);
    s[kGlHwCheckFramebufferStatus] = hwCheckFramebufferStatus;
    s[kGlHwBlitFramebuffer] = hwBlitFramebuffer;
    s[kGlHwInitRenderbuffer] = hwInitRenderbuffer;
    s[kGlHwDeleteRenderbuffer] = hwDeleteRenderbuffer;
    s[kGlHwRenderbufferStorage] = hwRenderbufferStorage;
    s[kGlHwBindDrawFramebuffer] = hwBindDrawFramebuffer;
    s[kGlHwBindReadFramebuffer] = hwBindReadFramebuffer;
    s[kGlHwFramebufferTextureChanged] = s[kGlHwFramebufferRenderbufferChanged] = hwAttachmentChanged;
}
