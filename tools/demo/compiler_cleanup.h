#pragma once
// The demonstration's shader-compiler section: copy propagation, web
// renaming, dead-code elimination and output-move coalescing.

// Compiles a ps_2_0 with a copy chain, a dead computation and an output
// move; prints the instructions left after each clean-up pass and the
// decoded words with the option words at their defaults and at 0.
void DemonstrateCompilerCleanup();
