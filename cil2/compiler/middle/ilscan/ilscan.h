// What the scan's IL pre-steps share.
#pragma once

#include "compiler/core/context.h"

// Adds a known index value to a relatively addressed source (its register,
// or a geometry input's vertex index) and makes it direct; false, with the
// source untouched, for a shape whose index it does not fold.
bool scIlFoldRelativeIndex(const ScContext *ctx, IlSource *s, ULONG value);
// Evaluates an instruction over its immediate sources into the first and
// second results; 0 when it does not evaluate it.
LONG scIlEvalConst(const IlInstr *in, ULONG r0[4], ULONG r1[4]);
