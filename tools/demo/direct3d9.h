#pragma once
// The demonstration's Direct3D 9 section: the test runtime loads qxd3d9 and
// drives an adapter and a device over a started family-14 board.
#include <cstdint>
#include <vector>

void DemonstrateDirect3D9(const std::vector<uint8_t> &rom);
