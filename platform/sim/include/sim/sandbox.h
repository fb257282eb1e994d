#pragma once
// Files of the simulated machine live in a per-run sandbox folder on the host.
// Windows paths map into it by drive: "c:\dir\file.log", "\??\c:\dir\file.log"
// and "\DosDevices\C:\dir\file.log" all become <sandbox>/c/dir/file.log (the
// drive letter and every component lower-cased, so lookups ignore case).
#include <string>
#include "sim/export.h"

namespace sim::sandbox {

// The sandbox root; created on first use under the host's temporary folder.
SIM_API const std::string &Root();
// Host path of a Windows path; empty when the path names no drive (relative
// paths are taken relative to the current folder "c:\").
SIM_API std::string HostPath(const std::string &windowsPath);
SIM_API std::string HostPath(const std::u16string &windowsPath);
// Removes every file of the sandbox (the root stays).
SIM_API void Reset();

} // namespace sim::sandbox
