// Creation and destruction of the common-layer device: the chip record, the
// device profile, the options, the kernel driver's answers and the command
// manager's callbacks, in that order.
//
// No half-built device: a device that fails a step gives back everything it
// took before the status is returned. Without a usable "QxDApp.cfg" the
// device carries a no-application profile record (id 0, no data).
#include <cstring>
#include <initializer_list>

#include "device/device.h"
#include "device/device_private.h"
#include "device/fence_memory.h"
#include "math/math.h"
#include "os/os.h"
#include "profile/profile_os.h"
#include "util/slot_pool.h"
#include "wire/control_records.h"

namespace
{

// Words 3-4, 5-6 and 7-8 of the profile data: the chip flag words of chips
// 13, 16 and 14.
void ClearOtherChipFlags(__CilAppProfile *profile, uint32_t code)
{
    uint8_t *data = profRecordData(profile);
    const uint32_t keep = code == kCilChip13 ? 3 : code == kCilChip16 ? 5 : 7;
    for (uint32_t first : {3u, 5u, 7u}) {
        if (first == keep)
            continue;
        for (uint32_t word = first; word < first + 2; word++)
            if ((word + 1) * 4 <= profile->dataLength)
                std::memset(data + word * 4, 0, 4);
    }
}

HRESULT LoadProfile(__CilDevice *device)
{
    __CilProfileDb *db = nullptr;
    profLoadDatabase(device, kProfDeviceDatabaseName, cilSimulatorMode, &db);
    __CilAppProfile *record = nullptr;
    HRESULT status = profCreateRecord(db, &record);
    osFreeMem(db);
    if (FAILED(status) || !record)
        return E_OUTOFMEMORY;
    ClearOtherChipFlags(record, cilDeviceChipCode(device));
    if (record->appId == 329)
        record->appId = 330;
    device->profile = record;
    return S_OK;
}

// What the device holds, given back in the reverse order of taking.
void Release(__CilDevice *device)
{
    // A frame's time stamps never dumped: their blocks go with the pool.
    slotPoolDestroy(device->timeStampList);
    device->timeStampList = nullptr;
    if (device->gpuCount > 1 && device->multiGpuPool)
        slotPoolDestroy(device->multiGpuPool);
    device->multiGpuPool = nullptr;
    // The OpenGL build's command manager and its process-wide allocation
    // manager belong to the driver, which destroys them itself.
    const bool ownsManager = device->cm && device->clientCode != kCilClientOpenGL;
    if (ownsManager)
        mmiDestroyAllocationManager(device->cm);
    if (ownsManager && device->cm->amFenceMemory && device->cm->fenceCallbacks.destroyFenceMemory) {
        device->cm->fenceCallbacks.destroyFenceMemory(device->cm->fenceCallbacks.context,
                                                      device->cm->amFenceMemory);
        device->cm->amFenceMemory = nullptr;
    }
    cilReleaseChipRecord(device);
    osFreeMem(device->profile);
    device->profile = nullptr;
}

} // namespace

HRESULT cilDeviceEscape(__CilDevice *device, uint32_t gpuIndex, QxgmEscapeRecord *record)
{
    __CmDevice *head = device->cm;
    if (!head || !head->sendEscape)
        return E_FAIL;
    __CilEscapeRequest request = {head, gpuIndex, 0, record, QXGM_ESCAPE_RECORD_SIZE};
    return head->sendEscape(&request);
}

CilOptionInputs cilOptionInputsFromDevice(__CilDevice *device)
{
    CilOptionInputs in{};
    in.device = device;
    in.clientCode = device->clientCode;
    in.osVersion = device->osVersion;
    in.profile = device->profile;
    in.chipCode = cilDeviceChipCode(device);
    if (device->chip) {
        in.memoryClock = device->chip->memoryClock;
        in.engineClock = device->chip->engineClock;
    }
    if (device->chipLimits) {
        in.packingCapability = device->chipLimits->words[kCilLimitFlags] & 1;
        in.prefetchWord = &device->chipLimits->words[kCilLimitKept];
    }
    in.gpuCount = device->gpuCount;
    in.simulatorMode = cilSimulatorMode;
    return in;
}

void cilInitCmCallbacks(__CilDevice *device)
{
    if (!device->cm)
        return;
    __CmDeviceCallbacks callbacks = {};
    callbacks.createFenceMemory = cilFenceCreateCb;
    callbacks.writeFence = cilFenceWriteCb;
    callbacks.fencePassed = cilFencePassedCb;
    callbacks.readFence = cilFenceReadCb;
    callbacks.destroyFenceMemory = cilFenceDestroyCb;
    callbacks.context = device;
    if (device->options.QxGDW_Allocation_Manager) {
        callbacks.wantsAllocationManager = 1;
        callbacks.reservedVideoMemory = device->options.QxGDW_D3D_UseReservedVidMM;
    }
    cmSetDeviceCallbacks(device->cm, &callbacks);
}

HRESULT cilCreateDevice(const __CilCreateParams *params)
{
    if (!params || !params->memory || params->gpuCount == 0 || params->gpuCount > kCilMaxGpus)
        return E_INVALIDARG;
    auto *device = static_cast<__CilDevice *>(params->memory);
    std::memset(device, 0, sizeof *device);
    device->serial = cilNextDeviceSerial();
    device->clientCode = params->clientCode;
    device->interfaceVersion = params->frontEndWords[0];
    device->osVersion = params->frontEndWords[1];
    device->frontEndWord = params->frontEndWords[2];
    device->cm = params->cm;
    device->gpuCount = params->gpuCount;
    device->bindingTable = device->bindingEntries;

    uint32_t features = 0;
    mathDetectCpuFeatures(&features);
    mathSelectRoutines(features);
    cilBuildDriverIdBases();

    HRESULT status = cilAttachChipRecord(device, params->adapterInfo);
    if (FAILED(status))
        return status;
    cilInitRegDefaults(device);
    status = LoadProfile(device);
    if (FAILED(status)) {
        Release(device);
        return status;
    }
    device->chip->memorySize = params->adapterInfo ? params->adapterInfo->VideoMemorySize : 0;
    if (params->adapterInfo)
        std::memcpy(&device->modelSkipCpuCopy, reinterpret_cast<const uint8_t *>(params->adapterInfo) + 148, 4);

    CilOptionInputs inputs = cilOptionInputsFromDevice(device);
    cilReadRegOptions(&device->options, &inputs);
    cilReadSyncOptions(params->optionBlock, &device->options, &inputs);

    status = cilQueryKmdCaps(device);
    if (FAILED(status)) {
        Release(device);
        return status;
    }
    // The OpenGL build's command manager sets up its own callbacks, fences
    // and allocation manager.
    if (device->clientCode != kCilClientOpenGL)
        cilInitCmCallbacks(device);
    if (device->cm)
        engInitRegisterHeaders(device);

    for (auto &group : device->drawPathWords) {
        group[0] = group[1] = 0;
        group[2] = group[3] = 1;
    }
    device->drawPathWord = 0;
    device->syncPending = 1;
    device->drawLeadWord = 0x54005c01;
    for (auto &words : device->gpuFences) {
        words[0] = 0;
        words[1] = 1;
        words[2] = 0;
        words[3] = 1;
    }
    if (device->gpuCount > 1) {
        device->multiGpuPool = slotPoolCreate(128, 12);
        if (!device->multiGpuPool) {
            Release(device);
            return E_OUTOFMEMORY;
        }
        device->multiGpuElementCount = 4;
    }
    return status;
}

HRESULT cilDestroyDevice(__CilDevice *device)
{
    // The blit code frees the internal surface and the state buffer.
    if (device->releaseBlitState)
        device->releaseBlitState(device);
    if (device->releaseCompressState)
        device->releaseCompressState(device);
    if (device->releaseVideoState)
        device->releaseVideoState(device);
    Release(device);
    return S_OK;
}
