// Services of instruction selection that the opcode table's check handlers
// use on the IL instruction being selected. Selection defines them; until it
// is built, pending_steps.cpp holds placeholders that refuse.
#pragma once

#include "compiler/core/context.h"

// Moves source `source` of the instruction into a fresh temporary: a
// whole-register move (identity selectors, no modifier, not predicated, no
// relative addressing) emitted at the current EU node, after which the source
// reads the temporary (type 0, slot 0, not relative) with its own selectors
// and modifier. The temporary's number, or -1 when the move could not be
// emitted (the instruction is then as it was).
LONG iselSourceToTemp(ScContext *ctx, IlInstr *instr, ULONG source, EuInstr **euSlot);
