// The machine's figures a user-mode driver asks for: the desktop's current
// display mode and its monitors, the memory status and the process
// environment. Tests set the mode and the memory figures; the environment is
// the host process's own.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

struct SystemInfoState {
    std::mutex lock;
    simwin32::DisplayMode mode;
    bool registryModeSet = false;
    simwin32::DisplayMode registryMode;
    simwin32::MemoryFigures memory;
    uint32_t failedModeReads = 0;
    bool workAreaSet = false;
    LONG workArea[4] = {};
    std::vector<simwin32::ModeChange> modeChanges;
    const simwin32::DisplaySettingsHooks *hooks = nullptr;
    void (*displayChanged)(uint32_t, uint32_t, uint32_t) = nullptr;
};

SystemInfoState &Info()
{
    static SystemInfoState *state = new SystemInfoState;
    return *state;
}

// The display device the desktop's primary monitor shows: the first with the
// primary flag, else the first attached to the desktop.
bool PrimaryDisplay(DISPLAY_DEVICEA *out)
{
    bool found = false;
    for (DWORD pass = 0; pass < 2 && !found; pass++) {
        const DWORD wanted = pass == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
        DISPLAY_DEVICEA device = {};
        device.cb = sizeof device;
        for (DWORD i = 0; !found && EnumDisplayDevicesA(nullptr, i, &device, 0); i++)
            if (device.StateFlags & wanted) {
                *out = device;
                found = true;
            }
    }
    return found;
}

const HMONITOR kPrimaryMonitor = reinterpret_cast<HMONITOR>(uintptr_t(0x4D30));

const simwin32::DisplaySettingsHooks *Hooks()
{
    std::lock_guard<std::mutex> guard(Info().lock);
    return Info().hooks;
}

} // namespace

extern "C" {

WINBASEAPI BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode)
{
    int32_t answer = FALSE;
    if (const simwin32::DisplaySettingsHooks *hooks = Hooks())
        if (hooks->enumerate(lpszDeviceName, iModeNum, lpDevMode, 0, &answer))
            return answer;
    if (!lpDevMode || (iModeNum != ENUM_CURRENT_SETTINGS && iModeNum != ENUM_REGISTRY_SETTINGS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    const simwin32::DisplayMode &mode =
        iModeNum == ENUM_REGISTRY_SETTINGS && s.registryModeSet ? s.registryMode : s.mode;
    const WORD size = lpDevMode->dmSize;
    std::memset(lpDevMode, 0, sizeof *lpDevMode);
    lpDevMode->dmSize = size;
    lpDevMode->dmPelsWidth = mode.width;
    lpDevMode->dmPelsHeight = mode.height;
    lpDevMode->dmBitsPerPel = mode.bitsPerPixel;
    lpDevMode->dmDisplayFrequency = mode.refreshRate;
    lpDevMode->dmDisplayOrientation = mode.orientation;
    return TRUE;
}

WINBASEAPI BOOL WINAPI EnumDisplaySettingsExA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode,
                                              DWORD dwFlags)
{
    {
        SystemInfoState &s = Info();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.failedModeReads > 0) {
            s.failedModeReads--;
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    int32_t answer = FALSE;
    if (const simwin32::DisplaySettingsHooks *hooks = Hooks())
        if (hooks->enumerate(lpszDeviceName, iModeNum, lpDevMode, dwFlags, &answer))
            return answer;
    return EnumDisplaySettingsA(lpszDeviceName, iModeNum, lpDevMode);
}

WINBASEAPI LONG WINAPI ChangeDisplaySettingsExA(LPCSTR lpszDeviceName, DEVMODEA *lpDevMode, HWND__ *, DWORD dwflags,
                                                LPVOID)
{
    SystemInfoState &s = Info();
    std::unique_lock<std::mutex> guard(s.lock);
    simwin32::ModeChange change;
    change.device = lpszDeviceName ? lpszDeviceName : "";
    change.flags = dwflags;
    change.hasMode = lpDevMode != nullptr;
    if (lpDevMode) {
        change.mode.width = lpDevMode->dmPelsWidth;
        change.mode.height = lpDevMode->dmPelsHeight;
        change.mode.bitsPerPixel = lpDevMode->dmBitsPerPel;
        change.mode.refreshRate = lpDevMode->dmDisplayFrequency;
        change.mode.orientation = lpDevMode->dmDisplayOrientation;
    }
    s.modeChanges.push_back(change);
    if (!simwin32::detail::DisplayChangeAllowed())
        return DISP_CHANGE_FAILED;
    if (const simwin32::DisplaySettingsHooks *hooks = s.hooks) {
        guard.unlock();
        int32_t answer = DISP_CHANGE_FAILED;
        if (hooks->change(lpszDeviceName, lpDevMode, dwflags, &answer))
            return answer;
        guard.lock();
    }
    if (lpDevMode == nullptr)
        return DISP_CHANGE_SUCCESSFUL;
    if (lpDevMode->dmSize != sizeof(DEVMODEA))
        return DISP_CHANGE_BADPARAM;
    const bool same = lpDevMode->dmPelsWidth == s.mode.width && lpDevMode->dmPelsHeight == s.mode.height &&
                      lpDevMode->dmBitsPerPel == s.mode.bitsPerPixel &&
                      (lpDevMode->dmDisplayFrequency == 0 || lpDevMode->dmDisplayFrequency == s.mode.refreshRate);
    return same ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_BADMODE;
}

WINUSERAPI LONG WINAPI ChangeDisplaySettingsA(DEVMODEA *lpDevMode, DWORD dwFlags)
{
    return ChangeDisplaySettingsExA(nullptr, lpDevMode, nullptr, dwFlags, nullptr);
}

WINBASEAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize)
{
    const char *value = lpName ? std::getenv(lpName) : nullptr;
    if (!value) {
        SetLastError(203); // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    const DWORD length = DWORD(std::strlen(value));
    if (!lpBuffer || nSize <= length)
        return length + 1; // the size the value needs, with its terminating zero
    std::memcpy(lpBuffer, value, length + 1);
    return length;
}

WINBASEAPI void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer)
{
    if (!lpBuffer)
        return;
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    const simwin32::MemoryFigures &m = s.memory;
    lpBuffer->dwLength = sizeof *lpBuffer;
    lpBuffer->dwTotalPhys = m.totalPhysical;
    lpBuffer->dwAvailPhys = m.availablePhysical;
    lpBuffer->dwTotalPageFile = m.totalPhysical * 2;
    lpBuffer->dwAvailPageFile = m.availablePhysical * 2;
    lpBuffer->dwTotalVirtual = m.totalVirtual;
    lpBuffer->dwAvailVirtual = m.availableVirtual;
    lpBuffer->dwMemoryLoad =
        m.totalPhysical ? DWORD(100 - uint64_t(m.availablePhysical) * 100 / m.totalPhysical) : 0;
}

WINBASEAPI BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer)
{
    if (!lpBuffer || lpBuffer->dwLength != sizeof *lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    const simwin32::MemoryFigures &m = s.memory;
    const uint64_t total = m.totalPhysicalEx ? m.totalPhysicalEx : m.totalPhysical;
    const uint64_t available = m.availablePhysical < total ? m.availablePhysical : total;
    lpBuffer->dwMemoryLoad = total ? DWORD(100 - available * 100 / total) : 0;
    lpBuffer->ullTotalPhys = total;
    lpBuffer->ullAvailPhys = available;
    lpBuffer->ullTotalPageFile = total * 2;
    lpBuffer->ullAvailPageFile = available * 2;
    lpBuffer->ullTotalVirtual = m.totalVirtual;
    lpBuffer->ullAvailVirtual = m.availableVirtual;
    lpBuffer->ullAvailExtendedVirtual = 0;
    return TRUE;
}

WINUSERAPI HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD)
{
    DISPLAY_DEVICEA device;
    if (!PrimaryDisplay(&device))
        return nullptr;
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    const bool inside = pt.x >= 0 && pt.y >= 0 && DWORD(pt.x) < s.mode.width && DWORD(pt.y) < s.mode.height;
    return inside ? kPrimaryMonitor : nullptr;
}

WINUSERAPI BOOL WINAPI GetMonitorInfoA(HMONITOR hMonitor, MONITORINFOEXA *lpmi)
{
    DISPLAY_DEVICEA device;
    if (!lpmi || hMonitor != kPrimaryMonitor || !PrimaryDisplay(&device) ||
        (lpmi->cbSize != 40 && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    lpmi->rcMonitor = {0, 0, LONG(s.mode.width), LONG(s.mode.height)};
    lpmi->rcWork = lpmi->rcMonitor;
    if (s.workAreaSet)
        lpmi->rcWork = {s.workArea[0], s.workArea[1], s.workArea[2], s.workArea[3]};
    lpmi->dwFlags = MONITORINFOF_PRIMARY;
    if (lpmi->cbSize == sizeof(MONITORINFOEXA)) {
        std::memset(lpmi->szDevice, 0, sizeof lpmi->szDevice);
        const size_t n = strnlen(device.DeviceName, sizeof lpmi->szDevice - 1);
        std::memcpy(lpmi->szDevice, device.DeviceName, n);
    }
    return TRUE;
}

} // extern "C"

namespace simwin32
{

void SetDisplayMode(const DisplayMode &mode)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().mode = mode;
}

void SetRegistryDisplayMode(const DisplayMode &mode)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().registryModeSet = true;
    Info().registryMode = mode;
}

void SetWorkArea(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().workAreaSet = true;
    Info().workArea[0] = left;
    Info().workArea[1] = top;
    Info().workArea[2] = right;
    Info().workArea[3] = bottom;
}

void FailModeReads(uint32_t count)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().failedModeReads = count;
}

void SetDisplaySettingsHooks(const DisplaySettingsHooks *hooks)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().hooks = hooks;
}

void SetDisplayChangeListener(void (*listener)(uint32_t, uint32_t, uint32_t))
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().displayChanged = listener;
}

void NotifyDisplayChange(uint32_t bitsPerPixel, uint32_t width, uint32_t height)
{
    void (*listener)(uint32_t, uint32_t, uint32_t);
    {
        std::lock_guard<std::mutex> guard(Info().lock);
        listener = Info().displayChanged;
    }
    if (listener)
        listener(bitsPerPixel, width, height);
}

std::vector<ModeChange> ModeChanges()
{
    std::lock_guard<std::mutex> guard(Info().lock);
    return Info().modeChanges;
}

void SetMemoryFigures(const MemoryFigures &figures)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().memory = figures;
}

namespace detail
{

void ResetSystemInfo()
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().mode = DisplayMode{};
    Info().registryModeSet = false;
    Info().memory = MemoryFigures{};
    Info().failedModeReads = 0;
    Info().workAreaSet = false;
    Info().modeChanges.clear();
    Info().hooks = nullptr;
}

} // namespace detail
} // namespace simwin32

// ---- Thread environment block ---------------------------------------------------

#include "teb.h"

extern "C" WINBASEAPI struct _TEB *WINAPI NtCurrentTeb(void)
{
    alignas(16) static thread_local uint8_t block[kTebBytes];
    return reinterpret_cast<struct _TEB *>(block);
}
