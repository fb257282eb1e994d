#pragma once
// Helpers the device's units share.
#include "device/device.h"

struct QxgmEscapeRecord;

// A 40-byte class/code escape of the device through its command-manager
// head; E_FAIL without one.
HRESULT cilDeviceEscape(__CilDevice *device, uint32_t gpuIndex, QxgmEscapeRecord *record);
uint32_t cilNextDeviceSerial();
__CilGpuPool *cilSharedGpuPool();

// The GPU block pool (the GPU-memory area owns it): a placeholder record
// that holds no GPU memory yet; null when the heap refuses.
__CilGpuPool *gpuPoolCreate(uint32_t bytes, uint32_t blockSize);
void gpuPoolDestroy(__CilGpuPool *pool);

// CPU feature detection and the math routine table (the software vertex
// path owns them): placeholders.
void mathDetectCpuFeatures(uint32_t *features);
void mathSelectRoutines(uint32_t features);
