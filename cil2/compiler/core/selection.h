// Services of instruction selection that the opcode table's check handlers
// use on the IL instruction being selected (the selection area defines
// them), and the routines of later areas that selection calls.
#pragma once

#include "compiler/core/context.h"

// Moves source `source` of the instruction into a fresh temporary: a
// whole-register move (identity selectors, no modifier, not predicated, no
// relative addressing) emitted at the current EU node, after which the source
// reads the temporary (type 0, slot 0, not relative) with its own selectors
// and modifier. The temporary's number, or -1 when the move could not be
// emitted (the instruction is then as it was).
LONG iselSourceToTemp(ScContext *ctx, IlInstr *instr, ULONG source, EuInstr **euSlot);

// The compare-and-branch selection of an SM4 LOOP whose body starts with a
// comparison and a BREAKC on it, at the cursor: S_OK and *resume null when
// selection goes on with the instruction itself; the instruction to go on
// from when the three were selected as one branch; a negative HRESULT stops
// it.
HRESULT scSelectCompareBranch(ScContext *ctx, IlInstr *instr, EuInstr **cursor, IlInstr **resume);
