// The upload ring: one large, permanently locked allocation per process,
// carved in 1 KB nodes. A caller takes a range (returning with the ring's
// spin word held), writes it through the CPU and closes it with a fence the
// GPU writes once it has consumed the commands that read it; a range is
// reused once the ring's fence memory shows a value at least its fence.
//
// The ring allocation belongs to the device that made it. When that device
// detaches while others stay, the ring is drained (flushed, its fences
// waited for, bounded) and destroyed; the next attach or allocation of a
// device still attached makes a new one. Fence values are 64-bit, so no
// wrap frees a range the GPU still reads; an allocation wraps to node 0 at
// most once; a nested allocation while the spin word is held fails.
#include <cstring>

#include "device/fence_memory.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/record.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kNodeBytes = 1024;
constexpr uint32_t kSmallRing = 0x800000, kLargeRing = 0x1000000, kOptionFloor = 0x100000;
constexpr uint32_t kRingRequestFlags = 0x10, kRingKind = 14;
constexpr uint32_t kTagRing = osTag("DQxR");
constexpr uint32_t kDrainWaitMs = 2000;

__CilUploadRing g_ring;

__SvcAllocation *RingSvc(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

uint32_t SizeOf(const CilUploadRange *n)
{
    return n->sizeAndState & kCilRangeSizeMask;
}
void SetSize(CilUploadRange *n, uint32_t size)
{
    n->sizeAndState = (n->sizeAndState & ~kCilRangeSizeMask) | (size & kCilRangeSizeMask);
}
bool Closed(const CilUploadRange *n)
{
    return n->sizeAndState & kCilRangeClosed;
}
bool Reusable(const CilUploadRange *n)
{
    return Closed(n) && !uploadRingFencePending(n->fence);
}

// The option's size, capped and rounded down to whole nodes.
uint32_t RingBytes(const CilRegOptions &o)
{
    const uint32_t asked = o.QxGDW_D3D_EnableTMPBuffer;
    if (asked >= kOptionFloor)
        return (asked < kCilUploadRingMaxBytes ? asked : kCilUploadRingMaxBytes) & ~(kNodeBytes - 1);
    return o.QxGDW_D3D_ForceSWTL || o.QxGDW_D3D_SwCulling ? kLargeRing : kSmallRing;
}

// Gives back whatever a ring holds, from any partial state.
void Destroy(__CilUploadRing &ring)
{
    __CilDevice *owner = ring.owner;
    if (ring.record) {
        if (ring.cpu && owner) {
            __SvcAllocation *record = RingSvc(ring.record);
            const __MmUnlockRequest unlock = {1, &record};
            mmUnlock(&unlock, owner->cm);
        }
        if (owner)
            cilDestroyAllocation(ring.record, owner);
        osFreeMem(ring.record);
    }
    if (ring.fence && owner)
        cilDestroyFenceMemory(owner, ring.fence);
    osFreeMem(ring.nodes);
    const uint32_t attached = ring.attachCount, generation = ring.generation;
    std::memset(static_cast<void *>(&ring), 0, offsetof(__CilUploadRing, spin));
    ring.attachCount = attached;
    ring.generation = generation;
}

bool Create(__CilUploadRing &ring, __CilDevice *device)
{
    const uint32_t size = RingBytes(device->options);
    ring.owner = device;
    ring.size = size;
    void *block = nullptr;
    if (osAllocMem(sizeof(CilAllocRecord), kTagRing, &block) != kOsOk || !block) {
        Destroy(ring);
        return false;
    }
    ring.record = static_cast<CilAllocRecord *>(block);
    __CilAllocRequest request = {};
    request.size = size;
    request.flags = kRingRequestFlags;
    request.placement = kCilPlaceNonLocal;
    request.allocKind = kRingKind;
    request.target = ring.record;
    if (FAILED(cilCreateAllocation(&request, device))) {
        ring.record->handle = 0;
        Destroy(ring);
        return false;
    }
    __MmLockRequest lock = {};
    lock.record = RingSvc(ring.record);
    if (FAILED(mmLock(device->cm, &lock)) || !lock.cpu) {
        Destroy(ring);
        return false;
    }
    ring.cpu = static_cast<uint8_t *>(lock.cpu);
    ring.nodeCount = size / kNodeBytes;
    block = nullptr;
    if (osAllocMem(ring.nodeCount * sizeof(CilUploadRange), kTagRing, &block) != kOsOk || !block) {
        Destroy(ring);
        return false;
    }
    ring.nodes = static_cast<CilUploadRange *>(block);
    if (FAILED(cilCreateFenceMemory(device, &ring.fence, 0))) {
        ring.fence = nullptr;
        Destroy(ring);
        return false;
    }
    ring.generation++;
    ring.exists = 1;
    return true;
}

void Adopt(__CilDevice *device)
{
    device->uploadRingRecord = g_ring.record;
    device->uploadRingCpu = g_ring.cpu;
    device->uploadRingGeneration = g_ring.generation;
}

// Submits what may still read the ring and waits (bounded) for its fences.
void Drain(__CilUploadRing &ring)
{
    bool pending = false;
    for (CilUploadRange *n = ring.nodes; n; n = n->next)
        if ((n->sizeAndState & kCilRangeInUse) && uploadRingFencePending(n->fence))
            pending = true;
    if (!pending || !ring.owner || !ring.owner->cm)
        return;
    cmFlushAll(ring.owner->cm);
    for (uint32_t waited = 0; waited < kDrainWaitMs && cilFenceValue(ring.fence) < ring.fenceCounter;
         waited++)
        osSleepMicro(1000);
}

// A free node linked after 'after' over [offset, offset + size).
CilUploadRange *LinkAfter(CilUploadRange *after, uint32_t offset, uint32_t size)
{
    CilUploadRange *n = uploadRingNewNode();
    if (!n)
        return nullptr;
    n->offset = offset;
    SetSize(n, size);
    n->previous = after;
    n->next = after->next;
    if (after->next)
        after->next->previous = n;
    after->next = n;
    return n;
}

// The head at the end of the ring moves on: the rest of the ring becomes a
// free node, or (less than a node left, or no free node) the head grows to
// the end and node 0 takes over.
void PastEnd(__CilUploadRing &ring, CilUploadRange *head)
{
    const uint32_t end = head->offset + SizeOf(head);
    if (ring.size - end >= kNodeBytes)
        if (CilUploadRange *rest = LinkAfter(head, end, ring.size - end)) {
            ring.head = rest;
            return;
        }
    SetSize(head, ring.size - head->offset);
    ring.head = &ring.nodes[0];
}

void Unlock(__CilUploadRing &ring)
{
    ring.holder = 0;
    osSpinUnlock(&ring.spin);
}

} // namespace

const __CilUploadRing *cilUploadRingState()
{
    return &g_ring;
}

CilUploadRange *uploadRingNewNode()
{
    __CilUploadRing &ring = g_ring;
    for (uint32_t pass = 0; pass < 2; pass++) {
        const uint32_t from = pass ? 0 : ring.searchStart, to = pass ? ring.searchStart : ring.nodeCount;
        for (uint32_t i = from; i < to; i++) {
            CilUploadRange *n = &ring.nodes[i];
            if (n->sizeAndState & kCilRangeInUse)
                continue;
            n->sizeAndState = kCilRangeInUse | kCilRangeClosed;
            n->fence = 0;
            n->previous = n->next = nullptr;
            ring.searchStart = i + 1 < ring.nodeCount ? i + 1 : 0;
            return n;
        }
    }
    ring.searchStart = 0;
    return nullptr;
}

void uploadRingUnlinkNode(CilUploadRange *node, CilUploadRange *previous)
{
    __CilUploadRing &ring = g_ring;
    if (previous)
        previous->next = node->next;
    if (node->next)
        node->next->previous = previous;
    node->next = node->previous = nullptr;
    node->sizeAndState &= ~kCilRangeInUse;
    const uint32_t index = static_cast<uint32_t>(node - ring.nodes);
    if (index < ring.searchStart)
        ring.searchStart = index;
}

uint32_t uploadRingAlign(uint32_t offset, uint32_t alignmentClass)
{
    const uint64_t unit = alignmentClass <= 1 ? 1024 : uint64_t(alignmentClass) * 1024;
    const uint64_t aligned = (uint64_t(offset) + unit - 1) / unit * unit;
    return aligned > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(aligned);
}

uint32_t uploadRingFit(uint32_t size, uint32_t alignmentClass, uint32_t open)
{
    CilUploadRange *head = g_ring.head;
    if (!head || SizeOf(head) < size)
        return 0;
    const uint32_t aligned = uploadRingAlign(head->offset, alignmentClass);
    if (aligned != head->offset) {
        const uint64_t end = uint64_t(head->offset) + SizeOf(head);
        if (uint64_t(aligned) + size > end)
            return 0;
        // The gap goes to the range before, so no byte of the ring is lost.
        const uint32_t gap = aligned - head->offset;
        if (head->previous)
            SetSize(head->previous, SizeOf(head->previous) + gap);
        head->offset = aligned;
        SetSize(head, SizeOf(head) - gap);
    }
    if (open || SizeOf(head) - size < kNodeBytes)
        return 1;
    if (LinkAfter(head, head->offset + size, SizeOf(head) - size))
        SetSize(head, size);
    return 1;
}

uint32_t uploadRingFencePending(uint64_t fence)
{
    return !g_ring.fence || cilFenceValue(g_ring.fence) < fence ? 1 : 0;
}

void cilUploadRingAttach(__CilDevice *device)
{
    if (!device || !device->cm || device->uploadRingGeneration)
        return;
    __CilUploadRing &ring = g_ring;
    osSpinLock(&ring.spin);
    if (ring.exists || Create(ring, device)) {
        ring.attachCount++;
        Adopt(device);
    }
    osSpinUnlock(&ring.spin);
}

void cilUploadRingDetach(__CilDevice *device)
{
    if (!device || !device->uploadRingGeneration)
        return;
    __CilUploadRing &ring = g_ring;
    osSpinLock(&ring.spin);
    if (ring.attachCount)
        ring.attachCount--;
    device->uploadRingRecord = nullptr;
    device->uploadRingCpu = nullptr;
    device->uploadRingGeneration = 0;
    // The ring goes with its owner: no other device may use its memory.
    if (ring.exists && (ring.owner == device || ring.attachCount == 0)) {
        Drain(ring);
        Destroy(ring);
    }
    osSpinUnlock(&ring.spin);
}

HRESULT cilUploadRingInfo(__CilDevice *device, CilAllocRecord **record, uint8_t **cpu, uint32_t *size)
{
    if (!device || !device->uploadRingGeneration || !g_ring.exists ||
        device->uploadRingGeneration != g_ring.generation)
        return E_FAIL;
    if (record)
        *record = g_ring.record;
    if (cpu)
        *cpu = g_ring.cpu;
    if (size)
        *size = g_ring.size;
    return S_OK;
}

HRESULT cilUploadRingAlloc(__CilDevice *device, CilUploadRingRequest *request)
{
    if (!device || !request || request->size == 0 || !device->uploadRingGeneration)
        return E_FAIL;
    __CilUploadRing &ring = g_ring;
    // A nested allocation while the word is held would spin forever.
    if (!osTrySpinLock(&ring.spin))
        return E_FAIL;
    if (!ring.exists && !Create(ring, device)) {
        osSpinUnlock(&ring.spin);
        return E_FAIL;
    }
    if (device->uploadRingGeneration != ring.generation)
        Adopt(device);
    const uint32_t cls = (request->flags >> kCilRingAlignShift) & 0xFF;
    const uint32_t open = request->flags & kCilRingOpenRange;
    const uint32_t size = request->size;
    if (uint64_t(size) + kNodeBytes > ring.size) {
        osSpinUnlock(&ring.spin);
        return E_FAIL;
    }

    CilUploadRange *head = ring.head;
    if (!head) {
        head = ring.head = &ring.nodes[0];
        head->sizeAndState = kCilRangeInUse | kCilRangeClosed;
        head->offset = uploadRingAlign(0, cls);
        SetSize(head, size > kNodeBytes ? size : kNodeBytes);
    } else {
        if (!Reusable(head)) {
            osSpinUnlock(&ring.spin);
            return E_FAIL;
        }
        bool wrapped = false;
        while (!uploadRingFit(size, cls, open)) {
            if (CilUploadRange *next = head->next) {
                if (!Reusable(next)) {
                    osSpinUnlock(&ring.spin);
                    return E_FAIL;
                }
                SetSize(head, SizeOf(head) + SizeOf(next));
                uploadRingUnlinkNode(next, head);
                continue;
            }
            // The end of the ring: once round to node 0, never twice.
            CilUploadRange *first = &ring.nodes[0];
            if (wrapped || head == first || !Reusable(first)) {
                osSpinUnlock(&ring.spin);
                return E_FAIL;
            }
            wrapped = true;
            head = ring.head = first;
        }
        head = ring.head;
    }
    head->sizeAndState &= ~(kCilRangeOpen | kCilRangeClosed);
    if (open)
        head->sizeAndState |= kCilRangeOpen;
    request->offset = head->offset;
    ring.holder = 1;
    if (request->flags & kCilRingFenceAtOnce) {
        head->sizeAndState &= ~kCilRangeOpen;
        cilUploadRingFence(device, 0);
        // Reusable only after the next fence the caller's work writes.
        head->fence++;
    }
    return S_OK;
}

HRESULT cilUploadRingFence(__CilDevice *device, uint32_t usedSize)
{
    __CilUploadRing &ring = g_ring;
    if (!ring.holder)
        return E_FAIL; // not called with the word held
    if (!ring.exists) {
        Unlock(ring);
        return E_FAIL;
    }
    CilUploadRange *head = ring.head;
    if (head && !Closed(head)) {
        const bool open = head->sizeAndState & kCilRangeOpen;
        head->sizeAndState |= kCilRangeClosed;
        if (open && usedSize == 0) {
            head->fence = 0;
            if (!head->next)
                SetSize(head, ring.size - head->offset);
        } else {
            ring.fenceCounter++;
            head->fence = ring.fenceCounter;
            cilEmitFenceWrite(ring.fence, static_cast<uint32_t>(ring.fenceCounter),
                              static_cast<uint32_t>(ring.fenceCounter >> 32), 0, nullptr, device);
            if (open) {
                if (SizeOf(head) > kNodeBytes)
                    SetSize(head, usedSize > kNodeBytes ? (usedSize < SizeOf(head) ? usedSize : SizeOf(head))
                                                        : kNodeBytes);
                const uint32_t end = head->offset + SizeOf(head);
                if (CilUploadRange *next = head->next) {
                    CilUploadRange *gap =
                        next->offset - end < kNodeBytes ? nullptr : LinkAfter(head, end, next->offset - end);
                    if (!gap)
                        SetSize(head, next->offset - head->offset);
                    ring.head = gap ? gap : next;
                } else {
                    PastEnd(ring, head);
                }
            } else if (head->next) {
                ring.head = head->next;
            } else {
                PastEnd(ring, head);
            }
        }
    }
    Unlock(ring);
    return S_OK;
}
