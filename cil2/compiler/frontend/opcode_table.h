// The opcode table: one row per IL opcode with its operand counts, its flow
// flag and the four handlers that decode, check and translate it. Rows lie in
// one array: the primary part indexed by opcode (0-242), then the secondary
// part of the private opcodes (0x280-0x2A5) indexed by opcode - 0x280.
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
    IlHandlerFn translate; // null: the owning translation area fills it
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

// The whole table (IL_OPCODE_ROWS rows).
const IlOpcodeInfo *scOpcodeTable();
// Direct3D 9 opcodes 0-112; anything else E_UNEXPECTED and a null row.
HRESULT scDecodeOpcode(ULONG opcode, const IlOpcodeInfo **row);
// IL opcodes 128-242 and 0x280-0x2A5; anything else E_UNEXPECTED and a null row.
HRESULT scLookupOpcode(ULONG opcode, const IlOpcodeInfo **row);

// Default handlers.
int ilHandlerTrue(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilHandlerFalse(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);

// Generic operand checks.
int ilCheckOneSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilCheckTwoSources(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilCheckThreeSources(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilCheckSample(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);

// Check handlers that mark source usage.
int ilMarkMadSources(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkDp2AddSources(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkScalarSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkLoopSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkPowSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkSgnSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkSinCosSources(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkConditionSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkSelectSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkBemSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilMarkGradientSources(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);

// Check handlers that move a constant source into a temporary (through the
// selection service iselSourceToTemp): 1, or 0 when the move failed.
int ilPrepLrpSources(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilPrepNrmSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
// Which source they move: LRP source 2 when sources 1 and 2 are both
// constants, else source 0 when sources 0 and 2 are; NRM source 0 when it is
// a constant outside geometry shaders; -1 for none. A constant is a source of
// a constant register type that is not relatively addressed.
LONG ilLrpSourceToMove(const IlInstr *instr);
LONG ilNrmSourceToMove(const ScContext *ctx, const IlInstr *instr);

// Direct3D 9 decode handlers (d3d9_parser.cpp).
int ilDecodeNone(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeInvalid(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeD3D9Generic(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeD3D9Def(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeD3D9Defb(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeD3D9ByteSelect(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeD3D9Dcl(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);

// SM4 decode handlers (sm4_parser.cpp).
int ilDecodeSM4Generic(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *dstCount, ULONG *srcCount);
int ilDecodeSm4Udiv(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *dstCount, ULONG *srcCount);
int ilDecodeSm4Umul(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *dstCount, ULONG *srcCount);
int ilDecodeSm4DclResource(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4DclConstantBuffer(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4Dcl(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4DclSystemValue(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4DclIndexRange(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4DclPrimitive(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4DclIndexableTemp(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4DclCount(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *);
int ilDecodeSm4ReturnType(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *dstCount, ULONG *srcCount);
