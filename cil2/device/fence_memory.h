#pragma once
// Fence memory of the common-layer device: an 8-byte allocation of
// non-local memory, locked for CPU reads for its whole life, into which the
// command stream writes 64-bit values; and the command manager's fence
// callbacks over such objects.
#include <cstdint>

#include "device/device.h"
#include "resource/record.h"

struct CilFenceMemory {
    CilAllocRecord allocation; // the 8-byte allocation
    volatile uint8_t *cpu;     // where the CPU reads the value
    uint32_t owner;            // the GPU whose context writes it
};
#if defined(__i386__)
static_assert(sizeof(CilFenceMemory) == 80, "fence objects are 80 bytes");
#endif

// E_FAIL without an out-pointer; E_OUTOFMEMORY when the object or the lock
// fails; the allocation's own failure otherwise. *fence is set on success only.
HRESULT cilCreateFenceMemory(__CilDevice *device, void **fence, uint32_t owner);
// Writes the 64-bit value into the fence: at *cursor (which moves on by 16
// bytes, nothing committed), or without a cursor into the owner's context,
// committed here. 'flag' adds the command's flag bit. E_FAIL without a fence.
HRESULT cilEmitFenceWrite(void *fence, uint32_t valueLow, uint32_t valueHigh, uint32_t flag,
                          uint32_t **cursor, __CilDevice *device);
// Unlocks and destroys the allocation and frees the object: the unlock's
// result, or E_FAIL for a null object.
HRESULT cilDestroyFenceMemory(__CilDevice *device, void *fence);
// The value the GPU last wrote (0 for a null object).
uint64_t cilFenceValue(const void *fence);

// The command manager's fence callbacks (the context is the device).
HRESULT cilFenceCreateCb(void *device, void **fence);
void cilFenceWriteCb(void *device, void *fence, uint64_t value, uint32_t **cursor);
uint32_t cilFencePassedCb(void *device, void *fence, uint64_t value);
uint64_t cilFenceReadCb(void *device, void *fence);
void cilFenceDestroyCb(void *device, void *fence);
