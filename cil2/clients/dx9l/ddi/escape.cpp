// The overlay and video-engine escape wrappers.
#include "ddi/escape.h"

#include <cstring>

#include "hw/hw_device.h"
#include "wire/control_records.h"

namespace
{

// Sends one video-engine command on GPU context 0; the packet keeps the
// kernel driver's answer.
HRESULT VideoCommand(D3D9Device *device, uint32_t command, const void *input, uint32_t inputSize,
                     QxgmVideoEscape *packet)
{
    std::memset(packet, 0, sizeof *packet);
    packet->Command = command;
    packet->InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input));
    packet->InputSize = inputSize;
    const __CilEscapeRequest request = {&device->cm, 0, 0, packet, sizeof *packet};
    return SendEscape(&request) == S_OK ? S_OK : E_INVALIDARG;
}

} // namespace

HRESULT CreateOverlayEscape(D3D9Device *device, D3D9OverlayRecord *overlay, uint32_t useCallback,
                            const void *existing)
{
    const D3DDDI_DEVICECALLBACKS *callbacks = device->cm.callbacks;
    if (useCallback && callbacks && callbacks->pfnCreateOverlayCb) {
        // The runtime knows the surface by its own handle.
        if (const auto *resource = static_cast<const HwResource *>(overlay->create.OverlayInfo.hResource))
            overlay->create.OverlayInfo.hResource = resource->svc.runtimeResource;
        return callbacks->pfnCreateOverlayCb(device->cm.hDevice, &overlay->create);
    }
    QxgmVideoEscape packet;
    if (!existing) {
        if (FAILED(VideoCommand(device, kVideoCreateOverlay, nullptr, 0, &packet)))
            return E_INVALIDARG;
        overlay->driverOverlay = 1;
    }
    return VideoCommand(device, kVideoSetOverlay, overlay->parameters, kOverlayParameterBytes, &packet);
}

HRESULT DestroyOverlayEscape(D3D9Device *device, D3DDDICB_DESTROYOVERLAY *callbackArgument,
                             const void *selector)
{
    const D3DDDI_DEVICECALLBACKS *callbacks = device->cm.callbacks;
    if (callbacks && callbacks->pfnDestroyOverlayCb && !selector)
        return callbacks->pfnDestroyOverlayCb(device->cm.hDevice, callbackArgument);
    QxgmVideoEscape packet;
    return VideoCommand(device, kVideoDestroyOverlay, nullptr, 0, &packet);
}

HRESULT QueryVideoEngineWord(uint32_t out[2], D3D9Device *device)
{
    QxgmVideoEscape packet;
    if (FAILED(VideoCommand(device, kVideoEngineWord, nullptr, 0, &packet)))
        return E_INVALIDARG;
    out[0] = packet.OutputBuffer;
    out[1] = packet.Result1;
    return S_OK;
}
