// The front-end scan's services, and the pre-steps it runs (routines of the
// middle passes, which change nothing until those are built).
#pragma once

#include "compiler/core/context.h"

// Reserves float constant register reg (and, for source 1 of a matrix
// instruction, the rows after it) in the constant table; registers past the
// float constant file are not reserved.
void scReserveConstantRegs(ScContext *ctx, ULONG reg, ULONG opcode, ULONG source);
// The work record's pressure word from the declarations and the written
// components of r0-r15.
void scEstimateRegisterPressure(ScContext *ctx);

void scFoldTexBx2(ScContext *ctx);
void scScanIfConditions(ScContext *ctx);
LONG scIlUnrollLoops(ScContext *ctx);
LONG scIlConstPropagate(ScContext *ctx);
