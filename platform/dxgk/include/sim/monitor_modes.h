#pragma once
// The monitors' modes in the simulated graphics kernel: each connected
// video output has a monitor source mode set, which the miniport reaches
// through DxgkCbQueryMonitorInterface (version 1: acquire and release the
// set; version 2 adds the operating system's additional modes of the
// monitor, detailed timings a test gives) and which DxgkDdiRecommendMonitorModes
// fills: the graphics kernel calls it for every connected video output
// after the children are detected at start, and again when a monitor
// arrives. A monitor that leaves takes its set with it.
#include <cstring>
#include <vector>

#include <d3dkmdt.h>
#include "sim/dxgk_sim.h"
#include "sim/mode_set.h"

namespace simdxgk
{

struct MonitorModeTraits {
    // One video signal in one colour basis is one mode.
    static bool Same(const D3DKMDT_MONITOR_SOURCE_MODE &a, const D3DKMDT_MONITOR_SOURCE_MODE &b)
    {
        return std::memcmp(&a.VideoSignalInfo, &b.VideoSignalInfo, sizeof a.VideoSignalInfo) == 0 &&
               a.ColorBasis == b.ColorBasis;
    }
    static bool Preferred(const D3DKMDT_MONITOR_SOURCE_MODE &mode)
    {
        return mode.Preference == D3DKMDT_MP_PREFERRED;
    }
    static void SetId(D3DKMDT_MONITOR_SOURCE_MODE &mode, UINT id) { mode.Id = id; }
};
using MonitorSourceModeSet = ModeSet<D3DKMDT_MONITOR_SOURCE_MODE, MonitorModeTraits>;

// The set of a child (created when first needed; null for no such
// connected video output).
SIM_API MonitorSourceModeSet *MonitorModes(int index, ULONG childUid);
SIM_API std::vector<D3DKMDT_MONITOR_SOURCE_MODE> MonitorSourceModes(int index, ULONG childUid);

// The operating system's additional modes of a monitor; a failing status
// makes pfnGetAdditionalMonitorModeSet answer it instead.
SIM_API void SetAdditionalMonitorModes(int index, ULONG childUid,
                                       const std::vector<DXGK_TARGETMODE_DETAIL_TIMING> &timings,
                                       NTSTATUS answer = STATUS_SUCCESS);
SIM_API unsigned AdditionalModeQueries(int index, ULONG childUid);
// The highest interface version the kernel offers (2 by default); a
// version-2 request of a kernel that offers only 1 is answered with the
// version-1 record.
SIM_API void SetMonitorInterfaceVersion(int index, USHORT version);

// DxgkDdiRecommendMonitorModes for a child now, and what the last call
// (this one or the kernel's own) answered; how many calls there were.
SIM_API NTSTATUS RecommendMonitorModes(int index, ULONG childUid);
SIM_API NTSTATUS LastRecommendStatus(int index, ULONG childUid);
SIM_API unsigned RecommendCount(int index, ULONG childUid);

// A detailed timing: active and blanking sizes, the pixel clock in 10 kHz
// units, interlaced or not.
SIM_API DXGK_TARGETMODE_DETAIL_TIMING DetailTiming(USHORT hActive, USHORT hBlank, USHORT vActive,
                                                   USHORT vBlank, ULONG clock10kHz, bool interlaced = false);

} // namespace simdxgk
