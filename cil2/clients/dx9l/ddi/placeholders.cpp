// Named placeholders of the front-end routines the adapter, device and table
// code call that are not built yet (vendor masquerade, stereoscopic state,
// software culling and its draw offers, the internal pixel shader, the frame dump and per-draw time
// stamp, the present-time overlays, desktop composition): each logs its
// name with "(not built yet)" once and has no effect. The internal
// pixel-shader path succeeds with no shader; the software draw offers
// answer E_FAIL, so the hardware path draws.
#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "hw/hw_device.h"

// The software-vertex callback table handed to the hardware device.
const void *const kSwVertexCallbacks = nullptr;

void InstallVendorMasquerade(const D3D9Adapter *)
{
    QX_NOT_BUILT("InstallVendorMasquerade");
}

void InitStereoState(D3D9Device *)
{
    QX_NOT_BUILT("InitStereoState");
}

void UpdateSwCullStatistics(D3D9Device *, uint32_t, uint32_t)
{
    QX_NOT_BUILT("UpdateSwCullStatistics");
}

void SwMarkVsConstDirty(D3D9Device *, uint32_t, uint32_t)
{
    QX_NOT_BUILT("SwMarkVsConstDirty");
}

void SwMarkVsConstIDirty(D3D9Device *, uint32_t, uint32_t)
{
    QX_NOT_BUILT("SwMarkVsConstIDirty");
}

void SwMarkVsConstBDirty(D3D9Device *, uint32_t, uint32_t)
{
    QX_NOT_BUILT("SwMarkVsConstBDirty");
}

void SwReleaseCullState(D3D9Device *)
{
    QX_NOT_BUILT("SwReleaseCullState");
}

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

void WriteHeldFrameDumpLines(D3D9Device *)
{
    QX_NOT_BUILT("WriteHeldFrameDumpLines");
}

void ReleaseOverlayResources(D3D9Device *)
{
    QX_NOT_BUILT("ReleaseOverlayResources");
}

void SwitchDesktopCompositionOff(D3D9Device *)
{
    QX_NOT_BUILT("SwitchDesktopCompositionOff");
}

HRESULT SwDrawPrimitive(D3D9Device *, D3D9Device *, const D3DDDIARG_DRAWPRIMITIVE *, const UINT *)
{
    QX_NOT_BUILT("SwDrawPrimitive");
    return E_FAIL;
}

HRESULT SwDrawIndexedPrimitive(D3D9Device *, D3D9Device *, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *)
{
    QX_NOT_BUILT("SwDrawIndexedPrimitive");
    return E_FAIL;
}

void StartDrawTimeStamp(D3D9Device *)
{
    QX_NOT_BUILT("StartDrawTimeStamp");
}

void WriteDrawDumpRecord(D3D9Device *, uint32_t)
{
    QX_NOT_BUILT("WriteDrawDumpRecord");
}
