// The chip-family code of a PCI device ID. The IDs are settings of the
// product line: the maker's own chips take the IDs of its device-ID sets
// (cil2/wire/device_ids.h), so every board the driver runs on has a family
// the video colour page accepts; the integrated adapter vendor's chips
// (classes 10 and 11) take IDs beside that vendor's ID.
#include "dialog_skin.h"

#include "wire/device_ids.h"

namespace
{

constexpr uint16_t Id(uint8_t high, uint8_t low)
{
    return static_cast<uint16_t>(high << 8 | low);
}
constexpr uint8_t kIntegratedHigh = QXGM_INTEGRATED_VENDOR_ID >> 8; // 0x1D
constexpr uint8_t k8E = QXGM_CLASS_8E00_HIGH, k90 = QXGM_CLASS_900F_HIGH;

} // namespace

uint32_t GetChipFamilyCode(uint16_t id)
{
    switch (id) {
    // Class 11, family 32: eight single IDs of the integrated vendor.
    case Id(kIntegratedHigh, 0x20):
    case Id(kIntegratedHigh, 0x22):
    case Id(kIntegratedHigh, 0x24):
    case Id(kIntegratedHigh, 0x26):
    case Id(kIntegratedHigh, 0x28):
    case Id(kIntegratedHigh, 0x2A):
    case Id(kIntegratedHigh, 0x2C):
    case Id(kIntegratedHigh, 0x2E):
        return 0xB0020;
    // Class 11, family 31: ten single IDs.
    case Id(kIntegratedHigh, 0x01):
    case Id(kIntegratedHigh, 0x03):
    case Id(kIntegratedHigh, 0x05):
    case Id(kIntegratedHigh, 0x07):
    case Id(kIntegratedHigh, 0x09):
    case Id(kIntegratedHigh, 0x0B):
    case Id(kIntegratedHigh, 0x0D):
    case Id(kIntegratedHigh, 0x0F):
    case Id(kIntegratedHigh, 0x11):
    case Id(kIntegratedHigh, 0x13):
        return 0xB001F;
    // Class 10, family 30: two single IDs.
    case Id(kIntegratedHigh, 0x30):
    case Id(kIntegratedHigh, 0x32):
        return 0xA001E;
    // Class 0: earlier chips of the maker.
    case 0x5A00 ... 0x5A01:
        return 0x6;
    case 0x5B00 ... 0x5B03:
        return 0x7;
    case Id(k8E, QXGM_FAMILY9_LOW_BYTES[1]):
        return 0x8;
    case 0x5C00:
        return 0x9;
    case 0x5D00:
    case 0x5D02:
    case 0x5D04:
    case 0x5D10 ... 0x5D15:
        return 0xC;
    // Class 1.
    case 0x5E00:
    case Id(k8E, QXGM_FAMILY11_LOW_BYTES[2]):
        return 0x1000A;
    case Id(k8E, QXGM_FAMILY9_LOW_BYTES[0]):
    case Id(k8E, QXGM_FAMILY9_LOW_BYTES[2]):
        return 0x1000B;
    case QXGM_FAMILY17_DEVICE_ID:
        return 0x1000D;
    // Class 2.
    case QXGM_FAMILY14_DEVICE_ID:
    case 0x612F:
    case 0x6132:
    case Id(k8E, QXGM_FAMILY11_LOW_BYTES[0]):
    case Id(k8E, QXGM_FAMILY11_LOW_BYTES[1]):
        return 0x2000E;
    case Id(k90, QXGM_FAMILY12_FIRST_LOW) ... Id(k90, QXGM_FAMILY12_FIRST_LOW + 5):
        return 0x2000F;
    case Id(k90, QXGM_FAMILY13_FIRST_LOW) ... Id(k90, QXGM_FAMILY13_FIRST_LOW + 3):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 5):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 10):
        return 0x20010;
    case Id(k90, QXGM_FAMILY16_FIRST_LOW) ... Id(k90, QXGM_FAMILY16_FIRST_LOW + 15):
        return 0x20011;
    // Class 3: sixteen IDs, singles and runs of six and four.
    case Id(k90, QXGM_FAMILY16_FIRST_LOW + 16) ... Id(k90, QXGM_FAMILY16_FIRST_LOW + 21):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 16) ... Id(k90, QXGM_FAMILY13_FIRST_LOW + 19):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 4):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 6):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 8):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 11):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 13):
    case Id(k90, QXGM_FAMILY13_FIRST_LOW + 15):
        return 0x30012;
    default:
        return 0;
    }
}
