// The driver's entry: the module entry point, OpenAdapter and the adapter
// functions (GetCaps, CreateDevice, CloseAdapter).
//
// Opening an adapter reads the kernel driver's adapter record, the profile
// database "QxApp.cfg" (always from the system directory: there is no
// hosted mode) and the user profile file, keeps the running application's
// profile record and its eight adapter settings, and builds the internal
// device that answers GetCaps. An adapter that fails any step gives back
// everything it took.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "profile/profile_os.h"
#include "windows.h"

D3D9HostWords g_d3d9HostWords;

namespace
{

// The profile id the database gives two applications that share one tuning.
constexpr uint32_t kSharedTuningId = 185;
constexpr uint32_t kSharedTuningAs = 183;
constexpr uint32_t kInternalDeviceVersion = 10;

uint32_t Word(const QxgmUmdAdapterInfo *info, uint32_t index)
{
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t *>(info) + index * 4, 4);
    return value;
}

void LogNonZeroWords(const QxgmUmdAdapterInfo *info)
{
    for (uint32_t index : {37u, 40u, 41u, 42u}) {
        const uint32_t value = Word(info, index);
        if (value != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "QxD3D9: adapter record word %u is 0x%08X; it is not used\n",
                          index, value);
            OutputDebugStringA(line);
        }
    }
}

D3D9Adapter *CheckedAdapter(HANDLE hAdapter)
{
    if (!drvIsLive(hAdapter, kLiveAdapter))
        return nullptr;
    auto *adapter = static_cast<D3D9Adapter *>(hAdapter);
    return adapter->tag == kAdapterTag ? adapter : nullptr;
}

// Gives back what an adapter holds, in any state of its opening.
void ReleaseAdapter(D3D9Adapter *adapter)
{
    if (adapter->internalDevice)
        DestroyDeviceCore(adapter->internalDevice);
    adapter->internalDevice = nullptr;
    osFreeMem(adapter->profile);
    adapter->profile = nullptr;
    drvUnlistLive(&adapter->live);
    adapter->tag = 0;
    osFreeObject(adapter);
}

HRESULT LoadProfile(D3D9Adapter *adapter)
{
    __CilProfileDb *db = nullptr;
    HRESULT status = profLoadDatabase(nullptr, kProfAppDatabaseName, 0, &db);
    if (FAILED(status))
        return status;
    status = profCreateRecord(db, &adapter->profile);
    if (SUCCEEDED(status)) {
        // Without a user file, or without a match, the settings stay 0.
        profReadAdapterSettings(db, adapter->profile, adapter->settings);
        if (adapter->profile->appId == kSharedTuningId)
            adapter->profile->appId = kSharedTuningAs;
    }
    osFreeMem(db);
    return status;
}

HRESULT InitAdapter(D3D9Adapter *adapter, const D3DDDIARG_OPENADAPTER *open)
{
    adapter->tag = kAdapterTag;
    adapter->hRuntimeAdapter = open->hAdapter;
    adapter->Interface = open->Interface;
    adapter->Version = open->Version;
    if (open->pAdapterCallbacks)
        adapter->callbacks = *open->pAdapterCallbacks;
    adapter->adapterCallbacks = &adapter->callbacks;

    QxgmUmdAdapterInfo info;
    HRESULT status = d3d9QueryAdapterInfo(adapter, &info);
    if (FAILED(status))
        return status;
    LogNonZeroWords(&info);

    status = LoadProfile(adapter);
    if (FAILED(status))
        return status;
    InstallVendorMasquerade(adapter);

    D3D9Device *internal = d3d9AllocDeviceBlock(0);
    if (!internal)
        return E_OUTOFMEMORY;
    D3DDDIARG_CREATEDEVICE create = {};
    create.Interface = adapter->Interface;
    create.Version = kInternalDeviceVersion;
    status = InitDevice(internal, adapter, &create);
    if (FAILED(status))
        return status; // InitDevice gave the block back
    adapter->internalDevice = internal;
    return S_OK;
}

} // namespace

HRESULT d3d9QueryAdapterInfo(const D3D9Adapter *adapter, QxgmUmdAdapterInfo *info)
{
    std::memset(info, 0, sizeof *info);
    if (!adapter->callbacks.pfnQueryAdapterInfoCb)
        return E_FAIL;
    D3DDDICB_QUERYADAPTERINFO query = {info, sizeof *info};
    const HRESULT status = adapter->callbacks.pfnQueryAdapterInfoCb(adapter->hRuntimeAdapter, &query);
    if (FAILED(status))
        std::memset(info, 0, sizeof *info);
    return status;
}

void d3d9TakeHostWords(const QxgmUmdAdapterInfo *info)
{
    LogNonZeroWords(info);
    g_d3d9HostWords = {Word(info, 37), Word(info, 40), Word(info, 41), Word(info, 42)};
}

uint64_t d3d9ProfileFlags(const __CilAppProfile *profile)
{
    return profile ? uint64_t(profRecordWord(profile, 2)) << 32 | profRecordWord(profile, 1) : 0;
}

uint32_t d3d9ProfileId(const __CilAppProfile *profile)
{
    return profile ? profile->appId : 0;
}

uint32_t d3d9MultiGpuModeWord(const __CilAppProfile *profile)
{
    const uint32_t word = profile ? profRecordWord(profile, 9) : 0;
    return (word & 4) << 14 | (word & 3);
}

// Weak: a program that links this code beside another driver's (the
// demonstration) keeps the other's entry; the deliverable's entry is this one.
extern "C" __attribute__((weak)) BOOL WINAPI DllMain(HANDLE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        if (osCreateHeap(nullptr) != kOsOk)
            osDestroyHeap();
    } else if (reason == DLL_PROCESS_DETACH) {
        RemoveVendorMasquerade();
        osDestroyHeap();
    }
    return TRUE;
}

extern "C" HRESULT APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER *open)
{
    if (!open || !open->hAdapter)
        return E_OUTOFMEMORY;
    auto *adapter = static_cast<D3D9Adapter *>(osAllocObject(sizeof(D3D9Adapter)));
    if (!adapter)
        return E_OUTOFMEMORY;
    drvListLive(&adapter->live, adapter, kLiveAdapter);
    const HRESULT status = InitAdapter(adapter, open);
    if (FAILED(status)) {
        ReleaseAdapter(adapter);
        return status;
    }
    open->hAdapter = adapter;
    if (open->pAdapterFuncs) {
        open->pAdapterFuncs->pfnGetCaps = d3d9GetCaps;
        open->pAdapterFuncs->pfnCreateDevice = d3d9CreateDevice;
        open->pAdapterFuncs->pfnCloseAdapter = d3d9CloseAdapter;
    }
    open->DriverVersion = kDriverVersion;
    return S_OK;
}

HRESULT APIENTRY d3d9GetCaps(HANDLE hAdapter, const D3DDDIARG_GETCAPS *caps)
{
    D3D9Adapter *adapter = CheckedAdapter(hAdapter);
    if (!adapter || !adapter->internalDevice)
        return E_INVALIDARG;
    return hwCall(adapter->internalDevice->hw, kHwGetCaps, reinterpret_cast<HwWord>(caps));
}

HRESULT APIENTRY d3d9CreateDevice(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *create)
{
    D3D9Adapter *adapter = CheckedAdapter(hAdapter);
    if (!adapter || !create)
        return E_INVALIDARG;
    uint32_t contexts = 1;
    if (create->pCallbacks && adapter->callbacks.pfnQueryAdapterInfoCb)
        contexts =
            cmQueryMultiGpuMode(nullptr, adapter->hRuntimeAdapter, adapter->callbacks.pfnQueryAdapterInfoCb,
                                d3d9MultiGpuModeWord(adapter->profile));
    if (contexts < 1)
        contexts = 1;
    if (contexts > kMaxGpuContexts)
        contexts = kMaxGpuContexts;
    D3D9Device *device = d3d9AllocDeviceBlock(contexts);
    if (!device)
        return E_OUTOFMEMORY;
    const HRESULT status = InitDevice(device, adapter, create);
    if (SUCCEEDED(status))
        StereoInit(device, create);
    return status;
}

HRESULT APIENTRY d3d9CloseAdapter(HANDLE hAdapter)
{
    D3D9Adapter *adapter = CheckedAdapter(hAdapter);
    if (!adapter)
        return E_INVALIDARG;
    ReleaseAdapter(adapter);
    return S_OK;
}
