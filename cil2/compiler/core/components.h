// Registers and component masks: input/output registers, the components an
// operand reads, and swizzle arithmetic.
#pragma once

#include "compiler/core/context.h"

bool scIsIoRegister(const EuInstr *instr, const ScContext *ctx, ULONG reg);
ULONG scSourceReadMask(ULONG source, const EuInstr *instr);
ULONG scSwizzleReadMask(const ULONG select[4], ULONG writeMask);
ULONG scSwizzleComponents(const ULONG select[4]);
ULONG scByteSwizzleComponents(const UCHAR select[4]);
ULONG scPackedSwizzleComponents(ULONG packed);
ULONG scMaskToSwizzle(ULONG mask);
