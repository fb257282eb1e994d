#pragma once
// The demonstration's section on the peephole rewrites.

// Compiles a vs_3_0 with literals, a loop whose counter takes small integer
// adds and a multiply-add by 1.0; prints each instruction the peephole runs
// rewrote, before and after.
void DemonstrateCompilerPeephole();
