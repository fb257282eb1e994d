// Algebraic rewrites over the EU instruction lists.
#pragma once

#include "compiler/core/context.h"

// Algebraic class of an opcode word: 0 add, 1 multiply, 2 multiply-add,
// 3 integer add, 4-7 the integer multiply-adds, 8 predicate OR, 9 predicate
// AND, 10 reciprocal and reciprocal square root, 11 logarithm and
// exponential, 12 not algebraic.
enum ScAlgebraClass : ULONG {
    SC_ALG_ADD = 0,
    SC_ALG_MUL = 1,
    SC_ALG_MAD = 2,
    SC_ALG_IADD = 3,
    SC_ALG_IMAD_FIRST = 4,
    SC_ALG_IMAD_LAST = 7,
    SC_ALG_OR = 8,
    SC_ALG_AND = 9,
    SC_ALG_RECIPROCAL = 10,
    SC_ALG_LOG_EXP = 11,
    SC_ALG_NONE = 12,
};
ULONG scOpcodeAlgebraClass(ULONG opcode);

// The source an operation reduces to when its source `source` holds the
// 32-bit word `value` (x * 1, x + 0, x OR 0, x AND all ones: the other
// source; x * 0, x AND 0, x OR all ones: `source` itself; a multiply-add
// with a zero factor: the addend, 2), or -1 when the value makes no
// identity. The instruction's modifier on that source is taken into account.
LONG scIdentityOperand(ULONG source, ULONG value, const EuInstr *instr);

// Turns an operation whose constant or immediate operand makes it an
// identity into a move of the operand that gives the result. When the new
// source's selector slot cannot be had (geometry shaders), the instruction
// is left as it was and the work record's build fault becomes E_OUTOFMEMORY,
// which fails the next def-use build.
void scFoldIdentityOps(ScContext *ctx, EuInstr *instr);
