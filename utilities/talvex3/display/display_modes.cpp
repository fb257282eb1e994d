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

LONG ChangeDisplayMode(const char *device, DEVMODEA *mode, DWORD flags)
{
    if (device != nullptr && device[0] == 0)
        return ChangeDisplaySettingsA(mode, flags);
    return ChangeDisplaySettingsExA(device, mode, nullptr, flags, nullptr);
}
