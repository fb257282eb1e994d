// Run-time constant expressions: an instruction over constants of which some
// are only known when the shader runs (application constants), kept as a
// record that says how to compute the constant slot reserved for its result.
#pragma once

#include <ntdef.h>

// Forms of a record's result and of its sources.
#define SC_CE_SLOT 0u       // a constant slot (vector mode: a constant register)
#define SC_CE_IMMEDIATE 1u  // an immediate scalar
#define SC_CE_VECTOR 2u     // an immediate vector
#define SC_CE_RECORD 3u     // the result of another record (sources only)
#define SC_CE_COMPONENTS 4u // one entry per component (sources only)

struct ScConstExprEntry {
    ULONG form; // SC_CE_SLOT .. SC_CE_RECORD
    ULONG values[4];
    ULONG selector; // two bits
};

struct ScConstExprSource {
    ULONG form;
    union {
        ULONG value;     // forms 0, 1, 3: slot or register, value, record index
        ULONG values[4]; // form 2
        ScConstExprEntry entries[4];
    };
    ULONG modifier;
    UCHAR selectors[4];
};

struct ScConstExpr {
    ULONG opcode;
    ULONG isSigned;
    LONG condCode;
    ULONG aux0;
    LONG aux1;
    ULONG resultForm;
    ULONG resultSlot;
    ULONG resultValues[4];
    ULONG mask;
    ULONG modifier;
    ULONG shift;
    ScConstExprSource sources[3];
    ULONG live;
};

// The dot-product accumulator of one compile: a scalar-mode dot product is
// presented one component at a time.
struct ScDotAccumulator {
    ScConstExprSource sources[3];
    ULONG pending;
};
