// The tables of the SM4 constant-buffer placement: what the program reads of
// its constant buffers, in ranges of registers, and which ranges the 16
// blocks of 16 constant registers take.
#pragma once

#include "compiler/core/context.h"

#define SC_CONST_RANGES 256u      // range records of one compile
#define SC_CONST_RANGE_BLOCKS 16u // blocks of the constant file
#define SC_CONST_RANGE_LIST 16u   // entries of each ranking list

// Range-record flags.
#define SC_CRANGE_WHOLE 0x1u
#define SC_CRANGE_CHOSEN 0x2u
#define SC_CRANGE_CANDIDATE 0x8u
#define SC_CRANGE_IMMEDIATE 0x10u
#define SC_CRANGE_RELATIVE 0x20u

#define SC_CRANGE_NO_BANK_RANGE 0xFFFFFFFFu

struct ScConstRange {
    ULONG flags; // SC_CRANGE_*
    float floatWeight;
    ULONG useWeight;
    ULONG buffer;
    ULONG first; // first and last buffer register
    ULONG last;
    ULONG base; // constant register the range starts at, once placed
    ULONG blocks;
    ULONG bankRange; // the range of the bank record it stands for, or none
    ULONG firstUser; // instructions of the first and last use
    ULONG lastUser;
    // Per register of a block record.
    USHORT useCount[16];
    ULONG firstUse[16];
    ULONG lastUse[16];
};

struct ScConstRangeSummary {
    ULONG count;  // range records in use
    ULONG budget; // blocks left
    ULONG demand; // blocks the candidates still ask for
    ULONG wholeCount;
    ULONG blockCount;
    ULONG whole[SC_CONST_RANGE_LIST]; // ranked candidates: whole ranges
    ULONG block[SC_CONST_RANGE_LIST]; // and block records
    const IlInstr *immediateBuffer;   // the immediate buffer's data node, null none
};

// True when range a ranks before range b (whole ranges by float weight, block
// records by use weight, then the earlier first and last user).
bool scConstantRangeBefore(const ScConstRange *a, const ScConstRange *b);
// Inserts record index r into a ranked list of at most 16 (the last one
// falls off a full list).
void scInsertConstantRange(ULONG *list, ULONG *count, ULONG r, const ScConstRange *table);
// Fills both ranking lists from the candidates.
void scRankConstantRanges(ScConstRangeSummary *summary, ScConstRange *table);
// The better head of the two lists (see the scan), -1 when both are empty.
LONG scPickConstantRange(const ScConstRangeSummary *summary, const ScConstRange *table);
// The blocks the chosen bank ranges of buffer b take relative to the lowest
// of them (bit k: block k), from the bases they had.
ULONG scConstantRangeBlocks(const ScConstRangeSummary *summary, const ScConstRange *table, ULONG buffer);
// First-fit bases of the chosen ranges, then what the placement records in
// the bank records and the constant table.
void scPlaceConstantRanges(ScContext *ctx, ScConstRangeSummary *summary, ScConstRange *table);
