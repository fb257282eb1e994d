#pragma once
// The JIT's math routines. They take four lanes in xmm0 (the power's and
// lit's second operand in xmm1) and return four lanes in xmm0: generated code
// calls them, C++ does not. Each clobbers only the registers named here.
// They run from one sealed code block, made once per process.
#include <cstdint>

typedef void (*JitRoutine)();

struct JitMathRoutines {
    JitRoutine sinPoly;  // xmm1-xmm3
    JitRoutine cosPoly;  // xmm1-xmm3
    JitRoutine sin;      // xmm0-xmm3, xmm6, xmm7
    JitRoutine cos;      // xmm0-xmm3
    JitRoutine exp2Mmx;  // xmm0-xmm7, mm0-mm7, eax, ecx, edx
    JitRoutine exp2Sse2; // xmm0-xmm7, eax, ecx, edx
    JitRoutine log2Mmx;  // xmm0-xmm2, xmm5, mm0-mm1, edx
    JitRoutine log2Sse2; // xmm0-xmm2, xmm5
    JitRoutine powMmx;   // as the MMX log and exp
    JitRoutine powSse2;  // as the SSE2 log and exp
    JitRoutine litPow;   // xmm0-xmm7, mm0-mm7, ecx
};

// 0, or 3 when no code block could be made (the routines stay absent).
uint32_t jitInstallMathRoutines();
// Null until installed.
const JitMathRoutines *jitMathRoutines();
// The nine routines in the order of the precompiled programs' helper
// markers 0xF4F4F411-19 (zeros until installed).
const uint32_t *jitHelperRoutines();
