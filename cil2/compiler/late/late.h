// The late clean-up before encoding: the pipeline's rewrites (declared from
// the list of steps, passes.h) and the per-block steps after allocation.
#pragma once

#include "compiler/core/passes.h"

// One self-move M after allocation: a NOP when it moves a register onto
// itself, merged with the plain NOPs beside it. 1 when the block lost its
// last instruction (it is then marked removed and the branches into it go
// on to the next live block), else 0.
LONG scNopSelfMoves(ScContext *ctx, ULONG function, ULONG block, EuInstr *move);
// One padding NOP N of a chain after texture-unit work: its count is cut to
// what the instructions after it still owe the fetch, or it goes. S_OK or
// E_OUTOFMEMORY. *resume is where the backward walk goes on.
HRESULT scTrimLatencyNops(ScContext *ctx, ULONG function, ULONG block, EuInstr *nop, EuInstr **resume);
