#pragma once
// What the Direct3D 9 benchmarks over a started board share: the test
// fixture's board, driver and runtime outside a test, and the report of a
// measured operation against its floor timed in the same run.
#include <benchmark/benchmark.h>

#include "driver_fixture.h"

class BoardBench : public DriverTest
{
  public:
    void TestBody() override {}
    HANDLE Dev() const { return runtime_->DriverDevice(); }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }

  protected:
    // The board set up with its runtime; false when either failed.
    bool SetUpBoard()
    {
        SetUp();
        return !::testing::Test::HasFatalFailure() && runtime_;
    }
};

// The means of the measured and the floor times over n iterations under
// their names, and their ratio; nothing without an iteration.
inline void ReportAgainstFloor(benchmark::State &state, double measured, double floor, uint64_t n,
                               const char *measuredName = "ns", const char *floorName = "floor_ns")
{
    if (!n)
        return;
    state.counters[measuredName] = measured / double(n);
    state.counters[floorName] = floor / double(n);
    state.counters["ratio"] = floor > 0 ? measured / floor : 0;
}
