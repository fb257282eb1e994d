#pragma once
// The demonstration's Direct3D 9 draw section: a pre-transformed declaration
// and its generated vs_1_1 pass-through shader, then three triangles (depth
// LESS, the last blended) drawn into a target written as a PNG, its CRC-32
// beside the reference frame's.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9Draw(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
