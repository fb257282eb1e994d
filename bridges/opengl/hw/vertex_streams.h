#pragma once
// Vertex stream set-up: what a draw copies into driver-made buffers and the
// upload ring, and where its constant attributes go. Sizes are formed in 64
// bits; a caller refuses what does not fit its buffer.
#include <cstdint>

struct __GlContext;
struct __GlHwContext;
struct __GlHwStreamSet;
struct __GlHwBuffer;

// Bytes of one component of a GL type (0 for a type arrays do not take).
uint32_t __glHwComponentBytes(uint32_t type);
// Bytes a driver-made array buffer copies for indices below end: every
// element up to the last, whose copy ends with the group's last attribute.
uint64_t __glHwArrayBufferBytes(uint32_t stride, uint32_t end, uint32_t lastAttributeEnd);
// Bytes of a group copied into the upload ring for count vertices; for draw
// source kind 2 the last vertex counts only to the end of the group's last
// attribute.
uint64_t __glHwGroupUploadBytes(uint32_t sourceKind, uint32_t stride, uint32_t count, uint32_t lastOffset,
                                int32_t lastSize, uint32_t lastType);
// The attribute slots whose constant values the state translation takes:
// colour, secondary colour, normal (2, 3, 4) and texture units 0-3 (8-11).
inline constexpr uint32_t kGlHwStateConstantSlots = 0xF1C;
// Whether constant attributes go as the 512-byte block stream.
bool __glHwConstantsAsBlock(uint32_t constantMask, bool profileBit23, bool hwFlag);
// The hardware context's state-word bit: a fetch modifier changed.
inline constexpr uint32_t kGlHwVertexFetchChanged = 0x2000;
// The entry the draw validation calls before a draw from arrays: the
// elements, streams and index stream of the draw record. A draw whose
// streams cannot be set up (ring exhausted, indices in a buffer without
// storage, more streams than the chip has) gets the front end's skip mark.
// A stream's resource in the draw record is the buffer its vertices are in
// (a buffer object's hardware record, or the buffer a batch keeps): used
// where it is.
void __glHwSetupVertexStreams(__GlContext *gc, void *hw);
// Its steps; false when the draw cannot be drawn. 'direct' when every array
// is in a buffer.
bool __glHwSetupStreamsGather(__GlContext *gc, __GlHwContext *hw, bool direct);
bool __glHwSetupStreamsCached(__GlContext *gc, __GlHwContext *hw);
bool __glHwSetupIndexStream(__GlContext *gc, __GlHwContext *hw);
// Driver-made vertex and index buffers filled from client memory (for the
// records that keep a batch's buffers): an array of 'end' vertices copied up
// to the last one's last attribute, 'bytes' of indices. Null, with nothing
// left made, when a step fails.
__GlHwBuffer *__glHwCreateArrayBuffer(__GlHwContext *hw, const void *source, uint32_t stride, uint32_t end,
                                      uint32_t lastAttributeEnd);
__GlHwBuffer *__glHwCreateIndexBuffer(__GlHwContext *hw, const void *indices, uint64_t bytes);
// A new command buffer starts without addresses: every stream in use and
// the index buffer are written again.
void __glHwStreamsOnNewBuffer(__GlHwContext *hw);
// Test hook: the stream buffers the set-up uploads into instead of its
// context index's (null: its index's).
extern __GlHwStreamSet *__glHwStreamSetForTests;

// The streams of a replay of captured vertices through the pass-through
// stage: element e (its input register) takes format[e] (the fetch format
// << 16 | its stream) at offset[e]; stream 0 the capture, stream 1 the
// default value block (null: none); no index stream.
struct __GlHwReplayStreams {
    __GlHwBuffer *captured;
    uint32_t stride;
    __GlHwBuffer *defaults;
    uint16_t elements;
    uint32_t format[16], offset[16];
};
void __glHwSetupReplayStreams(__GlContext *gc, __GlHwContext *hw, const __GlHwReplayStreams &r);
