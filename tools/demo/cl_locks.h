#pragma once
// The demonstration's common-layer locks section: a tiled 256 x 256 texture
// locked through its staging copy, a gradient written and unlocked, texels
// read back from adapter memory at their tiled places, and a lock with a
// box outside the texture refused with the texture's bytes unchanged.
void DemonstrateCommonLayerLocks();
