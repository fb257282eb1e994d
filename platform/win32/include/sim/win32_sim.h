#pragma once
// Test control of the user-mode Win32 stand-in: heap failure injection and
// live-block counts, the running program's path, the system directory,
// version resources of modules and the display-device list.
#include <cstdint>
#include <string>
#include <vector>
#include "ntdef.h"
#include "sim/export.h"

struct HDC__;
typedef HDC__ *HDC;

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

// Virtual memory. Every VirtualAlloc, VirtualProtect, VirtualFree and
// FlushInstructionCache that succeeds is logged in call order, so tests can
// follow a block's protections from its allocation to its release.
struct VirtualEvent {
    enum Kind { Alloc, Protect, Free, Flush } kind;
    uintptr_t address;
    size_t size;         // bytes asked (Free: the region's size)
    uint32_t protection; // the new protection (Free, Flush: 0)
};
SIM_API std::vector<VirtualEvent> VirtualMemoryLog();
SIM_API void ClearVirtualMemoryLog();
// The protection of the page holding an address (0 when not allocated), and
// the regions VirtualAlloc handed out that are not yet released.
SIM_API uint32_t PageProtection(const void *address);
SIM_API uint32_t LiveVirtualRegions();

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

// Display devices answered by EnumDisplayDevicesA in list order. CreateDCA
// answers a device's DC for its name (as driver or device argument; the
// name "DISPLAY" stands for the primary device, else the first one attached
// to the desktop); a device without a DC, or an unknown name, gives none.
struct DisplayDevice {
    std::string deviceName;   // "\\.\DISPLAY1"
    std::string deviceString; // adapter description
    uint32_t stateFlags = 0;  // DISPLAY_DEVICE_PRIMARY_DEVICE and friends
    std::string deviceId;     // "PCI\VEN_xxxx&DEV_xxxx&..."
    std::string deviceKey;    // "\Registry\Machine\System\CurrentControlSet\Control\Video\{...}\0000"
    HDC dc = nullptr;         // what CreateDCA answers for it
};
SIM_API void SetDisplayDevices(const std::vector<DisplayDevice> &devices);
// Device contexts CreateDCA gave and DeleteDC has not yet deleted.
SIM_API uint32_t OpenDcCount();
// DeleteDC hands the DCs it did not give (the GDI's memory DCs) to this.
SIM_API void SetMemoryDcDeleter(BOOL (*deleter)(HDC));
// The GDI learns of a display DC's first CreateDCA and last DeleteDC.
SIM_API void SetDisplayDcHooks(void (*opened)(HDC), void (*closed)(HDC));

// The Windows release GetVersionExA reports: 6.0 build 6002 (Windows Vista)
// unless a test sets another.
SIM_API void SetWindowsVersion(uint32_t major, uint32_t minor, uint32_t build);

// The module map of LoadLibraryA: the host shared object a Windows path or
// a bare name loads (compared without regard to case). A bare name is
// looked for as "<executable's directory>\name", then "<system
// directory>\name", then as the bare name itself. "gdi32.dll" is mapped
// from the start, to the D3DKMT thunks, and "opengl32.dll" to the OpenGL
// runtime stand-in.
SIM_API void MapModule(const std::string &windowsPath, const std::string &hostFile);
// Modules the loader holds (each counted once, whatever its load count).
SIM_API uint32_t LoadedModuleCount();
// Whether a loaded module turned its thread calls off.
SIM_API bool ThreadCallsDisabled(void *module);

// Handles of every kind not yet closed (files, mappings, events, keys, finds).
SIM_API uint32_t OpenHandleCount();

// The desktop's current display mode (EnumDisplaySettingsA, the monitor
// rectangle) and the memory figures of GlobalMemoryStatus, until Reset.
struct DisplayMode {
    uint32_t width = 1024, height = 768, bitsPerPixel = 32, refreshRate = 60;
    uint32_t orientation = 0; // 0 unrotated, 1 to 3 rotated by 90-degree steps
};
SIM_API void SetDisplayMode(const DisplayMode &mode);
struct MemoryFigures {
    uint32_t totalPhysical = 512u << 20, availablePhysical = 384u << 20;
    uint32_t totalVirtual = 2048u << 20, availableVirtual = 1536u << 20;
};
SIM_API void SetMemoryFigures(const MemoryFigures &figures);

// Back to the defaults: no injected failures, default paths, no versions,
// no display devices, Windows Vista, the default module map; every handle
// and device context closed and every named section dropped. Loaded
// modules stay (their users free them).
// Heaps and virtual regions stay (their owners free them); the virtual
// memory log is emptied.
SIM_API void Reset();

} // namespace simwin32
