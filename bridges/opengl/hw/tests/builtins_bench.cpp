// The GLSL built-in update with one modelview change per draw against the
// plain store of the same floats: a program reading gl_ModelViewMatrix, and
// one reading it with gl_ModelViewProjectionMatrix (whose product the
// update computes, the plain store only copies).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "context/context.h"
#include "context/transform.h"
#include "hw/programs/programs.h"

namespace gl_builtins_bench
{

// Times the built-in uniform update against a memcpy of the same number of matrices. BuiltinsGc
// builds a zeroed context with a working transform state and a table whose one buffer points at
// local vectors. Both run functions change one modelview float per iteration, and the four
// benchmarks pair them for one and two matrices.
void *WINAPI BuiltinsAllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI BuiltinsFree(__GlContext *, void *block)
{
    std::free(block);
}

struct BuiltinsGc {
    BuiltinsGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        // The allocator is replaced before the transform state is set up, since that state
        // allocates through it; allocation and free have to stay a calloc and free pair.
        gc->os.allocateArray = BuiltinsAllocateArray;
        gc->os.free = BuiltinsFree;
        __glInitLimits(&gc->limits);
        if (!__glInitTransformState(gc))
            std::abort();
        table = std::make_unique<__GlHwBuiltinTable>();
        std::memset(table.get(), 0, sizeof(__GlHwBuiltinTable));
        storage.assign(256, 0);
        registers.assign(64, 0);
        __GlHwProgramBuffer &b = table->buffers[0][0];
        b.cpu = storage.data();
        b.dwords = uint32_t(storage.size());
        b.registerDirty = registers.data();
        table->any = 1;
        // Records 0 and 8 match the usage bits 0x1 and 0x100. Their offsets are 0 and 64, the same
        // word positions where RunPlain puts its two copies.
        for (uint32_t r : {0u, 8u}) {
            table->records[r].used[0] = 1;
            table->records[r].offset[0] = r * 8;
        }
    }
    ~BuiltinsGc()
    {
        // The transform state goes first, because it is reached through gc and freed with gc's
        // callbacks.
        __glFreeTransformState(gc);
        std::free(gc);
    }
    __GlContext *gc;
    std::unique_ptr<__GlHwBuiltinTable> table;
    std::vector<uint32_t> storage;
    std::vector<uint8_t> registers;
};

void RunUpdate(benchmark::State &state, uint32_t usage)
{
    BuiltinsGc g;
    g.table->matrixUsage = usage;
    __GlHwBuiltinChanges changes{};
    // Only this bit is set, so the second benchmark's product has to be updated from the modelview
    // change alone.
    changes.matrices = 0x2;
    float *mv = g.gc->transform.modelview.top->matrix.m;
    float x = 0;
    for (auto _ : state) {
        mv[12] = x += 1.0f; // one modelview change per draw
        __glHwUpdateBuiltinUniforms(g.gc, g.table.get(), changes);
        benchmark::DoNotOptimize(g.storage.data());
    }
}

void RunPlain(benchmark::State &state, uint32_t matrices)
{
    BuiltinsGc g;
    float *mv = g.gc->transform.modelview.top->matrix.m;
    float x = 0;
    for (auto _ : state) {
        mv[12] = x += 1.0f;
        for (uint32_t i = 0; i < matrices; i++)
            std::memcpy(g.storage.data() + i * 64, mv, 64);
        // Without this the compiler could drop copies that nothing reads.
        benchmark::DoNotOptimize(g.storage.data());
    }
}

void BM_BuiltinsModelViewUpdate(benchmark::State &state)
{
    RunUpdate(state, 0x1);
}
void BM_BuiltinsModelViewPlain(benchmark::State &state)
{
    RunPlain(state, 1);
}
void BM_BuiltinsModelViewAndProductUpdate(benchmark::State &state)
{
    RunUpdate(state, 0x1 | 0x100);
}
void BM_BuiltinsModelViewAndProductPlain(benchmark::State &state)
{
    RunPlain(state, 2);
}
BENCHMARK(BM_BuiltinsModelViewUpdate);
BENCHMARK(BM_BuiltinsModelViewPlain);
BENCHMARK(BM_BuiltinsModelViewAndProductUpdate);
BENCHMARK(BM_BuiltinsModelViewAndProductPlain);

} // namespace gl_builtins_bench
