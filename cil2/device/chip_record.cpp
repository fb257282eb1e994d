// The process-wide chip block (one record per chip code), the per-chip
// surface-limit blocks and the shared GPU block pool, with the counts of the
// devices attached and of the devices using the pool. They change under one
// process-wide lock; the counts never fall below 0.
#include <cstring>

#include "device/device.h"
#include "device/device_private.h"
#include "os/os.h"
#include "wire/control_records.h"

namespace
{

// Ties each device to process-wide records that it shares with the other devices on the same chip.
// Attaching allocates the blocks for the first device, creates the pool once a device has a
// command manager, points the device at its chip's slot and refills that slot; the driver is asked
// for clocks and widths last, after the lock is released. Releasing undoes this, and the last
// device out frees the blocks. Each successful attach needs one release, because the counts alone
// decide when the memory goes.
struct ProcessChips {
    __CilChip *chips = nullptr;               // codes 13, 16, 14
    __CilChipSurfaceLimits *limits = nullptr; // the same order
    __CilGpuPool *sharedPool = nullptr;
    int32_t attached = 0;
    int32_t poolUsers = 0;
};

ProcessChips gChips;
volatile uint32_t gChipLock;
const uint32_t kConstantPair[2] = {1, 1};

// Codes other than 13 and 16 land in slot 2, so kCilChipNone has to be refused before this is
// called.
uint32_t ChipSlot(uint32_t code)
{
    return code == kCilChip13 ? 0 : code == kCilChip16 ? 1 : 2;
}

// The bases lie eight bits apart, so revisions 0 to 7 of the three codes each get a bit of their
// own.
uint32_t RevisionBase(uint32_t code)
{
    return code == kCilChip13 ? 0x100u : code == kCilChip16 ? 0x10000u : 0x1000000u;
}

void FreeBlocks()
{
    osFreeMem(gChips.chips);
    osFreeMem(gChips.limits);
    // Attaching allocates only while chips is null, so the pointers must not outlive the memory.
    gChips.chips = nullptr;
    gChips.limits = nullptr;
}

// One class 2 question; 0 when it fails.
void AskChip(__CilDevice *device, uint32_t code, uint32_t *result0, uint32_t *result2)
{
    QxgmEscapeRecord record = {};
    record.Class = QXGM_ESCAPE_CLASS_CHIP;
    record.Code = code;
    if (SUCCEEDED(cilDeviceEscape(device, 0, &record))) {
        if (result0)
            *result0 = record.Result[0];
        if (result2)
            *result2 = record.Result[2];
    }
}

} // namespace

uint32_t cilAttachedDeviceCount()
{
    return static_cast<uint32_t>(gChips.attached);
}

uint32_t cilSharedPoolUserCount()
{
    return static_cast<uint32_t>(gChips.poolUsers);
}

const __CilChip *cilChipBlock()
{
    return gChips.chips;
}

uint32_t cilNextDeviceSerial()
{
    static uint32_t counter;
    osSpinLock(&gChipLock);
    const uint32_t serial = counter++;
    osSpinUnlock(&gChipLock);
    return serial;
}

HRESULT cilAttachChipRecord(__CilDevice *device, const QxgmUmdAdapterInfo *info)
{
    const uint32_t code = info ? cilChipCodeFromDeviceId(info->Identity.DeviceId) : kCilChip13;
    // Code 2 has no chip record: such a device is refused before it attaches.
    if (code == kCilChipNone)
        return E_FAIL;
    osSpinLock(&gChipLock);
    if (gChips.attached == 0 && !gChips.chips) {
        if (osAllocMem(kCilChipCount * sizeof(__CilChip), kTagLongLived,
                       reinterpret_cast<void **>(&gChips.chips)) != kOsOk ||
            osAllocMem(kCilChipCount * sizeof(__CilChipSurfaceLimits), kTagLongLived,
                       reinterpret_cast<void **>(&gChips.limits)) != kOsOk) {
            FreeBlocks();
            osSpinUnlock(&gChipLock);
            return E_OUTOFMEMORY;
        }
    }
    // The first device with a command manager sizes the pool: 524288 for one GPU, 1048576 for two.
    // If creation fails, the attach goes on without it and the next such device tries again.
    if (!gChips.sharedPool && device->cm) {
        gChips.sharedPool = gpuPoolCreate(device->gpuCount * (512u << 10), 1024);
        // Every device of the process reaches it under the chip lock.
        if (gChips.sharedPool)
            gChips.sharedPool->lock = &gChipLock;
    }

    __CilChip *chip = &gChips.chips[ChipSlot(code)];
    device->chip = chip;
    device->chipLimits = &gChips.limits[ChipSlot(code)];
    device->chipConstants = chip->constants;
    if (info)
        std::memcpy(chip->identity, &info->Identity, kCilIdentityBytes);
    chip->chipCode = code;
    gChips.attached++;
    chip->attachState = 2;
    if (gChips.sharedPool && device->cm) {
        gChips.poolUsers++;
        // Remembers that this device was counted, so that release lowers poolUsers only for
        // devices that raised it.
        device->usesSharedPool = 1;
    }
    // The fill reads the chip code through device->chip, so chipCode is stored first.
    cilInitChipSurfaceLimits(device->chipLimits, device);
    for (__CilChipConstant &constant : chip->constants)
        constant = {kConstantPair, -0.5f, -0.5f};
    // Without adapter information the revision is 0.
    const uint32_t revision = info ? info->Identity.RevisionId : 0;
    // The mask keeps the shift below the word's 32 bits; revision 2 of code 16 gives 0x40000.
    chip->revisionBit = RevisionBase(code) << (revision & 31);
    if (code == kCilChip14) {
        chip->chipValue[0] = 844;
        chip->chipValue[1] = 2196;
    } else {
        chip->chipValue[0] = cilSimulatorMode ? 832 : 812;
        chip->chipValue[1] = cilSimulatorMode ? 2168 : 2280;
    }
    osSpinUnlock(&gChipLock);

    if (device->cm) {
        AskChip(device, 1, &chip->memoryClock, &chip->memoryBusWidth);
        AskChip(device, 2, &chip->linkWidth, nullptr);
        AskChip(device, 4, &chip->engineClock, nullptr);
    }
    return S_OK;
}

void cilReleaseChipRecord(__CilDevice *device)
{
    // A device that never attached, or was already released, has no chip, so the count drops once
    // per attach.
    if (!device->chip)
        return;
    osSpinLock(&gChipLock);
    if (device->cm) {
        // This is a copy of the process-wide pointer, so it is only cleared; the pool itself goes
        // with its last user below.
        device->sharedPool = nullptr;
        gpuPoolDestroy(device, device->gpuPool);
        device->gpuPool = nullptr;
    }
    gChips.attached--;
    if (device->usesSharedPool && gChips.sharedPool) {
        gpuPoolReleaseDevice(gChips.sharedPool, device);
        gChips.poolUsers--;
        if (gChips.poolUsers <= 0) {
            gChips.poolUsers = 0;
            gpuPoolDestroy(device, gChips.sharedPool);
            gChips.sharedPool = nullptr;
        }
    }
    device->usesSharedPool = 0;
    if (gChips.attached < 0)
        gChips.attached = 0;
    else if (gChips.attached == 0)
        FreeBlocks();
    device->chip = nullptr;
    device->chipLimits = nullptr;
    device->chipConstants = nullptr;
    osSpinUnlock(&gChipLock);
}

__CilGpuPool *cilSharedGpuPool()
{
    return gChips.sharedPool;
}
