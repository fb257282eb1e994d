// DxgkDdiRenderKm: GDI's drawing, a stream of DXGK_RENDERKM_COMMAND
// records, turned rectangle by rectangle into 2D-engine commands (or the 3D
// blit where the 2D engine cannot do the operation), with a patch location
// for every surface address and those of placed allocations applied at once.
//
// Input policy: the whole stream is walked from its start and checked
// before a word is written: a record size below its record or past the
// stream, a resume point that is no record the walk reaches (or a
// sub-rectangle past the record's), an allocation index outside the list, a
// surface of another adapter, a rectangle outside its surface or the 2D
// fields, sub-rectangles outside their record, or a gamma table outside its
// surface answer STATUS_INVALID_PARAMETER with nothing written.
#include "command/render.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "present/present.h"
#include "present/present_writer.h"
#include "present/render_km.h"

namespace
{

constexpr ULONG kGdiRoom2D = 144, kGdiRoom3D = 1536;
constexpr ULONG kGdiHeader = 8; // OpCode and CommandSize
constexpr ULONG kGdiNoGamma = 0xFFFFFFFF;
constexpr ULONG kGdiGammaBytes = 512;
constexpr ULONG kGdiLongestStream = 0x10000; // record offsets travel in 16 bits

struct GdiOp {
    ULONG opCode = 0;
    ULONG offset = 0; // of the record in the stream
    RECT srcRect = {}, dstRect = {};
    ULONG srcIndex = 0, dstIndex = 0;
    ULONG count = 0; // sub-rectangles; 0: the destination rectangle alone
    const RECT *subRects = nullptr;
    ULONG rop3 = 0xCC;
    ULONG color = 0, keyFlag = 0;
    ULONG constantAlpha = 255;
    bool perPixelAlpha = false;
    ULONG srcPitch = 0; // of the source descriptor
    ULONG gamma = kGdiNoGamma, gammaIndex = 0, alphaIndex = 0;
    bool threeD = false;
    const QxgmAllocation *src = nullptr, *dst = nullptr, *alpha = nullptr;

    bool HasSource() const { return opCode != DXGK_GDIOP_COLORFILL && opCode != DXGK_GDIOP_CLEARTYPEBLEND; }
    ULONG Rectangles() const { return count ? count : 1; }
};


const QxgmAllocation *GdiSurface(QxgmAdapter *adapter, const DXGKARG_RENDER *r, ULONG index)
{
    if (index >= r->AllocationListSize || !r->pAllocationList)
        return nullptr;
    const auto *a = static_cast<const QxgmAllocation *>(r->pAllocationList[index].hDeviceSpecificAllocation);
    if (!a || a->adapter != adapter || !a->width || !a->height || !a->pitch ||
        static_cast<ULONGLONG>(a->pitch) * a->height > a->size)
        return nullptr;
    return a;
}

ULONG GdiBytes(const QxgmAllocation *a)
{
    return a->bitsPerElement ? a->bitsPerElement / 8 : QxgmPresent2DElementBytes(a->formatCode);
}

// A rectangle inside a surface (rows of 'pitch' bytes) and, for the 2D
// path, inside the position and size fields.
bool GdiFits(const RECT &r, const QxgmAllocation *a, ULONG pitch, bool fields)
{
    if (QxgmRectEmpty(r))
        return true;
    if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(a->width) || r.bottom > static_cast<LONG>(a->height))
        return false;
    if (pitch != a->pitch &&
        static_cast<ULONGLONG>(r.bottom - 1) * pitch + static_cast<ULONGLONG>(r.right) * GdiBytes(a) > a->size)
        return false;
    return !fields || (r.left < QXGM_PRESENT_POSITION_LIMIT && r.top < QXGM_PRESENT_POSITION_LIMIT &&
                       QxgmRectWidth(r) < QXGM_PRESENT_SIZE_LIMIT && QxgmRectHeight(r) < QXGM_PRESENT_SIZE_LIMIT);
}

// Sub-rectangle i (the destination rectangle without a list) and the
// source rectangle it reads: moved by SrcRect - DstRect. False when the
// move leaves what a RECT holds.
bool GdiRects(const GdiOp &op, ULONG i, RECT *from, RECT *to)
{
    *to = op.count ? op.subRects[i] : op.dstRect;
    const LONGLONG dx = static_cast<LONGLONG>(op.srcRect.left) - op.dstRect.left;
    const LONGLONG dy = static_cast<LONGLONG>(op.srcRect.top) - op.dstRect.top;
    const LONGLONG moved[4] = {to->left + dx, to->top + dy, to->right + dx, to->bottom + dy};
    for (LONGLONG v : moved)
        if (v != static_cast<LONG>(v))
            return false;
    *from = {static_cast<LONG>(moved[0]), static_cast<LONG>(moved[1]), static_cast<LONG>(moved[2]),
             static_cast<LONG>(moved[3])};
    return true;
}

bool GdiSameSize(const GdiOp &op)
{
    const auto span = [](LONG a, LONG b) { return static_cast<LONGLONG>(b) - a; };
    return span(op.srcRect.left, op.srcRect.right) == span(op.dstRect.left, op.dstRect.right) &&
           span(op.srcRect.top, op.srcRect.bottom) == span(op.dstRect.top, op.dstRect.bottom);
}

// The arguments' size is checked against the record's, and the
// rectangles, indices and sub-rectangles every GDI form carries are taken
// (a form without a source reads its destination rectangle as the source's).
template <typename Args> bool GdiTake(const Args &a, ULONG bytes, ULONG *argBytes, GdiOp *op)
{
    *argBytes = sizeof a;
    if (bytes < kGdiHeader + *argBytes)
        return false;
    op->dstRect = a.DstRect, op->dstIndex = a.DstAllocationIndex, op->count = a.NumSubRects,
    op->subRects = a.pSubRects;
    op->srcRect = a.DstRect;
    if constexpr (requires { a.SrcRect; })
        op->srcRect = a.SrcRect, op->srcIndex = a.SrcAllocationIndex, op->srcPitch = a.SrcPitch;
    return true;
}

// The record's arguments, its raster operation and its path. 'bytes' is
// the record's size.
NTSTATUS GdiDecode(QxgmAdapter *adapter, const DXGKARG_RENDER *r, const DXGK_RENDERKM_COMMAND *c, ULONG bytes,
                   GdiOp *op)
{
    op->opCode = c->OpCode;
    ULONG argBytes = 0;
    switch (c->OpCode) {
    case DXGK_GDIOP_BITBLT: {
        const DXGK_GDIARG_BITBLT &a = c->Command.BitBlt;
        if (!GdiTake(a, bytes, &argBytes, op))
            return STATUS_INVALID_PARAMETER;
        static const UCHAR kRops[] = {0, 0xCC, 0x66, 0x88, 0xEE};
        if (a.Rop < 1 || a.Rop > 5)
            return STATUS_INVALID_PARAMETER;
        op->rop3 = a.Rop == 5 ? a.Rop3 : kRops[a.Rop];
        break;
    }
    case DXGK_GDIOP_COLORFILL: {
        const DXGK_GDIARG_COLORFILL &a = c->Command.ColorFill;
        if (!GdiTake(a, bytes, &argBytes, op))
            return STATUS_INVALID_PARAMETER;
        static const UCHAR kRops[] = {0, 0xF0, 0x5A, 0xA5, 0x55, 0xA0, 0xFA};
        if (a.Rop < 1 || a.Rop > 7)
            return STATUS_INVALID_PARAMETER;
        op->rop3 = a.Rop == 7 ? a.Rop3 : kRops[a.Rop];
        op->color = a.Color;
        break;
    }
    case DXGK_GDIOP_ALPHABLEND: {
        const DXGK_GDIARG_ALPHABLEND &a = c->Command.AlphaBlend;
        if (!GdiTake(a, bytes, &argBytes, op))
            return STATUS_INVALID_PARAMETER;
        op->constantAlpha = a.SourceConstantAlpha, op->perPixelAlpha = a.AlphaFormat & 1;
        break;
    }
    case DXGK_GDIOP_STRETCHBLT: {
        const DXGK_GDIARG_STRETCHBLT &a = c->Command.StretchBlt;
        if (!GdiTake(a, bytes, &argBytes, op))
            return STATUS_INVALID_PARAMETER;
        break;
    }
    case DXGK_GDIOP_TRANSPARENTBLT: {
        const DXGK_GDIARG_TRANSPARENTBLT &a = c->Command.TransparentBlt;
        if (!GdiTake(a, bytes, &argBytes, op))
            return STATUS_INVALID_PARAMETER;
        op->color = a.Color, op->keyFlag = a.Flags & 1;
        break;
    }
    case DXGK_GDIOP_CLEARTYPEBLEND: {
        const DXGK_GDIARG_CLEARTYPEBLEND &a = c->Command.ClearTypeBlend;
        if (!GdiTake(a, bytes, &argBytes, op))
            return STATUS_INVALID_PARAMETER;
        op->gamma = a.Gamma, op->gammaIndex = a.GammaSurfAllocationIndex,
        op->alphaIndex = a.AlphaSurfAllocationIndex;
        op->color = QxgmGdiUsesSecondColour() ? a.Color2 : a.Color;
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // The sub-rectangles lie inside the record, after its arguments.
    if (op->count) {
        const auto *first = reinterpret_cast<const UCHAR *>(c) + kGdiHeader + argBytes;
        const auto *end = reinterpret_cast<const UCHAR *>(c) + bytes;
        const auto *list = reinterpret_cast<const UCHAR *>(op->subRects);
        if (op->count > (bytes - kGdiHeader - argBytes) / sizeof(RECT) || list < first ||
            list + static_cast<ULONGLONG>(op->count) * sizeof(RECT) > end ||
            (reinterpret_cast<ULONG_PTR>(list) & 3))
            return STATUS_INVALID_PARAMETER;
    }
    op->dst = GdiSurface(adapter, r, op->dstIndex);
    if (!op->dst)
        return STATUS_INVALID_PARAMETER;
    if (op->HasSource()) {
        op->src = GdiSurface(adapter, r, op->srcIndex);
        if (!op->src)
            return STATUS_INVALID_PARAMETER;
        // GDI's own surfaces (types 2 and 5) carry their pitch in the record.
        const bool ownPitch = op->src->gdiSurfaceType == 2 || op->src->gdiSurfaceType == 5;
        op->srcPitch = ownPitch ? op->srcPitch : op->src->pitch;
        if (!op->srcPitch || op->srcPitch > 0xFFFF)
            return STATUS_INVALID_PARAMETER;
    }
    if (op->opCode == DXGK_GDIOP_CLEARTYPEBLEND) {
        op->alpha = GdiSurface(adapter, r, op->alphaIndex);
        if (!op->alpha)
            return STATUS_INVALID_PARAMETER;
        if (op->gamma != kGdiNoGamma) {
            const QxgmAllocation *gamma = GdiSurface(adapter, r, op->gammaIndex);
            if (!gamma || (static_cast<ULONGLONG>(op->gamma) + 1) * kGdiGammaBytes > gamma->size)
                return STATUS_INVALID_PARAMETER;
        }
    }
    // The path: the 3D blit for what the 2D engine cannot do.
    switch (op->opCode) {
    case DXGK_GDIOP_BITBLT:
        op->threeD = GdiBytes(op->src) == 8 || GdiBytes(op->dst) == 8;
        break;
    case DXGK_GDIOP_ALPHABLEND:
        op->threeD = !GdiSameSize(*op) || (op->constantAlpha != 255 && op->perPixelAlpha);
        break;
    case DXGK_GDIOP_STRETCHBLT:
        op->threeD = !GdiSameSize(*op);
        break;
    case DXGK_GDIOP_TRANSPARENTBLT:
        op->threeD = !GdiSameSize(*op) || op->src->tiled != op->dst->tiled;
        break;
    case DXGK_GDIOP_CLEARTYPEBLEND:
        op->threeD = true;
        break;
    default:
        break;
    }
    if (!op->threeD) {
        const ULONG bytesDst = QxgmPresent2DElementBytes(op->dst->formatCode);
        if (!bytesDst || (op->src && QxgmPresent2DElementBytes(op->src->formatCode) != bytesDst))
            return STATUS_INVALID_PARAMETER;
    }
    // Every rectangle inside its surface (and the 2D fields on that path).
    const bool fields = !op->threeD;
    if (!GdiFits(op->dstRect, op->dst, op->dst->pitch, fields))
        return STATUS_INVALID_PARAMETER;
    if (op->src && !GdiFits(op->srcRect, op->src, op->srcPitch, fields))
        return STATUS_INVALID_PARAMETER;
    if (op->alpha && !GdiFits(op->dstRect, op->alpha, op->alpha->pitch, false))
        return STATUS_INVALID_PARAMETER;
    // A stretch reads a source rectangle with pixels.
    if (op->threeD && op->src && QxgmRectEmpty(op->srcRect) && !QxgmRectEmpty(op->dstRect))
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < op->count; i++) {
        RECT from, to;
        const bool moved = GdiRects(*op, i, &from, &to);
        if (QxgmRectEmpty(to))
            continue; // skipped when written
        if (!moved || !GdiFits(to, op->dst, op->dst->pitch, fields))
            return STATUS_INVALID_PARAMETER;
        // The 3D path scales between the operation's rectangles: its
        // rectangles stay inside the destination rectangle.
        if (op->threeD && (to.left < op->dstRect.left || to.top < op->dstRect.top ||
                           to.right > op->dstRect.right || to.bottom > op->dstRect.bottom))
            return STATUS_INVALID_PARAMETER;
        if (op->alpha && !GdiFits(to, op->alpha, op->alpha->pitch, false))
            return STATUS_INVALID_PARAMETER;
        if (op->src && !op->threeD && !GdiFits(from, op->src, op->srcPitch, fields))
            return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// The words of one call: the DMA buffer and the patch list out.
struct GdiWriter {
    QxgmAdapter *adapter;
    DXGKARG_RENDER *r;
    PULONG start, at;
    ULONG size;
    D3DDDI_PATCHLOCATIONLIST *patch, *patchEnd;

    ULONG BytesLeft() const { return size - Offset(); }
    ULONG PatchesLeft() const { return static_cast<ULONG>(patchEnd - patch); }
    VOID Word(ULONG v) { *at++ = v; }
    VOID Address(ULONG index, ULONG driverId, ULONG allocationOffset = 0)
    {
        D3DDDI_PATCHLOCATIONLIST &l = *patch++;
        l = {};
        l.AllocationIndex = index;
        l.SlotId = driverId;
        l.DriverId = driverId;
        l.AllocationOffset = allocationOffset;
        l.PatchOffset = Offset();
        Word(0);
        const DXGK_ALLOCATIONLIST &entry = r->pAllocationList[index];
        if (entry.SegmentId != 0)
            QxgmApplyPatch(reinterpret_cast<PUCHAR>(start), Offset(), &l, &entry, adapter);
    }
    ULONG Offset() const
    {
        return static_cast<ULONG>(reinterpret_cast<PUCHAR>(at) - reinterpret_cast<PUCHAR>(start));
    }
};

ULONG GdiKeyMask(const GdiOp &op)
{
    const ULONG f = op.src->formatCode;
    if (f == 81 || f == 87 || ((f == 28 || f == 80) && op.keyFlag))
        return 0x00FFFFFF;
    return 0xFFFFFFFF;
}

ULONG GdiCommand(const GdiOp &op, bool first)
{
    const ULONG base = op.rop3 << 16 | 0x11000000;
    if (op.opCode == DXGK_GDIOP_COLORFILL)
        return base | (first ? 0xA780 : 0x2780);
    ULONG command = base | (first ? 0x3100 : 0x2100);
    if (op.opCode == DXGK_GDIOP_TRANSPARENTBLT)
        command += 0x10;
    if (op.opCode == DXGK_GDIOP_ALPHABLEND)
        command += op.perPixelAlpha ? 0x2 : op.constantAlpha != 255 ? 0x1 : 0;
    return command;
}

// Patch locations one rectangle may write.
ULONG GdiPatches(const GdiOp &op, bool first)
{
    return first ? (op.HasSource() ? 3 : 2) : 0;
}

VOID GdiEmit2D(GdiWriter &w, const GdiOp &op, const RECT &from, const RECT &to, bool first)
{
    const QxgmAllocation *d = op.dst, *s = op.src;
    if (first) {
        w.Word(0x55004802);
        w.Address(op.dstIndex, QXGM_PATCH_PRESENT_DESTINATION);
        w.Word(QXGM_2D_PLANE_MASK);
        w.Word(0xFFFFFFFF);
        if (op.opCode == DXGK_GDIOP_COLORFILL) {
            w.Word(QXGM_2D_SOLID_COLOUR);
            w.Word(op.color);
            w.Word(QXGM_2D_PATTERN_PAIR);
            w.Word(0xFFFFFFFF);
            w.Word(0xFFFFFFFF);
        } else if (op.opCode == DXGK_GDIOP_TRANSPARENTBLT) {
            w.Word(QXGM_2D_KEY_MASK);
            w.Word(GdiKeyMask(op));
            w.Word(QXGM_2D_KEY_VALUE);
            w.Word(op.color);
        } else if (op.opCode == DXGK_GDIOP_ALPHABLEND && op.constantAlpha != 255) {
            w.Word(QXGM_2D_SOLID_COLOUR);
            w.Word(op.constantAlpha << 24);
            w.Word(QXGM_2D_PATTERN_PAIR);
            w.Word(0xFFFFFFFF);
            w.Word(0xFFFFFFFF);
        }
    }
    w.Word(GdiCommand(op, first));
    if (first) {
        w.Address(op.dstIndex, QXGM_PATCH_PRESENT_DESTINATION);
        w.Word(QxgmPresentSurfaceWord(w.adapter, d, d->formatCode, d->pitch));
        if (op.HasSource()) {
            w.Address(op.srcIndex, QXGM_PATCH_PRESENT_SOURCE);
            w.Word(QxgmPresentSurfaceWord(w.adapter, s, s->formatCode, op.srcPitch));
        }
    }
    if (op.HasSource())
        w.Word(QxgmPresentPosition(from.left, from.top, FALSE));
    w.Word(QxgmPresentPosition(to.left, to.top, FALSE));
    w.Word(QxgmPresentSize(QxgmRectWidth(to), QxgmRectHeight(to), FALSE));
}

// Walks the stream from its start, checking every record; *resume is the
// record MultipassOffset names.
NTSTATUS GdiCheckStream(QxgmAdapter *adapter, const DXGKARG_RENDER *r, ULONG resumeOffset, ULONG resumeSub)
{
    if (r->CommandLength > kGdiLongestStream || (r->CommandLength && !r->pCommand) ||
        (reinterpret_cast<ULONG_PTR>(r->pCommand) & 3))
        return STATUS_INVALID_PARAMETER;
    const auto *stream = static_cast<const UCHAR *>(r->pCommand);
    bool reached = resumeOffset == 0 && resumeSub == 0;
    for (ULONG offset = 0; offset < r->CommandLength;) {
        if (r->CommandLength - offset < kGdiHeader)
            return STATUS_INVALID_PARAMETER;
        const auto *c = reinterpret_cast<const DXGK_RENDERKM_COMMAND *>(stream + offset);
        const ULONG bytes = c->CommandSize;
        if (bytes < kGdiHeader || bytes > r->CommandLength - offset || (bytes & 3))
            return STATUS_INVALID_PARAMETER;
        ULONG rectangles = 1;
        if (c->OpCode != DXGK_GDIOP_ESCAPE) {
            GdiOp op;
            const NTSTATUS status = GdiDecode(adapter, r, c, bytes, &op);
            if (!NT_SUCCESS(status))
                return status;
            rectangles = op.Rectangles();
        }
        if (offset == resumeOffset)
            reached = resumeSub < rectangles;
        offset += bytes;
    }
    return reached ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

} // namespace

BOOLEAN QxgmGdiUsesSecondColour()
{
    RTL_OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!NT_SUCCESS(RtlGetVersion(&version)))
        return FALSE;
    return version.dwMajorVersion > 6 || version.dwMinorVersion > 1 || version.dwBuildNumber > 7071;
}

NTSTATUS APIENTRY DxgkDdiRenderKm(const HANDLE hContext, DXGKARG_RENDER *r)
{
    auto *context = static_cast<QxgmContext *>(hContext);
    if (!context || !context->Device || !r)
        return STATUS_INVALID_PARAMETER;
    if (!r->pDmaBuffer || r->DmaSize == 0)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    QxgmAdapter *adapter = context->Device->Adapter;
    const ULONG resumeOffset = r->MultipassOffset >> 16, resumeSub = r->MultipassOffset & 0xFFFF;
    NTSTATUS status = GdiCheckStream(adapter, r, resumeOffset, resumeSub);
    if (!NT_SUCCESS(status))
        return status;

    const bool privateRecord =
        r->pDmaBufferPrivateData && r->DmaBufferPrivateDataSize >= sizeof(QxgmDmaPrivateData);
    if (privateRecord) {
        auto *record = static_cast<QxgmDmaPrivateData *>(r->pDmaBufferPrivateData);
        record->DmaBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(r->pDmaBuffer));
        record->OwnerKey = 0;
        record->Flags &= ~QXGM_DMA_CARRIES_STATE;
    }
    GdiWriter w = {adapter, r, static_cast<PULONG>(r->pDmaBuffer), static_cast<PULONG>(r->pDmaBuffer),
                   r->DmaSize, r->pPatchLocationListOut,
                   r->pPatchLocationListOut ? r->pPatchLocationListOut + r->PatchLocationListOutSize
                                            : r->pPatchLocationListOut};
    QxgmGdiScratch scratch = {};
    const auto *stream = static_cast<const UCHAR *>(r->pCommand);
    ULONG stopAt = 0;
    bool stopped = false;
    for (ULONG offset = resumeOffset; offset < r->CommandLength && !stopped;) {
        const auto *c = reinterpret_cast<const DXGK_RENDERKM_COMMAND *>(stream + offset);
        const ULONG bytes = c->CommandSize;
        if (c->OpCode != DXGK_GDIOP_ESCAPE) {
            GdiOp op;
            GdiDecode(adapter, r, c, bytes, &op);
            op.offset = offset;
            bool first = true;
            for (ULONG i = offset == resumeOffset ? resumeSub : 0; i < op.Rectangles(); i++) {
                RECT from, to;
                GdiRects(op, i, &from, &to);
                if (QxgmRectEmpty(to))
                    continue;
                const ULONG room = op.threeD ? kGdiRoom3D : kGdiRoom2D;
                const ULONG patches = op.threeD ? QxgmGdi3DPatches(op.opCode, op.gamma != kGdiNoGamma)
                                                : GdiPatches(op, first);
                if (w.BytesLeft() < room || w.PatchesLeft() < patches) {
                    stopAt = offset << 16 | i;
                    stopped = true;
                    status = STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
                    break;
                }
                if (op.threeD) {
                    QxgmGdi3DJob job = {r, op.alpha, op.opCode, op.srcIndex, op.dstIndex, op.src, op.dst, from, to, op.srcRect,
                                        op.dstRect, op.color, op.keyFlag, op.constantAlpha, op.perPixelAlpha,
                                        op.gamma, op.gammaIndex, op.alphaIndex, op.srcPitch};
                    status = QxgmEmit3dBlit(context, &job, &scratch, &w.at, &w.patch, w.start);
                    if (!NT_SUCCESS(status)) {
                        stopped = true;
                        break;
                    }
                } else {
                    GdiEmit2D(w, op, from, to, first);
                }
                // The destination is written, the source only read.
                if (op.src)
                    r->pAllocationList[op.srcIndex].Flags.WriteOperation = 0;
                r->pAllocationList[op.dstIndex].Flags.WriteOperation = 1;
                first = false;
            }
        }
        offset += bytes;
    }
    QxgmFreeGdiScratch(&scratch);
    if (status == STATUS_SUCCESS || status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER) {
        r->MultipassOffset = status == STATUS_SUCCESS ? 0 : stopAt;
        r->pDmaBuffer = w.at;
        r->pPatchLocationListOut = w.patch;
    }
    if (privateRecord) {
        r->pDmaBufferPrivateData = static_cast<PUCHAR>(r->pDmaBufferPrivateData) + sizeof(QxgmDmaPrivateData);
        r->DmaBufferPrivateDataSize -= sizeof(QxgmDmaPrivateData);
    }
    return status;
}
