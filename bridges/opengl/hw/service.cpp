// The service layer over the D3DKMT thunks: loading them by name, opening
// the adapter and creating the process's kernel device, the escapes, and the
// runtime device callbacks the common layer's command manager calls.
//
// The thunk library is gdi32, or the proxy library from the system
// directory by its full path (never a bare name, which the loader would
// look for beside the program first).
#include <cstring>
#include <initializer_list>

#include "hw/driver.h"
#include "os/os.h"
#include "wire/device_ids.h"

// Resolves the D3DKMT kernel thunks at run time and puts adapter opening, the device callbacks,
// escapes, presents and full-screen ownership on top of them. svcOpenAdapter loads the table
// first, then opens an adapter and creates the kernel device in the caller's driver record;
// g_openedRecord keeps that record for the later calls which take no driver record. The Svc
// callbacks copy D3DDDICB arguments into D3DKMT structures, call through the table and copy
// results back. Escapes meet in svcEscape, which sends them to the kernel directly or through the
// proxy's rules. svcCloseAdapter undoes this in reverse, with the table cleared after its last
// use.
SvcKmtThunkTable svcKmtThunkTable;
SvcGlobals svcGlobals;

namespace
{

constexpr const char *kThunkNames[] = {
#define SVC_THUNK_NAME(name, required) #name,
    SVC_KMT_THUNKS(SVC_THUNK_NAME)
#undef SVC_THUNK_NAME
};
// Expanded from the same list as kThunkNames, so index i speaks of the same thunk in both arrays
// and in the table's entries.
constexpr bool kThunkRequired[] = {
#define SVC_THUNK_REQUIRED(name, required) required != 0,
    SVC_KMT_THUNKS(SVC_THUNK_REQUIRED)
#undef SVC_THUNK_REQUIRED
};
// The loading loops run to a literal 51, so a thunk added to the list must change this number and
// those loops together.
static_assert(sizeof kThunkNames / sizeof kThunkNames[0] == 51, "fifty-one thunks");

// Borrowed, not owned: the caller's record must outlive the time between svcOpenAdapter and
// svcCloseAdapter, as presents, mode changes and exclusive mode reach the adapter through it.
__GlDriverRecord *g_openedRecord;

D3DKMT_HANDLE KmtOf(HANDLE handle)
{
    // Kernel handles are 32 bits wide, so narrowing loses nothing for a value that HandleOf
    // widened. Such a value makes the round trip unchanged, with zero staying null.
    return static_cast<D3DKMT_HANDLE>(reinterpret_cast<uintptr_t>(handle));
}

HANDLE HandleOf(D3DKMT_HANDLE handle)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

HRESULT Hresult(NTSTATUS status)
{
    // NT_SUCCESS takes in every non-negative status, so informational results such as
    // STATUS_PENDING also become S_OK. A caller that must tell them apart has to look at the
    // status before this conversion.
    if (NT_SUCCESS(status))
        return S_OK;
    if (status == STATUS_NO_MEMORY)
        return E_OUTOFMEMORY;
    if (status == STATUS_INVALID_PARAMETER)
        return E_INVALIDARG;
    return E_FAIL;
}

// The proxy library's full path in the system directory.
bool ProxyPath(char *path, uint32_t size)
{
    static const char kName[] = "\\qxkmtproxy.dll";
    const UINT n = GetSystemDirectoryA(path, size);
    // A buffer that is too small makes GetSystemDirectoryA return the size it needs, which this
    // test also turns away. sizeof kName counts the terminator: a 19-character directory plus 16
    // needs 35 bytes, and the memcpy then ends the string by itself.
    if (n == 0 || n + sizeof kName > size)
        return false;
    std::memcpy(path + n, kName, sizeof kName);
    return true;
}

// ---- Runtime device callbacks over the thunks --------------------------------------

HRESULT APIENTRY SvcAllocate(HANDLE hDevice, D3DDDICB_ALLOCATE *args)
{
    // The callbacks test their table entry at each call, so one that is missing or already
    // unloaded gives E_INVALIDARG instead of a jump through null.
    if (!args || !svcKmtThunkTable.D3DKMTCreateAllocation)
        return E_INVALIDARG;
    D3DKMT_CREATEALLOCATION create = {};
    create.hDevice = KmtOf(hDevice);
    create.pPrivateDriverData = const_cast<VOID *>(args->pPrivateDriverData);
    create.PrivateDriverDataSize = args->PrivateDriverDataSize;
    create.NumAllocations = args->NumAllocations;
    // The array is shared with the caller, so the kernel's per-allocation handles arrive in it
    // without a copy back; only the resource handle is copied below.
    create.pAllocationInfo = args->pAllocationInfo;
    // A non-null runtime resource handle asks for the allocations to be grouped under a kernel
    // resource; with a null one they stand alone.
    create.Flags.CreateResource = args->hResource != nullptr;
    const NTSTATUS status = svcKmtThunkTable.D3DKMTCreateAllocation(&create);
    if (NT_SUCCESS(status))
        args->hKMResource = create.hResource;
    return Hresult(status);
}

HRESULT APIENTRY SvcDeallocate(HANDLE hDevice, const D3DDDICB_DEALLOCATE *args)
{
    if (!args || !svcKmtThunkTable.D3DKMTDestroyAllocation)
        return E_INVALIDARG;
    D3DKMT_DESTROYALLOCATION destroy = {};
    destroy.hDevice = KmtOf(hDevice);
    destroy.phAllocationList = args->HandleList;
    destroy.AllocationCount = args->NumAllocations;
    return Hresult(svcKmtThunkTable.D3DKMTDestroyAllocation(&destroy));
}

HRESULT APIENTRY SvcRender(HANDLE, D3DDDICB_RENDER *args)
{
    // BroadcastContext in the kernel structure is a fixed array, so the count is checked before
    // the loop below fills it.
    if (!args || args->BroadcastContextCount > D3DDDI_MAX_BROADCAST_CONTEXT || !svcKmtThunkTable.D3DKMTRender)
        return E_INVALIDARG;
    D3DKMT_RENDER render = {};
    render.hContext = KmtOf(args->hContext);
    render.CommandOffset = args->CommandOffset;
    render.CommandLength = args->CommandLength;
    render.AllocationCount = args->NumAllocations;
    render.PatchLocationCount = args->NumPatchLocations;
    render.NewCommandBufferSize = args->NewCommandBufferSize;
    render.NewAllocationListSize = args->NewAllocationListSize;
    render.NewPatchLocationListSize = args->NewPatchLocationListSize;
    render.Flags.ResizeCommandBuffer = args->Flags.ResizeCommandBuffer;
    render.Flags.ResizeAllocationList = args->Flags.ResizeAllocationList;
    render.Flags.ResizePatchLocationList = args->Flags.ResizePatchLocationList;
    render.Flags.PresentRedirected = args->Flags.PresentRedirected;
    render.PresentHistoryToken = args->PresentHistoryToken;
    render.BroadcastContextCount = args->BroadcastContextCount;
    for (UINT i = 0; i < args->BroadcastContextCount; i++)
        render.BroadcastContext[i] = KmtOf(args->BroadcastContext[i]);
    const NTSTATUS status = svcKmtThunkTable.D3DKMTRender(&render);
    // Logged for any status but plain success, and only when commands were submitted; a call with
    // CommandLength 0 fails without a message.
    if (status != STATUS_SUCCESS && render.CommandLength) {
        osDebugPrint(1, "CM Render failed ! RetStatus = 0x%x\n", unsigned(status));
        if (status == NTSTATUS(0xC000001D))
            osDebugPrint(1, "CM Render failed : illegal instruction !\n");
    }
    // On failure the caller's buffer pointers and sizes stay as they were. On success the kernel
    // may have handed out other buffers, so the next commands must be written to the ones copied
    // back here.
    if (!NT_SUCCESS(status))
        return Hresult(status);
    args->pNewCommandBuffer = render.pNewCommandBuffer;
    args->NewCommandBufferSize = render.NewCommandBufferSize;
    args->pNewAllocationList = render.pNewAllocationList;
    args->NewAllocationListSize = render.NewAllocationListSize;
    args->pNewPatchLocationList = render.pNewPatchLocationList;
    args->NewPatchLocationListSize = render.NewPatchLocationListSize;
    args->QueuedBufferCount = render.QueuedBufferCount;
    return S_OK;
}

HRESULT APIENTRY SvcLock(HANDLE hDevice, D3DDDICB_LOCK *args)
{
    if (!args || !svcKmtThunkTable.D3DKMTLock)
        return E_INVALIDARG;
    D3DKMT_LOCK lock = {};
    lock.hDevice = KmtOf(hDevice);
    lock.hAllocation = args->hAllocation;
    lock.PrivateDriverData = args->PrivateDriverData;
    lock.NumPages = args->NumPages;
    lock.pPages = args->pPages;
    lock.Flags = args->Flags;
    const NTSTATUS status = svcKmtThunkTable.D3DKMTLock(&lock);
    if (NT_SUCCESS(status)) {
        args->pData = lock.pData;
        // Locking with discard can rename the allocation. The handle goes back with the address,
        // and the caller must use it from then on.
        args->hAllocation = lock.hAllocation;
    }
    return Hresult(status);
}

HRESULT APIENTRY SvcUnlock(HANDLE hDevice, const D3DDDICB_UNLOCK *args)
{
    if (!args || !svcKmtThunkTable.D3DKMTUnlock)
        return E_INVALIDARG;
    D3DKMT_UNLOCK unlock = {};
    unlock.hDevice = KmtOf(hDevice);
    unlock.NumAllocations = args->NumAllocations;
    unlock.phAllocations = args->phAllocations;
    return Hresult(svcKmtThunkTable.D3DKMTUnlock(&unlock));
}

HRESULT APIENTRY SvcCreateContext(HANDLE hDevice, D3DDDICB_CREATECONTEXT *args)
{
    if (!args || !svcKmtThunkTable.D3DKMTCreateContext)
        return E_INVALIDARG;
    D3DKMT_CREATECONTEXT create = {};
    create.hDevice = KmtOf(hDevice);
    create.NodeOrdinal = args->NodeOrdinal;
    create.EngineAffinity = args->EngineAffinity;
    create.Flags = args->Flags;
    const NTSTATUS status = svcKmtThunkTable.D3DKMTCreateContext(&create);
    if (!NT_SUCCESS(status))
        return Hresult(status);
    // These are the context's first command buffer, allocation list and patch list. Each
    // successful SvcRender replaces them with the ones for the next submission.
    args->hContext = HandleOf(create.hContext);
    args->pCommandBuffer = create.pCommandBuffer;
    args->CommandBufferSize = create.CommandBufferSize;
    args->pAllocationList = create.pAllocationList;
    args->AllocationListSize = create.AllocationListSize;
    args->pPatchLocationList = create.pPatchLocationList;
    args->PatchLocationListSize = create.PatchLocationListSize;
    return S_OK;
}

HRESULT APIENTRY SvcDestroyContext(HANDLE, const D3DDDICB_DESTROYCONTEXT *args)
{
    if (!args || !svcKmtThunkTable.D3DKMTDestroyContext)
        return E_INVALIDARG;
    D3DKMT_DESTROYCONTEXT destroy = {KmtOf(args->hContext)};
    return Hresult(svcKmtThunkTable.D3DKMTDestroyContext(&destroy));
}

HRESULT APIENTRY SvcCreateSyncObject(HANDLE hDevice, D3DDDICB_CREATESYNCHRONIZATIONOBJECT *args)
{
    if (!args || !svcKmtThunkTable.D3DKMTCreateSynchronizationObject)
        return E_INVALIDARG;
    D3DKMT_CREATESYNCHRONIZATIONOBJECT create = {};
    create.hDevice = KmtOf(hDevice);
    create.Info = args->Info;
    const NTSTATUS status = svcKmtThunkTable.D3DKMTCreateSynchronizationObject(&create);
    if (NT_SUCCESS(status))
        args->hSyncObject = create.hSyncObject;
    return Hresult(status);
}

HRESULT APIENTRY SvcDestroySyncObject(HANDLE, const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT *args)
{
    if (!args || !svcKmtThunkTable.D3DKMTDestroySynchronizationObject)
        return E_INVALIDARG;
    D3DKMT_DESTROYSYNCHRONIZATIONOBJECT destroy = {args->hSyncObject};
    return Hresult(svcKmtThunkTable.D3DKMTDestroySynchronizationObject(&destroy));
}

HRESULT APIENTRY SvcWaitSyncObject(HANDLE, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT *args)
{
    // ObjectCount bounds the memcpy into a fixed array, so it has to be checked before the copy.
    // The signal callback does the same with its own limit.
    if (!args || args->ObjectCount > D3DDDI_MAX_OBJECT_WAITED_ON ||
        !svcKmtThunkTable.D3DKMTWaitForSynchronizationObject)
        return E_INVALIDARG;
    D3DKMT_WAITFORSYNCHRONIZATIONOBJECT wait = {};
    wait.hContext = KmtOf(args->hContext);
    wait.ObjectCount = args->ObjectCount;
    std::memcpy(wait.ObjectHandleArray, args->ObjectHandleArray, args->ObjectCount * sizeof(D3DKMT_HANDLE));
    return Hresult(svcKmtThunkTable.D3DKMTWaitForSynchronizationObject(&wait));
}

HRESULT APIENTRY SvcSignalSyncObject(HANDLE, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT *args)
{
    if (!args || args->ObjectCount > D3DDDI_MAX_OBJECT_SIGNALED ||
        !svcKmtThunkTable.D3DKMTSignalSynchronizationObject)
        return E_INVALIDARG;
    D3DKMT_SIGNALSYNCHRONIZATIONOBJECT signal = {};
    signal.hContext = KmtOf(args->hContext);
    signal.ObjectCount = args->ObjectCount;
    signal.Flags = args->Flags;
    std::memcpy(signal.ObjectHandleArray, args->ObjectHandleArray, args->ObjectCount * sizeof(D3DKMT_HANDLE));
    return Hresult(svcKmtThunkTable.D3DKMTSignalSynchronizationObject(&signal));
}

// The 40-byte class-1 record of a code, sent on GPU context 0.
HRESULT SendClass1(__GlCmRecord *record, uint32_t code, QxgmEscapeRecord *escape)
{
    *escape = {};
    // The record was cleared just before, so a caller that reads Result after a failed send finds
    // zeros; svcQueryEscape25 relies on this.
    escape->Class = QXGM_ESCAPE_CLASS_DEVICE;
    escape->Code = code;
    __CilEscapeRequest request = {&record->head, 0, 0, escape, QXGM_ESCAPE_RECORD_SIZE};
    return svcEscape(&request);
}

// The information record of an adapter handle (type 0, 180 bytes).
NTSTATUS QueryInfo(D3DKMT_HANDLE adapter, QxgmUmdAdapterInfo *info)
{
    // Calls straight through the table, so it may run only after svcLoadKmtThunks has succeeded.
    D3DKMT_QUERYADAPTERINFO query = {adapter, KMTQAITYPE_UMDRIVERPRIVATE, info, sizeof *info};
    return svcKmtThunkTable.D3DKMTQueryAdapterInfo(&query);
}

} // namespace

uint32_t svcLoadKmtThunks()
{
    SvcKmtThunkTable &t = svcKmtThunkTable;
    // The choice is exclusive: when the proxy's path cannot be built or the library does not load,
    // thunkLibrary stays null and loading fails, without falling back to gdi32.
    if (svcGlobals.useProxyLibrary) {
        char path[MAX_PATH];
        if (ProxyPath(path, sizeof path))
            t.thunkLibrary = LoadLibraryA(path);
    } else {
        t.thunkLibrary = LoadLibraryA("gdi32.dll");
    }
    if (!t.thunkLibrary)
        return 0;
    // Entries are stored by index here and checked further down, once both libraries are in. A
    // missing optional thunk leaves its entry null and does not fail the load.
    for (size_t i = 0; i < 51; i++)
        t.entries[i] = GetProcAddress(t.thunkLibrary, kThunkNames[i]);
// The same exports are looked up again by name into typed members, which are what the rest of the
// code calls through; entries serves the check for required thunks.
#define SVC_TYPED(name)                                                                                      \
    t.name = reinterpret_cast<decltype(t.name)>(reinterpret_cast<void *>(GetProcAddress(t.thunkLibrary, #name)));
    SVC_TYPED(D3DKMTCreateAllocation)
    SVC_TYPED(D3DKMTDestroyAllocation)
    SVC_TYPED(D3DKMTCreateDevice)
    SVC_TYPED(D3DKMTDestroyDevice)
    SVC_TYPED(D3DKMTQueryAdapterInfo)
    SVC_TYPED(D3DKMTLock)
    SVC_TYPED(D3DKMTUnlock)
    SVC_TYPED(D3DKMTRender)
    SVC_TYPED(D3DKMTPresent)
    SVC_TYPED(D3DKMTOpenAdapterFromHdc)
    SVC_TYPED(D3DKMTCloseAdapter)
    SVC_TYPED(D3DKMTEscape)
    SVC_TYPED(D3DKMTSetQueuedLimit)
    SVC_TYPED(D3DKMTCreateContext)
    SVC_TYPED(D3DKMTDestroyContext)
    SVC_TYPED(D3DKMTCreateSynchronizationObject)
    SVC_TYPED(D3DKMTDestroySynchronizationObject)
    SVC_TYPED(D3DKMTWaitForSynchronizationObject)
    SVC_TYPED(D3DKMTSignalSynchronizationObject)
    SVC_TYPED(D3DKMTGetSharedPrimaryHandle)
    SVC_TYPED(D3DKMTQueryResourceInfo)
    SVC_TYPED(D3DKMTOpenResource)
    SVC_TYPED(D3DKMTGetDisplayModeList)
    SVC_TYPED(D3DKMTSetDisplayMode)
    SVC_TYPED(D3DKMTSetVidPnSourceOwner)
#undef SVC_TYPED
    t.openGlLibrary = LoadLibraryA("opengl32.dll");
    // A failure here or below leaves the libraries loaded and the table partly filled.
    // svcUnloadKmtThunks releases them, and svcCloseAdapter calls it even when no record was
    // noted.
    if (!t.openGlLibrary)
        return 0;
    t.wglCreateLayerContext = GetProcAddress(t.openGlLibrary, "wglCreateLayerContext");
    for (size_t i = 0; i < 51; i++)
        if (kThunkRequired[i] && !t.entries[i])
            return 0;
    return t.wglCreateLayerContext ? 1 : 0;
}

uint32_t svcUnloadKmtThunks()
{
    SvcKmtThunkTable &t = svcKmtThunkTable;
    if (t.thunkLibrary)
        FreeLibrary(t.thunkLibrary);
    if (t.openGlLibrary)
        FreeLibrary(t.openGlLibrary);
    // Clearing the table drops the pointers into the freed libraries, so the entry checks
    // elsewhere see null, and a second unload finds nothing to free.
    t = SvcKmtThunkTable{};
    return 1;
}

int32_t svcOpenVendorAdapter(__GlDriverRecord *record, QxgmUmdAdapterInfo *info)
{
    bool filled = false;
    uint32_t opened = 0;
    DISPLAY_DEVICEA device = {};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); i++) {
        HDC dc = CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
        // Enumeration also lists display devices that are not part of the desktop. No device
        // context can be made for those, so they are passed over and not counted.
        if (!dc)
            continue;
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = dc;
        const NTSTATUS status = svcKmtThunkTable.D3DKMTOpenAdapterFromHdc(&open);
        // The device context is needed only to name the adapter. It is deleted before the status
        // is looked at, so both outcomes release it.
        DeleteDC(dc);
        if (!NT_SUCCESS(status)) {
            record->adapter = 0;
            record->vidPnSourceId = 0;
            return -1;
        }
        // The first adapter with the matching vendor id wins. Later matches fail the filled test
        // and are closed in the else branch, so info and the record always describe the same
        // adapter.
        QxgmUmdAdapterInfo candidate = {};
        if (NT_SUCCESS(QueryInfo(open.hAdapter, &candidate)) && candidate.Identity.VendorId == QXGM_PCI_VENDOR_ID &&
            !filled) {
            // The maker's adapter is kept; the others are closed again.
            if (record->adapter) {
                // This branch runs at most once, so a handle found here was already in the record
                // when the call began.
                D3DKMT_CLOSEADAPTER close = {record->adapter};
                svcKmtThunkTable.D3DKMTCloseAdapter(&close);
            }
            *info = candidate;
            filled = true;
            record->adapter = open.hAdapter;
            record->vidPnSourceId = open.VidPnSourceId;
            record->luidLow = open.AdapterLuid.LowPart;
            record->luidHigh = uint32_t(open.AdapterLuid.HighPart);
        } else {
            D3DKMT_CLOSEADAPTER close = {open.hAdapter};
            svcKmtThunkTable.D3DKMTCloseAdapter(&close);
        }
        // Counts successful opens of any vendor. One matching adapter and one other give filled
        // with opened at 2, which sets multiAdapter below.
        opened++;
    }
    if (filled && opened > 1)
        svcGlobals.multiAdapter = 1;
    return filled ? 0 : -1;
}

int32_t svcOpenPrimaryAdapter(__GlDriverRecord *record, QxgmUmdAdapterInfo *info)
{
    DISPLAY_DEVICEA device = {}, found = {};
    device.cb = sizeof device;
    bool any = false;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); i++) {
        // Without a primary device the loop runs out and found holds the last one enumerated; with
        // one, the break leaves the primary in it.
        found = device;
        any = true;
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            break;
    }
    HDC dc = any ? CreateDCA(nullptr, found.DeviceName, nullptr, nullptr) : nullptr;
    if (!dc) {
        record->adapter = 0;
        record->vidPnSourceId = 0;
        return -1;
    }
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = dc;
    const NTSTATUS status = svcKmtThunkTable.D3DKMTOpenAdapterFromHdc(&open);
    DeleteDC(dc);
    if (!NT_SUCCESS(status)) {
        record->adapter = 0;
        record->vidPnSourceId = 0;
        return -1;
    }
    record->adapter = open.hAdapter;
    record->vidPnSourceId = open.VidPnSourceId;
    record->luidLow = open.AdapterLuid.LowPart;
    record->luidHigh = uint32_t(open.AdapterLuid.HighPart);
    // When only the query fails the answer is -1, but the adapter stays open and recorded, so
    // svcCloseAdapter still closes it.
    return NT_SUCCESS(QueryInfo(open.hAdapter, info)) ? 0 : -1;
}

uint32_t svcOpenAdapter(__GlDriverRecord *record, QxgmUmdAdapterInfo *info)
{
    // Reset on each open because the primary path never touches it; only svcOpenVendorAdapter can
    // set it again.
    svcGlobals.multiAdapter = 0;
    if (!svcLoadKmtThunks())
        return 0;
    // Noted before the adapter and device exist, so that after a later failure svcCloseAdapter can
    // still release whatever had been put in the record.
    g_openedRecord = record;
    char hybrid[261] = {};
    HKEY key = nullptr;
    bool vendorPath = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\DeZERUR", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // The size passed is one byte less than the zeroed buffer, so even a value stored without
        // a terminator ends in a zero. The text itself is not used: a value that is present and
        // not empty selects the vendor search.
        DWORD type = 0, size = 260;
        vendorPath = RegQueryValueExA(key, "UMAICDName", nullptr, &type, reinterpret_cast<BYTE *>(hybrid),
                                      &size) == ERROR_SUCCESS &&
                     hybrid[0] != 0;
        RegCloseKey(key);
    }
    // The results are not consulted here. Whether an adapter was opened is read from
    // record->adapter at the device creation below.
    if (vendorPath)
        svcOpenVendorAdapter(record, info);
    else
        svcOpenPrimaryAdapter(record, info);

    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    // If the current mode cannot be read, the desktop fields keep what the record held before.
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
        record->desktopWidth = mode.dmPelsWidth;
        record->desktopHeight = mode.dmPelsHeight;
        record->desktopBitsPerPixel = mode.dmBitsPerPel;
        record->desktopRefreshRate = mode.dmDisplayFrequency;
        record->rotated = mode.dmDisplayOrientation != 0;
    }
    record->compositionUntouched = 1;
    record->osVersion = info->OsVersion;
    // A block left in the record is used again. Failure to allocate does not stop the open; it
    // leaves the pointer null.
    if (!record->block44 && osAllocMem(44, kTagGeneral, &record->block44) != kOsOk)
        record->block44 = nullptr;

    D3DKMT_CREATEDEVICE create = {};
    create.hAdapter = record->adapter;
    if (!record->adapter || !NT_SUCCESS(svcKmtThunkTable.D3DKMTCreateDevice(&create)))
        return 0;
    record->device = create.hDevice;
    // Needs record->device, so it follows the device creation. It allows one queued present on
    // that device.
    svcSetPresentLimit(1, record);
    svcCheckExclusiveMode(record);
    // Words 40 to 42 of the record are the kernel side's to fill; the driver
    // has no simulator mode, so they are only noted.
    std::memcpy(svcGlobals.adapterWords, reinterpret_cast<const uint8_t *>(info) + 160, 12);
    for (uint32_t i = 0; i < 3; i++)
        if (svcGlobals.adapterWords[i])
            osDebugPrint(1, "QxOGL: adapter record byte %u holds 0x%08X; it is not used\n", 160 + 4 * i,
                         svcGlobals.adapterWords[i]);
    svcGlobals.adapterOpen = 1;
    // The leave-full-screen paths run while the adapter is open, unless
    // every present is a copy.
    record->exclusiveFullScreenAllowed = glDriverOptions.forceBlt ? 0 : 1;
    return 1;
}

void svcCloseAdapter()
{
    __GlDriverRecord *record = g_openedRecord;
    if (record) {
        // The device goes before the adapter it was created on, and both before the thunks are
        // unloaded, since these calls go through the table.
        if (record->device && svcKmtThunkTable.D3DKMTDestroyDevice) {
            D3DKMT_DESTROYDEVICE destroy = {record->device};
            svcKmtThunkTable.D3DKMTDestroyDevice(&destroy);
        }
        if (record->adapter && svcKmtThunkTable.D3DKMTCloseAdapter) {
            D3DKMT_CLOSEADAPTER close = {record->adapter};
            svcKmtThunkTable.D3DKMTCloseAdapter(&close);
        }
        record->device = record->adapter = 0;
        for (HANDLE *mutex : {&record->checkExclusiveMutex, &record->exclusiveMutex})
            if (*mutex) {
                CloseHandle(*mutex);
                *mutex = nullptr;
            }
        osFreeMem(record->block44);
        record->block44 = nullptr;
        record->exclusiveFullScreenAllowed = 0;
    }
    // Outside the record test, so an open that stopped while loading the thunks, before it noted a
    // record, still has its libraries released here.
    svcUnloadKmtThunks();
    svcGlobals.adapterOpen = 0;
    svcGlobals.multiAdapter = 0;
    g_openedRecord = nullptr;
}

HRESULT svcCheckExclusiveMode(__GlDriverRecord *record)
{
    // Each mutex is opened, or made unowned when it does not exist yet.
    struct Named {
        HANDLE *handle;
        const char *name;
    };
    for (const Named &m : {Named{&record->checkExclusiveMutex, "Local\\__DDrawCheckExclMode__"},
                           Named{&record->exclusiveMutex, "Local\\__DDrawExclMode__"}}) {
        // A handle already held is kept, so the function can be called again without leaking and
        // fills in only what is missing.
        if (*m.handle)
            continue;
        *m.handle = OpenMutexA(SYNCHRONIZE | MUTANT_QUERY_STATE, FALSE, m.name);
        // Only a mutex that does not exist is created; any other error, such as denied access,
        // leaves the handle null and makes the result E_FAIL. If another process creates the mutex
        // in between, CreateMutexA opens that one.
        if (!*m.handle && GetLastError() == ERROR_FILE_NOT_FOUND)
            *m.handle = CreateMutexA(nullptr, FALSE, m.name);
    }
    return record->checkExclusiveMutex && record->exclusiveMutex ? S_OK : E_FAIL;
}

__GlDriverRecord *svcOpenedRecord()
{
    return g_openedRecord;
}

NTSTATUS svcSetPresentLimit(uint32_t limit, const __GlDriverRecord *record)
{
    if (!svcKmtThunkTable.D3DKMTSetQueuedLimit)
        return STATUS_INVALID_PARAMETER;
    D3DKMT_SETQUEUEDLIMIT set = {};
    set.hDevice = record->device;
    set.Type = D3DKMT_SET_QUEUEDLIMIT_PRESENT;
    set.QueuedPresentLimit = limit;
    return svcKmtThunkTable.D3DKMTSetQueuedLimit(&set);
}

NTSTATUS svcSetQueuedLimit(__GlCmRecord *record, uint32_t limit)
{
    if (!record || !svcKmtThunkTable.D3DKMTSetQueuedLimit)
        return STATUS_INVALID_PARAMETER;
    D3DKMT_SETQUEUEDLIMIT set = {};
    set.hDevice = record->device;
    set.Type = D3DKMT_SET_QUEUEDLIMIT_PRESENT;
    set.QueuedPresentLimit = limit;
    return svcKmtThunkTable.D3DKMTSetQueuedLimit(&set);
}

namespace
{

// Compared with osVersion, which svcOpenAdapter copies from the adapter information. 0x601 is
// version 6.1, and a higher value such as 0x602 passes the >= test too.
constexpr uint32_t kSvcWindows7 = 0x601;

// Desktop composition's switch (dwmapi's export by ordinal 102) and query.
struct SvcComposition {
    HRESULT(WINAPI *isEnabled)(BOOL *);
    HRESULT(WINAPI *enable)(UINT);
};
SvcComposition CompositionProcs()
{
    // Loaded on the first call and kept for the life of the process, so the returned pointers stay
    // valid. Without the library, or without one of its exports, the member is null and callers
    // must test it.
    static HMODULE dwm = LoadLibraryA("dwmapi.dll");
    SvcComposition procs = {};
    if (dwm) {
        procs.isEnabled = reinterpret_cast<HRESULT(WINAPI *)(BOOL *)>(
            reinterpret_cast<void *>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
        procs.enable = reinterpret_cast<HRESULT(WINAPI *)(UINT)>(
            reinterpret_cast<void *>(GetProcAddress(dwm, reinterpret_cast<LPCSTR>(uintptr_t(102)))));
    }
    return procs;
}

NTSTATUS SetSourceOwner(const __GlDriverRecord *driver, bool exclusive)
{
    if (!svcKmtThunkTable.D3DKMTSetVidPnSourceOwner)
        return STATUS_INVALID_PARAMETER;
    const D3DKMT_VIDPNSOURCEOWNER_TYPE type = D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE;
    const UINT source = driver->vidPnSourceId;
    D3DKMT_SETVIDPNSOURCEOWNER set = {};
    set.hDevice = driver->device;
    // To release, the structure keeps null pointers and a count of 0, which gives up the device's
    // ownership. To take, it points at the two locals, which live until the call returns.
    if (exclusive) {
        set.pType = &type;
        set.pVidPnSourceId = &source;
        set.VidPnSourceCount = 1;
    }
    return svcKmtThunkTable.D3DKMTSetVidPnSourceOwner(&set);
}

} // namespace

HRESULT svcSetExclusiveMode(__GlCmRecord *, uint32_t take)
{
    __GlDriverRecord *driver = g_openedRecord;
    if (!driver)
        return E_FAIL;
    const bool windows7 = driver->osVersion >= kSvcWindows7;
    if (take) {
        if (windows7) {
            const SvcComposition dwm = CompositionProcs();
            BOOL on = FALSE;
            if (dwm.isEnabled && FAILED(dwm.isEnabled(&on)))
                on = FALSE;
            // Only the first take since the last restore notes the composition state. If it was
            // on, that take stores 1 and turns it off; a second take reads it as off but leaves
            // the stored 1, so the release still turns it back on.
            if (driver->compositionUntouched) {
                driver->compositionUntouched = 0;
                driver->compositionWasOn = on ? 1 : 0;
            }
            // When composition is on and cannot be turned off, the take ends with result 0 but
            // exclusiveOwner 0. Whether the mode is held must therefore be read from
            // exclusiveOwner, not from the result.
            if (on && (!dwm.enable || FAILED(dwm.enable(0)))) {
                driver->exclusiveOwner = 0;
                driver->compositionUntouched = 1;
                return 0;
            }
        }
        // The check mutex is held only while the attempt runs, so that attempts do not overlap;
        // each path below releases it. The exclusive mutex is then tried without waiting, so a
        // mode held elsewhere fails at once.
        WaitForSingleObject(driver->checkExclusiveMutex, INFINITE);
        const DWORD got = WaitForSingleObject(driver->exclusiveMutex, 0);
        // WAIT_ABANDONED also grants the mutex: its former owner ended without releasing it.
        if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
            driver->exclusiveOwner = 0;
            ReleaseMutex(driver->checkExclusiveMutex);
            return E_FAIL;
        }
        const NTSTATUS status = SetSourceOwner(driver, true);
        if (status == STATUS_SUCCESS) {
            // The exclusive mutex stays held for as long as the mode is owned. Windows mutexes
            // belong to a thread, so the release has to come from the thread that took it.
            driver->exclusiveOwner = 1;
            ReleaseMutex(driver->checkExclusiveMutex);
            return 0;
        }
        driver->exclusiveOwner = 0;
        ReleaseMutex(driver->exclusiveMutex);
        ReleaseMutex(driver->checkExclusiveMutex);
        return HRESULT(status);
    }
    HRESULT result = E_FAIL;
    if (driver->exclusiveOwner) {
        const NTSTATUS status = SetSourceOwner(driver, false);
        // The source is given up before the mutex, so whoever gets the mutex next does not find
        // the source still owned by this device. If the kernel refuses, both the mutex and
        // exclusiveOwner are kept and the release can be tried again.
        if (status == STATUS_SUCCESS) {
            driver->exclusiveOwner = 0;
            ReleaseMutex(driver->exclusiveMutex);
        }
        result = HRESULT(status);
    }
    // Runs whether or not the mode was owned. A release after a take that failed on the mutex
    // answers E_FAIL yet still puts composition back and allows the next take to note the state
    // afresh.
    if (windows7 && !driver->compositionUntouched) {
        driver->compositionUntouched = 1;
        const SvcComposition dwm = CompositionProcs();
        if (driver->compositionWasOn && dwm.enable)
            dwm.enable(1);
    }
    return result;
}

NTSTATUS svcGetDisplayModeList(__GlCmRecord *, D3DKMT_HANDLE primary, uint32_t width, uint32_t height)
{
    const __GlDriverRecord *driver = g_openedRecord;
    if (!driver || !svcKmtThunkTable.D3DKMTGetDisplayModeList || !svcKmtThunkTable.D3DKMTSetDisplayMode)
        return STATUS_INVALID_PARAMETER;
    D3DKMT_GETDISPLAYMODELIST list = {};
    list.hAdapter = driver->adapter;
    list.VidPnSourceId = driver->vidPnSourceId;
    // The mode list serves only to pick this scan-line ordering; the function ends by setting the
    // display mode on the primary allocation. 1 stands when no list can be had.
    UINT ordering = 1;
    void *modes = nullptr;
    // The first call has no buffer and returns only the mode count, which sizes the buffer for the
    // second call.
    if (NT_SUCCESS(svcKmtThunkTable.D3DKMTGetDisplayModeList(&list)) && list.ModeCount &&
        osAllocMem(uint32_t(list.ModeCount * sizeof(D3DKMT_DISPLAYMODE)), kTagGeneral, &modes) == kOsOk && modes) {
        list.pModeList = static_cast<D3DKMT_DISPLAYMODE *>(modes);
        // Once there is a buffer the ordering is 2 unless a listed mode shows otherwise. For 1024
        // by 768, a 1920 by 1080 mode with ordering 1 is large enough and brings it back to 1; if
        // the second call fails, 2 stays.
        ordering = 2;
        if (NT_SUCCESS(svcKmtThunkTable.D3DKMTGetDisplayModeList(&list)))
            for (UINT i = 0; i < list.ModeCount; i++) {
                const D3DKMT_DISPLAYMODE &m = list.pModeList[i];
                if (m.Width >= width && m.Height >= height && m.ScanLineOrdering == 1) {
                    ordering = 1;
                    break;
                }
            }
        osFreeMem(modes);
    } else {
        // An empty list and a failed count query come here as well as a failed allocation, and the
        // mode is then set with ordering 1.
        if (!list.ModeCount)
            osDebugPrint(1, "CIL_OS: Invalid SizeInBytes passed to osAllocMem\r\n");
        osDebugPrint(1, "Allocate memory fail for displaymode list\r\n");
    }
    D3DKMT_SETDISPLAYMODE set = {};
    set.hDevice = driver->device;
    set.hPrimaryAllocation = primary;
    set.ScanLineOrdering = ordering;
    set.DisplayOrientation = 1;
    return svcKmtThunkTable.D3DKMTSetDisplayMode(&set);
}

namespace
{

// The escape envelope of a record: the record's adapter and device, the
// request's GPU context, hardware access.
HRESULT SendEnvelope(const __CilEscapeRequest *request, void *data, uint32_t size)
{
    __GlCmRecord *record = svcRecordOf(request->head);
    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = record->adapter;
    escape.hDevice = record->device;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.Flags.Value = 1; // hardware access; the request's flags are not consulted
    escape.pPrivateDriverData = data;
    escape.PrivateDriverDataSize = size;
    // An index at or beyond contextCount gives no context, and the escape goes out with context
    // handle 0. This lets escapes be sent before the record has any GPU context.
    const __CmContext *context =
        request->gpuIndex < record->head.contextCount ? record->head.contexts[request->gpuIndex] : nullptr;
    escape.hContext = context ? KmtOf(context->hContext) : 0;
    return svcKmtThunkTable.D3DKMTEscape(&escape);
}

// The proxy library answers class-1 records itself, except codes 6, 7 and
// 0x8000000, which it first offers as its own 16-byte selector record.
// Records shorter than the 40-byte class-1 form are sent as they are.
HRESULT ProxyEscape(const __CilEscapeRequest *request)
{
    // The size is tested before the cast, since Class and Code may be read only from a record that
    // is long enough.
    if (request->size < QXGM_ESCAPE_RECORD_SIZE)
        return SendEnvelope(request, request->record, request->size);
    auto *escape = static_cast<QxgmEscapeRecord *>(request->record);
    if (escape->Class != QXGM_ESCAPE_CLASS_DEVICE)
        return SendEnvelope(request, request->record, request->size);
    switch (escape->Code) {
    case 6:
    case 7:
    case 0x8000000: {
        // The selector replaces the code in the first word: code 6 becomes 0x4000000, code 7
        // becomes 0x2000000, and 0x8000000 stays as it is.
        const uint32_t selector = escape->Code == 6 ? 0x4000000u : escape->Code == 7 ? 0x2000000u : 0x8000000u;
        uint32_t probe[4] = {selector, escape->Argument, 0, 0};
        // Any status other than 0 means the selector form was not taken, and the original record
        // is sent in its place.
        if (SendEnvelope(request, probe, sizeof probe) != 0)
            return SendEnvelope(request, request->record, request->size);
        // probe[1] carries the argument in and the first result out. Result[1] is not written
        // here, so svcQueryEscape8000000, which clears its record, depends on Result[0] being
        // nonzero on this route.
        if (escape->Code == 0x8000000) {
            escape->Result[0] = probe[1];
            escape->Result[2] = probe[2];
        }
        return 0;
    }
    case 12:
        escape->Result[0] = 1; // one GPU
        return 0;
    case 25:
        // Through svcQueryEscape25 these come back as an entry count of 1024 and an entry size of
        // 8.
        escape->Result[0] = 0x400;
        escape->Result[2] = 8;
        return 0;
    // With the record cleared by SendClass1, this makes svcQueryEscape23 and svcQueryEscape24
    // answer 0, while svcEscapeCode16or17 reports success.
    default:
        return 0; // answered without the kernel, the record untouched
    }
}

} // namespace

HRESULT svcEscape(const __CilEscapeRequest *request)
{
    // head is needed to find the owning record and its adapter and device, so a request without
    // one cannot be sent on either route.
    if (!request || !request->head || !request->record || !svcKmtThunkTable.D3DKMTEscape)
        return E_INVALIDARG;
    if (svcGlobals.useProxyLibrary)
        return ProxyEscape(request);
    return SendEnvelope(request, request->record, request->size);
}

NTSTATUS svcPresent(const SvcPresentRecord *present)
{
    const __GlDriverRecord *record = g_openedRecord;
    if (!present || !record || !svcKmtThunkTable.D3DKMTPresent)
        return STATUS_INVALID_PARAMETER;
    // Through the process's one kernel device; the graphics kernel finds the
    // window's place on the desktop primary.
    D3DKMT_PRESENT kmt = {};
    kmt.hDevice = record->device;
    kmt.hWindow = present->window;
    kmt.hContext = KmtOf(present->context);
    kmt.hSource = present->source;
    kmt.SubRectCnt = present->subRectCount;
    kmt.pSrcSubRects = present->subRects;
    kmt.FlipInterval = present->flipInterval;
    // Bits outside the mask are dropped here and never reach the kernel.
    kmt.Flags = present->flags & kSvcPresentFlagMask;
    return svcKmtThunkTable.D3DKMTPresent(&kmt);
}

uint32_t svcQueryEscape8000000(__GlCmRecord *record, uint32_t argument, uint32_t results[4])
{
    QxgmEscapeRecord escape = {};
    escape.Class = QXGM_ESCAPE_CLASS_DEVICE;
    escape.Code = 0x8000000;
    escape.Argument = argument;
    __CilEscapeRequest request = {&record->head, 0, 0, &escape, QXGM_ESCAPE_RECORD_SIZE};
    // Two zero leading words count as no answer even when the escape succeeded. results is written
    // only on success, so the caller's array is otherwise unchanged.
    if (svcEscape(&request) != 0 || (escape.Result[0] == 0 && escape.Result[1] == 0))
        return 0;
    std::memcpy(results, escape.Result, sizeof escape.Result);
    return 1;
}

namespace
{

// Codes 6 and 7 go to every GPU context of the record in turn.
uint32_t EscapeEveryGpu(__GlCmRecord *record, uint32_t code, uint32_t argument)
{
    // A record without contexts still sends once; index 0 is then out of range in SendEnvelope and
    // goes out with context handle 0. The first failure ends the loop, with the earlier GPU
    // contexts already served.
    const uint32_t count = record->head.contextCount ? record->head.contextCount : 1;
    for (uint32_t i = 0; i < count; i++) {
        QxgmEscapeRecord escape = {};
        escape.Class = QXGM_ESCAPE_CLASS_DEVICE;
        escape.Code = code;
        escape.Argument = argument;
        __CilEscapeRequest request = {&record->head, i, 0, &escape, QXGM_ESCAPE_RECORD_SIZE};
        if (svcEscape(&request) != 0)
            return 0;
    }
    return 1;
}

} // namespace

uint32_t svcEscapeCode6(__GlCmRecord *record, uint32_t argument)
{
    return EscapeEveryGpu(record, 6, argument);
}

uint32_t svcEscapeCode7(__GlCmRecord *record, uint32_t argument)
{
    return EscapeEveryGpu(record, 7, argument);
}

uint32_t svcEscapeCode16or17(__GlCmRecord *record, uint32_t start)
{
    QxgmEscapeRecord escape;
    // Any non-negative status counts as success here, while the queries below accept exactly 0.
    // The escape is left uninitialized because SendClass1 clears it.
    return SendClass1(record, start ? 16 : 17, &escape) >= 0 ? 1 : 0;
}

uint32_t svcQueryEscape23(__GlCmRecord *record)
{
    QxgmEscapeRecord escape;
    // Gives 0 both for a failed escape and for a zero answer, so callers cannot tell the two
    // apart.
    return SendClass1(record, 23, &escape) == 0 && escape.Result[0] != 0 ? 1 : 0;
}

uint32_t svcQueryEscape24(__GlCmRecord *record)
{
    QxgmEscapeRecord escape;
    return SendClass1(record, 24, &escape) == 0 ? escape.Result[0] : 0;
}

void svcQueryEscape25(__GlCmRecord *record, uint32_t *entryCount, uint32_t *entrySize)
{
    QxgmEscapeRecord escape;
    // The status is ignored: after a failure that leaves the record untouched, both outputs are 0,
    // which callers must take as no entries.
    SendClass1(record, 25, &escape);
    *entryCount = escape.Result[0];
    *entrySize = escape.Result[2];
}

uint32_t svcQueryGpuCount(__GlCmRecord *record)
{
    QxgmEscapeRecord escape;
    // Failure and a count of zero both become 1, so callers can loop over or divide by the result.
    if (SendClass1(record, 12, &escape) != 0 || escape.Result[0] == 0)
        return 1;
    return escape.Result[0];
}

void svcFillDeviceCallbacks(__GlCmRecord *record)
{
    D3DDDI_DEVICECALLBACKS &cb = record->callbacks;
    // Cleared first, so the callbacks not assigned below are null and not left over from an
    // earlier fill.
    cb = D3DDDI_DEVICECALLBACKS{};
    cb.pfnAllocateCb = SvcAllocate;
    cb.pfnDeallocateCb = SvcDeallocate;
    cb.pfnRenderCb = SvcRender;
    cb.pfnLockCb = SvcLock;
    cb.pfnUnlockCb = SvcUnlock;
    cb.pfnCreateContextCb = SvcCreateContext;
    cb.pfnDestroyContextCb = SvcDestroyContext;
    cb.pfnCreateSynchronizationObjectCb = SvcCreateSyncObject;
    cb.pfnDestroySynchronizationObjectCb = SvcDestroySyncObject;
    cb.pfnWaitForSynchronizationObjectCb = SvcWaitSyncObject;
    cb.pfnSignalSynchronizationObjectCb = SvcSignalSyncObject;
    // head points into the record itself, so the record must not be moved or copied while the
    // command manager uses it.
    record->head.callbacks = &cb;
    // The record's device and adapter must be set before this runs. This handle comes back as
    // hDevice in the callbacks, where KmtOf turns it into the kernel handle again.
    record->head.hDevice = HandleOf(record->device);
    record->head.hAdapter = HandleOf(record->adapter);
    record->head.sendEscape = svcEscape;
}

