// The worker's executor loop over a buffer of plain records against a loop
// of the same calls made through the entry stub directly, the round trip of
// a sync through the client, the swap thread and the worker, the queued
// glColor3f and glVertex3f stubs against the same calls made directly, and
// a shadowed viewport query against a 16-byte copy; packing a copied draw's
// vertices against a copy of as many bytes, and de-indexing per index.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/arrays.h"
#include "mt/client_memory.h"
#include "mt/draws.h"
#include "mt/queue.h"
#include "sim/win32_sim.h"
#include "wgl/wgl_layer.h"

namespace
{

uint32_t g_widths;
void WINAPI CountWidth(float width)
{
    g_widths += width > 0;
}

struct MtBenchGc {
    MtBenchGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->tableA.entries[kGlSlotLineWidth] = reinterpret_cast<__GlProc>(&CountWidth);
        __glSetActiveTable(gc, &gc->tableA);
    }
    ~MtBenchGc() { std::free(gc); }
    __GlContext *gc;
};

constexpr uint32_t kMtBenchRecords = 4096;

// A batch of glLineWidth records (8 bytes each) run as the worker runs them.
void BM_ExecutorLoop(benchmark::State &state)
{
    MtBenchGc b;
    __glSetCurrentContext(b.gc);
    __mtInitExecTable();
    std::vector<uint64_t> storage(kMtBenchRecords);
    auto *buffer = reinterpret_cast<uint8_t *>(storage.data());
    for (uint32_t i = 0; i < kMtBenchRecords; i++) {
        const __MtCommand header = {int16_t(kMtFirstSlotOpcode + kGlSlotLineWidth), 8};
        const float width = 1.0f + float(i);
        std::memcpy(buffer + 8 * i, &header, 4);
        std::memcpy(buffer + 8 * i + 4, &width, 4);
    }
    const uint8_t *end = buffer + 8 * kMtBenchRecords;
    for (auto _ : state) {
        for (const uint8_t *r = buffer; r < end;) {
            __MtCommand header;
            std::memcpy(&header, r, sizeof header);
            __mtExecTable[header.opcode](r);
            r += header.size;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMtBenchRecords);
    __glSetCurrentContext(nullptr);
}
BENCHMARK(BM_ExecutorLoop);

// The floor: the same calls through the entry stub, the values from an array.
void BM_IndirectCallLoop(benchmark::State &state)
{
    MtBenchGc b;
    __glSetCurrentContext(b.gc);
    std::vector<float> widths(kMtBenchRecords);
    for (uint32_t i = 0; i < kMtBenchRecords; i++)
        widths[i] = 1.0f + float(i);
    auto stub = reinterpret_cast<void(WINAPI *)(float)>(__glStubOf(kGlSlotLineWidth));
    benchmark::DoNotOptimize(stub);
    for (auto _ : state) {
        for (float w : widths)
            stub(w);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMtBenchRecords);
    __glSetCurrentContext(nullptr);
}
BENCHMARK(BM_IndirectCallLoop);

// A sync on a queue whose two threads run: one hand-over, one swap, the
// worker's acknowledgement.
void BM_SyncRoundTrip(benchmark::State &state)
{
    simwin32::SetConcurrentThreads(true);
    HANDLE heap = HeapCreate(0, 0, 0);
    HANDLE previousHeap = __wglHeap;
    __wglHeap = heap;
    MtBenchGc b;
    auto *context = static_cast<__WglContext *>(std::calloc(1, sizeof(__WglContext)));
    context->gc = b.gc;
    __MtQueue *q = __mtCreateQueue();
    context->queue = q;
    if (!q || !__mtAllocBuffers(q, 0x10000, 0x10000)) {
        state.SkipWithError("no queue");
        return;
    }
    q->swapThread = CreateThread(nullptr, 0, __mtSwapThread, context, 0, nullptr);
    q->workerThread = CreateThread(nullptr, 0x200000, __mtWorkerThread, context, 0, nullptr);
    q->threadsStarted = 1;
    for (auto _ : state)
        __mtSync(context);
    __mtStopWorker(context);
    __mtDestroyQueue(q);
    std::free(context);
    __wglHeap = previousHeap;
    HeapDestroy(heap);
    simwin32::SetConcurrentThreads(false);
}
BENCHMARK(BM_SyncRoundTrip)->Unit(benchmark::kMicrosecond);

// A context whose queue runs its two threads, current on this thread.
struct MtBenchQueue {
    MtBenchQueue()
    {
        simwin32::SetConcurrentThreads(true);
        heap = HeapCreate(0, 0, 0);
        previousHeap = __wglHeap;
        __wglHeap = heap;
        context = static_cast<__WglContext *>(std::calloc(1, sizeof(__WglContext)));
        context->gc = b.gc;
        b.gc->os.wglContext = context;
        q = __mtCreateQueue();
        context->queue = q;
        if (!q || !__mtAllocBuffers(q, 0x100000, 0x10000))
            return;
        __mtInitExecTable();
        q->swapThread = CreateThread(nullptr, 0, __mtSwapThread, context, 0, nullptr);
        q->workerThread = CreateThread(nullptr, 0x200000, __mtWorkerThread, context, 0, nullptr);
        q->threadsStarted = 1;
        __glSetCurrentContext(b.gc);
    }
    ~MtBenchQueue()
    {
        if (q && q->threadsStarted) {
            __mtSync(context);
            __mtStopWorker(context);
        }
        __glSetCurrentContext(nullptr);
        if (q)
            __mtDestroyQueue(q);
        std::free(context);
        __wglHeap = previousHeap;
        HeapDestroy(heap);
        simwin32::SetConcurrentThreads(false);
    }
    template <typename F> static F Client(uint32_t slot)
    {
        auto *table = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
        return reinterpret_cast<F>(reinterpret_cast<void *>(table->entries[slot]));
    }
    MtBenchGc b;
    HANDLE heap = nullptr, previousHeap = nullptr;
    __WglContext *context = nullptr;
    __MtQueue *q = nullptr;
};

uint32_t g_vertices;
void WINAPI CountVertex3fv(const float *v)
{
    g_vertices += v[0] > 0;
}
void WINAPI CountColor3fv(const float *v)
{
    g_vertices += v[1] > 0;
}
void WINAPI CountVertex3f(float x, float, float)
{
    g_vertices += x > 0;
}
void WINAPI CountColor3f(float, float g, float)
{
    g_vertices += g > 0;
}

constexpr uint32_t kMtBenchVertices = 1024;

// The application thread's cost of queued glColor3f and glVertex3f calls
// (records written, buffers handed over as they fill).
void BM_QueuedColorVertex(benchmark::State &state)
{
    MtBenchQueue m;
    if (!m.q || !m.q->threadsStarted) {
        state.SkipWithError("no queue");
        return;
    }
    m.b.gc->tableA.entries[kGlSlotVertex3fv] = reinterpret_cast<__GlProc>(&CountVertex3fv);
    m.b.gc->tableA.entries[kGlSlotColor3fv] = reinterpret_cast<__GlProc>(&CountColor3fv);
    auto color = MtBenchQueue::Client<void(WINAPI *)(float, float, float)>(kGlSlotColor3f);
    auto vertex = MtBenchQueue::Client<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kMtBenchVertices; i++) {
            color(1, float(i), 0);
            vertex(float(i), 2, 3);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMtBenchVertices * 2);
}
BENCHMARK(BM_QueuedColorVertex);

// The floor: the same calls through the TEB entry stubs, single-threaded.
void BM_DirectColorVertex(benchmark::State &state)
{
    MtBenchGc b;
    __glSetCurrentContext(b.gc);
    b.gc->tableA.entries[kGlSlotVertex3f] = reinterpret_cast<__GlProc>(&CountVertex3f);
    b.gc->tableA.entries[kGlSlotColor3f] = reinterpret_cast<__GlProc>(&CountColor3f);
    auto color = reinterpret_cast<void(WINAPI *)(float, float, float)>(__glStubOf(kGlSlotColor3f));
    auto vertex = reinterpret_cast<void(WINAPI *)(float, float, float)>(__glStubOf(kGlSlotVertex3f));
    benchmark::DoNotOptimize(color);
    benchmark::DoNotOptimize(vertex);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kMtBenchVertices; i++) {
            color(1, float(i), 0);
            vertex(float(i), 2, 3);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMtBenchVertices * 2);
    __glSetCurrentContext(nullptr);
}
BENCHMARK(BM_DirectColorVertex);

void WINAPI IgnoreViewport(int32_t, int32_t, int32_t, int32_t) {}

// glGetIntegerv(GL_VIEWPORT) answered from the shadow.
void BM_ShadowedViewport(benchmark::State &state)
{
    MtBenchQueue m;
    if (!m.q || !m.q->threadsStarted) {
        state.SkipWithError("no queue");
        return;
    }
    m.b.gc->tableA.entries[kGlSlotViewport] = reinterpret_cast<__GlProc>(&IgnoreViewport);
    auto viewport = MtBenchQueue::Client<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotViewport);
    auto get = MtBenchQueue::Client<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv);
    viewport(1, 2, 3, 4);
    int32_t v[4];
    for (auto _ : state) {
        get(gl::GL_VIEWPORT, v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ShadowedViewport);

// The floor: a 16-byte copy.
void BM_Copy16(benchmark::State &state)
{
    int32_t from[4] = {1, 2, 3, 4}, v[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(from);
        std::memcpy(v, from, sizeof v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Copy16);

// A 10,000-vertex draw of float3 positions, ubyte4 colours and float2
// texture coordinates in three client arrays.
struct PackScene {
    static constexpr uint32_t kVertices = 10000;
    std::vector<float> positions = std::vector<float>(3 * kVertices, 0.5f);
    std::vector<uint8_t> colours = std::vector<uint8_t>(4 * kVertices, 7);
    std::vector<float> texture = std::vector<float>(2 * kVertices, 0.25f);
    __MtArrayState arrays;
    uint32_t size = 0;
    std::vector<uint64_t> out;
    PackScene()
    {
        __mtInitArrayState(&arrays);
        auto address = [](const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); };
        __mtSetArray(kMtArrayVertex, &arrays, 0, 3, gl::GL_FLOAT, 0, address(positions.data()));
        __mtSetArray(kMtArrayColor, &arrays, 0, 4, gl::GL_UNSIGNED_BYTE, 1, address(colours.data()));
        __mtSetArray(kMtArrayTexCoord, &arrays, 0, 2, gl::GL_FLOAT, 0, address(texture.data()));
        arrays.enabledMask = 1u << kMtArrayVertex | 1u << kMtArrayColor | 1u << kMtArrayTexCoord;
        size = __mtPackedVertexSize(&arrays);
        out.resize(size_t(size) * kVertices / 8 + 1);
    }
};

void BM_PackDraw10000(benchmark::State &state)
{
    PackScene scene;
    auto *out = reinterpret_cast<uint8_t *>(scene.out.data());
    for (auto _ : state) {
        __MtPackPlan plan;
        __mtMakePackPlan(&scene.arrays, &plan);
        __mtPackByPlan(plan, out, 0, PackScene::kVertices, [](uint32_t k) { return k; });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * scene.size * PackScene::kVertices);
}
BENCHMARK(BM_PackDraw10000);

// The floor: the same bytes copied at once.
void BM_PackDrawMemcpy(benchmark::State &state)
{
    PackScene scene;
    const size_t bytes = size_t(scene.size) * PackScene::kVertices;
    std::vector<uint8_t> from(bytes, 3);
    auto *out = reinterpret_cast<uint8_t *>(scene.out.data());
    for (auto _ : state) {
        std::memcpy(out, from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_PackDrawMemcpy);

// De-indexing: the vertex each of 10,000 random indices names, packed.
void BM_DeindexPerIndex(benchmark::State &state)
{
    PackScene scene;
    std::mt19937 random(7);
    std::vector<uint32_t> indices(PackScene::kVertices);
    for (uint32_t &i : indices)
        i = random() % PackScene::kVertices;
    auto *out = reinterpret_cast<uint8_t *>(scene.out.data());
    for (auto _ : state) {
        __MtPackPlan plan;
        __mtMakePackPlan(&scene.arrays, &plan);
        __mtPackByPlan(plan, out, 0, PackScene::kVertices, [&](uint32_t k) { return indices[k]; });
        benchmark::ClobberMemory();
    }
    // Indices per second: the time per index is its inverse.
    state.SetItemsProcessed(int64_t(state.iterations()) * PackScene::kVertices);
}
BENCHMARK(BM_DeindexPerIndex);

// A 256 x 256 RGBA image's copy as the image stubs make it (its unpack size,
// a block of the data space, the copy) against memcpy of its bytes.
struct UnpackScene {
    std::vector<uint8_t> image = std::vector<uint8_t>(256 * 256 * 4, 9);
    std::vector<uint64_t> data = std::vector<uint64_t>(0x100000 / 8);
    __MtQueue *q = static_cast<__MtQueue *>(std::calloc(1, sizeof(__MtQueue)));
    UnpackScene()
    {
        // The client's data buffer alone, with the pixel store's defaults.
        auto *base = reinterpret_cast<uint8_t *>(data.data());
        q->dataBuf[0] = {base, base + 0x100000, base};
        q->dataCursor = &q->dataBuf[0].cursor;
        q->dataBase = &q->dataBuf[0].base;
        q->dataLimit = &q->dataBuf[0].limit;
        q->unpackAlignment = 4;
    }
    ~UnpackScene() { std::free(q); }
};

void BM_UnpackCopy256(benchmark::State &state)
{
    UnpackScene scene;
    for (auto _ : state) {
        *scene.q->dataCursor = *scene.q->dataBase;
        uint64_t room = 0;
        const uint64_t bytes = __mtUnpackImageSize(scene.q, 256, 256, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, false, &room);
        const __MtBlock block = __mtAllocData(scene.q, uint32_t(room));
        std::memcpy(block.pointer, scene.image.data(), size_t(bytes));
        std::memset(static_cast<uint8_t *>(block.pointer) + bytes, 0, size_t(room - bytes));
        if (block.isHeap)
            __mtFreeData(block.pointer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.image.size()));
}
BENCHMARK(BM_UnpackCopy256);

void BM_UnpackMemcpy256(benchmark::State &state)
{
    UnpackScene scene;
    for (auto _ : state) {
        std::memcpy(*scene.q->dataBase, scene.image.data(), scene.image.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.image.size()));
}
BENCHMARK(BM_UnpackMemcpy256);

} // namespace
