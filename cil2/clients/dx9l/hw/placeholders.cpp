// Named placeholders of the routines the hardware device's construction and
// destruction call that are not built yet: each logs its name with
// "(not built yet)" once; services answer S_OK without effect.
#include "hw/hw_device.h"

HRESULT PresentVideoSurface(HardwareDevice *, HwPresentRecord *)
{
    QX_NOT_BUILT("PresentVideoPlayback");
    return S_OK;
}
