#pragma once
// Helpers the device's units share.
#include "device/device.h"
#include "mm/mm.h"

struct QxgmEscapeRecord;

// A 40-byte class/code escape of the device through its command-manager
// head; E_FAIL without one.
HRESULT cilDeviceEscape(__CilDevice *device, uint32_t gpuIndex, QxgmEscapeRecord *record);
uint32_t cilNextDeviceSerial();
__CilGpuPool *cilSharedGpuPool();
