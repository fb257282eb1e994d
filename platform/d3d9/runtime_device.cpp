// The runtime device's callbacks over the D3DKMT thunks.
#include <cstring>

#include "d3dumddi_device.h"
#include "d3dumddi_present.h"
#include "sim/d3d9_sim.h"
#include "sim/d3dkmt_sim.h"

namespace simd3d9
{
namespace
{

// Serves a user-mode display driver's runtime callbacks by passing them on to the D3DKMT thunks. A
// working callback looks its handle up among the live devices, refuses null arguments with
// E_INVALIDARG, copies the arguments into the thunk's record and turns the NTSTATUS into an
// HRESULT. CreateContext records a context's buffers; Render checks a submission against them,
// keeps a copy, submits it, and then records the buffers the kernel hands back. A context must
// therefore come from CreateContext before Render accepts it. The constructor fills the callback
// table and lists the device, and the destructor unlists it before the kernel handles close.
D3DKMT_HANDLE Kmt(HANDLE handle)
{
    // The cast goes by uintptr_t because a pointer does not convert directly to a 32-bit handle.
    // The upper half is dropped, which loses nothing for a handle that RuntimeHandle widened.
    return static_cast<D3DKMT_HANDLE>(reinterpret_cast<uintptr_t>(handle));
}

// The inverse of Kmt: a 32-bit kernel handle widened to pointer width. The result is a number in a
// pointer's clothes and must not be dereferenced; Kmt gives the same number back.
HANDLE RuntimeHandle(D3DKMT_HANDLE handle)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

// Creates the allocations through the kernel. The caller's allocation array goes down by pointer,
// so per-allocation results land in the caller's own records without a copy back.
HRESULT APIENTRY Allocate(HANDLE hDevice, D3DDDICB_ALLOCATE *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_CREATEALLOCATION create = {};
    create.hDevice = device->KmtDevice();
    create.pPrivateDriverData = const_cast<VOID *>(args->pPrivateDriverData);
    create.PrivateDriverDataSize = args->PrivateDriverDataSize;
    create.NumAllocations = args->NumAllocations;
    create.pAllocationInfo = args->pAllocationInfo;
    // A runtime resource asks for a kernel resource to own the allocations; with none given they
    // stand on their own and are later freed by handle list.
    create.Flags.CreateResource = args->hResource != nullptr;
    const NTSTATUS status = D3DKMTCreateAllocation(&create);
    if (NT_SUCCESS(status)) {
        args->hKMResource = create.hResource;
        if (args->hResource) {
            // The link from runtime handle to kernel handle. Deallocate, SetPriority,
            // QueryResidency and the overlay callbacks look resources up through it, so a resource
            // missing here is refused by Deallocate and by the overlay calls that name a surface.
            device->KernelResource(args->hResource) = create.hResource;
            device->KeepResourceData(args->hResource, args->pPrivateDriverData, args->PrivateDriverDataSize);
        }
    }
    return HresultFromStatus(status);
}

// Destroys either a whole resource or a list of allocations. The list and count are copied in both
// cases, and the resource handle is added when the runtime names one.
HRESULT APIENTRY Deallocate(HANDLE hDevice, const D3DDDICB_DEALLOCATE *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_DESTROYALLOCATION destroy = {};
    destroy.hDevice = device->KmtDevice();
    destroy.phAllocationList = args->HandleList;
    destroy.AllocationCount = args->NumAllocations;
    // By resource: the kernel resource made for it, with all its allocations.
    if (args->hResource) {
        destroy.hResource = device->KernelResource(args->hResource);
        // No kernel resource is on record, so the runtime handle is dropped and the call ends
        // here. Going on would hand the thunk a zero resource, which reads as a destruction by
        // list.
        if (!destroy.hResource) {
            device->ForgetResource(args->hResource);
            return E_INVALIDARG;
        }
    }
    // Counts stand-alone allocations as the request arrives, before the kernel's answer is known.
    // Destruction by resource is not counted here.
    if (!args->hResource)
        device->NoteDeallocation(args->NumAllocations);
    const NTSTATUS status = D3DKMTDestroyAllocation(&destroy);
    // Forgotten on success alone: after a failed destruction the link to the kernel resource
    // stays, and the resource can still be named.
    if (NT_SUCCESS(status) && args->hResource)
        device->ForgetResource(args->hResource);
    return HresultFromStatus(status);
}

// Joins two sources into one kernel present: the driver supplies the context and the source and
// destination allocations, while flags, rectangles, interval and display source come from the
// device's nextPresent. That description must be filled in before the driver is asked to present.
HRESULT APIENTRY Present(HANDLE hDevice, D3DDDICB_PRESENT *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    // The count is checked before the loop below, since it indexes an array of
    // D3DDDI_MAX_BROADCAST_CONTEXT entries in both records.
    if (!device || !args || args->BroadcastContextCount > D3DDDI_MAX_BROADCAST_CONTEXT)
        return E_INVALIDARG;
    D3DKMT_PRESENT present = {};
    present.hDevice = device->KmtDevice();
    present.hContext = Kmt(args->hContext);
    present.hSource = args->hSrcAllocation;
    present.hDestination = args->hDstAllocation;
    present.BroadcastContextCount = args->BroadcastContextCount;
    for (UINT i = 0; i < args->BroadcastContextCount; i++)
        present.BroadcastContext[i] = Kmt(args->BroadcastContext[i]);
    // Held by reference, and the sub-rectangle pointer below points into its vector. The
    // description must stay unchanged until D3DKMTPresent returns.
    const RuntimeDevice::PresentDescription &d = device->nextPresent;
    present.Flags = d.flags;
    present.Color = d.color;
    present.SrcRect = d.srcRect;
    present.DstRect = d.dstRect;
    present.SubRectCnt = static_cast<UINT>(d.subRects.size());
    // With no sub-rectangles the count is 0 and the pointer null, so the thunk gets no pointer
    // into an empty vector.
    present.pSrcSubRects = d.subRects.empty() ? nullptr : d.subRects.data();
    present.FlipInterval = d.flipInterval;
    present.VidPnSourceId = d.vidPnSource;
    return HresultFromStatus(D3DKMTPresent(&present));
}

// The allocation becomes the primary through the graphics kernel.
HRESULT APIENTRY SetDisplayMode(HANDLE hDevice, _D3DDDICB_SETDISPLAYMODE *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_SETDISPLAYMODE set = {};
    set.hDevice = device->KmtDevice();
    set.hPrimaryAllocation = args->hPrimaryAllocation;
    set.PrivateDriverFormatAttribute = args->PrivateDriverFormatAttribute;
    return HresultFromStatus(D3DKMTSetDisplayMode(&set));
}

// The free function the driver calls. It checks the handles and leaves validation, copying and
// submission to the member of the same name.
HRESULT APIENTRY Render(HANDLE hDevice, D3DDDICB_RENDER *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    return device->Render(args);
}

HRESULT APIENTRY Lock(HANDLE hDevice, D3DDDICB_LOCK *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    // Noted before the thunk runs, so a lock the kernel refuses is noted as well, with the handle
    // the driver asked for rather than the one it gets back.
    device->NoteLock(args->hAllocation, args->PrivateDriverData);
    D3DKMT_LOCK lock = {};
    lock.hDevice = device->KmtDevice();
    lock.hAllocation = args->hAllocation;
    lock.PrivateDriverData = args->PrivateDriverData;
    lock.NumPages = args->NumPages;
    lock.pPages = args->pPages;
    lock.Flags = args->Flags;
    const NTSTATUS status = D3DKMTLock(&lock);
    // On failure the driver's record keeps its old pointer and handle; both are replaced together
    // on success, as the pointer belongs to the returned allocation.
    if (NT_SUCCESS(status)) {
        args->pData = lock.pData;
        args->hAllocation = lock.hAllocation; // another place after a discard
    }
    return HresultFromStatus(status);
}

// By resource, the kernel resource made for it; else the allocations named.
HRESULT APIENTRY SetPriority(HANDLE hDevice, D3DDDICB_SETPRIORITY *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_SETALLOCATIONPRIORITY set = {};
    set.hDevice = device->KmtDevice();
    // A resource and a handle list exclude each other: with a resource, the list is null and the
    // count 0 even if the driver filled them in. A resource not on record gives 0 here, and the
    // thunk's status decides the answer.
    set.hResource = args->hResource ? device->FindKernelResource(args->hResource) : 0;
    set.phAllocationList = args->hResource ? nullptr : args->HandleList;
    set.AllocationCount = args->hResource ? 0 : args->NumAllocations;
    set.pPriorities = args->pPriorities;
    return HresultFromStatus(D3DKMTSetAllocationPriority(&set));
}

// Chooses between resource and list as SetPriority does. The status array belongs to the caller
// and is passed by pointer, so the kernel's answers arrive there directly.
HRESULT APIENTRY QueryResidency(HANDLE hDevice, D3DDDICB_QUERYRESIDENCY *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_QUERYALLOCATIONRESIDENCY query = {};
    query.hDevice = device->KmtDevice();
    query.hResource = args->hResource ? device->FindKernelResource(args->hResource) : 0;
    query.phAllocationList = args->hResource ? nullptr : args->HandleList;
    query.AllocationCount = args->hResource ? 0 : args->NumAllocations;
    query.pResidencyStatus = args->pResidencyStatus;
    return HresultFromStatus(D3DKMTQueryAllocationResidency(&query));
}

HRESULT APIENTRY Unlock(HANDLE hDevice, const D3DDDICB_UNLOCK *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_UNLOCK unlock = {};
    unlock.hDevice = device->KmtDevice();
    unlock.NumAllocations = args->NumAllocations;
    unlock.phAllocations = args->phAllocations;
    return HresultFromStatus(D3DKMTUnlock(&unlock));
}

// Takes an adapter handle, unlike the device callbacks, so the lookup goes through FromAdapter.
// The driver's private data is passed by pointer, which lets the answer come back in the same
// memory.
HRESULT APIENTRY Escape(HANDLE hAdapter, const D3DDDICB_ESCAPE *args)
{
    RuntimeDevice *adapter = RuntimeDevice::FromAdapter(hAdapter);
    if (!adapter || !args)
        return E_INVALIDARG;
    // The escape names this adapter's device; any other device is refused.
    if (args->hDevice && RuntimeDevice::From(args->hDevice) != adapter)
        return E_INVALIDARG;
    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = adapter->KmtAdapter();
    // Without a device the escape goes to the adapter alone, with a zero device handle. With one,
    // the check above has already shown that it belongs to this adapter's object.
    escape.hDevice = args->hDevice ? adapter->KmtDevice() : 0;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.Flags.Value = args->Flags.Value;
    escape.pPrivateDriverData = args->pPrivateDriverData;
    escape.PrivateDriverDataSize = args->PrivateDriverDataSize;
    escape.hContext = Kmt(args->hContext);
    return HresultFromStatus(D3DKMTEscape(&escape));
}

// Creates a kernel context and gives the driver its first command buffer, allocation list and
// patch list. The same pointers and sizes are recorded for Render's checks.
HRESULT APIENTRY CreateContext(HANDLE hDevice, D3DDDICB_CREATECONTEXT *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_CREATECONTEXT create = {};
    create.hDevice = device->KmtDevice();
    create.NodeOrdinal = args->NodeOrdinal;
    create.EngineAffinity = args->EngineAffinity;
    create.Flags = args->Flags;
    const NTSTATUS status = D3DKMTCreateContext(&create);
    if (!NT_SUCCESS(status))
        return HresultFromStatus(status);
    // The widened kernel handle is both the driver's name for the context and the key in
    // contexts_. Render and DestroyContext get it back in this form.
    args->hContext = RuntimeHandle(create.hContext);
    args->pCommandBuffer = create.pCommandBuffer;
    args->CommandBufferSize = create.CommandBufferSize;
    args->pAllocationList = create.pAllocationList;
    args->AllocationListSize = create.AllocationListSize;
    args->pPatchLocationList = create.pPatchLocationList;
    args->PatchLocationListSize = create.PatchLocationListSize;
    // Must follow a successful creation: Render refuses a context with no recorded buffers.
    device->SetContextBuffers(args->hContext,
                              {static_cast<uint8_t *>(create.pCommandBuffer), create.CommandBufferSize,
                               create.pAllocationList, create.AllocationListSize, create.pPatchLocationList,
                               create.PatchLocationListSize});
    return S_OK;
}

HRESULT APIENTRY DestroyContext(HANDLE hDevice, const D3DDDICB_DESTROYCONTEXT *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_DESTROYCONTEXT destroy = {Kmt(args->hContext)};
    // Dropped before the thunk runs and whatever it answers, so from here on Render refuses this
    // context and no stale buffer pointers stay on record.
    device->ForgetContext(args->hContext);
    return HresultFromStatus(D3DKMTDestroyContext(&destroy));
}

// The object's parameters are passed on as one block. The handle is written on success alone,
// which leaves the caller's field as it was after a failure.
HRESULT APIENTRY CreateSyncObject(HANDLE hDevice, D3DDDICB_CREATESYNCHRONIZATIONOBJECT *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_CREATESYNCHRONIZATIONOBJECT create = {};
    create.hDevice = device->KmtDevice();
    create.Info = args->Info;
    const NTSTATUS status = D3DKMTCreateSynchronizationObject(&create);
    if (NT_SUCCESS(status))
        args->hSyncObject = create.hSyncObject;
    return HresultFromStatus(status);
}

// The thunk's record carries no device, so the device handle is looked up just to validate it.
HRESULT APIENTRY DestroySyncObject(HANDLE hDevice, const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT *args)
{
    if (!RuntimeDevice::From(hDevice) || !args)
        return E_INVALIDARG;
    D3DKMT_DESTROYSYNCHRONIZATIONOBJECT destroy = {args->hSyncObject};
    return HresultFromStatus(D3DKMTDestroySynchronizationObject(&destroy));
}

HRESULT APIENTRY WaitSyncObject(HANDLE hDevice, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT *args)
{
    // The limit guards the copy below: the handles sit in arrays of D3DDDI_MAX_OBJECT_WAITED_ON
    // entries, and a larger count would write past the record.
    if (!RuntimeDevice::From(hDevice) || !args || args->ObjectCount > D3DDDI_MAX_OBJECT_WAITED_ON)
        return E_INVALIDARG;
    D3DKMT_WAITFORSYNCHRONIZATIONOBJECT wait = {};
    wait.hContext = Kmt(args->hContext);
    wait.ObjectCount = args->ObjectCount;
    std::memcpy(wait.ObjectHandleArray, args->ObjectHandleArray, args->ObjectCount * sizeof(D3DKMT_HANDLE));
    return HresultFromStatus(D3DKMTWaitForSynchronizationObject(&wait));
}

HRESULT APIENTRY SignalSyncObject(HANDLE hDevice, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT *args)
{
    // Signalling has a limit of its own, D3DDDI_MAX_OBJECT_SIGNALED, which must match the array
    // this function copies into.
    if (!RuntimeDevice::From(hDevice) || !args || args->ObjectCount > D3DDDI_MAX_OBJECT_SIGNALED)
        return E_INVALIDARG;
    D3DKMT_SIGNALSYNCHRONIZATIONOBJECT signal = {};
    signal.hContext = Kmt(args->hContext);
    signal.ObjectCount = args->ObjectCount;
    signal.Flags = args->Flags;
    std::memcpy(signal.ObjectHandleArray, args->ObjectHandleArray, args->ObjectCount * sizeof(D3DKMT_HANDLE));
    return HresultFromStatus(D3DKMTSignalSynchronizationObject(&signal));
}

// Callbacks the suite does not use.
// The overlay callbacks: the surface must be one of the device's resources
// the kernel knows; the kernel overlay is the source's, the flip's surface
// reaches the engines through the command stream.
bool KnownSurface(const RuntimeDevice *device, HANDLE resource)
{
    return resource && device->FindKernelResource(resource) != 0;
}

// Carries over the private data and its size and leaves the rest of the kernel record zero. The
// runtime's surface handle is not translated; the callers have checked it before this point.
D3DKMT_OVERLAYINFO KernelOverlayInfo(const D3DDDI_KERNELOVERLAYINFO &info)
{
    D3DKMT_OVERLAYINFO kernel = {};
    kernel.pPrivateDriverData = info.pPrivateDriverData;
    kernel.PrivateDriverDataSize = info.PrivateDriverDataSize;
    return kernel;
}

HRESULT APIENTRY OverlayCreateCb(HANDLE hDevice, D3DDDICB_CREATEOVERLAY *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args || !KnownSurface(device, args->OverlayInfo.hResource))
        return E_INVALIDARG;
    // Cleared before the call, so the driver reads 0 rather than an old handle when the kernel
    // refuses.
    args->hKernelOverlay = 0;
    D3DKMT_CREATEOVERLAY create = {};
    create.VidPnSourceId = args->VidPnSourceId;
    create.hDevice = device->KmtDevice();
    create.OverlayInfo = KernelOverlayInfo(args->OverlayInfo);
    const NTSTATUS status = D3DKMTCreateOverlay(&create);
    if (NT_SUCCESS(status))
        args->hKernelOverlay = create.hOverlay;
    return HresultFromStatus(status);
}

HRESULT APIENTRY OverlayUpdateCb(HANDLE hDevice, D3DDDICB_UPDATEOVERLAY *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args || !KnownSurface(device, args->OverlayInfo.hResource))
        return E_INVALIDARG;
    D3DKMT_UPDATEOVERLAY update = {};
    update.hDevice = device->KmtDevice();
    // The overlay is named by the kernel handle that OverlayCreateCb returned, so no table of
    // overlays is kept here.
    update.hOverlay = args->hKernelOverlay;
    update.OverlayInfo = KernelOverlayInfo(args->OverlayInfo);
    return HresultFromStatus(D3DKMTUpdateOverlay(&update));
}

// The new surface is checked against the device's resources but has no place in the kernel record;
// what goes down is the overlay handle and the driver's private data.
HRESULT APIENTRY OverlayFlipCb(HANDLE hDevice, D3DDDICB_FLIPOVERLAY *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args || !KnownSurface(device, args->hSource))
        return E_INVALIDARG;
    D3DKMT_FLIPOVERLAY flip = {};
    flip.hDevice = device->KmtDevice();
    flip.hOverlay = args->hKernelOverlay;
    flip.pPrivateDriverData = args->pPrivateDriverData;
    flip.PrivateDriverDataSize = args->PrivateDriverDataSize;
    return HresultFromStatus(D3DKMTFlipOverlay(&flip));
}

// Takes no surface, so there is nothing to check beyond the device and the arguments.
HRESULT APIENTRY OverlayDestroyCb(HANDLE hDevice, D3DDDICB_DESTROYOVERLAY *args)
{
    RuntimeDevice *device = RuntimeDevice::From(hDevice);
    if (!device || !args)
        return E_INVALIDARG;
    D3DKMT_DESTROYOVERLAY destroy = {};
    destroy.hDevice = device->KmtDevice();
    destroy.hOverlay = args->hKernelOverlay;
    return HresultFromStatus(D3DKMTDestroyOverlay(&destroy));
}

// One template gives a refusing stub for whatever record type a callback slot wants; the
// constructor names the type when it fills the slot.
template <typename Record> HRESULT APIENTRY NotUsed(HANDLE, Record *)
{
    return E_NOTIMPL;
}
// A stub of its own, because this callback takes a BOOL where the template expects a pointer to a
// record.
HRESULT APIENTRY SetAsyncCallbacks(HANDLE, BOOL)
{
    return E_NOTIMPL;
}

// The list behind both handle lookups. As a static inside a function it is built on first use, so
// a device made during static initialisation still finds it ready.
std::vector<RuntimeDevice *> &LiveDevices()
{
    static std::vector<RuntimeDevice *> devices;
    return devices;
}

} // namespace

HRESULT HresultFromStatus(NTSTATUS status)
{
    // NT_SUCCESS covers informational codes too, and they all become S_OK; a caller that needs the
    // exact code must look at the status itself.
    if (NT_SUCCESS(status))
        return S_OK;
    switch (status) {
    case STATUS_NO_MEMORY:
    case STATUS_INSUFFICIENT_RESOURCES:
        return E_OUTOFMEMORY;
    case STATUS_INVALID_PARAMETER:
        return E_INVALIDARG;
    // Kept apart from the general failure because the caller can try again once the GPU has caught
    // up.
    case STATUS_GRAPHICS_GPU_BUSY:
        return D3DERR_WASSTILLDRAWING;
    default:
        return E_FAIL;
    }
}

// Opens the adapter behind a display's device context and makes a kernel device on it. If the
// adapter does not open, the constructor leaves early: the callback table is unfilled, the object
// is not listed, and the callbacks refuse its handle. If just the device fails, the object is
// still listed and its adapter stays usable.
RuntimeDevice::RuntimeDevice(int adapterIndex, uint32_t endMarker) : endMarker_(endMarker)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(adapterIndex);
    if (!NT_SUCCESS(D3DKMTOpenAdapterFromHdc(&open)))
        return;
    adapter_ = open.hAdapter;
    D3DKMT_CREATEDEVICE create = {};
    create.hAdapter = adapter_;
    if (NT_SUCCESS(D3DKMTCreateDevice(&create)))
        device_ = create.hDevice;
    D3DDDI_DEVICECALLBACKS &cb = callbacks_;
    cb.pfnAllocateCb = Allocate;
    cb.pfnDeallocateCb = Deallocate;
    cb.pfnSetPriorityCb = SetPriority;
    cb.pfnQueryResidencyCb = QueryResidency;
    cb.pfnSetDisplayModeCb = SetDisplayMode;
    cb.pfnPresentCb = Present;
    // Qualified with the namespace, because inside the class the bare name finds the member
    // Render, whose type does not fit the slot.
    cb.pfnRenderCb = simd3d9::Render;
    cb.pfnLockCb = Lock;
    cb.pfnUnlockCb = Unlock;
    cb.pfnEscapeCb = Escape;
    cb.pfnCreateOverlayCb = OverlayCreateCb;
    cb.pfnUpdateOverlayCb = OverlayUpdateCb;
    cb.pfnFlipOverlayCb = OverlayFlipCb;
    cb.pfnDestroyOverlayCb = OverlayDestroyCb;
    cb.pfnCreateContextCb = CreateContext;
    cb.pfnDestroyContextCb = DestroyContext;
    cb.pfnCreateSynchronizationObjectCb = CreateSyncObject;
    cb.pfnDestroySynchronizationObjectCb = DestroySyncObject;
    cb.pfnWaitForSynchronizationObjectCb = WaitSyncObject;
    cb.pfnSignalSynchronizationObjectCb = SignalSyncObject;
    cb.pfnSetAsyncCallbacksCb = SetAsyncCallbacks;
    cb.pfnSetDisplayPrivateDriverFormatCb = NotUsed<_D3DDDICB_SETDISPLAYPRIVATEDRIVERFORMAT>;
    // Listed last, when the handles and the table are in place, since listing is what makes From
    // and FromAdapter answer for this object.
    LiveDevices().push_back(this);
}

// Undoes the constructor in reverse. Unlisting comes first so that a late callback finds no
// device, and the device goes before the adapter it was made on. The tests for zero cover a
// constructor that stopped half way.
RuntimeDevice::~RuntimeDevice()
{
    std::erase(LiveDevices(), this);
    if (device_) {
        D3DKMT_DESTROYDEVICE destroy = {device_};
        D3DKMTDestroyDevice(&destroy);
    }
    if (adapter_) {
        D3DKMT_CLOSEADAPTER close = {adapter_};
        D3DKMTCloseAdapter(&close);
    }
}

// Fetches the driver's private adapter data. The caller's buffer goes down by pointer and is
// filled in place.
HRESULT APIENTRY RuntimeDevice::QueryAdapterInfoCb(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO *query)
{
    RuntimeDevice *adapter = FromAdapter(hAdapter);
    if (!adapter || !query)
        return E_INVALIDARG;
    D3DKMT_QUERYADAPTERINFO info = {};
    info.hAdapter = adapter->adapter_;
    info.Type = KMTQAITYPE_UMDRIVERPRIVATE;
    info.pPrivateDriverData = query->pPrivateDriverData;
    info.PrivateDriverDataSize = query->PrivateDriverDataSize;
    return HresultFromStatus(D3DKMTQueryAdapterInfo(&info));
}

// Compares addresses without reading through the handle, so a stale or foreign handle gives null
// rather than a bad access. The cost is a walk of the list per callback.
RuntimeDevice *RuntimeDevice::From(HANDLE device)
{
    for (RuntimeDevice *live : LiveDevices())
        if (live == device)
            return live;
    return nullptr;
}

// An adapter handle is the address of a live object's adapter_ member. As in From, the comparison
// does not dereference the handle.
RuntimeDevice *RuntimeDevice::FromAdapter(HANDLE adapter)
{
    for (RuntimeDevice *live : LiveDevices())
        if (&live->adapter_ == adapter)
            return live;
    return nullptr;
}

// Replaces the entry of a known context or adds one, which keeps a single entry per context.
// Render relies on this when it swaps in the buffers for the next submission.
void RuntimeDevice::SetContextBuffers(HANDLE context, const ContextBuffers &buffers)
{
    for (auto &entry : contexts_)
        if (entry.first == context) {
            entry.second = buffers;
            return;
        }
    contexts_.push_back({context, buffers});
}

// Harmless for an unknown context: nothing matches and nothing is erased.
void RuntimeDevice::ForgetContext(HANDLE context)
{
    std::erase_if(contexts_, [&](const auto &entry) { return entry.first == context; });
}

// Submits one command buffer in a strict order: find the context's buffers, check the submission
// against them, copy it, call the kernel, and record the new buffers. The checks must come before
// the copy, which trusts the counts and offsets they have bounded.
HRESULT RuntimeDevice::Render(D3DDDICB_RENDER *args)
{
    const ContextBuffers *buffers = nullptr;
    for (const auto &entry : contexts_)
        if (entry.first == args->hContext)
            buffers = &entry.second;
    // A context without buffers or too many broadcast contexts is refused without a recorded
    // breach; breaches_ holds broken rules about the buffers' contents and extents.
    if (!buffers || args->BroadcastContextCount > D3DDDI_MAX_BROADCAST_CONTEXT)
        return E_INVALIDARG;
    // Records the message and yields the result for the caller to return, so a broken rule stays
    // visible even when the driver ignores the HRESULT.
    auto breach = [&](const std::string &what) {
        breaches_.push_back(what);
        return E_INVALIDARG;
    };
    // The sum could wrap for absurd input, but it is first used after the range check below has
    // shown that it lies within the buffer. Offset 16 and length 64 give 80.
    const UINT end = args->CommandOffset + args->CommandLength;
    // Written as a subtraction so that it cannot overflow: the offset is known to be within the
    // buffer before it is taken from the size. In a buffer of 4096, offset 4000 leaves room for 96
    // bytes.
    if (args->CommandOffset > buffers->commandSize ||
        args->CommandLength > buffers->commandSize - args->CommandOffset ||
        args->NumAllocations > buffers->allocationCount || args->NumPatchLocations > buffers->patchCount)
        return breach("command or lists beyond the context's buffers");
    // The list must hold at least one entry, and entry 0 must be empty in handle and value. A
    // patch with allocation index 0 therefore names no allocation.
    if (args->NumAllocations == 0 || buffers->allocations[0].hAllocation != 0 ||
        buffers->allocations[0].Value != 0)
        return breach("allocation-list entry 0 is not zero");
    for (UINT i = 0; i < args->NumPatchLocations; i++) {
        const D3DDDI_PATCHLOCATIONLIST &patch = buffers->patches[i];
        if (patch.AllocationIndex >= args->NumAllocations)
            return breach("patch " + std::to_string(i) + " names an allocation past the list");
        // A patch overwrites four bytes, so four must remain and the offset must be aligned. In a
        // 64-byte command offset 60 passes, 62 breaks the alignment, and 64 leaves no room.
        if (patch.PatchOffset > args->CommandLength || args->CommandLength - patch.PatchOffset < 4 ||
            patch.PatchOffset % 4 != 0)
            return breach("patch " + std::to_string(i) + " outside the command");
    }
    uint32_t marker = 0;
    // The marker lies just past the command and is not counted in its length. The subtraction
    // cannot wrap, since the end was shown to be within the buffer.
    if (buffers->commandSize - end < 4)
        return breach("no room for the end marker");
    // Copied as bytes because nothing above requires the end of the command to be aligned.
    std::memcpy(&marker, buffers->command + end, 4);
    if (marker != endMarker_)
        return breach("no end marker after the last command");

    KeptBuffer kept;
    kept.context = args->hContext;
    // One word more than the command, for the marker: a 64-byte command takes 17 words, the last
    // of them the marker.
    kept.command.resize(args->CommandLength / 4 + 1);
    std::memcpy(kept.command.data(), buffers->command + args->CommandOffset, args->CommandLength);
    kept.command.back() = marker;
    // The lists are copied before the thunk runs, because afterwards the driver may be given other
    // buffers and these may be reused.
    kept.allocations.assign(buffers->allocations, buffers->allocations + args->NumAllocations);
    kept.patches.assign(buffers->patches, buffers->patches + args->NumPatchLocations);
    kept.flags = args->Flags;
    kept.newCommandBufferSize = args->NewCommandBufferSize;
    kept.newAllocationListSize = args->NewAllocationListSize;
    kept.newPatchLocationListSize = args->NewPatchLocationListSize;
    kept.broadcast.assign(args->BroadcastContext, args->BroadcastContext + args->BroadcastContextCount);

    D3DKMT_RENDER render = {};
    render.hContext = Kmt(args->hContext);
    render.CommandOffset = args->CommandOffset;
    render.CommandLength = args->CommandLength;
    render.AllocationCount = args->NumAllocations;
    render.PatchLocationCount = args->NumPatchLocations;
    render.NewCommandBufferSize = args->NewCommandBufferSize;
    render.NewAllocationListSize = args->NewAllocationListSize;
    render.NewPatchLocationListSize = args->NewPatchLocationListSize;
    // The three resize requests are carried over one by one into the kernel's own flags type. The
    // kept copy above holds the driver's flags whole.
    render.Flags.ResizeCommandBuffer = args->Flags.ResizeCommandBuffer;
    render.Flags.ResizeAllocationList = args->Flags.ResizeAllocationList;
    render.Flags.ResizePatchLocationList = args->Flags.ResizePatchLocationList;
    render.BroadcastContextCount = args->BroadcastContextCount;
    for (UINT i = 0; i < args->BroadcastContextCount; i++)
        render.BroadcastContext[i] = Kmt(args->BroadcastContext[i]);
    const NTSTATUS status = D3DKMTRender(&render);
    // Kept with its result even when the kernel refuses, so the record shows what was submitted
    // and how it ended.
    kept.result = HresultFromStatus(status);
    buffers_.push_back(std::move(kept));
    if (!NT_SUCCESS(status))
        return HresultFromStatus(status);
    // The driver must write its next command and lists into these buffers. After a failure this is
    // not reached, and the old buffers stay in force on both sides.
    args->pNewCommandBuffer = render.pNewCommandBuffer;
    args->NewCommandBufferSize = render.NewCommandBufferSize;
    args->pNewAllocationList = render.pNewAllocationList;
    args->NewAllocationListSize = render.NewAllocationListSize;
    args->pNewPatchLocationList = render.pNewPatchLocationList;
    args->NewPatchLocationListSize = render.NewPatchLocationListSize;
    args->QueuedBufferCount = render.QueuedBufferCount;
    // Without this the next submission would be checked and copied from the old buffers, with the
    // old sizes.
    SetContextBuffers(args->hContext,
                      {static_cast<uint8_t *>(render.pNewCommandBuffer), render.NewCommandBufferSize,
                       render.pNewAllocationList, render.NewAllocationListSize, render.pNewPatchLocationList,
                       render.NewPatchLocationListSize});
    return S_OK;
}

} // namespace simd3d9
