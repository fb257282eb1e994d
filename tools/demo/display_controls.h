#pragma once
// The demonstration's section of the private control requests a display
// utility sends: the shown and connected devices, a switch to one display
// (the IGAs' registers printed), the CRT moved and resized, a simultaneous
// pair, its refresh list, a hot-plug event registered and signalled, a TV's
// VIDEOPARAMETERS and the GPU temperature; then a panel's expand factors.
#include <cstdint>
#include <vector>

void DemonstrateDisplayControls(const std::vector<uint8_t> &rom);
