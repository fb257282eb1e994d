// The lock entries' cost, through the test runtime over a started board:
// a pfnLock/pfnUnlock pair of a video-memory texture (the common layer's
// sub-resource lock), of a system-memory texture, and a no-overwrite
// pfnLockAsync/pfnUnlockAsync pair of a dynamic vertex buffer. Counters:
// "ns_per_pair", "floor_ns" (an mmLock + mmUnlock pair of a video-memory
// allocation, timed in the same run) and "ratio" between them.
//
// Beside them: a look-up in a device's object set of 10,000 against a load
// from an array of as many, and pfnCreateResource of a 256 x 256 texture
// against the common layer's resCreate of the same record ("ns",
// "floor_ns", "ratio").
//
// And on the same start: pfnGetQueryData of an event the engine has not
// passed yet against a load of the query's status word ("ns", "floor_ns",
// "ratio").
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <vector>

#include "board_bench.h"
#include "hw/shader_objects.h"
#include "hw/formats.h"
#include "hw/resource.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "mm/mm.h"

namespace
{

using Clock = std::chrono::steady_clock;

enum LockCase { kVideoTexture, kSystemTexture, kNoOverwriteBuffer };

// The board with the locks' option.
class Bench : public BoardBench
{
  public:
    bool Start()
    {
        if (!SetUpBoard())
            return false;
        // Staged locks copy by the CPU until the 3D blit exists.
        SeedOption("QxGDW_UseCPUBlt", 1);
        return SUCCEEDED(OpenAndCreate());
    }
    void Stop() { TearDown(); }

    HwResource *Make(uint32_t format, uint32_t pool, uint32_t flags, uint32_t width, uint32_t height,
                     const void *sysMem)
    {
        surfaces_.push_back({width, height, 1, sysMem, width * 4, width * height * 4});
        D3DDDIARG_CREATERESOURCE c = {};
        c.Format = format, c.Pool = pool, c.pSurfList = &surfaces_.back();
        c.SurfCount = 1, c.MipLevels = 1, c.Flags = flags;
        c.hResource = &token_;
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return nullptr;
        return static_cast<HwResource *>(c.hResource);
    }
    void Destroy(HwResource *r) { F().pfnDestroyResource(Dev(), r); }
    void Idle()
    {
        F().pfnFlush(Dev());
        WaitIdle();
    }
    __CilDevice *Cil() { return Device()->hw->cil; }
    simhw::CommandEngine &Engine() { return *engine_; }

  private:
    std::deque<D3DDDI_SURFACEINFO> surfaces_; // the runtime may keep pointing at them
    uint32_t token_ = 0;
};

// A started board, or the benchmark skipped.
bool StartOrSkip(Bench &b, benchmark::State &state)
{
    if (b.Start())
        return true;
    state.SkipWithError("no device");
    b.Stop();
    return false;
}

bool LockOnce(Bench &b, LockCase which, HwResource *r)
{
    if (which == kNoOverwriteBuffer) {
        D3DDDIARG_LOCKASYNC lock = {};
        lock.hResource = r;
        lock.Flags = D3DDDILAF_NOOVERWRITE | D3DDDILAF_RANGEVALID;
        lock.Range = {64, 16};
        D3DDDIARG_UNLOCKASYNC unlock = {r, 0, 0};
        return SUCCEEDED(b.F().pfnLockAsync(b.Dev(), &lock)) &&
               SUCCEEDED(b.F().pfnUnlockAsync(b.Dev(), &unlock));
    }
    D3DDDIARG_LOCK lock = {};
    lock.hResource = r;
    D3DDDIARG_UNLOCK unlock = {r, 0, 0};
    return SUCCEEDED(b.F().pfnLock(b.Dev(), &lock)) && lock.pSurfData &&
           SUCCEEDED(b.F().pfnUnlock(b.Dev(), &unlock));
}

void LockPairs(benchmark::State &state)
{
    const auto which = LockCase(state.range(0));
    Bench b;
    if (!StartOrSkip(b, state))
        return;
    std::vector<uint8_t> bytes(64 * 64 * 4);
    HwResource *floor = b.Make(D3DDDIFMT_R5G6B5, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 64, 64, nullptr);
    HwResource *r = nullptr;
    if (which == kVideoTexture)
        r = floor;
    else if (which == kSystemTexture)
        r = b.Make(D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_SYSTEMMEM, D3DDDIRF_TEXTURE, 64, 64, bytes.data());
    else
        r = b.Make(D3DDDIFMT_VERTEXDATA, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC,
                   2048, 1, nullptr);
    if (which == kNoOverwriteBuffer && r) { // the first lock renames and maps
        D3DDDIARG_LOCKASYNC first = {};
        first.hResource = r;
        first.Flags = D3DDDILAF_DISCARD;
        if (FAILED(b.F().pfnLockAsync(b.Dev(), &first)))
            r = nullptr;
    }
    auto *allocation =
        floor ? reinterpret_cast<__SvcAllocation *>(uintptr_t(floor->record.allocRecords[0].handle))
              : nullptr;
    if (!r || !allocation) {
        state.SkipWithError("no resource");
        b.Stop();
        return;
    }
    double ns = 0, floorNs = 0;
    uint32_t pairs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!LockOnce(b, which, r)) {
            state.SkipWithError("lock failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        __MmLockRequest plain = {};
        plain.record = allocation;
        plain.flags = kMmLockEntire;
        __MmUnlockRequest plainUnlock = {1, &allocation};
        start = Clock::now();
        if (FAILED(mmLock(b.Cil()->cm, &plain)) || FAILED(mmUnlock(&plainUnlock, b.Cil()->cm))) {
            state.SkipWithError("memory-manager lock failed");
            break;
        }
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        pairs++;
    }
    ReportAgainstFloor(state, ns, floorNs, pairs, "ns_per_pair");
    static const char *const kLabels[] = {"video-memory texture", "system-memory texture",
                                          "no-overwrite asynchronous buffer lock"};
    state.SetLabel(kLabels[which]);
    if (r != floor)
        b.Destroy(r);
    b.Destroy(floor);
    b.Stop();
}
BENCHMARK(LockPairs)->Arg(kVideoTexture)->Arg(kSystemTexture)->Arg(kNoOverwriteBuffer);

// A handle check among 10,000 listed objects against reading a word of an
// array at the same place, in the same scattered order.
void RegistryLookupAmong10000(benchmark::State &state)
{
    Bench b;
    if (!StartOrSkip(b, state))
        return;
    constexpr uint32_t kObjects = 10000;
    std::vector<uint32_t> objects(kObjects, 1);
    DrvObjectSet set = {};
    for (uint32_t i = 0; i < kObjects; i++)
        if (!drvSetInsert(&set, &objects[i], kObjectResource)) {
            state.SkipWithError("set full");
            break;
        }
    std::vector<uint32_t> order(4096);
    for (uint32_t i = 0, x = 12345; i < order.size(); i++)
        order[i] = (x = x * 1103515245u + 12345u) >> 8 & 0x3FFF, order[i] %= kObjects;
    double ns = 0, floorNs = 0;
    uint64_t n = 0;
    uint32_t found = 0, sum = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (uint32_t i : order)
            found += drvSetHas(&set, &objects[i], kObjectResource);
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        start = Clock::now();
        for (uint32_t i : order)
            sum += *static_cast<volatile uint32_t *>(&objects[i]);
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        n += order.size();
    }
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(sum);
    if (found != sum)
        state.SkipWithError("a listed object was not found");
    ReportAgainstFloor(state, ns, floorNs, n);
    drvSetDestroy(&set);
    b.Stop();
}
BENCHMARK(RegistryLookupAmong10000);

// The common layer's part of the same texture: its record filled as the
// driver fills it and made by resCreate alone.
HRESULT LayerTexture(__CilDevice *cil, CilResource **out, double *ns)
{
    CilResourceDesc desc = {};
    desc.usage = kResUsageTexture;
    SetFormatUsageBits(D3DDDIFMT_A8R8G8B8, &desc);
    desc.kind = kResKind2D, desc.subresourceCount = 1, desc.depth = 1, desc.openCount = 1;
    uint32_t bytes = 0;
    if (FAILED(resGetRecordSize(cil, &desc, &bytes)))
        return E_FAIL;
    void *block = nullptr;
    if (osAllocMem(bytes, osTag("DQx0"), &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    auto *r = static_cast<CilResource *>(block);
    r->placement = kCilPlaceAny, r->kind = kResKind2D;
    r->width = r->height = r->logicalWidth = r->logicalHeight = 256, r->depth = 1;
    r->mipCount = r->arraySize = r->subresourceCount = r->sampleCount = 1;
    r->usage = desc.usage, r->layout = desc.layout;
    r->format = r->logicalFormat = 80;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = bytes;
    const auto start = Clock::now();
    const HRESULT status = resCreate(cil, &args);
    *ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (FAILED(status)) {
        osFreeMem(block);
        return status;
    }
    *out = r;
    return S_OK;
}

void CreateTextureAgainstLayer(benchmark::State &state)
{
    Bench b;
    if (!StartOrSkip(b, state))
        return;
    double ns = 0, floorNs = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        const D3DDDI_SURFACEINFO surface = {256, 256, 1, nullptr, 0, 0};
        uint32_t token = 0;
        D3DDDIARG_CREATERESOURCE c = {};
        c.Format = D3DDDIFMT_A8R8G8B8, c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = &surface;
        c.SurfCount = 1, c.MipLevels = 1, c.Flags = D3DDDIRF_TEXTURE, c.hResource = &token;
        const auto start = Clock::now();
        const HRESULT made = b.F().pfnCreateResource(b.Dev(), &c);
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        CilResource *layer = nullptr;
        const HRESULT floor = LayerTexture(b.Cil(), &layer, &floorNs);
        if (FAILED(made) || FAILED(floor)) {
            state.SkipWithError("creation failed");
            break;
        }
        state.PauseTiming();
        b.Destroy(static_cast<HwResource *>(c.hResource));
        resDestroyAndFree(b.Cil(), layer);
        b.Idle();
        state.ResumeTiming();
        n++;
    }
    ReportAgainstFloor(state, ns, floorNs, n);
    b.Stop();
}
BENCHMARK(CreateTextureAgainstLayer);

void PendingEventQuery(benchmark::State &state)
{
    Bench b;
    if (!StartOrSkip(b, state))
        return;
    D3DDDIARG_CREATEQUERY create = {D3DDDIQUERYTYPE_EVENT, nullptr};
    if (FAILED(b.F().pfnCreateQuery(b.Dev(), &create))) {
        state.SkipWithError("no query");
        b.Stop();
        return;
    }
    // The engine holds its work, so the event stays pending.
    b.Engine().Hold();
    const D3DDDIARG_ISSUEQUERY issue = {create.hQuery, D3DDDIISSUE_END};
    b.F().pfnIssueQuery(b.Dev(), &issue);
    uint32_t done = 0;
    const D3DDDIARG_GETQUERYDATA get = {create.hQuery, &done};
    const volatile uint32_t *status = &static_cast<HwQuery *>(create.hQuery)->query.state;
    constexpr int kCalls = 256;
    double ns = 0, floorNs = 0;
    uint64_t n = 0, pending = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; i++)
            pending += b.F().pfnGetQueryData(b.Dev(), &get) == 1;
        ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < kCalls; i++)
            sum += *status;
        floorNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        n += kCalls;
    }
    benchmark::DoNotOptimize(sum);
    if (pending != n)
        state.SkipWithError("the event was answered");
    else
        ReportAgainstFloor(state, ns, floorNs, n);
    b.Engine().Release();
    b.F().pfnDestroyQuery(b.Dev(), create.hQuery);
    b.Stop();
}
BENCHMARK(PendingEventQuery);

} // namespace
