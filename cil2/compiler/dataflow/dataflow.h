// The data-flow area: the iterative bit-vector solvers over every function of
// a shader (calls and returns as edges), the def-use build of one register
// class and of all four, and the live-definition sets and backward step the
// register allocators walk with.
//
// Input policy: the blocks, call edges and instruction lists come from the
// passes before, built from the application's tokens: every block index,
// call target and table index is checked before it is followed, and every
// solve ends (a solve still changing after more rounds than its sets have
// bits fails with E_FAIL instead of spinning).
#pragma once

#include "compiler/core/context.h"

// ---- Solvers ------------------------------------------------------------------
// Each answers S_OK, E_OUTOFMEMORY, E_UNEXPECTED (no problem table, or a
// problem number the solver does not take) or E_FAIL (no fixed point).
// The records of every function in order must be in place (f->df).
HRESULT scDfSolveForward(ScContext *ctx, LONG problem, const LONG *order, ULONG orderCount, ULONG items,
                         const ULONG *boundary);
HRESULT scDfSolveBackward(ScContext *ctx, LONG problem, const LONG *order, ULONG orderCount, ULONG items,
                          const ULONG *boundary);
// Backward problem 0 over the given records of one function; blocks that lead
// to stopBlock start from the boundary set.
HRESULT scDfSolveLocal(ScContext *ctx, ULONG function, ScDfBlock *records, ULONG count, ULONG items,
                       const ULONG *boundary, LONG stopBlock);
// Problems 2, 3 and 5 (forward) and 1 and 4 (backward) over the blocks'
// partial-redundancy or copy sets.
HRESULT scDfSolve(ScContext *ctx, LONG problem);
HRESULT scDfSolveAlt(ScContext *ctx, LONG problem);

// Helpers of the clients: the call-graph order of the functions (callers
// first) into the work record's order array; per function, the records in
// reverse postorder (forward) or reversed preorder (backward) of the
// successor graph, with zeroed sets of the given word count.
HRESULT scDfOrderFunctions(ScContext *ctx);
HRESULT scDfPrepareFunction(ScContext *ctx, ULONG function, bool backward, ULONG words);
// The callee of a call block with its records in place (its index in
// *index), or null.
ScFunction *scDfCalleeOf(ScContext *ctx, const ScBlock &b, LONG *index);
// The record of a block in the current per-function record, or null.
ScDfBlock *scDfRecordOf(ScFunction *f, LONG block);

// ---- Def-use build ------------------------------------------------------------
// The build's walks over the tables of class regClass (entered by the build).
HRESULT scCollectDefs(ScContext *ctx, ULONG regClass);
void scDefGenKill(ScContext *ctx, EuInstr *instr, ULONG reg, ULONG *set, ULONG *kill, ULONG regClass);
HRESULT scReachingDefs(ScContext *ctx, ULONG regClass);
HRESULT scBuildUses(ScContext *ctx, ULONG regClass);
HRESULT scLinkOperandUses(ScContext *ctx, ULONG reg, ULONG count, ULONG readMask, EuInstr *reader, ULONG *set,
                          ULONG slot, ULONG regClass);
HRESULT scAddExitUses(ScContext *ctx, ULONG *set, ULONG mode);
HRESULT scBuildWebUses(ScContext *ctx, LONG web);
HRESULT scRebuildDefUseForAlloc(ScContext *ctx);
// The tables of one class rebuilt from empty (reset, then built).
HRESULT scBuildDefUseOf(ScContext *ctx, ULONG regClass);
// Whether the last use walk put an instruction in front of a read of the
// undefined value (its selectors needed one): the tables then miss it.
bool scDfInsertedBeforeRead();
// The components an instruction writes of register class regClass (bit c
// for component c of its run); 0 when it writes none. Without a class: of
// the entered one.
ULONG scWrittenComponentsOf(ScContext *ctx, const EuInstr *instr, ULONG regClass);
ULONG scWrittenComponents(ScContext *ctx, const EuInstr *instr);
// The register of component c of an instruction's destination.
ULONG scComponentReg(ScContext *ctx, ULONG reg, ULONG c);
// The output-to-input map of output-move coalescing: true and the input
// register of a valid entry (none while the work record has no map).
bool scOutputInputEntry(const ScContext *ctx, ULONG entry, ULONG *input);

// ---- Live definitions and the interference step ---------------------------
// The live-out sets of every block of register class regClass's tables.
HRESULT scBuildLiveSets(ScContext *ctx, ULONG regClass);
// One instruction of the backward walk of class regClass's live sets.
void scLiveDefStep(ScContext *ctx, EuInstr *instr, ScDfBlock *record, ULONG regClass);
void scMarkTextureFeed(ScContext *ctx, EuInstr *reader, ULONG slot, LONG def, ULONG comp);
void scMarkAlphaFeed(ScContext *ctx, EuInstr *reader, ULONG slot, LONG def, ULONG comp);
// Steps the allocator's live set (a bit per node) of class regClass's webs
// back over one instruction.
// With liveWords, a bit per word of live is set for every word a node
// enters, so that a walk visits only marked words (a marked word may hold
// no node any more: the walk clears its mark when it finds it empty).
void scUpdateLiveSet(ScContext *ctx, ULONG regClass, EuInstr *instr, ULONG *live, UCHAR *liveComps,
                     ULONG *liveWords = nullptr);
