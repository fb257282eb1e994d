#pragma once
// Two small services of video processing: the video engine's performance
// level the kernel driver derives from the engine clock, and the 16.16
// fixed-point values of its records as floats.
#include <cstdint>

#include "device/device.h"

// Escape command 23: the level 0-3. With the video requests off, level 0
// and S_OK without asking; a failed escape: level 0, E_INVALIDARG.
HRESULT QueryVideoPerformanceLevel(__CilDevice *device, uint32_t *level);
// (low 16 bits) / 65535 + (high 16 bits, signed): the fraction's divisor is
// 65535.
float FixedToFloat(uint32_t value);
