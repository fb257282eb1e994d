// Basic blocks of a function and the control-flow graph over them. Blocks 0
// and 1 are the entry and exit pseudo-blocks, real blocks start at 2 and the
// array ends at the first block whose valid bit is clear. Every index read
// from an instruction (a branch's target block, a call's callee) is checked
// before it indexes an array: instruction lists made from a malformed shader
// may branch anywhere or nowhere.
#pragma once

#include "compiler/core/context.h"

// Flow kinds of instructions and blocks.
enum ScFlowKind : LONG {
    SC_FLOW_NONE = 0,
    SC_FLOW_IF_BOOL = 1,
    SC_FLOW_BRANCH = 2,
    SC_FLOW_IF_REG = 3,
    SC_FLOW_BREAK_BRANCH = 4,
    SC_FLOW_ELSE = 5,
    SC_FLOW_LOOP = 6,
    SC_FLOW_ENDLOOP = 7,
    SC_FLOW_REP = 8,
    SC_FLOW_ENDREP = 9,
    SC_FLOW_BREAK = 10,
    SC_FLOW_CONTINUE = 11,
    SC_FLOW_SWITCH = 12,
    SC_FLOW_SWITCH_BRANCH = 13,
    SC_FLOW_BREAK2 = 14,
    SC_FLOW_CALL = 15,
    SC_FLOW_CALL_COND = 16,
    SC_FLOW_RET = 17,
    SC_FLOW_TWO_WAY = 18,
    SC_FLOW_PRED_BRANCH = 19,
    SC_FLOW_END = 21,
};

// Calls fn(index, block) for every valid block of f: blocks 0 and 1, then the
// blocks from 2 up to the first whose valid bit is clear.
template <typename F> void scEachValidBlock(ScFunction *f, F fn)
{
    if (f == nullptr || f->blocks == nullptr)
        return;
    for (ULONG b = 0; b < f->blockCapacity; ++b) {
        if (!(f->blocks[b].flags & SC_BLOCK_VALID)) {
            if (b >= 2)
                break;
            continue;
        }
        fn(b, f->blocks[b]);
    }
}

// Flow kind of an IL instruction, for the IL blocks.
LONG scIlFlowKind(const IlInstr *instr);

// Valid, unlinked, empty.
void scInitBlock(ScBlock *block);
// When both blocks are valid: successor slot of from = to, and from appended
// to to's predecessors; a 129th is not recorded and sets the work record's
// build fault (E_NOTIMPL).
void scAddEdge(ULONG function, ScContext *ctx, LONG from, LONG to, ULONG slot);
// The successor slot of a block of this flow kind that its branch takes:
// 1 for a two-way block, 0 for a jump, -1 for a kind without a branch edge.
LONG scBranchEdgeSlot(LONG kind);
// Takes every entry of pred out of the block's list and closes the gap, so
// the entries after it stay before the -1 that ends the list.
void scRemovePredecessor(ScBlock *block, LONG pred);
void scUnlinkEntryFromExit(ULONG function, ScContext *ctx);
// Marks every block not reachable from block 2 removed, takes it out of its
// successors' predecessor lists and removes its instructions.
HRESULT scRemoveUnreachableBlocks(ScContext *ctx, ULONG function);
// Sets the visited bit on block and on every block reachable from it.
HRESULT scMarkReachableBlocks(ScContext *ctx, ULONG function, LONG block);

// Depth-first walks from block over successors (slot 0 first) or over the
// predecessor entries. Each appends the blocks it visits, in records of six
// words with the block index first, to records (room for capacity records);
// *count is the number of records so far. Visited bits are set, never
// cleared: callers clear them first.
#define SC_ORDER_RECORD_WORDS 6
HRESULT scDfsPreorder(ScContext *ctx, ULONG function, LONG block, ULONG *records, ULONG capacity,
                      ULONG *count);
HRESULT scDfsPostorder(ScContext *ctx, ULONG function, LONG block, ULONG *records, ULONG capacity,
                       ULONG *count);
HRESULT scDfsPredPreorder(ScContext *ctx, ULONG function, LONG block, ULONG *records, ULONG capacity,
                          ULONG *count);

// Before the EU blocks are rebuilt: branch targets from the blocks, their
// counts, and every block invalidated.
void scClearUseCounts(ScContext *ctx);

// Shared by the block operations.
ScFunction *scFunctionAt(ScContext *ctx, ULONG function);
// The block when index names a valid block of f, else null.
ScBlock *scValidBlock(ScFunction *f, LONG index);
// Makes room for block index in f's array (growing by step blocks, new ones
// zeroed); S_OK or E_OUTOFMEMORY.
HRESULT scReserveBlock(ScContext *ctx, ScFunction *f, ULONG index, ULONG step);
