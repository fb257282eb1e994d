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


// CPU feature detection and the math routine table (the software vertex
// path owns them): placeholders.
void mathDetectCpuFeatures(uint32_t *features);
void mathSelectRoutines(uint32_t features);
