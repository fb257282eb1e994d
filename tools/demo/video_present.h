#pragma once
// The demonstration's video presentation section: a family-14 board, one
// Direct3D 9 device, an H.264 decoder that decodes three pictures into a
// decode render target, and a video-process device whose VideoProcessBlt
// presents each into an X8R8G8B8 render target, written as
// video_present_N.png and compared with the section's own conversion.
#include <functional>

void DemonstrateVideoPresent(const std::function<int(int)> &waitForBoard);
