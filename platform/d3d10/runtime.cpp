// The test's Direct3D 10 / 11 runtime over a RuntimeDevice.
#include <algorithm>
#include <cstring>

#include "sim/d3d10_runtime.h"
#include "sim/clock.h"
#include "windows.h"

namespace simd3d10
{
namespace
{

// Driver callbacks are plain functions with no Runtime argument, so they look up their owner in
// this list. Being a function-local static, it is built on first use, before a Runtime can
// register in it.
std::vector<Runtime *> &Live()
{
    static std::vector<Runtime *> runtimes;
    return runtimes;
}

// Open hands AdapterHandle to the driver as hRTAdapter, and the same pointer comes back here to be
// matched. A handle that no live runtime owns gets E_INVALIDARG.
HRESULT APIENTRY QueryAdapterInfoCb(D3D10DDI_HRTADAPTER hAdapter, const D3DDDICB_QUERYADAPTERINFO *query)
{
    Runtime *runtime = Runtime::FromAdapter(hAdapter.pDrvPrivate);
    return runtime ? runtime->QueryAdapterInfo(query) : E_INVALIDARG;
}

HRESULT APIENTRY GetMultisampleMethodListCb(D3D10DDI_HRTADAPTER, void *)
{
    return E_NOTIMPL;
}

// This callback sits in the device table but is matched by the adapter's handle, not the device's.
HRESULT APIENTRY EscapeCb(HANDLE hAdapter, const D3DDDICB_ESCAPE *escape)
{
    Runtime *runtime = Runtime::FromAdapter(hAdapter);
    return runtime && escape ? runtime->Escape(escape) : E_INVALIDARG;
}

// Driver entries such as pfnCreateResource return nothing, so a failure arrives here while the
// call is still running. CreateResource, OpenResource and AwaitQuery compare the error count
// around their call to learn the outcome. An unknown core layer is ignored.
void APIENTRY SetErrorCb(D3D10DDI_HRTCORELAYER coreLayer, HRESULT result)
{
    uint32_t device = 0;
    if (Runtime *runtime = Runtime::FromCoreLayer(coreLayer.pDrvPrivate, &device))
        runtime->ReportError(device, result);
}

// The driver's present goes to the runtime device's present (the kernel's).
HRESULT APIENTRY PresentCb(HANDLE hDevice, DXGIDDICB_PRESENT *present)
{
    Runtime *runtime = Runtime::FromRuntimeDevice(hDevice);
    return runtime && present ? runtime->PresentFromDriver(present) : E_INVALIDARG;
}

// The arguments do not say which shader stage is meant, so the stage is a template argument and
// each table entry gets its own instantiation.
template <StateRefresh Which>
void APIENTRY RefreshRangeCb(D3D10DDI_HRTCORELAYER coreLayer, UINT base, UINT count)
{
    uint32_t device = 0;
    if (Runtime *runtime = Runtime::FromCoreLayer(coreLayer.pDrvPrivate, &device))
        runtime->NoteRefresh(device, Which, base, count);
}

// This callback carries no range, so base and count are recorded as zero.
void APIENTRY RefreshTargetsCb(D3D10DDI_HRTCORELAYER coreLayer)
{
    uint32_t device = 0;
    if (Runtime *runtime = Runtime::FromCoreLayer(coreLayer.pDrvPrivate, &device))
        runtime->NoteRefresh(device, StateRefresh::RenderTargets, 0, 0);
}

// Stands in every table entry until the driver writes it.
void APIENTRY SentinelEntry() {}

// Treats the table as a run of pointer-sized slots, so no member has to be named. With 8-byte
// pointers slot 3 starts at byte 24.
template <typename T> void FillSentinel(T *table, uint32_t entries)
{
    void *sentinel = Runtime::Sentinel();
    for (uint32_t i = 0; i < entries; i++)
        std::memcpy(reinterpret_cast<uint8_t *>(table) + i * sizeof(void *), &sentinel, sizeof sentinel);
}

// Reads a slot the way FillSentinel wrote it. The index is not checked, so it must be below the
// table's entry count.
void *EntryOf(const void *table, uint32_t index)
{
    void *entry = nullptr;
    std::memcpy(&entry, static_cast<const uint8_t *>(table) + index * sizeof(void *), sizeof entry);
    return entry;
}

} // namespace

Runtime::Runtime(int adapterIndex, uint32_t endMarker) : device_(adapterIndex, endMarker)
{
    adapterCallbacks_.pfnQueryAdapterInfoCb = QueryAdapterInfoCb;
    adapterCallbacks_.pfnGetMultisampleMethodListCb = GetMultisampleMethodListCb;
    // The whole table is copied first and its escape entry replaced after; in the other order the
    // copy would overwrite EscapeCb.
    deviceCallbacks_ = device_.Callbacks();
    deviceCallbacks_.pfnEscapeCb = EscapeCb;
    coreCallbacks_.pfnSetErrorCb = SetErrorCb;
    coreCallbacks_.pfnStateOmRenderTargetsCb = RefreshTargetsCb;
    coreCallbacks_.pfnStateVsSrvCb = RefreshRangeCb<StateRefresh::VsShaderResources>;
    coreCallbacks_.pfnStateGsSrvCb = RefreshRangeCb<StateRefresh::GsShaderResources>;
    coreCallbacks_.pfnStatePsSrvCb = RefreshRangeCb<StateRefresh::PsShaderResources>;
    Live().push_back(this);
}

Runtime::~Runtime()
{
    // Leaving the list first means a callback made during the unload finds no half-destroyed
    // runtime. Close calls into the driver, so it has to run before this point.
    std::erase(Live(), this);
    Unload();
}

// The address itself is the mark: an entry that differs from it was written by the driver.
void *Runtime::Sentinel()
{
    return reinterpret_cast<void *>(SentinelEntry);
}

Runtime *Runtime::FromAdapter(const void *adapter)
{
    for (Runtime *live : Live())
        if (live->AdapterHandle() == adapter)
            return live;
    return nullptr;
}

// The address of a record's coreLayerToken identifies both the runtime and the device. Records are
// separate heap objects, so that address holds while devices_ grows. The device index is written
// only on a match.
Runtime *Runtime::FromCoreLayer(const void *coreLayer, uint32_t *device)
{
    for (Runtime *live : Live())
        for (size_t i = 0; i < live->devices_.size(); i++)
            if (&live->devices_[i]->coreLayerToken == coreLayer) {
                *device = uint32_t(i);
                return live;
            }
    return nullptr;
}

Runtime *Runtime::FromRuntimeDevice(HANDLE device)
{
    for (Runtime *live : Live())
        if (live->device_.Handle() == device)
            return live;
    return nullptr;
}

HRESULT Runtime::Present(int device, const DXGI_DDI_ARG_PRESENT &present)
{
    RuntimeDeviceRecord &d = Device(device);
    // An entry the driver left alone still holds the sentinel, which would take the call and do
    // nothing, so it counts as absent.
    if (!d.live || !d.dxgi.pfnPresent || reinterpret_cast<void *>(d.dxgi.pfnPresent) == Sentinel())
        return E_FAIL;
    constexpr UINT kDxgiFlip = 0x2, kKernelBlt = 0x1, kKernelFlip = 0x4;
    // Set before the driver runs, since its call back through PresentCb can come from inside
    // pfnPresent. Flags 0x3 contains bit 0x2 and gives 0x4, a flip; flags 0x1 gives 0x1, a blt.
    device_.nextPresent.flags = (present.Flags & kDxgiFlip) ? kKernelFlip : kKernelBlt;
    device_.nextPresent.flipInterval = present.FlipInterval;
    // The driver takes a non-const pointer, so it gets a copy and cannot alter the caller's
    // record.
    DXGI_DDI_ARG_PRESENT args = present;
    return d.dxgi.pfnPresent(&args);
}

// The record is kept as passed; the kernel's present takes its allocations
// and its context (no broadcast contexts).
HRESULT Runtime::PresentFromDriver(DXGIDDICB_PRESENT *present)
{
    // Recorded ahead of the check, so a refused present is kept too.
    presentCalls_.push_back(*present);
    // The kernel record's context array has a fixed size; a larger count would run the copy loop
    // below past its end.
    if (present->BroadcastContextCount > D3DDDI_MAX_BROADCAST_CONTEXT)
        return E_INVALIDARG;
    D3DDDICB_PRESENT kernel = {};
    kernel.hSrcAllocation = present->hSrcAllocation;
    kernel.hDstAllocation = present->hDstAllocation;
    kernel.hContext = present->hContext;
    kernel.BroadcastContextCount = present->BroadcastContextCount;
    for (UINT i = 0; i < present->BroadcastContextCount; i++)
        kernel.BroadcastContext[i] = present->BroadcastContext[i];
    return device_.Callbacks().pfnPresentCb(device_.Handle(), &kernel);
}

HRESULT Runtime::Load(const std::u16string &path)
{
    // Frees an earlier module first, so each successful load is matched by one free.
    Unload();
    module_ = LoadLibraryW(path.c_str());
    if (!module_)
        return E_FAIL;
    const auto find = [&](const char *name) {
        return reinterpret_cast<PFND3D10DDI_OPENADAPTER>(
            reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module_), name)));
    };
    open10_ = find("OpenAdapter10");
    open10_2_ = find("OpenAdapter10_2");
    // One of the two exports is enough. A module with neither is released again, so it does not
    // stay behind after the failure.
    if (!open10_ && !open10_2_) {
        Unload();
        return E_FAIL;
    }
    return S_OK;
}

void *Runtime::Export(const char *name) const
{
    return module_ ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module_), name)) : nullptr;
}

// Can be called repeatedly. The entry pointers are cleared with the module because they point into
// its code.
void Runtime::Unload()
{
    if (module_)
        FreeLibrary(static_cast<HMODULE>(module_));
    module_ = nullptr;
    open10_ = open10_2_ = nullptr;
}

HRESULT Runtime::OpenWith(D3D10DDIARG_OPENADAPTER *open, bool second)
{
    PFND3D10DDI_OPENADAPTER entry = second ? open10_2_ : open10_;
    return entry ? entry(open) : E_FAIL;
}

HRESULT Runtime::Open(UINT interfaceVersion, UINT version, bool second)
{
    // Clears entries left by an earlier opening. Whatever the driver does not fill stays null,
    // which the later methods test before calling.
    adapterFuncs_ = {};
    D3D10DDIARG_OPENADAPTER open = {};
    open.hRTAdapter.pDrvPrivate = AdapterHandle();
    open.Interface = interfaceVersion;
    open.Version = version;
    open.pAdapterCallbacks = &adapterCallbacks_;
    open.pAdapterFuncs_2 = &adapterFuncs_;
    const HRESULT result = OpenWith(&open, second);
    // Stored on success only; Close takes a non-null private pointer here as the sign of an open
    // adapter.
    if (SUCCEEDED(result))
        driverAdapter_ = open.hAdapter;
    return result;
}

// Zero means either that there is no size entry or that the driver answered zero; CreateDevice
// refuses both.
SIZE_T Runtime::DeviceSize(UINT interfaceVersion)
{
    if (!adapterFuncs_.pfnCalcPrivateDeviceSize)
        return 0;
    const D3D10DDIARG_CALCPRIVATEDEVICESIZE args = {interfaceVersion, 0x40000, 0};
    return adapterFuncs_.pfnCalcPrivateDeviceSize(driverAdapter_, &args);
}

// Returns the index in devices_, or -1 with the reason in result. A refusal before the driver is
// called leaves E_FAIL there. A record the driver failed on stays listed, so if the first creation
// fails there and the second works, the second gets index 1.
int Runtime::CreateDevice(UINT interfaceVersion, HRESULT *result, UINT version)
{
    *result = E_FAIL;
    if (!adapterFuncs_.pfnCreateDevice)
        return -1;
    const SIZE_T size = DeviceSize(interfaceVersion);
    if (size == 0 || size == SIZE_T(0xFFFFFFFF))
        return -1;
    auto record = std::make_unique<RuntimeDeviceRecord>();
    record->size = size;
    record->interfaceVersion = interfaceVersion;
    // The driver's block is followed by the guard, and both start out as the guard byte. With a
    // size of 1000 the guard begins at offset 1000, where Breaches starts looking.
    record->memory.assign(size + kGuardBytes, kGuardByte);
    FillSentinel(&record->funcs, D3D11DDI_DEVICEFUNCS_ENTRIES);
    // The guard slots carry the same sentinel as the table, so Breaches can tell when one was
    // overwritten.
    FillSentinel(record->funcsGuard, 4);
    FillSentinel(&record->dxgi, DXGI_DDI_BASE_FUNCTIONS_ENTRIES);
    FillSentinel(record->dxgiGuard, 4);
    record->dxgiCallbacks.pfnPresentCb = PresentCb;
    RuntimeDeviceRecord *r = record.get();
    // Listed before the driver is called, so callbacks made during creation can find the device by
    // its token. The move passes ownership only; r still points at the same object.
    devices_.push_back(std::move(record));

    D3D10DDIARG_CREATEDEVICE create = {};
    create.hRTDevice.pDrvPrivate = device_.Handle();
    create.Interface = interfaceVersion;
    create.Version = version;
    create.pKTCallbacks = &deviceCallbacks_;
    create.hDrvDevice = r->Handle();
    create.hRTCoreLayer.pDrvPrivate = &r->coreLayerToken;
    create.pUMCallbacks = &coreCallbacks_;
    create.p11DeviceFuncs = &r->funcs;
    create.DXGIBaseDDI.pDXGIBaseCallbacks = &r->dxgiCallbacks;
    create.DXGIBaseDDI.pDXGIDDIBaseFunctions = &r->dxgi;
    *result = adapterFuncs_.pfnCreateDevice(driverAdapter_, &create);
    r->live = SUCCEEDED(*result);
    return r->live ? int(devices_.size() - 1) : -1;
}

int Runtime::CreateResource(int device, const D3D11DDIARG_CREATERESOURCE &args, bool noRuntimeHandle)
{
    RuntimeDeviceRecord &d = Device(device);
    if (!d.live || !d.funcs.pfnCalcPrivateResourceSize || !d.funcs.pfnCreateResource)
        return -1;
    // The 10 runtimes' record ends before the byte stride: a block of
    // exactly its size, so a read past it is caught.
    const bool ten = d.interfaceVersion < 0xB0000;
    // Interface 0xA0001 is below 0xB0000 and gets the shorter record, while 0xB0000 gets the full
    // one.
    const size_t recordBytes = ten ? sizeof(D3D10DDIARG_CREATERESOURCE) : sizeof(D3D11DDIARG_CREATERESOURCE);
    std::unique_ptr<uint8_t[]> record(new uint8_t[recordBytes]);
    std::memcpy(record.get(), &args, recordBytes);
    const auto *passed = reinterpret_cast<const D3D10DDIARG_CREATERESOURCE *>(record.get());
    const SIZE_T size = d.funcs.pfnCalcPrivateResourceSize(d.Handle(), passed);
    if (size == 0 || size == SIZE_T(0xFFFFFFFF))
        return -1;
    auto resource = std::make_unique<RuntimeResourceRecord>();
    resource->size = size;
    resource->device = device;
    resource->memory.assign(size + kGuardBytes, kGuardByte);
    RuntimeResourceRecord *r = resource.get();
    resources_.push_back(std::move(resource));
    // The create entry returns nothing, so success is read from the error count: 2 before and 3
    // after means the creation failed.
    const size_t errors = errors_.size();
    const D3D10DDI_HRTRESOURCE runtimeHandle = {noRuntimeHandle
                                                    ? reinterpret_cast<void *>(uintptr_t(0xFFFFFFFF))
                                                    : static_cast<void *>(&r->runtimeToken)};
    d.funcs.pfnCreateResource(d.Handle(), passed, r->Handle(), runtimeHandle);
    r->live = errors_.size() == errors;
    return r->live ? int(resources_.size() - 1) : -1;
}

// Works as CreateResource does, except that the caller's record goes to the driver directly rather
// than through a sized copy.
int Runtime::OpenResource(int device, const D3D10DDIARG_OPENRESOURCE &args)
{
    RuntimeDeviceRecord &d = Device(device);
    if (!d.live || !d.funcs.pfnCalcPrivateOpenedResourceSize || !d.funcs.pfnOpenResource)
        return -1;
    const SIZE_T size = d.funcs.pfnCalcPrivateOpenedResourceSize(d.Handle(), &args);
    if (size == 0 || size == SIZE_T(0xFFFFFFFF))
        return -1;
    auto resource = std::make_unique<RuntimeResourceRecord>();
    resource->size = size;
    resource->device = device;
    resource->memory.assign(size + kGuardBytes, kGuardByte);
    RuntimeResourceRecord *r = resource.get();
    resources_.push_back(std::move(resource));
    const size_t errors = errors_.size();
    d.funcs.pfnOpenResource(d.Handle(), &args, r->Handle(), {&r->runtimeToken});
    r->live = errors_.size() == errors;
    return r->live ? int(resources_.size() - 1) : -1;
}

// When the device is already gone the driver is not called and the record is just marked dead.
// Records are kept, so other indices hold and the guard can still be checked. A second call does
// nothing.
void Runtime::DestroyResource(int index)
{
    RuntimeResourceRecord &r = Resource(index);
    if (!r.live)
        return;
    RuntimeDeviceRecord &d = Device(r.device);
    if (d.live)
        d.funcs.pfnDestroyResource(d.Handle(), r.Handle());
    r.live = false;
}

void Runtime::DestroyDevice(int index)
{
    RuntimeDeviceRecord &r = Device(index);
    if (!r.live)
        return;
    // Resources go first: DestroyResource calls the driver only while the device is still marked
    // live.
    for (size_t i = 0; i < resources_.size(); i++)
        if (resources_[i]->device == index)
            DestroyResource(int(i));
    r.funcs.pfnDestroyDevice(r.Handle());
    r.live = false;
}

void Runtime::DestroyAll()
{
    for (size_t i = 0; i < devices_.size(); i++)
        DestroyDevice(int(i));
}

HRESULT Runtime::Close()
{
    if (!driverAdapter_.pDrvPrivate)
        return S_OK;
    // Devices must be destroyed while the adapter they came from is still open. Clearing the
    // handle afterwards makes a second Close return S_OK without calling the driver.
    DestroyAll();
    const HRESULT result = adapterFuncs_.pfnCloseAdapter(driverAdapter_);
    driverAdapter_ = {};
    return result;
}

HRESULT Runtime::GetSupportedVersions(UINT32 *entries, UINT64 *versions)
{
    if (!adapterFuncs_.pfnGetSupportedVersions)
        return E_FAIL;
    return adapterFuncs_.pfnGetSupportedVersions(driverAdapter_, entries, versions);
}

HRESULT Runtime::GetCaps(UINT type, void *data, UINT size)
{
    if (!adapterFuncs_.pfnGetCaps)
        return E_FAIL;
    const D3D10_2DDIARG_GETCAPS caps = {type, nullptr, data, size};
    return adapterFuncs_.pfnGetCaps(driverAdapter_, &caps);
}

// Counts entries that no longer hold the sentinel, so a null stored by the driver counts as
// written.
uint32_t Runtime::WrittenEntries(int index) const
{
    uint32_t written = 0;
    for (uint32_t i = 0; i < D3D11DDI_DEVICEFUNCS_ENTRIES; i++)
        written += EntryWritten(index, i);
    return written;
}

// A bad device index throws std::out_of_range from at(); the entry number is not checked.
bool Runtime::EntryWritten(int index, uint32_t entry) const
{
    return EntryOf(&devices_.at(size_t(index))->funcs, entry) != Sentinel();
}

// Destroyed and failed devices are examined too, as their records stay in the lists. A stray write
// that happens to store the guard's own value goes unseen.
std::vector<std::string> Runtime::Breaches() const
{
    std::vector<std::string> breaches;
    for (size_t i = 0; i < devices_.size(); i++) {
        const RuntimeDeviceRecord &r = *devices_[i];
        const auto guard = r.memory.begin() + std::ptrdiff_t(r.size);
        if (!std::all_of(guard, r.memory.end(), [](uint8_t b) { return b == kGuardByte; }))
            breaches.push_back("device " + std::to_string(i) + ": memory guard written");
        for (size_t k = 0; k < resources_.size(); k++) {
            const RuntimeResourceRecord &res = *resources_[k];
            if (res.device != int(i))
                continue;
            const auto zone = res.memory.begin() + std::ptrdiff_t(res.size);
            if (!std::all_of(zone, res.memory.end(), [](uint8_t b) { return b == kGuardByte; }))
                breaches.push_back("device " + std::to_string(i) + ": resource " + std::to_string(k) +
                                   " guard written");
        }
        // Slots are tested one by one, so a driver that overwrites three guard slots adds three
        // lines with the same text.
        for (uint32_t g = 0; g < 4; g++) {
            if (EntryOf(r.funcsGuard, g) != Sentinel())
                breaches.push_back("device " + std::to_string(i) + ": device table guard written");
            if (EntryOf(r.dxgiGuard, g) != Sentinel())
                breaches.push_back("device " + std::to_string(i) + ": DXGI table guard written");
        }
    }
    return breaches;
}

HRESULT Runtime::QueryAdapterInfo(const D3DDDICB_QUERYADAPTERINFO *query)
{
    // The real query runs first, so adapterAnswer receives the buffer after it along with its
    // result, and what the hook returns replaces that result.
    HRESULT result = simd3d9::RuntimeDevice::QueryAdapterInfoCb(device_.AdapterHandle(), query);
    if (adapterAnswer && query)
        result = adapterAnswer(query->pPrivateDriverData, query->PrivateDriverDataSize, result);
    return result;
}

HRESULT Runtime::Escape(const D3DDDICB_ESCAPE *escape)
{
    return RecordEscape(escape, device_);
}

// Polls until the driver gives something other than still drawing. With 3 polls and no answer the
// virtual clock moves on by 300 and the result is still drawing; with 0 polls the driver is not
// asked at all.
HRESULT Runtime::AwaitQuery(int device, D3D10DDI_HQUERY query, void *data, UINT size, UINT flags, uint32_t polls)
{
    constexpr HRESULT kStillDrawing = HRESULT(0x887B0001);
    constexpr uint64_t kPollCost = 100; // virtual time of one unanswered poll
    RuntimeDeviceRecord &d = Device(device);
    if (!d.live || !d.funcs.pfnQueryGetData)
        return E_INVALIDARG;
    for (uint32_t i = 0; i < polls; i++) {
        const size_t errors = errors_.size();
        d.funcs.pfnQueryGetData(d.Handle(), query, data, size, flags);
        // The entry returns nothing: no new error means the data is ready, otherwise the latest
        // report is the answer.
        const HRESULT answer = errors_.size() == errors ? S_OK : errors_.back().result;
        if (answer != kStillDrawing)
            return answer;
        // Removes the still-drawing reports so that waiting leaves no trace in the error list. A
        // different error returns above and stays recorded.
        errors_.resize(errors);
        sim::ClockAdvance(kPollCost);
    }
    return kStillDrawing;
}

} // namespace simd3d10

