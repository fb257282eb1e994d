#pragma once
// The demonstration's vertex-shader JIT section: the processor probe, the
// math routines chosen for it, and a routine assembled with the JIT's code
// buffer, run from a sealed code block; then compiled programs run.
void DemonstrateVertexJit();

// A vs_2_0 program with a loop run over four vertices beside the IL reference.
struct JitContext;
void DemonstrateJitProgram(JitContext *context);
// Transform and light over a 1,000-vertex buffer through jitRun.
void DemonstrateJitRun(JitContext *context);
