// A 10,000-node list of glListBase run by glCallList against the same
// implementation called directly 10,000 times: the execute loop's cost per
// recorded command over a plain call.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "context/context.h"
#include "context/gl_enums.h"
#include "lists/execute.h"
#include "lists/records.h"
#include "tests/counting_alloc.h"

namespace gl_lists_bench
{

constexpr uint32_t kNodes = 10000;

struct ListGc {
    ListGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = GlCountingAlloc::Block();
        gc->limits.maxListNesting = 64;
        gc->renderMode = GL_RENDER;
        gc->tableA = __glMainTemplate();
        gc->tableD = __glListCompileTemplate();
        gc->framebuffer.drawFramebuffer = gc->framebuffer.readFramebuffer = &gc->framebuffer.windowFramebuffer;
        __glInitListState(gc);
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
        __glNewList(1, gl::GL_COMPILE);
        for (uint32_t i = 0; i < kNodes; i++)
            __glListCompile_ListBase(i);
        __glEndList();
    }
    ~ListGc()
    {
        __glFreeListState(gc);
        __glSetCurrentContext(nullptr);
        std::free(gc);
    }
    __GlContext *gc;
};

void BM_ListFloorDirectCalls(benchmark::State &state)
{
    ListGc s;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kNodes; i++)
            __glListBase(i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(BM_ListFloorDirectCalls);

void BM_ListCallOfCheapStateNodes(benchmark::State &state)
{
    ListGc s;
    for (auto _ : state) {
        __glCallList(1);
        benchmark::ClobberMemory();
    }
    if (s.gc->lists.base != kNodes - 1)
        state.SkipWithError("the list did not run");
    state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(BM_ListCallOfCheapStateNodes);

} // namespace gl_lists_bench
