// Command emission of the OpenGL build: address-register runs that write a
// known GPU address directly, and the conditional-render commands.
#include "cm/cm.h"
#include "hw/service.h"
#include "variants/variants.h"

uint32_t *cilEmitAddressRegs(uint32_t count, __CilDevice *device, const __CmSlotEntry *table,
                             uint32_t *cursor, uint32_t block, uint32_t reg, uint32_t driverId,
                             uint32_t first, uint32_t write)
{
    if (!table || !cursor || driverId >= kCilReferenceKinds || count == 0)
        return cursor;
    const uint32_t base = cilDriverIdBase[driverId], slots = cilDriverIdBase[driverId + 1] - base;
    if (first >= slots || count > slots - first)
        return cursor; // outside the driver id's part: nothing
    // The payload follows the reserved header dword; every entry's dword is
    // written, and the packet ends at the last bound one.
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; i++) {
        const __CmSlotEntry &entry = table[base + first + i];
        uint32_t &payload = cursor[1 + i];
        payload = 0;
        if (!entry.record)
            continue;
        used = i + 1;
        if (entry.record->gpuAddressLow) {
            payload = entry.record->gpuAddressLow + entry.offset;
        } else if (device && device->cm) {
            AddAllocationListEntry(driverId, device->cm, cursor, entry.record, first + i, write, entry.offset,
                                   1 + i);
        }
    }
    if (used == 0)
        return cursor;
    cursor[0] = 0x25000000u | ((used - 1) & 0xFF) << 16 | (block & 0x1F) << 10 | (reg & 0xFF) << 2;
    return cursor + used + 1;
}

uint32_t glConditionalRenderWord(const __GlConditionalQuery *query, bool end)
{
    // The query's command word keeps bits 0-9, 15-19 and 24-30; block 5 goes
    // in bits 10-14, the no-wait bit in 20, bit 23 marks the command and bit
    // 22 its end.
    return (query->engineCommand & 0x7F0F83FFu) | (query->flags & kGlQueryNoWait) << 20 |
           (end ? 0x00C01400u : 0x00801400u);
}

namespace
{

constexpr uint32_t kConditionalRenderDwords = 9;

HRESULT ConditionalRender(const __GlConditionalQuery *query, __CilDevice *device, bool end)
{
    if (!query || !device || !device->cm)
        return E_FAIL;
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = kConditionalRenderDwords;
    space.writePointer = &at;
    if (FAILED(cmGetSpace(device->cm, &space)) || !at)
        return E_FAIL;
    at[0] = glConditionalRenderWord(query, end);
    at[1] = 0;
    cmCommit(device->cm, 0, 2);
    if (svcGlobals.flushEveryCommit)
        cmFlushAll(device->cm);
    device->conditionalRender = end ? 0 : 1;
    return 1;
}

} // namespace

HRESULT cilBeginConditionalRender(const __GlConditionalQuery *query, __CilDevice *device)
{
    return ConditionalRender(query, device, false);
}

HRESULT cilEndConditionalRender(const __GlConditionalQuery *query, __CilDevice *device)
{
    return ConditionalRender(query, device, true);
}
