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
