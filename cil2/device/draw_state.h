#pragma once
// Draw-time state blocks of the common layer that depend on the device
// alone: the depth-culling control block of a depth-stencil record.
#include <cstdint>

#include "ntdef.h"

struct __CilDevice;

// The front end's depth-stencil record: the 34-dword control block, the
// output flag word (bit 0 level 2 on, bit 1 level 2 off, bit 2 F, bit 3
// G), then the inputs: byte A, flag byte B and the 32-bit state word C
// (bytes 2-5 of the key).
inline constexpr uint32_t kCilDepthCullDwords = 34;
inline constexpr uint32_t kCilDepthCullFlags = 34;
inline constexpr uint32_t kCilDepthCullKey = 35;

// Rebuilds the control block and the output flag word from the inputs.
// The block's values depend on the inputs and the device's options only.
void cilEmitFixedStateBlock(uint32_t *record, __CilDevice *device);

// The depth-range minimum to program for (near, far): near itself when it
// is 0.0, else near lowered one bit pattern at a time while near + (far -
// near), in the chip's float addition, is greater than far.
float cilAdjustDepthNear(float nearValue, float farValue);

struct __CmSlotEntry;

// The binding packets of the bound allocations, from a binding table by
// slot ID (one {allocation, byte offset} per slot, cilDriverIdBase giving
// each driver id's first slot): each run a plain packet of zero words up
// to its last bound slot, every bound word patched with its allocation.
// Preceded by engine 1's fence and wait (chip 14: the two chip-14 words)
// while the device's sync is pending. kCilDrawStateDwords bounds it.
inline constexpr uint32_t kCilDrawStateDwords = 539;
HRESULT cilEmitDrawState(const __CmSlotEntry *table, __CilDevice *device, uint32_t **cursor);
// One run: slots first .. first + count - 1 of the driver id's part of the
// table into registers block.reg on; the cursor after it (unchanged when no
// slot is bound, or when the run leaves the driver id's part).
uint32_t *cilEmitBindingRun(uint32_t count, __CilDevice *device, const __CmSlotEntry *table, uint32_t *cursor,
                            uint32_t block, uint32_t reg, uint32_t driverId, uint32_t first, uint32_t write);
// The surface slots whose registers the kernel programs itself (the engine
// start's memory set-up): chip 14 slots 31 and 35, family 12 slots 33-35.
// No slot reference takes them and no batch may write them.
uint64_t cilKernelSlots(const __CilDevice *device);
// At present: every surface slot's binding registers (2.00 on, four per
// slot) written zero in a batch of its own, the kernel's slots left out;
// nothing without command space.
void cilResetTargetBindings(__CilDevice *device);
