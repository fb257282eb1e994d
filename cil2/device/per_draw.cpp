// The common layer's per-draw steps a client runs after each draw it wrote.
#include "device/device.h"

#include "cm/cm.h"

HRESULT cilPerDrawHook(__CilDevice *device)
{
    // "QxGDW_KickOffPerDraw": every draw goes to the GPU at once.
    if (!device || !device->cm || !device->options.QxGDW_KickOffPerDraw)
        return S_OK;
    return cmFlushAll(device->cm);
}

HRESULT cilApplyPerDrawOptions(__CilDevice *device)
{
    if (!device)
        return S_OK;
    if (device->options.QxGDW_KickOffPerDraw && device->cm)
        cmFlushAll(device->cm);
    // "QxGDW_WaitChipIdlePerDraw": every GPU drained after the draw.
    if (device->options.QxGDW_WaitChipIdlePerDraw)
        cilFlushAllGpus(device);
    return S_OK;
}
