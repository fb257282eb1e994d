#pragma once
// The draw-state side of the vertex streams: the words the stream set-up
// leaves for each vertex element, stream and the index buffer, and their
// emission before a draw.
#include <cstdint>

struct __GlHwContext;
struct __GlHwBuffer;
struct __SvcAllocation;

inline constexpr uint32_t kGlHwVertexElements = 16;
inline constexpr uint32_t kGlHwVertexStreams = 16;
// The word that closes the stream state of every draw: the invalidation of
// index and vertex data.
inline constexpr uint32_t kGlHwStreamTerminator = 0x54005C01;

struct __GlHwVertexStreams {
    uint32_t elementFormat[kGlHwVertexElements]; // bits 16-22 the fetch format, bits 0-3 its swizzle
    uint32_t elementOffset[kGlHwVertexElements];
    uint32_t bufferStart[kGlHwVertexStreams], bufferLast[kGlHwVertexStreams]; // GPU addresses; last byte
    uint8_t bufferBound[kGlHwVertexStreams];
    uint32_t streamFirst[kGlHwVertexStreams]; // 23/(64 + s)
    uint32_t streamStride[kGlHwVertexStreams]; // bits 0-11
    uint32_t indexStart, indexLast;            // the index buffer object's range
    uint8_t indexBound;
    uint32_t indexFormat; // 23/0
    uint32_t terminator;
    // What the stream set-up leaves for the emission: each element's fetch
    // modifier (23/(32 + e) bits 16-31), each stream's buffer record with its
    // allocation and bytes (the range's last byte), the index buffer's.
    uint16_t elementModifier[kGlHwVertexElements];
    __GlHwBuffer *streamBuffer[kGlHwVertexStreams];
    __SvcAllocation *bufferRecord[kGlHwVertexStreams];
    uint32_t bufferBytes[kGlHwVertexStreams];
    __GlHwBuffer *indexBuffer;
    __SvcAllocation *indexRecord;
    uint32_t indexBytes, indexSize;
    // The set-up's own marks: the elements and streams the last draw used,
    // whether its formats still hold, and the vertex program's map from GL
    // attribute (32 slots) to element (0xFFFFFFFF none); null maps slot n to
    // element n below 16.
    uint16_t usedElements, usedStreams;
    uint8_t formatsValid;
    const uint32_t *inputMap;
    uint32_t programInputMap[32]; // the GLSL vertex program's map inputMap points at
};

// Stream-state flags (streamFlags of the state groups).
enum : uint32_t { kGlHwStreamIndexBuffer = 1u << 0, kGlHwStreamIndexFormat = 1u << 1 };

// Writes what the element mask, the buffer mask, the two stream masks
// (first words, strides) and the stream flags ask for at the span's write
// position, then the terminator word; clears the masks and flags.
void __glHwEmitVertexStreams(__GlHwContext *hw);
// The most dwords __glHwEmitVertexStreams writes for the masks and flags
// set now.
uint32_t __glHwVertexStreamWords(const __GlHwContext *hw);

// The draw-time fence {0x54000000, 0x29000000 on chip family 14 or
// 0x28008000 otherwise, the value}: three dwords at the open span's write
// position, or in a span reserved and committed here when none is open
// (false when that reservation fails). The kernel refuses the form in user
// buffers, so nothing in this driver asks for it yet.
bool __glHwEmitDrawFence(__GlHwContext *hw, uint32_t value, bool objectAttached);
