#pragma once
// The hardware device's copies, fills, clears and mip generation: Blt,
// VolBlt, BufBlt, TexBlt, CopyRegion, Clear, ColorFill, DepthFill and
// GenerateMipSubLevels (method slots 15-17, 19, 44-47 and 54), the
// byte-range copy between two allocations, and the routines of other areas
// they call that are not built yet (hw/pending_copies.cpp).
//
// Input policy: rectangles, points, boxes, indices and faces come from the
// runtime. Each is checked against its sub-resource (after the clipping the
// method does) before any copy, temporary or fill: an inverted or outside
// region, an index at or past the count, a face from 6 on, or a handle that
// is not one of the device's resources (the front end's check) is
// E_INVALIDARG with nothing written.
#include <cstdint>

#include "hw/coherence.h"
#include "hw/hw_device.h"
#include "state/state.h"

struct CilBltArgs;

HRESULT HwVolBlt_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwBufBlt_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwTexBlt_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwClear_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwBlt_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwCopyRegion_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwColorFill_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwDepthFill_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
HRESULT HwGenerateMipSubLevels_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);

// A byte range between two allocations through the command stream, then
// every context submitted. The offsets and the count lie inside both
// allocations (in 64 bits), else E_INVALIDARG; E_FAIL without command
// space; the inline copy's result.
struct CopyRangeArgs {
    CilAllocRecord *source;
    uint32_t sourceOffset;
    CilAllocRecord *destination;
    uint32_t destinationOffset;
    uint32_t count;
};
#if defined(__i386__)
static_assert(sizeof(CopyRangeArgs) == 20, "a range copy is five words");
#endif
HRESULT CopyAllocationRange(const CopyRangeArgs *args, __CilDevice *cil);

// Shared checks of the copy methods.
bool hwRectInside(const int32_t rect[4], uint32_t width, uint32_t height);
bool hwSubresourceValid(const HwResource *resource, uint32_t subresource);
// After a copy the next draw re-validates everything: a 3D blit's draw
// rewrites the target, viewport and raster registers (4.00 whole), which
// only a full re-emission, the linkage block included, puts back.
inline void hwMarkAllChanged(HardwareDevice *hw)
{
    MarkAllStateDirty(hw);
}
// A linked device: several GPUs in a multi-GPU mode.
inline bool hwLinked(const HardwareDevice *hw)
{
    return hw->gpuCount > 1 && hw->multiGpuMode != 0;
}
inline uint32_t hwLowestGpu(uint32_t mask)
{
    return mask ? uint32_t(__builtin_ctz(mask)) : 0;
}
uint32_t hwProfile(const HardwareDevice *hw);
bool hwPrivateKind(uint32_t format);
// The resource a handle names (the front end has checked it is one of the
// device's, or the caller is the driver with its own).
inline HwResource *hwResourceOf(HANDLE handle)
{
    return static_cast<HwResource *>(handle);
}

// The overlay texture's CPU copy (hw/locks.cpp): its linear staging copy
// and a zeroed buffer of the staging allocation's size that its locks hand
// out, made once. S_OK, the staging copy's failure, E_FAIL or
// E_OUTOFMEMORY.
HRESULT hwOverlayCpuCopy(HardwareDevice *hw, HwResource *resource, uint32_t sub);

// Re-uploads the common layer's built-in tables into its state buffer and
// points the code ranges at them again, when the buffer exists; E_FAIL
// without command space.
HRESULT cilReloadStateConstants(__CilDevice *cil);

// ---- Routines of other areas, named until they are built -------------------------

// The video paths.
struct VideoBltArgs {
    CilResource *source, *destination;
    uint32_t sourceSubresource, destinationSubresource;
    int32_t sourceRect[4], destinationRect[4];
    uint32_t option; // 1 Tintora, 2 tonal, 0x10 colour key
    uint32_t colorKey;
    uint32_t rotation;
};
HRESULT VideoCompositeBlt(HardwareDevice *hw, const VideoBltArgs *args);
// The same blit for the driver's own callers that hold only the common
// layer's device: decode render targets are refused (E_INVALIDARG).
HRESULT VideoCompositeBlt(__CilDevice *cil, const VideoBltArgs *args);
// Whether a blit is the whole sub-resource copy; else the composite passes
// it takes (1 or 2).
bool VideoCompositeWholeCopy(const VideoBltArgs *args);
uint32_t VideoCompositePasses(const VideoBltArgs *args);
HRESULT RefreshMmioFlipState(__CilDevice *cil, uint32_t keep);
struct VideoOverlayPresent {
    uint32_t displayIndex; // 1
    uint32_t operation;    // 7
    CilResource *source;
    uint32_t sourceSubresource;
    int32_t sourceRect[4];
    uint32_t reserved;
};
HRESULT PresentVideoByOverlay(HardwareDevice *hw, const VideoOverlayPresent *request);
// The MMIO-flip-enabled word RefreshMmioFlipState keeps.
uint32_t MmioFlipEnabled(const HardwareDevice *hw);

// The synchronisation tables of shared surfaces (ddi/shadows.cpp).
HRESULT CreateSyncTable(D3D9Device *device, HwResource *resource);
