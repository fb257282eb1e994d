#pragma once
// The demonstration's OpenGL section: the OpenGL runtime stand-in loads
// qxoglicd over a started family-14 board and unloads it again.
#include <cstdint>
#include <vector>

void DemonstrateOpenGl(const std::vector<uint8_t> &rom);
