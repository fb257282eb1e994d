// The two P8 cases of a present: a colour fill of an 8-bit surface written
// as a 16-bit fill of index pairs, with the odd columns at either edge
// filled through the plane mask; and a P8 blit of an allocation onto itself,
// whose 2D part moves the lower half up before the 3D blit.
#include "core/adapter.h"
#include "memory/allocation.h"
#include "present/present.h"
#include "present/present_writer.h"

namespace
{

constexpr ULONG kRoomFill = 40, kRoomFillTwice = 80, kRoomSelfCopy = 36;
constexpr ULONG kFill = 0x11F0A780, kCopy = 0x11CCB100;
constexpr ULONG kLeftColumnMask = 0xFF00FF00, kRightColumnMask = 0x00FF00FF;

const QxgmAllocation *Destination(const DXGKARG_PRESENT *r)
{
    return static_cast<const QxgmAllocation *>(
        r->pAllocationList[DXGK_PRESENT_DESTINATION_INDEX].hDeviceSpecificAllocation);
}

struct P8Forms {
    BOOLEAN surround;
    ULONG driverId;
};

// One fill of the pair surface; a partial column goes through 'mask'.
VOID PairFill(QxgmPresentWriter &w, const P8Forms &f, ULONG colour, ULONG surfaceWord, ULONG x, ULONG y,
              ULONG width, ULONG height, ULONG mask)
{
    const bool partial = mask != 0xFFFFFFFF;
    if (partial) {
        w.Word(QXGM_2D_SOLID_COLOUR);
        w.Word(colour);
        w.Word(QXGM_2D_PLANE_MASK);
        w.Word(mask);
    } else {
        w.Word(QXGM_2D_PLANE_MASK);
        w.Word(0xFFFFFFFF);
        w.Word(QXGM_2D_SOLID_COLOUR);
        w.Word(colour);
    }
    w.Word(QXGM_2D_PATTERN_PAIR);
    w.Word(0xFFFFFFFF);
    w.Word(0xFFFFFFFF);
    w.Word(QxgmPresentCommand(kFill, f.surround));
    w.Address(DXGK_PRESENT_DESTINATION_INDEX, DXGK_PRESENT_DESTINATION_INDEX, f.driverId, 0);
    w.Word(surfaceWord);
    w.Word(QxgmPresentPosition(x, y, f.surround));
    w.Word(QxgmPresentSize(width, height, f.surround));
    if (partial) {
        w.Word(QXGM_2D_PLANE_MASK);
        w.Word(0xFFFFFFFF);
    }
}

VOID P8Rectangle(QxgmPresentWriter &w, const P8Forms &f, ULONG colour, ULONG surfaceWord, const RECT &r)
{
    const ULONG l = r.left, right = r.right, t = r.top, h = r.bottom - r.top;
    const bool partialLeft = l & 1, partialRight = right & 1;
    const ULONG partials = (partialLeft ? 1 : 0) + (partialRight ? 1 : 0);
    const ULONG span = right - l;
    if (!(span == 1 || (span == 2 && partialLeft)))
        PairFill(w, f, colour, surfaceWord, (l + 1) / 2, t, (span - partials) / 2, h, 0xFFFFFFFF);
    if (partialLeft)
        PairFill(w, f, colour, surfaceWord, (l - 1) / 2, t, 1, h, kLeftColumnMask);
    if (partialRight)
        PairFill(w, f, colour, surfaceWord, (right - 1) / 2, t, 1, h, kRightColumnMask);
}

} // namespace

NTSTATUS QxgmPresentP8Fill(QxgmContext *, DXGKARG_PRESENT *r)
{
    const QxgmAllocation *d = Destination(r);
    QxgmPresentWriter w = QxgmStartPresentWriter(d->adapter, r);
    const BOOLEAN surround = QxgmPresentSurround(d->adapter, d);
    const ULONG colour = (r->Color & 0xFF) * 257;
    const ULONG surfaceWord = (d->tiled ? 1u << 24 : 0) | QXGM_CODE_P8_PAIRS << 16 | (d->pitch & 0xFFFF);
    const P8Forms main = {surround, QXGM_PATCH_PRESENT_DESTINATION};
    const P8Forms second = {TRUE, QXGM_PATCH_PRESENT_PEER_VIEW};
    const ULONG count = r->pDstSubRects ? r->SubRectCnt : 1;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG i = r->MultipassOffset;
    for (; i < count; i++) {
        if (!w.Room(surround ? kRoomFillTwice : kRoomFill, surround ? 6 : 3)) {
            status = STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
            break;
        }
        const RECT rect = r->pDstSubRects ? r->pDstSubRects[i] : r->DstRect;
        if (rect.right <= rect.left || rect.bottom <= rect.top)
            continue;
        if (surround)
            P8Rectangle(w, second, colour, surfaceWord, rect);
        P8Rectangle(w, main, colour, surfaceWord, rect);
        w.EndPart();
    }
    r->MultipassOffset = i;
    QxgmFinishPresentWriter(w, TRUE);
    return status;
}

NTSTATUS QxgmPresentP8SelfCopy(QxgmContext *context, DXGKARG_PRESENT *r)
{
    const QxgmAllocation *d = Destination(r);
    const PVOID bufferStart = r->pDmaBuffer;
    QxgmPresentWriter w = QxgmStartPresentWriter(d->adapter, r);
    if (!w.Room(kRoomSelfCopy, 2))
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    // The allocation as a 32-bit surface of its own pitch: its lower half
    // moved onto its upper half.
    const ULONG surfaceWord = QxgmPresentSurfaceWord(d->adapter, d, 80, d->pitch);
    w.Word(QXGM_2D_PLANE_MASK);
    w.Word(0xFFFFFFFF);
    w.Word(kCopy);
    w.Address(DXGK_PRESENT_DESTINATION_INDEX, DXGK_PRESENT_DESTINATION_INDEX, QXGM_PATCH_PRESENT_DESTINATION,
              0);
    w.Word(surfaceWord);
    w.Address(DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX, QXGM_PATCH_PRESENT_SOURCE, 0);
    w.Word(surfaceWord);
    w.Word(QxgmPresentPosition(0, 0, FALSE));
    w.Word(QxgmPresentPosition(0, d->height / 2, FALSE));
    w.Word(QxgmPresentSize(d->width / 4, d->height / 2, FALSE));
    w.EndPart();
    QxgmFinishPresentWriter(w, TRUE);
    // The 3D blit follows in the same buffer.
    return QxgmPresent3DBlt(context, r, bufferStart);
}
