#pragma once
// The video flip-pacing section: on the present-frame board, a queue of 24
// frames a second paced onto a 60 Hz display through the vertical-blank
// interrupt, printing the vertical syncs that showed a frame (read from the
// display controller's log of the overlay address each blank scanned out).
#include <cstdint>
#include <vector>

void DemonstrateVideoPacing(const std::vector<uint8_t> &rom);
