// Named placeholders of the routines the copies, fills, clears and mip
// generation call that other areas have not built yet: the common layer's
// constant reload; the video composition blit, the MMIO-flip state and the overlay
// presenter; the shared-surface synchronisation tables; and the cross-GPU
// coherence operations. Each logs its name with "(not built yet)" once. Services with nothing to do answer
// S_OK; the composition blit answers E_NOTIMPL, as an engine that cannot do the work;
// the coherence queries answer that nothing is stale or tracked, so the linked-device steps do nothing.
#include "ddi/d3d9_device.h"
#include "hw/copies.h"

HRESULT cilReloadStateConstants(__CilDevice *)
{
    QX_NOT_BUILT("cilReloadStateConstants");
    return S_OK;
}

HRESULT VideoCompositeBlt(HardwareDevice *, const VideoBltArgs *)
{
    QX_NOT_BUILT("VideoCompositeBlt");
    return E_NOTIMPL;
}

HRESULT RefreshMmioFlipState(__CilDevice *, uint32_t)
{
    QX_NOT_BUILT("RefreshMmioFlipState");
    return S_OK;
}

HRESULT PresentVideoByOverlay(HardwareDevice *, const VideoOverlayPresent *)
{
    QX_NOT_BUILT("PresentVideoByOverlay");
    return S_OK;
}

uint32_t MmioFlipEnabled(const HardwareDevice *)
{
    return 0;
}

HRESULT CreateSyncTable(D3D9Device *, HwResource *)
{
    QX_NOT_BUILT("CreateSyncTable");
    return S_OK;
}

void PrepareCrossGpuCopy(HardwareDevice *hw, CrossGpuCopyRequest *request)
{
    QX_NOT_BUILT("PrepareCrossGpuCopy");
    request->resultMask = hw->device->cm.targetMask;
}

void ResolveSubresourceAcrossGpus(HardwareDevice *, const CoherenceRequest *)
{
    QX_NOT_BUILT("ResolveSubresourceAcrossGpus");
}

void WaitCrossGpuFences(HardwareDevice *, const CoherenceRequest *)
{
    QX_NOT_BUILT("WaitCrossGpuFences");
}

void MarkSubresourceCurrentOnGpus(HardwareDevice *, const CoherenceRequest *)
{
    QX_NOT_BUILT("MarkSubresourceCurrentOnGpus");
}

void MarkSubresourceStaleOnGpus(HardwareDevice *, const CoherenceRequest *)
{
    QX_NOT_BUILT("MarkSubresourceStaleOnGpus");
}

uint32_t StaleGpus(const HwResource *, uint32_t)
{
    return 0;
}

bool TrackedForUses(const HwResource *)
{
    return false;
}

void RecordGpuUse(HardwareDevice *, HwResource *, uint32_t, uint32_t, bool)
{
    QX_NOT_BUILT("RecordGpuUse");
}

HRESULT EmitCrossGpuFence(HardwareDevice *, uint32_t)
{
    QX_NOT_BUILT("EmitCrossGpuFence");
    return S_OK;
}

HRESULT SyncBufferAcrossGpus(HardwareDevice *, HwResource *)
{
    QX_NOT_BUILT("SyncBufferAcrossGpus");
    return S_OK;
}
