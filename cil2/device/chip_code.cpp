// Chip code of a PCI device ID. The families' device IDs fall into these
// ranges; the first rule that matches decides.
#include "device/device.h"

uint32_t cilChipCodeFromDeviceId(uint16_t deviceId)
{
    if (deviceId >= 0x6100 && deviceId <= 0x61FF)
        return kCilChip14;
    if (deviceId & 0x80)
        return kCilChip13;
    const uint32_t family = (deviceId >> 4) & 0xF;
    if (family == 0)
        return kCilChipNone;
    if (family == 6 || family == 7)
        return kCilChip16;
    return kCilChip13;
}
