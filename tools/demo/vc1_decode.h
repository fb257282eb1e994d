#pragma once
// The demonstration's VC-1 section: a family-14 board with the kernel
// driver and the kernel file, a Direct3D 9 device that creates a VC-1
// residual-mode decoder and an NV12 decode target of four surfaces; an
// intra picture of transform coefficients, reconstructed by the simulated
// video engine and compared with the section's own inverse transform, then
// a predicted picture with intensity compensation whose decoded picture is
// copied into its deblocked surface. Then a bitstream-mode decoder on a
// target of six surfaces: five I frames on decode path 1 and a deferred
// step. Each engine pass submitted and the status bits of the surfaces
// are printed.
#include <functional>

void DemonstrateVc1Decode(const std::function<int(int)> &waitForBoard);
