// Patch kinds and DxgkDdiPatch: the allocations' GPU addresses written into
// a DMA buffer once the graphics kernel has placed them.
#include <cstring>

#include "command/buffer_check.h"
#include "command/device.h"
#include "command/packets.h"
#include "command/render.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "memory/gart.h"

namespace
{

constexpr ULONG kSegmentLocal = 1;
constexpr ULONG kPatchSegmentAperture = 2;
constexpr ULONG kSegmentLocalInvisible = 3;
constexpr ULONG kPatchFrameAddressByte = 16; // of a video frame's DMA range
// Local memory starts at GPU address 0; the aperture follows it.
constexpr ULONG kLocalMemoryGpuBase = 0;

const QxgmAllocation *Record(const DXGK_ALLOCATIONLIST *allocation)
{
    // The result is null when the list entry carries no allocation handle, so callers test it
    // before reading a field.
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
    // The end of local memory that the peer window does not cover is left out, and addresses from
    // there up, the aperture included, are returned unchanged.
    const ULONG visibleEnd = apertureBase - adapter->Hw.Layout.InvisibleRemainder;
    if (a >= visibleEnd)
        return a;
    // The window begins after the pages mapped by the adapter's own GART table. With 256 MB of
    // video memory, no invisible remainder and a table of 0x1000 bytes (1024 entries, 4 MB),
    // address 0x2000 becomes 0x10402000.
    return a + PeerTableOffset(adapter) / 4 * QXGM_GART_PAGE_SIZE + apertureBase;
}

// Keeps the last four flip addresses of an IGA, newest first, and drops the oldest. The mirror is
// rewritten whole after the shift so that both arrays hold the same order.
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
    // The allocation's own record decides the segment; the list entry's segment is used only when
    // there is no record.
    const ULONG segment = record ? record->segmentId : allocation->SegmentId;
    if (segment == kSegmentLocal || segment == kSegmentLocalInvisible) {
        a += kLocalMemoryGpuBase;
        // The result is A >> 8 with its lowest four bits replaced: bit 2 is set, while bits 0, 1
        // and 3 come from the old dword. For A = 0x123000 and D = 1 this gives 0x1235.
        return (((a & 0xFFFFF4FFu) | 0x400u) >> 8) | (d & 0xB);
    }
    // One dword can describe just one page, so a larger aperture allocation falls through and
    // keeps its old dword.
    if (segment == kPatchSegmentAperture && record && record->size <= QXGM_GART_PAGE_SIZE) {
        // The entry of the aperture page A lies in: A counts from the
        // aperture's GPU base.
        const QxgmGartState &gart = adapter->Gart;
        const ULONG base = ApertureGpuBase(adapter);
        // A is compared with the base before the subtraction, which would otherwise wrap to a
        // large page number. The page index must also lie inside the table before it is read
        // below.
        if (!gart.gartTable || a < base || ((a - base) >> 12) >= gart.gartEntries)
            return d; // not a page of this adapter's table
        const ULONG page = (a - base) >> 12;
        // Takes the page's present GART entry, with bits 0, 1 and 3 from the old dword and bit 2
        // set. The value is a snapshot: the GART entry must already be in place when the location
        // is patched.
        ULONG value = (gart.gartTable[page] & ~0xBu) | (d & 0xB) | 4;
        if (adapter->Hw.SimulatorMode)
            value |= 8;
        return value;
    }
    return d;
}

ULONG RangeMask(QxgmAdapter *adapter, ULONG low, ULONG allocationOffset)
{
    // The start was left in the adapter by the RangeStart location patched before this one, so the
    // two must come in that order in the patch list. It is reset to 0 below, so a later mask
    // without a start of its own begins at the allocation.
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
    // With low = 0x100000, a start of 0x200 and an end offset of 0x1200, the range runs from
    // 0x100200 to 0x101200. The highest changed bit is 12, so the mask is 0xFFFFE000. A range
    // within one 256-byte block leaves no bit from 8 up and gets 0xFFFFFF00.
    const ULONG x = (base + length) ^ (base & ~0xFFu);
    for (int bit = 31; bit >= 8; bit--)
        if (x & (1u << bit))
            return bit == 31 ? 0 : ~((2u << bit) - 1); // bits n+1..31 set
    return 0xFFFFFF00u;
}

// How each patch kind forms its value, stated once for the writer and for
// the buffer check's question whether a kind is the plain address.
enum class PatchForm : UCHAR {
    Plain,           // A
    Flip,            // (A >> 2) | 0x80000000, and the IGA's flip history
    VideoAddress,    // (A >> 2) & 0x3FFFFFF8
    HighBits,        // (D & 0xFFFC0000) | (A >> 14)
    Aligned64,       // A & ~0x3F
    LowBitsKept,     // (D & 0x3FFF) | A
    Shift14,         // A >> 14
    Shift5,          // A >> 5
    Family14Shift4,  // A >> 4 on the register-ring engine, else A
    PageKeepsOffset, // (A & ~0xFFF) | (D & 0xFFF)
    // Formed by SurfacePageEntry from A, D and the segment the allocation lies in.
    SurfacePage,
    // A & ~0xFF; the offset is also stored for the RangeMask location that follows.
    RangeStart,
    // The address mask from the stored start up to this location's offset.
    RangeMask,
    PeerRegion,      // kind 146
    PeerOffset,      // kind 148
    PeerView,        // A'
    PeerViewAligned, // A' & ~0x3F
    PeerViewShift14, // A' >> 14
};

constexpr PatchForm FormOfKind(ULONG kind)
{
    // The three peer ranges are decided before the switch, so a case label between 96 and 143
    // would have no effect. Inside the switch, the compiler rejects a named kind whose value
    // equals one of the listed numbers.
    if (kind >= 96 && kind <= 111)
        return PatchForm::PeerView;
    if (kind >= 112 && kind <= 127)
        return PatchForm::PeerViewAligned;
    if (kind >= 128 && kind <= 143)
        return PatchForm::PeerViewShift14;
    switch (kind) {
    case QXGM_PATCH_FLIP_IGA1:
    case QXGM_PATCH_FLIP_IGA2:
        return PatchForm::Flip;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
        return PatchForm::VideoAddress;
    case 20:
    case 26:
    case 35:
    case 63:
        return PatchForm::HighBits;
    case 39:
    case 65:
    case 85:
        return PatchForm::Aligned64;
    case 40:
    case 42:
    case 44:
    case 58:
    case 60:
    case 66:
        return PatchForm::LowBitsKept;
    case 41:
    case 43:
    case 45:
    case 56:
    case 57:
    case 59:
        return PatchForm::Shift14;
    case 46:
    case 71:
        return PatchForm::Shift5;
    case 48:
        return PatchForm::Family14Shift4;
    case 49:
        return PatchForm::PageKeepsOffset;
    case QXGM_PATCH_SURFACE_PAGE:
        return PatchForm::SurfacePage;
    case QXGM_PATCH_RANGE_START:
        return PatchForm::RangeStart;
    case QXGM_PATCH_RANGE_MASK:
        return PatchForm::RangeMask;
    case 146:
        return PatchForm::PeerRegion;
    case 148:
        return PatchForm::PeerOffset;
    default:
        return PatchForm::Plain;
    }
}

// By kind, its form: one look-up per location (every kind from 256 on is
// the plain address).
struct PatchForms {
    // Filled at compile time from FormOfKind, which stays the one place to edit. A kind of 256 or
    // more with a form of its own would need a larger table and a new bound in FormOf.
    PatchForm Of[256] = {};
    constexpr PatchForms()
    {
        for (ULONG kind = 0; kind < 256; kind++)
            Of[kind] = FormOfKind(kind);
    }
};
constexpr PatchForms kPatchForms;
// FormOf answers Plain above the table without asking FormOfKind; this checks at two values that
// the two agree there.
static_assert(FormOfKind(256) == PatchForm::Plain && FormOfKind(0xFFFFFFFF) == PatchForm::Plain);

inline PatchForm FormOf(ULONG kind)
{
    return kind < 256 ? kPatchForms.Of[kind] : PatchForm::Plain;
}

// Turns a location into the dword to store, where d is the dword already in the buffer. It must
// run once per written location and in list order, because the flip and range forms also change
// the adapter's render state.
ULONG NewValue(QxgmAdapter *adapter, const D3DDDI_PATCHLOCATIONLIST *location,
               const DXGK_ALLOCATIONLIST *allocation, ULONG d)
{
    const ULONG low = allocation->PhysicalAddress.u.LowPart;
    // Only the low 32 bits of the placement enter the address, and the sum is taken modulo 2^32.
    const ULONG a = location->AllocationOffset + low;
    const ULONG kind = location->DriverId;
    switch (FormOf(kind)) {
    case PatchForm::Plain:
        return a;
    case PatchForm::Flip:
        // A second call for the same location would push the address again and drop an older flip
        // from the history.
        PushFlip(adapter, kind == QXGM_PATCH_FLIP_IGA1 ? 0 : 1, a);
        return (a >> 2) | 0x80000000u;
    case PatchForm::VideoAddress:
        // The lowest three bits of the shifted address are cleared: A = 0x12345678 gives
        // 0x048D1598.
        return (a >> 2) & 0x3FFFFFF8u;
    case PatchForm::HighBits:
        // A >> 14 fills the lower 18 bits, and the upper 14 bits of the old dword survive.
        return (d & 0xFFFC0000u) | (a >> 14);
    case PatchForm::Aligned64:
        return a & ~0x3Fu;
    case PatchForm::LowBitsKept:
        // A is not masked here. If its low 14 bits are not zero, they merge with the bits kept
        // from the old dword.
        return (d & 0x3FFFu) | a;
    case PatchForm::Shift14:
        return a >> 14;
    case PatchForm::Shift5:
        return a >> 5;
    case PatchForm::Family14Shift4:
        return QxgmRingThroughRegisters(adapter->Hw) ? a >> 4 : a;
    case PatchForm::PageKeepsOffset:
        return (a & ~0xFFFu) | (d & 0xFFFu);
    case PatchForm::SurfacePage:
        return SurfacePageEntry(adapter, allocation, a, d);
    case PatchForm::RangeStart:
        adapter->Render.PendingRangeStart = location->AllocationOffset;
        return a & ~0xFFu;
    case PatchForm::RangeMask:
        return RangeMask(adapter, low, location->AllocationOffset);
    case PatchForm::PeerRegion: {
        const QxgmAllocation *record = Record(allocation);
        // The location's offset and the allocation's placement play no part in this form; it uses
        // the region address from the record, or 0 without a record.
        const ULONG region = record ? record->regionAddress : 0;
        return ((PeerTableOffset(adapter) + PeerTableSize(adapter)) / 4 * QXGM_GART_PAGE_SIZE +
                ApertureGpuBase(adapter) + region) &
               ~0x3Fu;
    }
    case PatchForm::PeerOffset:
        // The offset counts from the start of the peer window, not from the allocation's
        // placement.
        return (PeerTableOffset(adapter) / 4 * QXGM_GART_PAGE_SIZE + ApertureGpuBase(adapter) +
                location->AllocationOffset) &
               ~0x3Fu;
    case PatchForm::PeerView:
        return PeerView(adapter, a);
    case PatchForm::PeerViewAligned:
        return PeerView(adapter, a) & ~0x3Fu;
    case PatchForm::PeerViewShift14:
        return PeerView(adapter, a) >> 14;
    }
    return a;
}

} // namespace

BOOLEAN QxgmPatchKindIsPlainAddress(ULONG kind)
{
    return FormOf(kind) == PatchForm::Plain ? TRUE : FALSE;
}

// Answers which kinds store an address in the form a packet field expects. The match is by exact
// form: a peer-view kind does not pass as Aligned64 or Shift14, though its value is aligned or
// shifted alike. Forms not listed accept plain addresses only.
BOOLEAN QxgmPatchKindGivesAddress(ULONG kind, QxgmAddressForm form)
{
    switch (form) {
    case QxgmAddressForm::Aligned64:
        return FormOf(kind) == PatchForm::Aligned64 ? TRUE : FALSE;
    case QxgmAddressForm::Shift14:
        return FormOf(kind) == PatchForm::Shift14 ? TRUE : FALSE;
    case QxgmAddressForm::Shift5:
        return FormOf(kind) == PatchForm::Shift5 ? TRUE : FALSE;
    case QxgmAddressForm::Page4K:
        return FormOf(kind) == PatchForm::PageKeepsOffset ? TRUE : FALSE;
    case QxgmAddressForm::Tag:
        return FormOf(kind) == PatchForm::Family14Shift4 ? TRUE : FALSE;
    case QxgmAddressForm::SurfacePage:
        return FormOf(kind) == PatchForm::SurfacePage ? TRUE : FALSE;
    case QxgmAddressForm::LowBitsKept:
        return FormOf(kind) == PatchForm::LowBitsKept ? TRUE : FALSE;
    case QxgmAddressForm::HighBits:
        return FormOf(kind) == PatchForm::HighBits ? TRUE : FALSE;
    default:
        return FormOf(kind) == PatchForm::Plain ? TRUE : FALSE;
    }
}

BOOLEAN QxgmPatchKindIsVideoAddress(ULONG kind)
{
    return FormOf(kind) == PatchForm::VideoAddress ? TRUE : FALSE;
}

VOID QxgmTrackStereoSurface(QxgmAdapter *adapter, const DXGK_ALLOCATIONLIST *allocation)
{
    // The stereo surfaces' addresses follow them wherever they are placed.
    QxgmStereoSurfaces &eyes = adapter->Stereo.Surfaces;
    for (ULONG eye = 0; eye < 2; eye++) {
        // The null test comes first because an unused eye slot is null as well and would match an
        // entry without a handle. Both eyes are compared, so one allocation can serve both.
        if (allocation->hDeviceSpecificAllocation &&
            allocation->hDeviceSpecificAllocation == eyes.Surface[eye] &&
            allocation->PhysicalAddress.u.LowPart != eyes.AddressLow[eye]) {
            eyes.AddressLow[eye] = allocation->PhysicalAddress.u.LowPart;
            eyes.AddressHigh[eye] = static_cast<ULONG>(allocation->PhysicalAddress.u.HighPart);
        }
    }
}

// Reads and writes four bytes at PatchOffset without a bounds check; callers test QxgmDwordFits
// first. The old dword is read because several forms keep some of its bits, and memcpy allows an
// offset that is not a multiple of 4.
VOID QxgmWritePatch(PUCHAR dmaBuffer, const D3DDDI_PATCHLOCATIONLIST *location,
                    const DXGK_ALLOCATIONLIST *allocation, QxgmAdapter *adapter)
{
    // A program bind becomes a call only when Patch knows its submission.
    if (location->AllocationOffset == kCilNeverPatched || QxgmPatchKindIsKernelOnly(location->DriverId))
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
    // Tracking comes before the early returns, so the stereo addresses are updated even when the
    // location itself is not written.
    QxgmTrackStereoSurface(adapter, allocation);
    if (location->AllocationOffset == kCilNeverPatched)
        return FALSE;
    if (!QxgmDwordFits(location->PatchOffset, dmaSize))
        return FALSE;
    QxgmWritePatch(dmaBuffer, location, allocation, adapter);
    // TRUE means the location was handed to QxgmWritePatch, which still leaves kernel-only kinds
    // unwritten.
    return TRUE;
}

BOOLEAN QxgmBindProgram(QxgmAdapter *adapter, PUCHAR dmaBuffer, ULONG dmaSize,
                        const D3DDDI_PATCHLOCATIONLIST *location, const DXGK_ALLOCATIONLIST *allocation,
                        ULONG fence)
{
    QxgmEngineMemory &engine = adapter->Engine;
    // A kind below QXGM_PATCH_PROGRAM wraps to a large number and fails the stage test below.
    const ULONG stage = location->DriverId - QXGM_PATCH_PROGRAM;
    const QxgmAllocation *record = Record(allocation);
    // The bind overwrites two dwords starting 4 bytes before PatchOffset, hence the lower limit of
    // 4 besides the fit at the upper end. The offset must also be below the allocation's size, or
    // the subtraction that gives the bytes left would wrap.
    if (!engine.ProgramPoolCpu || stage >= QXGM_PROGRAM_STAGES || !record ||
        location->AllocationOffset >= record->size || location->PatchOffset < 4 ||
        !QxgmDwordFits(location->PatchOffset, dmaSize)) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL,
                       "Patch: program bind of kind %lu at byte %lu (offset %lu into its allocation) is outside "
                       "the allocation or the buffer, refused\n",
                       static_cast<unsigned long>(location->DriverId), static_cast<unsigned long>(location->PatchOffset),
                       static_cast<unsigned long>(location->AllocationOffset));
        return FALSE;
    }
    // Whole words from the program's start to its allocation's end, no more
    // than the engine fetches from a program's start.
    const ULONGLONG left = record->size - location->AllocationOffset;
    // Rounded down to units of 8 bytes. An offset 12 bytes before the end of the allocation copies
    // 8; one that is 4 bytes before the end copies none and is refused.
    const ULONG bytes = static_cast<ULONG>(left < QXGM_PROGRAM_REACH ? left : QXGM_PROGRAM_REACH) & ~7u;
    if (bytes == 0) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL,
                       "Patch: program bind at byte %lu leaves no whole program words in its allocation, refused\n",
                       static_cast<unsigned long>(location->PatchOffset));
        return FALSE;
    }
    // The value one past the last slot means that none was found.
    ULONG slot = QXGM_PROGRAM_SLOTS;
    for (ULONG i = 0; i < QXGM_PROGRAM_SLOTS; i++) {
        const ULONG s = (engine.ProgramSlotNext + i) % QXGM_PROGRAM_SLOTS;
        if (!engine.ProgramSlots[s].Busy ||
            static_cast<LONG>(adapter->Submission.ReportedFence - engine.ProgramSlots[s].Fence) >= 0) {
            slot = s;
            break;
        }
    }
    if (slot == QXGM_PROGRAM_SLOTS) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Patch: no program slot is free, the buffer is refused\n");
        return FALSE;
    }
    // The copy ends where the stage's end words begin: every word the
    // engine can fetch from the copy's start is the program's or an end word.
    static constexpr ULONG kRegister[QXGM_PROGRAM_STAGES][2] = {{10, 82}, {13, 14}, {10, 158}};
    // Each stage has two reaches of the pool, and its copy is placed to end at the middle of them.
    // For stage 1 the copy ends 3 * QXGM_PROGRAM_REACH into the pool, so a program of 0x100 bytes
    // starts 0x100 before that point.
    const ULONG copy = engine.ProgramPoolGpu + (2 * stage + 1) * QXGM_PROGRAM_REACH - bytes;
    const ULONG source = allocation->PhysicalAddress.u.LowPart + location->AllocationOffset;
    const ULONG systemSide = allocation->SegmentId == kPatchSegmentAperture ? 4 : 0;
    // The call is five dwords: a copy of the program into the pool (header, source, destination),
    // then a register write that points the stage at the copy. The byte count sits at bit 4 of the
    // header as in the paging copies, and bit 2 is set for a source in the aperture.
    const ULONG call[QXGM_PROGRAM_SLOT_BYTES / 4] = {
        0x30000000u | bytes << 4 | systemSide, source, copy,
        QxgmRegisterHeader(1, kRegister[stage][0], kRegister[stage][1]), copy};
    const ULONG at = QXGM_PROGRAM_SLOT_AREA + slot * QXGM_PROGRAM_SLOT_BYTES;
    std::memcpy(engine.ProgramPoolCpu + at, call, sizeof call);
    // The slot belongs to this fence from now on. It becomes reusable when the fence is reported,
    // or when QxgmReleaseProgramSlots is called for the same fence.
    engine.ProgramSlots[slot].Busy = TRUE;
    engine.ProgramSlots[slot].Fence = fence;
    engine.ProgramSlotNext = (slot + 1) % QXGM_PROGRAM_SLOTS;
    // The count field holds the call's length less one, so the 5 must follow any change to the
    // number of dwords in the call. The address is the slot as the engine sees it, at the same
    // offset in the pool as the CPU copy above.
    const ULONG bind[2] = {QXGM_PACKET_INDIRECT | (5 - 1) << 2, engine.ProgramPoolGpu + at};
    std::memcpy(dmaBuffer + location->PatchOffset - 4, bind, sizeof bind);
    return TRUE;
}

// Gives back what a submission took when Patch fails part way: the program slots and also the
// descriptor and video reach tables. Only an exact fence match is freed, so other submissions keep
// theirs.
VOID QxgmReleaseProgramSlots(QxgmAdapter *adapter, ULONG fence)
{
    for (auto &slot : adapter->Engine.ProgramSlots)
        if (slot.Busy && slot.Fence == fence)
            slot.Busy = FALSE;
    for (auto &table : adapter->Engine.DescriptorTables)
        if (table.Busy && table.Fence == fence)
            table.Busy = FALSE;
}

namespace
{

// The next table the engine is done with (free, or its submission's fence
// reported), searched from the last one taken; QXGM_DESCRIPTOR_TABLES when none.
ULONG FreeDescriptorTable(const QxgmAdapter *adapter)
{
    // This only finds a table. It stays free until TakeDescriptorTable marks it, so a second
    // search before that returns the same one.
    const QxgmEngineMemory &engine = adapter->Engine;
    for (ULONG i = 0; i < QXGM_DESCRIPTOR_TABLES; i++) {
        const ULONG t = (engine.DescriptorTableNext + i) % QXGM_DESCRIPTOR_TABLES;
        if (!engine.DescriptorTables[t].Busy ||
            static_cast<LONG>(adapter->Submission.ReportedFence - engine.DescriptorTables[t].Fence) >= 0)
            return t;
    }
    return QXGM_DESCRIPTOR_TABLES;
}

// Reach is the number of address ranges in a video reach table and 0 for a descriptor table;
// QxgmFindVideoReach tells the two apart by it.
void TakeDescriptorTable(QxgmEngineMemory &engine, ULONG table, ULONG fence, ULONG reach)
{
    engine.DescriptorTables[table].Busy = TRUE;
    engine.DescriptorTables[table].Fence = fence;
    engine.DescriptorTables[table].Reach = reach;
    engine.DescriptorTableNext = (table + 1) % QXGM_DESCRIPTOR_TABLES;
}

} // namespace

BOOLEAN QxgmBindDescriptorTable(QxgmAdapter *adapter, PUCHAR dmaBuffer, ULONG dmaSize,
                                const D3DDDI_PATCHLOCATIONLIST *locations, ULONG first, ULONG count,
                                ULONG fence)
{
    QxgmEngineMemory &engine = adapter->Engine;
    bool any = false;
    // A submission without descriptor locations takes no table, so it cannot fail here for want of
    // a free one. The caller has already checked that first + count stays inside the list.
    for (ULONG i = first; i < first + count && !any; i++)
        any = locations[i].DriverId == QXGM_PATCH_DESCRIPTORS &&
              locations[i].AllocationOffset != kCilNeverPatched;
    if (!any)
        return TRUE;
    if (!engine.ProgramPoolCpu) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Patch: descriptors without the engine's program pool, refused\n");
        return FALSE;
    }
    const ULONG table = FreeDescriptorTable(adapter);
    if (table == QXGM_DESCRIPTOR_TABLES) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Patch: no descriptor table is free, the buffer is refused\n");
        return FALSE;
    }
    // The engine is done with a free table: it starts empty, and only the
    // buffer's checked descriptors fill it.
    const ULONG at = QXGM_DESCRIPTOR_TABLE_AREA + table * QXGM_DESCRIPTOR_TABLE_BYTES;
    std::memset(engine.ProgramPoolCpu + at, 0, QXGM_DESCRIPTOR_TABLE_BYTES);
    // The return values of FALSE lie before this point, so a failed call holds no table and
    // DxgkDdiPatch has nothing to release for it.
    TakeDescriptorTable(engine, table, fence, 0);
    for (ULONG i = first; i < first + count; i++) {
        const D3DDDI_PATCHLOCATIONLIST &location = locations[i];
        if (location.DriverId != QXGM_PATCH_DESCRIPTORS || location.AllocationOffset == kCilNeverPatched ||
            location.AllocationOffset >= QXGM_DESCRIPTOR_TABLE_BYTES ||
            !QxgmDwordFits(location.PatchOffset, dmaSize))
            continue;
        // AllocationOffset is an offset into the table here, not into an allocation. The
        // submission's descriptor locations share the one table, and offsets beyond its end were
        // skipped above.
        const ULONG address = engine.ProgramPoolGpu + at + location.AllocationOffset;
        std::memcpy(dmaBuffer + location.PatchOffset, &address, sizeof address);
    }
    return TRUE;
}

BOOLEAN QxgmBindVideoReach(QxgmAdapter *adapter, const DXGK_ALLOCATIONLIST *allocations, ULONG allocationCount,
                           ULONG fence)
{
    QxgmEngineMemory &engine = adapter->Engine;
    // The limit on the allocation count also bounds the table, as each allocation adds at most one
    // 8-byte pair.
    if (!engine.ProgramPoolCpu || allocationCount > QXGM_VIDEO_REACH_MAX) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Patch: a video start over %lu allocations has no reach table, refused\n",
                       static_cast<unsigned long>(allocationCount));
        return FALSE;
    }
    const ULONG table = FreeDescriptorTable(adapter);
    if (table == QXGM_DESCRIPTOR_TABLES) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Patch: no table is free for a video start, the buffer is refused\n");
        return FALSE;
    }
    const ULONG at = QXGM_DESCRIPTOR_TABLE_AREA + table * QXGM_DESCRIPTOR_TABLE_BYTES;
    ULONG ranges = 0;
    for (ULONG i = 0; i < allocationCount; i++) {
        const QxgmAllocation *record = Record(&allocations[i]);
        // Entries without a place, a record or a size add no range, so the engine gets no reach
        // for them.
        if (allocations[i].SegmentId == 0 || !record || record->size == 0)
            continue;
        const ULONGLONG first = allocations[i].PhysicalAddress.u.LowPart;
        const ULONGLONG end = first + record->size;
        // The end is stored in 32 bits, so a range that ends at or above 4 GB is left out rather
        // than cut.
        if (end > 0xFFFFFFFFull)
            continue;
        const ULONG pair[2] = {static_cast<ULONG>(first), static_cast<ULONG>(end)};
        // Pairs are packed by ranges, not by i, so skipped allocations leave no gap. An allocation
        // of 0x4000 bytes at 0x100000 is stored as 0x100000, 0x104000. The table is not cleared
        // first; its Reach says how many pairs count.
        std::memcpy(engine.ProgramPoolCpu + at + 8 * ranges, pair, sizeof pair);
        ranges++;
    }
    TakeDescriptorTable(engine, table, fence, ranges);
    return TRUE;
}

// Finds the table that QxgmBindVideoReach filled for this fence. A table with no ranges is not
// found, and on FALSE neither output is written.
BOOLEAN QxgmFindVideoReach(const QxgmAdapter *adapter, ULONG fence, ULONG *gpu, ULONG *count)
{
    const QxgmEngineMemory &engine = adapter->Engine;
    for (ULONG t = 0; t < QXGM_DESCRIPTOR_TABLES; t++)
        if (engine.DescriptorTables[t].Busy && engine.DescriptorTables[t].Fence == fence &&
            engine.DescriptorTables[t].Reach) {
            *gpu = engine.ProgramPoolGpu + QXGM_DESCRIPTOR_TABLE_AREA + t * QXGM_DESCRIPTOR_TABLE_BYTES;
            *count = engine.DescriptorTables[t].Reach;
            return TRUE;
        }
    return FALSE;
}

NTSTATUS APIENTRY DxgkDdiPatch(const HANDLE hAdapter, const DXGKARG_PATCH *pPatch)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pPatch) {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Patch: called without an adapter or its arguments, refused\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (pPatch->EngineOrdinal != 0) {
        const ULONG ordinal = pPatch->EngineOrdinal;
        adapter = QxgmFindLinkedAdapter(adapter, ordinal);
        if (!adapter) {
            QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Patch: engine %lu is no linked adapter of this chain, refused\n",
                           static_cast<unsigned long>(ordinal));
            return STATUS_INVALID_PARAMETER;
        }
    }

    auto *record = static_cast<QxgmDmaPrivateData *>(pPatch->pDmaBufferPrivateData);
    if (record)
        record->DmaBuffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pPatch->pDmaBuffer));
    // Paging commands were built with their final addresses, so there is nothing to patch; the
    // buffer's address has been recorded by then.
    if (pPatch->Flags.Paging)
        return STATUS_SUCCESS;

    const DXGK_ALLOCATIONLIST *allocations = pPatch->pAllocationList;
    const D3DDDI_PATCHLOCATIONLIST *locations = pPatch->pPatchLocationList;
    if (!allocations || !locations)
        return STATUS_SUCCESS;

    if (record && (record->Flags & QXGM_DMA_CARRIES_STATE) && pPatch->PatchLocationListSize != 0) {
        auto *context = static_cast<QxgmContext *>(pPatch->hContext);
        QxgmStateOwner *owner = context ? QxgmFindStateOwner(context, record->OwnerKey) : nullptr;
        // Entry 0 of the whole list names the state's allocation, not the first entry of this
        // submission. It is used only while the owner has no state handle and the allocation has a
        // place.
        const ULONG index = locations[0].AllocationIndex;
        if (owner && !owner->StateHandle && index < pPatch->AllocationListSize &&
            allocations[index].SegmentId != 0 &&
            QxgmSetStateAllocation(adapter, context, owner, &allocations[index])) {
            record->StateAddress = owner->StateAddress;
            record->PatchCount++;
        }
    }

    // The range comes from the graphics kernel, the entries from user mode:
    // a location outside the list, naming no allocation of the list, or
    // whose dword is not inside the DMA buffer is left alone.
    const ULONG first = pPatch->PatchLocationListSubmissionStart;
    const ULONG count = pPatch->PatchLocationListSubmissionLength;
    // Written as a subtraction so that first + count cannot wrap: with 10 entries and first = 4, a
    // count of 7 fails against 6. The loops below rely on it. A range outside the list patches
    // nothing and still reports success.
    if (first > pPatch->PatchLocationListSize || count > pPatch->PatchLocationListSize - first)
        return STATUS_SUCCESS;
    // The stereo surfaces follow their allocations: once per allocation.
    const QxgmStereoSurfaces &eyes = adapter->Stereo.Surfaces;
    if (eyes.Surface[0] || eyes.Surface[1])
        for (ULONG i = 0; i < pPatch->AllocationListSize; i++)
            if (allocations[i].SegmentId != 0)
                QxgmTrackStereoSurface(adapter, &allocations[i]);
    auto *dma = static_cast<PUCHAR>(pPatch->pDmaBuffer);
    // Cleared first so that both flags describe this call alone.
    if (record)
        record->Flags &= ~(QXGM_DMA_FRAME_PATCHED | QXGM_DMA_UNPLACED);
    // Every patched location needs its allocation placed: an address the
    // buffer checked is only ever what its patch writes.
    for (ULONG i = first; i < first + count; i++) {
        const D3DDDI_PATCHLOCATIONLIST &location = locations[i];
        if (location.AllocationOffset == kCilNeverPatched ||
            !QxgmDwordFits(location.PatchOffset, pPatch->DmaBufferSize) ||
            location.AllocationIndex >= pPatch->AllocationListSize)
            continue;
        if (allocations[location.AllocationIndex].SegmentId == 0) {
            QxgmDebugPrint(DPFLTR_WARNING_LEVEL,
                           "Patch: location at byte %lu names an allocation without a place, refused\n",
                           static_cast<unsigned long>(location.PatchOffset));
            if (record)
                record->Flags |= QXGM_DMA_UNPLACED;
            return STATUS_INVALID_PARAMETER;
        }
    }
    // Tables are taken before the loop that writes addresses. After this call has succeeded, each
    // later failure must release what the fence holds, as the two returns below do.
    if (!QxgmBindDescriptorTable(adapter, dma, pPatch->DmaBufferSize, locations, first, count,
                                 pPatch->SubmissionFenceId))
        return STATUS_INVALID_PARAMETER;
    // Video kernels take addresses from memory user mode writes: the engine
    // reaches only the submission's own allocations.
    if (record && (record->Flags & QXGM_DMA_VIDEO_REACH) &&
        !QxgmBindVideoReach(adapter, allocations, pPatch->AllocationListSize, pPatch->SubmissionFenceId)) {
        QxgmReleaseProgramSlots(adapter, pPatch->SubmissionFenceId);
        return STATUS_INVALID_PARAMETER;
    }
    // For a submission that starts at byte 0x400 of the buffer, the frame address is the location
    // with PatchOffset 0x410.
    const ULONG frameAddressOffset = pPatch->DmaBufferSubmissionStartOffset + kPatchFrameAddressByte;
    for (ULONG i = first; i < first + count; i++) {
        const D3DDDI_PATCHLOCATIONLIST &location = locations[i];
        if (location.AllocationIndex >= pPatch->AllocationListSize)
            continue;
        const DXGK_ALLOCATIONLIST &allocation = allocations[location.AllocationIndex];
        if (allocation.SegmentId != 0 && QxgmDwordFits(location.PatchOffset, pPatch->DmaBufferSize)) {
            // The bind comes before QxgmWritePatch, which has to leave program kinds alone or it
            // would overwrite the second dword of the bind.
            if (QxgmPatchKindIsProgram(location.DriverId) && location.AllocationOffset != kCilNeverPatched &&
                !QxgmBindProgram(adapter, dma, pPatch->DmaBufferSize, &location, &allocation,
                                 pPatch->SubmissionFenceId)) {
                // Slots and tables go back, but addresses already written and flips already pushed
                // by earlier locations stay.
                QxgmReleaseProgramSlots(adapter, pPatch->SubmissionFenceId);
                return STATUS_INVALID_PARAMETER;
            }
            QxgmWritePatch(dma, &location, &allocation, adapter);
            // A video frame's surface address, inside the allocation it names.
            if (record && (record->Flags & QXGM_DMA_VIDEO_MASK) &&
                location.PatchOffset == frameAddressOffset) {
                const QxgmAllocation *target = Record(&allocation);
                // The flag is set only when the offset lies within the allocation's size, so a
                // frame address patched beyond it does not count as patched.
                if (target && location.AllocationOffset < target->size)
                    record->Flags |= QXGM_DMA_FRAME_PATCHED;
            }
        }
    }
    return STATUS_SUCCESS;
}
