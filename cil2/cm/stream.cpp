// Command-stream utilities: the driver-ID base table and the wrappers that
// record a reference (or a bare patch point) in the current context.
#include "cm/cm.h"

// Gives each reference kind its own run of slot IDs and records references under them in the
// current context. The table holds running sums of the slots per kind, with one extra entry for
// the total, and cilBuildDriverIdBases must fill it before a reference is recorded. The public
// wrappers check their arguments and build on Reference, which picks an allocation entry or a bare
// patch point.
uint32_t cilDriverIdBase[kCilReferenceKinds + 1];

namespace
{

// Slots of one reference kind.
constexpr uint32_t SlotsOfKind(uint32_t kind)
{
    // Changing a count here shifts the IDs of all later kinds and trips the assertion on the
    // total.
    switch (kind) {
    case 14:
    case 15:
        return 32;
    case 19:
    case 25:
    case 34:
    case 39:
    case 40:
        return 8;
    case 20:
    case 26:
    case 35:
        return 128;
    case 21:
    case 22:
    case 23:
    case 27:
    case 28:
    case 29:
    case 36:
    case 37:
    case 38:
        return 16;
    case 30:
    case 31:
    case 67:
    case 68:
    case 69:
    case 70:
        return 4;
    case 48:
    case 49:
    case 50:
        return 48;
    case 51:
        return 36;
    default:
        return 1;
    }
}

constexpr uint32_t TotalSlots()
{
    uint32_t total = 0;
    for (uint32_t k = 0; k < kCilReferenceKinds; k++)
        total += SlotsOfKind(k);
    return total;
}
static_assert(TotalSlots() == 956, "the slot IDs the kernel reports");

// A record leads to an allocation reference, a null record to a patch point alone. The index has
// to stay below the slot count of its kind, since a larger one lands in the next kind's run.
HRESULT Reference(uint32_t kind, __CmDevice *head, uint32_t *address, __SvcAllocation *record, uint32_t index,
                  uint32_t write, uint32_t offset, bool masked)
{
    __CmContext *context = cmCurrentContext(head);
    if (!context || kind >= kCilReferenceKinds)
        return E_INVALIDARG;
    __CmReference ref = {};
    ref.allocation = record;
    ref.flags = write ? kCmReferenceWrite : 0;
    ref.slotId = masked ? (cilDriverIdBase[kind] + index) & 0xFFFFFF : cilDriverIdBase[kind] + index;
    ref.driverId = kind;
    ref.offset = offset;
    ref.commandAddress = address;
    return record ? cmAddAllocation(context, &ref) : cmAddPatch(context, &ref);
}

} // namespace

// Kinds 0 to 13 take one slot each and kind 14 takes 32, so base[14] is 14, base[15] is 46 and
// base[16] is 78. The last entry ends at 956.
uint32_t cilBuildDriverIdBases()
{
    cilDriverIdBase[0] = 0;
    for (uint32_t k = 0; k < kCilReferenceKinds; k++)
        cilDriverIdBase[k + 1] = cilDriverIdBase[k] + SlotsOfKind(k);
    return 1;
}

HRESULT AddAllocationListEntry(uint32_t kind, __CmDevice *head, uint32_t *commandBase,
                               __SvcAllocation *record, uint32_t index, uint32_t write, uint32_t byteOffset,
                               uint32_t dwordIndex)
{
    // Reference would turn a null record into a bare patch point, so it is refused here.
    if (!record)
        return E_INVALIDARG;
    return Reference(kind, head, commandBase + dwordIndex, record, index, write, byteOffset, false);
}

HRESULT EmitResourceReference(uint32_t kind, __SvcAllocation *record, __CmDevice *head, uint32_t offset,
                              uint32_t *commandBase, uint32_t secondKind, uint32_t index, uint32_t write,
                              uint32_t firstDword, uint32_t size, uint32_t secondDword)
{
    // A size of zero would put the last byte before the start of the range.
    if (!record || size == 0 || kind >= kCilReferenceKinds || secondKind >= kCilReferenceKinds)
        return E_INVALIDARG;
    HRESULT status = Reference(kind, head, commandBase + firstDword, record, index, write, offset, false);
    if (FAILED(status))
        return status;
    // Each reference takes the slot of its own kind: the binding table keeps
    // the range start under the first kind and the last byte under the
    // second, which is where the draw-time binding block reads each.
    __CmContext *context = cmCurrentContext(head);
    __CmReference ref = {};
    ref.allocation = record;
    ref.flags = write ? kCmReferenceWrite : 0;
    ref.slotId = cilDriverIdBase[secondKind] + index;
    ref.driverId = secondKind;
    // The end is inclusive: offset 0x100 with size 0x40 gives 0x13F.
    ref.offset = offset + size - 1;
    ref.commandAddress = commandBase + secondDword;
    return cmAddAllocation(context, &ref);
}

HRESULT AddPatchListEntry(uint32_t kind, __CmDevice *head, uint32_t *commandAddress, uint32_t index)
{
    return Reference(kind, head, commandAddress, nullptr, index, 0, 0, true);
}

HRESULT cmAddUnbindPatches(uint32_t, uint32_t *commandAddress, __CmDevice *head, uint32_t slot)
{
    // Both kinds patch the same dword. Slot 3 becomes ID 718 under kind 49 and 766 under kind 50.
    HRESULT status = AddPatchListEntry(49, head, commandAddress, slot);
    return FAILED(status) ? status : AddPatchListEntry(50, head, commandAddress, slot);
}
