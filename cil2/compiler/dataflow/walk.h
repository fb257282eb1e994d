// Questions the walks of the data-flow area share about an instruction.
#pragma once

#include "compiler/core/context.h"

// The operand kind of each register class's register file.
constexpr LONG kScDfClassFile[SC_REG_CLASSES] = {0, 1, 2, 5};

// Texture-class opcodes: the sample forms and RESINFO.
inline bool scDfTextureClass(ULONG op)
{
    const ULONG low = EU_OP_LOW(op);
    return (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034;
}
// The predicate slot an instruction is predicated by, or null.
inline const EuCondSlot *scDfPredicateOf(const EuInstr *in)
{
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return &c;
    return (in->guard.flags & EU_COND_ACTIVE) ? &in->guard : nullptr;
}
inline ULONG scDfDefaultPredicate(const ScContext *ctx)
{
    return scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
}
// The definitions of a class's tables.
inline ScDef *scDfDefs(ScDefUseSet *set)
{
    return static_cast<ScDef *>(set->defs.storage);
}
// Whole-register walks: every definition of the tables counts its
// components as not yet overwritten again (the start of a block's walk).
inline void scDfResetLiveMasks(ScDefUseSet *set)
{
    ScDef *all = scDfDefs(set);
    for (ULONG d = 0; d < set->defCount; ++d)
        all[d].liveMask = all[d].writeMask;
}
