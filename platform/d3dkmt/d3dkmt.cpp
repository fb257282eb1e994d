// The D3DKMT thunks over the simulated graphics kernel.
#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"

#include <map>

namespace {

// Open adapter handles: handle -> adapter index.
std::map<D3DKMT_HANDLE, int> &OpenAdapters()
{
    static std::map<D3DKMT_HANDLE, int> adapters;
    return adapters;
}
D3DKMT_HANDLE nextHandle = 0x40000000;

bool AdapterOf(D3DKMT_HANDLE handle, int *index)
{
    auto it = OpenAdapters().find(handle);
    if (it == OpenAdapters().end() || !simdxgk::Started(it->second))
        return false;
    *index = it->second;
    return true;
}

} // namespace

namespace simd3dkmt {

HDC DisplayDc(int adapterIndex) { return reinterpret_cast<HDC>(static_cast<uintptr_t>(0x1000 + adapterIndex)); }
size_t OpenAdapterCount() { return OpenAdapters().size(); }
void Reset() { OpenAdapters().clear(); }

} // namespace simd3dkmt

NTSTATUS APIENTRY D3DKMTOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData)
{
    if (!pData)
        return STATUS_INVALID_PARAMETER;
    uintptr_t dc = reinterpret_cast<uintptr_t>(pData->hDc);
    if (dc < 0x1000 || dc >= 0x1000 + simdxgk::AdapterCount() || !simdxgk::Started(int(dc - 0x1000)))
        return STATUS_INVALID_PARAMETER;
    int index = int(dc - 0x1000);
    D3DKMT_HANDLE handle = nextHandle++;
    OpenAdapters()[handle] = index;
    pData->hAdapter = handle;
    pData->AdapterLuid.LowPart = 0x100 + index;
    pData->AdapterLuid.HighPart = 0;
    pData->VidPnSourceId = 0;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER *pData)
{
    if (!pData || !OpenAdapters().erase(pData->hAdapter))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTCreateDevice(D3DKMT_CREATEDEVICE *pData)
{
    int index;
    if (!pData || !AdapterOf(pData->hAdapter, &index))
        return STATUS_INVALID_PARAMETER;
    HANDLE device = simdxgk::CreateDevice(index, pData->Flags);
    if (!device)
        return simdxgk::LastStatus();
    pData->hDevice = simdxgk::UserHandle(device);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTDestroyDevice(const D3DKMT_DESTROYDEVICE *pData)
{
    int index;
    HANDLE device = pData ? simdxgk::UserDevice(pData->hDevice, &index) : nullptr;
    if (!device)
        return STATUS_INVALID_PARAMETER;
    return simdxgk::DestroyDevice(index, device);
}

NTSTATUS APIENTRY D3DKMTCreateContext(D3DKMT_CREATECONTEXT *pData)
{
    int index;
    HANDLE device = pData ? simdxgk::UserDevice(pData->hDevice, &index) : nullptr;
    if (!device)
        return STATUS_INVALID_PARAMETER;
    simdxgk::ContextSetup setup;
    setup.nodeOrdinal = pData->NodeOrdinal;
    setup.engineAffinity = pData->EngineAffinity;
    setup.flags = pData->Flags;
    HANDLE context = simdxgk::CreateContext(index, device, setup);
    if (!context)
        return simdxgk::LastStatus();
    pData->hContext = simdxgk::UserHandle(context);
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY D3DKMTDestroyContext(const D3DKMT_DESTROYCONTEXT *pData)
{
    int index;
    HANDLE context = pData ? simdxgk::UserContext(pData->hContext, &index) : nullptr;
    if (!context)
        return STATUS_INVALID_PARAMETER;
    return simdxgk::DestroyContext(index, context);
}

NTSTATUS APIENTRY D3DKMTEscape(const D3DKMT_ESCAPE *pData)
{
    int index;
    if (!pData || !AdapterOf(pData->hAdapter, &index) || pData->Type != D3DKMT_ESCAPE_DRIVERPRIVATE)
        return STATUS_INVALID_PARAMETER;
    // The driver sees its own device and context, and only those of the
    // calling process on this adapter; a context only with its device.
    HANDLE device = nullptr, context = nullptr;
    if (pData->hDevice) {
        int deviceAdapter = -1;
        device = simdxgk::UserDevice(pData->hDevice, &deviceAdapter);
        if (!device || deviceAdapter != index)
            return STATUS_INVALID_PARAMETER;
    }
    if (pData->hContext) {
        HANDLE owner = nullptr;
        context = simdxgk::UserContext(pData->hContext, nullptr, &owner);
        if (!context || !device || owner != device)
            return STATUS_INVALID_PARAMETER;
    }
    return simdxgk::Escape(index, device, pData->Flags.Value, pData->pPrivateDriverData,
                           pData->PrivateDriverDataSize, context);
}

NTSTATUS APIENTRY D3DKMTQueryAdapterInfo(const D3DKMT_QUERYADAPTERINFO *pData)
{
    int index;
    if (!pData || !AdapterOf(pData->hAdapter, &index) || pData->Type != KMTQAITYPE_UMDRIVERPRIVATE)
        return STATUS_INVALID_PARAMETER;
    return simdxgk::QueryAdapterInfo(index, pData->Type, pData->pPrivateDriverData, pData->PrivateDriverDataSize);
}
