// The presents the 2D engine cannot do (stretches, format conversions,
// colour-keyed and sRGB copies) as 3D blits of the common layer's template,
// one per sub-rectangle, and the clone copy of a dual-image primary's first
// image onto its second.
#include <cstring>
#include <initializer_list>

#include "command/render.h"
#include "core/adapter.h"
#include "hardware/chip_caps.h"
#include "memory/allocation.h"
#include "present/blt_3d.h"
#include "present/present.h"
#include "present/present_writer.h"
#include "services/services.h"

namespace
{

constexpr ULONG kBlt3dTag = 0x74423351; // "Q3Bt"
constexpr ULONG kBlt3dP8 = 126;
constexpr ULONG kBlt3dDriverDestination = 39, kBlt3dDriverSource = 35, kBlt3dDriverSourceWord = 90;
constexpr ULONG kBlt3dDriverSurroundDestination = 112;
constexpr ULONG kBlt3dCloneReserve = 1504;
constexpr ULONG kBlt3dConvertConstants = 7680; // past the program block's last table

// Formats the sRGB conversion leaves alone when both sides have them, and
// the destinations a conversion can write.
bool Blt3dKeepsFormat(ULONG f)
{
    for (ULONG k : {2u, 6u, 16u, 26u, 34u, 40u, 41u, 53u, 54u, 123u, 125u})
        if (f == k)
            return true;
    return false;
}
bool Blt3dConvertibleDestination(ULONG f)
{
    if (f >= 28 && f <= 32)
        return true;
    for (ULONG k : {68u, 69u, 80u, 81u, 87u, 94u, 107u, 110u})
        if (f == k)
            return true;
    return false;
}

const QxgmAllocation *Blt3dRecord(const DXGKARG_PRESENT *r, ULONG index)
{
    return static_cast<const QxgmAllocation *>(r->pAllocationList[index].hDeviceSpecificAllocation);
}

// A patch location for an address word already in the buffer, applied at
// once when the allocation is placed; a source at a fixed address ('fixed')
// is written at once and not listed.
VOID Blt3dPatch(QxgmPresentWriter &w, ULONG byteOffset, ULONG index, ULONG slot, ULONG driverId,
                ULONG allocationOffset, const DXGK_ALLOCATIONLIST *fixed = nullptr)
{
    if (fixed) {
        D3DDDI_PATCHLOCATIONLIST l = {};
        l.DriverId = driverId;
        l.AllocationOffset = allocationOffset;
        l.PatchOffset = byteOffset;
        QxgmApplyPatch(reinterpret_cast<PUCHAR>(w.Start), w.Offset(), &l, fixed, w.Adapter);
        return;
    }
    D3DDDI_PATCHLOCATIONLIST &l = *w.Patch++;
    l = {};
    l.AllocationIndex = index;
    l.SlotId = slot & 0xFFFFFF;
    l.DriverId = driverId;
    l.AllocationOffset = allocationOffset;
    l.PatchOffset = byteOffset;
    l.SplitOffset = w.SplitOffset;
    const DXGK_ALLOCATIONLIST &entry = w.Request->pAllocationList[index];
    if (entry.SegmentId != 0)
        QxgmApplyPatch(reinterpret_cast<PUCHAR>(w.Start), w.Offset(), &l, &entry, w.Adapter);
}

// The patches of one blit written at 'base': its destination (as
// 'destinationId'), its source and, on family 14, the source's second
// place, then the two source words.
VOID Blt3dPatchBlit(QxgmPresentWriter &w, ULONG base, ULONG destinationId, bool family14,
                    const DXGK_ALLOCATIONLIST *fixedSource)
{
    Blt3dPatch(w, base + QXGM_BLT_DESTINATION_AT, DXGK_PRESENT_DESTINATION_INDEX, DXGK_PRESENT_DESTINATION_INDEX,
               destinationId, 0);
    Blt3dPatch(w, base + QXGM_BLT_SOURCE_AT, DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX,
               kBlt3dDriverSource, 0, fixedSource);
    if (family14)
        Blt3dPatch(w, base + QXGM_BLT_SOURCE_FAMILY14_AT, DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX,
                   kBlt3dDriverSource, 0, fixedSource);
    for (ULONG at : {QXGM_BLT_SOURCE2_AT, QXGM_BLT_SOURCE3_AT})
        Blt3dPatch(w, base + at, DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX, kBlt3dDriverSourceWord, 0,
                   fixedSource);
}

// The sub-rectangle's destination under the scaling from SrcRect to DstRect.
RECT Blt3dScaled(const DXGKARG_PRESENT *r, const RECT &sub)
{
    const LONG sw = r->SrcRect.right - r->SrcRect.left, sh = r->SrcRect.bottom - r->SrcRect.top;
    const LONG dw = r->DstRect.right - r->DstRect.left, dh = r->DstRect.bottom - r->DstRect.top;
    RECT d;
    d.left = static_cast<LONG>(static_cast<LONGLONG>(sub.left - r->SrcRect.left) * dw / sw) + r->DstRect.left;
    d.right = d.left + static_cast<LONG>(static_cast<LONGLONG>(sub.right - sub.left) * dw / sw);
    d.top = static_cast<LONG>(static_cast<LONGLONG>(sub.top - r->SrcRect.top) * dh / sh) + r->DstRect.top;
    d.bottom = d.top + static_cast<LONG>(static_cast<LONGLONG>(sub.bottom - sub.top) * dh / sh);
    if (d.right == d.left)
        d.right = d.left + 1;
    if (d.bottom == d.top)
        d.bottom = d.top + 1;
    return d;
}

// The source rectangle turned into the rotated frame of a W x H destination.
RECT Blt3dTurned(ULONG rotation, LONG W, LONG H, const RECT &s)
{
    const LONG w = s.right - s.left, h = s.bottom - s.top;
    switch (rotation) {
    case 2:
        return {s.top, H - s.right, s.bottom, H - s.right + w};
    case 3:
        return {W - s.right, H - s.bottom, W - s.right + w, H - s.bottom + h};
    case 4:
        return {W - s.bottom, s.left, W - s.bottom + h, s.right};
    default:
        return s;
    }
}

bool Blt3dSurround(QxgmAdapter *adapter, const QxgmAllocation *d)
{
    return QxgmPresentSurround(adapter, d) != FALSE;
}

VOID Blt3dSetRects(QxgmBltDesc *desc, const RECT &from, const RECT &to)
{
    desc->SrcLeft = from.left, desc->SrcTop = from.top, desc->SrcRight = from.right, desc->SrcBottom = from.bottom;
    desc->DstLeft = to.left, desc->DstTop = to.top, desc->DstRight = to.right, desc->DstBottom = to.bottom;
}

// The 3D blit of a request from source 's': the request's entry 1, or a
// surface at a fixed address ('fixedSource' given); 'bufferStart' when it
// continues a buffer the present wrote to before.
NTSTATUS Blt3dPresent(QxgmContext *context, DXGKARG_PRESENT *r, const QxgmAllocation *s,
                      const DXGK_ALLOCATIONLIST *fixedSource, PVOID bufferStart)
{
    QxgmAdapter *adapter = context->Device->Adapter;
    const QxgmAllocation *d = Blt3dRecord(r, DXGK_PRESENT_DESTINATION_INDEX);
    QxgmPresentWriter w = QxgmStartPresentWriter(adapter, r, bufferStart);
    if (QxgmRectEmpty(r->SrcRect) || QxgmRectEmpty(r->DstRect)) {
        QxgmFinishPresentWriter(w, FALSE);
        return STATUS_SUCCESS;
    }
    // Every rectangle inside its surface before a word is written.
    const auto inside = [](const RECT &q, const QxgmAllocation *a) {
        return QxgmRectEmpty(q) || (q.left >= 0 && q.top >= 0 && q.right <= static_cast<LONG>(a->width) &&
                            q.bottom <= static_cast<LONG>(a->height));
    };
    bool fits = inside(r->SrcRect, s) && inside(r->DstRect, d);
    for (ULONG k = 0; fits && r->pDstSubRects && k < r->SubRectCnt; k++)
        fits = inside(r->pDstSubRects[k], s);
    if (!fits) {
        QxgmFinishPresentWriter(w, FALSE);
        return STATUS_INVALID_PARAMETER;
    }
    // Hybrid-peer mode also draws the destination's copy in the peer range,
    // when the range holds one.
    const bool surround = Blt3dSurround(adapter, d), peer = adapter->Hw.HybridPeer != 0 && d->regionPitch;
    const bool twice = surround || peer;
    const bool chip14 = QxgmIsFamily(adapter->Hw, QXGM_FAMILY_14);
    // An sRGB copy the conversion cannot write and the formats do not spare
    // selects the block's sRGB program, which reads constants no template
    // binds: the engine would stop on it, so such a present is refused.
    const bool floatPair = s->formatCode == d->formatCode && Blt3dKeepsFormat(s->formatCode);
    const bool convert = r->Flags.LinearToSrgb && !floatPair && Blt3dConvertibleDestination(d->formatCode);
    if (r->Flags.LinearToSrgb && !floatPair && !convert && !r->Flags.SrcColorKey && !chip14) {
        QxgmFinishPresentWriter(w, FALSE);
        return STATUS_INVALID_PARAMETER;
    }
    // A keyed converting copy: the key's constants take dword 41's place,
    // where the conversion writes its own, and the engine stops on the
    // program that results; such a present is refused too.
    if (convert && r->Flags.SrcColorKey) {
        QxgmFinishPresentWriter(w, FALSE);
        return STATUS_INVALID_PARAMETER;
    }
    PULONG templ = static_cast<PULONG>(QxgmAllocatePool(0, QXGM_BLT_TEMPLATE_BYTES * 2, kBlt3dTag));
    if (!templ) {
        QxgmFinishPresentWriter(w, FALSE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG second = templ + QXGM_BLT_TEMPLATE_DWORDS;

    QxgmBltDesc desc;
    QxgmDescribeBlt(s, d, &desc);
    desc.Conversion = convert ? 1 : 0;
    ULONG rotation = 0;
    if (r->Flags.Rotate) {
        const ULONG source = d->userWords[QXGM_USER_WORD_SOURCE];
        rotation = source < QXGM_SOURCE_COUNT ? adapter->Display.ModeSet.sources[source].mode.rotation : 1;
        desc.Flags |= ((rotation & 7) | 8) << QXGM_BLT_ROTATION_SHIFT;
    }
    const ULONG a = QxgmBltScratchAddress(adapter);
    QxgmStartBltTemplate(adapter, templ, a);
    if (r->Flags.SrcColorKey) {
        desc.Flags |= QXGM_BLT_COLOR_KEY;
        desc.ColorKey = r->Color;
        templ[72] = templ[141] = a + 768;
        templ[41] = a + (chip14 ? 776 : 768);
        templ[57] = a + (chip14 ? 928 : 920);
        templ[51] = templ[57] - 48;
    } else if (chip14) {
        templ[141] = a + 512;
    } else {
        templ[141] = a + 256;
    }
    // The converting template writes its key constants by an inline write to
    // dword 41's address: a free stretch at the end of the program block
    // (left at 0 it would write at the bottom of video memory).
    if (convert && !r->Flags.SrcColorKey)
        templ[41] = a + kBlt3dConvertConstants;
    const ULONG count = r->pDstSubRects ? r->SubRectCnt : 1;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG i = r->MultipassOffset;
    for (; i < count; i++) {
        RECT from = r->SrcRect, to = r->DstRect;
        if (r->pDstSubRects) {
            from = r->pDstSubRects[i];
            if (QxgmRectEmpty(from))
                continue;
            to = Blt3dScaled(r, from);
            if (s == d && s->formatCode == kBlt3dP8) {
                to.top += d->height / 2;
                to.bottom += d->height / 2;
            }
        }
        if (rotation >= 2 && rotation <= 4)
            from = Blt3dTurned(rotation, static_cast<LONG>(d->width), static_cast<LONG>(d->height), from);
        if (QxgmRectEmpty(from) || QxgmRectEmpty(to))
            continue;
        if (!w.Room(QXGM_BLT_TEMPLATE_DWORDS * (twice ? 2 : 1), (twice ? 4 : 0) + (chip14 ? 5 : 4))) {
            status = STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
            break;
        }
        Blt3dSetRects(&desc, from, to);
        if (twice) {
            // The second target first: the peer view, or the linear copy in
            // the peer range at its own pitch.
            QxgmBltDesc other = desc;
            if (peer && !surround) {
                other.DstPitch = d->regionPitch;
                other.Flags &= ~QXGM_BLT_DST_TILED;
            }
            std::memcpy(second, templ, QXGM_BLT_TEMPLATE_BYTES);
            // The key program's words belong to a keyed copy only: in the
            // other templates dword 57 lies among packet words.
            if (r->Flags.SrcColorKey) {
                second[72] = second[141] = a + 768;
                second[57] = a + 920;
            }
            PULONG at = second;
            status = QxgmBuildBlt(&other, adapter->Hw.ChipFamily, &at);
            if (!NT_SUCCESS(status))
                break;
            const ULONG base = w.Offset();
            std::memcpy(w.At, second, QXGM_BLT_TEMPLATE_BYTES);
            w.At += QXGM_BLT_TEMPLATE_DWORDS;
            Blt3dPatchBlit(w, base, surround ? kBlt3dDriverSurroundDestination : QXGM_PATCH_PRESENT_PEER_COPY,
                           false, fixedSource);
            adapter->Present.Blt3dCount++;
            w.EndPart(); // the buffer may be split between the two
        }
        const ULONG base = w.Offset();
        std::memcpy(w.At, templ, QXGM_BLT_TEMPLATE_BYTES);
        PULONG at = w.At;
        status = QxgmBuildBlt(&desc, adapter->Hw.ChipFamily, &at);
        if (!NT_SUCCESS(status))
            break;
        if (chip14)
            QxgmAdjustBltFamily14(adapter, w.At, a);
        w.At = at;
        Blt3dPatchBlit(w, base, kBlt3dDriverDestination, chip14, fixedSource);
        adapter->Present.Blt3dCount++;
        w.EndPart();
    }
    if (status == STATUS_SUCCESS || status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER)
        r->MultipassOffset = i;
    QxgmFreePool(templ);
    QxgmFinishPresentWriter(w, TRUE);
    return status;
}

} // namespace

NTSTATUS QxgmPresent3DBlt(QxgmContext *context, DXGKARG_PRESENT *r, PVOID bufferStart)
{
    return Blt3dPresent(context, r, Blt3dRecord(r, DXGK_PRESENT_SOURCE_INDEX), nullptr, bufferStart);
}

NTSTATUS QxgmPresent3DBltFromSurface(QxgmContext *context, DXGKARG_PRESENT *r, const QxgmAllocation *source,
                                     ULONG sourceAddress, PVOID bufferStart)
{
    DXGK_ALLOCATIONLIST fixed = {};
    fixed.hDeviceSpecificAllocation = const_cast<QxgmAllocation *>(source);
    fixed.SegmentId = 1;
    fixed.PhysicalAddress.QuadPart = sourceAddress;
    return Blt3dPresent(context, r, source, &fixed, bufferStart);
}

NTSTATUS QxgmPresentCloneCopy(QxgmContext *context, DXGKARG_PRESENT *r)
{
    QxgmAdapter *adapter = context->Device->Adapter;
    const QxgmAllocation *d = Blt3dRecord(r, DXGK_PRESENT_DESTINATION_INDEX);
    const ULONG source = d->userWords[QXGM_USER_WORD_SOURCE];
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_SUCCESS;
    const QxgmSourceState &state = adapter->Display.ModeSet.sources[source];
    const ULONG iga = state.secondIga < 2 ? state.secondIga : 1;
    const ULONG view = adapter->Display.ModeSet.igas[iga].viewSize;
    const LONG W = static_cast<LONG>(view >> 16 ? view >> 16 : d->width);
    const LONG H = static_cast<LONG>(view & 0xFFFF ? view & 0xFFFF : d->height);
    const ULONG rotation = state.mode.targets[1].rotation;
    const bool chip14 = QxgmIsFamily(adapter->Hw, QXGM_FAMILY_14);
    if (r->DmaSize < QXGM_BLT_TEMPLATE_BYTES)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    PULONG at = static_cast<PULONG>(r->pDmaBuffer);
    const ULONG a = QxgmBltScratchAddress(adapter);
    QxgmStartBltTemplate(adapter, at, a);
    if (chip14)
        at[141] = a + 512;
    else
        at[141] = a + 256;
    QxgmBltDesc desc;
    QxgmDescribeBlt(d, d, &desc);
    const LONG height = static_cast<LONG>(d->formatCode == kBlt3dP8 ? d->height / 2 : d->height);
    RECT from = {0, 0, W, H};
    if (rotation == 2)
        from = {0, H - W, H, H};
    else if (rotation == 4)
        from = {W - H, 0, W, W};
    if (rotation >= 2 && rotation <= 4)
        desc.Flags |= ((rotation & 7) | 8) << QXGM_BLT_ROTATION_SHIFT;
    Blt3dSetRects(&desc, from, {0, 0, static_cast<LONG>(d->width), height});
    PULONG block = at;
    const NTSTATUS status = QxgmBuildBlt(&desc, adapter->Hw.ChipFamily, &block);
    if (!NT_SUCCESS(status))
        return status;
    adapter->Present.Blt3dCount++;
    // The four addresses patched at once against the primary; no locations.
    const DXGK_ALLOCATIONLIST &entry = r->pAllocationList[DXGK_PRESENT_DESTINATION_INDEX];
    if (entry.SegmentId != 0) {
        const struct {
            ULONG at, driverId, offset;
        } addresses[] = {{QXGM_BLT_DESTINATION_AT, kBlt3dDriverDestination, d->size / 2},
                         {QXGM_BLT_SOURCE_AT, kBlt3dDriverSource, 0},
                         {QXGM_BLT_SOURCE2_AT, kBlt3dDriverSourceWord, 0},
                         {QXGM_BLT_SOURCE3_AT, kBlt3dDriverSourceWord, 0}};
        for (const auto &x : addresses) {
            D3DDDI_PATCHLOCATIONLIST l = {};
            l.AllocationIndex = DXGK_PRESENT_DESTINATION_INDEX;
            l.DriverId = x.driverId;
            l.AllocationOffset = x.offset;
            l.PatchOffset = x.at;
            QxgmApplyPatch(reinterpret_cast<PUCHAR>(at), QXGM_BLT_TEMPLATE_BYTES, &l, &entry, adapter);
        }
    }
    r->pDmaBuffer = block;
    r->DmaSize -= QXGM_BLT_TEMPLATE_BYTES;
    static_assert(kBlt3dCloneReserve >= QXGM_BLT_TEMPLATE_BYTES, "the clone copy's room");
    return STATUS_SUCCESS;
}
