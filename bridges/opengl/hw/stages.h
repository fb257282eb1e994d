#pragma once
// The shader stages' register helpers: the sampler-count reset of a stage
// leaving GLSL, the clear of a stage's constant-register block, and the
// runs of consecutive constant registers a stage's upload is cut into.
#include <cstdint>

struct __GlHwContext;

// The common layer's stage identifiers.
enum : uint32_t { kGlStageVertexId = 0xFFFE, kGlStageGeometryId = 0xFFFD, kGlStageFragmentId = 0xFFFF };

// Vertex: 10/100 bits 0-7 = 0xFF and 8-11 = 0, 10/101 bits 0-3 = 0xF,
// 10/144 bits 0-3 = 0; fragment: 13/32 bits 0-7 = 0xFF, 13/68 bits 0-3 = 0.
// Masked packets at the span's write position; nothing for other stages.
void __glHwResetSamplerCounts(__GlHwContext *hw, uint32_t stage);
// Sixteen masked packets of value 0 and mask 0 over the stage's constant
// register block (10/128, 10/204, 13/52): the bank addresses stay.
void __glHwClearStageConstRegs(uint32_t stage, __GlHwContext *hw);
// Splits a 16-bit register mask into runs of consecutive registers: up to
// eight (first, count) pairs; the number of runs.
uint32_t __glHwConstantRuns(uint16_t mask, uint8_t first[8], uint8_t count[8]);
