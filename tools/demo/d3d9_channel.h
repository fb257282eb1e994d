#pragma once
// The demonstration's command-channel section: a 'QxGP' channel pointed at
// a 64 x 64 texture, an R8G8B8 image uploaded and downloaded again (the two
// checksums printed), and a pixel shader created from tokens encrypted under
// a 16-byte key; then a few 'QxDS' statistics differences around a flushed fill.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9Channel(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
