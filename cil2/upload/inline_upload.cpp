// The inline upload: bytes into GPU memory without a CPU mapping of the
// destination, through one of four ways, all GPU commands in the current
// context's command buffer:
//  - DMA copy between two allocations (pieces of at most 0xFFFC0 bytes),
//  - 2D copy between two allocations (a linear range as rows of 16320
//    bytes of 4-byte units, or 8128 bytes of 2-byte units when the offsets
//    differ by 2 modulo 4),
//  - inline data packets that carry the bytes (8-byte aligned data),
//  - 2D host-data blits that carry the bytes (anything else).
// A CPU source too large for the command stream goes first into a temporary
// allocation that keeps the destination's position within 64 bytes; it is
// freed through the memory manager, which holds it until the batch that
// reads it has been submitted.
//
// The 2D forms program the engine's surface registers: 0x6830 destination
// base, 0x6834 destination pitch word, 0x6838 source base, 0x683C source
// pitch word (row bytes in bits 0-15, format in bits 16-23), 0x6804 the byte
// mask of a partial unit. A position word holds the start column in units
// (bits 0-11), a size word the width in units (bits 0-12) and the rows
// (bits 13-25). Rows follow each other at the row pitch, so a blit of whole
// rows from any start column covers one linear run.
#include <cstring>
#include <initializer_list>

#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "resource/record.h"
#include "upload/upload.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kHeader2D = 0x54005803;
constexpr uint32_t kSwitchA = 0x250059A5, kSwitchB = 0x250059A9, kSwitchMask = 0x40000;
constexpr uint32_t kPipe2D = 0x25000424;
constexpr uint32_t kBases2D = 0x25036830;         // destination base, pitch, source base, pitch
constexpr uint32_t kDestinationBase = 0x25016830; // destination base, pitch
constexpr uint32_t kSourceBase = 0x25016838;      // source base, pitch
constexpr uint32_t kDestinationOnly = 0x25006830; // destination base
constexpr uint32_t kByteMask = 0x25006804;
constexpr uint32_t kCopyCommand = 0x11CC2100, kHostCommand = 0x11CC2600, kHostCount = 0x14000000;
constexpr uint32_t kInlineHeader = 0x41440001, kInlineQwords = 512;
constexpr uint32_t kDmaHeader = 0x30000000, kDmaSystemSide = 4, kDmaPiece = 0xFFFC0;
constexpr uint32_t kReferenceKind = 90;
constexpr uint32_t kFormat32 = 80, kFormat16 = 82;
constexpr uint32_t kRow32 = 16320, kRow16 = 8128;
constexpr uint32_t kMaxRows = 4095, kHostUnits = 4080;
constexpr uint32_t kHeadRepeatChips = 0x30300;
constexpr uint32_t kBatchSyncInline = 1, kBatchSync2D = 2;

__SvcAllocation *Svc(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

bool InSystemMemory(const CilAllocRecord *record)
{
    return record->segmentsRead & 4;
}

bool MultiGpu(const __CilDevice *device)
{
    const uint32_t mask = device->cm->targetMask;
    return (mask & (mask - 1)) != 0;
}

bool RequestKind2D(uint32_t flags)
{
    const uint32_t kind = flags & kCilUploadKindMask;
    return kind == 13 || kind == 18 || kind == 22;
}

// Inside the span a caller named: 64-bit arithmetic, so no sum wraps.
bool Inside(const CilAllocRecord *record, uint32_t offset, uint32_t size)
{
    return record && record->handle && uint64_t(offset) + size <= record->size;
}

// The writer of one upload: the words and the references they carry.
struct Writer {
    __CilDevice *device;
    uint32_t *at;
    HRESULT status = S_OK;

    void Put(uint32_t word) { *at++ = word; }
    void Put(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            *at++ = w;
    }
    // An address dword patched from the allocation list.
    void Address(const CilAllocRecord *record, uint32_t offset, bool write, uint32_t kind = kReferenceKind)
    {
        const HRESULT s = AddAllocationListEntry(kind, device->cm, at, Svc(record), 0, write ? 1 : 0, offset, 0);
        if (FAILED(s))
            status = s;
        Put(record->gpuAddress + offset);
    }
};

uint32_t Mode(const __CilDevice *device, const CilUploadRequest *r)
{
    if (r->flags2 & kCilUploadDescriptors)
        return kCilUploadInlineData; // the conversion writes the packets' payload
    uint32_t mode = kCilUploadDma;
    uint32_t sourceOffset = r->sourceOffset;
    if (!r->source) {
        if (device->commandBufferDwords >= r->size || r->force2D)
            mode = kCilUploadInlineData;
        else
            sourceOffset = r->destinationOffset & 0x3F; // in the temporary
    }
    if (r->force2D || RequestKind2D(r->flags))
        mode++;
    if (mode == kCilUploadInlineData && ((r->destinationOffset | r->size) & 7))
        mode = kCilUploadHostData;
    if (mode == kCilUploadDma && ((sourceOffset ^ r->destinationOffset) & 31))
        mode = kCilUploadCopy2D;
    return mode;
}

// Dwords the mode may write for the request.
uint64_t SpaceOf(uint32_t mode, const CilUploadRequest *r, uint32_t sourceOffset)
{
    const uint64_t size = r->size;
    switch (mode) {
    case kCilUploadCopy2D: {
        const uint32_t difference = (sourceOffset - r->destinationOffset) & 63;
        if (difference == 0)
            return size / 66830400 * 12 + 144;
        return (difference & 3) == 2 ? size / 8128 * 18 + 150 : size / 16320 * 18 + 150;
    }
    case kCilUploadDma:
        return size / 0x80000 * 10 + 300;
    default:
        return (uint64_t(r->headRepeat) + size) / 4 * 2 + 200;
    }
}

// Synchronisation before a DMA copy or inline data: once per batch with
// the batch bit, else every time.
void SyncBefore(Writer &w, const CilUploadRequest *r)
{
    const bool asked = (r->flags & kCilUploadSync) || (r->flags2 & kCilUploadSyncBefore);
    if (!asked)
        return;
    __CilDevice *device = w.device;
    if (r->flags & kCilUploadSyncOnce) {
        if (device->uploadBatchSync & kBatchSyncInline)
            return;
        device->uploadBatchSync |= kBatchSyncInline;
    }
    engEmitFenceAndWait(device, 1, &w.at);
}

bool SyncAfter(const CilUploadRequest *r)
{
    return (r->flags & kCilUploadSync) && !(r->flags & kCilUploadSyncOnce);
}

// ---- Mode 0: DMA copy -------------------------------------------------------------

// A copy to another GPU's copy of the destination (engine select bit 0)
// writes it through this GPU's peer window: the kernel patches a peer kind
// with the allocation's address as the peer's memory shows in the window.
bool UploadToPeer(const CilUploadRequest *r)
{
    return (r->engineSelect & 1) != 0;
}

uint32_t DestinationKind(const CilUploadRequest *r)
{
    return UploadToPeer(r) ? kCilUploadPeerKind | ((r->engineSelect >> 1) & 0xF) : kReferenceKind;
}

void DmaCopy(Writer &w, const CilUploadRequest *r)
{
    SyncBefore(w, r);
    const bool system = InSystemMemory(r->source) || InSystemMemory(r->destination);
    const uint32_t kind = DestinationKind(r);
    uint32_t source = r->sourceOffset, destination = r->destinationOffset;
    for (uint32_t left = r->size; left && SUCCEEDED(w.status);) {
        const uint32_t piece = left < kDmaPiece ? left : kDmaPiece;
        w.Put(kDmaHeader | piece << 4 | (system ? kDmaSystemSide : 0));
        w.Address(r->source, source, false);
        w.Address(r->destination, destination, true, kind);
        source += piece;
        destination += piece;
        left -= piece;
    }
    if (SyncAfter(r))
        engEmitFenceAndWait(w.device, 8, &w.at);
}

// ---- Mode 2: inline data ------------------------------------------------------------

// One packet of 'qwords' qwords from 'data' at the destination offset.
void InlinePacket(Writer &w, const CilUploadRequest *r, uint32_t offset, const uint8_t *data, uint32_t qwords)
{
    w.Put(kInlineHeader | (qwords - 1) << 1);
    w.Address(r->destination, offset, true);
    if (!(r->flags2 & kCilUploadDescriptors)) {
        std::memcpy(w.at, data, qwords * 8);
        w.at += qwords * 2;
        return;
    }
    // Each 16-byte entry becomes its view's descriptor, referenced at its slot.
    const auto *entries = reinterpret_cast<const CilObjectReference *>(data);
    const uint32_t first = r->descriptorSlot + (offset - r->destinationOffset) / 16;
    for (uint32_t i = 0; i < qwords / 2; i++) {
        const CilView *view = entries[i].view;
        const CilDescriptorTable table = {r->descriptorKind, first + i, 16, &view, 4};
        uint32_t *out = w.at;
        const HRESULT status = cilWriteDescriptorTable(&table, &out, w.device, w.at);
        if (FAILED(status)) {
            std::memset(w.at, 0, 16);
            w.status = status;
        }
        w.at += 4;
    }
}

void InlineData(Writer &w, const CilUploadRequest *r)
{
    SyncBefore(w, r);
    const auto *data = static_cast<const uint8_t *>(r->cpuSource);
    const uint32_t qwords = r->size / 8;
    for (uint32_t done = 0; done < qwords;) {
        const uint32_t n = qwords - done < kInlineQwords ? qwords - done : kInlineQwords;
        InlinePacket(w, r, r->destinationOffset + done * 8, data + done * 8, n);
        done += n;
    }
    // Chips that lose the first bytes of a long upload get them again.
    const __CilChip *chip = w.device->chip;
    if (chip && (chip->revisionBit & kHeadRepeatChips) && r->headRepeat > 7 && r->headRepeat < r->size) {
        const uint32_t n = r->headRepeat >= 4104 ? kInlineQwords : r->headRepeat / 8;
        InlinePacket(w, r, r->destinationOffset, data, n);
    }
    if (SyncAfter(r))
        engEmitFenceAndWait(w.device, 8, &w.at);
}

// ---- Modes 1 and 3: the 2D engine ------------------------------------------------------

// Masks of a unit entered at byte 'b' and of one left after 'b' bytes.
uint32_t EnteredAt(uint32_t b)
{
    return 0xFFFFFFFFu << (8 * b);
}
uint32_t LeftAfter(uint32_t b)
{
    return b ? 0xFFFFFFFFu >> (32 - 8 * b) : 0xFFFFFFFFu;
}

struct Layout2D {
    uint32_t unit, row, format;
    uint32_t PitchWord() const { return format << 16 | row; }
};

// One blit of the linear run: 'bytes' from 'offset' within whole units,
// or one unit under 'mask'.
struct Step2D {
    uint32_t offset; // bytes done before this step
    uint32_t units, rows;
    uint32_t mask;
};

// Cuts the run of 'size' bytes from destination offset 'start' into the
// blits the engine takes: a masked leading unit, whole rows (at most 4095
// a command), a partial row of whole units, a masked trailing unit; a host
// data blit carries at most 'maxUnits' units in one row.
template <typename Emit>
void CutRun(const Layout2D &l, uint32_t start, uint32_t size, uint32_t maxUnits, Emit emit)
{
    uint32_t done = 0;
    const uint32_t lead = start % l.unit;
    if (lead) {
        const uint32_t take = size < l.unit - lead ? size : l.unit - lead;
        emit(Step2D{0, 1, 1, EnteredAt(lead) & LeftAfter(lead + take == l.unit ? 0 : lead + take)});
        done = take;
    }
    const uint32_t rowUnits = l.row / l.unit;
    while (size - done >= l.unit) {
        const uint32_t units = (size - done) / l.unit;
        Step2D s{done, 0, 1, 0xFFFFFFFFu};
        if (maxUnits == 0 && units >= rowUnits) {
            s.units = rowUnits;
            s.rows = units / rowUnits < kMaxRows ? units / rowUnits : kMaxRows;
        } else {
            const uint32_t limit = maxUnits ? maxUnits : rowUnits;
            s.units = units < limit ? units : limit;
        }
        emit(s);
        done += s.units * s.rows * l.unit;
    }
    if (size > done)
        emit(Step2D{done, 1, 1, LeftAfter(size - done)});
}

uint32_t SizeWord(const Step2D &s)
{
    return (s.units & 0x1FFF) | (s.rows & 0x1FFF) << 13;
}

// The base of an address (rounded down to 64 bytes) and its start column.
struct Place {
    uint32_t base, column;
};
Place PlaceOf(uint32_t offset, uint32_t unit)
{
    return {offset & ~63u, (offset & 63) / unit};
}

// The closing words of a 2D upload.
void Finish2D(Writer &w, const CilUploadRequest *r)
{
    if (SyncAfter(r)) {
        w.Put(kHeader2D);
        engEmitFenceAndWait(w.device, 5, &w.at);
        engEmitFenceAndWait(w.device, 8, &w.at);
    }
    // The byte mask goes back to whole units for every later 2D user.
    if (!cilSimulatorMode)
        w.Put({kByteMask, 0xFFFFFFFFu});
}

void Begin2D(Writer &w, const CilUploadRequest *r)
{
    if ((r->flags & kCilUploadSync) && (r->flags & kCilUploadSyncOnce))
        w.device->uploadBatchSync |= kBatchSync2D;
    w.Put({kPipe2D, 0});
}

void Copy2D(Writer &w, const CilUploadRequest *r)
{
    Begin2D(w, r);
    const bool half = ((r->sourceOffset - r->destinationOffset) & 3) == 2;
    const Layout2D l = half ? Layout2D{2, kRow16, kFormat16} : Layout2D{4, kRow32, kFormat32};
    Place dst = PlaceOf(r->destinationOffset, l.unit), src = PlaceOf(r->sourceOffset, l.unit);
    w.Put(kBases2D);
    w.Address(r->destination, dst.base, true);
    w.Put(l.PitchWord());
    w.Address(r->source, src.base, false);
    w.Put(l.PitchWord());
    Place loadedDst = dst, loadedSrc = src;
    CutRun(l, r->destinationOffset, r->size, 0, [&](const Step2D &s) {
        const Place d = PlaceOf(r->destinationOffset + s.offset, l.unit);
        const Place c = PlaceOf(r->sourceOffset + s.offset, l.unit);
        if (d.base != loadedDst.base || c.base != loadedSrc.base) {
            w.Put(kDestinationBase);
            w.Address(r->destination, d.base, true);
            w.Put(l.PitchWord());
            w.Put(kSourceBase);
            w.Address(r->source, c.base, false);
            w.Put(l.PitchWord());
            loadedDst = d;
            loadedSrc = c;
        }
        w.Put({kByteMask, s.mask, kCopyCommand, c.column, d.column, SizeWord(s)});
    });
    Finish2D(w, r);
}

void HostData(Writer &w, const CilUploadRequest *r)
{
    Begin2D(w, r);
    const Layout2D l{4, kRow32, kFormat32};
    const auto *data = static_cast<const uint8_t *>(r->cpuSource);
    Place loaded = PlaceOf(r->destinationOffset, l.unit);
    w.Put(kDestinationBase);
    w.Address(r->destination, loaded.base, true);
    w.Put(l.PitchWord());
    CutRun(l, r->destinationOffset, r->size, kHostUnits, [&](const Step2D &s) {
        const uint32_t offset = r->destinationOffset + s.offset;
        const Place d = PlaceOf(offset, l.unit);
        if (d.base != loaded.base) {
            w.Put(kDestinationOnly);
            w.Address(r->destination, d.base, true);
            loaded = d;
        }
        w.Put({kByteMask, s.mask, kHostCommand, d.column, SizeWord(s), kHostCount + s.units});
        // Each data dword is one destination unit; a partial unit keeps
        // its bytes at their places within the unit.
        const uint32_t lead = offset % l.unit;
        const uint32_t left = r->size - s.offset, room = s.units * l.unit - lead;
        const uint32_t bytes = left < room ? left : room;
        std::memset(w.at, 0, s.units * 4);
        std::memcpy(reinterpret_cast<uint8_t *>(w.at) + lead, data + s.offset, bytes);
        w.at += s.units;
    });
    Finish2D(w, r);
}

// The pre- and post-synchronisation brackets of switches A and B.
void Bracket(Writer &w, bool before)
{
    const __CilDevice *device = w.device;
    const bool multi = MultiGpu(device);
    const bool a = device->fastClearActive[0] != 0, b = device->fastClearActive[1] != 0;
    if (before) {
        if (!a && !b && !multi)
            return;
        w.Put(kHeader2D);
        if (a || multi)
            w.Put({kSwitchA, 0, kSwitchMask});
        if (b || multi)
            w.Put({kSwitchB, 0, kSwitchMask});
        return;
    }
    if (a)
        w.Put({kSwitchA, 0xFFFFFFFFu, kSwitchMask});
    if (b)
        w.Put({kSwitchB, 0xFFFFFFFFu, kSwitchMask});
}

// Dwords of the brackets and of the engine segment's close.
constexpr uint64_t kBracketDwords = 1 + 3 + 3 + 3 + 3;

// Chip 14: the allocations of directly mapped or unlockable resources must
// own their surface slots before the engine touches them.
bool OwnsSlotFirst(const __CilDevice *device, const CilAllocRecord *record)
{
    return record && record->owner && cilDeviceChipCode(device) == kCilChip14 &&
           (record->owner->state & (kResStateDirectMap | kResStateNotLockable));
}

void ReferenceSlot(__CilDevice *device, CilAllocRecord *record, uint32_t write, uint32_t **at)
{
    CilResource *owner = record->owner;
    const bool main = owner->allocRecords && record >= owner->allocRecords &&
                      record < owner->allocRecords + owner->allocRecordCount;
    resReferenceAllocation(device, owner, main ? uint32_t(record - owner->allocRecords) : 0, write, at);
}

} // namespace

uint32_t cilUploadMode(const __CilDevice *device, const CilUploadRequest *request)
{
    return Mode(device, request);
}

HRESULT cilUploadInline(__CilDevice *device, uint32_t **cursor, CilUploadRequest *request)
{
    if (!device || !device->cm || !request)
        return E_INVALIDARG;
    CilUploadRequest &r = *request;
    if (!Inside(r.destination, r.destinationOffset, r.size) ||
        (r.source && !Inside(r.source, r.sourceOffset, r.size)) || (!r.source && r.size && !r.cpuSource))
        return E_INVALIDARG;
    if ((r.flags2 & kCilUploadDescriptors) && (r.source || ((r.size | r.destinationOffset) & 15)))
        return E_INVALIDARG;
    if (r.size == 0)
        return S_OK;
    // Another GPU's copy is written from an allocation only.
    if (UploadToPeer(&r) && !r.source)
        return E_NOTIMPL;
    __CmDevice *head = device->cm;

    // A CPU source that fits the command stream travels in it: make room
    // for it first, which may submit the batch and renew the size word.
    if (!r.source && device->commandBufferDwords >= r.size && !cursor) {
        uint32_t *room = nullptr;
        __CmSpaceRequest space = {};
        space.count = r.size / 4 * 2 + 200;
        space.writePointer = &room;
        if (SUCCEEDED(cmGetSpace(head, &space)))
            cmCommit(head, 0, 0);
    }
    uint32_t mode = Mode(device, &r);
    const uint32_t sourceOffset = r.source ? r.sourceOffset : r.destinationOffset & 0x3F;
    if (mode == kCilUploadCopy2D && ((sourceOffset ^ r.destinationOffset) & 1))
        return E_NOTIMPL;
    // Only the DMA engine reaches another GPU's memory.
    if (UploadToPeer(&r) && mode != kCilUploadDma)
        return E_NOTIMPL;
    const bool slotSource = OwnsSlotFirst(device, r.source), slotDestination = OwnsSlotFirst(device, r.destination);
    const uint64_t dwords = SpaceOf(mode, &r, sourceOffset) + kBracketDwords +
                            (uint64_t(slotSource) + slotDestination) * kResReferenceDwords;
    if (dwords > 0x3FFFFFFF)
        return E_FAIL;

    // The temporary of a large CPU source, at the destination's position
    // within 64 bytes.
    CilAllocRecord temporary = {};
    const bool useTemporary = !r.source && (mode == kCilUploadDma || mode == kCilUploadCopy2D);
    auto dropTemporary = [&]() {
        if (useTemporary && temporary.handle)
            cilDestroyAllocation(&temporary, device);
        if (useTemporary) {
            r.source = nullptr;
            r.sourceOffset = 0;
        }
    };
    if (useTemporary) {
        __CilUploadRecord upload = {};
        upload.byteCount = r.size;
        upload.sourceOffset = r.destinationOffset;
        upload.target = &temporary;
        upload.source = r.cpuSource;
        const HRESULT status = cilUploadToNewAllocation(&upload, device);
        if (FAILED(status))
            return status;
        r.source = &temporary;
        r.sourceOffset = upload.outputOffset;
    }

    uint32_t *start = nullptr;
    if (cursor) {
        start = *cursor;
    } else {
        __CmSpaceRequest space = {};
        space.count = static_cast<uint32_t>(dwords);
        space.writePointer = &start;
        if (FAILED(cmGetSpace(head, &space)) || !start) {
            dropTemporary();
            return E_FAIL;
        }
    }
    __CmContext *context = cmCurrentContext(head);
    const uint32_t patchMark = context ? context->patchCount : 0;

    Writer w{device, start};
    Bracket(w, true);
    if (slotSource)
        ReferenceSlot(device, r.source, 0, &w.at);
    if (slotDestination)
        ReferenceSlot(device, r.destination, 1, &w.at);
    switch (mode) {
    case kCilUploadDma:
        DmaCopy(w, &r);
        break;
    case kCilUploadCopy2D:
        Copy2D(w, &r);
        break;
    case kCilUploadInlineData:
        InlineData(w, &r);
        break;
    default:
        HostData(w, &r);
        break;
    }
    Bracket(w, false);

    if (FAILED(w.status)) {
        // The lists could not take a reference: no patch of the unwritten
        // words stays behind.
        if (context)
            context->patchCount = patchMark;
        if (!cursor)
            cmCommit(head, 0, 0);
        dropTemporary();
        return E_FAIL;
    }
    const uint32_t written = static_cast<uint32_t>(w.at - start);
    if (cursor)
        *cursor = w.at;
    else
        cmCommit(head, 0, written);
    dropTemporary();
    return S_OK;
}
