// One cofunctional enumeration as the operating system asks for it while
// it builds a topology: an extended desktop of the CRT and the DVI monitor,
// nothing pinned, so both sources' mode sets and both targets' mode sets
// (a GTF timing per target mode) are filled from lists of the adapter's n
// modes, the devices' lists and their monitor modes.
#include <benchmark/benchmark.h>

#include <dispmprt.h>

#include "display/benchmarks/bench_machine.h"
#include "display/vidpn.h"

namespace
{

using namespace display_bench;

void CofunctionalEnumeration(benchmark::State &state)
{
    Machine &m = TheMachine();
    FillLists(m, static_cast<ULONG>(state.range(0)));
    auto ddi = reinterpret_cast<decltype(&DxgkDdiEnumVidPnCofuncModality)>(
        simdxgk::Table().DxgkDdiEnumVidPnCofuncModality);
    const UINT crt = QxgmDeviceBitToChildUid(m.adapter, kCrt), dvi = QxgmDeviceBitToChildUid(m.adapter, kDvi);
    for (auto _ : state) {
        D3DKMDT_HVIDPN vidpn = simdxgk::CreateVidPn();
        simdxgk::AddVidPnPath(vidpn, {0, crt, D3DKMDT_VPPS_UNPINNED, D3DKMDT_VPPR_UNPINNED});
        simdxgk::AddVidPnPath(vidpn, {1, dvi, D3DKMDT_VPPS_UNPINNED, D3DKMDT_VPPR_UNPINNED});
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args = {vidpn, D3DKMDT_EPT_NOPIVOT, {0, 0}};
        if (ddi(m.adapter, &args) != STATUS_SUCCESS)
            state.SkipWithError("the enumeration failed");
        simdxgk::DestroyVidPn(vidpn);
        simbios::ClearCalls();
    }
}

} // namespace

BENCHMARK(CofunctionalEnumeration)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
