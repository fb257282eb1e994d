// The refresh of the registers that read a resource after the CPU or a
// copy changed its memory, and the multi-GPU copy marks.
#include "pass/slots_private.h"
#include "util/slot_pool.h"

namespace
{

// Re-emits the registers through which the device reads a resource, so that they are loaded again
// after its memory changed. resRefreshBindings first fences and flushes engine 5, then rewrites
// stream, index and texture registers according to the resource's usage. With more than one GPU it
// also records which copies are stale and queues the resource once in the device's pool.
// resMarkGpuCopy keeps a separate mask, stored per sub-resource, of the GPUs whose copy is
// current.
constexpr uint32_t kKindStreamStart = 14, kKindStreamEnd = 15, kKindIndexStart = 16, kKindIndexEnd = 17;
constexpr uint32_t kKindVertexCache = 53, kKindVertexCacheEnd = 54, kKindTexture = 90;
constexpr uint32_t kStreamBlock = 0x25005C00;

// The register number goes into bits 2 to 9, so register 3 gives 0x25005C0C.
uint32_t StreamHeader(uint32_t reg)
{
    return kStreamBlock | (reg & 0xFF) << 2;
}

} // namespace

// Returns the new state word, or -1 for a null resource or a full pool. Without a cursor it
// reserves and commits its own space; with one the caller must provide enough room and commit it.
int32_t resRefreshBindings(__CilDevice *device, CilResource *r, uint32_t **cursor, uint32_t markStale)
{
    if (!r)
        return -1;
    r->state &= ~kResStateRefreshClear;
    const bool texture = r->usage & kResUsageTexture;
    if (device->textureTagSwitch && texture && (r->state & kResStateFrontEndTexture))
        r->state |= kResStateFrontEndTexture | kResStateFrontEndTexture2;
    // Nothing reads such a resource through these registers, so it leaves before the refreshed
    // flag is set.
    if (r->placement == 1 || !(r->usage & (kResUsageTexture | kResUsageVertexBuffer | kResUsageIndexBuffer)))
        return int32_t(r->state);
    const CilAllocRecord *record = r->allocRecords;
    __CmDevice *head = device->cm;
    if (!head || !record || !record->handle)
        return int32_t(r->state);

    uint32_t *own = nullptr;
    if (!cursor) {
        __CmSpaceRequest request = {};
        request.count = kResRefreshDwords;
        request.writePointer = &own;
        if (FAILED(cmGetSpace(head, &request)) || !own)
            return int32_t(r->state);
    }
    uint32_t **at = cursor ? cursor : &own;
    uint32_t *start = *at;
    __CilEngineFences &f = device->fences;
    if (cilDeviceChipCode(device) == kCilChip14) {
        f.fenceValues[5]++;
        f.waitValues[5] = f.fenceValues[5];
        engEmitFenceC14(device, 5, at);
        engEmitFlushC14(5, device, at);
    } else {
        engEmitFence(device, 5, at);
        engEmitFlush(5, device, at);
    }

    __SvcAllocation *svc = SvcOf(record);
    const uint32_t address = record->gpuAddress, size = record->size;
    if (r->usage & kResUsageVertexBuffer) {
        // At most 31 streams fit the reservation with the rest.
        for (uint32_t i = 0; i < 32; i++) {
            if (!(r->boundMask >> i & 1))
                continue;
            // Applies only to the space reserved here. It keeps 4 words for this stream, 3 for the
            // vertex header and 11 more, of which the index and texture blocks take 6.
            if (uint32_t(*at - start) + 4 + 3 + 11 > kResRefreshDwords && !cursor)
                break;
            uint32_t *w = *at;
            // Streams 16 to 31 live in a second register bank, reached by wrapping to 8 bits.
            // Stream 0 uses registers 48 and 88; stream 16 uses 168 and 208.
            w[0] = StreamHeader(i < 16 ? 48 + i : (i - 104) & 0xFF);
            w[1] = address;
            w[2] = StreamHeader(i < 16 ? 88 + i : (i - 64) & 0xFF);
            // The end register holds the last byte, not the one after it: address 0x1000 and size
            // 0x100 give 0x10FF.
            w[3] = address + size - 1;
            EmitResourceReference(kKindStreamStart, svc, head, 0, w, kKindStreamEnd, i, 0, 1, size, 3);
            *at = w + 4;
        }
        if (device->refreshVertexHeader) {
            uint32_t *w = *at;
            w[0] = device->refreshVertexHeader;
            w[1] = address & ~0xFFu;
            w[2] = 0;
            EmitResourceReference(kKindVertexCache, svc, head, 0, w, kKindVertexCacheEnd, 0, 0, 1, size + 1,
                                  2);
            *at = w + 3;
        }
    }
    // Index registers are rewritten only while this state flag is set. The flag is cleared at the
    // end, so the next refresh skips them until it is set again.
    if ((r->usage & kResUsageIndexBuffer) && (r->state & kResStateLockSecond)) {
        uint32_t *w = *at;
        w[0] = StreamHeader(3);
        w[1] = address;
        w[2] = StreamHeader(104);
        w[3] = address + size - 1;
        EmitResourceReference(kKindIndexStart, svc, head, 0, w, kKindIndexEnd, 0, 0, 1, size, 3);
        *at = w + 4;
    }
    if (texture && device->refreshTextureHeader) {
        const CilAllocRecord *read = record;
        const CilResource *companion = r->colorSide ? r->colorSide->msaaCompanion : nullptr;
        // For this client a multisampled texture is read through its companion's allocation,
        // unless the state flag keeps the companion out of use.
        if (device->clientCode == kCilClientD3D10 && (r->layout & kResLayoutMultisample) && companion &&
            companion->allocRecords && !(r->state & kResStateKeepsMsaaCompanion))
            read = companion->allocRecords;
        uint32_t *w = *at;
        w[0] = device->refreshTextureHeader;
        w[1] = read->gpuAddress;
        AddAllocationListEntry(kKindTexture, head, w, SvcOf(read), 0, 0, 0, 1);
        *at = w + 2;
    }
    if (!cursor)
        cmCommit(head, 0, uint32_t(*at - start));

    if (device->gpuCount > 1 && (texture || (r->usage & kResUsageVertexBuffer))) {
        const uint32_t all = (1u << device->gpuCount) - 1;
        // The GPUs in the target mask have just been refreshed and lose their stale bit. With 4
        // GPUs, a target mask of 1 and a stale mask of 3, this leaves 2; markStale then raises it
        // to 14.
        r->staleGpuMask &= ~head->targetMask & 0xFFFF;
        if (markStale)
            r->staleGpuMask |= all & ~head->targetMask;
        // The flag keeps a resource from taking a second slot while it is still queued.
        if (r->staleGpuMask && !r->multiGpuQueued) {
            const int32_t slot = slotPoolAlloc(device->multiGpuPool);
            if (slot < 0)
                return -1;
            *reinterpret_cast<CilResource **>(
                static_cast<uint8_t *>(slotPoolSlot(device->multiGpuPool, slot)) + sizeof(SlotLinks)) = r;
            r->multiGpuQueued = 1;
            r->multiGpuSlot = slot;
        }
    }
    r->state = (r->state & ~kResStateLockSecond) | kResStateRefreshed | kResStateCreated;
    return int32_t(r->state);
}

// Does nothing on a single-GPU device or for a GPU index out of range.
void resMarkGpuCopy(const CilGpuCopyMark *mark, __CilDevice *device)
{
    CilResource *r = mark ? mark->resource : nullptr;
    if (!r || device->gpuCount < 2 || mark->gpu >= device->gpuCount)
        return;
    // Each sub-resource's GPU block starts with the mask of the GPUs whose
    // copy is current.
    if (!r->gpuBlock)
        return;
    // Bit 0 of the flags selects the whole resource instead of one sub-resource.
    const uint32_t first = (mark->flags & 1) ? 0 : mark->subresource;
    const uint32_t end = (mark->flags & 1) ? r->subresourceCount : mark->subresource + 1;
    // The mask is replaced, not extended: a mark for GPU 1 stores 2, so the other GPUs' copies no
    // longer count as current.
    for (uint32_t n = first; n < end && n < r->subresourceCount; n++)
        *reinterpret_cast<uint32_t *>(r->gpuBlock + n * kResGpuStateBytes) = 1u << mark->gpu;
}
