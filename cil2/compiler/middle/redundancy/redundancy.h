// Local common subexpressions and partial redundancy elimination: the
// expression table they share, its equality and kill rules, the block walk of
// local CSE and the lazy-code-motion pass over the whole shader.
#pragma once

#include "compiler/core/context.h"

// ---- The expression table -----------------------------------------------------
// Creates the table empty (64 entries); frees it with every occurrence array.
HRESULT scCseInitTable(ScContext *ctx);
void scCseFreeTable(ScContext *ctx);
// Whether the instruction computes the same value as the earlier candidate.
bool scCseEqual(const EuInstr *candidate, const EuInstr *instr, bool wholeRegister);
// The hash of every field equality compares: computed once per instruction
// for its lookup and its entry.
ULONG scCseKey(ScContext *ctx, const EuInstr *instr);
// Appends an entry for the instruction (of that key) unless it overwrites one
// of its own sources; with representativeOnly the entry keeps only the
// instruction, else an occurrence array holding it.
HRESULT scCseAddExpr(EuInstr *instr, ULONG key, ScContext *ctx, bool representativeOnly);
// Unlinks every live entry the instruction's writes invalidate (and marks
// the others whose destination they reach, as scCseNoteWrite); calls fn
// for each of them instead; whether it writes an operand of rep.
void scCseKillExprs(ScContext *ctx, const EuInstr *writer);
void scCseForEachInvalidated(ScContext *ctx, const EuInstr *writer, void (*fn)(void *, LONG), void *cookie);
bool scCseWritesOperand(ScContext *ctx, const EuInstr *x, const EuInstr *rep);
// Marks the live entries whose destination the instruction's write reaches
// (any, for a call or a write through an index): an entry's destination
// still holds its value at its first replacement unless marked.
void scCseNoteWrite(ScContext *ctx, const EuInstr *writer);
// The first live entry whose representative (or first occurrence) equals the
// instruction (of that key), from entry `after` on (-1: from the first), or -1.
LONG scCseFindEqual(ScContext *ctx, const EuInstr *instr, ULONG key, LONG after);
// Appends an occurrence to an entry (the array grows by 16).
HRESULT scCseAddOccurrence(ScContext *ctx, LONG entry, EuInstr *instr);

// Whether an instruction may take part: neither indexed, nor flow, emission,
// a store or an address setter, nor predicated or chained, nor one whose
// value the single move of a replacement cannot carry.
bool scCseCandidate(const EuInstr *instr, bool vector);
// The adds and subtractions with carry, and every add or subtraction (they
// set the carry of each component they write: scCarryComponents); whether
// an instruction after x in its block reads the carry of one of the
// components before an add sets it again.
bool scReadsCarry(ULONG opcode);
bool scSetsCarry(ULONG opcode);
ULONG scCarryComponents(const EuInstr *instr, bool vector);
bool scCarryReadAfter(const EuInstr *x, ULONG components, bool vector);
// A call, or a write through an index: it may change any register.
bool scCseWritesAnywhere(const EuInstr *instr);
// A plain copy between registers (entered in the copy table, never an expression).
bool scCseIsCopy(const EuInstr *instr);

// A fresh register for an expression's value: a predicate for a predicate
// destination, else a temporary of the middle passes.
HRESULT scCseNewValueReg(ScContext *ctx, LONG kind, ULONG *reg);
// Makes node a move of value register v (of kind) into dst, covering run
// further components (identity selectors in whole-register code).
void scCseMakeMove(EuInstr *node, const EuDest &dst, ULONG run, ULONG v, LONG kind, bool vector);
// Turns an occurrence into the move from its expression's value register.
void scCseTurnIntoMove(EuInstr *instr, ULONG v, LONG kind, bool vector);

// ---- Local CSE ----------------------------------------------------------------
HRESULT scLocalCseBlock(ScContext *ctx, ULONG function, ULONG block, bool *changed);
// Replaces the instruction by a move from an equal available expression's
// value register; *replaced tells whether it did (key: scCseKey of it). E_OUTOFMEMORY or E_NOTIMPL
// when the move or the register cannot be had (nothing is changed then).
HRESULT scCseReplace(ScBlock *block, ScContext *ctx, ULONG function, EuInstr *instr, ULONG key, bool *replaced);

// A fresh instruction at the end of a real block, in front of the flow
// instruction that closes it (a branch to the block's first instruction
// now reaches the new one).
HRESULT scInsertBlockEnd(ScContext *ctx, ScFunction *f, LONG block, EuInstr **node);

// Re-creates each value computed from constants only at the start of the
// blocks that read it (over the class-0 webs, which it keeps consistent).
HRESULT scRematConstWebs(ScContext *ctx);
