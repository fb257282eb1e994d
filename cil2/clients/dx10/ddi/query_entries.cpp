// The DDI query entries (ddi/query_entries.h).
#include "ddi/query_entries.h"

#include "device/hw_device10.h"
#include "device/queries.h"

#include <cstring>

namespace
{

HRESULT CallQuery(Device10 *device, Hw10Slot slot, Hw10Word a = 0, Hw10Word b = 0, Hw10Word c = 0,
                  Hw10Word d = 0)
{
    const Hw10Args args = {{a, b, c, d}};
    return hw10Call(device->hw, slot, &args);
}

constexpr HRESULT kCounterUnsupported = HRESULT(0x887B0002);
constexpr uint32_t kModelExtFirst = 0x40008000, kDeviceCounterFirst = 0x40000000;
constexpr const char *kModelExtStrings[3] = {
    "ModelExt Counter", "ModelExt",
    "ModelExt Counter is not really a couter, it just to bypass the modelextension information to driverThe "
    "ModelExt Counter are always larger than 0x40008000"};

} // namespace

SIZE_T APIENTRY CalcPrivateQuerySize(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEQUERY *create)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return SIZE_T(0xFFFFFFFF);
    if (!create)
        return 0;
    return SIZE_T(uint32_t(CallQuery(device, kHw10CalcPrivateQuerySize, create->Query, create->MiscFlags)));
}

void APIENTRY CreateQuery(D3D10DDI_HDEVICE hDevice, const D3D10DDIARG_CREATEQUERY *create, D3D10DDI_HQUERY query,
                          D3D10DDI_HRTQUERY runtimeQuery)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    if (!create || !query.pDrvPrivate) {
        ReportDeviceError(device, E_INVALIDARG);
        return;
    }
    const HRESULT status = CallQuery(device, kHw10CreateQuery, create->Query, create->MiscFlags,
                                     Hw10Word(query.pDrvPrivate), Hw10Word(runtimeQuery.pDrvPrivate));
    if (FAILED(status))
        ReportDeviceError(device, status);
}

void APIENTRY DestroyQuery(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        CallQuery(device, kHw10DestroyQuery, Hw10Word(query.pDrvPrivate));
}

void APIENTRY QueryBegin(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        CallQuery(device, kHw10QueryBegin, Hw10Word(query.pDrvPrivate));
}

void APIENTRY QueryEnd(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        CallQuery(device, kHw10QueryEnd, Hw10Word(query.pDrvPrivate));
}

void APIENTRY QueryGetData(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query, void *data, UINT size, UINT flags)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    const HRESULT status =
        CallQuery(device, kHw10QueryGetData, Hw10Word(query.pDrvPrivate), Hw10Word(data), size, flags);
    if (FAILED(status))
        ReportDeviceError(device, status);
}

void APIENTRY SetPredication(D3D10DDI_HDEVICE hDevice, D3D10DDI_HQUERY query, BOOL value)
{
    if (Device10 *device = CheckDeviceHandle(hDevice))
        CallQuery(device, kHw10SetPredication, Hw10Word(query.pDrvPrivate), Hw10Word(value != 0));
}

void APIENTRY CheckCounterInfo(D3D10DDI_HDEVICE hDevice, D3D10DDI_COUNTER_INFO *info)
{
    if (!CheckDeviceHandle(hDevice) || !info)
        return;
    info->LastDeviceDependentCounter = 0x4000FFFF;
    info->NumSimultaneousCounters = 0xFFFF;
    info->NumDetectableParallelUnits = 1;
}

void APIENTRY CheckCounter(D3D10DDI_HDEVICE hDevice, D3D10DDI_QUERY counter, D3D10DDI_COUNTER_TYPE *type,
                           UINT *active, LPSTR name, UINT *nameLength, LPSTR units, UINT *unitsLength,
                           LPSTR description, UINT *descriptionLength)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    if (counter < kDeviceCounterFirst) {
        ReportDeviceError(device, kCounterUnsupported);
        return;
    }
    const bool modelExt = counter >= kModelExtFirst;
    if (!modelExt)
        ReportDeviceError(device, E_INVALIDARG);
    LPSTR out[3] = {name, units, description};
    UINT *lengths[3] = {nameLength, unitsLength, descriptionLength};
    UINT want[3] = {};
    for (int i = 0; i < 3; i++) {
        want[i] = modelExt ? UINT(std::strlen(kModelExtStrings[i]) + 1) : 0;
        if (lengths[i] && *lengths[i] < want[i]) {
            ReportDeviceError(device, E_INVALIDARG);
            return;
        }
    }
    if (type)
        *type = D3D10_DDI_COUNTER_TYPE_UINT64;
    if (active)
        *active = modelExt ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        if (!lengths[i])
            continue;
        if (out[i] && want[i])
            std::memcpy(out[i], kModelExtStrings[i], want[i]);
        *lengths[i] = want[i];
    }
}
