#pragma once
// The demonstration's section on the IL block passes.

// Compiles a ps_2_0 with a chain of scaled multiplies and a DP4 of a scaled
// operand and prints its IL before and after the regrouping and the
// dot-product factoring; then a vs_3_0 compiled with the stereo fix-up
// request, whose IL ends with the depth-dependent position shift.
void DemonstrateCompilerIlBlocks();
