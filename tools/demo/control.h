#pragma once
// The demonstration's control section: video commands, overlay colour,
// Tintora and the register dump on a family-14 board.
#include <cstdint>
#include <vector>

void DemonstrateControl(const std::vector<uint8_t> &rom);
