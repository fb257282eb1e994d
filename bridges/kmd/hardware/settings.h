#pragma once
// Board and platform identities the bring-up compares against. They are
// settings of the product line, kept here in one place so that a new board
// or OEM platform is one edit.
#include <ntdef.h>

#include "wire/device_ids.h"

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

// The vendor ID and the device-ID sets of the chip families are shared with
// user mode (wire/device_ids.h).

// The monitor whose EDID (maker bytes 8-9, little-endian product code at
// bytes 10-11) turns on the display-option quirk of its set-up.
constexpr UCHAR QXGM_QUIRK_MONITOR_MAKER[2] = {0x24, 0x70};
constexpr USHORT QXGM_QUIRK_MONITOR_PRODUCT = 0x0122;
