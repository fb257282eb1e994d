#pragma once
// Settings of the hybrid-graphics shims: the PCI vendor IDs by which the
// Direct3D shim finds the display device for its escape. The integrated
// adapter's vendor ID is this installation's setting, not an assignment.
#include <stdint.h>

#include "wire/device_ids.h"

constexpr uint16_t kUmwMakerVendorId = QXGM_PCI_VENDOR_ID;
constexpr uint16_t kUmwIntegratedVendorId = QXGM_INTEGRATED_VENDOR_ID;
