// The worker's executor loop over a buffer of plain records against a loop
// of the same calls made through the entry stub directly, and the round
// trip of a sync through the client, the swap thread and the worker.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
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

} // namespace
