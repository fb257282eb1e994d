#pragma once
// The demonstration's Direct3D 9 objects: a declaration, a vertex and a
// pixel shader compiled through the device functions, queries, and the
// capability records.
#include "sim/d3d9_runtime.h"

struct HwShaderObject;
// The hardware shader object a shader handle of qxd3d9 stands for, read in place.
const HwShaderObject *D3D9ShaderObject(HANDLE handle);
// waitForBoard lets the board run what was submitted.
void DemonstrateD3D9Objects(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index);
