// The hardware context of a GL context: creation over its own common-layer
// device, make-current onto the WGL index's command-manager record,
// lose-current and destruction. Steps that reach the texture storage,
// stream buffers, drawable surfaces, state translation and shader compiler
// are named placeholders until those exist.
#include "hw/hw_context.h"

#include <atomic>
#include <utility>

#include "os/os.h"
#include "wgl/wgl.h"

namespace
{

std::atomic<uint32_t> g_liveContexts{0};
__WglSharedLock g_stateLock; // __glHwStateLock

#define HW_STEP_NOT_BUILT(name) WGL_NOT_BUILT(name)

} // namespace

uint32_t __glHwLiveContextCount()
{
    return g_liveContexts.load();
}

uint32_t __glHwCreateContext(__GlContext *gc)
{
    auto *hw = static_cast<__GlHwContext *>(gc->os.allocateArray(gc, 1, sizeof(__GlHwContext)));
    if (!hw)
        return 0;
    gc->hwProcs.slot[kGlHwContextWord] = reinterpret_cast<__GlHwProc>(hw);
    hw->os = gc->os;
    if (!__glHwInitDevice(&hw->os, &hw->device)) {
        gc->os.free(gc, hw);
        gc->hwProcs.slot[kGlHwContextWord] = nullptr;
        return 0;
    }
    __glHwInitContextProcs(gc);
    for (float &h : hw->halves)
        h = 0.5f;
    hw->one = 1.0f;
    hw->constants = hw->halves;
    hw->word31 = 31;
    hw->initialised = 0;
    HW_STEP_NOT_BUILT("the shader-compiler block");
    HW_STEP_NOT_BUILT("the draw-state words, vertex streams and TCL state");
    hw->shaderBinaries = __glShaderBinaryTableCreate();
    if (!hw->shaderBinaries) {
        __glHwTermDevice(&hw->device);
        gc->os.free(gc, hw);
        gc->hwProcs.slot[kGlHwContextWord] = nullptr;
        return 0;
    }
    if (hw->device.workarounds) {
        hw->device.workarounds->flags = glDriver.workarounds.flags;
        hw->device.workarounds->flags2 = glDriver.workarounds.flags2;
    }
    HW_STEP_NOT_BUILT("__glHwEnableExtensions");
    HW_STEP_NOT_BUILT("the default texture objects");
    gc->os.initLock(&g_stateLock);
    g_liveContexts++;
    return 1;
}

namespace
{

// The hardware context lets go of its index record: the record keeps the
// driver-wide device's options, and the context falls back to the
// driver-wide record.
void DetachIndexRecord(__GlHwContext *hw)
{
    __GlCmRecord *record = hw->device.cm;
    if (record && record != glDriver.driverCm) {
        record->head.options = &__glDriverState.hw.cil.options;
        record->head.profile = __glDriverState.hw.cil.profile;
        __glHwDetachCmRecord(&hw->device, record);
    }
    hw->device.cm = glDriver.driverCm;
    hw->device.cil.cm = &glDriver.driverCm->head;
}

uintptr_t HwMakeCurrent(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw->initialised) {
        hw->device.syncSurfaceId = __glHwCreateSyncSurface(&hw->device);
        if (hw->device.syncSurfaceId)
            glDriver.driverCm->syncSurfaceId = hw->device.syncSurfaceId;
    }
    const uint32_t index = uint32_t(gc->wglIndex);
    if (index == 0 || index >= kGlCmMaxIndexes)
        return 0;
    if (!__glHwIndexCmRecord(index) && !__glHwCreateIndexCmRecord(index))
        return 0;
    __GlCmRecord *record = __glHwIndexCmRecord(index);
    __glHwAttachCmRecord(&hw->device, record);
    hw->device.cil.cm = &record->head;
    record->head.options = &hw->device.cil.options;
    record->head.profile = hw->device.cil.profile;
    __glHwResetCmContexts(record);
    // Stream buffers answer success without buffers until they exist.
    HW_STEP_NOT_BUILT("attaching the draw and read surfaces");
    hw->hwDirty |= kGlHwDirtyMakeCurrent;
    if (!hw->initialised) {
        HW_STEP_NOT_BUILT("the first make-current's state allocation and start-up state");
        hw->initialised = 1;
    }
    return 1;
}

uintptr_t HwLoseCurrent(__GlContext *gc, uintptr_t flush, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (flush)
        HW_STEP_NOT_BUILT("taking the render targets out and synchronising the drawable");
    DetachIndexRecord(hw);
    return 1;
}

uintptr_t HwDestroyContext(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 1;
    gc->os.deleteLock(&g_stateLock);
    HW_STEP_NOT_BUILT("the release of the context's hardware resources");
    hashDestroy(hw->shaderBinaries);
    hw->shaderBinaries = nullptr;
    DetachIndexRecord(hw);
    __glHwTermDevice(&hw->device);
    gc->os.free(gc, hw);
    gc->hwProcs.slot[kGlHwContextWord] = nullptr;
    g_liveContexts--;
    return 1;
}

uintptr_t HwGetCaps(__GlContext *gc, uintptr_t out, uintptr_t, uintptr_t)
{
    auto *words = reinterpret_cast<uint32_t *>(out);
    const __GlHwContext *hw = __glHwContextOf(gc);
    const __GlAppWorkarounds *w = hw ? hw->device.workarounds : nullptr;
    words[0] = w ? w->flags : 0;
    words[1] = w ? w->flags2 : 0;
    return 1;
}

uintptr_t HwSwapInterval(__GlContext *, uintptr_t, uintptr_t set, uintptr_t)
{
    if (set)
        return 1;
    const __GlDriverRecord &record = __glDriverRecordTable[0];
    return record.vsync != 0x80000000u ? record.vsync : record.swapInterval;
}

uintptr_t HwFlush(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    return hw && SUCCEEDED(__glHwFlushAll(&hw->device)) ? 1 : 0;
}

uintptr_t HwAnswerFalse(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

uintptr_t HwNoOp(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

// A procedure not built yet: logs its name once and answers false
// (the GL side then takes its fallback path).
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
    // Every procedure slot answers: those not built yet log once.
    const __GlHwProc hwContext = s[kGlHwContextWord];
    FillNotBuilt(s, std::make_index_sequence<kGlHwProcCount>());
    for (uint32_t data : {5u, 21u, 24u, 25u, 116u, 117u, 118u, 119u, 192u})
        s[data] = nullptr;
    s[kGlHwContextWord] = hwContext;
    s[kGlHwMakeCurrent] = HwMakeCurrent;
    s[kGlHwLoseCurrent] = HwLoseCurrent;
    s[kGlHwDestroyContext] = HwDestroyContext;
    for (uint32_t noOp : {4u, 11u, 13u, 16u, 17u, 36u, 37u, 38u, 39u, 40u, 70u, 71u, 77u, 79u, 85u, 91u, 92u, 115u,
                          190u, 196u})
        s[noOp] = HwNoOp;
    for (uint32_t i = 41; i <= 65; i++)
        s[i] = HwNoOp;
    for (uint32_t i = 94; i <= 106; i++)
        s[i] = HwNoOp;
    s[7] = s[9] = s[136] = HwAnswerFalse;
    s[kGlHwFlush] = s[kGlHwFinish] = HwFlush;
    for (uint32_t region : {kGlHwNewBufferRegion, kGlHwDeleteBufferRegion, kGlHwReadBufferRegion,
                            kGlHwDrawBufferRegion})
        s[region] = HwAnswerFalse; // buffer regions answer false
    s[kGlHwSwapInterval] = HwSwapInterval;
    s[kGlHwGetCaps] = HwGetCaps;
}
