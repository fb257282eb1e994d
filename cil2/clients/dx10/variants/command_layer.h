#pragma once
// This driver's forms of command-layer routines: the fence write and the
// upload ring's fence without their shared flag and size arguments, the
// binding reset with a slot form, a shader's literal buffer, the per-draw
// counter write and the begin and end of predicated rendering.
//
// The per-draw counters are written into a device-owned pair of 8-byte
// slots, the last 16 bytes of the state buffer (the blits' counter at the
// second, as the blit writes it), each with its allocation reference:
// never at the absolute GPU addresses 0 and 8.
#include <cstdint>

#include "device/device.h"
#include "query/query.h"

struct Hw10ShaderHead;

// The shared routines with size 0 and flag 0.
HRESULT cilUploadRingFence(__CilDevice *device);
struct Cil10FenceWrite {
    void *fence; // the fence memory object; null: E_FAIL
    uint32_t valueLow, valueHigh;
    uint32_t **slot; // null: 4 dwords of its own, committed
};
HRESULT cilEmitFenceWrite(__CilDevice *device, const Cil10FenceWrite *request);

// The binding reset: a batch start, then zeros in every binding register
// the kernel does not keep. Null slot: in a reservation of its own (its
// failure returned); else at *slot, which moves on.
HRESULT cilEmitBindingReset(__CilDevice *device, uint32_t **slot);
// Dwords the slot form may write.
uint32_t cilBindingResetDwords(const __CilDevice *device);

// Makes the shader's literal buffer on first use and writes its literals
// for the target GPUs still pending: 0, or E_OUTOFMEMORY when the buffer
// cannot be made (nothing written, tried again next time).
HRESULT cilEnsureShaderBuffer(__CilDevice *device, Hw10ShaderHead *shader, uint32_t **slot);

inline constexpr uint32_t kCil10CounterSlots = 8192 - 16; // byte offset in the state buffer
inline constexpr uint32_t kCil10CounterKind = 90;
// Four dwords at *slot when the option is on (and the state buffer exists).
void cilEmitDrawCounterWrite(__CilDevice *device, uint32_t counter, uint32_t **slot);

// 1, or E_FAIL without command space (the predication word unchanged).
HRESULT cilBeginPredication(__CilDevice *device, const CilQuery *query, uint32_t value);
HRESULT cilEndPredication(__CilDevice *device, const CilQuery *query, uint32_t value);
uint32_t cilPredicationWord(const CilQuery *query, uint32_t begin, uint32_t value);
