// What every allocation record shares: tile geometry, the statistics it is
// counted in, its hybrid copy, and freeing it with everything it holds.
#include <cstring>

#include "core/adapter.h"
#include "memory/allocation.h"
#include "memory/region_heap.h"
#include "memory/swizzle.h"
#include "services/services.h"

const ULONG QxgmTileWidth[8] = {512, 0xFFFFFFFF, 256, 128, 128, 64, 64, 32};
const ULONG QxgmTileHeight[8] = {256, 0xFFFFFFFF, 128, 128, 64, 64, 32, 32};

namespace
{

// Offsets in the 584-byte memory statistics record.
constexpr ULONG kStatsSetTotals = 0x60;
constexpr ULONG kStatsSetPeaks = 0x88;
constexpr ULONG kStatsSerial = 0x218;
// The totals and peaks each hold five sets; a set beyond them is not counted
// (it would land on the peaks or past them).
constexpr ULONG kStatsSetCount = 5;

PUCHAR Stats(QxgmAdapter *adapter)
{
    return static_cast<PUCHAR>(adapter->SubmissionShared);
}

ULONGLONG Read64(PUCHAR at)
{
    ULONGLONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

VOID Write64(PUCHAR at, ULONGLONG value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

VOID QxgmAccountAllocation(QxgmAdapter *adapter, const QxgmAllocation *allocation, BOOLEAN add)
{
    PUCHAR stats = Stats(adapter);
    ULONG set = allocation->readSegmentSet;
    if (!stats || set >= kStatsSetCount)
        return;
    PUCHAR total = stats + kStatsSetTotals + 8 * set;
    ULONGLONG bytes = Read64(total);
    if (add) {
        bytes += allocation->size;
        PUCHAR peak = stats + kStatsSetPeaks + 8 * set;
        if (bytes > Read64(peak))
            Write64(peak, bytes);
    } else {
        bytes = bytes >= allocation->size ? bytes - allocation->size : 0;
    }
    Write64(total, bytes);
}

ULONG QxgmNextAllocationSerial(QxgmAdapter *adapter)
{
    PUCHAR stats = Stats(adapter);
    if (!stats)
        return 0;
    ULONG serial;
    std::memcpy(&serial, stats + kStatsSerial, sizeof serial);
    ULONG next = serial + 1;
    std::memcpy(stats + kStatsSerial, &next, sizeof next);
    return serial;
}

VOID QxgmPlaceHybridCopy(QxgmAdapter *adapter, QxgmAllocation *allocation, ULONG alignment)
{
    if (!adapter->Hw.HybridPeer || !adapter->Allocations.RegionHeap || !adapter->Allocations.PeerPitchRoutine)
        return;
    ULONG bits = allocation->bitsPerElement;
    if (bits == 0 || bits > 128)
        return;
    QxgmPeerPitchQuery query;
    query.Width = allocation->width;
    query.Height = allocation->height;
    // An 8-bit shared primary carries its rows twice.
    if (allocation->standardType == QXGM_STANDARD_SHARED_PRIMARY && bits == 8)
        query.Height /= 2;
    query.BitsPerElement = bits;
    ULONGLONG answer = adapter->Allocations.PeerPitchRoutine(adapter->Allocations.PeerPitchContext, &query);
    ULONGLONG multiple = bits >= 512 ? 1 : 512 / bits;
    ULONGLONG rounded = (ULONGLONG(allocation->width) + multiple - 1) / multiple * multiple;
    ULONGLONG elements = answer > rounded ? answer : rounded;
    ULONGLONG pitch = bits * elements / 8;
    ULONGLONG bytes = pitch * allocation->height;
    // A copy the peer range cannot describe is left out: the allocation
    // then simply has no copy there.
    if (bytes == 0 || bytes > 0xFFFFFFFFull)
        return;
    QxgmRegionNode *node = QxgmRegionHeapAlloc(adapter->Allocations.RegionHeap, ULONG(bytes), alignment);
    if (!node)
        return;
    // The copy starts where the requested alignment holds.
    allocation->regionNode = node;
    allocation->regionAddress = node->AlignedStart;
    allocation->regionPitch = ULONG(pitch);
}

namespace
{

// An allocation going away is no state owner's engine state any more.
VOID DropStateRole(QxgmAdapter *adapter, const QxgmAllocation *allocation)
{
    auto drop = [adapter, allocation](QxgmStateOwner *owner) {
        if (owner->StateAllocation != allocation)
            return;
        if (adapter->Submission.LastStateAddress == owner->StateAddress)
            adapter->Submission.LastStateAddress = 0;
        owner->StateAllocation = nullptr;
        owner->StateAddress = 0;
    };
    for (QxgmDevice *device = adapter->Devices; device; device = device->NextOnAdapter) {
        for (QxgmStateOwner *owner = device->StateOwners; owner; owner = owner->Next)
            drop(owner);
        for (QxgmContext *context = device->Contexts; context; context = context->NextInDevice)
            drop(&context->OwnState);
    }
}

} // namespace

VOID QxgmFreeAllocation(QxgmAdapter *adapter, QxgmAllocation *allocation)
{
    DropStateRole(adapter, allocation);
    for (ULONG i = 0; i < 2; i++) {
        QxgmStereoSurfaces &eyes = adapter->Stereo.Surfaces;
        if (eyes.Surface[i] == allocation) {
            eyes.Surface[i] = nullptr;
            eyes.AddressLow[i] = 0;
            eyes.AddressHigh[i] = 0;
        }
    }
    if (allocation->regionNode) {
        if (adapter->Allocations.RegionHeap)
            QxgmRegionHeapFree(adapter->Allocations.RegionHeap, allocation->regionNode);
        allocation->regionNode = nullptr;
        allocation->regionAddress = 0;
        allocation->regionPitch = 0;
    }
    // A range still held would keep translating into memory the kernel
    // hands to someone else.
    QxgmReleaseSwizzlingRanges(adapter, allocation);
    QxgmAccountAllocation(adapter, allocation, FALSE);
    QxgmRemoveAllocationFromDevices(allocation);
    QxgmFreePool(allocation);
}

VOID QxgmDestroyResource(QxgmAdapter *adapter, QxgmResource *resource)
{
    QxgmAllocation *allocation = resource->first;
    while (allocation) {
        QxgmAllocation *next = allocation->next;
        QxgmFreeAllocation(adapter, allocation);
        allocation = next;
    }
    QxgmFreePool(resource);
}
