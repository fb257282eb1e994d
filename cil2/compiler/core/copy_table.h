// The copy tables of copy propagation: records of copies (a register that
// holds what another holds), chained by source and by destination register.
// The work record keeps two: the local table (copies available at the
// current point of one block) and the global table (every copy of the
// shader, one bit each in the blocks' copy sets).
#pragma once

#include <ntdef.h>

struct EuInstr;

struct ScCopyRecord {
    ULONG dst;    // register written (one run position)
    ULONG src;    // register read (same run position)
    LONG dstKind; // operand kinds
    LONG srcKind;
    ULONG mask;       // geometry shaders: destination components still covered
    UCHAR sel[4];     // geometry shaders: source component of each destination component
    LONG nextBySrc;   // next record of the source chain, -1 at the end
    LONG nextByDst;   // next record of the destination chain, -1 at the end
    ULONG valid;      // 0 once killed
    EuInstr *copy[4]; // the copy instruction(s): per component in geometry shaders, else slot 0
};

// Chains are hashed on the low bits of register numbers: 32 chains at
// first, more as the table grows (a chain lists its records in the order
// they were added, whatever the chain count). Killed records stay in the
// array and leave their chains when a walk passes them.
struct ScCopyTable {
    ScCopyRecord *records; // arena memory
    ULONG count;
    ULONG capacity;
    LONG *heads; // chainCount source heads, chainCount destination heads, then the tails of both
    ULONG chainCount;
};
