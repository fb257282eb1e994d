#pragma once
// Everything the system prints for a debugger (the kernel's debug-print
// routine, OutputDebugString) lands here, one entry per call, so tests can
// read what the drivers said and the demonstration can show it.
#include <string>
#include <vector>
#include "sim/export.h"

namespace sim::debug {

struct Line {
    std::string source; // "kernel" or "user"
    unsigned component = 0;
    unsigned level = 0;
    std::string text;
};

SIM_API void Record(const char *source, unsigned component, unsigned level, const std::string &text);
SIM_API const std::vector<Line> &Lines();
// True when some captured text contains 'needle'.
SIM_API bool Contains(const std::string &needle);
// Echo every captured line to stderr as it arrives (the demonstration's trace).
SIM_API void SetEcho(bool on);
SIM_API void Clear();

} // namespace sim::debug
