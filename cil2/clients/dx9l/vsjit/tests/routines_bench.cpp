// The fetch and output routines: bytes per second that the fetch routine
// converts per declaration type, beside memcpy of the same vertex bytes,
// and the time to regenerate a fetch and an output routine.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "os/os.h"
#include "vsjit/fetch.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

// Calls the routine 'count' times, then EMMS.
extern "C" void qxRoutineBenchCall(uint32_t routine, uint32_t count);
// After the two pushes the arguments are at esp+12 and esp+16. The routine and the count are kept
// in esi and ebx, which a called routine must preserve, and a count of 0 calls nothing. EMMS runs
// once after the loop, so x87 code works again without a cost per call.
__asm__(".intel_syntax noprefix\n"
        ".pushsection .text\n"
        ".globl qxRoutineBenchCall\n"
        "qxRoutineBenchCall:\n"
        "    push ebx\n"
        "    push esi\n"
        "    mov esi, [esp+12]\n"
        "    mov ebx, [esp+16]\n"
        "1:  test ebx, ebx\n"
        "    jz 2f\n"
        "    call esi\n"
        "    dec ebx\n"
        "    jmp 1b\n"
        "2:  emms\n"
        "    pop esi\n"
        "    pop ebx\n"
        "    ret\n"
        ".popsection\n"
        ".att_syntax prefix\n");

namespace
{

constexpr uint32_t kGroups = 2500; // 10,000 vertices

struct alignas(16) BenchRun {
    JitRunRecord record;
};

// The constructor runs before main, so the heap, the globals and the context exist, in that order,
// before a benchmark starts.
struct Bench {
    Bench()
    {
        osCreateHeap(nullptr);
        jitInitGlobals();
        jitCreateContext(&context);
    }
    JitContext *context = nullptr;
} g_bench;

// Indexed by declaration type, like jitDeclTypeFormats. The benchmark ranges 0 to 16 cover exactly
// these 17 entries.
const uint32_t kTypeBytes[17] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};

void FetchType(benchmark::State &state)
{
    const uint32_t type = uint32_t(state.range(0)), size = kTypeBytes[type];
    // The 64 spare bytes keep a load wider than the element inside the buffer at the last vertex.
    std::vector<uint8_t> data(4 * kGroups * size + 64);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 37 + 11);
    auto *run = new BenchRun{};
    JitRunRecord &r = run->record;
    auto *rows = reinterpret_cast<VertexElementRow *>(r.inputLayout);
    rows[0] = {0, 0, size, jitDeclTypeFormats[type], 0, 0, 0};
    rows[1].end = 1;
    r.inputMasks[0] = 1;
    r.streams[0] = {data.data(), size};
    r.streamsPresent = 1;
    r.pendingCount = 4;
    JitFetchGenerator generator(g_bench.context, 0, &r);
    if (!generator.Update()) {
        state.SkipWithError("no routine");
        delete run;
        return;
    }
    for (auto _ : state) {
        // The routine advances the stream pointer, so it is set back for each iteration; otherwise
        // the second would read past the data.
        r.streams[0].data = data.data();
        qxRoutineBenchCall(g_bench.context->fetchEntry, kGroups);
        benchmark::ClobberMemory();
    }
    // Counts input bytes: a 16-byte type gives 4 * 2500 * 16 = 160,000 per iteration. MemcpyType
    // counts the same, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * kGroups * size);
    delete run;
}
BENCHMARK(FetchType)->DenseRange(0, 16);

void MemcpyType(benchmark::State &state)
{
    const uint32_t size = kTypeBytes[state.range(0)];
    std::vector<uint8_t> from(4 * kGroups * size), to(4 * kGroups * size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(MemcpyType)->DenseRange(0, 16);

// A position, a colour and two texture coordinates.
void Regenerate(benchmark::State &state)
{
    const bool output = state.range(0) != 0;
    auto *run = new BenchRun{};
    JitRunRecord &r = run->record;
    auto *rows = reinterpret_cast<VertexElementRow *>(r.inputLayout);
    rows[0] = {0, 0, 12, 2, 0, 0, 0};
    rows[1] = {0, 12, 4, 4, 1, 0, 0};
    rows[2] = {0, 16, 8, 1, 2, 0, 0};
    rows[3] = {0, 24, 8, 1, 3, 0, 0};
    rows[4].end = 1;
    r.inputMasks[0] = 0xF;
    // No data is needed, because the routines are generated here but not called. The stride is 12
    // + 4 + 8 + 8 = 32.
    r.streams[0] = {nullptr, 32};
    r.streamsPresent = 1;
    r.pendingCount = 4;
    r.outputCount = 8;
    r.outputFlags = 0x04 | 0x40;
    // The 56-byte layout as 16-bit words: word 7 puts colour 0 at 16, words 12 and 13 put the
    // texture coordinates at 20 and 28, and word 24 is the stride, 36.
    const uint16_t layout[28] = {0,  0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 20,
                                 28, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 36};
    std::memcpy(r.outputLayout, layout, sizeof(layout));
    ShaderIoInfo io{};
    io.words[kIoPositionW] = 1;
    JitFetchGenerator fetch(g_bench.context, 0, &r);
    JitOutputGenerator out(g_bench.context, nullptr, &io, 0);
    out.SetRunRecord(&r);
    JitRoutineGenerator &g = output ? static_cast<JitRoutineGenerator &>(out) : fetch;
    for (auto _ : state) {
        // Without this, Update would find the routine current after the first pass and the loop
        // would not time a regeneration.
        g.MarkDirty();
        benchmark::DoNotOptimize(g.Update());
    }
    delete run;
}
BENCHMARK(Regenerate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
