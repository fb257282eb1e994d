// The Direct3D shim's exports and adapter functions: it picks the real
// driver for each adapter the runtime opens, opens the adapter through the
// real driver's own export, and stands between runtime and driver; after a
// device creation it asks for the discrete adapter on hybrid machines.
#include <cstring>

#include "hybrid_selection.h"
#include "umwrap.h"

namespace
{

constexpr HRESULT kSelectionFailed = static_cast<HRESULT>(0xFFFFFFFFu);
constexpr UINT kPrivateRecordBytes = 208;
constexpr uint32_t kPathChars = 260; // 259 characters and the terminating zero

HANDLE g_umwHeap;
HMODULE g_lastLibrary;

template <typename T> T *AllocAdapter()
{
    return g_umwHeap ? static_cast<T *>(HeapAlloc(g_umwHeap, HEAP_ZERO_MEMORY, sizeof(T))) : nullptr;
}

void FreeAdapter(void *record)
{
    HeapFree(g_umwHeap, 0, record);
}

// Opens the chosen library: its handle goes to the adapter record.
HMODULE LoadDriver(const char *file)
{
    HMODULE module = LoadLibraryA(file);
    if (module)
        g_lastLibrary = module;
    return module;
}

void ReleaseDriver(HMODULE module)
{
    if (!module)
        return;
    if (g_lastLibrary == module)
        g_lastLibrary = nullptr;
    FreeLibrary(module);
}

// The driver file for an adapter whose private record is 'info': false
// when QxCheckID or the chosen name is missing.
bool ChooseDriver(const uint8_t *info, bool direct3d10, char (&name)[kUmwNameBytes])
{
    uint16_t checkId;
    if (!umwReadQxCheckID(&checkId))
        return false;
    uint16_t vendorId, deviceId;
    std::memcpy(&vendorId, info + 2, 2);
    std::memcpy(&deviceId, info + 4, 2);
    if (IsQxAdapter(vendorId, deviceId, checkId))
        return umwReadQxUmdName(name, direct3d10);
    return umwReadUmaUmdName(name);
}

// The system directory, a backslash and the name, cut at 259 characters.
void SystemPath(const char *name, char (&path)[kPathChars])
{
    UINT length = GetSystemDirectoryA(path, kPathChars);
    if (length >= kPathChars)
        length = 0;
    path[length] = 0;
    size_t at = length;
    for (const char *p = "\\"; *p && at + 1 < kPathChars; p++)
        path[at++] = *p;
    for (const char *p = name; *p && at + 1 < kPathChars; p++)
        path[at++] = *p;
    path[at] = 0;
}

// Asks the runtime for the kernel driver's private adapter record, chooses
// the driver file and loads it into the adapter record: Direct3D 9 from the
// system directory, Direct3D 10 by the loader's search order.
template <typename Adapter> bool LoadChosenDriver(Adapter *adapter, bool direct3d10)
{
    uint8_t info[kPrivateRecordBytes] = {};
    D3DDDICB_QUERYADAPTERINFO query = {info, sizeof info};
    if (!adapter->callbacks.pfnQueryAdapterInfoCb ||
        FAILED(adapter->callbacks.pfnQueryAdapterInfoCb(adapter->runtimeAdapter, &query)))
        return false;
    char name[kUmwNameBytes];
    if (!ChooseDriver(info, direct3d10, name))
        return false;
    if (direct3d10) {
        adapter->library = LoadDriver(name);
    } else {
        char path[kPathChars];
        SystemPath(name, path);
        adapter->library = LoadDriver(path);
    }
    return adapter->library != nullptr;
}

HRESULT APIENTRY umwGetCaps9(HANDLE hAdapter, const D3DDDIARG_GETCAPS *caps)
{
    auto *adapter = static_cast<qxumwrapAdapter9 *>(hAdapter);
    return adapter->real.pfnGetCaps(adapter->realAdapter, caps);
}

HRESULT APIENTRY umwCreateDevice9(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *create)
{
    auto *adapter = static_cast<qxumwrapAdapter9 *>(hAdapter);
    auto *device = static_cast<qxumwrapDevice9 *>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(qxumwrapDevice9)));
    if (!device)
        return E_OUTOFMEMORY;
    const HRESULT result = adapter->real.pfnCreateDevice(adapter->realAdapter, create);
    if (FAILED(result)) {
        HeapFree(GetProcessHeap(), 0, device);
        return result;
    }
    const size_t bytes = umwDevice9Entries() * sizeof(void *);
    device->realDevice = create->hDevice;
    std::memcpy(&device->real, create->pDeviceFuncs, bytes);
    std::memcpy(create->pDeviceFuncs, &g_umwForwarders9, bytes);
    create->hDevice = device;
    if (!umwHybridStep()) {
        // The device may not stay: the real driver destroys its own first.
        device->real.pfnDestroyDevice(device->realDevice);
        HeapFree(GetProcessHeap(), 0, device);
        create->hDevice = nullptr;
        return E_FAIL;
    }
    return result;
}

HRESULT APIENTRY umwCloseAdapter9(HANDLE hAdapter)
{
    auto *adapter = static_cast<qxumwrapAdapter9 *>(hAdapter);
    HRESULT result = S_OK;
    if (adapter->realAdapter) {
        result = adapter->real.pfnCloseAdapter(adapter->realAdapter);
        adapter->realAdapter = nullptr;
    }
    ReleaseDriver(adapter->library);
    FreeAdapter(adapter);
    return result;
}

SIZE_T APIENTRY umwCalcPrivateDeviceSize10(D3D10DDI_HADAPTER hAdapter,
                                           const D3D10DDIARG_CALCPRIVATEDEVICESIZE *args)
{
    auto *adapter = static_cast<qxumwrapAdapter10 *>(hAdapter.pDrvPrivate);
    return adapter->real.pfnCalcPrivateDeviceSize(adapter->realAdapter, args) + sizeof(qxumwrapDevice10);
}

HRESULT APIENTRY umwCloseAdapter10(D3D10DDI_HADAPTER hAdapter)
{
    auto *adapter = static_cast<qxumwrapAdapter10 *>(hAdapter.pDrvPrivate);
    const HRESULT result = adapter->real.pfnCloseAdapter(adapter->realAdapter);
    ReleaseDriver(adapter->library);
    FreeAdapter(adapter);
    return result;
}

} // namespace

uint32_t umwDevice9Entries()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    const bool windows7 =
        GetVersionExA(&version) &&
        (version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 1));
    return windows7 ? D3DDDI_DEVICEFUNCS_ENTRIES : D3DDDI_DEVICEFUNCS_VISTA_ENTRIES;
}

namespace umwAdapter10
{

HRESULT CreateDevice(void *memory, qxumwrapAdapter10 *adapter, D3D10DDIARG_CREATEDEVICE *create)
{
    D3D10DDIARG_CREATEDEVICE real;
    std::memcpy(&real, create, sizeof real);
    real.hDrvDevice.pDrvPrivate = static_cast<uint8_t *>(memory) + sizeof(qxumwrapDevice10);
    const HRESULT result = adapter->real.pfnCreateDevice(adapter->realAdapter, &real);
    if (FAILED(result))
        return result;
    auto *device = static_cast<qxumwrapDevice10 *>(memory);
    std::memset(static_cast<void *>(device), 0, sizeof *device);
    device->adapter = adapter;
    device->interfaceVersion = create->Interface;
    device->runtimeVersion = create->Version;
    device->hRTDevice = create->hRTDevice;
    device->realDevice = real.hDrvDevice;
    const size_t entries = adapter->interfaceVersion == D3D10_1_DDI_INTERFACE_VERSION
                               ? D3D10_1DDI_DEVICEFUNCS_ENTRIES
                               : D3D10DDI_DEVICEFUNCS_ENTRIES;
    std::memcpy(&device->real, create->pDeviceFuncs, entries * sizeof(void *));
    std::memcpy(create->pDeviceFuncs, &g_umwForwarders10, entries * sizeof(void *));
    DXGI_DDI_BASE_FUNCTIONS *dxgi = create->DXGIBaseDDI.pDXGIDDIBaseFunctions;
    std::memcpy(&device->dxgi, dxgi, sizeof device->dxgi);
    std::memcpy(dxgi, &g_umwForwardersDxgi, sizeof device->dxgi);
    if (!umwHybridStep()) {
        // The runtime frees this memory: the real device may not outlive it.
        device->real.pfnDestroyDevice(device->realDevice);
        return E_FAIL;
    }
    return result;
}

} // namespace umwAdapter10

namespace
{

HRESULT APIENTRY umwCreateDevice10Entry(D3D10DDI_HADAPTER hAdapter, D3D10DDIARG_CREATEDEVICE *create)
{
    auto *adapter = static_cast<qxumwrapAdapter10 *>(hAdapter.pDrvPrivate);
    return umwAdapter10::CreateDevice(create->hDrvDevice.pDrvPrivate, adapter, create);
}

// Copies the runtime's adapter handle, interface, version and callbacks.
template <typename Adapter, typename Handle, typename Open>
void OpenAdapter_Prologue(Adapter *adapter, Handle runtimeAdapter, const Open *open)
{
    adapter->runtimeAdapter = runtimeAdapter;
    adapter->interfaceVersion = open->Interface;
    adapter->runtimeVersion = open->Version;
    if (open->pAdapterCallbacks)
        adapter->callbacks = *open->pAdapterCallbacks;
}

// Opens the adapter through the real driver's export of the same name: the
// real record carries the runtime's handle (set by the caller), the
// interface and version, the record's callbacks and adapter table.
template <typename Adapter, typename Open>
HRESULT OpenReal(Adapter *adapter, const char *exportName, const char *failure, Open *real)
{
    auto realOpen = umwExport<HRESULT(APIENTRY *)(Open *)>(adapter->library, exportName);
    if (!realOpen)
        return kSelectionFailed;
    real->Interface = adapter->interfaceVersion;
    real->Version = adapter->runtimeVersion;
    real->pAdapterCallbacks = &adapter->callbacks;
    real->pAdapterFuncs = &adapter->real;
    const HRESULT result = realOpen(real);
    if (FAILED(result))
        OutputDebugStringA(failure);
    return result;
}

HRESULT OpenAdapter9(qxumwrapAdapter9 *adapter, D3DDDIARG_OPENADAPTER *open)
{
    OpenAdapter_Prologue(adapter, open->hAdapter, open);
    if (!LoadChosenDriver(adapter, false))
        return kSelectionFailed;
    D3DDDIARG_OPENADAPTER real = {};
    real.hAdapter = adapter->runtimeAdapter;
    const HRESULT result =
        OpenReal(adapter, "OpenAdapter", "OpenAdapter_Prologue - Couldn't open HOST DX9 adapter!\n", &real);
    if (FAILED(result))
        return result;
    adapter->realAdapter = real.hAdapter;
    adapter->driverVersion = real.DriverVersion;
    open->pAdapterFuncs->pfnGetCaps = umwGetCaps9;
    open->pAdapterFuncs->pfnCreateDevice = umwCreateDevice9;
    open->pAdapterFuncs->pfnCloseAdapter = umwCloseAdapter9;
    open->hAdapter = adapter;
    open->DriverVersion = real.DriverVersion;
    return result;
}

HRESULT OpenAdapter10Record(qxumwrapAdapter10 *adapter, D3D10DDIARG_OPENADAPTER *open)
{
    OpenAdapter_Prologue(adapter, open->hRTAdapter, open);
    if (!LoadChosenDriver(adapter, true))
        return kSelectionFailed;
    D3D10DDIARG_OPENADAPTER real = {};
    real.hRTAdapter = adapter->runtimeAdapter;
    const HRESULT result =
        OpenReal(adapter, "OpenAdapter10",
                 "qxumwrapAdapter10::OpenAdapter - Couldn't open GUEST DX10 adapter!\n", &real);
    if (FAILED(result))
        return result;
    adapter->realAdapter = real.hAdapter;
    open->pAdapterFuncs->pfnCalcPrivateDeviceSize = umwCalcPrivateDeviceSize10;
    open->pAdapterFuncs->pfnCreateDevice = umwCreateDevice10Entry;
    open->pAdapterFuncs->pfnCloseAdapter = umwCloseAdapter10;
    open->hAdapter.pDrvPrivate = adapter;
    return result;
}

// A failed open gives back the record and its library reference.
template <typename Adapter> void Abandon(Adapter *adapter)
{
    ReleaseDriver(adapter->library);
    FreeAdapter(adapter);
}

} // namespace

extern "C" HRESULT APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER *open)
{
    umwReadUmwMode();
    if (g_umwMode != kUmwModeOn)
        return kSelectionFailed;
    auto *adapter = AllocAdapter<qxumwrapAdapter9>();
    if (!adapter)
        return E_OUTOFMEMORY;
    const HRESULT result = OpenAdapter9(adapter, open);
    if (FAILED(result))
        Abandon(adapter);
    return result;
}

extern "C" HRESULT APIENTRY OpenAdapter10(D3D10DDIARG_OPENADAPTER *open)
{
    if (open->Interface != D3D10_0_DDI_INTERFACE_VERSION && open->Interface != D3D10_1_DDI_INTERFACE_VERSION)
        return E_INVALIDARG;
    umwReadUmwMode();
    if (g_umwMode != kUmwModeOn)
        return kSelectionFailed;
    auto *adapter = AllocAdapter<qxumwrapAdapter10>();
    if (!adapter)
        return E_OUTOFMEMORY;
    const HRESULT result = OpenAdapter10Record(adapter, open);
    if (FAILED(result))
        Abandon(adapter);
    return result;
}

void umwReleaseLibraries()
{
    if (g_lastLibrary)
        FreeLibrary(g_lastLibrary);
    g_lastLibrary = nullptr;
}

extern "C" BOOL WINAPI umwDllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_umwHeap = HeapCreate(0, 0x20000, 0);
    } else if (reason == DLL_PROCESS_DETACH) {
        umwReleaseLibraries();
        umwUnbindKmtThunks();
        if (g_umwHeap)
            HeapDestroy(g_umwHeap);
        g_umwHeap = nullptr;
    }
    return TRUE;
}
