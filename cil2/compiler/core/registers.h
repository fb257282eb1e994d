// Fresh register numbers and declaration marks.
#pragma once

#include <ntdef.h>

struct ScContext;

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
