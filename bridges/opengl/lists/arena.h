#pragma once
// The per-context bump arena of list nodes: 256 KiB blocks chained in
// allocation order, emptied (never freed singly) when a compilation ends.
#include <cstdint>

#include "lists/node.h"

struct __GlContext;

struct __GlListBlock {
    uint32_t capacity;
    uint32_t used;
    uint8_t *data;
    __GlListBlock *next;
};

struct __GlListArena {
    __GlContext *owner; // whose allocation callbacks serve the arena
    __GlListBlock *first;
    __GlListBlock *current;
};

inline constexpr uint32_t kGlListBlockBytes = 0x40000;

// A new arena with its first block, or null (nothing left allocated).
__GlListArena *__glNewListArena(__GlContext *gc);
__GlListBlock *__glNewListBlock(__GlContext *gc, uint32_t capacity);
// n usable bytes, 8-aligned, or null with the arena unchanged. The size is
// taken in 64 bits so that callers' sums never wrap before the check.
void *__glListArenaAlloc(uint64_t n, __GlListArena *arena);
// Empties the arena: only the first block stays, with nothing used.
void __glFreeListArena(__GlListArena *arena);
// Empties and frees the arena with its first block.
void __glDestroyListArena(__GlListArena *arena);

// A node with a payload of the given bytes from the context's arena, header
// cleared; null with GL_OUT_OF_MEMORY recorded.
__GlListNode *__glAllocListNode(__GlContext *gc, uint64_t payloadBytes);
void __glAppendListNode(__GlListNode *node, __GlContext *gc);
// An error node (opcodes 1-4); a failed allocation records GL_OUT_OF_MEMORY.
void __glListRecordError(__GlContext *gc, uint16_t opcode);
// The error node of a GL error code; other codes append nothing.
void __glListRecordErrorCode(uint32_t code, __GlContext *gc);
