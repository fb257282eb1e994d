#pragma once
// The demonstration's MPEG-2 section: a family-14 board with the kernel
// driver, the kernel file in the system directory, a Direct3D 9 device that
// creates an MPEG-2 motion-compensation decoder and an NV12 decode target,
// one 64 x 48 intra picture of hand-made residual blocks sent through the
// DXVA entries, reconstructed by the simulated video engine, its luma
// plane read back from adapter memory, compared with the section's own
// reconstruction and saved as "mpeg2_decoded.png" with its CRC-32.
#include <functional>

void DemonstrateMpeg2Decode(const std::function<int(int)> &waitForBoard);
