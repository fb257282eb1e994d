// The draw packet emitters and the vertex shader cache against their
// floors: a consecutive draw (estimate and emitter) against a memcpy of its
// dwords plus one indirect call, quads converted to triangles against a
// memcpy of the output, and a cache hit against a 28-byte memcmp.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/emitters.h"
#include "hw/hw_context.h"
#include "hw/tcl.h"

namespace gl_emitters_bench
{

struct DrawGc {
    DrawGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        hw = static_cast<__GlHwContext *>(std::calloc(1, sizeof(__GlHwContext)));
        gc->hwProcs.slot[kGlHwContextWord] = reinterpret_cast<__GlHwProc>(hw);
        __glHwInitDrawEmitters(13);
        buffer.resize(1 << 20);
    }
    ~DrawGc()
    {
        std::free(hw);
        std::free(gc);
    }
    __GlContext *gc;
    __GlHwContext *hw;
    std::vector<uint32_t> buffer;
};

void BM_GlEmitConsecutiveDraw(benchmark::State &state)
{
    DrawGc d;
    __GlHwDrawParams &p = d.hw->drawParams;
    p.drawCount = 3;
    p.drawInstances = 1;
    __glHwSelectDrawEmitter(d.gc, gl::GL_TRIANGLES, 0, false);
    uint32_t dwords = 0;
    for (auto _ : state) {
        p.cmdStart = p.cmdWrite = d.buffer.data();
        const uint32_t estimate = __glHwEstimateDrawSize(d.gc);
        __glHwDrawEmitterOf(d.gc)(d.gc);
        benchmark::DoNotOptimize(estimate);
        dwords = uint32_t(p.cmdWrite - p.cmdStart);
        benchmark::ClobberMemory();
    }
    state.counters["dwords"] = dwords;
}
BENCHMARK(BM_GlEmitConsecutiveDraw);

void CopyWords(uint32_t *to, const uint32_t *from, size_t n)
{
    std::memcpy(to, from, n * 4);
}

void BM_GlEmitConsecutiveDrawFloor(benchmark::State &state)
{
    std::vector<uint32_t> from(3, 7), to(3);
    void (*volatile copy)(uint32_t *, const uint32_t *, size_t) = CopyWords;
    for (auto _ : state) {
        copy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.counters["dwords"] = 3;
}
BENCHMARK(BM_GlEmitConsecutiveDrawFloor);

void BM_GlQuadsAsTriangles(benchmark::State &state)
{
    DrawGc d;
    __GlHwDrawParams &p = d.hw->drawParams;
    p.drawCount = uint32_t(state.range(0));
    p.drawInstances = 1;
    __glHwSelectDrawEmitter(d.gc, gl::GL_QUADS, 0, true);
    uint32_t dwords = 0;
    for (auto _ : state) {
        p.cmdStart = p.cmdWrite = d.buffer.data();
        __glHwDrawEmitterOf(d.gc)(d.gc);
        dwords = uint32_t(p.cmdWrite - p.cmdStart);
        benchmark::ClobberMemory();
    }
    state.counters["dwords"] = dwords;
}
BENCHMARK(BM_GlQuadsAsTriangles)->Arg(4096)->Arg(65536);

void BM_GlQuadsAsTrianglesFloor(benchmark::State &state)
{
    const size_t dwords = size_t(state.range(0)) / 4 * 3 + 1;
    std::vector<uint32_t> from(dwords, 7), to(dwords);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), dwords * 4);
        benchmark::ClobberMemory();
    }
    state.counters["dwords"] = double(dwords);
}
BENCHMARK(BM_GlQuadsAsTrianglesFloor)->Arg(4096)->Arg(65536);

void BM_GlVsCacheHit(benchmark::State &state)
{
    __GlHwVsCache cache;
    __glHwInitVsCache(&cache, kGlVsCacheEntries, nullptr, nullptr);
    uint32_t key[7] = {0x80000004, 0x00010000, 0, 0, 0, 0x2000, 0};
    for (uint32_t i = 0; i < 64; ++i) {
        key[2] = i;
        __glHwAddVsCacheEntry(&cache, key);
    }
    key[2] = 17;
    for (auto _ : state)
        benchmark::DoNotOptimize(__glHwFindVsCacheEntry(&cache, key));
    __glHwTermVsCache(&cache);
}
BENCHMARK(BM_GlVsCacheHit);

void BM_GlVsCacheHitFloor(benchmark::State &state)
{
    uint32_t a[7] = {0x80000004, 0x00010000, 17, 0, 0, 0x2000, 0}, b[7];
    std::memcpy(b, a, sizeof b);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(std::memcmp(a, b, sizeof a));
    }
}
BENCHMARK(BM_GlVsCacheHitFloor);

} // namespace gl_emitters_bench
