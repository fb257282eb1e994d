#pragma once
// The demonstration's section on sparse conditional constant propagation.

// Compiles a ps_3_0 whose branch reads a boolean constant defined false and
// whose other arm takes a dot product of DEF constants; prints the EU list
// before and after the propagation: the arm never taken goes and the known
// results become constant reads.
void DemonstrateCompilerSccp();
