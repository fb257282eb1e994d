#pragma once
// The demonstration's submission section: one command buffer submitted on
// its own family-14 board and its fence completed.
#include <cstdint>
#include <vector>

void DemonstrateSubmission(const std::vector<uint8_t> &rom);
