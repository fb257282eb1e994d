#pragma once
// The 2D engine's surface registers as the check of a user command buffer
// follows them: 0x6830 destination base, 0x6834 destination pitch word,
// 0x6838 source base, 0x683C source pitch word (row bytes in bits 0-15,
// format in bits 16-23: 80 for 4-byte units, 82 for 2-byte units).
//
// A pitch word is a surface word of the 2D engine (bit 24: tiled).
//
// A base is usable only when this buffer wrote it, patched at that dword as
// a plain address, or a 2D command that carries its surfaces loaded it (the
// engine leaves their bases and surface words in the registers); a 2D
// command over the registers (copy 0x11CC2100, host data 0x11CC2600 and
// 0x11CC2580, the staged copy 0x11CC2E00 and 0x11CC2D80, 0x60 with clip
// words, the colour expansion 0x11CC22F8) is accepted only when the registers it reads were all written in
// this buffer, its element size is its surfaces', its host data fill its
// rectangle, and every byte it reaches (the rectangle's position and size,
// within the clip rectangle when it has one) lies inside the allocations
// of its bases.
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmUserPacketForm;

// The registers the track follows.
constexpr ULONG QXGM_2D_FIRST_REGISTER = 0x6830, QXGM_2D_LAST_REGISTER = 0x683C;

class QxgmSurface2DTrack
{
  public:
    static BOOLEAN Follows(ULONG address)
    {
        return address >= QXGM_2D_FIRST_REGISTER && address <= QXGM_2D_LAST_REGISTER;
    }
    // A patch of the register at byte address 'address' from allocation
    // 'allocation' at 'offset' (its kind already checked as plain).
    void Patched(ULONG address, ULONG allocation, ULONG offset);
    // The value a register write left in the register ('mask': the bits it
    // wrote), after the write's patches.
    void Written(ULONG address, ULONG value, ULONG mask, BOOLEAN patched);
    // A 2D command that carries a surface (the fill's destination, the
    // copy's two) loads it into that side's registers as it runs: the base
    // its address operand was patched with ('allocation' at 'offset') and
    // its surface word. Side 0 is the destination, 1 the source.
    void Carried(ULONG side, ULONG allocation, ULONG offset, ULONG surfaceWord);
    // Null when the 2D command may run, else why not. 'operands' are the
    // dwords after its header, up to its data.
    PCSTR Check(const QxgmUserPacketForm &form, ULONG header, const ULONG *operands,
                const DXGK_ALLOCATIONLIST *allocations) const;

  private:
    struct Base {
        BOOLEAN Usable = FALSE, Pending = FALSE;
        ULONG Allocation = 0, Offset = 0;
        ULONG PendingAllocation = 0, PendingOffset = 0;
    };
    struct Pitch {
        BOOLEAN Known = FALSE;
        ULONG Value = 0;
    };
    Base bases_[2]; // destination, source
    Pitch pitches_[2];
};

// The dwords of a host-data command from its count word (the last of the
// 'before' dwords ahead of the data, count in bits 0-25); FALSE when the
// word is no count word.
BOOLEAN QxgmHostDataDwords(ULONG countWord, ULONG before, ULONG *dwords);
// The largest number of operands a 2D command over the registers has.
constexpr ULONG QXGM_2D_MAX_OPERANDS = 7;
