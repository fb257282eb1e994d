// Registers and component masks: input/output registers, the components an
// operand reads, and swizzle arithmetic.
#pragma once

#include "compiler/core/context.h"

bool scIsIoRegister(const EuInstr *instr, const ScContext *ctx, ULONG reg);
// The first register of the range a relatively addressed operand indexes:
// for an input or output range (flags2 bit 7) the first declared slot whose
// component is used, as an input or output register, 0 when none; otherwise
// the base of the indexable array the instruction names, 0 when it names none.
ULONG scRelativeBaseRegister(const EuInstr *instr, const ScContext *ctx, ULONG component);
// The component mask of a web of the current register class: geometry
// shaders OR the write masks of its definitions into it (every component for
// a value live on entry, a texture-class or other special write, or when
// that leaves none), other shaders set 15.
void scWebComponentMask(ScContext *ctx, LONG web);
// The mask a new web starts from before its definitions are ORed in.
LONG scWebStartMask(const ScContext *ctx);
ULONG scSourceReadMask(ULONG source, const EuInstr *instr);
ULONG scSwizzleReadMask(const ULONG select[4], ULONG writeMask);
ULONG scSwizzleComponents(const ULONG select[4]);
ULONG scByteSwizzleComponents(const UCHAR select[4]);
ULONG scPackedSwizzleComponents(ULONG packed);
ULONG scMaskToSwizzle(ULONG mask);
