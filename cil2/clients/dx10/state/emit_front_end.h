#pragma once
// The front end's and output merger's emitters' pure parts, which the
// emitters write and the tests check word by word.
#include <cstdint>

// A viewport bound as a 16-bit integer: NaN and negatives 0, at most 0xFFFF.
uint32_t SaturatedBound(float v);
// A register's range word: (end - 1) << 16 | first, computed unsigned, so
// an empty range at 0 gives 0xFFFF in the end field.
uint32_t RangeWord(uint32_t first, uint32_t end);

struct DepthBiasWords {
    float constant;
    float slope;
    bool floatDepth;
};
// The depth bias by the depth view's format (0 without a view) and the
// primitive class.
DepthBiasWords ComputeDepthBias(int32_t bias, float slope, uint32_t depthFormat, bool lineClass);

// The 16-bit coverage value of an application sample mask over n samples.
uint32_t ReplicateSampleMask(uint32_t mask, uint32_t samples);
// A depth function field (function - 1) of the chip's registers under the
// depth inversion: NEVER and ALWAYS, LESS and GREATER_EQUAL, EQUAL and
// NOT_EQUAL, LESS_EQUAL and GREATER exchange.
inline uint32_t InvertDepthField(uint32_t field)
{
    return (field ^ 7u) & 7u;
}

// The format code a target without writes is bound with (24, 25, 26 and 88
// become 80; 82 to 86 become 56; others stay).
uint32_t SubstituteTargetCode10(uint32_t code);

struct HardwareDevice10;
// Named placeholders of the control-bit emitters (state/emitters_pending.cpp).
void EmitTargetWriteEnables(HardwareDevice10 *hw);
void EmitCompressionControlBits(HardwareDevice10 *hw);
void EmitRasterSampleControl(HardwareDevice10 *hw);
void EmitTargetReadBits(HardwareDevice10 *hw);
void EmitColorCompressionBits(HardwareDevice10 *hw);
void EmitLateDepthBit(HardwareDevice10 *hw);
void EmitAlphaToCoverageBit(HardwareDevice10 *hw);
void EmitBlendFastPathBits(HardwareDevice10 *hw);
// Whether the draw takes the blend fast path (Direct3D 10.0 devices only).
bool BlendFastPathWanted(HardwareDevice10 *hw);
void EmitLineAntialiasState(HardwareDevice10 *hw);
