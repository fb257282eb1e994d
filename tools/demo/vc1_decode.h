#pragma once
// The demonstration's VC-1 section: a family-14 board with the kernel
// driver and the kernel file, a Direct3D 9 device that creates a VC-1
// residual-mode decoder and an NV12 decode target of four surfaces; an
// intra picture of transform coefficients, reconstructed by the simulated
// video engine and compared with the section's own inverse transform, then
// a predicted picture with intensity compensation whose decoded picture is
// copied into its deblocked surface. Each engine pass submitted and the
// status bits of the surfaces are printed.
#include <functional>

void DemonstrateVc1Decode(const std::function<int(int)> &waitForBoard);
