// A GL call through its forwarder (which jumps through the current proc
// table, here the TEB stub table) against the same call through the TEB
// stub table itself.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "context/context.h"
#include "wgl/wgl_extensions.h"

namespace
{

uint32_t WINAPI EmptyWglEntry(uint32_t list)
{
    return list;
}

struct WglBenchGc {
    WglBenchGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->tableA.entries[kGlSlotIsList] = reinterpret_cast<__GlProc>(&EmptyWglEntry);
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
        __wglCurrentProcTable = &__glStubProcTable();
        __wglResetWglExtensions();
    }
    ~WglBenchGc()
    {
        __glSetCurrentContext(nullptr);
        std::free(gc);
    }
    __GlContext *gc;
};

void BM_ForwarderCall(benchmark::State &state)
{
    WglBenchGc b;
    // The pointer DrvGetProcAddress hands out.
    auto call = reinterpret_cast<uint32_t(WINAPI *)(uint32_t)>(reinterpret_cast<void *>(DrvGetProcAddress("glIsList")));
    if (reinterpret_cast<__GlProc>(call) != __wglForwarderTable.entries[kGlSlotIsList]) {
        state.SkipWithError("no forwarder");
        return;
    }
    benchmark::DoNotOptimize(call);
    uint32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(call(i++));
}
BENCHMARK(BM_ForwarderCall);

void BM_TebStubTableCall(benchmark::State &state)
{
    WglBenchGc b;
    auto call = reinterpret_cast<uint32_t(WINAPI *)(uint32_t)>(__glStubOf(kGlSlotIsList));
    benchmark::DoNotOptimize(call);
    uint32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(call(i++));
}
BENCHMARK(BM_TebStubTableCall);

} // namespace
