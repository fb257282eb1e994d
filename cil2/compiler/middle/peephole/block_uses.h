// Where each register of a block is read and written: the walks of the
// immediate and shift folds visit only the instructions after theirs that
// touch the registers they follow, in order, instead of the whole rest of
// the block.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/context.h"

struct ScUseKey {
    ULONG reg;
    LONG kind;
    LONG first, last; // chain of entries, -1: free key
    LONG lastWrite;   // the chain's last write, -1 none
};

struct ScBlockUses {
    EuInstr **order; // the block's instructions by position
    ULONG count;
    ULONG *entryPos; // entry -> position of the instruction that reads or writes the key
    LONG *entryNext; // entry -> the key's next entry, -1 ends
    LONG *nextWrite; // entry -> the key's next entry that writes it, -1 none
    LONG *dstEntry;  // position -> the entry of its destination's write, -1 none
    LONG *src0Entry; // position -> the entry of its source 0's read
    ULONG *anyAfter; // position -> the first later position that may write any register (count: none)
    ScUseKey *keys;  // open addressing
    ULONG keyMask;
    void *memory;
};

// Builds the index of a block; E_OUTOFMEMORY leaves it empty (the walks
// then go through the whole block).
HRESULT scIndexBlockUses(ScContext *ctx, const ScBlock *b, ScBlockUses *uses);
void scFreeBlockUses(ScContext *ctx, ScBlockUses *uses);

// The instructions of the block after `from` that touch its destination or
// (followSource) write its source 0's register, in order, each once, up to
// and with the first that may write any register. Without an index (or
// with one that does not hold `from` at pos) every following instruction
// of the block.
class ScFollowers
{
  public:
    ScFollowers(const ScBlockUses *uses, ULONG pos, const ScBlock *b, EuInstr *from, bool followSource);
    EuInstr *next();

  private:
    const ScBlockUses *uses_;
    const ScBlock *block_;
    EuInstr *plain_; // the plain walk's last instruction
    LONG chain_;       // the destination's entries
    LONG sourceWrite_; // the next write of the source's register
    ULONG stop_;
};
