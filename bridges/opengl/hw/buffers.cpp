// Buffer storage: a buffer's linear resource in one block with its
// description, CPU locks, stream sub-allocation with a discarding re-map,
// the invalidation packets of CPU-written data and the stream-buffer sets
// of the WGL context indexes.
#include <cstring>

#include "cm/cm.h"
#include "copy/copy.h"
#include "mm/mm.h"
#include "resource/format.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/service.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "wgl/wgl.h"
#include "wgl/wgl_layer.h"

// Keeps a buffer as one allocation: the description first, then the mapped CPU address and owning
// device, then the resource record. HwBufMake builds this block for creation, duplication,
// recreation and stream growth, which then swap the caller's pointer, so a pointer held from
// before is stale after success. HwBufLock and HwBufUnlock keep the block's cpu address in step
// with the mapping, and teardown tests it to unmap before destroying the resource. Stream sets sit
// in a table by WGL context index and outlive the call that made them, so they carry their device
// along.
uint32_t __glHwStreamFailAt = 0;

namespace
{

// The cast holds because the description is the block's first member, and only for a pointer that
// HwBufMake produced. A bare description, as passed to __glHwCreateBufferResource, has no cpu,
// device or record behind it.
__GlHwBufferBlock *HwBufBlockOf(__GlHwBuffer *buffer)
{
    return reinterpret_cast<__GlHwBufferBlock *>(buffer);
}

CilResource *HwBufResourceIn(__GlHwBufferBlock *block)
{
    return reinterpret_cast<CilResource *>(block + 1);
}

__CilDevice *HwBufDevice(__GlHwContext *hw)
{
    return &hw->device.cil;
}

// The common-layer description of a buffer of the record's size and roles.
CilResourceDesc HwBufDesc(const __GlHwBuffer &b)
{
    CilResourceDesc d = {};
    // Role bits 0 to 2 move up to usage bits 5 to 7 and role bits 3 and 4 keep their places: role
    // 2 gives 0x40, role 0x11 gives 0x30.
    d.usage = (uint32_t(b.role & 7) << 5) | (b.role & 0x18);
    d.hints = __glHwBufferTypeOfSelector(b.typeSelector);
    d.kind = kResKindBuffer;
    d.subresourceCount = 1;
    d.depth = 1;
    return d;
}

// Makes a block holding a new resource for the description. Null when the
// size is refused or the creation fails (nothing left made).
__GlHwBufferBlock *HwBufMake(__GlHwContext *hw, const __GlHwBuffer &description, __CilDevice *device)
{
    // A pixel buffer is padded to the next multiple of 122880, by a full step when it already sits
    // on one: 100000 becomes 122880, and 122880 becomes 245760. The 64-bit sum cannot wrap before
    // the limit check, which applies to the padded size.
    const uint64_t bytes = (description.role & kGlHwBufferPixel)
                               ? uint64_t(description.size) + (122880 - uint64_t(description.size) % 122880)
                               : uint64_t(description.size);
    if (bytes == 0 || bytes > kGlHwBufferMaxBytes)
        return nullptr;
    CilResourceDesc d = HwBufDesc(description);
    uint32_t recordBytes = 0;
    if (FAILED(resGetRecordSize(device, &d, &recordBytes)) || recordBytes > 0x10000000u)
        return nullptr;
    auto *block = static_cast<__GlHwBufferBlock *>(hw->os.allocate(nullptr, recordBytes + sizeof(__GlHwBufferBlock)));
    if (!block)
        return nullptr;
    // When a buffer is duplicated this also copies the old resource pointer and stream counters,
    // so the fields that belong to the new storage are set again once creation succeeds.
    std::memcpy(static_cast<void *>(&block->buffer), &description, sizeof description);
    CilResource *r = HwBufResourceIn(block);
    r->kind = kResKindBuffer;
    // The width holds the padded byte count while buffer.size keeps the requested one, so the two
    // differ for pixel buffers.
    r->width = uint32_t(bytes);
    r->height = r->depth = r->mipCount = r->arraySize = r->subresourceCount = 1;
    r->usage = d.usage;
    r->hints = d.hints;
    r->placement = (description.access & kGlHwBufferDynamic) ? kCilPlaceNonLocal : kCilPlaceAny;
    r->format = kFmtBuffer;
    r->sampleCount = 1;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = recordBytes;
    if (FAILED(resCreate(device, &args))) {
        resDestroy(device, r);
        hw->os.free(nullptr, block);
        return nullptr;
    }
    block->buffer.resource = r;
    block->buffer.streamOffset = 0;
    block->buffer.streamRemaining = description.size;
    block->buffer.discardLocked = 1;
    block->buffer.mapped = 0;
    block->cpu = nullptr;
    block->device = device;
    return block;
}

// The lock goes to block->device, where the resource was made, and not to the device argument. A
// success without an address counts as failure, and a failure changes neither cpu nor *address.
bool HwBufLock(__CilDevice *device, __GlHwBufferBlock *block, uint32_t flags, uint8_t **address)
{
    void *out = nullptr;
    uint32_t pitch = 0, slicePitch = 0;
    CilLockRequest request = {};
    request.resource = HwBufResourceIn(block);
    request.lockFlags = flags;
    request.outAddress = &out;
    request.outPitch = &pitch;
    request.outSlicePitch = &slicePitch;
    if (FAILED(resLockSubresource(block->device, &request)) || !out)
        return false;
    block->cpu = static_cast<uint8_t *>(out);
    *address = block->cpu;
    return true;
}

void HwBufUnlock(__CilDevice *device, __GlHwBufferBlock *block, uint32_t flags)
{
    CilUnlockRequest request = {};
    request.resource = HwBufResourceIn(block);
    request.unlockFlags = flags;
    resUnlockSubresource(block->device, &request);
    block->cpu = nullptr;
}

// Copies the first bytes of one buffer's storage into another's.
bool HwBufCopy(__CilDevice *device, __GlHwBufferBlock *from, __GlHwBufferBlock *to, uint32_t bytes)
{
    uint8_t *source = nullptr, *destination = nullptr;
    if (!HwBufLock(device, from, 1, &source))
        return false;
    // Whatever this second lock returns, the source is unlocked below. The byte count is not
    // checked here, so the caller must keep it within both resources.
    const bool ok = HwBufLock(device, to, 8, &destination);
    if (ok) {
        std::memcpy(destination, source, bytes);
        HwBufUnlock(device, to, 0);
    }
    HwBufUnlock(device, from, 0);
    return ok;
}

// Works from the inside out, since the resource record lies in the memory freed last. A null
// resource, as __glHwBufferStorageDestroy leaves it, goes straight to the free.
void HwBufFree(__GlHwContext *hw, __CilDevice *device, __GlHwBufferBlock *block)
{
    if (block->buffer.resource) {
        if (block->cpu)
            HwBufUnlock(device, block, 0);
        resDestroy(block->device, HwBufResourceIn(block));
    }
    hw->os.free(nullptr, block);
}

__GlHwStreamSet *g_streamSets[kGlCmMaxIndexes];
// Saved when a set is made, because __glHwDestroyStreamBuffers receives an index and no context to
// take a free function from. One pointer serves all sets.
void(WINAPI *g_streamFree)(__GlContext *, void *);

} // namespace

// Selectors 1 and 3 share type 2, and anything outside 1 to 4 falls to type 1. The stream buffers
// use selector 2, so their resource hints hold 4.
uint32_t __glHwBufferTypeOfSelector(uint32_t selector)
{
    switch (selector) {
    case 1:
    case 3:
        return 2;
    case 2:
        return 4;
    case 4:
        return 6;
    default:
        return 1;
    }
}

CilResource *__glHwBufferResourceOf(__GlHwBuffer *buffer)
{
    return buffer && buffer->resource ? HwBufResourceIn(HwBufBlockOf(buffer)) : nullptr;
}

uint8_t *__glHwBufferMappedAddress(const __GlHwBuffer *buffer)
{
    return buffer ? reinterpret_cast<const __GlHwBufferBlock *>(buffer)->cpu : nullptr;
}

bool __glHwCreateBufferResource(__GlHwContext *hw, __GlHwBuffer **description)
{
    __GlHwBufferBlock *block = HwBufMake(hw, **description, HwBufDevice(hw));
    if (!block)
        return false;
    // The block holds its own copy, so the caller's description is freed and the pointer
    // redirected. The description must therefore come from this same os allocator; on failure it
    // stays with the caller.
    hw->os.free(nullptr, *description);
    *description = &block->buffer;
    return true;
}

// The old block is kept until the bytes have been copied, so a failure leaves *buffer pointing at
// it.
bool __glHwDuplicateBufferResource(__GlHwContext *hw, __GlHwBuffer **buffer)
{
    __GlHwBufferBlock *old = HwBufBlockOf(*buffer);
    __GlHwBufferBlock *made = HwBufMake(hw, old->buffer, old->device);
    if (!made)
        return false;
    __CilDevice *device = HwBufDevice(hw);
    if (old->buffer.resource && !HwBufCopy(device, old, made, old->buffer.size)) {
        HwBufFree(hw, device, made);
        return false;
    }
    HwBufFree(hw, device, old);
    *buffer = &made->buffer;
    return true;
}

void __glHwDestroyBufferResource(__GlHwContext *hw, __GlHwBuffer **buffer)
{
    if (!*buffer)
        return;
    HwBufFree(hw, HwBufDevice(hw), HwBufBlockOf(*buffer));
    *buffer = nullptr;
}

bool __glHwLockBuffer(__GlHwContext *hw, __GlHwBufferLock *request)
{
    uint32_t flags = request->flags;
    // With the proxy library in use flag 8 is dropped before the lock: 0xA goes down as 2, and
    // discardLocked keeps its value.
    if (svcGlobals.useProxyLibrary)
        flags &= ~8u;
    __GlHwBufferBlock *block = HwBufBlockOf(request->buffer);
    if (!block->buffer.resource || !HwBufLock(HwBufDevice(hw), block, flags, &request->address))
        return false;
    if (flags & 8)
        block->buffer.discardLocked = 1;
    return true;
}

void __glHwUnlockBuffer(__GlHwContext *hw, __GlHwBufferLock *request)
{
    __GlHwBufferBlock *block = HwBufBlockOf(request->buffer);
    if (block->buffer.resource)
        HwBufUnlock(HwBufDevice(hw), block, request->flags);
}

bool __glHwStreamAlloc(__GlHwContext *hw, __GlHwStreamRequest *request)
{
    __CilDevice *device = HwBufDevice(hw);
    // Rounds up to whole dwords, 10 bytes becoming 12, in 64 bits so that a request near the
    // 32-bit limit does not wrap to a small one.
    const uint64_t n = (uint64_t(request->bytes) + 3) & ~uint64_t(3);
    __GlHwBufferBlock *block = HwBufBlockOf(*request->buffer);
    if (block->buffer.size < n) {
        // A buffer that is too small is replaced at twice the need while at most one binding is
        // current, otherwise at exactly the need. A request of 5000000 bytes on a 0x3FFC00-byte
        // buffer gives 10000000 or 5000000.
        const uint64_t grown = __wglCurrentBindings <= 1 ? 2 * n : n;
        if (grown > kGlHwBufferMaxBytes)
            return false;
        if (block->cpu)
            HwBufUnlock(device, block, 0);
        __GlHwBuffer description = {};
        description.size = uint32_t(grown);
        description.role = block->buffer.role;
        description.access = block->buffer.access;
        description.typeSelector = block->buffer.typeSelector;
        __GlHwBufferBlock *made = HwBufMake(hw, description, block->device);
        if (!made)
            return false;
        // The old contents are not carried over. The new block's null cpu then forces the mapping
        // path below.
        HwBufFree(hw, device, block);
        block = made;
        *request->buffer = &block->buffer;
    }
    const uint32_t gap = hw->device.words[0] ? 512 : 0;
    __GlHwBuffer &b = block->buffer;
    // Carves from the current mapping while the gap and the range leave at least one byte over.
    // With a 512-byte gap, 100-byte requests after a fresh mapping of a stream buffer land at 0,
    // 612 and 1224.
    if (block->cpu && gap + n < b.streamRemaining) {
        request->offset = b.streamOffset + gap;
        request->address = block->cpu + request->offset;
        b.streamOffset += uint32_t(gap + n);
        b.streamRemaining -= uint32_t(gap + n);
        return true;
    }
    if (block->cpu)
        HwBufUnlock(device, block, 0);
    uint8_t *address = nullptr;
    // Starts over from offset 0 with the discard flag 8 and flag 2. A failure leaves cpu null, so
    // the next call returns here and does not carve from an address that is no longer mapped.
    if (!HwBufLock(device, block, 0xA, &address))
        return false;
    b.streamOffset = uint32_t(n);
    b.streamRemaining = b.size - uint32_t(n);
    request->offset = 0;
    request->address = address;
    return true;
}

bool __glHwFlushBufferCaches(__GlHwContext *hw, __GlHwBuffer **buffer)
{
    __GlHwBuffer *b = *buffer;
    if (!b || !b->resource)
        return false;
    CilResource *r = HwBufResourceIn(HwBufBlockOf(b));
    if (!r->allocRecords || !r->allocRecordCount)
        return false;
    // Four dwords cover the longest case: one for the index role and three for the vertex range,
    // when a buffer has both roles.
    if (!__glHwReserveCommands(hw, 4))
        return false;
    __GlHwStateGroups &g = hw->state.groups;
    uint32_t *at = g.commandWrite;
    if (b->role & kGlHwBufferIndex)
        *at++ = kGlHwIndexInvalidate;
    if (b->role & kGlHwBufferVertex) {
        const CilAllocRecord &a = r->allocRecords[0];
        // The range's last byte stays inside the allocation.
        const uint32_t bytes = b->size < a.size ? b->size + 1 : a.size;
        auto *record = reinterpret_cast<__SvcAllocation *>(uintptr_t(a.handle));
        if (record && hw->device.cil.cm)
            EmitResourceReference(53, record, hw->device.cil.cm, 0, at, 54, 0, 0, 1, bytes, 2);
        at[0] = kGlHwRangeInvalidate;
        // The range starts at the 256-byte boundary at or below the buffer: 0x12345678 is written
        // as 0x12345600.
        at[1] = a.gpuAddress & ~0xFFu;
        at[2] = 0;
        at += 3;
    }
    g.commandWrite = at;
    return __glHwCommitCommands(hw);
}

bool __glHwCreateStreamBuffers(__GlContext *gc, __GlHwContext *hw)
{
    const uint32_t index = uint32_t(gc->wglIndex);
    if (index >= kGlCmMaxIndexes)
        return false;
    if (g_streamSets[index])
        return true;
    auto *set = static_cast<__GlHwStreamSet *>(hw->os.allocate(nullptr, sizeof(__GlHwStreamSet)));
    if (!set)
        return false;
    g_streamFree = hw->os.free;
    // The buffers belong to the context's device, whose memory holds them.
    __CilDevice *device = HwBufDevice(hw);
    __GlHwBuffer description = {};
    description.size = kGlHwStreamBufferBytes;
    description.access = kGlHwBufferDynamic;
    description.typeSelector = 2;
    description.role = kGlHwBufferVertex;
    __GlHwBufferBlock *vertex = __glHwStreamFailAt == 1 ? nullptr : HwBufMake(hw, description, device);
    description.role = kGlHwBufferIndex;
    // Not attempted once the vertex buffer is missing, so the cleanup has at most the vertex block
    // and the set to free. A set enters the table only with both buffers made.
    __GlHwBufferBlock *indices = !vertex || __glHwStreamFailAt == 2 ? nullptr : HwBufMake(hw, description, device);
    if (!vertex || !indices) {
        if (vertex)
            HwBufFree(hw, HwBufDevice(hw), vertex);
        hw->os.free(nullptr, set);
        return false;
    }
    set->device = device;
    set->vertex = &vertex->buffer;
    set->index = &indices->buffer;
    g_streamSets[index] = set;
    return true;
}

void __glHwReleaseDeviceStreamBuffers(__GlHwContext *hw)
{
    // Has to run while the device still exists, because the resources are destroyed through it.
    // The null argument lets the saved free function release the set's own memory.
    for (uint32_t i = 0; i < kGlCmMaxIndexes; i++)
        if (g_streamSets[i] && g_streamSets[i]->device == HwBufDevice(hw))
            __glHwDestroyStreamBuffers(i, nullptr);
}

__GlHwStreamSet *__glHwStreamSetOf(uint32_t index)
{
    return index < kGlCmMaxIndexes ? g_streamSets[index] : nullptr;
}

void __glHwDestroyStreamBuffers(uint32_t index, void (*freeBlock)(void *))
{
    if (index >= kGlCmMaxIndexes || !g_streamSets[index])
        return;
    __GlHwStreamSet *set = g_streamSets[index];
    __CilDevice *device = set->device;
    // The blocks go back through the saved free function even when freeBlock is given; that one is
    // applied to the set's own memory alone.
    for (__GlHwBuffer **slot : {&set->vertex, &set->index, &set->third}) {
        if (!*slot)
            continue;
        __GlHwBufferBlock *block = HwBufBlockOf(*slot);
        if (block->cpu)
            HwBufUnlock(device, block, 0);
        if (block->buffer.resource)
            resDestroy(block->device, HwBufResourceIn(block));
        g_streamFree(nullptr, block);
        *slot = nullptr;
    }
    if (freeBlock)
        freeBlock(set);
    else
        g_streamFree(nullptr, set);
    g_streamSets[index] = nullptr;
}

// ---- The buffer procedures' storage ---------------------------------------------

bool __glHwBufferStorageCreate(__GlContext *gc, __GlHwBuffer **record)
{
    return __glHwCreateBufferResource(__glHwContextOf(gc), record);
}

bool __glHwBufferStorageRecreate(__GlContext *gc, __GlHwBuffer **record)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwBufferBlock *old = HwBufBlockOf(*record);
    __GlHwBufferBlock *made = HwBufMake(hw, old->buffer, old->device);
    if (!made)
        return false;
    // What the old storage held stays in the new one as far as it reaches.
    __CilDevice *device = HwBufDevice(hw);
    if (old->buffer.resource) {
        // The old resource's width tells its real length even if the record's size was changed
        // since, so the smaller value bounds the copy: going from 4096 to 1024 bytes or from 1024
        // to 4096 copies 1024.
        const uint32_t keep = HwBufResourceIn(old)->width < made->buffer.size ? HwBufResourceIn(old)->width
                                                                             : made->buffer.size;
        HwBufCopy(device, old, made, keep);
    }
    made->buffer.mapped = old->buffer.mapped;
    HwBufFree(hw, device, old);
    *record = &made->buffer;
    return true;
}

void __glHwBufferStorageDestroy(__GlContext *gc, __GlHwBuffer *record)
{
    __GlHwBufferBlock *block = HwBufBlockOf(record);
    if (record->resource) {
        __CilDevice *device = HwBufDevice(__glHwContextOf(gc));
        if (block->cpu)
            HwBufUnlock(device, block, 0);
        resDestroy(block->device, HwBufResourceIn(block));
    }
    // The block and its description stay allocated. The null marks the record as having no
    // storage, and __glHwBufferStorageRecreate can still build a new block from it.
    record->resource = nullptr;
}

void __glHwBufferStorageMark(__GlContext *, __GlHwBuffer *, bool) {}

bool __glHwBufferStorageLock(__GlContext *gc, __GlHwBuffer *record, uint32_t flags, uint8_t **address)
{
    __GlHwBufferLock request = {record, flags, nullptr, {}};
    if (!__glHwLockBuffer(__glHwContextOf(gc), &request))
        return false;
    *address = request.address;
    return true;
}

bool __glHwBufferStorageUnlock(__GlContext *gc, __GlHwBuffer *record)
{
    __GlHwBufferLock request = {record, 0, nullptr, {}};
    __glHwUnlockBuffer(__glHwContextOf(gc), &request);
    return true;
}

bool __glHwBufferStorageCopyOut(__GlContext *gc, __GlHwBuffer *record, uint8_t *destination, uint32_t bytes)
{
    uint8_t *address = nullptr;
    // The size is checked before the lock, so a refused call leaves nothing mapped and the
    // destination untouched.
    if (!record->resource || bytes > record->size || !__glHwBufferStorageLock(gc, record, 1, &address))
        return false;
    std::memcpy(destination, address, bytes);
    return __glHwBufferStorageUnlock(gc, record);
}
