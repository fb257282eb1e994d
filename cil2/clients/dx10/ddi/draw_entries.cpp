// The DDI draw entries (ddi/draw_entries.h).
#include "ddi/draw_entries.h"

#include <initializer_list>

#include "ddi/tex1d_substitution.h"
#include "device/bindings.h"

namespace
{

// Kinds of the frame statistics.
enum : uint32_t {
    kStatDrawIndexed = 0,
    kStatDraw = 1,
    kStatDrawIndexedInstanced = 2,
    kStatDrawInstanced = 3,
    kStatDrawAuto = 4,
};

void RunDraw(D3D10DDI_HDEVICE hDevice, Hw10Slot slot, uint32_t kind, std::initializer_list<Hw10Word> words)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    FrameTimestampBegin(device);
    ApplyTex1DSubstitution(device);
    const HRESULT status = hw10Call(device->hw, slot, &args);
    RestoreTex1DSubstitution(device);
    FrameTimestampEnd(device, kind);
    if (FAILED(status))
        ReportDeviceError(device, status);
}

Hw10Word Signed(INT v)
{
    return Hw10Word(uint32_t(v));
}

} // namespace

void APIENTRY DrawIndexed(D3D10DDI_HDEVICE hDevice, UINT count, UINT startIndex, INT baseVertex)
{
    RunDraw(hDevice, kHw10DrawIndexed, kStatDrawIndexed, {count, startIndex, Signed(baseVertex)});
}

void APIENTRY Draw(D3D10DDI_HDEVICE hDevice, UINT count, UINT startVertex)
{
    RunDraw(hDevice, kHw10Draw, kStatDraw, {count, startVertex});
}

void APIENTRY DrawIndexedInstanced(D3D10DDI_HDEVICE hDevice, UINT count, UINT instances, UINT startIndex,
                                   INT baseVertex, UINT startInstance)
{
    RunDraw(hDevice, kHw10DrawIndexedInstanced, kStatDrawIndexedInstanced,
            {count, instances, startIndex, Signed(baseVertex), startInstance});
}

void APIENTRY DrawInstanced(D3D10DDI_HDEVICE hDevice, UINT count, UINT instances, UINT startVertex,
                            UINT startInstance)
{
    RunDraw(hDevice, kHw10DrawInstanced, kStatDrawInstanced, {count, instances, startVertex, startInstance});
}

void APIENTRY DrawAuto(D3D10DDI_HDEVICE hDevice)
{
    RunDraw(hDevice, kHw10DrawAuto, kStatDrawAuto, {});
}

void APIENTRY DrawIndexedInstancedIndirect(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE buffer, UINT offset)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (device && d3d10AcceptObject(device, buffer.pDrvPrivate, kObjectResource10)) {
        Hw10Args args = {{Hw10Word(buffer.pDrvPrivate), offset}};
        hw10Call(device->hw, kHw10DrawIndexedInstancedIndirect, &args);
    }
}

void APIENTRY DrawInstancedIndirect(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE buffer, UINT offset)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (device && d3d10AcceptObject(device, buffer.pDrvPrivate, kObjectResource10)) {
        Hw10Args args = {{Hw10Word(buffer.pDrvPrivate), offset}};
        hw10Call(device->hw, kHw10DrawInstancedIndirect, &args);
    }
}

void APIENTRY Dispatch(D3D10DDI_HDEVICE hDevice, UINT x, UINT y, UINT z)
{
    if (Device10 *device = CheckDeviceHandle(hDevice)) {
        Hw10Args args = {{x, y, z}};
        hw10Call(device->hw, kHw10Dispatch, &args);
    }
}

void APIENTRY DispatchIndirect(D3D10DDI_HDEVICE hDevice, D3D10DDI_HRESOURCE buffer, UINT offset)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (device && d3d10AcceptObject(device, buffer.pDrvPrivate, kObjectResource10)) {
        Hw10Args args = {{Hw10Word(buffer.pDrvPrivate), offset}};
        hw10Call(device->hw, kHw10DispatchIndirect, &args);
    }
}
