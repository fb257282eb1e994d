// The immediate-mode entries through their TEB entry stubs into a batch
// whose draws reach a counting validate slot: glColor3f + glVertex3f per
// vertex in 1,000-vertex strips against the same two calls into empty
// entries, and glColor4f + glNormal3f + glVertex3f per vertex in
// 10,000-vertex primitives against a loop of three indirect calls storing
// the same 11 floats; then one restart and one widen, each against the same
// primitives without it.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "context/context.h"
#include "immediate/members.h"

namespace gl_immediate_bench
{

uint32_t g_draws = 0;
uintptr_t CountDraw(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    g_draws++;
    return 1;
}

void *WINAPI Allocate(__GlContext *, uint32_t bytes)
{
    return std::calloc(1, bytes);
}
void WINAPI Free(__GlContext *, void *block)
{
    std::free(block);
}

struct ImmGc {
    explicit ImmGc(uint32_t readMask)
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->os.allocate = Allocate;
        gc->os.free = Free;
        gc->tableA = gc->tableB = gc->tableC = __glMainTemplate();
        __glFillImmCurrentTable(&gc->tableA);
        __glFillImmBuildTable(&gc->tableB);
        __glFillImmReplayTable(&gc->tableC);
        __glInitVertexBatch(gc);
        gc->batch.mergeOption = 1;
        gc->batch.inputs.overrideWord = 1;
        gc->batch.inputs.overrideMask = readMask;
        if (!__glAllocVertexBatchBuffers(gc))
            std::abort();
        __glImmBeginBatch(gc, 0);
        gc->procsInForce = &gc->hwProcs;
        gc->hwProcs.slot[19] = CountDraw;
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
    }
    ~ImmGc()
    {
        __glSetCurrentContext(nullptr);
        __glFreeVertexBatchState(gc);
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
using Fn0 = void(WINAPI *)();
using Fn1 = void(WINAPI *)(uint32_t);
using Fn3 = void(WINAPI *)(float, float, float);
using Fn4 = void(WINAPI *)(float, float, float, float);

// The dispatch floor: the two calls into the empty entries of their size.
void BM_ImmFloorTwoEmptyEntries(benchmark::State &state)
{
    ImmGc s(0x9);
    s.gc->tableA.entries[kGlSlotColor3f] = __glNop(12);
    s.gc->tableA.entries[kGlSlotVertex3f] = __glNop(12);
    auto color = StubOf<Fn3>(kGlSlotColor3f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    float x = 0;
    for (auto _ : state) {
        color(0.5f, 0.25f, 1.0f);
        vertex(x, 1.0f, 0.0f);
        x += 1.0f;
    }
}
BENCHMARK(BM_ImmFloorTwoEmptyEntries);

// One vertex per iteration on the fast path; glBegin/glEnd every 1,000.
void BM_ImmColor3fVertex3fStrips(benchmark::State &state)
{
    ImmGc s(0x9);
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto color = StubOf<Fn3>(kGlSlotColor3f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    uint32_t n = 0;
    float x = 0;
    begin(5);
    for (auto _ : state) {
        color(0.5f, 0.25f, 1.0f);
        vertex(x, 1.0f, 0.0f);
        x += 1.0f;
        if (++n == 1000) {
            end();
            begin(5);
            n = 0;
        }
    }
    end();
    if (s.gc->error)
        state.SkipWithError("an error was recorded");
}
BENCHMARK(BM_ImmColor3fVertex3fStrips);

// A texture call added to the colour and position of each vertex, and four
// units' glMultiTexCoord2f before the position, against the vertex above.
using FnT2 = void(WINAPI *)(float, float);
using FnM2 = void(WINAPI *)(uint32_t, float, float);
void BM_ImmTexCoord2fColor3fVertex3fStrips(benchmark::State &state)
{
    ImmGc s(0x109);
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto tex = StubOf<FnT2>(kGlSlotTexCoord2f);
    auto color = StubOf<Fn3>(kGlSlotColor3f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    uint32_t n = 0;
    float x = 0;
    begin(5);
    for (auto _ : state) {
        tex(x, 0.5f);
        color(0.5f, 0.25f, 1.0f);
        vertex(x, 1.0f, 0.0f);
        x += 1.0f;
        if (++n == 1000) {
            end();
            begin(5);
            n = 0;
        }
    }
    end();
    if (s.gc->error)
        state.SkipWithError("an error was recorded");
}
BENCHMARK(BM_ImmTexCoord2fColor3fVertex3fStrips);

void BM_ImmMultiTexCoord2fFourUnitsVertex3fStrips(benchmark::State &state)
{
    ImmGc s(0xF01);
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto multi = StubOf<FnM2>(kGlSlotMultiTexCoord2f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    uint32_t n = 0;
    float x = 0;
    begin(5);
    for (auto _ : state) {
        multi(0x84C0, x, 0.5f);
        multi(0x84C1, x, 0.25f);
        multi(0x84C2, x, 0.75f);
        multi(0x84C3, x, 1.0f);
        vertex(x, 1.0f, 0.0f);
        x += 1.0f;
        if (++n == 1000) {
            end();
            begin(5);
            n = 0;
        }
    }
    end();
    if (s.gc->error)
        state.SkipWithError("an error was recorded");
}
BENCHMARK(BM_ImmMultiTexCoord2fFourUnitsVertex3fStrips);

// The floor of the three-attribute batch: three indirect calls storing 11
// floats per vertex.
float g_store[10000 * 11];
uint32_t g_at = 0;
void StoreColour(float r, float g, float b, float a)
{
    float *o = g_store + g_at;
    o[0] = r, o[1] = g, o[2] = b, o[3] = a;
}
void StoreNormal(float x, float y, float z)
{
    float *o = g_store + g_at + 4;
    o[0] = x, o[1] = y, o[2] = z;
}
void StoreVertex(float x, float y, float z)
{
    float *o = g_store + g_at + 7;
    o[0] = x, o[1] = y, o[2] = z, o[3] = 1.0f;
    g_at = g_at + 11 < 10000 * 11 ? g_at + 11 : 0;
}
void BM_ImmFloorThreeCalls10000(benchmark::State &state)
{
    void (*colour)(float, float, float, float) = StoreColour;
    void (*normal)(float, float, float) = StoreNormal;
    void (*vertex)(float, float, float) = StoreVertex;
    benchmark::DoNotOptimize(colour);
    benchmark::DoNotOptimize(normal);
    benchmark::DoNotOptimize(vertex);
    for (auto _ : state) {
        for (uint32_t i = 0; i < 10000; i++) {
            colour(0.5f, 0.25f, 1.0f, 1.0f);
            normal(0.0f, 0.0f, 1.0f);
            vertex(float(i), 1.0f, 0.0f);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ImmFloorThreeCalls10000);

void BM_ImmColourNormalVertex10000(benchmark::State &state)
{
    ImmGc s(0xD);
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto color = StubOf<Fn4>(kGlSlotColor4f);
    auto normal = StubOf<Fn3>(kGlSlotNormal3f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    g_draws = 0;
    for (auto _ : state) {
        begin(0);
        for (uint32_t i = 0; i < 10000; i++) {
            color(0.5f, 0.25f, 1.0f, 1.0f);
            normal(0.0f, 0.0f, 1.0f);
            vertex(float(i), 1.0f, 0.0f);
        }
        end();
    }
    if (!g_draws)
        state.SkipWithError("nothing was drawn");
}
BENCHMARK(BM_ImmColourNormalVertex10000);

// Two triangles per iteration, the second's first vertex bringing a normal
// the batch lacks (a restart), against the same with the normal in both.
void TrianglePair(benchmark::State &state, bool restart)
{
    ImmGc s(0x5);
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto normal = StubOf<Fn3>(kGlSlotNormal3f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    for (auto _ : state) {
        begin(4);
        if (!restart)
            normal(0.0f, 0.0f, 1.0f);
        vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0);
        end();
        begin(4);
        normal(0.0f, 0.0f, 1.0f);
        vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0);
        end();
        // The next iteration's first primitive lacks the normal again.
        __glImmedFlushPending(s.gc);
    }
}
void BM_ImmTrianglePairs(benchmark::State &state)
{
    TrianglePair(state, false);
}
BENCHMARK(BM_ImmTrianglePairs);
void BM_ImmTrianglePairsWithARestart(benchmark::State &state)
{
    TrianglePair(state, true);
}
BENCHMARK(BM_ImmTrianglePairsWithARestart);

// A triangle whose third vertex is glVertex4f (the primitive widened, all
// read slots at full width), against one of three glVertex3f.
void Triangle(benchmark::State &state, bool widen)
{
    ImmGc s(0x9);
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    auto vertex4 = StubOf<Fn4>(kGlSlotVertex4f);
    for (auto _ : state) {
        begin(4);
        vertex(0, 0, 0), vertex(1, 0, 0);
        if (widen)
            vertex4(0, 1, 0, 1);
        else
            vertex(0, 1, 0);
        end();
        __glImmedFlushPending(s.gc);
    }
}
void BM_ImmTriangle(benchmark::State &state)
{
    Triangle(state, false);
}
BENCHMARK(BM_ImmTriangle);
void BM_ImmTriangleWidened(benchmark::State &state)
{
    Triangle(state, true);
}
BENCHMARK(BM_ImmTriangleWidened);

// One frame of a 1,000-vertex glColor3f/glNormal3f/glVertex3f strip and its
// frame end: built without caching, and replayed from the vertex cache
// (the copy drawn); the third leaves the replay at vertex 500 (its colour
// changed every frame), so its frames alternate between a replay left at
// vertex 500 and a build that caches the batch again.
void *WINAPI AllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
struct CachingGc : ImmGc {
    explicit CachingGc(bool caching) : ImmGc(0xD)
    {
        if (!caching)
            return;
        __glFreeVertexBatchState(gc);
        gc->os.allocateArray = AllocateArray;
        gc->vertexCaching = gc->callRecording = 1;
        gc->batch.caching = gc->batch.recording = 1;
        __glVertexCacheBudget = 0x10000000;
        __glFillImmRecordTable(&gc->tableB);
        gc->tableA.entries[kGlSlotBegin] = __glImmRecordBegin();
        if (!__glAllocVertexBatchBuffers(gc))
            std::abort();
        __glImmBeginBatch(gc, 1);
    }
};
void StripFrame(benchmark::State &state, bool caching, uint32_t changed)
{
    CachingGc s(caching);
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto color = StubOf<Fn3>(kGlSlotColor3f);
    auto normal = StubOf<Fn3>(kGlSlotNormal3f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    float frame = 0.0f;
    for (auto _ : state) {
        begin(5);
        for (uint32_t i = 0; i < 1000; i++) {
            color(i == changed ? frame : 0.5f, 0.25f, 1.0f);
            normal(0.0f, 0.0f, 1.0f);
            vertex(float(i), float(i & 1), 0.0f);
        }
        end();
        if (s.gc->beginState == kGlBatchLeftOpen)
            __glImmedFlushPending(s.gc);
        if (changed != ~0u) // no hit ever: kept caching for the measure
            s.gc->batch.cache.lastHitFrame = s.gc->batch.frameNumber;
        __glVertexCacheFrameStep(s.gc);
        __glImmBeginBatch(s.gc, s.gc->callRecording);
        frame += 1.0f;
    }
    if (s.gc->error)
        state.SkipWithError("an error was recorded");
    if (caching && changed == ~0u && s.gc->batch.cache.hits + 3 < state.iterations())
        state.SkipWithError("the frames were not replayed");
    state.counters["hits"] = double(s.gc->batch.cache.hits);
}
void BM_ImmStripFrameBuilt(benchmark::State &state)
{
    StripFrame(state, false, ~0u);
}
BENCHMARK(BM_ImmStripFrameBuilt);
void BM_ImmStripFrameReplayed(benchmark::State &state)
{
    StripFrame(state, true, ~0u);
}
BENCHMARK(BM_ImmStripFrameReplayed);
void BM_ImmStripFrameLeftAtVertex500(benchmark::State &state)
{
    StripFrame(state, true, 500);
}
BENCHMARK(BM_ImmStripFrameLeftAtVertex500);

// glTexCoord2f + glColor3f + glVertex3fv per vertex in 1,000-vertex
// strips, each a frame of its own, with the calls recorded (every frame's
// values differ, so nothing replays) and without.
using FnV = void(WINAPI *)(const float *);
void RecordedStrips(benchmark::State &state, bool recording)
{
    CachingGc s(recording);
    s.gc->batch.inputs.overrideMask = 0x109;
    s.gc->batch.inputMaskStale = 1;
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto tex = StubOf<FnT2>(kGlSlotTexCoord2f);
    auto color = StubOf<Fn3>(kGlSlotColor3f);
    auto vertex = StubOf<FnV>(kGlSlotVertex3fv);
    uint32_t n = 0;
    float x = 0;
    begin(5);
    for (auto _ : state) {
        const float v[3] = {x, 1.0f, 0.0f};
        tex(x, 0.5f);
        color(x * 1e-6f, 0.25f, 1.0f); // every frame's shape differs
        vertex(v);
        x = x < 1e6f ? x + 1.0f : 0.5f; // no frame repeats the one before
        if (++n == 1000) {
            end();
            if (s.gc->beginState == kGlBatchLeftOpen)
                __glImmedFlushPending(s.gc);
            s.gc->batch.cache.lastHitFrame = s.gc->batch.frameNumber;
            __glVertexCacheFrameStep(s.gc);
            __glImmBeginBatch(s.gc, s.gc->callRecording);
            begin(5);
            n = 0;
        }
    }
    const bool recorded = s.gc->batch.cacheThisBatch && s.gc->batch.cache.cursor > s.gc->batch.cache.records;
    end();
    if (s.gc->error)
        state.SkipWithError("an error was recorded");
    if (recording && !recorded)
        state.SkipWithError("the calls were not recorded");
}
void BM_ImmTexCoordColorVertexUnrecorded(benchmark::State &state)
{
    RecordedStrips(state, false);
}
BENCHMARK(BM_ImmTexCoordColorVertexUnrecorded);
void BM_ImmTexCoordColorVertexRecorded(benchmark::State &state)
{
    RecordedStrips(state, true);
}
BENCHMARK(BM_ImmTexCoordColorVertexRecorded);

} // namespace gl_immediate_bench
