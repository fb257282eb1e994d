// The driver's entry: the module entry point, the two exports OpenAdapter10
// and OpenAdapter10_2, the adapter object they build and the adapter
// functions (device size, device creation, close, supported versions, caps).
//
// Opening an adapter reads the kernel driver's adapter record, loads the
// profile database "QxApp.cfg" (always from the system directory: there is
// no simulator branch here) into the running application's profile record
// with its eight adapter settings (merged with "QxUserApp.cfg" when a sound
// one exists), decides the GPU count and fills the runtime's adapter
// function table. An adapter that fails any step gives back everything it
// took.
#include <cstdio>
#include <cstring>

#include "ddi/d3d10_device.h"
#include "os/os.h"
#include "profile/profile_os.h"
#include "wire/device_ids.h"
#include "windows.h"

// The chip families: family 13's first block of 16 IDs has no 10.1 interface,
// family 14 has the extended caps, and devices are made on the classes of
// families 11 to 16.
const D3D10ChipConfig kD3D10ChipConfig = {
    uint16_t(QXGM_CLASS_900F_HIGH << 8 | QXGM_FAMILY13_FIRST_LOW),
    QXGM_FAMILY14_DEVICE_ID,
    {QXGM_CLASS_8E00_HIGH, QXGM_CLASS_900F_HIGH, uint8_t(QXGM_FAMILY14_DEVICE_ID >> 8)},
};

const UINT64 kSupportedVersions[kSupportedVersionCount] = {
    0xA000100040000ull, 0xA000200010000ull, 0xB000A00020000ull, 0xA000000000000ull,
    0xA000600000000ull, 0xA000700000000ull, 0xA000300000000ull, 0xA000400000000ull,
    0xB000900020000ull, 0xA000900000000ull, 0xA000A00000000ull, 0xB000B00020000ull,
};

namespace
{

// Profile data words the adapter clears after loading the record.
constexpr uint32_t kClearedProfileWords[] = {3, 4, 7, 8};
constexpr uint32_t kSimulatorWordOffset = 160;

enum : uint32_t {
    kCapsType80 = 0x80,
    kCapsType81 = 0x81,
    kCapsType82 = 0x82,
};

uint32_t BuildOf(uint32_t version)
{
    return version >> 16;
}

void ReleaseAdapter(Adapter10Block *block)
{
    Adapter10 &adapter = block->adapter;
    osFreeMem(adapter.profile);
    adapter.profile = nullptr;
    drvUnlistLive(&block->live);
    adapter.tag = 0;
    osFreeObject(block);
}

HRESULT LoadProfiles(Adapter10 *adapter)
{
    __CilProfileDb *db = nullptr;
    HRESULT status = profLoadDatabase(nullptr, kProfAppDatabaseName, 0, &db);
    if (FAILED(status))
        return status;
    status = profCreateRecord(db, &adapter->profile);
    if (SUCCEEDED(status)) {
        uint8_t *data = profRecordData(adapter->profile);
        for (uint32_t word : kClearedProfileWords)
            if ((word + 1) * 4 <= adapter->profile->dataLength)
                std::memset(data + word * 4, 0, 4);
        // Without a sound user file, or without a match, the settings stay 0.
        const WCHAR *userFile = nullptr;
        if (profUserFileDescriptor(&userFile)->userFileKind == kProfUserFileKind)
            profReadAdapterSettings(db, adapter->profile, adapter->settings);
    }
    osFreeMem(db);
    return status;
}

HRESULT InitAdapter10(Adapter10 *adapter, D3D10DDIARG_OPENADAPTER *open, uint32_t openKind)
{
    adapter->tag = kAdapter10Tag;
    adapter->hRTAdapter = open->hRTAdapter;
    adapter->Interface = open->Interface;
    adapter->Version = open->Version;
    adapter->callbacks = open->pAdapterCallbacks;
    adapter->openKind = openKind;

    QxgmUmdAdapterInfo info;
    d3d10QueryAdapterInfo(adapter, &info);
    adapter->deviceIdWord = info.Identity.DeviceId | 0xFu;
    adapter->gpuCount = 1;
    if (adapter->deviceIdWord == (kD3D10ChipConfig.excludedFromTenOne | 0xFu) &&
        adapter->Interface == 0xA0002)
        return E_NOTIMPL;

    adapter->profile = nullptr;
    std::memset(adapter->settings, 0, sizeof adapter->settings);
    HRESULT status = LoadProfiles(adapter);
    if (FAILED(status))
        return status;

    if (adapter->callbacks->pfnQueryAdapterInfoCb) {
        const uint32_t word = d3d10ProfileWord(adapter->profile, kProfLinkedGpuWord);
        const uint32_t flags = (word & 4 ? 0x10000u : 0) | (word & 3);
        // The runtime's adapter handle is one pointer in both callback forms.
        const auto query = reinterpret_cast<PFND3DDDI_QUERYADAPTERINFOCB>(
            reinterpret_cast<void *>(adapter->callbacks->pfnQueryAdapterInfoCb));
        const uint32_t count = cmQueryMultiGpuMode(nullptr, adapter->hRTAdapter.pDrvPrivate, query, flags);
        adapter->gpuCount = count < 1 ? 1 : count > kCmMaxContexts ? kCmMaxContexts : count;
    }

    if (openKind == kOpenKind10_2) {
        D3D10_2DDI_ADAPTERFUNCS *funcs = open->pAdapterFuncs_2;
        funcs->pfnCalcPrivateDeviceSize = CalcPrivateDeviceSize;
        funcs->pfnCreateDevice = CreateDevice;
        funcs->pfnCloseAdapter = CloseAdapter;
        funcs->pfnGetSupportedVersions = GetSupportedVersions;
        funcs->pfnGetCaps = GetCaps;
    } else if (openKind == kOpenKind10) {
        const bool tenZero = adapter->Interface == 0xA0001 && BuildOf(adapter->Version) >= 4;
        const bool tenOne = adapter->Interface == 0xA0002 && BuildOf(adapter->Version) >= 1;
        if (!tenZero && !tenOne)
            return E_NOTIMPL;
        D3D10DDI_ADAPTERFUNCS *funcs = open->pAdapterFuncs;
        funcs->pfnCalcPrivateDeviceSize = CalcPrivateDeviceSize;
        funcs->pfnCreateDevice = CreateDevice;
        funcs->pfnCloseAdapter = CloseAdapter;
    } else {
        return E_UNEXPECTED;
    }
    open->hAdapter.pDrvPrivate = adapter;
    return S_OK;
}

HRESULT OpenAdapter(D3D10DDIARG_OPENADAPTER *open, uint32_t openKind)
{
    if (!open || !open->pAdapterCallbacks || !open->pAdapterFuncs)
        return E_INVALIDARG;
    auto *block = static_cast<Adapter10Block *>(osAllocObject(sizeof(Adapter10Block)));
    if (!block)
        return E_OUTOFMEMORY;
    std::memset(static_cast<void *>(block), 0, sizeof *block);
    drvListLive(&block->live, &block->adapter, kLiveAdapter);
    const HRESULT status = InitAdapter10(&block->adapter, open, openKind);
    if (FAILED(status))
        ReleaseAdapter(block);
    return status;
}

} // namespace

void d3d10NotBuilt(const char *name)
{
    char line[128];
    std::snprintf(line, sizeof line, "QxD3D10: %s (not built yet)\n", name);
    OutputDebugStringA(line);
}

uint32_t d3d10ProfileId(const __CilAppProfile *profile)
{
    return profile ? profile->appId : 0;
}

uint32_t d3d10ProfileWord(const __CilAppProfile *profile, uint32_t index)
{
    return profile ? profRecordWord(profile, index) : 0;
}

uint32_t d3d10SimulatorWord(const QxgmUmdAdapterInfo *info, uint32_t index)
{
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t *>(info) + kSimulatorWordOffset + index * 4, 4);
    return value;
}

void d3d10QueryAdapterInfo(const Adapter10 *adapter, QxgmUmdAdapterInfo *info)
{
    std::memset(info, 0, sizeof *info);
    if (!adapter->callbacks || !adapter->callbacks->pfnQueryAdapterInfoCb)
        return;
    D3DDDICB_QUERYADAPTERINFO query = {info, sizeof *info};
    if (FAILED(adapter->callbacks->pfnQueryAdapterInfoCb(adapter->hRTAdapter, &query)))
        std::memset(info, 0, sizeof *info);
    for (uint32_t i = 0; i < 3; i++)
        if (const uint32_t value = d3d10SimulatorWord(info, i)) {
            char line[96];
            std::snprintf(line, sizeof line, "QxD3D10: adapter record byte %u holds 0x%08X; it is not used\n",
                          kSimulatorWordOffset + i * 4, value);
            OutputDebugStringA(line);
        }
}

Adapter10 *CheckAdapterHandle(D3D10DDI_HADAPTER hAdapter)
{
    auto *adapter = static_cast<Adapter10 *>(hAdapter.pDrvPrivate);
    if (!drvIsLive(adapter, kLiveAdapter) || adapter->tag != kAdapter10Tag)
        return nullptr;
    return adapter;
}

const __CilSettingDescriptor *profUserFileDescriptor(const WCHAR **name)
{
    if (name)
        *name = kProfUserFileName;
    return &kProfAdapterSettings;
}

extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(static_cast<HMODULE>(module));
        if (osCreateHeap(nullptr) != kOsOk)
            osDestroyHeap();
    } else if (reason == DLL_PROCESS_DETACH) {
        osDestroyHeap();
    }
    return TRUE;
}

extern "C" HRESULT APIENTRY OpenAdapter10(D3D10DDIARG_OPENADAPTER *open)
{
    return OpenAdapter(open, kOpenKind10);
}

extern "C" HRESULT APIENTRY OpenAdapter10_2(D3D10DDIARG_OPENADAPTER *open)
{
    return OpenAdapter(open, kOpenKind10_2);
}

SIZE_T APIENTRY CalcPrivateDeviceSize(D3D10DDI_HADAPTER hAdapter, const D3D10DDIARG_CALCPRIVATEDEVICESIZE *)
{
    const Adapter10 *adapter = CheckAdapterHandle(hAdapter);
    return adapter ? d3d10PrivateDeviceSize(adapter->gpuCount) : SIZE_T(0xFFFFFFFF);
}

HRESULT APIENTRY CreateDevice(D3D10DDI_HADAPTER hAdapter, D3D10DDIARG_CREATEDEVICE *args)
{
    Adapter10 *adapter = CheckAdapterHandle(hAdapter);
    if (!adapter || !args || !args->hDrvDevice.pDrvPrivate || !args->pKTCallbacks || !args->pDeviceFuncs)
        return E_INVALIDARG;
    // Interface words without a device-function table (0xa0000 among them)
    // get no device: the runtime would call entries that were never written.
    const uint32_t i = args->Interface;
    const bool listed = i == 0xA0001 || i == 0xA0002 || i == 0xA0003 || i == 0xA0004 || i == 0xA0006 ||
                        i == 0xA0007 || i == 0xA0009 || i == 0xA000A || i == 0xB0009 || i == 0xB000A ||
                        i == 0xB000B;
    if (!listed)
        return E_NOTIMPL;
    auto *device = static_cast<Device10 *>(args->hDrvDevice.pDrvPrivate);
    const HRESULT status = InitDevice10(device, adapter, args);
    if (SUCCEEDED(status))
        StereoInitDevice(args);
    return status;
}

HRESULT APIENTRY CloseAdapter(D3D10DDI_HADAPTER hAdapter)
{
    Adapter10 *adapter = CheckAdapterHandle(hAdapter);
    if (!adapter)
        return E_INVALIDARG;
    ReleaseAdapter(reinterpret_cast<Adapter10Block *>(adapter));
    return S_OK;
}

HRESULT APIENTRY GetSupportedVersions(D3D10DDI_HADAPTER hAdapter, UINT32 *entries, UINT64 *versions)
{
    if (!CheckAdapterHandle(hAdapter) || !entries)
        return E_INVALIDARG;
    if (versions && *entries < kSupportedVersionCount)
        return HRESULT(0x8007007A); // ERROR_INSUFFICIENT_BUFFER
    *entries = kSupportedVersionCount;
    if (versions)
        std::memcpy(versions, kSupportedVersions, sizeof kSupportedVersions);
    return S_OK;
}

HRESULT APIENTRY GetCaps(D3D10DDI_HADAPTER hAdapter, const D3D10_2DDIARG_GETCAPS *caps)
{
    const Adapter10 *adapter = CheckAdapterHandle(hAdapter);
    if (!adapter || !caps)
        return E_INVALIDARG;
    const bool extended = adapter->deviceIdWord == (kD3D10ChipConfig.extendedCaps | 0xFu);
    uint32_t value;
    switch (caps->Type) {
    case kCapsType80:
        value = 1;
        break;
    case kCapsType81:
        value = extended ? 3 : 0;
        break;
    case kCapsType82:
        value = extended ? 7 : 3;
        break;
    default:
        return E_NOTIMPL;
    }
    if (caps->DataSize != 4)
        return E_UNEXPECTED;
    if (!caps->pData)
        return E_INVALIDARG;
    std::memcpy(caps->pData, &value, 4);
    return S_OK;
}
