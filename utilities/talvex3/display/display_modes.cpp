// The mode routines the display pages share: the current mode, whether a
// mode needs a quarter turn, a display device by name and a mode change.
#include <cstring>

#include "display_names.h"
#include "escape_channel.h"
#include "system.h"

bool GetDisplayMode(const char *device, DEVMODEA *mode, DWORD flags)
{
    if (mode == nullptr)
        return false;
    std::memset(mode, 0, sizeof *mode);
    mode->dmSize = sizeof *mode;
    const DWORD passed = flags & ~(QX_MODE_SKIP_CURRENT | QX_MODE_SKIP_REGISTRY);
    bool read = false;
    if (!(flags & QX_MODE_SKIP_CURRENT))
        read = EnumDisplaySettingsExA(device, ENUM_CURRENT_SETTINGS, mode, passed) != FALSE;
    if (!read && !(flags & QX_MODE_SKIP_REGISTRY))
        read = EnumDisplaySettingsExA(device, ENUM_REGISTRY_SETTINGS, mode, passed) != FALSE;
    return read;
}

bool GetCurrentModeValues(const char *device, DWORD *width, DWORD *height, DWORD *bitsPerPixel, DWORD *frequency,
                          DWORD *orientation)
{
    DEVMODEA mode;
    if (!GetDisplayMode(device, &mode, 0))
        return false;
    if (width)
        *width = mode.dmPelsWidth;
    if (height)
        *height = mode.dmPelsHeight;
    if (bitsPerPixel)
        *bitsPerPixel = mode.dmBitsPerPel;
    if (frequency)
        *frequency = mode.dmDisplayFrequency;
    if (orientation)
        *orientation = mode.dmDisplayOrientation;
    return true;
}

bool ModeNeedsQuarterTurn(DWORD width, DWORD height)
{
    bool turn = width <= height;
    char device[QX_DEVICE_NAME] = {};
    GetEscapeDevice(device);
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    if (EnumDisplaySettingsExA(device[0] ? device : nullptr, ENUM_CURRENT_SETTINGS, &mode, EDS_RAWMODE)) {
        const DWORD o = mode.dmDisplayOrientation;
        const bool turned = o == DMDO_90 || o == DMDO_270;
        const bool upright = o == DMDO_DEFAULT || o == DMDO_180;
        // A panel standing upright by itself inverts the answer.
        if ((mode.dmPelsWidth > mode.dmPelsHeight && turned) || (mode.dmPelsWidth < mode.dmPelsHeight && upright))
            turn = !turn;
    }
    return turn;
}

DWORD FindDisplayDevice(const char *device, DISPLAY_DEVICEA *record)
{
    if (device == nullptr)
        return 0;
    DISPLAY_DEVICEA candidate;
    for (DWORD i = 0;; i++) {
        std::memset(&candidate, 0, sizeof candidate);
        candidate.cb = sizeof candidate;
        if (!EnumDisplayDevicesA(nullptr, i, &candidate, 0))
            return 0;
        if (candidate.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        if (StrCompareNoCase(candidate.DeviceName, device) == 0) {
            if (record)
                *record = candidate;
            return candidate.StateFlags;
        }
    }
}

namespace
{

// Set while a refused change is tried again, so that the retry never retries.
bool g_retrying = false;

struct RetryRecord {
    DWORD size;
    const char *device;
    DEVMODEA *mode;
    DWORD flags;
    DWORD reserved;
    LONG result;
};
static_assert(sizeof(RetryRecord) == 24, "the helper thread's record is 24 bytes");

LONG DirectChange(const char *device, DEVMODEA *mode, DWORD flags)
{
    if (device != nullptr && device[0] == 0)
        return ChangeDisplaySettingsA(mode, flags);
    return ChangeDisplaySettingsExA(device, mode, nullptr, flags, nullptr);
}

// The helper thread: the change again on the interactive station's input
// desktop, the process's station and the thread's desktop put back after.
DWORD WINAPI RetryOnInputDesktop(LPVOID parameter)
{
    RetryRecord *record = static_cast<RetryRecord *>(parameter);
    const HWINSTA ownStation = GetProcessWindowStation();
    const HDESK ownDesktop = GetThreadDesktop(GetCurrentThreadId());
    HWINSTA interactive = OpenWindowStationA("winsta0", TRUE, MAXIMUM_ALLOWED);
    if (interactive == nullptr)
        return 0;
    if (SetProcessWindowStation(interactive)) {
        HDESK input = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
        if (input != nullptr) {
            if (SetThreadDesktop(input)) {
                record->result = ChangeDisplayMode(record->device, record->mode, record->flags);
                SetThreadDesktop(ownDesktop);
            }
            CloseDesktop(input);
        }
        SetProcessWindowStation(ownStation);
    }
    CloseWindowStation(interactive);
    return record->result == DISP_CHANGE_SUCCESSFUL ? 1 : 0;
}

} // namespace

LONG ChangeDisplayMode(const char *device, DEVMODEA *mode, DWORD flags)
{
    const LONG result = DirectChange(device, mode, flags);
    if (result == DISP_CHANGE_SUCCESSFUL || g_retrying)
        return result;
    g_retrying = true;
    RetryRecord record = {sizeof(RetryRecord), device, mode, flags, 0, DISP_CHANGE_FAILED};
    HANDLE helper = CreateThread(nullptr, 0, RetryOnInputDesktop, &record, 0, nullptr);
    if (helper != nullptr) {
        WaitForSingleObject(helper, INFINITE);
        CloseHandle(helper);
    }
    g_retrying = false;
    return record.result;
}
