// DxgkDdiPresent: the request checked as a whole, the flip bookkeeping, the
// path chosen, and the 2D path and flip commands written.
#include "present/present.h"

#include <cstring>

#include "bios/bios_interface.h"
#include "command/device.h"
#include "command/render.h"
#include "core/adapter.h"
#include "hardware/chip_caps.h"
#include "memory/allocation.h"
#include "present/present_writer.h"
#include "scanout/scanout.h"
#include "services/services.h"

namespace
{

// Checks a present request completely, then picks one path for it and writes or delegates its
// commands. CheckRequest fills a Plan that the later steps read without checking again, Choose
// maps it to a path, and the 2D and flip writers emit words through a QxgmPresentWriter. The
// request itself carries the state between calls: the buffer pointer, the bytes left and
// MultipassOffset, at which an interrupted 2D present resumes. Blit overlays and the copy for a
// dual-image clone follow a finished present, in room held back for them beforehand.
constexpr ULONG kRoom2D = 36, kRoom2DTwice = 72;
constexpr ULONG kFlipIntervalRegister = 0x65;
constexpr ULONG kAllocationFlagVideo = 1u << 26;
constexpr ULONG kAllocationFlagBits21To22 = 3u << 21;
// IGA indices are 0 and 1, so a path value of 2 or more means that no IGA is there.
constexpr ULONG kNoIga = 2;
// Room kept for a dual-image clone's copy, and the words before it.
constexpr ULONG kCloneCopyReserve = 1504;
// These 20 bytes come out of kCloneCopyReserve, which leaves 1484 for the copy itself.
constexpr ULONG kCloneSyncWords[] = {0x55000008, 1, 0x55360004, 1, 0x18040000};

const QxgmAllocation *Record(const DXGKARG_PRESENT *r, ULONG index)
{
    // The index is not checked here; CheckRequest first makes sure that the list reaches both the
    // source and the destination entry.
    return static_cast<const QxgmAllocation *>(r->pAllocationList[index].hDeviceSpecificAllocation);
}


bool HybridPeer(const QxgmAdapter *adapter)
{
    return adapter->Hw.HybridPeer != 0;
}

bool Extended(const QxgmAdapter *adapter)
{
    return adapter->Display.SeparateSources;
}

// The source a shared primary belongs to (its own source word).
ULONG SourceOf(const QxgmAllocation *a)
{
    return a->userWords[QXGM_USER_WORD_SOURCE];
}

bool CloneState(const QxgmAdapter *adapter, ULONG source)
{
    // The range test has to come before the table is indexed, since the source number is read from
    // an allocation's own words.
    if (source >= QXGM_SOURCE_COUNT || Extended(adapter))
        return false;
    const QxgmSourceState &s = adapter->Display.ModeSet.sources[source];
    // A second IGA equal to the first is one path, not a clone: primary 0 with second 1 counts,
    // primary 0 with second 0 or 2 does not.
    return s.secondIga < kNoIga && s.secondIga != s.primaryIga;
}

bool DualImageClone(const QxgmAdapter *adapter, ULONG source)
{
    // When this holds, the primary carries two images: PresentFlip points the second IGA at the
    // second half, and Blt and ColorFill presents are followed by a copy for it.
    return CloneState(adapter, source) && (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION);
}

// ---------------------------------------------------------------------------
// The whole request, checked before a word is written.

struct Plan {
    // The source may be null for a colour fill and the destination is left unchecked for a flip
    // alone, so code on those paths must not read them.
    const QxgmAllocation *source = nullptr, *destination = nullptr;
    ULONG count = 1; // sub-rectangles (or the one pair of rectangles)
    bool surround = false, peer = false;
};

bool SurfaceRecord(QxgmAdapter *adapter, const QxgmAllocation *a)
{
    return a && a->adapter == adapter;
}

// A surface with a size, whose rows lie inside the allocation.
bool Geometry(const QxgmAllocation *a)
{
    // The product is taken in 64 bits: pitch 65536 with 65536 rows would wrap to 0 in 32 bits and
    // pass for any size.
    return a->width && a->height && a->pitch && static_cast<ULONGLONG>(a->pitch) * a->height <= a->size;
}

// A rectangle of a surface the 2D words can carry: inside the surface, its
// corner within the 12-bit fields and its size within the 13-bit ones. An
// empty rectangle writes nothing and needs no more.
bool Fits(const RECT &r, const QxgmAllocation *a)
{
    if (QxgmRectEmpty(r))
        return true;
    return r.left >= 0 && r.top >= 0 && r.right <= static_cast<LONG>(a->width) &&
           r.bottom <= static_cast<LONG>(a->height) && r.left < QXGM_PRESENT_POSITION_LIMIT &&
           r.top < QXGM_PRESENT_POSITION_LIMIT && QxgmRectWidth(r) < QXGM_PRESENT_SIZE_LIMIT &&
           QxgmRectHeight(r) < QXGM_PRESENT_SIZE_LIMIT;
}

VOID Rectangles(const DXGKARG_PRESENT *r, ULONG i, RECT *source, RECT *destination)
{
    QxgmPresentRectangles(r, i, source, destination);
}

// Goes through every rectangle, including those an earlier pass has written, so that Present2D can
// write without being stopped halfway by a bad one.
NTSTATUS Check2D(const DXGKARG_PRESENT *r, const Plan &plan)
{
    const bool fill = r->Flags.ColorFill;
    const QxgmAllocation *d = plan.destination;
    const ULONG bytes = QxgmPresent2DElementBytes(d->formatCode);
    const bool p8 = d->formatCode == QXGM_CODE_P8;
    if (!p8 && !bytes)
        return STATUS_INVALID_PARAMETER;
    // A 2D copy moves elements unchanged, so both sides need the same element size. P8 gets
    // through only as a fill. The fill test comes first because a fill may have no source to read.
    if (!fill && (p8 || QxgmPresent2DElementBytes(plan.source->formatCode) != bytes))
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < plan.count; i++) {
        RECT from, to;
        Rectangles(r, i, &from, &to);
        if (!Fits(to, d) || (!fill && !Fits(from, plan.source)))
            return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// Whether the flip's source covers the mode of its VidPN source (and so of
// every IGA that shows it).
bool FlipCovers(const QxgmAdapter *adapter, const QxgmAllocation *source)
{
    const ULONG s = source->userWords[QXGM_USER_WORD_SOURCE];
    // Refusing the flip here also means that later code can rely on a flip's source number being
    // in range.
    if (s >= QXGM_SOURCE_COUNT)
        return false;
    const QxgmSourceMode &mode = adapter->Display.ModeSet.sources[s].mode;
    return QxgmAllocationCoversMode(source, mode.width, mode.height);
}

NTSTATUS CheckRequest(QxgmAdapter *adapter, const DXGKARG_PRESENT *r, Plan *plan)
{
    // The list must reach both entries even when the request uses only one of them.
    if (r->AllocationListSize <= DXGK_PRESENT_MAX_INDEX || !r->pAllocationList)
        return STATUS_INVALID_HANDLE;
    plan->source = Record(r, DXGK_PRESENT_SOURCE_INDEX);
    plan->destination = Record(r, DXGK_PRESENT_DESTINATION_INDEX);
    if (!plan->source && !r->Flags.ColorFill)
        return STATUS_INVALID_HANDLE;
    // Only a flip alone writes no destination.
    const bool flipOnly = r->Flags.Flip && !r->Flags.Blt && !r->Flags.ColorFill;
    if ((plan->source && !SurfaceRecord(adapter, plan->source)) ||
        (!flipOnly && !SurfaceRecord(adapter, plan->destination)))
        return STATUS_INVALID_HANDLE;
    if ((plan->source && !Geometry(plan->source)) || (!flipOnly && !Geometry(plan->destination)))
        return STATUS_INVALID_PARAMETER;
    // Without a sub-rectangle list the request counts as a single pair of rectangles.
    plan->count = r->pDstSubRects ? r->SubRectCnt : 1;
    // An offset equal to the count is accepted, because that is what Present2D leaves when it has
    // finished. With three rectangles, 3 passes and 4 is refused.
    if (r->MultipassOffset > plan->count)
        return STATUS_INVALID_PARAMETER;
    if (r->pDstSubRects && !r->SubRectCnt)
        return STATUS_INVALID_PARAMETER;
    if (r->Flags.Flip) {
        if (!plan->source)
            return STATUS_INVALID_HANDLE; // a flip shows its source
        if (!FlipCovers(adapter, plan->source))
            return STATUS_INVALID_PARAMETER;
        // A flip alone leaves before the destination is looked at, so surround and peer keep their
        // false defaults.
        if (flipOnly)
            return STATUS_SUCCESS;
    }
    plan->surround = QxgmPresentSurround(adapter, plan->destination);
    // Hybrid-peer mode copies into the destination's copy in the peer
    // range; a destination the range holds no copy of gets none.
    plan->peer = HybridPeer(adapter) && plan->destination && plan->destination->regionPitch;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Flip bookkeeping: the GPU load and the flip-interval register.

VOID FlipIntervalRegister(QxgmAdapter *adapter, const DXGKARG_PRESENT *r, const QxgmAllocation *source)
{
    const QxgmHardware &hw = adapter->Hw;
    if (QxgmIsFamily(hw, QXGM_FAMILY_12) || (QxgmIsFamily(hw, QXGM_FAMILY_13) && hw.Identity.RevisionId == 0))
        return;
    // Value is 3 or 0 whichever IGA is meant; only this selection differs. Both bits are taken
    // when the sources are not separate, otherwise 2 for a source whose primary IGA is 0 and 1 for
    // others. It is passed inverted, so 2 goes out as 0xFD.
    UCHAR bits = 3;
    if (Extended(adapter)) {
        const ULONG s = SourceOf(source);
        bits = s < QXGM_SOURCE_COUNT && adapter->Display.ModeSet.sources[s].primaryIga == 0 ? 2 : 1;
    }
    const UCHAR value = r->FlipInterval ? 3 : 0;
    QxgmBiosWriteReg(adapter, 0, kFlipIntervalRegister, value, static_cast<UCHAR>(~bits));
    if (QxgmPresentSurround(adapter, source)) {
        // A surround surface gets the same write on linked adapter 1, which is skipped when no
        // such adapter is found.
        if (QxgmAdapter *second = QxgmFindLinkedAdapter(adapter, 1))
            QxgmBiosWriteReg(second, 0, kFlipIntervalRegister, value, static_cast<UCHAR>(~bits));
    }
}

// ---------------------------------------------------------------------------
// The 2D path.

struct Forms {
    // Holds what may differ when the same rectangle is written twice: the surround form of the
    // words, the patch id of the destination and its surface word.
    bool surround;
    ULONG destinationDriverId;
    ULONG destinationWord;
};

ULONG FillColour(const DXGKARG_PRESENT *r, const QxgmAllocation *d)
{
    return QxgmPresentFillColour(r->Color, d->formatCode);
}

ULONG KeyMask(const QxgmAllocation *s)
{
    return QxgmPresentKeyMask(s->formatCode);
}

// The order of the words is fixed: state first, then the command, the destination, the source if
// there is one, the positions and the size. A keyed copy is the longest form with 14 words, within
// the 36 that Present2D asks for.
VOID Write2DCommands(QxgmPresentWriter &w, const Plan &plan, const Forms &f, const RECT &from, const RECT &to)
{
    const DXGKARG_PRESENT *r = w.Request;
    const bool fill = r->Flags.ColorFill;
    w.Word(QXGM_2D_PLANE_MASK);
    w.Word(0xFFFFFFFF);
    ULONG command;
    if (fill) {
        w.Word(QXGM_2D_SOLID_COLOUR);
        w.Word(FillColour(r, plan.destination));
        w.Word(QXGM_2D_PATTERN_PAIR);
        w.Word(0xFFFFFFFF);
        w.Word(0xFFFFFFFF);
        command = 0x11F0A780;
    } else if (r->Flags.SrcColorKey) {
        w.Word(QXGM_2D_KEY_MASK);
        w.Word(KeyMask(plan.source));
        w.Word(QXGM_2D_KEY_VALUE);
        w.Word(r->Color);
        command = QXGM_2D_KEYED_COPY;
    } else {
        command = 0x11CCB100;
    }
    w.Word(QxgmPresentCommand(command, f.surround));
    w.Address(DXGK_PRESENT_DESTINATION_INDEX, DXGK_PRESENT_DESTINATION_INDEX, f.destinationDriverId, 0);
    w.Word(f.destinationWord);
    const ULONG destinationPosition = QxgmPresentPosition(to.left, to.top, f.surround);
    // A fill has no source words, so its position follows the destination's surface word directly,
    // in the same layout as QxgmEmitBlackFill.
    if (!fill) {
        w.Address(DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_SOURCE_INDEX, QXGM_PATCH_PRESENT_SOURCE, 0);
        w.Word(QxgmPresentSurfaceWord(w.Adapter, plan.source, plan.source->formatCode, plan.source->pitch));
        w.Word(destinationPosition);
        w.Word(QxgmPresentPosition(from.left, from.top, f.surround));
    } else {
        w.Word(destinationPosition);
    }
    w.Word(QxgmPresentSize(QxgmRectWidth(from), QxgmRectHeight(from), f.surround));
}

bool Family14Prefix(const QxgmAdapter *adapter, const DXGKARG_PRESENT *r, const Plan &plan)
{
    if (!QxgmIsFamily(adapter->Hw, QXGM_FAMILY_14))
        return false;
    // The source's flag bits count only for a Blt, whereas the destination's count for fills as
    // well.
    return (plan.destination->flags & kAllocationFlagBits21To22) ||
           (r->Flags.Blt && plan.source && (plan.source->flags & kAllocationFlagBits21To22));
}

NTSTATUS Present2D(QxgmPresentWriter &w, const Plan &plan)
{
    DXGKARG_PRESENT *r = w.Request;
    const QxgmAllocation *d = plan.destination;
    const bool twice = plan.surround || plan.peer;
    // Written on the first pass only. If the first rectangle then finds no room, the offset is
    // still 0 and the next call writes this prefix again.
    if (r->MultipassOffset == 0 && Family14Prefix(w.Adapter, r, plan)) {
        if (!w.Room(4, 0))
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        w.Word(0x54005803);
        w.Word(0x25005805);
        w.Word(0x08000000);
        w.Word(0x08000000);
        w.EndPart();
    }
    const Forms main = {plan.surround, QXGM_PATCH_PRESENT_DESTINATION,
                        QxgmPresentSurfaceWord(w.Adapter, d, d->formatCode, d->pitch)};
    // Starts as a copy of the main form, so only the differences are set below. Surround takes
    // precedence when peer is set too.
    Forms second = main;
    if (plan.surround) {
        second.destinationDriverId = QXGM_PATCH_PRESENT_PEER_VIEW;
    } else if (plan.peer) {
        // The copy in the peer range is linear, at its own pitch.
        second.surround = false;
        second.destinationDriverId = QXGM_PATCH_PRESENT_PEER_COPY;
        // Format 80 with a pitch of 4096 gives 0x00501000; bit 24, the tiled bit, stays clear.
        second.destinationWord = d->formatCode << 16 | (d->regionPitch & 0xFFFF);
    }
    for (ULONG i = r->MultipassOffset; i < plan.count; i++) {
        // Room is asked for the whole rectangle, both copies included, so it is never split
        // between buffers. If rectangles 0 to 2 fit, the offset becomes 3 and the next call begins
        // there.
        if (!w.Room(twice ? kRoom2DTwice : kRoom2D, twice ? 4 : 2)) {
            r->MultipassOffset = i;
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        }
        RECT from, to;
        Rectangles(r, i, &from, &to);
        if (QxgmRectEmpty(from))
            continue;
        // Both writes belong to the same part, with the second destination written ahead of the
        // main one.
        if (twice)
            Write2DCommands(w, plan, second, from, to);
        Write2DCommands(w, plan, main, from, to);
        w.EndPart();
    }
    // Marks every rectangle as done. If a later step runs out of room and the request comes again
    // with this offset, the loop writes nothing a second time.
    r->MultipassOffset = plan.count;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The flip: each IGA that shows the source takes the address from the DMA
// buffer and the engine waits for it to latch.

bool IgaTakesPart(const QxgmAdapter *adapter, ULONG iga, ULONG source)
{
    if (!adapter->Display.IgaDevices[iga])
        return false;
    // With sources not separate, each IGA that has a device takes the flip, whatever source the
    // surface belongs to.
    if (!Extended(adapter))
        return true;
    if (source >= QXGM_SOURCE_COUNT)
        return false;
    const QxgmSourceState &s = adapter->Display.ModeSet.sources[source];
    return s.primaryIga == iga || s.secondIga == iga;
}

NTSTATUS PresentFlip(QxgmPresentWriter &w, const Plan &plan)
{
    QxgmAdapter *adapter = w.Adapter;
    const ULONG source = SourceOf(plan.source);
    ULONG igas = 0;
    for (ULONG iga = 0; iga < 2; iga++)
        igas += IgaTakesPart(adapter, iga, source) ? 1 : 0;
    // Asked once for all IGAs, so the flip is written whole or not at all. Each IGA needs four
    // words and one address: two IGAs take 8 words and 2 addresses.
    if (!w.Room(4 * igas, igas))
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    const bool dualImage = DualImageClone(adapter, source);
    for (ULONG iga = 0; iga < 2; iga++) {
        if (!IgaTakesPart(adapter, iga, source))
            continue;
        // The second path of a dual-image clone shows the primary's second half.
        ULONG offset = 0;
        // For a 16 MB primary the second IGA is given the address 8 MB in, which relies on the two
        // images having equal halves of the allocation.
        if (dualImage && adapter->Display.ModeSet.sources[source].secondIga == iga)
            offset += plan.source->size / 2;
        const ULONG kind = iga == 0 ? QXGM_PATCH_FLIP_IGA1 : QXGM_PATCH_FLIP_IGA2;
        w.Word(QXGM_FLIP_ADDRESS_WORD[iga]);
        w.Address(DXGK_PRESENT_SOURCE_INDEX, kind, kind, offset);
        w.Word(QXGM_FLIP_WAIT_WORD[iga]);
        w.Word(QXGM_FLIP_WAIT_WORD[iga]);
    }
    w.EndPart();
    // A flip only reads its surface for scanout, so the source entry is marked as not written.
    w.Request->pAllocationList[DXGK_PRESENT_SOURCE_INDEX].Flags.WriteOperation = 0;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Path selection for Blt and ColorFill.

bool SameSize(const DXGKARG_PRESENT *r)
{
    return QxgmRectWidth(r->SrcRect) == QxgmRectWidth(r->DstRect) && QxgmRectHeight(r->SrcRect) == QxgmRectHeight(r->DstRect);
}

bool Needs3D(const DXGKARG_PRESENT *r, const QxgmAllocation *s, const QxgmAllocation *d)
{
    // The plain 2D copy can neither key, convert to sRGB nor stretch.
    if (r->Flags.SrcColorKey || r->Flags.LinearToSrgb || !SameSize(r))
        return true;
    const ULONG a = s->formatCode, b = d->formatCode;
    // Equal formats copy as they are, except P8, which the 2D copy does not take.
    if (a == b)
        return a == QXGM_CODE_P8;
    // Formats 80 and 81 may be copied into each other without conversion; any other mixed pair
    // goes to 3D.
    return !((a == 80 && b == 81) || (a == 81 && b == 80));
}

enum class Path { TwoD, P8Fill, P8SelfCopy, Rotated, ThreeD, Flip };

// The order of the tests matters: a P8 fill is taken out before rotation is looked at, and once
// fills are gone the source is known to be non-null.
Path Choose(const DXGKARG_PRESENT *r, const Plan &plan)
{
    if (r->Flags.Flip && !r->Flags.Blt && !r->Flags.ColorFill)
        return Path::Flip;
    const QxgmAllocation *s = plan.source, *d = plan.destination;
    if (r->Flags.ColorFill && d->formatCode == QXGM_CODE_P8)
        return Path::P8Fill;
    // A rotated copy between different formats is not taken here and falls through to the tests
    // below.
    if (r->Flags.Rotate && (r->Flags.ColorFill || s->formatCode == d->formatCode))
        return Path::Rotated;
    if (r->Flags.ColorFill)
        return Path::TwoD;
    if (s == d && s->formatCode == QXGM_CODE_P8)
        return Path::P8SelfCopy;
    // A source with the video flag going to a standard allocation stays on the 2D path even if it
    // would need 3D; Check2D still refuses it when the element sizes differ.
    if (Needs3D(r, s, d) && !((s->flags & kAllocationFlagVideo) && d->isStandard))
        return Path::ThreeD;
    return Path::TwoD;
}

NTSTATUS WriteFlip(QxgmAdapter *adapter, DXGKARG_PRESENT *r, const Plan &plan)
{
    QxgmPresentWriter w = QxgmStartPresentWriter(adapter, r);
    const NTSTATUS status = PresentFlip(w, plan);
    QxgmFinishPresentWriter(w, FALSE);
    return status;
}

NTSTATUS Write2D(DXGKARG_PRESENT *r, const Plan &plan)
{
    QxgmPresentWriter w = QxgmStartPresentWriter(plan.destination->adapter, r);
    const NTSTATUS status = Present2D(w, plan);
    // Finished on failure too, because rectangles before the new MultipassOffset may already be in
    // the buffer.
    QxgmFinishPresentWriter(w, TRUE);
    return status;
}

// A Blt or ColorFill to the primary of a dual-image clone: its second image
// is copied after the present.
bool ClonesSecondImage(const QxgmAdapter *adapter, const DXGKARG_PRESENT *r, const QxgmAllocation *d)
{
    return (r->Flags.Blt || r->Flags.ColorFill) && d && d->isStandard &&
           d->standardType == QXGM_STANDARD_SHARED_PRIMARY && DualImageClone(adapter, SourceOf(d));
}

// The synchronisation words before the clone copy, then the copy.
NTSTATUS WriteCloneCopy(QxgmContext *context, DXGKARG_PRESENT *r)
{
    // Does no room check of its own: DxgkDdiPresent has kept kCloneCopyReserve back for it.
    auto *at = static_cast<PULONG>(r->pDmaBuffer);
    std::memcpy(at, kCloneSyncWords, sizeof kCloneSyncWords);
    // The pointer moves by 5 dwords while DmaSize, which counts bytes, drops by 20.
    r->pDmaBuffer = at + sizeof kCloneSyncWords / 4;
    r->DmaSize -= sizeof kCloneSyncWords;
    return QxgmPresentCloneCopy(context, r);
}

} // namespace

NTSTATUS APIENTRY DxgkDdiPresent(const HANDLE hContext, DXGKARG_PRESENT *pPresent)
{
    auto *context = static_cast<QxgmContext *>(hContext);
    DXGKARG_PRESENT *r = pPresent;
    if (!context || !context->Device || !r)
        return STATUS_INVALID_PARAMETER;
    QxgmAdapter *adapter = context->Device->Adapter;
    Plan plan;
    const NTSTATUS checked = CheckRequest(adapter, r, &plan);
    if (!NT_SUCCESS(checked))
        return checked;
    const Path path = Choose(r, plan);
    // The P8 fill is held to the same rectangle limits as the 2D path; the remaining paths get no
    // such check here.
    if (path == Path::TwoD || path == Path::P8Fill) {
        const NTSTATUS fits = Check2D(r, plan);
        if (!NT_SUCCESS(fits))
            return fits;
    }

    // Done before the buffer is looked at, so a flip without a DMA buffer still updates the load
    // sample and the register, and then succeeds.
    if (r->Flags.Flip) {
        QxgmUpdateGpuLoad(adapter);
        FlipIntervalRegister(adapter, r, plan.source);
    }
    if (!r->pDmaBuffer || r->DmaSize == 0)
        return r->Flags.Flip ? STATUS_SUCCESS : STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    if (path == Path::Flip)
        return WriteFlip(adapter, r, plan);
    // The room of the blit overlays and of a dual-image clone's copy is kept
    // back while the present is written.
    const ULONG overlayBytes = QxgmBlitOverlayIgas(adapter, plan.destination) * QXGM_BLIT_OVERLAY_RESERVE;
    const bool clone = ClonesSecondImage(adapter, r, plan.destination);
    const ULONG cloneBytes = clone ? kCloneCopyReserve : 0;
    // Tested before the subtraction because the size is unsigned: 1000 bytes less a reserve of
    // 1504 would wrap to a huge value.
    if (r->DmaSize < overlayBytes + cloneBytes)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    r->DmaSize -= overlayBytes + cloneBytes;
    // Taken before any path moves pDmaBuffer, since the overlay blits need the start of the buffer
    // as well as the current position.
    const PVOID bufferStart = r->pDmaBuffer;
    NTSTATUS status;
    switch (path) {
    case Path::TwoD:
        status = Write2D(r, plan);
        break;
    case Path::P8Fill:
        status = QxgmPresentP8Fill(context, r);
        break;
    case Path::P8SelfCopy:
        status = QxgmPresentP8SelfCopy(context, r);
        break;
    case Path::Rotated:
        status = QxgmPresentRotated(context, r);
        break;
    default:
        status = QxgmPresent3DBlt(context, r);
        break;
    }
    // Only the overlay share is given back here, so the overlays cannot use up the room of the
    // clone copy.
    r->DmaSize += overlayBytes;
    // A present that stopped for lack of room is not followed by overlays; they wait for the pass
    // that completes it.
    if (status == STATUS_SUCCESS && overlayBytes)
        status = QxgmComposeBlitOverlays(r, context, bufferStart);
    r->DmaSize += cloneBytes;
    // The copy comes last so that the second image also gets the overlays just drawn on the
    // primary.
    if (status == STATUS_SUCCESS && clone)
        status = WriteCloneCopy(context, r);
    return status;
}
