// Device creation and destruction: InitDevice turns a device block into a
// working device (contexts, the shared state record, the hardware device
// with the common-layer device, the multi-GPU resync objects, the shader
// caches, the function table and the device-level escapes);
// DestroyDeviceCore undoes any state of it and frees the block.
//
// Every failure of InitDevice runs DestroyDeviceCore, so a failed creation
// holds nothing: no context, allocation, synchronisation object or heap
// block.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "cull/sw_cull.h"
#include "ddi/draw_path.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "util/hash_table.h"
#include "wire/control_records.h"

namespace
{

constexpr uint32_t kBlockAlign = 16;

constexpr uint32_t RoundUp(uint32_t bytes)
{
    // Rounds up to the next multiple of 16: 20 becomes 32, and 32 stays 32.
    return (bytes + kBlockAlign - 1) & ~(kBlockAlign - 1);
}

// The device block holds, in this order, the D3D9Device, the contexts, the hardware record and the
// common-layer device. The contexts and the hardware record are thus never freed on their own.
constexpr uint32_t ContextsOffset()
{
    return RoundUp(sizeof(D3D9Device));
}
constexpr uint32_t HardwareOffset(uint32_t contexts)
{
    return ContextsOffset() + contexts * RoundUp(sizeof(__CmContext));
}
constexpr uint32_t CilOffset(uint32_t contexts)
{
    return HardwareOffset(contexts) + kHwRecordBytes;
}

uint8_t *Bytes(D3D9Device *device)
{
    return reinterpret_cast<uint8_t *>(device);
}

// Profiles of these ids get neither the activity escape nor its release.
bool QuietProfile(uint32_t id)
{
    return id == 10 || id == 11 || id == 13 || id == 14;
}

// Bits of the word d3d9ProfileFlags returns. The event-wait bit is read both at creation and at
// destruction, so the profile must stay set until the query is destroyed.
constexpr uint32_t kProfileNoAsyncLocks = 1u << 3;
constexpr uint32_t kProfileEventWait = 1u << 4;
constexpr uint32_t kProfileRegisterProcess = 1u << 7;
constexpr uint32_t kQueryTypeEvent = 8;

// The pass-through pixel shader every device creates: version 2.0, input
// colour v0 moved to oC0.
constexpr uint32_t kDefaultPixelShader[8] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                                             0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};

// DestroyDeviceCore frees the block, so the device pointer is dead once this returns. A caller of
// InitDevice must neither use nor free the device after a failure.
HRESULT Fail(D3D9Device *device, HRESULT status)
{
    DestroyDeviceCore(device);
    return status;
}

// Null until CreateHwDevice has run, since that call receives the address of the field. Teardown
// after an early failure sees the null, which is why the two tests below check for it.
const CilRegOptions *Options(const D3D9Device *device)
{
    return device->options;
}

bool SoftwareVertexPath(const CilRegOptions *o)
{
    return o && (o->QxGDW_D3D_ForceSWTL || o->QxGDW_D3D_SwCulling);
}

// True whenever SoftwareVertexPath is, and also for the temporary-buffer option alone.
bool UploadRingWanted(const CilRegOptions *o)
{
    return o && (o->QxGDW_D3D_ForceSWTL || o->QxGDW_D3D_SwCulling || o->QxGDW_D3D_EnableTMPBuffer);
}

// Creates the contexts inside the device block. Without an adapter query callback there is one;
// otherwise the queried count is raised to at least one and then cut to the capacity the block was
// allocated for.
HRESULT CreateContexts(D3D9Device *device, D3D9Adapter *adapter, const D3DDDIARG_CREATEDEVICE *create)
{
    __CmDevice &cm = device->cm;
    uint32_t count = 1;
    if (adapter->callbacks.pfnQueryAdapterInfoCb)
        count = cmQueryMultiGpuMode(&cm, adapter->hRuntimeAdapter, adapter->callbacks.pfnQueryAdapterInfoCb,
                                    d3d9MultiGpuModeWord(adapter->profile));
    if (count < 1)
        count = 1;
    if (count > device->contextCapacity)
        count = device->contextCapacity;
    // The runtime's create record is the external-buffer record: buffers it
    // hands over are written into, otherwise the context asks for its own.
    const __CmExternalBuffers external = {static_cast<uint32_t *>(create->pCommandBuffer),
                                          create->CommandBufferSize,
                                          create->pAllocationList,
                                          create->AllocationListSize,
                                          create->pPatchLocationList,
                                          create->PatchLocationListSize};
    cm.contextCount = count;
    for (uint32_t i = 0; i < count; i++)
        cm.contexts[i] = reinterpret_cast<__CmContext *>(Bytes(device) + ContextsOffset() +
                                                         i * RoundUp(sizeof(__CmContext)));
    for (uint32_t i = 0; i < count; i++) {
        const __CmCreateInfo info = {0, i + 1, &external};
        const HRESULT status = cmCreateContext(cm.contexts[i], &cm, &info);
        // The count is cut back so that teardown destroys only finished contexts: if the third of
        // four fails, it becomes 2 and contexts 0 and 1 are released.
        if (FAILED(status)) {
            cm.contextCount = i; // the failed one gave back what it took
            return status;
        }
    }
    cm.targetMask = 1;
    return S_OK;
}

// The resync context and one mutex per GPU context; a failure leaves the
// device without them.
void CreateResyncObjects(D3D9Device *device)
{
    __CmDevice &cm = device->cm;
    device->resyncMask = ~0u;
    D3DDDICB_CREATECONTEXT create = {};
    create.NodeOrdinal = 0;
    create.EngineAffinity = 1;
    if (FAILED(cm.callbacks->pfnCreateContextCb(cm.hDevice, &create)))
        return;
    // A non-null presentContext is what tells DestroyResyncObjects that there is something to
    // release.
    cm.presentContext = create.hContext;
    for (uint32_t i = 0; i < cm.contextCount; i++) {
        const __CmSyncObjectRequest request = {kCmSyncMutex, 0, 0, &cm.contextMutex[i]};
        if (FAILED(cmCreateSyncObject(&request, &cm))) {
            // Rolls back the whole array, not only the mutexes made so far; entries never created
            // are still zero from InitDevice and are skipped.
            for (D3DKMT_HANDLE &mutex : cm.contextMutex) {
                if (mutex) {
                    D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {mutex};
                    cm.callbacks->pfnDestroySynchronizationObjectCb(cm.hDevice, &destroy);
                }
                mutex = 0;
            }
            D3DDDICB_DESTROYCONTEXT destroy = {cm.presentContext};
            cm.callbacks->pfnDestroyContextCb(cm.hDevice, &destroy);
            cm.presentContext = nullptr;
            return;
        }
    }
}

// Does nothing when creation was skipped or rolled back. Clearing the handles makes a second call
// harmless.
void DestroyResyncObjects(D3D9Device *device)
{
    __CmDevice &cm = device->cm;
    if (!cm.presentContext || !cm.callbacks)
        return;
    for (D3DKMT_HANDLE &mutex : cm.contextMutex) {
        if (mutex) {
            D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {mutex};
            cm.callbacks->pfnDestroySynchronizationObjectCb(cm.hDevice, &destroy);
        }
        mutex = 0;
    }
    D3DDDICB_DESTROYCONTEXT destroy = {cm.presentContext};
    cm.callbacks->pfnDestroyContextCb(cm.hDevice, &destroy);
    cm.presentContext = nullptr;
}

// Copies the function table: 121 entries from Windows 7 on, the first 99 on
// Windows Vista (the runtime's later entries stay as they were).
void CopyFunctionTable(const D3D9Device *device, D3DDDI_DEVICEFUNCS *out)
{
    // Options may be null, in which case the ordinary table is used.
    const D3DDDI_DEVICEFUNCS &table = device->options && device->options->VoVID_UzudovAredodiViruzo
                                          ? kD3d9StereoDeviceFuncs
                                          : kD3d9DeviceFuncs;
    // The count is in pointers, as the table is copied as a plain array; both driver tables must
    // therefore keep the runtime's entry order.
    const uint32_t entries =
        device->osVersion >= 0x601 ? D3DDDI_DEVICEFUNCS_ENTRIES : D3DDDI_DEVICEFUNCS_VISTA_ENTRIES;
    std::memcpy(static_cast<void *>(out), &table, entries * sizeof(void *));
}

// Steps that need the runtime's callbacks and a finished hardware device. Any status other than
// S_OK makes InitDevice tear the device down, even a success code.
HRESULT FinishWithCallbacks(D3D9Device *device, D3DDDIARG_CREATEDEVICE *create)
{
    CilRegOptions *o = device->options;
    const uint64_t flags = d3d9ProfileFlags(device->profile);
    if (create->pDeviceFuncs)
        CopyFunctionTable(device, create->pDeviceFuncs);
    if (device->cm.callbacks->pfnEscapeCb) {
        // The kernel driver keeps a copy of the eight adapter settings.
        QxgmEscapeRecord answer;
        const HRESULT status = d3d9DeviceEscape(
            device, 21, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(o->adapterSettings)), 0, &answer);
        if (status != S_OK)
            return status;
    }
    // Must follow the table copy, which would otherwise put the entries back. The three functions
    // stay only if the profile does not forbid them, the multi-core option is on and bit 0 of the
    // creation flags is set; failing any one of these removes all three.
    if (create->pDeviceFuncs &&
        ((flags & kProfileNoAsyncLocks) || !o->QxGDW_MultiCoreEnable || !(create->Flags.Value & 1))) {
        create->pDeviceFuncs->pfnLockAsync = nullptr;
        create->pDeviceFuncs->pfnUnlockAsync = nullptr;
        create->pDeviceFuncs->pfnRename = nullptr;
    }
    HardwareDevice *hw = device->hw;
    if (UploadRingWanted(o))
        hwCall(hw, kHwUploadRingAttach);
    // Software vertex work gets fence memory for each context that has none yet, and the
    // vertex-buffer system cache option is forced to 0.
    if (SoftwareVertexPath(o)) {
        for (uint32_t i = 0; i < device->cm.contextCount; i++)
            if (i < kMaxGpuContexts && !device->swFenceMemory[i])
                hwCall(hw, kHwCreateFenceMemory, reinterpret_cast<HwWord>(&device->swFenceMemory[i]), i);
        o->QxGDW_D3D_DisableVBSysCache = 0;
        UpdateSwCullStatistics(device, 1, 0);
    }
    if (device->Interface <= 7)
        o->QxGDW_DirectSysmemAccess = 0;
    // Unlike the query below, a failure here ends the creation.
    HRESULT status = CreateInternalPixelShader(device, kDefaultPixelShader, sizeof kDefaultPixelShader,
                                               &device->defaultPixelShader);
    if (FAILED(status))
        return status;
    // These are the Direct3D 9 defaults: all four colour channels written, and counter-clockwise
    // faces culled.
    D3DDDIARG_RENDERSTATE colorWrite = {D3DRS_COLORWRITEENABLE, 0xF}, cull = {D3DRS_CULLMODE, 3};
    hwCall(hw, kHwSetRenderState, reinterpret_cast<HwWord>(&colorWrite));
    hwCall(hw, kHwSetRenderState, reinterpret_cast<HwWord>(&cull));
    if (flags & kProfileEventWait) {
        // The call receives the address of this pair, and its handle member is read back
        // afterwards. Failure is tolerated: the handle becomes null and teardown skips it.
        struct {
            uint32_t type;
            HANDLE handle;
        } query = {kQueryTypeEvent, nullptr};
        if (FAILED(hwCall(hw, kHwCreateQuery, reinterpret_cast<HwWord>(&query))))
            query.handle = nullptr;
        device->eventQuery = query.handle;
        device->eventQueryPending = 0;
    }
    return S_OK;
}

HRESULT SendDeviceEscapes(D3D9Device *device)
{
    const uint32_t id = d3d9ProfileId(device->profile);
    const uint64_t flags = d3d9ProfileFlags(device->profile);
    QxgmEscapeRecord answer;
    if (!QuietProfile(id)) {
        const HRESULT status = d3d9DeviceEscape(device, 14, 0, 1, &answer);
        if (status != S_OK)
            return status;
        // Recorded at once, so that if the second escape fails, DestroyDeviceCore still sends the
        // matching release, code 15.
        device->activitySent = 1;
    }
    if ((flags & kProfileRegisterProcess) && id != 165) {
        const HRESULT status = d3d9DeviceEscape(device, 22, 0, 1, &answer);
        if (status != S_OK)
            return status;
    }
    return S_OK;
}

} // namespace

// The argument is the capacity, not the number of contexts later in use. InitDevice may place the
// hardware record earlier than this layout does, but never later.
uint32_t d3d9DeviceBlockBytes(uint32_t contexts)
{
    return CilOffset(contexts) + RoundUp(sizeof(__CilDevice));
}

D3D9Device *d3d9AllocDeviceBlock(uint32_t contexts)
{
    if (contexts > kMaxGpuContexts)
        return nullptr;
    void *block = nullptr;
    const uint32_t bytes = d3d9DeviceBlockBytes(contexts);
    if (osAllocMem(bytes, kTagGeneral, &block) != kOsOk)
        return nullptr;
    auto *device = static_cast<D3D9Device *>(block);
    // InitDevice relies on these two fields being set beforehand. Nothing else in the block is
    // initialised here.
    device->blockBytes = bytes;
    device->contextCapacity = contexts;
    return device;
}

// The same record carries the request out and the reply back. It is cleared first, so a result
// word that nobody fills in reads as zero.
HRESULT d3d9DeviceEscape(D3D9Device *device, uint32_t code, uint32_t argument, uint32_t flags,
                         QxgmEscapeRecord *answer)
{
    std::memset(answer, 0, sizeof *answer);
    answer->Class = QXGM_ESCAPE_CLASS_DEVICE;
    answer->Code = code;
    answer->Argument = argument;
    const __CilEscapeRequest request = {&device->cm, 0, flags, answer, QXGM_ESCAPE_RECORD_SIZE};
    return SendEscape(&request);
}

HRESULT InitDevice(D3D9Device *device, D3D9Adapter *adapter, D3DDDIARG_CREATEDEVICE *create)
{
    // The two sizes were set by the allocation and must survive the clearing. Only the D3D9Device
    // itself is zeroed, not the contexts or the hardware record behind it.
    const uint32_t bytes = device->blockBytes, capacity = device->contextCapacity;
    std::memset(static_cast<void *>(device), 0, sizeof *device);
    device->blockBytes = bytes;
    device->contextCapacity = capacity;
    device->tag = kDeviceTag;
    device->ffKey.dirty = 1; // the first draw picks its generated vertex shader
    device->Interface = create->Interface;
    __CmDevice &cm = device->cm;
    cm.adapter = adapter;
    cm.hDevice = create->hDevice;
    cm.hAdapter = adapter->hRuntimeAdapter;
    cm.sendEscape = SendEscape;
    // Listed before the first step that can fail, because the failure path always unlists.
    drvListLive(&device->live, device, kLiveDevice);
    const bool callbacks = create->pCallbacks != nullptr;

    HRESULT status = d3d9QueryAdapterInfo(adapter, &device->adapterInfo);
    if (FAILED(status))
        return Fail(device, status);
    d3d9TakeHostWords(&device->adapterInfo);
    cilSimulatorMode = 0; // no chip simulator answers the adapter query here
    device->osVersion = device->adapterInfo.OsVersion;
    device->profile = adapter->profile;
    cm.profile = adapter->profile;

    if (callbacks) {
        // The table is copied into the device, so later calls do not depend on the runtime's
        // create record staying in memory.
        device->runtimeCallbacks = *create->pCallbacks;
        cm.callbacks = &device->runtimeCallbacks;
        status = CreateContexts(device, adapter, create);
        if (FAILED(status))
            return Fail(device, status);
        QxgmEscapeRecord answer;
        status = d3d9DeviceEscape(device, 20, 0, 0, &answer);
        if (FAILED(status))
            return Fail(device, status);
        // The record's first two words are the shared engine lock the
        // memory manager takes around the use count.
        device->sharedState =
            reinterpret_cast<QxgmSharedStateRecord *>(static_cast<uintptr_t>(answer.Result[0]));
        if (device->sharedState)
            cm.sharedEngineLock = &device->sharedState->EngineLock;
    }
    if (osAllocMem(4, kTagGeneral, reinterpret_cast<void **>(&device->smallBlock)) != kOsOk)
        return Fail(device, E_OUTOFMEMORY);

    // Placed after the contexts actually in use. With a capacity of 4 and 2 contexts, it begins
    // two context sizes earlier than the allocation allowed for, and still fits. Without callbacks
    // the context count is 0.
    auto *hw = reinterpret_cast<HardwareDevice *>(Bytes(device) + HardwareOffset(cm.contextCount));
    HwCreateParams params = {};
    params.clientCode = kClientD3D9;
    params.interfaceVersion = device->Interface;
    params.osVersion = device->osVersion;
    params.device = device;
    params.callbacks = &kSwDrawCallbacks;
    params.shadow = callbacks ? &device->state : nullptr;
    params.settings = adapter->settings;
    params.noCallbacks = callbacks ? 0 : 1;
    params.adapterInfo = &device->adapterInfo;
    params.hw = hw;
    params.chipBlock = &device->chipBlock;
    params.settingsRecord = &device->options;
    params.gpuCount = cm.contextCount ? cm.contextCount : 1;
    hwInitRecord(hw, &kHwMethods);
    // Stored before CreateHwDevice so that a failure inside it still reaches the hardware teardown
    // in DestroyDeviceCore.
    device->hw = hw;
    cm.hook = callbacks ? &hw->hook : nullptr;
    status = CreateHwDevice(&params, hw);
    if (FAILED(status))
        return Fail(device, status);
    device->multiGpuMode = hw->multiGpuMode;

    // Resync objects are needed only with several contexts in a multi-GPU mode, and their absence
    // does not fail the creation.
    if (callbacks && cm.contextCount > 1 && device->multiGpuMode)
        CreateResyncObjects(device);

    // One set of parameters serves every cache, and these tables grow when full. All of them are
    // created before any is checked; teardown copes with the missing ones. Index 2 is the
    // declaration cache.
    const HashCreateParams cache = {12, 8, 1024, 1, kHashGrowWhenFull};
    for (__CilHashTable *&table : device->shaderCaches)
        table = hashCreate(&cache);
    for (__CilHashTable *table : device->shaderCaches)
        if (!table)
            return Fail(device, E_OUTOFMEMORY);

    if (callbacks) {
        status = FinishWithCallbacks(device, create);
        // A success code other than S_OK becomes E_FAIL, so the caller never sees success for a
        // device that has been freed.
        if (FAILED(status) || status != S_OK)
            return Fail(device, FAILED(status) ? status : E_FAIL);
    }
    if (callbacks && cm.callbacks->pfnEscapeCb && device->profile) {
        status = SendDeviceEscapes(device);
        if (status != S_OK)
            return Fail(device, FAILED(status) ? status : E_FAIL);
    }
    // Done after every step that can fail, so a failed creation leaves desktop composition as it
    // was.
    const uint32_t id = d3d9ProfileId(device->profile);
    if (callbacks && (id == 175 || id == 176 || id == 181) &&
        device->options->QxGDW_VIDEO_ClinkFileEVRWithOverlay)
        DisableDwmComposition();
    // On entry this field held the runtime's handle, saved in cm.hDevice above; on return it holds
    // the driver's own.
    create->hDevice = device;
    return S_OK;
}

// Runs on finished and half-built devices alike, so each step tests what it needs. The order is
// from users to providers: shaders and caches, then resources, the hardware device, the contexts,
// and the block last.
void DestroyDeviceCore(D3D9Device *device)
{
    __CmDevice &cm = device->cm;
    const CilRegOptions *o = Options(device);
    if (device->activitySent && cm.callbacks && cm.callbacks->pfnEscapeCb) {
        QxgmEscapeRecord answer;
        d3d9DeviceEscape(device, 15, 0, 1, &answer); // result ignored
    }
    device->activitySent = 0;
    DestroySwCullState(device);
    HardwareDevice *hw = device->hw;
    // A record whose common-layer device was never created has no ring to detach.
    if (hw && hw->cilCreated) {
        // By the attachment, not the options: a failed software record
        // clears them after the ring was taken.
        hwCall(hw, kHwUploadRingDetach);
        if (SoftwareVertexPath(o))
            UpdateSwCullStatistics(device, 0x20000, 0);
    }
    // Pending commands go out before the objects they may refer to are deleted.
    if (hw && cm.contextCount)
        cmFlushAll(&cm);
    // The default pixel shader drops its own reference first: the caches'
    // release deletes whatever they still hold.
    DeleteDefaultPixelShader(device);
    if (hw) {
        ReleaseShaderCaches(device);
        ReleaseDeclCache(device);
    }
    // The tables follow their contents, since the two releases above walk them. On an early
    // failure some or all are null.
    for (__CilHashTable *&table : device->shaderCaches) {
        hashDestroy(table);
        table = nullptr;
    }
    ReleaseGlowRedirection(device);
    osFreeMem(device->smallBlock);
    device->smallBlock = nullptr;
    if (hw) {
        if ((d3d9ProfileFlags(device->profile) & kProfileEventWait) && device->eventQuery)
            hwCall(hw, kHwDestroyQuery, reinterpret_cast<HwWord>(device->eventQuery));
        device->eventQuery = nullptr;
        // Remaining resources are released while the hardware device still exists to do it.
        d3d9DestroyLiveResources(device);
        hwCall(hw, kHwDestroy);
        device->hw = nullptr;
    }
    drvSetDestroy(&device->objects);
    DestroyResyncObjects(device);
    // Contexts outlast the hardware device and the resync objects. The count covers only those
    // CreateContexts completed.
    for (uint32_t i = 0; i < cm.contextCount; i++)
        cmDestroyContext(cm.contexts[i]);
    cm.contextCount = 0;
    device->profile = nullptr;
    drvUnlistLive(&device->live);
    // Clearing the tag, along with the unlisting, makes d3d9IsLiveDevice reject the old handle.
    device->tag = 0;
    osFreeMem(device);
}

bool d3d9IsLiveDevice(HANDLE hDevice)
{
    // The list is consulted first, so the tag is read only from memory known to hold a listed
    // device.
    return drvIsLive(hDevice, kLiveDevice) && static_cast<D3D9Device *>(hDevice)->tag == kDeviceTag;
}

HRESULT APIENTRY d3d9DestroyDevice(HANDLE hDevice)
{
    // An unknown handle is a device already gone.
    if (!d3d9IsLiveDevice(hDevice))
        return S_OK;
    auto *device = static_cast<D3D9Device *>(hDevice);
    // These steps apply to a finished device and are not part of the failure path of InitDevice.
    // They come first because DestroyDeviceCore takes away the hardware device and then frees the
    // block.
    WriteHeldTimeStamps(device);
    DestroyShadowResources(device);
    DestroyBlitStagingBuffer(device);
    FreeUploadBuffers(device);
    ReleasePresentOverlays(&device->gpuLoad, device);
    DestroyDeviceCore(device);
    return S_OK;
}
