#pragma once
// The board of the escape tests: one adapter started with the kernel-mode
// driver under a Windows release (kernel and user mode agree), its display
// listed as the desktop's primary display device. Apart from the tests'
// Win32 headers, as the kernel's headers declare the same names.
#include <string>

namespace toolkitboard
{

// Resets the stand-ins and boots; the adapter's index, or -1.
int Start(const char *miniportPath, unsigned minorVersion);
// Unloads the driver; the kernel's leak report (empty when nothing leaked).
std::string Stop();

} // namespace toolkitboard
