// The draw-time sampler mapping of a program with 16 samplers against a
// plain loop touching the same 16 entries (the floor). glUniform4fv and
// glUniformMatrix4fv through the entry stubs, with a new value and with the
// value already held, against a memcmp and memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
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

// A current program of a vec4 and a mat4 the fragment stage reads.
struct GlslBenchUniforms {
    GlslBenchUniforms()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        program = static_cast<__GlProgramObject *>(std::calloc(1, sizeof(__GlProgramObject)));
        placement.stageUsed[2] = 1;
        uniforms[0] = {"c", gl::GL_FLOAT_VEC4, 1, 4, values, &placement, 0, 0, 0, 0};
        uniforms[1] = {"m", gl::GL_FLOAT_MAT4, 1, 16, values + 4, &placement, 0, 0, 1, 1};
        locations[0] = {0, 0, 0};
        locations[1] = {0, 1, 0};
        program->uniforms = uniforms;
        program->uniformCount = 2;
        program->locations = locations;
        program->locationCount = 2;
        program->linkStatus = 1;
        gc->glsl.currentProgram = program;
        gc->shaderNames = reinterpret_cast<__GlNameTable *>(&names); // present; the setters look nothing up
        gc->renderMode = gl::GL_RENDER;
        gc->tableA = __glMainTemplate();
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
    }
    ~GlslBenchUniforms()
    {
        __glSetCurrentContext(nullptr);
        std::free(program);
        std::free(gc);
    }
    template <typename F> F Stub(uint32_t slot)
    {
        return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
    }
    __GlContext *gc;
    __GlProgramObject *program;
    __GlUniform uniforms[2] = {};
    __GlUniformLocation locations[2] = {};
    __GlUniformPlacement placement = {};
    uint32_t values[20] = {};
    uint64_t names = 0;
};

using GlslBenchFv = void(WINAPI *)(int32_t, int32_t, const float *);
using GlslBenchMat = void(WINAPI *)(int32_t, int32_t, uint8_t, const float *);

// Two values taken in turn (new) or one (the compare hit).
void BM_GlslUniform4fv(benchmark::State &state)
{
    GlslBenchUniforms u;
    const auto set = u.Stub<GlslBenchFv>(kGlSlotUniform4fv);
    const float values[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const bool alternate = state.range(0) != 0;
    uint32_t k = 0;
    for (auto _ : state) {
        set(0, 1, values[k]);
        k ^= alternate ? 1u : 0u;
        benchmark::ClobberMemory();
    }
}

void BM_GlslUniformMatrix4fv(benchmark::State &state)
{
    GlslBenchUniforms u;
    const auto set = u.Stub<GlslBenchMat>(kGlSlotUniformMatrix4fv);
    float values[2][16];
    for (uint32_t i = 0; i < 16; i++)
        values[0][i] = float(i), values[1][i] = float(i) + 0.5f;
    const bool alternate = state.range(0) != 0;
    uint32_t k = 0;
    for (auto _ : state) {
        set(1, 1, 0, values[k]);
        k ^= alternate ? 1u : 0u;
        benchmark::ClobberMemory();
    }
}

// The floor: a memcmp, then a memcpy when the bytes differ.
template <size_t kBytes> void BM_GlslUniformFloor(benchmark::State &state)
{
    uint32_t copy[kBytes / 4] = {};
    float values[2][kBytes / 4];
    for (uint32_t i = 0; i < kBytes / 4; i++)
        values[0][i] = float(i), values[1][i] = float(i) + 0.5f;
    const bool alternate = state.range(0) != 0;
    uint32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(values[k]);
        if (std::memcmp(copy, values[k], kBytes) != 0)
            std::memcpy(copy, values[k], kBytes);
        k ^= alternate ? 1u : 0u;
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_GlslUniform4fv)->Arg(1)->Arg(0);
BENCHMARK(BM_GlslUniformFloor<16>)->Arg(1)->Arg(0);
BENCHMARK(BM_GlslUniformMatrix4fv)->Arg(1)->Arg(0);
BENCHMARK(BM_GlslUniformFloor<64>)->Arg(1)->Arg(0);

} // namespace gl_glsl_bench
