// Records of the def-use tables: definitions, uses and webs of one register
// class, addressed by index in pools of the arena. Links between them are
// indices, -1 for none. Passes name the tables they follow (scDefUseOf,
// scGeneralDefUse, and the ...In forms that take them); the def-use build
// and the live sets are given their class, the allocators' graph carries
// its own; the creation operations and the lookups without tables work on
// the class entered through ScClassScope (the general registers' class
// outside the routines given one).
// Lookups never fail and answer -1 or false; the
// creation operations answer -1 or E_OUTOFMEMORY when a pool cannot grow,
// and the class must then be rebuilt before further use. Every index read
// from a record is checked against its table's count before it is followed.
#pragma once

#include "compiler/core/pool.h"

struct EuInstr;
struct ScContext;

// One written register component (geometry shaders: one written register).
struct ScDef {
    ULONG reg;       // scalar code: register x 4 + component
    ULONG liveMask;  // geometry shaders: components not yet overwritten at the point of a walk
    ULONG writeMask; // geometry shaders: components the instruction writes (15 for inputs live on entry)
    LONG comp;       // which component of its instruction's run this is
    ULONG defFlags;  // SC_DEF_*
    LONG file;       // register file
    EuInstr *instr;  // defining instruction; scDefEntry() for a value live on entry
    LONG web;        // -1 until the webs are built
    LONG nextInBucket;
    LONG nextOfWeb;
    LONG firstUse;
    UCHAR writeKind; // SC_WK_*
    UCHAR pad[3];
    struct ScOverride *overrides; // predicated-override records during the use walk
    // Kept beside the given fields: the tail of the use list (appending stays
    // constant time), the next definition of the same group id, and the
    // allocator's second flag word (bits 0 and 2 are read by the temporary
    // allocator; the build clears it and no rule sets it).
    LONG lastUse;
    LONG nextInGroup;
    ULONG defFlags2;
};

// defFlags.
#define SC_DEF_GROUPED 0x1u
#define SC_DEF_IO 0x2u
#define SC_DEF_RANGE 0x4u
#define SC_DEF_TEXTURE_GROUP 0x8u
#define SC_DEF_COMP_SHIFT 4
#define SC_DEF_COMP_MASK 0x30u
#define SC_DEF_WIDTH_SHIFT 6
#define SC_DEF_WIDTH_MASK 0x1C0u
#define SC_DEF_GROUP_SHIFT 9
#define SC_DEF_GROUP_MASK 0x1FFFE00u
#define SC_DEF_MULTI 0x2000000u
inline ULONG scDefGroupId(ULONG flags)
{
    return (flags & SC_DEF_GROUP_MASK) >> SC_DEF_GROUP_SHIFT;
}
// writeKind.
#define SC_WK_SPECIAL 0x1u
#define SC_WK_MAPPED_INPUT 0x4u

inline EuInstr *scDefEntry()
{
    return reinterpret_cast<EuInstr *>(static_cast<ULONG_PTR>(-2));
}
// The pseudo readers at the end of the shader: outputs, and the default predicate.
inline EuInstr *scUseExit()
{
    return reinterpret_cast<EuInstr *>(static_cast<ULONG_PTR>(-2));
}
inline EuInstr *scUsePredicateExit()
{
    return reinterpret_cast<EuInstr *>(static_cast<ULONG_PTR>(-3));
}
// A real instruction, not one of the pseudo values above.
inline bool scIsRealInstr(const EuInstr *instr)
{
    return instr != nullptr && reinterpret_cast<ULONG_PTR>(instr) < static_cast<ULONG_PTR>(-16);
}

// One reading operand component.
struct ScUse {
    EuInstr *instr; // reading instruction, or -2 / -3 for the pseudo uses at the end
    LONG nextOfDef;
    LONG nextOfWeb;
    UCHAR slot; // SC_SLOT_*
    UCHAR comp;
    UCHAR pad[2];
};
#define SC_SLOT_ADDRESS 3
#define SC_SLOT_OWN_DEST 5
#define SC_SLOT_PREDICATE 6
#define SC_SLOT_OTHER 255

// One live range: definitions of one register that reach common uses.
struct ScWeb {
    LONG firstDef; // head of the definitions' nextOfWeb chain
    LONG lastDef;
    LONG defCount;
    LONG firstUse; // distinct (instruction, slot) uses, through their nextOfWeb
    ULONG node;    // the allocator's node number; also the web's bit in live sets
    LONG special;  // 1 when a definition is a special write
    LONG compMask; // geometry shaders: union of the definitions' write masks; otherwise 15
    // What the allocators write: the component, the register (colour), and
    // the copy flag the temporary allocator reads (no rule of the build sets it).
    LONG component;
    LONG color; // -1 until allocated
    LONG copy;
};

// A predicated write that does not kill an earlier definition: readers
// predicated like it do not see that definition.
struct ScOverride {
    LONG def;       // the overriding write's own definition
    LONG active;    // cleared when its predicate register is written again
    EuInstr *instr; // the overriding (predicated) instruction
    ScOverride *next;
};

// The definitions of a class by register and by defining instruction, in
// place while a walk of the data-flow area holds it (its own record extends
// this one). The lookups below answer from it when it describes the tables
// as they stand (same definition count), else along the bucket chains; both
// give the same answers, the index in time of the register's definitions.
struct ScDefIndex {
    ULONG defCount;
    ULONG mask;     // hash tables' size - 1
    LONG *regHeads; // register hash -> first id
    LONG *idNext;   // per id: next id of the same hash
    ULONG *idReg;   // per id: its register
    ULONG ids;
    ULONG *start;   // per id: its first entry in list; start[ids] = defCount
    LONG *list;     // the definitions of each register, in index order
    LONG *defId;    // per definition: its register's id
    LONG *ownHeads; // (register, instruction) hash -> first definition
    LONG *ownNext;  // per definition: next of the same hash, in index order
};
inline ULONG scDefRegHash(ULONG reg)
{
    const ULONG h = reg * 0x9E3779B1u;
    return h ^ (h >> 15);
}
inline ULONG scDefOwnHash(ULONG reg, const EuInstr *instr)
{
    const ULONG h = reg * 0x9E3779B1u ^ static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(instr)) * 0x85EBCA77u;
    return h ^ (h >> 15);
}

#define SC_DEFUSE_BUCKETS 256
#define SC_REG_CLASSES 4
// Group ids are 16 bits wide.
#define SC_GROUP_IDS 65536u

struct ScDefUseSet {
    LONG buckets[SC_DEFUSE_BUCKETS]; // -1 empty
    ScPool defs;
    ULONG defCount;
    ScPool uses;
    ULONG useCount;
    ScPool webs;
    ULONG webCount;
    ULONG groupedWebs;
    ULONG ioWebs;
    LONG bucketTails[SC_DEFUSE_BUCKETS]; // last definition of each chain
    // Definitions by group id (heads, client memory sized from the ids taken).
    LONG *groupHeads;
    ULONG groupCapacity;
    // The definitions by register while a build or a liveness walk runs
    // (null otherwise; owned by that walk).
    ScDefIndex *regIndex;
    // The uses by reader while a scheduling run holds them (null otherwise;
    // owned by that run).
    struct ScUseReaders *readers;
};
// The index of a set when it matches its tables, or null.
inline ScDefIndex *scDefIndexOf(ScDefUseSet *s)
{
    return s != nullptr && s->regIndex != nullptr && s->regIndex->defCount == s->defCount ? s->regIndex
                                                                                          : nullptr;
}
// The id of a register in an index, or -1.
LONG scDefIndexId(const ScDefIndex *x, ULONG reg);

// ---- Data-flow records ------------------------------------------------------
// One block of a solve: A and B the local sets, C the solution (forward: at
// the block's entry; backward: at its exit).
struct ScDfBlock {
    LONG block;
    ULONG *a;
    ULONG *b;
    ULONG *c;
    LONG pending;
    LONG deferred;
};

typedef void (*ScDfTransfer)(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n);
typedef void (*ScDfMeet)(ULONG *d, const ULONG *s, const ScDfBlock *x, ULONG n);
typedef void (*ScDfInit)(ULONG *d, ULONG n);
struct ScDfProblem {
    LONG number;
    ScDfTransfer transfer;
    ScDfMeet meet;
    ScDfInit init;
};
#define SC_DF_PROBLEMS 6

void scDfTransfer0(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n);
void scDfTransfer1(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n);
void scDfTransfer2(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n);
void scDfTransfer3(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n);
void scDfTransfer4(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n);
void scDfTransfer5(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n);
void scDfMeetUnion(ULONG *d, const ULONG *s, const ScDfBlock *x, ULONG n);
void scDfMeetIntersect(ULONG *d, const ULONG *s, const ScDfBlock *x, ULONG n);
void scDfMeetIntersectMasked(ULONG *d, const ULONG *s, const ScDfBlock *x, ULONG n);
void scDfInitZero(ULONG *d, ULONG n);
void scDfInitOnes(ULONG *d, ULONG n);

// Bit sets: bit i in word i / 32.
inline ULONG scSetWords(ULONG items)
{
    return static_cast<ULONG>((static_cast<ULONGLONG>(items) + 31) / 32);
}
inline bool scSetHas(const ULONG *s, ULONG i)
{
    return (s[i >> 5] >> (i & 31)) & 1u;
}
inline void scSetAdd(ULONG *s, ULONG i)
{
    s[i >> 5] |= 1u << (i & 31);
}
inline void scSetRemove(ULONG *s, ULONG i)
{
    s[i >> 5] &= ~(1u << (i & 31));
}

// ---- The entered class -------------------------------------------------------
// The tables of one class entered while the record lives (for the operations
// below that take no tables, and for the functions' data-flow records), the
// class entered before it again when it ends (on every way out): how the
// routines that work on a class they are given (the def-use build, the live
// sets, the predicate allocation) enter it. Outside them the general
// registers' class is entered.
class ScClassScope
{
  public:
    ScClassScope(ScContext *ctx, ULONG regClass);
    ~ScClassScope();
    ScClassScope(const ScClassScope &) = delete;
    ScClassScope &operator=(const ScClassScope &) = delete;

  private:
    ScContext *ctx_;
    ULONG outer_;
};
// The def-use tables of a class, current or not; null for no class.
ScDefUseSet *scDefUseOf(ScContext *ctx, ULONG regClass);
// The general registers' tables (class 0), which the passes outside
// allocation follow.
inline ScDefUseSet *scGeneralDefUse(ScContext *ctx)
{
    return scDefUseOf(ctx, 0);
}
ScDefUseSet *scCurrentSet(ScContext *ctx);
// A record of the given tables by index; null for no tables or an index
// past the table's count.
ScDef *scDefIn(ScDefUseSet *s, LONG def);
ScUse *scUseIn(ScDefUseSet *s, LONG use);
ScWeb *scWebIn(ScDefUseSet *s, LONG web);
// The current class's tables emptied, and its shared and per-function
// data-flow sets freed.
void scReleaseDefUse(ScContext *ctx);
// The tables of the current class, or of a given one, made empty for a build
// from nothing (their storage and the operands' links stay): E_UNEXPECTED
// without work tables or for no class.
HRESULT scResetDefUse(ScContext *ctx);
HRESULT scResetDefUseOf(ScContext *ctx, ULONG regClass);
void scFreePerFunctionSets(ScContext *ctx);
// The tables of one class emptied (scReleaseDefUse on that class); the
// current class stays as it is.
void scReleaseDefUseOf(ScContext *ctx, ULONG regClass);
// The shared sets and the per-function data-flow sets of one class freed.
void scFreePerFunctionSetsOf(ScContext *ctx, ULONG regClass);
ScDef *scDefAt(ScContext *ctx, LONG def);
ScUse *scUseAt(ScContext *ctx, LONG use);
ScWeb *scWebAt(ScContext *ctx, LONG web);

// ---- Lookups ----------------------------------------------------------------
LONG scFindDefByInstr(ScContext *ctx, ULONG reg, const EuInstr *instr);
LONG scLookupDef(ScContext *ctx, const EuInstr *instr, ULONG reg, ULONG mode);
LONG scLookupDefWeb(ScContext *ctx, ULONG mode, ULONG reg, const EuInstr *instr);
// The lookup in the predicates' tables (class 1), whatever class is current.
LONG scLookupDefAlt(ScContext *ctx, ULONG reg, const EuInstr *instr, ULONG mode);
// The same lookups in the given tables (any class, current or not).
LONG scFindDefByInstrIn(ScDefUseSet *s, ULONG reg, const EuInstr *instr);
LONG scLookupDefIn(ScDefUseSet *s, const EuInstr *instr, ULONG reg, ULONG mode);
LONG scLookupDefWebIn(ScDefUseSet *s, ULONG mode, ULONG reg, const EuInstr *instr);
bool scFindOperandDef(ScContext *ctx, LONG slot, const EuInstr *instr, ULONG comp, ULONG reg, LONG *def,
                      LONG *use);
bool scFindOperandDefBySlot(ScContext *ctx, const EuInstr *instr, ULONG slot, ULONG reg, LONG *def,
                            LONG *use);
bool scNextDefWithUse(ScContext *ctx, ULONG reg, const EuInstr *instr, LONG *def, LONG *use);
LONG scNextDefOfReg(ScContext *ctx, LONG *cursor, ULONG reg);
LONG scGetSourceDef(ScContext *ctx, const EuInstr *instr, ULONG slot);
// The same two lookups in the given tables.
LONG scNextDefOfRegIn(ScDefUseSet *s, LONG *cursor, ULONG reg);
LONG scGetSourceDefIn(ScDefUseSet *s, const EuInstr *instr, ULONG slot);
LONG scFindGroupDef(ScContext *ctx, ULONG bucket, ULONG groupId);
LONG scFindDefInBlock(ScContext *ctx, const EuInstr *instr, ULONG reg);
bool scNextUseOfWeb(ScContext *ctx, LONG *use, LONG *def, LONG web);
// The current class's uses by reading instruction, for the operand searches
// of a walk that adds uses only through the creation operations (which change
// the counts and so retire it). *mem owns it; it stays null when one is in
// place (the searches use that one) or there is no room (E_OUTOFMEMORY).
HRESULT scOpenUseReaders(ScContext *ctx, void **mem);
void scCloseUseReaders(ScContext *ctx, void **mem);
// A uses-by-reader table of the current class (heads of mask + 1 entries and
// useDef filled with -1 by the caller): useDef[u] the definition whose list
// holds use u, and per reader hash the uses through next, in use order.
void scLinkUseReaders(ScContext *ctx, ULONG mask, LONG *heads, LONG *next, LONG *useDef);
inline ULONG scUseReaderHash(const EuInstr *reader, ULONG mask)
{
    const ULONG h = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(reader)) * 0x85EBCA77u;
    return (h ^ (h >> 15)) & mask;
}
bool euIsSpecialMoveOp(ULONG opcode);

// ---- List maintenance -------------------------------------------------------
void scAppendUse(ScContext *ctx, LONG def, LONG use);
void scPushWebUse(ScContext *ctx, LONG web, LONG use);
bool scRemoveWebUse(ScContext *ctx, LONG *use, LONG web, LONG *def, const EuInstr *instr, ULONG slot);
bool scRemoveDefUse(ScContext *ctx, LONG web, LONG def, LONG use);
void scUnlinkWebUse(ScContext *ctx, LONG web, const EuInstr *instr, ULONG slot);
void scRemoveWebUseIdx(ScContext *ctx, LONG web, LONG use);

// ---- Creation and re-linking ------------------------------------------------
// The record at index count, to be filled and then committed (null when the
// pool cannot grow).
ScDef *scNewDefRecord(ScContext *ctx);
ScUse *scNewUseSlot(ScContext *ctx);
HRESULT scAddDefToBucket(ScContext *ctx);
HRESULT scNewUseRecord(ScContext *ctx);
// A fresh web of its own (index), -1 when the pool cannot grow.
LONG scNewWebRecord(ScContext *ctx);
LONG scNewWebForInstr(ScContext *ctx, EuInstr *instr, EuInstr *user);
LONG scNewWebWithUse(ScContext *ctx, EuInstr *instr, LONG use, LONG *def);
LONG scNewWebAfterUse(ScContext *ctx, LONG web, EuInstr *instr);
// The allocator's node list the spill web is appended to.
struct ScAllocNode {
    ULONG reg;
    ULONG flags; // bit 2: made by the def-use build
    LONG web;
    ULONG defFlags;
};
struct ScAllocNodeList {
    ScAllocNode *nodes;
    ULONG count;
    ULONG capacity;
    ULONG grouped;
    ULONG io;
};
LONG scNewSpillWeb(ScContext *ctx, LONG web, EuInstr *instr, ScAllocNodeList *nodes);
void scRelinkUses(ScContext *ctx, ULONG create, EuInstr *newInstr, const EuInstr *movedUser,
                  EuInstr *addedUser, ULONG addUse, LONG *newWeb, LONG def);

// Expands an instruction that covers a run of further components (runCount)
// into one instruction per component: the instruction keeps its first
// component, a copy behind it takes each further one (the next component
// of its destination's register and of every register source), and the
// definitions and uses of the current class made or read by those
// components move to the copies. S_FALSE leaves the instruction as it is:
// no run, whole-register code, an instruction the expansion cannot
// reproduce (texture-class, memory and scratch-store forms, flow, guarded,
// chained or relatively addressed ones, operands other than registers and
// immediates), or a step that reads a component an earlier step writes.
// E_OUTOFMEMORY when the list cannot grow (the instruction is then left
// as it was).
HRESULT scSplitComponentRuns(EuInstr *instr, ScContext *ctx);

// Group ids of the current class: the id the next group takes, and the step
// past it (a class that needs more than 65,536 ids records E_NOTIMPL in the
// work record's build fault).
ULONG scCurrentGroupId(ScContext *ctx);
void scAdvanceGroupId(ScContext *ctx);
// Puts a definition on its group id's chain (ids past the chain table are
// not indexed: the table grows with the ids taken).
HRESULT scIndexDefGroup(ScContext *ctx, LONG def);
// Gives every definition of group from (and without the range bit) the id to.
HRESULT scRenumberGroup(ScContext *ctx, ULONG from, ULONG to);
