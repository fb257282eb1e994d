#pragma once
// The digital-output section: an HDMI television plugged on HDMI3 and its
// mode set; the format list, the AVI and audio infoframes, the clock
// regeneration values at both sample-rate bases and the answers of the
// digital-link request.
#include <cstdint>
#include <vector>

void DemonstrateDigitalOutputs(const std::vector<uint8_t> &rom);
