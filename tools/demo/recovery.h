#pragma once
// The demonstration's recovery and paging section: a command buffer hangs
// the simulated GPU, the graphics kernel's timeout recovery brings it back,
// later submissions complete, then an upload and a fill through the paging
// buffer.
#include <cstdint>
#include <vector>

void DemonstrateRecoveryAndPaging(const std::vector<uint8_t> &rom);
