// The table of available expressions of local common-subexpression
// elimination, which partial-redundancy elimination also uses as its
// expression table: entries in an array (never removed, only unlinked from
// the live list), each with its occurrences for the partial-redundancy
// analysis. Beside the given fields each entry carries its links in two hash
// indexes: by a hash of every field equality compares (searched in entry
// order, so the first equal entry of the live list is the one found; the
// hash is kept in the entry to pass over others unread) and by the registers
// its sources read (so a write visits only the entries it may invalidate).
// A third index by destination register tells local CSE, without a walk,
// whether a write since an entry's computation reached its destination.
#pragma once

#include <ntdef.h>

struct EuInstr;

struct ScExprOcc {
    EuInstr *instr;
    LONG next; // -1 ends
};

struct ScExprEntry {
    ScExprOcc *occurrences; // partial-redundancy elimination only
    LONG firstOcc;
    EuInstr *instr; // representative of local CSE
    LONG lastOcc;
    LONG occCount;
    LONG occCapacity;
    LONG valueReg; // -1 until a replacement needs it
    LONG next;     // live list
    LONG prev;
    // Kept beside them: live flag, the hash of the key, and the links of the
    // key chain, of the three source-register chains and of the destination
    // chain (left once the destination was written or the value register set).
    ULONG live;
    ULONG keyHash;
    LONG keyNext;
    LONG readNext[4]; // the three sources, and memory for a load
    LONG dstNext;
    ULONG destWritten; // a later write reached the destination
};

struct ScExprTable {
    ScExprEntry *entries; // client memory
    ULONG count;
    ULONG capacity;
    LONG head;
    LONG tail;
    // The indexes: bucket heads (and key-chain tails), bucketCount a power of two.
    LONG *keyHeads; // client memory: keyHeads, keyTails, readHeads, dstHeads
    LONG *keyTails;
    LONG *readHeads;
    LONG *dstHeads;
    ULONG bucketCount;
};

#define SC_EXPR_TABLE_STEP 64u
#define SC_EXPR_OCC_STEP 16
