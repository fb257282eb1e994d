#pragma once
// The demonstration's vertex-shader JIT section: the processor probe, the
// math routines chosen for it, and a routine assembled with the JIT's code
// buffer, run from a sealed code block.
void DemonstrateVertexJit();
