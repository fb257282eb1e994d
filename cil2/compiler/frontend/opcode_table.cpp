// The opcode table, its lookups, the default handlers, the generic operand
// checks and the check handlers that mark source usage.
#include "compiler/frontend/opcode_table.h"

#include "compiler/core/selection.h"
#include "compiler/isel/sampling.h"
#include "compiler/isel/translate.h"

namespace
{

// Both constants fill the check, operand check and translate columns alike. In the translate
// column A answers 1 and emits nothing, so the instruction passes without producing code, while R
// answers 0 there.
constexpr IlHandlerFn A = ilHandlerTrue;
constexpr IlHandlerFn R = ilHandlerFalse;
constexpr IlHandlerFn C1 = ilCheckOneSource;
constexpr IlHandlerFn C2 = ilCheckTwoSources;
constexpr IlHandlerFn C3 = ilCheckThreeSources;
constexpr IlHandlerFn CS = ilCheckSample;
// Decoders: the SM4 and private rows read their counts of operands unless a
// row names its own handler below; rows that no token produces have none.
constexpr IlDecodeFn DN = ilDecodeNone;
// Given to rows 49 to 63, a gap in the Direct3D 9 opcode numbering.
constexpr IlDecodeFn DX = ilDecodeInvalid;
constexpr IlDecodeFn DG = ilDecodeD3D9Generic;
constexpr IlDecodeFn D4 = ilDecodeSM4Generic;
// Rows 113 to 127 carry this null pointer, so code that calls a row's decoder must not reach them
// with it.
constexpr IlDecodeFn D0 = nullptr;

// The finished rows together with the bookkeeping that the static_assert below reads. Neither
// filled nor overlap is used once the program runs.
struct Table {
    IlOpcodeInfo rows[IL_OPCODE_ROWS];
    ULONG filled;
    bool overlap;
};

// Folds two separate opcode ranges into one dense array: 0 to 242 map to themselves and the
// private opcodes follow directly, so 0x280 lands at 243 and 0x2A5 at 280. An opcode in the gap
// between the ranges would wrap below zero in unsigned arithmetic, so callers must rule it out
// first.
constexpr ULONG rowIndex(ULONG op)
{
    return op < IL_PRIMARY_ROWS ? op : op - IL_SECONDARY_FIRST + IL_PRIMARY_ROWS;
}

// Gives every opcode from first to last, both ends included, the same counts and handlers. Rows
// that need something different within a range are patched afterwards in build().
constexpr void set(Table &t, bool (&seen)[IL_OPCODE_ROWS], ULONG first, ULONG last, ULONG d, ULONG f, ULONG s,
                   IlHandlerFn check, IlHandlerFn operandCheck, IlHandlerFn translate, IlDecodeFn decode)
{
    for (ULONG op = first; op <= last; ++op) {
        ULONG i = rowIndex(op);
        // A second write to a row is recorded here and not stopped, because the failure is
        // reported by the static_assert on the finished table.
        if (seen[i])
            t.overlap = true;
        seen[i] = true;
        // Counts writes and not distinct rows: one row given twice and another left out would
        // still add up, which is why overlap is tested as well.
        ++t.filled;
        // The opcode word starts out equal to the opcode itself; build() overwrites it for the few
        // rows where the two differ.
        t.rows[i] = IlOpcodeInfo{op, d, f, s, check, operandCheck, translate, decode};
    }
}

// Fills the table in three passes whose order matters: the ROW lines write whole rows, then single
// decoders are replaced, then single opcode words. A ROW line placed after the patches would wipe
// them out.
constexpr Table build()
{
    // Starts every row zeroed, as evaluation at compile time may not read an uninitialised value.
    Table t{};
    bool seen[IL_OPCODE_ROWS] = {};
// The columns are first and last opcode, destination count, a number that is 1 on the control flow
// rows, source count, check, operand check, translate and decode. The macro relies on the local
// names t and seen, so it is undefined again after the last row.
#define ROW(first, last, d, f, s, c, o, tr, dec) set(t, seen, first, last, d, f, s, c, o, tr, dec)
    // Direct3D 9 opcodes.
    ROW(0, 0, 0, 0, 0, A, A, A, DN);
    ROW(1, 1, 1, 0, 1, A, C1, iselTranslateMov, DG);
    ROW(2, 2, 1, 0, 2, A, C2, iselTranslateAdd, DG);
    ROW(3, 3, 1, 0, 2, A, C2, iselTranslateSub, DG);
    // The mad row differs from its SM4 counterpart, row 178, by the mark on source 2 and by the
    // decoder; both are translated by the same split, so a change to that routine touches both
    // shader generations.
    ROW(4, 4, 1, 0, 3, ilMarkMadSources, C3, iselSplitByComponent, DG);
    ROW(5, 5, 1, 0, 2, A, C2, iselTranslateMul, DG);
    ROW(6, 6, 1, 0, 1, A, C1, iselTranslateRcp, DG);
    ROW(7, 7, 1, 0, 1, A, C1, iselTranslateRsq, DG);
    ROW(8, 8, 1, 0, 2, A, C2, iselTranslateDp3, DG);
    ROW(9, 9, 1, 0, 2, A, C2, iselTranslateDp4, DG);
    ROW(10, 10, 1, 0, 2, A, C2, iselTranslateMin, DG);
    ROW(11, 11, 1, 0, 2, A, C2, iselTranslateMax, DG);
    ROW(12, 12, 1, 0, 2, A, C2, iselTranslateSlt, DG);
    ROW(13, 13, 1, 0, 2, A, C2, iselTranslateSge, DG);
    ROW(14, 14, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateExp, DG);
    ROW(15, 15, 1, 0, 1, A, C1, iselTranslateLog, DG);
    ROW(16, 16, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateLit, DG);
    ROW(17, 17, 1, 0, 2, A, C2, iselTranslateDst, DG);
    ROW(18, 18, 1, 0, 3, ilPrepLrpSources, C3, iselTranslateLrp, DG);
    ROW(19, 19, 1, 0, 1, A, C1, iselTranslateFrc, DG);
    // The five matrix opcodes are decoded like other arithmetic, but their operand check and
    // translation both answer 0, so these handlers never let one through.
    ROW(20, 24, 1, 0, 2, A, R, R, DG);
    ROW(25, 25, 0, 1, 1, A, ilCheckLabel, iselTranslateCall, DN);
    ROW(26, 26, 0, 1, 1, A, ilCheckLabel, iselTranslateCallnz, DN);
    ROW(27, 27, 0, 1, 2, ilMarkLoopSource, ilCheckLoop, iselTranslateLoop, DN);
    ROW(28, 28, 0, 1, 0, A, A, iselTranslateRet, DN);
    ROW(29, 29, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateEndloop, DN);
    ROW(30, 30, 0, 1, 1, A, ilCheckLabel, iselTranslateLabel, DN);
    ROW(31, 31, 0, 0, 0, A, A, iselTranslateDcl, ilDecodeD3D9Dcl);
    ROW(32, 32, 1, 0, 2, ilMarkPowSource, C2, iselTranslatePow, DG);
    ROW(33, 33, 1, 0, 2, A, C2, iselTranslateCrs, DG);
    ROW(34, 34, 1, 0, 2, ilMarkSgnSource, ilCheckSgnOperands, iselTranslateSgn, DG);
    ROW(35, 35, 1, 0, 1, A, C1, iselTranslateAbs, DG);
    ROW(36, 36, 1, 0, 1, ilPrepNrmSource, C1, iselTranslateNrm, DG);
    ROW(37, 37, 1, 0, 3, ilMarkSinCosSources, ilCheckSinCosOperands, iselTranslateSinCos, DG);
    ROW(38, 38, 0, 1, 1, ilMarkConditionSource, ilCheckRep, iselTranslateRep, DN);
    ROW(39, 39, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateEndrep, DN);
    ROW(40, 40, 0, 1, 1, ilMarkConditionSource, ilCheckIfBool, iselTranslateIfBool, DN);
    ROW(41, 41, 0, 1, 2, ilMarkIfSources, ilCheckIfDepth, iselTranslateIfc, DN);
    ROW(42, 42, 0, 1, 0, A, ilCheckElse, iselTranslateElse, DN);
    ROW(43, 43, 0, 1, 0, A, A, iselTranslateEndif, DN);
    ROW(44, 44, 0, 1, 0, A, A, iselTranslateBreak, DN);
    ROW(45, 45, 0, 1, 2, A, A, iselTranslateBreakc, DN);
    ROW(46, 46, 1, 0, 1, A, C1, iselTranslateMova, DG);
    // A boolean definition carries a single value token, whereas the integer one below has four
    // like a float definition. That is why this row has its own decoder while row 48 shares the
    // one of row 81, though 47 and 48 are translated alike.
    ROW(47, 47, 0, 0, 0, A, ilCheckConstantDefinition, iselTranslateDefIntBool, ilDecodeD3D9Defb);
    ROW(48, 48, 0, 0, 0, A, ilCheckConstantDefinition, iselTranslateDefIntBool, ilDecodeD3D9Def);
    ROW(49, 63, 0, 0, 0, A, R, R, DX);
    ROW(64, 64, 1, 0, 1, A, ilCheckTexCoord, iselTexCoordHandler, DG);
    ROW(65, 65, 1, 0, 0, A, ilCheckTexKill, iselTexKillHandler, DG);
    ROW(66, 66, 1, 0, 1, A, ilCheckTex, iselTexHandler, DG);
    ROW(67, 67, 1, 0, 1, A, ilCheckTexAddr, iselTexBemHandler, DG);
    ROW(68, 68, 1, 0, 1, A, ilCheckTexAddr, iselTexBemlHandler, DG);
    ROW(69, 69, 1, 0, 1, A, ilCheckTexAddr, iselTexReg2ArHandler, DG);
    ROW(70, 70, 1, 0, 1, A, ilCheckTexAddr, iselTexReg2GbHandler, DG);
    // The pad instructions of the 3x2 and 3x3 matrix sequences, rows 71 and 73, share one handler,
    // so that handler has to serve both sequence lengths.
    ROW(71, 71, 1, 0, 1, A, ilCheckTexAddr, iselTexPadHandler, DG);
    ROW(72, 72, 1, 0, 1, A, ilCheckTexAddr, iselTexM3x2TexHandler, DG);
    ROW(73, 73, 1, 0, 1, A, ilCheckTexAddr, iselTexPadHandler, DG);
    ROW(74, 74, 1, 0, 1, A, ilCheckTexAddr, iselTexM3x3TexHandler, DG);
    ROW(75, 75, 0, 0, 0, A, R, R, DN);
    ROW(76, 76, 1, 0, 2, A, ilCheckTexM3x3Spec, iselTexM3x3SpecHandler, DG);
    ROW(77, 77, 1, 0, 1, A, ilCheckTexAddr, iselTexM3x3VSpecHandler, DG);
    ROW(78, 78, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateExpp, DG);
    ROW(79, 79, 1, 0, 1, A, C1, iselTranslateLogp, DG);
    ROW(80, 80, 1, 0, 3, ilMarkSelectSource, C3, iselTranslateCnd, DG);
    ROW(81, 81, 0, 0, 0, A, ilCheckConstantDefinition, iselTranslateDef, ilDecodeD3D9Def);
    ROW(82, 82, 1, 0, 1, A, ilCheckTexAddr12, iselTexReg2RgbHandler, DG);
    ROW(83, 83, 1, 0, 1, A, ilCheckTexAddr12, iselTexDp3TexHandler, DG);
    ROW(84, 84, 1, 0, 1, A, ilCheckTexAddr13, iselTexM3x2DepthHandler, DG);
    ROW(85, 85, 1, 0, 1, A, ilCheckTexAddr12, iselTexDp3Handler, DG);
    ROW(86, 86, 1, 0, 1, A, ilCheckTexAddr12, iselTexM3x3Handler, DG);
    ROW(87, 87, 1, 0, 0, A, ilCheckTexDepth, iselTexDepthHandler, DG);
    ROW(88, 88, 1, 0, 3, ilMarkSelectSource, C3, iselTranslateCmp, DG);
    ROW(89, 89, 1, 0, 2, ilMarkBemSource, C2, iselTranslateBem, DG);
    ROW(90, 90, 1, 0, 3, ilMarkDp2AddSources, C3, iselTranslateDp2Add, DG);
    ROW(91, 91, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDsx, DG);
    ROW(92, 92, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDsy, DG);
    ROW(93, 93, 1, 0, 4, ilMarkGradientSources, ilCheckTexldd, iselTexlddHandler, DG);
    ROW(94, 94, 1, 0, 2, A, C2, iselTranslateSetp, DG);
    ROW(95, 95, 1, 0, 2, A, ilCheckTexldl, iselTexldlHandler, DG);
    ROW(96, 96, 0, 1, 1, A, A, iselTranslateBreakp, DN);
    // The compiler's own Direct3D 9-level opcodes.
    ROW(97, 97, 0, 0, 0, A, R, R, DN);
    ROW(98, 100, 1, 0, 3, A, R, R, DG);
    ROW(101, 101, 1, 0, 1, A, C1, iselTranslateFloorToInt, DG);
    ROW(102, 102, 1, 0, 2, A, A, iselTranslateHomogeneousDot, DG);
    ROW(103, 103, 1, 0, 1, A, C1, iselTranslateFloorByFraction, DG);
    ROW(104, 104, 0, 0, 0, ilMarkGradientSources, C1, iselTranslateExtendedSwizzle, ilDecodeD3D9ByteSelect);
    ROW(105, 105, 1, 0, 1, A, C1, iselTranslateSin, DG);
    ROW(106, 106, 1, 0, 1, A, C1, iselTranslateCos, DG);
    ROW(107, 107, 1, 0, 1, A, C2, iselTranslateSetLess, DG);
    // This Direct3D 9-level opcode uses the same translation and operand check as the SM4
    // comparison sample in row 198, so its sources have to arrive in the SM4 order.
    ROW(108, 108, 1, 0, 4, A, CS, iselSampleCHandler, DG);
    ROW(109, 109, 1, 0, 1, ilMarkScalarSource, C1, iselTranslateLitGe, DG);
    ROW(110, 110, 0, 0, 0, A, R, R, DN);
    ROW(111, 111, 1, 0, 2, A, C2, iselTranslateAnd, DG);
    ROW(112, 112, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateContinue, DN);
    ROW(113, 127, 0, 0, 0, A, A, A, D0);
    // SM4 opcodes (128 + SM4 opcode).
    ROW(128, 128, 1, 0, 2, A, C2, iselTranslateAdd, D4);
    ROW(129, 129, 1, 0, 2, A, C2, iselTranslateAnd, D4);
    ROW(130, 130, 0, 1, 0, A, A, iselTranslateBreak, D4);
    ROW(131, 131, 0, 1, 1, A, A, iselTranslateBreakc, D4);
    ROW(132, 132, 0, 1, 1, A, ilCheckLabel, iselTranslateCall, D4);
    ROW(133, 133, 0, 1, 2, A, ilCheckCallc, iselTranslateCallc, D4);
    ROW(134, 134, 0, 1, 1, A, A, iselTranslateCase, D4);
    ROW(135, 135, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateContinue, D4);
    ROW(136, 136, 0, 1, 1, A, A, iselTranslateContinuec, D4);
    ROW(137, 137, 0, 0, 0, A, A, iselTranslateCut, D4);
    ROW(138, 138, 0, 1, 0, A, A, iselTranslateDefault, D4);
    ROW(139, 139, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDerivRtx, D4);
    ROW(140, 140, 1, 0, 1, ilMarkDerivativeSource, C1, iselTranslateDerivRty, D4);
    ROW(141, 141, 0, 0, 1, A, A, iselDiscardHandler, D4);
    ROW(142, 142, 1, 0, 2, A, C2, iselTranslateDiv, D4);
    ROW(143, 143, 1, 0, 2, A, C2, iselTranslateDp2, D4);
    ROW(144, 144, 1, 0, 2, A, C2, iselTranslateDp3, D4);
    ROW(145, 145, 1, 0, 2, A, C2, iselTranslateDp4, D4);
    ROW(146, 146, 0, 1, 0, A, ilCheckElse, iselTranslateElse, D4);
    ROW(147, 147, 0, 0, 0, A, A, iselTranslateEmit, D4);
    ROW(148, 148, 0, 0, 0, A, A, iselTranslateEmitThenCut, D4);
    ROW(149, 149, 0, 1, 0, A, A, iselTranslateEndif, D4);
    ROW(150, 150, 0, 1, 0, A, ilCheckLoopOpen, iselTranslateEndloopSm4, D4);
    ROW(151, 151, 0, 1, 0, A, A, iselTranslateEndswitch, D4);
    ROW(152, 152, 1, 0, 2, A, C2, iselTranslateEq, D4);
    ROW(153, 153, 1, 0, 1, A, C1, iselTranslateExpSm4, D4);
    ROW(154, 154, 1, 0, 1, A, C1, iselTranslateFrc, D4);
    ROW(155, 155, 1, 0, 1, A, C1, iselTranslateFtoi, D4);
    ROW(156, 156, 1, 0, 1, A, C1, iselTranslateFtou, D4);
    ROW(157, 157, 1, 0, 2, A, C2, iselTranslateGe, D4);
    ROW(158, 158, 1, 0, 2, ilCheckSignedAddMinMax, C2, iselTranslateIadd, D4);
    // The mark and the operand check are shared with the two-source comparison form in row 41,
    // while this form has one source. Both handlers therefore have to cope with either shape.
    ROW(159, 159, 0, 1, 1, ilMarkIfSources, ilCheckIfDepth, iselTranslateIfSm4, D4);
    // Integer comparisons reuse the float translators: this row differs from row 152 only in its
    // check handler. Dropping that handler would make the two rows behave identically, so the
    // integer meaning rests on it.
    ROW(160, 160, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateEq, D4);
    ROW(161, 161, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateGe, D4);
    ROW(162, 162, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateLt, D4);
    ROW(163, 163, 1, 0, 3, ilCheckImad, C3, iselTranslateImad, D4);
    ROW(164, 164, 1, 0, 2, ilCheckSignedAddMinMax, C2, iselTranslateImax, D4);
    ROW(165, 165, 1, 0, 2, ilCheckSignedAddMinMax, C2, iselTranslateImin, D4);
    // Multiplication yields a high and a low half, hence two destinations and the operand check
    // that looks at both.
    ROW(166, 166, 2, 0, 2, ilCheckTwoSigned, ilCheckTwoDests, iselTranslateImul, D4);
    ROW(167, 167, 1, 0, 2, ilCheckTwoSigned, C2, iselTranslateNe, D4);
    ROW(168, 168, 1, 0, 1, ilCheckOneSigned, C1, iselTranslateIneg, D4);
    ROW(169, 169, 1, 0, 2, ilCheckShiftSigned, C2, iselTranslateIshl, D4);
    ROW(170, 170, 1, 0, 2, ilCheckShiftSigned, C2, iselTranslateIshr, D4);
    ROW(171, 171, 1, 0, 1, ilCheckOneSigned, C1, iselTranslateItof, D4);
    ROW(172, 172, 0, 1, 1, A, ilCheckLabel, iselTranslateLabel, D4);
    ROW(173, 173, 1, 0, 2, A, ilCheckLoad, iselLdHandler, D4);
    ROW(174, 174, 1, 0, 3, A, ilCheckLoad, iselLdMsHandler, D4);
    ROW(175, 175, 1, 0, 1, A, C1, iselTranslateLogSm4, D4);
    ROW(176, 176, 0, 1, 0, A, ilCheckLoopSm4, iselTranslateLoopSm4, D4);
    ROW(177, 177, 1, 0, 2, A, C2, iselTranslateLt, D4);
    ROW(178, 178, 1, 0, 3, A, C3, iselSplitByComponent, D4);
    ROW(179, 179, 1, 0, 2, A, C2, iselTranslateMin, D4);
    ROW(180, 180, 1, 0, 2, A, C2, iselTranslateMax, D4);
    ROW(181, 181, 0, 0, 0, A, ilCheckCustomData, iselTranslateCustomData, D4);
    ROW(182, 182, 1, 0, 1, A, C1, iselTranslateMov, D4);
    ROW(183, 183, 1, 0, 3, ilMarkSelectSource, C3, iselTranslateMovc, D4);
    ROW(184, 184, 1, 0, 2, A, C2, iselTranslateMul, D4);
    ROW(185, 185, 1, 0, 2, A, C2, iselTranslateNe, D4);
    ROW(186, 186, 0, 0, 0, A, A, A, D4);
    ROW(187, 187, 1, 0, 1, ilCheckNot, C1, iselTranslateNot, D4);
    ROW(188, 188, 1, 0, 2, A, C2, iselTranslateOr, D4);
    ROW(189, 189, 1, 0, 2, A, ilCheckLoad, iselResInfoHandler, D4);
    ROW(190, 190, 0, 1, 0, A, A, iselTranslateRet, D4);
    ROW(191, 191, 0, 1, 1, A, A, iselTranslateRetc, D4);
    ROW(192, 192, 1, 0, 1, A, C1, iselTranslateRoundNe, D4);
    ROW(193, 193, 1, 0, 1, A, C1, iselTranslateRoundNi, D4);
    ROW(194, 194, 1, 0, 1, A, C1, iselTranslateRoundPi, D4);
    ROW(195, 195, 1, 0, 1, A, C1, iselTranslateRoundZ, D4);
    ROW(196, 196, 1, 0, 1, A, C1, iselTranslateRsqSm4, D4);
    ROW(197, 197, 1, 0, 3, A, CS, iselSampleHandler, D4);
    ROW(198, 198, 1, 0, 4, A, CS, iselSampleCHandler, D4);
    ROW(199, 199, 1, 0, 4, A, CS, iselSampleCLzHandler, D4);
    ROW(200, 200, 1, 0, 4, A, CS, iselSampleLHandler, D4);
    ROW(201, 201, 1, 0, 5, A, CS, iselSampleDHandler, D4);
    ROW(202, 202, 1, 0, 4, A, CS, iselSampleBHandler, D4);
    ROW(203, 203, 1, 0, 1, A, C2, iselTranslateSqrt, D4);
    ROW(204, 204, 0, 1, 1, A, ilCheckSwitch, iselTranslateSwitch, D4);
    ROW(205, 205, 2, 0, 1, A, ilCheckSinCosSm4, iselTranslateSinCosSm4, D4);
    ROW(206, 206, 2, 0, 2, ilCheckTwoUnsigned, ilCheckTwoDests, iselTranslateUdiv, D4);
    // Less-than has one translator for three rows: float in 177, signed in 162 and unsigned here.
    // The check handler is what tells them apart.
    ROW(207, 207, 1, 0, 2, ilCheckTwoUnsigned, C2, iselTranslateLt, D4);
    ROW(208, 208, 1, 0, 2, ilCheckTwoUnsigned, C2, iselTranslateGe, D4);
    ROW(209, 209, 2, 0, 2, ilCheckTwoUnsigned, ilCheckTwoDests, iselTranslateUmul, D4);
    ROW(210, 210, 1, 0, 3, ilCheckTwoUnsigned, C3, iselTranslateUmad, D4);
    ROW(211, 211, 1, 0, 2, ilCheckUnsignedMinMax, C2, iselTranslateUmax, D4);
    ROW(212, 212, 1, 0, 2, ilCheckUnsignedMinMax, C2, iselTranslateUmin, D4);
    ROW(213, 213, 1, 0, 2, ilCheckShiftUnsigned, C2, iselTranslateUshr, D4);
    ROW(214, 214, 1, 0, 1, ilCheckTwoUnsigned, C1, iselTranslateUtof, D4);
    ROW(215, 215, 1, 0, 2, A, C2, iselTranslateXor, D4);
    ROW(216, 216, 0, 0, 0, A, A, iselTranslateDclResource, D4);
    ROW(217, 217, 0, 0, 0, A, A, iselTranslateDclConstantBuffer, D4);
    ROW(218, 218, 0, 0, 0, A, A, iselTranslateDclSampler, D4);
    ROW(219, 219, 0, 0, 0, A, A, iselTranslateDclIndexRange, D4);
    ROW(220, 222, 0, 0, 0, A, A, iselTranslateDclGsWord, D4);
    ROW(223, 231, 0, 0, 0, A, A, iselTranslateDclIo, D4);
    ROW(232, 232, 0, 0, 0, A, A, A, D4);
    ROW(233, 233, 0, 0, 0, A, A, iselTranslateDclIndexableTemp, D4);
    ROW(234, 234, 0, 0, 0, A, A, iselTranslateDclIo, D4);
    ROW(235, 235, 0, 0, 0, A, A, A, D4);
    ROW(236, 236, 1, 0, 3, A, CS, iselLodHandler, D4);
    ROW(237, 237, 1, 0, 3, A, CS, iselGather4Handler, D4);
    ROW(238, 238, 1, 0, 2, A, ilCheckSampleQuery, iselSamplePosHandler, D4);
    ROW(239, 239, 1, 0, 1, A, ilCheckSampleQuery, iselSampleInfoHandler, D4);
    ROW(240, 242, 0, 0, 0, A, A, A, D4);
    // Private opcodes of the driver's own shaders.
    ROW(0x280, 0x280, 2, 0, 1, A, A, A, D4);
    ROW(0x281, 0x281, 1, 0, 2, A, A, A, D4);
    ROW(0x282, 0x282, 1, 0, 2, ilMarkPowSource, C2, iselTranslatePow, D4);
    ROW(0x283, 0x283, 1, 0, 1, A, C1, iselTranslateExpE, D4);
    ROW(0x284, 0x284, 1, 0, 1, A, C1, iselTranslateLogE, D4);
    ROW(0x285, 0x285, 1, 0, 1, A, C1, iselTranslateSignOf, D4);
    ROW(0x286, 0x286, 1, 0, 2, A, C2, iselTranslateFlooredMod, D4);
    ROW(0x287, 0x287, 1, 0, 3, A, C3, iselTranslateLerpInternal, D4);
    ROW(0x288, 0x288, 1, 0, 2, A, C2, iselTranslateStep, D4);
    ROW(0x289, 0x289, 1, 0, 3, A, C3, iselTranslateSmoothStep, D4);
    ROW(0x28A, 0x28A, 1, 0, 2, A, C2, iselTranslateCrs, D4);
    ROW(0x28B, 0x28B, 1, 0, 1, A, C1, iselTranslateNormalise2, D4);
    ROW(0x28C, 0x28C, 1, 0, 1, A, C1, iselTranslateNormalise3, D4);
    ROW(0x28D, 0x28D, 1, 0, 1, A, C1, iselTranslateNormalise4, D4);
    ROW(0x28E, 0x28E, 1, 0, 1, A, C1, iselTranslateAny, D4);
    ROW(0x28F, 0x28F, 1, 0, 1, A, C1, iselTranslateAll, D4);
    ROW(0x290, 0x290, 1, 0, 1, A, A, A, D4);
    ROW(0x291, 0x291, 1, 0, 4, A, CS, iselSampleLCompareHandler, D4);
    // Two opcodes share this row's contents; the opcode word in each row still differs, 0x292 and
    // 0x293.
    ROW(0x292, 0x293, 1, 0, 5, A, CS, iselSampleDCompareHandler, D4);
    ROW(0x294, 0x294, 1, 0, 2, A, C2, iselTranslateDeal, D4);
    ROW(0x295, 0x295, 1, 0, 3, A, C3, iselTranslateShuffle, D4);
    ROW(0x296, 0x296, 1, 0, 3, A, C3, iselTranslatePack, D4);
    ROW(0x297, 0x297, 1, 0, 2, A, C2, iselTranslateUnpack, D4);
    ROW(0x298, 0x298, 1, 0, 2, A, A, A, D4);
    ROW(0x299, 0x299, 1, 0, 3, A, C2, iselTranslateSad, D4);
    ROW(0x29A, 0x29A, 1, 0, 3, A, A, A, D4);
    ROW(0x29B, 0x29B, 1, 0, 2, A, C2, iselTranslateAve, D4);
    ROW(0x29C, 0x29C, 1, 0, 2, A, C2, iselTranslateClamp, D4);
    ROW(0x29D, 0x29D, 1, 0, 2, A, C2, iselTranslateIclamp, D4);
    ROW(0x29E, 0x29F, 1, 0, 4, A, A, A, D4);
    ROW(0x2A0, 0x2A0, 1, 0, 0, A, A, A, D4);
    ROW(0x2A1, 0x2A1, 1, 0, 2, A, C2, iselTranslateNor, D4);
    ROW(0x2A2, 0x2A2, 1, 0, 1, A, C2, iselTranslateIsum, D4);
    ROW(0x2A3, 0x2A3, 1, 0, 4, ilCheckTwoSigned, ilCheckTwoDests, iselTranslateSignedMagnitudeDivide, D4);
    ROW(0x2A4, 0x2A5, 0, 0, 0, A, A, A, D4);
#undef ROW
    // SM4 rows with decoders of their own.
    t.rows[189].decode = ilDecodeSm4ReturnType; // RESINFO
    // The two unsigned operations with a second destination have decoders of their own, while the
    // signed multiply in row 166 keeps the generic one.
    t.rows[206].decode = ilDecodeSm4Udiv;
    t.rows[209].decode = ilDecodeSm4Umul;
    t.rows[216].decode = ilDecodeSm4DclResource;
    t.rows[217].decode = ilDecodeSm4DclConstantBuffer;
    t.rows[218].decode = ilDecodeSm4Dcl; // DCL_SAMPLER
    t.rows[219].decode = ilDecodeSm4DclIndexRange;
    // Rows 220 to 222 share one translator, and only their decoders differ: the first two read a
    // primitive kind and the third a count.
    t.rows[220].decode = ilDecodeSm4DclPrimitive; // output topology
    t.rows[221].decode = ilDecodeSm4DclPrimitive; // input primitive
    t.rows[222].decode = ilDecodeSm4DclCount;     // DCL_MAX_OUTPUT_VERTEX_COUNT
    // DCL_INPUT, DCL_INPUT_PS and DCL_OUTPUT, each followed by its _SGV and _SIV forms.
    for (ULONG op = 223; op <= 231; op += 3) {
        // With op at 223, 226 and 229 the three assignments cover 223 to 231 exactly, the range of
        // the ROW line above. The plain form takes the ordinary declaration decoder and the two
        // that follow it the system-value one.
        t.rows[op].decode = ilDecodeSm4Dcl;
        t.rows[op + 1].decode = ilDecodeSm4DclSystemValue;
        t.rows[op + 2].decode = ilDecodeSm4DclSystemValue;
    }
    t.rows[232].decode = ilDecodeSm4DclCount; // DCL_TEMPS
    t.rows[233].decode = ilDecodeSm4DclIndexableTemp;
    t.rows[239].decode = ilDecodeSm4ReturnType; // SAMPLE_INFO
    // Rows whose opcode word differs from their index.
    for (ULONG op = 49; op <= 63; ++op)
        t.rows[op].opcode = 0;
    t.rows[97].opcode = 0;
    t.rows[110].opcode = 0;
    for (ULONG op = 113; op <= 127; ++op)
        t.rows[op].opcode = 0xBA;
    // From here the opcode word is no longer a key to the table: 0x14B lies in the gap that
    // rowIndex() cannot map, and 0x2A6 and 0x2A7 each appear in two rows, at 241 and 242 and again
    // for 0x2A4 and 0x2A5.
    t.rows[240].opcode = 0x14B;
    t.rows[241].opcode = 0x2A6;
    t.rows[242].opcode = 0x2A7;
    t.rows[rowIndex(0x2A4)].opcode = 0x2A6;
    t.rows[rowIndex(0x2A5)].opcode = 0x2A7;
    return t;
}

// Built entirely at compile time, so the table is constant data and can be read before any
// initialiser has run. An index outside the array would fail the build.
constexpr Table g_table = build();
// The ranges above add up to 243 primary and 38 private rows, 281 in all. Adding an opcode means
// giving its row and adjusting the row constants together, or the build stops here.
static_assert(g_table.filled == IL_OPCODE_ROWS && !g_table.overlap, "every opcode row is given exactly once");

// Sources that no instruction may read: colour output, depth output, sampler.
bool isUnreadableSource(ULONG type)
{
    return type == 8 || type == 9 || type == 10;
}

// A source read straight from a constant register of any kind.
bool isPlainConstant(const IlSource &s)
{
    // A constant reached through a relative address is not counted, whatever its register type, so
    // it never triggers the moves decided for lrp and nrm below.
    if (s.flags & IL_SRC_RELATIVE)
        return false;
    switch (s.type) {
    case IL_REG_CONST:
    case IL_REG_CONSTINT:
    case IL_REG_CONSTBOOL:
    case IL_REG_CONSTANT_BUFFER:
    case IL_REG_IMMEDIATE_CB:
    case IL_REG_CONST_FILE3:
        return true;
    default:
        return false;
    }
}

// Turns the HRESULT of the move into the 1 or 0 that handlers return, so the exact error code is
// lost here. A negative source means there is nothing to move and counts as success.
int moveSource(ScContext *ctx, IlInstr *instr, LONG source, EuInstr **eu)
{
    return source < 0 || iselSourceToTemp(ctx, instr, static_cast<ULONG>(source), eu) >= 0 ? 1 : 0;
}

} // namespace

// The rows come in index order, so a private opcode has to be folded into its index before it is
// used as a subscript. The array is static and the caller does not own it.
const IlOpcodeInfo *scOpcodeTable()
{
    return g_table.rows;
}

// Lookup for the low opcodes. It subscripts the table directly and does not call rowIndex(), so
// its upper bound has to stay within the primary rows.
HRESULT scDecodeOpcode(ULONG opcode, const IlOpcodeInfo **row)
{
    if (opcode > IL_OP_INTERNAL_LAST) {
        *row = nullptr;
        return E_UNEXPECTED;
    }
    *row = &g_table.rows[opcode];
    return S_OK;
}

// Lookup for the SM4 and private ranges only. Opcodes below the SM4 base fail here even though
// they have rows, and so does the gap between the ranges; on failure the row pointer is null.
HRESULT scLookupOpcode(ULONG opcode, const IlOpcodeInfo **row)
{
    if (opcode >= IL_OP_SM4_BASE && opcode < IL_PRIMARY_ROWS) {
        *row = &g_table.rows[opcode];
        return S_OK;
    }
    if (opcode >= IL_SECONDARY_FIRST && opcode < IL_SECONDARY_FIRST + IL_SECONDARY_ROWS) {
        *row = &g_table.rows[rowIndex(opcode)];
        return S_OK;
    }
    *row = nullptr;
    return E_UNEXPECTED;
}

// Takes the full handler signature and ignores it, so it can stand in any handler column.
int ilHandlerTrue(ScContext *, IlInstr *, EuInstr **)
{
    return 1;
}
int ilHandlerFalse(ScContext *, IlInstr *, EuInstr **)
{
    return 0;
}

// Only the operands the instruction's operand flags name are looked at: an
// absent operand's record holds nothing of the instruction.
bool readsUnreadable(const IlInstr *instr, ULONG i)
{
    // The flag is tested first because the type of an absent source may be left over and must not
    // cause a rejection.
    return (instr->operandFlags & IL_OPF_SRC(i)) && isUnreadableSource(instr->src[i].type);
}

// Despite its name this also rejects a set of destination types, and the two- and three-source
// checks inherit that by calling it. An instruction without a destination flag skips the switch,
// so its leftover destination record has no effect.
int ilCheckOneSource(ScContext *, IlInstr *instr, EuInstr **)
{
    if (instr->operandFlags & IL_OPF_DEST) {
        switch (instr->dst[0].type) {
        case 1:
        case 2:
        case 7:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 18:
        case 49:
            return 0;
        default:
            break;
        }
    }
    return readsUnreadable(instr, 0) ? 0 : 1;
}

// The checks nest: three sources calls two, two calls one, and the first failure ends the chain. A
// rule added to the innermost check thus reaches every opcode that uses any of them.
int ilCheckTwoSources(ScContext *ctx, IlInstr *instr, EuInstr **eu)
{
    return ilCheckOneSource(ctx, instr, eu) && !readsUnreadable(instr, 1);
}

namespace
{
// A second destination no instruction may write.
bool badSecondDest(const IlInstr *instr)
{
    switch (instr->dst[1].type) {
    case 1:
    case 2:
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 18:
    case 49:
        return true;
    default:
        return false;
    }
}
} // namespace

int ilCheckTwoDests(ScContext *ctx, IlInstr *instr, EuInstr **eu)
{
    return ilCheckTwoSources(ctx, instr, eu) && !badSecondDest(instr);
}

// Two destinations but a single source, so it builds on the one-source check and leaves source 1
// alone.
int ilCheckSinCosSm4(ScContext *ctx, IlInstr *instr, EuInstr **eu)
{
    return ilCheckOneSource(ctx, instr, eu) && !badSecondDest(instr);
}

int ilCheckThreeSources(ScContext *ctx, IlInstr *instr, EuInstr **eu)
{
    return ilCheckTwoSources(ctx, instr, eu) && !readsUnreadable(instr, 2);
}

// Looks only at the register types of sources 1 and 2. The destination, the coordinate in source 0
// and any extra sources of the bias, gradient or comparison forms pass unexamined by this handler.
int ilCheckSample(ScContext *, IlInstr *instr, EuInstr **)
{
    return instr->src[1].type == IL_REG_ADDR && instr->src[2].type == IL_REG_SAMPLER;
}

int ilMarkMadSources(ScContext *, IlInstr *instr, EuInstr **)
{
    // A plain assignment, unlike the marks that use |=: usage bits set on source 2 before this
    // point are dropped.
    instr->src[2].usage = IL_USE_NEG_OK;
    return 1;
}

int ilMarkDp2AddSources(ScContext *, IlInstr *instr, EuInstr **)
{
    // Sets bits 1 to 5 and keeps whatever else is already there.
    instr->src[2].usage |= 0x3Eu;
    return 1;
}

int ilMarkScalarSource(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    // One bit is set per call, chosen by shader stage, whereas ilMarkSelectSource sets both
    // regardless of stage.
    instr->src[0].usage |= scIsGeometry(ctx) ? IL_USE_CONST_MOVE_GS : IL_USE_CONST_MOVE_VSPS;
    return 1;
}

int ilMarkLoopSource(ScContext *, IlInstr *instr, EuInstr **)
{
    // Source 0 of a Direct3D 9 loop is the loop counter register and source 1 the integer
    // constant, so the mark goes on the second one.
    instr->src[1].usage |= IL_USE_CONST_MOVE_VSPS;
    return 1;
}

int ilMarkPowSource(ScContext *, IlInstr *instr, EuInstr **)
{
    instr->src[1].usage |= IL_USE_NO_CONST_MOVE_GS;
    return 1;
}

int ilMarkSgnSource(ScContext *, IlInstr *instr, EuInstr **)
{
    // Source 2 is one of the two scratch registers that ilCheckSgnOperands requires to be
    // temporaries.
    instr->src[2].usage |= IL_USE_ABS_OK;
    return 1;
}

int ilMarkSinCosSources(ScContext *, IlInstr *instr, EuInstr **)
{
    instr->src[0].usage |= IL_USE_CONST_MOVE_VSPS;
    // The two constant operands belong to the shader model 2 form of sincos and are absent in
    // model 3, so each is marked only when its flag is set.
    if (instr->operandFlags & IL_OPF_SRC(1))
        instr->src[1].usage |= IL_USE_CONST_MOVE_VSPS;
    if (instr->operandFlags & IL_OPF_SRC(2))
        instr->src[2].usage |= IL_USE_ABS_OK;
    return 1;
}

int ilMarkConditionSource(ScContext *, IlInstr *instr, EuInstr **)
{
    instr->src[0].usage |= IL_USE_NO_CONST_MOVE_VSPS;
    return 1;
}

int ilMarkSelectSource(ScContext *, IlInstr *instr, EuInstr **)
{
    instr->src[0].usage |= IL_USE_CONST_MOVE_VSPS | IL_USE_CONST_MOVE_GS;
    return 1;
}

int ilMarkBemSource(ScContext *, IlInstr *instr, EuInstr **)
{
    instr->src[1].usage |= IL_USE_CONST_MOVE_VSPS | IL_USE_CONST_MOVE_GS;
    return 1;
}

int ilMarkGradientSources(ScContext *, IlInstr *instr, EuInstr **)
{
    // Sources 2 and 3 hold the two gradients of a texldd. Bits already on source 2 are kept, while
    // source 3 is overwritten.
    instr->src[2].usage |= IL_USE_CONST_MOVE_VSPS | IL_USE_ABS_OK;
    instr->src[3].usage = IL_USE_CONST_MOVE_VSPS;
    return 1;
}

// Picks the one source to copy to a temporary so that source 2 is not a plain constant alongside
// another one. With c1 and c2 constant it answers 2, with only c0 and c2 it answers 0, and
// otherwise -1. If all three are constants it answers 2, leaving c0 and c1 in place. Only the
// register kinds are compared, so the same constant used twice counts as two.
LONG ilLrpSourceToMove(const IlInstr *instr)
{
    const bool c0 = isPlainConstant(instr->src[0]), c1 = isPlainConstant(instr->src[1]),
               c2 = isPlainConstant(instr->src[2]);
    if (c1 && c2)
        return 2;
    return c0 && c2 ? 0 : -1;
}

// Answers 0 only for a plain constant outside a geometry shader, and -1 in every other case. Like
// the lrp version it changes nothing, so it can be asked without side effects.
LONG ilNrmSourceToMove(const ScContext *ctx, const IlInstr *instr)
{
    return !scIsGeometry(ctx) && isPlainConstant(instr->src[0]) ? 0 : -1;
}

// Combines a mark with a possible move, so unlike the pure marking handlers it can fail. Source 2
// has its usage replaced before the move, including when it is itself the source being moved.
int ilPrepLrpSources(ScContext *ctx, IlInstr *instr, EuInstr **eu)
{
    instr->src[2].usage = IL_USE_NEG_OK;
    return moveSource(ctx, instr, ilLrpSourceToMove(instr), eu);
}

int ilPrepNrmSource(ScContext *ctx, IlInstr *instr, EuInstr **eu)
{
    return moveSource(ctx, instr, ilNrmSourceToMove(ctx, instr), eu);
}

// The type tests on sources 1 and 2 ignore the operand flags, so both must be present as
// temporaries; the destination and source 0 then go through the common check.
int ilCheckSgnOperands(ScContext *ctx, IlInstr *instr, EuInstr **eu)
{
    return instr->src[1].type == IL_REG_TEMP && instr->src[2].type == IL_REG_TEMP &&
           ilCheckOneSource(ctx, instr, eu);
}

// Does not call the common checks, so the rules here are the whole test: a temporary destination,
// float constants for whichever of sources 1 and 2 are present, and no overlap with the input.
int ilCheckSinCosOperands(ScContext *, IlInstr *instr, EuInstr **)
{
    const IlDest &d = instr->dst[0];
    if (d.type != IL_REG_TEMP)
        return 0;
    for (ULONG k = 1; k <= 2; ++k)
        if ((instr->operandFlags & IL_OPF_SRC(k)) && instr->src[k].type != IL_REG_CONST)
            return 0;
    // The result may not overwrite its own input: sincos r0, r0 is refused, while r0 from r1
    // passes. Equal register numbers matter only between temporaries, so reading c0 into r0 is
    // accepted.
    return !(instr->src[0].type == IL_REG_TEMP && instr->src[0].reg == d.reg);
}

int ilMarkDerivativeSource(ScContext *, IlInstr *instr, EuInstr **)
{
    // Adds bits 19 to 21 to source 0 for the derivative opcodes of both shader generations, rows
    // 91, 92, 139 and 140.
    instr->src[0].usage |= 0x380000u;
    return 1;
}
