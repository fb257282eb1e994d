// The layout of the opcode table's rows and the rule that finds an IL
// opcode's row. The table itself belongs to the front door; every compile
// reaches it through its pass table (the pipeline puts it into the work
// record), so instruction selection reads rows without linking the parsers.
#pragma once

#include "compiler/core/context.h"
#include "compiler/core/eu.h"
#include "compiler/core/il.h"

// Check, operand-check and translate handlers: nonzero is success.
typedef int (*IlHandlerFn)(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);

// The parser's token cursor: pos is the token in hand, end one past the last
// token of the stream, so that no decoder reads beyond the stream.
struct ScTokenCursor {
    const ULONG *pos;
    const ULONG *end;
};

// Steps to the next token; false when the stream has none left.
inline bool scNextToken(ScTokenCursor *c, ULONG *token)
{
    if (c->end - c->pos < 2)
        return false;
    ++c->pos;
    *token = *c->pos;
    return true;
}

// Decode handlers: start with the cursor on the instruction token (SM4: on its
// last extended opcode token) and leave it on the last token consumed; nonzero
// is success. The Direct3D 9 handlers report in the two count slots; the SM4
// handlers get the row's destination and source counts in them.
typedef int (*IlDecodeFn)(ScOptions *options, ScTokenCursor *cursor, IlInstr *node, ULONG *srcRelative,
                          ULONG *dstAddrCount);

struct IlOpcodeInfo {
    ULONG opcode; // informational: no lookup reads it
    ULONG dstCount;
    ULONG isFlow;
    ULONG srcCount;
    IlHandlerFn check;
    IlHandlerFn operandCheck;
    IlHandlerFn translate;
    IlDecodeFn decode;
};
static_assert(sizeof(void *) != 4 || sizeof(IlOpcodeInfo) == 32, "IlOpcodeInfo is eight 32-bit words");

#define IL_PRIMARY_ROWS 243u
#define IL_SECONDARY_FIRST 0x280u
#define IL_SECONDARY_ROWS 38u
#define IL_OPCODE_ROWS (IL_PRIMARY_ROWS + IL_SECONDARY_ROWS)

// Source usage flags (IlSource::usage), read by the source legalisers.
#define IL_USE_IMMEDIATE_OK 0x1u
#define IL_USE_NO_CONST_MOVE_VSPS 0x2u
#define IL_USE_NO_CONST_MOVE_GS 0x4u
#define IL_USE_ABS_OK 0x8u
#define IL_USE_NEG_OK 0x10u
#define IL_USE_NEGABS_OK 0x20u
#define IL_USE_CONST_MOVE_VSPS 0x20000u
#define IL_USE_CONST_MOVE_GS 0x40000u

// Row index of an IL opcode in a table of IL_OPCODE_ROWS rows: the primary
// part by opcode, the secondary part by opcode - 0x280; -1 for none. Opcodes
// below 128 are Direct3D 9 opcodes (0-112), the others SM4 and private ones.
inline LONG scOpcodeRowIndex(ULONG opcode)
{
    if (opcode <= IL_OP_INTERNAL_LAST || (opcode >= IL_OP_SM4_BASE && opcode < IL_PRIMARY_ROWS))
        return static_cast<LONG>(opcode);
    if (opcode >= IL_SECONDARY_FIRST && opcode < IL_SECONDARY_FIRST + IL_SECONDARY_ROWS)
        return static_cast<LONG>(opcode - IL_SECONDARY_FIRST + IL_PRIMARY_ROWS);
    return -1;
}
