#pragma once
// The demonstration's shader-objects section: a vertex and a pixel shader
// compiled and placed through the kernel driver, the code bytes placed and
// the code-range commands the engine ran, the stage-linkage block emitted,
// and the size of the delta after one routed input changes.
void DemonstrateCommonLayerShaders();
