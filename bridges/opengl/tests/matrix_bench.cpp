// The transforms' fast paths through their TEB entry stubs against the
// full combined-matrix rebuild they avoid: glLoadMatrixf of the matrix
// already loaded (a compare) and glTranslatef on the modelview (two in-place
// column updates), each against one __glMultiplyMatrix; __glNormalize
// against 1/sqrtf.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "context/context.h"

namespace gl_matrix_bench
{

void *WINAPI BenchAllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI BenchFree(__GlContext *, void *block)
{
    std::free(block);
}

struct TransformGc {
    TransformGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->os.allocateArray = BenchAllocateArray;
        gc->os.free = BenchFree;
        __glInitLimits(&gc->limits);
        if (!__glInitTransformState(gc))
            std::abort();
        gc->tableA = __glMainTemplate();
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
    }
    ~TransformGc()
    {
        __glSetCurrentContext(nullptr);
        __glFreeTransformState(gc);
        std::free(gc);
    }
    __GlContext *gc;
};

template <typename F> F StubOf(uint32_t slot)
{
    auto stub = reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
    benchmark::DoNotOptimize(stub);
    return stub;
}

void BM_MatrixFloorMultiply(benchmark::State &state)
{
    float a[16], b[16], out[16];
    for (int i = 0; i < 16; ++i)
        a[i] = float(i) * 0.5f, b[i] = float(16 - i) * 0.25f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        __glMultiplyMatrix(out, a, b);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MatrixFloorMultiply);

void BM_LoadMatrixOfTheLoadedMatrix(benchmark::State &state)
{
    TransformGc s;
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto load = StubOf<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf);
    load(m);
    s.gc->dirty = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        load(m);
    }
    if (s.gc->dirty.word[0])
        state.SkipWithError("the identical load marked something");
}
BENCHMARK(BM_LoadMatrixOfTheLoadedMatrix);

void BM_TranslateModelview(benchmark::State &state)
{
    TransformGc s;
    auto translate = StubOf<void(WINAPI *)(float, float, float)>(kGlSlotTranslatef);
    float x = 1e-6f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        translate(x, x, x);
    }
}
BENCHMARK(BM_TranslateModelview);

void BM_Normalize(benchmark::State &state)
{
    float v[3] = {3, 1, 4}, out[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        __glNormalize(out, v);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Normalize);

void BM_NormalizeBySqrtf(benchmark::State &state)
{
    float v[3] = {3, 1, 4}, out[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        const float r = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        out[0] = v[0] * r, out[1] = v[1] * r, out[2] = v[2] * r;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_NormalizeBySqrtf);

} // namespace gl_matrix_bench
