#pragma once
// The utilities section: the toolkit on a board with a CRT and an HDMI
// monitor shown as an extended desktop: the OS flag, the escape device, the
// outputs with their connector and monitor names, the driver's capability
// block, and a mode change of display 1 through ChangeDisplaySettingsExA with
// the driver's committed source mode before and after.
#include <cstdint>
#include <string>
#include <vector>

void DemonstrateUtilities(const std::vector<uint8_t> &rom);

// The section's board (utilities_board.cpp, apart from the Win32 headers):
// booted with its VidPN committed and its display devices listed from the
// adapter; the board's index, or -1.
int BootUtilitiesBoard(const std::vector<uint8_t> &rom);
// Source 0's pinned mode in the committed VidPN and IGA1's scanned-out size.
void PrintCommittedSourceMode(int index);
// The driver unloaded; the kernel's leak report.
std::string RemoveUtilitiesBoard();
