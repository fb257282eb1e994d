// The array draw's validation with unchanged arrays and nothing dirty, and
// with one blend change per draw, against the floor: the same tail (the
// path's validation, the emitter and the completion) called directly on
// no-op procedures.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "context/context.h"

namespace gl_draw_bench
{

// Stands in for a back-end procedure and does no work, so a timed loop measures the code around
// the call. The arguments are ignored and the answer is a constant 1.
uintptr_t NoOpSlot(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}

// Sets up a context by hand, without a window. The context keeps a pointer to the arrays member,
// so a DrawGc must stay where it was built.
struct DrawGc {
    DrawGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->config.words[0] = 1; // RGBA
        gc->config.words[2] = 1; // double-buffered
        __glInitLimits(&gc->limits);
        gc->limits.maxLights = 8;
        gc->tableA = __glMainTemplate();
        __glInitStencilState(gc);
        __glInitFragmentState(gc);
        __glInitLightingState(gc);
        __glInitDrawState(gc);
        // These slots must be filled before the validation below, which would otherwise call
        // through the null pointers calloc left.
        for (uint32_t slot : {uint32_t(kGlHwDraw), uint32_t(kGlHwDrawDone), uint32_t(kGlHwDrawEmitter),
                              uint32_t(kGlHwValidateState), uint32_t(kGlHwBeforeCpuPixelOp)})
            gc->hwProcs.slot[slot] = NoOpSlot;
        gc->procsInForce = &gc->hwProcs;
        gc->os.initLock(&__glDrawableChangeLock);
        // Two interleaved arrays of three floats: 12 + 12 bytes give the stride of 24, and the
        // second starts three floats in.
        arrays.arrays[0] = {3, 0x1406, 24, 24, 0, 0, reinterpret_cast<const uint8_t *>(vertices), 0};
        arrays.arrays[2] = {3, 0x1406, 24, 24, 0, 0, reinterpret_cast<const uint8_t *>(vertices + 3), 0};
        arrays.enabledMask = 1u | 1u << 2;
        gc->draw.arrays = &arrays;
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
        // This untimed first validation uses up the marks for the whole state, so the loops start
        // with nothing dirty.
        __glMarkAllDirty(gc);
        __glValidateArrayDraw(gc, 4);
        gc->draw.layoutValid = 1; // the array entry points: nothing changed since
    }
    ~DrawGc()
    {
        // The context is taken off the thread before its memory is freed.
        __glSetCurrentContext(nullptr);
        gc->os.deleteLock(&__glDrawableChangeLock);
        std::free(gc);
    }
    __GlContext *gc;
    __GlArrayState arrays = {};
    float vertices[64] = {};
};

void BM_DrawFloorTail(benchmark::State &state)
{
    DrawGc d;
    __GlContext *gc = d.gc;
    __GlHwProc *slots = gc->hwProcs.slot;
    for (auto _ : state) {
        slots[kGlHwDraw](gc, 4, 0, 0);
        gc->procsInForce->slot[kGlHwDrawEmitter](gc, 0, 0, 0);
        slots[kGlHwDrawDone](gc, 0, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawFloorTail);

void BM_ValidateArrayDrawUnchanged(benchmark::State &state)
{
    DrawGc d;
    for (auto _ : state)
        __glValidateArrayDraw(d.gc, 4);
    // Checked once after the loop: work left over or a skipped draw would make the timing
    // meaningless.
    if (d.gc->dirty.word[kGlDirtySummary] || d.gc->draw.skip)
        state.SkipWithError("the unchanged draw found work");
}
BENCHMARK(BM_ValidateArrayDrawUnchanged);

void BM_ValidateArrayDrawBlendChange(benchmark::State &state)
{
    DrawGc d;
    auto blendFunc = reinterpret_cast<void(WINAPI *)(uint32_t, uint32_t)>(
        reinterpret_cast<void *>(__glStubOf(kGlSlotBlendFunc)));
    uint32_t source = 0x0302;
    for (auto _ : state) {
        // The XOR flips one bit, 0x0302 to 0x0300 and back, so each call differs from the factors
        // last applied and is not filtered out.
        source ^= 0x0302 ^ 0x0300; // GL_SRC_ALPHA and GL_SRC_COLOR by turns
        blendFunc(source, 0x0303);
        __glValidateArrayDraw(d.gc, 4);
    }
}
BENCHMARK(BM_ValidateArrayDrawBlendChange);

} // namespace gl_draw_bench
