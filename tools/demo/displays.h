#pragma once
// The demonstration's display section: a board with a CRT, an HDMI monitor
// and the notebook panel; its children as the graphics kernel learns them,
// each connected one's modes and source 0's, and the HDMI monitor unplugged.
#include <cstdint>
#include <vector>

void DemonstrateDisplays(const std::vector<uint8_t> &rom);

// The mode-set section: a board with a CRT and an HDMI monitor booted as
// the operating system does, a mode set on each IGA; the committed VidPN
// (paths, pinned source and target modes) and the IGAs' timing registers.
void DemonstrateModeSet(const std::vector<uint8_t> &rom);
// The committed VidPN of a board (paths, pinned source and target modes)
// and its IGAs' timing registers, printed.
void PrintCommittedVidPn(int index);
void PrintIgaTimings(int index);
namespace simhw
{
class Monitors;
}
// The mode-set board's monitors, a CRT and an HDMI monitor, attached to a
// board not yet started, and the extended desktop they showed last.
simhw::Monitors &AttachExtendedDesktopMonitors(int index);

// Adds a family-13 board with 64 MB of video memory, the boot adapter: its
// index, or -1.
int AddFamily13Board(const std::vector<uint8_t> &rom);

// A fresh machine with the driver loaded and a family-13 board whose video
// BIOS reports the supported devices (and 64 MB): the board's index, or -1.
int LoadDriverWithBoard(const std::vector<uint8_t> &rom, unsigned long supported);

// A private I/O control as the graphics kernel hands it to the driver:
// the status the driver answered.
unsigned PrivateRequest(int index, unsigned code, std::vector<unsigned> &input, std::vector<unsigned> &output);

// The bytes of one of the display tests' EDID files.
std::vector<uint8_t> ReadEdid(const char *name);
