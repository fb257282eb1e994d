// Desktop composition switched off for the video players whose profiles
// ask for it, and the release of the present-time overlay objects (the GPU
// load indicator's vertex buffer, declaration and pixel shader).
#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "windows.h"

namespace
{

typedef HRESULT(WINAPI *IsCompositionEnabledFn)(BOOL *enabled);
typedef HRESULT(WINAPI *EnableCompositionFn)(UINT action);
constexpr UINT kDisableComposition = 0; // DWM_EC_DISABLECOMPOSITION

template <typename Fn> Fn Export(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

void DisableDwmComposition()
{
    HMODULE dwm = LoadLibraryA("dwmapi.dll");
    if (!dwm)
        return;
    auto isEnabled = Export<IsCompositionEnabledFn>(dwm, "DwmIsCompositionEnabled");
    auto enable = Export<EnableCompositionFn>(dwm, "DwmEnableComposition");
    if (isEnabled && enable) {
        BOOL enabled = FALSE;
        if (isEnabled(&enabled) == S_OK && enabled)
            enable(kDisableComposition);
    }
    FreeLibrary(dwm);
}

HRESULT ReleasePresentOverlays(D3D9GpuLoadObjects *objects, D3D9Device *device)
{
    if (objects->vertexBuffer)
        kD3d9DeviceFuncs.pfnDestroyResource(device, objects->vertexBuffer);
    objects->vertexBuffer = nullptr;
    // The declaration goes only while the device is still a live one.
    if (objects->declaration && d3d9IsLiveDevice(device))
        ReleaseDecl(device, objects->declaration);
    objects->declaration = nullptr;
    if (objects->pixelShader)
        kD3d9DeviceFuncs.pfnDeletePixelShader(device, objects->pixelShader);
    objects->pixelShader = nullptr;
    return S_OK;
}
