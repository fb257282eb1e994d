#pragma once
// The adapter's 16 hardware unswizzling ranges: windows of the CPU-visible
// local segment through which the chip turns linear CPU accesses into the
// tiled layout of a surface.
#include <ntddk.h>
#include <dispmprt.h>

#include "memory/memory_state.h"

struct QxgmAdapter;
struct QxgmAllocation;

// Range n: start at 0x48C00 + 8n, end at 0x48C04 + 8n, control at 0x48C80 + 4n.
constexpr ULONG QXGM_SWIZZLE_START_REGISTER = 0x48C00;
constexpr ULONG QXGM_SWIZZLE_END_REGISTER = 0x48C04;
constexpr ULONG QXGM_SWIZZLE_CONTROL_REGISTER = 0x48C80;
// The lock tag of the common layer: on linked adapters only its requests
// program the registers.
constexpr ULONG QXGM_COMMON_LAYER_LOCK_TAG = 0xFEEDCAFE;

// The three register words of one range.
struct QxgmSwizzleWords {
    ULONG Start;
    ULONG End;
    ULONG Control;
};

NTSTATUS APIENTRY DxgkDdiAcquireSwizzlingRange(const HANDLE hAdapter,
                                               const DXGKARG_ACQUIRESWIZZLINGRANGE *pAcquireSwizzlingRange);
NTSTATUS APIENTRY DxgkDdiReleaseSwizzlingRange(const HANDLE hAdapter,
                                               const DXGKARG_RELEASESWIZZLINGRANGE *pReleaseSwizzlingRange);

// Frees every range the allocation still holds (its destruction): a range
// must not stay taken by a record that no longer exists.
VOID QxgmReleaseSwizzlingRanges(QxgmAdapter *adapter, QxgmAllocation *allocation);
