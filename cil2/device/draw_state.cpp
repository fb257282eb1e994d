// The binding packets a fresh command buffer re-emits: every bound
// allocation of the binding table written again into its register, the
// word patched by the kernel with the allocation's address.
#include <cstring>
#include <initializer_list>

#include "cm/cm.h"
#include "device/device.h"
#include "device/draw_state.h"
#include "resource/record.h"
#include "wire/device_ids.h"

namespace
{

// One tabled run: slots, register, driver id, first slot, write.
struct Run {
    uint8_t slots, block, reg, driverId, first, write;
};
constexpr Run kRunsBefore[] = {
    {16, 23, 0x30, 14, 0, 0}, {16, 23, 0x58, 15, 0, 0}, {16, 23, 0xA8, 14, 16, 0}, {16, 23, 0xD0, 15, 16, 0},
    {1, 23, 0x03, 16, 0, 0},  {1, 23, 0x68, 17, 0, 0},  {1, 10, 0x52, 18, 0, 0},   {8, 10, 0x78, 19, 0, 0},
    {16, 10, 0x80, 21, 0, 0}, {16, 10, 0x54, 22, 0, 0}, {1, 10, 0x9E, 24, 0, 0},   {8, 10, 0xC4, 25, 0, 0},
    {16, 10, 0xCC, 27, 0, 0}, {16, 10, 0xA0, 28, 0, 0}, {4, 11, 0x05, 31, 0, 1},   {1, 13, 0x0E, 33, 0, 0},
    {8, 13, 0x2C, 34, 0, 0},  {16, 13, 0x34, 36, 0, 0}, {16, 13, 0x10, 37, 0, 0},  {8, 22, 0x1F, 39, 0, 1},
    {8, 22, 0x2F, 40, 0, 1},
};
constexpr Run kRunsDepth[] = {{1, 7, 0x0B, 41, 0, 1}, {1, 7, 0x07, 43, 0, 1}, {1, 6, 0x07, 45, 0, 1}};
constexpr Run kRunsAfter[] = {{1, 22, 0x47, 46, 0, 1}, {1, 10, 0xE8, 47, 0, 1}};

// Indices of the device's command words.
enum : uint32_t { kCmd1408 = 21, kCmd1804 = 22, kCmd1803 = 24, kCmd1808 = 25, kCmd1C04 = 26, kCmd1C03 = 28 };
constexpr uint32_t kEngineTargets = 1;

uint32_t Command(const __CilDevice *device, uint32_t index)
{
    return index < device->regDefaultCount ? device->regDefaults[index] : 0;
}

// The chip-14 synchronisation words, found in the device's table.
uint32_t FindCommand(const __CilDevice *device, uint32_t word)
{
    for (uint32_t i = 0; i < device->regDefaultCount; i++)
        if (device->regDefaults[i] == word)
            return word;
    return 0;
}

uint32_t *Runs(const Run *runs, uint32_t n, __CilDevice *device, const __CmSlotEntry *table, uint32_t *at)
{
    for (uint32_t i = 0; i < n; i++) {
        const Run &r = runs[i];
        at = cilEmitBindingRun(r.slots, device, table, at, r.block, r.reg, r.driverId, r.first, r.write);
    }
    return at;
}

// The surface slots: slot i's registers 2.(4i) on.
uint32_t SurfaceSlots(const __CilDevice *device)
{
    const uint32_t chip = cilDeviceChipCode(device);
    if (!device->chipLimits)
        return 0;
    const uint32_t *w = device->chipLimits->words;
    return w[kCilLimitChipValue] + (chip == kCilChip14 ? w[kCilLimitChipValue + 1] : 0);
}

} // namespace

uint64_t cilKernelSlots(const __CilDevice *device)
{
    if (cilDeviceChipCode(device) == kCilChip14)
        return 1ull << 31 | 1ull << 35;
    if (cilDeviceChipCode(device) != kCilChip13 || !device->chip)
        return 0;
    uint16_t id = 0;
    std::memcpy(&id, device->chip->identity + 4, sizeof id);
    const uint8_t high = uint8_t(id >> 8), low = uint8_t(id);
    const bool family12 =
        high == QXGM_CLASS_900F_HIGH && low >= QXGM_FAMILY12_FIRST_LOW && low < QXGM_FAMILY13_FIRST_LOW;
    return family12 ? 7ull << 33 : 0;
}

uint32_t *cilEmitBindingRun(uint32_t count, __CilDevice *device, const __CmSlotEntry *table, uint32_t *cursor,
                            uint32_t block, uint32_t reg, uint32_t driverId, uint32_t first, uint32_t write)
{
    return cilVariantsOf(device)->emitBindingRun(count, device, table, cursor, block, reg, driverId, first, write);
}

namespace
{

uint32_t *CommonBindingRun(uint32_t count, __CilDevice *device, const __CmSlotEntry *table, uint32_t *cursor,
                           uint32_t block, uint32_t reg, uint32_t driverId, uint32_t first, uint32_t write)
{
    if (!table || !cursor || driverId >= kCilReferenceKinds || count == 0)
        return cursor;
    const uint32_t base = cilDriverIdBase[driverId], slots = cilDriverIdBase[driverId + 1] - base;
    if (first >= slots || count > slots - first)
        return cursor; // outside the driver id's part: nothing
    int32_t last = -1;
    for (uint32_t i = 0; i < count; i++)
        if (table[base + first + i].record)
            last = int32_t(i);
    if (last < 0)
        return cursor;
    uint32_t *packet = cursor;
    *cursor++ = 0x25000000u | uint32_t(last) << 16 | (block & 0x1F) << 10 | (reg & 0xFF) << 2;
    for (uint32_t i = 0; i <= uint32_t(last); i++) {
        const __CmSlotEntry &entry = table[base + first + i];
        if (entry.record && device->cm)
            AddAllocationListEntry(driverId, device->cm, packet, entry.record, first + i, write, entry.offset, 1 + i);
        *cursor++ = 0;
    }
    return cursor;
}

// Every bound slot's register carries the caller's value, patched with the
// allocation's address.
uint32_t *CommonAddressRegister(uint32_t driverId, uint32_t slot, const __CmSlotEntry *table, __CilDevice *device,
                                uint32_t *cursor, uint32_t reg, uint32_t value)
{
    if (!table || !cursor || driverId >= kCilReferenceKinds ||
        slot >= cilDriverIdBase[driverId + 1] - cilDriverIdBase[driverId])
        return cursor;
    const __CmSlotEntry &entry = table[cilDriverIdBase[driverId] + slot];
    if (!entry.record) {
        cursor[1] = 0;
        return cursor;
    }
    cursor[0] = 0x25000800u + 4 * (reg & 0xFF);
    cursor[1] = value;
    if (device && device->cm)
        AddAllocationListEntry(driverId, device->cm, cursor, entry.record, slot, 1, entry.offset, 1);
    return cursor + 2;
}

// A 64-byte range from the allocation's address.
constexpr uint32_t kRangeDriverId = 53;
uint32_t *CommonBufferRange(const CilAllocRecord *allocation, __CilDevice *device, uint32_t **cursor)
{
    uint32_t *at = *cursor;
    const uint32_t address = allocation->gpuAddress;
    auto *record = reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(allocation->handle));
    if (device->cm && record) {
        AddAllocationListEntry(kRangeDriverId, device->cm, at, record, 0, 0, 0, 1);
        AddAllocationListEntry(kRangeDriverId, device->cm, at, record, 0, 0, 63, 2);
    }
    at[0] = 0x56003405u;
    at[1] = address & ~0xFFu;
    at[2] = address + 63;
    *cursor = at + 3;
    return *cursor;
}

} // namespace

const __CilVariantOps cilCommonVariantOps = {CommonBindingRun, CommonAddressRegister, CommonBufferRange, nullptr};

HRESULT cilEmitDrawState(const __CmSlotEntry *table, __CilDevice *device, uint32_t **cursor)
{
    if (!cursor || !*cursor)
        return E_FAIL;
    uint32_t *at = *cursor;
    const bool chip14 = cilDeviceChipCode(device) == kCilChip14;
    if (device->syncPending) {
        if (chip14) {
            *at++ = FindCommand(device, 0x54005808);
            *at++ = FindCommand(device, 0x54001C40);
        } else {
            engEmitFenceAndWait(device, kEngineTargets, &at);
        }
    }
    at = Runs(kRunsBefore, sizeof kRunsBefore / sizeof *kRunsBefore, device, table, at);
    for (uint32_t index : {kCmd1408, kCmd1803, kCmd1808, kCmd1C03})
        *at++ = Command(device, index);
    at = Runs(kRunsDepth, sizeof kRunsDepth / sizeof *kRunsDepth, device, table, at);
    for (uint32_t index : {kCmd1C04, kCmd1804})
        *at++ = Command(device, index);
    at = Runs(kRunsAfter, sizeof kRunsAfter / sizeof *kRunsAfter, device, table, at);
    // Each surface slot's address, end and size registers.
    const uint32_t slots = SurfaceSlots(device);
    for (uint32_t i = 0; i < slots && i < 64; i++) {
        at = cilEmitBindingRun(1, device, table, at, 2, 4 * i, 49, i, 1);
        at = cilEmitBindingRun(1, device, table, at, 2, 4 * i + 2, 48, i, 1);
        at = cilEmitBindingRun(1, device, table, at, 2, 4 * i + 1, 50, i, 1);
    }
    *cursor = at;
    return S_OK;
}

void cilResetTargetBindings(__CilDevice *device)
{
    if (!device || !device->cm)
        return;
    const uint32_t count = SurfaceSlots(device) < 64 ? SurfaceSlots(device) : 64;
    if (!count)
        return;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = count * 4 + 140 + 2 * 3; // a header more for each kernel slot skipped
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return; // no command space: nothing written
    uint32_t *at = start;
    cilWriteBatchStart(device, &at);
    // One zero packet per run of slots between the ones the kernel keeps.
    const uint64_t kept = cilKernelSlots(device);
    for (uint32_t first = 0; first < count;) {
        if (kept >> first & 1) {
            first++;
            continue;
        }
        uint32_t end = first;
        while (end < count && !(kept >> end & 1))
            end++;
        const uint32_t registers = 4 * (end - first);
        *at++ = 0x25000000u | (registers - 1) << 16 | 2u << 10 | (4 * first) << 2;
        for (uint32_t i = 0; i < registers; i++)
            *at++ = 0;
        first = end;
    }
    cmCommit(device->cm, 0, uint32_t(at - start));
}
