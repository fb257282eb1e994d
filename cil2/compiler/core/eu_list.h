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
// Every branch of the function naming oldTarget names newTarget, and its
// count moves along. When newTarget is in another block (oldTarget was the
// only instruction of block), a branch that ends its block takes its edge
// along; a 129th predecessor sets the work record's build fault (E_NOTIMPL).
void scRetargetBranches(ScContext *ctx, ScFunction *function, ScBlock *block, EuInstr *oldTarget,
                        EuInstr *newTarget);
// False for an instruction that branches name with no instruction of its
// function after it: removing it would leave them naming nothing.
bool scEuInstrRemovable(const EuInstr *node);
// Calls reach a subroutine at its first instruction: every instruction of
// every function aimed at the old one is aimed at the new one.
void scRetargetCalls(ScContext *ctx, const EuInstr *from, EuInstr *to);
// A new first instruction of a block takes the old one's place as the target
// of the block's branches (scRetargetBranches) and, when the old one began
// its function, of the calls of every function.
void scRetargetFirstInstr(ScContext *ctx, ScFunction *function, ScBlock *block, EuInstr *oldFirst,
                          EuInstr *newFirst);
void scReplaceFirstInstr(ScContext *ctx, EuInstr *oldFirst, EuInstr *newFirst);
LONG scInstrDistance(ScContext *ctx, EuInstr *a, EuInstr *b);
