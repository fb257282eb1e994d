#pragma once
// The demonstration's Direct3D 9 section: the test runtime loads qxd3d9 and
// drives an adapter and a device over a started family-14 board.
#include <cstdint>
#include <vector>

void DemonstrateDirect3D9(const std::vector<uint8_t> &rom);
// The profile key under the board's driver key and a database naming the
// demonstration's executable ("app.exe", id 42, or as the description
// given in the profile tool's language says) in the system directory.
void PutProfileFiles(int index, const char *description = nullptr);
// The settings section: a utility changes a 3D option, a profile value and
// asks for a stereo adjustment; a new adapter open reads the profile.
void DemonstrateSettings(const std::vector<uint8_t> &rom);
