// The machine's figures a user-mode driver asks for: the desktop's current
// display mode and its monitors, the memory status and the process
// environment. Tests set the mode and the memory figures; the environment is
// the host process's own.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

// Keeps one process-wide record of display, monitor and memory figures and answers the Win32
// queries from it. The simwin32 setters write the record under its mutex, and the entry points
// read it under the same mutex. Mode reads and mode changes go to installed hooks first and fall
// back to the record when a hook declines. Monitor queries build a list of rectangles, primary
// first, and a rectangle's place in that list also determines its handle. The mutex is not
// recursive, so hooks, callbacks and the listener run with it released.
struct SystemInfoState {
    std::mutex lock;
    simwin32::DisplayMode mode;
    // While this is false, a read of the registry mode answers with the current mode.
    bool registryModeSet = false;
    simwin32::DisplayMode registryMode;
    simwin32::MemoryFigures memory;
    // How many coming EnumDisplaySettingsExA calls are still to fail; EnumDisplaySettingsA does
    // not look at it.
    uint32_t failedModeReads = 0;
    bool workAreaSet = false;
    LONG workArea[4] = {};
    std::vector<simwin32::ModeChange> modeChanges;
    // Borrowed, not owned. The pointer is used after the lock is let go, so the object must
    // outlive a call already under way.
    const simwin32::DisplaySettingsHooks *hooks = nullptr;
    void (*displayChanged)(uint32_t, uint32_t, uint32_t) = nullptr;
    // Monitors after the primary: others[0] is monitor index 1, others[1] is index 2.
    std::vector<simwin32::DesktopDisplay> others;
    // Atomics, because the entry points bump them before taking the lock.
    std::atomic<uint32_t> enumDevices{0}, enumSettings{0}, changes{0};
};

SystemInfoState &Info()
{
    // The static makes first use thread-safe. The object is not deleted, so code running during
    // process exit can still reach it.
    static SystemInfoState *state = new SystemInfoState;
    return *state;
}

// The display device the desktop's primary monitor shows: the first with the
// primary flag, else the first attached to the desktop.
bool PrimaryDisplay(DISPLAY_DEVICEA *out)
{
    bool found = false;
    // The second pass runs if the first found nothing. Callers make this call before taking the
    // state lock, and must check the result, since *out stays unwritten on failure.
    for (DWORD pass = 0; pass < 2 && !found; pass++) {
        const DWORD wanted = pass == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
        DISPLAY_DEVICEA device = {};
        device.cb = sizeof device;
        // The loop ends when the enumeration reports no device at index i, or as soon as a match
        // has been copied.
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
    // The lock covers just the read of the pointer. The caller then runs the hook unlocked, so a
    // hook may call the setters below without deadlocking.
    std::lock_guard<std::mutex> guard(Info().lock);
    return Info().hooks;
}

// The monitors' rectangles on the virtual screen, the primary first.
std::vector<RECT> MonitorRects(const SystemInfoState &s)
{
    // The state must be locked by the caller. The primary sits at the origin, and right and bottom
    // are exclusive edges.
    std::vector<RECT> rects{{0, 0, LONG(s.mode.width), LONG(s.mode.height)}};
    // A 1920 x 1080 display at x = -1920 gives {-1920, 0, 0, 1080}. Adding in 64 bits keeps the
    // negative origin signed when the width is unsigned.
    for (const simwin32::DesktopDisplay &d : s.others)
        rects.push_back({d.x, d.y, LONG(d.x + int64_t(d.width)), LONG(d.y + int64_t(d.height))});
    return rects;
}

// Handles are opaque numbers four apart: index 0 is 0x4D30, index 1 is 0x4D34, index 2 is 0x4D38.
// GetMonitorInfoA undoes this sum, so the two must change together.
HMONITOR MonitorHandle(size_t index)
{
    return reinterpret_cast<HMONITOR>(uintptr_t(kPrimaryMonitor) + 4 * index);
}

// EnumDisplaySettingsA's answer (the display configuration's, else the
// desktop's current or registry mode).
BOOL ReadDisplaySettings(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode)
{
    int32_t answer = FALSE;
    // The hook's return value says whether it took the request, and answer holds the result then.
    // It runs ahead of the parameter check, so it can be handed a null lpDevMode or an ordinary
    // mode index.
    if (const simwin32::DisplaySettingsHooks *hooks = Hooks())
        if (hooks->enumerate(lpszDeviceName, iModeNum, lpDevMode, 0, &answer))
            return answer;
    // Without a hook there is no list of modes to walk: index 0 already fails, and just the two
    // special numbers are answered.
    if (!lpDevMode || (iModeNum != ENUM_CURRENT_SETTINGS && iModeNum != ENUM_REGISTRY_SETTINGS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    // A reference into the shared state, valid while guard is held.
    const simwin32::DisplayMode &mode =
        iModeNum == ENUM_REGISTRY_SETTINGS && s.registryModeSet ? s.registryMode : s.mode;
    // Saved because the memset wipes it. The memset covers a whole DEVMODEA whatever dmSize says,
    // so the caller's buffer must be that large.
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

} // namespace

extern "C" {

WINBASEAPI BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode)
{
    Info().enumSettings++;
    return ReadDisplaySettings(lpszDeviceName, iModeNum, lpDevMode);
}

WINBASEAPI BOOL WINAPI EnumDisplaySettingsExA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode,
                                              DWORD dwFlags)
{
    // Counted before the injected failure is tested, so failed reads show up in the total too.
    Info().enumSettings++;
    {
        SystemInfoState &s = Info();
        std::lock_guard<std::mutex> guard(s.lock);
        // An injected failure comes before the hooks. With a count of 2, two calls fail and the
        // third is answered normally.
        if (s.failedModeReads > 0) {
            s.failedModeReads--;
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    int32_t answer = FALSE;
    // This hook call carries the caller's flags. If the hook declines, ReadDisplaySettings offers
    // it the request again with flags 0.
    if (const simwin32::DisplaySettingsHooks *hooks = Hooks())
        if (hooks->enumerate(lpszDeviceName, iModeNum, lpDevMode, dwFlags, &answer))
            return answer;
    return ReadDisplaySettings(lpszDeviceName, iModeNum, lpDevMode);
}

// Logs the request, then lets the permission check, the hook or a comparison with the current mode
// decide the result. The fallback does not alter the stored mode; it reports whether the requested
// one is already in effect.
WINBASEAPI LONG WINAPI ChangeDisplaySettingsExA(LPCSTR lpszDeviceName, DEVMODEA *lpDevMode, HWND__ *, DWORD dwflags,
                                                LPVOID)
{
    SystemInfoState &s = Info();
    s.changes++;
    // A unique_lock, since the lock has to be dropped around the hook and taken again.
    std::unique_lock<std::mutex> guard(s.lock);
    simwin32::ModeChange change;
    change.device = lpszDeviceName ? lpszDeviceName : "";
    change.flags = dwflags;
    // Tells a request with a null mode from one that carries a mode.
    change.hasMode = lpDevMode != nullptr;
    if (lpDevMode) {
        change.mode.width = lpDevMode->dmPelsWidth;
        change.mode.height = lpDevMode->dmPelsHeight;
        change.mode.bitsPerPixel = lpDevMode->dmBitsPerPel;
        change.mode.refreshRate = lpDevMode->dmDisplayFrequency;
        change.mode.orientation = lpDevMode->dmDisplayOrientation;
    }
    // Logged before the outcome is known, so refused requests appear in ModeChanges as well.
    s.modeChanges.push_back(change);
    // Runs with the lock held, so it must not call a function here that takes the lock.
    if (!simwin32::detail::DisplayChangeAllowed())
        return DISP_CHANGE_FAILED;
    if (const simwin32::DisplaySettingsHooks *hooks = s.hooks) {
        // Released so that the hook can call SetDisplayMode. If it declines, the lock is taken
        // again because the comparison below reads s.mode.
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
    // A frequency of 0 matches whatever rate is current. With 1024 x 768 x 32 at 60 stored, a
    // request for that size and depth succeeds at 0 or 60 and gives DISP_CHANGE_BADMODE at 85.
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
    // getenv must not be given null, so a null name is treated as a variable that was not found.
    const char *value = lpName ? std::getenv(lpName) : nullptr;
    if (!value) {
        SetLastError(203); // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    const DWORD length = DWORD(std::strlen(value));
    // For the value "ABC" a size of 3 returns 4 and leaves the buffer alone, while a size of 4
    // copies the text with its terminator and returns 3. A result above nSize therefore means
    // nothing was written.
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
    // Widened to 64 bits so that the product with 100 cannot wrap. The division truncates, which
    // rounds the load up: 1 available of 3 gives 100 - 33 = 67. A zero total is answered with 0
    // instead of dividing by it.
    lpBuffer->dwMemoryLoad =
        m.totalPhysical ? DWORD(100 - uint64_t(m.availablePhysical) * 100 / m.totalPhysical) : 0;
}

WINBASEAPI BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer)
{
    // Here dwLength is an input that must match exactly, whereas GlobalMemoryStatus fills it in.
    if (!lpBuffer || lpBuffer->dwLength != sizeof *lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    const simwin32::MemoryFigures &m = s.memory;
    // A nonzero totalPhysicalEx lets this call report a different total from GlobalMemoryStatus;
    // at zero both share one figure.
    const uint64_t total = m.totalPhysicalEx ? m.totalPhysicalEx : m.totalPhysical;
    // Capped at the total, or the unsigned load below would wrap: 150 available of 100 would give
    // 100 - 150. With the cap the load is 0.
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

WINUSERAPI HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD dwFlags)
{
    DISPLAY_DEVICEA device;
    if (!PrimaryDisplay(&device))
        return nullptr;
    SystemInfoState &s = Info();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::vector<RECT> rects = MonitorRects(s);
    // Together with the strict comparison below, starting at 0 means the earlier monitor wins a
    // tie, the primary first of all.
    size_t nearest = 0;
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < rects.size(); i++) {
        const RECT &r = rects[i];
        if (pt.x >= r.left && pt.y >= r.top && pt.x < r.right && pt.y < r.bottom)
            return MonitorHandle(i);
        // Distance to the closest pixel inside, 0 when the point lies within that span. The right
        // edge is exclusive, hence the + 1: for a span of 0 to 1024, both x = -1 and x = 1024 are
        // 1 away.
        const int64_t dx = pt.x < r.left ? r.left - pt.x : pt.x >= r.right ? pt.x - r.right + 1 : 0;
        const int64_t dy = pt.y < r.top ? r.top - pt.y : pt.y >= r.bottom ? pt.y - r.bottom + 1 : 0;
        if (dx * dx + dy * dy < best)
            best = dx * dx + dy * dy, nearest = i;
    }
    // Reached when no rectangle holds the point. Flags other than these two give null.
    if (dwFlags == MONITOR_DEFAULTTOPRIMARY)
        return kPrimaryMonitor;
    return dwFlags == MONITOR_DEFAULTTONEAREST ? MonitorHandle(nearest) : nullptr;
}

WINUSERAPI BOOL WINAPI GetMonitorInfoA(HMONITOR hMonitor, MONITORINFOEXA *lpmi)
{
    DISPLAY_DEVICEA device;
    SystemInfoState &s = Info();
    // Undoes MonitorHandle. A handle below the base wraps to a huge number here, so the check
    // below compares the handles directly as well.
    const uintptr_t offset = uintptr_t(hMonitor) - uintptr_t(kPrimaryMonitor);
    size_t count;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        count = s.others.size() + 1;
    }
    // 0x4D34 has offset 4 and index 1, accepted if there is at least one other display; 0x4D32
    // fails the multiple-of-4 test. The null test has to stay first, since cbSize is read through
    // lpmi.
    if (!lpmi || uintptr_t(hMonitor) < uintptr_t(kPrimaryMonitor) || offset % 4 || offset / 4 >= count ||
        !PrimaryDisplay(&device) || (lpmi->cbSize != 40 && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t index = offset / 4;
    std::lock_guard<std::mutex> guard(s.lock);
    lpmi->rcMonitor = MonitorRects(s)[index];
    lpmi->rcWork = lpmi->rcMonitor;
    // The work area set by tests applies to the primary alone; elsewhere it equals the full
    // rectangle.
    if (index == 0 && s.workAreaSet)
        lpmi->rcWork = {s.workArea[0], s.workArea[1], s.workArea[2], s.workArea[3]};
    lpmi->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    if (lpmi->cbSize == sizeof(MONITORINFOEXA)) {
        // The list leaves out the primary, hence index - 1. The name pointer belongs to shared
        // state, so it is copied while the lock is still held.
        const char *name = index == 0 ? device.DeviceName : s.others[index - 1].deviceName.c_str();
        std::memset(lpmi->szDevice, 0, sizeof lpmi->szDevice);
        // Copying at most one byte less than the cleared array leaves a terminating zero even
        // after a long name.
        const size_t n = strnlen(name, sizeof lpmi->szDevice - 1);
        std::memcpy(lpmi->szDevice, name, n);
    }
    return TRUE;
}

WINUSERAPI BOOL WINAPI EnumDisplayMonitors(HDC, const RECT *lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData)
{
    DISPLAY_DEVICEA device;
    if (!lpfnEnum)
        return FALSE;
    if (!PrimaryDisplay(&device))
        return TRUE;
    std::vector<RECT> rects;
    {
        std::lock_guard<std::mutex> guard(Info().lock);
        // A snapshot, so the callback runs unlocked and may call GetMonitorInfoA, which takes the
        // same lock.
        rects = MonitorRects(Info());
    }
    for (size_t i = 0; i < rects.size(); i++) {
        RECT r = rects[i];
        // The callback receives the overlap, not the whole monitor: a span of 0 to 1024 clipped to
        // 1000 to 1100 becomes 1000 to 1024. Monitors that merely touch the clip edge are skipped.
        if (lprcClip) {
            r = {std::max(r.left, lprcClip->left), std::max(r.top, lprcClip->top), std::min(r.right, lprcClip->right),
                 std::min(r.bottom, lprcClip->bottom)};
            if (r.left >= r.right || r.top >= r.bottom)
                continue;
        }
        if (!lpfnEnum(MonitorHandle(i), nullptr, &r, dwData))
            return FALSE;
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

// Replaces the remaining count instead of adding to it, so 0 cancels pending failures.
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

// Tells the listener without storing the mode, so reads follow the new figures only if
// SetDisplayMode is called too. The pointer is copied first so that the listener runs unlocked and
// may query this module.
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

// The counters are read one by one without the lock, so a call on another thread can fall between
// two reads.
DisplayApiCalls DisplayApiCallCounts()
{
    DisplayApiCalls calls;
    calls.enumDevices = Info().enumDevices;
    calls.enumSettings = Info().enumSettings;
    calls.changes = Info().changes;
    return calls;
}

// Replaces the whole list. Handles come from positions, so reordering the displays makes an
// existing handle mean another monitor.
void SetOtherDisplays(const std::vector<DesktopDisplay> &displays)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().others = displays;
}

std::vector<DesktopDisplay> OtherDisplays()
{
    std::lock_guard<std::mutex> guard(Info().lock);
    return Info().others;
}

void SetMemoryFigures(const MemoryFigures &figures)
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().memory = figures;
}

namespace detail
{

void CountDisplayDevicesCall()
{
    Info().enumDevices++;
}

void ResetSystemInfo()
{
    std::lock_guard<std::mutex> guard(Info().lock);
    Info().mode = DisplayMode{};
    // Clearing the flag is enough, because registryMode is read only while it is set; the same
    // goes for workArea and its flag.
    Info().registryModeSet = false;
    Info().memory = MemoryFigures{};
    Info().failedModeReads = 0;
    Info().workAreaSet = false;
    Info().modeChanges.clear();
    Info().enumDevices = 0;
    Info().enumSettings = 0;
    Info().changes = 0;
    Info().hooks = nullptr;
    Info().others.clear();
}

} // namespace detail
} // namespace simwin32

// ---- Thread environment block ---------------------------------------------------

#include "teb.h"

extern "C" WINBASEAPI struct _TEB *WINAPI NtCurrentTeb(void)
{
    // Each thread gets its own zero-filled block at an address that stays fixed for the thread's
    // life, so what one thread stores is not seen through another's.
    alignas(16) static thread_local uint8_t block[kTebBytes];
    return reinterpret_cast<struct _TEB *>(block);
}
