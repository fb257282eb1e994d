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
#include "compiler/core/const_table.h"
#include "upload/upload.h"

struct __CilDevice;

// Texture descriptors: header 0x25034400 | (u + 5) x 16 for texture unit
// u, then the four words. A program's texture operation names its unit by
// the resource slot it samples (the machine word's resource field), so the
// slot is the unit; the sixteen units cover slots 0-15.
inline constexpr uint32_t kCilTextureHeader = 0x25034400;
inline constexpr uint32_t kCilEmptyDescriptor = 0x10000000;
inline constexpr uint32_t kCilCompactSamplers = 16;
inline constexpr uint32_t kCilTextureUnits = 16;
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
// Chip 14: uploads each slot of slotDataMask (64 floats at slotData[s]) into
// row s of the stage texture, eight pieces of 32 bytes, and points the
// stage's window register at the texture. Writes nothing without the
// stage texture or one that cannot hold 16 rows of 16 elements of 128 bits.
void cilUploadStageConstantData(__CilDevice *device, __CilStageBinding *binding, uint32_t **cursor);
// Brings the bound views whose slots the shader reads out of their
// fast-cleared state before they are sampled.
void cilValidateBoundSurfaces(__CilDevice *device, __CilStageBinding *binding, uint32_t flag, uint32_t **cursor);
// Clamps each of the four floats to [-1, 1]; a NaN passes unchanged.
void cilSanitizeVec4(float *destination, const float *source);

// ---- Immediate constants ----------------------------------------------------------

// What the front end keeps per stage of a compiled shader's immediate
// constants: the constant table with its group count, one mask of dirty
// registers per group and the mask of dirty groups.
struct CilImmediateConstants {
    const ScConstTable *table;
    uint32_t groupCount;
    uint16_t dirtyRegisters[16];
    uint16_t dirtyGroups;
};
// Uploads each run of consecutive dirty registers of each dirty group below
// the group count as one inline upload of 16 bytes a register, to the
// target's offset + (16 g + h) x 16. Without a cursor the space is taken
// (groups x 50 + 128 dwords, on every GPU of a broadcasting device) and
// committed here. S_OK, E_INVALIDARG without a table or target, E_FAIL
// without command space (nothing uploaded), or the first upload's error.
HRESULT cilUploadImmediateConstants(__CilDevice *device, const CilImmediateConstants *constants,
                                    const CilUploadRequest *target, uint32_t **cursor);

// ---- Scratch buffer ------------------------------------------------------------------

// The scratch buffer of register spills: its allocation, the size it was
// made for (in 64-byte thread units) and the units the bound shaders need.
struct CilScratchBuffer {
    CilAllocRecord allocation;
    uint32_t recordedSize;
    uint32_t requiredUnits;
};
// Makes the buffer again when the size the required units give differs
// from the recorded one (the old one's ranges are closed and it is freed),
// emits its base address and the size mode of reg 10.E2 bits 28-31. S_OK,
// or the allocation's error: then no buffer is left and no base is
// emitted.
HRESULT cilEnsureScratchBuffer(__CilDevice *device, CilScratchBuffer *scratch, uint32_t **cursor);
// The recorded size and mode nibble of n required units on a chip with or
// without the 0x300 flags.
void cilScratchShape(uint32_t units, bool wideChip, uint32_t *recordedSize, uint32_t *mode);

// ---- Reg 22.69 ------------------------------------------------------------------------

// Chips with flags 0x300: forces reg 22.69 on while the bound pixel shader
// asks for it (context flag bit 0 clear, bit 1 or 2 set) and the pixel
// control word has a zero low byte and bit 9; once it no longer does, the
// control word's state comes back with the mode nibble. Writes nothing
// otherwise.
void cilShaderStateHelper(__CilDevice *device, __CilStageBinding *pixel, uint32_t **cursor, uint32_t mode);
