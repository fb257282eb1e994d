#pragma once
// The board the display benchmarks run on: a started family-13 adapter
// with a CRT, a panel and a DVI monitor, and mode lists of a chosen length
// for its adapter and devices.
#include <cstring>

#include <qxbios/script.h>

#include "core/adapter.h"
#include "core/tests/sim_board.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "sim/adapter.h"
#include "sim/dxgk_sim.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"

namespace display_bench
{

constexpr ULONG kCrt = QXGM_DEVICE_CRT, kLcd = QXGM_DEVICE_LCD, kDvi = QXGM_DEVICE_DVI;

// A started family-13 board with a CRT, a panel and a DVI monitor.
struct Machine {
    int index = -1;
    QxgmAdapter *adapter = nullptr;

    Machine()
    {
        index = kmdsim::LoadDriverWithBoard(kmdsim::Family13Board(64u << 20));
        QxgmInt10Registers answer = {};
        answer.Esi = (kCrt | kLcd | kDvi) << 16 | 0x0400;
        simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
        simhw::Monitors &monitors = simhw::Monitors::AttachTo(*simdxgk::Hardware(index));
        for (ULONG bit : {kCrt, kLcd, kDvi}) {
            simhw::MonitorSetup monitor;
            monitor.sink = bit == kCrt   ? simhw::Sink::Analogue
                           : bit == kLcd ? simhw::Sink::Panel
                                         : simhw::Sink::Dvi;
            monitor.ddcPort = bit == kCrt ? 0 : bit == kLcd ? 2 : 3;
            monitors.Attach(bit, monitor);
        }
        simdxgk::StartAdapter(index);
        adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index));
    }
};

inline Machine &TheMachine()
{
    static Machine machine;
    return machine;
}

// n modes of distinct sizes at two refreshes (a quarter interlaced), every
// third one also in the next list so the de-duplication has work.
inline void Fill(QxgmModeList *list, ULONG n, ULONG seed, ULONG deviceBit)
{
    QxgmFreeModeList(list);
    list->entries = QxgmAllocateModes(n);
    list->count = n;
    for (ULONG i = 0; i < n; i++) {
        QxgmModeRecord &m = list->entries[i];
        std::memset(&m, 0, sizeof m);
        const ULONG k = (i * 7 + seed) % n;
        m.width = 640 + 16 * (k / 2);
        m.height = 480 + 8 * (k / 2);
        m.refreshRate = m.biosRefreshRate = k % 2 ? 7500 : 6000;
        m.scanMask = k % 4 == 3 ? QXGM_SCAN_INTERLACED : QXGM_SCAN_PROGRESSIVE;
        m.deviceBit = deviceBit;
        m.formatMask = 0x07;
        m.origin = i % 3 == 0 ? 2 : 0;
    }
}

// The adapter's n modes, each device's n / 4 modes and n / 10 monitor
// modes, every device covering whatever it lists.
inline void FillLists(Machine &m, ULONG adapterModes)
{
    QxgmModeState &modes = m.adapter->Display.Modes;
    Fill(&modes.adapterModes, adapterModes, 0, 0);
    const ULONG devices[3] = {kCrt, kLcd, kDvi};
    for (ULONG d = 0; d < 3; d++) {
        QxgmDeviceModes *device = QxgmGetDeviceModes(m.adapter, devices[d]);
        Fill(&device->modes, adapterModes / 4, d + 1, devices[d]);
        Fill(&device->monitor, adapterModes / 10, d + 5, devices[d]);
        device->modes.entries[device->modes.count - 1].width = 4096;
        device->modes.entries[device->modes.count - 1].height = 4096;
        // In the order the driver keeps a device's list.
        QxgmSortModes(device->modes.entries, device->modes.count);
    }
}

} // namespace display_bench
