#pragma once
// Board and platform identities the bring-up compares against. They are
// settings of the product line, kept here in one place so that a new board
// or OEM platform is one edit.
#include <ntdef.h>

// The maker's PCI vendor ID (configuration space offset 0).
constexpr USHORT QXGM_PCI_VENDOR_ID = 0x5158;

// Vendor ID of the parent firm's host bridges.
constexpr USHORT QXGM_PARENT_BRIDGE_VENDOR_ID = 0x5150;
// Host bridge device of the parent firm that needs the submission workaround.
constexpr USHORT QXGM_PARENT_BRIDGE_WORKAROUND_DEVICE = 0x0238;

// PCI subsystem vendor IDs of the OEM platforms with special handling.
constexpr USHORT QXGM_OEM_PLATFORM_VENDOR_A = 0x0E0A;
constexpr USHORT QXGM_OEM_PLATFORM_VENDOR_B = 0x0E0B;
constexpr USHORT QXGM_OEM_PLATFORM_VENDOR_C = 0x0E0C;

// Other host bridge vendors the link tuning tells apart.
constexpr USHORT QXGM_BRIDGE_VENDOR_INTEL = 0x8086;
constexpr USHORT QXGM_BRIDGE_VENDOR_NVIDIA = 0x10DE;
constexpr USHORT QXGM_BRIDGE_VENDOR_ATI = 0x1002;
constexpr USHORT QXGM_BRIDGE_VENDOR_ALI = 0x10B9;
constexpr USHORT QXGM_BRIDGE_VENDOR_SIS = 0x1039;
constexpr USHORT QXGM_BRIDGE_VENDOR_PLX = 0x10B5;

// Device-ID sets of the chip classes. The high byte of the device ID picks
// the class; the low byte picks the family inside it.
constexpr UCHAR QXGM_CLASS_8E00_HIGH = 0x8E;
constexpr UCHAR QXGM_FAMILY9_LOW_BYTES[] = {0x00, 0x01, 0x02};
constexpr UCHAR QXGM_FAMILY11_LOW_BYTES[] = {0x10, 0x11, 0x12};
constexpr UCHAR QXGM_CLASS_900F_HIGH = 0x90;
// Class 0x900F: low bytes 0x20-0x3F family 12, 0x40-0x5F family 13,
// 0x60-0x7F family 16; upper nibble 0, 1 or 8 and above is unsupported.
constexpr UCHAR QXGM_FAMILY13_FIRST_LOW = 0x40;
constexpr UCHAR QXGM_FAMILY16_FIRST_LOW = 0x60;
constexpr USHORT QXGM_FAMILY14_DEVICE_ID = 0x6122;
constexpr USHORT QXGM_FAMILY17_DEVICE_ID = 0x110F;
