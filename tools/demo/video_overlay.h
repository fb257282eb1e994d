#pragma once
// The demonstration's video overlay section: a family-14 board with a CRT,
// the desktop with a window in the colour key, a picture decoded from the
// H.264 stream of the presentation section, converted to YUY2 by the
// driver's blit and shown on overlay engine 1 over the window; the display
// controller's frame is written as video_overlay.png and compared with the
// section's own composition.
#include <functional>

void DemonstrateVideoOverlay(const std::function<int(int)> &waitForBoard);
