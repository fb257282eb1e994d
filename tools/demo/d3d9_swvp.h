#pragma once
// The demonstration's processor-vertex section: one indexed mesh, half of
// it facing away, drawn with the processor path off, in cull mode and in
// transform mode; each frame's CRC-32 and the triangles submitted and
// culled are printed.
#include "sim/d3d9_runtime.h"

void DemonstrateD3D9SoftwareVertices(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
