#pragma once
// The array draws of multi-threaded mode: queued as they are when every
// array lives in a buffer object, copied into the data space when every
// array lives in application memory, else queued with a wait for the worker.
#include <cstdint>

struct __MtQueue;
struct __MtArrayState;

// Bytes of one packed vertex of the enabled arrays: each array at the next
// multiple of 4 (8 for doubles), the whole rounded to 8.
uint32_t __mtPackedVertexSize(const __MtArrayState *state);
// Copies vertex 'vertex' of the enabled arrays into destination; for the
// first vertex, each array's pointer record aimed at its place is queued
// before its copy.
void __mtPackVertex(__MtQueue *queue, uint8_t *destination, const __MtArrayState *state, uint32_t vertex,
                    uint32_t size, bool firstVertex);
// The pointer records of every enabled array with the application's
// pointers and strides, in the packing's order.
void __mtRestoreArrayPointers(__MtQueue *queue, const __MtArrayState *state);
// The draw stubs' work for their slot; false for a slot that is no draw.
bool __mtDrawCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
