// The forwarders: one per entry of each runtime table. Each replaces the
// device handle by the real driver's and calls the real entry saved at the
// same index with the other arguments untouched. Direct3D 9's
// pfnDestroyDevice also frees the shim's record; the DXGI forwarders pass a
// copy of the argument record carrying the real handle.
#include <cstring>

#include "umwrap.h"

namespace
{

template <auto Entry> struct Forward9;
template <typename... A, HRESULT (APIENTRY *D3DDDI_DEVICEFUNCS::*Entry)(HANDLE, A...)>
struct Forward9<Entry> {
    static HRESULT APIENTRY Call(HANDLE hDevice, A... args)
    {
        auto *device = static_cast<qxumwrapDevice9 *>(hDevice);
        return (device->real.*Entry)(device->realDevice, args...);
    }
};

template <> struct Forward9<&D3DDDI_DEVICEFUNCS::pfnDestroyDevice> {
    static HRESULT APIENTRY Call(HANDLE hDevice)
    {
        auto *device = static_cast<qxumwrapDevice9 *>(hDevice);
        const HRESULT result = device->real.pfnDestroyDevice(device->realDevice);
        device->realDevice = nullptr;
        HeapFree(GetProcessHeap(), 0, device);
        return result;
    }
};

template <auto Entry> struct Forward10;
template <typename R, typename... A, R (APIENTRY *D3D10_1DDI_DEVICEFUNCS::*Entry)(D3D10DDI_HDEVICE, A...)>
struct Forward10<Entry> {
    static R APIENTRY Call(D3D10DDI_HDEVICE hDevice, A... args)
    {
        auto *device = static_cast<qxumwrapDevice10 *>(hDevice.pDrvPrivate);
        return (device->real.*Entry)(device->realDevice, args...);
    }
};

template <auto Entry, size_t Bytes> struct ForwardDxgi;
template <typename Record, HRESULT (APIENTRY *DXGI_DDI_BASE_FUNCTIONS::*Entry)(Record *), size_t Bytes>
struct ForwardDxgi<Entry, Bytes> {
    static_assert(sizeof(Record) == Bytes, "the DXGI argument record the real driver receives");
    static HRESULT APIENTRY Call(Record *args)
    {
        Record copy;
        std::memcpy(&copy, args, sizeof copy);
        auto *device = reinterpret_cast<qxumwrapDevice10 *>(args->hDevice);
        copy.hDevice = reinterpret_cast<DXGI_DDI_HDEVICE>(device->realDevice.pDrvPrivate);
        return (device->dxgi.*Entry)(&copy);
    }
};

} // namespace

#define QX_FORWARD9(name, ...) Forward9<&D3DDDI_DEVICEFUNCS::name>::Call,
const D3DDDI_DEVICEFUNCS g_umwForwarders9 = {D3DDDI_DEVICEFUNCS_FIELDS(QX_FORWARD9)};
#undef QX_FORWARD9

#define QX_FORWARD10(result, name, ...) Forward10<&D3D10_1DDI_DEVICEFUNCS::name>::Call,
const D3D10_1DDI_DEVICEFUNCS g_umwForwarders10 = {D3D10DDI_DEVICEFUNCS_FIELDS(QX_FORWARD10)
                                                      D3D10_1DDI_DEVICEFUNCS_EXTRA_FIELDS(QX_FORWARD10)};
#undef QX_FORWARD10

using Dxgi = DXGI_DDI_BASE_FUNCTIONS;
const DXGI_DDI_BASE_FUNCTIONS g_umwForwardersDxgi = {
    ForwardDxgi<&Dxgi::pfnPresent, 32>::Call,
    ForwardDxgi<&Dxgi::pfnGetGammaCaps, 8>::Call,
    ForwardDxgi<&Dxgi::pfnSetDisplayMode, 12>::Call,
    ForwardDxgi<&Dxgi::pfnSetResourcePriority, 12>::Call,
    ForwardDxgi<&Dxgi::pfnQueryResourceResidency, 16>::Call,
    ForwardDxgi<&Dxgi::pfnRotateResourceIdentities, 12>::Call,
    ForwardDxgi<&Dxgi::pfnBlt, 44>::Call,
};
