#pragma once
// The programmable stages' emitters' shared words: per stage the registers
// of its constant file and the reference kinds of what they hold.
#include <cstdint>

struct HardwareDevice10;
struct Hw10ShaderHead;

struct StageConstantTable10 {
    uint32_t block;
    uint32_t pageBase;      // 16 page-address registers
    uint32_t pageIndexBase; // 2 registers of 4-bit page indices
    uint32_t directBase;    // 16 direct-address registers
    uint32_t rangeBase;     // 8 registers of 16-bit ranges
    uint32_t constantBindKind, codeBindKind;
    uint32_t pageKind, directKind, codeKind;
};
// Vertex, geometry, pixel.
extern const StageConstantTable10 kStageConstants10[3];

// The constant-buffer slots 0-14 a shader's code reads.
uint32_t StageReadMask10(const Hw10ShaderHead *head);
// Whether the code queries resource sizes or sample data through the
// driver constants; the block's upload (false: not built, nothing bound).
bool StageUsesResourceInfo10(const Hw10ShaderHead *head);
bool BuildResourceInfoConstants(HardwareDevice10 *hw, uint32_t stage, const Hw10ShaderHead *head);
void EmitStageConstantBuffers(HardwareDevice10 *hw, uint32_t stage);
void EmitShaderLiteralConstants(HardwareDevice10 *hw, uint32_t stage);
void BindStageCode10(HardwareDevice10 *hw, uint32_t stage, bool changed);
