#pragma once
// A test's Direct3D 9 runtime: it loads a user-mode driver as the runtime
// does (LoadLibraryW, GetProcAddress of "OpenAdapter", FreeLibrary; the
// loader runs the module's entry at attach and detach), or takes an
// OpenAdapter linked into the test, and drives it: open the adapter, create
// one device over a RuntimeDevice (the D3DKMT thunks down to the simulated
// graphics kernel), call its functions, destroy, close, unload.
//
// Its device function table is pre-filled with a sentinel before the
// driver fills it, so entries a driver leaves alone can be seen. Tests can
// alter the adapter record a driver receives (or fail the query), fail the
// n-th escape, and read every escape the driver sent.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "d3dumddi_device.h"
#include "sim/d3d9_sim.h"
#include "sim/export.h"

namespace simd3d9
{

struct EscapeEntry {
    std::vector<uint32_t> words; // the private data after the call (the answer in it), in dwords
    uint32_t size = 0;
    uint32_t hardwareAccess = 0;
    uint32_t flags = 0; // the whole flags word
    HANDLE context = nullptr;
    bool hasDevice = false;
    HRESULT result = S_OK;
};

// The escapes a test's runtime takes from a driver: each recorded with the
// packet as the kernel driver left it, failed or answered in the kernel
// driver's place when the test asks.
class SIM_API EscapeRecorder
{
  public:
    // The next escapes: escape number failAt (counting from 1 after the
    // last reset) fails with failResult, without reaching the kernel.
    uint32_t failEscapeAt = 0;
    // Answers an escape in the kernel driver's place when it returns true
    // (with the result in *result); the others go on to the kernel.
    std::function<bool(void *data, UINT size, HRESULT *result)> escapeAnswer;
    HRESULT failEscapeResult = E_FAIL;
    uint32_t EscapeCount() const { return escapeCount_; }
    const std::vector<EscapeEntry> &Escapes() const { return escapes_; }
    void ClearEscapes()
    {
        escapes_.clear();
        escapeCount_ = 0;
    }

  protected:
    // Records the escape; one the test neither fails nor answers goes to
    // the kernel through 'kernel'.
    HRESULT RecordEscape(const D3DDDICB_ESCAPE *escape, RuntimeDevice &kernel);

  private:
    uint32_t escapeCount_ = 0;
    std::vector<EscapeEntry> escapes_;
};

class SIM_API Runtime : public EscapeRecorder
{
  public:
    Runtime(int adapterIndex, uint32_t endMarker);
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;
    bool Ok() const { return device_.Ok(); }

    // The driver. Load: S_OK, or E_FAIL when the module or its export is missing.
    HRESULT Load(const std::u16string &path);
    void UseEntry(PFND3DDDI_OPENADAPTER entry) { openAdapter_ = entry; }
    void Unload();
    HANDLE Module() const { return module_; }
    // An export of the loaded module (GetProcAddress), or null.
    void *Export(const char *name) const;

    // The runtime's calls.
    HRESULT Open(UINT interfaceVersion = 9, UINT version = 0x2003);
    // Creates the device, then sends it every render, texture-stage and
    // sampler state at its Direct3D 9 default, as the runtime does (unless
    // sendDefaultStates is cleared); the first state the driver refused is
    // kept in DefaultStatesResult().
    HRESULT CreateDevice(UINT flags = 1, UINT interfaceVersion = 9);
    bool sendDefaultStates = true;
    HRESULT DefaultStatesResult() const { return defaultStatesResult_; }
    HRESULT DestroyDevice();
    // The application's present: its operation and flip interval go to the
    // device's next kernel present (the rectangles a test sets stay), then
    // the driver's pfnPresent runs.
    HRESULT Present(const D3DDDIARG_PRESENT &present);
    HRESULT Close();
    // CloseAdapter with any handle, as a runtime with a stale one would.
    HRESULT CloseWith(HANDLE hAdapter) { return adapterFuncs_.pfnCloseAdapter(hAdapter); }

    HANDLE DriverAdapter() const { return driverAdapter_; }
    HANDLE DriverDevice() const { return driverDevice_; }
    D3DDDI_ADAPTERFUNCS &AdapterFuncs() { return adapterFuncs_; }
    D3DDDI_DEVICEFUNCS &Funcs() { return funcs_; }
    UINT DriverVersion() const { return driverVersion_; }
    // The value every entry holds before the driver writes the table.
    static void *Sentinel();
    bool EntryUntouched(uint32_t index) const;

    RuntimeDevice &Device() { return device_; }
    HANDLE AdapterHandle() { return &adapterToken_; }

    // Called with the driver's adapter-record buffer after the kernel
    // answered; its result is the query's (a failure fails the query).
    std::function<HRESULT(void *data, UINT size, HRESULT answer)> adapterAnswer;
    // Internal: the callbacks find the runtime through these.
    static Runtime *FromAdapter(HANDLE adapter);
    HRESULT QueryAdapterInfo(const D3DDDICB_QUERYADAPTERINFO *query);
    HRESULT Escape(const D3DDDICB_ESCAPE *escape);

  private:
    RuntimeDevice device_;
    uint32_t adapterToken_ = 0;
    HANDLE module_ = nullptr;
    PFND3DDDI_OPENADAPTER openAdapter_ = nullptr;
    D3DDDI_ADAPTERCALLBACKS adapterCallbacks_{};
    D3DDDI_ADAPTERFUNCS adapterFuncs_{};
    D3DDDI_DEVICECALLBACKS deviceCallbacks_{};
    D3DDDI_DEVICEFUNCS funcs_{};
    HANDLE driverAdapter_ = nullptr;
    HANDLE driverDevice_ = nullptr;
    UINT driverVersion_ = 0;
    HRESULT defaultStatesResult_ = S_OK;
    HRESULT SendDefaultStates();
};

} // namespace simd3d9
