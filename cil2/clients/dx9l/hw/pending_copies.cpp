// Named placeholder of a routine the copies call that another area has not
// built yet: the overlay presenter. It logs its name with "(not built yet)"
// once and answers S_OK, having nothing to do.
#include "ddi/d3d9_device.h"
#include "hw/copies.h"

HRESULT PresentVideoByOverlay(HardwareDevice *, const VideoOverlayPresent *)
{
    QX_NOT_BUILT("PresentVideoByOverlay");
    return S_OK;
}

