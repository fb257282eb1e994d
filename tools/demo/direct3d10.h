#pragma once
// The demonstration's Direct3D 10 section: the test runtime loads qxd3d10 and
// drives an adapter and an 11-level device over a started family-14 board.
#include <cstdint>
#include <vector>

void DemonstrateDirect3D10(const std::vector<uint8_t> &rom);
// The triangle on a board of two linked GPUs in alternate frames (it starts
// its own board: the miniport loaded, no other board live).
void DemonstrateLinkedDirect3D10();
// The triangle's shaders on a created device (the runtime's device memory).
void PrintD3D10Shaders(void *deviceMemory);
// The triangle's vertex or pixel shader as SM4 tokens (d3d10_shaders.cpp).
std::vector<uint32_t> D3D10TriangleShader(bool vertex);
