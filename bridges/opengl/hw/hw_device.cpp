// The device part of a hardware context and of the driver-wide hardware
// device: its common-layer device over the current command-manager record,
// the workaround record, the multi-GPU words and the per-GPU arrays; the
// command callback every command-manager record carries, the fence hooks
// and the all-context flush.
//
// No half-built device: a set-up that fails gives back what it made before
// it answers false.
#include <cstring>

#include "device/fence_memory.h"
#include "hw/driver.h"
#include "os/os.h"
#include "variants/variants.h"
#include "wgl/wgl.h"

namespace
{

// Builds and tears down a common-layer device on top of a command-manager record, and answers the
// calls that record makes back. __glHwInitDevice has two forms: with an OS block it sets up a GL
// context's device, without one the driver-wide device. The batch callback and the fence write
// find their device through the record's attachedHw. Fence creation, reading and destruction use
// the driver-wide device in __glDriverState instead, so that one must be live before a fence can
// be made.
constexpr const char kNoMemory[] = "osAlloc - Could not allocate memory \r\n";
constexpr const char kZeroSize[] = "CIL_OS: Invalid SizeInBytes passed to osAllocMem\r\n";

__GlHwDevice *DeviceOfRecord(void *record)
{
    return static_cast<__GlHwDevice *>(static_cast<__GlCmRecord *>(record)->attachedHw);
}

void FreePerGpu(__GlHwDevice *device)
{
    // Walks the whole array rather than the first gpuCount entries, so whatever was allocated
    // before a failure in the set-up loop is given back too.
    for (__GlPerGpuArray &array : device->perGpu) {
        osFreeMem(array.entries);
        array = __GlPerGpuArray{};
    }
}

} // namespace

uint32_t __glHwInitDevice(const __GlOsCallbacks *os, __GlHwDevice *device)
{
    svcGlobals.deviceIdWord = __glDriverState.adapterInfo.Identity.DeviceId;
    if (os) {
        device->cm = glDriver.driverCm;
        device->os = os;
        if (os->getDc)
            device->cm->firstWord = uint32_t(reinterpret_cast<uintptr_t>(os->getDc(os->wglContext)));
    } else {
        __glHwAttachDriverCmRecord();
        device->os = &__glOsCallbackTable;
        device->cm->firstWord = 0;
    }
    // Without the driver's multi-GPU setting the device counts one GPU, whatever the record says.
    device->gpuCount = glDriver.multiGpu ? device->cm->gpuCount : 1;
    device->multiGpu = device->gpuCount >= 2;
    // One bit per GPU: a count of 2 gives (1 << 2) - 1 = 3, bits 0 and 1.
    device->allGpuMask = (1u << device->gpuCount) - 1;
    device->words[0] = device->words[1] = 1;

    __CilCreateParams params = {};
    params.clientCode = kCilClientOpenGL;
    params.frontEndWords[1] = __glDriverState.adapterInfo.OsVersion;
    params.cm = &device->cm->head;
    params.adapterInfo = &__glDriverState.adapterInfo;
    params.optionBlock = glDriver.profileSettings;
    params.gpuCount = device->gpuCount;
    params.memory = &device->cil;
    if (FAILED(cilCreateDevice(&params)))
        return 0;
    device->cil.variants = &glVariantOps;
    // Set before the first allocation that can fail, because __glHwTermDevice destroys the
    // common-layer device only when this mark is set.
    device->deviceLive = 1;
    // A GL context's device lends its options to the record it is attached
    // to (make-current), never to the driver-wide record it starts on.
    if (!os) {
        device->cm->head.options = &device->cil.options;
        device->cm->head.profile = device->cil.profile;
    }

    if (osAllocMem(sizeof(__GlAppWorkarounds), kTagGeneral, reinterpret_cast<void **>(&device->workarounds)) !=
        kOsOk) {
        osDebugPrint(1, "%s", kNoMemory);
        __glHwTermDevice(device);
        return 0;
    }
    device->workarounds->profile = glDriver.profile;

    device->cil.gpuCount = device->gpuCount;
    device->linkedGpuCount = svcQueryGpuCount(device->cm);
    device->privateInfo = svcQueryEscape24(device->cm);

    // Calls the callback directly to learn how many slots each GPU needs; the answer comes back in
    // request.count. It must be given the hook inside the record, since the callback works back
    // from that address.
    __CmHookRequest request = {kCmHookSlotCount, 0, nullptr};
    __glHwCommandCallback(&device->cm->hook, &request);
    for (uint32_t i = 0; i < device->gpuCount; i++) {
        if (request.count == 0)
            osDebugPrint(1, "%s", kZeroSize);
        // A count of zero is handled as a failed allocation. Each slot takes 8 bytes, so 100 slots
        // ask for 800 bytes per GPU.
        if (request.count == 0 ||
            osAllocMem(request.count * 8, kTagGeneral, &device->perGpu[i].entries) != kOsOk) {
            osDebugPrint(1, "%s", kNoMemory);
            __glHwTermDevice(device);
            return 0;
        }
        device->perGpu[i].count = request.count;
    }

    __GlDriverRecord &record = __glDriverRecordTable[0];
    record.vsync = device->cil.options.QxGDW_OGL_VSYNC;
    record.swapInterval = 1;
    record.lastPresent = -1;
    device->clearedWord = 0;

    if (!os) {
        // Registered only when one was made (its id is not 0).
        device->syncSurfaceId = __glHwCreateSyncSurface(device);
        if (device->syncSurfaceId)
            device->cm->syncSurfaceId = device->syncSurfaceId;
        __glHwResetCmContexts(device->cm);
    }
    device->multiGpuCopy = svcQueryEscape23(device->cm);
    return 1;
}

// Also the way out of a failed __glHwInitDevice, so each part is judged by its own mark. The marks
// and pointers are reset on the way, which keeps a second call from destroying the device or
// freeing its memory twice.
void __glHwTermDevice(__GlHwDevice *device)
{
    // A device without a sync surface leaves the record's id alone, because a context's device can
    // sit on the driver-wide record, whose id belongs to another device.
    if (device->syncSurfaceId)
        device->cm->syncSurfaceId = 0;
    device->syncSurfaceId = 0;
    if (device->deviceLive)
        cilDestroyDevice(&device->cil);
    device->deviceLive = 0;
    osFreeMem(device->workarounds);
    device->workarounds = nullptr;
    FreePerGpu(device);
}

uint32_t __glHwCreateSyncSurface(__GlHwDevice *)
{
    // The shared surface and its resource come with the back end's
    // resources; until then a device has none.
    WGL_NOT_BUILT("__glHwCreateSyncSurface");
    return 0;
}

HRESULT __glHwCommandCallback(__CmHook *hook, __CmHookRequest *request)
{
    // Steps back from the hook to the record that contains it, so the hook must be that embedded
    // member and not a copy.
    __GlCmRecord *record = reinterpret_cast<__GlCmRecord *>(reinterpret_cast<uint8_t *>(hook) -
                                                           offsetof(__GlCmRecord, hook));
    __GlHwDevice *device = static_cast<__GlHwDevice *>(record->attachedHw);
    switch (request->kind) {
    case kCmHookBatchHeader: {
        // The batch opens with the sync surface's record.
        if (!request->pointer || request->count < 4) {
            request->count = 0;
            return S_OK;
        }
        const uint32_t header[4] = {device ? device->syncSurfaceId : 0, 0, 0, 0};
        std::memcpy(request->pointer, header, sizeof header);
        request->count = 4;
        return S_OK;
    }
    case kCmHookEndOfBatch:
        // The fences are committed for one GPU only: index 1 gives the mask 2.
        if (device && device->deviceLive)
            cilCommitSubmittedFences(&device->cil, 1u << record->head.currentIndex);
        return S_OK;
    case kCmHookSlotCount:
        request->count = cilDriverIdBase[kCilReferenceKinds];
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT __glHwCreateFenceMemory(void *record, void **memory)
{
    *memory = nullptr;
    // The output is already null here, so a caller sees no stale pointer when the driver-wide
    // device is not live.
    if (!__glDriverState.hw.deviceLive)
        return E_FAIL;
    return cilCreateFenceMemory(&__glDriverState.hw.cil, memory, static_cast<__GlCmRecord *>(record)->currentGpu);
}

void __glHwEmitFenceWrite(void *record, void *memory, uint64_t value, uint32_t **cursor)
{
    // The 64-bit value travels as two words: 0x100000002 is passed as low 2 and high 1. With no
    // live device on the record nothing is emitted and the cursor stays where it was.
    __GlHwDevice *device = DeviceOfRecord(record);
    if (device && device->deviceLive)
        cilEmitFenceWrite(memory, uint32_t(value), uint32_t(value >> 32), 0, cursor, &device->cil);
}

uint32_t __glHwFencePassed(void *, void *memory, uint64_t value)
{
    return cilFencePassedCb(&__glDriverState.hw.cil, memory, value);
}

uint64_t __glHwFenceRead(void *, void *memory)
{
    return cilFenceReadCb(&__glDriverState.hw.cil, memory);
}

void __glHwDestroyFenceMemory(void *, void *memory)
{
    if (memory && __glDriverState.hw.deviceLive)
        cilDestroyFenceMemory(&__glDriverState.hw.cil, memory);
}

HRESULT __glHwFlushAll(__GlHwDevice *device)
{
    return device && device->cm ? cmFlushAll(&device->cm->head) : E_FAIL;
}
