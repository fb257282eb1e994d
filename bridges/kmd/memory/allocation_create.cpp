// DxgkDdiCreateAllocation: standard allocations from the driver's own
// description, user-mode allocations from the common layer's private data.
//
// Private data of a user-mode call comes from user mode: every entry is
// checked before anything is made, and a call that fails part-way (pool
// exhaustion) gives back everything it made, so the graphics kernel, which
// forgets a failed call, never leaves a record behind.
#include <cstring>

#include "wire/private_data.h"
#include "adapter_info/adapter_info.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "resource/format.h"
#include "services/services.h"

namespace
{

constexpr ULONG kStandardAlignment = 16384;

ULONG SegmentBit(ULONG segment)
{
    return segment ? 1u << ((segment - 1) % 32) : 0;
}

BOOLEAN DualImageClone(const QxgmAdapter *adapter)
{
    return (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) != 0;
}

// The segment words (8, 9, 10) after the driver's rewrites.
struct SegmentWords {
    ULONG preferred, read, write;
};

// Allocation kinds that go to the aperture on the simulator.
BOOLEAN ApertureKind(ULONG kind)
{
    return (kind >= 1 && kind <= 4) || kind == 13 || kind == 14 || (kind >= 17 && kind <= 20);
}

SegmentWords ApertureRewrite(const QxgmAdapter *adapter, const __CilAllocPrivateData &d)
{
    SegmentWords words = {d.preferredSegment, d.readSegmentSet, d.writeSegmentSet};
    if ((adapter->Hw.FeatureFlags & QXGM_FF_SIMULATOR) && ApertureKind(d.kind)) {
        words.preferred = (words.preferred & ~0x1Fu) | 2;
        words.read = 2;
        words.write = 2;
    }
    return words;
}

// Moves allocations the CPU never touches out of the CPU window.
VOID InvisibleRewrite(const QxgmAdapter *adapter, ULONG flags, SegmentWords *words)
{
    const ULONG visible = adapter->Hw.LocalSegmentId, invisible = adapter->Hw.InvisibleSegmentId;
    if (!invisible ||
        (flags & (CIL_ALLOC_FLAG_CPU_VISIBLE | CIL_ALLOC_FLAG_KEEP_VISIBLE | CIL_ALLOC_FLAG_DOUBLE_IMAGE)))
        return;
    if ((words->preferred & CIL_PREFERRED_SEGMENT_MASK) == visible)
        words->preferred = (words->preferred & ~CIL_PREFERRED_SEGMENT_MASK) | invisible;
    if (words->read & SegmentBit(visible))
        words->read |= SegmentBit(invisible);
    if (words->write & SegmentBit(visible))
        words->write |= SegmentBit(invisible);
}

// The record's geometry from the private data; FALSE when the data does not
// describe a surface the record can hold.
BOOLEAN Geometry(const QxgmAdapter *adapter, const __CilAllocPrivateData &d, QxgmAllocation *record)
{
    ULONG bits, width, height, pitch;
    if (d.bitsPerElement) {
        bits = d.bitsPerElement;
        width = d.width;
        height = d.height;
        pitch = d.pitch;
    } else {
        bits = 1;
        width = d.size;
        height = 1;
        pitch = d.size;
    }
    // Bit counts without a tile would index past the tile tables.
    const ULONG i = mathCeilLog2(bits);
    if (bits > 128 || QxgmTileWidth[i] == 0xFFFFFFFF)
        return FALSE;
    const ULONGLONG tileWidth = QxgmTileWidth[i], tileHeight = QxgmTileHeight[i];
    const ULONGLONG pitchElements = ULONGLONG(pitch) * 8 / bits;
    const ULONGLONG paddedRows = (ULONGLONG(height) + tileHeight - 1) / tileHeight * tileHeight;
    ULONGLONG size = d.size;
    if (DualImageClone(adapter) && (d.allocationFlags & CIL_ALLOC_FLAG_DOUBLE_IMAGE))
        size *= 2;
    if (pitchElements > 0xFFFFFFFFull || paddedRows > 0xFFFFFFFFull || size > 0xFFFFFFFFull)
        return FALSE;
    // Whoever reads the surface trusts its geometry: the memory must hold its
    // rows, a tiled surface's padded to whole tiles. A block-compressed
    // surface's pitch and bits count 4 x 4 blocks, so its rows are block rows.
    const bool tiled = (d.allocationFlags & CIL_ALLOC_FLAG_SWIZZLED) != 0;
    const ULONGLONG rows = fmtIsBlockCompressed(d.formatCode) ? (ULONGLONG(height) + 3) / 4 : height;
    const ULONGLONG tiledRows = (rows + tileHeight - 1) / tileHeight * tileHeight;
    if (d.bitsPerElement && ULONGLONG(d.size) < ULONGLONG(pitch) * (tiled ? tiledRows : rows))
        return FALSE;
    if (record) {
        record->bitsPerElement = bits;
        record->width = width;
        record->height = height;
        record->pitch = pitch;
        record->pitchElements = ULONG(pitchElements);
        record->tilesAcross = ULONG((pitchElements + tileWidth - 1) / tileWidth);
        record->paddedRows = ULONG(paddedRows);
        record->tilesDown = ULONG(paddedRows / tileHeight);
        record->size = ULONG(size);
    }
    return TRUE;
}

// The segment sets after the driver's rewrites must name a segment of the
// adapter, for reading and for writing, that can hold the allocation: the
// graphics kernel could place anything else nowhere.
BOOLEAN SegmentsHold(const QxgmAdapter *adapter, const SegmentWords &words, ULONGLONG size)
{
    const ULONG ids[] = {adapter->Hw.LocalSegmentId, adapter->Hw.ApertureSegmentId,
                         adapter->Hw.InvisibleSegmentId};
    ULONG named = 0, holds = 0;
    for (ULONG id : ids) {
        const ULONGLONG bytes = QxgmSegmentBytes(&adapter->Hw, id);
        if (!bytes)
            continue;
        named |= SegmentBit(id);
        if (size <= bytes)
            holds |= SegmentBit(id);
    }
    return (words.read & named) && (words.write & named) && (words.read & words.write & holds);
}

// Checks one entry of a user-mode call without changing anything.
BOOLEAN EntryAcceptable(const QxgmAdapter *adapter, const DXGK_ALLOCATIONINFO &info)
{
    if (!info.pPrivateDriverData || info.PrivateDriverDataSize != sizeof(__CilAllocPrivateData))
        return FALSE;
    const auto &d = *static_cast<const __CilAllocPrivateData *>(info.pPrivateDriverData);
    if (d.size == 0)
        return FALSE;
    // A shared CPU-visible allocation cannot live in the CPU window.
    SegmentWords words = ApertureRewrite(adapter, d);
    const ULONG shared = CIL_ALLOC_FLAG_SHARED | CIL_ALLOC_FLAG_CPU_VISIBLE;
    if ((d.allocationFlags & shared) == shared &&
        (words.preferred & CIL_PREFERRED_SEGMENT_MASK) == adapter->Hw.LocalSegmentId)
        return FALSE;
    InvisibleRewrite(adapter, d.allocationFlags, &words);
    ULONGLONG size = d.size;
    if (DualImageClone(adapter) && (d.allocationFlags & CIL_ALLOC_FLAG_DOUBLE_IMAGE))
        size *= 2;
    return SegmentsHold(adapter, words, size) && Geometry(adapter, d, nullptr);
}

VOID AppendToResource(QxgmResource *resource, QxgmAllocation *record)
{
    record->resource = resource;
    record->prev = resource->last;
    if (resource->last)
        resource->last->next = record;
    else
        resource->first = record;
    resource->last = record;
    resource->count++;
}

VOID UnlinkFromResource(QxgmResource *resource, QxgmAllocation *record)
{
    if (record->prev)
        record->prev->next = record->next;
    else
        resource->first = record->next;
    if (record->next)
        record->next->prev = record->prev;
    else
        resource->last = record->prev;
    record->prev = record->next = nullptr;
    record->resource = nullptr;
    resource->count--;
}

// Fills a record and its kernel entry from private data already checked.
VOID FillUserAllocation(QxgmAdapter *adapter, __CilAllocPrivateData *d, QxgmAllocation *record,
                        DXGK_ALLOCATIONINFO *info, ULONG entryIndex)
{
    std::memcpy(record->userWords, d->resourceWords, sizeof record->userWords);
    record->formatCode = d->formatCode;
    record->kind = d->kind;
    record->serial = QxgmNextAllocationSerial(adapter);
    record->priority = d->priority;
    Geometry(adapter, *d, record);
    const ULONG flags = d->allocationFlags & ~QXGM_KERNEL_ONLY_ALLOCATION_FLAGS;
    record->sharedFlag = (flags & CIL_ALLOC_FLAG_SHARED) ? 1 : 0;
    record->tiled = (flags & CIL_ALLOC_FLAG_SWIZZLED) ? 1 : 0;
    record->segmentId = UCHAR(d->preferredSegment & CIL_PREFERRED_SEGMENT_MASK);
    record->segmentDirection = (d->preferredSegment & CIL_PREFERRED_DIRECTION) ? 1 : 0;
    record->readSegmentSet = UCHAR(d->readSegmentSet);
    record->flags = flags;
    record->isStandard = 0;
    record->adapter = adapter;

    info->pAllocationUsageHint = nullptr;
    info->AllocationPriority = d->priority;
    info->Flags.Value = flags & CIL_ALLOC_FLAG_KERNEL_MASK;
    info->Alignment = d->alignment;
    record->alignment = d->alignment;
    info->Size = record->size;
    info->PitchAlignedSize = d->pitchAlignedSize;
    info->HintedBank.Value = d->hintedBank;
    info->PreferredSegment.Value = d->preferredSegment;
    info->SupportedReadSegmentSet = d->readSegmentSet;
    info->SupportedWriteSegmentSet = d->writeSegmentSet;
    info->EvictionSegmentSet = d->evictionSegmentSet;
    info->MaximumRenamingListLength = d->maxRenamingListLength;
    info->hAllocation = record;

    // Mirrored CPU-visible allocations of linked adapters stay in system
    // memory for the CPU.
    if (adapter->LinksInChain > 1 && record->segmentId == adapter->Hw.LocalSegmentId &&
        (flags & CIL_ALLOC_FLAG_LINK_MIRRORED) && (flags & CIL_ALLOC_FLAG_CPU_VISIBLE) &&
        !(flags & (CIL_ALLOC_FLAG_PROTECTED | CIL_ALLOC_FLAG_EXISTING_SYS_MEM |
                   CIL_ALLOC_FLAG_EXISTING_KERNEL_SYS_MEM | CIL_ALLOC_FLAG_DOUBLE_IMAGE)))
        info->Flags.Value |= CIL_ALLOC_FLAG_PERMANENT_SYS_MEM | CIL_ALLOC_FLAG_CPU_VISIBLE;

    if (flags & CIL_ALLOC_FLAG_DOUBLE_IMAGE)
        QxgmPlaceHybridCopy(adapter, record, d->alignment);
    QxgmAccountAllocation(adapter, record, TRUE);

    if (adapter->Stereo.Enabled && (flags & CIL_ALLOC_FLAG_STEREO_MASK)) {
        info->AllocationPriority = D3DDDI_ALLOCATIONPRIORITY_MAXIMUM;
        if (entryIndex < 2)
            adapter->Stereo.Surfaces.Surface[entryIndex] = record;
    }
}

NTSTATUS CreateStandardAllocation(QxgmAdapter *adapter, DXGKARG_CREATEALLOCATION *args)
{
    if (args->NumAllocations == 0 || !args->pAllocationInfo)
        return STATUS_INVALID_PARAMETER;
    DXGK_ALLOCATIONINFO *info = &args->pAllocationInfo[0];
    if (!info->pPrivateDriverData || info->PrivateDriverDataSize != sizeof(QxgmAllocation))
        return STATUS_INVALID_PARAMETER;
    // The image may come from anyone who calls without call-level data:
    // only its type and geometry are taken, the rest is made again by the
    // description's own rules (flags, segment, pitch, size, links).
    QxgmAllocation image;
    std::memcpy(&image, info->pPrivateDriverData, sizeof image);
    QxgmAllocation rebuilt;
    NTSTATUS status = QxgmRebuildStandardImage(adapter, &image, &rebuilt);
    if (!NT_SUCCESS(status))
        return status;
    auto *record = static_cast<QxgmAllocation *>(QxgmAllocatePool(0, sizeof(QxgmAllocation), QXGM_POOL_TAG));
    if (!record)
        return STATUS_NO_MEMORY;
    std::memcpy(record, &rebuilt, sizeof *record);

    if (record->standardType == QXGM_STANDARD_SHARED_PRIMARY)
        QxgmPlaceHybridCopy(adapter, record, kStandardAlignment);

    info->Alignment = kStandardAlignment;
    record->alignment = kStandardAlignment;
    info->Size = record->size;
    info->PitchAlignedSize = 0;
    info->HintedBank.Value = 0;
    info->PreferredSegment.Value = record->segmentId;
    info->SupportedReadSegmentSet = SegmentBit(record->segmentId);
    info->SupportedWriteSegmentSet = SegmentBit(record->segmentId);
    info->EvictionSegmentSet = SegmentBit(adapter->Hw.ApertureSegmentId);
    info->MaximumRenamingListLength = 0;
    info->Flags.Value = record->flags & CIL_ALLOC_FLAG_KERNEL_MASK;
    info->pAllocationUsageHint = nullptr;
    info->AllocationPriority = D3DDDI_ALLOCATIONPRIORITY_MAXIMUM;
    info->hAllocation = record;
    args->hResource = nullptr;
    QxgmAccountAllocation(adapter, record, TRUE);
    return STATUS_SUCCESS;
}

BOOLEAN CallDataAcceptable(const DXGKARG_CREATEALLOCATION *args)
{
    if (!args->pPrivateDriverData || args->PrivateDriverDataSize < sizeof(__CilResourcePrivateData))
        return FALSE;
    __CilResourcePrivateData call;
    std::memcpy(&call, args->pPrivateDriverData, sizeof call);
    return call.magic == kCilResourcePrivateMagic && call.reserved == 0;
}

NTSTATUS CreateUserAllocations(QxgmAdapter *adapter, DXGKARG_CREATEALLOCATION *args)
{
    if (!CallDataAcceptable(args) || (args->NumAllocations && !args->pAllocationInfo))
        return STATUS_INVALID_PARAMETER;
    for (UINT n = 0; n < args->NumAllocations; n++) {
        if (!EntryAcceptable(adapter, args->pAllocationInfo[n]))
            return STATUS_INVALID_PARAMETER;
    }

    QxgmResource *resource = nullptr;
    BOOLEAN madeResource = FALSE;
    if (args->Flags.Resource) {
        resource = static_cast<QxgmResource *>(args->hResource);
        if (!resource) {
            resource = static_cast<QxgmResource *>(QxgmAllocatePool(0, sizeof(QxgmResource), QXGM_POOL_TAG));
            if (!resource)
                return STATUS_NO_MEMORY;
            std::memset(resource, 0, sizeof *resource);
            madeResource = TRUE;
        }
    }

    UINT made = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (; made < args->NumAllocations; made++) {
        DXGK_ALLOCATIONINFO *info = &args->pAllocationInfo[made];
        auto *d = static_cast<__CilAllocPrivateData *>(info->pPrivateDriverData);
        SegmentWords words = ApertureRewrite(adapter, *d);
        InvisibleRewrite(adapter, d->allocationFlags, &words);
        d->preferredSegment = words.preferred;
        d->readSegmentSet = words.read;
        d->writeSegmentSet = words.write;

        auto *record =
            static_cast<QxgmAllocation *>(QxgmAllocatePool(0, sizeof(QxgmAllocation), QXGM_POOL_TAG));
        if (!record) {
            status = STATUS_NO_MEMORY;
            break;
        }
        std::memset(record, 0, sizeof *record);
        if (resource)
            AppendToResource(resource, record);
        FillUserAllocation(adapter, d, record, info, made);
    }
    if (NT_SUCCESS(status)) {
        if (madeResource)
            args->hResource = resource;
        return STATUS_SUCCESS;
    }

    // Give back what this call made, newest first.
    while (made-- > 0) {
        DXGK_ALLOCATIONINFO *info = &args->pAllocationInfo[made];
        auto *record = static_cast<QxgmAllocation *>(info->hAllocation);
        info->hAllocation = nullptr;
        if (record->resource)
            UnlinkFromResource(record->resource, record);
        QxgmFreeAllocation(adapter, record);
    }
    if (madeResource)
        QxgmDestroyResource(adapter, resource);
    return status;
}

} // namespace

VOID QxgmUnlinkFromResource(QxgmResource *resource, QxgmAllocation *allocation)
{
    UnlinkFromResource(resource, allocation);
}

NTSTATUS APIENTRY DxgkDdiCreateAllocation(const HANDLE hAdapter, DXGKARG_CREATEALLOCATION *pCreateAllocation)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pCreateAllocation)
        return STATUS_INVALID_PARAMETER;
    if (!pCreateAllocation->pPrivateDriverData || pCreateAllocation->PrivateDriverDataSize == 0)
        return CreateStandardAllocation(adapter, pCreateAllocation);
    return CreateUserAllocations(adapter, pCreateAllocation);
}
