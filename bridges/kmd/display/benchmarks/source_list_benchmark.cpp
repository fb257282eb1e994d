// One build of a source mode list (the adapter's modes, three devices'
// lists and their monitor modes, each mode tested against every device,
// then sorted and de-duplicated), by the number of adapter modes. The
// build is quadratic in the list length: the figures show how far.
#include <benchmark/benchmark.h>

#include "display/benchmarks/bench_machine.h"

namespace
{

using namespace display_bench;

void SourceListBuild(benchmark::State &state)
{
    Machine &m = TheMachine();
    FillLists(m, static_cast<ULONG>(state.range(0)));
    QxgmSourceListKey key;
    std::memset(&key, 0, sizeof key);
    key.Clone = 1;
    key.Primary = kCrt;
    key.Secondary = kLcd | kDvi;
    ULONG built = 0;
    for (auto _ : state) {
        ULONG count = 0;
        QxgmModeRecord *list = nullptr;
        QxgmBuildSourceModeList(m.adapter, 0, &key, 0, &count, &list);
        built = count;
        if (list)
            QxgmFreePool(list);
        simbios::ClearCalls();
    }
    state.counters["modes"] = built;
}

} // namespace

BENCHMARK(SourceListBuild)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);
