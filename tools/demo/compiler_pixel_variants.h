#pragma once
// The demonstration's section on pixel-shader variants.

// Compiles a textured ps_2_0, builds its fogged (linear fog blended with the
// fog colour) and colour-converted (BT.601 studio-range YCbCr) variants,
// prints each patch mask and the words the patch added, and runs base and
// variants on a 2 x 2 quad on the simulated shader unit.
void DemonstratePixelVariants();
