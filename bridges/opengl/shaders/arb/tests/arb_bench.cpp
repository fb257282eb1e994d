// The ARB program constant passes against their floors: the draw-time pass
// of a program reading the modelview-projection matrix, one light and four
// environment parameters after one modelview change and one parameter
// change, against a memcpy of the registers it writes; and the full load at
// bind against a loop over the 1,514 slots writing the same registers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "context/context.h"
#include "context/transform.h"
#include "hw/hw_context.h"
#include "hw/shaders/arb_constants.h"
#include "hw/shaders/constants.h"
#include "shaders/arb/programs.h"

namespace gl_arb_bench
{

void *WINAPI ArbBenchAllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI ArbBenchFree(__GlContext *, void *block)
{
    std::free(block);
}

struct ArbBenchScene {
    ArbBenchScene()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->os.allocateArray = ArbBenchAllocateArray;
        gc->os.free = ArbBenchFree;
        __glInitLimits(&gc->limits);
        gc->limits.program.envParameters[0] = 256;
        gc->limits.program.localParameters[0] = 96;
        if (!__glInitTransformState(gc))
            std::abort();
        gc->arbPrograms = static_cast<__GlArbProgramState *>(std::calloc(1, sizeof(__GlArbProgramState)));
        hw = static_cast<__GlHwContext *>(std::calloc(1, sizeof(__GlHwContext)));
        program = static_cast<__GlArbProgram *>(std::calloc(1, sizeof(__GlArbProgram)));
        record = static_cast<__GlHwArbProgram *>(std::calloc(1, sizeof(__GlHwArbProgram)));
        program->hw = record;
        std::memset(record->stateSlots, 0xFF, sizeof record->stateSlots);
        // mvp rows in c0-c3, light 0's diffuse and position in c4 and c5,
        // env[0..3] in c6-c9.
        for (uint32_t r = 0; r < 4; r++)
            record->stateSlots[kGlSlotStateMvp + r] = r;
        record->stateSlots[kGlSlotStateLight + 1] = 4;
        record->stateSlots[kGlSlotStateLight + 3] = 5;
        for (uint32_t i = 0; i < 4; i++)
            record->stateSlots[i] = 6 + i;
        record->deps.matrixBits = 1u << 20;
        record->deps.lightBits[0] = kGlDepLightDiffuse | kGlDepLightPosition;
        record->deps.lightCount = 1;
        record->deps.lightsUsed = 1;
        record->deps.envUsed[0] = 0xF;
        record->deps.usesTransformState = 1;
    }
    ~ArbBenchScene()
    {
        __glFreeTransformState(gc);
        std::free(record);
        std::free(program);
        std::free(hw);
        std::free(gc->arbPrograms);
        std::free(gc);
    }
    __GlContext *gc;
    __GlHwContext *hw;
    __GlArbProgram *program;
    __GlHwArbProgram *record;
};

void ArbDrawTimePass(benchmark::State &state)
{
    ArbBenchScene s;
    float x = 0;
    for (auto _ : state) {
        // One modelview change and one parameter change per draw.
        s.gc->transform.modelview.top->combined.m[12] = x += 1.0f;
        s.gc->dirty.word[kGlDirtyMultisample] = kGlMsModelview;
        s.gc->arbPrograms->env[0][2][0] = x;
        s.gc->arbPrograms->envDirty[0][0] = 1u << 2;
        __glHwCopyArbEnvParams(s.gc, s.program, s.hw);
        __glHwValidateArbConstants(s.gc, s.hw, s.program);
        benchmark::DoNotOptimize(s.hw->tcl.constants);
    }
}
BENCHMARK(ArbDrawTimePass);

// The floor: the five registers it writes, copied.
void ArbDrawTimeFloor(benchmark::State &state)
{
    ArbBenchScene s;
    float x = 0;
    for (auto _ : state) {
        s.gc->transform.modelview.top->combined.m[12] = x += 1.0f;
        std::memcpy(s.hw->tcl.constants[0], s.gc->transform.modelview.top->combined.m, 64);
        std::memcpy(s.hw->tcl.constants[8], s.gc->arbPrograms->env[0][2], 16);
        benchmark::DoNotOptimize(s.hw->tcl.constants);
    }
}
BENCHMARK(ArbDrawTimeFloor);

void ArbFullLoad(benchmark::State &state)
{
    ArbBenchScene s;
    for (auto _ : state) {
        __glHwRefreshArbConstants(s.program, s.gc, s.hw);
        benchmark::DoNotOptimize(s.hw->tcl.constants);
    }
}
BENCHMARK(ArbFullLoad);

// The floor: every slot looked at, the bound ones written.
void ArbFullLoadFloor(benchmark::State &state)
{
    ArbBenchScene s;
    static const float value[4] = {1, 2, 3, 4};
    for (auto _ : state) {
        for (uint32_t slot = 0; slot < kGlSlotStateCount; slot++) {
            const uint32_t r = s.record->stateSlots[slot];
            if (r < 256) {
                std::memcpy(s.hw->tcl.constants[r], value, sizeof value);
                s.hw->tcl.dirty[r / 16] |= 1u << (r % 16);
            }
        }
        benchmark::DoNotOptimize(s.hw->tcl.constants);
    }
}
BENCHMARK(ArbFullLoadFloor);

} // namespace gl_arb_bench
