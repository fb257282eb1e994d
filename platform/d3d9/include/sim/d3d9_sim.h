#pragma once
// A test's Direct3D 9 runtime device: it opens a simulated adapter through
// the D3DKMT thunks, creates a kernel device, and hands a user-mode driver
// the runtime's device callbacks over the thunks (hDevice of every callback
// is the RuntimeDevice, hAdapter of the escape callback its adapter).
//
// Its render callback checks what the runtime relies on before it submits:
// allocation-list entry 0 is all zero, every patch names a listed
// allocation and a whole dword inside the command, and the end marker
// "QxB2" follows the last command (at CommandOffset + CommandLength). A
// buffer that breaks one of these is refused with E_INVALIDARG and the
// breach recorded (nothing is submitted). It keeps a copy of each buffer it took.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "d3dumddi.h"
#include "sim/export.h"

namespace simd3d9
{

struct KeptBuffer {
    HANDLE context = nullptr;
    std::vector<uint32_t> command; // CommandLength bytes as dwords, the end marker after them
    std::vector<D3DDDI_ALLOCATIONLIST> allocations;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    D3DDDICB_RENDERFLAGS flags{};
    UINT newCommandBufferSize = 0, newAllocationListSize = 0, newPatchLocationListSize = 0; // as asked
    std::vector<HANDLE> broadcast;
    HRESULT result = S_OK;
};

class SIM_API RuntimeDevice
{
  public:
    // Opens the adapter of the display of simulated adapter 'adapterIndex'
    // and creates a kernel device; Ok() tells whether both worked. The end
    // marker is the dword the driver under test writes after its commands.
    RuntimeDevice(int adapterIndex, uint32_t endMarker);
    ~RuntimeDevice();
    RuntimeDevice(const RuntimeDevice &) = delete;
    RuntimeDevice &operator=(const RuntimeDevice &) = delete;

    bool Ok() const { return device_ != 0; }
    // The callbacks and the handles a driver is given.
    const D3DDDI_DEVICECALLBACKS &Callbacks() const { return callbacks_; }
    HANDLE Handle() { return this; }
    HANDLE AdapterHandle() { return &adapter_; }
    D3DKMT_HANDLE KmtAdapter() const { return adapter_; }
    D3DKMT_HANDLE KmtDevice() const { return device_; }

    const std::vector<KeptBuffer> &Buffers() const { return buffers_; }
    void ClearBuffers() { buffers_.clear(); }
    // Checks the render callback refused.
    const std::vector<std::string> &Breaches() const { return breaches_; }
    // The handle count of every deallocation by handles, in order.
    const std::vector<UINT> &DeallocationCounts() const { return deallocationCounts_; }
    void NoteDeallocation(UINT count) { deallocationCounts_.push_back(count); }
    // The handle of every lock asked for, in order.
    const std::vector<D3DKMT_HANDLE> &LockedHandles() const { return lockedHandles_; }
    // The lock private-data word of every lock asked for, in the same order.
    const std::vector<UINT> &LockWords() const { return lockWords_; }
    void NoteLock(D3DKMT_HANDLE handle, UINT word = 0)
    {
        lockedHandles_.push_back(handle);
        lockWords_.push_back(word);
    }

    // What the runtime's present carries beyond the driver's callback: the
    // application's rectangles and the operation, which the runtime works
    // out from its own present call. A test sets them before the driver's
    // present; pfnPresentCb hands them to D3DKMTPresent.
    struct PresentDescription {
        UINT flags = 0; // D3DKMT_PRESENT Flags: 1 Blt, 2 ColorFill, 4 Flip, ...
        UINT color = 0;
        RECT srcRect = {}, dstRect = {};
        std::vector<RECT> subRects;
        UINT flipInterval = 0;
        UINT vidPnSource = 0;
    };
    PresentDescription nextPresent;

    // The adapter's query of the driver's private adapter record (hAdapter:
    // AdapterHandle()), through D3DKMTQueryAdapterInfo.
    static HRESULT APIENTRY QueryAdapterInfoCb(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO *query);

    // Internal: the callbacks reach the device through these.
    static RuntimeDevice *From(HANDLE device);
    static RuntimeDevice *FromAdapter(HANDLE adapter);
    HRESULT Render(D3DDDICB_RENDER *render);

    // The buffers a context writes into now (from creation or the last render).
    struct ContextBuffers {
        uint8_t *command = nullptr;
        UINT commandSize = 0;
        D3DDDI_ALLOCATIONLIST *allocations = nullptr;
        UINT allocationCount = 0;
        D3DDDI_PATCHLOCATIONLIST *patches = nullptr;
        UINT patchCount = 0;
    };
    void SetContextBuffers(HANDLE context, const ContextBuffers &buffers);
    void ForgetContext(HANDLE context);
    // The kernel resource made for a runtime resource (0: none).
    D3DKMT_HANDLE &KernelResource(HANDLE resource) { return resources_[resource]; }
    D3DKMT_HANDLE FindKernelResource(HANDLE resource) const
    {
        const auto found = resources_.find(resource);
        return found == resources_.end() ? 0 : found->second;
    }
    void ForgetResource(HANDLE resource)
    {
        resources_.erase(resource);
        resourceData_.erase(resource);
    }
    // The resource private data the driver gave with a kernel resource, as
    // the runtime keeps it for the devices that open the resource.
    const std::vector<uint8_t> &ResourceData(HANDLE resource) { return resourceData_[resource]; }
    void KeepResourceData(HANDLE resource, const void *data, UINT size)
    {
        const auto *bytes = static_cast<const uint8_t *>(data);
        resourceData_[resource].assign(bytes, bytes + (bytes ? size : 0));
    }

  private:
    std::vector<std::pair<HANDLE, ContextBuffers>> contexts_;
    D3DKMT_HANDLE adapter_ = 0;
    D3DKMT_HANDLE device_ = 0;
    uint32_t endMarker_ = 0;
    D3DDDI_DEVICECALLBACKS callbacks_{};
    std::vector<KeptBuffer> buffers_;
    std::vector<std::string> breaches_;
    std::vector<UINT> deallocationCounts_;
    std::vector<D3DKMT_HANDLE> lockedHandles_;
    std::vector<UINT> lockWords_;
    std::map<HANDLE, D3DKMT_HANDLE> resources_;
    std::map<HANDLE, std::vector<uint8_t>> resourceData_;
};

// The runtime's HRESULT for a thunk's status.
SIM_API HRESULT HresultFromStatus(NTSTATUS status);

} // namespace simd3d9
