#pragma once
// The present-frame section: a CRT booted as the operating system does, a
// gradient flipped onto it at the vertical blank, the pointer at (100, 100)
// and, in an 8-bit mode, a palette change; each frame IGA1 scans out is
// saved as a PNG file with the scan-out registers printed.
#include <cstdint>
#include <vector>

namespace simhw
{
class Adapter;
}

void DemonstratePresentFrame(const std::vector<uint8_t> &rom);
// The section's board: a CRT booted with its engine and a 60 Hz vertical
// blank; its index, or -1 (with the miniport unloaded) when it did not start.
int BootPresentBoard(const std::vector<uint8_t> &rom);
// Saves the frame IGA1 scans out as a PNG file, and says so.
void SavePresentFrame(simhw::Adapter &hw, const char *path);
