// The translate handlers of the selection area that the opcode table names,
// with the opcode table's handler signature: they append the EU
// instructions of one legalised IL instruction at the cursor and return 1,
// or 0 when an emission failed.
#pragma once

#include "compiler/core/opcode_rows.h"

// Arithmetic.
int iselTranslateAdd(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // ADD, SM4 ADD
int iselTranslateSub(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateMul(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // MUL, SM4 MUL
int iselTranslateMin(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // MIN, SM4 MIN
int iselTranslateMax(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // MAX, SM4 MAX
int iselTranslateFrc(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // FRC, SM4 FRC
int iselTranslateAbs(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRcp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
// SM4 RSQ, LOG and EXP: one instruction per component (the Direct3D 9 forms,
// which replicate one result, are not these).
int iselTranslateRsqSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLogSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateExpSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateMov(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // MOV, SM4 MOV
int iselTranslateMova(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSplitByComponent(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // MAD, SM4 MAD

// Compares and logic words.
int iselTranslateSetp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateAnd(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // SM4 AND, internal 111
int iselTranslateOr(ScContext *ctx, IlInstr *instr, EuInstr **cursor);  // SM4 OR
int iselTranslateNor(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // private NOR
