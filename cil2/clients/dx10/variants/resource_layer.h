#pragma once
// The resource and counter routines that only this driver's build of the
// common layer has: the set-up of a counter query record, the zero fill of
// a new vertex buffer and the whole-allocation copy to another GPU of a
// linked adapter. The shared layer's own routines serve everything else
// (the counter emitters are called without a caller's slot).
#include <cstdint>

#include "device/device.h"
#include "resource/record.h"
#include "state/counters.h"

// The counter state (pool and selected group) of the hardware device that
// owns a common-layer device, or null when none owns it.
CilCounterState *hw10CounterState(__CilDevice *device);
// Stores the selector and takes a block of the device's counter-result
// pool (made on first need, blocks of 512 bytes per GPU) into the record;
// no pool, or the pool's failure, leaves the chunk index -1.
HRESULT perfInitCounterQuery(CilCounterQuery *query, __CilDevice *device, uint32_t selector);
// Zero-fills a new resource with the vertex-buffer binding; 0 without it,
// the lock's error untouched.
HRESULT resClearNewContents(CilResource *resource, __CilDevice *device);
// Copies the whole source allocation into the destination on GPU 'target',
// the source named as lying on GPU 'source', with the target mask set to
// that GPU for the copy and restored after it. Always 0.
HRESULT resPeerCopyAllocation(uint32_t source, __CilDevice *device, CilAllocRecord *sourceRecord,
                              CilAllocRecord *destinationRecord, uint32_t target);
