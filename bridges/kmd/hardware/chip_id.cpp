// Chip identification: the device ID's high byte picks the chip class, the
// low byte the family within it.
#include "hardware/hw_steps.h"
#include "hardware/settings.h"

namespace
{

template <size_t N> bool InSet(const UCHAR (&set)[N], UCHAR value)
{
    for (UCHAR entry : set)
        if (entry == value)
            return true;
    return false;
}

bool Identify(USHORT deviceId, ULONG *chipClass, ULONG *classIndex, ULONG *family)
{
    UCHAR high = (UCHAR)(deviceId >> 8), low = (UCHAR)deviceId;
    if (high == QXGM_CLASS_8E00_HIGH) {
        *chipClass = QXGM_CHIP_CLASS_8E00;
        *classIndex = QXGM_CLASS_INDEX_8E00;
        if (InSet(QXGM_FAMILY9_LOW_BYTES, low))
            *family = QXGM_FAMILY_9;
        else if (InSet(QXGM_FAMILY11_LOW_BYTES, low))
            *family = QXGM_FAMILY_11;
        else
            return false;
        return true;
    }
    if (high == QXGM_CLASS_900F_HIGH) {
        *chipClass = QXGM_CHIP_CLASS_900F;
        *classIndex = QXGM_CLASS_INDEX_900F_6122;
        if (low < 0x20 || low >= 0x80)
            return false;
        *family = low >= QXGM_FAMILY16_FIRST_LOW   ? QXGM_FAMILY_16
                  : low >= QXGM_FAMILY13_FIRST_LOW ? QXGM_FAMILY_13
                                                   : QXGM_FAMILY_12;
        return true;
    }
    if (deviceId == QXGM_FAMILY14_DEVICE_ID) {
        *chipClass = QXGM_CHIP_CLASS_6122;
        *classIndex = QXGM_CLASS_INDEX_900F_6122;
        *family = QXGM_FAMILY_14;
        return true;
    }
    if (deviceId == QXGM_FAMILY17_DEVICE_ID) {
        *chipClass = QXGM_CHIP_CLASS_110F;
        *classIndex = QXGM_CLASS_INDEX_110F;
        *family = QXGM_FAMILY_17;
        return true;
    }
    return false;
}

} // namespace

ULONG QxgmIdentifyChip(QxgmHardware *hw)
{
    ULONG chipClass = 0, classIndex = 0, family = 0;
    if (!Identify(hw->Identity.DeviceId, &chipClass, &classIndex, &family)) {
        QxgmHwLog(hw, "QxgmIdentifyChip: unsupported device\n");
        hw->ChipClass = hw->ChipClassIndex = hw->ChipFamily = 0;
        return 0;
    }
    hw->ChipClass = chipClass;
    hw->ChipClassIndex = classIndex;
    hw->ChipFamily = family;
    return 1;
}
