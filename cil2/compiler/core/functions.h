// Functions of a shader: the main program is function 0 and every LABEL
// opens the next one. The split cuts the IL list into function records and
// inlines the subroutines it can; calls may name labels that do not exist and
// labels may be defined twice, so every lookup here is bounded by the
// function count.
#pragma once

#include "compiler/core/context.h"

// First node of the IL list, null when nothing was parsed.
IlInstr *scIlListHead(ScContext *ctx);
// Index of the first function whose label is label, -1 when there is none.
LONG scFindFunctionByLabel(const ScContext *ctx, ULONG label);

// Fills the function records' bounds, counts and flags from the IL list and
// sets the function count. Records are the work record's; a LABEL beyond
// their number stays in the last function.
void scMarkFunctionBounds(ScContext *ctx);
