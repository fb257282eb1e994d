#pragma once
// Format codes and the small integer routines of the resource code. The
// kernel-mode driver links these too (tiled-surface arithmetic, unswizzling
// ranges, blit descriptions), so they are pure: no OS call, no allocation.
#include <cstdint>

// Number of format codes; every table below has one entry per code.
inline constexpr uint32_t kFmtCodeCount = 152;

// Bits per element of a format code (bits per texel for block-compressed
// codes); 0 for a code outside the table, so a caller can refuse it.
uint32_t fmtBitsPerElement(uint32_t code);

// 1 for the sRGB codes, else 0.
uint32_t fmtIsSrgb(uint32_t code);

// The smallest k with 2^k >= n (0 for n = 0 and n = 1).
uint32_t mathCeilLog2(uint32_t n);
