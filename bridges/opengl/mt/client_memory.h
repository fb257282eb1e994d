#pragma once
// The stubs that carry the application's memory: what they read of it is
// copied into the queue or expanded into other records before they return.
#include <cstdint>

struct __MtQueue;

// The stub's work for its slot; false for a slot that is none of these.
bool __mtClientMemoryCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
// glCallLists' i-th name offset of a list array of a type, or false for a
// type outside the ten.
bool __mtListElement(const void *lists, uint32_t type, uint32_t i, uint32_t *name);
