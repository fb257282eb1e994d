// The DDI query entries (ddi/query_entries.h).
#include "ddi/query_entries.h"

#include "device/hw_device10.h"
#include "device/queries.h"

namespace
{

HRESULT CallQuery(Device10 *device, Hw10Slot slot, Hw10Word a = 0, Hw10Word b = 0, Hw10Word c = 0,
                  Hw10Word d = 0)
{
    const Hw10Args args = {{a, b, c, d}};
    return hw10Call(device->hw, slot, &args);
}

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
