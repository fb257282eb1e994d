// The hardware validation (procedure slot 30) and the rasterizer and
// fragment-output emitters of one draw, with nothing dirty, one blend
// function change and everything dirty; each reports the dwords it wrote
// ("dwords") beside a memcpy of as many dwords, the floor the emission is
// measured against.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "os/os.h"

namespace gl_output_regs_bench
{

struct EmitGc {
    EmitGc()
    {
        // The fixed-state cache takes its memory from the common layer's heap.
        OsHeapSettings heap = {0, 0x100000, 0, nullptr};
        osCreateHeap(&heap);
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        hw = static_cast<__GlHwContext *>(std::calloc(1, sizeof(__GlHwContext)));
        gc->hwProcs.slot[kGlHwContextWord] = reinterpret_cast<__GlHwProc>(hw);
        gc->limits.maxClipPlanes = 6;
        __glInitStencilState(gc);
        __glInitFragmentState(gc);
        gc->lighting.shadeModel = gl::GL_SMOOTH;
        gc->raster.polygon.frontMode = gc->raster.polygon.backMode = gl::GL_FILL;
        gc->raster.polygon.cullFaceMode = gl::GL_BACK;
        gc->raster.polygon.frontFace = gl::GL_CCW;
        gc->viewport = {0, 0, 640, 480};
        gc->draw.lastPrimitive = gl::GL_TRIANGLES;
        __glHwInitStateArea(hw, 14);
        hw->state.drawableWidth = 640;
        hw->state.drawableHeight = 480;
        buffer.assign(8192, 0);
        // A first emission fills the fixed-state cache.
        __glMarkAllDirtyBlock(gc->dirty, 8, 6);
        __glHwResetStateTracking(hw);
        Run();
    }
    ~EmitGc()
    {
        __glHwTermStateArea(hw);
        std::free(hw);
        std::free(gc);
    }
    // One draw's validation and emission; the dwords written.
    uint32_t Run()
    {
        __glHwValidateState(gc, 0, 0, 0);
        std::memset(gc->dirty.word, 0, sizeof gc->dirty.word);
        gc->dirty.unitMask = 0;
        __GlHwStateGroups &g = hw->state.groups;
        g.commandStart = g.commandWrite = buffer.data();
        g.commandReserved = uint32_t(buffer.size());
        __glHwEmitRasterState(hw, gc);
        __glHwEmitOutputState(gc, hw);
        return uint32_t(g.commandWrite - g.commandStart);
    }
    __GlContext *gc;
    __GlHwContext *hw;
    std::vector<uint32_t> buffer;
};

void Report(benchmark::State &state, uint32_t dwords)
{
    state.counters["dwords"] = dwords;
}

void BM_EmitNothingDirty(benchmark::State &state)
{
    EmitGc s;
    uint32_t dwords = 0;
    for (auto _ : state)
        dwords = s.Run();
    Report(state, dwords);
}
BENCHMARK(BM_EmitNothingDirty);

void BM_EmitOneBlendChange(benchmark::State &state)
{
    EmitGc s;
    uint32_t dwords = 0;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        s.gc->fragment.blendSrcRgb = flip ? gl::GL_SRC_ALPHA : gl::GL_ONE;
        __glMarkDirty(s.gc->dirty, kGlDirtyRaster, kGlRasterBlendFunc);
        dwords = s.Run();
    }
    Report(state, dwords);
}
BENCHMARK(BM_EmitOneBlendChange);

void BM_EmitEverythingDirty(benchmark::State &state)
{
    EmitGc s;
    uint32_t dwords = 0;
    for (auto _ : state) {
        __glMarkAllDirtyBlock(s.gc->dirty, 8, 6);
        s.gc->dirty.unitMask = 0;
        __glHwResetStateTracking(s.hw);
        dwords = s.Run();
    }
    Report(state, dwords);
}
BENCHMARK(BM_EmitEverythingDirty);

// The floor: a memcpy of the dwords a case writes (Arg).
void BM_EmitFloorMemcpy(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint32_t> from(n, 0x25001008), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    Report(state, uint32_t(n));
}
BENCHMARK(BM_EmitFloorMemcpy)->Arg(24)->Arg(64)->Arg(256);

} // namespace gl_output_regs_bench
