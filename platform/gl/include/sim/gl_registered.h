#pragma once
// The driver opengl32 loads by itself: the one the primary display
// device's registry key names ("OpenGLDriverName"). Without an active
// runtime, EnsureRegisteredDriver loads it, asks it to accept the runtime's
// interface version and hands it the callbacks; true when a driver is
// active. The driver stays until UnloadRegisteredDriver (false when none
// was loaded that way). Free of Win32 declarations, so kernel-side test
// fixtures can include it.
#include "sim/export.h"

namespace simgl
{

class Runtime;
// The runtime whose driver the WGL functions and GDI reach (null: none).
SIM_API Runtime *ActiveRuntime();
SIM_API bool EnsureRegisteredDriver();
SIM_API bool UnloadRegisteredDriver();

} // namespace simgl
