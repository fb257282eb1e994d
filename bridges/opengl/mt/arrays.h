#pragma once
// The client's copy of the vertex-array state: per array its size, type,
// stride, pointer and whether the pointer is an offset into a buffer object,
// and which arrays are enabled, kept by the array stubs as they queue their
// records so that the client can tell, without the worker, what a draw reads.
#include <cstdint>

struct __MtQueue;

struct __MtArrayDesc {
    int32_t size;            // components per element
    uint32_t type;           // GL_FLOAT at first
    int32_t stride;          // as the caller gave it
    int32_t effectiveStride; // the distance between elements
    uint8_t normalized;
    uint32_t pointer; // address or buffer offset
    uint32_t buffer;  // the GL_ARRAY_BUFFER binding when the pointer was given
};

// Array numbers: 0 vertex, 2 normal, 3 colour, 4 secondary colour, 5 fog
// coordinate, 6 edge flag, 7 colour index, 8 + u texture coordinates of unit
// u, 16 + i generic attribute i.
struct __MtArrayState {
    __MtArrayDesc array[32];
    uint32_t arrayBuffer;
    uint32_t elementBuffer;
    uint32_t enabledMask;
    uint32_t bufferMask;
    int32_t clientActiveTexture; // read in the queue's default record only
};

inline constexpr uint32_t kMtArrayVertex = 0, kMtArrayNormal = 2, kMtArrayColor = 3, kMtArraySecondaryColor = 4,
                          kMtArrayFogCoord = 5, kMtArrayEdgeFlag = 6, kMtArrayIndex = 7, kMtArrayTexCoord = 8,
                          kMtArrayAttrib = 16;

// A record as a new vertex-array object's starts.
void __mtInitArrayState(__MtArrayState *state);
// Bytes of one component of a type (0 for a type arrays do not take).
uint32_t __mtTypeSize(uint32_t type);
void __mtSetArray(uint32_t number, __MtArrayState *state, int32_t stride, int32_t size, uint32_t type,
                  uint8_t normalized, uint32_t pointer);
void __mtEnableArrayBit(uint32_t array, __MtQueue *queue);
void __mtDisableArrayBit(uint32_t array, __MtQueue *queue);
void __mtShadowInterleavedArrays(__MtQueue *queue, uint32_t format, int32_t stride, uint32_t pointer);
// The shadow update of a queued array call, made as its stub writes it.
void __mtArrayShadowCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
// glDeleteBuffers: the deleted names leave the descriptors and bindings.
void __mtForgetBuffers(__MtQueue *queue, int32_t count, const uint32_t *names);

// The queue-only halves: the call's record appended, the shadow untouched.
void __mtQueue_VertexPointer(__MtQueue *queue, int32_t size, uint32_t type, int32_t stride, const void *pointer);
void __mtQueue_NormalPointer(__MtQueue *queue, uint32_t type, int32_t stride, const void *pointer);
void __mtQueue_ColorPointer(__MtQueue *queue, int32_t size, uint32_t type, int32_t stride, const void *pointer);
void __mtQueue_SecondaryColorPointer(__MtQueue *queue, int32_t size, uint32_t type, int32_t stride,
                                     const void *pointer);
void __mtQueue_FogCoordPointer(__MtQueue *queue, uint32_t type, int32_t stride, const void *pointer);
void __mtQueue_EdgeFlagPointer(__MtQueue *queue, int32_t stride, const void *pointer);
void __mtQueue_IndexPointer(__MtQueue *queue, uint32_t type, int32_t stride, const void *pointer);
// For texture unit 'unit': the client unit switched around the record when
// it is not the current one, and back.
void __mtQueue_TexCoordPointer(__MtQueue *queue, int32_t unit, int32_t size, uint32_t type, int32_t stride,
                               const void *pointer);
void __mtQueue_VertexAttribPointer(__MtQueue *queue, uint32_t index, int32_t size, uint32_t type,
                                   uint8_t normalized, int32_t stride, const void *pointer);
void __mtQueue_InterleavedArrays(__MtQueue *queue, uint32_t format, int32_t stride, const void *pointer);
void __mtQueue_EnableClientState(__MtQueue *queue, uint32_t array);
void __mtQueue_DisableClientState(__MtQueue *queue, uint32_t array);
void __mtQueue_EnableVertexAttribArray(__MtQueue *queue, uint32_t index);
void __mtQueue_DisableVertexAttribArray(__MtQueue *queue, uint32_t index);

// The plain record of a slot's call from its stack arguments, appended as
// its stub would (without the stub's shadow update).
void __mtAppendCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
