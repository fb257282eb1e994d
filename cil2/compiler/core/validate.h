// The instruction lists' invariants, checked on demand: the IL list and each
// function's EU list (links both ways, list ends, owners), the blocks
// (membership, first and last nodes, edges both ways, predecessor lists),
// the call edges (existing functions, both lists, recursion flags) and the
// register numbers of EU operands (inside the spaces registers.h defines)
// and the branch targets with their counts.
// The test build runs it after every step; the fuzz targets on every input.
#pragma once

#include "compiler/core/context.h"

enum class ScCheck : ULONG {
    none,
    ilFirstHasPrev,    // the list's first node has a predecessor
    ilBackLink,        // a node's successor does not point back at it
    ilCycle,           // the list is longer than the IL pool
    ilOwner,           // a node belongs to another context or lies outside the pool
    ilFunctionEnds,    // a function has a first node but no last one, or the other way round
    ilFunctionRange,   // a function's last node does not follow its first one
    ilNodeFunction,    // a node of a function's blocks names another function
    ilPredicate,       // a predicate guard outside the predicate numbers
    euEnds,            // a function's first node has a predecessor or its last one a successor
    euBackLink,        // a node's successor does not point back at it
    euUnterminated,    // walking from the first node does not reach the last one
    euOwner,           // a node names another function or lies outside the EU pool
    blockEnds,         // a block has a first node but no last one, or the other way round
    blockMember,       // a node of a block names another block, or the block leaves its function's list
    blockSuccessor,    // a successor is not a valid block
    blockPredecessor,  // a predecessor is not a valid block
    blockEdgeMirror,   // an edge is in one block's successors but not the other's predecessors, or back
    callEdgeFunction,  // a call edge names a function that does not exist
    callEdgeLink,      // a call-edge list runs past the edge array or round in a circle
    callEdgeMirror,    // a call appears in the caller's list but not in the callee's
    recursionFlag,     // a reachable function calls itself and is not marked recursive
    recursionDepth,    // a recursive function has a bounded call depth
    operandKind,       // an operand of an unknown kind
    generalRegister,   // a general register outside the general-register spaces
    predicateRegister, // a predicate register (operand or condition slot) outside the predicate numbers
    branchTarget,      // a branch names an instruction that is in no function's list
    branchCount,       // an instruction's branch-target count is not the number of branches that name it
};

struct ScValidation {
    ScCheck check; // ScCheck::none when every condition holds
    LONG function; // -1 when the failure is not inside a function
    LONG block;    // -1 when not inside a block
    LONG node;     // IL pool index or EU node id, -1 for none
    char message[160];
};

// The name of a condition ("eu.back-link", ...).
const char *scCheckName(ScCheck check);
// S_OK when every condition holds; E_FAIL with the first failed condition,
// its object and a message naming both in *result.
HRESULT scValidate(const ScContext *ctx, ScValidation *result);
