#pragma once
// A test's Direct3D 10 / 11 runtime: it loads a user-mode driver as the
// runtime does (LoadLibraryW, GetProcAddress of "OpenAdapter10" or
// "OpenAdapter10_2", FreeLibrary; the loader runs the module's entry at
// attach and detach), or takes an export linked into the test, and drives it:
// open the adapter through either export, ask the device size, create
// several devices over one RuntimeDevice (the D3DKMT thunks down to the
// simulated graphics kernel), destroy them, close, unload.
//
// Each device lives in memory of the size the driver answered, followed by a
// guard zone; its device table is as wide as the 11 interface and pre-filled
// with a sentinel, followed by guard words; its DXGI table likewise. A guard
// a driver wrote is recorded as a breach. Every set-error callback is
// recorded in order with its device. Tests can alter the adapter record a
// driver receives (or fail the query), fail the n-th escape, answer escapes
// in the kernel's place and read every escape the driver sent. Resources
// live in memory of the size the driver answered with a guard zone too, and
// a device's live resources are destroyed before the device.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "d3d10umddi.h"
#include "sim/d3d9_runtime.h"
#include "sim/export.h"

namespace simd3d10
{

using simd3d9::EscapeEntry;

// One state-refresh call of the core layer: which callback, its base and
// count (0 and 0 for the callbacks without them).
enum class StateRefresh { RenderTargets, VsShaderResources, GsShaderResources, PsShaderResources, Other };
struct StateRefreshCall {
    uint32_t device;
    StateRefresh which;
    UINT base, count;
};

struct ErrorReport {
    uint32_t device; // index of the device in creation order
    HRESULT result;
};

// One device the runtime created: its memory and tables.
struct RuntimeDeviceRecord {
    std::vector<uint8_t> memory; // the driver's size, then the guard zone
    D3D11DDI_DEVICEFUNCS funcs{};
    void *funcsGuard[4]{};
    DXGI_DDI_BASE_FUNCTIONS dxgi{};
    void *dxgiGuard[4]{};
    DXGI_DDI_BASE_CALLBACKS dxgiCallbacks{};
    uint32_t coreLayerToken = 0;
    uint32_t runtimeDeviceToken = 0;
    UINT interfaceVersion = 0;
    SIZE_T size = 0;
    bool live = false;
    D3D10DDI_HDEVICE Handle() { return {memory.data()}; }
};

// One resource the runtime created or opened on a device: its memory of
// the size the driver answered, followed by a guard zone.
struct RuntimeResourceRecord {
    std::vector<uint8_t> memory;
    SIZE_T size = 0;
    int device = -1;
    uint32_t runtimeToken = 0; // what the runtime's own handle points at
    bool live = false;
    D3D10DDI_HRESOURCE Handle() { return {memory.data()}; }
};

class SIM_API Runtime : public simd3d9::EscapeRecorder
{
  public:
    static constexpr uint32_t kGuardBytes = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    Runtime(int adapterIndex, uint32_t endMarker);
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;
    bool Ok() const { return device_.Ok(); }

    // The driver. Load: S_OK, or E_FAIL when the module or both exports are missing.
    HRESULT Load(const std::u16string &path);
    void UseEntries(PFND3D10DDI_OPENADAPTER open10, PFND3D10DDI_OPENADAPTER open10_2)
    {
        open10_ = open10;
        open10_2_ = open10_2;
    }
    void Unload();
    HANDLE Module() const { return module_; }
    // An export of the loaded module (GetProcAddress), or null.
    void *Export(const char *name) const;

    // The runtime's calls. Open: OpenAdapter10_2 when second is set.
    HRESULT Open(UINT interfaceVersion, UINT version, bool second);
    // Opens with a caller's record (any field may be null).
    HRESULT OpenWith(D3D10DDIARG_OPENADAPTER *open, bool second);
    SIZE_T DeviceSize(UINT interfaceVersion = 0xA0001);
    // Creates a device in fresh memory of the answered size: its index, or
    // -1 when the driver refused (the result in *result).
    int CreateDevice(UINT interfaceVersion, HRESULT *result, UINT version = 0x40000);
    void DestroyDevice(int index);
    void DestroyAll();
    HRESULT Close();
    HRESULT GetSupportedVersions(UINT32 *entries, UINT64 *versions);
    HRESULT GetCaps(UINT type, void *data, UINT size);

    // Resources. CreateResource sizes the object with CalcPrivateResourceSize,
    // gives it fresh memory with a guard zone and creates it; a device below
    // the 11 interface gets the 10 record, in a block that ends before the
    // byte stride. With noRuntimeHandle the runtime's handle is -1 (the
    // driver's own objects). The index, or -1 when the size was refused or
    // the creation reported an error (the memory is then kept unlisted).
    int CreateResource(int device, const D3D11DDIARG_CREATERESOURCE &args, bool noRuntimeHandle = false);
    int OpenResource(int device, const D3D10DDIARG_OPENRESOURCE &args);
    void DestroyResource(int index);
    RuntimeResourceRecord &Resource(int index) { return *resources_.at(size_t(index)); }
    D3D10DDI_HRESOURCE ResourceHandle(int index) { return Resource(index).Handle(); }

    D3D10DDI_HADAPTER DriverAdapter() const { return driverAdapter_; }
    D3D10_2DDI_ADAPTERFUNCS &AdapterFuncs() { return adapterFuncs_; }
    RuntimeDeviceRecord &Device(int index) { return *devices_.at(size_t(index)); }
    size_t DeviceCount() const { return devices_.size(); }
    // The value every table entry holds before the driver writes it.
    static void *Sentinel();
    // Entries of a device's table the driver wrote (not the sentinel).
    uint32_t WrittenEntries(int index) const;
    bool EntryWritten(int index, uint32_t entry) const;
    // Guard zones a driver wrote, by device and place.
    std::vector<std::string> Breaches() const;

    // A query's answer as an application awaits it: QueryGetData until it
    // no longer reports "still drawing" (0x887B0001), each unanswered poll
    // letting virtual time pass so the engine runs on; that report is not
    // kept in Errors(). The last report of the call, S_OK when none, or
    // 0x887B0001 after 'polls' unanswered polls.
    HRESULT AwaitQuery(int device, D3D10DDI_HQUERY query, void *data, UINT size, UINT flags = 0,
                       uint32_t polls = 10000);
    simd3d9::RuntimeDevice &Kernel() { return device_; }
    HANDLE AdapterHandle() { return &adapterToken_; }
    const std::vector<ErrorReport> &Errors() const { return errors_; }
    // The DXGI present of a device: the runtime's kernel present is a flip
    // (the DXGI flip flag, bit 1) or a blt, with the flip interval, then the
    // driver's pfnPresent runs. Its present callback goes to the runtime
    // device's present, so to D3DKMTPresent.
    HRESULT Present(int device, const DXGI_DDI_ARG_PRESENT &present);
    // Every DXGI present callback the drivers made, in order, as they passed it.
    const std::vector<DXGIDDICB_PRESENT> &PresentCalls() const { return presentCalls_; }
    // Every state-refresh callback of the core layer, in order.
    const std::vector<StateRefreshCall> &StateRefreshes() const { return refreshes_; }
    void ClearStateRefreshes() { refreshes_.clear(); }
    void ClearErrors() { errors_.clear(); }

    std::function<HRESULT(void *data, UINT size, HRESULT answer)> adapterAnswer;
    // Internal: the callbacks find the runtime through these.
    static Runtime *FromAdapter(const void *adapter);
    static Runtime *FromCoreLayer(const void *coreLayer, uint32_t *device);
    HRESULT QueryAdapterInfo(const D3DDDICB_QUERYADAPTERINFO *query);
    HRESULT Escape(const D3DDDICB_ESCAPE *escape);
    void ReportError(uint32_t device, HRESULT result) { errors_.push_back({device, result}); }
    static Runtime *FromRuntimeDevice(HANDLE device);
    HRESULT PresentFromDriver(DXGIDDICB_PRESENT *present);
    void NoteRefresh(uint32_t device, StateRefresh which, UINT base, UINT count)
    {
        refreshes_.push_back({device, which, base, count});
    }

  private:
    simd3d9::RuntimeDevice device_;
    uint32_t adapterToken_ = 0;
    HANDLE module_ = nullptr;
    PFND3D10DDI_OPENADAPTER open10_ = nullptr, open10_2_ = nullptr;
    D3D10DDI_ADAPTERCALLBACKS adapterCallbacks_{};
    D3D10_2DDI_ADAPTERFUNCS adapterFuncs_{};
    D3DDDI_DEVICECALLBACKS deviceCallbacks_{};
    D3D10DDI_CORELAYER_DEVICECALLBACKS coreCallbacks_{};
    D3D10DDI_HADAPTER driverAdapter_{};
    std::vector<std::unique_ptr<RuntimeDeviceRecord>> devices_;
    std::vector<std::unique_ptr<RuntimeResourceRecord>> resources_;
    std::vector<ErrorReport> errors_;
    std::vector<DXGIDDICB_PRESENT> presentCalls_;
    std::vector<StateRefreshCall> refreshes_;
};

} // namespace simd3d10
