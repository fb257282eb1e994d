// Dominance of a function's blocks, an analysis of the core: immediate
// dominators with the dominator tree and the dominance frontiers from the
// entry block, and immediate post-dominators towards the exit block. Both
// follow the flow edges of scFlowSuccessors over the blocks the entry
// reaches. The results sit on the block records (idom, domChildren,
// frontier, ipdom); the tree and frontier nodes are held in the work
// record until the analysis is released, which the pipeline does after
// every step that the analysis list (passes.def) names as invalidating it.
#pragma once

#include "compiler/core/compile.h"

// A node of a block's dominator-tree children or of its dominance frontier.
struct ScDomChild {
    LONG block;
    ScDomChild *next;
};

// One function's held nodes (client memory).
struct ScDominance {
    ScDomChild *children; // one per block of the function
    ScDomChild *frontier; // every frontier entry of the function
    ULONG held;           // bits of ScAnalysis held for the function
};

// The analyses of the list, in its order.
enum class ScAnalysis : ULONG {
#define SC_ANALYSIS(slot, routine, invalidatedBy) slot,
#include "compiler/core/passes.def"
    count
};

// The flow successors of block b inside its function: the two successor
// slots that name valid blocks, and the exit block after a return (slot 2).
// Returns their number; out[] the blocks, slot[] the slot of each.
ULONG scFlowSuccessors(const ScFunction *fn, LONG b, LONG out[3], ULONG slot[3]);

// Immediate dominators (idom, -1 for the entry and the blocks it does not
// reach), the dominator tree (domChildren: each block's children, the last
// in postorder first) and the dominance frontiers (frontier: the joins
// whose dominance ends at the block, the latest found first) of the
// function's blocks. S_OK, E_OUTOFMEMORY (nothing held) or E_INVALIDARG.
HRESULT scComputeDominators(ScContext *ctx, ULONG function);
// Immediate post-dominators (ipdom, -1 for the exit and the blocks without
// a way there) over the reversed edges of the blocks the entry reaches,
// when the exit is among them. S_OK, E_OUTOFMEMORY or E_INVALIDARG.
HRESULT scComputePostDominators(ScContext *ctx, ULONG function);
// Whether the analysis is held for the function.
bool scAnalysisHeld(const ScContext *ctx, ScAnalysis analysis, ULONG function);
// Releases the analysis for every function: its fields on the block records
// are reset and its nodes given back.
void scReleaseAnalysis(ScContext *ctx, ScAnalysis analysis);
// Whether a step invalidates the analysis (the list's third column).
bool scStepInvalidates(ScStep step, ScAnalysis analysis);
// Releases every held analysis the step invalidates.
void scInvalidateAnalyses(ScContext *ctx, ScStep step);
