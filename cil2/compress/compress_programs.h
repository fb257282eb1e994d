#pragma once
// The compression image's programs, as machine words of the shader unit.
#include <cstdint>

inline constexpr uint32_t kCilCompressProgramMaxInstructions = 1024;

// The program that renders a companion without alpha (64-bit colour
// blocks) into 'words' (two per instruction, low half first); the count of
// instructions, or 0 when they do not fit.
uint32_t cilCompressColourProgram(uint32_t *words, uint32_t capacityWords);
// The program for companions with alpha (128-bit blocks: the alpha block,
// then the colour block).
uint32_t cilCompressAlphaProgram(uint32_t *words, uint32_t capacityWords);
