#pragma once
// Test control of the user-mode Win32 stand-in: heap failure injection and
// live-block counts, the running program's path, the system directory,
// version resources of modules and the display-device list.
#include <cstdint>
#include <string>
#include <vector>
#include "ntdef.h"
#include "sim/export.h"

namespace simwin32
{

// Heaps. After 'after' more successful heap allocations (HeapAlloc,
// HeapReAlloc and HeapCreate count), the next 'count' fail; count 0 turns
// injection off.
SIM_API void FailHeapAllocations(uint32_t after, uint32_t count);
// Live blocks of one heap (0 for an unknown handle), of every heap, and the
// number of heaps not yet destroyed.
SIM_API uint32_t HeapLiveBlocks(HANDLE heap);
SIM_API uint32_t TotalHeapLiveBlocks();
SIM_API uint32_t LiveHeapCount();

// The running program's executable (GetModuleFileName), "c:\app\app.exe"
// unless a test sets another, and the system directory
// (GetSystemDirectory), "c:\windows\system32" unless set.
SIM_API void SetModulePath(const std::u16string &path);
SIM_API std::u16string ModulePath();
SIM_API void SetSystemDirectory(const std::u16string &path);

// Version resources: the fixed version information a module path answers
// (compared without regard to case). A path without one has no version block.
struct FixedVersion {
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
};
SIM_API void SetModuleVersion(const std::u16string &path, const FixedVersion &version);
SIM_API void ClearModuleVersions();

// Display devices answered by EnumDisplayDevicesA in list order.
struct DisplayDevice {
    std::string deviceName;   // "\\.\DISPLAY1"
    std::string deviceString; // adapter description
    uint32_t stateFlags = 0;  // DISPLAY_DEVICE_PRIMARY_DEVICE and friends
    std::string deviceId;     // "PCI\VEN_xxxx&DEV_xxxx&..."
    std::string deviceKey;    // "\Registry\Machine\System\CurrentControlSet\Control\Video\{...}\0000"
};
SIM_API void SetDisplayDevices(const std::vector<DisplayDevice> &devices);

// Handles of every kind not yet closed (files, mappings, events, keys, finds).
SIM_API uint32_t OpenHandleCount();

// Back to the defaults: no injected failures, default paths, no versions,
// no display devices; every handle closed and every named section dropped.
// Heaps stay (their owners destroy them).
SIM_API void Reset();

} // namespace simwin32
