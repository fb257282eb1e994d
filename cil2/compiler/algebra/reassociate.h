// Operand-tree reassociation over the EU lists: chains of single-use
// operations of one algebraic kind within a block, seen as trees of
// operands and rewritten (equal predicates merged, constants gathered and
// folded, logarithm and reciprocal-square-root pairs merged, the tree
// rebalanced to shorten its dependence chain).
#pragma once

#include "compiler/core/context.h"

// Node instructions of the tree being built and rewritten carry this flag.
#define EU_F_IN_TREE 0x800000u
// Deeper operands stay leaves.
#define SC_TREE_MAX_NODES 1001u
// Growth step of the node and leaf arrays.
#define SC_TREE_STEP 32u

struct ScTreeNode {
    LONG left, right; // leaf index when the side's leaf bit is set, else a child node index
    LONG leftHeight, rightHeight;
    LONG parent; // -1 for the root
    EuInstr *instr;
    ULONG leafBits; // bit 0: left is a leaf; bit 1: right is a leaf
    ULONG valid;    // 0 once an exchange at this node was refused, or the node is gone
    ULONG done;     // heights computed
    UCHAR map[4];   // geometry shaders: the root component each written component feeds (4 none)
};

struct ScTreeLeaf {
    EuInstr *instr; // the instruction whose operand it is; a value record's transcendental
    ULONG slot;     // operand slot, 0 or 1
    LONG node;      // node index; a value record's: the ordinary leaf of the value it computes
    ULONG value;    // 1: value record
    ULONG active;   // 0 once folded or merged away
    UCHAR map[4];
};

// Where a register is read: one entry per read operand or guard of every
// instruction, sorted by register.
struct ScTreeRead {
    ULONGLONG key; // kind, then the register
    ULONG where;   // function << 16 | block
    ULONG pad;
};

// One per pass, reused for every tree.
struct ScOperandTree {
    ScTreeNode *nodes;
    ULONG nodeCount, nodeCapacity;
    ScTreeLeaf *leaves;
    ULONG leafCount, leafCapacity;
    LONG root;
    // The pass's reads of every block, made once: whether a value reaching
    // the end of its block is read elsewhere. readsUnknown: some read is
    // indexed, so any register may be.
    ScTreeRead *reads;
    ULONG readCount;
    ULONG readsUnknown;
};

HRESULT scReassociateBlock(ScContext *ctx, ScOperandTree *tree, ULONG function, LONG block);
HRESULT scBuildOperandTree(ScContext *ctx, ULONG function, LONG block, LONG node, ScOperandTree *tree, ULONG negate,
                           ULONG top);
HRESULT scRewriteOperandTree(ScContext *ctx, ULONG function, LONG block, ScOperandTree *tree);
// Swaps the operand of node a's slot with that of node b's slot (a slot of
// -1 stands for the whole subtree of the node, taken at its parent): 1 when
// done, 0 when refused.
ULONG scExchangeTreeOperands(ScContext *ctx, ScOperandTree *tree, ULONG function, LONG block, LONG nodeA, LONG slotA,
                             LONG nodeB, LONG slotB);
