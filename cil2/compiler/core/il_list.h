// IL instruction lists: nodes from the IL pool, insertion, unlinking, copies
// and operand comparison.
#pragma once

#include "compiler/core/context.h"

IlInstr *scNewIlInstr(ScContext *ctx);
HRESULT scInsertIlInstr(IlInstr *node, ScContext *ctx, IlInstr **anchor, ULONG before);
void scUnlinkIlInstr(IlInstr *node);
void scCopyIlInstr(IlInstr *to, const IlInstr *from);
bool scOperandsEqual(const IlSource *a, const IlSource *b);
bool scIlOperandsEqual(const IlSource *a, const IlSource *b);
