// The built-in routines the pixel handlers copy into a variant's code, as
// machine words (low : high) with registers before relocation; each word
// sits beside its reading, which the tests decode and compare. Register
// letters: r temporary, c constant (REPL names the component), s special
// (predicates; s7 is the live mask), u input; FCMPn is FCMP with condition n.
#pragma once

#include "compiler/variant/machine_word.h"

struct ScRoutineWord {
    // The low half comes first in the initialisers. Before relocation the destination register
    // starts at bit 7 of the high half, source 0 at bit 0 of the low half and source 1 at bit 10.
    // In FMUL r5, r0, r1, {0x80080600, 0x00110280}, the 0x280 is 5 << 7 and the 0x600 contains 1
    // << 10. A MOVIMM uses the whole low half for its value: 0x3F000000 is 0.5 as a float.
    EuWord w;
    // Describes the word as it stands in the table. Once a copy has had its registers moved or its
    // immediate replaced, the text no longer fits that copy. Anyone who edits a word has to edit
    // its reading in the same entry, or the comparison between the two fails. The pointer refers
    // to a string literal, so it needs no release and stays valid for the life of the program.
    const char *reading;
};

// Position test: x + 0.5 against 0 into the live mask; position in 0-3, scratch 1-2.
inline constexpr ScRoutineWord kPositionTest[10] = {
    {{0x3F000000, 0x003F00C0}, "MOVIMM r1 = 0.5"},
    {{0x00000000, 0x003F0140}, "MOVIMM r2 = 0"},
    {{0x00000004, 0x003E0078}, "NOP 4"},
    {{0x04080600, 0x00110000}, "FADD r0, r0, r1"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80080A00, 0x0010030D}, "FCMP3 s6, r0, r2"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00001C06, 0x001603A0}, "AND s7, s6, s7"},
    {{0x0000000F, 0x003E0078}, "NOP 15"},
    {{0x80000007, 0x00200397}, "MOV s7, s7"},
};

// Position test of chip 14: a leading sample of the position, then the same compare.
inline constexpr ScRoutineWord kPositionTestChip14[13] = {
    {{0x36000000, 0x003F01C0}, "MOVIMM r3 = 1.90735e-06"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00080203, 0x00110000}, "FADD r0, r3, r0"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0xE3C00200, 0x003E8029}, "SAMP_C u0, r0"},
    {{0x3F000000, 0x003F00C0}, "MOVIMM r1 = 0.5"},
    {{0x00000000, 0x003F0140}, "MOVIMM r2 = 0"},
    {{0x00000004, 0x003E007C}, "NOP 4"},
    {{0x04080600, 0x00510000}, "FADD r0, r0, r1"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80080A00, 0x0010030D}, "FCMP3 s6, r0, r2"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00001C06, 0x001603A0}, "AND s7, s6, s7"},
};

// Face test of chip 14: the sample and the compare without the final move.
inline constexpr ScRoutineWord kFaceTestChip14[9] = {
    {{0xE3C00200, 0x003E8029}, "SAMP_C u0, r0"},
    {{0x3F000000, 0x003F00C0}, "MOVIMM r1 = 0.5"},
    {{0x00000000, 0x003F0140}, "MOVIMM r2 = 0"},
    {{0x00000004, 0x003E007C}, "NOP 4"},
    {{0x04080600, 0x00510000}, "FADD r0, r0, r1"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80080A00, 0x0010030D}, "FCMP3 s6, r0, r2"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00001C06, 0x001603A0}, "AND s7, s6, s7"},
};

// Mask-texture test: the position scaled by 1/32 samples a 32 x 32 pattern; scratch 4-7.
inline constexpr ScRoutineWord kMaskTextureTest[15] = {
    {{0x3D000000, 0x003F0340}, "MOVIMM r6 = 0.03125"},
    {{0x3F000000, 0x003F03C0}, "MOVIMM r7 = 0.5"},
    {{0x00000004, 0x003E0078}, "NOP 4"},
    {{0x80081A00, 0x00110200}, "FMUL r4, r0, r6"},
    {{0x80081A01, 0x00110280}, "FMUL r5, r1, r6"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0xE3C00204, 0x003E8229}, "SAMP_C u4, r4"},
    {{0x00000000, 0x003F0340}, "MOVIMM r6 = 0"},
    {{0x04081E04, 0x00510200}, "FADD r4, r4, r7"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80081A04, 0x0010030D}, "FCMP3 s6, r4, r6"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00001C06, 0x001603A0}, "AND s7, s6, s7"},
    {{0x0000000F, 0x003E0078}, "NOP 15"},
    {{0x80000007, 0x00200397}, "MOV s7, s7"},
};

// Offset load test: the position offset by constant register 0 loads a texel; scratch 4-7.
inline constexpr ScRoutineWord kOffsetLoadTest[21] = {
    {{0x00001300, 0x00210296}, "REPL r5, c0.0"},
    {{0x00001700, 0x00210316}, "REPL r6, c0.1"},
    {{0x00000000, 0x003F03C0}, "MOVIMM r7 = 0"},
    {{0x00000004, 0x003E0078}, "NOP 4"},
    {{0x04081600, 0x00110280}, "FADD r5, r0, r5"},
    {{0x04081A01, 0x00110300}, "FADD r6, r1, r6"},
    {{0x00000004, 0x003E0078}, "NOP 4"},
    {{0xA0000205, 0x00270214}, "MOVFTOI r4, r5"},
    {{0xA0000206, 0x00270294}, "MOVFTOI r5, r6"},
    {{0xA0000207, 0x00270314}, "MOVFTOI r6, r7"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x03C00204, 0x6E3F8020}, "SAMP_LD c0, r4"},
    {{0x3F000000, 0x003F0340}, "MOVIMM r6 = 0.5"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x04081A00, 0x00510000}, "FADD r0, r0, r6"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80081E00, 0x0010030D}, "FCMP3 s6, r0, r7"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00001C06, 0x001603A0}, "AND s7, s6, s7"},
    {{0x0000000F, 0x003E0078}, "NOP 15"},
    {{0x80000007, 0x00200397}, "MOV s7, s7"},
};

// Stage-vector (colour-key) test: the sum of the coordinate's offsets against a threshold; scratch 4-10.
inline constexpr ScRoutineWord kStageVectorTest[17] = {
    {{0x00000000, 0x003F0240}, "MOVIMM r4 = 0"},
    {{0x00000000, 0x003F02C0}, "MOVIMM r5 = 0"},
    {{0x00000000, 0x003F0340}, "MOVIMM r6 = 0"},
    {{0x00000003, 0x003E0078}, "NOP 3"},
    {{0x04081200, 0x00110200}, "FADD r4, r0, r4"},
    {{0x04081601, 0x00110280}, "FADD r5, r1, r5"},
    {{0x04081A02, 0x00110300}, "FADD r6, r2, r6"},
    {{0x00000004, 0x003E0078}, "NOP 4"},
    {{0x0A081604, 0x00110200}, "FADD r4, r4, r5"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x08081A04, 0x00110200}, "FADD r4, r4, r6"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x04082204, 0x00110200}, "FADD r4, r4, r8"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80082A04, 0x0010038D}, "FCMP3 s7, r4, r10"},
    {{0x0000000F, 0x003E0078}, "NOP 15"},
    {{0x80000007, 0x00200397}, "MOV s7, s7"},
};

// Colour matrix: colour 4-6 through the coefficients 8-19 (three rows and offsets); scratch 0-3.
inline constexpr ScRoutineWord kColourMatrix[18] = {
    {{0x80082E04, 0x80110000}, "FMUL r0, r4, r11"},
    {{0x00082205, 0x80110001}, "FMAC r0, r5, r8"},
    {{0x00082606, 0x00110001}, "FMAC r0, r6, r9"},
    {{0x80083E04, 0x80110080}, "FMUL r1, r4, r15"},
    {{0x00083205, 0x80110081}, "FMAC r1, r5, r12"},
    {{0x00083606, 0x00110081}, "FMAC r1, r6, r13"},
    {{0x80084E04, 0x80110180}, "FMUL r3, r4, r19"},
    {{0x00084205, 0x80110181}, "FMAC r3, r5, r16"},
    {{0x00084606, 0x00110181}, "FMAC r3, r6, r17"},
    {{0x40082A00, 0x00110000}, "FADD r0, r0, r10"},
    {{0x00000001, 0x003E0078}, "NOP 1"},
    {{0x40083A01, 0x00110080}, "FADD r1, r1, r14"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x40084A03, 0x00110180}, "FADD r3, r3, r18"},
    {{0x00000003, 0x003E0078}, "NOP 3"},
    {{0x00000200, 0x00270215}, "FMOV r4, r0"},
    {{0x00000201, 0x00270295}, "FMOV r5, r1"},
    {{0x00000203, 0x00270315}, "FMOV r6, r3"},
};

// Output gamma: word 0 takes the exponent; red, green, blue in 1-3 (patched per field).
inline constexpr ScRoutineWord kOutputGamma[25] = {
    {{0x00000000, 0x003F0040}, "MOVIMM r0 = 0"},
    {{0x00000004, 0x003E0078}, "NOP 4"},
    {{0x40000201, 0x00270095}, "FMOV r1, r1"},
    {{0x40000201, 0x00270095}, "FMOV r1, r1"},
    {{0x40000201, 0x00270095}, "FMOV r1, r1"},
    {{0x00000003, 0x003E0078}, "NOP 3"},
    {{0x00000203, 0x00270181}, "LOG r3, r3"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x00000203, 0x00270181}, "LOG r3, r3"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x00000203, 0x00270181}, "LOG r3, r3"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x80080200, 0x00110000}, "FMUL r0, r0, r0"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x80080200, 0x00110000}, "FMUL r0, r0, r0"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x80080200, 0x00110000}, "FMUL r0, r0, r0"},
    {{0x00000003, 0x003E0078}, "NOP 3"},
    {{0x81000203, 0x00270181}, "EXP r3, r3"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x81000203, 0x00270181}, "EXP r3, r3"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x81000203, 0x00270181}, "EXP r3, r3"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
};

// Colour input: the added colour scales and offsets the colour in 4-6; scratch 0-1, constants 9-11.
inline constexpr ScRoutineWord kColourInputRoutine[20] = {
    {{0x00000000, 0x003F04C0}, "MOVIMM r9 = 0"},
    {{0x00000000, 0x003F0540}, "MOVIMM r10 = 0"},
    {{0x00000000, 0x003F05C0}, "MOVIMM r11 = 0"},
    {{0xC0080200, 0x00110000}, "FMUL r0, r0, r0"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00000200, 0x00270095}, "FMOV r1, r0"},
    {{0x00000001, 0x003E0078}, "NOP 1"},
    {{0x04082604, 0x00110200}, "FADD r4, r4, r9"},
    {{0x04082A05, 0x00110280}, "FADD r5, r5, r10"},
    {{0x04082E06, 0x00110300}, "FADD r6, r6, r11"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x80080604, 0x00110200}, "FMUL r4, r4, r1"},
    {{0x80080205, 0x00110280}, "FMUL r5, r5, r0"},
    {{0x80080206, 0x00110300}, "FMUL r6, r6, r0"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x00082604, 0x00110200}, "FADD r4, r4, r9"},
    {{0x00082A05, 0x00110280}, "FADD r5, r5, r10"},
    {{0x00082E06, 0x00110300}, "FADD r6, r6, r11"},
};

// Colour-space conversion: colour 4-7 through the coefficients 8-19; scratch
// 0-3. Its words are the colour matrix's.
inline constexpr const ScRoutineWord (&kColourSpaceRoutine)[18] = kColourMatrix;

// Fog without parameters: the fog factor in 1 times the value in 0.
inline constexpr ScRoutineWord kFogPlain[1] = {
    {{0x80080600, 0x00110280}, "FMUL r5, r0, r1"},
};

// Fog EXP: factor = 2^(density' x z), density' in 8.
inline constexpr ScRoutineWord kFogExp[5] = {
    {{0x00000000, 0x003F0440}, "MOVIMM r8 = 0"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80082202, 0x00110400}, "FMUL r8, r2, r8"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80000208, 0x00270281}, "EXP r5, r8"},
};

// Fog EXP2: factor = 2^(density' x z x z).
inline constexpr ScRoutineWord kFogExp2[6] = {
    {{0x00000000, 0x003F0440}, "MOVIMM r8 = 0"},
    {{0x80080A02, 0x00110480}, "FMUL r9, r2, r2"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80082608, 0x00110400}, "FMUL r8, r8, r9"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80000208, 0x00270281}, "EXP r5, r8"},
};

// Fog LINEAR: factor = (end - z) x scale.
inline constexpr ScRoutineWord kFogLinear[6] = {
    {{0x00000000, 0x003F0440}, "MOVIMM r8 = 0"},
    {{0x00000000, 0x003F04C0}, "MOVIMM r9 = 0"},
    {{0x00000004, 0x003E0078}, "NOP 4"},
    {{0x04080A08, 0x00110400}, "FADD r8, r8, r2"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0xC0082608, 0x00110280}, "FMUL r5, r8, r9"},
};

// Fog colour blend without parameters: colour 4-7 = fog colour + factor x (colour - fog colour).
inline constexpr ScRoutineWord kFogBlend[20] = {
    {{0x00000000, 0x003F04C0}, "MOVIMM r9 = 0"},
    {{0x00000000, 0x003F0540}, "MOVIMM r10 = 0"},
    {{0x00000000, 0x003F05C0}, "MOVIMM r11 = 0"},
    {{0x00000000, 0x003F0440}, "MOVIMM r8 = 0"},
    {{0x00000200, 0x00270095}, "FMOV r1, r0"},
    {{0x00000001, 0x003E0078}, "NOP 1"},
    {{0x04082604, 0x00110200}, "FADD r4, r4, r9"},
    {{0x04082A05, 0x00110280}, "FADD r5, r5, r10"},
    {{0x04082E06, 0x00110300}, "FADD r6, r6, r11"},
    {{0x04082207, 0x00110380}, "FADD r7, r7, r8"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x80080604, 0x00110200}, "FMUL r4, r4, r1"},
    {{0x80080205, 0x00110280}, "FMUL r5, r5, r0"},
    {{0x80080206, 0x00110300}, "FMUL r6, r6, r0"},
    {{0x80080207, 0x00110380}, "FMUL r7, r7, r0"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x00082604, 0x00110200}, "FADD r4, r4, r9"},
    {{0x00082A05, 0x00110280}, "FADD r5, r5, r10"},
    {{0x00082E06, 0x00110300}, "FADD r6, r6, r11"},
    {{0x00082207, 0x00110380}, "FADD r7, r7, r8"},
};

// Fog LINEAR with the colour blend.
inline constexpr ScRoutineWord kFogLinearBlend[27] = {
    {{0x00000000, 0x003F0440}, "MOVIMM r8 = 0"},
    {{0x00000000, 0x003F04C0}, "MOVIMM r9 = 0"},
    {{0x00000000, 0x003F06C0}, "MOVIMM r13 = 0"},
    {{0x00000000, 0x003F0740}, "MOVIMM r14 = 0"},
    {{0x00000000, 0x003F07C0}, "MOVIMM r15 = 0"},
    {{0x00000000, 0x003F0640}, "MOVIMM r12 = 0"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x04080A08, 0x00110400}, "FADD r8, r8, r2"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x04083604, 0x00110200}, "FADD r4, r4, r13"},
    {{0x04083A05, 0x00110280}, "FADD r5, r5, r14"},
    {{0x04083E06, 0x00110300}, "FADD r6, r6, r15"},
    {{0x04083207, 0x00110380}, "FADD r7, r7, r12"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x80082608, 0x00110400}, "FMUL r8, r8, r9"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00000208, 0x00270515}, "FMOV r10, r8"},
    {{0x80082205, 0x00110280}, "FMUL r5, r5, r8"},
    {{0x80082206, 0x00110300}, "FMUL r6, r6, r8"},
    {{0x80082207, 0x00110380}, "FMUL r7, r7, r8"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x80082A04, 0x00110200}, "FMUL r4, r4, r10"},
    {{0x00083A05, 0x00110280}, "FADD r5, r5, r14"},
    {{0x00083E06, 0x00110300}, "FADD r6, r6, r15"},
    {{0x00083207, 0x00110380}, "FADD r7, r7, r12"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x00083604, 0x00110200}, "FADD r4, r4, r13"},
};

// Fog EXP with the colour blend.
inline constexpr ScRoutineWord kFogExpBlend[29] = {
    {{0x00000000, 0x003F0440}, "MOVIMM r8 = 0"},
    {{0x00000000, 0x003F04C0}, "MOVIMM r9 = 0"},
    {{0x00000000, 0x003F06C0}, "MOVIMM r13 = 0"},
    {{0x00000000, 0x003F0740}, "MOVIMM r14 = 0"},
    {{0x00000000, 0x003F07C0}, "MOVIMM r15 = 0"},
    {{0x00000000, 0x003F0640}, "MOVIMM r12 = 0"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x04082202, 0x00110400}, "FADD r8, r2, r8"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x04083604, 0x00110200}, "FADD r4, r4, r13"},
    {{0x04083A05, 0x00110280}, "FADD r5, r5, r14"},
    {{0x04083E06, 0x00110300}, "FADD r6, r6, r15"},
    {{0x04083207, 0x00110380}, "FADD r7, r7, r12"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x80082608, 0x00110400}, "FMUL r8, r8, r9"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80000208, 0x00270401}, "EXP r8, r8"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00000208, 0x00270515}, "FMOV r10, r8"},
    {{0x80082205, 0x00110280}, "FMUL r5, r5, r8"},
    {{0x80082206, 0x00110300}, "FMUL r6, r6, r8"},
    {{0x80082207, 0x00110380}, "FMUL r7, r7, r8"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x80082A04, 0x00110200}, "FMUL r4, r4, r10"},
    {{0x00083A05, 0x00110280}, "FADD r5, r5, r14"},
    {{0x00083E06, 0x00110300}, "FADD r6, r6, r15"},
    {{0x00083207, 0x00110380}, "FADD r7, r7, r12"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x00083604, 0x00110200}, "FADD r4, r4, r13"},
};

// Fog EXP2 with the colour blend.
inline constexpr ScRoutineWord kFogExp2Blend[31] = {
    {{0x00000000, 0x003F0440}, "MOVIMM r8 = 0"},
    {{0x00000000, 0x003F04C0}, "MOVIMM r9 = 0"},
    {{0x00000000, 0x003F06C0}, "MOVIMM r13 = 0"},
    {{0x00000000, 0x003F0740}, "MOVIMM r14 = 0"},
    {{0x00000000, 0x003F07C0}, "MOVIMM r15 = 0"},
    {{0x00000000, 0x003F0640}, "MOVIMM r12 = 0"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x04082202, 0x00110400}, "FADD r8, r2, r8"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x04083604, 0x00110200}, "FADD r4, r4, r13"},
    {{0x04083A05, 0x00110280}, "FADD r5, r5, r14"},
    {{0x04083E06, 0x00110300}, "FADD r6, r6, r15"},
    {{0x04083207, 0x00110380}, "FADD r7, r7, r12"},
    {{0x00000000, 0x003E0078}, "NOP 0"},
    {{0x80082208, 0x00110400}, "FMUL r8, r8, r8"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80082608, 0x00110400}, "FMUL r8, r8, r9"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x80000208, 0x00270401}, "EXP r8, r8"},
    {{0x00000005, 0x003E0078}, "NOP 5"},
    {{0x00000208, 0x00270515}, "FMOV r10, r8"},
    {{0x80082205, 0x00110280}, "FMUL r5, r5, r8"},
    {{0x80082206, 0x00110300}, "FMUL r6, r6, r8"},
    {{0x80082207, 0x00110380}, "FMUL r7, r7, r8"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x80082A04, 0x00110200}, "FMUL r4, r4, r10"},
    {{0x00083A05, 0x00110280}, "FADD r5, r5, r14"},
    {{0x00083E06, 0x00110300}, "FADD r6, r6, r15"},
    {{0x00083207, 0x00110380}, "FADD r7, r7, r12"},
    {{0x00000002, 0x003E0078}, "NOP 2"},
    {{0x00083604, 0x00110200}, "FADD r4, r4, r13"},
};
