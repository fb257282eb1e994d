// What opening the tray menu costs the manager: RefreshShells, which
// rebuilds the display units and the mode menus (BuildDisplayModeMenus)
// on the toolkit's board (a CRT and an HDMI monitor side by side; the
// modes and the adapter identity from qxkmd), with the escapes and the
// display-API calls it makes per rebuild, and its ratio to one bare
// EnumDisplaySettingsExA walk over the same modes (the floor), which is
// also timed alone. Then the whole right click in a running manager: the
// refresh, the menu's build from "QxTray.dir", the mode enumeration with
// its tests, the skinned menu measured and drawn, until the menu shows;
// its ratio to the rebuild alone in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "escape_channel.h"
#include "qxdeck.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "toolkit_board.h"

namespace
{

// One bare walk over both displays' modes: the count.
size_t WalkModes()
{
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    size_t count = 0;
    for (const char *device : {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"})
        for (DWORD i = 0; EnumDisplaySettingsExA(device, i, &mode, 0); i++)
            count++;
    return count;
}

struct Deck {
    QxUtilityManager *manager = nullptr;
    QxUtilityCatalog *master = nullptr;
    bool ready = false;
};

Deck &Booted()
{
    static Deck deck = [] {
        Deck d;
        if (toolkitboard::Start(QXKMD_PATH, 0, true) < 0)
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
    const size_t escapes = simd3dkmt::EscapeLog().size();
    const simwin32::DisplayApiCalls before = simwin32::DisplayApiCallCounts();
    size_t displays = 0;
    ModeMenuRecords(&displays);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(d.manager->RefreshShells());
    const double n = double(state.iterations());
    const double rebuild = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
    const simwin32::DisplayApiCalls after = simwin32::DisplayApiCallCounts();
    state.counters["escapes"] = double(simd3dkmt::EscapeLog().size() - escapes) / n;
    state.counters["enum_devices"] = double(after.enumDevices - before.enumDevices) / n;
    state.counters["enum_settings"] = double(after.enumSettings - before.enumSettings) / n;
    state.counters["display_changes"] = double(after.changes - before.changes) / n;
    state.counters["displays"] = double(displays);
    state.counters["entries"] = double(d.master->utilities.size());
    // The floor in the same run: bare walks over the displays' modes.
    const auto floorStart = std::chrono::steady_clock::now();
    constexpr int kWalks = 200;
    for (int i = 0; i < kWalks; i++)
        benchmark::DoNotOptimize(WalkModes());
    const double walk =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - floorStart).count() / kWalks;
    state.counters["ratio_to_walk"] = walk > 0 ? rebuild / walk : 0;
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
    for (auto _ : state)
        benchmark::DoNotOptimize(count = WalkModes());
    state.counters["modes"] = double(count);
}
BENCHMARK(BareModeWalk)->Unit(benchmark::kMillisecond);

// A right click on the tray icon until the menu is shown, in a running
// manager; the rebuild alone is timed after it in the same run.
void TrayRightClickToMenu(benchmark::State &state)
{
    if (!Booted().ready) {
        state.SkipWithError("no board");
        return;
    }
    ResetEscapeChannel();
    ResetStartupState();
    bool ran = false;
    simdesktop::AddStep([&state, &ran] {
        ran = true;
        HWND main = GetAppContext()->paths->mainWindow;
        double shown = 0;
        size_t menus = 0;
        const simwin32::DisplayApiCalls before = simwin32::DisplayApiCallCounts();
        std::chrono::steady_clock::time_point start;
        for (auto _ : state) {
            simdesktop::AddStep([&] {
                shown += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                menus += simdesktop::MenuWindow() != nullptr;
                simdesktop::DismissMenu();
            });
            start = std::chrono::steady_clock::now();
            SendMessageA(main, QX_MSG_TRAY, QX_TRAY_ICON_ID, WM_RBUTTONDOWN);
        }
        const double n = double(state.iterations());
        const simwin32::DisplayApiCalls after = simwin32::DisplayApiCallCounts();
        state.counters["menu_ms"] = shown / n * 1e3;
        state.counters["menus_shown"] = double(menus) / n;
        state.counters["display_api_calls"] =
            double((after.enumDevices - before.enumDevices) + (after.enumSettings - before.enumSettings) +
                   (after.changes - before.changes)) /
            n;
        state.counters["display_changes"] = double(after.changes - before.changes) / n;
        // The rebuild alone, as the figure above measures it.
        constexpr int kRebuilds = 20;
        const auto rebuildStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kRebuilds; i++)
            benchmark::DoNotOptimize(Main().manager->RefreshShells());
        const double rebuild =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - rebuildStart).count() / kRebuilds;
        state.counters["rebuild_ms"] = rebuild * 1e3;
        state.counters["ratio_to_rebuild"] = rebuild > 0 ? shown / n / rebuild : 0;
        PostMessageA(main, WM_CLOSE, 0, 0);
    });
    QxDeckMain(GetModuleHandleA(nullptr), "-s");
    if (!ran)
        state.SkipWithError("the manager did not start");
}
BENCHMARK(TrayRightClickToMenu)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
