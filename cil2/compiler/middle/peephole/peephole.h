// Peephole rewrites of the multiply-add forms and of small integer
// immediates, one instruction at a time; scPeepholeRewrites drives them.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/context.h"

// A multiply-add by a known 0, 1 or -1 becomes a move, a multiply or an add.
// a x 0 + c gives c whatever a holds (NaN and infinity are not carried, as
// Direct3D 9 has it), and a x b + 0 gives the product (a -0 product then
// stays -0 where the add gave +0).
void scSimplifyMadConstants(ScContext *ctx, EuInstr *in);

// The word constant source k of an instruction reads, when the constant
// table knows it and the program cannot change it.
bool scKnownConstWord(const ScContext *ctx, const EuInstr *in, ULONG k, ULONG *value);

// A move-immediate's small value goes into the immediate form of the
// integer instructions of its block that read it; a shift by a known amount
// goes into the operand-shift field of the integer instructions that read
// its result. Returns S_OK or E_OUTOFMEMORY (no selector slot).
// With the block's index (uses, in at position pos) the walks visit only the
// instructions that touch the registers they follow.
struct ScBlockUses;
HRESULT scFoldShiftsAndImmediates(ScContext *ctx, ScBlock *b, EuInstr *in, const ScBlockUses *uses = nullptr,
                                  ULONG pos = 0);

// A multiply-add of a vertex shader becomes a multiply into a fresh
// temporary and an add. Returns the instruction the walk goes on from.
EuInstr *scSplitMad(ScContext *ctx, ScFunction *f, ScBlock *b, EuInstr *in);

// Scalar code: a multiply or multiply-add heads a chain of accumulates that
// take in the multiply-adds of its block adding into its result (the
// instructions between go in front of it). Returns 1 when it built or grew
// a chain.
LONG scChainMulAdd(ScContext *ctx, ScBlock *b, EuInstr *head);
// From the consumer to the end of the block: E_ABORT (0x80004004) when an instruction
// after it reads a member's result, else 0 when every member's result is
// overwritten there (the consumer included), 1 when one is still live.
LONG scChainUsesFree(ScContext *ctx, ScBlock *b, EuInstr *const *members, ULONG count, EuInstr *consumer);

// Scalar code: a multiply-add of three different registers, two or more of
// them inputs, becomes a chained multiply and accumulate. Returns the
// instruction the walk goes on from.
EuInstr *scSplitMadInputs(ScContext *ctx, EuInstr *in);

// A node fresh from the pool keeps its old operation's words: an inserted
// arithmetic instruction gets them all cleared first (no flags, guard,
// condition, run, chain or branch; sources 1 and 2 absent).
void scResetInsertedArith(EuInstr *in);
// A source that reads a whole register through the identity selectors.
void scPlainRegisterSource(EuSource *s, ULONG reg);
