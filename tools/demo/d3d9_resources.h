#pragma once
// The demonstration's resource section: a 64 x 64 texture made through the
// device's table (its usage words and placements), a gradient written by
// lock and read back, a lock with a box past the texture refused with the
// bytes unchanged, the texture opened on a second device, both destroyed
// with nothing left.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9Resources(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
