// Blit-emulated overlays: after a present to a shared primary, the overlay
// of each IGA of its source that runs in blit mode is drawn onto the primary
// by the 3D blit, from its surface at the fixed address its record names;
// when it moved, the parts of its last rectangle it no longer covers are
// filled black first. The record is the driver's own (present/present_state.h),
// so its rectangles are only clipped to what the words can carry.
#include <cstring>

#include "core/adapter.h"
#include "memory/allocation.h"
#include "present/present.h"
#include "present/present_writer.h"
#include "resource/format.h"

namespace
{

constexpr ULONG kBlackFillCommand = 0x11F0A780;
constexpr ULONG kOverlayP8 = 126;
constexpr LONG kBlackFillLimit = 4096; // the 12-bit position fields; a height of 4096 is written as 0

ULONG OverlayRoundUp(ULONG v, ULONG to)
{
    return (v + to - 1) / to * to;
}

// Bytes per pixel of the screen formats the border fills know.
ULONG ScreenBytes(ULONG format)
{
    if (format == 80 || format == 88)
        return 4;
    return format == 82 ? 2 : 1;
}

bool OverlayShown(const QxgmAdapter *adapter, ULONG iga)
{
    return iga < 2 && adapter->Display.ModeSet.igas[iga].inUse && adapter->Present.BlitOverlays[iga].On;
}

bool SharedPrimary(const QxgmAllocation *a)
{
    return a && a->isStandard && a->standardType == QXGM_STANDARD_SHARED_PRIMARY;
}

// The overlay surface as a source record: the primary's record with the
// surface's format, size and pitch (P8 at half its height).
VOID OverlaySource(const QxgmAllocation *primary, const QxgmBlitOverlay &o, QxgmAllocation *out)
{
    std::memcpy(out, primary, sizeof *out);
    const ULONG bits = fmtBitsPerElement(o.SurfaceFormat);
    const ULONG bytes = bits >= 8 ? bits / 8 : 1;
    const ULONG i = mathCeilLog2(bits ? bits : 8);
    out->formatCode = o.SurfaceFormat;
    out->bitsPerElement = bits;
    out->width = o.SurfaceWidth;
    out->height = o.SurfaceFormat == kOverlayP8 ? o.SurfaceHeight / 2 : o.SurfaceHeight;
    out->pitch = OverlayRoundUp(o.SurfaceWidth * bytes, 64);
    out->pitchElements = out->pitch / bytes;
    out->tiled = o.SurfaceTiled ? 1 : 0;
    out->tilesAcross = QxgmTileWidth[i] ? (out->pitchElements + QxgmTileWidth[i] - 1) / QxgmTileWidth[i] : 0;
    out->paddedRows = o.SurfaceTiled && QxgmTileHeight[i] ? OverlayRoundUp(out->height, QxgmTileHeight[i])
                                                          : out->height;
    out->flags &= ~(3u << 21);
}

} // namespace

ULONG QxgmBlitOverlayIgas(const QxgmAdapter *adapter, const QxgmAllocation *destination)
{
    if (!SharedPrimary(destination))
        return 0;
    return (OverlayShown(adapter, 0) ? 1 : 0) + (OverlayShown(adapter, 1) ? 1 : 0);
}

PULONG QxgmEmitBlackFill(PULONG at, const QxgmBlitOverlay *o, LONG left, LONG top, LONG right, LONG bottom)
{
    const ULONG pitch = OverlayRoundUp(o->ScreenWidth * ScreenBytes(o->ScreenFormat), 128);
    const ULONG width = static_cast<ULONG>(right - left), height = static_cast<ULONG>(bottom - top);
    const ULONG words[QXGM_BLACK_FILL_DWORDS] = {
        QXGM_2D_PLANE_MASK,
        0xFFFFFFFF,
        QXGM_2D_SOLID_COLOUR,
        0,
        QXGM_2D_PATTERN_PAIR,
        0xFFFFFFFF,
        0xFFFFFFFF,
        kBlackFillCommand,
        o->ScreenAddress,
        ((o->ScreenTiled ? 1u : 0u) << 8 | o->ScreenFormat) << 16 | (pitch & 0xFFFF),
        static_cast<ULONG>(top) << 13 | static_cast<ULONG>(left),
        (height == static_cast<ULONG>(kBlackFillLimit) ? 0 : height) << 13 | width,
    };
    std::memcpy(at, words, sizeof words);
    return at + QXGM_BLACK_FILL_DWORDS;
}

PULONG QxgmClearOverlayBorder(PULONG at, QxgmAdapter *adapter, ULONG iga)
{
    const QxgmBlitOverlay &o = adapter->Present.BlitOverlays[iga];
    // The old rectangle within what the fill words carry.
    const auto clip = [](LONG v) { return v < 0 ? 0 : v > kBlackFillLimit ? kBlackFillLimit : v; };
    const LONG l = clip(o.LastRect.left), t = clip(o.LastRect.top);
    const LONG r = clip(o.LastRect.right), b = clip(o.LastRect.bottom);
    const RECT &n = o.DstRect;
    auto strip = [&](LONG sl, LONG st, LONG sr, LONG sb) {
        if (sl < sr && st < sb)
            at = QxgmEmitBlackFill(at, &o, sl, st, sr, sb);
    };
    if (l >= r || t >= b)
        return at;
    // Above and below the new rectangle, then left and right of it within
    // the rows both share.
    strip(l, t, r, n.top < b ? (n.top > t ? n.top : t) : b);
    strip(l, n.bottom > t ? (n.bottom < b ? n.bottom : b) : t, r, b);
    const LONG y0 = n.top > t ? n.top : t, y1 = n.bottom < b ? n.bottom : b;
    if (y0 < y1) {
        strip(l, y0, n.left < r ? (n.left > l ? n.left : l) : r, y1);
        strip(n.right > l ? (n.right < r ? n.right : r) : l, y0, r, y1);
    }
    return at;
}

NTSTATUS QxgmComposeBlitOverlays(DXGKARG_PRESENT *r, QxgmContext *context, PVOID bufferStart)
{
    QxgmAdapter *adapter = context->Device->Adapter;
    const QxgmAllocation *d = QxgmListedAllocation(r->pAllocationList, DXGK_PRESENT_DESTINATION_INDEX);
    if (!SharedPrimary(d))
        return STATUS_SUCCESS;
    const ULONG source = d->userWords[QXGM_USER_WORD_SOURCE];
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_SUCCESS;
    const QxgmSourceState &s = adapter->Display.ModeSet.sources[source];
    const ULONG paths[2] = {s.primaryIga, s.secondIga};
    for (ULONG k = 0; k < 2; k++) {
        const ULONG iga = paths[k];
        if ((k == 1 && iga == paths[0]) || !OverlayShown(adapter, iga))
            continue;
        QxgmBlitOverlay &o = adapter->Present.BlitOverlays[iga];
        if (o.Flags & QXGM_BLIT_OVERLAY_MOVED) {
            if (r->DmaSize < 4 * QXGM_BLACK_FILL_DWORDS * 4)
                return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
            const PULONG start = static_cast<PULONG>(r->pDmaBuffer);
            const PULONG end = QxgmClearOverlayBorder(start, adapter, iga);
            r->pDmaBuffer = end;
            r->DmaSize -= static_cast<UINT>((end - start) * 4);
            o.LastRect = o.DstRect;
            o.Flags &= ~QXGM_BLIT_OVERLAY_MOVED;
        }
        // A present of the overlay surface onto the primary: its two
        // rectangles as one sub-rectangle, not rotated; the request's own
        // fields come back afterwards.
        QxgmAllocation overlay;
        OverlaySource(d, o, &overlay);
        const DXGKARG_PRESENT saved = *r;
        RECT sub = o.SrcRect;
        r->SrcRect = o.SrcRect;
        r->DstRect = o.DstRect;
        r->pDstSubRects = &sub;
        r->SubRectCnt = 1;
        r->MultipassOffset = 0;
        r->Flags.Rotate = 0;
        const NTSTATUS status = QxgmPresent3DBltFromSurface(context, r, &overlay, o.SurfaceAddress, bufferStart);
        r->SrcRect = saved.SrcRect;
        r->DstRect = saved.DstRect;
        r->pDstSubRects = saved.pDstSubRects;
        r->SubRectCnt = saved.SubRectCnt;
        r->MultipassOffset = saved.MultipassOffset;
        r->Flags = saved.Flags;
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}
