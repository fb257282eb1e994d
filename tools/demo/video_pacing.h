#pragma once
// The video flip-pacing section: on the present-frame board at 640 x 480,
// 60.00 Hz, a player's command 21 sets 24 frames a second and its frames
// arrive as video-tagged command buffers; they are paced onto the display
// through the vertical-blank interrupt, and the section prints the vertical
// syncs that showed a frame (read from the display controller's log of the
// overlay address each blank scanned out).
#include <cstdint>
#include <vector>

void DemonstrateVideoPacing(const std::vector<uint8_t> &rom);
