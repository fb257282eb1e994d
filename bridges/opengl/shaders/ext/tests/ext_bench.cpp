// The extension vertex shader's draw-time bound-state pass against its
// floor: a shader binding the modelview-projection matrix, light 0's
// diffuse colour and position and the fog parameters, after one modelview
// change, against a memcpy of the registers it writes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "context/context.h"
#include "context/transform.h"
#include "hw/hw_context.h"
#include "hw/shaders/constants.h"
#include "hw/shaders/records.h"

namespace gl_ext_bench
{

void *WINAPI ExtBenchAllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI ExtBenchFree(__GlContext *, void *block)
{
    std::free(block);
}

struct ExtBenchScene {
    ExtBenchScene()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->os.allocateArray = ExtBenchAllocateArray;
        gc->os.free = ExtBenchFree;
        __glInitLimits(&gc->limits);
        if (!__glInitTransformState(gc))
            std::abort();
        hw = static_cast<__GlHwContext *>(std::calloc(1, sizeof(__GlHwContext)));
        record = static_cast<__GlHwShaderRecord *>(std::calloc(1, sizeof(__GlHwShaderRecord)));
        __GlHwBindingArea &b = record->binding;
        std::memset(b.stateSlots, 0xFF, sizeof b.stateSlots);
        // mvp rows in c0-c3, light 0's diffuse and position in c4 and c5,
        // the fog parameters in c6 (as the translation lays them out).
        for (uint32_t r = 0; r < 4; r++)
            b.stateSlots[kGlSlotStateMvp + r] = r;
        b.stateSlots[kGlSlotStateLight + 1] = 4;
        b.stateSlots[kGlSlotStateLight + 3] = 5;
        b.stateSlots[kGlSlotStateFogParams] = 6;
        b.deps.matrixBits = 1u << 20;
        b.deps.lightBits[0] = kGlDepLightDiffuse | kGlDepLightPosition;
        b.deps.lightCount = 1;
        b.deps.lightsUsed = 1;
        b.deps.miscBits = kGlDepFogParams;
        b.deps.usesTransformState = 1;
        block = {hw->tcl.constants, hw->tcl.dirty, 4};
    }
    ~ExtBenchScene()
    {
        __glFreeTransformState(gc);
        std::free(record);
        std::free(hw);
        std::free(gc);
    }
    __GlContext *gc;
    __GlHwContext *hw;
    __GlHwShaderRecord *record;
    __GlHwConstantBlock block;
};

void ExtDrawTimePass(benchmark::State &state)
{
    ExtBenchScene s;
    float x = 0;
    for (auto _ : state) {
        // One modelview change per draw.
        s.gc->transform.modelview.top->combined.m[12] = x += 1.0f;
        s.gc->dirty.word[kGlDirtyMultisample] = kGlMsModelview;
        bool written = false;
        __glHwUpdateExtBoundStateConstants(s.gc, s.record->binding.deps, s.record->binding.stateSlots, s.block,
                                           false, &written);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(s.hw->tcl.constants);
    }
}
BENCHMARK(ExtDrawTimePass);

// The floor: the four registers it writes, copied.
void ExtDrawTimeFloor(benchmark::State &state)
{
    ExtBenchScene s;
    float x = 0;
    for (auto _ : state) {
        s.gc->transform.modelview.top->combined.m[12] = x += 1.0f;
        std::memcpy(s.hw->tcl.constants[0], s.gc->transform.modelview.top->combined.m, 64);
        benchmark::DoNotOptimize(s.hw->tcl.constants);
    }
}
BENCHMARK(ExtDrawTimeFloor);

} // namespace gl_ext_bench
