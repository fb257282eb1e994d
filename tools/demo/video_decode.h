#pragma once
// The demonstration's H.264 decode section: a family-14 board, one
// Direct3D 9 device, an H.264 VLD decoder created through the runtime's
// decode entries, a decode render target and the compressed buffers of one
// CABAC picture and one CAVLC picture; the decode path chosen and the marks
// of the target's surfaces printed.
#include <functional>

void DemonstrateVideoDecode(const std::function<int(int)> &waitForBoard);
