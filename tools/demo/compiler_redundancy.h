#pragma once
// The demonstration's shader-compiler section: local common subexpressions,
// partial redundancy elimination and loop strength reduction.

// Compiles a vs_3_0 loop with an invariant product, a vs_4_0 loop that sums
// counter x 16 + base, and an IF/ELSE whose arms and join compute one sum;
// prints the EU instructions after dead-code elimination with every pass on
// and with each of the three off.
void DemonstrateCompilerRedundancy();
