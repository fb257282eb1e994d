#pragma once
// Resource coherency of linked GPUs around the hardware device's work:
// before each draw (the bound views read on the target GPUs are brought up
// to date, the written targets become current there and stale elsewhere),
// around copies, clears and mip generation, at map and unmap, and at the
// synchronisation point after a present. With the linked mode off nothing
// here runs.
#include <cstdint>

#include "device/linked/coherency.h"

// Copy flags: bit 0 the destination sub-resource is overwritten whole, bit 1
// the whole resource is copied.
enum : uint32_t {
    kLinkedCopyWholeDestination = 0x1,
    kLinkedCopyWholeResource = 0x2,
};
// The GPUs that must run a copy of srcSub into dstSub (the copy's target
// mask), after the source and destination were brought up to date as the
// resolve options ask and the destination marked.
uint32_t CopyCoherency(HardwareDevice10 *hw, CilResource *dst, uint32_t dstSub, CilResource *src, uint32_t srcSub,
                       uint32_t flags);
void GenMipsCoherency(HardwareDevice10 *hw, const CilView *v);
void ClearTargetCoherency(HardwareDevice10 *hw, const CilView *v);
void ClearDepthCoherency(HardwareDevice10 *hw, const CilView *v);
// Whether the draw stays inside target sub-resource (width x height) by
// its viewports and scissors.
bool DrawIsConfined(HardwareDevice10 *hw, uint32_t width, uint32_t height);
// The synchronisation point after a present or cross-GPU work.
void LinkedGpuSyncPoint(LinkedGpuRecord *l);
// Map and unmap of a sub-resource: the lock word of its entry.
void LinkedNoteMapped(HardwareDevice10 *hw, CilResource *r, uint32_t subresource, bool mapped);
