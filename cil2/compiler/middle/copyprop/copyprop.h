// Copy propagation: the copy tables' operations, the block walker and the
// global pass.
#pragma once

#include "compiler/core/context.h"

// Re-creates the local or the global table empty; seeding the local table
// adds the global copies available on entry to the block.
HRESULT scBuildCopyTable(ScContext *ctx, ULONG function, ULONG block, bool global, bool seed);
// Adds the copy the instruction makes (components of mask in geometry
// shaders) to the local or the global table.
HRESULT scAddCopy(ScContext *ctx, EuInstr *in, ULONG mask, bool global);
// Kills the copies a write of the register's components makes stale; with a
// collect set, sets their bits in it and leaves the table as it is.
void scKillCopies(ScContext *ctx, ULONG reg, ULONG mask, LONG kind, ULONG *collect, bool global);
// The available local copy into the register (covering the components of
// mask in geometry shaders; mask 0 wants a whole one), or -1.
LONG scFindCopy(ScContext *ctx, ULONG reg, ULONG mask, LONG kind);
// The global copy of exactly these registers (geometry shaders: of the one
// component with that selector), or -1.
LONG scFindGlobalCopy(ScContext *ctx, ULONG dst, LONG dstKind, ULONG src, LONG srcKind, ULONG comp,
                      ULONG sel);
// Rewrites the operands of one instruction through the local table; true
// when an operand changed.
bool scPropagateCopies(ScContext *ctx, EuInstr *in);
// The walker over one block; *changed tells whether a read or a move changed.
HRESULT scCopyPropBlock(ScContext *ctx, ULONG function, ULONG block, bool seed, bool *changed);
// The global table and every block's copy sets (generated, killed, and room
// for the available-on-entry set).
HRESULT scBuildCopySets(ScContext *ctx);
// The pass; *changed (when given) tells whether something changed.
HRESULT scGlobalCopyProp(ScContext *ctx, bool *changed);
// Chains the local table afresh after its records' registers changed.
HRESULT scRechainCopyTable(ScContext *ctx);
// Frees the local table left for the output-move coalescing.
void scFreeCopyTable(ScContext *ctx);
// A move without predicate, condition, modifier, shift, saturation or index.
bool scIsPlainMove(const EuInstr *in);
// Whether the class-0 tables hold every register the instruction reads
// through an index: only a float read through source 0 of an input range or
// of an array the work record names is linked to the registers it may read.
// Writes through an index stay whatever reads them; constants read through
// an index are no registers of the tables.
bool scIndexingFollowed(const ScContext *ctx, const EuInstr *in);
// Whether an instruction of the shader reads through an index what the
// tables do not follow.
bool scAnyIndexingUnfollowed(ScContext *ctx);

// Web renaming: the next fresh register number (a predicate, or a
// temporary keeping the component of reg), all ones when the numbers ran
// out; the renaming of one web of the current class.
ULONG scNewRenameReg(bool predicate, ULONG reg, ScContext *ctx);
HRESULT scRenameWeb(LONG web, ScContext *ctx);
