#pragma once
// The demonstration's Direct3D 9 objects: a declaration, a vertex and a
// pixel shader compiled through the device functions, queries, and the
// capability records.
#include "sim/d3d9_runtime.h"

// waitForBoard lets the board run what was submitted.
void DemonstrateD3D9Objects(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
