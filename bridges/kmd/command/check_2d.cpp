// The check's record of the 2D engine's surface registers.
#include "command/check_2d.h"

#include "command/packets.h"
#include "memory/allocation.h"

namespace
{

constexpr ULONG kDestinationBase = 0x6830, kDestinationPitch = 0x6834;
constexpr ULONG kSourceBase = 0x6838, kSourcePitch = 0x683C;
constexpr ULONG kHostCount = 0x14000000;

// Bytes of one unit of a pitch word's format, 0 for none the engine has.
ULONG UnitBytes(ULONG pitchWord)
{
    const ULONG format = (pitchWord >> 16) & 0xFF;
    return format == 80 ? 4 : format == 82 ? 2 : 0;
}

} // namespace

void QxgmSurface2DTrack::Patched(ULONG address, ULONG allocation, ULONG offset)
{
    if (address != kDestinationBase && address != kSourceBase)
        return;
    Base &b = bases_[address == kSourceBase];
    b.Pending = TRUE;
    b.PendingAllocation = allocation;
    b.PendingOffset = offset;
}

void QxgmSurface2DTrack::Written(ULONG address, ULONG value, ULONG mask, BOOLEAN patched)
{
    if (address == kDestinationBase || address == kSourceBase) {
        Base &b = bases_[address == kSourceBase];
        // An unpatched base names memory no allocation vouches for.
        b.Usable = patched && b.Pending && mask == 0xFFFFFFFFu;
        b.Allocation = b.PendingAllocation;
        b.Offset = b.PendingOffset;
        b.Pending = FALSE;
    } else if (address == kDestinationPitch || address == kSourcePitch) {
        Pitch &p = pitches_[address == kSourcePitch];
        p.Value = (p.Value & ~mask) | (value & mask);
        p.Known = p.Known || mask == 0xFFFFFFFFu;
    }
}

PCSTR QxgmSurface2DTrack::Check(const QxgmUserPacketForm &form, const ULONG *operands,
                                const DXGK_ALLOCATIONLIST *allocations) const
{
    const bool copy = form.Bases2D == 1;
    const ULONG size = copy ? operands[2] : operands[1];
    const ULONGLONG units = size & 0x1FFF, rows = (size >> 13) & 0x1FFF;
    for (ULONG side = 0; side < (copy ? 2u : 1u); side++) {
        const Base &b = bases_[side];
        const Pitch &p = pitches_[side];
        if (!b.Usable || !p.Known)
            return "it reads a surface register this buffer did not set from its allocation list";
        const ULONG unit = UnitBytes(p.Value), pitch = p.Value & 0xFFFF;
        if (unit == 0 || pitch == 0)
            return "its surface has no format or pitch of the 2D engine";
        if (copy && unit != UnitBytes(pitches_[1 - side].Value))
            return "its surfaces have unequal unit sizes";
        if (units == 0 || rows == 0)
            continue;
        const ULONG position = copy ? operands[side == 0 ? 1 : 0] : operands[0];
        const ULONGLONG column = position & 0xFFF;
        const ULONGLONG reach = b.Offset + (rows - 1) * pitch + (column + units) * unit;
        const auto *record =
            static_cast<const QxgmAllocation *>(allocations[b.Allocation].hDeviceSpecificAllocation);
        if (!record || reach > record->size)
            return "it reaches past the allocation of its surface";
    }
    return nullptr;
}

BOOLEAN QxgmHostDataDwords(ULONG countWord, ULONG *dwords)
{
    if ((countWord & 0xFFFF0000u) != kHostCount)
        return FALSE;
    *dwords = 4 + (countWord & 0xFFFF);
    return TRUE;
}
