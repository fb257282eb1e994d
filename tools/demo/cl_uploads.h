#pragma once
// The demonstration's common-layer uploads section: 6 KB uploaded in each
// of the inline upload's four ways and read back, three ranges of the
// upload ring closed with their fences, and an event and a time-stamp query
// answered from the engine's reports.
#include <cstdint>
#include <vector>

void DemonstrateCommonLayerUploads(const std::vector<uint8_t> &rom);
