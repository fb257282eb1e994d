#pragma once
// The demonstration's Direct3D 9 draw section: a pre-transformed declaration
// and its generated vs_1_1 pass-through shader.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9Draw(simd3d9::Runtime &runtime);
