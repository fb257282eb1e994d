#pragma once
// The demonstration's Direct3D 9 present section: a family-14 board with a
// CRT on IGA1, a flip chain of two primaries, the back buffer filled, the
// GPU loads 40 and 75 in the shared record shown in show mode 1, a Flip
// present through the driver's Present and the kernel's, IGA1's frame
// written as a PNG with its CRC-32, and the frame time-stamp dump printed.
#include <functional>

void DemonstrateD3D9Present(const std::function<int(int)> &waitForBoard);
