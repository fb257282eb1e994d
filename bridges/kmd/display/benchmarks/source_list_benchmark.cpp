// One build of a source mode list (the adapter's modes, three devices'
// lists and their monitor modes, each mode tested against every device,
// then sorted and de-duplicated), by the number of adapter modes, timed
// beside its floor: std::sort and std::unique of the same records (the
// adapter's and the devices' lists). "ratio" is the build's time over the
// floor's, both measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "display/benchmarks/bench_machine.h"

namespace
{

using namespace display_bench;

// Processor time in seconds: the ratio holds on a loaded machine.
double ProcessorSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void SourceListBuild(benchmark::State &state)
{
    Machine &m = TheMachine();
    FillLists(m, static_cast<ULONG>(state.range(0)));
    QxgmSourceListKey key;
    std::memset(&key, 0, sizeof key);
    key.Clone = 1;
    key.Primary = kCrt;
    key.Secondary = kLcd | kDvi;
    std::vector<QxgmModeRecord> records;
    auto take = [&records](const QxgmModeList &list) {
        records.insert(records.end(), list.entries, list.entries + list.count);
    };
    take(m.adapter->Display.Modes.adapterModes);
    for (ULONG device : {kCrt, kLcd, kDvi}) {
        take(QxgmGetDeviceModes(m.adapter, device)->modes);
        take(QxgmGetDeviceModes(m.adapter, device)->monitor);
    }
    std::vector<QxgmModeRecord> work(records.size());
    auto less = [](const QxgmModeRecord &a, const QxgmModeRecord &b) {
        if (a.width != b.width)
            return a.width < b.width;
        if (a.height != b.height)
            return a.height < b.height;
        return a.refreshRate < b.refreshRate;
    };
    auto same = [](const QxgmModeRecord &a, const QxgmModeRecord &b) {
        return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate;
    };
    double buildSeconds = 0, floorSeconds = 0;
    ULONG built = 0;
    for (auto _ : state) {
        const double t0 = ProcessorSeconds();
        ULONG count = 0;
        QxgmModeRecord *list = nullptr;
        QxgmBuildSourceModeList(m.adapter, 0, &key, 0, &count, &list);
        built = count;
        if (list)
            QxgmFreePool(list);
        const double t1 = ProcessorSeconds();
        std::copy(records.begin(), records.end(), work.begin());
        std::sort(work.begin(), work.end(), less);
        benchmark::DoNotOptimize(std::unique(work.begin(), work.end(), same));
        const double t2 = ProcessorSeconds();
        const double took = (t1 - t0);
        buildSeconds += took;
        floorSeconds += (t2 - t1);
        state.SetIterationTime(took);
        simbios::ClearCalls();
    }
    state.counters["modes"] = built;
    state.counters["ratio"] = floorSeconds > 0 ? buildSeconds / floorSeconds : 0;
}

} // namespace

BENCHMARK(SourceListBuild)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
