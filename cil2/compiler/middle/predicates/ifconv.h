// If-conversion's records: signed-integer sets in a per-function node pool,
// the per-block predicate words, and the branch-around of converted regions
// that the rewrite runs over each function.
#pragma once

#include "compiler/core/context.h"

// Block flags of if-conversion.
#define SC_BLOCK_PREDICATED 0x80u // has a condition predicate
#define SC_BLOCK_LOOP_PREDICATE 0x100u
#define SC_BLOCK_JOIN_TARGET 0x200u // records the target of the branch that skips it
#define SC_BLOCK_RETURN_JOIN 0x400u // ... and is a return block

// Condition and loop predicates are registers from here on.
#define SC_IFC_PREDICATE_BASE 0x5000u
// Loops open at once that the analyses follow (more: E_NOTIMPL).
#define SC_IFC_MAX_OPEN_LOOPS 64u
// Branch-around runs for functions of at most this many regions.
#define SC_IFC_MAX_REGIONS 64u
// Regions of at most this many instruction slots keep no branch.
#define SC_IFC_SHORT_REGION 8u

// Option bits of the low word.
#define SC_OPT_L_BRANCH_AROUND 0x400u
#define SC_OPT_L_KEEP_SM4_LOOP_BRANCH 0x80000u
// Branches kept out of batches of fetches of one depth: the bit chip 13's compiles set.
#define SC_OPT_L_TEXTURE_BATCHES SC_OPT_L_CHIP13

struct ScIntSetNode {
    LONG value;
    LONG next; // -1 ends the list
    ULONG mark;
};
struct ScIntSetPool {
    ScIntSetNode *nodes;
    ULONG count;
    ULONG capacity;
};
struct ScIntSet {
    LONG count;
    LONG head; // -1 empty
    LONG tail;
};

struct ScIfcBlock {
    ScIntSet postDominators;
    ScIntSet immediatePostDominator;
    ScIntSet controlDependence; // +b: runs when b takes successor 0, -b: successor 1
    LONG conditionPredicate;    // with SC_BLOCK_PREDICATED
    ScIntSet predicateSet;      // the dependences the predicate stands for
    LONG loopPredicate;         // with SC_BLOCK_LOOP_PREDICATE
    EuInstr *joinTarget;        // with SC_BLOCK_JOIN_TARGET
};

// Puts branches around the function's large predicated regions so that
// they are skipped when no lane needs them. polarity holds a bit per
// predicate number that was written itself (its partner was not); blocks
// holds one record per block of the function. S_OK or E_OUTOFMEMORY.
HRESULT scBranchAroundRegions(ScContext *ctx, ULONG function, const ULONG *polarity, const ScIfcBlock *blocks,
                              const ScIntSetPool *pool);
// In a return block of a function that keeps its return address on the
// stack: a branch to the function's end, taken when the condition is false
// for every lane. S_OK or E_OUTOFMEMORY.
HRESULT scAddEarlyExit(ScContext *ctx, ULONG function, LONG block, const EuSource &condition);

// ---- Sets ------------------------------------------------------------------
// Appends value with a mark (the pool grows by 128 nodes). S_OK or E_OUTOFMEMORY.
HRESULT scSetAdd(ScContext *ctx, ScIntSetPool *pool, ScIntSet *set, LONG value, ULONG mark);
void scSetRemove(ScIntSetPool *pool, ScIntSet *set, LONG value);
bool scSetContains(const ScIntSetPool *pool, const ScIntSet &set, LONG value);
// to = from, reusing to's nodes. S_OK or E_OUTOFMEMORY.
HRESULT scSetCopy(ScContext *ctx, ScIntSetPool *pool, ScIntSet *to, const ScIntSet &from);
bool scSetEqual(const ScIntSetPool *pool, const ScIntSet &a, const ScIntSet &b);
// Every value of a is in b.
bool scSetSubset(const ScIntSetPool *pool, const ScIntSet &a, const ScIntSet &b);
// Every value's negation of a is in b.
bool scSetNegSubset(const ScIntSetPool *pool, const ScIntSet &a, const ScIntSet &b);
// a = a and b.
void scSetIntersect(ScIntSetPool *pool, ScIntSet *a, const ScIntSet &b);
// Bit 0: value present without mark, bit 2: with mark, bit 1: its negation present.
ULONG scSetMembership(const ScIntSetPool *pool, const ScIntSet &set, LONG value);
void scFreeIntSetPool(ScContext *ctx, ScIntSetPool *pool);

// ---- Analyses --------------------------------------------------------------
// Records for every block of a function (blocks' count entries), empty sets.
void scInitIfcBlocks(ScIfcBlock *blocks, ULONG count);
// Post-dominator sets and immediate post-dominators of the function's blocks.
HRESULT scPostDominators(ScContext *ctx, ULONG function, ScIntSetPool *pool, ScIfcBlock *blocks);
// Control dependence sets from the post-dominators.
HRESULT scControlDependence(ScContext *ctx, ULONG function, ScIntSetPool *pool, ScIfcBlock *blocks);
// Condition predicates: blocks of the same dependences share a number, a
// block of the one opposite dependence takes the partner of a pair (pairs start at even
// numbers, so a partner is n XOR 1). Then the header of every loop left by
// a BREAK takes a loop predicate of its own. *counter runs on across
// functions.
HRESULT scAssignPredicates(ScContext *ctx, ULONG function, ScIntSetPool *pool, ScIfcBlock *blocks,
                           ULONG *counter);
// The blocks of a loop whose header has a loop or condition predicate take
// that number when they have none.
void scInheritLoopPredicates(ScContext *ctx, ULONG function, ScIfcBlock *blocks);

// ---- The pass ----------------------------------------------------------------
// Rewrites every function into straight-line code guarded by predicates
// (blocks are rebuilt after it). S_OK; E_OUTOFMEMORY; E_NOTIMPL, with nothing
// changed, for flow it does not convert (switches, the second break form,
// the two-way and predicate branches of other passes, SM4 loop heads,
// recursion, more than 64 open loops); E_FAIL when a function was left
// half-rewritten.
HRESULT scIfConvert(ScContext *ctx);
