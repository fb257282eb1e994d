// Redundant state calls through their TEB entry stubs (glEnable of the
// deferred GL_DEPTH_TEST and of GL_BLEND, glBlendFunc, glDepthMask) against
// an empty entry through the same stub, and a real enable/disable pair.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "context/context.h"

namespace gl_state_bench
{

void WINAPI EmptyEnable(uint32_t) {}

// A zeroed context with just the fields these calls read, built without the runtime or a board. It
// is made current on construction, so it must stay in scope while the timed loop calls through the
// stubs.
struct StateGc {
    StateGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->config.words[0] = 1; // RGBA
        gc->config.words[2] = 1; // double-buffered
        gc->limits.maxDrawBuffers = 8;
        gc->tableA = __glMainTemplate();
        // Applied and deferred words start equal, so a call that asks for the held state leaves no
        // pending work. The same holds for the colour masks below.
        gc->appliedEnables = gc->deferredEnables = 0x6; // depth test and depth writes on
        gc->appliedColorMasks = gc->deferredColorMasks = ~0u;
        __glInitStencilState(gc);
        __glInitFragmentState(gc);
        gc->enables.depthTest = 1;
        for (uint8_t &b : gc->enables.blendEnable)
            b = 1;
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
    }
    ~StateGc()
    {
        // The context stops being current before its memory goes, or the stubs would still reach
        // freed state.
        __glSetCurrentContext(nullptr);
        std::free(gc);
    }
    __GlContext *gc;
};

template <typename F> F StubOf(uint32_t slot)
{
    auto stub = reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
    // Hides the pointer's value from the optimiser, so the timed calls stay real indirect calls.
    benchmark::DoNotOptimize(stub);
    return stub;
}

void BM_StateFloorEmptyEntry(benchmark::State &state)
{
    StateGc s;
    // Replaces the entry in this context's own table, so the loop times the stub and an empty
    // call.
    s.gc->tableA.entries[kGlSlotEnable] = reinterpret_cast<__GlProc>(&EmptyEnable);
    auto enable = StubOf<void(WINAPI *)(uint32_t)>(kGlSlotEnable);
    for (auto _ : state)
        enable(0x0B71);
}
BENCHMARK(BM_StateFloorEmptyEntry);

void BM_RedundantEnableDepthTest(benchmark::State &state)
{
    StateGc s;
    auto enable = StubOf<void(WINAPI *)(uint32_t)>(kGlSlotEnable);
    for (auto _ : state)
        enable(0x0B71);
    // Checked once after the loop: a mark here would mean that the calls were not redundant and
    // the figure timed other work.
    if (s.gc->pendingFlags || s.gc->dirty.word[0])
        state.SkipWithError("the redundant call marked something");
}
BENCHMARK(BM_RedundantEnableDepthTest);

void BM_RedundantEnableBlend(benchmark::State &state)
{
    StateGc s;
    auto enable = StubOf<void(WINAPI *)(uint32_t)>(kGlSlotEnable);
    for (auto _ : state)
        enable(0x0BE2);
    if (s.gc->dirty.word[0])
        state.SkipWithError("the redundant call marked something");
}
BENCHMARK(BM_RedundantEnableBlend);

void BM_RedundantBlendFunc(benchmark::State &state)
{
    StateGc s;
    auto blendFunc = StubOf<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBlendFunc);
    // GL_ONE and GL_ZERO are the blend factors a new context holds.
    for (auto _ : state)
        blendFunc(1, 0);
    if (s.gc->dirty.word[0])
        state.SkipWithError("the redundant call marked something");
}
BENCHMARK(BM_RedundantBlendFunc);

void BM_RedundantDepthMask(benchmark::State &state)
{
    StateGc s;
    auto depthMask = StubOf<void(WINAPI *)(uint8_t)>(kGlSlotDepthMask);
    for (auto _ : state)
        depthMask(1);
    if (s.gc->pendingFlags)
        state.SkipWithError("the redundant call left work pending");
}
BENCHMARK(BM_RedundantDepthMask);

// A real change each call: GL_CULL_FACE on, then off (two calls per
// iteration, each storing and marking).
void BM_ToggleCullFacePair(benchmark::State &state)
{
    StateGc s;
    auto enable = StubOf<void(WINAPI *)(uint32_t)>(kGlSlotEnable);
    auto disable = StubOf<void(WINAPI *)(uint32_t)>(kGlSlotDisable);
    for (auto _ : state) {
        // Culling starts off in the zeroed context and ends each iteration off, so both calls
        // change state every time.
        enable(0x0B44);
        disable(0x0B44);
    }
}
BENCHMARK(BM_ToggleCullFacePair);

} // namespace gl_state_bench
