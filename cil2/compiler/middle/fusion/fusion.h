// What the fusions over the selected words share.
#pragma once

#include "compiler/core/eu.h"

// The word is guarded by a predicate or a condition slot.
inline bool scFuGuarded(const EuInstr *in)
{
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return (in->guard.flags & EU_COND_ACTIVE) != 0;
}
