// Register numbering every stage shares, its spaces, fresh register numbers
// and declaration marks.
#pragma once

#include <ntdef.h>

struct ScContext;

// ---- Register numbering ------------------------------------------------
// Scalar code (vertex, pixel): a number names one component, index x 4 +
// component. Vector code (geometry): a number names a whole register.
#define SC_REG_INPUT_BASE 0x3F2A00u
#define SC_REG_INPUT_END 0x3F3A00u
#define SC_REG_OUTPUT_BASE 0x3F3A00u
#define SC_REG_OUTPUT_END 0x3F4A00u
#define SC_REG_STREAM_BASE 0x3F4A00u // streams and indexed ranges: 256 registers per range block
#define SC_REG_STREAM_END (SC_REG_STREAM_BASE + 0x10000u * 256u) // range blocks are numbered modulo 65536
#define SC_REG_ADDR_SCALAR 0x5240u
#define SC_REG_ADDR_VECTOR 0x1490u
#define SC_REG_LOOP_SCALAR 0x5280u
#define SC_REG_LOOP_VECTOR 0x14A0u
#define SC_REG_FRESH_TEMP_FIRST 4096u
#define SC_REG_FRESH_TEMP_END 5248u
#define SC_REG_REL_ADDR_TEMP_FIRST 5248u // address temporaries of relative loads, 5248-5263
#define SC_REG_SECOND_COUNTER_BASE 0x5A00u
#define SC_REG_RENAME_BASE 0x1EA00u
#define SC_PRED_DEFAULT_IL 0x4200u // default predicate: IL number, vector numbering
#define SC_PRED_DEFAULT_SCALAR 0x4800u
#define SC_PRED_FRESH_FIRST 0x8000u
#define SC_PRED_FRESH_END 0x8800u
#define SC_PRED_RENAMED_BASE 0xD000u
#define SC_PRED_END (SC_PRED_RENAMED_BASE + 0x10000u) // room for the renamed predicates

inline bool scIsInputRegister(ULONG reg)
{
    return reg >= SC_REG_INPUT_BASE && reg < SC_REG_INPUT_END;
}
inline bool scIsOutputRegister(ULONG reg)
{
    return reg >= SC_REG_OUTPUT_BASE && reg < SC_REG_OUTPUT_END;
}
inline ULONG scTempReg(ULONG n, ULONG c, bool vector)
{
    return vector ? n : 4 * n + c;
}
inline ULONG scInputReg(ULONG n, ULONG c, bool vector)
{
    return vector ? SC_REG_INPUT_BASE + n : SC_REG_INPUT_BASE + 4 * n + c;
}
inline ULONG scOutputReg(ULONG n, ULONG c, bool vector)
{
    return vector ? SC_REG_OUTPUT_BASE + n : SC_REG_OUTPUT_BASE + 4 * n + c;
}
// Scalar number of an IL predicate (p, component c); an identity-swizzle
// component (0xE4) counts as 0.
ULONG scPredicateReg(ULONG ilPredicate, ULONG c);

// The spaces of general registers (operand kind 0): temporaries and the
// compiler's own registers below the inputs, then inputs, outputs, and the
// streams and indexed ranges.
inline bool scIsGeneralRegister(ULONG reg)
{
    return reg < SC_REG_STREAM_END;
}
// Predicate numbers, in both numberings: user, selection, fresh and renamed
// predicates.
inline bool scIsPredicateNumber(ULONG reg)
{
    return reg < SC_PRED_END;
}

// The next fresh IL temporary: 4096, 4097, ... 5247, then from base + 4096 again.
ULONG scNewTempReg(ScContext *ctx);
// The next fresh predicate: 0x8000 .. 0x87FF, cyclic.
ULONG scNewPredReg(ScContext *ctx);

// The register record scMarkDeclComponents reads: the component named by a
// scalar register, or the component mask of a geometry-shader register.
struct ScRegRecord {
    ULONG reg;
    ULONG component;
    ULONG mask;
};
void scMarkDeclComponents(ScContext *ctx, ULONG slot, const ScRegRecord *reg, ULONG input);
