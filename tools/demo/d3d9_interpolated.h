#pragma once
// The demonstration's Direct3D 9 interpolated-input section: a triangle
// whose corners lie at w 1, 2 and 4, its vertex colour and texture
// coordinate multiplied by a ps_2_0, drawn into a target written as a PNG
// beside the perspective-correct reference.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9Interpolated(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
