// The release of one surface slot, which the batch start's walk of the
// released bindings and the slot code share.
#include "cm/cm.h"
#include "device/device.h"
#include "resource/record.h"

namespace
{

constexpr uint8_t kNoSlot = 255;
constexpr uint32_t kKindTag = 48, kKindRelease = 51;

void Put(uint32_t **at, uint32_t word)
{
    *(*at)++ = word;
}

} // namespace

// Returns null when the record has no entry list or no entry with this serial, so callers must
// test the result.
CilDeviceEntry *cilDeviceEntry(const CilAllocRecord *record, uint32_t serial)
{
    for (uint32_t i = 0; record->deviceEntries && i < record->deviceEntryCount; i++)
        if (record->deviceEntries[i].serial == serial)
            return &record->deviceEntries[i];
    return nullptr;
}

// All the patches attach to the single zero dword behind the skip header, so the stream grows by
// two dwords whatever the count.
void cilBarePatches(__CilDevice *device, uint32_t **at, const uint32_t *kinds, uint32_t count, uint32_t index)
{
    Put(at, kCilSkipOneDword);
    uint32_t *body = *at;
    Put(at, 0);
    for (uint32_t i = 0; i < count; i++)
        AddPatchListEntry(kinds[i], device->cm, body, index);
}

// Clears the CPU-side bookkeeping, then writes exactly four dwords at *at, for which the caller
// must have room.
void cilReleaseSlot(__CilDevice *device, uint32_t slot, uint32_t patches, uint32_t **at)
{
    // Keeps the 64-bit shifts below in range; slot 64 would wrap to 0.
    slot &= 63;
    CilAllocRecord **table = cilSlotTable(device);
    device->slotUseMask &= ~(1ull << slot);
    device->slotWriteMask &= ~(1ull << slot);
    // The entry is found through the table, so it must be marked before the table slot is cleared.
    if (table[slot])
        if (CilDeviceEntry *e = cilDeviceEntry(table[slot], device->serial))
            e->slot = kNoSlot;
    table[slot] = nullptr;
    Put(at, kCilSkipOneDword);
    uint32_t *body = *at;
    Put(at, 0);
    cmAddUnbindPatches(0, body, device->cm, slot);
    if (patches & kCilReleaseTagPatch)
        AddPatchListEntry(kKindTag, device->cm, body, slot);
    if (patches & kCilReleasePatch)
        AddPatchListEntry(kKindRelease, device->cm, body, slot);
    // Slot 3 gives 60, hence 0x2500083C; slot 63 gives 1020, which just fits the mask.
    Put(at, 0x25000800 | ((16 * slot + 12) & 0x3FC));
    Put(at, 0);
}
