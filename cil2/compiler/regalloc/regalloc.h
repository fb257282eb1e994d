// Register allocation: the allocation graph over the webs of one register
// class, interference and operand conflicts, spill costs, graph colouring of
// the temporaries with spilling to the scratch store, and the predicate
// allocator with its spilling into temporaries.
//
// The graph keeps its neighbour sets sparse: each node holds a vector of the
// 32-bit numbers of its interference neighbours and one of its operand
// conflicts, carved from slabs of client memory (none larger than a slab, so
// a long program takes no huge block). "Already adjacent" is answered by a
// scan of the shorter vector, or, while a node adds many edges at once (an
// edge batch: the interference walk's definitions, a split copy), by a bit
// array over the nodes that marks the batch node's neighbours and is
// cleared bit by bit afterwards. A matrix of n x n bits would not fit a
// long program (16,000 webs take 32 MB). The simplify phase walks a heap of
// (degree, node) and a heap of (cost / degree, node), so a graph costs
// O((n + e) log n) to colour.
//
// Input policy: the instruction lists come from the passes before, built from
// the application's tokens. Every table index is checked before use; the
// fixed-size tables (the node array of twice the web count, the select
// stacks) are checked before every write, and the allocator answers E_NOTIMPL
// where it cannot place a node rather than write out of bounds.
#pragma once

#include "compiler/core/context.h"

// The default predicate's register: IL numbering for geometry programs, scalar
// numbering for the others.
inline ULONG scRaSpecialPredicate(const ScContext *ctx)
{
    return scIsGeometry(ctx) ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
}

// ---- Nodes and the graph ---------------------------------------------------
// Node state bits.
#define SC_NODE_REMOVED 0x1u
#define SC_NODE_SPILLED 0x2u
#define SC_NODE_SPLIT_COPY 0x4u
#define SC_NODE_FIRST_DEF 0x8u
#define SC_NODE_SPECIAL_MOVE 0x10u
#define SC_NODE_NEEDS_COPY 0x20u  // an input whose conflicting reads take copies
#define SC_NODE_SPLIT_ASKED 0x40u // asked for a split that could not be made: spilled
// Group word bits (a definition's flags, SC_DEF_*).
#define SC_GROUP_MEMBER SC_DEF_GROUPED
#define SC_GROUP_PRECOLORED SC_DEF_IO
#define SC_GROUP_ARRAY SC_DEF_RANGE
#define SC_GROUP_ORDINARY_MASK 0x7u

struct ScGraphNode {
    ULONG degree; // neighbours in the interference graph not yet removed
    ULONG state;  // SC_NODE_*
    ULONG reg;    // register of the web's first definition
    EuInstr *splitAt;
    LONG color; // -1 none; temporaries register x 4 + component, predicates 0-5
    ULONG web;
    LONG cost;   // spill cost, -1 never spill
    ULONG group; // group word
    LONG nextInArray;
};

// The neighbours of one node, in the order they were added.
struct ScNeighbours {
    ULONG *items;
    ULONG count;
    ULONG capacity; // a power of two, 0 before the first
};

// Where the neighbour vectors live: slabs of words taken from the client,
// handed out by bumping, with the storage of outgrown vectors kept per
// size (a power of two) for the next vector of that size.
struct ScNeighbourSlab;
#define SC_NEIGHBOUR_SIZES 32u
struct ScNeighbourStore {
    ScNeighbourSlab *first; // in the order they were taken
    ScNeighbourSlab *current;
    ULONG *freeLists[SC_NEIGHBOUR_SIZES];
    ULONG firstWords; // words of the first slab, sized from the node count
};

struct ScArrayGroup {
    LONG head; // last member linked, -1 none
    ULONG number;
    ULONG members;
    LONG key; // -1: the group of relatively addressed inputs
    ULONG keyless;
};

struct ScSplitCopies;

struct ScAllocGraph {
    ULONG regClass; // the register class whose webs the nodes are (0 temporaries, 1 predicates)
    ScGraphNode *nodes;
    ScNeighbours *adjacent;  // per node: interference neighbours
    ScNeighbours *conflicts; // per node: operand-conflict neighbours
    ScNeighbourStore store;
    ULONG interferenceEdges;
    ULONG conflictEdges;
    ULONG *marks;   // bit per node: the neighbours of the batch node
    LONG batchNode; // node of the open edge batch, -1 none
    ULONG *colored; // bit per node
    ULONG capacity; // twice the web count
    ULONG nodeCount;
    ULONG groupNodes;
    ULONG precoloredNodes;
    ULONG arrayMembers;
    ULONG spilled;
    ScArrayGroup *arrays;
    ULONG arrayCount;
    ULONG keylessArray;
    ULONG refused;         // a node could not be placed (set by the colouring)
    LONG splitInput;       // an input whose conflicting reads must take copies, -1 none
    ULONG allowSplits;     // the colouring may split live ranges
    ULONG splitsAsked;     // splits asked during the last selection
    ScSplitCopies *copies; // the allocation's split copies; null: no split can be made
    ULONG liveDefs;        // definitions the blocks' live-out sets cover (0: unknown)
    ULONG keepStorage;     // the neighbour slabs are emptied, not freed, between builds
    // The group members by (group id, node), ascending, while a colouring
    // runs (null otherwise): a group's members are found without a scan.
    ULONGLONG *groupIndex;
    ULONG groupIndexCount;
};

// Instruction ids of the split copies made so far in one allocation (kept
// sorted): their webs are marked split copies when the graph is built again.
// The copies of one round take fresh registers counted from the first free
// one, found once per round (freshKnown clear: not yet found), and the
// instructions are numbered in list order once per round. The work
// lists of one split (the operands moved to the copy, the nodes their
// instructions read beside it) are kept for the next.
struct ScSplitMove {
    EuInstr *instr;
    ULONG slot;
};
// One entry of the split copies' table of named places.
struct ScNamedPlace {
    LONG function; // -1: an empty slot
    LONG block;
    ULONG reg; // all ones: the block's own entry
    LONG place;
};
struct ScSplitCopies {
    ULONG *ids;
    ULONG count;
    ULONG capacity;
    ULONG fresh;
    ULONG freshKnown;
    ULONG numbered; // the instructions carry their places in the lists
    ScSplitMove *moves;
    ULONG moveCapacity;
    ULONG *others;
    ULONG otherCapacity;
    // The last place at which each register is named in its block, by
    // (function, block, register), for the blocks copies went into: kept
    // true as copies go in and reads move to them, emptied when the
    // instructions are numbered again.
    ScNamedPlace *named;
    ULONG namedCount;
    ULONG namedCapacity; // a power of two, or 0
};
void scFreeSplitCopies(ScContext *ctx, ScSplitCopies *copies);
// Tests: every split copy's neighbours are also found by a walk to the end
// of its block; *checked counts the copies, *differed those the two differ on.
void scSetSplitWalkCheck(ULONG *checked, ULONG *differed);

// Rounds of input copies (each followed by a rebuild of the tables) before
// the temporary allocator gives up: in the last round an input that needs
// copies is refused. Live-range splits are made during selection.
#define SC_INPUT_SPLIT_ROUNDS 8u
// Entries of the select phase's deferred stack (split copies of pre-coloured
// nodes): when it is full, the node spills instead of splitting.
#define SC_DEFERRED_ENTRIES 128u

// Largest graph the allocator takes: node and edge arrays beyond this are
// refused (E_OUTOFMEMORY) before any size is computed in 32 bits.
#define SC_GRAPH_MAX_NODES 0x100000u
#define SC_GRAPH_MAX_EDGES 0x4000000u // neighbour entries of one node

HRESULT scBuildAllocNodes(ScContext *ctx, ScAllocGraph *graph);
HRESULT scFreeAllocNodes(ScAllocGraph *graph, ScContext *ctx);
// Frees what one build made and, with keepStorage set, keeps the neighbour
// slabs for the next build of the same allocation: a round of splitting
// then maps no new blocks for its edges.
void scClearAllocGraph(ScAllocGraph *graph, ScContext *ctx);
// An interference edge (a != b); degrees grow when it is new. E_OUTOFMEMORY
// when the edge storage cannot grow.
HRESULT scAddInterference(ScContext *ctx, ScAllocGraph *graph, ULONG a, ULONG b);
HRESULT scAddConflict(ScContext *ctx, ScAllocGraph *graph, ULONG a, ULONG b);
// Takes an operand-conflict edge out (nothing when there is none).
void scRemoveConflict(ScAllocGraph *graph, ULONG a, ULONG b);
bool scInterferes(const ScAllocGraph *graph, ULONG a, ULONG b);
bool scConflicts(const ScAllocGraph *graph, ULONG a, ULONG b);
// An edge batch: while it is open, the interference edges of the node are
// answered from the mark bits, so adding many edges to one node costs one
// bit test each. One batch at a time; End clears the bits it set.
void scBeginEdgeBatch(ScAllocGraph *graph, ULONG node);
void scEndEdgeBatch(ScAllocGraph *graph);
// An interference edge between the batch node and m (nothing without an
// open batch); E_OUTOFMEMORY when the vectors cannot grow.
HRESULT scAddBatchInterference(ScContext *ctx, ScAllocGraph *graph, ULONG m);
// Calls f(neighbour) for each interference (or conflict) neighbour of a
// node, in the order the edges were added. f may add edges of other nodes.
template <typename F> void scEachNeighbour(const ScAllocGraph *g, ULONG node, bool conflicts, F f)
{
    const ScNeighbours &l = conflicts ? g->conflicts[node] : g->adjacent[node];
    for (ULONG i = 0; i < l.count; ++i)
        f(l.items[i]);
}
void scRemoveNode(ScAllocGraph *graph, ULONG node);
void scGroupNodesByComponent(const ScAllocGraph *graph, LONG out[4], ULONG groupId);
// Builds (E_OUTOFMEMORY) and frees the graph's index of group members.
HRESULT scIndexGroupNodes(ScContext *ctx, ScAllocGraph *graph);
void scFreeGroupIndex(ScContext *ctx, ScAllocGraph *graph);
inline bool scNodeColored(const ScAllocGraph *g, ULONG n)
{
    return (g->colored[n >> 5] >> (n & 31)) & 1u;
}
inline void scMarkColored(ScAllocGraph *g, ULONG n)
{
    g->colored[n >> 5] |= 1u << (n & 31);
}

// ---- Operands of a class ---------------------------------------------------
// Sources of register class regClass (1 predicates, any other the general
// registers): bit i of *present for source i and its register; the
// destination when the instruction writes one of the class.
void scGetInstrClassRegs(const EuInstr *instr, ULONG *present, ULONG regs[3], ULONG *dst, ULONG regClass,
                         ULONG *hasDst, ULONG *runCount);
// Node of the web whose definition reaches the operand (slot 0-2) or is made
// by the instruction (slot -1), -1 when none.
LONG scNodeOfOperand(ScContext *ctx, const EuInstr *instr, LONG slot, ULONG comp, ULONG reg);

// ---- Graph building --------------------------------------------------------
// Calls f(def) for each definition in a block's live-out set, walking the
// set's words by lowest set bit.
template <typename F> void scEachLiveOutDef(ScContext *ctx, const ScDfBlock &rec, F f)
{
    const ScDefUseSet *s = scCurrentSet(ctx);
    if (rec.c == nullptr || s == nullptr)
        return;
    const ULONG words = scSetWords(s->defCount);
    for (ULONG i = 0; i < words; ++i)
        for (ULONG bits = rec.c[i]; bits != 0; bits &= bits - 1) {
            const ULONG d = 32 * i + static_cast<ULONG>(__builtin_ctz(bits));
            if (const ScDef *def = d < s->defCount ? scDefAt(ctx, static_cast<LONG>(d)) : nullptr)
                f(def);
        }
}

HRESULT scBuildInterference(ScContext *ctx, ScAllocGraph *graph);
HRESULT scBuildOperandConflicts(ScContext *ctx, ScAllocGraph *graph);
// Vector mode: later writes of a texture result's register that may run
// before the result lands get the texture-overwrite mark (flags bit 4,
// texOverwrite): up to its first read in its block, or, unread there, every
// write of it in the blocks reachable from its block.
HRESULT scMarkTextureOverwrites(ScContext *ctx);
// Spill costs (-1 never spill), saturating at the largest positive cost.
HRESULT scComputeSpillCosts(ScContext *ctx, ScAllocGraph *graph, ULONG spillMove);
// Cost of one occurrence: 256 x 8^depth x (run + 1), saturated.
ULONG scOccurrenceCost(ULONG depth, ULONG run);

// ---- Temporaries -----------------------------------------------------------
// Colour limit (registers) and the staging base of spilled temporaries.
inline ULONG scColorLimit(const ScContext *ctx)
{
    return scIsGeometry(ctx) ? 15u : 63u;
}
inline ULONG scStagingBase(const ScContext *ctx)
{
    return 4 * scColorLimit(ctx);
}
HRESULT scColorGraph(ScContext *ctx, ScAllocGraph *graph, ULONG k);
// The register components operand 0-2 of an instruction reads: the
// selector of each result component (all four for four-component dot
// products, texture-class instructions and the scratch store; x, y, z and
// x, y for the shorter dot products; else the write mask).
ULONG scOperandComponentMask(ULONG operand, const EuInstr *instr);
// 1 coloured; 0 with *split 0 to spill, with *split 1 to split *node.
LONG scPickTempColor(ScContext *ctx, ScAllocGraph *graph, LONG *node, ULONG k, ULONG *split);
ULONG scFindArrayBase(const ScAllocGraph *graph, const ScArrayGroup *group, ULONG length);
void scAssignWebRegister(LONG web, ScContext *ctx, ULONG color);
HRESULT scSpillTemporaries(ScContext *ctx, ScAllocGraph *graph);
// Web chains come from the tables: every walk is bounded by the table sizes.
template <typename F> void scEachDefOfWeb(ScContext *ctx, const ScWeb *web, F f)
{
    ULONG steps = scCurrentSet(ctx)->defCount + 1;
    for (LONG d = web->firstDef; scDefAt(ctx, d) != nullptr && steps-- != 0; d = scDefAt(ctx, d)->nextOfWeb)
        f(d, scDefAt(ctx, d));
}
template <typename F> void scEachUseOfWeb(ScContext *ctx, const ScWeb *web, F f)
{
    ULONG steps = scCurrentSet(ctx)->useCount + 1;
    for (LONG u = web->firstUse; scUseAt(ctx, u) != nullptr && steps-- != 0; u = scUseAt(ctx, u)->nextOfWeb)
        f(u, scUseAt(ctx, u));
}
// The colour's register with the component moved by the distance of reg
// from the web's register (another component of a run).
inline ULONG scMoveToComponent(ULONG color, ULONG reg, ULONG webReg)
{
    return (color & ~3u) | ((reg + color - webReg) & 3);
}
inline bool scOperandPresent(const EuInstr *in, ULONG s)
{
    return s == 0   ? (in->opcode & EU_OP_HAS_SRC0) != 0
           : s == 1 ? (in->opcode & EU_OP_HAS_SRC1) != 0
                    : euHasSrc2(in->opcode);
}

// ---- Scratch spilling: packing the staging registers of instruction groups --
// One entry per spilled temporary a group names: the staging register it
// gets, how it is read (SC_PACK_*), the member that uses it, the components
// it may not take and the entries read together with it.
#define SC_PACK_ENTRIES 32u
#define SC_PACK_WRITTEN 1u
#define SC_PACK_BESIDE_SPECIAL 2u
#define SC_PACK_WITH_TEMP 3u
#define SC_PACK_ALONE 4u
struct ScPackEntry {
    ULONG reg;
    ULONG staging;
    ULONG kind;
    ULONG user; // member index of the (last) instruction using it
    UCHAR comps[4];
    ULONG linkCount;
    LONG links[SC_PACK_ENTRIES];
};
// A member that reads an entry in a staging register of its own (when the
// members' bound operands together rule out every component for one).
#define SC_PACK_SPLITS 16u
struct ScPackSplit {
    ULONG entry, member, staging;
};
struct ScPackTable {
    ScPackTable *next; // the tables of one spill, newest first
    EuInstr *first;    // the group's first member (it carries the group count)
    HRESULT result;
    ULONG count;
    ScPackEntry entries[SC_PACK_ENTRIES];
    ULONG splitCount;
    ScPackSplit splits[SC_PACK_SPLITS];
};
HRESULT scPackSpecialRegs(ScContext *ctx, EuInstr *first, ScPackTable *table);
// Index of the register's entry, a new one when absent; -1 when the table is full.
LONG scPackFindOrAddReg(ScPackTable *table, ULONG reg);
// Enters one use of the register (SC_PACK_*); false when the table is full.
bool scPackNoteUse(ScPackTable *table, ULONG kind, ULONG reg, LONG link, ULONG comp);
// The smallest number not in the list (and, for ChooseSlot, on a component not
// flagged), written into a free (-1) place of the list; -1 when the list is full.
LONG scPackChooseSlot(LONG list[SC_PACK_ENTRIES], const UCHAR comps[4]);
LONG scPackFirstFreeSlot(LONG list[SC_PACK_ENTRIES]);
// A scratch store of the special register into the slot in front of the
// instruction (then a padding NOP), and the load back.
EuInstr *scInsertSpecialSave(ScContext *ctx, ULONG slot, ULONG special, EuInstr *instr);
EuInstr *scInsertSpecialLoad(EuInstr *instr, ScContext *ctx, ULONG slot, ULONG special);
// Live-range splitting during selection: the use of the web to split before
// (-1 none), and the copy placed there. The copy's web is added to the
// tables with the reads moved to it, and its node (*copyNode, a split copy)
// takes those of the split node's interference edges that can meet it (all
// of them without the live-out sets) and the operand conflicts of the moved
// reads. E_NOTIMPL when the node cannot be split (no room for a node,
// no use to split before, no fresh register): it then spills; E_OUTOFMEMORY.
// In whole-register code *comps (when given) receives the components the
// chosen use reads of the web (else 15), which the copy writes and which
// bound the reads moved to it.
LONG scFindSplitUse(ScContext *ctx, const ScAllocGraph *graph, ULONG web, ULONG *comps = nullptr);
// The components an instruction reads of a register through its sources.
ULONG scReadComponents(const EuInstr *instr, ULONG reg);
HRESULT scSplitWeb(ScContext *ctx, ScAllocGraph *graph, ULONG node, ULONG *copyNode);
// A group whose instructions still cover component runs (bit 25): every
// member's bit 25 is cleared and every run among the instructions that
// define or read the members is expanded into one instruction per component
// (scSplitComponentRuns). When every run could be expanded, the members
// leave the group (bit 0 cleared) and are coloured one by one; a run left
// as it is (a texture-class instruction, for one) keeps the group. 0 or
// E_OUTOFMEMORY.
HRESULT scExpandGroupRuns(ScContext *ctx, ScAllocGraph *graph, const LONG members[4]);
// Room for one more id (E_OUTOFMEMORY), then the id entered in order.
HRESULT scReserveSplitCopy(ScContext *ctx, ScSplitCopies *copies);
void scNoteSplitCopy(ScSplitCopies *copies, ULONG id);
bool scIsSplitCopy(const ScSplitCopies *copies, const EuInstr *instr);
// The first register index above every general register the program names.
ULONG scFreshTempRegister(ScContext *ctx);
// A blank instruction (or NOP of count + 1 slots) before or after the anchor,
// in its block; null when the pool cannot grow. In front of a block's first
// instruction it becomes the target of the block's branches and, at a
// function's entry, of the calls of every function.
EuInstr *scInsertAllocInstr(ScContext *ctx, EuInstr *anchor, bool before, ULONG opcode);
EuInstr *scInsertAllocNop(ScContext *ctx, EuInstr *anchor, bool before, ULONG count);
// An instruction added in front of or behind `in` under its guard (a
// scratch store, a split copy) reads the guard too: in the predicate
// class's tables it becomes a use of every definition (and its web) that
// reaches in's guard read, so the predicate's colour reaches it and later
// passes keep it behind the predicate's writer and before its next one.
HRESULT scUseGuardOf(ScContext *ctx, const EuInstr *in, EuInstr *added);
// Spill code: the store of a staging register into a scratch slot and the load back.
// Clears an instruction the allocators insert: the opcode given, no
// destination, immediate sources with identity swizzles and no links.
void scBlankInsertedInstr(EuInstr *node, ULONG opcode);
// Both clear flags bit 20 and are chained into the work record's special-write list.
EuInstr *scNewScratchStore(ScContext *ctx, EuInstr *anchor, bool before, ULONG staging, ULONG slot,
                           ULONG writeMask);
EuInstr *scNewScratchLoad(ScContext *ctx, EuInstr *anchor, ULONG staging, ULONG slot);
// Emit-class instructions (EMIT, EMITCUT) read every output.
inline bool scIsEmitClass(ULONG opcode)
{
    return EU_OP_LOW(opcode) == 0x1000 || EU_OP_LOW(opcode) == 0x1001;
}
// True when the instruction's block ends the shader and no emit-class
// instruction follows it anywhere in the rest of the list.
bool scNoEmitAfter(const EuInstr *instr, ScContext *ctx);

// ---- Predicates ------------------------------------------------------------
#define SC_PRED_SPILL_ROUNDS 16u
#define SC_PRED_COLORS 6u
#define SC_PRED_SPECIAL_NUMBER 7u
// Pack-mode spill code: a reload masks the web's bit (the predicate is true
// when the word is nonzero), a definition's bit is cleared and its value,
// compared with 0 and shifted up to the bit, ORed in.
#define SC_PRED_UNPACK 0x824B1240u // AND with an immediate
#define SC_PRED_AND_IMMEDIATE 0x824B1240u
#define SC_PRED_OR 0x828F0B80u
HRESULT scColorPredicateRegs(ScContext *ctx, ScAllocGraph *graph);
LONG scPickPredicateColor(ScContext *ctx, ScAllocGraph *graph, ULONG node);
HRESULT scInsertSpillCode(ScContext *ctx, ScAllocGraph *graph, ULONG packMode);
// Spill code of one web: a reload from its copy location or from bit b of
// its pack register in front of a reader (the load, or null when the list
// cannot grow), and the packing of a definition's value into bit b behind it.
EuInstr *scEmitPredicateCopy(ScContext *ctx, EuInstr *use, ULONG reload, ULONG location, ULONG writeMask);
EuInstr *scEmitPredicateUnpack(ScContext *ctx, EuInstr *use, ULONG reload, ULONG pack, ULONG bit,
                               ULONG writeMask);
HRESULT scEmitPredicatePack(ScContext *ctx, EuInstr *def, ULONG temp, ULONG pack, ULONG bit);
