#pragma once
// The demonstration's decode-device section: the decoder GUIDs the driver
// offers, a decoder created and destroyed for each with the session slot
// the kernel driver shows registered and released, a few capability
// answers, and the private query.
#include <functional>

void DemonstrateDecodeDevices(const std::function<int(int)> &waitForBoard);
