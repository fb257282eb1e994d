// One cofunctional enumeration as the operating system asks for it while
// it builds a topology: an extended desktop of the CRT and the DVI monitor,
// nothing pinned, so both sources' mode sets and both targets' mode sets
// (a GTF timing per target mode) are filled from source lists built of the
// adapter's n modes, the devices' lists and their monitor modes.
#include <benchmark/benchmark.h>

#include <dispmprt.h>

#include "display/benchmarks/bench_machine.h"
#include "display/vidpn/vidpn.h"

namespace
{

using namespace display_bench;

// The enumeration of a two-path extended VidPN with nothing pinned. The
// source lists follow the filled lists: their keys are cleared once (the
// first call builds them and later calls reuse them, as while the operating
// system walks one topology) or before every call (rebuild: as after every
// connection change).
void Enumerate(benchmark::State &state, bool rebuild)
{
    Machine &m = TheMachine();
    FillLists(m, static_cast<ULONG>(state.range(0)));
    auto ddi = reinterpret_cast<decltype(&DxgkDdiEnumVidPnCofuncModality)>(
        simdxgk::Table().DxgkDdiEnumVidPnCofuncModality);
    const UINT crt = QxgmDeviceBitToChildUid(m.adapter, kCrt), dvi = QxgmDeviceBitToChildUid(m.adapter, kDvi);
    auto clearKeys = [&] {
        std::memset(m.adapter->Display.SourceListKeys, 0, sizeof m.adapter->Display.SourceListKeys);
    };
    auto once = [&](bool count) {
        if (rebuild)
            clearKeys();
        D3DKMDT_HVIDPN vidpn = simdxgk::CreateVidPn();
        simdxgk::AddVidPnPath(vidpn, {0, crt, D3DKMDT_VPPS_UNPINNED, D3DKMDT_VPPR_UNPINNED});
        simdxgk::AddVidPnPath(vidpn, {1, dvi, D3DKMDT_VPPS_UNPINNED, D3DKMDT_VPPR_UNPINNED});
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args = {vidpn, D3DKMDT_EPT_NOPIVOT, {0, 0}};
        if (ddi(m.adapter, &args) != STATUS_SUCCESS)
            state.SkipWithError("the enumeration failed");
        if (count) {
            const simdxgk::VidPnView view = simdxgk::ReadVidPn(vidpn);
            size_t sources = 0, targets = 0;
            for (const auto &[id, set] : view.sources)
                sources += set.modes.size();
            for (const auto &[id, set] : view.targets)
                targets += set.modes.size();
            state.counters["source modes"] = static_cast<double>(sources);
            state.counters["target modes"] = static_cast<double>(targets);
        }
        simdxgk::DestroyVidPn(vidpn);
        simbios::ClearCalls();
    };
    clearKeys();
    once(true);
    for (auto _ : state)
        once(false);
}

void CofunctionalEnumeration(benchmark::State &state)
{
    Enumerate(state, false);
}

void CofunctionalEnumerationWithRebuild(benchmark::State &state)
{
    Enumerate(state, true);
}

} // namespace

BENCHMARK(CofunctionalEnumeration)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(CofunctionalEnumerationWithRebuild)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
