#pragma once
// The start-up state of a hardware device: one command stream that brings
// the engine into a known state when the device is created (the start-up
// block, the base registers of the three shader stages and the closing
// word), written into command space the caller reserved.
#include <cstdint>

#include "shader/shader.h"

inline constexpr uint32_t kCilStartupBlockDwords = 225;
inline constexpr uint32_t kCilStartupClose = 0x4880F400;
// Dwords the start-up stream may take: Direct3D 9 and OpenGL clients (with
// the constant windows), and the others.
inline constexpr uint32_t kCilStartupDwords = 328, kCilStartupDwordsOther = 274;

// The start-up block (after the engine's sync point), the stage base blocks
// of the vertex, geometry and pixel bindings, then kCilStartupClose; the
// first error of a step.
HRESULT cilEmitStartupState(__CilDevice *device, __CilStageBinding *vertex, __CilStageBinding *geometry,
                            __CilStageBinding *pixel, uint32_t **cursor);
void cilBuildStartupBlock(__CilDevice *device, uint32_t **cursor);
// A stage's descriptor windows (its descriptor allocation + 256k), its
// enable word and, for Direct3D 9 clients, its constant windows.
HRESULT cilEmitStageBaseRegs(__CilStageBinding *binding, __CilDevice *device, uint32_t **cursor);

// The two built-in tables of block 19 (128 words each): the second is the
// default, the first serves applications whose profile asks for it.
const uint32_t *cilBlock19Table(uint32_t which);
