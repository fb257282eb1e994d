// The 2D-engine fill of side allocations: an unaligned head and tail by
// inline data, the 64-byte units in between by the device's 2D fill form.
#include "surface/surface.h"

#include "cm/cm.h"
#include "pass/pass.h"

namespace
{

constexpr uint32_t kReferenceKind = 90;          // a plain GPU address
constexpr uint32_t kInlineTagGroup = 0x41440007; // 8 dwords: one 32-byte tag group
constexpr uint32_t kUnitBytes = 64, kGroupBytes = 32;

// The device's 2D fill: byte mask, colour, plane masks, then the fill of
// 'units' rows of 16 dwords at the address (32-bit format, 64-byte pitch).
constexpr uint32_t kFillTemplate[12] = {0x25006804, 0xFFFFFFFF, 0x25006810, 0xFFFFFFFF,
                                        0x25016808, 0xFFFFFFFF, 0xFFFFFFFF, 0x11F0A780,
                                        0,          0x00500040, 0,          0};
// The two template words that Units replaces: the address, which needs an allocation list entry,
// and the size.
constexpr uint32_t kTemplateAddress = 8, kTemplateSize = 11;

// Writes go on after a failed list entry, so the word count stays as reserved. The failure is kept
// in status and returned at the end of the fill.
struct Writer {
    __CilDevice *device;
    const CilAllocRecord *record;
    uint32_t *at;
    HRESULT status = S_OK;

    void Address(uint32_t offset)
    {
        // The entry is given the position of the address word, so it must be added before that
        // word is written and the pointer moves on.
        const HRESULT s = AddAllocationListEntry(
            kReferenceKind, device->cm, at,
            reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle)), 0, 1, offset, 0);
        if (FAILED(s))
            status = s;
        *at++ = record->gpuAddress + offset;
    }
    void TagGroup(uint32_t offset)
    {
        *at++ = kInlineTagGroup;
        Address(offset);
        for (uint32_t i = 0; i < kGroupBytes / 4; i++)
            *at++ = 0xFFFFFFFF;
    }
    void Units(uint32_t offset, uint32_t units)
    {
        for (uint32_t i = 0; i < 12; i++) {
            // The row count goes above bit 13, next to the fixed 16 dwords per row: 3 units give
            // 0x6010.
            if (i == kTemplateAddress)
                Address(offset);
            else
                *at++ = i == kTemplateSize ? units << 13 | 16 : kFillTemplate[i];
        }
    }
};

} // namespace

HRESULT resFillBufferRange(__CilDevice *device, CilSideAllocRecord *side, uint32_t first, uint32_t count,
                           uint32_t byteOffset, uint32_t whole, uint32_t **cursor, uint32_t subresource,
                           uint32_t byteCount)
{
    if (!device || !device->cm || !side || !side->record.handle)
        return E_INVALIDARG;
    const CilAllocRecord &record = side->record;
    uint64_t start = 0, bytes = record.size;
    // A whole fill takes the full record and ignores first, count and the offsets. Otherwise
    // byteCount, when not 0, replaces range size times count.
    if (!whole) {
        const CilResource *owner = record.owner;
        if (!side->ranges || !owner || subresource >= owner->subresourceCount)
            return E_INVALIDARG;
        const CilRange &range = side->ranges[subresource];
        bytes = byteCount ? byteCount : uint64_t(range.size) * count;
        start = range.offset + uint64_t(range.size) * first + byteOffset;
    }
    // Sums are 64-bit, so a large count cannot wrap past the size test. Both ends on 32 bytes
    // means the head and the tail are each at most one tag group.
    if (start + bytes > record.size || (start | bytes) % kGroupBytes)
        return E_INVALIDARG;
    // Must come before the head: with an unaligned start, taking 32 from zero bytes would wrap.
    if (bytes == 0)
        return S_OK;

    // Without a cursor the fill takes its own space; with one, the caller
    // reserved resFillBufferRangeDwords.
    __CmDevice *head = device->cm;
    uint32_t *room = nullptr;
    if (!cursor) {
        __CmSpaceRequest space = {};
        space.count = uint32_t(resFillBufferRangeDwords(bytes));
        space.writePointer = &room;
        if (resFillBufferRangeDwords(bytes) > 0x3FFFFFFF || FAILED(cmGetSpace(head, &space)) || !room)
            return E_FAIL;
    }
    uint32_t *const begin = cursor ? *cursor : room;
    Writer w{device, &record, begin};
    // A fill in its own space brings its synchronisation and pass state; with a cursor these are
    // left to the caller.
    if (!cursor) {
        engEmitFullSync(device, 0, &w.at);
        engEmitPassState(0, device, &w.at);
    }
    uint32_t offset = uint32_t(start);
    uint32_t left = uint32_t(bytes);
    // For start 4192 and 96 bytes, the head group covers 4192 to 4223, one unit follows at 4224,
    // and no tail is left.
    if (offset % kUnitBytes) {
        w.TagGroup(offset);
        offset += kGroupBytes;
        left -= kGroupBytes;
    }
    const uint32_t tail = left % kUnitBytes;
    for (uint32_t units = left / kUnitBytes; units;) {
        // One fill takes at most 2048 rows, so 5000 units go out as 2048, 2048 and 904.
        const uint32_t piece = units < 2048 ? units : 2048;
        w.Units(offset, piece);
        offset += piece * kUnitBytes;
        units -= piece;
    }
    if (tail)
        w.TagGroup(offset);
    if (!cursor) {
        engEmitPassState(1, device, &w.at);
        engEmitFullSync(device, 0, &w.at);
        cmCommit(head, 0, uint32_t(w.at - begin));
    } else {
        *cursor = w.at;
    }
    return w.status;
}
