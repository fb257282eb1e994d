#pragma once
// The OpenGL present section: a board with its display at 640 x 480, a
// context made current on a window that covers the only monitor, a pattern
// written into the back buffer, and the swap that flips the display to it;
// the scanned-out screen is saved as "opengl_present.png" with its CRC-32.

void DemonstrateGlPresent();
