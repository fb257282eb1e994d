// A 10,000-node list of glListBase run by glCallList against the same
// implementation called directly 10,000 times: the execute loop's cost per
// recorded command over a plain call. A 10,000-node list of glColor3f and
// glVertex3f called inside glBegin/glEnd against the same calls made through
// the entry stubs, and compiling those calls against a copy of their
// payloads. Capturing a 256 x 256 RGBA image into list memory, tight and
// with a row length of 300, against a copy of its bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "lists/execute.h"
#include "lists/records.h"
#include "textures/internal.h"
#include "vertex/batch.h"
#include "tests/counting_alloc.h"

namespace gl_lists_bench
{

// Each list benchmark and its floor report this many items per iteration, so their per-item times
// compare directly: the difference is the cost of one recorded command.
constexpr uint32_t kNodes = 10000;

// Owns a zeroed context, makes it current and leaves list 1 compiled in it, so compiling stays
// outside the timed loops. The floor builds the same list without calling it, which gives both
// benchmarks the same context.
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
        // The active table is a pointer into the context itself, so the context must outlive its
        // use.
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
        __glNewList(1, gl::GL_COMPILE);
        // Records the arguments 0 to 9999 in order; a complete run therefore leaves 9999 as the
        // list base, which the benchmark checks afterwards.
        for (uint32_t i = 0; i < kNodes; i++)
            __glListCompile_ListBase(i);
        __glEndList();
    }
    ~ListGc()
    {
        // The list state is reached through the context and goes first; the current pointer is
        // cleared before the memory is freed so that it doesn't dangle.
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
        // Makes the stores count as observed, so the compiler can't drop an iteration's work.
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

// ---- Per-vertex nodes -------------------------------------------------------------------

uint32_t g_draws = 0;
// Takes the place of the hardware draw: a finished batch gets this far and is only counted, which
// keeps drawing out of the timings.
uintptr_t CountDraw(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    g_draws++;
    return 1;
}

// A pair is one colour and one vertex call, so 5,000 pairs make the 10,000 items reported.
constexpr uint32_t kPairs = kNodes / 2;

// A context with the four tables, the batch buffers (draws counted) and the
// list state.
struct VertexListGc {
    VertexListGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = GlCountingAlloc::Block();
        gc->limits.maxListNesting = 64;
        gc->renderMode = GL_RENDER;
        // The whole-table copies come before the fill calls, which then change individual tables;
        // copying later would overwrite those changes.
        gc->tableA = gc->tableB = gc->tableC = __glMainTemplate();
        __glFillImmCurrentTable(&gc->tableA);
        __glFillImmBuildTable(&gc->tableB);
        __glFillImmReplayTable(&gc->tableC);
        __glFillListCompileTable();
        gc->tableD = __glListCompileTemplate();
        __glInitVertexBatch(gc);
        gc->batch.mergeOption = 1;
        gc->batch.inputs.overrideWord = 1;
        // 0x9 sets bits 0 and 3, the two inputs that the colour and vertex calls supply.
        gc->batch.inputs.overrideMask = 0x9; // position and colour read
        if (!__glInitListState(gc))
            std::abort();
        if (!__glAllocVertexBatchBuffers(gc))
            std::abort();
        __glImmBeginBatch(gc, 0);
        // This is a pointer to the context's own table, so the slot replaced on the next line
        // takes effect through it.
        gc->procsInForce = &gc->hwProcs;
        gc->hwProcs.slot[19] = CountDraw;
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
    }
    ~VertexListGc()
    {
        __glFreeListState(gc);
        __glSetCurrentContext(nullptr);
        __glFreeVertexBatchState(gc);
        std::free(gc);
    }
    __GlContext *gc;
};

// F must match the entry's parameters and calling convention, as the casts remove any type check.
// Hiding the pointer from the optimiser keeps each call a real indirect call.
template <typename F> F StubOf(uint32_t slot)
{
    auto stub = reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
    benchmark::DoNotOptimize(stub);
    return stub;
}
using Fn0 = void(WINAPI *)();
using Fn1 = void(WINAPI *)(uint32_t);
using Fn3 = void(WINAPI *)(float, float, float);

// The active table decides what these calls do: they feed vertices inside glBegin/glEnd and record
// nodes after glNewList. Stubs are fetched once, before the loop, so the lookup isn't paid per
// call.
void ColourVertexPairs()
{
    auto color = StubOf<Fn3>(kGlSlotColor3f);
    auto vertex = StubOf<Fn3>(kGlSlotVertex3f);
    for (uint32_t i = 0; i < kPairs; i++) {
        color(0.5f, 0.25f, 1.0f);
        vertex(float(i), 1.0f, 0.0f);
    }
}

// The floor: the same calls made through the stubs inside glBegin/glEnd.
void BM_ListFloorImmediateColourVertex(benchmark::State &state)
{
    VertexListGc s;
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    for (auto _ : state) {
        // A strip accepts any vertex count from three up, so all 5,000 vertices fit in one
        // glBegin/glEnd, whose cost is spread over 10,000 items.
        begin(gl::GL_TRIANGLE_STRIP);
        ColourVertexPairs();
        end();
    }
    if (s.gc->error)
        state.SkipWithError(("an error was recorded " + std::to_string(s.gc->error)).c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(BM_ListFloorImmediateColourVertex);

void BM_ListCallOfColourVertexNodes(benchmark::State &state)
{
    VertexListGc s;
    auto begin = StubOf<Fn1>(kGlSlotBegin);
    auto end = StubOf<Fn0>(kGlSlotEnd);
    auto callList = StubOf<Fn1>(kGlSlotCallList);
    // The list is recorded without a glBegin of its own, which keeps colours and vertices as
    // separate nodes; the caller supplies glBegin and glEnd around glCallList.
    StubOf<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList)(1, gl::GL_COMPILE);
    ColourVertexPairs();
    StubOf<Fn0>(kGlSlotEndList)();
    const __GlListRecord *record = __glListLookup(s.gc, 1);
    // Each node is a handler plus three floats (12 bytes), and one last handler closes the list.
    // With 8-byte handlers that is 10,000 * 20 + 8 = 200,008 bytes. Any other size means the loop
    // would time something else.
    if (!record || record->codeBytes != kPairs * 2 * (sizeof(__GlListHandler) + 12) + sizeof(__GlListHandler)) {
        state.SkipWithError("the list does not hold the nodes");
        return;
    }
    for (auto _ : state) {
        begin(gl::GL_TRIANGLE_STRIP);
        callList(1);
        end();
    }
    if (s.gc->error)
        state.SkipWithError("an error was recorded");
    state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(BM_ListCallOfColourVertexNodes);

// Compiling: glNewList, the calls through the compile entries, glEndList.
void BM_ListCompileColourVertexNodes(benchmark::State &state)
{
    VertexListGc s;
    auto newList = StubOf<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList);
    auto endList = StubOf<Fn0>(kGlSlotEndList);
    for (auto _ : state) {
        // From the second iteration on, name 1 already exists, so the time includes replacing the
        // previous definition.
        newList(1, gl::GL_COMPILE);
        ColourVertexPairs();
        endList();
    }
    if (s.gc->error)
        state.SkipWithError("an error was recorded");
    state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(BM_ListCompileColourVertexNodes);

// The floor of compiling: a copy of the nodes' payloads.
void BM_ListFloorPayloadCopy(benchmark::State &state)
{
    std::vector<float> from(kNodes * 3, 0.5f), to(kNodes * 3);
    for (auto _ : state) {
        // Copies 12 bytes at a time, as recording does per call, instead of the 120,000 bytes in
        // one block.
        for (uint32_t i = 0; i < kNodes; i++)
            std::memcpy(&to[3 * i], &from[3 * i], 12);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(BM_ListFloorPayloadCopy);

// ---- Image capture ----------------------------------------------------------------------

constexpr int32_t kImageSide = 256;

void BM_ListFloorImageCopy(benchmark::State &state)
{
    const size_t bytes = size_t(kImageSide) * kImageSide * 4;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ListFloorImageCopy);

// The capture a list's image command makes, under an unpack state of
// alignment 1 and the given row length (0: tight).
void BM_ListCaptureImage(benchmark::State &state)
{
    const int32_t rowLength = int32_t(state.range(0));
    // A row length of 0 means the image width. With 300, each source row holds 1,200 bytes, of
    // which 1,024 are captured and 176 skipped.
    const size_t rowPixels = size_t(rowLength ? rowLength : kImageSide);
    std::vector<uint8_t> from(rowPixels * kImageSide * 4, 0x5A), to(size_t(kImageSide) * kImageSide * 4);
    auto *gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
    // The zeroed context would leave the alignment at 0; 1 means rows get no padding beyond the
    // row length.
    gc->pixel.unpack.alignment = 1;
    gc->pixel.unpack.rowLength = rowLength;
    for (auto _ : state) {
        __glCaptureUnpackImage(gc, kImageSide, kImageSide, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, from.data(),
                               to.data());
        benchmark::ClobberMemory();
    }
    // The destination starts as zeros, so 0x5A in its last byte shows that the capture reached the
    // end of the image.
    if (to[to.size() - 1] != 0x5A)
        state.SkipWithError("the image was not captured");
    std::free(gc);
    // Counts the 262,144 bytes captured, not the skipped ones, so both row lengths compare with
    // the plain copy.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(to.size()));
}
BENCHMARK(BM_ListCaptureImage)->Arg(0)->Arg(300);

} // namespace gl_lists_bench
