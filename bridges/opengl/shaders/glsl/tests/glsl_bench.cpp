// The draw-time sampler mapping of a program with 16 samplers against a
// plain loop touching the same 16 entries (the floor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "context/context.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/objects.h"

namespace gl_glsl_bench
{

struct GlslBenchProgram {
    GlslBenchProgram()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        program = static_cast<__GlProgramObject *>(std::calloc(1, sizeof(__GlProgramObject)));
        for (uint32_t i = 0; i < 16; i++) {
            __GlslSamplerBinding &r = samplers[i];
            r.name = "s";
            r.key = i;
            r.typeCode = 26; // sampler2D
            r.elementCount = 1;
            r.fragmentUsed = 1;
            r.fragmentSlot = i;
        }
        for (uint32_t &unit : program->samplerUnits)
            unit = 48;
        for (uint32_t i = 0; i < 16; i++)
            program->samplerUnits[i] = i;
        program->samplerBindings = samplers;
        program->samplerBindingCount = 16;
        gc->glsl.currentProgram = program;
    }
    ~GlslBenchProgram()
    {
        std::free(program);
        std::free(gc);
    }
    __GlContext *gc;
    __GlProgramObject *program;
    __GlslSamplerBinding samplers[16] = {};
};

void BM_GlslMapProgramResources(benchmark::State &state)
{
    GlslBenchProgram p;
    for (auto _ : state) {
        __glMapProgramResources(p.gc);
        benchmark::DoNotOptimize(p.program->samplerTargetConflict);
        benchmark::ClobberMemory();
    }
}

// The floor: each of the 16 entries appended to its unit's list once.
void BM_GlslMapProgramResourcesFloor(benchmark::State &state)
{
    GlslBenchProgram p;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 16; i++) {
            __GlUnitSamplers &unit = p.program->unitSamplers[p.program->samplerUnits[p.samplers[i].fragmentSlot]];
            unit.entries[2][0] = uint8_t(i);
            unit.counts[2] = 1;
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_GlslMapProgramResources);
BENCHMARK(BM_GlslMapProgramResourcesFloor);

} // namespace gl_glsl_bench
