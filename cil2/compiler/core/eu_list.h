// EU instruction lists: node creation and list surgery that keeps block and
// function bookkeeping consistent.
#pragma once

#include "compiler/core/context.h"

void scCopyEuInstr(EuInstr *to, const EuInstr *from);
HRESULT scInsertEuInstr(EuInstr **anchor, ULONG before, ScContext *ctx, EuInstr *node);
HRESULT scInsertEuInstrInBlock(ScContext *ctx, EuInstr **anchor, ULONG before);
void scMoveEuInstrToBlock(LONG function, EuInstr *node, ScContext *ctx, ScBlock *from, ScBlock *to,
                          EuInstr *after);
void scRemoveEuInstr(LONG function, EuInstr *node, ScContext *ctx, ScBlock *block);
void scRetargetBranches(ScFunction *function, ScBlock *block, EuInstr *oldTarget, EuInstr *newTarget);
void scReplaceFirstInstr(ScContext *ctx, EuInstr *oldFirst, EuInstr *newFirst);
LONG scInstrDistance(ScContext *ctx, EuInstr *a, EuInstr *b);
