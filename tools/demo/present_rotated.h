#pragma once
// The rotated-present section: on the present-frame board, a desktop
// presented to a primary turned 90 degrees and GDI's fill and XOR blit drawn
// on it (each frame saved as a PNG file), and the template patch entries of
// a stretched present printed.
#include <cstdint>
#include <vector>

void DemonstrateRotatedPresents(const std::vector<uint8_t> &rom);
