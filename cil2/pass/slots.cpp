// Surface slots and binding references: which allocation owns which of the
// device's slots, the full synchronisation around slot changes, the release
// of a resource's slots and the refresh of the registers that read a
// resource after its memory changed.
#include <cstring>

#include "mm/mm.h"
#include "os/os.h"
#include "device/draw_state.h"
#include "pass/slots_private.h"
#include "resource/format.h"
#include "wire/device_ids.h"

namespace
{

// Assigns the device's limited surface slots to allocations and writes the registers that describe
// them. Reference finds or picks a slot under the slot lock, recycling idle ones after a full
// synchronisation when none is free, and then emits the slot's words and list entries. Three
// records must agree: the device's use mask, its slot table and the per-device entry of each
// allocation. Bind reference counts decide which slots are idle, so resAddBindRef affects what
// recycling may take. resUnbindFromSlots gives back the slots of one resource.
constexpr uint32_t kTagDeviceTable = osTag("DQx8");
constexpr uint32_t kFreeSerial = uint32_t(-2);
constexpr uint32_t kNoSlot = 255;
constexpr uint32_t kLowSlotsFlag = 1u << 28; // allocations that may take slots 0 and 1
constexpr uint32_t kSlotKindTag = 48, kSlotKindStart = 49, kSlotKindEnd = 50;
// The ends are exclusive: tagged allocations use slots 0 to 30 on chip 14, and untagged ones 32 to
// 34.
constexpr uint32_t kUntaggedFirst14 = 32, kUntaggedEnd14 = 35, kTaggedEnd14 = 31;

bool Chip14(const __CilDevice *device)
{
    return cilDeviceChipCode(device) == kCilChip14;
}

// Holds the device's slot lock for a scope, so early returns release it too. Copying is disabled
// because a copy would unlock a second time.
class SlotLock
{
  public:
    explicit SlotLock(__CilDevice *device) : word_(&device->slotSpin) { osSpinLock(word_); }
    ~SlotLock() { osSpinUnlock(word_); }
    SlotLock(const SlotLock &) = delete;
    SlotLock &operator=(const SlotLock &) = delete;

  private:
    volatile uint32_t *word_;
};

struct Tags {
    CilSideAllocRecord *record = nullptr;
    uint32_t size = 0;
};

// The first side structure with a tag record wins: colour, then depth, then the separate tag side.
// A null record in the result means the resource has no tags.
Tags TagsOf(const CilResource *r)
{
    if (r->colorSide && r->colorSide->tagRecord)
        return {r->colorSide->tagRecord, r->colorSide->tagSize};
    if (r->depthSide && r->depthSide->tagRecord)
        return {r->depthSide->tagRecord, r->depthSide->tagSize};
    if (r->tagSide && r->tagSide->tagRecord)
        return {r->tagSide->tagRecord, r->tagSide->tagSize};
    return {};
}

void Log(const char *line)
{
    OutputDebugStringA(line);
}

// This device's entry in the record's per-device table: found, or a free
// one taken, or the table doubled (E_OUTOFMEMORY when it cannot be).
HRESULT TakeEntry(__CilDevice *device, CilAllocRecord *record, CilDeviceEntry **out)
{
    if (CilDeviceEntry *found = cilDeviceEntry(record, device->serial)) {
        *out = found;
        return S_OK;
    }
    for (uint32_t i = 0; record->deviceEntries && i < record->deviceEntryCount; i++)
        if (record->deviceEntries[i].serial == kFreeSerial) {
            // The slot is reset along with the serial, so a reused entry does not inherit its
            // previous device's slot.
            record->deviceEntries[i] = CilDeviceEntry{kNoSlot, {}, device->serial};
            *out = &record->deviceEntries[i];
            return S_OK;
        }
    const uint32_t old = record->deviceEntries ? record->deviceEntryCount : 0;
    // The table grows from 0 to 1 and then doubles, and the new device takes the first added
    // entry: with 4 full entries the table becomes 8 and index 4 is used.
    const uint32_t grown = old ? old * 2 : 1;
    CilDeviceEntry *table = nullptr;
    if (grown > 0x10000000u || osAllocMem(grown * sizeof(CilDeviceEntry), kTagDeviceTable,
                                          reinterpret_cast<void **>(&table)) != kOsOk)
        return E_OUTOFMEMORY;
    if (old)
        std::memcpy(table, record->deviceEntries, old * sizeof(CilDeviceEntry));
    for (uint32_t i = old; i < grown; i++)
        table[i] = CilDeviceEntry{kNoSlot, {}, kFreeSerial};
    // The old table is freed only after the new one is filled, so a failed allocation leaves the
    // record unchanged. Entry pointers obtained before a growth are invalid afterwards.
    osFreeMem(record->deviceEntries);
    record->deviceEntries = table;
    record->deviceEntryCount = grown;
    table[old] = CilDeviceEntry{kNoSlot, {}, device->serial};
    *out = &table[old];
    return S_OK;
}

// A count of 0 or above 64 falls back to 32. The upper limit matches the 64-bit slot masks.
uint32_t SlotCount(const __CilDevice *device)
{
    return device->slotCount && device->slotCount <= 64 ? device->slotCount : 32;
}

// The slot range a record may take.
void SlotRange(const __CilDevice *device, const CilAllocRecord *record, bool tagged, uint32_t *first,
               uint32_t *end)
{
    if (Chip14(device)) {
        *first = tagged ? 0 : kUntaggedFirst14;
        *end = tagged ? kTaggedEnd14 : kUntaggedEnd14;
    } else {
        *first = 0;
        *end = cilDeviceChipCode(device) == kCilChip13 ? 48 : 47;
    }
    // Untagged ranges on chip 14 are left alone: with a count of 32 the clamp would cut slots 32
    // to 34 away entirely.
    if (*end > SlotCount(device) && (!Chip14(device) || tagged))
        *end = SlotCount(device);
    // Slots 0 and 1 are held back unless the allocation carries the flag.
    if (*first < 2 && !(record->allocFlags & kLowSlotsFlag))
        *first = 2;
}

int32_t LowestFree(const __CilDevice *device, uint32_t first, uint32_t end)
{
    // Slots claimed by the kernel are as unavailable as those in this device's own mask.
    const uint64_t unusable = device->slotUseMask | cilKernelSlots(device);
    for (uint32_t s = first; s < end; s++)
        if (!(unusable >> s & 1))
            return int32_t(s);
    return -1;
}

// A slot may be recycled when its record is gone, has no owner, or has an owner with no bind
// references.
bool Idle(const CilAllocRecord *record)
{
    return !record || !record->owner || record->owner->bindRefCount == 0;
}

// Takes over or frees the idle slots after a full synchronisation; the slot
// taken over, or -1.
int32_t Recycle(__CilDevice *device, const CilAllocRecord *record, uint32_t first, uint32_t end,
                uint32_t **at)
{
    CilAllocRecord **table = cilSlotTable(device);
    int32_t taken = -1;
    // The scan covers the larger bound, so untagged slots 32 to 34 on chip 14 are visited even if
    // the slot count is 32.
    const uint32_t count = SlotCount(device) > end ? SlotCount(device) : end;
    for (uint32_t s = 0; s < count; s++) {
        if (!(device->slotUseMask >> s & 1) || !Idle(table[s]) || table[s] == record)
            continue;
        // The first idle slot in range is handed over directly: its old holder forgets it and the
        // use bit stays set for the new one. Later idle slots are released as well, so the next
        // requests can find a free slot without another full synchronisation.
        if (taken < 0 && s >= first && s < end && !(cilKernelSlots(device) >> s & 1)) {
            if (CilDeviceEntry *e = table[s] ? cilDeviceEntry(table[s], device->serial) : nullptr)
                e->slot = kNoSlot;
            taken = int32_t(s);
            continue;
        }
        cilReleaseSlot(device, s, kCilReleaseTagPatch, at);
    }
    return taken;
}

// The slot words of chips other than 14.
void SlotWords(const CilResource *r, const CilAllocRecord *record, const Tags &tags, uint32_t size,
               uint32_t m, uint32_t *w)
{
    const uint32_t address = record->gpuAddress;
    // The start is rounded down to 0x4000 and the end is exclusive. Address 0x12000 with size
    // 0x5000 starts at 0x10000; its last byte 0x16FFF rounds down to 0x14000, to which kTileBytes
    // is added.
    w[1] = address & ~0x3FFFu;
    w[2] = ((address + size - 1) & ~0x3FFFu) + kTileBytes;
    w[3] = tags.record ? (tags.record->record.gpuAddress + m) & ~0xFu : 0;
    w[4] = 1 | (r->subresources && (r->subresources[0].stateWord & kSubStateInitialClear) ? 2u : 0u);
}

// The unit must be a power of two for the mask to work: 0x5001 with unit 4096 gives 0x6000.
uint32_t RoundUp(uint32_t value, uint32_t unit)
{
    return (value + unit - 1) & ~(unit - 1);
}

// The slot words of chip code 14.
void SlotWords14(const CilResource *r, const CilAllocRecord *record, const Tags &tags, uint32_t size,
                 uint32_t n, uint32_t m, uint32_t *w)
{
    const uint32_t address = record->gpuAddress;
    const uint32_t state = r->subresources ? r->subresources[n].stateWord : 0;
    if (tags.record) {
        const uint32_t mode = r->depthSide ? r->depthSide->tagMode & 3 : 0;
        const uint32_t samples = mathCeilLog2(r->sampleCount ? r->sampleCount : 1) & 7;
        // The low address bits are free after rounding and carry the mode, the multisample flag
        // and the log2 sample count. Mode 1, multisampled with 4 samples, gives 1 | 4 | 16 = 21.
        // The next word repeats the low 12 bits.
        w[1] = mode | ((r->layout & kResLayoutMultisample) ? 4u : 0u) | samples << 3 | (address & ~0x3FFFu);
        w[2] = RoundUp(address + size, kTileBytes) | (w[1] & 0xFFF);
        w[3] = (tags.record->record.gpuAddress + m) >> 4;
        w[4] = 1 | ((state & 0x80) ? 2u : 0u);
    } else {
        // Without tags the range is aligned to 4096 bytes rather than 0x4000.
        w[1] = address & ~0xFFFu;
        w[2] = RoundUp(address + size, 4096);
        w[3] = 0;
        w[4] = (state & kSubStateInitialClear) ? 3 : 1;
    }
}

// Gives the allocation a slot, or reuses the one it has, and writes the slot's registers. The lock
// covers the shared masks and tables; the slot's own words are emitted after it is released.
HRESULT Reference(__CilDevice *device, CilResource *r, uint32_t n, uint32_t write, uint32_t **at)
{
    if (!device->cm || !r || !at || !*at || (r->subresources && n >= r->subresourceCount))
        return E_INVALIDARG;
    CilAllocRecord *record = HoldingRecord(r, n);
    if (!record || !record->handle)
        return E_INVALIDARG;
    const Tags tags = TagsOf(r);
    const bool c14 = Chip14(device);
    uint32_t first, end;
    SlotRange(device, record, tags.record != nullptr, &first, &end);

    int32_t slot;
    {
        SlotLock lock(device);
        CilDeviceEntry *entry = nullptr;
        const HRESULT status = TakeEntry(device, record, &entry);
        if (FAILED(status))
            return status;
        slot = entry->slot == kNoSlot ? -1 : entry->slot;
        if (slot < 0) {
            slot = LowestFree(device, first, end);
            if (slot < 0) {
                // Recorded commands may still use the slots about to be recycled, so the full
                // synchronisation has to go into the stream first.
                engEmitFullSync(device, 0, at);
                slot = Recycle(device, record, first, end, at);
            }
            if (slot < 0) {
                Log("QxCil: no surface slot is free or idle; the allocation is used without one\n");
                // Running out of slots is not an error: the caller gets S_OK and no slot words are
                // written. Callers therefore cannot take S_OK as proof that a slot was assigned.
                return S_OK;
            }
            device->slotUseMask |= 1ull << slot;
            entry->slot = uint8_t(slot);
            cilSlotTable(device)[slot] = record;
        }
        // The bit follows the latest reference, so a read after a write clears it.
        if (write)
            device->slotWriteMask |= 1ull << slot;
        else
            device->slotWriteMask &= ~(1ull << slot);
    }

    // The range the slot covers: what the tags cover, the allocation when
    // there are none.
    const uint32_t size = tags.record && tags.size ? tags.size : record->size;
    uint32_t m = 0;
    if (tags.record) {
        // Writing uses the second half of the tag record: a record of 0x2000 bytes gives an offset
        // of 0x1000. Independent sub-resources then add their own range offset.
        m = write ? tags.record->record.size / 2 : 0;
        if ((r->usage & kResUsageIndependent) && tags.record->ranges)
            m += tags.record->ranges[n].offset;
    }
    uint32_t *w = *at;
    // Each slot has 16 bytes of registers, so slot 5 uses header 0x25030850.
    w[0] = 0x25030800 + 16 * (uint32_t(slot) & 63);
    if (c14)
        SlotWords14(r, record, tags, size, n, m, w);
    else
        SlotWords(r, record, tags, size, m, w);
    HRESULT status = EmitResourceReference(kSlotKindStart, SvcOf(record), device->cm, 0, w, kSlotKindEnd,
                                           uint32_t(slot), write ? 1 : 0, 1, size + 1, 2);
    if (SUCCEEDED(status) && tags.record && tags.record->record.handle)
        status = AddAllocationListEntry(kSlotKindTag, device->cm, w, SvcOf(&tags.record->record),
                                        uint32_t(slot), 1, m, 3);
    *at = w + kResSlotRegisterDwords;
    return status;
}

// Only the sign of add counts: a positive value adds one reference, and zero or less removes one.
// The count stops at 0 instead of wrapping, which would make the resource look bound for good.
void AdjustBindRef(CilResource *r, int32_t add)
{
    if (!r)
        return;
    if (add > 0) {
        r->bindRefCount++;
    } else if (r->bindRefCount) {
        r->bindRefCount--;
    } else {
        Log("QxCil: a binding reference was removed from a resource that holds none\n");
    }
}

} // namespace

// Companions are counted along with their resource, because Idle looks at the owner of each
// allocation and would otherwise recycle a companion's slot while it is bound. An add and its
// removal should see the same companions for the counts to balance.
void resAddBindRef(CilResource *r, int32_t add)
{
    if (!r)
        return;
    AdjustBindRef(r, add);
    if (r->kind == kResKindBuffer)
        return;
    if (r->colorSide)
        AdjustBindRef(r->colorSide->msaaCompanion, add);
    if (r->depthSide && (r->usage & kResUsageDepth)) {
        CilResource *stencil = r->depthSide->stencilCompanion;
        AdjustBindRef(stencil, add);
        if (stencil && stencil->depthSide)
            AdjustBindRef(stencil->depthSide->msaaCompanion, add);
        AdjustBindRef(r->depthSide->msaaCompanion, add);
        AdjustBindRef(r->depthSide->hizCompanion, add);
    }
}

// Both branches end in Reference, which checks the chip again to choose the slot words.
HRESULT resReferenceAllocation(__CilDevice *device, CilResource *resource, uint32_t subresource,
                               uint32_t write, uint32_t **cursor)
{
    if (Chip14(device))
        return resReferenceAllocationC14(device, resource, subresource, write, cursor);
    return Reference(device, resource, subresource, write, cursor);
}

HRESULT resReferenceAllocationC14(__CilDevice *device, CilResource *resource, uint32_t subresource,
                                  uint32_t write, uint32_t **cursor)
{
    return Reference(device, resource, subresource, write, cursor);
}

// Finds the slots that belong to the resource or its companions and releases them after one full
// synchronisation. It returns E_FAIL when no command space can be reserved, and the slots then
// stay assigned.
HRESULT resUnbindFromSlots(__CilDevice *device, CilResource *r)
{
    if (!device->cm || !r)
        return E_INVALIDARG;
    uint32_t *at = nullptr;
    __CmSpaceRequest request = {};
    request.count = kResUnbindDwords;
    request.writePointer = &at;
    if (FAILED(cmGetSpace(device->cm, &request)) || !at)
        return E_FAIL;
    uint32_t *start = at;
    {
        SlotLock lock(device);
        // The records whose slots go: the resource's own, and the first
        // records of its tagged companions and hierarchical depth buffers.
        auto owned = [r](const CilAllocRecord *record) {
            if (!record)
                return false;
            // The resource's own records form one array, so a pointer range test covers each of
            // them.
            if (record >= r->allocRecords && record < r->allocRecords + r->allocRecordCount)
                return true;
            auto first = [record](const CilResource *c) {
                // A companion counts only through its first record, and only if it has tags.
                return c && c->allocRecords && record == &c->allocRecords[0] && TagsOf(c).record;
            };
            if (r->colorSide && first(r->colorSide->msaaCompanion))
                return true;
            if (r->depthSide) {
                const CilResource *stencil = r->depthSide->stencilCompanion;
                if (first(stencil) ||
                    (stencil && stencil->depthSide && first(stencil->depthSide->msaaCompanion)))
                    return true;
                if (first(r->depthSide->msaaCompanion))
                    return true;
                // The hierarchical depth buffers (its own and its companion's)
                // are referenced on chip 14 without tags of their own.
                auto hiz = [record](const CilDepthSide *side) {
                    const CilResource *h = side ? side->hizCompanion : nullptr;
                    return h && h->allocRecords && record == &h->allocRecords[0];
                };
                const CilResource *companion = r->depthSide->msaaCompanion;
                if (hiz(r->depthSide) || (companion && hiz(companion->depthSide)))
                    return true;
            }
            return false;
        };
        CilAllocRecord **table = cilSlotTable(device);
        // The slots are collected before any is released, so the synchronisation is emitted once,
        // and not at all when the resource holds none.
        uint64_t slots = 0;
        for (uint32_t s = 0; s < 64; s++)
            if ((device->slotUseMask >> s & 1) && owned(table[s]))
                slots |= 1ull << s;
        if (slots) {
            engEmitFullSync(device, 0, &at);
            for (uint32_t s = 0; s < 64; s++)
                if (slots >> s & 1)
                    cilReleaseSlot(device, s, kCilReleaseTagPatch | kCilReleasePatch, &at);
        }
    }
    // The commit is made even when nothing was written, which closes the reservation with a length
    // of 0.
    cmCommit(device->cm, 0, uint32_t(at - start));
    return S_OK;
}

bool resAllocInLocalOnly(const CilAllocRecord *record)
{
    // The comparison is exact: a value of 3, with a further bit set, returns false, and so does a
    // null record.
    return record && record->segmentsRead == 2;
}
