// The Present entry's cost, through the test runtime over a started board:
// µs per pfnPresent of a 640 x 480 Blt of a render target into another,
// with the GPU load indicator off (argument 0) and in show mode 1
// (argument 1), against the command manager's present of the same two
// allocations alone, timed in the same run ("us", "floor_us", "ratio").
#include <benchmark/benchmark.h>

#include <chrono>

#include "board_bench.h"
#include "d3d9_triangles.h"
#include "hw/resource.h"
#include "options/reg_options.h"

namespace
{

using PresentClock = std::chrono::steady_clock;

class PresentBench : public BoardBench
{
  public:
    // The option is seeded between SetUpBoard and OpenAndCreate, so it is in place when the device
    // is opened. A false from either step makes BltPresent skip the run, and Stop is still called
    // to take down whatever was set up.
    bool Start()
    {
        if (!SetUpBoard())
            return false;
        SeedOption("QxGDW_GPULOAD_Enable", 1);
        return SUCCEEDED(OpenAndCreate());
    }
    void Stop()
    {
        // The surfaces go before TearDown because destroying them needs the live device behind F()
        // and Dev(). After a failed Start the list is empty, so the loop never reaches for a
        // device that was not created.
        for (HANDLE r : made_)
            F().pfnDestroyResource(Dev(), r);
        TearDown();
    }
    HANDLE Target()
    {
        D3DDDI_SURFACEINFO surface = {640, 480, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c =
            d3d9_triangles::OneSurface(&surface, 22, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return nullptr;
        made_.push_back(c.hResource);
        return c.hResource;
    }
    D3D9Device *Dev9() { return Device(); }
    simd3d9::Runtime &Runtime() { return *runtime_; }

  private:
    std::vector<HANDLE> made_;
};

const __SvcAllocation *AllocationOf(HANDLE resource)
{
    const auto *r = static_cast<const HwResource *>(resource);
    // The record keeps the allocation's address as an integer. The cast back gives the pointer
    // type that the request's source and destination take, so the floor names the same two
    // allocations as the timed Present.
    return reinterpret_cast<const __SvcAllocation *>(uintptr_t(r->record.allocRecords[0].handle));
}

void BltPresent(benchmark::State &state)
{
    PresentBench b;
    if (!b.Start()) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    b.Dev9()->options->QxGDW_GPULOAD_ShowMode = uint32_t(state.range(0));
    const HANDLE source = b.Target(), destination = b.Target();
    if (!source || !destination) {
        state.SkipWithError("no surfaces");
        b.Stop();
        return;
    }
    simd3d9::RuntimeDevice::PresentDescription &next = b.Runtime().Device().nextPresent;
    next.srcRect = next.dstRect = {0, 0, 640, 480};
    const D3DDDIARG_PRESENT present = {source, 0, destination, 0, D3DDDIPRESENT_BLT, 0};
    __CmPresentRequest floor = {};
    floor.source = AllocationOf(source);
    floor.destination = AllocationOf(destination);
    double us = 0, floorUs = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        // The rectangles are written before each of the two timed calls and outside both clock
        // intervals, so the two calls start from the same description and the assignment adds to
        // neither sum.
        next.srcRect = next.dstRect = {0, 0, 640, 480};
        auto start = PresentClock::now();
        if (FAILED(b.Runtime().Present(present))) {
            state.SkipWithError("present failed");
            break;
        }
        us += std::chrono::duration<double, std::micro>(PresentClock::now() - start).count();
        next.srcRect = next.dstRect = {0, 0, 640, 480};
        start = PresentClock::now();
        if (FAILED(cmPresent(&floor, &b.Dev9()->cm))) {
            state.SkipWithError("cmPresent failed");
            break;
        }
        floorUs += std::chrono::duration<double, std::micro>(PresentClock::now() - start).count();
        // Reached when both calls have succeeded, so n is the number of complete pairs: 200 in a
        // full run of either argument.
        n++;
    }
    ReportAgainstFloor(state, us, floorUs, n, "us", "floor_us");
    state.SetLabel(state.range(0) ? "indicator in show mode 1" : "indicator off");
    b.Stop();
}
BENCHMARK(BltPresent)->Arg(0)->Arg(1)->Iterations(200);

} // namespace
