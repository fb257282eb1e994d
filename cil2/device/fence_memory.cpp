// Fence memory: an 8-byte allocation of non-local memory that stays locked
// for CPU reads, into which the command stream writes 64-bit values. The
// command manager's five fence callbacks work on such objects, so the
// allocation manager learns which placements the GPU has passed.
#include <cstring>

#include "device/fence_memory.h"
#include "mm/mm.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kFenceTag = 0x20785144; // "DQx "
constexpr uint32_t kFenceBytes = 8;
constexpr uint32_t kFenceKind = 90;         // allocation kind and reference kind
constexpr uint32_t kFenceRequestFlags = 22; // not for the allocation manager
constexpr uint32_t kFenceRequestFlagsD3D = 54;
constexpr uint32_t kMemoryWrite = 0x43000001;
constexpr uint32_t kMemoryWriteChip14 = 0x43005801;
constexpr uint32_t kMemoryWriteFlag = 0x8000;
constexpr uint32_t kWriteDwords = 4;

// The allocation's handle field carries the service record's pointer as an integer. It means
// something only once cilCreateAllocation has filled the record, so call this after that succeeds.
__SvcAllocation *Svc(CilFenceMemory *fence)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(fence->allocation.handle));
}

// The two values differ only in bit 32 (22 | 32 = 54), which the three Direct3D client codes add.
uint32_t RequestFlags(const __CilDevice *device)
{
    switch (device->clientCode) {
    case kCilClientD3D9Internal:
    case kCilClientD3D9:
    case kCilClientD3D10:
        return kFenceRequestFlagsD3D;
    default:
        return kFenceRequestFlags;
    }
}

// The reference and the memory-write command at *cursor, which moves on by
// four dwords; nothing is written when the reference cannot be added.
HRESULT PutFenceWrite(CilFenceMemory *fence, uint64_t value, uint32_t flag, uint32_t **cursor,
                      __CilDevice *device)
{
    uint32_t *words = *cursor;
    // The reference goes in first and is given the address of the command's first dword. On
    // failure it returns before any dword is stored, so *cursor still points at the same free
    // space.
    HRESULT status = AddAllocationListEntry(kFenceKind, device->cm, words, Svc(fence), 0, 1, 0, 1);
    if (FAILED(status))
        return status;
    words[0] = (cilDeviceChipCode(device) == kCilChip14 ? kMemoryWriteChip14 : kMemoryWrite) |
               (flag ? kMemoryWriteFlag : 0);
    words[1] = 0; // patched with the fence's GPU address
    // Low dword first: the value 0x100000002 is stored as 2, then 1, the order cilFenceValue puts
    // together again.
    words[2] = static_cast<uint32_t>(value);
    words[3] = static_cast<uint32_t>(value >> 32);
    *cursor = words + kWriteDwords;
    return S_OK;
}

} // namespace

HRESULT cilCreateFenceMemory(__CilDevice *device, void **out, uint32_t owner)
{
    if (!out || !device || !device->cm)
        return E_FAIL;
    void *block = nullptr;
    if (osAllocMem(sizeof(CilFenceMemory), kFenceTag, &block) != 0 || !block)
        return E_OUTOFMEMORY;
    auto *fence = static_cast<CilFenceMemory *>(block);
    __CilAllocRequest request = {};
    request.size = kFenceBytes;
    request.flags = RequestFlags(device);
    request.placement = kCilPlaceNonLocal;
    request.allocKind = kFenceKind;
    // The allocation record lives inside the fence object, so the object must stay at its address
    // and outlive the allocation.
    request.target = &fence->allocation;
    HRESULT status = cilCreateAllocation(&request, device);
    if (FAILED(status)) {
        osFreeMem(fence);
        return status;
    }
    __MmLockRequest lock = {};
    lock.record = Svc(fence);
    status = mmLock(device->cm, &lock);
    // A lock that succeeds without a CPU address counts as a failure too, because every later read
    // goes through that address. The allocation is destroyed before the object that contains its
    // record is freed.
    if (FAILED(status) || !lock.cpu) {
        cilDestroyAllocation(&fence->allocation, device);
        osFreeMem(fence);
        return E_OUTOFMEMORY;
    }
    fence->cpu = static_cast<volatile uint8_t *>(lock.cpu);
    // Stored without a range check; cilEmitFenceWrite compares it with the context count when it
    // is used.
    fence->owner = owner;
    *out = fence;
    return S_OK;
}

HRESULT cilEmitFenceWrite(void *object, uint32_t valueLow, uint32_t valueHigh, uint32_t flag,
                          uint32_t **cursor, __CilDevice *device)
{
    auto *fence = static_cast<CilFenceMemory *>(object);
    if (!fence || !device || !device->cm)
        return E_FAIL;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const uint64_t value = uint64_t(valueHigh) << 32 | valueLow;
    // With a cursor the caller provides the room: four dwords must be free at *cursor, and nothing
    // here checks that.
    if (cursor)
        return PutFenceWrite(fence, value, flag, cursor, device);

    // Into the owner's context, committed here.
    __CmDevice *head = device->cm;
    // The target mask belongs to the shared command manager, so each way out below has to put it
    // back, or later commands would go to the fence's context alone.
    const uint32_t saved = head->targetMask;
    // Owner 2 gives mask 4. An owner at or beyond the context count leaves the current mask in
    // force.
    if (fence->owner < head->contextCount)
        head->targetMask = 1u << fence->owner;
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = kWriteDwords;
    space.writePointer = &at;
    HRESULT status = cmGetSpace(head, &space);
    if (FAILED(status) || !at) {
        head->targetMask = saved;
        return E_FAIL;
    }
    uint32_t *start = at;
    status = PutFenceWrite(fence, value, flag, &at, device);
    // The commit also runs when the write failed. The cursor has not moved then, so it closes the
    // reserved space with 0 dwords instead of 4.
    cmCommit(head, 0, static_cast<uint32_t>(at - start));
    head->targetMask = saved;
    return status;
}

HRESULT cilDestroyFenceMemory(__CilDevice *device, void *object)
{
    auto *fence = static_cast<CilFenceMemory *>(object);
    if (!fence || !device || !device->cm)
        return E_FAIL;
    __SvcAllocation *record = Svc(fence);
    const __MmUnlockRequest unlock = {1, &record};
    // The unlock comes first because it needs the live record. Its failure does not stop the
    // teardown: past the null checks the object is gone whatever status is returned, so the
    // pointer must not be used again.
    const HRESULT status = mmUnlock(&unlock, device->cm);
    cilDestroyAllocation(&fence->allocation, device);
    osFreeMem(fence);
    return status;
}

uint64_t cilFenceValue(const void *object)
{
    const auto *fence = static_cast<const CilFenceMemory *>(object);
    if (!fence || !fence->cpu)
        return 0;
    uint32_t words[2];
    // The GPU writes the value; read each word once.
    words[0] = reinterpret_cast<const volatile uint32_t *>(fence->cpu)[0];
    words[1] = reinterpret_cast<const volatile uint32_t *>(fence->cpu)[1];
    return uint64_t(words[1]) << 32 | words[0];
}

// ---- The command manager's callbacks ----------------------------------------

HRESULT cilFenceCreateCb(void *device, void **fence)
{
    *fence = nullptr;
    // The callback names no GPU, so the owner is 0; this matters only for writes made without a
    // cursor.
    return cilCreateFenceMemory(static_cast<__CilDevice *>(device), fence, 0);
}

// The status has no way back to the command manager. When the reference fails, the only sign is
// that *cursor has not moved.
void cilFenceWriteCb(void *device, void *fence, uint64_t value, uint32_t **cursor)
{
    cilEmitFenceWrite(fence, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), 0, cursor,
                      static_cast<__CilDevice *>(device));
}

uint32_t cilFencePassedCb(void *, void *fence, uint64_t value)
{
    // The compare is unsigned and inclusive: with 7 in memory, 5 and 7 have passed and 8 has not.
    // It relies on values that grow over time. The null test is needed because a null fence reads
    // as 0, which would otherwise count as having passed value 0.
    return fence && cilFenceValue(fence) >= value ? 1 : 0;
}

uint64_t cilFenceReadCb(void *, void *fence)
{
    return cilFenceValue(fence);
}

void cilFenceDestroyCb(void *device, void *fence)
{
    cilDestroyFenceMemory(static_cast<__CilDevice *>(device), fence);
}
