#pragma once
// Draw-time stage resources: what a stage's bound views put in front of the
// engine when a draw is validated. The texture descriptors of the dirty
// slots go into the engine's texture registers (block 17, four registers
// per compact sampler from register 20), the mode bits of the dirty
// samplers into their declaration's register, and the 16-byte descriptors
// of the slots the shader reads into the stage's descriptor allocation;
// fast-cleared textures are brought out of that state first.
//
// Input policy: the bound shader's tables are the compiler's, but every
// index read from them is checked before use: a compact sampler index at or
// above 16 (255: none) and a declaration at or above the slot count write
// nothing for that entry.
#include <cstdint>

#include "ntdef.h"
#include "shader/shader.h"

struct __CilDevice;

// Texture descriptors: header 0x25034400 | (a + 5) x 16 for compact
// sampler a, then the four words.
inline constexpr uint32_t kCilTextureHeader = 0x25034400;
inline constexpr uint32_t kCilEmptyDescriptor = 0x10000000;
inline constexpr uint32_t kCilCompactSamplers = 16;
// Dwords the emitters may write for one stage: five per dirty slot (16
// compact samplers) plus the waits of a slot's resource; three per
// declaration.
inline constexpr uint32_t kCilTextureDescriptorDwords = kCilCompactSamplers * 5;
inline constexpr uint32_t kCilSamplerModeDwords = kCilResourceSlots * 3;

// The 2-bit format class of a format code (codes from 128 on: 1).
uint32_t cilFormatClass(uint32_t format);

// Emits the descriptors of the dirty bound slots (textureRefresh) and marks
// their samplers' declarations in samplerModeRefresh (cleared first).
void cilEmitTextureDescriptors(__CilDevice *device, __CilStageBinding *binding, uint32_t **cursor);
// Emits bits 14-15 of reg 17.(d + 2) for each marked declaration d.
void cilEmitSamplerModes(__CilDevice *device, __CilStageBinding *binding, uint32_t **cursor);
// Uploads the 16-byte descriptors of the slots the shader reads and the
// binding marks (descriptorRefresh) into the descriptor allocation, one
// inline upload per run of consecutive slots, and re-fetches each touched
// 256-byte window. S_OK, or the first upload's failure.
HRESULT cilUploadStageDescriptors(__CilDevice *device, __CilStageBinding *binding, uint32_t **cursor);
// Brings the bound views whose slots the shader reads out of their
// fast-cleared state before they are sampled.
void cilValidateBoundSurfaces(__CilDevice *device, __CilStageBinding *binding, uint32_t flag, uint32_t **cursor);
// Clamps each of the four floats to [-1, 1]; a NaN passes unchanged.
void cilSanitizeVec4(float *destination, const float *source);
