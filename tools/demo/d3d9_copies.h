#pragma once
// The demonstration's Direct3D 9 copies section: a 256 x 256 target filled,
// a texture copied into it (plainly, within the target and stretched), a
// YUY2 source sent to the conversion path, a scissored rectangle cleared
// and a 9-level texture copied level by level, each with the path it took;
// the target is written as a PNG and its CRC-32 printed.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9Copies(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
