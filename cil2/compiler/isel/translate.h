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

// Macro instructions. RSQ, EXP and LOG replicate one result below shader
// model 4 and compute per component from it.
int iselTranslateRsq(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateExp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLog(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDp3(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // DP3, SM4 DP3
int iselTranslateDp4(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // DP4, SM4 DP4
int iselTranslateDp2Add(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSlt(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSge(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSetLess(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // internal 107
int iselTranslateCmp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateCnd(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSgn(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLit(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLitGe(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // internal 109
int iselTranslateDst(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLrp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateNrm(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslatePow(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // POW, private 0x282
int iselTranslateCrs(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // CRS, private 0x28A
int iselTranslateExpp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLogp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateBem(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSinCos(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSin(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // internal 105
int iselTranslateCos(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // internal 106
int iselTranslateDsx(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDsy(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDerivRtx(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDerivRty(ScContext *ctx, IlInstr *instr, EuInstr **cursor);

// The expansions other translations share.
int iselExpandDot(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG kind);
int iselExpandCompareSet(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG comparison);
int iselExpandCompareSelect(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG threshold,
                            ULONG comparison, ULONG isFloat);
int iselExpandSinCos(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDerivative(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG axis, ULONG fine);

// Declarations and constant definitions: D3D9 DCL, DEF, DEFB and DEFI (the
// DEF, DEFB and DEFI register limits checked by ilCheckConstantDefinition),
// and the SM4 declarations.
int iselTranslateDcl(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDef(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDefIntBool(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckConstantDefinition(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDclResource(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDclConstantBuffer(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDclSampler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDclIndexRange(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDclGsWord(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // topology, primitive, count
int iselTranslateDclIo(ScContext *ctx, IlInstr *instr, EuInstr **cursor);    // inputs, outputs, global flags
int iselTranslateDclIndexableTemp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);

// Structured flow (the operand checks below test the depths; every push
// and pop is checked again by the translations).
int iselTranslateIfBool(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // D3D9 IF b
int iselTranslateIfc(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateIfSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateElse(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateEndif(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLoop(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // D3D9 LOOP aL, i
int iselTranslateEndloop(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRep(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateEndrep(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLoopSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateEndloopSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateBreak(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateBreakc(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateBreakp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateContinue(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // also internal 112
int iselTranslateContinuec(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateLabel(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRet(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRetc(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateCall(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateCallnz(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateCallc(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSwitch(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateCase(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDefault(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateEndswitch(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckIfBool(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // depth, boolean constant
int ilCheckIfDepth(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckElse(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilMarkIfSources(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // check of IFC and SM4 IF
int ilCheckLoop(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckRep(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckLoopSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckLoopOpen(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckLabel(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // CALL, CALLNZ, LABEL
int ilCheckCallc(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckSwitch(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
// One flow instruction comparing sources 0 and 1 of the copy under its
// control word; a null target is patched later.
int iselEmitBranch(IlInstr *copy, EuInstr **cursor, ULONG word, EuInstr *target);

// Compares and logic words.
int iselTranslateSetp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateAnd(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // SM4 AND, internal 111
int iselTranslateOr(ScContext *ctx, IlInstr *instr, EuInstr **cursor);  // SM4 OR
int iselTranslateNor(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // private NOR

// Integer, bitwise, conversion and comparison instructions, DIV, SQRT, DP2
// and MOVC; their checks legalise integer source modifiers and fold
// immediates.
int iselTranslateFtoi(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateFtou(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateItof(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateUtof(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRoundNe(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRoundNi(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRoundPi(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateRoundZ(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateIadd(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateIshl(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateIshr(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateUshr(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateImax(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateImin(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateUmax(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateUmin(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateXor(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateNot(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateIneg(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDiv(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSqrt(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateDp2(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateEq(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // EQ, IEQ
int iselTranslateGe(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // GE, IGE, UGE
int iselTranslateLt(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // LT, ILT, ULT
int iselTranslateNe(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // NE, INE
int iselTranslateMovc(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckShiftSigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor);   // ISHL, ISHR
int ilCheckShiftUnsigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // USHR
int ilCheckNot(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckOneSigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // INEG, ITOF
int ilCheckImad(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckUnsignedMinMax(ScContext *ctx, IlInstr *instr, EuInstr **cursor);  // UMAX, UMIN
int ilCheckSignedAddMinMax(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // IADD, IMAX, IMIN
int ilCheckTwoSigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTwoUnsigned(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
// The all-ones comparison (0xFFFFFFFF where sources 0 and 1 compare under
// code, else 0), and its float form: the constant's component where they
// compare, else 0.0.
int iselTranslateComparison(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG code);
int iselEmitCompareSelect(IlInstr *instr, ScContext *ctx, EuInstr **cursor, ULONG component, ULONG code,
                          ULONG constant);
// The compare-then-select both forms build on: trueId.trueComp where the
// comparison holds, falseId.falseComp elsewhere; per written component a
// predicate of its own when rotatingPredicates, else the scratch predicate.
int iselExpandCompareValue(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG comparison, ULONG trueId,
                           ULONG trueComp, ULONG falseId, ULONG falseComp, bool rotatingPredicates);

// Integer multiply and divide: destination 0 the high word (quotient),
// destination 1 the low word (remainder); either may be absent.
int iselTranslateUmul(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateImul(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateUmad(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateImad(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateUdiv(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSignedMagnitudeDivide(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // private 0x2A3
int iselExpandProduct64(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
// 0 when its working node cannot be had (E_OUTOFMEMORY).
int iselExpandUnsignedDivide(ScContext *ctx, IlInstr *instr, EuInstr **cursor);

// Geometry streams, the immediate constant buffer, SM4 SINCOS and the
// compiler's own opcodes.
int iselTranslateCut(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateEmit(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateEmitThenCut(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckCustomData(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // class 3 only
int iselTranslateCustomData(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateSinCosSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateNoEffect(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTranslateExpE(ScContext *ctx, IlInstr *instr, EuInstr **cursor);            // 0x283
int iselTranslateLogE(ScContext *ctx, IlInstr *instr, EuInstr **cursor);            // 0x284
int iselTranslateSignOf(ScContext *ctx, IlInstr *instr, EuInstr **cursor);          // 0x285
int iselTranslateFlooredMod(ScContext *ctx, IlInstr *instr, EuInstr **cursor);      // 0x286
int iselTranslateLerpInternal(ScContext *ctx, IlInstr *instr, EuInstr **cursor);    // 0x287
int iselTranslateStep(ScContext *ctx, IlInstr *instr, EuInstr **cursor);            // 0x288
int iselTranslateSmoothStep(ScContext *ctx, IlInstr *instr, EuInstr **cursor);      // 0x289
int iselTranslateNormalise2(ScContext *ctx, IlInstr *instr, EuInstr **cursor);      // 0x28B
int iselTranslateNormalise3(ScContext *ctx, IlInstr *instr, EuInstr **cursor);      // 0x28C
int iselTranslateNormalise4(ScContext *ctx, IlInstr *instr, EuInstr **cursor);      // 0x28D
int iselTranslateAny(ScContext *ctx, IlInstr *instr, EuInstr **cursor);             // 0x28E
int iselTranslateAll(ScContext *ctx, IlInstr *instr, EuInstr **cursor);             // 0x28F
int iselTranslateDeal(ScContext *ctx, IlInstr *instr, EuInstr **cursor);            // 0x294
int iselTranslateShuffle(ScContext *ctx, IlInstr *instr, EuInstr **cursor);         // 0x295
int iselTranslatePack(ScContext *ctx, IlInstr *instr, EuInstr **cursor);            // 0x296
int iselTranslateUnpack(ScContext *ctx, IlInstr *instr, EuInstr **cursor);          // 0x297
int iselTranslateSad(ScContext *ctx, IlInstr *instr, EuInstr **cursor);             // 0x299
int iselTranslateAve(ScContext *ctx, IlInstr *instr, EuInstr **cursor);             // 0x29B
int iselTranslateClamp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);           // 0x29C
int iselTranslateIclamp(ScContext *ctx, IlInstr *instr, EuInstr **cursor);          // 0x29D
int iselTranslateIsum(ScContext *ctx, IlInstr *instr, EuInstr **cursor);            // 0x2A2
int iselTranslateFloorToInt(ScContext *ctx, IlInstr *instr, EuInstr **cursor);      // internal 101
int iselTranslateHomogeneousDot(ScContext *ctx, IlInstr *instr, EuInstr **cursor);  // internal 102
int iselTranslateFloorByFraction(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // internal 103
int iselTranslateExtendedSwizzle(ScContext *ctx, IlInstr *instr, EuInstr **cursor); // internal 104
