#pragma once
// Clear colours: four floats turned into the texel bits of a renderable
// DXGI format under Direct3D 10's conversion rules (denormals flushed to
// zero in every step, NaN to 0, clamping, the nearest value for normalised
// channels, truncation for integer and small-float channels), and the three
// small helpers of the 32-bit-per-channel formats that the resource and
// input-assembler code uses.
#include <cstdint>

// Writes the texel of 'format' for R, G, B, A into out (at least 16 bytes,
// memory order of the format); a format without a case (typeless, depth,
// block-compressed, shared-exponent, packed 4:2:2, R1) leaves out untouched.
void PackClearColor(const float colour[4], uint32_t format, uint8_t out[16]);

// 128 for formats 1-4, 96 for 5-8, 0 for any other.
uint32_t FormatBitsPerElement(uint32_t format);
// R32G32B32A32 and R32G32B32 in FLOAT, UINT and SINT (2, 3, 4, 6, 7, 8).
bool IsWideChannelFormat(uint32_t format);
// Four floats per element from count elements of a wide-channel format
// (three-channel formats get 0.0 as the fourth); the element size in bytes
// (16 or 12), or 0 with nothing written for any other format.
uint32_t ConvertWideElementsToFloat4(uint32_t format, const void *source, float *destination, uint32_t count);
