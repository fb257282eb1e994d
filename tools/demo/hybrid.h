#pragma once
// The demonstration's hybrid section: a machine with an integrated adapter
// of another vendor beside a family-14 board, the Direct3D shim choosing
// qxd3d9 for ours and the driver double for the integrated one, and the
// OpenGL shim choosing once at load.
#include <cstdint>
#include <vector>

void DemonstrateHybrid(const std::vector<uint8_t> &rom);
