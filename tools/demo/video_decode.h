#pragma once
// The demonstration's H.264 decode section: a family-14 board, one
// Direct3D 9 device, an H.264 VLD decoder created through the runtime's
// decode entries, a decode render target and the compressed buffers of one
// CABAC picture and one CAVLC picture; the decode path chosen and the marks
// of the target's surfaces printed.
#include <functional>

namespace simd3d9
{
class Runtime;
}

// The video sections' board: a family-14 board with the kernel driver, the
// profile files and the video kernel file, the private heap and one
// Direct3D 9 device; 'body' runs while the device lives, then everything is
// taken down. 'section' leads the printed lines.
void RunOnVideoBoard(const char *section, const std::function<int(int)> &waitForBoard,
                     const std::function<void(simd3d9::Runtime &runtime, int index)> &body);

void DemonstrateVideoDecode(const std::function<int(int)> &waitForBoard);
