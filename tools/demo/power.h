#pragma once
// The demonstration's power section: a board sleeps with its power cut and
// its video BIOS lost, and wakes (the POST codes, the POST's redo, the
// diagnostic and timing values); then its temperature sensor heats and
// cools, and thermal control changes the clocks through the clock agent's
// command.
#include <cstdint>
#include <vector>

void DemonstratePower(const std::vector<uint8_t> &rom);
