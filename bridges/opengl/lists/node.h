#pragma once
// A display-list node: the fixed header the compile entries fill, followed
// directly by the command's payload in the same arena request. Nodes live
// only while a list is compiled; glEndList flattens them into the list's
// code block.
#include <cstdint>

struct __GlContext;

// A vertex-batch node's hooks: free its host arrays and GPU buffers, or drop
// the GPU buffers when the context stops being current.
typedef void (*__GlListHook)(__GlContext *gc, void *batch);

struct __GlListNode {
    __GlListNode *next;
    __GlListHook onDelete;
    __GlListHook onLoseCurrent;
    uint32_t payloadBytes; // a multiple of 4, copied into the code block
    uint16_t opcode;
    uint32_t primMode; // of a vertex-batch or continuation node, else 0
};
#if defined(__i386__)
static_assert(sizeof(__GlListNode) == 24, "the node header is six words");
#endif

inline uint8_t *__glListPayload(__GlListNode *node)
{
    return reinterpret_cast<uint8_t *>(node + 1);
}

// The opcode space: 0 removed, 1-4 errors, 5 vertex batch, 6 and 7 the call
// commands, 8-260 recorded commands (each its execute-table slot), 261 a
// continuation of the batch before it.
enum : uint16_t {
    kGlListOpRemoved = 0,
    kGlListOpInvalidValue = 1,
    kGlListOpInvalidEnum = 2,
    kGlListOpInvalidOperation = 3,
    kGlListOpTableTooLarge = 4,
    kGlListOpBatch = 5,
    kGlListOpCallList = 6,
    kGlListOpCallLists = 7,
    kGlListOpListBase = 8,
    kGlListOpConvolutionFilter1D = 144,
    kGlListOpBeginQuerySamples = 252,
    kGlListOpEndQueryNV = 253,
    kGlListOpContinuation = 261,
};
inline constexpr uint32_t kGlListExecSlots = 261;
