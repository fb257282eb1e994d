#pragma once
// The PCI identity of the product line's adapters: the vendor ID and the
// device-ID sets of each chip family. The kernel driver identifies its chip
// class and family from them; the common layer turns a device ID into its
// chip code by ranges that these sets fall into (family 14 gives code 14,
// family 16 code 16, families 11, 12 and 13 code 13; the IDs of families 9
// and 17 give code 2, which has no chip record in user mode). They are
// settings of the product line chosen here, kept once for both sides.
#include <stdint.h>

// The maker's PCI vendor ID (configuration space offset 0).
constexpr uint16_t QXGM_PCI_VENDOR_ID = 0x5158;

// The PCI vendor ID of the integrated adapter a hybrid-graphics machine
// pairs with ours.
constexpr uint16_t QXGM_INTEGRATED_VENDOR_ID = 0x1D17;

// Device-ID sets of the chip classes. The high byte of the device ID picks
// the class; the low byte picks the family inside it.
constexpr uint8_t QXGM_CLASS_8E00_HIGH = 0x8E;
constexpr uint8_t QXGM_FAMILY9_LOW_BYTES[] = {0x00, 0x01, 0x02};
constexpr uint8_t QXGM_FAMILY11_LOW_BYTES[] = {0x10, 0x11, 0x12};
constexpr uint8_t QXGM_CLASS_900F_HIGH = 0x90;
// Class 0x900F: low bytes 0x20-0x3F family 12, 0x40-0x5F family 13,
// 0x60-0x7F family 16; upper nibble 0, 1 or 8 and above is unsupported.
constexpr uint8_t QXGM_FAMILY12_FIRST_LOW = 0x20;
constexpr uint8_t QXGM_FAMILY13_FIRST_LOW = 0x40;
constexpr uint8_t QXGM_FAMILY16_FIRST_LOW = 0x60;
constexpr uint8_t QXGM_FAMILY16_LAST_LOW = 0x7F;
constexpr uint16_t QXGM_FAMILY14_DEVICE_ID = 0x6122;
constexpr uint16_t QXGM_FAMILY17_DEVICE_ID = 0x110F;

// The one adapter, outside this product line, whose decode targets keep
// their lock staging surface in local video memory.
constexpr uint16_t QXGM_LOCAL_DECODE_STAGING_DEVICE_ID = 0x047A;
