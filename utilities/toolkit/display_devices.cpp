// The display devices escapes are addressed to: this family's adapters are
// known by the PCI vendor IDs in their device-ID texts, the maker's own and
// the integrated adapter vendor's of the hybrid machines.
#include <cstdio>
#include <cstring>

#include "wire/device_ids.h"
#include "escape_channel.h"
#include "system.h"

namespace
{

// Walks the display adapters, with a cleared record whose size is set before each call, to find
// the first desktop device with a known PCI vendor ID or to count the desktop displays. Nothing is
// cached, so each question enumerates anew.
bool NextDisplayDevice(DWORD index, DISPLAY_DEVICEA *device)
{
    std::memset(device, 0, sizeof *device);
    device->cb = sizeof *device;
    return EnumDisplayDevicesA(nullptr, index, device, 0) != FALSE;
}

} // namespace

bool IsVendorDisplayDevice(const char *deviceId)
{
    if (deviceId == nullptr)
        return false;
    char maker[16], integrated[16];
    std::snprintf(maker, sizeof maker, "PCI\\VEN_%04X", QXGM_PCI_VENDOR_ID);
    std::snprintf(integrated, sizeof integrated, "PCI\\VEN_%04X", QXGM_INTEGRATED_VENDOR_ID);
    // The search is case-sensitive and accepts the ID anywhere in the text; %04X yields four
    // upper-case digits.
    return std::strstr(deviceId, maker) != nullptr || std::strstr(deviceId, integrated) != nullptr;
}

bool FindVendorDisplayDevice(char *name)
{
    if (name == nullptr)
        return false;
    DISPLAY_DEVICEA device;
    for (DWORD i = 0; NextDisplayDevice(i, &device); i++) {
        device.DeviceID[sizeof device.DeviceID - 1] = 0;
        device.DeviceName[sizeof device.DeviceName - 1] = 0;
        // The first match wins; name needs room for QX_DEVICE_NAME characters and stays untouched
        // when nothing matches.
        if ((device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) && IsVendorDisplayDevice(device.DeviceID))
            return CopyStringN(name, QX_DEVICE_NAME, device.DeviceName);
    }
    return false;
}

bool HasMultipleDesktopDisplays()
{
    DISPLAY_DEVICEA device;
    int desktop = 0;
    // Mirroring drivers are pseudo displays and must not count as a second screen.
    for (DWORD i = 0; NextDisplayDevice(i, &device); i++)
        if ((device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) &&
            !(device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER))
            desktop++;
    return desktop > 1;
}

const char *GetDisplayDeviceName(const DISPLAY_DEVICEA *records, size_t count, size_t n)
{
    if (records == nullptr || n >= count)
        return nullptr;
    // Points into the caller's records and is valid only as long as they are.
    return records[n].DeviceName;
}
