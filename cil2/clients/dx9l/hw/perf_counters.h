#pragma once
// Performance-counter resources: resources of the private kinds 'QxHC' and
// 'QxEU' (GPU counter groups sampled by the command stream), 'QxMC'
// (counters read through the kernel's counter escape) and 'QxDS' (driver and
// kernel statistics). Unlock runs the command the client wrote into the
// result area (a before or after snapshot, a skip, or arming the snapshots
// around the next draw); Lock answers the 64-bit differences.
//
// Input policy: the command area is client memory and is read as two words;
// a command outside 1-5 is E_INVALIDARG with nothing changed.
#include <cstdint>

#include "hw/resource.h"
#include "ntdef.h"

struct HardwareDevice;
struct _D3DDDIARG_CREATERESOURCE;
struct _D3DDDIARG_LOCK;

// The record of each kind: a zeroed resource header, snapshot blocks A and
// B, and the result area whose first two words are the command area.
inline constexpr uint32_t kPerfCommandTag = 0x45517851; // 'QxQE'
struct PerfCounterLayout {
    uint32_t recordBytes;
    uint32_t blockA, blockB, blockBytes;
    uint32_t result, resultUsed;
    uint32_t counters;
};
inline constexpr PerfCounterLayout kPerfLayoutGpu = {3644, 524, 1572, 1048, 2620, 512, 64};
inline constexpr PerfCounterLayout kPerfLayoutEscape = {2060, 524, 1036, 512, 1548, 512, 64};
inline constexpr PerfCounterLayout kPerfLayoutStats = {2828, 524, 1164, 640, 1804, 640, 80};
static_assert(kPerfLayoutGpu.blockA == kHwPlaceholderBytes && kPerfLayoutGpu.blockB == 524 + 1048 &&
                  kPerfLayoutGpu.result == 1572 + 1048 && kPerfLayoutGpu.recordBytes == 2620 + 1024,
              "the GPU counter record");
static_assert(kPerfLayoutEscape.blockB == 524 + 512 && kPerfLayoutEscape.result == 1036 + 512 &&
                  kPerfLayoutEscape.recordBytes == 1548 + 512,
              "the escape counter record");
static_assert(kPerfLayoutStats.blockB == 524 + 640 && kPerfLayoutStats.result == 1164 + 640 &&
                  kPerfLayoutStats.recordBytes == 1804 + 1024 && kPerfLayoutStats.counters * 8 == 640,
              "the statistics record");
// A 'QxDS' snapshot: the driver's statistics, then the kernel's block.
inline constexpr uint32_t kPerfDriverStatsBytes = 56, kPerfKernelStatsBytes = 584;
static_assert(kPerfDriverStatsBytes + kPerfKernelStatsBytes == kPerfLayoutStats.blockBytes, "the snapshot block");

bool IsPerfCounterKind(uint32_t format);
// The record's layout for a counter kind.
const PerfCounterLayout &PerfCounterLayoutOf(uint32_t format);

HRESULT CreatePerfCounterResource(HardwareDevice *hw, _D3DDDIARG_CREATERESOURCE *create);
HRESULT ReadPerfCounterResource(HardwareDevice *hw, _D3DDDIARG_LOCK *lock);
HRESULT CommandPerfCounterResource(HwResource *resource, HardwareDevice *hw);
HRESULT DestroyPerfCounterResource(HwResource *resource, HardwareDevice *hw);
