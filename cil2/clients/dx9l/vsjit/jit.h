#pragma once
// The vertex-shader JIT: process-wide switches and the processor probe.
#include <cstdint>

// One option word; every bit is set when the JIT initialises, and each part
// of the JIT names the bits it tests.
extern uint32_t JitOptions;
// The JIT's own instructions (the extended opcodes) are recognised only
// while this is set.
extern uint32_t jitExtendedOpcodes;
// SSE and SSE2 as the JIT's probe found them.
extern uint32_t jitHasSse, jitHasSse2;

// 0 (no usable SSE with MMX), 1 (SSE), 2 (SSE and SSE2); sets the two flags.
uint32_t jitProbeCpuFeatures();
// Turns the extended opcodes on, probes the processor and sets every option.
void jitDetectCpu();
