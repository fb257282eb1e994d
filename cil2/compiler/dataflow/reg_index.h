// The definitions of the current class by register, for the walks of one
// build: each register's definitions in index order (the order of its bucket
// chain), the definitions an instruction makes of a register, and the state
// that lets a walk skip the definitions of a register it already knows are
// out of its set, or find those in it. Built in time linear in the
// definitions; the walks then cost what a register's definitions in the set
// cost, not all of them.
#pragma once

#include "compiler/core/context.h"

// The lookups' part (by register and by instruction) is the core's record.
struct ScDfRegIndex : ScDefIndex {
    // Each register's definitions as words of a set over the definitions:
    // maskAt[id] .. maskAt[id + 1] index maskWord (the word) and maskBits
    // (its bits), so a plain write ends them word by word.
    ULONG *maskAt;
    ULONG *maskWord;
    ULONG *maskBits;
    // Walk state per id: while stamp[id] equals epoch, the walk's set holds
    // no definition of the register but only[id] (-1: none) and, where the
    // walk keeps a kill set, that set holds all of them.
    ULONG *stamp;
    LONG *only;
    ULONG epoch;
    // The use walk's lists of the set (while listing is set): per id, while
    // listed[id] equals epoch, inHead[id] .. inTail[id] through inNext, in
    // index order, hold every definition of the register the set has held
    // since the block's start (inStamp[def] equals epoch for each); an id
    // not listed has none in the set. A read then costs what the register's
    // definitions in the set cost, not all of them.
    ULONG listing;
    ULONG *listed;
    LONG *inHead;
    LONG *inTail;
    LONG *inNext;
    ULONG *inStamp;
    // Whole-register walks (geometry shaders; null otherwise): each
    // register's definitions by write mask as words of a set (classAt[id *
    // 16 + mask] .. classAt[id * 16 + mask + 1] index classWord and
    // classBits), and per id, while coverStamp[id] equals epoch, the
    // components the walk's sure writes covered since the block's start
    // (cover), the write masks whose definitions have all left since
    // (deadMasks), and the definitions made live again since, which count
    // their own components (a list through revNext from revHead; revStamp[def]
    // equals epoch while one is live, listStamp[def] while it is listed).
    ULONG *classAt;
    ULONG *classWord;
    ULONG *classBits;
    ULONG *coverStamp;
    ULONG *cover;
    ULONG *deadMasks;
    LONG *revHead;
    LONG *revNext;
    ULONG *revStamp;
    ULONG *listStamp;
    // The liveness walk's (null otherwise): the uses by each reader (hash of
    // the reader), each use's definition, and per id, while its stamp is
    // current, the definitions its reads put into GEN since the register's
    // last plain write (a list through genDef/genNext).
    ULONG useCount;
    ULONG readerMask;
    LONG *readerHeads;
    LONG *readerNext;
    LONG *useDef;
    LONG *genHead;
    LONG *genDef;
    LONG *genNext;
    ULONG genUsed;
    // The backward step's (built on its first need, freed with the index):
    // per (web, function, block) hash slot, the web's first definition in
    // that block along its definition chain (-1: empty slot).
    void *firstMem;
    ULONG firstState; // 0 not built, 1 built, 2 not to be had (the chain is walked)
    ULONG firstMask;
    LONG *firstWeb;
    LONG *firstFn;
    LONG *firstBlk;
    LONG *firstDef;
};

// Builds the index of the current class into the set (null when one is
// already in place: the outer walk owns it). E_OUTOFMEMORY when it cannot.
class ScDfIndexScope
{
  public:
    explicit ScDfIndexScope(ScContext *ctx);
    ~ScDfIndexScope();
    HRESULT result() const { return hr_; }
    ScDfIndexScope(const ScDfIndexScope &) = delete;
    ScDfIndexScope &operator=(const ScDfIndexScope &) = delete;

  private:
    ScContext *ctx_;
    ScDefUseSet *set_ = nullptr;
    void *mem_ = nullptr;
    HRESULT hr_ = S_OK;
};

// Adds the liveness walk's part to the current index (freed with *mem).
HRESULT scDfIndexReaders(ScContext *ctx, void **mem);
void scDfIndexDropReaders(ScContext *ctx);
// The first definition of web, along its chain, whose instruction is real and
// lies in block blk of function fn (-1: none). Without an index, or when the
// table cannot be had, it walks the chain.
LONG scDfWebFirstInBlock(ScContext *ctx, LONG web, LONG fn, LONG blk);
// The hash slot of a reader in the liveness part.
inline ULONG scDfReaderHash(const ScDfRegIndex *x, const EuInstr *reader)
{
    return scUseReaderHash(reader, x->readerMask);
}

// Every definition of register id leaves set and, with a kill set, enters it.
inline void scDfIndexKillAll(const ScDfRegIndex *x, LONG id, ULONG *set, ULONG *kill)
{
    for (ULONG i = x->maskAt[id]; i < x->maskAt[id + 1]; ++i) {
        set[x->maskWord[i]] &= ~x->maskBits[i];
        if (kill != nullptr)
            kill[x->maskWord[i]] |= x->maskBits[i];
    }
}

// Whole registers (an index with classAt): a sure write of mask by writer
// covers components of register id. Every other definition of the register
// whose components the sure writes since the block's start (or since it was
// made live again) now all cover leaves set and, with a kill set, enters it;
// the write masks' words go at once, so a write costs what the definitions
// made live again cost, not all of the register's.
void scDfIndexCover(ScDfRegIndex *x, ScDef *defs, LONG id, ULONG mask, const EuInstr *writer, ULONG *set,
                    ULONG *kill);
// A definition made live at this point of the walk (read, or made): all its
// components count again.
void scDfIndexRevive(ScDfRegIndex *x, ScDef *defs, LONG def);
// A definition that left the set at this point of the walk (its own write).
void scDfIndexDrop(ScDfRegIndex *x, LONG def);

// The index of the current class when it matches its tables, or null.
ScDfRegIndex *scDfIndex(ScContext *ctx);
// The id of a register, or -1.
LONG scDfIndexId(const ScDfRegIndex *x, ULONG reg);
// A new epoch: every register's walk state is stale (a new block).
void scDfIndexNewEpoch(ScDfRegIndex *x);
// The use walk's start of a block: a new epoch, and the definitions of set
// (words long) listed by register.
void scDfIndexListSet(ScDfRegIndex *x, const ULONG *set, ULONG words);
// A definition that enters the set during the use walk joins its register's
// list in index order (once).
void scDfIndexListAdd(ScDfRegIndex *x, LONG def);
// Calls f(def) for the definitions of id the set may hold, in index order.
template <typename F> void scDfIndexEachListed(const ScDfRegIndex *x, LONG id, F f)
{
    if (x->listed[id] != x->epoch)
        return;
    for (LONG d = x->inHead[id]; d >= 0; d = x->inNext[d])
        f(d);
}

// Calls f(def) for every definition of reg in index order (through the
// index when there is one, else along the bucket chain).
template <typename F> void scDfEachDefOfReg(ScContext *ctx, ULONG reg, F f)
{
    if (const ScDfRegIndex *x = scDfIndex(ctx)) {
        const LONG id = scDfIndexId(x, reg);
        if (id < 0)
            return;
        for (ULONG i = x->start[id]; i < x->start[id + 1]; ++i)
            f(x->list[i]);
        return;
    }
    LONG cursor = -1;
    for (LONG d = scNextDefOfReg(ctx, &cursor, reg); d >= 0; d = scNextDefOfReg(ctx, &cursor, reg))
        f(d);
}

// Calls f(def) for every definition of reg made by instr, in index order.
template <typename F> void scDfEachOwnDef(ScContext *ctx, ULONG reg, const EuInstr *instr, F f)
{
    const ScDef *defs = static_cast<const ScDef *>(scCurrentSet(ctx)->defs.storage);
    if (const ScDfRegIndex *x = scDfIndex(ctx)) {
        for (LONG d = x->ownHeads[scDefOwnHash(reg, instr) & x->mask]; d >= 0; d = x->ownNext[d])
            if (defs[d].reg == reg && defs[d].instr == instr)
                f(d);
        return;
    }
    scDfEachDefOfReg(ctx, reg, [&](LONG d) {
        if (defs[d].instr == instr)
            f(d);
    });
}
