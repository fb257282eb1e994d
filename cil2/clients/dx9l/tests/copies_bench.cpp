// The copy and clear entries' cost, through the test runtime over a started
// board, each against the common-layer routine (or memcpy) it rests on,
// timed in the same run: a 64 x 64 pfnBlt against resCopy of the same
// record ("front_ns" is the difference); pfnClear with 1 and with 16
// rectangles against resClear of each, per rectangle; pfnBufBlt from system
// memory through the staging buffer against memcpy of the same bytes, per
// KB. Counters: "ns", "floor_ns", "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "clear/clear.h"
#include "copy/copy.h"
#include "board_bench.h"
#include "hw/resource.h"

namespace
{

using CopyClock = std::chrono::steady_clock;

// Elapsed time in fractional nanoseconds. The clock is monotonic, so a change of system time
// during a run can't distort a sum.
double Since(CopyClock::time_point start)
{
    return std::chrono::duration<double, std::nano>(CopyClock::now() - start).count();
}

// Keeps each resource made through Make until Stop, which the benchmarks call on every way out,
// also after a failed Start.
class CopiesBench : public BoardBench
{
  public:
    bool Start() { return SetUpBoard() && SUCCEEDED(OpenAndCreate()); }
    void Stop()
    {
        // Resources go before TearDown because destroying them needs the device's function table
        // and handle. After a failed Start nothing has been made, so the loop makes no driver
        // call.
        for (HwResource *r : made_)
            F().pfnDestroyResource(Dev(), r);
        made_.clear();
        TearDown();
    }
    HwResource *Make(uint32_t format, uint32_t pool, uint32_t flags, uint32_t width, uint32_t height,
                     const void *sysMem = nullptr)
    {
        // The pitches assume four bytes per pixel: 64 x 64 gives a row of 256 bytes and a slice of
        // 16384.
        surfaces_.push_back({width, height, 1, sysMem, width * 4, width * height * 4});
        D3DDDIARG_CREATERESOURCE c = {};
        c.Format = format, c.Pool = pool, c.pSurfList = &surfaces_.back();
        c.SurfCount = 1, c.MipLevels = 1, c.Flags = flags;
        // A success code without a handle counts as failure too. Neither case enters made_, so
        // Stop destroys only real resources.
        if (FAILED(F().pfnCreateResource(Dev(), &c)) || !c.hResource)
            return nullptr;
        made_.push_back(static_cast<HwResource *>(c.hResource));
        return made_.back();
    }
    __CilDevice *Cil() { return Device()->hw->cil; }
    void Idle()
    {
        // The flush comes first, since commands still in the buffer would otherwise not be part of
        // what the wait covers.
        F().pfnFlush(Dev());
        WaitIdle();
    }

  private:
    // A deque, because push_back leaves earlier elements in place: the pSurfList address given for
    // one resource stays valid when more are made.
    std::deque<D3DDDI_SURFACEINFO> surfaces_;
    std::vector<HwResource *> made_;
};

void BltAgainstCopy(benchmark::State &state)
{
    CopiesBench b;
    // A failed Start leaves src null, and a null src leaves dst null, so the one test of dst below
    // covers all three steps.
    HwResource *src = b.Start()
                          ? b.Make(D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, 64, 64)
                          : nullptr;
    HwResource *dst =
        src ? b.Make(D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, 64, 64) : nullptr;
    if (!dst) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    const D3DDDIARG_BLT blt = {src, 0, {0, 0, 64, 64}, dst, 0, {0, 0, 64, 64}, 0, 0};
    CilBltArgs args = {};
    args.srcResource = &src->record, args.dstResource = &dst->record;
    // The same 64 x 64 rectangle as in blt, so both routes copy the same pixels without
    // stretching.
    const int32_t box[6] = {0, 0, 64, 64, 0, 1};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);
    double ns = 0, floorNs = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        // Each side starts from an idle board and an empty command buffer,
        // so that neither pays for the other's submission.
        b.Idle();
        auto start = CopyClock::now();
        // A failure leaves before anything is added, so ns, floorNs and n cover the same completed
        // passes.
        if (FAILED(b.F().pfnBlt(b.Dev(), &blt))) {
            state.SkipWithError("Blt failed");
            break;
        }
        ns += Since(start);
        b.Idle();
        start = CopyClock::now();
        resCopy(b.Cil(), &args);
        floorNs += Since(start);
        n++;
    }
    ReportAgainstFloor(state, ns, floorNs, n);
    // Without a completed pass this would divide zero by zero. With 900 ns against 600 ns over 3
    // passes it gives 100.
    if (n)
        state.counters["front_ns"] = (ns - floorNs) / n;
    state.SetLabel("64 x 64 Blt, ratio to resCopy");
    b.Stop();
}
BENCHMARK(BltAgainstCopy);

void ClearPerRectangle(benchmark::State &state)
{
    const uint32_t count = uint32_t(state.range(0));
    CopiesBench b;
    HwResource *t = b.Start()
                        ? b.Make(D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, 256, 256)
                        : nullptr;
    if (!t) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    // pfnClear takes no target of its own, so the target must be bound first. The viewport then
    // spans all of it.
    const D3DDDIARG_SETRENDERTARGET bind = {0, t, 0};
    b.F().pfnSetRenderTarget(b.Dev(), &bind);
    const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 256, 256};
    b.F().pfnSetViewport(b.Dev(), &viewport);
    std::vector<RECT> rects;
    // Each rectangle is 64 x 32 and overlaps its neighbour, 8 further right and 4 further down.
    // The sixteenth is 120, 60, 184, 92, still inside the 256 x 256 target.
    for (uint32_t i = 0; i < count; i++)
        rects.push_back({LONG(i * 8), LONG(i * 4), LONG(i * 8 + 64), LONG(i * 4 + 32)});
    const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFF102030, 0, 0};
    CilClearArgs args = {};
    args.colorViews[0] = static_cast<CilView *>(t->targetViews[0]);
    args.clearControl = kClearColor;
    for (uint32_t &m : args.writeMasks)
        m = 15;
    double ns = 0, floorNs = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        b.Idle();
        auto start = CopyClock::now();
        if (FAILED(b.F().pfnClear(b.Dev(), &clear, count, rects.data()))) {
            state.SkipWithError("Clear failed");
            break;
        }
        ns += Since(start);
        b.Idle();
        start = CopyClock::now();
        // resClear takes one rectangle a call, so 16 rectangles cost the floor sixteen calls
        // against a single pfnClear.
        for (const RECT &r : rects) {
            args.left = r.left, args.top = r.top, args.right = r.right, args.bottom = r.bottom;
            resClear(b.Cil(), &args);
        }
        floorNs += Since(start);
        // Counts rectangles, not passes: three passes of 16 give 48, which makes the reported
        // times per rectangle.
        n += count;
    }
    ReportAgainstFloor(state, ns, floorNs, n);
    state.SetLabel(count == 1 ? "Clear of 1 rectangle, per rectangle, ratio to resClear"
                              : "Clear of 16 rectangles, per rectangle, ratio to resClear");
    // Unbinds the target so that Stop doesn't destroy a resource the device still has bound.
    const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
    b.F().pfnSetRenderTarget(b.Dev(), &none);
    b.Stop();
}
BENCHMARK(ClearPerRectangle)->Arg(1)->Arg(16);

void BufBltStagingPerKb(benchmark::State &state)
{
    constexpr uint32_t kBytes = 64 * 1024;
    // The source buffer's system memory and also memcpy's source, so both sides read the same
    // bytes. It must outlive the resource, which Stop destroys.
    std::vector<uint8_t> memory(kBytes, 0x5A), copy(kBytes);
    CopiesBench b;
    HwResource *src = b.Start() ? b.Make(D3DDDIFMT_VERTEXDATA, D3DDDIPOOL_SYSTEMMEM, D3DDDIRF_VERTEXBUFFER,
                                         kBytes, 1, memory.data())
                                : nullptr;
    HwResource *dst =
        src ? b.Make(D3DDDIFMT_VERTEXDATA, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_VERTEXBUFFER, kBytes, 1)
            : nullptr;
    if (!dst) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    // The destination comes first here, unlike in D3DDDIARG_BLT.
    const D3DDDIARG_BUFFERBLT blt = {dst, src, 0, {0, kBytes}};
    double ns = 0, floorNs = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        // No Idle precedes each pass, so copies queue up and any submission or waiting inside
        // pfnBufBlt counts towards its time.
        auto start = CopyClock::now();
        if (FAILED(b.F().pfnBufBlt(b.Dev(), &blt))) {
            state.SkipWithError("BufBlt failed");
            break;
        }
        ns += Since(start);
        start = CopyClock::now();
        std::memcpy(copy.data(), memory.data(), kBytes);
        // Keeps the compiler from dropping the memcpy, whose result is not read.
        benchmark::DoNotOptimize(copy.data());
        floorNs += Since(start);
        n += kBytes / 1024;
        // Each pass adds 64, so this drains the board every 16 passes, after 1 MB. It lies outside
        // both timed spans and adds to neither sum.
        if (n % 1024 == 0)
            b.Idle();
    }
    ReportAgainstFloor(state, ns, floorNs, n);
    state.SetLabel("64 KB BufBlt from system memory, per KB, ratio to memcpy");
    b.Stop();
}
BENCHMARK(BufBltStagingPerKb);

} // namespace
