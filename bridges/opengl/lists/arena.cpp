// The list-node arena, node allocation and append, error nodes.
#include "lists/arena.h"

#include "context/context.h"

// Serves display-list nodes from a chain of large blocks by advancing a used count, and links the
// nodes into the list being compiled. __glAllocListNode takes header and payload from the
// context's arena as one piece, the caller fills in opcode and payload, and __glAppendListNode
// then hangs the node on gc->lists. __glFreeListArena reclaims the nodes together, so no node
// pointer may be used after it. Memory comes from the owning context's callbacks, and a partly
// built block or arena is released before null is returned.
__GlListBlock *__glNewListBlock(__GlContext *gc, uint32_t capacity)
{
    auto *block = static_cast<__GlListBlock *>(gc->os.allocate(gc, sizeof(__GlListBlock)));
    if (!block)
        return nullptr;
    block->data = static_cast<uint8_t *>(gc->os.allocate(gc, capacity));
    if (!block->data) {
        gc->os.free(gc, block);
        return nullptr;
    }
    block->capacity = capacity;
    block->used = 0;
    block->next = nullptr;
    return block;
}

__GlListArena *__glNewListArena(__GlContext *gc)
{
    auto *arena = static_cast<__GlListArena *>(gc->os.allocate(gc, sizeof(__GlListArena)));
    if (!arena)
        return nullptr;
    __GlListBlock *first = __glNewListBlock(gc, kGlListBlockBytes);
    if (!first) {
        gc->os.free(gc, arena);
        return nullptr;
    }
    arena->owner = gc;
    arena->first = arena->current = first;
    return arena;
}

void *__glListArenaAlloc(uint64_t n, __GlListArena *arena)
{
    // Always a multiple of 8 and always more than asked.
    const uint64_t r = n + 8 - n % 8;
    // For n = 13 r is 16 and for n = 16 it is 24; n = 0 still takes 8 bytes. The limit keeps the
    // uint32_t casts below from cutting the size.
    if (r > 0xFFFFFFFFull)
        return nullptr;
    __GlListBlock *current = arena->current;
    if (r <= current->capacity - current->used) {
        uint8_t *at = current->data + current->used;
        current->used += uint32_t(r);
        return at;
    }
    // An oversized request gets a block of exactly its rounded size. Whatever was left in the old
    // block stays unused, because only the current block is tried.
    __GlListBlock *block =
        __glNewListBlock(arena->owner, r > kGlListBlockBytes ? uint32_t(r) : kGlListBlockBytes);
    if (!block)
        return nullptr;
    block->next = current->next;
    current->next = block;
    arena->current = block;
    block->used = uint32_t(r);
    return block->data;
}

void __glFreeListArena(__GlListArena *arena)
{
    __GlContext *gc = arena->owner;
    for (__GlListBlock *b = arena->first->next; b;) {
        __GlListBlock *next = b->next;
        gc->os.free(gc, b->data);
        gc->os.free(gc, b);
        b = next;
    }
    arena->first->used = 0;
    arena->first->next = nullptr;
    arena->current = arena->first;
}

// Accepts null. Emptying first leaves just the first block, whose data, header and owner are then
// freed in that order.
void __glDestroyListArena(__GlListArena *arena)
{
    if (!arena)
        return;
    __GlContext *gc = arena->owner;
    __glFreeListArena(arena);
    gc->os.free(gc, arena->first->data);
    gc->os.free(gc, arena->first);
    gc->os.free(gc, arena);
}

__GlListNode *__glAllocListNode(__GlContext *gc, uint64_t payloadBytes)
{
    void *at = gc->lists.arena ? __glListArenaAlloc(sizeof(__GlListNode) + payloadBytes, gc->lists.arena) : nullptr;
    if (!at) {
        __glSetError(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *node = static_cast<__GlListNode *>(at);
    node->next = nullptr;
    node->onDelete = node->onLoseCurrent = nullptr;
    node->primMode = 0;
    node->opcode = 0;
    // The cast loses nothing: the arena has already refused sums that do not fit 32 bits.
    node->payloadBytes = uint32_t(payloadBytes);
    return node;
}

void __glAppendListNode(__GlListNode *node, __GlContext *gc)
{
    __GlListState &s = gc->lists;
    if (s.tail)
        s.tail->next = node;
    else
        s.head = node;
    s.tail = node;
    // lastBatch names a batch only while nothing but removed or continuation nodes follows it;
    // another opcode clears it. The opcode must therefore be set before the append.
    if (node->opcode == kGlListOpBatch)
        s.lastBatch = node;
    else if (node->opcode != kGlListOpRemoved && node->opcode != kGlListOpContinuation)
        s.lastBatch = nullptr;
}

void __glListRecordError(__GlContext *gc, uint16_t opcode)
{
    __GlListNode *node = __glAllocListNode(gc, 0);
    if (!node)
        return;
    node->opcode = opcode;
    __glAppendListNode(node, gc);
}

void __glListRecordErrorCode(uint32_t code, __GlContext *gc)
{
    switch (code) {
    case GL_INVALID_VALUE:
        __glListRecordError(gc, kGlListOpInvalidValue);
        break;
    case GL_INVALID_ENUM:
        __glListRecordError(gc, kGlListOpInvalidEnum);
        break;
    case GL_INVALID_OPERATION:
        __glListRecordError(gc, kGlListOpInvalidOperation);
        break;
    case 0x8031: // GL_TABLE_TOO_LARGE
        __glListRecordError(gc, kGlListOpTableTooLarge);
        break;
    default:
        break;
    }
}
