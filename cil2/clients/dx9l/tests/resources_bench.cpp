// The lock entries' cost, through the test runtime over a started board:
// a pfnLock/pfnUnlock pair of a video-memory texture (the common layer's
// sub-resource lock), of a system-memory texture, and a no-overwrite
// pfnLockAsync/pfnUnlockAsync pair of a dynamic vertex buffer. Counters:
// "ns_per_pair", "floor_ns" (an mmLock + mmUnlock pair of a video-memory
// allocation, timed in the same run) and "ratio" between them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <vector>

#include "driver_fixture.h"
#include "hw/resource.h"
#include "mm/mm.h"

namespace
{

using Clock = std::chrono::steady_clock;

enum LockCase { kVideoTexture, kSystemTexture, kNoOverwriteBuffer };

// The test fixture's board, driver and runtime, outside a test.
class Bench : public DriverTest
{
  public:
    void TestBody() override {}
    bool Start()
    {
        SetUp();
        if (::testing::Test::HasFatalFailure() || !runtime_)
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
    HANDLE Dev() const { return runtime_->DriverDevice(); }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    __CilDevice *Cil() { return Device()->hw->cil; }

  private:
    std::deque<D3DDDI_SURFACEINFO> surfaces_; // the runtime may keep pointing at them
    uint32_t token_ = 0;
};

bool LockOnce(Bench &b, LockCase which, HwResource *r)
{
    if (which == kNoOverwriteBuffer) {
        D3DDDIARG_LOCKASYNC lock = {};
        lock.hResource = r;
        lock.Flags = D3DDDILAF_NOOVERWRITE | D3DDDILAF_RANGEVALID;
        lock.Range = {64, 16};
        D3DDDIARG_UNLOCKASYNC unlock = {r, 0, 0};
        return SUCCEEDED(b.F().pfnLockAsync(b.Dev(), &lock)) && SUCCEEDED(b.F().pfnUnlockAsync(b.Dev(), &unlock));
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
    if (!b.Start()) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    std::vector<uint8_t> bytes(64 * 64 * 4);
    HwResource *floor = b.Make(D3DDDIFMT_R5G6B5, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, 64, 64, nullptr);
    HwResource *r = nullptr;
    if (which == kVideoTexture)
        r = floor;
    else if (which == kSystemTexture)
        r = b.Make(D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_SYSTEMMEM, D3DDDIRF_TEXTURE, 64, 64, bytes.data());
    else
        r = b.Make(D3DDDIFMT_VERTEXDATA, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER | D3DDDIRF_DYNAMIC, 2048,
                   1, nullptr);
    if (which == kNoOverwriteBuffer && r) { // the first lock renames and maps
        D3DDDIARG_LOCKASYNC first = {};
        first.hResource = r;
        first.Flags = D3DDDILAF_DISCARD;
        if (FAILED(b.F().pfnLockAsync(b.Dev(), &first)))
            r = nullptr;
    }
    auto *allocation = floor ? reinterpret_cast<__SvcAllocation *>(uintptr_t(floor->record.allocRecords[0].handle))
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
    if (pairs) {
        state.counters["ns_per_pair"] = ns / pairs;
        state.counters["floor_ns"] = floorNs / pairs;
        state.counters["ratio"] = floorNs > 0 ? ns / floorNs : 0;
    }
    static const char *const kLabels[] = {"video-memory texture", "system-memory texture",
                                          "no-overwrite asynchronous buffer lock"};
    state.SetLabel(kLabels[which]);
    if (r != floor)
        b.Destroy(r);
    b.Destroy(floor);
    b.Stop();
}
BENCHMARK(LockPairs)->Arg(kVideoTexture)->Arg(kSystemTexture)->Arg(kNoOverwriteBuffer);

} // namespace
