#pragma once
// The demonstration's Direct3D 9 stereo section: a board with stereo on and
// a test "d3d9.dll" in the process. The runtime's adapter identifier before
// and after an adapter whose profile asks for masquerade identity 3; a
// paired render target and its twins; the eye signs of one draw's two
// passes; the separation hot key and the settings panel's first glyph quads.
#include <functional>

void DemonstrateD3D9Stereo(const std::function<int(int)> &waitForBoard);
