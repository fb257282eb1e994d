// The front-end scan's services. The pre-steps it runs are the middle
// passes', reached through the compile's pass table.
#pragma once

#include "compiler/core/context.h"

// Reserves float constant register reg (and, for source 1 of a matrix
// instruction, the rows after it) in the constant table; registers past the
// float constant file are not reserved.
void scReserveConstantRegs(ScContext *ctx, ULONG reg, ULONG opcode, ULONG source);
// The work record's pressure word from the declarations and the written
// components of r0-r15.
void scEstimateRegisterPressure(ScContext *ctx);
