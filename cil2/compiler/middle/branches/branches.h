// Branch-level rewrites of the EU lists.
#pragma once

#include "compiler/core/context.h"

// Whether no condition slot or guard of the instruction is in use: it runs
// whatever the predicates hold.
inline bool scRunsUnguarded(const EuInstr *in)
{
    if (in->guard.flags & EU_COND_ACTIVE)
        return false;
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return false;
    return true;
}

// Turns the call c, when only its function's return follows it (with the
// save and restore of the return address around it), into a jump to the
// callee's first instruction.
void scRewriteTailCall(ScContext *ctx, EuInstr *c, EuInstr *calleeFirst);
