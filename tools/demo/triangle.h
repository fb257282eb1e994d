#pragma once
// The demonstration's triangle section: a command buffer that programs the
// simulated 3D engine goes through D3DKMTRender to qxkmd, the engine draws
// the triangle, and the frame is saved as a PNG with its CRC-32 printed.
#include <cstdint>
#include <vector>

void DemonstrateTriangle(const std::vector<uint8_t> &rom);
