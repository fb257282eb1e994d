// The value graph of sparse constant propagation: per register variable its
// definition sites and renaming stacks, hashed by register number. The graph
// is built and released by the propagation; these are its records and the
// lookup the block operations share.
#pragma once

#include <ntdef.h>

struct ScContext;

struct ScScpDefSite {
    LONG block;
    LONG function;
    ScScpDefSite *next;
};

struct ScScpRenameEntry {
    ULONG value; // the definition's count stamp
    LONG function;
    LONG block;
    ULONG isPhi;
    void *definition; // an EU instruction or a phi
    ScScpRenameEntry *next;
};

// A register variable: scalar code uses component 0 only (the register
// number names the component); geometry shaders all four.
struct ScScpVar {
    ULONG file; // register-file code
    ULONG reg;
    ScScpDefSite *sites[4];
    ULONG counter[4];
    ScScpRenameEntry *top[4];
    ULONG mask;     // components that have definitions
    ScScpVar *next; // next variable of the bucket
};

#define SC_SCP_BUCKETS 32u

// The variable of (register, register file), searched in the bucket of the
// register's low five bits; null when there is none.
ScScpVar *scScpFindEntry(ULONG reg, ULONG file, const ScContext *ctx);
