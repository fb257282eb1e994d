// glEvalMesh2(GL_FILL) over a 64 x 64 grid of a three-component patch of
// orders 4 and 20, its points issued into recording entries, against the
// floor: every grid point of the same patch evaluated once by the Bernstein
// recurrence in a plain loop. Then meshes of 1,024 and 2,000 columns (the
// columns beyond the kept row evaluated twice), per point.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"

namespace gl_evaluators_bench
{

// The context callbacks take a context first and 32-bit sizes. These four ignore the context and
// go straight to the C heap, so a block from any of them can be resized or freed by the others.
void *WINAPI Allocate(__GlContext *, uint32_t bytes)
{
    return std::calloc(1, bytes);
}
void *WINAPI AllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void *WINAPI Reallocate(__GlContext *, void *block, uint32_t bytes)
{
    return std::realloc(block, bytes);
}
void WINAPI Free(__GlContext *, void *block)
{
    std::free(block);
}

// What the recording entries keep: the last vertex and how many came.
float g_last[4];
// Counts vertex calls over the whole process; the benchmarks never reset it, and it wraps at 32
// bits.
uint32_t g_vertices = 0;
void WINAPI RecordVertex(const float *v)
{
    g_last[0] = v[0];
    g_last[1] = v[1];
    g_last[2] = v[2];
    g_vertices++;
}
void WINAPI RecordMode(uint32_t) {}
void WINAPI RecordEnd() {}

struct EvalGc {
    EvalGc()
    {
        // Zeroed memory, so the fields not set below read as zero or null.
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->os.allocate = Allocate;
        gc->os.allocateArray = AllocateArray;
        gc->os.reallocate = Reallocate;
        gc->os.free = Free;
        gc->limits.maxEvalOrder = 40;
        // The table is a copy of the template: replacing entries here leaves the template itself
        // as it was, and Entry below still fetches the real evaluator calls from it.
        gc->tableA = __glMainTemplate();
        gc->tableA.entries[kGlSlotBegin] = reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&RecordMode));
        gc->tableA.entries[kGlSlotEnd] = reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&RecordEnd));
        gc->tableA.entries[kGlSlotVertex3fv] =
            reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&RecordVertex));
        // Comes after the allocation callbacks and the order limit are in place, and aborts on
        // failure since a constructor of a benchmark has no other result to give.
        if (!__glInitEvaluatorState(gc))
            std::abort();
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
        // Index 7 is the target's distance from GL_MAP2_COLOR_4, the first of the two-dimensional
        // targets.
        gc->enables.map2Enable[7] = 1; // GL_MAP2_VERTEX_3
    }
    // The evaluator state is released while the context that owns its callbacks still exists; the
    // context block goes last.
    ~EvalGc()
    {
        __glSetCurrentContext(nullptr);
        __glFreeEvaluatorState(gc);
        std::free(gc);
    }
    __GlContext *gc;
};

template <typename F> F Entry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glMainTemplate().entries[slot]));
}

// Fixed values in [-1, 1], the same on each run and for both benchmarks: i = 3 gives 111 % 101 =
// 10, then (10 - 50) / 50 = -0.8.
std::vector<float> Patch(int order)
{
    std::vector<float> p(size_t(order) * size_t(order) * 3);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = float(int(i * 37 % 101) - 50) / 50.0f;
    return p;
}

// Point (a, b) lies at (a * order + b) * 3, hence strides of 3 * order in u and 3 in v. The points
// die on return, which is fine as glMap2f copies them.
void SetPatch(int order, int un, int vn)
{
    const std::vector<float> p = Patch(order);
    Entry<void(WINAPI *)(uint32_t, float, float, int32_t, int32_t, float, float, int32_t, int32_t,
                         const float *)>(kGlSlotMap2f)(gl::GL_MAP2_VERTEX_3, 0, 1, 3 * order, order, 0, 1, 3,
                                                        order, p.data());
    Entry<void(WINAPI *)(int32_t, float, float, int32_t, float, float)>(kGlSlotMapGrid2f)(un, 0, 1, vn, 0, 1);
}

void BM_EvalMesh2Fill(benchmark::State &state)
{
    EvalGc s;
    const int order = int(state.range(0)), un = int(state.range(1)), vn = int(state.range(2));
    SetPatch(order, un, vn);
    const auto mesh = Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotEvalMesh2);
    for (auto _ : state) {
        mesh(gl::GL_FILL, 0, un, 0, vn);
        benchmark::DoNotOptimize(g_last);
    }
    // Counts grid points, not issued vertices: 64 x 64 gives 65 * 65 = 4225 items, though a fill
    // issues inner rows twice.
    state.SetItemsProcessed(int64_t(state.iterations()) * (un + 1) * (vn + 1));
}
BENCHMARK(BM_EvalMesh2Fill)->Args({4, 64, 64})->Args({20, 64, 64})->Args({4, 4, 1024})->Args({4, 4, 2000});

// The floor: the grid's points, each once, by the recurrence and the sums.
void BM_EvalFloorBernsteinLoop(benchmark::State &state)
{
    const int order = int(state.range(0)), un = int(state.range(1)), vn = int(state.range(2));
    const std::vector<float> p = Patch(order);
    float bu[kGlEvalMaxOrder], bv[kGlEvalMaxOrder], out[3];
    for (auto _ : state) {
        for (int i = 0; i <= un; i++) {
            // The u basis is shared by a whole row, while the v basis is recomputed at each point.
            __glBernsteinBasis(order, float(i) / float(un), bu);
            for (int j = 0; j <= vn; j++) {
                __glBernsteinBasis(order, float(j) / float(vn), bv);
                out[0] = out[1] = out[2] = 0;
                for (int a = 0; a < order; a++) {
                    float row[3] = {0, 0, 0};
                    for (int b = 0; b < order; b++)
                        for (int c = 0; c < 3; c++)
                            row[c] += bv[b] * p[size_t((a * order + b) * 3 + c)];
                    for (int c = 0; c < 3; c++)
                        out[c] += bu[a] * row[c];
                }
                benchmark::DoNotOptimize(out);
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (un + 1) * (vn + 1));
}
BENCHMARK(BM_EvalFloorBernsteinLoop)->Args({4, 64, 64})->Args({20, 64, 64});

} // namespace gl_evaluators_bench
