#pragma once
// The demonstration's common-layer blits section: a texture stretched and
// turned into another by the 3D engine (the program, viewport and texture
// address the engine received), the mips of a 256 x 256 texture and the
// box-filter answer of a hand-built chain.
void DemonstrateCommonLayerBlits();
