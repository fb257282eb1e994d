// What the pixel patch handlers share: the routine writer, the key's mask
// words, the registers of declared inputs and outputs, and the slot records
// of inputs a handler adds. Private to the variant area.
#pragma once

#include "compiler/variant/patch.h"
#include "compiler/variant/routines/pixel_routines.h"

// Component c of register r, wrapping within the register.
inline ULONG scAlong(ULONG r, ULONG c)
{
    return (r & ~3u) | ((r + c) & 3u);
}

// Bit n of a 128-bit mask of key words.
inline bool scMaskBit(const ULONG *words, ULONG n)
{
    return n < 128 && ((words[n >> 5] >> (n & 31)) & 1);
}

inline bool scChip14(const ScPatchCall &call)
{
    return call.ctx->options->chipCode == 14;
}

// Appends a routine's words; false when the room is used up.
bool scEmitRoutine(ScPatchState *ps, const ScRoutineWord *routine, ULONG n);

// Raises the patch state's temporaries to cover register numbers below end.
void scCoverTemporaries(ScPatchState *ps, ULONG end);

// The register of the first declared component of (usage, index) in the
// block, or -1.
LONG scInputRegisterOf(const ScInputDeclBlock &block, ULONG usage, ULONG usageIndex);
LONG scOutputRegisterOf(const ScOutputDeclBlock &block, ULONG usage, ULONG usageIndex);

// The input register of link k (its slot 32 + k), or -1.
LONG scLinkRegister(const ScContext *ctx, ULONG k);

// Link k's input register (x) as the variant numbers it, or -1.
LONG scLinkInput(const ScPatchCall &call, ULONG k);

// An input register of the original numbering as the variant sees it: the
// inputs added at or below it move it up.
ULONG scShiftedInput(const ScPatchState *ps, ULONG reg);

// The inverse for a register past every input: where a new input slot
// declares it, so that the inputs added before it shift it back there.
ULONG scDeclaredInput(const ScPatchState *ps, ULONG reg);

// Declares a new input slot: the first slot of 0-31 without a record and a
// clear mask bit takes a record from the pool; component 0-3 get the usage
// at consecutive registers from reg. The slot number, or -1 with
// E_OUTOFMEMORY (no record) or E_FAIL (no free slot) in *hr; nothing of a
// failed take stays in the block.
LONG scAddInputSlot(ScContext *ctx, ULONG usage, ULONG reg, ULONG components, HRESULT *hr);

// The highest register of a declared input component + 1, or 0.
ULONG scInputRegisterEnd(const ScInputDeclBlock &block);
