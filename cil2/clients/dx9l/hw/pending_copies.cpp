// Named placeholders of the routines the copies, fills, clears and mip
// generation call that other areas have not built yet: the video
// composition blit and the overlay presenter. Each
// logs its name with "(not built yet)" once. Services with nothing to do
// answer S_OK; the composition blit answers E_NOTIMPL, as an engine that
// cannot do the work.
#include "ddi/d3d9_device.h"
#include "hw/copies.h"

HRESULT VideoCompositeBlt(HardwareDevice *, const VideoBltArgs *)
{
    QX_NOT_BUILT("VideoCompositeBlt");
    return E_NOTIMPL;
}

HRESULT PresentVideoByOverlay(HardwareDevice *, const VideoOverlayPresent *)
{
    QX_NOT_BUILT("PresentVideoByOverlay");
    return S_OK;
}

