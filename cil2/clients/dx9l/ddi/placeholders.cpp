// Named placeholders of the front-end routines the adapter, device and table
// code call that are not built yet (the internal pixel shader): each logs its
// name with "(not built yet)" once and has no effect. The internal
// pixel-shader path succeeds with no shader.
#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "hw/hw_device.h"

HRESULT CreateInternalPixelShader(D3D9Device *, const uint32_t *, uint32_t, HANDLE *shader)
{
    QX_NOT_BUILT("CreateInternalPixelShader");
    *shader = nullptr;
    return S_OK;
}

void DeleteDefaultPixelShader(D3D9Device *device)
{
    QX_NOT_BUILT("DeleteDefaultPixelShader");
    device->defaultPixelShader = nullptr;
}
