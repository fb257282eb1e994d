// The main instruction scheduler: the work record both schedulers share, the
// dependence graph of one block, the list scheduler that reorders a block so
// that no result is read before its latency has passed and texture fetches
// spread over the block by level, the pairwise dependence test and the
// padding across block boundaries.
//
// Input policy: the instruction lists come from the passes before, built from
// the application's tokens. Every index the scheduler keeps is checked before
// use, every walk is bounded by the block's node count or the function's
// block count, and a cycle in which no rule lets a candidate issue cannot
// repeat forever: after more empty cycles than the largest latency with every
// ready node due, the first ready node issues.
#pragma once

#include "compiler/core/context.h"
#include "compiler/core/free_list.h"

// ---- Instruction marks the schedulers read and write -----------------------
#define SC_SCHED_GROUP 0x4u              // member of an instruction group (the head carries chainCount)
#define SC_SCHED_TEX_OVERWRITE 0x10u     // the instruction overwrites a value a fetch still needs
#define SC_SCHED_GROUP_OVERWRITE 0x8000u // the group holds an overwriting member
#define SC_SCHED_REL_DEST 0x100000u      // relatively addressed operand
#define SC_SCHED_REL_INPUT 0x200000u
#define SC_SCHED_REL_OUTPUT 0x400000u
#define SC_SCHED_SLOT_MASK 0x1C000000u // issue slot of an instruction borrowed from the next block
#define SC_SCHED_SLOT_SHIFT 26
#define SC_SCHED_NOP_CONT 0x20000000u    // padding after a fetch: no cycle merges into it
#define SC_SCHED_FEEDS_FETCH 0x80000000u // the result feeds a texture fetch
// Second flag word.
#define SC_SCHED_F2_FETCH_PADDED 0x1u
#define SC_SCHED_F2_WATCHED 0x2u
#define SC_SCHED_F2_PAIRED_FETCH 0x800u
#define SC_SCHED_F2_LOOP_BRANCH 0x10u

// Opcode words of the scheduling rules.
#define SC_OP_ADDR_STORE 0x8242103Bu // ITMS: also reads its own destination
#define SC_OP_ADDR_LOAD 0x8243103Au  // ITML
#define SC_OP_CONST_LOAD 0x82431039u // ICML
#define SC_OP_ADDR_SET 0x8242103Cu   // SETA: loads the address register
#define SC_OP_PAIR_FIRST 0x4000000u
#define SC_OP_PAIR_SECOND 0x8000000u
#define SC_OP_MUL_TAIL 0xF0070802u
#define SC_OP_RET 0x8100102Du

// Latency of a result into its reader, in instruction slots, and of an
// address value into a relatively addressed reader.
#define SC_SCHED_LATENCY 6u
#define SC_SCHED_ADDR_LATENCY 11u
// Priority boost of the fetch being watched.
#define SC_SCHED_WATCH_BOOST 30000u

// Edge kinds.
enum ScEdgeKind : LONG {
    SC_EDGE_ANTI = 0,
    SC_EDGE_ORDER = 1,
    SC_EDGE_TRUE = 2,
    SC_EDGE_UNIT = 3,
    SC_EDGE_GROUP = 4,
};

struct ScSchedEdge {
    LONG pred;
    LONG succ;
    ULONG latency;
    LONG kind;
    ULONG savedEarliest;
    LONG regClass;
    LONG visited;
    ScSchedEdge *next;     // next edge of the predecessor's succs list
    ScSchedEdge *predNext; // next true edge of the successor's predEdges list
};

struct ScSchedPred {
    LONG pred;
    LONG kind;
    ULONG latency;
    LONG regClass;
};

struct ScSchedNode {
    LONG preferred;
    EuInstr *instr; // cleared once issued
    ULONG earliest;
    LONG slack;
    ULONG priority;
    ScSchedEdge *succs;
    ScSchedEdge *predEdges; // incoming true edges (live-value tracking)
    LONG predsLeft;
    LONG texConsumer; // texture-class node reading this node's result, -1 none
    LONG hashNext;
    LONG visited;
    LONG order; // node i's order holds the i-th node index of the topological order
};

struct ScSchedFrame {
    LONG node;
    ScSchedEdge *edge; // next edge to follow
};

// The remaining-use counter of one definition the block reads.
struct ScSchedLiveDef {
    LONG def;     // the data flow's definition, -1 for a value only the graph knows
    LONG left;    // uses still to issue; 255 for a value read after the block
    ULONG reads;  // reading source slots in the block
    bool defined; // written by an earlier node of the block
    bool liveOut;
};

struct ScSchedMadeDef {
    ULONG reg; // ~0 none yet
    LONG def;
};

struct ScSchedState {
    ScContext *context;
    LONG idHash[32];
    ULONG levelCount;
    LONG groupPending;
    EuInstr *groupCursor;
    ScSchedNode *nodes;
    ULONG nodeCount;
    ULONG nodeCapacity;
    ULONG orderCount;
    LONG *ready;
    ULONG readyCount;
    ULONG readyCapacity;
    ScFreeList edgePool;
    ULONG edgeCount;
    ScSchedPred *preds;
    ULONG predCount;
    ULONG predCapacity;
    LONG *avail;
    ULONG availCount;
    ULONG availCapacity;
    // Per texture level (levelCount + 2 each): instructions without and with
    // the overwrite mark still to issue, and fetches issued at the level.
    ULONG *levelOpsA;
    ULONG *levelOpsB;
    ULONG *levelFetches;
    ULONG levelSlots; // entries of each of the three arrays
    LONG watchNode;
    LONG manyFetches;
    ULONG *windowCuts; // ordinals where a level window ends, from the last slot back; slot 0 holds 0
    ULONG windowCount;
    LONG windowIndex;
    void *levelStore; // the counters and cuts once level windows resize them (client memory)
    // Register table of the graph build (client memory, reused per block).
    struct ScSchedRegSlot *regSlots;
    ULONG regSlotsUsed;
    LONG *regLinks; // reader chains of the register table
    ULONG regLinksUsed;
    // Remaining uses of each node's result in the block (live-value tracking).
    LONG *uses;
    // Remaining-use counters of the definitions the block reads: the records
    // (liveDefs), each definition's record (defLive, -1 none), and per node
    // its source slots (readStart into readGroups), each slot the records of
    // its reaching definitions (readGroups into readDefs). Client memory,
    // kept from block to block.
    struct ScSchedLiveDef *liveDefs;
    ULONG liveDefCount;
    ULONG liveDefCapacity;
    LONG *defLive;
    ULONG defLiveCapacity;
    ULONG *readStart;
    ULONG readStartCapacity;
    ULONG *readGroups;
    ULONG readGroupCount;
    ULONG readGroupCapacity;
    ULONG *readDefs;
    ULONG readDefCount;
    ULONG readDefCapacity;
    // Per node, the counter record of a value it makes that the data flow
    // has no definition for (-1 none).
    LONG *nodeLive;
    ULONG nodeLiveCapacity;
    // Per node, the definition the data flow gives the last register asked
    // for, so that each node's definition is looked up once.
    struct ScSchedMadeDef *madeDefs;
    ULONG madeDefCapacity;
    ULONG largestLatency;       // of the block's edges
    LONG *topo;                 // the topological order (successors first)
    struct ScSchedFrame *stack; // explicit stack of the depth-first walk
    // The arrays above from regSlots on share one client block, kept from
    // block to block while it is large enough.
    void *scratch;
    ULONG scratchBytes;
    // The alternative scheduler: instructions borrowed from the next block.
    UCHAR borrowedCount;
};

// Scheduling words of one compile (kept in the work record's late words and
// here while a function is scheduled).
struct ScSchedWork {
    LONG pressureMode;
    LONG outputMode;
    LONG countMode;
    LONG liveCount;
    LONG activePreferred;
    LONG stalled;
    ULONG schedSwitchA;
    ULONG schedSwitchB;
    ULONG schedSwitchC;
    ULONG schedSwitchD;
    ULONG levelWidthLimit;
};

// ---- Classifiers ------------------------------------------------------------
inline bool scIsTextureClass(const EuInstr *in)
{
    return euWritesAllComponents(in->opcode);
}
bool scIsLongLatencyOp(ULONG opcode);
// Component i of a run that starts at scalar register code r.
inline ULONG scRunRegister(ULONG r, ULONG i)
{
    return (r & ~3u) | ((r + i) & 3u);
}
// Whether source slot of in is used (an inline source counts as present).
inline bool scSourcePresent(const EuInstr *in, ULONG slot)
{
    if (slot == 0)
        return (in->opcode & (EU_OP_HAS_SRC0 | EU_OP_INLINE_SRC0)) != 0;
    if (slot == 1)
        return (in->opcode & (EU_OP_HAS_SRC1 | EU_OP_INLINE_SRC1)) != 0;
    return euHasSrc2(in->opcode);
}
inline ULONG scIssueSlot(const EuInstr *in)
{
    return (in->flags & SC_SCHED_SLOT_MASK) >> SC_SCHED_SLOT_SHIFT;
}
inline bool scIsRelativeOutputWrite(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOAT) && (in->flags & SC_SCHED_REL_DEST) && (in->flags & SC_SCHED_REL_OUTPUT);
}
inline bool scIsRelativeInputRead(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOAT) && (in->flags & SC_SCHED_REL_DEST) &&
           (in->flags & SC_SCHED_REL_INPUT) && !(in->flags & SC_SCHED_REL_OUTPUT);
}
// A NOP and its slots (count k fills k + 1 slots).
inline bool scIsNop(const EuInstr *in)
{
    return in->opcode == EU_NOP;
}
inline ULONG scNopSlots(const EuInstr *in)
{
    return in->src[0].reg + 1;
}

// ---- Work record and graph --------------------------------------------------
HRESULT scSchedAllocState(ScContext *ctx, ScSchedState *state);
void scSchedReleaseGraph(ScSchedState *state);
void scSchedReleaseState(ScSchedState *state);
HRESULT scBuildDependenceGraph(ScBlock *block, ULONG function, ScSchedState *state, const ScSchedWork *sw);
ULONG scDependenceLatency(LONG kind, const EuInstr *succ, const EuInstr *pred);
// The largest latency scDependenceLatency gives any reader of pred.
ULONG scWriterLatencyBound(const EuInstr *pred);
bool scReadyListRemove(ScSchedState *state, LONG node);
// Node of an instruction in the current graph, -1 when it is outside it.
LONG scSchedNodeOf(const ScSchedState *state, const EuInstr *instr);
void scSchedFreeLevels(ScSchedState *state);

// ---- Pairwise test and boundary padding -------------------------------------
LONG scInstrDependence(ScContext *ctx, const EuInstr *a, const EuInstr *b, LONG *kind);
ULONG scSourceComponentMask(const EuInstr *reader, const EuInstr *writer, ULONG slot);
HRESULT scPadJoinLatency(ScContext *ctx, ScBlock *block, ScSchedState *state);
HRESULT scPadLoopLatency(ScContext *ctx, ULONG function, LONG endBlock, LONG headBlock);
// A padding NOP of count after anchor (in its block); null when the pool is
// exhausted. scMakeNop makes one that is linked nowhere yet.
EuInstr *scNewPadNop(ScContext *ctx, EuInstr *anchor, ULONG count);
EuInstr *scMakeNop(ScContext *ctx, ULONG count, LONG function, LONG block);

// ---- The list scheduler -----------------------------------------------------
HRESULT scListSchedule(ScBlock *block, ScSchedState *state, ULONG function, ScSchedWork *sw);
// Live values of a block whose graph is built: the values live into it and
// the remaining-use counters of what it reads.
HRESULT scSeedLiveCounts(ScSchedState *state, ScSchedWork *sw, ULONG function, ScBlock *block);
// Net change of the live-value count when node issues; step 0 asks, -1
// counts its reads down.
LONG scRegisterDelta(ScSchedState *state, ScSchedWork *sw, ULONG function, ScBlock *block, LONG node, LONG step);
// Gives back the reads node counted down when it issued (a take-back).
void scRegisterUndo(ScSchedState *state, LONG node);
// The address-setter reload over the finished list first..last of one block
// (detached from its neighbours): where something between a setter and its
// reader lost the address, the setter is moved or copied after it.
HRESULT scReloadAddressSetters(ScContext *ctx, EuInstr **first, EuInstr **last);
// Pads the ends of the function's blocks that branch back to a kept loop head.
HRESULT scPadLoopEnds(ScContext *ctx, ULONG function);

// ---- The alternative scheduler ----------------------------------------------
// What it did over one or more functions, for tests, benchmarks and the
// demonstration (accumulated; the caller clears it).
// One step of the cycle loop: a block's start (node -1, its live values),
// an issue (the cycle and live values before it) or a take-back to a node
// (the cycle and live values it restored).
struct ScAltEvent {
    LONG node;     // the block's node
    LONG takeBack; // 1 a take-back to node, 0 its issue, 2 the block's start
    ULONG cycle;
    LONG live;
    LONG savedCycle; // an issue: the node's first-issue cycle kept from before, -1 none
};
struct ScAltStats {
    LONG livePeak;    // most values live at once in a scheduled block
    ULONG takeBacks;  // times issued instructions were taken back
    ULONG edgesAdded; // ordering edges it added to the graphs
    ULONG reachBytes; // largest reachability matrix of a block
    LONG reliefLive;  // values live at the first search for a take-back, 0 none
    ULONG hardPairs;  // pairs chosen that lengthen the critical path (above the hard limit)
    // Nonzero: every search for a take-back scans all enders afresh, without
    // what the searches keep between take-backs (to compare the two).
    ULONG fullSearch;
    // When trace is set: the first traceCapacity steps of the cycle loop, of
    // every block in turn; traceCount counts all of them.
    ScAltEvent *trace;
    ULONG traceCapacity, traceCount;
};
// Schedules one block whose graph is built; 0 or E_OUTOFMEMORY.
HRESULT scScheduleAltBlock(ScBlock *block, ScSchedState *state, ULONG function, ScSchedWork *sw,
                           ScAltStats *stats);
// scScheduleFunctionAlt with its statistics (stats may be null).
HRESULT scScheduleFunctionAltWith(ScContext *ctx, ULONG function, ScAltStats *stats);
// scScheduleFunction and scScheduleFunctionAlt (context, function) are steps of the pipeline (passes.h).
