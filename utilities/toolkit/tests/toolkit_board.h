#pragma once
// The board of the escape tests: one adapter with a CRT and an HDMI monitor
// started with the kernel-mode driver under a Windows release (kernel and
// user mode agree), its display listed as the desktop's primary display
// device, its VidPN committed. Apart from the tests'
// Win32 headers, as the kernel's headers declare the same names.
#include <string>

namespace toolkitboard
{

// Resets the stand-ins and boots; the adapter's index, or -1. With
// 'extended' both monitors show one desktop each (as the board last ran),
// else the CRT alone is driven and the HDMI monitor is only connected.
int Start(const char *miniportPath, unsigned minorVersion, bool extended = false);
bool VidPnCommitted(int index);
// A source's pinned mode in the committed VidPN (format as D3DDDIFORMAT)
// and what its IGA scans out; zeros when the VidPN does not show it.
struct SourceScanout {
    unsigned width = 0, height = 0, format = 0;
    unsigned igaWidth = 0, igaHeight = 0, igaBits = 0;
};
SourceScanout CommittedSource(int index, unsigned source);
// Unloads the driver; the kernel's leak report (empty when nothing leaked).
std::string Stop();

} // namespace toolkitboard
