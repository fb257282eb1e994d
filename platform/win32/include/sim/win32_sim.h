#pragma once
// Test control of the user-mode Win32 stand-in: heap failure injection and
// live-block counts, the running program's path, the system directory,
// version resources of modules and the display-device list.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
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
// The string values of a module's version block, each by its whole
// sub-block path ("\StringFileInfo\040904E4\ProductVersion"; compared
// without regard to case), and its translation table (language and code
// page, left out when 'translation' is false). VerQueryValueA answers them
// as ANSI texts.
struct VersionStrings {
    bool translation = true;
    uint16_t language = 0x0409, codePage = 0x04E4;
    std::vector<std::pair<std::string, std::string>> values;
};
SIM_API void SetModuleVersionStrings(const std::u16string &path, const VersionStrings &strings);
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
// The monitors EnumDisplayDevicesA lists under a display device's name (the
// name compared without regard to case; their DCs unused), until the next
// SetDisplayDevices.
SIM_API void SetDisplayMonitors(const std::string &deviceName, const std::vector<DisplayDevice> &monitors);
// Device contexts CreateDCA gave and DeleteDC has not yet deleted.
SIM_API uint32_t OpenDcCount();
// DeleteDC hands the DCs it did not give (the GDI's memory DCs) to this.
SIM_API void SetMemoryDcDeleter(BOOL (*deleter)(HDC));
// The GDI learns of a display DC's first CreateDCA (with its device's name)
// and last DeleteDC.
SIM_API void SetDisplayDcHooks(void (*opened)(HDC, const char *deviceName), void (*closed)(HDC));

// The Windows release: Windows Vista with service pack 2 (6.0 build 6002)
// unless a test sets another. GetVersionExA reports it and
// VerifyVersionInfoA confirms it; under a compatibility layer GetVersionExA
// reports the layer's release instead, until Reset.
struct WindowsProfile {
    uint32_t platformId = 2; // VER_PLATFORM_WIN32_NT
    uint32_t major = 6, minor = 0, build = 6002;
    std::string servicePack = "Service Pack 2"; // szCSDVersion
    uint16_t servicePackMajor = 2, servicePackMinor = 0;
    uint16_t suiteMask = 0x100; // VER_SUITE_*
    uint8_t productType = 1;    // VER_NT_WORKSTATION
};
enum class WindowsRelease { XpSp0, XpSp1, XpSp2, VistaSp0, VistaSp1, VistaSp2, VistaSp3, Seven };
// A workstation profile of a release.
SIM_API WindowsProfile Profile(WindowsRelease release);
SIM_API void SetWindowsProfile(const WindowsProfile &real);
SIM_API void SetCompatibilityLayer(const WindowsProfile &reported);
// Major, minor and build of a workstation (6.0 with service pack 2, any
// other without one).
SIM_API void SetWindowsVersion(uint32_t major, uint32_t minor, uint32_t build);
// What IsWow64Process answers (false until set). HideExport("kernel32.dll",
// "IsWow64Process") takes the function away, as releases before XP SP2 lack it.
SIM_API void SetWow64(bool wow64);

// The module map of LoadLibraryA: the host shared object a Windows path or
// a bare name loads (compared without regard to case). A bare name is
// looked for as "<executable's directory>\name", then "<system
// directory>\name", then as the bare name itself. "gdi32.dll" is mapped
// from the start, to the D3DKMT thunks, "opengl32.dll" to the OpenGL
// runtime stand-in, "gdiplus.dll" to the GDI+ stand-in and "dwmapi.dll" to
// the composition switch's (sim/dwmapi_sim.h) (mapping a name
// to an empty host file takes it away).
SIM_API void MapModule(const std::string &windowsPath, const std::string &hostFile);
// The system modules "kernel32.dll" (this stand-in), "user32.dll" (the
// desktop) and "gdi32.dll" are mapped from the start; GetModuleHandleA finds
// them by name with or without ".dll", loading them on first use as a
// process has them loaded. A hidden export of a module (by its file name,
// without regard to case) is not found by GetProcAddress, until Reset.
SIM_API void HideExport(const std::string &moduleName, const std::string &exportName);
// Modules the loader holds (each counted once, whatever its load count).
SIM_API uint32_t LoadedModuleCount();
// Whether a loaded module turned its thread calls off.
SIM_API bool ThreadCallsDisabled(void *module);
// A module whose code is linked into the process joins the loader's list
// under a base of its own, so that threads created later run its entry with
// their attach and detach; RemoveLinkedModule takes it out again.
// The entry is the module's DllMain.
SIM_API void AddLinkedModule(void *base, void *entry);
// An in-process module under a name of its own (GetModuleHandle finds it by
// that name) whose exports GetProcAddress answers from the map; it has no
// entry, and RemoveLinkedModule takes it out.
SIM_API void AddNamedModule(const std::string &name, void *base, const std::map<std::string, void *> &exports);
SIM_API void RemoveLinkedModule(void *base);

// The processors GetSystemInfo reports (one, mask 1, until set or Reset).
SIM_API void SetProcessors(uint32_t count, uintptr_t activeMask);
// CreateThread runs each routine on a host thread of its own while set
// (run to completion before returning otherwise), until Reset.
SIM_API void SetConcurrentThreads(bool concurrent);
// After 'after' more successful CreateThread calls the next one fails
// (ERROR_NOT_ENOUGH_MEMORY), once; until Reset.
SIM_API void FailThreadCreation(uint32_t after);
// CreateThread calls that made a thread since Reset; concurrent threads
// whose routine and detach have not ended yet.
SIM_API uint32_t CreatedThreads();
SIM_API uint32_t LiveThreads();
// Wakes of condition variables (single and all) since Reset.
SIM_API uint32_t ConditionWakes();
// The next GetSystemTimes answers come from this list, in order (idle,
// kernel with the idle time in it, user; 100-ns units); a sample with
// fail set answers FALSE. With the list used up, the machine idles on the
// virtual clock. Until Reset.
struct SystemTimesSample {
    uint64_t idle = 0, kernel = 0, user = 0;
    bool fail = false;
};
SIM_API void ScriptSystemTimes(const std::vector<SystemTimesSample> &samples);
// The next GetThreadTimes answers (kernel, user; 100-ns units), in order;
// with the list used up the thread has spent the virtual clock's time in
// user mode. Until Reset.
SIM_API void ScriptThreadTimes(const std::vector<std::pair<uint64_t, uint64_t>> &samples);
// Every mask SetThreadAffinityMask accepted, in order, and the calling
// thread's mask now (the active processors until set). Until Reset.
SIM_API std::vector<uintptr_t> AffinityMasks();
SIM_API uintptr_t ThreadAffinityMask();
// GetVersionExA fails (ERROR_INVALID_PARAMETER) while set, until Reset.
SIM_API void FailVersionQuery(bool fail);

// Registry keys refusing rights: RegOpenKeyExA, and RegCreateKeyExA of an
// existing key, asking any of them answer ERROR_ACCESS_DENIED, until Reset.
// The key is a root (HKEY_LOCAL_MACHINE and friends) and its sub-key path.
SIM_API void RefuseKeyAccess(HANDLE root, const std::string &subKey, uint32_t rights);
// Whether the process's token holds the administrators (true until Reset);
// RegSetKeySecurity grants what the access list gives the token.
SIM_API void SetProcessAdministrator(bool administrator);
// The hive path of a registry key: a root or a key RegOpenKeyExA or
// RegCreateKeyExA opened; false for any other handle. Other stand-ins
// (the shell's registry calls) reach the registry through it.
SIM_API bool RegistryKeyPath(HANDLE key, std::string *path);

// The ANSI code page GetACP answers: 1252 (the default) or 932.
SIM_API void SetCodePage(uint32_t codePage);
// What GetSystemDefaultLCID and GetUserDefaultUILanguage answer (0x0409
// both until set). HideExport("kernel32.dll", "GetUserDefaultUILanguage")
// takes the second away, as releases before Windows 2000 lack it.
SIM_API void SetLanguages(uint32_t systemLcid, uint16_t uiLanguage);

// The display configuration (displayconfig.h, qxdisplaycfg): every
// SetDisplayConfig call with its buffers, the result it answers (0 until
// set; with SDC_APPLY and the supplied configuration it commits each path's
// source mode and place), and the monitor names of DisplayConfigGetDeviceInfo.
// Dropped by ResetDisplayConfig (not by Reset: the library is apart).
struct DisplayConfigCall {
    uint32_t flags = 0;
    std::vector<uint8_t> paths; // 72 bytes each
    std::vector<uint8_t> modes; // 64 bytes each
};
SIM_API std::vector<DisplayConfigCall> DisplayConfigCalls();
SIM_API void SetDisplayConfigResult(int32_t result);
// A target's name by the test, in place of the name descriptor of the EDID
// the graphics kernel received of it.
SIM_API void SetMonitorFriendlyName(uint32_t target, const std::string &name);
// What GetDisplayConfigBufferSizes answers in place of the active layout's counts.
SIM_API void SetDisplayConfigSizes(uint32_t paths, uint32_t modes);
// The display devices of the started adapters (qxdisplaycfg): one per VidPN
// source, "\\.\DISPLAYn" counted across the adapters, attached when the
// committed VidPN shows the source, the first attached one primary, the
// DeviceID from configuration space, the driver key; source 0 opens through
// the adapter's display DC. Their settings then come from the miniport
// (the modes its cofunctional enumeration offers) and their changes commit
// VidPNs; CDS_NORESET stages a change, a null device and mode commit every
// staged one.
SIM_API void ListAdapterDisplays();
SIM_API void ResetDisplayConfig();

// Handles of every kind not yet closed (files, mappings, events, keys, finds).
SIM_API uint32_t OpenHandleCount();

// The desktop's current display mode (EnumDisplaySettingsA, the monitor
// rectangle) and the memory figures of GlobalMemoryStatus, until Reset.
struct DisplayMode {
    uint32_t width = 1024, height = 768, bitsPerPixel = 32, refreshRate = 60;
    uint32_t orientation = 0; // 0 unrotated, 1 to 3 rotated by 90-degree steps
};
SIM_API void SetDisplayMode(const DisplayMode &mode);
// The mode ENUM_REGISTRY_SETTINGS reads (the current mode until set).
SIM_API void SetRegistryDisplayMode(const DisplayMode &mode);
// Displays of the desktop besides the primary one (the current mode at 0,
// 0): each a monitor at its place on the virtual screen, in this order
// after the primary, and a part of the desktop's screen. Until Reset.
struct DesktopDisplay {
    std::string deviceName; // "\\.\DISPLAY2"
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};
SIM_API void SetOtherDisplays(const std::vector<DesktopDisplay> &displays);
SIM_API std::vector<DesktopDisplay> OtherDisplays();
// The primary monitor's work area (GetMonitorInfoA; the whole monitor until
// set). SystemParametersInfoA's SPI_SETWORKAREA sets it.
SIM_API void SetWorkArea(int32_t left, int32_t top, int32_t right, int32_t bottom);
// The next 'count' EnumDisplaySettingsExA calls fail.
SIM_API void FailModeReads(uint32_t count);
// Display changes (ChangeDisplaySettings(Ex)A) answer DISP_CHANGE_FAILED
// unless the calling thread's desktop is the input desktop; "winsta0" that
// cannot be opened; an input desktop that cannot be opened or switched to.
SIM_API void SetDisplayChangesNeedInputDesktop(bool need);
SIM_API void FailWindowStationOpen(bool fail);
SIM_API void FailDesktopSwitch(bool fail);
// Window stations and desktops opened and not yet closed.
SIM_API uint32_t OpenDesktopHandles();
// Every ChangeDisplaySettingsExA call, in order, until Reset.
struct ModeChange {
    std::string device;
    bool hasMode = false;
    DisplayMode mode;
    uint32_t flags = 0;
};
SIM_API std::vector<ModeChange> ModeChanges();
// Calls of the display API since Reset: EnumDisplayDevicesA,
// EnumDisplaySettingsA and EnumDisplaySettingsExA, ChangeDisplaySettings(Ex)A.
struct DisplayApiCalls {
    uint32_t enumDevices = 0, enumSettings = 0, changes = 0;
};
SIM_API DisplayApiCalls DisplayApiCallCounts();
// Display devices whose settings another module answers (the display
// configuration over the started adapters): EnumDisplaySettings(Ex)A and
// ChangeDisplaySettingsExA ask these first; each answers false when the
// device is none of its own (the mode record is a DEVMODEA). Cleared by Reset.
struct DisplaySettingsHooks {
    bool (*enumerate)(const char *device, uint32_t modeNumber, void *devmode, uint32_t flags,
                      int32_t *result);
    bool (*change)(const char *device, void *devmode, uint32_t flags, int32_t *result);
};
SIM_API void SetDisplaySettingsHooks(const DisplaySettingsHooks *hooks);
// The desktop learns of a committed display change (its windows get
// WM_DISPLAYCHANGE); the display configuration reports them here.
SIM_API void SetDisplayChangeListener(void (*listener)(uint32_t bitsPerPixel, uint32_t width,
                                                       uint32_t height));
SIM_API void NotifyDisplayChange(uint32_t bitsPerPixel, uint32_t width, uint32_t height);
struct MemoryFigures {
    uint32_t totalPhysical = 512u << 20, availablePhysical = 384u << 20;
    uint32_t totalVirtual = 2048u << 20, availableVirtual = 1536u << 20;
    // GlobalMemoryStatusEx's total physical memory when non-zero (above 4 GiB too).
    uint64_t totalPhysicalEx = 0;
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
