// Named placeholders of the routines the hardware device's construction and
// destruction call that are not built yet: each logs its name with
// "(not built yet)" once; services answer S_OK without effect.
#include "hw/hw_device.h"

uint32_t ReleaseDeviceVideoState(HardwareDevice *)
{
    QX_NOT_BUILT("ReleaseDeviceVideoState");
    return 0;
}

HRESULT PresentVideoSurface(HardwareDevice *, HwPresentRecord *)
{
    QX_NOT_BUILT("PresentVideoPlayback");
    return S_OK;
}
