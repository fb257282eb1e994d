// Patch kinds and DxgkDdiPatch: the allocations' GPU addresses written into
// a DMA buffer once the graphics kernel has placed them.
#include <cstring>

#include "command/buffer_check.h"
#include "command/device.h"
#include "command/render.h"
#include "core/adapter.h"
#include "memory/allocation.h"

namespace
{

constexpr ULONG kSegmentLocal = 1;
constexpr ULONG kSegmentAperture = 2;
constexpr ULONG kSegmentLocalInvisible = 3;
constexpr ULONG kPageSize = 4096;
// Local memory starts at GPU address 0; the aperture follows it.
constexpr ULONG kLocalMemoryGpuBase = 0;

const QxgmAllocation *Record(const DXGK_ALLOCATIONLIST *allocation)
{
    return static_cast<const QxgmAllocation *>(allocation->hDeviceSpecificAllocation);
}

// The aperture's GPU base is the local memory size; peer windows start at
// the end of the adapter's own GART table entries.
ULONG ApertureGpuBase(const QxgmAdapter *adapter)
{
    return adapter->Hw.VideoMemorySize;
}
ULONG PeerTableOffset(const QxgmAdapter *adapter)
{
    return adapter->Hw.Layout.GartTableSize;
}
ULONG PeerTableSize(const QxgmAdapter *adapter)
{
    return adapter->Hw.Layout.PeerTableSize;
}

// The same local memory seen through this adapter's peer window, for the
// part of local memory the peer window covers.
ULONG PeerView(const QxgmAdapter *adapter, ULONG a)
{
    const ULONG apertureBase = ApertureGpuBase(adapter);
    const ULONG visibleEnd = apertureBase - adapter->Hw.Layout.InvisibleRemainder;
    if (a >= visibleEnd)
        return a;
    return a + PeerTableOffset(adapter) / 4 * kPageSize + apertureBase;
}

VOID PushFlip(QxgmAdapter *adapter, ULONG iga, ULONG a)
{
    QxgmRenderState &render = adapter->Render;
    ULONG(&history)[4] = render.DmaFlipHistory[iga];
    history[3] = history[2];
    history[2] = history[1];
    history[1] = history[0];
    history[0] = a;
    std::memcpy(render.DmaFlipHistoryMirror[iga], history, sizeof(history));
}

ULONG SurfacePageEntry(QxgmAdapter *adapter, const DXGK_ALLOCATIONLIST *allocation, ULONG a, ULONG d)
{
    const QxgmAllocation *record = Record(allocation);
    const ULONG segment = record ? record->segmentId : allocation->SegmentId;
    if (segment == kSegmentLocal || segment == kSegmentLocalInvisible) {
        a += kLocalMemoryGpuBase;
        return (((a & 0xFFFFF4FFu) | 0x400u) >> 8) | (d & 0xB);
    }
    if (segment == kSegmentAperture && record && record->size <= kPageSize) {
        // The entry of the aperture page A lies in: A counts from the
        // aperture's GPU base.
        const QxgmGartState &gart = adapter->Gart;
        const ULONG base = ApertureGpuBase(adapter);
        if (!gart.gartTable || a < base || ((a - base) >> 12) >= gart.gartEntries)
            return d; // not a page of this adapter's table
        const ULONG page = (a - base) >> 12;
        ULONG value = (gart.gartTable[page] & ~0xBu) | (d & 0xB) | 4;
        if (adapter->Hw.SimulatorMode)
            value |= 8;
        return value;
    }
    return d;
}

ULONG RangeMask(QxgmAdapter *adapter, ULONG low, ULONG allocationOffset)
{
    const ULONG start = adapter->Render.PendingRangeStart;
    ULONG base, length;
    if (start < allocationOffset) {
        base = low + start;
        length = allocationOffset - start;
    } else {
        base = low;
        length = allocationOffset;
    }
    adapter->Render.PendingRangeStart = 0;
    const ULONG x = (base + length) ^ (base & ~0xFFu);
    for (int bit = 31; bit >= 8; bit--)
        if (x & (1u << bit))
            return bit == 31 ? 0 : ~((2u << bit) - 1); // bits n+1..31 set
    return 0xFFFFFF00u;
}

ULONG NewValue(QxgmAdapter *adapter, const D3DDDI_PATCHLOCATIONLIST *location,
               const DXGK_ALLOCATIONLIST *allocation, ULONG d)
{
    const ULONG low = allocation->PhysicalAddress.u.LowPart;
    const ULONG a = location->AllocationOffset + low;
    const ULONG kind = location->DriverId;
    switch (kind) {
    case QXGM_PATCH_FLIP_IGA1:
    case QXGM_PATCH_FLIP_IGA2:
        PushFlip(adapter, kind == QXGM_PATCH_FLIP_IGA1 ? 0 : 1, a);
        return (a >> 2) | 0x80000000u;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
        return (a >> 2) & 0x3FFFFFF8u;
    case 20:
    case 26:
    case 35:
    case 63:
        return (d & 0xFFFC0000u) | (a >> 14);
    case 39:
    case 65:
    case 85:
        return a & ~0x3Fu;
    case 40:
    case 42:
    case 44:
    case 58:
    case 60:
    case 66:
        return (d & 0x3FFFu) | a;
    case 41:
    case 43:
    case 45:
    case 56:
    case 57:
    case 59:
        return a >> 14;
    case 46:
    case 71:
        return a >> 5;
    case 48:
        return QxgmRingThroughRegisters(adapter->Hw) ? a >> 4 : a;
    case 49:
        return (a & ~0xFFFu) | (d & 0xFFFu);
    case QXGM_PATCH_SURFACE_PAGE:
        return SurfacePageEntry(adapter, allocation, a, d);
    case QXGM_PATCH_RANGE_START:
        adapter->Render.PendingRangeStart = location->AllocationOffset;
        return a & ~0xFFu;
    case QXGM_PATCH_RANGE_MASK:
        return RangeMask(adapter, low, location->AllocationOffset);
    case 146: {
        const QxgmAllocation *record = Record(allocation);
        const ULONG region = record ? record->regionAddress : 0;
        return ((PeerTableOffset(adapter) + PeerTableSize(adapter)) / 4 * kPageSize +
                ApertureGpuBase(adapter) + region) &
               ~0x3Fu;
    }
    case 148:
        return (PeerTableOffset(adapter) / 4 * kPageSize + ApertureGpuBase(adapter) +
                location->AllocationOffset) &
               ~0x3Fu;
    default:
        break;
    }
    if (kind >= 96 && kind <= 111)
        return PeerView(adapter, a);
    if (kind >= 112 && kind <= 127)
        return PeerView(adapter, a) & ~0x3Fu;
    if (kind >= 128 && kind <= 143)
        return PeerView(adapter, a) >> 14;
    return a;
}

} // namespace

// The kinds NewValue gives a value of their own; every other kind writes A.
BOOLEAN QxgmPatchKindIsPlainAddress(ULONG kind)
{
    if (kind >= 96 && kind <= 143)
        return FALSE;
    switch (kind) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 20:
    case 26:
    case 35:
    case 63:
    case 39:
    case 65:
    case 85:
    case 40:
    case 42:
    case 44:
    case 58:
    case 60:
    case 66:
    case 41:
    case 43:
    case 45:
    case 56:
    case 57:
    case 59:
    case 46:
    case 71:
    case 48:
    case 49:
    case QXGM_PATCH_SURFACE_PAGE:
    case QXGM_PATCH_RANGE_START:
    case QXGM_PATCH_RANGE_MASK:
    case 146:
    case 148:
        return FALSE;
    default:
        return TRUE;
    }
}

VOID QxgmTrackStereoSurface(QxgmAdapter *adapter, const DXGK_ALLOCATIONLIST *allocation)
{
    // The stereo surfaces' addresses follow them wherever they are placed.
    QxgmStereoSurfaces &eyes = adapter->Stereo.Surfaces;
    for (ULONG eye = 0; eye < 2; eye++) {
        if (allocation->hDeviceSpecificAllocation &&
            allocation->hDeviceSpecificAllocation == eyes.Surface[eye] &&
            allocation->PhysicalAddress.u.LowPart != eyes.AddressLow[eye]) {
            eyes.AddressLow[eye] = allocation->PhysicalAddress.u.LowPart;
            eyes.AddressHigh[eye] = static_cast<ULONG>(allocation->PhysicalAddress.u.HighPart);
        }
    }
}

VOID QxgmWritePatch(PUCHAR dmaBuffer, const D3DDDI_PATCHLOCATIONLIST *location,
                    const DXGK_ALLOCATIONLIST *allocation, QxgmAdapter *adapter)
{
    if (location->AllocationOffset == QXGM_NOT_PATCHED)
        return;
    PUCHAR where = dmaBuffer + location->PatchOffset;
    ULONG d;
    std::memcpy(&d, where, sizeof(d));
    d = NewValue(adapter, location, allocation, d);
    std::memcpy(where, &d, sizeof(d));
}

BOOLEAN QxgmApplyPatch(PUCHAR dmaBuffer, ULONG dmaSize, const D3DDDI_PATCHLOCATIONLIST *location,
                       const DXGK_ALLOCATIONLIST *allocation, QxgmAdapter *adapter)
{
    QxgmTrackStereoSurface(adapter, allocation);
    if (location->AllocationOffset == QXGM_NOT_PATCHED)
        return FALSE;
    if (!QxgmDwordFits(location->PatchOffset, dmaSize))
        return FALSE;
    QxgmWritePatch(dmaBuffer, location, allocation, adapter);
    return TRUE;
}

NTSTATUS APIENTRY DxgkDdiPatch(const HANDLE hAdapter, const DXGKARG_PATCH *pPatch)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pPatch)
        return STATUS_INVALID_PARAMETER;
    if (pPatch->EngineOrdinal != 0)
        adapter = QxgmFindLinkedAdapter(adapter, pPatch->EngineOrdinal);

    auto *record = static_cast<QxgmDmaPrivateData *>(pPatch->pDmaBufferPrivateData);
    if (record)
        record->DmaBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pPatch->pDmaBuffer));
    if (pPatch->Flags.Paging)
        return STATUS_SUCCESS;

    const DXGK_ALLOCATIONLIST *allocations = pPatch->pAllocationList;
    const D3DDDI_PATCHLOCATIONLIST *locations = pPatch->pPatchLocationList;
    if (!allocations || !locations)
        return STATUS_SUCCESS;

    if (record && (record->Flags & QXGM_DMA_CARRIES_STATE) && pPatch->PatchLocationListSize != 0) {
        auto *context = static_cast<QxgmContext *>(pPatch->hContext);
        QxgmStateOwner *owner = context ? QxgmFindStateOwner(context, record->OwnerKey) : nullptr;
        const ULONG index = locations[0].AllocationIndex;
        if (owner && !owner->StateHandle && index < pPatch->AllocationListSize) {
            owner->StateAddress = allocations[index].PhysicalAddress.u.LowPart;
            record->StateAddress = owner->StateAddress;
            record->PatchCount++;
        }
    }

    // The range comes from the graphics kernel, the entries from user mode:
    // a location outside the list, naming no allocation of the list, or
    // whose dword is not inside the DMA buffer is left alone.
    const ULONG first = pPatch->PatchLocationListSubmissionStart;
    const ULONG count = pPatch->PatchLocationListSubmissionLength;
    if (first > pPatch->PatchLocationListSize || count > pPatch->PatchLocationListSize - first)
        return STATUS_SUCCESS;
    auto *dma = static_cast<PUCHAR>(pPatch->pDmaBuffer);
    for (ULONG i = first; i < first + count; i++) {
        const D3DDDI_PATCHLOCATIONLIST &location = locations[i];
        if (location.AllocationIndex >= pPatch->AllocationListSize)
            continue;
        const DXGK_ALLOCATIONLIST &allocation = allocations[location.AllocationIndex];
        if (allocation.SegmentId != 0)
            QxgmApplyPatch(dma, pPatch->DmaBufferSize, &location, &allocation, adapter);
    }
    return STATUS_SUCCESS;
}
