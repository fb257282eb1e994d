#pragma once
// The demonstration's decode-device section: the decoder GUIDs the driver
// offers, a decoder created and destroyed for each with the session slot
// the kernel driver shows registered and released, a few capability
// answers, the private query; then the CPU parsers: a VC-1 field pair
// and an H.264 slice header with its lists.
#include <functional>

void DemonstrateDecodeDevices(const std::function<int(int)> &waitForBoard);
