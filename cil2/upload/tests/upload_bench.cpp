// Hot paths of the common layer's uploads and queries through the tests'
// front end (a started board, the runtime stand-in, the D3DKMT thunks and
// the kernel driver). Each figure comes with its ratio to a plain
// operation measured in the same run: an upload's ns per KB against a
// memcpy's, a ring allocation and fence against a spin lock and unlock
// pair, the emulated float addition against a hardware one; and the
// resources' hot paths beside them: an expansion with nothing to do against
// a load of the state word it tests, a one-slice colour expansion, and the
// creation of a texture against one plain allocation of its size; the CPU
// copies against a memcpy of the bytes they move, a direct lock and
// unlock pair against the memory manager's own pair, the copy entry's
// selection against the CPU copy it ends in, a buffer copy through the
// upload ring against a memcpy, and the tiled upload and the inline rows
// from system memory against a memcpy.
// Submissions and the engine's run happen outside the timed part, in
// batches.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "copy/copy.h"
#include "copy/copy_private.h"
#include "query/query.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "upload/tests/bench_machine.h"

namespace
{

using Clock = std::chrono::steady_clock;

using Machine = BenchMachine;

// ns of one call of 'body', by the wall clock over 'rounds' calls.
template <typename Body> double NsPerCall(uint32_t rounds, Body body)
{
    const auto start = Clock::now();
    for (uint32_t i = 0; i < rounds; i++)
        body(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

// The ratio of the loop's ns per call to the baseline's, as counters.
void Report(benchmark::State &state, double ns, double baseline, double kilobytes)
{
    if (kilobytes > 0) {
        state.counters["ns_per_KB"] = ns / kilobytes;
        state.counters["memcpy_ns_per_KB"] = baseline / kilobytes;
    }
    state.counters["ratio"] = baseline > 0 ? ns / baseline : 0;
}

// cilUploadInline of 4 or 64 KB: inline data from a CPU source (mode 2), a
// DMA copy between two buffers (mode 0), or a DMA copy from a CPU source
// through its temporary allocation (mode 0, temporary). Every 16 uploads
// the batch is submitted and run outside the timed part.
void InlineUpload(benchmark::State &state)
{
    const uint32_t bytes = uint32_t(state.range(0)) << 10;
    const int way = int(state.range(1));
    Machine machine;
    if (!machine.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    // The buffer-size word decides whether a CPU source travels in the
    // command stream or through a temporary: the runtime's buffer for
    // inline data, where 64 KB fits in half of it.
    machine.Device()->commandBufferDwords = way == 0 ? machine.CommandDwords() : 1024;
    state.counters["buffer_dwords"] = machine.CommandDwords();
    CilAllocRecord *destination = machine.MakeBuffer(bytes);
    CilAllocRecord *source = way == 1 ? machine.MakeBuffer(bytes) : nullptr;
    const std::vector<uint8_t> cpu = machine.Fill(destination, 3);
    std::vector<uint8_t> copy(bytes);
    const double memcpyNs = NsPerCall(2000, [&](uint32_t) {
        std::memcpy(copy.data(), cpu.data(), bytes);
        benchmark::ClobberMemory();
    });
    CilUploadRequest request = {};
    request.destination = destination;
    request.source = source;
    request.cpuSource = source ? nullptr : cpu.data();
    request.size = bytes;
    const uint32_t mode = cilUploadMode(machine.Device(), &request);
    if (mode != (way == 0 ? kCilUploadInlineData : kCilUploadDma)) {
        state.SkipWithError(way == 0 ? "half the runtime's command buffer is too small for inline data"
                                     : "another way");
        return;
    }
    uint32_t uploads = 0;
    double elapsed = 0;
    for (auto _ : state) {
        CilUploadRequest r = request;
        const auto start = Clock::now();
        if (FAILED(cilUploadInline(machine.Device(), nullptr, &r))) {
            state.SkipWithError("upload failed");
            break;
        }
        elapsed += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (++uploads % 16 == 0) {
            state.PauseTiming();
            machine.Drain();
            state.ResumeTiming();
        }
    }
    machine.Drain();
    if (uploads)
        Report(state, elapsed / uploads, memcpyNs, bytes / 1024.0);
    static const char *const kWays[] = {"mode 2, inline data", "mode 0, DMA copy",
                                        "mode 0, through a temporary"};
    state.SetLabel(kWays[way]);
}
BENCHMARK(InlineUpload)->ArgsProduct({{4, 64}, {0, 1, 2}});

// cilUploadRingAlloc + cilUploadRingFence of a 1 KB range in a 1 MB ring;
// every 256 ranges the fences are submitted and written by the engine
// outside the timed part, so that the ring wraps over passed fences.
void RingAllocFence(benchmark::State &state)
{
    Machine machine;
    if (!machine.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    machine.Device()->options.QxGDW_D3D_EnableTMPBuffer = 0x100000;
    cilUploadRingAttach(machine.Device());
    std::atomic<uint32_t> spin{0};
    const double spinNs = NsPerCall(1000000, [&](uint32_t) {
        while (spin.exchange(1, std::memory_order_acquire))
            ;
        spin.store(0, std::memory_order_release);
    });
    uint32_t ranges = 0;
    double elapsed = 0;
    for (auto _ : state) {
        CilUploadRingRequest request = {1024, 0, 0};
        const auto start = Clock::now();
        if (FAILED(cilUploadRingAlloc(machine.Device(), &request)) ||
            FAILED(cilUploadRingFence(machine.Device(), 1024))) {
            state.SkipWithError("ring allocation failed");
            break;
        }
        elapsed += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (++ranges % 256 == 0) {
            state.PauseTiming();
            machine.Drain();
            state.ResumeTiming();
        }
    }
    machine.Drain();
    cilUploadRingDetach(machine.Device());
    if (ranges)
        Report(state, elapsed / ranges, spinNs, 0);
    state.SetLabel("ratio to a spin lock + unlock pair");
}
BENCHMARK(RingAllocFence);

// cilBeginQuery + cilEndQuery of an occlusion query, and cilGetQueryData
// once the engine wrote its reports; 64 queries a batch.
void QueryBeginEndGet(benchmark::State &state)
{
    Machine machine;
    if (!machine.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    constexpr uint32_t kBatch = 64;
    std::vector<CilQuery> queries(kBatch);
    for (CilQuery &q : queries)
        if (FAILED(cilCreateQuery(&q, machine.Device(), kCilQueryOcclusion, 0))) {
            state.SkipWithError("no query");
            return;
        }
    uint32_t done = 0;
    double elapsed = 0;
    bool ok = true;
    while (ok && state.KeepRunningBatch(kBatch)) {
        auto start = Clock::now();
        for (CilQuery &q : queries)
            ok = ok && SUCCEEDED(cilBeginQuery(&q, machine.Device())) &&
                 SUCCEEDED(cilEndQuery(&q, machine.Device()));
        elapsed += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        state.PauseTiming();
        machine.Drain();
        state.ResumeTiming();
        start = Clock::now();
        for (CilQuery &q : queries)
            ok = ok && cilGetQueryData(&q, machine.Device()) == 0;
        elapsed += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        done += kBatch;
    }
    if (!ok)
        state.SkipWithError("query failed or not ready");
    for (CilQuery &q : queries)
        cilDestroyQuery(&q, machine.Device());
    if (done)
        state.counters["ns_per_query"] = elapsed / done;
}
BENCHMARK(QueryBeginEndGet);

// cilSoftFloatAdd over random pairs against the hardware's addition of
// the same pairs.
void SoftFloatAdd(benchmark::State &state)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1e6f, 1e6f);
    std::vector<float> a(1024), b(1024);
    for (uint32_t i = 0; i < 1024; i++)
        a[i] = value(random), b[i] = value(random);
    volatile float sink = 0;
    const double hardwareNs = NsPerCall(1000000, [&](uint32_t i) {
        float x = a[i & 1023];
        benchmark::DoNotOptimize(x);
        sink = x + b[i & 1023];
    });
    uint32_t i = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        sink = cilSoftFloatAdd(a[i & 1023], b[i & 1023]);
        i++;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (i)
        Report(state, ns / i, hardwareNs, 0);
    state.SetLabel("ratio to a hardware add");
}
BENCHMARK(SoftFloatAdd);

// ---- Resources ------------------------------------------------------------------

// A record block for a 2D resource, its header filled as a front end fills it.
struct Record {
    std::vector<uint8_t> block;
    CilCreateArgs args{};
    CilResource *Make(__CilDevice *device, uint32_t usage, uint32_t width, uint32_t height)
    {
        CilResourceDesc desc = {};
        desc.usage = usage, desc.kind = kResKind2D, desc.subresourceCount = 1, desc.depth = 1;
        uint32_t size = 0;
        if (FAILED(resGetRecordSize(device, &desc, &size)))
            return nullptr;
        block.assign(size, 0);
        auto *r = reinterpret_cast<CilResource *>(block.data());
        r->kind = kResKind2D, r->width = width, r->height = height, r->depth = r->mipCount = r->arraySize = 1;
        r->subresourceCount = 1, r->usage = desc.usage, r->format = 80, r->sampleCount = 1, r->placement = 2;
        args = {};
        args.record = r;
        args.recordBlockSize = size;
        return r;
    }
};

// resDecompress of a resource that holds no fast-clear state, against a
// load of the state word it tests.
void DecompressNothing(benchmark::State &state)
{
    Machine machine;
    Record record;
    CilResource *r = machine.Ok() ? record.Make(machine.Device(), kResUsageRenderTarget, 64, 64) : nullptr;
    if (!r || FAILED(resCreate(machine.Device(), &record.args))) {
        state.SkipWithError("no resource");
        return;
    }
    volatile uint32_t sink = 0;
    CilResource *volatile target = r;
    const double loadNs = NsPerCall(1000000, [&](uint32_t) { sink = target->state & kResStateCompressed; });
    uint32_t calls = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(resDecompress(target, machine.Device(), 0, 0));
        calls++;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (calls)
        Report(state, ns / calls, loadNs, 0);
    resDestroy(machine.Device(), r);
    state.SetLabel("ratio to a load of the state word");
}
BENCHMARK(DecompressNothing);

// A one-slice colour expansion of a 256 x 256 target in its own command
// space: ns per pass and the dwords it wrote.
void ColourExpansion(benchmark::State &state)
{
    Machine machine;
    Record record;
    CilResource *r = machine.Ok() ? record.Make(machine.Device(), kResUsageRenderTarget, 256, 256) : nullptr;
    if (!r || FAILED(resCreate(machine.Device(), &record.args))) {
        state.SkipWithError("no resource");
        return;
    }
    __CilDevice *device = machine.Device();
    uint32_t passes = 0;
    uint64_t dwords = 0;
    double elapsed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resSetCompressionState(r, 0, 1, 2);
        r->subresources[0].slices[0].clearFlags = 1;
        const __CmContext *context = cmCurrentContext(device->cm);
        const uint32_t *before = context->writePointer;
        state.ResumeTiming();
        const auto start = Clock::now();
        if (FAILED(resDecompress(r, device, 0, 0))) {
            state.SkipWithError("expansion failed");
            break;
        }
        elapsed += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        state.PauseTiming();
        if (context->writePointer > before)
            dwords += uint64_t(context->writePointer - before);
        if (++passes % 16 == 0)
            machine.Drain();
        state.ResumeTiming();
    }
    machine.Drain();
    if (passes) {
        state.counters["ns_per_pass"] = elapsed / passes;
        state.counters["dwords_per_pass"] = double(dwords) / passes;
    }
    resDestroy(device, r);
}
BENCHMARK(ColourExpansion);

// resCreate of a 256 x 256 texture (destroyed outside the timed part),
// against one allocation of its size made directly.
void CreateTexture(benchmark::State &state)
{
    Machine machine;
    if (!machine.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    __CilDevice *device = machine.Device();
    Record record;
    double floorNs = 0, ns = 0;
    uint32_t size = 0, created = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CilResource *r = record.Make(device, kResUsageTexture, 256, 256);
        state.ResumeTiming();
        auto start = Clock::now();
        const HRESULT hr = r ? resCreate(device, &record.args) : E_FAIL;
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        state.PauseTiming();
        if (FAILED(hr)) {
            state.SkipWithError("creation failed");
            break;
        }
        size = r->allocRecords[0].size;
        resDestroy(device, r);
        CilAllocRecord plain = {};
        __CilAllocRequest request = {};
        request.size = size;
        request.placement = 2;
        request.allocKind = kResAllocTexture;
        request.target = &plain;
        start = Clock::now();
        if (SUCCEEDED(cilCreateAllocation(&request, device)))
            floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        cilDestroyAllocation(&plain, device);
        created++;
        state.ResumeTiming();
    }
    if (created)
        Report(state, ns / created, floorNs / created, 0);
    state.counters["bytes"] = size;
    state.SetLabel("ratio to one plain allocation of its size");
}
BENCHMARK(CreateTexture);

// A 2D texture of one level, laid out as asked.
CilResource *MakeTexture(Record &record, __CilDevice *device, uint32_t size, uint32_t format, bool tiled)
{
    CilResource *r = record.Make(device, kResUsageTexture, size, size);
    if (!r)
        return nullptr;
    r->format = format;
    r->hints = tiled ? 0u : uint32_t(kResHintKeepLinear);
    record.args.argFlags = tiled ? uint32_t(kResArgTiled) : uint32_t(kResArgLinear);
    return SUCCEEDED(resCreate(device, &record.args)) ? r : nullptr;
}

// resCopyCpu between two textures of size x size at 16 or 32 bits: the
// whole fast path (linear to linear, the same layout), the row path (a box
// one element narrower) and the tiled element path (tiled to linear), in
// ns per KB moved against a memcpy of as many bytes.
void CopyCpu(benchmark::State &state)
{
    const uint32_t size = uint32_t(state.range(0)), bits = uint32_t(state.range(1)), path = uint32_t(state.range(2));
    Machine machine;
    __CilDevice *device = machine.Ok() ? machine.Device() : nullptr;
    Record from, to;
    const uint32_t format = bits == 16 ? 56 : 87;
    CilResource *src = device ? MakeTexture(from, device, size, format, path == 2) : nullptr;
    CilResource *dst = src ? MakeTexture(to, device, size, format, false) : nullptr;
    if (!dst) {
        if (src)
            resDestroy(device, src);
        state.SkipWithError("no textures");
        return;
    }
    const int32_t width = int32_t(path == 1 ? size - 1 : size);
    CilBltArgs args = {};
    args.srcResource = src, args.dstResource = dst;
    const int32_t box[6] = {0, 0, width, int32_t(size), 0, 1};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);
    const size_t bytes = size_t(width) * size * bits / 8;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    double ns = 0, floorNs = 0;
    uint32_t copies = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (FAILED(resCopyCpu(device, &args))) {
            state.SkipWithError("copy failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        start = Clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        copies++;
    }
    if (copies)
        Report(state, ns / copies, floorNs / copies, double(bytes) / 1024);
    resDestroy(device, dst);
    resDestroy(device, src);
    state.SetLabel(path == 0 ? "fast path, ratio to memcpy" : path == 1 ? "row path, ratio to memcpy"
                                                                         : "tiled element path, ratio to memcpy");
}
BENCHMARK(CopyCpu)->ArgsProduct({{256, 2048}, {16, 32}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

// A direct lock and unlock pair of a linear texture, against mmLock and
// mmUnlock of its allocation.
void LockPair(benchmark::State &state)
{
    Machine machine;
    __CilDevice *device = machine.Ok() ? machine.Device() : nullptr;
    Record record;
    CilResource *r = device ? MakeTexture(record, device, 256, 87, false) : nullptr;
    if (!r) {
        state.SkipWithError("no texture");
        return;
    }
    auto *allocation = reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    double ns = 0, floorNs = 0;
    uint32_t pairs = 0;
    for (auto _ : state) {
        void *address = nullptr;
        CilLockRequest lock = {r, 0, 0, nullptr, &address, nullptr, nullptr};
        const CilUnlockRequest unlock = {r, 0, 0};
        auto start = Clock::now();
        if (FAILED(resLockSubresource(device, &lock)) || FAILED(resUnlockSubresource(device, &unlock))) {
            state.SkipWithError("lock failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        __MmLockRequest plain = {};
        plain.record = allocation;
        plain.flags = kMmLockEntire;
        __MmUnlockRequest plainUnlock = {1, &allocation};
        start = Clock::now();
        if (FAILED(mmLock(device->cm, &plain)) || FAILED(mmUnlock(&plainUnlock, device->cm))) {
            state.SkipWithError("memory-manager lock failed");
            break;
        }
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        pairs++;
    }
    if (pairs)
        Report(state, ns / pairs, floorNs / pairs, 0);
    resDestroy(device, r);
    state.SetLabel("ratio to the memory manager's lock and unlock pair");
}
BENCHMARK(LockPair);

// resCopy of a whole 256 x 256 32-bit tiled texture that ends in the CPU copy,
// against that CPU copy called directly: the entry's selection overhead.
void CopySelection(benchmark::State &state)
{
    Machine machine;
    __CilDevice *device = machine.Ok() ? machine.Device() : nullptr;
    Record from, to;
    // A tiled source: no GPU path between linear rows takes it.
    CilResource *src = device ? MakeTexture(from, device, 256, 87, true) : nullptr;
    CilResource *dst = src ? MakeTexture(to, device, 256, 87, false) : nullptr;
    if (!dst) {
        if (src)
            resDestroy(device, src);
        state.SkipWithError("no textures");
        return;
    }
    device->options.QxGDW_UseCPUBlt = 1;
    CilBltArgs args = {};
    args.srcResource = src, args.dstResource = dst;
    const int32_t box[6] = {0, 0, 256, 256, 0, 1};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);
    double ns = 0, floorNs = 0;
    uint32_t copies = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (FAILED(resCopy(device, &args))) {
            state.SkipWithError("copy failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        start = Clock::now();
        resCopyCpu(device, &args);
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        copies++;
    }
    if (copies) {
        Report(state, ns / copies, floorNs / copies, 0);
        state.counters["selection_ns"] = (ns - floorNs) / copies;
    }
    resDestroy(device, dst);
    resDestroy(device, src);
    state.SetLabel("ratio to the CPU copy it ends in");
}
BENCHMARK(CopySelection)->Unit(benchmark::kMicrosecond);

// resBufBlt of 64 KB from a system-memory surface through the upload ring
// into a texture in local memory, in ns per KB against a memcpy of as many
// bytes; every 8 copies the batch is submitted and run outside the timed
// part, so the ring's ranges come back.
void BufBltRing(benchmark::State &state)
{
    constexpr uint32_t kSide = 128, kBytes = kSide * kSide * 4;
    Machine machine;
    __CilDevice *device = machine.Ok() ? machine.Device() : nullptr;
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    cilUploadRingAttach(device);
    device->options.QxGDW_D3D_EnableTMPBuffer = 1;
    std::vector<uint8_t> memory(kBytes + 4096, 7);
    uint8_t *base = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096);
    Record from, to;
    CilResource *src = from.Make(device, kResUsageTexture, kSide, kSide);
    src->format = 87, src->placement = kCilPlaceSystem, src->layout = kResLayoutSystemMemory;
    CilSurfaceEntry list = {kSide, kSide, 1, base, kSide * 4, 0};
    from.args.source = &list;
    if (FAILED(resCreate(device, &from.args))) {
        cilUploadRingDetach(device);
        state.SkipWithError("no system-memory surface");
        return;
    }
    CilResource *dst = MakeTexture(to, device, kSide, 87, false);
    if (!dst) {
        resDestroy(device, src);
        cilUploadRingDetach(device);
        state.SkipWithError("no texture");
        return;
    }
    const CilBufBltArgs args = {src, dst, 0, 0, 0, 0, kSide * kSide};
    std::vector<uint8_t> a(kBytes, 1), b(kBytes, 2);
    double ns = 0, floorNs = 0;
    uint32_t copies = 0;
    for (auto _ : state) {
        if (copies % 8 == 0) {
            state.PauseTiming();
            machine.Drain();
            state.ResumeTiming();
        }
        auto start = Clock::now();
        if (FAILED(resBufBlt(device, &args))) {
            state.SkipWithError("copy failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        start = Clock::now();
        std::memcpy(b.data(), a.data(), kBytes);
        benchmark::DoNotOptimize(b.data());
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        copies++;
    }
    if (copies)
        Report(state, ns / copies, floorNs / copies, double(kBytes) / 1024);
    machine.Drain();
    resDestroy(device, dst);
    resDestroy(device, src);
    cilUploadRingDetach(device);
    state.SetLabel("through the upload ring, ratio to memcpy");
}
BENCHMARK(BufBltRing);

// A system-memory surface of size x size 32-bit elements over 'memory'.
CilResource *SystemSurface(Record &record, __CilDevice *device, uint32_t size, std::vector<uint8_t> &memory)
{
    memory.assign(size_t(size) * size * 4 + 4096, 7);
    uint8_t *base = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096);
    for (size_t i = 0; i < size_t(size) * size * 4; i++)
        base[i] = uint8_t(i * 13 + (i >> 10));
    CilResource *r = record.Make(device, kResUsageTexture, size, size);
    if (!r)
        return nullptr;
    r->format = 80, r->placement = kCilPlaceSystem, r->layout = kResLayoutSystemMemory;
    static thread_local CilSurfaceEntry list;
    list = {size, size, 1, base, size * 4, 0};
    record.args.source = &list;
    return SUCCEEDED(resCreate(device, &record.args)) ? r : nullptr;
}

// Uploads from a system-memory surface: the tiled upload (the CPU puts the
// rows in tiled order into inline-data packets) of a whole size x size
// 32-bit texture, and the inline rows of the 2D engine's host data into a
// linear one, in ns per KB against a memcpy of as many bytes. The batch
// is run outside the timed part after every upload; the command buffers a
// large upload fills are submitted inside it, as they would be.
void UploadFromSystemMemory(benchmark::State &state)
{
    const uint32_t size = uint32_t(state.range(0));
    const bool tiled = state.range(1) != 0;
    Machine machine;
    __CilDevice *device = machine.Ok() ? machine.Device() : nullptr;
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    device->options.QxGDW_XRGBPacking = 0;
    std::vector<uint8_t> memory;
    Record from, to;
    CilResource *src = SystemSurface(from, device, size, memory);
    CilResource *dst = src ? MakeTexture(to, device, size, 80, tiled) : nullptr;
    if (!dst) {
        if (src)
            resDestroy(device, src);
        state.SkipWithError("no surfaces");
        return;
    }
    CilBltArgs args = {};
    args.srcResource = src, args.dstResource = dst;
    const int32_t box[6] = {0, 0, int32_t(size), int32_t(size), 0, 1};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);
    if (tiled ? !resCanCopyTiled(&args, device) : !resCanUploadInline(&args, device)) {
        resDestroy(device, dst);
        resDestroy(device, src);
        state.SkipWithError("the path does not take the copy");
        return;
    }
    const size_t bytes = size_t(size) * size * 4;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    double ns = 0, floorNs = 0;
    uint32_t copies = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const HRESULT hr = tiled ? resUploadLinearToTiled(device, &args) : resUploadInlineRows(device, &args);
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (FAILED(hr)) {
            state.SkipWithError("upload failed");
            break;
        }
        start = Clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        copies++;
        state.PauseTiming();
        machine.DrainAndDropLog();
        state.ResumeTiming();
    }
    if (copies)
        Report(state, ns / copies, floorNs / copies, double(bytes) / 1024);
    machine.Drain();
    resDestroy(device, dst);
    resDestroy(device, src);
    state.SetLabel(tiled ? "tiled upload, ratio to memcpy" : "inline rows, ratio to memcpy");
}
BENCHMARK(UploadFromSystemMemory)->ArgsProduct({{256, 2048}, {1, 0}})->Unit(benchmark::kMicrosecond);

} // namespace
