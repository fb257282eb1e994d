// The test's Direct3D 9 runtime over a RuntimeDevice.
#include <cstring>

#include "sim/d3d9_runtime.h"
#include "windows.h"

namespace simd3d9
{
namespace
{

// Takes a user-mode driver through the life a Direct3D 9 runtime gives it: find its entry, open
// the adapter, create a device over the RuntimeDevice, present, destroy and close. The driver
// calls back with nothing but a handle, so live Runtime objects stand in one process-wide list
// that the callbacks search for the owner. Adapter queries and escapes then pass through hooks
// where a test can replace the answer, and escapes are recorded as well. The handles a driver
// returns from opening and creation are kept for the later calls.
std::vector<Runtime *> &LiveRuntimes()
{
    static std::vector<Runtime *> runtimes;
    return runtimes;
}

HRESULT APIENTRY QueryAdapterInfoCb(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO *query)
{
    Runtime *runtime = Runtime::FromAdapter(hAdapter);
    return runtime ? runtime->QueryAdapterInfo(query) : E_INVALIDARG;
}

HRESULT APIENTRY EscapeCb(HANDLE hAdapter, const D3DDDICB_ESCAPE *escape)
{
    Runtime *runtime = Runtime::FromAdapter(hAdapter);
    return runtime && escape ? runtime->Escape(escape) : E_INVALIDARG;
}

HRESULT APIENTRY SentinelEntry(HANDLE)
{
    return E_NOTIMPL;
}

} // namespace

Runtime::Runtime(int adapterIndex, uint32_t endMarker) : device_(adapterIndex, endMarker)
{
    adapterCallbacks_.pfnQueryAdapterInfoCb = QueryAdapterInfoCb;
    deviceCallbacks_ = device_.Callbacks();
    // Replaces the escape callback in this copy of the table only, so escapes are recorded first;
    // RecordEscape still reaches the kernel through the RuntimeDevice's own table.
    deviceCallbacks_.pfnEscapeCb = EscapeCb;
    LiveRuntimes().push_back(this);
}

Runtime::~Runtime()
{
    // Off the list before the module goes: a callback made while the driver unloads then gets
    // E_INVALIDARG, not a runtime being destroyed.
    std::erase(LiveRuntimes(), this);
    Unload();
}

void *Runtime::Sentinel()
{
    return reinterpret_cast<void *>(SentinelEntry);
}

// Counts in pointer-sized slots; index must be below D3DDDI_DEVICEFUNCS_ENTRIES. With 8-byte
// pointers, index 3 reads bytes 24 to 31 of the table.
bool Runtime::EntryUntouched(uint32_t index) const
{
    void *entry = nullptr;
    std::memcpy(&entry, reinterpret_cast<const uint8_t *>(&funcs_) + index * sizeof(void *), sizeof entry);
    return entry == Sentinel();
}

Runtime *Runtime::FromAdapter(HANDLE adapter)
{
    for (Runtime *live : LiveRuntimes())
        if (live->AdapterHandle() == adapter)
            return live;
    return nullptr;
}

HRESULT Runtime::Load(const std::u16string &path)
{
    Unload(); // a failed load leaves no driver behind
    module_ = LoadLibraryW(path.c_str());
    if (!module_)
        return E_FAIL;
    openAdapter_ = reinterpret_cast<PFND3DDDI_OPENADAPTER>(
        reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module_), "OpenAdapter")));
    if (!openAdapter_) {
        Unload();
        return E_FAIL;
    }
    return S_OK;
}

void *Runtime::Export(const char *name) const
{
    return module_ ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module_), name)) : nullptr;
}

void Runtime::Unload()
{
    if (module_)
        FreeLibrary(static_cast<HMODULE>(module_));
    module_ = nullptr;
    // Also drops an entry given through UseEntry, which has no module to free.
    openAdapter_ = nullptr;
}

HRESULT Runtime::Open(UINT interfaceVersion, UINT version)
{
    if (!openAdapter_)
        return E_FAIL;
    D3DDDIARG_OPENADAPTER open = {};
    open.hAdapter = AdapterHandle();
    open.Interface = interfaceVersion;
    open.Version = version;
    open.pAdapterCallbacks = &adapterCallbacks_;
    open.pAdapterFuncs = &adapterFuncs_;
    const HRESULT result = openAdapter_(&open);
    if (SUCCEEDED(result)) {
        // The field went in holding the runtime's handle and comes back holding the driver's,
        // which later adapter calls must pass.
        driverAdapter_ = open.hAdapter;
        driverVersion_ = open.DriverVersion;
    }
    return result;
}

HRESULT Runtime::CreateDevice(UINT flags, UINT interfaceVersion)
{
    if (!adapterFuncs_.pfnCreateDevice)
        return E_FAIL;
    for (uint32_t i = 0; i < D3DDDI_DEVICEFUNCS_ENTRIES; i++) {
        void *sentinel = Sentinel();
        std::memcpy(reinterpret_cast<uint8_t *>(&funcs_) + i * sizeof(void *), &sentinel, sizeof sentinel);
    }
    D3DDDIARG_CREATEDEVICE create = {};
    create.hDevice = device_.Handle();
    create.Interface = interfaceVersion;
    create.Version = 0x2003;
    create.pCallbacks = &deviceCallbacks_;
    create.pDeviceFuncs = &funcs_;
    create.Flags.Value = flags;
    const HRESULT result = adapterFuncs_.pfnCreateDevice(driverAdapter_, &create);
    if (SUCCEEDED(result)) {
        driverDevice_ = create.hDevice;
        // A refused default state does not fail the creation; the caller has to ask
        // DefaultStatesResult().
        defaultStatesResult_ = sendDefaultStates ? SendDefaultStates() : S_OK;
    }
    return result;
}

HRESULT Runtime::DestroyDevice()
{
    if (!driverDevice_)
        return S_OK;
    const HRESULT result = funcs_.pfnDestroyDevice(driverDevice_);
    // Forgotten even when the driver reports a failure, so a second call does nothing and returns
    // S_OK.
    driverDevice_ = nullptr;
    return result;
}

HRESULT Runtime::Present(const D3DDDIARG_PRESENT &present)
{
    RuntimeDevice::PresentDescription &next = device_.nextPresent;
    // Keeps the operation bits 1, 2 and 4 and drops the rest: flags of 0x9 become 0x1.
    next.flags = present.Flags & 0x7;
    next.flipInterval = present.FlipInterval;
    return funcs_.pfnPresent(driverDevice_, &present);
}

HRESULT Runtime::Close()
{
    if (!driverAdapter_)
        return S_OK;
    const HRESULT result = adapterFuncs_.pfnCloseAdapter(driverAdapter_);
    driverAdapter_ = nullptr;
    return result;
}

// Asks with the RuntimeDevice's adapter handle, since the token the driver holds means something
// only to this class. The hook runs after a failed query too, and its result replaces the
// kernel's.
HRESULT Runtime::QueryAdapterInfo(const D3DDDICB_QUERYADAPTERINFO *query)
{
    HRESULT result = RuntimeDevice::QueryAdapterInfoCb(device_.AdapterHandle(), query);
    if (adapterAnswer && query)
        result = adapterAnswer(query->pPrivateDriverData, query->PrivateDriverDataSize, result);
    return result;
}

HRESULT EscapeRecorder::RecordEscape(const D3DDDICB_ESCAPE *escape, RuntimeDevice &kernel)
{
    EscapeEntry entry;
    entry.size = escape->PrivateDriverDataSize;
    entry.hardwareAccess = escape->Flags.HardwareAccess;
    entry.flags = escape->Flags.Value;
    entry.context = escape->hContext;
    entry.hasDevice = escape->hDevice != nullptr;
    // Counted before the comparison, so failEscapeAt = 1 hits the first escape after ClearEscapes.
    // Failed and answered escapes count too.
    escapeCount_++;
    if (failEscapeAt != 0 && escapeCount_ == failEscapeAt)
        entry.result = failEscapeResult;
    else if (escapeAnswer &&
             escapeAnswer(escape->pPrivateDriverData, escape->PrivateDriverDataSize, &entry.result))
        ;
    else
        entry.result = kernel.Callbacks().pfnEscapeCb(kernel.AdapterHandle(), escape);
    // The packet as the kernel driver left it (its answer words included).
    if (escape->pPrivateDriverData && entry.size % 4 == 0 && entry.size <= 4096) {
        // Copied after the call to catch the answer. A packet of 4096 bytes gives 1024 words; one
        // of 10 bytes leaves words empty but is still recorded with its size.
        entry.words.resize(entry.size / 4);
        std::memcpy(entry.words.data(), escape->pPrivateDriverData, entry.size);
    }
    escapes_.push_back(entry);
    return entry.result;
}

HRESULT Runtime::Escape(const D3DDDICB_ESCAPE *escape)
{
    return RecordEscape(escape, device_);
}

} // namespace simd3d9
