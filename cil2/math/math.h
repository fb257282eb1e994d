#pragma once
// The common layer's math routines: a processor probe, and the power and
// exponential routines chosen once per process to suit the processor. The
// fog tables and the shader compiler's constant folding call them through
// the two pointers.
#include <cstdint>

enum : uint32_t {
    kMathCpuid = 0x1,              // CPUID exists and has its standard leaf 1
    kMathMmx = 0x2,                // leaf 1 EDX bit 23
    kMathSse = 0x4,                // leaf 1 EDX bit 25
    kMathSse2 = 0x8,               // leaf 1 EDX bit 26
    kMathExtendedLeafBit31 = 0x10, // without SSE2 only: extended leaf 0x80000001 EDX bit 31
    kMathAddressSizes = 0x20,      // EAX bits 12 and 13 of extended leaf 0x80000008
};

void mathDetectCpuFeatures(uint32_t *features);
// Chooses the routines for the features; only the first call of the process
// chooses, later calls change nothing.
void mathSelectRoutines(uint32_t features);

extern float (*mathPow)(float x, float y);
extern float (*mathExp)(float x);

// The routines chosen between. The x87 forms run with the rounding control
// set to round-down and restore the caller's control word; the x87 power
// answers x <= 0 and non-finite operands as the C run-time power does.
float mathPowX87(float x, float y);
// The portable float forms (the C library's in single precision), which
// serve before the selection.
float mathPowFloat(float x, float y);
float mathExpFloat(float x);
float mathPowCrt(float x, float y);
float mathExpX87(float x);

// Tests: forgets the choice and restores the portable forms, so that the
// next selection chooses again.
void mathResetSelection();
