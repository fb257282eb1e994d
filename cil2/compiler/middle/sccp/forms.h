// Instruction forms both the propagation and the arm trade of threading
// must recognise alike.
#pragma once

#include "compiler/core/context.h"

// Flow words: branches, jumps, calls and returns, no-ops.
inline bool scScpFlowWord(ULONG op)
{
    const ULONG n = EU_OP_LOW(op);
    return (op & EU_OP_FLOW) != 0 || (n >= 0x1800 && n <= 0x1DFF) || op == EU_JUMP || op == EU_NOP ||
           op == EU_BLR || op == EU_BR;
}

// Whether any condition slot or the guard is active.
inline bool scScpPredicated(const EuInstr *in)
{
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return (in->guard.flags & EU_COND_ACTIVE) != 0;
}

// Chained forms read the accumulator or carry of the instruction before.
inline bool scScpChainedForm(ULONG op)
{
    return op == EU_FMAC || op == 0xB28F0910u || op == 0xB28F0918u || op == EU_IADDC;
}
