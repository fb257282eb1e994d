// The present's command writer and the 2D words it shares.
#include "present/present_writer.h"

#include "command/render.h"
#include "core/adapter.h"
#include "hardware/chip_caps.h"
#include "memory/allocation.h"

// Word and Address advance their pointers unchecked, so callers ask here for a whole rectangle's
// words and patches before writing the first. Without a patch list Patch equals PatchEnd, and any
// request for a patch fails.
BOOLEAN QxgmPresentWriter::Room(ULONG dwords, ULONG patches) const
{
    return static_cast<ULONG>(End - At) >= dwords && static_cast<ULONG>(PatchEnd - Patch) >= patches;
}

VOID QxgmPresentWriter::Address(ULONG index, ULONG slot, ULONG driverId, ULONG allocationOffset)
{
    D3DDDI_PATCHLOCATIONLIST &location = *Patch++;
    location.AllocationIndex = index;
    location.SlotId = slot & 0xFFFFFF;
    location.DriverId = driverId;
    location.AllocationOffset = allocationOffset;
    // Taken before Word(0) moves At, so it names the address dword itself.
    location.PatchOffset = Offset();
    location.SplitOffset = SplitOffset;
    Word(0);
    // An allocation the graphics kernel has placed is patched at once.
    const DXGK_ALLOCATIONLIST &entry = Request->pAllocationList[index];
    // Here the zero dword is already written and Offset() counts it, unlike the stored
    // PatchOffset.
    if (entry.SegmentId != 0)
        QxgmApplyPatch(reinterpret_cast<PUCHAR>(Start), Offset(), &location, &entry, Adapter);
}

QxgmPresentWriter QxgmStartPresentWriter(QxgmAdapter *adapter, DXGKARG_PRESENT *r, PVOID bufferStart)
{
    if (!bufferStart && r->pDmaBufferPrivateData && r->DmaBufferPrivateDataSize >= sizeof(QxgmDmaPrivateData)) {
        auto *record = static_cast<QxgmDmaPrivateData *>(r->pDmaBufferPrivateData);
        record->DmaBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(r->pDmaBuffer));
        record->OwnerKey = 0;
        // Only this bit is cleared; the record's other flags stay as they were.
        record->Flags &= ~QXGM_DMA_CARRIES_STATE;
    }
    QxgmPresentWriter w = {};
    w.Adapter = adapter;
    w.Request = r;
    w.First = w.At = static_cast<PULONG>(r->pDmaBuffer);
    w.Start = bufferStart ? static_cast<PULONG>(bufferStart) : w.First;
    // DmaSize is in bytes and covers what is left from pDmaBuffer on, so the end counts from
    // First, not from Start.
    w.End = w.First + r->DmaSize / 4;
    // 0 for a fresh buffer. A writer continuing after ten words starts at 40, so its first patches
    // don't claim to split before the earlier commands.
    w.SplitOffset = w.Offset();
    w.Continues = bufferStart != nullptr;
    w.Patch = r->pPatchLocationList;
    w.PatchEnd = w.Patch ? w.Patch + r->PatchLocationListSize : w.Patch;
    return w;
}

VOID QxgmFinishPresentWriter(QxgmPresentWriter &w, BOOLEAN wroteDestination)
{
    DXGKARG_PRESENT *r = w.Request;
    // When nothing was written, for instance because every rectangle was empty, both write bits
    // stay untouched.
    if (wroteDestination && w.At != w.First) {
        r->pAllocationList[DXGK_PRESENT_DESTINATION_INDEX].Flags.WriteOperation = 1;
        r->pAllocationList[DXGK_PRESENT_SOURCE_INDEX].Flags.WriteOperation = 0;
    }
    // Only the writer that began the buffer steps over the private record; a continuing one would
    // otherwise skip a second record in the same present.
    if (!w.Continues && r->pDmaBufferPrivateData &&
        r->DmaBufferPrivateDataSize >= sizeof(QxgmDmaPrivateData)) {
        r->pDmaBufferPrivateData = static_cast<PUCHAR>(r->pDmaBufferPrivateData) + sizeof(QxgmDmaPrivateData);
        r->DmaBufferPrivateDataSize -= sizeof(QxgmDmaPrivateData);
    }
    r->pDmaBuffer = w.At;
    r->DmaSize -= static_cast<UINT>((w.At - w.First) * 4);
    if (w.Patch) {
        // The count needs the request's old list pointer, so it comes before that pointer moves.
        r->PatchLocationListSize -= static_cast<UINT>(w.Patch - r->pPatchLocationList);
        r->pPatchLocationList = w.Patch;
    }
}

BOOLEAN QxgmPresentSurround(QxgmAdapter *adapter, const QxgmAllocation *destination)
{
    if (adapter->LinksInChain <= 1 || !destination || !destination->isStandard ||
        destination->standardType != QXGM_STANDARD_SHARED_PRIMARY)
        return FALSE;
    // Link 0 holds the surround state for the chain; if it isn't found the answer is FALSE.
    QxgmAdapter *lead = adapter->LinkIndex == 0 ? adapter : QxgmFindLinkedAdapter(adapter, 0);
    return lead && lead->Display.Modes.surroundActive && lead->Display.Modes.surroundActiveViews > 2;
}

ULONG QxgmPresent2DElementBytes(ULONG formatCode)
{
    // Callers use 0 as the refusal: RotCheck turns it into STATUS_INVALID_PARAMETER for fills and
    // copies within one allocation.
    switch (formatCode) {
    case 28:
    case 29:
    case 80:
    case 81:
    case 87:
    case 88:
        return 4;
    case 82:
    case 85:
        return 2;
    default:
        return 0;
    }
}

ULONG QxgmPresentSurfaceWord(const QxgmAdapter *adapter, const QxgmAllocation *allocation, ULONG formatCode,
                             ULONG pitch)
{
    // Format 82, tiled, with pitch 0x1000 gives 0x01521000. Pitch bits above 16 are dropped.
    ULONG word = ((formatCode | (allocation->tiled ? 0x100u : 0)) << 16) | (pitch & 0xFFFF);
    if (QxgmIsFamily(adapter->Hw, QXGM_FAMILY_14)) {
        // The allocation's flag bits 21-22 travel in bits 25-26.
        const ULONG bits = (allocation->flags >> 21) & 3;
        // Not a straight copy: 2 sets both bits 25 and 26, while 1 and 3 set bit 25 alone.
        if (bits == 2)
            word |= 0x06000000;
        else if (bits != 0)
            word |= 0x02000000;
    }
    return word;
}

VOID QxgmPresentRectangles(const DXGKARG_PRESENT *r, ULONG i, RECT *source, RECT *destination)
{
    // The colour fill has no source: its rectangles are the destination's.
    const RECT from = r->Flags.ColorFill ? r->DstRect : r->SrcRect;
    LONGLONG d[4];
    if (r->pDstSubRects) {
        *source = r->pDstSubRects[i];
        // The sub-rectangle is shifted by the distance between the two outer rectangles: source
        // left 10 and destination left 110 move a left edge of 15 to 115. For a fill the shift is
        // 0.
        const LONGLONG dx = static_cast<LONGLONG>(r->DstRect.left) - from.left;
        const LONGLONG dy = static_cast<LONGLONG>(r->DstRect.top) - from.top;
        d[0] = source->left + dx, d[1] = source->top + dy, d[2] = source->right + dx,
        d[3] = source->bottom + dy;
    } else {
        *source = from;
        d[0] = r->DstRect.left, d[1] = r->DstRect.top;
        // The size comes from the source rectangle, so DstRect's right and bottom are not read
        // here.
        d[2] = d[0] + (static_cast<LONGLONG>(from.right) - from.left);
        d[3] = d[1] + (static_cast<LONGLONG>(from.bottom) - from.top);
    }
    // A destination past what a RECT holds lies outside every surface.
    for (LONGLONG v : d)
        if (v != static_cast<LONG>(v)) {
            *destination = {-1, -1, 0x7FFFFFFF, 0x7FFFFFFF};
            // The source is already set, so the caller still sees a non-empty rectangle, and the
            // left edge of -1 makes RotInside reject the destination.
            return;
        }
    *destination = {static_cast<LONG>(d[0]), static_cast<LONG>(d[1]), static_cast<LONG>(d[2]),
                    static_cast<LONG>(d[3])};
}

ULONG QxgmPresentFillColour(ULONG color, ULONG formatCode)
{
    if (formatCode != 82)
        return color;
    // 0xFF8040 becomes 0xF800 | 0x400 | 0x8 = 0xFC08; the low bits of each channel are cut, not
    // rounded.
    return ((color >> 8) & 0xF800) | ((color >> 5) & 0x7E0) | ((color >> 3) & 0x1F);
}

ULONG QxgmPresentKeyMask(ULONG formatCode)
{
    if (QxgmPresent2DElementBytes(formatCode) == 2)
        return 0xFFFF;
    // Format 81 leaves the top byte out of the key comparison. Formats without element bytes also
    // get the full mask.
    return formatCode == 81 ? 0xFFFFFF : 0xFFFFFFFF;
}
