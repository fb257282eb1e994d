#pragma once
// The demonstration's Direct3D 9 draw section: a pre-transformed declaration
// and its generated vs_1_1 pass-through shader; a pre-transformed triangle
// from user memory drawn through the generated shader and the default pixel
// shader; then three triangles (depth LESS, the last blended). Each frame
// is written as a PNG, its CRC-32 printed beside the reference's.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9Draw(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
