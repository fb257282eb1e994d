#pragma once
// The demonstration's shader-compiler section: guards of predicated code and
// the padding at a Direct3D 10 loop's entry.

// Compiles a predicated vs_3_0 program and an SM4 loop and prints their words.
void DemonstrateCompilerPredicates();
