// SM4 shader tokens (Direct3D 10 programs and the driver's own shaders with
// their private opcodes 0x200 and up) into the IL list: one IlInstr per
// instruction and per immediate constant buffer, IL opcode = SM4 opcode + 128.
#pragma once

#include "compiler/frontend/opcode_table.h"

// Nesting of SWITCH blocks the parser follows.
#define SC_SM4_SWITCH_DEPTH 64u
// Instruction tokens above which a program counts as big for the schedulers.
#define SC_SM4_BIG_PROGRAM 3000u

// Parses tokens[0 .. tokenCount) (version token, length token, instructions)
// onto the context's IL list. S_OK; E_INVALIDARG for a malformed stream
// (including a length token that claims more tokens than were given, and an
// instruction whose operands do not fill its length exactly);
// E_OUTOFMEMORY when no IL node is left. On failure the nodes already made
// stay in the list for the pipeline's failure path.
HRESULT scParseSM4Tokens(ScOptions *options, ScContext *ctx, const ULONG *tokens, ULONG tokenCount);

// Operand decoders. Each starts with the cursor on the token before the
// operand and leaves it on the operand's last token; 0 when the operand runs
// past the instruction or uses an index form the IL cannot hold.
// control is the node's control word (opcode-token bits 11-23).
int scDecodeSm4Operand(ScTokenCursor *cursor, IlDest *dst, IlInstr *node, ULONG control);
// slot: 0-4 the sources, 5-9 the address operands of sources 0-4, 10 the
// address operand of the destination.
int scDecodeSm4Source(ScTokenCursor *cursor, IlInstr *node, ULONG slot);

#define SC_SM4_SLOT_DEST_ADDR 10u
