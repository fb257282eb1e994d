// The check's record of the 2D engine's surface registers.
#include "command/check_2d.h"

#include "command/buffer_check.h"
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

void QxgmSurface2DTrack::Carried(ULONG side, ULONG allocation, ULONG offset, ULONG surfaceWord)
{
    Base &b = bases_[side];
    b.Usable = TRUE;
    b.Allocation = allocation;
    b.Offset = offset;
    b.Pending = FALSE;
    pitches_[side] = {TRUE, surfaceWord};
}

PCSTR QxgmSurface2DTrack::Check(const QxgmUserPacketForm &form, ULONG header, const ULONG *operands,
                                const DXGK_ALLOCATIONLIST *allocations) const
{
    const bool copy = form.Bases2D == 1;
    // Host data and the staged copy: the element size is in the header, and
    // clip words may come first. The colour expansion's clip words and
    // colour come first; it writes either element size.
    const bool expansion = form.Bases2D == 4;
    const bool clipped = !copy && (header & 0x60) == 0x60;
    const ULONG *o = expansion ? operands + 3 : clipped ? operands + 2 : operands;
    const ULONG size = copy ? o[2] : o[1];
    const ULONG units = size & 0x1FFF, rows = (size >> 13) & 0x1FFF;
    // The rectangle the engine writes: within the clip corners (x | y << 16,
    // 14 bits each, inclusive) when they are given.
    ULONG position = copy ? o[1] : o[0], reachSize = size;
    if (clipped) {
        const ULONG x0 = operands[0] & 0x3FFF, y0 = (operands[0] >> 16) & 0x3FFF;
        const ULONG x1 = operands[1] & 0x3FFF, y1 = (operands[1] >> 16) & 0x3FFF;
        const ULONG x = position & 0x1FFF, y = (position >> 13) & 0x1FFF;
        const ULONG left = x > x0 ? x : x0, top = y > y0 ? y : y0;
        const ULONG right = x + units < x1 + 1 ? x + units : x1 + 1;
        const ULONG bottom = y + rows < y1 + 1 ? y + rows : y1 + 1;
        if (left >= right || top >= bottom)
            reachSize = 0;
        else
            position = top << 13 | left, reachSize = (bottom - top) << 13 | (right - left);
    }
    for (ULONG side = 0; side < (copy ? 2u : 1u); side++) {
        const Base &b = bases_[side];
        const Pitch &p = pitches_[side];
        if (!b.Usable || !p.Known)
            return "it reads a surface register this buffer did not set from its allocation list";
        const ULONG unit = UnitBytes(p.Value);
        if (unit == 0 || (p.Value & 0xFFFF) == 0)
            return "its surface has no format or pitch of the 2D engine";
        if (copy && unit != UnitBytes(pitches_[1 - side].Value))
            return "its surfaces have unequal unit sizes";
        if (!copy && !expansion) {
            // 0x2600 and 0x2E00 move 4-byte elements, 0x2580 and 0x2D80 2-byte ones.
            const ULONG s = (header >> 7) & 0x1F;
            if (unit != (s == 12 || s == 28 ? 4u : 2u))
                return "its element size is not its surface's";
        }
        if (form.Bases2D == 2) {
            if (ULONGLONG(o[2] & 0x3FFFFFF) * 4 < ULONGLONG(units) * rows * unit)
                return "its host data do not fill its rectangle";
        } else if (expansion) {
            // One bit a pixel, rows of whole dwords.
            if ((units & 31) || ULONGLONG(o[2] & 0x3FFFFFF) * 32 < ULONGLONG(units) * rows)
                return "its rows do not fill its rectangle";
        } else if (form.Bases2D == 3) {
            if (o[2] != (rows | 0x80000000u) || (o[4] & 0xFFFF) < units * unit)
                return "its source rows are not its rectangle's";
        }
        if (units == 0 || rows == 0 || reachSize == 0)
            continue;
        PCSTR why = nullptr;
        const ULONG at = copy ? o[side == 0 ? 1 : 0] : position;
        const ULONGLONG reach = b.Offset + QxgmSurface2DReach(p.Value, at, copy ? size : reachSize, &why);
        if (why)
            return why;
        const auto *record =
            static_cast<const QxgmAllocation *>(allocations[b.Allocation].hDeviceSpecificAllocation);
        if (!record || reach > record->size)
            return "it reaches past the allocation of its surface";
    }
    return nullptr;
}

BOOLEAN QxgmHostDataDwords(ULONG countWord, ULONG before, ULONG *dwords)
{
    if ((countWord & 0xFC000000u) != kHostCount)
        return FALSE;
    *dwords = before + (countWord & 0x3FFFFFF);
    return TRUE;
}
