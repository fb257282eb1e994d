#pragma once
// The OpenGL section's WGL extensions and swap: the WGL extension string,
// a wglChoosePixelFormatARB result, a pbuffer made and destroyed, and a
// SwapBuffers through the runtime's present procedure.
#include "windows.h"

void GlDemonstrateWglExtensionsAndSwap(HDC dc);
