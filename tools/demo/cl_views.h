#pragma once
// The demonstration's common-layer views section: a 256 x 256 render target
// laid out by the resource code, its three views, and the surface slot it is
// bound in, read back from the engine.
#include <cstdint>
#include <vector>

void DemonstrateCommonLayerViews(const std::vector<uint8_t> &rom);
