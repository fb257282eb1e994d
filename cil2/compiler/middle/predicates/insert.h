// New instructions of the middle passes, placed inside a block so that the
// block's and function's ends and the branch targets stay exact.
#pragma once

#include "compiler/core/context.h"

// A fresh instruction (zeroed, initialised) with the opcode just before
// point, in point's block; when point began the block, the new instruction
// takes its place as the target of the block's branches and calls. S_OK or
// E_OUTOFMEMORY.
HRESULT scInsertBefore(ScContext *ctx, ULONG function, ScBlock *blk, EuInstr *point, ULONG opcode,
                       EuInstr **out);
// The same after point.
HRESULT scInsertAfter(ScContext *ctx, ULONG function, ScBlock *blk, EuInstr *point, ULONG opcode,
                      EuInstr **out);
// dst = opcode(a, b) over predicate registers, before point.
HRESULT scInsertPredicateLogic(ScContext *ctx, ULONG function, ScBlock *blk, EuInstr *point, ULONG opcode,
                               ULONG dst, ULONG a, ULONG b, EuInstr **out);
// Destination or source of predicate kind (write mask and selectors of
// whole-register code).
void scSetPredicateDest(const ScContext *ctx, EuInstr *in, ULONG reg);
void scSetPredicateSource(const ScContext *ctx, EuInstr *in, ULONG slot, ULONG reg);
// Points a branch at to (null: none), keeping both instructions' branch
// counts exact; a marker target (0xFFFFFFFD up) holds no count.
void scSetBranchTarget(EuInstr *in, EuInstr *to);
