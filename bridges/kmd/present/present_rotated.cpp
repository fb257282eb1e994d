// Presents with the Rotate flag to or from a rotated primary: fills and
// copies inside one allocation on the 2D engine with turned positions, and
// copies from another surface through the engine's rotated copy, which
// reads a linear block. A tiled source is first copied linear into the
// rotation scratch, in strips the scratch holds.
//
// The request is checked whole before a word is written: a format the
// rotated copy does not carry, a rectangle outside its surface (turned or
// widened) or a pitch too wide for one strip of the scratch answers
// STATUS_INVALID_PARAMETER with nothing written.
#include "command/render.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "present/present.h"
#include "present/present_writer.h"
#include "present/rotation.h"

namespace
{

constexpr ULONG kRotRoom = 36, kRotRoomTwice = 72;
constexpr ULONG kRotScratchBytes = 0x100000;
constexpr ULONG kRotLinearBlock = 0x80000000u;
constexpr ULONG kRotPatchBlockSource = 3;
constexpr ULONG kRotAllocationFlagPeerCopy = 1u << 28;
constexpr ULONG kRotSyncWords[] = {0x55000008, 1, 0x55360004, 1, 0x18040000};

// The rotation of the VidPN source a rotated primary of the present shows.
ULONG RotationOf(const QxgmAdapter *adapter, const QxgmAllocation *a)
{
    if (!a)
        return 0;
    const bool shown = (a->isStandard && a->standardType == QXGM_STANDARD_SHARED_PRIMARY) ||
                       (a->flags & kRotAllocationFlagPeerCopy);
    const ULONG source = a->userWords[QXGM_USER_WORD_SOURCE];
    if (!shown || source >= QXGM_SOURCE_COUNT)
        return 0;
    const ULONG rotation = adapter->Display.ModeSet.sources[source].mode.rotation;
    return rotation >= 1 && rotation <= 4 ? rotation : 0;
}

// One destination the commands are written for: the main one, or the
// second target of surround (the peer view) and hybrid-peer mode (the
// linear copy in the peer range).
struct RotTarget {
    bool surround;
    ULONG driverId;
    ULONG surfaceWord;
};

// One rectangle's work, worked out by the check and written later.
struct RotPiece {
    RECT from;     // source rectangle (of the destination for a fill)
    RECT turned;   // the destination rectangle in the rotated frame
    RECT widened;  // the source as the rotated copy reads it
    RECT clip;     // the turned rectangle before widening
    bool clipped;  // widened: the clip rectangle follows
};

struct RotPlan {
    QxgmAdapter *adapter;
    const QxgmAllocation *source, *destination;
    ULONG rotation;
    ULONG frameWidth, frameHeight; // the destination as the rotation shows it
    ULONG count;
    bool fill, within, tiledSource, twice;
    ULONG stripRows;
};

bool RotInside(const RECT &r, ULONG width, ULONG height)
{
    return r.left >= 0 && r.top >= 0 && r.right <= static_cast<LONG>(width) &&
           r.bottom <= static_cast<LONG>(height) && r.left < QXGM_PRESENT_POSITION_LIMIT &&
           r.top < QXGM_PRESENT_POSITION_LIMIT && r.right - r.left < QXGM_PRESENT_SIZE_LIMIT &&
           r.bottom - r.top < QXGM_PRESENT_SIZE_LIMIT;
}

RECT RotTurn(const RotPlan &p, RECT r)
{
    QxgmRotateRect(p.frameWidth, p.frameHeight, p.rotation, &r);
    return r;
}

// A 16-bit block the rotated copy reads has even edges (its rows are whole
// dwords); the copy then clips to the rectangle before widening.
bool RotWiden(const RotPlan &p, RotPiece *piece, const RECT &to)
{
    piece->widened = piece->from;
    piece->clip = RotTurn(p, to);
    piece->turned = piece->clip;
    piece->clipped = false;
    if (p.fill || p.within || QxgmPresent2DElementBytes(p.source->formatCode) != 2)
        return true;
    RECT &w = piece->widened;
    RECT shown = to;
    if (p.tiledSource) {
        // Through the scratch the block starts at the strip's left: only an
        // odd width needs one more element.
        if ((w.right - w.left) & 1) {
            if (w.right & 1) {
                w.right++;
                shown.right++;
            } else {
                w.left--;
                shown.left--;
            }
        }
    } else {
        if (w.left & 1) {
            w.left--;
            shown.left--;
        }
        if (w.right & 1) {
            w.right++;
            shown.right++;
        }
    }
    if (w.left == piece->from.left && w.right == piece->from.right)
        return true;
    piece->clipped = true;
    if (!RotInside(shown, p.frameWidth, p.frameHeight))
        return false;
    piece->turned = RotTurn(p, shown);
    return true;
}

NTSTATUS RotCheck(QxgmAdapter *adapter, const DXGKARG_PRESENT *r, RotPlan *p)
{
    p->adapter = adapter;
    p->source = QxgmListedAllocation(r->pAllocationList, DXGK_PRESENT_SOURCE_INDEX);
    p->destination = QxgmListedAllocation(r->pAllocationList, DXGK_PRESENT_DESTINATION_INDEX);
    p->fill = r->Flags.ColorFill;
    const QxgmAllocation *s = p->source, *d = p->destination;
    p->within = !p->fill && s == d;
    p->rotation = p->fill ? RotationOf(adapter, d) : RotationOf(adapter, s);
    if (!p->fill && !p->rotation)
        p->rotation = RotationOf(adapter, d);
    if (!p->rotation)
        p->rotation = 1;
    p->frameWidth = d->width;
    p->frameHeight = d->height;
    QxgmSwapForRotation(p->rotation, &p->frameWidth, &p->frameHeight);
    p->count = r->pDstSubRects ? r->SubRectCnt : 1;
    // Hybrid-peer mode also writes the destination's copy in the peer
    // range, when the range holds one.
    p->twice = QxgmPresentSurround(adapter, d) || (adapter->Hw.HybridPeer != 0 && d->regionPitch);
    p->tiledSource = !p->fill && !p->within && s->tiled;
    if (p->fill || p->within) {
        if (!QxgmPresent2DElementBytes(d->formatCode))
            return STATUS_INVALID_PARAMETER;
    } else if (!QxgmRotatedCopyCommand(s->formatCode, FALSE, FALSE) || s->formatCode != d->formatCode) {
        // A format the rotated copy does not carry.
        return STATUS_INVALID_PARAMETER;
    }
    p->stripRows = 0;
    if (p->tiledSource) {
        // Strips of whole tile rows that fit the scratch; a pitch above 32 KB
        // leaves no strip at all.
        p->stripRows = (kRotScratchBytes / s->pitch) & ~31u;
        if (!p->stripRows)
            return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < p->count; i++) {
        RECT from, to;
        QxgmPresentRectangles(r, i, &from, &to);
        if (QxgmRectEmpty(from))
            continue;
        if (!RotInside(to, p->frameWidth, p->frameHeight))
            return STATUS_INVALID_PARAMETER;
        if (!p->fill && !RotInside(from, p->within ? p->frameWidth : s->width,
                                   p->within ? p->frameHeight : s->height))
            return STATUS_INVALID_PARAMETER;
        RotPiece piece = {from, {}, {}, {}, false};
        if (!RotWiden(*p, &piece, to))
            return STATUS_INVALID_PARAMETER;
        // The widened block's rows stay inside the source's pitch.
        if (!p->fill && !p->within &&
            static_cast<ULONG>(piece.widened.right) * QxgmPresent2DElementBytes(s->formatCode) > s->pitch)
            return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

ULONG RotClipWord(LONG x, LONG y, bool surround)
{
    return surround ? (static_cast<ULONG>(y) << 16 | (x & 0xFFFF)) : ((y & 0x3FFF) << 14 | (x & 0x3FFF));
}

VOID RotSetRotation(QxgmPresentWriter &w, ULONG bits)
{
    w.Word(QXGM_2D_ROTATION_REGISTER);
    w.Word(bits);
}

// The rotated copy of one block: 'blockAddress' is patched from the source
// (with 'sourceOffset') or, for 0 'sourceOffset' and a scratch block, written
// as it is.
VOID RotCopy(QxgmPresentWriter &w, const RotPlan &p, const RotTarget &t, const RotPiece &piece,
             bool fromScratch, ULONG scratchAddress, ULONG sourceOffset, ULONG blockPitch)
{
    const DXGKARG_PRESENT *r = w.Request;
    const ULONG bytes = QxgmPresent2DElementBytes(p.source->formatCode);
    RotSetRotation(w, QxgmRotationBits(p.rotation));
    ULONG command = QxgmRotatedCopyCommand(p.source->formatCode, piece.clipped, t.surround);
    if (r->Flags.SrcColorKey) {
        w.Word(QXGM_2D_KEY_MASK);
        w.Word(QxgmPresentKeyMask(p.source->formatCode));
        w.Word(QXGM_2D_KEY_VALUE);
        w.Word(r->Color);
        command += 0x10;
    }
    w.Word(command);
    w.Address(DXGK_PRESENT_DESTINATION_INDEX, DXGK_PRESENT_DESTINATION_INDEX, t.driverId, 0);
    w.Word(t.surfaceWord);
    if (piece.clipped) {
        w.Word(RotClipWord(piece.clip.left, piece.clip.top, t.surround));
        w.Word(RotClipWord(piece.clip.right - 1, piece.clip.bottom - 1, t.surround));
    }
    const RECT &d = piece.turned;
    w.Word(QxgmPresentPosition(d.left, d.top, t.surround));
    w.Word(QxgmPresentSize(d.right - d.left, d.bottom - d.top, t.surround));
    const RECT &s = piece.widened;
    w.Word(static_cast<ULONG>(s.bottom - s.top) | kRotLinearBlock);
    if (fromScratch)
        w.Word(scratchAddress);
    else
        w.Address(DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX, kRotPatchBlockSource, sourceOffset);
    w.Word(blockPitch << 16 | ((s.right - s.left) * bytes & 0xFFFF));
    RotSetRotation(w, 0);
}

// A fill, or a copy inside the destination, on the 2D engine at turned
// positions.
VOID RotPlain(QxgmPresentWriter &w, const RotPlan &p, const RotTarget &t, const RECT &from, const RECT &to)
{
    const DXGKARG_PRESENT *r = w.Request;
    const RECT d = RotTurn(p, to);
    w.Word(QXGM_2D_PLANE_MASK);
    w.Word(0xFFFFFFFF);
    if (p.fill) {
        w.Word(QXGM_2D_SOLID_COLOUR);
        w.Word(QxgmPresentFillColour(r->Color, p.destination->formatCode));
        w.Word(QXGM_2D_PATTERN_PAIR);
        w.Word(0xFFFFFFFF);
        w.Word(0xFFFFFFFF);
        w.Word(QxgmPresentCommand(0x11F0A780, t.surround));
    } else {
        w.Word(QxgmPresentCommand(0x11CCB100, t.surround));
    }
    w.Address(DXGK_PRESENT_DESTINATION_INDEX, DXGK_PRESENT_DESTINATION_INDEX, t.driverId, 0);
    w.Word(t.surfaceWord);
    if (!p.fill) {
        const RECT s = RotTurn(p, from);
        w.Address(DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX, QXGM_PATCH_PRESENT_SOURCE, 0);
        w.Word(QxgmPresentSurfaceWord(w.Adapter, p.source, p.source->formatCode, p.source->pitch));
        w.Word(QxgmPresentPosition(d.left, d.top, t.surround));
        w.Word(QxgmPresentPosition(s.left, s.top, t.surround));
    } else {
        w.Word(QxgmPresentPosition(d.left, d.top, t.surround));
    }
    w.Word(QxgmPresentSize(d.right - d.left, d.bottom - d.top, t.surround));
}

ULONG RotStrips(const RotPlan &p, const RECT &from)
{
    if (!p.tiledSource)
        return 1;
    return (static_cast<ULONG>(from.bottom - from.top) + p.stripRows - 1) / p.stripRows;
}

// A tiled source rectangle strip by strip: each strip copied linear into
// the scratch at its left edge, then turned from there.
VOID RotTiled(QxgmPresentWriter &w, const RotPlan &p, const RotTarget &t, const RECT &from, const RECT &to)
{
    const QxgmAllocation *s = p.source;
    const ULONG scratch = w.Adapter->Hw.Layout.FlipArea;
    for (LONG top = from.top; top < from.bottom; top += static_cast<LONG>(p.stripRows)) {
        const LONG rows = from.bottom - top < static_cast<LONG>(p.stripRows) ? from.bottom - top
                                                                             : static_cast<LONG>(p.stripRows);
        RotPiece piece = {{from.left, top, from.right, top + rows}, {}, {}, {}, false};
        const RECT strip = {to.left, to.top + (top - from.top), to.right, to.top + (top - from.top) + rows};
        RotWiden(p, &piece, strip);
        const RECT &wd = piece.widened;
        w.Word(QxgmPresentCommand(0x11CCB100, false));
        w.Word(scratch);
        w.Word(s->formatCode << 16 | (s->pitch & 0xFFFF));
        w.Address(DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX, QXGM_PATCH_PRESENT_SOURCE, 0);
        w.Word(QxgmPresentSurfaceWord(w.Adapter, s, s->formatCode, s->pitch));
        w.Word(QxgmPresentPosition(0, 0, false));
        w.Word(QxgmPresentPosition(wd.left, wd.top, false));
        w.Word(QxgmPresentSize(wd.right - wd.left, wd.bottom - wd.top, false));
        for (ULONG word : kRotSyncWords)
            w.Word(word);
        RotCopy(w, p, t, piece, true, scratch, 0, s->pitch);
    }
}

VOID RotLinear(QxgmPresentWriter &w, const RotPlan &p, const RotTarget &t, const RECT &from, const RECT &to)
{
    RotPiece piece = {from, {}, {}, {}, false};
    RotWiden(p, &piece, to);
    const ULONG bits = p.source->bitsPerElement ? p.source->bitsPerElement
                                                : QxgmPresent2DElementBytes(p.source->formatCode) * 8;
    ULONG offset = static_cast<ULONG>(piece.widened.top) * p.source->pitch +
                   static_cast<ULONG>(piece.widened.left) * bits / 8;
    if (piece.clipped)
        offset &= ~3u;
    RotCopy(w, p, t, piece, false, 0, offset, p.source->pitch);
}

} // namespace

NTSTATUS QxgmPresentRotated(QxgmContext *context, DXGKARG_PRESENT *r)
{
    QxgmAdapter *adapter = context->Device->Adapter;
    RotPlan p;
    const NTSTATUS checked = RotCheck(adapter, r, &p);
    if (!NT_SUCCESS(checked))
        return checked;
    const QxgmAllocation *d = p.destination;
    const RotTarget main = {QxgmPresentSurround(adapter, d) != FALSE, QXGM_PATCH_PRESENT_DESTINATION,
                            QxgmPresentSurfaceWord(adapter, d, d->formatCode, d->pitch)};
    RotTarget second = main;
    if (main.surround) {
        second.driverId = QXGM_PATCH_PRESENT_PEER_VIEW;
    } else if (p.twice) {
        second.driverId = QXGM_PATCH_PRESENT_PEER_COPY;
        second.surfaceWord = d->formatCode << 16 | (d->regionPitch & 0xFFFF);
    }
    QxgmPresentWriter w = QxgmStartPresentWriter(adapter, r);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG i = r->MultipassOffset;
    for (; i < p.count; i++) {
        RECT from, to;
        QxgmPresentRectangles(r, i, &from, &to);
        if (QxgmRectEmpty(from))
            continue;
        const ULONG strips = RotStrips(p, from);
        const ULONG targets = p.twice ? 2 : 1;
        if (!w.Room((p.twice ? kRotRoomTwice : kRotRoom) * strips, 2 * targets * strips)) {
            status = STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
            break;
        }
        for (ULONG k = 0; k < targets; k++) {
            const RotTarget &t = k + 1 < targets ? second : main;
            if (p.fill || p.within)
                RotPlain(w, p, t, from, to);
            else if (p.tiledSource)
                RotTiled(w, p, t, from, to);
            else
                RotLinear(w, p, t, from, to);
        }
        w.EndPart();
    }
    r->MultipassOffset = i;
    QxgmFinishPresentWriter(w, TRUE);
    return status;
}
