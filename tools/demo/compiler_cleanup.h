#pragma once
// The demonstration's shader-compiler section: copy propagation, web
// renaming, dead-code elimination and output-move coalescing.

#include "compiler/core/options.h"

// The options of the demonstration's Direct3D 9 compiles (the client's
// memory callbacks, chip 16, room for the pixel constants), with both
// option words set to optionWords.
ScOptions DemoD3D9CompilerOptions(ULONG optionWords);

// Compiles a ps_2_0 with a copy chain, a dead computation and an output
// move; prints the instructions left after each clean-up pass and the
// decoded words with the option words at their defaults and at 0.
void DemonstrateCompilerCleanup();
