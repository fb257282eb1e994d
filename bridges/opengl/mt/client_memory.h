#pragma once
// The stubs that carry the application's memory: what they read of it is
// copied into the queue or expanded into other records before they return.
#include <cstdint>
#include <cstring>

#include "windows.h"

struct __MtQueue;

// The stub's work for its slot; false for a slot that is none of these.
bool __mtClientMemoryCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
// glCallLists' i-th name offset of a list array of a type, or false for a
// type outside the ten.
bool __mtListElement(const void *lists, uint32_t type, uint32_t i, uint32_t *name);

// The components per pixel of a format under a type (1 for packed types).
uint32_t __mtFormatComponents(uint32_t type, uint32_t format);
// Bytes from an image's pointer up to the last one the GL's unpack reads
// under the queue's pixel-store shadow (the image height only for 3D); room:
// that with the last row's alignment padding.
uint64_t __mtUnpackImageSize(const __MtQueue *queue, int32_t width, int32_t height, int32_t depth, uint32_t format,
                             uint32_t type, bool threeD, uint64_t *room = nullptr);
// The calls whose values are copied into the record by parameter name, and
// glArrayElement; false for a slot that is none of these.
bool __mtInlineCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
// The calls whose block is copied out of line (uploads other than
// glTexImage2D, compressed images, uniforms, parameter batches, buffer
// clears, the object-buffer update); false for a slot that is none of these.
bool __mtCopyCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
bool __mtIsCopySlot(uint32_t slot);
// The worker's executor of those records.
void WINAPI __mtExecCopy(const uint8_t *record);
struct __MtArrayState;
// Element i of the enabled client arrays as the immediate-mode calls of
// the client's stubs, the vertex last.
void __mtArrayElementOnClient(const __MtArrayState *state, int32_t i);
// glTexImage2D, glDrawPixels and glBitmap with their images copied.
bool __mtImageCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);

// The index-th 32-bit word of a stub's argument block.
inline uint32_t __mtArgWord(const uint8_t *args, uint32_t index)
{
    uint32_t v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}
