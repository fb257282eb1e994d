#pragma once
// The board of the escape tests: one adapter with a CRT and an HDMI monitor
// started with the kernel-mode driver under a Windows release (kernel and
// user mode agree), its display listed as the desktop's primary display
// device, its VidPN committed. Apart from the tests'
// Win32 headers, as the kernel's headers declare the same names.
#include <string>

namespace toolkitboard
{

// Resets the stand-ins and boots; the adapter's index, or -1.
int Start(const char *miniportPath, unsigned minorVersion);
bool VidPnCommitted(int index);
// Unloads the driver; the kernel's leak report (empty when nothing leaked).
std::string Stop();

} // namespace toolkitboard
