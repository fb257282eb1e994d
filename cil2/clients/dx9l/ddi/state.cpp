// The state entries that shadow state in the device record besides
// forwarding: the fixed-function key of the generated vertex shaders (fog
// and the texture-coordinate indices of stages 0-7), the multi-GPU resync
// mask, and the sub-resource numbering of autogen-mipmap render targets.
#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"

namespace
{

constexpr uint32_t kKeyFog = 0x2;
constexpr uint32_t kKeyStages = 8;

D3D9Device *StateDevice(HANDLE hDevice)
{
    return static_cast<D3D9Device *>(hDevice);
}

HwWord StateWord(const void *pointer)
{
    return reinterpret_cast<HwWord>(pointer);
}

} // namespace

uint32_t d3d9AutogenSubresource(uint32_t index, uint32_t faces, uint32_t levels)
{
    if (faces == 0)
        return index;
    return index / faces + (index % faces) * levels;
}

HRESULT APIENTRY d3d9SetRenderState(HANDLE hDevice, const D3DDDIARG_RENDERSTATE *state)
{
    D3D9Device *device = StateDevice(hDevice);
    if (state->State == D3DRS_COLORWRITEENABLE)
        device->resyncMask |= kResyncTarget;
    const HRESULT result = hwCall(device->hw, kHwSetRenderState, StateWord(state));
    if (state->State == D3DRS_FOGENABLE) {
        // Only bit 0 of the value counts; the key is marked even when unchanged.
        device->ffKey.word0 = (device->ffKey.word0 & ~kKeyFog) | (state->Value & 1) << 1;
        device->ffKey.dirty = 1;
    }
    return result;
}

HRESULT APIENTRY d3d9SetTextureStageState(HANDLE hDevice, const D3DDDIARG_TEXTURESTAGESTATE *state)
{
    D3D9Device *device = StateDevice(hDevice);
    HRESULT result;
    if (state->State == D3DTSS_ADDRESS) {
        // Both address states at once; the combined state always succeeds.
        D3DDDIARG_TEXTURESTAGESTATE u = {state->Stage, D3DTSS_ADDRESSU, state->Value};
        D3DDDIARG_TEXTURESTAGESTATE v = {state->Stage, D3DTSS_ADDRESSV, state->Value};
        hwCall(device->hw, kHwSetTextureStageState, StateWord(&u));
        hwCall(device->hw, kHwSetTextureStageState, StateWord(&v));
        result = S_OK;
    } else {
        result = hwCall(device->hw, kHwSetTextureStageState, StateWord(state));
    }
    if (state->State == D3DTSS_TEXCOORDINDEX && state->Stage < kKeyStages &&
        state->Value != device->stageTexCoordIndex[state->Stage]) {
        device->stageTexCoordIndex[state->Stage] = state->Value;
        const uint32_t shift = state->Stage * 4;
        device->ffKey.word1 = (device->ffKey.word1 & ~(0xFu << shift)) | (state->Value & 0xF) << shift;
        device->ffKey.dirty = 1;
    }
    return result;
}

HRESULT APIENTRY d3d9SetViewport(HANDLE hDevice, const D3DDDIARG_VIEWPORTINFO *viewport)
{
    if (viewport->Width == 0 || viewport->Height == 0)
        return S_OK;
    D3D9Device *device = StateDevice(hDevice);
    device->resyncMask |= kResyncViewport;
    return hwCall(device->hw, kHwSetViewport, StateWord(viewport));
}

HRESULT APIENTRY d3d9SetScissorRect(HANDLE hDevice, const RECT *rect)
{
    D3D9Device *device = StateDevice(hDevice);
    device->resyncMask |= kResyncViewport;
    return hwCall(device->hw, kHwSetScissorRect, StateWord(rect));
}

HRESULT APIENTRY d3d9SetRenderTarget(HANDLE hDevice, const D3DDDIARG_SETRENDERTARGET *target)
{
    D3D9Device *device = StateDevice(hDevice);
    D3DDDIARG_SETRENDERTARGET copy = *target;
    // The runtime numbers only each face's top level of an autogen-mipmap
    // resource; the driver's resource holds every level, face after face.
    if (const auto *resource = static_cast<const HwResource *>(copy.hRenderTarget))
        if (resource->flags & kResourceAutogenMipmap)
            copy.SubResourceIndex =
                d3d9AutogenSubresource(copy.SubResourceIndex, resource->record.arraySize, resource->record.mipCount);
    const HRESULT result = hwCall(device->hw, kHwSetRenderTarget, StateWord(&copy));
    device->resyncMask |= kResyncTarget;
    return result;
}
