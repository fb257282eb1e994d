// What opening the tray menu costs the manager: RefreshShells, which
// rebuilds the display units and the mode menus (BuildDisplayModeMenus)
// on the toolkit's board (a CRT and an HDMI monitor; the modes and the
// adapter identity from qxkmd), with the escapes and display changes it
// makes per rebuild, beside one bare EnumDisplaySettingsExA walk over the
// same modes (the floor).
#include <benchmark/benchmark.h>

#include "escape_channel.h"
#include "qxdeck.h"
#include "sim/d3dkmt_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "toolkit_board.h"

namespace
{

struct Deck {
    QxUtilityManager *manager = nullptr;
    QxUtilityCatalog *master = nullptr;
    bool ready = false;
};

Deck &Booted()
{
    static Deck deck = [] {
        Deck d;
        if (toolkitboard::Start(QXKMD_PATH, 0) < 0)
            return d;
        simwin32::ListAdapterDisplays();
        simwin32::SetModulePath(u"c:\\qx\\qxdeck.exe");
        ResetEscapeChannel();
        Startup().osFlag = GetOsVersionFlags(nullptr);
        CopyStringN(Startup().modeText, sizeof Startup().modeText, "%d x %d");
        d.manager = new QxUtilityManager(GetAppContext());
        d.master = new QxUtilityCatalog(d.manager, 0);
        d.manager->catalogue = d.master;
        new DisplayUnitList(d.master, nullptr, "");
        d.ready = d.manager->RefreshShells() == 1;
        return d;
    }();
    return deck;
}

void TrayMenuRebuild(benchmark::State &state)
{
    Deck &d = Booted();
    if (!d.ready) {
        state.SkipWithError("no board");
        return;
    }
    const size_t escapes = simd3dkmt::EscapeLog().size(), changes = simwin32::ModeChanges().size();
    size_t displays = 0;
    ModeMenuRecords(&displays);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.manager->RefreshShells());
    const double n = double(state.iterations());
    state.counters["escapes"] = double(simd3dkmt::EscapeLog().size() - escapes) / n;
    state.counters["display_changes"] = double(simwin32::ModeChanges().size() - changes) / n;
    state.counters["displays"] = double(displays);
    state.counters["entries"] = double(d.master->utilities.size());
}
BENCHMARK(TrayMenuRebuild)->Unit(benchmark::kMillisecond);

// The floor: one walk over the display's modes.
void BareModeWalk(benchmark::State &state)
{
    if (!Booted().ready) {
        state.SkipWithError("no board");
        return;
    }
    size_t count = 0;
    for (auto _ : state) {
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        count = 0;
        for (DWORD i = 0; EnumDisplaySettingsExA("\\\\.\\DISPLAY1", i, &mode, 0); i++)
            count++;
        benchmark::DoNotOptimize(count);
    }
    state.counters["modes"] = double(count);
}
BENCHMARK(BareModeWalk)->Unit(benchmark::kMillisecond);

} // namespace
