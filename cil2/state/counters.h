#pragma once
// Performance counters: a counter group is selected, the GPU stores the
// group's counter values into a 512-byte area per GPU of a counter block,
// and the areas are read back by a lock of the block or through the kernel
// driver's register-dump escape. Beside them two register blocks of the
// draw path: the per-stage constant reset and the one-time stage enable.
//
// Input policy: a query's block must lie inside the device's counter pool
// (its chunk and block indices are checked before an address is formed);
// one that does not samples and reads nothing.
#include <cstdint>

#include "device/device.h"
#include "ntdef.h"
#include "shader/shader.h"

struct __CilGpuPool;

inline constexpr uint32_t kCilCounterAreaBytes = 512;
// Blocks per chunk of the counter pool.
inline constexpr uint32_t kCilCounterBlocksPerChunk = 16;
inline constexpr uint32_t kCilCounterSampleDwords = 160;
// Group word: bit 10 the alternative set, bit 12 (chip 14) keeps bit 10.
inline constexpr uint32_t kCilCounterAlternative = 0x400;
inline constexpr uint32_t kCilCounterKeepSet = 0x1000;

struct CilCounterQuery {
    int32_t chunk, block; // in the device's counter pool
    uint32_t group;
    uint32_t readDone;
    uint8_t results[kCilMaxGpus][kCilCounterAreaBytes];
};

// The device's counter state: its pool (blocks of 512 bytes per GPU) and
// the group selected last.
struct CilCounterState {
    __CilGpuPool *pool;
    uint32_t group;
    uint32_t groupSelected; // 0 until a group was selected
    uint32_t forceConstReset;
};

// The pool; S_OK when it exists, E_OUTOFMEMORY.
HRESULT perfCreateCounterPool(__CilDevice *device, CilCounterState *state);
void perfDestroyCounterPool(__CilDevice *device, CilCounterState *state);
// A query with a block of the pool; E_OUTOFMEMORY (or the pool's error)
// leaves it without one (chunk -1).
HRESULT perfCreateQuery(__CilDevice *device, CilCounterState *state, CilCounterQuery *query, uint32_t group);
void perfDestroyQuery(CilCounterState *state, CilCounterQuery *query);

void perfSelectCounters(uint32_t **cursor, __CilDevice *device, uint32_t group);
void perfSelectCountersC14(__CilDevice *device, uint32_t group, uint32_t **cursor);
// E_FAIL: no command space (without a cursor) or a query outside the pool;
// nothing is written then.
HRESULT perfSampleCounters(__CilDevice *device, CilCounterState *state, CilCounterQuery *query, uint32_t **cursor);
// The second counter group (the execution units' counters), named by the
// query's group word as the first: sampled the same way into its block.
HRESULT perfSampleEuCounters(__CilDevice *device, CilCounterState *state, CilCounterQuery *query, uint32_t **cursor);
HRESULT perfReadCountersLocked(__CilDevice *device, CilCounterState *state, CilCounterQuery *query);
HRESULT perfReadCountersEscape(CilCounterQuery *query, __CilDevice *device, uint32_t selector);

// The stage reset bits of a binding and the flag that its constants
// changed: what the constant reset reads and clears.
struct CilStageResetState {
    uint32_t resetBits; // bit 0 vertex, 1 geometry, 2 pixel
    uint32_t constantsChanged;
};
void cilResetStageConstRegs(const __CilStageBinding *binding, CilStageResetState *reset, __CilDevice *device,
                            const CilCounterState *counters, uint32_t **cursor);
// emissionFlags: bit 2 set on every call, bit 4 once the 16-word packet
// was written.
void cilEmitStageEnableRegs(uint32_t *emissionFlags, uint32_t **cursor);

// Table look-ups (for their bounds): the sample lists of a set, table and
// row, and the chip-14 half-code row (null when there is none).
struct CilCounterSample {
    uint8_t kind, index, slot;
};
struct CilCounterList {
    const CilCounterSample *samples;
    uint32_t count;
};
CilCounterList perfSampleList(uint32_t table, uint32_t row, uint32_t list);
struct CilHalfCode {
    int8_t half, code, counterA, counterB;
};
const CilHalfCode *perfFindHalfCode(uint32_t half, uint32_t code);
