// Copy propagation: the walker over one block.
#pragma once

#include "compiler/core/context.h"

// Propagates the copies of one block into its reads and removes its moves
// of a register into itself; sets *changed when something changed.
HRESULT scCopyPropBlock(ScContext *ctx, ULONG function, ULONG block, bool *changed);
// A move without predicate, condition, modifier or shift (a copy of its
// source when both are general registers).
bool scIsPlainMove(const EuInstr *in);
