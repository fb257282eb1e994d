// The opcode table: one row per IL opcode with its operand counts, its flow
// flag and the four handlers that decode, check and translate it. Rows lie in
// one array: the primary part indexed by opcode (0-242), then the secondary
// part of the private opcodes (0x280-0x2A5) indexed by opcode - 0x280.
#pragma once

#include "compiler/core/opcode_rows.h"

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
// The checks of the two-destination instructions (IMUL, UDIV, UMUL, private
// 0x2A3; SM4 SINCOS): the second destination may not be of a type no
// instruction writes.
int ilCheckTwoDests(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilCheckSinCosSm4(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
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
// The derivatives: a negating or absolute source modifier is applied by an
// instruction of its own before the lane exchange.
int ilMarkDerivativeSource(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
// Operand checks: SGN's two scratch sources are temporaries; SINCOS writes a
// temporary other than its source, and its series constants are float
// constants.
int ilCheckSgnOperands(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);
int ilCheckSinCosOperands(ScContext *ctx, IlInstr *instr, EuInstr **euSlot);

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
