// The operand table of operand legalisation: the moves that loaded an
// operand (a constant, an immediate) into a temporary, hashed by what they
// read, so that a later read of the same constant in the same block reads the
// temporary instead of loading it again. Entries are only ever appended.
#pragma once

#include <ntdef.h>

struct EuInstr;
struct ScContext;

struct ScConstLoadEntry {
    ULONG dstReg; // the move's destination, advanced to the run position
    ULONG srcReg; // what it read, advanced the same way; an immediate's value as it stands
    LONG dstKind;
    LONG srcKind;
    ULONG writeMask;
    UCHAR comps[4]; // geometry shaders: the components 0-3
    LONG next;      // next entry of the same bucket, -1 ends
    ULONG valid;    // 1
    EuInstr *instr; // the move
};

#define SC_CONST_LOAD_BUCKETS 32u
#define SC_CONST_LOAD_GROWTH 32u

struct ScConstLoadCache {
    LONG buckets[SC_CONST_LOAD_BUCKETS]; // by what the entry read & 31; -1 empty
    ScConstLoadEntry *entries;           // client-allocated; grows by 32 entries
    ULONG count;
    ULONG capacity;
};

// Result of the two operations for a missing instruction.
#define SC_INVALID_PARAMETER 87

// Empties the table (its buckets; the entry array is kept).
void scConstLoadCacheClear(ScConstLoadCache *table);
// Records a move: one entry per position of its component run. S_OK,
// E_OUTOFMEMORY when the table cannot grow, SC_INVALID_PARAMETER without a
// move.
HRESULT scRecordDestComponents(ScConstLoadCache *table, EuInstr *instr, ScContext *ctx);
// The first constant source of the instruction (then its destination, when
// that is a constant) that a recorded move of the same block and function
// loaded reads the move's destination instead: S_OK at that replacement, 1
// when there was none, SC_INVALID_PARAMETER without an instruction or for a
// component run.
HRESULT scRecordSourceOperands(ScContext *ctx, ScConstLoadCache *table, EuInstr *instr);
