// The built-in routines the vertex, geometry and shared handlers copy into
// a variant's code, as machine words (low : high), with registers before
// relocation. Each table's reading is given beside its words.
#pragma once

#include "compiler/variant/machine_word.h"

// Clip distance of one user plane: position in 0-3, scratch 4-8, the plane
// in constant registers 0 (flag word and three coefficients) and 1 (the
// fourth); the distance is left in 4.
inline constexpr EuWord kClipPlaneRoutine[14] = {
    {0x00001300, 0x00210216}, // REPL r4, c0.0
    {0x00001700, 0x00210396}, // REPL r7, c0.1
    {0x00001B00, 0x00210316}, // REPL r6, c0.2
    {0x00001F00, 0x00210296}, // REPL r5, c0.3
    {0x00001301, 0x00210416}, // REPL r8, c1.0
    {0x00000005, 0x003E0078}, // NOP 5
    {0x00000204, 0x80270215}, // FMOV r4, r4 (starts the chain)
    {0x00081E00, 0x80110201}, // FMAC r4, r0, r7
    {0x00081A01, 0x80110201}, // FMAC r4, r1, r6
    {0x00081602, 0x00110201}, // FMAC r4, r2, r5
    {0x00000005, 0x003E0078}, // NOP 5
    {0x00000204, 0x00270295}, // FMOV r5, r4
    {0x00000005, 0x003E0078}, // NOP 5
    {0xC0082203, 0x00010202}, // FMAD r4, r3, r8, r5
};
inline constexpr unsigned kClipPlaneValues = 5; // words 0-4 hold the plane

// Point size: constant register 0 component 0 into the four components of
// the output in 0-3, through 4.
inline constexpr EuWord kPointSizeRoutine[6] = {
    {0x00001300, 0x00210216}, // REPL r4, c0.0
    {0x00000005, 0x003E0078}, // NOP 5
    {0x00000204, 0x00270015}, // FMOV r0, r4
    {0x00000204, 0x00270095}, // FMOV r1, r4
    {0x00000204, 0x00270115}, // FMOV r2, r4
    {0x00000204, 0x00270195}, // FMOV r3, r4
};

// Position z against w: z scaled just below 1 where z >= w, just above
// where not (guarded immediates), through the temporary in 0.
inline constexpr EuWord kPositionZwRoutine[9] = {
    {0x00000000, 0x003F0040}, // MOVIMM r0 = 0
    {0x00000005, 0x003E0078}, // NOP 5
    {0x80080E02, 0x0010008D}, // FCMP3 s1, r2, r3
    {0x00000005, 0x003E0078}, // NOP 5
    {0x00000000, 0x003F0040}, // MOVIMM r0 = 0 (the first scale)
    {0x00000000, 0x003F0040}, // MOVIMM r0 = 0 (the second scale)
    {0x00080E02, 0x0010008D}, // FCMP2 s1, r2, r3
    {0x00000005, 0x003E0078}, // NOP 5
    {0x80080200, 0x00110000}, // FMUL r0, r0, r0
};
inline constexpr unsigned long kZwScaleBelow = 0x3F7FFF58;
inline constexpr unsigned long kZwScaleAbove = 0x3F800054;
// High-word guard bits of the two scales: predicate 1, the second negated.
inline constexpr unsigned long kGuardPredicate1 = 0x02000000;
inline constexpr unsigned long kGuardNegate = 0x10000000;

// Position copy: the position's x through a modifier into itself.
inline constexpr EuWord kPositionCopyWord = {0x01000200, 0x00270015};

// Texture degamma: 2.2 into the exponent register, then per written colour
// channel c = exp2(2.2 log2 c).
inline constexpr unsigned long kDegammaExponent = 0x400CCCCD; // 2.2
inline constexpr EuWord kLogWord = {0x00000200, 0x00270181}; // LOG r3, r3 form
inline constexpr EuWord kExpWord = {0x81000200, 0x00270181}; // EXP r3, r3 form

// Load address: the mask of the low address bits and the shift of the rest.
inline constexpr unsigned long kLoadAddressMask = 0x1FFF; // 8191
inline constexpr unsigned long kLoadAddressShift = 13;
