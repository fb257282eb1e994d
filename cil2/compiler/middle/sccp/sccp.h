// Sparse conditional constant propagation over the EU lists of all functions
// at once: instruction folding and constant placement, the value graph with
// its phis, the lattice solver, and the rewrite with branch threading.
#pragma once

#include "compiler/core/context.h"

// Option bits of this area (high word).
#define SC_OPT_H_RUNTIME_EXPRS 0x400u   // run-time constant expressions
#define SC_OPT_H_THREAD_BRANCHES 0x800u // branch threading
// Low word: reassociation keeps the per-operation record lists.
#define SC_OPT_L_REASSOCIATION 0x8000u

// Blocks of all functions above which the pass leaves a shader alone.
#define SC_SCP_MAX_BLOCKS 2500u
// Deepest renaming recursion; deeper shaders are left alone.
#define SC_SCP_MAX_DEPTH 64u

// ---- Instruction folding and constant placement ----------------------------
// Folds in (all sources constants) into result: 0 folded (or, with a run-time
// source, recorded; with commit 0: recordable), 1 not foldable, E_OUTOFMEMORY.
// component matters for dot products only. Without commit the four folded
// words go to result->imm and nothing else of result changes.
HRESULT scFoldInstruction(EuInstr *in, ULONG component, ScContext *ctx, EuSource *result, ULONG commit);
// Fills result with a constant-table operand holding values (four words,
// the first alone in scalar mode), or an immediate when the table is full.
// values null reserves room for a run-time value.
void scPlaceFoldedConst(ScContext *ctx, const ULONG *values, EuSource *result);
void scReserveRuntimeConstSlot(ULONG slot, ScContext *ctx);
void scCollapseConstExprSource(ScConstExprSource *source, ULONG last);
// Whether a constant-table operand of in reads values the compiler knows:
// every slot it reads has a compiler-written value, none of its register is
// supplied at run time or marked not to be folded.
bool scConstOperandKnown(const ScContext *ctx, const EuInstr *in, const EuSource &s);
// outer applied after inner.
ULONG scComposeModifiers(ULONG outer, ULONG inner);

// The operation's reduction to one source when source i holds value: the
// index of that source, or -1 (identity folding's decision table).
LONG scIdentityOperand(ULONG i, ULONG value, const EuInstr *in);

// ---- The pass --------------------------------------------------------------
HRESULT scSparseConstProp(ScContext *ctx);
// Records in the first chunk of value-graph pool 1-6 (phi operands, phis,
// definition sites, variables, renaming entries, uses) for a shader of
// blockSum blocks in that many functions.
ULONG scScpPoolRecords(ULONG pool, ULONG blockSum, ULONG functions);
// The phis of a shader's value graph, built and released again (tests and
// the demonstration): up to capacity of them into views, their number into
// *count; S_FALSE when the graph declines, E_OUTOFMEMORY.
struct ScScpPhiView {
    LONG function;
    LONG block;
    ULONG reg;       // register (scalar code: the register names the component)
    ULONG component; // geometry shaders
    ULONG args;      // operands, one per incoming edge
    ULONG filled;    // operands a definition reached
    ULONG keys[4];   // the first operands' definitions, block | function << 16 (-1 none)
};
HRESULT scScpViewValueGraph(ScContext *ctx, ScScpPhiView *views, ULONG capacity, ULONG *count);
