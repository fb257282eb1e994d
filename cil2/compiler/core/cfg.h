// Functions, blocks and call-graph edges. The compiler keeps each function of
// a shader (index 0 the main program) as one ScFunction and cuts its
// instruction lists into ScBlock records; links between records are indices
// with -1 for none.
#pragma once

#include <ntdef.h>

struct IlInstr;
struct EuInstr;

#define SC_MAX_PREDECESSORS 128

// Block flags.
#define SC_BLOCK_VALID 0x1u
#define SC_BLOCK_VISITED 0x2u
#define SC_BLOCK_JOINED 0x4u
#define SC_BLOCK_REMOVED 0x8u
#define SC_BLOCK_LOOP_PLACEHOLDER 0x10u
#define SC_BLOCK_FLAGS2_BIT5 0x20u
#define SC_BLOCK_LOOP_HAS_BREAK 0x40u
#define SC_BLOCK_KEPT_JUMP_TARGET 0x800u
#define SC_BLOCK_UNIFORM_BRANCH 0x1000u

struct ScBlock {
    ULONG flags;
    LONG kind;       // flow kind of its last instruction
    ULONG word2;     // cleared at initialisation
    ULONG loopDepth; // 0 outside loops
    IlInstr *firstIl;
    IlInstr *lastIl;
    EuInstr *firstEu; // both null in an empty block
    EuInstr *lastEu;
    ULONG word8;                    // cleared at initialisation
    LONG succ[2];                   // two-way: 0 fall-through, 1 branch target
    LONG pred[SC_MAX_PREDECESSORS]; // -1 terminated
    void *preSets;                  // the block's partial-redundancy sets
    void *copySets;                 // the block's copy-propagation sets
    LONG dfWords[4];                // data-flow words
    LONG loopMembers;               // first block of the loop this block heads, -1 none
    LONG loopNext;                  // next block of its enclosing loop's member list
    LONG loopHeader;                // enclosing loop's header, 0 outside loops
    LONG loopId;
    ULONG forcedSplits; // consecutive forced splits before this block
    LONG rematWeb;      // constant computation rematerialised into the block
    LONG rematDef;
    // Sparse constant propagation's value graph.
    struct ScScpPhi *phis; // phi list
    // Dominance while the analysis is held (core/dominance.h).
    LONG idom;                      // immediate dominator, -1 none
    LONG ipdom;                     // immediate post-dominator, -1 none
    struct ScDomChild *domChildren; // dominator-tree children
    struct ScDomChild *frontier;    // dominance frontier
    ULONG visits;                   // executable incoming edges seen by the solver
};

struct ScDfBlock;
// Per-function, per-register-class data-flow record: one ScDfBlock per block
// in the solver's order, and one set memory holding the function's entry and
// exit sets, then A, B and C of every record. Both stay allocated between
// solves and grow only when too small.
struct ScFunctionDf {
    ScDfBlock *records; // client memory
    ULONG recordCount;
    ULONG recordCapacity;
    ULONG setBytes; // capacity of the set memory
    ULONG *sets;    // client memory
    ULONG *entry;
    ULONG *exit;
    ULONG *firstBlockSet;
};

// Function flags.
#define SC_FUNC_INLINE_CANDIDATE 0x1u
#define SC_FUNC_RECURSIVE 0x2u // calls itself, or lies on a call cycle
#define SC_FUNC_CALLS_NOTHING 0x4u
#define SC_FUNC_PREDICATED_CALL 0x8u // called through a predicated conditional call
#define SC_FUNC_DEEP_CALLS 0x10u     // reaches a recursive or too deeply nested call: never inlined
#define SC_FUNC_ONE_RETURN 0x20u
#define SC_FUNC_BLOCKS_BUILT 0x40u
#define SC_FUNC_MANY_RETURNS 0x80u
#define SC_FUNC_CALLED_MORE 0x100u
#define SC_FUNC_REACHABLE 0x200u

// Blocks a function starts with, and the growth step of its block array.
#define SC_FUNC_BLOCKS 64u
// Calls nested deeper than this make every caller depth-limited.
#define SC_MAX_CALL_DEPTH 32u

struct ScFunction {
    ULONG flags;
    LONG label; // label number, -1 for the main program
    IlInstr *firstIl;
    IlInstr *lastIl;
    EuInstr *firstEu;
    EuInstr *lastEu;
    EuInstr *returnPoint;
    ULONG minDepth;
    ULONG maxDepth; // -1 on or under a cycle
    ULONG callCount;
    ULONG condCallCount;
    ULONG *functionBits; // functions through which a recursion closes
    ScBlock *blocks;     // client-allocated
    ULONG blockCapacity;
    ULONG blockCount; // blocks in use beyond the two pseudo-blocks
    ULONG switchCount;
    ULONG ifCount;
    ULONG loopCount;
    ULONG deepestLoop;
    LONG callers; // ScCallEdge list heads, -1 empty
    LONG callees;
    ULONG workFlag; // on the stack or queued during the walks
    ULONG *blockBits;
    ULONG group;
    ScFunctionDf dfRecords[2]; // class 0, and classes 1-3 shared
    ScFunctionDf *df;          // the current class's record
    LONG loopCounterSlot;      // -1 until assigned
    LONG linkRegister;
    ULONG returnsMarked;
    ULONG ifConvertedRegions;
    ULONG loopsFound; // loops found by the block ordering
};

struct ScCallEdge {
    LONG function; // the callee in a caller's list, the caller in a callee's list
    LONG block;    // block holding the call
    LONG value;
    ULONG dead; // set when the call site's block is removed; not followed by the walks
    LONG next;  // -1 ends the list
};
