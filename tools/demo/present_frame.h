#pragma once
// The present-frame section: a CRT booted as the operating system does, a
// gradient flipped onto it at the vertical blank, the pointer at (100, 100)
// and, in an 8-bit mode, a palette change; each frame IGA1 scans out is
// saved as a PNG file with the scan-out registers printed.
#include <cstdint>
#include <vector>

void DemonstratePresentFrame(const std::vector<uint8_t> &rom);
