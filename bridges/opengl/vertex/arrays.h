#pragma once
// Client vertex arrays: the array records, the array state a vertex array
// object holds (name 0 is the context's default state), the context's array
// area with the draw parameters, and the array draws' entry tables.
//
// Array indexes: 0 vertex, 1 none, 2 normal, 3 colour, 4 secondary colour,
// 5 fog coordinate, 6 edge flag, 7 colour index, 8-15 texture coordinates of
// units 0-7, 16-31 generic attributes 0-15.
#include <cstdint>

#include "vertex/buffer_objects.h"

inline constexpr uint32_t kGlArrays = 32;
enum : uint32_t {
    kGlArrayVertex = 0,
    kGlArrayNormal = 2,
    kGlArrayColor = 3,
    kGlArraySecondaryColor = 4,
    kGlArrayFogCoord = 5,
    kGlArrayEdgeFlag = 6,
    kGlArrayColorIndex = 7,
    kGlArrayTexCoord0 = 8,
    kGlArrayGeneric0 = 16,
};

struct __GlArrayRecord {
    int32_t size;
    uint32_t type;
    int32_t stride;
    int32_t effectiveStride;
    uint8_t normalized;
    uint8_t integer;
    const uint8_t *pointer; // client address, or offset into the buffer object
    uint32_t bufferName;
};

struct __GlArrayState {
    __GlArrayRecord arrays[kGlArrays];
    uint32_t arrayBufferName, elementBufferName; // mirrors, in the default state
    uint32_t enabledMask;
    uint32_t effectiveMask;
    uint32_t bufferMask;
    __GlBufferObject *buffers[kGlArrays];
    // The element array of the object-buffer extensions: its enable, the
    // offset, index type and buffer glElementPointerATI stored.
    uint32_t elementArrayEnable;
    uint32_t elementReserved;
    const void *elementOffset;
    uint32_t elementType;
    uint32_t elementArrayBufferName;
};

struct __GlVertexArrayObject {
    uint32_t name;
    __GlArrayState state;
};

// The array state in force: the bound vertex array object's, or the
// context's own before any is set up.
template <typename Area> inline auto &__glArrayStateOf(Area &area)
{
    return area.current ? *area.current : area.defaults;
}

// Array dirty word bits.
enum : uint32_t {
    kGlArrayDirtyEffective = 0x1,
    kGlArrayDirtyLayout = 0x2,
    kGlArrayDirtyBinding = 0x4,
    kGlArrayDirtyPointer = 0x8,
    kGlArrayDirtyLoops = 0x10,
};

// The five loop slots the draw-loop choice writes.
enum : uint32_t {
    kGlLoopDrawArrays,
    kGlLoopDrawElements,
    kGlLoopArrayElement,
    kGlLoopDrawArraysInstanced,
    kGlLoopDrawElementsInstanced,
    kGlLoopCount,
};

// The array area of a context.
struct __GlArrayArea {
    __GlArrayState defaults;
    uint32_t boundVaoName;
    __GlVertexArrayObject *boundVao;
    __GlArrayState *current;
    uint32_t dirty, previousDirty;
    uint8_t streamReuse, immediateFallback, stateChanged, lockActive;
    uint8_t interleaved;
    int32_t lockFirst, lockCount;
    // The draw in progress.
    uint32_t indexCount;
    uint32_t drawFirst, drawEnd;
    const void *indices;
    uint32_t indexType;
    uint32_t instanceCount;
    void *loops[kGlLoopCount];
};

// Fills an array state with its initial values.
void __glInitArrayStateRecord(__GlArrayState *state);
// The array area at context creation: the VAO name table and the default
// state made current; false when the table could not be made.
bool __glInitVertexArrayState(__GlContext *gc);
void __glInitVertexArrayObject(__GlVertexArrayObject *vao, uint32_t name);
void __glBindVertexArrayObject(__GlContext *gc, uint32_t name);
bool __glDeleteVertexArrayObject(__GlContext *gc, void *object);
// Sets one array's buffer, layout and pointer, marking what changed.
void __glSetArrayPointer(__GlContext *gc, uint32_t index, int32_t size, uint32_t type, bool normalized,
                         bool integer, int32_t stride, const void *pointer);
// Turns one array of the current array state on or off (bit 16 is generic
// attribute 0).
void __glSetClientArrayEnable(__GlContext *gc, uint32_t bit, bool on);
// Bytes of one component of a type (0 for a type arrays do not take).
uint32_t __glArrayTypeSize(uint32_t type);
// Puts the array draws' first-call entries back into the dispatch tables.
void __glReinstallArrayFirstCalls(__GlContext *gc);
void __glCheckArrayStreamsReusable(__GlContext *gc);
// Issues the tagged values of one captured array element through the table
// in force: each tag's entry point, the position last.
inline constexpr uint32_t kGlCaptureMaxTags = 40;
struct __GlContext;
// Element i of every enabled array as tags (0x400 + attribute code) with
// their values, the position last; 0, or GL_INVALID_OPERATION (nothing
// captured) when an enabled array's buffer object is mapped.
uint32_t __glCaptureArrayElement(__GlContext *gc, int32_t i, float (*values)[4], uint32_t *tags, uint32_t *count);
// Whether an enabled array is sourced from a mapped buffer object.
bool __glEnabledArrayBufferMapped(const __GlContext *gc);
void __glIssueArrayElementTags(__GlContext *gc, const uint32_t *tags, const float (*values)[4],
                               uint32_t count);

struct __GlEntryTable;
const __GlEntryTable &__glArrayEntries();
const __GlEntryTable &__glVertexArrayObjectEntries();
const __GlEntryTable &__glArrayDrawEntries();
