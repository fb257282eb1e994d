#pragma once
// Draw-time state blocks of the common layer that depend on the device
// alone: the depth-culling control block of a depth-stencil record.
#include <cstdint>

struct __CilDevice;

// The front end's depth-stencil record: the 34-dword control block, the
// output flag word (bit 0 level 2 on, bit 1 level 2 off, bit 2 F, bit 3
// G), then the inputs: byte A, flag byte B and the 32-bit state word C
// (bytes 2-5 of the key).
inline constexpr uint32_t kCilDepthCullDwords = 34;
inline constexpr uint32_t kCilDepthCullFlags = 34;
inline constexpr uint32_t kCilDepthCullKey = 35;

// Rebuilds the control block and the output flag word from the inputs.
// The block's values depend on the inputs and the device's options only.
void cilEmitFixedStateBlock(uint32_t *record, __CilDevice *device);
